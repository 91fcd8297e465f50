/*
 * Manages the links between points and feature tracks: a point holds its tracks, and a track's
 * point field names its owner. A link is cleared only while it still names the point letting go,
 * so a track that has moved to another point is left alone. The multi-track variant inserts by
 * reference view, and its merge and distinct-view test build on that ordered list.
 */
#include "kvPoint3D.h"

#include <algorithm>
#include <climits>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"

namespace Halden {
namespace MultiView {

Point3D::Point3D()
    : primaryTrack(nullptr), error(0.0f), oriented(false), solved(false), groundPlane(false) {}

// Counts as solved because a position is given; track->point is not set here.
Point3D::Point3D(FeatureTrack* track, const GmVec4& p)
    : primaryTrack(track),
      position(p),
      error(0.0f),
      oriented(false),
      solved(true),
      groundPlane(false) {}

Point3D::~Point3D() {
    if (primaryTrack && primaryTrack->point == this) primaryTrack->point = nullptr;
}

void Point3D::removeTrack(FeatureTrack* track) {
    if (!track || track != primaryTrack) return;
    if (track->point == this) track->point = nullptr;
    primaryTrack = nullptr;
}

MultiTrackPoint3D::MultiTrackPoint3D() {}

MultiTrackPoint3D::~MultiTrackPoint3D() {
    for (FeatureTrack* t : tracks)
        if (t->point == this) t->point = nullptr;
    tracks.clear();
    // The base destructor clears the primary track's link.
}

void MultiTrackPoint3D::removeTrack(FeatureTrack* track) {
    if (!track) return;
    const bool listed = hasTrack(track);
    if (track != primaryTrack && !listed) return;
    if (track->point == this) track->point = nullptr;
    // primaryTrack is the first element; removing the track itself keeps the
    // list free of it even if that order was ever broken.
    tracks.remove(track);
    // Runs after the list removal, so the new front cannot be the track just removed.
    if (track == primaryTrack) {
        primaryTrack = nullptr;
        if (!tracks.empty()) primaryTrack = tracks.front();
    }
}

namespace {

// INT32_MIN sorts tracks without a reference camera first.
int32_t referenceView(const FeatureTrack* t) {
    return (t->referenceFeature && t->referenceFeature->camera) ? t->referenceFeature->camera->view
                                                                : INT32_MIN;
}

}  // namespace

void MultiTrackPoint3D::addTrack(FeatureTrack* track) {
    if (!track || hasTrack(track)) return;
    // A track belongs to one point: another point that lists it lets go first.
    if (track->point && track->point != this) track->point->removeTrack(track);
    const int32_t view = referenceView(track);
    // Equal views keep their insertion order: view 3 added to 1, 3, 5 lands in third place.
    auto place = tracks.begin();
    while (place != tracks.end() && referenceView(*place) <= view) ++place;
    tracks.insert(place, track);
    track->point = this;
}

bool MultiTrackPoint3D::hasTrack(const FeatureTrack* track) const {
    return std::find(tracks.begin(), tracks.end(), track) != tracks.end();
}

void MultiTrackPoint3D::merge(MultiTrackPoint3D* other) {
    if (!other || other == this) return;
    std::list<FeatureTrack*> moved;
    // Emptying other first keeps removeTrack, which addTrack may call on it, from altering the
    // list being walked.
    moved.swap(other->tracks);
    other->primaryTrack = nullptr;
    for (FeatureTrack* t : moved) addTrack(t);
}

// Compares neighbours only, so it relies on equal views being adjacent: 1, 3, 3 fails and 1, 2, 4
// passes.
bool MultiTrackPoint3D::hasDistinctViews() const {
    if (tracks.size() < 2) return false;
    auto it = tracks.begin();
    int32_t previous = referenceView(*it);
    for (++it; it != tracks.end(); ++it) {
        const int32_t view = referenceView(*it);
        if (view == previous) return false;
        previous = view;
    }
    return true;
}

}  // namespace MultiView
}  // namespace Halden
