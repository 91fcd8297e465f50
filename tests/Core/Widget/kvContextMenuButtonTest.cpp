/*
 * Draws the context menu button into an off-screen target and checks its place, its press state,
 * its label contrast and its alpha. The first draw moves the button to the corner, so hit tests
 * give other results before and after it. The pixel tests use a fresh manager and button for each
 * image and compare counts of matching pixels, which tolerates small differences in glyph shapes.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "kvContextMenuButton.h"
#include "kvWidgetManager.h"
#include "kvWidgetTestSupport.h"

using namespace Halden;
using namespace Halden::Widget;
using namespace WidgetTest;

TEST(ContextMenuButton, MovesToTheCornerAtItsFirstDraw) {
    WIDGET_TARGET(target, 300, 200);
    Manager manager;
    auto_ref<ContextMenuButton> button(new ContextMenuButton("contextMenuButton"));
    manager.addChild(button);
    EXPECT_EQ(button->text, "Vantage Menu");
    EXPECT_EQ(button->tooltip, "Hotkey: Cmd-Click");
    EXPECT_EQ(button->tooltipFontSize, 14u);
    const GmVec2 tol(10, 10);
    // Before the first draw the left edge is at -40. The tolerance of 10 does not widen the
    // button, since a point half a unit further left already misses.
    EXPECT_EQ(button->hitTest(GmVec2(-40, 0), tol), 1);
    EXPECT_EQ(button->hitTest(GmVec2(-40.5f, 0), tol), 0);
    EXPECT_EQ(button->hitTest(GmVec2(120, 9), tol), 0);
    target->render(manager);
    // Once drawn, the button covers 0 to 140 by 0 to 18, edges included. The tolerance is again
    // without effect: 140.5 and 18.5 both miss.
    EXPECT_EQ(button->hitTest(GmVec2(0, 0), tol), 1);
    EXPECT_EQ(button->hitTest(GmVec2(140, 18), tol), 1);
    // A hit stores its point, and the tooltip is then placed there.
    EXPECT_EQ(button->hitPoint, GmVec2(140, 18));
    EXPECT_EQ(button->tooltipPosition(nullptr), GmVec2(140, 18));
    EXPECT_EQ(button->hitTest(GmVec2(140.5f, 9), tol), 0);
    EXPECT_EQ(button->hitTest(GmVec2(70, 18.5f), tol), 0);
}

TEST(ContextMenuButton, StaysPressedWhileDraggedOffUntilTheRelease) {
    WIDGET_TARGET(target, 300, 200);
    Manager manager;
    auto_ref<ContextMenuButton> button(new ContextMenuButton("contextMenuButton"));
    manager.addChild(button);
    target->render(manager);
    EXPECT_TRUE(manager.penMotion(GmVec2(20, 9)));
    EXPECT_TRUE(manager.penDown());
    EXPECT_TRUE(button->pressed);
    // The menu is anchored at the left edge, 4 above the button's top at 18.
    EXPECT_EQ(button->menuAnchor, GmVec2(0, 22));
    // The point is far outside the button, yet the press holds until penUp.
    manager.penMotion(GmVec2(250, 150));
    EXPECT_TRUE(button->pressed);
    manager.penUp();
    EXPECT_FALSE(button->pressed);
}

namespace {
// The button drawn on a background of that grey into a cleared target.
OffscreenImage drawOn(OffscreenTarget& target, float grey) {
    // Manager and button live for one call, so each image shows a button at its first draw.
    Manager manager;
    manager.backgroundColour = {grey, grey, grey, 1};
    auto_ref<ContextMenuButton> button(new ContextMenuButton("contextMenuButton"));
    manager.addChild(button);
    return target.render(manager);
}
}  // namespace

TEST(ContextMenuButton, LabelContrastsWithTheBackground) {
    WIDGET_TARGET(target, 300, 200);
    // The label's glyphs lie left of the separator, above the face's bottom.
    auto below = [](int level) { return [level](const Pixel& p) { return p[0] < level; }; };
    // The inner lambda copies level, because the parameter is gone by the time the predicate runs.
    auto above = [](int level) { return [level](const Pixel& p) { return p[0] > level; }; };
    OffscreenImage light = drawOn(*target, 1.0f);
    // Red stands for brightness here: dark glyphs are expected on the light background, and light
    // ones on the dark background below.
    EXPECT_GT(countPixels(light, 3, 3, 118, 18, below(80)), 10);
    OffscreenImage dark = drawOn(*target, 0.2f);
    EXPECT_GT(countPixels(dark, 3, 3, 118, 18, above(150)), 10);
}

TEST(ContextMenuButton, MarksItsAreaOpaqueOnlyWithSeparateBlending) {
    WIDGET_TARGET(target, 300, 200);
    if (!GLEW_VERSION_1_4) GTEST_SKIP() << "no separate blend function";
    auto opaque = [](const Pixel& p) { return p[3] == 255; };
    // W + 3 by H + 3 is opaque; the bevel lines beyond it are translucent.
    OffscreenImage with = drawOn(*target, 0.5f);
    // The button is 140 by 18, so the opaque area is 143 by 21 pixels and every one of them must
    // have alpha 255.
    EXPECT_EQ(countPixels(with, 0, 0, 143, 21, opaque), 143 * 21);
    EXPECT_TRUE(isClear(with.at(150, 10)));
    // Without it the face's own translucent alpha stays.
    __GLEW_VERSION_1_4 = GL_FALSE;
    // GLEW_VERSION_1_4 reads the variable just cleared, so the drawing code sees a context without
    // that version.
    OffscreenImage without = drawOn(*target, 0.5f);
    // The flag is global to the process and must be set again before other tests draw.
    __GLEW_VERSION_1_4 = GL_TRUE;
    EXPECT_LT(without.at(60, 9)[3], 255);
}
