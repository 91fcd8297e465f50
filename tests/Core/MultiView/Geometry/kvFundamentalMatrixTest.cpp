#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <vnl/algo/vnl_rpoly_roots.h>
#include <vnl/algo/vnl_svd.h>

#include "kvFundamentalMatrix.h"
#include "kvMpUtilPthread.h"
#include "kvSyntheticPair.h"
#include "kvTwoViewSolvers.h"

using namespace Halden::MultiView;
using Synthetic::Motion;
using Synthetic::Pair;

namespace {

const double kThreshold = double(3.0f / (720.0f * 576.0f));

struct Estimate {
    bool ok = false;
    Matrix33 F;
    FeatureMatchList inliers, outliers;
};

Estimate estimate(Pair& pair, int threads, int iterations = 900) {
    Halden::Thread::setProcessorCount(threads);
    Estimate e;
    e.F.set_identity();
    FundamentalMatrixCalculator calculator(2000, kThreshold);
    calculator.iterations = iterations;
    calculator.setMatches(pair.matchList());
    calculator.inliers = &e.inliers;
    calculator.outliers = &e.outliers;
    e.ok = calculator.calculate(e.F);
    return e;
}

}  // namespace

// The estimate on a general scene with 30 % wrong matches: unit norm, rank 2,
// and the split recovers the true inliers. The split is made under the robust
// estimate, before the refinements (which work on it): calculateRobust shows
// it is exactly the Sampson test under that estimate.
TEST(FundamentalMatrixCalculator, RobustEstimateOfNoisyPairWithOutliers) {
    Pair pair(Motion::General, 120, 0.3, 0.5);
    const Estimate e = estimate(pair, 4);
    ASSERT_TRUE(e.ok);

    EXPECT_NEAR(e.F.frobenius_norm(), 1.0, 1e-12);
    vnl_svd<double> svd(e.F.as_ref(), 0.0);
    EXPECT_LT(svd.W(2), 1e-12 * svd.W(0));
    EXPECT_GT(svd.W(1), 1e-3 * svd.W(0));

    // 0.5 pixel of noise in both images against a threshold of about one
    // pixel: most, not all, true inliers pass.
    int trueIn = 0, falseIn = 0;
    for (size_t i = 0; i < pair.matchList().size(); ++i) {
        const bool in = sampsonError(*pair.matchList()[i], e.F) < kThreshold;
        if (in && !pair.isOutlier[i]) ++trueIn;
        if (in && pair.isOutlier[i]) ++falseIn;
    }
    EXPECT_GE(trueIn, 68);  // of 84
    EXPECT_LE(falseIn, 3);  // a random point can fall near its epipolar line

    Halden::Thread::setProcessorCount(4);
    FundamentalMatrixCalculator calculator(900, kThreshold);
    FeatureMatchList inliers, outliers;
    calculator.inliers = &inliers;
    calculator.outliers = &outliers;
    calculator.setMatches(pair.matchList());
    Matrix33 F;
    F.set_identity();
    ASSERT_TRUE(calculator.calculateRobust(F));
    FeatureMatchList expectedIn, expectedOut;
    double u[9];
    for (unsigned i = 0; i < 9; ++i) u[i] = F.data_block()[i] / F.frobenius_norm();
    for (FeatureMatch* m : pair.matchList())
        (sampsonError(*m, u) < kThreshold ? expectedIn : expectedOut).push_back(m);
    EXPECT_EQ(inliers, expectedIn);
    EXPECT_EQ(outliers, expectedOut);
    EXPECT_EQ(inliers, e.inliers);  // the same split as calculate's
}

TEST(FundamentalMatrixCalculator, OneAndFourThreadsAreBitIdentical) {
    Pair pair(Motion::General, 100, 0.3, 0.5);
    const Estimate one = estimate(pair, 1);
    const Estimate four = estimate(pair, 4);
    ASSERT_TRUE(one.ok && four.ok);
    for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(one.F.data_block()[i], four.F.data_block()[i]);
    EXPECT_EQ(one.inliers, four.inliers);
}

