// Clips read from host layers: the conversions into textures, the clips'
// check-outs as the host counts them, and the host object's smart
// pre-render, layer checkout and render.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvAEClip.h"
#include "kvAEHaldenFunctions.h"
#include "kvAESuite.h"
#include "kvAEWrapperHost.h"
#include "kvException.h"
#include "kvExceptionRecord.h"
#include "kvWrapperEffect.h"
#include "kvWrapperEffectInfo.h"

namespace {

using namespace Halden;
using namespace Halden::AfterEffects;

const float kNoEdge[4] = {0.f, 0.f, 0.f, 0.f};

// Describes the caller's buffer without owning it, so the buffer has to outlive the layer. Fields
// not named here, the origin and extent among them, stay zero.
PF_LayerDef layerOf(void* data, int width, int height, int rowbytes) {
    PF_LayerDef l{};
    l.data = data;
    l.width = width;
    l.height = height;
    l.rowbytes = rowbytes;
    return l;
}

// ---- Conversions -------------------------------------------------------------

TEST(LayerTexture, ColourLayerIsWrappedBottomRowFirst) {
    // 4 x 3 pixels of 4 bytes with rows of 16 bytes: row r holds r in red.
    std::vector<PixelARGB8> host(12);
    // Channels are stored alpha, red, green, blue, so index 1 is red.
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 4; ++i) host[r * 4 + i].v[1] = static_cast<unsigned char>(r);
    PF_LayerDef world = layerOf(host.data(), 4, 3, 16);
    world.origin_x = 5;
    world.origin_y = 7;
    PF_ParamDef record{};
    KvTextureARGB8 texture;
    ASSERT_TRUE(wrapLayer<PixelARGB8>(world, record, -1, &texture, LayerGeometry(), kNoEdge));
    // A negative row size makes texture row 0 the host's last row and steps back from there. Hence
    // texel (0, 0) reads 2, from host row 2, and texel (3, 2) reads 0, from host row 0.
    EXPECT_EQ(texture.rowBytes, -16);
    EXPECT_EQ(texture.width(), 4);
    EXPECT_EQ(texture.height(), 3);
    EXPECT_EQ(texture.texel(0, 0).v[1], 2);
    EXPECT_EQ(texture.texel(3, 2).v[1], 0);
    EXPECT_EQ(texture.x.origin, 5);
    EXPECT_EQ(texture.y.origin, 7);
    // A smart-render layer's y is flipped against the output's extent.
    LayerGeometry flipped;
    flipped.flip = true;
    flipped.flipBase = 50 + 2 * 4;  // extent bottom 50, output origin y 4
    ASSERT_TRUE(wrapLayer<PixelARGB8>(world, record, 3, &texture, flipped, kNoEdge));
    // 58 - 3 - 7 = 48, where the unflipped call above kept the layer's own 7.
    EXPECT_EQ(texture.y.origin, 58 - 3 - 7);
    // Another texture type is refused and left alone.
    KvTextureARGB16 other;
    EXPECT_FALSE(wrapLayer<PixelARGB8>(world, record, -1, &other, LayerGeometry(), kNoEdge));
    EXPECT_EQ(other.pixels, nullptr);
}

// Runs one pixel of type P through extractMask once for each choice and returns the mask values as
// floats, so the depths compare alike. Results are appended to ok without clearing it, which lets
// a test gather several calls before checking.
template <class P, class M>
std::vector<float> masksOf(P pixel, std::vector<std::int32_t> choices, std::vector<bool>* ok) {
    std::vector<float> values;
    for (std::int32_t choice : choices) {
        P host[1] = {pixel};
        PF_LayerDef world = layerOf(host, 1, 1, sizeof(P));
        PF_ParamDef record{};
        KvTexture<M> mask;
        const bool done =
            extractMask<P>(world, record, -1, &mask, LayerGeometry(), kNoEdge, choice);
        ok->push_back(done);
        // A mask without pixels gives -1000, a value none of the expected masks has, so a refusal
        // cannot pass for a black mask.
        values.push_back(mask.pixels ? float(mask.texel(0, 0).v[0]) : -1000.f);
    }
    return values;
}

