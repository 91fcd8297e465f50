// Lens-distortion estimation: the search passes over candidate first radial
// coefficients, the per-pair two-view models in pixels and their
// refinements, and the table "distortion.txt".
#include "kvLensDistortionEstimation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include <vnl/algo/vnl_levenberg_marquardt.h>
#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_vector.h>

#include "kvEpipolar.h"
#include "kvFeature.h"
#include "kvFundamentalMatrix.h"
#include "kvHomography.h"
#include "kvLensEstimationPositions.h"
#include "kvLog.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewUtilities.h"
#include "kvProgress.h"
#include "kvRect.h"
#include "kvTwoViewRelation.h"
#include "kvTwoViewSolvers.h"

namespace Halden {
namespace MultiView {

using LensDistortion::DistortionModel;
using LensDistortion::ImageGeometry;
using LensDistortion::LensModel;

// ---- Pair objectives ----------------------------------------------------------

LensDistortionHMatrixObjective::LensDistortionHMatrixObjective(const FeatureMatchList& m,
                                                               unsigned fixed)
    : vnl_least_squares_function(8, unsigned(2 * m.size()), no_gradient),
      matches(m),
      fixedIndex(fixed) {}

LensDistortionHMatrixObjective::~LensDistortionHMatrixObjective() = default;

namespace {

// Fills the nine entries row by row, putting 1 at fixedIndex and the next free value everywhere
// else. With fixedIndex 4, x[3] goes to H(1, 0), the centre becomes 1 and x[4] goes to H(1, 2).
// refineHomography packs x in this same order, so the two loops must change together.
vnl_matrix<double> homographyFromFree(const vnl_vector<double>& x, unsigned fixedIndex) {
    vnl_matrix<double> H(3, 3);
    unsigned k = 0;
    for (unsigned i = 0; i < 9; ++i) H(i / 3, i % 3) = i == fixedIndex ? 1.0 : x[k++];
    return H;
}

// Maps (x, y) through H and divides by the third homogeneous coordinate. A point that H sends to
// infinity has w = 0 and gives non-finite results instead of an error.
void transfer(const vnl_matrix<double>& H, double x, double y, double& u, double& v) {
    const double w = H(2, 0) * x + H(2, 1) * y + H(2, 2);
    u = (H(0, 0) * x + H(0, 1) * y + H(0, 2)) / w;
    v = (H(1, 0) * x + H(1, 1) * y + H(1, 2)) / w;
}

// The two absolute transfer residuals of a match, forwards and back.
void transferResiduals(const vnl_matrix<double>& H, const vnl_matrix<double>& Hinv,
                       const FeatureMatch& m, double& rx, double& ry) {
    const double x1 = m.feature1->position.x, y1 = m.feature1->position.y;
    const double x2 = m.feature2->position.x, y2 = m.feature2->position.y;
    double ux, uy, vx, vy;
    transfer(H, x1, y1, ux, uy);
    transfer(Hinv, x2, y2, vx, vy);
    // Each residual joins the two directions of one axis, so a forward miss of 0.5 pixels and a
    // backward miss of 0.3 in x give rx = 0.8. The absolute values keep opposite misses from
    // cancelling.
    rx = std::fabs(ux - x2) + std::fabs(vx - x1);
    ry = std::fabs(uy - y2) + std::fabs(vy - y1);
}

// Shared by the objective and by epipolarError, so that the refinement and the candidate score
// measure the same distances.
void epipolarDistances(const Matrix33& F, const FeatureMatch& m, double& d1, double& d2) {
    d1 = epipolarDistanceInFirst(F, m.feature1->position, m.feature2->position);
    d2 = epipolarDistanceInSecond(F, m.feature1->position, m.feature2->position);
}

// Levenberg-Marquardt with vnl's defaults; a problem with fewer residuals
// than unknowns is left as it is (vnl refuses it).
void minimise(vnl_least_squares_function& function, vnl_vector<double>& x) {
    // Four matches give a homography 8 residuals for its 8 unknowns, which is enough; three give 6
    // and stop here. A fundamental matrix has one residual per match and needs nine matches. Below
    // that the pair keeps its robust fit and the refinement reports a drop of 0.
    if (function.get_number_of_residuals() < function.get_number_of_unknowns()) return;
    vnl_levenberg_marquardt minimiser(function);
    MultiViewUtilities::minimiseFinite(minimiser, x);
}

}  // namespace

void LensDistortionHMatrixObjective::f(const vnl_vector<double>& x, vnl_vector<double>& residuals) {
    const vnl_matrix<double> H = homographyFromFree(x, fixedIndex);
    // Not finite: residuals that are not either, which the minimiser's guard
    // refuses.
    const vnl_matrix<double> Hinv = H.is_finite() ? vnl_svd<double>(H, 0.0).inverse() : H;
    // Match j owns residuals 2j and 2j + 1, which is why the constructor asks for twice the number
    // of matches.
    for (size_t j = 0; j < matches.size(); ++j)
        transferResiduals(H, Hinv, *matches[j], residuals[unsigned(2 * j)],
                          residuals[unsigned(2 * j + 1)]);
}

LensDistortionFMatrixObjective::LensDistortionFMatrixObjective(const FeatureMatchList& m)
    : vnl_least_squares_function(9, unsigned(m.size()), no_gradient), matches(m) {}

LensDistortionFMatrixObjective::~LensDistortionFMatrixObjective() = default;

void LensDistortionFMatrixObjective::f(const vnl_vector<double>& x, vnl_vector<double>& residuals) {
    Matrix33 F;
    for (unsigned i = 0; i < 9; ++i) F(i / 3, i % 3) = x[i];
    for (size_t j = 0; j < matches.size(); ++j) {
        double d1, d2;
        epipolarDistances(F, *matches[j], d1, d2);
        // The minimiser squares this again, so the sum it lowers is d1² + d2² over the matches,
        // the same sum epipolarError takes. Distances of 3 and 4 give a residual of 5 and add 25.
        residuals[unsigned(j)] = std::sqrt(d1 * d1 + d2 * d2);
    }
}

namespace LensEstimation {

// For a 720 x 576 window with square pixels both scales are 360 and the offsets are 360 and 288,
// so x spans -1 to 1 and y spans -0.8 to 0.8.
ImageGeometry lensGeometry(const Camera& camera) {
    const float w = float(camera.windowWidth()), h = float(camera.windowHeight());
    ImageGeometry g;
    g.x0 = 0.0f;
    g.x1 = w;
    g.y0 = 0.0f;
    g.y1 = h;
    g.scaleY = 0.5f * std::max(w, h);
    // Other pixel aspects change the horizontal scale alone. With scaleY 360 and an aspect of 2,
    // scaleX is 180, so 180 pixels across count as much as 360 pixels down.
    g.scaleX = camera.pixelAspect != 1.0 ? float(double(g.scaleY) / camera.pixelAspect) : g.scaleY;
    g.offsetX = 0.5f * w;
    g.offsetY = 0.5f * h;
    return g;
}

// ---- Pair refinements and errors ---------------------------------------------

double refineHomography(const FeatureMatchList& matches, vnl_matrix<double>& H) {
    // Finds the entry of largest magnitude, which becomes the one held at 1. Fixing a given
    // position instead would fail for a homography whose entry there is zero or close to it.
    unsigned m = 0;
    double largest = -1.0;
    for (unsigned i = 0; i < 9; ++i)
        if (std::fabs(H(i / 3, i % 3)) > largest) {
            largest = std::fabs(H(i / 3, i % 3));
            m = i;
        }
    // A homography is defined up to scale, so this division leaves its mapping unchanged, even
    // when the divisor is negative. Afterwards entry m is 1 and the others lie between -1 and 1,
    // which gives the minimiser unknowns of similar size.
    H /= H(m / 3, m % 3);
    vnl_vector<double> x(8);
    unsigned k = 0;
    for (unsigned i = 0; i < 9; ++i)
        if (i != m) x[k++] = H(i / 3, i % 3);
    LensDistortionHMatrixObjective objective(matches, m);
    const double before = objective.rms(x);
    minimise(objective, x);
    const double after = objective.rms(x);
    // Has to use the same m as the packing above. The caller gets the matrix back at this scale,
    // not at the one it passed in.
    H = homographyFromFree(x, m);
    return before - after;
}

namespace {

// Brings the entries to length one, since a fundamental matrix has no scale of its own. A zero
// vector stays as it is, which avoids a division by zero.
void scaleToUnit(vnl_vector<double>& x) {
    const double n = x.magnitude();
    if (n != 0.0) x /= n;
}

}  // namespace

double refineFundamentalMatrix(const FeatureMatchList& matches, Matrix33& F) {
    vnl_vector<double> x(9);
    for (unsigned i = 0; i < 9; ++i) x[i] = F(i / 3, i % 3);
    scaleToUnit(x);
    LensDistortionFMatrixObjective objective(matches);
    const double before = objective.rms(x);
    minimise(objective, x);
    const double after = objective.rms(x);
    scaleToUnit(x);
    for (unsigned i = 0; i < 9; ++i) F(i / 3, i % 3) = x[i];
    return before - after;
}

double homographyTransferError(const FeatureMatchList& matches, const vnl_matrix<double>& H) {
    // An infinite error makes the whole candidate's total infinite, so one pair with an unusable
    // homography is enough to keep that candidate from winning in searchPass. It also keeps
    // non-finite entries out of the decomposition below.
    if (!H.is_finite()) return std::numeric_limits<double>::infinity();
    const vnl_matrix<double> Hinv = vnl_svd<double>(H, 0.0).inverse();
    double sum = 0.0;
    for (const FeatureMatch* m : matches) {
        double rx, ry;
        transferResiduals(H, Hinv, *m, rx, ry);
        sum += rx * rx + ry * ry;
    }
    // The mean runs over two residuals per match: a single match with rx = 3 and ry = 4 gives the
    // root of 25 / 2, about 3.54. The root is taken in float, so the scores carry float precision.
    return double(std::sqrt(float(sum / double(2 * matches.size()))));
}

double epipolarError(const FeatureMatchList& matches, const Matrix33& F) {
    double sum = 0.0;
    for (const FeatureMatch* m : matches) {
        double d1, d2;
        epipolarDistances(F, *m, d1, d2);
        sum += d1 * d1 + d2 * d2;
    }
    return double(std::sqrt(float(sum / double(2 * matches.size()))));
}

// ---- Search passes --------------------------------------------------------------

namespace {

// The pair model of one candidate: the robust fit on the corrected
// positions, taken into pixels of the window.
struct HomographyPairs {
    typedef vnl_matrix<double> Model;
    static Model estimate(FeatureMatchList& matches, int32_t w, int32_t h) {
        HomographyCalculator calculator;
        // The inlier list is local and dropped on return. searchPass refines and scores with the
        // pair's full list, so matches the robust fit rejected still count in the total.
        FeatureMatchList inliers;
        calculator.inliers = &inliers;
        calculator.setMatches(&matches);
        // The 4 is the number of matches that determine a homography; FundamentalPairs passes 7
        // for the same reason.
        calculator.iterations = TwoViewRelation::sampleCount(0.5f, 4);
        calculator.calculate();
        Model H(3, 3);
        calculator.toPixelCoordinates(H, 0, 0, w - 1, h - 1);
        return H;
    }
    static Model identity() {
        Model H(3, 3);
        H.set_identity();
        return H;
    }
    static double refine(const FeatureMatchList& m, Model& H) { return refineHomography(m, H); }
    static double error(const FeatureMatchList& m, const Model& H) {
        return homographyTransferError(m, H);
    }
};

// The counterpart of HomographyPairs for general camera motion. Both offer the same Model type and
// the same four static functions, because searchPass is written against exactly these names.
struct FundamentalPairs {
    typedef Matrix33 Model;
    static Model estimate(FeatureMatchList& matches, int32_t w, int32_t h) {
        FundamentalMatrixCalculator calculator(2000, double(3.0f / (720.0f * 576.0f)));
        FeatureMatchList inliers;
        calculator.inliers = &inliers;
        calculator.setMatches(matches);
        calculator.iterations = TwoViewRelation::sampleCount(0.5f, 7);
        Matrix33 F;
        // Gives F defined entries before the fit, so that the conversion to pixels reads no
        // uninitialised values even if calculate leaves the matrix alone.
        F.set_identity();
        calculator.calculate(F);
        Model out;
        fundamentalToPixelCoordinates(out, F, KvRectI(0, 0, w - 1, h - 1));
        return out;
    }
    static Model identity() {
        Model F;
        F.set_identity();
        return F;
    }
    static double refine(const FeatureMatchList& m, Model& F) {
        return refineFundamentalMatrix(m, F);
    }
    static double error(const FeatureMatchList& m, const Model& F) { return epipolarError(m, F); }
};

// The classic locale keeps the decimal point a dot whatever the global locale is, so the table's
// format stays stable. The stream's default precision applies: 0.123456789 is written as 0.123457.
std::string formatted(double v) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << v;
    return s.str();
}

// Creates or truncates the table in the current folder, never through a
// symbolic link; a table that cannot be written is skipped.
void writeDistortionTable(const std::vector<double>& candidates,
                          const std::vector<double>& errors) {
    // Truncation means each pass replaces the table of the one before; after a coarse and a fine
    // pass the file holds the fine candidates.
    const int fd =
        ::open("distortion.txt", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string line = formatted(candidates[i]) + " " + formatted(errors[i]) + "\n";
        const char* p = line.data();
        size_t left = line.size();
        // write may accept part of the line, so the loop goes on from the first unwritten byte. A
        // call broken off by a signal is repeated; any other failure ends the table where it
        // stands.
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                ::close(fd);
                return;
            }
            p += n;
            left -= size_t(n);
        }
    }
    ::close(fd);
}

void report(KvProgressI* progress, float value) {
    if (progress) progress->setProgress(value);
}

// Scores each candidate in turn: undistort the positions, fit and refine one model per pair, and
// add up the pair errors. The lens is written after the last candidate, so each trial starts from
// the same centre and higher coefficients and differs in coefficient 0 alone.
template <typename Pairs>
int searchPass(FeatureMatchPairs& pairs, LensModel& lens, const ImageGeometry& geometry,
               const std::vector<double>& candidates, std::vector<typename Pairs::Model>& models,
               KvInterruptor* interruptor, KvProgressI* progress, double start, double end) {
    // Returns before anything is touched: lens, models and table stay as they were. The camera is
    // required because its window size converts the models to pixels.
    if (pairs.empty() || pairs.front().empty() || !pairs.front().front()->feature1->camera)
        return 0;
    Halden::Log::err() << "Computing initial lower Distortion Parameter from "
                       << unsigned(pairs.size()) << " pairs! ..." << std::endl;
    const size_t C = candidates.size();
    // A pair keeps a defined model even when no candidate wins: the
    // refinement stages start from it.
    models.resize(pairs.size(), Pairs::identity());
    std::vector<double> errors(C, 0.0);
    const Camera& camera = *pairs.front().front()->feature1->camera;
    const int32_t w = int32_t(camera.windowWidth()), h = int32_t(camera.windowHeight());

    // Has to exist before the first candidate rewrites the positions, since both the normal end
    // and the early return rely on it to put them back.
    LensEstimation::SavedPositions saved(pairs);
    int best = -1;
    // The starting error is also a ceiling on the sum over the pairs: a total of 1000 or more does
    // not win. If no candidate gets below it, coefficient 0 of the lens is set to 0 and the models
    // stay as resize left them.
    double bestValue = 0.0, bestError = 1000.0;
    std::vector<typename Pairs::Model> working(pairs.size());
    for (size_t c = 0; c < C; ++c) {
        // Spreads the candidates evenly over the caller's share of the progress bar: with start 0,
        // end 0.5 and ten candidates, the fifth reports 0.2.
        report(progress, float(start + double(c) * (end - start) / double(C)));
        // An interrupted pass leaves the lens and the table alone, though models may already hold
        // those of an earlier leading candidate.
        if (interrupted(interruptor)) return 0;  // the guard puts the positions back
        const double k = candidates[c];
        LensModel trial(lens);
        trial.setCoefficient(0, float(k));
        saved.undistortInto(DistortionModel::setup(trial, geometry));
        double total = 0.0;
        for (size_t p = 0; p < pairs.size(); ++p) {
            typename Pairs::Model model = Pairs::estimate(pairs[p], w, h);
            Pairs::refine(pairs[p], model);
            total += Pairs::error(pairs[p], model);
            working[p] = model;
        }
        Halden::Log::err() << "K = " << k << ", Error = " << total << "\n";
        errors[c] = total;
        // The strict comparison keeps the earlier candidate on a tie, and it is false for a NaN
        // total, which therefore cannot win.
        if (bestError > total) {
            bestError = total;
            bestValue = k;
            best = int(c);
            // The models are taken together with the value, so the refinement stages start from
            // the pair models that belong to the winning coefficient.
            models = working;
        }
    }
    report(progress, float(end));
    saved.restore();
    Halden::Log::err() << "Best Val = " << bestValue << ", best_err = " << bestError << "\n";
    lens.setCoefficient(0, float(bestValue));
    writeDistortionTable(candidates, errors);

    const int last = int(C) - 1;
    if (best < 0) return 0;
    // A winner at either end points outwards, so the next pass may look one step beyond the range
    // that was asked for. A single candidate that wins also ends here with -1.
    if (best == 0) return -1;
    if (best == last) return 1;
    // The side with the smaller error is searched next. Errors of 5, 3 and 4 make the middle one
    // the winner, with below = 5 and above = 4, so the result is +1. Equal neighbours give 0, and
    // no finer pass follows.
    const double below = errors[size_t(best - 1)], above = errors[size_t(best + 1)];
    if (above > below) return -1;
    if (below > above) return 1;
    return 0;
}

}  // namespace

