#ifndef KV_MEMORY_ARRAY_ALLOCATOR_H
#define KV_MEMORY_ARRAY_ALLOCATOR_H

// Empty base of small value types that are kept in large arrays (vectors,
// kernels). It adds no data and no virtual operations, so deriving from it
// leaves the layout of the derived type unchanged.
struct KvMemoryArrayAllocator {};

#endif
