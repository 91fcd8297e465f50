/*
 * Derives the projection and view matrices of a camera from its size, field of view and clip
 * distances, then uses them to project points, undo projections and build the view frustum.
 * update() computes the matrices and depth limits that the other methods read, so it has to run
 * again after a camera parameter changes. The project overloads share one path: transform, test
 * the undivided z, divide by w, test against a window. The pixel and normalised windows are kept
 * in step by setPixelWindow, not by update().
 */
#include "kvCamera.h"

#include <cmath>

#include "kvException.h"

namespace Halden {

namespace {

// The throw site of the projection assertion, as recorded in error reports.
const char* const kCameraSource = "Core/Math/src/kvCamera";
const int kAlternateProjectionLine = 66;

// The undivided z of m applied to the camera-space point (0, 0, -depth).
float clipDepth(const GmMatrix44& m, float depth) {
    return GmMatrix44::transform(m, GmVec4(0.0f, 0.0f, -depth, 1.0f)).z;
}

// Both bounds are inclusive. A NaN fails both comparisons and therefore counts as inside.
inline bool inside(float v, float lo, float hi) {
    return !(v < lo) && !(v > hi);
}

}  // namespace

// alternateProjection has to be 0 before update() runs, because update() throws on any other
// value.
RenderCamera::RenderCamera(const Camera3D& camera)
    : CameraBase(camera),
      alternateProjection(0),
      fieldOfView(camera.fieldOfView),
      pixelWindow(-0.5f, camera.width - 0.5f, -0.5f, camera.height - 0.5f),
      normalisedWindow(-1.0f, 1.0f, -1.0f, 1.0f) {
    update();
}

// On the throw below, the half sizes and aspectFactor are already new while the matrices keep
// their previous values.
void RenderCamera::update() {
    halfHeight = height * 0.5f;
    // Height over physical width: 640 x 480 with pixelAspect 1 gives 0.75, which narrows x so that
    // fieldOfView is the vertical angle.
    aspectFactor = 1.0f / ((pixelAspect * width) / height);
    halfWidth = width * 0.5f;
    if (alternateProjection)
        throw Exceptions::AssertionFailed("unknown()", kCameraSource, kAlternateProjectionLine,
                                          Exceptions::ExceptionValue("0"));

    // fieldOfView is in radians; a quarter turn gives a factor of 1.
    focalFactor = static_cast<float>(1.0 / std::tan(static_cast<double>(fieldOfView * 0.5f)));
    const float depthRange = farClip - nearClip;
    projection = GmMatrix44(aspectFactor * focalFactor, 0.0f, 0.0f, 0.0f,  //
                            0.0f, focalFactor, 0.0f, 0.0f,                 //
                            0.0f, 0.0f, -(farClip + nearClip) / depthRange, -1.0f, 0.0f, 0.0f,
                            -2.0f * farClip * nearClip / depthRange, 0.0f);
    // These limits are undivided, so they come out as -nearClip and +farClip: with near 1 and far
    // 3 the z terms are -2 and -3, giving -1 at depth 1 and 3 at depth 3.
    nearClipZ = clipDepth(projection, nearClip);
    farClipZ = clipDepth(projection, farClip);
    projectionInverse = projection.inverted();

    pixelProjection = projection;
    // Scaling comes first, so x in -1..1 becomes -halfWidth..halfWidth and the shift then moves it
    // to 0..width. Depth is left as it was.
    pixelProjection.scale(halfWidth, halfHeight, 1.0f).translate(halfWidth, halfHeight, 0.0f);
    pixelProjectionInverse = pixelProjection.inverted();
    nearPixelZ = clipDepth(pixelProjection, nearClip);
    farPixelZ = clipDepth(pixelProjection, farClip);

    // multiply applies its left operand first: world to camera by matrix, then camera to clip or
    // pixel space.
    viewProjection = GmMatrix44::multiply(matrix, projection);
    viewProjectionInverse = viewProjection.inverted();
    viewPixelProjection = GmMatrix44::multiply(matrix, pixelProjection);
    viewPixelProjectionInverse = viewPixelProjection.inverted();
    viewInverse = matrix.inverted();
}

// Accepts pixelWindow itself, which recomputes the normalised window after a size change. With
// width 100, x from 25 to 75 becomes -0.5 to 0.5.
void RenderCamera::setPixelWindow(const GmBox2& window) {
    if (&window != &pixelWindow) pixelWindow = window;
    normalisedWindow =
        GmBox2(pixelWindow.x0 / width * 2.0f - 1.0f, pixelWindow.x1 / width * 2.0f - 1.0f,
               pixelWindow.y0 / height * 2.0f - 1.0f, pixelWindow.y1 / height * 2.0f - 1.0f);
}

namespace {

// Stops at the first failing axis, leaving the later components undivided. w keeps its value even
// on success, which lets fromPixel undo the division.
bool divideAndTest(GmVec4& v, const GmBox2& window) {
    v.x = v.x / v.w;
    if (!inside(v.x, window.x0, window.x1)) return false;
    v.y = v.y / v.w;
    if (!inside(v.y, window.y0, window.y1)) return false;
    v.z = v.z / v.w;
    return true;
}

}  // namespace

bool RenderCamera::divideAndTestPixel(GmVec4& v) const {
    return divideAndTest(v, pixelWindow);
}

bool RenderCamera::divideAndTestNormalised(GmVec4& v) const {
    return divideAndTest(v, normalisedWindow);
}

// p is written only on success. Testing z before the division keeps the depth test linear in
// distance.
bool RenderCamera::project(GmVec3& p, const GmMatrix44& m, float zNear, float zFar,
                           const GmBox2& window) const {
    GmVec4 v = GmMatrix44::transform(m, GmVec4(p, 1.0f));
    if (!inside(v.z, zNear, zFar)) return false;
    if (!divideAndTest(v, window)) return false;
    p = GmVec3(v.x, v.y, v.z);
    return true;
}

// Unlike the overload above, v is overwritten even when the result is false. The depth limits were
// computed for w = 1, so the input should have w = 1 too.
bool RenderCamera::project(GmVec4& v, const GmMatrix44& m, float zNear, float zFar,
                           const GmBox2& window) const {
    v = GmMatrix44::transform(m, v);
    if (!inside(v.z, zNear, zFar)) return false;
    return divideAndTest(v, window);
}

bool RenderCamera::projectNormalised(GmVec3& p) const {
    return project(p, viewProjection, nearClipZ, farClipZ, normalisedWindow);
}

bool RenderCamera::projectPixel(GmVec3& p) const {
    return project(p, viewPixelProjection, nearPixelZ, farPixelZ, pixelWindow);
}

bool RenderCamera::projectNormalised(GmVec4& v) const {
    return project(v, viewProjection, nearClipZ, farClipZ, normalisedWindow);
}

bool RenderCamera::projectPixel(GmVec4& v) const {
    return project(v, viewPixelProjection, nearPixelZ, farPixelZ, pixelWindow);
}

void RenderCamera::toPixel(GmVec4& v) const {
    v = GmMatrix44::transform(viewPixelProjection, v);
    v.x = v.x / v.w;
    v.y = v.y / v.w;
    v.z = v.z / v.w;
    v.w = 1.0f;
}

// Expects the w left by projectPixel. After toPixel w is 1, and the result is then a homogeneous
// point still to be divided by its w.
void RenderCamera::fromPixel(GmVec4& v) const {
    v.x *= v.w;
    v.y *= v.w;
    v.z *= v.w;
    v = GmMatrix44::transform(viewPixelProjectionInverse, v);
}

// Inverts the projection at each depth, using the normalised window, so a cropped window gives a
// cropped frustum. Corner index is 4 * x side + 2 * y side + depth, which frustumPlanes relies on.
void RenderCamera::frustumCorners(GmVec3 corners[8]) const {
    const float xs[2] = {normalisedWindow.x0, normalisedWindow.x1};
    const float ys[2] = {normalisedWindow.y0, normalisedWindow.y1};
    const float ds[2] = {nearClip, farClip};
    int n = 0;
    for (float nx : xs)
        for (float ny : ys)
            for (float d : ds)
                corners[n++] =
                    GmVec3(nx * d / (aspectFactor * focalFactor), ny * d / focalFactor, -d);
}

void RenderCamera::worldFrustumCorners(GmVec3 corners[8]) const {
    frustumCorners(corners);
    for (int i = 0; i < 8; ++i) corners[i] = viewInverse * corners[i];
}

void RenderCamera::worldFrustumBounds(GmBox3& bounds) const {
    GmVec3 corners[8];
    worldFrustumCorners(corners);
    bounds = GmBox3::emptyBox();
    for (const GmVec3& c : corners) bounds.extend(c);
}

// Each plane is (n, d) with unit n, and n.p + d is positive for points inside the frustum.
void RenderCamera::frustumPlanes(GmVec4 planes[6]) const {
    GmVec3 w[8];
    worldFrustumCorners(w);
    // c(a, b, k): a the x side, b the y side, k the depth (0 near).
    auto c = [&w](int a, int b, int k) { return w[4 * a + 2 * b + k]; };
    auto plane = [](const GmVec3& u, const GmVec3& v, const GmVec3& p) {
        const GmVec3 n = u.cross(v).normalized();
        return GmVec4(n, -n.dot(p));
    };
    planes[0] = plane(c(0, 0, 1) - c(0, 0, 0), c(0, 1, 0) - c(0, 0, 0), c(0, 0, 0));  // left
    planes[1] = plane(c(1, 1, 0) - c(1, 0, 0), c(1, 0, 1) - c(1, 0, 0), c(1, 0, 0));  // right
    planes[2] = plane(c(1, 0, 0) - c(0, 0, 0), c(0, 0, 1) - c(0, 0, 0), c(0, 0, 0));  // bottom
    planes[3] = plane(c(0, 1, 1) - c(0, 1, 0), c(1, 1, 0) - c(0, 1, 0), c(0, 1, 0));  // top
    planes[4] = plane(c(0, 1, 0) - c(0, 0, 0), c(1, 0, 0) - c(0, 0, 0), c(0, 0, 0));  // near
    planes[5] = plane(c(1, 0, 1) - c(0, 0, 1), c(0, 1, 1) - c(0, 0, 1), c(0, 0, 1));  // far

    // The mean of the corners lies inside the frustum, so a plane that gives it a negative value
    // faces outward and is negated. This holds the sign rule even when the view matrix mirrors.
    GmVec3 mean;
    for (const GmVec3& p : w) mean += p;
    mean /= 8.0f;
    for (int i = 0; i < 6; ++i) {
        GmVec4& q = planes[i];
        if (q.x * mean.x + q.y * mean.y + q.z * mean.z + q.w < 0.0f)
            q = GmVec4(-q.x, -q.y, -q.z, -q.w);
    }
}

}  // namespace Halden
