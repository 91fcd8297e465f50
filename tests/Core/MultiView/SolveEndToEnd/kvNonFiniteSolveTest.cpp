// Non-finite numbers in the analysis (a NaN position read back from a stored
// scene, an infinite lens-corrected position, a corrupt camera) must never
// reach vnl's decompositions, which abort the process on them: features at
// such positions take no part, estimators report no estimate, and the solve
// ends with success or with its own failure texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kvBundleAdjuster.h"
#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureMatch.h"
#include "kvFeatureTrack.h"
#include "kvFundamentalMatrix.h"
#include "kvHomography.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewUtilities.h"
#include "kvSolveTestHelpers.h"
#include "kvStructureAndMotion.h"
#include "kvTrackTriangulation.h"
#include "kvTriangulation.h"
#include "kvTwoViewRelation.h"

using namespace Halden::MultiView;
using namespace Halden::MultiView::Testing;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

SyntheticSceneSetup twelveCameras() {
    SyntheticSceneSetup s;
    s.cameraCount = 12;
    s.pointCount = 120;
    s.pixelNoise = 0.2;
    s.seed = 3;
    return s;
}

enum class Outcome { eSolved, eRefused, eFailedWithText };

// The effect's Solve Camera: the stages in order; a stage's false or one of
// the solver's user exceptions ends the solve with its text. Any other
// exception fails the test by escaping.
template <class Solver>
Outcome solveLikeTheEffect(Scene& scene, int32_t lastFrame, std::string* text = nullptr) {
    Solver solver(&scene);
    solver.settings.firstFrame = 0;
    solver.settings.lastFrame = lastFrame;
    try {
        if (!solver.selectKeyframes(0.7f) || !solver.initialise(false) ||
            !solver.solve(false, nullptr, 0.1, 1.0)) {
            if (text) *text = solver.outcome.message;
            return Outcome::eRefused;
        }
        solver.normaliseCoordinateFrame();
    } catch (const Halden::Exceptions::User::UserException& e) {
        if (text) *text = std::string(e.className()) + ": " + e.userMessage();
        return Outcome::eFailedWithText;
    }
    return Outcome::eSolved;
}

int solvedCameras(const Scene& scene) {
    int n = 0;
    for (const Camera* c : scene.cameras) n += c->projection.valid ? 1 : 0;
    return n;
}

bool finiteCamerasAndPoints(const Scene& scene) {
    for (const Camera* c : scene.cameras)
        if (c->projection.valid && !c->normalisedProjection.matrix.is_finite()) return false;
    for (const Point3D* p : scene.points)
        if (!isFinite(p->position)) return false;
    return true;
}

// The matches of the tracks two cameras share, owned.
struct Matches {
    Matches(const Camera* a, const Camera* b) {
        for (Feature* f : a->features)
            if (Feature* g = f->track ? f->track->getFeature(b) : nullptr)
                list.push_back(new FeatureMatch(f, g, 0));
    }
    ~Matches() {
        for (FeatureMatch* m : list) delete m;
    }
    FeatureMatchList list;
};

}  // namespace

// One feature of one track at (NaN, 100): the others still solve every
// camera, with finite cameras and points and a finite error, and the stored
// position is left as it was.
TEST(NonFiniteSolve, ANaNFeatureTakesNoPartAndTheRestSolves) {
    for (auto motion : {SyntheticSceneSetup::eFree, SyntheticSceneSetup::eRotating}) {
        SCOPED_TRACE(motion == SyntheticSceneSetup::eFree ? "free" : "rotating");
        SyntheticSceneSetup setup = twelveCameras();
        setup.motion = motion;
        SyntheticScene clip(setup);
        Feature* f = clip.scene->cameras[5]->features[3];
        f->setPosition(GmVec2(kNaN, 100.0f));
        std::string text;
        const Outcome o =
            motion == SyntheticSceneSetup::eFree
                ? solveLikeTheEffect<FreeSequentialStructureAndMotionSolver>(*clip.scene, 11, &text)
                : solveLikeTheEffect<NodalSequentialStructureAndMotionSolver>(*clip.scene, 11,
                                                                              &text);
        ASSERT_EQ(o, Outcome::eSolved) << text;
        EXPECT_EQ(solvedCameras(*clip.scene), 12);
        EXPECT_TRUE(finiteCamerasAndPoints(*clip.scene));
        // As good as without the feature: the noise is 0.2 pixels.
        EXPECT_LT(clip.scene->rmsReprojectionError(clip.scene->points), 0.5);
        EXPECT_TRUE(std::isnan(f->position.x));
        EXPECT_EQ(f->position.y, 100.0f);
    }
}

