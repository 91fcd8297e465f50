#pragma once

#include <string>
#include <vector>

#include "kvWidget.h"

namespace Halden::Widget {

// The rubber band: takes every press, follows the drag and keeps the dragged
// rectangle, in the coordinates the inverse view transform gives, for its
// owner to read. It selects nothing itself.
class DragSelector : public Widget {
public:
    explicit DragSelector(const std::string& name);
    ~DragSelector() override;

    int32_t hitTest(GmVec2 point, GmVec2 tolerance) override;
    void penDown(GmVec2 point) override;
    void penUp(GmVec2 point) override;
    void penDrag(GmVec2 point) override;
    void draw() override;

    // Bounds included.
    bool contains(GmVec2 p) const;
    bool containsAny(const std::vector<GmVec2>& points) const;
    bool hasArea() const;
    void setBox(const GmBox2& b) { box = b; }
    void clearBox() { box = GmBox2(); }
    bool isClicked() const { return clicked; }
    void setClicked(bool c) { clicked = c; }
    bool isClickSuppressed() const { return suppressClick; }
    void setSuppressClick(bool s) { suppressClick = s; }

    GmVec2 anchor;
    // The last press has not turned into a drag.
    bool clicked = false;
    GmBox2 box;
    bool drawBand = true;
    bool dragging = false;
    // A press leaves clicked as it was.
    bool suppressClick = false;
};

}  // namespace Halden::Widget
