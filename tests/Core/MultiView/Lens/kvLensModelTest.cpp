/*
 * Tests a lens distortion model in both directions. DistortionModel takes captured positions to
 * corrected ones in closed form, dividing each centred coordinate by a polynomial in the squared
 * radius plus an asymmetric term; InverseDistortionModel goes back by iterating from an
 * approximate start. Both are built from the same LensModel and ImageGeometry, and the round-trip
 * tests rely on that. Undistorting a pixel returns a pixel, whereas distortPoint takes a pixel and
 * returns a normalised position, which decides the conversions used in the tests.
 */
#include "kvLensModel.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

using Halden::LensDistortion::DistortionCoefficients;
using Halden::LensDistortion::DistortionModel;
using Halden::LensDistortion::ImageGeometry;
using Halden::LensDistortion::InverseDistortionModel;
using Halden::LensDistortion::LensModel;

namespace {

// A 1920 x 1080 frame as the tracker effect describes it.
ImageGeometry hdGeometry() {
    ImageGeometry g;
    g.x0 = 0.0f;
    g.x1 = 1920.0f;
    g.y0 = 0.0f;
    g.y1 = 1080.0f;
    // Both axes share one scale, half the frame width, and the offset is the middle of the frame,
    // so radii are measured alike in x and y.
    g.scaleX = 960.0f;
    g.scaleY = 960.0f;
    g.offsetX = 960.0f;
    g.offsetY = 540.0f;
    return g;
}

// Entry 0 is the r^2 term and entry 1 the r^4 term; centre, asymmetry and squeeze keep the
// defaults of LensModel.
LensModel radialLens(std::vector<float> coefficients) {
    LensModel lens;
    lens.coefficients = std::move(coefficients);
    return lens;
}

// Covers opposite corners, a point half a pixel from the middle, and off-centre points, one of
// them with fractional coordinates.
const GmVec2 kSamplePixels[] = {GmVec2(0.0f, 0.0f), GmVec2(1919.0f, 1079.0f),
                                GmVec2(960.5f, 540.5f), GmVec2(100.25f, 900.75f),
                                GmVec2(1500.0f, 20.0f)};

}  // namespace

TEST(LensModel, ZeroLensIsTheIdentityWhereverTheCentreLies) {
    for (GmVec2 centre : {GmVec2(0.0f, 0.0f), GmVec2(0.3f, -0.2f)}) {
        LensModel lens(2);
        lens.centreX = centre.x;
        lens.centreY = centre.y;
        const DistortionModel model = DistortionModel::setup(lens, hdGeometry());
        for (const GmVec2& p : kSamplePixels) {
            // The point is taken relative to the centre and put back afterwards, so a moved centre
            // must cancel out when the divisor is 1. The tolerance absorbs the float rounding of
            // the conversions.
            const GmVec2 q = model.undistortPoint(p);
            EXPECT_NEAR(q.x, p.x, 1e-3) << p.x;
            EXPECT_NEAR(q.y, p.y, 1e-3) << p.y;
        }
    }
}

// Squeeze only divides terms that are zero here, so it cannot change the mapping. The test is
// stricter about the centre: a zero lens with a moved centre still maps points to themselves, yet
// isIdentity is false, so false does not prove that points move.
TEST(LensModel, IdentityTestIgnoresSqueezeAndAnamorphicFlag) {
    LensModel lens(3);
    lens.squeeze = 2.0f;
    lens.anamorphic = true;
    EXPECT_TRUE(lens.isIdentity());
    LensModel moved = lens;
    moved.centreY = 0.01f;
    EXPECT_FALSE(moved.isIdentity());
    LensModel asym = lens;
    asym.asymmetricX = 0.01f;
    EXPECT_FALSE(asym.isIdentity());
    LensModel radial = lens;
    radial.coefficients[2] = 0.5f;  // even an unused entry counts
    EXPECT_FALSE(radial.isIdentity());
}

