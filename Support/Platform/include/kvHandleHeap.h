// The process-wide heap of master-pointer memory handles. The Carbon calls
// (NewHandle, HLock, HUnlock, DisposeHandle) and the stand-in host's handle
// callbacks both come here, so a handle made by one route can be disposed by the
// other. Handles never move; a disposed handle's master pointer is kept (set to
// null) so that a second dispose or a later use is reported instead of crashing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kvSdkCarbon.h"

namespace Halden::Platform {

struct HandleInfo {
    Handle handle = nullptr;
    std::size_t size = 0;
    int lockCount = 0;
    uint64_t serial = 0;  // creation order, from 1
    std::string origin;   // "carbon" or the creator's tag
};

enum class HandleFault { DoubleDispose, UseAfterDispose, UnknownHandle, UnlockUnlocked };

struct HandleFaultRecord {
    HandleFault fault;
    Handle handle;
    std::string operation;
};

class HandleHeap {
public:
    // One heap per process; never destroyed, so handles outlive static teardown.
    static HandleHeap& instance();

    Handle allocate(int64_t size, const std::string& origin);
    // Returns the memory (*h), or null for a handle that is not live.
    void* lock(Handle h);
    void unlock(Handle h);
    void dispose(Handle h);
    // -1 for a handle that is not live.
    int64_t size(Handle h) const;
    bool isLive(Handle h) const;
    bool owns(Handle h) const;

    uint64_t lastSerial() const;
    std::vector<HandleInfo> liveHandles() const;
    std::vector<HandleInfo> liveSince(uint64_t serial) const;
    std::vector<HandleFaultRecord> faults() const;
    void clearFaults();
    // Makes NewHandle (the Carbon route only) fail on its n-th call from now (1 = next).
    void failCarbonAllocation(int nth);

private:
    HandleHeap() = default;
    struct Impl;
    Impl& impl() const;
};

}  // namespace Halden::Platform
