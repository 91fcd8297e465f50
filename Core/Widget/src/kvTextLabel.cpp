/*
 * Draws one line of text at an offset from a chosen pair of viewport edges, cut to fit the right
 * edge. draw relies on placeText for the position and the shortened string; placeText in turn
 * loads the font through font().
 */
#include "kvTextLabel.h"

#include <GL/glew.h>

namespace Halden::Widget {

TextLabel::TextLabel(const std::string& text, uint32_t textFontSize)
    : TextLabel(text, text, textFontSize) {}

TextLabel::TextLabel(const std::string& name, const std::string& text, uint32_t textFontSize)
    : Widget(name), text(text), textFontSize(textFontSize) {}

TextLabel::~TextLabel() = default;

KvFont* TextLabel::font() {
    // A failed lookup leaves font_ null, so the next call tries again.
    if (!font_) font_ = KvFontRegistry::getFont("default", static_cast<int>(textFontSize));
    return font_;
}

float TextLabel::textWidth() {
    KvFont* f = font();
    if (!f) return 0.0f;
    GmBox2 b = f->boundingBox(text);
    return b.x1 - b.x0;
}

float TextLabel::textHeight() {
    font();
    return static_cast<float>(textFontSize);
}

bool TextLabel::placeText(GmVec2 vp, GmVec2& at, std::string& shown) {
    KvFont* f = font();
    if (!f) return false;
    float x = fromLeft ? position.x : vp.x - position.x;
    float y = fromBottom ? position.y : vp.y - position.y;
    float size = static_cast<float>(textFontSize);
    // Gives up only when the text lies wholly outside the viewport; a partly visible label goes
    // on.
    if (x < -textWidth() || x > vp.x) return false;
    if (y < -size || y > vp.y) return false;
    at = GmVec2(x, y);
    // Whole characters only: a cut UTF-8 sequence must never reach the font.
    shown = validUtf8(text);
    // With a viewport 100 wide and x = 80, characters are dropped until the rest is at most 20
    // wide. Nothing may remain; the result is still true, and render ignores an empty string.
    while (!shown.empty()) {
        GmBox2 b = f->boundingBox(shown);
        if (x + (b.x1 - b.x0) <= vp.x) break;
        dropLastCharacter(shown);
    }
    return true;
}

void TextLabel::draw() {
    GmVec2 at;
    std::string shown;
    if (!placeText(viewportSize(), at, shown)) return;
    glRasterPos2f(at.x, at.y);
    // font_ is set here, since placeText returns false without a font.
    font_->render(shown);
}

}  // namespace Halden::Widget
