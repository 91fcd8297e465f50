/*
 * Measures how well a pair of features fits a motion between two views, and keeps a scene's set of
 * tracks filled and pruned. The two residuals are squared distances in normalised coordinates, so
 * they compare directly with each other. Seeding counts a camera's live tracks before it asks the
 * detector for more; pruning rebuilds the scene's track list and then tidies each camera.
 */
#include "kvFeatureTracker.h"

#include <cmath>

#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvSideTask.h"

namespace Halden {
namespace MultiView {

MotionModel::~MotionModel() {}

HomographyMotionModel::HomographyMotionModel(const vnl_matrix<double>& h, double t)
    : MotionModel(t), H(h) {}

HomographyMotionModel::~HomographyMotionModel() {}

// The error is taken in the second view only: with H the identity, (0, 0) against (3, 4) gives 25,
// not 5.
float HomographyMotionModel::residual(const Feature* first, const Feature* second) const {
    const double p[3] = {double(first->normalisedPosition.x), double(first->normalisedPosition.y),
                         1.0};
    double q[3];
    for (unsigned r = 0; r < 3; ++r) q[r] = H(r, 0) * p[0] + H(r, 1) * p[1] + H(r, 2) * p[2];
    const double dx = double(second->normalisedPosition.x) - q[0] / q[2];
    const double dy = double(second->normalisedPosition.y) - q[1] / q[2];
    return float(dx * dx + dy * dy);
}

FundamentalMatrixMotionModel::FundamentalMatrixMotionModel(const Matrix33& f, double t)
    : MotionModel(t), F(f) {}

FundamentalMatrixMotionModel::~FundamentalMatrixMotionModel() {}

float FundamentalMatrixMotionModel::residual(const Feature* first, const Feature* second) const {
    const double p[3] = {double(first->normalisedPosition.x), double(first->normalisedPosition.y),
                         1.0};
    double l[3];
    for (unsigned r = 0; r < 3; ++r) l[r] = F(r, 0) * p[0] + F(r, 1) * p[1] + F(r, 2) * p[2];
    const double d = double(second->normalisedPosition.x) * l[0] +
                     double(second->normalisedPosition.y) * l[1] + l[2];
    // Dividing by the line normal's squared length turns d into a distance: l = (3, 4, -5) and the
    // point (3, 4) give d = 20 and 400 / 25 = 16, a distance of 4.
    return float(d * d / (l[0] * l[0] + l[1] * l[1]));
}

FeatureTracker::FeatureTracker(Scene* s, FeatureDetector* d) : FeatureTracker(s, d, Settings()) {}

FeatureTracker::FeatureTracker(Scene* s, FeatureDetector* d, const Settings& settings)
    : scene(s), detector(d), m_settings(settings) {}

FeatureTracker::~FeatureTracker() {}

bool FeatureTracker::seedFeatures(Camera* camera, int32_t numberFeatures, float refillRatio,
                                  FeatureDetector::Found* found) {
    if (!camera) {
        throw Exceptions::NullPointer("unknown()", "Core/MultiView/src/kvFeatureTracker", 13,
                                      "camera1 is NULL");
    }
    // Features of verified tracks are the user's: they do not hold the
    // number of automatic tracks up.
    int32_t live = 0;
    for (const Feature* f : camera->features)
        if (f->track && !f->track->verified) ++live;
    if (!detector) return false;

    // The half rounds to nearest before truncation: 100 features at a ratio of 0.75 give a target
    // of 75.
    const float wanted = float(numberFeatures) * refillRatio + 0.5f;
    const int32_t target = int32_t(std::trunc(wanted));
    if (live >= target) return false;
    // Refills to the full number, not just to the target: with 74 live of 100, 26 are requested.
    return !detector->detectFound(camera, numberFeatures - live, false, found).empty();
}

bool FeatureTracker::refinesBeside() const {
    return !m_settings.rotatingCamera && Thread::sideTaskPossible();
}

void FeatureTracker::removeRejectedTracks(bool all) {
    if (!scene || scene->cameras.empty()) return;
    const double lastFrame = scene->cameras.back()->frame;

    std::vector<FeatureTrack*> kept;
    kept.reserve(scene->tracks.size());
    for (FeatureTrack* t : scene->tracks) {
        bool keep = t->valid;
        // Without all, a rejected track that ends on the last camera's frame, in whichever view,
        // is spared; one without features is deleted.
        if (!keep && !all && !t->features.empty()) {
            const Feature* last = t->features.back();
            keep = last->camera && last->camera->frame == lastFrame;
        }
        if (keep) {
            kept.push_back(t);
        } else {
            delete t;
        }
    }
    // Until this swap the scene's list still holds pointers to the deleted tracks.
    scene->tracks.swap(kept);
    for (Camera* c : scene->cameras) c->deleteUntrackedFeatures();
}

}  // namespace MultiView
}  // namespace Halden
