#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

#include "kvClipRenderer.h"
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
        Halden::ClipRender::ClipSettings settings;
        settings.width = 960;
        settings.height = 540;
        const Halden::ClipRender::ClipRenderer renderer(settings);
        Camera* cameras[2];
        for (int k = 0; k < 2; ++k) {
            std::vector<float> rgb;
            renderer.renderFrame(k, rgb);
            KvTexture<PixelSingleF> grey(settings.width, settings.height);
            grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
            const float* p = rgb.data();
            for (int j = 0; j < settings.height; ++j)
                for (int i = 0; i < settings.width; ++i, p += 3)
                    grey.texel(i, j).value() = (0.2989f * p[0] + 0.5866f * p[1]) + 0.1144f * p[2];
            cameras[k] = scene.addCamera(0, KvRectI(0, 0, settings.width - 1, settings.height - 1),
                                         double(k), 1.0f, 1.0f);
            cameras[k]->prepareImages(grey, false, 1.0f);
        }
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
