#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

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

// A patch carried from frame to frame of a steady sub-pixel motion, each
// step starting where the last one ended, as the feature tracker does. The
// reference read on whole pixels against an interpolated current image
// gave every step a bias with the motion's fraction, and 40 steps summed it
// to most of a pixel; read at the feature's own position it does not add up.
TEST_F(PatchTrackerTest, ChainedStepsOfASubPixelMotionDoNotDrift) {
    const double vx = 0.37, vy = -0.22;
    const int steps = 40;
    auto frame = [&](int k, FloatTexture& t) {
        TrackingTest::fill(t, 96, 64, [&](int i, int j) {
            return TrackingTest::texture(1.3 * (i + 0.5 - vx * k), 1.3 * (j + 0.5 - vy * k));
        });
    };
    GmVec2 p(30.3f, 33.8f);
    FloatTexture ref, cur;
    GradientTexture g;
    GradientTracker tracker;
    for (int k = 1; k <= steps; ++k) {
        frame(k - 1, ref);
        frame(k, cur);
        gradientOf(cur, g);
        GmVec2 d(0.0f, 0.0f);
        const GmBox2 window(p.x - 5.5f, p.x + 5.5f, p.y - 5.5f, p.y + 5.5f);
        tracker.trackPatchTranslation(d, window, ref, cur, g, 25, 0);
        p = GmVec2(p.x + d.x, p.y + d.y);
    }
    EXPECT_NEAR(p.x, 30.3 + vx * steps, 0.05);
    EXPECT_NEAR(p.y, 33.8 + vy * steps, 0.05);
}

// A patch carried through a steady zoom about a point off the patch: the
// picture grows by the same factor every step. A translation between
// windows of one size slides towards the patch's strongest detail (here a
// bright spot off its centre) and the slide adds up; with the reference
// read scaled by the step's factor both windows show the same picture.
TEST_F(PatchTrackerTest, ChainedStepsOfAZoomFollowThePointWithAScaledReference) {
    const double cx = 20.0, cy = 70.0;  // the zoom's fixed point
    const int steps = 20;
    // The texture with a spot beside the start, seen after k steps.
    auto picture = [](double x, double y) {
        const double u = x - 63.0, v = y - 35.0;
        return TrackingTest::texture(1.3 * x, 1.3 * y) + 0.6 * std::exp(-(u * u + v * v) / 4.0);
    };
    // Unscaled, the fixture's slide is most of a pixel: it shows the fault.
    struct Case {
        double scale;      // per step
        bool scaled;       // the reference read at the step's scale
        double low, high;  // the end's error in pixels lies between them
    };
    for (const Case k : {Case{1.015, true, 0.0, 0.03}, Case{1.0 / 1.015, true, 0.0, 0.03},
                         Case{1.015, false, 0.5, 1e9}}) {
        SCOPED_TRACE(k.scale);
        SCOPED_TRACE(k.scaled);
        auto frame = [&](int n, FloatTexture& t) {
            const double s = std::pow(k.scale, n);
            TrackingTest::fill(t, 128, 128, [&](int i, int j) {
                return picture(cx + (i + 0.5 - cx) / s, cy + (j + 0.5 - cy) / s);
            });
        };
        const GmVec2 start(60.4f, 38.7f);
        GmVec2 p = start;
        FloatTexture ref, cur;
        GradientTexture g;
        GradientTracker tracker;
        for (int n = 1; n <= steps; ++n) {
            frame(n - 1, ref);
            frame(n, cur);
            gradientOf(cur, g);
            GmVec2 d(0.0f, 0.0f);
            const GmBox2 window(p.x - 7.5f, p.x + 7.5f, p.y - 7.5f, p.y + 7.5f);
            const float m = float(1.0 / k.scale);
            const Halden::Tracker::ReferenceWarp warp = {p, {m, 0.0f, 0.0f, m}};
            tracker.trackPatchTranslation(d, window, ref, cur, g, 25, 0,
                                          k.scaled ? &warp : nullptr);
            p = GmVec2(p.x + d.x, p.y + d.y);
        }
        const double s = std::pow(k.scale, steps);
        const double ex = p.x - (cx + s * (start.x - cx)), ey = p.y - (cy + s * (start.y - cy));
        EXPECT_LE(k.low, std::hypot(ex, ey));
        EXPECT_LT(std::hypot(ex, ey), k.high);
    }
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

using TrackingTest::referenceTranslation;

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
                    GmVec2 slow = start;
                    const double expected = referenceTranslation(slow, w, ref, cur, g, 25);
                    TrackingTest::forEachSumsForm([&](Halden::Tracker::detail::SumsForm form) {
                        SCOPED_TRACE(TrackingTest::formName(form));
                        GmVec2 fast = start;
                        const double e =
                            GradientTracker().trackPatchTranslation(fast, w, ref, cur, g, 25, 0);
                        EXPECT_EQ(e, expected);
                        EXPECT_EQ(fast.x, slow.x);
                        EXPECT_EQ(fast.y, slow.y);
                    });
                }
            }
        }
    }
}

