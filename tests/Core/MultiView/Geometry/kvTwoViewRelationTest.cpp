/*
 * Checks how a two-view relation fits a fundamental matrix F and a homography H to the tracks two
 * cameras share, and how it chooses between them. Pair supplies scenes whose right model is known,
 * and the results are compared with that choice, with the separate estimators, or with the models
 * computed from known projections. Other tests cover which matches are kept and freed, inputs too
 * small to fit, sample counts and reversal. The processor count is global state, so each test that
 * fits sets it first.
 */
#include <pthread.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <vnl/algo/vnl_matrix_inverse.h>

#include "kvFundamentalMatrix.h"
#include "kvHomography.h"
#include "kvMpUtilPthread.h"
#include "kvSyntheticPair.h"
#include "kvTwoViewRelation.h"
#include "kvTwoViewSolvers.h"

using namespace Halden::MultiView;
using Synthetic::Motion;
using Synthetic::Pair;

namespace {

double transfer(const vnl_matrix<double>& H, const FeatureMatch& m) {
    return HomographyCalculator::transferError(H.data_block(), m.feature1->normalisedPosition,
                                               m.feature2->normalisedPosition);
}

// Gives both cameras their true projections. The relation uses known cameras only when both are
// solved, so setting one of them is not enough.
void solveCameras(Pair& pair) {
    pair.c1->setNormalisedProjection(pair.projection1());
    pair.c2->setNormalisedProjection(pair.projection2());
}

}  // namespace

// The model choice on noisy scenes with 30 % wrong matches: F for general
// motion, H for a rotating camera and for a plane. Every coordinate is
// displaced by up to 0.5 pixel of the 720 x 576 frame the thresholds are
// written for.
TEST(TwoViewRelation, FitPrefersTheModelOfTheScene) {
    Halden::Thread::setProcessorCount(4);
    const struct {
        Motion motion;
        bool fundamental;
    } cases[] = {{Motion::General, true}, {Motion::Rotation, false}, {Motion::Plane, false}};
    for (const auto& c : cases) {
        for (uint32_t seed : {3u, 11u}) {
            // With 150 tracks and a fraction of 0.3 there are 45 outliers. Pair spreads them by
            // index: 10 * 45 / 150 = 3, so the first three tracks in each group of ten are wrong.
            Pair pair(c.motion, 150, 0.3, 0.5, seed);
            TwoViewRelation relation(pair.c1.get(), pair.c2.get());
            relation.fit(true, 0.5f);
            SCOPED_TRACE(int(c.motion));
            SCOPED_TRACE(seed);
            EXPECT_EQ(relation.preferFundamental, c.fundamental);
            // The ratio is the homography's score divided by that of F, and a lower score is
            // better. A value above 1 therefore means that F explains the matches better.
            EXPECT_EQ(relation.scoreRatio > 1.0, c.fundamental);
            // useAllTracks: every shared track's match, in camera 1's order.
            ASSERT_EQ(relation.matches.size(), 150u);
            // Pair adds one feature per track to each camera, so equal indices in the two feature
            // lists belong to the same track.
            for (size_t i = 0; i < 150; ++i) {
                EXPECT_EQ(relation.matches[i]->feature1, pair.c1->features[i]);
                EXPECT_EQ(relation.matches[i]->feature2, pair.c2->features[i]);
                EXPECT_EQ(relation.matches[i]->tag, 0);
            }
            EXPECT_NEAR(relation.fundamentalMatrix.frobenius_norm(), 1.0, 1e-9);
            EXPECT_NEAR(relation.homography.frobenius_norm(), 1.0, 1e-9);
        }
    }
}

