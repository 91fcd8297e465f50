#pragma once

#include <string>

#include "kvAttributeSet.h"
#include "kvXMLParser.h"

namespace Halden {
namespace XML {

// The handler of one XML element in a StackedParser.
//
// childElement() answers a new handler (made with new; the parser owns it
// from then on) or null. A handler that refuses a child reports why through
// parser.elementError() before answering null; a null answer without a report
// becomes the error " element is not handled".
//
// start() runs right after the handler became current. It must take every
// attribute it accepts with a consuming read of AttributeSet; whatever is left
// is reported as unknown. characters() may come in many pieces, white space
// between children included. end() runs once, before the handler is deleted.
// After an element error no handler is called again; an exception raised by a
// handler leaves the parse unchanged.
class ParseElement {
public:
    explicit ParseElement(const std::string& name) : name(name) {}
    virtual ~ParseElement() = default;

    // Default: the element error "cannot be a child element of <name>" for
    // the child, and null.
    virtual ParseElement* childElement(Parser& parser, const std::string& childName);
    virtual void start(Parser& parser, AttributeSet& attributes);
    virtual void characters(Parser& parser, const char* data, int length);
    virtual void end(Parser& parser);

    std::string name;
};

// A "description" element: collects all its character data into text.
class DescriptionParseElement : public ParseElement {
public:
    DescriptionParseElement() : ParseElement("description") {}
    void characters(Parser& parser, const char* data, int length) override;

    std::string text;
};

// A "description" element whose text goes to an object's description when the
// element ends. R is a reference handle (Halden::auto_ref) of a class with
// setDescription(const std::string&); the handler holds one reference.
template <class R>
class AutoRefObjectDescriptionParseElement : public DescriptionParseElement {
public:
    explicit AutoRefObjectDescriptionParseElement(const R& object) : object(object) {}

    void end(Parser&) override {
        if (object) object->setDescription(text);
    }

    R object;
};

// The document-level handler (empty name). The document's root element must
// be named exactly rootName (case matters); it is then handled by a new
// ChildT(elementName, object), else the element error
// "Expecting root XML element '<rootName>'" stops the parse.
template <class R, class ChildT>
class RootElement : public ParseElement {
public:
    RootElement(const R& object, const std::string& rootName)
        : ParseElement(std::string()), object(object), rootName(rootName) {}

    ParseElement* childElement(Parser& parser, const std::string& childName) override {
        if (childName == rootName) return new ChildT(childName, object);
        parser.elementError(childName, "Expecting root XML element '" + rootName + "'");
        return nullptr;
    }

    R object;
    std::string rootName;
};

}  // namespace XML
}  // namespace Halden
