#ifndef KV_FUNDAMENTAL_MATRIX_H
#define KV_FUNDAMENTAL_MATRIX_H

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <vector>

#include <vnl/vnl_least_squares_function.h>
#include <vnl/vnl_matrix.h>
#include <vnl/vnl_matrix_fixed.h>

#include "kvFeatureMatch.h"
#include "kvInterruptor.h"
#include "kvMultiThreader.h"
#include "kvProjectionMatrix.h"

namespace Halden {
namespace MultiView {

class SampleCheckpoints;

// Marker bases of the estimators and their least-squares functions.
class FeatureMatchErrorFinder {};
class GetEpipolarLine {};

// Robust fundamental matrix between two views from matched features, on the
// features' normalised positions: q^T F p = 0 for p in the first view and q in
// the second. Seven-point samples of one fixed random sequence are spread over
// all processors (the result depends on the sample count only, never on the
// thread count or scheduling), the threads' winners are merged, the inliers
// selected and the winner refined twice by Levenberg-Marquardt.
//
// Usage: construct, set inliers (and optionally outliers), setMatches, start F
// at the identity, calculate; then gric for the model choice.
class FundamentalMatrixCalculator : public FeatureMatchErrorFinder,
                                    public KvInterruptible,
                                    public Thread::Forker<FundamentalMatrixCalculator>,
                                    private GetEpipolarLine {
public:
    // One thread's winner; empty when the thread evaluated no candidate.
    struct Candidate {
        bool filled = false;
        Matrix33 F;
    };
    // The winner of a part of a share, with what ranks it: verified inliers,
    // then the truncated cost.
    struct SamplePart {
        bool filled = false;
        int count = 0;
        double cost = double(FLT_MAX);
        Matrix33 F;
    };

    FundamentalMatrixCalculator(int iterations, double threshold);
    ~FundamentalMatrixCalculator() override;

    FundamentalMatrixCalculator(const FundamentalMatrixCalculator&) = delete;
    FundamentalMatrixCalculator& operator=(const FundamentalMatrixCalculator&) = delete;

    // Keeps the list by address (it must outlive the calculator's use) and
    // collects its measured and its user-verified matches: a match at a
    // non-finite position takes no part, as if it were not listed.
    void setMatches(FeatureMatchList& list);
    void setMatches(FeatureMatchList* list) { setMatches(*list); }

    // False below 7 matches, when interrupted, or when no sample gave a
    // candidate and there is no linear estimate from verified tracks (F and
    // the lists untouched); otherwise F estimated, refined, of unit norm and
    // the lists filled.
    bool calculate(Matrix33& F);
    // The robust stage and the inlier selection only.
    bool calculateRobust(Matrix33& F);
    // The two refinements; false without an inlier list of at least 7.
    bool refine(Matrix33& F);

    // calculate with the robust stage's shares already run into results (by
    // ransacShare, as many shares as threads of that run), so that a caller
    // can run them together with other work.
    bool calculateFrom(const std::vector<Candidate>& results, Matrix33& F);
    // False, F unchanged, when interrupted or when there was nothing to choose.
    bool robustEstimate(Matrix33& F);
    // The winner of the shares' results and of the linear estimate from
    // verified tracks; false, F unchanged, when there is none.
    bool chooseEstimate(const std::vector<Candidate>& results, Matrix33& F) const;
    bool linearEstimate(const FeatureMatchList& list, Matrix33& F) const;
    static void enforceRank2(Matrix33& F);
    void selectInliers(const Matrix33& F);
    void refineLeastSquares(Matrix33& F);
    void refineConstrained(Matrix33& F);

    // GRIC of the model (dimension 3, 7 parameters, data dimension 4) over
    // the pool, from one-sided epipolar errors. Lower is better.
    double gric(const Matrix33& F) const;
    double score(const Matrix33& F) const { return gric(F); }
    double truncatedCost(const Matrix33& F, double bound) const;
    double robustResidualSum(const Matrix33& F) const;
    int countVerifiedInliers(const Matrix33& F) const;

    // The share of one thread of the robust stage; writes only its own slot.
    void ransacWorker(std::vector<Candidate>& results);
    // Share index of shares of the sample sequence into results[index].
    void ransacShare(std::vector<Candidate>& results, int index, int shares);
    // Part part of parts of that share (consecutive runs of its samples), so
    // that the share can be spread over threads too; joinParts of its parts
    // in order gives the slot ransacShare writes.
    // With checkpoints (one per piece of the whole split, in stream order),
    // the sample stream is taken up where an earlier piece left it.
    void ransacPart(SamplePart& out, int index, int shares, int part, int parts,
                    SampleCheckpoints* checkpoints = nullptr);
    static void joinParts(const SamplePart* parts, int count, Candidate& slot);
    // Up to three solutions of seven matches; A is a 7 x 9 working matrix.
    int sevenPoint(FeatureMatch* const sample[7], vnl_matrix<double>& A,
                   Matrix33 solutions[3]) const;
    // sevenPoint of n samples: made[i] solutions of samples[i] in
    // solutions[i], the bits sevenPoint gives; four decompositions at a time.
    void sevenPoints(FeatureMatch* const (*samples)[7], int n, Matrix33 (*solutions)[3],
                     int* made) const;
    // The solutions in the null space spanned by F1 and F2.
    static int sevenPointFromBasis(const Matrix33& F1, const Matrix33& F2, Matrix33 solutions[3]);
    // det(a F1 + (1 - a) F2) = c[0] a^3 + c[1] a^2 + c[2] a + c[3].
    static void sevenPointCubic(const Matrix33& F1, const Matrix33& F2, double coefficients[4]);

    FeatureMatchList* matches;         // the pool; borrowed
    FeatureMatchList measuredMatches;  // the pool without the unmeasured matches
    FeatureMatchList verifiedMatches;  // verified-track matches of measuredMatches
    FeatureMatchList* inliers;         // caller's output list
    FeatureMatchList* outliers;        // optional caller's output list
    int32_t iterations;                // total samples over all threads
    double threshold;                  // squared error, normalised units

private:
    // The inlier selection and the refinements after the robust stage.
    bool refineEstimate(Matrix33& F);

    // While robustEstimate runs, threads claim the shares (share i writing
    // slot i) from this counter instead of taking the one of their index.
    std::atomic<int> nextShare{0};
    bool claimShares = false;
};

// Nine entries of F (row-major), one-sided epipolar error per inlier. Both
// functions read the inliers' positions once, at construction.
class FundamentalMatrixLeastSquaresFunction : public vnl_least_squares_function,
                                              public FeatureMatchErrorFinder {
public:
    explicit FundamentalMatrixLeastSquaresFunction(const FeatureMatchList* inliers);
    ~FundamentalMatrixLeastSquaresFunction() override;
    void f(const vnl_vector<double>& x, vnl_vector<double>& residuals) override;

    const FeatureMatchList* inliers;

private:
    std::vector<double> m_positions;  // of the inliers by coordinate, packed at construction
};

// Seven parameters of a rank-two F: one entry held fixed, a free column, the
// fixed column's other two entries and the dependent column as a combination.
class FundamentalMatrixConstrainedLeastSquaresFunction : public vnl_least_squares_function,
                                                         public FeatureMatchErrorFinder {
public:
    explicit FundamentalMatrixConstrainedLeastSquaresFunction(const FeatureMatchList* inliers);
    ~FundamentalMatrixConstrainedLeastSquaresFunction() override;
    void f(const vnl_vector<double>& x, vnl_vector<double>& residuals) override;
    // F from the parameters, before any scaling.
    void build(const vnl_vector<double>& x, Matrix33& F) const;

    const FeatureMatchList* inliers;
    int fixedRow;
    int fixedColumn;
    int freeColumn;
    int dependentColumn;
    double scale;

private:
    std::vector<double> m_positions;  // of the inliers by coordinate, packed at construction
};

// The errors of a match under F (any scale for the one-sided error; the
// Sampson error is scale-invariant too), from the normalised positions.
double oneSidedEpipolarError(const FeatureMatch& match, const Matrix33& F);

}  // namespace MultiView
}  // namespace Halden

#endif
