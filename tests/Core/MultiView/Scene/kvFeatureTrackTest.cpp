#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvPoint3D.h"

using namespace Halden::MultiView;

namespace {

// Cameras own their features; the fixture's cameras are on the heap so that
// tests can destroy them in any order.
struct Cameras {
    std::vector<std::unique_ptr<Camera>> list;
    Camera* add(double frame, int view = 0) {
        list.emplace_back(new Camera(view, KvRectI(0, 0, 719, 575), frame, 1.0f));
        return list.back().get();
    }
    Feature* feature(Camera* c, float x, float y) {
        Feature* f = new Feature(c);
        f->setPosition(GmVec2(x, y));
        c->features.push_back(f);
        return f;
    }
};

std::vector<Feature*> listed(const FeatureTrack& t) {
    return std::vector<Feature*>(t.features.begin(), t.features.end());
}

}  // namespace

TEST(Feature, PositionIsRoundedAndNormalised) {
    Camera camera(0, KvRectI(0, 0, 719, 575), 0.0, 1.0f);
    Feature f(&camera);
    f.setPosition(GmVec2(10.00049f, 20.0006f));
    EXPECT_EQ(f.position.x, float(10.0));
    EXPECT_EQ(f.position.y, float(std::floor(20.0006f * 1000.0 + 0.5) / 1000.0));
    EXPECT_FLOAT_EQ(f.normalisedPosition.x, float(20.0 / 720.0 - 1.0));
    EXPECT_FLOAT_EQ(f.normalisedPosition.y, float(2.0 * f.position.y / 576.0 - 1.0));

    // Without a camera only the position changes; setCamera then normalises
    // the stored position without rounding it again.
    Feature loose;
    loose.setPosition(GmVec2(360.0f, 288.0f));
    EXPECT_EQ(loose.normalisedPosition, GmVec2(0.0f, 0.0f));
    loose.position = GmVec2(720.0004f, 0.0f);
    loose.setCamera(&camera);
    EXPECT_EQ(loose.position.x, 720.0004f);
    EXPECT_EQ(loose.normalisedPosition.x, float(double(2.0f * 720.0004f) / 720.0 - 1.0));
    EXPECT_FLOAT_EQ(loose.normalisedPosition.y, -1.0f);
}

