#pragma once

// Shared pieces of the tracker effect's tests: the described parameter set
// read from the built-in texts, and a parameter host that keeps a value per
// keyframe.

#include <map>
#include <string>

#include "kvErrors.h"
#include "kvFakeParamHost.h"
#include "kvParamSet.h"

namespace VantageTest {

// Exceptions take their code's templates when they are made.
inline const bool kTemplatesRegistered = (Halden::Exceptions::registerErrorTemplates(), true);

// A set with the effect's 76 parameters and its layout groups, read with the
// parameter readers from the paramset and layout elements of the texts.
Halden::auto_ref<Halden::Param::ParamSet> describedParamSet();

// The text from "<tag" to "</tag>" inclusive.
std::string elementOf(const std::string& text, const std::string& tag);

// A recording host whose doubles may differ per keyframe: a write after
// setNextKeyTime stores the value at that key, a read at a key's frame
// answers it, and every other read answers the static value.
class KeyedParamHost : public Halden::Test::FakeParamHost {
public:
    std::map<std::string, std::map<double, double>> keyValues;

    void setKey(const std::string& name, double frame, double value) {
        addKey(name, frame);
        keyValues[name][frame] = value;
    }

    double getDoubleParam(const std::string& name, double frame) override {
        auto byName = keyValues.find(name);
        if (byName != keyValues.end()) {
            auto atFrame = byName->second.find(frame);
            if (atFrame != byName->second.end()) return atFrame->second;
        }
        return Halden::Test::FakeParamHost::getDoubleParam(name, frame);
    }
    void setDoubleParam(const std::string& name, double value) override {
        auto pending = pendingKeys.find(name);
        if (pending != pendingKeys.end()) keyValues[name][pending->second] = value;
        Halden::Test::FakeParamHost::setDoubleParam(name, value);
    }
};

}  // namespace VantageTest
