#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kvHostMemory.h"
#include "kvLensDistortionProcessor.h"
#include "kvMatchingTestSupport.h"

using namespace Halden;
using namespace Halden::LensDistortion;
using MatchingTest::pattern;
using MatchingTest::Workers;

namespace {

// The geometry the render passes build for a w x h frame with square pixels.
ImageGeometry geometryFor(int w, int h) {
    const float half = float(std::max(w, h)) / 2.0f;
    return ImageGeometry{0.0f, float(w), 0.0f, float(h), half, half, w / 2.0f, h / 2.0f};
}

template <class P>
float white() {
    return float(P::DescriptorType::kWhite);
}

// Each channel its own shifted copy of the pattern, in storage units.
template <class P>
void fillPattern(KvTexture<P>& t, int w, int h) {
    t.resize(w, h);
    t.allocate();
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            for (int k = 0; k < 4; ++k)
                t.texel(i, j).v[k] =
                    typename P::Channel(pattern(i + 13.0 * k, j - 5.0 * k) * white<P>());
}

template <class P>
void fillConstant(KvTexture<P>& t, int w, int h, float value) {
    t.resize(w, h);
    t.allocate();
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) t.texel(i, j) = P(typename P::Channel(value));
}

template <class P>
bool sameBytes(const KvTexture<P>& a, const KvTexture<P>& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int j = 0; j < a.height(); ++j)
        if (std::memcmp(a.row(j), b.row(j), sizeof(P) * a.width()) != 0) return false;
    return true;
}

template <class P>
float maxDifference(const KvTexture<P>& a, const KvTexture<P>& b) {
    float worst = 0.0f;
    for (int j = 0; j < a.height(); ++j)
        for (int i = 0; i < a.width(); ++i)
            for (int k = 0; k < 4; ++k)
                worst = std::max(worst,
                                 std::fabs(float(a.texel(i, j).v[k]) - float(b.texel(i, j).v[k])));
    return worst;
}

LensModel radialLens(float c0, float c1 = 0.0f) {
    LensModel lens(2);
    lens.coefficients[0] = c0;
    lens.coefficients[1] = c1;
    return lens;
}

template <class P>
class LensProcessors : public ::testing::Test {};
typedef ::testing::Types<PixelARGB8, PixelARGB16, PixelARGBF> HostPixelTypes;
TYPED_TEST_SUITE(LensProcessors, HostPixelTypes);

}  // namespace

// A lens that only moves the centre changes no position: both processors
// reproduce the source within one storage unit (the integer types truncate).
TYPED_TEST(LensProcessors, CentreOnlyLensReproducesTheSource) {
    typedef TypeParam P;
    const int w = 48, h = 32;
    KvTexture<P> source, redistorted, undistorted;
    fillPattern(source, w, h);
    fillConstant(redistorted, w, h, 0.0f);
    fillConstant(undistorted, w, h, 0.0f);
    LensModel lens(2);
    lens.centreX = 0.21f;
    lens.centreY = -0.13f;
    Distorter<P, P> distorter(lens, geometryFor(w, h));
    distorter.process(source, redistorted);
    IterativeUndistorter<P, P> undistorter(lens, geometryFor(w, h));
    undistorter.process(source, undistorted);
    const float unit = std::is_floating_point<typename P::Channel>::value ? 1e-4f : 1.0f;
    EXPECT_LE(maxDifference(source, redistorted), unit);
    EXPECT_LE(maxDifference(source, undistorted), unit);
}

