/*
 * Checks the outer behaviour of the solver: the settings the two variants start from, how its
 * stages fail without a reference camera, and what its exceptions say. The exception test holds
 * one table of differently typed exceptions through their common base and puts each through the
 * same checks. It compares the specific user message, then the general text that messageText makes
 * from the record, then a clone that must agree on both. The fixture registers the error templates
 * before that.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kvException.h"
#include "kvExceptionTemplate.h"
#include "kvMultiViewScene.h"
#include "kvStructureAndMotion.h"

using namespace Halden::MultiView;
using namespace Halden::Exceptions;

// Of the settings checked here only nodal differs between the variants. The rest are read through
// the common base StructureAndMotionState, so one loop covers both solvers.
TEST(SolverFrame, VariantsStartFromTheDefaults) {
    Scene scene;
    FreeSequentialStructureAndMotionSolver free(&scene);
    NodalSequentialStructureAndMotionSolver nodal(&scene);
    EXPECT_FALSE(free.settings.nodal);
    EXPECT_TRUE(nodal.settings.nodal);
    for (const StructureAndMotionState* s : {static_cast<const StructureAndMotionState*>(&free),
                                             static_cast<const StructureAndMotionState*>(&nodal)}) {
        // Both solvers work on the caller's scene and not on a copy.
        EXPECT_EQ(s->scene, &scene);
        EXPECT_TRUE(s->settings.constantFocal);
        EXPECT_FALSE(s->settings.focalGiven || s->settings.focalKnown || s->outcome.metric ||
                     s->settings.setRootframe);
        EXPECT_EQ(s->settings.numberOfViews, 1);
        EXPECT_EQ(s->settings.minTrackKeyframes, 3);
        EXPECT_EQ(s->settings.firstFrame, 0);
        EXPECT_EQ(s->settings.lastFrame, -1);
        EXPECT_TRUE(s->settings.constraints.empty() && s->settings.staticViews.empty() &&
                    s->outcome.message.empty());
    }
}

// The two stages report the same lack in different ways: solve returns false and leaves its reason
// in outcome.message, while normaliseCoordinateFrame throws. A caller has to handle both.
TEST(SolverFrame, StagesWithoutAReferenceCameraFail) {
    Scene scene;
    FreeSequentialStructureAndMotionSolver solver(&scene);
    EXPECT_FALSE(solver.solve(false, nullptr, 0.1, 1.0));
    EXPECT_EQ(solver.outcome.message, "Matrix not defined for the reference camera");
    // Without a solved reference camera there is no frame to normalise to.
    EXPECT_THROW(solver.normaliseCoordinateFrame(), User::SolveFailed);
}

// The failure texts of the solver exceptions and what the family makes of
// them: "Failed" without a value, "@1 failed" with the frame.
class SolverExceptions : public ::testing::Test {
protected:
    // Runs before the test body, so the templates are registered by the time messageText is
    // called.
    void SetUp() override { registerErrorTemplates(); }
};

TEST_F(SolverExceptions, TextsValuesAndClones) {
    // No check below reads this path back, nor the function name and number passed along with it.
    const char* const file = "Core/MultiView/src/kvStructureAndMotion";
    struct Case {
        // The base pointer lets exceptions of several classes sit in one table. Their own class
        // still shows through className and clone.
        std::shared_ptr<User::UserException> e;
        const char* className;
        std::string text;
        // True for the cases built with an ExceptionValue, which carries the frame as a user value
        // next to the finished text.
        bool hasFrame;
    };
    // Appended when the last argument of calculateCameraFailed is true. The leading space and the
    // closing newline are part of the expected text.
    const std::string advice =
        " Reduce the keyframe separation or manually define a reference frame for the solve.\n";
    // The frames show how numbers are written: 12.0 becomes 12, 12.5 stays, and 1234567 becomes
    // 1.23457e+06 because six significant digits are kept. In the calculateCameraFailed texts one
    // point is singular, while 0 and 4 are plural.
    const Case cases[] = {
        {std::make_shared<User::SolveFailed>("unknown()", file, 1, SolverText::insufficientCameras),
         "SolveFailed", "Insufficient cameras to solve, at least two cameras required", false},
        {std::make_shared<User::TripletInitFailed>("unknown()", file, 2,
                                                   SolverText::noKeyframeTriplet),
         "TripletInitFailed", "Failed to find a keyframe triplet to initialise the solve", false},
        {std::make_shared<User::SolveFailed>("unknown()", file, 3,
                                             SolverText::degenerateNormalisation),
         "SolveFailed",
         "Failed to normalize the coordinate frame, the camera intrinsics are degenerate", false},
        {std::make_shared<User::SolveFailed>("unknown()", file, 4,
                                             SolverText::autoCalibrationFailed),
         "SolveFailed", "Auto-calibration failed", false},
        {std::make_shared<User::SolveFailed>("unknown()", file, 5,
                                             SolverText::degenerateMetricFrame),
         "SolveFailed", "Failed to set a metric frame, the camera intrinsics are degenerate",
         false},
        {std::make_shared<User::SolveFailed>("unknown()", "Core/MultiView/src/kvAutoCalibration", 6,
                                             SolverText::linearAutoCalibrationFailed(7)),
         "SolveFailed", "Linear auto-calibration failed with 7 cameras", false},
        {std::make_shared<User::LensModelFailed>("unknown()", file, 7,
                                                 SolverText::insufficientLensKeyframes),
         "LensModelFailed",
         "Insufficient cameras to estimate lens distortion, at least three keyframes required",
         false},
        {std::make_shared<User::CalculateCameraFailed>(
             "unknown()", file, 8, ExceptionValue(12.0),
             SolverText::calculateCameraFailed(12.0, 1, false)),
         "CalculateCameraFailed",
         "Failed to calculate projection matrix at frame: 12 with 1 point.", true},
        {std::make_shared<User::CalculateCameraFailed>(
             "unknown()", file, 9, ExceptionValue(12.5),
             SolverText::calculateCameraFailed(12.5, 0, false)),
         "CalculateCameraFailed",
         "Failed to calculate projection matrix at frame: 12.5 with 0 points.", true},
        {std::make_shared<User::CalculateCameraFailed>(
             "unknown()", file, 10, ExceptionValue(1234567.0),
             SolverText::calculateCameraFailed(1234567.0, 4, true)),
         "CalculateCameraFailed",
         "Failed to calculate projection matrix at frame: 1.23457e+06 with 4 points." + advice,
         true},
        {std::make_shared<User::OptimiseCameraFailed>("unknown()", file, 11, ExceptionValue(12.0),
                                                      SolverText::optimiseCameraFailed(12.0, 1)),
         "OptimiseCameraFailed", "Failed to optimize projection matrix at frame: 12 with 1 points",
         true},
    };
    for (const Case& c : cases) {
        // Adds the expected text to any failure message in this pass, since the checks themselves
        // don't say which case they belong to.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.e->userMessage(), c.text);
        EXPECT_EQ(std::string(c.e->className()), c.className);
        // The parent name is fully qualified while the class name is bare, and code that compares
        // these strings depends on that difference.
        EXPECT_EQ(std::string(c.e->parentName()), "Halden::Exceptions::User::UserException");
        EXPECT_EQ(c.e->errorCode(), Halden::Errors::eFailed);
        // This is the general text made from the record, separate from the userMessage checked
        // above.
        const std::string family = messageText(c.e->record());
        if (c.hasFrame) {
            // A hard check, because the value at index 0 is read further down and must exist.
            ASSERT_EQ(c.e->userValues().size(), 1u);
            // Only the ending is looked for, as the frame value stands in front of it. The next
            // check makes sure the text did not fall back to the form without a value.
            EXPECT_NE(family.find(" failed"), std::string::npos) << family;
            EXPECT_NE(family, "Failed");
        } else {
            EXPECT_TRUE(c.e->userValues().empty());
            EXPECT_EQ(family, "Failed");
        }
        // The raw pointer from clone is taken over by the unique_ptr, so the copy is deleted at
        // the end of each pass.
        std::unique_ptr<ExceptionI> copy(c.e->clone());
        // The clone is held as ExceptionI, so this cast shows that it kept its derived type and
        // was not cut down to the base. The user text and values can only be reached through it.
        auto* user = dynamic_cast<User::UserException*>(copy.get());
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(std::string(copy->className()), c.className);
        EXPECT_EQ(copy->errorCode(), Halden::Errors::eFailed);
        EXPECT_EQ(user->userMessage(), c.text);
        // The sizes must agree before the first value of each list is compared.
        ASSERT_EQ(user->userValues().size(), c.e->userValues().size());
        if (c.hasFrame) {
            EXPECT_EQ(user->userValues()[0].doubleValue(), c.e->userValues()[0].doubleValue());
        }
        // The copy must give the same general text too, which shows that the record was carried
        // over along with the message.
        EXPECT_EQ(messageText(copy->record()), family);
    }
}
