// The solver's per-camera steps: resection and refinement of one camera, the
// structure it adds and rejects, the track triangulation of both variants and
// the transform of the whole reconstruction.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector.h>

#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvLog.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvMultiViewTypes.h"
#include "kvPoint3D.h"
#include "kvResection.h"
#include "kvStructureAndMotion.h"
#include "kvTrackTriangulation.h"

namespace Halden {
namespace MultiView {

namespace {

// Grows a reconstruction one camera at a time. calculateCamera and optimiseCamera fit a camera to
// the solved points its features reach. addCameraStructure and rejectCameraStructure work from the
// resulting projection: the first creates, moves or deletes points through the variant's
// triangulateTrack, the second measures them and drops outliers with their tracks. The steps are
// tied together by Point3D::solved, which admits a point to the camera fits, and by
// outcome.metric, which turns on most of the tests for points behind a camera. transformScene
// changes the coordinate frame of cameras and points together.
const char* const kSource = "Core/MultiView/src/kvStructureAndMotion";

// The features whose tracks carry a point that may resect a camera, in the
// camera's feature order.
std::vector<Feature*> usablePointFeatures(const Camera* camera) {
    std::vector<Feature*> features;
    for (Feature* f : camera->features) {
        const Point3D* p = f->point3D();
        if (p && p->solved) features.push_back(f);
    }
    return features;
}

// A squared distance in normalised image units, about 2.17e-5. Compare it with squared errors;
// structureRejectionThreshold takes its root because it works on RMS values.
float baseThreshold() {
    return 9.0f / (720.0f * 576.0f);
}

// RMS of the point's normalised reprojection error over the feature's own view
// and the track's keyframe views that are solved.
float keyframeRmsError(const Feature* feature, const GmVec4& X) {
    const double Xd[4] = {double(X.x), double(X.y), double(X.z), double(X.w)};
    float sum = 0.0f;
    int count = 0;
    for (const Feature* g : feature->track->features) {
        const Camera* c = g->camera;
        // The feature's own view counts even when its camera is no keyframe; the other views need
        // a keyframe. Either way the camera must have a valid projection.
        if (!c || (g != feature && !c->keyframe) || !c->normalisedProjection.valid) continue;
        if (!g->isMeasured()) continue;
        const Matrix34& P = c->normalisedProjection.matrix;
        double r[3];
        for (unsigned i = 0; i < 3; ++i)
            r[i] = P[i][0] * Xd[0] + P[i][1] * Xd[1] + P[i][2] * Xd[2] + P[i][3] * Xd[3];
        const float rx = float(r[0] / r[2]) - g->normalisedPosition.x;
        const float ry = float(r[1] / r[2]) - g->normalisedPosition.y;
        sum += rx * rx + ry * ry;
        ++count;
    }
    // With no view counted this is 0/0, not a number. structureRejectionThreshold discards such a
    // value, and the comparison in rejectCameraStructure is then false, so the point stays.
    return std::sqrt(sum / float(count));
}

}  // namespace

// Also a squared distance: 64 * 2.17e-5 is about 0.00139.
float structureThreshold() {
    return 64.0f * baseThreshold();
}

float structureRejectionThreshold(std::vector<float>& errors) {
    const float floor = std::sqrt(baseThreshold());
    // A value that is not a number has no place in an ordering.
    errors.erase(
        std::remove_if(errors.begin(), errors.end(), [](float e) { return std::isnan(e); }),
        errors.end());
    // Without this, middle would be the end iterator and could not be read.
    if (errors.empty()) return floor;
    const auto middle = errors.begin() + std::ptrdiff_t(errors.size() / 2);
    std::nth_element(errors.begin(), middle, errors.end());
    const float factor = 1.4826f * 2.5f;
    return std::max(floor, factor * *middle);
}

// Returns 1 or throws, so a caller has no zero result to test for.
int SequentialStructureAndMotionSolver::calculateCamera(Camera* camera) {
    const std::vector<Feature*> features = usablePointFeatures(camera);
    // The qualification reaches the free function; the bare name would find this member instead.
    if (MultiView::calculateCamera(camera, features, *this)) return 1;
    // Both projections are cleared before the throw, so a caller that catches it does not go on
    // with a half-fitted camera.
    camera->projection.reset();
    camera->normalisedProjection.reset();
    throw Exceptions::User::CalculateCameraFailed(
        "unknown()", kSource, __LINE__, Exceptions::ExceptionValue(camera->frame),
        SolverText::calculateCameraFailed(camera->frame, uint32_t(features.size()),
                                          camera->keyframe));
}

int SequentialStructureAndMotionSolver::optimiseCamera(Camera* camera) {
    const std::vector<Feature*> features = usablePointFeatures(camera);
    // On failure the projections are not reset here, unlike in calculateCamera.
    if (MultiView::optimiseCamera(camera, features, *this)) return 1;
    throw Exceptions::User::OptimiseCameraFailed(
        "unknown()", kSource, __LINE__, Exceptions::ExceptionValue(camera->frame),
        SolverText::optimiseCameraFailed(camera->frame, uint32_t(features.size())));
}

void SequentialStructureAndMotionSolver::addCameraStructure(Camera* camera) {
    TriangulationResult result;
    result.threshold = structureThreshold();
    int triangulated = 0, rejected = 0;
    for (Feature* f : camera->features) {
        FeatureTrack* t = f->track;
        if (!t || !t->valid) continue;
        // Read before the call, because the nodal triangulateTrack may link a temporary point to
        // the track and destroy it again. Afterwards p still tells whether the track had a point
        // of its own.
        Point3D* p = t->point;
        // False means no verdict: an existing point keeps its position. Only a completed
        // triangulation that is not accepted deletes it, and the track stays valid for another
        // try.
        if (!triangulateTrack(result, f, true)) continue;
        if (!result.accepted) {
            if (p) {
                scene->deletePoint(p);
                ++rejected;
            }
            continue;
        }
        if (p) {
            // This is how a point added unsolved after the upgrade becomes usable: a later call
            // accepts its track again.
            p->solved = true;
            p->position = result.position;
        } else {
            Point3D* point = new Point3D(t, result.position);
            point->error = 0.0f;
            point->oriented = false;
            point->groundPlane = false;
            // After the upgrade a new point must prove itself in a later
            // structure step before it may resect cameras.
            point->solved = !outcome.metric;
            t->point = point;
            scene->points.push_back(point);
        }
        ++triangulated;
    }
    print(settings.trace, "structure:  triangulated %d,  rejected %d\n", triangulated, rejected);
}

void SequentialStructureAndMotionSolver::rejectCameraStructure(Camera* camera) {
    int rejected = 0;
    std::vector<float> errors;
    for (Feature* f : camera->features) {
        FeatureTrack* t = f->track;
        if (!t || !t->valid || !t->point) continue;
        Point3D* p = t->point;
        // Front and behind are tested only once the frame is metric. Such a point goes even if its
        // feature is verified, and it leaves no error to shift the median.
        if (outcome.metric && camera->isPointBehind(p->position)) {
            scene->deletePoint(p);
            t->valid = false;
            ++rejected;
            continue;
        }
        // The error is kept on the point because the threshold calculation reorders the list, so
        // the second pass could not match errors by index.
        p->error = keyframeRmsError(f, p->position);
        errors.push_back(p->error);
    }
    const float threshold = structureRejectionThreshold(errors);
    for (Feature* f : camera->features) {
        FeatureTrack* t = f->track;
        if (!t || !t->valid || !t->point) continue;
        // The threshold comes from all of the camera's remaining points, hence the second pass. A
        // verified feature protects its point from this test.
        if (t->point->error > threshold && !f->isTrackVerified()) {
            scene->deletePoint(t->point);
            t->valid = false;
            ++rejected;
        }
    }
    print(settings.trace, "structure:  rejected %d\n", rejected);
}

bool FreeSequentialStructureAndMotionSolver::triangulateTrack(TriangulationResult& result,
                                                              Feature* seed, bool keyframesOnly) {
    if (!seed || !seed->track || !seed->camera) return false;
    const Camera* C = seed->camera;
    const Matrix34& P = C->normalisedProjection.matrix;
    bool ok;
    // Refinement needs a point to start from. A keyframes-only request, as addCameraStructure
    // makes, triangulates afresh even when the track has a point.
    if (seed->track->point && !keyframesOnly)
        ok = refineTrackPoint(result, seed, P, keyframesOnly);
    else
        ok = MultiView::triangulateTrack(result, seed, P, keyframesOnly);
    // A point behind the seed's camera counts as no verdict, so addCameraStructure neither stores
    // it nor deletes the old point.
    if (ok && outcome.metric && C->isPointBehind(result.position)) return false;
    return ok;
}

// Points here are pure directions, so w is forced to 0 after each refinement. Both branches refine
// an existing point; they differ in the views used and in what happens when the track has none.
bool NodalSequentialStructureAndMotionSolver::triangulateTrack(TriangulationResult& result,
                                                               Feature* seed, bool keyframesOnly) {
    if (!seed || !seed->track || !seed->camera) return false;
    FeatureTrack* t = seed->track;
    const Camera* C = seed->camera;
    const Matrix34& P = C->normalisedProjection.matrix;
    bool ok;
    if (t->point && !keyframesOnly) {
        ok = refineTrackPoint(result, seed, P, false);
        result.position.w = 0.0f;
    } else {
        // The refinement starts from the track's point; without one, a
        // temporary direction along the feature's ray serves, owned here and
        // never listed in the scene.
        std::unique_ptr<Point3D> temporary;
        if (!t->point) {
            const vnl_matrix<double> A(leftBlock(P).data_block(), 3, 3);
            if (!A.is_finite() || !seed->isMeasured()) return false;
            // Solves A * d = x for the viewing direction d. With A the identity and a feature at
            // (0.3, 0.4), d is (0.3, 0.4, 1), L is about 1.118 and the start direction is (0.268,
            // 0.358, 0.894, 0).
            const vnl_matrix<double> Q = vnl_svd<double>(A, 0.0).pinverse();
            vnl_vector<double> x(3);
            x[0] = double(seed->normalisedPosition.x);
            x[1] = double(seed->normalisedPosition.y);
            x[2] = 1.0;
            const vnl_vector<double> d = Q * x;
            const float dx = float(d[0]), dy = float(d[1]), dz = float(d[2]);
            const float L = std::sqrt(dx * dx + dy * dy + dz * dz);
            temporary.reset(new Point3D(t, GmVec4(dx / L, dy / L, dz / L, 0.0f)));
            temporary->error = 0.0f;
            temporary->oriented = false;
            temporary->solved = true;
            temporary->groundPlane = false;
            // The refinement gets only the seed, so it has to find its starting point through the
            // track.
            t->point = temporary.get();
        }
        ok = refineTrackPoint(result, seed, P, keyframesOnly);
        result.position.w = 0.0f;
        // Destroying the temporary point clears the track's link again.
    }
    if (!ok) return false;
    // A direction and its negative are the same homogeneous point, so one that lies behind is
    // flipped rather than refused.
    if (C->isPointBehind(result.position)) {
        result.position.x = -result.position.x;
        result.position.y = -result.position.y;
        result.position.z = -result.position.z;
        result.position.w = -result.position.w;
    }
    return ok;
}

void SequentialStructureAndMotionSolver::transformScene(const vnl_matrix_fixed<double, 4, 4>& T) {
    // Checked before anything is changed, so the throw leaves cameras and points in their old
    // frame.
    if (!T.is_finite())
        throw Exceptions::User::SolveFailed("unknown()", kSource, __LINE__,
                                            SolverText::degenerateMetricFrame);
    const vnl_matrix<double> Tinv = vnl_svd<double>(T.as_matrix(), 0.0).pinverse();
    for (Camera* c : scene->cameras) {
        if (!c->projection.valid) continue;
        // Cameras take the inverse and points take T, so (P * Tinv) * (T * X) equals P * X and the
        // reprojections stay the same up to scale.
        const vnl_matrix<double> Pm = c->normalisedProjection.matrix.as_matrix() * Tinv;
        Matrix34 P;
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned k = 0; k < 4; ++k) P(r, k) = Pm(r, k);
        // A projection's scale is free; unit norm keeps the numbers from growing or shrinking.
        P /= P.frobenius_norm();
        c->setNormalisedProjection(P);
    }
    for (Point3D* p : scene->points) {
        const double X[4] = {double(p->position.x), double(p->position.y), double(p->position.z),
                             double(p->position.w)};
        GmVec4 Y;
        for (int r = 0; r < 4; ++r)
            Y[r] = float(T(unsigned(r), 0) * X[0] + T(unsigned(r), 1) * X[1] +
                         T(unsigned(r), 2) * X[2] + T(unsigned(r), 3) * X[3]);
        // The first solved camera of the track settles the point's sign. The cameras must
        // therefore be transformed before this loop; with no solved camera the sign stays as
        // computed.
        const Camera* solved = nullptr;
        if (p->primaryTrack)
            for (const Feature* g : p->primaryTrack->features)
                if (g->camera && g->camera->projection.valid) {
                    solved = g->camera;
                    break;
                }
        if (solved && solved->isPointBehind(Y)) Y = GmVec4(-Y.x, -Y.y, -Y.z, -Y.w);
        // Unit length in four components leaves the point itself unchanged: (0, 0, 3, 4) becomes
        // (0, 0, 0.6, 0.8), and z / w is 0.75 in both.
        const float L = std::sqrt(Y.x * Y.x + Y.y * Y.y + Y.z * Y.z + Y.w * Y.w);
        p->position = GmVec4(Y.x / L, Y.y / L, Y.z / L, Y.w / L);
    }
}

}  // namespace MultiView
}  // namespace Halden