// Undistorting and redistorting with c0 = -0.1 gives back the interior up
// to the blur of two bilinear resamplings.
TEST(LensProcessors, UndistortThenRedistortReproducesTheInterior) {
    const int w = 160, h = 120;
    KvTextureARGBF source, undistorted, back;
    fillPattern(source, w, h);
    fillConstant(undistorted, w, h, 0.0f);
    fillConstant(back, w, h, 0.0f);
    const LensModel lens = radialLens(-0.1f);
    IterativeUndistorterARGBF undistorter(lens, geometryFor(w, h));
    undistorter.process(source, undistorted);
    DistorterARGBF distorter(lens, geometryFor(w, h));
    distorter.process(undistorted, back);

    // The undistorted image differs clearly from the source, so the round
    // trip is not trivially the identity.
    EXPECT_GT(maxDifference(source, undistorted), 0.1f);

    double squared = 0.0;
    int n = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const double nx = (i + 0.5 - w / 2.0) / (w / 2.0);
            const double ny = (j + 0.5 - h / 2.0) / (w / 2.0);
            if (nx * nx + ny * ny > 0.7 * 0.7) continue;
            for (int k = 0; k < 4; ++k) {
                const double d = source.texel(i, j).v[k] - back.texel(i, j).v[k];
                squared += d * d;
            }
            n += 4;
        }
    ASSERT_GT(n, 0);
    const double psnr = 10.0 * std::log10(1.0 / (squared / n));
    EXPECT_GT(psnr, 35.0);
}

// Sampled channels are truncated toward zero, not rounded: the post-transform
// places the sample a fraction t between two source texels.
TEST(LensProcessors, IntegerChannelsAreTruncated) {
    const GmMatrix33 shift8(1, 0, 0, 0, 1, 0, 0.9f, 0, 1);
    const GmMatrix33 shift16(1, 0, 0, 0, 1, 0, 0.7f, 0, 1);
    {
        KvTextureARGB8 source, out;
        fillConstant(source, 2, 1, 0.0f);
        source.texel(1, 0) = PixelARGB8(255);
        source.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        fillConstant(out, 1, 1, 9.0f);
        IterativeUndistorterARGB8 p(LensModel(2), geometryFor(2, 1));
        p.usePostTransform = true;
        p.postTransform = shift8;
        p.process(source, out);
        EXPECT_EQ(out.texel(0, 0), PixelARGB8(229));  // 229.5
    }
    {
        KvTextureARGB16 source, out;
        fillConstant(source, 2, 1, 300.0f);
        source.texel(1, 0) = PixelARGB16(301);
        source.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        fillConstant(out, 1, 1, 9.0f);
        IterativeUndistorterARGB16 p(LensModel(2), geometryFor(2, 1));
        p.usePostTransform = true;
        p.postTransform = shift16;
        p.process(source, out);
        EXPECT_EQ(out.texel(0, 0), PixelARGB16(300));  // 300.7
    }
}

// A destination wider than the source: positions beyond the source take the
// fill colour under the black edge mode and the edge column under clamp.
TYPED_TEST(LensProcessors, OutsideTheSourceFollowsTheEdgeMode) {
    typedef TypeParam P;
    const int sw = 8, h = 6, dw = 14;
    const P fill(typename P::Channel(white<P>() / 4));
    for (int mode : {int(KvTexAxis::eBlack), int(KvTexAxis::eClamp)}) {
        KvTexture<P> source, out;
        fillPattern(source, sw, h);
        source.setFillValue(fill);
        source.setEdgeModes(mode, mode);
        fillConstant(out, dw, h, 0.0f);
        LensModel lens(2);
        lens.centreX = 0.05f;
        Distorter<P, P> distorter(lens, geometryFor(dw, h));
        distorter.process(source, out);
        for (int j = 0; j < h; ++j)
            for (int i = sw + 1; i < dw; ++i) {
                const P expected = mode == KvTexAxis::eBlack ? fill : source.texel(sw - 1, j);
                EXPECT_EQ(out.texel(i, j), expected) << "mode " << mode << " at " << i << "," << j;
            }
    }
}

