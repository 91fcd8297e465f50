/*
 * Runs the per-pixel functors that restore or blank channels, once per host pixel type, and
 * compares whole pixels with written-out results. Local lambdas build a fresh destination holding
 * the effect's values, pass it through Functor1 or Functor2 and hand back texels. Distinct numbers
 * for effect, source and fill show where a channel came from.
 */
#include <gtest/gtest.h>

#include "kvFunctor.h"
#include "kvWrapperPixelOps.h"

using namespace Halden;
using Halden::Processor::Functor1;
using Halden::Processor::Functor2;

namespace {

template <class P>
class WrapperPixelOps : public ::testing::Test {};

typedef ::testing::Types<PixelARGB8, PixelARGB16, PixelARGBF> HostPixels;
TYPED_TEST_SUITE(WrapperPixelOps, HostPixels);

// 2 x 1 images: the source is read through a black edge, so its second
// column is the fill value.
TYPED_TEST(WrapperPixelOps, RestoreChannelsFromTheSourceOrBlankThem) {
    typedef TypeParam P;
    typedef typename P::Channel C;
    const P effect(C(1), C(2), C(3), C(4));
    const P source(C(11), C(12), C(13), C(14));
    const P fill(C(21), C(22), C(23), C(24));
    const C w = C(P::kWhite);

    KvTexture<P> src(1, 1);
    src.texel(0, 0) = source;
    src.setFillValue(fill);
    auto run2 = [&](auto op) {
        KvTexture<P> dst(2, 1);
        dst.texel(0, 0) = dst.texel(1, 0) = effect;
        Functor2<P, P, decltype(op)> f(op);
        f.process(src, dst);
        return std::make_pair(dst.texel(0, 0), dst.texel(1, 0));
    };
    // Source and destination are the same image, which suits an operation that needs nothing from
    // a source.
    auto runSelf = [&](auto op) {
        KvTexture<P> dst(2, 1);
        dst.texel(0, 0) = dst.texel(1, 0) = effect;
        Functor2<P, P, decltype(op)> f(op);
        f.process(dst, dst);
        return dst.texel(1, 0);
    };
    auto run1 = [&](auto op) {
        KvTexture<P> dst(2, 1);
        dst.texel(0, 0) = dst.texel(1, 0) = effect;
        Functor1<P, decltype(op)> f(op);
        f.process(dst);
        return dst.texel(1, 0);
    };

    auto alpha = run2(PixelFunctor::CopyAlpha());
    EXPECT_EQ(alpha.first, P(C(11), C(2), C(3), C(4)));
    EXPECT_EQ(alpha.second, P(C(21), C(2), C(3), C(4)));
    // Alpha is the first constructor argument, so w lands in front and the colours 2, 3, 4 stay.
    EXPECT_EQ(run1(PixelFunctor::WhitePointAlpha()), P(w, C(2), C(3), C(4)));
    EXPECT_EQ(run1(PixelFunctor::Blank()), P(C(0), C(0), C(0), C(0)));

    // channel is the index of the one left alone, counted in constructor order with alpha at 0.
    // For channel 1 the effect's 2 survives among the source's 11, 13 and 14, or among zeros.
    const struct {
        int channel;
        P copied, blanked;
    } cases[] = {
        {0, P(C(1), C(12), C(13), C(14)), P(C(1), C(0), C(0), C(0))},
        {1, P(C(11), C(2), C(13), C(14)), P(C(0), C(2), C(0), C(0))},
        {2, P(C(11), C(12), C(3), C(14)), P(C(0), C(0), C(3), C(0))},
        {3, P(C(11), C(12), C(13), C(4)), P(C(0), C(0), C(0), C(4))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run2(PixelFunctor::CopyAllButOne(c.channel)).first, c.copied) << c.channel;
        EXPECT_EQ(runSelf(PixelFunctor::BlankAllButOne(c.channel)), c.blanked) << c.channel;
    }
}

}  // namespace
