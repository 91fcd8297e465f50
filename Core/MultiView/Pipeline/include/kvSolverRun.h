#pragma once

#include <memory>

class KvProgressI;

namespace Halden {
namespace LensDistortion {
class LensModel;
}
namespace MultiView {

class Scene;
struct StructureAndMotionOutcome;
struct StructureAndMotionSettings;

// The stages of one camera solve as the clip session runs them. The session
// makes one per solve through its solver factory and drops it when the solve
// returns; tests put in a factory of their own to reach every failure.
class SolverRun {
public:
    virtual ~SolverRun() = default;
    // The solve's settings, handed in whole before the first stage.
    virtual void configure(const StructureAndMotionSettings& settings) = 0;
    // What the stages found: read after each.
    virtual const StructureAndMotionOutcome& outcome() const = 0;
    virtual bool selectKeyframes(float minSharedRatio) = 0;
    virtual bool initialiseLensDistortion(LensDistortion::LensModel& lens,
                                          KvProgressI* progress) = 0;
    virtual bool initialise(bool triplet) = 0;
    virtual bool solve(bool keyframesOnly, KvProgressI* progress, double from, double to) = 0;
    virtual void normaliseCoordinateFrame() = 0;
};

// The library's sequential solver on scene: rotation only (nodal) or free.
std::unique_ptr<SolverRun> makeSequentialSolver(MultiView::Scene* scene, bool nodal);

}  // namespace MultiView
}  // namespace Halden
