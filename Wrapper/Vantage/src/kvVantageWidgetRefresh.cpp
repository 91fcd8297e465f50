// The overlay's rebuild from the effect's analysis data: one marker per
// feature of the viewed frame with its trail, tooltip and colour, the
// selection carried by track, the cycle candidates and the greyed options.

#include <EGL/egl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <unordered_set>

#include "kvContextMenu.h"
#include "kvContextMenuButton.h"
#include "kvDragSelector.h"
#include "kvFeature.h"
#include "kvFeatureMarker.h"
#include "kvFeatureTrack.h"
#include "kvMultiThreader.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvVantageEffect.h"
#include "kvVantageOverlayCommon.h"
#include "kvVantageUtilities.h"
#include "kvVantageWidget.h"
#include "kvWrapperHost.h"

namespace Halden {

namespace {

using Halden::Widget::Feature;
using Halden::Widget::Rgba;

// The trail reaches this many frames either side of the viewed one, exclusive.
const double kTrailFrames = 10.0;

const Rgba kRed = {1.0f, 0.0f, 0.0f, 1.0f};
const Rgba kGreen = {0.0f, 1.0f, 0.0f, 1.0f};
const Rgba kUnsolved = {1.0f, 0.621f, 0.125f, 1.0f};
const Rgba kBlue = {0.0f, 0.0f, 1.0f, 1.0f};

// Two decimals, truncated toward zero in single precision. A value that no
// integer holds (not finite, or huge) is shown as it is.
float trunc2(double x) {
    const float scaled = float(x) * 100.0f;
    if (!(std::fabs(scaled) < 2147483520.0f)) return float(x);
    return float(std::int32_t(scaled)) / 100.0f;
}

// The statistics a marker shows and is coloured by; -1 means absent.
struct MarkerValues {
    float trackError = 0.0f;
    float frameError = 0.0f;
    float maxFrameError = 0.0f;
    float trackDistance = -1.0f;
    float maxTrackDistance = -1.0f;

    void storeIn(Feature& m) const {
        m.setTrackError(trackError);
        m.setHasTrackError(trackError != -1.0f);
        m.setFrameError(frameError);
        m.setHasFrameError(frameError != -1.0f);
        m.setSolveError(maxFrameError);
        m.setHasSolveError(maxFrameError != -1.0f);
        m.setTrackDistance(trackDistance);
        m.setHasTrackDistance(trackDistance != -1.0f);
        m.setDistanceMeasure(maxTrackDistance);
        m.setHasDistanceMeasure(maxTrackDistance != -1.0f);
    }
};

// What the colour rules read of the effect, once per refresh.
struct ColourRules {
    Vantage::DisplayType display;
    bool solved;
    bool lifetimeRules;
    float maxTrackError, maxFrameError, minLifetime, maxDistance;

    Rgba colourOf(const Feature& m, const MultiView::FeatureTrack* track, bool trackValid,
                  const MultiView::Point3D* point, bool pointValid, bool& visible) const {
        Rgba c = kBlue;
        if (display == Vantage::DisplayType::eTrackQuality) {
            if (trackValid)
                c = VantageWidget::colourRamp(track->meanScore);
            else
                visible = false;
        } else if (display == Vantage::DisplayType::ePointQuality) {
            if (!solved)
                c = kUnsolved;
            else if (pointValid)
                c = VantageWidget::colourRamp(point->error);
            else
                visible = false;
        } else if (!solved) {
            c = kUnsolved;
        } else if (!pointValid) {
            c = kRed;
        } else {
            const float e = m.hasTrackError() ? m.trackError() : 0.0f;
            const float f = m.hasSolveError() ? m.solveError() : 0.0f;
            c = e > maxTrackError || f > maxFrameError ? kRed : kGreen;
        }
        if (lifetimeRules) {
            const float lifetime = track ? float(track->features.size()) : 0.0f;
            const float d = m.hasDistanceMeasure() ? m.distanceMeasure() : 0.0f;
            if (minLifetime > lifetime || d > maxDistance) c = kRed;
        }
        return c;
    }
};

// What each feature of the viewed camera needs from the rest of the scene,
// worked out before the markers are: the per-track error and the trail both
// walk the whole track and are most of a refresh's time. Features are
// independent, so the threads share the list; the values are those of the
// serial walk.
class TrackWalks : public Thread::Forker<TrackWalks> {
public:
    TrackWalks(const MultiView::Scene& scene, const MultiView::Camera& camera, double t,
               double aspect, bool errors)
        : scene(scene), camera(camera), t(t), aspect(aspect), errors(errors) {
        target = this;
        const std::size_t n = camera.features.size();
        track.assign(n, -1.0);
        frame.assign(n, -1.0);
        trails.resize(n);
        // A short list is not worth waking the workers for.
        if (n < 256)
            part(0, 1);
        else
            Forker<TrackWalks>::run(&TrackWalks::share);
    }

