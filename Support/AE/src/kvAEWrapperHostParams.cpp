// The host object's bridge from names and frames to host parameter indices
// and host times: checkout and checkin, the layer's frame range, the AEGP
// stream of a named parameter, and the permissions of the current call.

#include <cmath>
#include <limits>
#include <mutex>

#include "kvAEHaldenFunctions.h"
#include "kvAESuite.h"
#include "kvAEWrapperHost.h"

namespace Halden {
namespace AfterEffects {

namespace {
// Every throw site of the host object names the same source.
const char* const kSource = "Support/AE/src/kvAEWrapperHost";

// Treats the set as a bit mask: 0x6 holds 1 and 2. The range test comes first because shifting by
// a negative amount or by 32 and more is undefined.
bool inSet(std::int32_t value, std::uint32_t set) {
    return value >= 0 && value < 32 && ((set >> value) & 1u) != 0;
}

// Guards the two variables below, which are shared by all host objects in the process.
std::mutex gIdentityLock;
AEGP_PluginID gPluginId = 0;
bool gRegistered = false;
}  // namespace

// Host times past 32 bits saturate rather than wrap; NaN reads as time 0.
std::int32_t Host::saturatedHostTime(double t) {
    // NaN fails both limit comparisons below and would reach the cast, whose result is then
    // undefined.
    if (std::isnan(t)) return 0;
    t = std::trunc(t);
    // Limits are tested while the value is still a double: 3e9 becomes 2147483647, and -2.9 has
    // already been truncated to -2.
    if (t >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (t <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(t);
}

// Two masks with opposite senses: the first lists commands that forbid reading, the second lists
// event types that permit it.
bool Host::isReadAllowed() const {
    const Zeitgeist* z = currentZeitgeist();
    if (inSet(z->cmd, 0x1fau)) return false;
    if (z->cmd != PF_Cmd_EVENT) return true;
    return inSet(eventType(), 0x69eu);
}

bool Host::isWriteAllowed() const {
    const Zeitgeist* z = currentZeitgeist();
    if (z->cmd == PF_Cmd_USER_CHANGED_PARAM) return true;
    // The extra pointer is required because eventType would otherwise return the command number,
    // which means nothing in this mask. The mask lacks bit 1 of the one for reading, so event type
    // 1 may read but not write.
    return z->cmd == PF_Cmd_EVENT && z->extra && inSet(eventType(), 0x69cu);
}

// Not the same as write permission: during PF_Cmd_UPDATE_PARAMS_UI the interface may change but
// values may not.
bool Host::isUIChangeAllowed() const {
    const PF_Cmd cmd = currentZeitgeist()->cmd;
    return cmd == PF_Cmd_UPDATE_PARAMS_UI || cmd == PF_Cmd_USER_CHANGED_PARAM;
}

PF_Err Host::checkoutParam(std::int32_t index, PF_ParamDef* def, std::int32_t time) {
    PF_InData* in = inData();
    return checkoutParam(index, def, time, in ? in->time_step : 0);
}

// Failures are thrown, so a normal return is 0 and the caller then owes a checkinParam. An index
// without a registered name raises ParamUndefined from the name lookup instead.
PF_Err Host::checkoutParam(std::int32_t index, PF_ParamDef* def, std::int32_t time,
                           std::int32_t step) {
    PF_InData* in = inData();
    PF_Err err = PF_Err_BAD_CALLBACK_PARAM;
    if (in && in->inter.checkout_param)
        err = in->inter.checkout_param(in->effect_ref, index, time, step, in->time_scale, def);
    if (err == 0) return 0;
    const std::string what =
        "PARAM=" + paramNameFromIndex(index) + " at index " + std::to_string(index);
    throw Exceptions::AfterEffects::ParamCheckoutFailed("unknown()", kSource, __LINE__,
                                                        std::string("checkout"), what);
}

PF_Err Host::checkinParam(PF_ParamDef* def) {
    PF_InData* in = inData();
    if (!in || !in->inter.checkin_param) return PF_Err_BAD_CALLBACK_PARAM;
    return in->inter.checkin_param(in->effect_ref, def);
}

// The result points either into the host's own parameter array or at scratch. Only the second kind
// sets checkedOut and must be checked in by the caller, and scratch must outlive the use of the
// pointer.
PF_ParamDef* Host::checkoutParamAtFrame(std::int32_t index, double frame, PF_ParamDef& scratch,
                                        bool& checkedOut) {
    // A non-finite frame would read some arbitrary time; say so instead.
    if (!std::isfinite(frame)) throw Exceptions::BadValue("unknown()", kSource, __LINE__, frame);
    const Zeitgeist* z = currentZeitgeist();
    PF_InData* in = z->in_data;
    checkedOut = false;
    if (frame == getCurrentFrame()) {
        if (z->cmd == PF_Cmd_UPDATE_PARAMS_UI || !z->extra) {
            // The host's own array: the index must lie inside it.
            if (!z->params || !in || index < 0 || index >= in->num_params || !z->params[index])
                throw Exceptions::Param::ParamUndefined("unknown()", kSource, __LINE__,
                                                        "BAD_INDEX=" + std::to_string(index));
            return z->params[index];
        }
        // The host's time is passed on as it stands; a frame number halved for a Premiere field
        // would not multiply back to it.
        checkoutParam(index, &scratch, in ? in->current_time : 0);
    } else {
        checkoutParam(index, &scratch, saturatedHostTime(double(in ? in->time_step : 0) * frame));
    }
    // Set only after the checkout returned, so an exception never leaves the caller believing
    // there is something to check in.
    checkedOut = true;
    return &scratch;
}

// Reads the float slider member of the union, so the name must belong to a parameter of that kind.
double Host::readDoubleValue(const std::string& name, double frame) {
    const std::int32_t index = paramIndex(name, true);
    PF_ParamDef local{};
    bool checkedOut = false;
    const PF_ParamDef* def = checkoutParamAtFrame(index, frame, local, checkedOut);
    // Copied out before the checkin, after which the definition is no longer ours to read.
    const double value = def->u.fs_d.value;
    if (checkedOut) checkinParam(&local);
    return value;
}

// Accepts a framework name when at least one of its sub-parameters is registered, or a host name
// with an index above 0. Index 0 does not count, and a missing name answers -100.
bool Host::hasParam(const std::string& name) {
    bool found = false;
    auto_ref<Param::Param> p = effect ? effect->getParam(name, false) : auto_ref<Param::Param>();
    const SubParamTable* table = subParamTable();
    if (p && table) {
        if (const SubParamTable::Entry* entry = table->find(p->typeName()))
            for (const char* suffix : entry->names)
                if (indices.count(name + suffix) != 0) found = true;
    }
    if (paramIndex(name) > 0) return true;
    return found;
}

// Registration happens once per process, under the name of the first effect to ask. A failed
// attempt leaves gRegistered false and is retried on the next call. The lock covers the whole
// attempt, so two threads cannot both register.
AEGP_PluginID Host::aegpPluginId(const std::string& effectName) {
    std::lock_guard<std::mutex> lock(gIdentityLock);
    if (!gRegistered) {
        if (AEGP_UtilitySuite7* utility = Suite<AEGP_UtilitySuite7>::acquire(false))
            if (utility->AEGP_RegisterWithAEGP &&
                utility->AEGP_RegisterWithAEGP(nullptr, effectName.c_str(), &gPluginId) == 0)
                gRegistered = true;
    }
    return gPluginId;
}

// Needs a host call in progress. A refusal leaves ref null, which the destructor takes as nothing
// to release.
EffectRefHold::EffectRefHold(AEGP_PluginID id) {
    PF_InData* in = currentZeitgeist()->in_data;
    if (AEGP_PFInterfaceSuite1* pf = Suite<AEGP_PFInterfaceSuite1>::acquire(false))
        if (in && pf->AEGP_GetNewEffectForEffect &&
            pf->AEGP_GetNewEffectForEffect(id, in->effect_ref, &ref) != 0)
            ref = nullptr;
}

EffectRefHold::~EffectRefHold() {
    if (!ref) return;
    if (AEGP_EffectSuite2* fx = Suite<AEGP_EffectSuite2>::acquire(false))
        if (fx->AEGP_DisposeEffect) fx->AEGP_DisposeEffect(ref);
}

// The caller owns the returned stream and must dispose of it. Null means the suite or the host
// refused; an unregistered name throws instead.
AEGP_StreamRefH Host::getEffectStream(const std::string& name, AEGP_EffectRefH effectRef) {
    AEGP_StreamSuite9* streams = Suite<AEGP_StreamSuite9>::acquire(false);
    if (!streams || !streams->AEGP_GetNewEffectStreamByIndex) return nullptr;
    const AEGP_PluginID id = aegpPluginId(effect ? effect->name : std::string());
    const std::int32_t index = paramIndex(name, true);
    AEGP_StreamRefH stream = nullptr;
    if (streams->AEGP_GetNewEffectStreamByIndex(id, effectRef, index, &stream) != 0) return nullptr;
    return stream;
}

// A total_time of 10010 with a step of 1001 holds 10 frames, so the last is 9. The step's sign is
// ignored, and without a usable step the answer is -1.
double Host::lastLayerFrame() const {
    const PF_InData* in = inData();
    if (!in || in->local_time_step == 0) return -1.0;
    return std::floor(double(in->total_time) / std::fabs(double(in->local_time_step))) - 1.0;
}

bool Host::isValidFrame(double frame) const {
    if (frame < 0) return false;
    // When lastLayerFrame answers -1, no frame passes. NaN is rejected too, as the comparison is
    // false.
    return frame <= lastLayerFrame();
}

// With last frame 9, 12 becomes 9 and -3 becomes 0. NaN fails both tests and is returned
// unchanged.
double Host::clampFrame(double frame) const {
    const double last = lastLayerFrame();
    if (frame > last) return last;
    if (frame < 0) return 0.0;
    return frame;
}

}  // namespace AfterEffects
}  // namespace Halden
