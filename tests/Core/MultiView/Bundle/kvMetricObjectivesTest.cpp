/*
 * Checks the least-squares objectives that refine metric cameras and lens coefficients against a
 * synthetic scene whose answer is known. The true points are attached to the tracks first, because
 * the camera objectives reach a 3D point through a feature's track. The tests then evaluate an
 * objective at the true parameters, where the residuals must vanish up to the rounding of the
 * feature positions, or start the optimiser away from the truth and measure how closely it
 * returns. Residual counts are checked as well, since the caller sizes the residual vector from
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kvCameraModel.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMetricObjectives.h"
#include "kvMultiViewCamera.h"
#include "kvPoint3D.h"
#include "kvSyntheticScene.h"

using namespace Halden::MultiView;
using Testing::SyntheticScene;
using Testing::SyntheticSceneSetup;

namespace {

// A scene whose tracks carry their true points.
struct SolvedPoints {
    explicit SolvedPoints(int points = 60) {
        SyntheticSceneSetup setup;
        setup.cameraCount = 3;
        setup.pointCount = points;
        s.reset(new SyntheticScene(setup));
        for (size_t i = 0; i < s->scene->tracks.size(); ++i) {
            FeatureTrack* t = s->scene->tracks[i];
            Point3D* p = new Point3D(t, s->truePoints[i]);
            // The point has to be linked from the track as well as listed in the scene: features
            // find it through the track, and deletePoint later clears this link.
            t->point = p;
            s->scene->points.push_back(p);
        }
    }
    Camera* camera(size_t i) const { return s->scene->cameras[i]; }
    CameraModel model(size_t i, int kind) const {
        CameraModel m;
        m.kind = kind;
        m.aspect = camera(i)->windowWidth() / camera(i)->windowHeight();
        m.pixelAspect = camera(i)->pixelAspect;
        // The focal length is expressed in half window widths: 1080 pixels in a window 720 wide
        // would give 3.
        m.focal = 2.0 * s->setup.focalPixels / camera(i)->windowWidth();
        return m;
    }
    std::unique_ptr<SyntheticScene> s;
};

double maxAbs(const vnl_vector<double>& v) {
    // An empty vector counts as 0 and does not reach inf_norm.
    return v.size() ? v.inf_norm() : 0.0;
}

// Removes the arbitrary scale of a projection but not its sign, so callers compare with both P and
// -P.
Matrix34 unit(const Matrix34& P) {
    return P / P.frobenius_norm();
}

}  // namespace

TEST(MetricObjectives, CameraObjectiveIsZeroAtTheTruth) {
    SolvedPoints sp;
    ConstrainedCameraModel record;
    record.model = sp.model(0, 6);
    // A constraint without partner adds three zero residuals.
    record.constraints.push_back(
        Halden::auto_ref<MetricCameraConstraint>(new FixedInterAxialConstraint(10.0)));
    std::vector<Feature*> features(sp.camera(0)->features.begin(), sp.camera(0)->features.end());
    MetricCameraObjective objective(features, record);
    // Two residuals for each feature, x and y, plus the three of the constraint.
    EXPECT_EQ(objective.get_number_of_residuals(), int(2 * features.size() + 3));
    vnl_vector<double> x, r(unsigned(objective.get_number_of_residuals()));
    CameraModel::parametersFromProjection(x, record.model, sp.s->trueProjections[0]);
    objective.f(x, r);
    // Positions are rounded to 1/1000 pixel; residuals are 720 x 576 pixels.
    EXPECT_LT(maxAbs(r), 2e-3);
    // The constraint's residuals come after those of the features, so the last three entries are
    // the ones that must be exactly zero.
    for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(r[r.size() - 1 - k], 0.0);
}

TEST(MetricObjectives, OptimiseMetricCamera) {
    SolvedPoints sp;
    ConstrainedCameraModel record;
    record.model = sp.model(0, 6);
    std::vector<Feature*> all(sp.camera(0)->features.begin(), sp.camera(0)->features.end());
    ASSERT_GE(all.size(), 10u);

    vnl_vector<double> x;
    CameraModel::parametersFromProjection(x, record.model, sp.s->trueProjections[0]);
    vnl_vector<double> start = x;
    // Moves the start off the truth in two places. Entries 3 to 5 hold the centre, so the change
    // to entry 4 shifts the camera by 0.1 along y.
    start[0] += 0.02;
    start[4] -= 0.1;
    Matrix34 P0;
    CameraModel::projectionFromParameters(P0, record.model, start);

    struct Case {
        size_t features;
        bool refined;
    };
    // A kind 6 camera has six unknowns and each feature gives two residuals. Two features give 4,
    // too few to refine; three give 6, just enough.
    for (const Case& c : {Case{2, false}, Case{3, true}, Case{all.size(), true}}) {
        const std::vector<Feature*> some(all.begin(), all.begin() + long(c.features));
        Matrix34 P = P0;
        optimiseMetricCamera(P, some, record);
        if (!c.refined) {
            // A refused refinement must leave the matrix untouched, not even rescaled to unit
            // norm.
            EXPECT_EQ(P, P0) << c.features;
            continue;
        }
        EXPECT_NEAR(P.frobenius_norm(), 1.0, 1e-12);
        ProjectionMatrix refined;
        refined.set(P);
        // With three features there are no spare equations to average out the rounded positions,
        // hence the wider tolerance of 0.1.
        EXPECT_LT((refined.centre - vnl_vector<double>(&x[3], 3)).two_norm(),
                  c.features > 3 ? 1e-3 : 0.1)
            << c.features;
    }
    // The projection is unit norm and matches the truth up to sign.
    Matrix34 P = P0;
    optimiseMetricCamera(P, all, record);
    const Matrix34 truth = unit(sp.s->trueProjections[0]);
    const double d = std::min((P - truth).frobenius_norm(), (P + truth).frobenius_norm());
    EXPECT_LT(d, 1e-4);
}

TEST(MetricObjectives, MultiViewObjectiveCountsOnlyFeaturesWithPoints) {
    SolvedPoints sp;
    // Drop one point: its features add nothing.
    FeatureTrack* t = sp.s->scene->tracks[0];
    // Deleting the point keeps the track and its features, so the cameras still list features that
    // have no point.
    sp.s->scene->deletePoint(t->point);
    ASSERT_EQ(t->point, nullptr);

    ConstrainedCameraModel r0, r1;
    r0.model = sp.model(0, 6);
    r1.model = sp.model(1, 6);
    auto* a = new FixedInterAxialConstraint(1.0);
    auto* b = new FixedInterAxialConstraint(1.0);
    a->partner = b;
    b->partner = a;
    r0.constraints.push_back(Halden::auto_ref<MetricCameraConstraint>(a));
    r1.constraints.push_back(Halden::auto_ref<MetricCameraConstraint>(b));
    const GmVec3 c0 = sp.s->trueCentres[0], c1 = sp.s->trueCentres[1];
    const double L =
        std::sqrt(double((c0.x - c1.x) * (c0.x - c1.x) + (c0.y - c1.y) * (c0.y - c1.y) +
                         (c0.z - c1.z) * (c0.z - c1.z)));
    // With the true distance as the target, the constraints add nothing at the true cameras, and
    // the bound on the residuals below covers them too.
    a->targetDistance = b->targetDistance = L;

    const std::vector<Camera*> cameras = {sp.camera(0), sp.camera(1)};
    const std::vector<ConstrainedCameraModel*> records = {&r0, &r1};
    MultiViewCameraObjective objective(cameras, records);
    int withPoints = 0;
    for (const Camera* c : cameras)
        for (const Feature* f : c->features)
            if (f->point3D()) withPoints += 2;
    EXPECT_EQ(objective.get_number_of_unknowns(), 12);
    // The extra 6 are three residuals from each of the two linked constraints.
    EXPECT_EQ(objective.get_number_of_residuals(), withPoints + 6);

    vnl_vector<double> x(12), x0, x1;
    CameraModel::parametersFromProjection(x0, r0.model, sp.s->trueProjections[0]);
    CameraModel::parametersFromProjection(x1, r1.model, sp.s->trueProjections[1]);
    // The cameras' parameters lie one after the other in the order of the records: entries 0 to 5
    // for camera 0, 6 to 11 for camera 1.
    x.update(x0, 0);
    x.update(x1, 6);
    vnl_vector<double> r(unsigned(objective.get_number_of_residuals()));
    objective.f(x, r);
    EXPECT_LT(maxAbs(r), 2e-3);
}

TEST(MetricObjectives, LensObjectiveMeasuresUndistortedPositions) {
    SolvedPoints sp(20);
    Camera* camera = sp.camera(0);
    std::vector<Feature*> observations(camera->features.begin(), camera->features.end());
    Halden::LensDistortion::LensModel lens(2);
    lens.setCoefficient(0, 0.05f);
    lens.setCoefficient(1, -0.01f);
    const float W = float(camera->windowWidth()), H = float(camera->windowHeight());
    Halden::LensDistortion::ImageGeometry g{0.0f, W, 0.0f, H, W / 2, W / 2, W / 2, H / 2};
    const auto model = Halden::LensDistortion::DistortionModel::setup(lens, g);
    std::vector<GmVec2> targets;
    // The targets come from the same lens and geometry the objective is given, so the true
    // coefficients can reproduce them exactly.
    for (const Feature* f : observations) targets.push_back(model.undistortPoint(f->position));

    for (bool centre : {false, true}) {
        LensDistortionObjective objective(observations, targets, lens, g, centre);
        EXPECT_EQ(objective.get_number_of_unknowns(), centre ? 4 : 2);
        vnl_vector<double> x(unsigned(objective.get_number_of_unknowns()), 0.0);
        // When the centre is refined too, its two unknowns come first and push the coefficients to
        // entries 2 and 3. Left at zero, they do not move the centre.
        const unsigned k = centre ? 2 : 0;
        // The float literals repeat the exact values given to setCoefficient, as the test for
        // residuals of exactly zero requires.
        x[k] = 0.05f;
        x[k + 1] = -0.01f;
        vnl_vector<double> r(unsigned(objective.get_number_of_residuals()));
        objective.f(x, r);
        EXPECT_EQ(maxAbs(r), 0.0) << centre;
        // Dropping the first coefficient must show up in the residuals; otherwise the zero above
        // could come from an objective that ignores its parameters.
        x[k] = 0.0;
        objective.f(x, r);
        EXPECT_GT(maxAbs(r), 0.1) << centre;
    }
}
