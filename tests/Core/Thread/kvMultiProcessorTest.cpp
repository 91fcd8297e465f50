/*
 * Drives KvMultiProcessor through its passes and checks the hook order, the interruption latch,
 * the slicing of ranges per thread and the mapping of nested progress ranges. Recorder writes the
 * hooks into a text log, so a run is judged by comparing whole event sequences, while
 * ScriptedCheck places an interruption on a chosen call. The fixture sets four processors and
 * clears the exception stack around its tests, since neither belongs to the processor object under
 * test. The slice table and the progress tests work on one thread without the fixture.
 */
#include "kvMultiProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvException.h"
#include "kvExceptionStack.h"

using namespace Halden;

namespace {

const int kThreads = 4;

class MultiProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Exceptions::registerErrorTemplates();
        Thread::setProcessorCount(kThreads);
        Exceptions::ExceptionStack::clear();
    }
    void TearDown() override { Exceptions::ExceptionStack::clear(); }
};

// Logs every hook; processThread logs once per pass (from index 0) and
// counts the threads that entered.
class Recorder : public KvMultiProcessor {
public:
    void setup() override { add("setup"); }
    void finish() override { add("finish"); }
    void beginPass() override { add("begin" + std::to_string(currentPass)); }
    void endPass() override { add("end" + std::to_string(currentPass)); }
    void processThread() override {
        // Counted before the throw below, so a failing thread is included; atomic because the
        // threads of a pass may enter at the same time.
        entered.fetch_add(1);
        // A single index logs, which gives one work entry per pass whatever the scheduling, so the
        // whole log can be compared.
        if (threadIndex() == 0) add("work" + std::to_string(currentPass));
        if (throwOnIndex >= 0 && threadIndex() == throwOnIndex)
            throw Exceptions::NullPointer("unknown()", "test", __LINE__, "work");
    }
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(event);
    }

    std::mutex mutex;
    std::vector<std::string> log;
    std::atomic<int> entered{0};
    int throwOnIndex = -1;
};

using Log = std::vector<std::string>;

// Answers non-zero from the given call on and counts its calls.
struct ScriptedCheck {
    // Counted from 1, as calls is raised before the comparison: with 5, calls 1 to 4 answer 0 and
    // the fifth answers 1.
    int answerFrom;
    int calls = 0;
    static int check(void* context, std::int32_t* argument) {
        ScriptedCheck* self = static_cast<ScriptedCheck*>(context);
        ++self->calls;
        if (self->calls < self->answerFrom) return 0;
        *argument = 10000;
        return 1;
    }
};

}  // namespace

TEST_F(MultiProcessorTest, RunCallsTheHooksPassByPassOnAllThreads) {
    Recorder p;
    p.setPasses(3);
    p.run();
    EXPECT_EQ(p.log, (Log{"setup", "begin0", "work0", "end0", "begin1", "work1", "end1", "begin2",
                          "work2", "end2", "finish"}));
    EXPECT_EQ(p.entered.load(), 3 * kThreads);
    EXPECT_EQ(p.currentPass, 3);

    Recorder none;
    none.setPasses(0);
    none.run();
    EXPECT_EQ(none.log, (Log{"setup", "finish"}));
}

TEST_F(MultiProcessorTest, InterruptionAfterBeginPassStopsQuietlyAndStillFinishes) {
    // Tests per pass: before beginPass, before the workers, before endPass.
    // The fifth test is the one after beginPass of pass 1.
    ScriptedCheck script{5};
    KvInterruptor interruptor;
    interruptor.context = &script;
    interruptor.check = &ScriptedCheck::check;

    Recorder p;
    p.interruptor = &interruptor;
    p.setPasses(3);
    EXPECT_NO_THROW(p.run());
    EXPECT_EQ(p.log, (Log{"setup", "begin0", "work0", "end0", "begin1", "finish"}));
    // A stopped run also leaves the counter at the number of passes, so currentPass cannot tell an
    // interrupted run from a complete one.
    EXPECT_EQ(p.currentPass, 3);
    EXPECT_EQ(script.calls, 5);  // later tests answer from the latched state
    EXPECT_EQ(interruptor.state.load(), 1);
    EXPECT_EQ(interruptor.argument, 10000);

    // The latch outlives the run: another processor does no pass at all.
    Recorder later;
    later.interruptor = &interruptor;
    later.run();
    EXPECT_EQ(later.log, (Log{"setup", "finish"}));
}

TEST_F(MultiProcessorTest, InterruptionTestWithoutInterruptorOrCheck) {
    KvInterruptible plain;
    EXPECT_FALSE(plain.isInterrupted());

    KvInterruptor noCheck;
    plain.interruptor = &noCheck;
    EXPECT_FALSE(plain.isInterrupted());
    noCheck.state = 3;  // set directly by its owner
    EXPECT_TRUE(plain.isInterrupted());
}

