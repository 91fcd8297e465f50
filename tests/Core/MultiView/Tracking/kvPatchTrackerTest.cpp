#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "kvPatchProcessors.h"
#include "kvPatchTracker.h"
#include "kvTrackingTestSupport.h"

using Halden::Processor::Tracker::FloatTexture;
using Halden::Processor::Tracker::GradientTexture;
using Halden::Processor::Tracker::TextureAffineAndGrad;
using Halden::Processor::Tracker::TextureAffineAndSubtract;
using Halden::Processor::Tracker::TextureShiftAndGrad;
using Halden::Processor::Tracker::TextureShiftAndSubtract;
using Halden::Tracker::GradientTracker;

namespace {

class PatchTrackerTest : public ::testing::Test {
protected:
    void SetUp() override { Halden::Thread::setProcessorCount(4); }

    // The gradient the gradient tracker hands over: central differences.
    static void gradientOf(FloatTexture& image, GradientTexture& g) {
        g.resize(image.width(), image.height());
        g.allocate();
        TextureShiftAndGrad grad;
        grad.process(&image, &g);
    }
};

// ---- image operations ------------------------------------------------------

TEST_F(PatchTrackerTest, ShiftAndSubtractComparesWithTheShiftedSource) {
    FloatTexture ref, src, diff;
    TrackingTest::fill(ref, 12, 10, [](int i, int j) { return 0.1 * i + 0.3 * j; });
    TrackingTest::fill(src, 12, 10, [](int i, int j) { return 0.01 * i * i + 0.2 * j; });
    diff.resize(12, 10);
    diff.allocate();
    TextureShiftAndSubtract sub;
    sub.process(&ref, &src, &diff);
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(diff.texel(i, j), ref.texel(i, j) - src.texel(i, j)) << i << "," << j;
    sub.shift[0] = 1.0f;
    sub.process(&ref, &src, &diff);
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 11; ++i)
            ASSERT_FLOAT_EQ(diff.texel(i, j), ref.texel(i, j) - src.texel(i + 1, j)) << i;
    // Past the last column the black edge reads the fill value (0).
    EXPECT_EQ(diff.texel(11, 3), ref.texel(11, 3));
}

TEST_F(PatchTrackerTest, ShiftGradientOfARampHalvesAtClampedColumns) {
    FloatTexture src;
    TrackingTest::fill(src, 8, 4, [](int i, int) { return double(i); });
    src.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    GradientTexture g;
    gradientOf(src, g);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 8; ++i) {
            ASSERT_FLOAT_EQ(g.texel(i, j).x, (i == 0 || i == 7) ? 0.5f : 1.0f) << i;
            ASSERT_EQ(g.texel(i, j).y, 0.0f);
        }
}

TEST_F(PatchTrackerTest, AffineTranslationMatchesTheShiftProcessors) {
    FloatTexture ref, src, a, b;
    TrackingTest::fill(ref, 20, 16, [](int i, int j) { return TrackingTest::texture(i, j); });
    TrackingTest::fill(src, 20, 16,
                       [](int i, int j) { return TrackingTest::texture(3 * i, 2 * j); });
    a.resize(20, 16);
    a.allocate();
    b.resize(20, 16);
    b.allocate();
    TextureShiftAndSubtract shift;
    shift.shift[0] = 0.3f;
    shift.shift[1] = -1.25f;
    shift.process(&ref, &src, &a);
    TextureAffineAndSubtract affine;
    affine.window = GmBox2(0.0f, 19.0f, 0.0f, 15.0f);
    affine.parameters.setElement(4, 0, 0.3);
    affine.parameters.setElement(5, 0, -1.25);
    affine.process(&ref, &src, &b);
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 20; ++i)
            ASSERT_NEAR(a.texel(i, j), b.texel(i, j), 1e-5f) << i << "," << j;

    GradientTexture ga, gb;
    ga.resize(20, 16);
    ga.allocate();
    gb.resize(20, 16);
    gb.allocate();
    TextureShiftAndGrad sg;
    sg.shift[0] = 0.3f;
    sg.shift[1] = -1.25f;
    sg.process(&src, &ga);
    TextureAffineAndGrad ag;
    ag.window = affine.window;
    ag.parameters.setElement(4, 0, 0.3);
    ag.parameters.setElement(5, 0, -1.25);
    ag.process(&src, &gb);
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 20; ++i) {
            ASSERT_NEAR(ga.texel(i, j).x, gb.texel(i, j).x, 1e-5f);
            ASSERT_NEAR(ga.texel(i, j).y, gb.texel(i, j).y, 1e-5f);
        }
}

