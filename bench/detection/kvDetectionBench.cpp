#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "kvBenchNoise.h"
#include "kvBenchRenderedFrames.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvFeatureTracker.h"
#include "kvKLTFeatureDetector.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"

// KLT detection of 500 features in a 1920 x 1080 frame, the candidates of a
// rendered 960 x 540 frame (what the clip's seeding finds each frame), a
// refill's selection from them, and
// the motion-model validation of one frame holding 500 tracks, on one worker
// (argument 1) and on every processor (argument 0).

namespace {

using Halden::MultiView::Camera;
using Halden::MultiView::Feature;
using Halden::MultiView::FeatureTrack;
using Halden::MultiView::Scene;

int allProcessors() {
    static const int n = Halden::Thread::processorCount();
    return n;
}

void useWorkers(int n) {
    allProcessors();
    Halden::Thread::setProcessorCount(n > 0 ? n : allProcessors());
}

// Blocks of random grey: corners everywhere.
void renderFrame(KvTexture<Halden::PixelSingleF>& t) {
    t.resize(1920, 1080);
    t.allocate();
    std::uint32_t s = 12345;
    for (int by = 0; by < 1080; by += 8)
        for (int bx = 0; bx < 1920; bx += 8) {
            const float v = Halden::Bench::nextNoise(s);
            for (int y = by; y < by + 8 && y < 1080; ++y)
                for (int x = bx; x < bx + 8; ++x) t.texel(x, y).v[0] = v;
        }
}

void BM_DetectFullHD(benchmark::State& state) {
    useWorkers(int(state.range(0)));
    KvTexture<Halden::PixelSingleF> frame;
    renderFrame(frame);
    Camera camera(0, KvRectI(0, 0, 1919, 1079), 0.0, 1.0f);
    camera.prepareImages(frame, true, 1.0f);
    Halden::MultiView::KLTFeatureDetector detector;
    for (auto _ : state) {
        const std::vector<Feature*> found = detector.detect(&camera, 500, false);
        benchmark::DoNotOptimize(found.data());
        state.PauseTiming();
        for (std::size_t i = 0; i < camera.features.size(); ++i) delete camera.features[i];
        camera.features.clear();
        state.ResumeTiming();
    }
    useWorkers(0);
}

// The first frame of the rendered free clip, made once for every bench
// that reads it.
Camera* renderedFrame() {
    static Scene scene;
    static Camera* camera = [] {
        Camera* c = nullptr;
        Halden::Bench::renderedCameras(scene, 1, &c);
        return c;
    }();
    return camera;
}

// The corners of the first frame of the rendered free clip, as the clip's
// seeding finds them before it selects.
void BM_FindRendered(benchmark::State& state) {
    useWorkers(int(state.range(0)));
    Camera* const camera = renderedFrame();
    Halden::MultiView::KLTFeatureDetector detector;
    for (auto _ : state) {
        std::unique_ptr<Halden::MultiView::FeatureDetector::Found> found =
            detector.findInImages(camera);
        benchmark::DoNotOptimize(found.get());
    }
    useWorkers(0);
}

// A refill of the rendered frame: the selection of 20 new features from its
// corners, found beforehand, around the 300 the frame's tracks hold.
void BM_SeedRendered(benchmark::State& state) {
    useWorkers(int(state.range(0)));
    Camera* const camera = renderedFrame();
    Halden::MultiView::KLTFeatureDetector detector;
    for (Feature* f : camera->features) delete f;
    camera->features.clear();
    detector.detect(camera, 300, false);
    const std::size_t held = camera->features.size();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Halden::MultiView::FeatureDetector::Found> found =
            detector.findInImages(camera);
        state.ResumeTiming();
        const std::vector<Feature*> added = detector.detectFound(camera, 20, false, found.get());
        benchmark::DoNotOptimize(added.data());
        state.PauseTiming();
        for (std::size_t i = held; i < camera->features.size(); ++i) delete camera->features[i];
        camera->features.resize(held);
        found.reset();
        state.ResumeTiming();
    }
    for (Feature* f : camera->features) delete f;
    camera->features.clear();
    useWorkers(0);
}

class Validator : public Halden::MultiView::FeatureTracker {
public:
    using FeatureTracker::FeatureTracker;
    void track(Camera*, Camera*) override {}
};

// Two frames of a camera moving past a static cloud of 500 points, exactly
// projected: the validation finds no outlier and leaves the scene as it was.
void BM_ValidateFrame500(benchmark::State& state) {
    useWorkers(int(state.range(0)));
    Scene scene;
    const KvRectI rect(0, 0, 1919, 1079);
    Camera* cameras[2] = {scene.addCamera(0, rect, 0.0, 1.0f, 1.0f),
                          scene.addCamera(0, rect, 1.0, 1.0f, 1.0f)};
    std::mt19937 random(9);
    std::uniform_real_distribution<double> ux(-2.0, 2.0), uy(-1.2, 1.2), uz(4.0, 10.0);
    for (int i = 0; i < 500; ++i) {
        const double X = ux(random), Y = uy(random), Z = uz(random);
        FeatureTrack* track = new FeatureTrack();
        for (int t = 0; t < 2; ++t) {
            Feature* f = new Feature(cameras[t]);
            f->setPosition(GmVec2(float(960.0 + 1200.0 * (X - 0.1 * t) / Z),
                                  float(540.0 + 1200.0 * (Y - 0.02 * t) / Z)));
            cameras[t]->features.push_back(f);
            track->addFeature(f, 1.0f);
        }
        scene.addTrack(track);
    }
    Validator validator(&scene, nullptr);
    for (auto _ : state) validator.validateMotionModel(cameras[1], false);
    state.counters["features"] = double(cameras[1]->features.size());
    useWorkers(0);
}

}  // namespace

BENCHMARK(BM_DetectFullHD)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindRendered)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeedRendered)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateFrame500)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
