#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "kvAttributeSet.h"
#include "kvAutoRef.h"
#include "kvParseElement.h"
#include "kvRefCounter.h"
#include "kvWrapperHost.h"
#include "kvWrapperTypes.h"

namespace Halden {
namespace Wrapper {

class EffectI;

// Component-mask bits of a description; "colour" is rgb and rgba together.
enum ComponentBits : std::uint64_t {
    eComponentsRGB = 1,
    eComponentsRGBA = 2,
    eComponentsColour = 3,
    eComponentsAlpha = 4,
};

enum TemporalAccess : std::int32_t {
    eTemporalAccessNone = 0,
    eTemporalAccessOptional = 1,
    eTemporalAccessNeeded = 2,
};

enum ViewInvariance : std::int32_t {
    eViewInvarianceNone = 0,
    eViewInvarianceRenderPlanes = 1,
    eViewInvarianceAll = 2,
};

// The context code of a word: "generator" 1, "filter" 2, "retimer" 3,
// "multiinput" and "general" 4, "transition" 5, any other 0.
std::int32_t contextFromName(const std::string& word);

// What a host reads when it announces an effect: names, planes, components,
// bit depths and capability switches, read from and written as the
// attributes of one XML element.
class EffectInfo {
public:
    EffectInfo();
    EffectInfo(const EffectInfo&) = default;
    EffectInfo& operator=(const EffectInfo&) = default;
    ~EffectInfo();

    // One "  attribute='value'" line per written field; texts are escaped.
    virtual void writeXMLAttributes(std::ostream& os) const;
    // Fills the fields from the attributes present; a bad value is thrown as
    // its text (a std::string). The name is read only while still empty.
    virtual void readXMLAttributes(AttributeSet& attributes);

    // Appends the depth unless it is listed already.
    void addBitDepth(std::int32_t depth);

    std::string name;
    std::string label;
    std::string group;
    std::string product;
    std::string productSubset;
    PlaneMask producedPlanes;
    bool planesPassThrough;
    std::uint64_t components;
    bool preferRGBAProcessing;
    std::vector<std::int32_t> bitDepths;  // 8, 16, 32; first-seen order
    std::int32_t temporalAccess;
    bool supportsTiles;
    bool canTransform;
    bool fieldRenderTwiceAlways;
    bool supportsViews;
    std::int32_t viewInvariance;
    std::int32_t fields;
    bool sequentialRender;
    bool hasOverlay;
    bool hasRegionOfDefinition;
    bool frameVarying;
    bool continuousSamples;
    bool multiPlane;
};

// Makes instances of one effect from its description, which it reads from a
// "factory" element, with its version and the contexts it can be created in.
class EffectFactory : public KvRefCounter, public EffectInfo {
public:
    EffectFactory();
    ~EffectFactory() override;

    EffectFactory(const EffectFactory&) = delete;
    EffectFactory& operator=(const EffectFactory&) = delete;

    // A new instance of the concrete effect.
    virtual auto_ref<EffectI> create(const HostDescription& host, std::int32_t context) = 0;
    // The description's attributes, then "versionMajor", "versionMinor" and
    // "contexts" (all three required).
    void readXMLAttributes(AttributeSet& attributes) override;

    // Parses a "factory" document into the factory; XML::Parse on any error,
    // with the fields read before it left in place.
    static void readDescription(const auto_ref<EffectFactory>& factory, const std::string& text);

    // create, then a copy of this description into the effect's own, then
    // both of its sets fixed.
    auto_ref<EffectI> createEffect(const HostDescription& host, std::int32_t context);

    const std::vector<std::int32_t>& getContexts() const { return contexts; }
    bool hasContext(std::int32_t context) const;
    // Repeats are kept.
    void addContext(std::int32_t context) { contexts.push_back(context); }

    std::vector<std::int32_t> contexts;
    std::int32_t versionMajor;
    std::int32_t versionMinor;
};

// The factory of one concrete effect class E, constructed from the text of
// its factory description. E is made from the context code when it has such
// a constructor, else default-made and given the context afterwards.
template <class E>
class EffectFactoryTemplate : public EffectFactory {
public:
    explicit EffectFactoryTemplate(const std::string& description) {
        if (!description.empty()) {
            static_cast<KvRefCounter*>(this)->addRef();
            readDescription(auto_ref<EffectFactory>(this), description);
        }
    }

    auto_ref<EffectI> create(const HostDescription&, std::int32_t context) override {
        if constexpr (std::is_constructible<E, std::int32_t>::value) {
            return auto_ref<EffectI>(new E(context));
        } else {
            auto_ref<E> effect(new E());
            effect->setContext(context);
            return auto_ref<EffectI>(effect);
        }
    }
};

// The "factory" element: its attributes are the factory's; no children.
class EffectFactoryXMLElement : public XML::ParseElement {
public:
    EffectFactoryXMLElement(const std::string& elementName, const auto_ref<EffectFactory>& factory)
        : XML::ParseElement(elementName), factory(factory) {}
    void start(XML::Parser& parser, AttributeSet& attributes) override;

    auto_ref<EffectFactory> factory;
};

}  // namespace Wrapper
}  // namespace Halden