// Absent entries read as zero, and a single radial entry serves both axes.
TEST(LensModel, CoefficientArrayLength) {
    const DistortionCoefficients none = DistortionCoefficients::fromLens(radialLens({}));
    EXPECT_EQ(none.k1x, 0.0f);
    EXPECT_EQ(none.k2y, 0.0f);
    const DistortionCoefficients one = DistortionCoefficients::fromLens(radialLens({-0.1f}));
    EXPECT_EQ(one.k1x, -0.1f);
    EXPECT_EQ(one.k1y, -0.1f);
    EXPECT_EQ(one.k2x, 0.0f);
    EXPECT_EQ(one.k2y, 0.0f);

    const DistortionModel two = DistortionModel::setup(radialLens({-0.1f, 0.02f}), hdGeometry());
    // Entries past the second must be ignored: 5 and -7 would shift the points visibly if they
    // were read, and the comparison is exact.
    const DistortionModel more =
        DistortionModel::setup(radialLens({-0.1f, 0.02f, 5.0f, -7.0f}), hdGeometry());
    for (const GmVec2& p : kSamplePixels) {
        EXPECT_EQ(two.undistortPoint(p), more.undistortPoint(p));
    }
}

TEST(LensModel, SqueezeOnlyActsOnAnAnamorphicLens) {
    LensModel spherical = radialLens({-0.1f, 0.02f});
    spherical.asymmetricX = 0.04f;
    spherical.squeeze = 2.0f;
    LensModel plain = spherical;  // the copy drops the squeeze
    EXPECT_EQ(plain.squeeze, 1.0f);
    // Assignment is checked apart from copy construction. It also has to replace an empty
    // coefficient array with one of two entries.
    LensModel assigned(0);
    assigned = spherical;
    EXPECT_EQ(assigned.squeeze, 1.0f);
    EXPECT_EQ(assigned.coefficients, spherical.coefficients);

    LensModel unsqueezed = spherical;
    unsqueezed.squeeze = 1.0f;
    // spherical itself still holds squeeze 2, since only copies reset it, so this shows that setup
    // ignores the value while the flag is off.
    const DistortionModel a = DistortionModel::setup(spherical, hdGeometry());
    const DistortionModel b = DistortionModel::setup(unsqueezed, hdGeometry());
    for (const GmVec2& p : kSamplePixels) EXPECT_EQ(a.undistortPoint(p), b.undistortPoint(p));

    LensModel anamorphic = spherical;
    anamorphic.anamorphic = true;
    // The copy from spherical has already reset the squeeze to 1, so it must be set again here,
    // and it survives later copies only because the flag is on.
    anamorphic.squeeze = 2.0f;
    LensModel copy(anamorphic);
    EXPECT_EQ(copy.squeeze, 2.0f);
    // Squeeze divides the x terms only: -0.1 / 2 = -0.05, 0.02 / 2 = 0.01 and 0.04 / 2 = 0.02,
    // while the y terms stay as given.
    const DistortionCoefficients k = DistortionCoefficients::fromLens(anamorphic);
    EXPECT_FLOAT_EQ(k.k1x, -0.05f);
    EXPECT_FLOAT_EQ(k.k2x, 0.01f);
    EXPECT_DOUBLE_EQ(k.asymX, double(0.04f) / 2.0);
    EXPECT_EQ(k.k1y, -0.1f);
    EXPECT_EQ(k.k2y, 0.02f);
    EXPECT_EQ(k.asymY, 0.0);
}

TEST(LensModel, SetCoefficientGrowsWithZeros) {
    LensModel lens;
    lens.setCoefficient(2, 0.5f);
    EXPECT_EQ(lens.coefficients, (std::vector<float>{0.0f, 0.0f, 0.5f}));
    // An index inside the array overwrites in place and must not shorten it.
    lens.setCoefficient(0, -0.1f);
    EXPECT_EQ(lens.coefficients, (std::vector<float>{-0.1f, 0.0f, 0.5f}));
}

TEST(LensModel, AsymmetricTermMovesOffAxisPointsAlongXOnly) {
    LensModel lens(1);
    lens.asymmetricX = 0.2f;
    const DistortionModel model = DistortionModel::setup(lens, hdGeometry());
    const GmVec2 onAxis = model.undistortNormalised(GmVec2(0.7f, 0.0f));
    EXPECT_EQ(onAxis, GmVec2(0.7f, 0.0f));
    const GmVec2 off = model.undistortNormalised(GmVec2(0.7f, 0.5f));
    // The x divisor is 1 + 0.2 * y^2 = 1.05 at y = 0.5, so 0.7 becomes about 0.6667. On the axis y
    // = 0 makes the divisor exactly 1, which allows the exact comparison above.
    EXPECT_FLOAT_EQ(off.x, float(0.7 / (0.2 * double(0.5f * 0.5f) + 1.0)));
    EXPECT_EQ(off.y, 0.5f);
}

