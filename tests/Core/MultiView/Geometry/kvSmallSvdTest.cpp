#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vnl/algo/vnl_netlib.h>

#include "kvSmallSvd.h"

using Halden::MultiView::rightSingularVectors9;
using Halden::MultiView::rightSingularVectors9x8;

namespace {

struct Result {
    long info = 0;
    double s[9] = {}, e[9] = {}, v[81] = {};
};

// The library routine the decomposition stands in for, V only.
Result library(const double a[81]) {
    Result r;
    const long n = 9, p = 9, job = 1;
    double x[81], u[81] = {}, work[9] = {};
    std::memcpy(x, a, sizeof x);
    v3p_netlib_dsvdc_(x, &n, &n, &p, r.s, r.e, u, &n, r.v, &p, work, &job, &r.info);
    return r;
}

Result ours(const double a[81]) {
    Result r;
    double x[81];
    std::memcpy(x, a, sizeof x);
    r.info = rightSingularVectors9(x, r.s, r.e, r.v);
    return r;
}

// Bit for bit: a negative zero or another rounding is a difference.
bool sameBits(const double* a, const double* b, int n) {
    return std::memcmp(a, b, sizeof(double) * std::size_t(n)) == 0;
}

using Fill = std::function<void(std::mt19937_64&, double[81])>;

// Column-major 9 x 9.
double& at(double a[81], int row, int column) {
    return a[row + 9 * column];
}

void uniform(std::mt19937_64& g, double a[81]) {
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int i = 0; i < 81; ++i) a[i] = d(g);
}

// The seven-point rows of normalised correspondences, padded by two zero rows.
void sevenPointRows(std::mt19937_64& g, double a[81]) {
    std::uniform_real_distribution<double> d(-1.2, 1.2), n(-0.01, 0.01);
    for (int i = 0; i < 81; ++i) a[i] = 0.0;
    for (int r = 0; r < 7; ++r) {
        const double x1 = d(g), y1 = d(g);
        const double x2 = x1 + 0.1 + n(g), y2 = y1 + n(g);
        const double row[9] = {x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1, 1.0};
        for (int c = 0; c < 9; ++c) at(a, r, c) = row[c];
    }
}

// Small integers: many exact zeros and exact cancellations on the way.
void smallIntegers(std::mt19937_64& g, double a[81]) {
    std::uniform_int_distribution<int> d(-2, 2);
    for (int i = 0; i < 81; ++i) a[i] = double(d(g));
}

// Rank 3 from repeated and scaled rows, with zero columns.
void rankDeficient(std::mt19937_64& g, double a[81]) {
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    double base[3][9];
    for (auto& row : base)
        for (double& x : row) x = d(g);
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c) at(a, r, c) = (r % 4 == 3) ? 0.0 : 2.0 * base[r % 3][c];
    at(a, 0, 4) = 0.0;
    for (int r = 0; r < 9; ++r) at(a, r, 6) = 0.0;
}

// Entries from 1e-150 to 1e150: the scaled norms and the rotations'
// scalings at work.
void wideScales(std::mt19937_64& g, double a[81]) {
    std::uniform_real_distribution<double> d(-1.0, 1.0), e(-150.0, 150.0);
    for (int i = 0; i < 81; ++i) a[i] = d(g) * std::pow(10.0, e(g));
}

// Signed zeros, already-bidiagonal and diagonal structure, repeated values.
void structured(std::mt19937_64& g, double a[81]) {
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int i = 0; i < 81; ++i) a[i] = 0.0;
    switch (kind(g)) {
        case 0:
            for (int i = 0; i < 81; ++i) a[i] = (i % 3 == 0) ? -0.0 : d(g);
            break;
        case 1:
            for (int k = 0; k < 9; ++k) {
                at(a, k, k) = d(g);
                if (k < 8) at(a, k, k + 1) = d(g);
            }
            break;
        case 2:
            for (int k = 0; k < 9; ++k) at(a, k, k) = (k % 2 == 0) ? 1.0 : -1.0;
            break;
        default:
            for (int r = 0; r < 9; ++r)
                for (int c = 0; c < 9; ++c) at(a, r, c) = (r + c) % 2 == 0 ? 0.5 : -0.0;
            break;
    }
}

}  // namespace

