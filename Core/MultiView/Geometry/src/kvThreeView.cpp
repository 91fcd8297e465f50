/*
 * Recovers three cameras from point triplets seen in three views, by robust sampling of six
 * triplets at a time. Each sample becomes 36 coordinates; each view then gives a one-parameter
 * family of cameras, the three families together give a cubic, and each usable root gives a sixth
 * point, three cameras and a common normalised frame. Matches must be set before the estimate is
 * asked for, and fewer than six give zero cameras. Worker threads each keep their best solution in
 * their own record, and the records are compared after the run by verified inliers first and score
 * second. Failure inside the solver travels as the valid flag of a solution.
 */
#include "kvThreeView.h"

#include <cfloat>
#include <cmath>

#include <vnl/algo/vnl_rpoly_roots.h>
#include <vnl/algo/vnl_svd.h>
#include <vnl/algo/vnl_svd_economy.h>
#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector.h>

#include "kvFeature.h"
#include "kvMultiViewTypes.h"
#include "kvRansacShare.h"
#include "kvTriangulation.h"

namespace Halden {
namespace MultiView {

namespace {

const double kLargestFloat = 3.4028234663852886e38;
const double kFltMin = 1.1754943508222875e-38;
// The canonical first camera's centre has a last coordinate of 1 in exact
// arithmetic; a transform that failed (singular left block) leaves it far
// from 1 or not finite.
const double kCentreTolerance = 1e-6;

// The root finder's count of roots found is protected.
class RootFinder : public vnl_rpoly_roots {
public:
    explicit RootFinder(const vnl_vector<double>& a) : vnl_rpoly_roots(a) {}
    int found() const { return num_roots_found_; }
};

// Zero exactly when the five numbers can come from one point X: they stand for X0X1, X0X2, X1X2,
// X1X3 and X2X3, each less X0X3. For X = (1, 2, 3, 4) they are -2, -1, 2, 4, 8, and both products
// are -16, so the form is 0.
double cubicForm(const double w[5]) {
    return w[1] * w[3] * (w[0] - w[2] + w[4]) - w[0] * w[4] * (w[1] - w[2] + w[3]);
}

bool scaleToUnitNorm(Matrix34& P) {
    const double norm = P.frobenius_norm();
    // Written as a negated comparison so that a NaN norm fails as well as a zero one. P is left
    // unscaled on failure.
    if (!(norm > 0.0) || !std::isfinite(norm)) return false;
    P /= norm;
    return true;
}

// Determinant of the 3 x 3 matrix made of columns a, b and c of P, in that order.
double det3(const Matrix34& P, unsigned a, unsigned b, unsigned c) {
    return P(0, a) * (P(1, b) * P(2, c) - P(2, b) * P(1, c)) -
           P(0, b) * (P(1, a) * P(2, c) - P(2, a) * P(1, c)) +
           P(0, c) * (P(1, a) * P(2, b) - P(2, a) * P(1, b));
}

// The signed 3 x 3 minors of P form a vector that P maps to zero, so no division is needed and a
// centre at infinity simply has C[3] = 0. For the canonical camera the left block is diag(1, 1,
// -1), with determinant -1, so C[3] is 1.
void homogeneousCentre(const Matrix34& P, double C[4]) {
    C[0] = det3(P, 1, 2, 3);
    C[1] = -det3(P, 0, 2, 3);
    C[2] = det3(P, 0, 1, 3);
    C[3] = -det3(P, 0, 1, 2);
}

// The 4 x 4 transform R with P * R = [1 0 0 0; 0 1 0 0; 0 0 -1 0]; false when
// the left 3 x 3 block of P is singular. (The same as the multi-view
// utilities' canonical transform for an invertible block.)
bool canonicalFrameTransform(const Matrix34& P, vnl_matrix_fixed<double, 4, 4>& R) {
    const Matrix33 M = leftBlock(P);
    const double det = det3(P, 0, 1, 2);
    R.fill(0.0);
    // R has already been zeroed here, so a false return leaves a zero matrix and not a partial
    // transform.
    if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return false;
    // Inverse of the left block by cofactors.
    const Matrix33 Mi = adjugate33(M) / det;
    // R = [M^-1 * diag(1, 1, -1), -M^-1 * p; 0 0 0 1].
    for (unsigned r = 0; r < 3; ++r) {
        R(r, 0) = Mi(r, 0);
        R(r, 1) = Mi(r, 1);
        R(r, 2) = -Mi(r, 2);
        R(r, 3) = -(Mi(r, 0) * P(0, 3) + Mi(r, 1) * P(1, 3) + Mi(r, 2) * P(2, 3));
    }
    R(3, 3) = 1.0;
    return true;
}

}  // namespace

// ---- Records ----------------------------------------------------------------

ThreeViewSolution::ThreeViewSolution() {
    clear();
}

// Zero cameras together with valid = false are the "no estimate" state, which calculateThreeView
// hands on to its caller as it is.
void ThreeViewSolution::clear() {
    valid = false;
    for (Matrix34& c : cameras) c.fill(0.0);
    for (double& v : sixthPoint) v = 0.0;
    score = 0.0;
}

// ---- Sampling and the canonical frame -----------------------------------------

// ---- The six-point solver -------------------------------------------------------

bool pencilParameters(const Matrix34& PA, const Matrix34& PB, const double X[4], double x, double y,
                      double* first, double* second) {
    // Every camera alpha * PA + beta * PB sends X to a point on one image line, and this finds the
    // mix whose point lies nearest (x, y). If a = (1, 1, 1), b = (-1, 1, 1) and (x, y) = (0, 0),
    // the line is y = 1 and p, q, r are 0, -2, 2. Then alpha = beta = 2 before scaling, which
    // gives the image point (0, 1).
    double a[3], b[3];
    for (unsigned r = 0; r < 3; ++r) {
        a[r] = PA(r, 0) * X[0] + PA(r, 1) * X[1] + PA(r, 2) * X[2] + PA(r, 3) * X[3];
        b[r] = PB(r, 0) * X[0] + PB(r, 1) * X[1] + PB(r, 2) * X[2] + PB(r, 3) * X[3];
    }
    // u and t are the offsets of the two projections from (x, y), multiplied through by their
    // depths a[2] and b[2], so nothing is divided by a depth that may be zero.
    const double u0 = a[0] - x * a[2], u1 = a[1] - y * a[2];
    const double t0 = b[0] - x * b[2], t1 = b[1] - y * b[2];
    // In offsets (ex, ey) from (x, y), the image line is p * ex + q * ey + r = 0; r = 0 means that
    // it passes through the measured point.
    const double p = b[2] * u1 - a[2] * t1;
    const double q = a[2] * t0 - b[2] * u0;
    const double r = t1 * u0 - u1 * t0;
    // Either output may be null and is then skipped. This one is the unit-length pair (alpha,
    // beta).
    if (first) {
        const double alpha = t0 * q - t1 * p;
        const double beta = -(u0 * q - u1 * p);
        const double len = std::sqrt(alpha * alpha + beta * beta);
        if (!(len > 0.0)) return false;
        first[0] = alpha / len;
        first[1] = beta / len;
    }
    // The measured point minus the nearest point on the line. With the numbers above d = 4 and the
    // result is (0, -1).
    if (second) {
        const double d = p * p + q * q;
        if (!(d > 0.0)) return false;
        second[0] = p * r / d;
        second[1] = q * r / d;
    }
    return true;
}

namespace {

// One view's pencil of cameras PA, PB through its first five points (xs, ys:
// the six points' coordinates) and its row v of the constraint W that the
// sixth point puts on the pencils; false when the points are degenerate.
bool viewPencil(const double* xs, const double* ys, Matrix34& PA, Matrix34& PB,
                vnl_matrix<double>& W, unsigned v) {
    // The first four points act as the unit vectors of space and the fifth as (1, 1, 1, 1). Column
    // i of a camera must then be a multiple of image point i, and the four columns must add up to
    // a multiple of image point 4.
    double u[4][2], rinv[4];
    for (int i = 0; i < 4; ++i) {
        const double dx = xs[i] - xs[4], dy = ys[i] - ys[4];
        const double r = std::sqrt(dx * dx + dy * dy);
        // Rejects a point that coincides with the fifth, and one so far away that its inverse
        // distance underflows; an overflow to infinity gives 1 / r = 0 and fails here too.
        if (r < kFltMin || 1.0 / r < kFltMin) return false;
        u[i][0] = dx / r;
        u[i][1] = dy / r;
        rinv[i] = 1.0 / r;
    }
    vnl_matrix<double> M(2, 4);
    for (unsigned i = 0; i < 4; ++i) {
        M(0, i) = u[i][0];
        M(1, i) = u[i][1];
    }
    if (!M.is_finite()) return false;
    // M is 2 x 4, so the last two columns of V span its null space. Weights from there make the
    // columns cancel in x and y, which puts the fifth point at the shifted origin.
    vnl_svd<double> svd(M, 0.0);
    const vnl_matrix<double>& V = svd.V();
    for (unsigned i = 0; i < 4; ++i) {
        const double a = V(i, 2), b = V(i, 3);
        PA(0, i) = a * u[i][0];
        PA(1, i) = a * u[i][1];
        PA(2, i) = a * rinv[i];
        PB(0, i) = b * u[i][0];
        PB(1, i) = b * u[i][1];
        PB(2, i) = b * rinv[i];
    }
    // Undoes the shift that placed the fifth point at the origin: adding xs[4] or ys[4] times the
    // third row moves every projection by that amount.
    for (unsigned i = 0; i < 4; ++i) {
        PA(0, i) += xs[4] * PA(2, i);
        PA(1, i) += ys[4] * PA(2, i);
        PB(0, i) += xs[4] * PB(2, i);
        PB(1, i) += ys[4] * PB(2, i);
    }
    // Rows whose product with X vanishes when a camera sends X to the sixth image point. Dividing
    // by their joint norm keeps the size of this view's row of W independent of its pencil's
    // scale. A zero norm gives NaNs, which the caller's finite test on W catches.
    double A0[4], A1[4], B0[4], B1[4], sum = 0.0;
    for (unsigned j = 0; j < 4; ++j) {
        A0[j] = PA(0, j) - xs[5] * PA(2, j);
        A1[j] = PA(1, j) - ys[5] * PA(2, j);
        B0[j] = PB(0, j) - xs[5] * PB(2, j);
        B1[j] = PB(1, j) - ys[5] * PB(2, j);
        sum += A0[j] * A0[j] + A1[j] * A1[j] + B0[j] * B0[j] + B1[j] * B1[j];
    }
    const double norm = std::sqrt(sum);
    for (unsigned j = 0; j < 4; ++j) {
        A0[j] /= norm;
        A1[j] /= norm;
        B0[j] /= norm;
        B1[j] /= norm;
    }
    // Some camera of the pencil sends X to the sixth point only if the quadratic form with matrix
    // m is zero at X. The diagonal of m vanishes, because both cameras send unit vector j to the
    // same image point j.
    double m[4][4];
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) m[j][k] = A0[j] * B1[k] - A1[j] * B0[k];
    // The X0X3 coefficient is not stored: the form is also zero at (1, 1, 1, 1), so it equals
    // minus the sum of these five. That is why the unknowns are products less X0X3.
    W(v, 0) = m[0][1] + m[1][0];
    W(v, 1) = m[0][2] + m[2][0];
    W(v, 2) = m[1][2] + m[2][1];
    W(v, 3) = m[1][3] + m[3][1];
    W(v, 4) = m[2][3] + m[3][2];
    return true;
}

// The cameras of solution s scaled to unit norm, moved into the canonical
// frame of the first and scaled so that the first and third centres lie one
// apart; s is invalid when that cannot be done.
void normaliseCameras(ThreeViewSolution& s) {
    for (Matrix34& P : s.cameras)
        if (!scaleToUnitNorm(P)) s.valid = false;
    vnl_matrix_fixed<double, 4, 4> R;
    if (!s.valid || !canonicalFrameTransform(s.cameras[0], R)) {
        s.valid = false;
        return;
    }
    // Multiplying on the right by one common R changes the frame of space but not the images. The
    // solution's sixthPoint is not moved along and stays in the frame of the five points.
    for (Matrix34& P : s.cameras) P = P * R;

    double C0[4], C2[4];
    homogeneousCentre(s.cameras[0], C0);
    if (!(std::fabs(C0[3] - 1.0) <= kCentreTolerance)) {
        s.valid = false;
        return;
    }
    homogeneousCentre(s.cameras[2], C2);
    // A third centre at infinity divides by zero here and gives an infinite or NaN distance, which
    // the test below rejects, as it does coinciding centres.
    float d2 = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float d = float(C2[i] / C2[3] - C0[i] / C0[3]);
        d2 += d * d;
    }
    const float dist = std::sqrt(d2);
    if (!(dist > 0.0f) || !std::isfinite(dist)) {
        s.valid = false;
        return;
    }
    vnl_matrix_fixed<double, 4, 4> D;
    D.set_identity();
    // Scaling the left blocks by dist divides the centres by it: with dist = 4, a centre at (0, 0,
    // 4) moves to (0, 0, 1). The unit-norm scaling has to follow, since this step changes the
    // norms.
    D(0, 0) = D(1, 1) = D(2, 2) = double(dist);
    for (Matrix34& P : s.cameras) {
        P = P * D;
        if (!scaleToUnitNorm(P)) s.valid = false;
    }
}

// Solution s for the root x of the cubic: the sixth point from the null
// space of z1, z2, then each view's camera from its pencil, normalised.
void solutionAtRoot(double x, const double z1[5], const double z2[5], const Matrix34 PA[3],
                    const Matrix34 PB[3], const double input[36], ThreeViewSolution& s) {
    s.valid = true;

    double w[5];
    for (int i = 0; i < 5; ++i) w[i] = x * z1[i] + z2[i];
    // Each row is a linear relation that the sixth point satisfies. With w = (-2, -1, 2, 4, 8) and
    // X = (1, 2, 3, 4), the first row gives (8 - 4) * 1 + (-2 + 1) * 4 = 0. The last column of V
    // is the best null vector, of unit length and arbitrary sign.
    vnl_matrix<double> S(6, 4, 0.0);
    S(0, 0) = w[4] - w[3];
    S(0, 3) = w[0] - w[1];
    S(1, 0) = w[4] - w[2];
    S(1, 2) = w[0];
    S(2, 0) = w[3] - w[2];
    S(2, 1) = w[1];
    S(3, 1) = w[4];
    S(3, 3) = w[0] - w[2];
    S(4, 1) = w[4] - w[1];
    S(4, 2) = w[0] - w[3];
    S(5, 2) = w[3];
    S(5, 3) = w[1] - w[2];
    if (!S.is_finite()) {
        s.valid = false;
        return;
    }
    vnl_svd_economy<double> economy(S);
    for (unsigned i = 0; i < 4; ++i) s.sixthPoint[i] = economy.V()(i, 3);

    for (int v = 0; v < 3 && s.valid; ++v) {
        double ab[2];
        if (!pencilParameters(PA[v], PB[v], s.sixthPoint, input[6 * v + 5], input[18 + 6 * v + 5],
                              ab, nullptr)) {
            s.valid = false;
            break;
        }
        s.cameras[v] = PA[v] * ab[0] + PB[v] * ab[1];
    }
    if (!s.valid) return;
    normaliseCameras(s);
}

}  // namespace