// Rows go to the workers in bands: one worker and several give the same
// bytes, for both processors.
TYPED_TEST(LensProcessors, WorkerCountDoesNotChangeTheImage) {
    typedef TypeParam P;
    const int w = 40, h = 37;
    KvTexture<P> source;
    fillPattern(source, w, h);
    LensModel lens = radialLens(-0.12f, 0.03f);
    lens.asymmetricX = 0.02f;
    lens.centreY = 0.04f;
    KvTexture<P> serial[2], parallel[2];
    for (int run = 0; run < 2; ++run) {
        Workers workers(run == 0 ? 1 : 4);
        KvTexture<P>* out = run == 0 ? serial : parallel;
        fillConstant(out[0], w, h, 1.0f);
        fillConstant(out[1], w, h, 1.0f);
        Distorter<P, P> distorter(lens, geometryFor(w, h));
        distorter.process(source, out[0]);
        IterativeUndistorter<P, P> undistorter(lens, geometryFor(w, h));
        undistorter.process(source, out[1]);
    }
    EXPECT_TRUE(sameBytes(serial[0], parallel[0]));
    EXPECT_TRUE(sameBytes(serial[1], parallel[1]));
}

// The position map is allocated before any pass: a refusal raises
// OutOfMemory ("Image allocation") and leaves the destination as it was.
TEST(LensProcessors, RefusedInverseMapLeavesTheDestinationUnchanged) {
    MatchingTest::registerTemplatesOnce();
    const int w = 20, h = 10;
    KvTextureARGBF source, out;
    fillPattern(source, w, h);
    fillConstant(out, w, h, 0.25f);
    struct Refuse {
        static void* make(void*, std::size_t) { return nullptr; }
        static void* lock(void*, void* handle) { return handle; }
        static void unlock(void*, void*) {}
        static void dispose(void*, void*) {}
    };
    const Memory::HostHandleCallbacks refuse = {nullptr, Refuse::make, Refuse::lock, Refuse::unlock,
                                                Refuse::dispose};
    Memory::setHostHandleCallbacks(&refuse);
    bool thrown = false;
    {
        Memory::HostCallScope call;
        IterativeUndistorterARGBF undistorter(radialLens(-0.1f), geometryFor(w, h));
        try {
            undistorter.process(source, out);
        } catch (Exceptions::OutOfMemory& e) {
            thrown = true;
            EXPECT_EQ(MatchingTest::messageOf(e),
                      "'Image allocation' failed to allocate 1600 bytes");
        }
    }
    Memory::setHostHandleCallbacks(nullptr);
    EXPECT_TRUE(thrown);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) ASSERT_EQ(out.texel(i, j), PixelARGBF(0.25f));
}

// Where the model's denominator vanishes, or a post-transform sends the point
// to infinity, the pixel takes the fill value instead of a sample at a
// position that is not a number.
TEST(LensProcessors, NonFinitePositionsTakeTheFillValue) {
    const PixelARGBF fill(0.375f);
    KvTextureARGBF source;
    fillPattern(source, 8, 8);
    source.setFillValue(fill);
    {
        // Scale 4, offset 0: pixel (0, 0) sits at (0.125, 0.125) normalised;
        // with the centre at y = 0.125, c0 = -64 makes 1 + c0 r^2 exactly 0.
        KvTextureARGBF out;
        fillConstant(out, 8, 8, 0.0f);
        LensModel lens = radialLens(-64.0f);
        lens.centreY = 0.125f;
        DistorterARGBF distorter(lens, ImageGeometry{0, 8, 0, 8, 4, 4, 0, 0});
        distorter.process(source, out);
        EXPECT_EQ(out.texel(0, 0), fill);
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
                for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(out.texel(i, j).v[k]));
    }
    {
        KvTextureARGBF out;
        fillConstant(out, 8, 8, 0.0f);
        IterativeUndistorterARGBF undistorter(radialLens(-0.1f), geometryFor(8, 8));
        undistorter.usePostTransform = true;
        undistorter.postTransform = GmMatrix33(1, 0, 0, 0, 1, 0, 0, 0, 0);
        undistorter.process(source, out);
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i) ASSERT_EQ(out.texel(i, j), fill);
    }
}

