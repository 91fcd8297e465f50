// The shell's event routing, window overlays, banner and push buttons, and
// its render, through the stand-in host with the test plug-in's overlay
// variant (see kvShellTestPlugin.cpp for what it draws and notes).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kvHost.h"
#include "kvHostTestFixture.h"
#include "kvRunner.h"

namespace {

using namespace Halden::StandIn;
namespace fs = std::filesystem;

class OverlayPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        notes =
            (fs::path(::testing::TempDir()) / Testing::uniqueName("kv-overlay-notes-")).string();
        fs::remove(notes);
        setenv("KV_SHELL_TEST_VARIANT", "overlay", 1);
        setenv("KV_SHELL_TEST_OUT", notes.c_str(), 1);
        unsetenv("KV_SHELL_TEST_FAULT");
        std::string error;
        ASSERT_TRUE(host.load(KV_SHELL_TEST_PLUGIN, &error)) << error;
        makeFootage();
        ASSERT_EQ(host.globalSetup(), 0);
        ASSERT_EQ(host.paramsSetup(), 0) << host.lastCall().message;
        PF_Err r = -1;
        e = host.apply(*layer, &r);
        ASSERT_EQ(r, 0) << host.lastCall().message;
    }
    virtual void makeFootage() {
        footage = &host.project().addFootage("plate", 64, 32, 10, 24);
        Item& c = host.project().addComp("Comp", 64, 32, 24, 10, 2400);
        layer = &host.project().addLayer(*c.comp, footage, "plate");
    }
    void TearDown() override {
        host.unload();
        EXPECT_TRUE(host.leaks().empty());
        for (const auto& c : host.calls())
            for (const auto& f : c.findings) ADD_FAILURE() << f;
        unsetenv("KV_SHELL_TEST_VARIANT");
        unsetenv("KV_SHELL_TEST_OUT");
        unsetenv("KV_SHELL_TEST_FAULT");
        unsetenv("KV_SHELL_TEST_MESSAGE");
        fs::remove(notes);
    }
    // What the plug-in noted since the last look.
    std::string taken() {
        std::ifstream in(notes);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string fresh = all.substr(seen);
        seen = all.size();
        return fresh;
    }
    std::size_t logCount(const std::string& fn) const { return host.logOf(fn).size(); }
    // The centre of the red pixels on the canvas; false when there are none.
    static bool redCentre(const Window& w, int& cx, int& cy) {
        int x0 = w.canvas.width, x1 = -1, y0 = w.canvas.height, y1 = -1;
        for (int y = 0; y < w.canvas.height; ++y)
            for (int x = 0; x < w.canvas.width; ++x) {
                const uint8_t* p = w.canvas.pixel(x, y);
                if (p[0] == 255 && p[1] == 0 && p[2] == 0) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
            }
        cx = (x0 + x1) / 2;
        cy = (y0 + y1) / 2;
        return x1 >= 0;
    }
    int goIndex() const { return host.paramIndex("Go"); }

    Host host;
    Item* footage = nullptr;
    Layer* layer = nullptr;
    EffectInstance* e = nullptr;
    std::string notes;
    std::size_t seen = 0;
};

TEST_F(OverlayPlugin, NewContextAttachesOneOverlayPerWindowType) {
    host.openWindow(*e, PF_Window_COMP, 64, 32);
    EXPECT_EQ(host.lastCall().result, 0);
    EXPECT_EQ(host.lastEvent.evt_out_flags, PF_EO_HANDLED_EVENT);
    EXPECT_EQ(taken(), "O0");
    // A second context of the same type keeps the overlay.
    host.openWindow(*e, PF_Window_COMP, 64, 32);
    EXPECT_EQ(host.lastEvent.evt_out_flags, PF_EO_HANDLED_EVENT);
    host.openWindow(*e, PF_Window_LAYER, 64, 32);
    host.openWindow(*e, PF_Window_EFFECT, 300, 200);
    EXPECT_EQ(taken(), "O1O2");
    // A window type the overlay does not serve reaches no instance.
    host.openWindow(*e, 3, 10, 10);
    EXPECT_EQ(host.lastCall().result, 0);
    EXPECT_EQ(host.lastEvent.evt_out_flags, 0);
    EXPECT_EQ(taken(), "");
}