int searchDistortionFromHomographies(FeatureMatchPairs& pairs, LensModel& lens,
                                     const ImageGeometry& geometry,
                                     const std::vector<double>& candidates,
                                     std::vector<vnl_matrix<double>>& homographies,
                                     KvInterruptor* interruptor, KvProgressI* progress,
                                     double start, double end) {
    return searchPass<HomographyPairs>(pairs, lens, geometry, candidates, homographies, interruptor,
                                       progress, start, end);
}

int searchDistortionFromFundamentals(FeatureMatchPairs& pairs, LensModel& lens,
                                     const ImageGeometry& geometry,
                                     const std::vector<double>& candidates,
                                     std::vector<Matrix33>& fundamentals,
                                     KvInterruptor* interruptor, KvProgressI* progress,
                                     double start, double end) {
    return searchPass<FundamentalPairs>(pairs, lens, geometry, candidates, fundamentals,
                                        interruptor, progress, start, end);
}

}  // namespace LensEstimation

// ---- The estimate ------------------------------------------------------------------

LensModelCalculator::LensModelCalculator()
    : progress(nullptr),
      useHomographies(false),
      refine(false),
      refineSecondOrder(false),
      refineCentre(false) {}

LensModelCalculator::~LensModelCalculator() = default;

namespace {

// The same condition that searchPass tests, checked earlier because the geometry is read from this
// camera before any pass runs. It looks at the first pair alone.
bool hasWork(const FeatureMatchPairs& pairs) {
    return !pairs.empty() && !pairs.front().empty() && pairs.front().front()->feature1->camera;
}

}  // namespace

