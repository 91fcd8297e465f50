#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvGradientTracker.h"
#include "kvMultiThreader.h"
#include "kvMultiViewCamera.h"
#include "kvTrackAnchor.h"
#include "kvTrackingTestSupport.h"

using Halden::PixelSingleF;
using Halden::MultiView::Camera;
using Halden::MultiView::Feature;
using Halden::MultiView::FeatureTrack;
using Halden::MultiView::GradientTracker;
using Halden::MultiView::TrackAnchors;

namespace {

// Tracker settings that refine each step against the seeds' windows.
GradientTracker::Settings refining() {
    GradientTracker::Settings s;
    s.refineAgainstSeeds = true;
    return s;
}

const int kW = 480, kH = 270;
const double kCx = 240.0, kCy = 135.0;

// Frame k of a camera that zooms in about the centre and pans: the texture's
// point w shows at c + zoom (w - c) + shift.
struct Motion {
    double zoom, sx, sy;
    GmVec2 at(const GmVec2& w) const {
        return GmVec2(float(kCx + zoom * (double(w.x) - kCx) + sx),
                      float(kCy + zoom * (double(w.y) - kCy) + sy));
    }
};

Motion frameMotion(int k) {
    return {1.0 + 0.004 * k, 0.37 * k, -0.21 * k};
}

std::unique_ptr<Camera> makeCamera(const Motion& m, double frame) {
    KvTexture<PixelSingleF> grey;
    TrackingTest::fill(grey, kW, kH, [&](int i, int j) {
        const double u = i + 0.5 - m.sx - kCx, v = j + 0.5 - m.sy - kCy;
        return TrackingTest::texture(kCx + u / m.zoom, kCy + v / m.zoom);
    });
    grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    std::unique_ptr<Camera> c(new Camera(0, KvRectI(0, 0, kW - 1, kH - 1), frame, 1.0f));
    c->prepareImages(grey, false, 1.0f);
    return c;
}

// Starts the track from a seed at the given position on the camera, with a
// template; null when the track could not start.
Feature* seedTrack(Camera& camera, FeatureTrack& track, const GmVec2& at) {
    Feature* seed = new Feature(&camera, 0.0f);
    seed->setPosition(at);
    camera.features.push_back(seed);
    track.addFeature(seed, 1.0f);
    return track.startFromSeed(seed, 5) ? seed : nullptr;
}

// Seeds a grid of tracks with templates on the camera. Dense: 150 tracks
// over nearly the whole frame, as many as a step taken for a cut or a blur
// is judged on; else 50 away from the edges.
std::vector<std::unique_ptr<FeatureTrack>> seedGrid(Camera& camera, bool dense = false) {
    const float first = dense ? 30.0f : 50.0f, dx = dense ? 29.0f : 41.0f;
    const float dy = dense ? 23.0f : 37.0f;
    const float endX = dense ? 450.0f : 430.0f, endY = dense ? 240.0f : 230.0f;
    std::vector<std::unique_ptr<FeatureTrack>> tracks;
    for (float y = first; y < endY; y += dy)
        for (float x = first; x < endX; x += dx) {
            tracks.emplace_back(new FeatureTrack);
            EXPECT_TRUE(seedTrack(camera, *tracks.back(), GmVec2(x, y)));
        }
    return tracks;
}

// Tracks over frames 0 .. last of the motion on the given worker count;
// the positions of every track on the last frame (NaN where it ended).
std::vector<GmVec2> trackSequence(int last, int workers, std::vector<GmVec2>& seeds) {
    Halden::Thread::setProcessorCount(workers);
    std::vector<std::unique_ptr<Camera>> cameras;
    cameras.push_back(makeCamera(frameMotion(0), 0.0));
    std::vector<std::unique_ptr<FeatureTrack>> tracks = seedGrid(*cameras[0]);
    seeds.clear();
    for (const auto& t : tracks) seeds.push_back(t->referenceFeature->position);
    GradientTracker tracker(nullptr, nullptr, refining());
    for (int k = 1; k <= last; ++k) {
        cameras.push_back(makeCamera(frameMotion(k), double(k)));
        tracker.track(cameras[std::size_t(k) - 1].get(), cameras[std::size_t(k)].get());
    }
    std::vector<GmVec2> out;
    for (const auto& t : tracks) {
        const Feature* f = t->getFeature(cameras.back().get());
        out.push_back(f ? f->position : GmVec2(NAN, NAN));
    }
    return out;
}

// Tracks seeded on frame seedFrame, followed forward to last and then, as
// the job's backward pass does, from last back to frame 0 with the same
// tracker; the positions of every track on frames 0 and last.
void trackBothWays(int seedFrame, int last, int workers, std::vector<GmVec2>& seeds,
                   std::vector<GmVec2>& atFirst, std::vector<GmVec2>& atLast) {
    Halden::Thread::setProcessorCount(workers);
    std::vector<std::unique_ptr<Camera>> cameras;
    for (int k = 0; k <= last; ++k) cameras.push_back(makeCamera(frameMotion(k), double(k)));
    std::vector<std::unique_ptr<FeatureTrack>> tracks = seedGrid(*cameras[std::size_t(seedFrame)]);
    seeds.clear();
    for (const auto& t : tracks) seeds.push_back(t->referenceFeature->position);
    GradientTracker tracker(nullptr, nullptr, refining());
    for (int k = seedFrame + 1; k <= last; ++k)
        tracker.track(cameras[std::size_t(k) - 1].get(), cameras[std::size_t(k)].get());
    for (int k = last - 1; k >= 0; --k)
        tracker.track(cameras[std::size_t(k) + 1].get(), cameras[std::size_t(k)].get());
    auto on = [&](const Camera* camera) {
        std::vector<GmVec2> out;
        for (const auto& t : tracks) {
            const Feature* f = t->getFeature(camera);
            out.push_back(f ? f->position : GmVec2(NAN, NAN));
        }
        return out;
    };
    atFirst = on(cameras.front().get());
    atLast = on(cameras.back().get());
}

}  // namespace

