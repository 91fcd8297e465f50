#include <gtest/gtest.h>

#include <vnl/vnl_inverse.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include <vnl/vnl_vector.h>

#include "kvBundleAdjuster.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvStructureAndMotionState.h"
#include "kvSyntheticScene.h"

using namespace Halden::MultiView;
using Halden::MultiView::Testing::SyntheticScene;
using Halden::MultiView::Testing::SyntheticSceneSetup;

namespace {

// A synthetic scene solved with the truth, with one point per track.
std::unique_ptr<SyntheticScene> solvedScene(SyntheticSceneSetup setup) {
    std::unique_ptr<SyntheticScene> s(new SyntheticScene(setup));
    s->applyTrueProjections();
    for (size_t i = 0; i < s->scene->tracks.size(); ++i) {
        FeatureTrack* t = s->scene->tracks[i];
        GmVec4 X = s->truePoints[i];
        if (setup.motion == SyntheticSceneSetup::eRotating) X.w = 0.0f;
        t->point = new Point3D(t, X);
        s->scene->points.push_back(t->point);
    }
    return s;
}

StructureAndMotionState stateFor(Scene* scene, bool metric, bool nodal) {
    StructureAndMotionState state;
    state.scene = scene;
    state.outcome.metric = metric;
    state.settings.nodal = nodal;
    return state;
}

// Moves cameras from `first` on and every point off the truth, through the
// adjuster's own parametrisation so that metric cameras stay metric.
void perturb(SyntheticScene& s, const StructureAndMotionState& state, size_t first,
             double cameraNoise, double pointNoise, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, 1.0);
    std::unique_ptr<BundleAdjuster> a(BundleAdjuster::create(state));
    const uint32_t m = a->cameraParameterCount;
    for (size_t j = first; j < s.scene->cameras.size(); ++j) {
        Camera* c = s.scene->cameras[j];
        std::vector<double> p(m);
        double pivot;
        uint32_t index;
        a->parameteriseCamera(c, c->normalisedProjection.matrix, p.data(), pivot, index);
        for (double& v : p) v += cameraNoise * n(rng) * std::max(0.1, std::fabs(v));
        Matrix34 P;
        a->projectionFromParameters(P, c, p.data(), index, pivot);
        c->setNormalisedProjection(P);
    }
    for (Point3D* p : s.scene->points) {
        p->position.x += float(pointNoise * n(rng));
        p->position.y += float(pointNoise * n(rng));
        p->position.z += float(pointNoise * n(rng));
    }
}

bool sameProjection(const Camera* c, const Matrix34& P) {
    return std::memcmp(c->normalisedProjection.matrix.data_block(), P.data_block(),
                       sizeof(double) * 12) == 0;
}

// The camera's focal length scaled by `factor`: its projection's first two
// rows.
void scaleFocal(Camera* camera, double factor) {
    Matrix34 P = camera->normalisedProjection.matrix;
    for (unsigned k = 0; k < 4; ++k) {
        P(0, k) *= factor;
        P(1, k) *= factor;
    }
    camera->setNormalisedProjection(P);
}

}  // namespace

