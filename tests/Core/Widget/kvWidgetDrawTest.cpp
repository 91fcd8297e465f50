/*
 * Checks the drawing helpers: mapping without a parent, the segment and cross hit tests, the
 * brackets that set and restore GL state, and pixel read-back. The GL tests make a target with
 * WIDGET_TARGET first, since GL calls need a current context. They then compare state captured
 * before a push with state after its pop, or look at the pixels drawn. glew.h stands first because
 * it must precede other headers that bring in the GL ones.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "kvWidgetDraw.h"
#include "kvWidgetTestSupport.h"

using Halden::Widget::Draw;
using namespace WidgetTest;

TEST(Draw, WithoutAParentMapsPointsToThemselves) {
    Draw d;
    GmMatrix33 m;
    m.scale(3, 4).translate(5, 6);
    // With no parent to hold a transform, these calls have nothing to change, so the mappings
    // below stay the identity.
    d.setTransform(m);
    d.scale(GmVec2(2, 2));
    d.translate(GmVec2(1, 1));
    d.rotate(0.5f);
    d.ortho(GmVec2(0, 0), GmVec2(10, 10));
    d.multiplyTransform(m);
    d.pushTransform();
    d.popTransform();
    d.requestRedraw();
    const GmVec2 p(3.25f, -7.5f);
    EXPECT_EQ(d.transformPoint(p), p);
    EXPECT_EQ(d.inverseTransformPoint(p), p);
    EXPECT_EQ(d.transformVector(p), p);
    EXPECT_EQ(d.inverseTransformVector(p), p);
    EXPECT_EQ(d.pixelScale(), 1.0f);
    EXPECT_EQ(d.currentTransform(), GmMatrix33::identity);
    EXPECT_EQ(d.inverseTransform(), GmMatrix33::identity);
}

// The longer axis leads: the ends are extended by that axis's tolerance, and the distance beside
// the line is measured along the other axis, not at right angles. For (0, 0) to (10, 10) and the
// point (6, 5), the line has x = 5 at y = 5, so the offset is 1, equal to tol.x, and the point is
// near; 6.01 is not. Equality counts as near, and the two tolerances differ so that a case shows
// which one applied.
TEST(Draw, NearSegmentIsABoxTestLedByTheLongerAxis) {
    const GmVec2 tol(1, 2);
    struct Case {
        GmVec2 a, b, p;
        bool near;
        const char* what;
    } cases[] = {
        {{5, 5}, {5, 5}, {6, 7}, true, "point segment: the tolerance box around a"},
        {{5, 5}, {5, 5}, {6.01f, 5}, false, "point segment: just outside in x"},
        {{5, 5}, {5, 5}, {5, 7.01f}, false, "point segment: just outside in y"},
        {{0, 0}, {10, 0}, {11, 0}, true, "exactly the tolerance beyond an end (x leads)"},
        {{0, 0}, {10, 0}, {11.01f, 0}, false, "a little further"},
        {{0, 0}, {10, 0}, {-1, 2}, true, "before the start, within both tolerances"},
        {{0, 0}, {10, 0}, {5, 2.01f}, false, "above the line by more than tol.y"},
        {{0, 0}, {0, 10}, {0, 12}, true, "vertical: led by y, tol.y beyond the end"},
        {{0, 0}, {0, 10}, {0, 12.01f}, false, "vertical: a little further"},
        {{0, 0}, {0, 10}, {1, 5}, true, "vertical: tol.x beside"},
        // At 45 degrees y leads: the end test uses tol.y = 2.
        {{0, 0}, {10, 10}, {12, 12}, true, "45 degrees: tol.y beyond the end along y"},
        {{0, 0}, {10, 10}, {11.5f, 12.01f}, false, "45 degrees: further along y"},
        {{0, 0}, {10, 10}, {6, 5}, true, "45 degrees: one unit beside in x"},
        {{0, 0}, {10, 10}, {6.01f, 5}, false, "45 degrees: more than tol.x beside"},
    };
    for (const Case& c : cases) EXPECT_EQ(Draw::nearSegment(c.a, c.b, c.p, tol), c.near) << c.what;
    // Either arm of a cross, far from the other.
    EXPECT_TRUE(Draw::nearCross(GmVec2(0, 0), GmVec2(10.5f, 0), 10, GmVec2(1, 1)));
    EXPECT_TRUE(Draw::nearCross(GmVec2(0, 0), GmVec2(0, -10.5f), 10, GmVec2(1, 1)));
    // (5, 5) is inside the cross's bounding square yet 5 away from both arms.
    EXPECT_FALSE(Draw::nearCross(GmVec2(0, 0), GmVec2(5, 5), 10, GmVec2(1, 1)));
}

namespace {
// Snapshot of the state the blend and logic-op brackets change, so that a pop can be compared with
// the start.
struct BlendState {
    bool blend, logic;
    GLint src, dst, srcAlpha, dstAlpha;
};
BlendState blendState() {
    BlendState s;
    s.blend = glIsEnabled(GL_BLEND);
    s.logic = glIsEnabled(GL_COLOR_LOGIC_OP);
    glGetIntegerv(GL_BLEND_SRC_RGB, &s.src);
    glGetIntegerv(GL_BLEND_DST_RGB, &s.dst);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.srcAlpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &s.dstAlpha);
    return s;
}
void expectSame(const BlendState& a, const BlendState& b) {
    EXPECT_EQ(a.blend, b.blend);
    EXPECT_EQ(a.logic, b.logic);
    EXPECT_EQ(a.src, b.src);
    EXPECT_EQ(a.dst, b.dst);
    EXPECT_EQ(a.srcAlpha, b.srcAlpha);
    EXPECT_EQ(a.dstAlpha, b.dstAlpha);
}
}  // namespace

TEST(Draw, BracketsSetAndRestoreBlending) {
    WIDGET_TARGET(target, 8, 8);
    // Both starting states are tried, since a pop that merely disabled blending would pass with
    // the first alone.
    for (bool startEnabled : {false, true}) {
        if (startEnabled) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ZERO);
        } else {
            glDisable(GL_BLEND);
        }
        // GL skips blending while the colour logic op is enabled, so the blend brackets must turn
        // it off and their pop must bring it back.
        glEnable(GL_COLOR_LOGIC_OP);
        const BlendState before = blendState();

        Draw off;
        // With this flag set, pushBlend still opens a bracket but leaves blending disabled, so the
        // pop is needed all the same.
        off.blendingOff = true;
        off.pushBlend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_COLOR_LOGIC_OP));
        Draw::popAttributes();
        expectSame(blendState(), before);

        Draw on;
        on.pushBlend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        BlendState inside = blendState();
        EXPECT_TRUE(inside.blend);
        EXPECT_EQ(inside.src, GL_SRC_ALPHA);
        Draw::popAttributes();
        expectSame(blendState(), before);

        // Blending on whatever blendingOff says; separate alpha factors with GL 1.4.
        off.pushBlendSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
        inside = blendState();
        EXPECT_TRUE(inside.blend);
        EXPECT_FALSE(inside.logic);
        if (GLEW_VERSION_1_4) {
            EXPECT_EQ(inside.srcAlpha, GL_ONE);
            EXPECT_EQ(inside.dstAlpha, GL_ZERO);
        }
        Draw::popAttributes();
        expectSame(blendState(), before);

        Draw::pushLogicOp(GL_XOR);
        EXPECT_TRUE(glIsEnabled(GL_COLOR_LOGIC_OP));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        Draw::popLogicOp();
        expectSame(blendState(), before);

        on.pushSmoothing(2);
        EXPECT_TRUE(glIsEnabled(GL_LINE_SMOOTH));
        EXPECT_FALSE(glIsEnabled(GL_POINT_SMOOTH));
        Draw::popSmoothing();
        EXPECT_FALSE(glIsEnabled(GL_LINE_SMOOTH));

        Draw::pushLineStipple(2, 0x0F0F);
        EXPECT_TRUE(glIsEnabled(GL_LINE_STIPPLE));
        Draw::popLineStipple();
        EXPECT_FALSE(glIsEnabled(GL_LINE_STIPPLE));
    }
    // Unpaired brackets that underflow or overflow the attribute stack, or a rejected enum, would
    // show up here.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(Draw, APopperRestoresOnUnwind) {
    WIDGET_TARGET(target, 8, 8);
    glDisable(GL_BLEND);
    GLint depth = -1, after = -1;
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
    Draw d;
    try {
        d.pushBlend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // Declared after the push so that its destructor does the matching pop; when the throw
        // leaves the block, no other code does.
        Draw::AttributesPopper pop;
        throw std::runtime_error("handler failed");
    } catch (const std::runtime_error&) {
    }
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &after);
    EXPECT_EQ(after, depth);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST(Draw, CrossGapOpensAtSizeEight) {
    WIDGET_TARGET(target, 40, 40);
    glColor4f(1, 1, 1, 1);
    // Half-unit coordinates fall on pixel centres, so the thin arms land in one pixel row and
    // column.
    const GmVec2 left(10.5f, 20.5f), right(30.5f, 20.5f);
    Draw::drawCross(left, true, 7.9f);
    Draw::drawCross(right, true, 8.0f);
    OffscreenImage image = target->read();
    // Pixel (10, 20) is the left cross's centre, (30, 20) the right one's.
    EXPECT_TRUE(isBright(image.at(10, 20)));
    EXPECT_TRUE(isBright(image.at(6, 20)));
    // At size 8 the centre and the pixels 2 away (28 = 30 - 2, 22 = 20 + 2) are open, while those
    // 6 away are drawn.
    EXPECT_TRUE(isClear(image.at(30, 20)));
    EXPECT_TRUE(isClear(image.at(28, 20)));
    EXPECT_TRUE(isClear(image.at(30, 22)));
    EXPECT_TRUE(isBright(image.at(24, 20)));
    EXPECT_TRUE(isBright(image.at(30, 14)));
}

TEST(OffscreenTarget, ReadsBackUnpremultipliedWithRowZeroAtTheBottom) {
    // Colours become c * 255 / alpha, rounded down and capped at 255; alpha 0 leaves the pixel as
    // it is. 64 at alpha 128 gives 127.5, so 127; 200 at alpha 100 gives 510, so 255.
    std::vector<std::uint8_t> px = {10, 20,  30,  0, 64, 32,  0, 128, 200, 100,
                                    50, 100, 255, 0, 9,  255, 1, 1,   1,   3};
    Halden::Widget::unpremultiply(px);
    EXPECT_EQ(px, (std::vector<std::uint8_t>{10,  20,  30,  0, 127, 63,  0,  128, 255, 255,
                                             127, 100, 255, 0, 9,   255, 85, 85,  85,  3}));
    WIDGET_TARGET(a, 16, 8);
    auto b = OffscreenTarget::create(4, 4);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(a->begin({0, 0, 0, 0}));
    // Read-back divides by alpha: 0.5 / 0.5 gives 255, 0.25 / 0.5 gives about 128, and 1.0 / 0.5
    // is capped at 255.
    glColor4f(0.5f, 0.25f, 1.0f, 0.5f);
    glRectf(0, 0, 16, 2);  // the bottom two rows, written without blending
    ASSERT_TRUE(b->begin({1, 0, 0, 1}));
    OffscreenImage image = a->read();  // back on a after drawing into b
    ASSERT_EQ(image.width, 16);
    ASSERT_EQ(image.height, 8);
    Pixel bottom = image.at(3, 1);
    EXPECT_NEAR(bottom[0], 255, 2);
    EXPECT_NEAR(bottom[1], 128, 2);
    EXPECT_EQ(bottom[2], 255);
    EXPECT_NEAR(bottom[3], 128, 1);
    EXPECT_TRUE(isClear(image.at(3, 2)));
    EXPECT_EQ(b->read().at(0, 0), (Pixel{255, 0, 0, 255}));
}
