/*
 * Base behaviour for widgets: the link to a manager, the tooltip, and pen, draw and update
 * handlers that do nothing until overridden. drawTooltip takes an anchor from tooltipPosition,
 * lets layoutTooltip split the text and push it inside the viewport, then paints box, outline and
 * text in that order. Without a manager no tooltip is shown.
 */
#include "kvWidget.h"

#include <GL/glew.h>

#include "kvString.h"
#include "kvWidgetContainer.h"
#include "kvWidgetManager.h"
#include "kvWidgetSettings.h"

namespace Halden::Widget {

namespace {
const Rgba tooltipShadowColour = {0.0f, 0.0f, 0.0f, 0.4f};
const Rgba tooltipBoxColour = {1.0f, 1.0f, 0.8f, 1.0f};
const Rgba tooltipOutlineColour = {0.0f, 0.0f, 0.0f, 1.0f};
const float tooltipMargin = 2.5f;

void drawLines(const KvFont& font, const TooltipLayout& t, float x, float y) {
    for (std::size_t i = 0; i < t.lines.size(); ++i) {
        double lineY = static_cast<double>(y) - static_cast<double>(i) * t.lineSpacing;
        glRasterPos2f(x, static_cast<float>(lineY));
        font.render(t.lines[i]);
    }
}
}  // namespace

Widget::Widget(const std::string& name) : name(name) {}

Widget::~Widget() = default;

// The manager also becomes the drawing parent, so transforms and redraw requests go to it. A
// widget that is a container too hands the manager on to its children; the qualified call reaches
// Container's version without virtual dispatch. Null detaches the whole subtree.
void Widget::setManager(Manager* m) {
    manager = m;
    parent = m;
    if (auto* c = dynamic_cast<Container*>(this)) c->Container::setManager(m);
}

bool Widget::showsTooltip() const {
    // alwaysShowTooltip replaces the state test but not the need for a manager.
    return manager && (state == manager->tooltipState || alwaysShowTooltip);
}

Param::ParamSet* Widget::paramSet() const {
    return manager ? manager->paramSet : nullptr;
}

// On false from the first check, out is left untouched, so callers must test the result before
// reading it.
bool Widget::getViewport(float out[3]) const {
    if (!askHost || !manager || !manager->host) return false;
    return manager->host->getViewport(out);
}

// Works in y-up coordinates, with p as the baseline start of the first line. h is the height kept
// free above p, and bh - h is what hangs below the first line.
TooltipLayout Widget::layoutTooltip(const KvFont& font, const std::string& text, GmVec2 p,
                                    GmVec2 viewport) {
    TooltipLayout t;
    GmBox2 bb = font.boundingBox(text);
    t.lines = tokenize("\n", text);
    t.lineSpacing = font.lineHeight();
    GmBox2 b;
    float h;
    if (t.lines.size() == 1) {
        b = bb;
        h = bb.y1 - bb.y0;
    } else {
        // The box grows down by one line height per line and to the widest line.
        b = GmBox2(bb.x0, bb.x0, bb.y1, bb.y1);
        for (const std::string& line : t.lines) {
            GmBox2 lb = font.boundingBox(line);
            float w = lb.x1 - lb.x0;
            if (w > b.x1 - b.x0) b.x1 = b.x0 + w;
            b.y0 -= t.lineSpacing;
        }
        h = t.lineSpacing;
    }
    const float m = tooltipMargin;
    float bw = b.x1 - b.x0, bh = b.y1 - b.y0;
    // The right and top limits are applied last and win when the text doesn't fit: 120 wide in a
    // viewport of 100 gives x = 100 - 2.5 - 120 = -22.5.
    if (p.x - m < 0) p.x = m;
    if (p.x + m + bw > viewport.x) p.x = viewport.x - m - bw;
    // Lifts the first line until the last one fits. Three lines of spacing 14 at y = 10 give bh =
    // 42 and h = 14, so y becomes 2.5 - 14 + 42 = 30.5, and the lines sit at 30.5, 16.5 and 2.5.
    if (p.y - m + h - bh < 0) p.y = m - h + bh;
    if (p.y + m + h > viewport.y) p.y = viewport.y - m - h;
    t.position = p;
    t.box = GmBox2(p.x + b.x0 - m, p.x + b.x1 + m, p.y + b.y0 - m, p.y + b.y1 + m);
    return t;
}

void Widget::drawTooltip() {
    if (!showsTooltip() || tooltipsDisabled || tooltip.empty()) return;
    KvFont* font = KvFontRegistry::getFont("default", static_cast<int>(tooltipFontSize));
    if (!font) return;
    // Pushes GL attributes, so the early returns have to stay above this line to keep the
    // attribute stack balanced.
    pushBlend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    AttributesPopper pop;
    GmVec2 p = tooltipPosition(font);
    TooltipLayout t = layoutTooltip(*font, tooltip, p, viewportSize());
    const GmBox2& r = t.box;
    if (tooltipBox) {
        setColour(tooltipShadowColour);
        glRectf(r.x0 + 2, r.y0 - 3, r.x1 + 2, r.y1 - 3);
        setColour(tooltipBoxColour);
        glRectf(r.x0, r.y0, r.x1, r.y1);
    }
    float px = t.position.x, py = t.position.y;
    if (tooltipOutline) {
        // The outline is the same text drawn four times, one unit off along each diagonal, with
        // the coloured text on top afterwards.
        setColour(tooltipOutlineColour);
        drawLines(*font, t, px - 1, py + 1);
        drawLines(*font, t, px + 1, py + 1);
        drawLines(*font, t, px - 1, py - 1);
        drawLines(*font, t, px + 1, py - 1);
    }
    setColour(tooltipColour);
    drawLines(*font, t, px, py);
}

GmVec2 Widget::tooltipPosition(KvFont*) {
    GmVec2 offset(5.0f, -28.0f);
    return manager ? manager->penPosition + offset : offset;
}

int32_t Widget::hitTest(GmVec2, GmVec2) {
    return hitNone;
}
void Widget::reset() {}
void Widget::penDown(GmVec2) {}
void Widget::penUp(GmVec2) {}
void Widget::penDrag(GmVec2) {}
void Widget::draw() {}
void Widget::update() {}

}  // namespace Halden::Widget
