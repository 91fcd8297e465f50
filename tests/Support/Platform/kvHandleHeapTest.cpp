/*
 * Exercises the handle heap through its two routes, the Carbon-style calls such as NewHandle and
 * HLock and the heap's own methods, which act on the same handles. It covers stable addresses,
 * nested locks, recorded misuse, leak queries, scripted allocation failure and the reuse of large
 * blocks. The heap is one shared instance, so tests clear the fault list or take a serial mark
 * instead of expecting a fresh heap.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kvHandleHeap.h"
#include "kvSdkCarbon.h"

using Halden::Platform::HandleFault;
using Halden::Platform::HandleHeap;

TEST(HandleHeap, MemoryNeverMovesAndLocksNest) {
    auto& heap = HandleHeap::instance();
    Handle h = NewHandle(16);
    ASSERT_NE(h, nullptr);
    char* before = *h;
    // Both routes share one lock count, which here runs 1, 2, then 1 after the first HUnlock, 2
    // under heap.lock, and back to 0.
    HLock(h);
    HLock(h);
    EXPECT_EQ(*h, before);
    // Fifteen characters and the terminating null fill the 16 bytes exactly.
    std::memcpy(*h, "fifteen chars..", 16);
    HUnlock(h);
    EXPECT_EQ(heap.lock(h), before);  // the host route sees the same memory
    heap.unlock(h);
    HUnlock(h);
    EXPECT_EQ(GetHandleSize(h), 16);
    heap.dispose(h);  // disposed through the other route
    EXPECT_FALSE(heap.isLive(h));
}

TEST(HandleHeap, ZeroSizedHandlesHaveMemory) {
    Handle h = NewHandle(0);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(*h, nullptr);
    DisposeHandle(h);
}

TEST(HandleHeap, MisuseIsReportedNotFatal) {
    auto& heap = HandleHeap::instance();
    // Faults left by an earlier test would shift the indexes checked below.
    heap.clearFaults();
    Handle h = NewHandle(8);
    HLock(h);
    DisposeHandle(h);  // a locked handle may be disposed
    DisposeHandle(h);
    HLock(h);
    HUnlock(h);
    // Its address has the type of a handle, but the heap never issued it.
    char* bogus = nullptr;
    DisposeHandle(&bogus);
    Handle u = NewHandle(4);
    HUnlock(u);
    DisposeHandle(u);
    auto faults = heap.faults();
    // In order: the second DisposeHandle, then HLock and HUnlock on the dead handle, the bogus
    // handle, and the unlock of the never locked u. Disposing the locked h the first time adds no
    // entry.
    ASSERT_EQ(faults.size(), 5u);
    EXPECT_EQ(faults[0].fault, HandleFault::DoubleDispose);
    EXPECT_EQ(faults[1].fault, HandleFault::UseAfterDispose);
    EXPECT_EQ(faults[2].fault, HandleFault::UseAfterDispose);
    EXPECT_EQ(faults[3].fault, HandleFault::UnknownHandle);
    EXPECT_EQ(faults[4].fault, HandleFault::UnlockUnlocked);
    EXPECT_EQ(*h, nullptr);  // a stale handle's master pointer reads null
    heap.clearFaults();
}

TEST(HandleHeap, LiveSinceFindsLeaks) {
    auto& heap = HandleHeap::instance();
    // Only handles made after this serial are counted, so those still held from elsewhere do not
    // disturb the result.
    uint64_t mark = heap.lastSerial();
    Handle kept = NewHandle(3);
    Handle gone = NewHandle(5);
    DisposeHandle(gone);
    auto live = heap.liveSince(mark);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].handle, kept);
    EXPECT_EQ(live[0].size, 3u);
    EXPECT_EQ(live[0].origin, "carbon");
    DisposeHandle(kept);
    EXPECT_TRUE(heap.liveSince(mark).empty());
}

TEST(HandleHeap, ScriptedCarbonFailureAndNegativeSizes) {
    auto& heap = HandleHeap::instance();
    // Counts from here: the second NewHandle fails, and the third works again without a reset.
    heap.failCarbonAllocation(2);
    Handle a = NewHandle(1);
    Handle b = NewHandle(1);
    Handle c = NewHandle(1);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(NewHandle(-1), nullptr);
    DisposeHandle(a);
    DisposeHandle(c);
}

// A large block given back is kept for the next handle of its size, which
// still starts zeroed, as every new handle does; a stale handle stays dead.
TEST(HandleHeap, ReusedLargeBlocksStartZeroed) {
    auto& heap = HandleHeap::instance();
    const int64_t size = 3 << 20;
    for (int round = 0; round < 3; ++round) {
        Handle h = heap.allocate(size, "host");
        ASSERT_NE(h, nullptr);
        char* p = static_cast<char*>(heap.lock(h));
        ASSERT_NE(p, nullptr);
        // The step is a little under 4096, so each 4096-byte stretch is sampled without reading
        // all 3 MB. The last sample falls short of the end, hence the separate check of the final
        // byte.
        for (int64_t i = 0; i < size; i += 4093) EXPECT_EQ(p[i], 0) << round << " " << i;
        EXPECT_EQ(p[size - 1], 0);
        // Dirties the whole block, so a later round that gets it back uncleared fails the zero
        // check above.
        std::memset(p, 0x5a, std::size_t(size));
        heap.unlock(h);
        heap.dispose(h);
        EXPECT_FALSE(heap.isLive(h));
        EXPECT_EQ(heap.lock(h), nullptr);
    }
    // Locking the dead handles above was misuse, so the shared list is emptied for whichever test
    // runs next.
    heap.clearFaults();
}