// Under a slow zoom and a pan whose steps are fractions of a pixel, a
// track's error after many frames stays that of one alignment, on any
// number of workers alike.
TEST(TrackAnchorTest, ErrorDoesNotGrowWithTheTracksAge) {
    const int last = 30;
    std::vector<GmVec2> seeds, seedsOne;
    const std::vector<GmVec2> four = trackSequence(last, 4, seeds);
    const std::vector<GmVec2> one = trackSequence(last, 1, seedsOne);
    ASSERT_EQ(four.size(), one.size());
    const Motion m = frameMotion(last);
    int measured = 0;
    for (std::size_t i = 0; i < four.size(); ++i) {
        EXPECT_EQ(std::isnan(four[i].x), std::isnan(one[i].x));
        if (std::isnan(four[i].x)) continue;
        EXPECT_EQ(four[i].x, one[i].x);
        EXPECT_EQ(four[i].y, one[i].y);
        const GmVec2 truth = m.at(seeds[i]);
        EXPECT_NEAR(four[i].x, truth.x, 0.04) << seeds[i].x << "," << seeds[i].y;
        EXPECT_NEAR(four[i].y, truth.y, 0.04) << seeds[i].x << "," << seeds[i].y;
        ++measured;
    }
    EXPECT_GT(measured, int(four.size()) / 2);
}

// The refinement from a start near the truth lands on it; from a start on
// other texture, or on a step it does not follow, it leaves the position.
TEST(TrackAnchorTest, RefinesOnlyNearTheSeedsWindowOnAForwardStep) {
    Halden::Thread::setProcessorCount(1);
    const Motion m1 = frameMotion(3);
    std::unique_ptr<Camera> first = makeCamera(frameMotion(0), 0.0);
    std::unique_ptr<Camera> second = makeCamera(m1, 1.0);
    FeatureTrack track;
    Feature* seed = seedTrack(*first, track, GmVec2(200.3f, 120.7f));
    ASSERT_TRUE(seed);
    const GmVec2 truth = m1.at(seed->position);

    struct Case {
        float dx, dy;
        bool forward, refined;
    } cases[] = {
        {0.0f, 0.0f, true, true},  {0.4f, -0.3f, true, true},  {-0.7f, 0.5f, true, true},
        {4.0f, 0.0f, true, false}, {0.0f, -5.5f, true, false}, {0.4f, -0.3f, false, false},
    };
    for (const Case& c : cases) {
        TrackAnchors anchors;
        const std::vector<Feature*> candidates = {seed};
        if (c.forward)
            anchors.prepare(candidates, *first, *second, 5);
        else
            anchors.prepare(candidates, *second, *first, 5);
        GmVec2 p(truth.x + c.dx, truth.y + c.dy);
        const GmVec2 start = p;
        EXPECT_EQ(anchors.refine(&track, *second, p), c.refined) << c.dx << "," << c.dy;
        if (c.refined) {
            EXPECT_NEAR(p.x, truth.x, 0.01);
            EXPECT_NEAR(p.y, truth.y, 0.01);
        } else {
            EXPECT_EQ(p.x, start.x);
            EXPECT_EQ(p.y, start.y);
        }
    }
    // Tracks without an anchor are left alone: one that was never prepared,
    // and one without a template (nothing checks its positions).
    TrackAnchors anchors;
    anchors.prepare({seed}, *first, *second, 5);
    FeatureTrack other;
    GmVec2 p = truth;
    EXPECT_FALSE(anchors.refine(&other, *second, p));
    track.patchRadius = 0;
    TrackAnchors untemplated;
    untemplated.prepare({seed}, *first, *second, 5);
    EXPECT_FALSE(untemplated.refine(&track, *second, p));
    EXPECT_EQ(untemplated.size(), 0u);
}