// A thread whose check answered 0 just before another thread's check answered
// non-zero must not wipe the latch by storing its own answer afterwards.
TEST_F(MultiProcessorTest, LateZeroAnswerDoesNotClearTheLatch) {
    // Forces one interleaving: the first caller is held inside check until the second caller's 1
    // is latched, and only then returns its 0. Both sides wait on atomics, so the order does not
    // depend on timing.
    struct Race {
        std::atomic<int> calls{0};
        KvInterruptor* interruptor = nullptr;
        static int check(void* context, std::int32_t*) {
            Race* race = static_cast<Race*>(context);
            if (race->calls.fetch_add(1) == 0) {
                // First caller: answer 0, but only after the second caller's
                // non-zero answer has been latched.
                while (race->interruptor->state.load() == 0) std::this_thread::yield();
                return 0;
            }
            return 1;
        }
    } race;
    KvInterruptor interruptor;
    interruptor.context = &race;
    interruptor.check = &Race::check;
    race.interruptor = &interruptor;

    KvInterruptible a, b;
    a.interruptor = b.interruptor = &interruptor;
    bool firstAnswer = true;
    std::thread first([&] { firstAnswer = a.isInterrupted(); });
    while (race.calls.load() == 0) std::this_thread::yield();
    // The wait above makes this the second call to check. It also frees the first thread, which
    // spins until this answer reaches state.
    EXPECT_TRUE(b.isInterrupted());
    first.join();
    EXPECT_FALSE(firstAnswer);
    EXPECT_NE(interruptor.state.load(), 0);
    EXPECT_TRUE(a.isInterrupted());
}

TEST_F(MultiProcessorTest, WorkerFailureSkipsEndPassAndFinish) {
    Recorder p;
    p.setPasses(2);
    p.throwOnIndex = 3;
    EXPECT_THROW(p.run(), Exceptions::Thread::ThreadFailed);
    EXPECT_EQ(p.log, (Log{"setup", "begin0", "work0"}));
    // The line number differs from the thrown one and the text is left out, so the expected match
    // rests on neither of them.
    EXPECT_TRUE(
        Exceptions::ExceptionStack::contains(Exceptions::NullPointer("unknown()", "test", 0)));
    EXPECT_EQ(p.status.load(), Thread::eKvErrorNone);

    // Disabled: processThread runs once on the caller and its exception
    // passes unchanged.
    Recorder serial;
    serial.enabled = false;
    serial.throwOnIndex = 0;
    EXPECT_THROW(serial.run(), Exceptions::NullPointer);
    EXPECT_EQ(serial.entered.load(), 1);
}

TEST_F(MultiProcessorTest, ProcessorRunInsideAnotherIsSerialOnItsThread) {
    struct Inner : KvMultiProcessor {
        // -1 shows that processThread did not run; a range changed by splitRange turns count into
        // -2, so Outer needs to look at count and index only.
        int count = -1, index = -1;
        void processThread() override {
            count = threadCount();
            index = threadIndex();
            int begin = 0, end = 10;
            splitRange(*this, begin, end);
            if (begin != 0 || end != 10) count = -2;
            throw Exceptions::NullPointer("unknown()", "test", __LINE__, "inner");
        }
    };
    struct Outer : KvMultiProcessor {
        std::atomic<int> ok{0};
        void processThread() override {
            Inner inner;
            try {
                // Inner throws on purpose every time. ok rises only if the NullPointer arrives
                // unconverted and the inner run saw one thread with index 0; all four outer
                // threads must get there.
                inner.run();
            } catch (Exceptions::NullPointer&) {
                if (inner.count == 1 && inner.index == 0) ok.fetch_add(1);
            }
        }
    } outer;
    outer.run();
    EXPECT_EQ(outer.ok.load(), kThreads);
}

