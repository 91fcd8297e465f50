#pragma once

#include <cfloat>
#include <cstdint>

#include "kvFeatureMatch.h"
#include "kvInterruptor.h"
#include "kvRandom.h"

namespace Halden {
namespace MultiView {

// k distinct indices below n from the LCG stream.
inline void drawDistinctSample(uint32_t& state, int n, int k, int* indices) {
    int accepted = 0;
    while (accepted < k) {
        const int r = lcgRandom(state);
        int i = int(float(r) * 3.0518509e-05f * float(n));
        if (i < 0) i = 0;
        if (i > n - 1) i = n - 1;
        bool seen = false;
        for (int j = 0; j < accepted; ++j) seen = seen || indices[j] == i;
        if (!seen) indices[accepted++] = i;
    }
}

// One worker's share of a parallel RANSAC run over the sample sequence of
// one fixed LCG stream. Worker `index` of `workers` first skips the samples
// of the shares before its own, so the run as a whole draws the same samples
// for a given sample count however the shares are scheduled. A sample gives
// up to MaxModels hypotheses; the share keeps the one with most verified
// inliers, a tie going to the lower truncated cost.
//   solve(sample, models) -> number of hypotheses written to models
//   count(model)          -> verified inliers
//   cost(model, bound)    -> truncated cost, which may stop at bound
//   keep(model, cost)     -> the share's new best
template <int SampleSize, int MaxModels, class Model, class Solve, class Count, class Cost,
          class Keep>
void runRansacShare(const KvInterruptible& run, const FeatureMatchList& pool, int index,
                    int workers, int iterations, Solve solve, Count count, Cost cost, Keep keep) {
    const int N = int(pool.size());
    const int n = iterations > 0 ? iterations / workers : 0;
    if (n <= 0 || N < SampleSize) return;

    uint32_t state = 0;
    int indices[SampleSize];
    for (long long s = 0; s < (long long)index * n; ++s)
        drawDistinctSample(state, N, SampleSize, indices);

    const double unbounded = double(FLT_MAX);
    int bestCount = 0;
    double bestCost = unbounded;
    FeatureMatch* sample[SampleSize];
    Model models[MaxModels];
    for (int s = 0; s < n; ++s) {
        if (run.isInterrupted()) return;
        drawDistinctSample(state, N, SampleSize, indices);
        if (run.isInterrupted()) return;
        for (int j = 0; j < SampleSize; ++j) sample[j] = pool[indices[j]];
        const int made = solve(sample, models);
        for (int k = 0; k < made; ++k) {
            const Model& m = models[k];
            const int c = count(m);
            if (c > bestCount) {
                bestCount = c;
                bestCost = cost(m, unbounded);
                keep(m, bestCost);
            } else if (c == bestCount) {
                const double e = cost(m, bestCost);
                if (e < bestCost) {
                    bestCost = e;
                    keep(m, e);
                }
            }
        }
    }
}

}  // namespace MultiView
}  // namespace Halden
