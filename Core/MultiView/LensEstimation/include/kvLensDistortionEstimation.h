#ifndef KV_LENS_DISTORTION_ESTIMATION_H
#define KV_LENS_DISTORTION_ESTIMATION_H

#include <vector>

#include <vnl/vnl_least_squares_function.h>
#include <vnl/vnl_matrix.h>
#include <vnl/vnl_matrix_fixed.h>

#include "kvFeatureMatch.h"
#include "kvInterruptor.h"
#include "kvLensModel.h"
#include "kvProjectionMatrix.h"

class KvProgressI;

// Estimation of the lens's first radial coefficient from feature matches
// between camera pairs, without a reconstruction: each candidate coefficient
// undistorts the matched positions, one two-view model per pair (a
// homography for a rotating camera, else a fundamental matrix) is fitted and
// refined on them, and the candidate with the smallest total residual wins;
// a second pass ten times finer searches the step beside the winner. Every
// pass writes its table to "distortion.txt" in the current folder.
// Optional stages then refine the coefficients (and the centre) together
// with the per-pair models.
//
// The features' pixel positions are rewritten while a candidate is scored;
// whatever ends a pass or stage, every feature gets back exactly the
// position it had. Nothing else may use those features meanwhile.

namespace Halden {
namespace MultiView {

class Camera;

// One match list per camera pair; the caller owns lists, matches and features.
typedef std::vector<FeatureMatchList> FeatureMatchPairs;

class LensModelCalculator : public KvInterruptible {
public:
    LensModelCalculator();
    ~LensModelCalculator() override;

    // 1 with the estimate in lens; 0 when the first pair is missing or
    // empty (lens untouched) or when interrupted. count >= 2 candidates
    // from low to high.
    int estimateLensDistortion(LensDistortion::LensModel& lens, FeatureMatchPairs& pairs,
                               unsigned count, double low, double high);
    // Scores the lens's own first coefficient, then refines it (and the
    // centre with refineCentre).
    int refineFromCurrentLens(LensDistortion::LensModel& lens, FeatureMatchPairs& pairs);

    KvProgressI* progress;  // optional, not owned
    bool useHomographies;
    bool refine;
    bool refineSecondOrder;
    bool refineCentre;
};

// Eight free entries of a pixel homography (the ninth held at 1); two
// residuals per match, the summed absolute transfer errors both ways.
class LensDistortionHMatrixObjective : public vnl_least_squares_function {
public:
    LensDistortionHMatrixObjective(const FeatureMatchList& matches, unsigned fixedIndex);
    ~LensDistortionHMatrixObjective() override;
    void f(const vnl_vector<double>& x, vnl_vector<double>& residuals) override;

    const FeatureMatchList& matches;
    unsigned fixedIndex;
};

// Nine entries of a pixel fundamental matrix; one residual per match, the
// root of the two squared epipolar distances.
class LensDistortionFMatrixObjective : public vnl_least_squares_function {
public:
    explicit LensDistortionFMatrixObjective(const FeatureMatchList& matches);
    ~LensDistortionFMatrixObjective() override;
    void f(const vnl_vector<double>& x, vnl_vector<double>& residuals) override;

    const FeatureMatchList& matches;
};

// The lens objectives of the refinement stages: the lens's coefficients
// (Multi) or its centre and coefficients (Variable) against fixed per-pair
// models, one residual per match of all pairs.
class LensDistortionObjectiveBase : public vnl_least_squares_function {
public:
    LensDistortionObjectiveBase(const FeatureMatchPairs& pairs, unsigned parameters,
                                unsigned residuals, const LensDistortion::LensModel& lens,
                                const LensDistortion::ImageGeometry& geometry, bool variable);
    ~LensDistortionObjectiveBase() override;

    const FeatureMatchPairs& pairs;
    LensDistortion::LensModel lens;
    LensDistortion::ImageGeometry geometry;
    bool variable;

protected:
    // The lens copy with the parameters, as a distortion model.
    LensDistortion::DistortionModel modelFor(const vnl_vector<double>& x);
};

class LensDistortionObjectiveHMulti : public LensDistortionObjectiveBase {
public:
    LensDistortionObjectiveHMulti(const FeatureMatchPairs& pairs,
                                  const std::vector<vnl_matrix<double>>& homographies,
                                  unsigned parameters, unsigned residuals,
                                  const LensDistortion::LensModel& lens,
                                  const LensDistortion::ImageGeometry& geometry,
                                  bool variable = false);
    void f(const vnl_vector<double>& x, vnl_vector<double>& residuals) override;

    const std::vector<vnl_matrix<double>>& homographies;
};

class LensDistortionObjectiveFMulti : public LensDistortionObjectiveBase {
public:
    LensDistortionObjectiveFMulti(const FeatureMatchPairs& pairs,
                                  const std::vector<Matrix33>& fundamentals, unsigned parameters,
                                  unsigned residuals, const LensDistortion::LensModel& lens,
                                  const LensDistortion::ImageGeometry& geometry,
                                  bool variable = false);
    void f(const vnl_vector<double>& x, vnl_vector<double>& residuals) override;

