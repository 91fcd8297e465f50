#include <cmath>
#include <iostream>
#include <sstream>

#include "kvException.h"
#include "kvExceptionStack.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvProgress.h"
#include "kvTypes.h"
#include "kvVantageCallbacks.h"
#include "kvVantageEffect.h"
#include "kvVantageUtilities.h"
#include "kvWrapperAESpecific.h"
#include "kvWrapperClip.h"
#include "kvWrapperHost.h"

namespace Halden {
namespace Vantage {

namespace {

const char* const kFile = "Wrapper/Vantage/src/kvVantageSolve";

// The relative standard deviation of the refined focal length above which
// the solve says the clip does not determine it.
const double kPoorFocalDeviation = 0.05;

std::string failedOnFrame(double frame, const char* advice) {
    std::ostringstream os;
    os << "Solve failed on frame " << frame << ".\n" << advice;
    return os.str();
}

// The message of a solve that did not succeed: advice for the solver's
// failures the user can act on, the reason of refused settings, and any
// other failure's own text.
std::string solveFailureText(const MultiView::ClipFailure& f) {
    switch (f.kind) {
        case MultiView::ClipFailure::eTripletInit:
            return "Solve failed.\nTry to unset Three frames initialization or to track and solve "
                   "more frames.";
        case MultiView::ClipFailure::eSolve:
            return "Solve failed.\nTry to track and solve more frames, change the frame range or "
                   "manually set the reference frame.";
        case MultiView::ClipFailure::eCalculateCamera:
            return failedOnFrame(f.frame,
                                 "Please check tracked features and try increasing the number "
                                 "tracked, decreasing the keyframe separation or manually "
                                 "defining a reference frame.");
        case MultiView::ClipFailure::eOptimiseCamera:
            return failedOnFrame(f.frame, "Try to track more features.");
        case MultiView::ClipFailure::eLensModel:
            return "Solve failed.\nTry to track more frames or to set the Lens distortion model to "
                   "something else than Unknown Lens.";
        case MultiView::ClipFailure::eUnknown:
            return "Solve failed.\nTry to track and solve more frames, more features, or to "
                   "decrease the keyframe separationto, change the frame range or manually set "
                   "the reference frame..";
        case MultiView::ClipFailure::eRefused:
            return "Warning!\nSolve Camera refused its settings: " + f.text + ".";
        case MultiView::ClipFailure::eOther:
        case MultiView::ClipFailure::eNone:
            break;
    }
    return f.text;
}

// Too few frames for the camera's motion; `tail` says how many there are.
std::string tooFewFramesText(const MultiView::SolveOptions& o, const std::string& tail) {
    std::ostringstream os;
    os << "Warning!\nA clip needs at least " << o.fewestFrames() << " frames to solve ";
    if (o.rotationOnly()) {
        os << "a Rotation Only camera";
    } else {
        MultiView::SolveOptions turning = o;
        turning.motion = MultiView::CameraMotion::eRotationOnly;
        os << "a Free Camera, " << turning.fewestFrames() << " for Rotation Only";
    }
    os << "; " << tail;
    return os.str();
}

// Why the effect found no frame range to solve.
std::string noRangeText(VantageEffect& effect, const MultiView::SolveOptions& o) {
    double lo = 0.0, hi = 0.0;
    const bool ae = HostKind::nameEquals(effect.getHostDescription().kind, API::kAfterEffects);
    const std::int32_t code = ae ? effect.getHost()->getLayerFrameRange(lo, hi)
                                 : effect.getClip("source", true)->getFrameRange(lo, hi);
    // A clip of one frame has no range to the host.
    if (code != 2 && std::fabs(hi - lo) < 1.0) return tooFewFramesText(o, "this one has 1.");
    if (Choices(effect).analysisRange() == AnalysisRange::eSpecified)
        return "Warning!\nThe Analysis Start and Stop hold no frame of the clip.";
    return "Warning!\nThe host gives no frame range for the clip.";
}

// Why a given focal length cannot be solved with: not above 0, or so long
// that it is no number of pixels.
std::string givenFocalText(const MultiView::SolveOptions& o) {
    bool tooLong = false;
    const auto overflows = [&](double f) { tooLong = tooLong || (f > 0.0 && !std::isfinite(f)); };
    if (o.focalAt.empty()) overflows(o.focalLengthPixels);
    for (const auto& entry : o.focalAt) overflows(entry.second);
    if (tooLong)
        return "Warning!\nThe Focal Length is too long for a Known or Approximate focal length "
               "solve: set the focal length of the lens, in the units of the film back.";
    return "Warning!\nSet a Focal Length above 0 for a Known or Approximate focal length solve.";
}

// The principal view's frames in first..last that hold a feature of a track
// reaching another frame: what a solve can start from.
int framesWithTracks(const MultiView::Scene& scene, int view, double first, double last) {
    int n = 0;
    for (const MultiView::Camera* c : scene.cameras) {
        if (c->view != view || c->frame < first || c->frame > last) continue;
        for (const MultiView::Feature* f : c->features)
            if (f->track && f->track->features.size() >= 2) {
                ++n;
                break;
            }
    }
    return n;
}

}  // namespace

bool VantageEffect::solveCamera() {
    const double readFrame = double(truncateToInt(getCurrentFrame()));
    double start = 0.0, stop = 0.0;
    if (!getAnalysisRange(start, stop)) {
        sendMessage(noRangeText(*this, solveOptions(readFrame, 0.0, 0.0)), 2, "");
        return false;
    }

    bool saved = true;
    double focalDeviation = 0.0;
    MultiView::ClipFailure failure;
    try {
        VantageDataStore& data = dataStore();
        MultiView::Scene& scene = data.scene;
        if (scene.cameras.empty()) {
            scene.resetSolve();
            sendMessage("Warning!\nTrack some features before solving the camera position.", 2, "");
            return false;
        }
        const MultiView::SolveOptions options = solveOptions(readFrame, start, stop);
        // What the solve cannot start from would fail deep in it, with advice
        // that does not apply: it is told here, before the solve there is
        // lost.
        const int tracked =
            framesWithTracks(scene, principalView(), options.firstFrame, options.lastFrame);
        if (tracked == 0) {
            sendMessage(
                "Warning!\nNo feature could be tracked in the analysis range: there is nothing "
                "to solve the camera from.",
                2, "");
            return false;
        }
        if (tracked < options.fewestFrames()) {
            sendMessage(
                tooFewFramesText(options, "the analysis range has " + std::to_string(tracked) +
                                              " with tracked features."),
                2, "");
            return false;
        }
        if (!options.givenFocalsArePositive()) {
            sendMessage(givenFocalText(options), 2, "");
            return false;
        }
        scene.resetSolve();
        data.sceneTransform.set_identity();

        // Scoped so that the panel is closed before any handler below speaks.
        auto_ref<KvProgressI> progress =
            getHost() ? getHost()->createProgress("Solve") : auto_ref<KvProgressI>();
        MultiView::ClipSummary summary;
        MultiView::ClipSession session(scene);
        session.solverFactory = solverFactory;
        session.solve(options, progress.get(), summary);
        focalDeviation = summary.focalDeviation;
        failure = summary.failure;

        if (!failure) {
            try {
                saved = saveDataStore();
            } catch (const Exceptions::ExceptionI&) {
                saved = false;
            }
            if (progress) progress->setProgress(1.0f);
        }
    } catch (Exceptions::ExceptionI& e) {
        dataStore().scene.resetSolve();
        analysisState = 0;
        Exceptions::ExceptionStack::push(e, 0, "unknown()", kFile, __LINE__);
        throw;
    } catch (...) {
        dataStore().scene.resetSolve();
        analysisState = 0;
        throw;
    }

    if (failure) {
        dataStore().scene.resetSolve();
        analysisState = 0;
        sendMessage(solveFailureText(failure), 2, "");
        return false;
    }

    const SolveSummary summary = getSolveSummary();
    std::ostringstream os;
    os.precision(3);
    os << "Solved.\nReference frame = " << summary.referenceFrame
       << ". Keyframes = " << summary.keyframes
       << ".\nTotal RMS reprojection error = " << summary.rmsError << " pixels.";
    // A clip without turns or depth leaves the focal length open: the solve
    // then fits any of a range equally well, and the user must know.
    if (!(focalDeviation <= kPoorFocalDeviation))
        os << "\nThe focal length is poorly determined by this clip; give a known focal length.";
    // The solve stands in memory; the user must know it is not kept with
    // the project yet.
    if (!saved) os << "\nThe analysis data could not be saved with the project.";
    sendMessage(os.str(), 2, "");
    return true;
}

bool VantageEffect::hostCameraExists() {
    std::string name;
    getStringParam("hostCameraName", name);
    if (name.empty()) return false;
    Wrapper::AESpecificI* ae = getHost() ? getHost()->getAESpecific() : nullptr;
    if (!ae) return false;
    CameraValue camera;
    return ae->getHostCamera(name, camera, getCurrentFrame());
}

void VantageEffect::solveCameraAndUpdate() {
    if (!solveCamera()) return;
    if (hostCameraExists()) {
        createScene();
    } else {
        setCameraData();
        updateLensParamsFromScene();
    }
    setEnabled("keyframePointsOnly", true);
    setSolveResults(true);
    updateSolveStats();
}

void VantageEffect::solveCameraPressed() {
    solveCameraAndUpdate();
}

}  // namespace Vantage
}  // namespace Halden
