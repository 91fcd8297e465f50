#pragma once

// String and custom parameters as host arbitrary data: an 8-byte handle
// holding the address of a block {64-bit length, bytes}. The flat form that
// projects keep is the same {length, bytes}, also used by the sequence data.

#include <cstdint>
#include <string>

#include "kvSdk.h"

namespace Halden {
namespace AfterEffects {

// PF_Cmd_ARBITRARY_CALLBACK.
PF_Err arbitraryCallback(PF_InData* in_data, PF_OutData* out_data, PF_ArbParamsExtra* extra);
// A new handle holding a copy of the source's string (empty without one);
// 4 when the host gives no usable handle, the destination unchanged.
PF_Err arbNewCopy(PF_InData* in_data, PF_ArbitraryH* dest, PF_ArbitraryH source);
// Empty for a missing or unlockable handle.
std::string arbGetString(PF_InData* in_data, PF_ArbitraryH h);
void arbSetString(PF_InData* in_data, PF_ArbitraryH h, const std::string& text);
// A value block holding the text (null when memory runs out); it records
// its own size, which bounds every read of it. Freed only by
// deleteStringBlock.
char* newStringBlock(const std::string& text);
void deleteStringBlock(char* block);

// The flat form: 64-bit little-endian length, then the bytes.
inline std::uint64_t flatStringSize(std::uint64_t length) {
    return length + 8;
}
inline std::uint64_t roundUpTo8(std::uint64_t n) {
    return (n + 7) & ~std::uint64_t(7);
}
// Reads a flat string from size readable bytes; false (out untouched) when
// the stored length runs past them.
bool readFlatString(const void* data, std::uint64_t size, std::string& out);
// Writes flatStringSize(text.size()) bytes; the destination needs no alignment.
void writeFlatString(const std::string& text, void* dest);

}  // namespace AfterEffects
}  // namespace Halden
