/*
 * Splits a 3 x 4 projection matrix into intrinsics, rotation, translation and centre, and composes
 * one from such parts. set() takes the centre from signed 3 x 3 minors and the other parts from an
 * RQ factorisation, which is obtained through vnl's QR of a flipped transpose. The factors are
 * then rescaled and sign-flipped, so their product matches the matrix only up to scale. Input that
 * is not finite leaves the object reset and invalid.
 */
#include "kvProjectionMatrix.h"

#include <vnl/algo/vnl_qr.h>
#include <vnl/vnl_matrix.h>

#include "kvMultiViewTypes.h"

namespace Halden {
namespace MultiView {

namespace {

// Determinant of the 3 x 3 matrix whose columns are columns a, b, c of P, by
// cofactor expansion along the first row.
double det3Columns(const Matrix34& P, unsigned a, unsigned b, unsigned c) {
    return P(0, a) * (P(1, b) * P(2, c) - P(2, b) * P(1, c)) -
           P(0, b) * (P(1, a) * P(2, c) - P(2, a) * P(1, c)) +
           P(0, c) * (P(1, a) * P(2, b) - P(2, a) * P(1, b));
}

}  // namespace

ProjectionMatrix::ProjectionMatrix() : valid(false), translation(3, 0.0), centre(3, 0.0) {
    matrix.fill(0.0);
    intrinsics.fill(0.0);
    rotation.fill(0.0);
}

void ProjectionMatrix::set(const Matrix34& P) {
    // A matrix that is not finite has no decomposition: not a camera.
    if (!P.is_finite()) {
        reset();
        return;
    }
    matrix = P;

    // The null vector of P is (d1, -d2, d3, -d4), and dividing by its last entry gives the centre.
    // For P = (I | -c), d4 is 1, w is -1 and the result is c.
    const double d1 = det3Columns(P, 1, 2, 3);
    const double d2 = det3Columns(P, 0, 2, 3);
    const double d3 = det3Columns(P, 0, 1, 3);
    const double d4 = det3Columns(P, 0, 1, 2);
    const double w = -d4;
    centre.set_size(3);
    centre[0] = d1 / w;
    centre[1] = -d2 / w;
    centre[2] = d3 / w;

    Matrix33 M = leftBlock(P);
    Matrix33 K, R;
    rqDecomposition(M, K, R);

    const double k22 = K(2, 2);
    // Removes the overall scale, which a projection leaves free, so K(2, 2) is 1 before the flip
    // below.
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) K(r, c) /= k22;
    // Negating column 2 of K together with row 2 of R leaves K R unchanged. K(2, 2) becomes -1 and
    // the determinant of R changes sign.
    for (unsigned i = 0; i < 3; ++i) {
        K(i, 2) = -K(i, 2);
        R(2, i) = -R(2, i);
    }
    intrinsics = K;
    rotation = R;

    translation.set_size(3);
    // Uses the flipped R, so it must follow the sign change to agree with the stored rotation.
    for (unsigned r = 0; r < 3; ++r)
        translation[r] = -(R(r, 0) * centre[0] + R(r, 1) * centre[1] + R(r, 2) * centre[2]);
    valid = true;
}

void ProjectionMatrix::reset() {
    valid = false;
    matrix.fill(0.0);
    intrinsics.fill(0.0);
    rotation.fill(0.0);
    translation.set_size(3);
    translation.fill(0.0);
    centre.set_size(3);
    centre.fill(0.0);
}

// A reset rotation has determinant 0 and so gives false, as does a NaN.
bool ProjectionMatrix::hasPositiveDeterminant() const {
    float m[3][3];
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) m[r][c] = float(rotation(r, c));
    const float det = m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) -
                      m[0][1] * (m[1][0] * m[2][2] - m[2][0] * m[1][2]) +
                      m[0][2] * (m[1][0] * m[2][1] - m[2][0] * m[1][1]);
    return det > 0.0f;
}

void rqDecomposition(const Matrix33& M, Matrix33& K, Matrix33& R) {
    // With J the exchange matrix, (J M)^T = Q U gives M = (J U^T J)(J Q^T):
    // the first factor is upper triangular, the second orthogonal.
    vnl_matrix<double> A(3, 3);
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) A(r, c) = M(2 - c, r);  // (J M)^T
    if (!A.is_finite()) {
        K.fill(0.0);
        R.fill(0.0);
        return;
    }
    vnl_qr<double> qr(A);
    const vnl_matrix<double>& Q = qr.Q();
    const vnl_matrix<double>& U = qr.R();
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) {
            K(r, c) = U(2 - c, 2 - r);  // (J U^T J)(r, c) = U^T(2-r, 2-c)
            R(r, c) = Q(c, 2 - r);      // (J Q^T)(r, c) = Q^T(2-r, c)
        }
    // QR does not fix the signs of the diagonal. Negating column i of K and row i of R keeps the
    // product and turns a diagonal entry of -2 into 2.
    for (unsigned i = 0; i < 3; ++i) {
        if (K(i, i) < 0.0) {
            for (unsigned r = 0; r < 3; ++r) K(r, i) = -K(r, i);
            for (unsigned c = 0; c < 3; ++c) R(i, c) = -R(i, c);
        }
    }
}

void composeProjection(Matrix34& P, const Matrix33& K, const Matrix33& R,
                       const vnl_vector<double>& c) {
    vnl_matrix_fixed<double, 3, 4> Rt;
    for (unsigned r = 0; r < 3; ++r) {
        for (unsigned k = 0; k < 3; ++k) Rt(r, k) = R(r, k);
        Rt(r, 3) = -(R(r, 0) * c[0] + R(r, 1) * c[1] + R(r, 2) * c[2]);
    }
    P = K * Rt;
}

// Same minors as set(), but left homogeneous: with no division, a singular left block simply gives
// C[3] = 0, a centre at infinity.
void cameraCentre(vnl_vector<double>& C, const Matrix34& P) {
    C.set_size(4);
    C[0] = det3Columns(P, 1, 2, 3);
    C[1] = -det3Columns(P, 0, 2, 3);
    C[2] = det3Columns(P, 0, 1, 3);
    C[3] = -det3Columns(P, 0, 1, 2);
}

// Row by row, so v[6] becomes P(1, 2); v must hold at least 12 values.
Matrix34 projectionFromVector(const vnl_vector<double>& v) {
    Matrix34 P;
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c) P(r, c) = v[4 * r + c];
    return P;
}

vnl_vector<double> projectionToVector(const Matrix34& P) {
    vnl_vector<double> v(12);
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c) v[4 * r + c] = P(r, c);
    return v;
}

}  // namespace MultiView
}  // namespace Halden
