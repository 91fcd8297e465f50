// The read side of the overlay's data interface: solved cameras, the solve
// summary, per-feature records, selections and the point cloud, all in
// scene space.

#include <cmath>
#include <set>

#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_matrix_fixed.h>

#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvVantageEffect.h"
#include "kvVantageOverlayCommon.h"
#include "kvVantageUtilities.h"
#include "kvWrapperClip.h"

namespace Halden {
namespace Vantage {

namespace {

const char* const kFile = "Wrapper/Vantage/src/kvVantageOverlayData";

// How far the trail reaches, in frames either side (exclusive).
const double kTrailReach = 10.0;

// A single NaN or infinity anywhere makes the whole matrix unusable.
bool finite(const vnl_matrix_fixed<double, 4, 4>& m) {
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c)
            if (!std::isfinite(m(r, c))) return false;
    return true;
}

bool finite(const MultiView::Matrix34& m) {
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c)
            if (!std::isfinite(m(r, c))) return false;
    return true;
}

}  // namespace

// ---- Shared by the read and edit sides --------------------------------------------

namespace OverlayDetail {

// The lens choice and the undistort switch are both read at the given frame, and undistort only
// when a lens is given. While the switch is off, lens keeps its default value and position does
// not look at it.
LensSwitch::LensSwitch(VantageEffect& effect, double frame)
    : on(MultiView::SolveOptions::lensGiven(Choices(effect, frame).lens()) &&
         effect.getBoolParam("undistort", frame)) {
    if (on) lens = effect.readLensModel();
}

GmVec2 LensSwitch::position(const MultiView::Feature& f) const {
    // The correction is done by the feature's camera, so a feature without one keeps its raw
    // position.
    if (!on || !f.camera) return f.position;
    return f.camera->correctedFeaturePosition(&f, lens);
}

MultiView::Camera* findCamera(VantageDataStore& store, int view, int frame) {
    return store.scene.findCamera(view, double(frame));
}

MultiView::Camera* requireCamera(VantageDataStore& store, int view, int frame) {
    MultiView::Camera* c = findCamera(store, view, frame);
    if (!c) throw Exceptions::NullPointer("unknown()", kFile, __LINE__, "camera");
    return c;
}

MultiView::Feature* featureAt(const MultiView::Camera& c, int index) {
    if (index < 0 || std::size_t(index) >= c.features.size()) return nullptr;
    return c.features[std::size_t(index)];
}

MultiView::Point3D* pointOf(const MultiView::Camera& c, int index) {
    const MultiView::Feature* f = featureAt(c, index);
    return f ? f->point3D() : nullptr;
}

// Counts features whose camera is a keyframe: two are not enough, three are. A verified track
// passes whatever its count.
bool isKeyframeTrack(const MultiView::FeatureTrack& t) {
    if (t.verified) return true;
    int n = 0;
    for (const MultiView::Feature* f : t.features)
        if (f->camera && f->camera->keyframe) ++n;
    return n > 2;
}

}  // namespace OverlayDetail

using namespace OverlayDetail;

// ---- Cameras and the solve --------------------------------------------------------------

