/*
 * Draws the overlay into an off-screen target and judges the result by counting pixels of a given
 * colour in a region. The small scenes check the drawing order, the 3D view and the tooltip; the
 * last test puts tracks at true projections of a synthetic clip, blends the overlay over the
 * clip's frame and writes a PNG. A test that finds no GL context is skipped. The target's rows run
 * up while the clip's rows run down, so the last test flips the transform and the row lookups to
 * match.
 */
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kvClipRenderer.h"
#include "kvGmMatrix.h"
#include "kvTestClips.h"
#include "kvVantageWidgetSupport.h"
#include "kvWidgetOffscreen.h"

using namespace OverlayTest;
namespace W = Halden::Widget;
using Pixel = std::array<std::uint8_t, 4>;

namespace {

// The upper bounds are exclusive and the region is clipped to the image, so it may reach past an
// edge. From 190 to 211 covers the 21 columns 190 to 210, centred on 200.
int countIn(const W::OffscreenImage& image, int x0, int y0, int x1, int y1,
            const std::function<bool(const Pixel&)>& test) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(image.width, x1); ++x)
            if (test(image.at(x, y))) ++n;
    return n;
}
int countAll(const W::OffscreenImage& image, const std::function<bool(const Pixel&)>& test) {
    return countIn(image, 0, 0, image.width, image.height, test);
}
// The alpha test keeps out pixels on which nothing was drawn, and the loose limits still accept
// slightly blended ones.
bool isRed(const Pixel& p) {
    return p[3] > 0 && p[0] > 200 && p[1] < 80 && p[2] < 80;
}
bool isGreen(const Pixel& p) {
    return p[3] > 0 && p[1] > 200 && p[0] < 80 && p[2] < 80;
}
bool isDrawn(const Pixel& p) {
    return p[3] > 0;
}

// Declares the target in the caller's scope and leaves the test when there is none. It expands to
// two statements, so it belongs directly in a test body and not under an unbraced if.
#define OVERLAY_TARGET(var, w, h)                \
    auto var = W::OffscreenTarget::create(w, h); \
    if (!var) GTEST_SKIP() << "no off-screen GL context"

}  // namespace

// A red marker (index 0, no point) over a green one (index 1) at the same
// place: the lower index is drawn later, the active child last of all.
TEST_F(OverlayFixture, DrawingOrderPutsLowIndicesThenFixedChildrenThenTheActiveOneOnTop) {
    OVERLAY_TARGET(target, 300, 200);
    std::vector<MultiView::Camera*> list = cameras(0, 0);
    MultiView::FeatureTrack* red = track(list, GmVec4(0, 0, 0, 1), false);
    MultiView::FeatureTrack* green = track(list, GmVec4(1, 0, 0, 1), true);
    // Moves the two features only. No refresh is called, so the next render has to pick up the new
    // places by itself.
    auto place = [&](GmVec2 p) {
        red->features.front()->setPosition(p);
        green->features.front()->setPosition(p);
    };
    // The half puts the marker on the centre of pixel 200, 100, in the middle of the counted
    // region.
    place(GmVec2(200.5f, 100.5f));

    W::OffscreenImage image = target->render(*manager);
    EXPECT_GT(countIn(image, 190, 90, 211, 111, isRed), 0);
    EXPECT_EQ(countIn(image, 190, 90, 211, 111, isGreen), 0);

    widget->active = 4;  // the marker named "1"
    image = target->render(*manager);
    EXPECT_EQ(countIn(image, 190, 90, 211, 111, isRed), 0);
    EXPECT_GT(countIn(image, 190, 90, 211, 111, isGreen), 0);
    // Back to no active child, so that the remaining draws use the normal order.
    widget->active = -1;

    // Under the menu button's face neither marker shows.
    place(GmVec2(50.5f, 9.5f));
    // Both counts are sums of non-negative numbers, so a total of 0 means that neither colour
    // shows there.
    image = target->render(*manager);
    EXPECT_EQ(countIn(image, 40, 0, 61, 20, isRed) + countIn(image, 40, 0, 61, 20, isGreen), 0);

    // The 3D view hides the markers only.
    place(GmVec2(200.5f, 100.5f));
    host.ints["toggle2D3DSelect"] = 1;
    image = target->render(*manager);
    EXPECT_EQ(countAll(image, isRed) + countAll(image, isGreen), 0);
    EXPECT_GT(countIn(image, 0, 0, 140, 18, isDrawn), 0) << "the button is still drawn";
}

// The same scene is drawn twice with only the marker's state changed, so the extra pixels come
// from that state. The margin of 50 asks for more than a slight change at the marker's edge.
TEST_F(OverlayFixture, AHoveredMarkerDrawsItsTooltip) {
    OVERLAY_TARGET(target, 300, 200);
    std::vector<MultiView::Camera*> list = cameras(0, 0);
    track(list, GmVec4(0, 0, 0, 1))->features.front()->setPosition(GmVec2(150.5f, 100.5f));
    const int idle = countAll(target->render(*manager), isDrawn);
    widget->marker(0)->state = W::stateHot;
    EXPECT_GT(countAll(target->render(*manager), isDrawn), idle + 50);
}

