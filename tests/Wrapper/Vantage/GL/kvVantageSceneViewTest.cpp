/*
 * Renders the scene view through a fake host and checks the resulting pixels, along with the
 * offscreen context, size factor and grid lines behind it. In the rendering tests compose fills
 * the host with an output size and an active camera, then Instance creates the effect and attaches
 * it to that host. renderSceneView picks the output by the type of the pixel passed in, and the
 * tests read that texture back from the host. Failure cases plant a known texel beforehand to show
 * that the output was left alone.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <string>

#include "kvException.h"
#include "kvFakeHost.h"
#include "kvGLContext.h"
#include "kvOffscreenContext.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageGLView.h"
#include "kvVantageOffscreenGL.h"

using Halden::auto_ref;
using Halden::Platform::OffscreenContext;
using Halden::Test::FakeHost;
using Halden::Vantage::OffscreenGLContext;
using Halden::Vantage::VantageEffect;
namespace Wrapper = Halden::Wrapper;
namespace Exceptions = Halden::Exceptions;

namespace {

// The clear colour has four different channels, so a swapped channel order would show in the bytes
// read back.
TEST(OffscreenGLContext, CompleteClearsReadBackAndKeepsItsOwnNames) {
    int stride = 0;
    void* buffer = nullptr;
    OffscreenGLContext a(256, 256, 32, stride, buffer);
    ASSERT_TRUE(a.makeCurrent());
    EXPECT_EQ(glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_EXT));
    EXPECT_EQ(a.buffer, nullptr);
    EXPECT_EQ(a.rowStride, 0);
    glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<unsigned char> pixels(256 * 256 * 4);
    glReadPixels(0, 0, 256, 256, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    // GL_BGRA puts blue first: 0.6 * 255 = 153, then green 0.4 * 255 = 102, red 0.2 * 255 = 51 and
    // alpha 0.8 * 255 = 204.
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        ASSERT_EQ(pixels[i], 153);
        ASSERT_EQ(pixels[i + 1], 102);
        ASSERT_EQ(pixels[i + 2], 51);
        ASSERT_EQ(pixels[i + 3], 204);
    }

    {
        // The inner scope destroys b before a is used again, so the read below also covers what
        // b's destruction does to a.
        OffscreenGLContext b(16, 16, 32, stride, buffer);
        ASSERT_TRUE(b.makeCurrent());
        EXPECT_NE(b.renderbuffer, 0u);
        // Equal names are accepted while an OffscreenContext is current, because separate GL
        // contexts may number their objects alike.
        EXPECT_TRUE(b.framebuffer != a.framebuffer || b.renderbuffer != a.renderbuffer ||
                    OffscreenContext::current() != nullptr);
    }
    // The context made before b is current again, its picture intact.
    ASSERT_TRUE(a.makeCurrent());
    unsigned char one[4];
    glReadPixels(10, 10, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, one);
    EXPECT_EQ(one[3], 204);
}

TEST(OffscreenGLContext, AFailedCreationRefusesMakeCurrentAndRestoresThePrevious) {
    auto outer = OffscreenContext::create(4, 4);
    ASSERT_NE(outer, nullptr);
    ASSERT_TRUE(outer->makeCurrent());
    int stride = 64;
    char bytes[64];
    void* buffer = bytes;
    // Armed after outer exists, so that the failure hits the context made by the constructor
    // below.
    OffscreenContext::failNextCreate();
    {
        OffscreenGLContext failed(16, 16, 32, stride, buffer);
        EXPECT_FALSE(failed.makeCurrent());
        EXPECT_EQ(failed.buffer, nullptr);  // forgotten, not freed
        EXPECT_TRUE(outer->isCurrent());
    }
    // The caller's own pointer still holds the address of the array after the failed object is
    // gone.
    EXPECT_EQ(buffer, static_cast<void*>(bytes));
    EXPECT_TRUE(outer->isCurrent());
    // Without a provider handed in there is no context to make: the same
    // refusal, and the thread's context stays as it was.
    Halden::Widget::setGLContextProvider(nullptr);
    {
        buffer = bytes;
        OffscreenGLContext none(16, 16, 32, stride, buffer);
        EXPECT_FALSE(none.makeCurrent());
        EXPECT_TRUE(outer->isCurrent());
    }
    // The provider is shared state, so it is put back for tests that run later in the same
    // process.
    Halden::Widget::setGLContextProvider(&Halden::Platform::offscreenContexts());
    OffscreenContext::releaseCurrent();
}

// The expected values fit height / 144 rounded down, but at least 2: 431 / 144 is just under 3 and
// gives 2, 432 gives exactly 3, and 1080 / 144 = 7.5 gives 7.
TEST(SceneView, SizeFactor) {
    EXPECT_EQ(Halden::Vantage::sceneViewSizeFactor(100), 2);
    EXPECT_EQ(Halden::Vantage::sceneViewSizeFactor(431), 2);
    EXPECT_EQ(Halden::Vantage::sceneViewSizeFactor(432), 3);
    EXPECT_EQ(Halden::Vantage::sceneViewSizeFactor(1080), 7);
}

// Lines per direction of the four nested ground grids: 20, 20, 20, and 21
// for the finest, whose single-precision sum ends just below +0.1.
TEST(SceneView, GroundGridLineCounts) {
    // Each pair is the half extent and the spacing. Lines start at minus the extent and stop short
    // of plus the extent, so 100 and 10 give 200 / 10 = 20 lines, not 21.
    const float grids[4][2] = {{100.0f, 10.0f}, {10.0f, 1.0f}, {1.0f, 0.1f}, {0.1f, 0.01f}};
    const std::size_t counts[4] = {20, 20, 20, 21};
    for (int g = 0; g < 4; ++g) {
        const std::vector<float> lines = Halden::Vantage::groundGridLines(grids[g][0], grids[g][1]);
        EXPECT_EQ(lines.size(), counts[g]) << grids[g][0];
        EXPECT_EQ(lines.front(), -grids[g][0]);
        EXPECT_LT(lines.back(), grids[g][0]);
    }
}

// Ties an effect to a host for one test. The host must outlive the instance, so tests declare it
// first.
struct Instance {
    explicit Instance(FakeHost& host)
        : made(Halden::Vantage::createVantageEffectFactory()->createEffect(
              Halden::Test::aeHostDescription(), Wrapper::eContextMultiInput)),
          effect(dynamic_cast<VantageEffect*>(made.get())) {
        effect->setHost(&host);
    }
    // Detaches the host while the effect still exists; made releases the effect after this body
    // has run.
    ~Instance() { effect->setHost(nullptr); }
    auto_ref<Wrapper::EffectI> made;
    // Points into the object held by made and does not own it. It is declared after made because
    // its initialiser reads made.
    VantageEffect* effect;
};

// A composition whose active camera looks down at the ground plane from
// ten units away, tilted by 30 degrees.
void compose(FakeHost& host, int width, int height) {
    host.description = Halden::Test::aeHostDescription();
    host.strings["serialData"] = "0";
    host.strings["serialDataVersion"] = "0";
    host.setOutputSize(width, height);
    host.setInputSize(float(width), float(height));
    Halden::Test::FakeAESpecific& ae = host.useAESpecific();
    Halden::Test::FakeAESpecific::Layer& layer = ae.addLayer("Camera", "Camera");
    // The host's camera matrix carries a uniform scale of half the height.
    const float a = 30.0f * 3.14159265f / 180.0f;
    // For a height of 1080, k is 540, c about 467.7 and s 270.
    const float k = float(height) / 2.0f, c = std::cos(a) * k, s = std::sin(a) * k;
    // The translation is scaled like the axes, so -10 * k is -5400 at that height and still means
    // ten units.
    layer.matrix = GmMatrix44(k, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, -10 * k, 1);
    layer.hasCamera3D = true;
    layer.camera3D.width = float(width);
    layer.camera3D.height = float(height);
    layer.camera3D.fieldOfView = 0.8f;
    layer.camera3D.farClip = 1.0e6f;
    // The camera is chosen by layer name; clearing this string leaves the layer but no active
    // camera.
    ae.activeCamera = "Camera";
}

TEST(SceneView, GridGizmoAndBorderOnAFullHDFloatOutput) {
    FakeHost host;
    compose(host, 1920, 1080);
    Instance instance(host);
    instance.effect->renderSceneView(Halden::PixelARGBF());
    const KvTextureARGBF& out = host.outputF;
    int gizmo = 0, grid = 0, black = 0;
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) {
            const Halden::PixelARGBF& p = out.texel(x, y);
            // Outside the scene viewport: black beside black, so nothing but
            // the spill of a wide line at the viewport's edge reaches it.
            if (x == 1919 || y == 1079) {
                // The neighbour is the nearest pixel inside the viewport, for the corner (1919,
                // 1079) the pixel (1918, 1078).
                const Halden::PixelARGBF& inner =
                    out.texel(x == 1919 ? 1918 : x, y == 1079 ? 1078 : y);
                const bool innerBlack =
                    inner.a() == 1.0f && inner.r() + inner.g() + inner.b() == 0.0f;
                if (innerBlack) {
                    ASSERT_EQ(p.a(), 1.0f) << x << "," << y;
                    ASSERT_EQ(p.r() + p.g() + p.b(), 0.0f) << x << "," << y;
                }
                continue;
            }
            // Exactly one channel above one half, with a small sum and full alpha, marks the red,
            // green or blue of a gizmo axis.
            const bool pure = (p.r() > 0.5f) + (p.g() > 0.5f) + (p.b() > 0.5f) == 1 &&
                              p.r() + p.g() + p.b() < 1.2f && p.a() == 1.0f;
            if (pure && p.r() + p.g() + p.b() > 0.9f) {
                ++gizmo;
                // The gizmo has to stay within a sixth of each dimension: 1920 / 6 = 320 and 1080
                // / 6 = 180.
                ASSERT_LT(x, 320);
                ASSERT_LT(y, 180);
            }
            // One line of alpha 0.25 blended over opaque black leaves alpha 0.25 * 0.25 + 0.75 =
            // 0.8125, stored as 207 of 255. Where two lines overlap the alpha is lower, so those
            // pixels are not counted.
            if (p.a() == 207.0f / 255.0f && p.r() == p.g() && p.g() == p.b() && p.r() > 0.0f)
                ++grid;
            if (p.a() == 1.0f && p.r() == 0.0f && p.g() == 0.0f && p.b() == 0.0f) ++black;
        }
    EXPECT_GT(gizmo, 0);
    EXPECT_GT(grid, 1000);
    EXPECT_GT(black, 1920 * 1080 / 4);
}

TEST(SceneView, ConversionPerDepthFromTheSameBytes) {
    FakeHost host;
    compose(host, 320, 180);
    Instance instance(host);
    // Each call fills a different texture of the host, so all three pictures of the unchanged
    // scene can be compared afterwards.
    instance.effect->renderSceneView(Halden::PixelARGB8());
    instance.effect->renderSceneView(Halden::PixelARGB16());
    instance.effect->renderSceneView(Halden::PixelARGBF());
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) {
            const Halden::PixelARGB8& b = host.output8.texel(x, y);
            const Halden::PixelARGB16& s = host.output16.texel(x, y);
            const Halden::PixelARGBF& f = host.outputF.texel(x, y);
            const int bytes[4] = {b.a(), b.r(), b.g(), b.b()};
            const int shorts[4] = {s.a(), s.r(), s.g(), s.b()};
            const float floats[4] = {f.a(), f.r(), f.g(), f.b()};
            for (int c = 0; c < 4; ++c) {
                // The 16-bit range ends at 32768, and the cast truncates: byte 1 gives 128.5 and
                // so 128, where rounding would give 129.
                ASSERT_EQ(shorts[c], int(float(bytes[c] * 32768) / 255.0f)) << x << "," << y;
                ASSERT_EQ(floats[c], float(bytes[c]) / 255.0f) << x << "," << y;
            }
        }
    // These three check the expected formula itself at the top, middle and bottom of the byte
    // range, without a rendered pixel.
    EXPECT_EQ(int(float(255 * 32768) / 255.0f), 32768);
    EXPECT_EQ(int(float(128 * 32768) / 255.0f), 16448);
    EXPECT_EQ(int(float(1 * 32768) / 255.0f), 128);
}

TEST(SceneView, WithoutACameraTheOutputStaysAndTheViewGoesBackTo2D) {
    for (bool paramStorage : {false, true}) {
        FakeHost host;
        compose(host, 64, 36);
        host.useAESpecific().activeCamera.clear();
        // The two interface versions differ in the report: 12 leaves one message with the host, 14
        // leaves none.
        host.interfaceMajor = paramStorage ? 14 : 12;
        Instance instance(host);
        host.outputF.texel(3, 3).r() = 0.5f;
        // State and toggle both start at 1, so their return to 0 must come from the render call.
        instance.effect->setAnalysisState(1);
        host.ints["toggle2D3DSelect"] = 1;
        instance.effect->renderSceneView(Halden::PixelARGBF());
        EXPECT_EQ(host.outputF.texel(3, 3).r(), 0.5f);
        EXPECT_EQ(instance.effect->getAnalysisState(), 0);
        EXPECT_EQ(host.ints["toggle2D3DSelect"], 0);
        EXPECT_EQ(host.messages.size(), paramStorage ? 0u : 1u);
    }
}

TEST(SceneView, NoContextIsAnErrorAndLeavesTheOutput) {
    FakeHost host;
    compose(host, 64, 36);
    Instance instance(host);
    host.outputF.texel(3, 3).r() = 0.5f;
    // Armed just before the render, after the effect has been set up.
    OffscreenContext::failNextCreate();
    EXPECT_THROW(instance.effect->renderSceneView(Halden::PixelARGBF()),
                 Exceptions::Wrapper::HostInadequate);
    EXPECT_EQ(host.outputF.texel(3, 3).r(), 0.5f);
}

TEST(SceneView, AnUnreadableParentMatrixLeavesTheCameraUncorrected) {
    FakeHost host;
    compose(host, 160, 90);
    Instance instance(host);
    // Returns a copy of the bytes, since the next render writes to the same texture. The size
    // assumes rows without padding, 4 bytes a pixel.
    const auto picture = [&] {
        instance.effect->renderSceneView(Halden::PixelARGB8());
        return std::vector<std::uint8_t>(
            reinterpret_cast<std::uint8_t*>(host.output8.pixels),
            reinterpret_cast<std::uint8_t*>(host.output8.pixels) + 160 * 90 * 4);
    };
    const std::vector<std::uint8_t> plain = picture();
    Halden::Test::FakeAESpecific& ae = host.useAESpecific();
    ae.find("Camera")->parent = "Rig";  // no such layer: its matrix cannot be read
    EXPECT_EQ(picture(), plain);
    // Once the layer exists its shift of 3 in y must change the picture, which shows that the
    // parent is consulted and the equality above is no accident.
    ae.addLayer("Rig", "NullObject").matrix =
        GmMatrix44(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 3, 0, 1);
    EXPECT_NE(picture(), plain);
}

}  // namespace
