#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvStructureAndMotion.h"

using namespace Halden::MultiView;
namespace User = Halden::Exceptions::User;

namespace {

// A scene of n cameras (frames 0 .. n-1, principal view) and tracks given as
// the camera indices that see them.
struct GraphScene {
    GraphScene(int n, const std::vector<std::vector<int>>& tracks) {
        for (int i = 0; i < n; ++i) {
            Camera* c = scene.addCamera(0, KvRectI(0, 0, 99, 99), double(i), 1.0f, 1.0f);
            c->primaryView = true;
        }
        for (const auto& seen : tracks) {
            FeatureTrack* t = new FeatureTrack();
            for (int i : seen) {
                Camera* c = scene.cameras[size_t(i)];
                Feature* f = new Feature(c);
                f->setPosition(GmVec2(10.0f, 10.0f));
                c->features.push_back(f);
                t->addFeature(f, 1.0f);
            }
            scene.addTrack(t);
        }
    }

    std::vector<int> keyframes() const {
        std::vector<int> k;
        for (size_t i = 0; i < scene.cameras.size(); ++i)
            if (scene.cameras[i]->keyframe) k.push_back(int(i));
        return k;
    }

    bool neighboursSymmetric() const {
        for (const Camera* c : scene.cameras)
            for (const Camera* n : c->neighbours)
                if (!n->isNeighbour(c)) return false;
        return true;
    }

    Scene scene;
};

std::vector<std::vector<int>> everyTrackEverywhere(int cameras, int tracks) {
    std::vector<int> all;
    for (int i = 0; i < cameras; ++i) all.push_back(i);
    return std::vector<std::vector<int>>(size_t(tracks), all);
}

FreeSequentialStructureAndMotionSolver solverFor(Scene& scene, int first, int last) {
    FreeSequentialStructureAndMotionSolver solver(&scene);
    solver.firstFrame = first;
    solver.lastFrame = last;
    return solver;
}

}  // namespace

TEST(KeyframeSelection, TenCamerasSharingEveryTrackGiveFourKeyframes) {
    GraphScene g(10, everyTrackEverywhere(10, 20));
    auto solver = solverFor(g.scene, 0, 9);
    ASSERT_TRUE(solver.selectKeyframes(0.7f));
    EXPECT_EQ(g.keyframes(), (std::vector<int>{0, 3, 6, 9}));
    EXPECT_EQ(g.scene.referenceCamera, nullptr);
    // Every camera reaches all its successors; earlier cameras come first.
    const Camera* c4 = g.scene.cameras[4];
    ASSERT_EQ(c4->neighbours.size(), 9u);
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(c4->neighbours[i], g.scene.cameras[i < 4 ? i : i + 1]);
    EXPECT_TRUE(g.neighboursSymmetric());
}

TEST(KeyframeSelection, ChainPassesThroughTheReferenceCamera) {
    GraphScene g(10, everyTrackEverywhere(10, 20));
    auto solver = solverFor(g.scene, 0, 9);
    solver.setRootframe = true;
    solver.rootKeyframe = 5.0f;
    ASSERT_TRUE(solver.selectKeyframes(0.7f));
    EXPECT_EQ(g.scene.referenceCamera, g.scene.cameras[5]);
    // 0 -> 5 -> 9, topped up with 3 and 6.
    EXPECT_EQ(g.keyframes(), (std::vector<int>{0, 3, 5, 6, 9}));
}

TEST(KeyframeSelection, ReferenceIsTheNearestPrincipalCameraEarlierOnTies) {
    struct Case {
        float root;
        int expected;
    };
    for (const Case& c : {Case{4.5f, 4}, Case{4.6f, 5}, Case{-3.0f, 0}, Case{42.0f, 9}}) {
        GraphScene g(10, everyTrackEverywhere(10, 5));
        g.scene.cameras[0]->primaryView = c.root < 0.0f;  // only the first case keeps it
        auto solver = solverFor(g.scene, 0, 9);
        solver.setRootframe = true;
        solver.rootKeyframe = c.root;
        ASSERT_TRUE(solver.selectKeyframes(0.7f));
        const int expected = c.root < 0.0f ? 0 : c.expected;
        EXPECT_EQ(g.scene.referenceCamera, g.scene.cameras[size_t(expected)]) << c.root;
    }
    // No principal-view camera in range: no reference.
    GraphScene g(3, everyTrackEverywhere(3, 5));
    for (Camera* c : g.scene.cameras) c->primaryView = false;
    auto solver = solverFor(g.scene, 0, 2);
    solver.setRootframe = true;
    ASSERT_TRUE(solver.selectKeyframes(0.7f));
    EXPECT_EQ(g.scene.referenceCamera, nullptr);
}

