// The About command of the product's plug-in through the stand-in host: the
// picture over the captured display under the pointer, closed by a click,
// and the text form whenever the picture cannot be shown.

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvAEAbout.h"
#include "kvHeadlessUi.h"
#include "kvHost.h"
#include "kvHostTestFixture.h"

namespace {

using namespace Halden::StandIn;
namespace UI = Halden::Platform;
namespace fs = std::filesystem;

// An uncompressed 24-bit BMP of one colour, bottom-up rows.
void writeBmp(const fs::path& path, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    // BMP rows are padded to a multiple of four bytes, so 3 pixels take 9 bytes of colour and a
    // stride of 12, while 8 pixels fill 24 exactly.
    const int stride = (w * 3 + 3) / 4 * 4;
    // The 54 bytes ahead of the pixels are the 14-byte file header and the 40-byte info header.
    // Header fields not set below stay zero, which for the compression field means uncompressed.
    // An 8 x 8 image comes to 54 + 24 * 8 = 246 bytes.
    std::vector<uint8_t> f(54 + std::size_t(stride) * h, 0);
    // Writes the low byte first whatever the byte order of the machine, as the format requires.
    auto put32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, uint32_t(f.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    // A positive height is what declares the rows to run from the bottom up.
    put32(22, uint32_t(h));
    f[26] = 1;
    f[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Row padding is skipped through the stride and stays zero. Pixels are stored blue
            // first.
            uint8_t* p = &f[54 + std::size_t(y) * stride + std::size_t(x) * 3];
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // when the function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
}

const std::string kTextForm = std::string("Vantage 1.0v10\n\n") + Halden::AfterEffects::aboutNotice;

class About : public ::testing::Test {
protected:
    void SetUp() override {
        // The headless UI is one instance shared by the tests in this process, so its log and
        // script would otherwise carry over from the test before.
        UI::HeadlessUi::instance().reset();
        dir = fs::path(::testing::TempDir()) / Testing::uniqueName("vantage-about-");
        fs::create_directories(dir);
        std::string error;
        ASSERT_TRUE(host.load(KV_VANTAGE_PLUGIN, &error)) << error;
        // No file of this name is created. The path makes dir the plug-in's own folder, which is
        // where the tests put the images it is to find.
        host.config().resourcePath = (dir / "Vantage.so").string();
        // Parameter set-up is left to the tests, because About behaves differently before it.
        ASSERT_EQ(host.globalSetup(), 0);
    }
    void TearDown() override {
        host.unload();
        fs::remove_all(dir);
    }
    PF_Err about() { return host.send(nullptr, PF_Cmd_ABOUT, nullptr, false); }
    // Counts since the last reset of the UI, so a test with several About calls compares
    // differences. A capture that the script makes fail is expected to add no entry.
    int captures() const {
        int n = 0;
        for (const auto& l : UI::HeadlessUi::instance().log()) n += l == "display capture";
        return n;
    }

    Host host;
    fs::path dir;
};

TEST_F(About, BeforeParameterSetUpTheTextFormTouchesNoDisplay) {
    // An image is present, so the text form here comes from the missing parameter set-up and not
    // from a missing picture.
    writeBmp(dir / "Splash.bmp", 8, 8, 255, 255, 255);
    EXPECT_EQ(about(), 0);
    EXPECT_EQ(host.lastCall().message, kTextForm);
    EXPECT_EQ(captures(), 0);
}

TEST_F(About, PictureOnTheDisplayUnderThePointerUntilAClick) {
    ASSERT_EQ(host.paramsSetup(), 0);
    // The two images differ in colour so that a single pixel tells which one was chosen: white for
    // the name with the effect in it, red for the plain one.
    writeBmp(dir / "VantageSplash.bmp", 400, 600, 255, 255, 255);
    writeBmp(dir / "Splash.bmp", 400, 600, 255, 0, 0);
    UI::UiScript& script = UI::HeadlessUi::instance().script();
    // The second display covers x from 1920 up to 3200, so the pointer at 2000 lies on it, 80
    // pixels from its left edge.
    script.displays = {{1, {0, 0, 1920, 1080}}, {2, {1920, 0, 1280, 1024}}};
    script.pointerX = 2000;
    script.pointerY = 100;
    ASSERT_EQ(about(), 0);
    EXPECT_EQ(host.lastCall().message, "");
    const UI::HeadlessUi& ui = UI::HeadlessUi::instance();
    ASSERT_TRUE(ui.displayCaptured());
    ASSERT_TRUE(ui.tapInstalled());
    // This refers to the capture now showing, so it is read only before the first click gives the
    // display back; after that ui.capture() is asked again.
    const UI::DisplayCapture& d = *ui.capture();
    EXPECT_EQ(d.display, 2u);
    ASSERT_EQ(d.width, 1280);
    // The picture's top-left corner on the display: (640 - 200, 1024 - (512 - 300) - 600).
    const int left = 440, top = 212;
    // Four bytes a pixel in the order red, green, blue, alpha, with row 0 at the top of the
    // display.
    auto at = [&](int x, int y) { return &d.rgba[(std::size_t(y) * d.width + x) * 4]; };
    EXPECT_EQ(at(left, top)[0], 255);
    EXPECT_EQ(at(left, top)[1], 255);  // white: the image named after the effect
    // The picture covers columns 440 to 839 and rows 212 to 811. Alpha 0 just outside these limits
    // shows that the rest of the capture is left transparent.
    EXPECT_EQ(at(left - 1, top)[3], 0);
    EXPECT_EQ(at(left + 399, top + 599)[3], 255);
    EXPECT_EQ(at(left + 400, top + 599)[3], 0);
    EXPECT_EQ(at(left, top + 600)[3], 0);
    // Whether any pixel of the picture's rows [y0, y1) and columns [x0, x1) is darkened.
    auto inked = [&](int x0, int x1, int y0, int y1) {
        // Red alone is enough because the picture is pure white; a value under 250 counts as text.
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (at(left + x, top + y)[0] < 250) return true;
        return false;
    };
    // Lines from y h - 80 down in steps of 18 (rows 80, 98, ... from the top);
    // the first is the title, the second empty, the third the description's.
    EXPECT_TRUE(inked(80, 300, 70, 80));
    EXPECT_FALSE(inked(0, 79, 0, 600));
    // The empty second line would stand on row 98, so the rows just above it must be clear. The
    // third line stands on 80 + 2 * 18 = 116.
    EXPECT_FALSE(inked(80, 400, 88, 97));
    EXPECT_TRUE(inked(80, 300, 106, 116));
    EXPECT_FALSE(inked(80, 400, 0, 60));
    // After the last line, "Version 1.0v10" on the baseline 80 above the bottom.
    EXPECT_FALSE(inked(0, 400, 390, 505));
    // The baseline is row 600 - 80 = 520, and the glyphs stand just above it.
    EXPECT_TRUE(inked(80, 160, 511, 520));
    EXPECT_FALSE(inked(200, 400, 500, 600));
    {
        const std::string png = (fs::path(::testing::TempDir()) / "vantage-about.png").string();
        // The file goes beside dir and not into it, so it is still there to look at after
        // TearDown.
        auto out = OIIO::ImageOutput::create(png);
        OIIO::ImageSpec spec(d.width, d.height, 4, OIIO::TypeDesc::UINT8);
        EXPECT_TRUE(out && out->open(png, spec) &&
                    out->write_image(OIIO::TypeDesc::UINT8, d.rgba.data()));
        if (out) out->close();
    }
    // A second About while the picture shows changes nothing.
    EXPECT_EQ(about(), 0);
    EXPECT_EQ(captures(), 1);
    EXPECT_TRUE(ui.tapInstalled());
    // Any button's release gives the display back.
    for (UI::MouseUp button : {UI::MouseUp::Right, UI::MouseUp::Other, UI::MouseUp::Left}) {
        EXPECT_TRUE(UI::HeadlessUi::instance().injectMouseUp(button));
        EXPECT_FALSE(ui.displayCaptured());
        EXPECT_FALSE(ui.tapInstalled());
        // Shows the picture again so that the next button has a display to release. The loop
        // therefore ends with the picture up.
        ASSERT_EQ(about(), 0);
        EXPECT_TRUE(ui.displayCaptured());
    }
    // With only the plain name left that one is shown.
    UI::HeadlessUi::instance().injectMouseUp(UI::MouseUp::Left);
    fs::remove(dir / "VantageSplash.bmp");
    ASSERT_EQ(about(), 0);
    // Green tells the images apart: 0 in the red one, 255 in the white one shown before.
    EXPECT_EQ(ui.capture()->rgba[(std::size_t(top) * 1280 + left) * 4 + 1], 0);
    UI::HeadlessUi::instance().injectMouseUp(UI::MouseUp::Left);
}

TEST_F(About, FailuresGiveTheTextFormAndReleaseTheDisplay) {
    ASSERT_EQ(host.paramsSetup(), 0);
    const UI::HeadlessUi& ui = UI::HeadlessUi::instance();
    UI::UiScript& script = UI::HeadlessUi::instance().script();
    struct Case {
        const char* what;
        // The lambdas capture nothing, which lets them convert to plain function pointers; what
        // they change has to come in as arguments.
        void (*arrange)(const fs::path& dir, UI::UiScript& s, Host& h);
        bool captured;  // whether a capture was tried at all
    } cases[] = {
        {"no image", [](const fs::path&, UI::UiScript&, Host&) {}, false},
        {"undecodable image",
         [](const fs::path& d, UI::UiScript&, Host&) {
             // The file exists and starts with the BMP signature, so this case gets past finding
             // the image and fails in decoding it.
             std::ofstream(d / "Splash.bmp") << "BM not really";
         },
         false},
        {"failed path query",
         [](const fs::path& d, UI::UiScript&, Host& h) {
             writeBmp(d / "Splash.bmp", 4, 4, 1, 2, 3);
             h.faults().failNth("get_platform_data", 1, PF_Err_BAD_CALLBACK_PARAM);
         },
         false},
        {"failed capture",
         [](const fs::path& d, UI::UiScript& s, Host&) {
             writeBmp(d / "Splash.bmp", 4, 4, 1, 2, 3);
             s.captureFails = true;
         },
         false},
        {"failed tap",
         [](const fs::path& d, UI::UiScript& s, Host&) {
             writeBmp(d / "Splash.bmp", 4, 4, 1, 2, 3);
             // The tap fails once the display is already captured. This is the row where the
             // capture is logged and must then be undone before the text form is given.
             s.tapFails = true;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Image and flags are put back first, or a row could fail for the reason of the row before
        // it. Removing a file that does not exist is no error.
        fs::remove(dir / "Splash.bmp");
        script.captureFails = script.tapFails = false;
        const int before = captures();
        c.arrange(dir, script, host);
        EXPECT_EQ(about(), 0);
        EXPECT_EQ(host.lastCall().message, kTextForm);
        EXPECT_FALSE(ui.displayCaptured());
        EXPECT_FALSE(ui.tapInstalled());
        EXPECT_EQ(captures() - before, c.captured ? 1 : 0);
    }
}

TEST_F(About, LinesStayWhenALaterParameterSetUpFails) {
    writeBmp(dir / "Splash.bmp", 200, 200, 255, 255, 255);
    ASSERT_EQ(host.paramsSetup(), 0);
    // The first set-up succeeded and the second one stops at its third parameter. About must still
    // find the lines kept from the first and show the picture.
    host.faults().failNth("add_param", 3, PF_Err_OUT_OF_MEMORY);
    EXPECT_NE(host.paramsSetup(), 0);
    ASSERT_EQ(about(), 0);
    EXPECT_TRUE(UI::HeadlessUi::instance().displayCaptured());
    UI::HeadlessUi::instance().injectMouseUp(UI::MouseUp::Left);
}

}  // namespace
