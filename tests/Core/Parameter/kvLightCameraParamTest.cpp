/*
 * Checks how the composite Light and Camera parameters break up into simple components and come
 * back together. createSubParams turns a composite into a ParamList named from a prefix, setWith
 * puts that list into a set, and setSubParamValues and getSubParamValues carry a LightValue or
 * CameraValue through the set by component name. The set has to hold the components before either
 * call, and creation and transfer have to use the same prefix. Other tests cover the attributes
 * read from a description and the records exchanged whole with a host, whose log also shows the
 * order of the writes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvFakeParamHost.h"
#include "kvParam.h"
#include "kvParamCamera.h"
#include "kvParamChoice.h"
#include "kvParamSet.h"
#include "kvParamTestSupport.h"

using namespace Halden::Param;
using Halden::auto_ref;
using Halden::CameraValue;
using Halden::HostedObject;
using Halden::LightValue;
using Halden::Test::FakeParamHost;
using ParamTest::attributes;
using ParamTest::FormatSet;

namespace {

const double kPi = 3.141592653589793;

std::vector<std::string> namesOf(const ParamList& list) {
    std::vector<std::string> names;
    for (const auto_ref<Param>& p : list) names.push_back(p->name);
    return names;
}

// Renders each option as label=value, for example Infinite=1, so one vector comparison checks the
// order, the labels and the values together.
std::vector<std::string> optionsOf(const Choice& c) {
    std::vector<std::string> options;
    for (const Choice::Option& o : c.getOptions())
        options.push_back(o.label + "=" + std::to_string(o.value));
    return options;
}

// Gives access to a component as its concrete class. The reference points into the object held by
// the auto_ref, so the list or set that owns it has to stay alive. A wrong class throws with the
// parameter's name instead of dereferencing null.
template <class T>
T& as(const auto_ref<Param>& p) {
    T* typed = dynamic_cast<T*>(p.get());
    if (!typed) throw std::runtime_error(p->name + " has another class");
    return *typed;
}

// A set holding the components of a composite.
auto_ref<ParamSet> setWith(const ParamList& components, ParamSet* set = new FormatSet) {
    // The raw set goes straight into an auto_ref, so pass one fresh from new. A test that wants a
    // host attaches it to the result, once the components are in.
    auto_ref<ParamSet> ref(set);
    for (const auto_ref<Param>& p : components) ref->addParam(p);
    return ref;
}

// Rejects camera records with an exception and otherwise behaves as the fake host. It shows the
// order inside Camera::setValue: the host is asked first, and a refusal leaves the local record as
// it was.
class RefusingHost : public FakeParamHost {
public:
    void setCameraParam(const std::string& name, const CameraValue&) override {
        throw Halden::Exceptions::BadValue("unknown()", "host", 1, name);
    }
};

}  // namespace

// ---- Light parameter -----------------------------------------------------------------

TEST(Light, ComponentsFollowTheFlags) {
    // Infinite is offered in all three rows, while None, Local and Host depend on hasNone,
    // hasLocal and withHost. The distance and position components exist only in the row with
    // hasLocal.
    struct Case {
        bool hasNone, hasLocal, withHost;
        const char* type;
        std::vector<std::string> options;
        // A position in the option list, not an option value. In the last row Host has the value 3
        // but sits at position 2, because Local is absent. In the first row None is not offered,
        // so the default falls back to position 0.
        int defaultIndex;
        std::vector<std::string> names;
    } cases[] = {
        {false, false, false, "None", {"Infinite=1"}, 0, {"lType", "lElevation", "lDirection"}},
        {true,
         true,
         true,
         "Local",
         {"None=0", "Infinite=1", "Local=2", "Host=3"},
         2,
         {"lType", "lElevation", "lDirection", "lDistance", "lPosition"}},
        {true,
         false,
         true,
         "Host",
         {"None=0", "Infinite=1", "Host=3"},
         2,
         {"lType", "lElevation", "lDirection"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto_ref<Light> light(new Light("light"));
        light->hasNone = c.hasNone;
        light->hasLocal = c.hasLocal;
        light->type = c.type;
        // Component names and labels come from this object and not from the light: prefix l gives
        // lType and label Sun gives Sun Type, although the light itself is called light.
        HostedObject names("l");
        names.label = "Sun";
        ParamList list = Light::createSubParams(names, light, c.withHost);
        EXPECT_EQ(namesOf(list), c.names);
        Choice& kind = as<Choice>(list[0]);
        EXPECT_EQ(optionsOf(kind), c.options);
        EXPECT_EQ(kind.getDefaultIndex(), c.defaultIndex);
        EXPECT_EQ(kind.label, "Sun Type");
        EXPECT_EQ(kind.description, "The type of light.");
    }
}

TEST(Light, ComponentRangesAndDefaults) {
    // hasLocal is left as the constructor sets it. The reads of list[3] and list[4] below depend
    // on it being true, since distance and position would otherwise not be created.
    auto_ref<Light> light(new Light("l"));
    light->elevation = 30.0f;
    light->direction = -20.0f;
    light->distance = 1.25f;
    light->position = GmVec2(0.25f, 0.75f);
    HostedObject names("l");
    names.label = "Key";
    ParamList list = Light::createSubParams(names, light, false);

    Angle& elevation = as<Angle>(list[1]);
    EXPECT_EQ(elevation.label, "Key Elevation");
    EXPECT_EQ(elevation.description, "The elevation of the light source.");
    EXPECT_EQ(elevation.visualMin, -180.0);
    EXPECT_EQ(elevation.visualMax, 180.0);
    EXPECT_EQ(elevation.getDefaultValue(), 30.0);
    EXPECT_FALSE(elevation.hasMin || elevation.hasMax);
    Angle& direction = as<Angle>(list[2]);
    EXPECT_EQ(direction.visualMin, -360.0);
    EXPECT_EQ(direction.visualMax, 360.0);
    EXPECT_EQ(direction.getDefaultValue(), -20.0);
    Scale& distance = as<Scale>(list[3]);
    EXPECT_EQ(distance.label, "Key Distance");
    EXPECT_EQ(distance.visualMin, 0.0);
    EXPECT_EQ(distance.visualMax, 2.0);
    EXPECT_EQ(distance.getDefaultValue(), 1.25);
    Pos2D& position = as<Pos2D>(list[4]);
    EXPECT_EQ(position.description, "The position of the light source.");
    EXPECT_TRUE(position.useNormalisedDefault);
    EXPECT_EQ(position.normalisedDefault, GmVec2(0.25f, 0.75f));
    EXPECT_THROW(Light::createSubParams(names, auto_ref<Light>(), false),
                 Halden::Exceptions::NullPointer);
}

TEST(Light, DescriptionAttributes) {
    Light light("l");
    AttributeSet a = attributes({{"hasLocal", "false"},
                                 {"type", "Infinite"},
                                 {"direction", "10"},
                                 {"elevation", "20"},
                                 {"distance", "3"},
                                 {"position", "0.1 0.2"},
                                 {"secret", "true"},
                                 {"label", "Sun"}});
    // Reading removes the attributes it takes, so has() afterwards tells taken ones from ignored
    // ones. hasLocal takes effect within the same call: false here leaves distance and position in
    // the set and the members at their initial values.
    light.readXMLAttributes(a);
    EXPECT_FALSE(light.hasLocal);
    EXPECT_EQ(light.type, "Infinite");
    EXPECT_EQ(light.direction, 10.0f);
    EXPECT_EQ(light.elevation, 20.0f);
    EXPECT_EQ(light.label, "Sun");
    // Not a local light: distance and position stay, and so do the flags.
    EXPECT_EQ(light.distance, 0.5f);
    EXPECT_TRUE(a.has("distance") && a.has("position") && a.has("secret"));
    EXPECT_FALSE(light.secret);

    Light local("m");
    // With hasLocal untouched both attributes are taken. Two numbers are needed to replace the
    // position, unlike the camera's filmBack, where a single number changes the first axis alone.
    AttributeSet b = attributes({{"distance", "3"}, {"position", "0.1 0.2"}});
    local.readXMLAttributes(b);
    EXPECT_EQ(local.distance, 3.0f);
    EXPECT_EQ(local.position, GmVec2(0.1f, 0.2f));
    AttributeSet c = attributes({{"position", "0.7"}});  // one number: kept
    local.readXMLAttributes(c);
    EXPECT_EQ(local.position, GmVec2(0.1f, 0.2f));
}

// ---- Camera parameter ----------------------------------------------------------------

TEST(Camera, FourteenComponentsInOrderWithFixedLabels) {
    Camera camera("camera");
    // Both labels are set to show that neither reaches the components. Light starts its component
    // labels with the naming object's label; Camera uses fixed texts such as Translation X and
    // takes just the name prefix cam.
    camera.label = "ignored";
    HostedObject names("cam");
    names.label = "not used";
    ParamList list = Camera::createSubParams(names, camera);
    EXPECT_EQ(namesOf(list),
              (std::vector<std::string>{"camTransX", "camTransY", "camTransZ", "camRotX", "camRotY",
                                        "camRotZ", "camFocalLength", "camFilmBackX", "camFilmBackY",
                                        "camCPShiftX", "camCPShiftY", "camWinScaleX",
                                        "camWinScaleY", "camUnits"}));
    // Each row samples one component by its place in the list. Where hasVisualMin is false the
    // visualMin column is a filler that the loop does not compare.
    struct Row {
        int index;
        const char* label;
        const char* description;
        bool hasVisualMin;
        double visualMin, visualMax, defaultValue;
    } rows[] = {
        {0, "Translation X", "The camera's translation along the X-axis", true, -100, 100, 0},
        {5, "Rotation Z", "The camera's rotation around the Z-axis", true, -360, 360, 0},
        {6, "Focal Length", "The focal length of the camera.", true, 5, 200, 45},
        {7, "Aperture X", "The camera's aperture in the X-axis", false, 0, 100, 36},
        {8, "Aperture Y", "The camera's aperture in the Y-axis", false, 0, 100, 24},
        {10, "Window Translation Y", "The camera's shft in the Y-axis", false, 0, 100, 0},
        {11, "Window Scale X", "The window's scale in the X-axis", false, 0, 10, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        Double& d = as<Double>(list[r.index]);
        EXPECT_EQ(d.label, r.label);
        EXPECT_EQ(d.description, r.description);
        EXPECT_EQ(d.hasVisualMin, r.hasVisualMin);
        if (r.hasVisualMin) {
            EXPECT_EQ(d.visualMin, r.visualMin);
        }
        EXPECT_TRUE(d.hasVisualMax);
        EXPECT_EQ(d.visualMax, r.visualMax);
        EXPECT_EQ(d.getDefaultValue(), r.defaultValue);
        EXPECT_FALSE(d.hasMin || d.hasMax);
    }
    // The three rotations, at positions 3 to 5, are told from the other Doubles by their kind.
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(as<Double>(list[i]).getKind(), i >= 3 && i < 6 ? eAngle : eDouble) << i;

    Choice& units = as<Choice>(list[13]);
    EXPECT_EQ(units.label, "Units");
    EXPECT_EQ(units.description,
              "The measurement unit (mm/inch) of the camera film back and focal length.");
    EXPECT_EQ(optionsOf(units), (std::vector<std::string>{"mm=0", "inch=1"}));
    EXPECT_EQ(units.getDefaultIndex(), 0);
    EXPECT_TRUE(units.animatable);
}

TEST(Camera, ComponentsTakeTheCamerasSecretAndEnabledFlags) {
    Camera camera("camera");
    camera.secret = true;
    camera.setEnabledFlag(false);
    ParamList list = Camera::createSubParams(camera, camera);
    for (const auto_ref<Param>& p : list) {
        EXPECT_TRUE(p->secret) << p->name;
        EXPECT_FALSE(p->enabled) << p->name;
    }
}

TEST(Camera, DescriptionAttributesSetTheComponentDefaults) {
    Camera camera("c");
    // The numbers are parsed axis by axis. The fourth translation number is dropped, the
    // unreadable x leaves rotation X at 0 while 20 and 30 still land on Y and Z, and repeated
    // blanks do not shift the count. The single filmBack number replaces X alone, so Y keeps 24.
    AttributeSet a = attributes({{"translation", "1 2 3 4"},
                                 {"rotation", "x  20   30"},
                                 {"focalLength", "35"},
                                 {"filmBack", "12.5"},
                                 {"centrePtShift", "2 3"},
                                 {"windowScaleValue", "5 5"},
                                 {"focalLengthValue", "80"},
                                 {"secret", "true"},
                                 {"enabled", "false"},
                                 {"animatable", "false"},
                                 {"significant", "false"}});
    camera.readXMLAttributes(a);
    ParamList list = Camera::createSubParams(camera, camera);
    std::vector<double> defaults;
    for (int i = 0; i < 13; ++i) defaults.push_back(as<Double>(list[i]).getDefaultValue());
    EXPECT_EQ(defaults, (std::vector<double>{1, 2, 3, 0, 20, 30, 35, 12.5, 24, 2, 3, 1, 1}));
    EXPECT_TRUE(camera.secret);
    EXPECT_FALSE(camera.enabled);
    EXPECT_FALSE(camera.animatable);
    EXPECT_TRUE(camera.significant);
    EXPECT_FALSE(a.has("windowScaleValue") || a.has("focalLengthValue"));  // taken, unused
    EXPECT_TRUE(a.has("significant"));
    // The records are not the component defaults.
    EXPECT_EQ(camera.getDefault().focalLength, 100.0);
    EXPECT_EQ(camera.getValue(0.0).translation[0], 0.0f);
}

TEST(Camera, AxisLettersOutsideTheFieldFailTheAssertion) {
    Camera camera("c");
    // Each row pairs a getter with a letter it must reject: an unknown one, a lower-case one, Z on
    // a two-axis field and an empty string. The line field has to match the place of that getter's
    // assertion in the camera header, so moving code there means updating this table.
    struct Case {
        float (Camera::*get)(const std::string&) const;
        const char* axis;
        int line;
    } cases[] = {
        {&Camera::getTranslationDefault, "W", 49}, {&Camera::getRotationDefault, "x", 60},
        {&Camera::getFilmBackDefault, "Z", 73},    {&Camera::getWindowTranslationDefault, "Z", 83},
        {&Camera::getWindowScaleDefault, "", 93},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            (camera.*c.get)(c.axis);
            FAIL() << "accepted";
        } catch (Halden::Exceptions::AssertionFailed& e) {
            EXPECT_EQ(ParamTest::valueText(e, 0), "false");
            EXPECT_EQ(std::string(e.record().file), "Core/Parameter/include/kvParamCamera");
            EXPECT_EQ(e.record().line, c.line);
        }
    }
    EXPECT_EQ(camera.getRotationDefault("Z"), 0.0f);
    EXPECT_EQ(camera.getWindowScaleDefault("Y"), 1.0f);
}

TEST(CompositeValues, HostedRecordsGoToTheHostAndStayLocalToo) {
    FakeParamHost host;
    ParamSet set;
    set.setHost(&host);
    auto_ref<Camera> camera(new Camera("cam"));
    auto_ref<Light> light(new Light("sun"));
    set.addParam(auto_ref<Param>(camera));
    set.addParam(auto_ref<Param>(light));
    CameraValue v;
    v.focalLength = 50.0;
    host.clearLog();
    camera->setValue(v);
    EXPECT_EQ(host.cameras["cam"].focalLength, 50.0);
    // The host's record is changed behind the camera's back. A hosted read at time 2 returns the
    // host's 70, while the local record keeps the 50 that setValue stored.
    host.cameras["cam"].focalLength = 70.0;
    EXPECT_EQ(camera->getValue(2.0).focalLength, 70.0);
    EXPECT_EQ(camera->value.focalLength, 50.0);  // the host's answer is not stored

    LightValue dflt;
    dflt.type = 3;
    // setDefault makes no host call. reset copies the default into the value and sends it, which
    // accounts for the single setLightParam entry in the log.
    light->setDefault(dflt);
    light->reset();
    EXPECT_EQ(host.lights["sun"].type, 3);
    EXPECT_EQ(host.log, (std::vector<std::string>{"setCameraParam cam", "getCameraParam cam 2",
                                                  "setLightParam sun"}));

    // Without a host, reads fall back to the local records: 50 for the camera, not the host's 70,
    // and type 3 for the light because reset stored it locally too.
    set.setHost(nullptr);
    EXPECT_EQ(camera->getValue(0.0).focalLength, 50.0);
    EXPECT_EQ(light->getValue(0.0).type, 3);

    RefusingHost refusing;
    set.setHost(&refusing);
    CameraValue other;
    other.focalLength = 10.0;
    EXPECT_THROW(camera->setValue(other), Halden::Exceptions::BadValue);
    EXPECT_EQ(camera->value.focalLength, 50.0);
}

// ---- Records to and from the components ------------------------------------------------

TEST(CompositeValues, CameraRecordRoundTripsThroughItsComponents) {
    HostedObject names("cam");
    Camera camera("camera");
    auto_ref<ParamSet> set = setWith(Camera::createSubParams(names, camera));
    CameraValue v;
    float translation[3] = {1.5f, -2.0f, 30.0f};
    float rotation[3] = {90.0f, 0.0f, -45.0f};
    for (int i = 0; i < 3; ++i) {
        v.translation[i] = translation[i];
        v.rotation[i] = rotation[i];
    }
    // The focal length is a double and comes back as 0.9 exactly. The film back entries are
    // floats, so the component holds double(0.735f), which is not equal to the double 0.735.
    v.focalLength = 0.9;
    v.filmBack[0] = 0.98f;
    v.filmBack[1] = 0.735f;
    v.centrePtShift[0] = 0.1f;
    v.centrePtShift[1] = -0.2f;
    v.windowScale[0] = 2.0f;
    v.windowScale[1] = 0.5f;
    v.units = 1;
    // The set comes before the record here, whereas Light::setSubParamValues takes the record
    // first.
    Camera::setSubParamValues(names, set, v);

    EXPECT_DOUBLE_EQ(set->getDoubleParam("camRotX", 0.0), 90.0);  // degrees in the component
    EXPECT_EQ(set->getDoubleParam("camFilmBackY", 0.0), double(0.735f));
    EXPECT_EQ(set->getIntParam("camUnits", 0.0), 1);

    CameraValue back = Camera::getSubParamValues(names, set);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back.translation[i], translation[i]);
        // Rotations are compared to within a few units in the last place, unlike the translations,
        // which have to match exactly.
        EXPECT_FLOAT_EQ(back.rotation[i], rotation[i]);
    }
    EXPECT_EQ(back.focalLength, 0.9);
    EXPECT_EQ(back.filmBack[0], 0.98f);
    EXPECT_EQ(back.filmBack[1], 0.735f);
    EXPECT_EQ(back.centrePtShift[1], -0.2f);
    EXPECT_EQ(back.windowScale[0], 2.0f);
    EXPECT_EQ(back.windowScale[1], 0.5f);
    EXPECT_EQ(back.units, 1);
    EXPECT_EQ(back.flag, 1);  // untouched fields keep the new record's values
    EXPECT_EQ(back.imageSize[0], 100.0f);
}

TEST(CompositeValues, HostedCameraComponentsReachTheHostAsDoublesAndAPosition) {
    FakeParamHost host;
    HostedObject names("cam");
    Camera camera("camera");
    auto_ref<ParamSet> set = setWith(Camera::createSubParams(names, camera));
    set->setHost(&host);
    host.clearLog();
    CameraValue v;
    v.rotation[0] = 90.0f;
    v.units = 1;
    Camera::setSubParamValues(names, set, v);
    // One write per component, in the order of creation, so the index in the log equals the
    // component's index: 3 is camRotX, 8 camFilmBackY and 13 camUnits. The 10 for camFilmBackY is
    // the new record's value, not the component default of 24.
    EXPECT_EQ(host.log.size(), 14u);
    EXPECT_EQ(host.log[3], "setDoubleParam camRotX 90");
    EXPECT_EQ(host.log[8], "setDoubleParam camFilmBackY 10");
    EXPECT_EQ(host.log[13], "setIntParam camUnits 1");

    // The cast holds because setWith builds a FormatSet when given no set. getSubParamValues has
    // no time argument and reads at the set's current time, so this 12 shows up in the log.
    static_cast<FormatSet*>(set.get())->time = 12.0;
    host.clearLog();
    Camera::getSubParamValues(names, set);
    EXPECT_EQ(host.log[0], "getDoubleParam camTransX 12");
}

TEST(CompositeValues, LightDirectionsComeBackAsUnitVectorsWithTheirSigns) {
    // A direction is stored as two angles, so its length is lost and the read gives a unit vector.
    // (3, -4, 0) has length 5 and returns as (0.6, -0.8, 0); (0, 0, -2) returns as (0, 0, -1).
    struct Case {
        float x, y, z;
        float ex, ey, ez;
    } cases[] = {
        {0, 1, 0, 0, 1, 0},
        {0, -1, 0, 0, -1, 0},
        {1, 0, 0, 1, 0, 0},
        {-1, 0, 0, -1, 0, 0},
        {0, 0, 1, 0, 0, 1},
        {0, 0, -2, 0, 0, -1},
        {3, -4, 0, 0.6f, -0.8f, 0},
        {1, 1, 1, 0.57735026f, 0.57735026f, 0.57735026f},  // the new record's direction
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
        auto_ref<Light> light(new Light("sun"));
        auto_ref<ParamSet> set = setWith(Light::createSubParams(*light, light, false));
        LightValue v;
        v.direction[0] = c.x;
        v.direction[1] = c.y;
        v.direction[2] = c.z;
        Light::setSubParamValues(*light, v, set);
        LightValue back = Light::getSubParamValues(*light, set);
        EXPECT_NEAR(back.direction[0], c.ex, 1e-6);
        EXPECT_NEAR(back.direction[1], c.ey, 1e-6);
        EXPECT_NEAR(back.direction[2], c.ez, 1e-6);
    }

    // (0, 1, 0): elevation 0 and direction pi/2, stored in degrees.
    auto_ref<Light> light(new Light("sun"));
    auto_ref<ParamSet> set = setWith(Light::createSubParams(*light, light, false));
    LightValue v;
    v.direction[0] = 0.0f;
    v.direction[1] = 1.0f;
    v.direction[2] = 0.0f;
    Light::setSubParamValues(*light, v, set);
    EXPECT_NEAR(set->getAngleParam("sunDirection", 0.0).value, kPi / 2.0, 1e-12);
    EXPECT_EQ(set->getDoubleParam("sunElevation", 0.0), 0.0);
    EXPECT_NEAR(set->getDoubleParam("sunDirection", 0.0), 90.0, 1e-12);

    // Direction and elevation 0 read as (1, 0, 0).
    set->setDoubleParam("sunDirection", 0.0);
    // The elevation is still 0 from the write above, so both angles are zero and their sines and
    // cosines are exact, which is why no tolerance is needed.
    LightValue back = Light::getSubParamValues(*light, set);
    EXPECT_EQ(back.direction[0], 1.0f);
    EXPECT_EQ(back.direction[1], 0.0f);
    EXPECT_EQ(back.direction[2], 0.0f);
}

TEST(CompositeValues, LightComponentsFollowHasLocalAndTheType) {
    auto_ref<Light> light(new Light("sun"));
    // Without hasLocal there are three components, so the distance 7 and position 0.1 in the
    // record below are not written. The read leaves these fields at a new record's values, 1 and
    // 0.5.
    light->hasLocal = false;
    FakeParamHost host;
    auto_ref<ParamSet> set = setWith(Light::createSubParams(*light, light, false));
    set->setHost(&host);
    host.clearLog();
    LightValue v;
    v.type = 1;
    v.distance = 7.0f;
    v.position[0] = 0.1f;
    Light::setSubParamValues(*light, v, set);
    ASSERT_EQ(host.log.size(), 3u);
    EXPECT_EQ(host.log[0], "setIntParam sunType 1");  // the position of Infinite
    host.ints["sunType"] = 1;
    LightValue back = Light::getSubParamValues(*light, set);
    EXPECT_EQ(back.type, 1);
    EXPECT_EQ(back.distance, 1.0f);
    EXPECT_EQ(back.position[0], 0.5f);
    EXPECT_EQ(back.position[1], 0.5f);
    EXPECT_EQ(back.extra[2], 1.0f);

    // The second light keeps hasLocal and has no host, so the same record now carries its distance
    // and position through the set.
    auto_ref<Light> local(new Light("lamp"));
    auto_ref<ParamSet> localSet = setWith(Light::createSubParams(*local, local, true));
    v.type = 2;
    v.position[1] = 0.9f;
    Light::setSubParamValues(*local, v, localSet);
    back = Light::getSubParamValues(*local, localSet);
    EXPECT_EQ(back.type, 2);
    EXPECT_EQ(back.distance, 7.0f);
    EXPECT_EQ(back.position[0], 0.1f);
    EXPECT_EQ(back.position[1], 0.9f);
}

TEST(CompositeValues, MissingComponentsFailAfterTheEarlierWrites) {
    HostedObject names("cam");
    Camera camera("camera");
    ParamList list = Camera::createSubParams(names, camera);
    // Six components remain, translation and rotation. Writing runs in component order without
    // rollback, so camRotZ already holds 10 when the missing camFocalLength raises ParamUndefined.
    list.resize(6);  // no focal length onwards
    auto_ref<ParamSet> set = setWith(list);
    CameraValue v;
    v.rotation[2] = 10.0f;
    EXPECT_THROW(Camera::setSubParamValues(names, set, v),
                 Halden::Exceptions::Param::ParamUndefined);
    EXPECT_FLOAT_EQ(float(set->getDoubleParam("camRotZ", 0.0)), 10.0f);
    EXPECT_THROW(Camera::getSubParamValues(names, set), Halden::Exceptions::Param::ParamUndefined);
    EXPECT_THROW(Camera::getSubParamValues(names, auto_ref<ParamSet>()),
                 Halden::Exceptions::NullPointer);
}
