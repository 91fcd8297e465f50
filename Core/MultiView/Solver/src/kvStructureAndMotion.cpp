/*
 * Sets up the solver's constructor chain and holds the messages its failures carry. The
 * constructors hand the scene down to the base, and the free and nodal ones then set
 * settings.nodal, which the lens initialisation reads to choose homographies. Fixed messages are
 * constants, while those with a frame or a count are built into a new string on each call.
 */
#include "kvStructureAndMotion.h"

#include <locale>
#include <sstream>

#include "kvException.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"

namespace Halden {
namespace MultiView {

// ---- Construction ------------------------------------------------------------

StructureAndMotionSolver::StructureAndMotionSolver(Scene* s) {
    // Only the pointer is stored, so the scene must stay alive while the solver uses it.
    scene = s;
}

SequentialStructureAndMotionSolver::SequentialStructureAndMotionSolver(Scene* s)
    : StructureAndMotionSolver(s) {}

FreeSequentialStructureAndMotionSolver::FreeSequentialStructureAndMotionSolver(Scene* s)
    : SequentialStructureAndMotionSolver(s) {
    // Assigned in the body because settings is a base-class member, which this initialiser list
    // cannot name.
    settings.nodal = false;
}

NodalSequentialStructureAndMotionSolver::NodalSequentialStructureAndMotionSolver(Scene* s)
    : SequentialStructureAndMotionSolver(s) {
    settings.nodal = true;
}

// ---- Stages of the later solver work -----------------------------------------

// ---- Failure texts -------------------------------------------------------------

namespace SolverText {

const char* const insufficientCameras =
    "Insufficient cameras to solve, at least two cameras required";
const char* const insufficientKeyframes =
    "Insufficient keyframes to solve, at least two keyframes required";
const char* const insufficientInitKeyframes =
    "Insufficient keyframes to initialize the solve, at least two keyframes required";
const char* const noKeyframePair = "Failed to find a keyframe pair to initialize the solve";
const char* const noKeyframeTriplet = "Failed to find a keyframe triplet to initialise the solve";
const char* const referenceMatrixUndefined = "Matrix not defined for the reference camera";
const char* const degenerateNormalisation =
    "Failed to normalize the coordinate frame, the camera intrinsics are degenerate";
const char* const autoCalibrationFailed = "Auto-calibration failed";
const char* const degenerateMetricFrame =
    "Failed to set a metric frame, the camera intrinsics are degenerate";
// Goes out with LensModelFailed when fewer than three keyframes with features lie between
// settings.firstFrame and settings.lastFrame.
const char* const insufficientLensKeyframes =
    "Insufficient cameras to estimate lens distortion, at least three keyframes required";

// Frames are written with the stream's default formatting (six significant
// digits), counts as unsigned decimals.
std::string calculateCameraFailed(double frame, uint32_t points, bool keyframe) {
    std::ostringstream s;
    // A stream starts with the global locale, which could group digits or use a decimal comma; the
    // classic one keeps 12500 points as 12500.
    s.imbue(std::locale::classic());
    // Frame 12.5 prints as 12.5, but 1234567 becomes 1.23457e+06.
    s << "Failed to calculate projection matrix at frame: " << frame << " with " << points
      << (points == 1 ? " point." : " points.");
    // Only the keyframe text gets the advice, and only it ends in a newline.
    if (keyframe)
        s << " Reduce the keyframe separation or manually define a reference frame for the "
             "solve."
          << '\n';
    return s.str();
}

std::string optimiseCameraFailed(double frame, uint32_t points) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << "Failed to optimize projection matrix at frame: " << frame << " with " << points
      << " points";
    return s.str();
}

std::string linearAutoCalibrationFailed(uint32_t cameras) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << "Linear auto-calibration failed with " << cameras << " cameras";
    return s.str();
}

}  // namespace SolverText

}  // namespace MultiView
}  // namespace Halden
