#ifndef KV_TRIANGULATION_H
#define KV_TRIANGULATION_H

#include <vector>

#include "kvGmVec.h"
#include "kvProjectionMatrix.h"

// The triangulation the scene model uses to re-estimate shared points. The
// multi-view geometry of the solver defines these functions; the scene model
// only calls them (MultiTrackPoint3D::triangulate). Positions are normalised
// window coordinates, parallel to the normalised projections.

namespace Halden {
namespace MultiView {

// Linear least-squares triangulation of one homogeneous point from two or more
// views; returns the mean squared error when computeError, else 0.
float triangulateLinear(GmVec4& point, const std::vector<Matrix34>& projections,
                        const std::vector<GmVec2>& observations, bool computeError);
// Re-estimation from all views; returns the mean squared error.
float triangulateMultiView(GmVec4& point, const std::vector<Matrix34>& projections,
                           const std::vector<GmVec2>& observations);

}  // namespace MultiView
}  // namespace Halden

#endif
