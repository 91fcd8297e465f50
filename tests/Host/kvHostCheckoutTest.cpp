#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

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
        std::vector<uint8_t> px(std::size_t(5 * 3 * n));
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37 + n);
        ASSERT_TRUE(writeBytes(path, 5, 3, n, px, false));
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

// The footage cache at a budget of a few frames hands out the worlds an
// unbounded one does, walking forwards, back and by jumps (frames evicted,
// their rows reused, read again), for RGB and RGBA files; an RGB frame is
// held in three bytes a pixel, so a budget holds a third more of them.
TEST(FootageCache, SmallBudgetGivesTheSameWorldsAndHoldsMoreRgb) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / uniqueName("vantage-host-cache-");
    std::filesystem::create_directories(dir);
    constexpr int kW = 24, kH = 10, kFrames = 24;
    constexpr std::size_t kWorldFrame = std::size_t(kW) * kH * 4;
    struct Case {
        int channels;
        std::size_t heldBytes;  // of a frame in the cache
    };
    for (const Case& c : {Case{3, std::size_t(kW) * kH * 3}, Case{4, kWorldFrame}}) {
        SCOPED_TRACE(c.channels);
        std::vector<std::string> files;
        std::vector<std::vector<uint8_t>> expected;  // ARGB worlds, alpha 255 without one
        for (int f = 0; f < kFrames; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "c%d.%04d.png", c.channels, f);
            files.push_back((dir / name).string());
            std::vector<uint8_t> px(std::size_t(kW * kH * c.channels));
            for (std::size_t i = 0; i < px.size(); ++i)
                px[i] = uint8_t(i * 131 + std::size_t(f) * 17 + (i >> 3));
            ASSERT_TRUE(writeBytes(files.back(), kW, kH, c.channels, px, true));
            expected.emplace_back(kWorldFrame);
            for (std::size_t p = 0; p < std::size_t(kW) * kH; ++p) {
                const uint8_t* q = &px[p * std::size_t(c.channels)];
                const uint8_t argb[4] = {c.channels == 4 ? q[3] : uint8_t(255), q[0], q[1], q[2]};
                std::memcpy(&expected.back()[p * 4], argb, 4);
            }
        }
        Host small, whole;
        // 12 world-sized frames' worth: 12 RGBA frames, 16 RGB ones.
        small.config().footageCacheBytes = 12 * kWorldFrame;
        std::vector<Layer*> layers;
        for (Host* h : {&small, &whole}) {
            Item& item = h->project().addFootage("c", kW, kH, kFrames, 24, files);
            Item& comp = h->project().addComp("Comp", kW, kH, 24, kFrames);
            layers.push_back(&h->project().addLayer(*comp.comp, &item, "c"));
        }
        std::vector<int> walk;
        for (int f = 0; f < kFrames; ++f) walk.push_back(f);
        for (int f = kFrames - 1; f >= 0; --f) walk.push_back(f);
        for (int f : {5, 20, 3, 3, 23, 0, 12}) walk.push_back(f);
        std::unique_ptr<World> a = small.makeWorld(kW, kH, 8), b = whole.makeWorld(kW, kH, 8);
        ASSERT_TRUE(a && b);
        for (std::size_t k = 0; k < walk.size(); ++k) {
            const int32_t time = walk[k] * 100;  // 2400 a second at 24 frames
            small.fillLayerWorld(*a, layers[0], time);
            whole.fillLayerWorld(*b, layers[1], time);
            ASSERT_EQ(a->pixels, b->pixels) << "step " << k << ", frame " << walk[k];
            ASSERT_EQ(b->pixels, expected[std::size_t(walk[k])]) << "frame " << walk[k];
        }
        EXPECT_TRUE(small.anomalies().empty());
        // A walk forwards to the end, nothing left to read ahead.
        for (int f = 0; f < kFrames; ++f) small.fillLayerWorld(*a, layers[0], f * 100);
        small.joinPrefetch(true);
        EXPECT_EQ(small.filledFrames_.size(), 12 * kWorldFrame / c.heldBytes);
        for (const auto& held : small.filledFrames_) EXPECT_EQ(held.rows.size(), c.heldBytes);
    }
    std::filesystem::remove_all(dir);
}

// A frame of over a megabyte fills the world whole, whatever it held, for RGB
// and RGBA files; a width of 4 n + 1 leaves a pixel past the RGB expansion's
// groups of four on every row.
TEST(FootageCache, LargeFrameFillsEveryRow) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / uniqueName("vantage-host-large-");
    std::filesystem::create_directories(dir);
    constexpr int kW = 1101, kH = 331;
    for (int n : {3, 4}) {
        SCOPED_TRACE(n);
        const std::string path = (dir / ("c" + std::to_string(n) + ".0000.png")).string();
        std::vector<uint8_t> px(std::size_t(kW) * kH * std::size_t(n));
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 2654435761u) >> 13);
        ASSERT_TRUE(writeBytes(path, kW, kH, n, px, true));
        Host host;
        Item& item = host.project().addFootage("c", kW, kH, 1, 24, {path});
        Item& comp = host.project().addComp("Comp", kW, kH, 24, 1);
        Layer& l = host.project().addLayer(*comp.comp, &item, "c");
        std::unique_ptr<World> w = host.makeWorld(kW, kH, 8);
        ASSERT_TRUE(w);
        std::fill(w->pixels.begin(), w->pixels.end(), uint8_t(0x5a));
        host.fillLayerWorld(*w, &l, 0);
        EXPECT_TRUE(host.anomalies().empty());
        for (std::size_t p = 0; p < std::size_t(kW) * kH; ++p) {
            const uint8_t* q = &px[p * std::size_t(n)];
            const uint8_t argb[4] = {n == 4 ? q[3] : uint8_t(255), q[0], q[1], q[2]};
            ASSERT_EQ(std::memcmp(&w->pixels[p * 4], argb, 4), 0) << "row " << p / kW;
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
    const std::string source = (dir / "source.png").string();
    std::vector<uint8_t> px(std::size_t(7 * 4 * 3));
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 29);
    ASSERT_TRUE(writeBytes(source, 7, 4, 3, px, false));
    std::ifstream read(source, std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    const std::size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    const std::size_t length = idat - 4;  // the first IDAT's length
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        const char* why;  // nullptr: sound
    };
    const Case cases[] = {
        {"sound", [](std::string&) {}, nullptr},
        {"changed", [&](std::string& f) { f[idat + 5] = char(f[idat + 5] ^ 1); },
         "the CRC of a IDAT chunk does not match its data"},
        {"cut", [](std::string& f) { f.resize(f.size() - 20); },
         "the file ends before its IEND chunk"},
        {"claims", [&](std::string& f) { f[length] = 0x7f; },
         "the file ends before its IEND chunk"},
        {"out of range", [&](std::string& f) { f[length] = char(0x80); },
         "a chunk's length is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = png;
        c.damage(file);
        const std::string path = (dir / (std::string(c.name) + ".png")).string();
        std::ofstream(path, std::ios::binary) << file;
        std::string why;
        EXPECT_EQ(imageFileSound(path, why), c.why == nullptr);
        if (c.why) {
            EXPECT_EQ(why, c.why);
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace Halden::StandIn::Testing
