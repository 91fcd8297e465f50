/*
 * Exercises the solver's initialise step, which picks two or three keyframes and solves those
 * cameras first. A synthetic clip gets neighbour links and keyframe marks and is passed to a free
 * or nodal solver; run() calls initialise and hands back what it printed. The trace shows whether
 * candidates were scored, so several tests read it together with the solved cameras, the reference
 * camera and the outcome message. Keyframes and links must be in place before the call.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kvException.h"
#include "kvSolverInitHelpers.h"
#include "kvStructureAndMotion.h"
#include "kvTwoViewRelation.h"

using namespace Halden::MultiView;
using namespace Halden::MultiView::Testing;
using namespace Halden::Exceptions;

namespace {

// A tracked clip with its camera graph built over every camera and the
// listed cameras marked as keyframes; the solver covers the whole clip.
struct Clip {
    Clip(int cameras, int points, std::vector<int> keys,
         SyntheticSceneSetup::Motion motion = SyntheticSceneSetup::eFree) {
        SyntheticSceneSetup setup;
        setup.cameraCount = cameras;
        setup.pointCount = points;
        setup.motion = motion;
        setup.pixelNoise = 0.2;
        s.reset(new SyntheticScene(setup));
        buildCameraGraph(scene().cameras, 0.3f);
        for (int k : keys) scene().cameras[size_t(k)]->keyframe = true;
    }
    Scene& scene() { return *s->scene; }
    Camera* camera(int i) { return scene().cameras[size_t(i)]; }
    template <typename Solver>
    void configure(Solver& solver) {
        // The range includes both ends: six cameras give 0 to 5. Camera indices double as frame
        // numbers in these clips.
        solver.settings.firstFrame = 0;
        solver.settings.lastFrame = int(scene().cameras.size()) - 1;
    }
    // Indices come out in ascending order, so element 0 is the earliest solved camera; the
    // reference checks rely on that.
    std::vector<int> solvedCameras() {
        std::vector<int> out;
        for (size_t i = 0; i < scene().cameras.size(); ++i)
            if (scene().cameras[i]->normalisedProjection.valid) out.push_back(int(i));
        return out;
    }
    std::unique_ptr<SyntheticScene> s;
};

// Runs initialise with stderr captured.
template <typename Solver>
bool run(Solver& solver, bool triplet, std::string& printed) {
    // GoogleTest allows one stderr capture at a time, so the capture has to be ended on the
    // throwing path as well, before the exception goes on; otherwise the next run() would abort.
    testing::internal::CaptureStderr();
    bool ok = false;
    try {
        ok = solver.initialise(triplet);
    } catch (...) {
        printed = testing::internal::GetCapturedStderr();
        throw;
    }
    printed = testing::internal::GetCapturedStderr();
    return ok;
}

}  // namespace

TEST(InitialKeyframes, TooFewKeyframesInRange) {
    struct Case {
        const char* name;
        std::vector<int> keys;
        int first, last;
    };
    // In the last case keyframes 1 and 4 meet the range 2 to 5, so just frame 4 counts and the
    // total is one.
    const Case cases[] = {
        {"none", {}, 0, 5},
        {"one", {2}, 0, 5},
        {"two, one out of range", {1, 4}, 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clip clip(6, 30, c.keys);
        FreeSequentialStructureAndMotionSolver solver(&clip.scene());
        solver.settings.firstFrame = c.first;
        solver.settings.lastFrame = c.last;
        // Set beforehand so that the false expected below must come from initialise: it resets the
        // outcome even when it gives up early.
        solver.outcome.metric = true;
        std::string printed;
        EXPECT_FALSE(run(solver, false, printed));
        EXPECT_EQ(solver.outcome.message,
                  "Insufficient keyframes to initialize the solve, at least two keyframes "
                  "required");
        EXPECT_FALSE(solver.outcome.metric);
        EXPECT_TRUE(clip.solvedCameras().empty());
    }
}

// With exactly two keyframes in range there is nothing to choose, so pair and triplet mode take
// the same direct path: no score line, the earlier keyframe as reference, and the two keyframes as
// the solved cameras.
TEST(InitialKeyframes, TwoKeyframesInitialiseDirectly) {
    for (bool triplet : {false, true}) {
        SCOPED_TRACE(triplet);
        Clip clip(5, 80, {1, 3});
        Scene& scene = clip.scene();
        // A verified track seen in one keyframe only.
        FeatureTrack* lone = nullptr;
        for (FeatureTrack* t : scene.tracks) {
            const bool in1 = t->getFeature(clip.camera(1)) != nullptr;
            const bool in3 = t->getFeature(clip.camera(3)) != nullptr;
            if (in1 != in3 && !lone) lone = t;
        }
        if (!lone) {
            // Every point is seen by every camera: make one track lose its
            // feature in keyframe 3.
            lone = scene.tracks[0];
            Feature* f = lone->getFeature(clip.camera(3));
            clip.camera(3)->deleteFeature(f);
        }
        // Verified tracks are exempt from the need for a feature in both keyframes, so this one
        // has to stay valid though one keyframe lacks it.
        lone->verified = true;
        FreeSequentialStructureAndMotionSolver solver(&scene);
        clip.configure(solver);
        solver.settings.trace = Halden::Log::Sink::standardError();
        std::string printed;
        ASSERT_TRUE(run(solver, triplet, printed));
        EXPECT_EQ(printed.find("Keyframes:"), std::string::npos) << "no candidate is scored";
        EXPECT_NE(printed.find("SfM Initialisation: 1, 3 num matches"), std::string::npos);
        EXPECT_EQ(scene.referenceCamera, clip.camera(1));
        EXPECT_EQ(clip.solvedCameras(), (std::vector<int>{1, 3}));
        // Two keyframes and the default of three: a track needs both.
        EXPECT_TRUE(lone->valid);
        for (FeatureTrack* t : scene.tracks)
            if (!t->verified) {
                EXPECT_EQ(t->valid, t->getFeature(clip.camera(1)) && t->getFeature(clip.camera(3)));
            }
    }
}

// Triplet mode takes the three keyframes as they are and keeps camera 1 as reference. Pair mode
// scores neighbouring pairs and solves the winner; the earlier camera of that pair becomes the
// reference, so a winning pair 0 and 1 moves it from camera 1 to camera 0.
TEST(InitialKeyframes, ThreeKeyframesAsTripletOrByPairSearch) {
    for (bool triplet : {true, false}) {
        SCOPED_TRACE(triplet);
        Clip clip(3, 80, {0, 1, 2});
        FreeSequentialStructureAndMotionSolver solver(&clip.scene());
        clip.configure(solver);
        solver.settings.trace = Halden::Log::Sink::standardError();
        // The reference is kept when it is one of them.
        clip.scene().referenceCamera = clip.camera(1);
        std::string printed;
        ASSERT_TRUE(run(solver, triplet, printed));
        if (triplet) {
            EXPECT_EQ(printed.find("Keyframes:"), std::string::npos);
            EXPECT_NE(printed.find("SfM Initialisation: 0, 1, 2 num triplets"), std::string::npos);
            EXPECT_EQ(clip.scene().referenceCamera, clip.camera(1));
            EXPECT_EQ(clip.solvedCameras(), (std::vector<int>{0, 1, 2}));
        } else {
            EXPECT_NE(printed.find("Keyframes: (0, 1) = "), std::string::npos) << printed;
            EXPECT_NE(printed.find("Keyframes: (1, 2) = "), std::string::npos) << printed;
            EXPECT_EQ(clip.solvedCameras().size(), 2u);
            EXPECT_EQ(clip.scene().referenceCamera, clip.camera(clip.solvedCameras()[0]));
        }
    }
}

// The sharedTrackCount field holds the per-keyframe scores when the pair search smooths, which
// lets the test see whether smoothing ran: it stays 0 with four keyframes and holds the raw best
// score with five.
TEST(InitialKeyframes, SmoothingStartsAtFiveKeyframes) {
    for (int keyframes : {4, 5}) {
        SCOPED_TRACE(keyframes);
        std::vector<int> keys;
        for (int i = 0; i < keyframes; ++i) keys.push_back(i);
        Clip clip(keyframes, 80, keys);
        FreeSequentialStructureAndMotionSolver solver(&clip.scene());
        clip.configure(solver);
        // Each keyframe's best score over its later keyframe neighbours.
        std::vector<double> best;
        for (Camera* a : clip.scene().cameras) {
            // Starting at 0 means that a keyframe without later neighbours, such as the last one,
            // or with nothing but -1 scores expects 0. Skipping earlier neighbours gives each pair
            // to its earlier keyframe.
            double b = 0.0;
            for (Camera* n : a->neighbours) {
                if (n->frame <= a->frame) continue;
                TwoViewRelation relation(a, n);
                // The comparison below allows for rounding in the last digits and no more, so the
                // fit has to match the one made by initialise, and it runs first, on a scene not
                // yet changed.
                relation.fit(true, 0.5f);
                b = std::max(b, solver.scorePair(relation));
            }
            best.push_back(b);
        }
        std::string printed;
        ASSERT_TRUE(run(solver, false, printed));
        for (int i = 0; i < keyframes; ++i) {
            // One pass leaves the raw scores in the counters; none leaves 0.
            const double expected = keyframes == 5 ? best[size_t(i)] : 0.0;
            EXPECT_DOUBLE_EQ(clip.camera(i)->sharedTrackCount, expected) << i;
        }
        EXPECT_EQ(clip.solvedCameras().size(), 2u);
    }
}

// Both modes fail here but report it differently: pair mode returns false with an outcome message,
// triplet mode throws. No camera is left solved either way.
TEST(InitialKeyframes, NoCandidateScoresAboveZero) {
    // Five points: no relation reaches seven matches, every score is -1.
    Clip pairClip(5, 5, {0, 1, 2, 3, 4});
    FreeSequentialStructureAndMotionSolver pairSolver(&pairClip.scene());
    pairClip.configure(pairSolver);
    std::string printed;
    EXPECT_FALSE(run(pairSolver, false, printed));
    EXPECT_EQ(pairSolver.outcome.message, "Failed to find a keyframe pair to initialize the solve");
    EXPECT_TRUE(pairClip.solvedCameras().empty());

    Clip tripletClip(5, 5, {0, 1, 2, 3, 4});
    FreeSequentialStructureAndMotionSolver tripletSolver(&tripletClip.scene());
    tripletClip.configure(tripletSolver);
    try {
        run(tripletSolver, true, printed);
        FAIL() << "no exception";
    } catch (const User::TripletInitFailed& e) {
        EXPECT_EQ(e.userMessage(), "Failed to find a keyframe triplet to initialise the solve");
    }
    EXPECT_TRUE(tripletClip.solvedCameras().empty());
}

TEST(InitialKeyframes, FixedReference) {
    // Every score is -1: the reference's first keyframe neighbour is used.
    {
        Clip clip(5, 5, {0, 1, 2, 3, 4});
        FreeSequentialStructureAndMotionSolver solver(&clip.scene());
        clip.configure(solver);
        // The same kind of clip fails in the test above; with the reference fixed, initialise
        // falls back to a neighbour instead of giving up.
        solver.settings.setRootframe = true;
        clip.scene().referenceCamera = clip.camera(2);
        std::string printed;
        ASSERT_TRUE(run(solver, false, printed));
        const Camera* firstNeighbour = clip.camera(2)->neighbours.front();
        EXPECT_TRUE(firstNeighbour->normalisedProjection.valid);
        EXPECT_TRUE(clip.camera(2)->normalisedProjection.valid);
        EXPECT_EQ(clip.solvedCameras().size(), 2u);
        EXPECT_EQ(clip.scene().referenceCamera, clip.camera(2));
    }
    // A reference whose neighbours are no keyframes.
    {
        Clip clip(5, 30, {0, 4});
        for (Camera* c : clip.scene().cameras) c->neighbours.clear();
        clip.camera(0)->linkNeighbour(clip.camera(1));
        clip.camera(4)->linkNeighbour(clip.camera(3));
        FreeSequentialStructureAndMotionSolver solver(&clip.scene());
        clip.configure(solver);
        solver.settings.setRootframe = true;
        clip.scene().referenceCamera = clip.camera(0);
        // A third keyframe avoids the direct path for two. Three would be enough to start, yet the
        // message is the one for too few, because the fixed reference has no keyframe among its
        // neighbours.
        clip.camera(2)->keyframe = true;
        std::string printed;
        EXPECT_FALSE(run(solver, false, printed));
        EXPECT_EQ(solver.outcome.message,
                  "Insufficient keyframes to initialize the solve, at least two keyframes "
                  "required");
    }
}

// Six keyframes are more than a triplet, so triples are scored and the trace lists them. The test
// leaves open which one wins; it fixes the count, the earliest solved camera as reference and the
// presence of points.
TEST(InitialKeyframes, AutomaticTripletOnARotatingClip) {
    Clip clip(6, 100, {0, 1, 2, 3, 4, 5}, SyntheticSceneSetup::eRotating);
    NodalSequentialStructureAndMotionSolver solver(&clip.scene());
    clip.configure(solver);
    solver.settings.trace = Halden::Log::Sink::standardError();
    std::string printed;
    ASSERT_TRUE(run(solver, true, printed));
    EXPECT_NE(printed.find("Keyframes: (0, 1, 2) scores: ("), std::string::npos) << printed;
    const std::vector<int> solved = clip.solvedCameras();
    ASSERT_EQ(solved.size(), 3u);
    EXPECT_EQ(clip.scene().referenceCamera, clip.camera(solved[0]));
    EXPECT_FALSE(clip.scene().points.empty());
}

// Through a distorting lens the initial cameras and points fit the
// lens-corrected positions the rest of the solve measures them against (a
// start fitted on the measured positions misses them by pixels), and the
// measured positions are back afterwards, free and rotating alike.
TEST(InitialKeyframes, DistortedClipStartsOnCorrectedPositions) {
    for (auto motion : {SyntheticSceneSetup::eFree, SyntheticSceneSetup::eRotating}) {
        SCOPED_TRACE(motion == SyntheticSceneSetup::eFree ? "free" : "rotating");
        SyntheticSceneSetup setup;
        setup.cameraCount = 12;
        setup.pointCount = 200;
        setup.motion = motion;
        setup.pixelNoise = 0.0;
        setup.lens.setCoefficient(0, -0.15f);
        setup.lens.setCoefficient(1, 0.015f);
        SyntheticScene s(setup);
        Scene& scene = *s.scene;
        buildCameraGraph(scene.cameras, 0.3f);
        // Two keyframes lead straight to the direct path, so the result does not depend on
        // scoring.
        scene.cameras[0]->keyframe = scene.cameras[6]->keyframe = true;
        std::vector<GmVec2> measured;
        for (const Camera* c : scene.cameras)
            for (const Feature* f : c->features) measured.push_back(f->position);

        auto start = [&scene](auto& solver) {
            solver.settings.firstFrame = 0;
            solver.settings.lastFrame = 11;
            std::string printed;
            return run(solver, false, printed);
        };
        FreeSequentialStructureAndMotionSolver free(&scene);
        NodalSequentialStructureAndMotionSolver nodal(&scene);
        ASSERT_TRUE(motion == SyntheticSceneSetup::eFree ? start(free) : start(nodal));
        ASSERT_FALSE(scene.points.empty());
        // Measured against the corrected positions, as the solve does.
        EXPECT_LT(scene.rmsReprojectionError(scene.points), 0.05);

        // Read in the same camera and feature order as measured, so the vectors can be compared as
        // a whole. An empty savedPositions shows that no camera is left with its corrected
        // positions swapped in.
        std::vector<GmVec2> after;
        for (const Camera* c : scene.cameras) {
            EXPECT_TRUE(c->savedPositions.empty());
            for (const Feature* f : c->features) after.push_back(f->position);
        }
        EXPECT_TRUE(after == measured);
    }
}
