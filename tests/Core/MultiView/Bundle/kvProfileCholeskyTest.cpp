#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <vnl/vnl_vector.h>

#include "kvMpUtilPthread.h"
#include "kvProfileCholesky.h"

using Halden::MultiView::ProfileCholesky;

namespace {

// A symmetric matrix in profile form: the lower triangle by rows, row i
// from column first[i].
struct Profile {
    size_t N = 0, fullRows = 0;
    std::vector<size_t> first, offset;
    std::vector<double> values;

    double& at(size_t i, size_t j) { return values[offset[i] + (j - first[i])]; }
    double get(size_t i, size_t j) const {
        return j >= first[i] && j <= i ? values[offset[i] + (j - first[i])] : 0.0;
    }
    void lay(const std::vector<size_t>& rowFirst) {
        N = rowFirst.size();
        first = rowFirst;
        offset.assign(N + 1, 0);
        for (size_t i = 0; i < N; ++i) offset[i + 1] = offset[i] + (i + 1 - first[i]);
        values.assign(offset[N], 0.0);
    }
};

// Random entries within each row's profile, some of them zeros of either
// sign (leading ones too, which the factor skips), on a diagonal that
// outweighs its row and column: positive definite.
Profile randomProfile(const std::vector<size_t>& rowFirst, size_t fullRows, uint32_t seed) {
    Profile p;
    p.lay(rowFirst);
    p.fullRows = fullRows;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 9);
    for (size_t i = 0; i < p.N; ++i)
        for (size_t j = p.first[i]; j < i; ++j) {
            const int k = pick(rng);
            p.at(i, j) = k == 0 ? -0.0 : k == 1 ? 0.0 : u(rng);
        }
    std::vector<double> weight(p.N, 1.0);
    for (size_t i = 0; i < p.N; ++i)
        for (size_t j = p.first[i]; j < i; ++j) {
            weight[i] += std::fabs(p.get(i, j));
            weight[j] += std::fabs(p.get(i, j));
        }
    for (size_t i = 0; i < p.N; ++i) p.at(i, i) = weight[i] * (1.0 + 0.5 * (u(rng) + 1.0));
    return p;
}

// The plain row-by-row loops: each entry one dot product in ascending
// column order from the first column both rows hold, leading zeros left out.
bool referenceFactor(Profile& p) {
    std::vector<size_t> first(p.N);
    for (size_t i = 0; i < p.N; ++i) {
        size_t k = p.first[i];
        while (k < i && p.at(i, k) == 0.0) ++k;
        first[i] = k;
    }
    for (size_t i = 0; i < p.N; ++i)
        for (size_t j = first[i]; j <= i; ++j) {
            double v = p.at(i, j);
            const double original = v;
            for (size_t k = std::max(first[i], first[j]); k < j; ++k) v -= p.at(i, k) * p.at(j, k);
            if (j == i) {
                if (!(v > 1e-12 * std::fabs(original))) return false;
                p.at(i, i) = std::sqrt(v);
            } else {
                p.at(i, j) = v / p.at(j, j);
            }
        }
    return true;
}

// L L^T x = b with the factor by the plain loops: each entry's sum in
// ascending column order.
std::vector<double> referenceSolve(const Profile& L, const std::vector<double>& b) {
    std::vector<size_t> first(L.N);
    for (size_t i = 0; i < L.N; ++i) {
        size_t k = L.first[i];
        while (k < i && L.get(i, k) == 0.0) ++k;
        first[i] = k;
    }
    std::vector<double> y(L.N), x(L.N);
    for (size_t i = 0; i < L.N; ++i) {
        double v = b[i];
        for (size_t k = first[i]; k < i; ++k) v -= L.get(i, k) * y[k];
        y[i] = v / L.get(i, i);
    }
    for (size_t i = L.N; i-- > 0;) {
        double v = y[i];
        for (size_t k = i + 1; k < L.N; ++k)
            if (first[k] <= i) v -= L.get(k, i) * x[k];
        x[i] = v / L.get(i, i);
    }
    return x;
}

