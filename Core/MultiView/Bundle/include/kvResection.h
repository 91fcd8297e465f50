#ifndef KV_RESECTION_H
#define KV_RESECTION_H

#include <array>
#include <cstdint>
#include <vector>

#include <vnl/vnl_least_squares_function.h>
#include <vnl/vnl_vector.h>

#include "kvCameraModel.h"
#include "kvGmVec.h"
#include "kvProjectionMatrix.h"

// Camera resection: a camera's normalised projection from the features it
// sees whose tracks have 3D points. A robust search over samples of six
// point-to-feature correspondences (fixed seed: every call with the same
// input gives the same camera), then a refinement over the inliers. The
// camera model (projective or metric, free or rotation-only) picks the
// minimal solver and the refiner. Every feature handed in must have a track
// with a 3D point.

namespace Halden {
namespace MultiView {

class Camera;
class Feature;
struct StructureAndMotionState;

class SixPointRobustProjectionCalculator {
public:
    explicit SixPointRobustProjectionCalculator(const CameraModel& model);
    virtual Matrix34 computeProjection(const GmVec4* const points[6],
                                       const Feature* const features[6]) const = 0;
    virtual float featureError(const Feature& feature, const GmVec4& point,
                               const Matrix34& H) const = 0;
    virtual ~SixPointRobustProjectionCalculator() = default;

    // The best hypothesis into best (untouched when none was accepted); false
    // when too few features fit it.
    bool calculate(Matrix34& best, const std::vector<Feature*>& features) const;
    // Features whose error under H is below 16 times the base threshold.
    void collectInliers(std::vector<Feature*>& inliers, const std::vector<Feature*>& features,
                        const Matrix34& H) const;

    // Draws of one sample before the search gives up: with the last feature
    // reachable only by the generator's largest value, a sample may need
    // tens of thousands of draws, but never an unbounded number.
    static const int32_t maxDrawsPerSample;

    CameraModel model;
    int32_t iterations;
    float threshold;

private:
    typedef std::array<int32_t, 6> Sample;
    struct Hypothesis {
        Matrix34 H;
        float score = 0.0f;
        int32_t outliers = 0, verified = 0;
        bool usable = false;  // the sample gave an estimate
    };
    // The sample's projection, its prior score and its counts at threshold t.
    Hypothesis evaluate(const Sample& indices, const std::vector<Feature*>& features, bool metric,
                        float t) const;
};

class SixPointProjectionCalculator final : public SixPointRobustProjectionCalculator {
public:
    using SixPointRobustProjectionCalculator::SixPointRobustProjectionCalculator;
    Matrix34 computeProjection(const GmVec4* const points[6],
                               const Feature* const features[6]) const override;
    // Metric kinds: a point behind the camera has the largest float error.
    float featureError(const Feature& feature, const GmVec4& point,
                       const Matrix34& H) const override;
};

// A camera at the origin: only the left 3 x 3 block is solved for.
class SixPointNodalProjectionCalculator final : public SixPointRobustProjectionCalculator {
public:
    using SixPointRobustProjectionCalculator::SixPointRobustProjectionCalculator;
    Matrix34 computeProjection(const GmVec4* const points[6],
                               const Feature* const features[6]) const override;
    float featureError(const Feature& feature, const GmVec4& point,
                       const Matrix34& H) const override;
};

class ProjectionOptimizer {
public:
    explicit ProjectionOptimizer(const CameraModel& m) : model(m) {}
    virtual ~ProjectionOptimizer() = default;
    virtual void optimise(Matrix34& P, const std::vector<Feature*>& features) const = 0;

    CameraModel model;
};

// Levenberg-Marquardt over the model's parameters; the result has unit norm
// and a rotation of positive determinant.
class ProjectiveProjectionOptimizer final : public ProjectionOptimizer {
public:
    using ProjectionOptimizer::ProjectionOptimizer;
    void optimise(Matrix34& P, const std::vector<Feature*>& features) const override;
};

// The metric camera refinement without rig constraints.
class MetricProjectionOptimizer final : public ProjectionOptimizer {
public:
    using ProjectionOptimizer::ProjectionOptimizer;
    void optimise(Matrix34& P, const std::vector<Feature*>& features) const override;
};

class ProjectionFeatureCostFunction : public vnl_least_squares_function {
public:
    ProjectionFeatureCostFunction(const std::vector<Feature*>& features, const CameraModel* model,
                                  double scale);
    void f(const vnl_vector<double>& x, vnl_vector<double>& residuals) override;

    const std::vector<Feature*>& features;
    const CameraModel* model;
    double scale;
};

class ProjectionEstimator {
public:
    explicit ProjectionEstimator(const CameraModel& model);
    ~ProjectionEstimator();
    ProjectionEstimator(const ProjectionEstimator&) = delete;
    ProjectionEstimator& operator=(const ProjectionEstimator&) = delete;

    bool calculate(const std::vector<Feature*>& features);
    bool optimise(const std::vector<Feature*>& features);

    Matrix34 projection;  // zero until a hypothesis or a camera fills it
    bool filled;          // projection holds a hypothesis or a camera
    SixPointRobustProjectionCalculator* calculator;
    ProjectionOptimizer* optimiser;
};

// Resects the camera; its projection is written in every case (the best
// accepted hypothesis on failure, unsolved when there was none).
bool calculateCamera(Camera* camera, const std::vector<Feature*>& features,
                     const StructureAndMotionState& options);
// Refines the camera's projection over the features; false with fewer than
// six.
bool optimiseCamera(Camera* camera, const std::vector<Feature*>& features,
                    const StructureAndMotionState& options);

}  // namespace MultiView
}  // namespace Halden

#endif
