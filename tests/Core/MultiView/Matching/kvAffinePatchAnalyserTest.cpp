#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kvMatchingTestSupport.h"
#include "kvMatrixArb.h"
#include "kvPatchProcessors.h"
#include "kvPatchTracker.h"

using namespace Halden;
using Halden::Geometry::Quadrilateral;
using Halden::Tracker::GradientTracker;
using MatchingTest::pattern;

namespace {

typedef KvTexture<float, float> FloatTexture;

// The pattern moved by (sx, sy): pixel (x, y) shows it at its centre minus
// the shift. The contrast keeps the gradient moments well above the 0.01
// damping of the affine solve, so that 20 iterations converge.
void fillShifted(FloatTexture& t, int w, int h, double sx, double sy) {
    t.resize(w, h);
    t.allocate();
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) t.texel(i, j) = 4.0f * pattern(i + 0.5 - sx, j + 0.5 - sy);
}

Quadrilateral square(float x0, float y0, float x1, float y1) {
    // p0 and p2 opposite, as the shift mode reads them.
    return Quadrilateral(GmVec2(x0, y0), GmVec2(x0, y1), GmVec2(x1, y1), GmVec2(x1, y0));
}

void expectCorners(const Quadrilateral& q, const Quadrilateral& e, float tolerance) {
    const GmVec2* a[4] = {&q.p0, &q.p1, &q.p2, &q.p3};
    const GmVec2* b[4] = {&e.p0, &e.p1, &e.p2, &e.p3};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(a[k]->x, b[k]->x, tolerance) << "corner " << k;
        EXPECT_NEAR(a[k]->y, b[k]->y, tolerance) << "corner " << k;
    }
}

}  // namespace

// An image tracked against itself stays put in both modes: the identity
// warp and a zero translation. The affine mode always traces; the shift
// mode only when asked.
TEST(AffinePatchAnalyser, ImageAgainstItselfGivesTheIdentity) {
    FloatTexture image;
    fillShifted(image, 96, 80, 0, 0);
    const Quadrilateral in = square(30, 24, 54, 48);
    GradientTracker tracker;

    Quadrilateral out;
    testing::internal::CaptureStderr();
    tracker.trackQuadrilateral(in, out, image, image, GmVec2(0, 0), 1, 0);
    const std::string affineTrace = testing::internal::GetCapturedStderr();
    expectCorners(out, in, 0.0f);
    EXPECT_EQ(affineTrace,
              "prediction=[0.000000,0.000000]\n"
              "Transform [1.000000,0.000000,0.000000,1.000000,0.000000,0.000000]\n"
              "oldWindow=[30.000000,24.000000][30.000000,48.000000][54.000000,48.000000]"
              "[54.000000,24.000000]\n"
              "xCentre=42.000000,yCentre=36.000000,halfWidth=12.000000,halfHeight=12.000000\n"
              "newWindow=[30.000000,24.000000][30.000000,48.000000][54.000000,48.000000]"
              "[54.000000,24.000000]\n"
              "xCentre=42.000000,yCentre=36.000000,halfWidth=12.000000,halfHeight=12.000000\n"
              "newBoundingBox=[30.000000,24.000000,54.000000,48.000000],centred at "
              "[42.000000,36.000000]\n");

    for (int verbose : {0, 1}) {
        Quadrilateral shifted;
        testing::internal::CaptureStderr();
        tracker.trackQuadrilateral(in, shifted, image, image, GmVec2(0, 0), 0, verbose);
        const std::string trace = testing::internal::GetCapturedStderr();
        expectCorners(shifted, in, 0.0f);
        if (!verbose) {
            EXPECT_EQ(trace, "");
        } else {
            // Six scales, 32 down to 1, each with its window and transform.
            EXPECT_EQ(trace.rfind("scaled window ", 0), 0u) << trace;
            EXPECT_NE(trace.find("theWindow=30.000000,24.000000,54.000000,48.000000\n"
                                 "scale=5 Transform [0.000000,0.000000]\n"),
                      std::string::npos)
                << trace;
            EXPECT_NE(trace.find("scale=0 Transform [0.000000,0.000000]\n"), std::string::npos);
            EXPECT_EQ(trace.find("scale=6"), std::string::npos);
        }
    }
}

// A known motion of the content is recovered by either mode.
TEST(AffinePatchAnalyser, RecoversAKnownTranslation) {
    const double sx = 2.5, sy = -1.5;
    FloatTexture reference, second;
    fillShifted(reference, 96, 80, 0, 0);
    fillShifted(second, 96, 80, sx, sy);
    const Quadrilateral in = square(30, 24, 54, 48);
    const Quadrilateral expected = square(30 + sx, 24 + sy, 54 + sx, 48 + sy);
    GradientTracker tracker;
    for (int affine : {0, 1}) {
        Quadrilateral out;
        testing::internal::CaptureStderr();
        tracker.trackQuadrilateral(in, out, reference, second, GmVec2(0, 0), affine, 0);
        testing::internal::GetCapturedStderr();
        SCOPED_TRACE(affine ? "affine" : "shift");
        expectCorners(out, expected, 0.05f);
    }
}

// Scale 2^5: the transform is brought to the scale and back, and the window
// keeps its size around the scaled centre. A window without gradient ends
// the translation search at once and leaves the translation as it was.
TEST(AffinePatchAnalyser, ScaledWindowAndFlatWindow) {
    FloatTexture image;
    fillShifted(image, 96, 80, 0, 0);
    GradientTracker tracker;
    KvMatrixArb t(2, 1);
    t.setElement(0, 0, 0.0);
    t.setElement(1, 0, 0.0);
    GmBox2 window(64, 96, 32, 64);
    testing::internal::CaptureStderr();
    tracker.trackAtScale(t, window, image, image, 0, 0, 5, 1);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(trace, "scaled window -13.500000,-14.500000,18.500000,17.500000\n");
    EXPECT_FLOAT_EQ(window.x0, -13.5f);
    EXPECT_FLOAT_EQ(window.x1, 18.5f);
    EXPECT_FLOAT_EQ(window.y0, -14.5f);
    EXPECT_FLOAT_EQ(window.y1, 17.5f);
    EXPECT_EQ(t.element(0, 0), 0.0);
    EXPECT_EQ(t.element(1, 0), 0.0);

    FloatTexture flat;
    flat.resize(40, 40);
    flat.allocate();
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 40; ++i) flat.texel(i, j) = 0.5f;
    for (int weighted : {0, 1}) {
        t.setElement(0, 0, 1.5);
        t.setElement(1, 0, -0.5);
        tracker.trackPatchShift(t, GmBox2(10, 30, 10, 30), flat, flat, weighted);
        EXPECT_EQ(t.element(0, 0), 1.5);
        EXPECT_EQ(t.element(1, 0), -0.5);
    }
}