TEST(LayerTexture, MaskOperationsPerDepth) {
    std::vector<bool> ok;
    PixelARGB8 p8;
    p8.v[0] = 255, p8.v[1] = 30, p8.v[2] = 60, p8.v[3] = 90;
    // Choice 1 gives 60, which is the mean of 30, 60 and 90 and also the green value; choice 2 is
    // its inverse, 255 - 60 = 195. Choices 3 and 4 are alpha and inverted alpha. For this opaque
    // pixel 5 to 8 repeat the same four values.
    EXPECT_EQ((masksOf<PixelARGB8, PixelSingle8>(p8, {1, 2, 3, 4, 5, 6, 7, 8}, &ok)),
              (std::vector<float>{60, 195, 255, 0, 60, 195, 255, 0}));
    PixelARGB16 p16;
    p16.v[0] = 40000, p16.v[1] = p16.v[2] = p16.v[3] = 0;
    // Full scale at 16 bits is 32768 here, so the alpha of 40000 is limited to it and its inverse
    // is 0.
    EXPECT_EQ((masksOf<PixelARGB16, PixelSingle16>(p16, {3, 4}, &ok)),
              (std::vector<float>{32768, 0}));
    PixelARGBF pf;
    pf.v[0] = 1.f, pf.v[1] = pf.v[2] = pf.v[3] = 2.f;
    // Float values are not limited: 2 stays 2 and its inverse is 1 - 2 = -1.
    EXPECT_EQ((masksOf<PixelARGBF, PixelSingleF>(pf, {1, 2}, &ok)), (std::vector<float>{2, -1}));
    for (bool b : ok) EXPECT_TRUE(b);
    // No choice parameter: a black mask; choices 0 and 9: an empty mask, false.
    ok.clear();
    EXPECT_EQ((masksOf<PixelARGB8, PixelSingle8>(p8, {-1, 0, 9}, &ok)),
              (std::vector<float>{0, -1000, -1000}));
    EXPECT_EQ(ok, (std::vector<bool>{true, false, false}));
}

TEST(LayerTexture, EdgeColourBecomesTheFillValues) {
    const float edge[4] = {1.f, 0.5f, 0.f, 2.f};  // red, green, blue, alpha
    // The edge colour comes as red, green, blue, alpha and goes out alpha first. The alpha of 2 is
    // limited to full scale, 255, and 0.5 * 255 = 127.5 is cut down to 127.
    const PixelARGB8 fill = colourToPixel<PixelARGB8>(edge);
    EXPECT_EQ(int(fill.v[0]), 255);
    EXPECT_EQ(int(fill.v[1]), 255);
    EXPECT_EQ(int(fill.v[2]), 127);
    EXPECT_EQ(int(fill.v[3]), 0);
    PixelARGB8 host[1] = {};
    PF_LayerDef world = layerOf(host, 1, 1, 4);
    PF_ParamDef record{};
    KvTextureSingle8 mask;
    ASSERT_TRUE(extractMask<PixelARGB8>(world, record, -1, &mask, LayerGeometry(), edge, 1));
    // The fill goes through the same operation as the pixels: choice 1 turns the edge colour 1,
    // 0.5, 0 into 0.5, stored as 127.
    EXPECT_EQ(int(mask.fillValue.v[0]), 127);
}

TEST(LayerTexture, CropToFractionsOfTheRegion) {
    std::vector<PixelARGB8> host(1000 * 2);
    PF_LayerDef world = layerOf(host.data(), 1000, 2, 4000);
    world.origin_x = 20;
    PF_ParamDef record{};
    KvTextureARGB8 texture;
    ASSERT_TRUE(wrapLayer<PixelARGB8>(world, record, -1, &texture, LayerGeometry(), kNoEdge));
    const double crop[4] = {0.1, 0.9, 0.0, 1.0};
    // The region is 1000 wide from x 20, so the fractions 0.1 and 0.9 fall at 120 and 920 and
    // leave 800 columns. The vertical fractions 0 and 1 keep both rows.
    Clip::cropToRegion(texture, GmBox2(20.f, 1020.f, 0.f, 2.f), crop);
    EXPECT_EQ(texture.x.origin, 120);
    EXPECT_EQ(texture.width(), 800);
    EXPECT_EQ(texture.height(), 2);
}

