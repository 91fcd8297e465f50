// The overlay widget of the tracker effect: its refresh of 1000 and 3000
// features with trails on a solved 300-frame scene (every track on every
// frame, so each marker's trail holds 19 points), and a whole viewer
// refresh (refresh, draw, update and the read-back the host's blit needs)
// into 1920 x 1080 on the off-screen target. Run with
// EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 for llvmpipe, and
// --benchmark_filter to take one at a time: each builds its own scene. The
// second argument is the worker count of the refresh's track walks: 1, or 0
// for all processors (LP_NUM_THREADS=0 keeps llvmpipe itself on one thread).
#include <benchmark/benchmark.h>

#include <memory>

#include "kvErrors.h"
#include "kvFakeHost.h"
#include "kvMpUtilPthread.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageSceneFixture.h"
#include "kvVantageWidget.h"
#include "kvWidgetManager.h"
#include "kvWidgetOffscreen.h"

using namespace Halden;

namespace {

const bool kTemplatesRegistered = (Exceptions::registerErrorTemplates(), true);

const int kCameras = 300;

// An effect on a fake host whose store holds the solved scene, viewed at
// frame 150, with its composition-window widget.
struct OverlayScene {
    explicit OverlayScene(int tracks) {
        (void)kTemplatesRegistered;
        host.description = Test::aeHostDescription();
        host.interfaceMajor = 13;
        host.interfaceMinor = 8;  // the store stays in memory
        host.bools["previewFeatures"] = true;
        host.doubles["maxTrackDistanceTh"] = 1e6;
        host.doubles["maxSolvePerTrackErrorTh"] = 1e6;
        host.doubles["maxSolvePerFrameErrorTh"] = 1e6;
        host.currentFrame = 150.0;
        effect = dynamic_cast<Vantage::VantageEffect*>(made.get());
        effect->setHost(&host);
        VantageTest::buildSolvedScene(effect->dataStore(), kCameras, tracks);
        manager = effect->createOverlayManager(0);
        widget = dynamic_cast<VantageWidget*>(effect->overlayWidget.get());
        // The markers are made once; a refresh afterwards reuses them.
        widget->refresh(false, false);
    }
    ~OverlayScene() { effect->setHost(nullptr); }

    Test::FakeHost host;
    auto_ref<Wrapper::EffectI> made =
        Vantage::createVantageEffectFactory()->createEffect(Test::aeHostDescription(), 4);
    Vantage::VantageEffect* effect = nullptr;
    Widget::Manager* manager = nullptr;
    VantageWidget* widget = nullptr;
};

// Pins the worker count for one benchmark.
struct Workers {
    explicit Workers(std::int64_t n) {
        if (n > 0) Thread::setProcessorCount(int(n));
    }
    ~Workers() { Thread::setProcessorCount(all); }
    const int all = Thread::processorCount();
};

void BM_Refresh(benchmark::State& state) {
    const Workers workers(state.range(1));
    OverlayScene scene(int(state.range(0)));
    for (auto _ : state) {
        scene.widget->refresh(false, false);
        // The fake host logs every read; keep its log from growing.
        scene.host.log.clear();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}

// The first refresh of a fresh widget, which makes every marker.
void BM_FirstRefresh(benchmark::State& state) {
    const Workers workers(state.range(1));
    OverlayScene scene(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        Widget::Manager* manager = scene.effect->createOverlayManager(0);
        auto* widget = dynamic_cast<VantageWidget*>(scene.effect->overlayWidget.get());
        state.ResumeTiming();
        widget->refresh(false, false);
        state.PauseTiming();
        scene.effect->removeOverlayManager(manager);
        scene.host.log.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void BM_ViewerRefresh(benchmark::State& state) {
    const Workers workers(state.range(1));
    OverlayScene scene(int(state.range(0)));
    std::unique_ptr<Widget::OffscreenTarget> target = Widget::OffscreenTarget::create(1920, 1080);
    if (!target) {
        state.SkipWithError("no off-screen GL context");
        return;
    }
    for (auto _ : state) {
        Widget::OffscreenImage image = target->render(*scene.manager);
        benchmark::DoNotOptimize(image.rgba.data());
        scene.host.log.clear();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Refresh)
    ->ArgsProduct({{1000, 3000}, {1, 0}})
    ->ArgNames({"features", "workers"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstRefresh)
    ->ArgsProduct({{1000, 3000}, {1, 0}})
    ->ArgNames({"features", "workers"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerRefresh)
    ->ArgsProduct({{1000, 3000}, {1, 0}})
    ->ArgNames({"features", "workers"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
