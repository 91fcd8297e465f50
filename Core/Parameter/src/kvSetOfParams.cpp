/*
 * Gives access to parameters by name: a call finds the parameter, checks its class and passes the
 * work on to it. Typed reads and writes go through getTypedParam, mostly by way of typed, and the
 * reads without a frame use currentTime(). The normalised reads scale spatial values by the format
 * range. Membership lives in params, and each parameter added gets a link back to the set, which
 * removeParam and the destructor clear. A fixed set refuses to add or remove parameters.
 */
#include "kvParamSet.h"

#include "kvParamChoice.h"
#include "kvParamGrad.h"
#include "kvParamRoto.h"

namespace Halden {
namespace Param {

// A new set has no host and is open to new parameters.
ParamSet::ParamSet() : host(nullptr), fixed(false) {}

ParamSet::~ParamSet() {
    // A parameter still held elsewhere must not keep a link to a dead set.
    const HostedSet<Param>::List& list = params.list();
    // The owner test leaves a parameter alone if it has since been given to another set.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->getParamSet() == this) list[i]->setParamSet(nullptr);
    // The name map is walked as well, to reach a parameter that it holds and the list does not.
    // One already handled above has a null owner by now and is passed over.
    for (const auto& entry : params.nameMap())
        if (entry.second->getParamSet() == this) entry.second->setParamSet(nullptr);
}

// ---- State and keyframes ------------------------------------------------------

void ParamSet::setEnabled(const std::string& name, bool enabled) {
    auto_ref<Param> param = lookup(name);
    // An unknown name is ignored here, while the keyframe calls below use require and raise an
    // error for it.
    if (param) param->setEnabled(enabled);
}

bool ParamSet::hasParam(const std::string& name) {
    return params.contains(name);
}

bool ParamSet::isAnimated(const std::string& name) {
    // An absent name raises ObjectUndefined inside require, so the result can be used without a
    // null test. The other keyframe calls rely on the same rule.
    return require(name)->isAnimated();
}

std::int64_t ParamSet::getNumKeys(const std::string& name) {
    return require(name)->getNumKeys();
}

void ParamSet::deleteKey(const std::string& name, std::int32_t keyIndex) {
    require(name)->deleteKey(keyIndex);
}

void ParamSet::deleteKeyAtTime(const std::string& name, double frame) {
    require(name)->deleteKeyAtTime(frame);
}

bool ParamSet::hasKeyAt(const std::string& name, double frame) {
    return require(name)->hasKeyAt(frame);
}

void ParamSet::deleteAllKeys(const std::string& name) {
    require(name)->deleteAllKeys();
}

double ParamSet::getKeyTime(const std::string& name, std::int32_t keyIndex) {
    return require(name)->getKeyTime(keyIndex);
}

bool ParamSet::findKeyTime(const std::string& name, double frame, std::int32_t direction,
                           double& keyFrame) {
    return require(name)->findKeyTime(frame, direction, keyFrame);
}

void ParamSet::setNextKeyTime(const std::string& name, double frame) {
    require(name)->setNextKeyTime(frame);
}

// ---- Typed reads -------------------------------------------------------------------

namespace {

const double kPi = 3.141592653589793;

// The parameter of name as T; ParamUndefined or ParamWrongType with the name.
template <class T>
T& typed(const ParamSet& set, const std::string& name) {
    T* param = nullptr;
    // With the last argument true a failure throws instead of returning, so param is set when it
    // is dereferenced. The returned reference stays valid as long as the set keeps the parameter.
    set.getTypedParam(name, param, true);
    return *param;
}

}  // namespace

double ParamSet::getDoubleParam(const std::string& name, double frame) {
    return typed<Double>(*this, name).getValue(frame);
}

Halden::Scale ParamSet::getScaleParam(const std::string& name, double frame) {
    return Halden::Scale(typed<Scale>(*this, name).getValue(frame));
}

// The parameter holds degrees and the caller gets radians: 90 / 180 * pi is about 1.5708.
Halden::Angle ParamSet::getAngleParam(const std::string& name, double frame) {
    // Divided first, then multiplied: the order fixes the last bit.
    return Halden::Angle(typed<Angle>(*this, name).getValue(frame) / 180.0 * kPi);
}

std::int32_t ParamSet::getIntParam(const std::string& name, double frame) {
    // Tries the three classes that can stand for an integer, without raising an error in between;
    // a Bool reads as 0 or 1. A name of some other class ends in ParamUndefined, just like an
    // absent one.
    Int* integer = nullptr;
    if (getTypedParam(name, integer, false)) return integer->getValue(frame);
    Choice* choice = nullptr;
    if (getTypedParam(name, choice, false)) return choice->getValue(frame);
    Bool* flag = nullptr;
    if (getTypedParam(name, flag, false)) return flag->getValue(frame) ? 1 : 0;
    throw Exceptions::Param::ParamUndefined("unknown()", "Core/Parameter/src/kvSetOfParams", 228,
                                            name);
}

void ParamSet::getStringParam(const std::string& name, std::string& value, double frame) {
    String& param = typed<String>(*this, name);
    // A hosted string is first fetched into the parameter's own value, so this read also updates
    // the stored text. Without a host the stored text is returned as it is.
    if (param.isHosted()) param.readFromHost(param.value, frame);
    value = param.value;
}

void ParamSet::getCustomParam(const std::string& name, std::string& value, double frame) {
    typed<Custom>(*this, name).getValue(value, frame);
}

bool ParamSet::getBoolParam(const std::string& name, double frame) {
    return typed<Bool>(*this, name).getValue(frame);
}

PixelRGBF ParamSet::getRGBParam(const std::string& name, double frame) {
    return typed<RGBColour>(*this, name).getValue(frame);
}

PixelRGBAF ParamSet::getRGBAParam(const std::string& name, double frame) {
    return typed<RGBAColour>(*this, name).getValue(frame);
}

GmVec2 ParamSet::get2DDoubleParam(const std::string& name, double frame) {
    return typed<Double2>(*this, name).getValue(frame);
}

GmVec3 ParamSet::get3DDoubleParam(const std::string& name, double frame) {
    return typed<Double3>(*this, name).getValue(frame);
}

GmBox2 ParamSet::getRectDParam(const std::string& name, double frame) {
    return typed<RectD>(*this, name).getValue(frame);
}

KvRectI ParamSet::getRectIParam(const std::string& name, double frame) {
    return typed<RectI>(*this, name).getValue(frame);
}

// ---- Composite reads, integrals and derivatives --------------------------------------

Roto* ParamSet::getRotoParam(const std::string& name) {
    // Hands out the parameter itself, not a copy. The set remains the owner, so the caller must
    // not delete it.
    return &typed<Roto>(*this, name);
}

KvColGradDescription ParamSet::getGradParam(const std::string& name, double frame) {
    return typed<Grad>(*this, name).getValue(frame);
}

Halden::LightValue ParamSet::getLightParam(const std::string& name, double frame) {
    return typed<Light>(*this, name).getValue(frame);
}

Halden::CameraValue ParamSet::getCameraParam(const std::string& name, double frame) {
    return typed<Camera>(*this, name).getValue(frame);
}

double ParamSet::integrateDoubleParam(const std::string& name, double frame0, double frame1) {
    return typed<Double>(*this, name).integrate(frame0, frame1);
}

Halden::Scale ParamSet::integrateScaleParam(const std::string& name, double frame0, double frame1) {
    // A scale is a double to the host: its integral comes from the host's
    // integrateDoubleParam.
    return Halden::Scale(typed<Scale>(*this, name).integrate(frame0, frame1));
}

double ParamSet::differentiateDoubleParam(const std::string& name, double frame) {
    return typed<Double>(*this, name).differentiate(frame);
}

GmVec2 ParamSet::integrate2DDoubleParam(const std::string& name, double frame0, double frame1) {
    return typed<Double2>(*this, name).integrate(frame0, frame1);
}

GmVec2 ParamSet::differentiate2DDoubleParam(const std::string& name, double frame) {
    return typed<Double2>(*this, name).differentiate(frame);
}

// ---- Typed writes ---------------------------------------------------------------------
// The set only finds the parameter: the parameter decides whether to store
// (read-only values refuse) and forwards to the host; no callback fires.

void ParamSet::setDoubleParam(const std::string& name, double value) {
    typed<Double>(*this, name).setValue(value);
}

void ParamSet::setScaleParam(const std::string& name, Halden::Scale value) {
    typed<Scale>(*this, name).setValue(value.value);
}

// Takes radians and stores degrees: pi / 2 becomes 0.5 * 180 = 90.
void ParamSet::setAngleParam(const std::string& name, Halden::Angle value) {
    // The inverse of getAngleParam's conversion.
    typed<Angle>(*this, name).setValue(value.value / kPi * 180.0);
}

void ParamSet::setLightParam(const std::string& name, const Halden::LightValue& value) {
    typed<Light>(*this, name).setValue(value);
}

void ParamSet::setCameraParam(const std::string& name, const Halden::CameraValue& value) {
    typed<Camera>(*this, name).setValue(value);
}

void ParamSet::setIntParam(const std::string& name, std::int32_t value) {
    // An absent name's ObjectUndefined is let through as the collection raises it.
    auto_ref<Param> param = require(name);
    // Accepts the same three classes as getIntParam. The cast tells them apart at run time, and
    // the first match stores the value and returns.
    if (Int* integer = dynamic_cast<Int*>(param.get())) {
        integer->setValue(value);
        return;
    }
    if (Choice* choice = dynamic_cast<Choice*>(param.get())) {
        choice->setValue(value);  // by option value; no such option changes nothing
        return;
    }
    if (Bool* flag = dynamic_cast<Bool*>(param.get())) {
        // Any non-zero number counts as true, so writing 5 reads back as 1 through getIntParam.
        flag->setValue(value != 0);
        return;
    }
    // Reached for a parameter that exists but is none of the three classes; an absent name has
    // already thrown above.
    throw Exceptions::Param::ParamWrongType("unknown()", "Core/Parameter/src/kvSetOfParams", 418);
}

void ParamSet::setStringParam(const std::string& name, const std::string& value) {
    typed<String>(*this, name).setValue(value);
}

void ParamSet::setCustomParam(const std::string& name, const std::string& value) {
    typed<Custom>(*this, name).setValue(value);
}

void ParamSet::setBoolParam(const std::string& name, bool value) {
    typed<Bool>(*this, name).setValue(value);
}

void ParamSet::setRGBParam(const std::string& name, const PixelRGBF& value) {
    typed<RGBColour>(*this, name).setValue(value);
}

void ParamSet::setRGBAParam(const std::string& name, const PixelRGBAF& value) {
    typed<RGBAColour>(*this, name).setValue(value);
}

void ParamSet::set2DDoubleParam(const std::string& name, const GmVec2& value) {
    typed<Double2>(*this, name).setValue(value);
}

void ParamSet::set3DDoubleParam(const std::string& name, const GmVec3& value) {
    typed<Double3>(*this, name).setValue(value);
}

void ParamSet::setRectDParam(const std::string& name, const GmBox2& value) {
    typed<RectD>(*this, name).setValue(value);
}

void ParamSet::setRectIParam(const std::string& name, const KvRectI& value) {
    typed<RectI>(*this, name).setValue(value);
}

void ParamSet::setGradParam(const std::string& name, const KvColGradDescription& value) {
    typed<Grad>(*this, name).setValue(value);
}

// ---- The set's own reads ----------------------------------------------------------

std::int32_t ParamSet::getViewChooserParam(const std::string& name, double frame) {
    ViewChooser* param = nullptr;
    // An absent name or another class gives view 0 instead of an exception, unlike the typed reads
    // above.
    if (!getTypedParam(name, param, false)) return 0;
    return param->getValue(frame);
}

Tuple2<int> ParamSet::getViewPairParam(const std::string& name, double frame) {
    ViewPair* param = nullptr;
    // The fallback pair is views 0 and 1, again without an exception.
    if (!getTypedParam(name, param, false)) return Tuple2<int>(0, 1);
    return param->getValue(frame);
}

// This and the other reads without a frame name ParamSet:: explicitly, which switches off virtual
// dispatch: this class's own version runs even if a derived class overrides the one with a frame.
Halden::Scale ParamSet::getScaleParam(const std::string& name) {
    return ParamSet::getScaleParam(name, currentTime());
}
Halden::Angle ParamSet::getAngleParam(const std::string& name) {
    return ParamSet::getAngleParam(name, currentTime());
}
std::int32_t ParamSet::getIntParam(const std::string& name) {
    return ParamSet::getIntParam(name, currentTime());
}
void ParamSet::getStringParam(const std::string& name, std::string& value) {
    ParamSet::getStringParam(name, value, currentTime());
}
bool ParamSet::getBoolParam(const std::string& name) {
    return ParamSet::getBoolParam(name, currentTime());
}
PixelRGBF ParamSet::getRGBParam(const std::string& name) {
    return ParamSet::getRGBParam(name, currentTime());
}
PixelRGBAF ParamSet::getRGBAParam(const std::string& name) {
    return ParamSet::getRGBAParam(name, currentTime());
}
GmVec2 ParamSet::get2DDoubleParam(const std::string& name) {
    return ParamSet::get2DDoubleParam(name, currentTime());
}
GmVec3 ParamSet::get3DDoubleParam(const std::string& name) {
    return ParamSet::get3DDoubleParam(name, currentTime());
}
GmBox2 ParamSet::getRectDParam(const std::string& name) {
    return ParamSet::getRectDParam(name, currentTime());
}
KvRectI ParamSet::getRectIParam(const std::string& name) {
    return ParamSet::getRectIParam(name, currentTime());
}
KvColGradDescription ParamSet::getGradParam(const std::string& name) {
    return ParamSet::getGradParam(name, currentTime());
}
Halden::LightValue ParamSet::getLightParam(const std::string& name) {
    return ParamSet::getLightParam(name, currentTime());
}
Halden::CameraValue ParamSet::getCameraParam(const std::string& name) {
    return ParamSet::getCameraParam(name, currentTime());
}
double ParamSet::getDoubleParam(const std::string& name) {
    return ParamSet::getDoubleParam(name, currentTime());
}

// ---- Normalised spatial values ------------------------------------------------------

double ParamSet::getNormalisedDoubleParam(const std::string& name, double frame) {
    Double* param = nullptr;
    getTypedParam(name, param, true);
    // getFormatRange as defined in this class throws, so the normalised reads work in a derived
    // set that supplies its own range.
    GmBox2 range = getFormatRange();
    double v = param->getValue(frame);
    // The extents are held as float, while the value divided by them is a double. Changing their
    // type can change the last digits of the result.
    float w = range.x1 - range.x0;
    float h = range.y1 - range.y0;
    // A size is divided by the extent alone, a position first loses the range's origin. With x
    // from 100 to 300 the width is 200, so an XSize of 50 and an XPos of 150 both give 0.25.
    if (dynamic_cast<XSize*>(param)) return v / w;
    if (dynamic_cast<XPos*>(param)) return (v - range.x0) / w;
    if (dynamic_cast<YSize*>(param)) return v / h;
    if (dynamic_cast<YPos*>(param)) return (v - range.y0) / h;
    // A Double without a spatial class passes the lookup but has no extent to be divided by, so it
    // ends here.
    throw Exceptions::Param::ParamWrongType("unknown()", "Core/Parameter/src/kvSetOfParams", 629,
                                            name);
}

void ParamSet::setNormalisedDoubleParam(const std::string& name, double normalised) {
    // Asking for the spatial class makes the lookup itself refuse a plain Double. The conversion
    // back is left to the parameter.
    DoubleSpatialParam* param = nullptr;
    getTypedParam(name, param, true);
    param->setNormalisedValue(normalised);
}

GmVec2 ParamSet::getNormalised2DDoubleParam(const std::string& name, double frame) {
    Double2* param = nullptr;
    getTypedParam(name, param, true);
    GmBox2 range = getFormatRange();
    GmVec2 v = param->getValue(frame);
    float w = range.x1 - range.x0;
    float h = range.y1 - range.y0;
    // A radius is scaled like a size, without the origin. With a range 200 wide and 100 high, (50,
    // 50) becomes (0.25, 0.5).
    if (dynamic_cast<Size2D*>(param) || dynamic_cast<Radius2D*>(param))
        return GmVec2(v.x / w, v.y / h);
    if (dynamic_cast<Pos2D*>(param)) return GmVec2((v.x - range.x0) / w, (v.y - range.y0) / h);
    // Reached by a Double2 that is neither a size, a radius nor a position.
    throw Exceptions::Param::ParamWrongType("unknown()", "Core/Parameter/src/kvSetOfParams", 663,
                                            name);
}

void ParamSet::setNormalised2DDoubleParam(const std::string& name, GmVec2 normalised) {
    Double2SpatialParam* param = nullptr;
    getTypedParam(name, param, true);
    param->setNormalisedValue(normalised);
}

GmBox2 ParamSet::getNormalisedRectDParam(const std::string& name, double frame) {
    RectD* param = nullptr;
    getTypedParam(name, param, true);
    GmBox2 range = getFormatRange();
    GmBox2 v = param->getValue(frame);
    float w = range.x1 - range.x0;
    float h = range.y1 - range.y0;
    // GmBox2 takes both x edges before both y edges, unlike KvRectI. With a range of x 100 to 300
    // and y 0 to 100, a box of x 150 to 200 and y 25 to 50 gives (0.25, 0.5, 0.25, 0.5).
    return GmBox2((v.x0 - range.x0) / w, (v.x1 - range.x0) / w, (v.y0 - range.y0) / h,
                  (v.y1 - range.y0) / h);
}

void ParamSet::setNormalisedRectDParam(const std::string& name, const GmBox2& normalised) {
    RectD* param = nullptr;
    getTypedParam(name, param, true);
    param->setNormalisedValue(normalised);
}

// ---- Undo and labels -----------------------------------------------------------------

void ParamSet::beginUndoGroup(const std::string& undoName) {
    // Undo groups exist in the host alone, so without one both calls do nothing.
    if (host) host->beginUndoGroup(undoName);
}

void ParamSet::endUndoGroup() {
    if (host) host->endUndoGroup();
}

void ParamSet::setParamLabel(const std::string& name, const std::string& label) {
    // The label goes straight to the host; the set keeps no copy, and without a host the call has
    // no effect.
    if (host) host->setParamLabel(name, label);
}

// ---- The set's own operations ---------------------------------------------------------

void ParamSet::setHost(NamedParamSetI* newHost) {
    // Setting the same host again returns early, so params is not told twice.
    if (newHost == host) return;
    // Stored before params is told, so code that runs during the notification already sees the new
    // host. The set keeps a plain pointer and does not delete it.
    host = newHost;
    params.setHostAttached(host != nullptr);
}

void ParamSet::addParam(const auto_ref<Param>& param) {
    // Tested before anything changes, so a refused parameter keeps the owner it had.
    if (fixed) throw Exceptions::Locked("unknown()", "Core/Parameter/src/kvSetOfParams", __LINE__);
    params.add(param);
    // Linked after the add, so if params.add throws, the parameter does not point to a set that
    // doesn't hold it.
    param->setParamSet(this);
}

void ParamSet::addAlias(const std::string& alias, const std::string& target) {
    // The fixed flag is not consulted here: it guards the parameters themselves, not the extra
    // names for them.
    params.addAlias(alias, target);
}

void ParamSet::removeParam(const std::string& name) {
    if (fixed) throw Exceptions::Locked("unknown()", "Core/Parameter/src/kvSetOfParams", __LINE__);
    // Only a listed name removes anything: clearing the owner of a parameter
    // found through an alias would leave it listed but cut off from the set.
    auto_ref<Param> param;
    // Compares the parameters' own names. A name that is not in the list leaves the set unchanged
    // and raises no error.
    for (const auto& member : params.list())
        if (member->name == name) {
            // This reference keeps the parameter alive after params lets go of it.
            param = member;
            break;
        }
    if (!param) return;
    // The link is cleared first, so by the time params drops the parameter it no longer claims
    // this set as its owner.
    param->setParamSet(nullptr);
    params.remove(name);
}

GmBox2 ParamSet::getFormatRange() {
    // There is no format at this level, so calling this version is an error, not an empty range.
    throw Exceptions::AssertionFailed("unknown()", "Core/Parameter/src/kvSetOfParams", __LINE__,
                                      "false");
}

auto_ref<Param> ParamSet::getParam(const std::string& name, bool required) const {
    // With required false an absent name gives a null reference, which callers must test.
    return params.find(name, required);
}

auto_ref<Param> ParamSet::getParam(std::int32_t index, bool required) const {
    return params.at(index, required);
}

void ParamSet::notifyParam(const std::string& name, std::int32_t reason) {
    params.notify(name, reason);
}

void ParamSet::addParamCallback(ParamSet& set, const std::string& name,
                                const auto_ref<ValueChangedCBI>& callback) {
    // The callback goes on a parameter of the set passed in, not of this object. An absent name
    // raises an error from require, so no callback is lost silently.
    set.require(name)->addCallback(callback);
}

}  // namespace Param
}  // namespace Halden
