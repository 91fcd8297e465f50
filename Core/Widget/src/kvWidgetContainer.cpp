/*
 * Holds child widgets and passes hit tests, drawing, updates and pen events to them.
 * hitTestChildren chooses the active child, and the pen methods then talk to that child alone
 * until the next hit test. Children are tested from first to last but drawn from last to first,
 * with the active one on top, so the first child is both frontmost and first to be hit. The loops
 * hold a reference to the child they call, which keeps it alive if the call removes it from the
 * list.
 */
#include "kvWidgetContainer.h"

#include "kvWidget.h"

namespace Halden::Widget {

Container::~Container() = default;

int32_t Container::hitTestChildren(GmVec2 point, GmVec2 tolerance) {
    // Cleared first, so a miss or hitHandled leaves no active child.
    active = -1;
    for (std::size_t i = 0; i < children.size(); ++i) {
        auto_ref<Widget> child = children[i];
        if (!child->visible || !child->enabled) continue;
        int32_t r = child->hitTest(point, tolerance);
        if (r == hitActive) {
            child->state = stateHot;
            active = static_cast<int32_t>(i);
            return hitActive;
        }
        // Ends the search without making the child active, so it gets no pen events from this
        // container.
        if (r == hitHandled) return hitHandled;
    }
    return hitNone;
}

void Container::resetAll() {
    // Index loop with the size read afresh each time: a child may change the list during its call,
    // which would invalidate iterators.
    for (std::size_t i = 0; i < children.size(); ++i) {
        auto_ref<Widget> child = children[i];
        child->state = stateIdle;
        child->reset();
        if (auto* c = dynamic_cast<Container*>(child.get())) c->resetAll();
    }
}

void Container::drawChildren() {
    // i-- > 0 tests before it decrements, so the unsigned index stops after 0 and an empty list is
    // skipped.
    for (std::size_t i = children.size(); i-- > 0;) {
        if (static_cast<int32_t>(i) == active) continue;
        auto_ref<Widget> child = children[i];
        if (child->visible) child->draw();
    }
    auto_ref<Widget> a = activeChild();
    if (a && a->visible) a->draw();
}

void Container::updateChildren() {
    for (std::size_t i = 0; i < children.size(); ++i) {
        auto_ref<Widget> child = children[i];
        child->update();
    }
}

void Container::penDownActive(GmVec2 point) {
    auto_ref<Widget> a = activeChild();
    if (!a) return;
    // State and pressPoint are set before the call, so the child's penDown can already read them.
    a->state = statePressed;
    a->pressPoint = point;
    a->penDown(point);
}

void Container::penUpActive(GmVec2 point) {
    auto_ref<Widget> a = activeChild();
    if (!a) return;
    a->penUp(point);
    // Idle comes after penUp, so the handler still sees the state from the press.
    a->state = stateIdle;
}

void Container::penDragActive(GmVec2 point) {
    auto_ref<Widget> a = activeChild();
    if (a) a->penDrag(point);
}

void Container::addChild(Widget* widget, bool addReference) {
    if (!widget) return;
    if (addReference) widget->addRef();
    children.emplace_back(widget);
    widget->setManager(containerManager);
}

void Container::addChild(auto_ref<Widget> child) {
    if (!child) return;
    // The raw pointer is taken before the move, which leaves child empty.
    Widget* w = child.get();
    children.push_back(std::move(child));
    w->setManager(containerManager);
}

// Remembers the manager for children added later and passes it to the present ones.
void Container::setManager(Manager* manager) {
    containerManager = manager;
    for (std::size_t i = 0; i < children.size(); ++i) {
        auto_ref<Widget> child = children[i];
        child->setManager(manager);
    }
}

auto_ref<Widget> Container::activeChild() const {
    // active is an index that can outlive a change to the list, so it is checked against the
    // current size.
    if (active < 0 || static_cast<std::size_t>(active) >= children.size()) return {};
    return children[static_cast<std::size_t>(active)];
}

// All direct children are compared before any nested container is searched, so a direct child wins
// over a deeper one of the same name.
auto_ref<Widget> Container::findWidget(const std::string& name) const {
    for (const auto_ref<Widget>& child : children)
        if (child->name == name) return child;
    for (const auto_ref<Widget>& child : children)
        if (auto* c = dynamic_cast<const Container*>(child.get()))
            if (auto_ref<Widget> found = c->findWidget(name)) return found;
    return {};
}

void Container::setBlendingOff(bool off) {
    for (const auto_ref<Widget>& child : children) {
        // A child that is itself a container passes the switch on to its children rather than
        // taking it.
        if (auto* c = dynamic_cast<Container*>(child.get()))
            c->setBlendingOff(off);
        else
            child->blendingOff = off;
    }
}

}  // namespace Halden::Widget
