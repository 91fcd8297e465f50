#include "kvBlockRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "kvException.h"
#include "kvExceptionStack.h"

using namespace Halden;

namespace {

class BlockRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        Exceptions::registerErrorTemplates();
        Exceptions::ExceptionStack::clear();
    }
    void TearDown() override {
        Exceptions::ExceptionStack::clear();
        Thread::setProcessorCount(4);
    }
};

}  // namespace

// Every item is visited once, in whole blocks that start at multiples of the
// block size, whatever the worker count; a range of one block stays on the
// calling thread.
TEST_F(BlockRunTest, VisitsEveryItemOnceInWholeBlocks) {
    const struct {
        std::size_t n, block;
    } cases[] = {{0, 8}, {1, 8}, {8, 8}, {9, 8}, {1000, 16}, {37, 1}, {5, 0}};
    for (const int workers : {1, 3, 15}) {
        Thread::setProcessorCount(workers);
        for (const auto& c : cases) {
            SCOPED_TRACE(workers);
            SCOPED_TRACE(c.n);
            std::vector<std::atomic<int>> visits(c.n);
            std::atomic<int> badBlocks{0};
            const std::size_t block = c.block ? c.block : 1;
            Thread::forEachBlock(c.n, c.block, [&](std::size_t begin, std::size_t end) {
                if (begin % block != 0 || end - begin > block || end > c.n || begin >= end)
                    ++badBlocks;
                for (std::size_t i = begin; i < end; ++i) ++visits[i];
            });
            EXPECT_EQ(badBlocks.load(), 0);
            for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(visits[i].load(), 1) << i;
        }
    }
}

// A failing block: in a parallel run the caller gets the runner's
// ThreadFailed; on the calling thread alone the exception passes unchanged.
TEST_F(BlockRunTest, FailuresAreReportedAsARunReportsThem) {
    Thread::setProcessorCount(3);
    auto failAt = [](std::size_t item) {
        return [item](std::size_t begin, std::size_t end) {
            if (item >= begin && item < end) throw Exceptions::BadValue("test()", "test", 1, "x");
        };
    };
    EXPECT_THROW(Thread::forEachBlock(100, 10, failAt(57)), Exceptions::Thread::ThreadFailed);
    EXPECT_THROW(Thread::forEachBlock(10, 10, failAt(3)), Exceptions::BadValue);
}
