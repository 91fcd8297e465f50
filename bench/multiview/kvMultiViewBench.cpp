// Three-view estimation (1000 samples) over 50 triplets on one thread and on
// all processors (argument 0: one thread, 1: all), resection of one camera
// from 100 points with 20 % outliers, and the seven-point sampler's 9 x 9
// decomposition by the library routine (argument 0) and inlined (1).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <vnl/algo/vnl_netlib.h>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvPoint3D.h"
#include "kvResection.h"
#include "kvSmallSvd.h"
#include "kvStructureAndMotionState.h"
#include "kvSyntheticScene.h"
#include "kvThreeView.h"

using namespace Halden::MultiView;

namespace {

// Only the camera count and outlier share vary between callers; point count and noise stay fixed.
// The caller must keep the returned pointer alive while it uses cameras, tracks or features taken
// from the scene.
std::unique_ptr<Testing::SyntheticScene> makeScene(int cameras, double outliers) {
    Testing::SyntheticSceneSetup setup;
    setup.cameraCount = cameras;
    setup.pointCount = 100;
    setup.pixelNoise = 0.3;
    setup.outlierFraction = outliers;
    return std::unique_ptr<Testing::SyntheticScene>(new Testing::SyntheticScene(setup));
}

void BM_ThreeView(benchmark::State& state) {
    auto s = makeScene(3, 0.1);
    std::vector<FeatureTriplet> storage;
    for (FeatureTrack* t : s->scene->tracks) {
        FeatureTriplet m;
        for (int v = 0; v < 3; ++v) m.features[v] = t->getFeature(s->scene->cameras[size_t(v)]);
        // A track counts only if all three cameras yield a feature. Collection stops at 50
        // triplets, or earlier when the tracks run out.
        if (m.features[0] && m.features[1] && m.features[2]) storage.push_back(m);
        if (storage.size() == 50) break;
    }
    // Pointers are taken only once storage has stopped growing, because a later push_back could
    // reallocate it and leave them dangling.
    std::vector<FeatureTriplet*> pool;
    for (FeatureTriplet& m : storage) pool.push_back(&m);
    // The processor count outlives this function, so it is restored after the loop; otherwise the
    // run with argument 1 would inherit the single thread set for argument 0.
    const int saved = Halden::Thread::processorCount();
    if (state.range(0) == 0) Halden::Thread::setProcessorCount(1);
    for (auto _ : state) {
        // Construction and match setup are inside the loop and so part of the measured time. The
        // second argument is 36 / 414720, about 8.7e-5, computed in float and then widened.
        ThreeViewCalculator calculator(1000, double(36.0f / (720.0f * 576.0f)));
        calculator.setThreeViewMatches(pool);
        Matrix34 P0, P1, P2;
        benchmark::DoNotOptimize(calculator.calculateThreeView(P0, P1, P2));
    }
    Halden::Thread::setProcessorCount(saved);
}
BENCHMARK(BM_ThreeView)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Resection(benchmark::State& state) {
    auto s = makeScene(2, 0.2);
    for (size_t i = 0; i < s->scene->tracks.size(); ++i) {
        FeatureTrack* t = s->scene->tracks[i];
        // Track i is paired with true point i, so both lists must keep the same order.
        t->point = new Point3D(t, s->truePoints[i]);
        s->scene->points.push_back(t->point);
    }
    Camera* camera = s->scene->cameras[1];
    const std::vector<Feature*> features(camera->features.begin(), camera->features.end());
    StructureAndMotionState options;
    options.scene = s->scene.get();
    for (auto _ : state) benchmark::DoNotOptimize(calculateCamera(camera, features, options));
}
BENCHMARK(BM_Resection)->Unit(benchmark::kMillisecond);

// Seven epipolar-constraint rows of near-translating correspondences, padded
// by two zero rows, as the sampler decomposes them.
void BM_SevenPointDecomposition(benchmark::State& state) {
    // The fixed seed gives each argument the same 64 matrices, which keeps the timings comparable.
    std::mt19937_64 g(5);
    std::uniform_real_distribution<double> d(-1.2, 1.2), n(-0.01, 0.01);
    std::vector<double> matrices;
    for (int k = 0; k < 64; ++k) {
        double a[81] = {};
        for (int r = 0; r < 7; ++r) {
            const double x1 = d(g), y1 = d(g), x2 = x1 + 0.1 + n(g), y2 = y1 + n(g);
            const double row[9] = {x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1, 1.0};
            // Storage is column-major: row 2, column 3 lands at 2 + 27 = 29. Rows 7 and 8 keep the
            // zeros of the initialiser.
            for (int c = 0; c < 9; ++c) a[r + 9 * c] = row[c];
        }
        matrices.insert(matrices.end(), a, a + 81);
    }
    if (state.range(0) == 2) {
        // Eight at once, as the sampler takes them: items are matrices.
        std::size_t k = 0;
        for (auto _ : state) {
            double x[8][81], s[8][9], e[8][9], v[8][81];
            int info[8];
            // Copies 648 doubles, eight matrices in a row. k runs 0, 8, ... 56, so the last batch
            // ends exactly at matrix 63; the batch size must divide 64.
            std::memcpy(x, &matrices[81 * k], sizeof x);
            k = (k + 8) % 64;
            rightSingularVectors9x8(x, s, e, v, info);
            benchmark::DoNotOptimize(v[7][80]);
        }
        state.SetItemsProcessed(8 * std::int64_t(state.iterations()));
        return;
    }
    const bool inlined = state.range(0) == 1;
    std::size_t k = 0;
    for (auto _ : state) {
        double x[81], s[9], e[9], u[81], v[81], work[9];
        // The library routine destroys its input, so every pass starts from a fresh copy, whose
        // cost is timed too.
        std::memcpy(x, &matrices[81 * k], sizeof x);
        k = (k + 1) % 64;
        if (inlined) {
            benchmark::DoNotOptimize(rightSingularVectors9(x, s, e, v));
        } else {
            // Job 1 requests right singular vectors and no left ones, so u is only a placeholder.
            // Arguments go by address, as the Fortran-style interface expects.
            const long rows = 9, columns = 9, job = 1;
            long info = 0;
            v3p_netlib_dsvdc_(x, &rows, &rows, &columns, s, e, u, &rows, v, &columns, work, &job,
                              &info);
            benchmark::DoNotOptimize(info);
        }
        benchmark::DoNotOptimize(v[80]);
    }
    // One matrix per iteration here against eight in the batch branch, so items per second compare
    // directly across arguments.
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_SevenPointDecomposition)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
