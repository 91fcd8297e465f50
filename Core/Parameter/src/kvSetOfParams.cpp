#include "kvParamRoto.h"
#include "kvParamSet.h"

namespace Halden {
namespace Param {

ParamSet::ParamSet() : host(nullptr), fixed(false) {}

ParamSet::~ParamSet() {
    // A parameter still held elsewhere must not keep a link to a dead set.
    const HostedSet<Param>::List& list = params.list();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->getParamSet() == this) list[i]->setParamSet(nullptr);
    for (const auto& entry : params.nameMap())
        if (entry.second->getParamSet() == this) entry.second->setParamSet(nullptr);
}

// ---- State and keyframes ------------------------------------------------------

void ParamSet::setEnabled(const std::string& name, bool enabled) {
    auto_ref<Param> param = lookup(name);
    if (param) param->setEnabled(enabled);
}

bool ParamSet::hasParam(const std::string& name) {
    return params.contains(name);
}

bool ParamSet::isAnimated(const std::string& name) {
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

// ---- Typed reads, integrals and writes -------------------------------------------

namespace {

[[noreturn]] void unimplemented(int line, const char* operation) {
    throw Exceptions::FunctionUnimplemented("unknown()", "Core/Parameter/src/kvSetOfParams", line,
                                            operation);
}

}  // namespace

double ParamSet::getDoubleParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::getDoubleParam()");
}
Halden::Scale ParamSet::getScaleParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::getScaleParam()");
}
Halden::Angle ParamSet::getAngleParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::getAngleParam()");
}
std::int32_t ParamSet::getIntParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::getIntParam()");
}
void ParamSet::getStringParam(const std::string&, std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::getStringParam()");
}
void ParamSet::getCustomParam(const std::string&, std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::getCustomParam()");
}
bool ParamSet::getBoolParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::getBoolParam()");
}
PixelRGBF ParamSet::getRGBParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::getRGBParam()");
}
PixelRGBAF ParamSet::getRGBAParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::getRGBAParam()");
}
GmVec2 ParamSet::get2DDoubleParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::get2DDoubleParam()");
}
GmVec3 ParamSet::get3DDoubleParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::get3DDoubleParam()");
}
GmBox2 ParamSet::getRectDParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::getRectDParam()");
}
KvRectI ParamSet::getRectIParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::getRectIParam()");
}
Roto* ParamSet::getRotoParam(const std::string&) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::getRotoParam()");
}
KvColGradDescription ParamSet::getGradParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::getGradParam()");
}
Halden::LightValue ParamSet::getLightParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::getLightParam()");
}
Halden::CameraValue ParamSet::getCameraParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::getCameraParam()");
}
double ParamSet::integrateDoubleParam(const std::string&, double, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::integrateDoubleParam()");
}
Halden::Scale ParamSet::integrateScaleParam(const std::string&, double, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::integrateScaleParam()");
}
double ParamSet::differentiateDoubleParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::differentiateDoubleParam()");
}
GmVec2 ParamSet::integrate2DDoubleParam(const std::string&, double, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::integrate2DDoubleParam()");
}
GmVec2 ParamSet::differentiate2DDoubleParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::differentiate2DDoubleParam()");
}
void ParamSet::setDoubleParam(const std::string&, double) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::setDoubleParam()");
}
void ParamSet::setScaleParam(const std::string&, Halden::Scale) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::setScaleParam()");
}
void ParamSet::setAngleParam(const std::string&, Halden::Angle) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::setAngleParam()");
}
void ParamSet::setLightParam(const std::string&, const Halden::LightValue&) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::setLightParam()");
}
void ParamSet::setCameraParam(const std::string&, const Halden::CameraValue&) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::setCameraParam()");
}
void ParamSet::setIntParam(const std::string&, std::int32_t) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::setIntParam()");
}
void ParamSet::setStringParam(const std::string&, const std::string&) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::setStringParam()");
}
void ParamSet::setCustomParam(const std::string&, const std::string&) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::setCustomParam()");
}
void ParamSet::setBoolParam(const std::string&, bool) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::setBoolParam()");
}
void ParamSet::setRGBParam(const std::string&, const PixelRGBF&) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::setRGBParam()");
}
void ParamSet::setRGBAParam(const std::string&, const PixelRGBAF&) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::setRGBAParam()");
}
void ParamSet::set2DDoubleParam(const std::string&, const GmVec2&) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::set2DDoubleParam()");
}
void ParamSet::set3DDoubleParam(const std::string&, const GmVec3&) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::set3DDoubleParam()");
}
void ParamSet::setRectDParam(const std::string&, const GmBox2&) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::setRectDParam()");
}
void ParamSet::setRectIParam(const std::string&, const KvRectI&) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::setRectIParam()");
}
void ParamSet::setGradParam(const std::string&, const KvColGradDescription&) {
    unimplemented(__LINE__, "Halden::Param::ParamSet::setGradParam()");
}