TEST(LensModel, UndistortNormalisedMatchesPixelForm) {
    LensModel lens = radialLens({-0.1f, 0.01f});
    lens.centreX = 0.05f;
    const DistortionModel model = DistortionModel::setup(lens, hdGeometry());
    for (const GmVec2& p : kSamplePixels) {
        // Undistorting in pixels and then normalising must equal normalising first. The shifted
        // centre would expose a route that leaves it out or applies it twice.
        const GmVec2 viaPixels = model.pixelToNormalised(model.undistortPoint(p));
        const GmVec2 viaNormalised = model.undistortNormalised(model.pixelToNormalised(p));
        EXPECT_NEAR(viaPixels.x, viaNormalised.x, 1e-6);
        EXPECT_NEAR(viaPixels.y, viaNormalised.y, 1e-6);
    }
}

TEST(LensModel, StepMatrixIsTheInverseJacobian) {
    LensModel lens = radialLens({-0.1f, 0.03f});
    lens.asymmetricX = 0.05f;
    lens.asymmetricY = -0.04f;
    const DistortionCoefficients k = DistortionCoefficients::fromLens(lens);
    // An independent double version of the forward mapping. At (0.3, -0.4) r2 is 0.25, so dx =
    // -0.023125 + 0.008 + 1 = 0.984875 and x goes to about 0.3046. Note that the asymmetric term
    // of each axis uses the other coordinate.
    auto undistort = [&k](double x, double y) {
        const double r2 = x * x + y * y;
        const double dx = (k.k2x * r2 + k.k1x) * r2 + (k.asymX * y * y + 1.0);
        const double dy = (k.k2y * r2 + k.k1y) * r2 + (k.asymY * x * x + 1.0);
        return std::make_pair(x / dx, y / dy);
    };
    for (GmVec2 c : {GmVec2(0.3f, -0.4f), GmVec2(-0.8f, 0.6f), GmVec2(0.0f, 0.9f)}) {
        GmMatrix22 m;
        k.inverseStepMatrix(c.x, c.y, m);
        // Central differences: the error falls with h squared, so the tolerance of 1e-4 is left
        // for rounding and the float inputs.
        const double h = 1e-6;
        const auto px = undistort(c.x + h, c.y), mx = undistort(c.x - h, c.y);
        const auto py = undistort(c.x, c.y + h), my = undistort(c.x, c.y - h);
        const double j00 = (px.first - mx.first) / (2 * h), j10 = (px.second - mx.second) / (2 * h);
        const double j01 = (py.first - my.first) / (2 * h), j11 = (py.second - my.second) / (2 * h);
        // m (column order) times J should be the identity.
        EXPECT_NEAR(m.e[0] * j00 + m.e[2] * j10, 1.0, 1e-4);
        // In column order the first row of m is e[0] and e[2], the second e[1] and e[3].
        EXPECT_NEAR(m.e[0] * j01 + m.e[2] * j11, 0.0, 1e-4);
        EXPECT_NEAR(m.e[1] * j00 + m.e[3] * j10, 0.0, 1e-4);
        EXPECT_NEAR(m.e[1] * j01 + m.e[3] * j11, 1.0, 1e-4);
    }
}

