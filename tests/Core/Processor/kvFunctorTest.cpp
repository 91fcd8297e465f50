#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kvFunctor.h"
#include "kvImageTestSupport.h"
#include "kvMpUtilPthread.h"

using namespace Halden;
using Halden::Processor::Functor1;
using Halden::Processor::Functor2;
using Halden::Processor::Functor3;

namespace {

TEST(PixelOps, SensibleCopyRescalesByWhiteAndAveragesColour) {
    PixelFunctor::SensibleCopy copy;
    PixelSingleF grey;
    copy(PixelARGB8(255, 10, 20, 30), grey);
    EXPECT_FLOAT_EQ(grey.value(), 20.0f / 255.0f);
    copy(PixelARGB8(0, 255, 255, 255), grey);
    EXPECT_EQ(grey.value(), 1.0f);
    copy(PixelARGB16(0, 32768, 32768, 32768), grey);
    EXPECT_EQ(grey.value(), 1.0f);
    copy(PixelSingle16(40000), grey);
    EXPECT_GT(grey.value(), 1.0f);

    const struct {
        float in;
        unsigned char out;
    } toByte[] = {{0.5f, 127},
                  {1.0f, 255},
                  {-0.2f, 0},
                  {3.0f, 255},
                  {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : toByte) {
        PixelARGB8 out(7, 7, 7, 7);
        copy(PixelSingleF(c.in), out);
        EXPECT_EQ(out.r(), c.out) << c.in;
        EXPECT_EQ(out.g(), c.out) << c.in;
        EXPECT_EQ(out.b(), c.out) << c.in;
        EXPECT_EQ(out.a(), 255) << c.in;
    }

    const struct {
        unsigned char in;
        unsigned short out16;
        float outF;
    } fromBgra[] = {
        {1, 128, 1.0f / 255}, {128, 16448, 128.0f / 255}, {255, 32768, 1.0f}, {51, 6553, 0.2f}};
    for (const auto& c : fromBgra) {
        PixelARGB16 deep;
        PixelARGBF flt;
        copy(PixelBGRA8(c.in, 0, 0, c.in), deep);
        copy(PixelBGRA8(c.in, 0, 0, c.in), flt);
        EXPECT_EQ(deep.b(), c.out16) << int(c.in);
        EXPECT_EQ(deep.a(), c.out16) << int(c.in);
        EXPECT_EQ(deep.r(), 0);
        EXPECT_FLOAT_EQ(flt.b(), c.outF) << int(c.in);
    }
    PixelARGB8 same;
    copy(PixelBGRA8(1, 2, 3, 4), same);
    EXPECT_EQ(same, PixelARGB8(4, 3, 2, 1));
}

TEST(PixelOps, InvertLumaChannelAndCopies) {
    PixelFunctor::Invert invert;
    const struct {
        unsigned short in, out;
    } deep[] = {{0, 32768}, {32768, 0}, {40000, 0}, {100, 32668}};
    for (const auto& c : deep) {
        PixelSingle16 p(c.in);
        invert(p);
        EXPECT_EQ(p.value(), c.out) << c.in;
    }
    PixelSingle8 b(55);
    invert(b);
    EXPECT_EQ(b.value(), 200);
    PixelSingleF f(1.25f);
    invert(f);
    EXPECT_EQ(f.value(), -0.25f);

    PixelFunctor::RGBToY luma;
    PixelSingleF y;
    luma(PixelARGB8(0, 255, 255, 255), y);
    EXPECT_NEAR(y.value(), 254.97f, 0.01f);
    luma(PixelARGBF(0, 1, 1, 1), y);
    EXPECT_NEAR(y.value(), 0.9999f, 1e-6f);

    PixelFunctor::ChannelExtractor extract;
    extract.channel = 0;
    extract(PixelARGB8(51, 0, 0, 102), y);
    EXPECT_FLOAT_EQ(y.value(), 0.2f);
    extract.channel = 3;
    extract(PixelARGB8(51, 0, 0, 102), y);
    EXPECT_FLOAT_EQ(y.value(), 0.4f);

    PixelARGB8 out(9, 9, 9, 9);
    Vantage::CopyRGB()(PixelBGRA8(1, 2, 3, 4), out);
    EXPECT_EQ(out, PixelARGB8(9, 3, 2, 1));
    Vantage::CopyRGBA()(PixelBGRA8(1, 2, 3, 4), out);
    EXPECT_EQ(out, PixelARGB8(4, 3, 2, 1));
}

// Reads a 4-wide input row through each edge mode: output column x holds the
// value of the input column it read, or the fill.
TEST(Functor2, ReadsTheInputThroughItsEdgeModes) {
    KvTextureSingleF in(4, 1);
    for (int i = 0; i < 4; ++i) in.texel(i, 0).value() = float(i);
    in.setFillValue(PixelSingleF(-1.0f));
    const struct {
        int mode;
        float expected[12];  // output columns -4 .. 7
    } cases[] = {
        {KvTexAxis::eBlack, {-1, -1, -1, -1, 0, 1, 2, 3, -1, -1, -1, -1}},
        {KvTexAxis::eClamp, {0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3}},
        {KvTexAxis::eMirror, {3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0}},
        {KvTexAxis::eWrap, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        in.setEdgeModes(c.mode, KvTexAxis::eClamp);
        KvTextureSingleF out(12, 3);
        out.x.start = -4;
        PixelFunctor::SensibleCopy op;
        Functor2<PixelSingleF, PixelSingleF, PixelFunctor::SensibleCopy> f(op);
        f.process(&in, &out);
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(out.texel(i, j).value(), c.expected[i])
                    << "mode " << c.mode << " column " << i - 4 << " row " << j;
    }
}

// The table's grey of every 8-bit colour, bit for bit the SensibleCopy's
// (alpha plays no part in either).
TEST(PixelOps, GreyOfBytesIsSensibleCopyForEveryColour) {
    const PixelFunctor::SensibleGreyOfBytes table;
    const PixelFunctor::SensibleCopy copy;
    int wrong = 0;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const PixelARGB8 p((unsigned char)(r ^ g), (unsigned char)r, (unsigned char)g,
                                   (unsigned char)b);
                PixelSingleF fast, slow;
                table(p, fast);
                copy(p, slow);
                if (std::memcmp(&fast.value(), &slow.value(), sizeof(float)) != 0 && ++wrong < 5)
                    ADD_FAILURE() << "r " << r << " g " << g << " b " << b << ": " << fast.value()
                                  << " vs " << slow.value();
            }
    EXPECT_EQ(wrong, 0);
}

// Colour to grey over rows of stored texels (odd widths, so that a
// vectorised loop has a tail) with fill columns on the left: every output
// texel is the op's value of its input texel, bit for bit, on any number of
// workers.
template <class P>
void expectGreyIsTheOpPerTexel(float white) {
    const int w = 37, h = 9;
    KvTexture<P> in(w, h);
    std::uint32_t state = 7;
    auto next = [&]() {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    typedef typename P::Channel C;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            P& p = in.texel(i, j);
            p.a() = C(white);
            p.r() = C(next() * white);
            p.g() = C(next() * white);
            p.b() = C(next() * white);
        }
    if (!P::kIsInteger) {
        in.texel(3, 1).r() = C(-0.25f);
        in.texel(4, 1).g() = C(7.5f);
        in.texel(5, 1).b() = C(std::numeric_limits<float>::quiet_NaN());
    }
    in.setFillValue(P(C(white), C(white / 2), C(0), C(white / 4)));
    in.setOrigin(3, 0);  // output columns 0..2 read the fill
    PixelFunctor::SensibleCopy op;
    const int before = Thread::processorCount();
    for (int workers : {1, 3}) {
        Thread::setProcessorCount(workers);
        KvTextureSingleF out(w + 3, h);
        Functor2<P, PixelSingleF, PixelFunctor::SensibleCopy> f(op);
        f.process(&in, &out);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w + 3; ++i) {
                PixelSingleF expected;
                op(i < 3 ? in.fillValue : in.texel(i - 3, j), expected);
                const float got = out.texel(i, j).value();
                EXPECT_EQ(std::memcmp(&got, &expected.value(), sizeof got), 0)
                    << "workers " << workers << " column " << i << " row " << j << ": " << got
                    << " vs " << expected.value();
            }
    }
    Thread::setProcessorCount(before);
}

TEST(Functor2, GreyOfStoredRunsIsTheOpOfEachTexel) {
    expectGreyIsTheOpPerTexel<PixelARGB8>(255.0f);
    expectGreyIsTheOpPerTexel<PixelARGB16>(32768.0f);
    expectGreyIsTheOpPerTexel<PixelARGBF>(1.0f);
}

TEST(Functor2, BlackRowsShiftedOriginsAndWindows) {
    KvTextureARGB8 in(2, 2);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) in.texel(i, j) = PixelARGB8(255, 30 * i, 30 * j, 0);
    in.setFillValue(PixelARGB8(255, 30, 60, 90));
    in.setOrigin(1, 1);  // output (x, y) reads input (x - 1, y - 1)

