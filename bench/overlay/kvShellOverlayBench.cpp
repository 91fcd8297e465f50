// The plug-in shell's side of the viewer overlay and of the layer masks: a
// whole 1920 x 1080 composition-window draw (a fresh off-screen context,
// the widgets, read-back, row flip, straight alpha, the blit through the
// drawing suites), the pixel steps of the read-back alone, and the mask
// conversions of a 1920 x 1080 layer per depth. Run with
// EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 for llvmpipe.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "kvAEClip.h"
#include "kvAEEntry.h"
#include "kvAEHaldenFunctions.h"
#include "kvAEOverlay.h"
#include "kvAEWrapperHost.h"
#include "kvErrors.h"
#include "kvWidget.h"
#include "kvWidgetManager.h"
#include "kvWrapperEffect.h"

using namespace Halden;
using namespace Halden::AfterEffects;

namespace {

// The comma expression runs the registration during static initialisation and yields true.
// BM_CompositionWindowDraw names the constant in a void cast so that it counts as used.
const bool kTemplatesRegistered = (Exceptions::registerErrorTemplates(), true);
const int kWidth = 1920, kHeight = 1080;

// Drawing suites that take the image as a host would, without copying it.
struct Suites {
    // The braces zero every table, so a suite entry that the constructor does not fill stays a
    // null function pointer. Code that starts calling another entry needs a stub for it here.
    PF_EffectCustomUISuite1 ui{};
    DRAWBOT_DrawbotSuite1 draw{};
    DRAWBOT_SupplierSuite1 supplier{};
    DRAWBOT_SurfaceSuite1 surface{};
    Suites() {
        // The references are dummy handles: the 1 stored here is cast on by GetSupplier and
        // GetSurface and no stub dereferences it. The lambdas capture nothing, which is what lets
        // them convert to the suites' plain function pointers.
        ui.PF_GetDrawingReference = [](PF_ContextH, DRAWBOT_DrawRef* r) -> PF_Err {
            *r = reinterpret_cast<DRAWBOT_DrawRef>(1);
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
            *b = 1;
            return 0;
        };
        supplier.SupportsPixelLayoutARGB = [](DRAWBOT_SupplierRef, DRAWBOT_Boolean* b) -> A_Err {
            *b = 1;
            return 0;
        };
        supplier.NewImageFromBuffer = [](DRAWBOT_SupplierRef, int32_t, int32_t, int32_t,
                                         DRAWBOT_PixelLayout, const void* data,
                                         DRAWBOT_ImageRef* image) -> A_Err {
            // Marks the pixel pointer as used without reading the pixels, so a host's own copy or
            // upload is not part of the measured time.
            benchmark::DoNotOptimize(data);
            *image = reinterpret_cast<DRAWBOT_ImageRef>(2);
            return 0;
        };
        supplier.ReleaseObject = [](DRAWBOT_ObjectRef) -> A_Err { return 0; };
        surface.PaintRect = [](DRAWBOT_SurfaceRef, const DRAWBOT_ColorRGBA*,
                               const DRAWBOT_RectF32*) -> A_Err { return 0; };
        surface.DrawImage = [](DRAWBOT_SurfaceRef, DRAWBOT_ImageRef, const DRAWBOT_PointF32*,
                               float) -> A_Err { return 0; };
    }
};

// One set of tables serves the whole program. It is built on the first call and its address never
// changes, so the pointers that acquire hands out stay valid after release.
Suites& suites() {
    static Suites s;
    return s;
}

// Looks a suite up by name alone and ignores the version asked for. An unknown name leaves the
// pointer null and returns 1; "DRAWBOT Draw Suite" gives the address of the draw table and 0.
int32_t acquire(const char* name, int32_t, const void** suite) {
    const std::string n(name);
    Suites& s = suites();
    *suite = nullptr;
    if (n == "PF Effect Custom UI Suite") *suite = &s.ui;
    if (n == "DRAWBOT Draw Suite") *suite = &s.draw;
    if (n == "DRAWBOT Supplier Suite") *suite = &s.supplier;
    if (n == "DRAWBOT Surface Suite") *suite = &s.surface;
    return *suite ? 0 : 1;
}
int32_t release(const char*, int32_t) {
    return 0;
}

// 500 markers' worth of crosses over the layer.
struct Crosses : public Widget::Widget {
    Crosses() : Widget("Crosses") {}
    void draw() override {
        glPushMatrix();
        multiplyGLMatrix();
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(0.2f, 1.0f, 0.3f, 0.8f);
        glBegin(GL_LINES);
        for (int i = 0; i < 500; ++i) {
            // The steps 37 and 91 share no factor with 1920 and 1080, so the 500 crosses get
            // distinct columns and distinct rows, the same ones on each draw. For i = 52, x is
            // 1924 % 1920 = 4 and y is 4732 % 1080 = 412.
            const float x = float((i * 37) % kWidth), y = float((i * 91) % kHeight);
            glVertex2f(x - 5, y);
            glVertex2f(x + 5, y);
            glVertex2f(x, y - 5);
            glVertex2f(x, y + 5);
        }
        glEnd();
        glPopMatrix();
    }
};

// The smallest effect the shell can host here: one source clip, one integer parameter, an empty
// render and an overlay whose only child is a Crosses widget.
class CrossesEffect : public Wrapper::EffectI {
public:
    explicit CrossesEffect(std::int32_t context) : EffectI(context) {
        readDescription(
            "<effect name='B'><clipset><clip name='source' isSourceclip='true'/></clipset>"
            "<paramset><int name='count'/></paramset></effect>");
    }
    void renderFrame(Wrapper::PixelFormat) override {}
    void createOverlay(Widget::Manager* manager) override { manager->addChild(new Crosses, false); }
};

// Plays the host for one draw event: it fills the records a composition window would pass, makes
// them current, and times repeated draws of a single Overlay.
void BM_CompositionWindowDraw(benchmark::State& state) {
    (void)kTemplatesRegistered;
    SPBasicSuite basic{};
    basic.AcquireSuite = acquire;
    basic.ReleaseSuite = release;
    PF_UtilCallbacks utils{};
    PF_InData in{};
    in.pica_basicP = &basic;
    in.utils = &utils;
    // A step of 100 at a scale of 2500 units per second is 0.04 s, or 25 frames per second.
    in.local_time_step = in.time_step = 100;
    in.time_scale = 2500;
    in.downsample_x = in.downsample_y = {1, 1};
    in.pixel_aspect_ratio = {1, 1};
    in.width = kWidth;
    in.height = kHeight;
    PF_OutData out{};
    PF_Context context{};
    context.w_type = PF_Window_COMP;
    // The event holds a handle, a pointer to a pointer, so the inner pointer needs a variable of
    // its own that lives as long as the event does.
    PF_Context* contextPtr = &context;
    PF_EventExtra extra{};
    extra.contextH = &contextPtr;
    extra.e_type = PF_Event_DRAW;
    extra.viewer_area = {0, 0, kWidth, kHeight};
    // The records are pushed before the host and the overlay are made and popped after both are
    // gone, so their constructors and destructors run with this event current.
    pushZeitgeist(&in, &out, nullptr, nullptr, &extra, PF_Cmd_EVENT);
    {
        auto_ref<Wrapper::EffectFactory> factory(new Wrapper::EffectFactoryTemplate<CrossesEffect>(
            "<factory name='B' contexts='filter' versionMajor='1' versionMinor='0'/>"));
        auto_ref<Host> host(new Host(factory, 4));
        auto_ref<Overlay> overlay(new Overlay(host.get(), PF_Window_COMP));
        // This first draw is not timed. It shows whether drawing works at all and has filled
        // flipBuffer; if not, the benchmark is skipped with an error, not timed on draws that do
        // nothing.
        if (overlay->draw() != 0 || !overlay->flipBuffer) {
            state.SkipWithError("no off-screen GL context");
        } else {
            for (auto _ : state) benchmark::DoNotOptimize(overlay->draw());
        }
        overlay = auto_ref<Overlay>();
    }
    // Balances the push on the skipped path too, since nothing above returns early.
    popZeitgeist();
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_ReadBackPixelSteps(benchmark::State& state) {
    std::vector<unsigned char> read(std::size_t(kWidth) * kHeight * 4), flipped(read.size());
    // The product wraps modulo 256, and as 7 is odd, any 256 consecutive bytes hold every value
    // once: byte 37 gets 259 - 256 = 3. The alphas therefore vary from pixel to pixel.
    for (std::size_t i = 0; i < read.size(); ++i) read[i] = static_cast<unsigned char>(i * 7);
    for (auto _ : state) {
        Overlay::flipRows(read.data(), flipped.data(), kWidth, kHeight);
        // Works in place on the flipped copy only. The next round's flip overwrites that copy from
        // the untouched source, so each round sees the same input and never pixels already
        // divided.
        Overlay::unpremultiplyBGRA(flipped.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(flipped.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kWidth * kHeight);
}

// P is the layer's pixel and M the mask's. Integer channels get ramps kept below white by the
// modulus, channel 0 stepping by 3 and channel 3 by 6; floating channels get the constants 0,
// 0.25, 0.5 and 0.75.
template <class P, class M>
void BM_MaskConversion(benchmark::State& state) {
    typedef typename P::Channel C;
    std::vector<P> pixels(std::size_t(kWidth) * kHeight);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        for (int c = 0; c < 4; ++c)
            pixels[i].v[c] = std::is_integral<C>::value
                                 ? C((i * std::size_t(c + 3)) % std::size_t(P::kWhite))
                                 : C(float(c) * 0.25f);
    PF_LayerDef world{};
    world.data = pixels.data();
    world.width = kWidth;
    world.height = kHeight;
    // The rows are packed without padding, matching the vector that holds them.
    world.rowbytes = kWidth * int(sizeof(P));
    PF_ParamDef record{};
    const float edge[4] = {0, 0, 0, 0};
    const std::int32_t choice = std::int32_t(state.range(0));
    for (auto _ : state) {
        // A new mask each round, so its construction and destruction are timed with the
        // conversion.
        KvTexture<M> mask;
        extractMask<P>(world, record, -1, &mask, LayerGeometry(), edge, choice);
        benchmark::DoNotOptimize(mask.pixels);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kWidth * kHeight);
}

}  // namespace

// The shell asks its plug-in for the effect; this program serves the one above.
std::vector<auto_ref<Wrapper::EffectFactory>> Halden::AfterEffects::pluginEffectFactories(
    const Wrapper::HostDescription&) {
    // Defined outside the unnamed namespace because the shell links to it by name. The description
    // matches the one BM_CompositionWindowDraw builds its own factory from.
    return {auto_ref<Wrapper::EffectFactory>(new Wrapper::EffectFactoryTemplate<CrossesEffect>(
        "<factory name='B' contexts='filter' versionMajor='1' versionMinor='0'/>"))};
}

// Real time bases the results on the wall clock, not on the CPU time of the main thread alone.
BENCHMARK(BM_CompositionWindowDraw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBackPixelSteps)->Unit(benchmark::kMillisecond)->UseRealTime();
// Choices: 1 the luminance, 4 the inverted alpha.
BENCHMARK_TEMPLATE(BM_MaskConversion, PixelARGB8, PixelSingle8)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_MaskConversion, PixelARGB16, PixelSingle16)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_MaskConversion, PixelARGBF, PixelSingleF)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
