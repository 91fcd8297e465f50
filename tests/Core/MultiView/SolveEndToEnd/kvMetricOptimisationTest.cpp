#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kvCameraModel.h"
#include "kvMetricOptimisation.h"
#include "kvMpUtilPthread.h"
#include "kvSolveTestHelpers.h"
#include "kvStructureAndMotionState.h"

using namespace Halden::MultiView;
using namespace Halden::MultiView::Testing;

namespace {

SyntheticSceneSetup freeSetup(int cameras, int points, double noise) {
    SyntheticSceneSetup s;
    s.cameraCount = cameras;
    s.pointCount = points;
    s.pixelNoise = noise;
    return s;
}

StructureAndMotionState metricState(Scene& scene, bool constantFocal) {
    StructureAndMotionState state;
    state.scene = &scene;
    state.outcome.metric = true;
    state.settings.constantFocal = constantFocal;
    return state;
}

// Moves every camera a little off the truth: a small rotation and shift of
// its frame and a focal a few per cent off.
void perturbCameras(Scene& scene, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (Camera* c : scene.cameras) {
        if (!c->normalisedProjection.valid) continue;
        double w[3] = {0.01 * u(random), 0.01 * u(random), 0.01 * u(random)};
        const Matrix33 R = CameraModel::rotationFromVector(w);
        Matrix33 F;
        F.set_identity();
        F(0, 0) = F(1, 1) = 1.0 + 0.03 * u(random);
        Matrix34 P = c->normalisedProjection.matrix;
        Matrix33 left;
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned k = 0; k < 3; ++k) left(r, k) = P(r, k);
        left = F * left * R;
        for (unsigned r = 0; r < 3; ++r) {
            for (unsigned k = 0; k < 3; ++k) P(r, k) = left(r, k);
            P(r, 3) += 0.02 * u(random);
        }
        c->setNormalisedProjection(P);
    }
}

double rms(const Scene& scene) {
    return scene.rmsReprojectionError(scene.points);
}

}  // namespace

// With one focal for the clip every camera ends on the mean of the starting
// focals; with a varying focal each camera finds its own, close to the true.
TEST(MetricOptimisation, PerturbedCamerasReturnToTheirFeatures) {
    for (bool constantFocal : {true, false}) {
        SCOPED_TRACE(constantFocal);
        SolvedScene solved(freeSetup(8, 80, 0.3));
        Scene& scene = solved.scene();
        perturbCameras(scene, 7);
        double meanFocal = 0.0;
        for (const Camera* c : scene.cameras) meanFocal += c->normalisedProjection.intrinsics(0, 0);
        meanFocal /= double(scene.cameras.size());
        const double before = rms(scene);
        ASSERT_GT(before, 1.0);

        optimiseMetricCameras(metricState(scene, constantFocal), scene.cameras, false);

        EXPECT_LT(rms(scene), 0.5);
        const double trueFocal = 2.0 * solved.s.setup.focalPixels / solved.s.setup.width;
        for (const Camera* c : scene.cameras) {
            const double f = c->normalisedProjection.intrinsics(0, 0);
            if (constantFocal)
                EXPECT_NEAR(f, meanFocal, 1e-9 * meanFocal);
            else
                EXPECT_NEAR(f, trueFocal, 0.05 * trueFocal);
        }
    }
}

// The cameras are refined each on its own and the points each on its own,
// shared between the threads: the result is the same to the bit whatever
// the number of processors, with one focal or a focal per camera.
TEST(MetricOptimisation, TheSameCamerasAndPointsOnAnyProcessorCount) {
    for (bool constantFocal : {true, false}) {
        SCOPED_TRACE(constantFocal);
        auto run = [&](int processors) {
            SolvedScene solved(freeSetup(24, 150, 0.3));
            Scene& scene = solved.scene();
            perturbCameras(scene, 5);
            const int saved = Halden::Thread::processorCount();
            Halden::Thread::setProcessorCount(processors);
            optimiseMetricCameras(metricState(scene, constantFocal), scene.cameras, false);
            Halden::Thread::setProcessorCount(saved);
            return SceneSnapshot(scene);
        };
        const SceneSnapshot one = run(1);
        for (int processors : {2, 5, 15}) {
            SCOPED_TRACE(processors);
            EXPECT_TRUE(run(processors) == one);
        }
    }
}

