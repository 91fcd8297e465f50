/*
 * Checks how the three cycle commands step through groups of markers from the largest value
 * downwards, and which marker's tooltip they pin. The parameterised tests give each feature the
 * same number as per-track error, per-frame error and distance, so one set of expectations serves
 * all three methods. The tests after them cover what differs: exact distances against truncated
 * ones, and markers that have no error. Markers are read after a refresh, so the scene is
 * completed before it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kvVantageWidgetSupport.h"

using namespace OverlayTest;

namespace {

using Indices = std::vector<std::int32_t>;

// Ten features on frame 0; those of the map have a one-frame track whose
// feature lies value px off its point (so its per-track and per-frame
// errors are the value) and the value as its distance. The rest have no
// track.
class CyclingTest : public OverlayFixture,
                    public ::testing::WithParamInterface<bool (VantageWidget::*)()> {
protected:
    // Feature i must become marker i, because the map keys, select and pinned all use that number.
    // Features without a value are therefore added in their place in the loop, not left out.
    void build(const std::map<int, double>& values, bool withPoints = true) {
        camera = cameras(0, 0).front();
        for (int i = 0; i < 10; ++i) {
            auto v = values.find(i);
            if (v == values.end()) {
                auto* f = new MultiView::Feature(camera, 0.5f);
                f->setPosition(GmVec2(10.0f * float(i), 50.0f));
                camera->features.push_back(f);
                continue;
            }
            MultiView::FeatureTrack* t =
                track({camera}, GmVec4(0.1f * float(i), 0, 0, 1), withPoints, 0.0, v->second);
            // The flag sits on the point, so there is nothing to set when the tracks are built
            // without points.
            if (withPoints) t->point->solved = true;
            // Set with or without a point, which is why the distance cycle still has values when
            // the error cycles have none.
            t->features.front()->trackDistance = v->second;
        }
        widget->refresh(false, false);
    }
    // Calls whichever of the three cycle methods the suite was instantiated with.
    bool press() { return (widget->*GetParam())(); }
    // Clears all ten markers first, so nothing is left from an earlier press. The pinned tooltips
    // are not touched.
    void select(const Indices& indices) {
        for (int i = 0; i < 10; ++i) marker(i)->selected = false;
        for (int i : indices) marker(i)->selected = true;
    }
    Indices pinned() {
        Indices out;
        for (int i = 0; i < 10; ++i)
            if (marker(i)->alwaysShowTooltip) out.push_back(i);
        return out;
    }

    // 0.12 (4), 0.50 (7 and 9), 1.30 (2), as shown to two decimals.
    const std::map<int, double> kGroups = {{2, 1.305}, {4, 0.125}, {7, 0.505}, {9, 0.505}};
    MultiView::Camera* camera = nullptr;
};

}  // namespace

// With nothing selected the first press takes the largest value, marker 2 at 1.30. Then come 7 and
// 9 together at 0.50 and marker 4 at 0.12, where a further press stays and still answers true. A
// group of two pins just its last marker, so the count remains 1.
TEST_P(CyclingTest, EachPressSelectsTheNextLowerGroup) {
    build(kGroups);
    const struct {
        Indices selection, pinned;
    } steps[] = {{{2}, {2}}, {{7, 9}, {9}}, {{4}, {4}}, {{4}, {4}}};
    for (const auto& s : steps) {
        EXPECT_TRUE(press());
        EXPECT_EQ(widget->selectedFeatureIndices(), s.selection);
        EXPECT_EQ(pinned(), s.pinned);
        EXPECT_EQ(widget->pinnedTooltipCount, 1u);
    }
}

// The first case holds 0.12 and 0.50 with the smaller one first, so the press keeps only marker 7.
// In the last, both markers share 0.50, which counts as the first being the largest, and the press
// goes down to 0.12. Each case selects afresh on the same scene.
TEST_P(CyclingTest, AHandMadeSelectionNarrowsOrSteps) {
    build(kGroups);
    const struct {
        Indices before, after;
    } cases[] = {
        {{4, 7}, {7}},     // the first is not the largest: narrow to the largest
        {{2, 4}, {7, 9}},  // the first is the largest: the group below it
        {{7, 9}, {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.before));
        select(c.before);
        EXPECT_TRUE(press());
        EXPECT_EQ(widget->selectedFeatureIndices(), c.after);
    }
}

// The groups are the same as above, where a press would select marker 2, so an empty selection
// here comes from the analysis state and not from a lack of values.
TEST_P(CyclingTest, NothingHappensWhileTracking) {
    build(kGroups);
    effect->setAnalysisState(1);
    EXPECT_FALSE(press());
    EXPECT_TRUE(widget->selectedFeatureIndices().empty());
}

// Tracks without points have no error to cycle through, so the two error methods answer false and
// select nothing, while the distance method still finds 1.305 at marker 2.
TEST_P(CyclingTest, WithoutPointsOnlyTheDistancesRemain) {
    build(kGroups, false);
    const bool distance = GetParam() == &VantageWidget::cycleTrackDistance;
    EXPECT_EQ(press(), distance);
    EXPECT_EQ(widget->selectedFeatureIndices(), distance ? Indices{2} : Indices{});
}

INSTANTIATE_TEST_SUITE_P(Measures, CyclingTest,
                         ::testing::Values(&VantageWidget::cycleErrorPerTrack,
                                           &VantageWidget::cycleErrorPerFrame,
                                           &VantageWidget::cycleTrackDistance),
                         [](const ::testing::TestParamInfo<bool (VantageWidget::*)()>& i) {
                             // The names follow the order of the Values list above; reordering one
                             // without the other would mislabel the results.
                             return std::string(i.index == 0   ? "PerTrackError"
                                                : i.index == 1 ? "PerFrameError"
                                                               : "TrackDistance");
                         });

// Distance keys are exact while the marker shows two decimals: from 3.147
// the next press lands below 3.14 and skips 3.145.
TEST_F(OverlayFixture, TheDistanceCycleStepsBelowTheTruncatedValue) {
    MultiView::Camera* c = cameras(0, 0).front();
    const double distances[] = {3.147, 3.145, 3.13};
    for (int i = 0; i < 3; ++i)
        track({c}, GmVec4(0.1f * float(i), 0, 0, 1), false)->features.front()->trackDistance =
            distances[i];
    widget->refresh(false, false);
    // Marker 0 holds 3.147, shown as 3.14. The value 3.145 is smaller but not below 3.14, so the
    // press goes on to 3.13 at marker 2.
    widget->marker(0)->selected = true;
    EXPECT_TRUE(widget->cycleTrackDistance());
    EXPECT_EQ(widget->selectedFeatureIndices(), std::vector<std::int32_t>{2});

    // The made-up entry shows what happens to the caller's list: success replaces it, and failure
    // leaves it as it was.
    VantageWidget::Candidates out = {{9.0f, 9}};
    EXPECT_TRUE(widget->getTrackDistanceCandidates(out));
    EXPECT_EQ(out, widget->trackDistanceCandidates);
    out = {{9.0f, 9}};
    EXPECT_FALSE(widget->getPerTrackErrorCandidates(out)) << "no points";
    EXPECT_EQ(out, (VantageWidget::Candidates{{9.0f, 9}}));
}

// Markers without an error: a track without a point.
TEST_F(OverlayFixture, AnErrorCycleDropsSelectedMarkersWithoutAValue) {
    MultiView::Camera* c = cameras(0, 0).front();
    track({c}, GmVec4(0, 0, 0, 1), false);
    track({c}, GmVec4(0.1f, 0, 0, 1), true, 0.0, 0.505)->point->solved = true;
    track({c}, GmVec4(0.2f, 0, 0, 1), true, 0.0, 1.305)->point->solved = true;
    widget->refresh(false, false);
    widget->marker(0)->selected = true;
    EXPECT_TRUE(widget->cycleErrorPerTrack());
    EXPECT_TRUE(widget->selectedFeatureIndices().empty()) << "one without a value: deselected";
    // Marker 0 has no value and is dropped. Marker 1 at 0.505 is kept and pinned although the
    // unselected marker 2 has 1.305, so the press narrows the selection and does not look outside
    // it.
    widget->marker(0)->selected = true;
    widget->marker(1)->selected = true;
    EXPECT_TRUE(widget->cycleErrorPerTrack());
    EXPECT_EQ(widget->selectedFeatureIndices(), std::vector<std::int32_t>{1});
    EXPECT_TRUE(widget->marker(1)->alwaysShowTooltip);
}
