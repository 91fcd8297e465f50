/*
 * Lifts a projective reconstruction to a metric one by finding a 4x4 homography H. Cameras are
 * first multiplied by the inverse of a guessed intrinsic matrix, so the intrinsics sought lie near
 * the identity. A linear search over 50 weights then fits a symmetric 4x4 quadric Q, least squares
 * refines it, and H is read off its singular vectors. Cameras become P H and points become the
 * inverse of H times X, which leaves their projections unchanged. Camera signs and point
 * orientation are settled before the solve and again after it, because both sets change. When no
 * usable H comes out, calibrateLinear throws instead of returning false.
 */
#include "kvAutoCalibration.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <sstream>

#include <vnl/algo/vnl_levenberg_marquardt.h>
#include <vnl/algo/vnl_svd.h>

#include "kvException.h"
#include "kvFeatureTrack.h"
#include "kvLog.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvMultiViewUtilities.h"
#include "kvPoint3D.h"
#include "kvRandom.h"
#include "kvStructureAndMotion.h"
#include "kvTwoViewSolvers.h"

namespace Halden {
namespace MultiView {

namespace {

const char* const kSource = "Core/MultiView/src/kvAutoCalibration";

// The calibration's matrix steps also run inside the minimisers' objectives,
// where nothing may be thrown: a matrix that is not finite gives one of NaN
// (never a decomposition, which would abort), and the costs and the checks
// of the stages refuse it.
vnl_matrix<double> notANumber(unsigned rows, unsigned columns) {
    return vnl_matrix<double>(rows, columns, std::numeric_limits<double>::quiet_NaN());
}

// The not-a-number result has the transposed shape, as a pseudo-inverse does: a 3x4 input gives
// 4x3. Products formed with it therefore keep matching dimensions.
vnl_matrix<double> pseudoInverse(const vnl_matrix<double>& M) {
    if (!M.is_finite()) return notANumber(M.cols(), M.rows());
    return vnl_svd<double>(M, 0.0).pinverse();
}

vnl_matrix<double> toMatrix(const Matrix34& P) {
    return vnl_matrix<double>(P.data_block(), 3, 4);
}

Matrix34 toMatrix34(const vnl_matrix<double>& M) {
    Matrix34 P;
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c) P(r, c) = M(r, c);
    return P;
}

// The intrinsic matrix of the decomposition of a 3x4 matrix.
Matrix33 intrinsicsOf(const vnl_matrix<double>& P) {
    ProjectionMatrix record;
    record.set(toMatrix34(P));
    return record.intrinsics;
}

// Gives the fourth homogeneous coordinate of M X. With M the inverse of a rectifying homography,
// its sign tells on which side of the plane at infinity X lies, and zero means X is on that plane.
double fourth(const vnl_matrix<double>& M, const double X[4]) {
    return M(3, 0) * X[0] + M(3, 1) * X[1] + M(3, 2) * X[2] + M(3, 3) * X[3];
}

void widen(const GmVec4& p, double X[4]) {
    X[0] = double(p.x);
    X[1] = double(p.y);
    X[2] = double(p.z);
    X[3] = double(p.w);
}

vnl_vector<double> centreOf(const vnl_matrix<double>& P) {
    vnl_vector<double> C;
    cameraCentre(C, toMatrix34(P));
    return C;
}

}  // namespace

// ---- Focal length from fundamental matrices ---------------------------------

FocalLengthLeastSquaresFunction::FocalLengthLeastSquaresFunction(const std::vector<Matrix33>* list,
                                                                 double aspect, double pixel)
    : vnl_least_squares_function(1, unsigned(list->size()), no_gradient),
      fundamentals(list),
      imageAspect(aspect),
      pixelAspect(pixel) {}

FocalLengthLeastSquaresFunction::~FocalLengthLeastSquaresFunction() = default;

// With the right focal length, K^T F K is an essential matrix, whose two leading singular values
// are equal. The residual 1 - s1/s0 is then 0, and it grows towards 1 as they drift apart: values
// 4 and 3 give 0.25. x is the focal length in half image widths, so the vertical entry needs both
// aspects to become half heights. For a 1920x1080 image with square pixels and x = 1, the entries
// are 1 and about 1.78.
double focalResidual(double x, const FocalLengthLeastSquaresFunction& function, const Matrix33& F) {
    Matrix33 K(0.0);
    K(0, 0) = x;
    K(1, 1) = x * function.imageAspect * function.pixelAspect;
    K(2, 2) = -1.0;
    const Matrix33 E = K.transpose() * F * K;
    if (!E.is_finite()) return 1.0;  // the largest residual there is
    vnl_svd<double> svd(E.as_ref());
    return 1.0 - svd.W(1) / svd.W(0);
}

// Writes one residual per fundamental matrix, so the list must keep the size it had at
// construction, when the residual count was fixed.
void FocalLengthLeastSquaresFunction::f(vnl_vector<double> const& x, vnl_vector<double>& fx) {
    for (size_t k = 0; k < fundamentals->size(); ++k)
        fx[unsigned(k)] = focalResidual(x[0], *this, (*fundamentals)[k]);
}

// Scans a grid of focal ratios against fundamental matrices drawn from random camera pairs, then
// polishes the best sample with Levenberg-Marquardt. The result is in half image widths, and the
// aspects of the first camera stand for the whole list. On a false return, ratio keeps the value
// the caller gave it.
bool estimateFocalRatio(double& ratio, const std::vector<Camera*>& cameras) {
    if (cameras.empty()) return false;
    const Camera* first = cameras.front();
    const double imageAspect = first->windowWidth() / first->windowHeight();
    const double pixelAspect = first->pixelAspect;

    int solved = 0;
    for (const Camera* c : cameras)
        if (c->projection.valid) ++solved;
    // Each solved camera is paired with up to four others. Three solved cameras give 2 partners
    // each and so 6 matrices. As partners is at most solved - 1, an undrawn solved camera is left
    // at each draw, so the fallback scan below finds an index and j does not stay at -1.
    const int partners = std::min(solved - 1, 4);
    if (partners < 1) return false;

    // The state is local and starts from zero, so nothing carries over from an earlier call.
    uint32_t state = 0;
    const int n = int(cameras.size());
    std::vector<Matrix33> fundamentals;
    for (int i = 0; i < n; ++i) {
        if (!cameras[size_t(i)]->projection.valid) continue;
        std::vector<int> drawn;
        for (int p = 0; p < partners; ++p) {
            auto acceptable = [&](int j) {
                return j != i && cameras[size_t(j)]->projection.valid &&
                       std::find(drawn.begin(), drawn.end(), j) == drawn.end();
            };
            int j = -1;
            // The draw cannot reach every index of a very long list: after
            // enough misses take the first acceptable camera instead of
            // looping for ever.
            for (long tries = 0; tries < 100000; ++tries) {
                const int r = lcgRandom(state);
                // The factor is 1/32767. With n = 10, r = 16384 gives index 5, while r = 32767
                // gives 10, which the clamp on the next line brings back to 9.
                int k = int(float(r) * 3.0518509e-05f * float(n));
                k = std::max(0, std::min(n - 1, k));
                if (acceptable(k)) {
                    j = k;
                    break;
                }
            }
            for (int k = 0; j < 0 && k < n; ++k)
                if (acceptable(k)) j = k;
            drawn.push_back(j);
            Matrix33 F;
            fundamentalFromProjections(F, cameras[size_t(i)]->normalisedProjection,
                                       cameras[size_t(j)]->normalisedProjection);
            // The residual is a ratio of singular values, so the scale of F does not alter it. The
            // test avoids dividing a zero matrix by its norm.
            const double norm = F.frobenius_norm();
            if (norm > 0.0) F /= norm;
            fundamentals.push_back(F);
        }
    }

    FocalLengthLeastSquaresFunction function(&fundamentals, imageAspect, pixelAspect);
    double best = 3.4028234663852886e+38, bestX = 0.0;
    bool bracketed = false;
    // Samples x from 0.1 to 10.0 in steps of 0.1, so that the minimiser starts near the lowest of
    // several possible dips. The flag bracketed is set once a sample fails to improve on the best
    // before it.
    for (int t = 0; t < 100; ++t) {
        const double x = 0.1 * double(t) + 0.1;
        double cost = 0.0;
        for (const Matrix33& F : fundamentals) {
            const double r = focalResidual(x, function, F);
            cost += r * r;
        }
        if (cost < best) {
            best = cost;
            bestX = x;
        } else {
            bracketed = true;
        }
    }
    // A cost that falls at each step up to x = 10 has shown no minimum within the range, so no
    // estimate is given.
    if (!bracketed) return false;

    vnl_levenberg_marquardt lm(function);
    vnl_vector<double> x(1, bestX);
    MultiViewUtilities::minimiseFinite(lm, x);
    ratio = x[0];
    return true;
}

// ---- Quadric -------------------------------------------------------------------

vnl_matrix<double> quadricFromVector(const vnl_vector<double>& q) {
    vnl_matrix<double> Q(4, 4);
    const unsigned index[4][4] = {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 5, 7, 8}, {3, 6, 8, 9}};
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c) Q(r, c) = q[index[r][c]];
    return Q;
}

