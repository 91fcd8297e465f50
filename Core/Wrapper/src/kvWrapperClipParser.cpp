#include "kvWrapperClipParser.h"

#include <ostream>

#include "kvException.h"
#include "kvXMLParser.h"

namespace Halden {
namespace Wrapper {

namespace {

const char* const kFile = "Core/Wrapper/src/kvWrapperClipParser";

using Root = XML::RootElement<auto_ref<ClipSet>, ClipSetXMLElement>;

}  // namespace

ClipSetXMLElement::ClipSetXMLElement(const std::string& elementName, const auto_ref<ClipSet>& set)
    : XML::ParseElement(elementName), set(set) {
    if (!set)
        throw Exceptions::NullPointer("unknown()", kFile, __LINE__,
                                      "Null ClipSet set in parser, must not be null");
}

XML::ParseElement* ClipSetXMLElement::childElement(XML::Parser& parser,
                                                   const std::string& childName) {
    if (childName == "clip") return new ClipXMLElement("clip", set);
    parser.elementError(childName, "unknown type of clipset element");
    return nullptr;
}

void ClipXMLElement::start(XML::Parser& parser, AttributeSet& attributes) {
    std::string clipName;
    if (!attributes.getString("name", clipName)) {
        parser.elementError(name, "needs a name attribute");
        return;
    }
    auto_ref<Clip> clip = set->getClip(clipName, false);
    if (!clip) {
        if (set->isFixed()) {
            parser.elementError(name, "with name = '" + clipName + "' is unknown.");
            return;
        }
        clip.reset(new Clip(set.get(), clipName));
        set->addClip(clip);
    }
    try {
        clip->readXMLAttributes(attributes);
    } catch (const std::string& text) {
        parser.elementError(name, text);
    }
}

void ClipSet::readXML(std::FILE* file) {
    if (!file) throw Exceptions::NullPointer("unknown()", kFile, __LINE__, "file");
    Root root(holdReference(this), "clipset");
    XML::StackedParser parser(&root);
    parser.parseFile(file);
}

void ClipSet::readXMLFile(const std::string& path) {
    std::FILE* file = XML::openForReading(path.c_str());
    // Fixed position: error reports are matched on it.
    if (!file)
        throw Exceptions::File::FileOpen("unknown()", kFile, 129, "open file for reading", path);
    try {
        readXML(file);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
}

void ClipSet::writeXML(std::ostream& os) const {
    os << "<clipset>" << std::endl;
    for (const auto_ref<Clip>& clip : clips.list()) {
        os << "  <clip";
        clip->writeXMLAttributes(os, true);
        os << "  />" << std::endl;
    }
    os << "</clipset>" << std::endl;
}

}  // namespace Wrapper
}  // namespace Halden
