#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvJobScope.h"
#include "kvLog.h"

namespace Halden {
namespace {

// Silent unless verbose; verbose, both forms reach standard error whole.
// Notices reach it either way.
TEST(Log, DiagnosticsReachStandardErrorOnlyWhenVerboseNoticesAlways) {
    if (std::getenv("HALDEN_VERBOSE")) GTEST_SKIP() << "HALDEN_VERBOSE is set";
    Log::setVerbose(false);
    EXPECT_FALSE(Log::listening());
    testing::internal::CaptureStderr();
    Log::print("Initialize solve: %d\n", 3);
    Log::err() << "=====" << 4 << "\n";
    Log::notice("The analysis data could not be read: %s\n", "damaged");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The analysis data could not be read: damaged\n");

    Log::setVerbose(true);
    EXPECT_TRUE(Log::listening());
    const std::string longLine(2000, 'x');
    testing::internal::CaptureStderr();
    Log::print("Initialize solve: %d\n", 3);
    Log::print("%s|\n", longLine.c_str());
    Log::err() << "=====" << 4 << "\n";
    Log::notice("%s|\n", longLine.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Initialize solve: 3\n" + longLine + "|\n=====4\n" + longLine + "|\n");
    Log::setVerbose(false);
    EXPECT_FALSE(Log::verbose());
}

// Where each kind of sink sends each level.
TEST(Log, ASinkSendsEachLevelWhereItsKindSays) {
    std::vector<std::pair<Log::Level, std::string>> levelled;
    std::string plain;
    const struct {
        const char* name;
        Log::Sink sink;
        bool enabled;
        std::string stderrText;  // of a notice and a diagnostic written to it
        std::string plainText;
        std::size_t levelledLines;
    } cases[] = {
        {"silent", Log::Sink(), false, "notice\n", "", 0},
        {"standard error", Log::Sink::standardError(), true, "notice\ndiagnostic\n", "", 0},
        {"writer", Log::Sink([&](const std::string& t) { plain += t; }), true, "",
         "notice\ndiagnostic\n", 0},
        {"levelled writer",
         Log::Sink([&](Log::Level l, const std::string& t) { levelled.emplace_back(l, t); }), true,
         "", "", 2},
    };
    for (const auto& c : cases) {
        plain.clear();
        levelled.clear();
        testing::internal::CaptureStderr();
        c.sink.write(Log::Level::eNotice, "notice\n");
        c.sink.write("diagnostic\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText) << c.name;
        EXPECT_EQ(plain, c.plainText) << c.name;
        EXPECT_EQ(c.sink.enabled(), c.enabled) << c.name;
        ASSERT_EQ(levelled.size(), c.levelledLines) << c.name;
    }
    const std::vector<std::pair<Log::Level, std::string>> both{
        {Log::Level::eNotice, "notice\n"}, {Log::Level::eVerbose, "diagnostic\n"}};
    EXPECT_EQ(levelled, both);
}

// A job's scope routes print, err, notices and what is written to std::cerr
// on its thread to its sink, whatever verbose says; a nested scope has its
// own, and leaving one (also by an exception) puts back the one before. A
// thread of the job's making that did not adopt the job is outside it.
TEST(Log, AJobScopeTakesTheLinesOfItsOwnThreadUntilItsScopeEnds) {
    if (std::getenv("HALDEN_VERBOSE")) GTEST_SKIP() << "HALDEN_VERBOSE is set";
    Log::setVerbose(false);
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
        JobScope job(3, outerSink);
        EXPECT_TRUE(Log::listening());
        Log::print("stage %d\n", 1);
        std::cerr << "numeric " << 1.5 << " warning\n";
        std::thread stranger([] {
            Log::err() << "not the job's\n";
            std::cerr << "host line\n";
        });
        stranger.join();
        const JobContext* context = JobScope::current();
        std::thread helper([context] {
            JobScope::Adopt adopted(context);
            Log::err() << "helper " << 2 << "\n";
            std::cerr << "begun";  // ends with the adopted scope
        });
        helper.join();
        try {
            JobScope nested(0, innerSink);
            EXPECT_EQ(JobScope::current()->workers, 3);  // the enclosing count
            Log::err() << "nested\n";
            throw std::runtime_error("solve");
        } catch (const std::runtime_error&) {
        }
        {
            JobScope silent(0, Log::Sink());
            EXPECT_FALSE(Log::listening());
            Log::print("hidden\n");
            Log::err() << "hidden\n";
            std::cerr << "hidden\n";
            Log::notice("shown\n");
        }
        Log::notice("stage %d\n", 3);
    }
    EXPECT_EQ(JobScope::current(), nullptr);
    Log::print("silent again\n");
    std::cerr << "after\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "host line\nshown\nafter\n");
    EXPECT_EQ(outer, "stage 1\nnumeric 1.5 warning\nhelper 2\nbegunstage 3\n");
    EXPECT_EQ(inner, "nested\n");
}

}  // namespace
}  // namespace Halden
