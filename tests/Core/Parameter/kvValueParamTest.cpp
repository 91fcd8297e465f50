/*
 * Exercises the numeric, vector and rectangle parameters: how they clamp, parse, write XML and
 * exchange values with a host. The recurring rule is that the stored value stays raw, while reads
 * and writes to the host pass through the bounds. Hosted cases use a fake host whose log shows
 * what was sent and when. Spatial types also convert normalised values to pixels, for which they
 * ask the owning set for its format range, so those cases use a set that supplies one. Expected
 * numbers are chosen so that a stored, clamped, default or host value can be told apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kvFakeParamHost.h"
#include "kvParam.h"
#include "kvParamSet.h"
#include "kvParamTestSupport.h"

using namespace Halden::Param;
using Halden::auto_ref;
using Halden::Test::FakeParamHost;
using ParamTest::attributes;
using ParamTest::FormatSet;
using ParamTest::xmlOf;

namespace {

// The attributes of a written element, as a reader would be given them.
AttributeSet attributesOfElement(const std::string& element, std::vector<std::string>& storage) {
    // The strings live in the caller's vector because the attribute set is built from pointers to
    // their characters, and those must still be valid after this function returns.
    storage.clear();
    // Each attribute is written as name='text' with no quote inside the text.
    std::size_t pos = 0;
    while ((pos = element.find("='", pos)) != std::string::npos) {
        // Takes the name from the last blank up to the equals sign, and the text between the
        // quotes. For "name='n'" starting at 0, pos is 4, the name is characters 0 to 3, the
        // closing quote is at 7 and the text has length 7 - 4 - 2 = 1. The search resumes at 8,
        // behind the quote.
        std::size_t nameStart = element.rfind(' ', pos) + 1;
        std::size_t valueEnd = element.find('\'', pos + 2);
        storage.push_back(element.substr(nameStart, pos - nameStart));
        storage.push_back(element.substr(pos + 2, valueEnd - pos - 2));
        pos = valueEnd + 1;
    }
    // Pointers are collected only after storage is complete, since a push_back that makes the
    // vector grow would move the strings and could leave earlier pointers dangling.
    std::vector<const char*> flat;
    for (const std::string& s : storage) flat.push_back(s.c_str());
    // The null pointer marks the end of the list of alternating names and texts.
    flat.push_back(nullptr);
    return AttributeSet(flat.data(), true);
}

// Returns the typed reference while the set gets one to the base type, so tests can reach members
// of the concrete class after the hand-over.
template <class P>
auto_ref<P> add(ParamSet& set, P* p) {
    auto_ref<P> ref(p);
    set.addParam(auto_ref<Param>(ref));
    return ref;
}

// Uses the set with a format range so that spatial types work under a host as well. The host is
// declared first and therefore outlives the set that points to it.
class HostedValues : public ::testing::Test {
protected:
    void SetUp() override { set.setHost(&host); }
    FakeParamHost host;
    FormatSet set;
};

}  // namespace

// ---- Value templates -------------------------------------------------------------

TEST_F(HostedValues, BoundIntClampsReadsAndHostWritesButStoresRaw) {
    auto_ref<Int> p = add(set, new Int("p"));
    // The bounds have no effect until these flags are on; setMin and setMax don't turn them on.
    p->hasMin = p->hasMax = true;
    p->setMin(0);
    p->setMax(100);
    host.ints["p"] = 150;
    // The host's 150 is stored as it came and only the returned number is limited to 100.
    EXPECT_EQ(p->getValue(3.0), 100);
    EXPECT_EQ(p->value, 150);
    EXPECT_EQ(host.last(), "getIntParam p 3");

    // The same split applies to writing: -5 is kept locally while the host is sent 0.
    p->setValue(-5);
    EXPECT_EQ(p->value, -5);
    EXPECT_EQ(host.last(), "setIntParam p 0");
    EXPECT_EQ(host.ints["p"], 0);
}

TEST_F(HostedValues, ReadOnlyIgnoresEveryWriteButTakesTheXMLValue) {
    auto_ref<Double> p = add(set, new Double("p"));
    // Value and default differ, so a reset or setToDefault that got through would show up as 2.
    p->value = 1.0;
    p->defaultValue = 2.0;
    p->readonly = true;
    p->setValue(5.0);
    p->setValueFromString("6");
    p->reset();
    p->setToDefault();
    EXPECT_EQ(p->value, 1.0);
    EXPECT_TRUE(host.log.empty());

    // The flag blocks the setters but not loading: an XML value is accepted, and the flag is still
    // on afterwards.
    AttributeSet a = attributes({{"value", "7.5"}});
    p->readXMLAttributes(a);
    EXPECT_EQ(p->value, 7.5);
    EXPECT_TRUE(p->readonly);
    EXPECT_EQ(host.last(), "setDoubleParam p 7.5");  // written through while hosted
}

TEST_F(HostedValues, SettersWriteThroughAndFromStringStaysLocal) {
    auto_ref<Double> p = add(set, new Double("p"));
    p->defaultValue = 4.0;
    // Parsing stops after the first number and ignores the rest. Text input changes only the local
    // value; the host isn't told.
    p->setValueFromString("3.5 trailing text");
    EXPECT_EQ(p->value, 3.5);
    EXPECT_TRUE(host.log.empty());
    p->reset();
    EXPECT_EQ(host.last(), "setDoubleParam p 4");
    p->setValue(1.0);
    p->setToDefault();
    EXPECT_EQ(p->value, 4.0);
    // One write each from reset, setValue and setToDefault.
    EXPECT_EQ(host.count("setDoubleParam"), 3);
}

TEST(ValueTemplateXML, DefaultAndValueAttributes) {
    // Every case starts from value 1 and default 2, so the result shows which of the two was
    // changed and from where. A readable default sets both fields, giving 3 and 3, while a value
    // attribute sets only the value. An unreadable default keeps the default but still copies it
    // into the value, giving 2 and 2; an unreadable value leaves 1 and 2.
    struct Case {
        std::vector<std::pair<const char*, const char*>> attrs;
        bool fixed;
        double value, defaultValue;
    } cases[] = {
        {{{"default", "3"}}, false, 3.0, 3.0},
        {{}, false, 1.0, 2.0},
        {{{"value", "5"}}, false, 5.0, 2.0},
        {{{"default", "3"}, {"value", "5"}}, false, 5.0, 3.0},
        // A fixed set keeps the default and resets the value to it.
        {{{"default", "3"}}, true, 2.0, 2.0},
        {{{"default", "3"}, {"value", "5"}}, true, 5.0, 2.0},
        // Unreadable texts keep what was there.
        {{{"default", "abc"}}, false, 2.0, 2.0},
        {{{"value", "abc"}}, false, 1.0, 2.0},
    };
    for (const Case& c : cases) {
        ParamSet set;
        auto_ref<Double> p(new Double("p"));
        set.addParam(auto_ref<Param>(p));
        p->value = 1.0;
        p->defaultValue = 2.0;
        // Must come before the attributes are read, because the fixed state decides whether a
        // default from XML is accepted.
        set.setFixed(c.fixed);
        std::vector<const char*> flat;
        for (const auto& kv : c.attrs) {
            flat.push_back(kv.first);
            flat.push_back(kv.second);
        }
        flat.push_back(nullptr);
        AttributeSet a(flat.data(), true);
        p->readXMLAttributes(a);
        EXPECT_EQ(p->value, c.value) << c.attrs.size() << " fixed " << c.fixed;
        EXPECT_EQ(p->defaultValue, c.defaultValue) << c.attrs.size() << " fixed " << c.fixed;
        // Attributes are taken out of the set even when their text is unreadable or their default
        // is ignored, so nothing is left over.
        EXPECT_EQ(a.size(), 0u);
    }
}

// A fixed set protects the default but not the bounds. Reading a bound also turns on its flag,
// which the direct setMin and setMax don't do.
TEST(ValueTemplateXML, BoundsAreReadInAFixedSetToo) {
    ParamSet set;
    auto_ref<Int> p(new Int("p"));
    set.addParam(auto_ref<Param>(p));
    set.setFixed(true);
    AttributeSet a =
        attributes({{"min", "-3"}, {"max", "9"}, {"visualMin", "0"}, {"visualMax", "5"}});
    p->readXMLAttributes(a);
    EXPECT_TRUE(p->hasMin && p->hasMax && p->hasVisualMin && p->hasVisualMax);
    EXPECT_EQ(p->min, -3);
    EXPECT_EQ(p->max, 9);
    EXPECT_EQ(p->visualMin, 0);
    EXPECT_EQ(p->visualMax, 5);

    Int q("q");
    // An unreadable bound counts as absent: the flag stays off and the initial minimum is kept.
    AttributeSet bad = attributes({{"min", "low"}});
    q.readXMLAttributes(bad);
    EXPECT_FALSE(q.hasMin);
    EXPECT_EQ(q.min, -2147483647 - 1);
}

// Each component is limited on its own, and the stored value is never altered by clamping.
TEST(ValueTemplateClamp, ComponentRules) {
    Double2 v("v");
    v.value = GmVec2(5.0f, -3.0f);
    EXPECT_EQ(v.getValue(0.0).x, 5.0f);  // no bound applies yet
    v.hasMin = v.hasMax = true;
    v.min = GmVec2(0.0f, 0.0f);
    v.max = GmVec2(1.0f, 1.0f);
    // The x of 5 is cut to 1 and the y of -3 is raised to 0.
    GmVec2 c = v.getValue(0.0);
    EXPECT_EQ(c.x, 1.0f);
    EXPECT_EQ(c.y, 0.0f);
    EXPECT_EQ(v.value.x, 5.0f);  // the stored value is not clamped

    // Crossed bounds: below min gives min, anything else max.
    Int i("i");
    i.hasMin = i.hasMax = true;
    // Assigned directly, because the setters would swap crossed bounds while both flags are on.
    // The minimum is tested first: 7 lies below 10 and gives 10 although it is also above 5, while
    // 10 is not below the minimum and so falls to 5.
    i.min = 10;
    i.max = 5;
    EXPECT_EQ(i.clamp(3), 10);
    EXPECT_EQ(i.clamp(10), 5);
    EXPECT_EQ(i.clamp(7), 10);
    EXPECT_EQ(i.clamp(12), 5);

    Double d("d");
    d.hasMin = d.hasMax = true;
    d.min = 0.0;
    d.max = 1.0;
    // NaN compares false with both bounds and passes through. It is also unequal to itself, so the
    // check needs isnan.
    EXPECT_TRUE(std::isnan(d.clamp(std::numeric_limits<double>::quiet_NaN())));

    RectD r("r");
    r.hasMin = r.hasMax = true;
    r.min = GmVec2(0.0f, 10.0f);
    r.max = GmVec2(100.0f, 20.0f);
    // Names the base version explicitly, which bypasses the rectangle's own clamp. The box lists
    // x0, x1, y0, y1, so x goes from (-5, 150) to (0, 100) and y from (0, 15) to (10, 15).
    GmBox2 b = r.BoundParamTemplate<GmBox2, GmVec2>::clamp(GmBox2(-5.0f, 150.0f, 0.0f, 15.0f));
    EXPECT_EQ(b, GmBox2(0.0f, 100.0f, 10.0f, 15.0f));

    RectI ri("ri");
    ri.hasMin = ri.hasMax = true;
    ri.min = KvPointI(0, 0);
    ri.max = KvPointI(10, 20);
    // The integer rectangle lists x0, y0, x1, y1 instead. Corners are limited separately and not
    // reordered, so y0 = 20 stays above y1 = 5.
    EXPECT_EQ(ri.clamp(KvRectI(-1, 25, 11, 5)), KvRectI(0, 20, 10, 5));
}

TEST(ValueTemplateClamp, BoundSettersOrderCrossedBounds) {
    Int p("p");
    p.setMin(50);  // has-flags unchanged: no swap yet
    p.setMax(10);
    EXPECT_EQ(p.min, 50);
    EXPECT_FALSE(p.hasMin);
    // Ordering happens inside a setter and only when both flags are on, so the bounds stay crossed
    // until setMax is called again; 10 and 50 then change places.
    p.hasMin = p.hasMax = true;
    p.setMax(10);
    EXPECT_EQ(p.min, 10);
    EXPECT_EQ(p.max, 50);

    Double d("d");
    // The visual setters differ from the plain ones in that each turns on its own flag. The second
    // call therefore finds both on and swaps 8 and 5.
    d.setVisualMax(5.0);
    EXPECT_TRUE(d.hasVisualMax);
    EXPECT_FALSE(d.hasVisualMin);
    d.setVisualMin(8.0);
    EXPECT_EQ(d.visualMin, 5.0);
    EXPECT_EQ(d.visualMax, 8.0);
}

TEST(ValueTemplateText, ParsedForms) {
    RectD r("r");
    r.setValueFromString("0 1 2 3");
    EXPECT_EQ(r.value, GmBox2(0.0f, 2.0f, 1.0f, 3.0f));  // text is x0 y0 x1 y1

    RectI ri("ri");
    ri.setValueFromString("1 2 3 4");
    EXPECT_EQ(ri.value, KvRectI(1, 2, 3, 4));
    ri.setValueFromString("5 6");  // incomplete: the previous value stays
    EXPECT_EQ(ri.value, KvRectI(1, 2, 3, 4));

    Double3 v("v");
    v.setValueFromString("1 2 3");
    EXPECT_EQ(v.value.z, 3.0f);
    // Unreadable text leaves the vector as it was, so x is still 1.
    v.setValueFromString("x");
    EXPECT_EQ(v.value.x, 1.0f);
}

TEST(ValueTemplateUnhosted, LocalValuesWithoutSetOrHost) {
    Int loose("p");
    loose.hasMax = true;
    loose.max = 3;
    // Without a set the raw 9 is stored, and the bound applies only on reading.
    loose.setValue(9);
    EXPECT_EQ(loose.value, 9);
    EXPECT_EQ(loose.getValue(0.0), 3);

    FakeParamHost host;
    ParamSet set;
    auto_ref<Int> invalid = add(set, new Int("q"));
    set.setHost(&host);
    // An invalid parameter is cut off from the host although its set has one: it reads and writes
    // its own value, and the log stays empty.
    invalid->valid = false;
    invalid->setValue(4);
    EXPECT_EQ(invalid->getValue(1.0), 4);
    EXPECT_TRUE(host.log.empty());
}

// ---- Numeric types ---------------------------------------------------------------

TEST(NumericTypes, NamesKindsAndInitialBounds) {
    struct Case {
        Param* p;
        const char* type;
    };
    Int i("i");
    Double d("d");
    Scale s("s");
    Angle a("a");
    TimePos tp("tp");
    TimeSize ts("ts");
    XSize xs("xs");
    YSize ys("ys");
    XPos xp("xp");
    YPos yp("yp");
    Double2 d2("d2");
    Scale2D s2("s2");
    Angle2D a2("a2");
    Size2D sz("sz");
    Radius2D rd("rd");
    Pos2D p2("p2");
    Double3 d3("d3");
    RectD r("r");
    RectI ri("ri");
    // Holds base pointers, so one loop can compare the type names of all the classes.
    Case cases[] = {{&i, "int"},      {&d, "double"},    {&s, "scale"},     {&a, "angle"},
                    {&tp, "timepos"}, {&ts, "timesize"}, {&xs, "xsize"},    {&ys, "ysize"},
                    {&xp, "xpos"},    {&yp, "ypos"},     {&d2, "double2"},  {&s2, "scale2d"},
                    {&a2, "angle2d"}, {&sz, "size2d"},   {&rd, "radius2d"}, {&p2, "pos2d"},
                    {&d3, "double3"}, {&r, "rectd"},     {&ri, "recti"}};
    for (const Case& c : cases) EXPECT_EQ(c.p->typeName(), c.type);

    // The specialised types are reached through a pointer to Double, and the kind must still
    // identify each one. The two-component types are checked in the same way below.
    struct KindCase {
        Double* p;
        DoubleKind kind;
    } kinds[] = {{&d, eDouble}, {&xs, eXSize}, {&ys, eYSize},   {&xp, eXPos},    {&yp, eYPos},
                 {&s, eScale},  {&a, eAngle},  {&tp, eTimePos}, {&ts, eTimeSize}};
    for (const KindCase& k : kinds) EXPECT_EQ(k.p->getKind(), k.kind) << k.p->typeName();
    struct Kind2Case {
        Double2* p;
        Double2Kind kind;
    } kinds2[] = {{&d2, eDouble2}, {&sz, eSize2D},  {&p2, ePos2D},
                  {&s2, eScale2D}, {&a2, eAngle2D}, {&rd, eRadius2D}};
    for (const Kind2Case& k : kinds2) EXPECT_EQ(k.p->getKind(), k.kind) << k.p->typeName();

    // Written as a subtraction because 2147483648 doesn't fit an int, so its negation wouldn't be
    // an int literal.
    EXPECT_EQ(i.min, -2147483647 - 1);
    EXPECT_EQ(i.max, 2147483647);
    EXPECT_FALSE(i.hasMin || i.hasMax || i.hasVisualMin || i.hasVisualMax);
    // A float has 24 significant bits and can't hold 2147483647; the nearest value it can hold is
    // 2147483648.
    EXPECT_EQ(d2.max.x, 2147483648.0f);
    EXPECT_EQ(d3.min.z, -2147483648.0f);
    // The one class whose visual bounds apply from construction.
    EXPECT_TRUE(ri.hasVisualMin && ri.hasVisualMax);
    // These flags are on without any setter call or XML, so the unit range from (0, 0) to (1, 1)
    // is in force at once.
    EXPECT_EQ(ri.visualMin, KvPointI(0, 0));
    EXPECT_EQ(ri.visualMax, KvPointI(1, 1));
    EXPECT_EQ(ri.defaultValue, KvRectI());
    EXPECT_FALSE(ri.hasMin || ri.hasMax);
}

// Without a host the value counts as constant over time, so the integral is the value times the
// interval and the derivative is zero.
TEST(NumericTypes, UnhostedIntegralsAndDerivatives) {
    Double d("d");
    d.value = 2.5;
    d.hasMax = true;
    d.max = 1.0;  // the stored value is used, not the clamped one
    // 2.5 times (14 - 10) is 10; the clamped value 1 would have given 4. Swapped limits reverse
    // the sign.
    EXPECT_EQ(d.integrate(10.0, 14.0), 10.0);
    EXPECT_EQ(d.integrate(14.0, 10.0), -10.0);
    EXPECT_EQ(d.differentiate(3.0), 0.0);

    Double2 v("v");
    v.value = GmVec2(1.0f, 2.0f);
    GmVec2 integral = v.integrate(0.0, 3.0);
    EXPECT_EQ(integral.x, 3.0f);
    EXPECT_EQ(integral.y, 6.0f);
    GmVec2 derivative = v.differentiate(1.0);
    EXPECT_EQ(derivative.x, 0.0f);
    EXPECT_EQ(derivative.y, 0.0f);
}

// With a host, the local formula is not used. The stored values were never set, so 42 and 8 can
// only be the host's answers. The specialised types share the host operations of their one- and
// two-component base types.
TEST_F(HostedValues, HostedIntegralsAskTheHost) {
    auto_ref<XSize> d = add(set, new XSize("d"));
    auto_ref<Pos2D> v = add(set, new Pos2D("v"));
    host.integrals["d"] = 42.0;
    host.derivatives["d"] = -1.0;
    host.integrals2D["v"] = GmVec2(7.0f, 8.0f);
    EXPECT_EQ(d->integrate(1.0, 2.0), 42.0);
    EXPECT_EQ(d->differentiate(5.0), -1.0);
    EXPECT_EQ(v->integrate(0.0, 1.0).y, 8.0f);
    // The result is ignored; the call is made for its log entry.
    v->differentiate(2.0);
    EXPECT_EQ(host.log, (std::vector<std::string>{
                            "integrateDoubleParam d 1 2", "differentiateDoubleParam d 5",
                            "integrate2DDoubleParam v 0 1", "differentiate2DDoubleParam v 2"}));
}

// Both calls raise whether or not the parameter has a host, and they do so before the host is
// contacted, so the log stays empty.
TEST_F(HostedValues, Double3IntegralAndDerivativeAreUnimplemented) {
    Double3 loose("loose");
    auto_ref<Double3> hosted = add(set, new Double3("hosted"));
    for (Double3* p : {&loose, hosted.get()}) {
        try {
            p->integrate(0.0, 1.0);
            // Reached only if nothing was thrown; it keeps a silent return from passing as
            // success.
            FAIL();
        } catch (Halden::Exceptions::FunctionUnimplemented& e) {
            EXPECT_EQ(ParamTest::valueText(e, 0), "Halden::Param::Double3::integrate()");
            // Function, file and line are literal parts of the exception record and are checked as
            // such; integrate and differentiate report different lines.
            EXPECT_EQ(std::string(e.record().function), "unknown()");
            EXPECT_EQ(std::string(e.record().file), "Core/Parameter/src/kvParam");
            EXPECT_EQ(e.record().line, 1018);
            EXPECT_EQ(e.errorCode(), 4);
        }
        try {
            p->differentiate(0.0);
            FAIL();
        } catch (Halden::Exceptions::FunctionUnimplemented& e) {
            EXPECT_EQ(ParamTest::valueText(e, 0), "Halden::Param::Double3::differentiate()");
            EXPECT_EQ(e.record().line, 1013);
        }
    }
    EXPECT_TRUE(host.log.empty());
}

TEST_F(HostedValues, TypedHostTraffic) {
    auto_ref<Double3> v3 = add(set, new Double3("v3"));
    auto_ref<RectI> ri = add(set, new RectI("ri"));
    auto_ref<RectD> rd = add(set, new RectD("rd"));
    v3->setValue(GmVec3(1.0f, 2.0f, 3.0f));
    ri->setValue(KvRectI(1, 2, 3, 4));
    host.rectds["rd"] = GmBox2(5.0f, 2.0f, 9.0f, 1.0f);  // host holds x0 > x1 and y0 > y1
    // The corners are put in order on the way in: x (5, 2) becomes (2, 5) and y (9, 1) becomes (1,
    // 9). Unlike clamping, this changes the stored value too.
    EXPECT_EQ(rd->getValue(0.0), GmBox2(2.0f, 5.0f, 1.0f, 9.0f));
    EXPECT_EQ(rd->value, GmBox2(2.0f, 5.0f, 1.0f, 9.0f));
    host.vec3s["v3"] = GmVec3(7.0f, 8.0f, 9.0f);
    EXPECT_EQ(v3->getValue(2.0).y, 8.0f);
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"set3DDoubleParam v3 1 2 3", "setRectIParam ri 1 2 3 4",
                                        "getRectDParam rd 0", "get3DDoubleParam v3 2"}));
}

TEST(NumericXML, ElementForms) {
    Int p("n");
    p.hasMin = p.hasMax = true;
    p.min = 0;
    p.max = 100;
    p.value = 5;
    // Ends in a blank, and the attribute text appended below starts with another, which gives the
    // double blank of the real output.
    const std::string head =
        "  <int name='n' valid='true' enabled='true' significant='true' animatable='true' "
        "persistant='true' undoable='true' pluginKeyFrameable='false' ";
    // The long form includes the plain bounds, whose flags are on, and leaves out the visual ones,
    // whose flags are off. The short form omits default and bounds altogether.
    EXPECT_EQ(xmlOf(p, true), head + " default='0'  min='0'  max='100'  value='5' />\n");
    EXPECT_EQ(xmlOf(p, false), "  <int name='n'  value='5' />\n");

    RectD r("r");
    // The box is built as x0, x1, y0, y1 but written as x0 y0 x1 y1, so (1, 3, 2, 4) becomes "1 2
    // 3 4".
    r.value = GmBox2(1.0f, 3.0f, 2.0f, 4.0f);
    EXPECT_EQ(xmlOf(r, false), "  <rectd name='r'  value='1 2 3 4' />\n");
    Double2 v("v");
    v.value = GmVec2(0.5f, 2.0f);
    EXPECT_EQ(xmlOf(v, false), "  <double2 name='v'  value='0.5 2' />\n");
}

// ---- Spatial types ---------------------------------------------------------------

TEST(SpatialTypes, NormalisedValuesInHDFormat) {
    FormatSet set(GmBox2(0.0f, 1920.0f, 0.0f, 1080.0f));
    auto_ref<XSize> xs = add(set, new XSize("xs"));
    auto_ref<YPos> yp = add(set, new YPos("yp"));
    auto_ref<Pos2D> pos = add(set, new Pos2D("pos"));
    auto_ref<RectD> rect = add(set, new RectD("rect"));
    // Each type uses its own axis: half of 1920 is 960 across, and a quarter of 1080 is 270 up.
    xs->setNormalisedValue(0.5);
    yp->setNormalisedValue(0.25);
    pos->setNormalisedValue(GmVec2(0.5f, 0.5f));
    EXPECT_EQ(xs->value, 960.0);
    EXPECT_EQ(yp->value, 270.0);
    EXPECT_EQ(pos->value.x, 960.0f);
    EXPECT_EQ(pos->value.y, 540.0f);
    AttributeSet a = attributes({{"normalisedValue", "0 0 1 1"}});
    rect->readXMLAttributes(a);
    EXPECT_EQ(rect->value, GmBox2(0.0f, 1920.0f, 0.0f, 1080.0f));
}

// A format that doesn't start at zero separates positions from sizes.
TEST(SpatialTypes, OffsetFormatRange) {
    FormatSet set(GmBox2(100.0f, 300.0f, 0.0f, 50.0f));
    auto_ref<XPos> xp = add(set, new XPos("xp"));
    auto_ref<XSize> xs = add(set, new XSize("xs"));
    auto_ref<RectD> rect = add(set, new RectD("rect"));
    xp->setNormalisedValue(0.5);
    xs->setNormalisedValue(0.5);
    // The range is 200 wide and starts at 100. A position adds the start, 100 + 0.5 * 200 = 200,
    // while a size is only the scaled width, 100.
    EXPECT_EQ(xp->value, 200.0);
    EXPECT_EQ(xs->value, 100.0);
    rect->setNormalisedValue(GmBox2(0.5f, 0.5f, 0.0f, 1.0f));
    EXPECT_EQ(rect->value.x0, 200.0f);
    EXPECT_EQ(rect->value.x1, 200.0f);
    EXPECT_EQ(rect->value.y1, 50.0f);
    GmVec2 low, high;
    rect->getSpatialRange(low, high);
    // The rectangle's spatial range runs from zero to the width and height, so the upper x is 200
    // and not the right edge at 300.
    EXPECT_EQ(low.x, 0.0f);
    EXPECT_EQ(low.y, 0.0f);
    EXPECT_EQ(high.x, 200.0f);
    EXPECT_EQ(high.y, 50.0f);
    // Asked for on every call.
    set.range = GmBox2(0.0f, 10.0f, 0.0f, 10.0f);
    // The set now reports a range from 0 to 10, so the same call gives 5; a cached range would
    // have given 200 again.
    xp->setNormalisedValue(0.5);
    EXPECT_EQ(xp->value, 5.0);
}

TEST(SpatialTypes, NormalisedBoundsReplacePixelBounds) {
    FormatSet set(GmBox2(0.0f, 1920.0f, 0.0f, 1080.0f));
    auto_ref<XSize> xs = add(set, new XSize("xs"));
    xs->hasMax = true;
    xs->max = 10000.0;
    EXPECT_EQ(xs->clamp(5000.0), 5000.0);
    EXPECT_EQ(xs->clamp(12000.0), 10000.0);
    xs->hasNormalisedMax = true;
    xs->normalisedMax = 0.5;
    // Once the flag for a normalised maximum is on, the pixel maximum of 10000 is no longer used
    // and the limit is 0.5 * 1920 = 960.
    EXPECT_EQ(xs->clamp(5000.0), 960.0);
    xs->hasNormalisedMin = true;
    xs->normalisedMin = 0.25;
    // The minimum works the same way: 0.25 * 1920 = 480.
    EXPECT_EQ(xs->clamp(10.0), 480.0);

    auto_ref<Pos2D> pos = add(set, new Pos2D("pos"));
    pos->hasNormalisedMax = true;  // normalisedMax starts at (1, 1)
    // The full format is the limit here, so x is cut to 1920 and y, well below 1080, stays.
    GmVec2 c = pos->clamp(GmVec2(5000.0f, 100.0f));
    EXPECT_EQ(c.x, 1920.0f);
    EXPECT_EQ(c.y, 100.0f);

    auto_ref<RectD> rect = add(set, new RectD("rect"));
    rect->hasNormalisedMin = rect->hasNormalisedMax = true;
    EXPECT_EQ(rect->clamp(GmBox2(-1.0f, 3000.0f, -1.0f, 2000.0f)),
              GmBox2(0.0f, 1920.0f, 0.0f, 1080.0f));
}

// For spatial types, setToDefault acts only on a normalised default and does nothing without one,
// while reset goes back to the plain pixel default.
TEST(SpatialTypes, DefaultsAndResets) {
    FormatSet set(GmBox2(0.0f, 1920.0f, 0.0f, 1080.0f));
    auto_ref<XPos> xp = add(set, new XPos("xp"));
    xp->defaultValue = 7.0;
    xp->value = 1.0;
    xp->setToDefault();  // no normalised default: nothing happens
    EXPECT_EQ(xp->value, 1.0);
    xp->reset();
    EXPECT_EQ(xp->value, 7.0);
    xp->normalisedDefault = 0.5;
    xp->useNormalisedDefault = true;
    // Both the number and its flag are needed; 0.5 * 1920 gives 960, and the plain default of 7 is
    // passed over.
    xp->setToDefault();
    EXPECT_EQ(xp->value, 960.0);

    auto_ref<RectD> rect = add(set, new RectD("rect"));
    rect->normalisedDefault = GmBox2(0.0f, 0.5f, 0.0f, 0.5f);
    rect->useNormalisedDefault = true;
    rect->setToDefault();
    EXPECT_EQ(rect->value, GmBox2(0.0f, 960.0f, 0.0f, 540.0f));
}

// When an element carries both forms, the order of reading decides which one stays, and it differs
// between the single-number type and the rectangle.
TEST(SpatialTypes, NormalisedValueAgainstPlainAttributes) {
    FormatSet set(GmBox2(0.0f, 1920.0f, 0.0f, 1080.0f));
    auto_ref<XSize> xs = add(set, new XSize("xs"));
    AttributeSet a = attributes({{"normalisedValue", "0.5"}, {"value", "10"}});
    xs->readXMLAttributes(a);
    EXPECT_EQ(xs->value, 10.0);  // "value" is read after the normalised value

    auto_ref<RectD> rect = add(set, new RectD("rect"));
    AttributeSet b = attributes({{"normalisedValue", "0 0 0.5 0.5"}, {"value", "1 2 3 4"}});
    rect->readXMLAttributes(b);
    EXPECT_EQ(rect->value, GmBox2(0.0f, 960.0f, 0.0f, 540.0f));  // the rectangle's wins

    auto_ref<Size2D> size = add(set, new Size2D("size"));
    // Finding an attribute switches on the matching flag, so the maximum, which is absent here,
    // stays off.
    AttributeSet c = attributes({{"normalisedDefault", "0.5 0.25"},
                                 {"normalisedMin", "0.1 0.1"},
                                 {"normalisedVisualMax", "0.9 0.9"},
                                 {"defaultIsInPixels", "true"}});
    size->readXMLAttributes(c);
    EXPECT_TRUE(size->getUseNormalisedDefault());
    EXPECT_EQ(size->normalisedDefault.y, 0.25f);
    EXPECT_TRUE(size->hasNormalisedMin);
    EXPECT_FALSE(size->hasNormalisedMax);
    EXPECT_TRUE(size->hasNormalisedVisualMax);
    EXPECT_TRUE(size->defaultIsInPixels);
    EXPECT_EQ(c.size(), 0u);
}

TEST(SpatialTypes, WrittenNormalisedBoundsReadBack) {
    FormatSet set;
    auto_ref<XSize> xs = add(set, new XSize("xs"));
    // The fractions 0.125, 0.75 and 0.5 are exact in binary, so they survive being written as text
    // and can be compared for equality afterwards.
    xs->hasNormalisedMin = true;
    xs->normalisedMin = 0.125;
    xs->hasNormalisedMax = true;
    xs->normalisedMax = 0.75;
    xs->normalisedDefault = 0.5;
    xs->useNormalisedDefault = true;
    // Normalised bounds and defaults appear in the short form too, unlike the plain pixel bounds.
    std::string short_ = xmlOf(*xs, false);
    EXPECT_EQ(short_,
              "  <xsize name='xs'  value='0' normalisedDefault='0.5' normalisedMin='0.125' "
              "normalisedMax='0.75' />\n");
    std::string full = xmlOf(*xs, true);
    EXPECT_NE(full.find("defaultIsInPixels='false' "), std::string::npos);

    // Declared before the attribute set so that the strings outlive the pointers taken from them.
    std::vector<std::string> storage;
    AttributeSet a = attributesOfElement(full, storage);
    auto_ref<XSize> back = add(set, new XSize("back"));
    std::string name;
    // Taking the name out first is what allows the set to be empty at the end, since reading the
    // parameter leaves the name alone.
    a.getString("name", name);  // the reader takes the name before the element
    back->readXMLAttributes(a);
    EXPECT_TRUE(back->hasNormalisedMin);
    EXPECT_TRUE(back->hasNormalisedMax);
    EXPECT_EQ(back->normalisedMin, 0.125);
    EXPECT_EQ(back->normalisedMax, 0.75);
    EXPECT_TRUE(back->getUseNormalisedDefault());
    EXPECT_EQ(a.size(), 0u);
}

// Two failures are told apart: a parameter without a set raises NullPointer, and one in a set that
// can't supply a range raises AssertionFailed.
TEST(SpatialTypes, NeedTheOwningSetsFormatRange) {
    XSize loose("xs");
    double low, high;
    EXPECT_THROW(loose.getSpatialRange(low, high), Halden::Exceptions::NullPointer);
    EXPECT_THROW(loose.setNormalisedValue(0.5), Halden::Exceptions::NullPointer);
    loose.hasMax = true;
    loose.max = 2.0;
    EXPECT_EQ(loose.clamp(3.0), 2.0);  // pixel bounds need no range

    ParamSet plainSet;  // the base set has no format range
    auto_ref<XSize> inPlain = add(plainSet, new XSize("xs"));
    EXPECT_THROW(inPlain->setNormalisedValue(0.5), Halden::Exceptions::AssertionFailed);
}

TEST_F(HostedValues, NormalisedWritesGoThroughSetValue) {
    auto_ref<XSize> xs = add(set, new XSize("xs"));
    xs->hasNormalisedMax = true;
    xs->normalisedMax = 0.25;
    // Half of 1920 is stored as 960, and the host receives the limit 0.25 * 1920 = 480.
    xs->setNormalisedValue(0.5);
    EXPECT_EQ(xs->value, 960.0);                      // stored unclamped
    EXPECT_EQ(host.last(), "setDoubleParam xs 480");  // sent clamped
    xs->readonly = true;
    // Going through setValue also means that the read-only flag applies; otherwise the value would
    // now be 192.
    xs->setNormalisedValue(0.1);
    EXPECT_EQ(xs->value, 960.0);
}
