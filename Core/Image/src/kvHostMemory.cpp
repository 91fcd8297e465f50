#include "kvHostMemory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace Halden {
namespace Memory {

namespace {

// Header in front of every block: the host handle (null for a heap block),
// where the allocation starts and a tag. Blocks start on a cache line: the
// threads of a pass write neighbouring ranges of a row, and a range that
// starts on a line in the image then shares no line with the next.
struct BlockHeader {
    void* handle;
    void* start;
    std::size_t total;  // the bytes asked of the host or the heap
    std::uint64_t tag;
};
constexpr std::size_t kAlignment = 64;
constexpr std::size_t kSlack = sizeof(BlockHeader) + kAlignment - 1;

// The block inside an allocation of byteCount + kSlack bytes at start.
BlockHeader* place(void* start) {
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(start) + sizeof(BlockHeader);
    const std::uintptr_t block = (first + kAlignment - 1) & ~std::uintptr_t(kAlignment - 1);
    BlockHeader* header = reinterpret_cast<BlockHeader*>(block) - 1;
    header->start = start;
    return header;
}

constexpr std::uint64_t kHeapTag = 0x48454150424c4b31ull;  // heap block
constexpr std::uint64_t kHostTag = 0x484f535448444c31ull;  // host handle block

thread_local int tHostCallDepth = 0;

// Large host blocks freed inside a host call, kept locked for a block of the
// same size later in the same call: a plug-in that frees a frame's images and
// makes the next frame's then takes memory it already holds, instead of the
// host zeroing a handle anew every frame. Returned to the host when the
// thread's outermost host call ends, so no handle outlives the call that
// freed it.
struct Spare {
    std::size_t total;
    void* handle;
    void* address;
};
struct Spares {
    std::vector<Spare> blocks;
    std::size_t bytes = 0;
};
constexpr std::size_t kSpareFrom = std::size_t(64) << 10;
#if defined(__SANITIZE_ADDRESS__)
#define KV_SPARE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_SPARE_BLOCKS 0
#endif
#endif
#ifndef KV_SPARE_BLOCKS
#define KV_SPARE_BLOCKS 1
#endif
// Under AddressSanitizer every block goes back at once, so that a stale use
// is caught.
constexpr std::size_t kMostSpareBytes = KV_SPARE_BLOCKS ? std::size_t(256) << 20 : 0;
constexpr std::size_t kMostSpares = 32;
thread_local Spares tSpares;

// Large heap blocks freed while a HeapReuseScope lives, for the next heap
// block of the same size on any thread: a clip's frame is freed on the main
// thread and the next frame's made on the side thread. The heap would hand
// blocks this large back to the system (unmapped or trimmed), each time
// stopping every worker to flush its address translations, and fault in
// fresh zeroed pages for the next frame. Bounded as the spare list is; plain
// storage, so that a block freed while the process exits finds it intact.
struct Kept {
    std::size_t total;
    void* start;
};
std::mutex gKeptLock;
std::atomic<int> gReuseScopes{0};  // changed under gKeptLock
Kept gKept[kMostSpares];           // oldest first
std::size_t gKeptCount = 0;
std::size_t gKeptBytes = 0;

// A kept block of exactly total bytes (the newest), or null.
void* takeKept(std::size_t total) {
    if (total < kSpareFrom || gReuseScopes.load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard<std::mutex> lock(gKeptLock);
    for (std::size_t i = gKeptCount; i-- > 0;)
        if (gKept[i].total == total) {
            void* start = gKept[i].start;
            for (std::size_t j = i + 1; j < gKeptCount; ++j) gKept[j - 1] = gKept[j];
            --gKeptCount;
            gKeptBytes -= total;
            return start;
        }
    return nullptr;
}

// Keeps a freed heap block while a scope lives; false when the heap takes it.
bool keep(void* start, std::size_t total) {
    if (total < kSpareFrom || total > kMostSpareBytes ||
        gReuseScopes.load(std::memory_order_relaxed) == 0)
        return false;
    void* evicted[kMostSpares];
    std::size_t n = 0;
    {
        std::lock_guard<std::mutex> lock(gKeptLock);
        if (gReuseScopes.load(std::memory_order_relaxed) == 0) return false;
        // The oldest make room; the heap gets them outside the lock.
        std::size_t drop = 0;
        std::size_t bytes = gKeptBytes + total;
        while (drop < gKeptCount && (bytes > kMostSpareBytes || gKeptCount - drop >= kMostSpares))
            bytes -= gKept[drop++].total;
        for (std::size_t i = 0; i < drop; ++i) evicted[n++] = gKept[i].start;
        for (std::size_t j = drop; j < gKeptCount; ++j) gKept[j - drop] = gKept[j];
        gKeptCount -= drop;
        gKept[gKeptCount++] = {total, start};
        gKeptBytes = bytes;
    }
    for (std::size_t i = 0; i < n; ++i) ::operator delete[](evicted[i]);
    return true;
}

void disposeBlock(const HostHandleCallbacks& cb, void* handle) {
    cb.unlockHandle(cb.context, handle);
    cb.disposeHandle(cb.context, handle);
}

// The platform's handle calls: a handle is a heap block of its own.
void* platformNew(void*, std::size_t n) {
    return std::malloc(n == 0 ? 1 : n);
}
void* platformLock(void*, void* h) {
    return h;
}
void platformUnlock(void*, void*) {}
void platformDispose(void*, void* h) {
    std::free(h);
}

const HostHandleCallbacks kPlatform = {nullptr, platformNew, platformLock, platformUnlock,
                                       platformDispose};
HostHandleCallbacks gCallbacks = kPlatform;

}  // namespace

void setHostHandleCallbacks(const HostHandleCallbacks* callbacks) {
    gCallbacks = callbacks ? *callbacks : kPlatform;
}

HostCallScope::HostCallScope() {
    ++tHostCallDepth;
}
HostCallScope::~HostCallScope() {
    if (tHostCallDepth == 1) {
        const HostHandleCallbacks cb = gCallbacks;
        for (const Spare& spare : tSpares.blocks) disposeBlock(cb, spare.handle);
        tSpares.blocks.clear();
        tSpares.bytes = 0;
    }
    --tHostCallDepth;
}

bool insideHostCall() {
    return tHostCallDepth > 0;
}

HeapReuseScope::HeapReuseScope() {
    std::lock_guard<std::mutex> lock(gKeptLock);
    gReuseScopes.fetch_add(1, std::memory_order_relaxed);
}
HeapReuseScope::~HeapReuseScope() {
    void* freed[kMostSpares];
    std::size_t n = 0;
    {
        std::lock_guard<std::mutex> lock(gKeptLock);
        if (gReuseScopes.fetch_sub(1, std::memory_order_relaxed) != 1) return;
        for (std::size_t i = 0; i < gKeptCount; ++i) freed[n++] = gKept[i].start;
        gKeptCount = 0;
        gKeptBytes = 0;
    }
    for (std::size_t i = 0; i < n; ++i) ::operator delete[](freed[i]);
}

std::size_t heapBlocksKept() {
    std::lock_guard<std::mutex> lock(gKeptLock);
    return gKeptCount;
}
std::size_t heapBytesKept() {
    std::lock_guard<std::mutex> lock(gKeptLock);
    return gKeptBytes;
}

void* hostAllocate(std::size_t byteCount) {
    if (byteCount > SIZE_MAX - kSlack) return nullptr;
    const std::size_t total = byteCount + kSlack;
    BlockHeader* header = nullptr;
    if (insideHostCall()) {
        const HostHandleCallbacks cb = gCallbacks;
        void* handle = nullptr;
        void* address = nullptr;
        std::vector<Spare>& spares = tSpares.blocks;
        for (std::size_t i = spares.size(); i-- > 0;)
            if (spares[i].total == total) {
                handle = spares[i].handle;
                address = spares[i].address;
                tSpares.bytes -= total;
                spares.erase(spares.begin() + std::ptrdiff_t(i));
                break;
            }
        if (!handle) {
            handle = cb.newHandle(cb.context, total);
            if (!handle) return nullptr;
            address = cb.lockHandle(cb.context, handle);
            if (!address) {
                cb.disposeHandle(cb.context, handle);
                return nullptr;
            }
        }
        header = place(address);
        header->handle = handle;
        header->total = total;
        header->tag = kHostTag;
    } else {
        void* start = takeKept(total);
        if (!start) start = ::operator new[](total, std::nothrow);
        if (!start) return nullptr;
        header = place(start);
        header->handle = nullptr;
        header->total = total;
        header->tag = kHeapTag;
    }
    return header + 1;
}

void hostFree(void* block) {
    if (!block) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->tag == kHostTag) {
        const HostHandleCallbacks cb = gCallbacks;
        void* handle = header->handle;
        const std::size_t total = header->total;
        void* address = header->start;
        header->tag = 0;
        if (insideHostCall() && total >= kSpareFrom && total <= kMostSpareBytes) {
            Spares& spares = tSpares;
            spares.blocks.push_back({total, handle, address});
            spares.bytes += total;
            while (spares.bytes > kMostSpareBytes || spares.blocks.size() > kMostSpares) {
                disposeBlock(cb, spares.blocks.front().handle);
                spares.bytes -= spares.blocks.front().total;
                spares.blocks.erase(spares.blocks.begin());
            }
            return;
        }
        disposeBlock(cb, handle);
    } else {
        header->tag = 0;
        if (!keep(header->start, header->total)) ::operator delete[](header->start);
    }
}

}  // namespace Memory
}  // namespace Halden
