#include <algorithm>
#include <cmath>

#include "kvHostTestFixture.h"

namespace Halden::StandIn::Testing {

class Windows : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // The layer sits 8, 4 pixels into the composition.
        layer->streams[AEGP_LayerStream_POSITION]->value.v = {40, 20, 0, 0};
    }
};

TEST_F(Windows, PointerAndKeysReachThePluginInLayerCoordinates) {
    EffectInstance& e = applied();
    Window& w = host.openWindow(e, PF_Window_COMP, 200, 100);
    struct Row {
        double zoom, panX, panY;
        int wx, wy;
        int lx, ly;  // (w - pan) / zoom - (8, 4)
    } rows[] = {{1, 0, 0, 20, 10, 12, 6}, {2, 10, 6, 50, 30, 12, 8}, {0.5, 0, 0, 10, 10, 12, 16}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.zoom);
        w.zoom = r.zoom;
        w.panX = r.panX;
        w.panY = r.panY;
        bool wantsDrag = false;
        ASSERT_EQ(host.click(w, r.wx, r.wy, 0, &wantsDrag), 0);
        EXPECT_EQ(host.lastCall().message,
                  "click layer=" + std::to_string(r.lx) + "," + std::to_string(r.ly) + " last=0");
        EXPECT_TRUE(wantsDrag);
        ASSERT_EQ(host.drag(w, r.wx + 2 * int(r.zoom * 2), r.wy, true), 0);
        EXPECT_EQ(host.lastCall().message, "drag layer=" + std::to_string(r.lx + 4) + "," +
                                               std::to_string(r.ly) + " last=1");
    }
    // Letters as code | 0x80000000, special keys as their control number.
    ASSERT_EQ(host.key(w, Host::letterKey('D')), 0);
    EXPECT_EQ(host.lastCall().message, "key=00000044");
    ASSERT_EQ(host.key(w, 6), 0);
    EXPECT_EQ(host.lastCall().message, "key=80000006");
    ASSERT_EQ(host.key(w, Host::letterKey('D'), PF_Mod_SHIFT_KEY), 0);
    EXPECT_EQ(host.lastCall().message, "");
    // Without the helper's go-ahead the overlay gets no pen events.
    host.faults().failNth("PF_QueryOverlayRouting", 1, 33);
    EXPECT_EQ(host.click(w, 1, 1), 33);
}

