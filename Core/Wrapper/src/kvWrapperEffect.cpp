#include "kvWrapperEffect.h"

#include <algorithm>

#include "kvException.h"
#include "kvString.h"

namespace Halden {
namespace Wrapper {

namespace {

const char* const kFile = "Core/Wrapper/src/kvWrapperEffect";

[[noreturn]] void throwNotAttached(const char* what) {
    throw Exceptions::Wrapper::HostNotAttached("unknown()", kFile, __LINE__,
                                               std::string("Host not attached int ") + what);
}

bool isOneOf(const std::string& type, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (type == n) return true;
    return false;
}

}  // namespace

const char* const EffectI::kDependencyRod = "rod";
const char* const EffectI::kDependencyRoi = "roi";
const char* const EffectI::kDependencyOverlay = "overlay";
const char* const EffectI::kDependencyUserMessage = "usermessage";
const char* const EffectI::kDependencyComponents = "components";
const char* const EffectI::kDependencySize = "size";

EffectI::EffectI(std::int32_t context)
    : ClipSet(this),
      effectHost(nullptr),
      context(context),
      analysisState(0),
      postProcess(this),
      dependencyMap(this) {}

EffectI::~EffectI() {
    userMessage.clear();
    for (Widget::Manager* manager : managers) delete manager;
    managers.clear();
    dependencyMap.collections.clear();
    callbacks.clear();
}

// ---- Description -------------------------------------------------------------

void EffectI::readXMLAttributes(AttributeSet& attributes) {
    std::string ignored;
    attributes.getString("name", ignored);
    attributes.getString("description", descriptionText);
}

void EffectI::setFixed(bool flag) {
    Param::ParamSet::setFixed(flag);
    ClipSet::setFixed(flag);
}

PlaneMask EffectI::getClipPlanes(const std::string& clip) {
    return getClip(clip, true)->planes;
}

bool EffectI::getPassThroughClip(std::string& clip, double& frame, std::int32_t& view) {
    if (!planesPassThrough || getNumClips() == 0) return false;
    clip = getClip(0, true)->name;
    frame = getCurrentFrame();
    view = effectHost ? effectHost->getCurrentView() : 0;
    return true;
}

// ---- Forwarded to the host -----------------------------------------------------

void EffectI::setStateDelegate(KvSerializable* delegate) {
    if (!effectHost) throwNotAttached("WrapperI::setStateDelegate");
    effectHost->setStateDelegate(delegate);
}

KvSerializable* EffectI::getStateDelegate() {
    if (!effectHost) throwNotAttached("WrapperI::getStateDelegate");
    return effectHost->getStateDelegate();
}

void EffectI::clearStateDelegate() {
    if (!effectHost) throwNotAttached("WrapperI::clearStateDelegate");
    effectHost->clearStateDelegate();
}

double EffectI::getCurrentFrame() {
    return effectHost ? effectHost->getCurrentFrame() : 0.0;
}

GmBox2 EffectI::getClipRect() {
    return effectHost ? effectHost->getClipRect() : GmBox2(0.0f, 1.0f, 0.0f, 1.0f);
}

void EffectI::requestFrameRange(const std::string& clip, double first, double last) {
    if (!effectHost) return;
    if (ClipI* hostClip = effectHost->getClip(clip)) hostClip->requestFrameRange(first, last);
}

void EffectI::requestValue(const std::string& clip, std::int32_t value) {
    if (!effectHost) return;
    if (ClipI* hostClip = effectHost->getClip(clip)) hostClip->requestValue(value);
}

// ---- Host attachment -------------------------------------------------------------

void EffectI::setHost(HostI* host) {
    if (host == effectHost) return;
    effectHost = host;
    Param::ParamSet::setHost(host);
    ClipSet::setHost(host);
    hostChanged();
}

void EffectI::attachHost(HostI* host) {
    setHost(host);
    if (!host) {
        hostDetached();
        return;
    }
    // By index: a callback may register another.
    for (std::size_t i = 0; i < callbacks.size(); ++i) {
        auto_ref<ValueChangedCBI> held = callbacks[i];
        held->valueChanged(3);
    }
    paramChanged();
}

const HostDescription& EffectI::getHostDescription() const {
    // Fixed position: error reports are matched on it.
    if (!effectHost)
        throw Exceptions::Wrapper::HostNotAttached(
            "unknown()", "Core/Wrapper/include/kvWrapperEffect", 1226,
            "Host not attached int WrapperI::getHostDescription");
    return effectHost->getHostDescription();
}

PixelFormat EffectI::getBitDepth() const {
    return effectHost ? effectHost->getBitDepth() : 0;
}

KvInterruptor* EffectI::getInterruptor() const {
    return effectHost ? effectHost->getInterruptor() : nullptr;
}

PlaneMask EffectI::getClipSupportedPlanes(const std::string& clip) const {
    auto_ref<Clip> found = getClip(clip, true);
    return found->hostClip ? found->hostClip->getSupportedPlanes() : 0;
}

std::int32_t EffectI::sendMessage(const std::string& text, std::int32_t type,
                                  const std::string& title) {
    return effectHost ? effectHost->showMessage(text, type, title) : 3;
}

void EffectI::addEffectCallback(const auto_ref<ValueChangedCBI>& callback) {
    if (!callback) throw Exceptions::NullPointer("unknown()", kFile, __LINE__, "callback");
    callbacks.push_back(callback);
}

// ---- Overlay managers ----------------------------------------------------------

Widget::Manager* EffectI::createOverlayManager(std::int32_t windowKind) {
    managers.push_back(new Widget::Manager(std::uint32_t(windowKind)));
    Widget::Manager* manager = managers.back();
    manager->paramSet = this;
    createOverlay(manager);
    return manager;
}

Widget::Manager* EffectI::createOverlayManager() {
    managers.push_back(new Widget::Manager());
    Widget::Manager* manager = managers.back();
    manager->paramSet = this;
    createOverlay(manager);
    return manager;
}

void EffectI::removeOverlayManager(Widget::Manager* manager) {
    std::vector<Widget::Manager*>::iterator it =
        std::find(managers.begin(), managers.end(), manager);
    if (it == managers.end()) return;
    managers.erase(it);
    delete manager;
}

// ---- Dependencies ----------------------------------------------------------------

bool EffectI::hasDependency(const std::string& name) const {
    return dependencyMap.hasCollection(name);
}

Param::Collection& EffectI::getDependency(const std::string& name) {
    return dependencyMap.getCollection(name);
}

std::string EffectI::dependencyName(const std::string& name) {
    if (name == "regionofdefinition" || name == "dod") return kDependencyRod;
    if (name == "regionofinterest") return kDependencyRoi;
    const std::string lower = toLowerCase(name);
    for (const char* known : {kDependencyRod, kDependencyRoi, kDependencyOverlay,
                              kDependencyUserMessage, kDependencyComponents, kDependencySize})
        if (lower == known) return lower;
    // Fixed position: error reports are matched on it.
    throw Exceptions::ObjectUndefined("unknown()", kFile, 1075, "Unknown dependency", lower);
}

void EffectI::addDependency(const std::string& dependency, const std::string& param) {
    dependencyMap.addParam(dependencyName(dependency), param);
}

void EffectI::addDependency(const std::string& dependency, const auto_ref<Param::Param>& param) {
    dependencyMap.addParam(dependencyName(dependency), param);
}

// ---- Render scale ------------------------------------------------------------------

EffectI::ScaleFactors EffectI::renderScale() const {
    if (!effectHost) return ScaleFactors{1.0f, 1.0f};
    const GmVec2 scale = effectHost->getRenderScale();
    const float aspect = float(effectHost->getPixelAspectRatio());
    return ScaleFactors{scale.x / aspect, scale.y};
}

GmVec2 EffectI::getRenderScale() const {
    const ScaleFactors s = renderScale();
    return GmVec2(s.x, s.y);
}

GmVec2 EffectI::getInverseRenderScale() const {
    const ScaleFactors s = renderScale();
    return GmVec2(1.0f / s.x, 1.0f / s.y);
}

double EffectI::toRenderScaleX(double x) const {
    return x * renderScale().x;
}

double EffectI::toRenderScaleY(double y) const {
    return y * renderScale().y;
}

GmVec2 EffectI::toRenderScaleXY(const GmVec2& v) const {
    const ScaleFactors s = renderScale();
    return GmVec2(v.x * s.x, v.y * s.y);
}

GmBox2 EffectI::toRenderScaleBox(const GmBox2& box) const {
    const GmVec2 low = toRenderScalePoint(GmVec2(box.x0, box.y0));
    const GmVec2 high = toRenderScalePoint(GmVec2(box.x1, box.y1));
    return GmBox2(low.x, high.x, low.y, high.y);
}

double EffectI::fromRenderScaleX(double x) const {
    return x * (1.0f / renderScale().x);
}

double EffectI::fromRenderScaleY(double y) const {
    return y / renderScale().y;
}

GmVec2 EffectI::fromRenderScaleXY(const GmVec2& v) const {
    const ScaleFactors s = renderScale();
    return GmVec2(v.x / s.x, v.y / s.y);
}

double EffectI::getRenderScaledDoubleParam(const std::string& name) {
    const std::string type = getParam(name, true)->typeName();
    const double value = getDoubleParam(name);
    if (isOneOf(type, {"xpos", "xsize"})) return toRenderScaleX(value);
    if (isOneOf(type, {"ypos", "ysize"})) return toRenderScaleY(value);
    return value;
}

void EffectI::setRenderScaledDoubleParam(double value, const std::string& name) {
    const std::string type = getParam(name, true)->typeName();
    if (isOneOf(type, {"xpos", "xsize"})) value = fromRenderScaleX(value);
    if (isOneOf(type, {"ypos", "ysize"})) value = fromRenderScaleY(value);
    setDoubleParam(name, value);
}

GmVec2 EffectI::getRenderScaled2DDoubleParam(const std::string& name) {
    const std::string type = getParam(name, true)->typeName();
    const GmVec2 value = get2DDoubleParam(name);
    if (isOneOf(type, {"pos2d", "size2d", "radius2d"})) return toRenderScaleXY(value);
    return value;
}

void EffectI::setRenderScaled2DDoubleParam(const std::string& name, const GmVec2& value) {
    const std::string type = getParam(name, true)->typeName();
    set2DDoubleParam(
        name, isOneOf(type, {"pos2d", "size2d", "radius2d"}) ? fromRenderScaleXY(value) : value);
}

GmBox2 EffectI::getRenderScaledRectDParam(const std::string& name) {
    getParam(name, true);
    const GmBox2 box = getRectDParam(name);
    const ScaleFactors s = renderScale();
    return GmBox2(box.x0 * s.x, box.x1 * s.x, box.y0 * s.y, box.y1 * s.y);
}

void EffectI::setRenderScaledRectDParam(const std::string& name, const GmBox2& box) {
    getParam(name, true);
    const ScaleFactors s = renderScale();
    const float ix = 1.0f / s.x;
    const float iy = 1.0f / s.y;
    setRectDParam(name, GmBox2(box.x0 * ix, box.x1 * ix, box.y0 * iy, box.y1 * iy));
}

}  // namespace Wrapper
}  // namespace Halden
