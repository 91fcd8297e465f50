/*
 * Checks the sampler that fills a destination by mapping its pixels through a 3 x 3 matrix into
 * the source and reading there with a nearest, bilinear, mipmap, sinc or kernel filter. The matrix
 * goes from destination to source, so a scale of 2 shrinks the image. The moved helper sets up one
 * run, on its own sampler or on one the test keeps. Keeping it matters for sinc: the run makes a
 * kernel package owned by the sampler and leaves a plain pointer to it in the source's
 * kernelManager, and several tests follow that link until one side is destroyed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "kvMoveSampler.h"
#include "kvResamplingTestSupport.h"

typedef KvMoveSampler<PF, PF, 1> Move;
typedef KvMipTex<PF, PF> MipF;

namespace {

// Runs a move with the given settings into a fresh w x h destination filled
// with `background`.
std::unique_ptr<TexF> moved(TexF& src, const GmMatrix33& m, int filter, int w, int h,
                            bool projective = false, MipF* pyramid = nullptr,
                            float background = -7.0f, Move* reuse = nullptr) {
    std::unique_ptr<TexF> out(new TexF);
    fillTexture(*out, w, h, [background](int, int) { return background; });
    Move local;
    // With reuse the sampler outlives the call, and so does the kernel package it attached to src;
    // with the local one the link is cleared on return. A reused sampler gets the settings below
    // anew, while others such as accumulate keep their values.
    Move& move = reuse ? *reuse : local;
    move.transform = m;
    move.filter = filter;
    move.projective = projective;
    move.pyramid = pyramid;
    move.process(&src, out.get());
    return out;
}

// An affine map with a rotation, a scale and a translation.
GmMatrix33 turnAndScale() {
    // Later calls act on the result of earlier ones, so the translation here is neither rotated
    // nor scaled.
    GmMatrix33 m;
    m.rotate(0.3f);
    m.scale(1.3f, 0.8f);
    m.translate(5.25f, -3.5f);
    return m;
}

float maxDifference(const TexF& a, const TexF& b) {
    float d = 0.0f;
    for (int j = 0; j < a.height(); ++j)
        for (int i = 0; i < a.width(); ++i) d = std::max(d, std::fabs(at(a, i, j) - at(b, i, j)));
    return d;
}

}  // namespace

TEST(MoveSampler, IdentityCopiesWithNearestAndBilinear) {
    TexF src;
    fillTexture(src, 41, 29, noiseAt);
    // Pixel centres land on texel centres, so the bilinear weights of the neighbours are 0 and
    // even that filter copies bit for bit.
    for (int filter : {int(Move::eMoveNearest), int(Move::eMoveBilinear)}) {
        auto out = moved(src, GmMatrix33(), filter, 41, 29);
        EXPECT_TRUE(samePixels(*out, src)) << filter;
    }
}

TEST(MoveSampler, HalfPixelShiftAveragesTwoByTwoBlocks) {
    TexF src;
    fillTexture(src, 9, 7, noiseAt);
    GmMatrix33 m;
    // Pixel centre i + 0.5 moves to i + 1, the boundary of texels i and i + 1, which gives equal
    // weights; the 8 x 6 output keeps the blocks inside the source.
    m.translate(0.5f, 0.5f);
    auto out = moved(src, m, Move::eMoveBilinear, 8, 6);
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 8; ++i) {
            const float mean =
                (at(src, i, j) + at(src, i + 1, j) + at(src, i, j + 1) + at(src, i + 1, j + 1)) /
                4.0f;
            EXPECT_NEAR(at(*out, i, j), mean, 1e-6f);
        }
}

TEST(MoveSampler, PositionsBeyondTheSourceFollowItsEdgeMode) {
    TexF src;
    fillTexture(src, 4, 4, [](int i, int j) { return float(1 + i + 4 * j); });
    src.setFillValue(PF(-1.0f));
    GmMatrix33 m;
    // Destination column i reads source column i - 2, so columns 0 and 1 fall outside and column 2
    // reads texel (0, 1) = 1 + 0 + 4 = 5.
    m.translate(-2.0f, 0.0f);
    auto black = moved(src, m, Move::eMoveNearest, 4, 4);
    EXPECT_EQ(at(*black, 0, 1), -1.0f);
    EXPECT_EQ(at(*black, 1, 1), -1.0f);
    EXPECT_EQ(at(*black, 2, 1), 5.0f);
    src.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    auto clamp = moved(src, m, Move::eMoveNearest, 4, 4);
    EXPECT_EQ(at(*clamp, 0, 1), 5.0f);
    EXPECT_EQ(at(*clamp, 3, 1), 6.0f);
}

TEST(MoveSampler, ProjectiveWithAffineThirdRowMatchesTheAffinePath) {
    TexF src;
    fillTexture(src, 50, 40, noiseAt);
    {
        // Exactly representable positions: even nearest agrees bit for bit.
        GmMatrix33 m;
        m.scale(0.5f, 0.75f);
        m.translate(3.25f, 1.5f);
        auto a = moved(src, m, Move::eMoveNearest, 40, 30);
        auto p = moved(src, m, Move::eMoveNearest, 40, 30, true);
        EXPECT_TRUE(samePixels(*a, *p));
    }
    const GmMatrix33 m = turnAndScale();
    for (int filter : {int(Move::eMoveBilinear), int(Move::eMoveSinc), int(Move::eMoveKernel)}) {
        Move move;  // the kernel filter uses the package the sinc run attached
        auto a = moved(src, m, filter == Move::eMoveKernel ? Move::eMoveSinc : filter, 40, 30,
                       false, nullptr, 0, &move);
        auto p = moved(src, m, filter, 40, 30, true, nullptr, 0, &move);
        EXPECT_LT(maxDifference(*a, *p), 1e-4f) << filter;
    }
}

TEST(MoveSampler, MipmapChoosesLevelsByTheTransformScale) {
    TexF src;
    fillTexture(src, 64, 64, noiseAt);
    MipF pyramid;
    pyramid.build(src);
    ASSERT_EQ(pyramid.count, 7);

    // Identity and magnification read level 0 bilinearly.
    auto same = moved(src, GmMatrix33(), Move::eMoveMipmap, 64, 64, false, &pyramid);
    EXPECT_TRUE(samePixels(*same, src));
    GmMatrix33 zoom;
    // Steps of 0.5 give a footprint below 1, which stays on level 0.
    zoom.scale(0.5f, 0.5f);
    auto near = moved(src, zoom, Move::eMoveMipmap, 20, 20, false, &pyramid);
    auto bil = moved(src, zoom, Move::eMoveBilinear, 20, 20);
    EXPECT_TRUE(samePixels(*near, *bil));

    // A scale of 2 reads level 1, blending towards level 2 by t ~ 0.
    GmMatrix33 half;
    // Centre 2i + 1 in the base is i + 0.5 in level 1, the centre of its texel i.
    half.scale(2.0f, 2.0f);
    auto down = moved(src, half, Move::eMoveMipmap, 32, 32, false, &pyramid);
    for (int j = 0; j < 32; j += 5)
        for (int i = 0; i < 32; i += 3)
            EXPECT_NEAR(at(*down, i, j), at(pyramid.level(1), i, j), 1e-5f) << i << "," << j;

    // A scale beyond the image reads the top level.
    GmMatrix33 huge;
    huge.scale(100.0f, 100.0f);
    // Pixel (1, 1) maps to 150, beyond the 64 texels; clamping makes it read the single top texel
    // instead of the fill value.
    pyramid.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    auto topClamped = moved(src, huge, Move::eMoveMipmap, 2, 2, false, &pyramid);
    EXPECT_FLOAT_EQ(at(*topClamped, 1, 1), at(pyramid.level(6), 0, 0));

    // Without a pyramid the filter is bilinear at the pixel centre.
    const GmMatrix33 m = turnAndScale();
    auto plain = moved(src, m, Move::eMoveMipmap, 30, 30);
    auto bilinear = moved(src, m, Move::eMoveBilinear, 30, 30);
    EXPECT_LT(maxDifference(*plain, *bilinear), 1e-5f);
}

TEST(MoveSampler, ProjectiveMipmapSamplesTheBoxOfTheProjectedCorners) {
    TexF src;
    fillTexture(src, 64, 64, noiseAt);
    MipF pyramid;
    pyramid.build(src);
    auto same = moved(src, GmMatrix33(), Move::eMoveMipmap, 64, 64, true, &pyramid);
    EXPECT_TRUE(samePixels(*same, src));

    GmMatrix33 m;
    m.scale(4.0f, 3.0f);
    m.translate(1.0f, 2.0f);
    auto box = moved(src, m, Move::eMoveMipmap, 12, 12, true, &pyramid);
    for (int j = 0; j < 12; j += 3)
        for (int i = 0; i < 12; i += 2) {
            // Corners i and i + 1 map to 4i + 1 and 4i + 5, and in y to 3j + 2 and 3j + 5, so the
            // longer side of 4 selects level 2.
            const float x0 = 4.0f * i + 1.0f, y0 = 3.0f * j + 2.0f;
            EXPECT_NEAR(at(*box, i, j), pyramid.sampleRect(x0, y0, x0 + 4.0f, y0 + 3.0f).v[0],
                        1e-6f);
        }
}

TEST(MoveSampler, AccumulatesWeightedSamples) {
    TexF src;
    fillTexture(src, 8, 8, noiseAt);
    TexF out;
    fillTexture(out, 8, 8, [](int i, int) { return float(i); });
    Move move;
    move.accumulate = true;
    move.weight = 0.5f;
    move.process(&src, &out);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) EXPECT_EQ(at(out, i, j), float(i) + at(src, i, j) * 0.5f);

    // The kernel filters do not accumulate; sinc still attaches its package.
    for (int filter : {int(Move::eMoveSinc), int(Move::eMoveKernel), 5}) {
        TexF before;
        fillTexture(before, 8, 8, [&](int i, int j) { return at(out, i, j); });
        // Sinc comes first and attaches the package that the kernel filter then finds; both leave
        // the destination alone while accumulate is set, as does the value 5, which names no
        // filter used here.
        move.filter = filter;
        move.process(&src, &out);
        EXPECT_TRUE(samePixels(before, out)) << filter;
    }
    EXPECT_NE(src.kernelManager, nullptr);
    EXPECT_EQ(src.kernelManager, move.kernels.get());
}

TEST(MoveSampler, KernelFiltersAndTheirManagers) {
    TexF src;
    fillTexture(src, 30, 30, noiseAt);
    const GmMatrix33 m = turnAndScale();
    // No manager: bilinear.
    auto noManager = moved(src, m, Move::eMoveKernel, 20, 20);
    auto bilinear = moved(src, m, Move::eMoveBilinear, 20, 20);
    EXPECT_TRUE(samePixels(*noManager, *bilinear));
    // A manager without a function: zero.
    KvKernelManager empty(1);
    // The source only borrows this manager; the sinc run below replaces the pointer with the
    // sampler's own package.
    src.kernelManager = &empty;
    auto zero = moved(src, m, Move::eMoveKernel, 5, 5, false, nullptr, 3.0f);
    EXPECT_EQ(at(*zero, 2, 3), 0.0f);

    // Sinc at texel centres (identity) reproduces the texels.
    Move move;
    auto copy = moved(src, GmMatrix33(), Move::eMoveSinc, 30, 30, false, nullptr, 0, &move);
    EXPECT_LT(maxDifference(*copy, src), 1e-5f);
    KvKernelManager* first = move.kernels.get();
    EXPECT_EQ(src.kernelManager, first);
    float direct;
    // A direct sample at the centre of texel (10, 12), with no transform in between.
    Move::kernelSample(direct, *first, &src, 0, 10.5f, 12.5f);
    EXPECT_NEAR(direct, at(src, 10, 12), 1e-5f);

    // A second sinc run replaces the package; the destroyed sampler's
    // package is no longer referenced by the source.
    moved(src, GmMatrix33(), Move::eMoveSinc, 30, 30, false, nullptr, 0, &move);
    EXPECT_NE(move.kernels.get(), nullptr);
    EXPECT_EQ(src.kernelManager, move.kernels.get());
    {
        // The inner sampler takes over the link, and its end clears it to null; the link does not
        // go back to move, whose package still exists.
        Move scoped;
        moved(src, GmMatrix33(), Move::eMoveSinc, 2, 2, false, nullptr, 0, &scoped);
        EXPECT_EQ(src.kernelManager, scoped.kernels.get());
    }
    EXPECT_EQ(src.kernelManager, nullptr);
}

// A source destroyed while the sampler's package is attached to it: none of
// the ways the link ends may reach the dead source (the address sanitizer
// reports any access); a later attachment of another sampler survives the
// first sampler's end.
TEST(MoveSampler, SourceDestroyedBeforeTheSampler) {
    enum End { eDestroy, eDetach, eReplace };
    // The link can end in three ways after the source is gone: the sampler's destruction, an
    // explicit detach, and a sinc run on another source.
    for (End end : {eDestroy, eDetach, eReplace}) {
        std::unique_ptr<Move> move(new Move);
        std::unique_ptr<TexF> src(new TexF);
        fillTexture(*src, 12, 12, noiseAt);
        moved(*src, GmMatrix33(), Move::eMoveSinc, 4, 4, false, nullptr, 0, move.get());
        ASSERT_EQ(src->kernelManager, move->kernels.get());
        src.reset();
        TexF other;
        fillTexture(other, 12, 12, noiseAt);
        switch (end) {
            case eDestroy:
                move.reset();
                break;
            case eDetach:
                move->detachKernels();
                break;
            case eReplace:
                // The run must give up the old link without touching the dead source, then attach
                // to other; destroying the sampler afterwards clears that new link.
                moved(other, GmMatrix33(), Move::eMoveSinc, 4, 4, false, nullptr, 0, move.get());
                EXPECT_EQ(other.kernelManager, move->kernels.get());
                move.reset();
                EXPECT_EQ(other.kernelManager, nullptr);
                break;
        }
    }

    TexF src;
    fillTexture(src, 12, 12, noiseAt);
    std::unique_ptr<Move> first(new Move);
    Move second;
    moved(src, GmMatrix33(), Move::eMoveSinc, 4, 4, false, nullptr, 0, first.get());
    moved(src, GmMatrix33(), Move::eMoveSinc, 4, 4, false, nullptr, 0, &second);
    // The source now points to the second sampler's package, so the first must leave the pointer
    // alone: clearing it unconditionally would cut off the second.
    first.reset();
    EXPECT_EQ(src.kernelManager, second.kernels.get());
}

TEST(MoveSampler, UnusablePositionsTakeTheFillValue) {
    TexF src;
    fillTexture(src, 8, 8, noiseAt);
    src.setFillValue(PF(0.75f));
    // Wrapping would find a texel for ordinary outside positions, so a result of 0.75 shows that
    // these positions bypass the edge mode.
    src.setEdgeModes(KvTexAxis::eWrap, KvTexAxis::eWrap);
    // The first matrix makes w = 0, so the projective division has no usable result; the second
    // sends centre 0.5 to 5e29, out of int range.
    const GmMatrix33 flat(1, 0, 0, 0, 1, 0, 0, 0, 0);  // w = 0 everywhere
    const GmMatrix33 far(1e30f, 0, 0, 0, 1e30f, 0, 0, 0, 1);
    for (const GmMatrix33& m : {flat, far}) {
        for (int filter : {0, 1, 2, 3, 4}) {
            auto out = moved(src, m, filter, 6, 6, true);
            for (int j = 0; j < 6; ++j)
                for (int i = 0; i < 6; ++i) ASSERT_EQ(at(*out, i, j), 0.75f) << filter;
        }
    }
}

TEST(MoveSampler, InterruptionLeavesRowsUnchanged) {
    TexF src;
    fillTexture(src, 8, 8, noiseAt);
    TexF out;
    fillTexture(out, 8, 8, [](int, int) { return 9.0f; });
    KvInterruptor stop;
    stop.state = 1;
    Move move;
    move.interruptor = &stop;
    move.process(&src, &out);
    EXPECT_EQ(at(out, 3, 3), 9.0f);
}

TEST(MoveSampler, ResultDoesNotDependOnTheWorkerCount) {
    TexF src;
    fillTexture(src, 120, 90, noiseAt);
    src.setEdgeModes(KvTexAxis::eMirror, KvTexAxis::eClamp);
    MipF pyramid;
    pyramid.build(src);
    GmMatrix33 m = turnAndScale();
    // Applied last, this scales the translation as well; the larger footprint makes the mipmap
    // filter read above level 0.
    m.scale(1.7f, 1.7f);
    for (int filter : {0, 1, 2, 3}) {
        for (bool projective : {false, true}) {
            auto parallel = moved(src, m, filter, 77, 61, projective, &pyramid);
            std::unique_ptr<TexF> serial;
            serially([&] { serial = moved(src, m, filter, 77, 61, projective, &pyramid); });
            EXPECT_TRUE(samePixels(*parallel, *serial)) << filter << " " << projective;
        }
    }
}

TEST(MoveSampler, KernelManagerWithFewerScratchPairsThanWorkers) {
    TexF src;
    fillTexture(src, 40, 40, noiseAt);
    const GmMatrix33 m = turnAndScale();
    // The first manager has one scratch pair for all workers; its result must still match, bit for
    // bit, the one from a manager made for kWorkers.
    KvKernelPackageSinc one(1), all(kWorkers);
    src.kernelManager = &one;
    auto few = moved(src, m, Move::eMoveKernel, 33, 29);
    src.kernelManager = &all;
    auto enough = moved(src, m, Move::eMoveKernel, 33, 29);
    EXPECT_TRUE(samePixels(*few, *enough));
    // Both managers are destroyed before src, which was declared first, so the pointer must not
    // outlast them.
    src.kernelManager = nullptr;
}
