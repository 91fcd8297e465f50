#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "kvHostTestFixture.h"

namespace Halden::StandIn::Testing {

class Checkout : public HostFixture, public ::testing::WithParamInterface<int> {
protected:
    void makeModel() override {
        host.config().depth = GetParam();
        dir = std::filesystem::path(::testing::TempDir()) / uniqueName("vantage-host-plate-");
        auto files = writePlate(dir, 8);
        footage = &host.project().addFootage("plate", 64, 32, 8, 24, files);
        Item& c = host.project().addComp("Comp", 64, 32, 24, 8, 2400);
        comp = c.comp.get();
        layer = &host.project().addLayer(*comp, footage, "plate");
    }
    void TearDown() override {
        HostFixture::TearDown();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

TEST_P(Checkout, LayerAtAnotherTimeInTheCallsDepth) {
    EffectInstance& e = applied();
    comp->currentTime = 200;  // frame 2; the plug-in checks out frame f + 1
    ASSERT_EQ(run(e, kCheckout, 1, 4), 0);
    double red = std::lround(5 / 8.0 * 255) / 255.0;
    int depth = GetParam();
    PF_PixelFormat format = depth == 8    ? PF_PixelFormat_ARGB32
                            : depth == 16 ? PF_PixelFormat_ARGB64
                                          : PF_PixelFormat_ARGB128;
    int white = depth == 8 ? 255 : depth == 16 ? 32768 : 1000;
    int r = depth == 8    ? static_cast<int>(std::lround(red * 255))
            : depth == 16 ? static_cast<int>(std::lround(red * 32768))
                          : static_cast<int>(float(red) * 1000);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "input=1 matte=0 amount=50 format=%08x pixel=%d,%d,0,%d", format, white, r,
                  white);
    EXPECT_EQ(host.lastCall().message, expected);
    EXPECT_TRUE(host.lastCall().findings.empty());
    ASSERT_EQ(host.logOf("checkout_param").size(), 3u);
    EXPECT_EQ(host.logOf("checkout_param")[0].args, "0, 500, 100, 2400");
}

// A frame that cannot be read reads as transparent black, also after a
// frame that was read: a checkout's world is not cleared before it is filled.
TEST_P(Checkout, UnreadableFrameReadsTransparentAfterAReadOne) {
    EffectInstance& e = applied();
    const std::string damaged = footage->frames[5];  // the one read at time 200
    std::filesystem::resize_file(damaged, std::filesystem::file_size(damaged) / 2);
    for (int frame : {1, 2}) {
        comp->currentTime = frame * 100;  // the plug-in checks out frame + 1
        ASSERT_EQ(run(e, kCheckout, 1, 4), 0);
    }
    EXPECT_NE(host.lastCall().message.find(" pixel=0,0,0,0"), std::string::npos)
        << host.lastCall().message;
}

INSTANTIATE_TEST_SUITE_P(Depths, Checkout, ::testing::Values(8, 16, 32));

using Checkouts = HostFixture;

TEST_F(Checkouts, ChosenLayerAndUnbalancedCheckout) {
    Item& solid = host.project().addSolid("Matte", 64, 32, {1, 0, 1, 0}, {1000, 2400});
    Layer& matte = host.project().addLayer(*comp, &solid, "matte");
    EffectInstance& e = applied();
    Value chosen;
    chosen.layerId = matte.id;
    host.setParamValue(e, kMatte, chosen);
    ASSERT_EQ(run(e, kCheckout, 1, 0), 0);
    EXPECT_NE(host.lastCall().message.find("matte=1"), std::string::npos);
    // Count 2 leaves the input checked out: the host's balance check says so.
    ASSERT_EQ(run(e, kCheckout, 2, 0), 0);
    EXPECT_EQ(host.lastCall().findings,
              (std::vector<std::string>{"1 parameter checkout(s) not checked in"}));
    expectFindingsInLastCall();
}

// An 8-bit frame fills an 8-bit world byte for byte as it fills a float one
// rounded back to bytes, for every channel layout (grey, grey and alpha,
// RGB, RGBA): R, G and B from the grey, alpha opaque when the file has none.
TEST_F(Checkouts, EightBitFramesFillEveryDepthAlike) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / uniqueName("vantage-host-channels-");
    std::filesystem::create_directories(dir);
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const std::string path = (dir / ("c" + std::to_string(n) + ".0000.png")).string();
        OIIO::ImageSpec spec(5, 3, n, OIIO::TypeDesc::UINT8);
        std::vector<uint8_t> px(std::size_t(5 * 3 * n));
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37 + n);
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out && out->open(path, spec) &&
                    out->write_image(OIIO::TypeDesc::UINT8, px.data()));
        out->close();
        Item& item = host.project().addFootage("c" + std::to_string(n), 5, 3, 1, 24, {path});
        Layer& l = host.project().addLayer(*comp, &item, "c" + std::to_string(n));
        std::unique_ptr<World> bytes = host.makeWorld(5, 3, 8);
        std::unique_ptr<World> floats = host.makeWorld(5, 3, 32);
        ASSERT_TRUE(bytes && floats);
        host.fillLayerWorld(*bytes, &l, 0);
        host.fillLayerWorld(*floats, &l, 0);
        const float* f = reinterpret_cast<const float*>(floats->pixels.data());
        for (std::size_t i = 0; i < bytes->pixels.size(); ++i)
            ASSERT_EQ(int(bytes->pixels[i]), int(std::lround(f[i] * 255))) << i;
        // Red is the file's first channel (the reader premultiplies by an
        // alpha the file has); alpha is opaque when the file has none.
        if (n == 1 || n == 3) {
            EXPECT_EQ(bytes->pixels[1], px[0]);
        }
        EXPECT_EQ(bytes->pixels[0], n == 2 || n == 4 ? px[std::size_t(n - 1)] : 255);
    }
    std::filesystem::remove_all(dir);
}

