#pragma once

#include <ostream>
#include <string>

#include "kvColGradDescription.h"
#include "kvParam.h"

namespace Halden {
namespace Param {

// A colour-gradient parameter: a default and a current gradient, both the
// default colour gradient at first. It forwards to the host whenever it is
// hosted; there is no read-only test.
class Grad : public Param {
public:
    explicit Grad(const std::string& name);
    ~Grad() override;

    // Hosted: the host receives the default first; then the value becomes it.
    void setToDefault() override;
    void setValueFromString(const std::string&) override {}
    // The head, the value gradient ("value", no ids), in the full form the
    // default gradient ("default"), then the closing tag.
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;
    void reset() override { setToDefault(); }

    // Hosted: the host's gradient at the frame, not stored; else the value.
    KvColGradDescription getValue(double frame) const;
    // Hosted: sent to the host first; then stored.
    void setValue(const KvColGradDescription& g);
    // Local only.
    void setDefault(const KvColGradDescription& g) { defaultValue = g; }
    const KvColGradDescription& getDefault() const { return defaultValue; }

    KvColGradDescription defaultValue;
    KvColGradDescription value;
};

}  // namespace Param
}  // namespace Halden
