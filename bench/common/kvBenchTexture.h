#ifndef KV_BENCH_TEXTURE_H
#define KV_BENCH_TEXTURE_H

// A smooth texture of four crossed waves, rich in gradient in every
// direction, that the tracking benchmarks shift to make their frames.

#include <cmath>

namespace Halden::Bench {

inline float waveTexture(double x, double y) {
    double v = 0.5;
    v += 0.12 * std::sin(0.31 * x + 0.17 * y);
    v += 0.10 * std::sin(-0.23 * x + 0.29 * y + 1.0);
    v += 0.08 * std::sin(0.071 * x - 0.053 * y + 2.0);
    v += 0.08 * std::sin(0.019 * x + 0.027 * y + 0.5);
    return float(v);
}

}  // namespace Halden::Bench

#endif
