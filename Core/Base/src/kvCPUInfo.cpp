/*
 * Identifies the processor by running cpuid leaves through a replaceable function and decoding the
 * registers into vendor, family, model, stepping and a list of caches. The constructor does all
 * the reading, so the lookups and printing afterwards work on stored values and run no further
 * cpuid. Caches come from one of two sources: extended leaves that state sizes directly, or leaf
 * 2, whose descriptor bytes are looked up in a constant table. Both append to the same list, and
 * lookups take the first entry matching a level and type, so the order of appending decides
 * between duplicates.
 */
#include "kvCPUInfo.h"

#include <strings.h>

#include <cstring>
#include <utility>

#include "kvString.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

const uint64_t KB = 1024;
const uint64_t MB = 1024 * 1024;

// Builds one table row. A descriptor byte gives no lines-per-tag figure here, so caches found
// through leaf 2 print 0 for it. Being constexpr, it lets the table be built from constants.
constexpr CacheDescriptor row(uint8_t descriptor, uint32_t level, uint32_t type, uint64_t size,
                              uint64_t ways, uint64_t lineSize) {
    CacheInfo c;
    c.level = level;
    c.type = type;
    c.size = size;
    c.linesPerTag = 0;
    c.lineSize = lineSize;
    c.ways = ways;
    c.associativity = 0;
    return CacheDescriptor{descriptor, c};
}

// On other processors the registers stay zero, so the highest leaf reads as 0 and identify asks
// for nothing more.
CpuidRegisters hardwareCpuid(unsigned leaf) {
    CpuidRegisters r;
#if defined(__x86_64__) || defined(__i386__)
    __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
#endif
    return r;
}

// Level and type codes.
enum : uint32_t { L1 = 0, L2 = 1, L3 = 2 };
// These numbers must match the codes documented in CacheInfo, because findCache compares them as
// plain integers.
enum : uint32_t { Instr = 0, Data = 1, Unified = 2 };

}  // namespace

const CacheDescriptor cacheDescriptorTable[45] = {
    row(0x06, L1, Instr, 8 * KB, 4, 32),     row(0x08, L1, Instr, 16 * KB, 4, 32),
    row(0x0A, L1, Data, 8 * KB, 2, 32),      row(0x0C, L1, Data, 16 * KB, 4, 32),
    row(0x22, L3, Unified, 512 * KB, 4, 64), row(0x23, L3, Unified, 1 * MB, 8, 64),
    row(0x25, L3, Unified, 2 * MB, 8, 64),   row(0x29, L3, Unified, 4 * MB, 8, 64),
    row(0x2C, L1, Data, 32 * KB, 8, 64),     row(0x30, L1, Instr, 32 * KB, 8, 64),
    row(0x39, L2, Unified, 128 * KB, 4, 64), row(0x3A, L2, Unified, 192 * KB, 6, 64),
    row(0x3B, L2, Unified, 128 * KB, 2, 64), row(0x3C, L2, Unified, 256 * KB, 4, 64),
    row(0x3D, L2, Unified, 384 * KB, 6, 64), row(0x3E, L2, Unified, 512 * KB, 4, 64),
    row(0x41, L2, Unified, 128 * KB, 4, 32), row(0x42, L2, Unified, 256 * KB, 4, 32),
    row(0x43, L2, Unified, 512 * KB, 4, 32), row(0x44, L2, Unified, 1 * MB, 4, 32),
    row(0x45, L2, Unified, 2 * MB, 4, 32),   row(0x46, L3, Unified, 4 * MB, 4, 64),
    row(0x47, L3, Unified, 8 * MB, 8, 64),   row(0x49, L3, Unified, 4 * MB, 16, 64),
    row(0x4A, L3, Unified, 6 * MB, 12, 64),  row(0x4B, L3, Unified, 8 * MB, 16, 64),
    row(0x4C, L3, Unified, 12 * MB, 12, 64), row(0x4D, L3, Unified, 16 * MB, 16, 64),
    row(0x60, L1, Data, 16 * KB, 8, 64),     row(0x66, L1, Data, 8 * KB, 4, 64),
    row(0x67, L1, Data, 16 * KB, 4, 64),     row(0x68, L1, Data, 32 * KB, 4, 64),
    row(0x78, L2, Unified, 1 * MB, 4, 64),   row(0x79, L2, Unified, 128 * KB, 8, 64),
    row(0x7A, L2, Unified, 256 * KB, 8, 64), row(0x7B, L2, Unified, 512 * KB, 8, 64),
    row(0x7C, L2, Unified, 1 * MB, 8, 64),   row(0x7D, L2, Unified, 2 * MB, 8, 64),
    row(0x7F, L2, Unified, 512 * KB, 2, 64), row(0x82, L2, Unified, 256 * KB, 8, 32),
    row(0x83, L2, Unified, 512 * KB, 8, 32), row(0x84, L2, Unified, 1 * MB, 8, 32),
    row(0x85, L2, Unified, 2 * MB, 8, 32),   row(0x86, L2, Unified, 512 * KB, 4, 64),
    row(0x87, L2, Unified, 1 * MB, 8, 64),
};

