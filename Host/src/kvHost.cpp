/*
 * Runs a plug-in inside a simulated host: it loads the plug-in, sends it commands, answers its
 * callbacks and records what it did wrong. Commands go through Host::call, which builds the in and
 * out records, pushes a CallFrame, enters the plug-in and then settles handles, messages and
 * checks. Callbacks carry no host pointer, so they find their host and call through the thread's
 * frame stack, and nested calls each get their own frame. Parameter values live in per-instance
 * streams and are converted to and from PF_ParamDef around a command. Handles the host takes over
 * are adopted before the leak check that closes a call, and references, worlds and open undo
 * groups end with the outermost call. The expected order is load, globalSetup, paramsSetup,
 * instances, then unload, which undoes these in turn.
 */
#include "kvHost.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>

namespace Halden::StandIn {

using Halden::Platform::HandleHeap;

// These three are needed by the callbacks but go through HostAccess, which can only be defined
// further down.
bool addParamToTable(Host& h, int32_t index, const PF_ParamDef& def);
void storeUi(Host& h, const PF_CustomUIInfo& info);
std::string pluginPath(Host& h);
// Defined with the suite tables.
const void* suiteTable(const SuiteKey& key);
// The keys of suiteTable, in its order.
std::vector<SuiteKey> suiteKeys();

namespace {

// Calls in progress on this thread, innermost last. The entries point at locals of Host::call, so
// each push there needs its pop before that function returns.
thread_local std::vector<CallFrame*> frames;
// Fields of the current call's records that ansi.strcpy and ansi.sprintf may
// target: return_msg and the names in the parameter array.
thread_local char* currentReturnMsg = nullptr;
thread_local std::vector<char*> currentNames;
// Host that made the latest call. It is shared by all threads, so a callback arriving on a thread
// with no frames can still be attributed to a host.
Host* lastHost = nullptr;
// effect_ref of calls made for no instance (global and parameter set-up).
char globalEffectRef;

HandleHeap& heap() {
    return HandleHeap::instance();
}

// 16.16 fixed point, rounded to the nearest step: 1.5 becomes 98304. The value must fit the
// integer part, as nothing is clamped here.
PF_Fixed toFixed(double v) {
    return static_cast<PF_Fixed>(std::lround(v * 65536.0));
}
// The division is done in double, which holds every 32-bit integer exactly, so no precision is
// lost: 98304 gives 1.5 again.
double fromFixed(PF_Fixed f) {
    return f / 65536.0;
}

uint8_t toByte(double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// Joins numbers for the call log, so {3, 100} gives "3, 100".
std::string str(const std::initializer_list<long long>& values) {
    std::ostringstream os;
    bool first = true;
    for (long long v : values) {
        if (!first) os << ", ";
        os << v;
        first = false;
    }
    return os.str();
}

// ---- interaction callbacks ----

PF_Err cbCheckoutParam(PF_ProgPtr ref, int32_t index, int32_t time, int32_t step, uint32_t scale,
                       PF_ParamDef* def) {
    // Asked before the frame is tested, so that a checkout made outside any call is still noted as
    // an anomaly.
    Host* h = Host::current("checkout_param");
    CallFrame* f = Host::currentFrame();
    std::string args = str({index, time, step, scale});
    if (!h || !f) return PF_Err_INVALID_CALLBACK;
    // A planned refusal comes before anything is recorded in the frame, so the plug-in owes no
    // checkin for it.
    if (int32_t e = h->inject("checkout_param")) {
        h->logCall("checkout_param", args + " refused", e);
        return e;
    }
    EffectInstance* e = h->instanceFor(ref);
    if (!e || !def || index < 0 || index >= static_cast<int>(h->params().size())) {
        h->logCall("checkout_param", args, PF_Err_BAD_CALLBACK_PARAM);
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    const Comp& c = *e->layer->comp;
    // Converts the time to the composition's units; a scale of 0 means it already is in them,
    // which also avoids dividing by zero. Time 5 at scale 30 in a composition of scale 2400 gives
    // 400. Rounding is downwards for negative times too: -0.5 becomes -1.
    int64_t t = scale == 0 || scale == c.timeScale
                    ? time
                    : static_cast<int64_t>(std::floor(double(time) * c.timeScale / scale));
    h->valueToDef(*e, index, static_cast<int32_t>(t), *def);
    // The address of def identifies the checkout at checkin. The three lists are parallel and must
    // grow and shrink together, which is why parameters other than layers push a null pixel
    // pointer.
    f->checkouts.push_back(def);
    f->checkoutIndices.push_back(index);
    f->checkoutLayers.push_back(def->param_type == PF_Param_LAYER ? def->u.ld.data : nullptr);
    ++f->checkoutCount;
    h->logCall("checkout_param", args, 0);
    return PF_Err_NONE;
}

PF_Err cbCheckinParam(PF_ProgPtr ref, PF_ParamDef* def) {
    Host* h = Host::current("checkin_param");
    CallFrame* f = Host::currentFrame();
    if (!h || !f) return PF_Err_INVALID_CALLBACK;
    if (int32_t e = h->inject("checkin_param")) {
        h->logCall("checkin_param", "", e);
        return e;
    }
    // Matching is by address of the definition, so the plug-in normally has to check in the same
    // record it checked out.
    auto it = std::find(f->checkouts.begin(), f->checkouts.end(), def);
    // A copy of a layer's definition names its checkout by the layer's pixels.
    if (it == f->checkouts.end() && def && def->param_type == PF_Param_LAYER && def->u.ld.data) {
        auto same = std::find(f->checkoutLayers.begin(), f->checkoutLayers.end(), def->u.ld.data);
        if (same != f->checkoutLayers.end())
            it = f->checkouts.begin() + (same - f->checkoutLayers.begin());
    }
    if (it == f->checkouts.end()) {
        f->record->findings.push_back("checkin_param without a matching checkout");
        h->logCall("checkin_param", "unknown definition", PF_Err_BAD_CALLBACK_PARAM);
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The position in checkouts also gives the parameter index and the pixels in the parallel
    // lists. Both are read before the erases, and checkouts is erased last because the other two
    // positions are computed from its iterator.
    int index = f->checkoutIndices[it - f->checkouts.begin()];
    // A layer's pixels go with its checkin, as a host's do: an analysis that
    // checks out every frame of a clip in one call must not keep them all.
    if (void* pixels = f->checkoutLayers[it - f->checkouts.begin()]) h->releaseWorld(pixels);
    f->checkoutIndices.erase(f->checkoutIndices.begin() + (it - f->checkouts.begin()));
    f->checkoutLayers.erase(f->checkoutLayers.begin() + (it - f->checkouts.begin()));
    f->checkouts.erase(it);
    ++f->checkinCount;
    // Null for calls made for no instance, in which case there is no stream to write to.
    EffectInstance* e = h->instanceFor(ref);
    // By default only interface state goes through checkouts; values may be
    // applied at checkin for experiments.
    if (e && h->config().applyValuesOnCheckin && def->param_type != PF_Param_LAYER &&
        def->param_type != PF_Param_ARBITRARY_DATA)
        e->streams[index].value = h->defToValue(*e, index, *def);
    h->logCall("checkin_param", "", 0);
    return PF_Err_NONE;
}

PF_Err cbAddParam(PF_ProgPtr ref, int32_t index, PF_ParamDef* def);

PF_Err cbAbort(PF_ProgPtr) {
    Host* h = Host::current("abort");
    CallFrame* f = Host::currentFrame();
    if (!h || !f) return 0;
    // Polls are counted per call. With abortAfterPolls at 3, polls 1 and 2 return 0 and the third
    // cancels; from then on the frame stays cancelled. A value of 0 never cancels.
    ++f->abortPolls;
    int n = h->faults().abortAfterPolls;
    if (n > 0 && f->abortPolls >= n) f->cancelled = true;
    PF_Err r = f->cancelled ? PF_Interrupt_CANCEL : 0;
    h->logCall("abort", str({f->abortPolls}), r);
    return r;
}

PF_Err cbProgress(PF_ProgPtr, int32_t current, int32_t total) {
    Host* h = Host::current("progress");
    if (!h) return 0;
    int n = h->faults().refuseProgressAfter;
    PF_Err r = h->inject("progress");
    // logCall counts this call only after the decision, hence the + 1. With refuseProgressAfter at
    // 3, the first two calls pass and the third and later ones cancel. Unlike the abort polls, the
    // count belongs to the host and runs on across calls.
    if (!r && n > 0 && h->progressCalls() + 1 >= std::size_t(n)) r = PF_Interrupt_CANCEL;
    h->logCall("progress", str({current, total}), r);
    return r;
}

PF_Err cbRegisterUi(PF_ProgPtr ref, PF_CustomUIInfo* info);

// ---- utility callbacks ----

PF_Handle cbNewHandle(int32_t size) {
    Host* h = Host::current("host_new_handle");
    // The function has no error result, so a planned refusal looks to the plug-in like a failed
    // allocation: a null handle.
    if (h && h->inject("host_new_handle")) {
        h->logCall("host_new_handle", str({size}) + " refused", 0);
        return nullptr;
    }
    PF_Handle r = heap().allocate(size, "host");
    if (h) h->logCall("host_new_handle", str({size}), r ? 0 : 1);
    return r;
}

void* cbLockHandle(PF_Handle handle) {
    return heap().lock(handle);
}
void cbUnlockHandle(PF_Handle handle) {
    heap().unlock(handle);
}
int32_t cbHandleSize(PF_Handle handle) {
    // A negative size from the heap is reported as 0, since the callback has no other way to
    // signal failure.
    int64_t n = heap().size(handle);
    return n < 0 ? 0 : static_cast<int32_t>(n);
}
void cbDisposeHandle(PF_Handle handle) {
    heap().dispose(handle);
    if (Host* h = Host::current("host_dispose_handle")) h->disown(handle);
}

PF_Err cbPlatformData(PF_ProgPtr, int32_t which, void* data);

// Copies text into dst; when dst is a name or return_msg field of a record of
// the current call, the copy is cut to the field and the overrun is reported.
void boundedCopy(char* dst, const std::string& text, const char* function) {
    // A room of 0 means that the destination is not a known field. Otherwise room includes the
    // terminator: with a room of 32, 31 characters fit, while 32 are cut to 31 and reported.
    CallFrame* f = Host::currentFrame();
    std::size_t room = 0;
    if (dst == currentReturnMsg) room = PF_MAX_EFFECT_MSG_LEN + 1;
    for (char* n : currentNames)
        if (dst == n) room = sizeof(PF_ParamDef::name);
    // Definitions filled by checkout_param during the call are not in currentNames, which was
    // collected before the plug-in was entered.
    if (f)
        for (PF_ParamDef* d : f->checkouts)
            if (dst == d->name) room = sizeof d->name;
    if (room && text.size() >= room) {
        std::memcpy(dst, text.data(), room - 1);
        dst[room - 1] = '\0';
        if (f)
            f->record->findings.push_back(std::string(function) + " overran a field of " +
                                          std::to_string(room) + " bytes: \"" + text + "\"");
    } else {
        // An unknown destination gets the whole text with its terminator. As with the C functions,
        // providing enough space is up to the caller.
        std::memcpy(dst, text.c_str(), text.size() + 1);
    }
}

int cbStrcpy(char* dst, const char* src) {
    if (!dst || !src) return 0;
    boundedCopy(dst, src, "ansi.strcpy");
    return 0;
}

int cbSprintf(char* dst, const char* format, ...) {
    if (!dst || !format) return 0;
    va_list ap;
    va_start(ap, format);
    // The first vsnprintf uses up ap, so the second pass needs its own copy of the arguments. The
    // first pass only measures, which lets boundedCopy compare the full length with the field.
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, ap2);
    va_end(ap2);
    boundedCopy(dst, text, "ansi.sprintf");
    // The full formatted length, even when boundedCopy cut the text; negative if formatting
    // failed, in which case an empty string was copied.
    return n;
}

int32_t cbAcquireSuite(const char* name, int32_t version, const void** suite);
int32_t cbReleaseSuite(const char* name, int32_t version);

PF_Err cbAddParam(PF_ProgPtr, int32_t index, PF_ParamDef* def) {
    Host* h = Host::current("add_param");
    if (!h || !def) return PF_Err_BAD_CALLBACK_PARAM;
    if (int32_t e = h->inject("add_param")) {
        h->logCall("add_param", def->name, e);
        return e;
    }
    // Refused when no PARAMS_SETUP is running; the table keeps its own copy of the record.
    PF_Err r = addParamToTable(*h, index, *def) ? 0 : PF_Err_BAD_CALLBACK_PARAM;
    h->logCall("add_param", std::string(def->name) + " id " + std::to_string(def->uu.id), r);
    return r;
}

PF_Err cbRegisterUi(PF_ProgPtr, PF_CustomUIInfo* info) {
    Host* h = Host::current("register_ui");
    if (!h || !info) return PF_Err_BAD_CALLBACK_PARAM;
    if (int32_t e = h->inject("register_ui")) {
        h->logCall("register_ui", "", e);
        return e;
    }
    storeUi(*h, *info);
    h->logCall("register_ui", str({info->events}), 0);
    return 0;
}

PF_Err cbPlatformData(PF_ProgPtr, int32_t which, void* data) {
    Host* h = Host::current("get_platform_data");
    if (!h || !data) return PF_Err_BAD_CALLBACK_PARAM;
    if (int32_t e = h->inject("get_platform_data")) {
        h->logCall("get_platform_data", str({which}), e);
        return e;
    }
    // This is the one selector answered; any other is logged and refused without touching data.
    if (which != PF_PlatData_RES_FILE_PATH_DEPRECATED) {
        h->logCall("get_platform_data", str({which}), PF_Err_BAD_CALLBACK_PARAM);
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // A configured path takes precedence over the path the plug-in was loaded from.
    std::string path = h->config().resourcePath.empty() ? pluginPath(*h) : h->config().resourcePath;
    // data must have room for AEFX_MAX_PATH bytes. A longer path is cut, but always terminated.
    std::snprintf(static_cast<char*>(data), AEFX_MAX_PATH, "%s", path.c_str());
    h->logCall("get_platform_data", str({which}), 0);
    return 0;
}

}  // namespace

// ---- fault plan ----

void FaultPlan::failNth(const std::string& function, int nth, int32_t error) {
    // nth counts from 1 and from the moment the rule is added. failNth("add_param", 2, e) lets the
    // first call pass, gives e to the second and lets the third pass again.
    rules_.push_back({function, nth, error, 0, false});
}

int32_t FaultPlan::check(const std::string& function) {
    int32_t result = 0;
    // The loop does not stop at a match, because every rule for the function has to count this
    // call. If two rules fall due together, both are marked as fired and the first nonzero error
    // wins.
    for (auto& r : rules_) {
        if (r.function != function || r.fired) continue;
        if (++r.seen == r.nth) {
            r.fired = true;
            fired.push_back(function + " #" + std::to_string(r.nth));
            if (!result) result = r.error;
        }
    }
    return result;
}

// ---- host ----

Host::Host() {
    // These tables are filled once per host. fillInData hands out a copy of utils_, so it can
    // blank entries for one configuration without losing them here.
    utils_.host_new_handle = cbNewHandle;
    utils_.host_lock_handle = cbLockHandle;
    utils_.host_unlock_handle = cbUnlockHandle;
    utils_.host_dispose_handle = cbDisposeHandle;
    utils_.host_get_handle_size = cbHandleSize;
    utils_.get_platform_data = cbPlatformData;
    utils_.ansi.strcpy = cbStrcpy;
    utils_.ansi.sprintf = cbSprintf;
    basic_.AcquireSuite = cbAcquireSuite;
    basic_.ReleaseSuite = cbReleaseSuite;
}

// unload still calls into the plug-in, and each call sets lastHost to this host. It must therefore
// run before lastHost is cleared, or a late callback would find a destroyed host.
Host::~Host() {
    if (plugin_) unload();
    if (lastHost == this) lastHost = nullptr;
}

CallFrame* Host::currentFrame() {
    return frames.empty() ? nullptr : frames.back();
}

// Inside a call this is the host of the innermost frame. Outside one it falls back to lastHost and
// notes an anomaly, unless function is null, which asks without leaving a trace. The result is
// null only if no host is known.
Host* Host::current(const char* function) {
    if (!frames.empty()) return frames.back()->host;
    if (lastHost && function) {
        lastHost->anomalies_.push_back(std::string(function) + " called outside any host call");
    }
    return lastHost;
}

void Host::logCall(const std::string& function, const std::string& args, int32_t result) {
    // Counted even when no log is kept, because refuseProgressAfter depends on it.
    if (function == "progress") ++progressCalls_;
    if (config_.keepCallLog)
        log_.push_back({static_cast<int>(frames.size()), function, args, result});
}

std::vector<CallEntry> Host::logOf(const std::string& function) const {
    std::vector<CallEntry> out;
    for (const auto& e : log_)
        if (e.function == function) out.push_back(e);
    return out;
}

EffectInstance* Host::instanceFor(PF_ProgPtr ref) const {
    // ref is only compared, not dereferenced, so the placeholder used for global calls or a stale
    // pointer simply finds nothing. Removed instances stay in the list but are refused here.
    for (const auto& e : instances_)
        if (e.get() == ref && !e->removed) return e.get();
    return nullptr;
}

int Host::paramIndex(const std::string& name) const {
    // Compares the names given at add_param, not those an instance may have changed in its
    // controls. If names repeat, the first one wins; index 0 is the input layer.
    for (const auto& p : params_)
        if (name == p.def.name) return p.index;
    return -1;
}

bool Host::allChecksPassed() const {
    // leaks_ is filled by unload, so before that this speaks only for the findings of the calls
    // made so far. Anomalies are kept separately and do not count.
    for (const auto& c : calls_)
        if (!c.findings.empty()) return false;
    return leaks_.empty();
}

// Small accessors for the callbacks above, kept out of the public interface.
struct HostAccess {
    static std::string pluginPath(Host& h) { return h.plugin_ ? h.plugin_->path() : ""; }
    static void storeUi(Host& h, const PF_CustomUIInfo& info) {
        h.ui_ = info;
        h.haveUi_ = true;
    }
    static bool addParam(Host& h, int32_t index, const PF_ParamDef& def) {
        // Parameters are accepted only while paramsSetup is running. An attempt from within
        // another call becomes a finding of that call.
        if (!h.inParamsSetup_) {
            if (CallFrame* f = Host::currentFrame())
                f->record->findings.push_back("add_param outside PF_Cmd_PARAMS_SETUP");
            return false;
        }
        // -1 means append. Any other index is noted, and the parameter is appended all the same.
        if (index != -1) h.anomalies_.push_back("add_param with index " + std::to_string(index));
        ParamEntry p;
        // The position before the push. As the input layer already holds 0, the first parameter
        // added gets 1.
        p.index = static_cast<int>(h.params_.size());
        p.def = def;
        p.diskId = def.uu.id;
        if (def.param_type == PF_Param_POPUP && def.u.pd.namesptr) {
            p.popupNames = def.u.pd.namesptr;
            p.def.u.pd.namesptr = nullptr;  // valid only until add_param returns
        }
        // The default value changes hands here: adopting it keeps the leak check from reporting
        // it, and unload disposes of it.
        if (def.param_type == PF_Param_ARBITRARY_DATA && def.u.arb_d.dephault)
            h.adopt(def.u.arb_d.dephault);
        h.params_.push_back(p);
        return true;
    }
};

std::string pluginPath(Host& h) {
    return HostAccess::pluginPath(h);
}
void storeUi(Host& h, const PF_CustomUIInfo& info) {
    HostAccess::storeUi(h, info);
}
bool addParamToTable(Host& h, int32_t index, const PF_ParamDef& def) {
    return HostAccess::addParam(h, index, def);
}

bool Host::load(const std::string& path, std::string* error) {
    // The previous plug-in is taken down completely first, while its code is still loaded. If the
    // new one then fails to load, the host is left with none.
    if (plugin_) unload();
    plugin_ = Plugin::load(path, error);
    if (!plugin_) return false;
    // Handles allocated after this mark that are still live at unload are reported as leaks.
    loadMark_ = heap().lastSerial();
    leaks_.clear();
    return true;
}

void Host::fillInData(EffectInstance* e, PF_InData& in) {
    // Callbacks and fields not set below stay zero for the plug-in.
    std::memset(&in, 0, sizeof in);
    in.inter.checkout_param = cbCheckoutParam;
    in.inter.checkin_param = cbCheckinParam;
    in.inter.add_param = cbAddParam;
    in.inter.abort = cbAbort;
    in.inter.progress = cbProgress;
    in.inter.register_ui = cbRegisterUi;
    // in.utils points here, so the table must outlive this function. It is refilled for each call,
    // so a changed configuration takes effect at the next one.
    static thread_local PF_UtilCallbacks utils;
    utils = utils_;
    // Imitates a host that offers no handle callbacks, by giving the plug-in null pointers for
    // them.
    if (config_.nullHandleCallbacks) {
        utils.host_new_handle = nullptr;
        utils.host_lock_handle = nullptr;
        utils.host_unlock_handle = nullptr;
        utils.host_dispose_handle = nullptr;
        utils.host_get_handle_size = nullptr;
    }
    in.utils = &utils;
    // An instance's own address is its effect_ref. Without an instance the plug-in still gets a
    // non-null pointer, but one for which instanceFor finds nothing.
    in.effect_ref = e ? static_cast<PF_ProgPtr>(e) : static_cast<PF_ProgPtr>(&globalEffectRef);
    in.version = config_.version;
    in.appl_id = config_.applId;
    in.num_params = static_cast<int32_t>(params_.size());
    in.downsample_x = config_.downsampleX;
    in.downsample_y = config_.downsampleY;
    in.pixel_aspect_ratio = config_.pixelAspect;
    in.field = config_.field;
    in.pica_basicP = &basic_;
    // An instance uses its layer's composition. Otherwise the first composition in the project
    // serves, and with none at all the time falls back to a scale of 2400 and a step of 100, which
    // is 24 steps per second.
    const Comp* c = nullptr;
    if (e)
        c = e->layer->comp;
    else
        for (const auto& i : project_.items())
            if (i->comp) {
                c = i->comp.get();
                break;
            }
    uint32_t S = c ? c->timeScale : 2400;
    int32_t fd = c ? c->frameDuration : 100;
    in.time_scale = S;
    // A step of 0 in the configuration means one frame of the composition.
    in.time_step = config_.timeStep ? config_.timeStep : fd;
    in.local_time_step = config_.localTimeStep ? config_.localTimeStep : fd;
    if (e) {
        const Layer& l = *e->layer;
        // The plug-in sees layer time: composition time 1000 on a layer with offset 400 is passed
        // as 600.
        in.current_time = c->currentTime - l.offset;
        in.total_time = l.duration;
        // A layer without a source takes the size of its composition.
        in.width = l.source ? l.source->width : c->item->width;
        in.height = l.source ? l.source->height : c->item->height;
        in.sequence_data = e->sequenceData;
    } else if (c) {
        in.width = c->item->width;
        in.height = c->item->height;
    }
}

PF_Err Host::call(EffectInstance* e, PF_Cmd cmd, PF_ParamDef** params, PF_LayerDef* output,
                  void* extra, PF_OutData* outData) {
    if (!plugin_) return PF_Err_INVALID_CALLBACK;
    // rec is held while nested calls append to calls_, so the container must keep its elements in
    // place as it grows.
    calls_.emplace_back();
    CallRecord& rec = calls_.back();
    rec.cmd = cmd;
    // The outermost call has depth 1, a call made from one of its callbacks has depth 2.
    rec.depth = static_cast<int>(frames.size()) + 1;
    if (cmd == PF_Cmd_EVENT && extra) rec.eventType = static_cast<PF_EventExtra*>(extra)->e_type;
    PF_InData in;
    fillInData(e, in);
    PF_OutData out;
    std::memset(&out, 0, sizeof out);
    // Starts as the current handle, so a plug-in that leaves the field alone keeps its block.
    out.sequence_data = e ? e->sequenceData : nullptr;
    CallFrame frame;
    frame.host = this;
    frame.instance = e;
    frame.record = &rec;
    frame.inData = &in;
    // Handles newer than this mark were allocated during the call; endCall checks that they are
    // gone or owned by the host. faultMark does the same for heap faults.
    frame.handleMark = heap().lastSerial();
    std::size_t faultMark = heap().faults().size();
    // A callback may lead to another call on this thread, which sets these to its own fields. They
    // are put back afterwards so that the outer call's string copies are bounded again.
    char* savedMsg = currentReturnMsg;
    std::vector<char*> savedNames = currentNames;
    currentReturnMsg = out.return_msg;
    currentNames.clear();
    if (params)
        for (int i = 0; i < static_cast<int>(params_.size()); ++i)
            if (params[i]) currentNames.push_back(params[i]->name);
    // Must be in place before the plug-in is entered, as its callbacks find the host and the
    // record through this frame.
    frames.push_back(&frame);
    lastHost = this;
    unsigned csr = _mm_getcsr();
    PF_Err r = plugin_->entry()(cmd, &in, &out, params, output, extra);
    // The plug-in leaves flush-to-zero set; the host keeps its own mode.
    _mm_setcsr(csr);
    // Popped before the bookkeeping below, because endCall recognises the outermost call by an
    // empty stack.
    frames.pop_back();
    currentReturnMsg = savedMsg;
    currentNames = savedNames;
    rec.result = r;
    rec.outFlags = out.out_flags;
    rec.outFlags2 = out.out_flags2;
    // The About command's text is what the host shows in its own About dialog.
    if ((out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) ||
        (cmd == PF_Cmd_ABOUT && out.return_msg[0])) {
        // The plug-in may have filled the whole array, so it is terminated before being read as a
        // string.
        out.return_msg[PF_MAX_EFFECT_MSG_LEN] = '\0';
        rec.message = out.return_msg;
        if (onMessage) onMessage(rec);
    }
    // The range test relies on the sequence commands being numbered consecutively. This has to
    // precede endCall, or a new sequence block would be reported as leaked by the call.
    if (e && cmd >= PF_Cmd_SEQUENCE_SETUP && cmd <= PF_Cmd_SEQUENCE_SETDOWN)
        adoptSequence(*e, out, cmd);
    if (cmd == PF_Cmd_ARBITRARY_CALLBACK && extra && r == 0) {
        // Values the plug-in hands back belong to the host from here on.
        auto* x = static_cast<PF_ArbParamsExtra*>(extra);
        // The address of the slot into which the plug-in wrote its new handle; null for functions
        // that make none. The slot itself may also hold null.
        PF_ArbitraryH* made =
            x->which_function == PF_Arbitrary_NEW_FUNC         ? x->u.new_func_params.arbPH
            : x->which_function == PF_Arbitrary_COPY_FUNC      ? x->u.copy_func_params.dst_arbPH
            : x->which_function == PF_Arbitrary_UNFLATTEN_FUNC ? x->u.unflatten_func_params.arbPH
            : x->which_function == PF_Arbitrary_INTERP_FUNC    ? x->u.interp_func_params.interpPH
                                                               : nullptr;
        if (made && *made) adopt(*made);
    }
    auto faults = heap().faults();
    // Only faults added since the call began are reported. Those of a nested call also lie after
    // the outer mark, so they appear in both records.
    for (std::size_t i = faultMark; i < faults.size(); ++i) {
        // Indexed by the fault's enum value, so the order must match the enum.
        static const char* names[] = {"double dispose", "use after dispose", "unknown handle",
                                      "unlock of an unlocked handle"};
        rec.findings.push_back(std::string(names[static_cast<int>(faults[i].fault)]) + " in " +
                               faults[i].operation);
    }
    endCall(frame, out);
    if (outData) *outData = out;
    return r;
}

void Host::adoptSequence(EffectInstance& e, PF_OutData& out, PF_Cmd cmd) {
    // old is the block the instance had before the call and now the one in the out record. Equal
    // handles mean that the plug-in kept or changed its block in place.
    PF_Handle old = e.sequenceData;
    PF_Handle now = out.sequence_data;
    CallRecord& rec = calls_.back();
    std::ostringstream os;
    os << static_cast<const void*>(old) << " -> " << static_cast<const void*>(now);
    rec.sequenceTransition = os.str();
    if (cmd == PF_Cmd_SEQUENCE_SETDOWN) {
        // The plug-in disposes the block itself.
        if (old && heap().isLive(old)) {
            rec.findings.push_back("sequence block still live after PF_Cmd_SEQUENCE_SETDOWN");
            heap().dispose(old);
        }
        disown(old);
        e.sequenceData = nullptr;
        return;
    }
    // A null handle from any command other than setdown leaves the instance with the block it had.
    if (!now) return;
    // The old block stays in use when the returned handle is dead.
    if (!heap().isLive(now)) {
        rec.findings.push_back("sequence_data is not a live handle");
        return;
    }
    adopt(now);
    // The flat bytes are copied out while the block is in flat form, because the following
    // SEQUENCE_RESETUP may replace it. applySaved accepts bytes in this form.
    if (cmd == PF_Cmd_SEQUENCE_FLATTEN) {
        int64_t n = heap().size(now);
        auto* p = static_cast<uint8_t*>(heap().lock(now));
        e.flatSequence.assign(p, p + n);
        heap().unlock(now);
    }
    // The comparison matters: disposing of old when the plug-in returned the same handle would
    // free the block still in use.
    if (old && old != now) {
        // Superseded blocks belong to the host.
        if (heap().isLive(old)) heap().dispose(old);
        disown(old);
    }
    e.sequenceData = now;
}

void Host::endCall(CallFrame& frame, PF_OutData&) {
    CallRecord& rec = *frame.record;
    if (!frame.checkouts.empty())
        rec.findings.push_back(std::to_string(frame.checkouts.size()) +
                               " parameter checkout(s) not checked in");
    // Each acquisition adds one and each release subtracts one. Two acquisitions and one release
    // leave 1; any balance other than 0 is reported.
    for (const auto& [key, n] : frame.suiteBalance)
        if (n != 0)
            rec.findings.push_back("suite \"" + key.name + "\" " + std::to_string(key.version) +
                                   " not released (" + std::to_string(n) + ")");
    // Host-owned handles are skipped, which is why adoption has to happen before this function
    // runs.
    if (config_.checkHandlesPerCall) {
        for (const auto& info : heap().liveSince(frame.handleMark)) {
            if (hostOwned_.count(info.handle)) continue;
            rec.findings.push_back("memory handle of " + std::to_string(info.size) + " bytes (" +
                                   info.origin + ") leaked by the call");
        }
    }
    // Nested calls keep all of this, since the outer call may still be using it.
    if (frames.empty()) {
        // References the plug-in owns must be disposed within the call that got them.
        for (void* r : liveRefs) {
            (void)r;
            rec.findings.push_back("AEGP reference not disposed");
        }
        // liveRefs holds addresses of objects that the stores below own, so all of them are
        // emptied together.
        liveRefs.clear();
        streamRefs_.clear();
        streamRefsMade_.clear();
        effectRefs_.clear();
        effectRefsMade_.clear();
        batches.clear();
        collections.clear();
        // Pixels handed out by checkouts or in a render's parameter array are valid up to this
        // point at the latest.
        worlds_.clear();
        if (undoDepth_ > 0) {
            rec.findings.push_back("undo group left open");
            undoDepth_ = 0;
        }
        openUndo_.clear();
        // arbDispose makes a new outermost call that ends up here again. Swapping the set out
        // first leaves nothing for that inner run, so no value is disposed of twice and the
        // recursion ends.
        std::set<PF_ArbitraryH> copies;
        copies.swap(streamValueCopies);
        if (!copies.empty()) rec.findings.push_back("stream value not disposed");
        for (PF_ArbitraryH a : copies) arbDispose(frame.instance, a);
    }
}

PF_Err Host::globalSetup() {
    PF_OutData out;
    PF_Err r = call(nullptr, PF_Cmd_GLOBAL_SETUP, nullptr, nullptr, nullptr, &out);
    myVersion_ = out.my_version;
    outFlags_ = out.out_flags;
    outFlags2_ = out.out_flags2;
    // unload sends GLOBAL_SETDOWN only if this succeeded.
    globalUp_ = r == 0;
    return r;
}

PF_Err Host::paramsSetup() {
    // The table is rebuilt from scratch, and positions in it are the indices that streams and
    // controls use.
    params_.clear();
    // Index 0 is the effect's input layer; the plug-in never adds it.
    ParamEntry input;
    input.def.param_type = PF_Param_LAYER;
    std::snprintf(input.def.name, sizeof input.def.name, "%s", "Input");
    params_.push_back(input);
    // add_param is accepted only while this is set, so it brackets the call tightly.
    inParamsSetup_ = true;
    PF_OutData out;
    PF_Err r = call(nullptr, PF_Cmd_PARAMS_SETUP, nullptr, nullptr, nullptr, &out);
    inParamsSetup_ = false;
    // The plug-in's count includes the input layer: one that adds 4 parameters must report 5.
    // After an error the count is not compared.
    if (r == 0 && out.num_params != static_cast<int32_t>(params_.size()))
        calls_.back().findings.push_back("num_params " + std::to_string(out.num_params) + " but " +
                                         std::to_string(params_.size()) +
                                         " parameters including the input");
    return r;
}

PF_Err Host::globalSetdown() {
    PF_Err r = call(nullptr, PF_Cmd_GLOBAL_SETDOWN, nullptr, nullptr, nullptr);
    // Cleared whatever the result, so that unload does not send a second setdown.
    globalUp_ = false;
    return r;
}

PF_Err Host::about() {
    return call(nullptr, PF_Cmd_ABOUT, nullptr, nullptr, nullptr);
}

// Takes down instances first, then the global state, then the default values, and only then looks
// for leaks. The plug-in is released last because every earlier step calls into it. remove only
// marks an instance, so the loop over instances_ stays valid.
void Host::unload() {
    if (!plugin_) return;
    for (auto& e : instances_)
        if (!e->removed) remove(*e);
    if (globalUp_) globalSetdown();
    // Default values handed over at add_param.
    for (auto& p : params_)
        if (p.def.param_type == PF_Param_ARBITRARY_DATA && p.def.u.arb_d.dephault) {
            arbDispose(nullptr, p.def.u.arb_d.dephault);
            p.def.u.arb_d.dephault = nullptr;
        }
    // Everything still live counts here, host-owned or not, because by now nothing has a reason to
    // remain.
    leaks_ = heap().liveSince(loadMark_);
    plugin_.reset();
}

void Host::setDefaults(EffectInstance& e) {
    std::size_t n = params_.size();
    // Both lists run parallel to params_, so a parameter index is valid in all three.
    e.streams.assign(n, Stream{});
    e.controls.assign(n, ControlState{});
    for (std::size_t i = 0; i < n; ++i) {
        const PF_ParamDef& d = params_[i].def;
        Stream& s = e.streams[i];
        ControlState& c = e.controls[i];
        // Flags and name are copied per instance, so a change made to one instance does not alter
        // the table or the others.
        c.uiFlags = d.ui_flags;
        c.flags = d.flags;
        c.name = d.name;
        s.canVary = !(d.flags & PF_ParamFlag_CANNOT_TIME_VARY);
        Value v;
        switch (d.param_type) {
            case PF_Param_LAYER:
                s.kind = ValueKind::LayerId;
                // Layer id 0 stands for no layer; the input parameter refers to the layer the
                // effect is applied to.
                v.layerId = i == 0 ? e.layer->id : 0;
                break;
            case PF_Param_SLIDER:
                s.kind = ValueKind::OneD;
                s.discrete = true;
                v.v[0] = d.u.sd.dephault;
                break;
            case PF_Param_FLOAT_SLIDER:
                s.kind = ValueKind::OneD;
                v.v[0] = d.u.fs_d.dephault;
                break;
            case PF_Param_ANGLE:
                s.kind = ValueKind::OneD;
                v.v[0] = fromFixed(d.u.ad.dephault);
                break;
            case PF_Param_CHECKBOX:
                s.kind = ValueKind::OneD;
                s.discrete = true;
                v.v[0] = d.u.bd.dephault ? 1 : 0;
                break;
            case PF_Param_POPUP:
                s.kind = ValueKind::OneD;
                s.discrete = true;
                v.v[0] = d.u.pd.dephault;
                break;
            case PF_Param_COLOR: {
                s.kind = ValueKind::Color;
                const PF_Pixel& p = d.u.cd.dephault;
                // Colours are stored as alpha, red, green, blue from 0 to 1. valueToDef depends on
                // this order.
                v.v = {p.alpha / 255.0, p.red / 255.0, p.green / 255.0, p.blue / 255.0};
                break;
            }
            case PF_Param_POINT:
                s.kind = ValueKind::TwoD;
                v.v[0] = fromFixed(d.u.td.x_dephault);
                v.v[1] = fromFixed(d.u.td.y_dephault);
                break;
            case PF_Param_ARBITRARY_DATA:
                s.kind = ValueKind::Arbitrary;
                s.discrete = true;
                break;  // a copy of the default is made after SEQUENCE_SETUP
            default:
                s.kind = ValueKind::None;
                break;
        }
        s.value = v;
    }
}

EffectInstance* Host::addInstance(Layer& layer) {
    auto inst = std::make_unique<EffectInstance>();
    inst->layer = &layer;
    // The instance's address serves as its effect_ref. It is held by a unique_ptr, so it stays the
    // same when instances_ grows.
    EffectInstance* e = inst.get();
    instances_.push_back(std::move(inst));
    layer.effects.push_back(e);
    setDefaults(*e);
    return e;
}

// The instance is returned even if the plug-in refuses the setup; the error is passed through
// result alone.
EffectInstance* Host::apply(Layer& layer, PF_Err* result) {
    // Streams exist before SEQUENCE_SETUP: the plug-in may read defaults.
    EffectInstance* e = addInstance(layer);
    PF_Err r = call(e, PF_Cmd_SEQUENCE_SETUP, nullptr, nullptr, nullptr);
    if (r == 0)
        for (std::size_t i = 0; i < params_.size(); ++i) {
            // Each instance gets its own copy, so disposing of its value leaves the shared default
            // in the table intact.
            const PF_ParamDef& d = params_[i].def;
            if (d.param_type == PF_Param_ARBITRARY_DATA && d.u.arb_d.dephault)
                e->streams[i].value.arb = arbCopy(e, d.u.arb_d.dephault);
        }
    if (result) *result = r;
    return e;
}

EffectInstance* Host::applySaved(Layer& layer, const std::vector<uint8_t>& flat, PF_Err* result) {
    EffectInstance* e = addInstance(layer);
    PF_Handle h = heap().allocate(static_cast<int64_t>(flat.size()), "host");
    // Without memory for the block no RESETUP is sent, but the instance remains on the layer.
    if (!h) {
        if (result) *result = PF_Err_OUT_OF_MEMORY;
        return e;
    }
    // Both branches lock, so the unlock below is balanced; unlocking an unlocked handle is a heap
    // fault. Empty data skips the copy.
    if (!flat.empty())
        std::memcpy(heap().lock(h), flat.data(), flat.size());
    else
        heap().lock(h);
    heap().unlock(h);
    adopt(h);
    e->sequenceData = h;
    e->flatSequence = flat;
    // The plug-in receives the flat block as its sequence_data and may return another, in which
    // case adoptSequence frees this one.
    PF_Err r = resetup(*e);
    if (result) *result = r;
    return e;
}

PF_Err Host::flatten(EffectInstance& e) {
    return call(&e, PF_Cmd_SEQUENCE_FLATTEN, nullptr, nullptr, nullptr);
}

PF_Err Host::resetup(EffectInstance& e) {
    return call(&e, PF_Cmd_SEQUENCE_RESETUP, nullptr, nullptr, nullptr);
}

// Flattens the sequence first, then each arbitrary value, and ends with a resetup so that the
// instance can go on being used in its working form.
PF_Err Host::save(EffectInstance& e) {
    PF_Err r = flatten(e);
    if (r) return r;
    e.flatArbitrary.assign(params_.size(), {});
    for (std::size_t i = 0; i < params_.size(); ++i) {
        Stream& s = e.streams[i];
        // A skipped parameter keeps an empty entry, so flatArbitrary stays indexed like params_.
        if (s.kind != ValueKind::Arbitrary || !s.value.arb) continue;
        uint32_t size = 0;
        PF_ArbParamsExtra x{};
        x.which_function = PF_Arbitrary_FLAT_SIZE_FUNC;
        x.u.flat_size_func_params.arbH = s.value.arb;
        x.u.flat_size_func_params.flat_data_sizePLu = &size;
        if ((r = arbCall(&e, x))) return r;
        // The fault plan can make the plug-in believe the buffer is too small: size 100 with
        // shortFlattenBuffer 4 is announced as 96, though 100 bytes exist. A shortage larger than
        // the size gives 0 instead of wrapping.
        uint32_t bufSize =
            size > faults_.shortFlattenBuffer ? size - faults_.shortFlattenBuffer : 0;
        std::vector<uint8_t> buf(size);
        PF_ArbParamsExtra y{};
        y.which_function = PF_Arbitrary_FLATTEN_FUNC;
        y.u.flatten_func_params.arbH = s.value.arb;
        y.u.flatten_func_params.buf_sizeLu = bufSize;
        y.u.flatten_func_params.flat_dataPV = buf.data();
        if ((r = arbCall(&e, y))) return r;
        e.flatArbitrary[i] = buf;
    }
    return resetup(e);
}

PF_Err Host::remove(EffectInstance& e) {
    // Removing twice is harmless and sends no second setdown.
    if (e.removed) return 0;
    PF_Err r = call(&e, PF_Cmd_SEQUENCE_SETDOWN, nullptr, nullptr, nullptr);
    for (Stream& s : e.streams) {
        if (s.kind != ValueKind::Arbitrary) continue;
        // A key may share its handle with the stream's base value, which is disposed of once,
        // below.
        for (auto& k : s.keys)
            if (k.value.arb && k.value.arb != s.value.arb) arbDispose(&e, k.value.arb);
        if (s.value.arb) arbDispose(&e, s.value.arb);
        s.value.arb = nullptr;
        s.keys.clear();
    }
    // Set only after the disposals, because callbacks made during them look the instance up and
    // would be refused. The object itself stays in instances_.
    e.removed = true;
    auto& fx = e.layer->effects;
    fx.erase(std::remove(fx.begin(), fx.end(), &e), fx.end());
    return r;
}

PF_Err Host::send(EffectInstance* e, PF_Cmd cmd, void* extra, bool withParams,
                  PF_LayerDef* output) {
    if (!withParams || !e) return call(e, cmd, nullptr, output, extra);
    std::size_t n = params_.size();
    std::vector<PF_ParamDef> defs(n);
    // One entry more than there are parameters, so the array ends with a null pointer. defs
    // already has its final size, as the entries point into it.
    std::vector<PF_ParamDef*> ptrs(n + 1, nullptr);
    // Layer time, matching the current_time that fillInData gives the plug-in.
    int32_t now = e->layer->comp->currentTime - e->layer->offset;
    // Only a legacy render gets layer pixels in the parameter array.
    for (std::size_t i = 0; i < n; ++i) {
        valueToDef(*e, static_cast<int>(i), now, defs[i], cmd == PF_Cmd_RENDER);
        ptrs[i] = &defs[i];
    }
    std::vector<Value> before(n);
    for (std::size_t i = 0; i < n; ++i) before[i] = defToValue(*e, static_cast<int>(i), defs[i]);
    PF_Err r = call(e, cmd, ptrs.data(), output, extra);
    for (std::size_t i = 0; i < n; ++i) {
        // Changes to a definition count only if the plug-in sets this flag; other edits are
        // dropped.
        if (!(defs[i].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE)) continue;
        Value v = defToValue(*e, static_cast<int>(i), defs[i]);
        Stream& s = e->streams[i];
        // If the handle is the same, the plug-in edited the host's value in place and ownership
        // does not change.
        if (s.kind == ValueKind::Arbitrary && v.arb != s.value.arb) {
            // A new handle replaces the host's value: the old one is dropped.
            if (s.value.arb) arbDispose(e, s.value.arb);
            if (v.arb) adopt(v.arb);
        }
        s.value = v;
        logCall("params write-back", std::to_string(i), 0);
    }
    return r;
}

PF_Err Host::userChangedParam(EffectInstance& e, int index) {
    // The record lives on this stack frame, so the plug-in may read it only during the call.
    PF_UserChangedParamExtra x{index};
    return send(&e, PF_Cmd_USER_CHANGED_PARAM, &x, true);
}

PF_Err Host::updateParamsUi(EffectInstance& e) {
    return send(&e, PF_Cmd_UPDATE_PARAMS_UI, nullptr, true);
}

PF_Err Host::queryDynamicFlags(EffectInstance& e) {
    // Sent without the parameter array, so the plug-in has to check out any parameter it wants to
    // read.
    return send(&e, PF_Cmd_QUERY_DYNAMIC_FLAGS, nullptr, false);
}

void Host::setParamValue(EffectInstance& e, int index, const Value& v, double frame) {
    Stream& s = e.streams.at(index);
    // A negative frame sets the constant value, any other one sets a key at that frame. Frame 1.5
    // with a frame duration of 100 is time 150. For arbitrary data the stream takes over the
    // handle in v, and remove disposes of it later.
    if (frame < 0) {
        if (s.kind == ValueKind::Arbitrary && s.value.arb && s.value.arb != v.arb)
            arbDispose(&e, s.value.arb);
        s.value = v;
        return;
    }
    const int32_t t = hostTime(frame * e.layer->comp->frameDuration);
    int k = s.insertKey(t);
    s.keys[k].value = v;
}

// Builds the record in layers: the definition from add_param, then this instance's flags and name,
// then the stream's value at the given layer time.
void Host::valueToDef(EffectInstance& e, int index, int32_t time, PF_ParamDef& def,
                      bool layerPixels) {
    const ParamEntry& p = params_.at(index);
    def = p.def;
    def.uu.change_flags = 0;
    const ControlState& c = e.controls.at(index);
    def.ui_flags = c.uiFlags;
    def.flags = c.flags;
    std::snprintf(def.name, sizeof def.name, "%s", c.name.c_str());
    const Stream& s = e.streams.at(index);
    Value v = s.at(time);
    switch (def.param_type) {
        case PF_Param_LAYER: {
            Layer* l = v.layerId ? project_.layerById(v.layerId) : nullptr;
            // Zeroed first, so a layer that is missing or was not asked for reads as having no
            // pixels.
            std::memset(&def.u.ld, 0, sizeof def.u.ld);
            if (l && layerPixels) {
                int w, h;
                // The world has the render-scaled size. For its time, an effect time of 600 on a
                // layer with offset 400 is composition time 1000, which is 900 in a chosen layer
                // with offset 100.
                renderScaledSize(*l, w, h);
                // Without memory for the world the layer reads as absent.
                if (World* world = newWorld(w, h)) {
                    // The time is the effect layer's; the chosen layer has its own.
                    fillLayerWorld(*world, l, time + e.layer->offset - l->offset);
                    // Only the description is copied. The pixels stay with worlds_, until checkin
                    // or the end of the outermost call.
                    def.u.ld = world->def;
                }
            }
            break;
        }
        case PF_Param_SLIDER:
            def.u.sd.value = static_cast<int32_t>(std::lround(v.v[0]));
            break;
        case PF_Param_FLOAT_SLIDER:
            def.u.fs_d.value = v.v[0];
            break;
        case PF_Param_ANGLE:
            def.u.ad.value = toFixed(v.v[0]);
            break;
        case PF_Param_CHECKBOX:
            def.u.bd.value = v.v[0] != 0;
            break;
        case PF_Param_POPUP:
            def.u.pd.value = static_cast<int32_t>(std::lround(v.v[0]));
            // Points into the parameter table, so the names stay valid until the table is rebuilt.
            def.u.pd.namesptr = p.popupNames.c_str();
            break;
        case PF_Param_COLOR:
            def.u.cd.value = {toByte(v.v[0]), toByte(v.v[1]), toByte(v.v[2]), toByte(v.v[3])};
            break;
        case PF_Param_POINT:
            def.u.td.x_value = toFixed(v.v[0]);
            def.u.td.y_value = toFixed(v.v[1]);
            break;
        case PF_Param_ARBITRARY_DATA:
            // This is the host's own handle, not a copy, so the plug-in can change the stored
            // value through it.
            def.u.arb_d.value = v.arb;
            break;
        default:
            break;
    }
}

Value Host::defToValue(const EffectInstance& e, int index, const PF_ParamDef& def) const {
    // Starts from the stored value so that whatever the record cannot express survives, such as
    // the layer id. Values passed through a definition may come back rounded: a colour of 0.5
    // becomes 128 and returns as about 0.502.
    Value v = e.streams.at(index).value;
    switch (def.param_type) {
        case PF_Param_SLIDER:
            v.v[0] = def.u.sd.value;
            break;
        case PF_Param_FLOAT_SLIDER:
            v.v[0] = def.u.fs_d.value;
            break;
        case PF_Param_ANGLE:
            v.v[0] = fromFixed(def.u.ad.value);
            break;
        case PF_Param_CHECKBOX:
            v.v[0] = def.u.bd.value ? 1 : 0;
            break;
        case PF_Param_POPUP:
            v.v[0] = def.u.pd.value;
            break;
        case PF_Param_COLOR: {
            const PF_Pixel& p = def.u.cd.value;
            v.v = {p.alpha / 255.0, p.red / 255.0, p.green / 255.0, p.blue / 255.0};
            break;
        }
        case PF_Param_POINT:
            v.v[0] = fromFixed(def.u.td.x_value);
            v.v[1] = fromFixed(def.u.td.y_value);
            break;
        case PF_Param_ARBITRARY_DATA:
            v.arb = def.u.arb_d.value;
            break;
        default:
            break;
    }
    return v;
}

// ---- arbitrary data ----

PF_Err Host::arbCall(EffectInstance* e, PF_ArbParamsExtra& extra) {
    // e may be null, as it is for default values that belong to no instance.
    return call(e, PF_Cmd_ARBITRARY_CALLBACK, nullptr, nullptr, &extra);
}

PF_ArbitraryH Host::arbCopy(EffectInstance* e, PF_ArbitraryH src) {
    PF_ArbitraryH dst = nullptr;
    PF_ArbParamsExtra x{};
    x.which_function = PF_Arbitrary_COPY_FUNC;
    x.u.copy_func_params.src_arbH = src;
    x.u.copy_func_params.dst_arbPH = &dst;
    if (arbCall(e, x) != 0) return nullptr;
    if (dst) adopt(dst);
    return dst;
}

PF_ArbitraryH Host::arbUnflatten(EffectInstance* e, const std::vector<uint8_t>& flat) {
    PF_ArbitraryH out = nullptr;
    PF_ArbParamsExtra x{};
    x.which_function = PF_Arbitrary_UNFLATTEN_FUNC;
    x.u.unflatten_func_params.buf_sizeLu = static_cast<uint32_t>(flat.size());
    x.u.unflatten_func_params.flat_dataPV = flat.data();
    x.u.unflatten_func_params.arbPH = &out;
    // On success, call has already adopted the new handle, so it belongs to the host when it is
    // returned.
    if (arbCall(e, x) != 0) return nullptr;
    return out;
}

// Asks for the size first and then for the bytes. A null handle and a refusal by the plug-in both
// give an empty result.
std::vector<uint8_t> Host::arbFlatten(EffectInstance* e, PF_ArbitraryH h) {
    if (!h) return {};
    uint32_t size = 0;
    PF_ArbParamsExtra x{};
    x.which_function = PF_Arbitrary_FLAT_SIZE_FUNC;
    x.u.flat_size_func_params.arbH = h;
    x.u.flat_size_func_params.flat_data_sizePLu = &size;
    if (arbCall(e, x) != 0) return {};
    std::vector<uint8_t> buf(size);
    PF_ArbParamsExtra y{};
    y.which_function = PF_Arbitrary_FLATTEN_FUNC;
    y.u.flatten_func_params.arbH = h;
    y.u.flatten_func_params.buf_sizeLu = size;
    y.u.flatten_func_params.flat_dataPV = buf.data();
    if (arbCall(e, y) != 0) return {};
    return buf;
}

void Host::arbDispose(EffectInstance* e, PF_ArbitraryH h) {
    if (!h) return;
    PF_ArbParamsExtra x{};
    x.which_function = PF_Arbitrary_DISPOSE_FUNC;
    x.u.dispose_func_params.arbH = h;
    // The plug-in frees its own data, as the host does not know what the handle contains. The host
    // gives up its claim whatever the answer.
    arbCall(e, x);
    disown(h);
}

std::string Host::arbString(EffectInstance* e, PF_ArbitraryH h) {
    std::vector<uint8_t> buf = arbFlatten(e, h);
    // Expects an 8-byte length, lowest byte first, followed by that many characters: 2, seven zero
    // bytes, "ab" gives "ab". Anything shorter yields an empty string.
    if (buf.size() < 8) return {};
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | buf[i];
    // Subtracting cannot wrap after the test above, and a huge n is caught without being added to
    // anything.
    if (n > buf.size() - 8) return {};
    return std::string(buf.begin() + 8, buf.begin() + 8 + static_cast<std::ptrdiff_t>(n));
}

// ---- worlds ----

std::unique_ptr<World> Host::makeWorld(int width, int height, int depth,
                                       std::vector<uint8_t>* reuse, bool clear) const {
    // A render-scaled or plug-in-chosen size may be 0 by 0; never beyond the
    // largest composition, whose byte count always fits a size_t.
    if (width < 0 || height < 0 || width > kLargestCompositionSide ||
        height > kLargestCompositionSide)
        return nullptr;
    auto w = std::make_unique<World>();
    // Four channels of 4, 2 or 1 bytes. Any depth other than 32 or 16 is treated as 8 bits per
    // channel.
    int bpp = depth == 32 ? 16 : depth == 16 ? 8 : 4;
    w->format = depth == 32   ? PF_PixelFormat_ARGB128
                : depth == 16 ? PF_PixelFormat_ARGB64
                              : PF_PixelFormat_ARGB32;
    // Widened before multiplying, since 20000 by 20000 at 16 bytes is 6.4 billion bytes, too many
    // for an int. In the reuse test below, a spare buffer of 1000 bytes serves requests from 500
    // to 1000.
    const std::size_t bytes = static_cast<std::size_t>(width) * height * bpp;
    // Pixels already faulted in serve again when they are about the size.
    if (reuse && reuse->capacity() >= bytes && reuse->capacity() / 2 <= bytes)
        w->pixels.swap(*reuse);
    // Without clear, a reused buffer still holds old pixels, so the caller must write all of them.
    try {
        if (clear)
            w->pixels.assign(bytes, 0);
        else
            w->pixels.resize(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Taken once the buffer has its final size; resizing pixels later would leave this pointer
    // dangling.
    w->def.data = w->pixels.data();
    // Rows have no padding: 1920 pixels at 4 bytes give 7680.
    w->def.rowbytes = width * bpp;
    w->def.width = width;
    w->def.height = height;
    w->def.extent_hint = {0, 0, width, height};
    w->def.world_flags = depth == 16 ? PF_WorldFlag_DEEP : 0;
    return w;
}

void Host::releaseWorld(const void* data) {
    // A world is recognised by its pixels, because the plug-in and the checkout list hold copies
    // of its definition.
    auto it = std::find_if(worlds_.begin(), worlds_.end(),
                           [&](const std::unique_ptr<World>& w) { return w->def.data == data; });
    if (it == worlds_.end()) return;
    // Keeps one buffer for the next newWorld. The previous spare moves into the world and is freed
    // by the erase.
    spareWorld_.swap((*it)->pixels);
    worlds_.erase(it);
}

World* Host::newWorld(int width, int height) {
    // Not cleared: fillLayerWorld writes every pixel of it.
    std::unique_ptr<World> w = makeWorld(width, height, config_.depth, &spareWorld_, false);
    // The world belongs to worlds_. Callers must cope with null, which means a bad size or no
    // memory.
    if (!w) return nullptr;
    worlds_.push_back(std::move(w));
    return worlds_.back().get();
}

PF_PixelFormat Host::worldFormat(const PF_LayerDef* def) const {
    if (!def) return PF_PixelFormat_INVALID;
    if (!def->data) return PF_PixelFormat_INVALID;
    // Compared by pixel pointer, so a copied definition is recognised too. Pixels the host did not
    // make have no known format.
    for (const auto& w : worlds_)
        if (w->def.data == def->data) return w->format;
    if (output_ && output_->def.data == def->data) return output_->format;
    return PF_PixelFormat_INVALID;
}

// ---- suites ----

const std::vector<SuiteKey>& Host::offeredSuites() {
    // Built on first use and then kept, so the returned reference stays valid.
    static const std::vector<SuiteKey> keys = suiteKeys();
    return keys;
}

void Host::setSuiteMode(const std::string& name, int32_t version, SuiteMode mode) {
    // Version is part of the key, so one version of a suite can be absent while another works.
    suiteModes_[{name, version}] = mode;
}

SuiteCounts Host::suiteCounts(const std::string& name, int32_t version) const {
    // Looked up with find, so asking about a suite never used adds no entry.
    auto it = suiteCounts_.find({name, version});
    return it == suiteCounts_.end() ? SuiteCounts{} : it->second;
}

// Does the work of the two suite callbacks, with access to the host's private counters and modes.
struct SuiteAccess {
    static int32_t acquire(Host& h, const char* name, int32_t version, const void** suite) {
        SuiteKey key{name, version};
        CallFrame* f = Host::currentFrame();
        if (!f) h.anomalies_.push_back("suite \"" + key.name + "\" acquired outside any call");
        auto mode = h.suiteModes_.count(key) ? h.suiteModes_[key] : SuiteMode::Normal;
        const void* table = suiteTable(key);
        int32_t result = 0;
        // "AcquireSuite <name> <version>" in the fault plan refuses one acquisition.
        const int32_t injected =
            h.inject("AcquireSuite " + key.name + " " + std::to_string(version));
        // A planned refusal outranks the suite's mode. The modes cover the other combinations a
        // plug-in may meet: no suite, success with a null pointer, and a usable pointer together
        // with an error.
        if (injected) {
            *suite = nullptr;
            result = injected;
        } else if (!table || mode == SuiteMode::Absent) {
            *suite = nullptr;
            result = KV_A_Err_GENERIC;
        } else if (mode == SuiteMode::NullWithSuccess) {
            *suite = nullptr;
        } else {
            *suite = table;
            if (mode == SuiteMode::PointerWithError) result = KV_A_Err_GENERIC;
        }
        // What counts is the pointer handed out, not the result: a suite given along with an error
        // must be released as well.
        if (*suite) {
            ++h.suiteCounts_[key].acquired;
            if (f) ++f->suiteBalance[key];
        }
        // Refused requests are listed too, so the record shows all that the call asked for.
        if (f) f->record->acquired.push_back({key.name, version});
        h.logCall("AcquireSuite", key.name + " " + std::to_string(version), result);
        return result;
    }
    static int32_t release(Host& h, const char* name, int32_t version) {
        SuiteKey key{name, version};
        CallFrame* f = Host::currentFrame();
        int32_t result = 0;
        // Only an unknown suite is refused. A release without an acquisition drives the balance
        // below zero, which endCall then reports.
        if (!suiteTable(key)) {
            result = KV_A_Err_GENERIC;
        } else {
            ++h.suiteCounts_[key].released;
            if (f) {
                --f->suiteBalance[key];
                f->record->released.push_back({key.name, version});
            }
        }
        h.logCall("ReleaseSuite", key.name + " " + std::to_string(version), result);
        return result;
    }
};

namespace {

int32_t cbAcquireSuite(const char* name, int32_t version, const void** suite) {
    // After this test the out pointer is cleared before anything else can fail, so the plug-in
    // does not find a stale value there.
    if (!suite) return KV_A_Err_PARAMETER;
    *suite = nullptr;
    Host* h = Host::current("AcquireSuite");
    if (!h || !name) return KV_A_Err_GENERIC;
    return SuiteAccess::acquire(*h, name, version, suite);
}

int32_t cbReleaseSuite(const char* name, int32_t version) {
    Host* h = Host::current("ReleaseSuite");
    if (!h || !name) return KV_A_Err_GENERIC;
    return SuiteAccess::release(*h, name, version);
}

}  // namespace

// ---- stream and effect references ----

Stream* Host::StreamRef::stream() const {
    // An effect takes precedence over a layer. An index out of range gives null, and a layer's
    // stream may itself be null.
    if (effect)
        return index >= 0 && index < int(effect->streams.size()) ? &effect->streams[index]
                                                                 : nullptr;
    if (layer)
        return index >= 0 && index < AEGP_LayerStream_COUNT ? layer->streams[index].get() : nullptr;
    return nullptr;
}

namespace {

// Stores a reference handed to the plug-in and counts it live until the
// plug-in disposes of it; the stores are emptied when the outermost call ends.
// made holds the addresses refs owns, so that a handle is checked without a
// walk of every reference handed out in the call.
template <class R>
R* keepRef(std::vector<std::unique_ptr<R>>& refs, std::unordered_set<const void*>& made,
           std::set<void*>& live, R ref) {
    // The object's address is the handle given to the plug-in. The unique_ptr keeps it fixed while
    // the list grows.
    refs.push_back(std::make_unique<R>(ref));
    made.insert(refs.back().get());
    live.insert(refs.back().get());
    return refs.back().get();
}

// A live handle that this list made: disposed or foreign handles are not.
inline bool isLiveRef(const std::unordered_set<const void*>& made, const std::set<void*>& live,
                      void* h) {
    // live is shared by all kinds of reference and made belongs to one kind, so a live effect
    // handle does not pass as a stream. h is only dereferenced by others once this has accepted
    // it.
    return h && live.count(h) && made.count(h);
}

}  // namespace

Host::StreamRef* Host::newStreamRef(const StreamRef& r) {
    return keepRef(streamRefs_, streamRefsMade_, liveRefs, r);
}

bool Host::validStream(AEGP_StreamRefH h) const {
    return isLiveRef(streamRefsMade_, liveRefs, h);
}

bool Host::disposedStream(AEGP_StreamRefH h) const {
    // Tells a handle that was made and then disposed of from one never handed out. This works
    // until the outermost call ends and the stores are emptied.
    return h && !liveRefs.count(h) && streamRefsMade_.count(h);
}

void Host::recordUndo(const StreamRef& r, bool key, int32_t time, const Value* value) {
    // Changes made outside an undo group are not recorded.
    if (openUndo_.empty()) return;
    const Stream* s = r.stream();
    UndoChange c;
    // 0 when the stream belongs to an effect, not to a layer.
    c.layerId = r.layer ? int(r.layer->id) : 0;
    c.index = r.index;
    c.key = key;
    c.time = time;
    c.kind = s ? s->kind : ValueKind::None;
    // Groups can nest; the change goes to the one opened last.
    UndoGroup& g = undoRecords_[openUndo_.back()];
    // A null value means that a key was added and no value set yet.
    if (!value) {
        g.keysAdded.push_back(c);
        return;
    }
    c.value = *value;
    c.value.arb = nullptr;  // the handle does not outlive the call
    g.valuesSet.push_back(c);
}

Host::EffectRef* Host::newEffectRef(EffectInstance* e) {
    return keepRef(effectRefs_, effectRefsMade_, liveRefs, EffectRef{e});
}

bool Host::validEffect(AEGP_EffectRefH h) const {
    return isLiveRef(effectRefsMade_, liveRefs, h);
}

}  // namespace Halden::StandIn
