#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include <vnl/algo/vnl_determinant.h>
#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_det.h>

#include "kvMpUtilPthread.h"
#include "kvProgress.h"
#include "kvSolveTestHelpers.h"
#include "kvStructureAndMotion.h"

using namespace Halden::MultiView;
using namespace Halden::MultiView::Testing;

namespace {

SyntheticSceneSetup clipSetup(SyntheticSceneSetup::Motion motion) {
    SyntheticSceneSetup s;
    s.motion = motion;
    s.cameraCount = 100;
    s.pointCount = 300;
    s.pixelNoise = 0.3;
    s.outlierFraction = 0.05;
    s.panDegrees = 30.0;
    s.baseline = 4.0;
    s.seed = 5;
    return s;
}

// Runs the solver as the effect's Solve Camera does.
template <class Solver>
void solveLikeTheEffect(Scene& scene, int32_t lastFrame) {
    Solver solver(&scene);
    solver.settings.firstFrame = 0;
    solver.settings.lastFrame = lastFrame;
    ASSERT_TRUE(solver.selectKeyframes(0.7f)) << solver.outcome.message;
    ASSERT_TRUE(solver.initialise(false)) << solver.outcome.message;
    ASSERT_TRUE(solver.solve(false, nullptr, 0.1, 1.0)) << solver.outcome.message;
    solver.normaliseCoordinateFrame();
}

// The rotation that best maps the solved rotations onto the true ones
// (R_true ~ R_solved * G), and the largest angle left after it.
double largestRotationError(const std::vector<Matrix33>& solved,
                            const std::vector<Matrix33>& truth) {
    vnl_matrix<double> M(3, 3, 0.0);
    for (size_t i = 0; i < solved.size(); ++i) M += (solved[i].transpose() * truth[i]).as_matrix();
    vnl_svd<double> svd(M);
    vnl_matrix<double> G = svd.U() * svd.V().transpose();
    double worst = 0.0;
    for (size_t i = 0; i < solved.size(); ++i) {
        const vnl_matrix<double> D = (solved[i].as_matrix() * G).transpose() * truth[i].as_matrix();
        const double c = std::max(-1.0, std::min(1.0, (D(0, 0) + D(1, 1) + D(2, 2) - 1.0) / 2.0));
        worst = std::max(worst, std::acos(c));
    }
    return worst;
}

// Similarity alignment of the solved centres onto the true ones; the
// largest remaining distance relative to the size of the true path.
double largestCentreError(const std::vector<vnl_vector<double>>& solved,
                          const std::vector<GmVec3>& truth) {
    const size_t n = solved.size();
    vnl_vector<double> ms(3, 0.0), mt(3, 0.0);
    std::vector<vnl_vector<double>> t(n, vnl_vector<double>(3));
    for (size_t i = 0; i < n; ++i) {
        t[i][0] = truth[i].x, t[i][1] = truth[i].y, t[i][2] = truth[i].z;
        ms += solved[i] / double(n);
        mt += t[i] / double(n);
    }
    vnl_matrix<double> S(3, 3, 0.0);
    double vs = 0.0, extent = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const vnl_vector<double> a = solved[i] - ms, b = t[i] - mt;
        S += outer_product(b, a);
        vs += dot_product(a, a);
        extent = std::max(extent, b.magnitude());
    }
    vnl_svd<double> svd(S);
    vnl_matrix<double> D(3, 3, 0.0);
    D(0, 0) = D(1, 1) = 1.0;
    D(2, 2) = vnl_determinant(svd.U() * svd.V().transpose()) < 0 ? -1.0 : 1.0;
    const vnl_matrix<double> R = svd.U() * D * svd.V().transpose();
    double trace = 0.0;
    for (unsigned k = 0; k < 3; ++k) trace += svd.W(k) * D(k, k);
    const double s = trace / vs;
    double worst = 0.0;
    for (size_t i = 0; i < n; ++i)
        worst = std::max(worst, (s * (R * (solved[i] - ms)) + mt - t[i]).magnitude());
    return worst / extent;
}

struct Outcome {
    bool everyCameraSolved = true;
    double rms = 0.0;
    double focalError = 0.0;  // relative
    double rotationError = 0.0;
    double centreError = 0.0;  // relative to the path's extent
    double largestCentre = 0.0;
};

// A proper rotation from a decomposition, whatever the projection's sign.
Matrix33 properRotation(const ProjectionMatrix& P) {
    Matrix33 R = P.rotation;
    if (vnl_det(R) < 0.0) R *= -1.0;
    return R;
}