TEST_F(PatchTrackerTest, SineWindowAndQuadrilateral) {
    for (int w : {1, 2, 5}) {
        SCOPED_TRACE(w);
        FloatTexture src, out;
        TrackingTest::fill(src, w, 3, [](int, int) { return 2.0; });
        out.resize(w, 3);
        out.allocate();
        KvSineWindower<float, float, 1> windower;
        windower.process(&src, &out);
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < w; ++i) {
                const double expected =
                    2.0 * std::sin(M_PI * i / double(w)) * std::sin(M_PI * j / 3.0);
                ASSERT_NEAR(out.texel(i, j), expected, 1e-6) << i << "," << j;
            }
    }
    const GmVec2 a(3, -1), b(-2, 4), c(5, 2), d(0, 7);
    const Halden::Geometry::Quadrilateral q1(a, b, c, d), q2(d, c, a, b);
    for (const GmBox2& box : {q1.boundingBox(), q2.boundingBox()}) {
        EXPECT_EQ(box.x0, -2.0f);
        EXPECT_EQ(box.x1, 5.0f);
        EXPECT_EQ(box.y0, -1.0f);
        EXPECT_EQ(box.y1, 7.0f);
    }
}

// ---- translation tracker ----------------------------------------------------

TEST_F(PatchTrackerTest, RecoversASubPixelShiftOfATexturedPatch) {
    const double sx = 0.63, sy = -0.41;
    FloatTexture ref, cur;
    GradientTexture g;
    TrackingTest::fill(ref, 64, 64, [](int i, int j) {
        return TrackingTest::texture(2.0 * (i + 0.5), 2.0 * (j + 0.5));
    });
    TrackingTest::fill(cur, 64, 64, [&](int i, int j) {
        return TrackingTest::texture(2.0 * (i + 0.5 - sx), 2.0 * (j + 0.5 - sy));
    });
    gradientOf(cur, g);
    GmVec2 d(0.0f, 0.0f);
    GradientTracker tracker;
    const double error =
        tracker.trackPatchTranslation(d, GmBox2(22.0f, 42.0f, 22.0f, 42.0f), ref, cur, g, 25, 0);
    EXPECT_NEAR(d.x, sx, 0.02);
    EXPECT_NEAR(d.y, sy, 0.02);
    EXPECT_LT(error, 0.01);
}

TEST_F(PatchTrackerTest, AStraightEdgeMovesOnlyAcrossTheEdge) {
    // Vertical edge: the gradient has no y component, A01 is exactly zero.
    FloatTexture ref, cur;
    GradientTexture g;
    auto edge = [](double t) { return 0.5 + 0.4 * std::tanh(t / 2.0); };
    TrackingTest::fill(ref, 48, 48, [&](int i, int) { return edge(i + 0.5 - 24.0); });
    TrackingTest::fill(cur, 48, 48, [&](int i, int) { return edge(i + 0.5 - 24.6); });
    gradientOf(cur, g);
    GmVec2 d(0.0f, 0.7f);
    GradientTracker tracker;
    tracker.trackPatchTranslation(d, GmBox2(16.0f, 32.0f, 16.0f, 32.0f), ref, cur, g, 25, 0);
    EXPECT_NEAR(d.x, 0.6f, 0.03f);
    EXPECT_EQ(d.y, 0.7f);

    // Diagonal edge: steps follow (1, 1), so d.x - d.y keeps its value.
    TrackingTest::fill(ref, 48, 48,
                       [&](int i, int j) { return edge((i + j + 1.0 - 48.0) / std::sqrt(2.0)); });
    TrackingTest::fill(cur, 48, 48,
                       [&](int i, int j) { return edge((i + j + 1.0 - 48.8) / std::sqrt(2.0)); });
    gradientOf(cur, g);
    d = GmVec2(0.3f, -0.2f);
    tracker.trackPatchTranslation(d, GmBox2(16.0f, 32.0f, 16.0f, 32.0f), ref, cur, g, 25, 0);
    EXPECT_NEAR(d.x - d.y, 0.5f, 1e-4f);
    EXPECT_NEAR(d.x + d.y, 0.8f, 0.03f);
}

