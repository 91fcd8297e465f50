#pragma once

#include <cstdint>

#include <vnl/vnl_matrix_fixed.h>

#include "kvGmBox.h"
#include "kvGmVec.h"
#include "kvRect.h"

namespace Halden {
namespace MultiView {
class Point3D;
class Scene;
}  // namespace MultiView

namespace Vantage {

// The solved point placed in the user's scene by a row-major 4x4 transform:
// w is taken as 1 when it is below the smallest normal float in magnitude (a
// point at infinity), the product is formed in double and divided by its
// fourth component, and the result narrowed to float.
GmVec3 transformPoint3D(const MultiView::Point3D& point,
                        const vnl_matrix_fixed<double, 4, 4>& transform);

// Truncation toward zero that stays defined for any host value: clamped to
// the int range, 0 for not-a-number.
int32_t truncateToInt(double v);

// The dot product of two 3-vectors.
double dot3(const double a[3], const double b[3]);

// Whether a camera of view is solved: a solve of part of the tracked frames
// (a range, or the frames on one side of a break in the tracks) solves the
// view too.
bool isAnyCameraOfViewSolved(const MultiView::Scene& scene, int view);

// The frame range to analyse. specified: the user's "Specified Range", whose
// frames the caller passes in start and stop; otherwise the source clip's
// range [lo, hi], usable only when boundsUsable (reversed bounds are swapped).
// A specified range is valid when it meets usable bounds, and is then clamped
// into them (an invalid one keeps the user's values); without usable bounds
// it is taken as it is. The clip's range is valid only with usable bounds;
// otherwise start and stop stay as passed. A reversed result is swapped in
// every case. Answers the validity.
bool resolveAnalysisRange(bool specified, bool boundsUsable, double lo, double hi, double& start,
                          double& stop);

// How a focal length in the film back's units fares for a picture `width`
// pixels wide on a film back `filmBack` wide (a width not above 0 leaves the
// film back undivided, as the solve's guess does). Usable when it is a
// positive number of pixels that single precision holds: the solve works in
// it, and the host's zoom stays finite.
enum class FocalLengthFit { eUsable, eNotPositive, eTooLong };
FocalLengthFit fitFocalLength(double focal, double filmBack, double width);

// The source region of definition (layer pixels) at render resolution: x by
// the render scale x over the pixel aspect ratio (a ratio not above 0 counts
// as 1), y by the render scale y; the far corners gain one pixel, and every
// value is truncated.
KvRectI sourceRectAtRenderScale(const GmBox2& region, double scaleX, double scaleY,
                                double pixelAspect);

}  // namespace Vantage
}  // namespace Halden
