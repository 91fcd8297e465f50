/*
 * Times the clip renderer alone and together with the PNG writer, at several frame heights and
 * worker counts. Each benchmark overrides the process-wide processor count before it builds its
 * renderer and puts the machine's count back at the end, so that the next one starts from the full
 * count.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "kvClipRenderer.h"
#include "kvClipWriter.h"
#include "kvMpUtilPthread.h"

using namespace Halden::ClipRender;

namespace {

// The machine's count, asked before any override.
int allProcessors() {
    // Kept from the first call, so later overrides cannot change it; both benchmarks therefore
    // call this before setProcessorCount.
    static const int all = Halden::Thread::processorCount();
    return all;
}

ClipSettings settings(int height, int frames) {
    ClipSettings s;
    s.height = height;
    // Multiplying first keeps the ratio in integers: 540 * 16 / 9 is 960, whereas 16 / 9 alone
    // would truncate to 1.
    s.width = height * 16 / 9;
    s.frames = frames;
    return s;
}

// Args: frame height, workers (0: every processor). Wall time: the work is
// on every processor, not on the calling thread alone.
void BM_RenderFrame(benchmark::State& state) {
    const int all = allProcessors();
    const int workers = state.range(1) > 0 ? int(state.range(1)) : all;
    Halden::Thread::setProcessorCount(workers);
    const ClipRenderer renderer(settings(int(state.range(0)), 120));
    std::vector<float> rgb;
    int32_t frame = 0;
    for (auto _ : state) {
        renderer.renderFrame(frame, rgb);
        benchmark::DoNotOptimize(rgb.data());
        // Wraps from 119 to 0, staying within the 120 frames set above however many iterations
        // run.
        frame = (frame + 1) % 120;
    }
    state.counters["workers"] = workers;
    Halden::Thread::setProcessorCount(all);
}

// A 24-frame PNG clip written into a scratch folder, per frame.
void BM_WriteClip(benchmark::State& state) {
    const int all = allProcessors();
    const int workers = state.range(1) > 0 ? int(state.range(1)) : all;
    Halden::Thread::setProcessorCount(workers);
    const ClipRenderer renderer(settings(int(state.range(0)), 24));
    // The process id keeps runs at the same time out of each other's folder.
    const std::string folder = (std::filesystem::temp_directory_path() /
                                ("clip-renderer-bench-" + std::to_string(::getpid())))
                                   .string();
    for (auto _ : state) writeClip(renderer, folder, ImageFormat::ePng8);
    std::filesystem::remove_all(folder);
    state.counters["workers"] = workers;
    state.counters["frames_per_second"] =
        benchmark::Counter(24.0, benchmark::Counter::kIsIterationInvariantRate);
    Halden::Thread::setProcessorCount(all);
}

}  // namespace

BENCHMARK(BM_RenderFrame)
    ->Args({540, 1})
    ->Args({540, 0})
    ->Args({1080, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteClip)
    ->Args({540, 1})
    ->Args({540, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
