#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kvBundleStages.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvStructureAndMotion.h"

using namespace Halden::MultiView;

namespace {

const KvRectI kRect(0, 0, 719, 575);

// Cameras at frames 0 .. n-1 whose pixel projection maps (x, y, 0, 1) onto
// (x, y), and tracks with one point each at the position they are seen at,
// so that a feature's offset is its reprojection error in working pixels.
struct StageScene {
    explicit StageScene(int frames) {
        Matrix34 P(0.0);
        P(0, 0) = P(1, 1) = P(2, 3) = 1.0;
        for (int f = 0; f < frames; ++f)
            scene.addCamera(0, kRect, double(f), 1.0f, 1.0f)->setPixelProjection(P);
    }
    Camera* camera(int frame) const { return scene.cameras[size_t(frame)]; }
    // A track seen in the given frames at (x, y), one frame's feature moved by
    // `offset` in x.
    Point3D* track(const std::vector<int>& frames, int offsetFrame = -1, float offset = 0.0f) {
        const float x = 10.0f + float(scene.points.size()) * 5.0f, y = 100.0f;
        std::vector<std::pair<double, GmVec2>> samples;
        for (int f : frames)
            samples.push_back({double(f), GmVec2(f == offsetFrame ? x + offset : x, y)});
        FeatureTrack* t = scene.addTrackFromPositions(0, samples, kRect, 1.0f, 1.0f);
        t->point = new Point3D(t, GmVec4(x, y, 0.0f, 1.0f));
        scene.points.push_back(t->point);
        return t->point;
    }
    std::vector<Camera*> cameras(const std::vector<int>& frames) const {
        std::vector<Camera*> out;
        for (int f : frames) out.push_back(camera(f));
        return out;
    }
    Scene scene;
};

// Frames: 0 D, 1 A, 2 C (the new keyframe), 3 B, 4 E, 5 G (unsolved). C's
// ten points are seen by A and G, nine of them by B, three by D and four by
// E; D and E see further points of their own, twelve in all each.
void buildWindowScene(StageScene& s, std::vector<Point3D*>& cPoints) {
    for (int k = 0; k < 10; ++k) {
        std::vector<int> frames{1, 2, 5};
        if (k < 9) frames.push_back(3);
        if (k < 3) frames.push_back(0);
        if (k >= 3 && k < 7) frames.push_back(4);
        cPoints.push_back(s.track(frames));
    }
    for (int k = 0; k < 9; ++k) s.track({0});
    for (int k = 0; k < 8; ++k) s.track({4});
    s.camera(5)->projection.reset();
    s.camera(5)->normalisedProjection.reset();
}

}  // namespace

TEST(BundleStages, compareCamerasByFrame) {
    Camera a(0, kRect, 3.0, 1.0f), b(1, kRect, 3.0, 1.0f), c(0, kRect, 2.0, 1.0f);
    EXPECT_TRUE(compareCamerasByFrame(&c, &a));
    EXPECT_FALSE(compareCamerasByFrame(&a, &c));
    EXPECT_TRUE(compareCamerasByFrame(&a, &b));
    EXPECT_FALSE(compareCamerasByFrame(&b, &a));
    EXPECT_FALSE(compareCamerasByFrame(&a, &a));  // equal frame and view: one entry
}

// With ten points a camera must see all ten to join the window (9 are not
// more than 0.95 x 10); a camera outside it is held fixed when it shares more
// than a quarter of its points with the adjusted ones (3 of 12 do not, 4 of
// 12 do); unsolved cameras never take part.
TEST(BundleStages, windowSelection) {
    StageScene s(6);
    std::vector<Point3D*> cPoints;
    buildWindowScene(s, cPoints);

    const BundleSelection w = selectBundleWindow(s.scene, s.camera(2));
    EXPECT_EQ(w.varying, s.cameras({1, 2}));
    EXPECT_EQ(w.fixed, s.cameras({3, 4}));
    EXPECT_EQ(w.points, cPoints);

    // A camera without points adjusts nothing.
    StageScene empty(2);
    empty.track({0});
    const BundleSelection none = selectBundleWindow(empty.scene, empty.camera(1));
    EXPECT_TRUE(none.varying.empty());
    EXPECT_TRUE(none.fixed.empty());
    EXPECT_TRUE(none.points.empty());
}

