#pragma once

// The record of each host call, kept per thread, and the host memory handles
// the shell uses: every piece of the plug-in reaches the current call's
// records and suites through here instead of having them passed down.

#include <cstdint>
#include <map>
#include <string>

#include "kvSdk.h"

namespace Halden {
namespace AfterEffects {

// Acquired suites of one call: name, then version, to the host's table.
typedef std::map<std::string, std::map<std::int32_t, void*>> SuiteCache;

struct Zeitgeist {
    Zeitgeist() = default;
    PF_InData* in_data = nullptr;
    PF_OutData* out_data = nullptr;
    PF_LayerDef* output = nullptr;
    PF_ParamDef** params = nullptr;
    void* extra = nullptr;
    PF_Cmd cmd = -1;
    // Names the call for as long as the process runs: records move when a
    // nested call grows the stack, and a later call may take an old one's
    // place, so the record's address is no identity.
    std::uint64_t serial = 0;
    SuiteCache suites;
};

// Entered first thing in every call and left on every way out. A push also
// marks the thread as inside a host call for the image memory.
void pushZeitgeist(PF_InData* in_data, PF_OutData* out_data, PF_LayerDef* output,
                   PF_ParamDef** params, void* extra, PF_Cmd cmd);
// Checks in the call's layers still held by textures, releases its suites
// (never throws), then drops the record.
void popZeitgeist();
// Every layer check-out a texture still holds goes back with the records of
// the call that made it (kvAELayerTexture).
void checkInCallLayers(const Zeitgeist* call);
// The calling thread's innermost record, or the shared default record (the
// most recently entered call on any thread). Never null; valid until the
// thread pushes or pops.
Zeitgeist* currentZeitgeist();
bool hasNoZeitgeist();

std::string commandName(PF_Cmd cmd, void* extra);
std::string eventName(const PF_EventExtra* extra);

// Host memory handles through the call's utility callbacks, each falling back
// to the Carbon call of the same role where the host leaves it null. Sizes
// are 64-bit here; what the host cannot take (past 32 bits) fails.
PF_Handle newHostHandle(const PF_InData* in_data, std::uint64_t size);
// The handle's memory, or null.
void* lockHostHandle(const PF_InData* in_data, PF_Handle h);
void unlockHostHandle(const PF_InData* in_data, PF_Handle h);
void disposeHostHandle(const PF_InData* in_data, PF_Handle h);
// Bytes of the handle's memory; 0 for a null handle.
std::uint64_t hostHandleSize(const PF_InData* in_data, PF_Handle h);

// Copies text into a fixed host field of room bytes (terminated, cut to
// fit) through the host's ANSI callbacks, never as a format.
void copyToHostField(const PF_InData* in_data, char* field, std::size_t room,
                     const std::string& text);
// return_msg with the display flag.
void showHostMessage(const PF_InData* in_data, PF_OutData* out_data, const std::string& text);

}  // namespace AfterEffects
}  // namespace Halden
