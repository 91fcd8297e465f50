// Lens-corrected feature positions and the reprojection statistics measured
// against them. Positions are kept as tracked (in the distorted image); the
// solver swaps in corrected ones around the parts of a solve that need them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvMultiViewTypes.h"
#include "kvPoint3D.h"

namespace Halden {
namespace MultiView {

using LensDistortion::DistortionModel;
using LensDistortion::ImageGeometry;
using LensDistortion::LensModel;

// Pixel coordinates become lens coordinates centred on the window and scaled by half its longer
// side; a non-square pixel changes only the horizontal scale. For a 1920 by 1080 window the
// offsets are 960 and 540 and both scales are 960; with a pixelAspect of 2, scaleX drops to 480.
DistortionModel Camera::lensModelFor(const LensModel& lens) const {
    const float W = float(windowWidth());
    const float H = float(windowHeight());
    const float r = std::max(W, H) * 0.5f;
    ImageGeometry g;
    g.x0 = 0.0f;
    g.x1 = W;
    g.y0 = 0.0f;
    g.y1 = H;
    g.scaleY = r;
    g.scaleX = (float(pixelAspect) == 1.0f) ? r : float(double(r) / pixelAspect);
    g.offsetX = W / 2.0f;
    g.offsetY = H / 2.0f;
    return DistortionModel::setup(lens, g);
}

// A non-empty savedPositions means the camera's features already hold corrected positions, so
// correcting again would apply the lens twice. In that state, and with an identity lens, the
// stored position is returned as it is.
GmVec2 Camera::correctedFeaturePosition(const Feature* feature, const LensModel& lens) const {
    if (!savedPositions.empty() || lens.isIdentity()) return feature->position;
    return lensModelFor(lens).undistortPoint(feature->position);
}

// While corrections are swapped in, the tracked position is found by the feature's index in
// savedFeatures, which runs parallel to savedPositions. A feature that joined after the swap has
// no entry, so its present position is taken as the tracked one.
GmVec2 Camera::trackedPosition(const Feature* feature) const {
    if (savedPositions.empty()) return feature->position;
    const auto it = std::find(savedFeatures.begin(), savedFeatures.end(), feature);
    return it == savedFeatures.end() ? feature->position
                                     : savedPositions[size_t(it - savedFeatures.begin())];
}

// Converts an error vector in place from the corrected frame to the captured image. The lens
// effect varies over the image, so the conversion starts from the tracked position, even while
// feature->position holds the corrected one. With an identity lens, or for a feature added since
// the swap, dx and dy are left as they came.
void Camera::trackedFrameError(const Feature* feature, const LensModel& lens, double& dx,
                               double& dy) const {
    if (lens.isIdentity()) return;
    GmVec2 tracked = feature->position;
    if (!savedPositions.empty()) {
        const auto it = std::find(savedFeatures.begin(), savedFeatures.end(), feature);
        if (it == savedFeatures.end()) return;
        tracked = savedPositions[size_t(it - savedFeatures.begin())];
    }
    lensModelFor(lens).capturedOffset(tracked, dx, dy);
}

// Must be paired with restoreFeaturePositions. A second call before the restore returns false and
// changes nothing, so the saved tracked positions are not overwritten by corrected ones.
bool Camera::undistortFeatures(const LensModel& lens) {
    if (!savedPositions.empty() || lens.isIdentity()) return false;
    const DistortionModel model = lensModelFor(lens);
    savedPositions.resize(features.size());
    // The feature pointers are kept along with the positions because the feature list may change
    // before the restore; index i in both saved vectors belongs to the same feature.
    savedFeatures.assign(features.begin(), features.end());
    for (size_t i = 0; i < features.size(); ++i) {
        Feature* f = features[i];
        savedPositions[i] = f->position;
        GmVec2 p = f->position;
        model.undistort(p);
        // Going through setPosition keeps normalisedPosition in step and rounds the corrected
        // position to a thousandth of a pixel.
        f->setPosition(p);
    }
    return true;
}

// Returns true when the feature list is the one that was saved, including the case where both
// lists are empty. With nothing saved but features present it returns false and moves nothing.
bool Camera::restoreFeaturePositions() {
    const bool unchanged = savedFeatures.size() == features.size() &&
                           std::equal(features.begin(), features.end(), savedFeatures.begin());
    if (unchanged) {
        for (size_t i = 0; i < features.size(); ++i) features[i]->setPosition(savedPositions[i]);
        savedPositions.clear();
        savedFeatures.clear();
        return true;
    }
    if (savedFeatures.empty()) return false;
    // Features came or went in between: every feature still here gets its
    // own tracked position back, so that no corrected position stays behind
    // as if it had been tracked; the caller learns of the change.
    for (size_t i = 0; i < savedFeatures.size(); ++i) {
        Feature* f = savedFeatures[i];
        // Entries set to null by a deletion are skipped, and the search through the present list
        // keeps a saved pointer from being followed once its feature has left this camera.
        if (f && std::find(features.begin(), features.end(), f) != features.end())
            f->setPosition(savedPositions[i]);
    }
    savedPositions.clear();
    savedFeatures.clear();
    return false;
}

void Scene::undistortFeatures() {
    if (lensModel.isIdentity()) return;
    for (Camera* c : cameras) c->undistortFeatures(lensModel);
}

void Scene::restoreFeaturePositions() {
    for (Camera* c : cameras) c->restoreFeaturePositions();
}

// Gives the squared pixel distance between the projected point and the corrected feature. The
// result is false, with e2 untouched, when the feature has no camera, the camera has no valid
// projection or the position is not finite. An offset of 3 and 4 pixels under an identity lens
// gives e2 = 25.
bool Scene::squaredError(const Point3D* point, const Feature* feature, float& e2) const {
    const Camera* c = feature->camera;
    if (!c || !c->projection.valid) return false;
    const Matrix34& P = c->projection.matrix;
    const GmVec4& X = point->position;
    double u, v;
    projectPoint(P, X, u, v);
    const GmVec2 corrected = c->correctedFeaturePosition(feature, lensModel);
    if (!isFinite(corrected)) return false;  // not measured: no error either
    float dx = float(u) - corrected.x;
    float dy = float(v) - corrected.y;
    if (!lensModel.isIdentity()) {
        // In the pixels the feature was tracked in: the corrected frame
        // stretches the errors where the lens compresses the image.
        double ex = double(dx), ey = double(dy);
        c->trackedFrameError(feature, lensModel, ex, ey);
        dx = float(ex);
        dy = float(ey);
    }
    e2 = dx * dx + dy * dy;
    return true;
}

// Yields -1 when there is no point or no measurable error, which cannot be confused with a real
// distance.
double Scene::reprojectionError(const Feature* feature) const {
    const Point3D* p = feature ? feature->point3D() : nullptr;
    float e2 = 0.0f;
    if (!p || !squaredError(p, feature, e2)) return -1.0;
    return std::sqrt(double(e2));
}

// Root mean square over the features of the primary track that can be measured. Errors of 3 and 4
// pixels give sqrt((9 + 16) / 2), about 3.54; skipped features do not enter the divisor.
double Scene::pointReprojectionError(const Point3D* point) const {
    if (!point || !point->primaryTrack) return -1.0;
    double sum = 0.0;
    int count = 0;
    for (const Feature* f : point->primaryTrack->features) {
        float e2 = 0.0f;
        if (!squaredError(point, f, e2)) continue;
        sum += double(e2);
        ++count;
    }
    if (count == 0) return -1.0;
    return std::sqrt(sum / double(count));
}

// Pools the squared errors of all features before dividing, so a point seen in ten cameras weighs
// ten times as much as one seen in a single camera. An empty measurement gives NaN here, not the
// -1 used for single points.
double Scene::rmsReprojectionError(const std::vector<Point3D*>& list) const {
    double sum = 0.0;
    int count = 0;
    for (const Point3D* p : list) {
        if (!p || !p->primaryTrack) continue;
        for (const Feature* f : p->primaryTrack->features) {
            float e2 = 0.0f;
            if (!squaredError(p, f, e2)) continue;
            sum += double(e2);
            ++count;
        }
    }
    if (count == 0) return std::numeric_limits<double>::quiet_NaN();
    return std::sqrt(sum / double(count));
}

}  // namespace MultiView
}  // namespace Halden
