/*
 * Checks how a texture axis turns coordinates into texel indices under the black, clamp, wrap and
 * mirror edge modes, and how an indexer joins two axes for cropping, placing and widening. index
 * answers for one coordinate and also says how far its step holds, so a caller can walk a run
 * without asking again. Range, segment and neighbour queries must agree with that mapping. Mapping
 * through an axis of size 0 raises OutOfRange, though setting that size is allowed.
 */
#include <gtest/gtest.h>

#include "kvImageTestSupport.h"
#include "kvRect.h"
#include "kvTexAxis.h"

namespace {

KvTexAxis makeAxis(int size, int origin, int mode) {
    KvTexAxis a;
    a.size = size;
    a.origin = origin;
    a.edgeMode = mode;
    return a;
}

// An index of -1 means that no texel is read. step is the change of index from one coordinate to
// the next, and run is the number of coordinates, counting the first, for which it holds.
struct IndexCase {
    int mode;
    int coordinate;
    int index, step, run;
};

TEST(KvTexAxis, IndexStepAndRunAroundAFourTexelAxisAtOrigin10) {
    // Mirror at 14 is one past the end: it reads texel 3, then 2, 1 and 0, so the step is -1 for 4
    // coordinates. Clamp at 5 has a run of 5, because it stops before coordinate 10, where the
    // real texels begin. Past the far end black and clamp no longer change, so their run is the
    // largest int.
    const IndexCase cases[] = {
        {KvTexAxis::eBlack, 9, -1, 0, 1},
        {KvTexAxis::eClamp, 9, 0, 0, 1},
        {KvTexAxis::eWrap, 9, 3, 1, 1},
        {KvTexAxis::eMirror, 9, 0, -1, 1},
        {KvTexAxis::eMirror, 14, 3, -1, 4},
        {KvTexAxis::eWrap, 14, 0, 1, 4},
        {KvTexAxis::eBlack, 14, -1, 0, 2147483647},
        {KvTexAxis::eClamp, 14, 3, 0, 2147483647},
        {KvTexAxis::eBlack, 11, 1, 1, 3},
        {KvTexAxis::eClamp, 5, 0, 0, 5},
    };
    for (const IndexCase& c : cases) {
        const KvTexAxis axis = makeAxis(4, 10, c.mode);
        // No case expects 99, so an output left unwritten fails the checks.
        int step = 99, run = 99;
        const int index = axis.index(c.coordinate, &step, &run);
        EXPECT_EQ(index, c.index) << "mode " << c.mode << " c " << c.coordinate;
        EXPECT_EQ(step, c.step) << "mode " << c.mode << " c " << c.coordinate;
        EXPECT_EQ(run, c.run) << "mode " << c.mode << " c " << c.coordinate;
    }
}

TEST(KvTexAxis, MirrorRepeatsTheEdgeTexelWithPeriodTwiceTheSize) {
    const KvTexAxis axis = makeAxis(4, 0, KvTexAxis::eMirror);
    // Over a period of 8, -5 falls on place 3 and reads texel 3 going up, while -4 falls on place
    // 4 and reads texel 7 - 4 = 3 going down. The edge texel is therefore read twice in a row.
    const int d[] = {-1, -4, -5, 4, 8, -8, -9};
    const int texel[] = {0, 3, 3, 3, 0, 0, 0};
    const int step[] = {-1, -1, 1, -1, 1, 1, -1};
    for (int k = 0; k < 7; ++k) {
        int s;
        EXPECT_EQ(axis.map(d[k], &s), texel[k]) << d[k];
        EXPECT_EQ(s, step[k]) << d[k];
    }
}

// Walking a run with its step must visit exactly what index() answers for
// every coordinate of the run, in every mode and size.
TEST(KvTexAxis, RunsAgreeWithPerCoordinateIndices) {
    for (int mode = 0; mode < 4; ++mode) {
        for (int size : {1, 2, 3, 7}) {
            const KvTexAxis axis = makeAxis(size, -2, mode);
            // With the largest size, 7, a mirror period is 14, so this range spans at least two
            // periods on either side of the origin at -2.
            for (int c = -30; c < 30; ++c) {
                int step, run;
                const int first = axis.index(c, &step, &run);
                ASSERT_GE(run, 1);
                // A run can be as long as the largest int, so the walk is capped.
                const int limit = std::min(run, 40);
                for (int k = 0; k < limit; ++k) {
                    int s2, r2;
                    // -1 marks the absence of a texel and is not a position, so it is not advanced
                    // by the step.
                    const int expected = first < 0 ? -1 : first + k * step;
                    ASSERT_EQ(axis.index(c + k, &s2, &r2), expected)
                        << "mode " << mode << " size " << size << " c " << c << " k " << k;
                }
            }
        }
    }
}

TEST(KvTexAxis, SingleTexelAxisWrapsAndMirrorsOntoItself) {
    for (int mode : {KvTexAxis::eWrap, KvTexAxis::eMirror}) {
        const KvTexAxis axis = makeAxis(1, 0, mode);
        for (int c = -5; c <= 5; ++c) {
            int step, run;
            EXPECT_EQ(axis.index(c, &step, &run), 0);
            int i0, i1;
            // Both neighbours are the one texel there is, so they do not count as an adjacent
            // pair.
            EXPECT_FALSE(axis.neighbours(c, &i0, &i1));
            EXPECT_EQ(i0, 0);
            EXPECT_EQ(i1, 0);
        }
    }
}

TEST(KvTexAxis, ZeroSizeRaisesOnEveryMappingButNotOnSetters) {
    KvTexAxis axis = makeAxis(0, 0, KvTexAxis::eClamp);
    int a = 0, b = 1, s = 0, r = 0;
    KV_EXPECT_THROW_MSG(axis.index(0, &s, &r), Halden::Exceptions::OutOfRange,
                        "'Texture has zero resolution.' out of range");
    KV_EXPECT_THROW_MSG(axis.neighbours(0, &a, &b), Halden::Exceptions::OutOfRange,
                        "'Texture has zero resolution.' out of range");
    KV_EXPECT_THROW_MSG(axis.clipRange(&a, &b), Halden::Exceptions::OutOfRange,
                        "'Texture has zero resolution.' out of range");
    KV_EXPECT_THROW_MSG(axis.segment(0, &a, &b, &s), Halden::Exceptions::OutOfRange,
                        "'Texture has zero resolution.' out of range");
    // Size 0 may be set without an error; the exception waits for a mapping that would need a
    // texel. Cropping the default indexer below reports false instead of throwing.
    EXPECT_NO_THROW(axis.setSize(0));
    KvTexIndexer empty;
    EXPECT_FALSE(empty.crop(0, 0, 2, 2));
}

// adjacent means that both texels exist and the second directly follows the first. Black at -1
// gives -1 and 0, which are consecutive numbers but not a pair, as -1 is no texel. A mirrored pair
// such as 2 and 1 runs backwards and is not adjacent either.
struct NeighbourCase {
    int mode, i, i0, i1;
    bool adjacent;
};

TEST(KvTexAxis, NeighbourPairsAtEdgesSeamsAndReflections) {
    const NeighbourCase cases[] = {
        {KvTexAxis::eBlack, -1, -1, 0, false}, {KvTexAxis::eBlack, 3, 3, -1, false},
        {KvTexAxis::eBlack, 5, -1, -1, false}, {KvTexAxis::eBlack, 1, 1, 2, true},
        {KvTexAxis::eClamp, -2, 0, 0, false},  {KvTexAxis::eClamp, 3, 3, 3, false},
        {KvTexAxis::eWrap, 3, 3, 0, false},    {KvTexAxis::eWrap, 5, 1, 2, true},
        {KvTexAxis::eMirror, 3, 3, 3, false},  {KvTexAxis::eMirror, 5, 2, 1, false},
        {KvTexAxis::eMirror, -1, 0, 0, false},
    };
    for (const NeighbourCase& c : cases) {
        // With 4 texels and origin 100, the small inputs give sensible results only if they are
        // already relative to the axis.
        const KvTexAxis axis = makeAxis(4, 100, c.mode);  // origin is not applied
        int i0, i1;
        EXPECT_EQ(axis.neighbours(c.i, &i0, &i1), c.adjacent) << c.mode << " " << c.i;
        EXPECT_EQ(i0, c.i0) << c.mode << " " << c.i;
        EXPECT_EQ(i1, c.i1) << c.mode << " " << c.i;
    }
}

// Ranges are half open. When reads is false the output bounds still lie within the axis and need
// not be empty, as black 14 to 18 gives 3 to 4; go by the return value.
struct ClipCase {
    int mode, a, b;
    int outA, outB;
    bool reads;
};

TEST(KvTexAxis, ClipRangeMapsSamplingRangesToBufferRanges) {
    // n = 4, origin 10.
    const ClipCase cases[] = {
        {KvTexAxis::eBlack, 11, 13, 1, 3, true},
        {KvTexAxis::eBlack, 8, 20, 0, 4, true},
        {KvTexAxis::eBlack, 2, 9, 0, 0, false},
        // A range that ends exactly at the first texel reads nothing.
        {KvTexAxis::eBlack, 5, 10, 0, 0, false},
        {KvTexAxis::eBlack, 14, 18, 3, 4, false},
        {KvTexAxis::eClamp, 2, 9, 0, 1, true},
        {KvTexAxis::eClamp, 5, 10, 0, 1, true},
        {KvTexAxis::eClamp, 13, 30, 3, 4, true},
        {KvTexAxis::eWrap, 0, 9, 0, 4, true},
        {KvTexAxis::eWrap, 15, 17, 1, 3, true},
        {KvTexAxis::eMirror, 11, 13, 1, 3, true},
        {KvTexAxis::eMirror, 8, 10, 0, 2, true},
        // d from -3n to -2n - 1 runs backwards like the first period before.
        {KvTexAxis::eMirror, -2, 0, 2, 4, true},
        {KvTexAxis::eMirror, 6, 8, 2, 4, true},
    };
    for (const ClipCase& c : cases) {
        const KvTexAxis axis = makeAxis(4, 10, c.mode);
        // clipRange overwrites its arguments, so copies keep the inputs for the messages.
        int a = c.a, b = c.b;
        EXPECT_EQ(axis.clipRange(&a, &b), c.reads) << c.mode << " [" << c.a << "," << c.b << ")";
        EXPECT_EQ(a, c.outA) << c.mode << " [" << c.a << "," << c.b << ")";
        EXPECT_EQ(b, c.outB) << c.mode << " [" << c.a << "," << c.b << ")";
    }
}

TEST(KvTexAxis, SegmentGivesTheLinearStretchHoldingACoordinate) {
    int lo, hi, step;
    const KvTexAxis wrap = makeAxis(4, 10, KvTexAxis::eWrap);
    // The wrap period holding 5 runs from 2 up to but not including 6, and 5 is its texel 3.
    EXPECT_EQ(wrap.segment(5, &lo, &hi, &step), 3);
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 6);
    const KvTexAxis clamp = makeAxis(4, 10, KvTexAxis::eClamp);
    clamp.segment(20, &lo, &hi, &step);
    EXPECT_EQ(lo, 14);
    EXPECT_EQ(hi, 2147483647);
    clamp.segment(0, &lo, &hi, &step);
    // Clamp has no lower limit, so the stretch before the first texel starts at the smallest int
    // and ends at the origin.
    EXPECT_EQ(lo, -2147483647 - 1);
    EXPECT_EQ(hi, 10);
}

