// The window overlay on its own: pixel conversions, button geometry and
// captions, the view mapping, and draws and pen events on an instance made
// in the test with drawing suites that keep what they are handed.

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kvAEHaldenFunctions.h"
#include "kvAEOverlay.h"
#include "kvAEProgress.h"
#include "kvAEWrapperHost.h"
#include "kvException.h"
#include "kvWidget.h"
#include "kvWidgetManager.h"
#include "kvWrapperEffect.h"

namespace {

using namespace Halden;
using namespace Halden::AfterEffects;

// ---- Pixel steps, geometry and captions ------------------------------------

TEST(OverlayPixels, StraightAlphaFromPremultiplied) {
    // B, G, R, A per pixel.
    std::vector<unsigned char> px = {64, 32, 128, 128, 10, 20, 30, 0, 255, 255, 255, 255,
                                     1,  0,  0,   1,   0,  0,  1,  0, 200, 100, 50,  100};
    // Channels are scaled by 255 / alpha and truncated: 64 at alpha 128 gives 127.5, stored as
    // 127, and 32 gives 63.75, stored as 63. The last pixel holds 200 at alpha 100, which would be
    // 510, so the result has to stop at 255 instead of wrapping.
    Overlay::unpremultiplyBGRA(px.data(), 3, 2);
    // The two pixels of alpha 0 come back byte for byte, since there is nothing to divide by;
    // alpha itself is left alone throughout.
    const std::vector<unsigned char> want = {127, 63, 255, 128, 10, 20, 30, 0, 255, 255, 255, 255,
                                             255, 0,  0,   1,   0,  0,  1,  0, 255, 255, 127, 100};
    EXPECT_EQ(px, want);
}

TEST(OverlayPixels, RowsAreTurnedTopDown) {
    // Two pixels of four bytes in a single row: the order inside a row must survive, so the output
    // equals the input. The second case has two rows of one pixel, which change places.
    const std::vector<unsigned char> one = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<unsigned char> out(8);
    Overlay::flipRows(one.data(), out.data(), 2, 1);
    EXPECT_EQ(out, one);
    const std::vector<unsigned char> two = {1, 1, 1, 1, 2, 2, 2, 2};
    Overlay::flipRows(two.data(), out.data(), 1, 2);
    EXPECT_EQ(out, (std::vector<unsigned char>{2, 2, 2, 2, 1, 1, 1, 1}));
}

TEST(OverlayPixels, ServableAreas) {
    // The limit applies to each side and is inclusive, and 0 sets none. Without a limit the byte
    // count still decides: 20000 x 20000 x 4 is 1.6e9 and fits a signed 32-bit integer, 30000 x
    // 30000 x 4 is 3.6e9 and does not. The row of -5 x -5 has a positive product, so a check of
    // the product alone would let it through.
    struct Row {
        int w, h, limit;
        bool ok;
    } rows[] = {{0, 10, 0, false},     {10, -1, 0, false},      {1, 1, 0, true},
                {1920, 1080, 0, true}, {20000, 20000, 0, true}, {30000, 30000, 0, false},
                {100, 100, 64, false}, {64, 64, 64, true},      {-5, -5, 0, false}};
    for (const Row& r : rows)
        EXPECT_EQ(Overlay::areaServable(r.w, r.h, r.limit), r.ok) << r.w << "x" << r.h;
}

TEST(OverlayPixels, BannerInBothByteOrders) {
    // 60000 bytes are 300 x 50 pixels of four bytes, the size the centring test further down
    // relies on. An ASSERT, because the loop below uses this length to index both arrays.
    ASSERT_EQ(bannerImageSize, 60000u);
    const unsigned char* argb = bannerImageData1();
    const unsigned char* bgra = bannerImageData2();
    for (std::size_t i = 0; i < bannerImageSize; i += 4) {
        ASSERT_EQ(argb[i], 255) << "opaque";
        for (int k = 0; k < 4; ++k) ASSERT_EQ(bgra[i + k], argb[i + 3 - k]);
    }
}

TEST(OverlayButtons, Geometry) {
    // The button is at most 100 x 18 and shrinks with a smaller area. The expected R values fit
    // the smaller of W and W / 2 + 107: 300 gives 257, 400 gives 307, 213 gives 106 + 107 = 213,
    // while 80 and 100 are held at the width of the area.
    struct Row {
        int W, H, bw, bh, R;
    } rows[] = {{300, 18, 100, 18, 257},
                {80, 30, 80, 18, 80},
                {213, 18, 100, 18, 213},
                {400, 10, 100, 10, 307},
                {100, 18, 100, 18, 100}};
    for (const Row& r : rows) {
        int bw, bh, R, bottom;
        Overlay::buttonGeometry(r.W, r.H, bw, bh, R, bottom);
        EXPECT_EQ(bw, r.bw) << r.W;
        EXPECT_EQ(bh, r.bh) << r.W;
        EXPECT_EQ(R, r.R) << r.W;
        EXPECT_EQ(bottom, 0);
    }
}

TEST(OverlayButtons, CaptionsLoseCharactersUntilTheyFit) {
    // 7 pixels a character; the caption of a 300 x 18 area starts at 164 and
    // ends at 252, room for 12.
    auto width = [](const std::string& s) { return float(7 * s.size()); };
    // From 164 to 252 there are 88 pixels, and twelve characters take 84. "Track Features" needs
    // 98, so it is cut to nine characters plus three dots, again twelve. The dots alone need 21
    // pixels: they fit when the room is exactly 21 and not when it is 20.
    struct Row {
        int x, x1;
        const char* text;
        const char* shown;
    } rows[] = {{164, 252, "Go", "Go"},
                {164, 252, "Track Features", "Track Fea..."},
                {164, 252, "Twelve chars", "Twelve chars"},
                {0, 20, "Solve", ""},
                {0, 21, "Solve", "..."},
                {0, 0, "", ""}};
    for (const Row& r : rows)
        EXPECT_EQ(Overlay::fitLabel(r.x, r.x1, r.text, width), r.shown) << r.text;
}

// ---- An instance with drawing suites that keep what they are handed ---------

struct Canvas {
    // The suite entries below are plain function pointers and can carry no object, so they find
    // the canvas through this pointer. One canvas can be current at a time; the fixture sets it
    // before a host exists and clears it last.
    static Canvas*& self() {
        static Canvas* c = nullptr;
        return c;
    }
    bool prefersBgra = true, supportsArgb = true;
    int drawingRefs = 0;
    std::vector<DRAWBOT_RectF32> painted;
    std::vector<DRAWBOT_PointF32> drawnAt;
    // A copy of the buffer, so that tests can look at the bytes after draw() has returned.
    std::vector<unsigned char> image;
    DRAWBOT_PixelLayout layout = 0;
    int imageWidth = 0, imageHeight = 0;
    int releases = 0;

