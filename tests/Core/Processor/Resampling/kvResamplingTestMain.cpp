#include <gtest/gtest.h>

#include "kvResamplingTestSupport.h"

// Every run of this executable has seven workers, so bands are uneven and
// the comparisons with serial runs mean something on any machine.
namespace {

class SevenWorkers : public ::testing::Environment {
public:
    void SetUp() override { Halden::Thread::setProcessorCount(kWorkers); }
};
const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new SevenWorkers);

}  // namespace
