/*
 * Checks a camera alone first, then linked to features, tracks, points and neighbour cameras. The
 * early tests cover values derived at construction, the paired pixel and normalised projections,
 * and which side of the camera a point lies on. The later ones check that deleting features or
 * cameras leaves no link behind, and that the orientation pass makes the signs of matrices and
 * points agree. Cameras own the features pushed into their lists, while the tests hold the tracks
 * and points. The orientation pass starts at a camera already flagged as oriented and travels
 * through shared tracks.
 */
#include "kvMultiViewCamera.h"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvPoint3D.h"

using namespace Halden::MultiView;

namespace {

// copy_in gets a bare pointer and no count, so a caller must list all twelve values, row by row.
Matrix34 fromRows(std::initializer_list<double> values) {
    Matrix34 P;
    P.copy_in(std::vector<double>(values).data());
    return P;
}

void expectNear(const Matrix34& a, const Matrix34& b, double tol) {
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c) EXPECT_NEAR(a(r, c), b(r, c), tol) << r << "," << c;
}

}  // namespace

// Rectangle corners are inclusive, so 0 to 959 is 960 pixels. The window is that size divided by
// the render scale and moved to the origin: 960 / 0.5 = 1920. In these rows imageScale is 720 over
// the window width, so 1920 gives 0.375 and 1440 gives 0.5.
TEST(Camera, WindowAndImageScaleFromTheRenderRectangle) {
    const struct {
        KvRectI rect;
        float renderScale;
        KvRectI window;
        double imageScale;
    } cases[] = {
        {KvRectI(0, 0, 959, 539), 0.5f, KvRectI(0, 0, 1919, 1079), 0.375},
        {KvRectI(0, 0, 719, 575), 1.0f, KvRectI(0, 0, 719, 575), 1.0},
        {KvRectI(10, 20, 1929, 1099), 1.0f, KvRectI(0, 0, 1919, 1079), 0.375},
        {KvRectI(0, 0, 359, 287), 0.25f, KvRectI(0, 0, 1439, 1151), 0.5},
    };
    for (const auto& c : cases) {
        Camera camera(0, c.rect, 3.0, c.renderScale);
        EXPECT_EQ(camera.window, c.window) << c.rect.x1;
        EXPECT_DOUBLE_EQ(camera.imageScale, c.imageScale) << c.rect.x1;
    }
}

TEST(Camera, ConstructionDefaults) {
    Camera made(2, KvRectI(0, 0, 719, 575), 7.5, 1.0f);
    EXPECT_EQ(made.view, 2);
    EXPECT_EQ(made.frame, 7.5);
    EXPECT_FALSE(made.primaryView);
    EXPECT_EQ(made.pixelAspect, 1.0);
    EXPECT_EQ(made.focal, -1.0);
    EXPECT_FALSE(made.oriented);
    EXPECT_FALSE(made.keyframe);
    EXPECT_EQ(made.sharedTrackCount, 0.0);
    EXPECT_FALSE(made.projection.valid);
    EXPECT_FALSE(made.normalisedProjection.valid);
    EXPECT_EQ(made.image.width(), 0);

    Camera loaded;
    EXPECT_EQ(loaded.view, -1);
    EXPECT_EQ(loaded.frame, 0.0);
    EXPECT_EQ(loaded.window, KvRectI(0, 0, 0, 0));
    EXPECT_EQ(loaded.focal, -1.0);
}

// Dividing by a zero or NaN scale gives no size that fits an integer rectangle. The camera gets an
// empty window instead: with inclusive corners, a last corner of -1 means zero width and height.
TEST(Camera, BrokenRenderScaleGivesNoUndefinedWindow) {
    for (float scale : {0.0f, std::nanf("")}) {
        Camera camera(0, KvRectI(0, 0, 719, 575), 0.0, scale);
        EXPECT_EQ(camera.window, KvRectI(0, 0, -1, -1));
    }
}

