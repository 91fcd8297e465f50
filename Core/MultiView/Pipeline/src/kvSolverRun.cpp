/*
 * Puts two separate sequential structure-and-motion solvers behind the one SolverRun interface, so
 * that the nodal or free choice is made once, at creation, and callers then drive either the same
 * way.
 */
#include "kvSolverRun.h"

#include "kvStructureAndMotion.h"

namespace Halden {
namespace MultiView {

namespace {

// Calls bind by name at compile time, so Solver needs no common base, only a matching constructor,
// settings, outcome and the methods forwarded below.
template <class Solver>
class SequentialRun final : public SolverRun {
public:
    explicit SequentialRun(MultiView::Scene* scene) : solver_(scene) {}
    void configure(const StructureAndMotionSettings& settings) override {
        solver_.settings = settings;
    }
    // Refers into solver_, so the reference must not be used after this run is destroyed.
    const StructureAndMotionOutcome& outcome() const override { return solver_.outcome; }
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

}  // namespace

// The caller owns the returned run, which starts without settings from here; configure supplies
// them.
std::unique_ptr<SolverRun> makeSequentialSolver(MultiView::Scene* scene, bool nodal) {
    if (nodal)
        return std::unique_ptr<SolverRun>(
            new SequentialRun<MultiView::NodalSequentialStructureAndMotionSolver>(scene));
    return std::unique_ptr<SolverRun>(
        new SequentialRun<MultiView::FreeSequentialStructureAndMotionSolver>(scene));
}

}  // namespace MultiView
}  // namespace Halden
