#ifndef KV_SMALL_SVD_H
#define KV_SMALL_SVD_H

namespace Halden {
namespace MultiView {

// The singular values and right singular vectors of a 9 x 9 matrix, by the
// LINPACK decomposition that vnl_svd makes (Householder bidiagonalisation,
// then implicit-shift QR sweeps), with its operations in its order, so the
// same bits; without U, on the stack and without the calls per vector
// operation. x is column-major and is destroyed; s receives the singular
// values in descending order, e the super-diagonal (zeros unless info is
// set), v the right singular vectors as columns (column-major). Returns the
// routine's info: 0, or the index of the first value that did not converge.
int rightSingularVectors9(double x[81], double s[9], double e[9], double v[81]);

// Eight such decompositions side by side: matrix k in x[k], its results in
// s[k], e[k], v[k] and info[k], every one the bits rightSingularVectors9
// gives. The eight chains of dependent rotations run in step on vector
// lanes (a lane that needs another case, or has converged, goes its own
// way meanwhile), which hides most of one chain's latency.
constexpr int kDecompositionsAtOnce = 8;
void rightSingularVectors9x8(double x[kDecompositionsAtOnce][81],
                             double s[kDecompositionsAtOnce][9], double e[kDecompositionsAtOnce][9],
                             double v[kDecompositionsAtOnce][81], int info[kDecompositionsAtOnce]);

}  // namespace MultiView
}  // namespace Halden

#endif
