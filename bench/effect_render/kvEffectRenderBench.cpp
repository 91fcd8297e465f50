// The tracker effect's render pass at 1080p through the tests' fake host:
// the 2D copy, the undistort and the redistort pass, per pixel type (first
// argument 8, 16, 32) on one worker and on all processors (second argument
// 0: serial, 1: parallel); and the 3D view (context, draw, read-back and
// conversion) on a float output. Run with EGL_PLATFORM=surfaceless and
// LIBGL_ALWAYS_SOFTWARE=1 where there is no display.
//
// The undistort pass keeps its inverse map while the lens and the frame
// size stay: BM_Undistort times frames after the first, BM_UndistortNewLens
// frames whose lens changed (the map built again every time).

#include <benchmark/benchmark.h>

#include <cmath>

#include "kvExceptionTemplate.h"
#include "kvFakeHost.h"
#include "kvMpUtilPthread.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"

using namespace Halden;

namespace {

const int kWidth = 1920;
const int kHeight = 1080;

const bool kTemplates = (Exceptions::registerErrorTemplates(), true);

// The processors of the machine, asked before any run switches the runner
// to one worker: once off, the runner answers 1 until it is told a count.
const int kAllWorkers = Thread::processorCount();

// One worker (parallel 0) or all of them for the rest of one benchmark.
struct Workers {
    explicit Workers(std::int64_t parallel) {
        Thread::setMultiprocessing(parallel != 0);
        Thread::setProcessorCount(parallel != 0 ? kAllWorkers : 1);
    }
    ~Workers() {
        Thread::setMultiprocessing(true);
        Thread::setProcessorCount(kAllWorkers);
    }
};

struct Rig {
    Test::FakeHost host;
    auto_ref<Wrapper::EffectI> made;
    Vantage::VantageEffect* effect;

    explicit Rig(int bits) {
        host.description = Test::aeHostDescription();
        host.strings["serialData"] = "0";
        host.strings["serialDataVersion"] = "0";
        Test::FakeClip& clip = host.addClip("source");
        clip.region = GmBox2(0.0f, float(kWidth - 1), 0.0f, float(kHeight - 1));
        if (bits == 8) fill(clip.setDefaultImage<KvTextureARGB8>(kWidth, kHeight));
        if (bits == 16) fill(clip.setDefaultImage<KvTextureARGB16>(kWidth, kHeight));
        if (bits == 32) fill(clip.setDefaultImage<KvTextureARGBF>(kWidth, kHeight));
        host.setOutputSize(kWidth, kHeight);
        host.setInputSize(float(kWidth), float(kHeight));
        made = Vantage::createVantageEffectFactory()->createEffect(Test::aeHostDescription(),
                                                                   Wrapper::eContextMultiInput);
        effect = dynamic_cast<Vantage::VantageEffect*>(made.get());
        effect->setHost(&host);
    }
    ~Rig() { effect->setHost(nullptr); }

    template <class T>
    static void fill(T& t) {
        typedef typename T::Storage P;
        const float white = float(P::kWhite);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                P& p = t.texel(x, y);
                p.a() = typename P::Channel(white);
                p.r() = typename P::Channel(white * float((x * 7 + y * 3) % 256) / 256.0f);
                p.g() = typename P::Channel(white * float((x + y) % 256) / 256.0f);
                p.b() = typename P::Channel(white * float((x * 13) % 256) / 256.0f);
            }
    }
};

// pass 0: copy, 1: undistort, 2: redistort, 3: undistort with a new lens
// every frame.
void renderPass(benchmark::State& state, int pass) {
    const int bits = int(state.range(0));
    const Workers workers(state.range(1));
    Rig rig(bits);
    if (pass != 0) {
        rig.host.ints["lensDistortionType"] = 1;
        rig.host.doubles["distortion1"] = -0.05;
        rig.host.doubles["distortion2"] = 0.01;
        rig.host.bools[pass == 2 ? "redistort" : "undistort"] = true;
    }
    // The first frame builds what later frames keep.
    rig.effect->renderFrame(Wrapper::makePixelFormat(2, bits));
    int frame = 0;
    for (auto _ : state) {
        if (pass == 3) rig.host.doubles["distortion1"] = -0.05 + 0.001 * (++frame % 2);
        rig.effect->renderFrame(Wrapper::makePixelFormat(2, bits));
    }
    state.counters["workers"] = Thread::processorCount();
}

void BM_Copy(benchmark::State& state) {
    renderPass(state, 0);
}
void BM_Undistort(benchmark::State& state) {
    renderPass(state, 1);
}
void BM_Redistort(benchmark::State& state) {
    renderPass(state, 2);
}
void BM_UndistortNewLens(benchmark::State& state) {
    renderPass(state, 3);
}

void BM_SceneView(benchmark::State& state) {
    const Workers workers(state.range(0));
    Rig rig(32);
    Test::FakeAESpecific& ae = rig.host.useAESpecific();
    Test::FakeAESpecific::Layer& layer = ae.addLayer("Camera", "Camera");
    const float a = 0.5f, k = kHeight / 2.0f, c = std::cos(a) * k, s = std::sin(a) * k;
    layer.matrix = GmMatrix44(k, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, -10 * k, 1);
    layer.hasCamera3D = true;
    layer.camera3D.width = kWidth;
    layer.camera3D.height = kHeight;
    layer.camera3D.farClip = 1.0e6f;
    ae.activeCamera = "Camera";
    for (auto _ : state) rig.effect->renderSceneView(PixelARGBF());
    state.counters["workers"] = Thread::processorCount();
}

#define KV_PASS_ARGS \
    ArgsProduct({{8, 16, 32}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_Copy)->KV_PASS_ARGS;
BENCHMARK(BM_Undistort)->KV_PASS_ARGS;
BENCHMARK(BM_Redistort)->KV_PASS_ARGS;
BENCHMARK(BM_UndistortNewLens)->KV_PASS_ARGS;
BENCHMARK(BM_SceneView)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
