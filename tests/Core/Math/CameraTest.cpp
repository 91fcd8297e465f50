/*
 * Checks how a RenderCamera derives its projection, windows and frustum from a Camera3D, and how
 * points pass through it to normalised or pixel coordinates and back. Many expected numbers follow
 * from the default camera: 100 by 100 pixels, a 90 degree field of view, looking down negative z.
 * A projected point gets a weight equal to minus its view-space z, is divided by it and then
 * tested against a window. Construction fills the derived fields, while fields assigned afterwards
 * take effect through update().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kvCamera.h"
#include "kvException.h"

using Halden::Camera3D;
using Halden::CameraValue;
using Halden::RenderCamera;

TEST(Camera, DefaultsOfTheRecords) {
    Camera3D c;
    EXPECT_EQ(c.matrix, GmMatrix44::identity);
    EXPECT_EQ(c.nearClip, 0.01f);
    EXPECT_EQ(c.farClip, 1000.0f);
    EXPECT_EQ(c.width, 100.0f);
    EXPECT_EQ(c.height, 100.0f);
    EXPECT_EQ(c.pixelAspect, 1.0f);
    EXPECT_EQ(c.fieldOfView, 1.5707963705062866f);
    EXPECT_EQ(c.reserved[5], -1500.0f);

    CameraValue v;
    EXPECT_EQ(v.focalLength, 100.0);
    EXPECT_EQ(v.flag, 1);
    EXPECT_EQ(v.filmBack[1], 10.0f);
    EXPECT_EQ(v.windowScale[0], 1.0f);
    EXPECT_EQ(v.imageSize[0], 100.0f);
    EXPECT_EQ(v.pixelAspect, 1.0);
    EXPECT_EQ(v.matrix, GmMatrix44::identity);
}

TEST(RenderCamera, FromDefaultCamera) {
    RenderCamera r{Camera3D()};
    EXPECT_EQ(r.alternateProjection, 0);
    EXPECT_EQ(r.aspectFactor, 1.0f);
    // The default field of view is a float slightly above pi/2, so the cotangent of its half
    // rounds to one float step below 1 and an exact comparison with 1 would fail.
    EXPECT_EQ(r.focalFactor, 0.9999999403953552f);
    EXPECT_EQ(r.halfWidth, 50.0f);
    EXPECT_EQ(r.halfHeight, 50.0f);
    // Box arguments run x low, x high, y low, y high. Pixel centres sit on integers, so 100 pixels
    // span -0.5 to 99.5, although normalised -1 to 1 maps to pixels 0 to 100.
    EXPECT_EQ(r.pixelWindow, GmBox2(-0.5f, 99.5f, -0.5f, 99.5f));
    EXPECT_EQ(r.normalisedWindow, GmBox2(-1, 1, -1, 1));
    EXPECT_NEAR(r.nearClipZ, -0.01f, 1e-6f);
    EXPECT_NEAR(r.farClipZ, 1000.0f, 1e-2f);
    EXPECT_EQ(r.projection.e[11], -1.0f);

    GmVec3 n(0, 0, -1);
    ASSERT_TRUE(r.projectNormalised(n));
    EXPECT_EQ(n.x, 0.0f);
    EXPECT_EQ(n.y, 0.0f);
    GmVec3 p(0, 0, -1);
    ASSERT_TRUE(r.projectPixel(p));
    EXPECT_EQ(p.x, 50.0f);
    EXPECT_EQ(p.y, 50.0f);
    // The pixel mapping rescales x and y but leaves the depth as the normalised form has it.
    EXPECT_NEAR(p.z, n.z, 1e-6f);

    // Pixel and back.
    GmVec4 v(0.3f, -0.2f, -4.0f, 1.0f);
    r.toPixel(v);
    EXPECT_EQ(v.w, 1.0f);
    GmVec4 back = v;
    // toPixel has divided by the weight and left w at 1, so the weight must be put back before the
    // inverse: z = -4 gives 4. The result is homogeneous again, hence the divisions by back.w
    // below.
    back.w = 4.0f;  // the undivided weight of that point
    r.fromPixel(back);
    EXPECT_NEAR(back.x / back.w, 0.3f, 1e-4f);
    EXPECT_NEAR(back.y / back.w, -0.2f, 1e-4f);
    EXPECT_NEAR(back.z / back.w, -4.0f, 1e-3f);
}

TEST(RenderCamera, ViewMatrixMovesTheWorld) {
    Camera3D c;
    c.matrix = GmMatrix44::lookAt(GmVec3(5, 0, 0), GmVec3(5, 0, -10), 0.0f);
    c.width = 200;
    RenderCamera r(c);
    EXPECT_EQ(r.aspectFactor, 0.5f);
    // This point lies straight ahead of the eye at x = 5, so it lands in the middle of the 200 by
    // 100 image.
    GmVec3 p(5, 0, -3);
    ASSERT_TRUE(r.projectPixel(p));
    EXPECT_NEAR(p.x, 100.0f, 1e-4f);
    EXPECT_NEAR(p.y, 50.0f, 1e-4f);
    GmVec3 w[8];
    r.worldFrustumCorners(w);
    // At distance 0.01 the half height is 0.01, and dividing by the aspect factor 0.5 gives a half
    // width of 0.02.
    EXPECT_NEAR(w[0].x, 5.0f - 0.02f, 1e-5f);  // x0 side at the near plane
    EXPECT_NEAR(w[0].z, -0.01f, 1e-6f);
}

TEST(RenderCamera, DepthClippingIsInclusiveAndRejectsLeaveThePoint) {
    RenderCamera r{Camera3D()};
    struct Case {
        const char* name;
        GmVec3 p;
        bool inside;
    } cases[] = {
        {"behind", GmVec3(0, 0, 1), false},
        {"nearer than near", GmVec3(0, 0, -0.005f), false},
        {"farther than far", GmVec3(0, 0, -1001), false},
        {"at near", GmVec3(0, 0, -0.01f), true},
        {"at far", GmVec3(0, 0, -1000), true},
        {"outside the window", GmVec3(2.0002f, 0, -2), false},
    };
    // Each form gets its own copy because an accepted point is overwritten in place. The last case
    // has acceptable depth but x / w = 1.0001, just past the window.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GmVec3 a = c.p, b = c.p;
        EXPECT_EQ(r.projectNormalised(a), c.inside);
        EXPECT_EQ(r.projectPixel(b), c.inside);
        if (!c.inside) {
            EXPECT_EQ(a, c.p);
            EXPECT_EQ(b, c.p);
        }
    }
}

TEST(RenderCamera, WindowBoundsAreInclusive) {
    RenderCamera r{Camera3D()};
    GmVec4 edge(2, -2, 0, 2);  // normalised (1, -1) exactly
    EXPECT_TRUE(r.divideAndTestNormalised(edge));
    GmVec4 beyond(2.0002f, 0, 0, 2);
    EXPECT_FALSE(r.divideAndTestNormalised(beyond));
    GmVec4 pixelEdge(99.5f, -0.5f, 0, 1);
    EXPECT_TRUE(r.divideAndTestPixel(pixelEdge));
    GmVec4 pixel100(100, 50, 0, 1);  // normalised x = 1 lies half a pixel outside
    EXPECT_FALSE(r.divideAndTestPixel(pixel100));
}

// Division and testing go one component at a time, x before y before z, so a rejected 4-vector
// comes back partly divided. In the last case x becomes 1 and passes, y becomes 200 and fails, and
// z stays 30. The 3-vector forms restore nothing to the caller because a rejected point is left
// untouched.
TEST(RenderCamera, FourVectorFormsKeepWhatWasDivided) {
    RenderCamera r{Camera3D()};
    GmVec4 v(4, 0.5f, -2, 1);  // x = 2 after division: outside
    EXPECT_FALSE(r.projectNormalised(v));
    EXPECT_NEAR(v.x, 2.0f, 1e-6f);  // divided before its test failed
    EXPECT_NEAR(v.w, 2.0f, 1e-6f);  // the undivided weight
    EXPECT_NEAR(v.y, 0.5f, 1e-6f);  // never divided

    GmVec4 d(10, 20, 30, 10);
    EXPECT_TRUE(r.divideAndTestPixel(d));
    EXPECT_EQ(d, GmVec4(1, 2, 3, 10));
    GmVec4 e(10, 2000, 30, 10);
    EXPECT_FALSE(r.divideAndTestPixel(e));
    EXPECT_EQ(e, GmVec4(1, 200, 30, 10));
}

TEST(RenderCamera, SetPixelWindow) {
    RenderCamera r{Camera3D()};
    r.setPixelWindow(GmBox2(0, 50, 0, 100));
    EXPECT_EQ(r.pixelWindow, GmBox2(0, 50, 0, 100));
    // Each bound is divided by the half size, 50, and reduced by 1: pixel 50 becomes 0 and pixel
    // 100 becomes 1.
    EXPECT_EQ(r.normalisedWindow, GmBox2(-1, 0, -1, 1));
    r.setPixelWindow(r.pixelWindow);  // its own field
    EXPECT_EQ(r.normalisedWindow, GmBox2(-1, 0, -1, 1));
}

TEST(RenderCamera, FrustumPlanesFaceInwards) {
    Camera3D c;
    c.matrix.rotateY(0.4f).translate(1, 2, 3);
    for (const Camera3D& cam : {Camera3D(), c}) {
        RenderCamera r(cam);
        GmVec4 planes[6];
        r.frustumPlanes(planes);
        GmVec3 w[8];
        r.worldFrustumCorners(w);
        // The frustum is convex, so the mean of its corners lies strictly inside and must give a
        // positive value for every inward-facing plane.
        GmVec3 mean;
        for (const GmVec3& p : w) mean += p;
        mean /= 8.0f;
        for (const GmVec4& q : planes) {
            EXPECT_NEAR(GmVec3(q.x, q.y, q.z).length(), 1.0f, 1e-5f);
            EXPECT_GT(q.x * mean.x + q.y * mean.y + q.z * mean.z + q.w, 0.0f);
        }
        GmBox3 box;
        r.worldFrustumBounds(box);
        for (const GmVec3& p : w) EXPECT_TRUE(box.contains(p));
    }
    RenderCamera r{Camera3D()};
    GmVec4 planes[6];
    r.frustumPlanes(planes);
    const GmVec4& nearPlane = planes[4];
    EXPECT_NEAR(nearPlane.x, 0.0f, 1e-6f);
    EXPECT_NEAR(nearPlane.y, 0.0f, 1e-6f);
    EXPECT_NEAR(nearPlane.z, -1.0f, 1e-6f);
    EXPECT_NEAR(nearPlane.w, -0.01f, 1e-6f);  // -n.p with p at z = -0.01
}

TEST(RenderCamera, AlternateProjectionRaisesAssertion) {
    Halden::Exceptions::registerErrorTemplates();
    Camera3D c;
    c.width = 300;
    RenderCamera r(c);
    const GmMatrix44 before = r.projection;
    // Set after construction, so the constructor still builds a valid projection to compare with.
    // The new sizes and field of view would alter that matrix if update() got as far as rebuilding
    // it.
    r.alternateProjection = 1;
    r.width = 400;
    r.height = 200;
    r.fieldOfView = 1.0f;
    try {
        r.update();
        FAIL() << "no exception";
    } catch (Halden::Exceptions::AssertionFailed& e) {
        Halden::Exceptions::ExceptionRecord& rec = e.record();
        EXPECT_EQ(e.errorCode(), 22);
        EXPECT_STREQ(rec.file, "Core/Math/src/kvCamera");
        EXPECT_EQ(rec.line, 66);
        EXPECT_EQ(Halden::Exceptions::messageText(rec), "Assertion failed: '0'");
    }
    EXPECT_EQ(r.halfWidth, 200.0f);
    EXPECT_EQ(r.halfHeight, 100.0f);
    // The aspect factor is also refreshed before the exception: 200 / 400, where construction had
    // 100 / 300.
    EXPECT_EQ(r.aspectFactor, 0.5f);
    EXPECT_EQ(r.projection, before);  // nothing after the half sizes changed
}