TEST(LensModel, DistortThenUndistortReproducesTargets) {
    const LensModel lens = radialLens({-0.1f});
    const InverseDistortionModel inverse(lens, hdGeometry(), 50);
    const DistortionModel forward = DistortionModel::setup(lens, hdGeometry());
    int checked = 0;
    // The limit lies slightly above 1.2 because adding 0.1f repeatedly accumulates rounding; the
    // last ring must still run. That gives 13 radii, each with 16 angles an eighth of pi apart. At
    // radius 1.2 the captured radius is about 1.064, since 1.064 / (1 - 0.1 * 1.064^2) = 1.2.
    for (float r = 0.0f; r <= 1.2001f; r += 0.1f) {
        for (int a = 0; a < 16; ++a) {
            const double angle = a * 0.39269908169872414;
            const GmVec2 target(float(r * std::cos(angle)), float(r * std::sin(angle)));
            const GmVec2 viaNormalised =
                forward.undistortNormalised(inverse.distortNormalised(target));
            EXPECT_NEAR(viaNormalised.x, target.x, 1e-6) << r << " " << a;
            EXPECT_NEAR(viaNormalised.y, target.y, 1e-6) << r << " " << a;

            const GmVec2 pixel = forward.normalisedToPixel(target);
            // The target is normalised again from the float pixel, so rounding in that conversion
            // is not charged to the inverse.
            const GmVec2 expected = forward.pixelToNormalised(pixel);
            const GmVec2 viaPixels = forward.undistortNormalised(inverse.distortPoint(pixel));
            EXPECT_NEAR(viaPixels.x, expected.x, 1e-6);
            EXPECT_NEAR(viaPixels.y, expected.y, 1e-6);

            // The guarded variant must agree with the plain one over this whole range of radii.
            const GmVec2 guarded =
                forward.undistortNormalised(inverse.distortNormalisedGuarded(target));
            EXPECT_NEAR(guarded.x, target.x, 1e-6);
            EXPECT_NEAR(guarded.y, target.y, 1e-6);
            ++checked;
        }
    }
    // Catches a loop that ends early, which would otherwise pass with fewer points.
    EXPECT_EQ(checked, 13 * 16);
}

TEST(LensModel, DistortionCentreIsRespected) {
    LensModel lens = radialLens({-0.1f, 0.01f});
    lens.centreX = 0.1f;
    lens.centreY = -0.05f;
    const InverseDistortionModel inverse(lens, hdGeometry(), 50);
    const DistortionModel forward = DistortionModel::setup(lens, hdGeometry());
    // The centre is in normalised coordinates like the targets; the third target coincides with
    // it, where the offset to be distorted is zero.
    for (GmVec2 target : {GmVec2(0.5f, 0.3f), GmVec2(-0.9f, 0.4f), GmVec2(0.1f, -0.05f)}) {
        const GmVec2 back = forward.undistortNormalised(inverse.distortNormalised(target));
        EXPECT_NEAR(back.x, target.x, 1e-6);
        EXPECT_NEAR(back.y, target.y, 1e-6);
    }
    // The centre itself does not move.
    EXPECT_EQ(inverse.distortNormalised(GmVec2(0.1f, -0.05f)), GmVec2(0.1f, -0.05f));
}

TEST(LensModel, NoIterationsReturnsTheStartValue) {
    LensModel lens = radialLens({-0.1f});
    lens.centreX = 0.2f;
    const InverseDistortionModel inverse(lens, hdGeometry(), 0);
    const GmVec2 n(0.6f, -0.3f);
    // The solver works relative to the centre: u = 0.4 and v = -0.3, so r2 = 0.25.
    const float u = n.x - 0.2f, v = n.y;
    const GmVec2 start = inverse.coefficients.approximateDistort(u, v);
    EXPECT_EQ(inverse.distortNormalised(n), GmVec2(start.x + 0.2f, start.y));
    const double r2 = double(u * u) + double(v * v);
    // The start value multiplies by the divisor taken at the corrected point instead of the
    // unknown captured one: 0.4 * 0.975 = 0.39, against an exact 0.39047. The iterations are there
    // to close that gap.
    EXPECT_FLOAT_EQ(start.x, float(u * (-0.1 * r2 + 1.0)));
}

TEST(LensModel, AllZeroTermsDistortToTheInput) {
    const InverseDistortionModel inverse(LensModel(2), hdGeometry(), 50);
    const GmVec2 p(1500.0f, 300.0f);
    // distortPoint returns a normalised position, so the input is normalised before the
    // comparison.
    const GmVec2 n = inverse.model.pixelToNormalised(p);
    const GmVec2 d = inverse.distortPoint(p);
    EXPECT_FLOAT_EQ(d.x, n.x);
    EXPECT_FLOAT_EQ(d.y, n.y);
}

