#include "kvHostedObject.h"

#include "kvXMLEscape.h"

namespace Halden {

HostedObject::HostedObject(const std::string& name) : name(name), valid(true), id(0) {}

HostedObject::~HostedObject() {
    // Release in registration order, as the callbacks were taken.
    for (std::size_t i = 0; i < callbacks.size(); ++i) callbacks[i].reset();
}

void HostedObject::addCallback(const auto_ref<ValueChangedCBI>& callback) {
    if (!callback)
        throw Exceptions::NullPointer("unknown()", "Core/Parameter/src/kvHostedObject", __LINE__,
                                      "callback");
    callbacks.push_back(callback);
}

void HostedObject::notifyCallbacks(std::int32_t reason) {
    // Indexing (not iterators) because a callback may append to the list.
    for (std::size_t i = 0; i < callbacks.size(); ++i) {
        auto_ref<ValueChangedCBI> held = callbacks[i];
        held->valueChanged(reason);
    }
}

void HostedObject::writeXMLAttributes(std::ostream& os, bool full) const {
    os << " name='" << xmlEscape(name) << "' ";
    if (full) {
        if (!description.empty()) os << "description='" << xmlEscape(description) << "' ";
        if (!label.empty()) os << "label='" << xmlEscape(label) << "' ";
        if (!shortLabel.empty()) os << "shortLabel='" << xmlEscape(shortLabel) << "' ";
        os << "valid='" << (valid ? "true" : "false") << "' ";
    }
    if (id != 0) os << "id='" << id << "' ";
}

void HostedObject::readXMLAttributes(AttributeSet& attributes) {
    attributes.getString("description", description);
    attributes.getString("label", label);
    attributes.getString("shortLabel", shortLabel);
    attributes.getBool("valid", valid);
    attributes.getString("scriptName", scriptName);
    attributes.getString("icon", icon);
    int value = id;
    if (attributes.getInt("id", value)) id = value;
}

const std::string& HostedObject::getLabelOrName() const {
    return label.empty() ? name : label;
}

const std::string& HostedObject::getShortLabelOrName() const {
    if (!shortLabel.empty()) return shortLabel;
    return getLabelOrName();
}

}  // namespace Halden