bool VantageEffect::getSolvedCameras(std::vector<SolvedCameraRecord>& out, int view) {
    // The result says whether each solved camera of the view made it into out, not whether there
    // are any. A view with no solved camera returns true with an empty list. One camera with
    // unusable values is left out and turns the result false, while the others are still listed.
    out.clear();
    VantageDataStore& data = dataStore();
    // A transform read from damaged data may hold non-finite values, which
    // must never reach the decomposition: no camera can be shown then.
    const auto anySolved = [&] {
        for (const MultiView::Camera* c : data.scene.cameras)
            if (c->view == view && c->projection.valid) return true;
        return false;
    };
    // Without a usable transform no camera can be listed, which counts as success only if there
    // was none to list.
    if (!finite(data.sceneTransform)) return !anySolved();
    // The pseudo-inverse exists even for a singular transform, where a plain inverse would not.
    const vnl_matrix_fixed<double, 4, 4> inverse =
        vnl_svd<double>(data.sceneTransform.as_ref(), 0.0).pinverse();
    // Inverting a very small singular value can overflow, so the result is checked as well as the
    // input.
    if (!finite(inverse)) return !anySolved();
    bool intact = true;
    for (const MultiView::Camera* c : data.scene.cameras) {
        if (c->view != view || !c->projection.valid) continue;
        // Points are shown after sceneTransform T, so the cameras must undo it: (P * inverse(T)) *
        // (T * X) equals P * X. Each point therefore still projects to the same pixel.
        const MultiView::Matrix34 P = c->projection.matrix * inverse;
        // The frame is tested too, because it is converted to an integer below and NaN or infinity
        // has no integer value.
        if (!finite(P) || !std::isfinite(c->frame)) {
            intact = false;
            continue;
        }
        MultiView::ProjectionMatrix decomposed;
        decomposed.set(P);
        SolvedCameraRecord r;
        r.frame = truncateToInt(c->frame);
        r.view = c->view;
        r.width = c->windowWidth();
        r.height = c->windowHeight();
        r.pixelAspect = c->pixelAspect;
        r.focalLength = decomposed.intrinsics(0, 0);
        // viewMatrix is stored by columns, as OpenGL expects: rotation(1, 2) goes to index 4 * 2 +
        // 1 = 9 and the translation to 12, 13 and 14. Indices 3, 7 and 11 are not written here and
        // keep the record's initial values.
        for (unsigned row = 0; row < 3; ++row) {
            for (unsigned col = 0; col < 3; ++col)
                r.viewMatrix[4 * col + row] = float(decomposed.rotation(row, col));
            // A decomposition that yields no three-part translation leaves the camera at zero
            // translation.
            r.viewMatrix[12 + row] =
                decomposed.translation.size() == 3 ? float(decomposed.translation[row]) : 0.0f;
        }
        r.viewMatrix[15] = 1.0f;
        // Checked again because the decomposition may fail on finite input, and a double too large
        // for a float stops being finite once narrowed.
        bool shown = std::isfinite(r.focalLength);
        for (float v : r.viewMatrix) shown = shown && std::isfinite(v);
        if (!shown) {
            intact = false;
            continue;
        }
        out.push_back(r);
    }
    return intact;
}

SolveSummary VantageEffect::getSolveSummary() {
    VantageDataStore& data = dataStore();
    SolveSummary s;
    // Covers the cameras of all views. A keyframe counts only if its camera is solved, so
    // keyframes never exceeds solvedCameras.
    for (const MultiView::Camera* c : data.scene.cameras) {
        if (!c->projection.valid) continue;
        ++s.solvedCameras;
        if (c->keyframe) ++s.keyframes;
    }
    // Without a reference camera the summary keeps its default referenceFrame.
    if (data.scene.referenceCamera)
        s.referenceFrame = truncateToInt(data.scene.referenceCamera->frame);
    s.rmsError = float(data.scene.rmsReprojectionError(data.scene.points));
    return s;
}

bool VantageEffect::isFocalLengthConstant() {
    return focalChoice(getCurrentFrame()).constantFocal();
}

// Converts the known focal length to pixels through the film back width. With filmBackSizeX at 36,
// a source 1920 wide and a focal length of 50, one pixel is 36 / 1920 = 0.01875 and the result is
// about 2666.7. Returns false, with focalOut untouched, when the focal choice gives no length.
bool VantageEffect::knownFocalLengthInPixels(double frame, float& focalOut) {
    // The choice is read at the current frame, whereas the source width and an animated focal
    // length are read at the frame asked for.
    if (!focalChoice(getCurrentFrame()).focalGiven()) return false;
    const GmBox2 region = getClip("source", true)->getRegionOfDefinition(-1, frame);
    const double width = double(region.x1) - double(region.x0);
    double millimetresPerPixel = getDoubleParam("filmBackSizeX");
    // An empty region skips this step, which would otherwise divide by zero.
    if (width > 0.0) millimetresPerPixel /= width;
    const double focal = isAnimated("knownFocalLength") ? getDoubleParam("knownFocalLength", frame)
                                                        : getDoubleParam("knownFocalLength");
    focalOut = float(focal / millimetresPerPixel);
    return true;
}

// ---- Features and tracks ----------------------------------------------------------------

FeatureInfo VantageEffect::getFeatureInfo(int view, int frame, int featureIndex) {
    // The record is filled in stages and returned as far as it got: defaults for an unknown camera
    // or index, view and frame alone for a feature without a track, and point data only if the
    // track has a point.
    VantageDataStore& data = dataStore();
    FeatureInfo info;
    const MultiView::Camera* c = findCamera(data, view, frame);
    const MultiView::Feature* f = c ? featureAt(*c, featureIndex) : nullptr;
    if (!f) return info;
    info.view = view;
    info.frame = frame;
    const MultiView::FeatureTrack* t = f->track;
    if (!t) return info;
    info.hasTrack = true;
    info.trackLifetime = t->countFeaturesInView(view);
    info.trackScore = t->meanScore;
    info.trackId = std::int32_t(t->id);
    if (const MultiView::Point3D* p = t->point) {
        info.pointSolved = p->solved;
        info.pointError = float(data.scene.pointReprojectionError(p));
    }
    return info;
}

