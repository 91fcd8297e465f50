// The four parametrisations of the bundle adjuster, its factory and the two
// entries the solver calls.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

#include <vnl/vnl_det.h>

#include "kvBundleAdjuster.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvStructureAndMotionState.h"

namespace Halden {
namespace MultiView {

namespace {

// The entry of largest magnitude, ties to the later one.
uint32_t pivotIndexOf(const double* v, uint32_t n) {
    uint32_t best = 0;
    for (uint32_t k = 1; k < n; ++k)
        if (std::fabs(v[k]) >= std::fabs(v[best])) best = k;
    return best;
}

// K of a metric adjuster: zero skew, principal point at the window centre,
// looking along -Z.
Matrix33 metricIntrinsics(const Camera* camera, double f) {
    const double w = camera->windowWidth(), h = camera->windowHeight();
    Matrix33 K(0.0);
    K(0, 0) = f;
    K(1, 1) = f * camera->pixelAspect * (w / h);
    K(2, 2) = -1.0;
    return K;
}

// Beyond this angle the rotation vector is taken from the symmetric part of R.
const double kNearHalfTurn = 3.0;

double knownFocal(const Camera* camera) {
    return 2.0 * camera->focal / camera->windowWidth();
}

// Below this turn (radians, 2 degrees) between the orientations of a clip the
// focal length counts as not determined.
const double kLeastTurn = 0.0349;

// When each camera has its own focal length, the auto-calibration leaves
// them some 30 % off together, and the last adjustment walks them back along
// a valley of the focal lengths against the depths at a fraction of a percent
// a step, the error falling by under a ten-thousandth of a pixel: any count of
// iterations would end the walk wherever it happened to be. The run goes on
// until no focal length moves by more than this fraction in a step ...
const double kVaryingFocalStep = 1e-5;
// ... within this many iterations, a guard the rendered zooms stay far below.
const uint32_t kVaryingFocalIterations = 1000;
// A focal length past this many half-widths of the frame (a view under
// 0.6 degrees) is one the clip does not determine: a turning camera whose
// lens distortion was not given walked the focal lengths out towards an
// orthographic view for the whole thousand iterations, to 75 m of a 36 mm
// film back in a minute on a short clip. The walk ends there.
const double kVaryingFocalCeiling = 200.0;
// ... and below a quarter of a half-width (a view over 150 degrees, half the
// focal length of the widest rectilinear lenses): a camera that travels
// without turning, its lens not given, walked them in towards it for the
// thousand iterations of every adjustment, to 0.6 mm of a 36 mm film back
// in over a minute on 40 frames.
const double kVaryingFocalFloor = 0.25;
// Iterations of the last adjustment at least, for one shared focal length.
const uint32_t kSharedFocalIterations = 40;

// An observation of the last adjustment whose error exceeds this many times
// the median error is an outlier: about one in eighty of clean observations
// with noise alike in x and y. Tracks seeded at a depth edge, which follow
// the other surface for a while, stay within five times the median and pulled
// the rotations several times further off than the rest of the tracks leave
// them.
const double kOutlierFactor = 2.5;
// With the lens refined, the outliers chosen where the adjustment starts,
// at the lens the solve began with, where every error is larger.
const double kStartOutlierFactor = 5.0;
// Choices of the outliers at most, each at the cameras the one before left.
const uint32_t kOutlierRounds = 5;

// The second radial term is refined where the adjustment fixes it to within
// this many pixels of movement at the frame's corners.
const double kLensTermPixels = 0.5;

// Whether the adjustment fixes the second radial term: its deviation moves a
// corner of the first camera's frame (radius r in the lens's units) by about
// r^5 times as much, in the lens's units.
bool secondLensTermFixed(BundleAdjuster& adjuster, const Camera& camera,
                         const LensDistortion::LensModel& lens) {
    const size_t C = size_t(adjuster.cameraCount) * adjuster.cameraParameterCount;
    std::vector<double> u(C + adjuster.globalParameters.size(), 0.0);
    u[C + adjuster.lensGlobal() + 1] = 1.0;
    const double deviation = adjuster.parameterDeviation(u);
    const LensDistortion::DistortionModel model = camera.lensModelFor(lens);
    const double x = 0.5 * camera.windowWidth() / double(model.scaleX);
    const double y = 0.5 * camera.windowHeight() / double(model.scaleY);
    const double r2 = x * x + y * y;
    const double pixels = deviation * r2 * r2 * std::sqrt(r2) * double(model.scaleY);
    return pixels < kLensTermPixels;
}

// The largest angle between the first camera's orientation and another's.
double largestTurn(const std::vector<Camera*>& cameras) {
    double largest = 0.0;
    if (cameras.empty()) return largest;
    // A decomposition's rotation takes the projection's sign.
    auto proper = [](const Camera* c) {
        Matrix33 R = c->normalisedProjection.rotation;
        if (vnl_det(R) < 0.0) R *= -1.0;
        return R;
    };
    const Matrix33 R0 = proper(cameras.front());
    for (const Camera* c : cameras) {
        const Matrix33 D = proper(c) * R0.transpose();
        const double cosine =
            std::max(-1.0, std::min(1.0, 0.5 * (D(0, 0) + D(1, 1) + D(2, 2) - 1.0)));
        largest = std::max(largest, std::acos(cosine));
    }
    return largest;
}

}  // namespace

void bundleRotationVector(double w[3], const Matrix33& R) {
    double c = (R(0, 0) + R(1, 1) + R(2, 2) - 1.0) / 2.0;
    c = std::min(1.0, std::max(-1.0, c));
    const double theta = std::acos(c);
    const double v[3] = {R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1)};
    if (theta > kNearHalfTurn) {
        // Near a half turn sin(theta) and the differences above vanish
        // together and their ratio loses every digit: the axis comes from the
        // symmetric part, R + R^T = 2 cos(theta) I + 2 (1 - cos(theta)) k k^T,
        // its sign from the differences.
        double kk[3][3];
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned q = 0; q < 3; ++q)
                kk[r][q] = (0.5 * (R(r, q) + R(q, r)) - (r == q ? c : 0.0)) / (1.0 - c);
        unsigned i = 0;
        for (unsigned k = 1; k < 3; ++k)
            if (kk[k][k] > kk[i][i]) i = k;
        const double ki = std::sqrt(std::max(0.0, kk[i][i]));
        double k[3];
        for (unsigned q = 0; q < 3; ++q) k[q] = q == i ? ki : kk[i][q] / ki;
        if (k[0] * v[0] + k[1] * v[1] + k[2] * v[2] < 0.0)
            for (double& e : k) e = -e;
        for (unsigned q = 0; q < 3; ++q) w[q] = theta * k[q];
        return;
    }
    const double factor = theta > 1e-12 ? 0.5 * theta / std::sin(theta) : 0.5;
    w[0] = factor * v[0];
    w[1] = factor * v[1];
    w[2] = factor * v[2];
}

