/*
 * Paints the overlay and serves statistics requests that had to wait. Each draw first refreshes
 * the overlay and then paints the visible children, leaving out the markers in 3D mode. The update
 * step looks at two flags, one kept by the effect and one set by requestStatsUpdate, and acts only
 * when cameras exist and no analysis runs.
 */
#include "kvFeatureMarker.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvVantageEffect.h"
#include "kvVantageWidget.h"

namespace Halden {

void VantageWidget::draw() {
    refresh(false, false);
    drawChildren();
}

void VantageWidget::drawChildren() {
    // The 3D view draws the points itself; the markers would lie beside them.
    const bool mode3D =
        Vantage::Choices(*effect, effect->getCurrentFrame()).view() == Vantage::ViewMode::e3D;
    auto drawn = [mode3D](Halden::Widget::Widget& child) {
        if (!child.visible) return;
        if (mode3D && dynamic_cast<Halden::Widget::Feature*>(&child)) return;
        child.draw();
    };
    // Counting down paints low indices last and so on top, matching hitTestChildren, which asks
    // them first. The active child is held back and painted over all others.
    for (std::size_t i = children.size(); i-- > 0;)
        if (std::int32_t(i) != active) drawn(*children[i]);
    if (auto_ref<Halden::Widget::Widget> a = activeChild()) drawn(*a);
}

void VantageWidget::update() {
    // Both requests wait while tracking runs and are served by the first
    // redraw after it.
    if (effect->trackStatsPending) {
        const MultiView::Scene& scene = effect->dataStore().scene;
        if (!scene.cameras.empty() && effect->getAnalysisState() == 0)
            effect->updateTrackStats(true);
    }
    if (statsUpdateRequested) {
        const MultiView::Scene& scene = effect->dataStore().scene;
        // Returning here leaves the request set, so a later update tries again.
        if (scene.cameras.empty() || effect->getAnalysisState() != 0) return;
        effect->updateTrackStats(false);
        const double now = effect->getCurrentFrame();
        const std::int32_t view = viewAt(now);
        for (const MultiView::Camera* c : scene.cameras) {
            if (c->view != view) continue;
            // The first camera of the current view decides alone; the break skips the rest even if
            // that one is not solved.
            if (c->projection.valid) effect->setSolveResults(false);
            break;
        }
        // Cleared last, so a throw in the work above keeps the request alive.
        statsUpdateRequested = false;
    }
}

}  // namespace Halden
