/*
 * Checks how tooltips are laid out, drawn, shown and placed. The layout tests call layoutTooltip
 * directly and compare its numbers with the font's own measurements, with y growing upwards. The
 * drawing tests render off screen, read the pixels back and run the same layout again to learn
 * which pixels to look at. The last test covers the default position, which Tipped replaces with a
 * fixed one elsewhere.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "kvWidget.h"
#include "kvWidgetManager.h"
#include "kvWidgetSettings.h"
#include "kvWidgetTestSupport.h"

using namespace Halden;
using namespace Halden::Widget;
using namespace WidgetTest;

namespace {

// A widget whose tooltip goes where the test says.
class Tipped : public PlainWidget {
public:
    explicit Tipped(GmVec2 at) : PlainWidget("tipped"), at(at) {}
    GmVec2 tooltipPosition(KvFont*) override { return at; }
    GmVec2 at;
};

KvFont* font12() {
    return KvFontRegistry::getFont("default", 12);
}

}  // namespace

// The anchor is moved only as far as the margin asks. At x = 1 the text starts at 2.5, at x = 190
// its right edge stops at 200 - 2.5 = 197.5, and y = 50 is left alone.
TEST(Tooltip, StaysTwoAndAHalfPixelsInside) {
    KvFont* font = font12();
    ASSERT_NE(font, nullptr);
    const GmVec2 viewport(200, 100);
    TooltipLayout left = PlainWidget::layoutTooltip(*font, "Track 12", GmVec2(1, 50), viewport);
    EXPECT_EQ(left.position.x, 2.5f);
    EXPECT_EQ(left.position.y, 50.0f);
    GmBox2 bb = font->boundingBox("Track 12");
    TooltipLayout right = PlainWidget::layoutTooltip(*font, "Track 12", GmVec2(190, 50), viewport);
    EXPECT_FLOAT_EQ(right.position.x + (bb.x1 - bb.x0), 200 - 2.5f);
    // One line: the box is the text's box with the margin around it.
    EXPECT_FLOAT_EQ(right.box.x1 - right.box.x0, bb.x1 - bb.x0 + 5);
    ASSERT_EQ(left.lines.size(), 1u);
    // Too low and too high: one line is as high as its box.
    GmBox2 track = font->boundingBox("Track");
    EXPECT_FLOAT_EQ(
        PlainWidget::layoutTooltip(*font, "Track", GmVec2(50, -30), viewport).position.y, 2.5f);
    EXPECT_FLOAT_EQ(
        PlainWidget::layoutTooltip(*font, "Track", GmVec2(50, 130), viewport).position.y,
        100 - 2.5f - (track.y1 - track.y0));
}

// The doubled newline must change neither the lines nor the box, so both texts give two lines and
// a height of 2 line heights + 5. The 5 is the 2.5 margin on both sides, and it is all that
// remains of the width when no line is left.
TEST(Tooltip, EmptyLinesAreDroppedAndLinesAreALineHeightApart) {
    KvFont* font = font12();
    ASSERT_NE(font, nullptr);
    const GmVec2 viewport(300, 300);
    TooltipLayout one =
        PlainWidget::layoutTooltip(*font, "alpha\nbeta", GmVec2(100, 100), viewport);
    TooltipLayout two =
        PlainWidget::layoutTooltip(*font, "alpha\n\nbeta", GmVec2(100, 100), viewport);
    ASSERT_EQ(two.lines, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(one.lines, two.lines);
    EXPECT_EQ(two.lineSpacing, font->lineHeight());
    EXPECT_EQ(one.box, two.box);
    // The box spans the wider line and grows one line height per line.
    GmBox2 alpha = font->boundingBox("alpha");
    EXPECT_FLOAT_EQ(two.box.x1 - two.box.x0, alpha.x1 - alpha.x0 + 5);
    EXPECT_FLOAT_EQ(two.box.y1 - two.box.y0, 2 * font->lineHeight() + 5);
    TooltipLayout none = PlainWidget::layoutTooltip(*font, "\n\n", GmVec2(100, 100), viewport);
    EXPECT_TRUE(none.lines.empty());
    EXPECT_FLOAT_EQ(none.box.x1 - none.box.x0, 5);
}

TEST(Tooltip, DrawsAShadowedBoxAndOutlinedText) {
    WIDGET_TARGET(target, 200, 100);
    Manager manager;
    auto_ref<Tipped> w(new Tipped(GmVec2(40, 50)));
    manager.addChild(w.get(), true);
    w->tooltip = "Hello tooltip";
    w->alwaysShowTooltip = true;
    w->drawTooltip();
    OffscreenImage boxed = target->read();
    // Same text, anchor and viewport as the draw above, so this box is where the pixels should be.
    // Rounding the lower edges up and the upper ones down keeps the samples on fully covered
    // pixels.
    TooltipLayout t = PlainWidget::layoutTooltip(*font12(), w->tooltip, w->at, GmVec2(200, 100));
    const int x0 = static_cast<int>(std::ceil(t.box.x0)), x1 = static_cast<int>(t.box.x1);
    const int y0 = static_cast<int>(std::ceil(t.box.y0)), y1 = static_cast<int>(t.box.y1);
    // The box corner in (1, 1, 0.8) and its shadow 2 right, 3 down.
    EXPECT_EQ(boxed.at(x0, y1 - 1), (Pixel{255, 255, 204, 255}));
    // One pixel right of the box and two below its lower edge: outside the box, but inside a
    // shadow shifted by 2 and 3. Its alpha is 0.16 x 255, about 41.
    Pixel shadow = boxed.at(x1 + 1, y0 - 2);
    EXPECT_EQ(shadow[0], 0);
    EXPECT_NEAR(shadow[3], 41, 2);  // 0.4 blended over nothing: 0.4 * 0.4
    EXPECT_TRUE(isClear(boxed.at(x1 + 4, y0 - 2)));
    // Black text on the box.
    EXPECT_GT(countPixels(boxed, x0, y0, x1, y1, isDark), 10);

    // White text without a box must leave no dark pixel at all. The shadow would count as dark
    // too, being black with some alpha, so this also shows that it goes away with the box.
    w->tooltipBox = false;
    w->tooltipColour = {1, 1, 1, 1};
    ASSERT_TRUE(target->begin());
    w->drawTooltip();
    OffscreenImage plain = target->read();
    EXPECT_EQ(countPixels(plain, 0, 0, 200, 100, isDark), 0);
    EXPECT_GT(countPixels(plain, 0, 0, 200, 100, isBright), 10);

    // The box is still off, so the dark pixels that return can only come from the outline.
    w->tooltipOutline = true;
    ASSERT_TRUE(target->begin());
    w->drawTooltip();
    OffscreenImage outlined = target->read();
    EXPECT_GT(countPixels(outlined, 0, 0, 200, 100, isDark), 10);
}

TEST(Tooltip, ShownOnlyWithAManagerAndWhenHotOrPinned) {
    WIDGET_TARGET(target, 100, 100);
    auto_ref<Tipped> w(new Tipped(GmVec2(20, 50)));
    w->tooltip = "tip";
    w->alwaysShowTooltip = true;
    // Pinning is not enough without a manager. Drawing must then leave both the GL attribute stack
    // depth and the cleared pixels as they were.
    EXPECT_FALSE(w->showsTooltip());
    GLint depth = -1, after = -1;
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
    w->drawTooltip();
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &after);
    EXPECT_EQ(after, depth);
    EXPECT_EQ(countPixels(target->read(), 0, 0, 100, 100, isClear), 100 * 100);

    Manager manager;
    manager.addChild(w.get(), true);
    EXPECT_TRUE(w->showsTooltip());
    w->alwaysShowTooltip = false;
    EXPECT_FALSE(w->showsTooltip());
    // With the pin off, a state equal to the manager's tooltipState is what shows the tooltip.
    w->state = manager.tooltipState;
    EXPECT_TRUE(w->showsTooltip());
    EXPECT_FALSE(tooltipsDisabled);
}

// The default offset from the pen is (5, -28). Without a manager the pen counts as the origin;
// with the pen at (100, 200) the result is (105, 172).
TEST(Tooltip, FollowsThePenOfTheManager) {
    Manager manager;
    auto_ref<PlainWidget> w(new PlainWidget("w"));
    EXPECT_EQ(w->tooltipPosition(nullptr), GmVec2(5, -28));
    manager.addChild(w);
    manager.penPosition = GmVec2(100, 200);
    EXPECT_EQ(w->tooltipPosition(nullptr), GmVec2(105, 172));
}
