#ifndef KV_EPIPOLAR_H
#define KV_EPIPOLAR_H

#include <vnl/vnl_cost_function.h>
#include <vnl/vnl_matrix.h>

#include "kvGmVec.h"
#include "kvProjectionMatrix.h"

// Epipolar lines and distances of a fundamental matrix (q^T F p = 0 for p in
// the first image), and the focal-length cost of an F. Lines are (a, b, c) of
// a x + b y + c = 0, computed in double and rounded to floats.

namespace Halden {
namespace MultiView {

GmVec3 epipolarLineInFirst(const Matrix33& F, const GmVec2& p);
GmVec3 epipolarLineInSecond(const Matrix33& F, const GmVec2& p);
// Distance of p1 from F^T (p2, 1) / of p2 from F (p1, 1).
double epipolarDistanceInFirst(const Matrix33& F, const GmVec2& p1, const GmVec2& p2);
double epipolarDistanceInSecond(const Matrix33& F, const GmVec2& p1, const GmVec2& p2);
// The foot of the perpendicular from p on its epipolar line, and the line's
// unit direction. The line must not be parallel to the y axis.
void closestPointOnLineInFirst(const vnl_matrix<double>& F, const GmVec2& p, GmVec2& closest,
                               GmVec2& direction);
void closestPointOnLineInSecond(const vnl_matrix<double>& F, const GmVec2& p, GmVec2& closest,
                                GmVec2& direction);

// cost(f) = 1 - s1 / s0 of E(f) = K F K, K = diag(f, aspect f, -1); 0 for a
// true essential matrix. Each evaluation leaves E(f) in working.
class FocalLengthCostFunction : public vnl_cost_function {
public:
    FocalLengthCostFunction(const Matrix33& F, double aspect);
    ~FocalLengthCostFunction() override;
    double f(const vnl_vector<double>& x) override;

    double F[9];
    vnl_matrix<double> working;
    double aspect;
};

}  // namespace MultiView
}  // namespace Halden

#endif
