#ifndef KV_CAMERA_MODEL_H
#define KV_CAMERA_MODEL_H

#include <cstdint>

#include <vnl/vnl_vector.h>

#include "kvProjectionMatrix.h"

namespace Halden {
namespace MultiView {

class Camera;
struct StructureAndMotionState;

// How the solver parametrises one camera for optimisation. For kinds 2 to 7
// P = K * [R, -R * c] with R from a rotation vector and c the centre:
//
//   kind  parameters                      count  centre
//   0     P row by row                      12   (in P)
//   1     P's left block; 4th column 0       9   origin
//   2     K00 K01 K02 K11 K12, w, c         11   free
//   3     K00 K01 K02 K11 K12, w             8   origin
//   4     f, w, c (K = diag(f, pa*a*f, -1))  7   free
//   5     f, w                               4   origin
//   6     w, c  (f = focal)                  6   free
//   7     w     (f = focal)                  3   origin
struct CameraModel {
    int32_t kind = 0;
    double aspect = 1.0;       // window width / height
    double pixelAspect = 1.0;  // the camera's pixel aspect
    double focal = 0.0;        // fixed focal in normalised units (kinds 6, 7)

    static void initialise(CameraModel& model, const Camera& camera,
                           const StructureAndMotionState& solver);
    static int32_t parameterCount(const CameraModel& model);
    static void parametersFromProjection(vnl_vector<double>& params, const CameraModel& model,
                                         const Matrix34& P);
    static void projectionFromParameters(Matrix34& P, const CameraModel& model,
                                         const vnl_vector<double>& params);
    // Squared deviation of K from the model's assumptions: skew, an
    // off-centre principal point, an aspect other than the window's and, for
    // the fixed-focal kinds, a focal other than the fixed one.
    static float priorResidual(const CameraModel& model, const Matrix33& K);

    // The rotation vector's matrix (Rodrigues, with a series below 1e-12) and
    // back.
    static Matrix33 rotationFromVector(const double w[3]);
    static void vectorFromRotation(double w[3], const Matrix33& R);
};

}  // namespace MultiView
}  // namespace Halden

#endif