// Cameras outside the list, unsolved cameras in it and points no listed
// camera sees are left alone.
TEST(MetricOptimisation, OnlyListedSolvedCamerasAndTheirPointsMove) {
    SolvedScene solved(freeSetup(10, 120, 0.3));
    Scene& scene = solved.scene();
    perturbCameras(scene, 3);
    // Ten points that the listed cameras do not see.
    for (size_t i = 0; i < 10; ++i)
        for (Camera* c : {scene.cameras[0], scene.cameras[1]})
            if (Feature* f = scene.points[i]->primaryTrack->getFeature(c)) c->deleteFeature(f);
    scene.cameras[2]->projection.reset();
    scene.cameras[2]->normalisedProjection.reset();
    const SceneSnapshot before(scene);
    const std::vector<Camera*> list = {scene.cameras[0], scene.cameras[1], scene.cameras[2]};

    optimiseMetricCameras(metricState(scene, true), list, false);

    const SceneSnapshot after(scene);
    EXPECT_FALSE(scene.cameras[2]->projection.valid);
    for (size_t i = 3; i < scene.cameras.size(); ++i)
        EXPECT_EQ(std::memcmp(before.projections[i].data_block(), after.projections[i].data_block(),
                              12 * sizeof(double)),
                  0);
    int untouched = 0, moved = 0;
    for (size_t i = 0; i < scene.points.size(); ++i) {
        const FeatureTrack* t = scene.points[i]->primaryTrack;
        const bool seen = t->getFeature(scene.cameras[0]) || t->getFeature(scene.cameras[1]);
        const bool same =
            std::memcmp(&before.positions[i], &after.positions[i], sizeof(GmVec4)) == 0;
        if (!seen) {
            EXPECT_TRUE(same);
            ++untouched;
        } else if (!same) {
            ++moved;
        }
    }
    EXPECT_GT(untouched, 0);
    EXPECT_GT(moved, 0);
}

// A free-focal metric camera has 7 parameters: 3 features with points (6
// residuals) leave it as it is, 4 (8 residuals) refine it.
TEST(MetricOptimisation, CameraGroupNeedsAsManyResidualsAsParameters) {
    for (int kept : {3, 4}) {
        SCOPED_TRACE(kept);
        SolvedScene solved(freeSetup(4, 40, 0.0));
        Scene& scene = solved.scene();
        Camera* camera = scene.cameras[1];
        int seen = 0;
        std::vector<Point3D*> drop;
        for (Point3D* p : scene.points)
            if (!p->primaryTrack->getFeature(camera) || ++seen > kept) drop.push_back(p);
        for (Point3D* p : drop) scene.deletePoint(p);
        perturbCameras(scene, 11);

        StructureAndMotionState state = metricState(scene, false);
        ConstrainedCameraModel model;
        CameraModel::initialise(model.model, *camera, state);
        ASSERT_EQ(CameraModel::parameterCount(model.model), 7);
        const Matrix34 start = camera->normalisedProjection.matrix;
        optimiseCameraGroup({camera}, {&model});
        const bool unchanged =
            std::memcmp(start.data_block(), camera->normalisedProjection.matrix.data_block(),
                        12 * sizeof(double)) == 0;
        EXPECT_EQ(unchanged, kept == 3);
    }
}

// A lens without coefficients first gains the r^2 term, then both; the fit
// finds the lens the features were distorted with. Without permission the
// lens and the feature positions stay as they are. Either way the cameras'
// scratch counters end at 0.
TEST(MetricOptimisation, LensRefinementFindsTheDistortion) {
    for (bool allow : {true, false}) {
        SCOPED_TRACE(allow);
        SyntheticSceneSetup setup = freeSetup(8, 150, 0.2);
        setup.lens.setCoefficient(0, 0.04f);
        SolvedScene solved(setup);
        Scene& scene = solved.scene();
        scene.lensModel = Halden::LensDistortion::LensModel();
        for (Camera* c : scene.cameras) c->sharedTrackCount = 7.0;
        const std::vector<GmVec2> positions = allPositions(scene);
        const double before = rms(scene);

        StructureAndMotionState state = metricState(scene, true);
        state.settings.refineLens = true;
        optimiseMetricCameras(state, scene.cameras, allow);

        if (allow) {
            ASSERT_EQ(scene.lensModel.coefficients.size(), 2u);
            EXPECT_NEAR(scene.lensModel.coefficients[0], 0.04f, 0.004f);
            EXPECT_LT(rms(scene), 0.5 * before);
            for (const Camera* c : scene.cameras) EXPECT_EQ(c->sharedTrackCount, 0.0);
        } else {
            EXPECT_TRUE(scene.lensModel.coefficients.empty());
            EXPECT_TRUE(sameBits(positions, allPositions(scene)));
        }
    }
}