// ---- Clips on a counting host --------------------------------------------------

class TwoClipEffect : public Wrapper::EffectI {
public:
    // The effect describes itself in its constructor: a source clip, an optional colour clip and
    // an optional mask clip. The layout lists the two optional clips but not the source, which the
    // tests find at layer index 0.
    explicit TwoClipEffect(std::int32_t context) : EffectI(context) {
        readDescription(
            "<effect name='C'><clipset><clip name='source' isSourceclip='true'/>"
            "<clip name='other' optional='true'/><clip name='matte' clipplanes='mask'"
            " optional='true'/></clipset><paramset><int name='count'/></paramset>"
            "<layout><hierarchy><param name='other'/><param name='matte'/><param name='count'/>"
            "</hierarchy></layout></effect>");
    }
    // Draws nothing; the count lets a test see that the render driver reached the effect.
    void renderFrame(Wrapper::PixelFormat) override { ++renders; }
    int renders = 0;
};

const char* const kFactory =
    "<factory name='C' contexts='filter' versionMajor='1' versionMinor='0'"
    " fieldRenderTwiceAlways='false'/>";

// Stands in for the host's callbacks and suites and counts what goes out and comes back. Its layer
// points into its own pixels, so a copy would still refer to the original's buffer.
struct CountingHost {
    // The callbacks are plain functions with no pointer to an object, so they find the fake
    // through this static. The fixture sets it before the first call and clears it at the end; one
    // fake can be active at a time.
    static CountingHost*& self() {
        static CountingHost* s = nullptr;
        return s;
    }
    // Has to be declared before layer, whose initialiser takes the address of this buffer.
    std::vector<PixelARGB8> pixels = std::vector<PixelARGB8>(4 * 3);
    PF_LayerDef layer = layerOf(pixels.data(), 4, 3, 16);
    PF_PixelFormat format = PF_PixelFormat_ARGB32;
    PF_Err checkoutError = 0;
    int checkouts = 0, checkins = 0, pixelCheckouts = 0;
    std::vector<std::int32_t> times;
    bool noLayer = false;