    std::vector<double> track, frame;  // -1 without a point or while tracking
    std::vector<std::vector<GmVec2>> trails;

private:
    void share() { part(threadIndex(), std::max(threadCount(), 1)); }

    void part(int k, int K) {
        const std::size_t n = camera.features.size();
        const std::size_t begin = n * std::size_t(k) / std::size_t(K);
        const std::size_t end = n * std::size_t(k + 1) / std::size_t(K);
        for (std::size_t i = begin; i < end; ++i) {
            const MultiView::Feature* f = camera.features[i];
            if (!f->track) continue;
            std::vector<GmVec2>& trail = trails[i];
            trail.reserve(std::size_t(2.0 * kTrailFrames));  // one view's frames
            for (const MultiView::Feature* g : f->track->features) {
                if (!g->camera || !(std::fabs(g->camera->frame - t) < kTrailFrames)) continue;
                trail.emplace_back(float(double(g->position.x) * aspect), g->position.y);
            }
            const MultiView::Point3D* point = f->point3D();
            if (!errors || !point) continue;
            track[i] = scene.pointReprojectionError(point);
            frame[i] = scene.reprojectionError(f);
        }
    }

    const MultiView::Scene& scene;
    const MultiView::Camera& camera;
    const double t, aspect;
    const bool errors;
};

// While tracking, the render of frame t has tracked t - 1 (or t + 1); the
// frame stays within the layer.
double trackedFrame(double now, std::int32_t analysis, Wrapper::HostI* host) {
    double t = now;
    if (analysis == 1) t -= 1.0;
    if (analysis == 2) t += 1.0;
    double start = 0.0, end = 0.0;
    if (host && host->getLayerFrameRange(start, end) == 2) t = start > t ? start : std::min(end, t);
    return t;
}

// The selection follows the tracks of the markers selected at the last
// refresh's frame, so it survives a frame change.
std::unordered_set<const MultiView::FeatureTrack*> selectedTracksOf(
    const MultiView::Camera* previous, const std::vector<std::int32_t>& selection) {
    std::unordered_set<const MultiView::FeatureTrack*> selectedTracks;
    if (previous) {
        for (std::int32_t i : selection) {
            const MultiView::Feature* f = Vantage::OverlayDetail::featureAt(*previous, i);
            if (f && f->track) selectedTracks.insert(f->track);
        }
    }
    return selectedTracks;
}

// A marker's tooltip text and statistics once the analysis is done; the
// values also enter the widget's cycle candidates.
std::string markerText(VantageWidget& widget, std::ostringstream& os, const MultiView::Feature& f,
                       std::size_t index, const TrackWalks& walks, MarkerValues& values) {
    const std::int32_t i = std::int32_t(index);
    const MultiView::FeatureTrack* track = f.track;
    os.str(std::string());
    os << "Track Lifetime: " << (track ? track->features.size() : 0);
    if (track) {
        values.trackDistance = trunc2(f.trackDistance);
        os << "\nTrack Distance: " << values.trackDistance;
        widget.trackDistanceCandidates.emplace(float(f.trackDistance), i);
        values.maxTrackDistance = float(f.maxTrackDistance);
    }
    if (!f.point3D()) {
        values.trackError = values.frameError = values.maxFrameError = -1.0f;
    } else {
        values.maxFrameError = float(f.auxValue);
        values.trackError = trunc2(walks.track[index]);
        values.frameError = trunc2(walks.frame[index]);
        os << "\nPer Track Error: " << values.trackError
           << "\nPer Frame Error: " << values.frameError;
        widget.perTrackErrorCandidates.emplace(values.trackError, i);
        widget.perFrameErrorCandidates.emplace(values.frameError, i);
    }
    return os.str();
}

// A click clears the selection; a drag selects what it covers, or toggles
// it once while clicks are suppressed.
void applyDrag(Halden::Widget::DragSelector& drag, Feature& m, bool lineSelectable, GmVec2 p) {
    const bool inside = lineSelectable ? drag.containsAny(m.trail()) : drag.contains(p);
    if (drag.isClicked()) {
        m.selected = false;
    } else if (!inside && !drag.isClickSuppressed()) {
        m.selected = false;
    } else if (inside && drag.isClickSuppressed() && !m.isToggled()) {
        m.setToggled(true);
        m.selected = !m.selected;
    } else if (inside && !drag.isClickSuppressed()) {
        m.selected = true;
    }
}

}  // namespace

std::string VantageWidget::featureWidgetName(std::int32_t index) {
    return std::to_string(index);
}

std::vector<std::int32_t> VantageWidget::selectedFeatureIndices() const {
    std::vector<std::int32_t> out;
    for (const auto_ref<Halden::Widget::Widget>& child : children) {
        const Feature* m = dynamic_cast<const Feature*>(child.get());
        if (!m || !m->selected) continue;
        std::istringstream in(m->name);
        std::int32_t index = 0;
        in >> index;
        out.push_back(index);
    }
    return out;
}

Rgba VantageWidget::colourRamp(float v) {
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    if (v < 0.5f) return {1.0f, 2.0f * v, 0.0f, 1.0f};
    return {2.0f * (1.0f - v), 1.0f, 0.0f, 1.0f};
}

bool VantageWidget::isCurrentFrameSolved() {
    Vantage::VantageDataStore& data = effect->dataStore();
    const double now = effect->getCurrentFrame();
    const MultiView::Camera* c = data.scene.findCamera(viewAt(now), now);
    return c && c->projection.valid;
}

void VantageWidget::unpinAllTooltips() {
    if (pinnedTooltipCount == 0) return;
    for (Feature* m : markers) m->alwaysShowTooltip = false;
    // The count is the number of pinned markers, so none are left.
    pinnedTooltipCount = 0;
}

void VantageWidget::setTooltipPinned(Feature& m, bool on) {
    if (!on) {
        if (m.alwaysShowTooltip && pinnedTooltipCount > 0) --pinnedTooltipCount;
        m.alwaysShowTooltip = false;
        return;
    }
    unpinAllTooltips();
    m.alwaysShowTooltip = true;
    ++pinnedTooltipCount;
    // Drawn at once when a context is there to draw into.
    if (eglGetCurrentContext() != EGL_NO_CONTEXT) {
        m.tooltip = m.text();
        m.drawTooltip();
    }
}

void VantageWidget::updateMenu(std::size_t n, bool solved, bool hasCameras) {
    auto* root = childAs<Halden::Widget::ContextMenu>("ContextMenu");
    auto* button = childAs<Halden::Widget::ContextMenuButton>("contextMenuButton");
    if (!root || !button) return;
    if (button->pressed) {
        root->visible = true;
        Halden::Widget::ContextMenu::menuOpen = true;
        root->opensDown = false;
        root->anchor = button->menuAnchor;
        root->needsLayout = true;
    } else {
        root->opensDown = true;
    }
    const struct {
        const char* name;
        bool enabled;
    } rules[] = {{"deleteSelected", n >= 1},
                 {"setToSelectedOption", n >= 3 && solved},
                 {"setOriginOption", n == 1 && solved},
                 {"setXOption", n >= 2 && solved},
                 {"setYOption", n >= 2 && solved},
                 {"setZOption", n >= 2 && solved},
                 {"resetOption", solved},
                 {"solid", n >= 1 && solved},
                 {"solidXY", (n == 1 || n == 2) && solved},
                 {"solidYZ", (n == 1 || n == 2) && solved},
                 {"solidZX", (n == 1 || n == 2) && solved},
                 {"nullObject", n >= 1 && solved},
                 {"multipleNullObjects", n >= 1 && solved},
                 {"solveCameraOption", hasCameras},
                 {"createSceneOption", solved},
                 {"cycleErrorPerTrack", solved},
                 {"cycleErrorPerFrame", solved},
                 {"cycleTrackDistance", hasCameras},
                 {"removeSelection", n >= 1},
                 {"toggleGoodTrack", n >= 1}};
    for (const auto& rule : rules)
        if (auto* option =
                dynamic_cast<Halden::Widget::MenuOption*>(root->findWidget(rule.name).get()))
            option->disabled = !rule.enabled;
}

void VantageWidget::hideMarkers(bool resetSelection, double now) {
    const bool lineSelectableNow = effect->getBoolParam("lineSelectable", now);
    for (Feature* m : markers) {
        m->visible = false;
        m->lineSelectable = lineSelectableNow;
        if (resetSelection) m->selected = false;
    }
    if (resetSelection) {
        if (auto* d = childAs<Halden::Widget::DragSelector>("dragSelector")) d->clearBox();
        lastRefreshTime = now;
    }
}

Feature* VantageWidget::markerFor(std::int32_t i, const std::string& text, bool lineSelectable,
                                  bool& created) {
    Feature* m = marker(i);
    created = !m;
    if (!m) {
        // Indices come in ascending order, so the new marker's index is the
        // next slot of the index. Appended at once: nothing reads the child
        // list before this refresh ends.
        auto_ref<Feature> fresh(new Feature(featureWidgetName(i), text));
        addChild(auto_ref<Halden::Widget::Widget>(fresh));
        m = fresh.get();
        markers.push_back(m);
        m->lineSelectable = lineSelectable;
    } else {
        m->setText(text);
    }
    return m;
}

void VantageWidget::refresh(bool resetSelection, bool applyDragRect) {
    perTrackErrorCandidates.clear();
    perFrameErrorCandidates.clear();
    trackDistanceCandidates.clear();

    const double now = effect->getCurrentFrame();
    hideMarkers(resetSelection, now);

    Vantage::VantageDataStore& data = effect->dataStore();
    const MultiView::Scene& scene = data.scene;
    const std::int32_t analysis = effect->getAnalysisState();
    Wrapper::HostI* host = effect->getHost();
    const double t = trackedFrame(now, analysis, host);

    const MultiView::Camera* camera = scene.findCamera(viewAt(t), t);
    const bool solved = isCurrentFrameSolved();

    const std::vector<std::int32_t> selection = selectedFeatureIndices();
    const std::unordered_set<const MultiView::FeatureTrack*> selectedTracks =
        selectedTracksOf(scene.findCamera(viewAt(lastRefreshTime), lastRefreshTime), selection);
    if (lastRefreshTime != now) {
        unpinAllTooltips();
        lastRefreshTime = now;
    }

    updateMenu(selection.size(), solved, !scene.cameras.empty());

    const bool preview = effect->getBoolParam("previewFeatures", t);
    const double aspect = host ? host->getPixelAspectRatio() : 1.0;
    if (!preview || !camera) return;

    const bool keyframesOnly = effect->getBoolParam("keyframePointsOnly", t);
    const bool lineSelectable = effect->getBoolParam("lineSelectable", t);
    Halden::Widget::DragSelector* drag =
        applyDragRect ? childAs<Halden::Widget::DragSelector>("dragSelector") : nullptr;
    const ColourRules rules{Vantage::Choices(*effect, t).display(),
                            solved,
                            !scene.cameras.empty() && analysis == 0 && !effect->trackStatsPending,
                            float(effect->getDoubleParam("maxSolvePerTrackErrorTh", t)),
                            float(effect->getDoubleParam("maxSolvePerFrameErrorTh", t)),
                            float(effect->getDoubleParam("minTrackLifetimeTh", t)),
                            float(effect->getDoubleParam("maxTrackDistanceTh", t))};

    const std::size_t count = camera->features.size();
    if (count > 0) {
        const Vantage::OverlayDetail::LensSwitch lens(
            *effect, double(Vantage::truncateToInt(effect->getCurrentFrame())));
        const TrackWalks walks(scene, *camera, t, aspect, analysis == 0);
        // Room for every new marker at once, so that no push_back after its
        // addChild can fail and the index never lags the child list.
        if (markers.capacity() < count) markers.reserve(count);
        std::ostringstream os;
        for (std::size_t index = 0; index < count; ++index) {
            const MultiView::Feature* f = camera->features[index];
            const MultiView::FeatureTrack* track = f->track;
            const MultiView::Point3D* point = f->point3D();
            bool shown = true;
            if (keyframesOnly && !f->isTrackVerified())
                shown = track && Vantage::OverlayDetail::isKeyframeTrack(*track);

            GmVec2 p = lens.position(*f);
            p.x = float(double(p.x) * aspect);

            MarkerValues values;
            const std::string text =
                analysis == 0 ? markerText(*this, os, *f, index, walks, values) : std::string();
            bool created = false;
            Feature* m = markerFor(std::int32_t(index), text, lineSelectable, created);
            if (!created) values.storeIn(*m);
            m->pointOnly = false;
            m->setPosition(p);
            m->setGroundPlane(point && point->groundPlane);
            m->verified = f->isTrackVerified();
            m->dimmed = solved;

            if (track && shown) m->setTrail(walks.trails[index]);
            m->selected = track && selectedTracks.count(track) != 0;
            if (drag) applyDrag(*drag, *m, lineSelectable, p);

            bool visible = shown;
            m->colour = rules.colourOf(*m, track, track && track->valid, point,
                                       point && point->solved, visible);
            m->visible = visible;
        }
    }
    for (std::size_t k = count; k < markers.size(); ++k) markers[k]->visible = false;
}

}  // namespace Halden
