#pragma once

// Host suites by name and version. A suite is asked of the host the first
// time a call needs it, kept in that call's record and released when the
// call ends; Suite<S> is the typed accessor of one (name, version).

#include <cstdint>
#include <string>

#include "kvSdk.h"

namespace Halden {
namespace AfterEffects {

// 0, or 516 when the suite cannot be had; with throwOnFailure the failure
// goes to throwSuiteError instead. Outside any host call nothing is asked.
PF_Err acquireSuite(const char* name, std::int32_t version, void** suite, bool throwOnFailure);
// "Failed to <verb> AEFX Suite.\nName : <name>\nVersion : <version>" into
// return_msg with the display flag, then AssertionFailed. Never returns.
[[noreturn]] void throwSuiteError(const std::string& verb, const char* name, std::int32_t version,
                                  PF_InData* in_data, PF_OutData* out_data);

// Pushes a parameter's changed interface state to the host: the suite's
// answer, or 516 when the host has no parameter utilities.
PF_Err updateParamUI(std::int32_t index, const PF_ParamDef* def);
// As updateParamUI with the call's own entry; without a parameter array the
// parameter is checked out, marked changed, pushed and checked back in, and
// the host is asked to refresh its interface.
PF_Err refreshParamUI(std::int32_t index, PF_ParamDef* params[]);
// 1 on a render engine without an interface, 0 on an interactive host, -1
// while the host has not answered. The first answer holds for the process.
int isRenderEngine();
// Forgets the remembered answer (tests only).
void forgetRenderEngineAnswer();

void* findCachedSuite(const std::string& name, std::int32_t version);
void cacheSuite(const std::string& name, std::int32_t version, void* suite);
void forgetSuite(const std::string& name, std::int32_t version);
// Early release; the cache entry is dropped only with forget.
PF_Err releaseSuite(const char* name, std::int32_t version, bool throwOnFailure, bool forget);
// Every suite of the ending call, by name bytes then version. Never throws.
void releaseCallSuites();

template <class S>
struct SuiteName;

// Version 12 of the layer suite shares version 11's table; a type of its
// own keeps the two accessors apart.
struct AEGP_LayerSuite12Table : AEGP_LayerSuite11 {};

template <class S>
class Suite {
public:
    static S* acquire(bool throwOnFailure) {
        void* p = nullptr;
        if (acquireSuite(SuiteName<S>::name, SuiteName<S>::version, &p, throwOnFailure) != 0)
            return nullptr;
        return static_cast<S*>(p);
    }
    static void release(bool throwOnFailure) {
        releaseSuite(SuiteName<S>::name, SuiteName<S>::version, throwOnFailure, true);
    }
};

#define KV_AE_SUITE(Type, Name, Version)                 \
    template <>                                          \
    struct SuiteName<Type> {                             \
        static constexpr const char* name = Name;        \
        static constexpr std::int32_t version = Version; \
    }

KV_AE_SUITE(PF_HelperSuite1, "AE Plugin Helper Suite", 1);
KV_AE_SUITE(PF_HelperSuite2, "AE Plugin Helper Suite2", 2);
KV_AE_SUITE(AEGP_CameraSuite2, "AEGP Camera Suite", 2);
KV_AE_SUITE(AEGP_CollectionSuite2, "AEGP Collection Suite", 2);
KV_AE_SUITE(AEGP_CompSuite4, "AEGP Comp Suite", 4);
KV_AE_SUITE(AEGP_CompSuite14, "AEGP Comp Suite", 14);
KV_AE_SUITE(AEGP_CompSuite15, "AEGP Comp Suite", 15);
KV_AE_SUITE(AEGP_DynamicStreamSuite5, "AEGP Dynamic Stream Suite", 5);
KV_AE_SUITE(AEGP_EffectSuite2, "AEGP Effect Suite", 2);
KV_AE_SUITE(AEGP_FootageSuite11, "AEGP Footage Suite", 11);
KV_AE_SUITE(AEGP_ItemSuite3, "AEGP Item Suite", 3);
KV_AE_SUITE(AEGP_ItemSuite10, "AEGP Item Suite", 10);
KV_AE_SUITE(AEGP_ItemSuite11, "AEGP Item Suite", 11);
KV_AE_SUITE(AEGP_ItemSuite13, "AEGP Item Suite", 13);
KV_AE_SUITE(AEGP_KeyframeSuite3, "AEGP Keyframe Suite", 3);
KV_AE_SUITE(AEGP_KeyframeSuite4, "AEGP Keyframe Suite", 4);
KV_AE_SUITE(AEGP_LayerSuite5, "AEGP Layer Suite", 5);
KV_AE_SUITE(AEGP_LayerSuite11, "AEGP Layer Suite", 11);
KV_AE_SUITE(AEGP_LayerSuite12Table, "AEGP Layer Suite", 12);
KV_AE_SUITE(AEGP_LightSuite2, "AEGP Light Suite", 2);
KV_AE_SUITE(AEGP_MaskSuite1, "AEGP Mask Suite", 1);
KV_AE_SUITE(AEGP_MemorySuite1, "AEGP Memory Suite", 1);
KV_AE_SUITE(AEGP_PFInterfaceSuite1, "AEGP PF Interface Suite", 1);
KV_AE_SUITE(AEGP_StreamSuite4, "AEGP Stream Suite", 4);
KV_AE_SUITE(AEGP_StreamSuite7, "AEGP Stream Suite", 7);
KV_AE_SUITE(AEGP_StreamSuite9, "AEGP Stream Suite", 9);
KV_AE_SUITE(AEGP_UtilitySuite7, "AEGP Utility Suite", 7);
KV_AE_SUITE(AEGP_UtilitySuite11, "AEGP Utility Suite", 11);
KV_AE_SUITE(DRAWBOT_DrawbotSuite1, "DRAWBOT Draw Suite", 1);
KV_AE_SUITE(DRAWBOT_PathSuite1, "DRAWBOT Path Suite", 1);
KV_AE_SUITE(DRAWBOT_SupplierSuite1, "DRAWBOT Supplier Suite", 1);
KV_AE_SUITE(DRAWBOT_SurfaceSuite1, "DRAWBOT Surface Suite", 1);
KV_AE_SUITE(PF_AdvAppSuite1, "PF AE Adv App Suite", 1);
KV_AE_SUITE(PF_AdvAppSuite2, "PF AE Adv App Suite", 2);
KV_AE_SUITE(PF_AdvItemSuite1, "PF AE Adv Item Suite", 1);
KV_AE_SUITE(PF_AppSuite6, "PF AE App Suite", 6);
KV_AE_SUITE(PF_ColorParamSuite1, "PF ColorParamSuite", 1);
KV_AE_SUITE(PF_EffectCustomUISuite1, "PF Effect Custom UI Suite", 1);
KV_AE_SUITE(PF_FillMatteSuite2, "PF Fill Matte Suite", 2);
KV_AE_SUITE(PF_ParamUtilsSuite2, "PF Param Utils Suite", 2);
KV_AE_SUITE(PF_PathDataSuite1, "PF Path Data Suite", 1);
KV_AE_SUITE(PF_PathQuerySuite1, "PF Path Query Suite", 1);
KV_AE_SUITE(PF_WorldSuite2, "PF World Suite", 2);
KV_AE_SUITE(PF_WorldTransformSuite1, "PF World Transform Suite", 1);

#undef KV_AE_SUITE

}  // namespace AfterEffects
}  // namespace Halden
