/*
 * Exercises the container that owns cameras, tracks and points, mostly by building a small linked
 * scene, calling an operation and inspecting what is left. Helpers make the links: a feature is
 * listed in its camera and track, a track is handed to the scene for an identifier, and a point is
 * tied to its track and listed. Three depths of reset are covered: dropping the solve, dropping
 * tracks not marked keep, and clearing. Deletion by reprojection error is checked through its
 * return value and its log. A later test mixes deletions in varied orders and follows the links
 * that remain.
 */
#include "kvMultiViewScene.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvPoint3D.h"

using namespace Halden::MultiView;

namespace {

// 720 x 576, since the corners are inclusive. At render scale 1 the window has the same size and
// imageScale is 1, so window pixels equal image pixels.
const KvRectI kPal(0, 0, 719, 575);

// The camera's list takes ownership of the new feature, which belongs to no track until the caller
// adds it to one.
Feature* addFeature(Camera* c, float x, float y) {
    Feature* f = new Feature(c);
    f->setPosition(GmVec2(x, y));
    c->features.push_back(f);
    return f;
}

// A track through the given cameras, handed to the scene.
FeatureTrack* addTrack(Scene& scene, const std::vector<Camera*>& cameras, bool keep = false) {
    FeatureTrack* t = new FeatureTrack();
    for (Camera* c : cameras) t->addFeature(addFeature(c, 100.0f, 100.0f), 1.0f);
    t->keep = keep;
    scene.addTrack(t);
    return t;
}

// A solved point needs three links: point to track through the constructor, track to point, and an
// entry in the scene's list, which takes ownership. A point shared by several tracks is linked
// with addTrack instead.
Point3D* addPoint(Scene& scene, FeatureTrack* t, const GmVec4& X) {
    Point3D* p = new Point3D(t, X);
    t->point = p;
    scene.points.push_back(p);
    return p;
}

// A pixel camera at the origin looking down +z: u = 500 x / z + 360.
Matrix34 pixelCamera() {
    Matrix34 P;
    P.fill(0.0);
    P(0, 0) = 500.0, P(0, 2) = 360.0;
    P(1, 1) = 500.0, P(1, 2) = 288.0;
    P(2, 2) = 1.0;
    return P;
}

// Packs frame and view into one number, so frame 2 of view 1 reads 2.1 and a single comparison
// checks both orders.
std::vector<double> frames(const Scene& scene) {
    std::vector<double> f;
    for (const Camera* c : scene.cameras) f.push_back(c->frame + 0.1 * c->view);
    return f;
}

}  // namespace

TEST(Scene, NewSceneIsEmptyWithTheIdentityLens) {
    Scene scene;
    EXPECT_TRUE(scene.cameras.empty());
    EXPECT_EQ(scene.referenceCamera, nullptr);
    EXPECT_EQ(scene.nextTrackId, 0u);
    // The list starts with one zero coefficient rather than none, and isIdentity must still hold.
    EXPECT_EQ(scene.lensModel.coefficients, std::vector<float>{0.0f});
    EXPECT_EQ(scene.lensModel.squeeze, 1.0f);
    EXPECT_FALSE(scene.lensModel.anamorphic);
    EXPECT_TRUE(scene.lensModel.isIdentity());
}

TEST(Scene, CamerasStayInFrameOrder) {
    Scene scene;
    scene.addCamera(0, kPal, 2.0, 1.0f, 1.0f);
    scene.addCamera(0, kPal, 1.0, 1.0f, 1.0f);
    scene.addCamera(1, kPal, 2.0, 1.0f, 1.0f);  // second view of frame 2: after the first
    scene.addCamera(1, kPal, 1.0, 1.0f, 1.0f);
    // The render scale of 0.5 doubles the window to 1440 x 1152, which shows that the scale
    // reaches the camera. The camera is added last but has the earliest frame, so it goes to the
    // front.
    Camera* c = scene.addCamera(0, kPal, 0.0, 0.5f, 1.25f);
    EXPECT_EQ(frames(scene), (std::vector<double>{0.0, 1.0, 1.1, 2.0, 2.1}));
    EXPECT_EQ(c->pixelAspect, 1.25);
    EXPECT_EQ(c->window, KvRectI(0, 0, 1439, 1151));
}

