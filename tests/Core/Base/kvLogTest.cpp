#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "kvLog.h"

namespace Halden {
namespace {

// Silent unless verbose; verbose, both forms reach standard error whole.
TEST(Log, DiagnosticsReachStandardErrorOnlyWhenVerbose) {
    if (std::getenv("HALDEN_VERBOSE")) GTEST_SKIP() << "HALDEN_VERBOSE is set";
    Log::setVerbose(false);
    testing::internal::CaptureStderr();
    Log::print("Initialize solve: %d\n", 3);
    Log::err() << "=====" << 4 << "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    Log::setVerbose(true);
    const std::string longLine(2000, 'x');
    testing::internal::CaptureStderr();
    Log::print("Initialize solve: %d\n", 3);
    Log::print("%s|\n", longLine.c_str());
    Log::err() << "=====" << 4 << "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Initialize solve: 3\n" + longLine + "|\n=====4\n");
    Log::setVerbose(false);
    EXPECT_FALSE(Log::verbose());
}

// A scope routes both forms to its sink, from any thread, whatever verbose
// says; a silent sink takes everything away; leaving a scope (also by an
// exception) puts back the sink before it.
TEST(Log, AScopedSinkTakesTheLinesOfEveryThreadUntilItsScopeEnds) {
    if (std::getenv("HALDEN_VERBOSE")) GTEST_SKIP() << "HALDEN_VERBOSE is set";
    Log::setVerbose(true);
    std::mutex guard;
    std::string outer, inner;
    const Log::Sink outerSink([&](const std::string& t) {
        std::lock_guard<std::mutex> hold(guard);
        outer += t;
    });
    const Log::Sink innerSink([&](const std::string& t) {
        std::lock_guard<std::mutex> hold(guard);
        inner += t;
    });
    testing::internal::CaptureStderr();
    {
        Log::SinkScope scope(outerSink);
        Log::print("stage %d\n", 1);
        std::thread worker([] { Log::err() << "worker " << 2 << "\n"; });
        worker.join();
        try {
            Log::SinkScope nested(innerSink);
            Log::err() << "nested\n";
            throw std::runtime_error("solve");
        } catch (const std::runtime_error&) {
        }
        {
            Log::SinkScope silent{Log::Sink()};
            Log::print("hidden\n");
            Log::err() << "hidden\n";
        }
        Log::print("stage %d\n", 3);
    }
    Log::print("verbose again\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "verbose again\n");
    EXPECT_EQ(outer, "stage 1\nworker 2\nstage 3\n");
    EXPECT_EQ(inner, "nested\n");
    Log::setVerbose(false);

    EXPECT_FALSE(Log::Sink().enabled());
    EXPECT_TRUE(Log::Sink::standardError().enabled());
}

}  // namespace
}  // namespace Halden