// The relation fits F and H side by side; each model, flag and score is the
// one its estimator gives alone, bit for bit, whether or not the worker count
// divides the sample counts.
TEST(TwoViewRelation, JointFitMatchesTheEstimatorsAlone) {
    for (const Motion motion : {Motion::General, Motion::Rotation}) {
        Pair pair(motion, 120, 0.3, 0.5, 5u);
        FeatureMatchList collected;
        // These matches belong to the test and are shared by all worker counts, so they are
        // deleted only after the inner loop. The relation collects its own in the same order,
        // which the bitwise comparison depends on.
        for (Feature* f : pair.c1->features)
            collected.push_back(new FeatureMatch(f, f->track->getFeature(pair.c2.get()), 0));
        // At a ratio of 0.5 the homography takes 200 samples, which 3 and 15 do not divide (200 =
        // 3 * 66 + 2 = 15 * 13 + 5). The 900 samples for F are divisible by all four counts.
        for (const int workers : {1, 3, 4, 15}) {
            SCOPED_TRACE(int(motion));
            SCOPED_TRACE(workers);
            Halden::Thread::setProcessorCount(workers);
            TwoViewRelation relation(pair.c1.get(), pair.c2.get());
            relation.fit(true, 0.5f);

            FeatureMatchList fInliers, hInliers;
            FundamentalMatrixCalculator f(2000, double(3.0f / (720.0f * 576.0f)));
            // The separate estimators need the relation's own sample counts, 7 matches per sample
            // for F and 4 for H; with other counts they would draw different samples and could end
            // on another model.
            f.iterations = TwoViewRelation::sampleCount(0.5f, 7);
            f.setMatches(collected);
            f.inliers = &fInliers;
            Matrix33 F;
            F.set_identity();
            EXPECT_EQ(relation.fundamentalEstimated, f.calculate(F));
            HomographyCalculator h;
            h.iterations = TwoViewRelation::sampleCount(0.5f, 4);
            h.setMatches(&collected);
            h.inliers = &hInliers;
            EXPECT_EQ(relation.homographyEstimated, h.calculate());
            const vnl_matrix<double> H = h.homography;
            // Both scores are read after their estimators have run, since they describe the fitted
            // models. The division is written in the same form as the relation's ratio so that
            // even the last bit can agree.
            const double ratio = h.score() / f.gric(F);

            EXPECT_EQ(std::memcmp(relation.fundamentalMatrix.data_block(), F.data_block(),
                                  9 * sizeof(double)),
                      0);
            // An assertion, because memcmp below would read past the buffer if the homography were
            // not 3 x 3.
            ASSERT_EQ(relation.homography.size(), 9u);
            EXPECT_EQ(
                std::memcmp(relation.homography.data_block(), H.data_block(), 9 * sizeof(double)),
                0);
            // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal.
            EXPECT_EQ(std::memcmp(&relation.scoreRatio, &ratio, sizeof ratio), 0);
        }
        for (FeatureMatch* m : collected) delete m;
    }
}

