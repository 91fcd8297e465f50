#pragma once

// Between the scene writer's tests and their plug-in: the test hands the
// plug-in an action, which the plug-in runs inside its next parameter change
// with a probe onto its host object. Every call through the probe is virtual,
// so it runs the plug-in's own code inside the plug-in's own host call.

#include <functional>
#include <string>
#include <vector>

#include "kvWrapperAESpecific.h"

namespace SceneTest {

class Probe {
public:
    virtual Halden::Wrapper::AESpecificI& ae() = 0;
    virtual int countCameraLayers() = 0;
    virtual int countSolidLayers() = 0;
    virtual int countNullLayers() = 0;
    virtual std::string uniqueName(int n, const std::string& kind,
                                   const std::vector<std::string>& existing) = 0;
    virtual void setError(int code) = 0;
    virtual int error() = 0;
    virtual double currentFrame() = 0;
    // The exception's class name and message when f throws one of the
    // framework's exceptions, else empty.
    virtual std::string attempt(const std::function<void()>& f) = 0;

protected:
    ~Probe() = default;
};

using Action = void (*)(Probe& probe, void* context);
using SetAction = void (*)(Action action, void* context);
constexpr const char* kSetActionSymbol = "kvSceneTestSetAction";

}  // namespace SceneTest
