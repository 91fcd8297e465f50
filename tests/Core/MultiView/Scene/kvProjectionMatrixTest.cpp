/*
 * Checks how a 3x4 projection matrix is split into intrinsics, rotation, centre and translation,
 * and how it is rebuilt from them. Most tests build P from known parts, pass it through set() or a
 * free function, and compare the results with those parts. Because P is defined only up to a
 * signed scale, the comparisons fix a sign convention or divide the scale out first.
 */
#include "kvProjectionMatrix.h"

#include <cmath>

#include <gtest/gtest.h>
#include <vnl/algo/vnl_determinant.h>

using namespace Halden::MultiView;

namespace {

// Applied to a column vector, the product turns about x first, then y, then z. Each factor has
// determinant +1, so the result is a proper rotation.
Matrix33 rotationAbout(double ax, double ay, double az) {
    const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay),
                 cz = std::cos(az), sz = std::sin(az);
    Matrix33 X, Y, Z;
    X.set_identity();
    Y.set_identity();
    Z.set_identity();
    X(1, 1) = cx, X(1, 2) = -sx, X(2, 1) = sx, X(2, 2) = cx;
    Y(0, 0) = cy, Y(0, 2) = sy, Y(2, 0) = -sy, Y(2, 2) = cy;
    Z(0, 0) = cz, Z(0, 1) = -sz, Z(1, 0) = sz, Z(1, 1) = cz;
    return Z * Y * X;
}

// The size assertions leave only this helper when they fail, before any element is read; the
// calling test carries on.
void expectNear(const vnl_matrix<double>& a, const vnl_matrix<double>& b, double tol) {
    ASSERT_EQ(a.rows(), b.rows());
    ASSERT_EQ(a.cols(), b.cols());
    for (unsigned r = 0; r < a.rows(); ++r)
        for (unsigned c = 0; c < a.cols(); ++c) EXPECT_NEAR(a(r, c), b(r, c), tol) << r << "," << c;
}

vnl_vector<double> vec3(double a, double b, double c) {
    vnl_vector<double> v(3);
    v[0] = a, v[1] = b, v[2] = c;
    return v;
}

}  // namespace

TEST(ProjectionMatrix, ConstructedAndResetAreZero) {
    ProjectionMatrix pm;
    EXPECT_FALSE(pm.valid);
    EXPECT_EQ(pm.matrix.absolute_value_max(), 0.0);
    EXPECT_EQ(pm.translation.size(), 3u);
    EXPECT_EQ(pm.centre.size(), 3u);

    Matrix34 P;
    P.fill(0.0);
    P(0, 0) = P(1, 1) = P(2, 2) = 1.0;
    // A nonzero last column gives reset() a centre and translation to clear, not just the 3x3
    // parts.
    P(0, 3) = 4.0;
    pm.set(P);
    ASSERT_TRUE(pm.valid);
    pm.reset();
    EXPECT_FALSE(pm.valid);
    EXPECT_EQ(pm.matrix.absolute_value_max(), 0.0);
    EXPECT_EQ(pm.intrinsics.absolute_value_max(), 0.0);
    EXPECT_EQ(pm.rotation.absolute_value_max(), 0.0);
    ASSERT_EQ(pm.translation.size(), 3u);
    ASSERT_EQ(pm.centre.size(), 3u);
    EXPECT_EQ(pm.translation.inf_norm(), 0.0);
    EXPECT_EQ(pm.centre.inf_norm(), 0.0);
}

TEST(ProjectionMatrix, IdentityBlockWithCentre) {
    const vnl_vector<double> c = vec3(1.5, -2.0, 3.25);
    Matrix34 P;
    P.fill(0.0);
    for (unsigned i = 0; i < 3; ++i) {
        P(i, i) = 1.0;
        // P is [I | -c], so P maps (c, 1) to zero and c is the centre to recover.
        P(i, 3) = -c[i];
    }
    ProjectionMatrix pm;
    pm.set(P);
    EXPECT_TRUE(pm.valid);
    for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(pm.centre[i], c[i], 1e-12);

    Matrix33 K;
    K.fill(0.0);
    // The convention puts -1 at K(2,2), so the third row of R is negated too: K * R is still the
    // identity, but R has determinant -1.
    K(0, 0) = 1.0, K(1, 1) = 1.0, K(2, 2) = -1.0;
    expectNear(pm.intrinsics.as_ref(), K.as_ref(), 1e-12);
    Matrix33 R;
    R.set_identity();
    R(2, 2) = -1.0;
    expectNear(pm.rotation.as_ref(), R.as_ref(), 1e-12);
    EXPECT_FALSE(pm.hasPositiveDeterminant());

    // With this R the translation is (-1.5, 2, 3.25), whose last entry has the opposite sign to
    // P(2, 3) = -3.25.
    const vnl_vector<double> t = -(R.as_ref() * c);
    for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(pm.translation[i], t[i], 1e-12);
}