    KvTextureSingleF out(4, 4);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) out.texel(i, j).value() = 5.0f;
    PixelFunctor::SensibleCopy op;
    Functor2<PixelARGB8, PixelSingleF, PixelFunctor::SensibleCopy> f(op);
    f.setWindow(0, 0, 2, 2);  // column and row 3 stay
    f.process(&in, &out);
    const float fillGrey = 60.0f / 255.0f;
    EXPECT_FLOAT_EQ(out.texel(0, 0).value(), fillGrey);
    EXPECT_FLOAT_EQ(out.texel(2, 0).value(), fillGrey);  // black row: whole row fill
    EXPECT_FLOAT_EQ(out.texel(1, 1).value(), 0.0f);
    EXPECT_FLOAT_EQ(out.texel(2, 2).value(), 20.0f / 255.0f);
    EXPECT_EQ(out.texel(3, 1).value(), 5.0f);
    EXPECT_EQ(out.texel(1, 3).value(), 5.0f);

    // An empty window touches nothing.
    Functor2<PixelARGB8, PixelSingleF, PixelFunctor::SensibleCopy> g(op);
    g.setWindow(3, 0, 1, 3);
    g.process(&in, &out);
    EXPECT_EQ(out.texel(3, 3).value(), 5.0f);
}

TEST(Functor3, CombinesTwoInputsEachThroughItsAxes) {
    struct Subtract {
        void operator()(const float& a, const float& b, float& out) const { out = a - b; }
    } op;
    KvTextureFloat a(3, 1), b(2, 1), out(3, 2);
    for (int i = 0; i < 3; ++i) a.texel(i, 0) = float(10 * i);
    b.texel(0, 0) = 1.0f;
    b.texel(1, 0) = 2.0f;
    a.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    b.setEdgeModes(KvTexAxis::eWrap, KvTexAxis::eWrap);
    Functor3<float, float, float, Subtract> f(op);
    f.process(&a, &b, &out);
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(out.texel(0, j), -1.0f);
        EXPECT_EQ(out.texel(1, j), 8.0f);
        EXPECT_EQ(out.texel(2, j), 19.0f);
    }
}