// False means that the input was not finite or a view was degenerate. True promises no solution:
// the caller must test each valid flag, and valid entries may have gaps between them, since a
// skipped root leaves its slot cleared.
bool sixPointThreeView(const double input[36], ThreeViewSolution solutions[3]) {
    for (int k = 0; k < 3; ++k) solutions[k].clear();
    for (int i = 0; i < 36; ++i)
        if (!std::isfinite(input[i])) return false;
    Matrix34 PA[3], PB[3];
    vnl_matrix<double> W(3, 5);
    for (unsigned v = 0; v < 3; ++v)
        if (!viewPencil(input + 6 * v, input + 18 + 6 * v, PA[v], PB[v], W, v)) return false;

    if (!W.is_finite()) return false;  // an overflow: no estimate
    // Three equations in five unknowns leave at least a two-dimensional null space, so the
    // candidates are w = x * z1 + z2, with x fixed by the cubic form.
    vnl_svd<double> svdW(W, 0.0);
    double z1[5], z2[5];
    for (unsigned i = 0; i < 5; ++i) {
        z1[i] = svdW.V()(i, 3);
        z2[i] = svdW.V()(i, 4);
    }
    double sum[5], diff[5];
    for (int i = 0; i < 5; ++i) {
        sum[i] = z1[i] + z2[i];
        diff[i] = z1[i] - z2[i];
    }
    const double g1 = cubicForm(z1), g2 = cubicForm(z2);
    const double gs = cubicForm(sum), gd = cubicForm(diff);
    // Twice the coefficients of cubicForm(x * z1 + z2), highest power first. The values at z1 + z2
    // and z1 - z2 separate the two middle ones, and the doubling avoids halves without moving the
    // roots.
    double c[4] = {2.0 * g1, gs - gd - 2.0 * g2, gs + gd - 2.0 * g1, 2.0 * g2};
    // Exchanging z1 and z2 reverses the coefficients and turns each root into its reciprocal. The
    // vectors must be swapped with the coefficients, or the roots would be applied to the wrong
    // combination.
    if (std::fabs(c[0]) > std::fabs(c[3])) {
        std::swap(c[0], c[3]);
        std::swap(c[1], c[2]);
        for (int i = 0; i < 5; ++i) std::swap(z1[i], z2[i]);
    }
    if (!(c[0] != 0.0) || !std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]) ||
        !std::isfinite(c[3]))
        return true;  // the root finder cannot solve it: no valid solution

    vnl_vector<double> coefficients(4);
    for (unsigned i = 0; i < 4; ++i) coefficients[i] = c[i];
    RootFinder roots(coefficients);
    const int found = std::min(roots.found(), int(roots.real().size()));

    for (int k = 0; k < 3 && k < found; ++k) {
        const double re = roots.real(k), im = roots.imag(k);
        if (!std::isfinite(re) || !std::isfinite(im)) continue;
        // Accepts a root whose imaginary part is within 3 percent of its real part, then uses the
        // real part alone. For 2 the limit is 0.06, so 2 + 0.05i is kept and 2 + 0.07i is skipped.
        if (std::fabs(im) > 0.03 * std::fabs(re)) continue;
        solutionAtRoot(re, z1, z2, PA, PB, input, solutions[k]);
    }
    return true;
}

