/*
 * Maintains the ordered list of features that make up one track, together with each feature's link
 * back to it. Adding a feature first detaches it from another track, then updates the mean score,
 * and finally links it at its place by frame and view. Batch lookups walk several tracks at once
 * and can report that place, which a later insertion reuses instead of searching again. The list
 * and the back links must change together, since destruction and removal rely on both.
 */
#include "kvFeatureTrack.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "kvFeature.h"
#include "kvMultiViewCamera.h"
#include "kvPoint3D.h"

namespace Halden {
namespace MultiView {

FeatureTrack::FeatureTrack()
    : id(0),
      referenceFeature(nullptr),
      point(nullptr),
      valid(true),
      meanScore(0.0f),
      verified(false),
      keep(false),
      patchRadius(0) {}

// The point is told first, while this track is still whole. A feature's link is cleared only if it
// still names this track, so one that has since moved to another track keeps its new link.
FeatureTrack::~FeatureTrack() {
    if (point) point->removeTrack(this);
    for (Feature* f : features)
        if (f->track == this) f->track = nullptr;
}

namespace {

// Frame first, then view: the place before which a feature of camera c goes.
bool goesBefore(const Camera* c, const Feature* listed) {
    const Camera* l = listed->camera;
    if (!c || !l) return false;
    return l->frame > c->frame || (l->frame == c->frame && l->view >= c->view);
}

}  // namespace

void FeatureTrack::addFeature(Feature* feature, float score) {
    if (!feature) return;
    if (feature->track && feature->track != this) feature->track->removeFeature(feature);
    // Must come before the insertion, because takeScore reads the list size as the number of
    // earlier scores.
    takeScore(feature, score);

    // One walk finds the place (before the first listed feature the new one
    // goes before) and whether the feature is listed already.
    auto place = features.end();
    bool listed = false;
    for (auto it = features.begin(); it != features.end(); ++it) {
        if (*it == feature) listed = true;
        if (place == features.end() && goesBefore(feature->camera, *it)) place = it;
    }
    // The feature already stands where it belongs; only its link back may need setting.
    if (place != features.end() && *place == feature) {
        feature->track = this;
        return;
    }
    // A feature listed elsewhere (its camera changed since) must not be
    // listed twice.
    if (listed) {
        for (auto it = features.begin(); it != features.end();) {
            // Erasing a std::list node invalidates only iterators to that node. Place is either
            // the end or a node of a different feature here, so it remains valid for the
            // insertion.
            it = (*it == feature) ? features.erase(it) : std::next(it);
        }
    }
    linkAt(feature, place);
}

// The caller vouches that the feature is not in this list and that place is an iterator into it,
// as firstFeaturesOf supplies; neither is checked. Without a place it falls back to the full
// search in addFeature.
void FeatureTrack::addUnlistedFeature(Feature* feature, float score, const Place* place) {
    if (!place) {
        addFeature(feature, score);
        return;
    }
    if (!feature) return;
    if (feature->track && feature->track != this) feature->track->removeFeature(feature);
    takeScore(feature, score);
    linkAt(feature, *place);
}

// Running mean: two scores averaging 0.5 followed by 0.8 give (2 * 0.5 + 0.8) / 3 = 0.6. The first
// feature of an empty track also becomes its reference.
void FeatureTrack::takeScore(Feature* feature, float score) {
    const int32_t n = int32_t(features.size());
    if (n == 0) {
        referenceFeature = feature;
        meanScore = score;
    } else {
        meanScore = (float(n) * meanScore + score) / float(n + 1);
    }
}

// Inserts the feature and measures how far it moved from the one before it, or from the one after
// it when it is the new head. From (10, 10) to (13, 14) the distance is 5. The maximum only grows,
// except that entering an empty track resets it to zero.
void FeatureTrack::linkAt(Feature* feature, Place place) {
    const bool wasEmpty = features.empty();
    auto inserted = features.insert(place, feature);

    if (wasEmpty) {
        feature->trackDistance = 0.0;
        feature->maxTrackDistance = 0.0;
    } else {
        const Feature* neighbour = nullptr;
        if (inserted != features.begin()) {
            neighbour = *std::prev(inserted);
        } else {
            neighbour = *std::next(inserted);
        }
        const float dx = feature->position.x - neighbour->position.x;
        const float dy = feature->position.y - neighbour->position.y;
        const float d2 = dx * dx + dy * dy;
        const double d = std::sqrt(double(d2));
        feature->trackDistance = d;
        if (d > feature->maxTrackDistance) feature->maxTrackDistance = d;
    }
    feature->track = this;
}

// Drops every occurrence, and clears the back link only if the feature was listed and still points
// here. A removed reference feature leaves the reference null until a feature enters the emptied
// track.
void FeatureTrack::removeFeature(Feature* feature) {
    bool listed = false;
    for (auto it = features.begin(); it != features.end();) {
        if (*it == feature) {
            it = features.erase(it);
            listed = true;
        } else {
            ++it;
        }
    }
    if (referenceFeature == feature) referenceFeature = nullptr;
    if (listed && feature->track == this) feature->track = nullptr;
}

Feature* FeatureTrack::getFeature(const Camera* camera) const {
    for (Feature* f : features)
        if (f->camera == camera) return f;
    return nullptr;
}

namespace {

// Lists walked side by side.
constexpr std::size_t kLanes = 4;
typedef std::list<Feature*>::const_iterator Position;

// Walks the lists of tracks[0 .. count) kLanes at a time, one node of every
// list still walking per step: visit(j, at) for the node at of the track at
// j, false to end that walk; done(first, lanes) once a group's walks have
// ended.
template <class Visit, class Done>
void walkSideBySide(const FeatureTrack* const* tracks, std::size_t count, Visit visit, Done done) {
    // Six tracks are walked as a group of four and then a group of two.
    for (std::size_t i = 0; i < count; i += kLanes) {
        const std::size_t lanes = std::min(kLanes, count - i);
        Position at[kLanes], end[kLanes];
        bool walking[kLanes] = {};
        for (std::size_t k = 0; k < lanes; ++k) {
            // A null track stays marked as not walking, so its unset iterators are never read.
            if (!tracks[i + k]) continue;
            at[k] = tracks[i + k]->features.begin();
            end[k] = tracks[i + k]->features.end();
            walking[k] = at[k] != end[k];
        }
        for (bool any = true; any;) {
            any = false;
            for (std::size_t k = 0; k < lanes; ++k) {
                if (!walking[k]) continue;
                // The short circuit matters: when visit returns false the iterator is not advanced
                // and that walk ends.
                walking[k] = visit(i + k, at[k]) && ++at[k] != end[k];
                any = any || walking[k];
            }
        }
        done(i, lanes);
    }
}

}  // namespace

// Finds, for each track, the first feature of the camera, or null, and on request the place where
// a new feature of it would go. With frames 1, 2 and 4 listed and a camera at frame 3, out is null
// and the place is the node of frame 4. A null track's entry in places is not written.
void firstFeaturesOf(const FeatureTrack* const* tracks, std::size_t count, const Camera* camera,
                     Feature** out, FeatureTrack::Place* places) {
    std::fill(out, out + count, nullptr);
    if (places)
        for (std::size_t j = 0; j < count; ++j)
            if (tracks[j]) places[j] = tracks[j]->features.end();
    walkSideBySide(
        tracks, count,
        [&](std::size_t j, Position at) {
            Feature* f = *at;
            // The end iterator doubles as the mark for no place found yet, so only the first match
            // is taken. This test precedes the camera test because the walk stops at the camera's
            // own feature, which is itself a valid place.
            if (places && places[j] == tracks[j]->features.end() && goesBefore(camera, f))
                places[j] = at;
            if (f->camera != camera) return true;
            out[j] = f;
            return false;
        },
        [](std::size_t, std::size_t) {});
}

void appendTrackCameras(const FeatureTrack* const* tracks, std::size_t count,
                        std::vector<Camera*>& cameras) {
    // The walk interleaves the tracks, so cameras are gathered per lane and appended afterwards,
    // giving them track by track in list order. A camera seen by two tracks appears twice. Groups
    // start at multiples of kLanes, so j % kLanes is the lane.
    std::vector<Camera*> lane[kLanes];
    walkSideBySide(
        tracks, count,
        [&](std::size_t j, Position at) {
            const Feature* f = *at;
            if (f->camera) lane[j % kLanes].push_back(f->camera);
            return true;
        },
        [&](std::size_t, std::size_t lanes) {
            for (std::size_t k = 0; k < lanes; ++k) {
                cameras.insert(cameras.end(), lane[k].begin(), lane[k].end());
                lane[k].clear();
            }
        });
}

int32_t FeatureTrack::countFeaturesInView(int32_t view) const {
    int32_t n = 0;
    for (const Feature* f : features)
        if (f->camera && f->camera->view == view) ++n;
    return n;
}

int32_t FeatureTrack::countFlaggedCameraFeatures() const {
    int32_t n = 0;
    for (const Feature* f : features)
        if (f->camera && f->camera->primaryView) ++n;
    return n;
}

}  // namespace MultiView
}  // namespace Halden
