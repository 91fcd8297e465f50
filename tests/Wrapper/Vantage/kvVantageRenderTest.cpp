/*
 * Renders frames through the effect on a fake host and checks the pixels, the lens passes, the
 * reloads, the analysis state and the failures. prepare() gives the host a source clip and an
 * output size, an Instance attaches the effect, and renderFrame() draws into the host's output
 * texture for the bit depth. The tests then compare texels or count entries in the host's log,
 * clearing it first where earlier calls would disturb the count. Most lens tests call the passes
 * directly with textures of their own and compare the result with the model or with the source.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <string>

#include "kvException.h"
#include "kvExceptionStack.h"
#include "kvFakeHost.h"
#include "kvLensModel.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageLensPass.h"
#include "kvVantageTestSupport.h"

using Halden::auto_ref;
using Halden::Test::FakeHost;
using Halden::Vantage::VantageEffect;
namespace Wrapper = Halden::Wrapper;
namespace Exceptions = Halden::Exceptions;
namespace LensDistortion = Halden::LensDistortion;

namespace {

// A host whose interruptor query can throw, standing in for a failure after
// the output was drawn.
class ThrowingHost : public FakeHost {
public:
    int failure = 0;  // 1: a framework exception, 2: std::bad_alloc
    // With failure at 0 the call behaves as in FakeHost, so a test can attach the effect first and
    // arm the failure afterwards.
    KvInterruptor* getInterruptor() override {
        if (failure == 1) throw Exceptions::Wrapper::HostInadequate("unknown()", "test", 1, "x");
        if (failure == 2) throw std::bad_alloc();
        return FakeHost::getInterruptor();
    }
};

struct Instance {
    // effect only points into the object that made holds, so made has to be initialised first,
    // which the order of the members ensures.
    explicit Instance(FakeHost& host)
        : made(Halden::Vantage::createVantageEffectFactory()->createEffect(
              Halden::Test::aeHostDescription(), Wrapper::eContextMultiInput)),
          effect(dynamic_cast<VantageEffect*>(made.get())) {
        effect->setHost(&host);
    }
    // The host was declared before the Instance and outlives it; the effect must let go of it
    // before it goes away itself.
    ~Instance() { effect->setHost(nullptr); }
    auto_ref<Wrapper::EffectI> made;
    VantageEffect* effect;
};

// A source of width x height with a distinct value per pixel and channel,
// and an output of outW x outH.
template <class T>
T& prepare(FakeHost& host, int width, int height, int outW, int outH) {
    host.description = Halden::Test::aeHostDescription();
    // The interface version is left alone: tests that need parameter storage set it after this
    // call.
    host.strings["serialData"] = "0";
    host.strings["serialDataVersion"] = "0";
    Halden::Test::FakeClip& clip = host.addClip("source");
    // The region's bounds are inclusive: a width of 12 gives 0 to 11.
    clip.region = GmBox2(0.0f, float(width - 1), 0.0f, float(height - 1));
    T& source = clip.setDefaultImage<T>(width, height);
    typedef typename T::Storage P;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            P& p = source.texel(x, y);
            // Alpha runs from 1 to 200, so a source pixel can never be taken for the transparent
            // black of the padding, and the values fit in 8 bits.
            p.a() = typename P::Channel((x * 7 + y * 3) % 200 + 1);
            p.r() = typename P::Channel((x * 5 + y * 11) % 200);
            p.g() = typename P::Channel((x + y) % 200);
            p.b() = typename P::Channel((x * 13 + y) % 200);
        }
    // Kept apart from the input size, so that an output larger than the source can be asked for.
    host.setOutputSize(outW, outH);
    host.setInputSize(float(width), float(height));
    return source;
}

// Declared without a body: a texture type that has no specialisation below fails to link instead
// of picking a wrong output.
template <class T>
T& outputOf(FakeHost& host);
template <>
KvTextureARGB8& outputOf<KvTextureARGB8>(FakeHost& host) {
    return host.output8;
}
template <>
KvTextureARGB16& outputOf<KvTextureARGB16>(FakeHost& host) {
    return host.output16;
}
template <>
KvTextureARGBF& outputOf<KvTextureARGBF>(FakeHost& host) {
    return host.outputF;
}

// Exact comparison, for float channels too: a plain copy must not change a bit of the value.
template <class P>
bool samePixel(const P& a, const P& b) {
    return a.a() == b.a() && a.r() == b.r() && a.g() == b.g() && a.b() == b.b();
}

// Counts by prefix. Where one name begins another, callers add a space: "serialData " leaves out
// serialDataVersion.
int countOf(const FakeHost& host, const std::string& prefix) {
    int n = 0;
    for (const std::string& entry : host.log)
        if (entry.rfind(prefix, 0) == 0) ++n;
    return n;
}

template <class T>
void expectCopy(int bits) {
    SCOPED_TRACE(bits);
    FakeHost host;
    // The output is larger on both sides: columns 12 to 14 and row 9 have no source pixel and must
    // come out as P().
    T& source = prepare<T>(host, 12, 9, 15, 10);
    Instance instance(host);
    instance.effect->renderFrame(Wrapper::makePixelFormat(2, bits));
    T& output = outputOf<T>(host);
    typedef typename T::Storage P;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 15; ++x) {
            const P expected = x < 12 && y < 9 ? source.texel(x, y) : P();
            ASSERT_TRUE(samePixel(output.texel(x, y), expected)) << x << "," << y;
        }
    // The 2D view reads no stamp.
    EXPECT_EQ(countOf(host, "getStringParam serialDataVersion"), 0);
    EXPECT_EQ(countOf(host, "getStringParam renderFeaturesVersion"), 0);
}

TEST(VantageRender, TwoDViewCopiesTheSourceBitForBitAndPadsWithTransparentBlack) {
    expectCopy<KvTextureARGB8>(8);
    expectCopy<KvTextureARGB16>(16);
    expectCopy<KvTextureARGBF>(32);
}

TEST(VantageRender, LensPassChoice) {
    // Undistortion needs both a nonzero type and its own switch, and it wins over redistortion:
    // with type 1 and both switches on, redistort is not even read. With type 0 the undistort
    // switch alone counts for nothing, so the fourth row does ask for redistort. The rows check
    // which parameters are consulted, not the pixels.
    const struct {
        int type;
        bool undistort, redistort;
        bool undistortOn;
        bool redistortAsked;
    } cases[] = {
        {0, false, false, false, true}, {1, true, false, true, false}, {1, true, true, true, false},
        {0, true, true, false, true},   {1, false, true, false, true},
    };
    for (const auto& c : cases) {
        FakeHost host;
        prepare<KvTextureARGBF>(host, 8, 6, 8, 6);
        Instance instance(host);
        host.ints["lensDistortionType"] = c.type;
        host.bools["undistort"] = c.undistort;
        host.bools["redistort"] = c.redistort;
        // Lies between two frames: the read below must be logged with a time beginning with 12, so
        // rounding up to 13 would fail.
        host.currentFrame = 12.7;
        EXPECT_EQ(instance.effect->isUndistortOn(), c.undistortOn);
        EXPECT_EQ(countOf(host, "getIntParam lensDistortionType 12"), 1);
        // Drops the entries from isUndistortOn(), so that only the render's own reads are counted.
        host.log.clear();
        instance.effect->renderFrame(Wrapper::makePixelFormat(2, 32));
        EXPECT_EQ(countOf(host, "getBoolParam redistort") > 0, c.redistortAsked) << c.type;
    }
}

TEST(VantageLensPass, GeometryNormalisesTheLargerSide) {
    // Bounds are inclusive, so the size is 1920 by 1080. Half the larger side, 960, scales both
    // axes, which keeps circles round, and the offsets are the centre, 960 and 540.
    const GmBox2 hd(0.0f, 1919.0f, 0.0f, 1079.0f);
    LensDistortion::ImageGeometry g = Halden::Vantage::lensPassGeometry(hd, GmVec2(1, 1), 1.0);
    EXPECT_EQ(g.x0, 0.0f);
    EXPECT_EQ(g.x1, 1920.0f);
    EXPECT_EQ(g.y1, 1080.0f);
    EXPECT_EQ(g.scaleX, 960.0f);
    EXPECT_EQ(g.scaleY, 960.0f);
    EXPECT_EQ(g.offsetX, 960.0f);
    EXPECT_EQ(g.offsetY, 540.0f);

    // Half resolution: a pixel keeps its normalised position.
    LensDistortion::ImageGeometry half =
        Halden::Vantage::lensPassGeometry(hd, GmVec2(0.5f, 0.5f), 1.0);
    EXPECT_EQ(half.x1, 960.0f);
    EXPECT_EQ(half.scaleY, 480.0f);
    // The right side is (960 - 960) / 960 = 0, so the half-size image must have its centre at 480.
    EXPECT_EQ((480.0f - half.offsetX) / half.scaleX, (960.0f - g.offsetX) / g.scaleX);

    // Pixel aspect 2: sx is half of sy; 0 or less counts as 1.
    LensDistortion::ImageGeometry wide = Halden::Vantage::lensPassGeometry(hd, GmVec2(1, 1), 2.0);
    // The width shrinks by the pixel aspect: 1920 / 2 = 960.
    EXPECT_EQ(wide.x1, 960.0f);
    EXPECT_EQ(wide.scaleX * 2.0f, wide.scaleY);
    for (double aspect : {0.0, -1.0}) {
        LensDistortion::ImageGeometry same =
            Halden::Vantage::lensPassGeometry(hd, GmVec2(1, 1), aspect);
        EXPECT_EQ(same.x1, g.x1);
        EXPECT_EQ(same.scaleX, g.scaleX);
    }
}

// The lens parameters as the effect reads them.
void setLens(FakeHost& host, float k1, float k2, float cx = 0.0f, float squeeze = 1.0f) {
    host.ints["lensDistortionType"] = 1;
    host.doubles["distortion1"] = k1;
    host.doubles["distortion2"] = k2;
    host.doubles["distortionCentreX"] = cx;
    host.doubles["anamorphicSqueeze"] = squeeze;
}

TEST(VantageLensPass, AnIdentityLensLeavesTheOutputWhateverTheSqueeze) {
    for (float squeeze : {1.0f, 2.0f}) {
        FakeHost host;
        KvTextureARGBF& source = prepare<KvTextureARGBF>(host, 16, 12, 16, 12);
        Instance instance(host);
        setLens(host, 0.0f, 0.0f, 0.0f, squeeze);
        // The 9 is a marker. With zero coefficients and no centre shift the passes must return
        // without drawing, so even a perfect copy of the source would fail here. A squeeze of 2
        // does not make the lens count as active.
        KvTextureARGBF output(16, 12);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) output.texel(x, y).r() = 9.0f;
        instance.effect->undistortImage(source, output);
        instance.effect->redistortImage(source, output);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(output.texel(x, y).r(), 9.0f);
    }
}

TEST(VantageLensPass, ACentreAloneRunsAndKeepsTheImage) {
    FakeHost host;
    KvTextureARGBF& source = prepare<KvTextureARGBF>(host, 32, 24, 32, 24);
    Instance instance(host);
    // The shift alone is enough to make the pass run, although with zero coefficients every point
    // maps to itself.
    setLens(host, 0.0f, 0.0f, 0.1f);
    KvTextureARGBF output(32, 24);
    // The source's red is never negative, so a texel still at -1 shows that the pass did not draw
    // it.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) output.texel(x, y).r() = -1.0f;
    instance.effect->redistortImage(source, output);
    // The outermost pixels are left out: there a tiny rounding in the position would blend in the
    // black outside the image.
    for (int y = 1; y < 23; ++y)
        for (int x = 1; x < 31; ++x)
            ASSERT_NEAR(output.texel(x, y).r(), source.texel(x, y).r(), 1e-3f);
}

// A white grid every 16 pixels on black, one pixel wide, 8-bit.
void drawGrid(KvTextureARGB8& t) {
    for (int y = 0; y < t.y.size; ++y)
        for (int x = 0; x < t.x.size; ++x) {
            // Lines fall on 8, 24, 40 and so on, which keeps them off the left and top edges,
            // where samples mix with the outside.
            const std::uint8_t v = (x % 16 == 8 || y % 16 == 8) ? 255 : 0;
            t.texel(x, y).a() = 255;
            t.texel(x, y).r() = t.texel(x, y).g() = t.texel(x, y).b() = v;
        }
}

// The bilinear value of one channel at absolute position (px, py) with
// pixel centres at +0.5 and transparent black outside.
float bilinear(const KvTextureARGB8& t, float px, float py) {
    // Texel n has its centre at n + 0.5: px = 10.5 gives fx = 10 and ax = 0, which is texel 10
    // alone.
    const float fx = px - 0.5f, fy = py - 0.5f;
    // floor() and not a plain cast, which rounds towards zero: px = 0.25 gives fx = -0.25, so x0
    // must be -1 with ax = 0.75, a quarter of the weight falling on the outside.
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const float ax = fx - float(x0), ay = fy - float(y0);
    auto at = [&](int x, int y) -> float {
        if (x < 0 || y < 0 || x >= t.x.size || y >= t.y.size) return 0.0f;
        return float(t.texel(x, y).r());
    };
    return (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) +
           ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
}

TEST(VantageLensPass, RedistortMatchesTheModelsMapWithinOneUnit) {
    FakeHost host;
    KvTextureARGB8& source = prepare<KvTextureARGB8>(host, 96, 64, 96, 64);
    drawGrid(source);
    Instance instance(host);
    setLens(host, -0.05f, 0.01f);
    KvTextureARGB8 output(96, 64);
    instance.effect->redistortImage(source, output);

    LensDistortion::LensModel lens = instance.effect->readLensModel();
    // The reference map is computed without any squeeze, whatever the parameters hold.
    lens.squeeze = 1.0f;
    const LensDistortion::DistortionModel model = LensDistortion::DistortionModel::setup(
        lens, Halden::Vantage::lensPassGeometry(GmBox2(0, 95, 0, 63), GmVec2(1, 1), 1.0));
    int worst = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            // The map runs backwards: for each output pixel centre, the undistorted point is where
            // the source is sampled. Hence redistorting uses undistortPoint().
            const GmVec2 p = model.undistortPoint(GmVec2(x + 0.5f, y + 0.5f));
            // The cast cuts off the fraction, while the pass may round in another way; the limit
            // of one unit allows for that.
            const int expected = int(bilinear(source, p.x, p.y));
            worst = std::max(worst, std::abs(int(output.texel(x, y).r()) - expected));
        }
    EXPECT_LE(worst, 1);
}

TEST(VantageLensPass, RedistortThenUndistortReturnsTheGrid) {
    FakeHost host;
    KvTextureARGBF& source = prepare<KvTextureARGBF>(host, 128, 96, 128, 96);
    // A smooth ramp, so that resampling twice keeps positions measurable.
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) {
            // Each texel stores the coordinates of its own centre, red for x and green for y, so
            // an error in value is directly a shift in pixels.
            source.texel(x, y).r() = float(x) + 0.5f;
            source.texel(x, y).g() = float(y) + 0.5f;
        }
    Instance instance(host);
    setLens(host, -0.05f, 0.01f);
    KvTextureARGBF distorted(128, 96), back(128, 96);
    instance.effect->redistortImage(source, distorted);
    instance.effect->undistortImage(distorted, back);
    float worst = 0.0f;
    // Stays 16 pixels away from the border, where the first pass may have drawn in transparent
    // black that the second cannot undo. Every fourth pixel is enough on a ramp.
    for (int y = 16; y < 80; y += 4)
        for (int x = 16; x < 112; x += 4) {
            worst = std::max(worst, std::fabs(back.texel(x, y).r() - source.texel(x, y).r()));
            worst = std::max(worst, std::fabs(back.texel(x, y).g() - source.texel(x, y).g()));
        }
    // A twentieth of a pixel after two resamplings.
    EXPECT_LT(worst, 0.05f);
}

TEST(VantageRender, StampsReloadOnlyWhatChangedAndOnlyIn3D) {
    FakeHost host;
    prepare<KvTextureARGBF>(host, 8, 6, 8, 6);
    // From here on the host has parameter storage, so stamps are consulted in the 3D view.
    host.interfaceMajor = 14;
    Instance instance(host);
    VantageEffect& e = *instance.effect;
    // Loads the starting text once, so that the held stamp matches the host's before the first
    // frame.
    e.dataStore();
    host.ints["toggle2D3DSelect"] = 1;
    // Makes the feature cache look current as well; now neither text may be read, only the stamps.
    host.strings["renderFeaturesVersion"] = e.renderFeaturesStamp;
    host.log.clear();
    // This host has no composition: the missing-camera path.
    e.renderFrame(Wrapper::makePixelFormat(2, 32));
    EXPECT_EQ(countOf(host, "getStringParam serialData "), 0);
    EXPECT_EQ(countOf(host, "getStringParam renderFeatures "), 0);
    EXPECT_GE(countOf(host, "getStringParam serialDataVersion"), 1);

    // Without a camera the view went back to 2D.
    EXPECT_EQ(host.ints["toggle2D3DSelect"], 0);
    // The frame before switched the view back to 2D, where stamps are not read, so 3D has to be
    // chosen again.
    host.ints["toggle2D3DSelect"] = 1;
    // Only the store's stamp changes: its text is read once and the feature cache is left alone.
    host.strings["serialDataVersion"] = "other";
    host.log.clear();
    e.renderFrame(Wrapper::makePixelFormat(2, 32));
    EXPECT_EQ(countOf(host, "getStringParam serialData "), 1);
    EXPECT_EQ(countOf(host, "getStringParam renderFeatures "), 0);
}

TEST(VantageRender, InterruptionStopsTheAnalysis) {
    for (int state : {0, 1, 2}) {
        FakeHost host;
        prepare<KvTextureARGB8>(host, 4, 4, 4, 4);
        // No render-driven tracking here: the state is the pass's alone.
        host.description.analysisMode = 1;
        Instance instance(host);
        instance.effect->setAnalysisState(state);
        instance.effect->renderFrame(Wrapper::makePixelFormat(2, 8));
        // A render that is not interrupted must keep the state; without this check a render that
        // always reset it would pass.
        EXPECT_EQ(instance.effect->getAnalysisState(), state);
        // From now on the host reports an interruption, and whatever state was set must end at 0.
        host.interruptor.latch();
        instance.effect->renderFrame(Wrapper::makePixelFormat(2, 8));
        EXPECT_EQ(instance.effect->getAnalysisState(), 0);
    }
}

TEST(VantageRender, FrameworkFailuresStopTheAnalysisOthersPassUntouched) {
    ThrowingHost host;
    prepare<KvTextureARGB8>(host, 4, 4, 4, 4);
    host.description.analysisMode = 1;
    Instance instance(host);
    // The stack is shared by all tests in the process, so entries left by others have to go before
    // contains() is asked.
    Exceptions::ExceptionStack::clear();
    instance.effect->setAnalysisState(1);
    // The foreign exception comes first: it must leave the state at 1 and record nothing, which is
    // also the starting point for the second half.
    host.failure = 2;
    EXPECT_THROW(instance.effect->renderFrame(Wrapper::makePixelFormat(2, 8)), std::bad_alloc);
    EXPECT_EQ(instance.effect->getAnalysisState(), 1);
    EXPECT_FALSE(Exceptions::ExceptionStack::contains(
        Exceptions::Wrapper::HostInadequate("unknown()", "test", 1, "x")));

    host.failure = 1;
    EXPECT_THROW(instance.effect->renderFrame(Wrapper::makePixelFormat(2, 8)),
                 Exceptions::Wrapper::HostInadequate);
    // Only the framework's own exception resets the state and is put on the stack, and it still
    // reaches the caller.
    EXPECT_EQ(instance.effect->getAnalysisState(), 0);
    EXPECT_TRUE(Exceptions::ExceptionStack::contains(
        Exceptions::Wrapper::HostInadequate("unknown()", "test", 1, "x")));
    // Leaves no entry behind for tests that run later.
    Exceptions::ExceptionStack::clear();
}

TEST(VantageRender, MissingImagesAreReported) {
    FakeHost host;
    prepare<KvTextureARGB8>(host, 4, 4, 4, 4);
    Instance instance(host);
    host.refuseOutput = true;
    EXPECT_THROW(instance.effect->renderFrame(Wrapper::makePixelFormat(2, 8)),
                 Exceptions::Wrapper::FetchOutputImageFailed);
    // The output is still refused as well, so the type of the exception shows that the source is
    // fetched first.
    host.clip("source")->refuseFetches = true;
    EXPECT_THROW(instance.effect->renderFrame(Wrapper::makePixelFormat(2, 8)),
                 Exceptions::Wrapper::FetchNonOptionalImageFailed);
}

TEST(VantageToggle2D3D, NeedsACameraOnParamStorageHostsAndWritesOnlyAChangedCache) {
    FakeHost host;
    prepare<KvTextureARGB8>(host, 4, 4, 4, 4);
    host.interfaceMajor = 14;
    Instance instance(host);
    VantageEffect& e = *instance.effect;
    // Without the composition interface, as without a camera.
    EXPECT_FALSE(e.toggle2D3D());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].type, 2);
    EXPECT_EQ(host.ints["toggle2D3DSelect"], 0);

    Halden::Test::FakeAESpecific& ae = host.useAESpecific();
    ae.addLayer("Camera", "Camera");
    // The active camera is named by its layer, so the layer is added first.
    ae.activeCamera = "Camera";
    host.log.clear();
    EXPECT_TRUE(e.toggle2D3D());
    EXPECT_EQ(host.ints["toggle2D3DSelect"], 1);
    EXPECT_EQ(ae.rerenders, 1);
    // The empty cache did not change: neither the text nor its stamp is written.
    EXPECT_EQ(countOf(host, "setStringParam renderFeatures"), 0);
    // True again while the view goes back to 2D: the result says that the switch worked, not which
    // view is on.
    EXPECT_TRUE(e.toggle2D3D());
    EXPECT_EQ(host.ints["toggle2D3DSelect"], 0);

    // A cache that the overlay no longer holds is written, text then stamp.
    e.renderFeatures.features.push_back(
        Halden::Vantage::Render3DFeatureData(3, GmVec2(1.0f, 2.0f), false, true));
    host.log.clear();
    EXPECT_TRUE(e.toggle2D3D());
    // "setStringParam " has 15 characters, so the name starts at 15, and 21 characters hold the
    // longer of the two names, renderFeaturesVersion.
    std::vector<std::string> writes;
    for (const std::string& entry : host.log)
        if (entry.rfind("setStringParam renderFeatures", 0) == 0)
            writes.push_back(entry.substr(15, 21));
    ASSERT_EQ(writes.size(), 2u);
    // The space after the name tells the text's write from the stamp's. The text has to come
    // first: whoever sees the new stamp must already find the new text.
    EXPECT_EQ(writes[0].substr(0, 15), "renderFeatures ");
    EXPECT_EQ(writes[1].substr(0, 21), "renderFeaturesVersion");
    // The effect holds the stamp it wrote, so it will not take its own write for an outside
    // change.
    EXPECT_EQ(e.renderFeaturesStamp, host.strings["renderFeaturesVersion"]);
}

TEST(VantageToggle2D3D, AnEmptyStoredCacheKeepsTheCache) {
    FakeHost host;
    prepare<KvTextureARGB8>(host, 4, 4, 4, 4);
    host.interfaceMajor = 14;
    Instance instance(host);
    VantageEffect& e = *instance.effect;
    // One record to lose: a load that cleared the cache before reading would leave none.
    e.renderFeatures.features.push_back(
        Halden::Vantage::Render3DFeatureData(1, GmVec2(), false, false));
    host.strings["renderFeatures"] = "";
    testing::internal::CaptureStderr();
    // True although the load failed and printed its message: the result does not report whether
    // the cache was replaced.
    EXPECT_TRUE(e.loadRenderFeatures());
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Exception thrown when loading\n", 0),
              0u);
    EXPECT_EQ(e.renderFeatures.features.size(), 1u);
}

}  // namespace
