#include "kvAESuite.h"

#include "kvAEHaldenFunctions.h"
#include "kvException.h"

namespace Halden {
namespace AfterEffects {

void throwSuiteError(const std::string& verb, const char* name, std::int32_t version,
                     PF_InData* in_data, PF_OutData* out_data) {
    const std::string text = "Failed to " + verb + " AEFX Suite.\nName : " + std::string(name) +
                             "\nVersion : " + std::to_string(version);
    showHostMessage(in_data, out_data, text);
    throw Exceptions::AssertionFailed("unknown()", "Support/AE/src/kvAESuite", 100, text);
}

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
    if (n != cache.end()) n->second.erase(version);
}

PF_Err acquireSuite(const char* name, std::int32_t version, void** suite, bool throwOnFailure) {
    // Outside a call the default record may point at the records of a call
    // that has ended: it is not dereferenced.
    if (hasNoZeitgeist()) {
        if (suite) *suite = nullptr;
        if (throwOnFailure) throwSuiteError("acquire", name, version, nullptr, nullptr);
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    Zeitgeist* z = currentZeitgeist();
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

}  // namespace AfterEffects
}  // namespace Halden
