#include "kvParam.h"

#include "kvParamSet.h"
#include "kvXMLEscape.h"
#include "kvXMLParser.h"

namespace Halden {
namespace Param {

namespace {

const char* boolText(bool b) {
    return b ? "true" : "false";
}

// The owning set's format range; a parameter outside any set has none.
GmBox2 formatRangeOf(const ParamSet* set) {
    if (!set)
        throw Exceptions::NullPointer("unknown()", "Core/Parameter/src/kvParam", __LINE__,
                                      "owning parameter set");
    return const_cast<ParamSet*>(set)->getFormatRange();
}

// (0, 0) to the owning set's format width and height.
void formatSizeRange(const ParamSet* set, GmVec2& low, GmVec2& high) {
    GmBox2 r = formatRangeOf(set);
    low = GmVec2(0.0f, 0.0f);
    high = GmVec2(r.x1 - r.x0, r.y1 - r.y0);
}

// The point a normalised n stands for in the range from low to high.
double atFraction(double low, double high, double n) {
    return low + (high - low) * n;
}
GmVec2 atFraction(const GmVec2& low, const GmVec2& high, const GmVec2& n) {
    return GmVec2(low.x + (high.x - low.x) * n.x, low.y + (high.y - low.y) * n.y);
}

// The hard bounds of a spatial parameter, each normalised bound replacing the
// pixel bound of its side; the spatial range is asked for only when a
// normalised bound is set. B is the bound type.
template <class B, class P, class T>
T clampSpatial(const P& p, const T& v) {
    B low{}, high{};
    if (p.hasNormalisedMin || p.hasNormalisedMax) p.getSpatialRange(low, high);
    bool hasUpper = p.hasNormalisedMax || p.hasMax;
    B upper = p.hasNormalisedMax ? atFraction(low, high, p.normalisedMax) : p.max;
    bool hasLower = p.hasNormalisedMin || p.hasMin;
    B lower = p.hasNormalisedMin ? atFraction(low, high, p.normalisedMin) : p.min;
    return Detail::clampValue(v, hasLower, lower, hasUpper, upper);
}

// The head, " default='...' " in the full form and " value='...' ", each value
// written as text(value) writes it; the caller ends the element.
template <class P, class Text>
void writeDefaultAndValue(const P& param, std::ostream& os, bool full, Text text) {
    param.writeXMLHead(os, full);
    if (full) os << " default='" << text(param.defaultValue) << "' ";
    os << " value='" << text(param.value) << "' ";
}

// A value as it streams.
struct AsStreamed {
    template <class T>
    const T& operator()(const T& v) const {
        return v;
    }
};

}  // namespace

// ---- Param -----------------------------------------------------------------

Param::Param(const std::string& name)
    : HostedObject(name),
      secret(false),
      enabled(true),
      significant(true),
      animatable(true),
      persistant(true),
      readonly(false),
      undoable(true),
      pluginKeyFrameable(false),
      layoutSpace(0),
      paramSet(nullptr) {}

Param::~Param() {}

void Param::writeXMLAttributes(std::ostream& os, bool full) const {
    HostedObject::writeXMLAttributes(os, full);
    if (!full) return;
    if (secret) os << "secret='true' ";
    os << "enabled='" << boolText(enabled) << "' ";
    os << "significant='" << boolText(significant) << "' ";
    os << "animatable='" << boolText(animatable) << "' ";
    os << "persistant='" << boolText(persistant) << "' ";
    os << "undoable='" << boolText(undoable) << "' ";
    os << "pluginKeyFrameable='" << boolText(pluginKeyFrameable) << "' ";
    if (!scriptdefault.getText().empty())
        os << "scriptdefault='" << xmlEscape(scriptdefault.getText()) << "' ";
}

void Param::readXMLAttributes(AttributeSet& attributes) {
    HostedObject::readXMLAttributes(attributes);
    // A fixed set keeps every flag and the script default.
    if (paramSet && paramSet->isFixed()) return;
    attributes.getBool("secret", secret);
    attributes.getBool("significant", significant);
    attributes.getBool("animatable", animatable);
    attributes.getBool("enabled", enabled);
    attributes.getBool("persistant", persistant);
    attributes.getBool("undoable", undoable);
    attributes.getBool("pluginKeyFrameable", pluginKeyFrameable);
    std::string text;
    if (attributes.getString("scriptdefault", text) && !text.empty()) scriptdefault.set(text);
    attributes.getBool("readonly", readonly);
}

void Param::setParamSet(ParamSet* set) {
    if (set != paramSet) paramSet = set;
}

void Param::writeXMLHead(std::ostream& os, bool full) const {
    os << "  <" << typeName();
    writeXMLAttributes(os, full);
}

void Param::setEnabled(bool flag) {
    enabled = flag;
    if (isHosted()) getHost()->setEnabled(name, flag);
}

bool Param::isSetFixed() const {
    return paramSet && paramSet->isFixed();
}

NamedParamSetI* Param::getHost() const {
    return paramSet ? paramSet->getHost() : nullptr;
}

bool Param::isHosted() const {
    return valid && getHost() != nullptr;
}

bool Param::isAnimated() const {
    return isHosted() && getHost()->isAnimated(name);
}

std::int64_t Param::getNumKeys() const {
    return isHosted() ? getHost()->getNumKeys(name) : 0;
}

void Param::deleteKey(std::int32_t keyIndex) {
    if (isHosted()) getHost()->deleteKey(name, keyIndex);
}

void Param::deleteKeyAtTime(double frame) {
    if (isHosted()) getHost()->deleteKeyAtTime(name, frame);
}

bool Param::hasKeyAt(double frame) const {
    return isHosted() && getHost()->hasKeyAt(name, frame);
}

void Param::deleteAllKeys() {
    if (isHosted()) getHost()->deleteAllKeys(name);
}

double Param::getKeyTime(std::int32_t keyIndex) const {
    return isHosted() ? getHost()->getKeyTime(name, keyIndex) : 0.0;
}

bool Param::findKeyTime(double frame, std::int32_t direction, double& keyFrame) const {
    return isHosted() && getHost()->findKeyTime(name, frame, direction, keyFrame);
}

void Param::setNextKeyTime(double frame) {
    if (isHosted()) getHost()->setNextKeyTime(name, frame);
}

double Param::getCurrentTime() const {
    return paramSet ? paramSet->currentTime() : 0.0;
}

// ---- Int -------------------------------------------------------------------

Int::Int(const std::string& name)
    : BoundParamTemplate<int, int>(name, 0, -2147483647 - 1, 2147483647, 2147483647, 1) {}

int Int::readFromHost(double frame) {
    return getHost()->getIntParam(name, frame);
}

void Int::writeToHost(const int& v) {
    getHost()->setIntParam(name, clamp(v));
}

void Int::writeXML(std::ostream& os, bool full) const {
    writeValueXML(os, full);
}

const std::string& Int::typeName() const {
    static const std::string n("int");
    return n;
}

// ---- Double and its kinds ----------------------------------------------------

Double::Double(const std::string& name, DoubleKind kind)
    : BoundParamTemplate<double, double>(name, 0.0, -2147483648.0, 2147483647.0, 2147483647.0, 1.0),
      kind(kind) {}

double Double::readFromHost(double frame) {
    return getHost()->getDoubleParam(name, frame);
}

void Double::writeToHost(const double& v) {
    getHost()->setDoubleParam(name, clamp(v));
}

void Double::writeXML(std::ostream& os, bool full) const {
    writeValueXML(os, full);
}

const std::string& Double::typeName() const {
    static const std::string n("double");
    return n;
}

double Double::integrate(double frame0, double frame1) {
    if (isHosted()) return getHost()->integrateDoubleParam(name, frame0, frame1);
    return (frame1 - frame0) * value;
}

double Double::differentiate(double frame) {
    if (isHosted()) return getHost()->differentiateDoubleParam(name, frame);
    return 0.0;
}

const std::string& Scale::typeName() const {
    static const std::string n("scale");
    return n;
}

const std::string& Angle::typeName() const {
    static const std::string n("angle");
    return n;
}

const std::string& TimePos::typeName() const {
    static const std::string n("timepos");
    return n;
}

const std::string& TimeSize::typeName() const {
    static const std::string n("timesize");
    return n;
}

// ---- Spatial doubles -----------------------------------------------------------

DoubleSpatialParam::DoubleSpatialParam(const std::string& name, DoubleKind kind)
    : Double(name, kind), SpatialParam<double, double>(0.0, 0.0, 1.0) {}

void DoubleSpatialParam::setNormalisedValue(double normalised) {
    double low, high;
    getSpatialRange(low, high);
    setValue(atFraction(low, high, normalised));
}

void DoubleSpatialParam::readXMLAttributes(AttributeSet& attributes) {
    double normalised = 0.0;
    // First, so that a "value" or "default" read below replaces the result.
    if (readNormalisedValue(attributes, normalised)) setNormalisedValue(normalised);
    Double::readXMLAttributes(attributes);
    readNormalisedAttributes(attributes);
}

void DoubleSpatialParam::setToDefault() {
    if (useNormalisedDefault) setNormalisedValue(normalisedDefault);
}

double DoubleSpatialParam::clamp(const double& v) const {
    return clampSpatial<double>(*this, v);
}

void DoubleSpatialParam::writeXML(std::ostream& os, bool full) const {
    writeXMLHead(os, full);
    writeValueAttributes(os, full);
    writeNormalisedAttributes(os, full);
    os << "/>\n";
}

const std::string& XSize::typeName() const {
    static const std::string n("xsize");
    return n;
}

void XSize::getSpatialRange(double& low, double& high) const {
    GmBox2 r = formatRangeOf(paramSet);
    low = 0.0;
    high = r.x1 - r.x0;
}

const std::string& YSize::typeName() const {
    static const std::string n("ysize");
    return n;
}

void YSize::getSpatialRange(double& low, double& high) const {
    GmBox2 r = formatRangeOf(paramSet);
    low = 0.0;
    high = r.y1 - r.y0;
}

const std::string& XPos::typeName() const {
    static const std::string n("xpos");
    return n;
}

void XPos::getSpatialRange(double& low, double& high) const {
    GmBox2 r = formatRangeOf(paramSet);
    low = r.x0;
    high = r.x1;
}

const std::string& YPos::typeName() const {
    static const std::string n("ypos");
    return n;
}

void YPos::getSpatialRange(double& low, double& high) const {
    GmBox2 r = formatRangeOf(paramSet);
    low = r.y0;
    high = r.y1;
}

// ---- Double2 and its kinds -------------------------------------------------------

Double2::Double2(const std::string& name, Double2Kind kind)
    : BoundParamTemplate<GmVec2, GmVec2>(name, GmVec2(), GmVec2(-2147483648.0f, -2147483648.0f),
                                         GmVec2(2147483648.0f, 2147483648.0f),
                                         GmVec2(-2147483648.0f, -2147483648.0f),
                                         GmVec2(2147483648.0f, 2147483648.0f)),
      kind(kind) {}

GmVec2 Double2::readFromHost(double frame) {
    return getHost()->get2DDoubleParam(name, frame);
}

void Double2::writeToHost(const GmVec2& v) {
    getHost()->set2DDoubleParam(name, clamp(v));
}

void Double2::writeXML(std::ostream& os, bool full) const {
    writeValueXML(os, full);
}

const std::string& Double2::typeName() const {
    static const std::string n("double2");
    return n;
}

GmVec2 Double2::integrate(double frame0, double frame1) {
    if (isHosted()) return getHost()->integrate2DDoubleParam(name, frame0, frame1);
    float span = static_cast<float>(frame1 - frame0);
    return GmVec2(span * value.x, span * value.y);
}

GmVec2 Double2::differentiate(double frame) {
    if (isHosted()) return getHost()->differentiate2DDoubleParam(name, frame);
    return GmVec2(0.0f, 0.0f);
}

const std::string& Scale2D::typeName() const {
    static const std::string n("scale2d");
    return n;
}

const std::string& Angle2D::typeName() const {
    static const std::string n("angle2d");
    return n;
}

// ---- Spatial vectors ------------------------------------------------------------

Double2SpatialParam::Double2SpatialParam(const std::string& name, Double2Kind kind)
    : Double2(name, kind),
      SpatialParam<GmVec2, GmVec2>(GmVec2(0.0f, 0.0f), GmVec2(0.0f, 0.0f), GmVec2(1.0f, 1.0f)) {}

void Double2SpatialParam::setNormalisedValue(GmVec2 n) {
    GmVec2 low, high;
    getSpatialRange(low, high);
    setValue(atFraction(low, high, n));
}

void Double2SpatialParam::readXMLAttributes(AttributeSet& attributes) {
    GmVec2 normalised;
    if (readNormalisedValue(attributes, normalised)) setNormalisedValue(normalised);
    Double2::readXMLAttributes(attributes);
    readNormalisedAttributes(attributes);
}

void Double2SpatialParam::setToDefault() {
    if (useNormalisedDefault) setNormalisedValue(normalisedDefault);
}

GmVec2 Double2SpatialParam::clamp(const GmVec2& v) const {
    return clampSpatial<GmVec2>(*this, v);
}

void Double2SpatialParam::writeXML(std::ostream& os, bool full) const {
    writeXMLHead(os, full);
    writeValueAttributes(os, full);
    writeNormalisedAttributes(os, full);
    os << "/>\n";
}

const std::string& Size2D::typeName() const {
    static const std::string n("size2d");
    return n;
}

void Size2D::getSpatialRange(GmVec2& low, GmVec2& high) const {
    formatSizeRange(paramSet, low, high);
}

const std::string& Radius2D::typeName() const {
    static const std::string n("radius2d");
    return n;
}

void Radius2D::getSpatialRange(GmVec2& low, GmVec2& high) const {
    formatSizeRange(paramSet, low, high);
}

const std::string& Pos2D::typeName() const {
    static const std::string n("pos2d");
    return n;
}

void Pos2D::getSpatialRange(GmVec2& low, GmVec2& high) const {
    GmBox2 r = formatRangeOf(paramSet);
    low = GmVec2(r.x0, r.y0);
    high = GmVec2(r.x1, r.y1);
}

// ---- Double3 -----------------------------------------------------------------

Double3::Double3(const std::string& name)
    : BoundParamTemplate<GmVec3, GmVec3>(name, GmVec3(),
                                         GmVec3(-2147483648.0f, -2147483648.0f, -2147483648.0f),
                                         GmVec3(2147483648.0f, 2147483648.0f, 2147483648.0f),
                                         GmVec3(-2147483648.0f, -2147483648.0f, -2147483648.0f),
                                         GmVec3(2147483648.0f, 2147483648.0f, 2147483648.0f)) {}

GmVec3 Double3::readFromHost(double frame) {
    return getHost()->get3DDoubleParam(name, frame);
}

void Double3::writeToHost(const GmVec3& v) {
    getHost()->set3DDoubleParam(name, clamp(v));
}

void Double3::writeXML(std::ostream& os, bool full) const {
    writeValueXML(os, full);
}

const std::string& Double3::typeName() const {
    static const std::string n("double3");
    return n;
}

// Fixed positions: error reports are matched on them.
GmVec3 Double3::integrate(double, double) {
    throw Exceptions::FunctionUnimplemented("unknown()", "Core/Parameter/src/kvParam", 1018,
                                            "Halden::Param::Double3::integrate()");
}

GmVec3 Double3::differentiate(double) {
    throw Exceptions::FunctionUnimplemented("unknown()", "Core/Parameter/src/kvParam", 1013,
                                            "Halden::Param::Double3::differentiate()");
}

// ---- RectD -------------------------------------------------------------------

RectD::RectD(const std::string& name)
    : BoundParamTemplate<GmBox2, GmVec2>(name, GmBox2(), GmVec2(-2147483648.0f, -2147483648.0f),
                                         GmVec2(2147483648.0f, 2147483648.0f),
                                         GmVec2(-2147483648.0f, -2147483648.0f),
                                         GmVec2(2147483648.0f, 2147483648.0f)),
      SpatialParam<GmBox2, GmVec2>(GmBox2(), GmVec2(0.0f, 0.0f), GmVec2(1.0f, 1.0f)) {}

GmBox2 RectD::readFromHost(double frame) {
    GmBox2 b = getHost()->getRectDParam(name, frame);
    if (b.x0 > b.x1) std::swap(b.x0, b.x1);
    if (b.y0 > b.y1) std::swap(b.y0, b.y1);
    return b;
}

void RectD::writeToHost(const GmBox2& v) {
    getHost()->setRectDParam(name, clamp(v));
}

void RectD::writeXML(std::ostream& os, bool full) const {
    writeXMLHead(os, full);
    writeValueAttributes(os, full);
    writeNormalisedAttributes(os, full);
    os << "/>\n";
}

const std::string& RectD::typeName() const {
    static const std::string n("rectd");
    return n;
}

void RectD::readXMLAttributes(AttributeSet& attributes) {
    BoundParamTemplate<GmBox2, GmVec2>::readXMLAttributes(attributes);
    readNormalisedAttributes(attributes);
    // Last, after the read-only flag is restored: on a rectangle the
    // normalised value wins over "value" and "default".
    GmBox2 normalised;
    if (readNormalisedValue(attributes, normalised)) setValue(fromNormalised(normalised));
}

void RectD::setToDefault() {
    if (useNormalisedDefault) setNormalisedValue(normalisedDefault);
}

GmBox2 RectD::clamp(const GmBox2& v) const {
    return clampSpatial<GmVec2>(*this, v);
}

void RectD::getSpatialRange(GmVec2& low, GmVec2& high) const {
    formatSizeRange(paramSet, low, high);
}

GmBox2 RectD::fromNormalised(const GmBox2& n) const {
    GmBox2 r = formatRangeOf(paramSet);
    float w = r.x1 - r.x0;
    float h = r.y1 - r.y0;
    return GmBox2(n.x0 * w + r.x0, n.x1 * w + r.x0, n.y0 * h + r.y0, n.y1 * h + r.y0);
}

void RectD::setNormalisedValue(const GmBox2& normalised) {
    setValue(fromNormalised(normalised));
}

// ---- RectI -------------------------------------------------------------------

RectI::RectI(const std::string& name)
    : BoundParamTemplate<KvRectI, KvPointI>(
          name, KvRectI(), KvPointI(-2147483647 - 1, -2147483647 - 1),
          KvPointI(2147483647, 2147483647), KvPointI(0, 0), KvPointI(1, 1)) {
    hasVisualMin = true;
    hasVisualMax = true;
}

KvRectI RectI::readFromHost(double frame) {
    return getHost()->getRectIParam(name, frame);
}

void RectI::writeToHost(const KvRectI& v) {
    getHost()->setRectIParam(name, clamp(v));
}

void RectI::writeXML(std::ostream& os, bool full) const {
    writeValueXML(os, full);
}

const std::string& RectI::typeName() const {
    static const std::string n("recti");
    return n;
}

// ---- PushButton ----------------------------------------------------------------

PushButton::PushButton(const std::string& name) : Param(name) {
    significant = false;
    animatable = false;
    persistant = false;
}

void PushButton::writeXML(std::ostream& os, bool full) const {
    writeXMLHead(os, full);
    os << "/>\n";
}

const std::string& PushButton::typeName() const {
    static const std::string n("pushbutton");
    return n;
}

// ---- Bool ----------------------------------------------------------------------

Bool::Bool(const std::string& name) : ValueReturningParamTemplate<bool>(name, false) {
    animatable = false;
}

bool Bool::readFromHost(double frame) {
    return getHost()->getBoolParam(name, frame);
}

void Bool::writeToHost(const bool& v) {
    getHost()->setBoolParam(name, v);
}

void Bool::writeXML(std::ostream& os, bool full) const {
    writeDefaultAndValue(*this, os, full, boolText);
    os << "/>\n";
}

const std::string& Bool::typeName() const {
    static const std::string n("bool");
    return n;
}

bool Bool::parseInto(const std::string& text, bool& out) const {
    out = XML::parseBool(text.c_str());
    return true;
}

// ---- String --------------------------------------------------------------------

String::String(const std::string& name)
    : ValueParamTemplate<std::string>(name, std::string()), type("single-line") {}

void String::writeToHost(const std::string& v) {
    getHost()->setStringParam(name, v);
}

void String::readFromHost(std::string& into, double frame) {
    getHost()->getStringParam(name, into, frame);
}

void String::readXMLAttributes(AttributeSet& attributes) {
    HostedObject::readXMLAttributes(attributes);
    attributes.getString("type", type);
    attributes.getBool("secret", secret);
    attributes.getBool("significant", significant);
    attributes.getString("default", defaultValue);
}

void String::writeXML(std::ostream& os, bool full) const {
    writeDefaultAndValue(*this, os, full, xmlEscape);
    os << " type='" << xmlEscape(type) << "' />\n";
}

const std::string& String::typeName() const {
    static const std::string n("string");
    return n;
}

// ---- Custom --------------------------------------------------------------------

Custom::Custom(const std::string& name)
    : ValueParamTemplate<std::string>(name, std::string()), hash(8) {}

void Custom::writeToHost(const std::string& v) {
    getHost()->setCustomParam(name, v);
}

void Custom::setValue(const std::string& v) {
    if (readonly) return;
    value = v;
    hash.reset();
    hash.add(value);
    if (hosted && isHosted()) writeToHost(v);
}

void Custom::getValue(std::string& into, double frame) {
    if (isHosted()) getHost()->getCustomParam(name, value, frame);
    into = value;
}

void Custom::writeXML(std::ostream& os, bool full) const {
    writeDefaultAndValue(*this, os, full, xmlEscape);
    os << "/>\n";
}

const std::string& Custom::typeName() const {
    static const std::string n("custom");
    return n;
}

// ---- Colours -------------------------------------------------------------------

namespace {

// Every channel followed by a blank.
template <class P>
struct Channels {
    const P& pixel;
};

template <class P>
std::ostream& operator<<(std::ostream& os, Channels<P> c) {
    for (int i = 0; i < P::kChannels; ++i) os << c.pixel.v[i] << ' ';
    return os;
}

template <class P>
Channels<P> channels(const P& p) {
    return Channels<P>{p};
}

}  // namespace

RGBColour::RGBColour(const std::string& name)
    : ValueReturningParamTemplate<PixelRGBF>(name, PixelRGBF(0.0f, 0.0f, 0.0f)) {}

PixelRGBF RGBColour::readFromHost(double frame) {
    return getHost()->getRGBParam(name, frame);
}

void RGBColour::writeToHost(const PixelRGBF& v) {
    getHost()->setRGBParam(name, v);
}

void RGBColour::writeXML(std::ostream& os, bool full) const {
    writeDefaultAndValue(*this, os, full, channels<PixelRGBF>);
    os << "/>\n";
}

const std::string& RGBColour::typeName() const {
    static const std::string n("rgb");
    return n;
}

RGBAColour::RGBAColour(const std::string& name)
    : ValueReturningParamTemplate<PixelRGBAF>(name, PixelRGBAF(0.0f, 0.0f, 0.0f, 0.0f)) {}

PixelRGBAF RGBAColour::readFromHost(double frame) {
    return getHost()->getRGBAParam(name, frame);
}

void RGBAColour::writeToHost(const PixelRGBAF& v) {
    getHost()->setRGBAParam(name, v);
}

void RGBAColour::writeXML(std::ostream& os, bool full) const {
    writeDefaultAndValue(*this, os, full, channels<PixelRGBAF>);
    os << "/>\n";
}

const std::string& RGBAColour::typeName() const {
    static const std::string n("rgba");
    return n;
}

// ---- View selectors --------------------------------------------------------------

namespace {
// Made at load time, as the host's description tables expect.
const std::string viewChooserTypeName("viewchooser");
const std::string viewPairTypeName("viewpair");
}  // namespace

ViewChooser::ViewChooser(const std::string& name)
    : ValueReturningParamTemplate<int>(name, 0), viewHost(nullptr) {}

int ViewChooser::readFromHost(double) {
    return viewHost ? viewHost->getView() : 0;
}

void ViewChooser::writeToHost(const int& v) {
    if (viewHost) viewHost->setView(v);
}

void ViewChooser::writeXML(std::ostream& os, bool full) const {
    writeDefaultAndValue(*this, os, full, AsStreamed());
    os << "/>\n";
}

const std::string& ViewChooser::typeName() const {
    return viewChooserTypeName;
}

ViewPair::ViewPair(const std::string& name)
    : ValueReturningParamTemplate<Tuple2<int>>(name, Tuple2<int>(0, 1)), viewHost(nullptr) {}

Tuple2<int> ViewPair::readFromHost(double) {
    Tuple2<int> views(0, 0);
    if (viewHost) viewHost->getViews(views.first, views.second);
    return views;
}

void ViewPair::writeToHost(const Tuple2<int>& v) {
    if (viewHost) viewHost->setViews(v.first, v.second);
}

void ViewPair::writeXML(std::ostream& os, bool full) const {
    writeDefaultAndValue(*this, os, full, AsStreamed());
    os << "/>\n";
}

const std::string& ViewPair::typeName() const {
    return viewPairTypeName;
}

}  // namespace Param
}  // namespace Halden
