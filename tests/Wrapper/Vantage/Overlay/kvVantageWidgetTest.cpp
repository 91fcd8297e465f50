/*
 * Tests the overlay widget as a whole: the child and menu tree it builds, the commands and hot
 * keys it binds, the static calls the effect makes on it, the greying of menu options and the
 * statistics it puts off until an update. The fixture creates the effect, manager and widget, so a
 * test starts from a fresh widget that has not been refreshed. Tests change markers, cameras or
 * flags directly and then call refresh or update, because the widget brings its menus, markers and
 * pending work up to date in those calls. The fake host's parameters and log show what has run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kvContextMenu.h"
#include "kvContextMenuButton.h"
#include "kvDragSelector.h"
#include "kvVantageWidgetSupport.h"

using namespace OverlayTest;
namespace W = Halden::Widget;

namespace {

// One expected menu entry: the widget name used for lookup, the text shown, and the command string
// sent when it is chosen. The command has to match a binding name exactly.
struct Option {
    const char* name;
    const char* label;
    const char* command;
};

struct Menu {
    const char* name;
    const char* label;
    std::vector<Option> options;
};

// Order matters here, for the menus as well as their options: the construction test compares this
// table with the widget tree index by index, so moving an entry in the menus means moving it here
// too. The letters in brackets in the labels are the hot keys checked further down.
const std::vector<Menu> kMenus = {
    {"actionsMenu",
     "Actions",
     {{"trackFeaturesOption", "Track Features", "Execute Track Features"},
      {"solveCameraOption", "Solve Camera", "Execute Solve Camera"},
      {"createSceneOption", "Create Scene", "Execute Create Scene"},
      {"switchRenderMode", "Toggle 2D/3D", "Switch render mode"}}},
    {"tracksMenu",
     "Tracks",
     {{"deleteSelected", "Delete Selected (del)", "Execute delete"},
      {"cycleErrorPerTrack", "Cycle Per Track Error Selection (Q)", "Execute Cycle Per Track"},
      {"cycleErrorPerFrame", "Cycle Per Frame Error Selection (W)", "Execute Cycle Per Frame"},
      {"cycleTrackDistance", "Cycle Per Track Distance Selection (E)",
       "Execute Cycle Per Track Distance"},
      {"removeSelection", "Deselect (ESC)", "Execute Remove Selection"},
      {"updateStats", "Refresh Stats (R)", "Execute Update Stats"},
      {"toggleGoodTrack", "Toggle Verified Track (T)", "Execute Toggle Good Track"}}},
    {"groundPlaneMenu",
     "Ground Plane",
     {{"setToSelectedOption", "Set to Selected", "Execute Set On Ground Plane"},
      {"setOriginOption", "Set Origin", "Execute Set Origin"},
      {"setXOption", "Set X", "Execute Set X"},
      {"setYOption", "Set Y", "Execute Set Y"},
      {"setZOption", "Set Z", "Execute Set Z"},
      {"resetOption", "Reset", "Execute Reset Ground Plane"}}},
    {"createMenu",
     "Create",
     {{"nullObject", "Null Object (D)", "Execute null object"},
      {"multipleNullObjects", "Multiple Null Objects (F)", "Execute multiple null objects"},
      {"solid", "Solid (S)", "Execute create solid"},
      {"solidXY", "Solid XY", "Execute create solid XY"},
      {"solidYZ", "Solid YZ", "Execute create solid YZ"},
      {"solidZX", "Solid ZX", "Execute create solid ZX"}}},
};

// Gives null when no widget has the name or when it is not a menu option. The callers dereference
// the result straight away, so a misspelt name stops the test run instead of failing one check.
// The pointer is not counted; the menu tree keeps the option alive.
W::MenuOption* option(VantageWidget& w, const std::string& name) {
    return dynamic_cast<W::MenuOption*>(w.findWidget(name).get());
}

}  // namespace

// Looks at the widget before any refresh, so -1.0 as lastRefreshTime stands for never refreshed; a
// refresh at frame 0 sets it to 0.0.
TEST_F(OverlayFixture, ConstructionBuildsTheSkeletonAndTheMenuTree) {
    EXPECT_EQ(widget->name, "");
    EXPECT_TRUE(widget->visible);
    EXPECT_EQ(widget->lastRefreshTime, -1.0);
    EXPECT_FALSE(widget->statsUpdateRequested);
    EXPECT_EQ(widget->pinnedTooltipCount, 0u);
    EXPECT_EQ(widget->active, -1);
    EXPECT_EQ(widget->containerManager, manager);
    // A fatal check, because the lines below index the three children by position. Feature markers
    // are added behind these three, so their positions also hold after a refresh.
    ASSERT_EQ(childNames(*widget),
              (std::vector<std::string>{"dragSelector", "contextMenuButton", "ContextMenu"}));
    EXPECT_NE(dynamic_cast<W::DragSelector*>(widget->children[0].get()), nullptr);
    EXPECT_TRUE(widget->children[0]->visible);
    auto* button = dynamic_cast<W::ContextMenuButton*>(widget->children[1].get());
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->visible);
    EXPECT_EQ(button->tooltip, "Hotkey: Cmd-Click");
    auto* root = dynamic_cast<W::ContextMenu*>(widget->children[2].get());
    ASSERT_NE(root, nullptr);
    // The root menu starts hidden and is shown by a refresh after the button has been pressed.
    EXPECT_FALSE(root->visible);
    EXPECT_EQ(root->text, "");

    ASSERT_EQ(root->children.size(), kMenus.size());
    // The loops are bounded by the table and by the menu's own child count, so the fatal size
    // checks before them keep both indices in range.
    for (std::size_t m = 0; m < kMenus.size(); ++m) {
        auto* menu = dynamic_cast<W::ContextMenu*>(root->children[m].get());
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->name, kMenus[m].name);
        EXPECT_EQ(menu->text, kMenus[m].label);
        EXPECT_EQ(menu->manager, manager);
        ASSERT_EQ(menu->children.size(), kMenus[m].options.size());
        for (std::size_t o = 0; o < menu->children.size(); ++o) {
            SCOPED_TRACE(kMenus[m].options[o].name);
            auto* opt = dynamic_cast<W::MenuOption*>(menu->children[o].get());
            ASSERT_NE(opt, nullptr);
            EXPECT_EQ(opt->name, kMenus[m].options[o].name);
            EXPECT_EQ(opt->text, kMenus[m].options[o].label);
            EXPECT_EQ(opt->command, kMenus[m].options[o].command);
            EXPECT_FALSE(opt->disabled);
            EXPECT_EQ(opt->manager, manager);
        }
    }
}

TEST_F(OverlayFixture, HandlersAreBoundInOrderAndTheKeysMatchTheTable) {
    // This is the order of binding, which differs from the order in the menus: delete comes first
    // here, while the menu tree starts with Track Features. The 23 names are the same 23 commands
    // that the four menus send.
    const std::vector<std::string> menuCommands = {"Execute delete",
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
    // Commands reached by hot key alone. They go to a second handler type that also holds the
    // host, and they are bound after the menu commands.
    const std::vector<std::string> keyCommands = {
        "Cycle Error Per Track", "Cycle Error Per Frame", "Cycle Track Distance",
        "Remove Selection",      "Update Stats",          "Create Solid",
        "Create Null",           "Create Multiple Nulls", "Toggle Verified Track"};

    const auto& bindings = manager->eventManager.bindings;
    // 23 menu commands and 9 key commands make 32 bindings. The check is fatal because one
    // iterator walks through both lists below without testing for the end.
    ASSERT_EQ(bindings.size(), menuCommands.size() + keyCommands.size());
    auto it = bindings.begin();
    Halden::MenuOptionCommandHandler* menuHandler = nullptr;
    for (const std::string& name : menuCommands) {
        EXPECT_EQ(it->name, name);
        auto* h = dynamic_cast<Halden::MenuOptionCommandHandler*>(it->handler.get());
        ASSERT_NE(h, nullptr) << name;
        EXPECT_EQ(h->widget, widget);
        // The first binding supplies the handler, and the later ones must point to that same
        // object rather than to equal copies.
        if (!menuHandler) menuHandler = h;
        EXPECT_EQ(h, menuHandler) << "one handler shared by every binding";
        ++it;
    }
    Halden::KeyDownCallbackHandler* keyHandler = nullptr;
    for (const std::string& name : keyCommands) {
        EXPECT_EQ(it->name, name);
        auto* h = dynamic_cast<Halden::KeyDownCallbackHandler*>(it->handler.get());
        ASSERT_NE(h, nullptr) << name;
        EXPECT_EQ(h->widget, widget);
        EXPECT_EQ(h->host, &host);
        if (!keyHandler) keyHandler = h;
        EXPECT_EQ(h, keyHandler);
        ++it;
    }

    // Letter keys are given as capital ASCII codes and agree with the menu labels, for example
    // 0x51 for Q. Two codes share the delete command, so the 12 keys lead to 11 commands. Delete
    // and the render mode switch use menu command names, and the other nine use the names in
    // keyCommands.
    const std::vector<std::pair<std::uint32_t, std::string>> keys = {
        {0x80000002u, "Execute delete"},
        {0x80000023u, "Execute delete"},
        {0x80000003u, "Switch render mode"},
        {0x51u, "Cycle Error Per Track"},
        {0x57u, "Cycle Error Per Frame"},
        {0x45u, "Cycle Track Distance"},
        {0x80000006u, "Remove Selection"},
        {0x52u, "Update Stats"},
        {0x53u, "Create Solid"},
        {0x44u, "Create Null"},
        {0x46u, "Create Multiple Nulls"},
        {0x54u, "Toggle Verified Track"}};
    ASSERT_EQ(manager->hotKeys.size(), keys.size());
    for (const auto& key : keys) {
        auto found = manager->hotKeys.find(key.first);
        ASSERT_NE(found, manager->hotKeys.end()) << std::hex << key.first;
        EXPECT_EQ(found->second, key.second);
    }
    // Every key's command reaches a handler of this widget.
    for (const auto& key : keys)
        EXPECT_TRUE(std::any_of(bindings.begin(), bindings.end(), [&](const auto& b) {
            // Joins the two tables: a hot key holds nothing but a command name, so a name that
            // differs from its binding by one letter would leave the key without effect.
            return b.name == key.second;
        })) << key.second;
}

TEST_F(OverlayFixture, OnlyCompositionWindowsGetAWidgetAndTheEffectKeepsTheLatest) {
    // Takes its own counted reference, so the first widget can still be compared once the effect's
    // reference has moved to a newer one.
    auto_ref<Halden::Widget::Widget> first = effect->overlayWidget;
    // For these two kinds the manager stays empty, with no child, binding or hot key, and the
    // effect keeps the widget it had.
    for (int kind : {1, 2}) {
        W::Manager* other = effect->createOverlayManager(kind);
        EXPECT_TRUE(other->children.empty()) << kind;
        EXPECT_TRUE(other->eventManager.bindings.empty()) << kind;
        EXPECT_TRUE(other->hotKeys.empty()) << kind;
        EXPECT_EQ(effect->overlayWidget, first);
    }
    W::Manager* second = effect->createOverlayManager(0);
    ASSERT_EQ(second->children.size(), 1u);
    // The effect and the second manager share one widget object. The latest composition manager
    // wins, while the earlier widget lives on as the first manager's child.
    EXPECT_EQ(effect->overlayWidget, second->children[0]);
    EXPECT_NE(effect->overlayWidget, first);
    // The first stays with its own manager, which dispatches to it.
    ASSERT_EQ(manager->children.size(), 1u);
    EXPECT_EQ(manager->children[0], first);
    // The front binding is enough to identify the handler, since the binding test shows that the
    // menu commands of a manager share one. Each handler must point to the widget of its own
    // manager, or a command in one window would act on the other.
    auto* firstHandler = dynamic_cast<Halden::MenuOptionCommandHandler*>(
        manager->eventManager.bindings.front().handler.get());
    auto* secondHandler = dynamic_cast<Halden::MenuOptionCommandHandler*>(
        second->eventManager.bindings.front().handler.get());
    ASSERT_TRUE(firstHandler && secondHandler);
    EXPECT_EQ(firstHandler->widget, first.get());
    EXPECT_EQ(secondHandler->widget, effect->overlayWidget.get());
}

// ---- Effect-side access ------------------------------------------------------------------

TEST_F(OverlayFixture, EffectSideOperationsDoNothingWithoutTheOverlayWidget) {
    // A widget of the plain base type stands for a reference that is set but is not the overlay
    // widget. The loop runs the same calls on it and on a null reference.
    auto_ref<W::Widget> foreign(new W::Widget("plain"));
    for (const auto_ref<W::Widget>& ref : {auto_ref<W::Widget>(), foreign}) {
        // Starts with contents to show that a call without an overlay widget leaves the vector
        // alone. With the real widget the old contents are replaced, as the next test shows.
        std::vector<std::int32_t> out = {7, 8};
        VantageWidget::collectSelectedIndices(out, ref);
        EXPECT_EQ(out, (std::vector<std::int32_t>{7, 8}));
        EXPECT_TRUE(VantageWidget::featureWidgetsOf(ref).empty());
        VantageWidget::refreshOverlay(ref);
        VantageWidget::clearPickRecords(ref);
        VantageWidget::addPickRecord(ref, GmVec2(1, 2), nullptr);
    }
    // The loop's own copy is gone by now, so a count of 1 means that none of the calls kept a
    // reference.
    EXPECT_EQ(foreign->refCount(), 1u);
    EXPECT_TRUE(widget->pickRecords.empty());
    EXPECT_EQ(widget->lastRefreshTime, -1.0);
}

TEST_F(OverlayFixture, EffectSideOperationsOnTheOverlayWidget) {
    const auto_ref<W::Widget>& ref = effect->overlayWidget;
    std::vector<auto_ref<W::Widget>> fixed = VantageWidget::featureWidgetsOf(ref);
    // Before a refresh the list holds just the fixed children. Two markers added behind them make
    // five, so the marker named 1 sits at index 4.
    ASSERT_EQ(fixed.size(), 3u);
    EXPECT_EQ(fixed[0]->name, "dragSelector");
    EXPECT_EQ(fixed[1]->name, "contextMenuButton");
    EXPECT_EQ(fixed[2]->name, "ContextMenu");
    EXPECT_EQ(fixed[0], widget->children[0]);

    // Two features on frame 0; refreshOverlay builds their markers.
    std::vector<MultiView::Camera*> list = cameras(0, 0);
    track(list, GmVec4(0, 0, 0, 1));
    track(list, GmVec4(1, 0, 0, 1));
    VantageWidget::refreshOverlay(ref);
    EXPECT_EQ(widget->lastRefreshTime, 0.0);
    ASSERT_EQ(VantageWidget::featureWidgetsOf(ref).size(), 5u);
    EXPECT_EQ(VantageWidget::featureWidgetsOf(ref)[4]->name, "1");

    marker(1)->selected = true;
    // Three stale entries go in and one index comes out, so the call replaces the contents instead
    // of appending.
    std::vector<std::int32_t> out = {5, 6, 7};
    VantageWidget::collectSelectedIndices(out, ref);
    EXPECT_EQ(out, (std::vector<std::int32_t>{1}));

    MultiView::FeatureTrack* a = scene().tracks[0];
    MultiView::FeatureTrack* b = scene().tracks[1];
    // This record is there to be cleared; were it to survive, the size check below would find 3.
    // The next two go in with the second track first, so the order checked is that of the calls
    // and not that of the tracks.
    VantageWidget::addPickRecord(ref, GmVec2(9, 9), a);
    VantageWidget::clearPickRecords(ref);
    VantageWidget::addPickRecord(ref, GmVec2(3, 4), b);
    VantageWidget::addPickRecord(ref, GmVec2(1, 2), a);
    ASSERT_EQ(widget->pickRecords.size(), 2u);
    EXPECT_EQ(widget->pickRecords[0].position, GmVec2(3, 4));
    EXPECT_EQ(widget->pickRecords[0].track, b);
    EXPECT_EQ(widget->pickRecords[1].position, GmVec2(1, 2));
    EXPECT_EQ(widget->pickRecords[1].track, a);
}

TEST(VantageWidgetNames, MarkerNamesAreDecimalIndices) {
    EXPECT_EQ(VantageWidget::featureWidgetName(0), "0");
    EXPECT_EQ(VantageWidget::featureWidgetName(12), "12");
    EXPECT_EQ(VantageWidget::featureWidgetName(-1), "-1");
}

TEST(VantageWidgetColourRamp, RedThroughYellowToGreenClamped) {
    using Rgba = Halden::Widget::Rgba;
    // Up to 0.5 red stays full and green is twice the value, so 0.25 gives green 0.5. From there
    // green stays full and red falls from 1 to 0, so 0.75 gives red 0.5. The values -1 and 2 take
    // the colours of the nearer end.
    const struct {
        float v;
        Rgba expected;
    } cases[] = {{-1.0f, {1, 0, 0, 1}}, {0.0f, {1, 0, 0, 1}},     {0.25f, {1, 0.5f, 0, 1}},
                 {0.5f, {1, 1, 0, 1}},  {0.75f, {0.5f, 1, 0, 1}}, {1.0f, {0, 1, 0, 1}},
                 {2.0f, {0, 1, 0, 1}}};
    for (const auto& c : cases) EXPECT_EQ(VantageWidget::colourRamp(c.v), c.expected) << c.v;
}

// ---- Menu state ------------------------------------------------------------------------

TEST_F(OverlayFixture, OptionsAreGreyedBySelectionAndSolveState) {
    std::vector<MultiView::Camera*> list = cameras(0, 0);
    // The three points lie on one line, at x = 0, 1 and 2, and yet the solid option is enabled
    // below: greying goes by how many are selected, not by whether a plane can be fitted.
    for (int i = 0; i < 3; ++i) track(list, GmVec4(float(i), 0, 0, 1));
    widget->refresh(false, false);
    const std::vector<std::string> neverGreyed = {"trackFeaturesOption", "switchRenderMode",
                                                  "updateStats"};
    struct Expect {
        std::string name;
        bool greyed;
    };
    // Reads the flags as the last refresh left them, so each change of selection or solve state
    // needs a refresh before this is called. The options in neverGreyed are tested again in every
    // state.
    auto check = [&](const std::vector<Expect>& expected, const char* what) {
        SCOPED_TRACE(what);
        for (const Expect& e : expected)
            EXPECT_EQ(option(*widget, e.name)->disabled, e.greyed) << e.name;
        for (const std::string& n : neverGreyed) EXPECT_FALSE(option(*widget, n)->disabled) << n;
    };

    // Nothing selected, solved.
    check({{"deleteSelected", true},
           {"resetOption", false},
           {"createSceneOption", false},
           {"solveCameraOption", false},
           {"solid", true},
           {"removeSelection", true},
           {"cycleErrorPerTrack", false}},
          "none selected");

    for (int i = 0; i < 3; ++i) marker(i)->selected = true;
    widget->refresh(false, false);
    // With three selected, the plane and axis options open up, while the origin and the XY, YZ and
    // ZX solids are greyed. With one selected, those in this list that were checked again swap
    // over.
    check({{"solidXY", true},
           {"solidYZ", true},
           {"solidZX", true},
           {"solid", false},
           {"setToSelectedOption", false},
           {"setOriginOption", true},
           {"setXOption", false},
           {"nullObject", false},
           {"deleteSelected", false},
           {"toggleGoodTrack", false}},
          "three selected");

    marker(1)->selected = marker(2)->selected = false;
    widget->refresh(false, false);
    check({{"setOriginOption", false},
           {"setXOption", true},
           {"solidXY", false},
           {"setToSelectedOption", true}},
          "one selected");

    // Unsolved: every option that needs the solve is greyed, the rest follow n.
    list[0]->projection.valid = false;
    widget->refresh(false, false);
    // Marker 0 is still selected, so the greyed origin option, enabled a moment ago, shows the
    // effect of the lost solve. Delete stays enabled because it needs a selection but no solve.
    check({{"setOriginOption", true},
           {"solid", true},
           {"resetOption", true},
           {"createSceneOption", true},
           {"cycleErrorPerFrame", true},
           {"deleteSelected", false},
           {"solveCameraOption", false},
           {"cycleTrackDistance", false}},
          "unsolved");
}

TEST_F(OverlayFixture, APressedButtonOpensTheRootMenuAboveIt) {
    auto* button =
        dynamic_cast<W::ContextMenuButton*>(widget->findWidget("contextMenuButton").get());
    auto* root = dynamic_cast<W::ContextMenu*>(widget->findWidget("ContextMenu").get());
    ASSERT_TRUE(button && root);
    // A refresh without a press leaves the menu hidden and opening downwards, which gives the
    // state that the press has to change.
    widget->refresh(false, false);
    EXPECT_FALSE(root->visible);
    EXPECT_TRUE(root->opensDown);

    // The flag is static and shared by all context menus, so it is reset before the press and
    // again at the end to keep this test from affecting others.
    W::ContextMenu::menuOpen = false;
    button->penDown(GmVec2(50, 10));
    // Cleared by hand so that the check below proves that the refresh asked for a new layout.
    root->needsLayout = false;
    widget->refresh(false, false);
    EXPECT_TRUE(root->visible);
    EXPECT_TRUE(W::ContextMenu::menuOpen);
    EXPECT_FALSE(root->opensDown);
    // The press was at (50, 10), so the anchor does not follow the pen position.
    EXPECT_EQ(root->anchor, GmVec2(0, 22));
    EXPECT_TRUE(root->needsLayout);
    W::ContextMenu::menuOpen = false;
}

// ---- Deferred statistics -----------------------------------------------------------------

class DeferredStats : public OverlayFixture {
protected:
    // The track statistics write this threshold; the solve results open
    // their own progress.
    bool trackStatsRan() { return host.doubles["maxTrackDistanceTh"] != 1e6; }
    // The host log keeps growing and is not cleared here, so once this is true it stays true.
    // Checks that expect false have to come before the step that opens the progress.
    bool solveResultsRan() {
        return std::count(host.log.begin(), host.log.end(),
                          "createProgress Setting Solve Results") > 0;
    }
};

TEST_F(DeferredStats, PendingTrackStatisticsRunOnceAtTheFirstIdleUpdateWithCameras) {
    // The flag is on the effect, and the widget's update consumes it. The test takes away one
    // obstacle at a time: first there is no camera, then there are cameras but the analysis state
    // is 1, and at state 0 the work runs.
    effect->trackStatsPending = true;
    widget->update();
    EXPECT_TRUE(effect->trackStatsPending) << "no camera yet";
    EXPECT_FALSE(trackStatsRan());

    cameras(0, 1);
    effect->setAnalysisState(1);
    widget->update();
    EXPECT_TRUE(effect->trackStatsPending) << "tracking";

    effect->setAnalysisState(0);
    widget->update();
    EXPECT_FALSE(effect->trackStatsPending);
    EXPECT_TRUE(trackStatsRan());
    // Puts the fixture's value back so that a second run would show up as a new write.
    host.doubles["maxTrackDistanceTh"] = 1e6;
    widget->update();
    EXPECT_FALSE(trackStatsRan()) << "ran once";
    // Both cameras are solved, so this shows that the pending flag leads to the track statistics
    // alone.
    EXPECT_FALSE(solveResultsRan());
}

TEST_F(DeferredStats, UpdateStatsWaitsForCamerasAndSolvesOnlyASolvedPrincipalView) {
    // This request is a flag on the widget, separate from the effect's trackStatsPending. It
    // survives an update without cameras and is cleared by the first update that has them.
    widget->statsUpdateRequested = true;
    widget->update();
    EXPECT_TRUE(widget->statsUpdateRequested) << "no camera: stays pending";
    EXPECT_FALSE(trackStatsRan());

    // The principal view's first camera is unsolved, a later one solved.
    std::vector<MultiView::Camera*> list = cameras(0, 0, false);
    cameras(1, 1, true);
    widget->update();
    // The request counts as done even though the solve results were skipped; solving the camera
    // later does not bring them back without a new request.
    EXPECT_FALSE(widget->statsUpdateRequested);
    EXPECT_TRUE(trackStatsRan());
    EXPECT_FALSE(solveResultsRan());

    // Solving the first camera is the one change in the scene, so the solve results that now run
    // depend on that camera and not on the later solved one. The flag has to be set again because
    // the previous update cleared it.
    list[0]->projection.set(VantageTest::knownProjection(0));
    widget->statsUpdateRequested = true;
    widget->update();
    EXPECT_FALSE(widget->statsUpdateRequested);
    EXPECT_TRUE(solveResultsRan());
}