// ---- The set's own reads ----------------------------------------------------------

std::int32_t ParamSet::getViewChooserParam(const std::string& name, double frame) {
    ViewChooser* param = nullptr;
    if (!getTypedParam(name, param, false)) return 0;
    return param->getValue(frame);
}

Tuple2<int> ParamSet::getViewPairParam(const std::string& name, double frame) {
    ViewPair* param = nullptr;
    if (!getTypedParam(name, param, false)) return Tuple2<int>(0, 1);
    return param->getValue(frame);
}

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
    GmBox2 range = getFormatRange();
    double v = param->getValue(frame);
    float w = range.x1 - range.x0;
    float h = range.y1 - range.y0;
    if (dynamic_cast<XSize*>(param)) return v / w;
    if (dynamic_cast<XPos*>(param)) return (v - range.x0) / w;
    if (dynamic_cast<YSize*>(param)) return v / h;
    if (dynamic_cast<YPos*>(param)) return (v - range.y0) / h;
    throw Exceptions::Param::ParamWrongType("unknown()", "Core/Parameter/src/kvSetOfParams", 629,
                                            name);
}

void ParamSet::setNormalisedDoubleParam(const std::string& name, double normalised) {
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
    if (dynamic_cast<Size2D*>(param) || dynamic_cast<Radius2D*>(param))
        return GmVec2(v.x / w, v.y / h);
    if (dynamic_cast<Pos2D*>(param)) return GmVec2((v.x - range.x0) / w, (v.y - range.y0) / h);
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
    if (host) host->beginUndoGroup(undoName);
}

void ParamSet::endUndoGroup() {
    if (host) host->endUndoGroup();
}

void ParamSet::setParamLabel(const std::string& name, const std::string& label) {
    if (host) host->setParamLabel(name, label);
}

// ---- The set's own operations ---------------------------------------------------------

void ParamSet::setHost(NamedParamSetI* newHost) {
    if (newHost == host) return;
    host = newHost;
    params.setHostAttached(host != nullptr);
}

void ParamSet::addParam(const auto_ref<Param>& param) {
    if (fixed) throw Exceptions::Locked("unknown()", "Core/Parameter/src/kvSetOfParams", __LINE__);
    params.add(param);
    param->setParamSet(this);
}

void ParamSet::addAlias(const std::string& alias, const std::string& target) {
    params.addAlias(alias, target);
}

void ParamSet::removeParam(const std::string& name) {
    if (fixed) throw Exceptions::Locked("unknown()", "Core/Parameter/src/kvSetOfParams", __LINE__);
    // Only a listed name removes anything: clearing the owner of a parameter
    // found through an alias would leave it listed but cut off from the set.
    auto_ref<Param> param;
    for (const auto& member : params.list())
        if (member->name == name) {
            param = member;
            break;
        }
    if (!param) return;
    param->setParamSet(nullptr);
    params.remove(name);
}

GmBox2 ParamSet::getFormatRange() {
    throw Exceptions::AssertionFailed("unknown()", "Core/Parameter/src/kvSetOfParams", __LINE__,
                                      "false");
}

auto_ref<Param> ParamSet::getParam(const std::string& name, bool required) const {
    return params.find(name, required);
}

auto_ref<Param> ParamSet::getParam(std::int32_t index, bool required) const {
    return params.at(index, required);
}

void ParamSet::notifyParam(const std::string& name, std::int32_t reason) {
    params.notify(name, reason);
}

}  // namespace Param
}  // namespace Halden
