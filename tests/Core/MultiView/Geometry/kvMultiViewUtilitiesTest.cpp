/*
 * Checks the free geometry helpers on hand-computed cases, each test building its own input and
 * sharing no state. Lines are homogeneous triples (a, b, c) meaning ax + by + c = 0. Helpers that
 * can fail return false, so output is read only after a true result, or to show it was left alone.
 */
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "kvMultiViewUtilities.h"

using namespace Halden::MultiView;
namespace U = Halden::MultiView::MultiViewUtilities;

// The expected sizes agree with 2 * ceil(2 * sigma) + 1: sigma 1.2 gives ceil(2.4) = 3, hence 7
// entries.
TEST(MultiViewUtilities, GaussianKernel) {
    const struct {
        float sigma;
        size_t size;
    } cases[] = {{0.4f, 3}, {1.0f, 5}, {1.2f, 7}, {0.1f, 3}};
    for (const auto& c : cases) {
        // Starts with eleven nines so that a kernel not resized or not overwritten fails.
        std::vector<float> kernel(11, 9.0f);
        U::gaussianKernel(kernel, c.sigma);
        ASSERT_EQ(kernel.size(), c.size) << c.sigma;
        const int r = int(c.size / 2);
        float sum = 0.0f;
        for (float v : kernel) sum += v;
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
        for (int i = 0; i < r; ++i) {
            EXPECT_EQ(kernel[i], kernel[c.size - 1 - i]);
            EXPECT_LT(kernel[i], kernel[i + 1]);
        }
        // Ratio to the centre as the Gaussian gives.
        EXPECT_NEAR(kernel[r - 1] / kernel[r], std::exp(-1.0 / (2.0 * c.sigma * c.sigma)), 1e-6);
    }
    // The other argument order; a non-positive sigma smooths nothing.
    std::vector<float> kernel;
    U::gaussianKernel(0.0f, kernel);
    EXPECT_EQ(kernel, (std::vector<float>{0.0f, 1.0f, 0.0f}));
}

TEST(MultiViewUtilities, PerpendicularDistance) {
    EXPECT_DOUBLE_EQ(U::computePerpendicularDistance(GmVec2(3, 5), GmVec3(0, 2, -4)), 3.0);
    EXPECT_DOUBLE_EQ(U::computePerpendicularDistance(GmVec2(1, 1), GmVec3(3, 4, -7)), 0.0);
    // |-10| / sqrt(9 + 16) = 2, so the sign of c must not leak into the distance.
    EXPECT_DOUBLE_EQ(U::computePerpendicularDistance(GmVec2(0, 0), GmVec3(3, 4, -10)), 2.0);
    // With a = b = 0 there is no finite line, and the distance is infinite rather than NaN.
    EXPECT_EQ(U::computePerpendicularDistance(GmVec2(0, 0), GmVec3(0, 0, 1)),
              std::numeric_limits<double>::infinity());
}

namespace {

// Exact comparison, which also fixes the order of the end points.
void expectSegment(const GmVec4& s, float x0, float y0, float x1, float y1) {
    EXPECT_EQ(s.x, x0);
    EXPECT_EQ(s.y, y0);
    EXPECT_EQ(s.z, x1);
    EXPECT_EQ(s.w, y1);
}

}  // namespace

TEST(MultiViewUtilities, LineWithinBoundary) {
    const GmBox2 box(0, 10, 0, 5);
    GmVec4 s;
    ASSERT_TRUE(U::getLineWithinBoundary(GmVec3(0, 1, -5), box, s));  // on the edge y = 5
    expectSegment(s, 0.0f, 5.0f, 10.0f, 5.0f);
    EXPECT_FALSE(U::getLineWithinBoundary(GmVec3(0, 1, -6), box, s));
    ASSERT_TRUE(U::getLineWithinBoundary(GmVec3(1, 0, -2), box, s));
    expectSegment(s, 2.0f, 0.0f, 2.0f, 5.0f);
    // Two box edges meet at (0, 0); that doubled hit must not hide the far end (5, 5).
    ASSERT_TRUE(U::getLineWithinBoundary(GmVec3(1, -1, 0), box, s));  // y = x through a corner
    expectSegment(s, 0.0f, 0.0f, 5.0f, 5.0f);
    EXPECT_FALSE(U::getLineWithinBoundary(GmVec3(1, 1, 20), box, s));
    EXPECT_FALSE(U::getLineWithinBoundary(GmVec3(0, 0, 1), box, s));
}

TEST(MultiViewUtilities, IntersectLines) {
    GmVec2 p(7, 7);
    ASSERT_TRUE(U::intersectLines(GmVec3(1, 0, -2), GmVec3(0, 1, -3), p));
    EXPECT_EQ(p.x, 2.0f);
    EXPECT_EQ(p.y, 3.0f);
    p = GmVec2(7, 7);
    // The normals (1, 2) and (2, 4) are parallel, so p keeps its marker value.
    EXPECT_FALSE(U::intersectLines(GmVec3(1, 2, 3), GmVec3(2, 4, 1), p));
    EXPECT_EQ(p.x, 7.0f);
}

TEST(MultiViewUtilities, CanonicalProjection) {
    Matrix34 P(0.0);
    P(0, 0) = P(1, 1) = P(2, 2) = 1.0;
    P(1, 3) = 0.25;
    EXPECT_TRUE(U::isCanonicalProjection(P, 0.25));
    EXPECT_FALSE(U::isCanonicalProjection(P, 0.2));

    Matrix34 Q;
    const double values[12] = {1.2, 0.1, -0.3, 0.5, 0.0, 0.9, 0.2, -1.0, 0.3, -0.1, 1.1, 2.0};
    Q.copy_in(values);
    Matrix44 T;
    U::canonicalTransform(T, Q);
    const Matrix34 QT = Q * T;
    // The target is diag(1, 1, -1) with a zero fourth column, unlike P above, whose third diagonal
    // entry is +1.
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c)
            EXPECT_NEAR(QT(r, c), r == c ? (r == 2 ? -1.0 : 1.0) : 0.0, 1e-12);
}
