#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kvBenchRenderedFrames.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvGradientTracker.h"
#include "kvKLTFeatureDetector.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPatchTracker.h"

using Halden::PixelSingleF;
using namespace Halden::MultiView;

namespace {

// The machine's count, asked before any override.
int allProcessors() {
    static const int all = Halden::Thread::processorCount();
    return all;
}

// Two consecutive frames of the rendered free clip, prepared as the clip
// loop prepares them, with `features` detected tracks in the first.
struct Frames {
    Scene scene;
    KLTFeatureDetector detector;
    Camera* first = nullptr;
    Camera* second = nullptr;
    std::vector<std::unique_ptr<FeatureTrack>> tracks;

    explicit Frames(int features) {
        Camera* cameras[2];
        Halden::Bench::renderedCameras(scene, 2, cameras);
        first = cameras[0];
        second = cameras[1];
        detector.detect(first, features, false);
        for (Feature* f : first->features) {
            tracks.emplace_back(new FeatureTrack);
            tracks.back()->addFeature(f, 1.0f);
            tracks.back()->startFromSeed(f, FeatureTracker::kDefaultPatchRadius);
        }
    }
};

// Writes a buffer larger than the caches, so that the next round finds the
// frames in memory only, as a clip's new frame is.
void evictCaches() {
    static std::vector<char> buffer(std::size_t(128) << 20);
    static char value = 0;
    ++value;
    for (std::size_t i = 0; i < buffer.size(); i += 64) buffer[i] = value;
    benchmark::DoNotOptimize(buffer.data());
}

// Args: features, workers (0: every processor), cold (1: the caches emptied
// before each round), the form of the window sums (-1: the widest this
// processor runs, else a Halden::Tracker::detail::SumsForm). Wall time per
// round of tracking every feature of the first frame into the second.
void BM_TrackRenderedPair(benchmark::State& state) {
    namespace detail = Halden::Tracker::detail;
    const detail::SumsForm widest = detail::widestSumsForm();
    if (state.range(3) > int(widest)) {
        state.SkipWithError("this processor does not run that form");
        return;
    }
    const detail::SumsForm before =
        detail::setSumsForm(state.range(3) < 0 ? widest : detail::SumsForm(state.range(3)));
    const int all = allProcessors();
    const int workers = state.range(1) > 0 ? int(state.range(1)) : all;
    Halden::Thread::setProcessorCount(workers);
    static std::unique_ptr<Frames> frames;
    if (!frames || int(frames->tracks.size()) != int(state.range(0)))
        frames.reset(new Frames(int(state.range(0))));
    GradientTracker tracker(nullptr, nullptr);
    const bool cold = state.range(2) != 0;
    for (auto _ : state) {
        tracker.track(frames->first, frames->second);
        state.PauseTiming();
        while (!frames->second->features.empty())
            frames->second->deleteFeature(frames->second->features.back());
        if (cold) evictCaches();
        state.ResumeTiming();
    }
    state.counters["features"] = double(frames->tracks.size());
    state.counters["workers"] = workers;
    state.counters["us_per_feature"] = benchmark::Counter(
        double(frames->tracks.size()) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    Halden::Thread::setProcessorCount(all);
    detail::setSumsForm(before);
}

// Args: pyramid level, form of the window sums as above, iterations. Time per call of
// the translation alignment alone, on every feature's window of the level
// (15 x 15 on the coarse levels, 19 x 19 on level 0 of this frame size) from
// no motion, one worker: the kernel of the per-level step.
void BM_TranslationWindow(benchmark::State& state) {
    namespace detail = Halden::Tracker::detail;
    const detail::SumsForm widest = detail::widestSumsForm();
    if (state.range(1) > int(widest)) {
        state.SkipWithError("this processor does not run that form");
        return;
    }
    const detail::SumsForm before =
        detail::setSumsForm(state.range(1) < 0 ? widest : detail::SumsForm(state.range(1)));
    static std::unique_ptr<Frames> frames;
    if (!frames) frames.reset(new Frames(300));
    const int L = int(state.range(0));
    KvTexture<float, float> reference, image;
    Halden::Tracker::makeFloatView(frames->first->imagePyramid.level(L), reference);
    Halden::Tracker::makeFloatView(frames->second->imagePyramid.level(L), image);
    const KvTexture<GmVec2, GmVec2>& gradient = frames->second->gradientPyramid.level(L);
    const int w = reference.width(), h = reference.height();
    const float r =
        float(GradientTracker::windowRadius(w, FeatureTracker::kDefaultPatchRadius)) + 0.5f;
    const Camera& camera = *frames->first;
    const float s = float(double(camera.imagePyramid.width()) /
                          (double(camera.window.x1) - double(camera.window.x0) + 1.0)) /
                    float(1 << L);
    std::vector<GmBox2> windows;
    for (const Feature* f : frames->first->features) {
        const float x = f->position.x * s, y = f->position.y * s;
        if (x - r >= 2.0f && y - r >= 2.0f && x + r <= float(w - 3) && y + r <= float(h - 3))
            windows.push_back(GmBox2(x - r, x + r, y - r, y + r));
    }
    const Halden::Tracker::GradientTracker tracker;
    double total = 0.0;
    for (auto _ : state)
        for (const GmBox2& window : windows) {
            GmVec2 d(0.0f, 0.0f);
            total += tracker.trackPatchTranslation(d, window, reference, image, gradient,
                                                   int(state.range(2)), 0);
        }
    benchmark::DoNotOptimize(total);
    state.counters["windows"] = double(windows.size());
    state.counters["us_per_window"] = benchmark::Counter(
        double(windows.size()) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    detail::setSumsForm(before);
}

}  // namespace

BENCHMARK(BM_TrackRenderedPair)
    ->Args({300, 1, 0, -1})
    ->Args({300, 1, 0, 1})
    ->Args({300, 1, 1, -1})
    ->Args({300, 0, 0, -1})
    ->Args({300, 0, 0, 1})
    ->Args({300, 0, 1, -1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_TranslationWindow)
    ->Args({0, -1, 10})
    ->Args({2, -1, 25})
    ->Args({0, 1, 10})
    ->Args({0, -1, 1})
    ->Args({0, -1, 2})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