// Every parametrisation, moved off the truth with the first two cameras held:
// the error falls to the noise, the held cameras keep every bit and nodal
// points stay directions.
TEST(BundleAdjuster, perturbedScenesConvergeWithFixedCamerasUntouched) {
    struct Case {
        const char* name;
        bool metric, nodal;
        double cameraNoise;
    } cases[] = {
        {"projective", false, false, 0.002},
        {"metric", true, false, 0.002},
        {"nodal projective", false, true, 0.002},
        {"nodal metric", true, true, 0.002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticSceneSetup setup;
        setup.cameraCount = 8;
        setup.pointCount = 80;
        setup.motion = c.nodal ? SyntheticSceneSetup::eRotating : SyntheticSceneSetup::eFree;
        setup.pixelNoise = 0.2;
        auto s = solvedScene(setup);
        const StructureAndMotionState state = stateFor(s->scene.get(), c.metric, c.nodal);
        perturb(*s, state, 2, c.cameraNoise, c.nodal ? 0.01 : 0.02, 7);

        const std::vector<Camera*>& all = s->scene->cameras;
        const std::vector<Camera*> fixed(all.begin(), all.begin() + 2);
        const std::vector<Camera*> varying(all.begin() + 2, all.end());
        const Matrix34 held0 = fixed[0]->normalisedProjection.matrix;
        const Matrix34 held1 = fixed[1]->normalisedProjection.matrix;
        const double before = s->scene->rmsReprojectionError(s->scene->points);

        bundleAdjustWindow(state, s->scene->points, varying, fixed, 0.001);

        const double after = s->scene->rmsReprojectionError(s->scene->points);
        EXPECT_GT(before, 2.0);
        EXPECT_LT(after, 0.5 * before);
        EXPECT_LT(after, 1.0);
        EXPECT_TRUE(sameProjection(fixed[0], held0));
        EXPECT_TRUE(sameProjection(fixed[1], held1));
        if (c.nodal) {
            for (const Point3D* p : s->scene->points) EXPECT_EQ(p->position.w, 0.0f);
        }
        if (c.metric) {
            // Written back with the adjuster's intrinsics: no skew, centred.
            const Matrix33& K = varying[0]->normalisedProjection.intrinsics;
            EXPECT_NEAR(K(0, 1), 0.0, 1e-9);
            EXPECT_NEAR(K(0, 2), 0.0, 1e-9);
            EXPECT_NEAR(K(1, 2), 0.0, 1e-9);
        }
    }
}

// The global entry moves every solved camera of the list and the points they
// see; an unsolved camera of the list is left out, a repeated one is taken
// twice.
TEST(BundleAdjuster, globalAdjustmentSkipsUnsolvedCameras) {
    SyntheticSceneSetup setup;
    setup.cameraCount = 6;
    setup.pointCount = 60;
    auto s = solvedScene(setup);
    const StructureAndMotionState state = stateFor(s->scene.get(), true, false);
    perturb(*s, state, 1, 0.002, 0.02, 3);
    Camera* unsolved = s->scene->cameras.back();
    unsolved->projection.reset();
    unsolved->normalisedProjection.reset();
    // A point at the origin of homogeneous space has no parameters: it stays
    // as it is and spoils nothing.
    Point3D* zero = s->scene->points.front();
    zero->position = GmVec4();
    const std::vector<Point3D*> others(s->scene->points.begin() + 1, s->scene->points.end());
    const double before = s->scene->rmsReprojectionError(others);
    // A camera listed twice is two problem cameras with the same observations.
    std::vector<Camera*> list = s->scene->cameras;
    list.push_back(list[2]);
    bundleAdjust(state, list, 0.001);
    EXPECT_LT(s->scene->rmsReprojectionError(others), 0.1 * before);
    EXPECT_FALSE(unsolved->projection.valid);
    EXPECT_EQ(zero->position.x, 0.0f);
    EXPECT_EQ(zero->position.w, 0.0f);
}

// The error is sqrt(mean squared normalised residual) times the single
// precision sqrt(720 * 576): one observation 0.01 off in x reports 6.44.
TEST(BundleAdjuster, errorScaleOfOneObservation) {
    Scene scene;
    const KvRectI rect(0, 0, 719, 575);
    // x = X / Z-ish: a camera at the origin with identity left block.
    FeatureTrack* t =
        scene.addTrackFromPositions(0, {{0.0, GmVec2(360.0f + 3.6f, 288.0f)}}, rect, 1.0f, 1.0f);
    Camera* c = scene.cameras[0];
    Matrix34 P(0.0);
    P(0, 0) = P(1, 1) = P(2, 2) = 1.0;
    c->setNormalisedProjection(P);
    t->point = new Point3D(t, GmVec4(0.0f, 0.0f, 1.0f, 1.0f));
    scene.points.push_back(t->point);

    StructureAndMotionState state = stateFor(&scene, false, false);
    std::unique_ptr<BundleAdjuster> a(BundleAdjuster::create(state));
    std::vector<Camera*> cameras{c};
    a->scene = &scene;
    a->cameras = &cameras;
    a->points = &scene.points;
    a->cameraCount = a->varyingCameraCount = 1;
    a->pointCount = 1;
    a->setUp();
    ASSERT_EQ(a->observationCount(), 1u);
    EXPECT_NEAR(a->trialError(), 0.01 * 643.987548828125, 1e-4);
    EXPECT_NEAR(a->trialError(), 6.44, 0.005);
    a->release();
}

// Pivots go to the entry of largest magnitude, ties to the later one, and the
// parameters rebuild the input.
TEST(BundleAdjuster, pointAndCameraPivots) {
    ProjectiveBundleAdjuster free;
    double p[3], pivot;
    uint32_t index;
    free.parameterisePoint(p, pivot, index, GmVec4(1.0f, 2.0f, -2.0f, 2.0f));
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(pivot, 2.0);
    EXPECT_EQ(p[0], 0.5);
    EXPECT_EQ(p[1], 1.0);
    EXPECT_EQ(p[2], -1.0);
    const GmVec4 X = free.pointFromParameters(p, index, pivot);
    EXPECT_EQ(X.x, 1.0f);
    EXPECT_EQ(X.y, 2.0f);
    EXPECT_EQ(X.z, -2.0f);
    EXPECT_EQ(X.w, 2.0f);

    NodalProjectiveBundleAdjuster nodal;
    nodal.parameterisePoint(p, pivot, index, GmVec4(1.0f, -3.0f, 3.0f, 9.0f));
    EXPECT_EQ(index, 2u);  // W is not a coordinate of a direction
    EXPECT_EQ(nodal.pointFromParameters(p, index, pivot).w, 0.0f);

    Matrix34 P(0.0);
    P(0, 1) = -4.0;
    P(2, 0) = 4.0;
    P(1, 3) = 1.0;
    double cp[11];
    free.parameteriseCamera(nullptr, P, cp, pivot, index);
    EXPECT_EQ(index, 8u);
    EXPECT_EQ(pivot, 4.0);
    Matrix34 back;
    free.projectionFromParameters(back, nullptr, cp, index, pivot);
    for (unsigned k = 0; k < 12; ++k) EXPECT_EQ(back.data_block()[k], P.data_block()[k]);

    // The nodal camera scans its left block only: (1, 3) is not a candidate.
    P(1, 3) = 10.0;
    nodal.parameteriseCamera(nullptr, P, cp, pivot, index);
    EXPECT_EQ(index, 6u);  // row 2, column 0 of the 3x3 block
    nodal.projectionFromParameters(back, nullptr, cp, index, pivot);
    EXPECT_EQ(back(2, 0), 4.0);
    EXPECT_EQ(back(0, 1), -4.0);
    EXPECT_EQ(back(1, 3), 0.0);
}

// With a known focal length the focal is no parameter and comes from the
// camera: 1000 pixels over 1920 is 2000 / 1920 in normalised units.
TEST(BundleAdjuster, knownFocalComesFromTheCamera) {
    StructureAndMotionState state;
    state.outcome.metric = true;
    state.settings.focalKnown = true;
    std::unique_ptr<BundleAdjuster> freeA(BundleAdjuster::create(state));
    state.settings.nodal = true;
    std::unique_ptr<BundleAdjuster> nodalA(BundleAdjuster::create(state));
    EXPECT_EQ(freeA->cameraParameterCount, 6u);
    EXPECT_EQ(nodalA->cameraParameterCount, 3u);
    state.settings.focalKnown = false;
    EXPECT_EQ(std::unique_ptr<BundleAdjuster>(BundleAdjuster::create(state))->cameraParameterCount,
              4u);
    state.settings.nodal = false;
    EXPECT_EQ(std::unique_ptr<BundleAdjuster>(BundleAdjuster::create(state))->cameraParameterCount,
              7u);
    state.outcome.metric = false;
    EXPECT_EQ(std::unique_ptr<BundleAdjuster>(BundleAdjuster::create(state))->cameraParameterCount,
              11u);
    state.settings.nodal = true;
    EXPECT_EQ(std::unique_ptr<BundleAdjuster>(BundleAdjuster::create(state))->cameraParameterCount,
              8u);

    Camera camera(0, KvRectI(0, 0, 1919, 1079), 0.0, 1.0f);
    camera.focal = 1000.0;
    const double params[6] = {0.1, -0.2, 0.05, 0.5, 0.0, 3.0};
    Matrix34 P;
    freeA->projectionFromParameters(P, &camera, params, 0, 1.0);
    ProjectionMatrix record;
    record.set(P);
    EXPECT_NEAR(record.intrinsics(0, 0), 2000.0 / 1920.0, 1e-12);
    EXPECT_NEAR(record.intrinsics(1, 1), (2000.0 / 1920.0) * (1920.0 / 1080.0), 1e-12);
    EXPECT_EQ(P(0, 0), 1.0);  // the pivot entry keeps its stored value
}

// The rotation vector survives the round trip, also at a half turn, and at an
// angle of 1e-12 both directions take their small-angle form.
TEST(BundleAdjuster, rotationVectorRoundTrip) {
    const double cases[][3] = {
        {0.3, -0.2, 0.1}, {0.0, 0.0, 0.0}, {1e-12, 0.0, 0.0}, {0.0, 2.5, 0.0}};
    for (const auto& w : cases) {
        const Matrix33 R = bundleRotationMatrix(w);
        double back[3];
        bundleRotationVector(back, R);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], w[k], 1e-9);
    }
    // Half turns and nearly half turns (where sin(theta) vanishes) keep their
    // axis: the matrix is rebuilt.
    const double turns[][3] = {
        {M_PI, 0.0, 0.0}, {0.0, 0.0, -M_PI}, {1.8, -1.6, 1.2}, {0.0, 3.14159, 0.0}};
    for (const auto& w : turns) {
        const Matrix33 R = bundleRotationMatrix(w);
        double back[3];
        bundleRotationVector(back, R);
        const Matrix33 again = bundleRotationMatrix(back);
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned c = 0; c < 3; ++c) EXPECT_NEAR(again(r, c), R(r, c), 1e-9);
    }
    // The series keeps the axis unnormalised: R01 = -wz * (1 - wz^2/6) = -1e-12.
    const double tiny[3] = {0.0, 0.0, 1e-12};
    EXPECT_DOUBLE_EQ(bundleRotationMatrix(tiny)(0, 1), -1e-12);
}

