/*
 * Checks the free helper functions of the Vantage namespace, and the start state and teardown of
 * its data store. The helpers are called directly on small hand-built values, with no host or
 * effect involved. Each test builds its own inputs, so the tests share no state and can run in any
 * order. Float results are compared exactly, so a change in rounding inside a helper can fail a
 * test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvVantageDataStore.h"
#include "kvVantageUtilities.h"

using namespace Halden;

namespace {

TEST(TransformPoint3D, HomogeneousDivisionAndPointsAtInfinity) {
    vnl_matrix_fixed<double, 4, 4> m;
    m.set_identity();
    MultiView::Point3D p;
    p.position = GmVec4(0.1f, -2.5f, 3.0f, 1.0f);
    GmVec3 q = Vantage::transformPoint3D(p, m);
    EXPECT_EQ(q.x, 0.1f);
    EXPECT_EQ(q.y, -2.5f);
    EXPECT_EQ(q.z, 3.0f);

    // Row-major: the last column translates; w = 2 divides.
    m(0, 3) = 10.0;
    // The z scale of 2 and the input w of 2 cancel: (2, 4, 6, 2) maps to (22, 4, 12, 2), and the
    // division gives (11, 2, 6).
    m(2, 2) = 2.0;
    p.position = GmVec4(2.0f, 4.0f, 6.0f, 2.0f);
    q = Vantage::transformPoint3D(p, m);
    EXPECT_EQ(q.x, 11.0f);
    EXPECT_EQ(q.y, 2.0f);
    EXPECT_EQ(q.z, 6.0f);

    // A point at infinity, and one just below the smallest normal float, as w = 1.
    for (float w : {0.0f, std::numeric_limits<float>::min() / 2.0f}) {
        // Taken as w = 1, the translation applies in full, 1 + 10 = 11. With the real w of 0 it
        // would drop out and the division would have no finite result.
        p.position = GmVec4(1.0f, 2.0f, 3.0f, w);
        q = Vantage::transformPoint3D(p, m);
        EXPECT_EQ(q.x, 11.0f);
        EXPECT_EQ(q.z, 6.0f);
    }
}

TEST(Dot3, ProductOfTwoTriples) {
    const double a[3] = {1.0, 2.0, 3.0};
    const double b[3] = {-4.0, 0.5, 2.0};
    EXPECT_EQ(Vantage::dot3(a, b), 3.0);
}

// A later camera of the view counts as much as the first; a camera of
// another view does not.
TEST(AnyCameraOfView, ACameraOfThatViewDecides) {
    MultiView::Scene scene;
    EXPECT_FALSE(Vantage::isAnyCameraOfViewSolved(scene, 0));
    const KvRectI rect(0, 0, 63, 47);
    scene.addCamera(0, rect, 0.0, 1.0f, 1.0f);
    MultiView::Camera* second = scene.addCamera(0, rect, 1.0, 1.0f, 1.0f);
    MultiView::Camera* other = scene.addCamera(1, rect, 2.0, 1.0f, 1.0f);
    EXPECT_FALSE(Vantage::isAnyCameraOfViewSolved(scene, 0));
    // Only the projection's valid flag changes between the checks, so it alone decides. View 2 has
    // no cameras and stays unsolved, like the empty scene.
    other->projection.valid = true;
    EXPECT_FALSE(Vantage::isAnyCameraOfViewSolved(scene, 0));
    EXPECT_TRUE(Vantage::isAnyCameraOfViewSolved(scene, 1));
    EXPECT_FALSE(Vantage::isAnyCameraOfViewSolved(scene, 2));
    second->projection.valid = true;
    EXPECT_TRUE(Vantage::isAnyCameraOfViewSolved(scene, 0));
}

TEST(AnalysisRange, SpecifiedAndSourceRanges) {
    struct Row {
        bool specified, usable;
        double lo, hi, start, stop;
        bool valid;
        double wantStart, wantStop;
    };
    // Bounds may come reversed: 100..0 still clamps 20..150 to 20..100. A specified 120..80 is
    // invalid against 0..100 even though its ordered form 80..120 overlaps it.
    const Row rows[] = {
        // Specified, inside usable bounds: clamped; outside: invalid, the user's
        // values swapped.
        {true, true, 0, 100, 120, 80, false, 80, 120},
        {true, true, 0, 100, -10, 50, true, 0, 50},
        {true, true, 100, 0, 20, 150, true, 20, 100},
        {true, true, 0, 100, 150, 200, false, 150, 200},
        {true, false, 0, 0, 70, 30, true, 30, 70},
        // The clip's range, with and without usable bounds.
        {false, true, 10, 90, -1, -1, true, 10, 90},
        {false, true, 90, 10, -1, -1, true, 10, 90},
        {false, false, 10, 90, 5, 3, false, 3, 5},
    };
    for (const Row& row : rows) {
        // start and stop are both input and output, so the call works on copies and the row keeps
        // its inputs for the trace message.
        double start = row.start, stop = row.stop;
        const bool valid =
            Vantage::resolveAnalysisRange(row.specified, row.usable, row.lo, row.hi, start, stop);
        SCOPED_TRACE(::testing::Message()
                     << row.specified << row.usable << " " << row.start << ".." << row.stop);
        EXPECT_EQ(valid, row.valid);
        EXPECT_EQ(start, row.wantStart);
        EXPECT_EQ(stop, row.wantStop);
    }
}

TEST(SourceRect, RenderScaleOverPixelAspectAndTheFarCornersPlusOne) {
    const GmBox2 hd(0.0f, 1919.0f, 0.0f, 1079.0f);
    // The width factor is 0.5 / 2 = 0.25, so 1920 becomes 480; the height ignores the aspect, so
    // 1080 becomes 540. An aspect of 0, below, acts as 1.
    KvRectI r = Vantage::sourceRectAtRenderScale(hd, 0.5, 0.5, 2.0);
    EXPECT_EQ(r, KvRectI(0, 0, 480, 540));
    r = Vantage::sourceRectAtRenderScale(hd, 1.0, 1.0, 0.0);
    EXPECT_EQ(r, KvRectI(0, 0, 1920, 1080));
    const float inf = std::numeric_limits<float>::infinity();
    // Infinite edges saturate at the int32 limits, without the plus one wrapping the maximum, and
    // a NaN edge becomes 0.
    r = Vantage::sourceRectAtRenderScale(GmBox2(-inf, inf, std::nanf(""), 10.0f), 1.0, 1.0, 1.0);
    EXPECT_EQ(r, KvRectI(std::numeric_limits<int32_t>::min(), 0,
                         std::numeric_limits<int32_t>::max(), 11));
}

TEST(VantageDataStore, FreshStoreAndTeardownWithGroupedTracks) {
    auto* store = new Vantage::VantageDataStore;
    EXPECT_TRUE(store->scene.cameras.empty());
    EXPECT_EQ(store->scene.lensModel.coefficients, std::vector<float>{0.0f});
    EXPECT_EQ(store->scene.lensModel.squeeze, 1.0f);
    EXPECT_EQ(store->sceneTransform, (vnl_matrix_fixed<double, 4, 4>().set_identity()));
    EXPECT_TRUE(store->trackGroups.empty());

    // The track is listed in both the scene and a group, and the test never deletes it itself, so
    // teardown must not free it once per list.
    auto* track = new MultiView::FeatureTrack;
    store->scene.addTrack(track);
    store->trackGroups.push_back({track});
    KvSerializable* delegate = store;
    delete delegate;  // through the delegate's base, as a host would
}

}  // namespace
