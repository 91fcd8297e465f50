#ifndef KV_FEATURE_DETECTOR_H
#define KV_FEATURE_DETECTOR_H

#include <cstdint>
#include <memory>
#include <vector>

namespace Halden {
namespace MultiView {

class Camera;
class Feature;

// Finds new features in one camera and adds them to its feature list.
class FeatureDetector {
public:
    FeatureDetector() = default;
    virtual ~FeatureDetector();

    // Adds up to count new features to the camera's list and returns exactly
    // those, in list order; they belong to the camera. With flag, count is no
    // limit.
    virtual std::vector<Feature*> detect(Camera* camera, int32_t count, bool flag) = 0;

    // What a detection finds in a camera's images before it reads the
    // camera's features.
    class Found {
    public:
        virtual ~Found();
    };
    // The image part of detect, done ahead: it reads the camera's images and
    // nothing else of the scene, so it may run beside work that changes the
    // camera's features and tracks. Null when the detector has no such part.
    virtual std::unique_ptr<Found> findInImages(Camera* camera);
    // detect, with the image part taken from found (made by findInImages of
    // this detector for this camera, its images unchanged since); with null,
    // or with what another detector or other parameters found, the same as
    // detect.
    virtual std::vector<Feature*> detectFound(Camera* camera, int32_t count, bool flag,
                                              Found* found);
};

}  // namespace MultiView
}  // namespace Halden

#endif
