#ifndef KV_FEATURE_DETECTOR_H
#define KV_FEATURE_DETECTOR_H

#include <cstdint>
#include <vector>

namespace Halden {
namespace MultiView {

class Camera;
class Feature;

// Finds new features in one camera and adds them to its feature list.
class FeatureDetector {
public:
    FeatureDetector() : border(0) {}
    virtual ~FeatureDetector();

    // Adds up to count new features to the camera's list and returns exactly
    // those, in list order; they belong to the camera. With flag, count is no
    // limit.
    virtual std::vector<Feature*> detect(Camera* camera, int32_t count, bool flag) = 0;

    int32_t border;  // pixels along the image edge where nothing is selected
};

}  // namespace MultiView
}  // namespace Halden

#endif