TEST(KvTexIndexer, CropKeepsTheSpannedTexelRectangle) {
    KvTexIndexer a, b;
    for (KvTexIndexer* t : {&a, &b}) {
        t->x.size = t->y.size = 8;
        t->setOrigin(3, 4);
    }
    // Corners may come in either order, and the higher one is exclusive: 2 to 5 keeps 3 texels.
    // They count texels from the start of the axis, so the origin moves from 3 to 3 + 2 = 5.
    EXPECT_TRUE(a.crop(5, 5, 2, 2));
    EXPECT_TRUE(b.crop(2, 2, 5, 5));
    for (KvTexIndexer* t : {&a, &b}) {
        EXPECT_EQ(t->x.size, 3);
        EXPECT_EQ(t->y.size, 3);
        EXPECT_EQ(t->x.start, 2);
        EXPECT_EQ(t->x.origin, 5);
        EXPECT_EQ(t->y.origin, 6);
    }

    KvTexIndexer c;
    c.x.size = c.y.size = 4;
    // The part outside the texture is cut off: -3 to 2 leaves 0 to 2, and 0 to 10 leaves all 4
    // rows.
    EXPECT_TRUE(c.crop(-3, 0, 2, 10));
    EXPECT_EQ(c.x.start, 0);
    EXPECT_EQ(c.x.size, 2);
    EXPECT_EQ(c.y.size, 4);

    KvTexIndexer d;
    d.x.size = d.y.size = 4;
    // The rectangle starts just past the last texel, so nothing is left; crop reports false and
    // keeps the old size and start.
    EXPECT_FALSE(d.crop(4, 0, 8, 4));
    EXPECT_EQ(d.x.size, 4);
    EXPECT_EQ(d.x.start, 0);
}