    static PF_Err checkout(PF_ProgPtr, int32_t, int32_t time, int32_t, uint32_t,
                           PF_ParamDef* param) {
        CountingHost& h = *self();
        // A refused check-out is not counted, so the two counters can still be compared after a
        // failure.
        if (h.checkoutError) return h.checkoutError;
        ++h.checkouts;
        h.times.push_back(time);
        // With noLayer set the record stays all zero, a parameter whose layer has no data, while
        // the call itself succeeds and counts as a check-out.
        std::memset(param, 0, sizeof *param);
        if (!h.noLayer) param->u.ld = h.layer;
        return 0;
    }
    static PF_Err checkin(PF_ProgPtr, PF_ParamDef*) {
        // Does not look at which record comes back. The tests therefore prove balance by number,
        // not by identity.
        ++self()->checkins;
        return 0;
    }
    static PF_Err pixelFormat(const PF_LayerDef*, PF_PixelFormat* format) {
        *format = self()->format;
        return 0;
    }
    // Smart render's way to a layer has a counter of its own and leaves checkouts and checkins
    // alone.
    static PF_Err layerPixels(PF_ProgPtr, int32_t, PF_LayerDef** world) {
        ++self()->pixelCheckouts;
        *world = &self()->layer;
        return 0;
    }
    // Suites are matched by name, some by version too. Any other request leaves a null suite and
    // returns an error.
    static int32_t acquire(const char* name, int32_t version, const void** suite) {
        CountingHost& h = *self();
        const std::string n(name);
        *suite = nullptr;
        if (n == "PF World Suite") *suite = &h.world;
        if (n == "AEGP PF Interface Suite") *suite = &h.pfi;
        if (n == "AEGP Layer Suite" && version == 11) *suite = &h.layers;
        if (n == "AEGP Item Suite" && version == 13) *suite = &h.items;
        if (n == "AEGP Comp Suite" && version == 14) *suite = &h.comps;
        return *suite ? 0 : 1;
    }
    // A precomposition of layers with (offset, duration) in host time units.
    std::vector<std::pair<A_long, A_long>> inner;
    // These tables start out zeroed and their functions are null until installComposition fills
    // them, which a test has to do before it asks for a precomposition's frame range.
    AEGP_PFInterfaceSuite1 pfi{};
    AEGP_LayerSuite11 layers{};
    AEGP_ItemSuite13 items{};
    AEGP_CompSuite14 comps{};
    // Makes the effect's layer show a composition whose layers are the entries of inner. The
    // handles are made-up numbers which the fake converts back and never follows as pointers.
    void installComposition() {
        pfi.AEGP_GetEffectLayer = [](PF_ProgPtr, AEGP_LayerH* layer) -> A_Err {
            *layer = reinterpret_cast<AEGP_LayerH>(1000);
            return 0;
        };
        layers.AEGP_GetLayerSourceItem = [](AEGP_LayerH, AEGP_ItemH* item) -> A_Err {
            *item = reinterpret_cast<AEGP_ItemH>(1);
            return 0;
        };
        items.AEGP_GetItemType = [](AEGP_ItemH, AEGP_ItemType* type) -> A_Err {
            *type = AEGP_ItemType_COMP;
            return 0;
        };
        comps.AEGP_GetCompFromItem = [](AEGP_ItemH, AEGP_CompH* comp) -> A_Err {
            *comp = reinterpret_cast<AEGP_CompH>(1);
            return 0;
        };
        comps.AEGP_GetCompNumLayers = [](AEGP_CompH, int32_t* n) -> A_Err {
            *n = int32_t(self()->inner.size());
            return 0;
        };
        comps.AEGP_GetCompLayerByIndex = [](AEGP_CompH, int32_t k, AEGP_LayerH* layer) -> A_Err {
            *layer = reinterpret_cast<AEGP_LayerH>(std::intptr_t(k + 1));
            return 0;
        };
        layers.AEGP_GetLayerOffset = [](AEGP_LayerH layer, A_Time* t) -> A_Err {
            t->value = self()->inner[std::size_t(reinterpret_cast<std::intptr_t>(layer)) - 1].first;
            // The same scale as the fixture's time_scale, so offsets and durations are in the
            // units of current_time.
            t->scale = 2500;
            return 0;
        };
        layers.AEGP_GetLayerDuration = [](AEGP_LayerH layer, AEGP_LTimeMode, A_Time* t) -> A_Err {
            t->value =
                self()->inner[std::size_t(reinterpret_cast<std::intptr_t>(layer)) - 1].second;
            t->scale = 2500;
            return 0;
        };
    }
    static int32_t release(const char*, int32_t) { return 0; }
    PF_WorldSuite2 world{};
};

class ClipRead : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because the callbacks installed below go through this pointer.
        CountingHost::self() = &fake;
        fake.world.PF_GetPixelFormat = &CountingHost::pixelFormat;
        basic.AcquireSuite = &CountingHost::acquire;
        basic.ReleaseSuite = &CountingHost::release;
        in.pica_basicP = &basic;
        in.utils = &utils;
        in.inter.checkout_param = &CountingHost::checkout;
        in.inter.checkin_param = &CountingHost::checkin;
        // 2500 units a second in steps of 100 make 25 frames a second, so the current time of 200
        // is frame 2. The tests pass frames such as 2.0 and expect host times such as 200.
        in.local_time_step = 100;
        in.time_step = 100;
        in.time_scale = 2500;
        in.current_time = 200;
        in.downsample_x = in.downsample_y = {1, 1};
        in.pixel_aspect_ratio = {1, 1};
        // The output shares the fake's pixels; the tests look at counts and geometry, not at what
        // is drawn into it.
        output = layerOf(fake.pixels.data(), 4, 3, 16);
        output.extent_hint = {0, 0, 4, 3};
        smartCallbacks.checkout_layer_pixels = &CountingHost::layerPixels;
        smart.cb = &smartCallbacks;
        // Makes this the current call before the host object exists. The tests later change the
        // command, extra data and parameters of this entry through currentZeitgeist().
        pushZeitgeist(&in, &out, &output, nullptr, nullptr, PF_Cmd_RENDER);
        auto_ref<Wrapper::EffectFactory> factory(
            new Wrapper::EffectFactoryTemplate<TwoClipEffect>(kFactory));
        try {
            // Building the host reads the descriptions and can throw a string or an exception
            // object. Both become fatal failures, after which the test body does not run.
            host = auto_ref<Host>(new Host(factory, 4));
        } catch (const std::string& s) {
            FAIL() << s;
        } catch (Exceptions::ExceptionI& e) {
            FAIL() << e.className() << " " << Exceptions::messageText(e.record());
        }
    }
    void TearDown() override {
        // The host object goes first, while the call and the fake that its destruction might use
        // are still in place.
        host = auto_ref<Host>();
        popZeitgeist();
        CountingHost::self() = nullptr;
    }
    Clip* clip(const char* name) { return host->findClip(name); }

    CountingHost fake;
    SPBasicSuite basic{};
    PF_UtilCallbacks utils{};
    PF_InData in{};
    PF_OutData out{};
    PF_LayerDef output{};
    PF_SmartRenderCallbacks smartCallbacks{};
    PF_SmartRenderExtra smart{};
    auto_ref<Host> host;
};

