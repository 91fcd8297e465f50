#include "kvHandleHeap.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>

namespace Halden::Platform {

namespace {

struct Cell {
    char* memory = nullptr;  // the master pointer: a Handle points here
    HandleInfo info;
    bool disposed = false;
};

}  // namespace

struct HandleHeap::Impl {
    mutable std::mutex mutex;
    // Cells are kept after dispose: a stale handle still points at a valid master
    // pointer (null), and the lookup can tell "disposed" from "never ours".
    std::map<Handle, Cell*> cells;
    uint64_t serial = 0;
    // Large blocks of disposed handles, oldest first, kept for a handle of the
    // same size: a plug-in that frees a frame's images and makes the next
    // frame's then reuses memory already faulted in instead of mapping it anew.
    struct Spare {
        std::size_t bytes;
        char* memory;
    };
    std::deque<Spare> spares;
    std::size_t spareBytes = 0;
    static constexpr std::size_t kSpareFrom = std::size_t(1) << 20;
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer every block is freed, so that a stale use is caught.
    static constexpr std::size_t kMostSpareBytes = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    static constexpr std::size_t kMostSpareBytes = 0;
#else
    static constexpr std::size_t kMostSpareBytes = std::size_t(256) << 20;
#endif
#else
    static constexpr std::size_t kMostSpareBytes = std::size_t(256) << 20;
#endif
    static constexpr std::size_t kMostSpares = 16;
    std::vector<HandleFaultRecord> faults;
    int carbonFailIn = 0;

    Cell* find(Handle h) const {
        auto it = cells.find(h);
        return it == cells.end() ? nullptr : it->second;
    }
    void fault(HandleFault f, Handle h, const char* op) {
        faults.push_back({f, h, op});
    }
    // A live cell, or null with the fault recorded.
    Cell* live(Handle h, const char* op) {
        Cell* c = find(h);
        if (!c) {
            fault(HandleFault::UnknownHandle, h, op);
            return nullptr;
        }
        if (c->disposed) {
            fault(HandleFault::UseAfterDispose, h, op);
            return nullptr;
        }
        return c;
    }
};

HandleHeap& HandleHeap::instance() {
    // Deliberately immortal: plug-ins may dispose handles from static destructors.
    static HandleHeap* heap = new HandleHeap;
    return *heap;
}

HandleHeap::Impl& HandleHeap::impl() const {
    static Impl* impl = new Impl;
    return *impl;
}

Handle HandleHeap::allocate(int64_t size, const std::string& origin) {
    if (size < 0) return nullptr;
    Impl& m = impl();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (origin == "carbon" && m.carbonFailIn > 0 && --m.carbonFailIn == 0) return nullptr;
    // Never zero bytes, so that *h is non-null for every live handle.
    const std::size_t bytes = static_cast<std::size_t>(size) + 1;
    char* memory = nullptr;
    for (auto it = m.spares.rbegin(); it != m.spares.rend(); ++it)
        if (it->bytes == bytes) {
            memory = it->memory;
            m.spareBytes -= bytes;
            m.spares.erase(std::next(it).base());
            std::memset(memory, 0, bytes);  // zeroed, as a new handle is
            break;
        }
    if (!memory) memory = static_cast<char*>(std::calloc(1, bytes));
    if (!memory) return nullptr;
    Cell* c = new Cell;
    c->memory = memory;
    Handle h = &c->memory;
    c->info = {h, static_cast<std::size_t>(size), 0, ++m.serial, origin};
    m.cells[h] = c;
    return h;
}

void* HandleHeap::lock(Handle h) {
    Impl& m = impl();
    std::lock_guard<std::mutex> lock(m.mutex);
    Cell* c = m.live(h, "lock");
    if (!c) return nullptr;
    ++c->info.lockCount;
    return c->memory;
}

void HandleHeap::unlock(Handle h) {
    Impl& m = impl();
    std::lock_guard<std::mutex> lock(m.mutex);
    Cell* c = m.live(h, "unlock");
    if (!c) return;
    if (c->info.lockCount == 0) {
        m.fault(HandleFault::UnlockUnlocked, h, "unlock");
        return;
    }
    --c->info.lockCount;
}

void HandleHeap::dispose(Handle h) {
    if (!h) return;
    Impl& m = impl();
    std::lock_guard<std::mutex> lock(m.mutex);
    Cell* c = m.find(h);
    if (!c) {
        m.fault(HandleFault::UnknownHandle, h, "dispose");
        return;
    }
    if (c->disposed) {
        m.fault(HandleFault::DoubleDispose, h, "dispose");
        return;
    }
    // Locked handles may be disposed (the arbitrary-data DISPOSE does so).
    const std::size_t bytes = c->info.size + 1;
    if (bytes >= Impl::kSpareFrom && bytes <= Impl::kMostSpareBytes) {
        m.spares.push_back({bytes, c->memory});
        m.spareBytes += bytes;
        while (m.spareBytes > Impl::kMostSpareBytes || m.spares.size() > Impl::kMostSpares) {
            m.spareBytes -= m.spares.front().bytes;
            std::free(m.spares.front().memory);
            m.spares.pop_front();
        }
    } else {
        std::free(c->memory);
    }
    c->memory = nullptr;
    c->disposed = true;
}

int64_t HandleHeap::size(Handle h) const {
    Impl& m = impl();
    std::lock_guard<std::mutex> lock(m.mutex);
    Cell* c = m.find(h);
    return c && !c->disposed ? static_cast<int64_t>(c->info.size) : -1;
}

bool HandleHeap::isLive(Handle h) const {
    Impl& m = impl();
    std::lock_guard<std::mutex> lock(m.mutex);
    Cell* c = m.find(h);
    return c && !c->disposed;
}

bool HandleHeap::owns(Handle h) const {
    Impl& m = impl();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.find(h) != nullptr;
}

uint64_t HandleHeap::lastSerial() const {
    Impl& m = impl();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.serial;
}

std::vector<HandleInfo> HandleHeap::liveHandles() const {
    return liveSince(0);
}

std::vector<HandleInfo> HandleHeap::liveSince(uint64_t serial) const {
    Impl& m = impl();
    std::lock_guard<std::mutex> lock(m.mutex);
    std::vector<HandleInfo> out;
    for (const auto& [h, c] : m.cells)
        if (!c->disposed && c->info.serial > serial) out.push_back(c->info);
    return out;
}

std::vector<HandleFaultRecord> HandleHeap::faults() const {
    Impl& m = impl();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.faults;
}

void HandleHeap::clearFaults() {
    Impl& m = impl();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.faults.clear();
}

void HandleHeap::failCarbonAllocation(int nth) {
    Impl& m = impl();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.carbonFailIn = nth;
}

}  // namespace Halden::Platform

using Halden::Platform::HandleHeap;

extern "C" {

Handle NewHandle(Size byteCount) {
    return HandleHeap::instance().allocate(byteCount, "carbon");
}
void HLock(Handle h) {
    HandleHeap::instance().lock(h);
}
void HUnlock(Handle h) {
    HandleHeap::instance().unlock(h);
}
void DisposeHandle(Handle h) {
    HandleHeap::instance().dispose(h);
}
Size GetHandleSize(Handle h) {
    int64_t s = HandleHeap::instance().size(h);
    return s < 0 ? 0 : static_cast<Size>(s);
}
}
