/*
 * Copies and fills small images and checks single texels afterwards, covering source edge modes,
 * windows, fields, interruption and frames. Source texels encode their own position, so a copied
 * value tells where it was read from. Where untouched texels matter, the destination is first
 * filled with a value that the operation does not write. Most runs may use several workers, but
 * the interruption test turns that off because it depends on the order of polls.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "kvImageTestSupport.h"
#include "kvSampler.h"

using Halden::PixelSingleF;

namespace {

// Needs an image that already has its pixels; indices run from zero whatever the window of a later
// run.
void fillWith(KvTextureSingleF& t, float v) {
    for (int j = 0; j < t.height(); ++j)
        for (int i = 0; i < t.width(); ++i) t.texel(i, j).value() = v;
}

// A 4 x 4 source whose texel (i, j) holds 10 * j + i.
void makeSource(KvTextureSingleF& s) {
    s.resize(4, 4);
    // Setting the size alone gives no pixels, so this must come before the first texel access.
    s.allocate();
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) s.texel(i, j).value() = float(10 * j + i);
    // Copied values are never negative, so -1 can only mean fill.
    s.setFillValue(PixelSingleF(-1.0f));
}

TEST(SimpleCopySampler, CopiesThroughTheSourcesEdgeModes) {
    KvTextureSingleF src;
    makeSource(src);
    // One table serves both axes, since the source is square and both get the same mode.
    // Destination columns 4 to 7 lie past the source: wrapping sends 5 to 1, while mirroring
    // repeats the edge, sending 4 to 3 and 5 to 2.
    const struct {
        int mode;
        int columns[8];  // source column read by destination columns 0..7, -1 fill
    } cases[] = {
        {KvTexAxis::eClamp, {0, 1, 2, 3, 3, 3, 3, 3}},
        {KvTexAxis::eBlack, {0, 1, 2, 3, -1, -1, -1, -1}},
        {KvTexAxis::eWrap, {0, 1, 2, 3, 0, 1, 2, 3}},
        {KvTexAxis::eMirror, {0, 1, 2, 3, 3, 2, 1, 0}},
    };
    for (const auto& c : cases) {
        src.setEdgeModes(c.mode, c.mode);
        KvTextureSingleF dst(8, 8);
        SimpleCopySampler<PixelSingleF> copy;
        copy.process(&src, &dst);
        for (int j = 0; j < 8; ++j) {
            for (int i = 0; i < 8; ++i) {
                const int si = c.columns[i], sj = c.columns[j];
                // Being outside on one black axis is enough for the fill value. When mirrored,
                // destination (5, 6) reads source (2, 1) and expects 12.
                const float expected = (si < 0 || sj < 0) ? -1.0f : float(10 * sj + si);
                EXPECT_EQ(dst.texel(i, j).value(), expected) << c.mode << " " << i << "," << j;
            }
        }
    }

    // Black rows fill the whole row whatever the X mode.
    src.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eBlack);
    KvTextureSingleF dst(8, 8);
    SimpleCopySampler<PixelSingleF> copy;
    copy.process(&src, &dst);
    // Columns 0 to 3 exist in the source, yet they give the fill value too because row 6 does not.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dst.texel(i, 6).value(), -1.0f);
}

TEST(SimpleCopySampler, WindowFieldsAndUnusableDestinations) {
    KvTextureSingleF src;
    makeSource(src);
    src.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);

    KvTextureSingleF dst(6, 6);
    fillWith(dst, 7.0f);
    SimpleCopySampler<PixelSingleF> copy;
    copy.setWindow(2, 2, 50, 50);  // clamped to the destination
    copy.process(&src, &dst);
    int x0, y0, x1, y1;
    copy.getWindow(x0, y0, x1, y1);
    EXPECT_EQ(x1, 5);
    EXPECT_EQ(y1, 5);
    EXPECT_EQ(dst.texel(1, 1).value(), 7.0f);
    // Source positions follow destination coordinates, not the window's corner: (2, 2) reads 22,
    // and (5, 5) clamps to (3, 3) and reads 33.
    EXPECT_EQ(dst.texel(2, 2).value(), 22.0f);
    EXPECT_EQ(dst.texel(5, 5).value(), 33.0f);
    EXPECT_EQ(dst.texel(5, 1).value(), 7.0f);

    KvTextureSingleF odd(4, 6);
    fillWith(odd, 7.0f);
    SimpleCopySampler<PixelSingleF> field;
    field.setFieldMode(2);
    field.process(&src, &odd);
    // Mode 2 writes odd rows only. Column 0 of those rows receives 10, 30 and 30, so a 7 there can
    // only be an unwritten texel.
    for (int j = 0; j < 6; ++j) EXPECT_EQ(odd.texel(0, j).value() == 7.0f, j % 2 == 0) << j;

    // Nothing runs for a destination without size or pixels.
    class Counting : public SimpleCopySampler<PixelSingleF> {
    public:
        // A count of zero shows that process returned before setup. Unlike the image processor,
        // which throws for an empty image, the sampler returns quietly.
        int setups = 0;
        void setup(KvTextureSingleF*, KvTextureSingleF*) override { ++setups; }
    } counting;
    KvTextureSingleF empty, noPixels;
    noPixels.resize(3, 3);
    counting.process(&src, nullptr);
    counting.process(&src, &empty);
    counting.process(&src, &noPixels);
    EXPECT_EQ(counting.setups, 0);
}

std::atomic<int> gPolls{0};
// Keeps answering 1 from the third poll on, so the count must be set back to zero before each run
// that relies on it.
int stopAtThirdPoll(void*, std::int32_t*) {
    return ++gPolls >= 3 ? 1 : 0;
}

TEST(SimpleCopySampler, InterruptionStopsAfterTheCurrentRow) {
    KvTextureSingleF src;
    makeSource(src);
    KvTextureSingleF dst(4, 4);
    fillWith(dst, 7.0f);
    gPolls = 0;
    KvInterruptor stop;
    stop.check = stopAtThirdPoll;
    SimpleCopySampler<PixelSingleF> copy;
    // With several workers the third poll could come from any of them, and the row reached would
    // no longer be fixed.
    copy.enabled = false;
    copy.interruptor = &stop;
    copy.process(&src, &dst);
    // Two polls before the worker; the worker's first poll (after row 0)
    // answers.
    EXPECT_EQ(dst.texel(0, 0).value(), 0.0f);
    EXPECT_EQ(dst.texel(0, 1).value(), 7.0f);
}

TEST(KvImgFiller, PlainModeFillsTheWindow) {
    KvTextureSingleF t(6, 4);
    fillWith(t, 9.0f);
    KvImgFiller<PixelSingleF> zero;
    zero.zeroFill = false;
    zero.fillValue = PixelSingleF(0.0f);
    zero.process(&t);
    // The last texel changes without any window being set, so the default covers the whole image.
    EXPECT_EQ(t.texel(5, 3).value(), 0.0f);

    KvImgFiller<PixelSingleF> half;
    half.zeroFill = false;
    half.fillValue = PixelSingleF(0.5f);
    // Both corners are included, so columns 1 to 3 of rows 1 and 2 change: 6 of the 24 texels.
    half.setWindow(1, 1, 3, 2);
    half.process(&t);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 6; ++i) {
            const bool inside = i >= 1 && i <= 3 && j >= 1 && j <= 2;
            EXPECT_EQ(t.texel(i, j).value(), inside ? 0.5f : 0.0f) << i << "," << j;
        }
}

TEST(KvImgFiller, FrameModeFillsBandsAndStripsAndRestoresTheWindow) {
    KvTextureSingleF t(10, 10);
    fillWith(t, 0.0f);
    KvImgFiller<PixelSingleF> f;
    f.zeroFill = false;
    f.fillValue = PixelSingleF(1.0f);
    f.frame = true;
    // The top and left ends are exclusive and the bottom and right starts inclusive: 2 and 8 frame
    // rows and columns 0, 1, 8 and 9, leaving the middle 6 x 6 untouched.
    f.frameTopEnd = 2;
    f.frameBottomStart = 8;
    f.frameLeftEnd = 2;
    f.frameRightStart = 8;
    f.setWindow(0, 0, 9, 9);
    f.process(&t);
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i) {
            const bool framed = j < 2 || j >= 8 || i < 2 || i >= 8;
            EXPECT_EQ(t.texel(i, j).value(), framed ? 1.0f : 0.0f) << i << "," << j;
        }
    int x0, y0, x1, y1;
    // The filler is its own window stack. Every window it pushes for a band or strip must be
    // popped again, or the caller's window would be lost and the depth would not return to 0.
    f.getWindow(x0, y0, x1, y1);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(y1, 9);
    EXPECT_EQ(f.depth(), 0);

    // A top band ending at the window's first row still fills that row.
    KvTextureSingleF u(4, 4);
    fillWith(u, 0.0f);
    KvImgFiller<PixelSingleF> g;
    g.zeroFill = false;
    g.fillValue = PixelSingleF(1.0f);
    g.frame = true;
    g.frameTopEnd = 0;
    g.frameBottomStart = 4;
    g.frameLeftEnd = 0;
    g.frameRightStart = 4;
    g.process(&u);
    EXPECT_EQ(u.texel(2, 0).value(), 1.0f);
    // Column 2 is away from both side edges, so a 0 here shows that the top band stopped after one
    // row.
    EXPECT_EQ(u.texel(2, 1).value(), 0.0f);
}

}  // namespace
