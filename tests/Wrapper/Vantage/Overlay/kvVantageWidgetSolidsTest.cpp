/*
 * Checks where solids and null objects land when the overlay widget builds them from selected
 * features. The fixture sets up two solved frames with four tracks and refreshes the widget so
 * that their markers exist. A test then switches on the fake composition, selects markers and
 * calls the widget. Expected centres and angles come from calling fitPlaneToSelection and
 * planeOrientation directly, which ties layer placement to those two functions, while the
 * PlaneOrientation test pins the angles themselves to known numbers. Results are read from the
 * fake's layers and log, so the composition must be switched on first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kvFakeAESpecific.h"
#include "kvVantageWidgetSupport.h"

using namespace OverlayTest;
using Layer = Halden::Test::FakeAESpecific::Layer;

namespace {

const double kPi = 3.141592653589793;

// An angle as the host receives it: through single-precision degrees.
float rounded(double radians) {
    // The inner cast drops the degrees to float before they are turned back into radians in
    // double, so the expected value carries the same rounding step as the angle under test.
    return float(double(float(radians * 180.0 / kPi)) * kPi / 180.0);
}

void expectAngles(const GmVec3& r, float x, float y, float z) {
    EXPECT_FLOAT_EQ(r.x, x);
    EXPECT_FLOAT_EQ(r.y, y);
    EXPECT_FLOAT_EQ(r.z, z);
}

// Frame 0 solved: features 0, 2 and 3 with points, 1 without; a scene
// parent layer named by the effect.
class SolidsTest : public OverlayFixture {
protected:
    // The order of the track calls gives the marker indices used below, and the refresh at the end
    // creates the markers that select() dereferences.
    void SetUp() override {
        OverlayFixture::SetUp();
        list = cameras(0, 1);
        track(list, GmVec4(-1.0f, 0.5f, 0.2f, 1.0f));
        track(list, GmVec4(0.0f, 0.0f, 0.0f, 1.0f), false);
        track(list, GmVec4(1.0f, -0.5f, 0.0f, 1.0f));
        track(list, GmVec4(0.5f, 1.0f, -0.3f, 1.0f));
        widget->refresh(false, false);
    }
    // Until this runs, ae is null and the host has no composition. The parent layer's kind is
    // NullObject, so it counts in any later count of null objects.
    void useComposition() {
        ae = &host.useAESpecific();
        ae->addLayer("Parent", "NullObject");
        host.strings["hostCameraParentName"] = "Parent";
    }
    // Clears the four markers from SetUp and no others; a test that adds tracks has to set their
    // markers itself.
    void select(const std::vector<int>& indices) {
        for (int i = 0; i < 4; ++i) marker(i)->selected = false;
        for (int i : indices) marker(i)->selected = true;
    }
    struct Fit {
        float size[2];
        GmVec3 centre, normal, axis;
    };
    Fit fit(const std::vector<int>& indices) {
        Fit f;
        // A fatal assertion cannot be used in a function that returns a value, so a failed fit is
        // recorded here and the test runs on.
        EXPECT_TRUE(effect->fitPlaneToSelection(f.size, f.centre, f.normal, f.axis, indices, 0, 0));
        return f;
    }
    const Layer& only(const char* kind) {
        // Returns the first layer of the kind, as a reference into ae->layers, so read it before
        // adding layers. When nothing matches, the front layer keeps the caller running after the
        // recorded failure.
        for (const Layer& l : ae->layers)
            if (l.kind == kind) return l;
        ADD_FAILURE() << "no " << kind;
        return ae->layers.front();
    }
    static void expectPlaced(const Layer& l, const GmVec3& centre, const GmVec3& rotation) {
        // Compared exactly, without a float tolerance: the widget has to pass on the very values
        // that the fit and planeOrientation return.
        EXPECT_EQ(l.position, (Halden::Test::FakeAESpecific::Vec3{{centre.x, centre.y, centre.z}}));
        EXPECT_EQ(l.rotation,
                  (Halden::Test::FakeAESpecific::Vec3{{rotation.x, rotation.y, rotation.z}}));
        EXPECT_EQ(l.scale, (Halden::Test::FakeAESpecific::Vec3{{1.0f, 1.0f, 1.0f}}));
        EXPECT_EQ(l.parent, "Parent");
    }

    std::vector<MultiView::Camera*> list;
    Halden::Test::FakeAESpecific* ae = nullptr;
};

}  // namespace

TEST(PlaneOrientation, AnglesOfTheTwoBases) {
    // Z = -N; Z.y = 1 is the straight-up case.
    expectAngles(VantageWidget::planeOrientation(GmVec3(0, -1, 0), GmVec3(1, 0, 0), false),
                 rounded(kPi / 2), 0.0f, rounded(-kPi / 2));
    // The two-point basis puts X along the in-plane axis, not across it.
    const float h = float(std::sqrt(0.5));
    expectAngles(VantageWidget::planeOrientation(GmVec3(0, 0, -1), GmVec3(h, 0, h), true), 0.0f,
                 rounded(3 * kPi / 4), rounded(kPi / 2));
    const GmVec3 normalBased =
        VantageWidget::planeOrientation(GmVec3(0, 0, -1), GmVec3(h, 0, h), false);
    // Half a turn either way is the same rotation, so the sign of y is left open.
    EXPECT_FLOAT_EQ(std::fabs(normalBased.y), rounded(kPi));
    // The in-plane axis along the normal: the least aligned world axis
    // stands in for it, for either basis.
    for (bool two : {true, false}) {
        const GmVec3 r = VantageWidget::planeOrientation(GmVec3(0, 0, 1), GmVec3(0, 0, 1), two);
        EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z));
        expectAngles(r, 0.0f, 0.0f, rounded(-kPi / 2));
    }
}

TEST_F(SolidsTest, ASolidIsCreatedParentedAndSetAgainWithTheFitsValues) {
    useComposition();
    select({0, 2, 3});
    const Fit f = fit({0, 2, 3});
    // With an all-zero axis the widget keeps the normal of the fit, as the expected rotation below
    // shows.
    const float fitted[3] = {0, 0, 0};
    widget->createSolid(fitted);
    ASSERT_EQ(ae->count("Solid"), 1);
    const Layer& solid = only("Solid");
    EXPECT_EQ(solid.size[0], f.size[0]);
    EXPECT_EQ(solid.size[1], f.size[1]);
    EXPECT_EQ(std::vector<float>(solid.colour, solid.colour + 4),
              (std::vector<float>{1.0f, 0.0f, 0.0f, 0.5f}));
    expectPlaced(solid, f.centre, VantageWidget::planeOrientation(f.normal, f.axis, false));
    // Created, parented, then written again.
    std::vector<std::string> order;
    // Keeps the log entries that mention this solid and cuts each at its first space, leaving the
    // operation name.
    for (const std::string& e : ae->log)
        if (e.find(solid.name) != std::string::npos) order.push_back(e.substr(0, e.find(' ')));
    EXPECT_EQ(order, (std::vector<std::string>{"createSolid", "setLayerParent", "setHostSolid"}));
}

TEST_F(SolidsTest, TheAxisSolidsReplaceTheNormal) {
    const struct {
        float axis[3];
    } cases[] = {{{0, 0, 1}}, {{1, 0, 0}}, {{0, 1, 0}}};  // XY, YZ, ZX
    for (const auto& c : cases) {
        useComposition();
        select({0, 3});
        const Fit f = fit({0, 3});
        widget->createSolid(c.axis);
        // Solids from earlier passes stay in the list, so the newest is taken from the back; the
        // final count of 3 relies on this too.
        const Layer& solid = ae->layers.back();
        EXPECT_EQ(solid.kind, "Solid");
        // The case's axis takes the place of f.normal, while f.axis still comes from the fit. The
        // last argument is true because two features are selected.
        expectPlaced(
            solid, f.centre,
            VantageWidget::planeOrientation(GmVec3(c.axis[0], c.axis[1], c.axis[2]), f.axis, true));
    }
    EXPECT_EQ(ae->count("Solid"), 3);
}

TEST_F(SolidsTest, SolidXYOnPointsAlongZStaysFinite) {
    useComposition();
    MultiView::FeatureTrack* a = track(list, GmVec4(0.3f, 0.3f, 0.5f, 1.0f));
    MultiView::FeatureTrack* b = track(list, GmVec4(0.3f, 0.3f, -0.5f, 1.0f));
    (void)a;
    (void)b;
    widget->refresh(false, false);
    select({});
    // The two new tracks follow the four from SetUp, so their markers are 4 and 5.
    marker(4)->selected = marker(5)->selected = true;
    const Fit f = fit({4, 5});
    // The points differ in z alone, from 0.5 to -0.5, so the axis is parallel to the XY solid's
    // normal. This guards the setup: without it the fallback axis would not be exercised. Either
    // sign will do.
    ASSERT_LT(std::fabs(std::fabs(f.axis.z) - 1.0f), 1e-5f) << "the in-plane axis is z";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(manager->eventManager.handleCommand("Execute create solid XY"));
    testing::internal::GetCapturedStderr();
    const Layer& solid = only("Solid");
    for (float v : solid.rotation) EXPECT_TRUE(std::isfinite(v));
    expectAngles(GmVec3(solid.rotation[0], solid.rotation[1], solid.rotation[2]), 0.0f, 0.0f,
                 rounded(-kPi / 2));
}

TEST_F(SolidsTest, NullObjectsOnThePlaneAndOnePerFeature) {
    useComposition();
    select({0, 2, 3});
    const Fit f = fit({0, 2, 3});
    widget->createNullObject();
    ASSERT_EQ(ae->count("NullObject"), 2);  // the parent and the new one
    expectPlaced(ae->layers.back(), f.centre,
                 VantageWidget::planeOrientation(f.normal, f.axis, false));

    // One per selected feature with a point, each on its own fit; two
    // selected use the two-point basis.
    const struct {
        // The basis follows the number selected, not the number made. Selecting 0, 1 and 3 makes
        // two objects, since 1 has no point, yet still uses the normal-based basis; selecting 1
        // and 2 makes one object with the two-point basis.
        std::vector<int> selection;
        std::vector<int> made;
        bool two;
    } cases[] = {{{0, 1, 3}, {0, 3}, false}, {{1, 2}, {2}, true}};
    for (const auto& c : cases) {
        const std::size_t before = ae->layers.size();
        select(c.selection);
        widget->createMultipleNullObjects();
        ASSERT_EQ(ae->layers.size(), before + c.made.size());
        for (std::size_t k = 0; k < c.made.size(); ++k) {
            const Fit one = fit({c.made[k]});
            expectPlaced(ae->layers[before + k], one.centre,
                         VantageWidget::planeOrientation(one.normal, one.axis, c.two));
        }
    }
}

TEST_F(SolidsTest, WithoutAFitOrAComposition) {
    const float fitted[3] = {0, 0, 0};
    select({0, 2});
    widget->createSolid(fitted);  // no host-specific part: nothing, no throw
    widget->createNullObject();
    widget->createMultipleNullObjects();
    useComposition();
    select({1});  // no point
    widget->createSolid(fitted);
    widget->createNullObject();
    widget->createMultipleNullObjects();
    // The one layer is the parent added by useComposition, which leaves no log entry, so an empty
    // log means the widget asked the host for nothing.
    EXPECT_EQ(ae->layers.size(), 1u);
    EXPECT_TRUE(ae->log.empty());
}