bool VantageEffect::getFeatureOverlayData(std::vector<FeatureOverlayRecord>& out, int view,
                                          int frame) {
    out.clear();
    VantageDataStore& data = dataStore();
    const MultiView::Camera* c = findCamera(data, view, frame);
    if (!c) return false;
    // The lens switch follows the current frame, cut to a whole number, and not the frame
    // argument.
    const LensSwitch lens(*this, double(truncateToInt(getCurrentFrame())));
    // One record per feature, in the same order, so an index into out is also the feature index
    // that the other methods take. That is why features without a track keep a record and are not
    // skipped.
    out.resize(c->features.size());
    for (std::size_t i = 0; i < c->features.size(); ++i) {
        const MultiView::Feature* f = c->features[i];
        FeatureOverlayRecord& r = out[i];
        r.position = lens.position(*f);
        const MultiView::FeatureTrack* t = f->track;
        if (!t) continue;
        r.hasTrack = true;
        r.trackLifetime = t->countFeaturesInView(view);
        r.verified = t->verified;
        r.keep = t->keep;
        r.trackValid = t->valid;
        r.trackScore = t->meanScore;
        r.trackId = std::int32_t(t->id);
        // The trail gathers the track's positions in this view, including the feature's own, in
        // the order the track stores them.
        for (const MultiView::Feature* g : t->features) {
            const MultiView::Camera* gc = g->camera;
            if (!gc || gc->view != view) continue;
            // Both ends are exclusive: for frame 50 the trail takes 41 to 59 and leaves out 40 and
            // 60.
            if (gc->frame > double(frame) - kTrailReach && gc->frame < double(frame) + kTrailReach)
                r.trail.push_back(lens.position(*g));
        }
        if (const MultiView::Point3D* p = t->point) {
            // Set only when the track has a point; a keyframe track without one keeps the default.
            r.keyframePoint = isKeyframeTrack(*t);
            r.pointSolved = p->solved;
            r.pointQuality = p->error;
            r.onGroundPlane = p->groundPlane;
        }
    }
    return true;
}

// ---- Selections and points --------------------------------------------------------------

GmVec3 VantageEffect::getSelectionCentre(const std::vector<int>& featureIndices, int view,
                                         int frame) {
    // Averages the scene-space points behind the selected features. Features without a point are
    // neither summed nor counted: points at (0, 0, 0) and (2, 4, 6) plus one pointless feature
    // give (1, 2, 3). An index listed twice weighs twice.
    VantageDataStore& data = dataStore();
    const MultiView::Camera* c = findCamera(data, view, frame);
    GmVec3 sum(0.0f, 0.0f, 0.0f);
    if (!c) return sum;
    int n = 0;
    for (int index : featureIndices) {
        const MultiView::Point3D* p = pointOf(*c, index);
        if (!p) continue;
        const GmVec3 q = transformPoint3D(*p, data.sceneTransform);
        sum.x += q.x;
        sum.y += q.y;
        sum.z += q.z;
        ++n;
    }
    // Avoids dividing by zero. The origin returned here and for a missing camera looks the same as
    // a true centre at the origin.
    if (n == 0) return sum;
    return GmVec3(sum.x / float(n), sum.y / float(n), sum.z / float(n));
}

bool VantageEffect::getSelectedPoints(std::vector<GmVec3>& out,
                                      const std::vector<int>& featureIndices, int view, int frame) {
    // Features without a point are dropped, so out can be shorter than featureIndices and the two
    // do not line up by position. False means only that the camera is missing; an empty result
    // still returns true.
    out.clear();
    VantageDataStore& data = dataStore();
    const MultiView::Camera* c = findCamera(data, view, frame);
    if (!c) return false;
    for (int index : featureIndices)
        if (const MultiView::Point3D* p = pointOf(*c, index))
            out.push_back(transformPoint3D(*p, data.sceneTransform));
    return true;
}

