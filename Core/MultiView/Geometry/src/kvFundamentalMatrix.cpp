#include "kvFundamentalMatrix.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <v3p_netlib.h>
#include <vnl/algo/vnl_levenberg_marquardt.h>
#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_vector.h>

#include "kvFeature.h"
#include "kvLeastSquaresFit.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewUtilities.h"
#include "kvRansacShare.h"
#include "kvSmallSvd.h"
#include "kvTwoViewSolvers.h"

namespace Halden {
namespace MultiView {

namespace {

const double kFloatMax = double(FLT_MAX);  // 3.4028234663852886e38

// The nine entries scaled to unit Frobenius norm (a zero matrix stays zero).
void unitCopy(const Matrix33& F, double out[9]) {
    const double* f = F.data_block();
    double sum = 0.0;
    for (int i = 0; i < 9; ++i) sum += f[i] * f[i];
    const double norm = std::sqrt(sum);
    for (int i = 0; i < 9; ++i) out[i] = norm > 0.0 ? f[i] / norm : f[i];
}

void scaleToUnit(Matrix33& F) {
    double u[9];
    unitCopy(F, u);
    F.copy_in(u);
}

// Sampson error from the nine entries held in locals, without allocation.
inline double sampson(const double* f, const FeatureMatch& m) {
    const double x = m.feature1->normalisedPosition.x, y = m.feature1->normalisedPosition.y;
    const double u = m.feature2->normalisedPosition.x, v = m.feature2->normalisedPosition.y;
    const double l0 = f[0] * x + f[1] * y + f[2];
    const double l1 = f[3] * x + f[4] * y + f[5];
    const double l2 = f[6] * x + f[7] * y + f[8];
    const double t0 = f[0] * u + f[3] * v + f[6];
    const double t1 = f[1] * u + f[4] * v + f[7];
    const double r = u * l0 + v * l1 + l2;
    return r * r / (l0 * l0 + l1 * l1 + t0 * t0 + t1 * t1);
}

inline double oneSided(const double* f, double x, double y, double u, double v) {
    const double l0 = f[0] * x + f[1] * y + f[2];
    const double l1 = f[3] * x + f[4] * y + f[5];
    const double l2 = f[6] * x + f[7] * y + f[8];
    const double r = u * l0 + v * l1 + l2;
    return r * r / (l0 * l0 + l1 * l1);
}

inline double oneSided(const double* f, const FeatureMatch& m) {
    return oneSided(f, m.feature1->normalisedPosition.x, m.feature1->normalisedPosition.y,
                    m.feature2->normalisedPosition.x, m.feature2->normalisedPosition.y);
}

// The one-sided errors of the packed positions (all x, then all y, u and v),
// the same arithmetic as oneSided match by match: laid out by coordinate,
// the loop runs on vector lanes, each lane doing one match's operations in
// their order.
void oneSidedErrors(const double* f, const std::vector<double>& positions,
                    vnl_vector<double>& residuals) {
    const std::size_t n = positions.size() / 4;
    if (residuals.size() < n) return;
    const double* __restrict x = positions.data();
    const double* __restrict y = x + n;
    const double* __restrict u = y + n;
    const double* __restrict v = u + n;
    double* __restrict out = residuals.data_block();
    const double f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4], f5 = f[5], f6 = f[6],
                 f7 = f[7], f8 = f[8];
    for (std::size_t j = 0; j < n; ++j) {
        const double l0 = f0 * x[j] + f1 * y[j] + f2;
        const double l1 = f3 * x[j] + f4 * y[j] + f5;
        const double l2 = f6 * x[j] + f7 * y[j] + f8;
        const double r = u[j] * l0 + v[j] * l1 + l2;
        out[j] = r * r / (l0 * l0 + l1 * l1);
    }
}

// The positions of the matches as doubles, by coordinate, so that the
// minimisers' many evaluations read four arrays instead of the features.
std::vector<double> packPositions(const FeatureMatchList* list) {
    std::vector<double> out;
    if (!list) return out;
    const std::size_t n = list->size();
    out.resize(4 * n);
    for (std::size_t j = 0; j < n; ++j) {
        const FeatureMatch* m = (*list)[j];
        out[j] = m->feature1->normalisedPosition.x;
        out[n + j] = m->feature1->normalisedPosition.y;
        out[2 * n + j] = m->feature2->normalisedPosition.x;
        out[3 * n + j] = m->feature2->normalisedPosition.y;
    }
    return out;
}

// truncatedCost over positions packed as by packPositions: the same
// Sampson errors (sampson's arithmetic on the same doubles), added and cut
// off in the same order, without a walk to the features per match. The
// errors a block at a time, where the divisions run on vector lanes.
double packedTruncatedCost(const double* f, const std::vector<double>& positions, double threshold,
                           double bound) {
    constexpr std::size_t kBlock = 4;
    const std::size_t n = positions.size() / 4;
    const double* x = positions.data();
    const double* y = x + n;
    const double* u = y + n;
    const double* v = u + n;
    const double f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4], f5 = f[5], f6 = f[6],
                 f7 = f[7], f8 = f[8];
    double sum = 0.0;
    double errors[kBlock];
    for (std::size_t i = 0; i < n; i += kBlock) {
        const std::size_t count = std::min(kBlock, n - i);
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t k = i + j;
            const double l0 = f0 * x[k] + f1 * y[k] + f2;
            const double l1 = f3 * x[k] + f4 * y[k] + f5;
            const double l2 = f6 * x[k] + f7 * y[k] + f8;
            const double t0 = f0 * u[k] + f3 * v[k] + f6;
            const double t1 = f1 * u[k] + f4 * v[k] + f7;
            const double r = u[k] * l0 + v[k] * l1 + l2;
            errors[j] = r * r / (l0 * l0 + l1 * l1 + t0 * t0 + t1 * t1);
        }
        for (std::size_t j = 0; j < count; ++j) {
            sum += std::min(errors[j], threshold);
            if (sum > bound) return kFloatMax;
        }
    }
    return sum;
}

