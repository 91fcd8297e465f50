/*
 * Small numeric and geometric helpers that keep no state between calls: moving a point through a
 * 4x4 matrix, clipping an analysis range, judging a focal length and scaling a region to whole
 * pixels. Awkward numbers such as NaN or a zero width get explicit branches. truncateToInt is the
 * shared narrowing step, used here for pixel rectangles and by the overlay for its frame number.
 */
#include "kvVantageUtilities.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <vnl/vnl_vector_fixed.h>
#include <vnl/vnl_vector_fixed_ref.h>

#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"

namespace Halden {
namespace Vantage {

GmVec3 transformPoint3D(const MultiView::Point3D& point,
                        const vnl_matrix_fixed<double, 4, 4>& transform) {
    vnl_vector_fixed<double, 4> p(point.position.x, point.position.y, point.position.z,
                                  point.position.w);
    // A w of almost zero is taken as 1, so the point moves as a position and not as a direction.
    if (std::fabs(p[3]) < double(std::numeric_limits<float>::min())) p[3] = 1.0;
    const vnl_vector_fixed<double, 4> q = transform * p;
    return GmVec3(float(q[0] / q[3]), float(q[1] / q[3]), float(q[2] / q[3]));
}

double dot3(const double a[3], const double b[3]) {
    return dot_product(vnl_vector_fixed_ref_const<double, 3>(a),
                       vnl_vector_fixed_ref_const<double, 3>(b));
}

bool isAnyCameraOfViewSolved(const MultiView::Scene& scene, int view) {
    for (const MultiView::Camera* camera : scene.cameras)
        if (camera->view == view && camera->projection.valid) return true;
    return false;
}

bool resolveAnalysisRange(bool specified, bool boundsUsable, double lo, double hi, double& start,
                          double& stop) {
    if (boundsUsable && lo > hi) std::swap(lo, hi);
    bool valid;
    if (specified) {
        // Overlap is tested before clamping, since a clamped range would always seem to fit. With
        // bounds 1 to 100, a request of 90 to 150 becomes 90 to 100, while 120 to 150 is refused.
        valid = !boundsUsable || (stop >= lo && start <= hi);
        if (boundsUsable && valid) {
            stop = std::min(std::max(stop, lo), hi);
            start = std::min(std::max(start, lo), hi);
        }
    } else {
        valid = boundsUsable;
        if (valid) {
            start = lo;
            stop = hi;
        }
    }
    if (start > stop) std::swap(start, stop);
    return valid;
}

int32_t truncateToInt(double v) {
    // NaN alone differs from itself. It must leave first: both range tests below are false for it,
    // and casting it is undefined.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

FocalLengthFit fitFocalLength(double focal, double filmBack, double width) {
    if (!(focal > 0.0)) return FocalLengthFit::eNotPositive;
    double millimetresPerPixel = filmBack;
    if (width > 0.0) millimetresPerPixel /= width;
    // A film back of 36 over 1920 pixels turns a focal length of 35 into about 1867 pixels. A zero
    // film back divides to infinity and ends as eTooLong.
    const double pixels = focal / millimetresPerPixel;
    if (!(pixels > 0.0)) return FocalLengthFit::eNotPositive;
    if (!(pixels <= double(std::numeric_limits<float>::max()))) return FocalLengthFit::eTooLong;
    return FocalLengthFit::eUsable;
}

KvRectI sourceRectAtRenderScale(const GmBox2& region, double scaleX, double scaleY,
                                double pixelAspect) {
    if (!(pixelAspect > 0.0)) pixelAspect = 1.0;
    const double fx = scaleX / pixelAspect;
    const double fy = scaleY;
    KvRectI rect;
    rect.x0 = truncateToInt(region.x0 * fx);
    rect.y0 = truncateToInt(region.y0 * fy);
    // Adding 1 before truncating takes in a partly covered last pixel: 50.25 gives 51, and so does
    // a whole 50.
    rect.x1 = truncateToInt(region.x1 * fx + 1.0);
    rect.y1 = truncateToInt(region.y1 * fy + 1.0);
    return rect;
}

}  // namespace Vantage
}  // namespace Halden
