/*
 * Checks what a refresh puts on the markers: position, trail, tooltip, visibility, selection,
 * pinning and colour. The tests build small scenes, change the frame or a host parameter, call
 * refresh and read the markers by index, which follows the order of the features on the viewed
 * camera. The first argument of refresh resets the selection, the second applies the drag
 * rectangle. Where values of new markers matter, refresh is called twice, because a new marker
 * gets them on the second call. The colour rules are a table: colourCases builds the rows and
 * ColourTest runs one scene for each.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kvContextMenu.h"
#include "kvDragSelector.h"
#include "kvVantageWidgetSupport.h"

using namespace OverlayTest;
namespace W = Halden::Widget;
using Rgba = W::Rgba;

namespace {

const Rgba kRed = {1, 0, 0, 1}, kGreen = {0, 1, 0, 1}, kYellow = {1, 1, 0, 1},
           kOrange = {1, 0.621f, 0.125f, 1}, kBlue = {0, 0, 1, 1};

// Stretches x by the pixel aspect and leaves y: (50, 60) at 2.0 gives (100, 60).
GmVec2 scaledX(GmVec2 p, double aspect) {
    return GmVec2(float(double(p.x) * aspect), p.y);
}

// Frames 0..11 solved. On frame 1, in this order: A (frames 0..11, with a
// point, the frame-1 feature 0.255 px off and the others 0.52183 px, so that
// the point's RMS error is 0.505), B (frames 0..2, no point), C (frame 1, no
// point) and a feature without a track.
class RefreshTest : public OverlayFixture {
protected:
    void SetUp() override {
        OverlayFixture::SetUp();
        list = cameras(0, 11);
        // The order of creation fixes the marker numbers on frame 1: A is 0, B is 1, C is 2, and
        // the feature without a track, pushed last, is 3.
        a = track(list, X, true, 0.52183, 0.52183);
        MultiView::Feature* fa = a->getFeature(list[1]);
        // Overrides one of the twelve offsets. The RMS is then the root of (11 * 0.2723 + 0.0650)
        // / 12 = 0.2550, which is 0.505; its third decimal shows whether the tooltip cuts or
        // rounds.
        fa->setPosition(VantageTest::project(list[1]->projection.matrix, X) + GmVec2(0.255f, 0));
        fa->trackDistance = 3.14159;
        fa->maxTrackDistance = 7.0;
        fa->auxValue = 0.75;
        b = track({list[0], list[1], list[2]}, GmVec4(1, 0, 0, 1), false);
        b->getFeature(list[1])->trackDistance = 1.239;
        c = track({list[1]}, GmVec4(0, 1, 0, 1), false);
        c->getFeature(list[1])->trackDistance = 2.0;
        loose = new MultiView::Feature(list[1], 0.5f);
        loose->setPosition(GmVec2(50, 60));
        list[1]->features.push_back(loose);
        host.currentFrame = 1.0;
    }

    const GmVec4 X = GmVec4(0.5f, -0.25f, 0.0f, 1.0f);
    std::vector<MultiView::Camera*> list;
    MultiView::FeatureTrack *a = nullptr, *b = nullptr, *c = nullptr;
    MultiView::Feature* loose = nullptr;
};

}  // namespace

TEST_F(RefreshTest, OneMarkerPerFeatureWithPositionTrailAndTooltip) {
    host.pixelAspectRatio = 2.0;
    widget->refresh(false, false);
    widget->refresh(false, false);
    ASSERT_EQ(childNames(*widget), (std::vector<std::string>{"dragSelector", "contextMenuButton",
                                                             "ContextMenu", "0", "1", "2", "3"}));
    EXPECT_EQ(widget->lastRefreshTime, 1.0);

    W::Feature* m = marker(0);
    EXPECT_EQ(m->position(), scaledX(a->getFeature(list[1])->position, 2.0));
    // Numbers are cut to two decimals and trailing zeros dropped: 0.505 gives 0.5 and 0.255 gives
    // 0.25, where rounding would give 0.51 and 0.26. The lifetime is the number of frames with a
    // feature, 12 for A.
    EXPECT_EQ(
        m->text(),
        "Track Lifetime: 12\nTrack Distance: 3.14\nPer Track Error: 0.5\nPer Frame Error: 0.25");
    // |frame - 1| < 10: frames 0..10, stored (not lens-corrected) positions.
    ASSERT_EQ(m->trail().size(), 11u);
    for (int f = 0; f <= 10; ++f)
        EXPECT_EQ(m->trail()[std::size_t(f)],
                  scaledX(a->getFeature(list[std::size_t(f)])->position, 2.0));
    EXPECT_TRUE(m->hasTrackError());
    EXPECT_EQ(m->trackError(), 0.5f);
    EXPECT_EQ(m->frameError(), 0.25f);
    EXPECT_EQ(m->solveError(), 0.75f);
    EXPECT_EQ(m->trackDistance(), 3.14f);
    EXPECT_EQ(m->distanceMeasure(), 7.0f);
    EXPECT_TRUE(m->dimmed);
    EXPECT_TRUE(m->visible);

    EXPECT_EQ(marker(1)->text(), "Track Lifetime: 3\nTrack Distance: 1.23");
    EXPECT_FALSE(marker(1)->hasTrackError());
    EXPECT_FALSE(marker(1)->hasSolveError());
    EXPECT_EQ(marker(1)->colour, kRed) << "no point once solved";
    EXPECT_EQ(marker(2)->text(), "Track Lifetime: 1\nTrack Distance: 2");
    EXPECT_EQ(marker(3)->text(), "Track Lifetime: 0");
    EXPECT_TRUE(marker(3)->trail().empty());
    EXPECT_FALSE(marker(3)->hasTrackDistance());

    // B and C have no point and so no entry in the two error lists. The errors in these lists are
    // the cut values, unlike the distances below.
    EXPECT_EQ(widget->perTrackErrorCandidates, (VantageWidget::Candidates{{0.5f, 0}}));
    EXPECT_EQ(widget->perFrameErrorCandidates, (VantageWidget::Candidates{{0.25f, 0}}));
    // Distances keep their full value, 1.239 and not 1.23, and are sorted upwards with the marker
    // index as second member. The feature without a track has no entry.
    EXPECT_EQ(widget->trackDistanceCandidates,
              (VantageWidget::Candidates{{1.239f, 1}, {2.0f, 2}, {3.14159f, 0}}));

    // Frame 5: A and B's frames beyond the camera's features are hidden.
    host.currentFrame = 5.0;
    // Frame 5 has A's feature alone. The three surplus markers are kept and hidden, so they can
    // still be read by index.
    widget->refresh(false, false);
    EXPECT_TRUE(marker(0)->visible);
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(marker(i)->visible) << i;
    // All of A's frames 0..11 are now less than 10 away from frame 5.
    EXPECT_EQ(marker(0)->trail().size(), 12u);
}

TEST_F(RefreshTest, WhileTrackingTheTrackedFrameIsShownWithoutStatistics) {
    host.layerFirst = 0.0;
    host.layerLast = 11.0;
    host.layerRangeCode = 2;
    // State 1 shows the frame before the current one and state 2 the frame after it, held inside
    // the layer's range: in state 1 frame 2 shows 1, but frame 0 has nothing before it and shows
    // itself; in state 2 frame 11 does the same at the other end.
    const struct {
        int state;
        double current;
        int viewed;
    } cases[] = {{1, 2.0, 1}, {2, 0.0, 1}, {1, 0.0, 0}, {2, 11.0, 11}};
    for (const auto& k : cases) {
        // Packs both inputs into one number for the failure message: state 1 at frame 2 reads 102.
        SCOPED_TRACE(k.state * 100 + k.current);
        effect->setAnalysisState(k.state);
        host.currentFrame = k.current;
        widget->refresh(false, false);
        EXPECT_EQ(marker(0)->position(), a->getFeature(list[std::size_t(k.viewed)])->position);
        EXPECT_EQ(marker(0)->text(), "");
        EXPECT_TRUE(widget->perTrackErrorCandidates.empty());
        EXPECT_TRUE(widget->perFrameErrorCandidates.empty());
        EXPECT_TRUE(widget->trackDistanceCandidates.empty());
    }
}

TEST_F(RefreshTest, SelectionIsCarriedByTrack) {
    // D lies third on frame 2 and second on frame 3.
    track({list[2], list[3]}, GmVec4(0.25f, 0.5f, 0, 1));
    widget->refresh(false, false);
    // Frame 1 lists A, B, C and the feature without a track; frame 2 lists A, B, D; frame 3 lists
    // A, D. A selection kept by index instead of by track would land on the wrong marker below.
    marker(0)->selected = true;  // A
    marker(3)->selected = true;  // no track
    widget->refresh(false, false);
    EXPECT_TRUE(marker(0)->selected);
    EXPECT_FALSE(marker(3)->selected) << "a feature without a track loses its selection";

    host.currentFrame = 2.0;
    widget->refresh(false, false);
    EXPECT_TRUE(marker(0)->selected);
    EXPECT_FALSE(marker(1)->selected);
    marker(0)->selected = false;
    marker(2)->selected = true;  // D
    // D moves from index 2 to index 1, and the selection has to move with it.
    host.currentFrame = 3.0;
    widget->refresh(false, false);
    EXPECT_FALSE(marker(0)->selected);
    EXPECT_TRUE(marker(1)->selected);

    auto* drag = dynamic_cast<W::DragSelector*>(widget->findWidget("dragSelector").get());
    drag->setBox(GmBox2(0, 10, 0, 10));
    host.currentFrame = 2.0;
    // With the first argument set, neither the selection carried over from the last frame nor the
    // box set above may survive.
    widget->refresh(true, false);
    EXPECT_TRUE(widget->selectedFeatureIndices().empty());
    EXPECT_EQ(drag->box, GmBox2());
    EXPECT_EQ(widget->lastRefreshTime, 2.0);
}

TEST_F(RefreshTest, TheDragRectangleSelects) {
    widget->refresh(false, false);
    auto* drag = dynamic_cast<W::DragSelector*>(widget->findWidget("dragSelector").get());
    const GmVec2 p = marker(2)->position();  // C
    // One pixel to each side of C's marker, so C alone is inside.
    drag->setBox(GmBox2(p.x - 1, p.x + 1, p.y - 1, p.y + 1));
    marker(0)->selected = true;
    widget->refresh(false, true);
    EXPECT_EQ(widget->selectedFeatureIndices(), (std::vector<std::int32_t>{2})) << "replaces";

    // Toggle mode inverts a marker once per drag.
    drag->setSuppressClick(true);
    // C is still selected from the step before, so the selection is now {0, 2}. The box inverts C,
    // which leaves {0}; the second refresh finds C already inverted in this drag and leaves it
    // off.
    marker(0)->selected = true;
    widget->refresh(false, true);
    EXPECT_EQ(widget->selectedFeatureIndices(), (std::vector<std::int32_t>{0}));
    widget->refresh(false, true);
    EXPECT_EQ(widget->selectedFeatureIndices(), (std::vector<std::int32_t>{0}));

    // A press that has not moved yet clears everything.
    drag->setSuppressClick(false);
    drag->setClicked(true);
    widget->refresh(false, true);
    EXPECT_TRUE(widget->selectedFeatureIndices().empty());
}

TEST_F(RefreshTest, PreviewOffHidesEveryMarkerButStillGreys) {
    widget->refresh(false, false);
    auto* del = dynamic_cast<W::MenuOption*>(widget->findWidget("deleteSelected").get());
    EXPECT_TRUE(del->disabled);
    // The selection is set while the markers are shown and must still count once they are hidden:
    // the delete option follows the selection, not the visibility.
    marker(2)->selected = true;
    host.bools["previewFeatures"] = false;
    widget->refresh(false, false);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(marker(i)->visible) << i;
    EXPECT_FALSE(del->disabled);
}

TEST_F(OverlayFixture, KeyframePointsOnlyShowsTracksSeenByThreeKeyframes) {
    std::vector<MultiView::Camera*> list = cameras(0, 3);
    // Frames 0, 1 and 2 are keyframes and frame 3, the viewed one, is not. The first track has
    // three features but two keyframes, which tells a count of keyframes from a count of features.
    // The verified track has no keyframe at all and is shown nevertheless.
    for (int i = 0; i < 3; ++i) list[std::size_t(i)]->keyframe = true;
    track({list[0], list[1], list[3]}, GmVec4(0, 0, 0, 1));           // two keyframes
    track({list[0], list[1], list[2], list[3]}, GmVec4(1, 0, 0, 1));  // three
    track({list[3]}, GmVec4(0, 1, 0, 1))->verified = true;            // verified
    host.currentFrame = 3.0;
    host.bools["keyframePointsOnly"] = true;
    widget->refresh(false, false);
    EXPECT_FALSE(marker(0)->visible);
    // A marker hidden by this filter loses its trail as well.
    EXPECT_TRUE(marker(0)->trail().empty());
    EXPECT_TRUE(marker(1)->visible);
    EXPECT_TRUE(marker(2)->visible);
    EXPECT_TRUE(marker(2)->verified);
    host.bools["keyframePointsOnly"] = false;
    widget->refresh(false, false);
    EXPECT_TRUE(marker(0)->visible);
}

TEST_F(OverlayFixture, PinningKeepsOnlyTheNewestAndCountsPinnedMarkers) {
    std::vector<MultiView::Camera*> list = cameras(0, 0);
    for (int i = 0; i < 10; ++i) track(list, GmVec4(float(i) * 0.1f, 0, 0, 1));
    widget->refresh(false, false);
    widget->setTooltipPinned(*marker(4), true);
    EXPECT_EQ(widget->pinnedTooltipCount, 1u);
    // Pinning 9 releases 4, so the count goes down by one and up by one and stays at 1.
    widget->setTooltipPinned(*marker(9), true);
    EXPECT_FALSE(marker(4)->alwaysShowTooltip);
    EXPECT_TRUE(marker(9)->alwaysShowTooltip);
    EXPECT_EQ(widget->pinnedTooltipCount, 1u);
    widget->setTooltipPinned(*marker(9), false);
    EXPECT_FALSE(marker(9)->alwaysShowTooltip);
    EXPECT_EQ(widget->pinnedTooltipCount, 0u);
    widget->setTooltipPinned(*marker(9), false);
    EXPECT_EQ(widget->pinnedTooltipCount, 0u) << "never below 0";

    // A refresh on another frame releases pinned tooltips.
    widget->pinnedTooltipCount = 1;
    // Count and flag are set by hand here, past setTooltipPinned, so they have to agree. Frame 1
    // has no camera, and the pinned tooltip must be released there too.
    marker(2)->alwaysShowTooltip = true;
    host.currentFrame = 1.0;
    widget->refresh(false, false);
    EXPECT_FALSE(marker(2)->alwaysShowTooltip);
}

// ---- Colours ---------------------------------------------------------------------------

namespace {

// One row of the colour table. The defaults describe a solved feature without error on a valid
// track, which is green, so a row sets just the values its rule depends on.
struct ColourCase {
    const char* what;
    int displayType = 0;
    bool solved = true;
    bool withPoint = true;
    double dx = 0.0;        // offset of the feature: the per-track error
    double auxValue = 0.0;  // the largest error along the track
    double maxTrackDistance = 0.0;
    float meanScore = 0.5f;
    bool valid = true;
    float pointError = 0.0f;
    bool pending = false;
    int analysis = 0;
    // Host parameter name to value. Parameters not listed keep what the fixture gave them.
    std::map<std::string, double> thresholds;
    Rgba expected = kGreen;
    bool visible = true;
};

// gtest finds this overload through the argument's namespace and prints the row's name instead of
// the bytes of the struct, so it has to stay in the same namespace as ColourCase.
void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.what;
}

ColourCase make(const char* what, Rgba expected) {
    ColourCase c;
    c.what = what;
    c.expected = expected;
    return c;
}

}  // namespace

class ColourTest : public OverlayFixture, public ::testing::WithParamInterface<ColourCase> {
protected:
    // One feature on frame 0 (frame 1 while tracking forwards), refreshed
    // twice: a new marker is coloured from its values only the second time.
    void run(const ColourCase& k) {
        SCOPED_TRACE(k.what);
        MultiView::Camera* cam = VantageTest::addKnownCamera(scene(), 0, k.solved);
        MultiView::FeatureTrack* t = track({cam}, GmVec4(0, 0, 0, 1), k.withPoint, k.dx, k.dx);
        MultiView::Feature* f = t->features.front();
        f->auxValue = k.auxValue;
        f->maxTrackDistance = k.maxTrackDistance;
        t->meanScore = k.meanScore;
        t->valid = k.valid;
        // Rows with withPoint = false have no point to write to.
        if (t->point) t->point->error = k.pointError;
        effect->trackStatsPending = k.pending;
        effect->setAnalysisState(k.analysis);
        // State 1 shows the frame before the current one, so the current frame must be 1 for the
        // feature on frame 0 to be seen.
        host.currentFrame = k.analysis == 1 ? 1.0 : 0.0;
        host.ints["displayType"] = k.displayType;
        for (const auto& th : k.thresholds) host.doubles[th.first] = th.second;
        widget->refresh(false, false);
        widget->refresh(false, false);
        EXPECT_EQ(marker(0)->visible, k.visible);
        // For a hidden marker the colour is not compared, so the kBlue of the two hidden rows is
        // not read.
        if (k.visible) {
            EXPECT_EQ(marker(0)->colour, k.expected);
        }
    }
};

// Rows for a threshold come in pairs, one at the limit and one past it, because a value equal to
// its threshold still passes.
std::vector<ColourCase> colourCases() {
    std::vector<ColourCase> cases;
    auto add = [&](ColourCase c) { cases.push_back(c); };
    {
        ColourCase c = make("tracks, unsolved", kOrange);
        c.solved = false;
        add(c);
    }
    {
        ColourCase c = make("tracks, no point", kRed);
        c.withPoint = false;
        add(c);
    }
    add(make("tracks, within thresholds", kGreen));
    {
        ColourCase c = make("frame error at its threshold", kGreen);
        c.auxValue = 0.5;
        c.thresholds = {{"maxSolvePerFrameErrorTh", 0.5}};
        add(c);
    }
    {
        ColourCase c = make("frame error above", kRed);
        c.auxValue = 0.5;
        c.thresholds = {{"maxSolvePerFrameErrorTh", 0.49}};
        add(c);
    }
    {
        // The error is cut to two decimals before it is compared: 0.305 counts as 0.3 and passes a
        // threshold of 0.3, while 0.29 in the next row makes it red.
        ColourCase c = make("track error at its threshold", kGreen);
        c.dx = 0.305;
        c.thresholds = {{"maxSolvePerTrackErrorTh", 0.3}};
        add(c);
    }
    {
        ColourCase c = make("track error above", kRed);
        c.dx = 0.305;
        c.thresholds = {{"maxSolvePerTrackErrorTh", 0.29}};
        add(c);
    }
    {
        // The track has a single feature, so its lifetime of 1 is below 2.
        ColourCase c = make("lifetime below", kRed);
        c.thresholds = {{"minTrackLifetimeTh", 2.0}};
        add(c);
    }
    {
        // Same values as the row before; pending statistics switch the lifetime rule off.
        ColourCase c = make("lifetime below, statistics pending", kGreen);
        c.thresholds = {{"minTrackLifetimeTh", 2.0}};
        c.pending = true;
        add(c);
    }
    {
        // While tracking forwards frame 1 shows frame 0, but the solve
        // state is the current frame's: no camera there, unsolved.
        ColourCase c = make("lifetime below, tracking", kOrange);
        c.thresholds = {{"minTrackLifetimeTh", 2.0}};
        c.analysis = 1;
        add(c);
    }
    {
        ColourCase c = make("distance at its threshold", kGreen);
        c.maxTrackDistance = 5.0;
        c.thresholds = {{"maxTrackDistanceTh", 5.0}};
        add(c);
    }
    {
        // The distance rule comes before the solve state: an unsolved scene would otherwise give
        // orange. It can do so because track distances need no solve.
        ColourCase c = make("distance above, even unsolved", kRed);
        c.solved = false;
        c.maxTrackDistance = 5.0;
        c.thresholds = {{"maxTrackDistanceTh", 4.0}};
        add(c);
    }
    // The ramp runs from red over yellow to green, so the middle score has both channels full.
    const struct {
        const char* what;
        float score;
        Rgba colour;
    } ramp[] = {{"track quality 0", 0.0f, kRed},
                {"track quality 0.5", 0.5f, kYellow},
                {"track quality 1", 1.0f, kGreen}};
    for (const auto& r : ramp) {
        ColourCase c = make(r.what, r.colour);
        const float score = r.score;
        c.displayType = 1;
        c.meanScore = score;
        add(c);
    }
    {
        // In this display type an invalid track hides its marker, whatever its score.
        ColourCase c = make("track quality, invalid track", kBlue);
        c.displayType = 1;
        c.valid = false;
        c.visible = false;
        add(c);
    }
    {
        // The colour comes from the point's stored error; 0.5 falls on the yellow middle of the
        // ramp.
        ColourCase c = make("point quality", kYellow);
        c.displayType = 2;
        c.pointError = 0.5f;
        add(c);
    }
    {
        // The point exists here, yet the missing solve decides the colour.
        ColourCase c = make("point quality, unsolved", kOrange);
        c.displayType = 2;
        c.solved = false;
        add(c);
    }
    {
        ColourCase c = make("point quality, no point", kBlue);
        c.displayType = 2;
        c.withPoint = false;
        c.visible = false;
        add(c);
    }
    return cases;
}

TEST_P(ColourTest, ColoursByDisplayTypeAndThresholds) {
    run(GetParam());
}

// The instances are numbered in table order, so a row inserted in the middle renumbers those after
// it; the name printed by PrintTo and SCOPED_TRACE identifies a row reliably.
INSTANTIATE_TEST_SUITE_P(Cases, ColourTest, ::testing::ValuesIn(colourCases()));
