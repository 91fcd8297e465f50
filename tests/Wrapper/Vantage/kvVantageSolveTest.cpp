/*
 * Runs the effect's camera solve against a fake host with a scripted solver in place of the
 * numerical one. SetUp builds a solved scene, keeps its point positions in a shared script, resets
 * the solve and hands the effect a factory for the scripted solver. Each stage of that solver
 * consults the script, which can make it throw or answer false; otherwise the known projections
 * and points go back into the scene. The tests then judge the outcome by the host's messages,
 * keys, strings and log, by the scene, and by what the solver noted in the script.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvExceptionStack.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvStructureAndMotionState.h"
#include "kvVantageSceneFixture.h"
#include "kvVantageSolveSupport.h"

namespace MultiView = Halden::MultiView;
namespace Exceptions = Halden::Exceptions;
using Halden::Vantage::SolverRun;

namespace {

const char* const kTestFile = "tests/Wrapper/Vantage/kvVantageSolveTest";

// What the scripted solver saw and what it is told to do.
struct Script {
    // Filled in SetUp and read by ScriptedSolver::solve through operator[], so a track id missing
    // here would silently get a default point instead of failing.
    std::map<int, GmVec4> truth;  // track id -> point
    MultiView::StructureAndMotionState seen;
    std::vector<double> focals;
    // Stays at -1 until the lens stage is called with a progress object, so a real reading can be
    // told from none.
    float progressAtLens = -1.0f;
    bool nodal = false;
    int made = 0;
    // Runs at the start of the named stage; may throw.
    std::function<void(const std::string&)> atStage;
    // Compared after atStage has run, so a throw from the same stage wins over a false answer.
    std::string falseAt;  // a stage that answers false
};

// Puts the known solution back: the fixture's projections, keyframes and
// points.
class ScriptedSolver : public SolverRun {
public:
    // The scene and the script are borrowed, not owned: the solver writes its findings into the
    // fixture's script and must not outlive it.
    ScriptedSolver(MultiView::Scene* scene, Script& script) : scene_(scene), script_(script) {}
    void configure(const MultiView::StructureAndMotionSettings& s) override { state_.settings = s; }
    const MultiView::StructureAndMotionOutcome& outcome() const override { return state_.outcome; }
    bool selectKeyframes(float) override { return stage("selectKeyframes"); }
    bool initialiseLensDistortion(Halden::LensDistortion::LensModel&,
                                  KvProgressI* progress) override {
        if (progress) script_.progressAtLens = progress->getProgress();
        return stage("initialiseLensDistortion");
    }
    bool initialise(bool) override { return stage("initialise"); }
    bool solve(bool, KvProgressI*, double, double) override {
        // Something solved before the failure, which must not survive it.
        scene_->cameras.front()->projection.set(VantageTest::knownProjection(0));
        // The check stands after the first projection is set, so a throw and a false answer alike
        // leave the front camera solved. Moved to the top, it would let anySolved() pass in the
        // failure tests without any clean-up by the effect.
        if (!stage("solve")) return false;
        for (MultiView::Camera* c : scene_->cameras) {
            c->projection.set(VantageTest::knownProjection(int(c->frame)));
            // In the ten-frame scene this marks frames 0 and 5, which is where the 2 keyframes of
            // the success message and the key of 1 at frame 5 come from.
            c->keyframe = int(c->frame) % 5 == 0;
        }
        for (MultiView::FeatureTrack* t : scene_->tracks) {
            // The new point is linked both ways the scene knows it, from its track and from the
            // scene's list; setting one without the other would leave the two views of the solve
            // in disagreement.
            auto* p = new MultiView::Point3D(t, script_.truth[int(t->id)]);
            p->solved = true;
            t->point = p;
            scene_->points.push_back(p);
        }
        scene_->referenceCamera = scene_->cameras.front();
        return true;
    }
    // Has no result to return, so falseAt cannot make this stage fail; only a throw can. The state
    // and focal lengths are copied after the stage call, so a throw here leaves the values of the
    // previous solve in the script.
    void normaliseCoordinateFrame() override {
        stage("normaliseCoordinateFrame");
        script_.seen = state_;
        script_.focals.clear();
        for (const MultiView::Camera* c : scene_->cameras) script_.focals.push_back(c->focal);
    }

private:
    // Common gate of the scripted stages: the hook runs first and may throw, then the answer is
    // false just for the stage named in falseAt.
    bool stage(const std::string& name) {
        if (script_.atStage) script_.atStage(name);
        return script_.falseAt != name;
    }
    MultiView::Scene* scene_;
    Script& script_;
    MultiView::StructureAndMotionState state_;
};

// Joins the test fixture to the effect and its fake host, so each test starts with a new effect,
// host and script, with a layer range of 0 to 9 to match the ten cameras built in SetUp.
class SolveTest : public ::testing::Test, public VantageTest::EffectOnHost {
protected:
    SolveTest() : EffectOnHost(9) {}
    void SetUp() override {
        VantageTest::buildSolvedScene(effect->dataStore(), 10, 40);
        // The positions are copied while the tracks still have their points; this has to come
        // before resetSolve(), as t->point is dereferenced without a check.
        for (MultiView::FeatureTrack* t : scene().tracks)
            script.truth[int(t->id)] = t->point->position;
        scene().resetSolve();
        // Replaces the effect's source of solvers. The count of solvers made lets a test show that
        // a refused solve stopped before one was created, and the nodal flag is kept because the
        // scripted solver itself does not receive it.
        effect->solverFactory = [this](MultiView::Scene* s, bool nodal) {
            script.nodal = nodal;
            ++script.made;
            return std::unique_ptr<SolverRun>(new ScriptedSolver(s, script));
        };
        // The stack is reached through static calls and so is shared between tests; an entry left
        // by another one could satisfy a contains() check here.
        Exceptions::ExceptionStack::clear();
    }
    bool anySolved() {
        for (const MultiView::Camera* c : scene().cameras)
            if (c->projection.valid) return true;
        return false;
    }
    std::string lastMessage() { return host.messages.empty() ? "" : host.messages.back().text; }
    bool wroteParameters() const {
        for (const std::string& e : host.log)
            if (e.rfind("set", 0) == 0 && e.rfind("setNextKeyTime", 0) != 0) return true;
        return false;
    }
    Script script;
};

// Being a template on the exception's own type, it captures and throws that exact type. Taking a
// base class by value would slice it, and the handlers for the specific failures would no longer
// match.
template <class E>
std::function<void(const std::string&)> throwAt(const std::string& at, E e) {
    return [at, e](const std::string& stage) {
        if (stage == at) throw e;
    };
}

// Runs the failures one after another on the same effect, so each row also shows that the previous
// failure left it able to solve again. Whatever the cause, the solve must answer false, show the
// text, leave no camera solved, return the analysis state to 0 and leave the saved store as it
// was.
TEST_F(SolveTest, EachFailureClassGivesItsTextAndLeavesNothingSolved) {
    using namespace Exceptions::User;
    // A row fails either by a throw or by a false answer, with the other left unset. The frame
    // carried by an exception appears in the text without padding: 37.0 reads as "37" and 12.5 as
    // "12.5". GetCameraFailed brings its own message, which is shown unchanged.
    struct Row {
        std::function<void(const std::string&)> atStage;
        std::string falseAt;
        std::string text;
    } rows[] = {
        {throwAt("initialise", TripletInitFailed("unknown()", kTestFile, 1)), "",
         "Solve failed.\nTry to unset Three frames initialization or to track and solve more "
         "frames."},
        {throwAt("selectKeyframes", SolveFailed("unknown()", kTestFile, 1)), "",
         "Solve failed.\nTry to track and solve more frames, change the frame range or manually "
         "set the reference frame."},
        {throwAt("solve", CalculateCameraFailed("unknown()", kTestFile, 1,
                                                Exceptions::ExceptionValue(37.0), "no points")),
         "",
         "Solve failed on frame 37.\nPlease check tracked features and try increasing the number "
         "tracked, decreasing the keyframe separation or manually defining a reference frame."},
        {throwAt("solve", OptimiseCameraFailed("unknown()", kTestFile, 1,
                                               Exceptions::ExceptionValue(12.5), "")),
         "", "Solve failed on frame 12.5.\nTry to track more features."},
        {throwAt("normaliseCoordinateFrame", LensModelFailed("unknown()", kTestFile, 1)), "",
         "Solve failed.\nTry to track more frames or to set the Lens distortion model to "
         "something else than Unknown Lens."},
        {nullptr, "solve",
         "Solve failed.\nTry to track and solve more frames, more features, or to decrease the "
         "keyframe separationto, change the frame range or manually set the reference frame.."},
        {nullptr, "initialise",
         "Solve failed.\nTry to track and solve more frames, more "
         "features, or to decrease the keyframe separationto, change the "
         "frame range or manually set the reference frame.."},
        {throwAt("solve", GetCameraFailed("unknown()", kTestFile, 1, "Its own words.")), "",
         "Its own words."},
    };
    const std::string stored = host.strings["serialData"];
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        script.atStage = row.atStage;
        script.falseAt = row.falseAt;
        // Set to something other than 0 first, so that the 0 expected below shows a reset and not
        // just the starting value.
        effect->setAnalysisState(1);
        EXPECT_FALSE(effect->solveCamera());
        EXPECT_EQ(lastMessage(), row.text);
        EXPECT_EQ(host.messages.back().type, 2);
        EXPECT_FALSE(anySolved());
        EXPECT_EQ(effect->getAnalysisState(), 0);
        EXPECT_EQ(host.strings["serialData"], stored);
        // Shows that std::cerr still reaches standard error after the failed solve; a redirection
        // left in place would swallow the word, and left-over output would add to it.
        testing::internal::CaptureStderr();
        std::cerr << "back";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "back");
    }
}

// An exception outside the user-facing failures gets no message: it is put on the exception stack
// and reaches the caller with its type intact. The clean-up still has to happen on the way out, so
// the cameras and the analysis state are checked as after an ordinary failure.
TEST_F(SolveTest, OtherFailuresAreRecordedAndPassedOn) {
    script.atStage = throwAt("solve", Exceptions::ObjectUndefined("unknown()", kTestFile, 1));
    effect->setAnalysisState(2);
    EXPECT_THROW(effect->solveCamera(), Exceptions::ObjectUndefined);
    EXPECT_TRUE(Exceptions::ExceptionStack::contains(
        Exceptions::ObjectUndefined("unknown()", kTestFile, 1)));
    EXPECT_STREQ(Exceptions::ExceptionStack::top().function, "unknown()");
    EXPECT_FALSE(anySolved());
    EXPECT_EQ(effect->getAnalysisState(), 0);
    EXPECT_TRUE(host.messages.empty());
    // Removes the entry this test caused, so that it does not reach a later one through the shared
    // stack.
    Exceptions::ExceptionStack::clear();
}

// Without a range, tracks or enough frames the solve does not start, and the
// user is told which.
TEST_F(SolveTest, NothingTrackedOrNoRangeStopsEarly) {
    const std::string tooFew =
        "Warning!\nA clip needs at least 3 frames to solve a Free Camera, 2 for Rotation Only; ";
    // Each case sets all the range and motion inputs anew, so none depends on the one before. With
    // range code 0 the outcome turns on the layer's end: 0 to 9 is told as no range, while 0 to 0
    // counts as a clip of one frame.
    const struct Case {
        const char* name;
        int rangeCode;
        double last;         // of the layer
        double start, stop;  // a Specified Range, unless start > stop
        int motion;          // 0 Rotation Only, 1 Free
        std::string message;
    } cases[] = {
        {"no range from the host", 0, 9, 1, 0, 1,
         "Warning!\nThe host gives no frame range for the clip."},
        {"one frame", 0, 0, 1, 0, 1, tooFew + "this one has 1."},
        {"one frame of a turning camera", 0, 0, 1, 0, 0,
         "Warning!\nA clip needs at least 2 frames to solve a Rotation Only camera; this one "
         "has 1."},
        {"a range past the clip", 2, 9, 20, 30, 1,
         "Warning!\nThe Analysis Start and Stop hold no frame of the clip."},
        {"two frames in the range", 2, 9, 3, 4, 1,
         tooFew + "the analysis range has 2 with tracked features."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.messages.clear();
        host.layerRangeCode = c.rangeCode;
        host.layerLast = c.last;
        // A start above the stop, as in 1 and 0, selects range type 0 and the two values play no
        // part; 3 and 4 select a specified range of two frames, one short of what a free camera
        // needs.
        host.ints["analysisRange"] = c.start <= c.stop ? 1 : 0;
        host.doubles["analysisStart"] = c.start;
        host.doubles["analysisStop"] = c.stop;
        host.ints["cameraMotion"] = c.motion;
        EXPECT_FALSE(effect->solveCamera());
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].text, c.message);
        EXPECT_EQ(script.made, 0);
    }
    // Two frames solve a turning camera.
    host.ints["cameraMotion"] = 0;
    // The range of 3 to 4 from the last case is still set, so the change of camera motion alone
    // turns the refusal into a solve.
    EXPECT_TRUE(effect->solveCamera());

    // Cameras without a track reaching another frame give nothing to start from.
    VantageTest::EffectOnHost untracked;
    VantageTest::buildSolvedScene(untracked.effect->dataStore(), 4, 6);
    // One feature is left on each track, not none: the tracks still exist but none links two
    // frames, which gives a different message from the empty scene below.
    for (MultiView::FeatureTrack* t : untracked.scene().tracks)
        while (t->features.size() > 1) t->removeFeature(t->features.back());
    EXPECT_FALSE(untracked.effect->solveCamera());
    ASSERT_EQ(untracked.host.messages.size(), 1u);
    EXPECT_EQ(untracked.host.messages[0].text,
              "Warning!\nNo feature could be tracked in the analysis range: there is nothing to "
              "solve the camera from.");

    VantageTest::EffectOnHost empty;
    // Drops what the constructor caused to be logged, so the check below sees the entries of the
    // solve alone.
    empty.host.log.clear();
    EXPECT_FALSE(empty.effect->solveCamera());
    ASSERT_EQ(empty.host.messages.size(), 1u);
    EXPECT_EQ(empty.host.messages[0].text,
              "Warning!\nTrack some features before solving the camera position.");
    // Log entries that begin with "set" count as parameter writes, apart from setNextKeyTime; a
    // refused solve must make none.
    for (const std::string& e : empty.host.log)
        EXPECT_TRUE(e.rfind("set", 0) != 0 || e.rfind("setNextKeyTime", 0) == 0) << e;
}

// A given focal length of 0 is told as such before anything is solved, and
// the solve there is kept; the unknown types do not read it.
TEST_F(SolveTest, AFocalLengthOfZeroIsToldAndTheSolveKept) {
    // A first successful solve gives the refusals below something they could wrongly discard.
    ASSERT_TRUE(effect->solveCamera());
    ASSERT_TRUE(anySolved());
    host.doubles["knownFocalLength"] = 0.0;
    for (const int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        host.ints["focalLengthType"] = type;
        const int made = script.made;
        EXPECT_FALSE(effect->solveCamera());
        EXPECT_EQ(lastMessage(),
                  "Warning!\nSet a Focal Length above 0 for a Known or Approximate focal length "
                  "solve.");
        EXPECT_EQ(script.made, made);
        EXPECT_TRUE(anySolved());
    }
    // One too long to be a number of pixels is told as such.
    host.doubles["knownFocalLength"] = 1e308;
    // At 1e308 on a 36 wide film back and 720 pixels, the focal length would be about 2e309
    // pixels, beyond the largest double.
    host.ints["focalLengthType"] = 0;
    EXPECT_FALSE(effect->solveCamera());
    EXPECT_EQ(lastMessage(),
              "Warning!\nThe Focal Length is too long for a Known or Approximate focal length "
              "solve: set the focal length of the lens, in the units of the film back.");
    EXPECT_TRUE(anySolved());
    // Type 3 does not use the given focal length, so the same 1e308 no longer stands in the way.
    host.ints["focalLengthType"] = 3;
    EXPECT_TRUE(effect->solveCamera());
}

TEST_F(SolveTest, OptionsReferenceFrameAndFocalGuesses) {
    host.layerLast = 100.0;
    // Lies past the end of the layer, and the solver is expected to get 100, the layer's last
    // frame. The source clip still ends at 9, so the limit is seen to come from the layer.
    host.ints["rootKeyframe"] = 500;
    host.bools["setRootframe"] = true;
    host.ints["accuracyType"] = 2;
    host.ints["cameraMotion"] = 0;
    // Types 3 and 4 pass no focal length, type 0 passes one as known, and types 1 and 2 pass one
    // as a guess only.
    struct Row {
        int type;
        bool given, known;
    } rows[] = {
        {3, false, false}, {4, false, false}, {0, true, true}, {1, true, false}, {2, true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        host.ints["focalLengthType"] = row.type;
        ASSERT_TRUE(effect->solveCamera());
        EXPECT_EQ(script.seen.settings.rootKeyframe, 100.0f);
        EXPECT_TRUE(script.seen.settings.setRootframe);
        EXPECT_EQ(script.seen.settings.accuracy,
                  MultiView::StructureAndMotionSettings::Accuracy::eHigh);
        EXPECT_TRUE(script.nodal);
        EXPECT_EQ(script.seen.settings.lastFrame, 100);
        EXPECT_EQ(script.seen.settings.focalGiven, row.given);
        EXPECT_EQ(script.seen.settings.focalKnown, row.known);
        // 50 mm on a 36 mm back 720 pixels wide; no guess otherwise.
        EXPECT_EQ(script.focals.front(), row.given ? 1000.0 : -1.0);
    }
    // A source of width 0 leaves the film back undivided.
    host.ints["focalLengthType"] = 1;
    host.clip("source")->region = GmBox2();
    ASSERT_TRUE(effect->solveCamera());
    // The comparison is exact, so the expected 50 / 36, about 1.389, is rounded through float like
    // the camera's value; a plain double would differ in the last digits.
    EXPECT_EQ(script.focals.front(), double(float(50.0 / 36.0)));
    // Unknown Lens estimates the lens at 0.15 of the bar.
    host.ints["lensDistortionType"] = 3;
    ASSERT_TRUE(effect->solveCamera());
    EXPECT_FLOAT_EQ(script.progressAtLens, 0.15f);
    EXPECT_TRUE(script.seen.settings.refineLens);
}

TEST_F(SolveTest, SuccessMessageSavedStoreAndItsReload) {
    const std::string before = host.strings["serialDataVersion"];
    ASSERT_TRUE(effect->solveCamera());
    VantageTest::SolvedMessage solved;
    ASSERT_TRUE(VantageTest::parseSolvedMessage(lastMessage(), solved)) << lastMessage();
    EXPECT_EQ(solved.referenceFrame, 0);
    EXPECT_EQ(solved.keyframes, 2);
    EXPECT_NE(host.strings["serialDataVersion"], before);

    // A second instance on the same parameters reads the solve back.
    VantageTest::EffectOnHost reader;
    // The reader's constructor has already called dataStore() with both strings at "0", so they
    // are replaced together and then loaded explicitly.
    reader.host.strings["serialData"] = host.strings["serialData"];
    reader.host.strings["serialDataVersion"] = host.strings["serialDataVersion"];
    EXPECT_TRUE(reader.effect->loadDataStore());
    EXPECT_TRUE(reader.effect->isPrincipalViewSolved());
    EXPECT_EQ(reader.scene().cameras.size(), 10u);

    // A save the host refuses is told, never a bare "Solved.".
    host.refusedWrites.insert("serialDataVersion");
    // The solve still answers true, since only the saving failed; the message is what tells the
    // user.
    ASSERT_TRUE(effect->solveCamera());
    EXPECT_NE(lastMessage().find("could not be saved"), std::string::npos) << lastMessage();
}

TEST_F(SolveTest, CommandPublishesIntoMyCamOrTheNamedCamera) {
    // Lens types 2 and 3 have distortion values to publish, 0 and 1 must leave those parameters
    // alone.
    struct Row {
        int lensType;
        bool writesLens;
    } rows[] = {{0, false}, {1, false}, {2, true}, {3, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lensType);
        host.ints["lensDistortionType"] = row.lensType;
        // Names a camera that is not in the composition for one row; the result must then go to
        // myCam just as when no name is given.
        host.strings["hostCameraName"] = row.lensType == 1 ? "Deleted Camera" : "";
        // Log and camera keys are emptied for each row, or the ten keys and the lens writes of an
        // earlier press would satisfy the checks.
        host.log.clear();
        host.cameraKeys.clear();
        effect->solveCameraPressed();
        EXPECT_EQ(host.cameraKeys["myCam"].size(), 10u);
        const bool wroteLens =
            std::find(host.log.begin(), host.log.end(), "setDoubleParam distortion1 0") !=
                host.log.end() ||
            std::any_of(host.log.begin(), host.log.end(), [](const std::string& e) {
                return e.rfind("setDoubleParam distortion1", 0) == 0;
            });
        EXPECT_EQ(wroteLens, row.writesLens);
        EXPECT_TRUE(host.enabled["keyframePointsOnly"]);
        EXPECT_EQ(host.key("keyframe", 5), 1.0);
    }
    // Features carry their track's error.
    for (const MultiView::Feature* f : scene().cameras[3]->features) EXPECT_GE(f->auxValue, 0.0);

    // With the named camera in the composition, Create Scene publishes.
    Halden::Test::FakeAESpecific& ae = host.useAESpecific();
    ae.addLayer("Shot Camera", "Camera");
    host.strings["hostCameraName"] = "Shot Camera";
    // By the table above this lens type writes distortion1 when myCam is the target, so the
    // absence of that write shows that the result went to the named camera instead.
    host.ints["lensDistortionType"] = 3;
    host.log.clear();
    effect->solveCameraPressed();
    EXPECT_EQ(ae.find("Shot Camera")->positionKeys.size(), 10u);
    EXPECT_FALSE(std::any_of(host.log.begin(), host.log.end(), [](const std::string& e) {
        return e.rfind("setDoubleParam distortion1", 0) == 0;
    }));
}

TEST_F(SolveTest, ASolveWhoseNumbersRanAwayIsAFailure) {
    const float nan = std::nanf("");
    // Every scripted stage still reports success, so the failure has to be noticed by
    // solveCamera() from the not-a-number results. It must then be treated like a stage that
    // answered false, with the same text and nothing saved.
    for (auto& point : script.truth) point.second = GmVec4(nan, nan, nan, nan);
    const std::string stored = host.strings["serialData"];
    EXPECT_FALSE(effect->solveCamera());
    EXPECT_EQ(lastMessage().rfind("Solve failed.\nTry to track and solve more frames, more", 0), 0u)
        << lastMessage();
    EXPECT_FALSE(anySolved());
    EXPECT_EQ(host.strings["serialData"], stored);
}

TEST_F(SolveTest, AFailedSolveLeavesTheCommandsOutputsAlone) {
    script.falseAt = "solve";
    host.log.clear();
    effect->solveCameraPressed();
    EXPECT_TRUE(host.cameraKeys["myCam"].empty());
    // Uses count() because operator[] would insert an entry; zero means the parameter's enabled
    // state was never touched, not merely that it is off.
    EXPECT_EQ(host.enabled.count("keyframePointsOnly"), 0u);
    EXPECT_TRUE(host.doubleKeys["keyframe"].empty());
}

}  // namespace