// A known lens with c0 = -1 corrects a feature at normalised radius 1 (pixel
// (720, 288) of the 720 x 576 window) to infinity: that feature takes no
// part, and the solve ends without a signal.
TEST(NonFiniteSolve, AnInfiniteCorrectedPositionTakesNoPart) {
    SyntheticSceneSetup setup = twelveCameras();
    setup.lens.setCoefficient(0, -1.0f);
    SyntheticScene clip(setup);
    Camera* camera = clip.scene->cameras[4];
    Feature* f = camera->features[0];
    f->setPosition(GmVec2(720.0f, 288.0f));
    ASSERT_FALSE(isFinite(camera->correctedFeaturePosition(f, clip.scene->lensModel)));
    std::string text;
    const Outcome o =
        solveLikeTheEffect<FreeSequentialStructureAndMotionSolver>(*clip.scene, 11, &text);
    EXPECT_NE(o, Outcome::eRefused) << text;
    if (o == Outcome::eSolved) {
        EXPECT_EQ(solvedCameras(*clip.scene), 12);
        EXPECT_TRUE(finiteCamerasAndPoints(*clip.scene));
    }
    EXPECT_EQ(f->position.x, 720.0f);  // the tracked position is back
}

// The two-view estimators on the matches of two cameras, a fifth of them at
// NaN or infinite positions: the robust homography and fundamental matrix
// find their estimate from the rest and score it with a finite number, the
// relation fits, and triangulation refuses a track through such a feature.
TEST(NonFiniteEstimators, RobustEstimatorsSkipNonFiniteSamples) {
    SyntheticSceneSetup setup = twelveCameras();
    setup.pixelNoise = 0.0;
    SyntheticScene clip(setup);
    Camera* a = clip.scene->cameras[0];
    Camera* b = clip.scene->cameras[1];
    Matches matches(a, b);
    ASSERT_GT(matches.list.size(), 50u);
    for (size_t i = 0; i < matches.list.size(); i += 5)
        matches.list[i]->feature2->setPosition(GmVec2(i % 10 ? kInf : kNaN, 100.0f));

    HomographyCalculator homography;
    homography.setMatches(&matches.list);
    EXPECT_TRUE(homography.calculate());
    EXPECT_TRUE(homography.homography.is_finite());
    EXPECT_TRUE(std::isfinite(homography.score()));

    FeatureMatchList inliers;
    FundamentalMatrixCalculator fundamental(500, 1e-5);
    fundamental.inliers = &inliers;
    fundamental.setMatches(matches.list);
    Matrix33 F;
    F.set_identity();
    EXPECT_TRUE(fundamental.calculate(F));
    EXPECT_TRUE(F.is_finite());
    EXPECT_TRUE(std::isfinite(fundamental.gric(F)));
    EXPECT_GT(inliers.size(), matches.list.size() / 2);
    for (const FeatureMatch* m : inliers) EXPECT_TRUE(isMeasured(m));

    TwoViewRelation relation(a, b);
    relation.fit(false, 0.5f);
    EXPECT_TRUE(relation.fundamentalEstimated || relation.homographyEstimated);
    EXPECT_FALSE(relation.matches.empty());
    for (const FeatureMatch* m : relation.matches) EXPECT_TRUE(isMeasured(m));

    // Every match non-finite: no estimate, never a NaN score.
    for (FeatureMatch* m : matches.list) m->feature1->setPosition(GmVec2(kNaN, kNaN));
    HomographyCalculator none;
    none.setMatches(&matches.list);
    EXPECT_FALSE(none.calculate());
    EXPECT_FALSE(std::isnan(none.score()));
    FundamentalMatrixCalculator noF(100, 1e-5);
    noF.setMatches(matches.list);
    EXPECT_FALSE(noF.calculate(F));
}

TEST(NonFiniteEstimators, TriangulationAndResectionRefuseNonFiniteInput) {
    SolvedScene solved(twelveCameras());
    Scene& scene = solved.scene();
    Feature* seed = scene.cameras[2]->features[0];
    TriangulationResult result;
    result.threshold = 1e-4f;
    ASSERT_TRUE(triangulateTrack(result, seed, seed->camera->normalisedProjection.matrix, false));
    EXPECT_TRUE(result.accepted);

    // The seed unmeasured: no estimate. Another feature of the track
    // unmeasured: the rest triangulate.
    const GmVec2 kept = seed->position;
    seed->setPosition(GmVec2(kNaN, 1.0f));
    EXPECT_FALSE(triangulateTrack(result, seed, seed->camera->normalisedProjection.matrix, false));
    seed->setPosition(kept);
    for (Feature* g : seed->track->features)
        if (g != seed) {
            g->setPosition(GmVec2(kInf, -kInf));
            break;
        }
    EXPECT_TRUE(triangulateTrack(result, seed, seed->camera->normalisedProjection.matrix, false));
    EXPECT_TRUE(isFinite(result.position));

    // Values that overflow on the way give the largest error, no point.
    GmVec4 point;
    const std::vector<Matrix34> projections(2, Matrix34(1e300));
    const std::vector<GmVec2> observations(2, GmVec2(3e38f, 3e38f));
    EXPECT_GT(triangulateLinear(point, projections, observations, true), 1e38f);
    // A camera matrix that is not finite has no decomposition.
    Matrix34 broken(0.5);
    broken(1, 2) = double(kNaN);
    ProjectionMatrix decomposed;
    decomposed.set(broken);
    EXPECT_FALSE(decomposed.valid);
    Matrix44 T;
    EXPECT_FALSE(MultiViewUtilities::canonicalTransform(T, broken));

    // A camera whose neighbours carry a NaN matrix still resects from the
    // rest; one whose every feature is NaN fails with the solver's text.
    FreeSequentialStructureAndMotionSolver solver(&scene);
    scene.cameras[3]->normalisedProjection.matrix(0, 0) = double(kNaN);
    EXPECT_EQ(solver.calculateCamera(scene.cameras[4]), 1);
    EXPECT_TRUE(scene.cameras[4]->normalisedProjection.matrix.is_finite());
    for (Feature* f : scene.cameras[6]->features) f->setPosition(GmVec2(kNaN, kNaN));
    EXPECT_THROW(solver.calculateCamera(scene.cameras[6]),
                 Halden::Exceptions::User::CalculateCameraFailed);
    EXPECT_FALSE(scene.cameras[6]->projection.valid);

    // Bundle adjustment keeps its hands off the NaN camera's numbers and
    // leaves every other camera and point finite.
    bundleAdjust(solver, scene.cameras, 0.001);
    for (size_t i = 0; i < scene.cameras.size(); ++i)
        if (i != 3 && scene.cameras[i]->projection.valid) {
            EXPECT_TRUE(scene.cameras[i]->normalisedProjection.matrix.is_finite()) << i;
        }
    for (const Point3D* p : scene.points) EXPECT_TRUE(isFinite(p->position));
}

