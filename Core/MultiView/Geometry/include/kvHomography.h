#ifndef KV_HOMOGRAPHY_H
#define KV_HOMOGRAPHY_H

#include <atomic>
#include <cstdint>
#include <vector>

#include <vnl/vnl_least_squares_function.h>
#include <vnl/vnl_matrix.h>

#include "kvFeatureMatch.h"
#include "kvGmVec.h"
#include "kvInterruptor.h"
#include "kvMultiThreader.h"
#include "kvProjectionMatrix.h"
#include "kvRect.h"

namespace Halden {
namespace MultiView {

class HomographyFeatureMatchErrorFinder {};

// Robust homography between the normalised positions of two cameras' matches:
// four-point samples of one fixed random sequence spread over all processors,
// an inlier split, a Levenberg-Marquardt refinement over the inliers and a
// GRIC-style score. h = (h0 .. h8) row-major maps p to
// ((h0 px + h1 py + h2) / w, (h3 px + h4 py + h5) / w), w = h6 px + h7 py + h8.
//
// Usage: construct, setMatches, attach inliers (and outliers), set iterations,
// then calculate or setHomography, then score.
class HomographyCalculator : public HomographyFeatureMatchErrorFinder,
                             public KvInterruptible,
                             public Thread::Forker<HomographyCalculator> {
public:
    // One thread's winner; h stays empty when the thread found none.
    struct Record {
        std::vector<double> h;
        double error = 0.0;
    };

    HomographyCalculator();
    ~HomographyCalculator() override;

    HomographyCalculator(const HomographyCalculator&) = delete;
    HomographyCalculator& operator=(const HomographyCalculator&) = delete;

    // Borrows the list and collects its measured and its verified-track
    // matches (a match at a non-finite position takes no part, as if it were
    // not listed); calculated keeps its value.
    void setMatches(FeatureMatchList* list);
    // True when a homography is available (also from an earlier call); false
    // below 4 matches, when interrupted, or when no sample gave a homography
    // (the homography and the lists then stay as they were).
    bool calculate();
    // Adopts H (with at least 4 matches) and splits the inliers.
    void setHomography(const vnl_matrix<double>& H);
    // Calculates first when nothing is; lower is better.
    double score();
    // Refinement over the inliers; false when nothing is calculated.
    bool refine();
    // homography in pixels of the window with inclusive corners (x0, y0), (x1, y1).
    void toPixelCoordinates(vnl_matrix<double>& out, int32_t x0, int32_t y0, int32_t x1,
                            int32_t y1) const;

    // False, homography unchanged, when interrupted or when no thread
    // record holds a homography.
    bool runRansac();
    // calculate with runRansac's shares already run into records (by
    // ransacShare, as many shares as threads of that run), so that a caller
    // can run them together with other work.
    bool calculateFrom(const std::vector<Record>& records);
    // Adopts the best of the records; false, homography unchanged, when
    // no record holds one.
    bool chooseRecord(const std::vector<Record>& records);
    void ransacWorker(std::vector<Record>& records);
    // Share index of shares of the sample sequence into records[index].
    void ransacShare(std::vector<Record>& records, int index, int shares);
    void splitInliers();
    void refineInliers();
    int countVerifiedInliers(const double h[9]) const;
    double truncatedError(const double h[9], double bound) const;
    // False, h untouched, when the sample gives no finite homography.
    static bool fourPointHomography(FeatureMatch* const sample[4], double h[9]);
    // Squared transfer error of p -> q under h, as the inlier test uses it.
    static double transferError(const double h[9], const GmVec2& p, const GmVec2& q);

    bool calculated;
    FeatureMatchList* allMatches;      // borrowed
    FeatureMatchList measuredMatches;  // allMatches without the unmeasured ones
    FeatureMatchList verifiedMatches;  // verified-track subset of measuredMatches
    FeatureMatchList* inliers;         // caller's output list
    FeatureMatchList* outliers;        // optional caller's output list
    vnl_matrix<double> homography;     // 3 x 3
    int32_t iterations;                // samples over all threads
    double threshold;                  // squared distance, normalised units

private:
    // The inlier split and the refinement after the robust stage.
    bool refineEstimate();

    // While runRansac runs, threads claim the shares (share i writing
    // record i) from this counter instead of taking the one of their index.
    std::atomic<int> nextShare{0};
    bool claimShares = false;
};

// Nine unknowns, two residuals per match, analytic Jacobian.
class HomographyLeastSquaresFunction : public vnl_least_squares_function,
                                       public HomographyFeatureMatchErrorFinder {
public:
    explicit HomographyLeastSquaresFunction(const FeatureMatchList* matches);
    ~HomographyLeastSquaresFunction() override;
    void f(const vnl_vector<double>& x, vnl_vector<double>& residuals) override;
    void gradf(const vnl_vector<double>& x, vnl_matrix<double>& jacobian) override;

    const FeatureMatchList* matches;
};

// The same over two point lists, pairwise.
class HomographyVec2LeastSquaresFunction : public vnl_least_squares_function,
                                           public HomographyFeatureMatchErrorFinder {
public:
    HomographyVec2LeastSquaresFunction(const std::vector<GmVec2>* first,
                                       const std::vector<GmVec2>* second);
    ~HomographyVec2LeastSquaresFunction() override;
    void f(const vnl_vector<double>& x, vnl_vector<double>& residuals) override;
    void gradf(const vnl_vector<double>& x, vnl_matrix<double>& jacobian) override;

    const std::vector<GmVec2>* first;
    const std::vector<GmVec2>* second;
};

// D * H * N for the window: the homography between pixel positions.
void homographyToPixelCoordinates(vnl_matrix<double>& out, const vnl_matrix<double>& H,
                                  const KvRectI& window);
// In-place refinements; false (H untouched) below 5 matches or pairs, or for
// lists of different lengths.
bool refineHomography(Matrix33& H, const FeatureMatchList& matches);
bool refineHomography(vnl_matrix<double>& H, const FeatureMatchList& matches);
bool refineHomographyFromPoints(Matrix33& H, const std::vector<GmVec2>& first,
                                const std::vector<GmVec2>& second);
bool refineHomographyFromPoints(vnl_matrix<double>& H, const std::vector<GmVec2>& first,
                                const std::vector<GmVec2>& second);

}  // namespace MultiView
}  // namespace Halden

#endif
