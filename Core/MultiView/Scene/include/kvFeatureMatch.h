#ifndef KV_FEATURE_MATCH_H
#define KV_FEATURE_MATCH_H

#include <cstdint>
#include <vector>

namespace Halden {
namespace MultiView {

class Feature;

// One track (or one correlation pair) seen in two cameras. A match belongs to
// the list that created it; estimators and their inlier and outlier lists only
// borrow the pointer.
struct FeatureMatch {
    FeatureMatch() : feature1(nullptr), feature2(nullptr), tag(0) {}
    FeatureMatch(Feature* f1, Feature* f2, int32_t t) : feature1(f1), feature2(f2), tag(t) {}

    Feature* feature1;  // first camera
    Feature* feature2;  // second camera
    int32_t tag;        // 0 for a shared track; a correlation score's bits otherwise
};

typedef std::vector<FeatureMatch*> FeatureMatchList;

// Both features are there and measured (Feature::isMeasured): only such a
// match takes part in an estimate.
bool isMeasured(const FeatureMatch* match);
// The list's measured matches, in order.
FeatureMatchList measuredMatches(const FeatureMatchList& list);

}  // namespace MultiView
}  // namespace Halden

#endif