// A synthetic clip with its true cameras, tracks at the projections of the
// scene's checker corners (every third without a point, so that red and
// green both show), its frame 10 under the overlay, written as a PNG.
TEST_F(OverlayFixture, WritesTheOverlayOverItsFrame) {
    using namespace Halden::ClipRender;
    const ClipSettings settings = testClipSettings(TestClip::eFree);
    ClipRenderer clip(settings);
    const int W_ = settings.width, H = settings.height, frame = 10;
    // The target has the size of the clip's frame, so overlay and frame can be blended pixel by
    // pixel.
    OVERLAY_TARGET(target, W_, H);

    std::vector<MultiView::Camera*> list;
    for (int f = 0; f < settings.frames; ++f) {
        // One camera per frame, added in frame order, so list[f] is the camera of frame f, as the
        // lookups further down rely on.
        MultiView::Camera* c = scene().addCamera(0, KvRectI(0, 0, W_ - 1, H - 1), f, 1.0f, 1.0f);
        c->projection.set(clip.camera(f).projection());
        list.push_back(c);
    }
    // Corners that frame 10 sees unoccluded, spread over the whole list.
    std::vector<Vector3> seen;
    for (const Vector3& X : clip.corners()) {
        GmVec2 p;
        SceneHit hit;
        if (!clip.camera(frame).project(X, p) || p.x < 0 || p.y < 0 || p.x >= W_ || p.y >= H)
            continue;
        // The surface seen at the corner's pixel must be the corner itself. The limit of 1e-4 is
        // on the squared distance, so the hit may lie up to 0.01 away; a larger gap means that
        // something stands in front.
        if (!clip.worldPoint(frame, p, hit)) continue;
        const double dx = hit.point[0] - X[0], dy = hit.point[1] - X[1], dz = hit.point[2] - X[2];
        if (dx * dx + dy * dy + dz * dz < 1e-4) seen.push_back(X);
    }
    // Needed by the loop below, whose step is the count divided by 120: with fewer than 120
    // corners the step would be 0 and k would never advance.
    ASSERT_GT(seen.size(), 120u);
    int made = 0;
    // With 250 corners the step is 2, and k runs from 0 to 238 for 120 tracks.
    for (std::size_t k = 0; k < seen.size() && made < 120; k += seen.size() / 120) {
        const Vector3& X = seen[k];
        MultiView::FeatureTrack* t = new MultiView::FeatureTrack();
        // Frames that do not see the corner inside their borders get no feature. Frame 10 does get
        // one for each track, since the corners were chosen by the same test on that frame.
        for (MultiView::Camera* c : list) {
            GmVec2 p;
            if (!clip.camera(int(c->frame)).project(X, p)) continue;
            if (p.x < 0 || p.y < 0 || p.x >= W_ || p.y >= H) continue;
            auto* f = new MultiView::Feature(c, 0.8f);
            f->setPosition(p);
            c->features.push_back(f);
            t->addFeature(f, 0.8f);
        }
        scene().addTrack(t);
        // Tracks 0, 3, 6 and so on stay without a point and are drawn red. Of 120 tracks that
        // makes 40 red and 80 green.
        if (made % 3 != 0) {
            auto* point =
                new MultiView::Point3D(t, GmVec4(float(X[0]), float(X[1]), float(X[2]), 1.0f));
            t->point = point;
            scene().points.push_back(point);
        }
        ++made;
    }
    host.currentFrame = frame;
    GmMatrix33 flip;  // layer rows run down, the target's up
    flip.scale(1.0f, -1.0f).translate(0.0f, float(H));
    manager->setTransform(flip);

    const W::OffscreenImage overlay = target->render(*manager);
    ASSERT_EQ(overlay.width, W_);
    EXPECT_GT(countAll(overlay, isRed), 0);
    EXPECT_GT(countAll(overlay, isGreen), 0);
    // A marker's centre lies on its feature.
    ASSERT_FALSE(list[std::size_t(frame)]->features.empty());
    const MultiView::Feature* f = list[std::size_t(frame)]->features.front();
    // The image row is counted from the other end: in a frame 100 rows high, a feature at y = 20.5
    // is read at row 79. Either colour is accepted, as another marker may cover this one.
    const Pixel centre = overlay.at(int(f->position.x), H - 1 - int(f->position.y));
    EXPECT_TRUE(isRed(centre) || isGreen(centre));

    std::vector<float> rgb;
    clip.renderFrame(frame, rgb);
    std::vector<std::uint8_t> out(std::size_t(W_) * std::size_t(H) * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W_; ++x) {
            // The overlay's rows run up and the PNG's run down, hence the mirrored row.
            const Pixel o = overlay.at(x, H - 1 - y);
            const float a = o[3] / 255.0f;
            for (int c = 0; c < 3; ++c) {
                const std::size_t i =
                    (std::size_t(y) * std::size_t(W_) + std::size_t(x)) * 3 + std::size_t(c);
                // Overlay over frame by the overlay's alpha: a channel of 255 with alpha 128 over
                // a frame value of 0.2 gives about 0.602, stored as 153.
                const float v = o[std::size_t(c)] / 255.0f * a + rgb[i] * (1.0f - a);
                // Clamped before the conversion, because a value above 1 would wrap round in eight
                // bits and turn a bright pixel dark.
                out[i] = std::uint8_t(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f));
            }
        }
    const std::string path = VANTAGE_OVERLAY_PNG;
    auto writer = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->open(path, OIIO::ImageSpec(W_, H, 3, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(writer->write_image(OIIO::TypeDesc::UINT8, out.data()));
    // Closing is checked too, since the last of the file may be written only then.
    ASSERT_TRUE(writer->close());
}
