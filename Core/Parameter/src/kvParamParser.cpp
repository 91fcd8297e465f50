/*
 * Reads a parameter set from XML and writes it back. The readers give a root element to a stacked
 * parser; the set element looks each child name up in kElements, and the handler found there picks
 * the parse element that takes over. That element's start finds the parameter in the set, or
 * creates it through the same table, and reads its attributes. Choices and gradients also gather
 * child elements and settle value and default in end, so start, children and end must run in that
 * order. A fixed set still takes new values for existing choices and gradients, but no new
 * parameters.
 */
#include "kvParamParser.h"

#include <cctype>
#include <ostream>
#include <sstream>

#include "kvException.h"
#include "kvParamCamera.h"
#include "kvParamChoice.h"
#include "kvParamGrad.h"
#include "kvParamRoto.h"
#include "kvParamSet.h"
#include "kvTypes.h"
#include "kvXMLParser.h"

namespace Halden {
namespace Param {

namespace {

const char* const kFile = "Core/Parameter/src/kvParamParser";

// Selects the parse element. Plain parameters are described by attributes alone, choices and
// gradients also have child elements, and an alias adds a name without making a parameter.
enum class Handler { eParam, eChoice, eGrad, eAlias };

// Gives the constructors one common signature, so the table can hold them as plain function
// pointers. The caller takes ownership of the new object.
template <class P>
Param* make(const std::string& name) {
    return new P(name);
}
// The kind is a template argument, which keeps the signature equal to that of make.
template <class P, DoubleKind K>
Param* makeDouble(const std::string& name) {
    return new P(name, K);
}
template <class P, Double2Kind K>
Param* makeDouble2(const std::string& name) {
    return new P(name, K);
}

// One row of the table. create is null for an alias, whose parse element does not go through
// createParam.
struct ElementType {
    const char* name;
    Handler handler;
    Param* (*create)(const std::string& name);
};

// Element names in lower case. The gradient's type name "grad" is read as
// well as "colourgrad", so that what the writer produces reads back.
const ElementType kElements[] = {
    {"pushbutton", Handler::eParam, &make<PushButton>},
    {"bool", Handler::eParam, &make<Bool>},
    {"viewchooser", Handler::eParam, &make<ViewChooser>},
    {"viewpair", Handler::eParam, &make<ViewPair>},
    {"string", Handler::eParam, &make<String>},
    {"custom", Handler::eParam, &make<Custom>},
    {"roto", Handler::eParam, &make<Roto>},
    {"int", Handler::eParam, &make<Int>},
    {"rgb", Handler::eParam, &make<RGBColour>},
    {"rgba", Handler::eParam, &make<RGBAColour>},
    {"double", Handler::eParam, &makeDouble<Double, eDouble>},
    {"xsize", Handler::eParam, &make<XSize>},
    {"ysize", Handler::eParam, &make<YSize>},
    {"xpos", Handler::eParam, &make<XPos>},
    {"ypos", Handler::eParam, &make<YPos>},
    {"scale", Handler::eParam, &make<Scale>},
    {"angle", Handler::eParam, &make<Angle>},
    {"timepos", Handler::eParam, &make<TimePos>},
    {"timesize", Handler::eParam, &make<TimeSize>},
    {"double2", Handler::eParam, &makeDouble2<Double2, eDouble2>},
    {"size2d", Handler::eParam, &make<Size2D>},
    {"pos2d", Handler::eParam, &make<Pos2D>},
    {"scale2d", Handler::eParam, &make<Scale2D>},
    {"angle2d", Handler::eParam, &make<Angle2D>},
    {"radius2d", Handler::eParam, &make<Radius2D>},
    {"double3", Handler::eParam, &make<Double3>},
    {"rectd", Handler::eParam, &make<RectD>},
    {"recti", Handler::eParam, &make<RectI>},
    {"light", Handler::eParam, &make<Light>},
    {"camera", Handler::eParam, &make<Camera>},
    {"choice", Handler::eChoice, &make<Choice>},
    {"filtering", Handler::eChoice, &make<Filtering>},
    {"colourgrad", Handler::eGrad, &make<Grad>},
    {"grad", Handler::eGrad, &make<Grad>},
    {"alias", Handler::eAlias, nullptr},
};

// Searches in table order and ignores case, so "RGBA" finds "rgba". The result points into the
// constant table and is null for an unknown name.
const ElementType* findElement(const std::string& elementName) {
    for (const ElementType& type : kElements)
        if (XML::equalsIgnoreCase(elementName, type.name)) return &type;
    return nullptr;
}

// Adds a parameter made by the element table for elementName.
auto_ref<Param> createParam(ParamSet& set, const std::string& elementName,
                            const std::string& name) {
    // The lookup result is used untested, so elementName must be in the table with a create
    // function. The callers' names have already been found there by
    // ParamSetXMLElement::childElement.
    const ElementType* type = findElement(elementName);
    auto_ref<Param> param(type->create(name));
    set.addParam(param);
    return param;
}

// The read holds a reference to the set from start to end.
class HeldSet {
public:
    // The explicit addRef balances the release made when held is destroyed. Without it a read
    // would give up a reference that belongs to the caller.
    explicit HeldSet(ParamSet* set) : held(set) { static_cast<KvRefCounter*>(set)->addRef(); }
    const auto_ref<ParamSet>& get() const { return held; }

private:
    auto_ref<ParamSet> held;
};

using Root = XML::RootElement<auto_ref<ParamSet>, ParamSetXMLElement>;

}  // namespace

// ---- The set element ---------------------------------------------------------

ParamSetXMLElement::ParamSetXMLElement(const std::string& elementName,
                                       const auto_ref<ParamSet>& set)
    : XML::ParseElement(elementName), set(set) {
    // The elements created for the children use the set without testing it, so a null must be
    // stopped here.
    if (!set)
        throw Exceptions::NullPointer("unknown()", kFile, __LINE__,
                                      "Null ParamSet set in parser, must not be null");
}

XML::ParseElement* ParamSetXMLElement::childElement(XML::Parser& parser,
                                                    const std::string& childName) {
    const ElementType* type = findElement(childName);
    // An element name outside the table is an error, not something to skip, so a misspelt type is
    // reported.
    if (!type) {
        parser.elementError(childName, "unknown type of parameter element");
        return nullptr;
    }
    switch (type->handler) {
        case Handler::eParam:
            return new ParamXMLElement(childName, set);
        case Handler::eChoice:
            return new ChoiceXMLElement(childName, set);
        case Handler::eGrad:
            return new ParamGradXMLElement(childName, set);
        case Handler::eAlias:
            return new ParamAliasXMLElement(set);
    }
    return nullptr;
}

// ---- Finding the parameter ---------------------------------------------------------

auto_ref<Param> BaseParamXMLElement::findExistingParam(XML::Parser& parser,
                                                       AttributeSet& attributes) {
    // Null has two meanings here. A missing name, a type mismatch, or an unknown name in a fixed
    // set reports an error; an unknown name in an open set reports nothing and leaves the caller
    // to create the parameter. Callers must therefore test parser.hasError() before they take null
    // as "not there yet".
    if (!attributes.has("name")) {
        parser.elementError(name, "needs a name attribute");
        return auto_ref<Param>();
    }
    std::string paramName = attributes.value("name");
    auto_ref<Param> param = set->getParam(paramName, false);
    if (!param) {
        if (set->isFixed())
            parser.elementError(name, "with name = '" + paramName + "' is unknown.");
        return auto_ref<Param>();
    }
    // Type names are compared without regard to case, so <Double> can update a parameter of type
    // "double".
    if (!XML::equalsIgnoreCase(param->typeName(), name)) {
        parser.elementError(name,
                            "with name = '" + paramName + "' exists and has a different type.");
        return auto_ref<Param>();
    }
    return param;
}

namespace {

// The element's parameter as a P: the one the set holds, or one made for the
// element and added; null after an element error, which is reported. The set
// owns the parameter.
template <class P>
P* findOrCreate(BaseParamXMLElement& element, XML::Parser& parser, AttributeSet& attributes) {
    auto_ref<Param> param = element.findExistingParam(parser, attributes);
    // Has to come before the null test below, or a parameter would be created for an element that
    // was just rejected.
    if (parser.hasError()) return nullptr;
    std::string paramName;
    attributes.getString("name", paramName);
    // No run-time check is needed: the table row that chose this parse element also supplies the
    // create function. The temporary reference ends with this statement, and the set's own
    // reference keeps the object.
    if (!param) return static_cast<P*>(createParam(*element.set, element.name, paramName).get());
    // An existing parameter may have been added by other means than this table, so its class is
    // checked.
    P* typed = dynamic_cast<P*>(param.get());
    if (!typed)
        parser.elementError(element.name,
                            "with name = '" + paramName + "' exists and has a different type.");
    return typed;
}

}  // namespace

// ---- Plain parameters ------------------------------------------------------------

void ParamXMLElement::start(XML::Parser& parser, AttributeSet& attributes) {
    // A null result means the error is already reported, so nothing more is done.
    if (Param* param = findOrCreate<Param>(*this, parser, attributes))
        param->readXMLAttributes(attributes);
}

// ---- Choices ---------------------------------------------------------------------

void ChoiceXMLElement::start(XML::Parser& parser, AttributeSet& attributes) {
    choice = findOrCreate<Choice>(*this, parser, attributes);
    if (!choice) return;
    choice->readXMLAttributes(attributes);
    // The labels are kept as text because the options they refer to are child elements that have
    // not been read yet; end resolves them.
    attributes.getString("default", defaultLabel);
    attributes.getString("value", valueLabel);
}

XML::ParseElement* ChoiceXMLElement::childElement(XML::Parser& parser,
                                                  const std::string& childName) {
    if (childName == "option") return new ChoiceOptionXMLElement("option", choice);
    if (childName == "alias") return new ChoiceOptionAliasXMLElement(choice);
    return XML::ParseElement::childElement(parser, childName);
}

// Applies the labels once the options are known. With default "A" and no value, both default and
// value become "A"; with value "B" as well, the default is "A" and the value "B". In a fixed set
// the value is still applied, but the default is left alone.
void ChoiceXMLElement::end(XML::Parser&) {
    if (!choice) return;
    if (!valueLabel.empty()) choice->setValueByLabel(valueLabel);
    if (choice->isSetFixed()) return;
    if (!defaultLabel.empty()) {
        choice->setDefaultByLabel(defaultLabel);
        if (valueLabel.empty()) choice->setValueByLabel(defaultLabel);
    }
}

void ChoiceOptionXMLElement::start(XML::Parser& parser, AttributeSet& attributes) {
    std::string label;
    if (!attributes.getString("label", label)) {
        parser.elementError(name, "choice option needs a label " + name);
        return;
    }
    std::string description;
    attributes.getString("description", description);
    // Stays -1 when the option has no value attribute.
    std::int32_t value = -1;
    std::string valueText;
    if (attributes.getString("value", valueText)) value = enumValueByName(valueText);
    // In a fixed set the option is still parsed and its label still required, but the choice keeps
    // its existing options.
    if (!choice->isSetFixed()) choice->addOption(label, description, value);
}

// ---- Aliases ---------------------------------------------------------------------

bool BaseAliasXMLElement::readNames(XML::Parser& parser, AttributeSet& attributes) {
    // Fills alias and original for the derived elements. False means an error has been reported
    // and the names must not be used, since alias may already be set while original is missing.
    if (!attributes.getString("name", alias)) {
        parser.elementError(name, "alias element needs a 'name' attribute alias");
        return false;
    }
    if (!attributes.getString("original", original)) {
        parser.elementError(name, "alias element needs an 'original' attribute alias");
        return false;
    }
    return true;
}

void ChoiceOptionAliasXMLElement::start(XML::Parser& parser, AttributeSet& attributes) {
    if (readNames(parser, attributes)) choice->addAlias(alias, original);
}

void ParamAliasXMLElement::start(XML::Parser& parser, AttributeSet& attributes) {
    if (readNames(parser, attributes)) set->addAlias(alias, original);
}

// ---- Gradients -------------------------------------------------------------------

void ParamGradXMLElement::start(XML::Parser& parser, AttributeSet& attributes) {
    grad = findOrCreate<Grad>(*this, parser, attributes);
    // grad stays null after an error, and end tests it again before it touches the parameter.
    if (!grad) return;
    grad->readXMLAttributes(attributes);
}

XML::ParseElement* ParamGradXMLElement::childElement(XML::Parser& parser,
                                                     const std::string& childName) {
    if (childName == "default") {
        // The flag records that the element was there, since an empty gradient alone couldn't tell
        // end whether a default was given.
        defaultSeen = true;
        // Starts from a fresh description, so a repeated element replaces the earlier one instead
        // of adding to it. The child writes through a pointer to this member, so this element must
        // outlive it.
        defaultGrad = KvColGradDescription();
        return new KvGradXMLParseElement("default", &defaultGrad);
    }
    if (childName == "value") {
        valueSeen = true;
        valueGrad = KvColGradDescription();
        return new KvGradXMLParseElement("value", &valueGrad);
    }
    return XML::ParseElement::childElement(parser, childName);
}

// Applies what the children collected. The value is set even in a fixed set, the default is not. A
// document with a default and no value uses the default for both, and one with just a value leaves
// the default untouched.
void ParamGradXMLElement::end(XML::Parser&) {
    if (!grad) return;
    if (valueSeen) grad->setValue(valueGrad);
    if (grad->isSetFixed() || !defaultSeen) return;
    grad->setDefault(defaultGrad);
    if (!valueSeen) grad->setValue(defaultGrad);
}

// ---- The set's readers and writers -------------------------------------------------

void ParamSet::readXML(const std::string& text) {
    // The declaration order matters: the parser is destroyed first, then the root it points to,
    // and the reference to the set last.
    HeldSet self(this);
    Root root(self.get(), "paramset");
    XML::StackedParser parser(&root);
    parser.parse(text);
}

void ParamSet::readXML(std::FILE* file) {
    // An open file is left open for the caller to close, as readXMLFile does.
    if (!file) throw Exceptions::NullPointer("unknown()", kFile, __LINE__, "file");
    HeldSet self(this);
    Root root(self.get(), "paramset");
    XML::StackedParser parser(&root);
    parser.parseFile(file);
}

void ParamSet::readXMLFile(const std::string& path) {
    std::FILE* file = XML::openForReading(path.c_str());
    if (!file)
        throw Exceptions::File::FileOpen("unknown()", kFile, __LINE__, "open file for reading",
                                         path);
    try {
        readXML(file);
    } catch (...) {
        // The file is closed on the error path too, and the exception then goes on unchanged.
        std::fclose(file);
        throw;
    }
    std::fclose(file);
}

void ParamSet::writeXML(std::ostream& os, bool full) const {
    os << "<paramset>" << std::endl;
    for (const auto_ref<Param>& param : params.list()) param->writeXML(os, full);
    os << "</paramset>" << std::endl;
}

void ParamSet::writeXML(std::string& text) const {
    std::ostringstream os;
    writeXML(os, false);
    // Assigned after the writing is done, so an exception on the way leaves the caller's text as
    // it was. This is the short form, in which a gradient omits its default.
    text = os.str();
}

// ---- New sets --------------------------------------------------------------------

auto_ref<ParamSet> createParamSet(const std::string& text) {
    // A new set is not fixed, so the elements in the text are free to create their parameters.
    auto_ref<ParamSet> set(new ParamSet());
    set->readXML(text);
    return set;
}

auto_ref<ParamSet> createParamSet(std::FILE* file) {
    auto_ref<ParamSet> set(new ParamSet());
    set->readXML(file);
    return set;
}

auto_ref<ParamSet> createParamSetFromFile(const std::string& path) {
    std::FILE* file = XML::openForReading(path.c_str());
    if (!file)
        throw Exceptions::File::FileOpen("unknown()", kFile, __LINE__, "open file for reading",
                                         path);
    try {
        // Held by a local reference, so if the read throws, the partly filled set is released and
        // the caller sees just the exception.
        auto_ref<ParamSet> set(new ParamSet());
        set->readXML(file);
        std::fclose(file);
        return set;
    } catch (...) {
        std::fclose(file);
        throw;
    }
}

}  // namespace Param
}  // namespace Halden
