#include "kvParamGrad.h"

#include "kvParamSet.h"

namespace Halden {
namespace Param {

Grad::Grad(const std::string& name) : Param(name) {}

Grad::~Grad() {}

void Grad::setToDefault() {
    if (isHosted()) getHost()->setGradParam(name, defaultValue);
    value = defaultValue;
}

void Grad::writeXML(std::ostream& os, bool full) const {
    writeXMLHead(os, full);
    os << ">\n";
    value.writeXML(os, "value", false);
    if (full) defaultValue.writeXML(os, "default", false);
    os << "  </" << typeName() << ">\n";
}

const std::string& Grad::typeName() const {
    static const std::string n("grad");
    return n;
}

KvColGradDescription Grad::getValue(double frame) const {
    if (isHosted()) return getHost()->getGradParam(name, frame);
    return value;
}

void Grad::setValue(const KvColGradDescription& g) {
    if (isHosted()) getHost()->setGradParam(name, g);
    value = g;
}

}  // namespace Param
}  // namespace Halden