// The fundamental-only fit gives what the full fit gives of F, bit for bit,
// with the same matches in the same order (invalid tracks and untracked
// features among the candidates, collected in several blocks), on estimated
// and on known cameras; the homography fields stay as they were. So does
// the fit that refines F beside the caller's work, which runs once, on the
// calling thread, in every case.
TEST(TwoViewRelation, FundamentalOnlyFitIsTheFullFitsFundamentalPart) {
    for (const Motion motion : {Motion::General, Motion::Rotation}) {
        for (const bool known : {false, true}) {
            Pair pair(motion, 130, 0.3, 0.5, 9u);
            // Marks 26 of the 130 tracks invalid. They still give matches here, as fitFundamental
            // takes the same tracks as a full fit with useAllTracks; hence the 130 expected below.
            for (size_t i = 0; i < pair.tracks.size(); i += 5) pair.tracks[i]->valid = false;
            // The untracked feature gives no match, and it shifts all later features of camera 1
            // by one place. Camera 2's list is not shifted, so matches have to be found through
            // the tracks and not by index.
            pair.c1->features.insert(pair.c1->features.begin() + 40, new Feature(pair.c1.get()));
            if (known) solveCameras(pair);
            for (const int workers : {1, 3, 4, 15}) {
                SCOPED_TRACE(int(motion));
                SCOPED_TRACE(known);
                SCOPED_TRACE(workers);
                Halden::Thread::setProcessorCount(workers);
                TwoViewRelation full(pair.c1.get(), pair.c2.get());
                full.useKnownCameras = known;
                full.fit(true, 0.5f);
                TwoViewRelation alone(pair.c1.get(), pair.c2.get());
                alone.useKnownCameras = known;
                // Values a fit would be unlikely to produce are placed in the homography fields
                // beforehand, so that the checks at the end can tell whether fitFundamental wrote
                // to them.
                alone.preferFundamental = true;
                alone.scoreRatio = -2.0;
                alone.homography(0, 1) = 5.0;
                alone.fitFundamental(0.5f);
                TwoViewRelation besides(pair.c1.get(), pair.c2.get());
                besides.useKnownCameras = known;
                int besideRuns = 0;
                bool onCaller = false;
                const pthread_t caller = pthread_self();
                // The callback captures locals by reference, which works because it has run by the
                // time fitFundamental returns. Running on the calling thread also lets it use the
                // caller's data without locking.
                besides.fitFundamental(0.5f, [&] {
                    ++besideRuns;
                    onCaller = pthread_equal(pthread_self(), caller);
                });

                EXPECT_EQ(besideRuns, 1);
                EXPECT_TRUE(onCaller);
                EXPECT_EQ(besides.fundamentalEstimated, full.fundamentalEstimated);
                EXPECT_EQ(std::memcmp(besides.fundamentalMatrix.data_block(),
                                      full.fundamentalMatrix.data_block(), 9 * sizeof(double)),
                          0);
                ASSERT_EQ(besides.matches.size(), full.matches.size());
                for (size_t i = 0; i < besides.matches.size(); ++i)
                    EXPECT_EQ(besides.matches[i]->feature2, full.matches[i]->feature2);
                // Checked on its own as well, because two fits that both failed would also agree
                // with each other.
                EXPECT_TRUE(alone.fundamentalEstimated);
                EXPECT_EQ(alone.fundamentalEstimated, full.fundamentalEstimated);
                EXPECT_EQ(std::memcmp(alone.fundamentalMatrix.data_block(),
                                      full.fundamentalMatrix.data_block(), 9 * sizeof(double)),
                          0);
                ASSERT_EQ(alone.matches.size(), full.matches.size());
                ASSERT_EQ(alone.matches.size(), 130u);
                for (size_t i = 0; i < alone.matches.size(); ++i) {
                    EXPECT_EQ(alone.matches[i]->feature1, full.matches[i]->feature1);
                    EXPECT_EQ(alone.matches[i]->feature2, full.matches[i]->feature2);
                }
                EXPECT_FALSE(alone.homographyEstimated);
                EXPECT_TRUE(alone.preferFundamental);
                EXPECT_EQ(alone.scoreRatio, -2.0);
                EXPECT_EQ(alone.homography(0, 1), 5.0);
            }
        }
    }
    // Six shared tracks: no fit, nothing estimated.
    Halden::Thread::setProcessorCount(2);
    // Seven matches are the minimum for F, so six tracks stop the fit before any estimation.
    Pair six(Motion::General, 6, 0.0, 0.0);
    TwoViewRelation relation(six.c1.get(), six.c2.get());
    // Set to true beforehand to show that a fit that cannot run clears the flag instead of leaving
    // an old result marked as current.
    relation.fundamentalEstimated = true;
    int besideRuns = 0;
    relation.fitFundamental(0.5f, [&] { ++besideRuns; });
    EXPECT_TRUE(relation.matches.empty());
    EXPECT_FALSE(relation.fundamentalEstimated);
    EXPECT_EQ(relation.fundamentalMatrix, Matrix33().set_identity());
    TwoViewRelation noCamera(six.c1.get(), nullptr);
    noCamera.fitFundamental(0.5f, [&] { ++besideRuns; });
    // The caller's work runs even when nothing can be fitted, once for too few tracks and once for
    // a missing camera. Callers can therefore rely on it having been done.
    EXPECT_EQ(besideRuns, 2);

    // A failure of the caller's work reaches the caller once the refinement
    // is over; the collected matches are freed (the sanitizer build sees a
    // leak otherwise).
    Pair pair(Motion::General, 60, 0.3, 0.5, 4u);
    TwoViewRelation failing(pair.c1.get(), pair.c2.get());
    EXPECT_THROW(failing.fitFundamental(0.5f, [] { throw std::runtime_error("beside"); }),
                 std::runtime_error);
    EXPECT_TRUE(failing.matches.empty());
}

