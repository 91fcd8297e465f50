#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kvHostMemory.h"

namespace {

using Halden::Memory::heapBlocksKept;
using Halden::Memory::heapBytesKept;
using Halden::Memory::HeapReuseScope;
using Halden::Memory::hostAllocate;
using Halden::Memory::hostFree;

constexpr std::size_t kLarge = std::size_t(1) << 20;

#if defined(__SANITIZE_ADDRESS__)
#define KV_TEST_NO_REUSE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_TEST_NO_REUSE 1
#endif
#endif

#ifdef KV_TEST_NO_REUSE
#define SKIP_WITHOUT_REUSE() GTEST_SKIP() << "under AddressSanitizer every block goes back at once"
#else
#define SKIP_WITHOUT_REUSE() (void)0
#endif

// A block freed in a scope serves the next ask of exactly its size and no
// other; small blocks and blocks freed outside every scope go to the heap.
TEST(HeapReuse, AFreedBlockServesOnlyItsOwnSize) {
    SKIP_WITHOUT_REUSE();
    struct Case {
        const char* name;
        std::size_t freed, asked;
        bool kept, reused;
    };
    const Case cases[] = {
        {"same large size", kLarge, kLarge, true, true},
        {"one byte more", kLarge, kLarge + 1, true, false},
        {"one byte less", kLarge, kLarge - 1, true, false},
        {"half the size", kLarge, kLarge / 2, true, false},
        {"small block", 1000, 1000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeapReuseScope scope;
        void* first = hostAllocate(c.freed);
        ASSERT_NE(first, nullptr);
        std::memset(first, 0x5a, c.freed);
        hostFree(first);
        EXPECT_EQ(heapBlocksKept(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_GE(heapBytesKept(), c.freed);
        }
        void* second = hostAllocate(c.asked);
        ASSERT_NE(second, nullptr);
        // The whole block is there to write, also when it was kept.
        std::memset(second, 0xa5, c.asked);
        if (c.reused) {
            EXPECT_EQ(second, first);
        } else if (c.kept) {
            EXPECT_NE(second, first);  // the kept block is still held
        }
        EXPECT_EQ(heapBlocksKept(), c.kept && !c.reused ? 1u : 0u);
        hostFree(second);
    }
    EXPECT_EQ(heapBlocksKept(), 0u);
    EXPECT_EQ(heapBytesKept(), 0u);
}

// Blocks of one size come back one each, never one twice.
TEST(HeapReuse, EachKeptBlockIsHandedOutOnce) {
    SKIP_WITHOUT_REUSE();
    HeapReuseScope scope;
    void* a = hostAllocate(kLarge);
    void* b = hostAllocate(kLarge);
    hostFree(a);
    hostFree(b);
    EXPECT_EQ(heapBlocksKept(), 2u);
    void* c = hostAllocate(kLarge);
    void* d = hostAllocate(kLarge);
    void* e = hostAllocate(kLarge);
    EXPECT_EQ(c, b);  // the newest first
    EXPECT_EQ(d, a);
    EXPECT_NE(e, a);
    EXPECT_NE(e, b);
    EXPECT_EQ(heapBlocksKept(), 0u);
    for (void* p : {c, d, e}) hostFree(p);
}

// Kept blocks go back when the last of nested scopes ends, not before, and a
// block freed after that is not kept for a later scope.
TEST(HeapReuse, KeptBlocksGoBackWhenTheLastScopeEnds) {
    SKIP_WITHOUT_REUSE();
    void* late = nullptr;
    {
        HeapReuseScope outer;
        late = hostAllocate(kLarge);
        {
            HeapReuseScope inner;
            hostFree(hostAllocate(kLarge));
            hostFree(hostAllocate(2 * kLarge));
        }
        EXPECT_EQ(heapBlocksKept(), 2u);
        EXPECT_GE(heapBytesKept(), 3 * kLarge);
    }
    EXPECT_EQ(heapBlocksKept(), 0u);
    EXPECT_EQ(heapBytesKept(), 0u);
    hostFree(late);
    EXPECT_EQ(heapBlocksKept(), 0u);
    HeapReuseScope next;
    EXPECT_EQ(heapBlocksKept(), 0u);
}

// A scope may end on another thread than the one that began it.
TEST(HeapReuse, AScopeEndedOnAnotherThreadReleasesTheBlocks) {
    SKIP_WITHOUT_REUSE();
    auto* scope = new HeapReuseScope;
    hostFree(hostAllocate(kLarge));
    EXPECT_EQ(heapBlocksKept(), 1u);
    std::thread([scope] { delete scope; }).join();
    EXPECT_EQ(heapBlocksKept(), 0u);
}

// A frame's images are freed on one thread and the next frame's made on
// another: a block freed on either serves the other.
TEST(HeapReuse, ABlockFreedOnOneThreadServesAnother) {
    SKIP_WITHOUT_REUSE();
    HeapReuseScope scope;
    void* block = hostAllocate(kLarge);
    std::thread([block] { hostFree(block); }).join();
    void* taken = nullptr;
    std::thread([&taken] { taken = hostAllocate(kLarge); }).join();
    EXPECT_EQ(taken, block);
    hostFree(taken);
}

// Threads that free and ask for blocks of the same sizes at once never share
// one: each checks that what it wrote is still there before it frees.
TEST(HeapReuse, ThreadsAtOnceNeverShareABlock) {
    HeapReuseScope scope;
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    std::vector<int> damaged(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &damaged] {
            for (int r = 0; r < kRounds; ++r) {
                const std::size_t n = kLarge / 4 * std::size_t(1 + r % 3);
                auto* p = static_cast<std::uint32_t*>(hostAllocate(n));
                if (!p) {
                    ++damaged[std::size_t(t)];
                    continue;
                }
                const std::uint32_t mark = std::uint32_t(t * kRounds + r);
                const std::size_t words = n / sizeof(std::uint32_t);
                for (std::size_t i = 0; i < words; i += 997) p[i] = mark;
                p[words - 1] = mark;
                std::this_thread::yield();
                for (std::size_t i = 0; i < words; i += 997)
                    if (p[i] != mark) ++damaged[std::size_t(t)];
                if (p[words - 1] != mark) ++damaged[std::size_t(t)];
                hostFree(p);
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(damaged[std::size_t(t)], 0) << "thread " << t;
}

// What is kept stays bounded: the oldest blocks make room, and a block
// larger than the whole bound is never kept.
TEST(HeapReuse, TheKeptBlocksStayBounded) {
    SKIP_WITHOUT_REUSE();
    HeapReuseScope scope;
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) blocks.push_back(hostAllocate(kLarge + std::size_t(i) * 64));
    for (void* p : blocks) hostFree(p);
    const std::size_t kept = heapBlocksKept();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, blocks.size());
    // The newest are the ones kept.
    void* newest = hostAllocate(kLarge + 39 * 64);
    EXPECT_EQ(newest, blocks.back());
    // The oldest went back to the heap: its size finds nothing kept.
    void* oldest = hostAllocate(kLarge);
    EXPECT_EQ(heapBlocksKept(), kept - 1);
    hostFree(newest);
    hostFree(oldest);

    // Only its address space is asked of the system: it is never touched.
    void* huge = hostAllocate(std::size_t(257) << 20);
    ASSERT_NE(huge, nullptr);
    const std::size_t before = heapBlocksKept();
    hostFree(huge);
    EXPECT_EQ(heapBlocksKept(), before);
    EXPECT_LE(heapBytesKept(), std::size_t(256) << 20);
}

// Under AddressSanitizer nothing is kept, so that a stale use is caught.
TEST(HeapReuse, AddressSanitizerKeepsNothing) {
#ifndef KV_TEST_NO_REUSE
    GTEST_SKIP() << "only under AddressSanitizer";
#endif
    HeapReuseScope scope;
    hostFree(hostAllocate(kLarge));
    EXPECT_EQ(heapBlocksKept(), 0u);
}

// Host blocks keep their own path: freed outside a host call they go back to
// the host at once, and no heap block is served from them.
struct Counts {
    int created = 0, disposed = 0;
};
Counts gCounts;

TEST(HeapReuse, HostBlocksGoBackToTheHost) {
    gCounts = Counts();
    const Halden::Memory::HostHandleCallbacks cb = {&gCounts,
                                                    [](void* ctx, std::size_t n) -> void* {
                                                        ++static_cast<Counts*>(ctx)->created;
                                                        return std::malloc(n);
                                                    },
                                                    [](void*, void* h) { return h; },
                                                    [](void*, void*) {},
                                                    [](void* ctx, void* h) {
                                                        ++static_cast<Counts*>(ctx)->disposed;
                                                        std::free(h);
                                                    }};
    Halden::Memory::setHostHandleCallbacks(&cb);
    {
        HeapReuseScope scope;
        void* block = nullptr;
        {
            Halden::Memory::HostCallScope call;
            block = hostAllocate(kLarge);
        }
        ASSERT_NE(block, nullptr);
        hostFree(block);
        EXPECT_EQ(gCounts.disposed, 1);
        EXPECT_EQ(heapBlocksKept(), 0u);
        void* heap = hostAllocate(kLarge);
        EXPECT_EQ(gCounts.created, 1);
        hostFree(heap);
    }
    Halden::Memory::setHostHandleCallbacks(nullptr);
    EXPECT_EQ(gCounts.created, gCounts.disposed);
}

}  // namespace