TEST_F(Windows, DrawEventCanvasHoldsWhatThePluginDrew) {
    EffectInstance& e = applied();
    Window& w = host.openWindow(e, PF_Window_COMP, 32, 24);
    ASSERT_EQ(host.draw(w), 0);
    auto px = [&](int x, int y) {
        const uint8_t* p = w.canvas.pixel(x, y);
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(px(2, 2), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(px(5, 5), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(px(6, 6), (std::vector<int>{51, 51, 51, 255}));
    // Straight alpha: half green over the grey, and a transparent pixel leaves it.
    EXPECT_EQ(px(10, 10), (std::vector<int>{25, 153, 25, 255}));
    EXPECT_EQ(px(11, 10), (std::vector<int>{51, 51, 51, 255}));
    EXPECT_TRUE(host.images.empty());  // the plug-in released its image
    std::string png = ::testing::TempDir() + "vantage-canvas.png";
    EXPECT_TRUE(w.canvas.writePng(png));
    std::filesystem::remove(png);
}

// A painted rectangle blends its colour over every pixel it covers, each
// byte by the straight-alpha rule (alpha clamped to [0, 1], rounded to the
// nearest byte), and leaves the pixels outside it as they were.
TEST(Canvas, PaintRectBlendsEveryByteValueByTheStraightAlphaRule) {
    const auto rule = [](const uint8_t in[4], const DRAWBOT_ColorRGBA& c, uint8_t out[4]) {
        const float a = std::clamp(c.alpha, 0.0f, 1.0f);
        const float src[3] = {c.red, c.green, c.blue};
        for (int i = 0; i < 3; ++i)
            out[i] = uint8_t(
                std::lround(std::clamp(src[i] * a + in[i] / 255.0f * (1 - a), 0.0f, 1.0f) * 255));
        out[3] = uint8_t(std::lround((a + in[3] / 255.0f * (1 - a)) * 255));
    };
    struct Row {
        DRAWBOT_ColorRGBA colour;
        DRAWBOT_RectF32 rect;
    } rows[] = {
        {{0.2f, 0.4f, 0.6f, 1.0f}, {0, 0, 64, 8}},         // opaque, the whole canvas
        {{0.9f, 0.1f, 0.5f, 0.5f}, {3.5f, 1.2f, 20, 5}},   // translucent, fractional edges
        {{1.0f, 1.0f, 1.0f, 0.0f}, {-10, -10, 100, 100}},  // transparent, beyond the canvas
        {{1.5f, -0.5f, 0.3f, 2.0f}, {60, 6, 10, 10}},      // out of range, clipped corner
        {{0.3f, 0.3f, 0.3f, 0.25f}, {10, 3, 0, 4}},        // empty
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.colour.alpha);
        const uint8_t background[4] = {0, 0, 0, 0};
        Canvas canvas;
        canvas.resize(64, 8, background);
        // Every byte value in every channel.
        for (std::size_t k = 0; k < canvas.rgba.size(); ++k)
            canvas.rgba[k] = uint8_t((k / 4) * 5 + (k % 4) * 77);
        const std::vector<uint8_t> before = canvas.rgba;
        canvas.paintRect(r.colour, r.rect);
        const int x0 = std::max(0, int(std::floor(r.rect.left)));
        const int y0 = std::max(0, int(std::floor(r.rect.top)));
        const int x1 = std::min(64, int(std::ceil(r.rect.left + r.rect.width)));
        const int y1 = std::min(8, int(std::ceil(r.rect.top + r.rect.height)));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint8_t* in = &before[(std::size_t(y) * 64 + x) * 4];
                uint8_t want[4] = {in[0], in[1], in[2], in[3]};
                if (x >= x0 && x < x1 && y >= y0 && y < y1) rule(in, r.colour, want);
                const uint8_t* got = canvas.pixel(x, y);
                for (int i = 0; i < 4; ++i)
                    ASSERT_EQ(int(got[i]), int(want[i])) << x << "," << y << " byte " << i;
            }
    }
}

// A redraw paints the viewer afresh: the frame it shows, then the overlay on
// it, never over what an earlier draw left.
TEST_F(Windows, EachDrawStartsFromTheFrameUnderTheOverlay) {
    EffectInstance& e = applied();
    Window& w = host.openWindow(e, PF_Window_COMP, 32, 24);
    World picture;
    picture.format = PF_PixelFormat_ARGB32;
    picture.pixels.assign(16 * 12 * 4, 0);
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        picture.pixels[i] = 255;  // A
        picture.pixels[i + 1] = 10;
        picture.pixels[i + 2] = 20;
        picture.pixels[i + 3] = 30;
    }
    picture.def.width = 16;  // half size: each pixel shows twice
    picture.def.height = 12;
    picture.def.rowbytes = 16 * 4;
    picture.def.data = picture.pixels.data();
    host.showFrame(w, picture);
    ASSERT_EQ(host.draw(w), 0);
    const std::vector<uint8_t> first = w.canvas.rgba;
    auto px = [&](int x, int y) {
        const uint8_t* p = w.canvas.pixel(x, y);
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(px(6, 6), (std::vector<int>{10, 20, 30, 255}));  // the frame
    EXPECT_EQ(px(2, 2), (std::vector<int>{255, 0, 0, 255}));   // the overlay on it
    // Half green over the frame, not over the first draw's half green.
    ASSERT_EQ(host.draw(w), 0);
    EXPECT_EQ(w.canvas.rgba, first);
}

TEST_F(Windows, PushButtonFiresAndFlagsAreFollowed) {
    EffectInstance& e = applied();
    Window& comp = host.openWindow(e, PF_Window_COMP, 32, 24);
    host.setParamValue(e, kAction, num(kKeyframes));
    ASSERT_EQ(host.pressButton(e, kRun), 0);
    EXPECT_EQ(e.streams[kAmount].keys.size(), 4u);
    Window* controls = host.windows().back().get();
    EXPECT_EQ(controls->type, PF_Window_EFFECT);
    EXPECT_EQ(controls->invalidated.size(), 1u);
    EXPECT_TRUE(host.lastCall().outFlags & PF_OutFlag_REFRESH_UI);
    std::size_t before = host.calls().size();
    EXPECT_EQ(host.pump(e), 1);
    // UPDATE_PARAMS_UI, a draw of the composition window, then an idle event.
    ASSERT_EQ(host.calls().size(), before + 3);
    EXPECT_EQ(host.calls()[before].cmd, PF_Cmd_UPDATE_PARAMS_UI);
    EXPECT_EQ(host.calls()[before + 1].eventType, PF_Event_DRAW);
    EXPECT_EQ(host.calls()[before + 2].eventType, PF_Event_IDLE);
    EXPECT_EQ(comp.canvas.pixel(3, 3)[0], 255);
}

TEST_F(Windows, RenderDrivenLoopIsFollowedUntilQuiet) {
    EffectInstance& e = applied();
    host.openWindow(e, PF_Window_COMP, 32, 24);
    comp->currentTime = 100;
    // Render, move a frame on, refresh, draw, render again: three frames.
    ASSERT_EQ(run(e, kTrack, 3), 0);
    int rounds = host.pump(e);
    EXPECT_EQ(comp->currentTime, 400);
    int renders = 0;
    for (const auto& c : host.calls()) renders += c.cmd == PF_Cmd_SMART_RENDER;
    EXPECT_EQ(renders, 3);
    EXPECT_GE(rounds, 3);
    EXPECT_LT(rounds, 16);  // it became quiet on its own
    EXPECT_FALSE(host.lastCall().outFlags & (PF_OutFlag_REFRESH_UI | PF_OutFlag_FORCE_RERENDER));
}

class LongComposition : public HostFixture {
protected:
    void makeModel() override {
        footage = &host.project().addFootage("plate", 64, 32, 40, 24);
        Item& c = host.project().addComp("Comp", 64, 32, 24, 40, 2400);
        comp = c.comp.get();
        layer = &host.project().addLayer(*comp, footage, "plate");
    }
};

TEST_F(LongComposition, ARenderDrivenRunIsFollowedToItsEnd) {
    EffectInstance& e = applied();
    host.openWindow(e, PF_Window_COMP, 32, 24);
    comp->currentTime = 0;
    // Thirty renders, far more rounds than a short pump follows.
    ASSERT_EQ(run(e, kTrack, 30), 0);
    EXPECT_GT(host.pump(e), 16);
    int renders = 0;
    for (const auto& c : host.calls()) renders += c.cmd == PF_Cmd_SMART_RENDER;
    EXPECT_EQ(renders, 30);
    EXPECT_EQ(comp->currentTime, 30 * 100);
    EXPECT_FALSE(host.lastCall().outFlags & (PF_OutFlag_REFRESH_UI | PF_OutFlag_FORCE_RERENDER));
    // An explicit bound still holds.
    ASSERT_EQ(run(e, kTrack, 20), 0);
    EXPECT_EQ(host.pump(e, 4), 4);
}

class Rendering : public HostFixture, public ::testing::WithParamInterface<int> {
protected:
    void makeModel() override {
        host.config().depth = GetParam();
        dir = std::filesystem::path(::testing::TempDir()) / uniqueName("vantage-render-");
        footage = &host.project().addFootage("plate", 64, 32, 8, 24, writePlate(dir, 8));
        Item& c = host.project().addComp("Comp", 64, 32, 24, 8, 2400);
        comp = c.comp.get();
        layer = &host.project().addLayer(*comp, footage, "plate");
    }
    void TearDown() override {
        HostFixture::TearDown();
        std::filesystem::remove_all(dir);
    }
    // Red of the output's first pixel, in the world's own units.
    double outputRed() const {
        const World* w = host.lastOutput();
        if (w->format == PF_PixelFormat_ARGB128) return static_cast<const float*>(w->def.data)[1];
        if (w->format == PF_PixelFormat_ARGB64) return static_cast<const uint16_t*>(w->def.data)[1];
        return static_cast<const uint8_t*>(w->def.data)[1];
    }
    std::filesystem::path dir;
};

TEST_P(Rendering, SmartRenderChecksOutTheLayerAtTheFrameAndRegion) {
    EffectInstance& e = applied();
    comp->currentTime = 300;  // frame 3
    host.config().downsampleX = {1, 2};
    host.config().downsampleY = {1, 2};
    ASSERT_EQ(host.renderSmart(e), 0);
    ASSERT_EQ(host.lastRequests().size(), 1u);
    const LayerRequest& r = host.lastRequests()[0];
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(r.id, 7);
    EXPECT_EQ(r.time, 300);
    EXPECT_EQ(r.rect.right, 32);
    EXPECT_EQ(r.rect.bottom, 16);
    EXPECT_TRUE(r.fetched);
    const World* out = host.lastOutput();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->def.width, 32);
    int depth = GetParam();
    double red = std::lround(3 / 8.0 * 255) / 255.0;
    double expected = depth == 8    ? std::lround(red * 255)
                      : depth == 16 ? std::lround(red * 32768)
                                    : float(red);
    EXPECT_NEAR(outputRed(), expected, 1e-6);
    for (std::size_t i = host.calls().size() - 2; i < host.calls().size(); ++i)
        EXPECT_TRUE(host.calls()[i].findings.empty());
}

TEST_P(Rendering, LegacyRenderGetsTheInputInTheParameterArray) {
    EffectInstance& e = applied();
    comp->currentTime = 500;
    ASSERT_EQ(host.renderLegacy(e), 0);
    int depth = std::min(GetParam(), 16);  // no float worlds on this path
    double red = std::lround(5 / 8.0 * 255) / 255.0;
    EXPECT_EQ(outputRed(), depth == 8 ? std::lround(red * 255) : std::lround(red * 32768));
    EXPECT_EQ(host.lastOutput()->def.world_flags, depth == 16 ? PF_WorldFlag_DEEP : 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, Rendering, ::testing::Values(8, 16, 32));

}  // namespace Halden::StandIn::Testing
