#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "kvDetectionTestSupport.h"
#include "kvFeature.h"
#include "kvFeatureSelection.h"
#include "kvMpUtilPthread.h"

using namespace DetectionTest;
using Halden::MultiView::Feature;
using Halden::MultiView::FeatureSelector;

namespace {

// Candidates and existing features with their lifetime, and a 100 x 100
// window to select in.
struct Selection {
    Selection() { fillTexture(window, 100, 100, 0.0f); }
    ~Selection() {
        for (Feature* f : owned) delete f;
    }
    Feature* add(std::vector<Feature*>& list, float x, float y) {
        Feature* f = candidate(x, y);
        owned.push_back(f);
        list.push_back(f);
        return f;
    }
    std::vector<Feature*> run(int separation, int limit, int border, bool all,
                              std::vector<Feature*>* extra = nullptr) {
        const std::size_t before = features.size();
        FeatureSelector selector(separation, limit, border, &candidates, &features, extra, all);
        selector.process(&window);
        return std::vector<Feature*>(features.begin() + long(before), features.end());
    }

    KvTexture<Halden::PixelSingleF> window;
    std::vector<Feature*> candidates;
    std::vector<Feature*> features;
    std::vector<Feature*> owned;
};

}  // namespace

// Separation is per axis in whole pixels: 12 pixels away is refused, 13 is
// taken; a short list relaxes to 11, which then admits the refused one.
TEST(FeatureSelection, SeparationIsStrictPerAxisAndRelaxes) {
    {
        Selection s;
        Feature* a = s.add(s.candidates, 50.5f, 50.5f);
        s.add(s.candidates, 62.5f, 50.5f);               // 12 to the right
        Feature* c = s.add(s.candidates, 63.5f, 50.5f);  // 13 to the right
        EXPECT_EQ(s.run(12, 2, 1, false), (std::vector<Feature*>{a, c}));
    }
    {
        // Short by one after the first pass: the relaxed pass at 11 takes the
        // candidate 12 away, after those of the first pass.
        Selection s;
        Feature* a = s.add(s.candidates, 50.5f, 50.5f);
        Feature* b = s.add(s.candidates, 62.5f, 50.5f);
        Feature* c = s.add(s.candidates, 50.5f, 63.5f);
        EXPECT_EQ(s.run(12, 3, 1, false), (std::vector<Feature*>{a, c, b}));
    }
    {
        // Either axis far enough suffices; positions truncate to pixels.
        Selection s;
        Feature* a = s.add(s.candidates, 50.9f, 50.9f);
        s.add(s.candidates, 62.99f, 62.99f);  // pixel (62, 62): 12 on both axes
        Feature* c = s.add(s.candidates, 51.0f, 63.0f);
        EXPECT_EQ(s.run(12, 2, 1, false), (std::vector<Feature*>{a, c}));
    }
}

// At most five relaxed passes, then one at separation 1: a neighbour one
// pixel away is reached by the pass at separation 0, which exists only when
// the separation is 5 or less.
TEST(FeatureSelection, AtMostFiveRelaxedPassesThenSeparationOne) {
    struct Case {
        int separation;
        bool neighbourTaken;
    };
    const Case cases[] = {{1, true}, {3, true}, {5, true}, {6, false}, {12, false}};
    for (const Case& c : cases) {
        Selection s;
        Feature* a = s.add(s.candidates, 50.5f, 50.5f);
        Feature* b = s.add(s.candidates, 51.5f, 50.5f);
        const std::vector<Feature*> taken = s.run(c.separation, 3, 1, false);
        const std::vector<Feature*> expected =
            c.neighbourTaken ? std::vector<Feature*>{a, b} : std::vector<Feature*>{a};
        EXPECT_EQ(taken, expected) << "separation " << c.separation;
    }
    {
        // Separation 0 runs no relaxed pass; the last pass at 1 refuses the
        // neighbour the first pass also refused (same pixel).
        Selection s;
        Feature* a = s.add(s.candidates, 50.2f, 50.2f);
        s.add(s.candidates, 50.7f, 50.9f);
        Feature* c = s.add(s.candidates, 52.5f, 50.5f);
        EXPECT_EQ(s.run(0, 5, 1, false), (std::vector<Feature*>{a, c}));
    }
}

