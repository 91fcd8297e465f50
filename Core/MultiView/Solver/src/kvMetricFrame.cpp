// The two frames a solved scene is put into: the metric frame of the solve
// (tied to the reference camera by a fixed rotation, centred and scaled on
// the points) and the frame the solve is handed back in (the reference
// camera at the origin, looking down its own axes).

#include <algorithm>
#include <cmath>
#include <vector>

#include <vnl/vnl_det.h>

#include "kvException.h"
#include "kvFeature.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvMultiViewTypes.h"
#include "kvPoint3D.h"
#include "kvStructureAndMotion.h"

namespace Halden {
namespace MultiView {

namespace {

const char* const kSource = "Core/MultiView/src/kvStructureAndMotion";

// 2^-21: below it, in single precision, the intrinsics count as degenerate.
const float kDeterminantLimit = 4.76837158203125e-07f;

typedef vnl_matrix_fixed<double, 4, 4> Matrix44;

// The 4 x 4 matrix whose first rows are K^-1 * P of the reference camera's
// pixel projection (its pose up to the scale of P) and whose last row is
// (0, 0, 0, 1); false when there is no solved reference camera or its
// intrinsics are degenerate.
bool referencePose(const Scene* scene, Matrix44& A) {
    const Camera* reference = scene ? scene->referenceCamera : nullptr;
    if (!reference || !reference->projection.valid) return false;
    const Matrix33& K = reference->projection.intrinsics;
    const double d = vnl_det(K);
    if (!(float(std::fabs(d)) >= kDeterminantLimit)) return false;
    Matrix33 Kinv = adjugate33(K);
    Kinv /= d;
    const Matrix34 pose = Kinv * reference->projection.matrix;
    A.set_identity();
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c) A(r, c) = pose(r, c);
    return true;
}

// The rotation by 1 radian about (1, 1, 1) / sqrt(3).
Matrix33 metricFrameRotation() {
    const double a[3] = {1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0)};
    const double angle = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double k[3] = {a[0] / angle, a[1] / angle, a[2] / angle};
    const double c = std::cos(angle), s = std::sin(angle);
    Matrix33 R;
    R(0, 0) = c + (1.0 - c) * k[0] * k[0];
    R(0, 1) = (1.0 - c) * k[0] * k[1] - s * k[2];
    R(0, 2) = (1.0 - c) * k[0] * k[2] + s * k[1];
    R(1, 0) = (1.0 - c) * k[1] * k[0] + s * k[2];
    R(1, 1) = c + (1.0 - c) * k[1] * k[1];
    R(1, 2) = (1.0 - c) * k[1] * k[2] - s * k[0];
    R(2, 0) = (1.0 - c) * k[2] * k[0] - s * k[1];
    R(2, 1) = (1.0 - c) * k[2] * k[1] + s * k[0];
    R(2, 2) = c + (1.0 - c) * k[2] * k[2];
    return R;
}

void transformPoint(const Matrix44& T, const GmVec4& p, double Y[4]) {
    const double X[4] = {double(p.x), double(p.y), double(p.z), double(p.w)};
    for (unsigned r = 0; r < 4; ++r)
        Y[r] = T(r, 0) * X[0] + T(r, 1) * X[1] + T(r, 2) * X[2] + T(r, 3) * X[3];
}

// x rounded to single precision. The volatile keeps the rounding: GCC 12's
// straight-line vectoriser folds a narrowing and the widening after it
// (double to float to double) into nothing when it pairs such statements, so
// optimised builds skipped it and unoptimised or instrumented ones did not.
double roundedToSingle(double x) {
    volatile float f = float(x);
    return double(f);
}

// The upper median (index n / 2); the values are reordered.
float upperMedian(std::vector<float>& values) {
    const auto middle = values.begin() + long(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// A scale from a median distance; a median of no points, of coincident
// points or one that is not a number leaves the scale alone rather than
// making every camera infinite.
double scaleFromMedian(float median) {
    return (std::isfinite(median) && median > 0.0f) ? double(median) : 1.0;
}

}  // namespace

int SequentialStructureAndMotionSolver::setMetricFrame(Matrix44& T) {
    Matrix44 A;
    if (!referencePose(scene, A))
        throw Exceptions::User::SolveFailed("unknown()", kSource, __LINE__,
                                            SolverText::degenerateMetricFrame);
    Matrix44 Rf;
    Rf.set_identity();
    const Matrix33 R = metricFrameRotation();
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) Rf(r, c) = R(r, c);
    const Matrix44 Ap = Rf * A;

    double s = 1.0;
    double t[3] = {0.0, 0.0, 0.0};
    if (!settings.nodal && !scene->points.empty()) {
        const size_t n = scene->points.size();
        std::vector<float> xs(n), ys(n), zs(n);
        for (size_t i = 0; i < n; ++i) {
            double Y[4];
            transformPoint(Ap, scene->points[i]->position, Y);
            xs[i] = float(Y[0] / Y[3]);
            ys[i] = float(Y[1] / Y[3]);
            zs[i] = float(Y[2] / Y[3]);
        }
        std::vector<float> distances(n);
        {
            // The selections reorder the lists; the distances need the
            // coordinates point by point.
            std::vector<float> sx(xs), sy(ys), sz(zs);
            const float cx = upperMedian(sx), cy = upperMedian(sy), cz = upperMedian(sz);
            for (size_t i = 0; i < n; ++i) {
                const float dx = xs[i] - cx, dy = ys[i] - cy, dz = zs[i] - cz;
                distances[i] = std::sqrt(dx * dx + dy * dy + dz * dz);
            }
            s = 1.0 / scaleFromMedian(upperMedian(distances));
            t[0] = roundedToSingle(-s * double(cx));
            t[1] = roundedToSingle(-s * double(cy));
            t[2] = roundedToSingle(-s * double(cz));
        }
    }

    Matrix44 S;
    S.set_identity();
    for (unsigned r = 0; r < 3; ++r) {
        S(r, r) = s;
        S(r, 3) = t[r];
    }
    T = S * Ap;
    if (!T.is_finite())
        throw Exceptions::User::SolveFailed("unknown()", kSource, __LINE__,
                                            SolverText::degenerateMetricFrame);
    return 1;
}

void StructureAndMotionSolver::normaliseCoordinateFrame() {
    Matrix44 T;
    if (!referencePose(scene, T))
        throw Exceptions::User::SolveFailed("unknown()", kSource, __LINE__,
                                            SolverText::degenerateNormalisation);

    double s = 1.0;
    if (!settings.nodal) {
        std::vector<float> distances;
        for (const Feature* f : scene->referenceCamera->features) {
            const Point3D* p = f->point3D();
            if (!p || !p->solved) continue;
            double Y[4];
            transformPoint(T, p->position, Y);
            const float x = float(Y[0] / Y[3]), y = float(Y[1] / Y[3]), z = float(Y[2] / Y[3]);
            distances.push_back(std::sqrt(x * x + y * y + z * z));
        }
        if (!distances.empty()) s = scaleFromMedian(upperMedian(distances));
    }

    Matrix44 N = T;
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c) N(r, c) = T(r, c) / s;
    // The scene transform belongs to the sequential solvers, which are all
    // the solvers there are.
    auto* sequential = dynamic_cast<SequentialStructureAndMotionSolver*>(this);
    if (!sequential)
        throw Exceptions::FunctionUnimplemented(
            "unknown()", kSource, __LINE__,
            "Halden::MultiView::StructureAndMotionSolver::normaliseCoordinateFrame()");
    sequential->transformScene(N);
}

}  // namespace MultiView
}  // namespace Halden
