/*
 * Checks how a text label measures itself and how placeText decides whether and where to show it.
 * placeText returns false for a label off the viewport; otherwise it gives the start point and the
 * text to show, cut to fit the right edge. Drawing is tested separately, by reading pixels back
 * from an off-screen target.
 */
#include <gtest/gtest.h>

#include "kvTextLabel.h"
#include "kvWidgetTestSupport.h"

using namespace Halden;
using namespace Halden::Widget;
using namespace WidgetTest;

namespace {
float widthOf(KvFont* f, const std::string& s) {
    GmBox2 b = f->boundingBox(s);
    return b.x1 - b.x0;
}
}  // namespace

TEST(TextLabel, MeasuresWithTheBuiltInFont) {
    TextLabel empty("", 12);
    EXPECT_EQ(empty.name, "");
    EXPECT_EQ(empty.textWidth(), 0.0f);
    // The height is the size given, not the font's line height, which is larger than the size.
    EXPECT_EQ(empty.textHeight(), 12.0f);
    TextLabel label("label", "Vantage", 14);
    ASSERT_NE(label.font(), nullptr);
    EXPECT_EQ(label.font(), KvFontRegistry::getFont("default", 14));
    EXPECT_GT(label.textWidth(), 20.0f);
    EXPECT_EQ(label.textHeight(), 14.0f);
}

TEST(TextLabel, IsSkippedBeyondTheRightAndTopEdges) {
    TextLabel label("Vantage", 12);
    const GmVec2 viewport(200, 100);
    GmVec2 at;
    std::string shown;
    // At x = 200 the label touches the edge: it is still placed, but no character fits, so the
    // text comes back empty.
    label.position = GmVec2(200, 50);
    EXPECT_TRUE(label.placeText(viewport, at, shown));
    EXPECT_EQ(shown, "");
    label.position = GmVec2(201, 50);
    EXPECT_FALSE(label.placeText(viewport, at, shown));
    label.position = GmVec2(-label.textWidth(), 50);
    EXPECT_TRUE(label.placeText(viewport, at, shown));
    label.position = GmVec2(-label.textWidth() - 1, 50);
    EXPECT_FALSE(label.placeText(viewport, at, shown));
    // The text is 12 high, so at y = -12 its top just touches the bottom edge and still counts.
    label.position = GmVec2(10, -12);
    EXPECT_TRUE(label.placeText(viewport, at, shown));
    label.position = GmVec2(10, -12.5f);
    EXPECT_FALSE(label.placeText(viewport, at, shown));
    label.position = GmVec2(10, 100.5f);
    EXPECT_FALSE(label.placeText(viewport, at, shown));
    // Counted from the right and the top.
    label.fromLeft = false;
    label.fromBottom = false;
    // x = 200 - 10 = 190 and y = 100 - 30 = 70; the size of the text plays no part.
    label.position = GmVec2(10, 30);
    EXPECT_TRUE(label.placeText(viewport, at, shown));
    EXPECT_EQ(at, GmVec2(190, 70));
}

TEST(TextLabel, KeepsTheLongestPrefixEndingBeforeTheRightEdge) {
    TextLabel label("Overlay text is shortened", 12);
    KvFont* f = label.font();
    ASSERT_NE(f, nullptr);
    const GmVec2 viewport(100, 50);
    label.position = GmVec2(40, 10);
    GmVec2 at;
    std::string shown;
    ASSERT_TRUE(label.placeText(viewport, at, shown));
    ASSERT_FALSE(shown.empty());
    ASSERT_LT(shown.size(), label.text.size());
    EXPECT_EQ(label.text.compare(0, shown.size(), shown), 0);
    EXPECT_LE(40 + widthOf(f, shown), 100);
    // One more character would cross x = 100, so the prefix is the longest that fits.
    EXPECT_GT(40 + widthOf(f, label.text.substr(0, shown.size() + 1)), 100);
    label.position = GmVec2(0, 10);
    label.text = "fits";
    ASSERT_TRUE(label.placeText(viewport, at, shown));
    EXPECT_EQ(shown, "fits");
    // Multi-byte characters are dropped whole, and bad bytes never pass.
    label.text =
        "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3";
    label.position = GmVec2(60, 10);
    ASSERT_TRUE(label.placeText(viewport, at, shown));
    EXPECT_FALSE(shown.empty());
    // validUtf8 leaves valid text unchanged, so equality means that no character was cut in half.
    EXPECT_EQ(validUtf8(shown), shown);
}

TEST(TextLabel, DrawsInTheCurrentColour) {
    WIDGET_TARGET(target, 100, 30);
    TextLabel label("Label", 14);
    label.position = GmVec2(5, 8);
    Draw::setColour({1, 1, 1, 1});
    label.draw();
    OffscreenImage image = target->read();
    EXPECT_GT(countPixels(image, 0, 0, 100, 30, isBright), 10);
    EXPECT_EQ(countPixels(image, 0, 0, 100, 30, isDark), 0);
}