// Existing features block (also from outside the window) and keep their
// place; a full list takes nothing; the border frame holds in the first pass
// only.
TEST(FeatureSelection, ExistingFeaturesBorderAndLimit) {
    {
        Selection s;
        Feature* old = s.add(s.features, 50.5f, 50.5f);
        Feature* outside = s.add(s.features, -5.5f, 20.5f);
        s.add(s.candidates, 60.5f, 55.5f);  // near old
        s.add(s.candidates, 5.5f, 20.5f);   // 10 from outside, inside the window
        Feature* free = s.add(s.candidates, 80.5f, 80.5f);
        EXPECT_EQ(s.run(12, 3, 1, false), (std::vector<Feature*>{free}));
        EXPECT_EQ(s.features[0], old);
        EXPECT_EQ(s.features[1], outside);
    }
    {
        Selection s;
        s.add(s.features, 10.5f, 10.5f);
        s.add(s.features, 80.5f, 80.5f);
        s.add(s.candidates, 50.5f, 50.5f);
        EXPECT_TRUE(s.run(12, 2, 1, false).empty());
        EXPECT_EQ(s.features.size(), 2u);
    }
    {
        // The outermost ring is refused while the list is full enough, and
        // freed by a relaxed pass when it is short.
        Selection s;
        s.add(s.candidates, 0.5f, 20.5f);
        Feature* inner = s.add(s.candidates, 50.5f, 50.5f);
        EXPECT_EQ(s.run(3, 1, 1, false), (std::vector<Feature*>{inner}));
        Selection t;
        Feature* edge = t.add(t.candidates, 0.5f, 20.5f);
        inner = t.add(t.candidates, 50.5f, 50.5f);
        EXPECT_EQ(t.run(3, 2, 1, false), (std::vector<Feature*>{inner, edge}));
    }
    for (int limit : {1, 2}) {
        // A second list blocks the first pass only.
        Selection s;
        std::vector<Feature*> extra;
        s.add(extra, 50.5f, 50.5f);
        Feature* near = s.add(s.candidates, 55.5f, 50.5f);
        Feature* far = s.add(s.candidates, 80.5f, 50.5f);
        const std::vector<Feature*> expected =
            limit == 1 ? std::vector<Feature*>{far} : std::vector<Feature*>{far, near};
        EXPECT_EQ(s.run(12, limit, 1, false, &extra), expected) << "limit " << limit;
        EXPECT_EQ(extra.size(), 1u);
    }
}

// selectAll ignores the limit (every candidate the separation allows) and
// always ends with the pass at separation 1.
TEST(FeatureSelection, SelectAll) {
    Selection s;
    Feature* a = s.add(s.candidates, 50.5f, 50.5f);
    Feature* b = s.add(s.candidates, 52.5f, 50.5f);  // 2 away: refused at 3, taken at 1
    Feature* c = s.add(s.candidates, 90.5f, 90.5f);
    EXPECT_EQ(s.run(3, 1, 1, true), (std::vector<Feature*>{a, c, b}));
}

// The acceptance order is the candidate order whatever the worker count.
TEST(FeatureSelection, SameResultOnOneAndManyWorkers) {
    const int saved = Halden::Thread::processorCount();
    std::vector<std::vector<int>> picks;
    for (int workers : {1, 4}) {
        Halden::Thread::setProcessorCount(workers);
        Selection s;
        uint32_t state = 7;
        for (int i = 0; i < 400; ++i) {
            state = state * 1103515245u + 12345u;
            const float x = float((state >> 8) % 9800) / 100.0f + 1.0f;
            state = state * 1103515245u + 12345u;
            const float y = float((state >> 8) % 9800) / 100.0f + 1.0f;
            s.add(s.candidates, x, y);
        }
        const std::vector<Feature*> taken = s.run(7, 60, 1, false);
        std::vector<int> indices;
        for (Feature* f : taken)
            for (std::size_t i = 0; i < s.candidates.size(); ++i)
                if (s.candidates[i] == f) indices.push_back(int(i));
        picks.push_back(indices);
    }
    Halden::Thread::setProcessorCount(saved);
    EXPECT_EQ(picks[0], picks[1]);
    EXPECT_EQ(picks[0].size(), 60u);
}

