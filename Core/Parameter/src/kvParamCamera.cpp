/*
 * Builds compound light and camera parameters and translates between their record values and sets
 * of simple sub-parameters. readXMLAttributes fills the defaults, createSubParams turns them into
 * a list of named parameters, and setSubParamValues and getSubParamValues copy a whole record into
 * and out of a ParamSet. These steps are tied together by strings: a common prefix plus a suffix
 * such as Type or TransX, so a suffix has to be changed in all three places. For a light, hasLocal
 * decides in each step whether distance and position take part.
 */
#include "kvParamCamera.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "kvException.h"
#include "kvParamChoice.h"
#include "kvParamSet.h"
#include "kvString.h"

namespace Halden {
namespace Param {

namespace {

// Shared by both directions of the camera's angle conversion, so that one undoes the other.
const double kPi = 3.141592653589793;

// Fixed positions: error reports are matched on them.
[[noreturn]] void badAxis(int line) {
    // Throws in every case, which is why the axis getters can end in a call to this function
    // without a return statement. Each getter passes a number of its own, so the error tells which
    // one refused the axis.
    throw Exceptions::AssertionFailed("unknown()", "Core/Parameter/include/kvParamCamera", line,
                                      "false");
}

// Turns a null set into an exception before any sub-parameter is touched. The result is a plain
// reference, so the caller's set must stay alive while it is used.
ParamSet& requireSet(const auto_ref<ParamSet>& set) {
    if (!set)
        throw Exceptions::NullPointer("unknown()", "Core/Parameter/src/kvParamCamera", __LINE__,
                                      "parameter set");
    return *set;
}

// A new component starts at its default.
template <class P, class V>
void setInitial(P& param, const V& v) {
    // Both fields are assigned directly; nothing is sent to a host here.
    param.defaultValue = v;
    param.value = v;
}

// Returns the concrete type P, not Param, so that the caller can still set ranges and defaults
// before the parameter goes into a ParamList.
template <class P>
auto_ref<P> component(const std::string& name, const std::string& label,
                      const std::string& description) {
    auto_ref<P> param(new P(name));
    param->label = label;
    param->description = description;
    return param;
}

// Up to count numbers separated by blanks, each read as atof reads it; a
// short list leaves the remaining defaults as they are.
void readNumbers(AttributeSet& attributes, const char* name, float* out, int count) {
    std::string text;
    // Without the attribute the whole array keeps its defaults.
    if (!attributes.getString(name, text)) return;
    std::vector<std::string> pieces = tokenize(" ", text);
    // Bounded by both the array size and the list: "35" for a film back of 36 by 24 gives 35 by
    // 24, and a third number would be ignored. A piece that is no number reads as 0, as atof has
    // no error result.
    for (int i = 0; i < count && i < static_cast<int>(pieces.size()); ++i)
        out[i] = static_cast<float>(std::atof(pieces[static_cast<std::size_t>(i)].c_str()));
}

}  // namespace

// ---- Light -----------------------------------------------------------------

Light::Light(const std::string& name)
    : RecordParamTemplate<LightValue>(name),
      hasLocal(true),
      hasNone(true),
      type("None"),
      direction(45.0f),
      elevation(45.0f),
      distance(0.5f),
      position(0.5f, 0.5f) {}

Light::~Light() {}

// hasLocal has to be read before the test further down, because it decides whether distance and
// position are looked up at all.
void Light::readXMLAttributes(AttributeSet& attributes) {
    HostedObject::readXMLAttributes(attributes);
    attributes.getBool("hasLocal", hasLocal);
    attributes.getBool("hasNone", hasNone);
    attributes.getString("type", type);
    attributes.getFloat("direction", direction);
    attributes.getFloat("elevation", elevation);
    if (!hasLocal) return;
    attributes.getFloat("distance", distance);
    std::string text;
    if (attributes.getString("position", text)) {
        // Both numbers or neither.
        std::istringstream is(text);
        // Read into locals first, so a failed parse cannot leave a half-changed position. The
        // numbers must be separated by white space: "0.3 0.7" is taken, while "0.3,0.7" stops at
        // the comma and keeps the old position.
        float x, y;
        if (is >> x >> y) position = GmVec2(x, y);
    }
}

const std::string& Light::typeName() const {
    // Static because a reference is returned, which must outlive the call.
    static const std::string n("light");
    return n;
}

// Uses getHost() without asking isHosted() first, so this and writeToHost are for a parameter that
// has a host.
LightValue Light::readFromHost(double time) const {
    return getHost()->getLightParam(name, time);
}

void Light::writeToHost(const LightValue& v) {
    getHost()->setLightParam(name, v);
}

// Names and labels are prefixed from the names object, while defaults and flags come from the
// light. setSubParamValues and getSubParamValues build their names from light.name, so both
// objects need the same name for the sub-parameters to be found again.
ParamList Light::createSubParams(const HostedObject& names, const auto_ref<Light>& light,
                                 bool withHost) {
    if (!light)
        throw Exceptions::NullPointer("unknown()", "Core/Parameter/src/kvParamCamera", __LINE__,
                                      "light");
    const std::string& n = names.name;
    const std::string& l = names.label;
    ParamList list;

    auto_ref<Choice> kind = component<Choice>(n + "Type", l + " Type", "The type of light.");
    // The numbers are given explicitly so that they stay the same when an option is left out:
    // Infinite is 1 with or without None before it.
    if (light->hasNone) kind->addOption("None", 0);
    kind->addOption("Infinite", 1);
    if (light->hasLocal) kind->addOption("Local", 2);
    if (withHost) kind->addOption("Host", 3);
    // Must follow the addOption calls, since the label is looked up among the options present. An
    // unknown label leaves the default at the first option: type "None" with hasNone false ends up
    // as Infinite.
    kind->setDefaultByLabel(light->type);
    // setDefaultByLabel changes only the default, so the current selection is brought in line
    // separately.
    kind->setToDefault();
    list.push_back(kind);

    auto_ref<Angle> elevation =
        component<Angle>(n + "Elevation", l + " Elevation", "The elevation of the light source.");
    elevation->setVisualMin(-180.0);
    elevation->setVisualMax(180.0);
    setInitial(*elevation, double(light->elevation));
    list.push_back(elevation);

    auto_ref<Angle> direction =
        component<Angle>(n + "Direction", l + " Direction", "The direction of the light.");
    direction->setVisualMin(-360.0);
    direction->setVisualMax(360.0);
    setInitial(*direction, double(light->direction));
    list.push_back(direction);

    // The same flag guards these two in setSubParamValues and getSubParamValues; if it changed
    // after this point, they would ask for parameters that were never created.
    if (light->hasLocal) {
        auto_ref<Scale> distance =
            component<Scale>(n + "Distance", l + " Distance", "The distance to the light source.");
        distance->setVisualMin(0.0);
        distance->setVisualMax(2.0);
        setInitial(*distance, double(light->distance));
        list.push_back(distance);

        auto_ref<Pos2D> position =
            component<Pos2D>(n + "Position", l + " Position", "The position of the light source.");
        position->normalisedDefault = light->position;
        // Marks the default as the normalised one set just above. Unlike the other components, the
        // position gets no current value here.
        position->useNormalisedDefault = true;
        list.push_back(position);
    }
    return list;
}

void Light::setSubParamValues(const Light& light, const LightValue& v,
                              const auto_ref<ParamSet>& set) {
    ParamSet& s = requireSet(set);
    const std::string& n = light.name;
    s.setIntParam(n + "Type", v.type);
    // atan2 does not care for the vector's length and keeps the sign of y;
    // a vector straight up or down gets the direction 0.
    double x = v.direction[0], y = v.direction[1], z = v.direction[2];
    // The elevation is measured from the x-y plane and lies between -pi/2 and pi/2. The vector (0,
    // 1, 1) gives elevation atan2(1, 1) = pi/4 and direction atan2(1, 0) = pi/2.
    double e = std::atan2(z, std::hypot(x, y));
    double d = std::atan2(y, x);
    s.setAngleParam(n + "Direction", Halden::Angle(d));
    s.setAngleParam(n + "Elevation", Halden::Angle(e));
    if (light.hasLocal) {
        s.setDoubleParam(n + "Distance", v.distance);
        s.set2DDoubleParam(n + "Position", GmVec2(v.position[0], v.position[1]));
    }
}

// Rebuilds the direction as a unit vector from the two angles, so the length given to
// setSubParamValues is not kept: (0, 1, 1) returns as about (0, 0.707, 0.707). Without hasLocal,
// distance and position stay as LightValue initialises them.
LightValue Light::getSubParamValues(const Light& light, const auto_ref<ParamSet>& set) {
    ParamSet& s = requireSet(set);
    const std::string& n = light.name;
    LightValue v;
    v.type = s.getIntParam(n + "Type");
    double d = s.getAngleParam(n + "Direction").value;
    double e = s.getAngleParam(n + "Elevation").value;
    float x = static_cast<float>(std::cos(d) * std::cos(e));
    float y = static_cast<float>(std::sin(d) * std::cos(e));
    float z = static_cast<float>(std::sin(e));
    float length = std::sqrt(x * x + y * y + z * z);
    // Guards the divisions below; the scaling itself takes out the rounding left by the conversion
    // to float.
    if (length == 0.0f) {
        x = y = z = 0.0f;
    } else {
        x /= length;
        y /= length;
        z /= length;
    }
    v.direction[0] = x;
    v.direction[1] = y;
    v.direction[2] = z;
    if (light.hasLocal) {
        v.distance = static_cast<float>(s.getDoubleParam(n + "Distance"));
        GmVec2 p = s.get2DDoubleParam(n + "Position");
        v.position[0] = p.x;
        v.position[1] = p.y;
    }
    return v;
}

// ---- Camera ----------------------------------------------------------------

Camera::Camera(const std::string& name)
    : RecordParamTemplate<CameraValue>(name),
      translation{0.0f, 0.0f, 0.0f},
      rotation{0.0f, 0.0f, 0.0f},
      focalLength(45.0),
      filmBack{36.0f, 24.0f},
      windowTranslation{0.0f, 0.0f},
      windowScale{1.0f, 1.0f} {}

Camera::~Camera() {}

void Camera::readXMLAttributes(AttributeSet& attributes) {
    // The call names HostedObject explicitly, so an override in a class between it and Camera
    // would not run.
    HostedObject::readXMLAttributes(attributes);
    attributes.getBool("secret", secret);
    attributes.getBool("animatable", animatable);
    attributes.getBool("enabled", enabled);
    readNumbers(attributes, "translation", translation, 3);
    readNumbers(attributes, "rotation", rotation, 3);
    attributes.getDouble("focalLength", focalLength);
    readNumbers(attributes, "filmBack", filmBack, 2);
    // The attribute centrePtShift, the member windowTranslation and the CPShift sub-parameters all
    // carry the same pair of numbers.
    readNumbers(attributes, "centrePtShift", windowTranslation, 2);
    // Accepted so that they are not reported as unknown; they set nothing.
    static const char* const ignored[] = {"translationValue",   "rotationValue",
                                          "focalLengthValue",   "filmBackValue",
                                          "centrePtShiftValue", "windowScaleValue"};
    std::string text;
    // The text is overwritten on each round and then dropped; the lookup alone matters.
    for (const char* name : ignored) attributes.getString(name, text);
}

const std::string& Camera::typeName() const {
    static const std::string n("camera");
    return n;
}

CameraValue Camera::readFromHost(double time) const {
    return getHost()->getCameraParam(name, time);
}

void Camera::writeToHost(const CameraValue& v) {
    getHost()->setCameraParam(name, v);
}

// Axis names are matched exactly, as in the other getters: "X" is accepted, "x" throws.
// createSubParams passes the letters from its own table.
float Camera::getTranslationDefault(const std::string& axis) const {
    if (axis == "X") return translation[0];
    if (axis == "Y") return translation[1];
    if (axis == "Z") return translation[2];
    badAxis(49);
}

float Camera::getRotationDefault(const std::string& axis) const {
    if (axis == "X") return rotation[0];
    if (axis == "Y") return rotation[1];
    if (axis == "Z") return rotation[2];
    badAxis(60);
}

float Camera::getFilmBackDefault(const std::string& axis) const {
    if (axis == "X") return filmBack[0];
    if (axis == "Y") return filmBack[1];
    badAxis(73);
}

float Camera::getWindowTranslationDefault(const std::string& axis) const {
    if (axis == "X") return windowTranslation[0];
    if (axis == "Y") return windowTranslation[1];
    badAxis(83);
}

float Camera::getWindowScaleDefault(const std::string& axis) const {
    if (axis == "X") return windowScale[0];
    if (axis == "Y") return windowScale[1];
    badAxis(93);
}

// The order of the list is translation, rotation, focal length, the two-axis fields, then units.
// Only the names take the prefix; the labels are fixed texts.
ParamList Camera::createSubParams(const HostedObject& names, const Camera& camera) {
    static const char* const xyz[] = {"X", "Y", "Z"};
    const std::string& n = names.name;
    ParamList list;

    for (const char* axis : xyz) {
        auto_ref<Double> p =
            component<Double>(n + "Trans" + axis, std::string("Translation ") + axis,
                              std::string("The camera's translation along the ") + axis + "-axis");
        p->setVisualMin(-100.0);
        p->setVisualMax(100.0);
        setInitial(*p, double(camera.getTranslationDefault(axis)));
        list.push_back(p);
    }
    for (const char* axis : xyz) {
        auto_ref<Angle> p =
            component<Angle>(n + "Rot" + axis, std::string("Rotation ") + axis,
                             std::string("The camera's rotation around the ") + axis + "-axis");
        p->setVisualMin(-360.0);
        p->setVisualMax(360.0);
        setInitial(*p, double(camera.getRotationDefault(axis)));
        list.push_back(p);
    }
    {
        auto_ref<Double> p =
            component<Double>(n + "FocalLength", "Focal Length", "The focal length of the camera.");
        p->setVisualMin(5.0);
        p->setVisualMax(200.0);
        setInitial(*p, camera.focalLength);
        list.push_back(p);
    }
    // The two-axis fields: each name, label and description is followed by
    // the axis letter.
    struct AxisPair {
        const char* name;
        const char* label;
        const char* description;
        double visualMax;
        // Picks the getter for the field's defaults, so one loop can serve all three rows.
        float (Camera::*defaultOf)(const std::string&) const;
    };
    static const AxisPair pairs[] = {{"FilmBack", "Aperture ", "The camera's aperture in the ",
                                      100.0, &Camera::getFilmBackDefault},
                                     {"CPShift", "Window Translation ", "The camera's shft in the ",
                                      100.0, &Camera::getWindowTranslationDefault},
                                     {"WinScale", "Window Scale ", "The window's scale in the ",
                                      10.0, &Camera::getWindowScaleDefault}};
    for (const AxisPair& field : pairs) {
        // Stops after X and Y, because the getters in the table throw for Z.
        for (int i = 0; i < 2; ++i) {
            const char* axis = xyz[i];
            auto_ref<Double> p =
                component<Double>(n + field.name + axis, std::string(field.label) + axis,
                                  std::string(field.description) + axis + "-axis");
            p->setVisualMax(field.visualMax);
            // With the prefix "cam", the first row gives camFilmBackX with the default 36, then
            // camFilmBackY with 24.
            setInitial(*p, double((camera.*field.defaultOf)(axis)));
            list.push_back(p);
        }
    }
    {
        auto_ref<Choice> units = component<Choice>(
            n + "Units", "Units",
            "The measurement unit (mm/inch) of the camera film back and focal length.");
        units->addOption("mm", 0);
        units->addOption("inch", 1);
        units->setDefaultIndex(0);
        // Choice switches animatable off in its constructor, so it has to be switched on again
        // here.
        units->animatable = true;
        list.push_back(units);
    }

    // Runs after the last push_back so that it reaches every component, units included.
    for (const auto_ref<Param>& p : list) {
        p->secret = camera.secret;
        p->setEnabled(camera.enabled);
    }
    return list;
}

void Camera::setSubParamValues(const HostedObject& names, const auto_ref<ParamSet>& set,
                               const CameraValue& v) {
    ParamSet& s = requireSet(set);
    const std::string& n = names.name;
    s.setDoubleParam(n + "TransX", v.translation[0]);
    s.setDoubleParam(n + "TransY", v.translation[1]);
    s.setDoubleParam(n + "TransZ", v.translation[2]);
    // Degrees to radians: the quotient in single precision, then pi in double.
    s.setAngleParam(n + "RotX", Halden::Angle(double(v.rotation[0] / 180.0f) * kPi));
    // For example, 90 degrees becomes 0.5 and then pi/2.
    s.setAngleParam(n + "RotY", Halden::Angle(double(v.rotation[1] / 180.0f) * kPi));
    s.setAngleParam(n + "RotZ", Halden::Angle(double(v.rotation[2] / 180.0f) * kPi));
    s.setDoubleParam(n + "FocalLength", v.focalLength);
    s.setDoubleParam(n + "FilmBackX", v.filmBack[0]);
    s.setDoubleParam(n + "FilmBackY", v.filmBack[1]);
    s.setDoubleParam(n + "CPShiftX", v.centrePtShift[0]);
    s.setDoubleParam(n + "CPShiftY", v.centrePtShift[1]);
    s.setDoubleParam(n + "WinScaleX", v.windowScale[0]);
    s.setDoubleParam(n + "WinScaleY", v.windowScale[1]);
    // Only the number of the unit is passed on; film back and focal length are not converted to
    // match it.
    s.setIntParam(n + "Units", v.units);
}

CameraValue Camera::getSubParamValues(const HostedObject& names, const auto_ref<ParamSet>& set) {
    ParamSet& s = requireSet(set);
    const std::string& n = names.name;
    CameraValue v;
    v.translation[0] = static_cast<float>(s.getDoubleParam(n + "TransX"));
    v.translation[1] = static_cast<float>(s.getDoubleParam(n + "TransY"));
    v.translation[2] = static_cast<float>(s.getDoubleParam(n + "TransZ"));
    // Angle values are in radians and the record's rotation is in degrees, so pi/2 comes back as
    // 90. The narrowing to float comes last.
    v.rotation[0] = static_cast<float>(s.getAngleParam(n + "RotX").value * 180.0 / kPi);
    v.rotation[1] = static_cast<float>(s.getAngleParam(n + "RotY").value * 180.0 / kPi);
    v.rotation[2] = static_cast<float>(s.getAngleParam(n + "RotZ").value * 180.0 / kPi);
    // Taken over without a cast to float, unlike the measures around it.
    v.focalLength = s.getDoubleParam(n + "FocalLength");
    v.filmBack[0] = static_cast<float>(s.getDoubleParam(n + "FilmBackX"));
    v.filmBack[1] = static_cast<float>(s.getDoubleParam(n + "FilmBackY"));
    v.centrePtShift[0] = static_cast<float>(s.getDoubleParam(n + "CPShiftX"));
    v.centrePtShift[1] = static_cast<float>(s.getDoubleParam(n + "CPShiftY"));
    v.windowScale[0] = static_cast<float>(s.getDoubleParam(n + "WinScaleX"));
    v.windowScale[1] = static_cast<float>(s.getDoubleParam(n + "WinScaleY"));
    v.units = s.getIntParam(n + "Units");
    return v;
}

}  // namespace Param
}  // namespace Halden
