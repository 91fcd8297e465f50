// The blend processor on a 1920 x 1080 float frame, on one worker and on all
// processors (second argument 0: serial, 1: parallel), and the render driver
// at 1080p float through the tests' fake host: the fallback copy of the
// first clip, the blank fallback, and a blend followed by channel
// restoration.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "kvBenchNoise.h"
#include "kvColourBlendProc.h"
#include "kvException.h"
#include "kvExceptionStack.h"
#include "kvFakeHost.h"
#include "kvMpUtilPthread.h"
#include "kvTestEffect.h"
#include "kvWrapperClip.h"

using namespace Halden;

namespace {

const int kWidth = 1920;
const int kHeight = 1080;

// Noise frames, filled once per seed.
template <std::uint32_t Seed>
KvTextureARGBF& noiseFrame() {
    static KvTextureARGBF frame(kWidth, kHeight);
    static bool filled = false;
    if (!filled) {
        Bench::fillColourNoise(frame, Seed);
        filled = true;
    }
    return frame;
}
KvTextureARGBF& sourceFrame() {
    return noiseFrame<2>();
}
KvTextureARGBF& effectFrame() {
    return noiseFrame<3>();
}

// Blends the source into a fresh copy of the effect frame each iteration; the
// copy is outside the timing.
void BM_ColourBlend(benchmark::State& state) {
    KvTextureARGBF& source = sourceFrame();
    const KvTextureARGBF& effect = effectFrame();
    KvTextureARGBF out(kWidth, kHeight);
    KvColourBlendProc<PixelARGBF> blend;
    blend.method = int(state.range(0));
    blend.mix = 0.4f;
    blend.enabled = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(out.pixels, effect.pixels, sizeof(PixelARGBF) * kWidth * kHeight);
        state.ResumeTiming();
        blend.process(source, out);
        benchmark::DoNotOptimize(out.pixels);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.counters["workers"] = state.range(1) ? Thread::processorCount() : 1;
}
BENCHMARK(BM_ColourBlend)
    ->ArgNames({"method", "parallel"})
    ->ArgsProduct({{Blend::eMultiply, Blend::eSoftLight, Blend::eHue}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// An effect whose render misses a clip it cannot do without.
class MissingInputEffect : public Test::TestEffect {
public:
    using TestEffect::TestEffect;
    void renderFrame(Wrapper::PixelFormat) override {
        throw Exceptions::Wrapper::FetchNonOptionalImageFailed("unknown()", "bench", 0);
    }
};

enum RenderCase { eFallbackCopy = 0, eFallbackBlank = 1, eBlendAndProcess = 2 };

void BM_Render(benchmark::State& state) {
    const int which = int(state.range(0));
    Test::FakeHost host;
    host.description = Test::aeHostDescription();
    host.description.secondVector = {8, 16, 32};
    host.setOutputSize(kWidth, kHeight);
    host.setInputSize(float(kWidth), float(kHeight));
    host.addClip("source").setDefaultImage<KvTextureARGBF>(kWidth, kHeight).build(sourceFrame());

    auto_ref<Test::TestEffect> effect(
        which == eBlendAndProcess
            ? new Test::TestEffect()
            : new MissingInputEffect(which == eFallbackBlank ? Wrapper::eContextGenerator
                                                             : Wrapper::eContextMultiInput));
    effect->addClip(auto_ref<Wrapper::Clip>(new Wrapper::Clip(effect.get(), "source")));
    if (which == eBlendAndProcess) {
        effect->getPostProcessingHelper()->setup(host.description, effect->getContext(), true, true,
                                                 true, true, "source");
        host.ints["blendMethod"] = 18;  // Soft Light, by option position
        host.doubles["blendMix"] = 0.4;
        host.doubles["blendSrcGain"] = 1.0;
        host.doubles["blendEffectGain"] = 1.0;
        host.ints["process"] = 1;  // RGB: alpha from the source
    }
    effect->setHost(&host);
    const Wrapper::PixelFormat format = Wrapper::makePixelFormat(Wrapper::eComponentRGBA, 32);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(host.outputF.pixels, effectFrame().pixels,
                    sizeof(PixelARGBF) * kWidth * kHeight);
        host.clearLog();
        state.ResumeTiming();
        effect->render(format);
        benchmark::DoNotOptimize(host.outputF.pixels);
    }
    effect->setHost(nullptr);
    Exceptions::ExceptionStack::clear();
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Render)
    ->ArgName("case")
    ->Arg(eFallbackCopy)
    ->Arg(eFallbackBlank)
    ->Arg(eBlendAndProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