int LensModelCalculator::estimateLensDistortion(LensModel& lens, FeatureMatchPairs& pairs,
                                                unsigned count, double low, double high) {
    using namespace LensEstimation;
    // At least two candidates are needed because the step below divides by count - 1.
    if (!hasWork(pairs) || count < 2) return 0;
    // The second-order and centre stages build on the basic refinement, so their flags have no
    // effect while refine is off.
    const bool second = refine && refineSecondOrder;
    const bool centre = refine && refineCentre;
    // The search starts from a centred lens with a single coefficient; whatever the caller had in
    // it is discarded. From here on a return of 0 leaves the lens changed.
    lens.centreX = 0.0f;
    lens.centreY = 0.0f;
    lens.coefficients.assign(1, 0.0f);
    const ImageGeometry geometry = lensGeometry(*pairs.front().front()->feature1->camera);

    // Both ends are included: 11 candidates from -0.5 to 0.5 lie 0.1 apart.
    const double step = (high - low) / double(count - 1);
    std::vector<double> candidates;
    for (unsigned i = 0; i < count; ++i) candidates.push_back(low + double(i) * step);
    const double coarseEnd = second && centre ? 0.3 : 0.5;
    if (progress) progress->setProgress(0.0f);

    std::vector<vnl_matrix<double>> homographies;
    std::vector<Matrix33> fundamentals;
    // Captures by reference, so the second call sees the refilled candidates and the lens as the
    // first pass left it.
    auto pass = [&](double from, double to) {
        return useHomographies
                   ? searchDistortionFromHomographies(pairs, lens, geometry, candidates,
                                                      homographies, interruptor, progress, from, to)
                   : searchDistortionFromFundamentals(pairs, lens, geometry, candidates,
                                                      fundamentals, interruptor, progress, from,
                                                      to);
    };
    const int direction = pass(0.0, coarseEnd);
    // A direction of 0 can mean an interruption as well as a winner with equal neighbours, so the
    // two are told apart here.
    if (isInterrupted()) return 0;
    if (direction != 0) {
        const double fineEnd = centre ? (second ? 0.5 : 0.8) : 1.0;
        const double k0 = double(lens.coefficient(0));
        // Keeps the range ascending for a positive step. With k0 = 0.2 and a step of 0.1,
        // direction -1 searches 0.1 to 0.2 and direction +1 searches 0.2 to 0.3.
        const double from = direction < 0 ? k0 + double(direction) * step : k0;
        const double to = direction < 0 ? k0 : k0 + double(direction) * step;
        candidates.clear();
        // Eleven candidates include both ends, so the coarse winner is scored again beside its
        // finer neighbours: 0.10, 0.11 and so on up to 0.20.
        for (int j = 0; j <= 10; ++j) candidates.push_back(from + double(j) * (to - from) / 10.0);
        // searchPass resizes these lists and fills new entries alone. Without the clear, the
        // coarse pass's models would survive a fine pass in which no candidate wins.
        homographies.clear();
        fundamentals.clear();
        if (progress) progress->setProgress(float(coarseEnd));
        pass(coarseEnd, fineEnd);
        if (isInterrupted()) return 0;
    }
    auto firstOrder = [&]() {
        if (useHomographies)
            refineLensFromHomographies(pairs, lens, geometry, homographies);
        else
            refineLensFromFundamentals(pairs, lens, geometry, fundamentals);
    };
    if (refine) {
        firstOrder();
        if (isInterrupted()) return 0;
    }
    if (second) {
        // The second coefficient enters at zero, so this run continues from the lens and pair
        // models that the first refinement reached.
        lens.setCoefficient(1, 0.0f);
        if (progress) progress->setProgress(0.5f);
        firstOrder();
        if (isInterrupted()) return 0;
    }
    // Runs last, on the coefficients and pair models of the stages before it, because the centre
    // is refined together with them.
    if (centre) {
        if (progress) progress->setProgress(0.8f);
        if (useHomographies)
            refineLensAndCentreFromHomographies(pairs, lens, geometry, homographies);
        else
            refineLensAndCentreFromFundamentals(pairs, lens, geometry, fundamentals);
        if (isInterrupted()) return 0;
    }
    return 1;
}