// Nothing solved in the list: nothing to optimise, but a refined lens still
// gains its two terms.
TEST(MetricOptimisation, NoSolvedCameraStillGivesTheLensTwoTerms) {
    SolvedScene solved(freeSetup(3, 20, 0.0));
    Scene& scene = solved.scene();
    for (Camera* c : scene.cameras) {
        c->projection.reset();
        c->normalisedProjection.reset();
    }
    scene.lensModel = Halden::LensDistortion::LensModel();
    const SceneSnapshot before(scene);
    StructureAndMotionState state = metricState(scene, true);
    state.settings.refineLens = true;
    optimiseMetricCameras(state, scene.cameras, true);
    EXPECT_TRUE(SceneSnapshot(scene) == before);
    ASSERT_EQ(scene.lensModel.coefficients.size(), 2u);
    EXPECT_EQ(scene.lensModel.coefficients[0], 0.0f);
    EXPECT_EQ(scene.lensModel.coefficients[1], 0.0f);
}

// A two-view rig (the second view 0.3 to the side of the first, turned
// alike): with the distance and convergence constraints on, perturbed
// cameras still return to their features and every frame keeps the rig's
// inter-axial distance.
TEST(MetricOptimisation, RigConstraintsKeepAConsistentRig) {
    SolvedScene solved(freeSetup(6, 120, 0.3));
    Scene& scene = solved.scene();
    const size_t frames = solved.s.trueProjections.size();
    const double W = solved.s.setup.width, H = solved.s.setup.height;
    std::mt19937 random(9);
    std::normal_distribution<double> noise(0.0, 0.3);
    for (size_t i = 0; i < frames; ++i) {
        Camera* first = scene.cameras[2 * i];
        Camera* c = scene.addCamera(1, first->window, first->frame, 1.0f, 1.0f);
        Matrix34 P = solved.s.trueProjections[i];
        // Centre moved by +0.3 along the world x axis.
        for (unsigned r = 0; r < 3; ++r) P(r, 3) -= 0.3 * P(r, 0);
        c->setNormalisedProjection(P);
        for (size_t k = 0; k < scene.tracks.size(); ++k) {
            if (solved.s.outlier[k]) continue;
            double w;
            const GmVec2 x = projectNormalised(P, solved.s.truePoints[k], &w);
            if (!(w > 0.0) || std::fabs(x.x) >= 1.0f || std::fabs(x.y) >= 1.0f) continue;
            Feature* f = new Feature(c);
            f->setPosition(GmVec2(float((double(x.x) + 1.0) * W / 2.0 + noise(random)),
                                  float((double(x.y) + 1.0) * H / 2.0 + noise(random))));
            c->features.push_back(f);
            scene.tracks[k]->addFeature(f, 1.0f);
        }
    }
    ASSERT_EQ(scene.cameras.size(), 2 * frames);
    ASSERT_EQ(scene.cameras[1]->view, 1);
    perturbCameras(scene, 5);

    StructureAndMotionState state = metricState(scene, true);
    state.settings.numberOfViews = 2;
    state.settings.constraints = {StructureAndMotionSettings::eConstantInterAxialDistance,
                                  StructureAndMotionSettings::eConstantInterAxialConvergence};
    optimiseMetricCameras(state, scene.cameras, false);

    EXPECT_LT(rms(scene), 0.6);
    std::vector<double> distances;
    for (size_t i = 0; i < frames; ++i)
        distances.push_back(
            (scene.cameras[2 * i + 1]->projection.centre - scene.cameras[2 * i]->projection.centre)
                .magnitude());
    // The scale of the scene is the truth's (the frame is not changed).
    for (double d : distances) EXPECT_NEAR(d, 0.3, 0.01);
}