TEST_F(PatchTrackerTest, UnusableInputsReturnTheLargestFloat) {
    FloatTexture flat, cur;
    GradientTexture g;
    TrackingTest::fill(flat, 32, 32, [](int, int) { return 0.5; });
    TrackingTest::fill(cur, 32, 32, [](int i, int j) { return TrackingTest::texture(i, j); });
    GradientTracker tracker;
    struct Case {
        const char* what;
        GmBox2 window;
        int iterations;
        bool flat;
        GmVec2 expected;
    };
    const Case cases[] = {
        // No gradient: the translation passed in stays.
        {"flat", GmBox2(8, 24, 8, 24), 25, true, GmVec2(1.5f, -2.0f)},
        // No pixel in the window, or no iteration: (0, 0).
        {"empty x", GmBox2(10.5f, 10.0f, 8, 24), 25, false, GmVec2(0, 0)},
        {"empty y", GmBox2(8, 24, 12.0f, 12.0f), 25, false, GmVec2(0, 0)},
        {"no iteration", GmBox2(8, 24, 8, 24), 0, false, GmVec2(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gradientOf(c.flat ? flat : cur, g);
        GmVec2 d(1.5f, -2.0f);
        const double e = tracker.trackPatchTranslation(d, c.window, flat, c.flat ? flat : cur, g,
                                                       c.iterations, 0);
        EXPECT_EQ(e, double(FLT_MAX));
        EXPECT_EQ(d.x, c.expected.x);
        EXPECT_EQ(d.y, c.expected.y);
        EXPECT_FALSE(std::isnan(d.x) || std::isnan(d.y));
    }
}

TEST_F(PatchTrackerTest, AnExactTranslationConvergesAtOnce) {
    FloatTexture img;
    GradientTexture g;
    TrackingTest::fill(img, 40, 40,
                       [](int i, int j) { return TrackingTest::texture(2 * i, 2 * j); });
    gradientOf(img, g);
    GmVec2 d(0.0f, 0.0f);
    GradientTracker tracker;
    const double e = tracker.trackPatchTranslation(d, GmBox2(10, 30, 10, 30), img, img, g, 25, 0);
    EXPECT_EQ(d.x, 0.0f);
    EXPECT_EQ(d.y, 0.0f);
    EXPECT_EQ(e, 0.0);
}

}  // namespace

namespace {

// The tracker's definition, one KvTexture::sample per pixel and per
// iteration, as the straight form of the interior rows must reproduce.
double referenceTranslation(GmVec2& translation, const GmBox2& window, const FloatTexture& ref,
                            const FloatTexture& cur, const GradientTexture& g, int iterations) {
    const int fx = int(window.x0), fy = int(window.y0);
    int columns = 0, rows = 0;
    while (float(fx + columns) < window.x1) ++columns;
    while (float(fy + rows) < window.y1) ++rows;
    double dX = translation.x, dY = translation.y;
    GmVec2 best(0.0f, 0.0f);
    float bestError = FLT_MAX;
    for (int iteration = 0;;) {
        double s00 = 0.0, s01 = 0.0, s11 = 0.0, t0 = 0.0, t1 = 0.0;
        float sumAbs = 0.0f, sumSq = 0.0f;
        int n = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                int step, run;
                const int i = ref.x.index(fx + c, &step, &run);
                const int j = ref.y.index(fy + r, &step, &run);
                const float rv = (i >= 0 && j >= 0) ? ref.texel(i, j) : ref.fillValue;
                const float px = (float(fx + c) + 0.5f) + float(dX);
                const float py = (float(fy + r) + 0.5f) + float(dY);
                const float ev = rv - cur.sample(px, py);
                const GmVec2 gv = g.sample(px, py);
                s00 += double(gv.x * gv.x);
                s01 += double(gv.x * gv.y);
                s11 += double(gv.y * gv.y);
                t0 += double(ev * gv.x);
                t1 += double(ev * gv.y);
                sumAbs += std::fabs(ev);
                sumSq += ev * ev;
                ++n;
            }
        const double A[2][2] = {{s00 / n, s01 / n}, {s01 / n, s11 / n}};
        const double b[2] = {t0 / n, t1 / n};
        float ux, uy;
        if (!Halden::Tracker::translationStep(A, b, sumSq / float(n), ux, uy))
            return double(FLT_MAX);
        dX += double(ux);
        dY += double(uy);
        const float meanAbs = sumAbs / float(n);
        if (bestError > meanAbs) {
            bestError = meanAbs;
            best = GmVec2(float(dX), float(dY));
        }
        if (ux * ux + uy * uy < 1e-6f) break;
        if (++iteration >= iterations) break;
    }
    translation = best;
    return double(bestError);
}

}  // namespace

