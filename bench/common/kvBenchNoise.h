#ifndef KV_BENCH_NOISE_H
#define KV_BENCH_NOISE_H

// The benchmarks fill their frames from one fixed generator, so that every
// run measures the same pixels.

#include <cstdint>

#include "kvTexture.h"

namespace Halden::Bench {

// The next value in [0, 1) of a 32-bit linear congruential sequence.
inline float nextNoise(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / 16777216.0f;
}

// Every texel of an allocated float ARGB texture: opaque, with green v,
// blue 1 - v and red v / 2 for successive values v of the sequence.
inline void fillColourNoise(KvTextureARGBF& frame, std::uint32_t seed) {
    for (int j = 0; j < frame.height(); ++j)
        for (int i = 0; i < frame.width(); ++i) {
            const float v = nextNoise(seed);
            frame.texel(i, j) = PixelARGBF(1.0f, v, 1.0f - v, 0.5f * v);
        }
}

}  // namespace Halden::Bench

#endif
