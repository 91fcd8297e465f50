/*
 * Estimates the 3x3 homography that takes the normalised position of feature1 to that of feature2
 * over a list of matches. The matches are set first; calculate then runs RANSAC over four-match
 * samples in claimed shares, chooses the best record, splits the matches into inliers and
 * outliers, and refines on the inliers with Levenberg-Marquardt. calculateFrom joins the same path
 * with records filled beforehand. The flag calculated marks a finished result, which later calls
 * reuse. The free functions at the end refine a given homography without sampling, or convert it
 * to pixel coordinates.
 */
#include "kvHomography.h"

#include <cfloat>
#include <cmath>

#include <vnl/algo/vnl_levenberg_marquardt.h>
#include <vnl/algo/vnl_qr.h>
#include <vnl/vnl_vector.h>

#include "kvFeature.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewUtilities.h"
#include "kvRansacShare.h"

namespace Halden {
namespace MultiView {

namespace {

// Serves as the starting cost in chooseRecord and as the result of truncatedError for a model
// given up early, so such a model cannot win a tie on cost.
const double kFloatMax = double(FLT_MAX);

// Scales h to unit length, since a homography is defined only up to scale. A zero vector is copied
// as it is, which avoids dividing by zero.
void unitCopy(const double* h, double* out) {
    double sum = 0.0;
    for (int i = 0; i < 9; ++i) sum += h[i] * h[i];
    const double norm = std::sqrt(sum);
    for (int i = 0; i < 9; ++i) out[i] = norm > 0.0 ? h[i] / norm : h[i];
}

// Residuals and Jacobian of one correspondence under h (unit norm already).
void residualPair(const double* h, float px, float py, float qx, float qy, double* r) {
    const double w = h[6] * px + h[7] * py + h[8];
    const double u = (h[0] * px + h[1] * py + h[2]) / w;
    const double v = (h[3] * px + h[4] * py + h[5]) / w;
    // The projection is rounded to float before the subtraction, just as in transferError, so the
    // minimiser and the inlier test measure the same distance.
    r[0] = double(qx - float(u));
    r[1] = double(qy - float(v));
}

// Differentiates qx * w - (h0 * px + h1 * py + h2), and likewise for qy, with the division by w
// held constant. The signs follow residualPair, measured minus projected.
void jacobianPair(const double* h, float px, float py, float qx, float qy, double* row0,
                  double* row1) {
    const double s = 1.0 / (h[6] * px + h[7] * py + h[8]);
    const double pxqx = double(px * qx), pyqx = double(py * qx);
    const double pxqy = double(px * qy), pyqy = double(py * qy);
    const double a[9] = {-px * s, -py * s, -s, 0, 0, 0, pxqx * s, pyqx * s, qx * s};
    const double b[9] = {0, 0, 0, -px * s, -py * s, -s, pxqy * s, pyqy * s, qy * s};
    for (int i = 0; i < 9; ++i) {
        row0[i] = a[i];
        row1[i] = b[i];
    }
}

void toMatrix(const vnl_vector<double>& x, vnl_matrix<double>& H) {
    double u[9];
    unitCopy(x.data_block(), u);
    H.set_size(3, 3);
    H.copy_in(u);
}

// Works on a copy of the nine entries, so H keeps its old value when the minimiser fails. On
// success H comes back with unit norm. H must already be 3x3.
bool minimise(vnl_least_squares_function& function, vnl_matrix<double>& H) {
    vnl_vector<double> x(H.data_block(), 9);
    vnl_levenberg_marquardt lm(function);
    if (!MultiViewUtilities::minimiseFinite(lm, x, true)) return false;
    toMatrix(x, H);
    return true;
}

}  // namespace

// Squared distance in the second image between q and the projection of p; the reverse direction is
// not measured. It is compared with threshold without a square root, so threshold is a squared
// distance too.
double HomographyCalculator::transferError(const double h[9], const GmVec2& p, const GmVec2& q) {
    const double px = p.x, py = p.y;
    const double w = h[6] * px + h[7] * py + h[8];
    const float u = float((h[0] * px + h[1] * py + h[2]) / w);
    const float v = float((h[3] * px + h[4] * py + h[5]) / w);
    const float dx = q.x - u, dy = q.y - v;
    return double(dx * dx + dy * dy);
}

// The default threshold is 3 / 414720, about 7.2e-6, which as a squared distance allows roughly
// 0.0027 in normalised units. The identity gives homography defined contents before an estimate
// exists.
HomographyCalculator::HomographyCalculator()
    : Thread::Forker<HomographyCalculator>(this),
      calculated(false),
      allMatches(nullptr),
      inliers(nullptr),
      outliers(nullptr),
      homography(3, 3),
      iterations(400),
      threshold(double(3.0f / (720.0f * 576.0f))) {
    homography.set_identity();
    claimShares = true;  // sample shares, independent of each other
}

HomographyCalculator::~HomographyCalculator() = default;

// Keeps the pointer without taking ownership, so the list and its matches must outlive their use
// here. The two derived lists are snapshots: matches added to the list later reach splitInliers,
// which walks the list itself, but not the sampling or the scoring.
void HomographyCalculator::setMatches(FeatureMatchList* list) {
    allMatches = list;
    measuredMatches.clear();
    verifiedMatches.clear();
    if (!list) return;
    // The qualification is needed because the member of the same name hides the free function.
    measuredMatches = MultiView::measuredMatches(*list);
    for (FeatureMatch* m : measuredMatches)
        if (m->feature1->isTrackVerified()) verifiedMatches.push_back(m);
}

// Four matches are the minimum, as each gives two equations for the eight degrees of freedom.
bool HomographyCalculator::calculate() {
    if (calculated) return true;
    if (!allMatches || measuredMatches.size() < 4) return false;
    if (!runRansac()) return false;
    return refineEstimate();
}

bool HomographyCalculator::calculateFrom(const std::vector<Record>& records) {
    if (calculated) return true;
    if (!allMatches || measuredMatches.size() < 4) return false;
    if (isInterrupted() || !chooseRecord(records)) return false;
    return refineEstimate();
}

// The split must come first because refineInliers fits to the inlier list. The lists are not split
// again afterwards, so they describe the homography before refinement. An interruption leaves
// calculated false, and a later call starts over.
bool HomographyCalculator::refineEstimate() {
    splitInliers();
    refineInliers();
    if (isInterrupted()) return false;
    calculated = true;
    return true;
}

// Installs H with the scale it came with and marks the result as finished, so calculate will
// return at once. With fewer than four measured matches or a wrong shape the call changes nothing.
void HomographyCalculator::setHomography(const vnl_matrix<double>& H) {
    if (!allMatches || measuredMatches.size() < 4 || H.rows() != 3 || H.columns() != 3) return;
    homography = H;
    calculated = true;
    splitInliers();
}

// Runs the estimation first if there is no result yet; if that fails, the homography as it stands
// is scored. The value is a fit term plus a penalty that grows with the number of matches. For 100
// matches that fit perfectly it is 200 * log 4 + 8 * log 400, about 325.2.
double HomographyCalculator::score() {
    if (!calculated && allMatches && measuredMatches.size() >= 4 && runRansac()) {
        splitInliers();
        refineInliers();
        if (!isInterrupted()) calculated = true;
    }
    const int n = allMatches ? int(measuredMatches.size()) : 0;
    double sum = 0.0;
    if (allMatches) {
        // Each match adds its squared error in units of threshold, capped at 4, so beyond twice
        // the inlier distance an outlier costs no more however far off it is.
        const double* h = homography.data_block();
        for (const FeatureMatch* m : measuredMatches)
            sum += std::min(
                transferError(h, m->feature1->normalisedPosition, m->feature2->normalisedPosition) /
                    threshold,
                4.0);
    }
    return sum + double(n) * 2.0 * std::log(4.0) + 8.0 * std::log(4.0 * double(n));
}

// Repeats the refinement on the present inlier list without splitting again. True means that a
// result existed, not that the minimiser improved it.
bool HomographyCalculator::refine() {
    if (!calculated) return false;
    refineInliers();
    return true;
}

void HomographyCalculator::toPixelCoordinates(vnl_matrix<double>& out, int32_t x0, int32_t y0,
                                              int32_t x1, int32_t y1) const {
    homographyToPixelCoordinates(out, homography, KvRectI(x0, y0, x1, y1));
}

bool HomographyCalculator::runRansac() {
    if (!allMatches) return false;
    // At least one slot is needed, because chooseRecord falls back on records[0].
    const int slots = std::max(std::max(threadCount(), Thread::processorCount()), 1);
    std::vector<Record> records(slots);
    runClaimingShares(*this, nextShare, &HomographyCalculator::ransacWorker, records);
    if (isInterrupted()) return false;
    return chooseRecord(records);
}

// Ranks records by verified inliers, then by lower error: with counts and errors of 12 and 0.5, 12
// and 0.3, 11 and 0.1, the second wins. Expects at least one record.
bool HomographyCalculator::chooseRecord(const std::vector<Record>& records) {
    // A record that never received a homography (a thread with no samples, or
    // whose every sample reached the bound) can never be chosen; with no
    // candidate at all the homography stays as it was.
    const Record* best = nullptr;
    int bestCount = 0;
    double bestError = kFloatMax;
    for (const Record& record : records) {
        if (record.h.size() != 9) continue;
        const int c = countVerifiedInliers(record.h.data());
        if (c > bestCount || (c == bestCount && record.error < bestError)) {
            best = &record;
            bestCount = c;
            bestError = record.error;
        }
    }
    // Reached without a choice when no record has a verified inlier and no error lies below the
    // starting cost; the first record is then taken if it holds a model.
    if (!best && records[0].h.size() == 9) best = &records[0];
    if (!best) return false;
    double u[9];
    unitCopy(best->h.data(), u);
    homography.set_size(3, 3);
    homography.copy_in(u);
    return true;
}

void HomographyCalculator::ransacWorker(std::vector<Record>& records) {
    forEachClaimedShare(*this, nextShare,
                        [&](int share, int shares) { ransacShare(records, share, shares); });
}

// Writes only to records[index], so shares with different indices can run at the same time without
// a lock. The record is cleared first: a share that finds nothing leaves h empty, and chooseRecord
// skips it.
void HomographyCalculator::ransacShare(std::vector<Record>& records, int index, int shares) {
    if (index < 0 || index >= int(records.size()) || !allMatches) return;
    Record& record = records[index];
    record.h.clear();
    record.error = 0.0;
    if (shares < 1) return;

    struct H9 {
        double h[9];
    };
    long long first = 0;
    int samples = 0;
    ransacShareSamples(iterations, shares, index, 0, 1, first, samples);
    RansacBest<H9> best;
    // Samples are drawn from the measured matches and models are costed on them, while the inlier
    // count uses the verified ones. The sampler lambda returns the number of models made, 0 for a
    // degenerate sample.
    runRansacSamples<4, 1>(
        *this, measuredMatches, first, samples, best,
        [](FeatureMatch* const* sample, H9* models) {
            return fourPointHomography(sample, models[0].h) ? 1 : 0;
        },
        [&](const H9& m) { return countVerifiedInliers(m.h); },
        [&](const H9& m, double bound) { return truncatedError(m.h, bound); });
    if (!best.filled) return;
    record.h.assign(best.model.h, best.model.h + 9);
    record.error = best.cost;
}

// Fixes h[8] at 1 and solves for the other eight entries, two rows per match. A match from (1, 2)
// to (3, 4) gives the rows 1 2 1 0 0 0 -3 -6 = 3 and 0 0 0 1 2 1 -4 -8 = 4. The result does not
// have unit norm; the scoring methods normalise it themselves.
bool HomographyCalculator::fourPointHomography(FeatureMatch* const sample[4], double h[9]) {
    vnl_matrix<double> A(8, 8, 0.0);
    vnl_vector<double> b(8);
    for (unsigned j = 0; j < 4; ++j) {
        const float x = sample[j]->feature1->normalisedPosition.x;
        const float y = sample[j]->feature1->normalisedPosition.y;
        const float xp = sample[j]->feature2->normalisedPosition.x;
        const float yp = sample[j]->feature2->normalisedPosition.y;
        double* r0 = A[2 * j];
        double* r1 = A[2 * j + 1];
        r0[0] = x;
        r0[1] = y;
        r0[2] = 1.0;
        r0[6] = -(x * xp);
        r0[7] = -(y * xp);
        b[2 * j] = xp;
        r1[3] = x;
        r1[4] = y;
        r1[5] = 1.0;
        r1[6] = -(x * yp);
        r1[7] = -(y * yp);
        b[2 * j + 1] = yp;
    }
    if (!A.is_finite() || !b.is_finite()) return false;
    const vnl_vector<double> solution = vnl_qr<double>(A).solve(b);
    if (!solution.is_finite()) return false;  // a degenerate sample
    for (unsigned i = 0; i < 8; ++i) h[i] = solution[i];
    h[8] = 1.0;
    return true;
}

// The comparison is strict and false for NaN, so a point whose projection is undefined is not
// counted.
int HomographyCalculator::countVerifiedInliers(const double h[9]) const {
    double u[9];
    unitCopy(h, u);
    int count = 0;
    for (const FeatureMatch* m : verifiedMatches)
        if (transferError(u, m->feature1->normalisedPosition, m->feature2->normalisedPosition) <
            threshold)
            ++count;
    return count;
}

// Caps each error at threshold, so an outlier adds a fixed cost. The terms are not negative, so
// once the sum passes bound it cannot come back and the rest is skipped. With a bound of twice the
// threshold, a third full outlier ends the loop.
double HomographyCalculator::truncatedError(const double h[9], double bound) const {
    double u[9];
    unitCopy(h, u);
    double sum = 0.0;
    for (const FeatureMatch* m : measuredMatches) {
        sum += std::min(
            transferError(u, m->feature1->normalisedPosition, m->feature2->normalisedPosition),
            threshold);
        if (sum > bound) return kFloatMax;
    }
    return sum;
}

// Divides the whole list, not just the measured matches, by the same strict test as the inlier
// count. Either output list may be null, and both are emptied even when there are no matches to
// divide.
void HomographyCalculator::splitInliers() {
    if (inliers) inliers->clear();
    if (outliers) outliers->clear();
    if (!allMatches) return;
    const double* h = homography.data_block();
    for (FeatureMatch* m : *allMatches) {
        if (transferError(h, m->feature1->normalisedPosition, m->feature2->normalisedPosition) <
            threshold) {
            if (inliers) inliers->push_back(m);
        } else if (outliers) {
            outliers->push_back(m);
        }
    }
}

void HomographyCalculator::refineInliers() {
    if (isInterrupted()) return;
    // Nine unknowns need at least nine residuals: four matches give 8, five give 10. Four matches
    // also determine the homography exactly, which leaves nothing to refine.
    if (!inliers || inliers->size() < 5) return;
    HomographyLeastSquaresFunction function(inliers);
    minimise(function, homography);
}

// Uses all nine entries as unknowns although their scale is free; f and gradf remove it by
// normalising x. The number of residuals is fixed here, so the list must outlive this object and
// keep its size.
HomographyLeastSquaresFunction::HomographyLeastSquaresFunction(const FeatureMatchList* list)
    : vnl_least_squares_function(9, 2 * unsigned(list->size()), use_gradient), matches(list) {}

HomographyLeastSquaresFunction::~HomographyLeastSquaresFunction() = default;

void HomographyLeastSquaresFunction::f(const vnl_vector<double>& x, vnl_vector<double>& r) {
    double h[9];
    unitCopy(x.data_block(), h);
    for (unsigned i = 0; i < matches->size(); ++i) {
        const FeatureMatch& m = *(*matches)[i];
        residualPair(h, m.feature1->normalisedPosition.x, m.feature1->normalisedPosition.y,
                     m.feature2->normalisedPosition.x, m.feature2->normalisedPosition.y, &r[2 * i]);
    }
}

void HomographyLeastSquaresFunction::gradf(const vnl_vector<double>& x, vnl_matrix<double>& J) {
    double h[9];
    unitCopy(x.data_block(), h);
    for (unsigned i = 0; i < matches->size(); ++i) {
        const FeatureMatch& m = *(*matches)[i];
        // Rows 2i and 2i + 1 must pair with the x and y residuals that f writes at the same
        // indices.
        jacobianPair(h, m.feature1->normalisedPosition.x, m.feature1->normalisedPosition.y,
                     m.feature2->normalisedPosition.x, m.feature2->normalisedPosition.y, J[2 * i],
                     J[2 * i + 1]);
    }
}

// The residual count comes from a alone, so b must hold at least as many points.
HomographyVec2LeastSquaresFunction::HomographyVec2LeastSquaresFunction(const std::vector<GmVec2>* a,
                                                                       const std::vector<GmVec2>* b)
    : vnl_least_squares_function(9, 2 * unsigned(a->size()), use_gradient), first(a), second(b) {}

HomographyVec2LeastSquaresFunction::~HomographyVec2LeastSquaresFunction() = default;

void HomographyVec2LeastSquaresFunction::f(const vnl_vector<double>& x, vnl_vector<double>& r) {
    double h[9];
    unitCopy(x.data_block(), h);
    for (unsigned i = 0; i < first->size(); ++i)
        residualPair(h, (*first)[i].x, (*first)[i].y, (*second)[i].x, (*second)[i].y, &r[2 * i]);
}

void HomographyVec2LeastSquaresFunction::gradf(const vnl_vector<double>& x, vnl_matrix<double>& J) {
    double h[9];
    unitCopy(x.data_block(), h);
    for (unsigned i = 0; i < first->size(); ++i)
        jacobianPair(h, (*first)[i].x, (*first)[i].y, (*second)[i].x, (*second)[i].y, J[2 * i],
                     J[2 * i + 1]);
}

// Builds D * H * N, where N takes pixels to normalised coordinates and D is its inverse. For
// columns 0 to 719, w and sx are both 720, so N takes x = 0 to -1 and x = 360 to 0.
void homographyToPixelCoordinates(vnl_matrix<double>& out, const vnl_matrix<double>& H,
                                  const KvRectI& window) {
    // The window includes its last row and column, hence the 1. Converting before subtracting
    // keeps extreme corners from overflowing the integer type.
    const double w = double(float(double(window.x1) - double(window.x0) + 1.0));
    const double h = double(float(double(window.y1) - double(window.y0) + 1.0));
    const double sx = double(window.x0) + double(window.x1) + 1.0;
    const double sy = double(window.y0) + double(window.y1) + 1.0;
    vnl_matrix<double> N(3, 3, 0.0), D(3, 3, 0.0);
    N(0, 0) = 2.0 / w;
    N(0, 2) = -sx / w;
    N(1, 1) = 2.0 / h;
    N(1, 2) = -sy / h;
    N(2, 2) = 1.0;
    D(0, 0) = w / 2.0;
    D(0, 2) = sx / 2.0;
    D(1, 1) = h / 2.0;
    D(1, 2) = sy / 2.0;
    D(2, 2) = 1.0;
    out = D * H * N;
}

// H is the starting point as well as the result, and stays as it was when false is returned.
bool refineHomography(vnl_matrix<double>& H, const FeatureMatchList& matches) {
    const FeatureMatchList measured = measuredMatches(matches);
    if (measured.size() < 5 || H.rows() != 3 || H.columns() != 3) return false;
    HomographyLeastSquaresFunction function(&measured);
    return minimise(function, H);
}

bool refineHomography(Matrix33& H, const FeatureMatchList& matches) {
    // Refines a copy, so the caller's matrix changes only on success.
    vnl_matrix<double> M = H.as_ref();
    if (!refineHomography(M, matches)) return false;
    H.copy_in(M.data_block());
    return true;
}

bool refineHomographyFromPoints(vnl_matrix<double>& H, const std::vector<GmVec2>& first,
                                const std::vector<GmVec2>& second) {
    if (first.size() != second.size() || H.rows() != 3 || H.columns() != 3) return false;
    std::vector<GmVec2> a, b;
    // A pair is dropped as a whole if either point is not finite, which keeps a and b aligned by
    // index. The minimum of five is therefore tested after this loop.
    for (size_t i = 0; i < first.size(); ++i)
        if (isFinite(first[i]) && isFinite(second[i])) {
            a.push_back(first[i]);
            b.push_back(second[i]);
        }
    if (a.size() < 5) return false;
    HomographyVec2LeastSquaresFunction function(&a, &b);
    return minimise(function, H);
}

bool refineHomographyFromPoints(Matrix33& H, const std::vector<GmVec2>& first,
                                const std::vector<GmVec2>& second) {
    vnl_matrix<double> M = H.as_ref();
    if (!refineHomographyFromPoints(M, first, second)) return false;
    H.copy_in(M.data_block());
    return true;
}

}  // namespace MultiView
}  // namespace Halden
