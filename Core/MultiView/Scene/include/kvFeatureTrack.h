#ifndef KV_FEATURE_TRACK_H
#define KV_FEATURE_TRACK_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "kvPixel.h"

namespace Halden {
namespace MultiView {

class Camera;
class Feature;
class Point3D;

// One image point followed through the clip. The track lists its features in
// frame order, then view order; it owns neither them nor its point. Its
// destructor unlinks the point and its features.
class FeatureTrack {
public:
    FeatureTrack();
    ~FeatureTrack();

    FeatureTrack(const FeatureTrack&) = delete;
    FeatureTrack& operator=(const FeatureTrack&) = delete;

    // Where a feature goes in the list: before the first listed feature
    // whose camera it goes before (frame, then view), else at the end.
    typedef std::list<Feature*>::const_iterator Place;

    // Inserts in frame/view order, updates the mean score and the feature's
    // track distances, and links the feature to this track. A feature still
    // listed by another track leaves that track first.
    void addFeature(Feature* feature, float score);
    // addFeature for a feature no track lists, at its place as found since
    // the list last changed (firstFeaturesOf): the same result without the
    // walk. Without a place, addFeature itself.
    void addUnlistedFeature(Feature* feature, float score, const Place* place);
    // Samples the zero-mean template of radius r around the seed in its
    // camera's analysis image; false (no template) when the camera has no
    // image or any sample of the window lies outside it.
    bool startFromSeed(Feature* seed, int32_t r);
    // Refines an affine warp of the template about the feature's position and
    // adds the feature with score (ncc - threshold) / (1 - threshold) when
    // the correlation exceeds the threshold and the warp keeps the area
    // within a factor of 2; the caller deletes a refused feature. With
    // place, the feature is one no track lists, added as by
    // addUnlistedFeature.
    bool appendTrackedFeature(Feature* feature, float threshold, const Place* place = nullptr);
    // Adds the feature with score 0, unverified, where its template's window
    // lies inside the camera's analysis image and reads no zero gradient
    // (no pixel a matte masks): for a frame whose pictures no template
    // check can judge (a blurred one). The caller deletes a refused feature.
    bool appendUnverifiedFeature(Feature* feature);
    // Unlinks a listed feature (clearing referenceFeature when it was it);
    // the feature is not deleted.
    void removeFeature(Feature* feature);
    Feature* getFeature(const Camera* camera) const;
    int32_t countFeaturesInView(int32_t view) const;
    int32_t countFlaggedCameraFeatures() const;

    uint32_t id;
    Feature* referenceFeature;
    std::list<Feature*> features;
    Point3D* point;
    bool valid;
    float meanScore;
    PixelRGBF colour;
    bool verified;
    bool keep;
    std::vector<float> patch;  // (2r + 1)^2 zero-mean template samples, row by row
    int32_t patchRadius;       // r; 0: no template

private:
    // The mean score with the new feature's (the first is the reference),
    // then the feature linked in before place.
    void takeScore(Feature* feature, float score);
    void linkAt(Feature* feature, Place place);
};

// out[i] = tracks[i]->getFeature(camera) for i < count (null for a null
// track). The walks of a few lists advance together, so that waiting for
// one list's next node overlaps the others'. With places, places[i] is
// where a feature of camera goes in tracks[i]'s list (for a track without
// one on camera; a null track's is left alone).
void firstFeaturesOf(const FeatureTrack* const* tracks, std::size_t count, const Camera* camera,
                     Feature** out, FeatureTrack::Place* places = nullptr);

// Appends the camera of every feature of tracks[0 .. count) with one, track
// after track in list order, as walking them one by one would (null tracks
// add nothing); the walks advance together as above.
void appendTrackCameras(const FeatureTrack* const* tracks, std::size_t count,
                        std::vector<Camera*>& cameras);

}  // namespace MultiView
}  // namespace Halden

#endif
