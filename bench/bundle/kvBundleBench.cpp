// One pass of the sparse bundle adjustment (Jacobians, normal equations,
// damped solves until a step is accepted) over 100 metric cameras and 2000
// points, on one thread and on all processors (argument 0: one, 1: all).

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "kvBundleAdjuster.h"
#include "kvFeatureTrack.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvPoint3D.h"
#include "kvStructureAndMotionState.h"
#include "kvSyntheticScene.h"

using namespace Halden::MultiView;

namespace {

// Built once and then reused: the constructor sets up the scene and the disturbed points, and
// restore() puts that same state back before each pass.
struct Problem {
    Problem() {
        Testing::SyntheticSceneSetup setup;
        setup.cameraCount = 100;
        setup.pointCount = 2000;
        setup.pixelNoise = 0.3;
        s.reset(new Testing::SyntheticScene(setup));
        s->applyTrueProjections();
        // The fixed seed gives every run of the program the same disturbances, so timings start
        // from equal problems.
        std::mt19937 rng(1);
        std::normal_distribution<float> n(0.0f, 0.02f);
        for (size_t i = 0; i < s->scene->tracks.size(); ++i) {
            FeatureTrack* t = s->scene->tracks[i];
            GmVec4 X = s->truePoints[i];
            X.x += n(rng);
            X.y += n(rng);
            X.z += n(rng);
            t->point = new Point3D(t, X);
            // The track and the scene hold the same Point3D, so restoring a position through
            // scene->points also moves the point its track sees.
            s->scene->points.push_back(t->point);
            // Pushed in step with scene->points, which restore() relies on when it pairs the two
            // by index.
            start.push_back(X);
        }
        state.scene = s->scene.get();
        state.outcome.metric = true;
    }
    // Points go back to their disturbed positions but cameras to the exact projections. Without
    // this, a second pass would start from the first one's result.
    void restore() {
        for (size_t i = 0; i < start.size(); ++i) s->scene->points[i]->position = start[i];
        for (size_t j = 0; j < s->scene->cameras.size(); ++j)
            s->scene->cameras[j]->setNormalisedProjection(s->trueProjections[j]);
    }
    std::unique_ptr<Testing::SyntheticScene> s;
    std::vector<GmVec4> start;
    StructureAndMotionState state;
};

void BM_BundlePass(benchmark::State& bench) {
    // Static, so the scene is built on the first call only, outside the timed loop, and both
    // arguments work on it.
    static Problem problem;
    const int saved = Halden::Thread::processorCount();
    if (bench.range(0) == 0) Halden::Thread::setProcessorCount(1);
    for (auto _ : bench) {
        // Only the restoring is kept off the clock; creating, setting up, writing back and
        // releasing the adjuster all count as part of the pass.
        bench.PauseTiming();
        problem.restore();
        bench.ResumeTiming();
        std::unique_ptr<BundleAdjuster> a(BundleAdjuster::create(problem.state));
        a->scene = problem.state.scene;
        a->cameras = &problem.s->scene->cameras;
        a->points = &problem.s->scene->points;
        a->cameraCount = a->varyingCameraCount = uint32_t(problem.s->scene->cameras.size());
        a->pointCount = uint32_t(problem.s->scene->points.size());
        a->maxIterations = 1;
        a->setUp();
        a->optimise();
        a->writeBack();
        bench.counters["observations"] = double(a->observationCount());
        a->release();
    }
    Halden::Thread::setProcessorCount(saved);
}
BENCHMARK(BM_BundlePass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
