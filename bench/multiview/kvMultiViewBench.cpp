// Three-view estimation (1000 samples) over 50 triplets on one thread and on
// all processors (argument 0: one thread, 1: all), and resection of one
// camera from 100 points with 20 % outliers.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvPoint3D.h"
#include "kvResection.h"
#include "kvStructureAndMotionState.h"
#include "kvSyntheticScene.h"
#include "kvThreeView.h"

using namespace Halden::MultiView;

namespace {

std::unique_ptr<Testing::SyntheticScene> makeScene(int cameras, double outliers) {
    Testing::SyntheticSceneSpec spec;
    spec.cameraCount = cameras;
    spec.pointCount = 100;
    spec.pixelNoise = 0.3;
    spec.outlierFraction = outliers;
    return std::unique_ptr<Testing::SyntheticScene>(new Testing::SyntheticScene(spec));
}

void BM_ThreeView(benchmark::State& state) {
    auto s = makeScene(3, 0.1);
    std::vector<FeatureTriplet> storage;
    for (FeatureTrack* t : s->scene->tracks) {
        FeatureTriplet m;
        for (int v = 0; v < 3; ++v) m.features[v] = t->getFeature(s->scene->cameras[size_t(v)]);
        if (m.features[0] && m.features[1] && m.features[2]) storage.push_back(m);
        if (storage.size() == 50) break;
    }
    std::vector<FeatureTriplet*> pool;
    for (FeatureTriplet& m : storage) pool.push_back(&m);
    const int saved = Halden::Thread::processorCount();
    if (state.range(0) == 0) Halden::Thread::setProcessorCount(1);
    for (auto _ : state) {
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

}  // namespace

BENCHMARK_MAIN();
