#include "kvFeatureDetector.h"

namespace Halden {
namespace MultiView {

FeatureDetector::~FeatureDetector() {}

}  // namespace MultiView
}  // namespace Halden
