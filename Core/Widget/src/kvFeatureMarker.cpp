/*
 * Draws a cross marker at a transformed position, with optional discs, a trail of line segments, a
 * shadow copy and a tooltip, and hit tests the marker and the trail. hitTest leaves its result in
 * hitFlags, which markerColour reads at the next draw. draw stores the transformed position in
 * drawnPosition before it asks for the tooltip, because tooltipPosition returns that value.
 * setPosition clears the trail, so it has to come before setTrail.
 */
#include "kvFeatureMarker.h"

#include <EGL/egl.h>
#include <GL/glew.h>

#include <cmath>

#include "kvWidgetSettings.h"

namespace Halden::Widget {

namespace {

const Rgba magenta = {1.0f, 0.0f, 1.0f, 0.7f};
const Rgba goldOutline = {1.0f, 0.84f, 0.0f, 0.7f};
const Rgba gold = {1.0f, 0.84f, 0.0f, 1.0f};

// 41 points at 0, 9, ... 360 degrees; the first and last coincide.
struct Circle {
    float c[41], s[41];
    Circle() {
        for (int i = 0; i < 41; ++i) {
            double a = i * 9.0 * M_PI / 180.0;
            c[i] = static_cast<float>(std::cos(a));
            s[i] = static_cast<float>(std::sin(a));
        }
    }
};
const Circle circle;

void circleStrip(GmVec2 q, float r, const Rgba& colour) {
    Draw::setColour(colour);
    glBegin(GL_LINE_STRIP);
    for (int i = 0; i < 41; ++i) glVertex2f(q.x + r * circle.c[i], q.y + r * circle.s[i]);
    glEnd();
}

// The centre comes first, then the rim; the repeated first rim point closes the last of the 40
// wedges.
void disc(GmVec2 q, float r, const Rgba& colour) {
    Draw::setColour(colour);
    glBegin(GL_TRIANGLE_FAN);
    glVertex2f(q.x, q.y);
    for (int i = 0; i < 41; ++i) glVertex2f(q.x + r * circle.c[i], q.y + r * circle.s[i]);
    glEnd();
}

GmVec2 unit(GmVec2 v) {
    float len = std::sqrt(v.x * v.x + v.y * v.y);
    // A zero vector has no direction; returning early avoids a division by zero when the transform
    // collapses an axis.
    return len > 0 ? v / len : GmVec2();
}

}  // namespace

Feature::Feature(const std::string& name, const std::string& text) : Widget(name), text_(text) {
    tooltip = text;
    tooltipColour = {1.0f, 1.0f, 0.0f, 1.0f};
    tooltipBox = false;
    tooltipOutline = true;
}

Feature::~Feature() = default;

void Feature::setPosition(GmVec2 p) {
    position_ = p;
    trail_.clear();
}

void Feature::setTrail(const std::vector<GmVec2>& points) {
    trail_ = points;
    // The box starts as the single point position_ and grows from there, so it covers the marker
    // as well as the trail. hitTest uses it to reject far points before it walks the segments.
    bounds_ = GmBox2(position_.x, position_.x, position_.y, position_.y);
    for (const GmVec2& p : trail_) bounds_.extend(p);
}

float Feature::markerSize() const {
    // Half the width of the cross, scaled by pixelScale: a scale of 2 gives 6, and the circles in
    // drawMarker then get radius 9.
    return 3.0f * pixelScale();
}

// The first matching case wins: shadow beats everything, then pointOnly, then selected with
// dimmed, then selected or hit. The widget's own colour is used only when none of them applies.
Rgba Feature::markerColour(bool shadow) const {
    if (shadow) return {0.0f, 0.0f, 0.0f, 1.0f};
    if (pointOnly) return {1.0f, 0.621f, 0.125f, 1.0f};
    if (selected && dimmed) return {0.9f, 0.9f, 0.0f, 1.0f};
    if (selected || (hitFlags & 3u) == 3u) return {1.0f, 1.0f, 0.0f, 1.0f};
    return {colour[0], colour[1], colour[2], 1.0f};
}

void Feature::setMarkerColour(bool shadow) const {
    setColour(markerColour(shadow));
}

void Feature::drawMarker(GmVec2 q, bool shadow) {
    const float s = markerSize(), r = 1.5f * s;
    if (groundPlane_) {
        circleStrip(q, r, magenta);
        disc(q, r, magenta);
    }
    if (verified) {
        if (!groundPlane_) circleStrip(q, r, goldOutline);
        disc(q, r, gold);
    }
    setMarkerColour(shadow);
    // The cross and the trail in one batch of segments.
    glBegin(GL_LINES);
    glVertex2f(q.x - s, q.y - s);
    glVertex2f(q.x + s, q.y + s);
    glVertex2f(q.x - s, q.y + s);
    glVertex2f(q.x + s, q.y - s);
    if (!pointOnly && trail_.size() >= 2) {
        // q already includes the shadow offset, but the trail points are transformed here, so they
        // need it added separately.
        const GmVec2 offset = shadow ? markerShadowOffset : GmVec2();
        GmVec2 a = transformPoint(trail_[0]) + offset;
        for (std::size_t i = 1; i < trail_.size(); ++i) {
            GmVec2 b = transformPoint(trail_[i]) + offset;
            // GL_LINES takes vertices in pairs, so each inner trail point is sent twice: 3 points
            // make 2 segments and 4 vertices.
            glVertex2f(a.x, a.y);
            glVertex2f(b.x, b.y);
            a = b;
        }
    }
    glEnd();
}

void Feature::draw() {
    GmVec2 c = transformPoint(position_);
    // The shadow goes first so that the real marker is painted over it.
    drawMarker(c + markerShadowOffset, true);
    drawMarker(c, false);
    tooltip = text_;
    drawnPosition = c;
    drawTooltip();
}

GmVec2 Feature::tooltipPosition(KvFont*) {
    return drawnPosition;
}

int32_t Feature::hitTest(GmVec2 p, GmVec2 t) {
    hitFlags = 0;
    const GmVec2 c = transformPoint(position_);
    const float s = markerSize();
    // Directions of the transformed axes at unit length: the arms follow a rotation, while their
    // length stays s whatever the zoom.
    const GmVec2 u = unit(transformVector(GmVec2(1.0f, 0.0f)));
    const GmVec2 v = unit(transformVector(GmVec2(0.0f, 1.0f)));
    // Both arms must be near, which leaves a box around the centre. With c = (100, 100), s = 3, t
    // = (4, 4) and no rotation, one arm accepts x 93..107 and y 96..104, the other the reverse, so
    // together they accept 96..104 on both axes.
    if (nearSegment(c - u * s, c + u * s, p, t) && nearSegment(c - v * s, c + v * s, p, t)) {
        hitFlags = 3;
    } else if (lineSelectable && trail_.size() >= 2) {
        const GmVec2 lo = transformPoint(GmVec2(bounds_.x0, bounds_.y0));
        const GmVec2 hi = transformPoint(GmVec2(bounds_.x1, bounds_.y1));
        if (lo.x - t.x <= p.x && p.x <= hi.x + t.x && lo.y - t.y <= p.y && p.y <= hi.y + t.y) {
            const float hx = t.x / 2, hy = t.y / 2;
            GmVec2 a = transformPoint(trail_[0]);
            for (std::size_t i = 1; i < trail_.size(); ++i) {
                const GmVec2 b = transformPoint(trail_[i]);
                const float x1 = a.x, y1 = a.y, x2 = b.x, y2 = b.y;
                a = b;
                if (x1 == x2 || y1 == y2) continue;
                // Slope and intercept of the segment's line, for the perpendicular distance d.
                // From (0, 0) to (10, 10), m = 1 and k = 0, so the pen at (5, 6) is 1 / sqrt(2),
                // about 0.71, away.
                const float m = (y1 - y2) / (x1 - x2);
                const float k = (x1 * y2 - x2 * y1) / (x1 - x2);
                const double d =
                    std::fabs(k + m * p.x - p.y) / std::sqrt(static_cast<double>(m * m + 1));
                // d measures to the endless line; the range tests on x and y stop hits beyond the
                // ends of the segment.
                if (d <= hx && std::fmin(x1, x2) - hx < p.x && p.x < std::fmax(x1, x2) + hx &&
                    std::fmin(y1, y2) - hy < p.y && p.y < std::fmax(y1, y2) + hy) {
                    hitFlags = 3;
                    break;
                }
            }
        }
    }
    state = hitFlags ? stateHot : stateIdle;
    return hitFlags ? hitActive : hitNone;
}

void Feature::penDown(GmVec2 point) {
    // Stored before the returns below, so the press position is kept even when no label can be
    // drawn. The GL calls further down need a current context.
    pressPosition = inverseTransformPoint(point);
    if (text_.empty() || eglGetCurrentContext() == EGL_NO_CONTEXT) return;
    KvFont* font = KvFontRegistry::getFont("default", 12);
    if (!font) return;
    setColour(labelColour);
    glRasterPos2f(point.x + 5, point.y - 12);
    font->render(text_);
}

}  // namespace Halden::Widget