// The diagnostic output: the sample position's length in destination sizes,
// truncated on an 8-bit destination, so 0 near the origin and 1 far from it.
TEST(LensProcessors, MagnitudeOutputOnEightBit) {
    const int w = 32, h = 24;
    KvTextureARGB8 source;
    fillPattern(source, w, h);
    for (int which = 0; which < 2; ++which) {
        KvTextureARGB8 out;
        fillConstant(out, w, h, 200.0f);
        if (which == 0) {
            DistorterARGB8 p(radialLens(-0.1f), geometryFor(w, h), 1.0f, 1.0f, 1);
            p.process(source, out);
        } else {
            IterativeUndistorterARGB8 p(radialLens(-0.1f), geometryFor(w, h), 1.0f, 1.0f, 1);
            p.process(source, out);
        }
        bool seen[2] = {false, false};
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                for (int k = 0; k < 4; ++k) {
                    const int v = out.texel(i, j).v[k];
                    ASSERT_TRUE(v == 0 || v == 1) << i << "," << j;
                    seen[v] = true;
                }
        EXPECT_TRUE(seen[0] && seen[1]);
        EXPECT_EQ(out.texel(0, 0), PixelARGB8(0));
        EXPECT_EQ(out.texel(w - 1, h - 1), PixelARGB8(1));
    }
}

// The undistorter keeps its map between runs: a run with the same inputs
// resamples through the kept map (shown by marking it), and any change of
// lens, geometry, iteration limit, destination shape or window builds it
// again, giving what a new processor gives.
TEST(LensProcessors, UndistortMapIsKeptUntilAnInputChanges) {
    const int w = 40, h = 30;
    KvTextureARGBF source;
    fillPattern(source, w, h);
    source.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    const LensModel lens = radialLens(-0.1f);

    IterativeUndistorterARGBF kept(lens, geometryFor(w, h));
    KvTextureARGBF first, again;
    fillConstant(first, w, h, 0.0f);
    fillConstant(again, w, h, 0.0f);
    kept.process(source, first);
    // A marked map entry shows up in the next run only when the map is kept.
    kept.inverseMap.texel(3, 4) = GmVec2(0.0f, 0.0f);
    kept.process(source, again);
    EXPECT_FALSE(sameBytes(first, again));
    EXPECT_FALSE(again.texel(3, 4) == first.texel(3, 4));

    struct Change {
        const char* what;
        void (*apply)(IterativeUndistorterARGBF&, KvTextureARGBF& out);
    };
    const Change changes[] = {
        {"coefficient",
         [](IterativeUndistorterARGBF& p, KvTextureARGBF&) { p.lens.setCoefficient(0, -0.05f); }},
        {"centre", [](IterativeUndistorterARGBF& p, KvTextureARGBF&) { p.lens.centreX = 0.01f; }},
        {"geometry",
         [](IterativeUndistorterARGBF& p, KvTextureARGBF&) { p.geometry.scaleX *= 1.5f; }},
        {"iterations", [](IterativeUndistorterARGBF& p, KvTextureARGBF&) { p.maxIterations = 2; }},
        {"size",
         [](IterativeUndistorterARGBF&, KvTextureARGBF& out) { fillConstant(out, 36, 30, 0.0f); }},
        {"window",
         [](IterativeUndistorterARGBF& p, KvTextureARGBF&) { p.setWindow(2, 2, 20, 20); }},
    };
    for (const Change& c : changes) {
        IterativeUndistorterARGBF reused(lens, geometryFor(w, h));
        KvTextureARGBF out;
        fillConstant(out, w, h, 0.0f);
        reused.process(source, out);
        reused.inverseMap.texel(3, 4) = GmVec2(0.0f, 0.0f);
        c.apply(reused, out);
        fillConstant(out, out.width(), out.height(), 0.0f);
        reused.process(source, out);

        IterativeUndistorterARGBF fresh(lens, geometryFor(w, h));
        KvTextureARGBF expected;
        fillConstant(expected, out.width(), out.height(), 0.0f);
        c.apply(fresh, expected);
        fresh.lens = reused.lens;
        fresh.geometry = reused.geometry;
        fresh.maxIterations = reused.maxIterations;
        fresh.process(source, expected);
        EXPECT_TRUE(sameBytes(out, expected)) << c.what;
    }
}