TEST_F(ClipRead, HostClipsByNameWithTheirLayerIndices) {
    ASSERT_NE(clip("Output"), nullptr);
    // The output has no layer parameter and reports -1; the source is layer 0 and other clips come
    // after it.
    EXPECT_EQ(clip("Output")->layerIndex(), -1);
    EXPECT_EQ(clip("source")->layerIndex(), 0);
    EXPECT_GT(clip("other")->layerIndex(), 0);
    EXPECT_EQ(clip("nothing"), nullptr);
    EXPECT_EQ(host->getClip("other"), clip("other"));
    EXPECT_EQ(host->effect->getClip("other", true)->hostClip, clip("other"));
}

TEST_F(ClipRead, QueriesCheckInWhatTheyCheckOut) {
    EXPECT_TRUE(clip("source")->isConnected());
    EXPECT_TRUE(clip("Output")->isConnected());
    // Source and output answer without asking the host. Only an optional layer has to be checked
    // out to see whether it is there.
    EXPECT_EQ(fake.checkouts, 0);
    EXPECT_TRUE(clip("other")->isConnected());
    fake.format = PF_PixelFormat_ARGB64;
    // The upper 32 bits hold the bits per channel, 16 for ARGB64.
    EXPECT_EQ(clip("other")->getPixelFormat(), (std::uint64_t(16) << 32) | 2);
    const GmBox2 box = clip("other")->getRegionOfDefinition(-1, 2.0);
    EXPECT_EQ(box.x1, 4.f);
    EXPECT_EQ(box.y1, 3.f);
    // One check-out each for the connection, the pixel format and the region, all returned before
    // the query ends.
    EXPECT_EQ(fake.checkouts, 3);
    EXPECT_EQ(fake.checkins, 3);
    fake.format = KV_FOURCC('x', 'x', 'x', 'x');
    // An unknown host format leaves the upper half zero. fetchImage then refuses the layer but
    // still has to return what it checked out.
    EXPECT_EQ(clip("other")->getPixelFormat(), std::uint64_t(2));
    KvTextureARGB8 texture;
    EXPECT_FALSE(clip("other")->fetchImage(texture, 1, -1, nullptr, 2.0));
    EXPECT_EQ(fake.checkouts, fake.checkins);
    // A layer parameter set to no layer.
    fake.noLayer = true;
    EXPECT_FALSE(clip("other")->isConnected());
    EXPECT_FALSE(clip("other")->fetchImage(texture, 1, -1, nullptr, 2.0));
}

TEST_F(ClipRead, CheckoutFailures) {
    fake.checkoutError = PF_Interrupt_CANCEL;
    EXPECT_THROW(clip("other")->isConnected(), Exceptions::AfterEffects::InterruptedCritical);
    EXPECT_EQ(host->getError(), PF_Interrupt_CANCEL);
    // The host object keeps the first error until it is cleared, so the next case would otherwise
    // see the cancel.
    host->clearError();
    fake.checkoutError = 7;
    try {
        clip("other")->isConnected();
        ADD_FAILURE() << "no exception";
    } catch (Exceptions::AfterEffects::ClipCheckoutFailed& e) {
        EXPECT_STREQ(e.className(), "ClipCheckoutFailed");
        // The exception carries its own code, 4, while the host object keeps the 7 that the
        // callback returned.
        EXPECT_EQ(e.errorCode(), 4);
    }
    EXPECT_EQ(host->getError(), 7);
    // The pixel format turns a cancel into a checkout failure as well.
    host->clearError();
    fake.checkoutError = PF_Interrupt_CANCEL;
    EXPECT_THROW(clip("other")->getPixelFormat(), Exceptions::AfterEffects::ClipCheckoutFailed);
}