// A window turned or scaled against the image's grid: its rows cross the
// image's rows and skip or repeat its columns, so its samples' neighbours are
// not runs of texels. The fit still lands on the truth, wherever in the
// window's rows the crossings fall.
TEST(TrackAnchorTest, RefinesAWindowTurnedOrScaledAgainstTheGrid) {
    Halden::Thread::setProcessorCount(1);
    std::unique_ptr<Camera> first = makeCamera(frameMotion(0), 0.0);
    const struct {
        double angle, scale;  // of the second frame about the centre, radians
    } cases[] = {{0.0, 1.0}, {0.035, 1.0}, {-0.05, 1.0}, {0.0, 1.04}, {0.0, 0.96}, {0.03, 1.03}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << " " << c.scale);
        const double cs = std::cos(c.angle) * c.scale, sn = std::sin(c.angle) * c.scale;
        // The texture's point w shows at centre + (cs -sn; sn cs) (w - centre) + (0.3, -0.2).
        KvTexture<PixelSingleF> grey;
        TrackingTest::fill(grey, kW, kH, [&](int i, int j) {
            const double u = i + 0.5 - 0.3 - kCx, v = j + 0.5 + 0.2 - kCy;
            const double d = cs * cs + sn * sn;
            return TrackingTest::texture(kCx + (cs * u + sn * v) / d, kCy + (-sn * u + cs * v) / d);
        });
        grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        Camera second(0, KvRectI(0, 0, kW - 1, kH - 1), 1.0, 1.0f);
        second.prepareImages(grey, false, 1.0f);
        for (const GmVec2 at : {GmVec2(200.3f, 120.7f), GmVec2(141.6f, 88.2f)}) {
            FeatureTrack track;
            Feature* seed = seedTrack(*first, track, at);
            ASSERT_TRUE(seed);
            TrackAnchors anchors;
            anchors.prepare({seed}, *first, second, 5);
            const double wx = double(at.x) - kCx, wy = double(at.y) - kCy;
            const GmVec2 truth(float(kCx + cs * wx - sn * wy + 0.3),
                               float(kCy + sn * wx + cs * wy - 0.2));
            GmVec2 p(truth.x + 0.3f, truth.y - 0.3f);
            EXPECT_TRUE(anchors.refine(&track, second, p, float(c.scale)));
            EXPECT_NEAR(p.x, truth.x, 0.01);
            EXPECT_NEAR(p.y, truth.y, 0.01);
        }
    }
}

// A matte takes the masked pixels out of the analysis gradient: a fit whose
// window would read one is refused, in the frame tracked into and in the
// seed's, even where the tracker's narrower window stays clear of it.
TEST(TrackAnchorTest, ReadsNoPixelAMatteMasks) {
    Halden::Thread::setProcessorCount(1);
    const Motion m1 = frameMotion(3);
    const GmVec2 at(200.3f, 120.7f);
    const int radius = TrackAnchors::radiusFor(kW, 5);
    // A band of masked columns from x0 on; none for x0 <= 0.
    auto masked = [&](std::unique_ptr<Camera>& camera, int x0) {
        if (x0 <= 0) return;
        KvTexture<PixelSingleF> mask;
        TrackingTest::fill(mask, kW, kH, [&](int i, int) { return i >= x0 ? 0.0 : 1.0; });
        camera->resizeImage(mask);
    };
    const struct {
        int seedBand, currentBand;  // the first masked column of each frame
        bool refined;
    } cases[] = {
        {0, 0, true},
        {0, int(m1.at(at).x) + radius + 3, true},  // beside the window
        {0, int(m1.at(at).x) + radius - 1, false},
        {int(at.x) + radius - 1, 0, false},
    };
    ASSERT_GT(radius - 1, 5);  // the tracker's own window stays clear
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seedBand << " " << c.currentBand);
        std::unique_ptr<Camera> first = makeCamera(frameMotion(0), 0.0);
        std::unique_ptr<Camera> second = makeCamera(m1, 1.0);
        masked(first, c.seedBand);
        masked(second, c.currentBand);
        FeatureTrack track;
        Feature* seed = seedTrack(*first, track, at);
        ASSERT_TRUE(seed);
        TrackAnchors anchors;
        anchors.prepare({seed}, *first, *second, 5);
        const GmVec2 truth = m1.at(at);
        GmVec2 p(truth.x + 0.3f, truth.y - 0.2f);
        EXPECT_EQ(anchors.refine(&track, *second, p), c.refined);
        if (c.refined) {
            EXPECT_NEAR(p.x, truth.x, 0.01);
            EXPECT_NEAR(p.y, truth.y, 0.01);
        }
    }
}

