#ifndef KV_MULTI_VIEW_TYPES_H
#define KV_MULTI_VIEW_TYPES_H

// Small matrix helpers the multi-view rooms share. The arithmetic order of
// each is fixed: results of the solver are pinned to it.

#include <vnl/vnl_matrix_fixed.h>

#include "kvGmVec.h"
#include "kvProjectionMatrix.h"

namespace Halden {
namespace MultiView {

// The adjugate of a 3 x 3 matrix (anything indexed m(r, c)): the transposed
// cofactors, each as a(i) * b(j) - c(k) * d(l).
template <class M>
Matrix33 adjugate33(const M& m) {
    Matrix33 a;
    a(0, 0) = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
    a(0, 1) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
    a(0, 2) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
    a(1, 0) = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
    a(1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
    a(1, 2) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
    a(2, 0) = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
    a(2, 1) = m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1);
    a(2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    return a;
}

// The left 3 x 3 block of a projection.
inline Matrix33 leftBlock(const Matrix34& P) {
    Matrix33 M;
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) M(r, c) = P(r, c);
    return M;
}

// P X in double precision, each row summed left to right, then divided by
// its third element.
inline void projectPoint(const Matrix34& P, const GmVec4& X, double& u, double& v) {
    double h[3];
    for (unsigned r = 0; r < 3; ++r)
        h[r] = P(r, 0) * double(X.x) + P(r, 1) * double(X.y) + P(r, 2) * double(X.z) +
               P(r, 3) * double(X.w);
    u = h[0] / h[2];
    v = h[1] / h[2];
}

}  // namespace MultiView
}  // namespace Halden

#endif