Matrix33 bundleRotationMatrix(const double w[3]) {
    const double theta2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    const double theta = std::sqrt(theta2);
    double ax, ay, az, sn, cs, t;
    if (theta > 1e-12) {
        ax = w[0] / theta;
        ay = w[1] / theta;
        az = w[2] / theta;
        sn = std::sin(theta);
        cs = std::cos(theta);
        t = 1.0 - cs;
    } else {
        // The series of cos, (1 - cos)/theta^2 and sin/theta with the axis
        // left unnormalised.
        ax = w[0];
        ay = w[1];
        az = w[2];
        cs = 1.0 - 0.5 * theta2;
        t = 0.5 - double(0.04166667f) * theta2;
        sn = 1.0 - double(0.16666667f) * theta2;
    }
    Matrix33 R;
    R(0, 0) = ax * ax * t + cs;
    R(0, 1) = ax * ay * t - az * sn;
    R(0, 2) = ax * az * t + ay * sn;
    R(1, 0) = ax * ay * t + az * sn;
    R(1, 1) = ay * ay * t + cs;
    R(1, 2) = ay * az * t - ax * sn;
    R(2, 0) = ax * az * t - ay * sn;
    R(2, 1) = ay * az * t + ax * sn;
    R(2, 2) = az * az * t + cs;
    return R;
}

// ---- Directions --------------------------------------------------------------