namespace {

void putChunk(std::string& png, const char* type, const std::string& data) {
    const uint32_t n = uint32_t(data.size());
    const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    png.append(length, 4);
    const std::string body = std::string(type, 4) + data;
    png += body;
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    const char c[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    png.append(c, 4);
}

int predictPaeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// An 8-bit PNG of w x h pixels of n channels, each row stored with the
// filter filterOf(y) (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth).
template <class FilterOf>
std::string makePng(int w, int h, int n, const std::vector<uint8_t>& px, FilterOf filterOf) {
    std::string raw;
    const int len = w * n;
    for (int y = 0; y < h; ++y) {
        const int filter = filterOf(y);
        raw += char(filter);
        for (int x = 0; x < len; ++x) {
            const int v = px[std::size_t(y * len + x)];
            const int a = x >= n ? px[std::size_t(y * len + x - n)] : 0;
            const int b = y > 0 ? px[std::size_t((y - 1) * len + x)] : 0;
            const int c = x >= n && y > 0 ? px[std::size_t((y - 1) * len + x - n)] : 0;
            const int pred = filter == 1   ? a
                             : filter == 2 ? b
                             : filter == 3 ? (a + b) / 2
                             : filter == 4 ? predictPaeth(a, b, c)
                                           : 0;
            raw += char(uint8_t(v - pred));
        }
    }
    std::vector<Bytef> packed(compressBound(uLong(raw.size())));
    uLongf size = uLongf(packed.size());
    EXPECT_EQ(compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(raw.data()),
                        uLong(raw.size()), 9),
              Z_OK);
    const int type = n == 1 ? 0 : n == 2 ? 4 : n == 3 ? 2 : 6;
    const char ihdr[13] = {0,       0, char(w >> 8), char(w), 0, 0, char(h >> 8),
                           char(h), 8, char(type),   0,       0, 0};
    std::string png("\x89PNG\r\n\x1a\n", 8);
    putChunk(png, "IHDR", std::string(ihdr, 13));
    putChunk(png, "tEXt", std::string("Software\0test", 13));
    // The stream split over two IDAT chunks, as writers do.
    const std::string stream(reinterpret_cast<const char*>(packed.data()), size);
    putChunk(png, "IDAT", stream.substr(0, size / 2));
    putChunk(png, "IDAT", stream.substr(size / 2));
    putChunk(png, "IEND", "");
    return png;
}

}  // namespace

