/*
 * Runs member functions on several threads through Thread::Forker and checks who took part, what
 * the threads shared and how a failure on one of them reaches the caller. Worker is the usual
 * subject: go() starts a run of share(), which notes its visit under a mutex and may then throw on
 * a chosen index, and the tests read those notes once the run has returned. Inner and Outer cover
 * a run started within a run, Marker a copied object. The fixture sets four processors and clears
 * the exception stack before and after its tests.
 */
#include "kvMultiThreader.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "kvException.h"
#include "kvExceptionStack.h"

using namespace Halden;
using Halden::Exceptions::ExceptionStack;

namespace {

const int kThreads = 4;

class MultiThreaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Exceptions::registerErrorTemplates();
        Thread::setProcessorCount(kThreads);
        ExceptionStack::clear();
    }
    void TearDown() override { ExceptionStack::clear(); }

    static std::string report() {
        std::ostringstream out;
        ExceptionStack::report(out, "");
        return out.str();
    }
};

// What to do on one thread index.
enum class Failure { none, nullPointer, outOfMemory, badAlloc, foreign };

class Worker : public Thread::Forker<Worker> {
public:
    Worker() : ran(kThreads, 0) { target = this; }

    // Marks its share; the argument block is shared, never copied per thread.
    void share(const std::vector<int>& shared, int failOn, Failure how) {
        const int index = threadIndex();
        {
            // The scope releases the lock before the switch; the notes come before any failure, so
            // a thread that throws has also marked its share.
            std::lock_guard<std::mutex> lock(mutex);
            counts.push_back(threadCount());
            if (index < kThreads) ++ran[index];
            if (index == 0) callerThread = pthread_self();
            // The address is kept, not the contents: equal addresses on all threads prove that
            // nothing was copied.
            sharedSeen.push_back(&shared);
        }
        if (index != failOn) return;
        switch (how) {
            case Failure::none:
                break;
            case Failure::nullPointer:
                throw Exceptions::NullPointer("unknown()", "test", __LINE__, "camera1 is NULL");
            case Failure::outOfMemory:
                throw Exceptions::OutOfMemory("unknown()", "test", __LINE__);
            case Failure::badAlloc:
                throw std::bad_alloc();
            case Failure::foreign:
                // An int matches no exception class; the failure table expects it to be recorded
                // as a ThreadFailed with the value unknown.
                throw 17;
        }
    }

    // The default -1 equals no thread index, so go() alone runs without a failure.
    void go(int failOn = -1, Failure how = Failure::none) {
        std::vector<int> shared{1, 2, 3};
        // Points to a local that is gone once go() returns, so it may be compared afterwards but
        // not dereferenced.
        sharedExpected = &shared;
        Forker<Worker>::run(&Worker::share, shared, failOn, how);
    }

    std::mutex mutex;
    std::vector<int> ran;
    std::vector<int> counts;
    std::vector<const std::vector<int>*> sharedSeen;
    const std::vector<int>* sharedExpected = nullptr;
    pthread_t callerThread{};
};

}  // namespace

TEST_F(MultiThreaderTest, RunsTheMemberOnceOnEveryIndexWithSharedArguments) {
    Worker worker;
    worker.go();
    EXPECT_EQ(worker.ran, std::vector<int>(kThreads, 1));
    EXPECT_EQ(worker.counts, std::vector<int>(kThreads, kThreads));
    // Index 0 is taken by the thread that started the run, not by an extra one.
    EXPECT_TRUE(pthread_equal(worker.callerThread, pthread_self()));
    for (const std::vector<int>* seen : worker.sharedSeen) EXPECT_EQ(seen, worker.sharedExpected);
    EXPECT_FALSE(worker.running.load());
    EXPECT_FALSE(worker.serial);
    EXPECT_EQ(worker.status.load(), Thread::eKvErrorNone);
}

TEST_F(MultiThreaderTest, WorkerFailureReachesTheCallerAsThreadFailed) {
    Worker worker;
    try {
        worker.go(2, Failure::nullPointer);
        FAIL() << "no exception";
    } catch (Exceptions::Thread::ThreadFailed& e) {
        EXPECT_EQ(e.errorCode(), 4);
        EXPECT_EQ(Exceptions::messageText(e.record()), "'thread failed' failed");
    }
    // The other threads finished their shares; the original is on the stack.
    EXPECT_EQ(worker.ran, std::vector<int>(kThreads, 1));
    EXPECT_TRUE(ExceptionStack::contains(Exceptions::NullPointer("unknown()", "test", 0)));
    EXPECT_NE(report().find("(NullPointer)"), std::string::npos);
    EXPECT_EQ(worker.status.load(), Thread::eKvErrorNone);

    // The next run starts clean.
    Worker again;
    // The stack still holds the failure above, as nothing cleared it in between; old entries must
    // not make a good run throw.
    EXPECT_NO_THROW(again.go());
}

