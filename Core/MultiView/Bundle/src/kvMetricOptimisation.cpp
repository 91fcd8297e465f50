/*
 * Refines metric cameras, point positions and optionally one lens so that projected points meet
 * their observed features. optimiseMetricCameras picks the usable cameras and points, builds a
 * model and rig constraints for each camera, and passes them to runMetricOptimisation. Each pass
 * there solves the cameras with points fixed, then the points with cameras fixed, and is kept or
 * rolled back by its reprojection error while the constraint weights are adapted. Cameras, models
 * and saved projections are matched by index, and cameras of one frame must be adjacent in the
 * list for pairs and groups to form.
 */
#include "kvMetricOptimisation.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <vnl/algo/vnl_levenberg_marquardt.h>

#include "kvBlockRun.h"
#include "kvCameraModel.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMetricObjectives.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvMultiViewUtilities.h"
#include "kvPoint3D.h"
#include "kvStructureAndMotionState.h"
#include "kvTrackTriangulation.h"

namespace Halden {
namespace MultiView {

namespace {

// Marks the problem's cameras during the lens observation walk.
const double kCameraMark = 999.0;
// Points a thread claims at a time in the structure's refinement, and
// camera groups in the cameras' refinement.
const size_t kPointBlock = 16;
const size_t kGroupBlock = 2;

double dot4(const Matrix34& P, unsigned row, const double X[4]) {
    return P(row, 0) * X[0] + P(row, 1) * X[1] + P(row, 2) * X[2] + P(row, 3) * X[3];
}

void widen(const GmVec4& p, double X[4]) {
    X[0] = double(p.x);
    X[1] = double(p.y);
    X[2] = double(p.z);
    X[3] = double(p.w);
}

// A track's features on the problem's cameras in the cameras' order, the
// first on each as getFeature finds it. One walk of the track instead of a
// scan of it per camera: on a long clip that scan, for every point and
// camera, cost more than the optimisation itself.
class CameraOrder {
public:
    // emplace reports false for a camera already in the map. It stands before the && so that it
    // runs even after a duplicate has cleared unique_. For the list A, B, A the third insertion
    // fails and features falls back to a scan per camera.
    explicit CameraOrder(const std::vector<Camera*>& cameras) {
        index_.reserve(cameras.size());
        for (std::size_t i = 0; i < cameras.size(); ++i)
            unique_ = index_.emplace(cameras[i], uint32_t(i)).second && unique_;
    }

    // Position of the camera in the problem's list, with the feature seen on it.
    typedef std::pair<uint32_t, const Feature*> Slot;

    // Uses the member scratch slots_ although it is const, so one CameraOrder must not be used
    // through this overload by several threads at once.
    void features(const FeatureTrack& track, const std::vector<Camera*>& cameras,
                  std::vector<const Feature*>& out) const {
        features(track, cameras, out, slots_);
    }

