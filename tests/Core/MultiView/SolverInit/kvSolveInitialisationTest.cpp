/*
 * Checks how a sequential solve starts, namely the cameras and points made from a pair or triplet,
 * and the score given to a pair. The scene tests build a synthetic scene, run an initialise call
 * while stderr is captured, then measure the projections left in the cameras and the worst
 * reprojection error in normalised units. The free solver handles moving cameras, the nodal one
 * cameras that only rotate, so their expected projections and points differ. The score test
 * bypasses synthetic scenes and feeds scorePair relations whose distances are placed by hand, so
 * each expected value can be worked out on paper.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kvFeatureMatch.h"
#include "kvSolverInitHelpers.h"
#include "kvStructureAndMotion.h"
#include "kvTwoViewRelation.h"

using namespace Halden::MultiView;
using namespace Halden::MultiView::Testing;

namespace {

// Tests that need another number of points overwrite pointCount on the returned setup, which must
// happen before the SyntheticScene is built from it.
SyntheticSceneSetup pairSetup(SyntheticSceneSetup::Motion motion, int cameras) {
    SyntheticSceneSetup setup;
    setup.motion = motion;
    setup.cameraCount = cameras;
    setup.pointCount = 120;
    setup.pixelNoise = 0.25;
    setup.seed = 7;
    return setup;
}

// Angle-free comparison of two directions up to scale and sign.
double directionDifference(const double a[3], const double b[3]) {
    // Neither vector may be zero: 0/0 would make the result NaN, and the EXPECT_LT on it would
    // then fail.
    const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    double plus = 0.0, minus = 0.0;
    for (int i = 0; i < 3; ++i) {
        plus += std::pow(a[i] / na - b[i] / nb, 2);
        minus += std::pow(a[i] / na + b[i] / nb, 2);
    }
    // Taking the smaller sum removes the sign: for (1,0,0) and (-2,0,0) plus is 4 and minus is 0,
    // so the result is 0. For nearly parallel vectors the value is close to the angle in radians.
    return std::sqrt(std::min(plus, minus));
}

// The canonical camera is diag(1, 1, -1) with a zero fourth column, scaled by 1/sqrt(3) so that
// its Frobenius norm is 1. The tolerance allows only a few rounding steps, because this matrix is
// set and not estimated.
void expectCanonical(const Camera* c) {
    const double s = 1.0 / std::sqrt(3.0);
    const double expected[3][4] = {{s, 0, 0, 0}, {0, s, 0, 0}, {0, 0, -s, 0}};
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned k = 0; k < 4; ++k)
            EXPECT_NEAR(c->normalisedProjection.matrix(r, k), expected[r][k], 1e-15);
}

// Noise of 0.25 pixels is under 1e-3 normalised units; the worst of a
// hundred views stays well below this.
const double kNoiseLevel = 4e-3;

}  // namespace

TEST(SolveInitialisation, FreePairIsCanonicalAndEpipolar) {
    SyntheticScene s(pairSetup(SyntheticSceneSetup::eFree, 2));
    Scene& scene = *s.scene;
    markKeyframes(scene);
    FreeSequentialStructureAndMotionSolver solver(&scene);
    solver.settings.log = Halden::Log::Sink::standardError();
    // gtest allows one stderr capture at a time, so each one has to be ended by GetCapturedStderr
    // before another starts.
    testing::internal::CaptureStderr();
    solver.initialiseFromPair(scene.cameras[0], scene.cameras[1]);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Initialize solve:\n0 1\n"), std::string::npos) << printed;

    expectCanonical(scene.cameras[0]);
    const Matrix34& P2 = scene.cameras[1]->normalisedProjection.matrix;
    ASSERT_TRUE(scene.cameras[1]->projection.valid);
    // A projection is defined only up to scale. Unit norm fixes the size but not the sign, which
    // is why the epipole below is compared by direction.
    EXPECT_NEAR(P2.frobenius_norm(), 1.0, 1e-12);
    // The fourth column is the epipole: the image of the first centre.
    const GmVec3& C1 = s.trueCentres[0];
    // The canonical first camera has its centre at (0, 0, 0, 1), and multiplying P2 by that picks
    // out its fourth column. The true projection applied to the true first centre must therefore
    // give the same direction.
    const Matrix34& T2 = s.trueProjections[1];
    double epipole[3], column[3];
    for (unsigned r = 0; r < 3; ++r) {
        epipole[r] = T2(r, 0) * C1.x + T2(r, 1) * C1.y + T2(r, 2) * C1.z + T2(r, 3);
        column[r] = P2(r, 3);
    }
    EXPECT_LT(directionDifference(epipole, column), 1e-2);

    // The structure comes from the second camera's tracks.
    EXPECT_GT(scene.points.size(), scene.cameras[1]->features.size() * 9 / 10);
    // maxReprojectionError returns 0 for a scene without points, so this bound means something
    // only together with the point count above. With 120 features that count must exceed 108.
    EXPECT_LT(maxReprojectionError(scene), kNoiseLevel);
}

// Cameras that only rotate share one centre, placed at the origin by the canonical first camera,
// so no projection has a translation part. Depth cannot be observed either, and the points are
// directions with w = 0.
TEST(SolveInitialisation, NodalPairAndTripletHaveZeroFourthColumns) {
    for (int cameras : {2, 3}) {
        SCOPED_TRACE(cameras);
        SyntheticScene s(pairSetup(SyntheticSceneSetup::eRotating, cameras));
        Scene& scene = *s.scene;
        markKeyframes(scene);
        NodalSequentialStructureAndMotionSolver solver(&scene);
        // The nodal message is read from the trace sink, whereas the free tests read theirs from
        // the log sink.
        solver.settings.trace = Halden::Log::Sink::standardError();
        testing::internal::CaptureStderr();
        if (cameras == 2)
            solver.initialiseFromPair(scene.cameras[0], scene.cameras[1]);
        else
            solver.initialiseFromTriplet(scene.cameras[0], scene.cameras[1], scene.cameras[2]);
        const std::string printed = testing::internal::GetCapturedStderr();
        // Position 0 requires the message to open the output; the free tests accept theirs
        // anywhere. The number of matches that follows is left open.
        EXPECT_EQ(printed.find(cameras == 2 ? "SfM Initialisation: 0, 1 num matches = "
                                            : "SfM Initialisation: 0, 1, 2 num matches = "),
                  0u)
            << printed;

        expectCanonical(scene.cameras[0]);
        for (const Camera* c : scene.cameras) {
            ASSERT_TRUE(c->normalisedProjection.valid);
            EXPECT_NEAR(c->normalisedProjection.matrix.frobenius_norm(), 1.0, 1e-12);
            // Compared exactly, since a fourth column that came out of an estimate would carry
            // small non-zero values.
            for (unsigned r = 0; r < 3; ++r) EXPECT_EQ(c->normalisedProjection.matrix(r, 3), 0.0);
        }
        // Directions from the first camera's tracks.
        EXPECT_GT(scene.points.size(), scene.cameras[0]->features.size() * 9 / 10);
        for (const Point3D* p : scene.points) EXPECT_EQ(p->position.w, 0.0f);
        EXPECT_LT(maxReprojectionError(scene), kNoiseLevel);
    }
}

// A homography has eight degrees of freedom and each match gives two equations, so fewer than four
// matches cannot determine one.
TEST(SolveInitialisation, NodalPairWithTooFewMatchesCopiesTheFirstCamera) {
    SyntheticSceneSetup setup = pairSetup(SyntheticSceneSetup::eRotating, 2);
    setup.pointCount = 3;
    SyntheticScene s(setup);
    markKeyframes(*s.scene);
    // Guards the premise of the test: with four or more tracks the ordinary estimate could run and
    // the comparison below would test something else.
    ASSERT_LT(s.scene->tracks.size(), 4u);
    NodalSequentialStructureAndMotionSolver solver(s.scene.get());
    testing::internal::CaptureStderr();
    solver.initialiseFromPair(s.scene->cameras[0], s.scene->cameras[1]);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.scene->cameras[1]->normalisedProjection.matrix,
              s.scene->cameras[0]->normalisedProjection.matrix);
}

TEST(SolveInitialisation, FreeTripletFromTheSecondCamera) {
    SyntheticScene s(pairSetup(SyntheticSceneSetup::eFree, 3));
    Scene& scene = *s.scene;
    markKeyframes(scene);
    FreeSequentialStructureAndMotionSolver solver(&scene);
    solver.settings.log = Halden::Log::Sink::standardError();
    testing::internal::CaptureStderr();
    solver.initialiseFromTriplet(scene.cameras[0], scene.cameras[1], scene.cameras[2]);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Initialize solve:\n0 1 2\n"), std::string::npos) << printed;
    for (const Camera* c : scene.cameras) {
        ASSERT_TRUE(c->normalisedProjection.valid);
        EXPECT_NEAR(c->normalisedProjection.matrix.frobenius_norm(), 1.0, 1e-12);
    }
    // The bound counts the second camera's features, as for the free pair, while the nodal test
    // counts the first camera's.
    EXPECT_GT(scene.points.size(), scene.cameras[1]->features.size() * 9 / 10);
    EXPECT_LT(maxReprojectionError(scene), kNoiseLevel);
}

TEST(SolveInitialisation, WithoutMatchesNoPointIsMade) {
    // No shared track: the free pair has no fundamental matrix, the free
    // triplet no three-view solution.
    SyntheticSceneSetup setup = pairSetup(SyntheticSceneSetup::eFree, 3);
    setup.pointCount = 0;
    SyntheticScene s(setup);
    FreeSequentialStructureAndMotionSolver solver(s.scene.get());
    testing::internal::CaptureStderr();
    solver.initialiseFromPair(s.scene->cameras[0], s.scene->cameras[1]);
    // Runs on the same solver and scene as the pair before it, so it also meets whatever state
    // that call left behind.
    solver.initialiseFromTriplet(s.scene->cameras[0], s.scene->cameras[1], s.scene->cameras[2]);
    testing::internal::GetCapturedStderr();
    for (const Camera* c : s.scene->cameras) {
        // A camera may be left without a projection here; what is ruled out is one marked valid
        // that holds NaN or infinity.
        if (!c->normalisedProjection.valid) continue;
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned k = 0; k < 4; ++k)
                EXPECT_TRUE(std::isfinite(c->normalisedProjection.matrix(r, k)));
    }
    EXPECT_TRUE(s.scene->points.empty());
}

// Scores from hand-made relations: the first features at the origin, the
// second ones displaced along x by multiples of 1/8 (exact in float), the
// homography the identity.
class PairScores : public ::testing::Test {
protected:
    // Builds one match per entry, whose distance under the identity homography is d/8. With
    // tracked false no track is set, and both scores are then expected to be -1. The returned
    // pointer stays owned by the fixture and is valid until TearDown.
    TwoViewRelation* relation(const std::vector<double>& eighths, bool tracked = true) {
        relations.emplace_back(new TwoViewRelation(nullptr, nullptr));
        TwoViewRelation* r = relations.back().get();
        for (double d : eighths) {
            features.emplace_back(new Feature());
            Feature* a = features.back().get();
            features.emplace_back(new Feature());
            Feature* b = features.back().get();
            a->normalisedPosition = GmVec2(0.0f, 0.0f);
            b->normalisedPosition = GmVec2(float(d / 8.0), 0.0f);
            if (tracked) a->track = &track;
            r->matches.push_back(new FeatureMatch(a, b, 0));
        }
        return r;
    }
    void TearDown() override {
        // The relations go first, while the features their matches point to still exist. The track
        // pointers are then cleared because the fixture's track was never told of these features.
        relations.clear();
        for (auto& f : features) f->track = nullptr;
    }

    Scene scene;
    FeatureTrack track;
    // Held by pointer so that a Feature keeps its address when the vector grows; the matches store
    // raw pointers to them.
    std::vector<std::unique_ptr<Feature>> features;
    std::vector<std::unique_ptr<TwoViewRelation>> relations;
};

// With n matches and k = min(n - 1, 9), the free score is n times the sum of the distances below
// the (k+1)-th smallest, divided by k. The nodal score is n divided by the sorted distance at
// index n/2. For 1/8 to 4/8 that gives 4 * (6/8 / 3) = 1 and 4 / (3/8) = 10.67, so larger
// distances raise the free score and lower the nodal one.
TEST_F(PairScores, FreeAndNodalRules) {
    FreeSequentialStructureAndMotionSolver free(&scene);
    NodalSequentialStructureAndMotionSolver nodal(&scene);
    struct Case {
        const char* name;
        std::vector<double> eighths;
        bool tracked;
        double freeScore;
        double nodalScore;
    };
    // Expected when the middle distance is 0, as 4 / 0 is infinite in floating point;
    // EXPECT_DOUBLE_EQ accepts two equal infinities.
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        // k = 9: the nine smallest below the tenth, 45/8 in all.
        {"ten distances",
         {10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
         true,
         10.0 * (45.0 / 8.0 / 9.0),
         10.0 / (6.0 / 8.0)},
        // Values equal to the tenth-smallest are left out, n stays 10.
        {"ties with the tenth",
         {1, 2, 3, 4, 5, 6, 7, 8, 8, 8},
         true,
         10.0 * (28.0 / 8.0 / 9.0),
         10.0 / (6.0 / 8.0)},
        {"four distances", {4, 1, 3, 2}, true, 4.0 * (6.0 / 8.0 / 3.0), 4.0 / (3.0 / 8.0)},
        {"untracked matches", {1, 2, 3}, false, -1.0, -1.0},
        {"no match", {}, true, -1.0, -1.0},
        {"identical positions", {0, 0, 0, 0}, true, 0.0, inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoViewRelation* r = relation(c.eighths, c.tracked);
        // NaN compares unequal even to itself, so it needs a check of its own.
        if (std::isnan(c.freeScore))
            EXPECT_TRUE(std::isnan(free.scorePair(*r)));
        else
            EXPECT_DOUBLE_EQ(free.scorePair(*r), c.freeScore);
        EXPECT_DOUBLE_EQ(nodal.scorePair(*r), c.nodalScore);
    }
    // One match: k = 0 and the quotient 0/0.
    EXPECT_TRUE(std::isnan(free.scorePair(*relation({3}))));
    // The middle of a single distance is that distance, so the nodal score stays finite at 8/3.
    EXPECT_DOUBLE_EQ(nodal.scorePair(*relation({3})), 1.0 / (3.0 / 8.0));
}
