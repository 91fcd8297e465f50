#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "kvParam.h"

namespace Halden {
namespace Param {

// A fixed, ordered list of options, each with a label, a description and an
// integer value. Callers speak in option values; the host stores the selected
// option's position. Aliases are extra names standing for an option label,
// so that older labels in descriptions still select the right option.
//
// The indexes are not kept in range (a host may answer any integer): every
// reader checks them.
class Choice : public Param {
public:
    struct Option {
        std::string label;
        std::string description;
        std::int32_t value;
    };
    using Options = std::vector<Option>;
    using Aliases = std::map<std::string, std::string>;

    // Not animatable unless a description or a caller says so.
    explicit Choice(const std::string& name);
    ~Choice() override;

    // Selects the first option whose value is the default option's value.
    void setToDefault() override;
    // A label or alias first, then the decimal value of an option (digits and
    // white space only); otherwise BadValue with the text and the name.
    void setValueFromString(const std::string& text) override;
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;
    void reset() override { setToDefault(); }

    // DuplicateObject for a label that is an alias or an option's label, or
    // for a value already used; a value of -1 becomes the option's position.
    virtual void addOption(const std::string& label, const std::string& description,
                           std::int32_t value);
    void addOption(const std::string& label, std::int32_t value) {
        addOption(label, std::string(), value);
    }

    // The selected option's value; hosted, the index comes from the host and
    // is kept. An index outside the options reads as 0.
    std::int32_t getValue(double time);
    // Selects the first option with that value; none: nothing happens.
    void setValue(std::int32_t value);
    // Selects the option with that label (an alias resolved first).
    void setValueByLabel(const std::string& label);

    // DuplicateObject when an option has the alias as its label; otherwise
    // adds or replaces it. The original is not checked.
    void addAlias(const std::string& alias, const std::string& original);

    void setDefaultIndex(std::int32_t index) { defaultIndex = index; }
    // An alias resolved first; no option with the label: unchanged.
    void setDefaultByLabel(const std::string& label);
    // The default option's value, 0 when the default index is outside.
    std::int32_t getDefaultValue() const;

    // ObjectUndefined with the index when it is outside the options.
    const Option& getOption(std::int32_t index) const;
    // Position of the first option with exactly that label, -1 when none.
    std::int32_t indexOfLabel(const std::string& label) const;
    // The label an alias stands for, or the text itself.
    const std::string& resolveAlias(const std::string& text) const;
    Options::const_iterator findOptionByLabel(const std::string& label) const;
    Options::const_iterator findOptionByValue(std::int32_t value) const;

    std::int32_t getNumOptions() const { return static_cast<std::int32_t>(options.size()); }
    const Options& getOptions() const { return options; }
    const Aliases& getAliases() const { return aliases; }
    std::int32_t getCurrentIndex() const { return currentIndex; }
    std::int32_t getDefaultIndex() const { return defaultIndex; }

protected:
    // The option's position becomes current and, when hosted, goes to the host.
    void select(std::int32_t index);
    // The label at an index, empty when the index is outside the options.
    const std::string& labelAt(std::int32_t index) const;
    std::int32_t positionOf(Options::const_iterator it) const {
        return static_cast<std::int32_t>(it - options.begin());
    }

    Options options;
    Aliases aliases;
    std::int32_t currentIndex;
    std::int32_t defaultIndex;
};

// A choice of filtering method: its own element name, nothing else.
class Filtering : public Choice {
public:
    explicit Filtering(const std::string& name) : Choice(name) {}
    const std::string& typeName() const override;
};

}  // namespace Param
}  // namespace Halden
