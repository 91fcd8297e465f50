/*
 * Checks the mip pyramid: its level sizes, the averaging that makes a level from the one before,
 * the choice of level when sampling, and its lifetime. The pyramid is itself level 0 and shares
 * the source's pixel buffer through a counted handle. build takes over the source's edge modes and
 * fill value, later setters on the pyramid pass theirs on to the levels, and an origin stays on
 * level 0. Sampling turns a footprint in base pixels into a fractional level t, then blends the
 * two levels around it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kvMipTex.h"
#include "kvResamplingTestSupport.h"

typedef KvMipTex<PF, PF> MipF;

namespace {

float value(const PF& p) {
    return p.v[0];
}

}  // namespace

TEST(MipTex, LevelCountsAndSizes) {
    // The larger side fixes the count, floor(log2) + 1: 720 halves through 360, 180, 90, 45, 22,
    // 11, 5 and 2 to 1, which makes 10 levels. The smaller side stays at 1 once it gets there.
    struct Case {
        int w, h, count, lastW, lastH;
    } cases[] = {{720, 576, 10, 1, 1},   {1920, 1080, 11, 1, 1}, {1, 1, 1, 1, 1}, {5, 1, 3, 1, 1},
                 {1024, 1024, 11, 1, 1}, {3, 3, 2, 1, 1},        {2, 7, 3, 1, 1}};
    for (const Case& c : cases) {
        TexF base;
        fillTexture(base, c.w, c.h, [](int, int) { return 1.0f; });
        MipF pyramid;
        pyramid.build(base);
        ASSERT_EQ(pyramid.count, c.count) << c.w << "x" << c.h;
        EXPECT_EQ(pyramid.levels[0], &pyramid);
        EXPECT_EQ(pyramid.maxDimension, std::max(c.w, c.h));
        for (int k = 1; k < pyramid.count; ++k) {
            const TexF& l = pyramid.level(k);
            EXPECT_EQ(l.width(), std::max(1, pyramid.level(k - 1).width() / 2));
            EXPECT_EQ(l.height(), std::max(1, pyramid.level(k - 1).height() / 2));
            EXPECT_EQ(l.rowBytes, std::ptrdiff_t(l.width() * 4));
        }
        EXPECT_EQ(pyramid.level(c.count - 1).width(), c.lastW);
        // Entries past count must be null, so a stale level cannot be taken for a live one.
        for (int k = c.count; k < MipF::kMaxLevels; ++k) EXPECT_EQ(pyramid.levels[k], nullptr);
    }
}

TEST(MipTex, OddColumnAndRowDependOnlyOnTheSize) {
    // Halving an odd size n leaves one texel over; the result names the box that takes three
    // texels instead of two. Even sizes and size 1 have no such box, shown by -1. Column and row
    // choices can differ: size 9 gives column 0 but row 1.
    struct Case {
        int size, column, row;
    } cases[] = {{7, 1, 1}, {9, 0, 1}, {45, 7, 17}, {8, -1, -1}, {1, -1, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(KvMipTexDetail::oddColumn(c.size), c.column) << c.size;
        EXPECT_EQ(KvMipTexDetail::oddRow(c.size), c.row) << c.size;
    }
    // The index must name an existing box; outside 0 to n / 2 - 1 no box would be widened and a
    // texel would drop out of the average.
    for (int n = 3; n < 4000; n += 2) {
        const int half = n / 2;
        ASSERT_GE(KvMipTexDetail::oddColumn(n), 0) << n;
        ASSERT_LT(KvMipTexDetail::oddColumn(n), half) << n;
        ASSERT_GE(KvMipTexDetail::oddRow(n), 0) << n;
        ASSERT_LT(KvMipTexDetail::oddRow(n), half) << n;
    }
}

TEST(MipTex, BoxesAbsorbOddSizes) {
    // 5 x 1: one of the two level-1 pixels averages three source pixels.
    TexF row;
    const float v[5] = {1, 2, 4, 8, 16};
    fillTexture(row, 5, 1, [&](int i, int) { return v[i]; });
    MipF p;
    p.build(row);
    ASSERT_EQ(p.count, 3);
    const int cx = KvMipTexDetail::oddColumn(5);
    const TexF& l1 = p.level(1);
    // Either box may be the wide one: column 0 gives (1 + 2 + 4) / 3 and (8 + 16) / 2, column 1
    // gives (1 + 2) / 2 and (4 + 8 + 16) / 3.
    if (cx == 0) {
        EXPECT_FLOAT_EQ(at(l1, 0, 0), 7.0f / 3.0f);
        EXPECT_FLOAT_EQ(at(l1, 1, 0), 12.0f);
    } else {
        EXPECT_FLOAT_EQ(at(l1, 0, 0), 1.5f);
        EXPECT_FLOAT_EQ(at(l1, 1, 0), 28.0f / 3.0f);
    }

    TexF two, three;
    fillTexture(two, 2, 2, [](int i, int j) { return float(1 + i + 2 * j); });
    fillTexture(three, 3, 3, [](int i, int j) { return float(i + 3 * j); });
    MipF p2, p3;
    p2.build(two);
    p3.build(three);
    EXPECT_FLOAT_EQ(at(p2.level(1), 0, 0), 2.5f);
    EXPECT_FLOAT_EQ(at(p3.level(1), 0, 0), 4.0f);

    // 7 x 7: the box of column 1 and row 1 is 3 wide and 3 high.
    TexF seven;
    fillTexture(seven, 7, 7, [](int i, int j) { return float(i + 10 * j); });
    MipF p7;
    p7.build(seven);
    const TexF& s1 = p7.level(1);
    EXPECT_FLOAT_EQ(at(s1, 0, 0), 5.5f);          // columns 0-1, rows 0-1
    EXPECT_FLOAT_EQ(at(s1, 1, 1), 3.0f + 30.0f);  // columns 2-4, rows 2-4
    EXPECT_FLOAT_EQ(at(s1, 2, 2), 5.5f + 55.0f);  // columns 5-6, rows 5-6
    EXPECT_FLOAT_EQ(at(s1, 1, 0), 3.0f + 5.0f);   // 3 x 2 box
}

// Every texel of every level is the box average summed row by row in float,
// bit for bit, for sizes with and without an odd column or row.
TEST(MipTex, LevelsAreTheRowOrderBoxSums) {
    for (const int w : {1, 2, 9, 64, 99}) {
        for (const int h : {1, 7, 40}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            TexF source;
            fillTexture(source, w, h,
                        [](int i, int j) { return std::sin(0.37f * float(i) + 0.71f * float(j)); });
            MipF p;
            p.build(source);
            for (int k = 1; k < p.count; ++k) {
                const TexF& from = p.level(k - 1);
                const TexF& to = p.level(k);
                const int cx = KvMipTexDetail::oddColumn(from.width());
                const int cy = KvMipTexDetail::oddRow(from.height());
                for (int j = 0; j < to.height(); ++j)
                    for (int i = 0; i < to.width(); ++i) {
                        int sx, nx, sy, ny;
                        // box returns the first texel and the number of texels: with width 7 and
                        // odd column 1, output 0 gets (0, 2), output 1 gets (2, 3) and output 2
                        // gets (5, 2).
                        KvMipTexDetail::box(i, cx, from.width(), &sx, &nx);
                        KvMipTexDetail::box(j, cy, from.height(), &sy, &ny);
                        float sum = 0.0f;
                        bool first = true;
                        for (int a = 0; a < ny; ++a)
                            for (int b = 0; b < nx; ++b) {
                                const float v = at(from, sx + b, sy + a);
                                // Float addition is not associative, so the exact comparison below
                                // pins the order of the sum as well as its terms.
                                sum = first ? v : sum + v;
                                first = false;
                            }
                        // One division after the sum; multiplying by a rounded reciprocal or
                        // dividing the terms first could differ in the last bit.
                        sum /= float(nx * ny);
                        ASSERT_EQ(at(to, i, j), sum) << "level " << k << " at " << i << "," << j;
                    }
            }
        }
    }
}

TEST(MipTex, ConstantImageStaysConstantEverywhere) {
    TexF base;
    fillTexture(base, 37, 21, [](int, int) { return 0.3f; });
    base.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);  // no fill value near the edges
    MipF p;
    p.build(base);
    for (int k = 0; k < p.count; ++k)
        for (int j = 0; j < p.level(k).height(); ++j)
            for (int i = 0; i < p.level(k).width(); ++i)
                EXPECT_NEAR(at(p.level(k), i, j), 0.3f, 1e-6f);
    // The footprints run from below one pixel, through blends of two levels, to 100, more than the
    // 37-pixel width, so the base, the middle and the top are all read.
    for (float f : {0.5f, 1.0f, 2.0f, 3.7f, 9.0f, 30.0f, 100.0f})
        EXPECT_NEAR(value(p.sampleAround(18.0f, 10.0f, f, f * 0.5f)), 0.3f, 1e-6f) << f;
}

TEST(MipTex, FootprintChoosesTheLevels) {
    TexF base;
    fillTexture(base, 1024, 1024, noiseAt);
    MipF p;
    p.build(base);
    ASSERT_EQ(p.count, 11);
    // Small footprints read the base bilinearly.
    EXPECT_EQ(value(p.sampleAround(100.3f, 200.7f, 0.5f, 0.5f)),
              value(base.sample(100.3f, 200.7f)));
    // The larger of the two footprints counts, and at 1 it still reads the base.
    EXPECT_EQ(value(p.sampleAround(100.3f, 200.7f, 1.0f, 0.2f)),
              value(base.sample(100.3f, 200.7f)));
    // A footprint of 4 reaches level 2 alone (t = 2).
    const float u = 400.0f / 1024.0f, v = 600.0f / 1024.0f;
    // u and v are the centre as fractions of the base, so a level is read at its own width times
    // u: 256 * 400 / 1024 = 100.
    EXPECT_NEAR(value(p.sampleAround(400.0f, 600.0f, 4.0f, 4.0f)),
                value(p.level(2).sample(256.0f * u, 256.0f * v)), 1e-5f);
    // Footprints of the whole image read the 1 x 1 mean.
    const float mean = at(p.level(10), 0, 0);
    EXPECT_EQ(value(p.sampleAround(10.0f, 900.0f, 1024.0f, 3.0f)), mean);
    // This rectangle's centre (200, 200) lies inside the base, while the next one's, (2500, 2500),
    // lies outside.
    EXPECT_EQ(value(p.sampleRect(-2000.0f, -2000.0f, 2400.0f, 2400.0f)), mean);
    // ... at the pixel under the unshifted, unscaled position: outside a
    // black edge that is the fill value.
    EXPECT_EQ(value(p.sampleRect(0.0f, 0.0f, 5000.0f, 5000.0f)), 0.0f);
    // In between, the value blends two levels.
    const float t = float(double(p.inverseLog) * std::log(6.0) * 10.0);
    const float a = value(p.level(2).sample(256.0f * u, 256.0f * v));
    const float b = value(p.level(3).sample(128.0f * u, 128.0f * v));
    // inverseLog scales logarithms so that the largest side, 1024, lands on level 10. The 6 x 6
    // rectangle gives t = log2(6), about 2.585, so the result is 0.585 of the way from level 2 to
    // level 3.
    EXPECT_FLOAT_EQ(value(p.sampleRect(397.0f, 597.0f, 403.0f, 603.0f)), a + (b - a) * (t - 2.0f));
}

TEST(MipTex, SettingsReachEveryLevelAndOriginShiftsOnlyTheBase) {
    TexF base;
    fillTexture(base, 64, 48, noiseAt);
    MipF p;
    p.build(base);
    p.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eMirror);
    p.setFillValue(PF(0.25f));
    for (int k = 0; k < p.count; ++k) {
        EXPECT_EQ(p.level(k).x.edgeMode, KvTexAxis::eClamp);
        EXPECT_EQ(p.level(k).y.edgeMode, KvTexAxis::eMirror);
        EXPECT_EQ(value(p.level(k).fillValue), 0.25f);
    }
    float before[5];
    const float fp[5] = {0.5f, 2.0f, 5.0f, 11.0f, 40.0f};
    // Sampled before the origin moves; the same points shifted by (7, -3) must then give the same
    // values, from the base as well as from the higher levels, whose own x origin stays 0.
    for (int i = 0; i < 5; ++i) before[i] = value(p.sampleAround(20.25f, 30.5f, fp[i], fp[i]));
    p.setOrigin(7, -3);
    for (int k = 1; k < p.count; ++k) EXPECT_EQ(p.level(k).x.origin, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(value(p.sampleAround(27.25f, 27.5f, fp[i], fp[i])), before[i], 1e-6f) << fp[i];
}

TEST(MipTex, BuildSharesTheSourceAndTakesItsSettings) {
    TexF base;
    fillTexture(base, 16, 8, noiseAt);
    base.setEdgeModes(KvTexAxis::eWrap, KvTexAxis::eClamp);
    base.setFillValue(PF(2.0f));
    MipF p;
    p.build(base);
    // No pixels are copied: level 0 points into the source's buffer and holds its handle.
    EXPECT_EQ(p.pixels, base.pixels);
    EXPECT_EQ(p.handle.get(), base.handle.get());
    EXPECT_EQ(p.level(3).x.edgeMode, KvTexAxis::eWrap);
    EXPECT_EQ(value(p.level(4).fillValue), 2.0f);
    EXPECT_FLOAT_EQ(p.inverseWidth, 1.0f / 16.0f);

    // Source and destination are one object here, so build must not drop the buffer before it has
    // read it.
    p.build(p);  // building from itself changes nothing
    EXPECT_EQ(p.count, 5);

    // Rebuilding replaces the levels; cropping rebuilds them from the crop.
    TexF other;
    fillTexture(other, 4, 4, [](int, int) { return 1.0f; });
    p.build(other);
    EXPECT_EQ(p.count, 3);
    // The upper bounds are exclusive: columns 1-2 and rows 1-3 remain, 2 x 3 texels, so the count
    // falls to floor(log2(3)) + 1 = 2.
    EXPECT_TRUE(p.crop(1, 1, 3, 4));
    EXPECT_EQ(p.width(), 2);
    EXPECT_EQ(p.height(), 3);
    EXPECT_EQ(p.count, 2);
    EXPECT_EQ(p.maxDimension, 3);
    EXPECT_EQ(p.level(1).width(), 1);
    EXPECT_EQ(p.level(1).height(), 1);
}

TEST(MipTex, ClearReleasesEveryLevelAndKeepsTheSetUp) {
    TexF base;
    fillTexture(base, 40, 24, noiseAt);
    MipF p;
    p.footprintScale = 1.5f;
    p.build(base);
    p.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eMirror);
    p.setFillValue(PF(0.25f));
    p.setOrigin(7, -3);
    ASSERT_EQ(p.handle->refCount(), 2u);

    p.clear();
    // A newly constructed pyramid supplies the expected defaults, so the checks do not repeat
    // their numbers.
    const MipF fresh;
    EXPECT_EQ(p.count, 0);
    for (int k = 0; k < MipF::kMaxLevels; ++k) EXPECT_EQ(p.levels[k], nullptr) << k;
    EXPECT_EQ(p.pixels, nullptr);
    EXPECT_EQ(p.handle.get(), nullptr);
    EXPECT_EQ(base.handle->refCount(), 1u);  // the shared buffer is the source's alone again
    EXPECT_EQ(p.width(), 0);
    EXPECT_EQ(p.height(), 0);
    EXPECT_EQ(p.maxDimension, fresh.maxDimension);
    EXPECT_EQ(p.inverseLog, fresh.inverseLog);
    EXPECT_EQ(p.inverseWidth, fresh.inverseWidth);
    EXPECT_EQ(p.inverseHeight, fresh.inverseHeight);
    EXPECT_EQ(p.x.edgeMode, KvTexAxis::eClamp);
    EXPECT_EQ(p.y.edgeMode, KvTexAxis::eMirror);
    EXPECT_EQ(p.x.origin, 7);
    EXPECT_EQ(p.y.origin, -3);
    EXPECT_EQ(value(p.fillValue), 0.25f);
    EXPECT_EQ(p.footprintScale, 1.5f);

    p.clear();  // clearing an empty pyramid changes nothing
    EXPECT_EQ(p.count, 0);
    EXPECT_EQ(p.x.origin, 7);

    // A cleared pyramid builds again as a new one does.
    MipF reference;
    reference.build(base);
    p.build(base);
    ASSERT_EQ(p.count, reference.count);
    // Level 0 is the shared buffer itself, so the comparison starts at 1.
    for (int k = 1; k < p.count; ++k) EXPECT_TRUE(samePixels(p.level(k), reference.level(k))) << k;
    EXPECT_EQ(p.maxDimension, 40);
}

TEST(MipTex, GradientPyramidAveragesEachComponent) {
    KvTexture<GmVec2, GmVec2> g;
    g.resize(2, 2);
    g.allocate();
    g.texel(0, 0) = GmVec2(1, -1);
    g.texel(1, 0) = GmVec2(2, -2);
    g.texel(0, 1) = GmVec2(3, -3);
    g.texel(1, 1) = GmVec2(6, -6);
    KvMipTex<GmVec2, GmVec2> p;
    p.build(g);
    ASSERT_EQ(p.count, 2);
    EXPECT_FLOAT_EQ(p.level(1).texel(0, 0).x, 3.0f);
    EXPECT_FLOAT_EQ(p.level(1).texel(0, 0).y, -3.0f);
    EXPECT_FLOAT_EQ(p.sampleRect(0.0f, 0.0f, 2.0f, 2.0f).x, 3.0f);
    // A footprint of 0.5 reads the base at (1, 1), the corner where the four texels meet, so the
    // bilinear weights are equal and give the mean again: -(1 + 2 + 3 + 6) / 4.
    EXPECT_FLOAT_EQ(p.sampleRect(0.75f, 0.75f, 1.25f, 1.25f).y, -3.0f);
}

TEST(MipTex, LevelsDoNotDependOnTheWorkerCount) {
    TexF base;
    // Level 1 is large enough to be made by all workers.
    fillTexture(base, 1401, 1403, noiseAt);
    // Guards the premise: with a higher threshold level 1 might be built serially in both runs,
    // and the comparison would prove nothing.
    ASSERT_GE(700 * 701, MipF::kParallelPixelsPerWorker * kWorkers);
    MipF parallel, serial;
    parallel.build(base);
    serially([&] { serial.build(base); });
    ASSERT_EQ(parallel.count, serial.count);
    for (int k = 1; k < parallel.count; ++k)
        EXPECT_TRUE(samePixels(parallel.level(k), serial.level(k))) << "level " << k;
}