// Reads the upper triangle only, in the order quadricFromVector expects. The two undo each other
// for a symmetric Q.
vnl_vector<double> vectorFromQuadric(const vnl_matrix<double>& Q) {
    vnl_vector<double> q(10);
    q[0] = Q(0, 0);
    q[1] = Q(0, 1);
    q[2] = Q(0, 2);
    q[3] = Q(0, 3);
    q[4] = Q(1, 1);
    q[5] = Q(1, 2);
    q[6] = Q(1, 3);
    q[7] = Q(2, 2);
    q[8] = Q(2, 3);
    q[9] = Q(3, 3);
    return q;
}

namespace {

// The nodal form has six unknowns, the upper-left 3x3 block of Q. Entries 3, 6, 8 and 9 of the
// full vector, which make up the fourth row and column, stay zero.
vnl_vector<double> widenNodal(const vnl_vector<double>& w) {
    vnl_vector<double> q(10, 0.0);
    q[0] = w[0];
    q[1] = w[1];
    q[2] = w[2];
    q[4] = w[3];
    q[5] = w[4];
    q[7] = w[5];
    return q;
}

// Must pick the same slots that widenNodal fills. The four fourth-column entries are dropped.
vnl_vector<double> narrowNodal(const vnl_vector<double>& q) {
    vnl_vector<double> w(6);
    w[0] = q[0];
    w[1] = q[1];
    w[2] = q[2];
    w[3] = q[4];
    w[4] = q[5];
    w[5] = q[7];
    return w;
}

// c(a, b) . q = a Q b^T for rows a and b of a camera.
void coefficients(const double* a, const double* b, bool nodal, double* c) {
    if (nodal) {
        c[0] = a[0] * b[0];
        c[1] = a[0] * b[1] + a[1] * b[0];
        c[2] = a[0] * b[2] + a[2] * b[0];
        c[3] = a[1] * b[1];
        c[4] = a[1] * b[2] + a[2] * b[1];
        c[5] = a[2] * b[2];
        return;
    }
    c[0] = a[0] * b[0];
    c[1] = a[0] * b[1] + a[1] * b[0];
    c[2] = a[0] * b[2] + a[2] * b[0];
    c[3] = a[0] * b[3] + a[3] * b[0];
    c[4] = a[1] * b[1];
    c[5] = a[1] * b[2] + a[2] * b[1];
    c[6] = a[1] * b[3] + a[3] * b[1];
    c[7] = a[2] * b[2];
    c[8] = a[2] * b[3] + a[3] * b[2];
    c[9] = a[3] * b[3];
}

// Writes six linear equations per camera on w = P Q P^T, which should be a multiple of the
// identity once the guessed intrinsics are removed. Three ask for equal diagonal entries and three
// for zero off-diagonal ones. The row order is shared with the weights in solveWeighted, so a
// change here needs the same change there.
vnl_matrix<double> constraints(const CalibrationCameras& cameras, bool nodal) {
    const unsigned n = nodal ? 6 : 10;
    vnl_matrix<double> A(unsigned(6 * cameras.size()), n, 0.0);
    for (size_t k = 0; k < cameras.size(); ++k) {
        double p[3][4];
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned c = 0; c < 4; ++c) p[r][c] = cameras[k](r, c);
        double c11[10], c22[10], c33[10], c12[10], c13[10], c23[10];
        coefficients(p[0], p[0], nodal, c11);
        coefficients(p[1], p[1], nodal, c22);
        coefficients(p[2], p[2], nodal, c33);
        coefficients(p[0], p[1], nodal, c12);
        coefficients(p[0], p[2], nodal, c13);
        coefficients(p[1], p[2], nodal, c23);
        const unsigned row = unsigned(6 * k);
        for (unsigned c = 0; c < n; ++c) {
            A(row, c) = c11[c] - c33[c];
            A(row + 1, c) = c22[c] - c33[c];
            A(row + 2, c) = c11[c] - c22[c];
            A(row + 3, c) = c12[c];
            A(row + 4, c) = c13[c];
            A(row + 5, c) = c23[c];
        }
    }
    return A;
}

}  // namespace

