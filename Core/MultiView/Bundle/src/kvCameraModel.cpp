/*
 * Turns a camera projection into a parameter vector and back, with the layout chosen by an integer
 * kind from 0 to 7. initialise sets the kind and the held aspect and focal values, so it has to
 * run before the conversions that read them. Kinds 0 and 1 copy raw matrix entries, while the
 * others store free intrinsics, then a rotation vector, then a centre if the kind has one. Packing
 * and unpacking must keep the same order, or values land in the wrong slots.
 */
#include "kvCameraModel.h"

#include <algorithm>
#include <cmath>

#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvStructureAndMotionState.h"

namespace Halden {
namespace MultiView {

namespace {

// Kinds 3, 5 and 7 match 2, 4 and 6 without the three centre values. Kind 0 is false here because
// its raw fourth column already carries the position.
bool hasCentre(int32_t kind) {
    return kind == 2 || kind == 4 || kind == 6;
}

}  // namespace

void CameraModel::initialise(CameraModel& model, const Camera& camera,
                             const StructureAndMotionState& solver) {
    // A non-metric solve takes the raw matrix kinds whatever the focal settings say. Otherwise the
    // focal is a free parameter only if it is neither constant nor known. Kinds 2 and 3 are not
    // chosen here.
    if (!solver.outcome.metric) {
        model.kind = solver.settings.nodal ? 1 : 0;
    } else if (!solver.settings.constantFocal && !solver.settings.focalKnown) {
        model.kind = solver.settings.nodal ? 5 : 4;
    } else {
        model.kind = solver.settings.nodal ? 7 : 6;
    }
    const double W = camera.windowWidth();
    const double H = camera.windowHeight();
    model.aspect = W / H;
    model.pixelAspect = camera.pixelAspect;
    if (solver.settings.focalKnown) {
        // Dividing by half the window width makes the focal independent of resolution: a focal
        // equal to W becomes 2.0.
        model.focal = 2.0 * camera.focal / W;
    } else {
        // The solver sets the reference camera before it parametrises any
        // camera; without one there is no focal to hold (-1: none).
        const Camera* reference = solver.scene ? solver.scene->referenceCamera : nullptr;
        // Only kinds 6 and 7 read this held value; kinds 4 and 5 carry their own focal in the
        // parameters.
        model.focal = reference ? reference->normalisedProjection.intrinsics(0, 0) : -1.0;
    }
}

int32_t CameraModel::parameterCount(const CameraModel& model) {
    // Indexed by kind. For example, kind 2 has 5 intrinsics + 3 rotation + 3 centre = 11, and kind
    // 4 has 1 + 3 + 3 = 7. An unknown kind counts as 0.
    static const int32_t counts[8] = {12, 9, 11, 8, 7, 4, 6, 3};
    return (model.kind >= 0 && model.kind < 8) ? counts[model.kind] : 0;
}

Matrix33 CameraModel::rotationFromVector(const double w[3]) {
    const double theta2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    const double theta = std::sqrt(theta2);
    double k[3], s, c, a;
    // Near zero the axis cannot be found by dividing by theta, so k stays unnormalised and s and a
    // become series for sin(theta)/theta and (1 - cos(theta))/theta^2. The formulas below then
    // serve both branches, and a zero vector gives the identity.
    if (theta <= 1e-12) {
        k[0] = w[0];
        k[1] = w[1];
        k[2] = w[2];
        s = 1.0 - theta2 * double(0.16666667f);
        c = 1.0 - theta2 * 0.5;
        a = 0.5 - theta2 * double(0.04166667f);
    } else {
        k[0] = w[0] / theta;
        k[1] = w[1] / theta;
        k[2] = w[2] / theta;
        s = std::sin(theta);
        c = std::cos(theta);
        a = 1.0 - c;
    }
    Matrix33 R;
    R(0, 0) = k[0] * k[0] * a + c;
    R(0, 1) = k[0] * k[1] * a - k[2] * s;
    R(0, 2) = k[0] * k[2] * a + k[1] * s;
    R(1, 0) = k[0] * k[1] * a + k[2] * s;
    R(1, 1) = k[1] * k[1] * a + c;
    R(1, 2) = k[1] * k[2] * a - k[0] * s;
    R(2, 0) = k[0] * k[2] * a - k[1] * s;
    R(2, 1) = k[1] * k[2] * a + k[0] * s;
    R(2, 2) = k[2] * k[2] * a + c;
    return R;
}

void CameraModel::vectorFromRotation(double w[3], const Matrix33& R) {
    double cosTheta = (R(0, 0) + R(1, 1) + R(2, 2) - 1.0) / 2.0;
    // Rounding can push the trace slightly outside the range acos accepts, which would yield NaN.
    cosTheta = std::min(1.0, std::max(-1.0, cosTheta));
    const double theta = std::acos(cosTheta);
    // The factor tends to 0.5 as theta goes to 0, where the division would be 0/0. For a quarter
    // turn about the third axis, theta is pi/2, the factor pi/4 and the last difference 2, giving
    // w[2] = pi/2.
    const double factor = (std::fabs(theta) > 1e-12) ? theta / (2.0 * std::sin(theta)) : 0.5;
    w[0] = factor * (R(2, 1) - R(1, 2));
    w[1] = factor * (R(0, 2) - R(2, 0));
    w[2] = factor * (R(1, 0) - R(0, 1));
}

void CameraModel::parametersFromProjection(vnl_vector<double>& params, const CameraModel& model,
                                           const Matrix34& P) {
    // An unknown kind leaves the vector empty, and the switch then returns without writing.
    params.set_size(unsigned(parameterCount(model)));
    switch (model.kind) {
        case 0:
            for (unsigned r = 0; r < 3; ++r)
                for (unsigned c = 0; c < 4; ++c) params[4 * r + c] = P(r, c);
            return;
        case 1:
            for (unsigned r = 0; r < 3; ++r)
                for (unsigned c = 0; c < 3; ++c) params[3 * r + c] = P(r, c);
            return;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            break;
        default:
            return;
    }
    ProjectionMatrix pm;
    pm.set(P);
    unsigned i = 0;
    if (model.kind == 2 || model.kind == 3) {
        params[i++] = pm.intrinsics(0, 0);
        params[i++] = pm.intrinsics(0, 1);
        params[i++] = pm.intrinsics(0, 2);
        params[i++] = pm.intrinsics(1, 1);
        params[i++] = pm.intrinsics(1, 2);
    } else if (model.kind == 4 || model.kind == 5) {
        // Only the horizontal focal is kept; unpacking rebuilds the vertical one from the aspect
        // values.
        params[i++] = pm.intrinsics(0, 0);
    }
    double w[3];
    vectorFromRotation(w, pm.rotation);
    for (double v : w) params[i++] = v;
    if (hasCentre(model.kind))
        for (unsigned k = 0; k < 3; ++k) params[i++] = pm.centre[k];
}

void CameraModel::projectionFromParameters(Matrix34& P, const CameraModel& model,
                                           const vnl_vector<double>& params) {
    switch (model.kind) {
        case 0:
            for (unsigned r = 0; r < 3; ++r)
                for (unsigned c = 0; c < 4; ++c) P(r, c) = params[4 * r + c];
            return;
        case 1:
            for (unsigned r = 0; r < 3; ++r) {
                for (unsigned c = 0; c < 3; ++c) P(r, c) = params[3 * r + c];
                // A nodal camera stores no fourth column, so it comes back as zero.
                P(r, 3) = 0.0;
            }
            return;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            break;
        default:
            return;
    }
    Matrix33 K;
    K.fill(0.0);
    // The sign and scale of K are fixed here rather than stored, so no parameter is spent on them.
    K(2, 2) = -1.0;
    unsigned i = 0;
    if (model.kind == 2 || model.kind == 3) {
        K(0, 0) = params[i++];
        K(0, 1) = params[i++];
        K(0, 2) = params[i++];
        K(1, 1) = params[i++];
        K(1, 2) = params[i++];
    } else {
        const double f = (model.kind == 4 || model.kind == 5) ? params[i++] : model.focal;
        K(0, 0) = f;
        // With a 1920 by 1080 window and pixelAspect 1, a focal of 2.0 gives about 3.556 here.
        // Skew and principal point stay zero.
        K(1, 1) = model.pixelAspect * model.aspect * f;
    }
    const double w[3] = {params[i], params[i + 1], params[i + 2]};
    i += 3;
    const Matrix33 R = rotationFromVector(w);
    vnl_vector<double> c(3, 0.0);
    if (hasCentre(model.kind))
        for (unsigned k = 0; k < 3; ++k) c[k] = params[i++];
    composeProjection(P, K, R, c);
}

float CameraModel::priorResidual(const CameraModel& model, const Matrix33& K) {
    if (model.kind == 0 || model.kind == 1) return 0.0f;
    double r = 0.0;
    if (model.kind == 6 || model.kind == 7) {
        // The relative error keeps the penalty independent of focal size: 2.1 against a held 2.0
        // gives d = 0.05 and adds 0.0025.
        const double d = K(0, 0) / model.focal - 1.0;
        r = d * d;
    }
    const double a = K(1, 1) / K(0, 0) - model.pixelAspect * model.aspect;
    // The running sum is rounded to float at each of these steps, so dropping the casts changes
    // the low bits of the result.
    r = double(float(a * a + r));
    r = double(float(K(0, 1) * K(0, 1) + r));
    return float(K(0, 2) * K(0, 2) + K(1, 2) * K(1, 2) + r);
}

}  // namespace MultiView
}  // namespace Halden