    // The suites start zeroed and the constructor fills in some of their entries. If the overlay
    // starts to use another suite function, it needs an entry here first, or the call goes through
    // a null pointer.
    PF_EffectCustomUISuite1 ui{};
    DRAWBOT_DrawbotSuite1 draw{};
    DRAWBOT_SupplierSuite1 supplier{};
    DRAWBOT_SurfaceSuite1 surface{};

    Canvas() {
        ui.PF_GetDrawingReference = [](PF_ContextH, DRAWBOT_DrawRef* r) -> PF_Err {
            // Counted so that a test can tell a draw that stopped early from one that reached the
            // drawing suites. The canvas address then serves as the drawing, supplier, surface and
            // image reference: a non-null handle that nobody has to allocate.
            ++self()->drawingRefs;
            *r = reinterpret_cast<DRAWBOT_DrawRef>(self());
            return 0;
        };
        draw.GetSupplier = [](DRAWBOT_DrawRef d, DRAWBOT_SupplierRef* s) -> A_Err {
            *s = reinterpret_cast<DRAWBOT_SupplierRef>(d);
            return 0;
        };
        draw.GetSurface = [](DRAWBOT_DrawRef d, DRAWBOT_SurfaceRef* s) -> A_Err {
            *s = reinterpret_cast<DRAWBOT_SurfaceRef>(d);
            return 0;
        };
        supplier.PrefersPixelLayoutBGRA = [](DRAWBOT_SupplierRef, DRAWBOT_Boolean* b) -> A_Err {
            *b = self()->prefersBgra;
            return 0;
        };
        supplier.SupportsPixelLayoutARGB = [](DRAWBOT_SupplierRef, DRAWBOT_Boolean* b) -> A_Err {
            *b = self()->supportsArgb;
            return 0;
        };
        supplier.NewImageFromBuffer = [](DRAWBOT_SupplierRef, int32_t w, int32_t h, int32_t rb,
                                         DRAWBOT_PixelLayout l, const void* data,
                                         DRAWBOT_ImageRef* image) -> A_Err {
            Canvas& c = *self();
            const auto* p = static_cast<const unsigned char*>(data);
            // The copy covers row bytes times height, while pixel() finds a row from the width
            // times four. The two agree only for rows without padding.
            c.image.assign(p, p + std::size_t(rb) * h);
            c.layout = l;
            c.imageWidth = w;
            c.imageHeight = h;
            *image = reinterpret_cast<DRAWBOT_ImageRef>(&c);
            return 0;
        };
        supplier.ReleaseObject = [](DRAWBOT_ObjectRef) -> A_Err {
            // The references all point at the canvas itself, so a release frees nothing and is
            // merely counted.
            ++self()->releases;
            return 0;
        };
        surface.PaintRect = [](DRAWBOT_SurfaceRef, const DRAWBOT_ColorRGBA*,
                               const DRAWBOT_RectF32* r) -> A_Err {
            self()->painted.push_back(*r);
            return 0;
        };
        surface.DrawImage = [](DRAWBOT_SurfaceRef, DRAWBOT_ImageRef, const DRAWBOT_PointF32* at,
                               float) -> A_Err {
            self()->drawnAt.push_back(*at);
            return 0;
        };
    }
    // Plays the basic suite's lookup. The result is cleared first, so an unknown name leaves null
    // and returns 1. The version matters for the custom UI suite alone; the drawing suites are
    // handed out for whatever version is asked.
    static int32_t acquire(const char* name, int32_t version, const void** suite) {
        Canvas& c = *self();
        const std::string n(name);
        *suite = nullptr;
        if (n == "PF Effect Custom UI Suite" && version == 1) *suite = &c.ui;
        if (n == "DRAWBOT Draw Suite") *suite = &c.draw;
        if (n == "DRAWBOT Supplier Suite") *suite = &c.supplier;
        if (n == "DRAWBOT Surface Suite") *suite = &c.surface;
        return *suite ? 0 : 1;
    }
    // The suites are members of the canvas and live as long as it does, so there is nothing to
    // count or free.
    static int32_t release(const char*, int32_t) { return 0; }
    // B, G, R, A of the image's pixel (x, y), whatever its layout.
    std::vector<int> pixel(int x, int y) const {
        const unsigned char* p = &image[(std::size_t(y) * imageWidth + x) * 4];
        if (layout == kDRAWBOT_PixelLayout_32BGRA_Straight) return {p[0], p[1], p[2], p[3]};
        // The other layout stores A, R, G, B; reading it backwards gives the same B, G, R, A
        // order, and one expectation serves both layouts.
        return {p[3], p[2], p[1], p[0]};
    }
};

// Writes (R, G, B, A) = (128, 32, 64, 128) over the upper quarter of the
// viewport, unblended, so that exactly those bytes are read back.
struct HalfFill : public Widget::Widget {
    HalfFill() : Widget("HalfFill") {}
    // Reports a hit wherever the pen is, so a pen test needs no particular position.
    int32_t hitTest(GmVec2, GmVec2) override { return Halden::Widget::hitActive; }
    void penDown(GmVec2) override {
        // Thrown before the counter moves, so downs counts completed presses.
        if (throws)
            throw Exceptions::BadValue("unknown()", "tests/Support/AE", __LINE__, "deliberate");
        ++downs;
    }
    void draw() override {
        // With both matrices at identity the vertices are clip coordinates, independent of the
        // view mapping: y from 0.5 to 1 is the top quarter of -1 to 1.
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glDisable(GL_BLEND);
        glColor4ub(128, 32, 64, 128);
        glBegin(GL_QUADS);
        glVertex2f(-1.0f, 0.5f);
        glVertex2f(1.0f, 0.5f);
        glVertex2f(1.0f, 1.0f);
        glVertex2f(-1.0f, 1.0f);
        glEnd();
        glPopMatrix();
        // Each matrix mode has its own stack, so the mode is switched before the second pop. The
        // model-view mode is current again on return.
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
    }
    bool throws = false;
    int downs = 0;
};

// Read inside createOverlay(), so a test has to set it before it makes its overlay.
bool gWithWidget = false;
// The widget of the latest createOverlay() call, kept so that tests can reach its switches and
// counters. A second overlay in the same test replaces it.
HalfFill* gWidget = nullptr;

class OverlayEffect : public Wrapper::EffectI {
public:
    explicit OverlayEffect(std::int32_t context) : EffectI(context) {
        readDescription(
            "<effect name='O'><clipset><clip name='source' isSourceclip='true'/></clipset>"
            "<paramset><int name='count'/></paramset></effect>");
    }
    void renderFrame(Wrapper::PixelFormat) override {}
    // Without a widget the manager gets no child here, and that is the case the test with nothing
    // to draw depends on.
    void createOverlay(Widget::Manager* manager) override {
        if (!gWithWidget) return;
        gWidget = new HalfFill;
        manager->addChild(gWidget, false);
    }
};

const char* const kFactory =
    "<factory name='O' contexts='filter' versionMajor='1' versionMinor='0'/>";

class OverlayUnit : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come first: acquire() dereferences this pointer as soon as anything asks for a
        // suite.
        Canvas::self() = &canvas;
        basic.AcquireSuite = &Canvas::acquire;
        basic.ReleaseSuite = &Canvas::release;
        in.pica_basicP = &basic;
        in.utils = &utils;
        // 100 units a frame at 2500 units a second, which is 25 frames a second.
        in.local_time_step = in.time_step = 100;
        in.time_scale = 2500;
        in.downsample_x = in.downsample_y = {1, 1};
        in.pixel_aspect_ratio = {1, 1};
        in.width = 100;
        in.height = 50;
        context.w_type = PF_Window_LAYER;
        contextPtr = &context;
        // The context handle is a pointer to a pointer, so contextPtr is a member that outlives
        // the event rather than a local of SetUp().
        extra.contextH = &contextPtr;
        extra.e_type = PF_Event_DRAW;
        extra.viewer_area = {0, 0, 100, 50};
        // Makes this call's data current before the host is built; TearDown() undoes it in the
        // opposite order.
        pushZeitgeist(&in, &out, nullptr, nullptr, &extra, PF_Cmd_EVENT);
        auto_ref<Wrapper::EffectFactory> factory(
            new Wrapper::EffectFactoryTemplate<OverlayEffect>(kFactory));
        host = auto_ref<Host>(new Host(factory, 4));
    }
    void TearDown() override {
        // Drops the fixture's reference while the call data and the canvas are still in place, in
        // case the host needs either on its way out.
        host = auto_ref<Host>();
        popZeitgeist();
        Canvas::self() = nullptr;
        gWithWidget = false;
        gWidget = nullptr;
    }
    void window(std::int32_t type) { context.w_type = type; }

    Canvas canvas;
    SPBasicSuite basic{};
    PF_UtilCallbacks utils{};
    PF_InData in{};
    PF_OutData out{};
    PF_Context context{};
    PF_Context* contextPtr = nullptr;
    PF_EventExtra extra{};
    auto_ref<Host> host;
};

