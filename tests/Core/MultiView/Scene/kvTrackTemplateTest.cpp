#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kvCameraImages.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvTrackingTestSupport.h"

using Halden::PixelSingleF;
using Halden::MultiView::Camera;
using Halden::MultiView::CameraGradImageProc;
using Halden::MultiView::Feature;
using Halden::MultiView::FeatureTrack;

namespace {

// A camera whose analysis image is given directly (window pixels = image
// pixels), with its Sobel gradient unless the test sets one.
struct ImageCamera {
    Camera camera;
    explicit ImageCamera(int w, int h) {
        camera.imageScale = 1.0;
        camera.window = KvRectI(0, 0, w - 1, h - 1);
    }
    template <class F>
    void setImage(int w, int h, F f) {
        TrackingTest::fill(camera.image, w, h, f);
        camera.gradientImage.resize(w, h);
        camera.gradientImage.allocate();
        CameraGradImageProc sobel;
        sobel.process(&camera.image, &camera.gradientImage);
    }
    Feature* feature(float x, float y) {
        Feature* f = new Feature(&camera, 0.0f);
        f->setPosition(GmVec2(x, y));
        camera.features.push_back(f);
        return f;
    }
};

double pattern(int i, int j) {
    return TrackingTest::texture(i * 1.7, j * 1.3);
}

class TrackTemplateTest : public ::testing::Test {
protected:
    void SetUp() override { Halden::Thread::setProcessorCount(4); }
};

TEST_F(TrackTemplateTest, SeedWindowMustLieInsideTheImage) {
    ImageCamera c(40, 30);
    c.setImage(40, 30, pattern);
    c.camera.image.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    struct Case {
        float x, y;
        bool ok;
    };
    // Radius 3: samples at x - 3 .. x + 3 must lie within [0, 39].
    const Case cases[] = {{20.5f, 15.5f, true},  {3.0f, 3.0f, true},   {3.2f, 15.5f, true},
                          {2.9f, 15.5f, false},  {36.0f, 26.0f, true}, {36.1f, 15.5f, false},
                          {20.5f, 26.2f, false}, {20.5f, 2.5f, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.x << "," << k.y);
        FeatureTrack track;
        Feature* seed = c.feature(k.x, k.y);
        track.addFeature(seed, 1.0f);
        EXPECT_EQ(track.startFromSeed(seed, 3), k.ok);
        if (k.ok) {
            ASSERT_EQ(track.patchRadius, 3);
            ASSERT_EQ(track.patch.size(), 49u);
            double sum = 0.0;
            for (float s : track.patch) sum += s;
            EXPECT_NEAR(sum, 0.0, 1e-4);
        } else {
            EXPECT_EQ(track.patchRadius, 0);
            EXPECT_TRUE(track.patch.empty());
            Feature* later = c.feature(20.5f, 15.5f);
            EXPECT_FALSE(track.appendTrackedFeature(later, 0.7f));
        }
    }
}

TEST_F(TrackTemplateTest, SeedAtTheTopLeftEdgeReadsThroughTheEdgeMode) {
    // Samples at x = 0.2 have their left neighbour at index -1: the clamp
    // mode answers it with the first column (no read before the buffer).
    ImageCamera c(20, 20);
    c.setImage(20, 20, [](int i, int j) { return 0.1 * i + 0.01 * j; });
    c.camera.image.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    FeatureTrack track;
    Feature* seed = c.feature(2.2f, 2.2f);
    track.addFeature(seed, 1.0f);
    ASSERT_TRUE(track.startFromSeed(seed, 2));
    std::vector<float> raw;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i)
            raw.push_back(c.camera.image.sample(2.2f + float(i), 2.2f + float(j)).value());
    double mean = 0.0;
    for (float v : raw) mean += v;
    mean /= 25.0;
    // The first sample (0.2, 0.2) is the corner texel under the clamp.
    EXPECT_FLOAT_EQ(raw[0], c.camera.image.texel(0, 0).value());
    for (std::size_t k = 0; k < 25; ++k) EXPECT_NEAR(track.patch[k], raw[k] - mean, 1e-6);
}