TEST(SplitRange, SlicesPerThread) {
    struct Case {
        int begin, end, count;
        std::vector<std::pair<int, int>> slices;
    };
    // The slice size is the length divided by the count, rounded up: 10 over 3 gives 4, hence
    // 5..9, 9..13 and a last slice cut to 13..15. With 10 over 8 the size is 2, so five slices use
    // up the range and the other three are empty at its end.
    const Case cases[] = {
        {5, 15, 3, {{5, 9}, {9, 13}, {13, 15}}},
        {0, 10, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {0, 10, 8, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 10}, {10, 10}, {10, 10}}},
        {0, 0, 3, {{0, 0}, {0, 0}, {0, 0}}},
        {7, 3, 2, {{3, 3}, {3, 3}}},  // reversed: empty slices at the old end
        {0, 2000000000, 3, {{0, 666666667}, {666666667, 1333333334}, {1333333334, 2000000000}}},
    };
    KvMultiProcessor p;
    p.running = true;  // as during a parallel run
    for (const Case& c : cases) {
        for (int i = 0; i < c.count; ++i) {
            // Fresh copies for each index, because the call overwrites its two arguments with the
            // slice.
            int begin = c.begin, end = c.end;
            splitRangeForProcessor(p, begin, end, i, c.count);
            EXPECT_EQ(std::make_pair(begin, end), c.slices[i])
                << "[" << c.begin << "," << c.end << ") index " << i << " of " << c.count;
        }
    }

    // Outside a parallel run, or with a bad index or count, the whole range.
    p.running = false;
    int begin = 5, end = 15;
    splitRangeForProcessor(p, begin, end, 1, 3);
    EXPECT_EQ(std::make_pair(begin, end), std::make_pair(5, 15));
    p.running = true;
    splitRangeForProcessor(p, begin, end, -1, 3);
    splitRangeForProcessor(p, begin, end, 0, 0);
    EXPECT_EQ(std::make_pair(begin, end), std::make_pair(5, 15));
}

TEST_F(MultiProcessorTest, SplitRangeCoversTheRangeOnceInAParallelRun) {
    struct Fill : KvMultiProcessor {
        // 1001 does not divide by four: by the rounding-up rule the slices are 0..251, 251..502,
        // 502..753 and 753..1001, the last one three shorter.
        std::vector<int> hits = std::vector<int>(1001, 0);
        void processThread() override {
            int begin = 0, end = 1001;
            splitRange(this, begin, end);
            for (int i = begin; i < end; ++i) ++hits[i];  // disjoint slices
        }
    } fill;
    fill.run();
    EXPECT_EQ(fill.hits, std::vector<int>(1001, 1));
}

namespace {
// Keeps absolute fractions: addProgress adds its delta to the last report, which also serves as
// the current progress, 0 before the first one.
struct FakeProgress : KvProgressI {
    std::vector<float> reports;
    void addProgress(float delta) override { reports.push_back(getProgress() + delta); }
    void setProgress(float fraction) override { reports.push_back(fraction); }
    float getProgress() override { return reports.empty() ? 0.0f : reports.back(); }
};
}  // namespace

TEST(Progress, SubRangesNestInSinglePrecision) {
    FakeProgress host;
    KvProgressible outer;
    outer.setProgressRange(&host, 0.2f, 0.6f);
    outer.setProgress(0.5f);
    ASSERT_EQ(host.reports.size(), 2u);
    EXPECT_EQ(host.reports[0], 0.2f);  // the start, reported at once
    const float span = 0.6f - 0.2f;
    EXPECT_EQ(host.reports[1], 0.2f + span * 0.5f);
    EXPECT_NEAR(host.reports[1], 0.4f, 1e-7f);

    KvProgressible inner;
    // The bounds are fractions of the outer range 0.2..0.6: 0.5 maps to 0.4 and 1.0 to 0.6, so
    // inner covers 0.4..0.6.
    inner.setProgressRange(outer, 0.5f, 1.0f);
    inner.setProgress(1.0f);
    ASSERT_EQ(host.reports.size(), 4u);
    EXPECT_NEAR(host.reports[2], 0.4f, 1e-7f);
    EXPECT_NEAR(host.reports[3], 0.6f, 1e-7f);
    // The inner range is already expressed in the host's scale, so it reports to the host directly
    // and not through outer.
    EXPECT_EQ(inner.progress, &host);

    inner.setProgress(1.5f);  // not clamped
    // 0.4 + 0.2 * 1.5 = 0.7, beyond the inner end of 0.6.
    EXPECT_NEAR(host.reports.back(), 0.7f, 1e-6f);
}

TEST(Progress, WithoutProgressObjectNothingIsReported) {
    FakeProgress host;
    KvProgressible silent;  // 0..1, no progress object
    silent.setProgress(0.5f);

    KvProgressible inner;
    inner.setProgressRange(&host, 0.1f, 0.3f);
    inner.setProgressRange(silent, 0.0f, 0.5f);  // outer without object: unchanged
    EXPECT_EQ(inner.start, 0.1f);
    EXPECT_EQ(inner.end, 0.3f);
    EXPECT_EQ(inner.progress, &host);
    // Only the first call reported its start; the one without effect reported nothing.
    EXPECT_EQ(host.reports, std::vector<float>{0.1f});

    // A range nested into itself reads the outer values before writing.
    inner.setProgressRange(inner, 0.5f, 1.0f);
    EXPECT_NEAR(inner.start, 0.2f, 1e-7f);
    EXPECT_NEAR(inner.end, 0.3f, 1e-7f);
}