vnl_matrix<double> FreeLinearAutoCalibrater::constraintMatrix(
    const CalibrationCameras& cameras) const {
    return constraints(cameras, false);
}

vnl_matrix<double> NodalLinearAutoCalibrater::constraintMatrix(
    const CalibrationCameras& cameras) const {
    return constraints(cameras, true);
}

// Solves twice. The first pass gives each camera weight 1. The second divides its equations by p3
// Q p3^T, with p3 the third row of the camera, so that cameras of different projective scale count
// alike. Q must have been through the first rank-three step before these weights are read from it.
vnl_matrix<double> LinearAutoCalibrater::calibrate(const CalibrationCameras& cameras,
                                                   const vnl_matrix<double>& A,
                                                   double lambda) const {
    vnl_vector<double> nu(unsigned(cameras.size()), 1.0);
    vnl_matrix<double> Q;
    solveWeighted(A, nu, lambda, Q);
    enforceRankThree(Q);
    for (size_t k = 0; k < cameras.size(); ++k) {
        double v = 0.0;
        for (unsigned r = 0; r < 4; ++r) {
            double row = 0.0;
            for (unsigned c = 0; c < 4; ++c) row += Q(r, c) * cameras[k](2, c);
            v += cameras[k](2, r) * row;
        }
        // A camera whose depth weight vanishes keeps the unit weight rather
        // than dividing its equations by zero.
        if (v != 0.0 && std::isfinite(v)) nu[unsigned(k)] = v;
    }
    solveWeighted(A, nu, lambda, Q);
    enforceRankThree(Q);
    return Q;
}

