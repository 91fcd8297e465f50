/*
 * Checks the Feature marker: its discs, cross and trail as pixels, its choice of colour, and its
 * hit tests under a view transform. Most tests place a marker through a Manager, set its public
 * flags and then draw it or probe it with points. hitTest also writes hitFlags and state, so the
 * order of probes matters to the checks that follow. The last test calls penDown without and then
 * with a current GL context.
 */
#include <EGL/egl.h>
#include <gtest/gtest.h>

#include "kvFeatureMarker.h"
#include "kvOffscreenContext.h"
#include "kvWidgetManager.h"
#include "kvWidgetTestSupport.h"

using namespace Halden;
using namespace Halden::Widget;
using namespace WidgetTest;

namespace {
auto_ref<Feature> marker(Manager& manager, GmVec2 at) {
    auto_ref<Feature> f(new Feature("track7", ""));
    manager.addChild(f);
    f->setPosition(at);
    return f;
}
const Pixel gold = {255, 214, 0, 255};
const Pixel magenta = {255, 0, 255, 178};
}  // namespace

TEST(Feature, AtScaleOneTheDiscsHaveRadiusFourAndAHalfGoldOverMagenta) {
    WIDGET_TARGET(target, 40, 40);
    Manager manager;
    auto_ref<Feature> f = marker(manager, GmVec2(20, 20));
    EXPECT_EQ(f->markerSize(), 3.0f);
    f->verified = true;
    f->setGroundPlane(true);
    OffscreenImage image = target->render(manager);
    // Pixel centres relative to the marker: (0.5, 2.5) inside both passes,
    // (0.5, 5.5) outside, (2.5, -4.5) only inside the shadow pass's disc.
    auto px = [&](float dx, float dy) {
        // Turns an offset from the marker into the pixel whose centre lies there: dx = -2.5 gives
        // 20 - 2.5 - 0.5 = 17, and the centre of pixel 17 is 17.5.
        return image.at(static_cast<int>(20 + dx - 0.5f), static_cast<int>(20 + dy - 0.5f));
    };
    // This point is about 2.5 from the centre and the clear one below about 5.5, on either side of
    // the radius of 4.5.
    EXPECT_EQ(px(0.5f, 2.5f), gold);
    EXPECT_EQ(px(-2.5f, 0.5f), gold);
    EXPECT_TRUE(isClear(px(0.5f, 5.5f)));
    EXPECT_TRUE(isClear(px(-5.5f, 0.5f)));
    // About 5.1 from the centre, so beyond the main disc. The mirrored point below is clear, which
    // shows that the shadow is shifted to the right and down.
    EXPECT_EQ(px(2.5f, -4.5f), gold);
    EXPECT_TRUE(isClear(px(-2.5f, 4.5f)));
    f->verified = false;
    // Pixel (20, 22) is the offset (0.5, 2.5) again, now without the gold pass over it.
    EXPECT_EQ(target->render(manager).at(20, 22), magenta);
}

TEST(Feature, TheCrossReachesThreePixelsAlongTheDiagonals) {
    WIDGET_TARGET(target, 40, 40);
    Manager manager;
    // At 20.5 the marker sits on a pixel centre, so the arms fall evenly on both sides.
    auto_ref<Feature> f = marker(manager, GmVec2(20.5f, 20.5f));
    // The alpha of 0 is not used: the cross is expected fully opaque.
    f->colour = {0, 1, 0, 0};
    OffscreenImage image = target->render(manager);
    const Pixel green = {0, 255, 0, 255};
    EXPECT_EQ(image.at(22, 22), green);
    EXPECT_EQ(image.at(18, 18), green);
    EXPECT_EQ(image.at(22, 18), green);
    EXPECT_TRUE(isClear(image.at(25, 25)));
    EXPECT_TRUE(isClear(image.at(20, 25)));
}

TEST(Feature, ColourRulesTakeTheFirstThatApplies) {
    Feature f("f", "");
    f.colour = {0.2f, 0.4f, 0.6f, 0.0f};
    struct Case {
        bool selected, dimmed, hit, pointOnly;
        // The expected colours show the order of the rules. pointOnly wins over everything, then a
        // selected or hit marker is yellow, darker if it is also dimmed, and otherwise the marker
        // keeps its own colour. Dimming alone changes nothing, and alpha is 1 throughout.
        Rgba expected;
    } cases[] = {
        {false, false, false, false, {0.2f, 0.4f, 0.6f, 1}},
        {false, false, true, false, {1, 1, 0, 1}},
        {true, false, false, false, {1, 1, 0, 1}},
        {true, true, true, false, {0.9f, 0.9f, 0, 1}},
        {false, true, false, false, {0.2f, 0.4f, 0.6f, 1}},
        {true, true, true, true, {1, 0.621f, 0.125f, 1}},
    };
    for (const Case& c : cases) {
        f.selected = c.selected;
        f.dimmed = c.dimmed;
        f.hitFlags = c.hit ? 3 : 0;
        f.pointOnly = c.pointOnly;
        EXPECT_EQ(f.markerColour(false), c.expected);
        // With true as the argument the result is opaque black, whatever the flags are.
        EXPECT_EQ(f.markerColour(true), (Rgba{0, 0, 0, 1}));
    }
}