TEST(KeyframeSelection, SmallGraphsAndFallbackLinks) {
    struct Case {
        const char* name;
        int cameras;
        std::vector<std::vector<int>> tracks;
        std::vector<int> keyframes;
    };
    const std::vector<Case> cases = {
        {"two cameras", 2, everyTrackEverywhere(2, 4), {0, 1}},
        // The first camera links straight to the third; the middle is added.
        {"three cameras", 3, everyTrackEverywhere(3, 4), {0, 1, 2}},
        // Nothing is shared: every camera still links to the next one.
        {"disjoint tracks", 4, {{0}, {1}, {2}, {3}}, {0, 1, 2, 3}},
        // Camera 1 loses every track towards camera 2 (below the ratio), yet
        // the chain goes on through the fallback link.
        {"weak link", 5, {{0, 1}, {0, 1}, {2, 3, 4}, {2, 3, 4}}, {0, 1, 2, 4}},
    };
    for (const Case& c : cases) {
        GraphScene g(c.cameras, c.tracks);
        auto solver = solverFor(g.scene, 0, c.cameras - 1);
        EXPECT_TRUE(solver.selectKeyframes(0.7f)) << c.name;
        EXPECT_EQ(g.keyframes(), c.keyframes) << c.name;
        for (int i = 0; i + 1 < c.cameras; ++i)
            EXPECT_TRUE(g.scene.cameras[size_t(i)]->isNeighbour(g.scene.cameras[size_t(i + 1)]))
                << c.name << " " << i;
        EXPECT_TRUE(g.neighboursSymmetric()) << c.name;
    }
}

TEST(KeyframeSelection, CamerasWithoutValidTracksStillChain) {
    GraphScene g(6, everyTrackEverywhere(6, 4));
    for (FeatureTrack* t : g.scene.tracks) t->valid = false;
    auto solver = solverFor(g.scene, 0, 5);
    ASSERT_TRUE(solver.selectKeyframes(0.7f));
    for (int i = 0; i + 1 < 6; ++i) {
        EXPECT_EQ(g.scene.cameras[size_t(i)]->neighbours.size(), (i == 0 ? 1u : 2u));
        EXPECT_TRUE(g.scene.cameras[size_t(i)]->isNeighbour(g.scene.cameras[size_t(i + 1)]));
    }
    const std::vector<int> k = g.keyframes();
    EXPECT_EQ(k.front(), 0);
    EXPECT_EQ(k.back(), 5);
}

TEST(KeyframeSelection, FewerThanTwoUsableCamerasFail) {
    struct Case {
        const char* name;
        int cameras;
        int first, last;
        bool emptySecond;
    };
    for (const Case& c :
         {Case{"no camera", 0, 0, 9, false}, Case{"one camera", 1, 0, 9, false},
          Case{"range holds one", 5, 2, 2, false}, Case{"second has no features", 2, 0, 1, true},
          Case{"empty range", 5, 3, 2, false}}) {
        GraphScene g(c.cameras, c.cameras ? everyTrackEverywhere(c.emptySecond ? 1 : c.cameras, 3)
                                          : std::vector<std::vector<int>>{});
        auto solver = solverFor(g.scene, c.first, c.last);
        try {
            solver.selectKeyframes(0.7f);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const User::SolveFailed& e) {
            EXPECT_EQ(e.userMessage(),
                      "Insufficient cameras to solve, at least two cameras required")
                << c.name;
        }
        EXPECT_TRUE(g.keyframes().empty()) << c.name;
    }
}

TEST(KeyframeSelection, NeighboursAgreeAfterTheRangeShrinks) {
    GraphScene g(10, everyTrackEverywhere(10, 8));
    auto wide = solverFor(g.scene, 0, 9);
    ASSERT_TRUE(wide.selectKeyframes(0.7f));
    // A one-way link left behind by an edit elsewhere.
    g.scene.cameras[9]->linkNeighbour(g.scene.cameras[4]);
    g.scene.cameras[4]->unlinkNeighbour(g.scene.cameras[9]);

    auto narrow = solverFor(g.scene, 3, 6);
    ASSERT_TRUE(narrow.selectKeyframes(0.7f));
    EXPECT_TRUE(g.neighboursSymmetric());
    const std::set<const Camera*> inRange(g.scene.cameras.begin() + 3, g.scene.cameras.begin() + 7);
    for (size_t i = 0; i < 10; ++i) {
        const Camera* c = g.scene.cameras[i];
        for (const Camera* n : c->neighbours) {
            // Usable cameras only know each other now; the others keep only
            // their links among themselves.
            EXPECT_EQ(inRange.count(c), inRange.count(n)) << i;
        }
    }
    EXPECT_EQ(g.scene.cameras[4]->neighbours.size(), 3u);
}

TEST(KeyframeSelection, SharedCountingOverAList) {
    GraphScene g(3, {{0, 1}, {0, 1, 2}, {1, 2}});
    g.scene.tracks[1]->valid = false;
    const std::vector<Camera*> list(g.scene.cameras.begin(), g.scene.cameras.end());
    EXPECT_EQ(countSharedTracks(list[0], list), 1);
    EXPECT_EQ(list[0]->sharedTrackCount, 1.0);
    EXPECT_EQ(list[1]->sharedTrackCount, 1.0);
    EXPECT_EQ(list[2]->sharedTrackCount, 0.0);
}
