// The product's plug-in: the shell serving the camera-tracking effect.

#include "kvAEEntry.h"
#include "kvVantageFactory.h"

namespace Halden {
namespace AfterEffects {

// Passes the host description straight through and returns the product's list as it stands, with
// no caching or filtering.
std::vector<auto_ref<Wrapper::EffectFactory>> pluginEffectFactories(
    const Wrapper::HostDescription& host) {
    return Vantage::getEffectFactories(host);
}

}  // namespace AfterEffects
}  // namespace Halden

// PF_ENTRY_SYMBOL stands only on this declaration; the definition below repeats the signature
// without it, so a change to either must be made to both.
extern "C" PF_EXPORT PF_Err vantageEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                         PF_ParamDef* params[], PF_LayerDef* output,
                                         void* extra) PF_ENTRY_SYMBOL;

extern "C" PF_Err vantageEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                               PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
    return Halden::AfterEffects::effectMain(cmd, in_data, out_data, params, output, extra);
}
