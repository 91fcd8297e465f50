/*
 * Checks the gradient sampler against differences worked out by hand: x is the right neighbour
 * minus the left, y is row j + 1 minus row j - 1, neither of them halved. The edge mode and fill
 * value set on the source decide what a border texel subtracts. Most tests go through gradientOf,
 * which runs a local sampler and hands back the output with copies of the two maxima. The tests
 * for refused and interrupted runs drive a sampler directly, because they look at what it still
 * holds afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "kvGradientSampler.h"
#include "kvResamplingTestSupport.h"

typedef TrivialGradientSampler<TexF, PF> Gradient;

namespace {

// The sampler dies with gradientOf, so its maxima are copied here; copies of a run share one
// output texture.
struct GradRun {
    std::shared_ptr<KvGradientTexture> out = std::make_shared<KvGradientTexture>();
    float maxX = 0, maxY = 0;
};

// The gradient of src with the given options (both flags off by default).
GradRun gradientOf(TexF& src, float scale = 1.0f, float angle = 0.0f, bool normalise = false,
                   bool zeroSmall = false) {
    GradRun r;
    r.out->resize(src.width(), src.height());
    r.out->allocate();
    Gradient g;
    g.scale = scale;
    g.angle = angle;
    g.normalise = normalise;
    g.zeroSmall = zeroSmall;
    g.process(&src, r.out.get());
    r.maxX = g.maxAbsX;
    r.maxY = g.maxAbsY;
    // workerMaxima must be null once process has returned, whatever the options were.
    EXPECT_EQ(g.workerMaxima, nullptr);
    return r;
}

// Texel (i, j) holds i + 3j, so a step right adds 1 and a step down adds 3; at the centre that
// gives x = 5 - 3 = 2 and y = 7 - 1 = 6.
void fill3x3(TexF& t, int mode) {
    fillTexture(t, 3, 3, [](int i, int j) { return float(i + 3 * j); });
    t.setEdgeModes(mode, mode);
}

}  // namespace

TEST(GradientSampler, DifferencesUnderClampAndBlackEdges) {
    TexF src;
    fill3x3(src, KvTexAxis::eClamp);
    GradRun clamp = gradientOf(src);
    EXPECT_EQ(clamp.out->texel(1, 1).x, 2.0f);
    EXPECT_EQ(clamp.out->texel(1, 1).y, 6.0f);
    // Clamp repeats the border texel, which leaves a one-sided difference: 1 - 0 in x and 3 - 0 in
    // y.
    EXPECT_EQ(clamp.out->texel(0, 0).x, 1.0f);
    EXPECT_EQ(clamp.out->texel(0, 0).y, 3.0f);
    EXPECT_EQ(clamp.out->texel(2, 2).x, 1.0f);
    EXPECT_EQ(clamp.out->texel(2, 2).y, 3.0f);
    EXPECT_EQ(clamp.maxX, 2.0f);
    EXPECT_EQ(clamp.maxY, 6.0f);

    fill3x3(src, KvTexAxis::eBlack);
    // The fill of 10 exceeds every texel, so a border that read a texel instead would show: the
    // left edge gives 1 - 10 = -9. The maximum below is 9 because absolute values are compared.
    src.setFillValue(PF(10.0f));
    GradRun black = gradientOf(src);
    EXPECT_EQ(black.out->texel(0, 0).x, -9.0f);
    EXPECT_EQ(black.out->texel(0, 0).y, -7.0f);
    EXPECT_EQ(black.out->texel(2, 2).x, 10.0f - 7.0f);
    EXPECT_EQ(black.out->texel(2, 2).y, 10.0f - 5.0f);
    EXPECT_EQ(black.out->texel(1, 1).x, 2.0f);
    EXPECT_EQ(black.maxX, 9.0f);

    // Wrap reads the far side.
    fill3x3(src, KvTexAxis::eWrap);
    GradRun wrap = gradientOf(src);
    EXPECT_EQ(wrap.out->texel(0, 0).x, 1.0f - 2.0f);
    EXPECT_EQ(wrap.out->texel(0, 0).y, 3.0f - 6.0f);
}

TEST(GradientSampler, RotationScaleAndNormalisation) {
    TexF src;
    fill3x3(src, KvTexAxis::eClamp);
    GradRun turned = gradientOf(src, 1.0f, float(M_PI / 2));
    // A quarter turn takes (2, 6) to (6, -2); the float angle is not exactly pi / 2, hence the
    // tolerance.
    EXPECT_NEAR(turned.out->texel(1, 1).x, 6.0f, 1e-5f);
    EXPECT_NEAR(turned.out->texel(1, 1).y, -2.0f, 1e-5f);
    GradRun half = gradientOf(src, 0.5f);
    EXPECT_EQ(half.out->texel(1, 1).x, 1.0f);
    EXPECT_EQ(half.out->texel(1, 1).y, 3.0f);
    EXPECT_EQ(half.maxY, 3.0f);

    // The centre differences are 3 and 4, so the length is 5 and the unit vector (0.6, 0.8).
    fillTexture(src, 3, 3, [](int i, int j) { return 1.5f * float(i) + 2.0f * float(j); });
    GradRun unit = gradientOf(src, 1.0f, 0.0f, true);
    EXPECT_FLOAT_EQ(unit.out->texel(1, 1).x, 0.6f);
    EXPECT_FLOAT_EQ(unit.out->texel(1, 1).y, 0.8f);

    fillTexture(src, 4, 3, [](int, int) { return 5.0f; });
    src.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    // A zero gradient has no direction: with normalise set, dividing by its length would give NaN,
    // so zero must come out as zero.
    for (bool normalise : {false, true}) {
        GradRun flat = gradientOf(src, 1.0f, 0.0f, normalise);
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(flat.out->texel(i, j).x, 0.0f);
                EXPECT_EQ(flat.out->texel(i, j).y, 0.0f);
            }
        EXPECT_EQ(flat.maxX, 0.0f);
    }
}

TEST(GradientSampler, ZeroSmallDropsComponentsUpToOneThousandth) {
    for (float d : {0.0005f, 0.001f, 0.0015f}) {
        TexF src;
        // Only column 2 is non-zero, so the middle texel's x difference is exactly d.
        fillTexture(src, 3, 1, [d](int i, int) { return i == 2 ? d : 0.0f; });
        src.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        GradRun r = gradientOf(src, 1.0f, 0.0f, false, true);
        // Compared in double: 0.001f itself lies just above 0.001 and stays.
        EXPECT_EQ(r.out->texel(1, 0).x, double(d) > 0.001 ? d : 0.0f) << d;
        GradRun kept = gradientOf(src);
        EXPECT_EQ(kept.out->texel(1, 0).x, d);
    }
}

TEST(GradientSampler, UnusableDestinationRunsNothing) {
    TexF src;
    fill3x3(src, KvTexAxis::eClamp);
    Gradient g;
    KvGradientTexture out(3, 3);
    g.process(&src, &out);
    EXPECT_EQ(g.maxAbsY, 6.0f);
    // The next two calls must return before touching the maxima, so the 6 of the first run is
    // still there.
    KvGradientTexture empty;
    g.process(&src, &empty);
    g.process(&src, nullptr);
    EXPECT_EQ(g.maxAbsY, 6.0f);
}

TEST(GradientSampler, InterruptedRunLeavesRowsAndMaximaAlone) {
    TexF src;
    fill3x3(src, KvTexAxis::eClamp);
    KvGradientTexture out(3, 3);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) out.texel(i, j) = GmVec2(-1, -1);
    KvInterruptor stop;
    // Raised before process starts, so neither the rows, marked with -1, nor the maxima may
    // change.
    stop.state = 1;
    Gradient g;
    g.interruptor = &stop;
    g.process(&src, &out);
    EXPECT_EQ(out.texel(1, 1).x, -1.0f);
    EXPECT_EQ(g.maxAbsX, 0.0f);
    EXPECT_EQ(g.maxAbsY, 0.0f);
}

TEST(GradientSampler, ResultDoesNotDependOnTheWorkerCount) {
    TexF src;
    fillTexture(src, 301, 203, noiseAt);
    src.setEdgeModes(KvTexAxis::eMirror, KvTexAxis::eBlack);
    src.setFillValue(PF(0.5f));
    GradRun parallel = gradientOf(src, 0.7f, 0.3f, false, true);
    GradRun serial;
    serially([&] { serial = gradientOf(src, 0.7f, 0.3f, false, true); });
    EXPECT_TRUE(samePixels(*parallel.out, *serial.out));
    EXPECT_EQ(parallel.maxX, serial.maxX);
    EXPECT_EQ(parallel.maxY, serial.maxY);
    EXPECT_GT(parallel.maxX, 0.0f);

    // Sampled pixels against the definition (mirror in x, fill in y).
    GradRun plain = gradientOf(src);
    for (int j = 0; j < 203; j += 11)
        for (int i = 0; i < 301; i += 7) {
            // Mirror repeats the border texel, so column -1 reads column 0; rows beyond the image
            // read the fill 0.5.
            const float l = at(src, i == 0 ? 0 : i - 1, j);
            const float r = at(src, i == 300 ? 300 : i + 1, j);
            const float n = j == 202 ? 0.5f : at(src, i, j + 1);
            const float p = j == 0 ? 0.5f : at(src, i, j - 1);
            ASSERT_EQ(plain.out->texel(i, j).x, r - l) << i << "," << j;
            ASSERT_EQ(plain.out->texel(i, j).y, n - p) << i << "," << j;
        }
}