// Nothing to adjust: no solved camera, or cameras that observe none of the
// points. The scene keeps every bit, metric intrinsics included.
TEST(BundleAdjuster, problemsWithoutObservationsChangeNothing) {
    SyntheticSceneSetup setup;
    setup.cameraCount = 4;
    setup.pointCount = 30;
    auto s = solvedScene(setup);
    const StructureAndMotionState state = stateFor(s->scene.get(), true, false);
    perturb(*s, state, 0, 0.0, 0.0, 1);
    // Skewed intrinsics that a metric write-back would replace.
    Camera* c = s->scene->cameras[2];
    Matrix34 skewed = c->normalisedProjection.matrix;
    skewed(0, 1) += 0.05;
    c->setNormalisedProjection(skewed);
    std::vector<GmVec4> points;
    for (const Point3D* p : s->scene->points) points.push_back(p->position);

    // Window: the cameras see none of the (empty) point list.
    bundleAdjustWindow(state, {}, {c}, {}, 0.001);
    EXPECT_TRUE(sameProjection(c, skewed));
    // No solved camera at all.
    for (Camera* k : s->scene->cameras) {
        k->projection.reset();
        k->normalisedProjection.reset();
    }
    bundleAdjust(state, s->scene->cameras, 0.001);
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_EQ(std::memcmp(&points[i], &s->scene->points[i]->position, sizeof(GmVec4)), 0);
    // No scene.
    StructureAndMotionState none;
    bundleAdjust(none, s->scene->cameras, 0.001);
}

namespace {

// A projective adjuster whose projection jumps once camera 0 moves more than
// twice the Jacobian's difference step from where it started: the linearised step overshoots into
// the jump and every trial is rejected.
class JumpingAdjuster : public ProjectiveBundleAdjuster {
public:
    void parameteriseCamera(const Camera* camera, const Matrix34& P, double* params, double& pivot,
                            uint32_t& pivotIndex) const override {
        ProjectiveBundleAdjuster::parameteriseCamera(camera, P, params, pivot, pivotIndex);
        if (start.empty()) start.assign(params, params + 11);
    }
    void projectionFromParameters(Matrix34& P, const Camera* camera, const double* params,
                                  uint32_t pivotIndex, double pivot) const override {
        ProjectiveBundleAdjuster::projectionFromParameters(P, camera, params, pivotIndex, pivot);
        for (uint32_t k = 0; k < 11; ++k)
            if (std::fabs(params[k] - start[k]) > 2.0 * std::max(1e-8, std::fabs(1e-4 * start[k])))
                P(2, 3) = poison ? std::nan("") : P(2, 3) + 100.0;
    }
    mutable std::vector<double> start;
    bool poison = false;  // the jump lands on numbers that are not numbers
};

}  // namespace

// A step that the damping loop rejected is never applied, nor one whose error
// is not a number; damping at or above its ceiling runs no trial at all.
TEST(BundleAdjuster, rejectedStepsAreNeverApplied) {
    SyntheticSceneSetup setup;
    setup.cameraCount = 3;
    setup.pointCount = 40;
    auto s = solvedScene(setup);
    const StructureAndMotionState state = stateFor(s->scene.get(), false, false);
    perturb(*s, state, 0, 0.01, 0.0, 5);

    const struct {
        double initial;
        bool poison;
    } cases[] = {{0.001, false}, {0.001, true}, {1e6, false}};
    for (const auto& c : cases) {
        const double initial = c.initial;
        SCOPED_TRACE(initial);
        JumpingAdjuster a;
        a.poison = c.poison;
        std::vector<Camera*> cameras{s->scene->cameras[0]};
        a.scene = s->scene.get();
        a.cameras = &cameras;
        a.points = &s->scene->points;
        a.cameraCount = a.varyingCameraCount = 1;
        a.pointCount = uint32_t(s->scene->points.size());
        a.initialLambda = initial;
        a.maxLambda = initial < 1.0 ? 1.0 : 1e6;
        a.setUp();
        const std::vector<double> cameraBefore = a.cameraParameters;
        const std::vector<double> pointsBefore = a.pointParameters;
        a.optimise();
        EXPECT_EQ(a.cameraParameters, cameraBefore);
        EXPECT_EQ(a.pointParameters, pointsBefore);
        EXPECT_EQ(a.iteration, 1u);
        a.release();
    }
}

// The parallel phases give the same bits as a serial run: at 30 cameras the
// blocks and the trial error run on all threads, at 80 the reduced system's
// factorisation too.
TEST(BundleAdjuster, resultDoesNotDependOnThreadCount) {
    auto run = [](int32_t cameras, int processors) {
        SyntheticSceneSetup setup;
        setup.cameraCount = cameras;
        setup.pointCount = 200;
        setup.pixelNoise = 0.3;
        auto s = solvedScene(setup);
        // Large enough for the parallel phases.
        size_t observations = 0;
        for (const FeatureTrack* t : s->scene->tracks) observations += t->features.size();
        EXPECT_GE(observations, 4000u);
        const StructureAndMotionState state = stateFor(s->scene.get(), true, false);
        perturb(*s, state, 1, 0.002, 0.02, 11);
        const int saved = Halden::Thread::processorCount();
        Halden::Thread::setProcessorCount(processors);
        bundleAdjust(state, s->scene->cameras, 0.001);
        Halden::Thread::setProcessorCount(saved);
        std::vector<double> out;
        for (const Camera* c : s->scene->cameras)
            out.insert(out.end(), c->normalisedProjection.matrix.data_block(),
                       c->normalisedProjection.matrix.data_block() + 12);
        for (const Point3D* p : s->scene->points)
            out.insert(out.end(), {p->position.x, p->position.y, p->position.z, p->position.w});
        return out;
    };
    for (int32_t cameras : {30, 80}) {
        SCOPED_TRACE(cameras);
        const std::vector<double> serial = run(cameras, 1);
        EXPECT_EQ(run(cameras, 4), serial);
        EXPECT_EQ(run(cameras, 7), serial);
    }
}

