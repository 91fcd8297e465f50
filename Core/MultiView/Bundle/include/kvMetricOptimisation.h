#ifndef KV_METRIC_OPTIMISATION_H
#define KV_METRIC_OPTIMISATION_H

#include <cstdint>
#include <vector>

#include "kvGmVec.h"
#include "kvLensModel.h"
#include "kvMetricConstraints.h"
#include "kvProjectionMatrix.h"

// Refinement of a metric reconstruction frame by frame: the cameras of each
// frame (one, or the views of a rig) are refined together by
// Levenberg-Marquardt, then every point is re-triangulated from them, a fixed
// number of times. An iteration that lets the reprojection error drift more
// than half a (720 x 576) pixel above where the run started is undone. Rig
// constraints adapt their weights from iteration to iteration. With a lens
// the radial terms, and in the end the centre, are refined between
// iterations against the reprojected points.
//
// Cameras must be listed so that the views of one frame follow each other,
// in the same view order on every frame (the scene's order).

namespace Halden {
namespace MultiView {

class Camera;
class Feature;
class Point3D;
struct StructureAndMotionState;

struct MetricOptimisationProblem {
    MetricOptimisationProblem(std::vector<Camera*>& cameras, std::vector<Point3D*>& points,
                              std::vector<ConstrainedCameraModel>& models)
        : cameras(cameras), points(points), models(models) {}

    uint32_t iterations = 0;
    LensDistortion::LensModel* lens = nullptr;  // null: the lens is not refined
    std::vector<Camera*>& cameras;
    std::vector<Point3D*>& points;
    std::vector<ConstrainedCameraModel>& models;  // parallel to cameras

    // Backups of one iteration.
    std::vector<Matrix34> savedProjections;
    std::vector<GmVec4> savedPositions;
};

// Refines the solved cameras of the list and the scene points they see; the
// scene lens too when the state asks for lens refinement and the caller
// allows it. Nothing is added, removed or invalidated.
void optimiseMetricCameras(const StructureAndMotionState& state,
                           const std::vector<Camera*>& cameras, bool allowLensRefinement);

void runMetricOptimisation(MetricOptimisationProblem& problem);
// The combined RMS error of reprojections (scaled to 720 x 576 pixels) and
// constraints; the two parts separately through the out arguments.
double metricOptimisationError(MetricOptimisationProblem& problem, double& constraintError,
                               double& reprojectionError);
void optimiseCameraGroups(MetricOptimisationProblem& problem);
// Left unchanged when the group has fewer residuals than parameters.
void optimiseCameraGroup(const std::vector<Camera*>& cameras,
                         const std::vector<ConstrainedCameraModel*>& models);
void refineMetricStructure(MetricOptimisationProblem& problem);
void refineMetricLens(MetricOptimisationProblem& problem, bool final);
// Every feature of the points' tracks in a camera of the list, with the
// point's projection into that camera (pixels) as its target.
void collectLensObservations(std::vector<Feature*>& features, std::vector<GmVec2>& targets,
                             const std::vector<Camera*>& cameras,
                             const std::vector<Point3D*>& points);

}  // namespace MultiView
}  // namespace Halden

#endif
