/*
 * Maintains the list of feature markers that the 3D view draws. Leaving the 2D view collects the
 * markers from the overlay widgets and, on hosts that keep data in parameters, saves them as text
 * with a version stamp when they differ from the cached ones. Rendering compares that stamp with
 * renderFeaturesStamp to decide whether to parse the text again. refreshRenderFeatures then moves
 * existing records to another frame, using the scene's cameras and the frame stored with the cache
 * to carry the selection over.
 */
#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>
#include <sstream>

#include "kvFeature.h"
#include "kvFeatureMarker.h"
#include "kvFeatureTrack.h"
#include "kvLog.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvVantageEffect.h"
#include "kvVantageGLView.h"
#include "kvVantageWidget.h"
#include "kvWrapperAESpecific.h"
#include "kvWrapperHost.h"

namespace Halden {
namespace Vantage {

namespace {

// The order that std::lower_bound relies on in refreshRenderFeatures: records must ascend by id
// for the search to find them.
bool byId(const Render3DFeatureData& a, const Render3DFeatureData& b) {
    return a.id < b.id;
}

}  // namespace

bool VantageEffect::toggle2D3D() {
    getHostDescription();  // HostNotAttached without a host
    Wrapper::AESpecificI* specific = getHost()->getAESpecific();
    const bool paramStorage = isParamStorageHost();
    // Where data lives in parameters, the switch is refused, in either direction, unless the host
    // can supply a layer transform for the current frame; nothing has been changed at that point.
    if (paramStorage) {
        std::string name;
        Camera3D camera;
        if (!specific || !specific->getLayerTransform(name, camera, getCurrentFrame())) {
            sendMessage(needCameraMessage(), 2, std::string());
            return false;
        }
    }
    const ViewMode view = Choices(*this, getCurrentFrame()).view();
    if (view == ViewMode::e2D) {
        if (paramStorage) {
            std::stable_sort(renderFeatures.features.begin(), renderFeatures.features.end(), byId);
            // Two hashes around the collection tell whether the markers changed, so an unchanged
            // set leaves the stored text and its stamp alone and causes no reload.
            RollingHash before(8), after(8);
            renderFeaturesHash(renderFeatures, before);
            collectRenderFeatures();
            renderFeaturesHash(renderFeatures, after);
            if (before != after) saveRenderFeatures();
        }
        setIntParam("toggle2D3DSelect", std::int32_t(ViewMode::e3D));
    } else {
        setIntParam("toggle2D3DSelect", std::int32_t(ViewMode::e2D));
    }
    // The view parameter is already switched here, so false means only that no rerender was
    // forced.
    return specific ? specific->forceRerender() : false;
}

void VantageEffect::renderFeaturesHash(const Render3DFeatureContainer& cache, RollingHash& hash) {
    // Positions go through the stream's default six significant digits, so a move from 0.1234561
    // to 0.1234562 gives the same hash. The cache's frame is not part of the text and cannot
    // trigger a save by itself.
    std::ostringstream os;
    for (const Render3DFeatureData& r : cache.features)
        os << r.id << ' ' << r.position.x << ' ' << r.position.y << ' ' << r.selected << ' '
           << r.spareFlag << '\n';
    hash.reset();
    hash.add(os.str());
}

void VantageEffect::collectRenderFeatures() {
    renderFeatures.features.clear();
    // In the overlay's child order; without an overlay widget, none.
    for (const auto_ref<Widget::Widget>& child : VantageWidget::featureWidgetsOf(overlayWidget)) {
        const Widget::Feature* marker = dynamic_cast<const Widget::Feature*>(child.get());
        if (!marker) continue;
        // The id is the number at the start of the marker's name: "12" gives 12, and a name that
        // does not start with a number gives 0.
        std::istringstream in(marker->name);
        std::int32_t id = 0;
        in >> id;
        renderFeatures.features.emplace_back(id, marker->position(), false, marker->selected);
    }
    // refreshRenderFeatures looks up the old camera by this frame, so it must belong to the ids
    // collected above.
    renderFeatures.frame = getCurrentFrame();
}

bool VantageEffect::writeRenderFeatures(const Render3DFeatureContainer& cache, std::ostream& os) {
    try {
        saveRenderFeatureArchive(os, cache);
        return true;
    } catch (...) {
        Log::notice("Exception thrown when saving\n");
    }
    return false;
}

bool VantageEffect::saveRenderFeatures() {
    getHostDescription();  // HostNotAttached without a host
    if (!isParamStorageHost()) return false;
    // Written to a local stream first, so a failed archive leaves both parameters as they were.
    std::ostringstream os;
    if (!writeRenderFeatures(renderFeatures, os)) return false;
    // The stamp after the text, so a reader that sees it sees the text too.
    std::string current;
    getStringParam("renderFeaturesVersion", current);
    // clock() can return the same tick twice, and a repeated stamp would hide the new text from
    // readers. With a tick of 5000, a stored stamp of 5000 and a loaded one of 5001, the result is
    // 5002. The value -1 is skipped as well, being what clock() returns on failure.
    long long value = static_cast<long long>(std::clock());
    while (std::to_string(value) == current || std::to_string(value) == renderFeaturesStamp ||
           value == -1)
        ++value;
    const std::string stamp = std::to_string(value);
    setStringParam("renderFeatures", os.str());
    setStringParam("renderFeaturesVersion", stamp);
    // Remembering our own stamp keeps the next render from parsing the text that was just written.
    renderFeaturesStamp = stamp;
    return true;
}

void VantageEffect::refreshRenderFeatures() {
    VantageDataStore& data = dataStore();
    const double now = getCurrentFrame();
    // While an analysis runs, the camera is taken from the neighbouring frame: at frame 10, state
    // 1 reads frame 9 and state 2 reads frame 11. The cache is still labelled with the current
    // frame.
    double t = now;
    if (analysisState == 1) t -= 1.0;
    if (analysisState == 2) t += 1.0;

    std::set<std::int32_t> selectedIds;
    for (const Render3DFeatureData& r : renderFeatures.features)
        if (r.selected) selectedIds.insert(r.id);

    const bool severalViews = getNumberOfViews() > 1;
    // The parameter counts views from 1, the scene from 0. The old view is read at the cached
    // frame because the principal view may differ there.
    const std::int32_t newView = severalViews ? getIntParam("principalView", t) - 1 : 0;
    const std::int32_t oldView =
        severalViews ? getIntParam("principalView", renderFeatures.frame) - 1 : 0;
    MultiView::Camera* camera = data.scene.findCamera(newView, t);
    MultiView::Camera* old = data.scene.findCamera(oldView, renderFeatures.frame);

    // Tracks, not indices, carry the selection: a feature's index changes
    // from frame to frame.
    std::set<const MultiView::FeatureTrack*> selectedTracks;
    if (old)
        for (std::int32_t id : selectedIds)
            if (id >= 0 && std::size_t(id) < old->features.size() && old->features[id]->track)
                selectedTracks.insert(old->features[id]->track);

    // Only after the old view and camera were looked up with the previous frame. Without a new
    // camera, the records keep their positions and selection.
    renderFeatures.frame = now;
    if (!camera || camera->features.empty()) return;

    const bool corrected = isUndistortOn();
    LensDistortion::LensModel lens;
    if (corrected) lens = readLensModel();
    const float aspect = float(getPixelAspectRatio());
    std::vector<Render3DFeatureData>& records = renderFeatures.features;
    for (std::size_t i = 0; i < camera->features.size(); ++i) {
        const MultiView::Feature* feature = camera->features[i];
        auto it =
            std::lower_bound(records.begin(), records.end(),
                             Render3DFeatureData(std::int32_t(i), GmVec2(), false, false), byId);
        // Only records already in the cache are updated; features without one are not added.
        if (it == records.end() || it->id != std::int32_t(i)) continue;
        GmVec2 p = corrected ? camera->correctedFeaturePosition(feature, lens) : feature->position;
        // Widens x by the pixel aspect ratio: with a ratio of 2, x = 0.25 becomes 0.5.
        p.x *= aspect;
        it->position = p;
        // Carries the ground plane mark of the track's point; without a track or a point it is
        // false.
        it->spareFlag =
            feature->track && feature->track->point && feature->track->point->groundPlane;
        // If the selected track had index 3 in the old frame and has index 5 now, record 5 becomes
        // selected and record 3 follows its own track.
        it->selected = feature->track && selectedTracks.count(feature->track) != 0;
    }
}

}  // namespace Vantage
}  // namespace Halden
