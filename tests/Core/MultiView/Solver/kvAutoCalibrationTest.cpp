#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_matrix.h>

#include "kvAutoCalibration.h"
#include "kvException.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvStructureAndMotionState.h"
#include "kvSyntheticScene.h"

using namespace Halden::MultiView;
using Halden::MultiView::Testing::SyntheticScene;
using Halden::MultiView::Testing::SyntheticSceneSetup;

namespace {

// A random, well-conditioned 4x4 transform (3x3 in the upper-left block for
// a rotation-only scene, whose points are directions).
vnl_matrix<double> randomTransform(uint32_t seed, bool nodal) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, 1.0);
    for (;;) {
        vnl_matrix<double> H(4, 4, 0.0);
        const unsigned size = nodal ? 3 : 4;
        for (unsigned r = 0; r < size; ++r)
            for (unsigned c = 0; c < size; ++c) H(r, c) = n(rng);
        if (nodal) H(3, 3) = 1.0;
        vnl_svd<double> svd(H);
        if (svd.W(3) / svd.W(0) > 0.1 || (nodal && svd.W(2) / svd.W(0) > 0.1)) return H;
    }
}

// A metric synthetic scene taken into a projective frame: cameras P * H,
// points H^-1 X.
std::unique_ptr<SyntheticScene> projectiveScene(SyntheticSceneSetup setup,
                                                const vnl_matrix<double>& H) {
    std::unique_ptr<SyntheticScene> s(new SyntheticScene(setup));
    s->applyTrueProjections();
    const bool nodal = setup.motion == SyntheticSceneSetup::eRotating;
    const vnl_matrix<double> Hinv = vnl_svd<double>(H).pinverse();
    for (size_t i = 0; i < s->scene->tracks.size(); ++i) {
        FeatureTrack* t = s->scene->tracks[i];
        const GmVec4& T = s->truePoints[i];
        const double X[4] = {T.x, T.y, T.z, nodal ? 0.0 : double(T.w)};
        double Y[4];
        for (unsigned r = 0; r < 4; ++r)
            Y[r] = Hinv(r, 0) * X[0] + Hinv(r, 1) * X[1] + Hinv(r, 2) * X[2] + Hinv(r, 3) * X[3];
        t->point = new Point3D(t, GmVec4(float(Y[0]), float(Y[1]), float(Y[2]), float(Y[3])));
        s->scene->points.push_back(t->point);
    }
    for (Camera* c : s->scene->cameras) {
        const vnl_matrix<double> P =
            vnl_matrix<double>(c->projection.matrix.data_block(), 3, 4) * H;
        Matrix34 Pm;
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned k = 0; k < 4; ++k) Pm(r, k) = P(r, k);
        c->setPixelProjection(Pm);
    }
    return s;
}

}  // namespace

