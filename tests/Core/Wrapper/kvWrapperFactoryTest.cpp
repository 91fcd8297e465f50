/*
 * Checks how a factory description is read from XML, written back as attributes and handed on to
 * the effects a factory creates. EffectInfo holds the attributes that factories and effects have
 * in common and reports a bad value by throwing a plain string. EffectFactory::readDescription
 * lets such errors out as parse errors that name the line and the element. createEffect copies the
 * common part into a new effect, sets its context and leaves its parameter and clip sets frozen.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "kvFakeHost.h"
#include "kvParamTestSupport.h"
#include "kvTestEffect.h"
#include "kvWrapperEffectInfo.h"

namespace {

using Halden::auto_ref;
using Halden::Test::TestEffect;
using Halden::Test::TestEffectFactory;
using Halden::Wrapper::EffectFactory;
using Halden::Wrapper::EffectInfo;
namespace Exceptions = Halden::Exceptions;

// Turns an info into text, so two of them can be compared in one step and single lines can be
// picked out with lineOf.
std::string written(const EffectInfo& info) {
    std::ostringstream os;
    info.writeXMLAttributes(os);
    return os.str();
}

// The line of one attribute in the written form.
std::string lineOf(const std::string& text, const std::string& attribute) {
    std::istringstream in(text);
    std::string line;
    // The compare covers the two leading spaces plus the attribute name, so this is a prefix match
    // and the first hit wins. Searching for product would also fit productSubset, but product is
    // written first.
    while (std::getline(in, line))
        if (line.compare(0, attribute.size() + 2, "  " + attribute) == 0) return line;
    return std::string();
}

// The parse error of a factory document, or "" when it reads.
std::string parseError(const std::string& text, auto_ref<EffectFactory> factory) {
    try {
        // The factory comes in by reference count, so a caller that keeps its own reference can
        // look at what was read. Only parse errors are turned into text; another exception goes on
        // to the test and fails it.
        EffectFactory::readDescription(factory, text);
    } catch (Exceptions::XML::Parse& e) {
        return ParamTest::message(e);
    }
    return std::string();
}

std::string parseError(const std::string& text) {
    // A new factory for each call, so nothing from an earlier text can affect the result.
    return parseError(text, auto_ref<EffectFactory>(new TestEffectFactory(std::string())));
}

TEST(EffectFactory, TheProductsFactoryText) {
    auto_ref<TestEffectFactory> factory(new TestEffectFactory(Halden::Test::kTestFactoryText));
    EXPECT_EQ("Vantage", factory->name);
    EXPECT_EQ("Vantage", factory->label);
    EXPECT_EQ("Vantage", factory->group);
    EXPECT_EQ((std::vector<std::int32_t>{8, 16, 32}), factory->bitDepths);
    EXPECT_EQ(std::vector<std::int32_t>{Halden::Wrapper::eContextFilter}, factory->getContexts());
    // The list above holds only the filter context, so 2 is its number.
    EXPECT_TRUE(factory->hasContext(2));
    EXPECT_FALSE(factory->hasContext(4));
    EXPECT_EQ(1, factory->versionMajor);
    EXPECT_EQ(0, factory->versionMinor);
    EXPECT_TRUE(factory->hasOverlay);
    EXPECT_TRUE(factory->sequentialRender);
    EXPECT_FALSE(factory->supportsTiles);
    EXPECT_TRUE(factory->fieldRenderTwiceAlways);
    EXPECT_EQ(Halden::Wrapper::eTemporalAccessNeeded, factory->temporalAccess);
    EXPECT_EQ(3u, factory->components);

    const std::string text = written(*factory);
    // This name is written with a space before the equals sign, and the search string carries that
    // space too.
    EXPECT_EQ("  hasOverlay ='true'", lineOf(text, "hasOverlay "));
    // A depth of 32 is written as float, and each word is followed by a space, the last one
    // included.
    EXPECT_EQ("  bitdepths='8 16 float '", lineOf(text, "bitdepths"));
    EXPECT_EQ("  components='colour '", lineOf(text, "components"));
    // Pins the order of the attributes and the exact spacing. Version and contexts do not appear,
    // because the text covers the common EffectInfo part and not what the factory adds.
    EXPECT_EQ(
        "  name='Vantage'\n  label='Vantage'\n  group='Vantage'\n  product=''\n"
        "  productSubset=''\n  temporalAccess='true'\n  supportsTiles='false'\n"
        "  fieldRenderTwiceAlways='true'\n  sequentialRender='true'\n  hasOverlay ='true'\n"
        "  preferRGBAProcessing='false'\n  multiPlane='false'\n  hasRegionOfDefinition ='false'\n"
        "  fields='double'\n  bitdepths='8 16 float '\n  components='colour '\n",
        text);
}

TEST(EffectInfo, DefaultsAndAttributeReading) {
    EffectInfo info;
    EXPECT_EQ(Halden::Wrapper::ePlaneMain, info.producedPlanes);
    EXPECT_TRUE(info.supportsTiles);
    EXPECT_EQ(Halden::Wrapper::eClipFieldExtractDouble, info.fields);

    struct Case {
        const char* name;
        const char* value;
        const char* attribute;  // the written line checked, "" for none
        const char* line;
    };
    // Repeated depths are dropped and the first order is kept: 16 8 16 is written as 16 8. In the
    // second row the sixth word is not reported, whereas an unknown second word is an error in
    // TextErrors. Both rgb and rgba together are written as colour. Optional temporal access is
    // written as true, just like needed, so the written form does not tell them apart. An unknown
    // fields word leaves the default, double, without an error.
    const Case cases[] = {
        {"bitdepths", "16 8 16", "bitdepths", "  bitdepths='16 8 '"},
        {"bitdepths", "8 16 float 8 16 bad", "bitdepths", "  bitdepths='8 16 float '"},
        {"components", "rgba alpha", "components", "  components='rgba alpha '"},
        {"components", "rgb rgba", "components", "  components='colour '"},
        {"components", "rgb", "components", "  components='rgb '"},
        {"temporalAccess", "optional", "temporalAccess", "  temporalAccess='true'"},
        {"temporalAccess", "none", "temporalAccess", "  temporalAccess='false'"},
        {"fields", "interlaced", "fields", "  fields='double'"},
        {"fields", "single", "fields", "  fields='single'"},
        {"label", "a 'b' & <c>", "label", "  label='a &apos;b&apos; &amp; &lt;c&gt;'"},
    };
    for (const Case& c : cases) {
        EffectInfo one;
        // Reading refuses an info that has no name, as the end of TextErrors shows, so one is
        // given first.
        one.name = "set";
        AttributeSet attributes = ParamTest::attributes({{c.name, c.value}});
        one.readXMLAttributes(attributes);
        EXPECT_EQ(c.line, lineOf(written(one), c.attribute)) << c.name << "=" << c.value;
    }

    EffectInfo planes;
    planes.name = "set";
    AttributeSet outputOnly = ParamTest::attributes({{"outputplanes", "main mask"}});
    planes.readXMLAttributes(outputOnly);
    // Planes add up in one number: main and mask together give 3, where the default is main alone.
    // The attribute outputplanes fills the same field as producedplanes.
    EXPECT_EQ(3u, planes.producedPlanes);
    AttributeSet empty = ParamTest::attributes({{"producedplanes", ""}});
    planes.readXMLAttributes(empty);
    EXPECT_EQ(0u, planes.producedPlanes);
    AttributeSet views = ParamTest::attributes({{"viewInvariance", "renderplanesinvariant"}});
    planes.readXMLAttributes(views);
    EXPECT_EQ(Halden::Wrapper::eViewInvarianceRenderPlanes, planes.viewInvariance);
}

TEST(EffectInfo, TextErrors) {
    struct Case {
        const char* name;
        const char* value;
        const char* text;
    };
    // Where a list fails, the text names the offending word and not the whole value: in 8 12 the 8
    // passes and 12 is reported. The attribute named in the text can differ from the one read, as
    // outputplanes is reported under producedplanes. Spacing is compared exactly, double spaces
    // included.
    const Case cases[] = {
        {"viewInvariance", "some",
         "viewInvariance attribute must be one of  'false/none', 'true/all' or "
         "'renderplanesinvariant'"},
        {"temporalAccess", "sometimes",
         "temporalAccess attribute must be one of 'true/needed' 'false/none' or 'optional'"},
        {"outputplanes", "main alpha", "unknown value 'alpha'  in 'producedplanes' attribute"},
        {"bitdepths", "8 12", "unknown value '12'  in 'bitdepth' attribute"},
        {"components", "colour luma", "unknown value 'luma'  in 'components' attribute"},
    };
    for (const Case& c : cases) {
        EffectInfo info;
        info.name = "set";
        AttributeSet attributes = ParamTest::attributes({{c.name, c.value}});
        // The exception is a bare std::string, which has no line or element; those are added
        // further up, where the document is parsed.
        try {
            info.readXMLAttributes(attributes);
            ADD_FAILURE() << c.name << " accepted";
        } catch (const std::string& text) {
            EXPECT_EQ(c.text, text);
        }
    }
    // The name is the one thing that must be there: with no attributes at all the read throws.
    EffectInfo unnamed;
    AttributeSet none = ParamTest::attributes({});
    EXPECT_THROW(unnamed.readXMLAttributes(none), std::string);
}

TEST(EffectFactory, ParseErrorsAreElementErrors) {
    // The rest of a valid element, so that a case can spoil the beginning alone.
    const std::string tail = " versionMajor='1' versionMinor='0' contexts='filter'/>";
    // The whole message is compared once, to pin the wrapping around the plain text. The cases
    // below look for their own part only.
    EXPECT_EQ("Failed to 'XML parsing,' 'At line 1, element 'factory' missing 'name' attribute'",
              parseError("<factory" + tail));
    EXPECT_NE(std::string::npos,
              parseError("<factory name='a' versionMinor='0' contexts='filter'/>")
                  .find("missing 'versionMajor' attribute"));
    EXPECT_NE(std::string::npos,
              parseError("<factory name='a' versionMajor='0' contexts='filter'/>")
                  .find("missing 'versionMinor' attribute"));
    EXPECT_NE(std::string::npos, parseError("<factory name='a' versionMajor='0' versionMinor='0'/>")
                                     .find("missing 'contexts' attribute"));
    EXPECT_NE(std::string::npos,
              parseError("<factory name='a' versionMajor='1' versionMinor='0' contexts='filter "
                         "general'/>")
                  .find("At line 1, element 'factory' unknown value 'general'  in 'contexts' "
                        "attribute"));
    // contextFromName knows this word although the contexts attribute above refuses it, so the two
    // do not accept the same words.
    EXPECT_EQ(Halden::Wrapper::eContextMultiInput, Halden::Wrapper::contextFromName("general"));
    // An unknown name gives 0 instead of an exception, and case matters.
    EXPECT_EQ(0, Halden::Wrapper::contextFromName("Filter"));
    EXPECT_NE(std::string::npos,
              parseError("<effect name='a'" + tail)
                  .find("element 'effect' Expecting root XML element 'factory'"));
    // Cutting the last two characters takes the closing slash and bracket off the tail, so the
    // element can be opened and given a child.
    EXPECT_NE(std::string::npos,
              parseError("<factory name='a'" + tail.substr(0, tail.size() - 2) + "><x/></factory>")
                  .find("cannot be a child element of factory"));
    EXPECT_NE(std::string::npos, parseError("<factory name='a'").find("XML parsing"));
    // The same tail with a name reads without error, which shows that the failures above come from
    // what each case changed.
    EXPECT_EQ("", parseError("<factory name='a'" + tail));
}

TEST(EffectFactory, ContextsKeepRepeatsAndStopAtTwenty) {
    // Twenty valid words put bogus in place 21. Reading stops after twenty, so the bad word is not
    // looked at and raises no error. Repeats are kept here, unlike those in bitdepths.
    std::string words;
    for (int i = 0; i < 20; ++i) words += "filter ";
    auto_ref<EffectFactory> factory(new TestEffectFactory(std::string()));
    EXPECT_EQ("", parseError("<factory name='a' versionMajor='1' versionMinor='0' contexts='" +
                                 words + "bogus'/>",
                             factory));
    EXPECT_EQ(20u, factory->getContexts().size());
    // A second element adds to the list and leaves the name as it was.
    EXPECT_EQ("", parseError("<factory name='b' versionMajor='2' versionMinor='0' "
                             "contexts='generator'/>",
                             factory));
    EXPECT_EQ("a", factory->name);
    // The limit counts the words of one read and not the length of the list, so one more context
    // fits: 20 + 1 = 21. The version, unlike the name, is overwritten.
    EXPECT_EQ(21u, factory->getContexts().size());
    EXPECT_EQ(2, factory->versionMajor);
}

TEST(EffectFactory, CreateEffectCopiesTheDescriptionAndFreezes) {
    auto_ref<TestEffectFactory> factory(new TestEffectFactory(Halden::Test::kTestFactoryText));
    // The fields are changed by hand after the text was read, so an effect that merely read the
    // same text again would not match.
    factory->product = "product";
    factory->productSubset = "subset";
    factory->producedPlanes = 3;
    factory->planesPassThrough = true;
    factory->preferRGBAProcessing = true;
    factory->canTransform = true;
    factory->supportsViews = true;
    factory->viewInvariance = 2;
    factory->fields = 1;
    factory->hasRegionOfDefinition = true;
    factory->frameVarying = true;
    factory->continuousSamples = true;
    factory->multiPlane = true;

    auto_ref<Halden::Wrapper::EffectI> effect =
        factory->createEffect(Halden::Test::aeHostDescription(), 4);
    // Both objects are seen through their EffectInfo part, so the same members and the same writer
    // apply to each.
    const EffectInfo& copy = *effect;
    const EffectInfo& original = *factory;
    EXPECT_EQ(written(original), written(copy));
    // The written text leaves out several fields, such as the plane and view settings. Those are
    // compared one by one, since the text would not show a missed copy.
    EXPECT_EQ(original.producedPlanes, copy.producedPlanes);
    EXPECT_TRUE(copy.planesPassThrough && copy.canTransform && copy.supportsViews &&
                copy.frameVarying && copy.continuousSamples);
    EXPECT_EQ(2, copy.viewInvariance);
    EXPECT_EQ(original.bitDepths, copy.bitDepths);
    EXPECT_EQ(4, effect->getContext());

    // The new effect arrives frozen. Adding in code throws Locked, while a description that brings
    // a new clip fails as a parse error calling the clip unknown.
    EXPECT_THROW(effect->addParam(auto_ref<Halden::Param::Param>(new Halden::Param::Int("late"))),
                 Exceptions::Locked);
    try {
        effect->readDescription("<effect><clipset><clip name='extra'/></clipset></effect>");
        FAIL() << "a fixed set took a new clip";
    } catch (Exceptions::XML::Parse& e) {
        EXPECT_NE(std::string::npos,
                  ParamTest::message(e).find("element 'clip' with name = 'extra' is unknown."));
    }
    // Unfreezes parameters and clips together, so both kinds of addition that failed above now
    // succeed.
    effect->setFixed(false);
    effect->addParam(auto_ref<Halden::Param::Param>(new Halden::Param::Int("late")));
    effect->readDescription("<effect><clipset><clip name='extra'/></clipset></effect>");
    EXPECT_TRUE(effect->hasClip("extra"));

    // The parameter set alone can be frozen again.
    effect->setParamSetFixed(true);
    // The parameter set and the clip set each have an isFixed, so the base has to be named.
    // Freezing one must leave the other open.
    EXPECT_TRUE(effect->Halden::Param::ParamSet::isFixed());
    EXPECT_FALSE(effect->Halden::Wrapper::ClipSet::isFixed());
}

// An effect without a context constructor gets the context afterwards.
class DefaultMadeEffect : public Halden::Wrapper::EffectI {
public:
    DefaultMadeEffect() = default;
    void renderFrame(Halden::Wrapper::PixelFormat) override {}
};

TEST(EffectFactory, EffectsWithoutAContextConstructor) {
    auto_ref<EffectFactory> factory(new Halden::Wrapper::EffectFactoryTemplate<DefaultMadeEffect>(
        Halden::Test::kTestFactoryText));
    auto_ref<Halden::Wrapper::EffectI> effect =
        factory->createEffect(Halden::Wrapper::HostDescription(), 2);
    // The constructor has already run when the context is set, so an effect of this kind cannot
    // rely on getContext inside it.
    EXPECT_EQ(2, effect->getContext());
    EXPECT_EQ("Vantage", effect->name);
}

TEST(EffectFactory, ABadTextFailsTheConstructionCleanly) {
    // The constructor itself reads the text, which lacks the name, so the parse error comes out of
    // the construction and no factory results.
    EXPECT_THROW(TestEffectFactory("<factory/>"), Exceptions::XML::Parse);
}

}  // namespace
