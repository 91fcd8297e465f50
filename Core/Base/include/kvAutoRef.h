#pragma once

#include <type_traits>
#include <utility>

#include "kvRefCounter.h"

namespace Halden {

// Owning handle of a reference-counted object (T has KvRefCounter as a plain
// or virtual base). Construction from a raw pointer adopts the creator's
// reference: auto_ref<Clip> clip(new Clip(...)) leaves the count at 1.
template <class T>
class auto_ref {
public:
    auto_ref() : m_ptr(nullptr) {}
    explicit auto_ref(T* object) : m_ptr(object) {}
    auto_ref(const auto_ref& other) : m_ptr(other.m_ptr) { retain(m_ptr); }
    auto_ref(auto_ref&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    auto_ref(const auto_ref<U>& other) : m_ptr(other.get()) {
        retain(m_ptr);
    }
    ~auto_ref() { drop(m_ptr); }

    // The increment comes before the release, so assigning a handle that
    // holds the same object never deletes it.
    auto_ref& operator=(const auto_ref& other) {
        if (this == &other) return *this;
        T* incoming = other.m_ptr;
        retain(incoming);
        T* old = m_ptr;
        m_ptr = incoming;
        drop(old);
        return *this;
    }
    auto_ref& operator=(auto_ref&& other) noexcept {
        if (this != &other) {
            T* old = m_ptr;
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
            drop(old);
        }
        return *this;
    }

    // Adopts object's reference (like the raw-pointer constructor) and
    // releases the previous target.
    void reset(T* object = nullptr) {
        T* old = m_ptr;
        m_ptr = object;
        drop(old);
    }
    void swap(auto_ref& other) noexcept { std::swap(m_ptr, other.m_ptr); }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    static void retain(T* p) {
        if (p) static_cast<KvRefCounter*>(p)->addRef();
    }
    static void drop(T* p) {
        if (p) static_cast<KvRefCounter*>(p)->release();
    }

    T* m_ptr;
};

template <class T, class U>
bool operator==(const auto_ref<T>& a, const auto_ref<U>& b) {
    return a.get() == b.get();
}
template <class T, class U>
bool operator!=(const auto_ref<T>& a, const auto_ref<U>& b) {
    return a.get() != b.get();
}

}  // namespace Halden