int NodalBundleAdjuster::parameterisePoint(double* params, double& pivot, uint32_t& pivotIndex,
                                           const GmVec4& X) const {
    const double x[3] = {double(X.x), double(X.y), double(X.z)};
    pivotIndex = pivotIndexOf(x, 3);
    pivot = x[pivotIndex];
    const double inverse = 1.0 / pivot;
    for (uint32_t k = 0, n = 0; k < 3; ++k)
        if (k != pivotIndex) params[n++] = x[k] * inverse;
    params[2] = 0.0;
    return 0;
}

GmVec4 NodalBundleAdjuster::pointFromParameters(const double* params, uint32_t pivotIndex,
                                                double pivot) const {
    GmVec4 X;
    for (uint32_t k = 0, n = 0; k < 3; ++k)
        X[int(k)] = (k == pivotIndex) ? float(pivot) : float(params[n++] * pivot);
    X.w = 0.0f;
    return X;
}

void NodalBundleAdjuster::pointFromParametersPrecise(double X[4], const double* params,
                                                     uint32_t pivotIndex, double pivot) const {
    for (uint32_t k = 0, n = 0; k < 3; ++k) X[k] = (k == pivotIndex) ? pivot : params[n++] * pivot;
    X[3] = 0.0;
}

// ---- Projective cameras --------------------------------------------------------

ProjectiveBundleAdjuster::ProjectiveBundleAdjuster() {
    cameraParameterCount = 11;
}

void ProjectiveBundleAdjuster::parameteriseCamera(const Camera*, const Matrix34& P, double* params,
                                                  double& pivot, uint32_t& pivotIndex) const {
    const double* e = P.data_block();
    pivotIndex = pivotIndexOf(e, 12);
    pivot = e[pivotIndex];
    for (uint32_t k = 0, n = 0; k < 12; ++k)
        if (k != pivotIndex) params[n++] = e[k] / pivot;
}

void ProjectiveBundleAdjuster::projectionFromParameters(Matrix34& P, const Camera*,
                                                        const double* params, uint32_t pivotIndex,
                                                        double pivot) const {
    double* e = P.data_block();
    for (uint32_t k = 0, n = 0; k < 12; ++k) e[k] = (k == pivotIndex) ? pivot : params[n++] * pivot;
}

NodalProjectiveBundleAdjuster::NodalProjectiveBundleAdjuster() {
    cameraParameterCount = 8;
}

void NodalProjectiveBundleAdjuster::parameteriseCamera(const Camera*, const Matrix34& P,
                                                       double* params, double& pivot,
                                                       uint32_t& pivotIndex) const {
    double e[9];
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) e[3 * r + c] = P(r, c);
    pivotIndex = pivotIndexOf(e, 9);
    pivot = e[pivotIndex];
    for (uint32_t k = 0, n = 0; k < 9; ++k)
        if (k != pivotIndex) params[n++] = e[k] / pivot;
}

void NodalProjectiveBundleAdjuster::projectionFromParameters(Matrix34& P, const Camera*,
                                                             const double* params,
                                                             uint32_t pivotIndex,
                                                             double pivot) const {
    P.fill(0.0);
    for (uint32_t k = 0, n = 0; k < 9; ++k)
        P(k / 3, k % 3) = (k == pivotIndex) ? pivot : params[n++] * pivot;
}

// ---- Metric cameras ------------------------------------------------------------

MetricBundleAdjuster::MetricBundleAdjuster(bool known) : focalKnown(known) {
    cameraParameterCount = known ? 6 : 7;
}

void MetricBundleAdjuster::shareFocal(double focal) {
    focalKnown = false;
    focalShared = true;
    cameraParameterCount = 6;
    globalParameters.assign(1, focal);
}

void MetricBundleAdjuster::parameteriseCamera(const Camera*, const Matrix34& P, double* params,
                                              double& pivot, uint32_t& pivotIndex) const {
    ProjectionMatrix record;
    record.set(P);
    uint32_t n = 0;
    if (!focalKnown && !focalShared) params[n++] = record.intrinsics(0, 0);
    bundleRotationVector(params + n, record.rotation);
    n += 3;
    for (unsigned k = 0; k < 3; ++k) params[n++] = record.centre[k];
    const double* e = P.data_block();
    pivotIndex = pivotIndexOf(e, 12);
    pivot = e[pivotIndex];
}