    // The same with the caller's scratch, for callers on several threads.
    void features(const FeatureTrack& track, const std::vector<Camera*>& cameras,
                  std::vector<const Feature*>& out, std::vector<Slot>& slots) const {
        out.clear();
        if (!unique_) {
            // A camera listed twice counts twice, as a scan per camera does.
            for (const Camera* c : cameras)
                if (const Feature* f = track.getFeature(c)) out.push_back(f);
            return;
        }
        slots.clear();
        // Features on cameras outside the problem find no index and drop out here.
        for (const Feature* f : track.features) {
            const auto found = index_.find(f->camera);
            if (found != index_.end()) slots.emplace_back(found->second, f);
        }
        // Stability keeps the track's own order among features on one camera, so the loop below
        // retains the first. Features f1, f2, f3 on cameras 2, 0, 2 sort to f2, f1, f3, and out
        // receives f2 and f1.
        std::stable_sort(slots.begin(), slots.end(),
                         [](const Slot& a, const Slot& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < slots.size(); ++i)
            if (i == 0 || slots[i].first != slots[i - 1].first) out.push_back(slots[i].second);
    }

private:
    std::unordered_map<const Camera*, uint32_t> index_;
    bool unique_ = true;
    mutable std::vector<Slot> slots_;
};

void multiplyAllWeights(std::vector<ConstrainedCameraModel>& models, double factor) {
    for (ConstrainedCameraModel& m : models) m.multiplyWeights(factor);
}

void divideAllWeights(std::vector<ConstrainedCameraModel>& models, double factor) {
    for (ConstrainedCameraModel& m : models) m.divideWeights(factor);
}

// The pixel frame the lens objective works in, from the first camera.
LensDistortion::ImageGeometry lensGeometryFor(const Camera& camera) {
    const float w = float(camera.windowWidth());
    const float h = float(camera.windowHeight());
    const float pa = float(camera.pixelAspect);
    // Both axes are scaled by half the longer side, and x is then divided by the pixel aspect. A
    // 1920 x 1080 window gives m = 960 and offsets 960 and 540; an aspect of 2 would halve scaleX
    // to 480.
    const float m = 0.5f * std::max(w, h);
    LensDistortion::ImageGeometry g;
    g.x0 = 0.0f;
    g.x1 = w;
    g.y0 = 0.0f;
    g.y1 = h;
    g.scaleX = m / pa;
    g.scaleY = m;
    g.offsetX = 0.5f * w;
    g.offsetY = 0.5f * h;
    return g;
}

// Cameras i < j of one frame, in list order.
std::vector<std::pair<size_t, size_t>> framePairs(const std::vector<Camera*>& cameras) {
    // The inner loop stops at the first camera of another frame. Frames 1, 1, 1, 2 give the pairs
    // (0,1), (0,2) and (1,2), whereas 1, 2, 1 gives none, because equal frames must be adjacent.
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t i = 0; i < cameras.size(); ++i)
        for (size_t j = i + 1; j < cameras.size() && cameras[j]->frame == cameras[i]->frame; ++j)
            pairs.emplace_back(i, j);
    return pairs;
}

// Works in two passes: the first gathers squared centre distances for each pair of views, the
// second gives each camera pair the root mean square as its target. Distances 3 and 4 between the
// same two views give sqrt(25 / 2), about 3.54.
void buildInterAxialConstraints(const std::vector<Camera*>& cameras,
                                std::vector<ConstrainedCameraModel>& models, double weight) {
    const auto pairs = framePairs(cameras);
    std::map<std::pair<int32_t, int32_t>, std::pair<double, double>> sums;
    auto centreOf = [](const Camera* c, double out[3]) {
        vnl_vector<double> C;
        cameraCentre(C, c->projection.matrix);
        // The centre is homogeneous, so the fourth component must be divided out before distances
        // mean anything.
        for (unsigned k = 0; k < 3; ++k) out[k] = C[k] / C[3];
    };
    for (const auto& p : pairs) {
        double ci[3], cj[3];
        centreOf(cameras[p.first], ci);
        centreOf(cameras[p.second], cj);
        const double d2 = (cj[0] - ci[0]) * (cj[0] - ci[0]) + (cj[1] - ci[1]) * (cj[1] - ci[1]) +
                          (cj[2] - ci[2]) * (cj[2] - ci[2]);
        auto& s = sums[{cameras[p.first]->view, cameras[p.second]->view}];
        s.first += d2;
        s.second += 1.0;
    }
    for (const auto& p : pairs) {
        // The key is the one used in the first pass, so the entry exists and its count is at least
        // 1.
        const auto& s = sums[{cameras[p.first]->view, cameras[p.second]->view}];
        const double target = std::sqrt(s.first / s.second);
        auto* a = new FixedInterAxialConstraint(weight);
        auto* b = new FixedInterAxialConstraint(weight);
        // Each half of the pair sits with its own camera's model and points to the other half, so
        // both models must stay alive while either constraint is in use.
        a->partner = b;
        b->partner = a;
        a->targetDistance = target;
        b->targetDistance = target;
        models[p.first].constraints.emplace_back(a);
        models[p.second].constraints.emplace_back(b);
    }
}

// Averages, for each ordered pair of views, the direction of one camera's third axis as seen from
// the other, and asks each camera pair to hold that average. Both directions are stored, since the
// axis of i seen from j differs from that of j seen from i.
void buildConvergenceConstraints(const std::vector<Camera*>& cameras,
                                 std::vector<ConstrainedCameraModel>& models, double weight) {
    const auto pairs = framePairs(cameras);
    std::map<std::pair<int32_t, int32_t>, vnl_vector_fixed<double, 3>> axes;
    auto accumulate = [&axes](int32_t a, int32_t b, const Matrix33& Ra, const Matrix33& Rb) {
        const Matrix33 M = Ra * Rb.transpose();
        auto it = axes.find({a, b});
        if (it == axes.end())
            it = axes.emplace(std::make_pair(a, b), vnl_vector_fixed<double, 3>(0.0)).first;
        // Row 2 of Ra * Rb^T is the third row of Ra expressed in the axes of Rb; it is summed
        // negated. Two equal rotations contribute (0, 0, -1).
        for (unsigned k = 0; k < 3; ++k) it->second[k] -= M(2, k);
    };
    for (const auto& p : pairs) {
        const Camera* ci = cameras[p.first];
        const Camera* cj = cameras[p.second];
        accumulate(ci->view, cj->view, ci->projection.rotation, cj->projection.rotation);
        accumulate(cj->view, ci->view, cj->projection.rotation, ci->projection.rotation);
    }
    for (auto& a : axes) {
        const double n = a.second.magnitude();
        // Only the direction of the sum matters: (0, 0, -2) from two frames becomes (0, 0, -1).
        // Axes that cancel out stay zero instead of being divided by zero.
        if (n != 0.0) a.second /= n;
    }
    for (const auto& p : pairs) {
        const int32_t vi = cameras[p.first]->view, vj = cameras[p.second]->view;
        auto* a = new FixedConvergenceConstraint(weight);
        auto* b = new FixedConvergenceConstraint(weight);
        a->partner = b;
        b->partner = a;
        // The keys are crossed on purpose: camera i's constraint takes the axis of j seen from i,
        // and camera j's the reverse. The first loop inserted both keys, so operator[] adds
        // nothing here.
        const auto& ta = axes[{vj, vi}];
        const auto& tb = axes[{vi, vj}];
        for (unsigned k = 0; k < 3; ++k) {
            a->targetAxis[k] = ta[k];
            b->targetAxis[k] = tb[k];
        }
        models[p.first].constraints.emplace_back(a);
        models[p.second].constraints.emplace_back(b);
    }
}

// Links each camera of a static view to the first camera of that view in the list. If view 2
// appears at cameras 1, 4 and 7, the constraints on 4 and 7 take the one on 1 as partner, and that
// first one gets no partner here.
void buildStaticConstraints(const std::vector<Camera*>& cameras,
                            std::vector<ConstrainedCameraModel>& models,
                            const std::set<int>& staticViews, double weight) {
    std::map<int32_t, StaticProjectionConstraint*> first;
    for (size_t i = 0; i < cameras.size(); ++i) {
        if (!staticViews.count(cameras[i]->view)) continue;
        // The constraint is built from models[i], so the model must have been initialised before
        // this runs.
        auto* c = new StaticProjectionConstraint(models[i], weight);
        models[i].constraints.emplace_back(c);
        auto it = first.find(cameras[i]->view);
        if (it == first.end())
            first.emplace(cameras[i]->view, c);
        else
            c->partner = it->second;
    }
}

}  // namespace

// ---- The whole optimisation ----------------------------------------------------

void optimiseMetricCameras(const StructureAndMotionState& state,
                           const std::vector<Camera*>& cameraList, bool allowLensRefinement) {
    // Cameras without a valid projection are left out here, and points are then chosen only
    // through the cameras that remain.
    std::vector<Camera*> cameras;
    std::set<const Camera*> selected;
    for (Camera* c : cameraList)
        if (c->projection.valid) {
            cameras.push_back(c);
            selected.insert(c);
        }

    std::vector<Point3D*> points;
    for (Point3D* p : state.scene->points) {
        if (!p->primaryTrack) continue;
        for (const Feature* f : p->primaryTrack->features)
            if (selected.count(f->camera)) {
                // The break enters a point once, however many selected cameras see it.
                points.push_back(p);
                break;
            }
    }

    // A focal length that is constant but unknown is replaced by the mean over the cameras. The
    // check for an empty list also protects the division below.
    const bool commonFocal =
        state.settings.constantFocal && !state.settings.focalKnown && !cameras.empty();
    double meanFocal = 0.0;
    if (commonFocal) {
        for (const Camera* c : cameras) meanFocal += c->normalisedProjection.intrinsics(0, 0);
        meanFocal /= double(cameras.size());
    }

    std::vector<ConstrainedCameraModel> models(cameras.size());
    for (size_t i = 0; i < cameras.size(); ++i) {
        CameraModel::initialise(models[i].model, *cameras[i], state);
        // Must come after initialise, which would otherwise be free to overwrite the shared value.
        if (commonFocal) models[i].model.focal = meanFocal;
    }

    // Grows with the number of points per camera, so the constraints keep pace as the image
    // residuals become more numerous. With 3200 points and 50 cameras it is 64 * 0.03125 = 2.
    const double weight =
        cameras.empty() ? 0.0 : double(points.size()) / double(cameras.size()) * 0.03125;
    bool rigConstraints = false;
    if (state.settings.numberOfViews > 1) {
        if (state.settings.constraints.count(
                StructureAndMotionSettings::eConstantInterAxialDistance)) {
            buildInterAxialConstraints(cameras, models, weight);
            rigConstraints = true;
        }
        if (state.settings.constraints.count(
                StructureAndMotionSettings::eConstantInterAxialConvergence)) {
            buildConvergenceConstraints(cameras, models, weight);
            rigConstraints = true;
        }
        // Static constraints do not set rigConstraints, so on their own they do not cause the
        // second run below.
        if (state.settings.constraints.count(StructureAndMotionSettings::eStaticProjection))
            buildStaticConstraints(cameras, models, state.settings.staticViews, weight);
    }

    MetricOptimisationProblem problem(cameras, points, models);
    problem.iterations = 4;
    // A null lens switches off all lens refinement; otherwise the scene's own lens model is
    // changed in place.
    problem.lens =
        (state.settings.refineLens && allowLensRefinement) ? &state.scene->lensModel : nullptr;
    runMetricOptimisation(problem);

    // Once the first run has settled cameras and points, the constraints are made a thousand times
    // heavier for one more pass. That run measures its own starting error, so its tolerance counts
    // from the first run's result.
    if (rigConstraints) {
        multiplyAllWeights(models, 1000.0);
        problem.iterations = 1;
        runMetricOptimisation(problem);
    }
}

// The saved arrays are sized once here and overwritten at the start of each pass, so a rollback
// undoes one pass and not the whole run.
void runMetricOptimisation(MetricOptimisationProblem& problem) {
    problem.savedProjections.resize(problem.cameras.size());
    problem.savedPositions.resize(problem.points.size());

    if (problem.lens) {
        const size_t n = problem.lens->coefficients.size();
        if (n == 0) problem.lens->setCoefficient(0, 0.0f);
        refineMetricLens(problem, false);
        // n is the count before any coefficient was added, so this also runs for a model that
        // began empty. The first coefficient is fitted alone, and the second then joins at zero
        // for the later refinements.
        if (n < 2) problem.lens->setCoefficient(1, 0.0f);
    }

    double c0, r0;
    // r0 stays fixed for the whole run. Passes are compared with the start and not with each
    // other, so small losses cannot add up beyond the 0.5 allowance.
    metricOptimisationError(problem, c0, r0);

    for (uint32_t it = 0; it < problem.iterations; ++it) {
        for (size_t i = 0; i < problem.cameras.size(); ++i)
            problem.savedProjections[i] = problem.cameras[i]->normalisedProjection.matrix;
        for (size_t i = 0; i < problem.points.size(); ++i)
            problem.savedPositions[i] = problem.points[i]->position;

        double c, r;
        // Measured afresh in each pass instead of reusing the last e1, because the weights, and
        // possibly the lens and the feature positions, have changed since then.
        const double e0 = metricOptimisationError(problem, c, r);
        optimiseCameraGroups(problem);
        // Follows the camera step so that the points are fitted to the cameras just found.
        refineMetricStructure(problem);
        double r1;
        const double e1 = metricOptimisationError(problem, c, r1);

        // Written so that an error that is not a number accepts the step.
        const bool accepted = !(r1 - r0 > 0.5);
        // With r0 = 1.2, a pass ending at 1.6 is kept and one ending at 1.8 is rolled back. A kept
        // pass that still raised the total error loosens the constraints by 1.5; otherwise they
        // are doubled, so they tighten as long as the fit can bear it.
        if (accepted) {
            if (e1 > e0)
                divideAllWeights(problem.models, 1.5);
            else
                multiplyAllWeights(problem.models, 2.0);
        } else {
            // Only cameras and points need restoring, since the lens is not touched until a pass
            // has been accepted.
            for (size_t i = 0; i < problem.cameras.size(); ++i)
                problem.cameras[i]->setNormalisedProjection(problem.savedProjections[i]);
            for (size_t i = 0; i < problem.points.size(); ++i)
                problem.points[i]->position = problem.savedPositions[i];
            divideAllWeights(problem.models, 1.5);
        }
        if (accepted && problem.lens) refineMetricLens(problem, false);
    }
    // The last refinement also frees the distortion centre, whether or not the final pass was
    // accepted.
    if (problem.lens) refineMetricLens(problem, true);
}

// Returns the pooled root mean square of image and constraint errors and reports the two parts
// separately. Acceptance of a pass depends on the reprojection part alone, while the pooled value
// steers the weights.
double metricOptimisationError(MetricOptimisationProblem& problem, double& constraintError,
                               double& reprojectionError) {
    const double s = metricResidualScale;
    double S = 0.0;
    uint64_t N = 0;
    const CameraOrder order(problem.cameras);
    std::vector<const Feature*> seen;
    for (const Point3D* p : problem.points) {
        if (!p->primaryTrack) continue;
        double X[4];
        widen(p->position, X);
        order.features(*p->primaryTrack, problem.cameras, seen);
        for (const Feature* f : seen) {
            const Camera* c = f->camera;
            const Matrix34& P = c->normalisedProjection.matrix;
            const double w = dot4(P, 2, X);
            const double u = dot4(P, 0, X) / w;
            const double v = dot4(P, 1, X) / w;
            const float dx = float(u) - f->normalisedPosition.x;
            const float dy = float(v) - f->normalisedPosition.y;
            const float sx = float(double(dx) * s);
            const float sy = float(double(dy) * s);
            // N counts features and not coordinates, so the result is a distance per feature.
            // Scaled offsets of (3, 4) and (0, 0) give sqrt(25 / 2), about 3.54.
            S += double(sx * sx + sy * sy);
            ++N;
        }
    }
    // Without any feature this is 0 / 0, a NaN, which runMetricOptimisation treats as an accepted
    // pass.
    reprojectionError = std::sqrt(S / double(N));

    double C = 0.0;
    uint64_t M = 0;
    // All constraints receive their camera's current projection before any error is summed,
    // because partners may belong to different models.
    for (size_t i = 0; i < problem.models.size(); ++i)
        for (auto& k : problem.models[i].constraints)
            k->setProjection(problem.cameras[i]->normalisedProjection.matrix, problem.models[i]);
    for (const ConstrainedCameraModel& m : problem.models) {
        double sum = 0.0;
        for (const auto& k : m.constraints) {
            sum += k->error();
            M += k->residualCount;
        }
        C += s * sum;
    }
    // Without constraints C is zero and is returned as it stands, which avoids dividing by zero.
    constraintError = M != 0 ? std::sqrt(C / double(M)) : C;
    return std::sqrt((S + C) / double(N + M));
}

// Cuts the camera list into runs that end just before the first camera's view comes round again.
// Views 0, 1, 2, 0, 1, 2 give [0,3) and [3,6), and a single view puts each camera in a group of
// its own.
void optimiseCameraGroups(MetricOptimisationProblem& problem) {
    const size_t n = problem.cameras.size();
    std::vector<std::pair<size_t, size_t>> groups;
    for (size_t begin = 0, end = 0; begin < n; begin = end) {
        end = begin + 1;
        while (end < n && problem.cameras[end]->view != problem.cameras[begin]->view) ++end;
        groups.emplace_back(begin, end);
    }
    const auto optimise = [&](const std::pair<size_t, size_t>& g) {
        std::vector<Camera*> group(problem.cameras.begin() + long(g.first),
                                   problem.cameras.begin() + long(g.second));
        std::vector<ConstrainedCameraModel*> models;
        // Takes addresses inside problem.models, so that vector must not be resized while a group
        // is being solved.
        for (size_t i = g.first; i < g.second; ++i) models.push_back(&problem.models[i]);
        optimiseCameraGroup(group, models);
    };
    // A constraint may tie a camera to one of another group (a view's first
    // camera): the groups then follow one another. Without any, each group
    // reads only the points, which stay fixed, and writes only its cameras.
    const bool tied =
        std::any_of(problem.models.begin(), problem.models.end(),
                    [](const ConstrainedCameraModel& m) { return !m.constraints.empty(); });
    if (tied) {
        for (const auto& g : groups) optimise(g);
        return;
    }
    Thread::forEachBlock(groups.size(), kGroupBlock, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) optimise(groups[k]);
    });
}

