/*
 * Maps points to epipolar lines through a 3x3 matrix F, measures points against those lines, and
 * scores a trial focal length. The relation is q^T F p = 0 with p in the first view and q in the
 * second, so F p is a line in the second view and F^T q one in the first. The focal cost works on
 * its own copy of F and overwrites one scratch matrix per evaluation, so an instance must not be
 * evaluated by two threads at once.
 */
#include "kvEpipolar.h"

#include <cmath>

#include <vnl/algo/vnl_svd_economy.h>

#include "kvMultiViewUtilities.h"

namespace Halden {
namespace MultiView {

namespace {

// Entries are row-major, so the transposed case steps by three. Sums stay in double and narrow to
// float only on return.
GmVec3 lineOf(const double* f, const GmVec2& p, bool transpose) {
    const double x = p.x, y = p.y;
    double l[3];
    for (int i = 0; i < 3; ++i)
        l[i] = transpose ? f[i] * x + f[3 + i] * y + f[6 + i]
                         : f[3 * i] * x + f[3 * i + 1] * y + f[3 * i + 2];
    return GmVec3(float(l[0]), float(l[1]), float(l[2]));
}

// Rewrites the line as y = m x + q and projects p onto it. Line (1, -1, 0) with p = (2, 0) gives m
// = 1, q = 0, t = 1.414 and closest = (1, 1).
void closestPoint(const GmVec3& line, const GmVec2& p, GmVec2& closest, GmVec2& direction) {
    const float m = -line.x / line.y;
    const float q = -line.z / line.y;
    const float len = std::sqrt(1.0f + m * m);
    const GmVec2 d(1.0f / len, m / len);
    const float t = (p.x * d.x + (p.y - q) * d.y) / (d.x * d.x + d.y * d.y);
    closest = GmVec2(t * d.x, q + t * d.y);
    direction = d;
}

}  // namespace

GmVec3 epipolarLineInFirst(const Matrix33& F, const GmVec2& p) {
    return lineOf(F.data_block(), p, true);
}

GmVec3 epipolarLineInSecond(const Matrix33& F, const GmVec2& p) {
    return lineOf(F.data_block(), p, false);
}

// The point of the other view makes the line; p1 is measured against it.
double epipolarDistanceInFirst(const Matrix33& F, const GmVec2& p1, const GmVec2& p2) {
    return MultiViewUtilities::computePerpendicularDistance(p1, epipolarLineInFirst(F, p2));
}

double epipolarDistanceInSecond(const Matrix33& F, const GmVec2& p1, const GmVec2& p2) {
    return MultiViewUtilities::computePerpendicularDistance(p2, epipolarLineInSecond(F, p1));
}

void closestPointOnLineInFirst(const vnl_matrix<double>& F, const GmVec2& p, GmVec2& closest,
                               GmVec2& direction) {
    closestPoint(lineOf(F.data_block(), p, true), p, closest, direction);
}

void closestPointOnLineInSecond(const vnl_matrix<double>& F, const GmVec2& p, GmVec2& closest,
                                GmVec2& direction) {
    closestPoint(lineOf(F.data_block(), p, false), p, closest, direction);
}

FocalLengthCostFunction::FocalLengthCostFunction(const Matrix33& matrix, double a)
    : vnl_cost_function(1), working(3, 3, 0.0), aspect(a) {
    for (int i = 0; i < 9; ++i) F[i] = matrix.data_block()[i];
}

FocalLengthCostFunction::~FocalLengthCostFunction() = default;

// An essential matrix has two equal non-zero singular values, so the cost is 0 when the two
// largest agree; values 4 and 3 give 0.25.
double FocalLengthCostFunction::f(const vnl_vector<double>& x) {
    const double fl = x[0], a = aspect;
    vnl_matrix<double>& M = working;
    // M = K F K with K = diag(fl, a fl, -1), written out: entries meeting the -1 once change sign,
    // and in M(2, 2) it cancels.
    M(0, 0) = fl * fl * F[0];
    M(0, 1) = a * fl * fl * F[1];
    M(0, 2) = -fl * F[2];
    M(1, 0) = a * fl * fl * F[3];
    M(1, 1) = a * a * fl * fl * F[4];
    M(1, 2) = -a * fl * F[5];
    M(2, 0) = -fl * F[6];
    M(2, 1) = -a * fl * F[7];
    M(2, 2) = F[8];
    // The largest cost there is, for an F or focal that is not finite.
    if (!M.is_finite()) return 1.0;
    vnl_svd_economy<double> svd(M);
    const vnl_vector<double>& s = svd.lambdas();
    return 1.0 - s[1] / s[0];
}

}  // namespace MultiView
}  // namespace Halden
