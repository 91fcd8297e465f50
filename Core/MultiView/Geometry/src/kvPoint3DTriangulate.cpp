// Kept apart from kvPoint3D.cpp: it is the only part of the scene model that
// needs the solver's triangulation, so programs that never re-estimate a
// shared point do not need that code linked.
#include <vector>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvPoint3D.h"
#include "kvTriangulation.h"

namespace Halden {
namespace MultiView {

bool MultiTrackPoint3D::triangulate(float& error, int32_t frame) {
    std::vector<Matrix34> projections;
    std::vector<GmVec2> observations;
    for (const FeatureTrack* t : tracks) {
        for (const Feature* f : t->features) {
            if (f->camera && f->camera->frame == double(frame) && f->isMeasured() &&
                f->camera->normalisedProjection.matrix.is_finite()) {
                observations.push_back(f->normalisedPosition);
                projections.push_back(f->camera->normalisedProjection.matrix);
                break;
            }
        }
    }
    if (observations.size() < 2) return false;
    GmVec4 estimate;
    triangulateLinear(estimate, projections, observations, false);
    error = triangulateMultiView(estimate, projections, observations);
    if (!isFinite(estimate)) return false;  // an overflow: the point is kept as it was
    position = estimate;
    return true;
}

}  // namespace MultiView
}  // namespace Halden