TEST_F(ClipRead, ColourTextureChecksInOnceMaskBeforeItReturns) {
    {
        KvTextureARGB8 texture;
        ASSERT_TRUE(clip("other")->fetchImage(texture, 1, -1, nullptr, 3.0));
        // Frame 3 at 100 units a frame is asked for as time 300, independent of the current time
        // of 200.
        EXPECT_EQ(fake.times.back(), 300);
        const int open = fake.checkouts - fake.checkins;
        EXPECT_EQ(open, 1);
        KvTextureARGB8 shared;
        // Two textures now share one check-out. When both go at the end of the scope, the layer
        // must be returned once and not twice.
        shared.build(texture);
    }
    EXPECT_EQ(fake.checkouts, fake.checkins);
    // The matte's component choice comes with the standard parameters; the
    // call's own parameters say "Luminance" (second in the popup), of a grey
    // layer.
    PF_ParamDef popup{};
    popup.param_type = PF_Param_POPUP;
    popup.u.pd.value = 2;
    const std::int32_t choice =
        host->paramIndex(host->effect->getClip("matte", true)->maskComponentChoiceParam, true);
    // All entries point at the same popup record, so whichever index is read says 2. The size
    // choice + 1 makes the wanted index the last valid one.
    std::vector<PF_ParamDef*> params(std::size_t(choice) + 1, &popup);
    currentZeitgeist()->params = params.data();
    in.num_params = choice + 1;
    for (PixelARGB8& p : fake.pixels) p.v[0] = 255, p.v[1] = p.v[2] = p.v[3] = 90;
    KvTextureSingle8 mask;
    ASSERT_TRUE(clip("matte")->fetchImage(mask, 2, -1, nullptr, 2.0));
    // The mask is still alive here: it has pixels of its own, so the layer can go back before
    // fetchImage returns.
    EXPECT_EQ(fake.checkouts, fake.checkins);
    EXPECT_EQ(mask.width(), 4);
    // Grey 90 comes out unchanged. Operation 2 of extractMask would give 255 - 90 = 165, so the
    // popup's value is not the operation number itself.
    EXPECT_EQ(int(mask.texel(1, 1).v[0]), 90);
    // The vector is local to this test, so the call must not keep pointing at it during TearDown.
    currentZeitgeist()->params = nullptr;
}

TEST_F(ClipRead, TextureOutlivingItsCallIsCheckedInWhenTheCallEnds) {
    auto texture = std::make_unique<KvTextureARGB8>();
    // A second call on top of the fixture's, so that it can end while the heap-allocated texture
    // lives on.
    pushZeitgeist(&in, &out, &output, nullptr, nullptr, PF_Cmd_EVENT);
    ASSERT_TRUE(clip("other")->fetchImage(*texture, 1, -1, nullptr, 2.0));
    EXPECT_EQ(fake.checkouts - fake.checkins, 1);
    popZeitgeist();
    EXPECT_EQ(fake.checkouts, fake.checkins);
    texture.reset();  // nothing more goes back through another call
    EXPECT_EQ(fake.checkouts, fake.checkins);
}

