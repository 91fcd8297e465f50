/*
 * Drives a context menu with pen events through a Manager and checks what opens and closes, which
 * commands reach a handler, and how the list is laid out. The usual path is a press that opens the
 * menu, a draw that lays out its items, and then a move, press and release on an item. Tests that
 * aim at an item's box must therefore draw first. The open state is held in static members of
 * ContextMenu, which the fixture resets around each test.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvContextMenu.h"
#include "kvWidgetManager.h"
#include "kvWidgetTestSupport.h"

using namespace Halden;
using namespace Halden::Widget;
using namespace WidgetTest;

namespace {

// Keeps the commands in the order they arrive and reports each one as handled, so a test can see
// both a missing and a repeated command.
class Log : public CommandHandler {
public:
    bool execute(const std::string& c) override {
        commands.push_back(c);
        return true;
    }
    std::vector<std::string> commands;
};

// A manager with a root menu: two options and a submenu with one option.
struct MenuFixture : ::testing::Test {
    void SetUp() override {
        target = OffscreenTarget::create(400, 300);
        // A skip or a fatal failure in SetUp keeps the test body from running, so the tests can
        // use target without checking it.
        if (!target) GTEST_SKIP() << "no off-screen GL context";
        ASSERT_TRUE(target->begin());
        // These statics outlive the menus of a test. Without the reset, a menu left open by one
        // test would still count as open in the next.
        ContextMenu::openSubmenu.clear();
        ContextMenu::menuOpen = ContextMenu::optionChosen = false;
        root = auto_ref<ContextMenu>(new ContextMenu("ContextMenu", ""));
        select = auto_ref<MenuOption>(new MenuOption("select", "Select All", "selectAll"));
        verify = auto_ref<MenuOption>(new MenuOption("verify", "Verify", "verify"));
        sub = auto_ref<ContextMenu>(new ContextMenu("view", "View"));
        deep = auto_ref<MenuOption>(new MenuOption("zoom", "Zoom In", "zoomIn"));
        sub->addChild(deep);
        // The submenu's row lies between the two options, because children are added in the order
        // select, view, verify.
        root->addChild(select);
        root->addChild(sub);
        root->addChild(verify);
        manager.addChild(root);
        for (const char* c : {"selectAll", "verify", "zoomIn"})
            manager.eventManager.addHandler(log, c);
    }
    void TearDown() override {
        ContextMenu::openSubmenu.clear();
        ContextMenu::menuOpen = ContextMenu::optionChosen = false;
    }
    // Pen events as the window bridge sends them.
    void press(GmVec2 p) {
        // penDown takes no position, so the pen has to be moved first.
        manager.penMotion(p);
        // When nothing takes the press, the release follows at once.
        if (!manager.penDown()) manager.penUp();
    }
    void release(GmVec2 p) {
        manager.penMotion(p);
        manager.penUp();
    }
    // The draw at the end gives the items their boxes. A failed ASSERT here leaves just this
    // helper, not the calling test.
    void openAt(GmVec2 p) {
        press(p);
        release(p);
        ASSERT_TRUE(ContextMenu::menuOpen);
        target->render(manager);
    }
    GmVec2 centre(const GmBox2& b) const { return GmVec2((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2); }

    // Declared first and so destroyed last: the manager and the widgets go away while the target
    // still exists.
    std::unique_ptr<OffscreenTarget> target;
    Manager manager;
    auto_ref<ContextMenu> root, sub;
    auto_ref<MenuOption> select, verify, deep;
    auto_ref<Log> log = auto_ref<Log>(new Log);
};

}  // namespace

TEST_F(MenuFixture, TheFirstPressOnlyOpensTheMenu) {
    press(GmVec2(50, 40));
    EXPECT_TRUE(ContextMenu::menuOpen);
    EXPECT_EQ(root->anchor, GmVec2(50, 40));
    // Opening just marks the layout as due; the box is computed by the draw below.
    EXPECT_TRUE(root->needsLayout);
    release(GmVec2(50, 40));
    EXPECT_TRUE(log->commands.empty());
    EXPECT_TRUE(root->visible);
    OffscreenImage image = target->render(manager);
    // Growing upward from the anchor: the bottom edge is at the anchor.
    EXPECT_EQ(root->box.x0, 50.0f);
    EXPECT_EQ(root->box.y0, 40.0f);
    // Three rows of 16 above the anchor at 40 reach 88, and the paddings must add to that.
    EXPECT_GT(root->box.y1, 40.0f + 3 * 16);
    EXPECT_EQ(image.at(51, static_cast<int>(root->box.y1) - 1), (Pixel{255, 255, 255, 255}));
    EXPECT_TRUE(isClear(image.at(49, 41)));
}

TEST_F(MenuFixture, OpensDownFromTheAnchorWhenAsked) {
    // Sets the anchor directly and calls arrange, so neither pen events nor a draw are involved.
    root->anchor = GmVec2(20, 250);
    root->opensDown = true;
    root->arrange();
    EXPECT_EQ(root->box.y1, 250.0f);
    EXPECT_LT(root->box.y0, 250.0f);
}

TEST_F(MenuFixture, APressOutsideTheItemsClosesIt) {
    openAt(GmVec2(50, 40));
    press(GmVec2(390, 290));
    EXPECT_FALSE(root->visible);
    EXPECT_FALSE(ContextMenu::menuOpen);
    // The release that ends the closing press must not open the menu again.
    release(GmVec2(390, 290));
    EXPECT_FALSE(root->visible);
    EXPECT_TRUE(log->commands.empty());
}

TEST_F(MenuFixture, OptionHitRegionIsWiderThanItsHighlight) {
    openAt(GmVec2(50, 40));
    const float x0 = root->box.x0, W = root->box.x1 - root->box.x0;
    // The highlight keeps 3 units from either side of the list, which is why the option's width is
    // W - 6, while its text starts 20 units in.
    EXPECT_EQ(select->box.x0, x0 + 3);
    EXPECT_EQ(select->box.x1, x0 + W - 3);
    EXPECT_EQ(select->position.x, x0 + 20);
    EXPECT_EQ(select->width, W - 6);
    const float y = select->position.y + 2;
    const GmVec2 tol(10, 10);
    EXPECT_EQ(select->hitTest(GmVec2(x0 + 0.5f, y), tol), 1);
    EXPECT_EQ(select->hitTest(GmVec2(x0 - 0.5f, y), tol), 0);
    // The tested edges lie 20 units either side of the option's span. On the left that is (x0 +
    // 20) - 20 = x0, and on the right (x0 + 20) + (W - 6) + 20 = x0 + W + 34, so 33.5 hits and
    // 34.5 misses.
    EXPECT_EQ(select->hitTest(GmVec2(x0 + W + 33.5f, y), tol), 1);
    EXPECT_EQ(select->hitTest(GmVec2(x0 + W + 34.5f, y), tol), 0);
    // The option's row is highlighted while hot.
    manager.penMotion(centre(select->box));
    EXPECT_EQ(select->state, stateHot);
    OffscreenImage image = target->render(manager);
    // Five units in is inside the highlight, which starts at 3, and left of the text, which starts
    // at 20.
    Pixel hot = image.at(static_cast<int>(x0) + 5, static_cast<int>(select->box.y0) + 1);
    EXPECT_LE(hot[0], 27);
    EXPECT_GE(hot[2], 241);
    EXPECT_EQ(hot[3], 255);
}

TEST_F(MenuFixture, ReleaseOnASubmenuOptionSendsOnceAndClosesBoth) {
    openAt(GmVec2(50, 40));
    manager.penMotion(centre(sub->labelBox));
    // The open submenu is recorded by its name, "view", and not by its label.
    EXPECT_EQ(ContextMenu::openSubmenu, "view");
    target->render(manager);  // lays the submenu out beside its row
    const GmVec2 onDeep = centre(deep->box);
    EXPECT_GT(onDeep.x, root->box.x1);
    // Moving from the row onto the submenu's own option must keep the submenu open, or the option
    // could not be reached.
    manager.penMotion(onDeep);
    EXPECT_EQ(ContextMenu::openSubmenu, "view");
    press(onDeep);
    release(onDeep);
    // Press and release both land on the option, but the command is sent once.
    EXPECT_EQ(log->commands, (std::vector<std::string>{"zoomIn"}));
    EXPECT_FALSE(root->visible);
    EXPECT_FALSE(ContextMenu::menuOpen);
    EXPECT_EQ(ContextMenu::openSubmenu, "");
    // Hovering a root option clears the open submenu.
    root->visible = true;
    // The choice above closed the menu, so its open state is set by hand to test hovering alone.
    ContextMenu::menuOpen = true;
    ContextMenu::openSubmenu = "view";
    manager.penMotion(centre(verify->box));
    EXPECT_EQ(ContextMenu::openSubmenu, "");
}

TEST_F(MenuFixture, ADisabledOptionSendsNothingButCloses) {
    verify->disabled = true;
    openAt(GmVec2(50, 40));
    press(centre(verify->box));
    release(centre(verify->box));
    EXPECT_TRUE(log->commands.empty());
    EXPECT_FALSE(root->visible);
    verify->disabled = false;
    // Closing cleared the flag, so the test sets it again before the second opening.
    root->visible = true;
    openAt(GmVec2(50, 40));
    press(centre(verify->box));
    release(centre(verify->box));
    EXPECT_EQ(log->commands, (std::vector<std::string>{"verify"}));
}

TEST_F(MenuFixture, ATooWideListIsNarrowedAndItsPaddingsScaled) {
    glViewport(0, 0, 60, 300);
    root->anchor = GmVec2(0, 20);
    root->arrange();
    EXPECT_EQ(root->box.x1 - root->box.x0, 60.0f);
    // All scaled measures share one factor, found here from the text indent, whose full value is
    // 20. The vertical padding follows it, while inset and padBelow keep their full 3 and 4.
    const float f = root->textIndent / 20.0f;
    EXPECT_LT(root->textIndent, 20.0f);
    EXPECT_FLOAT_EQ(root->padY, 3 * f);
    EXPECT_EQ(root->inset, 3.0f);
    EXPECT_EQ(root->padBelow, 4.0f);
    // A viewport change alone keeps the box and scales by the width ratio.
    const GmBox2 box = root->box;
    const float indent = root->textIndent;
    // From 60 to 120 the width ratio is 2, so the indent doubles although the box stays 60 wide.
    glViewport(0, 0, 120, 300);
    root->arrange();
    EXPECT_EQ(root->box, box);
    EXPECT_FLOAT_EQ(root->textIndent, 2 * indent);
}

TEST_F(MenuFixture, AZeroWidthViewportLeavesTheLayoutAlone) {
    glViewport(0, 0, 0, 0);
    root->anchor = GmVec2(0, 20);
    root->arrange();
    EXPECT_EQ(root->box, GmBox2());
    EXPECT_EQ(root->textIndent, 20.0f);
    EXPECT_EQ(root->padY, 3.0f);
    // The layout stays due, so the next arrange with a usable viewport still does the work.
    EXPECT_TRUE(root->needsLayout);
    glViewport(0, 0, 400, 300);
    root->arrange();
    EXPECT_EQ(root->textIndent, 20.0f);
    EXPECT_GT(root->box.x1, 0.0f);
}