namespace {

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The translation of window w from start, on every sums form this processor
// runs, gives the per-sample definition's error and translation bit for bit.
void expectDefinitionBits(const GmBox2& w, const GmVec2& start, const FloatTexture& ref,
                          const FloatTexture& cur, const GradientTexture& g) {
    GmVec2 slow = start;
    const double expected = referenceTranslation(slow, w, ref, cur, g, 25);
    TrackingTest::forEachSumsForm([&](Halden::Tracker::detail::SumsForm form) {
        SCOPED_TRACE(TrackingTest::formName(form));
        GmVec2 fast = start;
        const double e = GradientTracker().trackPatchTranslation(fast, w, ref, cur, g, 25, 0);
        EXPECT_TRUE(sameBits(e, expected)) << e << " " << expected;
        EXPECT_TRUE(sameBits(fast.x, slow.x)) << fast.x << " " << slow.x;
        EXPECT_TRUE(sameBits(fast.y, slow.y)) << fast.y << " " << slow.y;
    });
}

}  // namespace

// The taps of a run of grid positions at once stand for tap() one by one
// exactly when every position lies inside the texel range on consecutive
// texels: the same texels and the same fraction bits.
TEST_F(PatchTrackerTest, ConsecutiveTapsAreThePerPositionTapsOfAnInteriorRun) {
    struct Case {
        const char* what;
        int size, origin, edgeMode, first, count;
        float shift;
        bool expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"interior", 20, 0, KvTexAxis::eBlack, 3, 8, 0.37f, true},
        {"on texel centres", 20, 0, KvTexAxis::eBlack, 3, 8, 0.0f, true},
        {"odd count, negative shift", 20, 0, KvTexAxis::eClamp, 6, 7, -2.75f, true},
        {"first texel exactly", 20, 0, KvTexAxis::eBlack, 0, 5, 0.0f, true},
        {"just before the first texel", 20, 0, KvTexAxis::eBlack, 0, 5, -0.001f, false},
        {"half a texel before", 20, 0, KvTexAxis::eClamp, 0, 5, -0.5f, false},
        {"up to the last pair", 20, 0, KvTexAxis::eBlack, 0, 19, 0.5f, true},
        {"into the last texel", 20, 0, KvTexAxis::eBlack, 0, 20, 0.0f, false},
        {"past the far edge, wrapped", 20, 0, KvTexAxis::eWrap, 21, 4, 0.25f, false},
        {"past the far edge, mirrored", 20, 0, KvTexAxis::eMirror, 19, 4, 0.25f, false},
        {"negative origin", 16, -5, KvTexAxis::eBlack, -5, 9, 0.6f, true},
        {"far origin", 64, 1000000, KvTexAxis::eBlack, 1000010, 11, 0.125f, true},
        {"one position", 3, 0, KvTexAxis::eBlack, 1, 1, 0.4f, true},
        {"no position", 3, 0, KvTexAxis::eBlack, 1, 0, 0.4f, false},
        {"one texel axis", 1, 0, KvTexAxis::eClamp, 0, 1, 0.0f, false},
        {"NaN shift", 20, 0, KvTexAxis::eBlack, 3, 8, nan, false},
        {"infinite shift", 20, 0, KvTexAxis::eClamp, 3, 8, inf, false},
        {"minus infinite shift", 20, 0, KvTexAxis::eClamp, 3, 8, -inf, false},
        {"beyond the int range", 20, 0, KvTexAxis::eClamp, 3, 8, 3.0e9f, false},
        // Past 2^24 the float grid skips integers: the texels repeat.
        {"coarser than the grid", 1 << 26, 0, KvTexAxis::eBlack, (1 << 25) + 1, 4, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvTexAxis axis;
        axis.size = c.size;
        axis.origin = c.origin;
        axis.start = c.origin;
        axis.edgeMode = c.edgeMode;
        // Every position tap() answers with an interior tap on the texel
        // under it, the texels consecutive.
        bool interiorRun = c.count > 0;
        std::vector<FloatTexture::Tap> taps;
        for (int k = 0; k < c.count; ++k) {
            const float p = (float(c.first + k) + 0.5f) + c.shift;
            const FloatTexture::Tap t = FloatTexture::tap(axis, p);
            taps.push_back(t);
            const double under = std::floor(double(p) - 0.5 - double(c.origin));
            interiorRun = interiorRun && t.adjacent && !t.nan && t.i1 == t.i0 + 1 &&
                          t.i0 == taps[0].i0 + k && double(t.i0) == under;
        }
        EXPECT_EQ(interiorRun, c.expected);
        std::vector<float> fractions(std::size_t(std::max(c.count, 1)), -1.0f);
        int i0 = -7;
        const bool run = Halden::Tracker::detail::consecutiveTaps(axis, c.first, c.shift, c.count,
                                                                  i0, fractions.data());
        EXPECT_EQ(run, interiorRun);
        if (!run) continue;
        EXPECT_EQ(i0, taps[0].i0);
        for (int k = 0; k < c.count; ++k)
            EXPECT_TRUE(sameBits(fractions[std::size_t(k)], taps[std::size_t(k)].f)) << k;
        // The gradient's texture type taps alike.
        for (int k = 0; k < c.count; ++k) {
            const GradientTexture::Tap g =
                GradientTexture::tap(axis, (float(c.first + k) + 0.5f) + c.shift);
            EXPECT_EQ(g.i0, taps[std::size_t(k)].i0) << k;
            EXPECT_TRUE(sameBits(g.f, taps[std::size_t(k)].f)) << k;
        }
    }
}

