#ifndef KV_TWO_VIEW_SOLVERS_H
#define KV_TWO_VIEW_SOLVERS_H

#include <cstdint>

#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector_fixed.h>

#include "kvFeatureMatch.h"
#include "kvProjectionMatrix.h"
#include "kvRect.h"

// Closed-form two-view quantities on normalised positions unless a function
// says otherwise. Nothing here reports failure: degenerate input passes
// through as infinite, undefined or zero entries.

namespace Halden {
namespace MultiView {

// A window corner packed as column (low 32 bits) and row (high 32 bits).
inline uint64_t packCorner(int32_t column, int32_t row) {
    return uint64_t(uint32_t(column)) | (uint64_t(uint32_t(row)) << 32);
}

// F = [P2 C1]x P2 pinv(P1), unscaled; zero when a projection is not finite.
void fundamentalFromProjections(Matrix33& F, const ProjectionMatrix& P1,
                                const ProjectionMatrix& P2);
// N^T F N: the same relation between pixel positions of the window.
void fundamentalToPixelCoordinates(Matrix33& out, const Matrix33& F, uint64_t corner0,
                                   uint64_t corner1);
void fundamentalToPixelCoordinates(Matrix33& out, const Matrix33& F, const KvRectI& window);
// F e1 = 0 and F^T e2 = 0, each divided by its third entry; zero when F is
// not finite.
void epipolesFromFundamentalMatrix(const Matrix33& F, Vector3& e1, Vector3& e2);
void pixelEpipoles(const Matrix33& F, Vector3& e1, Vector3& e2, uint64_t corner0, uint64_t corner1);
// The homography compatible with F that fits the (measured) matches best,
// unit norm; zero when the fit is not finite.
void homographyFromFundamentalMatrix(vnl_matrix<double>& H, const Matrix33& F,
                                     const FeatureMatchList& matches);
// The focal length (normalised units) that makes K F K closest to an
// essential matrix, K = diag(f, aspect f, -1); E the matrix at that focal.
void focalFromFundamentalMatrix(const Matrix33& F, Matrix33& E, double& focal, double aspect);
// Squared first-order epipolar error; F as nine doubles, row-major.
double sampsonError(const FeatureMatch& match, const double* F);
inline double sampsonError(const FeatureMatch& match, const Matrix33& F) {
    return sampsonError(match, F.data_block());
}

}  // namespace MultiView
}  // namespace Halden

#endif
