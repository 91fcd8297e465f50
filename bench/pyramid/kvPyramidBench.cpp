#include <benchmark/benchmark.h>

#include <cstdint>

#include "kvBenchNoise.h"
#include "kvMipTex.h"
#include "kvMoveSampler.h"
#include "kvMpUtilPthread.h"

// Pyramid builds and a mip-filtered affine move of a 1920 x 1080 float
// image, on one worker (argument 1) and on every processor (argument 0).

namespace {

typedef Halden::PixelSingleF PF;
typedef KvTexture<PF, PF> TexF;

int allProcessors() {
    static const int n = Halden::Thread::processorCount();
    return n;
}

void useWorkers(int n) {
    allProcessors();
    Halden::Thread::setProcessorCount(n > 0 ? n : allProcessors());
}

void fillImage(TexF& t) {
    t.resize(1920, 1080);
    t.allocate();
    std::uint32_t s = 12345;
    for (int j = 0; j < t.height(); ++j)
        for (int i = 0; i < t.width(); ++i) {
            t.texel(i, j).v[0] = Halden::Bench::nextNoise(s);
        }
}

void BM_PyramidBuild(benchmark::State& state) {
    useWorkers(int(state.range(0)));
    TexF image;
    fillImage(image);
    for (auto _ : state) {
        KvMipTex<PF, PF> pyramid;
        pyramid.build(image);
        benchmark::DoNotOptimize(pyramid.count);
    }
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_PyramidBuild)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MipmapAffineMove(benchmark::State& state) {
    useWorkers(int(state.range(0)));
    TexF image;
    fillImage(image);
    KvMipTex<PF, PF> pyramid;
    pyramid.build(image);
    // The camera-image preparation: identity scaled by 1 / r, here r = 0.4
    // with a slight rotation so that the positions are not on the grid.
    GmMatrix33 m;
    m.rotate(0.05f);
    m.scale(2.5f, 2.5f);
    TexF out(768, 432);
    KvMoveSampler<PF, PF, 1> move;
    move.transform = m;
    move.filter = KvMoveSampler<PF, PF, 1>::eMoveMipmap;
    move.pyramid = &pyramid;
    for (auto _ : state) {
        move.process(&image, &out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 768 * 432);
}
BENCHMARK(BM_MipmapAffineMove)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
