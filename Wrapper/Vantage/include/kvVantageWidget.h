#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kvAutoRef.h"
#include "kvEventManager.h"
#include "kvGmVec.h"
#include "kvWidget.h"
#include "kvWidgetContainer.h"

namespace Halden {
namespace MultiView {
class FeatureTrack;
}
namespace Vantage {
class VantageEffect;
}
namespace Widget {
class ContextMenu;
class ContextMenuButton;
class DragSelector;
class Feature;
class Manager;
}  // namespace Widget
namespace Wrapper {
class HostI;
}

// The camera-tracking effect's overlay in the composition window: the drag
// selector, the menu button and the context-menu tree, followed by one marker
// per feature of the viewed frame, named by the feature's index in its
// camera's feature list. One widget per overlay manager; its command handlers
// and hot keys live in that manager, so a command acts on the widget of the
// window it came from.
class VantageWidget : public Widget::Widget, public Widget::Container {
public:
    // Where a selected 3D point landed in the layer when the 3D view drew it.
    struct PickRecord {
        GmVec2 position;
        MultiView::FeatureTrack* track;  // not owned
    };
    // Ascending keys; equal keys keep their insertion order.
    using Candidates = std::multimap<float, std::int32_t>;

    // Both must be non-null; the effect outlives the manager's widgets.
    static auto_ref<VantageWidget> create(Vantage::VantageEffect* effect,
                                          Halden::Widget::Manager* manager);
    VantageWidget(Vantage::VantageEffect* effect, Halden::Widget::Manager* manager);
    ~VantageWidget() override;

    // Both bases take the manager; the Widget side hands it to the children.
    void setManager(Halden::Widget::Manager* m) override { Widget::setManager(m); }

    // ---- Drawing and deferred statistics (kvVantageWidgetDraw.cpp) ----
    // Rebuilds the markers, then draws the children.
    void draw() override;
    // Highest child first, the active one last; markers are left out while
    // the effect shows its 3D view.
    void drawChildren() override;
    // Runs the statistics work asked for earlier once the analysis is idle
    // and the scene has cameras.
    void update() override;

    // ---- Refresh (kvVantageWidgetRefresh.cpp) ----
    // The markers of the viewed frame from the effect's in-memory data.
    // resetSelection clears the selection and the drag rectangle first;
    // applyDragRect applies the drag selector's rectangle to the selection.
    void refresh(bool resetSelection, bool applyDragRect);
    // Clears every marker's pinned flag and the count.
    void unpinAllTooltips();
    // At most one tooltip stays pinned: pinning unpins all first.
    void setTooltipPinned(Halden::Widget::Feature& marker, bool on);
    // Indices of the selected markers in child order.
    std::vector<std::int32_t> selectedFeatureIndices() const;
    static std::string featureWidgetName(std::int32_t index);
    // The principal view's camera at the effect's current frame is solved.
    bool isCurrentFrameSolved();
    // 0 red, 0.5 yellow, 1 green; v clamped to [0, 1].
    static Halden::Widget::Rgba colourRamp(float v);
    // The marker of a feature index; null when none was made yet.
    Halden::Widget::Feature* marker(std::int32_t index) const;

    // ---- Pointer events (kvVantageWidgetInput.cpp) ----
    std::int32_t hitTest(GmVec2 point, GmVec2 tolerance) override;
    // Which child takes the pointer; over no child, the drag selector.
    std::int32_t hitTestChildren(GmVec2 point, GmVec2 tolerance) override;
    void penDown(GmVec2 point) override;
    void penDrag(GmVec2 point) override;
    void penUp(GmVec2 point) override;
    // One "Modifier: NAME" line on the standard error stream per known bit.
    static void printModifiers(std::uint32_t modifiers);

    // ---- Selection and scene edits (kvVantageWidgetCommands.cpp) ----
    // The effect's current frame truncated toward zero, and the principal
    // view on a host with several views (else 0).
    std::int32_t currentFrame();
    std::int32_t currentView();
    void removeSelection();
    void requestStatsUpdate();
    void toggleVerifiedSelection();
    void deleteSelectedTracks();
    void addSelectionToGroundPlane();
    void resetGroundPlane();
    void setOriginAtSelection();
    void alignAxis(const float axis[3]);

