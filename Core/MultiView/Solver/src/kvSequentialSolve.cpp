// The sequential solve after the initialisation: keyframes by propagation
// over the camera graph (projective, then metric once the initial structure
// is seen too little), the other cameras resected against the keyframe
// structure, a final metric optimisation, and the remaining tracks
// triangulated.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <list>
#include <set>
#include <vector>

#include <vnl/algo/vnl_svd.h>

#include "kvBundleAdjuster.h"
#include "kvCorrectedPositions.h"
#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvLog.h"
#include "kvMetricOptimisation.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvProgress.h"
#include "kvStructureAndMotion.h"
#include "kvTrackTriangulation.h"

namespace Halden {
namespace MultiView {

namespace {

// 9 / (720 * 576): the squared normalised error of the structure limit.
const float kStructureLimit = 2.1701389e-05f;
// Iterations of the last adjustment: it starts close to the answer.
const uint32_t kFinalIterations = 10;

bool solved(const Camera* c) {
    return c->projection.valid;
}

// A camera that sees fewer solved points than this hangs on a weak link
// (the few look-alike tracks a cut lets through, the last tracks into a
// frame lost to blur or black): where it cannot be resected it stays
// unsolved, and the solve goes on without it. Any other camera that cannot
// be resected fails the solve.
const int kWeakLink = 15;

int usablePointCount(const Camera* c) {
    int count = 0;
    for (const Feature* f : c->features) {
        const Point3D* p = f->point3D();
        if (p && p->solved) ++count;
    }
    return count;
}

// Per camera of the list: whether the keyframes nearest it on either side
// (itself, when it is one) include a solved one. A stretch whose keyframes
// all stayed unsolved is one the tracks do not connect to the rest (a cut, a
// flash, frames lost to black).
std::vector<bool> besideSolvedKeyframe(const std::vector<Camera*>& cameras) {
    const std::size_t n = cameras.size();
    std::vector<bool> before(n, false), after(n, false);
    bool last = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (cameras[i]->keyframe) last = solved(cameras[i]);
        before[i] = last;
    }
    last = false;
    for (std::size_t i = n; i-- > 0;) {
        if (cameras[i]->keyframe) last = solved(cameras[i]);
        after[i] = last;
    }
    for (std::size_t i = 0; i < n; ++i) before[i] = before[i] || after[i];
    return before;
}

bool finiteScene(const Scene& scene) {
    for (const Camera* c : scene.cameras) {
        if (!solved(c)) continue;
        for (unsigned i = 0; i < 12; ++i)
            if (!std::isfinite(c->projection.matrix.data_block()[i]) ||
                !std::isfinite(c->normalisedProjection.matrix.data_block()[i]))
                return false;
    }
    for (const Point3D* p : scene.points)
        for (int i = 0; i < 4; ++i)
            if (!std::isfinite(p->position[i])) return false;
    return true;
}

const char* const nonFiniteSolve = "The solve ended with a camera or point that is not finite";

}  // namespace

bool SequentialStructureAndMotionSolver::solve(bool keyframesOnly, KvProgressI* progress,
                                               double from, double to) {
    const std::vector<Camera*> all = usableCameras();
    std::list<Camera*> keyframes;
    std::vector<Camera*> others;
    for (Camera* c : all) {
        if (c->keyframe)
            keyframes.push_back(c);
        else if (!keyframesOnly)
            others.push_back(c);
    }

    CorrectedPositions corrected(*scene);
    // No usable camera: the keyframe stage refuses at once, without a
    // progress value that is not a number.
    const double split =
        all.empty() ? from : from + (to - from) * double(keyframes.size()) / double(all.size());
    if (!calculateKeyframes(keyframes, progress, from, split)) return false;

    print(settings.log, "Calculate non-keyframes:\n");
    const std::vector<bool> reachable = besideSolvedKeyframe(all);
    std::set<const Camera*> apart;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!reachable[i]) apart.insert(all[i]);
    const double share = (to - from) * double(others.size()) / double(all.size());
    for (size_t m = 0; m < others.size(); ++m) {
        Camera* c = others[m];
        if (progress)
            progress->setProgress(float(split + double(m) * share / double(others.size())));
        if (settings.trace.enabled())
            print(settings.trace, "SfM update frame: %d view: %d\n", int(c->frame), c->view);
        else
            print(settings.log, "%d ", int(c->frame));
        if (!apart.count(c) && usablePointCount(c) >= kWeakLink) {
            calculateCamera(c);
            optimiseCamera(c);
            continue;
        }
        // Where the keyframes could not reach, or on a weak link, a camera
        // that cannot be resected stays unsolved: the frames the tracks
        // connect are solved without it, and the scene says which frames
        // have no camera.
        try {
            calculateCamera(c);
            optimiseCamera(c);
        } catch (const Exceptions::User::CalculateCameraFailed&) {
        } catch (const Exceptions::User::OptimiseCameraFailed&) {
            c->projection.reset();
            c->normalisedProjection.reset();
        }
    }
    if (!settings.trace.enabled()) print(settings.log, "\n");

