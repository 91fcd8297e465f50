/*
 * Tests CpuInfo by handing it a fake CPUID function, so that the decoding can be checked on any
 * processor. FakeCpu holds the registers to answer for each leaf; a CpuInfo reads them while it is
 * constructed and fills its vendor, signature and list of caches, which the tests then compare.
 * Covered are the descriptor bytes of leaf 2, the extended leaves 0x80000005 and 0x80000006, the
 * limits set by the highest leaf, and the printed report. The last test reads the real processor
 * through gCpuInfo and is built for x86-64 only.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "kvCPUInfo.h"

namespace {

// Copies four characters in memory order, the way CPUID packs its vendor text into registers. The
// argument must have at least four readable bytes.
uint32_t word(const char* four) {
    uint32_t w;
    std::memcpy(&w, four, 4);
    return w;
}

// A processor described by its answers per leaf; unknown leaves answer zeros.
struct FakeCpu {
    std::map<unsigned, CpuidRegisters> leaves;
    int leaf2Calls = 0;
    CpuidRegisters leaf2Last;  // answered from the third execution of leaf 2 on

    // The vendor text needs 12 characters. CPUID returns them in the order ebx, edx, ecx, so the
    // middle four go to edx and not to ecx.
    void setVendor(const char* v, uint32_t highestLeaf) {
        CpuidRegisters r;
        r.eax = highestLeaf;
        r.ebx = word(v);
        r.edx = word(v + 4);
        r.ecx = word(v + 8);
        leaves[0] = r;
    }
    // Stepping takes bits 0 to 3, model bits 4 to 7 and family the bits from 8 up. Nothing is
    // masked, so a model or stepping above 15 would spill into its neighbour. Family 6, model 14,
    // stepping 3 gives 0x6E3.
    void setSignature(uint32_t family, uint32_t model, uint32_t stepping) {
        leaves[1].eax = (family << 8) | (model << 4) | stepping;
    }
    // The returned function refers to this object and doesn't copy it, so the FakeCpu must outlive
    // its use, and a later change to leaves is seen by the next CpuInfo built.
    CpuInfo::CpuidFunction function() {
        return [this](unsigned leaf) {
            // The counter rises only for leaf 2, as the test for the leaf comes first. Executions
            // one and two are answered from the map, later ones from leaf2Last.
            if (leaf == 2 && ++leaf2Calls >= 3) return leaf2Last;
            auto it = leaves.find(leaf);
            return it == leaves.end() ? CpuidRegisters() : it->second;
        };
    }
};

std::string report(const CpuInfo& info) {
    char* buffer = nullptr;
    size_t size = 0;
    // The stream grows a malloc'ed buffer. Pointer and size are only reliable after a flush or
    // close, so the text is copied after fclose, and the buffer has to be freed by hand.
    FILE* f = open_memstream(&buffer, &size);
    info.print(f);
    std::fclose(f);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Level and type are codes that start at 0: level 0 is L1 and 2 is L3, type 0 is instruction, 1
// data and 2 unified. The last two arguments default to 0, which is what leaf 2 descriptors give.
void expectCache(const CacheInfo& c, uint32_t level, uint32_t type, uint64_t size, uint64_t ways,
                 uint64_t lineSize, uint64_t linesPerTag = 0, uint32_t associativity = 0) {
    EXPECT_EQ(c.level, level);
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.size, size);
    EXPECT_EQ(c.ways, ways);
    EXPECT_EQ(c.lineSize, lineSize);
    EXPECT_EQ(c.linesPerTag, linesPerTag);
    EXPECT_EQ(c.associativity, associativity);
}

}  // namespace

TEST(CpuInfo, DescriptorTableIsSortedAndPlain) {
    for (int i = 0; i < 45; ++i) {
        const CacheDescriptor& d = cacheDescriptorTable[i];
        // Strictly ascending bytes also rule out a descriptor that is listed twice.
        if (i > 0) {
            EXPECT_LT(cacheDescriptorTable[i - 1].descriptor, d.descriptor);
        }
        EXPECT_EQ(d.cache.linesPerTag, 0u);
        EXPECT_EQ(d.cache.associativity, 0u);
    }
    const struct {
        uint8_t byte;
        uint32_t level, type;
        uint64_t size, ways, line;
    } rows[] = {
        {0x06, 0, 0, 8192, 4, 32},     {0x0A, 0, 1, 8192, 2, 32},   {0x3A, 1, 2, 196608, 6, 64},
        {0x4A, 2, 2, 6291456, 12, 64}, {0x68, 0, 1, 32768, 4, 64},  {0x7F, 1, 2, 524288, 2, 64},
        {0x87, 1, 2, 1048576, 8, 64},  {0x22, 2, 2, 524288, 4, 64},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.byte));
        FakeCpu cpu;
        CpuInfo info(cpu.function());
        // Emptied first, so that the one entry found afterwards can only come from addDescriptor.
        info.caches.clear();
        info.addDescriptor(r.byte);
        ASSERT_EQ(info.caches.size(), 1u);
        expectCache(info.caches[0], r.level, r.type, r.size, r.ways, r.line);
    }
}

TEST(CpuInfo, Leaf2DescriptorsInRegisterOrder) {
    FakeCpu cpu;
    cpu.setVendor("GenuineIntel", 2);
    cpu.setSignature(6, 14, 3);
    CpuidRegisters r2;
    r2.eax = 0x00302C01;  // count 1, then 0x2C, 0x30, 0x00
    r2.ebx = 0x80222222;  // bit 31: no descriptors although 0x22 matches
    r2.ecx = 0x00FF7D00;  // 0xFF is not in the table
    r2.edx = 0x4D000000;
    cpu.leaves[2] = r2;
    CpuInfo info(cpu.function());

    EXPECT_STREQ(info.vendor, "GenuineIntel");
    EXPECT_EQ(info.family, 6u);
    EXPECT_EQ(info.model, 14u);
    EXPECT_EQ(info.stepping, 3u);
    ASSERT_EQ(info.caches.size(), 4u);
    // The order is eax, ebx, ecx, edx with the lowest byte first: 0x2C and 0x30 from eax, 0x7D
    // from ecx, 0x4D from edx. Zero bytes, the unknown 0xFF and the whole of ebx add nothing.
    expectCache(info.caches[0], 0, 1, 32768, 8, 64);
    expectCache(info.caches[1], 0, 0, 32768, 8, 64);
    expectCache(info.caches[2], 1, 2, 2 * 1048576, 8, 64);
    expectCache(info.caches[3], 2, 2, 16 * 1048576, 16, 64);
    EXPECT_EQ(info.l1DataCacheSize(), 32768);
    EXPECT_EQ(info.l1InstructionCacheSize(), 32768);
    EXPECT_EQ(info.l2CacheSize(), 2 * 1048576);
    CacheInfo l3;
    EXPECT_TRUE(info.l3Cache(l3));
    EXPECT_EQ(l3.size, 16u * 1048576);
    EXPECT_EQ(cpu.leaf2Calls, 1);
}

TEST(CpuInfo, Leaf2RepeatedAsItsCountSays) {
    FakeCpu cpu;
    cpu.setVendor("GenuineIntel", 5);
    cpu.leaves[2].eax = 0x00000603;  // count 3; this answer is not the one used
    // The low byte of eax asks for three executions and only the third answer is decoded. So 0x66
    // from here yields a cache, the 0x06 of the earlier answers does not, and the count byte
    // itself adds none.
    cpu.leaf2Last.eax = 0x00006603;
    CpuInfo info(cpu.function());
    EXPECT_EQ(cpu.leaf2Calls, 3);
    ASSERT_EQ(info.caches.size(), 1u);
    expectCache(info.caches[0], 0, 1, 8192, 4, 64);  // 0x66
}

TEST(CpuInfo, ExtendedLeavesForAmd) {
    FakeCpu cpu;
    // The highest standard leaf is 1, so leaf 2 is out of reach and the caches must come from the
    // extended leaves.
    cpu.setVendor("AuthenticAMD", 1);
    cpu.setSignature(15, 2, 1);
    cpu.leaves[0x80000000u].eax = 0x80000006u;
    // From the top byte down: size in KB, ways, lines per tag, line size. This is 64 KB, 2 ways, 1
    // line per tag and 64-byte lines, expected below as 65536, 2, 1 and 64. The instruction cache
    // in edx has the same layout.
    cpu.leaves[0x80000005u].ecx = (64u << 24) | (2u << 16) | (1u << 8) | 64u;
    cpu.leaves[0x80000005u].edx = (32u << 24) | (4u << 16) | (3u << 8) | 32u;
    // Each row pairs the four-bit associativity field of the L2 cache with what it must decode to:
    // either an associativity code or a number of ways, the other being 0.
    const struct {
        uint32_t field;
        uint32_t associativity;
        uint64_t ways;
    } l2Cases[] = {{15, 2, 0}, {1, 1, 0}, {8, 0, 8}};
    for (const auto& c : l2Cases) {
        SCOPED_TRACE(c.field);
        // Here the size has the upper 16 bits and is again in KB, so 512 becomes 524288 bytes. The
        // associativity field sits in bits 12 to 15, lines per tag in bits 8 to 11 and the line
        // size in the low byte.
        cpu.leaves[0x80000006u].ecx = (512u << 16) | (c.field << 12) | (5u << 8) | 64u;
        CpuInfo info(cpu.function());
        ASSERT_EQ(info.caches.size(), 3u);
        expectCache(info.caches[0], 0, 1, 65536, 2, 64, 1);
        expectCache(info.caches[1], 0, 0, 32768, 4, 32, 3);
        expectCache(info.caches[2], 1, 2, 524288, c.ways, 64, 5, c.associativity);
    }
    // Below 0x80000006 only the level-1 caches; below 0x80000005 none.
    cpu.leaves[0x80000000u].eax = 0x80000005u;
    // The leaves are read at construction, so each change to the highest extended leaf needs a new
    // CpuInfo to take effect.
    EXPECT_EQ(CpuInfo(cpu.function()).caches.size(), 2u);
    cpu.leaves[0x80000000u].eax = 0x80000004u;
    EXPECT_TRUE(CpuInfo(cpu.function()).caches.empty());
}

TEST(CpuInfo, AmdWithModelZeroTakesLeaf2Path) {
    FakeCpu cpu;
    cpu.setVendor("AuthenticAMD", 2);
    cpu.setSignature(15, 0, 0);
    cpu.leaves[2].eax = 0x00002C01;
    cpu.leaves[0x80000000u].eax = 0x80000006u;
    // Bait: the extended leaves are offered and filled, so reading them would add entries beside
    // the single one that 0x2C gives.
    cpu.leaves[0x80000005u].ecx = 0xFFFFFFFF;
    CpuInfo info(cpu.function());
    ASSERT_EQ(info.caches.size(), 1u);
    expectCache(info.caches[0], 0, 1, 32768, 8, 64);
}

TEST(CpuInfo, HighestLeafBelowTwoReadsNoCaches) {
    FakeCpu cpu;
    cpu.setVendor("GenuineIntel", 1);
    cpu.setSignature(5, 2, 7);
    // A valid descriptor that must not be found, since the vendor leaf says leaf 2 does not exist.
    // The signature in leaf 1 is still within the limit and is read.
    cpu.leaves[2].eax = 0x00002C01;
    CpuInfo info(cpu.function());
    EXPECT_EQ(info.family, 5u);
    EXPECT_EQ(cpu.leaf2Calls, 0);
    EXPECT_TRUE(info.caches.empty());
}

TEST(CpuInfo, EmptyAnswerGivesNoCachesAndNoDetails) {
    FakeCpu cpu;
    CpuInfo info(cpu.function());
    EXPECT_EQ(info.l1DataCacheSize(), 0);
    CacheInfo untouched;
    // A marker value: a query that finds no cache must return false and leave the caller's struct
    // as it was.
    untouched.size = 77;
    EXPECT_FALSE(info.l1DataCache(untouched));
    EXPECT_EQ(untouched.size, 77u);
    EXPECT_EQ(report(info),
              "Manufacturer ID: \nCPU Family: 0\nCPU Model: 0\nCPU Stepping: 0\n"
              "No details for L1 Data Cache\n"
              "No details for L1 Instruction Cache\n"
              "No details for L2 Unified Cache\n"
              "No details for L3 Unified Cache\n");
}

TEST(CpuInfo, ReportOfKnownCaches) {
    FakeCpu cpu;
    cpu.setVendor("AuthenticAMD", 1);
    cpu.setSignature(15, 2, 1);
    cpu.leaves[0x80000000u].eax = 0x80000006u;
    // Register edx stays 0, yet the instruction cache is still listed, with zeros in the report.
    // "No details" is printed only for a cache that has no entry at all, as for L3 here.
    cpu.leaves[0x80000005u].ecx = (64u << 24) | (2u << 16) | (1u << 8) | 64u;
    // Field value 1 makes the report say "Direct mapped" in place of a number of ways.
    cpu.leaves[0x80000006u].ecx = (512u << 16) | (1u << 12) | 64u;
    CpuInfo info(cpu.function());
    EXPECT_EQ(report(info),
              "Manufacturer ID: AuthenticAMD\nCPU Family: 15\nCPU Model: 2\nCPU Stepping: 1\n"
              "L1 Data Cache:\n\t65536 bytes\n\t1 lines per tag\n\t64 bytes per line\n"
              "\t2-way set associative\n"
              "L1 Instruction Cache:\n\t0 bytes\n\t0 lines per tag\n\t0 bytes per line\n"
              "\t0-way set associative\n"
              "L2 Unified Cache:\n\t524288 bytes\n\t0 lines per tag\n\t64 bytes per line\n"
              "\tDirect mapped\n"
              "No details for L3 Unified Cache\n");
}

TEST(CpuInfo, Names) {
    EXPECT_EQ(CpuInfo::levelName(0), "L1");
    EXPECT_EQ(CpuInfo::levelName(2), "L3");
    EXPECT_EQ(CpuInfo::levelName(3), "Unknown Cache Level");
    EXPECT_EQ(CpuInfo::typeName(2), "Unified");
    EXPECT_EQ(CpuInfo::typeName(7), "Unknown Cache Type");
    // A default entry has level 3, one past the code of L3, so it can't be taken for an L1 cache.
    CacheInfo d;
    EXPECT_EQ(d.level, 3u);
    EXPECT_EQ(d.type, 3u);
}

#if defined(__x86_64__)
TEST(CpuInfo, ReadsThisProcessor) {
    EXPECT_EQ(std::strlen(gCpuInfo.vendor), 12u);
    // Zero is allowed, because that is the answer when no such cache was found.
    EXPECT_GE(gCpuInfo.l1DataCacheSize(), 0);
}
#endif
