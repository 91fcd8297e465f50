// The overlay's two command handlers and the actions on the selection and
// the scene: delete, verify, deselect, statistics and the ground plane.
// Nothing here catches: what an action changed before a throw stays.

#include <cstdio>
#include <string>

#include "kvFeatureMarker.h"
#include "kvLog.h"
#include "kvVantageEffect.h"
#include "kvVantageUtilities.h"
#include "kvVantageWidget.h"

namespace Halden {

namespace {
const float kAxisX[3] = {1.0f, 0.0f, 0.0f};
const float kAxisY[3] = {0.0f, 1.0f, 0.0f};
const float kAxisZ[3] = {0.0f, 0.0f, 1.0f};
// Names no axis. The plain create solid commands of both handlers pass it, while the XY, YZ and ZX
// entries pass a real one.
const float kFittedNormal[3] = {0.0f, 0.0f, 0.0f};
}  // namespace

std::int32_t VantageWidget::currentFrame() {
    // The host's time may be fractional: 12.9 counts as frame 12.
    return Vantage::truncateToInt(effect->getCurrentFrame());
}

std::int32_t VantageWidget::currentView() {
    // The view is read at the whole frame, so that view and frame handed to the effect together
    // belong to the same moment.
    return viewAt(double(currentFrame()));
}

// ---- Selection ------------------------------------------------------------------------

void VantageWidget::removeSelection() {
    // This runs over all markers and not over the selected indices, so nothing has to be looked
    // up. It precedes the collecting below, which is meant to see the emptied selection.
    for (Halden::Widget::Feature* m : markers) m->selected = false;
    unpinAllTooltips();
    // The 3D view's record of the selected points follows at once.
    if (effect->isParamStorageHost()) {
        effect->collectRenderFeatures();
        effect->saveRenderFeatures();
    }
}

void VantageWidget::requestStatsUpdate() {
    // Only a flag is set, so several requests before the next update cost one computation.
    // VantageWidget::update does the work and keeps the flag while an analysis runs.
    statsUpdateRequested = true;
}

void VantageWidget::toggleVerifiedSelection() {
    const std::int32_t f = currentFrame();
    const std::int32_t v = currentView();
    const std::vector<std::int32_t> selection = selectedFeatureIndices();
    // An empty selection can arrive here from the menu, which does not test for one; the hot key
    // does. The save below is skipped in that case.
    effect->toggleVerifiedTracks(selection, v, f);
    // The flag lives in the store: unsaved it would be lost with the project.
    if (!selection.empty()) effect->saveDataStore();
}

void VantageWidget::deleteSelectedTracks() {
    const std::int32_t f = currentFrame();
    const std::int32_t v = currentView();
    // Selection, view and frame are taken before the deletion, because the indices describe the
    // markers as they stand now. The copy also tells afterwards whether there was anything to
    // save.
    const std::vector<std::int32_t> selection = selectedFeatureIndices();
    effect->deleteTracks(selection, v, f);
    unpinAllTooltips();
    // The overlay is brought up to date before the render features are collected, so that deleted
    // tracks do not enter the saved record.
    refresh(true, false);
    if (!selection.empty() && effect->isParamStorageHost()) {
        effect->collectRenderFeatures();
        effect->saveDataStore();
        effect->saveRenderFeatures();
    }
}

// ---- Ground plane ---------------------------------------------------------------------

void VantageWidget::commitSceneEdit() {
    // Common end of the ground plane, origin and axis actions. The store is saved before the host
    // side is touched, so if the save throws, neither branch below runs.
    effect->saveDataStore();
    // With a host camera present the scene is created through the effect; without one only the
    // camera data is set.
    if (effect->hostCameraExists())
        effect->createScene();
    else
        effect->setCameraData();
}

void VantageWidget::addSelectionToGroundPlane() {
    const std::vector<std::int32_t> selection = selectedFeatureIndices();
    // An empty selection is passed on as it is, and the commit follows regardless.
    effect->addToGroundPlane(selection, currentView(), currentFrame());
    commitSceneEdit();
}

void VantageWidget::resetGroundPlane() {
    effect->resetGroundPlane();
    commitSceneEdit();
}

void VantageWidget::setOriginAtSelection() {
    const std::vector<std::int32_t> selection = selectedFeatureIndices();
    // Guards front() on an empty list and also spares the save and the scene update when there is
    // no point to use.
    if (selection.empty()) return;
    // One point defines the origin: of a selection 7, 12 only index 7 is used.
    effect->setOriginAtFeature(selection.front(), currentView(), currentFrame());
    commitSceneEdit();
}

void VantageWidget::alignAxis(const float axis[3]) {
    const std::vector<std::int32_t> selection = selectedFeatureIndices();
    // Unlike the origin, the axis is given the whole selection. The axis pointer comes from the
    // constants at the top, which outlive the call.
    effect->alignAxisToSelection(axis, selection, currentView(), currentFrame());
    commitSceneEdit();
}

// ---- Dispatch -------------------------------------------------------------------------

bool MenuOptionCommandHandler::execute(const std::string& c) {
    VantageWidget& w = *widget;
    Vantage::VantageEffect& e = *w.effect;
    // Names are compared exactly, case included, and differ from those of the key handler:
    // "Execute Cycle Per Track" here is "Cycle Error Per Track" there. Renaming a command means
    // changing its registration too.
    if (c == "Execute delete") {
        w.deleteSelectedTracks();
    } else if (c == "Execute Cycle Per Track") {
        // The three cycle commands pass on their own result, which is false while an analysis runs
        // or when there are no candidates. The other known commands report true even if they
        // changed nothing.
        return w.cycleErrorPerTrack();
    } else if (c == "Execute Cycle Per Frame") {
        return w.cycleErrorPerFrame();
    } else if (c == "Execute Cycle Per Track Distance") {
        return w.cycleTrackDistance();
    } else if (c == "Execute Remove Selection") {
        w.removeSelection();
    } else if (c == "Execute Update Stats") {
        w.requestStatsUpdate();
    } else if (c == "Execute Toggle Good Track") {
        w.toggleVerifiedSelection();
    } else if (c == "Switch render mode") {
        e.toggle2D3D();
    } else if (c == "Execute Set On Ground Plane") {
        w.addSelectionToGroundPlane();
    } else if (c == "Execute Reset Ground Plane") {
        w.resetGroundPlane();
    } else if (c == "Execute Set Origin") {
        w.setOriginAtSelection();
    } else if (c == "Execute Set X") {
        w.alignAxis(kAxisX);
    } else if (c == "Execute Set Y") {
        w.alignAxis(kAxisY);
    } else if (c == "Execute Set Z") {
        w.alignAxis(kAxisZ);
    } else if (c == "Execute create solid") {
        w.createSolid(kFittedNormal);
    } else if (c == "Execute create solid XY") {
        // The axis is the plane's normal, the one missing from its name: XY takes Z, YZ takes X
        // and ZX takes Y.
        w.createSolid(kAxisZ);
    } else if (c == "Execute create solid YZ") {
        w.createSolid(kAxisX);
    } else if (c == "Execute create solid ZX") {
        w.createSolid(kAxisY);
    } else if (c == "Execute null object") {
        w.createNullObject();
    } else if (c == "Execute multiple null objects") {
        w.createMultipleNullObjects();
    } else if (c == "Execute Track Features") {
        e.trackFeatures();
    } else if (c == "Execute Solve Camera") {
        e.solveCameraAndUpdate();
    } else if (c == "Execute Create Scene") {
        e.onCreateScene();
    } else {
        // False tells the caller that the command is not one of this handler's.
        return false;
    }
    return true;
}

bool KeyDownCallbackHandler::execute(const std::string& c) {
    Halden::Log::print("Executing command:  \"%s\"\n", c.c_str());
    VantageWidget& w = *widget;
    // Both conditions are read before anything changes.
    auto createAllowed = [&w] {
        // The selection is tested first, so the solve state is not asked for when nothing is
        // selected. The lambda runs only inside the create commands.
        return !w.selectedFeatureIndices().empty() && w.isCurrentFrameSolved();
    };
    if (c == "Cycle Error Per Track") return w.cycleErrorPerTrack();
    if (c == "Cycle Error Per Frame") return w.cycleErrorPerFrame();
    if (c == "Cycle Track Distance") return w.cycleTrackDistance();
    if (c == "Remove Selection") {
        w.removeSelection();
        return true;
    }
    if (c == "Update Stats") {
        w.requestStatsUpdate();
        return true;
    }
    if (c == "Create Solid") {
        // A refused command returns false with nothing changed, just as an unknown one does.
        if (!createAllowed()) return false;
        w.createSolid(kFittedNormal);
        return true;
    }
    if (c == "Create Null") {
        if (!createAllowed()) return false;
        w.createNullObject();
        return true;
    }
    if (c == "Create Multiple Nulls") {
        if (!createAllowed()) return false;
        w.createMultipleNullObjects();
        return true;
    }
    if (c == "Toggle Verified Track") {
        // An empty selection counts as not handled here, whereas the menu's command returns true
        // for it.
        if (w.selectedFeatureIndices().empty()) return false;
        w.toggleVerifiedSelection();
        return true;
    }
    return false;
}

}  // namespace Halden