void MetricBundleAdjuster::projectionFromParameters(Matrix34& P, const Camera* camera,
                                                    const double* params, uint32_t pivotIndex,
                                                    double pivot) const {
    projectionWithGlobals(P, camera, params, pivotIndex, pivot, globalParameters.data());
}

void MetricBundleAdjuster::projectionWithGlobals(Matrix34& P, const Camera* camera,
                                                 const double* params, uint32_t pivotIndex,
                                                 double pivot, const double* globals) const {
    const bool own = !focalKnown && !focalShared;
    const double f = focalShared ? globals[0] : focalKnown ? knownFocal(camera) : params[0];
    const double* w = own ? params + 1 : params;
    const Matrix33 K = metricIntrinsics(camera, f);
    const Matrix33 R = bundleRotationMatrix(w);
    const double* C = w + 3;
    Matrix34 Rt;
    for (unsigned r = 0; r < 3; ++r) {
        for (unsigned c = 0; c < 3; ++c) Rt(r, c) = R(r, c);
        Rt(r, 3) = -(R(r, 0) * C[0] + R(r, 1) * C[1] + R(r, 2) * C[2]);
    }
    P = K * Rt;
    P *= pivot / P.data_block()[pivotIndex];
}

NodalMetricBundleAdjuster::NodalMetricBundleAdjuster(bool known) : focalKnown(known) {
    cameraParameterCount = known ? 3 : 4;
}

void NodalMetricBundleAdjuster::shareFocal(double focal) {
    focalKnown = false;
    focalShared = true;
    cameraParameterCount = 3;
    globalParameters.assign(1, focal);
}

void NodalMetricBundleAdjuster::parameteriseCamera(const Camera*, const Matrix34& P, double* params,
                                                   double& pivot, uint32_t& pivotIndex) const {
    ProjectionMatrix record;
    record.set(P);
    uint32_t n = 0;
    if (!focalKnown && !focalShared) params[n++] = record.intrinsics(0, 0);
    bundleRotationVector(params + n, record.rotation);
    double e[9];
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) e[3 * r + c] = P(r, c);
    pivotIndex = pivotIndexOf(e, 9);
    pivot = e[pivotIndex];
}

void NodalMetricBundleAdjuster::projectionFromParameters(Matrix34& P, const Camera* camera,
                                                         const double* params, uint32_t pivotIndex,
                                                         double pivot) const {
    projectionWithGlobals(P, camera, params, pivotIndex, pivot, globalParameters.data());
}

void NodalMetricBundleAdjuster::projectionWithGlobals(Matrix34& P, const Camera* camera,
                                                      const double* params, uint32_t pivotIndex,
                                                      double pivot, const double* globals) const {
    const bool own = !focalKnown && !focalShared;
    const double f = focalShared ? globals[0] : focalKnown ? knownFocal(camera) : params[0];
    const Matrix33 KR =
        metricIntrinsics(camera, f) * bundleRotationMatrix(own ? params + 1 : params);
    P.fill(0.0);
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) P(r, c) = KR(r, c);
    P *= pivot / P(pivotIndex / 3, pivotIndex % 3);
}

// ---- Factory and entries -------------------------------------------------------

BundleAdjuster* BundleAdjuster::create(const StructureAndMotionState& state) {
    if (state.outcome.metric) {
        if (state.settings.nodal) return new NodalMetricBundleAdjuster(state.settings.focalKnown);
        return new MetricBundleAdjuster(state.settings.focalKnown);
    }
    if (state.settings.nodal) return new NodalProjectiveBundleAdjuster();
    return new ProjectiveBundleAdjuster();
}

void BundleAdjuster::projectionWithGlobals(Matrix34& P, const Camera* camera, const double* params,
                                           uint32_t pivotIndex, double pivot, const double*) const {
    projectionFromParameters(P, camera, params, pivotIndex, pivot);
}

