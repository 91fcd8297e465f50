#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kvFeature.h"
#include "kvFeatureMatcher.h"
#include "kvFeatureTracker.h"
#include "kvMatchingTestSupport.h"

using namespace Halden;
using namespace Halden::MultiView;
using MatchingTest::pattern;
using MatchingTest::Workers;

namespace {

// White noise: unrelated patches correlate near 0, so only true partners
// pass the 0.7 threshold.
float noise(int x, int y) {
    uint32_t s = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    s = s * 1664525u + 1013904223u;
    s ^= s >> 13;
    s = s * 1664525u + 1013904223u;
    return float(s >> 8) / 16777216.0f;
}

template <class F>
void fillImage(CorrelationImage& t, int w, int h, F f) {
    t.resize(w, h);
    t.allocate();
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) t.texel(i, j).value() = float(f(i, j));
}

// Features owned by the fixture, handed out as raw lists.
class Features {
public:
    Feature* add(std::vector<Feature*>& list, float x, float y) {
        owned.emplace_back(new Feature());
        owned.back()->setPosition(GmVec2(x, y));
        list.push_back(owned.back().get());
        return owned.back().get();
    }

private:
    std::vector<std::unique_ptr<Feature>> owned;
};

struct OwnedMatches {
    FeatureMatchList list;
    ~OwnedMatches() {
        for (FeatureMatch* m : list) delete m;
    }
};

class FixedResidual : public MotionModel {
public:
    FixedResidual(float value, double threshold) : MotionModel(threshold), value(value) {}
    float residual(const Feature*, const Feature*) const override { return value; }
    float value;
};

void runMatcher(FeatureMatcher& m, CorrelationImage& a, CorrelationImage& b,
                std::vector<Feature*>& f1, std::vector<Feature*>& f2, FeatureMatchList& out) {
    m.features1 = &f1;
    m.features2 = &f2;
    m.matches = &out;
    m.process(a, b);
}

}  // namespace

// Image 2 is image 1 moved by (3, -2). Every feature finds its partner in
// either direction, on one worker or several; the output follows the target
// list, the features1 member first, and carries the correlation as its tag.
// A target nobody claims and a searcher with no good candidate give nothing;
// the smoothness selection keeps matches that all move alike.
TEST(FeatureMatcher, FindsTruePartnersInTargetOrder) {
    CorrelationImage image1, image2;
    fillImage(image1, 90, 70, [](int x, int y) { return noise(x, y); });
    fillImage(image2, 90, 70, [](int x, int y) { return noise(x - 3, y + 2); });
    Features store;
    std::vector<Feature*> list1, list2;
    const int points[][2] = {{20, 20}, {40, 22}, {60, 30}, {25, 45}, {50, 50}, {70, 48}};
    for (const auto& p : points) store.add(list1, p[0] + 0.5f, p[1] + 0.5f);
    // Searchers in reverse order, so target order and searching order differ.
    for (int i = 5; i >= 0; --i) store.add(list2, points[i][0] + 3.5f, points[i][1] - 1.5f);
    Feature* lonelyTarget = store.add(list1, 80.5f, 10.5f);  // nobody searches near it
    Feature* noPartner = store.add(list2, 12.5f, 60.5f);     // near no true partner
    store.add(list1, 16.5f, 58.5f);                          // an unrelated candidate

    for (bool secondToFirst : {true, false})
        for (int workers : {1, 4}) {
            Workers pin(workers);
            OwnedMatches out;
            FeatureMatcher m;
            m.secondToFirst = secondToFirst;
            m.smooth = workers == 4;  // consistent motion: the selection drops nothing
            runMatcher(m, image1, image2, list1, list2, out.list);
            ASSERT_EQ(out.list.size(), 6u) << secondToFirst << " " << workers;
            for (size_t i = 0; i < out.list.size(); ++i) {
                const FeatureMatch* match = out.list[i];
                // Output in target order: features1 order or features2 order.
                EXPECT_EQ(match->feature1, list1[secondToFirst ? i : 5 - i]);
                EXPECT_EQ(match->feature2, list2[secondToFirst ? 5 - i : i]);
                EXPECT_GT(tagToScore(match->tag), 0.999f);
                EXPECT_NE(match->feature1, lonelyTarget);
                EXPECT_NE(match->feature2, noPartner);
            }
        }
}

