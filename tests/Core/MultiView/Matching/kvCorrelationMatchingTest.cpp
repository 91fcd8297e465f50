#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "kvFeature.h"
#include "kvFeatureMatcher.h"
#include "kvFeatureTrack.h"
#include "kvHostMemory.h"
#include "kvMatchingTestSupport.h"
#include "kvMultiViewCamera.h"
#include "kvTwoViewRelation.h"

using namespace Halden;
using namespace Halden::MultiView;
using MatchingTest::pattern;

namespace {

const int kWindowW = 200, kWindowH = 160;  // window pixels
const int kImageW = 100, kImageH = 80;     // analysis pixels: imageScale 0.5

// Smooth content with fine detail, so that correlation peaks are sharp
// enough for sub-pixel recovery and partners stand out from neighbours.
float content(double x, double y) {
    return pattern(1.7 * x, 1.7 * y) + 0.3f * float(std::sin(0.9 * x) * std::cos(1.1 * y));
}

// A camera whose analysis image shows the content moved by (sx, sy)
// analysis pixels.
std::unique_ptr<Camera> makeCamera(double sx, double sy) {
    std::unique_ptr<Camera> c(new Camera(0, KvRectI(0, 0, kWindowW - 1, kWindowH - 1), 0.0, 1.0f));
    c->imageScale = 0.5;
    c->image.resize(kImageW, kImageH);
    c->image.allocate();
    for (int j = 0; j < kImageH; ++j)
        for (int i = 0; i < kImageW; ++i)
            c->image.texel(i, j).value() = content(i + 0.5 - sx, j + 0.5 - sy);
    return c;
}

Feature* addFeature(Camera* c, float x, float y) {
    Feature* f = new Feature(c);
    f->setPosition(GmVec2(x, y));
    c->features.push_back(f);
    return f;
}

struct Snapshot {
    std::vector<GmVec2> positions, normalised;
    explicit Snapshot(const Camera& c) {
        for (const Feature* f : c.features) {
            positions.push_back(f->position);
            normalised.push_back(f->normalisedPosition);
        }
    }
    // Bit-exact equality of positions and normalised positions, except for
    // the listed features.
    void expectSame(const Camera& c, const std::vector<const Feature*>& except = {}) const {
        ASSERT_EQ(c.features.size(), positions.size());
        for (size_t i = 0; i < positions.size(); ++i) {
            bool skip = false;
            for (const Feature* e : except) skip = skip || e == c.features[i];
            if (skip) continue;
            EXPECT_EQ(c.features[i]->position, positions[i]) << i;
            EXPECT_EQ(c.features[i]->normalisedPosition, normalised[i]) << i;
        }
    }
};

// Feature grid of camera 1 in window pixels (analysis centres times 2), away
// from the image edges; partners in camera 2 at the whole-pixel guess.
const int kGrid[][2] = {{20, 20}, {45, 18}, {70, 22}, {22, 42}, {50, 40},
                        {76, 44}, {18, 60}, {47, 62}, {72, 58}};

}  // namespace

// Camera 2 shows the content moved by (1.3, -0.7) analysis pixels. Every
// partner is found and refined to within a fifth of a window pixel; features
// that no stage moved keep their positions bit for bit, although scaling
// there and back would have rounded them.
TEST(CorrelationMatching, MatchByCorrelationRecoversASubpixelShift) {
    const double sx = 1.3, sy = -0.7;
    std::unique_ptr<Camera> c1 = makeCamera(0, 0), c2 = makeCamera(sx, sy);
    std::vector<Feature*> partners;
    for (const auto& g : kGrid) {
        addFeature(c1.get(), 2.0f * (g[0] + 0.5f), 2.0f * (g[1] + 0.5f));
        partners.push_back(
            addFeature(c2.get(), 2.0f * (g[0] + 1 + 0.5f), 2.0f * (g[1] - 1 + 0.5f)));
    }
    // Positions that do not survive a scaling there and back.
    addFeature(c1.get(), 181.237f, 141.111f);
    addFeature(c2.get(), 9.333f, 150.777f);
    const Snapshot before1(*c1), before2(*c2);

    TwoViewRelation relation(c1.get(), c2.get());
    relation.matchByCorrelation(5, false, 0.7f, 0.1f);
    ASSERT_EQ(relation.matches.size(), partners.size());
    for (size_t i = 0; i < partners.size(); ++i) {
        const FeatureMatch* m = relation.matches[i];
        EXPECT_EQ(m->feature1, c1->features[2 * 0 + i]);
        EXPECT_EQ(m->feature2, partners[i]);
        EXPECT_NEAR(m->feature2->position.x, 2.0 * (kGrid[i][0] + 0.5 + sx), 0.2) << i;
        EXPECT_NEAR(m->feature2->position.y, 2.0 * (kGrid[i][1] + 0.5 + sy), 0.2) << i;
        EXPECT_GT(tagToScore(m->tag), 0.9f);
    }
    before1.expectSame(*c1);
    before2.expectSame(*c2, std::vector<const Feature*>(partners.begin(), partners.end()));
}

