#pragma once

#include <cstddef>
#include <map>
#include <string>

// The attributes of one XML element while its handler reads them.
//
// The set is consumed as it is read: every successful typed read (getString,
// getInt, getFloat, getDouble, getBool) removes the attribute, so whatever is
// left after a handler's start() is exactly what nobody asked for, and the
// parser reports it as unknown. has() and value() only peek.
//
// With caseInsensitive set (always, in the parsers of this system) names are
// folded to lower case when the set is built and whenever a name is asked
// for, so "visualMin" in a document is the attribute "visualmin".
class AttributeSet {
public:
    using Entries = std::map<std::string, std::string>;
    using const_iterator = Entries::const_iterator;

    // Only the first this many name/value pairs of an element are kept.
    static constexpr int kMaxPairs = 500;

    // attributes: expat's array of alternating names and values, ended by a
    // null name (may itself be null). When two names fold to one, the later
    // value wins.
    AttributeSet(const char* const* attributes, bool caseInsensitive);

    bool has(const std::string& name) const;
    // The value, or the empty text when absent.
    std::string value(const std::string& name) const;

    // Each answers false and leaves out unchanged when the attribute is
    // absent. Otherwise it consumes the attribute and answers true; a number
    // that cannot be read (stream extraction, longest numeric prefix) leaves
    // out unchanged.
    bool getString(const std::string& name, std::string& out);
    bool getInt(const std::string& name, int& out);
    bool getFloat(const std::string& name, float& out);
    bool getDouble(const std::string& name, double& out);
    bool getBool(const std::string& name, bool& out);  // Halden::XML::parseBool

    // Stores value under name exactly as given (not folded), replacing any
    // value already stored under it.
    void insert(const std::string& name, const std::string& value);

    // " 'a' 'b'" for the remaining names, in name order; empty when none.
    std::string unusedList() const;

    std::size_t size() const { return entries_.size(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    bool caseInsensitive() const { return caseInsensitive_; }

private:
    std::string fold(const std::string& name) const;

    Entries entries_;
    bool caseInsensitive_;
};

namespace Halden {
namespace XML {
using ::AttributeSet;
}  // namespace XML
}  // namespace Halden
