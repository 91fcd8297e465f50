/*
 * Implements a colour gradient parameter that writes itself as XML and reads or stores its value
 * in the host under its own name.
 */
#include "kvParamGrad.h"

#include "kvParamSet.h"

namespace Halden {
namespace Param {

Grad::Grad(const std::string& name) : RecordParamTemplate<KvColGradDescription>(name) {}

Grad::~Grad() {}

void Grad::writeXML(std::ostream& os, bool full) const {
    writeXMLHead(os, full);
    os << ">\n";
    value.writeXML(os, "value", false);
    // Without the default in the text, a later read leaves the parameter's default as it is.
    if (full) defaultValue.writeXML(os, "default", false);
    os << "  </" << typeName() << ">\n";
}

const std::string& Grad::typeName() const {
    static const std::string n("grad");
    return n;
}

KvColGradDescription Grad::readFromHost(double frame) const {
    return getHost()->getGradParam(name, frame);
}

void Grad::writeToHost(const KvColGradDescription& g) {
    getHost()->setGradParam(name, g);
}

}  // namespace Param
}  // namespace Halden
