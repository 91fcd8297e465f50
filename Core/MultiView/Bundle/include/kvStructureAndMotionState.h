#ifndef KV_STRUCTURE_AND_MOTION_STATE_H
#define KV_STRUCTURE_AND_MOTION_STATE_H

#include <cstdint>
#include <set>
#include <string>

#include "kvLog.h"

// The camera solver's settings and outcome, as the scene model reads them
// (the camera parametrisation). The solver holds a state and adds its
// operations; the scene model never changes them.

namespace Halden {
namespace MultiView {

class Scene;

// What the solver is asked to do: set before the first stage (the clip
// session fills it from its SolveOptions) and only read by the solve.
struct StructureAndMotionSettings {
    enum Constraint {
        eConstantInterAxialDistance = 0,
        eConstantInterAxialConvergence = 1,
        eStaticProjection = 2
    };
    // How widely a metric solve adjusts after each keyframe: the cameras
    // around the new one, those constrained by it, or every keyframe.
    enum class Accuracy { eLow, eMedium, eHigh };

    bool constantFocal = true;  // one focal length for every frame
    bool focalGiven = false;    // every camera's focal holds a starting value
    bool focalKnown = false;    // ...which is exact and held fixed
    bool setRootframe = false;
    float rootKeyframe = 0.0f;
    bool nodal = false;  // rotation-only camera
    int32_t numberOfViews = 1;
    Accuracy accuracy = Accuracy::eLow;
    bool refineLens = false;
    std::set<int> constraints;
    std::set<int> staticViews;
    int32_t minTrackKeyframes = 3;
    int32_t firstFrame = 0;
    int32_t lastFrame = -1;
    // The stages and their errors, as the job's diagnostic lines.
    Log::Sink log;
    // Step by step (each frame, each adjustment), for working on the solver
    // itself; while it listens, the frame lists on `log` give way to it.
    Log::Sink trace;
};

// What the solve found out; the clip session reads it into its summary.
struct StructureAndMotionOutcome {
    bool metric = false;  // upgraded from projective to metric
    std::string message;  // why a stage answered false
    // After a solve: the relative standard deviation of the refined focal
    // length from the last adjustment (0 when known; infinity when the
    // adjustment could not tell).
    double focalDeviation = 0.0;
};

// One solve's settings and outcome, with the scene it solves in place (not
// owned).
struct StructureAndMotionState {
    StructureAndMotionSettings settings;
    StructureAndMotionOutcome outcome;
    Scene* scene = nullptr;
};

}  // namespace MultiView
}  // namespace Halden

#endif