// The samples drawn are the calculator's iterations whatever the thread
// count, none left over when the count does not divide them: the robust
// estimate of any count is one thread's, bit for bit, also with fewer
// samples than threads.
TEST(FundamentalMatrixCalculator, EveryThreadCountDrawsTheSameSamples) {
    Pair pair(Motion::General, 100, 0.4, 0.5, 5u);
    auto robust = [&](int threads, int iterations) {
        Halden::Thread::setProcessorCount(threads);
        FundamentalMatrixCalculator calculator(iterations, kThreshold);
        calculator.setMatches(pair.matchList());
        Matrix33 F;
        F.set_identity();
        EXPECT_TRUE(calculator.calculateRobust(F));
        return F;
    };
    for (const int iterations : {5, 13, 30, 61, 900}) {
        const Matrix33 one = robust(1, iterations);
        for (const int threads : {3, 4, 7, 8, 15}) {
            const Matrix33 many = robust(threads, iterations);
            EXPECT_EQ(std::memcmp(one.data_block(), many.data_block(), 9 * sizeof(double)), 0)
                << iterations << " samples on " << threads << " threads";
        }
    }
    Halden::Thread::setProcessorCount(4);
}

// GRIC: 3 n ln 4 + 7 ln 4n for matches that fit exactly; every outlier adds
// at most 2.
TEST(FundamentalMatrixCalculator, GricOfExactMatchesAndOfAnOutlier) {
    Pair pair(Motion::General, 40, 0.0, 0.0);
    FundamentalMatrixCalculator calculator(2000, kThreshold);
    FeatureMatchList& list = pair.matchList();
    calculator.setMatches(list);
    ProjectionMatrix P1, P2;
    P1.set(pair.projection1());
    P2.set(pair.projection2());
    Matrix33 F;
    fundamentalFromProjections(F, P1, P2);
    const double n = double(list.size());
    const double exact = 3.0 * n * std::log(4.0) + 7.0 * std::log(4.0 * n);
    // Positions carry the 1/1000-pixel rounding only.
    EXPECT_NEAR(calculator.gric(F), exact, 1e-3);
    EXPECT_NEAR(calculator.gric(F * 1e3), exact, 1e-3);  // scale-free

    FeatureMatch moved(list[0]->feature1, list[1]->feature2, 0);
    list.push_back(&moved);
    calculator.setMatches(list);
    const double withOutlier = calculator.gric(F);
    const double m = n + 1.0;
    const double base = 3.0 * m * std::log(4.0) + 7.0 * std::log(4.0 * m);
    EXPECT_GT(withOutlier, base + 1.0);
    EXPECT_LE(withOutlier, base + 2.0 + 1e-3);
    list.pop_back();
}

// Below 7 matches nothing is estimated. No iterations leave every thread's
// slot empty; without verified tracks there is no linear estimate either, so
// there is no estimate at all: F and the lists stay as they were and
// calculate says so.
TEST(FundamentalMatrixCalculator, TooFewMatchesOrNoCandidateGiveNoEstimate) {
    Pair pair(Motion::General, 30, 0.0, 0.5);
    FeatureMatchList six(pair.matchList().begin(), pair.matchList().begin() + 6);
    FundamentalMatrixCalculator calculator(2000, kThreshold);
    FeatureMatchList inliers{pair.matchList()[7]};
    calculator.inliers = &inliers;
    calculator.setMatches(six);
    Matrix33 F;
    F.set_identity();
    EXPECT_FALSE(calculator.calculate(F));
    EXPECT_EQ(F, Matrix33().set_identity());
    EXPECT_EQ(inliers.size(), 1u);

    Halden::Thread::setProcessorCount(8);
    calculator.setMatches(pair.matchList());
    calculator.iterations = 0;
    std::vector<FundamentalMatrixCalculator::Candidate> slots(8);
    calculator.Halden::Thread::Forker<FundamentalMatrixCalculator>::run(
        &FundamentalMatrixCalculator::ransacWorker, slots);
    for (const auto& slot : slots) EXPECT_FALSE(slot.filled);
    EXPECT_FALSE(calculator.robustEstimate(F));
    EXPECT_FALSE(calculator.calculate(F));
    EXPECT_FALSE(calculator.calculateRobust(F));
    EXPECT_EQ(F, Matrix33().set_identity());
    EXPECT_EQ(inliers.size(), 1u);

    // With 8 verified tracks the linear estimate is one.
    for (int i = 0; i < 8; ++i) pair.tracks[i]->verified = true;
    calculator.setMatches(pair.matchList());
    EXPECT_TRUE(calculator.calculate(F));
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_LT(sampsonError(*pair.matchList()[i], F), 4.0 * kThreshold);
}