// Fixed-point numbers carry 16 fraction bits, so 10 << 16 stands for 10.0. This plays the window's
// source-to-frame mapping as a plain shift.
PF_Err addTenTwenty(void*, PF_FixedPoint* p) {
    p->x += 10 << 16;
    p->y += 20 << 16;
    return 0;
}

TEST_F(OverlayUnit, LayerWindowMappingAndThePointerInWidgetCoordinates) {
    extra.cbs.source_to_frame = addTenTwenty;
    Overlay overlay(host.get(), PF_Window_LAYER);
    GmVec2 t;
    // The frame counts y downwards and the widgets upwards, so the shift of 20 comes back as -20.
    // The pointer follows: x is 30 - 10 = 20, and y is 50 - 40 = 10 from the bottom, less -20,
    // which is 30.
    const GmVec2 s = overlay.computeViewTransform(t);
    EXPECT_EQ(s.x, 1.0f);
    EXPECT_EQ(s.y, 1.0f);
    EXPECT_EQ(t.x, 10.0f);
    EXPECT_EQ(t.y, -20.0f);
    GmVec2 p(30.0f, 40.0f);
    overlay.windowToLayer(p);
    EXPECT_EQ(p.x, 20.0f);
    EXPECT_EQ(p.y, 30.0f);
    // The manager asks its overlay; the answers never change.
    float v[3] = {0, 0, 0};
    EXPECT_FALSE(overlay.getViewport(v));
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[2], 1.0f);
    overlay.requestRedraw();
    // Compared as a whole, so a redraw request that also raised some other flag would fail.
    EXPECT_EQ(out.out_flags, PF_OutFlag_REFRESH_UI);
}

