#pragma once

#include <cstdint>

#include "kvGmBox.h"
#include "kvGmMatrix.h"
#include "kvGmVec.h"
#include "kvWidgetSettings.h"

namespace Halden::Widget {

// The drawing side shared by every widget and the widget manager: a transform
// interface forwarded to the parent (so a whole window answers with its
// manager's view transform) and the OpenGL immediate-mode helpers. GL enums are
// passed as plain unsigned values so that this header needs no GL include.
class Draw {
public:
    Draw() = default;
    virtual ~Draw() = default;

    // Forwarded to the parent; without one: nothing, the identity and 1.
    virtual void requestRedraw();
    virtual void multiplyTransform(const GmMatrix33& m);
    virtual void pushTransform();
    virtual void popTransform();
    virtual const GmMatrix33& currentTransform() const;
    virtual const GmMatrix33& inverseTransform() const;
    virtual void setTransform(const GmMatrix33& m);
    virtual float pixelScale() const;

    GmVec2 transformPoint(const GmVec2& p) const;
    GmVec2 inverseTransformPoint(const GmVec2& p) const;
    // The linear part only.
    GmVec2 transformVector(const GmVec2& v) const;
    GmVec2 inverseTransformVector(const GmVec2& v) const;

    // Compose after the current transform and set the result.
    void scale(const GmVec2& s);
    void translate(const GmVec2& t);
    void rotate(float angle);
    void ortho(const GmVec2& low, const GmVec2& high);
    // glMultMatrixf with the current transform widened to 4 x 4.
    void multiplyGLMatrix() const;

    static void setColour(const Rgba& rgba);
    static void setColourRGB(const float rgb[3]);
    static void drawLine(float x0, float y0, float x1, float y1);
    // Each end's colour, when given, is set just before its vertex.
    static void drawLine(const GmVec2& a, const GmVec2& b, const Rgba* colourA = nullptr,
                         const Rgba* colourB = nullptr);
    static void drawInfiniteLine(const GmVec2& a, const GmVec2& b);
    static void drawRay(const GmVec2& a, const GmVec2& b, const Rgba* colourA = nullptr,
                        const Rgba* colourB = nullptr);
    // The four corners, without glBegin/glEnd.
    static void rectVertices(const GmBox2& box);
    // With a gap, arms of a cross of size 8 or more stop 4 short of the centre.
    static void drawCross(const GmVec2& centre, bool gap, float size);
    static GmVec2 viewportSize();

    // State brackets: each push saves attribute groups that its pop restores.
    void pushBlend(unsigned source, unsigned destination) const;
    // Blending on whatever blendingOff says; the separate alpha factors only
    // where the context offers OpenGL 1.4.
    static void pushBlendSeparate(unsigned sourceColour, unsigned destinationColour,
                                  unsigned sourceAlpha, unsigned destinationAlpha);
    static void popAttributes();
    static void pushLineStipple(int factor, std::uint16_t pattern);
    static void popLineStipple();
    static void pushLogicOp(unsigned operation);
    static void popLogicOp();
    // Bit 0 points, bit 1 lines, bit 2 polygons.
    void pushSmoothing(unsigned flags) const;
    static void popSmoothing();

    // Pops one attribute bracket when it goes out of scope, also on unwind.
    class AttributesPopper {
    public:
        AttributesPopper() = default;
        ~AttributesPopper() { popAttributes(); }
        AttributesPopper(const AttributesPopper&) = delete;
        AttributesPopper& operator=(const AttributesPopper&) = delete;
    };

    // Box tests around the segment's line with a per-axis tolerance, led by
    // the axis along which the segment is longer (ties by y); bounds included.
    static bool nearSegment(const GmVec2& a, const GmVec2& b, const GmVec2& p,
                            const GmVec2& tolerance);
    static bool nearCross(const GmVec2& centre, const GmVec2& p, float halfSize,
                          const GmVec2& tolerance);

    // The object answering the transform operations; not owned.
    Draw* parent = nullptr;
    // pushBlend and pushSmoothing switch blending off instead of on.
    bool blendingOff = false;
};

}  // namespace Halden::Widget