bool factorOn(Profile& p, int processors, bool parallel) {
    const int saved = Halden::Thread::processorCount();
    Halden::Thread::setProcessorCount(processors);
    ProfileCholesky factor(p.values, p.first, p.offset, p.N, p.fullRows);
    const bool ok = factor.factor(parallel);
    Halden::Thread::setProcessorCount(saved);
    return ok;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Row firsts of a banded system: each row reaches `band` columns back, less
// a varying amount, so that rows start anywhere within a block of columns;
// the last `full` rows reach every column.
std::vector<size_t> banded(size_t n, size_t band, size_t full, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> less(0, band / 2);
    std::vector<size_t> first(n, 0);
    for (size_t i = 0; i + full < n; ++i) {
        const size_t reach = band - less(rng);
        first[i] = i > reach ? i - reach : 0;
    }
    return first;
}

}  // namespace

// Blocked, in lanes and shared between threads, the factor is the plain
// loops' to the bit: dense, banded with rows starting anywhere within a
// block (and a full row or several reaching them all), a row with nothing
// left of its diagonal, a size that is not a whole number of blocks and
// one smaller than a block. Signed zeros within the profile show any
// product taken where a row holds none.
TEST(ProfileCholesky, TheSameBitsAsThePlainLoopsOnAnyProcessorCount) {
    struct Case {
        const char* name;
        std::vector<size_t> first;
        size_t fullRows;
    };
    std::vector<size_t> isolated = banded(150, 40, 0, 3);
    isolated[70] = 70;
    const Case cases[] = {
        {"dense", std::vector<size_t>(301, 0), 300},
        {"banded with one full row", banded(421, 90, 1, 1), 420},
        {"banded with three full rows", banded(250, 60, 3, 2), 247},
        {"a row alone on its diagonal", isolated, 150},
        {"smaller than a block", std::vector<size_t>(7, 0), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Profile start = randomProfile(c.first, c.fullRows, 11);
        Profile expected = start;
        ASSERT_TRUE(referenceFactor(expected));
        for (bool parallel : {false, true})
            for (int processors : {1, 2, 3, 15}) {
                SCOPED_TRACE(processors);
                Profile p = start;
                ASSERT_TRUE(factorOn(p, processors, parallel));
                EXPECT_TRUE(sameBits(p.values, expected.values));
            }

        // And the solve answers the system, with the plain loops' bits.
        Profile p = start;
        ProfileCholesky factor(p.values, p.first, p.offset, p.N, p.fullRows);
        ASSERT_TRUE(factor.factor(true));
        std::vector<double> b(p.N);
        for (size_t i = 0; i < p.N; ++i) b[i] = std::sin(double(i) + 0.5);
        vnl_vector<double> x;
        factor.solve(b, x);
        EXPECT_TRUE(sameBits(std::vector<double>(x.begin(), x.end()), referenceSolve(p, b)));
        double worst = 0.0;
        for (size_t i = 0; i < p.N; ++i) {
            double r = -b[i];
            for (size_t j = 0; j < p.N; ++j)
                r += (j <= i ? start.get(i, j) : start.get(j, i)) * x[unsigned(j)];
            worst = std::max(worst, std::fabs(r));
        }
        EXPECT_LT(worst, 1e-9);
    }
}

// A pivot that is not clearly positive, here in the second block of a
// dense system, fails the factorisation on any processor count.
TEST(ProfileCholesky, AFailingPivotFailsOnAnyProcessorCount) {
    Profile start = randomProfile(std::vector<size_t>(200, 0), 200, 5);
    // Row 45 a copy of row 40 in their shared columns, diagonal included:
    // the matrix is singular, 45's pivot near zero.
    for (size_t j = 0; j <= 40; ++j) start.at(45, j) = start.at(40, j);
    for (size_t j = 41; j < 45; ++j) start.at(45, j) = start.get(j, 40);
    start.at(45, 45) = start.at(40, 40);
    for (size_t i = 46; i < 200; ++i) start.at(i, 45) = start.at(i, 40);
    Profile expected = start;
    EXPECT_FALSE(referenceFactor(expected));
    for (int processors : {1, 2, 15}) {
        SCOPED_TRACE(processors);
        Profile p = start;
        EXPECT_FALSE(factorOn(p, processors, true));
    }
}