// Calls nested inside the one that checked a layer out move its record on
// the call stack; the layer still goes back when that call ends, once.
TEST_F(ClipRead, ALayerGoesBackWithItsCallThroughNestedCalls) {
    auto texture = std::make_unique<KvTextureARGB8>();
    pushZeitgeist(&in, &out, &output, nullptr, nullptr, PF_Cmd_EVENT);
    ASSERT_TRUE(clip("other")->fetchImage(*texture, 1, -1, nullptr, 2.0));
    // Five more calls, enough to make the call stack grow past the record that owns the layer.
    // Ending them must not return it, as the count of one open check-out shows.
    for (int depth = 0; depth < 5; ++depth)
        pushZeitgeist(&in, &out, &output, nullptr, nullptr, PF_Cmd_EVENT);
    for (int depth = 0; depth < 5; ++depth) popZeitgeist();
    EXPECT_EQ(fake.checkouts - fake.checkins, 1);
    popZeitgeist();
    EXPECT_EQ(fake.checkouts, fake.checkins);
    // A later call in the same place on the stack does not take it for its own.
    pushZeitgeist(&in, &out, &output, nullptr, nullptr, PF_Cmd_EVENT);
    // The texture dies inside a new call at the same depth as the one that checked its layer out.
    // It must not return the layer again, so the counters stay equal.
    texture.reset();
    popZeitgeist();
    EXPECT_EQ(fake.checkouts, fake.checkins);
}

TEST_F(ClipRead, SmartRenderLayersAreNeverCheckedIn) {
    currentZeitgeist()->cmd = PF_Cmd_SMART_RENDER;
    currentZeitgeist()->extra = &smart;
    // Smart render does not check layers out by parameter but looks up an id recorded earlier by
    // clip name and layer time. Id 4 is stored for frame 2, so frame 3 finds nothing and gives -1.
    host->storeLayerCheckout("other", 4, 2.0);
    EXPECT_EQ(host->findCheckoutId("other", 2.0), 4);
    EXPECT_EQ(host->findCheckoutId("other", 3.0), -1);
    {
        KvTextureARGB8 texture;
        ASSERT_TRUE(clip("other")->fetchImage(texture, 1, -1, nullptr, 2.0));
        EXPECT_EQ(fake.pixelCheckouts, 1);
    }
    // isConnected's own check-out is balanced; the callbacks' layer is left.
    EXPECT_EQ(fake.checkouts, fake.checkins);
    EXPECT_EQ(fake.checkouts, 1);
}

TEST_F(ClipRead, PrecompositionSpansItsLayers) {
    fake.installComposition();
    double first = 0, last = 0;
    // Frames are units divided by 100, and the last one is inclusive: (300 + 500) / 100 - 1 = 7,
    // and (-200 + 400) / 100 - 1 = 1. The range is the earliest start and the latest end over both
    // layers.
    fake.inner = {{300, 500}, {-200, 400}};  // frames 3..7 and -2..1
    EXPECT_EQ(clip("source")->getFrameRange(first, last), 2);
    EXPECT_EQ(first, -2.0);
    EXPECT_EQ(last, 7.0);
    // Every layer ends before frame 0: the last frame is still the latest end.
    fake.inner = {{-900, 300}, {-500, 200}};  // frames -9..-7 and -5..-4
    EXPECT_EQ(clip("source")->getFrameRange(first, last), 2);
    EXPECT_EQ(first, -9.0);
    EXPECT_EQ(last, -4.0);
    fake.inner.clear();
    EXPECT_EQ(clip("source")->getFrameRange(first, last), 0);
}

TEST_F(ClipRead, CheckoutIdsAreUniqueAcrossFrames) {
    // The last argument is the layer's time. The frame a record belongs to is the current one, so
    // these two are filed under frame 2 and the one stored after current_time changes under frame
    // 7.
    host->storeLayerCheckout("other", 0, 2.0);
    host->storeLayerCheckout("other", 1, 5.0);
    in.current_time = 700;
    // Ids 0 and 1 belong to another frame and still count as taken, so the first free one is 2.
    EXPECT_EQ(host->nextFreeCheckoutId(0), 2);
    host->storeLayerCheckout("other", 2, 9.0);
    EXPECT_EQ(host->nextFreeCheckoutId(0), 3);
    double t = 0;
    // Looks at the current frame's records alone: it finds id 2 with layer time 9, not the ids 0
    // and 1 filed under frame 2.
    EXPECT_EQ(host->firstLayerCheckout("other", t), 2);
    EXPECT_EQ(t, 9.0);
    // Drops what was filed under frame 7, the record for layer time 9 included, and so frees id 2
    // again.
    host->eraseLayerCheckouts(7.0);
    EXPECT_EQ(host->nextFreeCheckoutId(0), 2);
}

