#include <gtest/gtest.h>

#include <vector>

#include "kvStepJudgement.h"

using Halden::MultiView::classifyStep;
using Halden::MultiView::StepEvidence;
using Halden::MultiView::StepKind;

namespace {

const char* kindName(StepKind k) {
    switch (k) {
        case StepKind::Plain:
            return "plain";
        case StepKind::Cut:
            return "cut";
        case StepKind::SuddenBlur:
            return "sudden blur";
    }
    return "?";
}

}  // namespace

// The steps the rendered clips show, as the tracker counts them: judged and
// misfit windows, tracks with a step before and those that jumped. The two
// pictures' likeness and the frame's blur are asked for only where they
// decide: the finest level's detail costs a pass over the whole frame.
TEST(StepJudgementTest, TellsCutsBlursAndPlainSteps) {
    const struct Case {
        const char* name;
        StepEvidence evidence;  // judged, misfits, followed, jumps
        bool same, blurred, mayStartRun;
        StepKind kind;
        bool asksSame, asksBlur;
    } cases[] = {
        {"clean step", {130, 20, 130, 1}, true, false, true, StepKind::Plain, false, false},
        {"fast camera", {119, 72, 103, 28}, false, false, true, StepKind::Plain, false, false},
        {"cut to another room",
         {135, 135, 138, 60},
         false,
         false,
         true,
         StepKind::Cut,
         true,
         false},
        {"blurred frame", {135, 135, 132, 0}, true, true, true, StepKind::SuddenBlur, true, true},
        {"slow loss of focus", {135, 135, 132, 0}, true, false, true, StepKind::Plain, true, true},
        // 0.899 misfit: short of a cut by the windows alone.
        {"cut to a turning camera",
         {139, 125, 138, 136},
         false,
         false,
         true,
         StepKind::Cut,
         true,
         false},
        {"cut to a like picture",
         {139, 125, 138, 136},
         true,
         false,
         true,
         StepKind::Cut,
         true,
         true},
        {"bump that blurs",
         {139, 139, 138, 136},
         true,
         true,
         true,
         StepKind::SuddenBlur,
         true,
         true},
        {"bump without blur",
         {139, 10, 138, 136},
         true,
         false,
         true,
         StepKind::Plain,
         false,
         false},
        {"cut in a followed zoom",
         {0, 0, 138, 138},
         false,
         false,
         true,
         StepKind::Cut,
         true,
         false},
        {"bump in a followed zoom",
         {0, 0, 138, 138},
         true,
         false,
         true,
         StepKind::Plain,
         true,
         false},
        {"too few to tell", {39, 39, 39, 39}, false, false, true, StepKind::Plain, false, false},
        // The step out of a run of blurred frames, told against the sharp
        // frame before the run.
        {"out of a run", {135, 135, 132, 0}, true, true, false, StepKind::Plain, true, false},
        {"cut after a run", {135, 135, 132, 0}, false, false, false, StepKind::Cut, true, false},
        {"cut to a like picture after a run",
         {135, 125, 132, 130},
         true,
         true,
         false,
         StepKind::Cut,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int askedSame = 0, askedBlur = 0;
        const StepKind kind = classifyStep(
            c.evidence,
            [&] {
                ++askedSame;
                return c.same;
            },
            [&] {
                ++askedBlur;
                return c.blurred;
            },
            c.mayStartRun);
        EXPECT_EQ(kind, c.kind) << kindName(kind) << " for " << kindName(c.kind);
        EXPECT_EQ(askedSame, c.asksSame ? 1 : 0);
        EXPECT_EQ(askedBlur, c.asksBlur ? 1 : 0);
    }
}

// A jump is a step off the way the track came by more than the limit, in
// any direction; a steady fast step is none.
TEST(StepJudgementTest, AJumpDepartsFromTheStepBefore) {
    using Halden::MultiView::jumped;
    const GmVec2 from(100.0f, 50.0f);
    EXPECT_FALSE(jumped(GmVec2(70.0f, 40.0f), from, GmVec2(130.0f, 60.0f), 4.8));
    EXPECT_FALSE(jumped(GmVec2(98.0f, 50.0f), from, GmVec2(106.5f, 50.0f), 4.8));
    EXPECT_TRUE(jumped(GmVec2(98.0f, 50.0f), from, GmVec2(107.0f, 50.0f), 4.8));
    EXPECT_TRUE(jumped(GmVec2(98.0f, 50.0f), from, GmVec2(102.0f, 45.0f), 4.8));

    GmVec2 m;
    EXPECT_FALSE(Halden::MultiView::medianStep({}, m));
    ASSERT_TRUE(Halden::MultiView::medianStep(
        {GmVec2(2.0f, -9.0f), GmVec2(40.0f, 0.5f), GmVec2(2.5f, 0.3f)}, m));
    EXPECT_EQ(m.x, 2.5f);
    EXPECT_EQ(m.y, 0.3f);
}
