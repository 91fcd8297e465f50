#ifndef KV_TRACK_TEMPLATE_H
#define KV_TRACK_TEMPLATE_H

namespace Halden {
namespace MultiView {

class Feature;
class FeatureTrack;

namespace detail {

// LINPACK's dpofa then dposl on a symmetric 4 x 4 matrix, operation by
// operation (what vnl_cholesky's solve computes, without its heap copies):
// a's upper triangle (a[k][j], k <= j) becomes R with a = R^T R and b the
// solution. Where a pivot is not positive the factoring stops and the solve
// still runs on what it left, as vnl's does. Returns 0, or the 1-based
// column of that pivot.
int linpackSolve4(double a[4][4], double b[4]);

// FeatureTrack::appendTrackedFeature's numbers for feature: the fitted warp
// (a, b, c, d of (a b; c d)) and the correlation under it; false where it
// refuses the feature before the correlation. wide: the lanes form where
// the processor runs it, else the plain one (both give the same bits).
bool fitTemplate(const FeatureTrack& track, const Feature* feature, bool wide, double warp[4],
                 double& ncc);

}  // namespace detail

}  // namespace MultiView
}  // namespace Halden

#endif
