/*
 * Drawing helpers shared by widgets and managers. Transform and redraw calls are forwarded to the
 * parent; without one, changes are dropped and reads give the identity and a pixel scale of 1. The
 * rest are thin layers over immediate-mode OpenGL that need a current context, plus plain geometry
 * for hit tests. Each push helper for blending, stipple, logic op or smoothing saves GL attributes
 * and must be matched by one pop, in reverse order.
 */
#include "kvWidgetDraw.h"

#include <GL/glew.h>

#include <cmath>

namespace Halden::Widget {

namespace {
// Made on first use (thread-safe static), kept for the life of the process.
const GmMatrix33& unparentedInverse() {
    static const GmMatrix33 identity = GmMatrix33::identity;
    return identity;
}
}  // namespace

void Draw::requestRedraw() {
    if (parent) parent->requestRedraw();
}

void Draw::multiplyTransform(const GmMatrix33& m) {
    if (parent) parent->multiplyTransform(m);
}

void Draw::pushTransform() {
    if (parent) parent->pushTransform();
}

void Draw::popTransform() {
    if (parent) parent->popTransform();
}

const GmMatrix33& Draw::currentTransform() const {
    return parent ? parent->currentTransform() : GmMatrix33::identity;
}

// Returns a reference, as currentTransform does, so the unparented case needs a matrix that
// outlives the call; hence the static one.
const GmMatrix33& Draw::inverseTransform() const {
    return parent ? parent->inverseTransform() : unparentedInverse();
}

void Draw::setTransform(const GmMatrix33& m) {
    if (parent) parent->setTransform(m);
}

float Draw::pixelScale() const {
    return parent ? parent->pixelScale() : 1.0f;
}

GmVec2 Draw::transformPoint(const GmVec2& p) const {
    return currentTransform().transformPoint(p);
}

// Goes from drawn coordinates back to the widget's own, as needed for pen positions.
GmVec2 Draw::inverseTransformPoint(const GmVec2& p) const {
    return inverseTransform().transformPoint(p);
}

// For directions and offsets, as opposed to positions, which go through transformPoint.
GmVec2 Draw::transformVector(const GmVec2& v) const {
    return currentTransform().transformVector(v);
}

GmVec2 Draw::inverseTransformVector(const GmVec2& v) const {
    return inverseTransform().transformVector(v);
}

void Draw::scale(const GmVec2& s) {
    // Works on a copy, because currentTransform gives a const reference and the change must go
    // through setTransform to reach the parent.
    GmMatrix33 m = currentTransform();
    setTransform(m.scale(s.x, s.y));
}

void Draw::translate(const GmVec2& t) {
    GmMatrix33 m = currentTransform();
    setTransform(m.translate(t.x, t.y));
}

void Draw::rotate(float angle) {
    GmMatrix33 m = currentTransform();
    setTransform(m.rotate(angle));
}

void Draw::ortho(const GmVec2& low, const GmVec2& high) {
    GmMatrix33 m = currentTransform();
    setTransform(m.ortho(low.x, low.y, high.x, high.y));
}

void Draw::multiplyGLMatrix() const {
    const GmMatrix33& m = currentTransform();
    // Widens the 3x3 matrix to OpenGL's column-major 4x4 with z passed through. m[6] and m[7] land
    // in g[12] and g[13], the translation: 5 and 7 there move the drawing by (5, 7). m[2], m[5]
    // and m[8] are not used, so only affine transforms carry over.
    const GLfloat g[16] = {m[0], m[1], 0, 0, m[3], m[4], 0, 0, 0, 0, 1, 0, m[6], m[7], 0, 1};
    glMultMatrixf(g);
}

void Draw::setColour(const Rgba& rgba) {
    glColor4fv(rgba.data());
}

void Draw::setColourRGB(const float rgb[3]) {
    glColor3fv(rgb);
}

void Draw::drawLine(float x0, float y0, float x1, float y1) {
    glBegin(GL_LINES);
    glVertex2f(x0, y0);
    glVertex2f(x1, y1);
    glEnd();
}

// A null colour keeps the current one. With colourA alone, both ends get it, since GL colour
// persists from vertex to vertex.
void Draw::drawLine(const GmVec2& a, const GmVec2& b, const Rgba* colourA, const Rgba* colourB) {
    glBegin(GL_LINES);
    if (colourA) glColor4fv(colourA->data());
    glVertex2f(a.x, a.y);
    if (colourB) glColor4fv(colourB->data());
    glVertex2f(b.x, b.y);
    glEnd();
}

void Draw::drawInfiniteLine(const GmVec2& a, const GmVec2& b) {
    // Extends both ends by 4096 times the distance from a to b, so (0, 0) and (1, 0) give a line
    // from -4096 to 4097. The reach depends on how far apart the points are; equal points give no
    // length.
    GmVec2 d = (b - a) * 4096.0f;
    drawLine(a - d, b + d);
}

void Draw::drawRay(const GmVec2& a, const GmVec2& b, const Rgba* colourA, const Rgba* colourB) {
    // Only the far end is extended; a stays the start.
    drawLine(a, b + (b - a) * 4096.0f, colourA, colourB);
}

// Emits the corners in order round the box and nothing else: the caller supplies glBegin and
// glEnd, and may choose a filled or an outline mode.
void Draw::rectVertices(const GmBox2& box) {
    glVertex2f(box.x0, box.y0);
    glVertex2f(box.x1, box.y0);
    glVertex2f(box.x1, box.y1);
    glVertex2f(box.x0, box.y1);
}

void Draw::drawCross(const GmVec2& c, bool gap, float size) {
    if (!gap) {
        drawLine(c.x - size, c.y, c.x + size, c.y);
        drawLine(c.x, c.y - size, c.x, c.y + size);
        return;
    }
    // Below size 8 the gap is dropped and the arms meet in the middle. At size 10 each arm runs
    // from 10 to 4 units off the centre.
    float g = size < 8.0f ? 0.0f : 4.0f;
    drawLine(c.x - size, c.y, c.x - g, c.y);
    drawLine(c.x + size, c.y, c.x + g, c.y);
    drawLine(c.x, c.y - size, c.x, c.y - g);
    drawLine(c.x, c.y + size, c.x, c.y + g);
}

GmVec2 Draw::viewportSize() {
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, v);
    // The viewport query gives x, y, width and height; the origin is ignored.
    return GmVec2(static_cast<float>(v[2]), static_cast<float>(v[3]));
}

