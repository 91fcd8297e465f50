#pragma once

#include <string>

#include "kvAutoRef.h"
#include "kvParseElement.h"
#include "kvWrapperEffect.h"

namespace Halden {
namespace Wrapper {

// The "effect" element: its attributes are the effect's; its children are
// "clipset", "paramset", "layout", "description" and "dependency", each read
// as it comes.
class EffectXMLElement : public XML::ParseElement {
public:
    EffectXMLElement(const std::string& elementName, const auto_ref<EffectI>& effect)
        : XML::ParseElement(elementName), effect(effect) {}
    XML::ParseElement* childElement(XML::Parser& parser, const std::string& childName) override;
    void start(XML::Parser& parser, AttributeSet& attributes) override;

    auto_ref<EffectI> effect;
};

}  // namespace Wrapper
}  // namespace Halden
