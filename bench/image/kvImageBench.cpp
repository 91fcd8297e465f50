// Box blur and grey conversion of a 1920 x 1080 frame, on one worker and on
// all processors (argument 0: serial, 1: parallel).

#include <benchmark/benchmark.h>

#include <cstdint>

#include "kvBenchNoise.h"
#include "kvBoxBlur.h"
#include "kvFunctor.h"
#include "kvMpUtilPthread.h"

using namespace Halden;

namespace {

// Each benchmark reads a noise frame that is filled on first use and shared by later runs, and
// writes into a destination of its own. The processor object is made anew in every timed
// iteration, so its construction counts towards the time, while making the frames does not. The
// benchmark argument decides both whether the processor runs in parallel and which worker count is
// reported.
const int kWidth = 1920;
const int kHeight = 1080;

KvBlurTexture& greyFrame() {
    static KvBlurTexture frame(kWidth, kHeight);
    static bool filled = false;
    if (!filled) {
        // A fixed starting state gives the same noise in every run of the program, so timings
        // compare like with like.
        std::uint32_t s = 1;
        for (int j = 0; j < kHeight; ++j)
            for (int i = 0; i < kWidth; ++i) {
                frame.texel(i, j).value() = Bench::nextNoise(s);
            }
        // Set once on the shared source, so both blurs meet the same edge modes.
        frame.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        filled = true;
    }
    return frame;
}

KvTextureARGBF& colourFrame() {
    static KvTextureARGBF frame(kWidth, kHeight);
    static bool filled = false;
    if (!filled) {
        Bench::fillColourNoise(frame, 2);
        filled = true;
    }
    return frame;
}

// Takes the base class, so one helper serves all three processors; it must run before process.
void setWorkers(benchmark::State& state, KvMultiProcessor& p) {
    p.enabled = state.range(0) != 0;
}

void BM_BoxBlurSampler(benchmark::State& state) {
    KvBlurTexture& src = greyFrame();
    KvBlurTexture dst(kWidth, kHeight);
    for (auto _ : state) {
        BoxblurSampler blur(3.0f, 3.0f);
        setWorkers(state, blur);
        blur.process(&src, &dst);
        benchmark::DoNotOptimize(dst.pixels);
    }
    // The 64-bit iteration count comes first, so the product cannot overflow int, which 1036
    // iterations of 2,073,600 pixels would.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.counters["workers"] = state.range(0) ? Thread::processorCount() : 1;
}
BENCHMARK(BM_BoxBlurSampler)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FastBlur(benchmark::State& state) {
    KvBlurTexture& src = greyFrame();
    KvBlurTexture dst(kWidth, kHeight);
    for (auto _ : state) {
        // Both arguments come to 1.5 (3 / 3 + 0.5), where the sampler above is given 3.
        Processor::FastBlur blur(3.0f / 3 + 0.5f, 3.0f / 3 + 0.5f);
        setWorkers(state, blur);
        blur.process(&src, &dst);
        benchmark::DoNotOptimize(dst.pixels);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.counters["workers"] = state.range(0) ? Thread::processorCount() : 1;
}
BENCHMARK(BM_FastBlur)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GreyConversion(benchmark::State& state) {
    KvTextureARGBF& src = colourFrame();
    KvTextureSingleF dst(kWidth, kHeight);
    PixelFunctor::SensibleCopy op;
    for (auto _ : state) {
        Processor::Functor2<PixelARGBF, PixelSingleF, PixelFunctor::SensibleCopy> grey(op);
        setWorkers(state, grey);
        grey.process(&src, &dst);
        benchmark::DoNotOptimize(dst.pixels);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.counters["workers"] = state.range(0) ? Thread::processorCount() : 1;
}
BENCHMARK(BM_GreyConversion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
