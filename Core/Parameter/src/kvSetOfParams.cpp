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
