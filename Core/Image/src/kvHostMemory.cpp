#include "kvHostMemory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace Halden {
namespace Memory {

namespace {

// Header in front of every block: the host handle (null for a heap block)
// and a tag. 16 bytes keep the pixels 16-byte aligned.
struct BlockHeader {
    void* handle;
    std::uint64_t tag;
};
static_assert(sizeof(BlockHeader) == 16, "block header keeps 16-byte alignment");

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
    if (byteCount > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    const std::size_t total = byteCount + sizeof(BlockHeader);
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
        header = static_cast<BlockHeader*>(address);
        header->handle = handle;
        header->tag = kHostTag;
    } else {
        header = static_cast<BlockHeader*>(::operator new[](total, std::nothrow));
        if (!header) return nullptr;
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
        ::operator delete[](header);
    }
}

}  // namespace Memory
}  // namespace Halden