// Divides each row by its camera's weight and by an expected size for that kind of equation, so a
// smaller g makes a row count for more. At lambda = 0.1 the first two rows are multiplied by 10
// and the third, which compares the two focal terms, by 100. A larger lambda loosens the tie
// between the focal terms and 1. Rows are assumed to come in blocks of six per camera.
void solveWeighted(const vnl_matrix<double>& A, const vnl_vector<double>& nu, double lambda,
                   vnl_matrix<double>& Q) {
    const double g[6] = {lambda, lambda, 0.1, 0.01, 0.1, 0.1};
    vnl_matrix<double> B(A);
    for (unsigned row = 0; row < B.rows(); ++row) {
        const double d = nu[row / 6] * g[row % 6];
        for (unsigned c = 0; c < B.cols(); ++c) B(row, c) /= d;
    }
    if (!B.is_finite()) {
        Q = notANumber(4, 4);
        return;
    }
    // The null vector has unit length, which rules out the trivial solution Q = 0. The column
    // count tells the two forms apart: six unknowns are nodal and need widening.
    const vnl_vector<double> v = vnl_svd<double>(B, 0.0).nullvector();
    Q = quadricFromVector(B.cols() == 6 ? widenNodal(v) : v);
}

// The quadric sought has rank three, but the linear solution generally has a small fourth singular
// value. Setting that value to zero gives the nearest rank-three matrix. Scaling to unit norm
// before and after keeps candidates comparable, since Q is defined only up to scale.
void enforceRankThree(vnl_matrix<double>& Q) {
    Q /= Q.frobenius_norm();
    if (!Q.is_finite()) return;  // a zero or overflowed quadric stays not a number
    vnl_svd<double> svd(Q, 0.0);
    vnl_matrix<double> W(4, 4, 0.0);
    for (unsigned k = 0; k < 3; ++k) W(k, k) = svd.W(k);
    Q = svd.U() * W * svd.V().transpose();
    Q /= Q.frobenius_norm();
}

