// The BMP reader: the layouts it takes, and files it refuses before it
// allocates pixels.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kvBmpReader.h"

namespace {

using namespace Halden::Platform;

// Headers for a w x h image of the given depth, then rows of value bytes.
std::vector<std::uint8_t> bmp(std::int32_t w, std::int32_t h, int bits, std::uint8_t value = 7) {
    const std::int64_t rows = h < 0 ? -std::int64_t(h) : h;
    const std::int64_t stride = (std::int64_t(w) * bits + 31) / 32 * 4;
    const std::int64_t pixels = w > 0 && w < 64 && rows < 64 ? stride * rows : 0;
    std::vector<std::uint8_t> f(std::size_t(54 + pixels), value);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = std::uint8_t(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, std::uint32_t(f.size()));
    put32(6, 0);
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(w));
    put32(22, std::uint32_t(h));
    f[26] = 1;
    f[27] = 0;
    f[28] = std::uint8_t(bits);
    f[29] = 0;
    put32(30, 0);
    for (std::size_t i = 34; i < 54; ++i) f[i] = 0;
    return f;
}

TEST(BmpReader, BottomUpAndTopDownRowsInBothDepths) {
    for (int bits : {24, 32})
        for (int sign : {1, -1}) {
            SCOPED_TRACE(bits * sign);
            std::vector<std::uint8_t> f = bmp(3, 2 * sign, bits, 0);
            // The first stored row is blue (B, G, R order on disk).
            f[54] = 200;
            BmpImage image;
            std::string error;
            ASSERT_TRUE(decodeBmp(f.data(), f.size(), image, &error)) << error;
            EXPECT_EQ(image.width, 3);
            EXPECT_EQ(image.height, 2);
            const std::size_t row = sign > 0 ? 1 : 0;  // bottom-up files start at the bottom
            EXPECT_EQ(image.rgba[row * 12 + 2], 200);
            EXPECT_EQ(image.rgba[row * 12 + 0], 0);
            EXPECT_EQ(image.rgba[3], 255);  // no alpha stored: opaque
        }
}

TEST(BmpReader, RefusesWhatItCannotReadSafely) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"not BMP", std::vector<std::uint8_t>(80, 'x')});
    std::vector<std::uint8_t> f = bmp(4, 4, 24);
    cases.push_back({"truncated", std::vector<std::uint8_t>(f.begin(), f.end() - 1)});
    cases.push_back({"8-bit", bmp(4, 4, 8)});
    f = bmp(4, 4, 24);
    f[30] = 1;  // run-length compressed
    cases.push_back({"compressed", f});
    cases.push_back({"too wide", bmp(kBmpMaxSide + 1, 1, 24)});
    cases.push_back({"too many pixels", bmp(kBmpMaxSide, kBmpMaxSide, 32)});
    cases.push_back({"no width", bmp(0, 4, 24)});
    cases.push_back({"most negative height", bmp(4, INT32_MIN, 24)});
    f = bmp(4, 4, 24);
    f[10] = 200;  // pixels said to start past the end
    cases.push_back({"offset past the end", f});
    f = bmp(4, 4, 24);
    f[14] = 0xff;
    f[15] = 0xff;  // a header longer than the file
    cases.push_back({"header past the end", f});
    for (const Case& c : cases) {
        BmpImage image;
        std::string error;
        EXPECT_FALSE(decodeBmp(c.file.data(), c.file.size(), image, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_TRUE(image.rgba.empty()) << c.what;
    }
    BmpImage image;
    EXPECT_FALSE(readBmp("/nonexistent/Splash.bmp", image));
}

}  // namespace