namespace {

void run(const StructureAndMotionState& state, std::vector<Camera*>& cameras,
         std::vector<Point3D*>& points, uint32_t varying, double initialLambda) {
    std::unique_ptr<BundleAdjuster> adjuster(BundleAdjuster::create(state));
    adjuster->initialLambda = initialLambda;
    adjuster->scene = state.scene;
    adjuster->cameras = &cameras;
    adjuster->points = &points;
    adjuster->cameraCount = uint32_t(cameras.size());
    adjuster->pointCount = uint32_t(points.size());
    adjuster->varyingCameraCount = varying;
    // Nothing to adjust (no solved camera or no point): the scene stays as
    // it is.
    if (!adjuster->scene || cameras.empty() || points.empty()) return;
    adjuster->setUp();
    adjuster->optimise();
    adjuster->writeBack();
    adjuster->release();
}

}  // namespace

void bundleAdjust(const StructureAndMotionState& state, const std::vector<Camera*>& list,
                  double initialLambda) {
    if (!state.scene) return;
    std::vector<Camera*> cameras;
    for (Camera* c : list)
        if (c && c->projection.valid) cameras.push_back(c);
    const std::set<const Camera*> problem(cameras.begin(), cameras.end());
    std::vector<Point3D*> points;
    for (Point3D* p : state.scene->points) {
        if (!p->primaryTrack) continue;
        for (const Feature* f : p->primaryTrack->features) {
            if (problem.count(f->camera)) {
                points.push_back(p);
                break;
            }
        }
    }
    run(state, cameras, points, uint32_t(cameras.size()), initialLambda);
}

void bundleAdjustWindow(const StructureAndMotionState& state, const std::vector<Point3D*>& list,
                        const std::vector<Camera*>& varying, const std::vector<Camera*>& fixed,
                        double initialLambda) {
    if (!state.scene) return;
    std::vector<Camera*> cameras;
    for (Camera* c : varying)
        if (c && c->projection.valid) cameras.push_back(c);
    const uint32_t varyingCount = uint32_t(cameras.size());
    for (Camera* c : fixed)
        if (c && c->projection.valid) cameras.push_back(c);
    std::vector<Point3D*> points(list);
    run(state, cameras, points, varyingCount, initialLambda);
}

