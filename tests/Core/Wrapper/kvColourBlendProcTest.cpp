#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kvColourBlendProc.h"

using namespace Halden;
using namespace Halden::Blend;

namespace {

struct Settings {
    float mix = 0.5f;
    bool clamp = false;
    float sourceGain = 1.0f;
    float effectGain = 1.0f;
};

// Blends one source pixel into one effect pixel through the processor.
template <class P>
P blendOne(int method, const P& s, const P& e, const Settings& settings = Settings()) {
    KvTexture<P> src(1, 1), dst(1, 1);
    src.texel(0, 0) = s;
    dst.texel(0, 0) = e;
    KvColourBlendProc<P> proc;
    proc.method = method;
    proc.mix = settings.mix;
    proc.clamp = settings.clamp;
    proc.sourceGain = settings.sourceGain;
    proc.effectGain = settings.effectGain;
    proc.process(src, dst);
    return dst.texel(0, 0);
}

template <class P>
struct Row {
    int method;
    P s, e, expected;
};

void expectNear(const PixelARGBF& got, const PixelARGBF& want, const char* what) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got.v[k], want.v[k], 2e-6f) << what << " channel " << k;
}

const float kInf = std::numeric_limits<float>::infinity();

// Each row's red, green and blue sit on different branches of its method.
// Both alphas are 0.5, so the alpha union is 0.75.
TEST(ColourBlend, FloatMethodsAtTheirBranchPoints) {
    auto px = [](float r, float g, float b) { return PixelARGBF(0.5f, r, g, b); };
    auto out = [](float r, float g, float b) { return PixelARGBF(0.75f, r, g, b); };
    const Row<PixelARGBF> rows[] = {
        // hue and saturation of pure red, lightness 0.4 of the source
        {eColour, px(0.2f, 0.4f, 0.6f), px(1, 0, 0), out(0.8f, 0, 0)},
        // e = 0; 1 - 0.2 / 0.5; below zero; superblack e clamps to 0, no division by zero
        {eColourBurn, px(0.8f, 0.8f, 0.2f), px(0, 0.5f, 0.5f), out(0, 0.6f, 0)},
        {eColourBurn, px(0.3f, 0.3f, 0.3f), px(-0.5f, -kInf, 0), out(0, 0, 0)},
        // e = 1; unclamped quotient 1.8; superwhite e gives 1, no division by zero
        {eColourDodge, px(0.3f, 0.9f, 0.3f), px(1, 0.5f, 1.5f), out(1, 1.8f, 1)},
        {eColourDodge, px(0, 1, 2), px(kInf, 1.0001f, 1), out(1, 1, 1)},
        {eDarken, px(0.2f, 0.7f, -0.1f), px(0.5f, 0.3f, 0), out(0.2f, 0.3f, -0.1f)},
        {eDifference, px(0.2f, 0.7f, 0.5f), px(0.5f, 0.3f, 0.5f), out(0.3f, 0.4f, 0)},
        // the product is clamped as well as each input
        {eExclusion, px(0.5f, 2, 0.2f), px(0.4f, 0.5f, 0.5f), out(0.5f, -0.5f, 0.5f)},
        // e < 0.5, e > 0.5, e exactly 0.5
        {eHardLight, px(0.5f, 0.5f, 0.3f), px(0.25f, 0.75f, 0.5f), out(0.25f, 0.75f, 0.5f)},
        // a black effect pixel gives the source's grey (lightness 0.4)
        {eHue, px(0.2f, 0.4f, 0.6f), px(0, 0, 0), out(0.4f, 0.4f, 0.4f)},
        // a grey effect pixel gives hue 0 at the source's saturation 0.5
        {eHue, px(0.2f, 0.4f, 0.6f), px(0.5f, 0.5f, 0.5f), out(0.6f, 0.2f, 0.2f)},
        // blue's hue at the source's saturation and lightness
        {eHue, px(0.2f, 0.4f, 0.6f), px(0, 0, 1), out(0.2f, 0.2f, 0.6f)},
        {eLighten, px(0.2f, 0.7f, 1.5f), px(0.5f, 0.3f, 0), out(0.5f, 0.7f, 1.5f)},
        {eLinearBurn, px(0.5f, 0.8f, -1), px(0.3f, 0.6f, 5), out(0, 0.4f, 1)},
        {eLinearDodge, px(0.7f, 0.1f, -1), px(0.6f, 0.2f, 0.5f), out(1.3f, 0.3f, -0.5f)},
        // e not 0.5; e exactly 0.5 gives s; clamped at 1 before doubling
        {eLinearLight, px(0.4f, 0.4f, 0.9f), px(0.49f, 0.5f, 0.9f), out(0.78f, 0.4f, 2)},
        // hue and saturation of red, lightness 0.3 of the effect
        {eLuminosity, px(1, 0, 0), px(0.3f, 0.3f, 0.3f), out(0.6f, 0, 0)},
        {eMultiply, px(0.5f, 2, 0.3f), px(0.5f, 0.5f, -1), out(0.25f, 1, -0.3f)},
        // s < 0.5, s > 0.5 (with the extra C(1 - e)), s exactly 0.5 gives e
        {eOverlay, px(0.25f, 0.75f, 0.5f), px(0.5f, 0.5f, 0.3f), out(0.25f, 0.875f, 0.3f)},
        // saturation 1 of green on the source's red hue and lightness 0.4
        {eSaturation, px(0.6f, 0.2f, 0.2f), px(0, 1, 0), out(0.8f, 0, 0)},
        // a red whose hue is 1 stays red, not magenta
        {eSaturation, px(0.8f, 0.1f, 0.1f), px(0.8f, 0.1f, 0.1f), out(0.8f, 0.1f, 0.1f)},
        {eScreen, px(0.5f, 2, 0.2f), px(0.5f, 0.5f, 0.5f), out(0.75f, 0.5f, 0.6f)},
        // e < 0.5, e > 0.5 (the square-root branch), e exactly 0.5
        {eSoftLight, px(0.25f, 0.25f, 0.3f), px(0.25f, 0.75f, 0.5f), out(0.15625f, 0.375f, 0.5f)},
        {eMix, px(0.2f, 0.2f, 0.2f), px(0.6f, 0.5f, 0.2f), out(0.4f, 0.35f, 0.2f)},
        {eSubtract, px(0.5f, 0.2f, 2), px(0.3f, 0.5f, 0), out(0.2f, 0, 2)},
        {eReverseSubtract, px(0.5f, 0.2f, 0), px(0.3f, 0.5f, 2), out(0, 0.3f, 2)},
        {eAdd, px(0.7f, 0.1f, -1), px(0.6f, 0.2f, 0.5f), out(1.3f, 0.3f, -0.5f)},
        // the over operators with both alphas 0.5
        {eSourceOver, px(0.2f, 1, 0), px(0.6f, 0, 1), out(0.4f, 0.5f, 0.5f)},
        {eComposite, px(0.2f, 1, 0), px(0.6f, 0, 1), out(0.4f, 0.5f, 0.5f)},
        {eSourceOverPremultiplied, px(0.2f, 1, 0), px(0.6f, 0, 1), out(0.5f, 1, 0.5f)},
        {eEffectOverPremultiplied, px(0.2f, 1, 0), px(0.6f, 0, 1), out(0.7f, 0.5f, 1)},
        // an unknown method passes the source through, alpha included
        {27, px(0.2f, 1.5f, -1), px(0.6f, 0, 1), px(0.2f, 1.5f, -1)},
        {-1, px(0.2f, 1.5f, -1), px(0.6f, 0, 1), px(0.2f, 1.5f, -1)},
    };
    for (const auto& row : rows) {
        const PixelARGBF got = blendOne(row.method, row.s, row.e);
        expectNear(got, row.expected, ("method " + std::to_string(row.method)).c_str());
    }
}