// The epipolar-constraint row of a match: A f = q^T F p.
void constraintRow(const FeatureMatch& m, double* row) {
    const double x1 = m.feature1->normalisedPosition.x, y1 = m.feature1->normalisedPosition.y;
    const double x2 = m.feature2->normalisedPosition.x, y2 = m.feature2->normalisedPosition.y;
    row[0] = x2 * x1;
    row[1] = x2 * y1;
    row[2] = x2;
    row[3] = y2 * x1;
    row[4] = y2 * y1;
    row[5] = y2;
    row[6] = x1;
    row[7] = y1;
    row[8] = 1.0;
}

double det3(const double a[3], const double b[3], const double c[3]) {
    // Columns a, b, c.
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - b[0] * (a[1] * c[2] - a[2] * c[1]) +
           c[0] * (a[1] * b[2] - a[2] * b[1]);
}

// The last two columns of V of the 7 x 9 rows padded to 9 x 9 with zeros, by
// the LINPACK decomposition vnl_svd makes, on the stack and without U: the
// routine forms V from the same rotations whether or not it forms U, so V is
// the one vnl_svd returns. False, nothing written, when the routine reports a
// failure (vnl_svd then reports it and gives its V).
bool nullBasis(const vnl_matrix<double>& A, Matrix33& F1, Matrix33& F2) {
    double x[81] = {}, sv[9], e[9], v[81];
    for (unsigned j = 0; j < 9; ++j)
        for (unsigned i = 0; i < 7; ++i) x[j * 9 + i] = A(i, j);  // column-major
    if (rightSingularVectors9(x, sv, e, v) != 0) return false;
    for (unsigned i = 0; i < 9; ++i) {
        F1.data_block()[i] = v[7 * 9 + i];
        F2.data_block()[i] = v[8 * 9 + i];
    }
    return true;
}
}  // namespace

double oneSidedEpipolarError(const FeatureMatch& match, const Matrix33& F) {
    return oneSided(F.data_block(), match);
}

FundamentalMatrixCalculator::FundamentalMatrixCalculator(int iterationCount, double threshold_)
    : Thread::Forker<FundamentalMatrixCalculator>(this),
      matches(nullptr),
      inliers(nullptr),
      outliers(nullptr),
      iterations(iterationCount),
      threshold(threshold_) {
    claimShares = true;  // sample shares, independent of each other
}

