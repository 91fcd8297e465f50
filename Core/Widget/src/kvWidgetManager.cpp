/*
 * Root of a widget tree: it keeps the transform and its inverse, turns pen input into hover, press
 * and drag calls on the active child, and maps hot keys to commands. hoverStep chooses the active
 * child while the pen is up; during a press the choice is frozen. penDown and penUp use the
 * position from the last penMotion, so the motion must be reported first.
 */
#include "kvWidgetManager.h"

#include "kvGLContext.h"
#include "kvWidget.h"

namespace Halden::Widget {

namespace {

OnceLoader extensionLoader;

bool initialiseExtensions() {
    GLContextProvider* provider = glContextProvider();
    return provider && provider->loadExtensions();
}

}  // namespace

Manager::Manager(uint32_t windowKind) : windowKind_(windowKind) {
    // Makes this the manager that later children receive in addChild.
    Container::setManager(this);
    extensionLoader.run(initialiseExtensions);
}

Manager::~Manager() {
    // Widgets that outlive the manager (held elsewhere) must not point at it.
    Container::setManager(nullptr);
}

bool Manager::extensionsInitialised() {
    return extensionLoader.done();
}

void Manager::requestRedraw() {
    if (host) host->requestRedraw();
}

void Manager::multiplyTransform(const GmMatrix33& m) {
    current = current * m;
    updateInverse();
}

// current is unchanged by a push, so the inverse needs no update, unlike in the other transform
// methods.
void Manager::pushTransform() {
    transformStack.push_back(current);
}

void Manager::popTransform() {
    // A pop without a matching push is ignored.
    if (transformStack.empty()) return;
    current = transformStack.back();
    transformStack.pop_back();
    updateInverse();
}

void Manager::setTransform(const GmMatrix33& m) {
    current = m;
    updateInverse();
}

void Manager::updateInverse() {
    inverse = current.inverted();
}

void Manager::hoverStep() {
    // Clears the old hot state before the new test, so two children can't both stay hot.
    resetAll();
    int32_t r = hitTestChildren(penPosition, hitTolerance);
    if (r == hitActive) {
        requestRedraw();
        hot = true;
    } else if (hot) {
        requestRedraw();
        hot = false;
    }
}

bool Manager::penMotion(GmVec2 point) {
    penPosition = point;
    // No hit test while pressed: the active child keeps the drag even when the pen leaves it, and
    // a press that began on nothing stays unhandled until release.
    if (penPressed) {
        if (!hot) return false;
        penDragActive(point);
        requestRedraw();
        return true;
    }
    hoverStep();
    return hot;
}

bool Manager::penDown() {
    penPressed = true;
    if (!hot) return false;
    penDownActive(penPosition);
    requestRedraw();
    return true;
}

void Manager::penUp() {
    penPressed = false;
    // Must come before hoverStep, whose hit test may choose another active child.
    penUpActive(penPosition);
    hoverStep();
}

void Manager::releasePen() {
    if (penPressed) penUp();
}

void Manager::draw() {
    drawChildren();
    updateChildren();
}

void Manager::update() {
    updateChildren();
}

bool Manager::addHotKey(uint32_t key, const std::string& command) {
    // emplace doesn't overwrite: a key that is already bound keeps its command and the result is
    // false.
    return hotKeys.emplace(key, command).second;
}

bool Manager::removeHotKey(uint32_t key, const std::string& command) {
    auto it = hotKeys.find(key);
    if (it == hotKeys.end() || it->second != command) return false;
    hotKeys.erase(it);
    return true;
}

bool Manager::keyDown(uint32_t key) {
    auto it = hotKeys.find(key);
    if (it == hotKeys.end()) return false;
    // Copied because a handler may remove the hot key while the command runs, which would destroy
    // the string in the map.
    std::string command = it->second;
    return eventManager.handleCommand(command);
}

}  // namespace Halden::Widget