TEST(Scene, FindCameraNeedsTheExactFrame) {
    Scene scene;
    Camera* c = scene.addCamera(0, kPal, 1.0, 1.0f, 1.0f);
    Camera* v1 = scene.addCamera(1, kPal, 1.0, 1.0f, 1.0f);
    EXPECT_EQ(scene.findCamera(0, 1.0), c);
    EXPECT_EQ(scene.findCamera(1, 1.0), v1);
    // The next representable double after 1.0 already misses. Frames are compared without
    // tolerance, so callers must pass the stored value.
    EXPECT_EQ(scene.findCamera(0, std::nextafter(1.0, 2.0)), nullptr);
    EXPECT_EQ(scene.findCamera(2, 1.0), nullptr);
}

TEST(Scene, TracksGetIdentifiersInOrder) {
    Scene scene;
    Camera* c = scene.addCamera(0, kPal, 0.0, 1.0f, 1.0f);
    FeatureTrack* a = addTrack(scene, {c});
    FeatureTrack* b = addTrack(scene, {c});
    EXPECT_EQ(a->id, 0u);
    EXPECT_EQ(b->id, 1u);
    // nextTrackId is the identifier the next track will get, so it has no owner yet and looking it
    // up returns null.
    EXPECT_EQ(scene.nextTrackId, 2u);
    EXPECT_EQ(scene.findTrack(1), b);
    EXPECT_EQ(scene.findTrack(2), nullptr);
}

TEST(Scene, TrackFromPositions) {
    Scene scene;
    // An empty list makes neither a track nor a camera. The later checks for identifier 0 and two
    // cameras would fail otherwise.
    EXPECT_EQ(scene.addTrackFromPositions(0, {}, kPal, 1.0f, 1.0f), nullptr);
    Camera* existing = scene.addCamera(0, kPal, 3.0, 1.0f, 1.0f);
    // Frame 3 reuses the camera already there, while frame 5 needs a new one. Both samples of
    // frame 5 go to that camera, so a camera may hold several features of one track.
    FeatureTrack* t = scene.addTrackFromPositions(
        0,
        {{3.0, GmVec2(360.0f, 288.0f)}, {5.0, GmVec2(0.0f, 0.0f)}, {5.0, GmVec2(720.0f, 576.0f)}},
        kPal, 1.0f, 2.0f);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->verified);
    EXPECT_TRUE(t->keep);
    EXPECT_EQ(t->id, 0u);
    EXPECT_EQ(scene.tracks, std::vector<FeatureTrack*>{t});
    ASSERT_EQ(scene.cameras.size(), 2u);
    EXPECT_EQ(scene.cameras[0], existing);
    Camera* made = scene.cameras[1];
    EXPECT_EQ(made->frame, 5.0);
    EXPECT_EQ(made->pixelAspect, 2.0);
    EXPECT_EQ(made->features.size(), 2u);  // both samples of frame 5
    ASSERT_EQ(t->features.size(), 3u);
    EXPECT_EQ(t->referenceFeature, existing->features[0]);
    EXPECT_EQ(existing->features[0]->score, 0.0f);  // at the window centre
    // The score matches the distance from the window centre in normalised coordinates: position
    // (0, 0) becomes (-1, -1), at distance sqrt(2).
    EXPECT_FLOAT_EQ(made->features[0]->score, std::sqrt(2.0f));
    // The track's mean is separate from the feature scores, whose average would be about 0.94.
    EXPECT_EQ(t->meanScore, 1.0f);
}

