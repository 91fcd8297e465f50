/*
 * Checks that the synthetic scenes used for solver tests agree with the truth they are generated
 * from. rmsToTruth projects the true points through the true cameras and measures how far the
 * stored features lie from them. The tests then bound that distance from above, and also from
 * below where noise or outliers must show.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvSyntheticScene.h"

using namespace Halden::MultiView;
using Testing::SyntheticScene;
using Testing::SyntheticSceneSetup;

namespace {

// RMS distance in pixels between the features and the truth, lens-corrected
// positions when the scene has a lens.
double rmsToTruth(const SyntheticScene& s, bool inliersOnly = true) {
    double sum = 0.0;
    int n = 0;
    // Tracks, outlier flags and true points are parallel lists, so index t must mean the same
    // point in all three.
    for (size_t t = 0; t < s.scene->tracks.size(); ++t) {
        if (inliersOnly && s.outlier[t]) continue;
        for (const Feature* f : s.scene->tracks[t]->features) {
            const Camera* c = f->camera;
            // The true projections are stored by camera index, so the index is looked up from the
            // pointer. The search has no end test and relies on the feature's camera being in the
            // scene.
            size_t i = 0;
            while (s.scene->cameras[i] != c) ++i;
            const GmVec2 xn = Testing::projectNormalised(s.trueProjections[i], s.truePoints[t]);
            // Maps the normalised range -1 .. 1 to 0 .. width, so 0 lands in the middle of the
            // window.
            const double px = (double(xn.x) + 1.0) * c->windowWidth() / 2.0;
            const double py = (double(xn.y) + 1.0) * c->windowHeight() / 2.0;
            const GmVec2 p = c->correctedFeaturePosition(f, s.scene->lensModel);
            sum += std::pow(double(p.x) - px, 2) + std::pow(double(p.y) - py, 2);
            ++n;
        }
    }
    // This is a distance over both axes, divided by the number of features. An RMS of 0.5 on each
    // axis gives 0.5 * sqrt(2), about 0.71. At least one feature must have been counted, or this
    // divides zero by zero.
    return std::sqrt(sum / n);
}

}  // namespace

TEST(SyntheticScene, FeaturesMatchTheTruth) {
    struct Case {
        const char* name;
        SyntheticSceneSetup::Motion motion;
        double pixelAspect;
        float k1;
        double noise;
        double maxRms;
    };
    const Case cases[] = {
        {"free", SyntheticSceneSetup::eFree, 1.0, 0.0f, 0.0, 1e-3},
        {"rotating", SyntheticSceneSetup::eRotating, 1.0, 0.0f, 0.0, 1e-3},
        {"anamorphic pixels", SyntheticSceneSetup::eFree, 2.0, 0.0f, 0.0, 1e-3},
        {"distorted", SyntheticSceneSetup::eFree, 1.0, 0.08f, 0.0, 1e-2},
        {"noisy", SyntheticSceneSetup::eFree, 1.0, 0.0f, 0.5, 0.9},
    };
    for (const Case& c : cases) {
        SyntheticSceneSetup setup;
        setup.motion = c.motion;
        setup.pixelAspect = c.pixelAspect;
        setup.pixelNoise = c.noise;
        // Set only when nonzero, so the other cases keep the setup's default lens.
        if (c.k1 != 0.0f) setup.lens.setCoefficient(0, c.k1);
        SyntheticScene s(setup);
        ASSERT_EQ(s.scene->cameras.size(), 10u) << c.name;
        ASSERT_GT(s.scene->tracks.size(), 80u) << c.name;
        EXPECT_EQ(s.truePoints.size(), s.scene->tracks.size());
        const double rms = rmsToTruth(s);
        EXPECT_LT(rms, c.maxRms) << c.name;
        if (c.noise > 0.0) {
            // The lower bound, about 0.35 for noise of 0.5, shows that noise was really added; the
            // upper bound alone would pass without it.
            EXPECT_GT(rms, 0.5 * c.noise * std::sqrt(2.0)) << c.name;
        }
        for (const FeatureTrack* t : s.scene->tracks) EXPECT_GE(t->features.size(), 2u);

        // The pixel projection's vertical focal is the horizontal one times
        // the pixel aspect; a rotating camera keeps one centre.
        s.applyTrueProjections();
        // The projections are read only after applyTrueProjections has written them to the
        // cameras.
        const Camera* c0 = s.scene->cameras[0];
        EXPECT_NEAR(c0->projection.intrinsics(1, 1) / c0->projection.intrinsics(0, 0),
                    c.pixelAspect, 1e-9)
            << c.name;
        EXPECT_NEAR(c0->projection.intrinsics(0, 0), setup.focalPixels, 1e-6) << c.name;
        const GmVec3 a = s.trueCentres.front(), b = s.trueCentres.back();
        // Compares two truth values, so it tests both ways: a rotating camera must keep exactly
        // the same centre and a free one must move.
        EXPECT_EQ(a.x == b.x && a.y == b.y && a.z == b.z,
                  c.motion == SyntheticSceneSetup::eRotating)
            << c.name;
    }
}

TEST(SyntheticScene, OutliersAndVerifiedTracks) {
    SyntheticSceneSetup setup;
    setup.pointCount = 400;
    setup.outlierFraction = 0.25;
    setup.verifiedFraction = 0.5;
    SyntheticScene s(setup);
    int outliers = 0, verified = 0;
    for (size_t t = 0; t < s.scene->tracks.size(); ++t) {
        // The flags add up as 0 or 1.
        outliers += s.outlier[t];
        verified += s.scene->tracks[t]->verified;
        EXPECT_FALSE(s.outlier[t] && s.scene->tracks[t]->verified);
    }
    const double n = double(s.scene->tracks.size());
    EXPECT_NEAR(outliers / n, 0.25, 0.06);
    // Only inliers can be verified, so half of the remaining 0.75 gives 0.375. The tolerances
    // allow for the random draw.
    EXPECT_NEAR(verified / n, 0.375, 0.07);
    EXPECT_LT(rmsToTruth(s), 1e-3);
    // With a quarter of the features off by d pixels the RMS is about d / 2, so passing 10 takes
    // offsets of around 20 pixels.
    EXPECT_GT(rmsToTruth(s, false), 10.0);
}
