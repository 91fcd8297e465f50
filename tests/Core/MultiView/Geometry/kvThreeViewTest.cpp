/*
 * Checks three-view camera estimation on synthetic scenes: accuracy, independence from the thread
 * count, failure on too few or degenerate points, and the capping of the error functions. Triplets
 * builds a scene and a pool of pointers to its matches, estimate() runs the calculator on that
 * pool, and the tests inspect the cameras and inliers it returns. The inliers are pointers to the
 * pooled triplets, so a Triplets object has to outlive the estimates made from it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvSyntheticScene.h"
#include "kvThreeView.h"
#include "kvTriangulation.h"

using namespace Halden::MultiView;
using Testing::SyntheticScene;
using Testing::SyntheticSceneSetup;

namespace {

// The tracks seen in the first, middle and last camera, as triplets.
struct Triplets {
    explicit Triplets(int count, double noise = 0.0) {
        SyntheticSceneSetup setup;
        setup.cameraCount = 3;
        // Twice the wanted number, because tracks that miss one of the three cameras are skipped
        // below. The pool can still end up shorter than count if too few tracks qualify.
        setup.pointCount = count * 2;
        setup.baseline = 3.0;
        setup.pixelNoise = noise;
        scene.reset(new SyntheticScene(setup));
        Camera* c[3] = {scene->scene->cameras[0], scene->scene->cameras[1],
                        scene->scene->cameras[2]};
        for (FeatureTrack* t : scene->scene->tracks) {
            FeatureTriplet m;
            for (int v = 0; v < 3; ++v) m.features[v] = t->getFeature(c[v]);
            if (!m.features[0] || !m.features[1] || !m.features[2]) continue;
            storage.push_back(m);
            if (int(storage.size()) == count) break;
        }
        // Pointers are taken once storage has its final size; a later push_back could reallocate
        // it and leave them dangling.
        for (FeatureTriplet& m : storage) pool.push_back(&m);
    }
    // Kept alive because the triplets refer to features that belong to this scene's tracks.
    std::unique_ptr<SyntheticScene> scene;
    std::vector<FeatureTriplet> storage;
    std::vector<FeatureTriplet*> pool;
};

// Restores the processor count after a test pins it.
struct PinnedThreads {
    explicit PinnedThreads(int n) : saved(Halden::Thread::processorCount()) {
        Halden::Thread::setProcessorCount(n);
    }
    ~PinnedThreads() { Halden::Thread::setProcessorCount(saved); }
    int saved;
};

// Both centres are homogeneous, so each is divided by its fourth coordinate first. A centre at
// infinity (fourth coordinate 0) has no usable distance.
double centreDistance(const Matrix34& A, const Matrix34& B) {
    vnl_vector<double> a, b;
    cameraCentre(a, A);
    cameraCentre(b, B);
    double d = 0.0;
    for (unsigned i = 0; i < 3; ++i) {
        const double e = a[i] / a[3] - b[i] / b[3];
        d += e * e;
    }
    return std::sqrt(d);
}

struct Estimate {
    bool ok;
    Matrix34 P[3];
    std::vector<FeatureTriplet*> inliers;
};

Estimate estimate(const std::vector<FeatureTriplet*>& pool) {
    ThreeViewCalculator calculator(1000, double(36.0f / (720.0f * 576.0f)));
    Estimate e;
    // The calculator writes the inliers through this pointer, so it must be set before the
    // calculation.
    calculator.inliers = &e.inliers;
    calculator.setThreeViewMatches(pool);
    e.ok = calculator.calculateThreeView(e.P[0], e.P[1], e.P[2]);
    return e;
}

}  // namespace

TEST(ThreeView, TwentySyntheticTripletsGiveCanonicalCameras) {
    PinnedThreads pin(4);
    Triplets t(20);
    ASSERT_EQ(t.pool.size(), 20u);
    const Estimate e = estimate(t.pool);
    ASSERT_TRUE(e.ok);

    // The first camera is diag(1, 1, -1) scaled to unit Frobenius norm: three entries of
    // 1/sqrt(3), about 0.577, whose squares add up to 1.
    const double s = 1.0 / std::sqrt(3.0);
    const double canonical[3][4] = {{s, 0, 0, 0}, {0, s, 0, 0}, {0, 0, -s, 0}};
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c) EXPECT_NEAR(e.P[0](r, c), canonical[r][c], 1e-9);
    // Images alone leave the scale of the scene open; it is fixed by putting the first and last
    // centres one unit apart, whatever baseline the scene was built with.
    EXPECT_NEAR(centreDistance(e.P[0], e.P[2]), 1.0, 1e-6);
    for (const Matrix34& P : e.P) EXPECT_NEAR(P.frobenius_norm(), 1.0, 1e-9);

    // Noiseless tracks: every triplet is an inlier and reprojects to about 0.
    EXPECT_EQ(e.inliers.size(), 20u);
    for (const FeatureTriplet* m : e.inliers) {
        std::vector<Matrix34> P(e.P, e.P + 3);
        std::vector<GmVec2> x;
        for (const Feature* f : m->features) x.push_back(f->normalisedPosition);
        GmVec4 X;
        // The linear solution is the starting point that the iterative refinement needs; the
        // refinement's returned error is what gets tested.
        triangulateLinear(X, P, x, false);
        EXPECT_LT(triangulateMultiView(X, P, x), 1e-9f);
    }
}

TEST(ThreeView, ResultDoesNotDependOnTheThreadCount) {
    Triplets t(30, 0.3);
    Estimate one, four;
    {
        // The inner scopes restore the processor count before the next run pins its own.
        PinnedThreads pin(1);
        one = estimate(t.pool);
    }
    {
        PinnedThreads pin(4);
        four = estimate(t.pool);
    }
    Estimate again;
    {
        PinnedThreads pin(4);
        again = estimate(t.pool);
    }
    ASSERT_TRUE(one.ok && four.ok && again.ok);
    for (int v = 0; v < 3; ++v) {
        // Exact comparison on purpose: a different order of summation or of choosing between equal
        // samples would show up here, though a tolerance would hide it.
        EXPECT_EQ(one.P[v], four.P[v]) << v;
        EXPECT_EQ(four.P[v], again.P[v]) << v;
    }
    EXPECT_EQ(one.inliers, four.inliers);
}

TEST(ThreeView, FewerThanSixTripletsGiveFalseAndZeroMatrices) {
    Triplets t(5);
    Estimate e = estimate(t.pool);
    EXPECT_FALSE(e.ok);
    for (const Matrix34& P : e.P) EXPECT_EQ(P.frobenius_norm(), 0.0);
    EXPECT_TRUE(e.inliers.empty());
}

TEST(ThreeView, DegenerateSamplesAndPencils) {
    Triplets t(6);
    FeatureTriplet* sample[6];
    for (int j = 0; j < 6; ++j) sample[j] = t.pool[size_t(j)];
    ThreeViewSolution solutions[3];
    EXPECT_TRUE(solveSample(sample, solutions));
    // A basis point on top of the unit point in some view.
    FeatureTriplet copy = *t.pool[4];
    // Entry 1 now has the same image positions as entry 4 in all three views, so the six points no
    // longer determine a solution.
    sample[1] = &copy;
    EXPECT_FALSE(solveSample(sample, solutions));

    // A zero point gives a zero pencil direction.
    Matrix34 PA, PB;
    PA.set_identity();
    PB.set_identity();
    const double zero[4] = {0, 0, 0, 0};
    double ab[2];
    EXPECT_FALSE(pencilParameters(PA, PB, zero, 0.1, 0.2, ab, nullptr));
}

TEST(ThreeView, ErrorFunctionsCapAtTheThreshold) {
    Triplets t(20);
    const Estimate e = estimate(t.pool);
    ASSERT_TRUE(e.ok);
    ThreeViewSolution solution;
    solution.valid = true;
    for (int v = 0; v < 3; ++v) solution.cameras[v] = e.P[v];
    FeatureTriplet moved = *t.pool[0];
    Feature shifted(moved.features[1]->camera);
    shifted.setPosition(
        GmVec2(moved.features[1]->position.x + 40.0f, moved.features[1]->position.y));
    // Only the middle view is replaced. The shifted feature is a local object, which is enough
    // because the moved triplet lives in the same scope.
    moved.features[1] = &shifted;
    const double threshold = 1e-4;
    ThreeViewErrorFunctionMAPSAC mapsac;
    ThreeViewErrorFunctionRANSAC ransac;
    // Below the threshold MAPSAC returns the error itself while RANSAC returns exactly 0; above it
    // both return the threshold, so a single bad match adds a bounded cost.
    EXPECT_LT(mapsac.error(*t.pool[0], solution, threshold), 1e-9);
    EXPECT_EQ(ransac.error(*t.pool[0], solution, threshold), 0.0);
    EXPECT_EQ(mapsac.error(moved, solution, threshold), threshold);
    EXPECT_EQ(ransac.error(moved, solution, threshold), threshold);
}