// A stage that fails (here the index maps cannot be had) leaves every
// feature exactly where it was. Without pixels in both images nothing
// happens at all.
TEST(CorrelationMatching, FailureAndMissingImagesKeepPositions) {
    MatchingTest::registerTemplatesOnce();
    std::unique_ptr<Camera> c1 = makeCamera(0, 0), c2 = makeCamera(1.3, -0.7);
    for (const auto& g : kGrid) {
        addFeature(c1.get(), 2.0f * (g[0] + 0.5f) + 0.123f, 2.0f * (g[1] + 0.5f));
        addFeature(c2.get(), 2.0f * (g[0] + 1 + 0.5f), 2.0f * (g[1] - 1 + 0.5f) + 0.777f);
    }
    const Snapshot before1(*c1), before2(*c2);
    TwoViewRelation relation(c1.get(), c2.get());

    struct Refuse {
        static void* make(void*, std::size_t) { return nullptr; }
        static void* lock(void*, void* handle) { return handle; }
        static void unlock(void*, void*) {}
        static void dispose(void*, void*) {}
    };
    const Memory::HostHandleCallbacks refuse = {nullptr, Refuse::make, Refuse::lock, Refuse::unlock,
                                                Refuse::dispose};
    Memory::setHostHandleCallbacks(&refuse);
    {
        Memory::HostCallScope call;
        EXPECT_THROW(relation.matchByCorrelation(5, true, 0.7f, 0.1f), Exceptions::OutOfMemory);
        EXPECT_THROW(relation.fitByCorrelation(5, false, 0.7f, 0.1f), Exceptions::OutOfMemory);
        EXPECT_THROW(relation.extendMatches(5, 0.7f, 0.1f), Exceptions::OutOfMemory);
    }
    Memory::setHostHandleCallbacks(nullptr);
    before1.expectSame(*c1);
    before2.expectSame(*c2);
    EXPECT_TRUE(relation.matches.empty());

    // A kept match survives calls that find no image to work on.
    relation.matches.push_back(new FeatureMatch(c1->features[0], c2->features[0], 0));
    c2->image.clear();
    relation.matchByCorrelation(5, false, 0.7f, 0.1f);
    relation.fitByCorrelation(5, false, 0.7f, 0.1f);
    relation.extendMatches(5, 0.7f, 0.1f);
    EXPECT_EQ(relation.matches.size(), 1u);
    before1.expectSame(*c1);
    before2.expectSame(*c2);
}

// A pure translation: the fit keeps the preferred model's inliers, which are
// the true pairs.
TEST(CorrelationMatching, FitByCorrelationKeepsTruePairs) {
    std::unique_ptr<Camera> c1 = makeCamera(0, 0), c2 = makeCamera(2.0, 1.0);
    std::vector<Feature*> partners;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 5; ++i) {
            const int x = 14 + 16 * i, y = 14 + 16 * j;
            addFeature(c1.get(), 2.0f * (x + 0.5f), 2.0f * (y + 0.5f));
            partners.push_back(addFeature(c2.get(), 2.0f * (x + 2.5f), 2.0f * (y + 1.5f)));
        }
    TwoViewRelation relation(c1.get(), c2.get());
    relation.fitByCorrelation(5, false, 0.7f, 0.1f);
    EXPECT_GE(relation.matches.size(), 16u);
    for (const FeatureMatch* m : relation.matches) {
        size_t i = 0;
        while (i < c1->features.size() && c1->features[i] != m->feature1) ++i;
        ASSERT_LT(i, partners.size());
        EXPECT_EQ(m->feature2, partners[i]);
        EXPECT_NEAR(m->feature2->position.x, m->feature1->position.x + 4.0f, 0.2f);
        EXPECT_NEAR(m->feature2->position.y, m->feature1->position.y + 2.0f, 0.2f);
    }
}

// Unmatched features of camera 1 get guided matches: a partner on a track
// is not taken, and a guide that disagrees with the motion admits nothing.
// The guide reads window-normalised positions, which the analysis-pixel
// scaling must not disturb.
TEST(CorrelationMatching, ExtendMatchesFollowsTheGuide) {
    const double sx = 3.0, sy = -2.0;  // analysis pixels: (6, -4) window pixels
    for (bool rightGuide : {true, false}) {
        FeatureTrack track;  // outlives the cameras' features
        std::unique_ptr<Camera> c1 = makeCamera(0, 0), c2 = makeCamera(sx, sy);
        Feature* a[3];
        Feature* b[3];
        for (int k = 0; k < 3; ++k) {
            const int x = kGrid[2 * k][0], y = kGrid[2 * k][1];
            a[k] = addFeature(c1.get(), 2.0f * (x + 0.5f), 2.0f * (y + 0.5f));
            b[k] =
                addFeature(c2.get(), 2.0f * (x + 0.5f + float(sx)), 2.0f * (y + 0.5f + float(sy)));
        }
        track.addFeature(b[2], 1.0f);
        const Snapshot before1(*c1), before2(*c2);

        TwoViewRelation relation(c1.get(), c2.get());
        relation.matches.push_back(new FeatureMatch(a[0], b[0], 0));
        relation.preferFundamental = false;
        relation.homography.set_identity();
        if (rightGuide) {
            relation.homography(0, 2) = 2.0 * 2.0 * sx / kWindowW;
            relation.homography(1, 2) = 2.0 * 2.0 * sy / kWindowH;
        }
        relation.extendMatches(5, 0.7f, 0.2f);

        ASSERT_EQ(relation.matches.size(), rightGuide ? 2u : 1u);
        EXPECT_EQ(relation.matches[0]->feature1, a[0]);
        if (rightGuide) {
            EXPECT_EQ(relation.matches[1]->feature1, a[1]);
            EXPECT_EQ(relation.matches[1]->feature2, b[1]);
            EXPECT_NEAR(b[1]->position.x, before2.positions[1].x, 0.1f);
            EXPECT_NEAR(b[1]->position.y, before2.positions[1].y, 0.1f);
        }
        for (const Feature* f : c1->features) EXPECT_EQ(f->flags & Feature::eMarkFlag, 0);
        before1.expectSame(*c1);
        before2.expectSame(*c2, {b[1]});
        c2->deleteFeature(b[2]);  // off the track before the track goes
    }
}
