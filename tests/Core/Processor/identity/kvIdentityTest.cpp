#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "kvBlurReference.h"
#include "kvBoxBlur.h"
#include "kvFunctor.h"
#include "kvMpUtilPthread.h"
#include "kvSampler.h"

// Built twice: once running on all processors, once with HALDEN_DISABLE_MP
// set. Both compare every processor's output bit for bit with the same
// one-worker reference, so the two processes produce the same bits.

using namespace Halden;
using Halden::Processor::FastBlur;
using Halden::Processor::Functor1;
using Halden::Processor::Functor2;

namespace {

bool serialProcess() {
    return std::getenv("HALDEN_DISABLE_MP") != nullptr;
}

// Some workers get uneven bands: the image heights are not multiples of the
// worker count.
class Workers : public ::testing::Environment {
public:
    void SetUp() override {
        if (!serialProcess() && Halden::Thread::processorCount() < 3)
            Halden::Thread::setProcessorCount(3);
    }
};
const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new Workers);

// Runs `run` with parallel runs allowed for the processor and again with
// them disabled for it; both results must match the reference.
template <class Tex, class Proc>
void expectIdentity(const Tex& reference, std::function<void(Proc&, Tex&)> run,
                    std::function<void(Tex&)> prepare) {
    for (bool parallel : {true, false}) {
        Tex out;
        prepare(out);
        Proc p;
        p.enabled = parallel;
        run(p, out);
        if (parallel) {
            EXPECT_EQ(p.threadCount() == 1, serialProcess());
        }
        EXPECT_EQ(kvFirstDifference(out, reference), "") << (parallel ? "parallel" : "serial");
    }
}

TEST(Identity, PerPixelConversionThroughEdgeModes) {
    KvTextureARGB8 in(23, 17);
    std::uint32_t s = 5;
    for (int j = 0; j < 17; ++j)
        for (int i = 0; i < 23; ++i) {
            s = s * 1664525u + 1013904223u;
            in.texel(i, j) = PixelARGB8(s >> 24, (s >> 16) & 255, (s >> 8) & 255, s & 255);
        }
    in.setEdgeModes(KvTexAxis::eMirror, KvTexAxis::eWrap);
    in.setOrigin(-3, 4);
    in.setFillValue(PixelARGB8(1, 2, 3, 4));
    auto prepare = [](KvTextureSingleF& out) {
        out.resize(41, 37);
        out.allocate();
        for (int j = 0; j < 37; ++j)
            for (int i = 0; i < 41; ++i) out.texel(i, j).value() = -1.0f;
    };
    KvTextureSingleF reference;
    prepare(reference);
    PixelFunctor::SensibleCopy op;
    for (int y = 2; y <= 35; ++y)
        for (int x = 1; x <= 38; ++x) op(kvReadThroughAxes(in, x, y), reference.texel(x, y));

    struct Proc : Functor2<PixelARGB8, PixelSingleF, PixelFunctor::SensibleCopy> {
        PixelFunctor::SensibleCopy op;
        Proc() : Functor2(op) {}
    };
    expectIdentity<KvTextureSingleF, Proc>(
        reference,
        [&](Proc& p, KvTextureSingleF& out) {
            p.setWindow(1, 2, 38, 35);
            p.process(&in, &out);
        },
        prepare);
}

TEST(Identity, InPlaceInvert) {
    auto prepare = [](KvTextureSingle16& t) {
        t.resize(19, 29);
        t.allocate();
        for (int j = 0; j < 29; ++j)
            for (int i = 0; i < 19; ++i) t.texel(i, j) = PixelSingle16((i * 977 + j * 131) % 40000);
    };
    KvTextureSingle16 reference;
    prepare(reference);
    PixelFunctor::Invert op;
    for (int j = 0; j < 29; ++j)
        for (int i = 0; i < 19; ++i) op(reference.texel(i, j));
    struct Proc : Functor1<PixelSingle16, PixelFunctor::Invert> {
        PixelFunctor::Invert op;
        Proc() : Functor1(op) {}
    };
    expectIdentity<KvTextureSingle16, Proc>(
        reference, [](Proc& p, KvTextureSingle16& t) { p.process(&t); }, prepare);
}