// Tracks that slip: a tenth of them drift off their point by up to 10 pixels
// over the second half of the clip. The last adjustment leaves those
// observations out and comes back to the true focal length as the clean
// tracks give it; it leaves clean tracks' observations alone.
TEST(BundleAdjuster, finalAdjustmentLeavesOutSlippedTracks) {
    for (bool slipped : {false, true}) {
        SCOPED_TRACE(slipped ? "slipped" : "clean");
        SyntheticSceneSetup setup;
        setup.cameraCount = 20;
        setup.pointCount = 150;
        setup.pixelNoise = 0.2;
        auto s = solvedScene(setup);
        const double truth = 2.0 * setup.focalPixels / setup.width;
        const double pixel = 2.0 / setup.width;
        for (Camera* cam : s->scene->cameras) scaleFocal(cam, 1.03);
        std::vector<GmVec2> before;
        for (size_t t = 0; t < s->scene->tracks.size(); ++t)
            for (Feature* f : s->scene->tracks[t]->features) {
                const int32_t late = int32_t(f->camera->frame) - setup.cameraCount / 2;
                if (slipped && t % 10 == 0 && late > 0) {
                    const float shift = float(1.0 * pixel * late);
                    f->normalisedPosition.x += shift;
                    f->normalisedPosition.y -= 0.5f * shift;
                }
                before.push_back(f->normalisedPosition);
            }
        StructureAndMotionState state = stateFor(s->scene.get(), true, false);
        const double deviation = finalBundleAdjust(state, s->scene->cameras, 20);
        const double f = s->scene->cameras.front()->normalisedProjection.intrinsics(0, 0);
        // Kept in, the slipped tracks pull the focal length about 2 % off.
        EXPECT_LT(std::fabs(f - truth) / truth, 0.006);
        EXPECT_LT(deviation, 0.01);
        // The observations themselves are never moved.
        size_t k = 0;
        for (const FeatureTrack* t : s->scene->tracks)
            for (const Feature* g : t->features) {
                EXPECT_EQ(g->normalisedPosition.x, before[k].x);
                EXPECT_EQ(g->normalisedPosition.y, before[k].y);
                ++k;
            }
    }
}

// Tracks that follow another surface for a while, as tracks seeded at a depth
// edge do: a sixth of them pushed outwards from the frame's centre over the
// second half of the clip, by twice the noise, well within five times the
// median error. Chosen once at five times the median, they pulled the shared
// focal length 0.14 % away from where the clean tracks put it; left out, at
// the cameras each run leaves, the focal length comes back to within 0.03 %.
TEST(BundleAdjuster, finalAdjustmentLeavesOutTracksThatFollowAnotherSurface) {
    auto solve = [](bool biased) {
        SyntheticSceneSetup setup;
        setup.cameraCount = 30;
        setup.pointCount = 240;
        setup.pixelNoise = 0.2;
        setup.seed = 4;
        auto s = solvedScene(setup);
        const double pixel = 2.0 / setup.width;
        for (Camera* cam : s->scene->cameras) scaleFocal(cam, 1.02);
        for (size_t t = 0; t < s->scene->tracks.size(); ++t) {
            if (!biased || t % 6 != 0) continue;
            for (Feature* f : s->scene->tracks[t]->features) {
                if (int32_t(f->camera->frame) < setup.cameraCount / 2) continue;
                const GmVec2 x = f->normalisedPosition;
                const double r = std::hypot(double(x.x), double(x.y));
                if (r == 0.0) continue;
                const double shift = 0.4 * pixel / r;
                f->normalisedPosition.x = float(double(x.x) * (1.0 + shift));
                f->normalisedPosition.y = float(double(x.y) * (1.0 + shift));
            }
        }
        StructureAndMotionState state = stateFor(s->scene.get(), true, false);
        state.settings.constantFocal = true;
        finalBundleAdjust(state, s->scene->cameras, 20);
        const double truth = 2.0 * setup.focalPixels / setup.width;
        const double f = s->scene->cameras.front()->normalisedProjection.intrinsics(0, 0);
        return (f - truth) / truth;
    };
    const double clean = solve(false), biased = solve(true);
    EXPECT_LT(std::fabs(clean), 0.005);
    EXPECT_LT(std::fabs(biased - clean), 0.0005);
}

// Observations left out weigh nothing in the trial error of either mode: a
// step is judged by the error it was solved for. One observation 40 pixels
// off, once left out, no longer shows in the error.
TEST(BundleAdjuster, observationsLeftOutCountInNeitherTrialError) {
    for (bool precise : {false, true}) {
        SCOPED_TRACE(precise ? "precise" : "single precision");
        SyntheticSceneSetup setup;
        setup.cameraCount = 10;
        setup.pointCount = 80;
        setup.pixelNoise = 0.2;
        auto s = solvedScene(setup);
        const StructureAndMotionState state = stateFor(s->scene.get(), true, false);
        auto adjuster = [&] {
            std::unique_ptr<BundleAdjuster> a(BundleAdjuster::create(state));
            a->precise = precise;
            a->scene = s->scene.get();
            a->cameras = &s->scene->cameras;
            a->points = &s->scene->points;
            a->cameraCount = a->varyingCameraCount = uint32_t(s->scene->cameras.size());
            a->pointCount = uint32_t(s->scene->points.size());
            a->setUp();
            return a;
        };
        const double clean = adjuster()->trialError();

        (*std::next(s->scene->tracks[3]->features.begin()))->normalisedPosition.x +=
            float(40.0 * 2.0 / setup.width);
        auto a = adjuster();
        EXPECT_GT(a->trialError(), 3.0 * clean);
        EXPECT_GE(a->rejectOutlyingObservations(5.0), 1u);
        EXPECT_LT(a->trialError(), clean);
    }
}

// Tracks seen through a given barrel lens, a fifth of them drifting off their
// point over the second half of the clip, 0.6 pixels further each frame. The
// last adjustment leaves out the drifted observations that a fit bent towards
// them would keep, and comes to the focal length of the tracks without them
// (where they drifted).
TEST(BundleAdjuster, finalAdjustmentWithAGivenLensLeavesOutDriftingTracks) {
    auto focal = [](bool drifting) {
        SyntheticSceneSetup setup;
        setup.cameraCount = 30;
        setup.pointCount = 300;
        setup.pixelNoise = 0.2;
        setup.cloudHalfSize = 1.8;
        setup.lens.setCoefficient(0, -0.15f);
        setup.lens.setCoefficient(1, -0.015f);
        auto s = solvedScene(setup);
        for (Camera* cam : s->scene->cameras) cam->focal = setup.focalPixels;
        for (size_t t = 0; t < s->scene->tracks.size(); t += 5)
            for (Feature* f : s->scene->tracks[t]->features) {
                const int32_t late = int32_t(f->camera->frame) - setup.cameraCount / 2;
                if (late <= 0) continue;
                const float shift = 0.6f * float(late);
                f->setPosition(drifting
                                   ? GmVec2(f->position.x + shift, f->position.y - 0.5f * shift)
                                   : GmVec2(std::nanf(""), std::nanf("")));
            }
        s->scene->undistortFeatures();
        StructureAndMotionState state = stateFor(s->scene.get(), true, false);
        state.settings.constantFocal = true;
        finalBundleAdjust(state, s->scene->cameras, 20, true, false);
        s->scene->restoreFeaturePositions();
        return s->scene->cameras.front()->normalisedProjection.intrinsics(0, 0);
    };
    const double without = focal(false);
    // With a single choice of outliers it ends 0.6 % away.
    EXPECT_LT(std::fabs(focal(true) - without) / without, 0.001);
}

