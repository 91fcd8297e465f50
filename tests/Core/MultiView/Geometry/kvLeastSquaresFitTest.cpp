#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vnl/algo/vnl_levenberg_marquardt.h>

#include "kvFundamentalMatrix.h"
#include "kvLeastSquaresFit.h"
#include "kvSyntheticPair.h"

using namespace Halden::MultiView;
using Synthetic::Motion;
using Synthetic::Pair;

namespace {

// A residual function from a callable, counting its evaluations and
// reporting a failure from a given evaluation on.
class Residuals : public vnl_least_squares_function {
public:
    using Body = std::function<void(const vnl_vector<double>&, vnl_vector<double>&)>;
    Residuals(unsigned unknowns, unsigned residuals, Body body, int failAt = -1)
        : vnl_least_squares_function(unknowns, residuals, no_gradient),
          m_body(std::move(body)),
          m_failAt(failAt) {}
    void f(const vnl_vector<double>& x, vnl_vector<double>& fx) override {
        ++calls;
        m_body(x, fx);
        if (m_failAt >= 0 && calls >= m_failAt) throw_failure();
    }
    int calls = 0;

private:
    Body m_body;
    int m_failAt;
};

bool sameBits(const vnl_vector<double>& a, const vnl_vector<double>& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data_block(), b.data_block(), a.size() * sizeof(double)) == 0;
}

// The library minimiser and ours from the same start on fresh copies of the
// function: the same x bit for bit, after the same evaluations.
void expectSameFit(const std::function<Residuals()>& make, const vnl_vector<double>& start,
                   const std::function<void(vnl_levenberg_marquardt&)>& configure,
                   const std::string& name) {
    Residuals theirs = make(), ours = make();
    vnl_levenberg_marquardt library(theirs);
    if (configure) configure(library);
    vnl_vector<double> want = start, got = start;
    library.minimize_without_gradient(want);
    // The library evaluates once more at the end, for its final error.
    const int theirCalls = theirs.calls - 1;
    vnl_levenberg_marquardt settings(ours);
    if (configure) configure(settings);
    EXPECT_TRUE(minimiseLikeLevenbergMarquardt(ours, got, settings)) << name;
    EXPECT_TRUE(sameBits(got, want)) << name;
    EXPECT_EQ(ours.calls, theirCalls) << name;
}

// y = a exp(-b t) + c with noise, from starts near and far.
Residuals decay(const std::vector<double>& t, const std::vector<double>& y, int failAt = -1) {
    return Residuals(
        3, unsigned(t.size()),
        [t, y](const vnl_vector<double>& x, vnl_vector<double>& fx) {
            for (std::size_t i = 0; i < t.size(); ++i)
                fx[unsigned(i)] = x[0] * std::exp(-x[1] * t[i]) + x[2] - y[i];
        },
        failAt);
}

}  // namespace

// Curve fits of several shapes and starts, exact data, a run cut short by
// the evaluation limit, and a function that reports a failure part way.
TEST(LeastSquaresFit, FollowsTheLibraryMinimiserBitForBit) {
    std::mt19937_64 g(7);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::vector<double> t, y, exact;
    for (int i = 0; i < 40; ++i) {
        t.push_back(0.1 * i);
        exact.push_back(2.0 * std::exp(-1.3 * t.back()) + 0.5);
        y.push_back(exact.back() + noise(g));
    }
    const double starts[][3] = {
        {1.0, 1.0, 0.0}, {5.0, 0.1, -2.0}, {-1.0, 3.0, 1.0}, {2.0, 1.3, 0.5}, {0.0, 0.0, 0.0}};
    for (const auto& s : starts) {
        const vnl_vector<double> start(s, 3);
        expectSameFit([&] { return decay(t, y); }, start, nullptr, "decay");
        expectSameFit([&] { return decay(t, exact); }, start, nullptr, "exact decay");
        expectSameFit([&] { return decay(t, y); }, start,
                      [](vnl_levenberg_marquardt& m) { m.set_max_function_evals(9); },
                      "evaluation limit");
        expectSameFit([&] { return decay(t, y); }, start,
                      [](vnl_levenberg_marquardt& m) {
                          m.set_f_tolerance(1e-4);
                          m.set_x_tolerance(1e-3);
                      },
                      "loose tolerances");
        expectSameFit([&] { return decay(t, y, 13); }, start, nullptr, "failure");
    }
    // Rosenbrock's valley as residuals, and a problem with as many residuals
    // as unknowns.
    const auto valley = [] {
        return Residuals(2, 2, [](const vnl_vector<double>& x, vnl_vector<double>& fx) {
            fx[0] = 10.0 * (x[1] - x[0] * x[0]);
            fx[1] = 1.0 - x[0];
        });
    };
    for (const auto& s : {std::vector<double>{-1.2, 1.0}, std::vector<double>{3.0, -4.0}})
        expectSameFit(valley, vnl_vector<double>(s.data(), 2), nullptr, "valley");
}

// The two refinements of the fundamental matrix, on noisy general pairs with
// outliers and from perturbed starts.
TEST(LeastSquaresFit, FollowsTheLibraryOnFundamentalMatrixRefinements) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        Pair pair(Motion::General, 80, 0.2, 0.5, seed);
        FeatureMatchList& matches = pair.matchList();
        std::mt19937_64 g(seed);
        std::normal_distribution<double> d(0.0, 0.05);
        vnl_vector<double> start(9);
        for (unsigned i = 0; i < 9; ++i) start[i] = std::sin(double(seed + i)) + d(g);
        FundamentalMatrixLeastSquaresFunction errors(&matches);
        const auto make = [&] {
            return Residuals(
                9, unsigned(matches.size()),
                [&](const vnl_vector<double>& x, vnl_vector<double>& fx) { errors.f(x, fx); });
        };
        expectSameFit(make, start, nullptr, "least squares " + std::to_string(seed));
    }
}

TEST(LeastSquaresFit, RefusesWhatTheLibraryRefuses) {
    Residuals few(3, 2, [](const vnl_vector<double>&, vnl_vector<double>& fx) { fx.fill(1.0); });
    vnl_levenberg_marquardt settings(few);
    vnl_vector<double> x(3, 0.25);
    EXPECT_FALSE(minimiseLikeLevenbergMarquardt(few, x, settings));
    EXPECT_EQ(x, vnl_vector<double>(3, 0.25));
    EXPECT_EQ(few.calls, 0);
    Residuals right(2, 4, [](const vnl_vector<double>&, vnl_vector<double>& fx) { fx.fill(1.0); });
    vnl_vector<double> wrongSize(3, 0.25);
    EXPECT_FALSE(minimiseLikeLevenbergMarquardt(right, wrongSize, settings));
    EXPECT_EQ(right.calls, 0);
}
