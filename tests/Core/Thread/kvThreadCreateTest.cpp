// pthread_create is wrapped at link time (--wrap) so that a chosen creation
// fails, as it does when the process runs out of threads.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "kvException.h"
#include "kvExceptionStack.h"
#include "kvMultiThreader.h"
#include "kvSideTask.h"

namespace {
std::atomic<int> gCreations{0};
std::atomic<int> gFailAt{-1};  // 1-based creation that fails; -1 none
}  // namespace

extern "C" int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*start)(void*), void* argument) {
    if (gCreations.fetch_add(1) + 1 == gFailAt.load()) return EAGAIN;
    return __real_pthread_create(thread, attributes, start, argument);
}

using namespace Halden;

namespace {

class Shares : public Thread::Forker<Shares> {
public:
    Shares() : ran(4) { target = this; }
    void work() { ran[threadIndex()].fetch_add(1); }
    std::vector<std::atomic<int>> ran;
};

}  // namespace

TEST(ThreadCreation, FailureJoinsTheCreatedThreadsAndRaisesThreadFailed) {
    Exceptions::registerErrorTemplates();
    Exceptions::ExceptionStack::clear();
    Thread::setProcessorCount(4);
    Thread::stopWorkers();
    gCreations = 0;
    gFailAt = 3;  // the thread for index 3

    Shares shares;
    try {
        shares.Forker<Shares>::run(&Shares::work);
        FAIL() << "no exception";
    } catch (Exceptions::Thread::ThreadFailed& e) {
        EXPECT_EQ(Exceptions::messageText(e.record()), "'thread failed' failed");
    }
    // The two threads that exist did their shares and were joined; the run
    // lock and the registry are released.
    EXPECT_EQ(shares.ran[1].load(), 1);
    EXPECT_EQ(shares.ran[2].load(), 1);
    EXPECT_EQ(shares.ran[3].load(), 0);
    EXPECT_FALSE(Thread::runInProgress());
    EXPECT_EQ(Thread::currentThreadIndex(), 0);
    EXPECT_FALSE(shares.running.load());
    EXPECT_EQ(shares.status.load(), Thread::eKvErrorNone);

    std::ostringstream report;
    Exceptions::ExceptionStack::report(report, "");
    EXPECT_NE(report.str().find("create"), std::string::npos) << report.str();
    EXPECT_NE(report.str().find("thread 3"), std::string::npos) << report.str();

    // The next run is whole again.
    gFailAt = -1;
    Shares next;
    next.Forker<Shares>::run(&Shares::work);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(next.ran[i].load(), 1) << i;
    Exceptions::ExceptionStack::clear();
}

TEST(ThreadCreation, WorkersAreKeptFromRunToRun) {
    Thread::stopWorkers();
    Thread::setProcessorCount(4);
    gCreations = 0;
    gFailAt = -1;
    Shares shares;
    for (int pass = 0; pass < 50; ++pass) shares.Forker<Shares>::run(&Shares::work);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(shares.ran[i].load(), 50) << i;
    EXPECT_EQ(gCreations.load(), 3);

    // More processors start only the missing workers; fewer leave some idle.
    Thread::setProcessorCount(6);
    Shares six;
    six.ran = std::vector<std::atomic<int>>(6);
    for (int pass = 0; pass < 10; ++pass) six.Forker<Shares>::run(&Shares::work);
    Thread::setProcessorCount(2);
    for (int pass = 0; pass < 10; ++pass) six.Forker<Shares>::run(&Shares::work);
    EXPECT_EQ(gCreations.load(), 5);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(six.ran[i].load(), i < 2 ? 20 : 10) << i;

    // Stopped workers are joined; the next run starts them afresh.
    Thread::stopWorkers();
    six.Forker<Shares>::run(&Shares::work);
    EXPECT_EQ(gCreations.load(), 6);
    EXPECT_EQ(six.ran[1].load(), 21);
    Thread::setProcessorCount(4);
}

TEST(ThreadCreationDeathTest, TheProcessEndsWithWorkersStarted) {
    // The workers sleep between runs; ending the process joins them.
    EXPECT_EXIT(
        {
            Thread::setProcessorCount(4);
            Shares shares;
            shares.Forker<Shares>::run(&Shares::work);
            std::exit(shares.ran[3].load() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A side thread that cannot start leaves the task to its caller, at once;
// the next task starts the thread, and it is kept from task to task.
TEST(ThreadCreation, SideTaskRunsOnTheCallerWhenItsThreadCannotStart) {
    Thread::setProcessorCount(4);
    Thread::stopSideThread();
    gCreations = 0;
    gFailAt = 1;
    pthread_t ranOn = pthread_t();
    Thread::SideTask failed([&] { ranOn = pthread_self(); });
    EXPECT_FALSE(failed.beside());
    EXPECT_TRUE(pthread_equal(ranOn, pthread_self()));
    failed.join();

    gFailAt = -1;
    for (int task = 0; task < 3; ++task) {
        Thread::SideTask started([&] { ranOn = pthread_self(); });
        EXPECT_TRUE(started.beside());
        started.join();
        EXPECT_FALSE(pthread_equal(ranOn, pthread_self()));
    }
    EXPECT_EQ(gCreations.load(), 2);
    Thread::stopSideThread();
}
