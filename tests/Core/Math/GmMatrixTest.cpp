#include <gtest/gtest.h>

#include <cmath>

#include "kvGmMatrix.h"

namespace {

const float kPi = 3.14159265358979f;

template <class M, int N>
void expectNear(const M& a, const M& b, float tol) {
    for (int i = 0; i < N; ++i) EXPECT_NEAR(a.e[i], b.e[i], tol) << "element " << i;
}

void expectNear33(const GmMatrix33& a, const GmMatrix33& b, float tol = 1e-5f) {
    expectNear<GmMatrix33, 9>(a, b, tol);
}
void expectNear44(const GmMatrix44& a, const GmMatrix44& b, float tol = 1e-5f) {
    expectNear<GmMatrix44, 16>(a, b, tol);
}

GmMatrix22 seq22() {
    return GmMatrix22(1, 2, 3, 4);
}
GmMatrix33 seq33() {
    return GmMatrix33(1, 2, 3, 4, 5, 6, 7, 8, 9);
}
GmMatrix44 seq44() {
    return GmMatrix44(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
}

}  // namespace

TEST(GmMatrix, DefaultsAndConstantsAreIdentity) {
    EXPECT_EQ(GmMatrix22(), GmMatrix22::identity);
    EXPECT_EQ(GmMatrix33(), GmMatrix33::identity);
    EXPECT_EQ(GmMatrix44(), GmMatrix44::identity);
    EXPECT_EQ(GmMatrix44::identity.determinant(), 1.0);
    EXPECT_EQ(GmMatrix33::identity.adjugated(), GmMatrix33::identity);
    EXPECT_EQ(GmMatrix44::identity.adjugated(), GmMatrix44::identity);
}

// Matrices with distinct elements 1..n*n in storage order catch any mix-up of
// rows and columns.
TEST(GmMatrix, VectorMapsFollowColumnMajorLayout) {
    const GmMatrix22 m2 = seq22();
    EXPECT_EQ(m2 * GmVec2(2, 3), GmVec2(11, 16));
    EXPECT_EQ(GmMatrix22::transformPoint(m2, GmVec2(2, 3)), GmVec2(11, 16));
    EXPECT_EQ(m2.transformPoint(GmVec2(2, 3)), GmVec2(11, 16));
    EXPECT_EQ(GmVec2(2, 3) * m2, GmVec2(8, 18));
    EXPECT_EQ(m2 * GmVec3(2, 3, 7), GmVec3(11, 16, 7));
    EXPECT_EQ(GmVec3(2, 3, 7) * m2, GmVec3(8, 18, 7));

    const GmMatrix33 m3 = seq33();
    EXPECT_EQ(GmMatrix33::transformPoint(m3, GmVec2(2, 3)), GmVec2(21, 27));
    EXPECT_EQ(m3.transformPoint(GmVec2(2, 3)), GmVec2(21, 27));
    EXPECT_EQ(GmMatrix33::transformVector(m3, GmVec2(2, 3)), GmVec2(14, 19));
    EXPECT_EQ(GmMatrix33::transformHomogeneous(m3, GmVec3(2, 3, 4)), GmVec3(42, 51, 60));
    EXPECT_EQ(GmVec2(2, 3) * m3, GmVec2(11, 29));
    EXPECT_EQ(GmVec3(2, 3, 4) * m3, GmVec3(20, 47, 74));
    EXPECT_EQ(m3 * GmVec4(2, 3, 4, 9), GmVec4(42, 51, 60, 9));
    EXPECT_EQ(GmVec4(2, 3, 4, 9) * m3, GmVec4(20, 47, 74, 9));

    const GmMatrix44 m4 = seq44();
    EXPECT_EQ(m4 * GmVec2(2, 3), GmVec2(30, 36));
    EXPECT_EQ(GmVec2(2, 3) * m4, GmVec2(12, 36));
    EXPECT_EQ(m4 * GmVec3(2, 3, 4), GmVec3(66, 76, 86));
    EXPECT_EQ(GmVec3(2, 3, 4) * m4, GmVec3(24, 64, 104));
    EXPECT_EQ(GmMatrix44::transformVector(m4, GmVec3(2, 3, 4)), GmVec3(53, 62, 71));
    EXPECT_EQ(GmMatrix44::transform(m4, GmVec4(2, 3, 4, 5)), GmVec4(118, 132, 146, 160));
    EXPECT_EQ(GmVec4(2, 3, 4, 5) * m4, GmVec4(40, 96, 152, 208));
}

TEST(GmMatrix, PointMapAddsTranslationLast) {
    // (e0*x + e3*y) + e6 keeps the 1; adding e6 before e3*y would lose it.
    GmMatrix33 m;
    m.e[0] = 1e8f;
    m.e[3] = -1e8f;
    m.e[6] = 1.0f;
    EXPECT_EQ(GmMatrix33::transformPoint(m, GmVec2(1, 1)).x, 1.0f);
}

TEST(GmMatrix, SingularInversesGiveIdentity) {
    struct Case {
        const char* name;
        GmMatrix33 m;
    } cases[] = {
        {"zero", GmMatrix33(0, 0, 0, 0, 0, 0, 0, 0, 0)},
        {"repeated column", GmMatrix33(1, 2, 3, 1, 2, 3, 4, 5, 6)},
        {"det 1e-16", GmMatrix33(1e-5f, 0, 0, 0, 1e-5f, 0, 0, 0, 1e-6f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.m.inverted(), GmMatrix33::identity);
        GmMatrix33 m = c.m;
        EXPECT_EQ(m.inverse(), GmMatrix33::identity);
        EXPECT_EQ(m, GmMatrix33::identity);
    }
    EXPECT_EQ(GmMatrix22(1, 2, 2, 4).inverted(), GmMatrix22::identity);  // det exactly 0
    GmMatrix22 z(0, 0, 0, 0);
    EXPECT_EQ(z.inverse(), GmMatrix22::identity);
    GmMatrix44 z4(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(z4.inverted(), GmMatrix44::identity);
    EXPECT_EQ(GmMatrix44::inverse(z4), GmMatrix44::identity);
}

TEST(GmMatrix, TinyDeterminantAboveThresholdStillInverts) {
    const GmMatrix33 m(1e-5f, 0, 0, 0, 1e-5f, 0, 0, 0, 1e-5f);  // det about 1e-15
    ASSERT_GT(std::fabs(m.determinant()), 8.881784197001252e-16);
    const GmMatrix33 inv = m.inverted();
    EXPECT_NEAR(inv.e[0], 1e5f, 1.0f);
    EXPECT_NEAR(inv.e[8], 1e5f, 1.0f);
    EXPECT_EQ(inv.e[1], 0.0f);
}

TEST(GmMatrix, InversesUndoTheMatrix) {
    const GmMatrix22 m2(4, 2, 7, 6);  // det 10
    expectNear<GmMatrix22, 4>(m2.inverted(), GmMatrix22(0.6f, -0.2f, -0.7f, 0.4f), 1e-6f);

    GmMatrix33 m3;
    m3.rotate(0.3f).scale(2, 3).translate(5, -1);
    expectNear33(m3 * m3.inverted(), GmMatrix33::identity);
    EXPECT_NEAR(m3.determinant(), 6.0, 1e-5);

    GmMatrix44 m4;
    m4.rotateX(0.2f).rotateY(-0.7f).scale(2, 3, 4).translate(1, 2, 3);
    expectNear44(m4 * m4.inverted(), GmMatrix44::identity);
    expectNear44(m4.inverted() * m4, GmMatrix44::identity);
    EXPECT_NEAR(m4.determinant(), 24.0, 1e-4);
    // Adjugate = det * inverse.
    GmMatrix44 adj = m4.adjugated();
    GmMatrix44 inv = m4.inverted();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(adj.e[i], 24.0f * inv.e[i], 1e-3f);
}

TEST(GmMatrix, EqualityAndTranspose) {
    GmMatrix33 m = seq33();
    m.e[4] = NAN;
    EXPECT_FALSE(m == m);
    EXPECT_TRUE(m != m);
    const GmMatrix44 a = seq44();
    EXPECT_EQ(a.transposed().transposed(), a);
    EXPECT_EQ(a.transposed().e[1], 5.0f);
    EXPECT_EQ(seq22().transposed(), GmMatrix22(1, 3, 2, 4));
    EXPECT_EQ(seq33() + seq33() - seq33(), seq33());
}

TEST(GmMatrix, ComposedTransformsApplyAfterTheMatrix) {
    GmMatrix33 m;
    m.translate(1, 2).scale(2, 2);
    EXPECT_EQ(GmMatrix33::transformPoint(m, GmVec2(0, 0)), GmVec2(2, 4));
    GmMatrix33 n;
    n.scale(2, 2).translate(1, 2);
    EXPECT_EQ(GmMatrix33::transformPoint(n, GmVec2(0, 0)), GmVec2(1, 2));

    // Scale acts on rows: after a rotation it still scales the final x and y.
    GmMatrix33 r;
    r.rotate(kPi / 2).scale(3, 1);
    GmVec2 p = GmMatrix33::transformPoint(r, GmVec2(1, 0));  // rotates to (0, 1)
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.y, 1.0f, 1e-6f);

    GmMatrix33 o;
    o.ortho(10, 20, 30, 60);
    EXPECT_EQ(GmMatrix33::transformPoint(o, GmVec2(10, 20)), GmVec2(-1, -1));
    EXPECT_EQ(GmMatrix33::transformPoint(o, GmVec2(30, 60)), GmVec2(1, 1));

    GmMatrix44 t;
    t.translate(1, 2, 3).scale(2, 2, 2);
    EXPECT_EQ(t * GmVec3(0, 0, 0), GmVec3(2, 4, 6));
}

TEST(GmMatrix, RotationsAreRightHanded) {
    struct Case {
        const char* name;
        GmMatrix44 m;
        GmVec3 from, to;
    };
    GmMatrix44 x, y, z;
    x.rotateX(kPi / 2);
    y.rotateY(kPi / 2);
    z.rotateZ(kPi / 2);
    const Case cases[] = {
        {"X turns y to z", x, GmVec3(0, 1, 0), GmVec3(0, 0, 1)},
        {"Y turns z to x", y, GmVec3(0, 0, 1), GmVec3(1, 0, 0)},
        {"Z turns x to y", z, GmVec3(1, 0, 0), GmVec3(0, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GmVec3 v = c.m * c.from;
        EXPECT_NEAR(v.x, c.to.x, 1e-6f);
        EXPECT_NEAR(v.y, c.to.y, 1e-6f);
        EXPECT_NEAR(v.z, c.to.z, 1e-6f);
    }
    GmMatrix33 r;
    r.rotate(kPi / 2);
    GmVec2 v = GmMatrix33::transformPoint(r, GmVec2(1, 0));
    EXPECT_NEAR(v.x, 0.0f, 1e-6f);
    EXPECT_NEAR(v.y, 1.0f, 1e-6f);
}

TEST(GmMatrix, ProductsComposeAThenB) {
    GmMatrix33 a, b;
    a.translate(1, 2);
    b.scale(2, 3);
    const GmVec2 p(5, 7);
    const GmVec2 expected = GmMatrix33::transformPoint(b, GmMatrix33::transformPoint(a, p));
    EXPECT_EQ(GmMatrix33::transformPoint(a * b, p), expected);
    GmMatrix33 c = a;
    c.multiply(b);
    EXPECT_EQ(c, a * b);
    c = a;
    c *= b;
    EXPECT_EQ(c, a * b);

    GmMatrix22 a2 = seq22(), b2(0, 1, 1, 0);
    EXPECT_EQ((a2 * b2) * GmVec2(1, 2), b2 * (a2 * GmVec2(1, 2)));
}

// The four-wide product must give the bits of the scalar sum in column order.
TEST(GmMatrix, Product44MatchesScalarSumOrder) {
    GmMatrix44 a, b;
    for (int i = 0; i < 16; ++i) {
        a.e[i] = std::sin(1.3f * i + 0.1f) * 1000.0f;
        b.e[i] = std::cos(0.7f * i - 0.4f) / 3.0f;
    }
    GmMatrix44 expected;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float s = a.e[4 * c] * b.e[r];
            for (int k = 1; k < 4; ++k) s = s + a.e[4 * c + k] * b.e[4 * k + r];
            expected.e[4 * c + r] = s;
        }
    EXPECT_EQ(GmMatrix44::multiply(a, b), expected);
    EXPECT_EQ(a * b, expected);

    GmMatrix44 r = a;
    GmMatrix44::multiply(r, r, b);  // result aliasing an operand
    EXPECT_EQ(r, expected);
    r = b;
    GmMatrix44::multiply(r, a, r);
    EXPECT_EQ(r, expected);
    r = a;
    EXPECT_EQ(r.postMultiply(b), expected);
    r = a;
    EXPECT_EQ(r *= b, expected);
}

TEST(GmMatrix, Matrix44FromLinearPart) {
    const GmMatrix44 m(seq33());
    EXPECT_EQ(m, GmMatrix44(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1));
}

TEST(GmMatrix, PerspectiveFlattensOntoZeroDepth) {
    GmMatrix44 m;
    m.perspective(4.0f);
    GmVec4 v = GmMatrix44::transform(m, GmVec4(1, 2, 8, 1));
    EXPECT_EQ(v, GmVec4(1, 2, 0, 3));  // weight 1 + z/d
}

TEST(GmMatrix, OrthonormalizeKeepsZeroColumnAndNormalisesTheOthers) {
    GmMatrix33 m(0, 0, 0, 3, 0, 4, 1, 1, 0);
    m.orthonormalize();
    EXPECT_EQ(m.e[0], 0.0f);
    EXPECT_EQ(m.e[1], 0.0f);
    EXPECT_EQ(m.e[2], 0.0f);
    EXPECT_FLOAT_EQ(m.e[3], 0.6f);
    EXPECT_FLOAT_EQ(m.e[5], 0.8f);
    GmVec3 c1(m.e[3], m.e[4], m.e[5]), c2(m.e[6], m.e[7], m.e[8]);
    EXPECT_NEAR(c2.length(), 1.0f, 1e-6f);
    EXPECT_NEAR(c1.dot(c2), 0.0f, 1e-6f);

    GmMatrix44 r;
    r.rotateX(0.4f).rotateZ(1.1f);
    GmMatrix44 s = r;
    s.e[0] *= 1.01f;
    s.e[5] += 0.02f;
    s = s.orthonormalized();
    expectNear44(s.transposed() * s, GmMatrix44::identity);
}

TEST(GmMatrix, QuadToQuadMapsCorners) {
    const float unit[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    const float quad[8] = {10, 20, 110, 25, 5, 95, 120, 130};  // not a parallelogram
    const GmMatrix33 m = GmMatrix33::quadToQuad(quad, unit);
    for (int i = 0; i < 4; ++i) {
        GmVec3 h = GmMatrix33::transformHomogeneous(m, GmVec3(unit[2 * i], unit[2 * i + 1], 1));
        EXPECT_NEAR(h.x / h.z, quad[2 * i], 1e-3f) << "corner " << i;
        EXPECT_NEAR(h.y / h.z, quad[2 * i + 1], 1e-3f) << "corner " << i;
    }
    // And back the other way.
    const GmMatrix33 back = GmMatrix33::quadToQuad(unit, quad);
    for (int i = 0; i < 4; ++i) {
        GmVec3 h = GmMatrix33::transformHomogeneous(back, GmVec3(quad[2 * i], quad[2 * i + 1], 1));
        EXPECT_NEAR(h.x / h.z, unit[2 * i], 1e-5f);
        EXPECT_NEAR(h.y / h.z, unit[2 * i + 1], 1e-5f);
    }
    GmMatrix33 same = GmMatrix33::quadToQuad(quad, quad);
    same = same * GmMatrix33(1 / same.e[8], 0, 0, 0, 1 / same.e[8], 0, 0, 0, 1 / same.e[8]);
    expectNear33(same, GmMatrix33::identity, 1e-4f);
}

TEST(GmMatrix, QuadToQuadTakesAffineBranchForParallelograms) {
    // p3 = p1 + p2 - p0: both maps are affine, so the weight row stays exact.
    const float a[8] = {0, 0, 2, 0, 1, 1, 3, 1};
    const float b[8] = {0, 0, 4, 0, 0, 2, 4, 2};
    const GmMatrix33 m = GmMatrix33::quadToQuad(a, b);
    EXPECT_EQ(m.e[2], 0.0f);
    EXPECT_EQ(m.e[5], 0.0f);
    EXPECT_EQ(m.e[8], 1.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(GmMatrix33::transformPoint(m, GmVec2(b[2 * i], b[2 * i + 1])),
                  GmVec2(a[2 * i], a[2 * i + 1]))
            << "corner " << i;
}

TEST(GmMatrix, LookAlongAndLookAt) {
    const GmVec3 dirs[] = {GmVec3(1, 0, 0), GmVec3(0, 0, 1), GmVec3(0.3f, -0.5f, 2),
                           GmVec3(-1, 1, -1)};
    for (const GmVec3& d : dirs) {
        GmVec3 v = GmMatrix44::transformVector(GmMatrix44::lookAlong(d), d.normalized());
        EXPECT_NEAR(v.x, 0.0f, 1e-6f);
        EXPECT_NEAR(v.y, 0.0f, 1e-6f);
        EXPECT_NEAR(v.z, -1.0f, 1e-6f);
    }

    const GmVec3 eye(1, 2, 3), target(4, 6, 3);  // distance 5
    GmMatrix44 m = GmMatrix44::lookAt(eye, target, 0.0f);
    GmVec3 t = m * target, o = m * eye;
    EXPECT_NEAR(t.x, 0.0f, 1e-5f);
    EXPECT_NEAR(t.y, 0.0f, 1e-5f);
    EXPECT_NEAR(t.z, -5.0f, 1e-5f);
    EXPECT_NEAR(o.length(), 0.0f, 1e-5f);
    // With no roll the camera's x axis stays in the world's x-z plane.
    GmVec3 xAxis = GmMatrix44::transformVector(m.inverted(), GmVec3(1, 0, 0));
    EXPECT_NEAR(xAxis.y, 0.0f, 1e-6f);

    GmMatrix44 out;
    EXPECT_EQ(GmMatrix44::lookAt(eye, target, 0.3f, out), GmMatrix44::lookAt(eye, target, 0.3f));

    // Straight up: the turn about Y by -pi, then the tilt.
    GmMatrix44 up = GmMatrix44::lookAt(GmVec3(0, 0, 0), GmVec3(0, 1, 0), 0.0f);
    GmMatrix44 expected;
    expected.rotateY(-kPi).rotateX(-kPi / 2);
    expectNear44(up, expected, 1e-6f);
    // Target at the eye: the direction is zero and only the turn remains.
    GmMatrix44 still = GmMatrix44::lookAt(eye, eye, 0.0f);
    GmMatrix44 turn;
    turn.translate(-1, -2, -3).rotateY(-kPi);
    expectNear44(still, turn, 1e-6f);
}
