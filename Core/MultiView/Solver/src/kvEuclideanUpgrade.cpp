// The upgrade of the projective keyframe reconstruction to a metric one, and
// the line search over the lens's radial terms that may follow it.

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
    if (!solver.verbose) return;
    if (ruleBefore) Halden::Log::print("##############################\n");
    Halden::Log::print(text, solver.scene->rmsReprojectionError(solver.scene->points));
    if (!ruleBefore) Halden::Log::print("##############################\n");
}

void adjustWithReport(SequentialStructureAndMotionSolver& solver,
                      const std::vector<Camera*>& cameras) {
    printError(solver, "Reprojection Error = %.2f\n", true);
    bundleAdjust(solver, cameras, kInitialDamping);
    printError(solver, "Reprojection Error After Bundle Adjustment = %.2f\n", false);
}

// Passes over the two radial terms, and parabola steps per term and pass.
const int kLensPasses = 2;
const int kLensSteps = 4;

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
    if (verbose) {
        Halden::Log::print("Euclidean Upgrade....\n");
        Halden::Log::print("******************************\n");
        Halden::Log::print("auto-calibration\n");
    }
    if (!autoCalibrate(*this)) return false;

    const int removed = removePointsBehind(*scene);
    if (scene->points.empty())
        throw Exceptions::User::SolveFailed("unknown()", kSource, __LINE__,
                                            SolverText::autoCalibrationFailed);
    if (verbose) {
        Halden::Log::print("Removed %d 3D points failing the Chierality test\n", removed);
        Halden::Log::print("******************************\n");
    }

    metric = true;
    vnl_matrix_fixed<double, 4, 4> T;
    setMetricFrame(T);
    transformScene(T);

    adjustWithReport(*this, cameras);
    if (refineLens) {
        refineLensDistortion(cameras);
        adjustWithReport(*this, cameras);
    }
    optimiseMetricCameras(*this, cameras, false);
    return true;
}

int SequentialStructureAndMotionSolver::refineLensDistortion(const std::vector<Camera*>& cameras) {
    LensDistortion::LensModel& lens = scene->lensModel;
    std::vector<Matrix34> savedProjections;
    for (const Camera* c : cameras) savedProjections.push_back(c->normalisedProjection.matrix);
    std::vector<GmVec4> savedPositions;
    for (const Point3D* p : scene->points) savedPositions.push_back(p->position);
    auto restore = [&]() {
        for (size_t k = 0; k < cameras.size(); ++k)
            cameras[k]->setNormalisedProjection(savedProjections[k]);
        for (size_t k = 0; k < scene->points.size(); ++k)
            scene->points[k]->position = savedPositions[k];
    };

    if (lens.coefficients.size() < 2) lens.setCoefficient(1, 0.0f);

    // A candidate lens is scored on the keyframes adjusted for it, cameras
    // (focal included) and points together: the radial terms trade off
    // against the focal length and the depths, so structure held from
    // another lens stops the search short of the lens. The error is taken
    // in the pixels the features were tracked in: on corrected positions a
    // lens that shrinks the frame shrinks every error with it.
    auto score = [&](int term, double value) {
        lens.setCoefficient(term, float(value));
        recorrectFeatures(*scene);
        bundleAdjust(*this, cameras, kInitialDamping);
        double sum = 0.0;
        int count = 0;
        for (const Point3D* p : scene->points) {
            if (!p->primaryTrack) continue;
            for (const Camera* c : cameras) {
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
        const double e = std::sqrt(sum / double(count));
        if (verbose) Halden::Log::print("K%d = %f error = %.6f\n", term, value, e);
        return e;
    };

    // Each term by parabolas through three scores, the step held to a few
    // widths; the second term, which the clip determines less, after the
    // first, and both once more from there.
    const double widths[2] = {0.005, 0.0025};
    for (int pass = 0; pass < kLensPasses; ++pass) {
        for (int term = 0; term < 2; ++term) {
            const double h = widths[term];
            for (int step = 0; step < kLensSteps; ++step) {
                const double k = double(lens.coefficient(size_t(term)));
                const double below = score(term, k - h);
                const double here = score(term, k);
                const double above = score(term, k + h);
                double next = k;
                if (std::isfinite(below) && std::isfinite(here) && std::isfinite(above)) {
                    const double curvature = below - 2.0 * here + above;
                    if (curvature > 0.0) {
                        const double offset = 0.5 * h * (below - above) / curvature;
                        next = k + std::max(-4.0 * h, std::min(4.0 * h, offset));
                    } else {
                        next = below < above ? k - 4.0 * h : k + 4.0 * h;
                    }
                    // Never a lens that scores worse than the best seen.
                    if (!(score(term, next) < std::min(here, std::min(below, above)))) {
                        next = here <= below && here <= above ? k : below < above ? k - h : k + h;
                    }
                }
                lens.setCoefficient(term, float(next));
                if (std::fabs(next - k) < 0.02 * h) break;
            }
        }
    }
    recorrectFeatures(*scene);
    return 1;
}

}  // namespace MultiView
}  // namespace Halden