TEST(ProjectionMatrix, SetThenComposeReproducesUpToScale) {
    Matrix33 K0;
    K0.fill(0.0);
    K0(0, 0) = 800.0, K0(0, 1) = 2.0, K0(0, 2) = 320.0, K0(1, 1) = 780.0, K0(1, 2) = 240.0,
          K0(2, 2) = 1.0;
    const Matrix33 R0 = rotationAbout(0.3, -0.7, 1.1);
    Matrix34 P;
    composeProjection(P, K0, R0, vec3(0.5, 2.0, -4.0));
    P *= -3.0;  // a projection is only known up to scale and sign

    ProjectionMatrix pm;
    pm.set(P);
    EXPECT_DOUBLE_EQ(pm.intrinsics(2, 2), -1.0);
    EXPECT_GE(pm.intrinsics(0, 0), 0.0);
    EXPECT_GE(pm.intrinsics(1, 1), 0.0);
    EXPECT_NEAR(pm.intrinsics(1, 0), 0.0, 1e-12);
    expectNear((pm.rotation.as_ref() * pm.rotation.transpose().as_ref()),
               vnl_matrix<double>(3, 3, vnl_matrix_identity), 1e-12);
    for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(pm.centre[i], vec3(0.5, 2.0, -4.0)[i], 1e-9);

    Matrix34 Q;
    composeProjection(Q, pm.intrinsics, pm.rotation, pm.centre);
    // One signed ratio absorbs both scale and sign; the other eleven entries must then agree at
    // that same ratio.
    const double scale = P(0, 0) / Q(0, 0);
    expectNear((Q * scale).as_ref(), P.as_ref(), 1e-9 * P.absolute_value_max());
    // The translation ties the rotation to the centre.
    const vnl_vector<double> t = -(pm.rotation.as_ref() * pm.centre);
    for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(pm.translation[i], t[i], 1e-9);
}

TEST(ProjectionMatrix, RQDecompositionSigns) {
    Matrix33 M;
    const double values[9] = {-2.0, 1.0, 0.5, 0.3, -4.0, 2.0, 1.0, 1.0, 3.0};
    M.copy_in(values);
    Matrix33 K, R;
    rqDecomposition(M, K, R);
    expectNear((K * R).as_ref(), M.as_ref(), 1e-12);
    // M has negative diagonal entries, yet K's must not be negative, so R has to take up the
    // signs.
    for (unsigned i = 0; i < 3; ++i) EXPECT_GE(K(i, i), 0.0);
    // Exact comparison: entries below the diagonal must be true zeros, not rounding residue.
    EXPECT_EQ(K(1, 0), 0.0);
    EXPECT_EQ(K(2, 0), 0.0);
    EXPECT_EQ(K(2, 1), 0.0);
    expectNear((R * R.transpose()).as_ref(), vnl_matrix<double>(3, 3, vnl_matrix_identity), 1e-12);
}

TEST(ProjectionMatrix, PositiveDeterminantAfterNegatingP) {
    Matrix34 P;
    composeProjection(P, Matrix33().set_identity(), rotationAbout(0.1, 0.2, 0.3),
                      vec3(1.0, 2.0, 3.0));
    ProjectionMatrix a, b;
    a.set(P);
    // Negating P negates its 3x3 block, which flips the determinant's sign since (-1)^3 = -1.
    b.set(-P);
    // Exactly one of P and -P has a rotation of positive determinant.
    EXPECT_NE(a.hasPositiveDeterminant(), b.hasPositiveDeterminant());
}

TEST(ProjectionMatrix, CameraCentreIsTheNullVector) {
    Matrix34 P;
    Matrix33 K;
    K.fill(0.0);
    K(0, 0) = 2.0, K(1, 1) = 3.0, K(2, 2) = 1.0;
    composeProjection(P, K, rotationAbout(-0.4, 0.9, 0.2), vec3(-1.0, 0.25, 7.0));
    vnl_vector<double> C;
    cameraCentre(C, P);
    ASSERT_EQ(C.size(), 4u);
    const vnl_vector<double> image = P.as_ref() * C;
    // The bound scales with C, whose length is arbitrary. Being strict, it also rejects an
    // all-zero C.
    EXPECT_LT(image.inf_norm(), 1e-9 * C.inf_norm());
    EXPECT_NEAR(C[0] / C[3], -1.0, 1e-9);
    EXPECT_NEAR(C[1] / C[3], 0.25, 1e-9);
    EXPECT_NEAR(C[2] / C[3], 7.0, 1e-9);
}

TEST(ProjectionMatrix, VectorFormIsRowByRow) {
    vnl_vector<double> v(12);
    // Row by row, P(r, c) is 4r + c + 1, so P(1, 0) is 5; column order would put 2 there.
    for (unsigned i = 0; i < 12; ++i) v[i] = i + 1.0;
    const Matrix34 P = projectionFromVector(v);
    EXPECT_EQ(P(0, 3), 4.0);
    EXPECT_EQ(P(1, 0), 5.0);
    EXPECT_EQ(P(2, 3), 12.0);
    EXPECT_EQ(projectionToVector(P), v);
}
