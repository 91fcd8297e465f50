/*
 * Finds or refines one camera's projection from features whose 3D points are already known.
 * calculateCamera runs a random search over six-feature samples, each solved linearly and judged
 * against the other features, then refines the winner by least squares on its inliers;
 * optimiseCamera skips the search and refines the projection the camera already has. The camera
 * model's kind picks the linear solver and the refiner separately. Both paths go through
 * ProjectionEstimator, whose projection and filled flag decide what is written back to the camera.
 */
#include "kvResection.h"

#include <cmath>

#include <vnl/algo/vnl_levenberg_marquardt.h>
#include <vnl/algo/vnl_svd_economy.h>
#include <vnl/vnl_matrix.h>

#include "kvBlockRun.h"
#include "kvFeature.h"
#include "kvMetricConstraints.h"
#include "kvMetricObjectives.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewUtilities.h"
#include "kvPoint3D.h"
#include "kvRandom.h"

namespace Halden {
namespace MultiView {

namespace {

const float kLargestFloat = 3.4028235e38f;
// Every residual is multiplied alike, so the scale leaves the minimum where it is and changes only
// the magnitudes the minimiser's tolerances are compared with.
const float kProjectiveResidualScale = 643.987548828125f;
// Hypotheses a thread claims at a time: each is a 12 x 12 decomposition and a
// pass over the camera's features.
const size_t kHypothesisBlock = 4;

// The two tests overlap: kind 3 is both metric and nodal, kind 2 only metric, kind 1 only nodal,
// and kind 0 neither. A new kind has to be placed in both.
bool isMetric(const CameraModel& m) {
    return m.kind >= 2 && m.kind <= 7;
}

bool isNodal(const CameraModel& m) {
    return m.kind == 1 || m.kind == 3 || m.kind == 5 || m.kind == 7;
}

// (x - u / w)^2 + (y - v / w)^2 in single precision; w is returned for the
// metric calculator's front test.
float projectedError(const Feature& feature, const GmVec4& X, const Matrix34& H, double& w) {
    const double Xd[4] = {double(X.x), double(X.y), double(X.z), double(X.w)};
    double r[3];
    for (unsigned i = 0; i < 3; ++i)
        r[i] = H(i, 0) * Xd[0] + H(i, 1) * Xd[1] + H(i, 2) * Xd[2] + H(i, 3) * Xd[3];
    w = r[2];
    // The quotient is narrowed to float before the subtraction, so errors are compared in the
    // precision of the measured positions. A zero w gives an infinity or a NaN here, which the
    // callers' comparisons turn into an outlier.
    const float dx = feature.normalisedPosition.x - float(r[0] / r[2]);
    const float dy = feature.normalisedPosition.y - float(r[1] / r[2]);
    return dx * dx + dy * dy;
}

// The sample's indices: trunc(r * (1/32767) * (n - 1)) in single precision,
// repeats drawn again. False when the draw bound is reached.
bool drawSample(uint32_t& state, int32_t n, int32_t indices[6]) {
    // The generator's state is the caller's and moves on with every draw, repeats included, so
    // each sample depends on all the draws before it. That is why samples are drawn serially.
    int32_t drawn = 0, draws = 0;
    while (drawn < 6) {
        if (draws++ >= SixPointRobustProjectionCalculator::maxDrawsPerSample) return false;
        const int r = lcgRandom(state);
        // With r = 16384 and n = 11 the product is about 5.0002, giving index 5. The last index, n
        // - 1, needs an r of at least 32767, so it comes up far less often than the others. With n
        // = 6 all six indices must be drawn, and a sample can take very many draws; the bound
        // above ends such a search.
        const int32_t index = int32_t(float(r) * 3.0518509e-05f * float(n - 1));
        bool repeated = false;
        for (int32_t j = 0; j < drawn; ++j)
            if (indices[j] == index) repeated = true;
        if (!repeated && index >= 0 && index < n) indices[drawn++] = index;
    }
    return true;
}

// The features that may take part: measured, with a finite point.
std::vector<Feature*> measuredFeatures(const std::vector<Feature*>& features) {
    std::vector<Feature*> out;
    out.reserve(features.size());
    for (Feature* f : features) {
        const Point3D* p = f->point3D();
        // A feature without a 3D point passes this filter, so the loops that later read the point
        // test it for null themselves.
        if (f->isMeasured() && (!p || isFinite(p->position))) out.push_back(f);
    }
    return out;
}

// Written as a negated comparison so that a matrix holding a NaN counts as zero too.
bool isZero(const Matrix34& H) {
    return !(H.frobenius_norm() > 0.0);
}

}  // namespace

// ---- The robust search ---------------------------------------------------------------

const int32_t SixPointRobustProjectionCalculator::maxDrawsPerSample = 1 << 20;

// The threshold is a squared distance in normalised image units: its root is about 0.0047.
SixPointRobustProjectionCalculator::SixPointRobustProjectionCalculator(const CameraModel& m)
    : model(m), iterations(100), threshold(2.1701389e-05f) {}

// Runs up to three passes of hypotheses, loosening the threshold each time, until one has more
// than six inliers. The matrix in best is overwritten only when a hypothesis is accepted, so the
// caller must set it beforehand, and it can hold an estimate even when the result is false.
bool SixPointRobustProjectionCalculator::calculate(Matrix34& best,
                                                   const std::vector<Feature*>& given) const {
    const std::vector<Feature*> features = measuredFeatures(given);
    const int32_t n = int32_t(features.size());
    if (n < 6) return false;
    const bool metric = isMetric(model);
    float t = threshold;
    uint32_t state = 0;
    // These two counts carry over from pass to pass, while the score starts afresh in each. A
    // later pass must therefore match the earlier verified count, although its threshold is wider.
    int32_t bestVerified = 0, bestOutliers = n;
    std::vector<Sample> samples;
    std::vector<Hypothesis> hypotheses;

    for (int pass = 0; pass < 3; ++pass) {
        // The samples in the generator's order; a failed draw ends the
        // search after the hypotheses drawn before it.
        samples.clear();
        bool exhausted = false;
        for (int32_t h = 0; h < iterations && !exhausted; ++h) {
            samples.emplace_back();
            exhausted = !drawSample(state, n, samples.back().data());
            if (exhausted) samples.pop_back();
        }
        // Each hypothesis and its counts depend on its sample alone: they are
        // made on all threads, and only the choice among them runs in order.
        hypotheses.assign(samples.size(), Hypothesis());
        Thread::forEachBlock(samples.size(), kHypothesisBlock, [&](size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k)
                hypotheses[k] = evaluate(samples[k], features, metric, t);
        });
        float bestScore = kLargestFloat;
        for (const Hypothesis& hypothesis : hypotheses) {
            if (!hypothesis.usable) continue;
            const int32_t outliers = hypothesis.outliers, verified = hypothesis.verified;
            bool accept;
            // Verified inliers rank first, and more of them win whatever the outlier count. The
            // rules below only settle ties.
            if (verified > bestVerified) {
                accept = true;
                bestVerified = verified;
            } else if (verified < bestVerified) {
                accept = false;
            } else if (!metric) {
                accept = outliers < bestOutliers;
            } else {
                // A metric hypothesis may have slightly more outliers if its intrinsics fit the
                // prior clearly better. With n = 100 and 40 outliers so far, the slack is 6: 45
                // outliers are accepted when the score is below 0.9 of the best one.
                const int32_t slack = int32_t(0.1f * float(n - bestOutliers));
                accept = hypothesis.score < 0.9f * bestScore && outliers < bestOutliers + slack;
            }
            if (accept) {
                bestOutliers = outliers;
                bestScore = hypothesis.score;
                best = hypothesis.H;
            }
        }
        if (exhausted) return false;
        // The squared threshold grows by 1.4 a pass, so the third pass accepts 1.96 times the
        // first one's error, or 1.4 times the distance.
        t = float(double(t) * 1.4);
        // Six features are what a sample is solved from, so a seventh inlier is the first support
        // from outside it. After the last pass six are enough.
        if (n - bestOutliers > 6) return true;
    }
    return n - bestOutliers >= 6;
}

SixPointRobustProjectionCalculator::Hypothesis SixPointRobustProjectionCalculator::evaluate(
    const Sample& indices, const std::vector<Feature*>& features, bool metric, float t) const {
    Hypothesis out;
    const GmVec4* points[6];
    const Feature* sample[6];
    for (int j = 0; j < 6; ++j) {
        sample[j] = features[size_t(indices[size_t(j)])];
        const Point3D* point = sample[j]->point3D();
        // Callers pass only features with points; a sample that still meets
        // one yields no hypothesis rather than a crash.
        if (!point) return out;
        points[j] = &point->position;
    }
    // Virtual solver step: a zero matrix means that the sample gave no estimate.
    out.H = computeProjection(points, sample);
    if (isZero(out.H)) return out;  // no estimate from this sample
    if (metric) {
        ProjectionMatrix decomposed;
        decomposed.set(out.H);
        // H and -H project to the same image point but give w opposite signs. The sign has to be
        // settled before the loop below, because the metric featureError reads it to tell front
        // from back.
        if (!decomposed.hasPositiveDeterminant()) out.H *= -1.0;
        out.score = CameraModel::priorResidual(model, decomposed.intrinsics);
    }
    for (const Feature* f : features) {
        const Point3D* point = f->point3D();
        if (!point) continue;
        const float e = featureError(*f, point->position, out.H);
        // The negated test makes a NaN error an outlier; e > t would let it through as an inlier.
        if (!(e <= t))
            ++out.outliers;
        else if (f->isTrackVerified())
            ++out.verified;
    }
    out.usable = true;
    return out;
}

void SixPointRobustProjectionCalculator::collectInliers(std::vector<Feature*>& inliers,
                                                        const std::vector<Feature*>& features,
                                                        const Matrix34& H) const {
    inliers.clear();
    // Sixteen times the squared error is four times the distance. The base threshold is used, not
    // the widened one of the last pass, and the limit still exceeds that one, so refinement also
    // receives features that the search counted as outliers.
    const float limit = 16.0f * threshold;
    for (Feature* f : features) {
        const Point3D* point = f->point3D();
        if (point && featureError(*f, point->position, H) < limit) inliers.push_back(f);
    }
}

// ---- Minimal solvers -------------------------------------------------------------------

Matrix34 SixPointProjectionCalculator::computeProjection(const GmVec4* const points[6],
                                                         const Feature* const features[6]) const {
    // Each feature gives two equations linear in H's twelve entries: x times the third row's
    // product with X less the first row's, and the same for y with the second row. Dividing by s
    // evens out the weight of near and far points; a point with x, y and z all zero makes the
    // entries non-finite and ends in the zero matrix.
    vnl_matrix<double> A(12, 12, 0.0);
    for (unsigned i = 0; i < 6; ++i) {
        const GmVec4& P = *points[i];
        const float x = features[i]->normalisedPosition.x, y = features[i]->normalisedPosition.y;
        const float s = std::sqrt(P.x * P.x + P.y * P.y + P.z * P.z);
        const float X[4] = {P.x, P.y, P.z, P.w};
        for (unsigned c = 0; c < 4; ++c) {
            A(2 * i, c) = double(-X[c] / s);
            A(2 * i, 8 + c) = double(x * X[c] / s);
            A(2 * i + 1, 4 + c) = double(-X[c] / s);
            A(2 * i + 1, 8 + c) = double(y * X[c] / s);
        }
    }
    Matrix34 H;
    H.fill(0.0);
    if (!A.is_finite()) return H;    // an overflow: no estimate
    vnl_svd_economy<double> svd(A);  // V as the full decomposition's
    // The last column of V belongs to the smallest singular value, so it is the unit vector that
    // comes closest to solving A h = 0. Entries run by rows: k = 7 goes to H(1, 3).
    for (unsigned k = 0; k < 12; ++k) H(k / 4, k % 4) = svd.V()(k, 11);
    return H;
}

float SixPointProjectionCalculator::featureError(const Feature& feature, const GmVec4& point,
                                                 const Matrix34& H) const {
    double w;
    const float e = projectedError(feature, point, H, w);
    // A homogeneous point may be stored with either sign, so w is judged relative to the point's
    // own: w = -2 with point.w = -1 is in front. A point behind gets the largest float, which
    // exceeds every threshold used here.
    if (isMetric(model) && w * (point.w >= 0.0f ? 1.0 : -1.0) < 0.0) return kLargestFloat;
    return e;
}

Matrix34 SixPointNodalProjectionCalculator::computeProjection(
    const GmVec4* const points[6], const Feature* const features[6]) const {
    // Only the left 3 x 3 part is unknown, hence nine columns. The fourth column of H stays zero,
    // so a point's w has no effect on its projection and only its direction counts.
    vnl_matrix<double> A(12, 9, 0.0);
    for (unsigned i = 0; i < 6; ++i) {
        const GmVec4& P = *points[i];
        const float x = features[i]->normalisedPosition.x, y = features[i]->normalisedPosition.y;
        const float s = std::sqrt(P.x * P.x + P.y * P.y + P.z * P.z);
        const float d[3] = {P.x / s, P.y / s, P.z / s};
        for (unsigned c = 0; c < 3; ++c) {
            A(2 * i, c) = double(-d[c]);
            A(2 * i, 6 + c) = double(x * d[c]);
            A(2 * i + 1, 3 + c) = double(-d[c]);
            A(2 * i + 1, 6 + c) = double(y * d[c]);
        }
    }
    Matrix34 H;
    H.fill(0.0);
    if (!A.is_finite()) return H;    // an overflow: no estimate
    vnl_svd_economy<double> svd(A);  // V as the full decomposition's
    for (unsigned k = 0; k < 9; ++k) H(k / 3, k % 3) = svd.V()(k, 8);
    return H;
}

float SixPointNodalProjectionCalculator::featureError(const Feature& feature, const GmVec4& point,
                                                      const Matrix34& H) const {
    double w;
    // No front test here, for metric nodal kinds either: a point behind the camera is judged by
    // its image distance alone.
    return projectedError(feature, point, H, w);
}

// ---- Refiners ----------------------------------------------------------------------------

ProjectionFeatureCostFunction::ProjectionFeatureCostFunction(const std::vector<Feature*>& f,
                                                             const CameraModel* m, double s)
    : vnl_least_squares_function(CameraModel::parameterCount(*m), int(2 * f.size()), no_gradient),
      features(f),
      model(m),
      scale(s) {}

void ProjectionFeatureCostFunction::f(const vnl_vector<double>& x, vnl_vector<double>& residuals) {
    Matrix34 P;
    CameraModel::projectionFromParameters(P, *model, x);
    for (size_t i = 0; i < features.size(); ++i) {
        const Point3D* point = features[i]->point3D();
        if (!point) {
            // The residual count was fixed at construction, so a feature without a point fills its
            // two places with zeros, which pull on nothing.
            residuals[2 * i] = residuals[2 * i + 1] = 0.0;
            continue;
        }
        const GmVec4& X = point->position;
        const double Xd[4] = {double(X.x), double(X.y), double(X.z), double(X.w)};
        double r[3];
        for (unsigned k = 0; k < 3; ++k)
            r[k] = P[k][0] * Xd[0] + P[k][1] * Xd[1] + P[k][2] * Xd[2] + P[k][3] * Xd[3];
        const float dx = float(r[0] / r[2]) - features[i]->normalisedPosition.x;
        const float dy = float(r[1] / r[2]) - features[i]->normalisedPosition.y;
        residuals[2 * i] = double(float(double(dx) * scale));
        residuals[2 * i + 1] = double(float(double(dy) * scale));
    }
}

void ProjectiveProjectionOptimizer::optimise(Matrix34& P,
                                             const std::vector<Feature*>& features) const {
    ProjectionFeatureCostFunction cost(features, &model, double(kProjectiveResidualScale));
    vnl_vector<double> x;
    CameraModel::parametersFromProjection(x, model, P);
    vnl_levenberg_marquardt minimiser(cost);
    configureMetricMinimiser(minimiser);
    MultiViewUtilities::minimiseFinite(minimiser, x);
    Matrix34 result;
    CameraModel::projectionFromParameters(result, model, x);
    const double norm = result.frobenius_norm();
    // P is assigned only at the end, so a zero or non-finite result leaves the caller's matrix as
    // it was.
    if (!(norm > 0.0) || !std::isfinite(norm)) return;
    result /= norm;
    ProjectionMatrix check;
    check.set(result);
    if (!check.hasPositiveDeterminant()) result *= -1.0;
    P = result;
}

void MetricProjectionOptimizer::optimise(Matrix34& P, const std::vector<Feature*>& features) const {
    ConstrainedCameraModel record;
    record.model = model;
    optimiseMetricCamera(P, features, record);
}

// ---- The estimator and the camera functions ------------------------------------------------

ProjectionEstimator::ProjectionEstimator(const CameraModel& model)
    : filled(false), calculator(nullptr), optimiser(nullptr) {
    projection.fill(0.0);
    // Solver and refiner are chosen independently: kind 3 takes the nodal solver with the metric
    // refiner, kind 1 the nodal solver with the projective one. The estimator owns both and
    // deletes them.
    if (isNodal(model))
        calculator = new SixPointNodalProjectionCalculator(model);
    else
        calculator = new SixPointProjectionCalculator(model);
    if (isMetric(model))
        optimiser = new MetricProjectionOptimizer(model);
    else
        optimiser = new ProjectiveProjectionOptimizer(model);
}

ProjectionEstimator::~ProjectionEstimator() {
    delete calculator;
    delete optimiser;
}

bool ProjectionEstimator::calculate(const std::vector<Feature*>& given) {
    const std::vector<Feature*> features = measuredFeatures(given);
    if (features.size() < 6) return false;
    Matrix34 best;
    best.fill(0.0);
    // An accepted hypothesis is never the zero matrix (a unit singular
    // vector), so a zero best means the search accepted none.
    const bool found = calculator->calculate(best, features);
    // The estimate is kept even when the search reports failure, so filled can be true while this
    // function returns false.
    if (best.frobenius_norm() > 0.0) {
        projection = best;
        filled = true;
    }
    if (!found) return false;
    std::vector<Feature*> inliers;
    calculator->collectInliers(inliers, features, projection);
    // Six features give twelve residuals; the minimiser needs at least as many residuals as
    // parameters. With fewer inliers the unrefined projection stays in place.
    if (inliers.size() < 6) return false;
    optimiser->optimise(projection, inliers);
    return true;
}

// Refines from the projection already set, using every measured feature: outliers are not removed
// here. On false the projection is unchanged.
bool ProjectionEstimator::optimise(const std::vector<Feature*>& given) {
    const std::vector<Feature*> features = measuredFeatures(given);
    if (features.size() < 6 || !projection.is_finite()) return false;
    optimiser->optimise(projection, features);
    return true;
}

namespace {

// The camera takes the estimator's projection; with none at all it is left
// unsolved rather than given a zero matrix marked valid.
void writeProjection(Camera* camera, const ProjectionEstimator& estimator) {
    if (estimator.filled) {
        camera->setNormalisedProjection(estimator.projection);
    } else {
        camera->projection.reset();
        camera->normalisedProjection.reset();
    }
}

}  // namespace

bool calculateCamera(Camera* camera, const std::vector<Feature*>& features,
                     const StructureAndMotionState& options) {
    CameraModel model;
    CameraModel::initialise(model, *camera, options);
    ProjectionEstimator estimator(model);
    // The projection is written whatever the result, so a camera can hold an unrefined estimate
    // after a false return; callers have to check the result.
    const bool result = estimator.calculate(features);
    writeProjection(camera, estimator);
    return result;
}

bool optimiseCamera(Camera* camera, const std::vector<Feature*>& features,
                    const StructureAndMotionState& options) {
    CameraModel model;
    CameraModel::initialise(model, *camera, options);
    ProjectionEstimator estimator(model);
    estimator.projection = camera->normalisedProjection.matrix;
    // Marks the starting projection as present, so that a failed refinement writes the same matrix
    // back instead of resetting the camera.
    estimator.filled = true;
    const bool result = estimator.optimise(features);
    writeProjection(camera, estimator);
    return result;
}

}  // namespace MultiView
}  // namespace Halden