    const std::vector<Matrix33>& fundamentals;
};

class LensDistortionObjectiveHVariable : public LensDistortionObjectiveHMulti {
public:
    LensDistortionObjectiveHVariable(const FeatureMatchPairs& pairs,
                                     const std::vector<vnl_matrix<double>>& homographies,
                                     unsigned parameters, unsigned residuals,
                                     const LensDistortion::LensModel& lens,
                                     const LensDistortion::ImageGeometry& geometry)
        : LensDistortionObjectiveHMulti(pairs, homographies, parameters, residuals, lens, geometry,
                                        true) {}
};

class LensDistortionObjectiveFVariable : public LensDistortionObjectiveFMulti {
public:
    LensDistortionObjectiveFVariable(const FeatureMatchPairs& pairs,
                                     const std::vector<Matrix33>& fundamentals, unsigned parameters,
                                     unsigned residuals, const LensDistortion::LensModel& lens,
                                     const LensDistortion::ImageGeometry& geometry)
        : LensDistortionObjectiveFMulti(pairs, fundamentals, parameters, residuals, lens, geometry,
                                        true) {}
};

// The passes, stages and pair functions of the estimate. Kept apart from
// the two-view module's own refinements, which work on normalised positions.
namespace LensEstimation {

// The geometry the estimate works in, from a camera's window and pixel
// aspect: the longer side spans [-1, 1] about the window centre.
LensDistortion::ImageGeometry lensGeometry(const Camera& camera);

// One search pass: the winner goes into coefficient 0 of lens, the models of
// its pairs into the list; returns the side of the winner to search next (-1,
// +1, or 0 for neither), 0 as well without pairs or when interrupted.
int searchDistortionFromHomographies(FeatureMatchPairs& pairs, LensDistortion::LensModel& lens,
                                     const LensDistortion::ImageGeometry& geometry,
                                     const std::vector<double>& candidates,
                                     std::vector<vnl_matrix<double>>& homographies,
                                     KvInterruptor* interruptor, KvProgressI* progress,
                                     double start, double end);
int searchDistortionFromFundamentals(FeatureMatchPairs& pairs, LensDistortion::LensModel& lens,
                                     const LensDistortion::ImageGeometry& geometry,
                                     const std::vector<double>& candidates,
                                     std::vector<Matrix33>& fundamentals,
                                     KvInterruptor* interruptor, KvProgressI* progress,
                                     double start, double end);

// In-place refinements of one pair's pixel model; the drop of the RMS
// residual.
double refineHomography(const FeatureMatchList& matches, vnl_matrix<double>& homography);
double refineFundamentalMatrix(const FeatureMatchList& matches, Matrix33& fundamental);
// The pair's residual under a model.
double homographyTransferError(const FeatureMatchList& matches,
                               const vnl_matrix<double>& homography);
double epipolarError(const FeatureMatchList& matches, const Matrix33& fundamental);

// Refinement stages: alternately the pair models on the positions
// undistorted with the lens, then the lens against those models.
void refineLensFromHomographies(FeatureMatchPairs& pairs, LensDistortion::LensModel& lens,
                                const LensDistortion::ImageGeometry& geometry,
                                std::vector<vnl_matrix<double>>& homographies);
void refineLensFromFundamentals(FeatureMatchPairs& pairs, LensDistortion::LensModel& lens,
                                const LensDistortion::ImageGeometry& geometry,
                                std::vector<Matrix33>& fundamentals);
void refineLensAndCentreFromHomographies(FeatureMatchPairs& pairs, LensDistortion::LensModel& lens,
                                         const LensDistortion::ImageGeometry& geometry,
                                         std::vector<vnl_matrix<double>>& homographies);
void refineLensAndCentreFromFundamentals(FeatureMatchPairs& pairs, LensDistortion::LensModel& lens,
                                         const LensDistortion::ImageGeometry& geometry,
                                         std::vector<Matrix33>& fundamentals);
// Lens steps: the drop of the objective's RMS residual.
double optimiseLensForHomographies(const FeatureMatchPairs& pairs,
                                   const std::vector<vnl_matrix<double>>& homographies,
                                   LensDistortion::LensModel& lens,
                                   const LensDistortion::ImageGeometry& geometry);
double optimiseLensForFundamentals(const FeatureMatchPairs& pairs,
                                   const std::vector<Matrix33>& fundamentals,
                                   LensDistortion::LensModel& lens,
                                   const LensDistortion::ImageGeometry& geometry);
double optimiseLensAndCentreForHomographies(const FeatureMatchPairs& pairs,
                                            const std::vector<vnl_matrix<double>>& homographies,
                                            LensDistortion::LensModel& lens,
                                            const LensDistortion::ImageGeometry& geometry);
double optimiseLensAndCentreForFundamentals(const FeatureMatchPairs& pairs,
                                            const std::vector<Matrix33>& fundamentals,
                                            LensDistortion::LensModel& lens,
                                            const LensDistortion::ImageGeometry& geometry);

}  // namespace LensEstimation

}  // namespace MultiView
}  // namespace Halden

#endif
