#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvAutoRef.h"
#include "kvFont.h"
#include "kvRefCounter.h"
#include "kvWidgetDraw.h"

namespace Halden {
namespace Param {
class ParamSet;
}

namespace Widget {

class Manager;

// Hit-test results.
enum HitResult : int32_t {
    hitNone = 0,
    // The widget becomes the container's active child.
    hitActive = 1,
    // The widget dealt with the point itself; the search stops, nothing is active.
    hitHandled = 2,
};

// Interaction states.
enum WidgetState : uint32_t { stateIdle = 0, stateHot = 1, statePressed = 2 };

// Where a tooltip is drawn: its text lines, the raster position of the first
// one, the line spacing and the filled box behind it.
struct TooltipLayout {
    std::vector<std::string> lines;
    GmVec2 position;
    float lineSpacing = 0.0f;
    GmBox2 box;
};

// Base of every overlay element. Shared through auto_ref; draws nothing itself
// but its tooltip. Transform questions go to the manager's drawing side once the
// widget has a manager.
class Widget : public virtual KvRefCounter, public Draw {
public:
    explicit Widget(const std::string& name);
    ~Widget() override;

    // Also hands the manager down when the widget is a container.
    void setManager(Manager* manager);
    bool showsTooltip() const;
    Param::ParamSet* paramSet() const;
    // Asks the manager's host when askHost is set; false otherwise.
    bool getViewport(float out[3]) const;

    // Draws the tooltip near tooltipPosition, kept inside the viewport; needs a
    // current GL context and the font "default".
    void drawTooltip();
    // The tooltip of text at pen position p, moved to stay 2.5 inside the viewport.
    static TooltipLayout layoutTooltip(const KvFont& font, const std::string& text, GmVec2 p,
                                       GmVec2 viewport);

    virtual GmVec2 tooltipPosition(KvFont* font);
    virtual int32_t hitTest(GmVec2 point, GmVec2 tolerance);
    virtual void reset();
    virtual void penDown(GmVec2 point);
    virtual void penUp(GmVec2 point);
    virtual void penDrag(GmVec2 point);
    virtual void draw();
    virtual void update();

    std::string name;
    std::string tooltip;
    uint32_t state = stateIdle;
    bool enabled = true;
    bool visible = true;
    Manager* manager = nullptr;  // not owned
    bool askHost = true;
    Rgba colour = {1.0f, 1.0f, 1.0f, 0.0f};
    GmVec2 pressPoint;
    uint32_t tooltipFontSize = 12;
    bool tooltipBox = true;
    bool tooltipOutline = false;
    Rgba tooltipColour = {0.0f, 0.0f, 0.0f, 1.0f};
    bool alwaysShowTooltip = false;
};

}  // namespace Widget
}  // namespace Halden
