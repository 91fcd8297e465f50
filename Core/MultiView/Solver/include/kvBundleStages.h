#ifndef KV_BUNDLE_STAGES_H
#define KV_BUNDLE_STAGES_H

#include <vector>

// Which cameras and points the sequential solve re-adjusts after adding a
// keyframe. The solver's windowed and constrained stages hand these
// selections to bundleAdjustWindow (kvBundleAdjuster.h).

namespace Halden {
namespace MultiView {

class Camera;
class Point3D;
class Scene;

struct BundleSelection {
    std::vector<Camera*> varying;  // frame order (windowed) or seeds then growth
    std::vector<Camera*> fixed;    // frame order
    std::vector<Point3D*> points;  // scene order
};

// Earlier frame first, then the smaller view index.
bool compareCamerasByFrame(const Camera* a, const Camera* b);

// The cameras that see more than 95 % of the new camera's points, the points
// they see, and the cameras sharing more than a quarter of their points with
// those as fixed constraints. Empty when the camera has no points.
BundleSelection selectBundleWindow(const Scene& scene, Camera* camera);
// The new camera and every camera whose largest squared reprojection error
// (working-frame pixels) exceeds 9, widened by the cameras sharing more than
// 95 % of their points; points and fixed cameras as for the window. Uses the
// cameras' sharedTrackCount as scratch and leaves it at 0.
BundleSelection selectConstrainedBundle(Scene& scene, Camera* camera);

}  // namespace MultiView
}  // namespace Halden

#endif
