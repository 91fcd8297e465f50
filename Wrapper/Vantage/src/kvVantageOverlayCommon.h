#pragma once

// What the overlay data operations share: the lens switch of one call and
// the camera, feature and point lookups by (view, frame) and index.

#include "kvGmVec.h"
#include "kvLensModel.h"

namespace Halden {
namespace MultiView {
class Camera;
class Feature;
class FeatureTrack;
class Point3D;
}  // namespace MultiView

namespace Vantage {
class VantageEffect;
class VantageDataStore;

namespace OverlayDetail {

// A lens given and "undistort" on at frame: positions are
// lens-corrected with the lens parameters' model, read once per call.
struct LensSwitch {
    LensSwitch(VantageEffect& effect, double frame);
    GmVec2 position(const MultiView::Feature& f) const;
    bool on;
    LensDistortion::LensModel lens;
};

MultiView::Camera* findCamera(VantageDataStore& store, int view, int frame);
// NullPointer "camera" when (view, frame) has no camera.
MultiView::Camera* requireCamera(VantageDataStore& store, int view, int frame);
// Null outside the camera's feature list.
MultiView::Feature* featureAt(const MultiView::Camera& c, int index);
// The point of the indexed feature's track; null when there is none.
MultiView::Point3D* pointOf(const MultiView::Camera& c, int index);
// Verified, or seen by more than two keyframe cameras.
bool isKeyframeTrack(const MultiView::FeatureTrack& t);

}  // namespace OverlayDetail
}  // namespace Vantage
}  // namespace Halden
