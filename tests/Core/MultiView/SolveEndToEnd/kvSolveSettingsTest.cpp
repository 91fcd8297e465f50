#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kvClipSession.h"
#include "kvLog.h"
#include "kvMultiViewScene.h"
#include "kvSolverRun.h"
#include "kvStructureAndMotionState.h"

using namespace Halden::MultiView;

namespace {

typedef StructureAndMotionSettings::Accuracy SolveAccuracy;

// A solver that keeps the settings it was given and refuses its first stage
// with a reason of its own.
class RecordingRun final : public SolverRun {
public:
    explicit RecordingRun(StructureAndMotionSettings& seen) : seen_(seen) {}
    void configure(const StructureAndMotionSettings& s) override { state_.settings = s; }
    const StructureAndMotionOutcome& outcome() const override { return state_.outcome; }
    bool selectKeyframes(float) override {
        seen_ = state_.settings;
        state_.outcome.message = "no keyframes here";
        return false;
    }
    bool initialiseLensDistortion(Halden::LensDistortion::LensModel&, KvProgressI*) override {
        return false;
    }
    bool initialise(bool) override { return false; }
    bool solve(bool, KvProgressI*, double, double) override { return false; }
    void normaliseCoordinateFrame() override {}

private:
    StructureAndMotionSettings& seen_;
    StructureAndMotionState state_;
};

StructureAndMotionSettings settingsFor(const SolveOptions& o, ClipSummary& summary) {
    Scene scene;
    ClipSession session(scene);
    StructureAndMotionSettings seen;
    session.solverFactory = [&seen](Scene*, bool) {
        return std::unique_ptr<SolverRun>(new RecordingRun(seen));
    };
    // The refused stage leaves as the session's solve failure; the summary
    // carries its reason.
    try {
        session.solve(o, nullptr, summary);
    } catch (...) {
    }
    return seen;
}

}  // namespace

// The session hands the solver its options as settings, and the solver's
// reason for a refused stage comes back in the summary.
TEST(SolveSettings, TheSessionFillsTheSolversSettings) {
    struct Case {
        Accuracy accuracy;
        SolveAccuracy expected;
        LensType lens;
        bool refineLens;
        int views;
        size_t constraints;
    } cases[] = {
        {Accuracy::eLow, SolveAccuracy::eLow, LensType::eNone, false, 1, 0},
        {Accuracy::eMedium, SolveAccuracy::eMedium, LensType::eKnown, false, 2, 2},
        {Accuracy::eHigh, SolveAccuracy::eHigh, LensType::eRefineKnown, true, 1, 0},
        {Accuracy::eHigh, SolveAccuracy::eHigh, LensType::eUnknown, true, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.expected));
        SolveOptions o;
        o.accuracy = c.accuracy;
        o.lens = c.lens;
        o.views = c.views;
        o.constantInterAxialDistance = o.constantInterAxialConvergence = true;
        o.firstFrame = 2;
        o.lastFrame = 40;
        o.setReferenceFrame = true;
        o.referenceFrame = 7.0;
        std::string heard;
        o.log = Halden::Log::Sink([&heard](const std::string& text) { heard += text; });
        ClipSummary summary;
        const StructureAndMotionSettings s = settingsFor(o, summary);
        EXPECT_EQ(s.accuracy, c.expected);
        EXPECT_EQ(s.refineLens, c.refineLens);
        EXPECT_EQ(s.numberOfViews, c.views);
        EXPECT_EQ(s.constraints.size(), c.constraints);
        EXPECT_EQ(s.firstFrame, 2);
        EXPECT_EQ(s.lastFrame, 40);
        EXPECT_TRUE(s.setRootframe);
        EXPECT_EQ(s.rootKeyframe, 7.0f);
        EXPECT_FALSE(s.trace.enabled());
        // The job's sink itself, not a copy of its verbosity.
        s.log.write("to the job\n");
        EXPECT_NE(heard.find("to the job\n"), std::string::npos) << heard;
        EXPECT_FALSE(summary.solved);
        EXPECT_EQ(summary.failure.text, "no keyframes here");
    }
}