// Counts the pixels it inverts; the interruptor answers once two rows are done.
struct CountingInvert {
    std::atomic<int>* count;
    void operator()(PixelSingleF& p) const {
        p.value() = 1.0f - p.value();
        ++*count;
    }
};

std::atomic<int> gInverted{0};
int afterTwoRows(void*, std::int32_t*) {
    return gInverted.load() >= 2 * 5 ? 1 : 0;
}

TEST(Functor1, InterruptionStopsBetweenRows) {
    KvTextureSingleF t(5, 6);
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 5; ++i) t.texel(i, j).value() = 0.25f;
    gInverted = 0;
    KvInterruptor stop;
    stop.check = afterTwoRows;
    CountingInvert op{&gInverted};
    Functor1<PixelSingleF, CountingInvert> f(op);
    f.enabled = false;  // one worker, so the stop row is exact
    f.interruptor = &stop;
    f.process(&t);
    EXPECT_NE(stop.state.load(), 0);
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(t.texel(i, j).value(), j < 2 ? 0.75f : 0.25f) << i << "," << j;

    // Already interrupted: nothing is touched, nothing raised.
    Functor1<PixelSingleF, CountingInvert> g(op);
    g.interruptor = &stop;
    EXPECT_NO_THROW(g.process(&t));
    EXPECT_EQ(t.texel(0, 5).value(), 0.25f);
}

TEST(Functor2, ZeroSizedInputFailsTheRun) {
    KvTextureSingleF in, out(2, 2);
    PixelFunctor::SensibleCopy op;
    Functor2<PixelSingleF, PixelSingleF, PixelFunctor::SensibleCopy> f(op);
    f.enabled = false;  // the original exception, not the parallel run's summary
    KV_EXPECT_THROW_MSG(f.process(&in, &out), Halden::Exceptions::OutOfRange,
                        "'Texture has zero resolution.' out of range");
    Functor2<PixelSingleF, PixelSingleF, PixelFunctor::SensibleCopy> g(op);
    EXPECT_THROW(g.process(&in, &out), Halden::Exceptions::ExceptionI);
}

}  // namespace