// Solves all cameras of one group together with the points held fixed, so constraints between them
// can pull on both sides at once.
void optimiseCameraGroup(const std::vector<Camera*>& cameras,
                         const std::vector<ConstrainedCameraModel*>& models) {
    int64_t n = 0, m = 0;
    for (size_t i = 0; i < cameras.size(); ++i) {
        n += CameraModel::parameterCount(models[i]->model);
        m += int64_t(models[i]->constraintResidualCount());
        for (const Feature* f : cameras[i]->features)
            if (observesPoint(f)) m += 2;
    }
    // Levenberg-Marquardt needs at least as many residuals as unknowns. Two cameras with 6
    // unknowns each need 12, or six observations when there are no constraints; with fewer, the
    // group keeps its projections.
    if (m < n || n == 0) return;

    vnl_vector<double> x(static_cast<unsigned>(n));
    unsigned offset = 0;
    for (size_t i = 0; i < cameras.size(); ++i) {
        vnl_vector<double> p;
        CameraModel::parametersFromProjection(p, models[i]->model,
                                              cameras[i]->normalisedProjection.matrix);
        // Parameters are laid end to end in camera order, the layout that
        // MultiViewCameraObjective::f cuts apart again.
        for (unsigned k = 0; k < p.size(); ++k) x[offset + k] = p[k];
        offset += p.size();
    }

    MultiViewCameraObjective objective(cameras, models);
    vnl_levenberg_marquardt minimiser(objective);
    configureMetricMinimiser(minimiser);
    MultiViewUtilities::minimiseFinite(minimiser, x);

    offset = 0;
    for (size_t i = 0; i < cameras.size(); ++i) {
        const unsigned count = unsigned(CameraModel::parameterCount(models[i]->model));
        vnl_vector<double> slice(x.data_block() + offset, count);
        offset += count;
        Matrix34 P;
        CameraModel::projectionFromParameters(P, models[i]->model, slice);
        // The parameters fix the projection only up to scale, so each one is brought to unit norm
        // before it is stored.
        P /= P.frobenius_norm();
        cameras[i]->setNormalisedProjection(P);
    }
}

