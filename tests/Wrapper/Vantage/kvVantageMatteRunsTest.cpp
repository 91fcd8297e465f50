#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kvPixel.h"
#include "kvPixelFunctor.h"
#include "kvTexture.h"
#include "kvVantageMatteRuns.h"

using Halden::PixelSingle8;
using Halden::PixelSingleF;
using Halden::Vantage::MatteRuns;

namespace {

template <class S>
void copyPixel(const S& in, S& out) {
    out = in;
}

// Every pixel, the axes and the fill value of two textures the same, bit for
// bit.
template <class S>
void expectSame(const KvTexture<S>& a, const KvTexture<S>& b, const std::string& what) {
    ASSERT_EQ(a.width(), b.width()) << what;
    ASSERT_EQ(a.height(), b.height()) << what;
    for (const auto& axes : {std::make_pair(&a.x, &b.x), std::make_pair(&a.y, &b.y)}) {
        EXPECT_EQ(axes.first->origin, axes.second->origin) << what;
        EXPECT_EQ(axes.first->start, axes.second->start) << what;
        EXPECT_EQ(axes.first->edgeMode, axes.second->edgeMode) << what;
    }
    EXPECT_EQ(std::memcmp(&a.fillValue, &b.fillValue, sizeof(S)), 0) << what;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            ASSERT_EQ(std::memcmp(&a.row(y)[x], &b.row(y)[x], sizeof(S)), 0)
                << what << " at " << x << ", " << y;
}

}  // namespace

// Rows of one pixel, of odd widths, runs on both ends of a row, a pixel of
// its own at every step, and textures of many rows (split over blocks of
// rows on the workers) come back as they were.
TEST(VantageMatteRuns, KeepsEveryPixelOfEveryShape) {
    std::mt19937 random(7);
    struct Shape {
        const char* name;
        int w, h;
        std::function<int(int, int)> value;
    };
    const Shape shapes[] = {
        {"one pixel", 1, 1, [](int, int) { return 9; }},
        {"one column", 1, 37, [](int, int y) { return y % 3 == 0 ? 255 : 0; }},
        {"flat", 33, 5, [](int, int) { return 255; }},
        {"alternating", 7, 3, [](int x, int y) { return (x + y) % 2 ? 255 : 0; }},
        {"edge runs", 9, 4,
         [](int x, int y) { return x == 0 || x == 8 ? 128 : (x < 4 + y % 2 ? 0 : 255); }},
        {"box", 1001, 41,
         [](int x, int y) {
             if (x < 300 || x > 611 || y < 10 || y > 30) return 0;
             return x == 300 || x == 611 ? 77 : 255;
         }},
        {"noise", 255, 67, [&](int, int) { return int(random() % 3) * 127; }},
    };
    for (const Shape& s : shapes) {
        KvTexture<PixelSingle8> t(s.w, s.h);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) t.texel(x, y).value() = std::uint8_t(s.value(x, y));
        t.fillValue.value() = 3;
        MatteRuns<PixelSingle8> runs;
        ASSERT_TRUE(runs.keep(t, std::size_t(-1))) << s.name;
        EXPECT_TRUE(runs.held());
        KvTexture<PixelSingle8> back;
        runs.restore(back, copyPixel<PixelSingle8>, copyPixel<PixelSingle8>);
        expectSame(t, back, s.name);

        // A conversion is applied once a run and gives what it gives on
        // every pixel; the fill value takes its own.
        KvTexture<PixelSingleF> converted;
        const auto inverted = [](const PixelSingle8& in, PixelSingleF& out) {
            PixelSingle8 v = in;
            Halden::PixelFunctor::Invert()(v);
            Halden::PixelFunctor::SensibleCopy()(v, out);
        };
        runs.restore(converted, inverted, Halden::PixelFunctor::SensibleCopy());
        EXPECT_EQ(converted.fillValue.value(), 3.0f / 255.0f) << s.name;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                PixelSingleF want;
                inverted(t.texel(x, y), want);
                ASSERT_EQ(converted.texel(x, y).value(), want.value()) << s.name << " " << x;
            }
    }
}

// A float matte keeps its bits (a NaN, both zeros, infinities), a cropped
// view its origins, starts and stride, and the edge modes stay.
TEST(VantageMatteRuns, KeepsBitsAxesAndEdges) {
    KvTexture<PixelSingleF> whole(6, 4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f, -0.0f, nan, nan, inf, -inf, 1.0f, 0.5f};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) whole.texel(x, y).value() = values[(x + 2 * y) % 8];
    whole.setOriginRounded(20.0f, -3.0f);
    ASSERT_TRUE(whole.crop(21, -2, 26, 1));  // five of the six columns, three rows
    whole.setEdgeModes(1, 2);
    whole.fillValue.value() = -0.0f;
    ASSERT_EQ(whole.width(), 5);
    ASSERT_NE(whole.rowBytes, std::ptrdiff_t(5 * sizeof(PixelSingleF)));
    MatteRuns<PixelSingleF> runs;
    ASSERT_TRUE(runs.keep(whole, std::size_t(-1)));
    KvTexture<PixelSingleF> back;
    runs.restore(back, copyPixel<PixelSingleF>, copyPixel<PixelSingleF>);
    expectSame(whole, back, "cropped float");
    EXPECT_TRUE(std::signbit(back.fillValue.value()));
}

// The budget bounds what is kept; a texture without pixels is never kept;
// a refused texture leaves nothing of what was kept before.
TEST(VantageMatteRuns, BudgetAndEmptyTextures) {
    KvTexture<PixelSingle8> t(40, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 40; ++x) t.texel(x, y).value() = x < 10 ? 0 : 255;
    MatteRuns<PixelSingle8> runs;
    ASSERT_TRUE(runs.keep(t, std::size_t(-1)));
    const std::size_t bytes = runs.bytes();
    // Two runs a row of a byte and an end each, and where each row begins.
    EXPECT_EQ(bytes, 6 * (1 + 4) + 4 * 4u);
    EXPECT_TRUE(runs.keep(t, bytes));
    EXPECT_FALSE(runs.keep(t, bytes - 1));
    EXPECT_FALSE(runs.held());
    EXPECT_EQ(runs.bytes(), 0u);
    KvTexture<PixelSingle8> untouched(2, 2);
    untouched.texel(0, 0).value() = 42;
    runs.restore(untouched, copyPixel<PixelSingle8>, copyPixel<PixelSingle8>);
    EXPECT_EQ(untouched.texel(0, 0).value(), 42);

    KvTexture<PixelSingle8> none;
    none.resize(4, 4);
    EXPECT_FALSE(runs.keep(none, std::size_t(-1)));
    EXPECT_FALSE(runs.held());
}
