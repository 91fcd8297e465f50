/*
 * Drives the overlay's commands by pen on the drawn menu, by key press and by name through the
 * event manager, and checks what each leaves in the scene, the host log and the fake layers. Rows
 * of two tables feed two parameterised tests; a row carries its selection, the command string
 * expected and a check to run afterwards. A spy registered beside the working handlers records the
 * menu strings, and a solver stub counts solves instead of running them. The log size is taken
 * after the selection and refresh and before the command, so a check that reads the log from there
 * sees only the command's own writes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kvContextMenu.h"
#include "kvException.h"
#include "kvLog.h"
#include "kvStructureAndMotionState.h"
#include "kvVantageInteractionSupport.h"
#include "kvVantageSolver.h"
#include "kvWidgetOffscreen.h"

using namespace OverlayTest;
namespace W = Halden::Widget;

namespace {

// The diagnostic lines go through the log sink, which is silent unless
// verbose.
struct VerboseLog {
    // The destructor turns verbose off again even when a failed ASSERT leaves the test early. It
    // sets false rather than the earlier value, so an inner VerboseLog would silence an outer one.
    VerboseLog() { Halden::Log::setVerbose(true); }
    ~VerboseLog() { Halden::Log::setVerbose(false); }
};

using Indices = std::vector<std::int32_t>;
using Strings = std::vector<std::string>;

// Records every command string that reaches the event manager.
class Spy : public W::CommandHandler {
public:
    // Answering false means the spy never claims a command: when handleCommand returns true for a
    // menu string, another handler has done the work.
    bool execute(const std::string& command) override {
        commands.push_back(command);
        return false;
    }
    // Kept in order of arrival with repeats, so comparing it with a one-element list also catches
    // a command that was sent twice.
    Strings commands;
};

// A solve that stops at its first stage, counted.
class StoppingSolver : public Halden::Vantage::SolverRun {
public:
    // Counting in the constructor makes one run per solver the factory builds, however far the
    // solve gets. The reference points at the fixture's counter, so the solver must not outlive
    // the fixture.
    explicit StoppingSolver(int& runs) { ++runs; }
    void configure(const MultiView::StructureAndMotionSettings& s) override { state.settings = s; }
    const MultiView::StructureAndMotionOutcome& outcome() const override { return state.outcome; }
    // This and the other stages that return a bool answer false, so whichever is tried first
    // reports failure and no real solving is done.
    bool selectKeyframes(float) override { return false; }
    bool initialiseLensDistortion(Halden::LensDistortion::LensModel&, KvProgressI*) override {
        return false;
    }
    bool initialise(bool) override { return false; }
    bool solve(bool, KvProgressI*, double, double) override { return false; }
    void normaliseCoordinateFrame() override {}
    // Holds the settings given to configure and the outcome handed out by reference; no stage
    // writes the outcome, so it keeps its default values.
    MultiView::StructureAndMotionState state;
};

// Used twice: SetUp registers the spy under each string, and menuHandled tells by it which trace a
// key press should leave. A menu command missing here would reach its handler but not the spy, and
// its menu row would fail on an empty command list. Spelling and case count, as in "Execute
// delete".
const char* const kMenuCommands[] = {"Execute delete",
                                     "Execute Cycle Per Track",
                                     "Execute Cycle Per Frame",
                                     "Execute Cycle Per Track Distance",
                                     "Execute Remove Selection",
                                     "Execute Update Stats",
                                     "Switch render mode",
                                     "Execute Set On Ground Plane",
                                     "Execute Reset Ground Plane",
                                     "Execute Set Origin",
                                     "Execute Set X",
                                     "Execute Set Y",
                                     "Execute Set Z",
                                     "Execute create solid",
                                     "Execute create solid XY",
                                     "Execute create solid YZ",
                                     "Execute create solid ZX",
                                     "Execute null object",
                                     "Execute multiple null objects",
                                     "Execute Track Features",
                                     "Execute Solve Camera",
                                     "Execute Create Scene",
                                     "Execute Toggle Good Track"};

// Adds the spy, the solver stub and the pen-driven menu to the six-track scene. The members are
// public because the checks are free lambdas that receive the fixture by reference.
class CommandsTest : public InteractionFixture {
public:
    // The base scene is built first, since the steps below work on its manager, host and effect.
    void SetUp() override {
        InteractionFixture::SetUp();
        for (const char* c : kMenuCommands) manager->eventManager.addHandler(spy, c);
        // The control's default: a fake control reads 0, "Known", with no
        // focal length given, which Solve Camera refuses.
        host.ints["focalLengthType"] = 4;
        // The lambda captures the fixture, so each solver built for this effect raises the same
        // solves counter. Without this stub Solve Camera would start a real solve.
        effect->solverFactory = [this](MultiView::Scene*, bool) {
            return std::unique_ptr<Halden::Vantage::SolverRun>(new StoppingSolver(solves));
        };
    }

    // Opens the root menu on a drawn target, moves over the option's submenu
    // row and then the option, and presses and releases there. False without
    // a GL context.
    bool chooseByPen(const std::string& optionName) {
        // Kept in a member, not a local, so the drawing target is still there for the pen events
        // and for the checks that run after this method returns.
        target = W::OffscreenTarget::create(800, 600);
        if (!target) return false;
        auto* root = dynamic_cast<W::ContextMenu*>(widget->findWidget("ContextMenu").get());
        // The menu is opened by setting its state directly: visible, anchored near one corner of
        // the 800 by 600 target, marked for layout, and flagged as the open menu. The fixture's
        // TearDown clears that static flag, so it does not leak into the next test.
        root->visible = true;
        root->anchor = GmVec2(10, 590);
        root->needsLayout = true;
        W::ContextMenu::menuOpen = true;
        // The draw has to come before any box is read: the menu has just been marked for layout,
        // and the pen positions below are taken from labelBox and box.
        target->render(*manager);
        for (const auto_ref<W::Widget>& child : root->children) {
            // Relies on the root's children being submenus. Each is searched by name in turn, and
            // the first that holds the option ends the loop.
            auto* sub = dynamic_cast<W::ContextMenu*>(child.get());
            auto* option = dynamic_cast<W::MenuOption*>(sub->findWidget(optionName).get());
            if (!option) continue;
            const GmBox2& row = sub->labelBox;
            const GmBox2& box = option->box;
            // Both moves aim at the middle of a box, so a row from x 10 to 110 is met at 60. The
            // submenu row comes first because the pen has to pass over it to open the submenu
            // before the option can be hit.
            manager->penMotion(GmVec2((row.x0 + row.x1) / 2, (row.y0 + row.y1) / 2));
            manager->penMotion(GmVec2((box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2));
            manager->penDown();
            manager->penUp();
            return true;
        }
        // An unknown option is a failure, not a skip: the answer is still true, because callers
        // take false to mean that there is no GL context.
        ADD_FAILURE() << "no option " << optionName;
        return true;
    }

    // A pinned tooltip is the mark a cycle leaves on the last marker of the group it has selected.
    bool pinned(int index) { return marker(index)->alwaysShowTooltip; }

    auto_ref<Spy> spy = auto_ref<Spy>(new Spy);
    // Null until chooseByPen runs, and still null after it when no GL context can be made.
    std::unique_ptr<W::OffscreenTarget> target;
    int solves = 0;
};

using Check = std::function<void(CommandsTest&, std::size_t log)>;

// One row of either table. A menu row names an option and leaves key at 0; a key row has a null
// option and a key code. The check receives the log size from just before the command. The
// optional prepare step is run by the menu test only, before the log size is taken, so its writes
// are not counted.
struct Case {
    const char* name;
    const char* option;  // chosen by pen on the drawn menu; else the key is pressed
    std::uint32_t key;
    const char* command;
    Indices selection;
    Check check;
    std::function<void(CommandsTest&)> prepare = nullptr;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Three of the six tracks go, and the selection goes with them. The exact list also fixes the
// order of the writes: the scene data and its version before the feature cache and its version.
Check deleted() {
    return [](CommandsTest& t, std::size_t n) {
        EXPECT_EQ(t.scene().tracks.size(), 3u);
        EXPECT_EQ(t.selection(), Indices{});
        EXPECT_EQ(t.stringWrites(n), (Strings{"serialData", "serialDataVersion", "renderFeatures",
                                              "renderFeaturesVersion"}));
    };
}
// The expected list must not be empty, since its last entry is the marker whose tooltip has to be
// pinned. For the selection 0, 1, 2 the per-track errors are 0.105, 0.205 and 0.305 and the
// distances 1.5, 2.5 and 3.5, so the cycles narrow to marker 2.
Check selects(Indices expected) {
    return [expected](CommandsTest& t, std::size_t) {
        EXPECT_EQ(t.selection(), expected);
        EXPECT_TRUE(t.pinned(expected.back()));
    };
}
// The store first, then the cameras: the effect's own, as no host camera is named.
Check committed(std::function<void(CommandsTest&)> edited) {
    // Runs the row's own check on the edited data first, then the shared ones. More writes may
    // follow the first two, hence the lower bound; the ASSERT guards the two index reads below it.
    // Searching from n keeps progress entries logged during set-up from counting.
    return [edited](CommandsTest& t, std::size_t n) {
        edited(t);
        const Strings w = t.stringWrites(n);
        ASSERT_GE(w.size(), 2u);
        EXPECT_EQ(w[0], "serialData");
        EXPECT_EQ(w[1], "serialDataVersion");
        EXPECT_TRUE(t.logged("createProgress Setting Camera Data", n));
        EXPECT_FALSE(t.logged("createProgress Calculating Camera Parameters", n));
    };
}
// Counts the layers of that kind in the whole fake composition, not just the new ones. Create
// Scene therefore expects 2 cameras: the fixture's "Cam" and the one the command adds.
Check layers(const char* kind, int count) {
    return [kind, count](CommandsTest& t, std::size_t) { EXPECT_EQ(t.ae->count(kind), count); };
}
// Asks only that the scene transform has moved away from identity, not for particular values, so
// one check serves the origin and the three axis commands.
Check transformed() {
    return committed(
        [](CommandsTest& t) { EXPECT_FALSE(t.effect->dataStore().sceneTransform.is_identity()); });
}

// The three markers of the row y = -1. Marker 2 has the largest error and distance of them, and
// tracks 3 to 5 stay as the untouched half.
const Indices kThree = {0, 1, 2};

// Each selection must be one for which the menu enables the option, because a greyed option sends
// nothing. The origin row selects one marker, the axis rows two, and the plane solids one or two.
std::vector<Case> menuCases() {
    return {
        {"Delete", "deleteSelected", 0, "Execute delete", kThree, deleted()},
        {"CyclePerTrack", "cycleErrorPerTrack", 0, "Execute Cycle Per Track", kThree, selects({2})},
        {"CyclePerFrame", "cycleErrorPerFrame", 0, "Execute Cycle Per Frame", kThree, selects({2})},
        {"CycleDistance", "cycleTrackDistance", 0, "Execute Cycle Per Track Distance", kThree,
         selects({2})},
        {"Deselect", "removeSelection", 0, "Execute Remove Selection", kThree,
         [](CommandsTest& t, std::size_t n) {
             // Clearing the selection changes the feature cache but not the stored scene, so only
             // the cache and its version are written.
             EXPECT_EQ(t.selection(), Indices{});
             EXPECT_EQ(t.stringWrites(n), (Strings{"renderFeatures", "renderFeaturesVersion"}));
         }},
        {"RefreshStats", "updateStats", 0, "Execute Update Stats", kThree,
         [](CommandsTest& t, std::size_t) { EXPECT_TRUE(t.widget->statsUpdateRequested); }},
        {"ToggleVerified", "toggleGoodTrack", 0, "Execute Toggle Good Track", kThree,
         [](CommandsTest& t, std::size_t n) {
             // The reverse of Deselect: the flag belongs to the stored tracks, while the cache's
             // positions and selection stay as they were, so only the scene data is written.
             // Tracks 3 to 5 must stay unverified.
             for (int i = 0; i < 6; ++i) EXPECT_EQ(t.tracks[std::size_t(i)]->verified, i < 3) << i;
             EXPECT_EQ(t.stringWrites(n), (Strings{"serialData", "serialDataVersion"}));
         }},
        {"Toggle2D3D", "switchRenderMode", 0, "Switch render mode", kThree,
         [](CommandsTest& t, std::size_t) {
             // Holds after a single toggle only, so it has to run before the test body calls the
             // same command again.
             EXPECT_EQ(t.host.ints["toggle2D3DSelect"], 1);
             EXPECT_EQ(t.ae->rerenders, 1);
         }},
        {"SetToSelected", "setToSelectedOption", 0, "Execute Set On Ground Plane", kThree,
         committed([](CommandsTest& t) {
             // The loop covers all six tracks, so a flag set on an unselected point fails as well
             // as one missing from a selected point.
             for (int i = 0; i < 6; ++i)
                 EXPECT_EQ(t.tracks[std::size_t(i)]->point->groundPlane, i < 3) << i;
         })},
        {"SetOrigin", "setOriginOption", 0, "Execute Set Origin", {3}, transformed()},
        {"SetX", "setXOption", 0, "Execute Set X", {0, 4}, transformed()},
        {"SetY", "setYOption", 0, "Execute Set Y", {0, 4}, transformed()},
        {"SetZ", "setZOption", 0, "Execute Set Z", {0, 4}, transformed()},
        {"ResetGroundPlane", "resetOption", 0, "Execute Reset Ground Plane", kThree,
         committed([](CommandsTest& t) {
             // Both values were changed by the prepare step below, so passing means that the reset
             // undid them.
             EXPECT_FALSE(t.tracks[1]->point->groundPlane);
             EXPECT_TRUE(t.effect->dataStore().sceneTransform.is_identity());
         }),
         [](CommandsTest& t) {
             // Gives the reset something to undo: one ground-plane flag and a translation entry of
             // 2 that makes the transform differ from identity. Without these the check could pass
             // although the command did nothing.
             t.tracks[1]->point->groundPlane = true;
             t.effect->dataStore().sceneTransform(0, 3) = 2.0;
         }},
        {"Solid", "solid", 0, "Execute create solid", kThree, layers("Solid", 1)},
        {"SolidXY", "solidXY", 0, "Execute create solid XY", {0, 1}, layers("Solid", 1)},
        {"SolidYZ", "solidYZ", 0, "Execute create solid YZ", {0}, layers("Solid", 1)},
        {"SolidZX", "solidZX", 0, "Execute create solid ZX", {5}, layers("Solid", 1)},
        {"NullObject", "nullObject", 0, "Execute null object", kThree, layers("NullObject", 1)},
        {"MultipleNulls", "multipleNullObjects", 0, "Execute multiple null objects", kThree,
         layers("NullObject", 3)},
        {"TrackFeatures", "trackFeaturesOption", 0, "Execute Track Features", kThree,
         [](CommandsTest& t, std::size_t) {
             // One message at this point, as the handler's second call comes after the check. The
             // ASSERT protects the index below it.
             ASSERT_EQ(t.host.messages.size(), 1u);
             EXPECT_EQ(t.host.messages[0].text,
                       "Warning!\nThis will overwrite your current track data.\nProceed?");
         },
         // No, twice: the pen's choice and the handler's call below.
         [](CommandsTest& t) {
             t.host.answers = {2, 2};
         }},
        {"SolveCamera", "solveCameraOption", 0, "Execute Solve Camera", kThree,
         [](CommandsTest& t, std::size_t) { EXPECT_EQ(t.solves, 1); }},
        {"CreateScene", "createSceneOption", 0, "Execute Create Scene", kThree,
         layers("Camera", 2)},
    };
}

// Letter rows use the character code, 0x51 being Q. Two codes lead to the same delete command,
// with low parts 2 and 0x23, which is 35, as in the row names. Rows whose command is also a menu
// string go to the menu handler; the others have names of their own and are traced by the hot-key
// handler.
std::vector<Case> keyCases() {
    return {
        {"KeyDelete2", nullptr, 0x80000002u, "Execute delete", kThree, deleted()},
        {"KeyDelete35", nullptr, 0x80000023u, "Execute delete", kThree, deleted()},
        {"Key3", nullptr, 0x80000003u, "Switch render mode", kThree,
         [](CommandsTest& t, std::size_t) { EXPECT_EQ(t.host.ints["toggle2D3DSelect"], 1); }},
        {"KeyQ", nullptr, 0x51, "Cycle Error Per Track", kThree, selects({2})},
        {"KeyW", nullptr, 0x57, "Cycle Error Per Frame", kThree, selects({2})},
        {"KeyE", nullptr, 0x45, "Cycle Track Distance", kThree, selects({2})},
        {"KeyEscape", nullptr, 0x80000006u, "Remove Selection", kThree,
         [](CommandsTest& t, std::size_t) { EXPECT_EQ(t.selection(), Indices{}); }},
        {"KeyR", nullptr, 0x52, "Update Stats", kThree,
         [](CommandsTest& t, std::size_t) { EXPECT_TRUE(t.widget->statsUpdateRequested); }},
        {"KeyS", nullptr, 0x53, "Create Solid", kThree, layers("Solid", 1)},
        {"KeyD", nullptr, 0x44, "Create Null", kThree, layers("NullObject", 1)},
        {"KeyF", nullptr, 0x46, "Create Multiple Nulls", kThree, layers("NullObject", 3)},
        {"KeyT", nullptr, 0x54, "Toggle Verified Track", kThree,
         [](CommandsTest& t, std::size_t) {
             // Tracks 2 and 3 are the last selected and the first unselected, so this pair checks
             // the edge of the selection.
             EXPECT_TRUE(t.tracks[2]->verified);
             EXPECT_FALSE(t.tracks[3]->verified);
         }},
    };
}

// Compares whole strings, so "Remove Selection" is not taken for "Execute Remove Selection".
bool menuHandled(const std::string& command) {
    for (const char* c : kMenuCommands)
        if (command == c) return true;
    return false;
}

}  // namespace

// MenuCommand and HotKey share one fixture but are separate types, because GoogleTest ties a table
// of parameters to a suite by its class.
class MenuCommand : public CommandsTest, public ::testing::WithParamInterface<Case> {};
class HotKey : public CommandsTest, public ::testing::WithParamInterface<Case> {};

// The selection and refresh come before the menu is drawn, so that the options are enabled for
// this row's markers.
TEST_P(MenuCommand, ChosenByPenReachesItsAction) {
    const Case& c = GetParam();
    select(c.selection);
    widget->refresh(false, false);
    if (c.prepare) c.prepare(*this);
    // Taken after prepare and before the pen moves, which leaves only the command's own entries
    // beyond n.
    const std::size_t n = host.log.size();
    testing::internal::CaptureStderr();
    const bool drawn = chooseByPen(c.option);
    // The capture has to end before the skip below can return, as GoogleTest allows just one
    // stderr capture at a time.
    testing::internal::GetCapturedStderr();
    if (!drawn) GTEST_SKIP() << "no off-screen GL context";
    EXPECT_EQ(spy->commands, Strings{c.command});
    // Must run before the second call below, which would toggle flags back, add more layers or
    // move a cycle on.
    c.check(*this, n);
    // The handler's own answer: true, the cycles' their result (candidates remain).
    testing::internal::CaptureStderr();
    EXPECT_TRUE(manager->eventManager.handleCommand(c.command));
    testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(Options, MenuCommand, ::testing::ValuesIn(menuCases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

TEST_P(HotKey, DispatchesAsTheKeyTableSays) {
    // The hot-key handler's trace is silent without this, and the comparison below would then see
    // an empty string.
    VerboseLog verbose;
    const Case& c = GetParam();
    select(c.selection);
    widget->refresh(false, false);
    const std::size_t n = host.log.size();
    testing::internal::CaptureStderr();
    // True means that the key was bound and its command accepted, so the row's selection has to
    // satisfy the command's guards.
    EXPECT_TRUE(manager->keyDown(c.key));
    const std::string trace = testing::internal::GetCapturedStderr();
    // The menu strings reach the menu handler; the hot-key handler traces its own.
    if (menuHandled(c.command)) {
        // The trace is empty even in verbose mode, which shows that the hot-key handler was not
        // the one that took the string.
        EXPECT_EQ(spy->commands, Strings{c.command});
        EXPECT_EQ(trace, "");
    } else {
        EXPECT_EQ(trace, std::string("Executing command:  \"") + c.command + "\"\n");
    }
    c.check(*this, n);
}

INSTANTIATE_TEST_SUITE_P(Keys, HotKey, ::testing::ValuesIn(keyCases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// The option is still found and pressed. As the spy would record the command even if its handler
// then did nothing, an empty list shows that the menu itself held it back.
TEST_F(CommandsTest, AGreyedOptionSendsNothing) {
    select({});
    widget->refresh(false, false);
    testing::internal::CaptureStderr();
    const bool drawn = chooseByPen("deleteSelected");
    testing::internal::GetCapturedStderr();
    if (!drawn) GTEST_SKIP() << "no off-screen GL context";
    EXPECT_TRUE(spy->commands.empty());
    EXPECT_EQ(scene().tracks.size(), 6u);
}

TEST_F(CommandsTest, GuardsAndUnknownNames) {
    VerboseLog verbose;
    W::EventManager& events = manager->eventManager;
    // Calls a command by name, with stderr captured around that one call, and returns the
    // handlers' answer. The trace is copied out only when the caller passes a string for it.
    auto quietly = [&](const std::string& name, std::string* trace = nullptr) {
        testing::internal::CaptureStderr();
        const bool r = events.handleCommand(name);
        const std::string t = testing::internal::GetCapturedStderr();
        if (trace) *trace = t;
        return r;
    };
    // Nothing selected: the keys' create guard and the verify guard refuse,
    // the menu's commands run and do nothing.
    select({});
    std::string trace;
    // The refusal comes after the trace line, so a refused hot-key command is still logged.
    EXPECT_FALSE(quietly("Create Solid", &trace));
    EXPECT_EQ(trace, "Executing command:  \"Create Solid\"\n");
    EXPECT_FALSE(quietly("Create Null"));
    EXPECT_FALSE(quietly("Create Multiple Nulls"));
    EXPECT_FALSE(quietly("Toggle Verified Track"));
    EXPECT_TRUE(quietly("Execute create solid"));
    EXPECT_TRUE(quietly("Execute Toggle Good Track"));
    // The menu command above answered true with nothing selected, so the layer count is what shows
    // that it created nothing.
    EXPECT_EQ(ae->count("Solid"), 0);
    EXPECT_FALSE(tracks[0]->verified);

    // A selection on an unsolved frame: the key refuses, the menu creates.
    select({0});
    // The host stands on frame 0, so this takes the solution away from the very frame being shown
    // while marker 0 stays selected.
    list[0]->projection.valid = false;
    EXPECT_FALSE(quietly("Create Solid"));
    EXPECT_EQ(ae->count("Solid"), 0);
    EXPECT_TRUE(quietly("Execute create solid"));
    EXPECT_EQ(ae->count("Solid"), 1);

    // Names are exact; the hot-key handler traces every name it is given.
    EXPECT_FALSE(quietly("Execute Delete"));
    EXPECT_EQ(scene().tracks.size(), 6u);
    // Built and called directly, without the event manager, so the answers are those of each
    // handler alone.
    Halden::KeyDownCallbackHandler keys(&host, widget);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(keys.execute("Bogus"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Executing command:  \"Bogus\"\n");
    Halden::MenuOptionCommandHandler menu(widget);
    EXPECT_FALSE(menu.execute("execute delete"));
    EXPECT_FALSE(manager->keyDown(0x58)) << "an unbound key stays with the host";
}
