#pragma once

#include <string>

#include "kvTextLabel.h"
#include "kvWidgetContainer.h"

namespace Halden::Widget {

// A menu entry: a label and the command sent through the manager's event
// manager when the pen is released on it.
class MenuOption : public TextLabel {
public:
    MenuOption(const std::string& name, const std::string& label, const std::string& command);
    ~MenuOption() override;

    // Wider than the highlight box: padX either side of the text run, padBelow
    // under the baseline; the tolerance is not used.
    int32_t hitTest(GmVec2 point, GmVec2 tolerance) override;
    void penDown(GmVec2 point) override;
    void penUp(GmVec2 point) override;
    void draw() override;

    std::string command;
    GmBox2 box;  // highlight rectangle, set by the menu's layout
    float width = 0.0f;
    bool disabled = false;
    float padX = 20.0f;
    float padBelow = 4.0f;
};

// A pop-up menu: its own label and a container of options and submenus. An
// empty label makes a root menu, which takes every point while it is visible;
// a submenu is one row of its parent and opens beside it while hovered.
class ContextMenu : public TextLabel, public Container {
public:
    ContextMenu(const std::string& name, const std::string& label);
    ~ContextMenu() override;

    bool isRoot() const { return text.empty(); }
    // Lays the menu out for the current viewport (run by draw when needed).
    void arrange();
    // Places the items in the current box with the given width.
    void placeItems(float width);
    // No submenu open, every item idle.
    void resetItems();
    // Hidden, nothing open or chosen.
    void close();

    int32_t hitTest(GmVec2 point, GmVec2 tolerance) override;
    void penDown(GmVec2 point) override;
    void penUp(GmVec2 point) override;
    void penDrag(GmVec2 point) override;
    void draw() override;
    void setManager(Manager* manager) override { Widget::setManager(manager); }

    GmBox2 box;
    float textIndent = 20.0f;
    float padY = 3.0f;
    float spacing = 0.0f;
    GmVec2 lastViewport;
    GmVec2 anchor;
    bool needsLayout = true;
    float inset = 3.0f;
    float padBelow = 4.0f;
    bool opensDown = false;
    bool disabled = false;
    GmBox2 labelBox;

    // Shared by every menu of the process.
    static std::string openSubmenu;
    static bool optionChosen;
    static bool menuOpen;
};

}  // namespace Halden::Widget
