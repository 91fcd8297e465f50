/*
 * Checks that a refresh gives the same markers and candidate lists however many threads share the
 * walks over the tracks. The fixture makes a scene large enough to be split, and refreshWith sets
 * the processor count, refreshes and copies the result into a Picture. The one-thread Picture is
 * the reference for 2, 3 and 8 threads. As equal pictures could share one error, some markers are
 * also compared with values taken from the scene itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "kvMpUtilPthread.h"
#include "kvVantageWidgetSupport.h"

using namespace OverlayTest;
namespace W = Halden::Widget;

namespace {

// What a refresh leaves on the markers and in the candidate lists.
struct Picture {
    std::vector<std::string> texts;
    std::vector<std::vector<GmVec2>> trails;
    std::vector<W::Rgba> colours;
    std::vector<bool> visible;
    VantageWidget::Candidates perTrack, perFrame, distance;

    // Floats are compared exactly and the candidate lists by order too, so shares merged in
    // another order would fail.
    bool operator==(const Picture& o) const {
        return texts == o.texts && trails == o.trails && colours == o.colours &&
               visible == o.visible && perTrack == o.perTrack && perFrame == o.perFrame &&
               distance == o.distance;
    }
};

// Enough features on the viewed camera for the track walks to be shared
// between threads: 700 tracks over 30 frames, each feature moved off its
// projection by its own amount, every seventh track without a point.
class RefreshSplitTest : public OverlayFixture {
protected:
    void SetUp() override {
        OverlayFixture::SetUp();
        VantageTest::buildSolvedScene(effect->dataStore(), 30, 700);
        host.doubles["maxSolvePerTrackErrorTh"] = 0.4;
        MultiView::Scene& s = scene();
        int k = 0;
        for (MultiView::FeatureTrack* t : s.tracks) {
            // The shifts run from 0 to 0.96 px, on both sides of the 0.4 threshold: track 20 moves
            // by 0.2 and stays within it, track 50 by 0.5 and exceeds it.
            for (MultiView::Feature* f : t->features)
                f->setPosition(f->position + GmVec2(0.01f * float(k % 97), 0.0f));
            // Tracks 3, 10, ... 696 lose their point, 100 in all. The point leaves the scene's
            // list before it is deleted and the track's pointer is cleared, so neither is left
            // dangling.
            if (k % 7 == 3 && t->point) {
                s.points.erase(std::find(s.points.begin(), s.points.end(), t->point));
                delete t->point;
                t->point = nullptr;
            }
            ++k;
        }
        host.currentFrame = 12.0;
    }

    Picture refreshWith(int threads) {
        Halden::Thread::setProcessorCount(threads);
        widget->refresh(false, false);
        widget->refresh(false, false);  // new markers get their values on the second
        Halden::Thread::setProcessorCount(before);
        Picture p;
        for (int i = 0; W::Feature* m = widget->marker(i); ++i) {
            p.texts.push_back(m->text());
            p.trails.push_back(m->trail());
            p.colours.push_back(m->colour);
            p.visible.push_back(m->visible);
        }
        p.perTrack = widget->perTrackErrorCandidates;
        p.perFrame = widget->perFrameErrorCandidates;
        p.distance = widget->trackDistanceCandidates;
        return p;
    }

    const int before = Halden::Thread::processorCount();
};

}  // namespace

TEST_F(RefreshSplitTest, SharedTrackWalksGiveTheOneThreadPicture) {
    const Picture one = refreshWith(1);
    ASSERT_EQ(one.texts.size(), 700u);
    EXPECT_EQ(one.perTrack.size(), 600u);
    EXPECT_EQ(one.distance.size(), 700u);
    for (int threads : {2, 3, 8}) EXPECT_TRUE(refreshWith(threads) == one) << threads;

    // The values against the scene's own answers, on both sides of a share's edge.
    const MultiView::Camera* c = scene().findCamera(0, 12.0);
    ASSERT_NE(c, nullptr);
    int red = 0, green = 0;
    // 349 and 350 lie on the two sides of a split into halves; 3 is a track without a point (3 % 7
    // == 3), so its text has no error lines.
    for (std::size_t i : {0u, 3u, 349u, 350u, 699u}) {
        const MultiView::Feature* f = c->features[i];
        std::ostringstream text;
        // Values are cut, not rounded, to two decimals: 1.239 becomes 123 and then 1.23.
        text << "Track Lifetime: 30\nTrack Distance: "
             << float(std::int32_t(float(f->trackDistance) * 100.0f)) / 100.0f;
        if (const MultiView::Point3D* p = f->point3D()) {
            text << "\nPer Track Error: "
                 << float(std::int32_t(float(scene().pointReprojectionError(p)) * 100.0f)) / 100.0f
                 << "\nPer Frame Error: "
                 << float(std::int32_t(float(scene().reprojectionError(f)) * 100.0f)) / 100.0f;
        }
        EXPECT_EQ(one.texts[i], text.str()) << i;
        ASSERT_EQ(one.trails[i].size(), 19u) << i;  // frames 3..21
        EXPECT_EQ(one.trails[i].front(),
                  f->track->getFeature(scene().findCamera(0, 3.0))->position);
    }
    for (const W::Rgba& colour : one.colours) {
        red += colour[0] == 1.0f && colour[1] == 0.0f;
        green += colour[1] == 1.0f && colour[0] == 0.0f;
    }
    // The 100 tracks without a point are red anyway, so more than 100 shows that the error
    // threshold turns others red as well.
    EXPECT_GT(red, 100);
    EXPECT_GT(green, 100);
}