TEST(Scene, DeleteTracksForRetracking) {
    Scene scene;
    Camera* c0 = scene.addCamera(0, kPal, 0.0, 1.0f, 1.0f);
    Camera* c1 = scene.addCamera(0, kPal, 1.0, 1.0f, 1.0f);
    Camera* c2 = scene.addCamera(0, kPal, 2.0, 1.0f, 1.0f);
    Camera* c3 = scene.addCamera(0, kPal, 3.0, 1.0f, 1.0f);
    // The four tracks get identifiers 0 to 3, and the kept ones are 1 and 3. The call renumbers
    // those to 0 and 1, so an identifier saved earlier may name another track afterwards.
    addTrack(scene, {c0, c1});
    FeatureTrack* keptA = addTrack(scene, {c1, c2}, true);
    FeatureTrack* dropped = addTrack(scene, {c2, c3});
    FeatureTrack* keptB = addTrack(scene, {c2}, true);
    // Set to the opposite of the expected result, so that the reset of valid can be seen.
    keptA->valid = false;
    addPoint(scene, keptA, GmVec4(0, 0, 1, 1));
    addPoint(scene, dropped, GmVec4(0, 0, 1, 1));
    for (Camera* c : scene.cameras) {
        c->setPixelProjection(pixelCamera());
        c->oriented = c->keyframe = true;
    }
    scene.referenceCamera = c1;
    c1->linkNeighbour(c0);  // one-way links to cameras that will go
    c2->linkNeighbour(c3);
    c3->linkNeighbour(c2);

    scene.deleteTracksForRetracking();
    EXPECT_EQ(scene.tracks, (std::vector<FeatureTrack*>{keptA, keptB}));
    EXPECT_EQ(keptA->id, 0u);
    EXPECT_EQ(keptB->id, 1u);
    EXPECT_EQ(scene.nextTrackId, 2u);
    // c0 and c3 carried features of dropped tracks alone, so they go as well. c1 keeps one feature
    // of two, and c2 two of three.
    EXPECT_EQ(scene.cameras, (std::vector<Camera*>{c1, c2}));
    EXPECT_EQ(c1->features.size(), 1u);
    EXPECT_EQ(c2->features.size(), 2u);
    // c0 does not list c1, so this link cannot be found from c0's own neighbours and has to be
    // cleared from c1's side.
    EXPECT_TRUE(c1->neighbours.empty());
    EXPECT_TRUE(c2->neighbours.empty());
    EXPECT_TRUE(scene.points.empty());
    EXPECT_EQ(keptA->point, nullptr);
    EXPECT_TRUE(keptA->valid);
    // c1 survives, yet it stops being the reference. resetSolve, in contrast, leaves the reference
    // camera set.
    EXPECT_EQ(scene.referenceCamera, nullptr);
    for (Camera* c : scene.cameras) {
        EXPECT_FALSE(c->projection.valid);
        EXPECT_FALSE(c->normalisedProjection.valid);
        EXPECT_FALSE(c->oriented);
        EXPECT_FALSE(c->keyframe);
    }
}

// Unlike retracking, this keeps tracks without the keep flag and their features. What goes is the
// result of the solve: points, projections and keyframe flags, with valid set back to true.
TEST(Scene, ResetSolveKeepsTracksAndReference) {
    Scene scene;
    Camera* c = scene.addCamera(0, kPal, 0.0, 1.0f, 1.0f);
    FeatureTrack* t = addTrack(scene, {c});
    t->valid = false;
    addPoint(scene, t, GmVec4(0, 0, 1, 1));
    c->setPixelProjection(pixelCamera());
    c->keyframe = true;
    scene.referenceCamera = c;
    scene.resetSolve();
    EXPECT_TRUE(t->valid);
    EXPECT_EQ(t->point, nullptr);
    EXPECT_TRUE(scene.points.empty());
    EXPECT_FALSE(c->projection.valid);
    EXPECT_FALSE(c->keyframe);
    EXPECT_EQ(scene.referenceCamera, c);
    EXPECT_EQ(scene.tracks.size(), 1u);
    EXPECT_EQ(c->features.size(), 1u);
}

TEST(Scene, DeleteTrackWithASharedPoint) {
    Scene scene;
    Camera* c0 = scene.addCamera(0, kPal, 0.0, 1.0f, 1.0f);
    Camera* c1 = scene.addCamera(1, kPal, 0.0, 1.0f, 1.0f);
    FeatureTrack* a = addTrack(scene, {c0});
    FeatureTrack* b = addTrack(scene, {c1});
    auto* shared = new MultiTrackPoint3D();
    shared->addTrack(a);
    shared->addTrack(b);
    shared->primaryTrack = a;
    scene.points.push_back(shared);

    // Deleting one track through the scene deletes the shared point too, although b still used it,
    // and clears b's link. Destroying a track directly would instead promote the point's next
    // track to primary.
    scene.deleteTrack(a);
    EXPECT_EQ(scene.tracks, std::vector<FeatureTrack*>{b});
    EXPECT_TRUE(scene.points.empty());
    EXPECT_EQ(b->point, nullptr);
    EXPECT_TRUE(c0->features.empty());
    EXPECT_EQ(c1->features.size(), 1u);

    FeatureTrack stranger;
    // stranger lives on the stack, so the scene has to find a track in its own list before
    // deleting it.
    scene.deleteTrack(&stranger);  // not the scene's: nothing
    EXPECT_EQ(scene.tracks.size(), 1u);
}

