/*
 * Checks the effect's camera solve end to end on synthetic clips whose projections are known. Each
 * test builds a clip, swaps its cameras and tracks into an effect on a fake host, runs the solve
 * and reads the messages back. The accuracy test also compares the camera keys with the truth and
 * loads the saved strings into a second effect. A solve fixes the world only up to a similarity,
 * so the helpers take out the best common alignment before they measure the largest error left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <vnl/algo/vnl_determinant.h>
#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_det.h>

#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvSyntheticScene.h"
#include "kvVantageSolveSupport.h"

namespace MultiView = Halden::MultiView;
using MultiView::Testing::SyntheticScene;
using MultiView::Testing::SyntheticSceneSetup;

namespace {

const double kPi = 3.14159265358979323846;

// The accuracy test repeats the 960 x 540 size and the focal length of 1000 as literals, so a
// change here must be made there too.
SyntheticSceneSetup clipSetup(SyntheticSceneSetup::Motion motion) {
    SyntheticSceneSetup s;
    s.motion = motion;
    s.cameraCount = 120;
    s.pointCount = 300;
    s.width = 960;
    s.height = 540;
    s.focalPixels = 1000.0;
    s.pixelNoise = 0.3;
    s.outlierFraction = 0.05;
    s.panDegrees = 30.0;
    s.baseline = 4.0;
    s.seed = 7;
    return s;
}

// Moves the clip's cameras, tracks and points into the effect's scene.
void adopt(MultiView::Scene& into, MultiView::Scene& from) {
    // Swapping leaves each record in exactly one scene; the clip's scene gets whatever the effect
    // held. The order of the cameras is kept, so index i still matches the clip's true projections
    // and centres.
    std::swap(into.cameras, from.cameras);
    std::swap(into.tracks, from.tracks);
    std::swap(into.points, from.points);
    std::swap(into.nextTrackId, from.nextTrackId);
    into.lensModel = from.lensModel;
}

vnl_matrix_fixed<double, 3, 3> axisRotation(int axis, double degrees) {
    const double a = degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    vnl_matrix_fixed<double, 3, 3> R;
    R.set_identity();
    // The cyclic indices keep the turn right-handed about each axis: axis 1 gives i = 2, j = 0, so
    // 90 degrees about y takes z to x.
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    R(i, i) = c;
    R(i, j) = -s;
    R(j, i) = s;
    R(j, j) = c;
    return R;
}

// The world-to-camera rotation of a camera record: Ry Rx Rz is its inverse.
vnl_matrix_fixed<double, 3, 3> viewRotation(const Halden::CameraValue& c) {
    return (axisRotation(1, c.rotation[1]) * axisRotation(0, c.rotation[0]) *
            axisRotation(2, c.rotation[2]))
        .transpose();
}

// Largest angle (degrees) between solved and true rotations once the best
// common rotation is taken out.
double rotationError(const std::vector<vnl_matrix_fixed<double, 3, 3>>& solved,
                     const std::vector<vnl_matrix_fixed<double, 3, 3>>& truth) {
    // The two worlds differ by a rotation G with truth = solved * G. With M = U W V^T, the G that
    // fits all frames best in the least-squares sense is U V^T.
    vnl_matrix<double> M(3, 3, 0.0);
    for (std::size_t i = 0; i < solved.size(); ++i)
        M += (solved[i].transpose() * truth[i]).as_matrix();
    vnl_svd<double> svd(M);
    const vnl_matrix<double> G = svd.U() * svd.V().transpose();
    double worst = 0.0;
    for (std::size_t i = 0; i < solved.size(); ++i) {
        const vnl_matrix<double> D = (solved[i].as_matrix() * G).transpose() * truth[i].as_matrix();
        // A rotation by angle a has trace 1 + 2 cos(a), so a trace of 1 means 90 degrees. Rounding
        // can push the cosine just past 1, where acos gives NaN, and std::max would then silently
        // keep the old worst.
        const double c = std::max(-1.0, std::min(1.0, (D(0, 0) + D(1, 1) + D(2, 2) - 1.0) / 2.0));
        worst = std::max(worst, std::acos(c));
    }
    return worst * 180.0 / kPi;
}

// Largest centre distance after the best similarity onto the truth,
// relative to the length of the true path.
double centreError(const std::vector<vnl_vector<double>>& solved,
                   const std::vector<vnl_vector<double>>& truth) {
    // Both lists must be in frame order, as the path is summed between neighbours, and the centres
    // must move, as their spread and the path length are divisors.
    const std::size_t n = solved.size();
    vnl_vector<double> ms(3, 0.0), mt(3, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        ms += solved[i] / double(n);
        mt += truth[i] / double(n);
    }
    vnl_matrix<double> S(3, 3, 0.0);
    double vs = 0.0, path = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        S += outer_product(truth[i] - mt, solved[i] - ms);
        vs += dot_product(solved[i] - ms, solved[i] - ms);
        if (i > 0) path += (truth[i] - truth[i - 1]).magnitude();
    }
    vnl_svd<double> svd(S);
    vnl_matrix<double> D(3, 3, 0.0);
    D(0, 0) = D(1, 1) = 1.0;
    // Turns a reflection into a proper rotation by flipping the weakest singular direction;
    // otherwise a mirrored path could pass as a perfect fit.
    D(2, 2) = vnl_determinant(svd.U() * svd.V().transpose()) < 0 ? -1.0 : 1.0;
    const vnl_matrix<double> R = svd.U() * D * svd.V().transpose();
    double trace = 0.0;
    for (unsigned k = 0; k < 3; ++k) trace += svd.W(k) * D(k, k);
    // The least-squares scale: solved centres at half the true size give a trace of twice vs, so s
    // = 2.
    const double s = trace / vs;
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        worst = std::max(worst, (s * (R * (solved[i] - ms)) + mt - truth[i]).magnitude());
    return worst / path;
}

// The Solve Camera button on clips of a free and of a rotating camera
// (unknown constant focal length): the effect's camera parameter keeps the
// library's accuracy.
TEST(SolveAccuracy, ButtonSolvesFreeAndRotatingClips) {
    for (auto motion : {SyntheticSceneSetup::eFree, SyntheticSceneSetup::eRotating}) {
        const bool free = motion == SyntheticSceneSetup::eFree;
        SCOPED_TRACE(free ? "free" : "rotating");
        SyntheticScene clip(clipSetup(motion));
        // The argument is one less than the clip's camera count, here and in the two-frame test.
        VantageTest::EffectOnHost on(119);
        on.host.clip("source")->region = GmBox2(0.0f, 960.0f, 0.0f, 540.0f);
        on.host.ints["cameraMotion"] = free ? 1 : 0;
        on.host.ints["focalLengthType"] = 4;
        adopt(on.scene(), *clip.scene);
        on.effect->solveCameraPressed();

        ASSERT_EQ(on.host.messages.size(), 1u);
        const std::string text = on.host.messages[0].text;
        VantageTest::SolvedMessage solved;
        ASSERT_TRUE(VantageTest::parseSolvedMessage(text, solved)) << text;
        EXPECT_LT(solved.error, 0.5);
        std::printf("%s: %s\n", free ? "free" : "rotating", text.c_str());

        std::vector<vnl_matrix_fixed<double, 3, 3>> solvedR, trueR;
        std::vector<vnl_vector<double>> solvedC, trueC;
        double focalError = 0.0;
        for (std::size_t i = 0; i < on.scene().cameras.size(); ++i) {
            const double frame = on.scene().cameras[i]->frame;
            ASSERT_TRUE(on.scene().cameras[i]->projection.valid) << "frame " << frame;
            const std::string entry = "myCam@" + std::to_string(int(frame));
            EXPECT_EQ(on.host.groupOf(entry), "Camera Data Key") << entry;
            const Halden::CameraValue& c = on.host.cameraKeys["myCam"][frame];
            // The key holds the focal length for a film width of 36, so 37.5 * 960 / 36 = 1000
            // pixels is exact.
            focalError =
                std::max(focalError, std::fabs(c.focalLength * 960.0 / 36.0 - 1000.0) / 1000.0);
            solvedR.push_back(viewRotation(c));
            MultiView::ProjectionMatrix truth;
            truth.set(clip.trueProjections[i]);
            vnl_matrix_fixed<double, 3, 3> R = truth.rotation;
            // A projection matrix is defined only up to sign, so its decomposition may give a
            // rotation of determinant -1; negating a 3 x 3 matrix flips that sign.
            if (vnl_det(R) < 0.0) R *= -1.0;
            trueR.push_back(R);
            vnl_vector<double> centre(3), trueCentre(3);
            for (int k = 0; k < 3; ++k) centre[k] = c.translation[k];
            trueCentre[0] = clip.trueCentres[i].x;
            trueCentre[1] = clip.trueCentres[i].y;
            trueCentre[2] = clip.trueCentres[i].z;
            solvedC.push_back(centre);
            trueC.push_back(trueCentre);
        }
        EXPECT_EQ(on.host.cameraKeys["myCam"].size(), on.scene().cameras.size());
        // Counts the writes themselves, since a second write to the same frame would not change
        // the number of keys.
        int keyed = 0;
        for (const auto& g : on.host.groups)
            for (const std::string& w : g.writes) keyed += w.rfind("myCam@", 0) == 0;
        EXPECT_EQ(std::size_t(keyed), on.scene().cameras.size()) << "a frame keyed twice";
        const double rotation = rotationError(solvedR, trueR);
        // The rotating clip has no path to measure centres against, so centreError is not called
        // for it.
        const double centres = free ? centreError(solvedC, trueC) : 0.0;
        std::printf("focal %.4f %% rotation %.4f deg centres %.4f %%\n", 100.0 * focalError,
                    rotation, 100.0 * centres);
        // The free clip comes to about 0.07 % and 0.033 degrees, the
        // rotating one to 0.03 % and 0.018 degrees.
        EXPECT_LT(focalError, 0.0015);
        EXPECT_LT(rotation, 0.045);
        if (free) {
            EXPECT_LT(centres, 0.001);
        }

        // The saved store reads back solved.
        VantageTest::EffectOnHost reader(119);
        // The reader gets no scene, only the two strings, so a solved state can come from nowhere
        // but the saved data.
        reader.host.strings["serialData"] = on.host.strings["serialData"];
        reader.host.strings["serialDataVersion"] = on.host.strings["serialDataVersion"];
        EXPECT_TRUE(reader.effect->loadDataStore());
        EXPECT_TRUE(reader.effect->isPrincipalViewSolved());
    }
}

// Unknown Lens needs more than one pair of keyframes to estimate the lens.
TEST(SolveAccuracy, UnknownLensOnTwoFramesFailsWithItsAdvice) {
    SyntheticSceneSetup setup = clipSetup(SyntheticSceneSetup::eFree);
    setup.cameraCount = 2;
    // Without noise and outliers, bad tracks cannot be the reason the solve fails.
    setup.pixelNoise = 0.0;
    setup.outlierFraction = 0.0;
    SyntheticScene clip(setup);
    VantageTest::EffectOnHost on(1);
    on.host.ints["lensDistortionType"] = 3;
    // Two frames are enough for the rest of a solve of a turning camera.
    on.host.ints["cameraMotion"] = 0;
    adopt(on.scene(), *clip.scene);
    EXPECT_FALSE(on.effect->solveCamera());
    ASSERT_EQ(on.host.messages.size(), 1u);
    // The whole text is compared, so any rewording of the message in the effect must be repeated
    // here.
    EXPECT_EQ(on.host.messages[0].text,
              "Solve failed.\nTry to track more frames or to set the Lens distortion model to "
              "something else than Unknown Lens.");
}

}  // namespace