bool solveSample(FeatureTriplet* const sample[6], ThreeViewSolution solutions[3]) {
    double input[36];
    for (int j = 0; j < 6; ++j) {
        for (int v = 0; v < 3; ++v) {
            const Feature* f = sample[j]->features[v];
            // All x come first, grouped by view, and the y follow 18 places later: point 5 of view
            // 1 goes to 11 and 29.
            input[6 * v + j] = double(f->normalisedPosition.x);
            input[18 + 6 * v + j] = double(f->normalisedPosition.y);
        }
    }
    return sixPointThreeView(input, solutions);
}

// ---- Error functions ---------------------------------------------------------------

namespace {

double triangulationError(const FeatureTriplet& m, const ThreeViewSolution& solution) {
    std::vector<Matrix34> projections(solution.cameras, solution.cameras + 3);
    std::vector<GmVec2> observations;
    observations.reserve(3);
    for (const Feature* f : m.features) observations.push_back(f->normalisedPosition);
    GmVec4 X;
    triangulateLinear(X, projections, observations, false);
    return double(triangulateMultiView(X, projections, observations));
}

}  // namespace

// The error capped at the threshold: with threshold 4, an error of 1.5 stays 1.5 and 9 becomes 4.
// A NaN error fails the comparison and also costs the threshold.
double ThreeViewErrorFunctionMAPSAC::error(const FeatureTriplet& m,
                                           const ThreeViewSolution& solution,
                                           double threshold) const {
    const double e = triangulationError(m, solution);
    return threshold > e ? e : threshold;
}

