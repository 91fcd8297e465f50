#pragma once

// The plug-in's entry function and the plug-in-wide commands.

#include <string>
#include <vector>

#include "kvAutoRef.h"
#include "kvException.h"
#include "kvSdk.h"
#include "kvWrapperEffectInfo.h"

namespace Halden {
namespace AfterEffects {

// Defined by each plug-in built on the shell: its effect factories (exactly
// one is served).
std::vector<auto_ref<Wrapper::EffectFactory>> pluginEffectFactories(
    const Wrapper::HostDescription& host);

// The whole of the host's entry function; no exception leaves it.
PF_Err effectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                  PF_LayerDef* output, void* extra);

extern const char* const productName;

PF_Err globalSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err globalSetdown(PF_InData* in_data, PF_OutData* out_data);
PF_Err paramsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* output);
// The single factory; with any other count the host is told why and
// IncorrectUsage is thrown, and the next call asks again.
auto_ref<Wrapper::EffectFactory> getEffectFactory(PF_InData* in_data, PF_OutData* out_data);
// The factory's effect for the context with the framework's standard
// parameters added (blending, clip edges and crops, the mask component
// choice), its parameter set frozen again; sets the host description's
// render mode (2 on a render engine, else 1).
auto_ref<Wrapper::EffectI> createEffect(Wrapper::HostDescription& host, std::int32_t context,
                                        Wrapper::EffectFactory* factory);
// "Vantage" for the product; empty before global set-up made the factory.
std::string getEffectName();
Wrapper::HostDescription& hostDescription();

PF_Err reportPluginError(PF_InData* in_data, PF_OutData* out_data, Exceptions::ExceptionI& e);
PF_Err reportOutOfMemory(PF_InData* in_data, PF_OutData* out_data, void* extra, PF_Cmd cmd);
PF_Err reportUnknownError(PF_InData* in_data, PF_OutData* out_data, void* extra, PF_Cmd cmd);
void resetInstanceAfterAbort(PF_InData* in_data, PF_OutData* out_data);

}  // namespace AfterEffects
}  // namespace Halden
