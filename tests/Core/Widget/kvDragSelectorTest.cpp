/*
 * Checks the selection band of DragSelector: penDown sets an anchor, penDrag spans a box from it
 * to the pen, and penUp ends the drag but keeps the box. A press counts as a click until the pen
 * moves away. The last test runs the same path through a Manager with a zoom and looks at the
 * drawn band.
 */
#include <gtest/gtest.h>

#include "kvDragSelector.h"
#include "kvWidgetManager.h"
#include "kvWidgetTestSupport.h"

using namespace Halden;
using namespace Halden::Widget;
using namespace WidgetTest;

TEST(DragSelector, ADragSpansTheBoxBetweenPressAndPen) {
    DragSelector s("dragSelector");
    EXPECT_EQ(s.hitTest(GmVec2(-1e6f, 1e6f), GmVec2()), 1);
    s.penDown(GmVec2(10, 20));
    EXPECT_TRUE(s.isClicked());
    s.penDrag(GmVec2(4, 30));
    // The order is x0, x1, y0, y1. The pen went left from the anchor (10, 20), so the ends in x
    // are swapped to give 4 to 10.
    EXPECT_EQ(s.box, GmBox2(4, 10, 20, 30));
    EXPECT_FALSE(s.isClicked());
    EXPECT_TRUE(s.dragging);
    s.penUp(GmVec2(4, 30));
    EXPECT_FALSE(s.dragging);
    EXPECT_EQ(s.box, GmBox2(4, 10, 20, 30));
    // Points on the edge count as inside.
    EXPECT_TRUE(s.contains(GmVec2(4, 20)));
    EXPECT_TRUE(s.contains(GmVec2(10, 30)));
    EXPECT_FALSE(s.contains(GmVec2(3.9f, 25)));
    EXPECT_TRUE(s.containsAny({GmVec2(0, 0), GmVec2(5, 25)}));
    EXPECT_FALSE(s.containsAny({}));
    EXPECT_TRUE(s.hasArea());
    // Returning onto the anchor does not make it a click again.
    s.penDown(GmVec2(10, 20));
    s.penDrag(GmVec2(12, 20));
    s.penDrag(GmVec2(10, 20));
    EXPECT_FALSE(s.isClicked());
    s.penDrag(GmVec2(30, 20));
    // The box runs from 10 to 30 in x but has no height. It has no area, yet it still contains
    // points on its line.
    EXPECT_FALSE(s.hasArea());
    EXPECT_TRUE(s.contains(GmVec2(20, 20)));
}

TEST(DragSelector, AClickLeavesAnEmptyBoxAndSuppressionKeepsTheFlag) {
    DragSelector s("dragSelector");
    s.setBox(GmBox2(1, 2, 3, 4));
    s.penDown(GmVec2(5, 5));
    s.penUp(GmVec2(5, 5));
    EXPECT_TRUE(s.isClicked());
    EXPECT_FALSE(s.dragging);
    // The press discards the box set before, and without a drag nothing replaces it.
    EXPECT_EQ(s.box, GmBox2());
    s.setSuppressClick(true);
    EXPECT_TRUE(s.isClickSuppressed());
    s.penDown(GmVec2(6, 6));
    // The flag is still set from the earlier click, because suppression does not clear it.
    EXPECT_TRUE(s.isClicked());
    s.setClicked(false);
    s.penDown(GmVec2(6, 6));
    // With the flag cleared by hand, a suppressed press no longer sets it.
    EXPECT_FALSE(s.isClicked());
    s.setBox(GmBox2(1, 2, 3, 4));
    s.clearBox();
    EXPECT_EQ(s.box, GmBox2());
}

TEST(DragSelector, WorksInTheCoordinatesOfTheView) {
    WIDGET_TARGET(target, 64, 64);
    Manager manager;
    auto_ref<DragSelector> s(new DragSelector("dragSelector"));
    manager.addChild(s);
    GmMatrix33 zoom;
    zoom.scale(2, 2);
    manager.setTransform(zoom);
    manager.penMotion(GmVec2(10, 10));
    manager.penDown();
    manager.penMotion(GmVec2(50, 30));
    // The zoom of 2 is undone for the box: the pen goes from (10, 10) to (50, 30), which is (5, 5)
    // to (25, 15) in the view.
    EXPECT_EQ(s->box, GmBox2(5, 25, 5, 15));
    // The band is drawn only while dragging, around the mapped corners.
    OffscreenImage during = target->render(manager);
    EXPECT_GT(countPixels(during, 0, 0, 64, 64, [](const Pixel& p) { return p[3] > 0; }), 0);
    // This is the middle of the band in target pixels, so the band is an outline without a fill.
    EXPECT_TRUE(isClear(during.at(30, 20)));
    manager.penUp();
    OffscreenImage after = target->render(manager);
    EXPECT_EQ(countPixels(after, 0, 0, 64, 64, isClear), 64 * 64);
}