// A track seeded part way through the clip is refined on both sides of its
// seed: the backward pass starts the warp from the seed's frame again
// instead of from where the forward pass left it, and its error after many
// frames also stays that of one alignment, on any number of workers alike.
TEST(TrackAnchorTest, BackwardPassIsRefinedFromTheSeed) {
    const int seedFrame = 24, last = 30;
    std::vector<GmVec2> seeds, firstFour, lastFour, firstOne, lastOne;
    trackBothWays(seedFrame, last, 4, seeds, firstFour, lastFour);
    trackBothWays(seedFrame, last, 1, seeds, firstOne, lastOne);
    const Motion seedMotion = frameMotion(seedFrame);
    const struct {
        int frame;
        const std::vector<GmVec2>& four;
        const std::vector<GmVec2>& one;
    } ends[] = {{0, firstFour, firstOne}, {last, lastFour, lastOne}};
    for (const auto& end : ends) {
        SCOPED_TRACE(testing::Message() << "frame " << end.frame);
        const Motion m = frameMotion(end.frame);
        int measured = 0;
        for (std::size_t i = 0; i < end.four.size(); ++i) {
            EXPECT_EQ(std::isnan(end.four[i].x), std::isnan(end.one[i].x));
            if (std::isnan(end.four[i].x)) continue;
            EXPECT_EQ(end.four[i].x, end.one[i].x);
            EXPECT_EQ(end.four[i].y, end.one[i].y);
            // The texture point the seed sees, on the given frame.
            const GmVec2 w(
                float(kCx + (double(seeds[i].x) - seedMotion.sx - kCx) / seedMotion.zoom),
                float(kCy + (double(seeds[i].y) - seedMotion.sy - kCy) / seedMotion.zoom));
            const GmVec2 truth = m.at(w);
            EXPECT_NEAR(end.four[i].x, truth.x, 0.04) << seeds[i].x << "," << seeds[i].y;
            EXPECT_NEAR(end.four[i].y, truth.y, 0.04) << seeds[i].x << "," << seeds[i].y;
            ++measured;
        }
        EXPECT_GT(measured, int(end.four.size()) / 2);
    }
}

