#include "kvWrapperEffectInfo.h"

#include <algorithm>

#include "kvException.h"
#include "kvString.h"
#include "kvWrapperClipParser.h"
#include "kvWrapperEffect.h"
#include "kvXMLEscape.h"
#include "kvXMLParser.h"

namespace Halden {
namespace Wrapper {

namespace {

const char* const kFile = "Core/Wrapper/src/kvWrapperEffectInfo";
const char* const kBlanks = " \t\r\n\f\v";

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// The first count words of a white-space separated value.
std::vector<std::string> firstWords(const std::string& text, std::size_t count) {
    std::vector<std::string> words = tokenize(kBlanks, text);
    if (words.size() > count) words.resize(count);
    return words;
}

std::string unknownValue(const std::string& word, const char* attribute) {
    return "unknown value '" + word + "'  in '" + attribute + "' attribute";
}

void writeLine(std::ostream& os, const char* attribute, const std::string& value) {
    os << "  " << attribute << "='" << value << "'" << std::endl;
}

using Root = XML::RootElement<auto_ref<EffectFactory>, EffectFactoryXMLElement>;

}  // namespace

std::int32_t contextFromName(const std::string& word) {
    if (word == "generator") return eContextGenerator;
    if (word == "filter") return eContextFilter;
    if (word == "multiinput" || word == "general") return eContextMultiInput;
    if (word == "retimer") return eContextRetimer;
    if (word == "transition") return eContextTransition;
    return eContextNone;
}

// ---- EffectInfo --------------------------------------------------------------

EffectInfo::EffectInfo()
    : producedPlanes(ePlaneMain),
      planesPassThrough(false),
      components(0),
      preferRGBAProcessing(false),
      temporalAccess(eTemporalAccessNone),
      supportsTiles(true),
      canTransform(false),
      fieldRenderTwiceAlways(true),
      supportsViews(false),
      viewInvariance(eViewInvarianceNone),
      fields(eClipFieldExtractDouble),
      sequentialRender(false),
      hasOverlay(false),
      hasRegionOfDefinition(false),
      frameVarying(false),
      continuousSamples(false),
      multiPlane(false) {}

EffectInfo::~EffectInfo() {}

void EffectInfo::addBitDepth(std::int32_t depth) {
    if (std::find(bitDepths.begin(), bitDepths.end(), depth) == bitDepths.end())
        bitDepths.push_back(depth);
}

void EffectInfo::readXMLAttributes(AttributeSet& attributes) {
    if (name.empty() && !attributes.getString("name", name))
        throw std::string("missing 'name' attribute");

    attributes.getString("label", label);
    attributes.getBool("hasoverlay", hasOverlay);
    attributes.getBool("canTransform", canTransform);
    attributes.getString("group", group);
    attributes.getString("product", product);
    attributes.getString("productSubset", productSubset);
    attributes.getBool("supportsTiles", supportsTiles);
    attributes.getBool("fieldRenderTwiceAlways", fieldRenderTwiceAlways);
    attributes.getBool("sequentialRender", sequentialRender);
    attributes.getBool("preferRGBAProcessing", preferRGBAProcessing);
    attributes.getBool("hasRegionOfDefinition", hasRegionOfDefinition);
    attributes.getBool("frameVarying", frameVarying);
    attributes.getBool("continuousSamples", continuousSamples);
    attributes.getBool("supportsViews", supportsViews);
    attributes.getBool("multiPlane", multiPlane);
    attributes.getBool("planesPassThrough", planesPassThrough);

    std::string text;
    if (attributes.getString("viewInvariance", text)) {
        if (text == "false" || text == "none")
            viewInvariance = eViewInvarianceNone;
        else if (text == "true" || text == "all")
            viewInvariance = eViewInvarianceAll;
        else if (text == "renderplanesinvariant")
            viewInvariance = eViewInvarianceRenderPlanes;
        else
            throw std::string(
                "viewInvariance attribute must be one of  'false/none', 'true/all' or "
                "'renderplanesinvariant'");
    }
    if (attributes.getString("temporalAccess", text)) {
        if (text == "true" || text == "needed")
            temporalAccess = eTemporalAccessNeeded;
        else if (text == "false" || text == "none")
            temporalAccess = eTemporalAccessNone;
        else if (text == "optional")
            temporalAccess = eTemporalAccessOptional;
        else
            throw std::string(
                "temporalAccess attribute must be one of 'true/needed' 'false/none' or 'optional'");
    }
    if (attributes.getString("producedplanes", text) ||
        attributes.getString("outputplanes", text)) {
        producedPlanes = 0;
        for (const std::string& word : tokenize(kBlanks, text)) {
            PlaneMask bits = 0;
            if (!planeBitsOfWord(word, bits)) throw unknownValue(word, "producedplanes");
            producedPlanes |= bits;
        }
    }
    if (attributes.getString("fields", text)) {
        if (text == "both")
            fields = eClipFieldExtractBoth;
        else if (text == "single")
            fields = eClipFieldExtractSingle;
        else
            fields = eClipFieldExtractDouble;
    }
    if (attributes.getString("bitdepths", text)) {
        for (const std::string& word : firstWords(text, 5)) {
            if (word == "8")
                addBitDepth(8);
            else if (word == "16")
                addBitDepth(16);
            else if (word == "float")
                addBitDepth(32);
            else
                throw unknownValue(word, "bitdepth");
        }
    }
    if (attributes.getString("components", text)) {
        for (const std::string& word : firstWords(text, 10)) {
            if (word == "colour")
                components |= eComponentsColour;
            else if (word == "rgb")
                components |= eComponentsRGB;
            else if (word == "rgba")
                components |= eComponentsRGBA;
            else if (word == "alpha")
                components |= eComponentsAlpha;
            else
                throw unknownValue(word, "components");
        }
    }
}

void EffectInfo::writeXMLAttributes(std::ostream& os) const {
    writeLine(os, "name", xmlEscape(name));
    writeLine(os, "label", xmlEscape(label));
    writeLine(os, "group", xmlEscape(group));
    writeLine(os, "product", xmlEscape(product));
    writeLine(os, "productSubset", xmlEscape(productSubset));
    writeLine(os, "temporalAccess", boolText(temporalAccess != eTemporalAccessNone));
    writeLine(os, "supportsTiles", boolText(supportsTiles));
    writeLine(os, "fieldRenderTwiceAlways", boolText(fieldRenderTwiceAlways));
    writeLine(os, "sequentialRender", boolText(sequentialRender));
    writeLine(os, "hasOverlay ", boolText(hasOverlay));
    writeLine(os, "preferRGBAProcessing", boolText(preferRGBAProcessing));
    writeLine(os, "multiPlane", boolText(multiPlane));
    writeLine(os, "hasRegionOfDefinition ", boolText(hasRegionOfDefinition));
    writeLine(os, "fields",
              fields == eClipFieldExtractBoth     ? "both"
              : fields == eClipFieldExtractSingle ? "single"
                                                  : "double");
    std::string depths;
    for (std::int32_t depth : bitDepths) {
        if (depth == 8)
            depths += "8 ";
        else if (depth == 16)
            depths += "16 ";
        else if (depth == 32)
            depths += "float ";
    }
    writeLine(os, "bitdepths", depths);
    std::string words;
    if ((components & eComponentsColour) == eComponentsColour)
        words = "colour ";
    else if (components & eComponentsRGB)
        words = "rgb ";
    else if (components & eComponentsRGBA)
        words = "rgba ";
    if (components & eComponentsAlpha) words += "alpha ";
    writeLine(os, "components", words);
}

// ---- EffectFactory -------------------------------------------------------------

EffectFactory::EffectFactory() : versionMajor(0), versionMinor(0) {}

EffectFactory::~EffectFactory() {}

bool EffectFactory::hasContext(std::int32_t context) const {
    return std::find(contexts.begin(), contexts.end(), context) != contexts.end();
}

void EffectFactory::readXMLAttributes(AttributeSet& attributes) {
    EffectInfo::readXMLAttributes(attributes);
    if (!attributes.getInt("versionMajor", versionMajor))
        throw std::string("missing 'versionMajor' attribute");
    if (!attributes.getInt("versionMinor", versionMinor))
        throw std::string("missing 'versionMinor' attribute");
    std::string text;
    if (!attributes.getString("contexts", text)) throw std::string("missing 'contexts' attribute");
    for (const std::string& word : firstWords(text, 20)) {
        // "general" is a name contextFromName knows, not one the description may use.
        std::int32_t code = word == "general" ? eContextNone : contextFromName(word);
        if (code == eContextNone) throw unknownValue(word, "contexts");
        addContext(code);
    }
}

void EffectFactory::readDescription(const auto_ref<EffectFactory>& factory,
                                    const std::string& text) {
    if (!factory) throw Exceptions::NullPointer("unknown()", kFile, __LINE__, "factory");
    auto_ref<EffectFactory> held = factory;
    Root root(held, "factory");
    XML::StackedParser parser(&root);
    parser.parse(text);
}

auto_ref<EffectI> EffectFactory::createEffect(const HostDescription& host, std::int32_t context) {
    auto_ref<EffectI> effect = create(host, context);
    if (!effect) throw Exceptions::NullPointer("unknown()", kFile, __LINE__, "created effect");
    static_cast<EffectInfo&>(*effect) = static_cast<const EffectInfo&>(*this);
    effect->setFixed(true);
    return effect;
}

void EffectFactoryXMLElement::start(XML::Parser& parser, AttributeSet& attributes) {
    try {
        factory->readXMLAttributes(attributes);
    } catch (const std::string& text) {
        parser.elementError(name, text);
    }
}

}  // namespace Wrapper
}  // namespace Halden
