/*
 * Scores how far a camera departs from a fixed relation to a partner camera: a set distance, a set
 * relative axis, or equal parameters. setProjection caches what each constraint needs from a
 * projection, and residual and error then compare that cache with the partner's. Both ends must
 * therefore be refreshed after a projection changes, or stale values are compared. Without a
 * partner, residual and error are zero.
 */
#include "kvMetricConstraints.h"

#include <cmath>

namespace Halden {
namespace MultiView {

MetricOptimizerConstraint::MetricOptimizerConstraint(uint32_t count, double w)
    : residualCount(count), weight(w) {}

// ---- The record ----------------------------------------------------------------

void ConstrainedCameraModel::multiplyWeights(double factor) {
    for (auto& c : constraints) c->weight *= factor;
}

// Undoes multiplyWeights with the same factor, up to rounding. The factor must not be zero.
void ConstrainedCameraModel::divideWeights(double factor) {
    for (auto& c : constraints) c->weight /= factor;
}

// Constraints of 3, 3 and 7 residuals give 13, whether or not they have partners.
uint32_t ConstrainedCameraModel::constraintResidualCount() const {
    uint32_t n = 0;
    for (const auto& c : constraints) n += c->residualCount;
    return n;
}

// ---- Inter-axial distance --------------------------------------------------------

FixedInterAxialConstraint::FixedInterAxialConstraint(double w) : MetricCameraConstraint(3, w) {}

void FixedInterAxialConstraint::setProjection(const Matrix34& P, const ConstrainedCameraModel&) {
    vnl_vector<double> C;
    cameraCentre(C, P);
    // The centre is homogeneous, so dividing by its last entry gives the position; P must have a
    // finite centre.
    for (unsigned i = 0; i < 3; ++i) centre[i] = C[i] / C[3];
}

double FixedInterAxialConstraint::residual(uint32_t i) const {
    if (!partner || i >= 3) return 0.0;
    double d[3], L2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        d[k] = centre[k] - partner->centre[k];
        L2 += d[k] * d[k];
    }
    const double L = std::sqrt(L2);
    // Coincident centres give no direction to push along, and the division by L below would fail.
    if (std::fabs(L) < 4.70197740328915e-38) return 0.0;
    // The distance error is spread along the unit baseline. With weight 1, target 4 and d = (3, 0,
    // 4), L is 5 and the residuals are 0.3, 0 and 0.4, a vector of length 0.5.
    return 0.5 * weight * d[i] * (L - targetDistance) / L;
}

double FixedInterAxialConstraint::error() const {
    if (!partner) return 0.0;
    double L2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double d = centre[k] - partner->centre[k];
        L2 += d * d;
    }
    const double e = 0.5 * (std::sqrt(L2) - targetDistance) * weight;
    return 3.0 * e * e;
}

// ---- Convergence -----------------------------------------------------------------

FixedConvergenceConstraint::FixedConvergenceConstraint(double w) : MetricCameraConstraint(3, w) {
    // Gives residual defined input before the first setProjection.
    rotation.fill(0.0);
}

void FixedConvergenceConstraint::setProjection(const Matrix34& P, const ConstrainedCameraModel&) {
    ProjectionMatrix decomposed;
    decomposed.set(P);
    rotation = decomposed.rotation;
}

double FixedConvergenceConstraint::residual(uint32_t i) const {
    if (!partner || i >= 3) return 0.0;
    double a = 0.0;
    // Takes the partner's third axis in this camera's frame, one component per i. With equal
    // rotations it is (0, 0, 1), so after negation a targetAxis of (0, 0, -1) gives zero
    // residuals.
    for (unsigned k = 0; k < 3; ++k) a += rotation(i, k) * partner->rotation(2, k);
    return (-a - targetAxis[i]) * 0.5 * weight;
}

double FixedConvergenceConstraint::error() const {
    if (!partner) return 0.0;
    // Row 2 of M holds the same three dot products that residual forms one at a time. The result
    // is the length of the residual vector, not its square.
    const Matrix33 M = partner->rotation * rotation.transpose();
    double sum = 0.0;
    for (unsigned k = 0; k < 3; ++k) {
        const double e = (-M(2, k) - targetAxis[k]) * 0.5 * weight;
        sum += e * e;
    }
    return std::sqrt(sum);
}

// ---- Static projection -------------------------------------------------------------

StaticProjectionConstraint::StaticProjectionConstraint(const ConstrainedCameraModel& record,
                                                       double w)
    : MetricCameraConstraint(uint32_t(CameraModel::parameterCount(record.model)), w) {}

void StaticProjectionConstraint::setProjection(const Matrix34& P,
                                               const ConstrainedCameraModel& record) {
    CameraModel::parametersFromProjection(parameters, record.model, P);
}

double StaticProjectionConstraint::residual(uint32_t i) const {
    // Indices beyond the shorter vector count as zero, matching the common length used in error.
    if (!partner || i >= parameters.size() || i >= partner->parameters.size()) return 0.0;
    return (parameters[i] - partner->parameters[i]) * weight;
}

double StaticProjectionConstraint::error() const {
    if (!partner) return 0.0;
    double sum = 0.0;
    const size_t n = std::min(parameters.size(), partner->parameters.size());
    for (size_t i = 0; i < n; ++i) {
        const double d = parameters[i] - partner->parameters[i];
        sum += d * d;
    }
    // Equals the sum of the squared residuals, with the weight factored out of the loop.
    return weight * weight * sum;
}

}  // namespace MultiView
}  // namespace Halden
