/*
 * The image part of a detection is optional: by default findInImages yields null, and detectFound
 * ignores what it is handed and runs all of detect.
 */
#include "kvFeatureDetector.h"

namespace Halden {
namespace MultiView {

FeatureDetector::~FeatureDetector() {}

FeatureDetector::Found::~Found() {}

std::unique_ptr<FeatureDetector::Found> FeatureDetector::findInImages(Camera*) {
    return nullptr;
}

std::vector<Feature*> FeatureDetector::detectFound(Camera* camera, int32_t count, bool flag,
                                                   Found*) {
    return detect(camera, count, flag);
}

}  // namespace MultiView
}  // namespace Halden