// The inlier count over user-verified tracks comes first: most of the second
// positions are shifted by a constant, a coherent second motion that wins
// without verified tracks; with the minority verified, their motion wins.
TEST(FundamentalMatrixCalculator, VerifiedTracksDecideAgainstAWrongMajority) {
    Pair pair(Motion::General, 60, 0.0, 0.0);
    for (size_t i = 0; i < pair.tracks.size(); ++i) {
        if (i % 5 < 2) continue;
        Feature* f2 = pair.tracks[i]->getFeature(pair.c2.get());
        f2->setPosition(GmVec2(f2->position.x + 30.0f, f2->position.y - 12.0f));
    }
    auto majorityInliers = [&](const Matrix33& F) {
        int n = 0;
        for (size_t i = 0; i < pair.tracks.size(); ++i)
            n += i % 5 >= 2 && sampsonError(*pair.matchList()[i], F) < kThreshold;
        return n;
    };
    const Estimate unverified = estimate(pair, 2, 400);
    ASSERT_TRUE(unverified.ok);
    EXPECT_EQ(majorityInliers(unverified.F), 36);

    for (size_t i = 0; i < pair.tracks.size(); ++i) pair.tracks[i]->verified = i % 5 < 2;
    const Estimate verified = estimate(pair, 2, 400);
    ASSERT_TRUE(verified.ok);
    for (size_t i = 0; i < pair.tracks.size(); i += 5) {
        EXPECT_LT(sampsonError(*pair.matchList()[i], verified.F), kThreshold) << i;
        EXPECT_LT(sampsonError(*pair.matchList()[i + 1], verified.F), kThreshold) << i + 1;
    }
    EXPECT_LT(majorityInliers(verified.F), 5);
}

TEST(FundamentalMatrixCalculator, SevenPointSolutionsSatisfyTheirSample) {
    Pair pair(Motion::General, 7, 0.0, 0.0);
    FundamentalMatrixCalculator calculator(2000, kThreshold);
    vnl_matrix<double> A(7, 9);
    Matrix33 solutions[3];
    const int n = calculator.sevenPoint(pair.matchList().data(), A, solutions);
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 3);
    for (int k = 0; k < n; ++k) {
        vnl_svd<double> svd(solutions[k].as_ref(), 0.0);
        EXPECT_LT(svd.W(2), 1e-9 * svd.W(0));  // det = 0
        for (FeatureMatch* m : pair.matchList()) EXPECT_LT(sampsonError(*m, solutions[k]), 1e-16);
    }

    // The cubic is det(a F1 + (1 - a) F2) for any pair of matrices.
    Matrix33 F1, F2;
    for (unsigned i = 0; i < 9; ++i)
        F1.data_block()[i] = std::sin(i + 1.0), F2.data_block()[i] = std::cos(3.0 * i);
    double c[4];
    FundamentalMatrixCalculator::sevenPointCubic(F1, F2, c);
    for (double a : {-1.5, 0.0, 0.3, 2.0}) {
        const Matrix33 M = F1 * a + F2 * (1.0 - a);
        vnl_matrix<double> Mr = M.as_ref();
        const double det = Mr(0, 0) * (Mr(1, 1) * Mr(2, 2) - Mr(1, 2) * Mr(2, 1)) -
                           Mr(0, 1) * (Mr(1, 0) * Mr(2, 2) - Mr(1, 2) * Mr(2, 0)) +
                           Mr(0, 2) * (Mr(1, 0) * Mr(2, 1) - Mr(1, 1) * Mr(2, 0));
        EXPECT_NEAR(((c[0] * a + c[1]) * a + c[2]) * a + c[3], det, 1e-12);
    }
}

