#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvAutoRef.h"
#include "kvCamera.h"
#include "kvGmVec.h"
#include "kvParam.h"

namespace Halden {

// The light record held by the light parameter and passed whole.
struct LightValue {
    std::int32_t type = 0;  // 0 none, 1 infinite, 2 local, 3 host
    float direction[3] = {1.0f, 1.0f, 1.0f};
    float distance = 1.0f;
    float position[2] = {0.5f, 0.5f};  // normalised, as a Pos2D
    float extra[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

static_assert(sizeof(LightValue) == 44, "LightValue is eleven 32-bit fields");

namespace Param {

class ParamSet;

using ParamList = std::vector<auto_ref<Param>>;

// A light: a default and a current record, handed to the host whole. A host
// without a light type shows it through the component parameters that
// createSubParams builds: N + "Type", "Elevation", "Direction" and, for a
// light that may be local, "Distance" and "Position".
class Light : public RecordParamTemplate<LightValue> {
public:
    explicit Light(const std::string& name);
    ~Light() override;

    // The hosted object's attributes (not the parameter flags), then
    // hasLocal, hasNone, type, direction, elevation and, only for a light
    // that may be local, distance and position ("x y").
    void readXMLAttributes(AttributeSet& attributes) override;
    // Not part of the parameter-set XML.
    void writeXML(std::ostream&, bool) const override {}
    const std::string& typeName() const override;

    // New component parameters named after the names object (its label too);
    // the Type options are None (0, with hasNone), Infinite (1), Local (2,
    // with hasLocal) and Host (3, with withHost). Nothing is added to a set.
    static ParamList createSubParams(const HostedObject& names, const auto_ref<Light>& light,
                                     bool withHost);

    // A record to and from the components in the set, by the light's name.
    // Angles cross in radians; the direction is taken apart with atan2, so
    // every direction, the default (1, 1, 1) included, gives finite angles
    // and comes back with its signs.
    static void setSubParamValues(const Light& light, const LightValue& v,
                                  const auto_ref<ParamSet>& set);
    static LightValue getSubParamValues(const Light& light, const auto_ref<ParamSet>& set);

    bool hasLocal;
    bool hasNone;
    // Defaults of the components.
    std::string type;  // label of the Type option
    float direction;   // degrees
    float elevation;   // degrees
    float distance;
    GmVec2 position;  // normalised

protected:
    LightValue readFromHost(double time) const override;
    void writeToHost(const LightValue& v) override;
};

// A camera: a default and a current record, handed to the host whole, and
// the defaults of the fourteen component parameters that a host without a
// camera type animates instead (N + "TransX" to "WinScaleY" and "Units").
class Camera : public RecordParamTemplate<CameraValue> {
public:
    explicit Camera(const std::string& name);
    ~Camera() override;

    // The hosted object's attributes, the flags secret, animatable and
    // enabled (no host call), then the component defaults translation,
    // rotation, focalLength, filmBack and centrePtShift as blank-separated
    // numbers; a short list keeps the defaults it does not reach. The
    // "...Value" attributes are taken and ignored.
    void readXMLAttributes(AttributeSet& attributes) override;
    void writeXML(std::ostream&, bool) const override {}
    const std::string& typeName() const override;

    // Component defaults by axis letter ("X", "Y", "Z"; "X", "Y" for the
    // two-float fields); another letter fails the assertion "false".
    float getTranslationDefault(const std::string& axis) const;
    float getRotationDefault(const std::string& axis) const;
    float getFilmBackDefault(const std::string& axis) const;
    float getWindowTranslationDefault(const std::string& axis) const;
    float getWindowScaleDefault(const std::string& axis) const;

    // The fourteen components named after the names object, with fixed
    // labels; each takes the camera's secret and enabled flags.
    static ParamList createSubParams(const HostedObject& names, const Camera& camera);

    // A record to and from the components in the set, by the names object's
    // name; rotations cross in radians.
    static void setSubParamValues(const HostedObject& names, const auto_ref<ParamSet>& set,
                                  const CameraValue& v);
    static CameraValue getSubParamValues(const HostedObject& names, const auto_ref<ParamSet>& set);

    float translation[3];
    float rotation[3];  // degrees
    double focalLength;
    float filmBack[2];
    float windowTranslation[2];
    float windowScale[2];

protected:
    CameraValue readFromHost(double time) const override;
    void writeToHost(const CameraValue& v) override;
};

}  // namespace Param
}  // namespace Halden