void refineMetricStructure(MetricOptimisationProblem& problem) {
    // Shared by the threads, which therefore call the features overload that takes their own
    // slots.
    const CameraOrder order(problem.cameras);
    // Each point is refined alone against cameras that stay fixed, and
    // writes only its own position: the points are shared between threads.
    Thread::forEachBlock(problem.points.size(), kPointBlock, [&](size_t begin, size_t end) {
        // Scratch belongs to one block and is reused from point to point, which saves allocating
        // it again for each.
        std::vector<const Feature*> seen;
        std::vector<CameraOrder::Slot> slots;
        std::vector<Matrix34> projections;
        std::vector<GmVec2> observations;
        for (size_t k = begin; k < end; ++k) {
            Point3D* p = problem.points[k];
            if (!p->primaryTrack) continue;
            projections.clear();
            observations.clear();
            order.features(*p->primaryTrack, problem.cameras, seen, slots);
            for (const Feature* f : seen) {
                if (!f->isMeasured()) continue;
                // projections and observations are filled together and must stay matched by index.
                projections.push_back(f->camera->normalisedProjection.matrix);
                observations.push_back(f->normalisedPosition);
            }
            // One view does not fix a point (and the minimiser refuses fewer
            // residuals than unknowns).
            if (projections.size() < 2) continue;
            // The refinement works on a copy, so a result that is not finite leaves the stored
            // position as it was.
            GmVec4 X = p->position;
            refineTriangulation(X, projections, observations, true);
            if (isFinite(X)) p->position = X;
        }
    });
}