namespace {

// The seven-point solutions of the full decomposition of the zero-padded
// 9 x 9 system, from vnl_svd's V.
int sevenPointByFullSvd(FeatureMatch* const sample[7], Matrix33 solutions[3]) {
    vnl_matrix<double> square(9, 9, 0.0);
    for (unsigned j = 0; j < 7; ++j) {
        const GmVec2& p = sample[j]->feature1->normalisedPosition;
        const GmVec2& q = sample[j]->feature2->normalisedPosition;
        const double x1 = p.x, y1 = p.y, x2 = q.x, y2 = q.y;
        const double row[9] = {x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1, 1.0};
        for (unsigned k = 0; k < 9; ++k) square(j, k) = row[k];
    }
    vnl_svd<double> svd(square, 0.0);
    Matrix33 F1, F2;
    for (unsigned i = 0; i < 9; ++i) {
        F1.data_block()[i] = svd.V(i, 7);
        F2.data_block()[i] = svd.V(i, 8);
    }
    double c[4];
    FundamentalMatrixCalculator::sevenPointCubic(F1, F2, c);
    if (c[0] == 0.0) return 0;
    vnl_rpoly_roots roots(vnl_vector<double>(c, 4));
    int written = 0;
    for (unsigned i = 0; i < roots.real().size() && written < 3; ++i) {
        if (!(std::fabs(roots.imag(i)) < 1e-12)) continue;
        const double alpha = roots.real(i);
        for (unsigned e = 0; e < 9; ++e)
            solutions[written].data_block()[e] =
                alpha * F1.data_block()[e] + (1.0 - alpha) * F2.data_block()[e];
        ++written;
    }
    return written;
}

}  // namespace

// The sampler decomposes without forming U; its solutions are bit for bit
// those of the full decomposition, on general, noisy and degenerate samples
// (a repeated match, a planar scene).
TEST(FundamentalMatrixCalculator, SevenPointSolutionsAreThoseOfTheFullDecomposition) {
    Pair general(Motion::General, 60, 0.3, 0.5, 7u);
    Pair plane(Motion::Plane, 60, 0.0, 0.0, 7u);
    FundamentalMatrixCalculator calculator(2000, kThreshold);
    vnl_matrix<double> A(7, 9);
    int compared = 0;
    for (Pair* pair : {&general, &plane}) {
        const FeatureMatchList& pool = pair->matchList();
        for (unsigned start = 0; start + 7 <= pool.size(); start += 3) {
            FeatureMatch* sample[7];
            for (unsigned j = 0; j < 7; ++j) sample[j] = pool[start + j];
            if (start % 2) sample[6] = sample[0];
            Matrix33 got[3], expected[3];
            const int n = calculator.sevenPoint(sample, A, got);
            ASSERT_EQ(n, sevenPointByFullSvd(sample, expected)) << start;
            for (int k = 0; k < n; ++k)
                EXPECT_EQ(
                    std::memcmp(got[k].data_block(), expected[k].data_block(), 9 * sizeof(double)),
                    0)
                    << start << " " << k;
            compared += n;
        }
    }
    EXPECT_GT(compared, 20);
}

