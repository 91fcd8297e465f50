#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kvFakeHost.h"
#include "kvLensModel.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageSceneFixture.h"
#include "kvVantageTestSupport.h"

using Halden::auto_ref;
using Halden::Test::FakeHost;
using Halden::Vantage::Render3DFeatureData;
using Halden::Vantage::VantageEffect;
namespace MultiView = Halden::MultiView;
namespace Wrapper = Halden::Wrapper;

namespace {

// Solved cameras 0..24 of a param-storage host. Tracks, in the order they
// are added: D on 0..18, A and B on all, C on 19..24. So on frame 18 the
// features are D, A, B and on every later frame A, B, C: A's index moves
// from 1 to 0.
class RenderFeatureCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.description = Halden::Test::aeHostDescription();
        host.interfaceMajor = 13;
        host.interfaceMinor = 9;
        host.strings["serialData"] = "0";
        host.strings["serialDataVersion"] = "0";
        effect->setHost(&host);
        testing::internal::CaptureStderr();
        effect->dataStore();
        testing::internal::GetCapturedStderr();
        MultiView::Scene& s = effect->dataStore().scene;
        std::vector<MultiView::Camera*> all, early, late;
        for (int f = 0; f < 25; ++f) {
            all.push_back(VantageTest::addKnownCamera(s, f));
            (f <= 18 ? early : late).push_back(all.back());
        }
        cameras = all;
        d = VantageTest::addKnownTrack(s, early, GmVec4(0.0f, 0.0f, 0.0f, 1.0f));
        a = VantageTest::addKnownTrack(s, all, GmVec4(0.5f, -0.25f, 0.0f, 1.0f));
        b = VantageTest::addKnownTrack(s, all, GmVec4(-0.5f, 0.25f, 0.5f, 1.0f));
        c = VantageTest::addKnownTrack(s, late, GmVec4(1.0f, 1.0f, 0.0f, 1.0f));
        a->point->groundPlane = true;
    }
    void TearDown() override { effect->setHost(nullptr); }

    // The cache as the overlay left it on frame 18 (D and A selected), with
    // records the new camera cannot match: -1 and 7, both selected.
    void cacheOnFrame18() {
        std::vector<Render3DFeatureData>& r = effect->renderFeatures.features;
        r.clear();
        r.emplace_back(-1, GmVec2(1.0f, 2.0f), true, true);
        r.emplace_back(0, GmVec2(), false, true);
        r.emplace_back(1, GmVec2(), false, true);
        r.emplace_back(2, GmVec2(), false, false);
        r.emplace_back(7, GmVec2(5.0f, 6.0f), true, true);
        effect->renderFeatures.frame = 18.0;
    }
    const Render3DFeatureData& record(int id) const {
        for (const Render3DFeatureData& r : effect->renderFeatures.features)
            if (r.id == id) return r;
        throw std::out_of_range("no record");
    }

    auto_ref<Wrapper::EffectI> made = Halden::Vantage::createVantageEffectFactory()->createEffect(
        Halden::Test::aeHostDescription(), Wrapper::eContextMultiInput);
    VantageEffect* effect = dynamic_cast<VantageEffect*>(made.get());
    FakeHost host;
    std::vector<MultiView::Camera*> cameras;
    MultiView::FeatureTrack *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
};

}  // namespace

// Current frame and analysis state against the camera the records follow.
TEST_F(RenderFeatureCacheTest, FollowsTheLastTrackedCameraAndCarriesTheSelectionByTrack) {
    const struct {
        double now;
        int state;
        int followed;
    } cases[] = {{20.0, 1, 19}, {19.0, 0, 19}, {18.0, 2, 19}, {20.0, 2, 21}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.now << " state " << k.state);
        cacheOnFrame18();
        host.currentFrame = k.now;
        host.pixelAspectRatio = 2.0;
        effect->setAnalysisState(k.state);
        effect->refreshRenderFeatures();
        EXPECT_EQ(effect->renderFeatures.frame, k.now);  // the current frame, not the followed
        const MultiView::Camera* cam = cameras[std::size_t(k.followed)];
        const GmVec2 pa = a->getFeature(cam)->position, pb = b->getFeature(cam)->position,
                     pc = c->getFeature(cam)->position;
        // Index 0 is now A: selected on frame 18 under index 1, on the ground plane.
        EXPECT_EQ(record(0).position, GmVec2(pa.x * 2.0f, pa.y));
        EXPECT_TRUE(record(0).selected);
        EXPECT_TRUE(record(0).spareFlag);
        EXPECT_EQ(record(1).position, GmVec2(pb.x * 2.0f, pb.y));
        EXPECT_FALSE(record(1).selected);
        EXPECT_FALSE(record(1).spareFlag);
        // C was on no selected track; D, selected, is not on the new frame.
        EXPECT_EQ(record(2).position, GmVec2(pc.x * 2.0f, pc.y));
        EXPECT_FALSE(record(2).selected);
        // Records no feature matches keep everything.
        for (int id : {-1, 7}) {
            EXPECT_TRUE(record(id).selected) << id;
            EXPECT_TRUE(record(id).spareFlag) << id;
        }
        EXPECT_EQ(record(-1).position, GmVec2(1.0f, 2.0f));
        EXPECT_EQ(record(7).position, GmVec2(5.0f, 6.0f));
    }
}

TEST_F(RenderFeatureCacheTest, LensCorrectedPositionsAndMissingCameras) {
    cacheOnFrame18();
    host.currentFrame = 19.0;
    host.ints["lensDistortionType"] = 1;
    host.bools["undistort"] = true;
    host.doubles["distortion1"] = -0.05;
    effect->refreshRenderFeatures();
    const MultiView::Camera* cam = cameras[19];
    const GmVec2 corrected =
        cam->correctedFeaturePosition(a->getFeature(cam), effect->readLensModel());
    EXPECT_FALSE(corrected == a->getFeature(cam)->position);
    EXPECT_EQ(record(0).position, corrected);

    // No camera at the old frame: no selection carried. No camera at the new
    // one: nothing moves, but the frame does.
    cacheOnFrame18();
    effect->renderFeatures.frame = 40.0;
    effect->refreshRenderFeatures();
    EXPECT_FALSE(record(0).selected);
    cacheOnFrame18();
    host.currentFrame = 30.0;
    effect->refreshRenderFeatures();
    EXPECT_EQ(effect->renderFeatures.frame, 30.0);
    EXPECT_TRUE(record(0).selected);
    EXPECT_EQ(record(0).position, GmVec2());
}
