/*
 * Checks the estimate of lens distortion that the nodal solver makes from pairs of keyframes: when
 * it refuses to start, how keyframes are paired, how many pairs are used and how close the found
 * coefficient comes. Tests that call the estimate first enter a TemporaryFolder, because a
 * successful run writes distortion.txt into the current folder. A failed run must leave the
 * caller's lens as it was, while a successful one replaces it. The cameras' sharedTrackCount
 * serves as working storage for the pairing, so tests preset it to see whether pairing ran and
 * cleaned up.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kvException.h"
#include "kvSolverInitHelpers.h"
#include "kvStructureAndMotion.h"

using namespace Halden::MultiView;
using namespace Halden::MultiView::Testing;
using namespace Halden::Exceptions;
using Halden::LensDistortion::LensModel;

namespace {

// Every value set here is non-zero, so a lens that was reset can be told from one left alone. It
// has two coefficients, whereas a successful estimate leaves one.
LensModel priorLens() {
    LensModel lens;
    lens.setCoefficient(0, 0.3f);
    lens.setCoefficient(1, -0.1f);
    lens.centreX = 0.05f;
    lens.centreY = -0.02f;
    lens.asymmetricX = 0.01f;
    lens.asymmetricY = 0.02f;
    return lens;
}

// Exact comparison is intended: a lens that was not touched still holds the same floats, and a
// tolerance would hide a small rewrite.
bool sameLens(const LensModel& a, const LensModel& b) {
    return a.coefficients == b.coefficients && a.centreX == b.centreX && a.centreY == b.centreY &&
           a.asymmetricX == b.asymmetricX && a.asymmetricY == b.asymmetricY &&
           a.squeeze == b.squeeze && a.anamorphic == b.anamorphic;
}

// lstat does not follow links, so a symbolic link counts as existing even when its target does
// not.
bool exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

SyntheticSceneSetup distortedSetup(int cameras, int points) {
    SyntheticSceneSetup setup;
    setup.motion = SyntheticSceneSetup::eRotating;
    setup.cameraCount = cameras;
    setup.pointCount = points;
    // This is the coefficient the first-order test expects back; the test of the spans overwrites
    // it with its own values.
    setup.lens.setCoefficient(0, -0.05f);
    setup.seed = 5;
    return setup;
}

// A bare camera with n features on fresh tracks of its own.
Camera* addBareCamera(Scene& scene, double frame, int features) {
    Camera* c = scene.addCamera(0, KvRectI(0, 0, 719, 575), frame, 1.0f, 1.0f);
    for (int i = 0; i < features; ++i) {
        Feature* f = new Feature(c);
        f->setPosition(GmVec2(100.0f + float(i), 100.0f));
        c->features.push_back(f);
        // A track per feature means that bare cameras have nothing in common until shareTracks
        // links them.
        FeatureTrack* t = new FeatureTrack();
        t->addFeature(f, 1.0f);
        scene.addTrack(t);
    }
    return c;
}

// Links features of two cameras onto one track per index.
void shareTracks(Scene& scene, Camera* a, Camera* b, int count) {
    // Camera a needs at least count features, each already on a track. Counting starts at index 0
    // on every call, so two calls with the same a put both partners on the same tracks and these
    // then share them with each other too.
    for (int i = 0; i < count; ++i) {
        Feature* f = new Feature(b);
        f->setPosition(GmVec2(200.0f + float(i), 120.0f));
        b->features.push_back(f);
        a->features[size_t(i)]->track->addFeature(f, 1.0f);
    }
    (void)scene;
}

}  // namespace

// Each case leaves two usable keyframes, for a different reason: only two are marked, the third
// lies past lastFrame, or the third has no features. The call must throw before it changes the
// lens, the cameras or the positions.
TEST(SolverLens, FewerThanThreeQualifyingKeyframes) {
    struct Case {
        const char* name;
        std::vector<int> keys;
        int featureless;  // a keyframe left without features, or -1
        int first, last;
    };
    const Case cases[] = {
        {"two keyframes", {0, 2}, -1, 0, 4},
        {"third out of range", {0, 2, 4}, -1, 0, 3},
        {"third without features", {0, 2, 4}, 4, 0, 4},
    };
    registerErrorTemplates();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so a distortion.txt found at the end can only come from that
        // case.
        TemporaryFolder folder;
        ASSERT_TRUE(folder.ok());
        SyntheticScene s(distortedSetup(5, 30));
        for (int k : c.keys) s.scene->cameras[size_t(k)]->keyframe = true;
        if (c.featureless >= 0) {
            // Deleting from the back ends the loop only because deleteFeature also takes the
            // feature out of the camera's list.
            Camera* camera = s.scene->cameras[size_t(c.featureless)];
            while (!camera->features.empty()) camera->deleteFeature(camera->features.back());
        }
        // A marker value: pairing resets the counts to 0, so finding 7 afterwards shows that the
        // exception came before any pairing.
        for (Camera* camera : s.scene->cameras) camera->sharedTrackCount = 7.0;
        const std::vector<GmVec2> positions = allPositions(*s.scene);
        NodalSequentialStructureAndMotionSolver solver(s.scene.get());
        solver.settings.firstFrame = c.first;
        solver.settings.lastFrame = c.last;
        LensModel lens = priorLens();
        try {
            solver.initialiseLensDistortion(lens, nullptr);
            // Records the failure without leaving the test, so the checks after the catch still
            // run.
            ADD_FAILURE() << "no exception";
        } catch (const User::LensModelFailed& e) {
            EXPECT_EQ(e.userMessage(),
                      "Insufficient cameras to estimate lens distortion, at least three keyframes "
                      "required");
        }
        EXPECT_TRUE(sameLens(lens, priorLens()));
        for (const Camera* camera : s.scene->cameras) EXPECT_EQ(camera->sharedTrackCount, 7.0);
        EXPECT_TRUE(sameBits(allPositions(*s.scene), positions));
        EXPECT_FALSE(exists("distortion.txt"));
    }
}

TEST(SolverLens, EstimatesAFirstOrderLens) {
    TemporaryFolder folder;
    ASSERT_TRUE(folder.ok());
    for (bool anamorphic : {false, true}) {
        SCOPED_TRACE(anamorphic);
        SyntheticScene s(distortedSetup(4, 100));
        markKeyframes(*s.scene);
        const std::vector<GmVec2> positions = allPositions(*s.scene);
        NodalSequentialStructureAndMotionSolver solver(s.scene.get());
        solver.settings.firstFrame = 0;
        solver.settings.lastFrame = 3;
        solver.settings.trace = Halden::Log::Sink::standardError();
        LensModel lens = priorLens();
        lens.anamorphic = anamorphic;
        // Set in both runs although only the anamorphic one may keep it; the spherical run must
        // come back with a squeeze of 1.
        lens.squeeze = 1.5f;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(solver.initialiseLensDistortion(lens, nullptr));
        const std::string printed = testing::internal::GetCapturedStderr();
        // Each keyframe is matched with a later one and the last has none left, so four keyframes
        // give three matches.
        EXPECT_NE(printed.find("******************************\nInitialising lens distortion, "
                               "number of camera matches = 3\n"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find("Lens model: first order distortion = "), std::string::npos);

        ASSERT_EQ(lens.coefficients.size(), 1u);
        // An anamorphic lens divides the horizontal terms by its squeeze, so
        // only the spherical estimate meets the clip's own distortion.
        if (!anamorphic) {
            // The extra 1e-6 keeps float rounding from failing an estimate that is off by just the
            // allowed 0.001.
            EXPECT_NEAR(lens.coefficients[0], -0.05f, 0.001f + 1e-6f);
            EXPECT_NE(printed.find("Lens model: first order distortion = -0.05"),
                      std::string::npos);
        }
        // The prior's centre and asymmetric terms must not survive, as the result is a purely
        // first-order lens.
        EXPECT_EQ(lens.centreX, 0.0f);
        EXPECT_EQ(lens.centreY, 0.0f);
        EXPECT_EQ(lens.asymmetricX, 0.0f);
        EXPECT_EQ(lens.asymmetricY, 0.0f);
        EXPECT_EQ(lens.anamorphic, anamorphic);
        EXPECT_EQ(lens.squeeze, anamorphic ? 1.5f : 1.0f);
        for (const Camera* camera : s.scene->cameras) EXPECT_EQ(camera->sharedTrackCount, 0.0);
        // The estimate may work with undistorted positions, but the measured pixel positions have
        // to be bit for bit the same afterwards.
        EXPECT_TRUE(sameBits(allPositions(*s.scene), positions));
        EXPECT_TRUE(exists("distortion.txt"));
    }
}

TEST(SolverLens, NoPairLeavesTheLensAlone) {
    TemporaryFolder folder;
    ASSERT_TRUE(folder.ok());
    Scene scene;
    // Three keyframes with features are enough to get past the check that throws. As they share no
    // track, no pair can be formed, and the call reports this by returning false.
    for (int i = 0; i < 3; ++i) addBareCamera(scene, double(i), 5)->keyframe = true;
    NodalSequentialStructureAndMotionSolver solver(&scene);
    solver.settings.firstFrame = 0;
    solver.settings.lastFrame = 2;
    solver.settings.trace = Halden::Log::Sink::standardError();
    LensModel lens = priorLens();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(solver.initialiseLensDistortion(lens, nullptr));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("number of camera matches = 0\nLens distortion estimation failed\n"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(sameLens(lens, priorLens()));
    EXPECT_FALSE(exists("distortion.txt"));
}

TEST(SolverLens, PairsTheLaterKeyframeSharingMost) {
    Scene scene;
    Camera* k0 = addBareCamera(scene, 0.0, 6);
    Camera* k1 = addBareCamera(scene, 1.0, 6);
    Camera* k2 = addBareCamera(scene, 2.0, 6);
    Camera* k3 = addBareCamera(scene, 3.0, 6);
    // Differs from the others in the first argument, its view, and starts without features;
    // shareTracks adds its six below.
    Camera* other = scene.addCamera(1, KvRectI(0, 0, 719, 575), 4.0, 1.0f, 1.0f);
    // k0 shares 3 with k1 and 3 with k2 (the earlier wins); k1 shares 4 with
    // k3; k2 shares nothing later; k3 is last. A camera of another view
    // sharing more never counts.
    shareTracks(scene, k0, k1, 3);
    // Reuses the tracks of k0 that k1 has just joined, so k1 and k2 now share three tracks as
    // well. That is why k1 needs four in common with k3 for k3 to win over the earlier k2.
    shareTracks(scene, k0, k2, 3);
    shareTracks(scene, k1, k3, 4);
    shareTracks(scene, k2, other, 6);
    const std::vector<Camera*> keyframes = {k0, k1, k2, k3, other};
    // Stale counts must neither influence the choice of partners nor remain, so each camera is
    // expected to end at 0.
    for (Camera* c : scene.cameras) c->sharedTrackCount = 9.0;
    const auto pairs = pairLensKeyframes(scene, keyframes);
    const std::vector<std::pair<Camera*, Camera*>> expected = {{k0, k1}, {k1, k3}};
    // The order matters too: pairs come in the order of their first keyframe, and k2 yields none
    // instead of an empty entry.
    EXPECT_EQ(pairs, expected);
    for (const Camera* c : scene.cameras) EXPECT_EQ(c->sharedTrackCount, 0.0);
}

TEST(SolverLens, AtMostTwentyPairs) {
    TemporaryFolder folder;
    ASSERT_TRUE(folder.ok());
    // 22 keyframes of one view give 21 pairs: all are scored, 20 are used.
    {
        const int cameras = 22;
        SyntheticSceneSetup setup = distortedSetup(cameras, 25);
        setup.panDegrees = 20.0;
        SyntheticScene s(setup);
        markKeyframes(*s.scene);
        NodalSequentialStructureAndMotionSolver solver(s.scene.get());
        solver.settings.firstFrame = 0;
        solver.settings.lastFrame = cameras - 1;
        solver.settings.trace = Halden::Log::Sink::standardError();
        // Starts from a default lens, since this test looks at the number of pairs and not at the
        // coefficient.
        LensModel lens;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(solver.initialiseLensDistortion(lens, nullptr));
        const std::string printed = testing::internal::GetCapturedStderr();
        // The cap applies before the count is printed, so the message gives the pairs used and not
        // the 21 that were formed.
        EXPECT_NE(printed.find("number of camera matches = 20\n"), std::string::npos);
        EXPECT_NE(printed.find("from 20 pairs!"), std::string::npos);
    }
}

// A lens is found where it is: stronger than the first span of candidates,
// not at the span's end; at the edge two spans share, where it is the best at
// the near end of either, the search widens outwards once and stops there
// (it went back and forth between the two spans for ever).
TEST(SolverLens, LensBeyondAndAtTheEdgesOfTheSpans) {
    TemporaryFolder folder;
    ASSERT_TRUE(folder.ok());
    for (float k1 : {0.18f, -0.42f, -0.1f, 0.1f, -0.3f}) {
        SCOPED_TRACE(k1);
        SyntheticSceneSetup setup = distortedSetup(4, 100);
        setup.lens.setCoefficient(0, k1);
        SyntheticScene s(setup);
        markKeyframes(*s.scene);
        NodalSequentialStructureAndMotionSolver solver(s.scene.get());
        solver.settings.firstFrame = 0;
        solver.settings.lastFrame = 3;
        LensModel lens;
        // A search that kept moving between two spans would hang here instead of failing an
        // expectation.
        ASSERT_TRUE(solver.initialiseLensDistortion(lens, nullptr));
        ASSERT_EQ(lens.coefficients.size(), 1u);
        // The tolerance is twice that of the first-order test, yet far smaller than the gaps
        // between the listed values, so a result belonging to another of them cannot pass.
        EXPECT_NEAR(lens.coefficients[0], k1, 0.002f);
    }
}