// Filled during the library's dynamic initialization. A static object in another source file may
// be constructed earlier, so its constructor must not rely on these values.
CpuInfo gCpuInfo;

CpuInfo::CpuInfo() : CpuInfo(hardwareCpuid) {}

// m_cpuid is set in the initializer list because identify, called from the body, already reads
// through it.
CpuInfo::CpuInfo(CpuidFunction cpuidFunction) : m_cpuid(std::move(cpuidFunction)) {
    std::memset(vendor, 0, sizeof(vendor));
    std::strcpy(vendor, "Unknown");
    identify();
}

CpuInfo::~CpuInfo() = default;

// An empty function answers zeros instead of raising std::bad_function_call.
CpuidRegisters CpuInfo::cpuid(unsigned leaf) const {
    return m_cpuid ? m_cpuid(leaf) : CpuidRegisters();
}

void CpuInfo::identify() {
    const CpuidRegisters r0 = cpuid(0);
    const uint32_t highest = r0.eax;
    char b[4], d[4], c[4];
    std::memcpy(b, &r0.ebx, 4);
    std::memcpy(d, &r0.edx, 4);
    std::memcpy(c, &r0.ecx, 4);
    // The vendor text is spread over ebx, edx, ecx in that order, e.g. "Genu", "ineI", "ntel". The
    // precision .4 keeps the reads inside the unterminated arrays, and 13 leaves room for 12
    // characters and the zero byte.
    Halden::formatString(vendor, 13, "%.4s%.4s%.4s", b, d, c);

    if (highest >= 1) {
        // Only bits 0 to 11 are used: 0x6A9 gives stepping 9, model 10, family 6.
        const uint32_t eax = cpuid(1).eax;
        stepping = eax & 0xF;
        model = (eax >> 4) & 0xF;
        family = (eax >> 8) & 0xF;
    }
    if (strncasecmp(vendor, "AuthenticAMD", 12) == 0 && model > 0) {
        readExtendedLeaves();
        return;
    }
    if (highest >= 2) readLeaf2();
}

void CpuInfo::readLeaf2() {
    CpuidRegisters r = cpuid(2);
    const unsigned times = r.eax & 0xFF;
    // The low byte of eax says how often leaf 2 must be run for a full answer. One run is already
    // done, so the loop does the rest, and only the last answer is decoded.
    for (unsigned n = 1; n < times; ++n) r = cpuid(2);
    // The low byte of eax is that run count, not a descriptor, and would otherwise be looked up as
    // a cache.
    addRegisterDescriptors(r.eax, true);
    addRegisterDescriptors(r.ebx, false);
    addRegisterDescriptors(r.ecx, false);
    addRegisterDescriptors(r.edx, false);
}

void CpuInfo::readExtendedLeaves() {
    // Leaf 0x80000000 answers the highest extended leaf; each later leaf is checked against it
    // before being read.
    const uint32_t highest = cpuid(0x80000000u).eax;
    if (highest < 0x80000005u) return;
    const CpuidRegisters r5 = cpuid(0x80000005u);
    for (int n = 0; n < 2; ++n) {
        // ecx describes the L1 data cache and edx the L1 instruction cache, in the same layout.
        // For example, 0x40020140 gives 64 KB, 2 ways, 1 line per tag and 64 bytes per line.
        const uint32_t reg = n == 0 ? r5.ecx : r5.edx;
        CacheInfo c;
        c.level = 0;
        c.type = n == 0 ? 1 : 0;
        c.size = uint64_t(reg >> 24) * 1024;
        c.ways = (reg >> 16) & 0xFF;
        c.linesPerTag = (reg >> 8) & 0xFF;
        c.lineSize = reg & 0xFF;
        c.associativity = 0;
        caches.push_back(c);
    }
    if (highest < 0x80000006u) return;
    // Here the size takes the upper 16 bits, in KB: 0x0200 there means 512 KB. This path appends
    // no L3 entry.
    const uint32_t ecx = cpuid(0x80000006u).ecx;
    CacheInfo c;
    c.level = 1;
    c.type = 2;
    c.size = uint64_t(ecx >> 16) * 1024;
    c.linesPerTag = (ecx >> 8) & 0xF;
    c.lineSize = ecx & 0xFF;
    const uint32_t a = (ecx >> 12) & 0xF;
    if (a == 1) {
        c.associativity = 1;
        c.ways = 0;
    } else if (a == 15) {
        c.associativity = 2;
        c.ways = 0;
    } else {
        c.associativity = 0;
        c.ways = a;
    }
    caches.push_back(c);
}

