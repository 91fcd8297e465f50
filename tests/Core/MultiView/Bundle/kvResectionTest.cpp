/*
 * Checks how a camera is computed from features whose 3D points are known, and how it is refined
 * afterwards. A synthetic scene supplies true projections, points and outlier flags, and
 * calculateCamera or optimiseCamera writes its result into the target camera, where the tests
 * compare it with the truth. Since a projection is defined only up to scale and sign, comparisons
 * use unit norm and accept either sign. Other tests call the six-point calculators directly to
 * examine how they score features and choose between hypotheses.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "kvCameraModel.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvPoint3D.h"
#include "kvResection.h"
#include "kvStructureAndMotionState.h"
#include "kvSyntheticScene.h"

using namespace Halden::MultiView;
using Testing::SyntheticScene;
using Testing::SyntheticSceneSetup;

namespace {

// Cameras of a synthetic scene whose tracks carry their true points; camera
// 0 is solved and is the reference.
struct ResectionScene {
    explicit ResectionScene(double outliers, int points = 100, double noise = 0.0) {
        SyntheticSceneSetup setup;
        setup.cameraCount = 3;
        setup.pointCount = points;
        setup.outlierFraction = outliers;
        setup.pixelNoise = noise;
        // A fixed seed makes each scene built with the same arguments identical, which the
        // bit-for-bit comparisons between separate runs depend on.
        setup.seed = 7;
        s.reset(new SyntheticScene(setup));
        for (size_t i = 0; i < s->scene->tracks.size(); ++i) {
            FeatureTrack* t = s->scene->tracks[i];
            Point3D* p = new Point3D(t, s->truePoints[i]);
            t->point = p;
            s->scene->points.push_back(p);
        }
        s->scene->cameras[0]->setNormalisedProjection(s->trueProjections[0]);
        s->scene->referenceCamera = s->scene->cameras[0];
        // The options hold a plain pointer to the scene that s owns, so they are usable only as
        // long as this object lives.
        options.scene = s->scene.get();
    }
    Camera* target() const { return s->scene->cameras[1]; }
    std::vector<Feature*> features() const {
        return std::vector<Feature*>(target()->features.begin(), target()->features.end());
    }
    // The outlier flags are stored by track index, so the feature's track is looked up by a linear
    // search. A track not in the scene counts as an outlier and is left out of the RMS.
    bool isOutlier(const Feature* f) const {
        for (size_t i = 0; i < s->scene->tracks.size(); ++i)
            if (s->scene->tracks[i] == f->track) return s->outlier[i];
        return true;
    }
    // RMS in window pixels over the inlier features under the camera's pixel
    // projection.
    double inlierRms() const {
        // At least one inlier is needed: with none, 0.0 / 0 gives NaN, which fails every EXPECT_LT
        // on the result.
        double sum = 0.0;
        int n = 0;
        for (const Feature* f : target()->features) {
            if (isOutlier(f)) continue;
            // Measures the pixel projection, while distanceToTruth is given the normalised one.
            // Testing both shows that the two matrices of the camera agree.
            const GmVec2 x =
                Testing::projectNormalised(target()->projection.matrix, f->point3D()->position);
            sum +=
                std::pow(double(x.x - f->position.x), 2) + std::pow(double(x.y - f->position.y), 2);
            ++n;
        }
        return std::sqrt(sum / n);
    }
    double distanceToTruth(const Matrix34& P) const {
        const Matrix34 truth = s->trueProjections[1] / s->trueProjections[1].frobenius_norm();
        const Matrix34 unit = P / P.frobenius_norm();
        // P and -P describe the same camera, so the nearer of the two signs counts.
        return std::min((unit - truth).frobenius_norm(), (unit + truth).frobenius_norm());
    }
    std::unique_ptr<SyntheticScene> s;
    StructureAndMotionState options;
};

}  // namespace

TEST(Resection, HundredPointsWithOutliersProjectiveAndMetric) {
    for (bool metric : {false, true}) {
        SCOPED_TRACE(metric ? "metric" : "projective");
        ResectionScene r(0.2);
        r.options.outcome.metric = metric;
        const std::vector<Feature*> features = r.features();
        ASSERT_GE(features.size(), 95u);
        int outliers = 0;
        for (const Feature* f : features) outliers += r.isOutlier(f);
        // Makes sure the scene holds enough wrong features for the result to depend on their
        // rejection. At a fraction of 0.2, about 20 of 100 are expected.
        ASSERT_GT(outliers, 10);

        ASSERT_TRUE(calculateCamera(r.target(), features, r.options));
        EXPECT_TRUE(r.target()->projection.valid && r.target()->normalisedProjection.valid);
        EXPECT_LT(r.inlierRms(), 0.01);
        EXPECT_LT(r.distanceToTruth(r.target()->normalisedProjection.matrix), 1e-4);

        // Repeatable to the bit.
        const Matrix34 first = r.target()->normalisedProjection.matrix;
        // Clears the first result, so that the second call has to compute the matrix again for the
        // comparison to hold.
        r.target()->normalisedProjection.reset();
        ASSERT_TRUE(calculateCamera(r.target(), features, r.options));
        EXPECT_EQ(r.target()->normalisedProjection.matrix, first);
    }
}

// The hypotheses are made on all threads and chosen in the order drawn: the
// camera is the same to the bit on any number of processors.
TEST(Resection, TheSameCameraOnAnyProcessorCount) {
    for (bool metric : {false, true}) {
        SCOPED_TRACE(metric ? "metric" : "projective");
        auto run = [metric](int processors) {
            // Each run builds its own scene, so no state is carried over from one processor count
            // to the next. Noise makes hypotheses from different samples differ, and a different
            // choice between them would change the bits.
            ResectionScene r(0.3, 200, 0.5);
            r.options.outcome.metric = metric;
            // The processor count is shared by the whole process, so it is put back before the
            // result is checked and later tests see the old value.
            const int saved = Halden::Thread::processorCount();
            Halden::Thread::setProcessorCount(processors);
            const bool solved = calculateCamera(r.target(), r.features(), r.options);
            Halden::Thread::setProcessorCount(saved);
            // ASSERT_TRUE returns without a value and so cannot be used in a lambda that returns a
            // matrix.
            EXPECT_TRUE(solved);
            return r.target()->normalisedProjection.matrix;
        };
        const Matrix34 one = run(1);
        for (int processors : {2, 3, 15}) {
            SCOPED_TRACE(processors);
            const Matrix34 other = run(processors);
            // Compares the bytes of the 3 x 4 doubles, which also tells 0.0 from -0.0; the ==
            // operator would not.
            EXPECT_EQ(std::memcmp(one.data_block(), other.data_block(), sizeof(double) * 12), 0);
        }
    }
}

// Six is the smallest number that fixes a projection: 12 equations for 11 degrees of freedom.
// There is just one set of six to draw, so the search must also stop when no other sample exists.
TEST(Resection, ExactlySixFeaturesEndAndSucceed) {
    ResectionScene r(0.0, 30);
    std::vector<Feature*> six = r.features();
    ASSERT_GE(six.size(), 6u);
    six.resize(6);
    EXPECT_TRUE(calculateCamera(r.target(), six, r.options));
    EXPECT_LT(r.distanceToTruth(r.target()->normalisedProjection.matrix), 1e-3);
}

TEST(Resection, TooFewFeaturesLeaveTheCameraUnsolved) {
    ResectionScene r(0.0, 30);
    std::vector<Feature*> five = r.features();
    five.resize(5);
    // The camera starts with a valid projection, so the checks below show that a failed
    // calculation clears the old result instead of leaving it in place.
    r.target()->setNormalisedProjection(r.s->trueProjections[1]);
    EXPECT_FALSE(calculateCamera(r.target(), five, r.options));
    EXPECT_FALSE(r.target()->projection.valid);
    EXPECT_FALSE(r.target()->normalisedProjection.valid);
    EXPECT_EQ(r.target()->normalisedProjection.matrix.frobenius_norm(), 0.0);

    // Refinement with five features: false, the projection stays.
    r.target()->setNormalisedProjection(r.s->trueProjections[1]);
    EXPECT_FALSE(optimiseCamera(r.target(), five, r.options));
    // The matrix is compared exactly with the one set, which also shows that it was not rescaled
    // to unit norm.
    EXPECT_EQ(r.target()->normalisedProjection.matrix, r.s->trueProjections[1]);
}

TEST(Resection, PointsBehindAMetricCameraAreOutliers) {
    ResectionScene r(0.0, 10);
    const Matrix34& P = r.s->trueProjections[1];
    const GmVec3 c = r.s->trueCentres[1];
    const GmVec4 front = r.s->truePoints[0];
    // Mirrored through the centre: behind the camera, at the same image point.
    const GmVec4 behind(2 * c.x - front.x, 2 * c.y - front.y, 2 * c.z - front.z, 1.0f);
    double w;
    const GmVec2 x = Testing::projectNormalised(P, behind, &w);
    ASSERT_LT(w, 0.0);
    Feature f(r.target());
    f.normalisedPosition = x;

    CameraModel projective, metric;
    metric.kind = 6;
    // The same feature is scored three ways: the projective calculator ignores the sign of w, the
    // metric one rejects a point behind the camera with FLT_MAX, and the nodal one accepts it even
    // with a metric model.
    const SixPointProjectionCalculator a(projective), b(metric);
    const SixPointNodalProjectionCalculator nodal(metric);
    EXPECT_LT(a.featureError(f, behind, P), 1e-10f);
    EXPECT_EQ(b.featureError(f, behind, P), FLT_MAX);
    EXPECT_LT(nodal.featureError(f, behind, P), 1e-10f);
    // The mirrored point's original has the same image position, so only the side of the camera
    // separates this case from the rejected one.
    EXPECT_LT(b.featureError(f, front, P), FLT_MAX);
}

TEST(Resection, VerifiedTracksOutweighAnyUnverifiedMajority) {
    ResectionScene r(0.0, 60);
    std::vector<Feature*> features = r.features();
    // Every third track is verified and seen as camera 2 would see it; the
    // unverified majority still agrees with camera 1.
    std::vector<bool> moved(features.size(), false);
    for (size_t i = 0; i < features.size(); i += 3) {
        Feature* f = features[i];
        f->normalisedPosition =
            Testing::projectNormalised(r.s->trueProjections[2], f->point3D()->position);
        f->track->verified = true;
        moved[i] = true;
    }
    // The calculator is used directly because the test needs its own number of iterations and its
    // threshold.
    SixPointProjectionCalculator calculator{CameraModel()};
    // More hypotheses than a resection draws, so that samples of verified
    // tracks alone certainly occur.
    calculator.iterations = 3000;
    Matrix34 best;
    best.fill(0.0);
    calculator.calculate(best, features);
    int fitMoved = 0, fitOthers = 0;
    for (size_t i = 0; i < features.size(); ++i) {
        const float e =
            calculator.featureError(*features[i], features[i]->point3D()->position, best);
        // A feature supports the result when its error is below the calculator's own threshold,
        // the moved and the other features being counted apart.
        if (e < calculator.threshold) (moved[i] ? fitMoved : fitOthers) += 1;
    }
    // Every third feature from index 0 was moved, which is the count divided by 3 and rounded up:
    // 60 features give 20, 61 give 21. All of them must fit.
    EXPECT_EQ(fitMoved, int((features.size() + 2) / 3));
    EXPECT_LT(fitOthers, fitMoved / 4);  // only by coincidence
    const Matrix34 truth = r.s->trueProjections[2] / r.s->trueProjections[2].frobenius_norm();
    const Matrix34 unit = best / best.frobenius_norm();
    EXPECT_LT(std::min((unit - truth).frobenius_norm(), (unit + truth).frobenius_norm()), 1e-3);
}

TEST(Resection, OptimiseCameraRefinesAProjectiveCamera) {
    ResectionScene r(0.0, 60, 0.0);
    Matrix34 start = r.s->trueProjections[1];
    start(0, 3) += 0.05;
    // Scaling one entry by 2 percent changes the matrix in a way that a mere rescaling of P could
    // not undo.
    start(1, 1) *= 1.02;
    r.target()->setNormalisedProjection(start);
    ASSERT_TRUE(optimiseCamera(r.target(), r.features(), r.options));
    const Matrix34& P = r.target()->normalisedProjection.matrix;
    // The start was not of unit norm, so the refinement itself has to fix the scale, and the sign
    // through the positive determinant checked next.
    EXPECT_NEAR(P.frobenius_norm(), 1.0, 1e-12);
    EXPECT_TRUE(r.target()->normalisedProjection.hasPositiveDeterminant());
    EXPECT_LT(r.distanceToTruth(P), 1e-4);
    EXPECT_LT(r.inlierRms(), 0.01);
}

TEST(Resection, RotationOnlyCamera) {
    // A rotating camera at the origin, resected with the nodal calculator
    // (projective kind 1 and metric kind 7).
    for (bool metric : {false, true}) {
        SCOPED_TRACE(metric ? "metric" : "projective");
        SyntheticSceneSetup setup;
        setup.motion = SyntheticSceneSetup::eRotating;
        setup.cameraCount = 3;
        setup.pointCount = 80;
        setup.outlierFraction = 0.1;
        SyntheticScene s(setup);
        for (size_t i = 0; i < s.scene->tracks.size(); ++i) {
            FeatureTrack* t = s.scene->tracks[i];
            t->point = new Point3D(t, s.truePoints[i]);
            s.scene->points.push_back(t->point);
        }
        s.scene->cameras[0]->setNormalisedProjection(s.trueProjections[0]);
        s.scene->referenceCamera = s.scene->cameras[0];
        StructureAndMotionState options;
        options.scene = s.scene.get();
        // Selects the nodal calculator, which solves for a camera that only rotates.
        options.settings.nodal = true;
        options.outcome.metric = metric;
        Camera* camera = s.scene->cameras[2];
        const std::vector<Feature*> features(camera->features.begin(), camera->features.end());
        ASSERT_TRUE(calculateCamera(camera, features, options));
        const Matrix34& P = camera->normalisedProjection.matrix;
        // With the centre at the origin the last column -R c vanishes. It must be exactly zero,
        // which shows that it is not estimated from the features.
        for (unsigned r = 0; r < 3; ++r) EXPECT_EQ(P(r, 3), 0.0);
        const Matrix34 truth = s.trueProjections[2] / s.trueProjections[2].frobenius_norm();
        // P is not normalised here, so this bound also relies on calculateCamera returning a
        // matrix of unit norm.
        EXPECT_LT(std::min((P - truth).frobenius_norm(), (P + truth).frobenius_norm()), 1e-4);
    }
}