// Builds H so that H diag(1, 1, 1, 0) H^T gives back a positive semidefinite Q of rank three: the
// first three columns are singular vectors scaled by the roots of their singular values. The last
// column, (0, 0, 0, 1), places the origin and has no part in that product.
vnl_matrix<double> rectifyingHomography(const vnl_matrix<double>& Q) {
    if (!Q.is_finite()) return notANumber(4, 4);
    vnl_svd<double> svd(Q, 0.0);
    vnl_matrix<double> H(4, 4, 0.0);
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 3; ++c) H(r, c) = svd.U(r, c) * std::sqrt(svd.W(c));
    H(3, 3) = 1.0;
    return H;
}

// ---- Orientation and pre-normalisation -----------------------------------------

void normaliseProjectionSigns(StructureAndMotionState& state) {
    Scene* scene = state.scene;
    if (!scene) return;
    for (Camera* c : scene->cameras) {
        c->oriented = false;
        if (c->normalisedProjection.valid && !c->normalisedProjection.hasPositiveDeterminant()) {
            const Matrix34 negated = -c->normalisedProjection.matrix;
            c->setNormalisedProjection(negated);
        }
    }
    for (Point3D* p : scene->points) p->oriented = false;
    for (Camera* c : scene->cameras) {
        if (!c->normalisedProjection.valid) continue;
        c->oriented = true;
        c->orientPoints();
        break;
    }
}

// Fills the list with K0^-1 P for the solved cameras only, so its indices need not match those of
// scene->cameras. The focal length is each camera's own when given. Otherwise one value serves
// them all: the estimate, or width plus height when the estimate fails or the solve is nodal. For
// 1920x1080 that fallback is 3000, and an estimated ratio of 2 gives 1920.
void normaliseCameras(StructureAndMotionState& state, CalibrationCameras& list) {
    list.clear();
    Scene* scene = state.scene;
    if (!scene || scene->cameras.empty()) return;
    const Camera* first = scene->cameras.front();
    const double w = first->windowWidth(), h = first->windowHeight();
    double f = w + h;
    if (!state.settings.focalGiven && !state.settings.nodal) {
        double ratio = 1.0;
        if (estimateFocalRatio(ratio, scene->cameras)) {
            f = 0.5 * ratio * w;
            if (state.settings.trace.enabled()) {
                std::ostringstream line;
                line << "Estimated scene focal length = " << f << '\n';
                state.settings.trace.write(line.str());
            }
        } else if (state.settings.trace.enabled()) {
            std::ostringstream line;
            line << "Focal length estimation failed using focal length = " << f << '\n';
            state.settings.trace.write(line.str());
        }
    }
    for (const Camera* c : scene->cameras) {
        if (!c->projection.valid) continue;
        const double fk = state.settings.focalGiven ? c->focal : f;
        vnl_matrix<double> K0(3, 3, 0.0);
        K0(0, 0) = fk;
        K0(0, 2) = 0.5 * c->windowWidth();
        K0(1, 1) = fk * c->pixelAspect;
        K0(1, 2) = 0.5 * c->windowHeight();
        K0(2, 2) = 1.0;
        list.push_back(pseudoInverse(K0) * toMatrix(c->projection.matrix));
    }
}

// ---- Linear search ---------------------------------------------------------------

