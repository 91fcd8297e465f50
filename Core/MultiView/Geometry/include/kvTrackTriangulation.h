#ifndef KV_TRACK_TRIANGULATION_H
#define KV_TRACK_TRIANGULATION_H

#include <vector>

#include <vnl/vnl_least_squares_function.h>
#include <vnl/vnl_vector.h>

#include "kvGmVec.h"
#include "kvProjectionMatrix.h"
#include "kvTriangulation.h"

// Triangulation of one tracked point: the refinements beside the linear and
// Gauss-Newton estimates of kvTriangulation.h, and the track-level functions
// that gather a track's views and judge the point by its reprojection errors.
// Positions are normalised window coordinates; errors are squared distances
// in those units. Nothing here keeps state: safe on several threads at once.

namespace Halden {
namespace MultiView {

class Feature;

struct TriangulationResult {
    float threshold = 0.0f;  // squared error under which a view is an inlier
    GmVec4 position;
    float meanError = 0.0f;
    float maxError = 0.0f;
    bool accepted = false;
};

// Residuals (predicted - observed) * scale per view, the difference rounded to
// single precision first.
class TriangulationObjective : public vnl_least_squares_function {
public:
    TriangulationObjective(const std::vector<GmVec2>& observations,
                           const std::vector<Matrix34>& projections, double scale);
    void f(const vnl_vector<double>& x, vnl_vector<double>& residuals) override;

    const std::vector<GmVec2>& observations;
    const std::vector<Matrix34>& projections;
    double scale;
};

// The feature's own view first (its camera is not looked at), then every
// other feature of its track whose camera has a normalised projection (a
// keyframe, with keyframesOnly). True with two or more views.
bool collectTrackObservations(std::vector<Matrix34>& projections, std::vector<GmVec2>& observations,
                              const Feature* feature, const Matrix34& projection,
                              bool keyframesOnly);
// Levenberg-Marquardt refinement, then scaled to unit length.
float refineTriangulation(GmVec4& point, const std::vector<Matrix34>& projections,
                          const std::vector<GmVec2>& observations, bool computeError);
// Errors of the point and the acceptance rule: forced, mean error below
// thresholdFactor * threshold, or more than 70 % of the views inliers.
void evaluateTriangulation(TriangulationResult& result, const GmVec4& point,
                           const std::vector<Matrix34>& projections,
                           const std::vector<GmVec2>& observations, bool forceAccept,
                           float thresholdFactor);
// A new point for the feature's track: linear, then refined. The result's
// accepted flag, not the return value, says whether the point is good.
bool triangulateTrack(TriangulationResult& result, const Feature* feature,
                      const Matrix34& projection, bool keyframesOnly);
// The track's existing point refined; the point itself is not changed.
bool refineTrackPoint(TriangulationResult& result, const Feature* feature,
                      const Matrix34& projection, bool keyframesOnly);
bool triangulateTrackGaussNewton(TriangulationResult& result, const Feature* feature,
                                 const Matrix34& projection, bool keyframesOnly);
bool triangulateTrackLinear(TriangulationResult& result, const Feature* feature,
                            const Matrix34& projection, bool keyframesOnly);
bool refineTrackPointGaussNewton(TriangulationResult& result, const Feature* feature,
                                 const Matrix34& projection, bool keyframesOnly);
// As refineTriangulation with a chosen residual scale; not rescaled.
void refineTriangulationScaled(const std::vector<GmVec2>& observations,
                               const std::vector<Matrix34>& projections, double scale,
                               GmVec4& point);
// Midpoint of the closest points of two rays, each given by a 4 x 3
// back-projection, its centre and a homogeneous image point.
vnl_vector<double> triangulateMidpoint(const vnl_matrix<double>& backProjection1,
                                       const vnl_matrix<double>& backProjection2,
                                       const vnl_vector<double>& centre1,
                                       const vnl_vector<double>& centre2,
                                       const vnl_vector<double>& image1,
                                       const vnl_vector<double>& image2);

// Mean squared reprojection error of a point over the views, accumulated in
// single precision as every error of this module is.
float meanSquaredError(const GmVec4& point, const std::vector<Matrix34>& projections,
                       const std::vector<GmVec2>& observations);

}  // namespace MultiView
}  // namespace Halden

#endif