TEST(Feature, TruncateToPixelRefusesNonFiniteAndHugeValues) {
    const struct {
        double value;
        bool ok;
        int32_t index;
    } cases[] = {
        {3.9, true, 3},
        {-2.7, true, -2},
        {0.0, true, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
        {-std::numeric_limits<double>::infinity(), false, 0},
        {1e12, false, 0},
        {2147483647.5, true, 2147483647},
    };
    for (const auto& c : cases) {
        int32_t index = 0;
        EXPECT_EQ(truncateToPixel(c.value, index), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(index, c.index) << c.value;
        }
    }
}

TEST(FeatureTrack, FirstFeatureIsTheReference) {
    Cameras cams;
    Camera* c = cams.add(5.0);
    Feature* f = cams.feature(c, 100.0f, 50.0f);
    f->maxTrackDistance = 9.0;  // left from an earlier track
    FeatureTrack track;
    track.addFeature(f, 0.75f);
    EXPECT_EQ(track.referenceFeature, f);
    EXPECT_EQ(track.meanScore, 0.75f);
    EXPECT_EQ(f->track, &track);
    EXPECT_EQ(f->trackDistance, 0.0);
    EXPECT_EQ(f->maxTrackDistance, 0.0);
    EXPECT_TRUE(track.valid);
    EXPECT_FALSE(track.verified);
    EXPECT_FALSE(track.keep);
    EXPECT_EQ(track.patchRadius, 0);
}

TEST(FeatureTrack, KeepsFrameOrderDistancesAndMeanScore) {
    Cameras cams;
    Camera* c0 = cams.add(0.0);
    Camera* c1 = cams.add(1.0);
    Camera* c2 = cams.add(2.0);
    Feature* f2 = cams.feature(c2, 10.0f, 10.0f);
    Feature* f0 = cams.feature(c0, 13.0f, 14.0f);
    Feature* f1 = cams.feature(c1, 10.0f, 12.0f);

    FeatureTrack track;
    track.addFeature(f2, 1.0f);
    track.addFeature(f0, 0.5f);  // earlier frame: goes to the front
    EXPECT_EQ(listed(track), (std::vector<Feature*>{f0, f2}));
    EXPECT_DOUBLE_EQ(f0->trackDistance, 5.0);  // to the feature after it
    EXPECT_EQ(track.referenceFeature, f2);

    track.addFeature(f1, 0.25f);  // between: measured to the one before it
    EXPECT_EQ(listed(track), (std::vector<Feature*>{f0, f1, f2}));
    EXPECT_DOUBLE_EQ(f1->trackDistance, std::sqrt(13.0));
    EXPECT_DOUBLE_EQ(f1->maxTrackDistance, f1->trackDistance);

    // The running mean in single precision: (n * mean + score) / (n + 1).
    float expected = 1.0f;
    expected = (1.0f * expected + 0.5f) / 2.0f;
    expected = (2.0f * expected + 0.25f) / 3.0f;
    EXPECT_EQ(track.meanScore, expected);

    // A later frame and two views of one frame: view order inside the frame.
    Camera* c1v1 = cams.add(1.0, 1);
    Feature* g = cams.feature(c1v1, 0.0f, 0.0f);
    track.addFeature(g, 1.0f);
    EXPECT_EQ(listed(track), (std::vector<Feature*>{f0, f1, g, f2}));
}

TEST(FeatureTrack, MaxTrackDistanceKeepsTheLargerValue) {
    Cameras cams;
    Camera* c0 = cams.add(0.0);
    Camera* c1 = cams.add(1.0);
    Feature* a = cams.feature(c0, 0.0f, 0.0f);
    Feature* b = cams.feature(c1, 3.0f, 4.0f);
    b->maxTrackDistance = 7.0;
    FeatureTrack track;
    track.addFeature(a, 1.0f);
    track.addFeature(b, 1.0f);
    EXPECT_DOUBLE_EQ(b->trackDistance, 5.0);
    EXPECT_DOUBLE_EQ(b->maxTrackDistance, 7.0);
}

TEST(FeatureTrack, AddingTheSameFeatureAgainOnlyUpdatesTheMean) {
    Cameras cams;
    Feature* f = cams.feature(cams.add(0.0), 1.0f, 1.0f);
    FeatureTrack track;
    track.addFeature(f, 1.0f);
    track.addFeature(f, 0.0f);
    EXPECT_EQ(track.features.size(), 1u);
    EXPECT_EQ(track.meanScore, 0.5f);
    EXPECT_EQ(f->track, &track);
}

TEST(FeatureTrack, FeatureMovedToAnotherTrackLeavesTheFirst) {
    Cameras cams;
    Camera* c = cams.add(0.0);
    Feature* f = cams.feature(c, 1.0f, 1.0f);
    FeatureTrack first, second;
    first.addFeature(f, 1.0f);
    second.addFeature(f, 1.0f);
    EXPECT_TRUE(first.features.empty());
    EXPECT_EQ(first.referenceFeature, nullptr);
    EXPECT_EQ(f->track, &second);
    c->deleteFeature(f);  // must not leave either track pointing at it
    EXPECT_TRUE(second.features.empty());
    EXPECT_EQ(second.referenceFeature, nullptr);
}

TEST(FeatureTrack, LookupsAndCounts) {
    Cameras cams;
    Camera* a = cams.add(0.0, 0);
    Camera* b = cams.add(0.0, 1);
    Camera* c = cams.add(1.0, 0);
    a->primaryView = true;
    c->primaryView = true;
    FeatureTrack track;
    Feature* fa = cams.feature(a, 1.0f, 1.0f);
    Feature* fb = cams.feature(b, 1.0f, 1.0f);
    track.addFeature(fa, 1.0f);
    track.addFeature(fb, 1.0f);
    track.addFeature(cams.feature(c, 1.0f, 1.0f), 1.0f);
    EXPECT_EQ(track.getFeature(b), fb);
    EXPECT_EQ(track.getFeature(cams.add(3.0)), nullptr);
    EXPECT_EQ(track.countFeaturesInView(0), 2);
    EXPECT_EQ(track.countFeaturesInView(1), 1);
    EXPECT_EQ(track.countFeaturesInView(2), 0);
    EXPECT_EQ(track.countFlaggedCameraFeatures(), 2);
    EXPECT_EQ(fa->point3D(), nullptr);
    EXPECT_FALSE(fa->isTrackVerified());
    track.verified = true;
    EXPECT_TRUE(fa->isTrackVerified());
}

TEST(FeatureTrack, DestroyedFeatureLeavesTheTrackUsable) {
    Cameras cams;
    Camera* c0 = cams.add(0.0);
    Camera* c1 = cams.add(1.0);
    Feature* seed = cams.feature(c0, 1.0f, 1.0f);
    Feature* next = cams.feature(c1, 2.0f, 2.0f);
    FeatureTrack track;
    track.addFeature(seed, 1.0f);
    track.addFeature(next, 1.0f);
    c0->deleteFeature(seed);
    EXPECT_EQ(listed(track), (std::vector<Feature*>{next}));
    EXPECT_EQ(track.referenceFeature, nullptr);
    EXPECT_TRUE(c0->features.empty());
    track.addFeature(cams.feature(c0, 5.0f, 5.0f), 1.0f);
    EXPECT_EQ(track.features.size(), 2u);
}

TEST(FeatureTrack, DestroyedTrackLeavesFeaturesAndPointAlive) {
    Cameras cams;
    Camera* c = cams.add(0.0);
    Feature* f = cams.feature(c, 1.0f, 1.0f);
    auto* track = new FeatureTrack();
    track->addFeature(f, 1.0f);
    Point3D point(track, GmVec4(1, 2, 3, 1));
    track->point = &point;
    EXPECT_EQ(f->point3D(), &point);
    delete track;
    EXPECT_EQ(f->track, nullptr);
    EXPECT_EQ(point.primaryTrack, nullptr);
    EXPECT_EQ(c->features.size(), 1u);
}

TEST(Point3D, CreationAndDestructionLinks) {
    Point3D loaded;
    EXPECT_FALSE(loaded.solved);
    EXPECT_EQ(loaded.primaryTrack, nullptr);

    FeatureTrack track;
    auto* point = new Point3D(&track, GmVec4(0, 0, 1, 1));
    EXPECT_TRUE(point->solved);
    EXPECT_FALSE(point->oriented);
    EXPECT_FALSE(point->groundPlane);
    EXPECT_EQ(point->error, 0.0f);
    track.point = point;
    delete point;
    EXPECT_EQ(track.point, nullptr);

    // A point that is not the track's point leaves the track's link alone.
    Point3D other;
    auto* stale = new Point3D(&track, GmVec4());
    track.point = &other;
    delete stale;
    EXPECT_EQ(track.point, &other);
    track.point = nullptr;
}

namespace {

// Tracks whose reference features lie in given views.
struct ViewTracks {
    Cameras cams;
    std::vector<std::unique_ptr<FeatureTrack>> tracks;
    FeatureTrack* add(int view) {
        tracks.emplace_back(new FeatureTrack());
        tracks.back()->addFeature(cams.feature(cams.add(0.0, view), 1.0f, 1.0f), 1.0f);
        return tracks.back().get();
    }
};

std::vector<FeatureTrack*> listed(const MultiTrackPoint3D& p) {
    return std::vector<FeatureTrack*>(p.tracks.begin(), p.tracks.end());
}

}  // namespace

TEST(MultiTrackPoint3D, TracksOrderedByViewAndPrimaryPromoted) {
    ViewTracks vt;
    FeatureTrack* v0 = vt.add(0);
    FeatureTrack* v2 = vt.add(2);
    FeatureTrack* v1 = vt.add(1);
    FeatureTrack* v1b = vt.add(1);
    MultiTrackPoint3D point;
    point.addTrack(v0);
    point.primaryTrack = v0;
    point.addTrack(v2);
    point.addTrack(v1);
    point.addTrack(v1b);  // after the track of the same view
    point.addTrack(v1);   // already listed: nothing
    EXPECT_EQ(listed(point), (std::vector<FeatureTrack*>{v0, v1, v1b, v2}));
    EXPECT_EQ(point.primaryTrack, v0);
    for (FeatureTrack* t : {v0, v1, v1b, v2}) EXPECT_EQ(t->point, &point);
    EXPECT_TRUE(point.hasTrack(v1b));
    EXPECT_FALSE(point.hasDistinctViews());  // v1 and v1b share a view

    point.removeTrack(v0);
    EXPECT_EQ(v0->point, nullptr);
    EXPECT_EQ(point.primaryTrack, v1);
    point.removeTrack(v1b);
    EXPECT_EQ(listed(point), (std::vector<FeatureTrack*>{v1, v2}));
    EXPECT_EQ(v1b->point, nullptr);
    EXPECT_TRUE(point.hasDistinctViews());
    point.removeTrack(v1b);  // not listed: nothing
    EXPECT_EQ(point.tracks.size(), 2u);
}

TEST(MultiTrackPoint3D, MergeAndDestruction) {
    ViewTracks vt;
    FeatureTrack* a = vt.add(0);
    FeatureTrack* b = vt.add(1);
    FeatureTrack* c = vt.add(2);
    auto* first = new MultiTrackPoint3D();
    first->addTrack(a);
    first->primaryTrack = a;
    auto* second = new MultiTrackPoint3D();
    second->addTrack(c);
    second->addTrack(b);
    second->primaryTrack = b;

    first->merge(first);  // itself: nothing
    EXPECT_EQ(first->tracks.size(), 1u);
    first->merge(second);
    EXPECT_EQ(listed(*first), (std::vector<FeatureTrack*>{a, b, c}));
    EXPECT_TRUE(second->tracks.empty());
    EXPECT_EQ(second->primaryTrack, nullptr);
    for (FeatureTrack* t : {a, b, c}) EXPECT_EQ(t->point, first);
    EXPECT_FALSE(second->hasDistinctViews());
    delete second;  // owns no link any more
    for (FeatureTrack* t : {a, b, c}) EXPECT_EQ(t->point, first);

    // Destroying a track removes it from the shared point and promotes the
    // next track.
    vt.tracks[0].reset();
    EXPECT_EQ(first->primaryTrack, b);
    EXPECT_EQ(listed(*first), (std::vector<FeatureTrack*>{b, c}));

    delete first;
    EXPECT_EQ(b->point, nullptr);
    EXPECT_EQ(c->point, nullptr);
}

TEST(MultiTrackPoint3D, TrackTakenFromAnotherPointLeavesIt) {
    ViewTracks vt;
    FeatureTrack* t = vt.add(0);
    Point3D single(t, GmVec4(0, 0, 1, 1));
    t->point = &single;
    MultiTrackPoint3D shared;
    shared.addTrack(t);
    EXPECT_EQ(t->point, &shared);
    EXPECT_EQ(single.primaryTrack, nullptr);
    shared.removeTrack(t);
}

TEST(MultiTrackPoint3D, TriangulatesFromTheTracksAtOneFrame) {
    // Two views of frame 3 (2 x 2 windows: normalised = position - 1) and a
    // view of another frame that must not be used.
    const GmVec4 X(0.2f, -0.1f, 4.0f, 1.0f);
    Cameras cams;
    std::vector<std::unique_ptr<FeatureTrack>> tracks;
    MultiTrackPoint3D point;
    const double shifts[3][2] = {{0.0, 3.0}, {-1.0, 3.0}, {0.5, 8.0}};  // (x shift, frame)
    for (int v = 0; v < 3; ++v) {
        Camera* c = new Camera(v, KvRectI(0, 0, 1, 1), shifts[v][1], 1.0f);
        cams.list.emplace_back(c);
        Matrix34 Pn;
        Pn.fill(0.0);
        Pn(0, 0) = Pn(1, 1) = Pn(2, 2) = 1.0;
        Pn(0, 3) = shifts[v][0];
        c->setNormalisedProjection(Pn);
        const double w = X.z;
        const float u = float((X.x + shifts[v][0] * X.w) / w), y = float(X.y / w);
        tracks.emplace_back(new FeatureTrack());
        tracks.back()->addFeature(cams.feature(c, u + 1.0f, y + 1.0f), 1.0f);
        point.addTrack(tracks.back().get());
    }
    point.primaryTrack = point.tracks.front();
    float error = -1.0f;
    ASSERT_TRUE(point.triangulate(error, 3));
    EXPECT_GE(error, 0.0f);
    EXPECT_LT(error, 1e-6f);
    const GmVec4& p = point.position;
    EXPECT_NEAR(p.x / p.w, X.x, 1e-3);
    EXPECT_NEAR(p.y / p.w, X.y, 1e-3);
    EXPECT_NEAR(p.z / p.w, X.z, 1e-2);

    const GmVec4 before = point.position;
    EXPECT_FALSE(point.triangulate(error, 8));  // one observation only
    EXPECT_EQ(point.position, before);
}

// A feature listed already is found where its place would be, or moved
// there once, however often it was listed; a feature whose camera became a
// later one is found at its own entry first and stays.
TEST(FeatureTrack, ReAddedFeatureGoesToItsPlaceOnce) {
    struct Case {
        const char* name;
        double newFrame;         // the feature's camera when it is added again
        bool twice;              // listed twice before
        std::vector<int> order;  // of f0, f1, f2 (f1 the re-added one)
    };
    const Case cases[] = {{"same place", 1.0, false, {0, 1, 2}},
                          {"moved to the front", -1.0, false, {1, 0, 2}},
                          {"listed twice, moved to the front", -1.0, true, {1, 0, 2}},
                          {"later camera", 3.0, false, {0, 1, 2}}};
    for (const Case& c : cases) {
        Cameras cams;
        Feature* f[3];
        FeatureTrack track;
        for (int i = 0; i < 3; ++i) {
            f[i] = cams.feature(cams.add(double(i)), 10.0f * float(i), 1.0f);
            track.addFeature(f[i], 1.0f);
        }
        if (c.twice) track.features.push_back(f[1]);
        f[1]->camera = cams.add(c.newFrame);
        track.addFeature(f[1], 1.0f);
        std::vector<Feature*> expected;
        for (int i : c.order) expected.push_back(f[i]);
        EXPECT_EQ(listed(track), expected) << c.name;
        EXPECT_EQ(f[1]->track, &track) << c.name;
    }
}

// The walks of several tracks at once give what walking each track alone
// gives: the first feature of a camera (a camera listed twice, absent,
// first, last; empty and null tracks; counts that do not fill the lanes),
// every feature's camera in track order (features without one skipped),
// and where a new feature of the camera goes: added there, it lands where
// addFeature puts it, in lists out of order too.
TEST(FeatureTrack, WalksSideBySideGiveTheWalksOneByOne) {
    Cameras cams;
    Camera* c[5];
    for (int i = 0; i < 5; ++i) c[i] = cams.add(double(i));
    // Track k lists cameras pattern[k], directly, as a track's list may.
    const std::vector<std::vector<int>> pattern = {
        {0, 1, 2, 3, 4},       {},         {2}, {3, 3, 1}, {4, 0}, {1, 2, 1, 2},
        {0, 0, 0, 0, 0, 0, 4}, {-1, 2, -1}};
    std::vector<std::unique_ptr<FeatureTrack>> owned;
    std::vector<const FeatureTrack*> tracks;
    for (const std::vector<int>& p : pattern) {
        owned.emplace_back(new FeatureTrack());
        for (int cam : p) {
            Feature* f = cams.feature(c[cam < 0 ? 0 : cam], float(owned.size()), 1.0f);
            if (cam < 0) f->camera = nullptr;
            owned.back()->features.push_back(f);
        }
        tracks.push_back(owned.back().get());
        if (owned.size() % 3 == 0) tracks.push_back(nullptr);
    }
    for (std::size_t count = 0; count <= tracks.size(); ++count) {
        SCOPED_TRACE(count);
        for (const Camera* camera : {c[0], c[1], c[2], c[3], c[4]}) {
            std::vector<Feature*> got(count + 1, reinterpret_cast<Feature*>(&cams));
            std::vector<FeatureTrack::Place> places(count);
            firstFeaturesOf(tracks.data(), count, camera, got.data(), places.data());
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(got[i], tracks[i] ? tracks[i]->getFeature(camera) : nullptr) << i;
            EXPECT_EQ(got[count], reinterpret_cast<Feature*>(&cams));  // nothing beyond
            for (std::size_t i = 0; i < count; ++i) {
                if (!tracks[i] || got[i]) continue;
                FeatureTrack* track = const_cast<FeatureTrack*>(tracks[i]);
                Feature* added = cams.feature(const_cast<Camera*>(camera), 7.0f, 1.0f);
                track->addUnlistedFeature(added, 1.0f, &places[i]);
                const std::vector<Feature*> atPlace = listed(*track);
                const double distance = added->trackDistance;
                track->removeFeature(added);
                track->addFeature(added, 1.0f);
                EXPECT_EQ(atPlace, listed(*track)) << i;
                EXPECT_EQ(distance, added->trackDistance) << i;
                track->removeFeature(added);
            }
        }
        std::vector<Camera*> expected = {c[4]}, all = {c[4]};
        for (std::size_t i = 0; i < count; ++i)
            if (tracks[i])
                for (const Feature* f : tracks[i]->features)
                    if (f->camera) expected.push_back(f->camera);
        appendTrackCameras(tracks.data(), count, all);
        EXPECT_EQ(all, expected);
    }
}
