/*
 * Times camera image preparation and gradient tracking on two synthetic full-HD grey frames, the
 * second a shifted copy of the first. The frames are synthesised once and shared by the benchmarks
 * through a static cache, and each benchmark turns them into camera images through the same
 * helper. The two benchmarks that take a worker count change a process-wide setting, so they put
 * the machine's count back before returning.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvGradientTracker.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"

using Halden::PixelSingleF;
using Halden::MultiView::Camera;
using Halden::MultiView::Feature;
using Halden::MultiView::FeatureTrack;
using Halden::MultiView::GradientTracker;

namespace {

// The amplitudes sum to 0.44 around 0.5, so values stay within 0.06 to 0.94 and need no clamping.
float texture(double x, double y) {
    double v = 0.5;
    v += 0.12 * std::sin(0.31 * x + 0.17 * y);
    v += 0.10 * std::sin(-0.23 * x + 0.29 * y + 1.0);
    v += 0.08 * std::sin(0.071 * x - 0.053 * y + 2.0);
    v += 0.08 * std::sin(0.019 * x + 0.027 * y + 0.5);
    v += 0.06 * std::sin(0.0061 * x - 0.0093 * y + 1.5);
    return float(v);
}

// A full-HD grey frame showing the texture moved by (sx, sy).
const KvTexture<PixelSingleF>& frame(int which) {
    // Filled on first use; which must be 0 or 1.
    static std::unique_ptr<KvTexture<PixelSingleF>> frames[2];
    if (!frames[which]) {
        frames[which].reset(new KvTexture<PixelSingleF>(1920, 1080));
        const double sx = which ? 7.3 : 0.0, sy = which ? -4.6 : 0.0;
        // Sampling at the pixel centre minus the shift moves the content by plus the shift: what
        // frame 0 shows at (100, 100) appears in frame 1 at (107.3, 95.4).
        for (int j = 0; j < 1080; ++j)
            for (int i = 0; i < 1920; ++i)
                frames[which]->texel(i, j).value() = texture(i + 0.5 - sx, j + 0.5 - sy);
        frames[which]->setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    }
    return *frames[which];
}

void prepare(Camera& camera, int which) {
    KvTexture<PixelSingleF> grey;
    // This build runs inside the timed loops of both preparation benchmarks, so their figures
    // include it.
    grey.build(frame(which));
    camera.prepareImages(grey, false, 1.0f);
}

void BM_PrepareImages(benchmark::State& state) {
    // Synthesises the frame now, so that the first timed iteration does not pay for it.
    frame(0);
    Camera camera(0, KvRectI(0, 0, 1919, 1079), 0.0, 1.0f);
    for (auto _ : state) {
        prepare(camera, 0);
        benchmark::DoNotOptimize(camera.image.pixels);
    }
}

// As a clip does it: a new camera per frame, the previous one's images
// released once the new one is prepared.
void BM_PrepareSequence(benchmark::State& state) {
    // Static, so the count is read once, before the override below can change it.
    static const int all = Halden::Thread::processorCount();
    const int workers = state.range(0) > 0 ? int(state.range(0)) : all;
    Halden::Thread::setProcessorCount(workers);
    frame(0);
    frame(1);
    std::unique_ptr<Camera> previous;
    int which = 0;
    for (auto _ : state) {
        std::unique_ptr<Camera> camera(new Camera(0, KvRectI(0, 0, 1919, 1079), 0.0, 1.0f));
        prepare(*camera, which);
        if (previous) previous->releaseImages();
        // The assignment also destroys the older camera, inside the timing.
        previous = std::move(camera);
        which = 1 - which;
        benchmark::DoNotOptimize(previous->image.pixels);
    }
    state.counters["workers"] = workers;
    Halden::Thread::setProcessorCount(all);
}

// 500 seeded tracks (a 25 x 20 grid) carried from the first frame into the
// second; the second camera's new features are dropped after each round.
void BM_GradientTrack(benchmark::State& state) {
    // The machine's count, asked before any override.
    static const int all = Halden::Thread::processorCount();
    const int workers = state.range(0) > 0 ? int(state.range(0)) : all;
    Halden::Thread::setProcessorCount(workers);
    Camera first(0, KvRectI(0, 0, 1919, 1079), 0.0, 1.0f);
    Camera second(0, KvRectI(0, 0, 1919, 1079), 1.0, 1.0f);
    prepare(first, 0);
    prepare(second, 1);
    std::vector<std::unique_ptr<FeatureTrack>> tracks;
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 25; ++i) {
            Feature* f = new Feature(&first, 0.0f);
            // Positions run from (60, 60) to (1788, 1010), so every seed stays inside the frame
            // after the shift.
            f->setPosition(GmVec2(60.0f + 72.0f * float(i), 60.0f + 50.0f * float(j)));
            first.features.push_back(f);
            tracks.emplace_back(new FeatureTrack);
            tracks.back()->addFeature(f, 1.0f);
            tracks.back()->startFromSeed(f, 5);
        }
    GradientTracker tracker(nullptr, nullptr);
    for (auto _ : state) {
        tracker.track(&first, &second);
        // Untimed, so that each round starts with no features in the second camera.
        state.PauseTiming();
        while (!second.features.empty()) second.deleteFeature(second.features.back());
        state.ResumeTiming();
    }
    // Must match the 20 x 25 seeding loops.
    state.counters["features"] = 500;
    state.counters["workers"] = workers;
    Halden::Thread::setProcessorCount(all);
}

}  // namespace

BENCHMARK(BM_PrepareImages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareSequence)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
// 1: serial; 0: every processor of the machine.
BENCHMARK(BM_GradientTrack)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