    // ---- Cycling by error and distance (kvVantageWidgetCycling.cpp) ----
    // Each press selects the next lower group of the measure; false while
    // tracking or without candidates.
    bool cycleErrorPerTrack();
    bool cycleErrorPerFrame();
    bool cycleTrackDistance();
    // A copy of the list into out; false, leaving out alone, when it is empty.
    bool getPerTrackErrorCandidates(Candidates& out) const;
    bool getPerFrameErrorCandidates(Candidates& out) const;
    bool getTrackDistanceCandidates(Candidates& out) const;

    // ---- Solids and null objects (kvVantageWidgetSolids.cpp) ----
    // axis (0, 0, 0) takes the fitted normal, any other replaces it.
    void createSolid(const float axis[3]);
    void createNullObject();
    void createMultipleNullObjects();
    // The layer orientation (rx, ry, rz) in radians, rounded through float
    // degrees, of a plane with normal N and in-plane axis d.
    static GmVec3 planeOrientation(const GmVec3& normal, const GmVec3& axis, bool twoPoints);

    // ---- Effect-side access (kvVantageWidget.cpp) ----
    // Each does nothing (featureWidgetsOf: an empty list) unless the
    // reference is a VantageWidget.
    static void collectSelectedIndices(std::vector<std::int32_t>& out,
                                       const auto_ref<Halden::Widget::Widget>& widget);
    static std::vector<auto_ref<Halden::Widget::Widget>> featureWidgetsOf(
        const auto_ref<Halden::Widget::Widget>& widget);
    static void refreshOverlay(const auto_ref<Halden::Widget::Widget>& widget);
    static void clearPickRecords(const auto_ref<Halden::Widget::Widget>& widget);
    static void addPickRecord(const auto_ref<Halden::Widget::Widget>& widget, GmVec2 position,
                              MultiView::FeatureTrack* track);

    Vantage::VantageEffect* effect;  // not owned
    // The effect's current frame at the last refresh; -1 before the first.
    double lastRefreshTime;
    Candidates perTrackErrorCandidates;
    Candidates perFrameErrorCandidates;
    Candidates trackDistanceCandidates;
    bool statsUpdateRequested;
    // Where the last container hit test found the pointer.
    GmVec2 lastPointerPosition;
    // The number of markers whose tooltip is pinned.
    std::uint32_t pinnedTooltipCount;
    std::vector<PickRecord> pickRecords;

private:
    // The menu tree, its handler registrations and the hot keys
    // (kvVantageWidgetMenus.cpp).
    void buildMenus(Halden::Widget::ContextMenu& root);
    void registerMenuCommands(Halden::Widget::EventManager& events);
    void registerHotKeys(Halden::Widget::Manager& manager);
    // Opens the root menu for a pressed button and greys the options.
    void updateMenu(std::size_t selected, bool solved, bool hasCameras);
    // A refresh's steps (kvVantageWidgetRefresh.cpp): every marker hidden
    // until the viewed frame shows it again, and the marker of a feature
    // index, made when the frame has more features than markers.
    void hideMarkers(bool resetSelection, double now);
    Halden::Widget::Feature* markerFor(std::int32_t index, const std::string& text,
                                       bool lineSelectable, bool& created);
    template <class T>
    T* childAs(const char* name) const;
    // "principalView" - 1 at frame with several views, else 0.
    std::int32_t viewAt(double frame);
    Wrapper::HostI* hostOfEffect() const;

    bool cycle(const Candidates& list, float (Halden::Widget::Feature::*value)() const,
               bool (Halden::Widget::Feature::*has)() const);
    void selectGroup(const Candidates& list, float key);
    // Commits a ground-plane edit: the store, then the camera.
    void commitSceneEdit();

    // Markers by feature index, beside the child list that owns them.
    std::vector<Halden::Widget::Feature*> markers;
};

// Runs the menu options' commands on its widget.
class MenuOptionCommandHandler : public Widget::CommandHandler {
public:
    explicit MenuOptionCommandHandler(VantageWidget* widget) : widget(widget) {}
    bool execute(const std::string& command) override;

    VantageWidget* widget;  // not owned
};

// Runs the hot keys' own commands on its widget.
class KeyDownCallbackHandler : public Widget::CommandHandler {
public:
    KeyDownCallbackHandler(Wrapper::HostI* host, VantageWidget* widget)
        : host(host), widget(widget) {}
    bool execute(const std::string& command) override;

    Wrapper::HostI* host;   // not owned
    VantageWidget* widget;  // not owned
};

}  // namespace Halden
