/*
 * Pins the generator's output for known seeds, its range over many draws, and the agreement of the
 * seeded global generator with one that keeps its state in a local variable.
 */
#include <gtest/gtest.h>

#include "kvRandom.h"

TEST(LcgRandom, KnownSequenceFromZero) {
    uint32_t state = 0;
    const int expected[] = {220, 613, 21791, 22173, 11738};
    for (int e : expected) EXPECT_EQ(lcgRandom(state), e);
}

TEST(LcgRandom, WordReturnsFirstStep) {
    uint32_t state = 0;
    EXPECT_EQ(lcgRandomWord(state), 12345u);
    // The state ends two steps on, although the word returned is the first step, 0 * 1103515245 +
    // 12345.
    EXPECT_EQ(state, 12345u * 1103515245u + 12345u);
}

TEST(LcgRandom, StaysInFifteenBitsAndReachesTheTop) {
    uint32_t state = 0;
    int highest = 0;
    for (int i = 0; i < 200000; ++i) {
        int r = lcgRandom(state);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        if (r > highest) highest = r;
    }
    EXPECT_GT(highest, 32000);
}

TEST(LcgRandom, GlobalStateFollowsSeed) {
    lcgSeed(0);
    uint32_t state = 0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lcgRandomGlobal(), lcgRandom(state));
    lcgSeed(77);
    state = 77;
    EXPECT_EQ(lcgRandomGlobal(), lcgRandom(state));
}
