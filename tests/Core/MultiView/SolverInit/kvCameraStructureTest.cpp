/*
 * Checks how a camera is solved from 3D points, and how points are created, refined, rejected and
 * transformed once cameras are known. The tests put some or all of a synthetic scene's known truth
 * in place, run a solver step and compare the outcome with that truth. Tracks, true points and
 * outlier marks share one index, as do cameras, true matrices and true centres, so lookups go
 * through positions in the scene's vectors. Some tests set outcome.metric by hand to switch
 * between the projective and the metric rules.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kvException.h"
#include "kvExceptionTemplate.h"
#include "kvSolverInitHelpers.h"
#include "kvStructureAndMotion.h"
#include "kvTrackTriangulation.h"

using namespace Halden::MultiView;
using namespace Halden::MultiView::Testing;
using namespace Halden::Exceptions;

namespace {

SyntheticSceneSetup freeSetup(int cameras = 6, int points = 80) {
    SyntheticSceneSetup setup;
    setup.cameraCount = cameras;
    setup.pointCount = points;
    return setup;
}

// A solved scene: true cameras (all keyframes) and true points on every track.
struct SolvedScene {
    explicit SolvedScene(const SyntheticSceneSetup& setup) : s(setup) {
        s.applyTrueProjections();
        markKeyframes(*s.scene);
        // truePoints[i] belongs to tracks[i], so this pairing relies on neither vector being
        // reordered since the synthetic scene was built.
        for (size_t i = 0; i < s.scene->tracks.size(); ++i)
            attachPoint(*s.scene, s.scene->tracks[i], s.truePoints[i]);
    }
    Scene& scene() { return *s.scene; }
    SyntheticScene s;
};

// A projection matrix is defined up to a nonzero factor, so both are brought to unit Frobenius
// norm and the closer of b and -b is taken. With B = -2A, b equals -a: the difference has norm 2
// and the sum norm 0, so b is flipped and the result is 0. A zero matrix must not be passed, since
// its norm is the divisor.
double relativeDifference(const Matrix34& A, const Matrix34& B) {
    // Up to scale and sign.
    const Matrix34 a = A / A.frobenius_norm();
    Matrix34 b = B / B.frobenius_norm();
    if ((a - b).frobenius_norm() > (a + b).frobenius_norm()) b = -b;
    return (a - b).frobenius_norm();
}

}  // namespace

TEST(CameraCalculation, ResectsFromUsablePointsOnly) {
    SolvedScene solved(freeSetup());
    FreeSequentialStructureAndMotionSolver solver(&solved.scene());
    Camera* camera = solved.scene().cameras[3];
    camera->projection.reset();
    camera->normalisedProjection.reset();
    EXPECT_EQ(solver.calculateCamera(camera), 1);
    ASSERT_TRUE(camera->projection.valid && camera->normalisedProjection.valid);
    EXPECT_LT(relativeDifference(camera->normalisedProjection.matrix, solved.s.trueProjections[3]),
              1e-3);
    EXPECT_EQ(solver.optimiseCamera(camera), 1);
    EXPECT_LT(relativeDifference(camera->normalisedProjection.matrix, solved.s.trueProjections[3]),
              1e-3);

    // Points that are not usable do not count: the camera fails with 0 points.
    for (Point3D* p : solved.scene().points) p->solved = false;
    try {
        solver.calculateCamera(camera);
        FAIL() << "no exception";
    } catch (const User::CalculateCameraFailed& e) {
        // The points are still attached to their tracks, so a count of 0 shows that the solved
        // flag decides which are used. The expected text comes from SolverText itself; the literal
        // wording is pinned by the next test.
        EXPECT_EQ(e.userMessage(), SolverText::calculateCameraFailed(camera->frame, 0, true));
    }
}

// Covers cameras with too few points for a solve. The calculate text adds the advice for a
// keyframe and uses the singular for one point; the optimise text has neither variation. Both
// errors carry the frame number as their one user value.
TEST(CameraCalculation, FailureTextsAndUnsolvedCamera) {
    struct Case {
        int points;
        bool keyframe;
        std::string calculateText;
        std::string optimiseText;
    };
    const std::string advice =
        " Reduce the keyframe separation or manually define a reference frame for the solve.\n";
    const Case cases[] = {
        {2, true, "Failed to calculate projection matrix at frame: 2 with 2 points." + advice,
         "Failed to optimize projection matrix at frame: 2 with 2 points"},
        {1, false, "Failed to calculate projection matrix at frame: 2 with 1 point.",
         "Failed to optimize projection matrix at frame: 2 with 1 points"},
    };
    registerErrorTemplates();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calculateText);
        SyntheticScene s(freeSetup());
        s.applyTrueProjections();
        Camera* camera = s.scene->cameras[2];
        camera->keyframe = c.keyframe;
        int given = 0;
        for (Feature* f : camera->features) {
            if (given == c.points) break;
            // truePoints follows the order of the scene's tracks, not of the camera's features, so
            // the track has to be looked up there first.
            const size_t index =
                size_t(std::find(s.scene->tracks.begin(), s.scene->tracks.end(), f->track) -
                       s.scene->tracks.begin());
            attachPoint(*s.scene, f->track, s.truePoints[index]);
            ++given;
        }
        FreeSequentialStructureAndMotionSolver solver(s.scene.get());
        try {
            solver.optimiseCamera(camera);
            ADD_FAILURE() << "optimiseCamera: no exception";
        } catch (const User::OptimiseCameraFailed& e) {
            EXPECT_EQ(e.userMessage(), c.optimiseText);
            ASSERT_EQ(e.userValues().size(), 1u);
            EXPECT_EQ(e.userValues()[0].doubleValue(), 2.0);
        }
        try {
            solver.calculateCamera(camera);
            ADD_FAILURE() << "calculateCamera: no exception";
        } catch (const User::CalculateCameraFailed& e) {
            EXPECT_EQ(e.userMessage(), c.calculateText);
            ASSERT_EQ(e.userValues().size(), 1u);
            EXPECT_EQ(e.userValues()[0].doubleValue(), 2.0);
        }
        // The camera came in with its true matrices, so both being invalid here shows that a
        // failed solve clears the old solution instead of leaving it in place.
        EXPECT_FALSE(camera->projection.valid);
        EXPECT_FALSE(camera->normalisedProjection.valid);
    }
}

TEST(CameraStructure, AddCreatesPointsUsableOnlyBeforeTheUpgrade) {
    for (bool metric : {false, true}) {
        SCOPED_TRACE(metric ? "metric" : "projective");
        SyntheticSceneSetup setup = freeSetup();
        setup.pixelNoise = 0.3;
        SyntheticScene s(setup);
        s.applyTrueProjections();
        markKeyframes(*s.scene);
        FreeSequentialStructureAndMotionSolver solver(s.scene.get());
        // A point created while the solve is projective is usable at once. When the outcome is
        // metric, a new point stays unsolved until a second pass has re-estimated it.
        solver.outcome.metric = metric;
        Camera* camera = s.scene->cameras[1];
        solver.addCameraStructure(camera);
        size_t seen = 0;
        for (const Feature* f : camera->features)
            if (f->track->valid) ++seen;
        // The scene starts without points, so these were made by this pass. A few tracks may fail
        // under noise: with 80 valid tracks the integer bound is 72, so at least 73 points are
        // needed.
        ASSERT_GT(s.scene->points.size(), seen * 9 / 10);
        for (const Point3D* p : s.scene->points) {
            EXPECT_EQ(p->solved, !metric);
            EXPECT_EQ(p->primaryTrack->point, p);
            EXPECT_EQ(p->error, 0.0f);
        }
        // Noise of 0.3 pixels is about 1e-3 normalised units.
        EXPECT_LT(maxReprojectionError(*s.scene), 5e-3);

        // A second pass re-estimates the existing points and makes them usable.
        solver.addCameraStructure(camera);
        for (const Point3D* p : s.scene->points) EXPECT_TRUE(p->solved);
    }
}

TEST(CameraStructure, RefusedReestimateDeletesThePointButKeepsTheTrack) {
    SyntheticSceneSetup setup = freeSetup(8, 120);
    setup.outlierFraction = 0.25;
    SolvedScene solved(setup);
    FreeSequentialStructureAndMotionSolver solver(&solved.scene());
    Camera* camera = solved.scene().cameras[4];
    solver.addCameraStructure(camera);
    int outliersChecked = 0;
    for (size_t i = 0; i < solved.scene().tracks.size(); ++i) {
        FeatureTrack* t = solved.scene().tracks[i];
        if (!t->getFeature(camera)) continue;
        EXPECT_TRUE(t->valid);
        // Outlier tracks with fewer than four features fall into neither branch: with so few views
        // a bad observation can still be fitted, so no result is required of them.
        if (solved.s.outlier[i] && t->features.size() >= 4) {
            EXPECT_EQ(t->point, nullptr);
            ++outliersChecked;
        } else if (!solved.s.outlier[i]) {
            EXPECT_NE(t->point, nullptr);
        }
    }
    EXPECT_GT(outliersChecked, 5);
}

// The threshold is 1.4826 * 2.5 times the median error, but at least the floor. For an even count
// the upper middle value is the median: 0.001 to 0.004 gives 0.003, hence about 0.0111. A median
// of 0.001 would give 0.0037 and is raised to the floor, which also serves an empty list. A NaN is
// dropped first, so 0.01, NaN, 0.02 has a median of 0.02.
TEST(CameraStructure, RejectionThreshold) {
    struct Case {
        std::vector<float> errors;
        float threshold;
    };
    const float floor = 0.0046584751f;
    const Case cases[] = {
        {{0.001f, 0.002f, 0.003f, 0.004f}, 1.4826f * 2.5f * 0.003f},
        {{0.004f, 0.001f, 0.003f, 0.002f}, 1.4826f * 2.5f * 0.003f},
        {{0.001f, 0.002f, 0.003f}, 1.4826f * 2.5f * 0.002f},
        {{0.001f, 0.0012f, 0.001f}, floor},
        {{1e-5f, 2e-5f}, floor},
        {{}, floor},
        {{0.01f, std::nanf(""), 0.02f}, 1.4826f * 2.5f * 0.02f},
    };
    EXPECT_NEAR(1.4826f * 2.5f * 0.003f, 0.0111f, 1e-4f);
    for (const Case& c : cases) {
        std::vector<float> errors = c.errors;
        EXPECT_FLOAT_EQ(structureRejectionThreshold(errors), c.threshold);
    }
    EXPECT_NEAR(floor, std::sqrt(9.0f / 414720.0f), 1e-9f);
    EXPECT_FLOAT_EQ(structureThreshold(), 1.0f / 720.0f);
}

TEST(CameraStructure, RejectDeletesBadAndBehindPoints) {
    SyntheticSceneSetup setup = freeSetup(6, 60);
    setup.verifiedFraction = 0.3;
    for (bool metric : {false, true}) {
        SCOPED_TRACE(metric ? "metric" : "projective");
        SolvedScene solved(setup);
        Scene& scene = solved.scene();
        Camera* camera = scene.cameras[2];
        // With no keyframe the error is the one of the camera's own view.
        for (Camera* c : scene.cameras) c->keyframe = false;
        // Two kinds of damage on the camera's tracks: a point moved far off
        // (error), and a point mirrored through the camera centre (zero
        // error, behind the camera), each on a verified and an unverified
        // track when there is one.
        std::vector<FeatureTrack*> moved, mirrored;
        bool movedVerified = false, movedPlain = false, mirroredVerified = false,
             mirroredPlain = false;
        const GmVec3 C = solved.s.trueCentres[2];
        for (Feature* f : camera->features) {
            FeatureTrack* t = f->track;
            GmVec4& X = t->point->position;
            if (!movedVerified && t->verified) {
                movedVerified = true;
                X.x += 0.5f;
                moved.push_back(t);
            } else if (!movedPlain && !t->verified) {
                movedPlain = true;
                X.x += 0.5f;
                moved.push_back(t);
            } else if (!mirroredVerified && t->verified) {
                mirroredVerified = true;
                // Reflection through the centre C, 2C - X: with C.x = 1 and X.x = 4 the new x is
                // -2. Point, centre and mirror image lie on one line, so the image position stays
                // the same while the depth changes sign. The formula expects w = 1.
                X = GmVec4(2.0f * C.x - X.x, 2.0f * C.y - X.y, 2.0f * C.z - X.z, 1.0f);
                mirrored.push_back(t);
            } else if (!mirroredPlain && !t->verified) {
                mirroredPlain = true;
                X = GmVec4(2.0f * C.x - X.x, 2.0f * C.y - X.y, 2.0f * C.z - X.z, 1.0f);
                mirrored.push_back(t);
            }
        }
        ASSERT_TRUE(movedVerified && movedPlain && mirroredVerified && mirroredPlain);
        const size_t before = scene.points.size();
        FreeSequentialStructureAndMotionSolver solver(&scene);
        solver.outcome.metric = metric;
        solver.rejectCameraStructure(camera);

        for (FeatureTrack* t : moved) {
            // Being verified protects a track from the error test: it keeps point and validity,
            // while the unverified one loses both.
            EXPECT_EQ(t->point != nullptr, t->verified);
            EXPECT_EQ(t->valid, t->verified);
        }
        // Verification gives no protection against chirality: in the metric case both mirrored
        // tracks lose point and validity. In the projective case the side of the camera has no
        // meaning yet, so both stay.
        for (FeatureTrack* t : mirrored) {
            // The mirrored point projects exactly; only chirality can reject it.
            EXPECT_EQ(t->point == nullptr, metric);
            EXPECT_EQ(t->valid, !metric);
            if (t->point) {
                EXPECT_LT(t->point->error, 1e-5f);
            }
        }
        // One moved point goes in either mode, the two mirrored ones in metric mode as well: from
        // 60 points, 59 are left in projective and 57 in metric.
        EXPECT_EQ(scene.points.size(), before - 1 - (metric ? 2 : 0));
        for (Feature* f : camera->features)
            if (f->track->point) {
                EXPECT_TRUE(f->track->valid);
            }
    }
}

// Cameras that rotate about one centre give no depth, so a point is a unit direction with w = 0.
// The expected direction is the true point divided by its length, which relies on that common
// centre being the origin.
TEST(CameraStructure, NodalTriangulationGivesDirectionsInFront) {
    SyntheticSceneSetup setup = freeSetup(5, 40);
    setup.motion = SyntheticSceneSetup::eRotating;
    SyntheticScene s(setup);
    s.applyTrueProjections();
    markKeyframes(*s.scene);
    NodalSequentialStructureAndMotionSolver solver(s.scene.get());
    Camera* camera = s.scene->cameras[0];
    int checked = 0;
    for (Feature* f : camera->features) {
        const size_t i =
            size_t(std::find(s.scene->tracks.begin(), s.scene->tracks.end(), f->track) -
                   s.scene->tracks.begin());
        const GmVec4& T = s.truePoints[i];
        const double n = std::sqrt(double(T.x) * T.x + double(T.y) * T.y + double(T.z) * T.z);
        TriangulationResult result;
        result.threshold = structureThreshold();
        // The last argument selects the start: true triangulates from the observations, false
        // refines the point already attached to the track.
        ASSERT_TRUE(solver.triangulateTrack(result, f, true));
        EXPECT_EQ(result.position.w, 0.0f);
        EXPECT_EQ(f->track->point, nullptr) << "the temporary start point stays behind";
        EXPECT_FALSE(camera->isPointBehind(result.position));
        EXPECT_NEAR(result.position.x, T.x / n, 1e-3);
        EXPECT_NEAR(result.position.y, T.y / n, 1e-3);
        EXPECT_NEAR(result.position.z, T.z / n, 1e-3);

        // Refined from the opposite direction, the answer is turned round
        // instead of refused.
        Point3D* p = attachPoint(*s.scene, f->track,
                                 GmVec4(float(-T.x / n), float(-T.y / n), float(-T.z / n), 0.0f));
        TriangulationResult again;
        again.threshold = structureThreshold();
        ASSERT_TRUE(solver.triangulateTrack(again, f, false));
        EXPECT_EQ(again.position.w, 0.0f);
        EXPECT_FALSE(camera->isPointBehind(again.position));
        EXPECT_NEAR(again.position.z, T.z / n, 1e-3);
        s.scene->deletePoint(p);
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

// Negating a projection matrix leaves image positions alone, since numerator and denominator both
// change sign, but turns the depth round. The projective solver has to accept that, as its signs
// are arbitrary; once the metric flag is set, the same input must be refused.
TEST(CameraStructure, FreeTriangulationRefusesPointsBehindOnceMetric) {
    SolvedScene solved(freeSetup(4, 20));
    Scene& scene = solved.scene();
    FreeSequentialStructureAndMotionSolver solver(&scene);
    Camera* camera = scene.cameras[1];
    Feature* f = camera->features[0];
    TriangulationResult result;
    result.threshold = structureThreshold();
    ASSERT_TRUE(solver.triangulateTrack(result, f, true));
    // The same cameras with every matrix negated see the point behind them.
    for (Camera* c : scene.cameras) c->setNormalisedProjection(-c->normalisedProjection.matrix);
    EXPECT_TRUE(solver.triangulateTrack(result, f, true));
    solver.outcome.metric = true;
    EXPECT_FALSE(solver.triangulateTrack(result, f, true));
}

TEST(CameraStructure, TransformSceneKeepsImagesAndNormalises) {
    SolvedScene solved(freeSetup(4, 30));
    Scene& scene = solved.scene();
    Camera* first = scene.cameras[0];
    // One point mirrored behind its first solved camera, the others scaled.
    Point3D* behind = scene.points[0];
    const GmVec3 C =
        solved.s.trueCentres[size_t(std::find(scene.cameras.begin(), scene.cameras.end(),
                                              behind->primaryTrack->features.front()->camera) -
                                    scene.cameras.begin())];
    GmVec4& B = behind->position;
    B = GmVec4(2.0f * C.x - B.x, 2.0f * C.y - B.y, 2.0f * C.z - B.z, 1.0f);
    for (size_t i = 1; i < scene.points.size(); ++i) {
        GmVec4& X = scene.points[i]->position;
        X = GmVec4(3.0f * X.x, 3.0f * X.y, 3.0f * X.z, 3.0f * X.w);
    }
    std::vector<GmVec4> original;
    for (const Point3D* p : scene.points) original.push_back(p->position);
    FreeSequentialStructureAndMotionSolver solver(&scene);

    // The identity moves nothing, which isolates the normalisation: camera matrices come out with
    // unit norm, and points as unit 4-vectors whose sign puts them in front. A point (0, 3, 0, 4)
    // would become (0, 0.6, 0, 0.8), or its negative if it was behind.
    vnl_matrix_fixed<double, 4, 4> I;
    I.set_identity();
    solver.transformScene(I);
    for (const Camera* c : scene.cameras)
        EXPECT_NEAR(c->normalisedProjection.matrix.frobenius_norm(), 1.0, 1e-12);
    for (size_t i = 0; i < scene.points.size(); ++i) {
        const GmVec4& X = scene.points[i]->position;
        const GmVec4& O = original[i];
        const double n = std::sqrt(double(O.x) * O.x + double(O.y) * O.y + double(O.z) * O.z +
                                   double(O.w) * O.w);
        const double sign = i == 0 ? -1.0 : 1.0;
        EXPECT_NEAR(X.x, sign * O.x / n, 1e-6);
        EXPECT_NEAR(X.w, sign * O.w / n, 1e-6);
    }

    // A general transform moves cameras and points together: every image
    // position stays where it was.
    const double t[16] = {1.2, 0.1,  -0.3, 0.5, 0.0,  0.9,  0.2,   -0.4,
                          0.3, -0.1, 1.1,  0.2, 0.05, 0.02, -0.01, 1.0};
    // vnl fills the matrix row by row, so the last row is 0.05, 0.02, -0.01, 1: a projective
    // transform that changes w too, which a rotation or translation would not.
    vnl_matrix_fixed<double, 4, 4> T(t);
    // Taken before the call. Points and cameras have to change by inverse matrices for their
    // product, and so the image, to survive; the rescaling to unit length cancels in the
    // projection.
    std::vector<GmVec2> images;
    for (const Point3D* p : scene.points)
        images.push_back(projectNormalised(first->normalisedProjection.matrix, p->position));
    solver.transformScene(T);
    for (size_t i = 0; i < scene.points.size(); ++i) {
        const GmVec2 x =
            projectNormalised(first->normalisedProjection.matrix, scene.points[i]->position);
        EXPECT_NEAR(x.x, images[i].x, 1e-5);
        EXPECT_NEAR(x.y, images[i].y, 1e-5);
    }
    // An unsolved camera is left alone.
    scene.cameras[3]->projection.reset();
    scene.cameras[3]->normalisedProjection.reset();
    solver.transformScene(T);
    EXPECT_FALSE(scene.cameras[3]->normalisedProjection.valid);
}
