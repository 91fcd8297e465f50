#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

}  // namespace
}  // namespace Halden
