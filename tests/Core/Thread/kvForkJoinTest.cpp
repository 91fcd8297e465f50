#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "kvException.h"
#include "kvMpUtilPthread.h"

using namespace Halden::Thread;

namespace {

// What each share of a run saw, indexed by the thread index it was told.
struct RunRecord {
    std::mutex mutex;
    std::vector<int> answers;  // how often each index was answered
    std::vector<pthread_t> threads;
    std::vector<WordVector> words;
    explicit RunRecord(int n) : answers(n, 0), threads(n), words(n) {}
};

Word recordShare(WordVector* words) {
    RunRecord* record = reinterpret_cast<RunRecord*>(static_cast<std::uintptr_t>((*words)[0]));
    int index = currentThreadIndex();
    std::lock_guard<std::mutex> lock(record->mutex);
    if (index >= 0 && index < static_cast<int>(record->answers.size())) {
        ++record->answers[index];
        record->threads[index] = pthread_self();
        record->words[index] = *words;
    }
    return 0;
}

Word toWord(void* p) {
    return static_cast<Word>(reinterpret_cast<std::uintptr_t>(p));
}

}  // namespace

TEST(ForkJoin, EveryIndexRunsOnceAndTheCallerIsIndexZero) {
    for (int n : {1, 4}) {
        setProcessorCount(n);
        RunRecord record(n);
        const WordVector words{toWord(&record), 42, 7};
        forkJoin(recordShare, words);

        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(record.answers[i], 1) << "index " << i << " of " << n;
            // Each share sees the caller's words, without the entry word.
            EXPECT_EQ(record.words[i], words);
            for (int j = 0; j < i; ++j)
                EXPECT_FALSE(pthread_equal(record.threads[i], record.threads[j]));
        }
        EXPECT_TRUE(pthread_equal(record.threads[0], pthread_self()));
        // The registry and the run lock are gone after the join.
        EXPECT_FALSE(runInProgress());
        EXPECT_EQ(currentThreadIndex(), 0);
    }
}

namespace {
std::atomic<int> gOutsiderOutcome{-1};

Word askFromOutside(WordVector*) {
    if (currentThreadIndex() != 0) return 0;
    // A thread that is not part of the run asks while the run is under way.
    std::thread outsider([] {
        try {
            currentThreadIndex();
            gOutsiderOutcome.store(1);
        } catch (const Halden::Exceptions::AssertionFailed&) {
            gOutsiderOutcome.store(0);
        }
    });
    outsider.join();
    return 0;
}
}  // namespace

TEST(ForkJoin, ThreadOutsideTheRunGetsAssertionFailed) {
    setProcessorCount(2);
    gOutsiderOutcome = -1;
    EXPECT_FALSE(runInProgress());
    forkJoin(askFromOutside, {});
    EXPECT_EQ(gOutsiderOutcome.load(), 0);

    // Outside any run every thread is index 0.
    int outside = -1;
    std::thread([&] { outside = currentThreadIndex(); }).join();
    EXPECT_EQ(outside, 0);
}

namespace {
std::atomic<int> gActiveRuns{0};
std::atomic<int> gMostActiveRuns{0};
std::atomic<int> gSharesDone{0};
std::atomic<int> gNestedSeen{0};

Word overlapProbe(WordVector*) {
    if (currentThreadIndex() == 0) {
        int now = gActiveRuns.fetch_add(1) + 1;
        int seen = gMostActiveRuns.load();
        while (now > seen && !gMostActiveRuns.compare_exchange_weak(seen, now)) {
        }
        // runInProgress answers true on the thread that holds the run lock.
        if (runInProgress()) gNestedSeen.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        gActiveRuns.fetch_sub(1);
    }
    gSharesDone.fetch_add(1);
    return 0;
}
}  // namespace

TEST(ForkJoin, ConcurrentCallersRunOneAfterTheOther) {
    setProcessorCount(3);
    gMostActiveRuns = 0;
    gSharesDone = 0;
    gNestedSeen = 0;
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([] {
            for (int r = 0; r < 5; ++r) forkJoin(overlapProbe, {});
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(gMostActiveRuns.load(), 1);
    EXPECT_EQ(gSharesDone.load(), 4 * 5 * 3);
    EXPECT_EQ(gNestedSeen.load(), 4 * 5);
}

namespace {
// Counts the shares of the run numbered by word 1 into a table per run; a
// share that finds another run's number in the table's current slot has run
// outside its own run.
struct ClaimRecord {
    std::atomic<int> currentRun{-1};
    std::atomic<int> strays{0};
    std::vector<std::vector<std::atomic<int>>> counts;
};

Word countClaimedShare(WordVector* words) {
    ClaimRecord* r = reinterpret_cast<ClaimRecord*>(static_cast<std::uintptr_t>((*words)[0]));
    const int run = int((*words)[1]);
    if (r->currentRun.load() != run) r->strays.fetch_add(1);
    const int index = currentThreadIndex();
    if (index == 0 && (*words)[2]) {
        // The caller's share sometimes lags, so that workers take the rest;
        // sometimes it is quick and the caller takes shares of its own.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    r->counts[std::size_t(run)][std::size_t(index)].fetch_add(1);
    return 0;
}
}  // namespace

// Claimed runs, alternating with plain ones: every index runs exactly once in
// its own run, index 0 on the caller, whoever takes the others; workers that
// wake after a run has ended touch neither it nor the next one.
TEST(ForkJoin, ClaimedSharesRunOnceEachWithinTheirRun) {
    setProcessorCount(6);
    const int runs = 400;
    ClaimRecord record;
    record.counts = std::vector<std::vector<std::atomic<int>>>(runs);
    for (auto& c : record.counts) c = std::vector<std::atomic<int>>(6);
    pthread_t callerSeen = pthread_self();
    for (int run = 0; run < runs; ++run) {
        record.currentRun.store(run);
        const WordVector words{toWord(&record), Word(run), Word(run % 3 == 0)};
        if (run % 4 == 3)
            forkJoin(countClaimedShare, words);
        else
            forkJoinClaimed(countClaimedShare, words);
        record.currentRun.store(-1);
        EXPECT_FALSE(runInProgress());
        EXPECT_EQ(currentThreadIndex(), 0);
    }
    EXPECT_TRUE(pthread_equal(callerSeen, pthread_self()));
    EXPECT_EQ(record.strays.load(), 0);
    for (int run = 0; run < runs; ++run)
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(record.counts[std::size_t(run)][std::size_t(i)].load(), 1)
                << "run " << run << " index " << i;
    setProcessorCount(4);
}
