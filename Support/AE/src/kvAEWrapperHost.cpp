/*
 * Gives an effect its view of the After Effects call in progress and carries its answers back. The
 * accessors fetch the current Zeitgeist at every use, and the time, scale, field and rectangle
 * queries are computed from it rather than cached. What outlives a call is kept in members: the
 * parameter tables built by the constructor, the interrupted flag and the frames waiting for a
 * re-render. Failures are either recorded with setError or thrown as exceptions.
 */
#include "kvAEWrapperHost.h"

#include <iostream>
#include <sstream>

#include "kvAEAbout.h"
#include "kvAEClip.h"
#include "kvAEEntry.h"
#include "kvAEHaldenFunctions.h"
#include "kvAEOverlay.h"
#include "kvAESequenceData.h"
#include "kvExceptionStack.h"

namespace Halden {
namespace AfterEffects {

namespace {
const char* const kSource = "Support/AE/src/kvAEWrapperHost";
}

// The effect must exist before the index map, which is built from it. setHost comes last, so the
// effect is handed a host whose tables and clips are already set up.
Host::Host(const auto_ref<Wrapper::EffectFactory>& factory, std::int32_t context)
    : context(context) {
    interruptor.context = this;
    interruptor.check = &Host::checkInterruptor;
    effect = createEffect(hostDescription(), context, factory.get());
    ParamIndexMap map(effect, false);
    setError(map.result);
    indices = map.indices;
    owners = map.owners;
    registerMaskCallbacks();
    createHostClips();
    effect->setHost(this);
}

// Overlays go first, while the effect still has its host. The effect's back pointer is then
// cleared so that it cannot reach a destroyed host, and the one reference held on each clip is
// given back.
Host::~Host() {
    overlays.clear();
    if (effect) effect->setHost(nullptr);
    for (Clip* c : clips) c->release();
}

void Host::unimplemented(const char* operation) const {
    throw Exceptions::FunctionUnimplemented(
        "unknown()", kSource, __LINE__,
        std::string("Halden::AfterEffects::Host::") + operation + "(), not yet implemented.");
}

std::string Host::notPermittedMessage(const std::string& what) const {
    const Zeitgeist* z = currentZeitgeist();
    return what + " param during : " + commandName(z->cmd, z->extra) + " not permitted.";
}

// This and the next three accessors dereference the current Zeitgeist unchecked, so they need a
// host call in progress. The pointer they return may itself be null, which callers test.
PF_InData* Host::inData() const {
    return currentZeitgeist()->in_data;
}
PF_OutData* Host::outData() const {
    return currentZeitgeist()->out_data;
}
PF_LayerDef* Host::output() const {
    return currentZeitgeist()->output;
}
void* Host::extra() const {
    return currentZeitgeist()->extra;
}

// Command numbers and event numbers share one return type and overlap, so a caller that needs to
// tell them apart must look at the command too.
std::int32_t Host::eventType() const {
    const Zeitgeist* z = currentZeitgeist();
    if (z->cmd == PF_Cmd_EVENT && z->extra) return static_cast<PF_EventExtra*>(z->extra)->e_type;
    return z->cmd;
}

bool Host::isNewContextEvent() const {
    const Zeitgeist* z = currentZeitgeist();
    return z->cmd == PF_Cmd_EVENT && z->extra &&
           static_cast<PF_EventExtra*>(z->extra)->e_type == PF_Event_NEW_CONTEXT;
}

// The flag latches: after the first cancel, later calls answer true without asking the host or
// recording the error again. Outside a host call there is nobody to ask, and the answer is false
// unless already latched.
bool Host::isInterrupted() {
    if (interrupted) return true;
    if (hasNoZeitgeist()) return false;
    PF_InData* in = inData();
    if (in && in->inter.abort && in->inter.abort(in->effect_ref) != 0) interrupted = true;
    if (interrupted) setError(PF_Interrupt_CANCEL);
    return interrupted;
}

// Static because the interruptor holds a plain function pointer; the constructor stored this
// object as its context. The code is written only on a stop, and 10000 is the value
// userChangedParam looks for.
int Host::checkInterruptor(void* context, std::int32_t* code) {
    if (hasNoZeitgeist()) return 0;
    const bool stop = static_cast<Host*>(context)->isInterrupted();
    if (stop && code) *code = 10000;
    return stop ? 1 : 0;
}

// Analysis state 0 is also the state in which updateRerenderRequest throws waiting frames away.
void Host::clearRerenderRequest() {
    rerenderFrames.clear();
    if (effect) effect->setAnalysisState(0);
}

// With frame 12 waiting, a render of frame 10 asks for a UI refresh and keeps the request, while a
// render of frame 12 fulfils it and empties the list. An effect whose analysis state is 0 no
// longer wants the frame, so the request is dropped.
void Host::updateRerenderRequest(std::int32_t code) {
    if (rerenderFrames.empty()) return;
    if (!effect || effect->getAnalysisState() == 0) {
        rerenderFrames.clear();
        return;
    }
    PF_OutData* out = outData();
    if (code == PF_Cmd_RENDER) {
        if (getCurrentFrame() != rerenderFrames.front()) {
            if (out) out->out_flags |= PF_OutFlag_REFRESH_UI;
        } else {
            rerenderFrames.clear();
        }
    } else if (code == 4) {
        // From a draw or idle event: the host renders the waiting frame.
        if (out) out->out_flags |= PF_OutFlag_FORCE_RERENDER;
    }
}

PF_Err Host::queryDynamicFlags() {
    PF_InData* in = inData();
    PF_OutData* out = outData();
    // The flags are added from host version 13.3 on: 13.2 is passed over, 13.3 and 14.0 are not.
    // They are ORed in, so flags set earlier in the call survive.
    if (in && out &&
        (in->version.major > 13 || (in->version.major == 13 && in->version.minor >= 3))) {
        auto_ref<Wrapper::EffectFactory> f = getEffectFactory(in, out);
        if (f->temporalAccess != Wrapper::eTemporalAccessNone)
            out->out_flags |= PF_OutFlag_WIDE_TIME_INPUT;
        if (f->name == "Vantage") out->out_flags2 |= PF_OutFlag2_I_USE_3D_CAMERA;
    }
    return errorCode;
}

void Host::beforeParamChange() {
    effect->beforeParamChange();
}
void Host::afterParamChange() {
    effect->afterParamChange();
}

// The host index is resolved in three steps: to a clip, to a framework parameter of the same name,
// then to the owner of a host sub-parameter. An index outside the table raises ParamUndefined.
void Host::userChangedParam(std::int32_t hostIndex) {
    const std::string hostName = paramNameFromIndex(hostIndex);
    // A clip's layer parameter: the clip decides whether its matte is used.
    if (clipsByName.count(hostName)) {
        maskComponentChanged(hostName);
        return;
    }
    auto_ref<Param::Param> p = effect->getParam(hostName, false);
    if (!p) {
        // One framework parameter may be spread over several host parameters; the owners table
        // leads from such a part back to the parameter whose callbacks must run.
        auto owner = owners.find(hostName);
        if (owner == owners.end()) return;
        p = effect->getParam(owner->second, false);
    }
    // typeid matches the exact class, so a type derived from PushButton would still be notified.
    if (!p || typeid(*p) == typeid(Param::PushButton)) return;
    // Cleared before the callbacks run; otherwise a 10000 left by an earlier command would turn
    // this call into a cancel.
    interruptor.state = 0;
    interruptor.argument = 0;
    p->notifyCallbacks(0);
    // A command the user cancelled ends the call as a cancel.
    if (interruptor.argument == 10000) setError(PF_Interrupt_CANCEL);
}

bool Host::serialiseState(std::iostream& stream) {
    return stateDelegate ? stateDelegate->save(stream) : false;
}

// The delegate sees the stream only after the sequence data was read; without a delegate or data
// the answer is false.
bool Host::readStateStream() {
    if (!stateDelegate) return false;
    std::stringstream stream;
    if (!readSequenceDataString(inData(), outData(), &stream)) return false;
    return stateDelegate->load(stream);
}

bool Host::forceRerender() {
    if (PF_OutData* out = outData()) out->out_flags |= PF_OutFlag_FORCE_RERENDER;
    return true;
}

// A linear search backwards through the name table. It throws rather than returning an empty name,
// which would fail later and less clearly.
std::string Host::paramNameFromIndex(std::int32_t hostIndex) const {
    for (const auto& e : indices)
        if (e.second == hostIndex) return e.first;
    throw Exceptions::Param::ParamUndefined("unknown()", kSource, __LINE__,
                                            "BAD_INDEX=" + std::to_string(hostIndex));
}

std::int32_t Host::paramIndex(const std::string& hostName, bool required) const {
    auto it = indices.find(hostName);
    if (it != indices.end()) return it->second;
    if (required) throw Exceptions::Param::ParamUndefined("unknown()", kSource, __LINE__, hostName);
    // A negative answer cannot be mistaken for a real index: hasParam, for one, accepts only
    // values above 0.
    return -100;
}

void Host::reportException(Exceptions::ExceptionI& e, const std::string& context) {
    if (!context.empty())
        std::cerr << std::string(80, '-') << "\nHALDEN EXCEPTION ENCOUNTERED...\n"
                  << context << "\n";
    if (effect) std::cerr << "Effect is " << effect->name << "\n";
    Exceptions::ExceptionStack::push(e, 0, "unknown()", kSource, __LINE__);
    Exceptions::ExceptionStack::report(std::cerr, 0, std::string());
    std::cerr << "\n\n";
}

void Host::interfaceVersion(std::int16_t& major, std::int16_t& minor) {
    const PF_InData* in = inData();
    major = in ? in->version.major : 0;
    minor = in ? in->version.minor : 0;
}

// A current_time of 3003 with a step of 1001 is frame 3. For a Premiere field the result is halved
// to 1.5, so fields can fall on half frames. A zero step answers 0 instead of dividing.
double Host::getCurrentFrame() {
    PF_InData* in = inData();
    if (!in || in->local_time_step == 0) return 0.0;
    float frame = float(in->current_time) / float(in->local_time_step);
    if (in->appl_id == PF_APPL_ID_PREMIERE && in->field != 0) frame *= 0.5f;
    return frame;
}

double Host::getPixelAspectRatio() {
    PF_InData* in = inData();
    if (!in || in->pixel_aspect_ratio.den == 0) return 1.0;
    return float(in->pixel_aspect_ratio.num) / float(in->pixel_aspect_ratio.den);
}

const HostDescription& Host::getHostDescription() {
    return hostDescription();
}

// ---- Time and format, read afresh from the current call ----

namespace {
bool premiereFields(const PF_InData* in) {
    return in->appl_id == PF_APPL_ID_PREMIERE && in->field != PF_Field_FRAME;
}
}  // namespace

// A time_scale of 30000 with a step of 1001 gives about 29.97. Premiere steps by field when fields
// are rendered, hence the halving that matches getCurrentFrame.
double Host::getFrameRate() {
    PF_InData* in = inData();
    if (!in || in->local_time_step == 0) return 0.0;
    float rate = float(in->time_scale) / float(in->local_time_step);
    if (premiereFields(in)) rate *= 0.5f;
    return rate;
}

// A downsample of 1/2 gives 0.5. A zero denominator on either axis makes both axes full scale.
GmVec2 Host::getRenderScale() {
    PF_InData* in = inData();
    if (!in || in->downsample_x.den == 0 || in->downsample_y.den == 0) return GmVec2(1.f, 1.f);
    return GmVec2(float(double(in->downsample_x.num) / double(in->downsample_x.den)),
                  float(double(in->downsample_y.num) / double(in->downsample_y.den)));
}

// An effect with fieldRenderTwiceAlways is told 0 even for a field, so isFieldRendering and
// getFieldScale, which build on this answer, treat the call as a full frame.
std::int32_t Host::getFieldOrder() {
    PF_InData* in = inData();
    if (!in || (effect && effect->fieldRenderTwiceAlways)) return 0;
    return (in->field == PF_Field_UPPER || in->field == PF_Field_LOWER) ? in->field : 0;
}

bool Host::isFieldRendering() {
    return getFieldOrder() != 0;
}

double Host::getFieldScale() {
    return getFieldOrder() == 0 ? 1.0 : 0.5;
}

GmVec2 Host::getInputSize() {
    PF_InData* in = inData();
    return in ? GmVec2(float(in->width), float(in->height)) : GmVec2(0.f, 0.f);
}

// The box takes both x bounds and then both y bounds, unlike the left, top, right, bottom order of
// the rectangle below.
GmBox2 Host::getClipRect() {
    const GmVec2 size = getInputSize();
    return GmBox2(0.f, size.x, 0.f, size.y);
}

// Taken from the output layer's extent hint and moved by its origin: a hint from 10 to 110 with
// origin -5 becomes 5 to 105.
KvRectI Host::getInputRect() {
    const PF_LayerDef* out = output();
    if (!out) return KvRectI(0, 0, 0, 0);
    return KvRectI(out->extent_hint.left + out->origin_x, out->extent_hint.top + out->origin_y,
                   out->extent_hint.right + out->origin_x, out->extent_hint.bottom + out->origin_y);
}

std::int32_t Host::getNumberOfViews() {
    return 1;
}

std::int32_t Host::getCurrentView() {
    return -1;
}

// Failure is reported as text in place of a path, so a caller must compare the string before using
// it.
std::string Host::getPluginLoadPath() {
    PF_InData* in = inData();
    std::string path;
    if (!in || !in->utils || !in->utils->get_platform_data || queryPluginPath(in, path) != 0)
        return "FAILED TO GET LOAD PATH";
    return path;
}

// Values are stored in pairs, lower one first: a call with 5 and 2 appends 2, 5.
void Host::addValueRange(double first, double last) {
    valueRanges.push_back(float(std::min(first, last)));
    valueRanges.push_back(float(std::max(first, last)));
}

void Host::requestValue(const std::string&, std::int32_t) {}

}  // namespace AfterEffects
}  // namespace Halden
