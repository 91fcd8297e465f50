// The upgrade of the projective keyframe reconstruction to a metric one, and
// the search over the lens's radial terms that may follow it.

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "kvAutoCalibration.h"
#include "kvBundleAdjuster.h"
#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvLog.h"
#include "kvMetricOptimisation.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvMultiViewTypes.h"
#include "kvPoint3D.h"
#include "kvStructureAndMotion.h"
#include "kvTriangulation.h"

namespace Halden {
namespace MultiView {

namespace {

const char* const kSource = "Core/MultiView/src/kvStructureAndMotion";
const double kInitialDamping = 0.001;

// Removes the points with a negative W (behind the cameras after the
// calibration), invalidating their tracks; returns how many went.
int removePointsBehind(Scene& scene) {
    int removed = 0;
    size_t kept = 0;
    for (size_t i = 0; i < scene.points.size(); ++i) {
        Point3D* p = scene.points[i];
        if (p->position.w < 0.0f) {
            if (p->primaryTrack) p->primaryTrack->valid = false;
            delete p;
            ++removed;
        } else {
            scene.points[kept++] = p;
        }
    }
    scene.points.resize(kept);
    return removed;
}

void printError(const SequentialStructureAndMotionSolver& solver, const char* text,
                bool ruleBefore) {
    const Log::Sink& trace = solver.settings.trace;
    if (!trace.enabled()) return;
    if (ruleBefore) print(trace, "##############################\n");
    print(trace, text, solver.scene->rmsReprojectionError(solver.scene->points));
    if (!ruleBefore) print(trace, "##############################\n");
}

void adjustWithReport(SequentialStructureAndMotionSolver& solver,
                      const std::vector<Camera*>& cameras) {
    printError(solver, "Reprojection Error = %.2f\n", true);
    bundleAdjust(solver, cameras, kInitialDamping);
    printError(solver, "Reprojection Error After Bundle Adjustment = %.2f\n", false);
}

// Newton steps of the lens search, and the longest (in widths of a term).
const int kLensSteps = 10;
const double kLensReach = 4.0;
// Iterations of the adjustment behind each score: scores of an adjustment
// stopped early differ by where it stopped, not only by the lens.
const uint32_t kLensAdjustIterations = 30;

// Measured positions back, then corrected with the scene lens as it now is.
void recorrectFeatures(Scene& scene) {
    scene.restoreFeaturePositions();
    // Through the assignment: a spherical lens reads squeeze 1.
    const LensDistortion::LensModel& self = scene.lensModel;
    scene.lensModel = self;
    scene.undistortFeatures();
}

}  // namespace

bool SequentialStructureAndMotionSolver::euclideanUpgrade(const std::vector<Camera*>& cameras) {
    print(settings.trace, "Euclidean Upgrade....\n");
    print(settings.trace, "******************************\n");
    print(settings.trace, "auto-calibration\n");
    if (!autoCalibrate(*this)) return false;

    const int removed = removePointsBehind(*scene);
    if (scene->points.empty())
        throw Exceptions::User::SolveFailed("unknown()", kSource, __LINE__,
                                            SolverText::autoCalibrationFailed);
    print(settings.trace, "Removed %d 3D points failing the Chierality test\n", removed);
    print(settings.trace, "******************************\n");

    outcome.metric = true;
    vnl_matrix_fixed<double, 4, 4> T;
    setMetricFrame(T);
    transformScene(T);

    adjustWithReport(*this, cameras);
    if (settings.refineLens) {
        refineLensDistortion(cameras, kLensAdjustIterations);
        adjustWithReport(*this, cameras);
    }
    optimiseMetricCameras(*this, cameras, false);
    return true;
}

namespace {

// A candidate lens is scored on the keyframes adjusted for it, cameras
// (focal included) and points together: the radial terms trade off
// against the focal length and the depths, so structure held from
// another lens stops the search short of the lens. The error is taken
// in the pixels the features were tracked in: on corrected positions a
// lens that shrinks the frame shrinks every error with it. Every
// observation stays in each adjustment: with outliers left out, which
// ones go changes from one candidate to the next, and the scores jump
// by more than the lens moves them (the search stalled 9 % short).
class LensScore {
public:
    LensScore(SequentialStructureAndMotionSolver& solver, const std::vector<Camera*>& cameras,
              uint32_t adjustIterations)
        : solver_(solver), scene_(*solver.scene), cameras_(cameras), iterations_(adjustIterations) {
        for (const Camera* c : cameras) savedProjections_.push_back(c->normalisedProjection.matrix);
        for (const Point3D* p : scene_.points) savedPositions_.push_back(p->position);
    }