// Random non-finite values in feature positions, the lens and the cameras
// and points of small synthetic scenes, run through a whole solve or through
// the per-camera steps, structure and bundle adjustment of a solved scene:
// never a signal, only results or the solver's own failures. 200 rounds in
// four blocks of their own seed, so that a parallel run spreads them.
class NonFiniteFuzz : public ::testing::TestWithParam<int> {};

TEST_P(NonFiniteFuzz, RandomNonFiniteValuesNeverAbort) {
    const int block = GetParam();
    std::mt19937 random(26u + uint32_t(block));
    const float specials[] = {kNaN, kInf, -kInf, 3e38f, -1e30f};
    auto special = [&] { return specials[random() % 5]; };
    int solves = 0, solved = 0, failures = 0;
    for (int round = 50 * block; round < 50 * block + 50; ++round) {
        SCOPED_TRACE(round);
        SyntheticSceneSetup setup;
        setup.cameraCount = 5;
        setup.pointCount = 30;
        setup.pixelNoise = 0.2;
        setup.seed = uint32_t(round + 1);
        setup.motion = round % 4 == 3 ? SyntheticSceneSetup::eRotating : SyntheticSceneSetup::eFree;
        SolvedScene world(setup);
        Scene& scene = world.scene();

        const int hits = 1 + int(random() % 6);
        for (int k = 0; k < hits; ++k) {
            Camera* c = scene.cameras[random() % scene.cameras.size()];
            switch (random() % 5) {
                case 0:
                case 1: {
                    Feature* f = c->features[random() % c->features.size()];
                    f->setPosition(random() % 2 ? GmVec2(special(), f->position.y)
                                                : GmVec2(f->position.x, special()));
                    break;
                }
                case 2:
                    scene.lensModel.setCoefficient(int(random() % 2), special());
                    break;
                case 3:
                    c->normalisedProjection.matrix(random() % 3, random() % 4) = double(special());
                    break;
                default:
                    if (!scene.points.empty())
                        scene.points[random() % scene.points.size()]->position[int(random() % 4)] =
                            special();
            }
        }

        try {
            if (round % 6 == 0) {
                // Forget the truth and solve from the tracks alone.
                for (Camera* c : scene.cameras) {
                    c->projection.reset();
                    c->normalisedProjection.reset();
                    c->keyframe = false;
                }
                for (Point3D* p : std::vector<Point3D*>(scene.points)) scene.deletePoint(p);
                const Outcome o =
                    setup.motion == SyntheticSceneSetup::eFree
                        ? solveLikeTheEffect<FreeSequentialStructureAndMotionSolver>(scene, 4)
                        : solveLikeTheEffect<NodalSequentialStructureAndMotionSolver>(scene, 4);
                ++solves;
                solved += o == Outcome::eSolved ? 1 : 0;
            } else {
                FreeSequentialStructureAndMotionSolver solver(&scene);
                solver.outcome.metric = true;
                for (Camera* c : scene.cameras) {
                    try {
                        solver.calculateCamera(c);
                        solver.optimiseCamera(c);
                    } catch (const Halden::Exceptions::User::UserException&) {
                        ++failures;
                    }
                }
                solver.addStructure();
                bundleAdjust(solver, scene.cameras, 0.001);
                if (round % 3 == 0) solver.finalOptimisation();
            }
        } catch (const Halden::Exceptions::User::UserException&) {
            ++failures;
        }
    }
    // Most rounds hit only a few numbers: the solver is still at work.
    std::printf("fuzz: %d of %d solves solved; %d failures with a text\n", solved, solves,
                failures);
    EXPECT_GT(solved, 0);
}

INSTANTIATE_TEST_SUITE_P(Blocks, NonFiniteFuzz, ::testing::Range(0, 4));