    finalOptimisation();
    for (FeatureTrack* t : scene->tracks) t->valid = true;
    addStructure();
    finalAdjustment();

    // A camera or point that is not a number is no solve, whatever the
    // stages before reported.
    if (!finiteScene(*scene)) {
        outcome.message = nonFiniteSolve;
        return false;
    }
    return true;
}

bool SequentialStructureAndMotionSolver::calculateKeyframes(const std::list<Camera*>& keyframes,
                                                            KvProgressI* progress, double from,
                                                            double to) {
    print(settings.log, "Calculate keyframes:\n");
    const std::set<const Camera*> remaining(keyframes.begin(), keyframes.end());
    std::vector<Camera*> solvedList;
    for (Camera* c : keyframes)
        if (solved(c)) solvedList.push_back(c);
    std::vector<FeatureTrack*> initialStructure;
    for (const Point3D* p : scene->points) initialStructure.push_back(p->primaryTrack);

    Camera* reference = scene->referenceCamera;
    if (!reference || !solved(reference)) {
        outcome.message = SolverText::referenceMatrixUndefined;
        return false;
    }

    std::deque<Camera*> frontier;
    frontier.push_back(reference);
    // Keyframes on a weak link that could not be resected: not tried again.
    std::set<const Camera*> unresected;
    for (Camera* c : keyframes)
        if (c != reference && solved(c)) frontier.push_back(c);

    while (!frontier.empty()) {
        print(settings.trace, "propagate:...\n");
        Camera* best = nullptr;
        int bestCount = 0;
        Camera* parent = frontier.front();
        print(settings.trace, "  parent frame: %d view: %d - ", int(parent->frame), parent->view);
        auto consider = [&](Camera* c) {
            const int count = usablePointCount(c);
            if (count > bestCount) {
                best = c;
                bestCount = count;
            }
            print(settings.trace, " %d, %d [%d]", int(c->frame), c->view, count);
        };
        for (Camera* c : keyframes)
            if (c->frame == parent->frame && !solved(c) && !unresected.count(c)) consider(c);
        if (!best)
            for (Camera* c : parent->neighbours)
                if (remaining.count(c) && !solved(c) && !unresected.count(c)) consider(c);
        print(settings.trace, "\n");

        if (!best) {
            // The parent is done; progress is reported again only once the
            // frontier runs dry.
            frontier.pop_front();
            if (!frontier.empty()) continue;
        } else {
            if (settings.trace.enabled())
                print(settings.trace, "SfM update frame: %d view: %d\n", int(best->frame),
                      best->view);
            else
                print(settings.log, "%d ", int(best->frame));
            try {
                if (!addCamera(best)) return false;
            } catch (const Exceptions::User::CalculateCameraFailed&) {
                if (bestCount >= kWeakLink) throw;
                unresected.insert(best);
                continue;
            }
            frontier.push_back(best);
            solvedList.push_back(best);

            adjustAfterKeyframe(solvedList, best);

            if (!outcome.metric && solvedList.size() >= 4) {
                int surviving = 0, seen = 0;
                for (const FeatureTrack* t : initialStructure) {
                    if (!t || !t->point) continue;
                    ++surviving;
                    if (t->getFeature(best)) ++seen;
                }
                const int threshold = std::max(int(float(surviving) * 0.25f), 15);
                if (seen < threshold && !euclideanUpgrade(solvedList)) return false;
            }
        }
        if (progress)
            progress->setProgress(float(from + (to - from) * double(solvedList.size()) /
                                                   double(int(keyframes.size()))));
    }

    if (!outcome.metric && !euclideanUpgrade(solvedList)) return false;
    if (!settings.trace.enabled()) print(settings.log, "\n");
    return true;
}

bool SequentialStructureAndMotionSolver::addCamera(Camera* camera) {
    calculateCamera(camera);
    addCameraStructure(camera);
    rejectCameraStructure(camera);
    return true;
}

