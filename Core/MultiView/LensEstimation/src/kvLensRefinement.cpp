// Refinement stages of the lens estimate: the per-pair models and the lens
// (coefficients, optionally the centre) refined alternately until neither
// improves.
#include <cmath>
#include <iostream>
#include <locale>

#include <vnl/algo/vnl_levenberg_marquardt.h>
#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_vector.h>

#include "kvEpipolar.h"
#include "kvFeature.h"
#include "kvLensDistortionEstimation.h"
#include "kvLensEstimationPositions.h"
#include "kvLog.h"
#include "kvMultiViewUtilities.h"

namespace Halden {
namespace MultiView {

using LensDistortion::DistortionModel;
using LensDistortion::ImageGeometry;
using LensDistortion::LensModel;

// ---- Lens objectives -----------------------------------------------------------

LensDistortionObjectiveBase::LensDistortionObjectiveBase(const FeatureMatchPairs& p,
                                                         unsigned parameters, unsigned residuals,
                                                         const LensModel& l, const ImageGeometry& g,
                                                         bool v)
    : vnl_least_squares_function(parameters, residuals, no_gradient),
      pairs(p),
      lens(l),
      geometry(g),
      variable(v) {}

LensDistortionObjectiveBase::~LensDistortionObjectiveBase() = default;

// Turns the minimiser's vector into a lens: with a variable centre, x is centreX, centreY, then
// the coefficients, so x[2] is coefficient 0; otherwise x[0] is. This order must match the one
// optimiseLens packs. It writes to the objective's own lens, so the caller's lens stays as it was
// during the trials.
DistortionModel LensDistortionObjectiveBase::modelFor(const vnl_vector<double>& x) {
    unsigned first = 0;
    if (variable) {
        lens.centreX = float(x[0]);
        lens.centreY = float(x[1]);
        first = 2;
    }
    // The narrowing to float means each trial is judged with the precision a LensModel can store.
    for (unsigned i = first; i < x.size(); ++i) lens.setCoefficient(int(i - first), float(x[i]));
    return DistortionModel::setup(lens, geometry);
}

LensDistortionObjectiveHMulti::LensDistortionObjectiveHMulti(
    const FeatureMatchPairs& p, const std::vector<vnl_matrix<double>>& h, unsigned parameters,
    unsigned residuals, const LensModel& l, const ImageGeometry& g, bool v)
    : LensDistortionObjectiveBase(p, parameters, residuals, l, g, v), homographies(h) {}

// Symmetric transfer error, one residual per match. The homographies stay fixed and only the lens
// varies. The features must hold their measured positions, because the trial lens is removed here
// on each evaluation.
void LensDistortionObjectiveHMulti::f(const vnl_vector<double>& x, vnl_vector<double>& residuals) {
    const DistortionModel model = modelFor(x);
    // k runs on across the pairs, so a match keeps the same residual slot on every call; the
    // minimiser's differences between calls depend on that.
    unsigned k = 0;
    for (size_t p = 0; p < pairs.size(); ++p) {
        const vnl_matrix<double>& H = homographies[p];
        // A homography that is not finite gives residuals that are not either;
        // the minimiser's guard then keeps the lens as it was.
        const vnl_matrix<double> Hinv = H.is_finite() ? vnl_svd<double>(H, 0.0).inverse() : H;
        for (const FeatureMatch* m : pairs[p]) {
            const GmVec2 a = model.undistortPoint(m->feature1->position);
            const GmVec2 b = model.undistortPoint(m->feature2->position);
            const double ax = a.x, ay = a.y, bx = b.x, by = b.y;
            // The projective divide: with an identity H except for H(2, 2) = 2, the point (4, 6)
            // has uw = 2 and lands on (2, 3).
            const double uw = H(2, 0) * ax + H(2, 1) * ay + H(2, 2);
            const double ux = (H(0, 0) * ax + H(0, 1) * ay + H(0, 2)) / uw;
            const double uy = (H(1, 0) * ax + H(1, 1) * ay + H(1, 2)) / uw;
            const double vw = Hinv(2, 0) * bx + Hinv(2, 1) * by + Hinv(2, 2);
            const double vx = (Hinv(0, 0) * bx + Hinv(0, 1) * by + Hinv(0, 2)) / vw;
            const double vy = (Hinv(1, 0) * bx + Hinv(1, 1) * by + Hinv(1, 2)) / vw;
            // The sum of the squared errors in both images, with no root taken: an error of 1 in
            // each of the four coordinates gives 4.
            residuals[k++] = (ux - bx) * (ux - bx) + (uy - by) * (uy - by) + (vx - ax) * (vx - ax) +
                             (vy - ay) * (vy - ay);
        }
    }
}

LensDistortionObjectiveFMulti::LensDistortionObjectiveFMulti(const FeatureMatchPairs& p,
                                                             const std::vector<Matrix33>& F,
                                                             unsigned parameters,
                                                             unsigned residuals, const LensModel& l,
                                                             const ImageGeometry& g, bool v)
    : LensDistortionObjectiveBase(p, parameters, residuals, l, g, v), fundamentals(F) {}

// The same scheme for fundamental matrices: a point is measured against its epipolar line, in both
// images, as there is no point-to-point mapping to compare with.
void LensDistortionObjectiveFMulti::f(const vnl_vector<double>& x, vnl_vector<double>& residuals) {
    const DistortionModel model = modelFor(x);
    unsigned k = 0;
    for (size_t p = 0; p < pairs.size(); ++p) {
        const Matrix33& F = fundamentals[p];
        for (const FeatureMatch* m : pairs[p]) {
            const GmVec2 a = model.undistortPoint(m->feature1->position);
            const GmVec2 b = model.undistortPoint(m->feature2->position);
            const double d1 = epipolarDistanceInFirst(F, a, b);
            const double d2 = epipolarDistanceInSecond(F, a, b);
            // Joins the two distances into one of the same unit: 3 and 4 give 5.
            residuals[k++] = std::sqrt(d1 * d1 + d2 * d2);
        }
    }
}

namespace LensEstimation {

namespace {

// The number of residuals, one per match over all pairs; it must agree with how far the
// objectives' k counts.
unsigned matchCount(const FeatureMatchPairs& pairs) {
    size_t n = 0;
    for (const FeatureMatchList& list : pairs) n += list.size();
    return unsigned(n);
}

// One lens step with the pair models held fixed: packs the lens into x, minimises, writes x back
// into the lens and returns the drop in rms error, positive when the lens improved. Models are
// matched to pairs by index, so there must be one for each pair.
template <typename Objective, typename Models>
double optimiseLens(const FeatureMatchPairs& pairs, const Models& models, LensModel& lens,
                    const ImageGeometry& geometry, bool variable) {
    const unsigned n = unsigned(lens.coefficients.size());
    vnl_vector<double> x(n + (variable ? 2u : 0u));
    unsigned k = 0;
    if (variable) {
        x[k++] = double(lens.centreX);
        x[k++] = double(lens.centreY);
    }
    for (unsigned i = 0; i < n; ++i) x[k++] = double(lens.coefficients[i]);
    Objective objective(pairs, models, unsigned(x.size()), matchCount(pairs), lens, geometry);
    const double before = objective.rms(x);
    Halden::Log::err() << "Camera Distortion Error: " << before << " ---> ";
    // Levenberg-Marquardt needs at least as many residuals as unknowns. Three coefficients and a
    // centre make 5 unknowns, so 4 matches skip the minimiser; x then still holds the starting
    // lens, and writing it back changes nothing.
    if (objective.get_number_of_residuals() >= objective.get_number_of_unknowns()) {
        vnl_levenberg_marquardt minimiser(objective);
        MultiViewUtilities::minimiseFinite(minimiser, x);
    }
    const double after = objective.rms(x);
    Halden::Log::err() << after << "\n";
    k = 0;
    if (variable) {
        lens.centreX = float(x[0]);
        lens.centreY = float(x[1]);
        k = 2;
    }
    // k is 2 here when the centre leads x, and 0 otherwise.
    for (unsigned i = 0; i < n; ++i) lens.setCoefficient(int(i), float(x[k + i]));
    return before - after;
}

// A model that is not 3 x 3 (none was ever estimated) is not refined.
double refinePair(const FeatureMatchList& matches, vnl_matrix<double>& H) {
    if (H.rows() != 3 || H.columns() != 3) return 0.0;
    return refineHomography(matches, H);
}
// The overload that lets stage treat both kinds of model alike; the matrix is refined in place.
double refinePair(const FeatureMatchList& matches, Matrix33& F) {
    return refineFundamentalMatrix(matches, F);
}

// Alternates two steps until their joint gain is negligible or limit rounds have run: the pair
// models are fitted to positions undistorted by the current lens, then the lens is fitted to the
// measured positions with those models fixed.
template <typename Models, typename LensStep>
void stage(FeatureMatchPairs& pairs, LensModel& lens, const ImageGeometry& geometry, Models& models,
           int limit, LensStep lensStep) {
    // Both steps index models by pair, so too few of them leaves lens and models untouched;
    // surplus ones are ignored.
    if (models.size() < pairs.size()) return;
    SavedPositions saved(pairs);
    for (int iteration = 0; iteration < limit; ++iteration) {
        // Starts from the saved positions in each round, so corrections by successive lenses do
        // not pile up.
        saved.undistortInto(DistortionModel::setup(lens, geometry));
        double pairDrop = 0.0;
        for (size_t p = 0; p < pairs.size(); ++p) pairDrop += refinePair(pairs[p], models[p]);
        // Must come before the lens step: the objectives undistort the positions themselves, and
        // corrected ones would be undistorted twice.
        saved.restore();
        const double lensDrop = lensStep(pairs, models, lens, geometry);
        // The drops are summed before the test, so a gain in either step can keep the loop going:
        // 4e-7 and 5e-7 make 9e-7 and stop it, while 4e-7 and 8e-7 go on.
        if (pairDrop + lensDrop < 1e-6) break;
    }
}

}  // namespace

// Also serves as stage's lensStep, so its parameters must keep this order.
double optimiseLensForHomographies(const FeatureMatchPairs& pairs,
                                   const std::vector<vnl_matrix<double>>& homographies,
                                   LensModel& lens, const ImageGeometry& geometry) {
    return optimiseLens<LensDistortionObjectiveHMulti>(pairs, homographies, lens, geometry, false);
}

double optimiseLensForFundamentals(const FeatureMatchPairs& pairs,
                                   const std::vector<Matrix33>& fundamentals, LensModel& lens,
                                   const ImageGeometry& geometry) {
    return optimiseLens<LensDistortionObjectiveFMulti>(pairs, fundamentals, lens, geometry, false);
}

// The objective type and the flag must change together: true puts the centre at the front of x,
// but the flag is not handed to the objective, which has to expect that layout by its type.
double optimiseLensAndCentreForHomographies(const FeatureMatchPairs& pairs,
                                            const std::vector<vnl_matrix<double>>& homographies,
                                            LensModel& lens, const ImageGeometry& geometry) {
    return optimiseLens<LensDistortionObjectiveHVariable>(pairs, homographies, lens, geometry,
                                                          true);
}

double optimiseLensAndCentreForFundamentals(const FeatureMatchPairs& pairs,
                                            const std::vector<Matrix33>& fundamentals,
                                            LensModel& lens, const ImageGeometry& geometry) {
    return optimiseLens<LensDistortionObjectiveFVariable>(pairs, fundamentals, lens, geometry,
                                                          true);
}

// Updates lens and homographies in place, leaving the centre alone. The homographies then relate
// undistorted positions, while the features end at their measured ones.
void refineLensFromHomographies(FeatureMatchPairs& pairs, LensModel& lens,
                                const ImageGeometry& geometry,
                                std::vector<vnl_matrix<double>>& homographies) {
    stage(pairs, lens, geometry, homographies, 1000, optimiseLensForHomographies);
}

void refineLensFromFundamentals(FeatureMatchPairs& pairs, LensModel& lens,
                                const ImageGeometry& geometry,
                                std::vector<Matrix33>& fundamentals) {
    stage(pairs, lens, geometry, fundamentals, 1000, optimiseLensForFundamentals);
}

// Here the centre moves as well, which adds two unknowns to each lens step, and the rounds are
// capped at 50 instead of 1000.
void refineLensAndCentreFromHomographies(FeatureMatchPairs& pairs, LensModel& lens,
                                         const ImageGeometry& geometry,
                                         std::vector<vnl_matrix<double>>& homographies) {
    stage(pairs, lens, geometry, homographies, 50, optimiseLensAndCentreForHomographies);
}

// As the last step of a round is the lens's, the matrices returned were fitted under the lens that
// round began with.
void refineLensAndCentreFromFundamentals(FeatureMatchPairs& pairs, LensModel& lens,
                                         const ImageGeometry& geometry,
                                         std::vector<Matrix33>& fundamentals) {
    stage(pairs, lens, geometry, fundamentals, 50, optimiseLensAndCentreForFundamentals);
}

}  // namespace LensEstimation

}  // namespace MultiView
}  // namespace Halden