TEST(Identity, CopySamplerAndFrameFiller) {
    KvTextureARGB16 src(13, 11);
    for (int j = 0; j < 11; ++j)
        for (int i = 0; i < 13; ++i) src.texel(i, j) = PixelARGB16(i, j, i * j, 7);
    src.setEdgeModes(KvTexAxis::eMirror, KvTexAxis::eClamp);
    src.setOrigin(2, -1);
    auto prepare = [](KvTextureARGB16& out) {
        out.resize(30, 31);
        out.allocate();
        for (int j = 0; j < 31; ++j)
            for (int i = 0; i < 30; ++i) out.texel(i, j) = PixelARGB16(9, 9, 9, 9);
    };
    KvTextureARGB16 reference;
    prepare(reference);
    for (int y = 3; y <= 29; ++y)
        for (int x = 0; x <= 27; ++x) reference.texel(x, y) = kvReadThroughAxes(src, x, y);
    struct Copy : SimpleCopySampler<PixelARGB16> {};
    expectIdentity<KvTextureARGB16, Copy>(
        reference,
        [&](Copy& c, KvTextureARGB16& out) {
            c.setWindow(0, 3, 27, 29);
            c.process(&src, &out);
        },
        prepare);

    auto blank = [](KvTextureSingleF& t) {
        t.resize(25, 27);
        t.allocate();
        for (int j = 0; j < 27; ++j)
            for (int i = 0; i < 25; ++i) t.texel(i, j).value() = 0.0f;
    };
    KvTextureSingleF framed;
    blank(framed);
    for (int j = 1; j <= 25; ++j)
        for (int i = 2; i <= 22; ++i)
            if (j < 4 || j >= 20 || i < 5 || i >= 18) framed.texel(i, j).value() = 0.5f;
    struct Filler : KvImgFiller<PixelSingleF> {
        Filler() {
            zeroFill = false;
            fillValue = PixelSingleF(0.5f);
            frame = true;
            frameTopEnd = 4;
            frameBottomStart = 20;
            frameLeftEnd = 5;
            frameRightStart = 18;
            setWindow(2, 1, 22, 25);
        }
    };
    expectIdentity<KvTextureSingleF, Filler>(
        framed, [](Filler& f, KvTextureSingleF& t) { f.process(&t); }, blank);
}

TEST(Identity, BoxAndFastBlur) {
    KvBlurTexture src(61, 47);
    kvFillNoise(src, 3);
    src.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eMirror);
    auto prepare = [](KvBlurTexture& t) {
        t.resize(61, 47);
        t.allocate();
        for (int j = 0; j < 47; ++j)
            for (int i = 0; i < 61; ++i) t.texel(i, j).value() = 9.0f;
    };
    for (const KvRectI window : {KvRectI(0, 0, 60, 46), KvRectI(4, 3, 50, 40)}) {
        KvBlurTexture reference;
        prepare(reference);
        kvBoxBlurReference(src, reference, window, 1.5f, 2.0f);
        struct Box : BoxblurSampler {
            Box() : BoxblurSampler(1.5f, 2.0f) {}
        };
        expectIdentity<KvBlurTexture, Box>(
            reference,
            [&](Box& b, KvBlurTexture& out) {
                b.setWindow(window.x0, window.y0, window.x1, window.y1);
                b.process(&src, &out);
            },
            prepare);
    }

    const float hx = 5.0f / 3 + 0.5f, hy = 8.0f / 3 + 0.5f;
    const KvRectI window(3, 1, 57, 44);
    KvBlurTexture reference;
    prepare(reference);
    kvFastBlurReference(src, reference, window, hx, hy);
    struct Fast : FastBlur {
        Fast() : FastBlur(5.0f / 3 + 0.5f, 8.0f / 3 + 0.5f) { setL1CacheSize(1024); }
    };
    expectIdentity<KvBlurTexture, Fast>(
        reference,
        [&](Fast& f, KvBlurTexture& out) {
            f.setWindow(window.x0, window.y0, window.x1, window.y1);
            f.process(&src, &out);
        },
        prepare);
}

}  // namespace