TEST_F(OverlayPlugin, AnOverlayWhoseSetUpFailedAnswers512ThenDrawsNothing) {
    setenv("KV_SHELL_TEST_FAULT", "other@overlay", 1);
    Window& w = host.openWindow(*e, PF_Window_COMP, 64, 32);
    unsetenv("KV_SHELL_TEST_FAULT");
    EXPECT_EQ(host.lastCall().result, PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(host.lastEvent.evt_out_flags, 0);
    EXPECT_EQ(taken(), "O0");
    // The overlay stays, without widgets: nothing is drawn, clicks and keys
    // are not its.
    const std::size_t polls = logCount("abort");
    EXPECT_EQ(host.draw(w), 0);
    EXPECT_EQ(logCount("abort"), polls + 1);
    EXPECT_EQ(logCount("PF_GetDrawingReference"), 0u);
    bool drags = true;
    EXPECT_EQ(host.click(w, 23, 13, 0, &drags), 0);
    EXPECT_FALSE(drags);
    EXPECT_EQ(host.key(w, Host::letterKey('Q')), 0);
    EXPECT_EQ(taken(), "");
}

TEST_F(OverlayPlugin, ClicksHitTheWidgetWhereItWasDrawnAtEveryZoom) {
    Window& w = host.openWindow(*e, PF_Window_COMP, 200, 100);
    for (double zoom : {1.0, 2.0}) {
        SCOPED_TRACE(zoom);
        w.zoom = zoom;
        const uint8_t grey[4] = {51, 51, 51, 255};
        w.canvas.resize(200, 100, grey);
        ASSERT_EQ(host.draw(w), 0) << host.lastCall().message;
        EXPECT_EQ(host.lastEvent.evt_out_flags, PF_EO_HANDLED_EVENT);
        int cx = 0, cy = 0;
        ASSERT_TRUE(redCentre(w, cx, cy));
        // The square is 6 layer pixels wide at layer (20, 10).
        EXPECT_NEAR(cx, 23 * zoom, 2 * zoom);
        // Nothing drawn elsewhere: the window's own picture stays.
        EXPECT_EQ(w.canvas.pixel(150, 80)[0], 51);
        taken();
        bool drags = false;
        ASSERT_EQ(host.click(w, cx, cy, 0, &drags), 0);
        EXPECT_TRUE(drags);
        ASSERT_EQ(host.drag(w, cx, cy, true), 0);
        EXPECT_EQ(host.lastEvent.evt_out_flags, PF_EO_UPDATE_NOW);
        EXPECT_EQ(taken(), "DU");
        // Beside the square the click is not the overlay's.
        ASSERT_EQ(host.click(w, cx + int(20 * zoom), cy, 0, &drags), 0);
        EXPECT_FALSE(drags);
        EXPECT_EQ(taken(), "");
    }
}

TEST_F(OverlayPlugin, TheImageGoesInTheLayoutTheSupplierTakes) {
    for (bool argb : {false, true}) {
        SCOPED_TRACE(argb);
        host.config().supplierPrefersArgb = argb;
        Window& w = host.openWindow(*e, PF_Window_LAYER, 64, 32);
        ASSERT_EQ(host.draw(w), 0);
        const auto images = host.logOf("NewImageFromBuffer");
        ASSERT_FALSE(images.empty());
        EXPECT_EQ(images.back().args, argb ? "64x32 layout 4" : "64x32 layout 6");
        int cx = 0, cy = 0;
        ASSERT_TRUE(redCentre(w, cx, cy));
        const uint8_t* p = w.canvas.pixel(cx, cy);
        EXPECT_EQ(p[3], 255);
        EXPECT_EQ(w.canvas.pixel(60, 2)[0], 51);
        EXPECT_TRUE(host.images.empty());
    }
}

TEST_F(OverlayPlugin, AWindowWithoutWidgetsOrMessageIsNotDrawn) {
    // The effect controls carry no widgets; index 0 is neither banner nor button.
    Window& w = host.openWindow(*e, PF_Window_EFFECT, 300, 200);
    const std::size_t before = logCount("PF_GetDrawingReference");
    ASSERT_EQ(host.draw(w, 0, {0, 0, 300, 20}), 0);
    EXPECT_EQ(logCount("PF_GetDrawingReference"), before);
    EXPECT_EQ(logCount("PaintRect"), 0u);
}

TEST_F(OverlayPlugin, TheEffectsMessageIsABandAtTheTopOfTheWindow) {
    Window& w = host.openWindow(*e, PF_Window_LAYER, 200, 100);
    setenv("KV_SHELL_TEST_MESSAGE", "Tracking Forwards Frame : 3", 1);
    ASSERT_EQ(host.draw(w), 0);
    unsetenv("KV_SHELL_TEST_MESSAGE");
    // Red at 0.5 blended over the clear buffer reads back as red at alpha
    // 0.25, which the host lays over its grey (51): the grey is left below.
    const uint8_t* band = w.canvas.pixel(2, 3);
    EXPECT_NEAR(band[0], 102, 2);
    EXPECT_NEAR(band[1], 38, 2);
    EXPECT_NEAR(band[2], 38, 2);
    EXPECT_EQ(w.canvas.pixel(2, 90)[0], 51);
    EXPECT_EQ(w.canvas.pixel(2, 90)[1], 51);
}

TEST_F(OverlayPlugin, CommandClickShowsEveryHiddenMenuAndDeliversOnePenDown) {
    Window& comp = host.openWindow(*e, PF_Window_COMP, 64, 32);
    Window& lw = host.openWindow(*e, PF_Window_LAYER, 64, 32);
    taken();
    // In the layer window the menus are left as they are.
    ASSERT_EQ(host.click(lw, 50, 25, PF_Mod_CMD_CTRL_KEY), 0);
    EXPECT_EQ(taken(), "");
    ASSERT_EQ(host.click(comp, 50, 25, 0), 0);
    EXPECT_EQ(taken(), "");
    bool drags = false;
    ASSERT_EQ(host.click(comp, 50, 25, PF_Mod_CMD_CTRL_KEY, &drags), 0);
    EXPECT_EQ(taken(), "M");
    EXPECT_TRUE(drags);
    ASSERT_EQ(host.drag(comp, 50, 25, true), 0);
    // The layer window's menu was shown by that click as well.
    ASSERT_EQ(host.click(lw, 50, 25, 0), 0);
    EXPECT_EQ(taken(), "M");
}

TEST_F(OverlayPlugin, PlainKeysReachTheManagerWithBit31Inverted) {
    Window& w = host.openWindow(*e, PF_Window_COMP, 64, 32);
    taken();
    ASSERT_EQ(host.key(w, Host::letterKey('Q')), 0);
    EXPECT_EQ(host.lastEvent.evt_out_flags, PF_EO_HANDLED_EVENT);
    EXPECT_EQ(taken(), "Q");
    ASSERT_EQ(host.key(w, Host::letterKey('Q'), PF_Mod_SHIFT_KEY), 0);
    EXPECT_EQ(host.lastEvent.evt_out_flags, 0);
    ASSERT_EQ(host.key(w, Host::letterKey('W')), 0);
    EXPECT_EQ(host.lastEvent.evt_out_flags, 0);
    EXPECT_EQ(taken(), "");
}

// A failing key command is reported and answered as a failing click is, not
// dropped.
TEST_F(OverlayPlugin, AKeyCommandThatFailsAnswersItsError) {
    Window& w = host.openWindow(*e, PF_Window_COMP, 64, 32);
    taken();
    setenv("KV_SHELL_TEST_FAULT", "other@keyDown", 1);
    EXPECT_EQ(host.key(w, Host::letterKey('Q')), PF_Err_INTERNAL_STRUCT_DAMAGED);
    unsetenv("KV_SHELL_TEST_FAULT");
    EXPECT_EQ(taken(), "");
    // The failure was dealt with: the next key goes through.
    ASSERT_EQ(host.key(w, Host::letterKey('Q')), 0);
    EXPECT_EQ(taken(), "Q");
}

TEST_F(OverlayPlugin, ADrawThatMustNotDrawStillAsksForCancel) {
    Window& w = host.openWindow(*e, PF_Window_COMP, 64, 32);
    const std::size_t images = logCount("NewImageFromBuffer");
    const std::size_t polls = logCount("abort");
    ASSERT_EQ(host.draw(w, 0, {}, PF_EI_DONT_DRAW), 0);
    EXPECT_EQ(logCount("NewImageFromBuffer"), images);
    EXPECT_EQ(host.lastEvent.evt_out_flags, 0);
    EXPECT_EQ(logCount("abort"), polls + 1);
    // A cancel seen there is the event's answer, drawn or not.
    host.faults().abortAfterPolls = 1;
    EXPECT_EQ(host.draw(w, 0, {}, PF_EI_DONT_DRAW), PF_Interrupt_CANCEL);
    EXPECT_EQ(host.draw(w), PF_Interrupt_CANCEL);
    host.faults().abortAfterPolls = 0;
    EXPECT_EQ(host.draw(w), 0);
}

TEST_F(OverlayPlugin, AWaitingRerenderIsKeptAliveAndHoldsTheCursor) {
    Window& w = host.openWindow(*e, PF_Window_COMP, 64, 32);
    ASSERT_EQ(host.draw(w), 0);
    EXPECT_FALSE(host.lastCall().outFlags & PF_OutFlag_FORCE_RERENDER);
    int cx = 0, cy = 0;
    ASSERT_TRUE(redCentre(w, cx, cy));
    setenv("KV_SHELL_TEST_FAULT", "rerender@change", 1);
    ASSERT_EQ(host.userChangedParam(*e, host.paramIndex("Count")), 0);
    unsetenv("KV_SHELL_TEST_FAULT");
    // Draws, drawn or not, and idle events ask for the waiting frame.
    ASSERT_EQ(host.draw(w, 0, {}, PF_EI_DONT_DRAW), 0);
    EXPECT_TRUE(host.lastCall().outFlags & PF_OutFlag_FORCE_RERENDER);
    ASSERT_EQ(host.idle(w), 0);
    EXPECT_TRUE(host.lastCall().outFlags & PF_OutFlag_FORCE_RERENDER);
    // The cursor moving onto the widget changes nothing while the frame waits.
    ASSERT_EQ(host.adjustCursor(w, cx, cy), 0);
    EXPECT_FALSE(host.lastCall().outFlags & PF_OutFlag_REFRESH_UI);
    // A cancel seen in a draw drops the request.
    host.faults().abortAfterPolls = 1;
    EXPECT_EQ(host.draw(w), PF_Interrupt_CANCEL);
    host.faults().abortAfterPolls = 0;
    ASSERT_EQ(host.idle(w), 0);
    EXPECT_FALSE(host.lastCall().outFlags & PF_OutFlag_FORCE_RERENDER);
    // Now the widget lights up under the cursor and asks for a redraw.
    ASSERT_EQ(host.adjustCursor(w, cx, cy), 0);
    EXPECT_TRUE(host.lastCall().outFlags & PF_OutFlag_REFRESH_UI);
}

TEST_F(OverlayPlugin, PenEventsOfTheViewersNeedTheHelpersGoAhead) {
    Window& w = host.openWindow(*e, PF_Window_COMP, 64, 32);
    host.openWindow(*e, PF_Window_EFFECT, 300, 200);
    ASSERT_EQ(host.draw(w), 0);
    int cx = 0, cy = 0;
    ASSERT_TRUE(redCentre(w, cx, cy));
    taken();
    host.config().overlayRouting = 0;
    bool drags = true;
    ASSERT_EQ(host.click(w, cx, cy, 0, &drags), 0);
    EXPECT_FALSE(drags);
    EXPECT_EQ(taken(), "");
    // The effect controls do not ask.
    ASSERT_EQ(host.pressButton(*e, goIndex()), 0);
    EXPECT_EQ(taken(), "G");
    host.config().overlayRouting = 1;
    host.setSuiteMode("AE Plugin Helper Suite2", 2, SuiteMode::Absent);
    ASSERT_EQ(host.click(w, cx, cy, 0, &drags), 0);
    EXPECT_EQ(taken(), "");
    host.setSuiteMode("AE Plugin Helper Suite2", 2, SuiteMode::Normal);
    ASSERT_EQ(host.click(w, cx, cy, 0, &drags), 0);
    EXPECT_EQ(taken(), "D");
}

TEST_F(OverlayPlugin, AThrowingWidgetIsReportedAndTheOverlayGoesOn) {
    Window& w = host.openWindow(*e, PF_Window_COMP, 64, 32);
    ASSERT_EQ(host.draw(w), 0);
    int cx = 0, cy = 0;
    ASSERT_TRUE(redCentre(w, cx, cy));
    for (const char* fault : {"other@penDown", "oom@penDown"}) {
        SCOPED_TRACE(fault);
        setenv("KV_SHELL_TEST_FAULT", fault, 1);
        EXPECT_EQ(host.click(w, cx, cy), PF_Err_INTERNAL_STRUCT_DAMAGED);
        EXPECT_EQ(host.lastCall().message, "");
        unsetenv("KV_SHELL_TEST_FAULT");
        taken();
        // The view transform was popped: the same point still hits.
        bool drags = false;
        ASSERT_EQ(host.click(w, cx, cy, 0, &drags), 0);
        EXPECT_TRUE(drags);
        EXPECT_EQ(taken(), "D");
    }
    // The overlay dealt with the failure: a later one is not taken for it.
    Window& controls = host.openWindow(*e, PF_Window_EFFECT, 300, 200);
    EXPECT_EQ(host.draw(controls, 999, {0, 0, 300, 18}), PF_Err_INVALID_CALLBACK);
    EXPECT_NE(host.lastCall().message.find("In plug-in ShellTest"), std::string::npos)
        << host.lastCall().message;
}

TEST_F(OverlayPlugin, BannerIsCentredInWideAreasOnTheHostsBackground) {
    host.config().backgroundColour = {0x8080, 0x4040, 0x2020};
    Window& w = host.openWindow(*e, PF_Window_EFFECT, 500, 200);
    struct Row {
        PF_Rect area;
        const char* paint;
        const char* image;
    } rows[] = {{{0, 10, 400, 70}, "0 10 400 60", "50 15"},
                {{5, 80, 255, 140}, "5 80 250 60", "5 80"}};
    for (const Row& r : rows) {
        ASSERT_EQ(host.draw(w, 1, r.area), 0);
        EXPECT_EQ(host.logOf("PaintRect").back().args, r.paint);
        EXPECT_EQ(host.logOf("DrawImage").back().args, r.image);
    }
    // Painted in the host's background, outside the banner.
    const uint8_t* p = w.canvas.pixel(2, 12);
    EXPECT_EQ(p[0], 128);
    EXPECT_EQ(p[1], 64);
    EXPECT_EQ(p[2], 32);
}

TEST_F(OverlayPlugin, PushButtonFiresOnlyOnAReleaseAfterAPressThatStayed) {
    Window& w = host.openWindow(*e, PF_Window_EFFECT, 300, 200);
    const int go = goIndex();
    const PF_Rect area = {0, 40, 300, 58};
    ASSERT_EQ(host.draw(w, go, area), 0);
    EXPECT_EQ(host.logOf("DrawImage").back().args, "0 40");
    taken();
    // Press, drag out and back in, release: nothing.
    bool drags = false;
    ASSERT_EQ(host.click(w, 200, 50, 0, &drags, go, area), 0);
    EXPECT_TRUE(drags);
    EXPECT_EQ(host.lastEvent.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
    EXPECT_EQ(w.invalidated.size(), 1u);
    ASSERT_EQ(host.drag(w, 20, 50, false, &drags, go, area), 0);
    EXPECT_FALSE(drags);
    EXPECT_EQ(w.invalidated.size(), 2u);
    ASSERT_EQ(host.drag(w, 200, 50, false, &drags, go, area), 0);
    ASSERT_EQ(host.drag(w, 200, 50, true, &drags, go, area), 0);
    EXPECT_EQ(taken(), "");
    // Press, release outside: it fires once.
    ASSERT_EQ(host.click(w, 200, 50, 0, &drags, go, area), 0);
    ASSERT_EQ(host.drag(w, 20, 50, true, &drags, go, area), 0);
    EXPECT_EQ(taken(), "G");
    // The active box is 157 + 2 .. 257 by 4 .. 18 within the area.
    struct Press {
        int x, y;
        const char* fires;
    } presses[] = {{158, 50, ""}, {200, 43, ""}, {258, 50, ""}, {159, 44, "G"}, {257, 58, "G"}};
    for (const Press& p : presses) {
        ASSERT_EQ(host.click(w, p.x, p.y, 0, &drags, go, area), 0);
        ASSERT_EQ(host.drag(w, p.x, p.y, true, &drags, go, area), 0);
        EXPECT_EQ(taken(), p.fires) << p.x << "," << p.y;
    }
    // The runner's recipe.
    ASSERT_EQ(host.pressButton(*e, go), 0);
    EXPECT_EQ(taken(), "G");
}

TEST_F(OverlayPlugin, ACommandTheUserCancelledEndsTheCallAsACancel) {
    host.openWindow(*e, PF_Window_EFFECT, 300, 200);
    taken();
    const int count = host.paramIndex("Count");
    struct Row {
        const char* fault;
        bool press;
        PF_Err result;
    } rows[] = {{"cancel@change", false, PF_Interrupt_CANCEL},
                {"cancel@press", true, PF_Interrupt_CANCEL},
                // A cancel left from the command before does not stop the next.
                {"", false, 0},
                {"", true, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fault);
        setenv("KV_SHELL_TEST_FAULT", r.fault, 1);
        const PF_Err got =
            r.press ? host.pressButton(*e, goIndex()) : host.userChangedParam(*e, count);
        EXPECT_EQ(got, r.result);
        EXPECT_EQ(taken(), r.press ? "G" : "C");
        EXPECT_EQ(host.lastCall().message, "");
    }
}

TEST_F(OverlayPlugin, VantageRunPressesTheButtonOnce) {
    const fs::path dir = fs::path(::testing::TempDir()) / Testing::uniqueName("kv-press-");
    Testing::writePlate(dir, 3);
    taken();
    std::ostringstream out, err;
    EXPECT_EQ(
        runVantage({"--plugin", KV_SHELL_TEST_PLUGIN, "--frames", dir.string(), "--press", "Go"},
                   out, err),
        0)
        << err.str();
    // The runner's own instance opens its three windows, then the press.
    EXPECT_EQ(taken(), "O0O1O2G");
    fs::remove_all(dir);
}

// ---- render ----

class InvertingRender : public OverlayPlugin, public ::testing::WithParamInterface<int> {
protected:
    void makeFootage() override {
        dir = fs::path(::testing::TempDir()) / Testing::uniqueName("kv-invert-");
        footage = &host.project().addFootage("plate", 64, 32, 4, 24, Testing::writePlate(dir, 4));
        Item& c = host.project().addComp("Comp", 64, 32, 24, 4, 2400);
        layer = &host.project().addLayer(*c.comp, footage, "plate");
    }
    void TearDown() override {
        OverlayPlugin::TearDown();
        fs::remove_all(dir);
    }
    // Channel c (A, R, G, B) of the output at (x, y) as a fraction of white.
    double channel(int x, int y, int c) const {
        const World& w = *host.lastOutput();
        const uint8_t* row =
            static_cast<const uint8_t*>(w.def.data) + std::ptrdiff_t(y) * w.def.rowbytes;
        if (w.format == PF_PixelFormat_ARGB128)
            return reinterpret_cast<const float*>(row)[x * 4 + c];
        if (w.format == PF_PixelFormat_ARGB64)
            return reinterpret_cast<const uint16_t*>(row)[x * 4 + c] / 32768.0;
        return row[x * 4 + c] / 255.0;
    }
    fs::path dir;
};

TEST_P(InvertingRender, OutputIsTheInputInverted) {
    host.config().depth = GetParam();
    // Frame 2 of the plate: red 0.25, green 0, blue 1, alpha 1.
    layer->comp->currentTime = 2 * 100;
    for (int down : {1, 2}) {
        SCOPED_TRACE(down);
        host.config().downsampleX = host.config().downsampleY = {1, uint32_t(down)};
        ASSERT_EQ(host.renderSmart(*e), 0) << host.lastCall().message;
        ASSERT_TRUE(host.lastOutput());
        EXPECT_EQ(host.lastOutput()->def.width, 64 / down);
        EXPECT_EQ(host.lastOutput()->def.height, 32 / down);
        const double tol = GetParam() == 8 ? 1.0 / 255 : 1e-4;
        for (int at : {0, 7}) {
            EXPECT_NEAR(channel(at, at, 0), 1.0, tol);
            EXPECT_NEAR(channel(at, at, 1), 0.75, 1.5 / 255);
            EXPECT_NEAR(channel(at, at, 2), 1.0, tol);
            EXPECT_NEAR(channel(at, at, 3), 0.0, tol);
        }
        if (GetParam() == 16) {
            EXPECT_EQ(reinterpret_cast<const uint16_t*>(host.lastOutput()->def.data)[2], 32768);
        }
    }
    if (GetParam() < 32) {
        host.config().downsampleX = host.config().downsampleY = {1, 1};
        ASSERT_EQ(host.renderLegacy(*e), 0) << host.lastCall().message;
        EXPECT_NEAR(channel(3, 3, 1), 0.75, 1.5 / 255);
        EXPECT_NEAR(channel(3, 3, 2), 1.0, 1.0 / 255);
    }
    EXPECT_TRUE(host.allChecksPassed());
}

INSTANTIATE_TEST_SUITE_P(Depths, InvertingRender, ::testing::Values(8, 16, 32));

}  // namespace
