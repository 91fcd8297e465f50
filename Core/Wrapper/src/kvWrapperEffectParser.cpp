#include "kvWrapperEffectParser.h"

#include <ostream>

#include "kvException.h"
#include "kvParamCollection.h"
#include "kvParamGroup.h"
#include "kvParamParser.h"
#include "kvWrapperClipParser.h"
#include "kvXMLEscape.h"
#include "kvXMLParser.h"

namespace Halden {
namespace Wrapper {

namespace {

const char* const kFile = "Core/Wrapper/src/kvWrapperEffectParser";

using Root = XML::RootElement<auto_ref<EffectI>, EffectXMLElement>;
using DescriptionElement = XML::AutoRefObjectDescriptionParseElement<auto_ref<EffectI>>;

}  // namespace

XML::ParseElement* EffectXMLElement::childElement(XML::Parser& parser,
                                                  const std::string& childName) {
    if (childName == "clipset") return new ClipSetXMLElement(childName, auto_ref<ClipSet>(effect));
    if (childName == "paramset")
        return new Param::ParamSetXMLElement(childName, auto_ref<Param::ParamSet>(effect));
    if (childName == "layout")
        return new Param::LayoutXMLElement(childName, auto_ref<Param::ParamSet>(effect));
    if (childName == "description") return new DescriptionElement(effect);
    if (childName == "dependency")
        return new Param::CollectionParseElement(childName, &effect->dependencies());
    parser.elementError(childName, "unknown type of effect element");
    return nullptr;
}

void EffectXMLElement::start(XML::Parser& parser, AttributeSet& attributes) {
    try {
        effect->readXMLAttributes(attributes);
    } catch (const std::string& text) {
        parser.elementError(name, text);
    }
}

void EffectI::readDescription(const std::string& text) {
    Root root(holdReference(this), "effect");
    XML::StackedParser parser(&root);
    parser.parse(text);
}

void EffectI::readDescription(std::FILE* file) {
    if (!file) throw Exceptions::NullPointer("unknown()", kFile, __LINE__, "file");
    Root root(holdReference(this), "effect");
    XML::StackedParser parser(&root);
    parser.parseFile(file);
}

void EffectI::readDescriptionFile(const std::string& path) {
    std::FILE* file = XML::openForReading(path.c_str());
    // Fixed position: error reports are matched on it.
    if (!file)
        throw Exceptions::File::FileOpen("unknown()", kFile, 138, "open file for reading", path);
    try {
        readDescription(file);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
}

void EffectI::writeXML(std::ostream& os) const {
    os << "<effect " << std::endl;
    writeXMLAttributes(os);
    os << ">" << std::endl;
    os << " <description> " << xmlEscape(descriptionText) << "</description>" << std::endl;
    Param::ParamSet::writeXML(os, true);
    ClipSet::writeXML(os);
    os << "</effect>" << std::endl;
}

}  // namespace Wrapper
}  // namespace Halden
