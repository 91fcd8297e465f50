#ifndef KV_MULTI_VIEW_SCENE_H
#define KV_MULTI_VIEW_SCENE_H

#include <cstdint>
#include <utility>
#include <vector>

#include "kvGmVec.h"
#include "kvLensModel.h"
#include "kvRect.h"

namespace Halden {
namespace MultiView {

class Camera;
class Feature;
class FeatureTrack;
class Point3D;

// The analysed clip: owns every camera (ordered by frame), every track and
// every point, and hands out track identifiers. All other links between them
// are back pointers that the destructors clear.
class Scene {
public:
    Scene();
    ~Scene();

    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Deletes every camera, track and point; the lens model stays.
    void clear();
    // Before tracking restarts: keeps only the kept tracks (renumbered from
    // 0) and the cameras they need, and discards the solve.
    void deleteTracksForRetracking();
    // Discards the solve: projections, orientation and keyframe flags, the
    // points; every track becomes valid again. Positions still lens-corrected
    // get their tracked values back.
    void resetSolve();
    void releaseImages();

    // Exact frame equality.
    Camera* findCamera(int32_t view, double frame) const;
    FeatureTrack* findTrack(uint32_t id) const;
    // Takes ownership and gives the track the next identifier.
    void addTrack(FeatureTrack* track);
    Camera* addCamera(int32_t view, const KvRectI& rect, double frame, float renderScale,
                      float pixelAspect);
    // Before the first camera of a later frame (after the cameras of the same
    // frame).
    void insertCamera(Camera* camera);
    // A verified, kept track from explicit positions; null without samples.
    FeatureTrack* addTrackFromPositions(int32_t view,
                                        const std::vector<std::pair<double, GmVec2>>& samples,
                                        const KvRectI& rect, float renderScale, float pixelAspect);
    void deleteCamera(Camera* camera);
    // Deletes the track, its features and its point.
    void deleteTrack(FeatureTrack* track);
    void deletePoint(Point3D* point);
    // Deletes points without a primary track and points whose error in image
    // pixels exceeds threshold; returns the number deleted for their error.
    int32_t deleteBadPoints(float threshold);

    // Lens-corrected positions and reprojection statistics, with lensModel.
    void undistortFeatures();
    void restoreFeaturePositions();
    // Window pixels; -1 when the track has no point or the camera is unsolved.
    double reprojectionError(const Feature* feature) const;
    // RMS over the primary track; -1 when nothing contributes.
    double pointReprojectionError(const Point3D* point) const;
    // RMS over every contributing feature; not a number when none.
    double rmsReprojectionError(const std::vector<Point3D*>& points) const;

    Camera* referenceCamera;  // where the last solve started; not owning
    std::vector<Camera*> cameras;
    std::vector<FeatureTrack*> tracks;
    std::vector<Point3D*> points;
    LensDistortion::LensModel lensModel;
    uint32_t nextTrackId;

private:
    // Removes every link to camera from the other cameras' neighbour lists:
    // links may be one-way, which the camera's own destructor cannot see.
    void unlinkFromAll(Camera* camera);
    void destroyCamera(Camera* camera);
    void deleteTrackFeatures(const std::vector<Feature*>& features);
    // Squared reprojection error of one feature, false when it does not
    // contribute.
    bool squaredError(const Point3D* point, const Feature* feature, float& e2) const;
};

}  // namespace MultiView
}  // namespace Halden

#endif
