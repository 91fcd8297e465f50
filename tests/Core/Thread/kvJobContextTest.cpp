#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvBlockRun.h"
#include "kvJobScope.h"
#include "kvLog.h"
#include "kvMpUtilPthread.h"
#include "kvMultiThreader.h"
#include "kvSideTask.h"

using namespace Halden;

namespace {

// What the threads of one job saw.
struct Seen {
    std::mutex mutex;
    std::vector<int> processors;  // processorCount() in each share, block and side task
    std::vector<int> threads;     // threadCount() in each share
    std::string lines;            // what reached the job's sink
    void note(std::vector<int>& into, int value) {
        std::lock_guard<std::mutex> hold(mutex);
        into.push_back(value);
    }
};

// Visits [0, n) split as every share computes its slice from its index and
// the count: a share told another job's count misses items or visits some
// twice.
class Split : public Thread::Forker<Split> {
public:
    Split(const char* tag, Seen& seen, int n) : tag_(tag), seen_(seen), visits_(n) {
        target = this;
    }
    void go() { Forker<Split>::run(&Split::share); }
    bool visitedOnce() const {
        for (const std::atomic<int>& v : visits_)
            if (v.load() != 1) return false;
        return true;
    }

private:
    void share() {
        const int count = threadCount(), index = threadIndex();
        seen_.note(seen_.processors, Thread::processorCount());
        seen_.note(seen_.threads, count);
        const int n = int(visits_.size());
        for (int i = n * index / count; i < n * (index + 1) / count; ++i) ++visits_[i];
        Log::print("%s share\n", tag_);
        // One write: outside a job the threads' writes may interleave.
        std::cerr << std::string(tag_) + " numeric\n";
    }

    const char* tag_;
    Seen& seen_;
    std::vector<std::atomic<int>> visits_;
};

void runJob(const char* tag, int workers, Seen& seen, std::atomic<int>& ready, bool& split) {
    const Log::Sink sink([&seen](const std::string& text) {
        std::lock_guard<std::mutex> hold(seen.mutex);
        seen.lines += text;
    });
    JobScope job(workers, sink);
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    split = true;
    for (int pass = 0; pass < 40; ++pass) {
        Split s(tag, seen, 997);
        s.go();
        split = split && s.visitedOnce();
        Thread::forEachBlock(64, 4, [&](std::size_t, std::size_t) {
            seen.note(seen.processors, Thread::processorCount());
            Log::err() << tag << " block\n";
        });
    }
    Thread::SideTask side([&] {
        seen.note(seen.processors, Thread::processorCount());
        Log::print("%s side\n", tag);
    });
    side.join();
}

// Every line has the tag, and there is at least one of each kind.
void expectOnly(const std::string& lines, const std::string& tag) {
    std::istringstream in(lines);
    int shares = 0, blocks = 0, sides = 0;
    for (std::string line; std::getline(in, line);) {
        EXPECT_EQ(line.rfind(tag + " ", 0), 0u) << line;
        shares += line == tag + " share";
        blocks += line == tag + " block";
        sides += line == tag + " side";
    }
    EXPECT_GE(shares, 40);
    EXPECT_EQ(blocks, 40 * 16);
    EXPECT_EQ(sides, 1);
}

}  // namespace

// Two jobs at once on two threads, each with its own worker count and sink:
// every share, block and side task of a job counts that job's workers and
// writes to that job's sink, the work is split by the job's count, and the
// process's count stays as it was. Afterwards the workers belong to no job.
TEST(JobContext, TwoJobsOnTwoThreadsKeepTheirOwnWorkersAndSinks) {
    if (std::getenv("HALDEN_VERBOSE")) GTEST_SKIP() << "HALDEN_VERBOSE is set";
    Log::setVerbose(false);
    Thread::setProcessorCount(5);
    Seen a, b;
    std::atomic<int> ready{0};
    bool splitA = false, splitB = false;
    testing::internal::CaptureStderr();
    std::thread first([&] { runJob("A", 2, a, ready, splitA); });
    std::thread second([&] { runJob("B", 7, b, ready, splitB); });
    first.join();
    second.join();

    Seen none;
    Split after("none", none, 997);
    after.go();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(splitA);
    EXPECT_TRUE(splitB);
    for (const auto& [seen, workers] : {std::pair<Seen*, int>{&a, 2}, {&b, 7}}) {
        SCOPED_TRACE(workers);
        for (int p : seen->processors) ASSERT_EQ(p, workers);
        // A run that finds the other job's run under way is serial.
        for (int t : seen->threads) ASSERT_TRUE(t == workers || t == 1) << t;
    }
    expectOnly(a.lines, "A");
    expectOnly(b.lines, "B");
    // What numeric code writes to std::cerr in a share is the job's too.
    EXPECT_NE(a.lines.find("A numeric\n"), std::string::npos);
    EXPECT_NE(b.lines.find("B numeric\n"), std::string::npos);

    EXPECT_EQ(Thread::processorCount(), 5);
    EXPECT_TRUE(after.visitedOnce());
    ASSERT_FALSE(none.processors.empty());
    for (int p : none.processors) EXPECT_EQ(p, 5);
    // Outside a job the standard error stream is the process's again, and
    // a silent process prints no diagnostics.
    std::string expected;
    for (std::size_t i = 0; i < none.threads.size(); ++i) expected += "none numeric\n";
    EXPECT_EQ(errors, expected);
    EXPECT_TRUE(none.lines.empty());
}
