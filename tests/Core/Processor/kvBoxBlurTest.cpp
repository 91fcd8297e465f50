#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "kvBlurReference.h"
#include "kvBoxBlur.h"
#include "kvHostMemory.h"
#include "kvImageTestSupport.h"

using Halden::PixelSingleF;
using Halden::Processor::FastBlur;

namespace {

void fillWith(KvBlurTexture& t, float v) {
    for (int j = 0; j < t.height(); ++j)
        for (int i = 0; i < t.width(); ++i) t.texel(i, j).value() = v;
}

float at(const KvBlurTexture& t, int i, int j) {
    return t.texel(i, j).value();
}

// Impulse of 16 at the centre of a 9 x 9 black-edged image.
void impulse(KvBlurTexture& t) {
    t.resize(9, 9);
    t.allocate();
    fillWith(t, 0.0f);
    t.texel(4, 4).value() = 16.0f;
}

TEST(BoxBlur, WeightsForRadiiZeroOneAndOneAndAHalf) {
    KvBlurTexture src, dst(9, 9);
    impulse(src);

    blurTexture(&src, &dst, false, nullptr, nullptr, 0.0f, 0.0f);
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 9; ++i) EXPECT_EQ(at(dst, i, j), at(src, i, j));

    blurTexture(&src, &dst, false, nullptr, nullptr, 1.0f, 1.0f);
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 9; ++i) {
            const bool near = std::abs(i - 4) <= 1 && std::abs(j - 4) <= 1;
            EXPECT_FLOAT_EQ(at(dst, i, j), near ? 16.0f / 9.0f : 0.0f) << i << "," << j;
        }

    // Weights 0.5, 1, 1, 1, 0.5 per axis, each axis scaled by 1/4.
    blurTexture(&src, &dst, false, nullptr, nullptr, 1.5f, 1.5f);
    const float w[9] = {0, 0, 0.5f, 1, 1, 1, 0.5f, 0, 0};
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(at(dst, i, j), w[i] * w[j]) << i << "," << j;
}

TEST(BoxBlur, EdgeModesDecideTheBorder) {
    KvBlurTexture src(12, 7), dst(12, 7);
    fillWith(src, 0.6f);
    src.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    dst.setEdgeModes(KvTexAxis::eWrap, KvTexAxis::eMirror);
    blurTexture(&src, &dst, false, nullptr, nullptr, 2.0f, 2.0f);
    for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 12; ++i) EXPECT_NEAR(at(dst, i, j), 0.6f, 1e-6f);
    EXPECT_EQ(dst.x.edgeMode, KvTexAxis::eClamp);
    EXPECT_EQ(dst.y.edgeMode, KvTexAxis::eClamp);

    src.setEdgeModes(KvTexAxis::eBlack, KvTexAxis::eBlack);
    blurTexture(&src, &dst, false, nullptr, nullptr, 2.0f, 2.0f);
    EXPECT_NEAR(at(dst, 0, 0), 0.6f * 9.0f / 25.0f, 1e-6f);
    EXPECT_NEAR(at(dst, 6, 3), 0.6f, 1e-6f);
}

// Rows above and below the window count as 0 in the vertical sums, columns
// beside it read the source; pixels outside the window keep their values.
TEST(BoxBlur, WindowSmallerThanTheDestination) {
    KvBlurTexture src(10, 10), dst(10, 10);
    fillWith(src, 1.0f);
    fillWith(dst, 5.0f);
    src.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    const KvRectI window(3, 3, 6, 6);
    blurTexture(&src, &dst, false, nullptr, &window, 1.0f, 1.0f);
    EXPECT_EQ(at(dst, 2, 2), 5.0f);
    EXPECT_EQ(at(dst, 7, 5), 5.0f);
    EXPECT_FLOAT_EQ(at(dst, 4, 4), 1.0f);      // fully inside
    EXPECT_FLOAT_EQ(at(dst, 4, 3), 2.0f / 3);  // row 2 reads as 0
    EXPECT_FLOAT_EQ(at(dst, 3, 4), 1.0f);      // column 2 reads the source
}

TEST(BoxBlur, BadRadiiAndRefusedIntermediate) {
    KvBlurTexture src(4, 4), dst(4, 4);
    fillWith(src, 1.0f);
    fillWith(dst, 3.0f);
    kvRegisterTemplatesOnce();
    for (bool fast : {false, true}) {
        EXPECT_THROW(blurTexture(&src, &dst, fast, nullptr, nullptr, -1.0f, 1.0f),
                     Halden::Exceptions::BadValue);
        EXPECT_THROW(blurTexture(&src, &dst, fast, nullptr, nullptr, 1.0f, std::nanf("")),
                     Halden::Exceptions::BadValue);
    }
    EXPECT_EQ(at(dst, 0, 0), 3.0f);

    struct Refuse {
        static void* make(void*, std::size_t) { return nullptr; }
        static void* lock(void*, void* h) { return h; }
        static void unlock(void*, void*) {}
        static void dispose(void*, void*) {}
    };
    const Halden::Memory::HostHandleCallbacks refuse = {nullptr, Refuse::make, Refuse::lock,
                                                        Refuse::unlock, Refuse::dispose};
    Halden::Memory::setHostHandleCallbacks(&refuse);
    {
        Halden::Memory::HostCallScope call;
        EXPECT_THROW(blurTexture(&src, &dst, false, nullptr, nullptr, 1.0f, 1.0f),
                     Halden::Exceptions::OutOfMemory);
    }
    Halden::Memory::setHostHandleCallbacks(nullptr);
    EXPECT_EQ(at(dst, 0, 0), 3.0f);
}