FundamentalMatrixCalculator::~FundamentalMatrixCalculator() = default;

void FundamentalMatrixCalculator::setMatches(FeatureMatchList& list) {
    matches = &list;
    measuredMatches = MultiView::measuredMatches(list);
    verifiedMatches.clear();
    for (FeatureMatch* m : measuredMatches)
        if (m->feature1->isTrackVerified()) verifiedMatches.push_back(m);
}

bool FundamentalMatrixCalculator::calculate(Matrix33& F) {
    if (!matches || measuredMatches.size() < 7) return false;
    // Without a single candidate there is no estimate: refining the caller's
    // starting matrix would pass it off as one.
    if (!robustEstimate(F)) return false;
    return refineEstimate(F);
}

bool FundamentalMatrixCalculator::calculateFrom(const std::vector<Candidate>& results,
                                                Matrix33& F) {
    if (!matches || measuredMatches.size() < 7) return false;
    if (isInterrupted() || !chooseEstimate(results, F)) return false;
    return refineEstimate(F);
}

bool FundamentalMatrixCalculator::refineEstimate(Matrix33& F) {
    selectInliers(F);
    if (isInterrupted()) return false;
    if (inliers && inliers->size() > 9) refineLeastSquares(F);
    enforceRank2(F);
    refineConstrained(F);
    return true;
}

bool FundamentalMatrixCalculator::calculateRobust(Matrix33& F) {
    if (!matches || measuredMatches.size() < 7) return false;
    if (!robustEstimate(F)) return false;
    selectInliers(F);
    return true;
}

bool FundamentalMatrixCalculator::refine(Matrix33& F) {
    if (!inliers || inliers->size() < 7) return false;
    if (inliers->size() > 9) refineLeastSquares(F);
    enforceRank2(F);
    refineConstrained(F);
    return true;
}

bool FundamentalMatrixCalculator::robustEstimate(Matrix33& F) {
    if (!matches) return false;
    // Sized for the largest run possible: a thread count read before the run
    // may still describe an earlier, serial one.
    const int slots = std::max(std::max(threadCount(), Thread::processorCount()), 1);
    std::vector<Candidate> results(slots);
    runClaimingShares(*this, nextShare, &FundamentalMatrixCalculator::ransacWorker, results);
    if (isInterrupted()) return false;
    return chooseEstimate(results, F);
}

bool FundamentalMatrixCalculator::chooseEstimate(const std::vector<Candidate>& results,
                                                 Matrix33& F) const {
    double bestCost = kFloatMax;
    int bestCount = 0;
    Matrix33 F0;
    bool found = false;
    if (linearEstimate(verifiedMatches, F0)) {
        found = true;
        F = F0;
        bestCount = countVerifiedInliers(F0);
        double u[9];
        unitCopy(F0, u);
        double sum = 0.0;
        for (const FeatureMatch* m : measuredMatches) sum += std::min(sampson(u, *m), threshold);
        bestCost = sum;
    }
    // A slot that never received a candidate takes no part.
    for (const Candidate& slot : results) {
        if (!slot.filled) continue;
        found = true;
        const int c = countVerifiedInliers(slot.F);
        if (c > bestCount) {
            bestCost = truncatedCost(slot.F, bestCost);
            F = slot.F;
            bestCount = c;
        } else if (c == bestCount) {
            const double e = truncatedCost(slot.F, bestCost);
            if (e < bestCost) {
                bestCost = e;
                F = slot.F;
            }
        }
    }
    return found;
}

void FundamentalMatrixCalculator::ransacWorker(std::vector<Candidate>& results) {
    forEachClaimedShare(*this, nextShare,
                        [&](int share, int shares) { ransacShare(results, share, shares); });
}

void FundamentalMatrixCalculator::ransacShare(std::vector<Candidate>& results, int index,
                                              int shares) {
    if (index < 0 || index >= int(results.size()) || !matches) return;
    SamplePart whole;
    ransacPart(whole, index, shares, 0, 1);
    results[index].filled = whole.filled;
    if (whole.filled) results[index].F = whole.F;
}