// Unlike estimateLensDistortion, this keeps the lens's centre and higher coefficients as the
// starting point. It reads useHomographies and refineCentre; refine and refineSecondOrder play no
// part.
int LensModelCalculator::refineFromCurrentLens(LensModel& lens, FeatureMatchPairs& pairs) {
    using namespace LensEstimation;
    if (!hasWork(pairs)) return 0;
    const ImageGeometry geometry = lensGeometry(*pairs.front().front()->feature1->camera);
    // One candidate makes the search a way to build the pair models for the current lens. The
    // usual rules of a pass still hold: the table is rewritten with a single line, and a total of
    // 1000 or more sets coefficient 0 to 0. The returned direction is ignored, as no finer pass
    // follows.
    const std::vector<double> candidates(1, double(lens.coefficient(0)));
    if (progress) progress->setProgress(0.0f);
    std::vector<vnl_matrix<double>> homographies;
    std::vector<Matrix33> fundamentals;
    if (useHomographies)
        searchDistortionFromHomographies(pairs, lens, geometry, candidates, homographies,
                                         interruptor, progress, 0.0, 0.5);
    else
        searchDistortionFromFundamentals(pairs, lens, geometry, candidates, fundamentals,
                                         interruptor, progress, 0.0, 0.5);
    if (isInterrupted()) return 0;
    if (progress) progress->setProgress(0.5f);
    if (useHomographies)
        refineLensFromHomographies(pairs, lens, geometry, homographies);
    else
        refineLensFromFundamentals(pairs, lens, geometry, fundamentals);
    if (isInterrupted()) return 0;
    if (refineCentre) {
        if (progress) progress->setProgress(0.8f);
        if (useHomographies)
            refineLensAndCentreFromHomographies(pairs, lens, geometry, homographies);
        else
            refineLensAndCentreFromFundamentals(pairs, lens, geometry, fundamentals);
    }
    return 1;
}

}  // namespace MultiView
}  // namespace Halden
