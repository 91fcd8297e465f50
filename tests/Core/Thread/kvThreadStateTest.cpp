// Process-wide switches of the thread layer; each test of this executable runs
// in a process of its own under CTest.
#include <gtest/gtest.h>
#include <sched.h>

#include "kvMpUtilPthread.h"
#include "kvMultiThreader.h"

using namespace Halden::Thread;

TEST(ProcessorCount, IsTheAffinityCountAskedOnceAndCanBeOverridden) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int available = CPU_COUNT(&set);
    EXPECT_EQ(processorCount(), available);
    EXPECT_GE(processorCount(), 1);

    EXPECT_TRUE(setProcessorCount(6));
    EXPECT_EQ(processorCount(), 6);
    EXPECT_TRUE(setProcessorCount(-3));  // at least 1
    EXPECT_EQ(processorCount(), 1);
}

namespace {
class Probe : public Forker<Probe> {
public:
    Probe() { target = this; }
    void work() {
        counts.push_back(threadCount());
        indices.push_back(threadIndex());
    }
    std::vector<int> counts, indices;
};
}  // namespace

TEST(Multiprocessing, SwitchedOffRunsEveryShareOnTheCaller) {
    setProcessorCount(4);
    setMultiprocessing(false);
    EXPECT_EQ(processorCount(), 1);
    Probe probe;
    probe.Forker<Probe>::run(&Probe::work);
    EXPECT_EQ(probe.counts, std::vector<int>{1});
    EXPECT_EQ(probe.indices, std::vector<int>{0});
}
