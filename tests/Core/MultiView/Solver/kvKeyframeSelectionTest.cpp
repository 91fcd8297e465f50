/*
 * Checks how selectKeyframes links cameras that share tracks and marks a chain of keyframes along
 * those links, using small scenes whose tracks are given as lists of camera indices. GraphScene
 * builds the cameras and features, solverFor sets a frame range, and the tests then read the
 * outcome back from the cameras: their neighbours, keyframe flags and sharedTrackCount. A plain
 * serial version of the graph and the chain follows, and the last test holds buildCameraGraph and
 * buildKeyframeTree to its results under several thread counts. The graph has to come before the
 * chain, because the chain walks the neighbour links the graph leaves behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvStructureAndMotion.h"

using namespace Halden::MultiView;
namespace User = Halden::Exceptions::User;

namespace {

// A scene of n cameras (frames 0 .. n-1, principal view) and tracks given as
// the camera indices that see them.
struct GraphScene {
    // Each index in a track must be below n, since it indexes scene.cameras directly. An index
    // listed twice gives that camera two features on the same track, which tangledTracks relies
    // on.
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
                // The feature is entered on both sides, in the camera's list here and in the
                // track's list below, so that shared tracks can be followed from either end.
                c->features.push_back(f);
                t->addFeature(f, 1.0f);
            }
            scene.addTrack(t);
        }
    }

    // Scans the cameras in scene order, so the indices come out ascending and can be compared with
    // a literal list. An index is also the frame number here.
    std::vector<int> keyframes() const {
        std::vector<int> k;
        for (size_t i = 0; i < scene.cameras.size(); ++i)
            if (scene.cameras[i]->keyframe) k.push_back(int(i));
        return k;
    }

    // Looks for the reverse of each link, so a single one-way link anywhere in the scene makes it
    // false, even between cameras outside the solved range.
    bool neighboursSymmetric() const {
        for (const Camera* c : scene.cameras)
            for (const Camera* n : c->neighbours)
                if (!n->isNeighbour(c)) return false;
        return true;
    }

    Scene scene;
};

// Every track is a copy of the list 0 .. cameras-1, so any two cameras share all the tracks and no
// sharing threshold below 1 separates them.
std::vector<std::vector<int>> everyTrackEverywhere(int cameras, int tracks) {
    std::vector<int> all;
    for (int i = 0; i < cameras; ++i) all.push_back(i);
    return std::vector<std::vector<int>>(size_t(tracks), all);
}

// The solver keeps working on the scene it was given by pointer, so the GraphScene must outlive
// it. Both frame limits are inclusive: 0 and 9 cover ten cameras.
FreeSequentialStructureAndMotionSolver solverFor(Scene& scene, int first, int last) {
    FreeSequentialStructureAndMotionSolver solver(&scene);
    solver.settings.firstFrame = first;
    solver.settings.lastFrame = last;
    return solver;
}

}  // namespace

// With everything shared, camera 0 links straight to camera 9 and the chain has just two
// keyframes. That is fewer than four, so two more are added at the thirds of the list: int(9/3 +
// 0.5) = 3 and int(18/3 + 0.5) = 6.
TEST(KeyframeSelection, TenCamerasSharingEveryTrackGiveFourKeyframes) {
    GraphScene g(10, everyTrackEverywhere(10, 20));
    auto solver = solverFor(g.scene, 0, 9);
    ASSERT_TRUE(solver.selectKeyframes(0.7f));
    EXPECT_EQ(g.keyframes(), (std::vector<int>{0, 3, 6, 9}));
    EXPECT_EQ(g.scene.referenceCamera, nullptr);
    // Every camera reaches all its successors; earlier cameras come first.
    const Camera* c4 = g.scene.cameras[4];
    ASSERT_EQ(c4->neighbours.size(), 9u);
    // Camera 4 is not its own neighbour, so positions 0 to 3 hold cameras 0 to 3 and positions 4
    // to 8 hold cameras 5 to 9.
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(c4->neighbours[i], g.scene.cameras[i < 4 ? i : i + 1]);
    EXPECT_TRUE(g.neighboursSymmetric());
}

// A link that jumps over the reference camera may not be used, so the direct step 0 -> 9 is ruled
// out and the chain has to stop at 5.
TEST(KeyframeSelection, ChainPassesThroughTheReferenceCamera) {
    GraphScene g(10, everyTrackEverywhere(10, 20));
    auto solver = solverFor(g.scene, 0, 9);
    solver.settings.setRootframe = true;
    solver.settings.rootKeyframe = 5.0f;
    ASSERT_TRUE(solver.selectKeyframes(0.7f));
    EXPECT_EQ(g.scene.referenceCamera, g.scene.cameras[5]);
    // 0 -> 5 -> 9, topped up with 3 and 6.
    EXPECT_EQ(g.keyframes(), (std::vector<int>{0, 3, 5, 6, 9}));
}

// Root 4.5 lies equally far from frames 4 and 5 and must give 4, while 4.6 gives 5. Roots outside
// the scene, -3 and 42, settle on its first and last camera.
TEST(KeyframeSelection, ReferenceIsTheNearestPrincipalCameraEarlierOnTies) {
    struct Case {
        float root;
        int expected;
    };
    for (const Case& c : {Case{4.5f, 4}, Case{4.6f, 5}, Case{-3.0f, 0}, Case{42.0f, 9}}) {
        GraphScene g(10, everyTrackEverywhere(10, 5));
        // Camera 0 stays a principal view just for the root of -3, where it is the expected
        // answer. For the other roots it is out of the running, which must not disturb the choice.
        g.scene.cameras[0]->primaryView = c.root < 0.0f;  // only the first case keeps it
        auto solver = solverFor(g.scene, 0, 9);
        solver.settings.setRootframe = true;
        solver.settings.rootKeyframe = c.root;
        ASSERT_TRUE(solver.selectKeyframes(0.7f));
        const int expected = c.root < 0.0f ? 0 : c.expected;
        EXPECT_EQ(g.scene.referenceCamera, g.scene.cameras[size_t(expected)]) << c.root;
    }
    // No principal-view camera in range: no reference.
    GraphScene g(3, everyTrackEverywhere(3, 5));
    // Having no candidate is not an error: selection still succeeds and the reference stays null,
    // even though setRootframe asks for one.
    for (Camera* c : g.scene.cameras) c->primaryView = false;
    auto solver = solverFor(g.scene, 0, 2);
    solver.settings.setRootframe = true;
    ASSERT_TRUE(solver.selectKeyframes(0.7f));
    EXPECT_EQ(g.scene.referenceCamera, nullptr);
}

// In the last case the chain 0, 2, 3, 7 already has four keyframes, yet each side of the break is
// topped up by itself. Cameras 0 to 2 gain their middle one. Cameras 3 to 7 are a list of five,
// whose thirds are int(4/3 + 0.5) = 1 and int(8/3 + 0.5) = 3, that is cameras 4 and 6.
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
        // the chain goes on through the fallback link. The three cameras
        // after the break get their middle one, as a list of three alone.
        {"weak link", 5, {{0, 1}, {0, 1}, {2, 3, 4}, {2, 3, 4}}, {0, 1, 2, 3, 4}},
        // A break with four keyframes in all but two on either side: each
        // side is topped up as a list of its own would be.
        {"break between short chains",
         8,
         {{0, 1, 2}, {0, 1, 2}, {3, 4, 5, 6, 7}, {3, 4, 5, 6, 7}},
         {0, 1, 2, 3, 4, 6, 7}},
    };
    for (const Case& c : cases) {
        GraphScene g(c.cameras, c.tracks);
        auto solver = solverFor(g.scene, 0, c.cameras - 1);
        EXPECT_TRUE(solver.selectKeyframes(0.7f)) << c.name;
        EXPECT_EQ(g.keyframes(), c.keyframes) << c.name;
        // Whether by shared tracks or by the fallback, each camera must be linked to the next one.
        // Without this the chain could not reach the last camera.
        for (int i = 0; i + 1 < c.cameras; ++i)
            EXPECT_TRUE(g.scene.cameras[size_t(i)]->isNeighbour(g.scene.cameras[size_t(i + 1)]))
                << c.name << " " << i;
        EXPECT_TRUE(g.neighboursSymmetric()) << c.name;
    }
}

TEST(KeyframeSelection, CamerasWithoutValidTracksStillChain) {
    GraphScene g(6, everyTrackEverywhere(6, 4));
    // Invalid tracks do not count, so each camera has zero valid tracks and a threshold of zero.
    // Zero shared is not greater than zero, which leaves nothing but the fallback links.
    for (FeatureTrack* t : g.scene.tracks) t->valid = false;
    auto solver = solverFor(g.scene, 0, 5);
    ASSERT_TRUE(solver.selectKeyframes(0.7f));
    for (int i = 0; i + 1 < 6; ++i) {
        // With fallback links alone, the first camera knows its successor and the inner ones know
        // one camera on each side.
        EXPECT_EQ(g.scene.cameras[size_t(i)]->neighbours.size(), (i == 0 ? 1u : 2u));
        EXPECT_TRUE(g.scene.cameras[size_t(i)]->isNeighbour(g.scene.cameras[size_t(i + 1)]));
    }
    const std::vector<int> k = g.keyframes();
    EXPECT_EQ(k.front(), 0);
    EXPECT_EQ(k.back(), 5);
}

// Too few cameras is reported by an exception, not by a false return. A camera counts as usable
// only if it is in the frame range and has features.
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
        // With emptySecond the tracks are laid out for one camera, so the second camera exists and
        // is in range but has no features.
        GraphScene g(c.cameras, c.cameras ? everyTrackEverywhere(c.emptySecond ? 1 : c.cameras, 3)
                                          : std::vector<std::vector<int>>{});
        auto solver = solverFor(g.scene, c.first, c.last);
        // A try block is used instead of EXPECT_THROW because the text of the exception is checked
        // too. Reaching the line after the call means nothing was thrown.
        try {
            solver.selectKeyframes(0.7f);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const User::SolveFailed& e) {
            EXPECT_EQ(e.userMessage(),
                      "Insufficient cameras to solve, at least two cameras required")
                << c.name;
        }
        // The failure must come before any keyframe is marked, so the scene is left without a
        // partial selection.
        EXPECT_TRUE(g.keyframes().empty()) << c.name;
    }
}

TEST(KeyframeSelection, NeighboursAgreeAfterTheRangeShrinks) {
    GraphScene g(10, everyTrackEverywhere(10, 8));
    auto wide = solverFor(g.scene, 0, 9);
    ASSERT_TRUE(wide.selectKeyframes(0.7f));
    // A one-way link left behind by an edit elsewhere.
    g.scene.cameras[9]->linkNeighbour(g.scene.cameras[4]);
    // Camera 9 now lists camera 4 but not the other way round. A reset that followed just camera
    // 4's own list would never reach camera 9, and the stale link would survive the narrower run.
    g.scene.cameras[4]->unlinkNeighbour(g.scene.cameras[9]);

    auto narrow = solverFor(g.scene, 3, 6);
    ASSERT_TRUE(narrow.selectKeyframes(0.7f));
    EXPECT_TRUE(g.neighboursSymmetric());
    // The end iterator is exclusive, so this holds cameras 3 to 6, matching the inclusive range 3
    // .. 6 of the narrow solver.
    const std::set<const Camera*> inRange(g.scene.cameras.begin() + 3, g.scene.cameras.begin() + 7);
    for (size_t i = 0; i < 10; ++i) {
        const Camera* c = g.scene.cameras[i];
        for (const Camera* n : c->neighbours) {
            // Usable cameras only know each other now; the others keep only
            // their links among themselves.
            EXPECT_EQ(inRange.count(c), inRange.count(n)) << i;
        }
    }
    // The neighbours left for camera 4 are 3, 5 and 6.
    EXPECT_EQ(g.scene.cameras[4]->neighbours.size(), 3u);
}

// Camera 0 is on two tracks but one is invalid, so its valid count is 1. The other track gives one
// shared count to cameras 0 and 1, and camera 2 gets none because it meets camera 0 only on the
// invalid track. The camera counted from is itself in the list and gets its own count.
TEST(KeyframeSelection, SharedCountingOverAList) {
    GraphScene g(3, {{0, 1}, {0, 1, 2}, {1, 2}});
    g.scene.tracks[1]->valid = false;
    const std::vector<Camera*> list(g.scene.cameras.begin(), g.scene.cameras.end());
    EXPECT_EQ(countSharedTracks(list[0], list), 1);
    EXPECT_EQ(list[0]->sharedTrackCount, 1.0);
    EXPECT_EQ(list[1]->sharedTrackCount, 1.0);
    EXPECT_EQ(list[2]->sharedTrackCount, 0.0);
}

namespace {

// The camera graph and keyframe chain as they were built from
// countSharedTracks, camera by camera: what the counting on the workers must
// reproduce.
void simpleCameraGraph(const std::vector<Camera*>& cameras, float minSharedRatio) {
    for (Camera* c : cameras) {
        // Links from cameras outside the list are removed too, by way of each neighbour. The test
        // n != c keeps a camera from changing its own list while the loop is walking it.
        for (Camera* n : c->neighbours)
            if (n != c) n->unlinkNeighbour(c);
        c->neighbours.clear();
    }
    // The old links are cleared even when there are too few cameras to build new ones.
    if (cameras.size() < 2) return;
    for (size_t i = 0; i + 1 < cameras.size(); ++i) {
        const int validCount = countSharedTracks(cameras[i], cameras);
        // The product is taken in float and only then widened, and this decides borderline cases.
        // With 10 valid tracks and 0.7f the float product rounds to exactly 7, so 7 shared tracks
        // are not enough; in double it would be slightly below 7 and they would pass.
        const double threshold = double(float(validCount) * minSharedRatio);
        bool linked = false;
        for (size_t j = i + 1; j < cameras.size(); ++j) {
            // The first camera at or below the threshold ends the run, so links reach an unbroken
            // stretch of successors. A later camera that shares more again is not linked.
            if (!(cameras[j]->sharedTrackCount > threshold)) break;
            cameras[i]->linkNeighbour(cameras[j]);
            cameras[j]->linkNeighbour(cameras[i]);
            linked = true;
        }
        // The fallback to the next camera keeps the graph connected from first to last, however
        // little is shared.
        if (!linked) {
            cameras[i]->linkNeighbour(cameras[i + 1]);
            cameras[i + 1]->linkNeighbour(cameras[i]);
        }
    }
}

// Finds the cheapest path from the first to the last camera over the forward links, marks the
// cameras on it as keyframes and adds more when the path is short.
int simpleKeyframeTree(const std::vector<Camera*>& cameras, Camera* reference) {
    const int n = int(cameras.size());
    if (n == 0) return 0;
    std::unordered_map<const Camera*, int> position;
    for (int i = 0; i < n; ++i) position.emplace(cameras[size_t(i)], i);
    int refIndex = -1;
    // A reference outside the list is treated as no reference at all.
    if (reference && position.count(reference)) refIndex = position[reference];
    std::vector<std::vector<std::pair<int, double>>> edges(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Camera* c = cameras[size_t(i)];
        // The shared counts are refreshed for camera i before its edges are weighed, since the
        // weights below read them from the neighbours.
        const int validCount = countSharedTracks(c, cameras);
        int prev = i;
        for (const Camera* nb : c->neighbours) {
            auto it = position.find(nb);
            if (it == position.end()) continue;
            const int j = it->second;
            // Accepts only the run i+1, i+2, ... in the order the neighbours are stored. For
            // camera 4 with neighbours 0 to 3 and 5 to 9, the first four are skipped and 5 to 9
            // each become an edge.
            if (j != prev + 1) continue;
            // An edge may end at the reference or start from it, but not pass over it, so the path
            // is forced through the reference.
            if (refIndex >= 0 && i < refIndex && refIndex < j) break;
            // An edge costs the fraction of camera i's tracks that the neighbour still sees. If
            // all are shared, one long step costs 1 and two steps cost 2, so long steps win. With
            // no valid tracks the cost is set to 1, which avoids a division by zero.
            const double weight =
                validCount > 0 ? double(float(nb->sharedTrackCount) / float(validCount)) : 1.0;
            edges[size_t(i)].emplace_back(j, weight);
            prev = j;
        }
    }
    std::vector<int> predecessor(size_t(n), -1);
    std::vector<double> cost(size_t(n), 0.0);
    // Edges only lead forwards, so the cost of camera i is final when the loop reaches it and one
    // pass is enough.
    for (int i = 0; i < n; ++i)
        for (const auto& e : edges[size_t(i)]) {
            const double c = cost[size_t(i)] + e.second;
            const size_t j = size_t(e.first);
            // A predecessor of -1 means not reached yet. The strict comparison keeps the earlier
            // predecessor when two paths cost the same.
            if (predecessor[j] == -1 || c < cost[j]) {
                predecessor[j] = i;
                cost[j] = c;
            }
        }
    int k = 0;
    // Walks back from the last camera until one without a predecessor, which is the first camera
    // when the graph links each camera to the next.
    for (int p = n - 1;;) {
        cameras[size_t(p)]->keyframe = true;
        ++k;
        if (predecessor[size_t(p)] == -1) break;
        p = predecessor[size_t(p)];
    }
    if (k >= 4) return k;
    if (n >= 4) {
        // Rounds to the nearest third of the list: with 31 cameras these are int(10.5) = 10 and
        // int(20.5) = 20.
        cameras[size_t(int(float(n - 1) / 3.0f + 0.5f))]->keyframe = true;
        cameras[size_t(int(float(n - 1) * 2.0f / 3.0f + 0.5f))]->keyframe = true;
        return 4;
    }
    if (n == 3 && k < 3) {
        cameras[1]->keyframe = true;
        return 3;
    }
    return k;
}

// Tracks of varied lengths with gaps, some seen twice by one camera, some
// invalid, some reaching cameras outside the list.
std::vector<std::vector<int>> tangledTracks(int cameras, unsigned seed) {
    std::vector<std::vector<int>> tracks;
    unsigned s = seed;
    auto next = [&s](unsigned m) {
        // Unsigned arithmetic wraps by definition, so a seed gives the same tracks on each
        // platform with 32-bit unsigned. The upper bits are used because the low bits of such a
        // generator repeat quickly.
        s = s * 1103515245u + 12345u;
        return (s >> 16) % m;
    };
    for (int t = 0; t < 120; ++t) {
        std::vector<int> seen;
        int c = int(next(unsigned(cameras)));
        // At least two cameras are needed, or next would take a remainder by zero. With 40 cameras
        // this asks for 1 to 20 sightings, fewer if the track runs off the end.
        const int length = 1 + int(next(unsigned(cameras) / 2));
        for (int k = 0; k < length && c < cameras; ++k) {
            seen.push_back(c);
            if (next(9) == 0) seen.push_back(c);  // the same camera twice
            // Usually moves to the next camera; about one time in five it adds 0 to 3 more, which
            // leaves the gaps.
            c += 1 + (next(5) == 0 ? int(next(4)) : 0);
        }
        tracks.push_back(seen);
    }
    return tracks;
}

// Compares the stored bytes, so a difference in the last bit shows up, and 0.0 and -0.0 count as
// different.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

TEST(KeyframeSelection, CountingOnTheWorkersMatchesTheSimpleCount) {
    const int n = 40;
    // The thread count is shared by the process, so it is remembered here and put back after the
    // last case.
    const int before = Halden::Thread::processorCount();
    struct Case {
        unsigned seed;
        float ratio;
        int first, last;  // the listed cameras
        int reference;    // -1: none
        int threads;
    };
    // The same seed and list run with different thread counts, so a result that depended on how
    // the work is split would show. The last case is the smallest list that still gets links, two
    // cameras.
    const Case cases[] = {
        {7, 0.7f, 0, n - 1, -1, 1}, {7, 0.7f, 0, n - 1, -1, 4}, {11, 0.3f, 3, 33, 20, 4},
        {11, 0.3f, 3, 33, 20, 15},  {23, 0.9f, 5, 12, -1, 3},   {31, 0.5f, 0, 1, -1, 2},
    };
    for (const Case& k : cases) {
        const auto tracks = tangledTracks(n, k.seed);
        // Two separate scenes from the same tracks, because both versions write links, counts and
        // flags into their cameras.
        GraphScene simple(n, tracks), ours(n, tracks);
        for (size_t t = 0; t < tracks.size(); t += 5) {
            simple.scene.tracks[t]->valid = false;
            ours.scene.tracks[t]->valid = false;
        }
        // Values another stage left, not all whole: cameras outside the list
        // keep gaining from the count.
        for (int i = 0; i < n; ++i) {
            simple.scene.cameras[size_t(i)]->sharedTrackCount = 0.1 * i;
            // 0.1 has no exact binary form, so adding ones singly and adding their total can round
            // differently. Starting from such values makes the bitwise comparison sensitive to the
            // order of the additions.
            ours.scene.cameras[size_t(i)]->sharedTrackCount = 0.1 * i;
        }
        auto list = [&](GraphScene& g) {
            return std::vector<Camera*>(g.scene.cameras.begin() + k.first,
                                        g.scene.cameras.begin() + k.last + 1);
        };
        const std::vector<Camera*> a = list(simple), b = list(ours);
        Halden::Thread::setProcessorCount(k.threads);
        simpleCameraGraph(a, k.ratio);
        buildCameraGraph(b, k.ratio);
        for (int i = 0; i < n; ++i) {
            const Camera* x = simple.scene.cameras[size_t(i)];
            const Camera* y = ours.scene.cameras[size_t(i)];
            EXPECT_TRUE(sameBits(x->sharedTrackCount, y->sharedTrackCount))
                << "seed " << k.seed << " camera " << i << ": " << x->sharedTrackCount << " "
                << y->sharedTrackCount;
            ASSERT_EQ(x->neighbours.size(), y->neighbours.size()) << k.seed << " " << i;
            // The neighbours belong to different scenes, so they are matched by frame and not by
            // pointer.
            for (size_t m = 0; m < x->neighbours.size(); ++m)
                EXPECT_EQ(x->neighbours[m]->frame, y->neighbours[m]->frame) << k.seed << " " << i;
        }
        // The chain: the same keyframes and count, the same counts left.
        Camera* simpleRef = k.reference >= 0 ? simple.scene.cameras[size_t(k.reference)] : nullptr;
        // Each version needs the reference from its own scene; a camera of the other scene would
        // not be found in the list and would count as none.
        Camera* ourRef = k.reference >= 0 ? ours.scene.cameras[size_t(k.reference)] : nullptr;
        EXPECT_EQ(simpleKeyframeTree(a, simpleRef), buildKeyframeTree(b, ourRef)) << k.seed;
        EXPECT_EQ(simple.keyframes(), ours.keyframes()) << k.seed;
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(sameBits(simple.scene.cameras[size_t(i)]->sharedTrackCount,
                                 ours.scene.cameras[size_t(i)]->sharedTrackCount))
                << "after the chain, seed " << k.seed << " camera " << i;
    }
    Halden::Thread::setProcessorCount(before);
}