void FundamentalMatrixCalculator::ransacPart(SamplePart& out, int index, int shares, int part,
                                             int parts, SampleCheckpoints* checkpoints) {
    out.filled = false;
    out.count = 0;
    out.cost = double(FLT_MAX);
    if (!matches || shares < 1 || parts < 1 || part < 0 || part >= parts) return;
    long long first = 0;
    int samples = 0;
    ransacShareSamples(iterations, shares, index, part, parts, first, samples);
    // The pool's positions read once per part, not once per hypothesis.
    const std::vector<double> positions = packPositions(&measuredMatches);
    RansacBest<Matrix33> best;
    runRansacSampleBatches<7, 3, kDecompositionsAtOnce>(
        *this, measuredMatches, first, samples, best,
        [&](FeatureMatch* const(*batch)[7], int n, Matrix33(*solutions)[3], int* made) {
            sevenPoints(batch, n, solutions, made);
        },
        [&](const Matrix33& G) { return countVerifiedInliers(G); },
        [&](const Matrix33& G, double bound) {
            double g[9];
            unitCopy(G, g);
            return packedTruncatedCost(g, positions, threshold, bound);
        },
        checkpoints, std::size_t(index) * std::size_t(parts) + std::size_t(part),
        std::size_t(index) * std::size_t(parts));
    out.filled = best.filled;
    out.count = best.count;
    out.cost = best.cost;
    if (best.filled) out.F = best.model;
}

void FundamentalMatrixCalculator::joinParts(const SamplePart* parts, int count, Candidate& slot) {
    RansacBest<Matrix33> best;
    for (int i = 0; i < count; ++i) {
        RansacBest<Matrix33> part;
        part.filled = parts[i].filled;
        part.count = parts[i].count;
        part.cost = parts[i].cost;
        if (part.filled) part.model = parts[i].F;
        foldRansacBest(best, part);
    }
    slot.filled = best.filled;
    if (best.filled) slot.F = best.model;
}

namespace {

// The seven rows of a sample, column-major in the first seven rows of a 9 x 9
// matrix whose last two rows are zero; false when a row overflowed.
bool sampleRows(FeatureMatch* const sample[7], double x[81]) {
    double row[9];
    bool finite = true;
    for (unsigned i = 0; i < 81; ++i) x[i] = 0.0;
    for (unsigned i = 0; i < 7; ++i) {
        constraintRow(*sample[i], row);
        for (unsigned j = 0; j < 9; ++j) {
            finite = finite && std::isfinite(row[j]);
            x[j * 9 + i] = row[j];
        }
    }
    return finite;
}

// The basis vnl_svd gives for the padded rows, for a sample whose own
// decomposition reported a failure.
void libraryBasis(const double x[81], Matrix33& F1, Matrix33& F2) {
    vnl_matrix<double> square(9, 9);
    for (unsigned j = 0; j < 9; ++j)
        for (unsigned i = 0; i < 9; ++i) square(i, j) = x[j * 9 + i];
    vnl_svd<double> svd(square, 0.0);
    for (unsigned i = 0; i < 9; ++i) {
        F1.data_block()[i] = svd.V(i, 7);
        F2.data_block()[i] = svd.V(i, 8);
    }
}

}  // namespace

int FundamentalMatrixCalculator::sevenPoint(FeatureMatch* const sample[7], vnl_matrix<double>& A,
                                            Matrix33 solutions[3]) const {
    A.set_size(7, 9);
    for (unsigned j = 0; j < 7; ++j) constraintRow(*sample[j], A[j]);
    // Two zero rows make the decomposition square without changing the null
    // space, so V holds the full basis whatever the routine does with wide input.
    if (!A.is_finite()) return 0;  // an overflow: no solution
    Matrix33 F1, F2;
    if (!nullBasis(A, F1, F2)) {
        vnl_matrix<double> square(9, 9, 0.0);
        square.update(A, 0, 0);
        vnl_svd<double> svd(square, 0.0);
        for (unsigned i = 0; i < 9; ++i) {
            F1.data_block()[i] = svd.V(i, 7);
            F2.data_block()[i] = svd.V(i, 8);
        }
    }
    return sevenPointFromBasis(F1, F2, solutions);
}

