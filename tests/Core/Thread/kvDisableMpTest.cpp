// HALDEN_DISABLE_MP is read once, by the first multithreader of the process.
// CTest sets it to the empty value; when the executable is started by hand the
// environment below sets it before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kvException.h"
#include "kvExceptionStack.h"
#include "kvMultiProcessor.h"

using namespace Halden;

namespace {

class EmptyDisableSwitch : public ::testing::Environment {
public:
    void SetUp() override {
        if (!std::getenv("HALDEN_DISABLE_MP")) setenv("HALDEN_DISABLE_MP", "", 1);
        Exceptions::registerErrorTemplates();
        Thread::setProcessorCount(4);  // would be parallel without the switch
    }
};
const ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new EmptyDisableSwitch);

struct Probe : KvMultiProcessor {
    std::vector<int> counts, indices, begins, ends;
    bool fail = false;
    void processThread() override {
        counts.push_back(threadCount());
        indices.push_back(threadIndex());
        int begin = 3, end = 40;
        splitRange(*this, begin, end);
        begins.push_back(begin);
        ends.push_back(end);
        if (fail) throw Exceptions::NullPointer("unknown()", "test", __LINE__, "probe");
    }
};

}  // namespace

TEST(DisableMp, EmptyValueMakesEveryRunSerialForTheWholeProcess) {
    ASSERT_STREQ(std::getenv("HALDEN_DISABLE_MP"), "");
    Probe first;
    EXPECT_EQ(Thread::multiprocessingAllowed(), 0);

    // Removing the variable later changes nothing.
    unsetenv("HALDEN_DISABLE_MP");
    Probe second;
    second.setPasses(2);
    second.run();
    EXPECT_EQ(second.counts, (std::vector<int>{1, 1}));
    EXPECT_EQ(second.indices, (std::vector<int>{0, 0}));
    EXPECT_EQ(second.begins, (std::vector<int>{3, 3}));  // the whole range
    EXPECT_EQ(second.ends, (std::vector<int>{40, 40}));
    EXPECT_FALSE(second.running.load());
}

TEST(DisableMp, FailureStillReachesTheCallerAsThreadFailed) {
    Exceptions::ExceptionStack::clear();
    Probe probe;
    probe.fail = true;
    try {
        probe.run();
        FAIL() << "no exception";
    } catch (Exceptions::Thread::ThreadFailed& e) {
        EXPECT_EQ(Exceptions::messageText(e.record()), "'thread failed' failed");
    }
    EXPECT_EQ(probe.counts, std::vector<int>{1});
    EXPECT_TRUE(
        Exceptions::ExceptionStack::contains(Exceptions::NullPointer("unknown()", "test", 0)));
    Exceptions::ExceptionStack::clear();
}
