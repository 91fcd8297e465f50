#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kvDestructible.h"
#include "kvEventManager.h"
#include "kvWidgetContainer.h"
#include "kvWidgetDraw.h"
#include "kvWidgetHost.h"

namespace Halden {
namespace Param {
class ParamSet;
}

namespace Widget {

// Root of one host window's overlay: the container of its top-level widgets,
// the end of every widget's chain of drawing parents (it holds the view
// transform stack), the pen state machine, the hot keys and the command
// bindings. The effect's list of overlay managers owns it and deletes it
// through KvDestructible.
class Manager : public KvDestructible, public Container, public Draw {
public:
    Manager() : Manager(0) {}
    // 0 composition, 1 layer, 2 effect controls. Initialises the GL extension
    // loader once per process (retried by later managers after a failure).
    explicit Manager(uint32_t windowKind);
    ~Manager() override;
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    uint32_t windowKind() const { return windowKind_; }

    void setHost(HostI* host) { this->host = host; }

    // The transform stack: every widget's questions arrive here.
    void requestRedraw() override;
    // A point is mapped by the previous current transform first, then by m.
    void multiplyTransform(const GmMatrix33& m) override;
    void pushTransform() override;
    // An empty stack changes nothing.
    void popTransform() override;
    const GmMatrix33& currentTransform() const override { return current; }
    const GmMatrix33& inverseTransform() const override { return inverse; }
    void setTransform(const GmMatrix33& m) override;
    float pixelScale() const override { return pixelScaleValue; }
    // A (near-)singular current transform inverts to the identity.
    void updateInverse();

    // Pen entry points in widget coordinates. A press acts at the position of
    // the last motion; a press begun on nothing reaches no widget.
    bool penMotion(GmVec2 point);
    bool penDown();
    void penUp();
    void releasePen();
    void draw();
    void update();

    // A key already bound keeps its command.
    bool addHotKey(uint32_t key, const std::string& command);
    // Only the exact (key, command) binding is removed.
    bool removeHotKey(uint32_t key, const std::string& command);
    // Runs every handler of the key's command; true when any answered true.
    bool keyDown(uint32_t key);

    // Whether the extension loader has been initialised in this process.
    static bool extensionsInitialised();

    // The effect's parameter set, not owned; written by the creator.
    Param::ParamSet* paramSet = nullptr;

    HostI* host = nullptr;  // not owned
    bool penPressed = false;
    std::vector<GmMatrix33> transformStack;
    GmMatrix33 current;
    GmMatrix33 inverse;
    GmVec2 penPosition;
    GmVec2 hitTolerance = GmVec2(10.0f, 10.0f);
    bool hot = false;
    float pixelScaleValue = 1.0f;
    uint32_t tooltipState = 1;
    Rgba backgroundColour = {1.0f, 1.0f, 1.0f, 1.0f};
    EventManager eventManager;
    std::map<uint32_t, std::string> hotKeys;

private:
    void hoverStep();

    uint32_t windowKind_ = 0;
};

// Runs a set-up step until it succeeds once: later calls after a success do
// nothing, later calls after a failure try again.
class OnceLoader {
public:
    template <class Attempt>
    bool run(Attempt attempt) {
        if (!done_) done_ = attempt();
        return done_;
    }
    bool done() const { return done_; }

private:
    bool done_ = false;
};

}  // namespace Widget
}  // namespace Halden
