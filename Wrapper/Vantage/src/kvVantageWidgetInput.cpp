// The overlay's pointer handling: which child takes the pointer, click and
// Shift-click selection of markers, the rubber band, picking in the 3D view
// and the drag from the menu button into the menu it opened.

#include <cmath>
#include <cstdio>
#include <limits>

#include "kvContextMenu.h"
#include "kvContextMenuButton.h"
#include "kvDragSelector.h"
#include "kvFeature.h"
#include "kvFeatureMarker.h"
#include "kvLog.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvVantageEffect.h"
#include "kvVantageOverlayCommon.h"
#include "kvVantageWidget.h"
#include "kvWidgetManager.h"
#include "kvWrapperAESpecific.h"
#include "kvWrapperHost.h"

namespace Halden {

namespace {

using Halden::Widget::DragSelector;
using Halden::Widget::Feature;

// The same bit that printModifiers lists as Shift.
const std::uint32_t kShift = 0x200;

std::uint32_t eventModifiers(Vantage::VantageEffect& effect) {
    Wrapper::HostI* host = effect.getHost();
    // Without a host the modifiers read as 0, so a press counts as a plain click.
    return host ? std::uint32_t(host->getEventModifiers()) : 0u;
}

bool is3DView(Vantage::VantageEffect& effect) {
    return Vantage::Choices(effect, effect.getCurrentFrame()).view() == Vantage::ViewMode::e3D;
}

}  // namespace

void VantageWidget::printModifiers(std::uint32_t modifiers) {
    const struct {
        std::uint32_t bit;
        const char* name;
    } names[] = {{0x100, "Cmd/Ctrl"},
                 {0x200, "Shift"},
                 {0x400, "Caps Lock"},
                 {0x800, "Opt/Alt"},
                 {0x1000, "Mac Ctrl"}};
    // Bits are tested one by one, so 0x300 logs both Cmd/Ctrl and Shift.
    for (const auto& n : names)
        if (modifiers & n.bit) Halden::Log::print("Modifier: %s\n", n.name);
}

std::int32_t VantageWidget::hitTest(GmVec2 point, GmVec2 tolerance) {
    return hitTestChildren(point, tolerance);
}

std::int32_t VantageWidget::hitTestChildren(GmVec2 point, GmVec2 tolerance) {
    // The result of this test lives in active, which later pen events rely on; it is dropped first
    // so that a miss cannot leave an old child in charge.
    active = -1;
    // A pinned tooltip stays while the pointer rests; the pointer is
    // remembered at every hit test, so a rest before the pinning counts too.
    if (point.x != lastPointerPosition.x || point.y != lastPointerPosition.y) unpinAllTooltips();
    lastPointerPosition = point;

    std::int32_t selector = -1;
    for (std::size_t i = 0; i < children.size(); ++i) {
        Halden::Widget::Widget& child = *children[i];
        if (dynamic_cast<DragSelector*>(&child)) {
            // The selector is only noted here and asked last. Tested in turn as an early child, it
            // could take presses meant for markers or the menu.
            if (selector < 0 && child.name == "dragSelector") selector = std::int32_t(i);
            continue;
        }
        if (!child.enabled || !child.visible) continue;
        const std::int32_t r = child.hitTest(point, tolerance);
        // An active hit makes the child the receiver of the pen events that follow. A handled one
        // also ends the search but leaves active at -1.
        if (r == Halden::Widget::hitActive) {
            child.state = Halden::Widget::stateHot;
            active = std::int32_t(i);
            return r;
        }
        if (r == Halden::Widget::hitHandled) return r;
    }
    if (selector < 0) return Halden::Widget::hitNone;
    // Over nothing else the press starts a rubber band.
    active = selector;
    // The selector's own answer is ignored: it is told the position and becomes active in any
    // case.
    children[std::size_t(selector)]->hitTest(point, tolerance);
    return Halden::Widget::hitActive;
}

void VantageWidget::penDown(GmVec2 point) {
    const bool mode3D = is3DView(*effect);
    // Relies on an earlier hitTest having set active. The local reference keeps the child alive
    // while the selection changes below.
    auto_ref<Halden::Widget::Widget> a = activeChild();
    const bool onMenu = a && (dynamic_cast<Halden::Widget::ContextMenuButton*>(a.get()) ||
                              dynamic_cast<Halden::Widget::ContextMenu*>(a.get()));

    if (mode3D && !onMenu) {
        // The 3D view draws no markers: the nearest selected-point record
        // within the pick tolerance names the marker to toggle.
        const GmVec2 p = inverseTransformPoint(point);
        const std::int32_t frame = currentFrame();
        Vantage::VantageDataStore& data = effect->dataStore();
        // With no camera for this view and frame, the press toggles no marker.
        const MultiView::Camera* camera =
            Vantage::OverlayDetail::findCamera(data, viewAt(double(frame)), frame);
        if (camera) {
            const GmVec2 t = containerManager ? containerManager->hitTolerance : GmVec2(10, 10);
            // The limit is the squared diagonal of the tolerance: 10 by 10 gives 200, a radius of
            // about 14.1. An offset of 9 and 10 gives 181 and still counts.
            const float limit = t.x * t.x + t.y * t.y;
            float best = std::numeric_limits<float>::max();
            std::int32_t bestIndex = -1;
            for (const PickRecord& r : pickRecords) {
                const float dx = r.position.x - p.x, dy = r.position.y - p.y;
                const float d2 = dx * dx + dy * dy;
                if (!(d2 < limit)) continue;
                // Marker i stands for feature i of the camera, so the record's track is searched
                // among the features and its index names the marker.
                for (std::size_t i = 0; i < markers.size(); ++i) {
                    const MultiView::Feature* f =
                        Vantage::OverlayDetail::featureAt(*camera, std::int32_t(i));
                    if (!f || f->track != r.track) continue;
                    // The strict comparison lets the earlier candidate win when two are equally
                    // near.
                    if (std::sqrt(d2) < best) {
                        best = std::sqrt(d2);
                        bestIndex = std::int32_t(i);
                    }
                }
            }
            if (Feature* m = bestIndex >= 0 ? marker(bestIndex) : nullptr) {
                m->selected = !m->selected;
                // Selected points are drawn larger in the 3D view.
                Wrapper::HostI* host = effect->getHost();
                // The redraw is asked for only where the host offers the AE-specific interface;
                // elsewhere the toggle stands without it.
                if (Wrapper::AESpecificI* ae = host ? host->getAESpecific() : nullptr)
                    ae->forceRerender();
            }
        }
    }

    if (!mode3D) {
        DragSelector* d = childAs<DragSelector>("dragSelector");
        if (Feature* m = dynamic_cast<Feature*>(a.get())) {
            const std::uint32_t mods = eventModifiers(*effect);
            printModifiers(mods);
            if (mods == 0) {
                // A plain click selects exclusively: all markers are cleared first, then the
                // clicked one is set, so clicking a selected marker keeps it selected.
                for (Feature* other : markers) other->selected = false;
                m->selected = true;
                if (d) {
                    d->setClicked(false);
                    d->clearBox();
                    const GmVec2 q = m->position();
                    d->setBox(GmBox2(q.x, q.x, q.y, q.y));
                    d->setSuppressClick(false);
                }
            } else if (mods == kShift) {
                // Shift changes this marker alone and leaves the rest of the selection as it was.
                m->selected = !m->selected;
                if (d) {
                    if (m->selected) d->setClicked(false);
                    d->setSuppressClick(true);
                }
            } else if (d) {
                // The comparisons are exact: Shift with Cmd/Ctrl is 0x300, matches neither case
                // and leaves the selection alone.
                d->setSuppressClick(false);
            }
        } else if (d && a.get() == d) {
            const std::uint32_t mods = eventModifiers(*effect);
            printModifiers(mods);
            // A press over empty space belongs to the rubber band; Shift is handed on as the
            // suppress flag, and any other state resets it.
            d->setSuppressClick(mods == kShift);
        }
    }

    // The active child gets the press after the selection has been settled, so it already sees the
    // new state.
    penDownActive(point);
    // Toggled marks are cleared on all markers once the press has been passed on, so none carries
    // over into the next.
    for (Feature* m : markers) m->setToggled(false);
}

void VantageWidget::penDrag(GmVec2 point) {
    auto_ref<Halden::Widget::Widget> a = activeChild();
    if (dynamic_cast<Halden::Widget::ContextMenuButton*>(a.get())) {
        // The menu the button opened takes over the rest of the gesture.
        resetAll();
        // The reset drops the button as receiver, and the fresh hit test picks whatever now lies
        // under the pointer, so penDragActive below already goes to it.
        hitTest(point, GmVec2(1.0f, 1.0f));
    }
    penDragActive(point);
    // The reference was taken before any handover, so a drag begun on the button does not refresh
    // here; only one begun on the selector does.
    if (!is3DView(*effect) && a && dynamic_cast<DragSelector*>(a.get())) refresh(false, true);
}

void VantageWidget::penUp(GmVec2 point) {
    penUpActive(point);
}

}  // namespace Halden
