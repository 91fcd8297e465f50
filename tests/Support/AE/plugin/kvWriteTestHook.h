#pragma once

// Between the parameter writers' tests and their plug-in: the test hands the
// plug-in an action, which runs inside the plug-in's next parameter change
// with a probe onto its host object. Every call through the probe is
// virtual, so it runs the plug-in's own code inside its own host call.

#include <functional>
#include <map>
#include <string>

#include "kvParam.h"

namespace WriteTest {

class Probe {
public:
    // The host object as the framework's parameters see it.
    virtual Halden::Param::NamedParamSetI& params() = 0;
    virtual void setCurrentFrame(double frame) = 0;
    virtual void beginKeyframeBlock() = 0;
    virtual void endKeyframeBlock() = 0;
    virtual std::map<std::string, double> pendingKeys() = 0;
    virtual int error() = 0;
    // The exception's class name and message when f throws one of the
    // framework's exceptions, else empty.
    virtual std::string attempt(const std::function<void()>& f) = 0;

protected:
    ~Probe() = default;
};

using Action = void (*)(Probe& probe, void* context);
using SetAction = void (*)(Action action, void* context);
constexpr const char* kSetActionSymbol = "kvWriteTestSetAction";

}  // namespace WriteTest
