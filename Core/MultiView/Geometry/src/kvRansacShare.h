#pragma once

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdint>
#include <vector>

#include "kvFeatureMatch.h"
#include "kvInterruptor.h"
#include "kvMultiThreader.h"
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

// The best hypothesis of a run of samples: the most verified inliers, then
// the lower truncated cost, the earlier one on a tie. Unfilled when no
// hypothesis beat the start (no inliers, cost FLT_MAX).
template <class Model>
struct RansacBest {
    bool filled = false;
    int count = 0;
    double cost = double(FLT_MAX);
    Model model;
};

// Folds the best of the samples that follow into the best of the samples
// before them, as one run over both would have chosen: a kept hypothesis's
// cost is always its full cost (a truncated one is never kept), so the run's
// choice is the first hypothesis with most inliers and then least cost.
template <class Model>
void foldRansacBest(RansacBest<Model>& into, const RansacBest<Model>& later) {
    if (!later.filled) return;
    if (later.count > into.count || (later.count == into.count && later.cost < into.cost))
        into = later;
}

// Takes the better of a sample's hypotheses into best, in their order: more
// verified inliers, or as many at a lower truncated cost.
template <class Model, class Count, class Cost>
void considerModels(RansacBest<Model>& best, const Model* models, int made, Count& count,
                    Cost& cost) {
    const double unbounded = double(FLT_MAX);
    for (int k = 0; k < made; ++k) {
        const Model& m = models[k];
        const int c = count(m);
        if (c > best.count) {
            best.count = c;
            best.cost = cost(m, unbounded);
            best.model = m;
            best.filled = true;
        } else if (c == best.count) {
            const double e = cost(m, best.cost);
            if (e < best.cost) {
                best.cost = e;
                best.model = m;
                best.filled = true;
            }
        }
    }
}

// The samples first .. first + count - 1 of the sample sequence of one fixed
// LCG stream (those before first are drawn and skipped), so that any split of
// the sequence draws the same samples however its parts are scheduled. A
// sample gives up to MaxModels hypotheses; best receives the one with most
// verified inliers, a tie going to the lower truncated cost.
//   solve(sample, models) -> number of hypotheses written to models
//   count(model)          -> verified inliers
//   cost(model, bound)    -> truncated cost, which may stop at bound
// The pool holds pointers (matches, triplets); solve receives SampleSize of them.
template <int SampleSize, int MaxModels, class Model, class Pool, class Solve, class Count,
          class Cost>
void runRansacSamples(const KvInterruptible& run, const Pool& pool, long long first, int samples,
                      RansacBest<Model>& best, Solve solve, Count count, Cost cost) {
    best = RansacBest<Model>();
    const int N = int(pool.size());
    if (samples <= 0 || N < SampleSize) return;

    uint32_t state = 0;
    int indices[SampleSize];
    for (long long s = 0; s < first; ++s) drawDistinctSample(state, N, SampleSize, indices);

    typename Pool::value_type sample[SampleSize];
    Model models[MaxModels];
    for (int s = 0; s < samples; ++s) {
        if (run.isInterrupted()) return;
        drawDistinctSample(state, N, SampleSize, indices);
        if (run.isInterrupted()) return;
        for (int j = 0; j < SampleSize; ++j) sample[j] = pool[indices[j]];
        considerModels(best, models, solve(sample, models), count, cost);
    }
}

// Where the sample stream stands after each piece of a split of it, as the
// pieces publish it: a piece that finds an earlier one published starts
// drawing there instead of at the stream's start. Which piece publishes when
// changes no sample drawn.
class SampleCheckpoints {
public:
    // For parts 0 .. count - 1, in stream order.
    void reset(std::size_t count) {
        std::vector<std::atomic<std::uint64_t>> fresh(count);
        m_after.swap(fresh);
        for (std::atomic<std::uint64_t>& a : m_after) a.store(0, std::memory_order_relaxed);
        std::vector<Best> bests(count);
        m_best.swap(bests);
        for (Best& b : m_best) {
            b.count.store(-1, std::memory_order_relaxed);
            b.cost.store(0.0, std::memory_order_relaxed);
        }
    }
    std::size_t size() const { return m_after.size(); }
    // The state after part `part` and the number of samples drawn by then.
    void publish(std::size_t part, uint32_t state, uint32_t drawn) {
        m_after[part].store(kReady | (std::uint64_t(drawn) << 32) | state,
                            std::memory_order_release);
    }
    // The latest of the few parts before `part` that has published: its
    // state and samples drawn; false when none has.
    bool latestBefore(std::size_t part, uint32_t& state, long long& drawn) const {
        for (std::size_t back = 1; back <= kLookBack && back <= part; ++back) {
            const std::uint64_t v = m_after[part - back].load(std::memory_order_acquire);
            if (!(v & kReady)) continue;
            state = uint32_t(v & 0xffffffffu);
            drawn = (long long)((v & ~kReady) >> 32);
            return true;
        }
        return false;
    }

    // The best hypothesis a finished part found: its verified inliers and
    // full cost (those it started from when it found none better).
    void publishBest(std::size_t part, int count, double cost) {
        m_best[part].cost.store(cost, std::memory_order_relaxed);
        m_best[part].count.store(count, std::memory_order_release);
    }
    // Raises (count, cost) to the best that the finished parts from `from`
    // up to `part` published: more inliers, or as many at a lower cost.
    void raiseToBestBefore(std::size_t from, std::size_t part, int& count, double& cost) const {
        for (std::size_t p = from; p < part && p < m_best.size(); ++p) {
            const int c = m_best[p].count.load(std::memory_order_acquire);
            if (c < 0) continue;
            const double e = m_best[p].cost.load(std::memory_order_relaxed);
            if (c > count || (c == count && e < cost)) {
                count = c;
                cost = e;
            }
        }
    }

private:
    static constexpr std::uint64_t kReady = std::uint64_t(1) << 63;
    static constexpr std::size_t kLookBack = 16;
    struct Best {
        std::atomic<int> count;  // -1 until published
        std::atomic<double> cost;
    };
    std::vector<std::atomic<std::uint64_t>> m_after;
    std::vector<Best> m_best;
};

