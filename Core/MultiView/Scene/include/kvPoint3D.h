#ifndef KV_POINT3D_H
#define KV_POINT3D_H

#include <list>

#include "kvGmVec.h"

namespace Halden {
namespace MultiView {

class Camera;
class FeatureTrack;

// A solved homogeneous 3D point and the track it was solved from. The scene
// owns points; the destructor clears the track's link to the point.
class Point3D {
public:
    Point3D();
    // As the solver creates points: error 0, not oriented, solved, not on
    // the ground plane. The caller links the track to the point.
    Point3D(FeatureTrack* primaryTrack, const GmVec4& position);
    virtual ~Point3D();
    virtual void removeTrack(FeatureTrack* track);

    Point3D(const Point3D&) = delete;
    Point3D& operator=(const Point3D&) = delete;

    // The point half of the orientation pass (see Camera::orientPoints).
    void orientCameras();

    FeatureTrack* primaryTrack;
    GmVec4 position;
    float error;
    bool oriented;
    bool solved;
    bool groundPlane;
};

// A point shared by several tracks, ordered by the view of each track's
// reference feature; primaryTrack is always the first listed track.
class MultiTrackPoint3D : public Point3D {
public:
    MultiTrackPoint3D();
    ~MultiTrackPoint3D() override;
    void removeTrack(FeatureTrack* track) override;

    void addTrack(FeatureTrack* track);
    bool hasTrack(const FeatureTrack* track) const;
    // Takes over every track of other, which is left empty.
    void merge(MultiTrackPoint3D* other);
    bool hasDistinctViews() const;
    // Re-estimates the position from the tracks' features at one frame;
    // false with fewer than two observations. Needs the solver's
    // triangulation (kvTriangulation.h).
    bool triangulate(float& error, int32_t frame);

    std::list<FeatureTrack*> tracks;
};

}  // namespace MultiView
}  // namespace Halden

#endif
