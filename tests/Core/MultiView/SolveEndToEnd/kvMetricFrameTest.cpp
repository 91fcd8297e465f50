/*
 * Checks the two ways a solver changes the world frame: setMetricFrame fills a matrix that
 * transformScene then applies, while normaliseCoordinateFrame moves the scene directly. Tests pick
 * the reference camera first, because both frames are built from it, then look at its pose, the
 * median point distance and the reprojection error. Points and cameras move together, so a correct
 * change of frame leaves the reprojections alone. Other tests cover scenes with no usable points
 * and reference cameras with nearly singular intrinsics.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <vnl/vnl_det.h>

#include "kvException.h"
#include "kvSolveTestHelpers.h"
#include "kvStructureAndMotion.h"

using namespace Halden::MultiView;
using namespace Halden::MultiView::Testing;
using namespace Halden::Exceptions;

namespace {

typedef vnl_matrix_fixed<double, 4, 4> Matrix44;

SyntheticSceneSetup setup(SyntheticSceneSetup::Motion motion, int cameras = 8, int points = 60) {
    SyntheticSceneSetup s;
    s.motion = motion;
    s.cameraCount = cameras;
    s.pointCount = points;
    return s;
}

// Rotation by 1 radian about (1, 1, 1) / sqrt(3), from the matrix exponential's
// closed form.
Matrix33 expectedFrameRotation() {
    const double k = 1.0 / std::sqrt(3.0), c = std::cos(1.0), s = std::sin(1.0);
    Matrix33 K;
    K(0, 0) = 0.0, K(0, 1) = -k, K(0, 2) = k;
    K(1, 0) = k, K(1, 1) = 0.0, K(1, 2) = -k;
    K(2, 0) = -k, K(2, 1) = k, K(2, 2) = 0.0;
    Matrix33 I;
    I.set_identity();
    // Each diagonal entry of K * K is -2/3, so each one here is 1 - 0.4597 * 2/3 = 0.6935. The
    // trace, 2.0806, equals 1 + 2 cos(1), which confirms the angle.
    return I + s * K + (1.0 - c) * K * K;
}

// Distance between rotations up to a sign of the whole matrix (the
// decomposition's sign follows the projection's).
double rotationDistance(const Matrix33& A, const Matrix33& B) {
    // For equal rotations one norm is 0 and the other 2 * sqrt(3), about 3.46, so with the small
    // bounds used here the two signs can't be confused.
    return std::min((A - B).frobenius_norm(), (A + B).frobenius_norm());
}

// For an even count this is the higher of the two middle values: {1, 2, 3, 4} gives index 2, so 3.
// At least one value is needed.
float upperMedian(std::vector<float> v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Distances from the origin of the points the camera sees, usable ones only
// unless all is set.
std::vector<float> distancesSeenBy(const Camera* camera, bool all) {
    std::vector<float> d;
    for (const Feature* f : camera->features) {
        const Point3D* p = f->point3D();
        // Features without a point are skipped even when all is set.
        if (!p || (!all && !p->solved)) continue;
        const GmVec3 x = inhomogeneous(p->position);
        d.push_back(std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z));
    }
    return d;
}

// Covers every camera and point, while the tests' pose checks look at few of them. A division by a
// zero scale would show up here as an infinity or NaN.
bool allFinite(const Scene& scene) {
    for (const Camera* c : scene.cameras)
        for (unsigned i = 0; i < 12; ++i)
            if (!std::isfinite(c->normalisedProjection.matrix.data_block()[i])) return false;
    for (const Point3D* p : scene.points)
        for (int i = 0; i < 4; ++i)
            if (!std::isfinite(p->position[i])) return false;
    return true;
}

}  // namespace

TEST(MetricFrame, FreeSceneIsCentredScaledAndTurnedByTheFixedRotation) {
    SolvedScene solved(setup(SyntheticSceneSetup::eFree));
    Scene& scene = solved.scene();
    scene.referenceCamera = scene.cameras[2];
    // Copied before the transform, to show below that a turn, shift and even scaling of the world
    // changes the pose but not the intrinsics.
    const Matrix33 K0 = scene.referenceCamera->normalisedProjection.intrinsics;
    FreeSequentialStructureAndMotionSolver solver(&scene);
    Matrix44 T;
    EXPECT_EQ(solver.setMetricFrame(T), 1);
    solver.transformScene(T);

    EXPECT_LT(rotationDistance(scene.referenceCamera->projection.rotation,
                               expectedFrameRotation().transpose()),
              1e-6);
    EXPECT_LT((scene.referenceCamera->normalisedProjection.intrinsics - K0).frobenius_norm(), 1e-6);
    // The centre is a median per axis, so it need not coincide with any one point. Once the three
    // medians are near 0, the distances below can be taken straight from the origin.
    std::vector<float> xs, ys, zs;
    for (const Point3D* p : scene.points) {
        const GmVec3 x = inhomogeneous(p->position);
        xs.push_back(x.x), ys.push_back(x.y), zs.push_back(x.z);
    }
    EXPECT_NEAR(upperMedian(xs), 0.0f, 1e-5f);
    EXPECT_NEAR(upperMedian(ys), 0.0f, 1e-5f);
    EXPECT_NEAR(upperMedian(zs), 0.0f, 1e-5f);
    std::vector<float> d;
    for (size_t i = 0; i < xs.size(); ++i)
        d.push_back(std::sqrt(xs[i] * xs[i] + ys[i] * ys[i] + zs[i] * zs[i]));
    EXPECT_NEAR(upperMedian(d), 1.0f, 1e-5f);
    EXPECT_LT(maxReprojectionError(scene), 1e-5);
}

// The centring translation is kept in single precision. With the reference
// camera at the origin, the frame's last column is that translation itself;
// an optimiser that drops the rounding gives double values there.
TEST(MetricFrame, CentringTranslationIsRoundedToSinglePrecision) {
    SolvedScene solved(setup(SyntheticSceneSetup::eFree));
    Scene& scene = solved.scene();
    Matrix34 P(0.0);
    P(0, 0) = 1.0, P(1, 1) = 1.0, P(2, 2) = 1.0;
    scene.referenceCamera->setPixelProjection(P);
    FreeSequentialStructureAndMotionSolver solver(&scene);
    Matrix44 T;
    solver.setMetricFrame(T);
    for (unsigned r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        // A zero would pass the next check without showing any rounding.
        EXPECT_NE(T(r, 3), 0.0);
        // The round trip through float returns the same double only if the value already fits in
        // single precision; 0.1, for example, comes back as about 0.1000000015.
        EXPECT_EQ(T(r, 3), double(float(T(r, 3))));
    }
}

TEST(MetricFrame, NodalSceneIsOnlyRotated) {
    SolvedScene solved(setup(SyntheticSceneSetup::eRotating));
    Scene& scene = solved.scene();
    scene.referenceCamera = scene.cameras[5];
    NodalSequentialStructureAndMotionSolver solver(&scene);
    Matrix44 T;
    solver.setMetricFrame(T);
    for (unsigned r = 0; r < 3; ++r) EXPECT_NEAR(T(r, 3), 0.0, 1e-12);
    EXPECT_EQ(T(3, 3), 1.0);
    // The 3 x 3 block is a rotation times the (positive) scale of P.
    Matrix33 B;
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) B(r, c) = T(r, c);
    // For B = s * R the product is s * s * I, so dividing by its first entry removes the scale: s
    // = 2 gives 4 * I, then I. The sign of s doesn't show here.
    const Matrix33 BBt = B * B.transpose();
    Matrix33 I;
    I.set_identity();
    EXPECT_LT((BBt / BBt(0, 0) - I).frobenius_norm(), 1e-9);

    solver.transformScene(T);
    EXPECT_LT(rotationDistance(scene.referenceCamera->projection.rotation,
                               expectedFrameRotation().transpose()),
              1e-6);
    EXPECT_LT(maxReprojectionError(scene), 1e-5);
}

// |det K| just below and just above 2^-21, for the metric frame and the
// normalisation, with their own texts; a refusal leaves the scene as it was.
TEST(MetricFrame, DegenerateReferenceIntrinsicsAreRefused) {
    struct Case {
        double determinant;
        bool refused;
    };
    // 2^-21 is about 4.768e-07, so the two values lie on either side of it.
    const Case cases[] = {{4.7e-07, true}, {4.8e-07, false}};
    for (const Case& c : cases)
        for (int stage = 0; stage < 2; ++stage) {
            SCOPED_TRACE(testing::Message() << c.determinant << " stage " << stage);
            // Built anew for each stage, since an accepted call may change the scene.
            SolvedScene solved(setup(SyntheticSceneSetup::eFree, 4, 30));
            Scene& scene = solved.scene();
            // The intrinsics become diag(a, a, 1) up to signs, with a determinant of a * a in
            // size. The camera centre is at (0, 0, 5), where -z + 5 is 0.
            const double a = std::sqrt(c.determinant);
            Matrix34 P(0.0);
            P(0, 0) = a, P(1, 1) = a, P(2, 2) = -1.0, P(2, 3) = 5.0;
            scene.referenceCamera->setPixelProjection(P);
            // Makes sure the decomposition scales the intrinsics as assumed; otherwise the cases
            // wouldn't straddle the limit.
            ASSERT_NEAR(std::fabs(vnl_det(scene.referenceCamera->projection.intrinsics)),
                        c.determinant, 1e-12);
            // Taken after the reference projection is replaced, so that the test's own change
            // doesn't count as a difference.
            const SceneSnapshot before(scene);
            FreeSequentialStructureAndMotionSolver solver(&scene);
            std::string text;
            try {
                if (stage == 0) {
                    Matrix44 T;
                    solver.setMetricFrame(T);
                } else {
                    solver.normaliseCoordinateFrame();
                }
            } catch (const User::SolveFailed& e) {
                text = e.userMessage();
            }
            if (c.refused) {
                EXPECT_EQ(text, stage == 0 ? "Failed to set a metric frame, the camera "
                                             "intrinsics are degenerate"
                                           : "Failed to normalize the coordinate frame, the "
                                             "camera intrinsics are degenerate");
                EXPECT_TRUE(SceneSnapshot(scene) == before);
            } else {
                EXPECT_EQ(text, "");
            }
        }
}

// The median is over the usable points the reference camera sees, the upper
// one for an even count; the other points follow the same transform.
TEST(CoordinateFrameNormalisation, FreeReferenceAtOriginAndUnitMedianDistance) {
    // Stride 0 leaves all points usable; 3 and 4 drop every third or fourth seen point. Of 60 seen
    // points, 40 or 45 would remain, an even and an odd count.
    for (int stride : {0, 3, 4}) {
        SCOPED_TRACE(stride);
        SolvedScene solved(setup(SyntheticSceneSetup::eFree, 8, 61));
        Scene& scene = solved.scene();
        scene.referenceCamera = scene.cameras[3];
        int index = 0;
        // The order of the conditions matters: stride is tested before the modulo, which would
        // otherwise divide by 0, and index counts only features that have a point.
        for (const Feature* f : scene.referenceCamera->features)
            if (f->point3D() && stride && ++index % stride == 0) f->point3D()->solved = false;

        FreeSequentialStructureAndMotionSolver solver(&scene);
        solver.normaliseCoordinateFrame();

        const ProjectionMatrix& P = scene.referenceCamera->projection;
        Matrix33 I;
        I.set_identity();
        EXPECT_LT(rotationDistance(P.rotation, I), 1e-6);
        for (unsigned k = 0; k < 3; ++k) EXPECT_NEAR(P.centre[k], 0.0, 1e-6);
        const std::vector<float> usable = distancesSeenBy(scene.referenceCamera, false);
        ASSERT_GT(usable.size(), 10u);
        EXPECT_NEAR(upperMedian(usable), 1.0f, 1e-5f);
        if (stride) {
            // The median over all seen points must differ from 1. If it didn't, the check above
            // couldn't tell whether unusable points had been left out.
            const float all = upperMedian(distancesSeenBy(scene.referenceCamera, true));
            EXPECT_GT(std::fabs(all - 1.0f), 1e-4f);
        }
        EXPECT_LT(maxReprojectionError(scene), 1e-5);

        // Already normalised: a second pass changes nothing beyond rounding.
        const SceneSnapshot once(scene);
        solver.normaliseCoordinateFrame();
        const SceneSnapshot twice(scene);
        // Matrices and homogeneous positions are compared entry by entry, so even a change of
        // their overall factor, which no reprojection would reveal, counts as a difference.
        for (size_t i = 0; i < once.projections.size(); ++i)
            EXPECT_LT((once.projections[i] - twice.projections[i]).frobenius_norm(), 1e-6);
        for (size_t i = 0; i < once.positions.size(); ++i)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(once.positions[i][k], twice.positions[i][k], 1e-5f);
    }
}

TEST(CoordinateFrameNormalisation, NodalRemovesOnlyTheReferenceRotation) {
    SolvedScene solved(setup(SyntheticSceneSetup::eRotating));
    Scene& scene = solved.scene();
    scene.referenceCamera = scene.cameras[6];
    NodalSequentialStructureAndMotionSolver solver(&scene);
    solver.normaliseCoordinateFrame();
    ASSERT_TRUE(allFinite(scene));
    Matrix33 I;
    I.set_identity();
    EXPECT_LT(rotationDistance(scene.referenceCamera->projection.rotation, I), 1e-6);
    // Exact comparison is right here: a transform whose last row is zero but for its final entry
    // keeps w at exactly 0.
    for (const Point3D* p : scene.points) EXPECT_EQ(p->position.w, 0.0f);
    EXPECT_LT(maxReprojectionError(scene), 1e-5);
}

// No usable point seen by the reference camera: no median of nothing, the
// scale stays 1 and the pose is still removed.
TEST(CoordinateFrameNormalisation, NoUsablePointKeepsTheScale) {
    SolvedScene solved(setup(SyntheticSceneSetup::eFree, 6, 40));
    Scene& scene = solved.scene();
    scene.referenceCamera = scene.cameras[1];
    // Only the points are marked; the cameras stay solved and still have to be moved.
    for (Point3D* p : scene.points) p->solved = false;
    FreeSequentialStructureAndMotionSolver solver(&scene);
    solver.normaliseCoordinateFrame();
    ASSERT_TRUE(allFinite(scene));
    for (unsigned k = 0; k < 3; ++k)
        EXPECT_NEAR(scene.referenceCamera->projection.centre[k], 0.0, 1e-6);
    // Scale 1: the distance between two camera centres is the true one.
    const GmVec3 a = solved.s.trueCentres[0], b = solved.s.trueCentres[5];
    const double trueDistance = std::sqrt(
        double((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)));
    // The distance between two centres ignores rotation and shift but follows the scale: a scale
    // of 2 would double it.
    const vnl_vector<double> d =
        scene.cameras[0]->projection.centre - scene.cameras[5]->projection.centre;
    EXPECT_NEAR(d.magnitude(), trueDistance, 1e-4);
}

// A free scene without points (nothing left for the final optimisation): no
// median of nothing; the frame is the turned reference camera, unscaled.
TEST(MetricFrame, NoPointsGiveTheTurnedReferenceFrame) {
    SolvedScene solved(setup(SyntheticSceneSetup::eFree, 5, 30));
    Scene& scene = solved.scene();
    scene.referenceCamera = scene.cameras[2];
    while (!scene.points.empty()) scene.deletePoint(scene.points.back());
    FreeSequentialStructureAndMotionSolver solver(&scene);
    Matrix44 T;
    // Without points there is no centring either, so the reference camera itself ends at the
    // origin, whereas in a scene with points their median does.
    solver.setMetricFrame(T);
    solver.transformScene(T);
    ASSERT_TRUE(allFinite(scene));
    EXPECT_LT(rotationDistance(scene.referenceCamera->projection.rotation,
                               expectedFrameRotation().transpose()),
              1e-6);
    for (unsigned k = 0; k < 3; ++k)
        EXPECT_NEAR(scene.referenceCamera->projection.centre[k], 0.0, 1e-6);
    const GmVec3 a = solved.s.trueCentres[0], b = solved.s.trueCentres[4];
    const double trueDistance = std::sqrt(
        double((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)));
    // Cameras 0 and 4 are the first and last of the five, and their distance would expose any
    // scaling.
    const vnl_vector<double> d =
        scene.cameras[0]->projection.centre - scene.cameras[4]->projection.centre;
    EXPECT_NEAR(d.magnitude(), trueDistance, 1e-4);
}
