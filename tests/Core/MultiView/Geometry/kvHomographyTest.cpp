#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <vnl/algo/vnl_svd.h>

#include "kvHomography.h"
#include "kvMpUtilPthread.h"
#include "kvSyntheticPair.h"

using namespace Halden::MultiView;
using Synthetic::Motion;
using Synthetic::Pair;

namespace {

// H of the pair's plane (or rotation) in normalised coordinates, unit norm.
vnl_matrix<double> trueHomography(const Pair& pair) {
    vnl_matrix<double> K(3, 3, 0.0);
    K(0, 0) = 1.5, K(1, 1) = 1.5, K(2, 2) = 1.0;
    vnl_matrix<double> A = pair.R;
    if (pair.motion == Motion::Plane) {
        // Plane n^T X = 1 with Z = 6 + 0.4 X - 0.3 Y.
        const double n[3] = {-0.4 / 6.0, 0.3 / 6.0, 1.0 / 6.0};
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned c = 0; c < 3; ++c) A(r, c) += pair.t[r] * n[c];
    }
    vnl_matrix<double> Kinv(3, 3, 0.0);
    Kinv(0, 0) = 1 / 1.5, Kinv(1, 1) = 1 / 1.5, Kinv(2, 2) = 1.0;
    vnl_matrix<double> H = K * A * Kinv;
    return H / H.frobenius_norm();
}

// Equal up to scale (and sign).
void expectSameUpToScale(const vnl_matrix<double>& A, const vnl_matrix<double>& B, double tol) {
    const vnl_matrix<double> a = A / A.frobenius_norm();
    vnl_matrix<double> b = B / B.frobenius_norm();
    double dot = 0.0;
    for (unsigned i = 0; i < 9; ++i) dot += a.data_block()[i] * b.data_block()[i];
    if (dot < 0) b *= -1.0;
    for (unsigned i = 0; i < 9; ++i) EXPECT_NEAR(a.data_block()[i], b.data_block()[i], tol) << i;
}

struct Outcome {
    bool ok = false;
    vnl_matrix<double> H;
    FeatureMatchList inliers, outliers;
};

Outcome runCalculator(Pair& pair, int threads, int iterations) {
    Halden::Thread::setProcessorCount(threads);
    HomographyCalculator calculator;
    calculator.setMatches(&pair.matchList());
    Outcome run;
    calculator.inliers = &run.inliers;
    calculator.outliers = &run.outliers;
    calculator.iterations = iterations;
    run.ok = calculator.calculate();
    run.H = calculator.homography;
    return run;
}

}  // namespace

TEST(HomographyCalculator, FreshCalculatorAndTooFewMatches) {
    HomographyCalculator calculator;
    EXPECT_EQ(calculator.iterations, 400);
    EXPECT_EQ(calculator.threshold, double(3.0f / 414720.0f));
    EXPECT_FALSE(calculator.calculated);

    Pair pair(Motion::Plane, 3, 0.0, 0.0);
    FeatureMatchList inliers;
    calculator.inliers = &inliers;
    calculator.setMatches(&pair.matchList());
    EXPECT_FALSE(calculator.calculate());
    vnl_matrix<double> I(3, 3);
    I.set_identity();
    EXPECT_EQ(calculator.homography, I);
    calculator.setHomography(I * 2.0);
    EXPECT_EQ(calculator.homography, I);  // ignored below 4 matches
    EXPECT_FALSE(calculator.calculated);
}

// Four exact correspondences: the true H up to scale; the refinement (5 or
// more inliers) does not run, so the four-point solution stands.
TEST(HomographyCalculator, FourExactCorrespondencesGiveTheTrueHomography) {
    Pair pair(Motion::Plane, 0, 0.0, 0.0);
    const vnl_matrix<double> truth = trueHomography(pair);
    const double corners[4][2] = {{-0.6, -0.5}, {0.7, -0.4}, {0.5, 0.6}, {-0.5, 0.4}};
    for (const auto& p : corners) {
        double q[3];
        for (unsigned r = 0; r < 3; ++r)
            q[r] = truth(r, 0) * p[0] + truth(r, 1) * p[1] + truth(r, 2);
        const double qn[2] = {q[0] / q[2], q[1] / q[2]};
        pair.addTrack(p, qn);
    }
    const Outcome run = runCalculator(pair, 1, 400);
    ASSERT_TRUE(run.ok);
    EXPECT_NEAR(run.H.frobenius_norm(), 1.0, 1e-12);
    // Positions are rounded to 1/1000 pixel.
    expectSameUpToScale(run.H, truth, 1e-5);
    EXPECT_EQ(run.inliers.size(), 4u);
    EXPECT_TRUE(run.outliers.empty());
    EXPECT_EQ(runCalculator(pair, 8, 400).H, run.H);
}

