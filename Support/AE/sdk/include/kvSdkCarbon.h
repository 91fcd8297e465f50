/* Carbon-style memory handles, the fallback when the host leaves a handle
 * callback null. A Handle is a master pointer: *h is the memory, which never
 * moves, so an address taken after HLock stays valid for the handle's life.
 * Implemented once per process by the platform layer, and the very same handles
 * back the stand-in host's handle callbacks, so the two routes mix freely. */
#ifndef KV_SDK_CARBON_H
#define KV_SDK_CARBON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef char** Handle;
typedef int32_t Size;

Handle NewHandle(Size byteCount);
void HLock(Handle h);
void HUnlock(Handle h);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);

#ifdef __cplusplus
}
#endif

#endif
