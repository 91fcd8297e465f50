// The bundle-adjustment stages of the sequential solve: which cameras move,
// which only constrain, and which points take part after a keyframe is added.
#include <algorithm>
#include <cstdio>
#include <set>

#include "kvBundleAdjuster.h"
#include "kvBundleStages.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvLog.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvMultiViewTypes.h"
#include "kvPoint3D.h"
#include "kvStructureAndMotion.h"

namespace Halden {
namespace MultiView {

namespace {

// Used as count > int(ratio * total), so the fraction is cut off first. With 50 points the limit
// is 47 and a camera needs 48; with 10 it is 9 and the camera needs all of them.
const float kShareRatio = 0.95f;
const float kOverlapRatio = 0.25f;
const double kInitialLambda = 0.001;
// 3 working-frame pixels, squared, written as the solver's other limits are.
const double kErrorLimit = double(414720.0f * (9.0f / (720.0f * 576.0f)));

// Orders cameras by frame and view instead of by address, so the lists built from such a set come
// out in the same order on each run. Two cameras with equal frame and view count as one entry.
struct ByFrame {
    bool operator()(const Camera* a, const Camera* b) const { return compareCamerasByFrame(a, b); }
};
typedef std::set<Camera*, ByFrame> FrameOrderedCameras;
// Ordered by address, so it serves for membership tests only; its order must not reach the output
// lists.
typedef std::set<const Camera*> CameraSet;

bool solved(const Camera* c) {
    return c && c->projection.valid;
}

bool trackSeenBy(const FeatureTrack* track, const Camera* camera) {
    return track && track->getFeature(camera) != nullptr;
}

// Steps shared by both stages: the points seen by a solved window camera,
// then the cameras outside the window that share more than a quarter of
// their points with them.
void selectPointsAndFixed(const Scene& scene, const CameraSet& window, BundleSelection& out) {
    FrameOrderedCameras touched;
    for (Point3D* p : scene.points) {
        const FeatureTrack* track = p->primaryTrack;
        if (!track) continue;
        bool inWindow = false;
        for (const Feature* f : track->features)
            if (solved(f->camera) && window.count(f->camera)) {
                inWindow = true;
                break;
            }
        if (!inWindow) continue;
        out.points.push_back(p);
        for (const Feature* f : track->features)
            if (solved(f->camera)) touched.insert(f->camera);
    }
    for (Camera* k : touched) {
        if (window.count(k)) continue;
        // Here a counts the camera's features that have a 3D point, and b counts the selected
        // points whose track it sees. With a = 40 the limit is 10, so the camera needs 11 shared
        // points to become a constraint.
        int a = 0, b = 0;
        for (const Feature* f : k->features)
            if (f->point3D()) ++a;
        for (const Point3D* p : out.points)
            if (trackSeenBy(p->primaryTrack, k)) ++b;
        if (b > int(kOverlapRatio * float(a))) out.fixed.push_back(k);
    }
}

void printBefore(const SequentialStructureAndMotionSolver& solver) {
    const Log::Sink& trace = solver.settings.trace;
    // Returning early also saves the reprojection error, which would otherwise be computed over
    // all the scene's points just for the message.
    if (!trace.enabled()) return;
    print(trace, "##############################\n");
    print(trace, "Reprojection Error = %.2f\n",
          solver.scene->rmsReprojectionError(solver.scene->points));
}

void printAfter(const SequentialStructureAndMotionSolver& solver) {
    const Log::Sink& trace = solver.settings.trace;
    if (!trace.enabled()) return;
    print(trace, "Reprojection Error After Bundle Adjustment = %.2f\n",
          solver.scene->rmsReprojectionError(solver.scene->points));
    print(trace, "##############################\n");
}

}  // namespace

// A strict ordering, by frame and then by view, as std::set requires: equal cameras compare false
// both ways. Frame 5 view 1 comes after frame 5 view 0 and before frame 6 view 0.
bool compareCamerasByFrame(const Camera* a, const Camera* b) {
    if (b->frame > a->frame) return true;
    if (b->frame != a->frame) return false;
    return a->view < b->view;
}

// Collects the 3D points of the given camera and lets vary the solved cameras that see nearly all
// of them. The given camera gets no special place: it must be solved and pass the same test. An
// empty varying list means there is nothing to adjust, and the caller stops there.
BundleSelection selectBundleWindow(const Scene& scene, Camera* camera) {
    BundleSelection out;
    std::vector<const Point3D*> Q;
    FrameOrderedCameras seeing;
    for (const Feature* f : camera->features) {
        const Point3D* p = f->point3D();
        if (!p) continue;
        // A point without a primary track is still counted in Q. No camera can score on it, so it
        // raises the number of shared points needed.
        Q.push_back(p);
        if (!p->primaryTrack) continue;
        for (const Feature* g : p->primaryTrack->features)
            if (solved(g->camera)) seeing.insert(g->camera);
    }
    const int w = int(kShareRatio * float(Q.size()));
    CameraSet window;
    for (Camera* k : seeing) {
        int count = 0;
        for (const Point3D* p : Q)
            if (trackSeenBy(p->primaryTrack, k)) ++count;
        if (count > w) {
            out.varying.push_back(k);
            window.insert(k);
        }
    }
    if (out.varying.empty()) return out;
    selectPointsAndFixed(scene, window, out);
    return out;
}

// Varies the given camera and those with a large reprojection error, then the cameras that share
// nearly all of a seed's points. The field sharedTrackCount serves as scratch space, first for the
// largest squared error and then for shared points. It must be zeroed between uses and is zero
// again on return.
BundleSelection selectConstrainedBundle(Scene& scene, Camera* camera) {
    BundleSelection out;
    for (Camera* k : scene.cameras) k->sharedTrackCount = 0.0;

    // Largest squared error of each camera in working-frame pixels.
    for (const Point3D* p : scene.points) {
        if (!p->primaryTrack || !p->solved) continue;
        for (const Feature* g : p->primaryTrack->features) {
            Camera* k = g->camera;
            if (!solved(k)) continue;
            const Matrix34& P = k->projection.matrix;
            double u, v;
            projectPoint(P, p->position, u, v);
            float dx = float(u) - g->position.x;
            float dy = float(v) - g->position.y;
            dx = float(double(dx) * k->imageScale);
            dy = float(double(dy) * k->imageScale);
            const float e2 = dx * dx + dy * dy;
            // Keeps the maximum, not the sum, so one bad point is enough to make a camera vary.
            // Scaled errors of 2 and 2.5 give 10.25, which is above the limit of 9.
            if (double(e2) > k->sharedTrackCount) k->sharedTrackCount = double(e2);
        }
    }

    CameraSet window;
    for (Camera* k : scene.cameras) {
        // The given camera is taken whatever its error, even when it has no valid projection and
        // so was skipped above.
        if (k->sharedTrackCount > kErrorLimit || k == camera) {
            out.varying.push_back(k);
            window.insert(k);
        }
        k->sharedTrackCount = 0.0;
    }

    // Widen each seed by the cameras that share almost all of its points;
    // cameras added here are not widened in turn.
    std::vector<Camera*> added;
    const std::vector<Camera*> seeds = out.varying;
    for (Camera* a : seeds) {
        int count = 0;
        for (const Feature* f : a->features) {
            const Point3D* p = f->point3D();
            if (!p || !p->solved) continue;
            ++count;
            if (!p->primaryTrack) continue;
            for (const Feature* g : p->primaryTrack->features)
                if (g->camera) g->camera->sharedTrackCount += 1.0;
        }
        // The limit comes from this seed's solved points alone. A seed without any gives 0 on both
        // sides, and as 0 > 0 is false it adds no camera.
        const int t = int(kShareRatio * float(count));
        for (Camera* k : scene.cameras) {
            if (window.count(k)) continue;
            if (int(k->sharedTrackCount) > t) {
                added.push_back(k);
                // Marking the camera at once keeps a later seed from adding it a second time.
                window.insert(k);
            }
        }
        // The counts belong to one seed. Without this reset the next seed would start with them
        // and admit cameras that share too few of its points.
        for (Camera* k : scene.cameras) k->sharedTrackCount = 0.0;
    }
    out.varying.insert(out.varying.end(), added.begin(), added.end());

    selectPointsAndFixed(scene, window, out);
    return out;
}

// ---- The solver's stages -------------------------------------------------------

void SequentialStructureAndMotionSolver::globalBundleAdjustment(
    const std::vector<Camera*>& cameras) {
    if (!scene) return;
    printBefore(*this);
    bundleAdjust(*this, cameras, kInitialLambda);
    printAfter(*this);
}

void SequentialStructureAndMotionSolver::windowedBundleAdjustment(Camera* camera) {
    if (!scene || !camera) return;
    const BundleSelection s = selectBundleWindow(*scene, camera);
    // Leaves before any trace output, so a skipped adjustment prints no before and after lines.
    if (s.varying.empty()) return;
    printBefore(*this);
    print(settings.trace, "Bundle-adjust cameras: %d window: %d points: %d\n",
          int(s.varying.size()), int(s.varying.size() + s.fixed.size()), int(s.points.size()));
    bundleAdjustWindow(*this, s.points, s.varying, s.fixed, kInitialLambda);
    printAfter(*this);
}

void SequentialStructureAndMotionSolver::constrainedBundleAdjustment(Camera* camera) {
    if (!scene || !camera) return;
    const BundleSelection s = selectConstrainedBundle(*scene, camera);
    printBefore(*this);
    print(settings.trace, "Bundle-adjust cameras: %d constraints: %d points: %d\n",
          int(s.varying.size()), int(s.fixed.size()), int(s.points.size()));
    bundleAdjustWindow(*this, s.points, s.varying, s.fixed, kInitialLambda);
    printAfter(*this);
}

// Until the reconstruction is metric, the global adjustment runs whatever accuracy is set. After
// that, high accuracy keeps it, medium takes the constrained stage and the remaining settings take
// the windowed one. The keyframes matter only to the global stage and the camera only to the other
// two.
void SequentialStructureAndMotionSolver::adjustAfterKeyframe(const std::vector<Camera*>& keyframes,
                                                             Camera* camera) {
    typedef StructureAndMotionSettings::Accuracy Accuracy;
    if (!outcome.metric || settings.accuracy == Accuracy::eHigh)
        globalBundleAdjustment(keyframes);
    else if (settings.accuracy == Accuracy::eMedium)
        constrainedBundleAdjustment(camera);
    else
        windowedBundleAdjustment(camera);
}

}  // namespace MultiView
}  // namespace Halden
