/*
 * Keeps one element's attributes in a map from name to text, filled from expat's array. The typed
 * getters take an entry out as they read it, while has() and value() leave it in place. What
 * remains after a handler has run is therefore what it did not ask for, and unusedList() names
 * those entries for the parser's unknown attribute report.
 */
#include "kvAttributeSet.h"

#include <locale>
#include <sstream>

#include "kvString.h"
#include "kvXMLParser.h"

namespace {

// Stream extraction with the destination kept when nothing can be read (a
// failed extraction would otherwise store 0).
template <class T>
void readNumber(const std::string& text, T& out) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());  // a host's global locale must not change "2.5"
    T value{};
    // Text that is no number, or one too large for T, leaves out as it was, so a caller's default
    // survives. Trailing text is ignored: "12px" gives 12.
    if (in >> value) out = value;
}

}  // namespace

AttributeSet::AttributeSet(const char* const* attributes, bool caseInsensitive)
    : caseInsensitive_(caseInsensitive) {
    if (!attributes) return;
    // expat passes name, value, name, value and a null name at the end; pairs beyond kMaxPairs are
    // not stored.
    for (int pair = 0; pair < kMaxPairs && attributes[2 * pair]; ++pair) {
        const char* value = attributes[2 * pair + 1];
        // With folding on, "Size" and "size" share one entry and the later value wins.
        entries_[fold(attributes[2 * pair])] = value ? value : "";
    }
}

std::string AttributeSet::fold(const std::string& name) const {
    return caseInsensitive_ ? Halden::toLowerCase(name) : name;
}

bool AttributeSet::has(const std::string& name) const {
    return entries_.count(fold(name)) != 0;
}

std::string AttributeSet::value(const std::string& name) const {
    auto it = entries_.find(fold(name));
    return it == entries_.end() ? std::string() : it->second;
}

bool AttributeSet::getString(const std::string& name, std::string& out) {
    auto it = entries_.find(fold(name));
    if (it == entries_.end()) return false;
    out = it->second;
    // Removal marks the attribute as used, so a second get of the same name returns false.
    entries_.erase(it);
    return true;
}

bool AttributeSet::getInt(const std::string& name, int& out) {
    std::string text;
    if (!getString(name, text)) return false;
    readNumber(text, out);
    // True means the attribute was present, even when its text could not be read and out is
    // unchanged.
    return true;
}

bool AttributeSet::getFloat(const std::string& name, float& out) {
    std::string text;
    if (!getString(name, text)) return false;
    readNumber(text, out);
    return true;
}

bool AttributeSet::getDouble(const std::string& name, double& out) {
    std::string text;
    if (!getString(name, text)) return false;
    readNumber(text, out);
    return true;
}

bool AttributeSet::getBool(const std::string& name, bool& out) {
    std::string text;
    if (!getString(name, text)) return false;
    out = Halden::XML::parseBool(text.c_str());
    return true;
}

void AttributeSet::insert(const std::string& name, const std::string& value) {
    entries_[name] = value;
}

std::string AttributeSet::unusedList() const {
    std::string list;
    // Each name brings its own leading space, so the list can follow a word directly: " 'a' 'b'".
    for (const auto& entry : entries_) list += " '" + entry.first + "'";
    return list;
}
