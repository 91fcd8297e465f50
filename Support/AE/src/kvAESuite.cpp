/*
 * Fetches function suites from the host and uses them to refresh parameter controls and to find
 * out whether the host is a render engine. acquireSuite looks in the cache of the current call's
 * record before asking the host's basic suite, and releaseCallSuites gives the cached suites back
 * when the call ends. The render engine answer is kept apart from that record and lasts across
 * calls.
 */
#include "kvAESuite.h"

#include "kvAEHaldenFunctions.h"
#include "kvException.h"

namespace Halden {
namespace AfterEffects {

// Shows the message to the user before throwing. Both records are null when there is no current
// call.
void throwSuiteError(const std::string& verb, const char* name, std::int32_t version,
                     PF_InData* in_data, PF_OutData* out_data) {
    const std::string text = "Failed to " + verb + " AEFX Suite.\nName : " + std::string(name) +
                             "\nVersion : " + std::to_string(version);
    showHostMessage(in_data, out_data, text);
    throw Exceptions::AssertionFailed("unknown()", "Support/AE/src/kvAESuite", 100, text);
}

// Uses find at both levels, because indexing would leave empty entries in the cache for suites
// that were merely asked about.
void* findCachedSuite(const std::string& name, std::int32_t version) {
    SuiteCache& cache = currentZeitgeist()->suites;
    auto n = cache.find(name);
    if (n == cache.end()) return nullptr;
    auto v = n->second.find(version);
    return v == n->second.end() ? nullptr : v->second;
}

void cacheSuite(const std::string& name, std::int32_t version, void* suite) {
    currentZeitgeist()->suites[name][version] = suite;
}

void forgetSuite(const std::string& name, std::int32_t version) {
    SuiteCache& cache = currentZeitgeist()->suites;
    auto n = cache.find(name);
    // Only the version is erased. The name may stay with an empty inner map, which
    // releaseCallSuites passes over without effect.
    if (n != cache.end()) n->second.erase(version);
}

// Inside a call, suite must point at storage for the result; it is set to null when the host gives
// nothing.
PF_Err acquireSuite(const char* name, std::int32_t version, void** suite, bool throwOnFailure) {
    // Outside a call the default record may point at the records of a call
    // that has ended: it is not dereferenced.
    if (hasNoZeitgeist()) {
        if (suite) *suite = nullptr;
        if (throwOnFailure) throwSuiteError("acquire", name, version, nullptr, nullptr);
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    Zeitgeist* z = currentZeitgeist();
    // A hit skips the host, so repeated requests for one name and version during a call cost a
    // single AcquireSuite, matched by the single release in releaseCallSuites.
    if (void* cached = findCachedSuite(name, version)) {
        *suite = cached;
        return PF_Err_NONE;
    }
    *suite = nullptr;
    SPBasicSuite* basic = z->in_data ? z->in_data->pica_basicP : nullptr;
    if (basic && basic->AcquireSuite) {
        const void* p = nullptr;
        basic->AcquireSuite(name, version, &p);  // only the pointer counts
        *suite = const_cast<void*>(p);
    }
    if (*suite) {
        // Only successes are cached; after a failure the next request asks the host again.
        cacheSuite(name, version, *suite);
        return PF_Err_NONE;
    }
    if (throwOnFailure) throwSuiteError("acquire", name, version, z->in_data, z->out_data);
    return PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err releaseSuite(const char* name, std::int32_t version, bool throwOnFailure, bool forget) {
    if (hasNoZeitgeist()) {
        if (throwOnFailure) throwSuiteError("release", name, version, nullptr, nullptr);
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    Zeitgeist* z = currentZeitgeist();
    SPBasicSuite* basic = z->in_data ? z->in_data->pica_basicP : nullptr;
    if (!basic || !basic->ReleaseSuite) {
        if (throwOnFailure) throwSuiteError("release", name, version, z->in_data, z->out_data);
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    basic->ReleaseSuite(name, version);
    // Forgetting the entry makes the next acquireSuite ask the host anew and keeps
    // releaseCallSuites from releasing this suite a second time.
    if (forget) forgetSuite(name, version);
    return PF_Err_NONE;
}

void releaseCallSuites() {
    Zeitgeist* z = currentZeitgeist();
    SPBasicSuite* basic = z->in_data ? z->in_data->pica_basicP : nullptr;
    // Entries are cached only through this basic suite, so it is there;
    // nothing is thrown from the end of a call in any case.
    if (!basic || !basic->ReleaseSuite) return;
    for (const auto& n : z->suites)
        for (const auto& v : n.second) basic->ReleaseSuite(n.first.c_str(), v.first);
}

namespace {
// Here -1 stands for not yet known, which isRenderEngine takes as its cue to ask.
int& renderEngineAnswer() {
    static int answer = -1;
    return answer;
}
}  // namespace

// A missing suite is an error, but a suite without the function, or a call without input data,
// counts as success with nothing updated.
PF_Err updateParamUI(std::int32_t index, const PF_ParamDef* def) {
    PF_ParamUtilsSuite2* utils = Suite<PF_ParamUtilsSuite2>::acquire(false);
    if (!utils) return PF_Err_BAD_CALLBACK_PARAM;
    PF_InData* in = currentZeitgeist()->in_data;
    if (!in || !utils->PF_UpdateParamUI) return PF_Err_NONE;
    return utils->PF_UpdateParamUI(in->effect_ref, index, def);
}

// With params given, the caller's own definition is used. Without them the parameter is checked
// out at the current time into a local copy, marked as changed, shown and checked in again.
PF_Err refreshParamUI(std::int32_t index, PF_ParamDef* params[]) {
    if (params) return updateParamUI(index, params[index]);
    if (hasNoZeitgeist()) return PF_Err_BAD_CALLBACK_PARAM;
    Zeitgeist* z = currentZeitgeist();
    PF_InData* in = z->in_data;
    if (!in || !in->inter.checkout_param || !in->inter.checkin_param)
        return PF_Err_BAD_CALLBACK_PARAM;
    PF_ParamDef def{};
    in->inter.checkout_param(in->effect_ref, index, in->current_time, in->time_step, in->time_scale,
                             &def);
    def.uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
    if (z->out_data) z->out_data->out_flags |= PF_OutFlag_REFRESH_UI;
    PF_ParamUtilsSuite2* utils = Suite<PF_ParamUtilsSuite2>::acquire(false);
    if (utils && utils->PF_UpdateParamUI) utils->PF_UpdateParamUI(in->effect_ref, index, &def);
    // Reached even when the suite is missing, since a parameter checked out must be checked in.
    // The result is that of the check-in, not of the update.
    return in->inter.checkin_param(in->effect_ref, &def);
}

// Returns -1 while the answer is unknown, so callers must not treat the result as a plain bool: -1
// would count as true. The application ID is tried first, and the suite is asked only when that ID
// matches neither constant. Once 0 or 1 is stored, later calls return it without contacting the
// host.
int isRenderEngine() {
    int& answer = renderEngineAnswer();
    if (answer != -1) return answer;
    if (hasNoZeitgeist()) return answer;
    const PF_InData* in = currentZeitgeist()->in_data;
    if (in && in->appl_id == PF_APPL_ID_RENDER_ENGINE) return answer = 1;
    if (in && in->appl_id == PF_APPL_ID_INTERACTIVE) return answer = 0;
    PF_AppSuite6* app = Suite<PF_AppSuite6>::acquire(false);
    // Returning the unchanged -1 stores nothing, so a later call tries again.
    if (!app || !app->PF_IsRenderEngine) return answer;
    PF_Boolean engine = 0;
    app->PF_IsRenderEngine(&engine);
    return answer = engine;
}

void forgetRenderEngineAnswer() {
    renderEngineAnswer() = -1;
}

}  // namespace AfterEffects
}  // namespace Halden
