/*
 * Keeps a list of labelled integer options and the index of the selected one, and maps labels,
 * aliases, values and text to that index. The setters search the options and give the position
 * found to select, which stores it and forwards it to a host if there is one; getValue goes back
 * from index to option value. Index and value are separate numbers and must not be mixed: the host
 * holds the index, callers of getValue and setValue use the value.
 */
#include "kvParamChoice.h"

#include <cstdint>

#include "kvException.h"
#include "kvParamSet.h"
#include "kvXMLEscape.h"

namespace Halden {
namespace Param {

namespace {

const char* const kFile = "Core/Parameter/src/kvParamChoice";

// Compares with fixed characters, so the result does not depend on the locale.
bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A text of white space and decimal digits only, read as the number at its
// start ("1 2" reads 1). No sign, no point; false for a text without digits
// and for a number outside the 32-bit signed range.
bool parseOptionValue(const std::string& text, std::int32_t& out) {
    // The whole text is checked before any digit is converted, so "12a" and "-1" are refused,
    // while " 12 " reads as 12.
    bool sawDigit = false;
    for (char c : text) {
        if (isDigit(c))
            sawDigit = true;
        else if (!isAsciiSpace(c))
            return false;
    }
    if (!sawDigit) return false;
    std::size_t i = 0;
    while (i < text.size() && isAsciiSpace(text[i])) ++i;
    std::int64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        // 2147483648 fails at its last digit, and out is left unchanged.
        if (value > 2147483647) return false;
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

}  // namespace

Choice::Choice(const std::string& name) : Param(name), currentIndex(0), defaultIndex(0) {
    animatable = false;
}

Choice::~Choice() {}

// Does no range check; the callers here pass positions they have just found.
void Choice::select(std::int32_t index) {
    currentIndex = index;
    if (isHosted()) getHost()->setIntParam(name, index);
}

const std::string& Choice::labelAt(std::int32_t index) const {
    static const std::string none;
    if (index < 0 || index >= getNumOptions()) return none;
    return options[static_cast<std::size_t>(index)].label;
}

std::int32_t Choice::getValue(double time) {
    // The host's index replaces the stored one, so writeXML later writes the option read last.
    // Without a host the time is not used.
    if (isHosted()) currentIndex = getHost()->getIntParam(name, time);
    if (currentIndex < 0 || currentIndex >= getNumOptions()) return 0;
    return options[static_cast<std::size_t>(currentIndex)].value;
}

void Choice::setValue(std::int32_t value) {
    Options::const_iterator it = findOptionByValue(value);
    // An unknown value is ignored. With the values 0, 1 and 3 present, setValue(3) selects index
    // 2.
    if (it != options.end()) select(positionOf(it));
}

// An unknown label keeps the selection, whereas setValueFromString throws.
void Choice::setValueByLabel(const std::string& label) {
    std::int32_t index = indexOfLabel(resolveAlias(label));
    if (index >= 0) select(index);
}

void Choice::setToDefault() {
    // Goes through the value, not the index. Without options the default value is 0, nothing
    // matches and the selection stays.
    setValue(getDefaultValue());
}

void Choice::setValueFromString(const std::string& text) {
    // Labels and aliases come before numbers: an option labelled "2" wins over another whose value
    // is 2.
    std::int32_t index = indexOfLabel(resolveAlias(text));
    if (index >= 0) {
        select(index);
        return;
    }
    std::int32_t value = 0;
    if (parseOptionValue(text, value)) {
        Options::const_iterator it = findOptionByValue(value);
        if (it != options.end()) {
            select(positionOf(it));
            return;
        }
    }
    throw Exceptions::BadValue("unknown()", kFile, 65, text,
                               " is not an option to the choice parameter ", name);
}

// A value of -1 asks for the option's position: added third, it gets 2. The tests come before the
// list is changed, so a refused option leaves it as it was.
void Choice::addOption(const std::string& label, const std::string& description,
                       std::int32_t value) {
    if (aliases.count(label))
        throw Exceptions::DuplicateObject(
            "unknown()", kFile, 116, "Tried to add a choice option for an existing alias", label);
    if (findOptionByLabel(label) != options.end())
        throw Exceptions::DuplicateObject(
            "unknown()", kFile, 120, "Tried to add a choice option for an existing option", label);
    if (findOptionByValue(value) != options.end())
        throw Exceptions::DuplicateObject(
            "unknown()", kFile, 124, "Tried to add a choice option for an existing value", value);
    // Replaced after the test above: the position is not checked against the
    // values already present.
    if (value == -1) value = getNumOptions();
    options.push_back(Option{label, description, value});
}

void Choice::addAlias(const std::string& alias, const std::string& original) {
    if (findOptionByLabel(alias) != options.end())
        throw Exceptions::DuplicateObject(
            "unknown()", kFile, 213, "Tried to set a choice alias for an existing options", alias);
    // Replaces an earlier alias of the same name. The original is not looked up, so its option may
    // be added later.
    aliases[alias] = original;
}

void Choice::setDefaultByLabel(const std::string& label) {
    std::int32_t index = indexOfLabel(resolveAlias(label));
    // An unknown label keeps the former default; the current selection is not touched either way.
    if (index >= 0) defaultIndex = index;
}

std::int32_t Choice::getDefaultValue() const {
    if (defaultIndex < 0 || defaultIndex >= getNumOptions()) return 0;
    return options[static_cast<std::size_t>(defaultIndex)].value;
}

// Throws for a bad index, where labelAt and the value getters fall back to a neutral result.
const Choice::Option& Choice::getOption(std::int32_t index) const {
    if (index < 0 || index >= getNumOptions())
        throw Exceptions::ObjectUndefined("unknown()", kFile, __LINE__, index);
    return options[static_cast<std::size_t>(index)];
}

std::int32_t Choice::indexOfLabel(const std::string& label) const {
    Options::const_iterator it = findOptionByLabel(label);
    return it == options.end() ? -1 : positionOf(it);
}

// Follows one step only, so an alias of an alias is not resolved further. The result may refer to
// the argument itself, which must therefore outlive it.
const std::string& Choice::resolveAlias(const std::string& text) const {
    Aliases::const_iterator it = aliases.find(text);
    return it == aliases.end() ? text : it->second;
}

Choice::Options::const_iterator Choice::findOptionByLabel(const std::string& label) const {
    for (Options::const_iterator it = options.begin(); it != options.end(); ++it)
        if (it->label == label) return it;
    return options.end();
}

Choice::Options::const_iterator Choice::findOptionByValue(std::int32_t value) const {
    for (Options::const_iterator it = options.begin(); it != options.end(); ++it)
        if (it->value == value) return it;
    return options.end();
}

void Choice::writeXML(std::ostream& os, bool full) const {
    // The start tag has to be still open after this call, since the attributes below are added to
    // it.
    writeXMLHead(os, full);
    // Selected and default options go by label, so reading the element back
    // selects them by label; an index outside the options writes no label.
    if (full) os << " default='" << xmlEscape(labelAt(defaultIndex)) << "' ";
    os << " value='" << xmlEscape(labelAt(currentIndex)) << "'>\n";
    if (full) {
        for (const Option& option : options) {
            os << "    <option label='" << xmlEscape(option.label);
            // The closing quote of the label is written with whichever attribute follows, so an
            // empty description can be left out entirely.
            if (!option.description.empty())
                os << "' description='" << xmlEscape(option.description);
            os << "' value='" << option.value << "'/>\n";
        }
        for (const auto& alias : aliases)
            os << "    <alias name='" << xmlEscape(alias.first) << "' original='"
               << xmlEscape(alias.second) << "' />\n";
    }
    os << "  </" << typeName() << ">\n";
}

// writeXML closes the element with this name, so it has to match the one in the start tag.
const std::string& Choice::typeName() const {
    static const std::string n("choice");
    return n;
}

const std::string& Filtering::typeName() const {
    static const std::string n("filtering");
    return n;
}

}  // namespace Param
}  // namespace Halden
