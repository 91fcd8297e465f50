/*
 * Checks the by-name interface of ParamSet: typed reads, integrals, derivatives, normalised
 * spatial access and typed writes. A call looks the parameter up by its case-sensitive name,
 * checks its class, and then works through the parameter, which turns to the host when one is
 * attached. Scales and angles are plain doubles in storage and to the host; angles are kept in
 * degrees and converted to radians in the angle calls. Choices are addressed by option value here
 * but by position at the host. Many tests fill a set with addOneOfEach, whose names and option
 * values the expectations depend on.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kvFakeParamHost.h"
#include "kvParam.h"
#include "kvParamCamera.h"
#include "kvParamChoice.h"
#include "kvParamGrad.h"
#include "kvParamRoto.h"
#include "kvParamSet.h"
#include "kvParamTestSupport.h"

using namespace Halden::Param;
using Halden::auto_ref;
using Halden::Test::FakeParamHost;
using ParamTest::FormatSet;

namespace {

const double kPi = 3.141592653589793;

// Puts a parameter into the set and hands back a typed reference to the same object, so a test can
// set fields such as max or readonly directly, past the setters.
template <class P>
auto_ref<P> add(ParamSet& set, P* p) {
    auto_ref<P> ref(p);
    set.addParam(auto_ref<Param>(ref));
    return ref;
}

// Chosen for calls that name the class and pass a text: the text does not convert to a pointer to
// P, which rules out the overload above. P needs a constructor taking the name.
template <class P>
auto_ref<P> add(ParamSet& set, const std::string& name) {
    return add(set, new P(name));
}

// One of every class the by-name operations tell apart, named after it.
void addOneOfEach(ParamSet& set) {
    // The names are lower case throughout; the test on absent names asks for Double and depends on
    // no parameter being called that.
    add<Double>(set, "double");
    add<XSize>(set, "xsize");
    add<XPos>(set, "xpos");
    add<Scale>(set, "scale");
    add<Angle>(set, "angle");
    add<TimePos>(set, "timepos");
    add<TimeSize>(set, "timesize");
    add<Int>(set, "int");
    add<Bool>(set, "bool");
    add<String>(set, "string");
    add<Custom>(set, "custom");
    add<RGBColour>(set, "rgb");
    add<RGBAColour>(set, "rgba");
    add<Double2>(set, "double2");
    add<Pos2D>(set, "pos2d");
    add<Scale2D>(set, "scale2d");
    add<Angle2D>(set, "angle2d");
    add<Double3>(set, "double3");
    add<RectD>(set, "rectd");
    add<RectI>(set, "recti");
    add<ViewChooser>(set, "viewchooser");
    add<Roto>(set, "roto");
    add<Grad>(set, "grad");
    add<Light>(set, "light");
    add<Camera>(set, "camera");
    // The option values 10, 20 and 30 differ from the positions 0, 1 and 2, so mixing up the two
    // changes a result.
    auto_ref<Choice> choice = add<Choice>(set, "choice");
    choice->addOption("ten", 10);
    choice->addOption("twenty", 20);
    choice->addOption("thirty", 30);
}

// An operation on the set with a text for the trace. The test on refused classes also cuts the
// parameter name out of that text, so there it has to read operation, one space, name.
struct Call {
    const char* what;
    std::function<void(ParamSet&)> call;
};

// A host whose double reads fail with the very exception the lookup translates.
class FailingHost : public FakeParamHost {
public:
    double getDoubleParam(const std::string& name, double) override {
        throw Halden::Exceptions::ObjectUndefined("unknown()", "host", 1, name);
    }
};

// Adds to a counter owned by the test, so many callbacks can share one total. The int is held by
// reference and has to exist whenever a callback can fire.
class Counter : public Halden::ValueChangedCBI {
public:
    explicit Counter(int& calls) : calls(calls) {}
    void valueChanged(std::int32_t) override { ++calls; }
    int& calls;
};

}  // namespace

// ---- Typed reads -----------------------------------------------------------------

TEST(ReadByName, DoubleKindsReadTheirValueAndAnglesTurnIntoRadians) {
    ParamSet set;
    addOneOfEach(set);
    // Classes that the plain double read accepts. Angle is among them and returns its 13 degrees
    // unconverted; getAngleParam is the call that converts.
    const char* doubles[] = {"double", "xsize", "xpos", "scale", "angle", "timepos", "timesize"};
    for (const char* name : doubles) {
        set.setDoubleParam(name, 13.0);
        EXPECT_EQ(set.getDoubleParam(name, 0.0), 13.0) << name;
    }
    EXPECT_EQ(set.getScaleParam("scale", 0.0).value, 13.0);
    // Divided by 180 first: multiplying by pi first ends in ...285.
    EXPECT_EQ(set.getAngleParam("angle", 0.0).value, 0.22689280275926282);
    set.setDoubleParam("angle", 90.0);
    EXPECT_EQ(set.getAngleParam("angle", 0.0).value, 1.5707963267948966);
    EXPECT_EQ(set.getAngleParam("angle", 0.0).getType(), Halden::Type::eAngle);
    EXPECT_EQ(set.getScaleParam("scale", 0.0).getType(), Halden::Type::eScale);

    // Bounds clamp the read, as the parameter's own read does.
    auto_ref<Double> bounded = add<Double>(set, "bounded");
    bounded->hasMax = true;
    bounded->max = 2.0;
    // The value is put straight into the field, past the setter, so the stored 5 exceeds max. The
    // read returns 2.
    bounded->value = 5.0;
    EXPECT_EQ(set.getDoubleParam("bounded", 0.0), 2.0);
}

TEST(ReadByName, EveryOtherTypeReadsItsOwnValueUnconverted) {
    FormatSet set;
    addOneOfEach(set);
    set.setBoolParam("bool", true);
    set.setStringParam("string", "text");
    set.setCustomParam("custom", "opaque");
    set.setRGBParam("rgb", Halden::PixelRGBF(0.1f, 0.2f, 0.3f));
    set.setRGBAParam("rgba", Halden::PixelRGBAF(0.1f, 0.2f, 0.3f, 0.4f));
    set.set2DDoubleParam("angle2d", GmVec2(90.0f, 45.0f));
    set.set2DDoubleParam("scale2d", GmVec2(2.0f, 3.0f));
    set.set3DDoubleParam("double3", GmVec3(1.0f, 2.0f, 3.0f));
    // GmBox2 takes x0, x1, y0, y1: from 1, 2, 3, 4 the second number becomes x1 and the third y0,
    // which is what the two checks below pin down.
    set.setRectDParam("rectd", GmBox2(1.0f, 2.0f, 3.0f, 4.0f));
    set.setRectIParam("recti", KvRectI(1, 2, 3, 4));

    EXPECT_TRUE(set.getBoolParam("bool", 0.0));
    std::string text;
    set.getStringParam("string", text, 0.0);
    EXPECT_EQ(text, "text");
    set.getCustomParam("custom", text, 0.0);
    EXPECT_EQ(text, "opaque");
    EXPECT_EQ(set.getRGBParam("rgb", 0.0).v[2], 0.3f);
    EXPECT_EQ(set.getRGBAParam("rgba", 0.0).v[3], 0.4f);
    EXPECT_EQ(set.get2DDoubleParam("angle2d", 0.0), GmVec2(90.0f, 45.0f));  // no radians
    EXPECT_EQ(set.get2DDoubleParam("scale2d", 0.0), GmVec2(2.0f, 3.0f));
    EXPECT_EQ(set.get3DDoubleParam("double3", 0.0), GmVec3(1.0f, 2.0f, 3.0f));
    GmBox2 box = set.getRectDParam("rectd", 0.0);
    EXPECT_EQ(box.x1, 2.0f);
    EXPECT_EQ(box.y0, 3.0f);
    EXPECT_EQ(set.getRectIParam("recti", 0.0), KvRectI(1, 2, 3, 4));
}

TEST(ReadByName, IntegerReadTakesIntChoiceValueAndBool) {
    ParamSet set;
    addOneOfEach(set);
    // The first option of an untouched Filtering is the selected one, so the read gives its value
    // 4 and not its position 0.
    add<Filtering>(set, "filtering")->addOption("box", 4);
    set.setIntParam("int", -7);
    EXPECT_EQ(set.getIntParam("int", 0.0), -7);
    set.setIntParam("choice", 20);
    EXPECT_EQ(set.getIntParam("choice", 0.0), 20);  // the value, not the position 1
    EXPECT_EQ(set.getIntParam("filtering", 0.0), 4);
    EXPECT_EQ(set.getIntParam("bool", 0.0), 0);
    set.setBoolParam("bool", true);
    EXPECT_EQ(set.getIntParam("bool", 0.0), 1);

    // An integer read of an unsuitable class reports ParamUndefined although the parameter exists.
    // The matching write raises ParamWrongType instead, so callers cannot treat both alike. The
    // exception is caught by hand because its record is inspected too.
    for (const char* name : {"double", "viewchooser"}) {
        SCOPED_TRACE(name);
        try {
            set.getIntParam(name, 0.0);
            FAIL() << "accepted";
        } catch (Halden::Exceptions::Param::ParamUndefined& e) {
            EXPECT_EQ(ParamTest::message(e), std::string("'") + name + "' is undefined");
            EXPECT_EQ(std::string(e.record().file), "Core/Parameter/src/kvSetOfParams");
            EXPECT_EQ(e.record().line, 228);
        }
    }
}

TEST(ByName, RefusedClassesRaiseParamWrongTypeWithTheName) {
    // Acceptance runs in one direction: a Scale can be read as a double, but a Double cannot be
    // read as a Scale, and an Angle is no Scale either. String and Custom refuse each other
    // although both carry text.
    std::vector<Call> calls = {
        {"getScaleParam double", [](ParamSet& s) { s.getScaleParam("double", 0.0); }},
        {"getScaleParam angle", [](ParamSet& s) { s.getScaleParam("angle", 0.0); }},
        {"getAngleParam double", [](ParamSet& s) { s.getAngleParam("double", 0.0); }},
        {"getAngleParam scale", [](ParamSet& s) { s.getAngleParam("scale", 0.0); }},
        {"getDoubleParam int", [](ParamSet& s) { s.getDoubleParam("int", 0.0); }},
        {"getStringParam custom",
         [](ParamSet& s) {
             std::string t;
             s.getStringParam("custom", t, 0.0);
         }},
        {"getCustomParam string",
         [](ParamSet& s) {
             std::string t;
             s.getCustomParam("string", t, 0.0);
         }},
        {"get2DDoubleParam double3", [](ParamSet& s) { s.get2DDoubleParam("double3", 0.0); }},
        {"getRotoParam grad", [](ParamSet& s) { s.getRotoParam("grad"); }},
        {"getGradParam camera", [](ParamSet& s) { s.getGradParam("camera", 0.0); }},
        {"getLightParam camera", [](ParamSet& s) { s.getLightParam("camera", 0.0); }},
        {"getCameraParam light", [](ParamSet& s) { s.getCameraParam("light", 0.0); }},
        {"integrateScaleParam double",
         [](ParamSet& s) { s.integrateScaleParam("double", 0.0, 1.0); }},
        {"integrateDoubleParam int", [](ParamSet& s) { s.integrateDoubleParam("int", 0.0, 1.0); }},
        {"differentiate2DDoubleParam double3",
         [](ParamSet& s) { s.differentiate2DDoubleParam("double3", 0.0); }},
        {"setScaleParam double", [](ParamSet& s) { s.setScaleParam("double", Halden::Scale(1)); }},
        {"setAngleParam scale", [](ParamSet& s) { s.setAngleParam("scale", Halden::Angle(1)); }},
        {"setDoubleParam int", [](ParamSet& s) { s.setDoubleParam("int", 1.0); }},
        {"set2DDoubleParam double3",
         [](ParamSet& s) { s.set2DDoubleParam("double3", GmVec2(1.0f, 1.0f)); }},
        {"setStringParam custom", [](ParamSet& s) { s.setStringParam("custom", "x"); }},
        {"setCustomParam string", [](ParamSet& s) { s.setCustomParam("string", "x"); }},
        {"setGradParam light",
         [](ParamSet& s) { s.setGradParam("light", KvColGradDescription()); }},
        {"setNormalisedDoubleParam double",
         [](ParamSet& s) { s.setNormalisedDoubleParam("double", 0.5); }},
        {"setNormalised2DDoubleParam double2",
         [](ParamSet& s) { s.setNormalised2DDoubleParam("double2", GmVec2(0.5f, 0.5f)); }},
    };
    // A FormatSet has a format range, so the normalised writes in the list fail on the class and
    // not on a missing range.
    FormatSet set;
    addOneOfEach(set);
    set.setDoubleParam("double", 3.0);
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        // The text "getScaleParam double" gives "double", the name expected in the message.
        std::string name = std::string(c.what).substr(std::string(c.what).find(' ') + 1);
        try {
            c.call(set);
            FAIL() << "accepted";
        } catch (Halden::Exceptions::Param::ParamWrongType& e) {
            EXPECT_EQ(ParamTest::message(e), "'" + name + "' required");
            EXPECT_EQ(std::string(e.record().file), "Core/Parameter/include/kvParamSet");
            EXPECT_EQ(e.record().line, 398);
        }
    }
    // Still the 3.0 from before the loop: the refused writes, setScaleParam on double among them,
    // left the value alone.
    EXPECT_EQ(set.getDoubleParam("double", 0.0), 3.0);
}

TEST(ByName, AbsentNamesRaiseParamUndefinedNamesMatchWithCase) {
    // Getters with and without a time, an integral, normalised calls and setters share this lookup
    // failure. setIntParam is not in the list because it lets ObjectUndefined through, which a
    // later test covers. The view getters do raise here; their default answers are for a parameter
    // that exists with another class.
    std::vector<Call> calls = {
        {"getDoubleParam", [](ParamSet& s) { s.getDoubleParam("Double", 0.0); }},
        {"getScaleParam", [](ParamSet& s) { s.getScaleParam("Double", 0.0); }},
        {"getIntParam", [](ParamSet& s) { s.getIntParam("Double", 0.0); }},
        {"getStringParam",
         [](ParamSet& s) {
             std::string t;
             s.getStringParam("Double", t);
         }},
        {"getCameraParam", [](ParamSet& s) { s.getCameraParam("Double"); }},
        {"getRotoParam", [](ParamSet& s) { s.getRotoParam("Double"); }},
        {"integrateDoubleParam", [](ParamSet& s) { s.integrateDoubleParam("Double", 0.0, 1.0); }},
        {"getViewChooserParam", [](ParamSet& s) { s.getViewChooserParam("Double", 0.0); }},
        {"getViewPairParam", [](ParamSet& s) { s.getViewPairParam("Double", 0.0); }},
        {"getNormalisedDoubleParam",
         [](ParamSet& s) { s.getNormalisedDoubleParam("Double", 0.0); }},
        {"setDoubleParam", [](ParamSet& s) { s.setDoubleParam("Double", 1.0); }},
        {"setLightParam", [](ParamSet& s) { s.setLightParam("Double", Halden::LightValue()); }},
        {"setNormalisedRectDParam",
         [](ParamSet& s) { s.setNormalisedRectDParam("Double", GmBox2()); }},
    };
    ParamSet set;  // no format range: the lookup fails first
    addOneOfEach(set);
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        try {
            c.call(set);
            FAIL() << "accepted";
        } catch (Halden::Exceptions::Param::ParamUndefined& e) {
            EXPECT_EQ(ParamTest::message(e), "'Double' is undefined");
            EXPECT_EQ(std::string(e.record().file), "Core/Parameter/include/kvParamSet");
            EXPECT_EQ(e.record().line, 395);
        }
    }
}

TEST(ReadByName, HostedReadsAskTheHostAndItsFailuresPassUnchanged) {
    FakeParamHost host;
    ParamSet set;
    set.setHost(&host);
    addOneOfEach(set);
    host.doubles["scale"] = 1.5;
    host.doubles["angle"] = 180.0;
    // The host answers a choice with a position. 2 selects the third option, so the integer read
    // returns its value 30.
    host.ints["choice"] = 2;
    host.strings["string"] = "from host";
    host.clearLog();

    EXPECT_EQ(set.getScaleParam("scale", 4.0).value, 1.5);
    EXPECT_EQ(set.getAngleParam("angle", 5.0).value, kPi);
    EXPECT_EQ(set.getIntParam("choice", 6.0), 30);
    std::string text;
    set.getStringParam("string", text, 7.0);
    EXPECT_EQ(text, "from host");
    // Scales and angles are doubles to the host.
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"getDoubleParam scale 4", "getDoubleParam angle 5",
                                        "getIntParam choice 6", "getStringParam string 7"}));

    // The lookup turns ObjectUndefined into ParamUndefined. Here d exists and the host raises the
    // exception during the read, so it has to reach the caller as it is and not be reported as an
    // unknown name.
    FailingHost failing;
    ParamSet other;
    other.setHost(&failing);
    add<Double>(other, "d");
    EXPECT_THROW(other.getDoubleParam("d", 0.0), Halden::Exceptions::ObjectUndefined);
}

// ---- Composite, view, integral and current-frame reads --------------------------------

TEST(ReadByName, CompositesAndShapesComeFromTheirParameter) {
    ParamSet set;
    addOneOfEach(set);
    // getRotoParam returns a pointer to the parameter in the set, not to a copy, so it is usable
    // only while that parameter lives.
    EXPECT_EQ(set.getRotoParam("roto"), set.getParam("roto", true).get());

    KvColGradDescription cubic;
    cubic.setInterp(KvColGradDescription::eCubic);
    cubic.setCyclic(true);
    set.setGradParam("grad", cubic);
    KvColGradDescription read = set.getGradParam("grad", 0.0);
    EXPECT_EQ(read.getInterp(), KvColGradDescription::eCubic);
    EXPECT_TRUE(read.isCyclic());

    Halden::LightValue light;
    light.type = 2;
    set.setLightParam("light", light);
    EXPECT_EQ(set.getLightParam("light", 0.0).type, 2);
    Halden::CameraValue camera;
    camera.focalLength = 35.0;
    set.setCameraParam("camera", camera);
    EXPECT_EQ(set.getCameraParam("camera", 0.0).focalLength, 35.0);
}

TEST(ReadByName, ViewReadsAnswerDefaultsForOtherClasses) {
    ParamSet set;
    addOneOfEach(set);
    // The view reads are lenient: a parameter of another class gives 0, or the pair (0, 1),
    // without an exception. The values stored here, (3, 4) and 2, differ from these defaults, so a
    // real read cannot be mistaken for a fallback.
    add<ViewPair>(set, "viewpair")->value = Halden::Tuple2<int>(3, 4);
    static_cast<ViewChooser*>(set.getParam("viewchooser", true).get())->value = 2;
    EXPECT_EQ(set.getViewChooserParam("viewchooser", 0.0), 2);
    EXPECT_EQ(set.getViewPairParam("viewpair", 0.0), Halden::Tuple2<int>(3, 4));
    EXPECT_EQ(set.getViewChooserParam("double", 0.0), 0);
    EXPECT_EQ(set.getViewPairParam("double", 0.0), Halden::Tuple2<int>(0, 1));
}

TEST(ReadByName, UnhostedIntegralsAndDerivatives) {
    ParamSet set;
    addOneOfEach(set);
    set.setDoubleParam("double", 2.5);
    // Without a host the value is constant in time, so the integral is value times interval: 2.5 *
    // 10 = 25. Swapped limits change the sign, equal limits give 0, and a derivative is 0.
    EXPECT_EQ(set.integrateDoubleParam("double", 10.0, 20.0), 25.0);
    EXPECT_EQ(set.integrateDoubleParam("double", 20.0, 10.0), -25.0);
    EXPECT_EQ(set.integrateDoubleParam("double", 10.0, 10.0), 0.0);
    EXPECT_EQ(set.differentiateDoubleParam("double", 10.0), 0.0);
    set.set2DDoubleParam("double2", GmVec2(1.0f, 2.0f));
    EXPECT_EQ(set.integrate2DDoubleParam("double2", 0.0, 3.0), GmVec2(3.0f, 6.0f));
    EXPECT_EQ(set.differentiate2DDoubleParam("double2", 3.0), GmVec2(0.0f, 0.0f));
    set.setDoubleParam("scale", 1.5);
    EXPECT_EQ(set.integrateScaleParam("scale", 0.0, 4.0).value, 6.0);
    EXPECT_EQ(set.integrateDoubleParam("scale", 0.0, 4.0), 6.0);
}

TEST(ReadByName, HostedIntegralsAskTheHostsDoubleOperations) {
    FakeParamHost host;
    ParamSet set;
    set.setHost(&host);
    addOneOfEach(set);
    host.integrals["scale"] = 8.0;
    // A constant local value would give a derivative of 0, so the -1 read below can come from the
    // host alone. The scale integral appears in the log as integrateDoubleParam.
    host.derivatives["xpos"] = -1.0;
    host.integrals2D["pos2d"] = GmVec2(1.0f, 2.0f);
    host.clearLog();
    EXPECT_EQ(set.integrateScaleParam("scale", 1.0, 2.0).value, 8.0);
    EXPECT_EQ(set.differentiateDoubleParam("xpos", 3.0), -1.0);
    EXPECT_EQ(set.integrate2DDoubleParam("pos2d", 0.0, 1.0), GmVec2(1.0f, 2.0f));
    EXPECT_EQ(host.log, (std::vector<std::string>{"integrateDoubleParam scale 1 2",
                                                  "differentiateDoubleParam xpos 3",
                                                  "integrate2DDoubleParam pos2d 0 1"}));
}

TEST(ReadByName, CurrentFrameReadsReachTheHostAtTheSetsCurrentTime) {
    // Each pair holds the expected log entry and a read that passes no time. The 12 in the entry
    // is the set's current time. Scale and angle reads appear as getDoubleParam, and the choice
    // read as getIntParam.
    std::vector<std::pair<std::string, std::function<void(ParamSet&)>>> reads = {
        {"getDoubleParam double 12", [](ParamSet& s) { s.getDoubleParam("double"); }},
        {"getDoubleParam scale 12", [](ParamSet& s) { s.getScaleParam("scale"); }},
        {"getDoubleParam angle 12", [](ParamSet& s) { s.getAngleParam("angle"); }},
        {"getIntParam int 12", [](ParamSet& s) { s.getIntParam("int"); }},
        {"getIntParam choice 12", [](ParamSet& s) { s.getIntParam("choice"); }},
        {"getStringParam string 12",
         [](ParamSet& s) {
             std::string t;
             s.getStringParam("string", t);
         }},
        {"getBoolParam bool 12", [](ParamSet& s) { s.getBoolParam("bool"); }},
        {"getRGBParam rgb 12", [](ParamSet& s) { s.getRGBParam("rgb"); }},
        {"getRGBAParam rgba 12", [](ParamSet& s) { s.getRGBAParam("rgba"); }},
        {"get2DDoubleParam pos2d 12", [](ParamSet& s) { s.get2DDoubleParam("pos2d"); }},
        {"get3DDoubleParam double3 12", [](ParamSet& s) { s.get3DDoubleParam("double3"); }},
        {"getRectDParam rectd 12", [](ParamSet& s) { s.getRectDParam("rectd"); }},
        {"getRectIParam recti 12", [](ParamSet& s) { s.getRectIParam("recti"); }},
        {"getGradParam grad 12", [](ParamSet& s) { s.getGradParam("grad"); }},
        {"getLightParam light 12", [](ParamSet& s) { s.getLightParam("light"); }},
        {"getCameraParam camera 12", [](ParamSet& s) { s.getCameraParam("camera"); }},
    };
    FakeParamHost host;
    FormatSet set;
    set.time = 12.0;
    set.setHost(&host);
    addOneOfEach(set);
    for (const auto& r : reads) {
        // Cleared for each read, so the comparison also fails if one read asks the host twice.
        host.clearLog();
        r.second(set);
        EXPECT_EQ(host.log, std::vector<std::string>{r.first});
    }

    Halden::CameraValue atTwelve;
    atTwelve.focalLength = 12.0;
    host.cameras["camera"] = atTwelve;
    EXPECT_EQ(set.getCameraParam("camera").focalLength,
              set.getCameraParam("camera", 12.0).focalLength);
}

TEST(ReadByName, CurrentFrameReadsOfAPlainSetReadAtZero) {
    FakeParamHost host;
    ParamSet set;
    set.setHost(&host);
    add<Double>(set, "d");
    host.clearLog();
    set.getDoubleParam("d");
    // A plain ParamSet reads at time 0 when no time is given, where FormatSet uses its time field.
    EXPECT_EQ(host.last(), "getDoubleParam d 0");
    EXPECT_THROW(set.getBoolParam("e"), Halden::Exceptions::Param::ParamUndefined);
}

// ---- Normalised spatial values ----------------------------------------------------------

TEST(NormalisedByName, ReadsAgainstTheFormatRange) {
    // x0, x1, y0, y1 of a 1920 by 1080 format at the origin. X values divide by 1920 and Y values
    // by 1080, so 960 gives 0.5 and 270 gives 0.25. With the origin at 0 positions and sizes scale
    // alike; the offset format in the next test separates them.
    FormatSet set(GmBox2(0.0f, 1920.0f, 0.0f, 1080.0f));
    set.addParam(auto_ref<Param>(new YSize("ysize")));
    set.addParam(auto_ref<Param>(new YPos("ypos")));
    set.addParam(auto_ref<Param>(new Size2D("size2d")));
    addOneOfEach(set);
    set.setDoubleParam("xpos", 960.0);
    set.setDoubleParam("xsize", 480.0);
    set.setDoubleParam("ypos", 270.0);
    set.setDoubleParam("ysize", 540.0);
    EXPECT_EQ(set.getNormalisedDoubleParam("xpos", 0.0), 0.5);
    EXPECT_EQ(set.getNormalisedDoubleParam("xsize", 0.0), 0.25);
    EXPECT_EQ(set.getNormalisedDoubleParam("ypos", 0.0), 0.25);
    EXPECT_EQ(set.getNormalisedDoubleParam("ysize", 0.0), 0.5);
    set.set2DDoubleParam("pos2d", GmVec2(960.0f, 270.0f));
    set.set2DDoubleParam("size2d", GmVec2(480.0f, 1080.0f));
    EXPECT_EQ(set.getNormalised2DDoubleParam("pos2d", 0.0), GmVec2(0.5f, 0.25f));
    EXPECT_EQ(set.getNormalised2DDoubleParam("size2d", 0.0), GmVec2(0.25f, 1.0f));
    set.setRectDParam("rectd", GmBox2(480.0f, 1440.0f, 270.0f, 810.0f));
    // 480 / 1920 = 0.25 and 1440 / 1920 = 0.75; 270 and 810 over 1080 give the same pair.
    GmBox2 n = set.getNormalisedRectDParam("rectd", 0.0);
    EXPECT_EQ(n.x0, 0.25f);
    EXPECT_EQ(n.x1, 0.75f);
    EXPECT_EQ(n.y0, 0.25f);
    EXPECT_EQ(n.y1, 0.75f);

    // Classes without a place in the format, which the normalised reads refuse. twoD picks the
    // call, and the line field has to match where that call raises its exception in the set's
    // source, so it needs updating when that source shifts.
    struct Refused {
        const char* name;
        bool twoD;
        int line;
    } refused[] = {{"scale", false, 629},  {"double", false, 629}, {"timepos", false, 629},
                   {"scale2d", true, 663}, {"double2", true, 663}, {"angle2d", true, 663}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        try {
            if (r.twoD)
                set.getNormalised2DDoubleParam(r.name, 0.0);
            else
                set.getNormalisedDoubleParam(r.name, 0.0);
            FAIL() << "accepted";
        } catch (Halden::Exceptions::Param::ParamWrongType& e) {
            EXPECT_EQ(ParamTest::valueText(e, 0), r.name);
            EXPECT_EQ(std::string(e.record().file), "Core/Parameter/src/kvSetOfParams");
            EXPECT_EQ(e.record().line, r.line);
        }
    }
}

TEST(NormalisedByName, WritesAreTheInverseOfTheReadsOnAnOffsetFormat) {
    // X runs from 100 to 2020, a width of 1920. A position adds the origin, 100 + 0.5 * 1920 =
    // 1060, while a size is the scaled width alone, 0.5 * 1920 = 960.
    FormatSet set(GmBox2(100.0f, 2020.0f, 0.0f, 1080.0f));
    addOneOfEach(set);
    set.setNormalisedDoubleParam("xpos", 0.5);
    set.setNormalisedDoubleParam("xsize", 0.5);
    EXPECT_EQ(set.getDoubleParam("xpos", 0.0), 1060.0);
    EXPECT_EQ(set.getDoubleParam("xsize", 0.0), 960.0);
    EXPECT_EQ(set.getNormalisedDoubleParam("xpos", 0.0), 0.5);
    EXPECT_EQ(set.getNormalisedDoubleParam("xsize", 0.0), 0.5);

    set.setNormalised2DDoubleParam("pos2d", GmVec2(0.25f, 0.5f));
    // 100 + 0.25 * 1920 = 580 and 0 + 0.5 * 1080 = 540.
    EXPECT_EQ(set.get2DDoubleParam("pos2d", 0.0), GmVec2(580.0f, 540.0f));
    EXPECT_EQ(set.getNormalised2DDoubleParam("pos2d", 0.0), GmVec2(0.25f, 0.5f));

    // Rectangle edges are positions, so 0 and 1 in x map to 100 and 2020, the two ends of the
    // format.
    set.setNormalisedRectDParam("rectd", GmBox2(0.0f, 1.0f, 0.5f, 1.0f));
    GmBox2 box = set.getRectDParam("rectd", 0.0);
    EXPECT_EQ(box.x0, 100.0f);
    EXPECT_EQ(box.x1, 2020.0f);
    EXPECT_EQ(box.y0, 540.0f);
    EXPECT_EQ(box.y1, 1080.0f);
}

TEST(NormalisedByName, WithoutAFormatRangeTheLookupPassesAndTheRangeFails) {
    // The name and class are fine, so the failure comes from the plain set having no format range,
    // as an AssertionFailed.
    ParamSet set;
    add<XPos>(set, "xpos");
    EXPECT_THROW(set.getNormalisedDoubleParam("xpos", 0.0), Halden::Exceptions::AssertionFailed);
}

// ---- Typed writes ---------------------------------------------------------------------

TEST(WriteByName, DerivedClassesAreWrittenAndHostedValuesForwarded) {
    FakeParamHost host;
    FormatSet set;
    set.setHost(&host);
    addOneOfEach(set);
    host.clearLog();
    set.setDoubleParam("xsize", 10.0);
    set.setDoubleParam("scale", 2.0);
    set.setDoubleParam("timepos", 3.0);
    // The earlier write stored 2 in the same parameter. This one replaces it, and the host sees it
    // as setDoubleParam with 1.5. The angle call below turns pi/2 into 90 degrees before it
    // reaches the host and the field.
    set.setScaleParam("scale", Halden::Scale(1.5));
    set.setAngleParam("angle", Halden::Angle(kPi / 2.0));
    set.set2DDoubleParam("pos2d", GmVec2(1.0f, 2.0f));
    set.set2DDoubleParam("scale2d", GmVec2(3.0f, 4.0f));
    set.setGradParam("grad", KvColGradDescription());
    set.setLightParam("light", Halden::LightValue());
    set.setCameraParam("camera", Halden::CameraValue());
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"setDoubleParam xsize 10", "setDoubleParam scale 2",
                                        "setDoubleParam timepos 3", "setDoubleParam scale 1.5",
                                        "setDoubleParam angle 90", "set2DDoubleParam pos2d 1 2",
                                        "set2DDoubleParam scale2d 3 4", "setGradParam grad",
                                        "setLightParam light", "setCameraParam camera"}));
    auto_ref<Param> angle = set.getParam("angle", true);
    EXPECT_EQ(static_cast<Angle*>(angle.get())->value, 90.0);
    EXPECT_EQ(static_cast<Scale*>(set.getParam("scale", true).get())->value, 1.5);
}

TEST(WriteByName, AnglesWrittenByNameReadBackAsWritten) {
    ParamSet set;
    add<Angle>(set, "a");
    // Radians go to degrees and back, which can round. The tolerance of 1e-15 leaves room for
    // about one unit in the last place at 2 pi, roughly 8.9e-16.
    for (double radians : {kPi / 2.0, -0.3, 2.0 * kPi, 0.0}) {
        set.setAngleParam("a", Halden::Angle(radians));
        EXPECT_NEAR(set.getAngleParam("a", 0.0).value, radians, 1e-15);
    }
}

TEST(WriteByName, IntegerWriteSelectsChoicesByValue) {
    FakeParamHost host;
    ParamSet set;
    set.setHost(&host);
    auto_ref<Choice> choice = add<Choice>(set, "choice");
    auto_ref<Filtering> filtering = add<Filtering>(set, "filtering");
    // Positions are 0, 1, 2 and values 0, 5, 7. So 5 reaches the host as position 1, while 1 is a
    // valid position but no option's value and has to be ignored.
    for (Choice* c : {choice.get(), static_cast<Choice*>(filtering.get())}) {
        c->addOption("a", 0);
        c->addOption("b", 5);
        c->addOption("c", 7);
    }
    for (const char* name : {"choice", "filtering"}) {
        SCOPED_TRACE(name);
        host.clearLog();
        set.setIntParam(name, 5);
        EXPECT_EQ(host.log, std::vector<std::string>{std::string("setIntParam ") + name + " 1"});
        set.setIntParam(name, 1);  // no option has it: unchanged, no host call
        EXPECT_EQ(host.log.size(), 1u);
    }
    // Still position 1: the write of the unmatched value changed nothing.
    EXPECT_EQ(choice->getCurrentIndex(), 1);
}

TEST(WriteByName, IntegerWriteOnIntAndBoolAndItsFailures) {
    ParamSet set;
    auto_ref<Int> integer = add<Int>(set, "int");
    auto_ref<Bool> flag = add<Bool>(set, "bool");
    add<Double>(set, "double");
    add<ViewChooser>(set, "viewchooser");
    set.setIntParam("int", -4);
    EXPECT_EQ(integer->value, -4);
    // Non-zero means true, 2 and -1 included. The zeros in between reset the flag, so each true
    // comes from its own row.
    struct Case {
        int value;
        bool expected;
    } cases[] = {{1, true}, {0, false}, {2, true}, {0, false}, {-1, true}};
    for (const Case& c : cases) {
        set.setIntParam("bool", c.value);
        EXPECT_EQ(flag->value, c.expected) << c.value;
    }

    // The write refuses these classes with ParamWrongType and records no value, so the message is
    // the general text without the parameter's name.
    for (const char* name : {"double", "viewchooser"}) {
        SCOPED_TRACE(name);
        try {
            set.setIntParam(name, 1);
            FAIL() << "accepted";
        } catch (Halden::Exceptions::Param::ParamWrongType& e) {
            EXPECT_TRUE(e.record().values.empty());
            EXPECT_EQ(ParamTest::message(e), "Wrong type supplied/requested");
            EXPECT_EQ(std::string(e.record().file), "Core/Parameter/src/kvSetOfParams");
            EXPECT_EQ(e.record().line, 418);
        }
    }
    // An unknown name behaves differently from the other setters tested: ObjectUndefined comes
    // through untranslated. The ParamException handler stands first because handlers are tried in
    // order, so a translated exception ends there and fails the test.
    try {
        set.setIntParam("Int", 1);
        FAIL() << "accepted";
    } catch (Halden::Exceptions::Param::ParamException&) {
        FAIL() << "translated";
    } catch (Halden::Exceptions::ObjectUndefined& e) {
        EXPECT_EQ(ParamTest::valueText(e, 0), "Int");
    }
}

TEST(WriteByName, RefusedWritesAreSilentAndNoWriteFiresACallback) {
    FakeParamHost host;
    FormatSet set;
    set.setHost(&host);
    addOneOfEach(set);
    int calls = 0;
    // One Counter per parameter, all adding to calls, so a callback fired by a write below is seen
    // whichever parameter it belongs to.
    for (const auto_ref<Param>& p : set.getParams().list())
        p->addCallback(auto_ref<Halden::ValueChangedCBI>(new Counter(calls)));

    auto_ref<Param> d = set.getParam("double", true);
    // A write to a read-only parameter is dropped without an exception: the field keeps 0 and the
    // host is not called.
    static_cast<Double*>(d.get())->readonly = true;
    host.clearLog();
    set.setDoubleParam("double", 4.0);
    EXPECT_EQ(static_cast<Double*>(d.get())->value, 0.0);
    EXPECT_TRUE(host.log.empty());

    // The writes from here on are accepted, so the zero count at the end shows that the by-name
    // setters do not run the callbacks.
    set.setScaleParam("scale", Halden::Scale(2.0));
    set.setAngleParam("angle", Halden::Angle(1.0));
    set.setIntParam("int", 3);
    set.setIntParam("choice", 30);
    set.setIntParam("bool", 1);
    set.setBoolParam("bool", false);
    set.setStringParam("string", "s");
    set.setCustomParam("custom", "c");
    set.setRGBParam("rgb", Halden::PixelRGBF(1.0f, 1.0f, 1.0f));
    set.setRGBAParam("rgba", Halden::PixelRGBAF(1.0f, 1.0f, 1.0f, 1.0f));
    set.set2DDoubleParam("double2", GmVec2(1.0f, 1.0f));
    set.set3DDoubleParam("double3", GmVec3(1.0f, 1.0f, 1.0f));
    set.setRectDParam("rectd", GmBox2(0.0f, 1.0f, 0.0f, 1.0f));
    set.setRectIParam("recti", KvRectI(0, 0, 1, 1));
    set.setGradParam("grad", KvColGradDescription());
    set.setLightParam("light", Halden::LightValue());
    set.setCameraParam("camera", Halden::CameraValue());
    // Arrives at the host as a setDoubleParam in format units, the third one counted below; the
    // dropped write to double adds none.
    set.setNormalisedDoubleParam("xpos", 0.5);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(host.count("setDoubleParam"), 3);  // scale, angle, xpos
}