TEST_F(TrackTemplateTest, NoImageNoTemplate) {
    Camera camera;
    FeatureTrack track;
    Feature* seed = new Feature(&camera, 0.0f);
    camera.features.push_back(seed);
    track.addFeature(seed, 1.0f);
    EXPECT_FALSE(track.startFromSeed(seed, 5));
    EXPECT_EQ(track.patchRadius, 0);
}

TEST_F(TrackTemplateTest, VerificationScoresTheCorrelationAboveTheThreshold) {
    const int W = 60, H = 60, cx = 30, cy = 30, r = 5;
    ImageCamera first(W, H), second(W, H);
    first.setImage(W, H, pattern);
    // The second image adds a pattern that is even about the feature, with
    // an even gradient field: the warp's normal equations have a zero
    // right-hand side, so the correlation is that of the unwarped window.
    auto bump = [&](int i, int j) {
        return 0.02 * ((i - cx) * (i - cx) % 5 + (j - cy) * (j - cy) % 3);
    };
    second.setImage(W, H, [&](int i, int j) { return pattern(i, j) + bump(i, j); });
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i)
            second.camera.gradientImage.texel(i, j) =
                GmVec2(float(1 + (i - cx) * (i - cx)), float(1 + 2 * (j - cy) * (j - cy)));

    FeatureTrack track;
    Feature* seed = first.feature(cx + 0.5f, cy + 0.5f);
    track.addFeature(seed, 1.0f);
    ASSERT_TRUE(track.startFromSeed(seed, r));

    std::vector<double> now;
    double mean = 0.0;
    for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i) {
            now.push_back(pattern(cx + i, cy + j) + bump(cx + i, cy + j));
            mean += float(now.back());
        }
    mean /= double(now.size());
    double s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t k = 0; k < now.size(); ++k) {
        const double t = track.patch[k], v = float(now[k]) - mean;
        s1 += t * v;
        s2 += t * t;
        s3 += v * v;
    }
    const double ncc = s1 / std::sqrt(s2 * s3);
    ASSERT_GT(ncc, 0.5);
    ASSERT_LT(ncc, 0.99);

    const float tau = float(ncc - 0.2);
    Feature* moved = second.feature(cx + 0.5f, cy + 0.5f);
    ASSERT_TRUE(track.appendTrackedFeature(moved, tau));
    EXPECT_EQ(moved->track, &track);
    ASSERT_EQ(track.features.size(), 2u);
    // meanScore is the mean of the seed's 1.0 and the derived score.
    const double score = (ncc - tau) / (1.0 - tau);
    EXPECT_NEAR(track.meanScore, (1.0 + score) / 2.0, 1e-4);

    Feature* refused = second.feature(cx + 0.5f, cy + 0.5f);
    EXPECT_FALSE(track.appendTrackedFeature(refused, float(ncc + 0.01)));
    EXPECT_EQ(refused->track, nullptr);
}

TEST_F(TrackTemplateTest, SamePlaceIsAcceptedAndAMagnifiedPatchIsNot) {
    const int W = 80, H = 80;
    const float cx = 40.5f, cy = 40.5f;
    ImageCamera first(W, H), same(W, H), magnified(W, H);
    first.setImage(W, H, pattern);
    same.setImage(W, H, pattern);
    // Fine detail, so that a magnified copy no longer matches.
    auto fine = [](double x, double y) {
        return 0.5 + 0.2 * std::sin(0.9 * x + 0.3 * y) + 0.2 * std::sin(-0.4 * x + 1.1 * y + 1.0);
    };
    first.setImage(W, H, [&](int i, int j) { return fine(i + 0.5, j + 0.5); });
    same.setImage(W, H, [&](int i, int j) { return fine(i + 0.5, j + 0.5); });
    // Twice the size about the feature.
    magnified.setImage(W, H, [&](int i, int j) {
        return fine(cx + (i + 0.5 - cx) / 2.0, cy + (j + 0.5 - cy) / 2.0);
    });

    FeatureTrack track;
    Feature* seed = first.feature(cx, cy);
    track.addFeature(seed, 1.0f);
    ASSERT_TRUE(track.startFromSeed(seed, 5));

    Feature* exact = same.feature(cx, cy);
    ASSERT_TRUE(track.appendTrackedFeature(exact, 0.7f));
    EXPECT_NEAR(track.meanScore, 1.0f, 1e-4f);

    Feature* scaled = magnified.feature(cx, cy);
    EXPECT_FALSE(track.appendTrackedFeature(scaled, 0.7f));
    EXPECT_EQ(scaled->track, nullptr);

    // A window reaching out of the image is refused outright.
    Feature* edge = same.feature(3.0f, 40.0f);
    EXPECT_FALSE(track.appendTrackedFeature(edge, 0.0f));
}

}  // namespace