TEST(LensModel, UndistortedBoundsRoundHalvesUp) {
    ImageGeometry g;
    g.x0 = -2.5f;
    g.x1 = 2.5f;
    g.y0 = -1.5f;
    g.y1 = 3.5f;
    g.scaleX = g.scaleY = 1.0f;
    g.offsetX = g.offsetY = 0.0f;
    // Zero coefficients, unit scale and zero offset pass the corners through unchanged, so only
    // the rounding shows.
    const DistortionModel model = DistortionModel::setup(LensModel(1), g);
    // Halves go towards plus infinity: -2.5 gives -2 and 2.5 gives 3. Rounding away from zero
    // would give -3, and rounding to even would give 2.
    EXPECT_EQ(model.undistortedBounds(), GmBox2(-2.0f, 3.0f, -1.0f, 4.0f));
}

TEST(LensModel, BarrelLensWidensTheUndistortedBounds) {
    // A negative first term makes the divisor less than 1, which pushes points outwards: at
    // normalised radius 1 it is 0.9, so the radius grows to 1.111.
    const DistortionModel model = DistortionModel::setup(radialLens({-0.1f}), hdGeometry());
    const GmBox2 b = model.undistortedBounds();
    EXPECT_LT(b.x0, 0.0f);
    EXPECT_GT(b.x1, 1920.0f);
    EXPECT_LT(b.y0, 0.0f);
    EXPECT_GT(b.y1, 1080.0f);
    // The bounds are whole numbers even when the undistorted edge is not.
    EXPECT_EQ(b.x0, std::floor(b.x0));
}

// A small offset of a corrected position, taken back to the captured frame
// by the offset map, lands where the exact distortion puts it.
TEST(LensModel, CapturedOffsetFollowsTheDistortion) {
    LensModel anamorphic = radialLens({-0.08f, -0.008f});
    // The flag has to be on before the lens is copied into the table below, or the copy would
    // reset the squeeze. With 0.8 the first x term becomes -0.08 / 0.8 = -0.1.
    anamorphic.anamorphic = true;
    anamorphic.squeeze = 0.8f;
    anamorphic.asymmetricX = 0.02f;
    anamorphic.asymmetricY = -0.03f;
    anamorphic.centreX = 0.05f;
    anamorphic.centreY = -0.04f;
    ImageGeometry wide = hdGeometry();
    wide.scaleX = 960.0f / 1.333f;  // non-square pixels
    const struct {
        const char* name;
        LensModel lens;
        ImageGeometry geometry;
    } cases[] = {{"barrel", radialLens({-0.15f, -0.015f}), hdGeometry()},
                 {"pincushion", radialLens({0.05f, 0.005f}), hdGeometry()},
                 {"anamorphic", anamorphic, wide},
                 {"identity", radialLens({}), hdGeometry()}};
    for (const auto& c : cases) {
        const DistortionModel forward = DistortionModel::setup(c.lens, c.geometry);
        const InverseDistortionModel inverse(c.lens, c.geometry, 50);
        for (const GmVec2& p : kSamplePixels) {
            const GmVec2 q = forward.undistortPoint(p);
            for (const GmVec2& d : {GmVec2(0.4f, -0.3f), GmVec2(-0.2f, 0.5f)}) {
                const GmVec2 moved =
                    forward.normalisedToPixel(inverse.distortPoint(GmVec2(q.x + d.x, q.y + d.y)));
                // The base takes the same route as the moved point instead of using p directly, so
                // conversion errors common to both largely cancel in the difference.
                const GmVec2 base = forward.normalisedToPixel(inverse.distortPoint(q));
                // capturedOffset overwrites its arguments: a corrected offset goes in and the
                // offset in the captured frame comes out, so each pass needs fresh copies.
                double dx = d.x, dy = d.y;
                forward.capturedOffset(p, dx, dy);
                EXPECT_NEAR(dx, moved.x - base.x, 2e-3) << c.name << " " << p.x << "," << p.y;
                EXPECT_NEAR(dy, moved.y - base.y, 2e-3) << c.name << " " << p.x << "," << p.y;
            }
        }
    }
}
