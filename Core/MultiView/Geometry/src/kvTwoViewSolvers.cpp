/*
 * Converts between the descriptions of a two-view geometry: projections to a fundamental matrix,
 * that matrix to epipoles, to pixel coordinates, to a homography, or to a focal length with its
 * matrix E. Throughout, F takes a point of the first view to its line in the second, so x2^T F x1
 * = 0. Input that is not finite is tested for before the singular value decompositions of the
 * projection, epipole and homography code, which answer it with zeros.
 */
#include "kvTwoViewSolvers.h"

#include <cfloat>
#include <cmath>

#include <vnl/algo/vnl_brent.h>
#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_vector.h>

#include "kvEpipolar.h"
#include "kvFeature.h"

namespace Halden {
namespace MultiView {

namespace {

// The matrix for which X v = e x v. Its product with e itself is zero, which is what builds the
// epipole into the matrices made from it.
void crossMatrix(const double e[3], vnl_matrix<double>& X) {
    X.set_size(3, 3);
    X(0, 0) = 0.0;
    X(0, 1) = -e[2];
    X(0, 2) = e[1];
    X(1, 0) = e[2];
    X(1, 1) = 0.0;
    X(1, 2) = -e[0];
    X(2, 0) = -e[1];
    X(2, 1) = e[0];
    X(2, 2) = 0.0;
}

// Pixels to normalised positions of the window.
Matrix33 windowNormalisation(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // Corners are inclusive, hence the + 1, and widening to double before subtracting avoids
    // integer overflow. For x0 = 0 and x1 = 719, w is 720, so pixel coordinate 0 maps to -1, 360
    // to 0 and 720 to 1. Each axis has its own scale.
    const double w = double(float(double(x1) - double(x0) + 1.0));
    const double h = double(float(double(y1) - double(y0) + 1.0));
    Matrix33 N(0.0);
    N(0, 0) = 2.0 / w;
    N(0, 2) = -(double(x0) + double(x1) + 1.0) / w;
    N(1, 1) = 2.0 / h;
    N(1, 2) = -(double(y0) + double(y1) + 1.0) / h;
    N(2, 2) = 1.0;
    return N;
}

// The low half is the column and the high half the row, both signed: 0x00000002ffffffff is column
// -1, row 2.
void unpackCorner(uint64_t corner, int32_t& column, int32_t& row) {
    column = int32_t(uint32_t(corner & 0xffffffffu));
    row = int32_t(uint32_t(corner >> 32));
}

// The right singular vector of the smallest singular value, over its third
// entry; zero when M is not finite.
void smallestRightVector(const vnl_matrix<double>& M, Vector3& e) {
    if (!M.is_finite()) {
        e.fill(0.0);
        return;
    }
    vnl_svd<double> svd(M, 0.0);
    for (unsigned i = 0; i < 3; ++i) e[i] = svd.V(i, 2);
    // Keep the divisor aside, since the loop overwrites e[2] as well. An epipole at infinity has a
    // zero here and gives entries that are not finite.
    const double w = e[2];
    for (unsigned i = 0; i < 3; ++i) e[i] /= w;
}

}  // namespace

void fundamentalFromProjections(Matrix33& F, const ProjectionMatrix& P1,
                                const ProjectionMatrix& P2) {
    if (!P1.matrix.is_finite() || !P2.matrix.is_finite()) {
        F.fill(0.0);
        return;
    }
    // F = [e2]x P2 P1^+, where e2 is the image of the first camera's centre in the second view.
    // P1.centre must therefore agree with P1.matrix; entries it lacks count as 0.
    vnl_vector<double> C(4);
    for (unsigned i = 0; i < 3; ++i) C[i] = P1.centre.size() > i ? P1.centre[i] : 0.0;
    C[3] = 1.0;
    const vnl_matrix<double> p2 = P2.matrix.as_ref();
    const vnl_vector<double> e2 = p2 * C;
    vnl_matrix<double> X;
    crossMatrix(e2.data_block(), X);
    vnl_svd<double> svd(P1.matrix.as_ref(), 0.0);
    const vnl_matrix<double> R = X * p2 * svd.pinverse();
    F.copy_in(R.data_block());
}

void fundamentalToPixelCoordinates(Matrix33& out, const Matrix33& F, const KvRectI& window) {
    const Matrix33 N = windowNormalisation(window.x0, window.y0, window.x1, window.y1);
    // With x = N p for pixels p in both views, x2^T F x1 becomes p2^T (N^T F N) p1. One window
    // serves both images.
    out = N.transpose() * F * N;
}

void fundamentalToPixelCoordinates(Matrix33& out, const Matrix33& F, uint64_t corner0,
                                   uint64_t corner1) {
    KvRectI window;
    unpackCorner(corner0, window.x0, window.y0);
    unpackCorner(corner1, window.x1, window.y1);
    fundamentalToPixelCoordinates(out, F, window);
}

// e1 solves F e1 = 0 and e2 solves F^T e2 = 0, both scaled to a third entry of 1.
void epipolesFromFundamentalMatrix(const Matrix33& F, Vector3& e1, Vector3& e2) {
    smallestRightVector(F.as_ref(), e1);
    smallestRightVector(F.transpose().as_ref(), e2);
}

void pixelEpipoles(const Matrix33& F, Vector3& e1, Vector3& e2, uint64_t corner0,
                   uint64_t corner1) {
    // F is converted first, so that the epipoles come out directly in pixels.
    Matrix33 Fp;
    fundamentalToPixelCoordinates(Fp, F, corner0, corner1);
    epipolesFromFundamentalMatrix(Fp, e1, e2);
}

void homographyFromFundamentalMatrix(vnl_matrix<double>& H, const Matrix33& F,
                                     const FeatureMatchList& matches) {
    // The homographies that agree with F form the family [e2]x F + e2 t^T, one for each plane. The
    // matches choose the three entries of t by linear least squares on the algebraic residuals.
    Vector3 e1, e2;
    epipolesFromFundamentalMatrix(F, e1, e2);
    vnl_matrix<double> X;
    crossMatrix(e2.data_block(), X);
    const vnl_matrix<double> M = X * F.as_ref();

    // Residual pair of a match, linear in t: r = c + J t.
    vnl_matrix<double> A(3, 3, 0.0);
    vnl_vector<double> b(3, 0.0);
    for (const FeatureMatch* m : matches) {
        if (!isMeasured(m)) continue;
        const double p[3] = {m->feature1->normalisedPosition.x, m->feature1->normalisedPosition.y,
                             1.0};
        const double qx = m->feature2->normalisedPosition.x;
        const double qy = m->feature2->normalisedPosition.y;
        double a[3];
        for (unsigned r = 0; r < 3; ++r) a[r] = M(r, 0) * p[0] + M(r, 1) * p[1] + M(r, 2) * p[2];
        const double c[2] = {a[0] - qx * a[2], a[1] - qy * a[2]};
        const double g[2] = {e2[0] - qx * e2[2], e2[1] - qy * e2[2]};
        for (unsigned k = 0; k < 2; ++k)
            for (unsigned i = 0; i < 3; ++i) {
                // For q = H p, the residual q0 - qx q2 splits into c, from M alone, and g times (t
                // . p). A and b collect the normal equations A t = b.
                const double Ji = g[k] * p[i];
                b[i] -= Ji * c[k];
                for (unsigned j = 0; j < 3; ++j) A(i, j) += Ji * g[k] * p[j];
            }
    }
    // Testing M also catches an epipole at infinity, whose division left it not finite.
    if (!A.is_finite() || !b.is_finite() || !M.is_finite()) {
        H.set_size(3, 3);
        H.fill(0.0);
        return;
    }
    vnl_svd<double> svd(A, 0.0);
    // The pseudo-inverse still gives an answer when the matches do not fix t: without measured
    // matches A and b are zero, t is zero and H is M up to scale.
    const vnl_vector<double> t = svd.pinverse() * b;

    H.set_size(3, 3);
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) H(r, c) = M(r, c) + e2[r] * t[c];
    const double norm = H.frobenius_norm();
    if (norm > 0.0) H /= norm;
}

void focalFromFundamentalMatrix(const Matrix33& F, Matrix33& E, double& focal, double aspect) {
    // A coarse scan from 0.2 to 9.9 in steps of 0.1 picks the basin, as the local search below
    // would settle in whichever minimum it starts near. On a tie the smaller focal length stays.
    // If no cost is below FLT_MAX, focal keeps the caller's value.
    FocalLengthCostFunction cost(F, aspect);
    vnl_vector<double> x(1);
    double best = double(FLT_MAX);
    for (int i = 1; i <= 98; ++i) {
        x[0] = 0.1 * i + 0.1;
        const double c = cost.f(x);
        if (c < best) {
            best = c;
            focal = x[0];
        }
    }
    x[0] = focal;
    const double fb = cost.f(x);
    vnl_brent brent(&cost);
    double xmin = focal;
    // The bracket reaches one scan step to either side of the best sample.
    brent.minimize_given_bounds_and_1st_f(focal - 0.1, focal, fb, focal + 0.1, 0.001, &xmin);
    focal = xmin;
    x[0] = focal;
    // Evaluated again for its side effect: working must belong to the final focal length, while
    // the search may have ended on another trial value.
    cost.f(x);
    E.copy_in(cost.working.data_block());
}

double sampsonError(const FeatureMatch& match, const double* F) {
    const double x = match.feature1->normalisedPosition.x;
    const double y = match.feature1->normalisedPosition.y;
    const double u = match.feature2->normalisedPosition.x;
    const double v = match.feature2->normalisedPosition.y;
    // Squared epipolar residual over its squared gradient, a first-order estimate of the squared
    // distance to a perfect match; F is row-major. For sideways motion, with F[5] = -1, F[7] = 1
    // and the rest 0, points (0, 0) and (0.3, 0.1) give e = -0.1 and 0.01 / 2 = 0.005.
    const double l0 = F[0] * x + F[1] * y + F[2];
    const double l1 = F[3] * x + F[4] * y + F[5];
    const double l2 = F[6] * x + F[7] * y + F[8];
    const double t0 = F[0] * u + F[3] * v + F[6];
    const double t1 = F[1] * u + F[4] * v + F[7];
    const double e = u * l0 + v * l1 + l2;
    return e * e / (l0 * l0 + l1 * l1 + t0 * t0 + t1 * t1);
}

}  // namespace MultiView
}  // namespace Halden