// The backward pass steps from a track's seed to the frame before it: the
// refinement follows that step as it does a forward one, from a start near
// the truth and not from one on other texture.
TEST(TrackAnchorTest, RefinesABackwardStepFromTheSeed) {
    Halden::Thread::setProcessorCount(1);
    const Motion m0 = frameMotion(0);
    std::unique_ptr<Camera> earlier = makeCamera(m0, 0.0);
    std::unique_ptr<Camera> seedCamera = makeCamera(frameMotion(3), 1.0);
    FeatureTrack track;
    Feature* seed = seedTrack(*seedCamera, track, GmVec2(201.6f, 118.2f));
    ASSERT_TRUE(seed);
    const Motion m3 = frameMotion(3);
    const GmVec2 w(float(kCx + (double(seed->position.x) - m3.sx - kCx) / m3.zoom),
                   float(kCy + (double(seed->position.y) - m3.sy - kCy) / m3.zoom));
    const GmVec2 truth = m0.at(w);
    const struct {
        float dx, dy;
        bool refined;
    } cases[] = {{0.0f, 0.0f, true}, {0.4f, -0.3f, true}, {-0.6f, 0.5f, true}, {4.0f, 0.0f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        TrackAnchors anchors;
        anchors.prepare({seed}, *seedCamera, *earlier, 5);
        GmVec2 p(truth.x + c.dx, truth.y + c.dy);
        const GmVec2 start = p;
        EXPECT_EQ(anchors.refine(&track, *earlier, p), c.refined);
        if (c.refined) {
            EXPECT_NEAR(p.x, truth.x, 0.01);
            EXPECT_NEAR(p.y, truth.y, 0.01);
        } else {
            EXPECT_EQ(p.x, start.x);
            EXPECT_EQ(p.y, start.y);
        }
    }
}

namespace {

// A frame of a camera whose pixels integrate the scene over their area (4 x
// 4 samples), as a camera's and the renderer's do: zoomed out, a pixel
// averages more of the texture, and the picture is blurrier for the same
// content. The texture has detail a few pixels wide.
std::unique_ptr<Camera> makeIntegratingCamera(double zoom, double sx, double sy, double frame) {
    // Cells of constant grey two texture units wide over the smooth
    // texture: sharp edges, as a rendered scene's.
    auto scene = [](double x, double y) {
        const int64_t i = int64_t(std::floor(x / 2.0)), j = int64_t(std::floor(y / 2.0));
        uint32_t h = uint32_t(i * 73856093) ^ uint32_t(j * 19349663);
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return 0.6 * double(TrackingTest::texture(x, y)) + 0.3 * double(h & 1023u) / 1023.0;
    };
    KvTexture<PixelSingleF> grey;
    TrackingTest::fill(grey, kW, kH, [&](int i, int j) {
        double v = 0.0;
        for (int b = 0; b < 4; ++b)
            for (int a = 0; a < 4; ++a) {
                const double u = i + (a + 0.5) / 4.0 - sx - kCx, w = j + (b + 0.5) / 4.0 - sy - kCy;
                v += scene(kCx + u / zoom, kCy + w / zoom);
            }
        return v / 16.0;
    });
    grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    std::unique_ptr<Camera> c(new Camera(0, KvRectI(0, 0, kW - 1, kH - 1), frame, 1.0f));
    c->prepareImages(grey, false, 1.0f);
    return c;
}

}  // namespace

// A track seeded on a zoomed-in frame and refined on a frame zoomed out
// to about half its scale: the seed's window is far sharper than the
// picture it is fitted to. Read as it was, the misfit refuses most of the
// refinements and leaves those positions to the frame-to-frame steps'
// drift; blurred as the current frame is, the fit matches, and its
// positions are accurate and carry no bias along the direction from the
// centre.
TEST(TrackAnchorTest, ZoomedOutFrameIsRefinedAgainstTheSeedBlurredAlike) {
    Halden::Thread::setProcessorCount(1);
    const double seedZoom = 1.9, zoom = 1.0, sx = 0.3, sy = -0.2;
    std::unique_ptr<Camera> seedCamera = makeIntegratingCamera(seedZoom, 0.0, 0.0, 10.0);
    std::unique_ptr<Camera> current = makeIntegratingCamera(zoom, sx, sy, 0.0);
    double radialSum = 0.0, squares = 0.0;
    int measured = 0, seeded = 0;
    for (float y = 40.0f; y < 240.0f; y += 23.0f)
        for (float x = 40.0f; x < 450.0f; x += 29.0f) {
            FeatureTrack track;
            Feature* seed = seedTrack(*seedCamera, track, GmVec2(x, y));
            if (!seed) continue;
            // The texture point the seed sees, and where the current frame shows it.
            const double wx = kCx + (double(x) - kCx) / seedZoom;
            const double wy = kCy + (double(y) - kCy) / seedZoom;
            const double tx = kCx + zoom * (wx - kCx) + sx, ty = kCy + zoom * (wy - kCy) + sy;
            const double rx = tx - kCx, ry = ty - kCy, rn = std::hypot(rx, ry);
            if (rn < 40.0) continue;
            ++seeded;
            TrackAnchors anchors;
            anchors.prepare({seed}, *seedCamera, *current, 5);
            GmVec2 p(float(tx + 0.2), float(ty - 0.15));
            if (!anchors.refine(&track, *current, p, float(zoom / seedZoom))) continue;
            const double ex = double(p.x) - tx, ey = double(p.y) - ty;
            radialSum += (ex * rx + ey * ry) / rn;
            squares += ex * ex + ey * ey;
            ++measured;
        }
    ASSERT_GT(measured, seeded * 2 / 3) << "of " << seeded;
    const double radial = radialSum / measured, rms = std::sqrt(squares / measured);
    EXPECT_LT(std::fabs(radial), 0.01) << "rms " << rms;
    EXPECT_LT(rms, 0.12) << "radial " << radial;
}

namespace {

// Frame k of two layers: a near one on the left of an edge, moving right,
// and a far one beside it, moving left, as a camera's translation moves
// surfaces at two depths. The near layer's edge moves with it.
const double kNearStep = 0.61, kFarStep = -0.27, kEdge = 240.0;

std::unique_ptr<Camera> makeLayeredCamera(int k) {
    KvTexture<PixelSingleF> grey;
    const double near = kNearStep * k, far = kFarStep * k;
    TrackingTest::fill(grey, kW, kH, [&](int i, int j) {
        const double x = i + 0.5, y = j + 0.5;
        return x < kEdge + near ? TrackingTest::texture(x - near + 311.0, y + 97.0)
                                : TrackingTest::texture(x - far, y);
    });
    grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    std::unique_ptr<Camera> c(new Camera(0, KvRectI(0, 0, kW - 1, kH - 1), double(k), 1.0f));
    c->prepareImages(grey, false, 1.0f);
    return c;
}

}  // namespace

// A seed whose window straddles the edge between the layers sees a corner
// that belongs to neither and slides as they part: frame to frame it is
// followed pixels off both layers' points. Once its window no longer matches
// the seed's, the track ends and is rejected as a whole; tracks inside
// either layer go on where their layer takes them, on any worker count.
TEST(TrackAnchorTest, TrackAcrossTwoLayersThatPartIsRejected) {
    const int last = 24;
    for (int workers : {1, 4}) {
        Halden::Thread::setProcessorCount(workers);
        std::vector<std::unique_ptr<Camera>> cameras;
        cameras.push_back(makeLayeredCamera(0));
        struct Case {
            GmVec2 seed;
            double step;  // the layer's motion per frame; 0: across the edge
        } cases[] = {
            {GmVec2(120.3f, 100.6f), kNearStep}, {GmVec2(181.7f, 170.2f), kNearStep},
            {GmVec2(320.4f, 90.8f), kFarStep},   {GmVec2(401.2f, 160.5f), kFarStep},
            {GmVec2(240.2f, 110.4f), 0.0},       {GmVec2(239.6f, 150.9f), 0.0},
        };
        std::vector<std::unique_ptr<FeatureTrack>> tracks;
        for (const Case& c : cases) {
            tracks.emplace_back(new FeatureTrack);
            ASSERT_TRUE(seedTrack(*cameras[0], *tracks.back(), c.seed));
        }
        GradientTracker tracker(nullptr, nullptr, refining());
        for (int k = 1; k <= last; ++k) {
            cameras.push_back(makeLayeredCamera(k));
            tracker.track(cameras[std::size_t(k) - 1].get(), cameras[std::size_t(k)].get());
        }
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const Case& c = cases[i];
            const Feature* f = tracks[i]->getFeature(cameras.back().get());
            if (c.step == 0.0) {
                EXPECT_FALSE(f) << "workers " << workers << ", seed " << c.seed.x << "," << c.seed.y
                                << " reached " << f->position.x << "," << f->position.y;
                EXPECT_FALSE(tracks[i]->valid);
                continue;
            }
            ASSERT_TRUE(f) << c.seed.x << "," << c.seed.y;
            EXPECT_TRUE(tracks[i]->valid);
            EXPECT_NEAR(f->position.x, c.seed.x + c.step * last, 0.05);
            EXPECT_NEAR(f->position.y, c.seed.y, 0.05);
        }
    }
}

