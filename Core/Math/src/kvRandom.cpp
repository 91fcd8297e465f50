/*
 * Advances a 32-bit linear congruential state two steps per draw, with the state held by the
 * caller or in one shared global.
 */
#include "kvRandom.h"

namespace {

uint32_t gLcgState = 0;

inline uint32_t lcgStep(uint32_t x) {
    return x * 1103515245u + 12345u;
}

}  // namespace

int lcgRandom(uint32_t& state) {
    const uint32_t x1 = lcgStep(state);
    const uint32_t x2 = lcgStep(x1);
    state = x2;
    // Bits 7 to 14 come from x1 and bits 0 to 7 from x2, so the result spans 0 to 32767.
    return static_cast<int>((((x1 >> 16) & 255u) << 7) ^ ((x2 >> 16) & 255u));
}

uint32_t lcgRandomWord(uint32_t& state) {
    const uint32_t x1 = lcgStep(state);
    state = lcgStep(x1);
    return x1;
}

void lcgSeed(uint32_t seed) {
    gLcgState = seed;
}

int lcgRandomGlobal() {
    return lcgRandom(gLcgState);
}