bool searchLinearCalibration(const LinearAutoCalibrater& calibrater,
                             const CalibrationCameras& cameras, const std::vector<Point3D*>& points,
                             bool focalKnown, vnl_matrix<double>& Q, double& bestCost) {
    const vnl_matrix<double> A = calibrater.constraintMatrix(cameras);
    std::vector<vnl_vector<double>> centres;
    // The centres belong to the unrectified cameras and do not depend on lambda, so they are
    // computed once outside the loop.
    for (const vnl_matrix<double>& P : cameras) centres.push_back(centreOf(P));
    const size_t N = cameras.size();

    bool accepted = false;
    bestCost = 0.0;
    size_t bestFront = 0;
    vnl_vector<double> best;
    for (int s = 0; s < 50; ++s) {
        const double lambda = 0.1 * std::exp(0.3 * double(s));
        const vnl_matrix<double> candidate = calibrater.calibrate(cameras, A, lambda);
        const vnl_matrix<double> H = rectifyingHomography(candidate);
        const vnl_matrix<double> Hinv = pseudoInverse(H);

        size_t positive = 0;
        for (const vnl_vector<double>& C : centres)
            if (fourth(Hinv, C.data_block()) > 0.0) ++positive;
        if (positive > 0 && positive < N) continue;  // the plane at infinity splits them

        size_t front = 0;
        for (const Point3D* p : points) {
            if (!p->primaryTrack || !p->primaryTrack->verified) continue;
            double X[4];
            widen(p->position, X);
            if (fourth(Hinv, X) >= 0.0) ++front;
        }
        if (front < bestFront) continue;
        bestFront = front;

        double cost = 0.0;
        for (const vnl_matrix<double>& P : cameras) {
            const Matrix33 K = intrinsicsOf(P * H);
            // The errors are divided by the squared focal sum, so they are relative to the focal
            // length. With both focal terms at 1 and K(0, 2) = 0.1, the cost is 0.01 / 4 = 0.0025.
            // When the focal length is known, the cameras were already divided by it, so K(0, 0)
            // should be 1.
            const double s2 = (K(0, 0) + K(1, 1)) * (K(0, 0) + K(1, 1));
            const double a = K(0, 0) / K(1, 1) - 1.0;
            cost += (K(1, 2) * K(1, 2) + K(0, 1) * K(0, 1) + K(0, 2) * K(0, 2) + a * a) / s2;
            if (focalKnown) cost += (K(0, 0) - 1.0) * (K(0, 0) - 1.0) / s2;
        }
        // A degenerate decomposition gives no usable score.
        if (!std::isfinite(cost)) continue;
        if (!accepted || cost < bestCost) {
            accepted = true;
            bestCost = cost;
            best = vectorFromQuadric(candidate);
        }
    }
    if (!accepted) return false;
    Q = quadricFromVector(best);
    return true;
}

// Runs normalisation, linear search and refinement in that order, then settles the sign and
// handedness of H. Both ways of failing throw, so a normal return is true. H is the identity if
// the search throws.
bool calibrateLinear(StructureAndMotionState& state, vnl_matrix<double>& H) {
    H.set_size(4, 4);
    H.set_identity();
    CalibrationCameras list;
    normaliseCameras(state, list);
    const std::vector<Point3D*> points =
        state.scene ? state.scene->points : std::vector<Point3D*>();

    const FreeLinearAutoCalibrater freeCalibrater;
    const NodalLinearAutoCalibrater nodalCalibrater;
    const LinearAutoCalibrater& calibrater =
        state.settings.nodal ? static_cast<const LinearAutoCalibrater&>(nodalCalibrater)
                             : freeCalibrater;
    vnl_matrix<double> Q;
    double cost = 0.0;
    // The empty test must come first, since the search would otherwise decompose a matrix without
    // rows. A null scene also ends here, because normaliseCameras leaves the list empty.
    if (list.empty() ||
        !searchLinearCalibration(calibrater, list, points, state.settings.focalKnown, Q, cost))
        throw Exceptions::User::SolveFailed(
            "unknown()", kSource, __LINE__,
            SolverText::linearAutoCalibrationFailed(uint32_t(list.size())));

    H = refineCalibration(state, list, Q);
    if (!H.is_finite())
        throw Exceptions::User::SolveFailed("unknown()", kSource, __LINE__,
                                            SolverText::autoCalibrationFailed);

    // The plane at infinity: the camera centres in front of it, and the
    // majority of the points with them.
    const vnl_matrix<double> Hinv = pseudoInverse(H);
    size_t behindCameras = 0, behindPoints = 0;
    for (const vnl_matrix<double>& P : list)
        if (fourth(Hinv, centreOf(P).data_block()) < 0.0) ++behindCameras;
    for (const Point3D* p : points) {
        double X[4];
        widen(p->position, X);
        if (fourth(Hinv, X) < 0.0) ++behindPoints;
    }
    if ((points.size() / 2 < behindPoints) != (behindCameras > 0)) H *= -1.0;

    // Handedness, in single precision as r2 . (r0 x r1).
    float m[3][3];
    // The value d is the determinant of the upper-left 3x3 block. Negating H flips its sign, so
    // this step has to follow the sign choice above.
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) m[r][c] = float(H(r, c));
    const float cx = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    const float cy = m[0][2] * m[1][0] - m[0][0] * m[1][2];
    const float cz = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    const float d = m[2][0] * cx + m[2][1] * cy + m[2][2] * cz;
    // Negating the third column reverses the determinant and mirrors the scene. The product H
    // diag(1, 1, 1, 0) H^T stays the same, so the fitted quadric is unaffected.
    if (d <= 0.0f)
        for (unsigned r = 0; r < 4; ++r) H(r, 2) = -H(r, 2);
    return true;
}

