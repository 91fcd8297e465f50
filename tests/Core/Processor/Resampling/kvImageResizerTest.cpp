/*
 * Checks the resizer's nearest, bilinear and sinc modes against values computed straight from the
 * input. The caller chooses the output size, and the scale only sets the mapping: output pixel i
 * reads input position (i + 0.5) / scale. The resized helper fills the output with the marker -5,
 * runs one resizer and returns the output, so pixels left alone can be told from written ones. In
 * sinc mode the weights come from the manager that the input's kernelManager points to.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "kvImageResizer.h"
#include "kvImageTestSupport.h"
#include "kvRect.h"
#include "kvResamplingTestSupport.h"

typedef KvImageResizerProc<PF, PF, PF, PF> Resizer;

namespace {

// A null window leaves the resizer's default, which the scale tests rely on to cover the whole
// output.
std::unique_ptr<TexF> resized(TexF& in, float scale, int mode, int w, int h,
                              const KvRectI* window = nullptr) {
    std::unique_ptr<TexF> out(new TexF);
    fillTexture(*out, w, h, [](int, int) { return -5.0f; });
    Resizer r;
    r.testValue = 0;
    r.scaleX = r.scaleY = scale;
    r.mode = mode;
    if (window) r.setWindow(window->x0, window->y0, window->x1, window->y1);
    r.process(&in, out.get());
    return out;
}

}  // namespace

TEST(ImageResizer, NearestAtHalfOneAndDoubleScale) {
    TexF in;
    fillTexture(in, 16, 12, noiseAt);
    auto same = resized(in, 1.0f, 0, 16, 12);
    EXPECT_TRUE(samePixels(*same, in));
    // Pixel i's centre maps to (i + 0.5) / 0.5 = 2i + 1, which is the left edge of texel 2i + 1,
    // so nearest takes that one and not 2i.
    auto half = resized(in, 0.5f, 0, 8, 6);
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 8; ++i) ASSERT_EQ(at(*half, i, j), at(in, 2 * i + 1, 2 * j + 1));
    // Here the position is (i + 0.5) / 2: pixel 3 lands on 1.75, inside texel 1.
    auto twice = resized(in, 2.0f, 0, 32, 24);
    for (int j = 0; j < 24; ++j)
        for (int i = 0; i < 32; ++i) ASSERT_EQ(at(*twice, i, j), at(in, i / 2, j / 2));
    // Every mode other than 1 and 4 is nearest.
    auto other = resized(in, 0.5f, 7, 8, 6);
    EXPECT_TRUE(samePixels(*other, *half));
}

TEST(ImageResizer, BilinearAtHalfOneAndDoubleScale) {
    TexF in;
    fillTexture(in, 16, 12, noiseAt);
    in.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    auto same = resized(in, 1.0f, 1, 16, 12);
    EXPECT_TRUE(samePixels(*same, in));
    // At scale 0.5 each output pixel centre lies between four input centres.
    auto half = resized(in, 0.5f, 1, 8, 6);
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 8; ++i) {
            const int x = 2 * i, y = 2 * j;
            const float mean =
                (at(in, x, y) + at(in, x + 1, y) + at(in, x, y + 1) + at(in, x + 1, y + 1)) / 4.0f;
            ASSERT_NEAR(at(*half, i, j), mean, 1e-6f);
        }
    // At scale 2 the output matches the texture's own bilinear sample.
    auto twice = resized(in, 2.0f, 1, 32, 24);
    for (int j = 0; j < 24; ++j)
        for (int i = 0; i < 32; ++i)
            ASSERT_NEAR(at(*twice, i, j), in.sample((i + 0.5f) / 2.0f, (j + 0.5f) / 2.0f).v[0],
                        1e-6f);
}

TEST(ImageResizer, OutsidePositionsFollowTheEdgeMode) {
    TexF in;
    fillTexture(in, 8, 2, [](int i, int) { return float(i); });
    in.setFillValue(PF(-1.0f));
    // Column 4 maps to 4.5 / 0.5 = 9, two past the last column 7: wrap gives 9 - 8 = 1, and
    // mirror, which repeats the border texel, gives 15 - 9 = 6.
    struct Case {
        int mode;
        float value;  // output column 4 reads input column 9
    } cases[] = {{KvTexAxis::eBlack, -1.0f},
                 {KvTexAxis::eClamp, 7.0f},
                 {KvTexAxis::eWrap, 1.0f},
                 {KvTexAxis::eMirror, 6.0f}};
    for (const Case& c : cases) {
        in.setEdgeModes(c.mode, KvTexAxis::eClamp);
        auto out = resized(in, 0.5f, 0, 6, 1);
        EXPECT_EQ(at(*out, 4, 0), c.value) << c.mode;
        // Column 1 maps to 3, inside the input, so the edge mode must not affect it.
        EXPECT_EQ(at(*out, 1, 0), 3.0f);
    }
}

TEST(ImageResizer, SincModeUsesTheAttachedKernels) {
    TexF in;
    fillTexture(in, 24, 24, noiseAt);
    in.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    // Without kernels: bilinear up to rounding.
    auto sinc = resized(in, 1.7f, 4, 40, 40);
    auto bilinear = resized(in, 1.7f, 1, 40, 40);
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 40; ++i) ASSERT_NEAR(at(*sinc, i, j), at(*bilinear, i, j), 1e-5f);

    KvKernelPackageSinc kernels(kWorkers);
    in.kernelManager = &kernels;
    // At scale 1 the positions fall on texel centres, where a sinc is 1 for that texel and 0 for
    // its neighbours, so the input comes back up to rounding.
    auto copy = resized(in, 1.0f, 4, 24, 24);
    for (int j = 0; j < 24; ++j)
        for (int i = 0; i < 24; ++i) ASSERT_NEAR(at(*copy, i, j), at(in, i, j), 1e-5f);
    // A manager without a kernel function yields 0, unlike a null manager, which falls back to
    // bilinear.
    KvKernelManager empty(1);
    in.kernelManager = &empty;
    auto zero = resized(in, 1.0f, 4, 4, 4);
    EXPECT_EQ(at(*zero, 1, 2), 0.0f);
    // The managers are destroyed before the texture, which was declared first, so the link is
    // cleared while they still exist.
    in.kernelManager = nullptr;
}

TEST(ImageResizer, FillsOnlyTheWindow) {
    TexF in;
    fillTexture(in, 10, 10, noiseAt);
    const KvRectI window(2, 3, 5, 6);
    auto out = resized(in, 1.0f, 0, 10, 10, &window);
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(at(*out, i, j), window.contains(i, j) ? at(in, i, j) : -5.0f);
}

TEST(ImageResizer, EmptyOutputIsRefused) {
    TexF in;
    fillTexture(in, 4, 4, noiseAt);
    TexF empty;
    Resizer r;
    // An output without a size must throw instead of returning quietly; the check covers the
    // message text too.
    KV_EXPECT_THROW_MSG(r.process(&in, &empty), Halden::Exceptions::BadValue,
                        "'Empty image set to process over!' is a bad value.");
}

TEST(ImageResizer, ResultDoesNotDependOnTheWorkerCount) {
    // Row positions accumulate in single precision: with a scale like 0.37
    // a worker that started its own accumulation mid-image would round
    // differently from a serial run.
    TexF in;
    fillTexture(in, 640, 480, noiseAt);
    KvKernelPackageSinc kernels(kWorkers);
    for (int mode : {0, 1, 4}) {
        for (float scale : {0.37f, 1.9f}) {
            in.kernelManager = mode == 4 ? &kernels : nullptr;
            // Rounding up keeps the last partial pixel: 640 x 480 at 0.37 gives 237 x 178.
            const int w = int(std::ceil(640 * scale)), h = int(std::ceil(480 * scale));
            auto parallel = resized(in, scale, mode, w, h);
            std::unique_ptr<TexF> serial;
            serially([&] { serial = resized(in, scale, mode, w, h); });
            EXPECT_TRUE(samePixels(*parallel, *serial)) << mode << " " << scale;
        }
    }
    in.kernelManager = nullptr;
}

TEST(ImageResizer, DegenerateScalesFillInsteadOfStalling) {
    // Scales must be positive; others must still end, reading no texel
    // outside the input.
    TexF in;
    fillTexture(in, 4, 4, noiseAt);
    in.setFillValue(PF(0.5f));
    // 1e-30 is positive, yet it puts the first pixel centre near 5e29, far beyond the range of an
    // int.
    for (float scale : {0.0f, -1.0f, NAN, 1e-30f}) {
        for (int mode : {0, 1, 4}) {
            auto out = resized(in, scale, mode, 5, 3);
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 5; ++i) {
                    const float v = at(*out, i, j);
                    // NaN fails these comparisons and the marker -5 is out of range, so this also
                    // proves that the pixel was written with a finite value.
                    EXPECT_TRUE(v == 0.5f || (v >= 0.0f && v < 1.0f)) << scale << " " << mode;
                }
        }
    }
}

TEST(ImageResizer, PlainFloatTextures) {
    KvTexture<float, float> in(6, 4), out(3, 2);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 6; ++i) in.texel(i, j) = float(i + 10 * j);
    KvImageResizerProc<float, float, float, float> r;
    r.scaleX = r.scaleY = 0.5f;
    r.mode = 1;
    r.process(&in, &out);
    // Mean of 0, 1, 10 and 11; the last pixel averages columns 4-5 and rows 2-3.
    EXPECT_FLOAT_EQ(out.texel(0, 0), 5.5f);
    EXPECT_FLOAT_EQ(out.texel(2, 1), 4.5f + 25.0f);
}