Outcome judge(const SyntheticScene& truth, const Scene& scene) {
    Outcome o;
    std::vector<Matrix33> solvedRotations, trueRotations;
    std::vector<vnl_vector<double>> centres;
    std::vector<GmVec3> trueCentres;
    const double trueFocal = 2.0 * truth.setup.focalPixels / truth.setup.width;
    for (size_t i = 0; i < scene.cameras.size(); ++i) {
        const Camera* c = scene.cameras[i];
        if (!c->projection.valid) {
            o.everyCameraSolved = false;
            continue;
        }
        o.focalError =
            std::max(o.focalError,
                     std::fabs(c->normalisedProjection.intrinsics(0, 0) - trueFocal) / trueFocal);
        ProjectionMatrix trueProjection;
        trueProjection.set(truth.trueProjections[i]);
        solvedRotations.push_back(properRotation(c->normalisedProjection));
        trueRotations.push_back(properRotation(trueProjection));
        centres.push_back(c->projection.centre);
        trueCentres.push_back(truth.trueCentres[i]);
        o.largestCentre = std::max(o.largestCentre, c->projection.centre.magnitude());
    }
    o.rms = scene.rmsReprojectionError(scene.points);
    o.rotationError = largestRotationError(solvedRotations, trueRotations);
    if (truth.setup.motion == SyntheticSceneSetup::eFree)
        o.centreError = largestCentreError(centres, trueCentres);
    return o;
}

}  // namespace

// About 100 frames of a free and of a rotating camera, 300 tracks with 0.3
// pixel noise and 5 % outliers: every camera solved, reprojection under half a
// pixel, path and rotations as the truth up to the gauge, focal within 0.2 %
// (the last adjustment refines it against every track), rotations within
// 0.1 degree, measured positions untouched.
TEST(SolveEndToEnd, SyntheticClipsSolveToTheTruth) {
    for (auto motion : {SyntheticSceneSetup::eFree, SyntheticSceneSetup::eRotating}) {
        SCOPED_TRACE(motion == SyntheticSceneSetup::eFree ? "free" : "rotating");
        SyntheticScene clip(clipSetup(motion));
        Scene& scene = *clip.scene;
        const std::vector<GmVec2> measured = allPositions(scene);
        const auto start = std::chrono::steady_clock::now();
        if (motion == SyntheticSceneSetup::eFree)
            solveLikeTheEffect<FreeSequentialStructureAndMotionSolver>(scene, 99);
        else
            solveLikeTheEffect<NodalSequentialStructureAndMotionSolver>(scene, 99);
        if (HasFatalFailure()) return;
        std::printf(
            "solve took %.1f s\n",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

        const Outcome o = judge(clip, scene);
        std::printf("rms %.3f focal %.4f rotation %.5f centre %.5f\n", o.rms, o.focalError,
                    o.rotationError, o.centreError);
        EXPECT_TRUE(o.everyCameraSolved);
        EXPECT_LT(o.rms, 0.5);
        EXPECT_LT(o.focalError, 0.002);
        EXPECT_LT(o.rotationError, 0.1 * M_PI / 180.0);
        if (motion == SyntheticSceneSetup::eFree)
            EXPECT_LT(o.centreError, 0.01);
        else
            EXPECT_LT(o.largestCentre, 1e-6);
        EXPECT_TRUE(sameBits(measured, allPositions(scene)));
    }
}

// Two solves of the same clip with the same number of workers give the same
// cameras and points bit for bit.
TEST(SolveEndToEnd, RepeatableWithAPinnedWorkerCount) {
    const int saved = Halden::Thread::processorCount();
    Halden::Thread::setProcessorCount(3);
    SyntheticSceneSetup setup = clipSetup(SyntheticSceneSetup::eFree);
    setup.cameraCount = 40;
    setup.pointCount = 150;
    SyntheticScene first(setup), second(setup);
    solveLikeTheEffect<FreeSequentialStructureAndMotionSolver>(*first.scene, 39);
    solveLikeTheEffect<FreeSequentialStructureAndMotionSolver>(*second.scene, 39);
    Halden::Thread::setProcessorCount(saved);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(SceneSnapshot(*first.scene) == SceneSnapshot(*second.scene));
    EXPECT_FALSE(first.scene->points.empty());
}

// A lens given 30 % off and refined during the solve ends within a tenth of
// the true first coefficient, barrel and pincushion alike; one search from
// the start moves it by a hundredth at most and stopped some 20 % short.
TEST(SolveEndToEnd, RefinedLensReachesTheTruthFromAStartOff) {
    for (float k1 : {-0.15f, 0.08f}) {
        SCOPED_TRACE(k1);
        SyntheticSceneSetup setup = clipSetup(SyntheticSceneSetup::eFree);
        setup.cameraCount = 60;
        setup.lens.setCoefficient(0, k1);
        SyntheticScene s(setup);
        s.scene->lensModel.setCoefficient(0, 0.7f * k1);
        FreeSequentialStructureAndMotionSolver solver(s.scene.get());
        solver.settings.firstFrame = 0;
        solver.settings.lastFrame = 59;
        solver.settings.refineLens = true;
        testing::internal::CaptureStderr();
        const bool ok = solver.selectKeyframes(0.7f) && solver.initialise(false) &&
                        solver.solve(false, nullptr, 0.1, 1.0);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << solver.outcome.message;
        const float found = s.scene->lensModel.coefficient(0);
        EXPECT_NEAR(found, k1, 0.1f * std::fabs(k1));
    }
}
