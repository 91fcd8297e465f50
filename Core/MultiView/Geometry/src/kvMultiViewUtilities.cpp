/*
 * Provides plane geometry on homogeneous lines ax + by + c = 0, tests and transforms for 3x4
 * projection matrices, and a guarded run of the Levenberg-Marquardt minimiser. The functions share
 * no state; those with an output parameter report success through their return value.
 */
#include "kvMultiViewUtilities.h"
#include "kvLog.h"

#include <cmath>
#include <iostream>
#include <limits>

#include <vnl/algo/vnl_levenberg_marquardt.h>
#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_matrix.h>

namespace Halden {
namespace MultiView {
namespace MultiViewUtilities {

// For the line (3, 4, -10) and the origin the distance is 10 / 5 = 2.
double computePerpendicularDistance(const GmVec2& point, const GmVec3& line) {
    const float a = line.x, b = line.y, c = line.z;
    if (a == 0.0f && b == 0.0f) {
        Halden::Log::err()
            << "MultiViewUtilities::computePerpendicularDistance -- line at infinity!" << std::endl;
        return std::numeric_limits<double>::infinity();
    }
    const double d = double(std::fabs(a * point.x + b * point.y + c));
    // A point on the line returns early, which avoids 0 / 0 when the squares of very small
    // coefficients underflow to zero.
    if (d == 0.0) return 0.0;
    return d / std::sqrt(double(a * a + b * b));
}

bool getLineWithinBoundary(const GmVec3& line, const GmBox2& box, GmVec4& segment) {
    const float a = line.x, b = line.y, c = line.z;
    if (a == 0.0f && b == 0.0f) {
        Halden::Log::err() << "MultiViewUtilities::getLineWithinBoundary -- line at infinity!"
                           << std::endl;
        return false;
    }
    // Lines parallel to an axis are handled apart because the general case divides by both a and
    // b.
    if (a == 0.0f) {
        const float y = -c / b;
        if (box.y0 <= y && y <= box.y1) {
            segment = GmVec4(box.x0, y, box.x1, y);
            return true;
        }
        return false;
    }
    if (b == 0.0f) {
        const float x = -c / a;
        if (box.x0 <= x && x <= box.x1) {
            segment = GmVec4(x, box.y0, x, box.y1);
            return true;
        }
        return false;
    }
    // Intersects the line with all four box edges; the first two distinct points inside the box
    // form the segment. A line that only touches a corner yields one point and returns false.
    const GmVec2 candidates[4] = {
        GmVec2(box.x0, (-c - a * box.x0) / b), GmVec2(box.x1, (-c - a * box.x1) / b),
        GmVec2((-c - b * box.y0) / a, box.y0), GmVec2((-c - b * box.y1) / a, box.y1)};
    GmVec2 kept[4];
    int count = 0;
    for (const GmVec2& p : candidates) {
        if (!(box.x0 <= p.x && p.x <= box.x1 && box.y0 <= p.y && p.y <= box.y1)) continue;
        // Through a corner two candidates coincide: count that point once, so
        // that the segment reaches the far edge.
        bool same = false;
        for (int k = 0; k < count; ++k) same = same || (kept[k].x == p.x && kept[k].y == p.y);
        if (!same) kept[count++] = p;
    }
    if (count < 2) return false;
    segment = GmVec4(kept[0].x, kept[0].y, kept[1].x, kept[1].y);
    return true;
}

bool intersectLines(const GmVec3& l1, const GmVec3& l2, GmVec2& point) {
    const float det = l2.x * l1.y - l1.x * l2.y;
    // Parallel or nearly parallel lines have a vanishing determinant; point is then left
    // unchanged.
    if (std::fabs(det) < 2.3509887e-38f) return false;
    point = GmVec2((l2.y * l1.z - l1.y * l2.z) / det, (l1.x * l2.z - l2.x * l1.z) / det);
    return true;
}

// Compares entry by entry without normalising the scale, so twice the canonical matrix does not
// pass.
bool isCanonicalProjection(const Matrix34& P, double tolerance) {
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c) {
            const double expected = r == c ? 1.0 : 0.0;
            if (std::fabs(P(r, c) - expected) > tolerance) return false;
        }
    return true;
}

// Completes P with the row (0, 0, 0, 1) and inverts it. If that matrix is invertible, P * T has 1,
// 1, -1 on its diagonal and zeros elsewhere.
bool canonicalTransform(Matrix44& T, const Matrix34& P) {
    if (!P.is_finite()) return false;
    vnl_matrix<double> A(4, 4, 0.0);
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c) A(r, c) = P(r, c);
    A(3, 3) = 1.0;
    vnl_svd<double> svd(A, 0.0);
    vnl_matrix<double> D(4, 4, 0.0);
    D(0, 0) = 1.0;
    D(1, 1) = 1.0;
    D(2, 2) = -1.0;
    D(3, 3) = 1.0;
    const vnl_matrix<double> R = svd.pinverse() * D;
    T.copy_in(R.data_block());
    return true;
}

// True means a finite result, not convergence. Otherwise x holds its starting value again.
bool minimiseFinite(vnl_levenberg_marquardt& minimiser, vnl_vector<double>& x, bool useGradient) {
    if (!x.is_finite()) return false;
    const vnl_vector<double> start = x;
    if (useGradient)
        minimiser.minimize_using_gradient(x);
    else
        minimiser.minimize_without_gradient(x);
    if (x.is_finite()) return true;
    x = start;
    return false;
}

}  // namespace MultiViewUtilities
}  // namespace MultiView
}  // namespace Halden