namespace {

double meanTransferError(const vnl_matrix<double>& H, Pair& pair, bool inliersOnly) {
    double sum = 0.0;
    int n = 0;
    for (size_t i = 0; i < pair.matchList().size(); ++i) {
        if (inliersOnly && pair.isOutlier[i]) continue;
        const FeatureMatch& m = *pair.matchList()[i];
        sum += HomographyCalculator::transferError(H.data_block(), m.feature1->normalisedPosition,
                                                   m.feature2->normalisedPosition);
        ++n;
    }
    return sum / n;
}

}  // namespace

// 8 threads draw the same 200 samples as one; the estimate fits the true
// inliers about as well as the true homography does.
TEST(HomographyCalculator, RobustEstimateWithOutliersAndThreadIndependence) {
    Pair pair(Motion::Rotation, 100, 0.3, 0.5);
    const Outcome one = runCalculator(pair, 1, 200);
    const Outcome eight = runCalculator(pair, 8, 200);
    ASSERT_TRUE(one.ok && eight.ok);
    EXPECT_EQ(one.H, eight.H);
    EXPECT_EQ(one.inliers, eight.inliers);
    EXPECT_EQ(one.outliers, eight.outliers);

    const vnl_matrix<double> truth = trueHomography(pair);
    EXPECT_LT(meanTransferError(one.H, pair, true), 1.3 * meanTransferError(truth, pair, true));
    int falseIn = 0;
    for (FeatureMatch* m : one.inliers) {
        const size_t i = std::find(pair.matchList().begin(), pair.matchList().end(), m) -
                         pair.matchList().begin();
        falseIn += pair.isOutlier[i];
    }
    EXPECT_LE(falseIn, 1);
    // Two-dimensional transfer with 0.5 pixel of noise in both images against
    // a threshold of about one pixel: roughly half of the true inliers pass.
    EXPECT_GE(int(one.inliers.size()) - falseIn, 25);
    EXPECT_EQ(one.inliers.size() + one.outliers.size(), pair.matchList().size());

    // On 16 threads, which do not divide them, the same 200 samples: the
    // first eight threads draw 13, the others 12.
    for (const int threads : {3, 7, 16}) {
        const Outcome many = runCalculator(pair, threads, 200);
        EXPECT_EQ(many.H, one.H) << threads;
        EXPECT_EQ(many.inliers, one.inliers) << threads;
    }
}

// A thread record without a homography is never chosen: no samples leave
// every record empty; there is then no estimate: the homography and the
// lists stay as they were and calculate fails.
TEST(HomographyCalculator, EmptyThreadRecordsAreNeverChosen) {
    Pair pair(Motion::Plane, 30, 0.0, 0.0);
    Halden::Thread::setProcessorCount(8);
    HomographyCalculator calculator;
    FeatureMatchList inliers;
    calculator.inliers = &inliers;
    calculator.setMatches(&pair.matchList());
    calculator.iterations = 0;
    std::vector<HomographyCalculator::Record> records(8);
    calculator.Halden::Thread::Forker<HomographyCalculator>::run(
        &HomographyCalculator::ransacWorker, records);
    for (const auto& record : records) EXPECT_TRUE(record.h.empty());
    calculator.homography(0, 2) = 0.25;
    const vnl_matrix<double> before = calculator.homography;
    EXPECT_FALSE(calculator.runRansac());
    EXPECT_EQ(calculator.homography, before);
    inliers.push_back(nullptr);
    EXPECT_FALSE(calculator.calculate());  // no estimate, and it says so
    EXPECT_FALSE(calculator.calculated);
    EXPECT_EQ(calculator.homography, before);
    EXPECT_EQ(inliers.size(), 1u);
    inliers.clear();

    // Every match at one position: each four-point system is singular, and
    // its solution just scores badly.
    Pair same(Motion::Plane, 0, 0.0, 0.0);
    for (int i = 0; i < 6; ++i) {
        const double p[2] = {0.1, 0.2}, q[2] = {0.3, -0.1};
        same.addTrack(p, q);
    }
    HomographyCalculator degenerate;
    degenerate.setMatches(&same.matchList());
    degenerate.inliers = &inliers;
    degenerate.iterations = 16;
    degenerate.calculate();
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_TRUE(std::isfinite(degenerate.homography.data_block()[i]));
}

