#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kvContextMenu.h"
#include "kvContextMenuButton.h"
#include "kvDragSelector.h"
#include "kvLog.h"
#include "kvVantageInteractionSupport.h"

using namespace OverlayTest;
namespace W = Halden::Widget;

namespace {

// The diagnostic lines go through the log sink, which is silent unless
// verbose.
struct VerboseLog {
    VerboseLog() { Halden::Log::setVerbose(true); }
    ~VerboseLog() { Halden::Log::setVerbose(false); }
};

using Indices = std::vector<std::int32_t>;

class InputTest : public InteractionFixture {
public:
    // A box around the listed markers, 20 px beyond them: a press there
    // misses every cross.
    std::vector<GmVec2> boxPath(const std::vector<int>& around) {
        GmVec2 lo = at(around.front()), hi = lo;
        for (int i : around) {
            lo = GmVec2(std::min(lo.x, at(i).x), std::min(lo.y, at(i).y));
            hi = GmVec2(std::max(hi.x, at(i).x), std::max(hi.y, at(i).y));
        }
        return {lo - GmVec2(20, 20), hi + GmVec2(20, 20)};
    }
    // An empty spot between the rows.
    GmVec2 empty() { return GmVec2(at(0).x, (at(0).y + at(3).y) / 2); }
};

struct Gesture {
    const char* what;
    Indices before;
    std::function<std::string(InputTest&)> run;
    Indices after;
};

}  // namespace

TEST_F(InputTest, GesturesSelectAsTheTableSays) {
    const Gesture gestures[] = {
        {"click selects only that marker",
         {0, 2, 4},
         [](InputTest& t) { return t.click(t.at(1)); },
         {1}},
        {"Shift-click adds", {0}, [](InputTest& t) { return t.click(t.at(1), 0x200); }, {0, 1}},
        {"Shift-click removes", {0, 2}, [](InputTest& t) { return t.click(t.at(0), 0x200); }, {2}},
        {"Shift with Caps Lock on a marker changes nothing",
         {0},
         [](InputTest& t) { return t.click(t.at(1), 0x600); },
         {0}},
        {"Cmd on a marker changes nothing",
         {0},
         [](InputTest& t) { return t.click(t.at(1), 0x100); },
         {0}},
        {"a drag selects exactly the markers inside",
         {2, 3},
         [](InputTest& t) {
             return t.drag(t.boxPath({0, 1}));
         },
         {0, 1}},
        {"Shift with Caps Lock replaces on a drag",
         {2},
         [](InputTest& t) {
             return t.drag(t.boxPath({0, 1}), 0x600);
         },
         {0, 1}},
        {"Shift-drag toggles each reached marker once",
         {0},
         [](InputTest& t) {
             // Reaches 0, then 0 and 1, then leaves 1 and grows back over both.
             const std::vector<GmVec2> wide = t.boxPath({0, 1}), narrow = t.boxPath({0});
             return t.drag({wide[0], narrow[1], wide[1], narrow[1], wide[1]}, 0x200);
         },
         {1}},
        {"a click on empty space keeps the selection without a drag",
         {0, 4},
         [](InputTest& t) { return t.click(t.empty()); },
         {0, 4}},
        {"a click on empty space clears at its first drag event",
         {0, 4},
         [](InputTest& t) { return t.click(t.empty(), 0, 1); },
         {}},
    };
    for (const Gesture& g : gestures) {
        SCOPED_TRACE(g.what);
        select(g.before);
        g.run(*this);
        EXPECT_EQ(selection(), g.after);
        // The next draw's refresh keeps what the gesture left.
        widget->refresh(false, false);
        EXPECT_EQ(selection(), g.after);
    }
}

TEST_F(InputTest, ALineSelectableDragCatchesTrailPoints) {
    // The frame-3 point of marker 0's trail lies some 30 px from its cross.
    const GmVec2 far = marker(0)->trail().back();
    ASSERT_GT(std::fabs(far.x - at(0).x), 20.0f);
    const std::vector<GmVec2> box = {far - GmVec2(3, 3), far + GmVec2(3, 3)};
    drag(box);
    EXPECT_EQ(selection(), Indices{}) << "the cross is outside";
    host.bools["lineSelectable"] = true;
    widget->refresh(false, false);
    drag(box);
    EXPECT_EQ(selection(), Indices{0});
}