// Inliers cost nothing and the rest cost the threshold. In both error functions an outlier returns
// exactly the threshold, so the strict "threshold > error" tests elsewhere exclude it.
double ThreeViewErrorFunctionRANSAC::error(const FeatureTriplet& m,
                                           const ThreeViewSolution& solution,
                                           double threshold) const {
    const double e = triangulationError(m, solution);
    return threshold > e ? 0.0 : threshold;
}

// ---- The calculator ------------------------------------------------------------------

ThreeViewCalculator::ThreeViewCalculator(int32_t n, double t)
    : matches(nullptr), inliers(nullptr), iterations(n), threshold(t) {
    target = this;
}

// Keeps a pointer to the caller's vector, which must outlive the calculation. The verified subset
// is copied out now, judged by the first view's feature alone, so later changes to the vector or
// to the verified state need another call.
void ThreeViewCalculator::setThreeViewMatches(const std::vector<FeatureTriplet*>& triplets) {
    matches = &triplets;
    verifiedMatches.clear();
    for (FeatureTriplet* m : triplets)
        if (m->features[0]->isTrackVerified()) verifiedMatches.push_back(m);
}

bool ThreeViewCalculator::calculateThreeView(Matrix34& camera0, Matrix34& camera1,
                                             Matrix34& camera2) {
    if (!matches || matches->size() < 6) {
        camera0.fill(0.0);
        camera1.fill(0.0);
        camera2.fill(0.0);
        if (inliers) inliers->clear();
        return false;
    }
    ThreeViewErrorFunctionMAPSAC errorFunction;
    ThreeViewSolution winner;
    robustEstimate(errorFunction, winner);
    camera0 = winner.cameras[0];
    camera1 = winner.cameras[1];
    camera2 = winner.cameras[2];
    return winner.valid;
}

