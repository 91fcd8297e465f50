#pragma once

#include <cstdio>
#include <string>

#include "kvAutoRef.h"
#include "kvColGradDescription.h"
#include "kvParam.h"
#include "kvParseElement.h"

namespace Halden {
namespace Param {

class ParamSet;
class Choice;
class Grad;

// Handlers of the parameter-set XML: a <paramset> root whose children are
// parameter elements, named by type (letter case ignored), and <alias>
// elements. Reading is find-or-create: an element naming a parameter the set
// holds updates it, any other creates it. A fixed set only updates.

// The "paramset" element: a handler per child, from the element table.
class ParamSetXMLElement : public XML::ParseElement {
public:
    // NullPointer for a null set.
    ParamSetXMLElement(const std::string& elementName, const auto_ref<ParamSet>& set);
    XML::ParseElement* childElement(XML::Parser& parser, const std::string& childName) override;

    auto_ref<ParamSet> set;
};

// The base of the handlers that find or create a parameter by name.
class BaseParamXMLElement : public XML::ParseElement {
public:
    BaseParamXMLElement(const std::string& elementName, const auto_ref<ParamSet>& set)
        : XML::ParseElement(elementName), set(set) {}

    // The parameter the element's "name" names, or null: either the element
    // creates one, or an element error was reported (parser.hasError() tells
    // which). Errors: no name; a name a fixed set does not hold; a parameter
    // whose type name is not this element's name (case ignored).
    auto_ref<Param> findExistingParam(XML::Parser& parser, AttributeSet& attributes);

    auto_ref<ParamSet> set;
};

// Every parameter element without children.
class ParamXMLElement : public BaseParamXMLElement {
public:
    using BaseParamXMLElement::BaseParamXMLElement;
    void start(XML::Parser& parser, AttributeSet& attributes) override;
};

// "choice" and "filtering": options and aliases as children; the default and
// value labels are applied at the end tag, once all options are known.
class ChoiceXMLElement : public BaseParamXMLElement {
public:
    ChoiceXMLElement(const std::string& elementName, const auto_ref<ParamSet>& set)
        : BaseParamXMLElement(elementName, set), choice(nullptr) {}
    XML::ParseElement* childElement(XML::Parser& parser, const std::string& childName) override;
    void start(XML::Parser& parser, AttributeSet& attributes) override;
    void end(XML::Parser& parser) override;

    Choice* choice;  // owned by the set
    std::string valueLabel;
    std::string defaultLabel;
};

// "option": label (required), description, value (digits or an enumerator
// name; absent: the next position). Added only while the set is not fixed.
class ChoiceOptionXMLElement : public XML::ParseElement {
public:
    ChoiceOptionXMLElement(const std::string& elementName, Choice* choice)
        : XML::ParseElement(elementName), choice(choice) {}
    void start(XML::Parser& parser, AttributeSet& attributes) override;

    Choice* choice;
};

// An "alias" element: reads name and original, each required.
class BaseAliasXMLElement : public XML::ParseElement {
public:
    BaseAliasXMLElement() : XML::ParseElement("alias") {}
    // False after an element error.
    bool readNames(XML::Parser& parser, AttributeSet& attributes);

    std::string alias;
    std::string original;
};

// An alias of a choice option's label.
class ChoiceOptionAliasXMLElement : public BaseAliasXMLElement {
public:
    explicit ChoiceOptionAliasXMLElement(Choice* choice) : choice(choice) {}
    void start(XML::Parser& parser, AttributeSet& attributes) override;

    Choice* choice;
};

// A second name of a parameter of the set; works on a fixed set too.
class ParamAliasXMLElement : public BaseAliasXMLElement {
public:
    explicit ParamAliasXMLElement(const auto_ref<ParamSet>& set) : set(set) {}
    void start(XML::Parser& parser, AttributeSet& attributes) override;

    auto_ref<ParamSet> set;
};

// "colourgrad" (always creates) and "grad", the written form, which also
// updates an existing gradient. Children "value" and "default".
class ParamGradXMLElement : public BaseParamXMLElement {
public:
    ParamGradXMLElement(const std::string& elementName, const auto_ref<ParamSet>& set)
        : BaseParamXMLElement(elementName, set),
          grad(nullptr),
          valueSeen(false),
          defaultSeen(false) {}
    XML::ParseElement* childElement(XML::Parser& parser, const std::string& childName) override;
    void start(XML::Parser& parser, AttributeSet& attributes) override;
    void end(XML::Parser& parser) override;

    Grad* grad;  // owned by the set
    bool valueSeen;
    KvColGradDescription valueGrad;
    bool defaultSeen;
    KvColGradDescription defaultGrad;
};

// New sets read from a document; when the read raises, no set is answered.
auto_ref<ParamSet> createParamSet(const std::string& text);
auto_ref<ParamSet> createParamSet(std::FILE* file);
// FileOpen when the path cannot be opened.
auto_ref<ParamSet> createParamSetFromFile(const std::string& path);

}  // namespace Param
}  // namespace Halden
