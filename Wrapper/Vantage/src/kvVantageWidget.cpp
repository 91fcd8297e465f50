/*
 * Builds the overlay's fixed children and lets effect-side code reach an overlay through a generic
 * widget reference. Construction fills a hidden context menu and registers its commands and the
 * hot keys with the manager. The access functions first check that the widget really is an overlay
 * and otherwise do nothing or return an empty list. Through them the pick records are filled that
 * penDown later searches in the 3D view.
 */
#include "kvVantageWidget.h"

#include "kvContextMenu.h"
#include "kvContextMenuButton.h"
#include "kvDragSelector.h"
#include "kvFeatureMarker.h"
#include "kvVantageEffect.h"
#include "kvWidgetManager.h"
#include "kvWrapperHost.h"

namespace Halden {

auto_ref<VantageWidget> VantageWidget::create(Vantage::VantageEffect* effect,
                                              Halden::Widget::Manager* manager) {
    return auto_ref<VantageWidget>(new VantageWidget(effect, manager));
}

VantageWidget::VantageWidget(Vantage::VantageEffect* effect, Halden::Widget::Manager* manager)
    : Widget(""),
      effect(effect),
      lastRefreshTime(-1.0),
      statsUpdateRequested(false),
      lastPointerPosition(0.0f, 0.0f),
      pinnedTooltipCount(0) {
    setManager(manager);
    addChild(auto_ref<Halden::Widget::Widget>(new Halden::Widget::DragSelector("dragSelector")));

    auto_ref<Halden::Widget::ContextMenu> root(new Halden::Widget::ContextMenu("ContextMenu", ""));
    // The menu is filled before it becomes a child of this widget, so it is given the manager
    // directly.
    root->setManager(manager);
    root->visible = false;
    buildMenus(*root);

    addChild(auto_ref<Halden::Widget::Widget>(
        new Halden::Widget::ContextMenuButton("contextMenuButton")));
    registerMenuCommands(manager->eventManager);
    // Child order matters: hitTestChildren walks upwards and asks the button before the menu,
    // while drawChildren walks downwards and paints the menu earlier unless it is active.
    addChild(auto_ref<Halden::Widget::Widget>(root));
    registerHotKeys(*manager);
}

VantageWidget::~VantageWidget() = default;

Wrapper::HostI* VantageWidget::hostOfEffect() const {
    return effect->getHost();
}

std::int32_t VantageWidget::viewAt(double frame) {
    if (!effect->getHost() || effect->getNumberOfViews() <= 1) return 0;
    // A host with several views that offers no principalView shows the first.
    if (!effect->hasParam("principalView")) return 0;
    // The parameter counts views from 1 and the cameras from 0, so a value of 2 means view 1.
    return effect->getIntParam("principalView", frame) - 1;
}

template <class T>
T* VantageWidget::childAs(const char* name) const {
    return dynamic_cast<T*>(findWidget(name).get());
}
// The template body is visible only in this source file, so each type that other files ask for
// needs its own instantiation here.
template Halden::Widget::DragSelector* VantageWidget::childAs(const char*) const;
template Halden::Widget::ContextMenu* VantageWidget::childAs(const char*) const;
template Halden::Widget::ContextMenuButton* VantageWidget::childAs(const char*) const;

Halden::Widget::Feature* VantageWidget::marker(std::int32_t index) const {
    // An index outside the list gives null, which cycling and picking test for before use.
    if (index < 0 || std::size_t(index) >= markers.size()) return nullptr;
    return markers[std::size_t(index)];
}

// ---- Effect-side access ---------------------------------------------------------------

namespace {
// A reference of its own for the call, so that the caller may drop its one.
auto_ref<VantageWidget> asOverlay(const auto_ref<Widget::Widget>& widget) {
    VantageWidget* w = dynamic_cast<VantageWidget*>(widget.get());
    // The auto_ref takes over the reference it is handed, as in create, so one is added here for
    // it to release.
    if (w) w->addRef();
    return auto_ref<VantageWidget>(w);
}
}  // namespace

void VantageWidget::collectSelectedIndices(std::vector<std::int32_t>& out,
                                           const auto_ref<Halden::Widget::Widget>& widget) {
    // A widget that is no overlay leaves out untouched; otherwise its old contents are replaced,
    // not extended.
    if (auto_ref<VantageWidget> w = asOverlay(widget)) out = w->selectedFeatureIndices();
}

std::vector<auto_ref<Halden::Widget::Widget>> VantageWidget::featureWidgetsOf(
    const auto_ref<Halden::Widget::Widget>& widget) {
    // This is a copy of the whole child list, selector and menu included, so a caller that wants
    // markers has to sort them out by type.
    if (auto_ref<VantageWidget> w = asOverlay(widget)) return w->children;
    return {};
}

void VantageWidget::refreshOverlay(const auto_ref<Halden::Widget::Widget>& widget) {
    if (auto_ref<VantageWidget> w = asOverlay(widget)) w->refresh(false, false);
}

void VantageWidget::clearPickRecords(const auto_ref<Halden::Widget::Widget>& widget) {
    if (auto_ref<VantageWidget> w = asOverlay(widget)) w->pickRecords.clear();
}

// Records are appended without a check for duplicates, so a new set starts with clearPickRecords.
// The track pointer serves penDown only as an identity to compare.
void VantageWidget::addPickRecord(const auto_ref<Halden::Widget::Widget>& widget, GmVec2 position,
                                  MultiView::FeatureTrack* track) {
    if (auto_ref<VantageWidget> w = asOverlay(widget))
        w->pickRecords.push_back(PickRecord{position, track});
}

}  // namespace Halden