// Descriptor bytes are unique in the table, so at most one cache is appended; a byte without a
// row, such as 0, adds nothing.
void CpuInfo::addDescriptor(uint8_t descriptor) {
    for (const CacheDescriptor& d : cacheDescriptorTable)
        if (d.descriptor == descriptor) caches.push_back(d.cache);
}

void CpuInfo::addRegisterDescriptors(uint32_t value, bool skipLowByte) {
    // Bit 31 marks a register that holds no valid descriptors. Otherwise 0x00307A2C adds 32 KB L1
    // data (0x2C), 256 KB L2 (0x7A) and 32 KB L1 instruction (0x30), in that order.
    if (value & 0x80000000u) return;
    if (!skipLowByte) addDescriptor(value & 0xFF);
    addDescriptor((value >> 8) & 0xFF);
    addDescriptor((value >> 16) & 0xFF);
    addDescriptor((value >> 24) & 0xFF);
}

bool CpuInfo::findCache(uint32_t level, uint32_t type, CacheInfo& out) const {
    for (const CacheInfo& c : caches)
        if (c.level == level && c.type == type) {
            out = c;
            return true;
        }
    return false;
}

int CpuInfo::cacheSize(uint32_t level, uint32_t type) const {
    CacheInfo c;
    // The cast to int loses nothing for sizes gathered here: the table ends at 16 MB and the
    // extended leaves at 65535 KB.
    return findCache(level, type, c) ? static_cast<int>(c.size) : 0;
}

int CpuInfo::l1DataCacheSize() const {
    return cacheSize(0, 1);
}
int CpuInfo::l1InstructionCacheSize() const {
    return cacheSize(0, 0);
}
int CpuInfo::l2CacheSize() const {
    return cacheSize(1, 2);
}

std::string CpuInfo::levelName(uint32_t level) {
    switch (level) {
        case 0:
            return "L1";
        case 1:
            return "L2";
        case 2:
            return "L3";
        default:
            return "Unknown Cache Level";
    }
}

std::string CpuInfo::typeName(uint32_t type) {
    switch (type) {
        case 0:
            return "Instruction";
        case 1:
            return "Data";
        case 2:
            return "Unified";
        default:
            return "Unknown Cache Type";
    }
}

void CpuInfo::print(FILE* stream) const {
    std::fprintf(stream, "Manufacturer ID: %s\nCPU Family: %d\nCPU Model: %d\nCPU Stepping: %d\n",
                 vendor, static_cast<int>(family), static_cast<int>(model),
                 static_cast<int>(stepping));
    printCache(0, 1, stream);
    printCache(0, 0, stream);
    printCache(1, 2, stream);
    printCache(2, 2, stream);
}

void CpuInfo::printCache(uint32_t level, uint32_t type, FILE* stream) const {
    const std::string l = levelName(level), t = typeName(type);
    CacheInfo c;
    if (!findCache(level, type, c)) {
        std::fprintf(stream, "No details for %s %s Cache\n", l.c_str(), t.c_str());
        return;
    }
    std::fprintf(stream, "%s %s Cache:\n\t%d bytes\n\t%d lines per tag\n\t%d bytes per line\n",
                 l.c_str(), t.c_str(), static_cast<int>(c.size), static_cast<int>(c.linesPerTag),
                 static_cast<int>(c.lineSize));
    // Table rows carry associativity 0 and so print their ways; the other two codes come only from
    // the L2 extended leaf.
    switch (c.associativity) {
        case 0:
            std::fprintf(stream, "\t%d-way set associative\n", static_cast<int>(c.ways));
            break;
        case 1:
            std::fprintf(stream, "\tDirect mapped\n");
            break;
        case 2:
            std::fprintf(stream, "\tFully Associative\n");
            break;
        default:
            break;
    }
}
