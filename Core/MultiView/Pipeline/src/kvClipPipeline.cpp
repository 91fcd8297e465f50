#include "kvClipPipeline.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>

#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvStructureAndMotion.h"

namespace Halden {
namespace MultiView {

namespace {

typedef std::chrono::steady_clock Clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

int trackedFeatures(const Camera* camera) {
    int n = 0;
    for (const Feature* f : camera->features)
        if (f->track) ++n;
    return n;
}

}  // namespace

ClipTracker::ClipTracker(Scene& s, const TrackingOptions& o)
    : scene(s), options(o), tracker(&s, &detector) {
    if (options.threads > 0) Thread::setProcessorCount(options.threads);
    detector.separation = options.separation;
    detector.threshold = options.detectionThreshold;
    tracker.rotatingCamera = options.rotatingCamera;
    tracker.patchRadius = options.patchRadius;
    tracker.matchThreshold = options.matchThreshold;
}

Camera* ClipTracker::addFrame(KvTexture<PixelSingleF>& grey, double frame) {
    Clock::time_point t0 = Clock::now();
    Camera* camera =
        scene.addCamera(0, KvRectI(0, 0, grey.width() - 1, grey.height() - 1), frame, 1.0f, 1.0f);
    camera->primaryView = true;
    camera->prepareImages(grey, false, 1.0f);
    time.prepare += seconds(t0);

    // The detection's image part runs on the other threads while the motion
    // model is refined on the side thread; it is wasted when the frame keeps
    // enough tracks, so it is not done ahead where nothing overlaps it.
    std::unique_ptr<FeatureDetector::Found> found;
    std::function<void()> findAhead;
    if (tracker.refinesBeside()) findAhead = [&] { found = detector.findInImages(camera); };
    if (previous) {
        t0 = Clock::now();
        tracker.track(previous, camera);
        time.track += seconds(t0);
        t0 = Clock::now();
        tracker.validateSmoothness(previous, camera, options.smoothness);
        previous->releaseImages();
        tracker.validateMotionModel(camera, false, findAhead);
        time.validate += seconds(t0);
    }
    t0 = Clock::now();
    tracker.seedFeatures(camera, options.features, options.refillRatio, found.get());
    startNewTracks(camera);
    time.seed += seconds(t0);
    previous = camera;
    return camera;
}

void ClipTracker::startNewTracks(Camera* camera) {
    const int32_t radius = tracker.patchRadius;
    for (Feature* f : camera->features) {
        if (f->track) continue;
        FeatureTrack* t = new FeatureTrack();
        t->addFeature(f, 1.0f);
        if (radius > 0 && !t->startFromSeed(f, radius)) {
            delete t;
            continue;
        }
        scene.addTrack(t);
        t->valid = false;
    }
}

void ClipTracker::finish(ClipSummary& summary) {
    Clock::time_point t0 = Clock::now();
    tracker.removeRejectedTracks(true);
    scene.releaseImages();
    time.validate += seconds(t0);
    previous = nullptr;
    summary.tracksPerFrame.clear();
    for (const Camera* c : scene.cameras) summary.tracksPerFrame.push_back(trackedFeatures(c));
    const double read = summary.seconds.read;
    summary.seconds = time;
    summary.seconds.read = read;
}

void solveClip(Scene& scene, const SolveOptions& options, int32_t first, int32_t last,
               ClipSummary& summary) {
    std::unique_ptr<FreeSequentialStructureAndMotionSolver> freeSolver;
    std::unique_ptr<NodalSequentialStructureAndMotionSolver> nodalSolver;
    SequentialStructureAndMotionSolver* solver;
    if (options.rotatingCamera) {
        nodalSolver.reset(new NodalSequentialStructureAndMotionSolver(&scene));
        solver = nodalSolver.get();
    } else {
        freeSolver.reset(new FreeSequentialStructureAndMotionSolver(&scene));
        solver = freeSolver.get();
    }
    solver->firstFrame = first;
    solver->lastFrame = last;
    solver->constantFocal = options.focal != FocalHandling::eVarying;
    if (options.focal == FocalHandling::eKnown) {
        solver->focalGiven = true;
        solver->focalKnown = true;
        for (Camera* c : scene.cameras) c->focal = options.focalLengthPixels;
    }

    ClipTimings& time = summary.seconds;
    summary.solved = false;
    summary.failure.clear();
    try {
        Clock::time_point t0 = Clock::now();
        bool ok = solver->selectKeyframes(options.keyframeRatio);
        time.selectKeyframes = seconds(t0);
        if (ok) {
            t0 = Clock::now();
            ok = solver->initialise(false);
            time.initialise = seconds(t0);
        }
        if (ok) {
            t0 = Clock::now();
            ok = solver->solve(false, nullptr, 0.1, 1.0);
            time.solve = seconds(t0);
        }
        if (ok) {
            t0 = Clock::now();
            solver->normaliseCoordinateFrame();
            time.normalise = seconds(t0);
        }
        summary.solved = ok;
        if (!ok) summary.failure = solver->message;
    } catch (const Exceptions::User::UserException& e) {
        summary.failure = e.userMessage();
    } catch (const std::exception& e) {
        summary.failure = e.what();
    }

    summary.keyframes.clear();
    if (!summary.solved) return;
    for (const Camera* c : scene.cameras)
        if (c->keyframe) summary.keyframes.push_back(int(c->frame));
    summary.rmsReprojectionError = scene.rmsReprojectionError(scene.points);
    const Camera* reference = scene.referenceCamera;
    summary.referenceFrame = reference ? int(reference->frame) : -1;
    summary.focalLengthPixels = reference ? reference->projection.intrinsics(0, 0) : NAN;
}

}  // namespace MultiView
}  // namespace Halden