namespace {

TEST_F(TrackTemplateTest, ZeroGradientsBadRadiiAndCorruptTemplatesAreRefused) {
    const int W = 60, H = 60;
    ImageCamera first(W, H), second(W, H);
    first.setImage(W, H, pattern);
    second.setImage(W, H, pattern);

    FeatureTrack track;
    Feature* seed = first.feature(30.5f, 30.5f);
    track.addFeature(seed, 1.0f);
    // No radius, and a radius no image can hold, give no template (and
    // allocate nothing).
    EXPECT_FALSE(track.startFromSeed(seed, 0));
    EXPECT_FALSE(track.startFromSeed(seed, 1 << 30));
    EXPECT_EQ(track.patchRadius, 0);
    EXPECT_TRUE(track.patch.empty());
    ASSERT_TRUE(track.startFromSeed(seed, 4));

    Feature* ok = second.feature(30.5f, 30.5f);
    ASSERT_TRUE(track.appendTrackedFeature(ok, 0.7f));

    // One template sample on a zero gradient is one sample too few.
    second.camera.gradientImage.texel(31, 29) = GmVec2(0.0f, 0.0f);
    Feature* flat = second.feature(30.5f, 30.5f);
    EXPECT_FALSE(track.appendTrackedFeature(flat, 0.7f));

    // A template that does not match its radius (read back from damaged
    // data) verifies nothing.
    FeatureTrack damaged;
    damaged.patchRadius = 4;
    damaged.patch.assign(10, 0.5f);
    Feature* probe = second.feature(20.5f, 20.5f);
    EXPECT_FALSE(damaged.appendTrackedFeature(probe, 0.0f));
    EXPECT_EQ(probe->track, nullptr);
}

// A blurred frame's features are added unverified: whatever the picture
// there, as long as the template's whole window lies inside the image and
// on no zero gradient (no masked pixel).
TEST_F(TrackTemplateTest, UnverifiedFeaturesNeedTheirWholeWindowReadable) {
    const int W = 60, H = 60;
    ImageCamera first(W, H), second(W, H);
    first.setImage(W, H, pattern);
    // Another picture: the template check refuses it.
    second.setImage(W, H, [](int i, int j) { return pattern(j + 7, i + 3); });
    FeatureTrack track;
    Feature* seed = first.feature(30.5f, 30.5f);
    track.addFeature(seed, 1.0f);
    ASSERT_TRUE(track.startFromSeed(seed, 4));

    Feature* other = second.feature(30.5f, 30.5f);
    EXPECT_FALSE(track.appendTrackedFeature(other, 0.7f));
    ASSERT_TRUE(track.appendUnverifiedFeature(other));
    EXPECT_EQ(other->track, &track);

    for (const GmVec2& at : {GmVec2(3.5f, 30.5f), GmVec2(30.5f, 56.5f)}) {
        Feature* edge = second.feature(at.x, at.y);
        EXPECT_FALSE(track.appendUnverifiedFeature(edge)) << at.x << ", " << at.y;
        EXPECT_EQ(edge->track, nullptr);
    }
    second.camera.gradientImage.texel(20, 22) = GmVec2(0.0f, 0.0f);
    Feature* masked = second.feature(20.5f, 20.5f);
    EXPECT_FALSE(track.appendUnverifiedFeature(masked));
    EXPECT_EQ(masked->track, nullptr);

    FeatureTrack noTemplate;
    EXPECT_FALSE(noTemplate.appendUnverifiedFeature(second.feature(40.5f, 40.5f)));
}

}  // namespace