// Every 8-bit layout and every row filter fills an 8-bit world with the
// stored pixels, byte for byte as the float world read through the general
// reader; a frame whose data is damaged reads as the general reader reads
// it, never as pixels made up from the damage.
TEST_F(Checkouts, EightBitPngsOfEveryFilterReadAsStored) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / uniqueName("vantage-host-filters-");
    std::filesystem::create_directories(dir);
    const int w = 9, h = 6;
    struct Case {
        const char* name;
        int filter;          // -1: each row its own
        const char* damage;  // "", "crc": a data byte changed, "data": the same with its CRC
    };
    const Case cases[] = {{"none", 0, ""},    {"sub", 1, ""},      {"up", 2, ""},
                          {"average", 3, ""}, {"paeth", 4, ""},    {"mixed", -1, ""},
                          {"crc", -1, "crc"}, {"data", -1, "data"}};
    int made = 0;
    for (int n = 1; n <= 4; ++n) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(n));
            std::vector<uint8_t> px(std::size_t(w * h * n));
            for (std::size_t i = 0; i < px.size(); ++i)
                px[i] = uint8_t((i * 97 + std::size_t(n) * 31) ^ (i >> 3) * 53);
            std::string png =
                makePng(w, h, n, px, [&](int y) { return c.filter >= 0 ? c.filter : y % 5; });
            const bool damaged = c.damage[0] != 0;
            if (damaged) {
                // A byte inside the first IDAT's data (after the signature,
                // IHDR, tEXt and the IDAT's length and type).
                const std::size_t at = 8 + 25 + 25 + 8 + 3;
                png[at] = char(png[at] ^ 0x5a);
                if (std::string(c.damage) == "data") {
                    const std::size_t start = 8 + 25 + 25;
                    const uint32_t length = uint32_t(uint8_t(png[start])) << 24 |
                                            uint32_t(uint8_t(png[start + 1])) << 16 |
                                            uint32_t(uint8_t(png[start + 2])) << 8 |
                                            uint32_t(uint8_t(png[start + 3]));
                    const uLong crc = crc32(
                        0L, reinterpret_cast<const Bytef*>(png.data() + start + 4), length + 4);
                    for (int k = 0; k < 4; ++k)
                        png[start + 8 + length + std::size_t(k)] = char(crc >> (24 - 8 * k));
                }
            }
            const std::string name = "f" + std::to_string(made++);
            const std::string path = (dir / (name + ".0000.png")).string();
            std::ofstream(path, std::ios::binary) << png;
            Item& item = host.project().addFootage(name, w, h, 1, 24, {path});
            Layer& l = host.project().addLayer(*comp, &item, name);
            std::unique_ptr<World> bytes = host.makeWorld(w, h, 8);
            std::unique_ptr<World> floats = host.makeWorld(w, h, 32);
            ASSERT_TRUE(bytes && floats);
            const std::size_t before = host.anomalies().size();
            host.fillLayerWorld(*bytes, &l, 0);
            const bool bytesRead = host.anomalies().size() == before;
            host.fillLayerWorld(*floats, &l, 0);
            const bool floatsRead = host.anomalies().size() == before + (bytesRead ? 0 : 1);
            EXPECT_EQ(bytesRead, floatsRead);
            const float* f = reinterpret_cast<const float*>(floats->pixels.data());
            for (std::size_t i = 0; i < bytes->pixels.size(); ++i)
                ASSERT_EQ(int(bytes->pixels[i]), int(std::lround(f[i] * 255))) << i;
            if (std::string(c.damage) == "crc") {
                EXPECT_FALSE(bytesRead);
            }
            if (damaged) continue;
            ASSERT_TRUE(bytesRead);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* out = &bytes->pixels[std::size_t((y * w + x) * 4)];
                    const uint8_t* in = &px[std::size_t((y * w + x) * n)];
                    const int alpha = n == 2 ? in[1] : n == 4 ? in[3] : 255;
                    const int r = in[0], g = n >= 3 ? in[1] : in[0], b = n >= 3 ? in[2] : in[0];
                    ASSERT_EQ(int(out[0]), alpha) << x << "," << y;
                    ASSERT_EQ(int(out[1]), r) << x << "," << y;
                    ASSERT_EQ(int(out[2]), g) << x << "," << y;
                    ASSERT_EQ(int(out[3]), b) << x << "," << y;
                }
        }
    }
    std::filesystem::remove_all(dir);
}

// The load check reads a PNG's chunks and their CRCs: a sound file passes;
// a changed byte, a cut file and a length that claims more than the file
// holds are each refused with why.
TEST_F(Checkouts, LoadCheckFindsDamagedChunks) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / uniqueName("vantage-host-sound-");
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> px(std::size_t(7 * 4 * 3));
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 29);
    const std::string png = makePng(7, 4, 3, px, [](int y) { return y % 5; });
    const std::size_t idat = 8 + 25 + 25;  // the first IDAT's length
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        const char* why;  // nullptr: sound
    };
    const Case cases[] = {
        {"sound", [](std::string&) {}, nullptr},
        {"changed", [&](std::string& f) { f[idat + 9] = char(f[idat + 9] ^ 1); },
         "the CRC of a IDAT chunk does not match its data"},
        {"cut", [](std::string& f) { f.resize(f.size() - 20); },
         "the file ends before its IEND chunk"},
        {"claims", [&](std::string& f) { f[idat] = 0x7f; }, "the file ends before its IEND chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = png;
        c.damage(file);
        const std::string path = (dir / (std::string(c.name) + ".png")).string();
        std::ofstream(path, std::ios::binary) << file;
        std::string why;
        EXPECT_EQ(imageFileSound(path, why), c.why == nullptr);
        EXPECT_EQ(why, c.why ? c.why : "");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace Halden::StandIn::Testing
