/*
 * Exercises the parameter types that hold flags, text, colours, views and shapes, by changing a
 * parameter and comparing its stored value, its XML and the calls its host received. Hosted cases
 * put the parameter into a set that is attached to a fake host; the host keeps values by name and
 * logs each typed call as text, so the order of calls is checked too. Other cases use a parameter
 * on its own to show what works without a set or host. View and shape parameters get their data
 * from separate interfaces, which small local implementations supply here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvFakeParamHost.h"
#include "kvParam.h"
#include "kvParamRoto.h"
#include "kvParamSet.h"
#include "kvParamTestSupport.h"

using namespace Halden::Param;
using Halden::auto_ref;
using Halden::PixelRGBAF;
using Halden::PixelRGBF;
using Halden::Test::FakeParamHost;
using ParamTest::attributes;
using ParamTest::xmlOf;

namespace {

// The raw pointer is wrapped before anything else happens, and the set receives a reference
// converted to the base type. The caller gets the typed reference back, so a test can go on using
// members that Param lacks.
template <class P>
auto_ref<P> add(ParamSet& set, P* p) {
    auto_ref<P> ref(p);
    set.addParam(auto_ref<Param>(ref));
    return ref;
}

// The host is declared before the set, so the set is destroyed first and its host pointer stays
// valid for the set's whole life. SetUp attaches the host before a test adds its parameters.
class HostedSimple : public ::testing::Test {
protected:
    void SetUp() override { set.setHost(&host); }
    FakeParamHost host;
    ParamSet set;
};

}  // namespace

TEST(PushButtonParam, HoldsNothing) {
    PushButton b("go");
    EXPECT_FALSE(b.significant);
    EXPECT_FALSE(b.animatable);
    EXPECT_FALSE(b.persistant);
    EXPECT_TRUE(b.enabled);
    // These three calls must be harmless on a parameter without a value; the XML below has neither
    // a default nor a value attribute.
    b.setValueFromString("x");
    b.reset();
    b.setToDefault();
    EXPECT_EQ(xmlOf(b, false), "  <pushbutton name='go' />\n");
    EXPECT_EQ(xmlOf(b, true),
              "  <pushbutton name='go' valid='true' enabled='true' significant='false' "
              "animatable='false' persistant='false' undoable='true' pluginKeyFrameable='false' "
              "/>\n");
}

TEST(BoolParam, ParsesWordsAndWritesTrueFalse) {
    Bool b("b");
    EXPECT_FALSE(b.animatable);
    EXPECT_FALSE(b.value);
    // Covers words and numbers: upper case is accepted, and "2" counts as true just as "yes" does.
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {{"yes", true}, {"0", false}, {"TRUE", true}, {"false", false}, {"2", true}};
    for (const Case& c : cases) {
        b.setValueFromString(c.text);
        EXPECT_EQ(b.value, c.expected) << c.text;
    }
    b.value = true;
    // The strings are compared exactly, including the double blank before the value attribute.
    EXPECT_EQ(xmlOf(b, false), "  <bool name='b'  value='true' />\n");
    EXPECT_EQ(xmlOf(b, true),
              "  <bool name='b' valid='true' enabled='true' significant='true' animatable='false' "
              "persistant='true' undoable='true' pluginKeyFrameable='false'  default='false'  "
              "value='true' />\n");

    // With only a default attribute given, the value takes the default as well.
    AttributeSet a = attributes({{"default", "yes"}});
    Bool fromXML("x");
    fromXML.readXMLAttributes(a);
    EXPECT_TRUE(fromXML.defaultValue);
    EXPECT_TRUE(fromXML.value);
}

TEST_F(HostedSimple, ValuedTypesUseTheirHostOperations) {
    auto_ref<Bool> b = add(set, new Bool("b"));
    auto_ref<RGBColour> rgb = add(set, new RGBColour("rgb"));
    auto_ref<RGBAColour> rgba = add(set, new RGBAColour("rgba"));
    auto_ref<String> s = add(set, new String("s"));
    b->setValue(true);
    rgb->setValue(PixelRGBF(1.0f, 0.5f, 0.0f));
    rgba->setValue(PixelRGBAF(1.0f, 0.5f, 0.0f, 2.0f));  // not limited to [0, 1]
    s->setValue("text with blanks");
    // Writing to the host's maps directly logs nothing and makes the host differ from the
    // parameter. The stored value of b is still true here, so a false result can only have come
    // from the host.
    host.bools["b"] = false;
    host.rgbas["rgba"] = PixelRGBAF(0.25f, 0.0f, 0.0f, 1.0f);
    host.strings["s"] = "from host";
    EXPECT_FALSE(b->getValue(1.0));
    EXPECT_EQ(rgba->getValue(2.0).r(), 0.25f);
    std::string into;
    s->readFromHost(into, 3.0);
    EXPECT_EQ(into, "from host");
    // One entry per call, in call order. The number that ends each get entry is the time passed
    // in, such as 3 for the string read at 3.0.
    EXPECT_EQ(host.log, (std::vector<std::string>{
                            "setBoolParam b true", "setRGBParam rgb 1 0.5 0",
                            "setRGBAParam rgba 1 0.5 0 2", "setStringParam s text with blanks",
                            "getBoolParam b 1", "getRGBAParam rgba 2", "getStringParam s 3"}));
}

TEST_F(HostedSimple, ReadOnlyValuesIgnoreWrites) {
    auto_ref<Bool> b = add(set, new Bool("b"));
    auto_ref<String> s = add(set, new String("s"));
    auto_ref<RGBColour> c = add(set, new RGBColour("c"));
    auto_ref<ViewChooser> v = add(set, new ViewChooser("v"));
    // The casts give the list a single element type, which the range loop needs in order to deduce
    // it.
    for (Param* p : {static_cast<Param*>(b.get()), static_cast<Param*>(s.get()),
                     static_cast<Param*>(c.get()), static_cast<Param*>(v.get())})
        p->readonly = true;
    b->setValue(true);
    s->setValue("x");
    // Text input must respect the flag as well, not only setValue.
    s->setValueFromString("y");
    c->setValue(PixelRGBF(1.0f, 1.0f, 1.0f));
    v->setValue(3);
    EXPECT_FALSE(b->value);
    EXPECT_EQ(s->value, "");
    EXPECT_EQ(c->value, PixelRGBF(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(v->value, 0);
    // A refused write must not reach the host either, otherwise host and parameter would disagree.
    EXPECT_TRUE(host.log.empty());
}

TEST(StringParam, XMLReadsOnlyItsOwnAttributes) {
    String s("s");
    EXPECT_EQ(s.getType(), "single-line");
    AttributeSet a = attributes({{"default", "abc def"},
                                 {"value", "x"},
                                 {"type", "multi-line"},
                                 {"secret", "true"},
                                 {"label", "L"},
                                 {"significant", "false"}});
    // Reading an attribute removes it from the set. Six go in and five are taken, which leaves
    // one.
    s.readXMLAttributes(a);
    EXPECT_EQ(s.defaultValue, "abc def");
    EXPECT_EQ(s.value, "");  // the value attribute is not read
    EXPECT_EQ(s.type, "multi-line");
    EXPECT_TRUE(s.secret);
    EXPECT_EQ(s.label, "L");
    EXPECT_FALSE(s.significant);  // the effect description writes it on strings
    // Left for the reader's unknown-attribute warning.
    EXPECT_TRUE(a.has("value"));
    EXPECT_EQ(a.size(), 1u);

    s.setValue("v");
    EXPECT_EQ(xmlOf(s, false), "  <string name='s'  value='v'  type='multi-line' />\n");
    // Only the end of the long form is compared, so this check doesn't depend on the flags written
    // before it.
    std::string full = xmlOf(s, true);
    EXPECT_NE(full.find(" default='abc def'  value='v'  type='multi-line' />\n"),
              std::string::npos);

    // The value layer's text reader keeps only the first word.
    s.setValueFromString("a b");
    EXPECT_EQ(s.value, "a");
    // Empty text clears the string; it isn't treated as unreadable input that would leave "a" in
    // place.
    s.setValueFromString("");
    EXPECT_EQ(s.value, "");
}

// Equal text must give equal hashes whatever the parameter is called, and the hash must change
// only along with a successful setValue.
TEST(CustomParam, HashFollowsTheStoredText) {
    Custom c("c");
    Custom d("d");
    c.setValue("payload");
    d.setValue("payload");
    EXPECT_EQ(c.getHash(), d.getHash());
    // Two letters are swapped, so this also shows that the hash depends on the order of the
    // characters and not just on which ones occur.
    d.setValue("paylaod");
    EXPECT_NE(c.getHash(), d.getHash());

    Halden::RollingHash before = c.getHash();
    c.readonly = true;
    c.setValue("other");
    EXPECT_EQ(c.value, "payload");
    EXPECT_EQ(c.getHash(), before);

    // Its XML uses the value layer's first-word reader, through setValue.
    Custom e("e");
    AttributeSet a = attributes({{"default", "a b"}, {"value", "payload tail"}});
    e.readXMLAttributes(a);
    // Both attributes are cut at the first blank: "a b" becomes "a" and "payload tail" becomes
    // "payload". The hash then equals the one saved from c, which proves that the value was
    // rehashed on the way in.
    EXPECT_EQ(e.defaultValue, "a");
    EXPECT_EQ(e.value, "payload");
    EXPECT_EQ(e.getHash(), before);
    EXPECT_EQ(xmlOf(e, false), "  <custom name='e'  value='payload' />\n");
}

// A read from the host replaces the stored text but leaves the hash alone, so after getValue the
// hash still describes "one" while the value is "two". Code that compares hashes can't rely on
// them to notice a change made in the host.
TEST_F(HostedSimple, CustomReadFromHostKeepsItsHash) {
    auto_ref<Custom> c = add(set, new Custom("c"));
    c->setValue("one");
    Halden::RollingHash hashOfOne = c->getHash();
    host.customs["c"] = "two";
    std::string into;
    c->getValue(into, 4.0);
    EXPECT_EQ(into, "two");
    EXPECT_EQ(c->value, "two");
    EXPECT_EQ(c->getHash(), hashOfOne);
    c->reset();  // back to the empty default, rehashed
    EXPECT_NE(c->getHash(), hashOfOne);
    // The reset is written to the host too; its entry ends after the name because the text is
    // empty.
    EXPECT_EQ(host.log, (std::vector<std::string>{"setCustomParam c one", "getCustomParam c 4",
                                                  "setCustomParam c"}));
}

TEST(ColourParams, TextForms) {
    RGBAColour c("c");
    c.setValueFromString("1 0.5 0 1");
    EXPECT_EQ(c.value, PixelRGBAF(1.0f, 0.5f, 0.0f, 1.0f));
    // Colour text ends with a blank after the last component, inside the quotes.
    EXPECT_EQ(xmlOf(c, false), "  <rgba name='c'  value='1 0.5 0 1 ' />\n");
    EXPECT_NE(xmlOf(c, true).find(" default='0 0 0 0 '  value='1 0.5 0 1 ' />"), std::string::npos);
    // Four numbers are needed and two are given, so no component is touched, not even the first
    // two.
    c.setValueFromString("0.2 0.2");  // too few numbers: unchanged
    EXPECT_EQ(c.value, PixelRGBAF(1.0f, 0.5f, 0.0f, 1.0f));

    RGBColour rgb("rgb");
    AttributeSet a = attributes({{"default", "0.1 0.2 0.3"}});
    rgb.readXMLAttributes(a);
    EXPECT_EQ(rgb.value, PixelRGBF(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(rgb.typeName(), "rgb");
}

namespace {
// The getters return constants whatever was written, so a test can tell a value read from here
// from one stored in the parameter. Writes are collected in order, and a pair adds two entries.
class FixedViews : public ViewChooserHostI, public ViewPairHostI {
public:
    std::int32_t getView() override { return 7; }
    void setView(std::int32_t v) override { set.push_back(v); }
    void getViews(std::int32_t& a, std::int32_t& b) override {
        a = 3;
        b = 4;
    }
    void setViews(std::int32_t a, std::int32_t b) override {
        set.push_back(a);
        set.push_back(b);
    }
    std::vector<std::int32_t> set;
};
}  // namespace

TEST(ViewParams, LocalWithoutHostZeroWithHostButNoViewHost) {
    ParamSet loose;
    auto_ref<ViewChooser> v = add(loose, new ViewChooser("v"));
    auto_ref<ViewPair> pair = add(loose, new ViewPair("pair"));
    EXPECT_EQ(pair->defaultValue, Halden::Tuple2<int>(0, 1));
    // Without a host the parameter reads back its own stored value.
    v->setValue(2);
    EXPECT_EQ(v->getValue(0.0), 2);
    EXPECT_EQ(pair->getValue(0.0), Halden::Tuple2<int>(0, 1));

    FakeParamHost host;
    loose.setHost(&host);
    // Once a parameter host is attached, the stored 2 and the default (0, 1) are no longer
    // returned. The views come from a separate view host, and until one is set the result is zero.
    EXPECT_EQ(v->getValue(0.0), 0);
    EXPECT_EQ(pair->getValue(0.0), Halden::Tuple2<int>(0, 0));
    EXPECT_TRUE(host.log.empty());  // the parameter host is never asked

    FixedViews views;
    v->setViewHost(&views);
    pair->setViewHost(&views);
    // Reads now give the view host's constants, and the writes that follow arrive there as 5, then
    // 8 and 9.
    EXPECT_EQ(v->getValue(0.0), 7);
    EXPECT_EQ(pair->getValue(0.0), Halden::Tuple2<int>(3, 4));
    v->setValue(5);
    pair->setValue(Halden::Tuple2<int>(8, 9));
    EXPECT_EQ(views.set, (std::vector<std::int32_t>{5, 8, 9}));

    // XML shows the stored value: the pair writes 8 9 although getValue would return (3, 4).
    EXPECT_EQ(xmlOf(*pair, false), "  <viewpair name='pair'  value='8 9' />\n");
    EXPECT_EQ(xmlOf(*v, false), "  <viewchooser name='v'  value='5' />\n");
    pair->setValueFromString("1 2");
    EXPECT_EQ(pair->value, Halden::Tuple2<int>(1, 2));
}

// Reset is the one operation here that is refused outright. The shape queries are passed on to an
// attached shape and raise NullPointer as long as there is none.
TEST(RotoParam, ResetRaisesAndForwardersNeedAShape) {
    Roto r("r");
    r.setToDefault();
    r.setValueFromString("x");
    try {
        r.reset();
        // Without this, a reset that returned normally would skip the catch block and the test
        // would pass.
        FAIL();
    } catch (Halden::Exceptions::Param::ParamUndefined& e) {
        EXPECT_EQ(ParamTest::valueText(e, 0), "Reset function not defined for Roto type param");
        // The recorded file and line are fixed expectations, so changing what the exception
        // reports breaks this test.
        EXPECT_EQ(std::string(e.record().file), "Core/Parameter/include/kvParamRoto");
        EXPECT_EQ(e.record().line, 110);
        EXPECT_EQ(e.errorCode(), 8);
    }
    EXPECT_THROW(r.getNumVertices(0.0), Halden::Exceptions::NullPointer);
    EXPECT_THROW(r.getVertex(0, 0.0), Halden::Exceptions::NullPointer);
    EXPECT_THROW(r.isClosed(0.0), Halden::Exceptions::NullPointer);
    EXPECT_THROW(r.getOutline(0.0), Halden::Exceptions::NullPointer);
    EXPECT_EQ(xmlOf(r, false), "  <roto name='r' />\n");

    // The x coordinate repeats the index, so asking for vertex 2 and getting 2.0 shows that the
    // index is passed through unchanged. The parameter is given only the address, so the shape has
    // to exist while it is queried.
    struct Square : RotoShapeI {
        std::int32_t getNumVertices(double) const override { return 4; }
        GmVec2 getVertex(std::int32_t i, double) const override { return GmVec2(float(i), 0.0f); }
        bool isClosed(double) const override { return true; }
        std::vector<GmVec2> getOutline(double) const override { return std::vector<GmVec2>(4); }
    } square;
    r.setShape(&square);
    EXPECT_EQ(r.getNumVertices(0.0), 4);
    EXPECT_EQ(r.getVertex(2, 0.0).x, 2.0f);
    EXPECT_TRUE(r.isClosed(0.0));
    EXPECT_EQ(r.getOutline(0.0).size(), 4u);
}