// The vector forms of whole interior windows and the per-row forms of
// the others, on every form this processor runs, against the per-sample
// definition: window widths around the
// block size, windows at every edge, a NaN fill under black edges, a
// gradient on axes of its own, NaN and far starts.
TEST_F(PatchTrackerTest, WindowsOfEverySizeAndPlaceFollowTheDefinitionBitForBit) {
    FloatTexture ref, cur;
    GradientTexture g;
    TrackingTest::fill(ref, 37, 29, [](int i, int j) {
        return TrackingTest::texture(1.9 * (i + 0.5), 1.6 * (j + 0.5));
    });
    TrackingTest::fill(cur, 37, 29, [](int i, int j) {
        return TrackingTest::texture(1.9 * (i + 0.5 - 0.8), 1.6 * (j + 0.5 + 0.45));
    });
    gradientOf(cur, g);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Fill {
        KvTexAxis::EdgeMode mode;
        float value;
        int gradientX, gradientY;  // the gradient's origins; the images' are 0
    };
    const Fill fills[] = {{KvTexAxis::eClamp, 0.0f, 0, 0},
                          {KvTexAxis::eBlack, 0.0f, 0, 0},
                          {KvTexAxis::eBlack, nan, 0, 0},
                          {KvTexAxis::eClamp, 0.0f, 1, 0},
                          {KvTexAxis::eClamp, 0.0f, 0, -1}};
    // Widths around the blocks of four and of eight columns (a last block
    // overlapping the one before by every count of columns, two of eight),
    // one to several rows, inside and at each edge.
    std::vector<GmBox2> windows;
    for (int w : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 21})
        for (int h : {1, 2, 6}) {
            windows.push_back(GmBox2(12.0f, 12.0f + float(w), 10.0f, 10.0f + float(h)));
            windows.push_back(GmBox2(0.0f, float(w), 0.0f, float(h)));
            windows.push_back(GmBox2(37.0f - float(w), 37.0f, 29.0f - float(h), 29.0f));
            // Between pixels, where the reference is interpolated.
            windows.push_back(GmBox2(11.3f, 11.3f + float(w), 9.6f, 9.6f + float(h)));
        }
    windows.push_back(GmBox2(3.5f, 12.25f, 20.5f, 28.75f));  // fractional bounds
    const GmVec2 starts[] = {GmVec2(0.0f, 0.0f), GmVec2(0.3f, -0.6f), GmVec2(-3.0f, 2.5f),
                             GmVec2(nan, 0.0f), GmVec2(1.0e9f, -1.0e9f)};
    for (const Fill& f : fills) {
        for (FloatTexture* t : {&ref, &cur}) {
            t->setEdgeModes(f.mode, f.mode);
            t->setFillValue(f.value);
        }
        g.setEdgeModes(f.mode, f.mode);
        g.setFillValue(GmVec2(f.value, f.value));
        g.x.origin = f.gradientX;
        g.y.origin = f.gradientY;
        for (const GmBox2& w : windows)
            for (const GmVec2& start : starts) {
                SCOPED_TRACE(testing::Message()
                             << "window " << w.x0 << ".." << w.x1 << " x " << w.y0 << ".." << w.y1
                             << " start " << start.x << "," << start.y << " mode " << int(f.mode)
                             << " fill " << f.value << " gradient origin " << f.gradientX << ","
                             << f.gradientY);
                expectDefinitionBits(w, start, ref, cur, g);
            }
    }
}

