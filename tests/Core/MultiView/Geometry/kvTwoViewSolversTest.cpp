/*
 * Tests two-view geometry on synthetic scenes whose rotation and translation are known. In most
 * tests the projections of a Pair go through fundamentalFromProjections, and the resulting F feeds
 * the epipole, homography, Sampson error or epipolar distance code; the focal length test instead
 * assembles F by hand from a known E. F ties a first position p to a second position q by q^T F p
 * = 0 in normalised coordinates, so pixel positions need the converted matrix.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <vnl/algo/vnl_svd.h>

#include "kvEpipolar.h"
#include "kvSyntheticPair.h"
#include "kvTwoViewSolvers.h"

using namespace Halden::MultiView;
using Synthetic::Motion;
using Synthetic::Pair;

namespace {

// X is the skew matrix with X v = t x v, which makes the product [t]x R. For t = (0.3, -0.2, 1)
// the first row of X is (0, -1, -0.2).
Matrix33 crossTimes(const vnl_vector<double>& t, const vnl_matrix<double>& R) {
    vnl_matrix<double> X(3, 3, 0.0);
    X(0, 1) = -t[2], X(0, 2) = t[1], X(1, 0) = t[2], X(1, 2) = -t[0], X(2, 0) = -t[1],
         X(2, 1) = t[0];
    return Matrix33((X * R).data_block());
}

// Equality up to scale and sign: both matrices are divided by their Frobenius norms before the
// entries are compared. A zero matrix fails, because 0 / 0 gives NaN, which is near nothing.
void expectProportional(const Matrix33& A, const Matrix33& B, double tol) {
    const double a = A.frobenius_norm(), b = B.frobenius_norm();
    double dot = 0.0;
    for (unsigned i = 0; i < 9; ++i) dot += A.data_block()[i] * B.data_block()[i];
    // A negative product sum means that the matrices point opposite ways, so B is flipped. Without
    // this, -F would be rejected although it describes the same geometry.
    const double s = dot < 0 ? -1.0 : 1.0;
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_NEAR(A.data_block()[i] / a, s * B.data_block()[i] / b, tol) << i;
}

}  // namespace

// P1 = [I | 0], P2 = [R | t]: F is a multiple of [t]x R, unscaled; every
// match of the scene satisfies it, so its Sampson error is 0 up to the
// positions' rounding.
TEST(TwoViewSolvers, FundamentalFromProjections) {
    Pair pair(Motion::General, 20, 0.0, 0.0);
    Matrix34 A(0.0), B;
    A(0, 0) = A(1, 1) = A(2, 2) = 1.0;
    for (unsigned r = 0; r < 3; ++r) {
        for (unsigned c = 0; c < 3; ++c) B(r, c) = pair.R(r, c);
        B(r, 3) = pair.t[r];
    }
    ProjectionMatrix P1, P2;
    P1.set(A);
    P2.set(B);
    Matrix33 F;
    fundamentalFromProjections(F, P1, P2);
    expectProportional(F, crossTimes(pair.t, pair.R), 1e-12);

    P1.set(pair.projection1());
    P2.set(pair.projection2());
    fundamentalFromProjections(F, P1, P2);
    for (FeatureMatch* m : pair.matchList()) EXPECT_LT(sampsonError(*m, F), 1e-11);
}

TEST(TwoViewSolvers, EpipolesAndPixelConversion) {
    Pair pair(Motion::General, 10, 0.0, 0.0);
    ProjectionMatrix P1, P2;
    P1.set(pair.projection1());
    P2.set(pair.projection2());
    Matrix33 F;
    fundamentalFromProjections(F, P1, P2);
    Vector3 e1, e2;
    epipolesFromFundamentalMatrix(F, e1, e2);
    // The epipoles come back scaled to a third coordinate of 1, so the first two entries can be
    // read as a position without dividing.
    EXPECT_EQ(e1[2], 1.0);
    EXPECT_EQ(e2[2], 1.0);
    // e2 is the image of camera 1's centre (the origin) in camera 2.
    EXPECT_NEAR(e2[0], 1.5 * pair.t[0] / pair.t[2], 1e-9);
    EXPECT_NEAR(e2[1], 1.5 * pair.t[1] / pair.t[2], 1e-9);
    // e1 spans the right null space of F: each epipolar line in the second image comes from some
    // p, and e1 is the p that yields no line at all.
    const vnl_vector<double> Fe1 = F.as_ref() * e1.as_ref();
    EXPECT_LT(Fe1.two_norm(), 1e-12);

    // q^T F_pix p = q_n^T F p_n for pixel positions and their normalised forms.
    Matrix33 Fp, Fr;
    // The corners are inclusive: 0 to 719 is a width of 720, and 0 to 575 a height of 576. The
    // rectangle overload has to give exactly the same matrix.
    fundamentalToPixelCoordinates(Fp, F, packCorner(0, 0), packCorner(719, 575));
    fundamentalToPixelCoordinates(Fr, F, KvRectI(0, 0, 719, 575));
    EXPECT_EQ(Fp, Fr);
    // p and q are no match, so the form is not expected to be zero. Comparing its value therefore
    // also fixes the scale of Fp, which a true match could not do.
    const double p[3] = {100.0, 200.0, 1.0}, q[3] = {500.0, 80.0, 1.0};
    const double pn[3] = {(2 * p[0] - 720) / 720, (2 * p[1] - 576) / 576, 1.0};
    const double qn[3] = {(2 * q[0] - 720) / 720, (2 * q[1] - 576) / 576, 1.0};
    double pixel = 0.0, normalised = 0.0;
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) {
            pixel += q[r] * Fp(r, c) * p[c];
            normalised += qn[r] * F(r, c) * pn[c];
        }
    EXPECT_NEAR(pixel, normalised, 1e-12);

    Vector3 pe1, pe2;
    pixelEpipoles(F, pe1, pe2, packCorner(0, 0), packCorner(719, 575));
    // Inverse of the normalisation above: x_n = (2x - 720) / 720 gives x = (x_n + 1) * 360, so 0
    // lands on 360 and -1 on 0.
    EXPECT_NEAR(pe2[0], (e2[0] + 1.0) * 360.0, 1e-6);
    EXPECT_NEAR(pe2[1], (e2[1] + 1.0) * 288.0, 1e-6);
}

// Over the matches of a plane the compatible homography is the plane's.
TEST(TwoViewSolvers, HomographyFromFundamentalMatrixRecoversThePlane) {
    Pair pair(Motion::Plane, 30, 0.0, 0.0);
    ProjectionMatrix P1, P2;
    P1.set(pair.projection1());
    P2.set(pair.projection2());
    Matrix33 F;
    fundamentalFromProjections(F, P1, P2);
    vnl_matrix<double> H;
    homographyFromFundamentalMatrix(H, F, pair.matchList());
    EXPECT_NEAR(H.frobenius_norm(), 1.0, 1e-12);
    for (FeatureMatch* m : pair.matchList()) {
        const double p[3] = {m->feature1->normalisedPosition.x, m->feature1->normalisedPosition.y,
                             1.0};
        double q[3];
        for (unsigned r = 0; r < 3; ++r) q[r] = H(r, 0) * p[0] + H(r, 1) * p[1] + H(r, 2);
        // Dividing by q[2] cancels the scale and sign of H, which the unit norm alone leaves open
        // in sign.
        EXPECT_NEAR(q[0] / q[2], m->feature2->normalisedPosition.x, 1e-5);
        EXPECT_NEAR(q[1] / q[2], m->feature2->normalisedPosition.y, 1e-5);
    }
    // No matches: M = [e2]x F scaled to unit norm.
    homographyFromFundamentalMatrix(H, F, FeatureMatchList());
    EXPECT_NEAR(H.frobenius_norm(), 1.0, 1e-12);
}

TEST(TwoViewSolvers, FocalFromFundamentalMatrix) {
    for (double aspect : {1.0, 1.25}) {
        // E = [t]x R; F = K^-1 E K^-1 with K = diag(1.5, 1.5 aspect, -1).
        const vnl_matrix<double> R = Synthetic::rotation(0.1, -0.2, 0.05);
        vnl_vector<double> t(3);
        t[0] = 0.3, t[1] = -0.2, t[2] = 1.0;
        const Matrix33 E0 = crossTimes(t, R);
        Matrix33 F;
        // K is diagonal, so its inverse is the reciprocals and the product reduces to k[r] * E0(r,
        // c) * k[c]. With aspect 1.25 the second entry is 1 / 1.875.
        const double k[3] = {1.0 / 1.5, 1.0 / (1.5 * aspect), -1.0};
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned c = 0; c < 3; ++c) F(r, c) = k[r] * E0(r, c) * k[c];
        FocalLengthCostFunction cost(F, aspect);
        // At the true focal length K F K is E0 again, whose two non-zero singular values are
        // equal, so the cost vanishes.
        vnl_vector<double> x(1, 1.5);
        EXPECT_NEAR(cost.f(x), 0.0, 1e-12);

        // Starts at an impossible value, so a call that leaves focal untouched fails the check.
        double focal = -1.0;
        Matrix33 E;
        focalFromFundamentalMatrix(F, E, focal, aspect);
        EXPECT_NEAR(focal, 1.5, 1e-3) << aspect;
        // An essential matrix has singular values (s, s, 0). W is sorted in descending order, and
        // the ratio of the first two does not depend on the scale of E.
        vnl_svd<double> svd(E.as_ref(), 0.0);
        EXPECT_NEAR(svd.W(1) / svd.W(0), 1.0, 1e-5);
    }
}

TEST(TwoViewSolvers, SampsonAndEpipolarDistances) {
    Pair pair(Motion::General, 1, 0.0, 0.0);
    ProjectionMatrix P1, P2;
    P1.set(pair.projection1());
    P2.set(pair.projection2());
    Matrix33 F;
    fundamentalFromProjections(F, P1, P2);
    FeatureMatch& m = *pair.matchList()[0];
    EXPECT_LT(sampsonError(m, F), 1e-10);  // positions rounded to 1/1000 pixel

    // Move the second position off its epipolar line by d along the normal.
    const GmVec2 p = m.feature1->normalisedPosition;
    const GmVec3 line = epipolarLineInSecond(F, p);
    const double n = std::sqrt(double(line.x) * line.x + double(line.y) * line.y);
    // (line.x, line.y) / n is the unit normal, so a step of d along it changes the distance |ax +
    // by + c| / n from about 0 to 0.01.
    const double d = 0.01;
    const GmVec2 q(float(m.feature2->normalisedPosition.x + d * line.x / n),
                   float(m.feature2->normalisedPosition.y + d * line.y / n));
    EXPECT_NEAR(epipolarDistanceInSecond(F, p, q), d, 1e-5);
    // With q off the line of p, q^T F p is no longer zero, so p is off the line of q too. Its
    // distance differs in general from d, hence the direct computation.
    const GmVec3 back = epipolarLineInFirst(F, q);
    EXPECT_NEAR(epipolarDistanceInFirst(F, p, q),
                std::fabs(back.x * p.x + back.y * p.y + back.z) /
                    std::sqrt(back.x * back.x + back.y * back.y),
                1e-6);

    // The closest point lies on the line, and p - closest is normal to it.
    GmVec2 closest, direction;
    // p plays two parts here: it defines the epipolar line in the second image, and it is also the
    // point whose nearest position on that line is sought.
    closestPointOnLineInSecond(F.as_ref(), p, closest, direction);
    EXPECT_NEAR(line.x * closest.x + line.y * closest.y + line.z, 0.0, 1e-6);
    EXPECT_NEAR(direction.length(), 1.0f, 1e-6);
    EXPECT_NEAR((p.x - closest.x) * direction.x + (p.y - closest.y) * direction.y, 0.0, 1e-6);
}