// The new keyframe is always varying; a camera whose largest squared error is
// above 9 working pixels is seeded (exactly 9 is not); each seed is widened by
// the cameras that see more than 95 % of its usable points, unsolved ones
// included; the counters end at 0.
TEST(BundleStages, constrainedSelection) {
    StageScene s(6);
    std::vector<Point3D*> expected;
    // S0..S9: seen by 2 (new), 3 and 5 (unsolved); S0..S4 also by 1, whose
    // S0 feature is exactly 3 pixels off.
    for (int k = 0; k < 10; ++k) {
        std::vector<int> frames{2, 3, 5};
        if (k < 5) frames.push_back(1);
        expected.push_back(s.track(frames, k == 0 ? 1 : -1, 3.0f));
    }
    // R0..R4: seen by 4 and 0; 4's R0 feature is 3.1 pixels off.
    for (int k = 0; k < 5; ++k) expected.push_back(s.track({0, 4}, k == 0 ? 4 : -1, 3.1f));
    // A point that may not constrain cameras: counted by no seed.
    Point3D* unusable = s.track({4});
    unusable->solved = false;
    s.camera(5)->projection.reset();
    s.camera(5)->normalisedProjection.reset();

    const BundleSelection c = selectConstrainedBundle(s.scene, s.camera(2));
    EXPECT_EQ(c.varying, s.cameras({2, 4, 3, 5, 0}));
    EXPECT_EQ(c.fixed, s.cameras({1}));
    expected.push_back(unusable);  // seen by the window camera 4
    EXPECT_EQ(c.points, expected);
    for (const Camera* k : s.scene.cameras) EXPECT_EQ(k->sharedTrackCount, 0.0);

    // A small error never seeds, yet the new keyframe is always varying.
    StageScene quiet(2);
    quiet.track({0, 1});
    EXPECT_EQ(selectConstrainedBundle(quiet.scene, quiet.camera(0)).varying, quiet.cameras({0, 1}));
}

// The stage after a keyframe: global while projective or at high accuracy,
// constrained at medium, else windowed (told apart by their verbose lines).
TEST(BundleStages, stageChoiceAfterKeyframe) {
    typedef StructureAndMotionSettings::Accuracy Accuracy;
    struct Case {
        bool metric;
        Accuracy accuracy;
        const char* line;  // the stage's own line; null for the global stage
    } cases[] = {
        {false, Accuracy::eMedium, nullptr}, {false, Accuracy::eLow, nullptr},
        {true, Accuracy::eHigh, nullptr},    {true, Accuracy::eMedium, "constraints:"},
        {true, Accuracy::eLow, "window:"},
    };
    for (const Case& c : cases) {
        StageScene s(6);
        std::vector<Point3D*> cPoints;
        buildWindowScene(s, cPoints);
        FreeSequentialStructureAndMotionSolver solver(&s.scene);
        solver.settings.trace = Halden::Log::Sink::standardError();
        solver.outcome.metric = c.metric;
        solver.settings.accuracy = c.accuracy;
        testing::internal::CaptureStderr();
        solver.adjustAfterKeyframe(s.cameras({0, 1, 2}), s.camera(2));
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("Reprojection Error After Bundle Adjustment = "), std::string::npos);
        if (c.line)
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("Bundle-adjust cameras:"), std::string::npos) << out;
    }

    // Quiet without verbose, and nothing at all for a keyframe without points.
    StageScene s(3);
    s.track({0, 1});
    FreeSequentialStructureAndMotionSolver solver(&s.scene);
    solver.outcome.metric = true;
    testing::internal::CaptureStderr();
    solver.adjustAfterKeyframe(s.cameras({0, 1}), s.camera(1));
    solver.settings.trace = Halden::Log::Sink::standardError();
    solver.windowedBundleAdjustment(s.camera(2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
