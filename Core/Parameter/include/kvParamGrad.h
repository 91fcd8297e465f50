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
class Grad : public RecordParamTemplate<KvColGradDescription> {
public:
    explicit Grad(const std::string& name);
    ~Grad() override;

    // The head, the value gradient ("value", no ids), in the full form the
    // default gradient ("default"), then the closing tag.
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;

protected:
    KvColGradDescription readFromHost(double frame) const override;
    void writeToHost(const KvColGradDescription& g) override;
};

}  // namespace Param
}  // namespace Halden
