#ifndef KV_STRUCTURE_AND_MOTION_STATE_H
#define KV_STRUCTURE_AND_MOTION_STATE_H

#include <cstdint>
#include <set>
#include <string>

// The camera solver's settings and outcome, as the scene model reads them
// (the camera parametrisation). The solver derives from the state and adds
// its operations; the scene model never changes them.

namespace Halden {
namespace MultiView {

class Scene;

// The solver's first base; it has no data of its own.
struct StructureAndMotionParameters {};

// What the solver is asked to do: set before the first stage (the clip
// session fills it from its SolveOptions) and only read by the solve.
struct StructureAndMotionSettings {
    enum Constraint {
        eConstantInterAxialDistance = 0,
        eConstantInterAxialConvergence = 1,
        eStaticProjection = 2
    };

    bool constantFocal = true;  // one focal length for every frame
    bool focalGiven = false;    // every camera's focal holds a starting value
    bool focalKnown = false;    // ...which is exact and held fixed
    bool setRootframe = false;
    float rootKeyframe = 0.0f;
    bool nodal = false;  // rotation-only camera
    int32_t numberOfViews = 1;
    bool accuracyMedium = false;
    bool accuracyHigh = false;
    bool refineLens = false;
    Scene* scene = nullptr;  // solved in place; not owned
    std::set<int> constraints;
    std::set<int> staticViews;
    bool verbose = false;
    int32_t minTrackKeyframes = 3;
    int32_t firstFrame = 0;
    int32_t lastFrame = -1;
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

struct StructureAndMotionState : StructureAndMotionSettings, StructureAndMotionOutcome {};

}  // namespace MultiView
}  // namespace Halden

#endif