// Without useAllTracks invalid tracks give no match and the relation keeps
// only the preferred model's inliers; all other collected matches are freed
// (the sanitizer build sees a leak otherwise).
TEST(TwoViewRelation, InlierOnlyFitKeepsThePreferredInliers) {
    Halden::Thread::setProcessorCount(2);
    Pair pair(Motion::Rotation, 80, 0.3, 0.2);
    // Every seventh of the 80 tracks, from 0 to 77, becomes invalid: 12 in all, which leaves 68
    // candidates.
    for (size_t i = 0; i < pair.tracks.size(); i += 7) pair.tracks[i]->valid = false;
    TwoViewRelation relation(pair.c1.get(), pair.c2.get());
    relation.fit(false, 0.5f);
    ASSERT_FALSE(relation.preferFundamental);
    ASSERT_FALSE(relation.matches.empty());
    // Has to equal the inlier threshold used inside the fit: 414720 is 720 * 576, the same value
    // as in the joint-fit test. With another threshold the expected count would be wrong.
    const double threshold = double(3.0f / 414720.0f);
    size_t expected = 0;
    for (size_t i = 0; i < pair.tracks.size(); ++i) {
        if (!pair.tracks[i]->valid) continue;
        const FeatureMatch m(pair.c1->features[i], pair.c2->features[i], 0);
        // The comparison adds 1 for each inlier. It is strict, like the check on the kept matches
        // below, so an error equal to the threshold does not count.
        expected += transfer(relation.homography, m) < threshold;
    }
    // The equal count shows that no inlier was dropped, and the loop below shows that no outlier
    // or invalid track was kept.
    EXPECT_EQ(relation.matches.size(), expected);
    for (FeatureMatch* m : relation.matches) {
        EXPECT_TRUE(m->feature1->track->valid);
        EXPECT_LT(transfer(relation.homography, *m), threshold);
    }
}

TEST(TwoViewRelation, SevenSharedTracksAreFittedSixAreNot) {
    Halden::Thread::setProcessorCount(1);
    Pair six(Motion::General, 6, 0.0, 0.0);
    TwoViewRelation relation(six.c1.get(), six.c2.get());
    // A marker value: when there are too few matches, the fit returns without touching the ratio.
    relation.scoreRatio = -1.0;
    relation.fit(true, 0.5f);
    EXPECT_TRUE(relation.matches.empty());
    EXPECT_EQ(relation.fundamentalMatrix, Matrix33().set_identity());
    EXPECT_EQ(relation.scoreRatio, -1.0);
    EXPECT_FALSE(relation.preferFundamental);
    EXPECT_FALSE(relation.fundamentalEstimated);
    EXPECT_FALSE(relation.homographyEstimated);

    // A feature of camera 1 without a track, or whose track misses camera 2,
    // gives no match.
    Pair seven(Motion::General, 7, 0.0, 0.0);
    Feature* loose = new Feature(seven.c1.get());
    seven.c1->features.push_back(loose);
    TwoViewRelation fitted(seven.c1.get(), seven.c2.get());
    fitted.fit(true, 0.5f);
    EXPECT_EQ(fitted.matches.size(), 7u);
    EXPECT_NE(fitted.scoreRatio, 0.0);
    EXPECT_TRUE(fitted.fundamentalEstimated);
    EXPECT_TRUE(fitted.homographyEstimated);

    // features1 restricts the candidates.
    std::vector<Feature*> some(seven.c1->features.begin(), seven.c1->features.begin() + 6);
    // The relation stores a pointer to this vector, so the vector has to live through the fit. Six
    // candidates are one short of the minimum, which makes this second fit fail and drop the seven
    // matches of the first.
    fitted.features1 = &some;
    fitted.fit(true, 0.5f);
    EXPECT_TRUE(fitted.matches.empty());
    // The earlier fit's matrices are still there but no longer an estimate.
    EXPECT_FALSE(fitted.fundamentalEstimated);
    EXPECT_FALSE(fitted.homographyEstimated);
}

