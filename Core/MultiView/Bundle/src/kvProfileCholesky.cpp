#include "kvProfileCholesky.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kvBlockRun.h"
#include "kvWideLanes.h"

// Without the four-lane kernel the same lanes are lowered to pairs.

namespace Halden {
namespace MultiView {

namespace {

const std::size_t kBlock = ProfileCholesky::kColumnBlock;
// A kernel pass carries kTile rows by kGroup columns of entries in
// registers, over at most kChunk columns of the left part: the panel's
// chunk then stays in the nearest caches across a block's row tiles.
const std::size_t kTile = 4;
const std::size_t kGroup = 8;
const std::size_t kChunk = 256;
const std::size_t kGroups = kBlock / kGroup;
// Products below which a block's rows are formed without a parallel run.
const std::size_t kParallelBlockWork = 65536;
const std::size_t kNoColumn = std::numeric_limits<std::size_t>::max();

// Lane by lane the scalar operations, each rounded on its own (no fused
// multiply-add: contraction is off).
typedef double Lanes __attribute__((vector_size(32), aligned(8), __may_alias__));

// acc (kTile rows of kGroup entries) less rows[r][s] * panel[s * kBlock + c]
// for s from 0 to count, in that order for every entry.
inline __attribute__((always_inline)) void subtractProductsBody(double* acc,
                                                                const double* const* rows,
                                                                const double* panel,
                                                                std::size_t count) {
    Lanes v[kTile][2];
    for (std::size_t r = 0; r < kTile; ++r) {
        v[r][0] = *reinterpret_cast<const Lanes*>(acc + r * kGroup);
        v[r][1] = *reinterpret_cast<const Lanes*>(acc + r * kGroup + 4);
    }
    const double* r0 = rows[0];
    const double* r1 = rows[1];
    const double* r2 = rows[2];
    const double* r3 = rows[3];
    for (std::size_t s = 0; s < count; ++s) {
        const double* p = panel + s * kBlock;
        const Lanes p0 = *reinterpret_cast<const Lanes*>(p);
        const Lanes p1 = *reinterpret_cast<const Lanes*>(p + 4);
        const double a[kTile] = {r0[s], r1[s], r2[s], r3[s]};
        for (std::size_t r = 0; r < kTile; ++r) {
            const Lanes b = {a[r], a[r], a[r], a[r]};
            v[r][0] -= b * p0;
            v[r][1] -= b * p1;
        }
    }
    for (std::size_t r = 0; r < kTile; ++r) {
        *reinterpret_cast<Lanes*>(acc + r * kGroup) = v[r][0];
        *reinterpret_cast<Lanes*>(acc + r * kGroup + 4) = v[r][1];
    }
}

void subtractProductsPlain(double* acc, const double* const* rows, const double* panel,
                           std::size_t count) {
    subtractProductsBody(acc, rows, panel, count);
}

}  // namespace

#if defined(KV_WIDE_LANES)
KV_WIDE_BEGIN
namespace {

void subtractProductsWide(double* acc, const double* const* rows, const double* panel,
                          std::size_t count) {
    subtractProductsBody(acc, rows, panel, count);
}

}  // namespace
KV_WIDE_END
#endif

namespace {

void subtractProducts(double* acc, const double* const* rows, const double* panel,
                      std::size_t count) {
#if defined(KV_WIDE_LANES)
    if (wideLanesAvailable()) return subtractProductsWide(acc, rows, panel, count);
#endif
    subtractProductsPlain(acc, rows, panel, count);
}

}  // namespace

ProfileCholesky::ProfileCholesky(std::vector<double>& L,
                                 const std::vector<std::size_t>& profileFirst,
                                 const std::vector<std::size_t>& offset, std::size_t N,
                                 std::size_t fullRows)
    : N(N), fullRows(fullRows), first(N, 0), start(N, nullptr) {
    for (std::size_t i = 0; i < N; ++i) {
        double* p = L.data() + offset[i];
        std::size_t k = profileFirst[i];
        for (; k < i && *p == 0.0; ++k) ++p;
        first[i] = k;
        start[i] = p;
    }
}

// The left part of a tile of rows' entries in the block's columns: their
// products with the factor's columns left of the block, in ascending column
// order, into the entries in place. Rows of the block itself (inBlock) take
// only the entries up to their diagonal; rows below it are then finished.
void ProfileCholesky::tile(const std::uint32_t* rows, std::size_t count, std::size_t j0,
                           std::size_t j1, bool inBlock) {
    std::size_t row[kTile], rowFirst[kTile], rowEnd[kTile];
    std::size_t rowMin = kNoColumn, rowMax = 0, ends = j0;
    for (std::size_t r = 0; r < kTile; ++r) {
        // A short tile repeats its last row, whose repeated entries are
        // formed and left unwritten.
        row[r] = rows[std::min(r, count - 1)];
        rowFirst[r] = first[row[r]];
        rowEnd[r] = inBlock ? row[r] + 1 : j1;
        rowMin = std::min(rowMin, rowFirst[r]);
        rowMax = std::max(rowMax, rowFirst[r]);
        ends = std::max(ends, rowEnd[r]);
    }
    const std::size_t groups = std::min(kGroups, (ends - j0 + kGroup - 1) / kGroup);
    const auto held = [&](std::size_t r, std::size_t j) {
        return r < count && j >= rowFirst[r] && j < rowEnd[r];
    };

    double acc[kGroups][kTile * kGroup];
    for (std::size_t g = 0; g < groups; ++g)
        for (std::size_t r = 0; r < kTile; ++r)
            for (std::size_t c = 0; c < kGroup; ++c) {
                const std::size_t j = j0 + g * kGroup + c;
                acc[g][r * kGroup + c] = held(r, j) ? *at(row[r], j) : 0.0;
            }

    // Entry (r, c) takes the columns from max(rowFirst[r], columnFirst[c]):
    // where tile and block start alike the lanes run unmasked.
    const std::size_t low = std::max(rowMin, columnMin);
    const std::size_t common = std::min(j0, std::max(rowMax, columnMax));
    for (std::size_t t = low; t < common; ++t) {
        const double* p = &panel[(t - panelFirst) * kBlock];
        for (std::size_t r = 0; r < kTile; ++r) {
            if (t < rowFirst[r]) continue;
            const double a = *at(row[r], t);
            for (std::size_t g = 0; g < groups; ++g)
                for (std::size_t c = 0; c < kGroup; ++c)
                    if (t >= columnFirst[g * kGroup + c])
                        acc[g][r * kGroup + c] -= a * p[g * kGroup + c];
        }
    }
    for (std::size_t t = std::max(low, common); t < j0; t += kChunk) {
        const std::size_t n = std::min(kChunk, j0 - t);
        const double* pointers[kTile];
        for (std::size_t r = 0; r < kTile; ++r) pointers[r] = at(row[r], t);
        for (std::size_t g = 0; g < groups; ++g)
            subtractProducts(acc[g], pointers, &panel[(t - panelFirst) * kBlock + g * kGroup], n);
    }

    for (std::size_t g = 0; g < groups; ++g)
        for (std::size_t r = 0; r < kTile; ++r)
            for (std::size_t c = 0; c < kGroup; ++c) {
                const std::size_t j = j0 + g * kGroup + c;
                if (held(r, j)) *at(row[r], j) = acc[g][r * kGroup + c];
            }
    if (!inBlock)
        for (std::size_t r = 0; r < count; ++r) finishRow(row[r], j0, j1);
}

// A row below the block, its left part taken: each entry divided by its
// column's pivot, then its products with the block's own factor taken from
// the entries after it.
void ProfileCholesky::finishRow(std::size_t i, std::size_t j0, std::size_t j1) {
    for (std::size_t j = std::max(j0, first[i]); j < j1; ++j) {
        double* e = at(i, j);
        const double lij = *e / *at(j, j);
        *e = lij;
        const double* w = &within[(j - j0) * kBlock];
        for (std::size_t jj = j + 1; jj < j1; ++jj)
            if (columnFirst[jj - j0] <= j) e[jj - j] -= lij * w[jj - j0];
    }
}

void ProfileCholesky::runTiles(const std::vector<std::uint32_t>& rows, std::size_t j0,
                               std::size_t j1, bool inBlock, bool parallel) {
    const std::size_t tiles = (rows.size() + kTile - 1) / kTile;
    const auto body = [&](std::size_t t0, std::size_t t1) {
        for (std::size_t t = t0; t < t1; ++t)
            tile(&rows[t * kTile], std::min(kTile, rows.size() - t * kTile), j0, j1, inBlock);
    };
    if (parallel)
        Thread::forEachBlock(tiles, 2, body);
    else
        body(0, tiles);
}

bool ProfileCholesky::factor(bool parallel) {
    std::vector<std::uint32_t> blockRows, reaching;
    double diagonal[kBlock];
    for (std::size_t j0 = 0; j0 < N; j0 += kBlock) {
        const std::size_t j1 = std::min(N, j0 + kBlock);
        columnMin = kNoColumn;
        columnMax = 0;
        for (std::size_t c = 0; c < kBlock; ++c) {
            columnFirst[c] = j0 + c < j1 ? first[j0 + c] : kNoColumn;
            if (j0 + c >= j1) continue;
            columnMin = std::min(columnMin, columnFirst[c]);
            columnMax = std::max(columnMax, columnFirst[c]);
            diagonal[c] = *at(j0 + c, j0 + c);
        }
        // The block's rows left of it, by column; zero where a row is not held.
        panelFirst = std::min(columnMin, j0);
        panel.assign((j0 - panelFirst) * kBlock, 0.0);
        for (std::size_t c = 0; c + j0 < j1; ++c)
            for (std::size_t t = columnFirst[c]; t < j0; ++t)
                panel[(t - panelFirst) * kBlock + c] = *at(j0 + c, t);

        blockRows.clear();
        std::size_t work = 0;
        for (std::size_t i = j0; i < j1; ++i) {
            blockRows.push_back(std::uint32_t(i));
            if (first[i] < j0) work += (i + 1 - j0) * (j0 - first[i]);
        }
        runTiles(blockRows, j0, j1, true, parallel && work >= kParallelBlockWork);

        for (std::size_t j = j0; j < j1; ++j) {
            const double d = *at(j, j);
            // Far below the diagonal it started from: singular to working
            // precision.
            if (!(d > 1e-12 * std::fabs(diagonal[j - j0]))) return false;
            const double pivot = std::sqrt(d);
            *at(j, j) = pivot;
            for (std::size_t i = j + 1; i < j1; ++i)
                if (first[i] <= j) *at(i, j) = *at(i, j) / pivot;
            for (std::size_t i = j + 1; i < j1; ++i) {
                if (first[i] > j) continue;
                const double lij = *at(i, j);
                for (std::size_t jj = j + 1; jj <= i; ++jj)
                    if (first[jj] <= j) *at(i, jj) -= lij * *at(jj, j);
            }
        }
        for (std::size_t a = 0; a < kBlock; ++a)
            for (std::size_t c = 0; c < kBlock; ++c)
                within[a * kBlock + c] =
                    j0 + c < j1 && c > a && columnFirst[c] <= j0 + a ? *at(j0 + c, j0 + a) : 0.0;

        reaching.clear();
        work = 0;
        for (std::size_t i = j1; i < N; ++i)
            if (first[i] < j1) {
                reaching.push_back(std::uint32_t(i));
                work += (j1 - std::max(j0, first[i])) * (j1 - first[i]);
            }
        runTiles(reaching, j0, j1, false,
                 parallel && reaching.size() > kTile && work >= kParallelBlockWork);
    }
    return true;
}

void ProfileCholesky::solve(const std::vector<double>& b, vnl_vector<double>& x) const {
    // Forward, kTile rows at a time: their products left of the tile are
    // independent sums, run side by side; each row's sum still takes its
    // columns in ascending order.
    std::vector<double> y(N);
    for (std::size_t i0 = 0; i0 < N; i0 += kTile) {
        const std::size_t n = std::min(kTile, N - i0);
        double v[kTile];
        std::size_t latest = 0;
        for (std::size_t r = 0; r < n; ++r) {
            v[r] = b[i0 + r];
            latest = std::max(latest, first[i0 + r]);
        }
        const std::size_t common = std::min(latest, i0);
        for (std::size_t r = 0; r < n; ++r)
            for (std::size_t k = first[i0 + r]; k < common; ++k) v[r] -= *at(i0 + r, k) * y[k];
        if (n == kTile && common < i0) {
            const double* L0 = at(i0, common);
            const double* L1 = at(i0 + 1, common);
            const double* L2 = at(i0 + 2, common);
            const double* L3 = at(i0 + 3, common);
            const double* yk = &y[common];
            for (std::size_t t = 0; t < i0 - common; ++t) {
                v[0] -= L0[t] * yk[t];
                v[1] -= L1[t] * yk[t];
                v[2] -= L2[t] * yk[t];
                v[3] -= L3[t] * yk[t];
            }
        } else {
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t k = common; k < i0; ++k) v[r] -= *at(i0 + r, k) * y[k];
        }
        for (std::size_t r = 0; r < n; ++r) {
            const std::size_t i = i0 + r;
            for (std::size_t k = std::max(i0, first[i]); k < i; ++k) v[r] -= *at(i, k) * y[k];
            y[i] = v[r] / *at(i, i);
        }
    }
    // Column i of the factor has entries only in the rows before reach[i]
    // and in the full rows, taken in ascending order as the whole column
    // would be.
    std::vector<std::size_t> reach(N, 0);
    for (std::size_t k = 0; k < fullRows; ++k)
        if (first[k] < k) reach[first[k]] = k + 1;
    for (std::size_t i = 1; i < N; ++i) reach[i] = std::max(reach[i], reach[i - 1]);
    x.set_size(unsigned(N));
    for (std::size_t i = N; i-- > 0;) {
        double v = y[i];
        for (std::size_t k = i + 1; k < reach[i]; ++k)
            if (first[k] <= i) v -= *at(k, i) * x[unsigned(k)];
        for (std::size_t k = std::max(i + 1, fullRows); k < N; ++k)
            if (first[k] <= i) v -= *at(k, i) * x[unsigned(k)];
        x[unsigned(i)] = v / *at(i, i);
    }
}

}  // namespace MultiView
}  // namespace Halden
