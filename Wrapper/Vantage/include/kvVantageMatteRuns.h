#ifndef KV_VANTAGE_MATTE_RUNS_H
#define KV_VANTAGE_MATTE_RUNS_H

// A texture kept as runs of equal pixels, row by row: a matte of a moving
// object holds a few runs a row where its buffer holds thousands of pixels,
// so a job keeps every frame's matte it fetched and reads each from the host
// once. Pixels are compared by their bytes, so that what comes back is the
// very same bits (a NaN or a negative zero included).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kvBlockRun.h"
#include "kvTexture.h"

namespace Halden {
namespace Vantage {

template <class S>
class MatteRuns {
public:
    // Keeps the texture's axes (sizes, origins, starts, edge modes), fill
    // value and pixels. False, with nothing kept, for a texture without
    // pixels or when the runs would take more than limit bytes.
    bool keep(const KvTexture<S>& t, std::size_t limit) {
        clear();
        const int w = t.width(), h = t.height();
        if (!t.pixels || w <= 0 || h <= 0) return false;
        const std::size_t H = std::size_t(h);
        // Runs of each row counted first, so that the runs go straight into
        // their place in the second pass.
        std::vector<std::uint32_t> first(H + 1, 0);
        Thread::forEachBlock(H, rowsPerBlock(w), [&](std::size_t y0, std::size_t y1) {
            for (std::size_t y = y0; y < y1; ++y) first[y + 1] = runsOf(t.row(int(y)), w);
        });
        std::size_t total = 0;
        for (std::size_t y = 0; y < H; ++y) {
            total += first[y + 1];
            first[y + 1] = std::uint32_t(total);
        }
        if (byteCount(total, H) > limit) return false;
        values_.resize(total);
        ends_.resize(total);
        Thread::forEachBlock(H, rowsPerBlock(w), [&](std::size_t y0, std::size_t y1) {
            for (std::size_t y = y0; y < y1; ++y) {
                const S* p = t.row(int(y));
                std::size_t r = first[y];
                for (int x = 0; x < w;) {
                    int e = x + 1;
                    while (e < w && same(p[e], p[x])) ++e;
                    values_[r] = p[x];
                    ends_[r] = std::uint32_t(e);
                    ++r;
                    x = e;
                }
            }
        });
        first_ = std::move(first);
        x_ = t.x;
        y_ = t.y;
        fill_ = t.fillValue;
        held_ = true;
        return true;
    }

    bool held() const { return held_; }
    // The bytes the runs take.
    std::size_t bytes() const { return held_ ? byteCount(values_.size(), first_.size() - 1) : 0; }

    void clear() {
        values_.clear();
        ends_.clear();
        first_.clear();
        held_ = false;
    }

    // The kept texture into out with a buffer of its own: the same axes,
    // the fill value as fill(from, to) makes it and every pixel as
    // convert(from, to) makes them from the kept ones (called once a run).
    // Nothing without a kept texture.
    template <class Out, class Convert, class Fill>
    void restore(KvTexture<Out>& out, Convert convert, Fill fill) const {
        if (!held_) return;
        out.clear();
        out.x = x_;
        out.y = y_;
        out.allocate();
        fill(fill_, out.fillValue);
        const int w = x_.size, h = y_.size;
        Thread::forEachBlock(std::size_t(h), rowsPerBlock(w), [&](std::size_t y0, std::size_t y1) {
            for (std::size_t y = y0; y < y1; ++y) {
                Out* o = out.row(int(y));
                std::uint32_t x = 0;
                for (std::size_t r = first_[y]; r < first_[y + 1]; ++r) {
                    Out v;
                    convert(values_[r], v);
                    for (; x < ends_[r]; ++x) o[x] = v;
                }
            }
        });
    }

private:
    static bool same(const S& a, const S& b) { return std::memcmp(&a, &b, sizeof(S)) == 0; }
    static std::uint32_t runsOf(const S* p, int w) {
        std::uint32_t n = 1;
        for (int x = 1; x < w; ++x) n += !same(p[x], p[x - 1]);
        return n;
    }
    static std::size_t byteCount(std::size_t runs, std::size_t rows) {
        return runs * (sizeof(S) + sizeof(std::uint32_t)) + (rows + 1) * sizeof(std::uint32_t);
    }
    // Blocks of a few thousand pixels: enough work to be worth a claim.
    static std::size_t rowsPerBlock(int w) {
        return std::size_t(std::max(1, 8192 / std::max(1, w)));
    }

    std::vector<S> values_;
    std::vector<std::uint32_t> ends_;
    // Where each row's runs begin in values_ and ends_, and where the last ends.
    std::vector<std::uint32_t> first_;
    KvTexAxis x_, y_;
    S fill_{};
    bool held_ = false;
};

}  // namespace Vantage
}  // namespace Halden

#endif
