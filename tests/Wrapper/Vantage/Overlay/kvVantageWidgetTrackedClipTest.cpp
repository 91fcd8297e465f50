// The overlay of a synthetic clip tracked by Track Features: its markers and
// trails over the frame, written as a PNG beside the other overlay picture.

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kvClipRenderer.h"
#include "kvGmMatrix.h"
#include "kvVantageWidgetSupport.h"
#include "kvWidgetOffscreen.h"

using namespace OverlayTest;
namespace W = Halden::Widget;
namespace ClipRender = Halden::ClipRender;

namespace {

// The colour of markers on an unsolved frame.
bool isUnsolvedOrange(const std::array<std::uint8_t, 4>& p) {
    // The order is red, green, blue, alpha. Green separates orange from its neighbours: (255, 150,
    // 0, 255) passes, while yellow with green 255 and red with green 0 both fail.
    return p[3] > 200 && p[0] > 200 && p[1] > 120 && p[1] < 190 && p[2] < 70;
}

}  // namespace

TEST(OverlayTrackedClip, MarkersAndTrailsOfTrackFeaturesOverTheFrame) {
    ClipRender::ClipSettings settings;
    settings.width = 480;
    settings.height = 270;
    settings.frames = 12;
    settings.samples = 1;
    ClipRender::ClipRenderer clip(settings);
    const int Wd = settings.width, H = settings.height, shown = 6;

    Halden::Test::FakeHost host;
    host.description = Halden::Test::aeHostDescription();
    host.interfaceMajor = 13;
    host.interfaceMinor = 9;
    host.strings["serialData"] = "0";
    host.strings["serialDataVersion"] = "0";
    host.ints["numberFeatures"] = 150;
    host.doubles["featureThreshold"] = 0.1;
    host.ints["featureSeparation"] = 12;
    host.doubles["matchThreshold"] = 0.7;
    host.doubles["smoothnessThreshold"] = 0.1;
    host.ints["trackValidation"] = 2;
    host.bools["previewFeatures"] = true;
    host.doubles["maxTrackDistanceTh"] = 1e6;
    host.doubles["maxSolvePerTrackErrorTh"] = 1e6;
    host.doubles["maxSolvePerFrameErrorTh"] = 1e6;
    host.layerRangeCode = 2;
    host.layerFirst = 0.0;
    // Frames count from 0, so twelve frames end at 11.
    host.layerLast = double(settings.frames - 1);
    host.setInputSize(float(Wd), float(H));

    Halden::Test::FakeClip& source = host.addClip("source");
    // The upper bounds are the last pixel's indices, 479 and 269, not the sizes.
    source.region = GmBox2(0.0f, float(Wd - 1), 0.0f, float(H - 1));
    // The float frames outlive the upload because the shown one is composited under the overlay at
    // the end.
    std::vector<std::vector<float>> frames(std::size_t(settings.frames));
    for (int f = 0; f < settings.frames; ++f) {
        clip.renderFrame(f, frames[std::size_t(f)]);
        KvTextureARGB8& t = source.setImage<KvTextureARGB8>(double(f), Wd, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < Wd; ++x) {
                // Pixels are interleaved RGB in rows of 480: x = 10, y = 2 starts at (2 * 480 +
                // 10) * 3 = 2910.
                const float* rgb = &frames[std::size_t(f)][(std::size_t(y) * Wd + x) * 3];
                auto byte = [](float v) {
                    // Clamping comes before the cast, as a value above 1 would otherwise wrap
                    // round in eight bits. 0.5 gives 127.5, which rounds to 128.
                    return std::uint8_t(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f));
                };
                t.texel(x, y).a() = 255;
                t.texel(x, y).r() = byte(rgb[0]);
                t.texel(x, y).g() = byte(rgb[1]);
                t.texel(x, y).b() = byte(rgb[2]);
            }
    }

    auto_ref<Halden::Wrapper::EffectI> made =
        Halden::Vantage::createVantageEffectFactory()->createEffect(
            Halden::Test::aeHostDescription(), Halden::Wrapper::eContextMultiInput);
    // A plain pointer into the object that made owns, so it must not be deleted or used after made
    // is gone.
    VantageEffect* effect = dynamic_cast<VantageEffect*>(made.get());
    effect->setHost(&host);
    // A destructor does the detaching because a failed ASSERT or a skip returns early. Declared
    // after host and made, it runs before either is destroyed, so the effect never holds a pointer
    // to a dead host.
    struct Detach {
        VantageEffect* e;
        ~Detach() { e->setHost(nullptr); }
    } detach{effect};

    testing::internal::CaptureStderr();  // the new instance's "0" is no archive
    effect->dataStore();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(effect->trackFeatures());
    const MultiView::Scene& scene = effect->dataStore().scene;
    ASSERT_EQ(scene.cameras.size(), std::size_t(settings.frames));
    const MultiView::Camera* camera = scene.findCamera(0, double(shown));
    ASSERT_NE(camera, nullptr);
    // A floor on the count keeps the proportions checked below from being met by a handful of
    // features.
    ASSERT_GT(camera->features.size(), 60u);

    Halden::Widget::Manager* manager = effect->createOverlayManager(0);
    auto* widget = dynamic_cast<VantageWidget*>(effect->overlayWidget.get());
    ASSERT_NE(widget, nullptr);
    auto target = W::OffscreenTarget::create(Wd, H);
    // The skip comes after tracking, so the checks on the scene still run on a machine without GL.
    if (!target) GTEST_SKIP() << "no off-screen GL context";
    // The same frame as the camera looked up above; the markers are compared with that camera's
    // features.
    host.currentFrame = double(shown);
    GmMatrix33 flip;  // layer rows run down, the target's up
    flip.scale(1.0f, -1.0f).translate(0.0f, float(H));
    // With a height of 270 a feature at y = 100.5 lands at 169.5, in target row 169, which is the
    // row H - 1 - int(p.y) read below.
    manager->setTransform(flip);
    const W::OffscreenImage overlay = target->render(*manager);
    ASSERT_EQ(overlay.width, Wd);

    // Every feature has its marker in the unsolved colour at its position,
    // and the trails reach the neighbouring frames.
    int centres = 0, trails = 0;
    for (std::size_t i = 0; i < camera->features.size(); ++i) {
        const W::Feature* m = widget->marker(std::int32_t(i));
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->visible);
        const GmVec2 p = camera->features[i]->position;
        EXPECT_EQ(m->position(), p);
        // Features within about two pixels of the border are left out of both tallies but still
        // count in the totals these are compared with.
        if (p.x < 2 || p.y < 2 || p.x > Wd - 3 || p.y > H - 3) continue;
        centres += isUnsolvedOrange(overlay.at(int(p.x), H - 1 - int(p.y)));
        // The comparison adds 1 or 0, so trails counts the markers whose trail has five points or
        // more.
        trails += m->trail().size() >= 5;
    }
    // A share is enough, since border features are skipped and a marker's centre may be covered by
    // something else. With 100 features at least 81 centres and 51 trails are needed.
    EXPECT_GT(centres, int(camera->features.size()) * 8 / 10);
    EXPECT_GT(trails, int(camera->features.size()) / 2);

    std::vector<std::uint8_t> out(std::size_t(Wd) * std::size_t(H) * 3);
    const std::vector<float>& rgb = frames[std::size_t(shown)];
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < Wd; ++x) {
            // The picture is written top row first, so y = 0 reads the overlay's row 269.
            const std::array<std::uint8_t, 4> o = overlay.at(x, H - 1 - y);
            const float a = o[3] / 255.0f;
            for (int c = 0; c < 3; ++c) {
                const std::size_t i =
                    (std::size_t(y) * std::size_t(Wd) + std::size_t(x)) * 3 + std::size_t(c);
                // The overlay's colour is weighted by its alpha here, over the clip's frame. A
                // white overlay pixel with alpha 128 over 0.2 gives 0.502 + 0.2 * 0.498 = 0.602,
                // stored as 153.
                const float v = o[std::size_t(c)] / 255.0f * a + rgb[i] * (1.0f - a);
                out[i] = std::uint8_t(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f));
            }
        }
    std::string path = VANTAGE_OVERLAY_PNG;
    // The suffix goes before a four-character extension, so a.png becomes a_tracked.png. A path
    // shorter than four characters would make the unsigned subtraction wrap.
    path.insert(path.size() - 4, "_tracked");
    auto writer = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->open(path, OIIO::ImageSpec(Wd, H, 3, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(writer->write_image(OIIO::TypeDesc::UINT8, out.data()));
    // Closing is checked too, because a write error may show only when the file is finished.
    ASSERT_TRUE(writer->close());
}