// Fits the lens so that undistorted features land on the projections of the current points. The
// coefficients are solved first; the final call then solves them again together with the centre,
// starting from that result.
void refineMetricLens(MetricOptimisationProblem& problem, bool final) {
    if (!problem.lens || problem.cameras.empty()) return;
    LensDistortion::LensModel& lens = *problem.lens;

    std::vector<Feature*> features;
    std::vector<GmVec2> targets;
    collectLensObservations(features, targets, problem.cameras, problem.points);
    // Returning before the positions are restored leaves the features in their corrected state
    // when there is too little to fit.
    if (features.size() < 2) return;

    // One geometry serves the whole problem, so the cameras are taken to share the first one's
    // window size and pixel aspect.
    const LensDistortion::ImageGeometry geometry = lensGeometryFor(*problem.cameras.front());
    // The objective undistorts Feature::position itself, so it must start from the uncorrected
    // positions; otherwise the correction would be applied twice.
    for (Camera* c : problem.cameras) c->restoreFeaturePositions();

    const size_t residuals = 2 * features.size();
    {
        const size_t n = lens.coefficients.size();
        if (n > 0 && n <= residuals) {
            // The objective works on its own copy of the lens, so the shared model changes only
            // when the solution is copied back below.
            LensDistortionObjective objective(features, targets, lens, geometry, false);
            vnl_vector<double> x(static_cast<unsigned>(n));
            for (size_t i = 0; i < n; ++i) x[unsigned(i)] = double(lens.coefficients[i]);
            vnl_levenberg_marquardt minimiser(objective);
            configureMetricMinimiser(minimiser);
            MultiViewUtilities::minimiseFinite(minimiser, x);
            for (size_t i = 0; i < n; ++i) lens.coefficients[i] = float(x[unsigned(i)]);
        }
    }
    if (final) {
        const size_t n = lens.coefficients.size();
        // The centre adds two unknowns. Two coefficients then make four, which two features with
        // two residuals each just cover.
        if (n + 2 <= residuals) {
            LensDistortionObjective objective(features, targets, lens, geometry, true);
            vnl_vector<double> x(static_cast<unsigned>(n + 2));
            x[0] = double(lens.centreX);
            x[1] = double(lens.centreY);
            for (size_t i = 0; i < n; ++i) x[unsigned(i + 2)] = double(lens.coefficients[i]);
            vnl_levenberg_marquardt minimiser(objective);
            configureMetricMinimiser(minimiser);
            MultiViewUtilities::minimiseFinite(minimiser, x);
            lens.centreX = float(x[0]);
            lens.centreY = float(x[1]);
            for (size_t i = 0; i < n; ++i) lens.setCoefficient(int(i), float(x[unsigned(i + 2)]));
        }
    }

    // Needed even when neither solve ran, because the positions were restored above and the rest
    // of the optimisation works on corrected features.
    for (Camera* c : problem.cameras) c->undistortFeatures(lens);
}