// Moves the scene by H: points are multiplied by its inverse and cameras by H itself. Both must
// change together, or the reprojections would no longer match the features. The scene pointer
// needs no test after calibrateLinear, which throws when it is null.
bool autoCalibrate(StructureAndMotionState& state) {
    normaliseProjectionSigns(state);
    vnl_matrix<double> H;
    calibrateLinear(state, H);
    const vnl_matrix<double> Hinv = pseudoInverse(H);
    Scene* scene = state.scene;
    for (Point3D* p : scene->points) {
        double X[4], Y[4];
        widen(p->position, X);
        double length = 0.0;
        for (unsigned r = 0; r < 4; ++r) {
            Y[r] = Hinv(r, 0) * X[0] + Hinv(r, 1) * X[1] + Hinv(r, 2) * X[2] + Hinv(r, 3) * X[3];
            length += Y[r] * Y[r];
        }
        // Homogeneous points may be scaled freely. Unit length keeps the four values within -1 to
        // 1 before they are narrowed to float.
        length = std::sqrt(length);
        // A point sent to zero has no direction to keep.
        if (length > 0.0)
            for (double& y : Y) y /= length;
        p->position = GmVec4(float(Y[0]), float(Y[1]), float(Y[2]), float(Y[3]));
    }
    for (Camera* c : scene->cameras) {
        if (!c->projection.valid) continue;
        const vnl_matrix<double> P = toMatrix(c->projection.matrix) * H;
        c->setPixelProjection(toMatrix34(P));
    }
    normaliseProjectionSigns(state);
    return true;
}

// ---- Refinement ------------------------------------------------------------------

CalibrationLeastSquaresFunction::CalibrationLeastSquaresFunction(unsigned parameters,
                                                                 unsigned residuals)
    : vnl_least_squares_function(parameters, residuals, no_gradient) {}

CalibrationLeastSquaresFunction::~CalibrationLeastSquaresFunction() = default;

// The scale of Q has no meaning, so the parameters are brought to unit length here and the
// minimiser may let them grow or shrink. The zeros that widening adds do not change the length, so
// the norm of x serves both forms. An all-zero x is left as it is.
vnl_matrix<double> quadricFromParameters(const vnl_vector<double>& x, bool nodal) {
    vnl_vector<double> q = nodal ? widenNodal(x) : x;
    const double length = x.two_norm();
    if (length > 0.0) q /= length;
    return quadricFromVector(q);
}

// Counts the solved points on the less populated side of the plane at infinity. With 10 points, 3
// behind or 7 behind both give 3, so the overall sign of H does not matter.
int minorityCount(const std::vector<Point3D*>& points, const vnl_matrix<double>& H) {
    const vnl_matrix<double> Hinv = pseudoInverse(H);
    int total = 0, behind = 0;
    for (const Point3D* p : points) {
        if (!p->solved) continue;
        ++total;
        double X[4];
        widen(p->position, X);
        if (fourth(Hinv, X) < 0.0) ++behind;
    }
    return std::min(behind, total - behind);
}

