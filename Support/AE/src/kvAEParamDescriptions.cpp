/*
 * Turns an effect's parameters and clips into host parameter definitions and gives each host
 * parameter its index. Building a ParamIndexMap runs the whole pass: it finds the source clip,
 * enters it and the "About" banner, walks the group tree from "root", then takes the parameters
 * the tree did not reach. Host names are entered first and, when describe is set, a PF_ParamDef is
 * filled and added. An index is the number of names entered before it, so names must be entered in
 * the order in which definitions are added. Suffixes for parameters with several parts come from a
 * shared SubParamTable.
 */
#include "kvAEParamDescriptions.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <typeinfo>

#include "kvAEArbitraryData.h"
#include "kvAEHaldenFunctions.h"
#include "kvAEParamDiskIds.h"
#include "kvException.h"
#include "kvParamCamera.h"
#include "kvParamChoice.h"
#include "kvParamGrad.h"
#include "kvParamGroup.h"
#include "kvParamRoto.h"

namespace Halden {
namespace AfterEffects {

namespace {

// One table serves every ParamIndexMap. It is made on first use and lives until
// destroySubParamTable().
SubParamTable* gTable = nullptr;

const char* const kSource = "Support/AE/src/kvAEParamDescriptions";

[[noreturn]] void undefined(const std::string& what) {
    throw Exceptions::Param::ParamUndefined("unknown()", kSource, __LINE__, what);
}

[[noreturn]] void unimplementedType(const char* describer) {
    throw Exceptions::FunctionUnimplemented(
        "unknown()", kSource, __LINE__,
        std::string("Halden::AfterEffects::Host::") + describer + "(), not yet implemented.");
}

// Matches the exact class and no subclass. The parameter classes derive from one another, so a
// dynamic_cast would let a derived type fall into the branch meant for its base.
template <class T>
bool isExactly(const Param::Param& p) {
    return typeid(p) == typeid(T);
}

std::string displayName(const HostedObject& o) {
    return o.label.empty() ? o.name : o.label;
}

void setName(const ParamIndexMap& map, PF_ParamDef& def, const std::string& text) {
    copyToHostField(map.in_data, def.name, sizeof(def.name), text);
}

// Clears the whole definition, so a describer must set its own fields after this call. Group
// markers pass withFlags as false and get only a name.
void initParamDef(const ParamIndexMap& map, PF_ParamDef& def, const Param::Param& p,
                  bool withFlags) {
    std::memset(&def, 0, sizeof(def));
    std::string name = displayName(p);
    // Goes with the factor of 100 that describeDouble applies to the same type.
    if (p.typeName() == "scale") name += " %";
    setName(map, def, name);
    if (!withFlags) return;
    if (!p.enabled) def.ui_flags = PF_PUI_DISABLED;
    if (!p.animatable) def.flags = PF_ParamFlag_CANNOT_TIME_VARY;
    if (p.secret) {
        // A secret parameter loses its control in the effect window but is still added, so the
        // indices after it do not move. One that is also significant is marked invisible as well.
        def.ui_flags |= PF_PUI_NO_ECW_UI;
        if (p.significant) def.ui_flags |= PF_PUI_INVISIBLE;
    }
    // Asks the host to report each change the user makes to the parameter.
    def.flags |= PF_ParamFlag_SUPERVISE;
    if (p.layoutHint == "separator") def.ui_flags |= PF_PUI_ECW_SEPARATOR;
}

// The index -1 appends, so the order of these calls is the order in which the host numbers the
// parameters.
PF_Err add(ParamIndexMap& map, const std::string& hostName, PF_ParamDef& def) {
    return addParamWithDiskId(hostName, map.in_data, -1, &def);
}

// Slider ranges: the visual bound inside the hard one when both are set.
template <class V>
V sliderLow(bool hasMin, V min, bool hasVisMin, V visMin, V none) {
    // With a hard minimum of 10 and a visual one of 5 the slider starts at 10; with the visual one
    // alone it starts at 5; with neither it starts at the value given as none.
    if (hasVisMin) return hasMin ? std::max(min, visMin) : visMin;
    return hasMin ? min : none;
}
// The same choice for the upper end: a hard maximum of 50 and a visual one of 80 give 50.
template <class V>
V sliderHigh(bool hasMax, V max, bool hasVisMax, V visMax, V none) {
    if (hasVisMax) return hasMax ? std::min(max, visMax) : visMax;
    return hasMax ? max : none;
}

// Short ranges show two decimals: 0 to 1 gets 2, while 0 to 100 gets 1. The slider ends must be
// set before this is called.
std::int16_t precisionOf(const PF_FloatSliderDef& fs) {
    return (double(fs.slider_max) - double(fs.slider_min) <= 10.0) ? 2 : 1;
}

// A common form for plain and normalised doubles, so that floatSlider handles both. It is filled
// by position in several places, so the order of the fields must not change.
struct Bounds {
    double value;
    bool hasMin, hasMax, hasVisMin, hasVisMax;
    double min, max, visMin, visMax;
};

// The factor f applies to default and limits alike. A scale of 0.5 with f = 100 is shown as 50,
// and without any bounds its slider runs from 0 to 100. A missing hard limit becomes infinity,
// while a missing slider end falls back to 0 or 1 before scaling.
PF_Err floatSlider(ParamIndexMap& map, const Param::Param& p, const std::string& hostName,
                   const Bounds& b, double f) {
    PF_ParamDef def;
    initParamDef(map, def, p, true);
    def.param_type = PF_Param_FLOAT_SLIDER;
    PF_FloatSliderDef& fs = def.u.fs_d;
    fs.dephault = toFloat(b.value * f);
    fs.value = fs.dephault;
    fs.valid_min = b.hasMin ? toFloat(f * b.min) : -std::numeric_limits<float>::infinity();
    fs.valid_max = b.hasMax ? toFloat(f * b.max) : std::numeric_limits<float>::infinity();
    fs.slider_min = toFloat(f * sliderLow(b.hasMin, b.min, b.hasVisMin, b.visMin, 0.0));
    fs.slider_max = toFloat(f * sliderHigh(b.hasMax, b.max, b.hasVisMax, b.visMax, 1.0));
    fs.precision = precisionOf(fs);
    return add(map, hostName, def);
}

template <class D>
Bounds plainBounds(const D& d) {
    return {d.defaultValue, d.hasMin, d.hasMax,    d.hasVisualMin, d.hasVisualMax,
            d.min,          d.max,    d.visualMin, d.visualMax};
}

// The parameter must derive from Double, which callers ensure by testing its exact type. A spatial
// parameter is described by its normalised values.
PF_Err describeDouble(ParamIndexMap& map, Param::Param& p) {
    auto& d = static_cast<Param::Double&>(p);
    if (auto* s = dynamic_cast<Param::DoubleSpatialParam*>(&p)) {
        Bounds b{s->normalisedDefault,      s->hasNormalisedMin,       s->hasNormalisedMax,
                 s->hasNormalisedVisualMin, s->hasNormalisedVisualMax, s->normalisedMin,
                 s->normalisedMax,          s->normalisedVisualMin,    s->normalisedVisualMax};
        return floatSlider(map, p, p.name, b, 1.0);
    }
    return floatSlider(map, p, p.name, plainBounds(d), p.typeName() == "scale" ? 100.0 : 1.0);
}

// Only writes a message; describing goes on with the normalised default as it stands.
void checkNormalisedDefault(const Param::Param& p, bool given) {
    if (given) return;
    std::fprintf(stderr, "CRTICAL ERROR! getUseNormalisedDefault [%s]\n",
                 ("Must have a normalised default on param " + p.name).c_str());
}

// Describes the second slider of a two-value parameter through a temporary Double. Its name must
// end in the "Aspect" suffix that SubParamTable lists for these types, or the name added would
// differ from the name entered. The slider runs from -100 to 100 with no hard limits.
PF_Err describeAspect(ParamIndexMap& map, const Param::Param& p) {
    Param::Double aspect(p.name + "Aspect");
    aspect.label = "Aspect";
    aspect.enabled = p.enabled;
    aspect.secret = p.secret;
    aspect.animatable = p.animatable;
    Bounds b{0.0, false, false, true, true, -100.0, 100.0, -100.0, 100.0};
    return floatSlider(map, aspect, aspect.name, b, 1.0);
}

double length(const GmVec2& v) {
    return std::sqrt(double(v.x) * v.x + double(v.y) * v.y);
}

// The host has no slider for two values, so the parameter becomes one float slider that starts
// from x, followed by an aspect slider.
PF_Err twoValueSlider(ParamIndexMap& map, Param::Param& p) {
    PF_ParamDef def;
    initParamDef(map, def, p, true);
    def.param_type = PF_Param_FLOAT_SLIDER;
    PF_FloatSliderDef& fs = def.u.fs_d;
    // Larger than a float can hold, so toFloat turns it into infinity: a missing limit ends up
    // unbounded, as in floatSlider.
    const double most = std::numeric_limits<double>::max();
    if (auto* s = dynamic_cast<Param::Double2SpatialParam*>(&p)) {
        if (p.typeName() == "size2d") checkNormalisedDefault(p, s->useNormalisedDefault);
        fs.dephault = toFloat(s->normalisedDefault.x);
        fs.valid_min = toFloat(s->hasNormalisedMin ? length(s->normalisedMin) : -most);
        fs.valid_max = toFloat(s->hasNormalisedMax ? length(s->normalisedMax) : most);
        fs.slider_min =
            toFloat(sliderLow<double>(s->hasNormalisedMin, s->normalisedMin.x,
                                      s->hasNormalisedVisualMin, s->normalisedVisualMin.x, 0.0));
        fs.slider_max =
            toFloat(sliderHigh<double>(s->hasNormalisedMax, s->normalisedMax.y,
                                       s->hasNormalisedVisualMax, s->normalisedVisualMax.y, 1.0));
    } else {
        auto& d = static_cast<Param::Double2&>(p);
        fs.dephault = toFloat(d.defaultValue.x);
        fs.valid_min = toFloat(d.hasMin ? length(d.min) : -most);
        fs.valid_max = toFloat(d.hasMax ? length(d.max) : most);
        // Each component picks its own bound and the slider ends are the lengths of the two
        // vectors. Without bounds these are (0, 0) and (1, 1), so the slider runs from 0 to about
        // 1.414.
        GmVec2 lo(sliderLow<float>(d.hasMin, d.min.x, d.hasVisualMin, d.visualMin.x, 0.f),
                  sliderLow<float>(d.hasMin, d.min.y, d.hasVisualMin, d.visualMin.y, 0.f));
        GmVec2 hi(sliderHigh<float>(d.hasMax, d.max.x, d.hasVisualMax, d.visualMax.x, 1.f),
                  sliderHigh<float>(d.hasMax, d.max.y, d.hasVisualMax, d.visualMax.y, 1.f));
        fs.slider_min = toFloat(length(lo));
        fs.slider_max = toFloat(length(hi));
    }
    fs.value = fs.dephault;
    fs.precision = precisionOf(fs);
    // The main slider is added before the aspect, in the order in which their names were entered.
    PF_Err err = add(map, p.name, def);
    return err ? err : describeAspect(map, p);
}

// Host points are percentages of the layer in 16.16 fixed point: 0.5 becomes 50 * 65536 = 3276800.
PF_Fixed percentFixed(double fraction) {
    return toFixed(double(float(fraction) * 100.0f * 65536.0f));
}

// The effect counts y up from the bottom and the host counts it down from the top, so y is turned
// over. A default of 270 on a layer 1080 high is 0.25, becomes 0.75 and is stored as 75 percent,
// or 4915200.
PF_Err point(ParamIndexMap& map, Param::Param& p) {
    PF_ParamDef def;
    initParamDef(map, def, p, true);
    def.param_type = PF_Param_POINT;
    double x = 0, y = 0;
    if (auto* s = dynamic_cast<Param::Double2SpatialParam*>(&p)) {
        checkNormalisedDefault(p, s->useNormalisedDefault);
        x = s->normalisedDefault.x;
        y = 1.0f - s->normalisedDefault.y;
    } else {
        auto& d = static_cast<Param::Double2&>(p);
        // A layer of unknown size takes the default as a fraction.
        const float w = map.in_data && map.in_data->width > 0 ? float(map.in_data->width) : 1.f;
        const float h = map.in_data && map.in_data->height > 0 ? float(map.in_data->height) : 1.f;
        x = d.defaultValue.x / w;
        y = 1.0f - d.defaultValue.y / h;
    }
    def.u.td.x_value = def.u.td.x_dephault = percentFixed(x);
    def.u.td.y_value = def.u.td.y_dephault = percentFixed(y);
    return add(map, p.name, def);
}

// A rectangle becomes two points, the corner x0, y0 first and then x1, y1. Names and labels come
// from the "rectd" entry, which must exist by now; the ParamIndexMap constructor creates the table
// before it describes anything.
PF_Err rectangle(ParamIndexMap& map, Param::RectD& r) {
    checkNormalisedDefault(r, r.useNormalisedDefault);
    const SubParamTable::Entry* e = subParamTable()->find("rectd");
    const GmBox2& n = r.normalisedDefault;
    const double xs[2] = {n.x0, n.x1}, ys[2] = {n.y0, n.y1};
    for (int i = 0; i < 2; ++i) {
        PF_ParamDef def;
        initParamDef(map, def, r, true);
        setName(map, def, displayName(r) + e->labels[i]);
        def.param_type = PF_Param_POINT;
        def.u.td.x_value = def.u.td.x_dephault = percentFixed(xs[i]);
        def.u.td.y_value = def.u.td.y_dephault = percentFixed(1.0f - float(ys[i]));
        if (PF_Err err = add(map, r.name + e->names[i], def)) return err;
    }
    return PF_Err_NONE;
}

// Picks the host type by exact class, fills the definition and adds it. Each class needs its own
// test, since a derived class does not match its base; the casts rely on these tests. The host
// names must already have been entered.
PF_Err describeLeaf(ParamIndexMap& map, Param::Param& p) {
    PF_ParamDef def;
    if (isExactly<Param::Int>(p)) {
        auto& d = static_cast<Param::Int&>(p);
        initParamDef(map, def, p, true);
        def.param_type = PF_Param_SLIDER;
        def.u.sd.value = def.u.sd.dephault = d.defaultValue;
        def.u.sd.valid_min = d.hasMin ? d.min : INT32_MIN;
        def.u.sd.valid_max = d.hasMax ? d.max : INT32_MAX;
        def.u.sd.slider_min = sliderLow(d.hasMin, d.min, d.hasVisualMin, d.visualMin, 0);
        def.u.sd.slider_max = sliderHigh(d.hasMax, d.max, d.hasVisualMax, d.visualMax, 1);
        return add(map, p.name, def);
    }
    if (isExactly<Param::Bool>(p)) {
        initParamDef(map, def, p, true);
        def.param_type = PF_Param_CHECKBOX;
        def.u.bd.dephault = static_cast<Param::Bool&>(p).defaultValue ? 1 : 0;
        def.u.bd.nameptr = "";
        return add(map, p.name, def);
    }
    if (isExactly<Param::RGBColour>(p) || isExactly<Param::RGBAColour>(p)) {
        initParamDef(map, def, p, true);
        def.param_type = PF_Param_COLOR;
        // Scales 0 to 1 up to 0 to 255 and cuts the fraction off: 0.5 gives 127.5 and then 127.
        // The input is expected to lie in that range, as only the low eight bits are kept.
        auto channel = [](float c) { return std::uint8_t(toFixed(double(c) * 255.0) & 0xff); };
        PF_Pixel px{255, 0, 0, 0};
        if (isExactly<Param::RGBColour>(p)) {
            const auto& c = static_cast<Param::RGBColour&>(p).defaultValue;
            // The order is alpha, red, green, blue. A colour without alpha is made opaque.
            px = {255, channel(c.r()), channel(c.g()), channel(c.b())};
        } else {
            const auto& c = static_cast<Param::RGBAColour&>(p).defaultValue;
            px = {channel(c.a()), channel(c.r()), channel(c.g()), channel(c.b())};
        }
        def.u.cd.value = def.u.cd.dephault = px;
        return add(map, p.name, def);
    }
    if (isExactly<Param::Choice>(p) || isExactly<Param::Filtering>(p)) {
        auto& c = static_cast<Param::Choice&>(p);
        initParamDef(map, def, p, true);
        def.param_type = PF_Param_POPUP;
        // The definition holds only a pointer to this text, so the string has to live until add()
        // has returned.
        std::string names;
        for (const auto& o : c.getOptions()) names += (names.empty() ? "" : "|") + o.label;
        if (c.getOptions().empty()) names = "NO OPTIONS LIST|THIS SHOULD BE SECRET";
        def.u.pd.num_choices = c.getNumOptions();
        // Host menus count from 1, so the effect's option 0 is stored as 1.
        def.u.pd.value = def.u.pd.dephault = c.getDefaultIndex() + 1;
        def.u.pd.namesptr = names.c_str();
        return add(map, p.name, def);
    }
    if (isExactly<Param::String>(p) || isExactly<Param::Custom>(p)) {
        initParamDef(map, def, p, true);
        def.param_type = PF_Param_ARBITRARY_DATA;
        if (p.significant)
            def.ui_flags |= PF_PUI_CONTROL;
        else
            def.ui_flags = PF_PUI_CONTROL;
        def.u.arb_d.id = 1;
        PF_ArbitraryH h = nullptr;
        // Arbitrary data needs a default handle before the parameter can be added, so a failure
        // here ends the description.
        if (PF_Err err = arbNewCopy(map.in_data, &h, nullptr)) return err;
        def.u.arb_d.dephault = h;
        return add(map, p.name, def);
    }
    if (isExactly<Param::PushButton>(p)) {
        std::memset(&def, 0, sizeof(def));
        setName(map, def, displayName(p));
        // The host stores no value for a button. It only reserves an area of 100 by 18 in the
        // effect window, where the overlay draws the button and receives its pen events.
        def.param_type = PF_Param_NO_DATA;
        def.flags = PF_ParamFlag_CANNOT_TIME_VARY;
        def.ui_flags = PF_PUI_CONTROL;
        def.ui_width = 100;
        def.ui_height = 18;
        return add(map, p.name, def);
    }
    if (isExactly<Param::Angle>(p)) {
        initParamDef(map, def, p, true);
        def.param_type = PF_Param_ANGLE;
        // Angles are degrees in 16.16 fixed point: 90 becomes 5898240. toFixed holds values too
        // large for 32 bits at the limit.
        def.u.ad.value = def.u.ad.dephault =
            toFixed(double(toFloat(static_cast<Param::Angle&>(p).defaultValue) * 65536.0f));
        return add(map, p.name, def);
    }
    if (isExactly<Param::Double>(p) || isExactly<Param::XSize>(p) || isExactly<Param::YSize>(p) ||
        isExactly<Param::XPos>(p) || isExactly<Param::YPos>(p) || isExactly<Param::Scale>(p) ||
        isExactly<Param::TimePos>(p) || isExactly<Param::TimeSize>(p))
        return describeDouble(map, p);
    if (isExactly<Param::Double2>(p) || isExactly<Param::Pos2D>(p)) return point(map, p);
    if (isExactly<Param::Radius2D>(p) || isExactly<Param::Size2D>(p) ||
        isExactly<Param::Scale2D>(p))
        return twoValueSlider(map, p);
    if (isExactly<Param::RectD>(p)) return rectangle(map, static_cast<Param::RectD&>(p));
    // The types from here on are recognised but have no host form, so they throw. A type that is
    // not recognised at all shows a message and returns an error instead.
    if (isExactly<Param::Roto>(p)) unimplementedType("describeRotoParam");
    if (isExactly<Param::Grad>(p)) unimplementedType("describeGradParam");
    if (isExactly<Param::RectI>(p)) unimplementedType("describeRectIParam");
    if (isExactly<Param::Light>(p)) unimplementedType("describeLightParam");
    if (isExactly<Param::Angle2D>(p)) unimplementedType("describeAngle2DParam");
    if (isExactly<Param::Double3>(p)) unimplementedType("describeDouble3Param");
    showHostMessage(map.in_data, map.out_data, "Unknown param type!!! " + p.typeName());
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
}

PF_Err describeClipLayer(ParamIndexMap& map, Wrapper::Clip& clip) {
    // The source clip is already in the map when this runs, so it is passed over here, as are
    // motion vector and disparity clips.
    if (!clip.valid || (clip.planes & (Wrapper::ePlaneMotionVectors | Wrapper::ePlaneDisparity)) ||
        map.indices.count(clip.name))
        return PF_Err_NONE;
    // The choice of mask component is described first, which puts it directly above the layer it
    // belongs to.
    if (!clip.maskComponentChoiceParam.empty())
        if (auto_ref<Param::Param> c = map.effect->getParam(clip.maskComponentChoiceParam, false))
            describeParam(map, c);
    // Entered before the describe test, so that a map built only for its numbers gets the same
    // indices as one that describes.
    map.enter(clip.name, std::string());
    if (!map.describe) return PF_Err_NONE;
    PF_ParamDef def;
    std::memset(&def, 0, sizeof(def));
    setName(map, def, displayName(clip) + " Layer");
    def.param_type = PF_Param_LAYER;
    def.flags = PF_ParamFlag_SUPERVISE;
    def.u.ld.dephault = PF_LayerDefault_NONE;
    return add(map, clip.name, def);
}

// Writes a start marker, the children in their order and an end marker. The root group stands for
// the whole list, so it has neither marker and takes no index.
PF_Err describeGroup(ParamIndexMap& map, Param::Group& g) {
    const bool root = g.name == "root";
    if (!root && map.describe) {
        PF_ParamDef def;
        initParamDef(map, def, g, false);
        def.param_type = PF_Param_GROUP_START;
        if (PF_Err err = add(map, g.name, def)) return err;
    }
    for (const std::string& child : g.getChildren()) {
        // A child name is looked up among the parameters first and then among the clips. A name
        // found in neither stops the pass with an exception, while an invalid parameter is
        // skipped.
        if (auto_ref<Param::Param> p = map.effect->getParam(child, false)) {
            if (!p->valid) continue;
            if (PF_Err err = describeParam(map, p)) return err;
            continue;
        }
        auto_ref<Wrapper::Clip> clip;
        for (std::int32_t i = 0; i < map.effect->getNumClips() && !clip; ++i) {
            auto_ref<Wrapper::Clip> c = map.effect->getClip(i, false);
            if (c && c->name == child) clip = c;
        }
        if (!clip) {
            std::fprintf(stderr, "========>Undefined Child [%s] Neither Param nor Clip\n",
                         child.c_str());
            undefined(child);
        }
        if (PF_Err err = describeClipLayer(map, *clip)) return err;
    }
    if (root) return PF_Err_NONE;
    const std::string end = g.name + "End";
    if (map.indices.count(end)) return PF_Err_NONE;
    // The end marker takes an index of its own, owned by the group, because the host counts it as
    // a parameter.
    map.enter(end, g.name);
    if (!map.describe) return PF_Err_NONE;
    PF_ParamDef def;
    initParamDef(map, def, g, false);
    def.param_type = PF_Param_GROUP_END;
    return add(map, g.name + "END", def);
}

PF_Err describeCamera(ParamIndexMap& map, Param::Camera& camera) {
    // A scratch camera that carries only the name and the label to show, passed along with the
    // real one when the parts are made.
    Param::Camera names(camera.name);
    names.label = displayName(camera);
    Param::ParamList parts = Param::Camera::createSubParams(names, camera);
    for (auto_ref<Param::Param>& part : parts) {
        // The parts are entered with the camera as their owner. On a second visit they are found
        // under that owner and skipped, which is why describeParam does no such test for a camera
        // itself.
        if (map.isNumbered(*part, camera.name)) continue;
        map.assignIndices(*part, camera.name);
        if (!map.describe) continue;
        // The rotations are doubles of the angle kind: float sliders, as
        // saved projects hold them.
        PF_Err err =
            isExactly<Param::Angle>(*part) ? describeDouble(map, *part) : describeLeaf(map, *part);
        if (err) return err;
    }
    return PF_Err_NONE;
}

}  // namespace

// Only limits and truncates; a caller that wants 16.16 multiplies by 65536 first. The limits are
// needed because casting a double outside the range of the integer is undefined. Not-a-number
// gives 0, and -1.9 gives -1.
std::int32_t toFixed(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// Values beyond the range of float become infinity, since a plain cast of them is undefined: 1e39
// gives infinity. Not-a-number gives 0.
float toFloat(double value) {
    if (std::isnan(value)) return 0.f;
    if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// Lists for each type the suffixes of its host parameters. An empty suffix means that the host
// name is the parameter's own name. A type with several suffixes takes that many indices, in the
// order given, and its describer has to add the same number of definitions in the same order.
SubParamTable::SubParamTable() {
    for (const char* t :
         {"int",     "double",   "xsize",     "ysize",  "xpos",    "ypos",       "scale", "angle",
          "timepos", "timesize", "double2",   "pos2d",  "angle2d", "double3",    "bool",  "rgb",
          "rgba",    "choice",   "filtering", "string", "custom",  "pushbutton", "group"})
        insert(t)->add("", "");
    for (const char* t : {"size2d", "radius2d", "scale2d"}) {
        Entry* e = insert(t);
        e->add("", "");
        e->add("Aspect", " Aspect");
    }
    for (const char* t : {"rectd", "recti"}) {
        Entry* e = insert(t);
        e->add("BL", " BL");
        e->add("TR", " TR");
    }
    Entry* light = insert("light");
    for (const char* s : {"Type", "Direction", "Elevation", "Distance", "Position"})
        light->add(s, s);
    // The loop stored the suffixes as labels too; this replaces them with spaced ones. The two
    // lists pair up by position.
    light->labels = {" Type", " Direction", " Elevation", " Distance", " Position"};
    Entry* cam = insert("camera");
    const char* const names[] = {"TransX",   "TransY",      "TransZ",    "RotX",      "RotY",
                                 "RotZ",     "FocalLength", "FilmBackX", "FilmBackY", "CPShiftX",
                                 "CPShiftY", "WinScaleX",   "WinScaleY", "Units"};
    const char* const labels[] = {
        " Translation X", " Translation Y", " Translation Z", " Rotation X", " Rotation Y",
        " Rotation Z",    " Focal Length",  " Aperture X",    " Aperture Y", " Shift X",
        " Shift Y",       " Scale X",       " Scale Y",       "Units"};
    // The count must equal the length of both arrays above. Suffixes are kept as pointers, so pass
    // only text that lives as long as the table, such as literals.
    for (int i = 0; i < 14; ++i) cam->add(names[i], labels[i]);
}

// Null means an unknown type: assignIndices then enters nothing and isNumbered answers false.
const SubParamTable::Entry* SubParamTable::find(const std::string& typeName) const {
    auto it = entries.find(typeName);
    return it == entries.end() ? nullptr : &it->second;
}

// Returns the entry inside the table, so that suffixes can be added to it. Inserting a name a
// second time gives back the entry that is already there.
SubParamTable::Entry* SubParamTable::insert(const std::string& typeName) {
    Entry& e = entries[typeName];
    e.typeName = typeName;
    return &e;
}

void createSubParamTable() {
    if (!gTable) gTable = new SubParamTable;
}

// Any Entry pointer obtained earlier is invalid after this. Clearing the pointer lets the table be
// made again.
void destroySubParamTable() {
    delete gTable;
    gTable = nullptr;
}

const SubParamTable* subParamTable() {
    return gTable;
}

void ParamIndexMap::enter(const std::string& hostName, const std::string& owner) {
    // Two parameters under one host name would share an index.
    if (indices.count(hostName)) undefined(hostName);
    // The size before insertion is the next free index: the source clip gets 0, "About" gets 1 and
    // the first parameter gets 2. Nothing is ever removed, so indices have no gaps.
    const std::int32_t index = static_cast<std::int32_t>(indices.size());
    indices[hostName] = index;
    owners[hostName] = owner;
}

// Tells whether every host name of the parameter is already entered under the given owner. A
// size2d named "Blur" needs both "Blur" and "BlurAspect". Pages count as numbered because they
// never receive an index, which makes callers pass over them.
bool ParamIndexMap::isNumbered(Param::Param& param, const std::string& owner) const {
    if (isExactly<Param::Page>(param)) return true;
    const SubParamTable::Entry* e = gTable ? gTable->find(param.typeName()) : nullptr;
    if (!e) return false;
    for (const char* suffix : e->names) {
        const std::string name = param.name + suffix;
        auto it = owners.find(name);
        if (it == owners.end()) return false;
        // A name another parameter, a clip or the banner holds already.
        if (it->second != owner) undefined(name);
    }
    return true;
}

// Enters one name for each suffix, so a single parameter may take several consecutive indices. A
// name already in use makes enter() throw.
void ParamIndexMap::assignIndices(Param::Param& param, const std::string& owner) {
    if (isExactly<Param::Page>(param)) return;
    const SubParamTable::Entry* e = gTable ? gTable->find(param.typeName()) : nullptr;
    if (!e) return;
    for (const char* suffix : e->names) enter(param.name + suffix, owner);
}

PF_Err describeParam(ParamIndexMap& map, const auto_ref<Param::Param>& ref) {
    Param::Param& p = *ref;
    if (!p.valid || isExactly<Param::Page>(p)) return PF_Err_NONE;
    const bool camera = isExactly<Param::Camera>(p);
    const bool group = isExactly<Param::Group>(p);
    if (!camera) {
        // A parameter can be reached more than once, through a group, as a clip's mask choice or
        // in the final loop. Only the first visit has an effect. As a group is entered before its
        // children are visited, one that contains itself also ends here.
        if (map.isNumbered(p, p.name)) return PF_Err_NONE;
        if (!(group && p.name == "root")) map.assignIndices(p, p.name);
    }
    if (group) return describeGroup(map, static_cast<Param::Group&>(p));
    if (camera) return describeCamera(map, static_cast<Param::Camera&>(p));
    // Without describe the work ends once the indices are assigned.
    if (!map.describe) return PF_Err_NONE;
    return describeLeaf(map, p);
}

ParamIndexMap::ParamIndexMap(const auto_ref<Wrapper::EffectI>& effect, bool describe)
    : describe(describe), effect(effect) {
    // The host data come from the current Zeitgeist, which is used without a test, so one has to
    // be in place before a map is built.
    Zeitgeist* z = currentZeitgeist();
    in_data = z->in_data;
    out_data = z->out_data;
    if (!gTable) createSubParamTable();

    auto_ref<Wrapper::Clip> source;
    const std::int32_t clipCount = effect->getNumClips();
    // A single clip is taken as the source if it is valid, whatever its other properties. Among
    // several, masks and optional clips not marked as source are passed over, and exactly one must
    // remain: a second candidate or none at all throws.
    if (clipCount < 2) {
        auto_ref<Wrapper::Clip> c = effect->getClip(0, false);
        if (c && c->valid) source = c;
    } else {
        for (std::int32_t i = 0; i < clipCount; ++i) {
            auto_ref<Wrapper::Clip> c = effect->getClip(i, false);
            if (!c || !c->valid || (c->planes & Wrapper::ePlaneMask)) continue;
            if (!c->isSourceClip && c->optional) continue;
            if (source) undefined(source->name);
            source = c;
        }
    }
    if (!source) undefined("No clip is defined as source");
    // The input layer, the banner and clip layers belong to no parameter.
    enter(source->name, std::string());
    // This fixes the banner at index 1, the number the overlay tests when it draws and when it
    // handles the pen. Nothing may be entered between the source and this line.
    enter("About", std::string());
    if (describe) {
        PF_ParamDef def;
        std::memset(&def, 0, sizeof(def));
        setName(*this, def, "About");
        def.param_type = PF_Param_NO_DATA;
        def.ui_flags = PF_PUI_CONTROL;
        // The host reserves this area in the effect window for the banner that the overlay draws.
        def.ui_width = 300;
        def.ui_height = 50;
        def.flags = PF_ParamFlag_CANNOT_TIME_VARY;
        result = add(*this, "About", def);
    }
    if (result == 0) {
        auto_ref<Param::Param> root = effect->getParam("root", false);
        if (root && isExactly<Param::Group>(*root)) result = describeParam(*this, root);
    }
    // Takes the parameters that no group lists. Those already reached through "root" are numbered
    // and are not added again. An error from an earlier step stops the loop.
    for (std::int32_t i = 0; result == 0 && i < effect->getNumParams(); ++i) {
        auto_ref<Param::Param> p = effect->getParam(i, false);
        if (p && p->valid && !isNumbered(*p, p->name)) result = describeParam(*this, p);
    }
    // The count includes the source layer at index 0, which the host provides itself and for which
    // no definition was added.
    if (describe && out_data) out_data->num_params = static_cast<std::int32_t>(indices.size());
}

}  // namespace AfterEffects
}  // namespace Halden