namespace {

// Frame k of a pan across the texture: one shot.
std::unique_ptr<Camera> makePanCamera(int k) {
    return makeCamera({1.0, 0.37 * k, -0.21 * k}, double(k));
}

// The texture of another shot of a surface like the first's: waved by two
// pixels, so that every window finds a look-alike about where the first
// shot's was, which no affine warp of it matches; and its two broadest
// waves reversed, so that the picture as a whole is another.
float otherShotTexture(double x, double y) {
    const double u = x + 2.0 * std::sin(0.5 * y + 0.3), v = y + 2.0 * std::sin(0.5 * x + 1.1);
    const double broad = 0.08 * std::sin(0.019 * u + 0.027 * v + 0.5) +
                         0.06 * std::sin(0.0061 * u - 0.0093 * v + 1.5);
    return float(double(TrackingTest::texture(u, v)) - 2.0 * broad);
}

// Frame k of the other shot, panned as the first.
std::unique_ptr<Camera> makeOtherShotCamera(int k) {
    KvTexture<PixelSingleF> grey;
    TrackingTest::fill(grey, kW, kH, [&](int i, int j) {
        return otherShotTexture(i + 0.5 - 0.37 * k, j + 0.5 + 0.21 * k);
    });
    grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    std::unique_ptr<Camera> c(new Camera(0, KvRectI(0, 0, kW - 1, kH - 1), double(k), 1.0f));
    c->prepareImages(grey, false, 1.0f);
    return c;
}

}  // namespace