// Stores the pointer, not a copy, so the list must outlive the minimisation. The baseline is the
// split under the starting H, and only points beyond it are penalised later.
void CalibrationLeastSquaresFunction::setPoints(const std::vector<Point3D*>* list,
                                                const vnl_matrix<double>& H) {
    points = list;
    baseline = list ? minorityCount(*list, H) : 0;
}

// Writes four residuals per camera, or five with useFocal, and one for the points. The
// constructor's residual count must agree with this. The factor d makes errors relative to the
// focal length: with both focal terms at 1 it is 500, so a skew of 0.01 becomes a residual of 5.
void CalibrationLeastSquaresFunction::f(vnl_vector<double> const& x, vnl_vector<double>& fx) {
    const vnl_matrix<double> H = rectifyingHomography(quadricFromParameters(x, nodal));
    unsigned r = 0;
    // A degenerate decomposition (no focal length) gets a large residual
    // instead of a number that would stall the minimiser.
    auto put = [&fx, &r](double v) { fx[r++] = std::isfinite(v) ? v : 1e6; };
    for (const vnl_matrix<double>& P : *cameras) {
        const Matrix33 K = intrinsicsOf(P * H);
        const double d = 1000.0 / (K(0, 0) + K(1, 1));
        put(K(0, 1) * d);
        put(K(0, 2) * d);
        put(K(1, 2) * d);
        put((K(1, 1) / K(0, 0) - 1.0) * d);
        // A target that is not positive, or not a number, gives 0 but still fills its slot, which
        // keeps the layout fixed.
        if (useFocal) put(targetFocal > 0.0 ? d * (K(0, 0) - targetFocal) : 0.0);
    }
    // Each point split off beyond the baseline adds 1000, so two more give 2000. This holds the
    // minimiser back from moving the plane at infinity through the points.
    fx[r] = points ? 1000.0 * double(std::max(0, minorityCount(*points, H) - baseline)) : 0.0;
}

// Refines Q in place and returns its homography. With fewer than three cameras the linear result
// is returned as it is: two would give the free form 4 * 2 + 1 = 9 residuals for 10 parameters.
vnl_matrix<double> refineCalibration(StructureAndMotionState& state,
                                     const CalibrationCameras& cameras, vnl_matrix<double>& Q) {
    vnl_matrix<double> H = rectifyingHomography(Q);
    const unsigned N = unsigned(cameras.size());
    if (N < 3) return H;
    const bool nodal = state.settings.nodal;
    const unsigned p = nodal ? 6 : 10;
    const std::vector<Point3D*>* points = state.scene ? &state.scene->points : nullptr;

    vnl_vector<double> x = vectorFromQuadric(Q);
    if (nodal) x = narrowNodal(x);

    {
        CalibrationLeastSquaresFunction stage(p, (state.settings.focalKnown ? 5 : 4) * N + 1);
        stage.cameras = &cameras;
        stage.useFocal = state.settings.focalKnown;
        stage.targetFocal = 1.0;
        stage.nodal = nodal;
        stage.setPoints(points, H);
        vnl_levenberg_marquardt lm(stage);
        MultiViewUtilities::minimiseFinite(lm, x);
        Q = quadricFromParameters(x, nodal);
        H = rectifyingHomography(Q);
    }

    // When the focal length is constant but unknown, a second run starts from the first result and
    // pulls each camera towards the mean focal term. First-run values of 0.9, 1.0 and 1.1 give a
    // target of 1.0. The target stays fixed during the run, and the point baseline is counted
    // again under the new H.
    if (state.settings.constantFocal && !state.settings.focalKnown) {
        double mean = 0.0;
        for (const vnl_matrix<double>& P : cameras) mean += intrinsicsOf(P * H)(0, 0);
        mean /= double(N);
        CalibrationLeastSquaresFunction stage(p, 5 * N + 1);
        stage.cameras = &cameras;
        stage.useFocal = true;
        stage.targetFocal = mean;
        stage.nodal = nodal;
        stage.setPoints(points, H);
        vnl_levenberg_marquardt lm(stage);
        MultiViewUtilities::minimiseFinite(lm, x);
        Q = quadricFromParameters(x, nodal);
        H = rectifyingHomography(Q);
    }
    return H;
}

}  // namespace MultiView
}  // namespace Halden
