/*
 * Turns trial parameters into the residual vectors that a Levenberg-Marquardt minimiser drives
 * down, for cameras against fixed points and for a lens against fixed targets. Each objective
 * declares its counts of unknowns and residuals at construction, and f must then fill exactly that
 * many entries in the same order on each call. The camera objectives rebuild projections from the
 * parameter vector, pass them to the constraints, and write image residuals first and constraint
 * residuals after them. Evaluating f changes state: the constraints in the shared records, or the
 * objective's own copy of the lens.
 */
#include "kvMetricObjectives.h"

#include <cmath>

#include "kvFeature.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewUtilities.h"
#include "kvPoint3D.h"

namespace Halden {
namespace MultiView {

// Image and constraint residuals are multiplied by this same factor, so it does not shift the
// balance between them.
const double metricResidualScale = double(643.987548828125f);

namespace {

// Image residuals of one point seen at a normalised position: the projection
// rounded to float, the difference in float, the product in double.
void imageResiduals(const Matrix34& P, const GmVec4& X, const GmVec2& observed, double* out) {
    const double Xd[4] = {double(X.x), double(X.y), double(X.z), double(X.w)};
    double r[3];
    for (unsigned i = 0; i < 3; ++i)
        r[i] = P[i][0] * Xd[0] + P[i][1] * Xd[1] + P[i][2] * Xd[2] + P[i][3] * Xd[3];
    // Dividing by the third component cancels any common scale of P or X. With r = (2, 1, 4) and
    // an observation of (0.25, 0.25), dx is 0.25 and dy is 0, so out[0] becomes about 161 and
    // out[1] is 0.
    const float dx = float(r[0] / r[2]) - observed.x;
    const float dy = float(r[1] / r[2]) - observed.y;
    out[0] = double(dx) * metricResidualScale;
    out[1] = double(dy) * metricResidualScale;
}

}  // namespace

void configureMetricMinimiser(vnl_levenberg_marquardt& minimiser) {
    // The tolerance goes first because vnl's set_x_tolerance also overwrites the difference step
    // with a thousandth of its argument. MINPACK takes the square root of that step value, so 1e-9
    // moves each parameter by about 3.2e-5 of its size.
    minimiser.set_x_tolerance(1e-6);
    minimiser.set_epsilon_function(1e-9);
}

// ---- One camera ------------------------------------------------------------------

MetricCameraObjective::MetricCameraObjective(const std::vector<Feature*>& f,
                                             ConstrainedCameraModel& r)
    : vnl_least_squares_function(CameraModel::parameterCount(r.model),
                                 int(2 * f.size() + r.constraintResidualCount()), no_gradient),
      model(r.model),
      features(f),
      record(r) {}

// A feature without a point still occupies its two slots, because the constructor counted two for
// each feature. With three features, the second lacking a point, entries 2 and 3 are zero and the
// constraints start at entry 6.
void MetricCameraObjective::f(const vnl_vector<double>& x, vnl_vector<double>& residuals) {
    Matrix34 P;
    CameraModel::projectionFromParameters(P, model, x);
    unsigned k = 0;
    for (const Feature* feature : features) {
        const Point3D* point = feature->point3D();
        if (point)
            imageResiduals(P, point->position, feature->normalisedPosition, &residuals[k]);
        else
            residuals[k] = residuals[k + 1] = 0.0;
        k += 2;
    }
    // The constraints must see the trial projection before residual(i) is read, or they would
    // report on the previous call's camera.
    for (auto& c : record.constraints) c->setProjection(P, record);
    for (auto& c : record.constraints)
        for (uint32_t i = 0; i < c->residualCount; ++i)
            residuals[k++] = metricResidualScale * c->residual(i);
}

// ---- The cameras of one frame ---------------------------------------------------------

bool observesPoint(const Feature* feature) {
    // residualTotal, MultiViewCameraObjective::f and optimiseCameraGroup share this test. If their
    // choices differed, f would write more or fewer residuals than were allocated.
    const Point3D* point = feature->point3D();
    return point && feature->isMeasured() && isFinite(point->position);
}

// Runs inside the base-class initialiser, before the members exist, so it works from its arguments
// alone; residualTotal is bound by the same rule.
uint32_t MultiViewCameraObjective::parameterTotal(
    const std::vector<ConstrainedCameraModel*>& records) {
    uint32_t n = 0;
    for (const ConstrainedCameraModel* r : records)
        n += uint32_t(CameraModel::parameterCount(r->model));
    return n;
}

// Two cameras with 10 and 8 usable features and one single-residual constraint each give 20 + 16 +
// 2 = 38.
uint32_t MultiViewCameraObjective::residualTotal(
    const std::vector<Camera*>& cameras, const std::vector<ConstrainedCameraModel*>& records) {
    uint32_t n = 0;
    for (const Camera* c : cameras)
        for (const Feature* f : c->features)
            if (observesPoint(f)) n += 2;
    for (const ConstrainedCameraModel* r : records) n += r->constraintResidualCount();
    return n;
}

MultiViewCameraObjective::MultiViewCameraObjective(const std::vector<Camera*>& c,
                                                   const std::vector<ConstrainedCameraModel*>& r)
    : vnl_least_squares_function(int(parameterTotal(r)), int(residualTotal(c, r)), no_gradient),
      parameterCount(parameterTotal(r)),
      cameras(c),
      records(r) {}

// cameras[i] belongs to records[i], and x holds their parameters end to end in that order, as
// optimiseCameraGroup packs them.
void MultiViewCameraObjective::f(const vnl_vector<double>& x, vnl_vector<double>& residuals) {
    unsigned k = 0, offset = 0;
    for (size_t i = 0; i < cameras.size(); ++i) {
        ConstrainedCameraModel& record = *records[i];
        const unsigned n = unsigned(CameraModel::parameterCount(record.model));
        vnl_vector<double> slice(x.data_block() + offset, n);
        offset += n;
        Matrix34 P;
        CameraModel::projectionFromParameters(P, record.model, slice);
        for (auto& c : record.constraints) c->setProjection(P, record);
        for (const Feature* feature : cameras[i]->features) {
            if (!observesPoint(feature)) continue;
            const Point3D* point = feature->point3D();
            imageResiduals(P, point->position, feature->normalisedPosition, &residuals[k]);
            k += 2;
        }
    }
    // Constraint residuals wait for a second loop because a constraint may be linked to a partner
    // on a later camera, whose projection is set only once the first loop has reached it.
    for (const ConstrainedCameraModel* record : records)
        for (const auto& c : record->constraints)
            for (uint32_t i = 0; i < c->residualCount; ++i)
                residuals[k++] = metricResidualScale * c->residual(i);
}

// ---- The lens ------------------------------------------------------------------------

LensDistortionObjective::LensDistortionObjective(const std::vector<Feature*>& obs,
                                                 const std::vector<GmVec2>& t,
                                                 const LensDistortion::LensModel& l,
                                                 const LensDistortion::ImageGeometry& g,
                                                 bool centre)
    : vnl_least_squares_function(int(l.coefficients.size() + (centre ? 2 : 0)), int(2 * obs.size()),
                                 no_gradient),
      observations(obs),
      targets(t),
      lens(l),
      geometry(g),
      refineCentre(centre),
      coefficientCount(l.coefficients.size()) {}

void LensDistortionObjective::f(const vnl_vector<double>& x, vnl_vector<double>& residuals) {
    unsigned k = 0;
    // The centre, when refined, takes the first two parameters and pushes the coefficients up by
    // two; refineMetricLens packs x the same way.
    if (refineCentre) {
        lens.centreX = float(x[0]);
        lens.centreY = float(x[1]);
        k = 2;
    }
    for (size_t i = 0; i < coefficientCount; ++i) lens.coefficients[i] = float(x[k + i]);
    // Must follow the assignments above, since the model is set up from the lens values of this
    // trial.
    const LensDistortion::DistortionModel model =
        LensDistortion::DistortionModel::setup(lens, geometry);
    for (size_t i = 0; i < observations.size(); ++i) {
        // Measured where the tracker measured: in the corrected frame a lens
        // that shrinks it would shrink every error with it, and win for that.
        const GmVec2& p = observations[i]->position;
        const GmVec2 u = model.undistortPoint(p);
        double dx = double(targets[i].x - u.x), dy = double(targets[i].y - u.y);
        // The error between target and undistorted feature goes in, and the same error in the
        // tracker's own frame comes out through dx and dy.
        model.capturedOffset(p, dx, dy);
        residuals[2 * i] = dx;
        residuals[2 * i + 1] = dy;
    }
}

// ---- Refining one camera ---------------------------------------------------------------

void optimiseMetricCamera(Matrix34& projection, const std::vector<Feature*>& features,
                          ConstrainedCameraModel& record) {
    const uint32_t n = uint32_t(CameraModel::parameterCount(record.model));
    const uint32_t m = record.constraintResidualCount() + 2 * uint32_t(features.size());
    // Leaves the projection as it was when nothing is free or the residuals are too few: 7
    // unknowns with 3 features and no constraints give 6 residuals, one short.
    if (n == 0 || n > m) return;
    vnl_vector<double> x;
    CameraModel::parametersFromProjection(x, record.model, projection);
    MetricCameraObjective objective(features, record);
    vnl_levenberg_marquardt minimiser(objective);
    configureMetricMinimiser(minimiser);
    MultiViewUtilities::minimiseFinite(minimiser, x);
    Matrix34 P;
    CameraModel::projectionFromParameters(P, record.model, x);
    const double norm = P.frobenius_norm();
    // The scale of a projection is arbitrary, so it is stored at unit norm. A zero, infinite or
    // NaN norm keeps the caller's matrix.
    if (norm > 0.0 && std::isfinite(norm)) projection = P / norm;
}

}  // namespace MultiView
}  // namespace Halden