TEST(Scene, DeleteCameraAndPoint) {
    Scene scene;
    Camera* c0 = scene.addCamera(0, kPal, 0.0, 1.0f, 1.0f);
    Camera* c1 = scene.addCamera(0, kPal, 1.0, 1.0f, 1.0f);
    FeatureTrack* t = addTrack(scene, {c0, c1});
    Point3D* p = addPoint(scene, t, GmVec4(0, 0, 1, 1));
    c1->linkNeighbour(c0);  // one-way
    scene.referenceCamera = c0;

    Camera outside;
    scene.deleteCamera(&outside);
    EXPECT_EQ(scene.cameras.size(), 2u);
    scene.deleteCamera(c0);
    EXPECT_EQ(scene.cameras, std::vector<Camera*>{c1});
    EXPECT_EQ(scene.referenceCamera, nullptr);
    EXPECT_TRUE(c1->neighbours.empty());
    // The track lives on with the one feature it has left; losing a camera does not delete it.
    EXPECT_EQ(t->features.size(), 1u);

    Point3D loose;
    scene.deletePoint(&loose);
    EXPECT_EQ(scene.points.size(), 1u);
    scene.deletePoint(p);
    EXPECT_TRUE(scene.points.empty());
    EXPECT_EQ(t->point, nullptr);
}

TEST(Scene, ClearDeletesEverythingButTheLens) {
    Scene scene;
    scene.lensModel.setCoefficient(0, -0.05f);
    Camera* c0 = scene.addCamera(0, kPal, 0.0, 1.0f, 1.0f);
    Camera* c1 = scene.addCamera(0, kPal, 1.0, 1.0f, 1.0f);
    addPoint(scene, addTrack(scene, {c0, c1}), GmVec4(0, 0, 1, 1));
    // This point has no track, so it can be reached through the scene's point list but not through
    // a track.
    scene.points.push_back(new Point3D());
    c0->linkNeighbour(c1);  // one-way: must not be followed into a deleted camera
    scene.referenceCamera = c1;
    scene.clear();
    EXPECT_TRUE(scene.cameras.empty());
    EXPECT_TRUE(scene.tracks.empty());
    EXPECT_TRUE(scene.points.empty());
    EXPECT_EQ(scene.referenceCamera, nullptr);
    // Identifiers start again at 0, so one saved before the clear may match a new track.
    EXPECT_EQ(scene.nextTrackId, 0u);
    EXPECT_EQ(scene.lensModel.coefficient(0), -0.05f);
}