TEST_F(PatchTrackerTest, InteriorAndBorderWindowsFollowThePerSampleDefinitionBitForBit) {
    const double sx = 1.37, sy = -0.83;
    FloatTexture ref, cur;
    GradientTexture g;
    TrackingTest::fill(ref, 48, 40, [](int i, int j) {
        return TrackingTest::texture(1.7 * (i + 0.5), 1.7 * (j + 0.5));
    });
    TrackingTest::fill(cur, 48, 40, [&](int i, int j) {
        return TrackingTest::texture(1.7 * (i + 0.5 - sx), 1.7 * (j + 0.5 - sy));
    });
    gradientOf(cur, g);
    const GmBox2 windows[] = {GmBox2(14.0f, 27.0f, 12.0f, 25.0f),  // interior
                              GmBox2(0.0f, 11.5f, 3.0f, 14.0f),    // at the left edge
                              GmBox2(38.0f, 48.0f, 30.0f, 40.0f),  // the far corner
                              GmBox2(20.0f, 31.0f, 0.0f, 6.0f)};   // a short top window
    // The image and its gradient on equal axes (sharing their taps), with
    // different edge modes, and both moved off the origin; starts on texel
    // centres, between them and past the far edge.
    struct Axes {
        bool otherGradientMode;
        int originX, originY;
    };
    for (const Axes axes : {Axes{false, 0, 0}, Axes{true, 0, 0}, Axes{false, 2, -3}}) {
        for (const KvTexAxis::EdgeMode mode : {KvTexAxis::eClamp, KvTexAxis::eBlack}) {
            const KvTexAxis::EdgeMode other =
                mode == KvTexAxis::eClamp ? KvTexAxis::eBlack : KvTexAxis::eClamp;
            cur.setEdgeModes(mode, mode);
            g.setEdgeModes(axes.otherGradientMode ? other : mode,
                           axes.otherGradientMode ? other : mode);
            cur.x.origin = g.x.origin = axes.originX;
            cur.y.origin = g.y.origin = axes.originY;
            for (const GmBox2& w : windows) {
                for (const GmVec2 start : {GmVec2(0.0f, 0.0f), GmVec2(1.2f, -0.7f),
                                           GmVec2(-1.0f, 2.0f), GmVec2(9.5f, 0.25f)}) {
                    SCOPED_TRACE(testing::Message()
                                 << w.x0 << "," << w.y0 << " mode " << int(mode) << " start "
                                 << start.x << "," << start.y << " axes " << axes.otherGradientMode
                                 << " " << axes.originX);
                    GmVec2 fast = start, slow = start;
                    const double e =
                        GradientTracker().trackPatchTranslation(fast, w, ref, cur, g, 25, 0);
                    const double expected = referenceTranslation(slow, w, ref, cur, g, 25);
                    EXPECT_EQ(e, expected);
                    EXPECT_EQ(fast.x, slow.x);
                    EXPECT_EQ(fast.y, slow.y);
                }
            }
        }
    }
}
