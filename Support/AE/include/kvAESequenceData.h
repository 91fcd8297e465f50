#pragma once

// The block the host keeps with every applied effect: {32-bit state,
// 64-bit length, text}, and the registry from live blocks to their host
// objects. Blocks read back from projects are outside input: every read is
// bounded by the handle's size.

#include <iosfwd>

#include "kvAutoRef.h"
#include "kvSdk.h"

namespace Halden {
namespace AfterEffects {

class Host;

enum SequenceState : std::int32_t { eSequenceFlat = -1, eSequenceRestoring = 0, eSequenceLive = 1 };

auto_ref<Host> getInstance(PF_InData* in_data, PF_OutData* out_data);
bool hasValidSequenceData(PF_InData* in_data, PF_OutData* out_data);
PF_Err sequenceSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err sequenceResetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err sequenceFlatten(PF_InData* in_data, PF_OutData* out_data);
PF_Err sequenceSetdown(PF_InData* in_data, PF_OutData* out_data);
// The stored text into the stream; whether it was not empty.
bool readSequenceDataString(PF_InData* in_data, PF_OutData* out_data, std::iostream* stream);
PF_Err reportNoSequenceData(PF_InData* in_data, PF_OutData* out_data, void* extra, PF_Cmd cmd);
// Instances registered now (for leak checks).
std::size_t registeredInstances();

}  // namespace AfterEffects
}  // namespace Halden