// Integer pixels are computed on their storage values with W and W / 2 in
// place of 1 and 0.5, then clamped and truncated.
TEST(ColourBlend, EightBitMethodsClampAndTruncate) {
    auto px = [](int v) { return PixelARGB8(255, v, v, v); };
    auto grey = [](int a, int v) { return PixelARGB8(a, v, v, v); };
    const Row<PixelARGB8> rows[] = {
        {eMultiply, px(100), px(101), px(39)},  // 39.6 truncated
        {eMultiply, px(255), px(77), px(77)},
        {eColourBurn, px(200), px(0), px(0)},
        {eColourDodge, px(10), px(255), px(255)},
        {eColourDodge, px(51), px(204), px(255)},   // 51 / 51 x 255
        {eLinearDodge, px(200), px(100), px(255)},  // 300 clamped
        {eLinearBurn, px(200), px(100), px(45)},
        {eDifference, px(30), px(100), px(70)},
        {eScreen, px(255), px(40), px(255)},
        {eMix, px(100), px(155), px(127)},  // 127.5 truncated
        {eSubtract, px(30), px(100), px(0)},
        // alpha union 100 + 51 - 100 x 51 / 255 = 131
        {eDarken, grey(100, 10), grey(51, 20), grey(131, 10)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(blendOne(row.method, row.s, row.e), row.expected) << "method " << row.method;
    }
    // A gained source above white stores white; gains leave alpha alone.
    Settings gained;
    gained.sourceGain = 3.0f;
    EXPECT_EQ(blendOne(eLinearDodge, grey(40, 100), grey(30, 10), gained),
              PixelARGB8(65, 255, 255, 255));
}

// 16-bit white is 32768, and its half 16384 is exactly representable, so the
// "exactly 0.5" branches are reachable.
TEST(ColourBlend, SixteenBitUsesWhite32768) {
    auto px = [](int v) { return PixelARGB16(32768, v, v, v); };
    const Row<PixelARGB16> rows[] = {
        {eMultiply, px(32768), px(32768), px(32768)},
        {eMultiply, px(16384), px(16384), px(8192)},
        {eHardLight, px(1000), px(16384), px(16384)},
        {eSoftLight, px(30000), px(16384), px(16384)},
        {eOverlay, px(16384), px(123), px(123)},
        {eLinearLight, px(777), px(16384), px(777)},
        {eColourDodge, px(5), px(32768), px(32768)},
        {eLinearDodge, px(30000), px(30000), px(32768)},
        {eDarken, PixelARGB16(16384, 5, 5, 5), PixelARGB16(32768, 9, 9, 9),
         PixelARGB16(32768, 5, 5, 5)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(blendOne(row.method, row.s, row.e), row.expected) << "method " << row.method;
    }
}

TEST(ColourBlend, MixRunsFromTheGainedSourceToTheGainedEffect) {
    const PixelARGBF s(0.4f, 0.2f, 0.6f, 1.5f), e(0.8f, 0.5f, 0.1f, 0.3f);
    Settings settings;
    settings.sourceGain = 2.0f;
    settings.effectGain = 0.5f;
    settings.clamp = true;  // the mix ends bring in the unclamped pixels
    settings.mix = 0.0f;
    expectNear(blendOne(eMultiply, s, e, settings), PixelARGBF(0.4f, 0.4f, 1.2f, 3.0f), "mix 0");
    settings.mix = 1.0f;
    expectNear(blendOne(eMultiply, s, e, settings), PixelARGBF(0.8f, 0.25f, 0.05f, 0.15f), "mix 1");
    // A quarter: halfway between the gained source and the blend result.
    settings.mix = 0.25f;
    const PixelARGBF r = blendOne(eMultiply, s, e, settings);
    const float alpha = (0.4f + 0.8f) - 0.4f * 0.8f;
    expectNear(r,
               PixelARGBF(0.4f + (alpha - 0.4f) * 0.5f, 0.4f + (0.1f - 0.4f) * 0.5f,
                          1.2f + (0.05f - 1.2f) * 0.5f, 3.0f + (0.15f - 3.0f) * 0.5f),
               "mix 0.25");

    // Source gain 0: colour 0, alpha kept.
    Settings zero;
    zero.sourceGain = 0.0f;
    zero.mix = 0.0f;
    EXPECT_EQ(blendOne(eScreen, PixelARGB8(200, 90, 80, 70), PixelARGB8(1, 2, 3, 4), zero),
              PixelARGB8(200, 0, 0, 0));
}

TEST(ColourBlend, FloatKeepsValuesOutsideTheUnitRange) {
    const PixelARGBF s(1.0f, 1.5f, -0.25f, 0.5f), e(1.0f, 0.7f, 0.1f, 2.0f);
    expectNear(blendOne(eLinearDodge, s, e), PixelARGBF(1.0f, 2.2f, -0.15f, 2.5f), "unclamped");
    Settings clamped;
    clamped.clamp = true;
    // The inputs are clamped, the result is not.
    expectNear(blendOne(eLinearDodge, s, e, clamped), PixelARGBF(1.0f, 1.7f, 0.1f, 1.5f),
               "clamped inputs");
}

TEST(ColourBlend, HueOfANonFiniteEffectPixelIsBlack) {
    const PixelARGBF got =
        blendOne(eHue, PixelARGBF(1, 0.2f, 0.4f, 0.6f), PixelARGBF(1, kInf, 0, 0));
    expectNear(got, PixelARGBF(1, 0, 0, 0), "hue of inf");
    HSL nan;
    nan.h = std::numeric_limits<float>::quiet_NaN();
    nan.s = 0.5f;
    nan.l = 0.4f;
    float r = 1, g = 1, b = 1;
    fromHSL(nan, r, g, b);
    EXPECT_EQ(r + g + b, 0.0f);
}

// The per-pixel operations give what the row loop stores, for every method.
TEST(ColourBlend, PixelOperationsMatchTheProcessor) {
    typedef KvColourBlendProc<PixelARGB16> Proc;
    const PixelARGB16 s(20000, 1000, 16384, 40000), e(30000, 32768, 9000, 16384);
    for (int method = -1; method <= 27; ++method) {
        for (bool clamp : {false, true}) {
            Settings settings;
            settings.mix = 0.3f;
            settings.clamp = clamp;
            settings.effectGain = 1.5f;
            const PixelARGB16 stored = blendOne(method, s, e, settings);
            Proc::Value ws = Pixel::toWorking(s), we = Pixel::toWorking(e);
            for (int k = 1; k < 4; ++k) we.v[k] *= 1.5f;
            const Proc::Value r =
                Proc::mixPixel(ws, Proc::blendPixel(ws, we, method, clamp, 0.3f), we, 0.3f);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(stored.v[k], PixelFunctor::storeChannel<PixelARGB16>(r.v[k]))
                    << "method " << method << " clamp " << clamp << " channel " << k;
        }
    }
}

KvTextureARGBF* noiseFrame(int w, int h, std::uint32_t seed) {
    auto* t = new KvTextureARGBF(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            float v[4];
            for (float& c : v) {
                seed = seed * 1664525u + 1013904223u;
                c = float(seed >> 8) / 16777216.0f * 1.4f - 0.2f;  // a little outside 0..1
            }
            t->texel(i, j) = PixelARGBF(v[0], v[1], v[2], v[3]);
        }
    return t;
}

TEST(ColourBlend, OneAndAllWorkersGiveTheSameBits) {
    const int w = 1920, h = 1080;
    std::unique_ptr<KvTextureARGBF> src(noiseFrame(w, h, 7));
    std::unique_ptr<KvTextureARGBF> effect(noiseFrame(w, h, 11));
    for (int method : {int(eSoftLight), int(eHue)}) {
        KvTextureARGBF serial(w, h), parallel(w, h);
        for (KvTextureARGBF* out : {&serial, &parallel})
            for (int j = 0; j < h; ++j)
                std::memcpy(out->row(j), effect->row(j), sizeof(PixelARGBF) * w);
        KvColourBlendProc<PixelARGBF> proc;
        proc.method = method;
        proc.mix = 0.3f;
        proc.sourceGain = 1.1f;
        proc.enabled = false;
        proc.process(*src, serial);
        proc.enabled = true;
        proc.process(*src, parallel);
        bool same = true;
        for (int j = 0; j < h && same; ++j)
            same = std::memcmp(serial.row(j), parallel.row(j), sizeof(PixelARGBF) * w) == 0;
        EXPECT_TRUE(same) << "method " << method;
    }
}

// The window is clipped to the destination; a smaller source is read through
// its edge modes (clamp across, black with the fill value down).
TEST(ColourBlend, WindowAndSourceEdges) {
    KvTextureARGB8 src(2, 2);
    src.texel(0, 0) = PixelARGB8(255, 10, 10, 10);
    src.texel(1, 0) = PixelARGB8(255, 20, 20, 20);
    src.texel(0, 1) = PixelARGB8(255, 30, 30, 30);
    src.texel(1, 1) = PixelARGB8(255, 40, 40, 40);
    src.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eBlack);
    src.setFillValue(PixelARGB8(5, 6, 7, 8));
    KvTextureARGB8 dst(4, 4);
    const PixelARGB8 untouched(1, 2, 3, 4);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) dst.texel(i, j) = untouched;

    KvColourBlendProc<PixelARGB8> proc;
    proc.method = eMultiply;
    proc.mix = 0.0f;  // the output shows the source as read
    proc.setWindow(1, 1, 10, 10);
    proc.process(src, dst);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            PixelARGB8 want = untouched;
            if (i >= 1 && j >= 1) {
                if (j == 1)
                    want = src.texel(std::min(i, 1), 1);
                else
                    want = src.fillValue;
            }
            EXPECT_EQ(dst.texel(i, j), want) << i << "," << j;
        }
}

}  // namespace