TEST(KvTexIndexer, RoundedOriginsGoHalfwayUp) {
    KvTexIndexer t;
    // Halves go towards positive infinity, so -2.5 becomes -2, where std::round would give -3 by
    // moving away from zero.
    t.setOriginRounded(2.5f, -2.5f);
    EXPECT_EQ(t.x.origin, 3);
    EXPECT_EQ(t.y.origin, -2);
    t.setOriginRounded(-0.5f, -1.5f);
    EXPECT_EQ(t.x.origin, 0);
    EXPECT_EQ(t.y.origin, -1);
}

TEST(KvTexIndexer, WidenedCopyHonoursMarginsBoundsAndExtendedEdges) {
    KvTexIndexer src;
    src.x = makeAxis(10, 5, KvTexAxis::eBlack);
    src.y = makeAxis(10, 5, KvTexAxis::eClamp);
    const KvRectI bounds(0, 0, 12, 100);
    // The low margin of 2 moves the x origin from 5 to 3, and the bound of 12 is inclusive, which
    // leaves 3 to 12, or 10 texels.
    KvTexIndexer grown(src, 2, 2, 3, 3, &bounds, true);
    EXPECT_EQ(grown.x.origin, 3);
    EXPECT_EQ(grown.x.size, 10);  // last = 5 + 9 + 3 = 17, limited to 12
    EXPECT_EQ(grown.x.start, 3);
    // Non-black axis with keepExtended keeps its extent.
    EXPECT_EQ(grown.y.origin, 5);
    EXPECT_EQ(grown.y.size, 10);
    KvTexIndexer unbounded(src, 2, 2, 3, 3, nullptr, false);
    // Without keepExtended the clamped axis grows as well, and with no bounds it spans 3 to 17, or
    // 2 + 10 + 3 = 15 texels.
    EXPECT_EQ(unbounded.y.origin, 3);
    EXPECT_EQ(unbounded.y.size, 15);
}

}  // namespace
