#ifndef KV_STRUCTURE_AND_MOTION_STATE_H
#define KV_STRUCTURE_AND_MOTION_STATE_H

#include <cstdint>
#include <set>
#include <string>

// The camera solver's settings and working state, as the scene model reads
// them (the camera parametrisation). The solver derives from both records and
// adds its operations; the scene model never changes them.

namespace Halden {
namespace MultiView {

class Scene;

// The solver's first base; it has no data of its own.
struct StructureAndMotionParameters {};

struct StructureAndMotionState {
    enum Constraint {
        eConstantInterAxialDistance = 0,
        eConstantInterAxialConvergence = 1,
        eStaticProjection = 2
    };

    bool constantFocal = true;  // one focal length for every frame
    bool focalGiven = false;    // every camera's focal holds a starting value
    bool focalKnown = false;    // ...which is exact and held fixed
    bool metric = false;        // upgraded from projective to metric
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
    std::string message;
    bool verbose = false;
    int32_t minTrackKeyframes = 3;
    int32_t firstFrame = 0;
    int32_t lastFrame = -1;
    // After a solve: the relative standard deviation of the refined focal
    // length from the last adjustment (0 when known; infinity when the
    // adjustment could not tell).
    double focalDeviation = 0.0;
};

}  // namespace MultiView
}  // namespace Halden

#endif
