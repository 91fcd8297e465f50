/*
 * Draws a bevelled push button in the viewport's bottom-left corner and tracks the pen over it.
 * hitTest records the pointer and the hot state, penDown and penUp switch the pressed look and set
 * the point for a menu above the button, and draw turns these into pixels. The layers in draw
 * depend on their order: background, bevel and arrow, label, a pass that touches alpha alone, then
 * the tooltip on top.
 */
#include "kvContextMenuButton.h"

#include <GL/glew.h>

#include "kvWidgetManager.h"

namespace Halden::Widget {

namespace {
void whiteVertex(float x, float y, float alpha) {
    glColor4f(1.0f, 1.0f, 1.0f, alpha);
    glVertex2f(x, y);
}

void whiteLine(float x0, float y0, float x1, float y1, float alpha) {
    glColor4f(1.0f, 1.0f, 1.0f, alpha);
    Draw::drawLine(x0, y0, x1, y1);
}

// Takes two corners, while GmBox2 wants both x bounds before the y bounds.
void quad(float x0, float y0, float x1, float y1) {
    glBegin(GL_QUADS);
    Draw::rectVertices(GmBox2(x0, x1, y0, y1));
    glEnd();
}
}  // namespace

ContextMenuButton::ContextMenuButton(const std::string& name)
    : TextLabel(name, "Vantage Menu", 12) {
    tooltip = "Hotkey: Cmd-Click";
    tooltipFontSize = 14;
}

ContextMenuButton::~ContextMenuButton() = default;

// The tooltip follows the pointer, as hitTest stores each point that hits.
GmVec2 ContextMenuButton::tooltipPosition(KvFont*) {
    return hitPoint;
}

int32_t ContextMenuButton::hitTest(GmVec2 p, GmVec2) {
    bool hit = faceRight - faceWidth <= p.x && p.x <= faceRight && faceBottom <= p.y &&
               p.y <= faceBottom + faceHeight;
    if (hit) {
        hitPoint = p;
        state = stateHot;
        return hitActive;
    }
    // A miss also ends the pressed look, so a pen that slid off the face does not leave it
    // inverted.
    pressed = false;
    state = stateIdle;
    return hitNone;
}

// Empty, so a reset of the container keeps pressed and hitPoint; penUp or a missed hit test clears
// pressed.
void ContextMenuButton::reset() {}

void ContextMenuButton::penDown(GmVec2) {
    pressed = true;
    // Four units above the face: with the bottom at 0 and a height of 20, the menu's corner is at
    // (0, 24).
    menuAnchor = GmVec2(0.0f, faceBottom + faceHeight + 4.0f);
}

void ContextMenuButton::penUp(GmVec2) {
    pressed = false;
}

void ContextMenuButton::draw() {
    GmVec2 vp = viewportSize();
    if (vp != lastViewport) {
        faceBottom = 0;
        faceRight = faceWidth;
        lastViewport = vp;
    }
    const Rgba bg = manager ? manager->backgroundColour : Rgba{1.0f, 1.0f, 1.0f, 1.0f};
    const float r = bg[0], g = bg[1], b = bg[2];
    const float W = faceWidth, H = faceHeight, x1 = faceRight, y0 = faceBottom;
    {
        pushBlend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        AttributesPopper pop;
        glColor4f(r, g, b, 1.0f);
        quad(0, 0, W + 5, H + 5);
    }
    {
        // The alpha factors differ from the colour factors and lower the stored alpha: a line of
        // 0.35 over alpha 1 leaves 0.35 * 0.35 + 1 * (1 - 1), about 0.12. The later alpha pass
        // makes up for this.
        pushBlendSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA,
                          GL_ONE_MINUS_DST_ALPHA);
        AttributesPopper pop;
        whiteLine(W + 4, 0, W + 4, H + 4, 0.35f);
        whiteLine(W + 4, H + 4, 0, H + 4, 0.35f);
        whiteLine(W + 3, 0, W + 3, H + 3, 0.15f);
        whiteLine(W + 3, H + 3, 0, H + 3, 0.15f);
        glLineWidth(1.0f);
        // Two outlines, 1 and 2 units inside the face, fade in opposite directions: the outer one
        // shows at the bottom, the inner one at the top.
        glBegin(GL_LINE_LOOP);
        whiteVertex(x1 + 1 - W, y0 + 1, 0.15f);
        whiteVertex(x1 - 1, y0 + 1, 0.15f);
        whiteVertex(x1 - 1, y0 + H - 1, 0.0f);
        whiteVertex(x1 + 1 - W, y0 + H - 1, 0.0f);
        glEnd();
        glBegin(GL_LINE_LOOP);
        whiteVertex(x1 + 2 - W, y0 + 2, 0.0f);
        whiteVertex(x1 - 2, y0 + 2, 0.0f);
        whiteVertex(x1 - 2, y0 + H - 2, 0.2f);
        whiteVertex(x1 + 2 - W, y0 + H - 2, 0.2f);
        glEnd();
        // The face: a grey gradient that turns over while pressed.
        const float heights[5] = {y0 + 3, y0 + 1 + 0.25f * H, y0 + 0.5f * H, y0 - 1 + 0.75f * H,
                                  y0 - 3 + H};
        const float up[5] = {0.0f, 0.35f, 0.5f, 0.65f, 1.0f};
        const float fx0 = x1 - W + 2.5f, fx1 = x1 - 3;
        glBegin(GL_QUAD_STRIP);
        for (int i = 0; i < 5; ++i) {
            // Reading the table backwards swaps dark and light: the bottom edge is 0 at rest and 1
            // while pressed.
            float v = pressed ? up[4 - i] : up[i];
            glColor4f(v, v, v, 0.175f);
            glVertex2f(fx0, heights[i]);
            glVertex2f(fx1, heights[i]);
        }
        glEnd();
        // The arrow sits in a square of side H at the right end, behind this divider. With x1 =
        // 100 and H = 24 the divider is at 76 and the arrow spans 84 to 92, pointing up.
        const float sx = x1 - H;
        whiteLine(sx, y0 + 0.1f * H, sx, y0 + H - 0.1f * H, 0.25f);
        whiteLine(sx - 1, y0 + 0.2f * H, sx - 1, y0 + H - 0.2f * H, 0.3f);
        whiteLine(sx + 1, y0 + 0.2f * H, sx + 1, y0 + H - 0.2f * H, 0.3f);
        glColor4f(1.0f, 1.0f, 1.0f, 0.8f);
        glBegin(GL_TRIANGLES);
        glVertex2f(x1 - 2 * H / 3, y0 + H / 3);
        glVertex2f(x1 - H / 3, y0 + H / 3);
        glVertex2f(x1 - H / 2, y0 + 2 * H / 3);
        glEnd();
        whiteLine(x1 - 2 * H / 3, y0 + H / 3, x1 - H / 3, y0 + H / 3, 0.15f);
    }
    // The label contrasts with the background's mean: (0.2 + 0.4 + 0.6) / 3 = 0.4 counts as dark
    // and gets white text.
    const bool light = (r + g + b) / 3 >= 0.5f;
    const Rgba first = light ? Rgba{1.0f, 1.0f, 1.0f, 0.01f} : Rgba{0.0f, 0.0f, 0.0f, 0.7f};
    const Rgba second = light ? Rgba{0.0f, 0.0f, 0.0f, 0.99f} : Rgba{1.0f, 1.0f, 1.0f, 0.7f};
    fromLeft = fromBottom = true;
    position = GmVec2(3, 6);
    setColour(first);
    TextLabel::draw();
    // One unit below the first pass, which stays visible as an edge above the letters.
    position = GmVec2(3, 5);
    setColour(second);
    TextLabel::draw();
    {
        // These factors keep the colour already drawn and replace alpha with 1, so the button ends
        // up opaque where separate alpha factors are available.
        pushBlendSeparate(GL_ZERO, GL_ONE, GL_ONE, GL_ZERO);
        AttributesPopper pop;
        glColor4f(r, g, b, 1.0f);
        quad(0, 0, W + 3, H + 3);
    }
    {
        pushBlend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        AttributesPopper pop;
        drawTooltip();
    }
}

}  // namespace Halden::Widget
