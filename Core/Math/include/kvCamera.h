#ifndef KV_CAMERA_H
#define KV_CAMERA_H

#include <cstdint>

#include "kvGmBox.h"
#include "kvGmMatrix.h"
#include "kvGmVec.h"

namespace Halden {

// A pinhole camera: view matrix (world to camera, looking down -z), clipping
// distances and image size. The cameras live on the stack and are never
// deleted through this base, so it has no virtual destructor.
class CameraBase {
public:
    CameraBase() = default;
    CameraBase(const CameraBase&) = default;
    CameraBase& operator=(const CameraBase&) = default;

    virtual void update() {}

    GmMatrix44 matrix;
    float nearClip = 0.01f;
    float farClip = 1000.0f;
    float width = 100.0f;
    float height = 100.0f;
    float pixelAspect = 1.0f;  // pixel width over pixel height
};

// The camera the host fills, with its vertical field of view in radians.
class Camera3D : public CameraBase {
public:
    Camera3D() = default;

    float fieldOfView = 1.5707963705062866f;
    // Set by the constructor and the host scene writer; nothing reads them.
    float reserved[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1500.0f};
};

// Built from a Camera3D: the OpenGL-style perspective projection, the
// projection into pixels, their products with the view matrix and all their
// inverses, and the point projections, clipping and unprojection on them.
class RenderCamera : public CameraBase {
public:
    explicit RenderCamera(const Camera3D& camera);

    // Recomputes every derived field. Raises AssertionFailed when
    // alternateProjection is set (only the perspective projection exists);
    // the half sizes and the aspect factor are already updated then.
    void update() override;

    // Takes the box as the visible pixel area and derives the normalised
    // window from it; the matrices are not recomputed.
    void setPixelWindow(const GmBox2& window);

    // Divide x, y and z by w in turn, each tested against the window as it
    // is divided; false at the first component outside. w is left as it was.
    bool divideAndTestPixel(GmVec4& v) const;
    bool divideAndTestNormalised(GmVec4& v) const;

    // World point to normalised device / pixel coordinates with clipping on
    // the undivided depth (inclusive) and on the window. The GmVec3 forms
    // change the point only on success; the GmVec4 forms replace the vector
    // by its undivided image and divide as the tests pass.
    bool projectNormalised(GmVec3& p) const;
    bool projectPixel(GmVec3& p) const;
    bool projectNormalised(GmVec4& v) const;
    bool projectPixel(GmVec4& v) const;

    // World to pixel, divided by the weight (w becomes 1), without a test.
    void toPixel(GmVec4& v) const;
    // Pixel (x, y, z with weight w) back to the undivided world point.
    void fromPixel(GmVec4& v) const;

    // Corners of the viewing volume, x side outermost, then y, then depth:
    // (x0,y0,near), (x0,y0,far), (x0,y1,near), ..., (x1,y1,far).
    void frustumCorners(GmVec3 corners[8]) const;
    void worldFrustumCorners(GmVec3 corners[8]) const;
    void worldFrustumBounds(GmBox3& bounds) const;
    // Left, right, bottom, top, near, far in world space; inside is positive.
    void frustumPlanes(GmVec4 planes[6]) const;

    uint8_t alternateProjection = 0;
    float fieldOfView;
    GmBox2 pixelWindow;
    GmBox2 normalisedWindow;
    float aspectFactor = 0.0f;
    float focalFactor = 0.0f;
    float nearClipZ = 0.0f, farClipZ = 0.0f;
    float nearPixelZ = 0.0f, farPixelZ = 0.0f;
    float halfWidth = 0.0f, halfHeight = 0.0f;
    GmMatrix44 viewInverse;
    GmMatrix44 projection;
    GmMatrix44 projectionInverse;
    GmMatrix44 pixelProjection;
    GmMatrix44 pixelProjectionInverse;
    GmMatrix44 viewProjection;
    GmMatrix44 viewProjectionInverse;
    GmMatrix44 viewPixelProjection;
    GmMatrix44 viewPixelProjectionInverse;

private:
    bool project(GmVec3& p, const GmMatrix44& m, float zNear, float zFar,
                 const GmBox2& window) const;
    bool project(GmVec4& v, const GmMatrix44& m, float zNear, float zFar,
                 const GmBox2& window) const;
};

// The plain camera record handed between the camera parameter, the effect,
// the host adaptor and the scene writer.
struct CameraValue {
    float translation[3] = {0.0f, 0.0f, 0.0f};
    float rotation[3] = {0.0f, 0.0f, 0.0f};  // about x, y, z in degrees
    double focalLength = 100.0;              // in the unit of `units`
    int32_t flag = 1;
    float filmBack[2] = {10.0f, 10.0f};
    int32_t units = 0;  // 0 millimetres, 1 inches
    float centrePtShift[2] = {0.0f, 0.0f};
    float windowScale[2] = {1.0f, 1.0f};
    float imageSize[2] = {100.0f, 100.0f};
    double pixelAspect = 1.0;
    GmMatrix44 matrix;
};

}  // namespace Halden

#endif
