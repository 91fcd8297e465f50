#ifndef KV_RANDOM_H
#define KV_RANDOM_H

#include <cstdint>

// Linear congruential generator, x <- x * 1103515245 + 12345 modulo 2^32, with
// the state held by the caller so that every run that starts from the same
// state draws the same samples.

// Two steps (x1, then x2); the state becomes x2. Returns a value in 0..32767:
// bits 16-23 of x1 in bits 7-14, exclusive-or bits 16-23 of x2 in bits 0-7.
int lcgRandom(uint32_t& state);
// Two steps; the state becomes x2; returns x1 whole.
uint32_t lcgRandomWord(uint32_t& state);

// The process-wide state (0 at load, no lock): for callers without a state of
// their own.
void lcgSeed(uint32_t seed);
int lcgRandomGlobal();

#endif