TEST(Camera, ProjectionsDescribeTheSameCamera) {
    Camera camera(0, KvRectI(0, 0, 959, 539), 0.0, 0.5f);  // window 1920 x 1080
    const Matrix34 P = fromRows({1000, 0, 960, 5, 0, 1000, 540, -3, 0, 0, 1, 10});
    camera.setPixelProjection(P);
    EXPECT_TRUE(camera.projection.valid);
    EXPECT_TRUE(camera.normalisedProjection.valid);
    // N takes normalised coordinates back to window pixels: x = 960 n + 960, so -1 lands on 0 and
    // 1 on 1920. The normalised matrix is right when N times it gives P back.
    Matrix33 N;
    N.fill(0.0);
    N(0, 0) = N(0, 2) = 960.0;
    N(1, 1) = N(1, 2) = 540.0;
    N(2, 2) = 1.0;
    expectNear(N * camera.normalisedProjection.matrix, P, 1e-9);
    expectNear(camera.projection.matrix, P, 0.0);

    Camera other(0, KvRectI(0, 0, 959, 539), 0.0, 0.5f);
    other.setNormalisedProjection(camera.normalisedProjection.matrix);
    expectNear(other.projection.matrix, P, 1e-9);
    // The centre is the point a projection maps to zero. Multiplying by the invertible N does not
    // move it, so both forms must report the same one.
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_NEAR(other.projection.centre[i], camera.normalisedProjection.centre[i], 1e-9);
}

TEST(Camera, IntrinsicsGuess) {
    Camera camera(0, KvRectI(0, 0, 1919, 1079), 0.0, 1.0f);
    camera.focal = 1500.0;
    camera.pixelAspect = 1.5;
    Matrix33 K;
    K.fill(7.0);
    camera.intrinsicsGuess(K);
    // The normalised window spans -1 to 1, so the focal length is scaled by 2 / width: 3000 / 1920
    // = 1.5625. The vertical entry also carries the pixel aspect and width over height, about
    // 4.167. K(2, 2) is -1, not the usual 1.
    EXPECT_DOUBLE_EQ(K(0, 0), 3000.0 / 1920.0);
    EXPECT_DOUBLE_EQ(K(1, 1), (3000.0 / 1920.0) * 1.5 * (1920.0 / 1080.0));
    EXPECT_EQ(K(2, 2), -1.0);
    EXPECT_EQ(K(0, 1), 0.0);
    EXPECT_EQ(K(0, 2), 0.0);
    EXPECT_EQ(K(1, 2), 0.0);
}

