/*
 * Tracks a box dragged out with the pen and tells which points lie inside it. penDown sets the
 * anchor, penDrag rebuilds the box from anchor to pen, and penUp ends the drag but leaves the box
 * for contains and hasArea. Anchor and box are held in inverse-transformed coordinates, so draw
 * maps the corners forward again.
 */
#include "kvDragSelector.h"

#include <GL/glew.h>

#include <algorithm>

namespace Halden::Widget {

DragSelector::DragSelector(const std::string& name) : Widget(name) {}

DragSelector::~DragSelector() = default;

int32_t DragSelector::hitTest(GmVec2, GmVec2) {
    // Hits at any point, so a container that reaches this widget tests none of the children after
    // it.
    return hitActive;
}

void DragSelector::penDown(GmVec2 point) {
    box = GmBox2();
    if (!suppressClick) clicked = true;
    anchor = inverseTransformPoint(point);
}

void DragSelector::penDrag(GmVec2 point) {
    GmVec2 q = inverseTransformPoint(point);
    // Min and max keep the box ordered whichever way the pen moves: anchor (5, 5) and pen (2, 9)
    // give x 2..5 and y 5..9.
    box = GmBox2(std::min(anchor.x, q.x), std::max(anchor.x, q.x), std::min(anchor.y, q.y),
                 std::max(anchor.y, q.y));
    if (q.x != anchor.x || q.y != anchor.y) {
        clicked = false;
        dragging = true;
    }
}

void DragSelector::penUp(GmVec2) {
    dragging = false;
}

void DragSelector::draw() {
    if (!drawBand || !dragging) return;
    GmVec2 a = transformPoint(GmVec2(box.x0, box.y0));
    GmVec2 b = transformPoint(GmVec2(box.x1, box.y1));
    glColor4f(0.59f, 0.59f, 0.59f, 1.0f);
    glBegin(GL_LINE_LOOP);
    glVertex3f(a.x, a.y, 0.0f);
    glVertex3f(b.x, a.y, 0.0f);
    glVertex3f(b.x, b.y, 0.0f);
    glVertex3f(a.x, b.y, 0.0f);
    glEnd();
}

bool DragSelector::contains(GmVec2 p) const {
    return box.contains(p);
}

bool DragSelector::containsAny(const std::vector<GmVec2>& points) const {
    return std::any_of(points.begin(), points.end(), [&](const GmVec2& p) { return contains(p); });
}

bool DragSelector::hasArea() const {
    return box.x0 != box.x1 && box.y0 != box.y1;
}

}  // namespace Halden::Widget