TEST(Scene, DeleteBadPoints) {
    Scene scene;
    Camera* c0 = scene.addCamera(0, kPal, 4.0, 1.0f, 1.0f);
    Camera* c1 = scene.addCamera(0, kPal, 5.0, 1.0f, 1.0f);
    Camera* unsolved = scene.addCamera(0, kPal, 6.0, 1.0f, 1.0f);
    c0->setPixelProjection(pixelCamera());
    c1->setPixelProjection(pixelCamera());
    // The point (0.1, 0.2, 1) projects to (410, 388) in both cameras.
    FeatureTrack* good = addTrack(scene, {c0, c1, unsolved});
    FeatureTrack* bad = addTrack(scene, {c0, c1});
    FeatureTrack* offCamera = addTrack(scene, {unsolved});
    for (Feature* f : good->features) f->setPosition(GmVec2(411.0f, 388.0f));  // 1 pixel off
    for (Feature* f : bad->features) f->setPosition(GmVec2(410.0f, 398.0f));   // 10 pixels off
    Point3D* pGood = addPoint(scene, good, GmVec4(0.1f, 0.2f, 1.0f, 1.0f));
    // The same point as (0.1, 0.2, 1) with weight 2. Scaling does not move its projection: (500 *
    // 0.2 + 360 * 2) / 2 = 410, so the features are still 10 pixels off.
    addPoint(scene, bad, GmVec4(0.2f, 0.4f, 2.0f, 2.0f));
    Point3D* pUnseen = addPoint(scene, offCamera, GmVec4(0.1f, 0.2f, 1.0f, 1.0f));
    scene.points.push_back(new Point3D());  // no primary track

    // Deletions are logged to standard error, so the capture has to start before the call.
    testing::internal::CaptureStderr();
    const int32_t deleted = scene.deleteBadPoints(5.0f);
    const std::string log = testing::internal::GetCapturedStderr();
    // The count covers the point deleted for its error. The point without a primary track leaves
    // the list too but is not counted, and pUnseen stays because no solved camera sees it.
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(scene.points, (std::vector<Point3D*>{pGood, pUnseen}));
    EXPECT_EQ(bad->point, nullptr);
    EXPECT_NE(log.find("BIG ERROR = 10 - "), std::string::npos) << log;
    EXPECT_NE(log.find(" ( 4 5 )\n"), std::string::npos) << log;
    const std::string rule(46, '-');
    EXPECT_NE(log.find(rule + "\nDeleted 1\n" + rule + "\n"), std::string::npos) << log;

    // A tighter threshold takes the point 1 pixel off as well.
    testing::internal::CaptureStderr();
    // The error here is 1 pixel in both solved cameras. The feature in the unsolved camera stays
    // at the same position but has no projection to be measured against.
    EXPECT_EQ(scene.deleteBadPoints(0.9f), 1);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_EQ(scene.points, std::vector<Point3D*>{pUnseen});

    testing::internal::CaptureStderr();
    // Even a threshold of 0 does not delete a point without a measurement, and a run that deletes
    // nothing writes no log.
    EXPECT_EQ(scene.deleteBadPoints(0.0f), 0);  // nothing contributes: kept
    EXPECT_TRUE(testing::internal::GetCapturedStderr().empty());
    EXPECT_EQ(scene.points.size(), 1u);
}

TEST(Scene, DeleteBadPointsMeasuresInImagePixels) {
    Scene scene;
    // A 1440 x 1152 window tracked at half resolution: imageScale 0.5.
    Camera* c = scene.addCamera(0, KvRectI(0, 0, 719, 575), 0.0, 0.5f, 1.0f);
    ASSERT_EQ(c->imageScale, 0.5);
    c->setPixelProjection(pixelCamera());
    FeatureTrack* t = addTrack(scene, {c});
    // The point projects to (410, 388), so the feature is 3 window pixels away, which is 3 * 0.5 =
    // 1.5 image pixels. The thresholds 1.6 and 1.4 lie on either side of that; measured in window
    // pixels, the first call would already delete the point.
    t->features.front()->setPosition(GmVec2(413.0f, 388.0f));  // 3 window pixels
    addPoint(scene, t, GmVec4(0.1f, 0.2f, 1.0f, 1.0f));
    testing::internal::CaptureStderr();
    EXPECT_EQ(scene.deleteBadPoints(1.6f), 0);
    EXPECT_EQ(scene.deleteBadPoints(1.4f), 1);
    // The text is ignored, but the call is needed to end the capture.
    testing::internal::GetCapturedStderr();
}

