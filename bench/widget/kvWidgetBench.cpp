// Feature markers with trails drawn into a full-HD overlay, and the hover step
// over them. Run with EGL_PLATFORM=surfaceless on machines without a display.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "kvFeatureMarker.h"
#include "kvWidgetManager.h"
#include "kvWidgetOffscreen.h"

using namespace Halden;
using namespace Halden::Widget;

namespace {

// markers markers spread over 1920 x 1080, each with a trail of trailPoints
// slanted positions, all line-selectable.
void populate(Manager& manager, int markers, int trailPoints) {
    for (int i = 0; i < markers; ++i) {
        auto_ref<Feature> f(new Feature("track" + std::to_string(i), "Track"));
        const float x = 20.0f + static_cast<float>((i * 37) % 1880);
        const float y = 20.0f + static_cast<float>((i * 101) % 1040);
        f->setPosition(GmVec2(x, y));
        std::vector<GmVec2> trail;
        for (int k = 0; k < trailPoints; ++k) {
            const float t = static_cast<float>(k - trailPoints / 2);
            trail.emplace_back(x + 1.5f * t, y + 0.7f * t + 0.2f * t * t / trailPoints);
        }
        f->setTrail(trail);
        f->lineSelectable = true;
        f->colour = {0.2f, 1.0f, 0.3f, 0.0f};
        manager.addChild(f);
    }
}

std::unique_ptr<OffscreenTarget>& target() {
    static std::unique_ptr<OffscreenTarget> t = OffscreenTarget::create(1920, 1080);
    return t;
}

void BM_DrawMarkers(benchmark::State& state) {
    if (!target()) {
        state.SkipWithError("no off-screen GL context");
        return;
    }
    Manager manager;
    populate(manager, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        target()->begin();
        manager.draw();
        glFinish();
    }
    state.counters["segments"] = benchmark::Counter(
        static_cast<double>(state.range(0) * (state.range(1) + 1)) * state.iterations(),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrawMarkers)
    ->Args({0, 21})  // the clear and the finish alone
    ->Args({1000, 21})
    ->Args({3000, 6})
    ->Args({3000, 21})
    ->Unit(benchmark::kMillisecond);

// One pen motion over the markers: every marker is reset and hit-tested.
void BM_HoverStep(benchmark::State& state) {
    Manager manager;
    populate(manager, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    int i = 0;
    for (auto _ : state) {
        // Points between the markers, so that every trail is tried.
        const float x = 7.0f + static_cast<float>((i * 13) % 1900);
        const float y = 9.0f + static_cast<float>((i * 29) % 1060);
        ++i;
        benchmark::DoNotOptimize(manager.penMotion(GmVec2(x, y)));
    }
}
BENCHMARK(BM_HoverStep)
    ->Args({1000, 21})
    ->Args({3000, 6})
    ->Args({3000, 21})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
