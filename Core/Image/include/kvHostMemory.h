#pragma once

#include <cstddef>

// The memory service behind image buffers. Inside a host call (the calling
// thread has entered a HostCallScope) blocks come from the host's memory
// handles; outside one they come from the process heap. Every block carries a
// small header that records where it came from, so hostFree returns it to the
// right place whichever thread frees it. A large host block freed inside a
// host call serves the thread's next block of its size in the same call; the
// blocks kept so go back to the host when the thread's outermost call ends.
// Likewise, while a HeapReuseScope lives, a large heap block serves the next
// heap block of its size, whichever threads free and ask for them.
//
// The plug-in shell plugs the host's handle callbacks in with
// setHostHandleCallbacks; until it does, host-call blocks use the platform's
// own handle calls (here: heap-backed handles).

namespace Halden {
namespace Memory {

struct HostHandleCallbacks {
    void* context;
    // A new relocatable block of byteCount bytes, or null when the host
    // cannot supply it.
    void* (*newHandle)(void* context, std::size_t byteCount);
    // Locks the handle and returns its address (null on failure).
    void* (*lockHandle)(void* context, void* handle);
    void (*unlockHandle)(void* context, void* handle);
    void (*disposeHandle)(void* context, void* handle);
};

// Installs the host's callbacks (copied); null restores the platform calls.
// Set up before blocks are allocated, not while other threads allocate.
void setHostHandleCallbacks(const HostHandleCallbacks* callbacks);

// Marks the calling thread as inside a host call for the scope's lifetime.
// Scopes nest.
class HostCallScope {
public:
    HostCallScope();
    ~HostCallScope();
    HostCallScope(const HostCallScope&) = delete;
    HostCallScope& operator=(const HostCallScope&) = delete;
};

bool insideHostCall();

// While one lives, a large heap block freed on any thread is kept (up to a
// bound) for the next heap block of exactly its size asked on any thread: a
// clip's frame then takes the images the frame before it gave back, where the
// heap would unmap them and map and zero fresh pages. The kept blocks go back
// to the heap when the last scope ends. Scopes nest and may end on another
// thread than the one that began them.
class HeapReuseScope {
public:
    HeapReuseScope();
    ~HeapReuseScope();
    HeapReuseScope(const HeapReuseScope&) = delete;
    HeapReuseScope& operator=(const HeapReuseScope&) = delete;
};

// The heap blocks kept for reuse now: their count and bytes.
std::size_t heapBlocksKept();
std::size_t heapBytesKept();

// A block of at least byteCount bytes (uninitialised, on a 64-byte line), or
// null when neither the host nor the heap can supply it.
void* hostAllocate(std::size_t byteCount);
// Returns a block from hostAllocate; null is ignored.
void hostFree(void* block);

}  // namespace Memory
}  // namespace Halden
