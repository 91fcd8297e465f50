/*
 * Runs the overlay queries and scene edits of a VantageEffect on a fake host, with small scenes
 * whose expected results can be worked out by hand. The fixture attaches the host and forces the
 * store to load first; each test then fills the store's scene directly and calls the effect, which
 * reads the same store. Features are addressed by view, frame and index in that camera's feature
 * list, and the edits change either the track lists or the store's scene transform, which later
 * point queries apply. A frame without a camera is answered in three ways, all pinned here: an
 * empty or false result, a silent no-op, or a NullPointer exception.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <vnl/algo/vnl_determinant.h>
#include <vnl/vnl_matrix_fixed.h>

#include "kvException.h"
#include "kvFakeHost.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageSceneFixture.h"
#include "kvVantageTestSupport.h"

using Halden::auto_ref;
using Halden::Test::FakeHost;
using Halden::Vantage::VantageDataStore;
using Halden::Vantage::VantageEffect;
namespace MultiView = Halden::MultiView;
namespace Vantage = Halden::Vantage;
namespace Wrapper = Halden::Wrapper;

namespace {

// An effect on a param-storage host with an empty store that the test
// fills; the load of the new instance's "0" is done and silenced.
class OverlayDataTest : public ::testing::Test {
protected:
    // The serialized strings must be in place before the host is attached and the store is first
    // asked for. That first dataStore() call runs between the two capture calls, so whatever it
    // prints stays out of the test log.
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
    }
    // Members are destroyed in reverse order of declaration, so host dies before made. Detaching
    // here keeps the effect from holding a pointer to a dead host while it is itself destroyed.
    void TearDown() override { effect->setHost(nullptr); }

    // A reference to the effect's own store, so what a test writes here is what the effect's
    // queries read.
    VantageDataStore& store() { return effect->dataStore(); }
    MultiView::Scene& scene() { return store().scene; }

    // View-0 cameras on frames first..last, solved.
    std::vector<MultiView::Camera*> cameras(int first, int last) {
        std::vector<MultiView::Camera*> out;
        for (int f = first; f <= last; ++f) {
            // An existing camera is reused, so overlapping calls do not add a second camera for
            // the same view and frame. HitTestsAndTrackPairs relies on this when it asks for frame
            // 4 and then for frames 4 to 5.
            MultiView::Camera* c = scene().findCamera(0, f);
            out.push_back(c ? c : VantageTest::addKnownCamera(scene(), f));
        }
        return out;
    }

    auto_ref<Wrapper::EffectI> made = Vantage::createVantageEffectFactory()->createEffect(
        Halden::Test::aeHostDescription(), Wrapper::eContextMultiInput);
    // Borrowed from made, which owns the object. It has to be declared after made because its
    // initializer reads it.
    VantageEffect* effect = dynamic_cast<VantageEffect*>(made.get());
    FakeHost host;
};

// Splits P through the same class the scene's cameras use, which lets the tests compare
// intrinsics, rotation and translation exactly instead of within a tolerance.
MultiView::ProjectionMatrix decomposed(const MultiView::Matrix34& P) {
    MultiView::ProjectionMatrix p;
    p.set(P);
    return p;
}

void expectNear(const GmVec3& v, double x, double y, double z, double tolerance = 1e-5) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

bool finite(const GmVec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The centre of a camera record: -Rᵀ t.
GmVec3 centreOf(const Vantage::SolvedCameraRecord& r) {
    // viewMatrix is stored by columns: R(k, i) is at 4 * i + k and t(k) at 12 + k. Walking k
    // inside a fixed i therefore multiplies by the transpose of R. The sum is kept in double so
    // that only the float entries themselves limit the precision.
    double c[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = 0.0;
        for (int k = 0; k < 3; ++k) c[i] -= double(r.viewMatrix[4 * i + k]) * r.viewMatrix[12 + k];
    }
    return GmVec3(float(c[0]), float(c[1]), float(c[2]));
}

}  // namespace

// ---- Reads -------------------------------------------------------------------------------

TEST_F(OverlayDataTest, SolvedCamerasAreTheDecomposedProjectionsInSceneSpace) {
    std::vector<MultiView::Camera*> list = cameras(0, 2);
    // This unsolved camera and the one in view 1 below must both stay out of the list for view 0,
    // which is why three records are expected.
    VantageTest::addKnownCamera(scene(), 3, false);
    MultiView::Camera* other = scene().addCamera(1, KvRectI(0, 0, 99, 49), 1.0, 1.0f, 2.0f);
    other->projection.set(VantageTest::knownProjection(1));
    list[1]->pixelAspect = 1.5;

    // Starts with four entries to show that the call replaces the contents and does not append to
    // them.
    std::vector<Vantage::SolvedCameraRecord> out(4);
    ASSERT_TRUE(effect->getSolvedCameras(out, 0));
    ASSERT_EQ(out.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Vantage::SolvedCameraRecord& r = out[std::size_t(i)];
        const MultiView::ProjectionMatrix p = decomposed(VantageTest::knownProjection(i));
        EXPECT_EQ(r.frame, i);
        EXPECT_EQ(r.view, 0);
        EXPECT_EQ(r.width, 720.0);
        EXPECT_EQ(r.height, 576.0);
        EXPECT_NEAR(r.focalLength, 1000.0, 1e-6);
        EXPECT_EQ(r.focalLength, p.intrinsics(0, 0));
        for (int row = 0; row < 3; ++row) {
            // The record is column-major: row and col of the rotation land at 4 * col + row, the
            // translation at 12 to 14, and the bottom row is 0, 0, 0, 1.
            for (int col = 0; col < 3; ++col)
                EXPECT_EQ(r.viewMatrix[4 * col + row], float(p.rotation(row, col)));
            EXPECT_EQ(r.viewMatrix[12 + row], float(p.translation[row]));
            EXPECT_EQ(r.viewMatrix[4 * row + 3], 0.0f);
        }
        EXPECT_EQ(r.viewMatrix[15], 1.0f);
    }
    EXPECT_EQ(out[1].pixelAspect, 1.5);
    ASSERT_TRUE(effect->getSolvedCameras(out, 1));
    ASSERT_EQ(out.size(), 1u);
    // The rectangle's corners are inclusive, so 0 to 99 is 100 pixels wide.
    EXPECT_EQ(out[0].width, 100.0);
    EXPECT_TRUE(effect->getSolvedCameras(out, 2));
    EXPECT_TRUE(out.empty());

    // Through a scene transform S the record is P S⁻¹: the camera centre
    // moves with S.
    vnl_matrix_fixed<double, 4, 4>& S = store().sceneTransform;
    // Together with the entries left from the identity, S is a quarter turn about z, a scale of 2
    // and a shift by (1, 0, -3). It takes (x, y, z) to (-2y + 1, 2x, 2z - 3), which is the centre
    // expected below.
    S(0, 0) = S(1, 1) = 0.0;
    S(0, 1) = -2.0;
    S(1, 0) = 2.0;
    S(2, 2) = 2.0;
    S(0, 3) = 1.0;
    S(2, 3) = -3.0;
    ASSERT_TRUE(effect->getSolvedCameras(out, 0));
    ASSERT_EQ(out.size(), 3u);
    const MultiView::ProjectionMatrix raw = decomposed(VantageTest::knownProjection(2));
    const double C[3] = {raw.centre[0], raw.centre[1], raw.centre[2]};
    // The tolerance is wider than the default because the centre is rebuilt from the float entries
    // of the record.
    expectNear(centreOf(out[2]), -2.0 * C[1] + 1.0, 2.0 * C[0], 2.0 * C[2] - 3.0, 1e-4);
    // A uniform scale of the scene moves the cameras, not their focal length.
    EXPECT_NEAR(out[2].focalLength, 1000.0, 1e-6);

    // After a reset the raw projections again.
    effect->resetGroundPlane();
    ASSERT_TRUE(effect->getSolvedCameras(out, 0));
    EXPECT_EQ(out[2].viewMatrix[12], float(raw.translation[0]));
    EXPECT_NEAR(out[2].focalLength, 1000.0, 1e-6);
}

TEST_F(OverlayDataTest, SolveSummaryCountsSolvedCamerasAndKeyframes) {
    Vantage::SolveSummary empty = effect->getSolveSummary();
    EXPECT_EQ(empty.solvedCameras, 0);
    EXPECT_EQ(empty.keyframes, 0);
    EXPECT_EQ(empty.referenceFrame, 0);

    VantageTest::buildSolvedScene(store(), 11, 4);
    // An unsolved camera, so the solved count must stay at the 11 that were built, even though
    // this one is marked as a keyframe.
    VantageTest::addKnownCamera(scene(), 11, false)->keyframe = true;
    scene().referenceCamera = scene().cameras[7];
    const Vantage::SolveSummary s = effect->getSolveSummary();
    EXPECT_EQ(s.solvedCameras, 11);
    EXPECT_EQ(s.keyframes, 3);
    // The reference is reported as the frame of the camera that the scene points to, here the one
    // at index 7.
    EXPECT_EQ(s.referenceFrame, 7);
    EXPECT_NEAR(s.rmsError, 0.0f, 1e-3f);
}

TEST_F(OverlayDataTest, FocalLengthConstantByTypeAndKeys) {
    // Only type 0 follows the keys. Types 1 and 3 are tried without a key and are still not
    // constant, types 2 and 4 with a key and still are, so for these four the type decides against
    // what the keys suggest.
    const struct {
        int type;
        bool keyed;
        bool constant;
    } rows[] = {{0, false, true}, {0, true, false},  {1, false, false},
                {2, true, true},  {3, false, false}, {4, true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        host.ints["focalLengthType"] = row.type;
        host.keys["knownFocalLength"] =
            row.keyed ? std::vector<double>{3.0} : std::vector<double>{};
        EXPECT_EQ(effect->isFocalLengthConstant(), row.constant);
    }
}

TEST_F(OverlayDataTest, KnownFocalLengthInPixelsFromTheFilmBack) {
    // Clips are bound when the host is attached.
    effect->setHost(nullptr);
    host.addClip("source");
    effect->setHost(&host);
    host.doubles["knownFocalLength"] = 50.0;
    host.doubles["filmBackSizeX"] = 36.0;
    float focal = -1.0f;
    // Without a source width the film back is taken as it is.
    ASSERT_TRUE(effect->knownFocalLengthInPixels(3.0, focal));
    EXPECT_FLOAT_EQ(focal, float(50.0 / 36.0));
    // With a source 1920 wide, one pixel covers 36 / 1920 = 0.01875 of the film back, so a focal
    // length of 50 becomes about 2666.7 pixels. Without it the result was the plain ratio 50 / 36,
    // about 1.39.
    host.clip("source")->region = GmBox2(0.0f, 1920.0f, 0.0f, 1080.0f);
    host.ints["focalLengthType"] = 2;
    ASSERT_TRUE(effect->knownFocalLengthInPixels(3.0, focal));
    EXPECT_FLOAT_EQ(focal, float(50.0 / (36.0 / 1920.0)));
    // Resets the output to a marker value, to show that a refused type leaves it untouched.
    focal = -1.0f;
    host.ints["focalLengthType"] = 3;
    EXPECT_FALSE(effect->knownFocalLengthInPixels(3.0, focal));
    EXPECT_EQ(focal, -1.0f);
}

TEST_F(OverlayDataTest, FeatureRecordsTrailsAndInfo) {
    const std::vector<MultiView::Camera*> all = cameras(0, 30);
    MultiView::FeatureTrack* t = VantageTest::addKnownTrack(scene(), all, GmVec4(0, 0, 0, 1));
    t->verified = true;
    t->point->groundPlane = true;
    MultiView::Camera* c15 = all[15];
    // An untracked feature after the tracked one.
    MultiView::Feature* loose = new MultiView::Feature(c15, 0.1f);
    loose->setPosition(GmVec2(5.0f, 6.0f));
    c15->features.push_back(loose);

    std::vector<Vantage::FeatureOverlayRecord> out;
    ASSERT_TRUE(effect->getFeatureOverlayData(out, 0, 15));
    ASSERT_EQ(out.size(), 2u);
    const Vantage::FeatureOverlayRecord& r = out[0];
    EXPECT_TRUE(r.hasTrack);
    // The track has a feature on each of the frames 0 to 30, hence 31.
    EXPECT_EQ(r.trackLifetime, 31);
    EXPECT_TRUE(r.verified);
    EXPECT_TRUE(r.keyframePoint);
    EXPECT_TRUE(r.onGroundPlane);
    EXPECT_TRUE(r.pointSolved);
    EXPECT_EQ(r.pointQuality, 0.125f);
    EXPECT_EQ(r.trackId, std::int32_t(t->id));
    // The trail reaches nine frames to either side of the asked frame: 15 - 9 = 6 up to 15 + 9 =
    // 24, which is 19 positions in frame order.
    ASSERT_EQ(r.trail.size(), 19u);
    EXPECT_EQ(r.trail.front().x, all[6]->features[0]->position.x);
    EXPECT_EQ(r.trail.back().x, all[24]->features[0]->position.x);
    EXPECT_FALSE(out[1].hasTrack);
    EXPECT_TRUE(out[1].trail.empty());
    EXPECT_EQ(out[1].position.x, 5.0f);
    // With no camera on the frame the call returns false and also clears the output, so no stale
    // records from frame 15 are left to draw.
    EXPECT_FALSE(effect->getFeatureOverlayData(out, 0, 99));
    EXPECT_TRUE(out.empty());

    const Vantage::FeatureInfo info = effect->getFeatureInfo(0, 15, 0);
    EXPECT_EQ(info.view, 0);
    EXPECT_EQ(info.frame, 15);
    EXPECT_TRUE(info.hasTrack);
    EXPECT_EQ(info.trackLifetime, 31);
    EXPECT_TRUE(info.pointSolved);
    EXPECT_NEAR(info.pointError, 0.0f, 1e-3f);
    const Vantage::FeatureInfo bare = effect->getFeatureInfo(0, 15, 1);
    EXPECT_EQ(bare.view, 0);
    EXPECT_FALSE(bare.hasTrack);
    // Frame 15 holds two features, so -1 and 2 are the nearest indices outside the list. A view of
    // -1 is what marks an answer as not found; the feature without a track above still reports
    // view 0.
    for (int index : {-1, 2}) {
        const Vantage::FeatureInfo missing = effect->getFeatureInfo(0, 15, index);
        EXPECT_EQ(missing.view, -1);
        EXPECT_EQ(missing.frame, 0);
        EXPECT_FALSE(missing.hasTrack);
    }
    EXPECT_EQ(effect->getFeatureInfo(0, 77, 0).view, -1);
}

TEST_F(OverlayDataTest, PointCloudSizesSelectionsAndGroundPlane) {
    const std::vector<MultiView::Camera*> all = cameras(0, 10);
    // Frames 6 to 10 only, so the tracks built on these cameras have no feature on frame 5.
    const std::vector<MultiView::Camera*> late(all.begin() + 6, all.end());
    MultiView::FeatureTrack* everywhere =
        VantageTest::addKnownTrack(scene(), all, GmVec4(1.0f, 2.0f, 3.0f, 1.0f));
    MultiView::FeatureTrack* lateOnly =
        VantageTest::addKnownTrack(scene(), late, GmVec4(2.0f, 4.0f, 6.0f, 2.0f));
    // A point at infinity (w = 0) is handed out as (x, y, z).
    VantageTest::addKnownTrack(scene(), late, GmVec4(0.5f, 0.25f, 8.0f, 0.0f));
    everywhere->point->groundPlane = true;
    // The fraction is dropped and not rounded: at frame 5 only the first track has a feature, and
    // the other two get the smaller size. Rounding up to 6 would show all three at full size.
    host.currentFrame = 5.7;

    std::vector<Vantage::PointCloudRecord> cloud;
    ASSERT_TRUE(effect->getPointCloud(cloud, 5, false, 640.0f, 480.0f));
    ASSERT_EQ(cloud.size(), 3u);
    EXPECT_EQ(cloud[0].size, 5);
    EXPECT_EQ(cloud[1].size, 2);
    EXPECT_EQ(cloud[2].size, 2);
    expectNear(cloud[1].position, 1.0, 2.0, 3.0);
    expectNear(cloud[2].position, 0.5, 0.25, 8.0);
    EXPECT_EQ(cloud[0].green, 0.5f);
    // Only verified tracks or those on three keyframes count as keyframe points.
    lateOnly->verified = true;
    // The first track now lies on three keyframes and the second is verified. The point at
    // infinity is neither, so the keyframe-only cloud drops from three points to two.
    all[0]->keyframe = all[1]->keyframe = all[2]->keyframe = true;
    ASSERT_TRUE(effect->getPointCloud(cloud, 5, true, 640.0f, 480.0f));
    ASSERT_EQ(cloud.size(), 2u);
    EXPECT_EQ(cloud[1].size, 2);
    host.currentFrame = 40.0;
    EXPECT_FALSE(effect->getPointCloud(cloud, 5, false, 640.0f, 480.0f));
    EXPECT_TRUE(cloud.empty());

    // Shifts the scene up by 10, so points at y = 2 must come back at y = 12 from the selection
    // and ground-plane queries.
    store().sceneTransform(1, 3) = 10.0;
    std::vector<GmVec3> points;
    // Frame 7 has features 0 to 2. The indices -1 and 9 are skipped without failing the call,
    // which leaves two points.
    ASSERT_TRUE(effect->getSelectedPoints(points, {1, -1, 0, 9}, 0, 7));
    ASSERT_EQ(points.size(), 2u);
    expectNear(points[0], 1.0, 12.0, 3.0);
    expectNear(points[1], 1.0, 12.0, 3.0);
    EXPECT_FALSE(effect->getSelectedPoints(points, {0}, 0, 70));
    expectNear(effect->getSelectionCentre({0, 1}, 0, 7), 1.0, 12.0, 3.0);
    // On frame 2 only the first track has a feature, so index 1 is skipped and the centre is that
    // of the one remaining point.
    expectNear(effect->getSelectionCentre({0, 1}, 0, 2), 1.0, 12.0, 3.0);
    // With no valid index the centre is plain zero; the shift of 10 is not applied to it.
    expectNear(effect->getSelectionCentre({5}, 0, 2), 0.0, 0.0, 0.0);
    ASSERT_TRUE(effect->getGroundPlanePoints(points));
    ASSERT_EQ(points.size(), 1u);
    expectNear(points[0], 1.0, 12.0, 3.0);
    everywhere->point->groundPlane = false;
    EXPECT_FALSE(effect->getGroundPlanePoints(points));
}

TEST_F(OverlayDataTest, HitTestsAndTrackPairs) {
    MultiView::Camera* c = cameras(4, 4)[0];
    const GmVec2 at[] = {GmVec2(100.0f, 100.0f), GmVec2(103.0f, 100.0f), GmVec2(300.0f, 200.0f)};
    for (const GmVec2& p : at) {
        MultiView::Feature* f = new MultiView::Feature(c, 0.5f);
        f->setPosition(p);
        c->features.push_back(f);
    }
    // The pick radius is 5 and its edge is outside: 295.0 is exactly 5 away from the feature at
    // 300 and misses, 295.01 is 4.99 away and hits.
    EXPECT_EQ(effect->findFeatureAt(0, 4, 295.0, 200.0), -1);
    EXPECT_EQ(effect->findFeatureAt(0, 4, 295.01, 200.0), 2);
    // Both close features are within reach, at distances 1 and 2; the answer is index 0.
    EXPECT_EQ(effect->findFeatureAt(0, 4, 101.0, 100.0), 0);
    EXPECT_EQ(effect->findFeatureAt(0, 5, 100.0, 100.0), -1);
    // The old entry must be gone afterwards. The feature at x = 100 sits exactly on the box's left
    // edge and does not count, which leaves those at 103 and 300.
    std::vector<int> box{7};
    effect->findFeaturesInBox(box, 0, 4, 100.0, 400.0, 0.0, 300.0);
    EXPECT_EQ(box, std::vector<int>({1, 2}));
    effect->findFeaturesInBox(box, 0, 9, 0.0, 400.0, 0.0, 300.0);
    EXPECT_TRUE(box.empty());

    const std::vector<MultiView::Camera*> two = cameras(4, 5);
    MultiView::FeatureTrack* a = VantageTest::addKnownTrack(scene(), two, GmVec4(0, 0, 0, 1));
    // Added with a false last argument, unlike the first track: the pair then has features on the
    // frame but no points.
    MultiView::FeatureTrack* b =
        VantageTest::addKnownTrack(scene(), two, GmVec4(1, 0, 0, 1), false);
    Vantage::TrackPairRecord pair;
    ASSERT_TRUE(effect->getTrackPair(pair, int(a->id), int(b->id), 0, 5));
    EXPECT_EQ(pair.frame, 5);
    EXPECT_TRUE(pair.hasFeatures);
    EXPECT_EQ(pair.positionA.x, a->features.back()->position.x);
    EXPECT_FALSE(pair.hasPoints);
    // A marker that must survive: an unknown track id returns false and leaves the record as it
    // was.
    pair.frame = -3;
    EXPECT_FALSE(effect->getTrackPair(pair, int(a->id), 999, 0, 5));
    EXPECT_EQ(pair.frame, -3);
    // Written as try and catch, not EXPECT_THROW, because the exception's record is read to see
    // that it names the camera. Here a frame without a camera is an error, while an unknown track
    // only gives false.
    try {
        effect->getTrackPair(pair, int(a->id), int(b->id), 0, 6);
        FAIL() << "no exception";
    } catch (Halden::Exceptions::NullPointer& e) {
        EXPECT_EQ(e.record().values.at(0).text(), "camera");
    }
}

// ---- Edits ---------------------------------------------------------------------------------

namespace {

// A camera at C = (0, 10, 0) looking straight down on the plane y = 2.
MultiView::Matrix34 cameraAbove() {
    // The translation is -R C: the third row (0, -1, 0) with C = (0, 10, 0) gives 10. A point on y
    // = 2 then has depth -2 + 10 = 8, and (1, 2, 1) projects to 1000 / 8 + 360 = 485 and 1000 / 8
    // + 288 = 413.
    MultiView::Matrix34 Rt(0.0);
    Rt(0, 0) = 1.0;   // x stays x
    Rt(1, 2) = 1.0;   // the camera's y is the world's z
    Rt(2, 1) = -1.0;  // looking along -y
    Rt(2, 3) = 10.0;
    MultiView::Matrix33 K;
    K.set_identity();
    K(0, 0) = K(1, 1) = 1000.0;
    K(0, 2) = 360.0;
    K(1, 2) = 288.0;
    return K * Rt;
}

}  // namespace

TEST_F(OverlayDataTest, PlaneFitsForOneTwoAndFourPoints) {
    MultiView::Camera* c = scene().addCamera(0, KvRectI(0, 0, 719, 575), 0.0, 1.0f, 1.0f);
    c->projection.set(cameraAbove());
    // The corners of a square of side 2 in the plane y = 2, centred on (0, 2, 0).
    const GmVec4 X[] = {GmVec4(1, 2, 1, 1), GmVec4(-1, 2, 1, 1), GmVec4(-1, 2, -1, 1),
                        GmVec4(1, 2, -1, 1)};
    for (const GmVec4& x : X)
        VantageTest::addKnownTrack(scene(), std::vector<MultiView::Camera*>{c}, x);
    const MultiView::ProjectionMatrix& P = c->projection;
    // The second row of the rotation is the camera's y axis in world coordinates, here (0, 0, 1).
    const GmVec3 camUp(float(P.rotation(1, 0)), float(P.rotation(1, 1)), float(P.rotation(1, 2)));

    float size[2] = {-1.0f, -1.0f};
    GmVec3 centre, normal, axis;
    // One point has no extent or orientation of its own. The size falls back to 0.01, the axis is
    // the camera's y, and the normal points at the camera: from (1, 2, 1) to (0, 10, 0) is (-1, 8,
    // -1), of length sqrt(66).
    ASSERT_TRUE(effect->fitPlaneToSelection(size, centre, normal, axis, {0}, 0, 0));
    expectNear(centre, 1.0, 2.0, 1.0);
    EXPECT_EQ(size[0], 0.01f);
    EXPECT_EQ(size[1], 0.01f);
    const double toCam = std::sqrt(1.0 + 64.0 + 1.0);
    expectNear(normal, -1.0 / toCam, 8.0 / toCam, -1.0 / toCam);
    expectNear(axis, camUp.x, camUp.y, camUp.z);

    // The order of the indices matters: the axis runs from the second point listed to the first.
    // Both sizes are the distance between the two, which is 2.
    ASSERT_TRUE(effect->fitPlaneToSelection(size, centre, normal, axis, {1, 0}, 0, 0));
    expectNear(centre, 0.0, 2.0, 1.0);
    EXPECT_FLOAT_EQ(size[0], 2.0f);
    EXPECT_FLOAT_EQ(size[1], 2.0f);
    // p0 - p1 = (-2, 0, 0) does not agree with the camera's y axis (0, 0, 1)
    // either way: its dot product is 0, so it stays.
    expectNear(axis, -1.0, 0.0, 0.0);

    // Index 9 is ignored. The normal must come out as +y, towards the camera above, and not as -y.
    ASSERT_TRUE(effect->fitPlaneToSelection(size, centre, normal, axis, {0, 1, 2, 3, 9}, 0, 0));
    expectNear(centre, 0.0, 2.0, 0.0);
    expectNear(normal, 0.0, 1.0, 0.0);
    // The square spreads equally along x and z, so no direction in the plane is preferred. Only
    // what holds for any of them is checked: finite, of unit length and lying in the plane.
    EXPECT_TRUE(finite(axis));
    EXPECT_NEAR(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z, 1.0, 1e-6);
    EXPECT_NEAR(axis.y, 0.0, 1e-6);
    EXPECT_FLOAT_EQ(size[0], 2.0f);
    EXPECT_FLOAT_EQ(size[1], 2.0f);

    EXPECT_FALSE(effect->fitPlaneToSelection(size, centre, normal, axis, {-1, 7}, 0, 0));
    EXPECT_THROW(effect->fitPlaneToSelection(size, centre, normal, axis, {0}, 0, 1),
                 Halden::Exceptions::NullPointer);
}

TEST_F(OverlayDataTest, GroundPlaneFromMarkedPoints) {
    MultiView::Camera* c = cameras(0, 0)[0];
    const std::vector<MultiView::Camera*> one{c};
    // These three span the plane y = 0.5x + 0.2z.
    const GmVec4 plane[] = {GmVec4(0, 0, 0, 1), GmVec4(1, 0.5f, 0, 1), GmVec4(0, 0.2f, 1, 1)};
    for (const GmVec4& x : plane) VantageTest::addKnownTrack(scene(), one, x);
    // Most unmarked points lie above the plane.
    VantageTest::addKnownTrack(scene(), one, GmVec4(0.3f, 3.0f, 0.3f, 1));
    VantageTest::addKnownTrack(scene(), one, GmVec4(0.1f, 2.0f, 0.6f, 1));
    VantageTest::addKnownTrack(scene(), one, GmVec4(0.5f, -1.0f, 0.1f, 1));

    // Two points do not fix a plane, so the transform stays the identity. The marks are kept, and
    // the third one in the next call completes the plane.
    effect->addToGroundPlane({0, 1}, 0, 0);
    EXPECT_TRUE(store().sceneTransform.is_identity());
    effect->addToGroundPlane({2}, 0, 0);
    std::vector<GmVec3> marked;
    ASSERT_TRUE(effect->getGroundPlanePoints(marked));
    ASSERT_EQ(marked.size(), 3u);
    GmVec3 sum(0, 0, 0);
    for (const GmVec3& p : marked) {
        EXPECT_NEAR(p.y, 0.0, 1e-5);
        sum = GmVec3(sum.x + p.x, sum.y + p.y, sum.z + p.z);
    }
    // The marked points' centroid becomes the origin, so their coordinates add up to zero.
    expectNear(sum, 0.0, 0.0, 0.0);
    std::vector<GmVec3> all;
    effect->getSelectedPoints(all, {3, 4}, 0, 0);
    for (const GmVec3& p : all) EXPECT_GT(p.y, 0.0f);
    // A determinant of 1 shows that the scene was neither scaled nor mirrored when the up side was
    // chosen.
    EXPECT_NEAR(vnl_determinant(store().sceneTransform.as_ref()), 1.0, 1e-9);

    // The reset clears the marks on the points as well as the transform, so no ground-plane points
    // are left.
    effect->resetGroundPlane();
    EXPECT_TRUE(store().sceneTransform.is_identity());
    EXPECT_FALSE(effect->getGroundPlanePoints(marked));
    EXPECT_THROW(effect->addToGroundPlane({0}, 0, 3), Halden::Exceptions::NullPointer);
}

TEST_F(OverlayDataTest, AVerticalGroundPlaneStillGivesAProperRotation) {
    MultiView::Camera* c = cameras(0, 0)[0];
    const std::vector<MultiView::Camera*> one{c};
    // Points at constant y: n = (0, ±1, 0) and n.z = 0.
    for (const GmVec4& x :
         {GmVec4(0, 1, 0, 1), GmVec4(1, 1, 0, 1), GmVec4(0, 1, 1, 1), GmVec4(1, 1, 1, 1)})
        VantageTest::addKnownTrack(scene(), one, x);
    effect->addToGroundPlane({0, 1, 2, 3}, 0, 0);
    const vnl_matrix_fixed<double, 4, 4>& S = store().sceneTransform;
    EXPECT_TRUE(S.is_finite());
    vnl_matrix_fixed<double, 3, 3> R;
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j) R(i, j) = S(i, j);
    // The determinant alone would accept a shear, and R times its transpose alone would accept a
    // mirror image; together they admit only a rotation.
    EXPECT_NEAR(vnl_determinant(R.as_ref()), 1.0, 1e-9);
    const vnl_matrix_fixed<double, 3, 3> RRt = R * R.transpose();
    EXPECT_TRUE((RRt - vnl_matrix_fixed<double, 3, 3>().set_identity()).absolute_value_max() <
                1e-9);
    std::vector<GmVec3> marked;
    ASSERT_TRUE(effect->getGroundPlanePoints(marked));
    for (const GmVec3& p : marked) EXPECT_NEAR(p.y, 0.0, 1e-6);
}

TEST_F(OverlayDataTest, OriginAndAxisAlignment) {
    MultiView::Camera* c = cameras(0, 0)[0];
    const std::vector<MultiView::Camera*> one{c};
    VantageTest::addKnownTrack(scene(), one, GmVec4(1, 2, 3, 1));
    for (float x : {0.0f, 1.0f, 2.0f, 3.0f})
        VantageTest::addKnownTrack(scene(), one, GmVec4(x, 0, 0, 1));

    // Moves the scene by (-1, -2, -3). Index 2 is the point (1, 0, 0), which therefore ends at (0,
    // -2, -3).
    effect->setOriginAtFeature(0, 0, 0);
    std::vector<GmVec3> p;
    effect->getSelectedPoints(p, {0, 2}, 0, 0);
    expectNear(p[0], 0.0, 0.0, 0.0);
    expectNear(p[1], 0.0, -2.0, -3.0);
    effect->setOriginAtFeature(9, 0, 0);
    expectNear(effect->getSelectionCentre({0}, 0, 0), 0.0, 0.0, 0.0);
    EXPECT_THROW(effect->setOriginAtFeature(0, 0, 1), Halden::Exceptions::NullPointer);

    effect->resetGroundPlane();
    const float y[3] = {0.0f, 1.0f, 0.0f};
    // A copy, not a reference, so that it can show that a single point, which has no direction,
    // changes nothing.
    const vnl_matrix_fixed<double, 4, 4> before = store().sceneTransform;
    effect->alignAxisToSelection(y, {1}, 0, 0);
    EXPECT_EQ(store().sceneTransform, before);
    // A quarter turn takes the spread along x onto the y axis.
    effect->alignAxisToSelection(y, {1, 2, 3, 4}, 0, 0);
    EXPECT_TRUE(store().sceneTransform.is_finite());
    effect->getSelectedPoints(p, {1, 2, 3, 4}, 0, 0);
    // The principal direction's sign is the decomposition's: the points land
    // on +y or -y.
    ASSERT_EQ(p.size(), 4u);
    // Point i started at x = i, so its distance from the origin must still be i: the turn is about
    // the origin and does not scale.
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_NEAR(p[i].x, 0.0, 1e-6);
        EXPECT_NEAR(std::fabs(p[i].y), double(i), 1e-6);
        EXPECT_NEAR(p[i].z, 0.0, 1e-6);
    }
    // Already along y: nothing turns.
    const vnl_matrix_fixed<double, 4, 4> aligned = store().sceneTransform;
    effect->alignAxisToSelection(y, {1, 2, 3, 4}, 0, 0);
    EXPECT_LT((store().sceneTransform - aligned).absolute_value_max(), 1e-12);
    EXPECT_THROW(effect->alignAxisToSelection(y, {1, 2}, 0, 1), Halden::Exceptions::NullPointer);
}

TEST_F(OverlayDataTest, DeletingAndVerifyingTracksAndGroups) {
    const std::vector<MultiView::Camera*> all = cameras(0, 2);
    std::vector<MultiView::FeatureTrack*> t;
    for (int i = 0; i < 5; ++i)
        t.push_back(VantageTest::addKnownTrack(scene(), all, GmVec4(float(i), 0, 0, 1)));
    // The groups hold plain pointers to the scene's tracks. Deleting a track therefore has to
    // empty its group entries too, or they would dangle.
    store().trackGroups = {{t[0], t[1]}, {t[2], t[3]}};

    // Each listing toggles once: index 4 appears twice and ends unverified, index 3 once and ends
    // verified, and 99 is ignored.
    effect->toggleVerifiedTracks({4, 4, 3, 99}, 0, 1);
    EXPECT_FALSE(t[4]->verified);
    EXPECT_TRUE(t[3]->verified);
    // Without a camera on frame 8 nothing is toggled and nothing is thrown.
    effect->toggleVerifiedTracks({3}, 0, 8);
    EXPECT_TRUE(t[3]->verified);

    effect->deleteTrackGroup(0);
    EXPECT_EQ(scene().tracks.size(), 3u);
    // The entries are set to null and the group keeps its size, so the indices of the other
    // entries and groups stay valid. Deleting the emptied group again is harmless.
    EXPECT_EQ(store().trackGroups[0], std::vector<MultiView::FeatureTrack*>({nullptr, nullptr}));
    effect->deleteTrackGroup(0);
    effect->deleteTrackGroup(5);
    effect->deleteTrackGroup(-1);
    EXPECT_EQ(scene().tracks.size(), 3u);

    effect->deleteTrackFromGroup(1, -1);
    effect->deleteTrackFromGroup(1, 2);
    EXPECT_EQ(scene().tracks.size(), 3u);
    effect->deleteTrackFromGroup(1, 1);
    EXPECT_EQ(scene().tracks.size(), 2u);
    EXPECT_EQ(store().trackGroups[1][1], nullptr);

    // The same track twice and an index past the list: deleted once, and its
    // group entry is emptied.
    effect->deleteTracks({0, 0, 7}, 0, 2);
    ASSERT_EQ(scene().tracks.size(), 1u);
    EXPECT_EQ(scene().tracks[0], t[4]);
    EXPECT_EQ(store().trackGroups[1][0], nullptr);
    // Deleting a track also removes its features from the cameras; one feature each remains, that
    // of t[4].
    for (const MultiView::Camera* c : all) EXPECT_EQ(c->features.size(), 1u);
    effect->deleteTracks({0}, 0, 9);
    EXPECT_EQ(scene().tracks.size(), 1u);
}

TEST_F(OverlayDataTest, SceneParentTransformThroughTheComposition) {
    float m[16] = {};
    // Each step adds one thing the lookup needs: the camera's name, the composition, the camera
    // layer and finally a parent for that layer. It fails until the last is there.
    EXPECT_FALSE(effect->getSceneParentTransform(m));
    host.strings["hostCameraName"] = "Vantage-Camera(1)";
    EXPECT_FALSE(effect->getSceneParentTransform(m));
    Halden::Test::FakeAESpecific& ae = host.useAESpecific();
    ae.addLayer("Vantage-Camera(1)", "Camera");
    EXPECT_FALSE(effect->getSceneParentTransform(m));
    Halden::Test::FakeAESpecific::Layer& parent =
        ae.addLayer("Vantage-NullObject(1)", "NullObject");
    // Sixteen different values that a float holds exactly, so a transposed or shifted copy would
    // show.
    for (int i = 0; i < 16; ++i) parent.matrix.e[i] = float(i) * 0.5f;
    ae.find("Vantage-Camera(1)")->parent = "Vantage-NullObject(1)";
    ASSERT_TRUE(effect->getSceneParentTransform(m));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], float(i) * 0.5f);

    effect->setSceneParamsEnabled(true);
    EXPECT_TRUE(host.enabled["scene_scale"]);
    EXPECT_TRUE(host.enabled["scene_translate_x"]);
}