TEST_F(MultiThreaderTest, FailureKindsAndWhatTheCallerReceives) {
    struct Case {
        Failure how;
        bool outOfMemory;           // else ThreadFailed
        const char* recordedClass;  // the first exception on the stack
        const char* recordedValue;  // its value 1, "" for none
    };
    const Case cases[] = {
        {Failure::outOfMemory, true, "OutOfMemory", ""},
        {Failure::badAlloc, true, "OutOfMemory", "caught std::bad_alloc"},
        {Failure::foreign, false, "ThreadFailed", "unknown"},
        {Failure::nullPointer, false, "NullPointer", "camera1 is NULL"},
    };
    for (const Case& c : cases) {
        ExceptionStack::clear();
        Worker worker;
        // Two flags, both false at first, so a run that throws nothing fails one of the two checks
        // in every case.
        bool gotOutOfMemory = false, gotThreadFailed = false;
        try {
            worker.go(1, c.how);
        } catch (Exceptions::OutOfMemory& e) {
            gotOutOfMemory = true;
            // The caller gets a bare OutOfMemory; a text such as "caught std::bad_alloc" stays
            // with the entry on the stack.
            EXPECT_TRUE(e.record().values.empty());  // no value of its own
        } catch (Exceptions::Thread::ThreadFailed&) {
            gotThreadFailed = true;
        }
        EXPECT_EQ(gotOutOfMemory, c.outOfMemory) << c.recordedClass;
        EXPECT_EQ(gotThreadFailed, !c.outOfMemory) << c.recordedClass;

        // The newest entry is the worker's catch site, a copy of the original.
        const Exceptions::ExceptionRecord& top = ExceptionStack::top();
        ASSERT_NE(top.className, nullptr);
        EXPECT_STREQ(top.className, c.recordedClass);
        if (*c.recordedValue) {
            ASSERT_EQ(top.values.size(), 1u);
            EXPECT_EQ(top.values.at(0).text(), c.recordedValue);
        } else {
            EXPECT_TRUE(top.values.empty());
        }
    }
}

namespace {

// A run started inside the member of another run.
class Inner : public Thread::Forker<Inner> {
public:
    Inner() { target = this; }
    void work() {
        count = threadCount();
        index = threadIndex();
        thread = pthread_self();
        throw Exceptions::NullPointer("unknown()", "test", __LINE__, "inner");
    }
    int count = -1, index = -1;
    pthread_t thread{};
};

class Outer : public Thread::Forker<Outer> {
public:
    // One int per index lets the threads write without a lock. A vector of bool would pack
    // neighbouring flags into shared storage, and the writes would race.
    Outer() : passedThrough(kThreads, 0), sameThread(kThreads, 0), innerCount(kThreads, 0) {
        target = this;
    }
    void work() {
        const int me = threadIndex();
        Inner inner;
        // Only an unconverted NullPointer counts. Anything else is swallowed here, so it shows as
        // a 0 in passedThrough and not as a failure of the outer run.
        try {
            inner.Forker<Inner>::run(&Inner::work);
        } catch (Exceptions::NullPointer&) {
            passedThrough[me] = 1;
        } catch (...) {
        }
        sameThread[me] = pthread_equal(inner.thread, pthread_self()) ? 1 : 0;
        innerCount[me] = inner.count == 1 && inner.index == 0 && inner.serial ? 1 : 0;
    }
    std::vector<int> passedThrough, sameThread, innerCount;
};

}  // namespace

TEST_F(MultiThreaderTest, NestedRunIsSerialAndLetsItsExceptionThrough) {
    Outer outer;
    EXPECT_NO_THROW(outer.Forker<Outer>::run(&Outer::work));
    const std::vector<int> all(kThreads, 1);
    EXPECT_EQ(outer.passedThrough, all);
    EXPECT_EQ(outer.sameThread, all);
    EXPECT_EQ(outer.innerCount, all);
    // The runner pushed nothing for the nested failures.
    EXPECT_FALSE(ExceptionStack::contains(Exceptions::NullPointer("unknown()", "test", 0)));
}

TEST_F(MultiThreaderTest, DisabledObjectRunsSeriallyButStillConvertsFailures) {
    Worker worker;
    worker.enabled = false;
    worker.go();
    EXPECT_EQ(worker.counts, std::vector<int>{1});
    EXPECT_EQ(worker.ran[0], 1);

    // Serial here does not mean the same as in the nested case: a disabled object at top level
    // still converts the exception and records the original.
    EXPECT_THROW(worker.go(0, Failure::nullPointer), Exceptions::Thread::ThreadFailed);
    EXPECT_TRUE(ExceptionStack::contains(Exceptions::NullPointer("unknown()", "test", 0)));
}

TEST_F(MultiThreaderTest, SimultaneousTopLevelRunsBothComplete) {
    // Whether the two runs overlap depends on scheduling, so the attempt is repeated.
    for (int round = 0; round < 20; ++round) {
        Worker a, b;
        std::thread first([&] { a.go(); });
        std::thread second([&] { b.go(); });
        first.join();
        second.join();
        for (Worker* w : {&a, &b}) {
            // Either parallel (every index once) or serial on its own thread.
            const int n = static_cast<int>(w->counts.size());
            // Must hold before the loops below, which use n as a bound for ran, a vector of
            // kThreads elements.
            ASSERT_TRUE(n == 1 || n == kThreads);
            for (int c : w->counts) EXPECT_EQ(c, n);
            for (int i = 0; i < n; ++i) EXPECT_EQ(w->ran[i], 1);
        }
    }
}

namespace {
// Copyable: its implicit copy must not keep running members on the source.
class Marker : public Thread::Forker<Marker> {
public:
    Marker() : ran(kThreads, 0) { target = this; }
    void mark() { ++ran[threadIndex()]; }  // each thread writes its own element
    std::vector<int> ran;
};
}  // namespace

TEST_F(MultiThreaderTest, CopiesRunOnThemselves) {
    Marker original;
    // ran is copied as well, still all zero, so the marks of the run below show which object was
    // used.
    Marker copy(original);
    copy.Forker<Marker>::run(&Marker::mark);
    EXPECT_EQ(copy.ran, std::vector<int>(kThreads, 1));
    // Had the copy kept the source's target, the marks would have landed here.
    EXPECT_EQ(original.ran, std::vector<int>(kThreads, 0));
}