// Gathers measured features with the image positions their points project to; features[i] and
// targets[i] belong together.
void collectLensObservations(std::vector<Feature*>& features, std::vector<GmVec2>& targets,
                             const std::vector<Camera*>& cameras,
                             const std::vector<Point3D*>& points) {
    features.clear();
    targets.clear();
    // Borrows sharedTrackCount as a membership flag, which spares a lookup for each feature. Its
    // earlier value is lost, and since the flag lives on the cameras, two walks over the same
    // cameras must not overlap.
    for (Camera* c : cameras) c->sharedTrackCount = kCameraMark;
    for (const Point3D* p : points) {
        if (!p->primaryTrack || !isFinite(p->position)) continue;
        double X[4];
        widen(p->position, X);
        for (Feature* f : p->primaryTrack->features) {
            const Camera* c = f->camera;
            // The null test has to come first, as the other two read through c.
            if (!c || c->sharedTrackCount != kCameraMark || !c->projection.valid) continue;
            if (!f->isMeasured()) continue;
            // Uses the full projection and not the normalised one, because the targets are
            // compared with undistorted image positions.
            const Matrix34& P = c->projection.matrix;
            const double w = dot4(P, 2, X);
            features.push_back(f);
            targets.emplace_back(float(dot4(P, 0, X) / w), float(dot4(P, 1, X) / w));
        }
    }
    // Clears the flag so that a later walk with a different camera list does not pick these
    // cameras up.
    for (Camera* c : cameras) c->sharedTrackCount = 0.0;
}

}  // namespace MultiView
}  // namespace Halden