TEST_F(InputTest, ModifiersArePrintedOnePerLineInBitOrder) {
    VerboseLog verbose;
    testing::internal::CaptureStderr();
    VantageWidget::printModifiers(0x300);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Modifier: Cmd/Ctrl\nModifier: Shift\n");
    testing::internal::CaptureStderr();
    VantageWidget::printModifiers(0x1f00 | 0x1 | 0x2000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Modifier: Cmd/Ctrl\nModifier: Shift\nModifier: Caps Lock\nModifier: Opt/Alt\n"
              "Modifier: Mac Ctrl\n");
    // A marker click and a rubber band report theirs; a menu press does not.
    EXPECT_EQ(click(at(0), 0x600), "Modifier: Shift\nModifier: Caps Lock\n");
    EXPECT_EQ(click(empty(), 0x800), "Modifier: Opt/Alt\n");
    EXPECT_EQ(click(GmVec2(50, 10), 0x200), "");
}

TEST_F(InputTest, InTheThreeDViewAClickTogglesTheNearestPickedPoint) {
    host.ints["toggle2D3DSelect"] = 1;
    const auto_ref<W::Widget>& overlay = effect->overlayWidget;
    const GmVec2 p(500, 300);  // away from every marker
    VantageWidget::clearPickRecords(overlay);
    VantageWidget::addPickRecord(overlay, p + GmVec2(4, 0), tracks[2]);
    VantageWidget::addPickRecord(overlay, p + GmVec2(0, 3), tracks[4]);  // nearer
    VantageWidget::addPickRecord(overlay, p, nullptr);                   // no marker
    click(p);
    EXPECT_EQ(selection(), Indices{4});
    EXPECT_EQ(ae->rerenders, 1);
    click(p);
    EXPECT_EQ(selection(), Indices{}) << "the same point toggles back";
    EXPECT_EQ(ae->rerenders, 2);

    // The tolerance circle: squared distance below 10² + 10².
    VantageWidget::clearPickRecords(overlay);
    VantageWidget::addPickRecord(overlay, p + GmVec2(9.9f, 9.9f), tracks[1]);
    click(p);
    EXPECT_EQ(selection(), Indices{1});
    VantageWidget::clearPickRecords(overlay);
    VantageWidget::addPickRecord(overlay, p + GmVec2(10, 10), tracks[1]);
    click(p);
    EXPECT_EQ(selection(), Indices{1}) << "on the circle: nothing";
    EXPECT_EQ(ae->rerenders, 3);

    // The 3D view selects nothing by marker or rubber band.
    select({});
    click(at(0));
    drag(boxPath({0, 1}));
    EXPECT_EQ(selection(), Indices{});
}

TEST_F(InputTest, DraggingFromThePressedButtonMakesTheOpenedMenuActive) {
    auto* root = dynamic_cast<W::ContextMenu*>(widget->findWidget("ContextMenu").get());
    auto* button =
        dynamic_cast<W::ContextMenuButton*>(widget->findWidget("contextMenuButton").get());
    manager->penMotion(GmVec2(50, 10));
    manager->penDown();
    EXPECT_EQ(widget->activeChild().get(), button);
    EXPECT_TRUE(button->pressed);
    widget->refresh(false, false);  // the redraw opens the menu above the button
    ASSERT_TRUE(root->visible);
    manager->penMotion(GmVec2(60, 60));
    EXPECT_EQ(widget->activeChild().get(), root);
    EXPECT_FALSE(button->pressed);
    manager->penUp();
}

TEST_F(InputTest, APinnedTooltipStaysUntilThePointerMoves) {
    // At rest over empty space, then pinned by a cycle step.
    const GmVec2 rest = empty();
    manager->penMotion(rest);
    widget->setTooltipPinned(*marker(5), true);
    manager->penMotion(rest);
    EXPECT_TRUE(marker(5)->alwaysShowTooltip) << "the pointer did not move";
    manager->penMotion(rest + GmVec2(1, 0));
    EXPECT_FALSE(marker(5)->alwaysShowTooltip);
    EXPECT_EQ(widget->pinnedTooltipCount, 0u);

    // The same for every later pinning, and a frame change releases it too.
    widget->setTooltipPinned(*marker(2), true);
    manager->penMotion(rest + GmVec2(1, 0));
    EXPECT_TRUE(marker(2)->alwaysShowTooltip);
    host.currentFrame = 1.0;
    widget->refresh(false, false);
    EXPECT_FALSE(marker(2)->alwaysShowTooltip);
}
