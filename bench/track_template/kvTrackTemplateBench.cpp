#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

#include "kvBenchRenderedFrames.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvGradientTracker.h"
#include "kvKLTFeatureDetector.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvTrackTemplate.h"

using Halden::PixelSingleF;
using namespace Halden::MultiView;

namespace {

// Two consecutive frames of the rendered free clip with 300 seeded tracks,
// and the positions the gradient tracker found for them in the second
// frame (those its template check accepted), detached from their tracks.
struct Pair {
    Scene scene;
    KLTFeatureDetector detector;
    std::vector<std::unique_ptr<FeatureTrack>> tracks;
    std::vector<std::pair<FeatureTrack*, Feature*>> checks;

    Pair() {
        Camera* cameras[2];
        Halden::Bench::renderedCameras(scene, 2, cameras);
        detector.detect(cameras[0], 300, false);
        for (Feature* f : cameras[0]->features) {
            tracks.emplace_back(new FeatureTrack);
            tracks.back()->addFeature(f, 1.0f);
            tracks.back()->startFromSeed(f, FeatureTracker::kDefaultPatchRadius);
        }
        GradientTracker tracker(nullptr, nullptr);
        tracker.track(cameras[0], cameras[1]);
        for (Feature* f : cameras[1]->features) {
            FeatureTrack* track = f->track;
            if (!track) continue;
            track->removeFeature(f);
            checks.emplace_back(track, f);
        }
    }
};

Pair& pair() {
    static Pair p;
    return p;
}

// Every accepted position checked again (and taken off its track after).
void BM_AppendTrackedFeature(benchmark::State& state) {
    Pair& p = pair();
    const float threshold = FeatureTracker::kDefaultMatchThreshold;
    for (auto _ : state) {
        for (const auto& c : p.checks)
            if (c.first->appendTrackedFeature(c.second, threshold))
                c.first->removeFeature(c.second);
    }
    state.counters["us_per_call"] = benchmark::Counter(
        double(p.checks.size()) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Arg: 1 the lanes form (where the processor runs it), 0 the plain one.
void BM_FitTemplate(benchmark::State& state) {
    Pair& p = pair();
    const bool wide = state.range(0) != 0;
    double warp[4], ncc = 0.0;
    for (auto _ : state) {
        for (const auto& c : p.checks) {
            benchmark::DoNotOptimize(detail::fitTemplate(*c.first, c.second, wide, warp, ncc));
            benchmark::DoNotOptimize(ncc);
        }
    }
    state.counters["us_per_call"] = benchmark::Counter(
        double(p.checks.size()) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_AppendTrackedFeature)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitTemplate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