// Frames 0 .. 5 of one shot cut to frames 6 .. 11 of the other. Tracks
// seeded on one side follow every step within their shot, forwards or, as
// the backward pass takes them, backwards, and none is carried across the
// cut, though the template check passes nearly all of them there. They end
// before it, still valid: also those seeded next to the cut, whose first
// judged frame is the cut's, and which alone would count as lost.
TEST(TrackAnchorTest, NoTrackIsCarriedAcrossACut) {
    Halden::Thread::setProcessorCount(4);
    const int cut = 6, last = 11;
    std::vector<std::unique_ptr<Camera>> cameras;
    for (int k = 0; k <= last; ++k)
        cameras.push_back(k < cut ? makePanCamera(k) : makeOtherShotCamera(k));
    const struct Case {
        int seedFrame, step;
    } cases[] = {{0, 1}, {cut - 1, 1}, {last, -1}, {cut, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seeded on " << c.seedFrame << ", step " << c.step);
        const int end = c.step > 0 ? cut : cut - 1;  // the first frame across the cut
        std::vector<std::unique_ptr<FeatureTrack>> tracks =
            seedGrid(*cameras[std::size_t(c.seedFrame)], true);
        GradientTracker tracker(nullptr, nullptr);
        for (int k = c.seedFrame; k != end; k += c.step) {
            const Camera* into = cameras[std::size_t(k + c.step)].get();
            tracker.track(cameras[std::size_t(k)].get(), cameras[std::size_t(k + c.step)].get());
            int carried = 0;
            for (const auto& t : tracks) carried += t->getFeature(into) != nullptr;
            EXPECT_EQ(carried, k + c.step == end ? 0 : int(tracks.size()))
                << "frame " << k + c.step;
        }
        const int frames = (end - c.seedFrame) * c.step;
        int whole = 0;  // valid, with a position on every frame of their shot since the seed
        for (const auto& t : tracks) whole += t->valid && int(t->features.size()) == frames;
        EXPECT_EQ(whole, int(tracks.size()));
    }
}

// A bump of the camera without blur: from frame 6 on the pan's picture is
// (24, 9) pixels further on. Every track jumps there, but its window still
// matches its seed's: the step is followed, forwards and backwards, and every
// track that stays in the frame is on its point.
TEST(TrackAnchorTest, AJumpOfTheSamePictureIsFollowed) {
    Halden::Thread::setProcessorCount(4);
    const int jump = 6, last = 9;
    auto shift = [&](int k) {
        return GmVec2(float(0.37 * k + (k >= jump ? 24.0 : 0.0)),
                      float(-0.21 * k + (k >= jump ? 9.0 : 0.0)));
    };
    std::vector<std::unique_ptr<Camera>> cameras;
    for (int k = 0; k <= last; ++k) {
        const GmVec2 s = shift(k);
        cameras.push_back(makeCamera({1.0, double(s.x), double(s.y)}, double(k)));
    }
    for (const int step : {1, -1}) {
        SCOPED_TRACE(step > 0 ? "forwards" : "backwards");
        const int from = step > 0 ? 0 : last, to = step > 0 ? last : 0;
        std::vector<std::unique_ptr<FeatureTrack>> tracks =
            seedGrid(*cameras[std::size_t(from)], true);
        GradientTracker tracker(nullptr, nullptr);
        for (int k = from; k != to; k += step)
            tracker.track(cameras[std::size_t(k)].get(), cameras[std::size_t(k + step)].get());
        const GmVec2 moved = shift(to) - shift(from);
        int across = 0;
        for (const auto& t : tracks) {
            const Feature* f = t->getFeature(cameras[std::size_t(to)].get());
            if (!f) continue;
            ++across;
            // A window the jump takes over the frame's edge is read clamped
            // there.
            const GmVec2 end = t->referenceFeature->position + moved;
            if (end.x < 12.0f || end.y < 12.0f || end.x > kW - 12.0f || end.y > kH - 12.0f)
                continue;
            EXPECT_LT(std::hypot(f->position.x - end.x, f->position.y - end.y), 0.1)
                << "seeded at " << t->referenceFeature->position.x << ", "
                << t->referenceFeature->position.y;
        }
        // The jump moves the picture over the tracks seeded near one edge.
        EXPECT_GT(across, int(tracks.size()) * 3 / 4);
    }
}

// Frame k of the other shot, its picture (24, 9) pixels on from the first's.
std::unique_ptr<Camera> makeJumpedOtherShotCamera(int k) {
    KvTexture<PixelSingleF> grey;
    TrackingTest::fill(grey, kW, kH, [&](int i, int j) {
        return otherShotTexture(i + 0.5 - 0.37 * k - 24.0, j + 0.5 + 0.21 * k - 9.0);
    });
    grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    std::unique_ptr<Camera> c(new Camera(0, KvRectI(0, 0, kW - 1, kH - 1), double(k), 1.0f));
    c->prepareImages(grey, false, 1.0f);
    return c;
}

// Frame k of the pan; frames 3 and 4 blurred along it, as a bump of the
// camera blurs them: a box of 15 pixels.
const double kPanX = 0.37, kPanY = -0.21;  // the pan's step, pixels a frame
bool blurredFrame(int k) {
    return k == 3 || k == 4;
}
std::unique_ptr<Camera> makeBumpedPanCamera(int k, int view = 0) {
    if (!blurredFrame(k) && view == 0) return makePanCamera(k);
    KvTexture<PixelSingleF> grey;
    TrackingTest::fill(grey, kW, kH, [&](int i, int j) {
        const double x = i + 0.5 - kPanX * k, y = j + 0.5 - kPanY * k;
        // The other view sees the scene from beside the first.
        if (view != 0) return TrackingTest::texture(x + 5.0, y);
        double sum = 0.0;
        for (int b = -7; b <= 7; ++b) sum += double(TrackingTest::texture(x + b, y));
        return float(sum / 15.0);
    });
    grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    std::unique_ptr<Camera> c(new Camera(view, KvRectI(0, 0, kW - 1, kH - 1), double(k), 1.0f));
    c->prepareImages(grey, false, 1.0f);
    return c;
}

// Cuts to the other shot where the tracks' windows are not judged against
// their seeds on the step: out of a zoom the tracker follows (the other shot
// jumped, so that the tracks jump), and right after the pan's two blurred
// frames, whose step out aligns from the sharp frame before them. No track
// seeded on the first frame reaches the other shot.
TEST(TrackAnchorTest, NoTrackIsCarriedAcrossACutOutOfAZoomOrRightAfterABlur) {
    Halden::Thread::setProcessorCount(4);
    const struct Case {
        const char* name;
        int cut;
        std::unique_ptr<Camera> (*first)(int);
    } cases[] = {
        {"zoom", 6, [](int k) { return makeCamera(frameMotion(k), double(k)); }},
        {"blur", 5, [](int k) { return makeBumpedPanCamera(k); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int last = c.cut + 2;
        std::vector<std::unique_ptr<Camera>> cameras;
        for (int k = 0; k <= last; ++k)
            cameras.push_back(k < c.cut ? c.first(k) : makeJumpedOtherShotCamera(k));
        std::vector<std::unique_ptr<FeatureTrack>> tracks = seedGrid(*cameras[0], true);
        GradientTracker tracker(nullptr, nullptr);
        for (int k = 0; k < last; ++k)
            tracker.track(cameras[std::size_t(k)].get(), cameras[std::size_t(k + 1)].get());
        int before = 0, across = 0;
        for (const auto& t : tracks) {
            before += t->getFeature(cameras[std::size_t(c.cut) - 1].get()) != nullptr;
            across += t->getFeature(cameras[std::size_t(c.cut)].get()) != nullptr;
        }
        EXPECT_EQ(before, int(tracks.size()));
        EXPECT_EQ(across, 0);
    }
}

// Every window misfits its seed's on the blurred frames, as at a cut, but
// the picture is the same: each track is carried through both frames where
// the alignment put it, and on past them, forwards and backwards.
TEST(TrackAnchorTest, TracksAreCarriedThroughBlurredFrames) {
    Halden::Thread::setProcessorCount(4);
    const int last = 8;
    const double dx = kPanX, dy = kPanY;
    std::vector<std::unique_ptr<Camera>> cameras;
    for (int k = 0; k <= last; ++k) cameras.push_back(makeBumpedPanCamera(k));
    for (const int step : {1, -1}) {
        SCOPED_TRACE(step > 0 ? "forwards" : "backwards");
        const int from = step > 0 ? 0 : last, to = step > 0 ? last : 0;
        std::vector<std::unique_ptr<FeatureTrack>> tracks =
            seedGrid(*cameras[std::size_t(from)], true);
        GradientTracker tracker(nullptr, nullptr);
        for (int k = from; k != to; k += step)
            tracker.track(cameras[std::size_t(k)].get(), cameras[std::size_t(k + step)].get());
        std::vector<double> blurred, sharp;  // errors against the pan, pixels
        for (const auto& t : tracks) {
            ASSERT_TRUE(t->valid);
            ASSERT_EQ(int(t->features.size()), last + 1);
            const GmVec2 seed = t->referenceFeature->position;
            for (int k = 0; k <= last; ++k) {
                const Feature* f = t->getFeature(cameras[std::size_t(k)].get());
                ASSERT_NE(f, nullptr) << "frame " << k;
                const double ex = double(f->position.x) - (seed.x + dx * (k - from));
                const double ey = double(f->position.y) - (seed.y + dy * (k - from));
                (blurredFrame(k) ? blurred : sharp).push_back(std::hypot(ex, ey));
            }
        }
        // Blurred along the pan, a window's position along it is poorly
        // determined; the step out of the blur aligns from the sharp frame
        // before it, and every track is back on its point.
        std::sort(blurred.begin(), blurred.end());
        EXPECT_LT(blurred[blurred.size() / 2], 1.0);
        EXPECT_LT(*std::max_element(sharp.begin(), sharp.end()), 0.1);
    }
}

// A second view's step, between the steps along the first view's frames,
// leaves a blurred run as it is: the first view's tracks are carried through
// the blurred frames as with one view.
TEST(TrackAnchorTest, ASecondViewLeavesABlurredRunAsItIs) {
    Halden::Thread::setProcessorCount(4);
    const int last = 8;
    std::vector<std::unique_ptr<Camera>> cameras, others;
    for (int k = 0; k <= last; ++k) {
        cameras.push_back(makeBumpedPanCamera(k));
        others.push_back(makeBumpedPanCamera(k, 1));
    }
    std::vector<std::unique_ptr<FeatureTrack>> tracks = seedGrid(*cameras[0], true);
    GradientTracker tracker(nullptr, nullptr);
    for (int k = 0; k < last; ++k) {
        tracker.track(cameras[std::size_t(k)].get(), cameras[std::size_t(k + 1)].get());
        tracker.track(cameras[std::size_t(k + 1)].get(), others[std::size_t(k + 1)].get());
    }
    for (const auto& t : tracks)
        for (int k = 0; k <= last; ++k)
            EXPECT_NE(t->getFeature(cameras[std::size_t(k)].get()), nullptr) << "frame " << k;
}
