// The blend post-process on a 1920 x 1080 float frame, on one worker and on
// all processors (second argument 0: serial, 1: parallel).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "kvBenchNoise.h"
#include "kvColourBlendProc.h"
#include "kvMpUtilPthread.h"

using namespace Halden;

namespace {

const int kWidth = 1920;
const int kHeight = 1080;

KvTextureARGBF& sourceFrame() {
    static KvTextureARGBF frame(kWidth, kHeight);
    static bool filled = false;
    if (!filled) {
        Bench::fillColourNoise(frame, 2);
        filled = true;
    }
    return frame;
}

KvTextureARGBF& effectFrame() {
    static KvTextureARGBF frame(kWidth, kHeight);
    static bool filled = false;
    if (!filled) {
        Bench::fillColourNoise(frame, 3);
        filled = true;
    }
    return frame;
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

}  // namespace

BENCHMARK_MAIN();