// Windows that reach past a clamped edge read its border texels twice; the
// vector forms blend such a texel with itself, which is sample()'s value
// only while the texel is finite. An infinite or NaN texel on the border
// (of the image or of its gradient) must give the per-sample definition's
// bits all the same.
TEST_F(PatchTrackerTest, WindowsPastAClampedEdgeWithUnboundedTexelsFollowTheDefinition) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Border {
        const char* what;
        bool image;  // else the gradient's
        int i, j;
        float value;
    };
    const Border borders[] = {{"finite", true, 0, 0, 0.5f},
                              {"infinite texel in the first column", true, 0, 12, inf},
                              {"minus infinity in the last row", true, 20, 28, -inf},
                              {"NaN in the first row", true, 9, 0, nan},
                              {"infinite gradient in the last column", false, 36, 14, inf}};
    const GmBox2 windows[] = {GmBox2(-0.4f, 11.0f, 6.0f, 17.0f),   // past the left edge
                              GmBox2(25.6f, 37.0f, 8.0f, 19.0f),   // to the right edge
                              GmBox2(14.0f, 25.0f, -0.3f, 10.7f),  // past the top
                              GmBox2(15.0f, 26.0f, 18.4f, 29.0f),  // to the bottom
                              GmBox2(0.0f, 11.0f, 0.0f, 11.0f)};   // the corner
    for (const Border& b : borders) {
        FloatTexture ref, cur;
        GradientTexture g;
        TrackingTest::fill(ref, 37, 29, [](int i, int j) {
            return TrackingTest::texture(1.9 * (i + 0.5), 1.6 * (j + 0.5));
        });
        TrackingTest::fill(cur, 37, 29, [](int i, int j) {
            return TrackingTest::texture(1.9 * (i + 0.5 - 0.6), 1.6 * (j + 0.5 + 0.35));
        });
        gradientOf(cur, g);
        for (FloatTexture* t : {&ref, &cur}) t->setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        g.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        if (b.image)
            cur.texel(b.i, b.j) = b.value;
        else
            g.texel(b.i, b.j) = GmVec2(b.value, 0.0f);
        for (const GmBox2& w : windows)
            for (const GmVec2 start :
                 {GmVec2(0.0f, 0.0f), GmVec2(-0.7f, 0.4f), GmVec2(0.6f, -0.5f)}) {
                SCOPED_TRACE(testing::Message() << b.what << " window " << w.x0 << "," << w.y0
                                                << " start " << start.x << "," << start.y);
                expectDefinitionBits(w, start, ref, cur, g);
            }
    }
}