// Counts over the verified matches only, whereas the score and the final inliers use all matches.
int32_t ThreeViewCalculator::countVerifiedInliers(
    const ThreeViewSolution& solution, const ThreeViewErrorFunction& errorFunction) const {
    int32_t c = 0;
    for (const FeatureTriplet* m : verifiedMatches)
        if (threshold > errorFunction.error(*m, solution, threshold)) ++c;
    return c;
}

double ThreeViewCalculator::scoreSolution(const ThreeViewSolution& solution,
                                          const ThreeViewErrorFunction& errorFunction) const {
    double s = 0.0;
    for (const FeatureTriplet* m : *matches) {
        const double e = errorFunction.error(*m, solution, threshold);
        // The capped error is squared, so an outlier adds threshold squared: 16 for a threshold of
        // 4.
        s += e * e;
    }
    return s;
}

// The list is emptied even when the solution is invalid, so inliers of an earlier run do not
// remain.
void ThreeViewCalculator::selectInliers(const ThreeViewSolution& solution,
                                        const ThreeViewErrorFunction& errorFunction) {
    if (!inliers) return;
    inliers->clear();
    if (!solution.valid) return;
    for (FeatureTriplet* m : *matches)
        if (threshold > errorFunction.error(*m, solution, threshold)) inliers->push_back(m);
}