TEST_F(OverlayUnit, NothingToDrawReachesNoDrawingSuite) {
    Overlay overlay(host.get(), PF_Window_COMP);
    EXPECT_EQ(overlay.draw(), 0);
    // Not even the drawing reference is fetched, although draw() reports success.
    EXPECT_EQ(canvas.drawingRefs, 0);
    EXPECT_EQ(host->getError(), 0);
}

TEST_F(OverlayUnit, TheHostGetsTheBufferTopDownInStraightAlpha) {
    gWithWidget = true;
    in.width = 8;
    in.height = 4;
    extra.viewer_area = {0, 0, 8, 4};
    for (bool bgra : {true, false}) {
        SCOPED_TRACE(bgra);
        canvas.prefersBgra = bgra;
        Overlay overlay(host.get(), PF_Window_COMP);
        ASSERT_EQ(overlay.draw(), 0);
        ASSERT_EQ(canvas.imageWidth, 8);
        ASSERT_EQ(canvas.imageHeight, 4);
        EXPECT_EQ(canvas.layout, bgra ? kDRAWBOT_PixelLayout_32BGRA_Straight
                                      : kDRAWBOT_PixelLayout_32ARGB_Straight);
        // The viewport leaves out the last row and column; its upper quarter
        // is buffer row 2 of 4 (counted from the bottom), the host's row 1.
        EXPECT_EQ(canvas.pixel(0, 1), (std::vector<int>{127, 63, 255, 128}));
        // The viewport is 7 x 3, so column 6 is the last one drawn. The quarter covers 2.25 to 3
        // in height, which takes in the centre of row 2 alone. Its bytes 64, 32, 128, 128 become
        // 127, 63, 255, 128 in straight alpha.
        EXPECT_EQ(canvas.pixel(6, 1), (std::vector<int>{127, 63, 255, 128}));
        // Elsewhere the composition window's clear colour, alpha 0, untouched.
        for (int y : {0, 2, 3}) EXPECT_EQ(canvas.pixel(0, y), (std::vector<int>{1, 0, 0, 0})) << y;
        EXPECT_EQ(canvas.painted.back().width, 8.0f);
        EXPECT_EQ(canvas.drawnAt.back().x, 0.0f);
        EXPECT_GE(canvas.releases, 1);
    }
    // A host that takes neither layout gets the frame painted and no image.
    canvas.prefersBgra = canvas.supportsArgb = false;
    // The counts are taken after the loop has drawn. The last draw must leave both as they are,
    // painting no rectangle and drawing no image, and still return 0.
    const std::size_t paints = canvas.painted.size(), images = canvas.drawnAt.size();
    Overlay overlay(host.get(), PF_Window_COMP);
    EXPECT_EQ(overlay.draw(), 0);
    EXPECT_EQ(canvas.painted.size(), paints);
    EXPECT_EQ(canvas.drawnAt.size(), images);
}