// The last adjustment of a solve, every camera started 3 % off the true focal
// length: one shared focal comes back to the truth within the noise for a
// free and a turning camera, every camera keeps it, and the deviation it
// reports is of the size of the error; with a focal per camera each finds its
// own, also when all of them start a quarter off together, as the
// auto-calibration can leave them; a known one is held and reported as
// certain.
TEST(BundleAdjuster, finalAdjustmentRefinesTheFocalLength) {
    struct Case {
        const char* name;
        bool nodal, constant, known;
        double start;
    } cases[] = {{"free, shared", false, true, false, 1.03},
                 {"nodal, shared", true, true, false, 1.03},
                 {"free, per camera", false, false, false, 1.03},
                 {"free, per camera, far off", false, false, false, 0.75},
                 {"free, known", false, true, true, 1.03}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticSceneSetup setup;
        setup.cameraCount = 20;
        setup.pointCount = 150;
        setup.motion = c.nodal ? SyntheticSceneSetup::eRotating : SyntheticSceneSetup::eFree;
        setup.panDegrees = 20.0;
        setup.pixelNoise = 0.2;
        auto s = solvedScene(setup);
        const double truth = 2.0 * setup.focalPixels / setup.width;
        for (Camera* cam : s->scene->cameras) {
            cam->focal = setup.focalPixels;
            if (!c.known) scaleFocal(cam, c.start);
        }
        StructureAndMotionState state = stateFor(s->scene.get(), true, c.nodal);
        state.settings.constantFocal = c.constant;
        state.settings.focalKnown = state.settings.focalGiven = c.known;
        const double deviation = finalBundleAdjust(state, s->scene->cameras, 20);

        double worst = 0.0, spread = 0.0;
        const double first = s->scene->cameras.front()->normalisedProjection.intrinsics(0, 0);
        for (const Camera* cam : s->scene->cameras) {
            const double f = cam->normalisedProjection.intrinsics(0, 0);
            worst = std::max(worst, std::fabs(f - truth) / truth);
            spread = std::max(spread, std::fabs(f - first) / truth);
        }
        EXPECT_LT(s->scene->rmsReprojectionError(s->scene->points), 0.4);
        if (c.known) {
            EXPECT_EQ(deviation, 0.0);
            EXPECT_LT(worst, 1e-9);
            continue;
        }
        EXPECT_GT(deviation, 0.0);
        EXPECT_LT(deviation, 0.01);
        if (c.constant) {
            EXPECT_LT(spread, 1e-9);
            EXPECT_LT(worst, 4.0 * deviation);
        } else {
            EXPECT_GT(spread, 1e-6);
            EXPECT_LT(worst, 0.01);
        }
    }
}

// A zoom that doubles the focal length over 40 frames, seen from far enough
// (0.3 pixel of noise) that the focal lengths and the depths trade off along
// a shallow valley: the last adjustment started 30 % short of every
// camera's focal length, as the auto-calibration leaves them, ends where it
// ends when started at the truth. A count of 40 iterations left it 6 % apart.
TEST(BundleAdjuster, finalAdjustmentFollowsAZoomToItsEnd) {
    std::vector<double> reached[2], truth;
    for (int from = 0; from < 2; ++from) {
        SyntheticSceneSetup setup;
        setup.cameraCount = 40;
        setup.pointCount = 150;
        setup.distance = 15.0;
        auto s = solvedScene(setup);
        const double base = 2.0 * setup.focalPixels / setup.width;
        const size_t n = s->scene->cameras.size();
        truth.assign(n, 0.0);
        std::vector<Matrix34> zoomed(n);
        for (size_t j = 0; j < n; ++j) {
            const double zoom = 1.0 + double(j) / double(n - 1);
            const double start = from == 0 ? zoom : 0.7 * zoom;
            truth[j] = base * zoom;
            zoomed[j] = s->trueProjections[j];
            Matrix34 P = zoomed[j];
            for (unsigned k = 0; k < 4; ++k) {
                zoomed[j](0, k) *= zoom;
                zoomed[j](1, k) *= zoom;
                P(0, k) *= start;
                P(1, k) *= start;
            }
            s->scene->cameras[j]->setNormalisedProjection(P);
        }
        // The observations as the zooming cameras see the points.
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0.0, 0.3 * 2.0 / setup.width);
        for (size_t t = 0; t < s->scene->tracks.size(); ++t)
            for (Feature* f : s->scene->tracks[t]->features) {
                const auto& cams = s->scene->cameras;
                const size_t j =
                    size_t(std::find(cams.begin(), cams.end(), f->camera) - cams.begin());
                const GmVec2 x = Testing::projectNormalised(zoomed[j], s->truePoints[t]);
                f->normalisedPosition.x = float(double(x.x) + noise(rng));
                f->normalisedPosition.y = float(double(x.y) + noise(rng));
            }
        StructureAndMotionState state = stateFor(s->scene.get(), true, false);
        state.settings.constantFocal = false;
        finalBundleAdjust(state, s->scene->cameras, 10);
        for (const Camera* cam : s->scene->cameras)
            reached[from].push_back(cam->normalisedProjection.intrinsics(0, 0));
    }
    double apart = 0.0;
    for (size_t j = 0; j < truth.size(); ++j)
        apart = std::max(apart, std::fabs(reached[1][j] - reached[0][j]) / truth[j]);
    EXPECT_LT(apart, 1e-4);
    // The zoom itself comes out whole, whatever the valley leaves of the scale.
    const double ratio = reached[1].back() / reached[1].front();
    EXPECT_NEAR(ratio, 2.0, 0.02);
}

// Each camera's own focal length started 10 % off, the error rule set so
// coarse that it would end the run after its first step: with a focal step
// tolerance the run goes on until the focal lengths stop moving, at the
// truth; without one it stops part way.
TEST(BundleAdjuster, focalStepToleranceRunsUntilTheFocalLengthsSettle) {
    struct Case {
        double tolerance;
        bool settles;
    } cases[] = {{0.0, false}, {1e-6, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tolerance);
        SyntheticSceneSetup setup;
        setup.cameraCount = 12;
        setup.pointCount = 120;
        auto s = solvedScene(setup);
        const double truth = 2.0 * setup.focalPixels / setup.width;
        for (Camera* cam : s->scene->cameras) scaleFocal(cam, 0.9);
        MetricBundleAdjuster a(false);
        a.precise = true;
        a.minImprovement = 1e3;
        a.stopOnRejection = false;
        a.maxIterations = 200;
        a.focalStepTolerance = c.tolerance;
        std::vector<Camera*> cameras(s->scene->cameras);
        a.scene = s->scene.get();
        a.cameras = &cameras;
        a.points = &s->scene->points;
        a.cameraCount = a.varyingCameraCount = uint32_t(cameras.size());
        a.pointCount = uint32_t(s->scene->points.size());
        a.setUp();
        a.optimise();
        double worst = 0.0;
        for (uint32_t j = 0; j < a.cameraCount; ++j)
            worst = std::max(worst, std::fabs(a.cameraParameters[size_t(j) * 7] - truth) / truth);
        if (c.settles)
            EXPECT_LT(worst, 1e-4);
        else
            EXPECT_GT(worst, 1e-3);
        a.release();
    }
}