void FundamentalMatrixCalculator::sevenPoints(FeatureMatch* const (*samples)[7], int n,
                                              Matrix33 (*solutions)[3], int* made) const {
    // Eight decompositions at once; a sample whose rows overflowed has no
    // solution and a zero matrix in its lane.
    constexpr int kLanes = kDecompositionsAtOnce;
    for (int first = 0; first < n; first += kLanes) {
        const int count = std::min(kLanes, n - first);
        double x[kLanes][81], s[kLanes][9], e[kLanes][9], v[kLanes][81];
        int info[kLanes];
        bool finite[kLanes];
        for (int k = 0; k < kLanes; ++k) {
            finite[k] = k < count && sampleRows(samples[first + k], x[k]);
            if (!finite[k])
                for (double& value : x[k]) value = 0.0;
        }
        double rows[kLanes][81];
        std::memcpy(rows, x, sizeof rows);
        rightSingularVectors9x8(x, s, e, v, info);
        for (int k = 0; k < count; ++k) {
            made[first + k] = 0;
            if (!finite[k]) continue;
            Matrix33 F1, F2;
            if (info[k] != 0) {
                libraryBasis(rows[k], F1, F2);
            } else {
                for (unsigned i = 0; i < 9; ++i) {
                    F1.data_block()[i] = v[k][7 * 9 + i];
                    F2.data_block()[i] = v[k][8 * 9 + i];
                }
            }
            made[first + k] = sevenPointFromBasis(F1, F2, solutions[first + k]);
        }
    }
}

int FundamentalMatrixCalculator::sevenPointFromBasis(const Matrix33& F1, const Matrix33& F2,
                                                     Matrix33 solutions[3]) {
    double c[4];
    sevenPointCubic(F1, F2, c);
    if (c[0] == 0.0 || !std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]) ||
        !std::isfinite(c[3]))
        return 0;  // the root finder cannot solve it
    // The library's root finder itself, as its wrapper calls it, without
    // the wrapper's four vectors on the heap (this runs for every sample of
    // every frame's validation). Only the roots it found are read: when it
    // fails it finds fewer and leaves the rest unwritten.
    double op[4] = {c[0], c[1], c[2], c[3]}, real[3], imag[3];
    v3p_netlib_integer degree = 3;
    v3p_netlib_logical fail = 0;
    v3p_netlib_rpoly_global_t work;
    v3p_netlib_rpoly_(op, &degree, real, imag, &fail, &work);
    int written = 0;
    const int found = std::min<int>(3, std::max<int>(0, int(degree)));
    for (int i = 0; i < found && written < 3; ++i) {
        if (!(std::fabs(imag[i]) < 1e-12)) continue;
        const double alpha = real[i];
        if (!std::isfinite(alpha)) continue;
        for (unsigned e = 0; e < 9; ++e)
            solutions[written].data_block()[e] =
                alpha * F1.data_block()[e] + (1.0 - alpha) * F2.data_block()[e];
        ++written;
    }
    return written;
}

void FundamentalMatrixCalculator::sevenPointCubic(const Matrix33& F1, const Matrix33& F2,
                                                  double coefficients[4]) {
    // det(G + a D) with G = F2, D = F1 - F2, expanded column by column.
    double g[3][3], d[3][3];
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) {
            g[c][r] = F2(r, c);
            d[c][r] = F1(r, c) - F2(r, c);
        }
    coefficients[0] = det3(d[0], d[1], d[2]);
    coefficients[1] = det3(d[0], d[1], g[2]) + det3(d[0], g[1], d[2]) + det3(g[0], d[1], d[2]);
    coefficients[2] = det3(g[0], g[1], d[2]) + det3(g[0], d[1], g[2]) + det3(d[0], g[1], g[2]);
    coefficients[3] = det3(g[0], g[1], g[2]);
}

bool FundamentalMatrixCalculator::linearEstimate(const FeatureMatchList& list, Matrix33& F) const {
    if (list.size() < 8) return false;
    vnl_matrix<double> A(unsigned(list.size()), 9);
    for (unsigned j = 0; j < list.size(); ++j) constraintRow(*list[j], A[j]);
    if (!A.is_finite()) return false;
    vnl_svd<double> svd(A, 0.0);
    const vnl_vector<double> f = svd.nullvector();
    F.copy_in(f.data_block());
    enforceRank2(F);
    return true;
}

