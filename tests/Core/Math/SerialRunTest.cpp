/*
 * Checks that a small matrix object reports a single-threaded run.
 */
#include <gtest/gtest.h>

#include "kvMatrixArb.h"

TEST(KvMatrixArbSerial, RunsOnOneThread) {
    KvMatrixArb m(2, 2);
    EXPECT_EQ(m.threadCount(), 1);
    EXPECT_EQ(m.threadIndex(), 0);
}