TEST_F(OverlayUnit, AThrowingWidgetLeavesTheTransformStackAndRecords512) {
    gWithWidget = true;
    in.width = 8;
    in.height = 4;
    extra.viewer_area = {0, 0, 8, 4};
    extra.e_type = PF_Event_DO_CLICK;
    Overlay overlay(host.get(), PF_Window_COMP);
    Widget::Manager& m = *overlay.getManager();
    // The depth before any pen event. A throw that skipped a pop would leave the stack deeper, and
    // later events would be mapped through a stale transform.
    const std::size_t depth = m.transformStack.size();
    EXPECT_TRUE(overlay.penDown());
    EXPECT_EQ(gWidget->downs, 1);
    // Ends the first press, so that the throwing one starts from a released pen.
    overlay.penUp();
    gWidget->throws = true;
    EXPECT_FALSE(overlay.penDown());
    // The exception does not leave penDown(): it becomes a false result and an error recorded on
    // the host.
    EXPECT_EQ(host->getError(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(m.transformStack.size(), depth);
    // The banner's index in the effect controls is no pen target.
    Overlay controls(host.get(), PF_Window_EFFECT);
    extra.effect_win.index = 1;
    const std::size_t controlsDepth = controls.getManager()->transformStack.size();
    EXPECT_FALSE(controls.penDown());
    EXPECT_EQ(controls.getManager()->transformStack.size(), controlsDepth);
}

TEST_F(OverlayUnit, ImagesAreCentredInFramesAtLeastAsWide) {
    extra.effect_win.index = 1;
    // The image is 300 x 50. In the last row x is 200 - 150 = 50 and y is 10 + 30 - 25 = 15. The
    // second frame is 200 wide, less than the image, so centring would start left of the frame;
    // its own corner is used instead.
    struct Row {
        PF_Rect frame;
        float x, y;
    } rows[] = {{{10, 0, 311, 50}, 10.0f, 0.0f},  // 10 + 150.5 - 150, truncated
                {{10, 0, 210, 50}, 10.0f, 0.0f},  // narrower: at the corner
                {{0, 10, 400, 70}, 50.0f, 15.0f}};
    Overlay overlay(host.get(), PF_Window_EFFECT);
    for (const Row& r : rows) {
        extra.effect_win.current_frame = r.frame;
        ASSERT_EQ(overlay.draw(), 0);
        EXPECT_EQ(canvas.drawnAt.back().x, r.x) << r.frame.right;
        EXPECT_EQ(canvas.drawnAt.back().y, r.y) << r.frame.right;
        // The full image is handed over for each frame, also for the one narrower than it; it is
        // neither scaled nor cropped beforehand.
        EXPECT_EQ(canvas.image.size(), bannerImageSize);
    }
}

}  // namespace
