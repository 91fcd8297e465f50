#include "kvHostMemory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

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
    --tHostCallDepth;
}

bool insideHostCall() {
    return tHostCallDepth > 0;
}

void* hostAllocate(std::size_t byteCount) {
    if (byteCount > SIZE_MAX - kSlack) return nullptr;
    const std::size_t total = byteCount + kSlack;
    BlockHeader* header = nullptr;
    if (insideHostCall()) {
        const HostHandleCallbacks cb = gCallbacks;
        void* handle = cb.newHandle(cb.context, total);
        if (!handle) return nullptr;
        void* address = cb.lockHandle(cb.context, handle);
        if (!address) {
            cb.disposeHandle(cb.context, handle);
            return nullptr;
        }
        header = place(address);
        header->handle = handle;
        header->tag = kHostTag;
    } else {
        void* start = ::operator new[](total, std::nothrow);
        if (!start) return nullptr;
        header = place(start);
        header->handle = nullptr;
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
        header->tag = 0;
        cb.unlockHandle(cb.context, handle);
        cb.disposeHandle(cb.context, handle);
    } else {
        header->tag = 0;
        ::operator delete[](header->start);
    }
}

}  // namespace Memory
}  // namespace Halden