TEST(TwoViewRelation, FitTracksUsesTheGivenTracks) {
    Halden::Thread::setProcessorCount(1);
    Pair pair(Motion::General, 40, 0.0, 0.3);
    std::vector<FeatureTrack*> tracks;
    for (size_t i = 0; i < pair.tracks.size(); i += 2) tracks.push_back(pair.tracks[i].get());
    // The list now has 21 entries, 20 tracks and a null. The null is skipped, while track 0, made
    // invalid below, still counts because all tracks are asked for; that gives 20 matches.
    tracks.push_back(nullptr);
    pair.tracks[0]->valid = false;
    TwoViewRelation relation(pair.c1.get(), pair.c2.get());
    relation.fitTracks(tracks, true, 0.5f);
    ASSERT_EQ(relation.matches.size(), 20u);
    // Matches follow the order of the given list, whose second entry is track 2.
    EXPECT_EQ(relation.matches[1]->feature1, pair.tracks[2]->getFeature(pair.c1.get()));
    EXPECT_TRUE(relation.preferFundamental);
}

// With both cameras solved and asked for, F and H come from the projections;
// with one solved both are estimated.
TEST(TwoViewRelation, KnownCamerasGiveTheModelsDirectly) {
    Halden::Thread::setProcessorCount(2);
    Pair pair(Motion::General, 30, 0.0, 0.0);
    // With camera 2 still unsolved the relation has to fall back on estimation, even though known
    // cameras are asked for.
    pair.c1->setNormalisedProjection(pair.projection1());
    TwoViewRelation relation(pair.c1.get(), pair.c2.get());
    relation.useKnownCameras = true;
    relation.fit(true, 0.5f);
    const Matrix33 estimated = relation.fundamentalMatrix;
    EXPECT_NEAR(estimated.frobenius_norm(), 1.0, 1e-9);

    solveCameras(pair);
    // The same relation is fitted again, so this also shows that a second fit replaces the
    // estimated models with the direct ones.
    relation.fit(true, 0.5f);
    Matrix33 F;
    fundamentalFromProjections(F, pair.c1->normalisedProjection, pair.c2->normalisedProjection);
    // The tolerance is scaled by the norm of F because a matrix built from projections need not
    // have unit norm.
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_NEAR(relation.fundamentalMatrix.data_block()[i], F.data_block()[i],
                    1e-12 * F.frobenius_norm());
    EXPECT_TRUE(relation.preferFundamental);
    // H = M2 pinv(M1) for the left blocks.
    vnl_matrix<double> M1(3, 3), M2(3, 3);
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) {
            M1(r, c) = pair.projection1()(r, c);
            M2(r, c) = pair.projection2()(r, c);
        }
    // The left blocks are K and K R, so H = K R K^-1. It leaves out the translation and is the
    // mapping for points at infinity, unlike a homography estimated from the matches.
    const vnl_matrix<double> H = M2 * vnl_matrix_inverse<double>(M1).as_matrix();
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_NEAR(relation.homography.data_block()[i], H.data_block()[i], 1e-10);
}

