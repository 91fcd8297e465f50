#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// One cache of the processor.
struct CacheInfo {
    uint32_t level = 3;  // 0 L1, 1 L2, 2 L3, 3 none of these
    uint32_t type = 3;   // 0 instruction, 1 data, 2 unified, 3 none of these
    uint64_t size = 0;   // bytes
    uint64_t linesPerTag = 0;
    uint64_t lineSize = 0;       // bytes per line
    uint64_t ways = 0;           // of a set-associative cache, else 0
    uint32_t associativity = 0;  // 0 set associative, 1 direct mapped, 2 fully associative
};

// The four registers one cpuid leaf answers.
struct CpuidRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// The processor's vendor, family, model, stepping and caches, read with the
// cpuid instruction. The instruction is reached through a replaceable
// function so that the decoding can be checked against known answers.
class CpuInfo {
public:
    using CpuidFunction = std::function<CpuidRegisters(unsigned leaf)>;

    // Reads the processor this runs on (on x86-64; elsewhere every leaf
    // answers zeros).
    CpuInfo();
    // Reads through the given function instead of the instruction.
    explicit CpuInfo(CpuidFunction cpuidFunction);
    ~CpuInfo();

    void identify();
    CpuidRegisters cpuid(unsigned leaf) const;
    // Appends a copy of the table row of a leaf-2 descriptor byte, if any.
    void addDescriptor(uint8_t descriptor);
    // Nothing when bit 31 is set; else bytes 0 (unless skipped) to 3.
    void addRegisterDescriptors(uint32_t value, bool skipLowByte);

    // The first cache of that level and type; false, out untouched, if none.
    bool findCache(uint32_t level, uint32_t type, CacheInfo& out) const;
    bool l1DataCache(CacheInfo& out) const { return findCache(0, 1, out); }
    bool l1InstructionCache(CacheInfo& out) const { return findCache(0, 0, out); }
    bool l2Cache(CacheInfo& out) const { return findCache(1, 2, out); }
    bool l3Cache(CacheInfo& out) const { return findCache(2, 2, out); }
    // Sizes in bytes, 0 when there is no such cache.
    int l1DataCacheSize() const;
    int l1InstructionCacheSize() const;
    int l2CacheSize() const;

    static std::string levelName(uint32_t level);
    static std::string typeName(uint32_t type);

    void print(FILE* stream) const;
    void printCache(uint32_t level, uint32_t type, FILE* stream) const;

    char vendor[16];
    uint32_t family = 0;
    uint32_t model = 0;
    uint32_t stepping = 0;
    std::vector<CacheInfo> caches;

private:
    int cacheSize(uint32_t level, uint32_t type) const;
    void readLeaf2();
    void readExtendedLeaves();

    CpuidFunction m_cpuid;
};

// One leaf-2 descriptor byte and the cache it stands for.
struct CacheDescriptor {
    uint8_t descriptor;
    CacheInfo cache;
};

// Intel's leaf-2 cache descriptors (no TLBs), in ascending order of byte.
extern const CacheDescriptor cacheDescriptorTable[45];

// The processor this runs on, read when the library is loaded.
extern CpuInfo gCpuInfo;