namespace {

// What each whole adjustment of the final stage works on.
struct FinalProblem {
    const StructureAndMotionState& state;
    std::vector<Camera*>& cameras;
    std::vector<Point3D*>& points;
    uint32_t maxIterations;
    bool rejectOutliers;
    bool shared;  // one focal length for every camera, refined
    double meanFocal;
};

// The solved cameras of list, and the solved points their tracks reach.
void collectFinalProblem(const Scene& scene, const std::vector<Camera*>& list,
                         std::vector<Camera*>& cameras, std::vector<Point3D*>& points) {
    for (Camera* c : list)
        if (c && c->projection.valid) cameras.push_back(c);
    const std::set<const Camera*> problem(cameras.begin(), cameras.end());
    for (Point3D* p : scene.points) {
        if (!p->primaryTrack || !p->solved) continue;
        for (const Feature* f : p->primaryTrack->features)
            if (problem.count(f->camera)) {
                points.push_back(p);
                break;
            }
    }
}

// A metric adjuster of the whole problem, set up; with lensTerms the lens's
// radial terms refined (1: the first alone, the second held).
std::unique_ptr<BundleAdjuster> finalAdjuster(const FinalProblem& f, int lensTerms) {
    const StructureAndMotionSettings& settings = f.state.settings;
    const Scene& scene = *f.state.scene;
    std::unique_ptr<BundleAdjuster> adjuster;
    if (settings.nodal) {
        auto* a = new NodalMetricBundleAdjuster(settings.focalKnown);
        if (f.shared) a->shareFocal(f.meanFocal);
        adjuster.reset(a);
    } else {
        auto* a = new MetricBundleAdjuster(settings.focalKnown);
        if (f.shared) a->shareFocal(f.meanFocal);
        adjuster.reset(a);
    }
    // A given lens is held, its residuals still taken in the tracked
    // pixels: in the corrected frame the noise is stretched where the
    // lens compresses the picture, which would weigh those observations
    // the less and leave them the first to fall to the outlier rule.
    if (lensTerms > 0)
        adjuster->shareLens(scene.lensModel, lensTerms > 1);
    else if (!scene.lensModel.isIdentity())
        adjuster->holdLens(scene.lensModel);
    adjuster->initialLambda = 0.001;
    adjuster->maxIterations = f.maxIterations;
    // The focal length and the depths trade off along a shallow valley:
    // steps along it lower the error very little, so the run goes on
    // until the error stops moving at all.
    adjuster->minImprovement = 1e-7;
    adjuster->stopOnRejection = false;
    adjuster->precise = true;
    // The shared focal starts at the auto-calibration's, on a short clip
    // a quarter off: the damped steps along the valley are short, so they
    // are lengthened while the error falls, and the run goes on until it
    // stops falling.
    if (f.shared) {
        adjuster->extendSteps = true;
        adjuster->maxIterations = std::max(f.maxIterations, kSharedFocalIterations);
    }
    if (!f.shared && !settings.focalKnown) {
        adjuster->extendSteps = true;
        adjuster->focalStepTolerance = kVaryingFocalStep;
        adjuster->focalCeiling = kVaryingFocalCeiling;
        adjuster->focalFloor = kVaryingFocalFloor;
        adjuster->maxIterations = std::max(f.maxIterations, kVaryingFocalIterations);
    }
    adjuster->scene = f.state.scene;
    adjuster->cameras = &f.cameras;
    adjuster->points = &f.points;
    adjuster->cameraCount = uint32_t(f.cameras.size());
    adjuster->pointCount = uint32_t(f.points.size());
    adjuster->varyingCameraCount = uint32_t(f.cameras.size());
    adjuster->setUp();
    return adjuster;
}

// Tracks that slipped for a while pull the whole solve towards their
// error: their observations far outside the spread of the rest are left
// out and the adjustment run again from where it stopped. The choice is
// made again at the cameras that run left, where the worst no longer pull
// the rest, until it no longer changes.
void leaveOutOutlyingObservations(BundleAdjuster& adjuster, int lensTerms) {
    std::vector<double> chosen;
    for (uint32_t round = 0; round < kOutlierRounds; ++round) {
        adjuster.weighLensObservations();
        const uint32_t rejected = adjuster.rejectOutlyingObservations(kOutlierFactor);
        if (round > 0 && adjuster.observationWeights() == chosen) break;
        if (round == 0 && rejected == 0 && lensTerms == 0) break;
        chosen = adjuster.observationWeights();
        adjuster.optimise();
    }
}

// One whole adjustment, the outliers left out as the problem asks.
std::unique_ptr<BundleAdjuster> adjustEverything(const FinalProblem& f, int lensTerms) {
    std::unique_ptr<BundleAdjuster> adjuster = finalAdjuster(f, lensTerms);
    // A free lens bends towards slipped tracks while they count, and a
    // choice of outliers made at that lens keeps some of them: with the
    // lens refined, they are chosen first where the adjustment starts
    // and then again, from every observation, at the lens refined
    // without them.
    if (lensTerms > 0 && f.rejectOutliers)
        adjuster->rejectOutlyingObservations(kStartOutlierFactor);
    adjuster->optimise();
    // With a focal length per camera the clip barely determines their
    // common scale against the depths, and tracks that drift for a
    // while (along a silhouette, at a steep zoom) lean on it far beyond
    // their share: each track is weighed by how closely the cameras
    // follow it, then the adjustment goes on from where it stopped.
    if (f.rejectOutliers && !f.shared && !f.state.settings.focalKnown) {
        adjuster->weighPointsByTheirErrors();
        adjuster->optimise();
    }
    if (f.rejectOutliers) leaveOutOutlyingObservations(*adjuster, lensTerms);
    return adjuster;
}

// The points most of whose observations the adjustment left out.
void collectOutlyingPoints(const BundleAdjuster& adjuster, const std::vector<Point3D*>& points,
                           std::vector<Point3D*>& outlying) {
    outlying.clear();
    const std::vector<double>& weights = adjuster.observationWeights();
    std::vector<uint32_t> seen(points.size(), 0), out(points.size(), 0);
    for (uint32_t pair = 0; pair < uint32_t(weights.size()); ++pair) {
        const uint32_t i = adjuster.observationPoint(pair);
        ++seen[i];
        if (weights[pair] == 0.0) ++out[i];
    }
    for (size_t i = 0; i < points.size(); ++i)
        if (2 * out[i] > seen[i]) outlying.push_back(points[i]);
}

// The refined radial terms into the scene lens, and the corrected positions
// after them.
void takeRefinedLens(const BundleAdjuster& adjuster, Scene& scene) {
    const uint32_t l = adjuster.lensGlobal();
    scene.lensModel.setCoefficient(0, float(adjuster.globalParameters[l]));
    if (adjuster.lensTermCount() > 1)
        scene.lensModel.setCoefficient(1, float(adjuster.globalParameters[l + 1]));
    const bool corrected = std::any_of(scene.cameras.begin(), scene.cameras.end(),
                                       [](const Camera* c) { return !c->savedPositions.empty(); });
    if (corrected) {
        scene.restoreFeaturePositions();
        scene.undistortFeatures();
    }
}

// The refined focal length's relative standard deviation; infinity when the
// adjustment cannot tell.
double refinedFocalDeviation(BundleAdjuster& adjuster, bool shared,
                             const std::vector<Camera*>& cameras) {
    const double unknown = std::numeric_limits<double>::infinity();
    // The focal's direction: the shared parameter, or the mean of every
    // camera's own (their first parameter).
    const uint32_t m = adjuster.cameraParameterCount;
    std::vector<double> u(size_t(adjuster.cameraCount) * m + adjuster.globalParameters.size(), 0.0);
    double focal = 0.0;
    if (shared) {
        u[size_t(adjuster.cameraCount) * m] = 1.0;
        focal = adjuster.globalParameters[0];
    } else {
        for (uint32_t j = 0; j < adjuster.cameraCount; ++j) {
            u[size_t(j) * m] = 1.0 / double(adjuster.cameraCount);
            focal += adjuster.cameraParameters[size_t(j) * m] / double(adjuster.cameraCount);
        }
    }
    const double d = adjuster.parameterDeviation(u);
    // Translation alone leaves the focal length open (a wider lens and a
    // scene narrowed across the view make the same pictures), so only
    // the noise in barely different orientations would seem to fix it,
    // which the linear estimate takes at face value.
    if (largestTurn(cameras) < kLeastTurn) return unknown;
    return focal > 0.0 && std::isfinite(d) ? d / focal : unknown;
}

}  // namespace

