/*
 * Checks the residuals and errors of constraints that tie one metric camera to a partner camera.
 * Each test builds projections from a rotation vector and a centre, hands them over with
 * setProjection and compares the results with values worked out by hand. A constraint reads its
 * partner's state, so the partners are linked and both projections set before a pair is measured.
 * Residuals and error() are tested separately because their relation differs from one constraint
 * type to the next.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kvCameraModel.h"
#include "kvMetricConstraints.h"

using namespace Halden::MultiView;

namespace {

// A metric normalised projection K [R | -R c] with R from a rotation vector.
Matrix34 camera(const double w[3], const double c[3], double f = 1.5) {
    CameraModel m;
    m.kind = 4;
    m.aspect = 1.25;
    // Kind 4 takes seven parameters in this order: the focal length, three rotation entries and
    // three centre entries.
    vnl_vector<double> x(7);
    x[0] = f;
    for (unsigned i = 0; i < 3; ++i) {
        x[1 + i] = w[i];
        x[4 + i] = c[i];
    }
    Matrix34 P;
    CameraModel::projectionFromParameters(P, m, x);
    return P;
}

double sumOfSquares(const MetricOptimizerConstraint& c) {
    double s = 0.0;
    for (uint32_t i = 0; i < c.residualCount; ++i) s += c.residual(i) * c.residual(i);
    return s;
}

}  // namespace

TEST(MetricConstraints, InterAxialDistance) {
    struct Case {
        const char* name;
        double c1[3];
        double target;
        double sumOfSquares;  // of the residuals
        double error;
    };
    const double w = 2.0;
    const Case cases[] = {
        // Same centre: the small-length test zeroes the residuals, not the error.
        {"coincident", {0, 0, 0}, 0.4, 0.0, 3.0 * std::pow(0.5 * 0.4 * w, 2)},
        {"on target", {0.0, 0.3, 0.4}, 0.5, 0.0, 0.0},
        {"too far", {1.0, 0.0, 0.0}, 0.5, std::pow(0.5 * w * 0.5, 2), 3.0 * std::pow(0.25 * w, 2)},
    };
    const double rotation[3] = {0.1, -0.2, 0.05}, origin[3] = {0, 0, 0};
    for (const Case& c : cases) {
        // Both sides get the same weight and target, so they must report the same error although
        // the projections are set on different objects.
        FixedInterAxialConstraint a(w), b(w);
        a.partner = &b;
        b.partner = &a;
        a.targetDistance = b.targetDistance = c.target;
        ConstrainedCameraModel record;
        a.setProjection(camera(rotation, c.c1), record);
        b.setProjection(camera(rotation, origin), record);
        EXPECT_NEAR(a.centre[0], c.c1[0], 1e-9) << c.name;
        EXPECT_NEAR(sumOfSquares(a), c.sumOfSquares, 1e-9) << c.name;
        EXPECT_NEAR(a.error(), c.error, 1e-9) << c.name;
        EXPECT_NEAR(b.error(), c.error, 1e-9) << c.name;
    }
}

TEST(MetricConstraints, WithoutPartnerEverythingIsZero) {
    ConstrainedCameraModel record;
    record.model.kind = 6;
    const double w[3] = {0.3, 0.2, 0.1}, c[3] = {1, 2, 3};
    FixedInterAxialConstraint ia(5.0);
    FixedConvergenceConstraint cv(5.0);
    StaticProjectionConstraint sp(record, 5.0);
    // The first camera of a static view still counts its residuals.
    EXPECT_EQ(sp.residualCount, 6u);
    MetricCameraConstraint* all[3] = {&ia, &cv, &sp};
    for (MetricCameraConstraint* k : all) {
        k->setProjection(camera(w, c), record);
        // The comparison is exact: without a partner the residuals are plain zeros, whatever the
        // weight of 5 and the camera's pose.
        for (uint32_t i = 0; i < k->residualCount; ++i) EXPECT_EQ(k->residual(i), 0.0);
        EXPECT_EQ(k->error(), 0.0);
    }
}

TEST(MetricConstraints, ConvergenceDependsOnWhichSideAsks) {
    const double wa[3] = {0.0, 0.2, 0.0}, wb[3] = {0.0, -0.1, 0.05}, c[3] = {0, 0, 0};
    FixedConvergenceConstraint a(1.0), b(1.0);
    a.partner = &b;
    b.partner = &a;
    ConstrainedCameraModel record;
    a.setProjection(camera(wa, c), record);
    b.setProjection(camera(wb, c), record);
    double ra[3], rb[3];
    for (uint32_t i = 0; i < 3; ++i) {
        ra[i] = a.residual(i);
        rb[i] = b.residual(i);
    }
    // The absolute differences are summed so that opposite signs cannot cancel. A constraint
    // giving both sides the same residuals would yield 0 here.
    EXPECT_GT(std::fabs(ra[0] - rb[0]) + std::fabs(ra[1] - rb[1]) + std::fabs(ra[2] - rb[2]), 1e-3);
    // The error is the norm (not squared) of the residuals.
    EXPECT_NEAR(a.error(), std::sqrt(ra[0] * ra[0] + ra[1] * ra[1] + ra[2] * ra[2]), 1e-12);

    // Targeting the current axis zeroes the residuals of that side.
    for (uint32_t i = 0; i < 3; ++i) a.targetAxis[i] = ra[i] / 0.5 + a.targetAxis[i];
    for (uint32_t i = 0; i < 3; ++i) EXPECT_NEAR(a.residual(i), 0.0, 1e-12);
}

TEST(MetricConstraints, StaticProjectionAndWeights) {
    ConstrainedCameraModel ra, rb;
    ra.model.kind = rb.model.kind = 6;
    ra.model.focal = rb.model.focal = 1.5;
    const double w[3] = {0.3, 0.2, 0.1}, c[3] = {1, 2, 3}, c2[3] = {1, 2, 3.5};
    auto* a = new StaticProjectionConstraint(ra, 1e6);
    auto* b = new StaticProjectionConstraint(rb, 1e6);
    ra.constraints.push_back(Halden::auto_ref<MetricCameraConstraint>(a));
    rb.constraints.push_back(Halden::auto_ref<MetricCameraConstraint>(b));
    // Only a is linked, which is enough because only a is measured below.
    a->partner = b;
    a->setProjection(camera(w, c), ra);
    b->setProjection(camera(w, c), rb);
    EXPECT_NEAR(a->error(), 0.0, 1e-6);
    for (uint32_t i = 0; i < a->residualCount; ++i) EXPECT_NEAR(a->residual(i), 0.0, 1e-6);

    b->setProjection(camera(w, c2), rb);
    // The weights are changed through the record, which reaches a because a was pushed into
    // ra.constraints. 1e6 / 1e6 leaves a weight of 1.
    ra.divideWeights(1e6);
    EXPECT_EQ(a->weight, 1.0);
    // Residual 5 compares the centres' z: 3 - 3.5 = -0.5 at weight 1.
    EXPECT_NEAR(a->residual(5), -0.5, 1e-9);
    EXPECT_NEAR(a->error(), 0.25, 1e-9);
    ra.multiplyWeights(4.0);
    // The weight scales the residual before it is squared: (4 * -0.5)^2 = 4, sixteen times the
    // 0.25 above.
    EXPECT_NEAR(a->error(), 4.0, 1e-9);
    EXPECT_EQ(ra.constraintResidualCount(), 6u);
}
