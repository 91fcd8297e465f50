#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "kvImgProc.h"
#include "kvMpUtilPthread.h"
#include "kvSampler.h"
#include "kvTexture.h"

// Runs with exactly four workers (a process-wide setting, hence a process of
// its own).

namespace {

class FourWorkers : public ::testing::Environment {
public:
    void SetUp() override { Halden::Thread::setProcessorCount(4); }
};
const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new FourWorkers);

typedef std::vector<int> Counts;

// Rows per worker index of one run of the processor's bands.
class BandRecorder : public KvImgProc1<KvTextureSingleF> {
public:
    Counts rows = Counts(4, -1);
    std::mutex lock;
    void processRows() override {
        int y0, y1;
        threadRows(y0, y1);
        std::lock_guard<std::mutex> hold(lock);
        rows.at(threadIndex()) = y1 - y0;
    }
};

class FillRecorder : public Sampler<KvTextureSingleF, KvTextureSingleF> {
public:
    Counts rows = Counts(4, -1);
    std::mutex lock;
    using Sampler<KvTextureSingleF, KvTextureSingleF>::processThread;
    void processThread(KvTextureSingleF*, KvTextureSingleF*) override {
        int b0, b1;
        fillRows(b0, b1);
        std::lock_guard<std::mutex> hold(lock);
        rows.at(threadIndex()) = b1 - b0;
    }
};

TEST(RowBands, ContiguousRoundedUpSharesLastWorkerTakesTheRest) {
    const struct {
        int rows;
        Counts expected;
    } cases[] = {{10, {3, 3, 3, 1}}, {9, {3, 3, 3, 0}}, {2, {1, 1, 0, 0}}, {8, {2, 2, 2, 2}}};
    for (const auto& c : cases) {
        KvTextureSingleF image(5, c.rows);
        BandRecorder p;
        p.process(&image);
        EXPECT_EQ(p.threadCount(), 4);
        EXPECT_EQ(p.rows, c.expected) << c.rows << " rows";

        FillRecorder s;
        s.process(&image, &image);
        EXPECT_EQ(s.rows, c.expected) << c.rows << " rows, sampler fill";
    }
}

// A processor run from inside another's worker runs serially there.
TEST(RowBands, NestedRunIsSerial) {
    class Outer : public KvImgProc1<KvTextureSingleF> {
    public:
        std::mutex lock;
        std::vector<int> innerCounts;
        void processRows() override {
            BandRecorder inner;
            KvTextureSingleF image(2, 6);
            inner.process(&image);
            std::lock_guard<std::mutex> hold(lock);
            innerCounts.push_back(inner.rows[0]);
        }
    } outer;
    KvTextureSingleF image(2, 4);
    outer.process(&image);
    ASSERT_EQ(outer.innerCounts.size(), 4u);
    for (int n : outer.innerCounts) EXPECT_EQ(n, 6);
}

}  // namespace
