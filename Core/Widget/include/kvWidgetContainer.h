#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvAutoRef.h"
#include "kvGmVec.h"

namespace Halden::Widget {

class Manager;
class Widget;

// An ordered list of child widgets with one active child. Not a widget itself:
// classes that are both combine it with a widget base, so its routing
// operations carry names of their own beside the widget's slots.
class Container {
public:
    Container() = default;
    virtual ~Container();

    // The first visible, enabled child answering 1 becomes active (and hot);
    // a child answering 2 stops the search with no active child.
    virtual int32_t hitTestChildren(GmVec2 point, GmVec2 tolerance);
    // Every child idle and reset, nested containers too.
    virtual void resetAll();
    // Last to first, the active child last of all, so the first lies on top.
    virtual void drawChildren();
    virtual void updateChildren();
    // Pen events go to the active child only.
    virtual void penDownActive(GmVec2 point);
    virtual void penUpActive(GmVec2 point);
    virtual void penDragActive(GmVec2 point);
    // addReference false adopts the caller's reference. A null widget is refused.
    virtual void addChild(Widget* widget, bool addReference);
    virtual void addChild(auto_ref<Widget> child);
    // Passes the manager on through the whole tree.
    virtual void setManager(Manager* manager);

    auto_ref<Widget> activeChild() const;
    // A direct child wins over a deeper widget of the same name.
    auto_ref<Widget> findWidget(const std::string& name) const;
    // On every descendant that is not itself a container.
    void setBlendingOff(bool off);

    Manager* containerManager = nullptr;  // not owned
    std::vector<auto_ref<Widget>> children;
    int32_t active = -1;
};

}  // namespace Halden::Widget