TEST(FastBlur, LineBoxWeights) {
    const struct {
        float s;
        std::vector<float> weights;  // centred on the impulse
    } cases[] = {{1.0f, {0.5f, 1.0f, 0.5f}},
                 {1.5f, {1.0f, 1.0f, 1.0f}},
                 {2.3f, {0.8f, 1.0f, 1.0f, 1.0f, 0.8f}}};
    for (const auto& c : cases) {
        const int m = 11;
        std::vector<float> in(m, 0.0f), out(m, -1.0f);
        in[5] = 1.0f;
        KvTexAxis axis;
        axis.size = m;
        const bool fraction = std::floor(c.s + 0.5f) != c.s + 0.5f;
        FastBlur::boxLine(c.s, fraction, axis, in.data(), out.data(), m);
        const int half = int(c.weights.size()) / 2;
        for (int j = 0; j < m; ++j) {
            const int k = j - 5 + half;
            const float expected = (k >= 0 && k < int(c.weights.size())) ? c.weights[k] : 0.0f;
            EXPECT_NEAR(out[j], expected, 1e-6f) << "s " << c.s << " j " << j;
        }
    }
}

TEST(FastBlur, TileSizeFollowsTheLevelOneCache) {
    EXPECT_EQ(FastBlur::tileSizeFor(0), 89);
    EXPECT_EQ(FastBlur::tileSizeFor(32000), 89);
    EXPECT_EQ(FastBlur::tileSizeFor(32768), 90);
    EXPECT_EQ(FastBlur::tileSizeFor(65536), 128);

    KvBlurTexture src(200, 100), dst(200, 100);
    fillWith(src, 0.5f);
    src.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    FastBlur blur(1.5f, 1.5f);
    blur.setL1CacheSize(32000);
    blur.process(&src, &dst);
    EXPECT_EQ(blur.marginX, 6);
    EXPECT_EQ(blur.paddedWidth, 212);
    EXPECT_EQ(blur.paddedHeight, 112);
    EXPECT_EQ(blur.tilesX, 3);
    EXPECT_EQ(blur.tilesY, 2);
}

TEST(FastBlur, ConstantStaysConstantAndEmptyOutputIsRejected) {
    KvBlurTexture src(40, 30), dst(40, 30);
    fillWith(src, 0.75f);
    src.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    blurTexture(&src, &dst, true, nullptr, nullptr, 3.0f, 3.0f);
    for (int j = 0; j < 30; ++j)
        for (int i = 0; i < 40; ++i) EXPECT_NEAR(at(dst, i, j), 0.75f, 1e-5f);

    KvBlurTexture empty;
    empty.resize(0, 30);
    KV_EXPECT_THROW_MSG(blurTexture(&src, &empty, true, nullptr, nullptr, 3.0f, 3.0f),
                        Halden::Exceptions::BadValue,
                        "'Empty image set to process over!' is a bad value.");
}

// The tiles only store values: every tile size gives the same bits, and
// those of the tile-free three-box reference.
TEST(FastBlur, SameBitsForEveryTileSizeAndEqualToTheReference) {
    KvBlurTexture src(57, 43);
    kvFillNoise(src, 7);
    src.setEdgeModes(KvTexAxis::eMirror, KvTexAxis::eBlack);
    src.setFillValue(PixelSingleF(0.3f));
    const KvRectI window(5, 2, 50, 40);
    const float hx = 7.0f / 3 + 0.5f, hy = 2.0f / 3 + 0.5f;
    KvBlurTexture reference(57, 43);
    fillWith(reference, -2.0f);
    kvFastBlurReference(src, reference, window, hx, hy);

    for (int l1 : {16, 400, 4096, 32000, 1 << 20}) {
        KvBlurTexture dst(57, 43);
        fillWith(dst, -2.0f);
        FastBlur blur(hx, hy);
        blur.setL1CacheSize(l1);
        blur.setWindow(window.x0, window.y0, window.x1, window.y1);
        blur.process(&src, &dst);
        EXPECT_EQ(kvFirstDifference(dst, reference), "") << "L1 " << l1;
    }
}

}  // namespace
