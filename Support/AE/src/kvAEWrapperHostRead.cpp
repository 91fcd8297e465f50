// The host object's parameter readers: the host's value at a frame in the
// framework's units. Where the call may not read, a strict instance refuses
// and a lenient one answers the description default.

#include <cmath>

#include "kvAEArbitraryData.h"
#include "kvAEHaldenFunctions.h"
#include "kvAEWrapperHost.h"
#include "kvParam.h"
#include "kvParamChoice.h"

namespace Halden {
namespace AfterEffects {

namespace {
const char* const kSource = "Support/AE/src/kvAEWrapperHost";
const double kPi = 3.141592653589793;

// A checked-out definition goes back to the host when the read is done,
// also when a conversion throws.
class HostRead {
public:
    HostRead(Host& host, const std::string& name, double frame)
        : host(host),
          def(host.checkoutParamAtFrame(host.paramIndex(name, true), frame, scratch, checkedOut)) {}
    ~HostRead() {
        // Only a definition that was checked out into scratch is handed back; otherwise def refers
        // to one this object must not return.
        if (checkedOut) host.checkinParam(&scratch);
    }
    // A copy would return the same definition to the host a second time.
    HostRead(const HostRead&) = delete;
    HostRead& operator=(const HostRead&) = delete;
    const PF_ParamDef& operator*() const { return *def; }
    const PF_ParamDef* operator->() const { return def; }
    bool fromCheckout() const { return checkedOut; }

private:
    Host& host;
    PF_ParamDef scratch{};
    bool checkedOut = false;
    // Must stay the last member: members are initialised in declaration order, and the checkout
    // that yields def writes scratch and checkedOut. Declared earlier, its results would be
    // overwritten by their initialisers.
    const PF_ParamDef* def;
};

// These types are held as a value slider plus a percentage slider and go to
// get2DDoubleSliderParam; get2DDoubleParam sends other types to the point reader.
bool isSliderPair(const std::string& type) {
    return type == "radius2d" || type == "scale2d" || type == "size2d";
}
}  // namespace

// Whether the read must take the lenient answer: false when the call may
// read, IncorrectUsage when it may not and the instance is strict.
bool Host::readRefused(const char* word) const {
    if (isReadAllowed()) return false;
    // An instance whose parameter state is not set yet, or a call that is a new-context event,
    // passes this test and gets the lenient answer.
    if (paramStateSet && !isNewContextEvent())
        throw Exceptions::IncorrectUsage("unknown()", kSource, __LINE__, notPermittedMessage(word));
    return true;
}

// Finds a parameter's description and turns the list's general ObjectUndefined into ParamUndefined
// with the parameter's name. The effect is used without a test, so it must be set before any
// reader comes here.
auto_ref<Param::Param> Host::requiredParam(const std::string& name) const {
    try {
        return effect->getParams().find(name, true);
    } catch (Exceptions::ObjectUndefined&) {
        throw Exceptions::Param::ParamUndefined("unknown()", kSource, __LINE__, name);
    }
}

// Answers an empty string when the effect or the parameter is missing. That matches no type name,
// so getDoubleParam then reads a plain number and get2DDoubleParam a point.
std::string Host::typeNameOf(const std::string& name) const {
    auto_ref<Param::Param> p = effect ? effect->getParam(name, false) : auto_ref<Param::Param>();
    return p ? p->typeName() : std::string();
}

void Host::unknownParamType(const std::string& text) const {
    showHostMessage(inData(), outData(), text);
}

// Maps a host value by the parameter's type. With a clip rectangle from x 100 to 2020, the width
// is 1920: an xsize of 0.5 becomes 960, and an xpos of 0.5 becomes 960 + 100 = 1060. A scale of 50
// becomes 0.5; unknown names and other types pass through unchanged.
double Host::toFrameworkUnits(const std::string& name, double v) {
    auto_ref<Param::Param> p = effect ? effect->getParam(name, false) : auto_ref<Param::Param>();
    if (!p) return v;
    const std::string& type = p->typeName();
    const GmBox2 r = getClipRect();
    const float w = r.x1 - r.x0;
    const float h = r.y1 - r.y0;
    if (type == "xsize") return v * double(w);
    if (type == "ysize") return v * double(h);
    if (type == "scale") return v * 0.01;
    // A position needs the rectangle's origin added, while a size depends on the extent alone.
    if (type == "xpos") return v * double(w) + double(r.x0);
    if (type == "ypos") return v * double(h) + double(r.y0);
    return v;
}

double Host::getDoubleParam(const std::string& name, double frame) {
    if (readRefused("Reading Double")) {
        auto_ref<Param::Param> p = requiredParam(name);
        // The description's default is returned as it stands, without passing through
        // toFrameworkUnits.
        if (auto* d = dynamic_cast<Param::Double*>(p.get())) return d->getDefaultValue();
        unknownParamType("getDoubleParam : Unknown param type for " + name);
        return 0.0;
    }
    // Angles are stored by the host in another form, so they are read by getAngleParam and turned
    // from radians to degrees: pi / 2 comes back as 90.
    if (typeNameOf(name) == "angle") return double(getAngleParam(name, frame)) / kPi * 180.0;
    return toFrameworkUnits(name, readDoubleValue(name, frame));
}

Halden::Scale Host::getScaleParam(const std::string& name, double frame) {
    if (readRefused("Reading Scale")) {
        auto_ref<Param::Param> p = requiredParam(name);
        if (auto* s = dynamic_cast<Param::Scale*>(p.get()))
            return Halden::Scale(s->getDefaultValue());
        unknownParamType("getScaleParam : Unknown param type for " + name);
        return Halden::Scale(0.0);
    }
    // The host holds a percentage, so 150 becomes 1.5. The raw value is read here because
    // getDoubleParam would already apply the factor 0.01 to a scale.
    return Halden::Scale(readDoubleValue(name, frame) / 100.0);
}

Halden::Angle Host::getAngleParam(const std::string& name, double frame) {
    if (readRefused("Reading Angle")) {
        auto_ref<Param::Param> p = requiredParam(name);
        if (auto* a = dynamic_cast<Param::Angle*>(p.get()))
            return Halden::Angle(a->getDefaultValue());
        unknownParamType("getAngleParam : Unknown param type for " + name);
        return Halden::Angle(0.0);
    }
    // Returned to the host when this object goes out of scope, on both returns below.
    HostRead def(*this, name, frame);
    // A camera's rotations are float sliders holding degrees.
    if (def->param_type == PF_Param_FLOAT_SLIDER)
        return Halden::Angle(def->u.fs_d.value / 180.0 * kPi);
    // Angle values are 16.16 fixed point degrees and the factor is 1/65536: 2949120 gives 45
    // degrees, returned as about 0.785 radians.
    const float degrees = float(def->u.ad.value) * 1.52587890625e-05f;
    return Halden::Angle(double(degrees) / 180.0 * kPi);
}

std::int32_t Host::getIntParam(const std::string& name, double frame) {
    if (readRefused("Reading Int")) {
        auto_ref<Param::Param> p = requiredParam(name);
        if (auto* i = dynamic_cast<Param::Int*>(p.get())) return i->getDefaultValue();
        // A Choice can be read as an integer too; its default is returned without the shift by one
        // applied to host popups.
        if (auto* c = dynamic_cast<Param::Choice*>(p.get())) return c->getDefaultValue();
        unknownParamType("getIntParam : Unknown param type for " + name);
        return 0;
    }
    HostRead def(*this, name, frame);
    // Popups are read through the slider member as well, which relies on both union members
    // keeping their value in the same place.
    const std::int32_t n = def->u.sd.value;
    // A popup counts its choices from 1, a Choice's options from 0.
    if (def.fromCheckout()) return def->param_type == PF_Param_POPUP ? n - 1 : n;
    // For a definition that was not checked out, the framework's description decides instead of
    // param_type: a stored 3 stays 3 for an Int and becomes 2 for other types.
    auto_ref<Param::Param> p = requiredParam(name);
    return dynamic_cast<Param::Int*>(p.get()) ? n : n - 1;
}

// Sums the parameter over the interval: samples at the start of each step are added up and
// multiplied by the step, then the remainder is added. Host units are converted once at the end.
// An empty interval gives 0, and a frame that is not finite throws BadValue.
double Host::integrateDoubleParam(const std::string& name, double frame0, double frame1) {
    if (frame0 == frame1) return 0.0;
    if (!std::isfinite(frame0) || !std::isfinite(frame1))
        throw Exceptions::BadValue("unknown()", kSource, __LINE__,
                                   std::isfinite(frame0) ? frame1 : frame0);
    PF_InData* in = inData();
    // The absolute value keeps the loop moving forward when the host gives a negative local step.
    const double localStep = in ? std::fabs(double(in->local_time_step)) : 0.0;
    // Without a frame duration the sum would never advance.
    if (!in || localStep == 0.0 || in->time_scale == 0) return 0.0;
    const double step = 1.0 / (double(in->time_scale) / localStep);
    double a = clampFrame(frame0);
    const double b = clampFrame(frame1);
    const std::int32_t index = paramIndex(name, true);
    auto sample = [&](double frame) {
        PF_ParamDef def{};
        // Truncation makes samples within one frame read the same host time: 2.0 and 2.7 both read
        // frame 2.
        checkoutParam(index, &def, saturatedHostTime(std::trunc(frame) * localStep),
                      in->local_time_step);
        // Read directly as a float slider, with no look at param_type, so the parameter has to be
        // of that kind.
        const double v = def.u.fs_d.value;
        checkinParam(&def);
        return v;
    };
    double sum = 0.0;
    // With a step of 0.5 over 0 to 1.2, samples are taken at 0 and 0.5. The loop ends with a at
    // 1.0, since 1.5 would pass the end.
    while (a + step <= b) {
        sum += sample(a);
        a += step;
    }
    sum *= step;
    // Measured to frame1 as given and not to the clamped b, so a stretch past the clamped end is
    // covered by a single sample taken at frame1. In the case of 0 to 1.2 the rest is 0.2.
    const double rest = frame1 - a;
    if (rest > 0) sum += sample(frame1) * rest;
    return toFrameworkUnits(name, sum);
}

Halden::Scale Host::integrateScaleParam(const std::string& name, double frame0, double frame1) {
    // No division by 100 as in getScaleParam: toFrameworkUnits has already applied 0.01 to a
    // parameter of type scale.
    return Halden::Scale(integrateDoubleParam(name, frame0, frame1));
}

double Host::differentiateDoubleParam(const std::string&, double) {
    unimplemented("differentiateDoubleParam");
}

GmVec2 Host::integrate2DDoubleParam(const std::string&, double, double) {
    unimplemented("integrate2DDoubleParam");
}

GmVec2 Host::differentiate2DDoubleParam(const std::string&, double) {
    unimplemented("differentiate2DDoubleParam");
}

void Host::getStringParam(const std::string& name, std::string& value, double frame) {
    if (readRefused("Reading String")) {
        auto_ref<Param::Param> p = requiredParam(name);
        if (auto* s = dynamic_cast<Param::String*>(p.get()))
            value = s->getDefaultValue();
        else
            unknownParamType("Unknown param type for " + name);
        return;
    }
    HostRead def(*this, name, frame);
    // A parameter with no stored handle leaves the caller's string untouched.
    if (def->u.arb_d.value) value = arbGetString(inData(), def->u.arb_d.value);
}

bool Host::getBoolParam(const std::string& name, double frame) {
    if (readRefused("Reading Bool")) {
        auto_ref<Param::Param> p = requiredParam(name);
        if (auto* b = dynamic_cast<Param::Bool*>(p.get())) return b->getDefaultValue();
        unknownParamType("getBoolParam : Unknown param type for " + name);
        return false;
    }
    HostRead def(*this, name, frame);
    return def->u.bd.value != 0;
}

PixelRGBF Host::getRGBParam(const std::string& name, double frame) {
    if (readRefused("Reading RGB")) {
        auto_ref<Param::Param> p = requiredParam(name);
        if (auto* c = dynamic_cast<Param::RGBColour*>(p.get())) return c->getDefaultValue();
        // A colour described with alpha is accepted too; its alpha is dropped.
        if (auto* c = dynamic_cast<Param::RGBAColour*>(p.get())) {
            const PixelRGBAF& d = c->getDefaultValue();
            return PixelRGBF(d.r(), d.g(), d.b());
        }
        unknownParamType("getRGBParam : Unknown param type for " + name);
        return PixelRGBF(0.f, 0.f, 0.f);
    }
    HostRead def(*this, name, frame);
    const PF_Pixel& c = def->u.cd.value;
    // Eight-bit channels are mapped to 0 to 1: 255 becomes 1.0 and 51 becomes 0.2.
    return PixelRGBF(float(c.red) / 255.0f, float(c.green) / 255.0f, float(c.blue) / 255.0f);
}

PixelRGBAF Host::getRGBAParam(const std::string& name, double frame) {
    if (readRefused("Reading RGBA")) {
        auto_ref<Param::Param> p = requiredParam(name);
        if (auto* c = dynamic_cast<Param::RGBColour*>(p.get())) {
            const PixelRGBF& d = c->getDefaultValue();
            return PixelRGBAF(d.r(), d.g(), d.b(), 0.f);
        }
        if (auto* c = dynamic_cast<Param::RGBAColour*>(p.get())) return c->getDefaultValue();
        unknownParamType("getRGBAParam : Unknown param type for " + name);
        return PixelRGBAF(0.f, 0.f, 0.f, 0.f);
    }
    HostRead def(*this, name, frame);
    const PF_Pixel& c = def->u.cd.value;
    // The host's alpha byte is not read; a colour taken from the host is given alpha 1.
    return PixelRGBAF(float(c.red) / 255.0f, float(c.green) / 255.0f, float(c.blue) / 255.0f, 1.0f);
}

// The type name alone selects the reader, and each of the two does its own check of whether the
// call may read.
GmVec2 Host::get2DDoubleParam(const std::string& name, double frame) {
    return isSliderPair(typeNameOf(name)) ? get2DDoubleSliderParam(name, frame)
                                          : get2DDoublePointParam(name, frame);
}

GmVec2 Host::get2DDoublePointParam(const std::string& name, double frame) {
    if (readRefused("Reading 2D")) {
        auto_ref<Param::Param> p = requiredParam(name);
        if (auto* pos = dynamic_cast<Param::Pos2D*>(p.get())) return pos->getDefaultValue();
        unknownParamType("get2DDoublePointParam : Unknown param type for " + name);
        return GmVec2(0.f, 0.f);
    }
    float x = 0.f, y = 0.f;
    {
        // The inner block ends the checkout before the queries for render scale and input size are
        // made.
        HostRead def(*this, name, frame);
        // Coordinates are 16.16 fixed point like the angles, so 6553600 means 100 pixels.
        x = float(def->u.td.x_value) * 1.52587890625e-05f;
        y = float(def->u.td.y_value) * 1.52587890625e-05f;
    }
    const GmVec2 scale = getRenderScale();
    const float aspect = float(getPixelAspectRatio());
    // Undoes the render scale and applies the pixel aspect, on x only: x 100 with aspect 2 and
    // scale 0.5 becomes 400, while y 100 at scale 0.5 becomes 200.
    const float xs = x * (aspect / scale.x);
    const float ys = y / scale.y;
    // Used to flip y below: with a height of 1080, a host y of 200 becomes about 880. The height
    // must not be zero, because it is divided by.
    const float h = getInputSize().y;
    // The host measures y down from the top; the framework up from the bottom.
    return GmVec2(xs, (1.0f - ys / h) * h);
}

GmVec2 Host::get2DDoubleSliderParam(const std::string& name, double frame) {
    if (readRefused("Reading 2D")) {
        auto_ref<Param::Param> p = requiredParam(name);
        if (isSliderPair(p->typeName()))
            if (auto* d = dynamic_cast<Param::Double2*>(p.get())) return d->getDefaultValue();
        unknownParamType("get2DDoubleSliderParam : Unknown param type for " + name);
        return GmVec2(0.f, 0.f);
    }
    // The type name is the key to the table of suffixes under which the host keeps the two
    // sliders.
    auto_ref<Param::Param> p = requiredParam(name);
    const SubParamTable* table = subParamTable();
    const SubParamTable::Entry* entry = table ? table->find(p->typeName()) : nullptr;
    // Two suffixes are needed, the value's first and the percentage's second; a missing table, an
    // unknown type or a shorter list ends in ParamUndefined.
    if (!entry || entry->names.size() < 2)
        throw Exceptions::Param::ParamUndefined("unknown()", kSource, __LINE__, name);
    const double v = getDoubleParam(name + entry->names[0], frame);
    const double percent = getDoubleParam(name + entry->names[1], frame);
    float x = float(v), y = float(v);
    // The sign selects the side that shrinks. A value of 200 with 25 percent gives about (200,
    // 150), with -25 percent about (150, 200), and with 0 both sides stay 200.
    const double s = percent * double(0.01f);
    if (s > 0)
        y = float((1.0 - std::fabs(s)) * x);
    else if (s < 0)
        x = float((1.0 - std::fabs(s)) * x);
    return GmVec2(x, y);
}

GmBox2 Host::getRectDParam(const std::string& name, double frame) {
    if (readRefused("Reading RectD")) {
        auto_ref<Param::Param> p = requiredParam(name);
        if (auto* r = dynamic_cast<Param::RectD*>(p.get())) return r->getDefaultValue();
        unknownParamType("getRectDParam : Unknown param type for " + name);
        return GmBox2(0.f, 0.f, 0.f, 0.f);
    }
    // A rectangle is kept as two sub-parameters for its corners. The box takes x0, x1, y0, y1, so
    // BL (10, 20) and TR (110, 70) become (10, 110, 20, 70).
    const GmVec2 bl = get2DDoubleParam(name + "BL", frame);
    const GmVec2 tr = get2DDoubleParam(name + "TR", frame);
    return GmBox2(bl.x, tr.x, bl.y, tr.y);
}

// Gathers a camera from sub-parameters whose names are the camera's name plus a suffix, such as
// TransX. There is no check here of whether the call may read: getDoubleParam, getAngleParam and
// getIntParam each make it for their own part.
Halden::CameraValue Host::getCameraParam(const std::string& name, double frame) {
    const GmVec2 scale = getRenderScale();
    const double aspect = getPixelAspectRatio();
    PF_InData* in = inData();
    Halden::CameraValue c;
    if (in) {
        // Cut to whole pixels: a width of 1921 at scale 0.5 gives 960. Without input data the size
        // keeps its initial value.
        c.imageSize[0] = float(int(float(in->width) * scale.x));
        c.imageSize[1] = float(int(float(in->height) * scale.y));
    }
    const char* const axes[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i)
        c.translation[i] = float(getDoubleParam(name + "Trans" + axes[i], frame));
    // The host holds radians through the angle reader; the record degrees.
    for (int i = 0; i < 3; ++i)
        c.rotation[i] = float(double(getAngleParam(name + "Rot" + axes[i], frame)) / kPi * 180.0);
    c.focalLength = getDoubleParam(name + "FocalLength", frame);
    c.filmBack[0] = float(getDoubleParam(name + "FilmBackX", frame));
    c.filmBack[1] = float(getDoubleParam(name + "FilmBackY", frame));
    c.centrePtShift[0] = float(getDoubleParam(name + "CPShiftX", frame));
    c.centrePtShift[1] = float(getDoubleParam(name + "CPShiftY", frame));
    c.windowScale[0] = float(getDoubleParam(name + "WinScaleX", frame));
    c.windowScale[1] = float(getDoubleParam(name + "WinScaleY", frame));
    c.units = getIntParam(name + "Units", frame);
    c.flag = 1;
    c.pixelAspect = double(float(aspect));
    return c;
}

GmVec3 Host::get3DDoubleParam(const std::string&, double) {
    unimplemented("get3DDoubleParam");
}

KvRectI Host::getRectIParam(const std::string&, double) {
    unimplemented("getRectIParam");
}

KvColGradDescription Host::getGradParam(const std::string&, double) {
    unimplemented("getGradParam");
}

Halden::LightValue Host::getLightParam(const std::string&, double) {
    unimplemented("getLightParam");
}

void Host::setLightParam(const std::string&, const Halden::LightValue&) {
    unimplemented("setLightParam");
}

}  // namespace AfterEffects
}  // namespace Halden