TEST(TwoViewRelation, SampleCounts) {
    // The counts agree with the usual RANSAC formula log(1 - 0.999) / log(1 - ratio^n), rounded up
    // to the next hundred. For a ratio of 0.5, n = 7 gives about 881, so 900, and n = 4 gives
    // about 107, so 200. Ratios outside the open interval from 0 to 1 give 0, and so does NaN.
    const struct {
        float ratio;
        int fundamental, homography;
    } cases[] = {{0.5f, 900, 200}, {0.3f, 31600, 900}, {0.7f, 100, 100}, {0.99f, 100, 100},
                 {1.0f, 0, 0},     {0.0f, 0, 0},       {1.5f, 0, 0},     {std::nanf(""), 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(TwoViewRelation::sampleCount(c.ratio, 7), c.fundamental) << c.ratio;
        EXPECT_EQ(TwoViewRelation::sampleCount(c.ratio, 4), c.homography) << c.ratio;
    }
}

TEST(TwoViewRelation, ReverseTwiceRestoresTheRelation) {
    Halden::Thread::setProcessorCount(1);
    Pair pair(Motion::General, 30, 0.0, 0.3);
    TwoViewRelation relation(pair.c1.get(), pair.c2.get());
    relation.fit(true, 0.5f);
    // Copies are needed because reverse() changes the relation in place. The match list copies
    // pointers only, so the match objects themselves are shared with the relation.
    const Matrix33 F = relation.fundamentalMatrix;
    const vnl_matrix<double> H = relation.homography;
    const FeatureMatchList matches = relation.matches;
    const Feature* first1 = matches[0]->feature1;

    relation.reverse();
    EXPECT_EQ(relation.camera1, pair.c2.get());
    // Transposing only moves entries, so exact equality is expected. The homography is inverted
    // numerically and can only be compared within a tolerance.
    EXPECT_EQ(relation.fundamentalMatrix, F.transpose());
    const vnl_matrix<double> product = relation.homography * H;
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) EXPECT_NEAR(product(r, c), r == c ? 1.0 : 0.0, 1e-9);
    // The features are swapped inside the existing match objects, which is why the pointer list
    // can compare equal after the second reversal.
    EXPECT_EQ(relation.matches[0]->feature2, first1);

    relation.reverse();
    EXPECT_EQ(relation.camera1, pair.c1.get());
    EXPECT_EQ(relation.fundamentalMatrix, F);
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_NEAR(relation.homography.data_block()[i], H.data_block()[i], 1e-12);
    EXPECT_EQ(relation.matches, matches);
    EXPECT_EQ(relation.matches[0]->feature1, first1);

    // A singular homography reverses to its adjugate, never to undefined numbers.
    relation.homography.fill(0.0);
    // The matrix is diag(1, 1, 0) with determinant 0, so dividing by the determinant would give
    // infinities or NaN. Its adjugate is diag(0, 0, 1), which is finite.
    relation.homography(0, 0) = 1.0;
    relation.homography(1, 1) = 1.0;
    relation.reverse();
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_TRUE(std::isfinite(relation.homography.data_block()[i]));

    // The vector starts with an unrelated entry; the size check would fail if matchPositions
    // appended to it instead of replacing its contents.
    std::vector<std::pair<GmVec2, GmVec2>> positions{{GmVec2(1, 2), GmVec2(3, 4)}};
    relation.matchPositions(positions);
    ASSERT_EQ(positions.size(), relation.matches.size());
    // The positions are in pixels, not normalised coordinates, and follow the relation's current
    // direction: first belongs to camera1 as it stands after the last reversal.
    EXPECT_EQ(positions[0].first.x, relation.matches[0]->feature1->position.x);
    EXPECT_EQ(positions[0].second.y, relation.matches[0]->feature2->position.y);
}
