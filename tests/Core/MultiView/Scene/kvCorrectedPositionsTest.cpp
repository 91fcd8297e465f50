/*
 * Checks how cameras swap tracked feature positions for lens-corrected ones and back, and how the
 * scene measures reprojection error against them. Undistorting a camera moves its features and
 * keeps the tracked positions in savedPositions; restoring writes them back and empties that list.
 * A filled savedPositions therefore marks a camera as corrected, and a second undistort does
 * nothing until a restore. The scene runs the same pair over its cameras using its own lensModel.
 * Error tests link a feature, its track and a point by hand, then compare the result with
 * distances worked out from a simple projection.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvLensModel.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"

using namespace Halden::MultiView;
using Halden::LensDistortion::DistortionModel;
using Halden::LensDistortion::ImageGeometry;
using Halden::LensDistortion::LensModel;

namespace {

// A lens that really moves points: its one coefficient is non-zero, unlike the untouched LensModel
// objects used elsewhere as identity lenses.
LensModel barrel() {
    LensModel lens(1);
    lens.coefficients[0] = -0.1f;
    return lens;
}

// Puts the new feature in the camera's list but in no track, so tests that need a track or a point
// must link them afterwards.
Feature* addFeature(Camera* c, float x, float y) {
    Feature* f = new Feature(c);
    f->setPosition(GmVec2(x, y));
    c->features.push_back(f);
    return f;
}

// Copies the values, so the snapshot stays as it was when the camera later moves its features.
std::vector<GmVec2> positions(const Camera& c) {
    std::vector<GmVec2> p;
    for (const Feature* f : c.features) p.push_back(f->position);
    return p;
}

// Maps a point (X, Y, 1, 1) to pixel (500X + 360, 500Y + 288), which lets expected pixels be
// worked out by hand. The offsets are the centre of a 720 x 576 window.
Matrix34 pixelCamera() {
    Matrix34 P;
    P.fill(0.0);
    P(0, 0) = 500.0, P(0, 2) = 360.0;
    P(1, 1) = 500.0, P(1, 2) = 288.0;
    P(2, 2) = 1.0;
    return P;
}

}  // namespace

TEST(CorrectedPositions, IdentityLensReturnsTheStoredPosition) {
    Camera camera(0, KvRectI(0, 0, 719, 575), 0.0, 1.0f);
    Feature* f = addFeature(&camera, 0.0f, 0.0f);
    // Assigned directly rather than through setPosition, so the exact value is stored. If an
    // identity lens still rounded, x would come back as 12.346 and the comparison would fail.
    f->position = GmVec2(12.34567f, 7.654321f);  // not on the 1/1000 grid
    LensModel lens(2);
    // Squeeze and the anamorphic flag alone do not stop a lens from counting as identity while its
    // coefficients are untouched.
    lens.squeeze = 2.0f;
    lens.anamorphic = true;
    EXPECT_EQ(camera.correctedFeaturePosition(f, lens), f->position);
    EXPECT_FALSE(camera.undistortFeatures(lens));
    EXPECT_TRUE(camera.savedPositions.empty());
}

TEST(CorrectedPositions, LensGeometryFollowsWindowAndPixelAspect) {
    // 1000 x 500 window at pixel aspect 2: scaleY 500, scaleX 250.
    Camera camera(0, KvRectI(0, 0, 999, 499), 0.0, 1.0f);
    // The window bounds are inclusive, so 0 to 999 is 1000 pixels wide. Half that width gives
    // scaleY 500, and dividing by the pixel aspect gives scaleX 500 / 2 = 250.
    camera.pixelAspect = 2.0;
    Feature* f = addFeature(&camera, 100.0f, 50.0f);
    ImageGeometry g;
    g.x0 = 0.0f, g.x1 = 1000.0f, g.y0 = 0.0f, g.y1 = 500.0f;
    g.scaleX = 250.0f, g.scaleY = 500.0f;
    g.offsetX = 500.0f, g.offsetY = 250.0f;
    const GmVec2 expected = DistortionModel::setup(barrel(), g).undistortPoint(f->position);
    EXPECT_EQ(camera.correctedFeaturePosition(f, barrel()), expected);

    camera.pixelAspect = 1.0;
    // Only scaleX depends on the aspect here. The same camera must follow the change at once, so
    // geometry kept from the first call would fail.
    g.scaleX = 500.0f;
    EXPECT_EQ(camera.correctedFeaturePosition(f, barrel()),
              DistortionModel::setup(barrel(), g).undistortPoint(f->position));
}

TEST(CorrectedPositions, UndistortTwiceChangesNothingTheSecondTime) {
    Camera camera(0, KvRectI(0, 0, 1919, 1079), 0.0, 1.0f);
    addFeature(&camera, 10.0f, 20.0f);
    addFeature(&camera, 1900.5f, 1000.25f);
    const std::vector<GmVec2> tracked = positions(camera);

    ASSERT_TRUE(camera.undistortFeatures(barrel()));
    const std::vector<GmVec2> corrected = positions(camera);
    EXPECT_NE(corrected, tracked);
    EXPECT_EQ(camera.savedPositions, tracked);
    // Corrected positions are on the 1/1000 grid with their normalised form.
    const Feature* f = camera.features[1];
    // Exact equality works because rounding a value already on the grid gives the same float
    // again.
    EXPECT_EQ(f->position.x, float(std::floor(double(f->position.x) * 1000.0 + 0.5) / 1000.0));
    EXPECT_FLOAT_EQ(f->normalisedPosition.x, float(double(2.0f * f->position.x) / 1920.0 - 1.0));
    // While corrected, the corrected position is the stored one.
    EXPECT_EQ(camera.correctedFeaturePosition(f, barrel()), f->position);

    // The second call must leave savedPositions alone as well; saving again would replace the
    // tracked positions with corrected ones and lose them.
    EXPECT_FALSE(camera.undistortFeatures(barrel()));
    EXPECT_EQ(positions(camera), corrected);
    EXPECT_EQ(camera.savedPositions, tracked);

    EXPECT_TRUE(camera.restoreFeaturePositions());
    EXPECT_EQ(positions(camera), tracked);
    EXPECT_TRUE(camera.savedPositions.empty());
    // Restoring has to refresh the normalised form too: 2 * 10 / 1920 - 1 is about -0.99.
    EXPECT_FLOAT_EQ(camera.features[0]->normalisedPosition.x, float(20.0 / 1920.0 - 1.0));
}

TEST(CorrectedPositions, RestoreAfterFeaturesChanged) {
    // Each feature gets its own tracked position back and the caller hears of
    // the change, whether features went or came.
    for (bool removeOne : {true, false}) {
        Camera camera(0, KvRectI(0, 0, 1919, 1079), 0.0, 1.0f);
        addFeature(&camera, 10.0f, 20.0f);
        Feature* middle = addFeature(&camera, 500.0f, 600.0f);
        Feature* last = addFeature(&camera, 1800.0f, 90.0f);
        ASSERT_TRUE(camera.undistortFeatures(barrel()));
        if (removeOne) {
            camera.deleteFeature(middle);
            // With the count back at three, comparing sizes cannot reveal the change, and pairing
            // by index could give last the saved (500, 600) of the deleted feature.
            addFeature(&camera, 0.0f, 0.0f);  // same count as before
        } else {
            addFeature(&camera, 5.0f, 5.0f);
        }
        // False reports that the set of features changed, not that nothing was restored; the
        // surviving features still get their positions back.
        EXPECT_FALSE(camera.restoreFeaturePositions()) << removeOne;
        EXPECT_EQ(camera.features[0]->position, GmVec2(10.0f, 20.0f));
        EXPECT_EQ(last->position, GmVec2(1800.0f, 90.0f));
        // After deleteFeature the middle pointer must not be read, so this check runs only when
        // nothing was removed.
        if (!removeOne) {
            EXPECT_EQ(middle->position, GmVec2(500.0f, 600.0f));
        }
        EXPECT_TRUE(camera.savedPositions.empty());
        // Nothing saved any more: a later undistort starts afresh.
        EXPECT_TRUE(camera.undistortFeatures(barrel()));
        EXPECT_TRUE(camera.restoreFeaturePositions());
    }
}

TEST(CorrectedPositions, RestoreWithoutUndistort) {
    Camera empty(0, KvRectI(0, 0, 719, 575), 0.0, 1.0f);
    EXPECT_TRUE(empty.restoreFeaturePositions());  // nothing to put back
    Camera camera(0, KvRectI(0, 0, 719, 575), 0.0, 1.0f);
    addFeature(&camera, 1.0f, 2.0f);
    // One feature with no saved position is a mismatch, so the result is false and the feature
    // stays where it is.
    EXPECT_FALSE(camera.restoreFeaturePositions());
    EXPECT_EQ(camera.features[0]->position, GmVec2(1.0f, 2.0f));
}

TEST(CorrectedPositions, SceneUndistortsEveryCameraWithItsLens) {
    Scene scene;
    Camera* a = scene.addCamera(0, KvRectI(0, 0, 719, 575), 0.0, 1.0f, 1.0f);
    Camera* b = scene.addCamera(0, KvRectI(0, 0, 719, 575), 1.0, 1.0f, 1.0f);
    addFeature(a, 10.0f, 10.0f);
    addFeature(b, 700.0f, 500.0f);
    scene.undistortFeatures();  // identity lens: nothing
    EXPECT_TRUE(a->savedPositions.empty());
    scene.lensModel = barrel();
    scene.undistortFeatures();
    EXPECT_EQ(a->savedPositions.size(), 1u);
    EXPECT_EQ(b->savedPositions.size(), 1u);
    EXPECT_NE(b->features[0]->position, GmVec2(700.0f, 500.0f));
    scene.restoreFeaturePositions();
    EXPECT_EQ(a->features[0]->position, GmVec2(10.0f, 10.0f));
    EXPECT_EQ(b->features[0]->position, GmVec2(700.0f, 500.0f));
}

TEST(ReprojectionError, MissingPointOrProjectionIsMinusOne) {
    Scene scene;
    Camera* solved = scene.addCamera(0, KvRectI(0, 0, 719, 575), 0.0, 1.0f, 1.0f);
    Camera* unsolved = scene.addCamera(0, KvRectI(0, 0, 719, 575), 1.0, 1.0f, 1.0f);
    solved->setPixelProjection(pixelCamera());
    // Lies exactly where the point projects, yet belongs to no track, so the result must be -1 and
    // not an error of 0.
    Feature* alone = addFeature(solved, 410.0f, 388.0f);
    FeatureTrack* withoutPoint = new FeatureTrack();
    withoutPoint->addFeature(addFeature(solved, 410.0f, 388.0f), 1.0f);
    scene.addTrack(withoutPoint);
    FeatureTrack* t = new FeatureTrack();
    // Off the projected (410, 388) by (3, 4), hence the expected error of 5.
    Feature* seen = addFeature(solved, 413.0f, 392.0f);
    Feature* unseen = addFeature(unsolved, 413.0f, 392.0f);
    t->addFeature(seen, 1.0f);
    t->addFeature(unseen, 1.0f);
    scene.addTrack(t);
    Point3D* p = new Point3D(t, GmVec4(0.1f, 0.2f, 1.0f, 1.0f));  // projects to (410, 388)
    t->point = p;
    scene.points.push_back(p);

    EXPECT_EQ(scene.reprojectionError(alone), -1.0);
    EXPECT_EQ(scene.reprojectionError(withoutPoint->features.front()), -1.0);
    EXPECT_EQ(scene.reprojectionError(unseen), -1.0);
    EXPECT_NEAR(scene.reprojectionError(seen), 5.0, 1e-4);
    EXPECT_NEAR(scene.pointReprojectionError(p), 5.0, 1e-4);  // the unsolved camera adds nothing
    EXPECT_NEAR(scene.rmsReprojectionError(scene.points), 5.0, 1e-4);

    Point3D orphan;
    EXPECT_EQ(scene.pointReprojectionError(&orphan), -1.0);
    // The RMS has no -1 marker: with no measurable point it is NaN, so callers must test with
    // isnan.
    EXPECT_TRUE(std::isnan(scene.rmsReprojectionError({})));
    EXPECT_TRUE(std::isnan(scene.rmsReprojectionError({&orphan})));
    // Removes the only projection among the cameras that see the point, leaving nothing to measure
    // although its track is intact.
    solved->projection.reset();
    EXPECT_EQ(scene.pointReprojectionError(p), -1.0);
    EXPECT_TRUE(std::isnan(scene.rmsReprojectionError(scene.points)));
}

TEST(ReprojectionError, MeasuredAgainstLensCorrectedPositions) {
    Scene scene;
    scene.lensModel = barrel();
    Camera* c = scene.addCamera(0, KvRectI(0, 0, 719, 575), 0.0, 1.0f, 1.0f);
    c->setPixelProjection(pixelCamera());
    // Track the point where the lens puts it: the distorted image of (600, 100).
    Halden::LensDistortion::InverseDistortionModel inverse(
        scene.lensModel,
        [] {
            // Must match what the camera derives from its window at pixel aspect 1: 720 / 2 = 360
            // for both scales, centred on (360, 288). Otherwise the distorted point would not
            // correct back to (600, 100).
            ImageGeometry g;
            g.x0 = 0.0f, g.x1 = 720.0f, g.y0 = 0.0f, g.y1 = 576.0f;
            g.scaleX = g.scaleY = 360.0f;
            g.offsetX = 360.0f, g.offsetY = 288.0f;
            return g;
        }(),
        50);
    // distortPoint returns normalised coordinates, while features are placed in pixels.
    const GmVec2 distorted =
        inverse.model.normalisedToPixel(inverse.distortPoint(GmVec2(600.0f, 100.0f)));
    FeatureTrack* t = new FeatureTrack();
    Feature* f = addFeature(c, distorted.x, distorted.y);
    t->addFeature(f, 1.0f);
    scene.addTrack(t);
    Point3D* p = new Point3D(t, GmVec4(0.48f, -0.376f, 1.0f, 1.0f));  // projects to (600, 100)
    t->point = p;
    scene.points.push_back(p);

    EXPECT_LT(scene.reprojectionError(f), 0.01);
    scene.undistortFeatures();  // the same once positions are corrected
    EXPECT_LT(scene.reprojectionError(f), 0.01);
    scene.restoreFeaturePositions();

    // A track off by half a pixel is off by half a pixel in the frame it was
    // tracked in, however far the lens stretches that corner when corrected.
    for (const GmVec2 off : {GmVec2(0.5f, 0.0f), GmVec2(0.0f, -0.5f), GmVec2(0.3f, 0.4f)}) {
        f->setPosition(GmVec2(distorted.x + off.x, distorted.y + off.y));
        EXPECT_NEAR(scene.reprojectionError(f), 0.5, 0.005) << off.x << "," << off.y;
        scene.undistortFeatures();
        EXPECT_NEAR(scene.reprojectionError(f), 0.5, 0.005) << off.x << "," << off.y;
        EXPECT_NEAR(scene.rmsReprojectionError(scene.points), 0.5, 0.005);
        // Needed before the next pass: with positions still saved, undistortFeatures would skip
        // the camera and the newly set position would stay uncorrected.
        scene.restoreFeaturePositions();
    }
    f->setPosition(distorted);

    // With an identity lens the distorted position is compared with (600, 100) as it stands, so
    // the distortion itself shows up as error. This proves that the small errors above come from
    // the correction.
    scene.lensModel = LensModel(1);
    EXPECT_GT(scene.reprojectionError(f), 1.0);
}

TEST(CorrectedPositions, DiscardingTheSolveRestoresTrackedPositions) {
    // A solve that fails while positions are corrected is discarded with
    // resetSolve; the tracked positions must come back.
    Scene scene;
    scene.lensModel = barrel();
    Camera* c = scene.addCamera(0, KvRectI(0, 0, 719, 575), 0.0, 1.0f, 1.0f);
    addFeature(c, 20.0f, 30.0f);
    scene.undistortFeatures();
    // Without a real move here, the check after resetSolve would pass even if nothing were
    // restored.
    ASSERT_NE(c->features[0]->position, GmVec2(20.0f, 30.0f));
    scene.resetSolve();
    EXPECT_EQ(c->features[0]->position, GmVec2(20.0f, 30.0f));
    EXPECT_TRUE(c->savedPositions.empty());
    scene.resetSolve();  // nothing saved: nothing changes
    EXPECT_EQ(c->features[0]->position, GmVec2(20.0f, 30.0f));
}
