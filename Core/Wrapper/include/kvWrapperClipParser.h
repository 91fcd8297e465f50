#pragma once

#include <string>

#include "kvAutoRef.h"
#include "kvParseElement.h"
#include "kvWrapperClipSet.h"

namespace Halden {
namespace Wrapper {

// The "clipset" element: only "clip" children.
class ClipSetXMLElement : public XML::ParseElement {
public:
    // NullPointer for a null set.
    ClipSetXMLElement(const std::string& elementName, const auto_ref<ClipSet>& set);
    XML::ParseElement* childElement(XML::Parser& parser, const std::string& childName) override;

    auto_ref<ClipSet> set;
};

// One "clip" element: updates the clip of its name, or adds one to a set
// that is not fixed.
class ClipXMLElement : public XML::ParseElement {
public:
    ClipXMLElement(const std::string& elementName, const auto_ref<ClipSet>& set)
        : XML::ParseElement(elementName), set(set) {}
    void start(XML::Parser& parser, AttributeSet& attributes) override;

    auto_ref<ClipSet> set;
};

// A new reference to an object the caller already holds, for the length of
// a read.
template <class T>
auto_ref<T> holdReference(T* object) {
    static_cast<KvRefCounter*>(object)->addRef();
    return auto_ref<T>(object);
}

}  // namespace Wrapper
}  // namespace Halden