TEST(Camera, PointsBehind) {
    Camera camera(0, KvRectI(0, 0, 1, 1), 0.0, 1.0f);
    camera.setNormalisedProjection(fromRows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
    EXPECT_FALSE(camera.isPointBehind(GmVec4(0, 0, 2, 1)));
    EXPECT_TRUE(camera.isPointBehind(GmVec4(0, 0, -2, 1)));
    // The same point with a negative weight is still in front.
    EXPECT_FALSE(camera.isPointBehind(GmVec4(0, 0, -2, -1)));

    std::vector<std::unique_ptr<FeatureTrack>> tracks;
    std::vector<std::unique_ptr<Point3D>> points;
    auto observe = [&](const GmVec4& X) {
        tracks.emplace_back(new FeatureTrack());
        points.emplace_back(new Point3D(tracks.back().get(), X));
        tracks.back()->point = points.back().get();
        Feature* f = new Feature(&camera);
        camera.features.push_back(f);
        tracks.back()->addFeature(f, 1.0f);
    };
    camera.features.push_back(new Feature(&camera));  // no track: not counted
    observe(GmVec4(0, 0, -1, 1));
    observe(GmVec4(0, 0, 1, 1));
    // One behind and one in front is a tie, which does not count as more. The third point makes it
    // two against one.
    EXPECT_FALSE(camera.hasMorePointsBehind());
    observe(GmVec4(0, 0, -3, 1));
    EXPECT_TRUE(camera.hasMorePointsBehind());
}

TEST(Camera, FeatureDeletion) {
    Camera camera(0, KvRectI(0, 0, 719, 575), 0.0, 1.0f);
    FeatureTrack track;
    Feature* a = new Feature(&camera);
    Feature* b = new Feature(&camera);
    Feature* c = new Feature(&camera);
    // The camera owns these features, so after deleteUntrackedFeatures a and c must not be used. b
    // survives because it has a track.
    camera.features = {a, b, c};
    track.addFeature(b, 1.0f);
    Feature stranger;
    camera.deleteFeature(&stranger);  // not listed: nothing
    EXPECT_EQ(camera.features.size(), 3u);
    camera.deleteUntrackedFeatures();
    EXPECT_EQ(camera.features, std::vector<Feature*>{b});
    camera.deleteFeature(b);
    EXPECT_TRUE(camera.features.empty());
    EXPECT_TRUE(track.features.empty());
}

TEST(Camera, ScaleFeaturePositionsRoundsAgain) {
    Camera camera(0, KvRectI(0, 0, 719, 575), 0.0, 1.0f);
    Feature* f = new Feature(&camera);
    camera.features.push_back(f);
    f->setPosition(GmVec2(100.001f, 50.0f));
    camera.scaleFeaturePositions(0.3333f);
    // The product is formed in single precision, then widened and rounded to thousandths, giving
    // about 33.33. The comparison is exact, so the order of these conversions has to match.
    EXPECT_EQ(f->position.x, float(std::floor(double(100.001f * 0.3333f) * 1000.0 + 0.5) / 1000.0));
    EXPECT_FLOAT_EQ(f->normalisedPosition.y, float(double(2.0f * f->position.y) / 576.0 - 1.0));
}

TEST(Camera, NeighbourLinksAndDestruction) {
    // linkNeighbour changes just the caller's list, so a two-way link takes two calls.
    auto* a = new Camera(0, KvRectI(0, 0, 9, 9), 0.0, 1.0f);
    auto* b = new Camera(0, KvRectI(0, 0, 9, 9), 1.0, 1.0f);
    auto* c = new Camera(0, KvRectI(0, 0, 9, 9), 2.0, 1.0f);
    a->linkNeighbour(b);
    a->linkNeighbour(b);  // once only
    b->linkNeighbour(a);
    b->linkNeighbour(c);
    c->linkNeighbour(b);
    EXPECT_EQ(a->neighbours, std::vector<Camera*>{b});
    EXPECT_TRUE(b->isNeighbour(c));
    a->unlinkNeighbour(c);  // not listed: nothing
    EXPECT_EQ(a->neighbours.size(), 1u);

    // The destroyed camera's features leave their tracks too.
    FeatureTrack track;
    Feature* fa = new Feature(a);
    Feature* fb = new Feature(b);
    a->features.push_back(fa);
    b->features.push_back(fb);
    track.addFeature(fa, 1.0f);
    track.addFeature(fb, 1.0f);

    // b is listed by both a and c, so its destruction has to clear both lists and take fb out of
    // the track, while fa stays.
    delete b;
    EXPECT_TRUE(a->neighbours.empty());
    EXPECT_TRUE(c->neighbours.empty());
    EXPECT_EQ(std::vector<Feature*>(track.features.begin(), track.features.end()),
              std::vector<Feature*>{fa});
    delete a;
    delete c;
    EXPECT_TRUE(track.features.empty());
    EXPECT_EQ(track.referenceFeature, nullptr);
}

namespace {

// Two cameras over 2 x 2 windows (normalised = position - 1) and two points
// seen by both, with the signs scrambled as a projective reconstruction may
// leave them.
struct OrientationFixture {
    std::vector<std::unique_ptr<Camera>> cameras;
    std::vector<std::unique_ptr<FeatureTrack>> tracks;
    std::vector<std::unique_ptr<Point3D>> points;
    Matrix34 pa, pb;

    Camera* camera(const Matrix34& Pn) {
        cameras.emplace_back(new Camera(0, KvRectI(0, 0, 1, 1), double(cameras.size()), 1.0f));
        cameras.back()->setNormalisedProjection(Pn);
        return cameras.back().get();
    }
    // X is the true position and places the features; stored is what the point starts with,
    // possibly negated. Features are made for the cameras that exist at this moment, so add the
    // cameras first.
    Point3D* point(const GmVec4& X, const GmVec4& stored) {
        tracks.emplace_back(new FeatureTrack());
        FeatureTrack* t = tracks.back().get();
        points.emplace_back(new Point3D(t, stored));
        t->point = points.back().get();
        for (auto& c : cameras) {
            const Matrix34& P = c->normalisedProjection.matrix;
            // For (0.2, 0.1, 4, 1) and a camera shifted by -1 in x, h is (-0.8, 0.1, 4), which
            // gives the feature position (0.8, 1.025).
            double h[3];
            for (unsigned r = 0; r < 3; ++r)
                h[r] = P(r, 0) * X.x + P(r, 1) * X.y + P(r, 2) * X.z + P(r, 3) * X.w;
            Feature* f = new Feature(c.get());
            f->setPosition(GmVec2(float(h[0] / h[2] + 1.0), float(h[1] / h[2] + 1.0)));
            c->features.push_back(f);
            t->addFeature(f, 1.0f);
        }
        return points.back().get();
    }
    ~OrientationFixture() {
        points.clear();
        tracks.clear();
        cameras.clear();
    }
};

}  // namespace

TEST(Camera, OrientationPassMakesSignsConsistent) {
    OrientationFixture fx;
    const Matrix34 pa = fromRows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    const Matrix34 pb = fromRows({1, 0, 0, -1, 0, 1, 0, 0, 0, 0, 1, 0});
    Camera* a = fx.camera(pa);
    Camera* b = fx.camera(pb);
    Point3D* p1 = fx.point(GmVec4(0.2f, 0.1f, 4, 1), GmVec4(-0.2f, -0.1f, -4, -1));
    Point3D* p2 = fx.point(GmVec4(-0.3f, 0.2f, 5, 1), GmVec4(-0.3f, 0.2f, 5, 1));
    // Negating a whole projection leaves the image positions unchanged, so the features still fit
    // and just the sign of the depth is wrong.
    b->setNormalisedProjection(-pb);  // camera b's sign is wrong too
    Camera unsolved(0, KvRectI(0, 0, 1, 1), 9.0, 1.0f);
    Feature* loose = new Feature(&unsolved);
    unsolved.features.push_back(loose);
    fx.tracks[0]->addFeature(loose, 1.0f);  // an unsolved camera is never visited

    // The pass takes this camera's sign as given. The stored p1 has depth -4 in it and is negated,
    // while p2 stays. b then sees negative depths and has its matrix negated.
    a->oriented = true;
    a->orientPoints();
    EXPECT_TRUE(p1->oriented);
    EXPECT_TRUE(p2->oriented);
    EXPECT_TRUE(b->oriented);
    EXPECT_FALSE(unsolved.oriented);
    EXPECT_EQ(p1->position, GmVec4(0.2f, 0.1f, 4, 1));
    EXPECT_EQ(p2->position, GmVec4(-0.3f, 0.2f, 5, 1));
    expectNear(b->normalisedProjection.matrix, pb, 0.0);
    unsolved.deleteFeature(loose);
}

TEST(Camera, OrientationPassRunsDeepChainsWithoutRecursion) {
    // A chain camera - point - camera - ... long enough to overflow a
    // recursive descent on a small thread stack.
    const int n = 20000;
    std::vector<std::unique_ptr<Camera>> cameras;
    std::vector<std::unique_ptr<FeatureTrack>> tracks;
    std::vector<std::unique_ptr<Point3D>> points;
    const Matrix34 P = fromRows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    for (int i = 0; i < n; ++i) {
        cameras.emplace_back(new Camera(0, KvRectI(0, 0, 1, 1), double(i), 1.0f));
        // Odd cameras are negated, and so is every third point below. Periods of 2 and 3 give all
        // four sign combinations of camera and point within six links.
        cameras.back()->setNormalisedProjection(i % 2 ? -P : P);
    }
    for (int i = 0; i + 1 < n; ++i) {
        tracks.emplace_back(new FeatureTrack());
        points.emplace_back(new Point3D(tracks.back().get(),
                                        GmVec4(0, 0, i % 3 ? 2.0f : -2.0f, i % 3 ? 1.0f : -1.0f)));
        tracks.back()->point = points.back().get();
        // Point i is seen by cameras i and i + 1 alone, so the sign of camera 0 reaches the last
        // camera through all the others.
        for (int k = i; k <= i + 1; ++k) {
            Feature* f = new Feature(cameras[size_t(k)].get());
            f->setPosition(GmVec2(1.0f, 1.0f));
            cameras[size_t(k)]->features.push_back(f);
            tracks.back()->addFeature(f, 1.0f);
        }
    }
    cameras[0]->oriented = true;
    cameras[0]->orientPoints();
    for (auto& c : cameras) {
        EXPECT_TRUE(c->oriented);
        EXPECT_GT(c->normalisedProjection.matrix(2, 2), 0.0);
    }
    for (auto& p : points) EXPECT_GT(p->position.w, 0.0f);
    points.clear();
    tracks.clear();
    cameras.clear();
}