bool SequentialStructureAndMotionSolver::finalOptimisation() {
    print(settings.log, "==============================\n");
    print(settings.log, "Final scene optimization...\n");
    vnl_matrix_fixed<double, 4, 4> T;
    setMetricFrame(T);
    transformScene(T);
    // The lens stays as the upgrade's search left it: refined here with the
    // cameras and points held, it drifts by what they still carry of the
    // lens the solve began with.
    optimiseMetricCameras(*this, scene->cameras, false);
    const vnl_matrix<double> inverse = vnl_svd<double>(T.as_matrix(), 0.0).pinverse();
    vnl_matrix_fixed<double, 4, 4> Tinv;
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c) Tinv(r, c) = inverse(r, c);
    transformScene(Tinv);
    print(settings.log, "Keyframe rms reprojection error = %.2f\n",
          scene->rmsReprojectionError(scene->points));
    print(settings.log, "==============================\n");
    return true;
}

void SequentialStructureAndMotionSolver::finalAdjustment() {
    // The non-keyframes were only resected against the keyframe structure and
    // the focal held at the auto-calibration's value: both are refined here
    // against every track, and a lens not given as known with them.
    vnl_matrix_fixed<double, 4, 4> T;
    setMetricFrame(T);
    transformScene(T);
    std::vector<Point3D*> outlying;
    outcome.focalDeviation = finalBundleAdjust(*this, scene->cameras, kFinalIterations, true,
                                               settings.refineLens, &outlying);
    // A track the adjustment left out for most of its life (one that slipped,
    // or followed another surface) is rejected as the structure stage rejects
    // one that does not triangulate.
    for (Point3D* p : outlying) {
        if (p->primaryTrack) p->primaryTrack->valid = false;
        scene->deletePoint(p);
    }
    const vnl_matrix<double> inverse = vnl_svd<double>(T.as_matrix(), 0.0).pinverse();
    vnl_matrix_fixed<double, 4, 4> Tinv;
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c) Tinv(r, c) = inverse(r, c);
    transformScene(Tinv);
    if (settings.log.enabled())
        print(settings.log, "Final rms reprojection error = %.2f, focal deviation %.3g\n",
              scene->rmsReprojectionError(scene->points), outcome.focalDeviation);
}

void SequentialStructureAndMotionSolver::addStructure() {
    const float floor = std::sqrt(kStructureLimit);
    std::vector<float> errors;
    int added = 0, rejected = 0;

    for (FeatureTrack* t : scene->tracks) {
        if (!t->valid) continue;
        Feature* seed = nullptr;
        if (t->referenceFeature && t->referenceFeature->camera &&
            solved(t->referenceFeature->camera))
            seed = t->referenceFeature;
        else
            for (Feature* f : t->features)
                if (f->camera && solved(f->camera)) {
                    seed = f;
                    break;
                }
        if (!seed) continue;

        TriangulationResult result;
        result.threshold = kStructureLimit;
        const bool ok = triangulateTrack(result, seed, false);
        if (ok) {
            const float r = std::sqrt(result.meanError);
            Point3D* p = t->point;
            if (p) {
                p->position = result.position;
                p->error = -r;
            } else {
                p = new Point3D(t, result.position);
                p->error = 0.0f;
                p->oriented = false;
                p->groundPlane = false;
                t->point = p;
                scene->points.push_back(p);
                p->error = r;
            }
            p->solved = true;
            errors.push_back(r);
        } else if (t->point) {
            scene->deletePoint(t->point);
            t->valid = false;
            ++rejected;
        }
    }

    float threshold = floor;
    if (!errors.empty()) {
        const auto middle = errors.begin() + long(errors.size() / 2);
        std::nth_element(errors.begin(), middle, errors.end());
        threshold = std::max(floor, 1.4826f * 2.5f * *middle);
    }

    std::vector<Point3D*> doomed;
    for (FeatureTrack* t : scene->tracks) {
        if (!t->valid || !t->point) continue;
        Point3D* p = t->point;
        const float e = p->error;
        if (e > threshold) {
            doomed.push_back(p);
            t->valid = false;
            ++rejected;
        } else {
            p->error = 1.0f - std::fabs(e) / floor;
            if (e > 0.0f) ++added;
        }
    }
    for (Point3D* p : doomed) scene->deletePoint(p);
    print(settings.trace, "structure:  added %d  rejected %d\n", added, rejected);
}

}  // namespace MultiView
}  // namespace Halden
