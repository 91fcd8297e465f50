#pragma once

#include <cstddef>

#include "kvAutoRef.h"
#include "kvRefCounter.h"

namespace Halden {
namespace Memory {

// A counted owner of a memory block; textures and images share buffers by
// holding references to one handle.
class Handle : public KvRefCounter {
public:
    ~Handle() override {}
    virtual void* data() = 0;
};

// Wraps memory owned elsewhere (OpenGL read-back buffers); never frees it.
class SimpleHandle : public Handle {
public:
    explicit SimpleHandle(void* block) : m_block(block) {}
    void* data() override { return m_block; }

private:
    void* m_block;
};

}  // namespace Memory

namespace Image {

// Owns a block from the memory service (host memory inside a host call, the
// heap outside one). Throws OutOfMemory ("Image allocation") when the block
// cannot be had; the block is returned once, when the last reference goes.
class DataHandle : public Memory::Handle {
public:
    explicit DataHandle(std::size_t byteCount);
    ~DataHandle() override;
    DataHandle(const DataHandle&) = delete;
    DataHandle& operator=(const DataHandle&) = delete;

    void* data() override { return m_block; }

private:
    void* m_block;
};

}  // namespace Image
}  // namespace Halden