// Ties: two searchers with the same score for one target leave it to the one
// earlier in the searching list; two equally good candidates in one search
// go to the one scanned later (further right on the same row).
TEST(FeatureMatcher, TiesFollowListAndScanOrder) {
    CorrelationImage periodic;
    // Period 8 along x: patches eight pixels apart are identical.
    fillImage(periodic, 80, 60, [](int x, int y) { return noise(x % 8, y); });
    Features store;
    {
        std::vector<Feature*> list1, list2;
        store.add(list1, 30.5f, 30.5f);
        Feature* first = store.add(list2, 30.5f, 30.5f);
        store.add(list2, 30.5f, 30.5f);
        for (int workers : {1, 4}) {
            Workers pin(workers);
            OwnedMatches out;
            FeatureMatcher m;
            runMatcher(m, periodic, periodic, list1, list2, out.list);
            ASSERT_EQ(out.list.size(), 1u);
            EXPECT_EQ(out.list[0]->feature2, first);
        }
    }
    {
        std::vector<Feature*> list1, list2;
        store.add(list1, 30.5f, 30.5f);
        Feature* right = store.add(list1, 38.5f, 30.5f);
        store.add(list2, 34.5f, 30.5f);  // equally far from both; content repeats
        // The searcher's own pixel shows the same content as both targets.
        CorrelationImage shifted;
        fillImage(shifted, 80, 60, [](int x, int y) { return noise((x + 4) % 8, y); });
        OwnedMatches out;
        FeatureMatcher m;
        runMatcher(m, periodic, shifted, list1, list2, out.list);
        ASSERT_EQ(out.list.size(), 1u);
        EXPECT_EQ(out.list[0]->feature1, right);
    }
}

// A guide model is consulted for every candidate pair: with threshold 0 no
// pair is considered; a residual below the threshold lets the pair through.
TEST(FeatureMatcher, MotionModelGuidesTheSearch) {
    CorrelationImage image;
    fillImage(image, 60, 60, [](int x, int y) { return noise(x, y); });
    Features store;
    std::vector<Feature*> list1, list2;
    store.add(list1, 30.5f, 30.5f);
    store.add(list2, 30.5f, 30.5f);
    const struct {
        float residual;
        double threshold;
        size_t expected;
    } cases[] = {{0.0f, 0.0, 0u}, {0.0f, 1.0, 1u}, {2.0f, 1.0, 0u}, {std::nanf(""), 1.0, 0u}};
    for (const auto& c : cases) {
        FixedResidual model(c.residual, c.threshold);
        OwnedMatches out;
        FeatureMatcher m;
        m.motionModel = &model;
        runMatcher(m, image, image, list1, list2, out.list);
        EXPECT_EQ(out.list.size(), c.expected) << c.residual << " " << c.threshold;
    }
}

// Patches are read only inside their own image: a second image smaller than
// the first, with features near its edge, is matched without reading past it.
TEST(FeatureMatcher, ImagesOfDifferentSizes) {
    CorrelationImage large, small;
    fillImage(large, 120, 90, [](int x, int y) { return noise(x, y); });
    fillImage(small, 40, 30, [](int x, int y) { return noise(x, y); });
    Features store;
    std::vector<Feature*> list1, list2;
    store.add(list1, 20.5f, 15.5f);
    store.add(list1, 100.5f, 70.5f);  // outside the small image
    store.add(list2, 20.5f, 15.5f);
    for (bool secondToFirst : {true, false}) {
        OwnedMatches out;
        FeatureMatcher m;
        m.secondToFirst = secondToFirst;
        m.searchRadius = 200;
        runMatcher(m, large, small, list1, list2, out.list);
        ASSERT_EQ(out.list.size(), 1u);
        EXPECT_EQ(out.list[0]->feature1, list1[0]);
        OwnedMatches reversed;
        FeatureMatcher r;
        r.secondToFirst = secondToFirst;
        r.searchRadius = 200;
        runMatcher(r, small, large, list2, list1, reversed.list);
        ASSERT_EQ(reversed.list.size(), 1u);
    }
}

namespace {

// A grid of targets whose searchers all move by (2, 1), except the listed
// outliers.
struct SmoothFixture {
    Features store;
    std::vector<Feature*> targets, searchers;
    std::vector<MatchCandidate> records;
    std::vector<MatchCandidate*> best;
    KvTexture<int, int> map;

    SmoothFixture(int columns, int rows, const std::vector<int>& outliers) {
        map.resize(64, 64);
        map.allocate();
        for (int j = 0; j < 64; ++j)
            for (int i = 0; i < 64; ++i) map.texel(i, j) = -1;
        records.reserve(size_t(columns * rows));
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                const int k = int(targets.size());
                const float x = 5.5f + 4.0f * c, y = 5.5f + 4.0f * r;
                store.add(targets, x, y);
                bool out = false;
                for (int o : outliers) out = out || o == k;
                store.add(searchers, x + (out ? 9.0f : 2.0f), y + (out ? -7.0f : 1.0f));
                records.push_back(MatchCandidate{searchers.back(), k, 1.0f});
                map.texel(int(x), int(y)) = k;
            }
        for (MatchCandidate& m : records) best.push_back(&m);
    }

    void run() {
        SmoothFeatureSelection s;
        s.searchRadius = 20;
        s.minNeighbours = int32_t(0.05f * float(best.size()));
        s.targets = &targets;
        s.bestMatches = &best;
        s.process(map);
    }
};

}  // namespace