// The border frame of the first pass, for frames from none to wider than
// half the window: a candidate is refused exactly where it lies in the
// frame, and the free ones go in candidate order.
TEST(FeatureSelection, BorderFrameOfTheFirstPass) {
    for (int border : {0, 1, 4, 49, 50, 70}) {
        Selection s;
        std::vector<Feature*> expected;
        // Candidates on both sides of the frame's edges, one per row (far
        // apart at separation 0).
        const float positions[] = {float(border) - 0.5f, float(border) + 0.5f,
                                   99.5f - float(border), 100.5f - float(border), 50.5f};
        int y = 5;
        for (float p : positions) {
            for (bool onX : {true, false}) {
                const float x = onX ? p : 50.5f + float(y % 7);
                const float yy = onX ? float(y) + 0.5f : p;
                if (onX) y += 3;
                Feature* f = s.add(s.candidates, x, yy);
                // Truncated towards zero: -0.5 is pixel 0.
                const int xi = int(f->position.x), yi = int(f->position.y);
                const bool inFrame =
                    xi < border || xi >= 100 - border || yi < border || yi >= 100 - border;
                if (!inFrame) expected.push_back(f);
            }
        }
        // A full list after the first pass: no relaxed pass frees the frame.
        const int limit = int(expected.size());
        if (limit == 0) continue;
        EXPECT_EQ(s.run(0, limit, border, false), expected) << "border " << border;
    }
}

namespace {

// Candidates that exist only as positions; a feature is made when one is
// taken, and making the second one fails.
struct MadeOnTake : Halden::MultiView::SelectionCandidates {
    std::vector<GmVec2> at;
    std::vector<std::unique_ptr<Feature>> made;
    std::size_t size() const override { return at.size(); }
    GmVec2 position(std::size_t i) override { return at[i]; }
    Feature* take(std::size_t i) override {
        if (made.size() == 1) throw std::bad_alloc();
        made.emplace_back(candidate(at[i].x, at[i].y));
        return made.back().get();
    }
};

}  // namespace

// A source that cannot make a taken feature leaves the list with the ones
// taken before, and no empty entry.
TEST(FeatureSelection, SourceThatFailsToMakeAFeature) {
    Selection s;
    MadeOnTake source;
    source.at = {GmVec2(20.5f, 20.5f), GmVec2(60.5f, 60.5f), GmVec2(80.5f, 30.5f)};
    Feature* old = s.add(s.features, 40.5f, 80.5f);
    FeatureSelector selector(10, 10, 1, &source, &s.features, nullptr, false);
    EXPECT_THROW(selector.process(&s.window), std::bad_alloc);
    ASSERT_EQ(s.features.size(), 2u);
    EXPECT_EQ(s.features[0], old);
    EXPECT_EQ(s.features[1], source.made[0].get());
}

// A square sets the blocked bit of exactly the mask pixels within its radius
// on both axes, clipped to the mask, and keeps every other bit: squares of
// every width about the eight pixels blocked at once, on and off the edges
// of a mask away from the origin.
TEST(FeatureSelection, BlockedSquareSetsExactlyItsPixels) {
    using Halden::MultiView::blockSelectionSquare;
    struct Case {
        int x, y, radius;
    };
    const int x0 = -5, y0 = 3, w = 37, h = 21;
    for (const Case& c : {Case{10, 12, 0}, Case{10, 12, 3}, Case{10, 12, 4}, Case{10, 12, 7},
                          Case{10, 12, 12}, Case{-5, 3, 5}, Case{31, 23, 9}, Case{-9, 10, 6},
                          Case{40, 10, 9}, Case{0, 0, 40}, Case{100, 10, 3}, Case{10, 12, -1}}) {
        KvTexture<unsigned char, unsigned char> mask;
        mask.allocate(x0, y0, x0 + w - 1, y0 + h - 1);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                mask.texel(i, j) =
                    (i * 7 + j * 3) % 5 == 0 ? Halden::MultiView::eSelectionFeature : 0;
        blockSelectionSquare(mask, c.x, c.y, c.radius);
        int wrong = 0;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const int x = x0 + i, y = y0 + j;
                const bool inside =
                    c.radius >= 0 && std::abs(x - c.x) <= c.radius && std::abs(y - c.y) <= c.radius;
                const unsigned char feature =
                    (i * 7 + j * 3) % 5 == 0 ? Halden::MultiView::eSelectionFeature : 0;
                const unsigned char expected =
                    feature | (inside ? Halden::MultiView::eSelectionBlocked : 0);
                if (mask.texel(i, j) != expected) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << "(" << c.x << ", " << c.y << ") radius " << c.radius;
    }
}
