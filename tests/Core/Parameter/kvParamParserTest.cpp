/*
 * Checks that parameter sets are read from XML text and files and written back without loss. Most
 * tests read a short document into a set, fetch the parameters through typed and compare their
 * fields; others write the set with written and compare the text or read it into a second set.
 * Element errors arrive as parse exceptions whose text readError returns, while failures of
 * options, aliases and files keep their own exception types. Several tests read more than once
 * into one set, since a later read updates the parameters that the earlier one created.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include "kvLog.h"
#include "kvParamCamera.h"
#include "kvParamChoice.h"
#include "kvParamGrad.h"
#include "kvParamParser.h"
#include "kvParamRoto.h"
#include "kvParamSet.h"
#include "kvParamTestSupport.h"
#include "kvXMLEscape.h"

using namespace Halden::Param;
using Halden::auto_ref;
namespace Ex = Halden::Exceptions;

namespace {

// The readers' warnings go through the diagnostic sink, which is silent
// unless verbose.
struct VerboseLog {
    VerboseLog() { Halden::Log::setVerbose(true); }
    // Turns verbosity off without regard to its earlier state, so these objects must not overlap.
    ~VerboseLog() { Halden::Log::setVerbose(false); }
};

// The element error text of a failed read ("" when the read succeeds); any
// other exception passes.
std::string readError(ParamSet& set, const std::string& text) {
    try {
        set.readXML(text);
    } catch (Ex::XML::Parse& e) {
        // Errors about an element have this fixed text as value 0 and the message as value 1.
        // Malformed XML puts its line and column into value 0 instead, so it would fail here.
        EXPECT_EQ(ParamTest::valueText(e, 0), "XML parsing,");
        return ParamTest::valueText(e, 1);
    }
    return std::string();
}

// With full set, labels, bounds, defaults and options are written too, enough to build the set
// again. Without it the text holds names, ids and values, which suits a set whose parameters
// already exist.
std::string written(const ParamSet& set, bool full) {
    std::ostringstream os;
    set.writeXML(os, full);
    return os.str();
}

// A wrong class is recorded as a failure with the parameter's name and gives null. The pointer
// does not own the parameter, so the set has to outlive its use.
template <class T>
T* typed(const ParamSet& set, const std::string& name) {
    auto_ref<Param> p = set.getParam(name, true);
    T* t = dynamic_cast<T*>(p.get());
    EXPECT_NE(t, nullptr) << name;
    return t;
}

// A file removed when the test ends.
struct TempFile {
    explicit TempFile(const std::string& text) {
        // mkstemp replaces the X characters in place, so this has to be a writable array, and the
        // path can be copied only after the call.
        char pattern[] = "/tmp/kvParamParserTestXXXXXX";
        int fd = mkstemp(pattern);
        path = pattern;
        // The stream takes over the descriptor, so fclose below closes both. It also flushes the
        // text, which must be on disk before a test opens the path again.
        FILE* f = fdopen(fd, "w");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

}  // namespace

TEST(ParamSetXML, EmptyDocumentsReadNothingAndTheRootIsMatchedExactly) {
    for (const char* text :
         {"", "<paramset/>", "<paramset></paramset>", "<paramset>\n  \n</paramset>"}) {
        // A new set for each text, so a parameter read by one could not hide behind another.
        ParamSet set;
        EXPECT_EQ(readError(set, text), "") << text;
        EXPECT_EQ(set.getNumParams(), 0) << text;
    }
    ParamSet set;
    // The root name is case sensitive, unlike the names of the parameter elements inside it.
    EXPECT_EQ(readError(set, "<Paramset><double name='d'/></Paramset>"),
              "At line 1, element 'Paramset' Expecting root XML element 'paramset'");
    EXPECT_EQ(set.getNumParams(), 0);
}

TEST(ParamSetXML, EveryElementNameCreatesItsClassInAnyLetterCase) {
    struct Case {
        const char* element;
        const char* typeName;
        std::function<bool(Param*)> isClass;
    };
    // Many element names create the same class and differ only in the kind stored in the object,
    // so the class alone would not tell xsize from double. The inner lambda copies k, because it
    // is called long after this one has returned.
    auto kind = [](DoubleKind k) {
        return [k](Param* p) {
            Double* d = dynamic_cast<Double*>(p);
            return d && d->getKind() == k;
        };
    };
    auto kind2 = [](Double2Kind k) {
        return [k](Param* p) {
            Double2* d = dynamic_cast<Double2*>(p);
            return d && d->getKind() == k;
        };
    };
    // The argument is a null pointer that is never followed; it only carries a type. T is that
    // type without the pointer, so is((Int*)nullptr) gives a test for Int.
    auto is = [](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        return [](Param* p) { return dynamic_cast<T*>(p) != nullptr; };
    };
    // Some names are written in mixed case on purpose, while the expected type name is in lower
    // case. The names colourgrad and grad both create a Grad, whose type name is "grad".
    const std::vector<Case> cases = {
        {"PushButton", "pushbutton", is((PushButton*)nullptr)},
        {"bool", "bool", is((Bool*)nullptr)},
        {"viewchooser", "viewchooser", is((ViewChooser*)nullptr)},
        {"viewpair", "viewpair", is((ViewPair*)nullptr)},
        {"string", "string", is((String*)nullptr)},
        {"custom", "custom", is((Custom*)nullptr)},
        {"roto", "roto", is((Roto*)nullptr)},
        {"INT", "int", is((Int*)nullptr)},
        {"rgb", "rgb", is((RGBColour*)nullptr)},
        {"rgba", "rgba", is((RGBAColour*)nullptr)},
        {"Double", "double", kind(eDouble)},
        {"xsize", "xsize", kind(eXSize)},
        {"ysize", "ysize", kind(eYSize)},
        {"xpos", "xpos", kind(eXPos)},
        {"yPos", "ypos", kind(eYPos)},
        {"scale", "scale", kind(eScale)},
        {"angle", "angle", kind(eAngle)},
        {"timepos", "timepos", kind(eTimePos)},
        {"timesize", "timesize", kind(eTimeSize)},
        {"double2", "double2", kind2(eDouble2)},
        {"size2d", "size2d", kind2(eSize2D)},
        {"pos2d", "pos2d", kind2(ePos2D)},
        {"scale2d", "scale2d", kind2(eScale2D)},
        {"angle2d", "angle2d", kind2(eAngle2D)},
        {"radius2d", "radius2d", kind2(eRadius2D)},
        {"double3", "double3", is((Double3*)nullptr)},
        {"rectd", "rectd", is((RectD*)nullptr)},
        {"recti", "recti", is((RectI*)nullptr)},
        {"light", "light", is((Light*)nullptr)},
        {"camera", "camera", is((Camera*)nullptr)},
        {"choice", "choice", is((Choice*)nullptr)},
        {"Filtering", "filtering", is((Filtering*)nullptr)},
        {"colourgrad", "grad", is((Grad*)nullptr)},
        {"grad", "grad", is((Grad*)nullptr)},
    };
    for (const Case& c : cases) {
        ParamSet set;
        set.readXML(std::string("<paramset><") + c.element + " name='p' label='L'/></paramset>");
        // ASSERT ends the test here, since the lookup by name below needs the parameter to exist.
        ASSERT_EQ(set.getNumParams(), 1) << c.element;
        auto_ref<Param> p = set.getParam("p", true);
        EXPECT_EQ(p->typeName(), c.typeName) << c.element;
        EXPECT_TRUE(c.isClass(p.get())) << c.element;
        EXPECT_EQ(p->label, "L") << c.element;
        // The parameter must point back to the set that it was added to.
        EXPECT_EQ(p->getParamSet(), &set) << c.element;
    }
}

TEST(ParamSetXML, ElementErrorsNameTheLineAndElementAndStopTheRead) {
    struct Case {
        const char* text;
        const char* error;
    };
    // A name seen again must come with the element name that matches the parameter's type name. So
    // double cannot update an xsize although both are one class, and a second colourgrad fails
    // because the first one made a "grad". Names of child elements are matched exactly: Option
    // with a capital is refused inside a choice. The line number is that of the element, as the
    // case with a line feed before it shows.
    const Case cases[] = {
        {"<paramset><group name='g'/></paramset>",
         "At line 1, element 'group' unknown type of parameter element"},
        {"<paramset><page name='g'/></paramset>",
         "At line 1, element 'page' unknown type of parameter element"},
        {"<paramset>\n<double label='x'/></paramset>",
         "At line 2, element 'double' needs a name attribute"},
        {"<paramset><double name='a'/><int name='a'/></paramset>",
         "At line 1, element 'int' with name = 'a' exists and has a different type."},
        {"<paramset><xsize name='a'/><double name='a'/></paramset>",
         "At line 1, element 'double' with name = 'a' exists and has a different type."},
        {"<paramset><colourgrad name='g'/><colourgrad name='g'/></paramset>",
         "At line 1, element 'colourgrad' with name = 'g' exists and has a different type."},
        {"<paramset><double name='a'><min/></double></paramset>",
         "At line 1, element 'min' cannot be a child element of double"},
        {"<paramset><choice name='c'><Option label='x'/></choice></paramset>",
         "At line 1, element 'Option' cannot be a child element of choice"},
        {"<paramset><choice name='c'><option label='x'><x/></option></choice></paramset>",
         "At line 1, element 'x' cannot be a child element of option"},
        {"<paramset><colourgrad name='g'><node/></colourgrad></paramset>",
         "At line 1, element 'node' cannot be a child element of colourgrad"},
        {"<paramset><choice name='c'><option value='1'/></choice></paramset>",
         "At line 1, element 'option' choice option needs a label option"},
        {"<paramset><choice name='c'><alias original='x'/></choice></paramset>",
         "At line 1, element 'alias' alias element needs a 'name' attribute alias"},
        {"<paramset><double name='a'/><alias name='b'/></paramset>",
         "At line 1, element 'alias' alias element needs an 'original' attribute alias"},
    };
    for (const Case& c : cases) {
        ParamSet set;
        EXPECT_EQ(readError(set, c.text), c.error) << c.text;
    }

    // What was read before the error stays; what follows is not read.
    ParamSet set;
    // The alias lacks its original, so the read ends there: "a" is in the set and "c" is not,
    // which leaves a count of 1.
    readError(set,
              "<paramset><double name='a' value='2'/><alias name='b'/><int name='c'/></paramset>");
    EXPECT_EQ(set.getNumParams(), 1);
    EXPECT_EQ(typed<Double>(set, "a")->value, 2.0);
    EXPECT_FALSE(set.hasParam("b"));
}

TEST(ParamSetXML, MalformedTextRaisesTheParsersOwnDescription) {
    ParamSet set;
    try {
        set.readXML("<paramset><double name='a'></paramset>");
        FAIL() << "no exception";
    } catch (Ex::XML::Parse& e) {
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix. The column and the description after it come from the parser and are not
        // compared.
        EXPECT_EQ(ParamTest::valueText(e, 0).rfind("XML parsing, at line/column 1/", 0), 0u);
    }
}

TEST(ParamSetXML, ANameSeenAgainUpdatesTheSameParameterInFirstOccurrenceOrder) {
    ParamSet set;
    set.readXML(
        "<paramset><double name='a' value='1' label='first'/><int name='b'/>"
        "<double name='a' value='2' max='5'/></paramset>");
    // Three elements but two names. The second "a" changes the object in place and does not move
    // it behind "b".
    ASSERT_EQ(set.getNumParams(), 2);
    EXPECT_EQ(set.getParam(0, true)->name, "a");
    EXPECT_EQ(set.getParam(1, true)->name, "b");
    Double* a = typed<Double>(set, "a");
    EXPECT_EQ(a->value, 2.0);
    EXPECT_TRUE(a->hasMax);
    EXPECT_EQ(a->max, 5.0);
    // The second element has no label, and an attribute that is left out keeps its earlier value.
    EXPECT_EQ(a->label, "first");

    // A second read of the same text into a set that holds the parameters.
    set.readXML("<paramset><int name='b' value='4'/></paramset>");
    EXPECT_EQ(set.getNumParams(), 2);
    EXPECT_EQ(typed<Int>(set, "b")->value, 4);
}

TEST(ParamSetXML, AFixedSetOnlyUpdatesValuesBoundsAndTexts) {
    VerboseLog verbose;
    ParamSet set;
    set.readXML(
        "<paramset><double name='a' default='1' value='1'/>"
        "<choice name='c' default='x'><option label='x'/><option label='y'/></choice>"
        "</paramset>");
    // The set has to be filled first; once it is fixed, an unknown name is an error.
    set.setFixed(true);

    testing::internal::CaptureStderr();
    set.readXML(
        "<paramset><double name='a' default='9' value='3' min='2' visualMax='8' label='A' "
        "animatable='false'/>"
        "<choice name='c' default='y' value='y'><option label='z'/></choice>"
        "<alias name='aa' original='a'/></paramset>");
    std::string warnings = testing::internal::GetCapturedStderr();

    Double* a = typed<Double>(set, "a");
    EXPECT_EQ(a->value, 3.0);
    // The document says 9, but the default of a fixed set does not change, while the value 3 and
    // the bounds are taken over.
    EXPECT_EQ(a->defaultValue, 1.0);
    EXPECT_TRUE(a->hasMin);
    EXPECT_EQ(a->min, 2.0);
    EXPECT_TRUE(a->hasVisualMax);
    EXPECT_EQ(a->label, "A");
    // The attribute is not applied and a warning names it, which is why the sink is verbose in
    // this test.
    EXPECT_TRUE(a->animatable);
    EXPECT_NE(warnings.find("animatable"), std::string::npos) << warnings;

    Choice* c = typed<Choice>(set, "c");
    EXPECT_EQ(c->getNumOptions(), 2);  // no option is added
    // The value "y" is matched against the options that were there before the set was fixed, and
    // gives index 1. The new default is ignored, so the default index stays 0.
    EXPECT_EQ(c->getCurrentIndex(), 1);
    EXPECT_EQ(c->getDefaultIndex(), 0);

    EXPECT_EQ(set.getParam("aa", true).get(), a);  // aliases still work

    // An unknown parameter is an element error that stops the read, not just a warning.
    EXPECT_EQ(readError(set, "<paramset><double name='b'/></paramset>"),
              "At line 1, element 'double' with name = 'b' is unknown.");
    EXPECT_FALSE(set.hasParam("b"));
}

TEST(ParamSetXML, ChoicesInTheBuiltInStyleWithEnumeratorValuesAndAliases) {
    ParamSet set;
    // An option's value may be the qualified name of an enumerator, a number in digits, or
    // missing. The four options cover these forms, and the alias gives a second name to one of the
    // labels.
    set.readXML(
        "<paramset>\n"
        "  <choice name='matte' label='Matte' default='Src Alpha' animatable='true'>\n"
        "    <option value='Halden::MatteTypes::eNoMatte' label='None'></option>\n"
        "    <option value='Halden::MatteTypes::eSrcAlpha' label='Src Alpha' "
        "description='d'></option>\n"
        "    <option label='Next'></option>\n"
        "    <option value='12' label='Twelve'></option>\n"
        "    <alias name='Alpha' original='Src Alpha'/>\n"
        "  </choice>\n"
        "  <filtering name='f' value='b'><option label='a'/><option label='b'/></filtering>\n"
        "</paramset>");
    Choice* c = typed<Choice>(set, "matte");
    ASSERT_EQ(c->getNumOptions(), 4);
    EXPECT_EQ(c->getOption(0).value, 0);
    // This option is at position 1, so the 3 can only have come from the enumerator's name.
    EXPECT_EQ(c->getOption(1).value, 3);
    EXPECT_EQ(c->getOption(1).description, "d");
    EXPECT_EQ(c->getOption(2).value, 2);  // no value: its position
    EXPECT_EQ(c->getOption(3).value, 12);
    // An alias resolves to the label of an option, not to its index or number.
    EXPECT_EQ(c->resolveAlias("Alpha"), "Src Alpha");
    EXPECT_TRUE(c->animatable);
    // A default without a value selects the default.
    EXPECT_EQ(c->getDefaultIndex(), 1);
    EXPECT_EQ(c->getCurrentIndex(), 1);

    // A value without a default changes only the selection; aliases count.
    set.readXML("<paramset><choice name='matte' value='None'/></paramset>");
    // The value is compared with the labels, not with the enumerator names: "None" is option 0.
    EXPECT_EQ(c->getCurrentIndex(), 0);
    EXPECT_EQ(c->getDefaultIndex(), 1);
    set.readXML("<paramset><choice name='matte' value='Alpha'/></paramset>");
    EXPECT_EQ(c->getCurrentIndex(), 1);

    Filtering* f = typed<Filtering>(set, "f");
    EXPECT_EQ(f->getCurrentIndex(), 1);
    // Only a value was given for "f", and a value does not move the default from option 0.
    EXPECT_EQ(f->getDefaultIndex(), 0);

    // A choice element cannot update a filtering parameter.
    EXPECT_EQ(readError(set, "<paramset><choice name='f'/></paramset>"),
              "At line 1, element 'choice' with name = 'f' exists and has a different type.");
}

TEST(ParamSetXML, OptionFailuresPassOutUnchanged) {
    // A sign makes the value a name, and no enumerator is called that.
    for (const char* value : {"-1", "Halden::NoSuchType::eNone", "1.5"}) {
        ParamSet set;
        EXPECT_THROW(
            set.readXML(std::string("<paramset><choice name='c'><option label='a' value='") +
                        value + "'/></choice></paramset>"),
            Ex::BadValue)
            << value;
        // The choice was already added to the set when its options were read, so it can be fetched
        // after the failure; the refused option was not added.
        EXPECT_EQ(typed<Choice>(set, "c")->getNumOptions(), 0);
    }
    ParamSet set;
    EXPECT_THROW(set.readXML("<paramset><choice name='c'><option label='a'/><option label='a'/>"
                             "</choice></paramset>"),
                 Ex::DuplicateObject);
    // Labels must be unique within a choice. The first "a" stays and the second raises.
    EXPECT_EQ(typed<Choice>(set, "c")->getNumOptions(), 1);
}

TEST(ParamSetXML, SetAliasesFindTheOriginalAndAreNeverWritten) {
    ParamSet set;
    set.readXML(
        "<paramset><double name='a' value='2'/><alias name='old' original='a'/></paramset>");
    // Both names give the same object, and the count below shows that an alias is not a parameter
    // of its own.
    EXPECT_EQ(set.getParam("old", true), set.getParam("a", true));
    EXPECT_EQ(set.getNumParams(), 1);
    // The alias name updates the original.
    set.readXML("<paramset><double name='old' value='5'/></paramset>");
    // The element named "old" finds "a" through the alias, so no second parameter appears.
    EXPECT_EQ(typed<Double>(set, "a")->value, 5.0);
    // The parameter is written under its own name, and the alias is left out of the text.
    EXPECT_EQ(written(set, false), "<paramset>\n  <double name='a'  value='5' />\n</paramset>\n");

    EXPECT_THROW(set.readXML("<paramset><alias name='x' original='nothing'/></paramset>"),
                 Ex::ObjectUndefined);
    // An alias may not take the name of a parameter, here "b", which was created just before it in
    // the same document.
    EXPECT_THROW(set.readXML("<paramset><int name='b'/><alias name='b' original='a'/></paramset>"),
                 Ex::DuplicateObject);
}

TEST(ParamSetXML, AttributeNamesMatchInAnyLetterCase) {
    ParamSet set;
    set.readXML(
        "<paramset><scale name='s' visualMin='0.5' VISUALMAX='4' Default='1' "
        "shortlabel='S'/><bool name='b' Value='yes'/></paramset>");
    // The spellings visualMin, VISUALMAX and shortlabel all reach their fields.
    Scale* s = typed<Scale>(set, "s");
    EXPECT_TRUE(s->hasVisualMin);
    EXPECT_EQ(s->visualMin, 0.5);
    EXPECT_TRUE(s->hasVisualMax);
    EXPECT_EQ(s->visualMax, 4.0);
    EXPECT_EQ(s->defaultValue, 1.0);
    // No value was given, so the default 1 became the value too.
    EXPECT_EQ(s->value, 1.0);
    EXPECT_EQ(s->shortLabel, "S");
    // The text "yes" counts as true.
    EXPECT_TRUE(typed<Bool>(set, "b")->value);
}

TEST(ParamSetXML, GradientsApplyValueAndDefaultAtTheEndTag) {
    // A single red node with full alpha. The standard gradient starts with black, so the first
    // component of node 0 tells the two apart: 1 for this node, 0 for the standard one.
    const std::string red = "<node position='0' value='1 0 0 1'/>";
    ParamSet set;
    set.readXML("<paramset><colourgrad name='g'><default>" + red +
                "</default></colourgrad></paramset>");
    Grad* g = typed<Grad>(set, "g");
    EXPECT_EQ(g->getDefault().findNode(0)->value.v[0], 1.0f);
    EXPECT_EQ(g->value.findNode(0)->value.v[0], 1.0f);  // the default becomes the value

    // The written element name updates the parameter; a fixed set keeps its
    // default but takes the value.
    set.setFixed(true);
    // The element has to be called grad here: the name colourgrad would be refused for a parameter
    // that exists, because it differs from the type name.
    set.readXML(
        "<paramset><grad name='g'><value cyclic='true'/><default "
        "interp='cubic'/></grad></paramset>");
    // The fixed set takes the new value as a whole, with its cyclic flag.
    EXPECT_TRUE(g->value.isCyclic());
    // A value element starts from the standard gradient (black to white).
    EXPECT_EQ(g->value.findNode(0)->value.v[0], 0.0f);
    EXPECT_EQ(g->getDefault().findNode(0)->value.v[0], 1.0f);
    // The cubic interpolation was read but not applied, so the default still has its red node and
    // its linear interpolation.
    EXPECT_EQ(g->getDefault().getInterp(), KvColGradDescription::eLinear);
}

TEST(ParamSetXML, TheWriterGivesTheEmptySetAndTheShortForms) {
    ParamSet set;
    // Even the full form of an empty set has its start and end tags on separate lines.
    EXPECT_EQ(written(set, true), "<paramset>\n</paramset>\n");

    set.readXML(
        "<paramset><double name='d' id='7' value='1.5' label='D'/>"
        "<choice name='c' label='C'><option label='a'/><option label='b'/>"
        "<alias name='z' original='a'/></choice>"
        "<light name='l'/><camera name='cam'/><pushbutton name='p'/></paramset>");
    // setValue takes the number of an option. The options have no explicit values, so their
    // positions count and 1 selects "b".
    typed<Choice>(set, "c")->setValue(1);
    std::string text;
    set.writeXML(text);
    // The short form drops labels, options and aliases. The light and the camera leave no line at
    // all, and the push button has a name but no value.
    EXPECT_EQ(text,
              "<paramset>\n"
              "  <double name='d' id='7'  value='1.5' />\n"
              "  <choice name='c'  value='b'>\n"
              "  </choice>\n"
              "  <pushbutton name='p' />\n"
              "</paramset>\n");
    // The overload that fills a string writes the short form unless told otherwise, and gives the
    // same text as the stream version.
    EXPECT_EQ(written(set, false), text);
}

TEST(ParamSetXML, WrittenSetsReadBackIntoTheSameParameters) {
    ParamTest::FormatSet set;
    // One parameter for nearly each kind of value, with bounds, flags, escaped characters, quotes
    // inside names, an alias and a gradient, so that the full form has to carry all of them.
    set.readXML(
        "<paramset>\n"
        "  <int name='i' label='It&apos;s &lt;five&gt;' description='a &quot;b&quot; &amp; c' "
        "min='0' max='10' default='5' value='7' id='3' secret='true' enabled='false'/>\n"
        "  <scale name='s' visualMin='0.25' visualMax='4' default='1' value='2'/>\n"
        "  <angle name='an' min='-180' max='180' value='45.5'/>\n"
        "  <xpos name='x' normalisedDefault='0.5' normalisedMax='0.9' value='100'/>\n"
        "  <size2d name='sz' value='3 4' min='0 0' defaultIsInPixels='true'/>\n"
        "  <double3 name='d3' value='1 2 3' visualmax='9 9 9'/>\n"
        "  <rectd name='rd' value='1 2 3 4'/>\n"
        "  <recti name='ri' value='1 2 3 4' max='100 200'/>\n"
        "  <rgba name='col' default='1 0 0 1' value='0 1 0 0.5'/>\n"
        "  <bool name='b' default='true' value='false' animatable='true'/>\n"
        "  <custom name='cu' default='x' value='&lt;data&gt;'/>\n"
        "  <string name='st' default='A &amp; B' type='multi-line'/>\n"
        "  <viewpair name='vp' value='2 3'/>\n"
        "  <pushbutton name='pb' label='Press'/>\n"
        "  <choice name=\"ch'\" default='b &amp; c' value='x'>\n"
        "    <option label='x' value='4'/><option label='b &amp; c' description='&lt;'/>\n"
        "    <alias name='&apos;old' original='x'/>\n"
        "  </choice>\n"
        "  <colourgrad name='g'><value cyclic='true'><node position='0.5' value='1 0 0 1'/>"
        "</value></colourgrad>\n"
        "</paramset>\n");
    // This text is the reference, not the document above: the writer has its own spacing and
    // attribute order, so only two written texts can be compared.
    const std::string first = written(set, true);

    // The string's flags are not read back (it reads only its own
    // attributes), so they are warned about.
    ParamTest::FormatSet copy;
    // The warnings about the string's flags are expected, so they are caught and dropped.
    testing::internal::CaptureStderr();
    copy.readXML(first);
    testing::internal::GetCapturedStderr();
    // Reading the written text and writing it again must give the same characters.
    EXPECT_EQ(written(copy, true), first);
    ASSERT_EQ(copy.getNumParams(), set.getNumParams());

    // Spot checks on what the text comparison stands for.
    Int* i = typed<Int>(copy, "i");
    EXPECT_EQ(i->label, "It's <five>");
    EXPECT_EQ(i->description, "a \"b\" & c");
    EXPECT_EQ(i->value, 7);
    EXPECT_TRUE(i->hasMax);
    EXPECT_EQ(i->max, 10);
    EXPECT_TRUE(i->secret);
    EXPECT_FALSE(i->enabled);
    EXPECT_EQ(typed<Custom>(copy, "cu")->value, "<data>");
    EXPECT_EQ(typed<String>(copy, "st")->defaultValue, "A & B");
    Choice* ch = typed<Choice>(copy, "ch'");
    // The current option is "x" at index 0 and the default is "b & c" at index 1, so a mix-up of
    // the two would show.
    EXPECT_EQ(ch->getCurrentIndex(), 0);
    EXPECT_EQ(ch->getDefaultIndex(), 1);
    EXPECT_EQ(ch->getOption(1).description, "<");
    EXPECT_EQ(ch->resolveAlias("'old"), "x");
    EXPECT_TRUE(typed<Grad>(copy, "g")->value.isCyclic());
}

TEST(ParamSetXML, EscapingLeavesPlainTextsAlone) {
    EXPECT_EQ(Halden::xmlEscape("plain text, 1 < 2? no"), "plain text, 1 &lt; 2? no");
    EXPECT_EQ(Halden::xmlEscape("a'b\"c&d<e>f"), "a&apos;b&quot;c&amp;d&lt;e&gt;f");
    EXPECT_EQ(Halden::xmlEscape("Src Alpha"), "Src Alpha");
    // The literal is split before the "e" because e is a hexadecimal digit and would otherwise be
    // taken into the \x9F escape. The text has characters of two, three and four bytes, and all
    // pass through unchanged.
    EXPECT_EQ(Halden::xmlEscape("Gr\xC3\xB6\xC3\x9F"
                                "e \xE2\x82\xAC \xF0\x9F\x8E\xA5"),
              "Gr\xC3\xB6\xC3\x9F"
              "e \xE2\x82\xAC \xF0\x9F\x8E\xA5");
}

// Every text the writer puts in an attribute, holding tab, line feed and
// carriage return and every other control character: the first three read
// back exactly, the others (which XML 1.0 cannot hold) as U+FFFD, and the
// written set always reads back. So do bytes that are not UTF-8.
TEST(ParamSetXML, ControlCharactersRoundTripOrAreReplaced) {
    std::string controls, expected;
    const std::string replacement = "\xEF\xBF\xBD";
    // The loop starts at 0, so the text contains a null character. It must be handled by its
    // length and not as a C string, or all that follows would be lost.
    for (int c = 0; c < 0x20; ++c) {
        controls += char(c);
        expected += (c == '\t' || c == '\n' || c == '\r') ? std::string(1, char(c)) : replacement;
    }
    // A bad sequence is replaced byte by byte. The lone \xC3 gives one replacement and the "("
    // after it survives; the surrogate \xED\xA0\x80 gives three; \xEF\xBF\xBE, which is U+FFFE and
    // not a character XML allows, gives three as well.
    controls += "\x7F end \xC3( \xED\xA0\x80 \xEF\xBF\xBE";  // DEL stays; bad UTF-8 goes
    expected += "\x7F end " + replacement + "( " + replacement + replacement + replacement + " " +
                replacement + replacement + replacement;
    // These three must be written as character references. An XML parser turns a raw tab or line
    // end inside an attribute into a space, so the text would not read back exactly.
    ASSERT_EQ(Halden::xmlEscape("\t\n\r"), "&#9;&#10;&#13;");

    ParamSet set;
    set.readXML(
        "<paramset><double name='d' value='1'/><string name='s'/>"
        "<choice name='c'><option label='a'/><option label='b'/></choice></paramset>");
    Double* d = typed<Double>(set, "d");
    // The fields are set directly, because a document containing these bytes could not be parsed.
    // The letter in front of each text shows which field it belongs to if two were swapped.
    d->label = "L " + controls;
    d->description = "D " + controls;
    d->scriptdefault.set("S " + controls);
    String* st = typed<String>(set, "s");
    st->defaultValue = "T " + controls;
    st->label = "line one\nline two\ttab\r";
    Choice* c = typed<Choice>(set, "c");
    c->addOption("O " + controls, "OD " + controls, 7);
    // Selects by the option's number 7, not by index. The new option is the third one, so its
    // index is 2, which is checked after the read.
    c->setValue(7);

    const std::string text = written(set, true);
    ParamSet copy;
    testing::internal::CaptureStderr();  // the string's flags are warned about
    const std::string error = readError(copy, text);
    testing::internal::GetCapturedStderr();
    // ASSERT prints the whole written text and stops, since the copy would be incomplete after a
    // failed read.
    ASSERT_EQ(error, "") << text;
    Double* dc = typed<Double>(copy, "d");
    EXPECT_EQ(dc->label, "L " + expected);
    EXPECT_EQ(dc->description, "D " + expected);
    EXPECT_EQ(dc->scriptdefault.getText(), "S " + expected);
    String* sc = typed<String>(copy, "s");
    EXPECT_EQ(sc->defaultValue, "T " + expected);
    // Tab, line feed and carriage return come back as they were, without any replacement.
    EXPECT_EQ(sc->label, "line one\nline two\ttab\r");
    Choice* cc = typed<Choice>(copy, "c");
    ASSERT_EQ(cc->getNumOptions(), 3);
    EXPECT_EQ(cc->getOption(2).label, "O " + expected);
    EXPECT_EQ(cc->getOption(2).description, "OD " + expected);
    // The selected option is written by its label, which itself contains replaced characters, so
    // the selection survives only if value and label are replaced in the same way.
    EXPECT_EQ(cc->getCurrentIndex(), 2);
    // What was replaced is written as it was read: a second round changes
    // nothing.
    EXPECT_EQ(written(copy, true), text);
}

TEST(ParamSetXML, FileReadersOpenReadAndClose) {
    ParamSet set;
    try {
        // A file that cannot be opened raises a file exception that carries the action and the
        // path, not a parse error.
        set.readXMLFile("/nonexistent/folder/params.xml");
        FAIL() << "no exception";
    } catch (Ex::File::FileOpen& e) {
        EXPECT_EQ(ParamTest::valueText(e, 0), "open file for reading");
        EXPECT_EQ(ParamTest::valueText(e, 1), "/nonexistent/folder/params.xml");
    }
    EXPECT_THROW(createParamSetFromFile("/nonexistent/folder/params.xml"), Ex::File::FileOpen);

    // Larger than one read chunk of the parser.
    std::string text = "<paramset>\n";
    const int count = 400;
    // A line has 62 characters plus the number twice, so 400 lines and the two tags come to about
    // 27,000 bytes, above the 20,480 asserted below.
    for (int n = 0; n < count; ++n)
        text += "  <double name='param" + std::to_string(n) +
                "' label='a label long enough' value='" + std::to_string(n) + "'/>\n";
    text += "</paramset>\n";
    ASSERT_GT(text.size(), 10240u * 2);
    TempFile file(text);
    set.readXMLFile(file.path);
    EXPECT_EQ(set.getNumParams(), count);
    // The last parameter is checked because it is lost first if reading stops at the end of a
    // chunk.
    EXPECT_EQ(typed<Double>(set, "param399")->value, 399.0);

    auto_ref<ParamSet> made = createParamSetFromFile(file.path);
    EXPECT_EQ(made->getNumParams(), count);

    // An int without a name opens fine and fails as an element error, so it tests the path where
    // reading breaks off after the file was opened.
    TempFile bad("<paramset><int/></paramset>");
    EXPECT_THROW(set.readXMLFile(bad.path), Ex::XML::Parse);
    EXPECT_THROW(createParamSetFromFile(bad.path), Ex::XML::Parse);
    FILE* f = std::fopen(file.path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // The stream stays open after the read and belongs to the caller, who closes it below.
    EXPECT_EQ(createParamSet(f)->getNumParams(), count);
    std::fclose(f);
    // The cast names the overload that takes a stream. A null stream is refused with an exception.
    EXPECT_THROW(set.readXML(static_cast<FILE*>(nullptr)), Ex::NullPointer);
}

TEST(ParamSetXML, CreatedSetsAndTheSetElementHook) {
    auto_ref<ParamSet> made = createParamSet(std::string("<paramset><int name='n'/></paramset>"));
    EXPECT_EQ(made->getNumParams(), 1);
    // A failed read raises out of the function, so the caller never receives a partly filled set.
    EXPECT_THROW(createParamSet(std::string("<paramset><int/></paramset>")), Ex::XML::Parse);
    // The element checks its set when it is constructed, so a null set fails before parsing
    // starts.
    EXPECT_THROW(ParamSetXMLElement("paramset", auto_ref<ParamSet>()), Ex::NullPointer);
}