// A match moving unlike its neighbours is dropped. Its direct grid
// neighbours see it among their own neighbours and may go with it (at most a
// third of all); matches further away stay. With fewer than four matches
// nothing can be dropped.
TEST(SmoothFeatureSelection, DropsTheMatchThatMovesUnlikeItsNeighbours) {
    {
        const int outliers[] = {19, 45};
        SmoothFixture f(8, 8, {19, 45});
        f.run();
        int dropped = 0;
        for (size_t k = 0; k < f.best.size(); ++k) {
            int nearest = 100;
            for (int o : outliers)
                nearest = std::min(
                    nearest, std::max(std::abs(int(k % 8) - o % 8), std::abs(int(k / 8) - o / 8)));
            if (nearest == 0) {
                EXPECT_EQ(f.best[k], nullptr) << k;
            }
            if (nearest > 1) {
                EXPECT_NE(f.best[k], nullptr) << k;
            }
            dropped += f.best[k] == nullptr;
        }
        EXPECT_LE(dropped, int(0.33f * 64));
    }
    {
        SmoothFixture f(3, 1, {1});
        f.run();
        for (MatchCandidate* m : f.best) EXPECT_NE(m, nullptr);
    }
    {
        // All alike: every deviation is 0 and nothing is an outlier.
        SmoothFixture f(6, 5, {});
        f.run();
        for (MatchCandidate* m : f.best) EXPECT_NE(m, nullptr);
    }
}

TEST(SmoothFeatureSelection, Dissimilarity) {
    Features store;
    std::vector<Feature*> targets, searchers;
    store.add(targets, 10.0f, 10.0f);
    store.add(targets, 14.0f, 13.0f);
    store.add(targets, 10.2f, 10.1f);
    store.add(searchers, 12.0f, 11.0f);  // moves (2, 1)
    store.add(searchers, 16.0f, 14.0f);  // moves (2, 1)
    store.add(searchers, 10.2f, 10.1f);  // stays
    MatchCandidate m{searchers[0], 0, 1.0f}, n{searchers[1], 1, 1.0f}, near{searchers[2], 2, 1.0f};
    SmoothFeatureSelection s;
    s.targets = &targets;
    EXPECT_FLOAT_EQ(s.dissimilarity(&m, &n), 0.0f);
    // |(-2, -1)| / max(|(0.2, 0.1) + (-1, -0.5)|, 0.5)
    EXPECT_NEAR(s.dissimilarity(&m, &near), std::sqrt(5.0f) / std::sqrt(0.8f * 0.8f + 0.4f * 0.4f),
                1e-4f);
    // Targets closer than half a pixel: the distance is taken as 0.5.
    store.add(targets, 10.1f, 10.0f);
    store.add(searchers, 10.1f, 10.0f);
    MatchCandidate tiny{searchers[3], 3, 1.0f};
    EXPECT_NEAR(s.dissimilarity(&near, &tiny), 0.0f, 1e-6f);
    const std::vector<const MatchCandidate*> none;
    EXPECT_EQ(s.smoothness(&m, none), 1.0f);
}

namespace {

// Image 2 shows image 1's smooth content moved by a sub-pixel shift.
void shiftedPair(CorrelationImage& a, CorrelationImage& b, double sx, double sy) {
    fillImage(a, 80, 60, [](int x, int y) { return pattern(x + 0.5, y + 0.5); });
    fillImage(b, 80, 60, [=](int x, int y) { return pattern(x + 0.5 - sx, y + 0.5 - sy); });
}

}  // namespace

// The known shift is recovered to a tenth of a pixel; an offset on the border
// of the 7 x 7 grid gets no parabola on that axis, and a match too close to
// the edge is left where it is.
TEST(SubpixelMatcher, RecoversAKnownSubpixelShift) {
    const struct {
        double sx, sy;
        bool borderX;
    } cases[] = {{2.3, -1.6, false}, {0.4, 0.45, false}, {-1.7, 2.2, false}, {3.6, 0.3, true}};
    for (const auto& c : cases) {
        CorrelationImage a, b;
        shiftedPair(a, b, c.sx, c.sy);
        Features store;
        std::vector<Feature*> l1, l2;
        Feature* f1 = store.add(l1, 40.7f, 30.2f);
        Feature* f2 = store.add(l2, 40.5f, 30.5f);  // the whole-pixel guess
        Feature* e1 = store.add(l1, 10.5f, 10.5f);
        Feature* e2 = store.add(l2, 6.5f, 30.5f);  // within 3 + w of the edge
        OwnedMatches matches;
        matches.list.push_back(new FeatureMatch(f1, f2, 0));
        matches.list.push_back(new FeatureMatch(e1, e2, 0));
        SubpixelMatcher s;
        s.matches = &matches.list;
        s.process(a, b);
        if (c.borderX)
            EXPECT_FLOAT_EQ(f2->position.x, float(40 + 0.5 + (40.7f - 0.5 - 40) + 3));
        else
            EXPECT_NEAR(f2->position.x, 40.7 + c.sx, 0.1) << c.sx;
        // Off the peak column the parabola in y is less exact.
        EXPECT_NEAR(f2->position.y, 30.2 + c.sy, c.borderX ? 0.2 : 0.1) << c.sy;
        EXPECT_EQ(f1->position, GmVec2(40.7f, 30.2f));
        EXPECT_EQ(e2->position, GmVec2(6.5f, 30.5f));
    }
}