TEST_F(ClipRead, RenderRunsTheDriverAndErasesTheFrame) {
    host->storeLayerCheckout("other", 0, 2.0);
    EXPECT_EQ(host->render((std::uint64_t(8) << 32) | 2), 0);
    EXPECT_EQ(static_cast<TwoClipEffect*>(host->effect.get())->renders, 1);
    // Rendering frame 2 removes the check-outs filed under it, so that they do not pile up from
    // frame to frame.
    EXPECT_EQ(host->findCheckoutId("other", 2.0), -1);
    // The render planes exist during a render only; asking afterwards is an error and not an empty
    // answer.
    EXPECT_THROW(host->getRenderPlanes(), Exceptions::IncorrectUsage);
}

struct PreRenderLog {
    static PreRenderLog*& self() {
        static PreRenderLog* s = nullptr;
        return s;
    }
    std::vector<PF_LRect> rects;
    std::vector<std::int32_t> ids, times, indices;
    // Notes the arguments and answers with the requested rectangle as the result and the full 4 x
    // 3 layer as the largest one, so the test can tell the two apart in the output.
    static PF_Err checkoutLayer(PF_ProgPtr, int32_t index, int32_t id, const PF_RenderRequest* req,
                                int32_t time, int32_t, uint32_t, PF_CheckoutResult* result) {
        PreRenderLog& l = *self();
        l.rects.push_back(req->rect);
        l.ids.push_back(id);
        l.times.push_back(time);
        l.indices.push_back(index);
        result->result_rect = req->rect;
        result->max_result_rect = {0, 0, 4, 3};
        return 0;
    }
};

TEST_F(ClipRead, PreRenderChecksTheSourceOutAtTheRequest) {
    PreRenderLog log;
    PreRenderLog::self() = &log;
    PF_PreRenderInput input{};
    input.output_request.rect = {1, 0, 3, 2};
    PF_PreRenderOutput output{};
    PF_PreRenderCallbacks callbacks{};
    callbacks.checkout_layer = &PreRenderLog::checkoutLayer;
    PF_PreRenderExtra extra{&input, &output, &callbacks};
    currentZeitgeist()->cmd = PF_Cmd_SMART_PRE_RENDER;
    currentZeitgeist()->extra = &extra;
    // The source counts as connected without a check-out, so with the others empty exactly one
    // layer is requested.
    fake.noLayer = true;  // the other clips are not connected
    EXPECT_EQ(host->preRender(), 0);
    ASSERT_EQ(log.rects.size(), 1u);
    EXPECT_EQ(log.indices[0], 0);
    EXPECT_EQ(log.times[0], 200);
    EXPECT_EQ(log.rects[0].left, 1);
    EXPECT_EQ(log.rects[0].right, 3);
    EXPECT_EQ(log.rects[0].top, 0);
    EXPECT_EQ(log.rects[0].bottom, 2);
    // The effect's own result repeats the source's: 3 is the request's right edge and 4 the
    // layer's full width.
    EXPECT_EQ(output.result_rect.right, 3);
    EXPECT_EQ(output.max_result_rect.right, 4);
    // The id given to the host is filed under frame 2, which is time 200; smart render uses it
    // below to find the pixels.
    EXPECT_EQ(host->findCheckoutId("source", 2.0), log.ids[0]);
    EXPECT_EQ(fake.checkouts, fake.checkins);
    // At smart render the recorded checkout's pixels and the output.
    smartCallbacks.checkout_output = [](PF_ProgPtr, PF_LayerDef** world) -> PF_Err {
        *world = nullptr;
        return 0;
    };
    currentZeitgeist()->cmd = PF_Cmd_SMART_RENDER;
    currentZeitgeist()->extra = &smart;
    EXPECT_EQ(host->checkoutRenderLayers(), 0);
    EXPECT_EQ(fake.pixelCheckouts, 1);
    // The output callback above handed out a null world, so the call is given the fixture's output
    // again.
    currentZeitgeist()->output = &this->output;
    // The log is local to this test, so the static pointer must not outlive it.
    PreRenderLog::self() = nullptr;
}

}  // namespace
