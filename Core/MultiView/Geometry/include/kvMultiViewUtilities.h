#ifndef KV_MULTI_VIEW_UTILITIES_H
#define KV_MULTI_VIEW_UTILITIES_H

#include <vector>

#include <vnl/vnl_matrix_fixed.h>
#include <vnl/vnl_vector.h>

#include "kvGaussianKernel.h"
#include "kvGmBox.h"
#include "kvGmVec.h"
#include "kvProjectionMatrix.h"

class vnl_levenberg_marquardt;

namespace Halden {
namespace MultiView {

// Small stateless helpers of the multi-view code. Lines are (a, b, c) of
// a x + b y + c = 0.
namespace MultiViewUtilities {

// Distance of a point from a line; +infinity (with a diagnostic) for a line at
// infinity.
double computePerpendicularDistance(const GmVec2& point, const GmVec3& line);
// The part of the line inside the closed box as (x, y, x', y'); false when the
// line misses the box or lies at infinity.
bool getLineWithinBoundary(const GmVec3& line, const GmBox2& box, GmVec4& segment);
// False (point untouched) for nearly parallel lines.
bool intersectLines(const GmVec3& line1, const GmVec3& line2, GmVec2& point);
// Every entry within tolerance of [I | 0].
bool isCanonicalProjection(const Matrix34& P, double tolerance);
// T = pinv([P; 0 0 0 1]) * diag(1, 1, -1, 1), so that P T = diag(1, 1, -1 | 0).
// False, T untouched, when P is not finite.
bool canonicalTransform(Matrix44& T, const Matrix34& P);
// Runs the minimiser from x, only when x is finite; a run that leaves the
// finite range (a residual that overflowed turns every parameter into NaN)
// gives x back as it was. False in both cases, true after a finite run.
bool minimiseFinite(vnl_levenberg_marquardt& minimiser, vnl_vector<double>& x,
                    bool useGradient = false);

}  // namespace MultiViewUtilities
}  // namespace MultiView
}  // namespace Halden

#endif