// The samples solved four decompositions at a time: each one's solutions
// bit for bit those it has alone, for batches of every length up to nine,
// with degenerate samples (a repeated match, a planar scene) and one whose
// rows overflow among them.
TEST(FundamentalMatrixCalculator, SevenPointsInBatchesAreEachSamplesSolutions) {
    Pair general(Motion::General, 60, 0.3, 0.5, 11u);
    Pair plane(Motion::Plane, 60, 0.0, 0.0, 11u);
    general.matchList()[5]->feature2->normalisedPosition.x = 1e300;
    FundamentalMatrixCalculator calculator(2000, kThreshold);
    vnl_matrix<double> A(7, 9);
    std::vector<std::vector<FeatureMatch*>> samples;
    for (Pair* pair : {&general, &plane}) {
        const FeatureMatchList& pool = pair->matchList();
        for (unsigned start = 0; start + 7 <= pool.size(); start += 4) {
            std::vector<FeatureMatch*> sample(pool.begin() + start, pool.begin() + start + 7);
            if (start % 3 == 1) sample[6] = sample[1];
            samples.push_back(sample);
        }
    }
    int compared = 0, overflowed = 0;
    for (int n = 1; n <= 9; ++n)
        for (std::size_t first = 0; first + std::size_t(n) <= samples.size(); first += 5) {
            FeatureMatch* rows[9][7];
            for (int b = 0; b < n; ++b)
                for (int j = 0; j < 7; ++j) rows[b][j] = samples[first + std::size_t(b)][j];
            Matrix33 got[9][3];
            int made[9];
            calculator.sevenPoints(rows, n, got, made);
            for (int b = 0; b < n; ++b) {
                Matrix33 alone[3];
                const int want = calculator.sevenPoint(rows[b], A, alone);
                ASSERT_EQ(made[b], want) << n << " " << first << " " << b;
                if (want == 0) ++overflowed;
                for (int k = 0; k < want; ++k, ++compared)
                    EXPECT_EQ(std::memcmp(got[b][k].data_block(), alone[k].data_block(),
                                          9 * sizeof(double)),
                              0);
            }
        }
    EXPECT_GT(compared, 100);
    EXPECT_GT(overflowed, 0);
}

// A basis whose cubic spans six hundred decades: the root finder gives up
// on it and finds no root. No solution comes of it, and nothing is printed.
TEST(FundamentalMatrixCalculator, CubicTheRootFinderCannotSolveGivesNoSolution) {
    Matrix33 F1, F2;
    F2.set_identity();
    F2 *= 1e100;
    F1 = F2;
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c)
            if (r != c) F1(r, c) = 1e-100;
    double c[4];
    FundamentalMatrixCalculator::sevenPointCubic(F1, F2, c);
    ASSERT_NE(c[0], 0.0);
    for (double x : c) ASSERT_TRUE(std::isfinite(x));
    Matrix33 solutions[3];
    testing::internal::CaptureStderr();
    const int n = FundamentalMatrixCalculator::sevenPointFromBasis(F1, F2, solutions);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(n, 0);
}

TEST(FundamentalMatrixCalculator, InterruptionLeavesTheMatrix) {
    Halden::Thread::setProcessorCount(4);
    Pair pair(Motion::General, 30, 0.0, 0.0);
    KvInterruptor stop;
    stop.state = 1;
    FundamentalMatrixCalculator calculator(400, kThreshold);
    FeatureMatchList inliers;
    calculator.inliers = &inliers;
    calculator.setMatches(pair.matchList());
    calculator.interruptor = &stop;
    Matrix33 F;
    F.set_identity();
    EXPECT_FALSE(calculator.calculate(F));
    EXPECT_EQ(F, Matrix33().set_identity());
}

// A share drawn in consecutive parts and joined gives the slot the whole
// share gives, bit for bit: for parts that divide the share and parts that
// do not, more parts than samples (empty parts), and with verified tracks,
// where the inlier count decides before the cost.
TEST(FundamentalMatrixCalculator, ShareInPartsJoinsToTheWholeShare) {
    for (const bool verified : {false, true}) {
        Pair pair(Motion::General, 80, 0.3, 0.5, 11u);
        if (verified)
            for (size_t i = 0; i < pair.tracks.size(); i += 3) pair.tracks[i]->verified = true;
        FundamentalMatrixCalculator calculator(2000, kThreshold);
        calculator.iterations = 900;
        calculator.setMatches(pair.matchList());
        for (const int shares : {1, 4, 7}) {
            std::vector<FundamentalMatrixCalculator::Candidate> whole(
                static_cast<std::size_t>(shares));
            for (int s = 0; s < shares; ++s) calculator.ransacShare(whole, s, shares);
            for (const int parts : {1, 2, 3, 5, 1000}) {
                SCOPED_TRACE(testing::Message() << "verified " << verified << " shares " << shares
                                                << " parts " << parts);
                std::vector<FundamentalMatrixCalculator::SamplePart> drawn(
                    static_cast<std::size_t>(parts));
                for (int s = 0; s < shares; ++s) {
                    for (int p = 0; p < parts; ++p)
                        calculator.ransacPart(drawn[std::size_t(p)], s, shares, p, parts);
                    FundamentalMatrixCalculator::Candidate joined;
                    FundamentalMatrixCalculator::joinParts(drawn.data(), parts, joined);
                    ASSERT_EQ(joined.filled, whole[std::size_t(s)].filled) << s;
                    if (joined.filled) {
                        EXPECT_EQ(
                            std::memcmp(joined.F.data_block(), whole[std::size_t(s)].F.data_block(),
                                        9 * sizeof(double)),
                            0)
                            << s;
                    }
                }
            }
        }
    }
}