void Draw::pushBlend(unsigned source, unsigned destination) const {
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT);
    // An enabled colour logic op overrides blending in OpenGL, so it has to be off here.
    glDisable(GL_COLOR_LOGIC_OP);
    // The push has happened even when blending is off, so callers pop in both cases.
    if (blendingOff) {
        glDisable(GL_BLEND);
    } else {
        glEnable(GL_BLEND);
        glBlendFunc(source, destination);
    }
}

void Draw::pushBlendSeparate(unsigned sourceColour, unsigned destinationColour,
                             unsigned sourceAlpha, unsigned destinationAlpha) {
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT);
    glEnable(GL_BLEND);
    glDisable(GL_COLOR_LOGIC_OP);
    // The separate function arrived with OpenGL 1.4; on older drivers the alpha factors are
    // dropped and the colour factors serve both.
    if (GLEW_VERSION_1_4 && glBlendFuncSeparate)
        glBlendFuncSeparate(sourceColour, destinationColour, sourceAlpha, destinationAlpha);
    else
        glBlendFunc(sourceColour, destinationColour);
}

void Draw::popAttributes() {
    glPopAttrib();
}

void Draw::pushLineStipple(int factor, std::uint16_t pattern) {
    // GL_LINE_BIT saves the pattern and factor, GL_ENABLE_BIT the stipple switch; both are needed
    // to restore the old state.
    glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT);
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(factor, pattern);
}

void Draw::popLineStipple() {
    glPopAttrib();
}

void Draw::pushLogicOp(unsigned operation) {
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT);
    glEnable(GL_COLOR_LOGIC_OP);
    glDisable(GL_BLEND);
    glLogicOp(operation);
}

void Draw::popLogicOp() {
    glPopAttrib();
}

// flags is a bit set: 1 for points, 2 for lines, 4 for polygons, so 6 smooths lines and polygons.
// Smoothing writes coverage into alpha, which shows only with the blending enabled here.
void Draw::pushSmoothing(unsigned flags) const {
    pushBlend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (flags & 1u) glEnable(GL_POINT_SMOOTH);
    if (flags & 2u) glEnable(GL_LINE_SMOOTH);
    if (flags & 4u) glEnable(GL_POLYGON_SMOOTH);
}

void Draw::popSmoothing() {
    glPopAttrib();
}

bool Draw::nearSegment(const GmVec2& a, const GmVec2& b, const GmVec2& p, const GmVec2& tolerance) {
    GmVec2 d = b - a;
    // Works along the longer axis, so the division below uses the larger component. With a = (0,
    // 0), b = (10, 5), p = (4, 3) and tolerance (1, 1.5), k is 0, t = 0.4 and q = (4, 2); p is 1
    // off in y, so it is near.
    int k = std::fabs(d.x) > std::fabs(d.y) ? 0 : 1;
    // Both components are tiny, so the segment counts as the point a.
    if (std::fabs(d[k]) < 1e-7f)
        return std::fabs(a.x - p.x) <= tolerance.x && std::fabs(a.y - p.y) <= tolerance.y;
    float lo = std::fmin(a[k], b[k]), hi = std::fmax(a[k], b[k]);
    // The ends are widened by the tolerance, so t may fall slightly outside 0..1 and q slightly
    // beyond the segment.
    if (p[k] < lo - tolerance[k] || p[k] > hi + tolerance[k]) return false;
    float t = (p[k] - a[k]) / d[k];
    GmVec2 q = a + d * t;
    return std::fabs(q.x - p.x) <= tolerance.x && std::fabs(q.y - p.y) <= tolerance.y;
}

bool Draw::nearCross(const GmVec2& c, const GmVec2& p, float halfSize, const GmVec2& tolerance) {
    return nearSegment(GmVec2(c.x - halfSize, c.y), GmVec2(c.x + halfSize, c.y), p, tolerance) ||
           nearSegment(GmVec2(c.x, c.y - halfSize), GmVec2(c.x, c.y + halfSize), p, tolerance);
}

}  // namespace Halden::Widget