void FundamentalMatrixCalculator::enforceRank2(Matrix33& F) {
    if (!F.is_finite()) return;  // nothing to project; the caller's checks refuse it
    vnl_svd<double> svd(F.as_ref(), 0.0);
    vnl_matrix<double> W(3, 3, 0.0);
    W(0, 0) = svd.W(0);
    W(1, 1) = svd.W(1);
    const vnl_matrix<double> R = svd.U() * W * svd.V().transpose();
    F.copy_in(R.data_block());
}

void FundamentalMatrixCalculator::selectInliers(const Matrix33& F) {
    double u[9];
    unitCopy(F, u);
    if (inliers) inliers->clear();
    if (outliers) outliers->clear();
    if (!matches) return;
    for (FeatureMatch* m : *matches) {
        if (sampson(u, *m) < threshold) {
            if (inliers) inliers->push_back(m);
        } else if (outliers) {
            outliers->push_back(m);
        }
    }
}

void FundamentalMatrixCalculator::refineLeastSquares(Matrix33& F) {
    double u[9];
    unitCopy(F, u);
    if (isInterrupted()) return;
    vnl_vector<double> x(u, 9);
    // With fewer residuals than unknowns the minimiser would refuse and keep
    // the start; skip it.
    if (inliers && inliers->size() >= 9) {
        FundamentalMatrixLeastSquaresFunction function(inliers);
        const vnl_levenberg_marquardt settings(function);
        minimiseFiniteLikeLevenbergMarquardt(function, x, settings);
    }
    F.copy_in(x.data_block());
    scaleToUnit(F);
}

void FundamentalMatrixCalculator::refineConstrained(Matrix33& F) {
    if (isInterrupted()) return;
    FundamentalMatrixConstrainedLeastSquaresFunction function(inliers);

    // The entry of largest magnitude is held fixed.
    double largest = 0.0;
    function.fixedRow = 0;
    function.fixedColumn = 0;
    function.scale = 1.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (std::fabs(F(r, c)) > largest) {
                largest = std::fabs(F(r, c));
                function.fixedRow = r;
                function.fixedColumn = c;
            }
    const int fr = function.fixedRow, fc = function.fixedColumn;
    function.scale = F(fr, fc);

    auto column = [&](int c, double v[3]) {
        for (int r = 0; r < 3; ++r) v[r] = F(r, c);
    };
    auto length = [](const double v[3]) {
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    };
    double fixedV[3];
    column(fc, fixedV);
    const double fixedLength = length(fixedV);
    int others[2], k = 0;
    for (int c = 0; c < 3; ++c)
        if (c != fc) others[k++] = c;
    double alignment[2], lengths[2];
    for (int i = 0; i < 2; ++i) {
        double v[3];
        column(others[i], v);
        lengths[i] = length(v);
        double dot = 0.0;
        for (int r = 0; r < 3; ++r) {
            const double a = lengths[i] > 0.0 ? v[r] / lengths[i] : v[r];
            const double b = fixedLength > 0.0 ? fixedV[r] / fixedLength : fixedV[r];
            dot += a * b;
        }
        alignment[i] = std::fabs(dot);
    }
    int freeIndex = alignment[1] < alignment[0] ? 1 : 0;
    int dependentIndex = 1 - freeIndex;
    if (lengths[freeIndex] < 1e-6 && lengths[dependentIndex] > 1e-6)
        std::swap(freeIndex, dependentIndex);
    function.freeColumn = others[freeIndex];
    function.dependentColumn = others[dependentIndex];

    // dependent = a fixed + b free, in the least-squares sense.
    double freeV[3], dependentV[3];
    column(function.freeColumn, freeV);
    column(function.dependentColumn, dependentV);
    vnl_matrix<double> B(3, 2);
    for (int r = 0; r < 3; ++r) {
        B(r, 0) = fixedV[r];
        B(r, 1) = freeV[r];
    }
    if (!B.is_finite() || !(std::fabs(function.scale) > 0.0)) return;
    vnl_svd<double> svd(B, 0.0);
    const vnl_vector<double> ab = svd.solve(vnl_vector<double>(dependentV, 3));

    const double scale = function.scale;
    vnl_vector<double> x(7);
    for (int r = 0; r < 3; ++r) x[r] = freeV[r] / scale;
    int p = 3;
    for (int r = 0; r < 3; ++r)
        if (r != fr) x[p++] = fixedV[r] / scale;
    x[5] = ab[0];
    x[6] = ab[1];

    if (inliers && inliers->size() >= 7) {
        const vnl_levenberg_marquardt settings(function);
        minimiseFiniteLikeLevenbergMarquardt(function, x, settings);
    }
    function.build(x, F);
    scaleToUnit(F);
}

