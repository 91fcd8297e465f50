/*
 * Checks triangulation at three levels: the acceptance rule and the solvers on bare projections
 * and observations, the functions that gather those from a feature track, and the midpoint of two
 * rays. Views supplies exact observations of one known point, which tests then disturb or start
 * away from to reach a given branch. The track-level test uses a whole synthetic scene instead,
 * and its steps build on each other: the same result object and track pass from triangulation to
 * refinement.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include <vnl/algo/vnl_svd.h>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvPoint3D.h"
#include "kvSyntheticScene.h"
#include "kvTrackTriangulation.h"

using namespace Halden::MultiView;
using Testing::SyntheticScene;
using Testing::SyntheticSceneSetup;

namespace {

// n views of one point, observed exactly.
struct Views {
    Views(int n, const GmVec4& X) : point(X) {
        SyntheticSceneSetup setup;
        setup.cameraCount = n;
        // No scene points are needed: the scene is built for its cameras alone, and the observed
        // point is the one passed in.
        setup.pointCount = 0;
        SyntheticScene s(setup);
        // Copied out because the scene is destroyed when the constructor returns.
        projections = s.trueProjections;
        for (const Matrix34& P : projections)
            observations.push_back(Testing::projectNormalised(P, X));
    }
    GmVec4 point;
    std::vector<Matrix34> projections;
    std::vector<GmVec2> observations;
};

// Distance between two homogeneous points as 3D positions.
double distance3D(const GmVec4& a, const GmVec4& b) {
    double d = 0.0;
    for (int i = 0; i < 3; ++i) {
        // Dividing by w makes the distance independent of the scale and sign of the homogeneous
        // vectors, so results normalised differently can be compared. A w of 0 is not handled.
        const double e = double(a[i]) / double(a.w) - double(b[i]) / double(b.w);
        d += e * e;
    }
    return std::sqrt(d);
}

const GmVec4 kPoint(0.3f, -0.2f, 0.4f, 1.0f);

}  // namespace

TEST(Triangulation, AcceptanceRule) {
    struct Case {
        const char* name;
        int views;
        int badViews;
        bool verified;
        bool accepted;
    };
    // Without verification enough of the views must be inliers: 8 of 10 pass, 7 of 10 do not, and
    // 1 of 2 does not. A verified point is accepted even with no inlier at all.
    const Case cases[] = {
        {"two views, both inliers", 2, 0, false, true},
        {"two views, one bad", 2, 1, false, false},
        {"two views, one bad, verified", 2, 1, true, true},
        {"ten views, seven inliers", 10, 3, false, false},
        {"ten views, eight inliers", 10, 2, false, true},
        {"ten views, all bad, verified", 10, 10, true, true},
    };
    for (const Case& c : cases) {
        Views v(c.views, kPoint);
        // A shift of 0.1 gives a squared error of 0.01, a hundred times the threshold of 1e-4, so
        // a shifted view is clearly an outlier.
        for (int i = 0; i < c.badViews; ++i) v.observations[size_t(i)].x += 0.1f;
        TriangulationResult r;
        r.threshold = 1e-4f;
        evaluateTriangulation(r, kPoint, v.projections, v.observations, c.verified, 1.0f);
        EXPECT_EQ(r.accepted, c.accepted) << c.name;
        // The bad views carry the mean above the threshold in every case.
        if (c.badViews > 0) {
            // The smallest mean among these cases is 2 * 0.01 / 10 = 0.002, still above 1e-4. The
            // accepted case with two bad views therefore shows that acceptance goes by the inlier
            // count and not by the mean.
            EXPECT_GE(r.meanError, r.threshold) << c.name;
            EXPECT_NEAR(r.maxError, 0.01f, 1e-4f) << c.name;
        }
    }
}

TEST(Triangulation, ErrorEqualToTheThresholdIsNotAnInlier) {
    Views v(1, kPoint);
    v.observations[0].x += 0.01f;
    TriangulationResult r;
    // With a single view the mean is that view's own error, so using it as the threshold produces
    // exact equality and tests that the comparison is strict.
    r.threshold = meanSquaredError(kPoint, v.projections, v.observations);
    evaluateTriangulation(r, kPoint, v.projections, v.observations, false, 1.0f);
    EXPECT_EQ(r.meanError, r.threshold);
    EXPECT_FALSE(r.accepted);
}

TEST(Triangulation, LinearAndRefinedRecoverANoiselessPoint) {
    Views v(4, kPoint);
    GmVec4 X;
    EXPECT_LT(triangulateLinear(X, v.projections, v.observations, true), 1e-12f);
    EXPECT_LT(distance3D(X, kPoint), 1e-5);

    // From a start well off the point.
    GmVec4 start(0.5f, 0.1f, 0.0f, 1.0f);
    const float e = refineTriangulation(start, v.projections, v.observations, true);
    EXPECT_LT(distance3D(start, kPoint), 1e-6);
    EXPECT_LT(e, 1e-12f);
    const float len =
        std::sqrt(start.x * start.x + start.y * start.y + start.z * start.z + start.w * start.w);
    EXPECT_NEAR(len, 1.0f, 1e-6f);

    // The scaled variant refines in place without normalising the result. The length check below
    // tells it apart from refineTriangulation, which returned a unit vector from the same start.
    GmVec4 unscaled(0.5f, 0.1f, 0.0f, 1.0f);
    refineTriangulationScaled(v.observations, v.projections, 10000.0, unscaled);
    EXPECT_LT(distance3D(unscaled, kPoint), 1e-6);
    EXPECT_GT(std::fabs(unscaled.x * unscaled.x + unscaled.y * unscaled.y +
                        unscaled.z * unscaled.z + unscaled.w * unscaled.w - 1.0f),
              0.1f);
}

TEST(Triangulation, GaussNewtonChartAndFailures) {
    Views v(3, kPoint);
    // W is the largest coordinate: the chart fixes W, the result keeps it
    // positive even for a negated input.
    GmVec4 X(-0.31f, 0.21f, -0.39f, -1.0f);
    const float e = triangulateMultiView(X, v.projections, v.observations);
    EXPECT_GT(X.w, 0.0f);
    EXPECT_LT(distance3D(X, kPoint), 1e-5);
    EXPECT_LT(e, 1e-6f);

    // Equal largest magnitudes: the lower index is the chart, and is positive.
    GmVec4 tie(-2.0f, 0.5f, 2.0f, 1.0f);
    triangulateMultiView(tie, v.projections, v.observations);
    EXPECT_GT(tie.x, 0.0f);

    // One view cannot fix three parameters: the normal matrix is singular on
    // the first step and the start comes back, re-expressed and unit length.
    Views one(1, kPoint);
    // One view gives two equations for three unknowns. The start has length sqrt(5.16), about
    // 2.272, so x should return as 0.6 / 2.272, about 0.264, and w as about 0.880.
    GmVec4 start(0.6f, -0.4f, 0.8f, 2.0f);
    const float cost = triangulateMultiView(start, one.projections, one.observations);
    // The expected cost is the largest finite float, which marks that no step was completed.
    EXPECT_EQ(cost, float(3.4028234663852886e38 / 1.0));
    const float n = std::sqrt(0.36f + 0.16f + 0.64f + 4.0f);
    EXPECT_NEAR(start.x, 0.6f / n, 1e-6f);
    EXPECT_NEAR(start.w, 2.0f / n, 1e-6f);
}

TEST(Triangulation, TrackLevelFunctionsOnASyntheticScene) {
    SyntheticSceneSetup setup;
    setup.cameraCount = 6;
    setup.pointCount = 40;
    SyntheticScene s(setup);
    // Must come before the track functions, which are given the projections stored in the cameras.
    s.applyTrueProjections();
    // Only cameras 0, 2 and 4 are keyframes.
    for (size_t i = 0; i < s.scene->cameras.size(); i += 2) s.scene->cameras[i]->keyframe = true;

    ASSERT_FALSE(s.scene->tracks.empty());
    FeatureTrack* track = s.scene->tracks[0];
    // Seed on a non-keyframe camera: its own view is always used.
    Feature* seed = nullptr;
    // There is no break, so the last feature on a non-keyframe camera becomes the seed. The
    // assertion below stops the test if the track has none.
    for (Feature* f : track->features)
        if (!f->camera->keyframe) seed = f;
    ASSERT_NE(seed, nullptr);

    std::vector<Matrix34> projections;
    std::vector<GmVec2> observations;
    ASSERT_TRUE(collectTrackObservations(projections, observations, seed,
                                         seed->camera->normalisedProjection.matrix, true));
    size_t keyframeViews = 0;
    for (Feature* f : track->features)
        if (f->camera->keyframe) ++keyframeViews;
    // The extra one is the seed's view, which the keyframe count leaves out because its camera is
    // not a keyframe. The seed's observation comes first in the list.
    EXPECT_EQ(observations.size(), keyframeViews + 1);
    EXPECT_EQ(observations[0].x, seed->normalisedPosition.x);

    TriangulationResult r;
    r.threshold = 1e-6f;
    // An arbitrary marker: a successful triangulation has to overwrite it, while the refinement
    // without a point further down has to leave it alone.
    r.maxError = 7.0f;
    ASSERT_TRUE(triangulateTrack(r, seed, seed->camera->normalisedProjection.matrix, false));
    EXPECT_TRUE(r.accepted);
    EXPECT_LT(distance3D(r.position, s.truePoints[0]), 1e-3);
    EXPECT_LT(r.maxError, 1e-8f);

    // No point yet: nothing to refine; maxError keeps its value.
    r.maxError = 7.0f;
    EXPECT_FALSE(refineTrackPoint(r, seed, seed->camera->normalisedProjection.matrix, false));
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.meanError, 0.0f);
    EXPECT_EQ(r.maxError, 7.0f);

    // With a point off the truth, the refinement finds the truth and leaves
    // the point itself alone.
    Point3D* p = new Point3D(track, GmVec4(0.0f, 0.0f, 0.0f, 1.0f));
    // From here on the track has a point, so the call that failed above now has a start to refine
    // from.
    track->point = p;
    s.scene->points.push_back(p);
    ASSERT_TRUE(refineTrackPoint(r, seed, seed->camera->normalisedProjection.matrix, false));
    EXPECT_LT(distance3D(r.position, s.truePoints[0]), 1e-3);
    EXPECT_EQ(p->position.x, 0.0f);

    // A lone feature has no second view.
    Feature lone(s.scene->cameras[0]);
    EXPECT_FALSE(triangulateTrack(r, &lone, s.trueProjections[0], false));
}

TEST(Triangulation, MidpointOfTwoRays) {
    Views v(2, kPoint);
    vnl_matrix<double> B[2];
    vnl_vector<double> C[2], x[2];
    for (int i = 0; i < 2; ++i) {
        // The pseudo-inverse maps an image point back to a point on its viewing ray; together with
        // the camera centre this fixes the ray.
        B[i] = vnl_svd<double>(v.projections[size_t(i)].as_matrix()).pinverse();
        vnl_vector<double> h;
        cameraCentre(h, v.projections[size_t(i)]);
        C[i] = vnl_vector<double>(3);
        // The midpoint function takes centres as plain 3-vectors, so the homogeneous centre is
        // divided by its last coordinate.
        for (unsigned k = 0; k < 3; ++k) C[i][k] = h[k] / h[3];
        x[i] = vnl_vector<double>(3);
        x[i][0] = v.observations[size_t(i)].x;
        x[i][1] = v.observations[size_t(i)].y;
        x[i][2] = 1.0;
    }
    const vnl_vector<double> X = triangulateMidpoint(B[0], B[1], C[0], C[1], x[0], x[1]);
    EXPECT_NEAR(X[0], kPoint.x, 1e-5);
    EXPECT_NEAR(X[1], kPoint.y, 1e-5);
    EXPECT_NEAR(X[2], kPoint.z, 1e-5);
}
