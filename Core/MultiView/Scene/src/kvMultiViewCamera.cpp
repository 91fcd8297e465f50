/*
 * Holds one view at one frame: its window, its projections, its neighbour links and the features
 * it owns. The projection is stored in pixel and in normalised coordinates, and setting either
 * derives the other from the window size, so the window must be right beforehand. Depth tests use
 * the normalised form. Deleting a feature removes it from the camera's list, blanks its entry in
 * the saved positions and, through its destructor, takes it out of its track.
 */
#include "kvMultiViewCamera.h"

#include <algorithm>
#include <cmath>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvPoint3D.h"

namespace Halden {
namespace MultiView {

namespace {

// A window corner from a float size; a size that is not finite (a zero or
// corrupt render scale) gives an empty window instead of undefined
// arithmetic.
int32_t lastIndex(float size) {
    int32_t n = 0;
    if (!truncateToPixel(double(size), n)) return -1;
    return n - 1;
}

}  // namespace

Camera::Camera()
    : view(-1),
      primaryView(false),
      frame(0.0),
      imageScale(0.0),
      window(0, 0, 0, 0),
      pixelAspect(1.0),
      focal(-1.0),
      oriented(false),
      keyframe(false),
      sharedTrackCount(0.0) {}

// The rect is in rendered pixels while the window is in full-size pixels. A 1920 by 1080 rect at
// renderScale 0.5 gives a window from 0 to 3839 and 0 to 2159, and imageScale = 0.5 * min(0.375,
// 0.533) = 0.1875. Multiplying a full-size length by imageScale fits the image into 720 by 576:
// 3840 * 0.1875 = 720.
Camera::Camera(int32_t v, const KvRectI& rect, double f, float renderScale)
    : view(v),
      primaryView(false),
      frame(f),
      pixelAspect(1.0),
      focal(-1.0),
      oriented(false),
      keyframe(false),
      sharedTrackCount(0.0) {
    const float w = float((rect.x1 - rect.x0) + 1);
    const float h = float((rect.y1 - rect.y0) + 1);
    imageScale = double(renderScale * std::min(720.0f / w, 576.0f / h));
    window = KvRectI(0, 0, lastIndex(w / renderScale), lastIndex(h / renderScale));
}

// Other cameras drop their link to this one before it goes, which follows this camera's own list
// and so requires every camera named there to be alive.
Camera::~Camera() {
    for (Camera* c : neighbours) {
        if (c == this) continue;
        auto it = std::find(c->neighbours.begin(), c->neighbours.end(), this);
        if (it != c->neighbours.end()) c->neighbours.erase(it);
    }
    neighbours.clear();
    std::vector<Feature*> owned;
    owned.swap(features);
    for (Feature* f : owned) delete f;
    savedFeatures.clear();
    savedPositions.clear();
}

void Camera::scaleFeaturePositions(float factor) {
    for (Feature* f : features) f->setPosition(f->position * factor);
}

void Camera::deleteFeature(Feature* feature) {
    auto it = std::find(features.begin(), features.end(), feature);
    if (it == features.end()) return;
    features.erase(it);
    // The entry is blanked, not erased, so that savedFeatures stays index for index with
    // savedPositions. A stale pointer could otherwise match a new feature allocated at the same
    // address and give it the wrong position on restore.
    for (Feature*& s : savedFeatures)
        if (s == feature) s = nullptr;
    delete feature;
}

void Camera::deleteUntrackedFeatures() {
    std::vector<Feature*> kept;
    kept.reserve(features.size());
    std::vector<Feature*> untracked;
    for (Feature* f : features) (f->track ? kept : untracked).push_back(f);
    // The survivors are put in place before anything is deleted, so the camera's list never holds
    // a dead pointer.
    features.swap(kept);
    for (Feature* f : untracked) {
        for (Feature*& s : savedFeatures)
            if (s == f) s = nullptr;
        delete f;
    }
}

// Links one way only and ignores a camera already listed; a mutual link takes a call on each side.
void Camera::linkNeighbour(Camera* camera) {
    if (!isNeighbour(camera)) neighbours.push_back(camera);
}

void Camera::unlinkNeighbour(Camera* camera) {
    auto it = std::find(neighbours.begin(), neighbours.end(), camera);
    if (it != neighbours.end()) neighbours.erase(it);
}

bool Camera::isNeighbour(const Camera* camera) const {
    return std::find(neighbours.begin(), neighbours.end(), camera) != neighbours.end();
}

// N maps -1 to 1 onto 0 to W and 0 to H, the inverse of the mapping features use for their
// normalised position. For W = 1920, x = 0 lands on pixel 960.
void Camera::setNormalisedProjection(const Matrix34& Pn) {
    const double W = windowWidth(), H = windowHeight();
    Matrix33 N;
    N.fill(0.0);
    N(0, 0) = W / 2.0;
    N(0, 2) = W / 2.0;
    N(1, 1) = H / 2.0;
    N(1, 2) = H / 2.0;
    N(2, 2) = 1.0;
    normalisedProjection.set(Pn);
    projection.set(N * Pn);
}

void Camera::setPixelProjection(const Matrix34& P) {
    const double W = windowWidth(), H = windowHeight();
    Matrix33 Ninv;
    Ninv.fill(0.0);
    Ninv(0, 0) = 2.0 / W;
    Ninv(0, 2) = -1.0;
    Ninv(1, 1) = 2.0 / H;
    Ninv(1, 2) = -1.0;
    Ninv(2, 2) = 1.0;
    projection.set(P);
    normalisedProjection.set(Ninv * P);
}

// Builds K in normalised units, with focal in pixels: focal 1920 in a 1920 by 1080 window with
// square pixels gives 2 and about 3.56. The -1 makes points with negative camera z come out with
// positive depth.
void Camera::intrinsicsGuess(Matrix33& K) const {
    const double W = windowWidth(), H = windowHeight();
    K.fill(0.0);
    K(0, 0) = 2.0 * focal / W;
    K(1, 1) = (2.0 * focal / W) * pixelAspect * (W / H);
    K(2, 2) = -1.0;
}

namespace {

double depth(const Matrix34& Pn, const GmVec4& X) {
    double d = Pn(2, 0) * double(X.x) + Pn(2, 1) * double(X.y) + Pn(2, 2) * double(X.z) +
               Pn(2, 3) * double(X.w);
    // X and -X are the same homogeneous point, so a negative w flips the sign to keep the answer
    // independent of the scale.
    if (X.w < 0.0f) d = -d;
    return d;
}

}  // namespace

bool Camera::isPointBehind(const GmVec4& X) const {
    return depth(normalisedProjection.matrix, X) < 0.0;
}

bool Camera::hasMorePointsBehind() const {
    int behind = 0, front = 0;
    for (const Feature* f : features) {
        const Point3D* p = f->track ? f->track->point : nullptr;
        if (!p) continue;
        if (depth(normalisedProjection.matrix, p->position) < 0.0)
            ++behind;
        else
            ++front;
    }
    // A tie, or no points at all, counts as false.
    return front < behind;
}

void Camera::releaseImages() {
    imagePyramid.clear();
    gradientPyramid.clear();
    gradientImage.clear();
    image.clear();
}

}  // namespace MultiView
}  // namespace Halden