double finalBundleAdjust(const StructureAndMotionState& state, const std::vector<Camera*>& list,
                         uint32_t maxIterations, bool rejectOutliers, bool refineLens,
                         std::vector<Point3D*>* outlying) {
    if (!state.scene || !state.outcome.metric) return std::numeric_limits<double>::infinity();
    Scene& scene = *state.scene;
    std::vector<Camera*> cameras;
    std::vector<Point3D*> points;
    collectFinalProblem(scene, list, cameras, points);
    if (cameras.empty() || points.empty())
        return state.settings.focalKnown ? 0.0 : std::numeric_limits<double>::infinity();

    const bool shared = state.settings.constantFocal && !state.settings.focalKnown;
    double meanFocal = 0.0;
    for (const Camera* c : cameras) meanFocal += c->normalisedProjection.intrinsics(0, 0);
    meanFocal /= double(cameras.size());

    const FinalProblem problem{state,          cameras, points,   maxIterations,
                               rejectOutliers, shared,  meanFocal};
    std::unique_ptr<BundleAdjuster> adjuster = adjustEverything(problem, refineLens ? 2 : 0);
    // Points seen only near the middle of the frame leave the two radial
    // terms free to trade against each other: the second then wanders off
    // with the first behind it, and the first is refined alone, the second
    // held where it was.
    if (refineLens && !secondLensTermFixed(*adjuster, *cameras.front(), scene.lensModel))
        adjuster = adjustEverything(problem, 1);
    adjuster->writeBack();
    if (outlying) collectOutlyingPoints(*adjuster, points, *outlying);
    if (refineLens) takeRefinedLens(*adjuster, scene);
    const double deviation =
        state.settings.focalKnown ? 0.0 : refinedFocalDeviation(*adjuster, shared, cameras);
    adjuster->release();
    return deviation;
}

}  // namespace MultiView
}  // namespace Halden