void ThreeViewCalculator::robustEstimate(const ThreeViewErrorFunction& errorFunction,
                                         ThreeViewSolution& result) {
    const int T = std::max(1, threadCount());
    std::vector<ThreeViewSolution> records(static_cast<size_t>(T));
    Forker<ThreeViewCalculator>::run(&ThreeViewCalculator::threeViewRansacWorker, records,
                                     errorFunction);

    // Starting from zero inliers lets a record without any still win on score, as when there are
    // no verified matches: scores 5 and 3 then pick the second. On a full tie the earlier record
    // stays.
    int32_t bestCount = 0;
    double bestScore = kLargestFloat;
    int winner = -1;
    for (int t = 0; t < T; ++t) {
        const ThreeViewSolution& r = records[size_t(t)];
        if (!r.valid) continue;
        const int32_t c = countVerifiedInliers(r, errorFunction);
        if (c > bestCount) {
            bestCount = c;
            bestScore = r.score;
            winner = t;
        } else if (c == bestCount) {
            if (bestScore > r.score) winner = t;
            bestScore = std::min(bestScore, r.score);
        }
    }
    if (winner >= 0)
        result = records[size_t(winner)];
    else
        result.clear();
    selectInliers(result, errorFunction);
}

// Runs on each thread and writes only the record at its own index, so the records need no lock. A
// thread that finds no model leaves its record invalid, and robustEstimate passes over it.
void ThreeViewCalculator::threeViewRansacWorker(std::vector<ThreeViewSolution>& records,
                                                const ThreeViewErrorFunction& errorFunction) {
    const int T = std::max(1, threadCount());
    const int index = threadIndex();
    if (index < 0 || size_t(index) >= records.size()) return;
    long long first = 0;
    int samples = 0;
    ransacShareSamples(iterations, T, index, 0, 1, first, samples);
    // The calculator has no interruptor: nothing cuts its samples short.
    const KvInterruptible uninterrupted;
    RansacBest<ThreeViewSolution> best;
    runRansacSamples<6, 3>(
        uninterrupted, *matches, first, samples, best,
        [](FeatureTriplet* const* sample, ThreeViewSolution* models) {
            ThreeViewSolution solutions[3];
            if (!solveSample(sample, solutions)) return 0;
            // Packs the valid solutions to the front, because the returned count is all that tells
            // how many models were made: valid slots 0 and 2 become models 0 and 1, count 2.
            int made = 0;
            for (const ThreeViewSolution& s : solutions)
                if (s.valid) models[made++] = s;
            return made;
        },
        [&](const ThreeViewSolution& m) { return countVerifiedInliers(m, errorFunction); },
        // The full score, never cut short at the bound.
        [&](const ThreeViewSolution& m, double) { return scoreSolution(m, errorFunction); });
    if (!best.filled) return;
    ThreeViewSolution& record = records[size_t(index)];
    record = best.model;
    // Set after the model is copied, since the solver leaves score at zero and robustEstimate
    // needs the cost to break ties.
    record.score = best.cost;
}

}  // namespace MultiView
}  // namespace Halden