// runRansacSamples with the samples solved Batch at a time (and then judged
// one after the other, in their order): solveBatch(samples, n, models, made)
// solves samples[0 .. n - 1], writing made[i] hypotheses to models[i].
// With checkpoints (of this stream and split; part its index there) the
// stream is taken up where an earlier piece left it, and this piece's end is
// published for the later ones; the samples drawn are the same.
// The pieces from shareStart to part are the earlier ones of the same
// share: a hypothesis that does not beat the best of those that have ended
// can never be the share's (the share's fold keeps the earlier on a tie), so
// it is judged against that best, its cost cut off there. The piece then
// reports only a hypothesis that beats it, and the fold chooses as before.
template <int SampleSize, int MaxModels, int Batch, class Model, class SolveBatch, class Count,
          class Cost>
void runRansacSampleBatches(const KvInterruptible& run, const FeatureMatchList& pool,
                            long long first, int samples, RansacBest<Model>& best,
                            SolveBatch solveBatch, Count count, Cost cost,
                            SampleCheckpoints* checkpoints = nullptr, std::size_t part = 0,
                            std::size_t shareStart = 0) {
    best = RansacBest<Model>();
    const int N = int(pool.size());
    if (samples <= 0 || N < SampleSize) return;

    uint32_t state = 0;
    long long drawn = 0;
    const bool checkpointed =
        checkpoints && part < checkpoints->size() && first + samples < (1ll << 31);
    if (checkpointed) {
        uint32_t at = 0;
        long long atDrawn = 0;
        if (checkpoints->latestBefore(part, at, atDrawn) && atDrawn <= first) {
            state = at;
            drawn = atDrawn;
        }
    }
    int indices[SampleSize];
    for (long long s = drawn; s < first; ++s) drawDistinctSample(state, N, SampleSize, indices);
    if (checkpointed) {
        // This piece's own draws first, so that the next piece can start.
        uint32_t after = state;
        for (int s = 0; s < samples; ++s) drawDistinctSample(after, N, SampleSize, indices);
        checkpoints->publish(part, after, uint32_t(first + samples));
    }

    FeatureMatch* batch[Batch][SampleSize];
    Model models[Batch][MaxModels];
    int made[Batch];
    for (int s = 0; s < samples; s += Batch) {
        const int n = samples - s < Batch ? samples - s : Batch;
        for (int b = 0; b < n; ++b) {
            if (run.isInterrupted()) return;
            drawDistinctSample(state, N, SampleSize, indices);
            for (int j = 0; j < SampleSize; ++j) batch[b][j] = pool[indices[j]];
        }
        if (run.isInterrupted()) return;
        solveBatch(batch, n, models, made);
        if (checkpointed) {
            int c = best.count;
            double e = best.cost;
            checkpoints->raiseToBestBefore(shareStart, part, c, e);
            if (c != best.count || e != best.cost) {
                best = RansacBest<Model>();
                best.count = c;
                best.cost = e;
            }
        }
        for (int b = 0; b < n; ++b) considerModels(best, models[b], made[b], count, cost);
    }
    if (checkpointed) checkpoints->publishBest(part, best.count, best.cost);
}

// Runs worker on every thread of the forker's run with the shares claimed
// (next counts them out), so that a thread the system holds back delays
// none; claiming is switched off again afterwards, after a failure too.
template <class T, class Member, class... Args>
void runClaimingShares(Thread::Forker<T>& forker, std::atomic<int>& next, Member worker,
                       Args&... args) {
    next.store(0);
    forker.claimShares = true;
    try {
        forker.run(worker, args...);
    } catch (...) {
        forker.claimShares = false;
        throw;
    }
    forker.claimShares = false;
}

// A worker's part of such a run: share(index, shares) for each share it
// claims, as many shares as the run has threads; when the run does not
// claim, the share of the worker's own index.
template <class Share>
void forEachClaimedShare(const Thread::MultiThreader& run, std::atomic<int>& next, Share share) {
    const int shares = std::max(run.threadCount(), 1);
    if (!run.claimShares) {
        share(run.threadIndex(), shares);
        return;
    }
    for (int s = next.fetch_add(1); s < shares; s = next.fetch_add(1)) share(s, shares);
}

// Share index of workers shares of iterations samples, in piece part of
// its `parts` pieces: the first sample and the number of samples. The shares
// are consecutive runs of the stream, the first ones a sample longer where
// the count does not divide the samples, and a share's pieces consecutive
// runs of its samples: every count draws the same samples, so the estimate
// does not depend on how many workers share it.
inline void ransacShareSamples(int iterations, int workers, int index, int part, int parts,
                               long long& first, int& samples) {
    const int n = iterations > 0 && workers > 0 ? iterations / workers : 0;
    const int extra = iterations > 0 && workers > 0 ? iterations % workers : 0;
    const int own = n + (index < extra ? 1 : 0);
    const long long begin = (long long)own * part / parts;
    const long long end = (long long)own * (part + 1) / parts;
    first = (long long)index * n + std::min(index, extra) + begin;
    samples = own > 0 ? int(end - begin) : 0;
}

}  // namespace MultiView
}  // namespace Halden