// A part judges its hypotheses over the pool's positions packed once: the
// cost it reports for its winner is the calculator's own truncated cost of
// that matrix, bit for bit, for pools of every length modulo the block the
// errors are made in; with the usual threshold and one that caps no error,
// so that every error's last bit counts.
TEST(FundamentalMatrixCalculator, PartCostIsTheTruncatedCostOfItsWinner) {
    for (const int n : {9, 16, 61, 80})
        for (const double threshold : {kThreshold, 1e30}) {
            Pair pair(Motion::General, n, 0.3, 0.5, 5u + unsigned(n));
            FundamentalMatrixCalculator calculator(2000, threshold);
            calculator.iterations = 300;
            calculator.setMatches(pair.matchList());
            for (int part = 0; part < 3; ++part) {
                FundamentalMatrixCalculator::SamplePart drawn;
                calculator.ransacPart(drawn, 0, 1, part, 3);
                ASSERT_TRUE(drawn.filled) << n << " matches, part " << part;
                const double cost = calculator.truncatedCost(drawn.F, double(FLT_MAX));
                EXPECT_EQ(std::memcmp(&drawn.cost, &cost, sizeof cost), 0)
                    << n << " matches, part " << part << ": " << drawn.cost << " against " << cost;
            }
        }
}

// The refinements' residuals, evaluated over positions packed by coordinate,
// are each match's one-sided error under the same matrix, bit for bit: the
// nine entries scaled to unit norm, and the seven parameters built into F.
// Odd and even counts cover a vector loop's last lane.
TEST(FundamentalMatrixCalculator, LeastSquaresResidualsAreTheMatchErrors) {
    for (const int count : {9, 40, 41}) {
        SCOPED_TRACE(count);
        Pair pair(Motion::General, count, 0.2, 0.5, 13u);
        const FeatureMatchList& list = pair.matchList();
        vnl_vector<double> x(9);
        for (unsigned i = 0; i < 9; ++i) x[i] = std::sin(1.0 + 2.0 * i);

        FundamentalMatrixLeastSquaresFunction full(&list);
        vnl_vector<double> r(unsigned(list.size()));
        full.f(x, r);
        double norm = 0.0;
        for (unsigned i = 0; i < 9; ++i) norm += x[i] * x[i];
        norm = std::sqrt(norm);
        Matrix33 U;
        for (unsigned i = 0; i < 9; ++i) U.data_block()[i] = x[i] / norm;
        for (std::size_t j = 0; j < list.size(); ++j) {
            const double e = oneSidedEpipolarError(*list[j], U);
            EXPECT_EQ(std::memcmp(&r[unsigned(j)], &e, sizeof e), 0) << j;
        }

        FundamentalMatrixConstrainedLeastSquaresFunction constrained(&list);
        constrained.fixedRow = 1;
        constrained.fixedColumn = 2;
        constrained.freeColumn = 0;
        constrained.dependentColumn = 1;
        constrained.scale = -0.7;
        vnl_vector<double> p(7);
        for (unsigned i = 0; i < 7; ++i) p[i] = std::cos(0.5 + i);
        constrained.f(p, r);
        Matrix33 F;
        constrained.build(p, F);
        for (std::size_t j = 0; j < list.size(); ++j) {
            const double e = oneSidedEpipolarError(*list[j], F);
            EXPECT_EQ(std::memcmp(&r[unsigned(j)], &e, sizeof e), 0) << j;
        }
    }
}