TEST(Scene, AnyDeletionOrderLeavesNoDanglingLink) {
    // Each sequence removes parts of one fully linked scene; the scene's own
    // destruction then walks every remaining link (AddressSanitizer shows a
    // dangling one).
    enum Step {
        eTrackA,
        eTrackB,
        eCamera0,
        eCamera1,
        ePointShared,
        ePointSingle,
        eRetrack,
        eReset
    };
    // Track steps look up identifiers 0 and 1, which retracking reassigns, so no sequence has a
    // track step after eRetrack.
    const std::vector<std::vector<Step>> sequences = {
        {eTrackA, eCamera0},
        {eCamera0, eTrackA, ePointShared},
        {ePointShared, eCamera1},
        {eCamera1, eCamera0, eTrackB},
        {eRetrack},
        {eReset, eTrackB, eCamera1},
        {ePointSingle, eTrackA},
        {eCamera0, eCamera1, ePointSingle, eRetrack},
    };
    for (const auto& sequence : sequences) {
        Scene scene;
        Camera* c0 = scene.addCamera(0, kPal, 0.0, 1.0f, 1.0f);
        Camera* c1 = scene.addCamera(0, kPal, 1.0, 1.0f, 1.0f);
        Camera* c2 = scene.addCamera(0, kPal, 2.0, 1.0f, 1.0f);
        c0->linkNeighbour(c1);
        c1->linkNeighbour(c0);
        // c1 does not list c2, so deleting c1 has to clear this link from c2's side.
        c2->linkNeighbour(c1);  // one-way
        FeatureTrack* a = addTrack(scene, {c0, c1});
        // The one track marked keep: retracking drops the other two and leaves this one without
        // its point.
        FeatureTrack* b = addTrack(scene, {c1, c2}, true);
        FeatureTrack* c = addTrack(scene, {c0, c2});
        auto* shared = new MultiTrackPoint3D();
        shared->addTrack(a);
        shared->addTrack(b);
        shared->primaryTrack = a;
        scene.points.push_back(shared);
        Point3D* single = addPoint(scene, c, GmVec4(0, 0, 1, 1));
        // eCamera1 deletes this camera, so that step hits the reference pointer, neighbour links
        // and features of two tracks at once.
        scene.referenceCamera = c1;
        for (Step step : sequence) {
            switch (step) {
                case eTrackA:
                    scene.deleteTrack(scene.findTrack(0));
                    break;
                case eTrackB:
                    scene.deleteTrack(scene.findTrack(1));
                    break;
                case eCamera0:
                    scene.deleteCamera(scene.findCamera(0, 0.0));
                    break;
                case eCamera1:
                    scene.deleteCamera(scene.findCamera(0, 1.0));
                    break;
                case ePointShared:
                    scene.deletePoint(shared);
                    break;
                case ePointSingle:
                    scene.deletePoint(single);
                    break;
                case eRetrack:
                    scene.deleteTracksForRetracking();
                    break;
                case eReset:
                    scene.resetSolve();
                    break;
            }
        }
        // Every remaining link leads to a listed object.
        for (const Camera* cam : scene.cameras) {
            for (const Camera* n : cam->neighbours)
                EXPECT_NE(std::find(scene.cameras.begin(), scene.cameras.end(), n),
                          scene.cameras.end());
            for (const Feature* f : cam->features) {
                EXPECT_EQ(f->camera, cam);
                if (f->track) {
                    EXPECT_NE(std::find(scene.tracks.begin(), scene.tracks.end(), f->track),
                              scene.tracks.end());
                }
            }
        }
        for (const FeatureTrack* t : scene.tracks) {
            if (t->point) {
                EXPECT_NE(std::find(scene.points.begin(), scene.points.end(), t->point),
                          scene.points.end());
            }
        }
    }
}

TEST(Scene, ReleaseImagesEmptiesEveryCameraImage) {
    Scene scene;
    Camera* c = scene.addCamera(0, kPal, 0.0, 1.0f, 1.0f);
    KvTexture<Halden::PixelSingleF> grey(16, 8);
    KvTexture<GmVec2, GmVec2> gradient(16, 8);
    c->imagePyramid.build(grey);
    c->gradientPyramid.build(gradient);
    c->image.build(grey);
    c->gradientImage.build(gradient);
    // Without these checks the zeros below would also pass for pyramids that had not been built.
    // Five levels match a width of 16 halved to 8, 4, 2 and 1.
    ASSERT_EQ(c->imagePyramid.count, 5);
    ASSERT_EQ(c->gradientPyramid.count, 5);
    const double scale = c->imageScale;

    scene.releaseImages();
    EXPECT_EQ(c->imagePyramid.count, 0);
    EXPECT_EQ(c->gradientPyramid.count, 0);
    EXPECT_EQ(c->imagePyramid.pixels, nullptr);
    EXPECT_EQ(c->gradientPyramid.width(), 0);
    EXPECT_EQ(c->image.pixels, nullptr);
    EXPECT_EQ(c->image.width(), 0);
    EXPECT_EQ(c->gradientImage.height(), 0);
    // Window and scale describe the camera rather than its pixels, so they must outlive the
    // images.
    EXPECT_EQ(c->imageScale, scale);
    EXPECT_EQ(c->window, KvRectI(0, 0, 719, 575));
    // The second call finds no levels and null pixel pointers, and must leave them as they are.
    scene.releaseImages();  // twice is harmless
    EXPECT_EQ(c->imagePyramid.count, 0);
}
