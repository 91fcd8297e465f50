/*
 * Builds small scenes with hand-set feature positions, has the effect write its statistics and
 * camera keys to a recording host, and compares the keys with figures worked out by hand. The
 * helpers fill scene(), one effect method is called, and the results are then read back through
 * host. Expected values therefore depend on which cameras a test adds first, which of them are
 * solved, and how far a feature was moved off its true place.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvVantageSceneFixture.h"
#include "kvVantageSolveSupport.h"

namespace MultiView = Halden::MultiView;
using VantageTest::addKnownCamera;
using VantageTest::addKnownTrack;

namespace {

// Joins the gtest fixture to EffectOnHost, through which the tests reach scene(), effect and host.
// The two helpers put tracks straight into the scene, so no tracking or solving has to run before
// a statistic is checked.
class StatisticsTest : public ::testing::Test, public VantageTest::EffectOnHost {
protected:
    // A solved track over cameras whose feature on the first camera is moved
    // right by offset pixels, so its reprojection error there is offset.
    MultiView::FeatureTrack* trackWithError(const std::vector<MultiView::Camera*>& cameras,
                                            float offset, int j) {
        // Each j gives a different world point, so tracks do not coincide: j = 0 is (-1.0, 0.5)
        // and j = 4 is (0.2, -0.3), both on the plane z = 0.
        const GmVec4 X(float(-1.0 + 0.3 * j), float(0.5 - 0.2 * j), 0.0f, 1.0f);
        MultiView::FeatureTrack* t = addKnownTrack(scene(), cameras, X);
        t->point->solved = true;
        MultiView::Feature* f = t->features.front();
        // Shifting x alone makes the error equal to offset on this one feature; the track's other
        // features stay on their projections and contribute zero.
        f->setPosition(GmVec2(f->position.x + offset, f->position.y));
        return t;
    }
    // A track with one feature per listed frame at the given positions.
    MultiView::FeatureTrack* trackAt(const std::vector<std::pair<int, GmVec2>>& samples) {
        auto* t = new MultiView::FeatureTrack();
        scene().addTrack(t);
        for (const auto& s : samples) {
            MultiView::Camera* c = scene().findCamera(0, s.first);
            // Samples on the same frame share one camera of view 0, so several calls build up the
            // features of that frame. A camera made here is unsolved.
            if (!c) c = addKnownCamera(scene(), s.first, false);
            auto* f = new MultiView::Feature(c, 0.5f);
            f->setPosition(s.second);
            // The feature has to be entered in the camera's list as well as the track's, since a
            // frame's figures and a track's length look at it from different sides.
            c->features.push_back(f);
            t->addFeature(f, 0.5f);
        }
        return t;
    }
};

// Cameras 0 and 1 carry five tracks with errors 0.1 to 0.5 on frame 0; cameras 2 and 3 carry two
// tracks with errors 1 and 3 on frame 2. The two groups share no camera, so their figures stay
// apart.
TEST_F(StatisticsTest, SolveResultsPerFrameErrorsMarginsAndThresholds) {
    std::vector<MultiView::Camera*> a = {addKnownCamera(scene(), 0), addKnownCamera(scene(), 1)};
    for (int j = 0; j < 5; ++j) trackWithError(a, 0.1f * float(j + 1), j);
    std::vector<MultiView::Camera*> b = {addKnownCamera(scene(), 2), addKnownCamera(scene(), 3)};
    trackWithError(b, 1.0f, 0);
    trackWithError(b, 3.0f, 1);
    a[0]->keyframe = true;
    addKnownCamera(scene(), 4, false);  // unsolved: zeros, no margin key

    effect->setSolveResults(true);

    // The squares 0.01, 0.04, 0.09, 0.16 and 0.25 sum to 0.55, and over five features the mean is
    // 0.11.
    EXPECT_NEAR(host.key("rmsErrorPerFrame", 0), std::sqrt(0.11), 1e-3);
    EXPECT_NEAR(host.key("maxErrorPerFrame", 0), 0.5, 1e-3);
    EXPECT_NEAR(host.key("marginErrorPerFrame", 0), 0.2, 1e-3);
    // This figure is taken per track: the worst one has error 0.5 on frame 0 and none on frame 1,
    // so its mean square is 0.25 / 2.
    EXPECT_NEAR(host.key("maxRMSErrorPerFrame", 0), std::sqrt(0.25 / 2.0), 1e-3);
    EXPECT_NEAR(host.key("marginErrorPerFrame", 2), 0.0, 1e-6);
    EXPECT_EQ(host.key("keyframe", 0), 1.0);
    EXPECT_EQ(host.key("keyframe", 1), 0.0);
    EXPECT_EQ(host.key("rmsErrorPerFrame", 4), 0.0);
    // The clear wrote 0 at frame 4; no later margin key replaced it.
    EXPECT_EQ(host.key("marginErrorPerFrame", 4), 0.0);
    // The thresholds span the whole scene, so the track with error 3 sets both: 3 as the single
    // largest error, and sqrt((9 + 0) / 2), about 2.12, over its two features.
    EXPECT_NEAR(host.doubles["maxSolvePerFrameErrorTh"], 3.0, 1e-3);
    EXPECT_NEAR(host.doubles["maxSolvePerTrackErrorTh"], std::sqrt(9.0 / 2.0), 1e-3);

    // overallError is written before the group opens; keys inside it.
    ASSERT_FALSE(host.groups.empty());
    EXPECT_EQ(host.groups.front().name, "Solve Stats Key");
    EXPECT_EQ(host.groupOf("overallError"), "");
    EXPECT_EQ(host.groupOf("rmsErrorPerFrame@0"), "Solve Stats Key");
    EXPECT_TRUE(host.allGroupsClosed());
}

// Asserts are made on frames where the tracks present are known exactly. The first three start
// together on frame 20, the next two end together on frame 40, and although the sets overlap on
// frames 30 and 31, neither frame is checked.
TEST_F(StatisticsTest, TrackStatsLifetimesDistancesAndTheClear) {
    // Frame 20 sees three tracks living 10, 11 and 12 frames; frame 40 two
    // living 10 and 11.
    for (int life : {10, 11, 12}) {
        std::vector<std::pair<int, GmVec2>> s;
        for (int f = 20; f < 20 + life; ++f) s.push_back({f, GmVec2(10.0f, 10.0f)});
        trackAt(s);
    }
    for (int life : {10, 11}) {
        std::vector<std::pair<int, GmVec2>> s;
        // Counting back from 40 makes the ten-frame track start on 31 and the eleven-frame one on
        // 30. Their mean on frame 40 is 21 / 2, which is 10 in integers.
        for (int f = 40 - life + 1; f <= 40; ++f) s.push_back({f, GmVec2(50.0f, 50.0f)});
        trackAt(s);
    }
    // Frame 61: two tracked features, one with a predecessor 4 pixels away.
    trackAt({{60, GmVec2(100.0f, 100.0f)}, {61, GmVec2(100.0f, 104.0f)}});
    // The track has no feature on frame 62, so its 100 pixel jump has no direct predecessor to be
    // measured from. On frame 61 it counts as a feature with distance 0, which halves the average
    // there: (4 + 0) / 2 = 2.
    trackAt({{61, GmVec2(200.0f, 200.0f)}, {63, GmVec2(200.0f, 300.0f)}});
    // Frame 0 never gets a distance.
    trackAt({{-1, GmVec2(0.0f, 0.0f)}, {0, GmVec2(30.0f, 40.0f)}});
    // The range is wider than the tracked frames on both sides, so that keys written by the clear
    // alone can be told from keys with statistics.
    host.clip("source")->rangeFirst = -10.0;
    host.clip("source")->rangeLast = 70.0;
    effect->trackStatsPending = true;

    effect->updateTrackStats(true);

    EXPECT_EQ(host.key("avgTrackLength", 20), 11.0);
    EXPECT_EQ(host.key("minTrackLength", 20), 10.0);
    EXPECT_EQ(host.key("avgTrackLength", 40), 10.0);  // integer division
    EXPECT_NEAR(host.key("avgTrackDistance", 61), 2.0, 1e-6);
    EXPECT_NEAR(host.key("maxTrackDistance", 61), 4.0, 1e-6);
    // The move from frame -1 to frame 0 is 50 pixels long (30 across, 40 down), yet the key must
    // read 0. The threshold further down is 4 for the same reason.
    EXPECT_EQ(host.key("maxTrackDistance", 0), 0.0);
    EXPECT_EQ(host.key("numTracks", 61), 2.0);
    EXPECT_EQ(host.key("maxTrackDistance", 63), 0.0);  // a gap is no step
    // The clear starts at the source's first frame.
    EXPECT_EQ(host.key("numTracks", -10), 0.0);
    EXPECT_EQ(host.key("rmsErrorPerFrame", -10), 0.0);
    // Looks for the key itself and not its value, because a value of 0 would not show whether
    // anything was written before the range.
    EXPECT_EQ(host.doubleKeys["numTracks"].count(-11), 0u);
    EXPECT_NEAR(host.doubles["maxTrackDistanceTh"], 4.0, 1e-6);  // frame 0 gives none
    EXPECT_FALSE(effect->trackStatsPending);
    EXPECT_TRUE(host.allGroupsClosed());
}

TEST_F(StatisticsTest, TrackLengthsCountTheCamerasOwnView) {
    // One track seen on frames 10 to 13 of the principal view and on frame
    // 30 of the second view alone; a second track of two frames in the
    // principal view only.
    MultiView::FeatureTrack* both = trackAt({{10, GmVec2(10.0f, 10.0f)},
                                             {11, GmVec2(10.0f, 10.0f)},
                                             {12, GmVec2(10.0f, 10.0f)},
                                             {13, GmVec2(10.0f, 10.0f)}});
    trackAt({{12, GmVec2(40.0f, 40.0f)}, {13, GmVec2(40.0f, 40.0f)}});
    // The first argument is the view, so this camera does not belong to the principal view that
    // trackAt fills.
    MultiView::Camera* second = scene().addCamera(1, KvRectI(0, 0, 719, 575), 30, 1.0f, 1.0f);
    auto* seen = new MultiView::Feature(second, 0.5f);
    seen->setPosition(GmVec2(20.0f, 20.0f));
    second->features.push_back(seen);
    both->addFeature(seen, 0.5f);

    effect->updateTrackStats(false);

    // The track has five features in all, but four in this camera's view, so its length here is 4.
    // On frame 12 it meets the two-frame track: the minimum is 2 and the mean (4 + 2) / 2 = 3.
    // Frame 30 sees the lone feature of the second view, length 1, which is also the smallest
    // lifetime.
    EXPECT_EQ(host.key("avgTrackLength", 10), 4.0);
    EXPECT_EQ(host.key("minTrackLength", 12), 2.0);
    EXPECT_EQ(host.key("avgTrackLength", 12), 3.0);
    EXPECT_EQ(host.key("avgTrackLength", 30), 1.0);
    EXPECT_EQ(host.key("minTrackLength", 30), 1.0);
    EXPECT_EQ(host.doubles["minTrackLifetimeTh"], 1.0);
}

// The smallest lifetime is searched downwards from FLT_MAX and the largest distance upwards from
// 0, so with no track both starting values come through. The camera still gets a track count of 0,
// but no minimum length key.
TEST_F(StatisticsTest, NothingTrackedLeavesTheLargestFloatAsLifetimeThreshold) {
    addKnownCamera(scene(), 3, false);
    effect->updateTrackStats(false);
    EXPECT_EQ(host.doubles["minTrackLifetimeTh"], double(FLT_MAX));
    EXPECT_EQ(host.doubles["maxTrackDistanceTh"], 0.0);
    EXPECT_EQ(host.key("numTracks", 3), 0.0);
    EXPECT_EQ(host.doubleKeys["minTrackLength"].count(3), 0u);
}

// The error of 2 sits on the first camera alone, yet the track's features must all carry it, the
// one on the unsolved camera included. The track from trackAt has no solved point and stores 0.
TEST_F(StatisticsTest, SolveStatsStoreEachTracksLargestError) {
    std::vector<MultiView::Camera*> a = {addKnownCamera(scene(), 0), addKnownCamera(scene(), 1),
                                         addKnownCamera(scene(), 2, false)};
    MultiView::FeatureTrack* t = trackWithError(a, 2.0f, 0);
    MultiView::FeatureTrack* bare = trackAt({{0, GmVec2(5.0f, 5.0f)}, {1, GmVec2(6.0f, 5.0f)}});
    effect->updateSolveStats();
    for (const MultiView::Feature* f : t->features) EXPECT_NEAR(f->auxValue, 2.0, 1e-3);
    for (const MultiView::Feature* f : bare->features) EXPECT_EQ(f->auxValue, 0.0);
}

// A camera whose view rotation is R and translation t.
MultiView::Camera* cameraWithPose(MultiView::Scene& s, int frame, const double R[3][3],
                                  const double t[3]) {
    // The rectangle's bounds are inclusive: 0 to 719 is 720 pixels, the width expected later as
    // imageSize[0].
    MultiView::Camera* c = s.addCamera(0, KvRectI(0, 0, 719, 575), frame, 1.0f, 1.0f);
    MultiView::Matrix34 P;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) P(r, k) = R[r][k];
        P(r, 3) = t[r];
    }
    MultiView::Matrix33 K;
    K.set_identity();
    K(0, 0) = K(1, 1) = 1000.0;
    K(0, 2) = 360.0;
    K(1, 2) = 288.0;
    // The camera looks along its negative z axis, so -1 makes the projective divisor positive for
    // points in front. With t = (0, 0, -5) the world origin has depth -5 and divisor 5.
    K(2, 2) = -1.0;
    c->projection.set(K * P);
    return c;
}

TEST_F(StatisticsTest, CameraDataPositionsAnglesAndFocal) {
    const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // This view's -z axis points along world +y, a camera tilted up by a quarter turn, hence 90
    // degrees about x and none about y.
    const double up[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
    const double t[3] = {0.0, 0.0, -5.0};
    cameraWithPose(scene(), 0, I, t);
    cameraWithPose(scene(), 1, up, t);
    // Frame 2 was solved by an earlier solve and is not now.
    addKnownCamera(scene(), 2, false);
    // Plants a pose and its key on the unsolved frame; both containers are filled so that the host
    // looks as it would after a previous solve.
    host.cameraKeys["myCam"][2] = Halden::CameraValue();
    host.keys["myCam"] = {2.0};

    effect->setCameraData();

    const Halden::CameraValue& c0 = host.cameraKeys["myCam"][0];
    EXPECT_NEAR(c0.translation[0], 0.0, 1e-5);
    EXPECT_NEAR(c0.translation[1], 0.0, 1e-5);
    // The camera's position is -R^T t, not t itself: for the identity rotation, (0, 0, -5) becomes
    // (0, 0, 5).
    EXPECT_NEAR(c0.translation[2], 5.0, 1e-5);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c0.rotation[i], 0.0, 1e-4);
    // Pixels are turned into film units by the film back's width: 36 / 720 * 1000 = 50.
    EXPECT_NEAR(c0.focalLength, 36.0 / 720.0 * 1000.0, 1e-6);
    EXPECT_EQ(c0.imageSize[0], 720.0f);
    EXPECT_EQ(c0.filmBack[1], 24.0f);
    const Halden::CameraValue& c1 = host.cameraKeys["myCam"][1];
    EXPECT_NEAR(c1.rotation[0], 90.0, 1e-4);
    EXPECT_NEAR(c1.rotation[1], 0.0, 1e-4);
    EXPECT_EQ(host.cameraKeys["myCam"].count(2), 0u) << "an old pose stayed keyed";
    EXPECT_EQ(host.groupOf("myCam@0"), "Camera Data Key");
    EXPECT_TRUE(host.allGroupsClosed());
}

// Without a solved point there is no average error: the statistics read as
// nothing solved, never NaN (which the host refuses).
TEST_F(StatisticsTest, AnUnsolvedSceneWritesNothingSolved) {
    addKnownCamera(scene(), 0, false);
    addKnownCamera(scene(), 1, false);
    // A nonzero value is set first, so that reading 0 afterwards proves the effect wrote it.
    host.doubles["overallError"] = 7.0;
    effect->setSolveResults(false);
    EXPECT_EQ(host.doubles["overallError"], 0.0);
    // Solved cameras whose tracks were all deleted: the same.
    const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double t[3] = {0.0, 0.0, -5.0};
    // This camera has a valid pose but no track sees it, so the count of errors to average over is
    // zero even though the solve is passed as successful.
    cameraWithPose(scene(), 2, I, t);
    host.doubles["overallError"] = 7.0;
    effect->setSolveResults(true);
    EXPECT_EQ(host.doubles["overallError"], 0.0);
}

TEST_F(StatisticsTest, AFailedWriteStillClosesTheGroup) {
    const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double t[3] = {0.0, 0.0, -5.0};
    cameraWithPose(scene(), 0, I, t);
    cameraWithPose(scene(), 1, I, t);
    // The second write throws while the key group is open, so the group has to be closed as the
    // exception passes through.
    host.failAtWrite = 2;
    EXPECT_THROW(effect->setCameraData(), Halden::Exceptions::ExceptionI);
    EXPECT_TRUE(host.allGroupsClosed());
    // Restarts the host's count of writes, so the same failure strikes again in the track
    // statistics, which use groups of their own.
    host.writes = 0;
    EXPECT_THROW(effect->updateTrackStats(true), Halden::Exceptions::ExceptionI);
    EXPECT_TRUE(host.allGroupsClosed());
}

}  // namespace