double FundamentalMatrixCalculator::gric(const Matrix33& F) const {
    const double n = matches ? double(int(measuredMatches.size())) : 0.0;
    return robustResidualSum(F) + 3.0 * n * std::log(4.0) + 7.0 * std::log(4.0 * n);
}

double FundamentalMatrixCalculator::robustResidualSum(const Matrix33& F) const {
    double sum = 0.0;
    if (!matches) return sum;
    const double* f = F.data_block();
    for (const FeatureMatch* m : measuredMatches) sum += std::min(oneSided(f, *m) / threshold, 2.0);
    return sum;
}

double FundamentalMatrixCalculator::truncatedCost(const Matrix33& F, double bound) const {
    double u[9];
    unitCopy(F, u);
    double sum = 0.0;
    if (!matches) return sum;
    for (const FeatureMatch* m : measuredMatches) {
        sum += std::min(sampson(u, *m), threshold);
        if (sum > bound) return kFloatMax;
    }
    return sum;
}

int FundamentalMatrixCalculator::countVerifiedInliers(const Matrix33& F) const {
    // Until the solve verifies tracks there are none, and every hypothesis
    // of every frame's validation is counted.
    if (verifiedMatches.empty()) return 0;
    double u[9];
    unitCopy(F, u);
    int count = 0;
    for (const FeatureMatch* m : verifiedMatches)
        if (double(float(sampson(u, *m))) < threshold) ++count;
    return count;
}

FundamentalMatrixLeastSquaresFunction::FundamentalMatrixLeastSquaresFunction(
    const FeatureMatchList* list)
    : vnl_least_squares_function(9, list ? unsigned(list->size()) : 0u, no_gradient),
      inliers(list),
      m_positions(packPositions(list)) {}

FundamentalMatrixLeastSquaresFunction::~FundamentalMatrixLeastSquaresFunction() = default;

void FundamentalMatrixLeastSquaresFunction::f(const vnl_vector<double>& x,
                                              vnl_vector<double>& residuals) {
    Matrix33 F(x.data_block());
    double u[9];
    unitCopy(F, u);
    oneSidedErrors(u, m_positions, residuals);
}

FundamentalMatrixConstrainedLeastSquaresFunction::FundamentalMatrixConstrainedLeastSquaresFunction(
    const FeatureMatchList* list)
    : vnl_least_squares_function(7, list ? unsigned(list->size()) : 0u, no_gradient),
      inliers(list),
      fixedRow(0),
      fixedColumn(0),
      freeColumn(1),
      dependentColumn(2),
      scale(1.0),
      m_positions(packPositions(list)) {}

FundamentalMatrixConstrainedLeastSquaresFunction::
    ~FundamentalMatrixConstrainedLeastSquaresFunction() = default;

void FundamentalMatrixConstrainedLeastSquaresFunction::build(const vnl_vector<double>& x,
                                                             Matrix33& F) const {
    for (int r = 0; r < 3; ++r) F(r, freeColumn) = scale * x[r];
    int p = 3;
    for (int r = 0; r < 3; ++r) F(r, fixedColumn) = r == fixedRow ? scale : scale * x[p++];
    for (int r = 0; r < 3; ++r)
        F(r, dependentColumn) = x[5] * F(r, fixedColumn) + x[6] * F(r, freeColumn);
}

void FundamentalMatrixConstrainedLeastSquaresFunction::f(const vnl_vector<double>& x,
                                                         vnl_vector<double>& residuals) {
    Matrix33 F;
    build(x, F);
    oneSidedErrors(F.data_block(), m_positions, residuals);
}

}  // namespace MultiView
}  // namespace Halden
