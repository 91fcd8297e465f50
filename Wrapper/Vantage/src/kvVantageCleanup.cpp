#include <cmath>
#include <vector>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvVantageEffect.h"
#include "kvVantageUtilities.h"

namespace Halden {
namespace Vantage {

namespace {

// A value equal to its threshold, or beyond it by no more than this, passes.
const double kTolerance = 0.001;

bool hasLongStep(const MultiView::FeatureTrack& track, double maxDistance) {
    for (const MultiView::Feature* a : track.features)
        for (const MultiView::Feature* b : track.features) {
            if (!a->camera || !b->camera || b->camera->frame != a->camera->frame - 1.0) continue;
            const float dx = a->position.x - b->position.x;
            const float dy = a->position.y - b->position.y;
            if (std::sqrt(double(dx * dx + dy * dy)) - maxDistance > kTolerance) return true;
        }
    return false;
}

}  // namespace

void VantageEffect::deleteRejectedTracks() {
    // Thresholds still at their defaults after a tracking run would reject
    // nearly every track: bring them up to date first.
    if (trackStatsPending) updateTrackStats(true);
    const double minLifetime = getDoubleParam("minTrackLifetimeTh");
    const double maxDistance = getDoubleParam("maxTrackDistanceTh");
    const double maxTrackError = getDoubleParam("maxSolvePerTrackErrorTh");
    const double maxFrameError = getDoubleParam("maxSolvePerFrameErrorTh");
    VantageDataStore& data = dataStore();
    const MultiView::Scene& scene = data.scene;
    const bool solved = isPrincipalViewSolved();

    std::vector<MultiView::FeatureTrack*> rejected;
    for (MultiView::FeatureTrack* track : scene.tracks) {
        if (track->verified) continue;
        bool reject = minLifetime - double(track->features.size()) > kTolerance ||
                      hasLongStep(*track, maxDistance);
        if (!reject && track->point && solved) {
            reject = scene.pointReprojectionError(track->point) - maxTrackError > kTolerance;
            for (const MultiView::Feature* f : track->features)
                if (!reject && scene.reprojectionError(f) - maxFrameError > kTolerance)
                    reject = true;
        }
        if (reject) rejected.push_back(track);
    }
    for (MultiView::FeatureTrack* track : rejected) data.deleteTrack(track);
    updateTrackStats(false);
    setSolveResults(false);
    // The edit must reach the stored analysis, not only memory; but a store
    // left empty by unreadable data has nothing to clean, and saving it
    // would replace the stored analysis with an empty one.
    if (!rejected.empty() || !damagedData.damaged) saveDataStore();
}

void VantageEffect::deleteUnsolvedTracks() {
    VantageDataStore& data = dataStore();
    if (!isPrincipalViewSolved()) return;
    // Only a track the solve saw: one on frames it did not solve (outside
    // the range, beyond a break in the tracks) was never judged, and stays
    // for a later solve of them.
    auto seenBySolve = [](const MultiView::FeatureTrack* track) {
        for (const MultiView::Feature* f : track->features)
            if (f->camera && f->camera->projection.valid) return true;
        return false;
    };
    std::vector<MultiView::FeatureTrack*> unsolved;
    for (MultiView::FeatureTrack* track : data.scene.tracks)
        if (!track->verified && (!track->point || !track->point->solved) && seenBySolve(track))
            unsolved.push_back(track);
    for (MultiView::FeatureTrack* track : unsolved) data.deleteTrack(track);
    updateTrackStats(false);
    setSolveResults(false);
    saveDataStore();
}

void VantageEffect::deleteRejectedPressed() {
    deleteRejectedTracks();
}

void VantageEffect::deleteUnsolvedPressed() {
    deleteUnsolvedTracks();
}

}  // namespace Vantage
}  // namespace Halden
