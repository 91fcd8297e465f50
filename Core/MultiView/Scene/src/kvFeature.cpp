/*
 * Keeps a feature's pixel position, its normalised position and its links to camera and track
 * consistent. Setting a position rounds it and then derives the normalised one from the camera's
 * window, so the two change together. A feature being destroyed takes itself out of its track, so
 * the track must still exist or have cleared the link beforehand.
 */
#include "kvFeature.h"

#include <cmath>
#include <limits>

#include "kvFeatureMatch.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"

namespace Halden {
namespace MultiView {

namespace {

// Adds a half and floors, so ties go upwards for negative values too: 12.34567 becomes 12.346. The
// arithmetic is in double, so scaling by 1000 loses no float digits.
float roundToThousandth(float v) {
    return float(std::floor(double(v) * 1000.0 + 0.5) / 1000.0);
}

}  // namespace

Feature::Feature(Camera* c, float s)
    : score(s),
      camera(c),
      track(nullptr),
      flags(0),
      trackDistance(0.0),
      maxTrackDistance(0.0),
      auxValue(0.0) {}

Feature::~Feature() {
    if (track) track->removeFeature(this);
}

// Maps the window onto -1 to 1. Corners are inclusive, hence the + 1: a window from 0 to 1919 has
// W = 1920, so x = 0 gives -1 and x = 960 gives 0. Without a camera the old value stays.
void Feature::updateNormalisedPosition() {
    if (!camera) return;
    const double W = double(camera->window.x1) - double(camera->window.x0) + 1.0;
    const double H = double(camera->window.y1) - double(camera->window.y0) + 1.0;
    const float x2 = 2.0f * position.x;
    const float y2 = 2.0f * position.y;
    normalisedPosition = GmVec2(float(double(x2) / W - 1.0), float(double(y2) / H - 1.0));
}

GmVec2 roundedPosition(const GmVec2& p) {
    return GmVec2(roundToThousandth(p.x), roundToThousandth(p.y));
}

void Feature::setPosition(const GmVec2& p) {
    position = roundedPosition(p);
    updateNormalisedPosition();
}

// The normalised position depends on the camera's window, so it is derived again.
void Feature::setCamera(Camera* c) {
    camera = c;
    updateNormalisedPosition();
}

Point3D* Feature::point3D() const {
    return track ? track->point : nullptr;
}

bool Feature::isTrackVerified() const {
    return track ? track->verified : false;
}

SIFTFeature::SIFTFeature(Camera* c, float s) : Feature(c, s), ints{0, 0, 0, 0}, floats{0, 0, 0} {}

SIFTFeature::~SIFTFeature() {}

bool isMeasured(const FeatureMatch* m) {
    return m && m->feature1 && m->feature2 && m->feature1->isMeasured() &&
           m->feature2->isMeasured();
}

// Keeps the order of the list and shares its match pointers.
FeatureMatchList measuredMatches(const FeatureMatchList& list) {
    FeatureMatchList out;
    out.reserve(list.size());
    for (FeatureMatch* m : list)
        if (isMeasured(m)) out.push_back(m);
    return out;
}

// Truncates towards zero, so 719.9 gives 719 and -0.5 gives 0. The range is tested before the cast
// because converting an out-of-range double to an integer is undefined. On failure index is left
// unchanged.
bool truncateToPixel(double v, int32_t& index) {
    if (!std::isfinite(v)) return false;
    const double t = std::trunc(v);
    if (t < double(std::numeric_limits<int32_t>::min()) ||
        t > double(std::numeric_limits<int32_t>::max()))
        return false;
    index = int32_t(t);
    return true;
}

}  // namespace MultiView
}  // namespace Halden
