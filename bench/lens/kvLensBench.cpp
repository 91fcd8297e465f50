// Undistorting and redistorting a 1920 x 1080 float ARGB frame with a
// moderate lens, on one worker and on all processors (argument 0: serial,
// 1: parallel).

#include <benchmark/benchmark.h>

#include <cstdint>

#include "kvBenchNoise.h"
#include "kvLensDistortionProcessor.h"
#include "kvMpUtilPthread.h"

using namespace Halden;
using namespace Halden::LensDistortion;

namespace {

// The benchmarks share one noise frame, one lens and one frame geometry, so their times differ by
// the processing alone. Where the processor object lives decides what is measured: made inside the
// loop, its set-up is paid on every frame; made before the loop, what it keeps is reused. The
// source is only filled once, outside the timed loops.
const int kWidth = 1920;
const int kHeight = 1080;

KvTextureARGBF& colourFrame() {
    static KvTextureARGBF frame(kWidth, kHeight);
    static bool filled = false;
    if (!filled) {
        Bench::fillColourNoise(frame, 3);
        filled = true;
    }
    return frame;
}

LensModel benchLens() {
    // Sized for two coefficients, so only indices 0 and 1 may be set below.
    LensModel lens(2);
    lens.coefficients[0] = -0.1f;
    lens.coefficients[1] = 0.01f;
    lens.centreX = 0.02f;
    return lens;
}

ImageGeometry frameGeometry() {
    const float half = kWidth / 2.0f;
    // Filled by position, so the order must follow the struct's fields. The values are 0, 1920, 0,
    // 1080, then 960, 960, 960, 540: half the width serves twice as the unit, for both axes.
    return ImageGeometry{0.0f, float(kWidth), 0.0f,          float(kHeight),
                         half, half,          kWidth / 2.0f, kHeight / 2.0f};
}

void BM_UndistortFloatFrame(benchmark::State& state) {
    KvTextureARGBF& src = colourFrame();
    KvTextureARGBF dst(kWidth, kHeight);
    const LensModel lens = benchLens();
    for (auto _ : state) {
        // A new undistorter has no map yet, so each iteration pays for building it as well as for
        // resampling.
        IterativeUndistorterARGBF undistorter(lens, frameGeometry());
        undistorter.enabled = state.range(0) != 0;
        undistorter.process(src, dst);
        benchmark::DoNotOptimize(dst.pixels);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.counters["workers"] = state.range(0) ? Thread::processorCount() : 1;
}
BENCHMARK(BM_UndistortFloatFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frame after frame through one processor: the map is built before the
// timing starts, so each frame is the resampling pass alone.
void BM_UndistortFloatFrameKeptMap(benchmark::State& state) {
    KvTextureARGBF& src = colourFrame();
    KvTextureARGBF dst(kWidth, kHeight);
    IterativeUndistorterARGBF undistorter(benchLens(), frameGeometry());
    // Set before the first process call, so the untimed frame runs with the same worker setting as
    // the timed ones.
    undistorter.enabled = state.range(0) != 0;
    undistorter.process(src, dst);
    for (auto _ : state) {
        undistorter.process(src, dst);
        benchmark::DoNotOptimize(dst.pixels);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.counters["workers"] = state.range(0) ? Thread::processorCount() : 1;
}
// Wall-clock time is needed for the parallel case: the default CPU time covers the calling thread
// and would miss work done on other threads.
BENCHMARK(BM_UndistortFloatFrameKeptMap)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RedistortFloatFrame(benchmark::State& state) {
    KvTextureARGBF& src = colourFrame();
    KvTextureARGBF dst(kWidth, kHeight);
    const LensModel lens = benchLens();
    for (auto _ : state) {
        DistorterARGBF distorter(lens, frameGeometry());
        distorter.enabled = state.range(0) != 0;
        distorter.process(src, dst);
        // Makes the result count as used, so the compiler cannot drop the work being timed.
        benchmark::DoNotOptimize(dst.pixels);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.counters["workers"] = state.range(0) ? Thread::processorCount() : 1;
}
BENCHMARK(BM_RedistortFloatFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
