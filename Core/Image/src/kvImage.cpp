/*
 * Ties a pixel block's life to a DataHandle: the constructor takes the block from hostAllocate or
 * throws OutOfMemory, and the destructor hands it to hostFree.
 */
#include <cstdint>

#include "kvException.h"
#include "kvHostMemory.h"
#include "kvMemoryHandle.h"

namespace Halden {
namespace Image {

DataHandle::DataHandle(std::size_t byteCount) : m_block(nullptr) {
    m_block = Memory::hostAllocate(byteCount);
    if (!m_block) {
        // Counts up to 2147483647 fit the int32 argument; a larger one is reported as a double.
        if (byteCount <= 2147483647u) {
            throw Exceptions::OutOfMemory("unknown()", "Core/Image/src/kvImage", __LINE__,
                                          std::int32_t(byteCount), "Image allocation");
        }
        throw Exceptions::OutOfMemory("unknown()", "Core/Image/src/kvImage", __LINE__,
                                      double(byteCount), "Image allocation");
    }
}

DataHandle::~DataHandle() {
    if (m_block) Memory::hostFree(m_block);
}

}  // namespace Image
}  // namespace Halden
