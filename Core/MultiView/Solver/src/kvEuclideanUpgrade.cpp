// The upgrade of the projective keyframe reconstruction to a metric one, and
// the line search over the lens's radial terms that may follow it.

#include <cmath>
#include <cstdio>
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

// The lens searches of one upgrade, at most.
const int kLensRounds = 8;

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
        // One search moves each term by at most its half-width, and it
        // scores candidates on structure adjusted for the lens it started
        // from, so a start some way off stops short of the lens: searched
        // again from the adjusted scene until the lens holds still.
        for (int round = 0; round < kLensRounds; ++round) {
            const std::vector<float> before = scene->lensModel.coefficients;
            refineLensDistortion(cameras);
            adjustWithReport(*this, cameras);
            if (scene->lensModel.coefficients == before) break;
        }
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

    if (lens.coefficients.size() < 2) lens.setCoefficient(1, 0.0f);

    std::vector<Matrix34> projections;
    std::vector<GmVec2> observations;
    for (int i = 0; i < 2; ++i) {
        const float k0 = lens.coefficient(size_t(i));
        const double h = i == 0 ? 0.01 : 0.005;
        const double step = h / 10.0;
        const double end = h + step / 2.0;
        double best = 3.4028234663852886e+38;
        double bestD = 0.0;
        for (double d = -h; d < end; d += step) {
            lens.setCoefficient(i, float(double(k0) + d));
            recorrectFeatures(*scene);
            for (Camera* c : cameras) optimiseCamera(c);

            double sum = 0.0;
            int count = 0;
            for (Point3D* p : scene->points) {
                if (!p->primaryTrack) continue;
                projections.clear();
                observations.clear();
                for (const Camera* c : cameras) {
                    const Feature* f = p->primaryTrack->getFeature(c);
                    if (!f || !f->isMeasured()) continue;
                    projections.push_back(c->projection.matrix);
                    observations.push_back(f->position);
                }
                if (projections.size() < 2) continue;
                GmVec4 X = p->position;
                sum += double(triangulateMultiView(X, projections, observations));
                p->position = X;
                ++count;
            }
            // No point with two views: 0 / 0, never chosen.
            const double e = std::sqrt(sum / double(count));
            if (e < best) {
                best = e;
                bestD = d;
            }

            for (size_t k = 0; k < cameras.size(); ++k)
                cameras[k]->setNormalisedProjection(savedProjections[k]);
            for (size_t k = 0; k < scene->points.size(); ++k)
                scene->points[k]->position = savedPositions[k];
            if (verbose) Halden::Log::print("K%d = %f error = %.6f\n", i, double(k0) + d, e);
        }
        lens.setCoefficient(i, float(double(k0) + bestD));
    }
    recorrectFeatures(*scene);
    return 1;
}

}  // namespace MultiView
}  // namespace Halden
