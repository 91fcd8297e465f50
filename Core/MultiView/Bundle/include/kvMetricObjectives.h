#ifndef KV_METRIC_OBJECTIVES_H
#define KV_METRIC_OBJECTIVES_H

#include <cstdint>
#include <vector>

#include <vnl/algo/vnl_levenberg_marquardt.h>
#include <vnl/vnl_least_squares_function.h>
#include <vnl/vnl_vector.h>

#include "kvGmVec.h"
#include "kvLensModel.h"
#include "kvMetricConstraints.h"
#include "kvProjectionMatrix.h"

// The least-squares functions of the metric stages. Image residuals are
// normalised-coordinate differences times metricResidualScale, so they read
// as pixels of a 720 x 576 frame; the rig constraints' residuals follow them,
// times the same scale.

namespace Halden {
namespace MultiView {

class Camera;
class Feature;

// sqrt(720 * 576) rounded to single precision.
extern const double metricResidualScale;

// vnl's own set-up for f, then x tolerance 1e-6 and finite-difference step
// 1e-9: the settings of every metric refinement.
void configureMetricMinimiser(vnl_levenberg_marquardt& minimiser);
// A camera's feature gives residuals to the frame's objective: it is measured
// and its track has a finite point.
bool observesPoint(const Feature* feature);

// One camera against its features (every one with a 3D point) and the
// constraints of its record.
class MetricCameraObjective : public vnl_least_squares_function {
public:
    MetricCameraObjective(const std::vector<Feature*>& features, ConstrainedCameraModel& record);
    void f(const vnl_vector<double>& x, vnl_vector<double>& residuals) override;

    const CameraModel& model;
    const std::vector<Feature*>& features;
    ConstrainedCameraModel& record;
};

// The cameras of one frame together: x holds their parameter vectors one
// after the other; features without a point add nothing.
class MultiViewCameraObjective : public vnl_least_squares_function {
public:
    MultiViewCameraObjective(const std::vector<Camera*>& cameras,
                             const std::vector<ConstrainedCameraModel*>& records);
    void f(const vnl_vector<double>& x, vnl_vector<double>& residuals) override;

    static uint32_t parameterTotal(const std::vector<ConstrainedCameraModel*>& records);
    static uint32_t residualTotal(const std::vector<Camera*>& cameras,
                                  const std::vector<ConstrainedCameraModel*>& records);

    uint32_t parameterCount;
    const std::vector<Camera*>& cameras;
    const std::vector<ConstrainedCameraModel*>& records;
};

// A lens model against target positions: the undistorted pixel position of
// each observation minus its target, in pixels. x holds the centre (when
// refined) and then the coefficients.
class LensDistortionObjective : public vnl_least_squares_function {
public:
    LensDistortionObjective(const std::vector<Feature*>& observations,
                            const std::vector<GmVec2>& targets,
                            const LensDistortion::LensModel& lens,
                            const LensDistortion::ImageGeometry& geometry, bool refineCentre);
    void f(const vnl_vector<double>& x, vnl_vector<double>& residuals) override;

    const std::vector<Feature*>& observations;
    const std::vector<GmVec2>& targets;
    LensDistortion::LensModel lens;
    LensDistortion::ImageGeometry geometry;
    bool refineCentre;
    size_t coefficientCount;
};

// Refines one camera's normalised projection over its features (each with a
// 3D point) and the record's constraints; the result has unit Frobenius norm.
// Left unchanged when there are fewer residuals than parameters.
void optimiseMetricCamera(Matrix34& projection, const std::vector<Feature*>& features,
                          ConstrainedCameraModel& record);

}  // namespace MultiView
}  // namespace Halden

#endif
