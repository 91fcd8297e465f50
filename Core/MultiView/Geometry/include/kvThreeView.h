#ifndef KV_THREE_VIEW_H
#define KV_THREE_VIEW_H

#include <cstdint>
#include <vector>

#include "kvMultiThreader.h"
#include "kvProjectionMatrix.h"

// Robust estimation of three projective cameras from the tracks seen in three
// keyframes: random samples of six tracks, the six-point three-view solver
// (up to three candidates per sample), candidates rated by triangulating the
// tracks. Samples are split over the fork-join runner; every thread starts the
// generator at 0 and skips the samples of the threads before it, so the
// result is repeatable for a given thread count.
//
// Candidates are in one frame: camera 0 is the canonical camera
// [1 0 0 0; 0 1 0 0; 0 0 -1 0] / sqrt(3) and the centre of camera 2 lies at
// distance 1 from the origin.

namespace Halden {
namespace MultiView {

class Feature;

// One track in the three views, in view order.
struct FeatureTriplet {
    Feature* features[3] = {nullptr, nullptr, nullptr};
};

struct ThreeViewSolution {
    ThreeViewSolution();
    // Invalid, zero matrices, zero sixth point, score 0.
    void clear();

    bool valid;
    Matrix34 cameras[3];
    double sixthPoint[4];
    double score;
};

class ThreeViewErrorFunction {
public:
    virtual double error(const FeatureTriplet& triplet, const ThreeViewSolution& solution,
                         double threshold) const = 0;

protected:
    ~ThreeViewErrorFunction() = default;
};

// Mean squared reprojection error of the triangulated track, capped at the
// threshold.
class ThreeViewErrorFunctionMAPSAC final : public ThreeViewErrorFunction {
public:
    double error(const FeatureTriplet& triplet, const ThreeViewSolution& solution,
                 double threshold) const override;
};

// 0 for an inlier, the threshold for an outlier.
class ThreeViewErrorFunctionRANSAC final : public ThreeViewErrorFunction {
public:
    double error(const FeatureTriplet& triplet, const ThreeViewSolution& solution,
                 double threshold) const override;
};

class ThreeViewCalculator : public Thread::Forker<ThreeViewCalculator> {
public:
    ThreeViewCalculator(int32_t iterations, double threshold);

    // Keeps the list by address; collects its user-verified triplets.
    void setThreeViewMatches(const std::vector<FeatureTriplet*>& triplets);
    // True with a valid winner, whose cameras are written out; otherwise the
    // three matrices are zero. Fills `inliers` when set.
    bool calculateThreeView(Matrix34& camera0, Matrix34& camera1, Matrix34& camera2);

    void robustEstimate(const ThreeViewErrorFunction& errorFunction, ThreeViewSolution& result);
    void threeViewRansacWorker(std::vector<ThreeViewSolution>& records,
                               const ThreeViewErrorFunction& errorFunction);
    double scoreSolution(const ThreeViewSolution& solution,
                         const ThreeViewErrorFunction& errorFunction) const;
    int32_t countVerifiedInliers(const ThreeViewSolution& solution,
                                 const ThreeViewErrorFunction& errorFunction) const;
    void selectInliers(const ThreeViewSolution& solution,
                       const ThreeViewErrorFunction& errorFunction);

    const std::vector<FeatureTriplet*>* matches;
    std::vector<FeatureTriplet*> verifiedMatches;
    std::vector<FeatureTriplet*>* inliers;  // optional
    int32_t iterations;
    double threshold;
};

// False for a degenerate sample; otherwise each solution marked valid or not.
bool solveSample(FeatureTriplet* const sample[6], ThreeViewSolution solutions[3]);
// The 36 inputs: x of view 0 for points 0..5, x of views 1 and 2, then the y
// values in the same order.
bool sixPointThreeView(const double input[36], ThreeViewSolution solutions[3]);
// (alpha, beta) with alpha * PA * X + beta * PB * X through (x, y); the
// second output, when asked, is the pencil's other parameter pair. False
// when a requested output is undefined.
bool pencilParameters(const Matrix34& PA, const Matrix34& PB, const double X[4], double x, double y,
                      double* first, double* second);

}  // namespace MultiView
}  // namespace Halden

#endif