TEST(Feature, PointOnlyDrawsNoTrail) {
    WIDGET_TARGET(target, 100, 100);
    Manager manager;
    auto_ref<Feature> f = marker(manager, GmVec2(10.5f, 10.5f));
    f->setTrail({GmVec2(30.5f, 60.5f), GmVec2(70.5f, 60.5f)});
    OffscreenImage trail = target->render(manager);
    EXPECT_GT(trail.at(50, 60)[3], 0);
    f->pointOnly = true;
    OffscreenImage none = target->render(manager);
    EXPECT_TRUE(isClear(none.at(50, 60)));
    // The colour for pointOnly in bytes: 0.621 * 255 is about 158 and 0.125 * 255 about 32.
    EXPECT_EQ(none.at(12, 12), (Pixel{255, 158, 32, 255}));
}

TEST(Feature, HitsWithinTheToleranceOfItsCentre) {
    Manager manager;
    auto_ref<Feature> f = marker(manager, GmVec2(100, 100));
    const GmVec2 tol(10, 10);
    // The point is 9 away on each axis but about 12.7 in a straight line, so the tolerance is
    // applied to each axis by itself.
    EXPECT_EQ(f->hitTest(GmVec2(91, 109), tol), 1);
    EXPECT_EQ(f->hitFlags, 3u);
    EXPECT_EQ(f->state, stateHot);
    EXPECT_EQ(f->hitTest(GmVec2(89, 100), tol), 0);
    EXPECT_EQ(f->hitTest(GmVec2(100, 111), tol), 0);
    // A miss clears what the earlier hit had stored.
    EXPECT_EQ(f->hitFlags, 0u);
    EXPECT_EQ(f->state, stateIdle);
    // Under a zoom the tolerance stays in buffer pixels.
    GmMatrix33 zoom;
    zoom.scale(4, 4);
    manager.setTransform(zoom);
    // The marker lies at 400 in buffer pixels, so 409 is 9 pixels away and hits, while 411 is 11
    // away and misses.
    EXPECT_EQ(f->hitTest(GmVec2(409, 400), tol), 1);
    EXPECT_EQ(f->hitTest(GmVec2(411, 400), tol), 0);
    // The miss just above cleared the flags, so a new hit gives reset something to clear.
    f->hitTest(GmVec2(409, 400), tol);
    f->reset();
    EXPECT_EQ(f->hitFlags, 0u);
}

TEST(Feature, TrailPiecesHitUnlessAxisParallel) {
    Manager manager;
    auto_ref<Feature> f = marker(manager, GmVec2(0, 0));
    f->lineSelectable = true;
    f->setTrail({GmVec2(0, 0), GmVec2(100, 0), GmVec2(100, 100), GmVec2(200, 150)});
    EXPECT_EQ(f->bounds(), GmBox2(0, 200, 0, 150));
    const GmVec2 tol(10, 10);
    EXPECT_EQ(f->hitTest(GmVec2(50, 0), tol), 0);
    EXPECT_EQ(f->hitTest(GmVec2(100, 50), tol), 0);
    // The last piece climbs from (100, 100) to (200, 150), and its middle is exactly (150, 125).
    EXPECT_EQ(f->hitTest(GmVec2(150, 125), tol), 1);
    // Six units above the line already misses, so a trail piece is held to less than the tolerance
    // of 10.
    EXPECT_EQ(f->hitTest(GmVec2(150, 131), tol), 0);
    f->lineSelectable = false;
    EXPECT_EQ(f->hitTest(GmVec2(150, 125), tol), 0);
    // A new position empties the trail but keeps its bounds.
    f->setPosition(GmVec2(5, 5));
    EXPECT_TRUE(f->trail().empty());
    EXPECT_EQ(f->bounds(), GmBox2(0, 200, 0, 150));
}

TEST(Feature, TooltipIsItsTextAtTheDrawnPosition) {
    WIDGET_TARGET(target, 100, 100);
    Manager manager;
    auto_ref<Feature> f(new Feature("t", "Track 3\nerror 0.4"));
    manager.addChild(f);
    f->setPosition(GmVec2(30, 60));
    EXPECT_EQ(f->tooltipColour, (Rgba{1, 1, 0, 1}));
    EXPECT_FALSE(f->tooltipBox);
    EXPECT_TRUE(f->tooltipOutline);
    f->alwaysShowTooltip = true;
    OffscreenImage image = target->render(manager);
    EXPECT_EQ(f->drawnPosition, GmVec2(30, 60));
    EXPECT_EQ(f->tooltipPosition(nullptr), GmVec2(30, 60));
    auto yellow = [](const Pixel& p) {
        return p[3] > 200 && p[0] > 200 && p[1] > 200 && p[2] < 60;
    };
    EXPECT_GT(countPixels(image, 30, 0, 100, 80, yellow), 10);
}

TEST(Feature, APressDrawsItsLabelOnlyWithACurrentContext) {
    Manager manager;
    auto_ref<Feature> f(new Feature("t", "label"));
    manager.addChild(f);
    GmMatrix33 zoom;
    zoom.scale(2, 2);
    manager.setTransform(zoom);
    // Releases any context that an earlier test left current, so that this press really happens
    // without one.
    Platform::OffscreenContext::releaseCurrent();
    ASSERT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    f->penDown(GmVec2(40, 60));
    // The press position is stored in view units: (40, 60) divided by the zoom of 2.
    EXPECT_EQ(f->pressPosition, GmVec2(20, 30));
    WIDGET_TARGET(target, 100, 100);
    f->penDown(GmVec2(10, 60));
    // Uses read and not render, so the bright pixels can come from the press alone.
    EXPECT_GT(countPixels(target->read(), 0, 0, 100, 100, isBright), 5);
}
