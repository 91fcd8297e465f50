/*
 * Runs the euclidean upgrade on whole synthetic scenes. A scene built at the truth is first spoilt
 * by makeProjective; the solver then has to recover rotation, focal and scale, and upgradeAndCheck
 * measures the result against values known from the setup. The solver works through a pointer to
 * the scene, so the distortion, the upgrade and the checks share the same cameras and points. A
 * second test takes the failing path, where the solver throws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kvException.h"
#include "kvSolveTestHelpers.h"
#include "kvStructureAndMotion.h"

using namespace Halden::MultiView;
using namespace Halden::MultiView::Testing;
using namespace Halden::Exceptions;

namespace {

typedef vnl_matrix_fixed<double, 4, 4> Matrix44;

SyntheticSceneSetup keyframeSetup(SyntheticSceneSetup::Motion motion) {
    SyntheticSceneSetup s;
    s.motion = motion;
    s.cameraCount = 6;
    s.pointCount = 120;
    s.pixelNoise = 0.2;
    s.panDegrees = 30.0;
    s.baseline = 4.0;
    return s;
}

// The truth moved by a projective transform (free) or a general 3 x 3 one
// (nodal): what a projective keyframe solve leaves.
void makeProjective(SequentialStructureAndMotionSolver& solver, bool nodal) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> u(-0.2, 0.2);
    // Draws stay within 0.2, so each diagonal entry of the 3 x 3 block is at least 0.8 and the
    // other two in its row sum to at most 0.4 in size: the block can't become singular. For nodal
    // the last row and column stay those of the identity, which keeps w = 0 for directions.
    Matrix44 H;
    H.set_identity();
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) H(r, c) += u(random);
    if (!nodal)
        for (unsigned c = 0; c < 4; ++c) {
            H(3, c) += 0.1 * u(random);
            // For c == 3 the target moves to row 0, so H(3, 3) gets only the small change above
            // and stays within 0.02 of 1.
            H(c == 3 ? 0 : c, 3) += u(random);
        }
    solver.transformScene(H);
}

// Rodrigues' formula for 1 radian about (1, 1, 1) / sqrt(3); K is the cross-product matrix of that
// unit axis.
Matrix33 expectedFrameRotation() {
    const double k = 1.0 / std::sqrt(3.0), c = std::cos(1.0), s = std::sin(1.0);
    Matrix33 K;
    K(0, 0) = 0.0, K(0, 1) = -k, K(0, 2) = k;
    K(1, 0) = k, K(1, 1) = 0.0, K(1, 2) = -k;
    K(2, 0) = -k, K(2, 1) = k, K(2, 2) = 0.0;
    Matrix33 I;
    I.set_identity();
    return I + s * K + (1.0 - c) * K * K;
}

// Takes a copy because nth_element reorders it. The vector must not be empty, or the read goes
// past its end.
float upperMedian(std::vector<float> v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Solver and motion must match, since motion alone picks the kind of distortion and the final
// checks. A failed ASSERT leaves only this function, so a caller goes on to its next call.
template <class Solver>
void upgradeAndCheck(SyntheticSceneSetup::Motion motion) {
    SolvedScene solved(keyframeSetup(motion));
    Scene& scene = solved.scene();
    Solver solver(&scene);
    const bool nodal = motion == SyntheticSceneSetup::eRotating;
    makeProjective(solver, nodal);
    ASSERT_TRUE(solver.euclideanUpgrade(scene.cameras));
    EXPECT_TRUE(solver.outcome.metric);

    const Matrix33 R = scene.referenceCamera->projection.rotation;
    const Matrix33 E = expectedFrameRotation().transpose();
    // Two rotations an angle a apart differ by about sqrt(2) * a in this norm, so 0.02 allows some
    // 0.014 radians, or 0.8 degrees. Both signs are accepted.
    EXPECT_LT(std::min((R - E).frobenius_norm(), (R + E).frobenius_norm()), 0.02);
    EXPECT_LT(scene.rmsReprojectionError(scene.points), 0.5);
    // Normalised x runs from -1 to 1 over the image width, so a focal of 1000 pixels at width 2000
    // becomes 1.
    const double trueFocal = 2.0 * solved.s.setup.focalPixels / solved.s.setup.width;
    EXPECT_NEAR(scene.referenceCamera->normalisedProjection.intrinsics(0, 0), trueFocal,
                0.02 * trueFocal);
    if (!nodal) {
        std::vector<float> x, y, z;
        for (const Point3D* p : scene.points) {
            const GmVec3 q = inhomogeneous(p->position);
            x.push_back(q.x), y.push_back(q.y), z.push_back(q.z);
        }
        const float cx = upperMedian(x), cy = upperMedian(y), cz = upperMedian(z);
        std::vector<float> d;
        for (size_t i = 0; i < x.size(); ++i)
            d.push_back(std::sqrt((x[i] - cx) * (x[i] - cx) + (y[i] - cy) * (y[i] - cy) +
                                  (z[i] - cz) * (z[i] - cz)));
        EXPECT_NEAR(upperMedian(d), 1.0f, 0.05f);
        EXPECT_LT(std::fabs(cx) + std::fabs(cy) + std::fabs(cz), 0.05f);
    } else {
        // Directions stay directions; the reference camera stays at the origin.
        for (const Point3D* p : scene.points) EXPECT_EQ(p->position.w, 0.0f);
        EXPECT_LT(std::fabs(scene.referenceCamera->normalisedProjection.matrix(0, 3)) +
                      std::fabs(scene.referenceCamera->normalisedProjection.matrix(1, 3)) +
                      std::fabs(scene.referenceCamera->normalisedProjection.matrix(2, 3)),
                  1e-6);
    }
}

}  // namespace

// A projective keyframe set becomes metric in the metric frame: the
// reference camera turned by the fixed rotation, the focal found, and for a
// free camera the points about the origin at a median distance of 1.
TEST(EuclideanUpgrade, ProjectiveKeyframesBecomeMetric) {
    upgradeAndCheck<FreeSequentialStructureAndMotionSolver>(SyntheticSceneSetup::eFree);
    upgradeAndCheck<NodalSequentialStructureAndMotionSolver>(SyntheticSceneSetup::eRotating);
}

// No point left after the calibration (here none to start with): no metric
// frame from nothing.
TEST(EuclideanUpgrade, NoPointLeftFails) {
    SolvedScene solved(keyframeSetup(SyntheticSceneSetup::eFree));
    Scene& scene = solved.scene();
    while (!scene.points.empty()) scene.deletePoint(scene.points.back());
    FreeSequentialStructureAndMotionSolver solver(&scene);
    // Stays empty if nothing is thrown, so the comparison below also fails when the upgrade
    // wrongly succeeds.
    std::string text;
    try {
        solver.euclideanUpgrade(scene.cameras);
    } catch (const User::SolveFailed& e) {
        text = e.userMessage();
    }
    EXPECT_EQ(text, "Auto-calibration failed");
    EXPECT_FALSE(solver.outcome.metric);
}