// A metric scene in a random projective frame comes back metric: no skew, the
// principal point at the centre, square pixels, the focal length, every point
// of unit length and nearly all in front of the cameras.
TEST(AutoCalibration, projectiveScenesBecomeMetric) {
    struct Case {
        const char* name;
        bool nodal, focalGiven, constantFocal;
        uint32_t seed;
    } cases[] = {
        {"free, focal estimated", false, false, true, 3},
        {"free, focal varying", false, false, false, 4},
        {"free, focal known", false, true, true, 5},
        {"rotation only", true, false, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticSceneSetup setup;
        setup.cameraCount = 8;
        setup.pointCount = 120;
        setup.motion = c.nodal ? SyntheticSceneSetup::eRotating : SyntheticSceneSetup::eFree;
        setup.panDegrees = 40.0;
        auto s = projectiveScene(setup, randomTransform(c.seed, c.nodal));
        StructureAndMotionState state;
        state.scene = s->scene.get();
        state.settings.nodal = c.nodal;
        state.settings.constantFocal = c.constantFocal;
        if (c.focalGiven) {
            state.settings.focalGiven = state.settings.focalKnown = true;
            for (Camera* k : s->scene->cameras) k->focal = setup.focalPixels;
        }
        ASSERT_TRUE(autoCalibrate(state));

        const double w = setup.width, h = setup.height;
        for (const Camera* k : s->scene->cameras) {
            const Matrix33& K = k->projection.intrinsics;
            EXPECT_NEAR(K(0, 1) / K(0, 0), 0.0, 1e-3);
            EXPECT_NEAR((std::fabs(K(0, 2)) - 0.5 * w) / K(0, 0), 0.0, 1e-3);
            EXPECT_NEAR((std::fabs(K(1, 2)) - 0.5 * h) / K(0, 0), 0.0, 1e-3);
            EXPECT_NEAR(K(1, 1) / K(0, 0), 1.0, 1e-3);
            EXPECT_NEAR(K(0, 0) / setup.focalPixels, 1.0, 0.01);
        }
        size_t front = 0, total = 0;
        for (const Point3D* p : s->scene->points) {
            EXPECT_NEAR(p->position.length(), 1.0f, 1e-5f);
            for (const Camera* k : s->scene->cameras) {
                ++total;
                if (!k->isPointBehind(p->position)) ++front;
            }
        }
        EXPECT_GT(double(front), 0.9 * double(total));
    }
}

// When every focal weight puts the plane at infinity between the camera
// centres (here: one camera of inconsistent sign), the linear step fails.
TEST(AutoCalibration, linearFailureNamesTheCameraCount) {
    SyntheticSceneSetup setup;
    setup.cameraCount = 6;
    setup.pointCount = 60;
    auto s = projectiveScene(setup, randomTransform(9, false));
    const Matrix34 flipped = -s->scene->cameras[2]->projection.matrix;
    s->scene->cameras[2]->setPixelProjection(flipped);
    s->scene->cameras[5]->projection.reset();  // unsolved: not counted
    StructureAndMotionState state;
    state.scene = s->scene.get();
    vnl_matrix<double> H;
    try {
        calibrateLinear(state, H);
        FAIL() << "no failure";
    } catch (const Halden::Exceptions::User::SolveFailed& e) {
        EXPECT_EQ(e.userMessage(), "Linear auto-calibration failed with 5 cameras");
    }
}

// The focal ratio (focal length in half image widths) from the fundamental
// matrices of exact cameras, repeatably; with two solved cameras each draws
// the other.
TEST(AutoCalibration, focalRatioFromFundamentalMatrices) {
    SyntheticSceneSetup setup;
    setup.cameraCount = 7;
    auto s = projectiveScene(setup, randomTransform(2, false));
    double ratio = 0.0, again = 0.0;
    ASSERT_TRUE(estimateFocalRatio(ratio, s->scene->cameras));
    ASSERT_TRUE(estimateFocalRatio(again, s->scene->cameras));
    EXPECT_EQ(ratio, again);
    EXPECT_NEAR(ratio, 2.0 * setup.focalPixels / setup.width, 1e-3);

    for (size_t k = 2; k < s->scene->cameras.size(); ++k) s->scene->cameras[k]->projection.reset();
    ASSERT_TRUE(estimateFocalRatio(ratio, s->scene->cameras));
    EXPECT_NEAR(ratio, 2.0 * setup.focalPixels / setup.width, 1e-3);
    s->scene->cameras[1]->projection.reset();
    EXPECT_FALSE(estimateFocalRatio(ratio, s->scene->cameras));  // nothing to pair
}

// An essential matrix has residual 0 at focal 1 and only there.
TEST(AutoCalibration, focalResidualOfAnEssentialMatrix) {
    // E = [t]x R with t = (1, 0.3, 0.2) and R a turn of 0.5 about y.
    Matrix33 T(0.0), R(0.0);
    T(0, 1) = -0.2;
    T(0, 2) = 0.3;
    T(1, 0) = 0.2;
    T(1, 2) = -1.0;
    T(2, 0) = -0.3;
    T(2, 1) = 1.0;
    R(0, 0) = R(2, 2) = std::cos(0.5);
    R(0, 2) = std::sin(0.5);
    R(2, 0) = -std::sin(0.5);
    R(1, 1) = 1.0;
    const Matrix33 E = T * R;
    std::vector<Matrix33> list{E};
    FocalLengthLeastSquaresFunction f(&list, 1.0, 1.0);
    EXPECT_NEAR(focalResidual(1.0, f, E), 0.0, 1e-12);
    EXPECT_GT(focalResidual(2.0, f, E), 0.1);
    EXPECT_GT(focalResidual(0.5, f, E), 0.1);
    vnl_vector<double> x(1, 1.0), r(1);
    f.f(x, r);
    EXPECT_NEAR(r[0], 0.0, 1e-12);
}

// The quadric layout, rank three and the rectifying transform.
TEST(AutoCalibration, quadricHelpers) {
    vnl_vector<double> q(10);
    for (unsigned k = 0; k < 10; ++k) q[k] = double(k + 1);
    const vnl_matrix<double> Q = quadricFromVector(q);
    EXPECT_EQ(Q(2, 1), 6.0);
    EXPECT_EQ(Q(3, 2), 9.0);
    EXPECT_EQ(vectorFromQuadric(Q), q);

    vnl_matrix<double> R = Q;
    enforceRankThree(R);
    vnl_svd<double> svd(R);
    EXPECT_NEAR(svd.W(3), 0.0, 1e-12);
    EXPECT_NEAR(R.frobenius_norm(), 1.0, 1e-12);

    // diag(1, 1, 1, 0) is rectified by the identity.
    vnl_matrix<double> I(4, 4, 0.0);
    I(0, 0) = I(1, 1) = I(2, 2) = 1.0;
    const vnl_matrix<double> H = rectifyingHomography(I);
    for (unsigned r = 0; r < 4; ++r) {
        EXPECT_NEAR(std::fabs(H(r, r)), 1.0, 1e-12);
        EXPECT_EQ(H(r, 3), r == 3 ? 1.0 : 0.0);
    }
}

// Fewer than three cameras are not refined; the point term counts each
// usable point more on the minority side as 1000.
TEST(AutoCalibration, refinementRules) {
    StructureAndMotionState state;
    vnl_vector<double> q(10, 0.0);
    q[0] = 1.0;
    q[4] = 2.0;
    q[7] = 0.5;
    vnl_matrix<double> Q = quadricFromVector(q);
    const CalibrationCameras two(2, vnl_matrix<double>(3, 4, 1.0));
    EXPECT_EQ(refineCalibration(state, two, Q), rectifyingHomography(Q));
    EXPECT_EQ(Q, quadricFromVector(q));

    Point3D a, b, c, unusable;
    a.position = GmVec4(0.0f, 0.0f, 0.0f, 1.0f);
    b.position = GmVec4(0.0f, 0.0f, 0.0f, 1.0f);
    c.position = GmVec4(0.0f, 0.0f, 0.0f, -1.0f);
    unusable.position = GmVec4(0.0f, 0.0f, 0.0f, -1.0f);
    a.solved = b.solved = c.solved = true;
    unusable.solved = false;
    const std::vector<Point3D*> points{&a, &b, &c, &unusable};
    vnl_matrix<double> H(4, 4);
    H.set_identity();
    EXPECT_EQ(minorityCount(points, H), 1);

    CalibrationCameras cameras(3, vnl_matrix<double>(3, 4, 0.0));
    for (auto& P : cameras) P(0, 0) = P(1, 1) = P(2, 2) = 1.0;
    CalibrationLeastSquaresFunction f(10, 4 * 3 + 1);
    f.cameras = &cameras;
    f.setPoints(&points, H);
    EXPECT_EQ(f.baseline, 1);
    vnl_vector<double> x = vectorFromQuadric(quadricFromVector(q)), r(13);
    f.f(x, r);
    EXPECT_EQ(r[12], 0.0);
    f.baseline = 0;
    f.f(x, r);
    EXPECT_EQ(r[12], 1000.0);
}

// The pre-normalisation: K0 centred on each window with the focal guess
// width + height (a rotation-only solve never estimates one) or, when given,
// each camera's own focal length.
TEST(AutoCalibration, camerasArePreNormalisedWithTheFocalGuess) {
    for (bool given : {false, true}) {
        SCOPED_TRACE(given);
        SyntheticSceneSetup setup;
        setup.cameraCount = 3;
        setup.width = 1920;
        setup.height = 1080;
        setup.motion = SyntheticSceneSetup::eRotating;
        SyntheticScene s(setup);
        s.applyTrueProjections();
        s.scene->cameras[1]->projection.reset();
        for (size_t k = 0; k < 3; ++k) s.scene->cameras[k]->focal = 1000.0 + 100.0 * double(k);
        StructureAndMotionState state;
        state.scene = s.scene.get();
        state.settings.nodal = true;
        state.settings.focalGiven = given;
        CalibrationCameras list;
        normaliseCameras(state, list);
        ASSERT_EQ(list.size(), 2u);  // the unsolved camera is left out
        for (size_t n = 0; n < 2; ++n) {
            const Camera* c = s.scene->cameras[n == 0 ? 0 : 2];
            const double f = given ? c->focal : 3000.0;
            vnl_matrix<double> K0(3, 3, 0.0);
            K0(0, 0) = K0(1, 1) = f;
            K0(0, 2) = 960.0;
            K0(1, 2) = 540.0;
            K0(2, 2) = 1.0;
            const vnl_matrix<double> back = K0 * list[n];
            for (unsigned r = 0; r < 3; ++r)
                for (unsigned k = 0; k < 4; ++k)
                    EXPECT_NEAR(back(r, k), c->projection.matrix(r, k),
                                1e-9 * c->projection.matrix.frobenius_norm());
        }
    }
}