// A long clip's system is banded: each point is seen by ten neighbouring
// cameras of 80, so a camera couples with a few neighbours only, while a
// shared focal length couples with all of them. The adjustment lowers the
// error and gives the same bits on any number of threads, with a shared
// focal and, undamped, where the gauge freedoms of a projective solve leave
// the factorisation singular and the dense fallback answers.
TEST(BundleAdjuster, bandedSystemsSolveAlikeOnAnyThreadCount) {
    struct Case {
        const char* name;
        bool metric;
        double initialLambda;
    } cases[] = {{"metric, shared focal", true, 0.001}, {"projective, undamped", false, 1e-30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&c](int processors, double& before, double& after) {
            SyntheticSceneSetup setup;
            setup.cameraCount = 80;
            setup.pointCount = 700;
            setup.pixelNoise = 0.2;
            auto s = solvedScene(setup);
            const int32_t window = 10;
            for (size_t t = 0; t < s->scene->tracks.size(); ++t) {
                const int32_t begin = int32_t(t * 7 % size_t(setup.cameraCount - window + 1));
                for (Feature* f : s->scene->tracks[t]->features) {
                    const int32_t frame = int32_t(f->camera->frame) - setup.firstFrame;
                    if (frame < begin || frame >= begin + window)
                        f->normalisedPosition.x = std::nanf("");
                }
            }
            StructureAndMotionState state = stateFor(s->scene.get(), c.metric, false);
            state.settings.constantFocal = true;
            perturb(*s, state, 1, 0.002, 0.02, 11);
            before = s->scene->rmsReprojectionError(s->scene->points);
            const int saved = Halden::Thread::processorCount();
            Halden::Thread::setProcessorCount(processors);
            if (c.metric)
                finalBundleAdjust(state, s->scene->cameras, 20);
            else
                bundleAdjust(state, s->scene->cameras, c.initialLambda);
            Halden::Thread::setProcessorCount(saved);
            after = s->scene->rmsReprojectionError(s->scene->points);
            std::vector<double> out;
            for (const Camera* cam : s->scene->cameras)
                out.insert(out.end(), cam->normalisedProjection.matrix.data_block(),
                           cam->normalisedProjection.matrix.data_block() + 12);
            for (const Point3D* p : s->scene->points)
                out.insert(out.end(), {p->position.x, p->position.y, p->position.z, p->position.w});
            return out;
        };
        double before = 0.0, after = 0.0, unused = 0.0;
        const std::vector<double> serial = run(1, before, after);
        EXPECT_LT(after, 0.6 * before);
        EXPECT_EQ(run(4, unused, unused), serial);
        EXPECT_EQ(run(7, unused, unused), serial);
    }
}

// The last adjustment with the lens free: tracks seen through a barrel lens,
// the truth's cameras and points, the radial terms started 30 % short. They
// come back to the lens within the noise, spherical or anamorphic, for a free
// and a turning camera, and the corrected positions follow the lens found;
// with the lens held it stays as it was. Points near the middle of the frame
// alone do not fix the second term: it is held and the first refined alone.
TEST(BundleAdjuster, finalAdjustmentRefinesTheLens) {
    struct Case {
        const char* name;
        bool nodal;
        float squeeze;
        bool refine;
        double cloud;  // half the cube's side: 1.8 fills the frame
    } cases[] = {{"free, spherical", false, 1.0f, true, 1.8},
                 {"free, anamorphic", false, 0.8f, true, 1.8},
                 {"nodal, spherical", true, 1.0f, true, 1.8},
                 {"free, middle of the frame", false, 1.0f, true, 0.6},
                 {"free, held", false, 1.0f, false, 1.8}};
    const float k1 = -0.1f, k2 = -0.01f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticSceneSetup setup;
        setup.cameraCount = 30;
        setup.pointCount = 600;
        setup.motion = c.nodal ? SyntheticSceneSetup::eRotating : SyntheticSceneSetup::eFree;
        setup.panDegrees = 20.0;
        setup.pixelNoise = 0.05;
        setup.cloudHalfSize = c.cloud;
        setup.lens.setCoefficient(0, k1);
        setup.lens.setCoefficient(1, k2);
        setup.lens.anamorphic = c.squeeze != 1.0f;
        setup.lens.squeeze = c.squeeze;
        auto s = solvedScene(setup);
        for (Camera* cam : s->scene->cameras) cam->focal = setup.focalPixels;
        Halden::LensDistortion::LensModel start(setup.lens);
        start.setCoefficient(0, 0.7f * k1);
        start.setCoefficient(1, 0.7f * k2);
        s->scene->lensModel = start;
        s->scene->undistortFeatures();

        StructureAndMotionState state = stateFor(s->scene.get(), true, c.nodal);
        state.settings.constantFocal = true;
        finalBundleAdjust(state, s->scene->cameras, 20, true, c.refine);
        const Halden::LensDistortion::LensModel& lens = s->scene->lensModel;
        if (!c.refine) {
            EXPECT_EQ(lens.coefficient(0), start.coefficient(0));
            EXPECT_EQ(lens.coefficient(1), start.coefficient(1));
            // The cameras and points take up only part of the lens's error.
            EXPECT_GT(s->scene->rmsReprojectionError(s->scene->points), 0.15);
            continue;
        }
        if (c.cloud < 1.0) {
            EXPECT_EQ(lens.coefficient(1), start.coefficient(1));
            EXPECT_NEAR(lens.coefficient(0), k1, 0.1 * std::fabs(k1));
        } else {
            EXPECT_NEAR(lens.coefficient(0), k1, 0.01 * std::fabs(k1));
            EXPECT_NEAR(lens.coefficient(1), k2, 0.15 * std::fabs(k2));
        }
        EXPECT_EQ(lens.squeeze, c.squeeze);
        EXPECT_LT(s->scene->rmsReprojectionError(s->scene->points), 0.1);
        for (const Camera* cam : s->scene->cameras) {
            const auto model = cam->lensModelFor(lens);
            for (const Feature* f : cam->features) {
                const GmVec2 want = roundedPosition(model.undistortPoint(cam->trackedPosition(f)));
                ASSERT_EQ(f->position.x, want.x);
                ASSERT_EQ(f->position.y, want.y);
            }
        }
        s->scene->restoreFeaturePositions();
    }
}

