/*
 * Checks that a SideTask runs its callable on an extra thread while the caller goes on, parallel
 * runs included, and that it falls back to the caller when that thread is not to be had. Spinning
 * on atomic flags fixes the overlap between task and caller, so no test relies on delays. The
 * functions given to forkJoin take the address of their result object from the first word, and
 * Shares collects which thread computed which share. Plain results written by a task are read
 * after join().
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <xmmintrin.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "kvBlockRun.h"
#include "kvMpUtilPthread.h"
#include "kvSideTask.h"

using namespace Halden::Thread;

namespace {

constexpr unsigned kFlushBits = 0x8040;  // flush-to-zero, denormals-are-zero

// Restores the processor count and the floating-point mode of the test.
class SideTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        setProcessorCount(4);
        m_csr = _mm_getcsr();
    }
    void TearDown() override {
        _mm_setcsr(m_csr);
        setProcessorCount(4);
    }

private:
    unsigned m_csr = 0;
};

// Each share's index and thread, for runs beside a side task.
struct Shares {
    std::mutex mutex;
    std::vector<int> count;
    std::vector<pthread_t> threads;
    explicit Shares(int n) : count(std::size_t(n), 0) {}
    void note(int index) {
        std::lock_guard<std::mutex> lock(mutex);
        if (index >= 0 && index < int(count.size())) ++count[std::size_t(index)];
        threads.push_back(pthread_self());
    }
    // Reads without the lock, so it is for use after the run. A thread that took two shares counts
    // once: ids 7, 8, 7, 9 give 3. pthread_equal is the portable comparison, hence the search
    // instead of a set.
    std::size_t distinctThreads() const {
        std::vector<pthread_t> seen;
        for (pthread_t t : threads) {
            bool known = false;
            for (pthread_t s : seen) known = known || pthread_equal(s, t);
            if (!known) seen.push_back(t);
        }
        return seen.size();
    }
};

Word noteShare(WordVector* words) {
    reinterpret_cast<Shares*>(static_cast<std::uintptr_t>((*words)[0]))->note(currentThreadIndex());
    return 0;
}

Word failOnCaller(WordVector* words) {
    noteShare(words);
    if (currentThreadIndex() == 0) throw std::runtime_error("caller");
    return 0;
}

Word failOnSecond(WordVector* words) {
    noteShare(words);
    if (currentThreadIndex() == 1) throw std::runtime_error("second");
    return 0;
}

// The first word addresses an array with one element per thread index; each thread writes only its
// own, so no lock is needed.
Word recordMode(WordVector* words) {
    unsigned* seen = reinterpret_cast<unsigned*>(static_cast<std::uintptr_t>((*words)[0]));
    seen[currentThreadIndex()] = _mm_getcsr() & kFlushBits;
    return 0;
}

}  // namespace

TEST_F(SideTaskTest, RunsBesideTheCallerWhoseParallelRunsGoOn) {
    // The task waits for the caller's parallel run to have started, and
    // the run for the task: only two threads at once get through.
    std::atomic<bool> taskStarted{false}, runStarted{false};
    pthread_t taskThread = pthread_self();
    SideTask task([&] {
        taskThread = pthread_self();
        taskStarted = true;
        while (!runStarted) {
        }
    });
    // Checked before the wait below, which ends only if the task is running on another thread.
    ASSERT_TRUE(task.beside());
    while (!taskStarted) {
    }
    std::vector<int> done(64, 0);
    forEachBlock(done.size(), 4, [&](std::size_t begin, std::size_t end) {
        runStarted = true;
        for (std::size_t i = begin; i < end; ++i) ++done[i];
    });
    task.join();
    EXPECT_FALSE(pthread_equal(taskThread, pthread_self()));
    EXPECT_EQ(done, std::vector<int>(64, 1));
}

TEST_F(SideTaskTest, RunsTheTaskStartsAreSerialOnItsThread) {
    std::vector<pthread_t> threads;
    bool inRun = false;
    int index = -1;
    SideTask task([&] {
        inRun = runInProgress();
        index = currentThreadIndex();
        std::mutex mutex;
        // 40 elements in blocks of 4 make the 10 entries expected below. The lock keeps the list
        // intact should the blocks run in parallel after all, so the thread comparison can report
        // it.
        forEachBlock(40, 4, [&](std::size_t, std::size_t) {
            std::lock_guard<std::mutex> lock(mutex);
            threads.push_back(pthread_self());
        });
    });
    ASSERT_TRUE(task.beside());
    task.join();
    EXPECT_TRUE(inRun);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(threads.size(), 10u);
    for (pthread_t t : threads) EXPECT_TRUE(pthread_equal(t, threads[0]));
    EXPECT_FALSE(pthread_equal(threads[0], pthread_self()));
}

TEST_F(SideTaskTest, FailuresReachJoinOnceAndTheDestructorDropsThem) {
    // With 4 the task fails on the side thread, with 1 on the caller; join() has to behave the
    // same in both cases.
    for (int processors : {4, 1}) {
        setProcessorCount(processors);
        SideTask failing([] { throw std::runtime_error("side"); });
        EXPECT_EQ(failing.beside(), processors > 1);
        // The first join hands the exception over and forgets it, so the second has nothing left
        // to throw.
        EXPECT_THROW(failing.join(), std::runtime_error);
        EXPECT_NO_THROW(failing.join());
        {
            // Destroyed without join: the exception has to be dropped, since one leaving a
            // destructor would normally end the program.
            SideTask dropped([] { throw std::runtime_error("dropped"); });
        }
        // The thread takes tasks again after a failure.
        int ran = 0;
        SideTask next([&] { ++ran; });
        next.join();
        EXPECT_EQ(ran, 1);
    }
}

TEST_F(SideTaskTest, RunsOnTheCallerWhenTheThreadIsBusyOrParallelRunsAreOff) {
    struct Case {
        const char* name;
        int processors;
        bool nested;  // started from inside a side task
        bool second;  // started while another task is under way
    };
    const Case cases[] = {
        {"one processor", 1, false, false},
        {"inside a side task", 4, true, false},
        {"while another runs", 4, false, true},
    };
    for (const Case& c : cases) {
        setProcessorCount(c.processors);
        pthread_t ranOn = pthread_t();
        bool beside = true;
        // Compares with the thread that runs the probe itself, which in the nested case is the
        // side thread and not the test's.
        auto probe = [&] {
            SideTask inner([&] { ranOn = pthread_self(); });
            beside = inner.beside();
            const pthread_t caller = pthread_self();
            inner.join();
            EXPECT_TRUE(pthread_equal(ranOn, caller)) << c.name;
        };
        if (c.nested) {
            SideTask outer(probe);
            outer.join();
        } else if (c.second) {
            std::atomic<bool> release{false};
            // Keeps the side thread occupied until the probe is done; release has to be set before
            // join(), or both would wait forever.
            SideTask first([&] {
                while (!release) {
                }
            });
            probe();
            release = true;
            first.join();
        } else {
            probe();
        }
        EXPECT_FALSE(beside) << c.name;
    }
    setProcessorCount(1);
    EXPECT_FALSE(sideTaskPossible());
    setProcessorCount(4);
    EXPECT_TRUE(sideTaskPossible());
    bool onSide = true;
    SideTask inner([&] { onSide = sideTaskPossible(); });
    inner.join();
    EXPECT_FALSE(onSide);
}

TEST_F(SideTaskTest, WorkersAndTheSideThreadTakeTheCallersFloatingPointMode) {
    // The second round turns the bits off again, so a thread that kept the mode of the first round
    // would be found.
    for (unsigned mode : {kFlushBits, 0u}) {
        _mm_setcsr((_mm_getcsr() & ~kFlushBits) | mode);
        // Static shares: every worker computes one.
        std::vector<unsigned> seen(4, ~0u);
        forkJoin(&recordMode, WordVector{Word(reinterpret_cast<std::uintptr_t>(seen.data()))});
        EXPECT_EQ(seen, std::vector<unsigned>(4, mode));
        unsigned side = ~0u;
        SideTask task([&] { side = _mm_getcsr() & kFlushBits; });
        // On the caller the mode would match trivially.
        ASSERT_TRUE(task.beside());
        task.join();
        EXPECT_EQ(side, mode);
    }
}

TEST_F(SideTaskTest, StoppedThreadStartsAgain) {
    stopSideThread();
    stopSideThread();
    int ran = 0;
    SideTask task([&] { ++ran; });
    EXPECT_TRUE(task.beside());
    task.join();
    stopSideThread();
    SideTask again([&] { ++ran; });
    again.join();
    EXPECT_EQ(ran, 2);
}

TEST_F(SideTaskTest, RunsBesideATaskLeaveItAProcessorAndStillRunEveryShareOnce) {
    for (int processors : {4, 2}) {
        setProcessorCount(processors);
        std::atomic<bool> release{false};
        // Takes the side thread, and with it one processor, until release is set; the runs below
        // have to manage with the rest.
        SideTask busy([&] {
            while (!release) {
            }
        });
        ASSERT_TRUE(busy.beside());
        // Static shares, claimed shares, and a run whose caller fails: the
        // share of the worker that sits out is computed once all the same,
        // and the run ends.
        Shares fixed(processors), claimed(processors), failed(processors);
        const auto words = [](Shares& s) {
            return WordVector{Word(reinterpret_cast<std::uintptr_t>(&s))};
        };
        forkJoin(&noteShare, words(fixed));
        forkJoinClaimed(&noteShare, words(claimed));
        EXPECT_THROW(forkJoin(&failOnCaller, words(failed)), std::runtime_error);
        // On two processors only the caller takes the claimed share 1: its
        // failure still ends the run.
        Shares second(processors);
        if (processors == 2) {
            EXPECT_THROW(forkJoinClaimed(&failOnSecond, words(second)), std::runtime_error);
        }
        release = true;
        busy.join();
        for (Shares* s : {&fixed, &claimed}) {
            EXPECT_EQ(s->count, std::vector<int>(std::size_t(processors), 1)) << processors;
            // One processor is left to the task: at most 3 threads share the work of 4, and of 2
            // only the caller is left.
            EXPECT_LE(s->distinctThreads(), std::size_t(processors - 1)) << processors;
        }
        EXPECT_EQ(failed.count[0], 1);
        // After the caller's failure the other shares may or may not have run, but none may run
        // twice.
        for (int i = 1; i < processors; ++i) EXPECT_LE(failed.count[std::size_t(i)], 1);

        // Once the task is over, every worker takes its share again.
        Shares after(processors);
        forkJoin(&noteShare, words(after));
        EXPECT_EQ(after.count, std::vector<int>(std::size_t(processors), 1));
        // As many distinct threads as shares: none sat out and none took two.
        EXPECT_EQ(after.distinctThreads(), std::size_t(processors));
    }
}