    // The mean squared error in the tracked pixels with the lens (k1, k2);
    // the cameras and points are put back as they were.
    double operator()(double k1, double k2) {
        LensDistortion::LensModel& lens = scene_.lensModel;
        lens.setCoefficient(0, float(k1));
        lens.setCoefficient(1, float(k2));
        recorrectFeatures(scene_);
        finalBundleAdjust(solver_, cameras_, iterations_, false);
        double sum = 0.0;
        int count = 0;
        for (const Point3D* p : scene_.points) {
            if (!p->primaryTrack) continue;
            for (const Camera* c : cameras_) {
                const Feature* f = p->primaryTrack->getFeature(c);
                if (!f || !f->isMeasured() || !c->projection.valid) continue;
                double u, v;
                projectPoint(c->projection.matrix, p->position, u, v);
                double dx = u - double(f->position.x), dy = v - double(f->position.y);
                c->trackedFrameError(f, lens, dx, dy);
                if (!std::isfinite(dx) || !std::isfinite(dy)) continue;
                sum += dx * dx + dy * dy;
                ++count;
            }
        }
        restore();
        // No observation: not a number, never chosen.
        const double e = sum / double(count);
        print(solver_.settings.trace, "K = %f %f error = %.6f\n", k1, k2, std::sqrt(e));
        return e;
    }

private:
    void restore() {
        for (size_t k = 0; k < cameras_.size(); ++k)
            cameras_[k]->setNormalisedProjection(savedProjections_[k]);
        for (size_t k = 0; k < scene_.points.size(); ++k)
            scene_.points[k]->position = savedPositions_[k];
    }

    SequentialStructureAndMotionSolver& solver_;
    Scene& scene_;
    const std::vector<Camera*>& cameras_;
    uint32_t iterations_;
    std::vector<Matrix34> savedProjections_;
    std::vector<GmVec4> savedPositions_;
};

// The widths of the two radial terms the search steps in.
const double kLensWidth1 = 0.005, kLensWidth2 = 0.0025;

// Newton steps on a quadratic through six scores around the lens, in
// units of each term's width: the two terms trade off against each
// other, so one at a time would crawl along the valley between them.
// A step is held to a few widths, and a lens that scores worse than the
// best scored so far is never taken.
// Sets the step (x, y) from (k1, k2) in those widths; false when none of the
// six scores is a number.
bool lensStep(LensScore& score, double k1, double k2, double& x, double& y) {
    const double h1 = kLensWidth1, h2 = kLensWidth2;
    const double e0 = score(k1, k2);
    const double e1p = score(k1 + h1, k2), e1m = score(k1 - h1, k2);
    const double e2p = score(k1, k2 + h2), e2m = score(k1, k2 - h2);
    const double e12 = score(k1 + h1, k2 + h2);
    const double trial[6][3] = {{0, 0, e0},  {1, 0, e1p},  {-1, 0, e1m},
                                {0, 1, e2p}, {0, -1, e2m}, {1, 1, e12}};
    int best = 0;
    for (int t = 1; t < 6; ++t)
        if (trial[t][2] < trial[best][2]) best = t;
    if (!std::isfinite(trial[best][2])) return false;
    const double g1 = 0.5 * (e1p - e1m), g2 = 0.5 * (e2p - e2m);
    const double a = e1p - 2.0 * e0 + e1m, c = e2p - 2.0 * e0 + e2m;
    const double b = e12 - e1p - e2p + e0;
    const double det = a * c - b * b;
    x = trial[best][0];
    y = trial[best][1];
    bool newton = false;
    if (a > 0.0 && det > 0.0) {
        double nx = -(c * g1 - b * g2) / det, ny = -(a * g2 - b * g1) / det;
        const double length = std::sqrt(nx * nx + ny * ny);
        if (length > kLensReach) {
            nx *= kLensReach / length;
            ny *= kLensReach / length;
        }
        if (std::isfinite(nx) && std::isfinite(ny) &&
            score(k1 + nx * h1, k2 + ny * h2) < trial[best][2]) {
            x = nx;
            y = ny;
            newton = true;
        }
    }
    // Far from the lens the scores are no quadratic: the best way out
    // of the six is followed, doubling, while it keeps scoring better.
    if (!newton && best != 0) {
        double reached = trial[best][2];
        for (double scale = 2.0; scale <= kLensReach; scale *= 2.0) {
            const double e =
                score(k1 + scale * trial[best][0] * h1, k2 + scale * trial[best][1] * h2);
            if (!(e < reached)) break;
            reached = e;
            x = scale * trial[best][0];
            y = scale * trial[best][1];
        }
    }
    return true;
}

}  // namespace

int SequentialStructureAndMotionSolver::refineLensDistortion(const std::vector<Camera*>& cameras,
                                                             uint32_t adjustIterations) {
    LensDistortion::LensModel& lens = scene->lensModel;
    LensScore score(*this, cameras, adjustIterations);
    if (lens.coefficients.size() < 2) lens.setCoefficient(1, 0.0f);

    const double h1 = kLensWidth1, h2 = kLensWidth2;
    double k1 = double(lens.coefficient(0)), k2 = double(lens.coefficient(1));
    for (int step = 0; step < kLensSteps; ++step) {
        double x = 0.0, y = 0.0;
        if (!lensStep(score, k1, k2, x, y)) break;
        k1 += x * h1;
        k2 += y * h2;
        if (std::fabs(x) < 0.02 && std::fabs(y) < 0.02) break;
    }
    lens.setCoefficient(0, float(k1));
    lens.setCoefficient(1, float(k2));

    // The structure adjusted for the lens found, as its score saw it.
    recorrectFeatures(*scene);
    finalBundleAdjust(*this, cameras, adjustIterations, false);
    return 1;
}

}  // namespace MultiView
}  // namespace Halden