// The decomposition against the library routine, on matrices of every kind
// that reaches it and of those that drive its rarer branches (negligible
// diagonal and super-diagonal entries, sorting, sign changes): the same
// singular values, super-diagonal, V and info, bit for bit.
TEST(RightSingularVectors9, SameBitsAsTheLibraryRoutine) {
    const struct {
        const char* name;
        Fill fill;
        int count;
    } families[] = {
        {"uniform", uniform, 3000},
        {"seven-point rows", sevenPointRows, 3000},
        {"small integers", smallIntegers, 3000},
        {"rank deficient", rankDeficient, 1000},
        {"wide scales", wideScales, 1000},
        {"structured", structured, 400},
    };
    std::mt19937_64 g(20261229);
    for (const auto& family : families) {
        int differing = 0;
        for (int k = 0; k < family.count; ++k) {
            double a[81];
            family.fill(g, a);
            const Result want = library(a);
            const Result got = ours(a);
            const bool same = got.info == want.info && sameBits(got.s, want.s, 9) &&
                              sameBits(got.e, want.e, 9) && sameBits(got.v, want.v, 81);
            if (!same) ++differing;
        }
        EXPECT_EQ(differing, 0) << family.name;
    }
}

// The zero matrix and a single non-zero entry: nothing to rotate, V the
// identity or a permutation of it.
TEST(RightSingularVectors9, DegenerateMatrices) {
    double a[81] = {};
    Result want = library(a), got = ours(a);
    EXPECT_EQ(got.info, want.info);
    EXPECT_TRUE(sameBits(got.s, want.s, 9));
    EXPECT_TRUE(sameBits(got.v, want.v, 81));
    for (int c = 0; c < 9; ++c)
        for (int r = 0; r < 9; ++r) EXPECT_EQ(got.v[r + 9 * c], r == c ? 1.0 : 0.0);

    at(a, 4, 7) = -3.0;
    want = library(a);
    got = ours(a);
    EXPECT_EQ(got.info, want.info);
    EXPECT_TRUE(sameBits(got.s, want.s, 9));
    EXPECT_TRUE(sameBits(got.v, want.v, 81));
    EXPECT_EQ(got.s[0], 3.0);
}

// Four at once against the library routine lane by lane: lanes of mixed
// kinds, so that they converge at different sweeps, take other cases
// (negligible entries, sorting, sign changes) while the others step, and
// finish at different times; a lane of zeros, four equal lanes.
TEST(RightSingularVectors9, EightAtOnceGiveEachMatrixsBits) {
    const Fill fills[] = {uniform,       sevenPointRows, smallIntegers,
                          rankDeficient, wideScales,     structured};
    std::mt19937_64 g(20261230);
    std::uniform_int_distribution<int> pick(0, 5), special(0, 9);
    int differing = 0, groups = 0;
    for (int group = 0; group < 2000; ++group) {
        double a[8][81];
        const int kind = special(g);
        for (int k = 0; k < 8; ++k) {
            if (kind == 0 && k > 0) {
                std::memcpy(a[k], a[0], sizeof a[k]);
            } else if (kind == 1 && (k == 2 || k == 5)) {
                for (double& x : a[k]) x = 0.0;
            } else {
                fills[pick(g)](g, a[k]);
            }
        }
        double x[8][81], s[8][9], e[8][9], v[8][81];
        int info[8];
        std::memcpy(x, a, sizeof x);
        rightSingularVectors9x8(x, s, e, v, info);
        for (int k = 0; k < 8; ++k) {
            const Result want = library(a[k]);
            const bool same = info[k] == want.info && sameBits(s[k], want.s, 9) &&
                              sameBits(e[k], want.e, 9) && sameBits(v[k], want.v, 81);
            if (!same) ++differing;
        }
        ++groups;
    }
    EXPECT_EQ(differing, 0) << "of " << 8 * groups << " matrices";
}