// The last adjustment with a given lens: tracks seen through a strong barrel
// lens with noise in the pixels they were tracked in. The adjustment fits
// those pixels, not the corrected frame, which stretches the noise towards
// the corners: with the cameras as adjusted, no point can be moved to lower
// its error in the tracked pixels.
TEST(BundleAdjuster, finalAdjustmentWithAGivenLensFitsTheTrackedPixels) {
    SyntheticSceneSetup setup;
    setup.cameraCount = 30;
    setup.pointCount = 300;
    setup.panDegrees = 20.0;
    setup.pixelNoise = 0.3;
    setup.cloudHalfSize = 1.8;
    setup.lens.setCoefficient(0, -0.25f);
    setup.lens.setCoefficient(1, -0.025f);
    auto s = solvedScene(setup);
    for (Camera* cam : s->scene->cameras) cam->focal = setup.focalPixels;
    s->scene->undistortFeatures();
    StructureAndMotionState state = stateFor(s->scene.get(), true, false);
    state.settings.constantFocal = true;
    finalBundleAdjust(state, s->scene->cameras, 20, false, false);

    const Halden::LensDistortion::LensModel& lens = s->scene->lensModel;
    // The point's squared error in the tracked pixels, at X.
    auto error = [&](const Point3D* p, const double X[3], double* residuals) {
        double sum = 0.0;
        size_t n = 0;
        for (const Feature* f : p->primaryTrack->features) {
            const Matrix34& P = f->camera->projection.matrix;
            double h[3];
            for (unsigned r = 0; r < 3; ++r)
                h[r] = P(r, 0) * X[0] + P(r, 1) * X[1] + P(r, 2) * X[2] + P(r, 3);
            double ex = h[0] / h[2] - double(f->position.x);
            double ey = h[1] / h[2] - double(f->position.y);
            f->camera->trackedFrameError(f, lens, ex, ey);
            // The adjustment's errors are in normalised window units.
            ex *= 2.0 / double(setup.width);
            ey *= 2.0 / double(setup.height);
            if (residuals) {
                residuals[n] = ex;
                residuals[n + 1] = ey;
            }
            n += 2;
            sum += ex * ex + ey * ey;
        }
        return sum;
    };
    double adjusted = 0.0, best = 0.0;
    for (const Point3D* p : s->scene->points) {
        double X[3] = {double(p->position.x), double(p->position.y), double(p->position.z)};
        for (double& x : X) x /= double(p->position.w);
        const double at = error(p, X, nullptr);
        adjusted += at;
        // Gauss-Newton on the point alone, numerical Jacobian.
        const size_t n = 2 * p->primaryTrack->features.size();
        std::vector<double> r(n), moved(n), J(3 * n);
        for (int iteration = 0; iteration < 3; ++iteration) {
            error(p, X, r.data());
            for (unsigned k = 0; k < 3; ++k) {
                const double step = 1e-6 * std::max(1.0, std::fabs(X[k]));
                double Y[3] = {X[0], X[1], X[2]};
                Y[k] += step;
                error(p, Y, moved.data());
                for (size_t i = 0; i < n; ++i) J[3 * i + k] = (moved[i] - r[i]) / step;
            }
            vnl_matrix_fixed<double, 3, 3> A(0.0);
            vnl_vector_fixed<double, 3> g(0.0);
            for (size_t i = 0; i < n; ++i)
                for (unsigned a = 0; a < 3; ++a) {
                    g[a] += J[3 * i + a] * r[i];
                    for (unsigned b = 0; b < 3; ++b) A(a, b) += J[3 * i + a] * J[3 * i + b];
                }
            const vnl_vector_fixed<double, 3> d = vnl_inverse(A) * g;
            for (unsigned k = 0; k < 3; ++k) X[k] -= d[k];
        }
        best += std::min(at, error(p, X, nullptr));
    }
    // Fitted in the corrected frame the points sit about 1e-3 of the error
    // above their best; fitted in the tracked pixels, about 1e-7.
    EXPECT_LT((adjusted - best) / best, 1e-5);
    s->scene->restoreFeaturePositions();
}

