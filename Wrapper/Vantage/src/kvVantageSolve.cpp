#include <cmath>
#include <iostream>
#include <sstream>

#include "kvException.h"
#include "kvExceptionStack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvProgress.h"
#include "kvStructureAndMotion.h"
#include "kvVantageCallbacks.h"
#include "kvVantageEffect.h"
#include "kvVantageUtilities.h"
#include "kvWrapperAESpecific.h"
#include "kvWrapperHost.h"

namespace Halden {
namespace Vantage {

namespace {

const char* const kFile = "Wrapper/Vantage/src/kvVantageSolve";

// The relative standard deviation of the refined focal length above which
// the solve says the clip does not determine it.
const double kPoorFocalDeviation = 0.05;

template <class Solver>
class SequentialRun final : public SolverRun {
public:
    explicit SequentialRun(MultiView::Scene* scene) : solver_(scene) {}
    MultiView::StructureAndMotionState& options() override { return solver_; }
    bool selectKeyframes(float ratio) override { return solver_.selectKeyframes(ratio); }
    bool initialiseLensDistortion(LensDistortion::LensModel& lens, KvProgressI* progress) override {
        return solver_.initialiseLensDistortion(lens, progress);
    }
    bool initialise(bool triplet) override { return solver_.initialise(triplet); }
    bool solve(bool keyframesOnly, KvProgressI* progress, double from, double to) override {
        return solver_.solve(keyframesOnly, progress, from, to);
    }
    void normaliseCoordinateFrame() override { solver_.normaliseCoordinateFrame(); }

private:
    Solver solver_;
};

// A stage that answers false: the solver's own reason stays in its message,
// the user gets the general advice.
void requireStage(bool answer, int line) {
    if (!answer) throw Exceptions::User::UnknownSolveError("unknown()", kFile, line);
}

std::string failedOnFrame(const Exceptions::User::UserException& e, const char* advice) {
    const double frame = e.userValues().empty() ? 0.0 : e.userValues()[0].doubleValue();
    std::ostringstream os;
    os << "Solve failed on frame " << frame << ".\n" << advice;
    return os.str();
}

// The message of a solver failure the user can act on; empty for any other
// user exception, whose own text is shown.
std::string solveFailureText(const Exceptions::User::UserException& e) {
    using namespace Exceptions::User;
    if (dynamic_cast<const TripletInitFailed*>(&e))
        return "Solve failed.\nTry to unset Three frames initialization or to track and solve "
               "more frames.";
    if (dynamic_cast<const SolveFailed*>(&e))
        return "Solve failed.\nTry to track and solve more frames, change the frame range or "
               "manually set the reference frame.";
    if (dynamic_cast<const CalculateCameraFailed*>(&e))
        return failedOnFrame(e,
                             "Please check tracked features and try increasing the number "
                             "tracked, decreasing the keyframe separation or manually defining "
                             "a reference frame.");
    if (dynamic_cast<const OptimiseCameraFailed*>(&e))
        return failedOnFrame(e, "Try to track more features.");
    if (dynamic_cast<const LensModelFailed*>(&e))
        return "Solve failed.\nTry to track more frames or to set the Lens distortion model to "
               "something else than Unknown Lens.";
    if (dynamic_cast<const UnknownSolveError*>(&e))
        return "Solve failed.\nTry to track and solve more frames, more features, or to decrease "
               "the keyframe separationto, change the frame range or manually set the reference "
               "frame..";
    return e.userMessage();
}

}  // namespace

std::unique_ptr<SolverRun> makeSequentialSolver(MultiView::Scene* scene, bool nodal) {
    if (nodal)
        return std::unique_ptr<SolverRun>(
            new SequentialRun<MultiView::NodalSequentialStructureAndMotionSolver>(scene));
    return std::unique_ptr<SolverRun>(
        new SequentialRun<MultiView::FreeSequentialStructureAndMotionSolver>(scene));
}

bool VantageEffect::solveCamera() {
    const double readFrame = double(truncateToInt(getCurrentFrame()));
    const std::int32_t views = getNumberOfViews();
    double start = 0.0, stop = 0.0;
    if (!getAnalysisRange(start, stop)) return false;
    const std::int32_t lensType = getIntParam("lensDistortionType", readFrame);

    bool saved = true;
    double focalDeviation = 0.0;
    try {
        VantageDataStore& data = dataStore();
        MultiView::Scene& scene = data.scene;
        scene.resetSolve();
        if (scene.cameras.empty()) {
            sendMessage("Warning!\nTrack some features before solving the camera position.", 2, "");
            return false;
        }
        data.sceneTransform.set_identity();

        const bool constantFocal = isFocalLengthConstant();
        const std::int32_t focalType = getIntParam("focalLengthType", readFrame);
        const double rootKeyframe = getIntParam("rootKeyframe", readFrame);
        const bool setRootframe = getBoolParam("setRootframe", readFrame);
        const double separation = getDoubleParam("keyframeSeparation", readFrame);
        const bool triplet = getBoolParam("tripletInitialization", readFrame);
        const bool nodal = getIntParam("cameraMotion", readFrame) == 0;
        const std::int32_t accuracy = getIntParam("accuracyType", readFrame);
        bool constantDistance = false, constantConvergence = false;
        if (views > 1) {
            constantDistance = getBoolParam("constantInterAxialDistance", readFrame);
            constantConvergence = getBoolParam("constantInterAxialConvergence", readFrame);
        }

        // Scoped so that the console is back and the panel closed before any
        // handler below speaks.
        NullRedirector quiet(std::cerr);
        auto_ref<KvProgressI> progress =
            getHost() ? getHost()->createProgress("Solve") : auto_ref<KvProgressI>();
        auto report = [&progress](float value) {
            if (progress) progress->setProgress(value);
        };
        report(0.0f);

        std::unique_ptr<SolverRun> solver =
            solverFactory ? solverFactory(&scene, nodal) : makeSequentialSolver(&scene, nodal);
        MultiView::StructureAndMotionState& o = solver->options();
        o.constantFocal = constantFocal;
        o.focalGiven = focalType >= 0 && focalType <= 2;
        o.focalKnown = focalType == 0;
        o.setRootframe = setRootframe;
        double root = rootKeyframe;
        if (root < start) root = double(truncateToInt(start));
        if (root > stop) root = double(truncateToInt(stop));
        o.rootKeyframe = float(root);
        o.numberOfViews = views;
        o.accuracyMedium = accuracy == 1;
        o.accuracyHigh = accuracy == 2;
        o.refineLens = lensType == 2 || lensType == 3;
        if (views > 1) {
            if (constantDistance)
                o.constraints.insert(
                    MultiView::StructureAndMotionState::eConstantInterAxialDistance);
            if (constantConvergence)
                o.constraints.insert(
                    MultiView::StructureAndMotionState::eConstantInterAxialConvergence);
        }
        o.firstFrame = truncateToInt(start);
        o.lastFrame = truncateToInt(stop);
        o.scene = &scene;
        if (o.focalGiven)
            for (MultiView::Camera* camera : scene.cameras) {
                float focal = 0.0f;
                if (knownFocalLengthInPixels(camera->frame, focal)) camera->focal = double(focal);
            }

        report(0.1f);
        requireStage(solver->selectKeyframes(1.0f - float(separation)), __LINE__);

        LensDistortion::LensModel lens;
        lens.centreX = lens.centreY = 0.0f;
        lens.squeeze = 1.0f;
        lens.anamorphic = false;
        if (lensType != 0) lens = readLensModel();
        if (lensType == 3) {
            report(0.15f);
            requireStage(solver->initialiseLensDistortion(lens, progress.get()), __LINE__);
        }
        scene.lensModel = lens;

        report(0.0f);
        requireStage(solver->initialise(triplet), __LINE__);
        report(0.1f);
        requireStage(solver->solve(false, progress.get(), 0.1, 1.0), __LINE__);
        solver->normaliseCoordinateFrame();
        focalDeviation = o.focalDeviation;
        // A solve whose numbers ran away is no solve, whatever the stages said.
        if (!std::isfinite(getSolveSummary().rmsError))
            throw Exceptions::User::UnknownSolveError("unknown()", kFile, __LINE__);

        try {
            saved = saveDataStore();
        } catch (const Exceptions::ExceptionI&) {
            saved = false;
        }
        report(1.0f);
    } catch (const Exceptions::User::UserException& e) {
        dataStore().scene.resetSolve();
        analysisState = 0;
        sendMessage(solveFailureText(e), 2, "");
        return false;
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
        VantageDataStore& data = dataStore();
        const std::int32_t lensType = getIntParam("lensDistortionType", getCurrentFrame());
        if (lensType != 0 && lensType != 1) writeLensParams(data.scene.lensModel);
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