bool VantageEffect::getPointCloud(std::vector<PointCloudRecord>& out, int pointSize,
                                  bool keyframePointsOnly, float, float) {
    out.clear();
    VantageDataStore& data = dataStore();
    // Needs a camera in view 0 at the current frame, even though the points come from the whole
    // scene. That camera only decides which points are drawn at full size.
    const MultiView::Camera* c = findCamera(data, 0, truncateToInt(getCurrentFrame()));
    if (!c) return false;
    std::set<const MultiView::FeatureTrack*> present;
    for (const MultiView::Feature* f : c->features)
        if (f->track) present.insert(f->track);
    // Integer division: a size of 5 becomes 2, and a size of 1 becomes 0.
    const std::int32_t halfSize = pointSize / 2;
    // The viewer positions of the present points go to the overlay widget
    // for its 3D picking; without a widget nothing is projected.
    for (const MultiView::Point3D* p : data.scene.points) {
        // Colour, the keyframe test and the size all come from the track, so a point without a
        // primary track cannot be listed.
        const MultiView::FeatureTrack* t = p->primaryTrack;
        if (!t) continue;
        if (keyframePointsOnly && !isKeyframeTrack(*t)) continue;
        PointCloudRecord r;
        r.position = transformPoint3D(*p, data.sceneTransform);
        r.red = t->colour.r();
        r.green = t->colour.g();
        r.blue = t->colour.b();
        // Full size marks a track that has a feature in the current camera; the rest are drawn at
        // half size.
        r.size = present.count(t) ? pointSize : halfSize;
        out.push_back(r);
    }
    return true;
}

bool VantageEffect::getGroundPlanePoints(std::vector<GmVec3>& out) {
    out.clear();
    VantageDataStore& data = dataStore();
    for (const MultiView::Point3D* p : data.scene.points)
        if (p->groundPlane) out.push_back(transformPoint3D(*p, data.sceneTransform));
    // False means that no point is marked as ground plane, so callers need not look at out.
    return !out.empty();
}

bool VantageEffect::getTrackPair(TrackPairRecord& record, int trackIdA, int trackIdB, int view,
                                 int frame) {
    VantageDataStore& data = dataStore();
    const LensSwitch lens(*this, double(frame));
    // A missing camera throws here, unlike the other lookups in this file, which report it through
    // their result.
    const MultiView::Camera* c = requireCamera(data, view, frame);
    // FeatureInfo and FeatureOverlayRecord carry the unsigned id as a signed integer; this cast
    // turns it back, so ids above the signed range still match.
    const MultiView::FeatureTrack* a = data.scene.findTrack(std::uint32_t(trackIdA));
    const MultiView::FeatureTrack* b = data.scene.findTrack(std::uint32_t(trackIdB));
    // With either track unknown the record is left untouched. Past this line the result is true
    // even if the pair has neither features nor points here, so callers must test hasFeatures and
    // hasPoints before using the values.
    if (!a || !b) return false;
    record.frame = frame;
    record.view = view;
    // Looks for each track's feature in this very camera; both must be present for the positions
    // to be filled.
    const MultiView::Feature* fa = a->getFeature(c);
    const MultiView::Feature* fb = b->getFeature(c);
    record.hasFeatures = fa && fb;
    if (record.hasFeatures) {
        record.positionA = lens.position(*fa);
        record.positionB = lens.position(*fb);
    }
    record.hasPoints = a->point && b->point;
    if (record.hasPoints) {
        record.pointA = transformPoint3D(*a->point, data.sceneTransform);
        record.pointB = transformPoint3D(*b->point, data.sceneTransform);
    }
    return true;
}

// Returns the first feature in list order within five units of (x, y), which need not be the
// nearest, or -1 for no hit or no camera.
int VantageEffect::findFeatureAt(int view, int frame, double x, double y) {
    VantageDataStore& data = dataStore();
    const LensSwitch lens(*this, double(frame));
    const MultiView::Camera* c = findCamera(data, view, frame);
    if (!c) return -1;
    for (std::size_t i = 0; i < c->features.size(); ++i) {
        const GmVec2 p = lens.position(*c->features[i]);
        const float dx = float(x) - p.x;
        const float dy = float(y) - p.y;
        // Compares squared distances, so no root is needed, and the limit itself is outside: an
        // offset of (3, 3) gives 18 and hits, (3, 4) gives 25 and misses.
        if (dx * dx + dy * dy < 25.0f) return int(i);
    }
    return -1;
}

void VantageEffect::findFeaturesInBox(std::vector<int>& out, int view, int frame, double x0,
                                      double x1, double y0, double y1) {
    // Cleared before the camera lookup, so a missing camera gives an empty selection and not the
    // previous one.
    out.clear();
    VantageDataStore& data = dataStore();
    const LensSwitch lens(*this, double(frame));
    const MultiView::Camera* c = findCamera(data, view, frame);
    if (!c) return;
    for (std::size_t i = 0; i < c->features.size(); ++i) {
        const GmVec2 p = lens.position(*c->features[i]);
        // Features exactly on an edge are left out. The corners must come in rising order, since
        // x0 above x1 or y0 above y1 matches nothing.
        if (x0 < p.x && p.x < x1 && y0 < p.y && p.y < y1) out.push_back(int(i));
    }
}

}  // namespace Vantage
}  // namespace Halden