namespace {

// The last adjustment's set-up on a perturbed scene seen whole by every
// camera (so its reduced system is the full triangle): metric cameras, one
// shared focal length. `directBytes` 0 takes the iterative solve.
struct SharedFocalRun {
    std::vector<double> cameras;  // the adjuster's parameters, then the focal
    double error = 0.0, startError = 0.0, deviation = 0.0;
    bool iterative = false;
};

SharedFocalRun sharedFocalRun(size_t directBytes, int processors, uint32_t limit = 500,
                              double initialLambda = 0.001) {
    SyntheticSceneSetup setup;
    setup.cameraCount = 60;
    setup.pointCount = 200;
    setup.pixelNoise = 0.3;
    auto s = solvedScene(setup);
    const StructureAndMotionState state = stateFor(s->scene.get(), true, false);
    perturb(*s, state, 1, 0.002, 0.02, 5);
    MetricBundleAdjuster a(false);
    a.shareFocal(s->scene->cameras.front()->normalisedProjection.intrinsics(0, 0) * 1.02);
    a.precise = true;
    a.minImprovement = 1e-7;
    a.stopOnRejection = false;
    a.maxIterations = 20;
    a.directSolveBytes = directBytes;
    a.iterativeSolveLimit = limit;
    a.initialLambda = initialLambda;
    std::vector<Camera*> cameras(s->scene->cameras);
    a.scene = s->scene.get();
    a.cameras = &cameras;
    a.points = &s->scene->points;
    a.cameraCount = uint32_t(cameras.size());
    a.pointCount = uint32_t(s->scene->points.size());
    a.varyingCameraCount = a.cameraCount;
    const int saved = Halden::Thread::processorCount();
    Halden::Thread::setProcessorCount(processors);
    a.setUp();
    SharedFocalRun out;
    out.iterative = a.solvesIteratively();
    out.startError = a.trialError();
    a.optimise();
    out.error = a.error;
    std::vector<double> u(size_t(a.cameraCount) * a.cameraParameterCount + 1, 0.0);
    u.back() = 1.0;
    out.deviation = a.parameterDeviation(u);
    Halden::Thread::setProcessorCount(saved);
    out.cameras = a.cameraParameters;
    out.cameras.push_back(a.globalParameters[0]);
    a.release();
    return out;
}

// The path with the similarity the adjustment leaves free taken out: per
// camera its rotation after the first camera's, and its centre from the
// first camera's in that camera's frame, over the first-to-last distance.
std::vector<double> relativePath(const std::vector<double>& parameters, size_t cameras) {
    const auto rotation = [&](size_t j) { return bundleRotationMatrix(&parameters[6 * j]); };
    const auto centre = [&](size_t j) { return vnl_vector<double>(&parameters[6 * j + 3], 3); };
    const Matrix33 R0 = rotation(0);
    const double scale = (centre(cameras - 1) - centre(0)).magnitude();
    std::vector<double> out;
    for (size_t j = 0; j < cameras; ++j) {
        const Matrix33 D = rotation(j) * R0.transpose();
        out.insert(out.end(), D.data_block(), D.data_block() + 9);
        const vnl_vector<double> c = R0 * (centre(j) - centre(0)) / scale;
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

}  // namespace

// The reduced system too large for its profile is solved by conjugate
// gradients: the same cameras, focal length and deviation as the direct
// solve to far below the noise, and the same bits on any number of threads.
TEST(BundleAdjuster, iterativeSolveMatchesTheDirectOne) {
    const SharedFocalRun direct = sharedFocalRun(size_t(64) << 20, 4);
    const SharedFocalRun iterative = sharedFocalRun(0, 1);
    ASSERT_FALSE(direct.iterative);
    ASSERT_TRUE(iterative.iterative);
    ASSERT_EQ(iterative.cameras.size(), direct.cameras.size());
    EXPECT_LT(direct.error, 0.5 * direct.startError);
    EXPECT_NEAR(iterative.error, direct.error, 1e-9 * direct.error);
    // The focal length, and the path up to the similarity that the
    // adjustment leaves free (the solves differ along it by more).
    EXPECT_NEAR(iterative.cameras.back(), direct.cameras.back(), 1e-9 * direct.cameras.back());
    const size_t cameras = (direct.cameras.size() - 1) / 6;
    const std::vector<double> a = relativePath(direct.cameras, cameras);
    const std::vector<double> b = relativePath(iterative.cameras, cameras);
    double largest = 0.0;
    for (size_t k = 0; k < a.size(); ++k) largest = std::max(largest, std::fabs(a[k] - b[k]));
    EXPECT_LT(largest, 1e-9);
    ASSERT_TRUE(std::isfinite(direct.deviation));
    EXPECT_NEAR(iterative.deviation, direct.deviation, 1e-6 * direct.deviation);

    const SharedFocalRun threads = sharedFocalRun(0, 4);
    EXPECT_EQ(threads.cameras, iterative.cameras);
    EXPECT_EQ(threads.deviation, iterative.deviation);
}

// Conjugate gradients held to one step never reach the stop rule: the
// damping loop still gets descent steps and the error falls, every number
// stays finite, and the deviation, which needs the solve itself, is unknown
// rather than a guess.
TEST(BundleAdjuster, iterativeSolveShortOfConvergenceStaysSound) {
    const SharedFocalRun run = sharedFocalRun(0, 4, 1);
    ASSERT_TRUE(run.iterative);
    EXPECT_LT(run.error, run.startError);
    for (double v : run.cameras) ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isinf(run.deviation));
}

// Damped to almost nothing, the profile's factorisation meets the freedoms
// the adjustment leaves open and fails. A dense solve takes over while its
// copies of the system fit the bound, the conjugate gradients beyond it:
// the same path either way.
TEST(BundleAdjuster, failedFactorisationBeyondTheDenseBoundTakesTheGradients) {
    const size_t N = 60 * 6 + 1;
    const size_t profile = N * (N + 1) / 2 * sizeof(double);
    const SharedFocalRun dense = sharedFocalRun(size_t(64) << 20, 4, 500, 1e-15);
    const SharedFocalRun gradients = sharedFocalRun(2 * profile, 4, 500, 1e-15);
    ASSERT_FALSE(dense.iterative);
    ASSERT_FALSE(gradients.iterative);
    EXPECT_LT(gradients.error, 0.5 * gradients.startError);
    EXPECT_NEAR(gradients.error, dense.error, 1e-6 * dense.error);
    const size_t cameras = (dense.cameras.size() - 1) / 6;
    const std::vector<double> a = relativePath(dense.cameras, cameras);
    const std::vector<double> b = relativePath(gradients.cameras, cameras);
    double largest = 0.0;
    for (size_t k = 0; k < a.size(); ++k) largest = std::max(largest, std::fabs(a[k] - b[k]));
    EXPECT_LT(largest, 1e-7);
}

// A zoom seen through tracks of which one in three drifts off its point a
// little every frame, as tracks along a silhouette do, mostly within the
// outlier rule's reach: weighed alike with the rest they lean on the focal
// lengths' common scale, which the clip barely fixes against the depths, and
// leave it over half a percent off. Each camera's own focal length comes out
// close to the truth, steady or eased, and the zoom whole.
TEST(BundleAdjuster, finalAdjustmentKeepsAZoomOffDriftingTracks) {
    struct Case {
        const char* name;
        bool eased;
        uint32_t seed;
    } cases[] = {{"steady", false, 3},
                 {"eased", true, 4},
                 {"steady, other noise", false, 5},
                 {"steady, third noise", false, 6},
                 {"eased, other noise", true, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticSceneSetup setup;
        setup.cameraCount = 40;
        setup.pointCount = 250;
        setup.distance = 8.0;
        setup.baseline = 4.0;
        auto s = solvedScene(setup);
        const double base = 2.0 * setup.focalPixels / setup.width;
        const size_t n = s->scene->cameras.size();
        std::vector<double> truth(n);
        std::vector<Matrix34> zoomed(n);
        for (size_t j = 0; j < n; ++j) {
            const double t = double(j) / double(n - 1);
            const double zoom = 1.0 + (c.eased ? t * t * (3.0 - 2.0 * t) : t);
            truth[j] = base * zoom;
            zoomed[j] = s->trueProjections[j];
            for (unsigned k = 0; k < 4; ++k) {
                zoomed[j](0, k) *= zoom;
                zoomed[j](1, k) *= zoom;
            }
            s->scene->cameras[j]->setNormalisedProjection(zoomed[j]);
        }
        // Pixels to normalised window units.
        const double unit = 2.0 / setup.width;
        std::mt19937 rng(c.seed);
        std::normal_distribution<double> noise(0.0, 0.1 * unit);
        std::uniform_real_distribution<double> heading(0.0, 2.0 * M_PI);
        for (size_t t = 0; t < s->scene->tracks.size(); ++t) {
            // One track in four drifts by 0.04 pixels a frame in its own
            // direction from its first feature on.
            const bool drifts = t % 3 == 0;
            const double a = heading(rng);
            const double dx = drifts ? 0.04 * unit * std::cos(a) : 0.0;
            const double dy = drifts ? 0.04 * unit * std::sin(a) : 0.0;
            double age = 0.0;
            for (Feature* f : s->scene->tracks[t]->features) {
                const auto& cams = s->scene->cameras;
                const size_t j =
                    size_t(std::find(cams.begin(), cams.end(), f->camera) - cams.begin());
                const GmVec2 x = Testing::projectNormalised(zoomed[j], s->truePoints[t]);
                f->normalisedPosition.x = float(double(x.x) + noise(rng) + age * dx);
                f->normalisedPosition.y = float(double(x.y) + noise(rng) + age * dy);
                age += 1.0;
            }
        }
        StructureAndMotionState state = stateFor(s->scene.get(), true, false);
        state.settings.constantFocal = false;
        finalBundleAdjust(state, s->scene->cameras, 10);
        double sq = 0.0, worst = 0.0;
        for (size_t j = 0; j < n; ++j) {
            const double f = s->scene->cameras[j]->normalisedProjection.intrinsics(0, 0);
            const double e = (f - truth[j]) / truth[j];
            sq += e * e / double(n);
            worst = std::max(worst, std::fabs(e));
        }
        EXPECT_LT(std::sqrt(sq), 0.005);
        EXPECT_LT(worst, 0.008);
        const double ratio = s->scene->cameras.back()->normalisedProjection.intrinsics(0, 0) /
                             s->scene->cameras.front()->normalisedProjection.intrinsics(0, 0);
        EXPECT_NEAR(ratio, 2.0, 0.01);
    }
}
