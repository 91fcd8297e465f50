#ifndef KV_AUTO_CALIBRATION_H
#define KV_AUTO_CALIBRATION_H

#include <vector>

#include <vnl/vnl_least_squares_function.h>
#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector.h>

#include "kvProjectionMatrix.h"

// Focal-length auto-calibration: the 4x4 transform that makes a projective
// reconstruction metric, from a linear estimate of the dual absolute quadric
// over cameras pre-normalised with a focal guess, refined by least squares.
// The focal guess comes from the fundamental matrices between solved cameras
// when none is given.

namespace Halden {
namespace MultiView {

class Camera;
class Point3D;
struct StructureAndMotionState;

typedef std::vector<vnl_matrix<double>> CalibrationCameras;  // 3x4 each

// ---- Focal length from fundamental matrices ---------------------------------

// One parameter (the focal length in half image widths), one residual per
// fundamental matrix: 1 - s2 / s1 of K^T F K, zero for an essential matrix.
class FocalLengthLeastSquaresFunction : public vnl_least_squares_function {
public:
    FocalLengthLeastSquaresFunction(const std::vector<Matrix33>* fundamentals, double imageAspect,
                                    double pixelAspect);
    ~FocalLengthLeastSquaresFunction() override;
    void f(vnl_vector<double> const& x, vnl_vector<double>& fx) override;

    const std::vector<Matrix33>* fundamentals;
    double imageAspect;
    double pixelAspect;
};

double focalResidual(double x, const FocalLengthLeastSquaresFunction& function, const Matrix33& F);
// The focal length of the clip as a ratio to half the image width, from up to
// four random partners of every solved camera; false when the coarse search
// finds no minimum below 10 (or there is no pair to compare).
bool estimateFocalRatio(double& ratio, const std::vector<Camera*>& cameras);

// ---- Linear auto-calibration ---------------------------------------------------

// Q (symmetric 4x4) <-> (Q00, Q01, Q02, Q03, Q11, Q12, Q13, Q22, Q23, Q33).
vnl_matrix<double> quadricFromVector(const vnl_vector<double>& q);
vnl_vector<double> vectorFromQuadric(const vnl_matrix<double>& Q);

class LinearAutoCalibrater {
public:
    // Six equations per camera on the entries of Q: equal focal lengths in x,
    // y and depth, no skew, principal point at the centre.
    virtual vnl_matrix<double> constraintMatrix(const CalibrationCameras& cameras) const = 0;
    virtual vnl_matrix<double> calibrate(const CalibrationCameras& cameras,
                                         const vnl_matrix<double>& A, double lambda) const;

protected:
    ~LinearAutoCalibrater() = default;
};

class FreeLinearAutoCalibrater final : public LinearAutoCalibrater {
public:
    vnl_matrix<double> constraintMatrix(const CalibrationCameras& cameras) const override;
};

// Only the upper-left 3x3 block of Q (six unknowns): rotation-only cameras.
class NodalLinearAutoCalibrater final : public LinearAutoCalibrater {
public:
    vnl_matrix<double> constraintMatrix(const CalibrationCameras& cameras) const override;
};

// The null vector of A with row 6k + r divided by nu_k * (lambda, lambda, 0.1,
// 0.01, 0.1, 0.1)[r], as a quadric (six columns: the 3x3 block only).
void solveWeighted(const vnl_matrix<double>& A, const vnl_vector<double>& nu, double lambda,
                   vnl_matrix<double>& Q);
// Unit norm, smallest singular value dropped, unit norm again.
void enforceRankThree(vnl_matrix<double>& Q);
// U * diag(sqrt w0, sqrt w1, sqrt w2, 0) with H33 = 1.
vnl_matrix<double> rectifyingHomography(const vnl_matrix<double>& Q);

// Every solved camera with a positive rotation determinant, then the signs of
// points and cameras spread from the first solved camera.
void normaliseProjectionSigns(StructureAndMotionState& state);
// K0^-1 * P of every solved camera, in scene order; K0 from the given focal
// length, the estimate or the guess width + height, centred.
void normaliseCameras(StructureAndMotionState& state, CalibrationCameras& cameras);
// The best of the 50 focal weights; false when every one puts the plane at
// infinity between the camera centres.
bool searchLinearCalibration(const LinearAutoCalibrater& calibrater,
                             const CalibrationCameras& cameras, const std::vector<Point3D*>& points,
                             bool focalKnown, vnl_matrix<double>& Q, double& bestCost);
// The rectifying transform, refined, with the plane at infinity and the
// handedness oriented. Throws User::SolveFailed ("Linear auto-calibration
// failed with N cameras").
bool calibrateLinear(StructureAndMotionState& state, vnl_matrix<double>& H);
// Cameras P := P * H, points X := H^-1 X at unit length; always true.
bool autoCalibrate(StructureAndMotionState& state);

// ---- Refinement ----------------------------------------------------------------

// Residuals of the calibration matrices of all cameras under the quadric of x
// (skew, principal point, aspect, optionally focal length), and a penalty of
// 1000 per usable point more on the minority side of the plane at infinity
// than at the start.
class CalibrationLeastSquaresFunction : public vnl_least_squares_function {
public:
    CalibrationLeastSquaresFunction(unsigned parameters, unsigned residuals);
    ~CalibrationLeastSquaresFunction() override;
    void f(vnl_vector<double> const& x, vnl_vector<double>& fx) override;
    void setPoints(const std::vector<Point3D*>* points, const vnl_matrix<double>& H);

    const CalibrationCameras* cameras = nullptr;
    const std::vector<Point3D*>* points = nullptr;
    int baseline = 0;
    bool useFocal = false;
    double targetFocal = 1.0;
    bool nodal = false;
};

// The quadric of a parameter vector (10 entries, or 6 of the 3x3 block).
vnl_matrix<double> quadricFromParameters(const vnl_vector<double>& x, bool nodal);
// min(behind, in front) of the usable points under H^-1.
int minorityCount(const std::vector<Point3D*>& points, const vnl_matrix<double>& H);
// Refines Q (with three cameras or more) and returns its rectifying
// homography; a second pass pulls every focal length to their mean when the
// focal length is constant but unknown.
vnl_matrix<double> refineCalibration(StructureAndMotionState& state,
                                     const CalibrationCameras& cameras, vnl_matrix<double>& Q);

}  // namespace MultiView
}  // namespace Halden

#endif
