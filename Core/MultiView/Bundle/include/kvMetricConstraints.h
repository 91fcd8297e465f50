#ifndef KV_METRIC_CONSTRAINTS_H
#define KV_METRIC_CONSTRAINTS_H

#include <cstdint>
#include <list>

#include <vnl/vnl_vector.h>

#include "kvAutoRef.h"
#include "kvCameraModel.h"
#include "kvProjectionMatrix.h"
#include "kvRefCounter.h"

// Rig constraints of the metric camera optimisation: they tie the views of
// one frame together (fixed inter-axial distance, fixed convergence) or a
// static view's camera to its first frame (static projection). Each one
// belongs to one camera, caches a quantity of that camera's current
// normalised projection (setProjection) and compares it with its partner's
// cache and its target. A missing partner gives zero residuals and error.

namespace Halden {
namespace MultiView {

struct ConstrainedCameraModel;

class MetricOptimizerConstraint : public virtual KvRefCounter {
public:
    explicit MetricOptimizerConstraint(uint32_t residualCount, double weight);
    ~MetricOptimizerConstraint() override = default;

    virtual double residual(uint32_t index) const = 0;
    virtual double error() const = 0;

    uint32_t residualCount;
    double weight;
};

class MetricCameraConstraint : public MetricOptimizerConstraint {
public:
    using MetricOptimizerConstraint::MetricOptimizerConstraint;
    virtual void setProjection(const Matrix34& P, const ConstrainedCameraModel& model) = 0;
};

// A camera's parametrisation with the constraints that involve it. The list
// holds one reference to each constraint.
struct ConstrainedCameraModel {
    CameraModel model;
    std::list<auto_ref<MetricCameraConstraint>> constraints;

    void multiplyWeights(double factor);
    void divideWeights(double factor);
    // Sum of the constraints' residual counts.
    uint32_t constraintResidualCount() const;
};

// The distance between two rig cameras' centres stays targetDistance.
class FixedInterAxialConstraint final : public MetricCameraConstraint {
public:
    explicit FixedInterAxialConstraint(double weight);
    double residual(uint32_t index) const override;
    double error() const override;
    void setProjection(const Matrix34& P, const ConstrainedCameraModel& model) override;

    FixedInterAxialConstraint* partner = nullptr;  // no reference held
    double targetDistance = 0.0;
    double centre[3] = {0.0, 0.0, 0.0};
};

// The partner's optical axis, seen in this camera's frame, stays targetAxis.
class FixedConvergenceConstraint final : public MetricCameraConstraint {
public:
    explicit FixedConvergenceConstraint(double weight);
    double residual(uint32_t index) const override;
    double error() const override;
    void setProjection(const Matrix34& P, const ConstrainedCameraModel& model) override;

    FixedConvergenceConstraint* partner = nullptr;
    double targetAxis[3] = {0.0, 0.0, 0.0};
    Matrix33 rotation;
};

// The camera's parameter vector stays its partner's.
class StaticProjectionConstraint final : public MetricCameraConstraint {
public:
    StaticProjectionConstraint(const ConstrainedCameraModel& model, double weight);
    double residual(uint32_t index) const override;
    double error() const override;
    void setProjection(const Matrix34& P, const ConstrainedCameraModel& model) override;

    StaticProjectionConstraint* partner = nullptr;
    vnl_vector<double> parameters;
};

}  // namespace MultiView
}  // namespace Halden

#endif
