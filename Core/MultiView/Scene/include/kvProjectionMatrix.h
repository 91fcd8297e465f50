#ifndef KV_PROJECTION_MATRIX_H
#define KV_PROJECTION_MATRIX_H

#include <vnl/vnl_matrix_fixed.h>
#include <vnl/vnl_vector.h>
#include <vnl/vnl_vector_fixed.h>

// A camera's 3 x 4 projection and its decomposition, plus the projective
// helpers the solver and the two-view code share. Double precision,
// row-major. Nothing here tests its input: a singular left block or a centre
// at infinity gives infinite or undefined numbers, which callers test for.

namespace Halden {
namespace MultiView {

// The double-precision matrices and vectors of the multi-view code and of
// the tools beside it.
typedef vnl_matrix_fixed<double, 3, 4> Matrix34;
typedef vnl_matrix_fixed<double, 3, 3> Matrix33;
typedef vnl_matrix_fixed<double, 4, 4> Matrix44;
typedef vnl_vector_fixed<double, 3> Vector3;

class ProjectionMatrix {
public:
    ProjectionMatrix();

    // matrix := P and the decomposition derived from it; valid := true.
    // K is normalised to K[2][2] = -1: the camera looks down its negative
    // third axis, so the rotation's third row is negated to keep K * R. A P
    // that is not finite has no decomposition: reset() instead.
    void set(const Matrix34& P);
    // Unsolved: every element 0, both vectors three zeros (not empty).
    void reset();
    // det(rotation) > 0, formed in single precision.
    bool hasPositiveDeterminant() const;

    bool valid;
    Matrix34 matrix;
    Matrix33 intrinsics;
    Matrix33 rotation;
    vnl_vector<double> translation;  // -R * centre
    vnl_vector<double> centre;       // inhomogeneous camera centre
};

// M = K * R with K upper triangular (non-negative diagonal), R orthogonal;
// both zero when M is not finite.
void rqDecomposition(const Matrix33& M, Matrix33& K, Matrix33& R);
// P := K * [R, -R * c].
void composeProjection(Matrix34& P, const Matrix33& K, const Matrix33& R,
                       const vnl_vector<double>& c);
// The homogeneous centre (null vector of P), not normalised; C gets four
// elements.
void cameraCentre(vnl_vector<double>& C, const Matrix34& P);
// Twelve entries row by row, in both directions.
Matrix34 projectionFromVector(const vnl_vector<double>& v);
vnl_vector<double> projectionToVector(const Matrix34& P);

}  // namespace MultiView
}  // namespace Halden

#endif
