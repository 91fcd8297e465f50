#pragma once

#include <atomic>
#include <cstdint>

// Intrusive reference count of every object shared between modules. A new
// object carries the one reference of its creator; the last release deletes
// it through the virtual destructor. Where a class inherits two counted
// interfaces, both derive from KvRefCounter virtually so that there is one
// count. The count is atomic, but handles to one object are still not meant
// to be copied on two threads at once.
class KvRefCounter {
public:
    KvRefCounter() : m_count(1) {}
    // A copy carries the count of its source (exceptions are copied so).
    KvRefCounter(const KvRefCounter& other) : m_count(other.refCount()) {}
    // Assigning an object's state does not change how many handles hold it.
    KvRefCounter& operator=(const KvRefCounter&) { return *this; }
    virtual ~KvRefCounter() {}

    void addRef() { m_count.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; deletes the object when it was the last.
    void release() {
        if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    std::uint32_t refCount() const { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> m_count;
};
