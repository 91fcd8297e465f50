// Walking the selection from the worst features down, by per-track error,
// per-frame error or track distance. The position in the walk is the
// selection itself: each press selects the group of the next lower key.

#include "kvFeatureMarker.h"
#include "kvVantageEffect.h"
#include "kvVantageWidget.h"

namespace Halden {

namespace {

using Halden::Widget::Feature;

// The key of the last entry below k; false when there is none.
bool lowerKey(const VantageWidget::Candidates& list, float k, float& out) {
    auto it = list.lower_bound(k);
    if (it == list.begin()) return false;
    out = (--it)->first;
    return true;
}

bool copyOf(const VantageWidget::Candidates& list, VantageWidget::Candidates& out) {
    if (list.empty()) return false;
    if (&out != &list) out = list;
    return true;
}

}  // namespace

bool VantageWidget::getPerTrackErrorCandidates(Candidates& out) const {
    return copyOf(perTrackErrorCandidates, out);
}

bool VantageWidget::getPerFrameErrorCandidates(Candidates& out) const {
    return copyOf(perFrameErrorCandidates, out);
}

bool VantageWidget::getTrackDistanceCandidates(Candidates& out) const {
    return copyOf(trackDistanceCandidates, out);
}

bool VantageWidget::cycleErrorPerTrack() {
    return cycle(perTrackErrorCandidates, &Feature::trackError, &Feature::hasTrackError);
}

bool VantageWidget::cycleErrorPerFrame() {
    return cycle(perFrameErrorCandidates, &Feature::frameError, &Feature::hasFrameError);
}

bool VantageWidget::cycleTrackDistance() {
    return cycle(trackDistanceCandidates, &Feature::trackDistance, &Feature::hasTrackDistance);
}

void VantageWidget::selectGroup(const Candidates& list, float key) {
    // Every pinning unpins the others: the group's last marker keeps its tooltip.
    const auto group = list.equal_range(key);
    for (auto it = group.first; it != group.second; ++it) {
        if (Feature* m = marker(it->second)) {
            m->selected = true;
            setTooltipPinned(*m, true);
        }
    }
}

bool VantageWidget::cycle(const Candidates& list, float (Feature::*value)() const,
                          bool (Feature::*has)() const) {
    if (effect->getAnalysisState() != 0) return false;
    refresh(false, false);
    // A copy: pinning and selecting leave the list alone, but the refresh
    // of a later press rebuilds it.
    Candidates candidates;
    if (!copyOf(list, candidates)) return false;

    const std::vector<std::int32_t> selection = selectedFeatureIndices();
    float below = 0.0f;
    if (selection.empty()) {
        selectGroup(candidates, candidates.rbegin()->first);
        return true;
    }

    if (selection.size() == 1) {
        Feature* m = marker(selection.front());
        if (!m) return true;
        m->selected = false;
        if (!(m->*has)()) return true;
        if (lowerKey(candidates, (m->*value)(), below))
            selectGroup(candidates, below);
        else
            m->selected = true;  // the lowest group: the selection stays
        return true;
    }

    // Several: the step goes below them when the first holds the largest
    // value, else the selection narrows to its largest members.
    Feature* first = marker(selection.front());
    float k = first && (first->*has)() ? (first->*value)() : 0.0f;
    bool firstIsLargest = true;
    for (std::int32_t i : selection) {
        const Feature* m = marker(i);
        if (!m) continue;
        if (!(m->*has)()) {
            firstIsLargest = false;
        } else if ((m->*value)() > k) {
            k = (m->*value)();
            firstIsLargest = false;
        }
    }
    if (firstIsLargest) {
        for (std::int32_t i : selection)
            if (Feature* m = marker(i)) m->selected = false;
        if (lowerKey(candidates, k, below)) {
            selectGroup(candidates, below);
        } else if (Feature* last = marker(selection.back())) {
            last->selected = true;
        }
        return true;
    }
    for (std::int32_t i : selection) {
        Feature* m = marker(i);
        if (!m) continue;
        if (!(m->*has)() || (m->*value)() != k)
            m->selected = false;
        else
            setTooltipPinned(*m, true);
    }
    return true;
}

}  // namespace Halden