// Verified tracks come first: the verified matches of one plane outweigh a
// majority of matches on a second plane.
TEST(HomographyCalculator, VerifiedInlierCountComesFirst) {
    Pair plane(Motion::Plane, 40, 0.0, 0.0);
    // A second motion for most of the matches: shift the second positions.
    for (size_t i = 0; i < plane.tracks.size(); ++i) {
        if (i % 5 < 2) continue;
        Feature* f2 = plane.tracks[i]->getFeature(plane.c2.get());
        f2->setPosition(GmVec2(f2->position.x + 30.0f, f2->position.y - 12.0f));
    }
    for (size_t i = 0; i < plane.tracks.size(); ++i) plane.tracks[i]->verified = i % 5 < 2;
    const Outcome run = runCalculator(plane, 2, 400);
    ASSERT_TRUE(run.ok);
    expectSameUpToScale(run.H, trueHomography(plane), 1e-4);
    EXPECT_EQ(run.inliers.size(), 16u);
}

TEST(HomographyCalculator, ScoreAndPixelConversion) {
    Pair pair(Motion::Plane, 20, 0.0, 0.0);
    HomographyCalculator calculator;
    FeatureMatchList inliers, outliers;
    calculator.inliers = &inliers;
    calculator.outliers = &outliers;
    calculator.setMatches(&pair.matchList());
    calculator.setHomography(trueHomography(pair));
    EXPECT_TRUE(calculator.calculated);
    EXPECT_EQ(inliers.size(), 20u);
    const double n = 20.0;
    EXPECT_NEAR(calculator.score(), 2.0 * n * std::log(4.0) + 8.0 * std::log(4.0 * n), 1e-3);

    // The pixel form maps pixel positions as the normalised form maps
    // normalised ones.
    vnl_matrix<double> Hp;
    calculator.toPixelCoordinates(Hp, 0, 0, 719, 575);
    for (FeatureMatch* m : pair.matchList()) {
        const double p[3] = {m->feature1->position.x, m->feature1->position.y, 1.0};
        double q[3];
        for (unsigned r = 0; r < 3; ++r) q[r] = Hp(r, 0) * p[0] + Hp(r, 1) * p[1] + Hp(r, 2);
        EXPECT_NEAR(q[0] / q[2], m->feature2->position.x, 2e-3);
        EXPECT_NEAR(q[1] / q[2], m->feature2->position.y, 2e-3);
    }
}

TEST(HomographyCalculator, StandAloneRefinementsConvergeFromAPerturbedStart) {
    Pair pair(Motion::Plane, 12, 0.0, 0.0);
    const vnl_matrix<double> truth = trueHomography(pair);
    vnl_matrix<double> H = truth;
    H(0, 2) += 0.01;
    H(1, 0) -= 0.005;
    ASSERT_TRUE(refineHomography(H, pair.matchList()));
    expectSameUpToScale(H, truth, 5e-5);  // the start was 1e-2 off

    std::vector<GmVec2> first, second;
    for (FeatureMatch* m : pair.matchList()) {
        first.push_back(m->feature1->normalisedPosition);
        second.push_back(m->feature2->normalisedPosition);
    }
    Matrix33 F(truth.data_block());
    F(2, 0) += 0.01;
    ASSERT_TRUE(refineHomographyFromPoints(F, first, second));
    expectSameUpToScale(F.as_ref(), truth, 5e-5);

    FeatureMatchList four(pair.matchList().begin(), pair.matchList().begin() + 4);
    const vnl_matrix<double> kept = H;
    EXPECT_FALSE(refineHomography(H, four));
    EXPECT_EQ(H, kept);
    second.pop_back();
    EXPECT_FALSE(refineHomographyFromPoints(F, first, second));
}

// A stop request: the homography stays, calculate fails and calculated stays
// clear, so a later run estimates afresh.
TEST(HomographyCalculator, InterruptionKeepsTheHomography) {
    Halden::Thread::setProcessorCount(4);
    Pair pair(Motion::Plane, 20, 0.0, 0.0);
    KvInterruptor stop;
    stop.state = 1;
    HomographyCalculator calculator;
    FeatureMatchList inliers;
    calculator.inliers = &inliers;
    calculator.setMatches(&pair.matchList());
    calculator.interruptor = &stop;
    EXPECT_FALSE(calculator.calculate());
    EXPECT_FALSE(calculator.calculated);
    vnl_matrix<double> I(3, 3);
    I.set_identity();
    EXPECT_EQ(calculator.homography, I);

    stop.state = 0;
    EXPECT_TRUE(calculator.calculate());
    expectSameUpToScale(calculator.homography, trueHomography(pair), 1e-4);
}
