// The edit side of the overlay's data interface: the plane patch of a
// selection, deleting and verifying tracks, track groups, and the scene
// transform S set by the ground plane, the origin and the axis alignment.
// Degenerate selections never produce a non-finite S.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_cross.h>
#include <vnl/vnl_matrix_fixed.h>
#include <vnl/vnl_vector_fixed.h>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvGmMatrix.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvVantageEffect.h"
#include "kvVantageOverlayCommon.h"
#include "kvVantageUtilities.h"
#include "kvWrapperAESpecific.h"
#include "kvWrapperHost.h"

namespace Halden {
namespace Vantage {

using namespace OverlayDetail;

namespace {

// The fits run in double precision, while GmVec3 holds floats; toVec and toGm convert at the
// borders.
typedef vnl_vector_fixed<double, 3> Vec3d;
typedef vnl_matrix_fixed<double, 3, 3> Mat3d;
typedef vnl_matrix_fixed<double, 4, 4> Mat4d;

const char* const kSceneParams[] = {"scene_translate_x", "scene_translate_y", "scene_translate_z",
                                    "scene_rotate_x",    "scene_rotate_y",    "scene_rotate_z",
                                    "scene_scale"};

Vec3d toVec(const GmVec3& v) {
    return Vec3d(v.x, v.y, v.z);
}

GmVec3 toGm(const Vec3d& v) {
    return GmVec3(float(v[0]), float(v[1]), float(v[2]));
}

bool finite(const Vec3d& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Unit length; a zero (or non-finite) vector stays as it is.
Vec3d normalised(const Vec3d& v) {
    const double n = v.magnitude();
    return n > 0.0 && std::isfinite(n) ? v / n : v;
}

// The scene positions of the selected features' points, in index order.
std::vector<Vec3d> selectedPositions(const MultiView::Camera& c, const std::vector<int>& indices,
                                     const Mat4d& S) {
    // Indices without a point are skipped, so the result can be shorter than the selection, or
    // empty. Callers test its size, not that of the index list.
    std::vector<Vec3d> out;
    for (int index : indices)
        if (const MultiView::Point3D* p = pointOf(c, index))
            out.push_back(toVec(transformPoint3D(*p, S)));
    return out;
}

Vec3d mean(const std::vector<Vec3d>& points) {
    // points must not be empty, as the sum is divided by their number; callers check this first.
    Vec3d c(0.0, 0.0, 0.0);
    for (const Vec3d& p : points) c += p;
    return c / double(points.size());
}

// The scatter matrix about c; false when it is not finite, so that no
// decomposition sees a NaN or an infinity.
bool scatter(const std::vector<Vec3d>& points, const Vec3d& c, Mat3d& M) {
    // Sums the outer products of the offsets from c. The direction of the smallest singular value
    // is the one in which the points spread least, a plane's normal; that of the largest is the
    // line they follow.
    M.fill(0.0);
    for (const Vec3d& p : points) M += outer_product(p - c, p - c);
    return M.is_finite();
}

}  // namespace

// ---- The plane patch of a selection ----------------------------------------------------

bool VantageEffect::fitPlaneToSelection(float size[2], GmVec3& centre, GmVec3& normal, GmVec3& axis,
                                        const std::vector<int>& featureIndices, int view,
                                        int frame) {
    // Works in scene coordinates, after S. One point gives a small patch facing the camera, two
    // give a patch along their line, and three or more a least-squares plane. The outputs are
    // written only at the end, so a false return leaves them untouched.
    VantageDataStore& data = dataStore();
    const MultiView::Camera* camera = requireCamera(data, view, frame);
    const Mat4d& S = data.sceneTransform;
    const std::vector<Vec3d> points = selectedPositions(*camera, featureIndices, S);
    if (points.empty()) return false;

    const Vec3d c = mean(points);
    const MultiView::ProjectionMatrix& P = camera->projection;
    vnl_vector_fixed<double, 4> C(0.0, 0.0, 0.0, 1.0), up(0.0, 0.0, 0.0, 0.0),
        across(0.0, 0.0, 0.0, 0.0);
    // The camera's centre is a position (w = 1) and takes on S's translation; its up and x
    // directions have w = 0 and do not. Rows 1 and 0 of the rotation are the camera's y and x axes
    // in the world. If the centre does not have three components, the origin stands in for it.
    for (unsigned i = 0; i < 3; ++i) {
        if (P.centre.size() == 3) C[i] = P.centre[i];
        up[i] = P.rotation(1, i);
        across[i] = P.rotation(0, i);
    }
    const vnl_vector_fixed<double, 4> Cs = S * C;
    const Vec3d toCam = Vec3d(Cs[0], Cs[1], Cs[2]) / Cs[3] - c;
    const vnl_vector_fixed<double, 4> ups = S * up, acrosss = S * across;
    const Vec3d camUp(ups[0], ups[1], ups[2]);
    const Vec3d camX(acrosss[0], acrosss[1], acrosss[2]);

    Vec3d n, a, ax;
    double sx, sy;
    if (points.size() == 1) {
        n = toCam;
        ax = camUp;
        sx = sy = 0.01;
    } else if (points.size() == 2) {
        ax = points[0] - points[1];
        // The order of the two points is arbitrary, so the axis is turned to agree with the
        // camera's up direction.
        if (dot_product(ax, camUp) < 0.0) ax = -ax;
        n = toCam;
        sx = sy = (points[1] - points[0]).magnitude();
    } else {
        Mat3d M;
        if (!scatter(points, c, M)) return false;
        Vec3d m = normalised(vnl_svd<double>(M.as_ref(), 0.0).nullvector());
        // The sign of a null vector is arbitrary; this makes the normal face the camera.
        if (dot_product(toCam, m) < 0.0) m = -m;
        const Vec3d Y(0.0, 1.0, 0.0);
        // Crossing with Y keeps one edge of the patch horizontal, but the product shrinks as m
        // nears Y, so from a cosine of 0.9 (about 26 degrees) the view direction is used instead.
        // For m = (0, 0, 1), a is (1, 0, 0) and ax becomes (0, 1, 0).
        a = std::fabs(dot_product(m, Y)) < 0.9 ? vnl_cross_3d(Y, m) : vnl_cross_3d(m, toCam);
        // Seen straight along the normal, m x toCam vanishes: the camera's
        // own x axis then gives the in-plane direction.
        if (!(a.magnitude() > 0.0)) a = vnl_cross_3d(m, camX);
        a = normalised(a);
        n = m;
        ax = vnl_cross_3d(m, a);
        sx = sy = 0.0;
        // Twice the largest distance from the centroid, so that a patch centred there covers every
        // point: offsets of -1, -2 and 3 along a give a width of 6. size[0] belongs to a, and
        // size[1] to ax, the axis that is returned.
        for (const Vec3d& p : points) {
            sx = std::max(sx, 2.0 * std::fabs(dot_product(a, p - c)));
            sy = std::max(sy, 2.0 * std::fabs(dot_product(ax, p - c)));
        }
    }
    ax = normalised(ax);
    n = normalised(n);
    centre = toGm(c);
    normal = toGm(n);
    axis = toGm(ax);
    size[0] = float(sx);
    size[1] = float(sy);
    return true;
}

// ---- Tracks and groups --------------------------------------------------------------------

void VantageEffect::deleteTracks(const std::vector<int>& featureIndices, int view, int frame) {
    VantageDataStore& data = dataStore();
    const MultiView::Camera* c = findCamera(data, view, frame);
    if (!c) return;
    // Collected first: deleting a track removes features from the camera.
    std::vector<MultiView::FeatureTrack*> tracks;
    for (int index : featureIndices) {
        const MultiView::Feature* f = featureAt(*c, index);
        // Several selected features can share a track; the search makes sure that each track is
        // handed to deleteTrack once.
        if (f && f->track && std::find(tracks.begin(), tracks.end(), f->track) == tracks.end())
            tracks.push_back(f->track);
    }
    for (MultiView::FeatureTrack* t : tracks) data.deleteTrack(t);
}

void VantageEffect::toggleVerifiedTracks(const std::vector<int>& featureIndices, int view,
                                         int frame) {
    VantageDataStore& data = dataStore();
    const MultiView::Camera* c = findCamera(data, view, frame);
    if (!c) return;
    for (int index : featureIndices) {
        const MultiView::Feature* f = featureAt(*c, index);
        // Each index flips its track, so a track reached twice, by a repeated index or by two of
        // its features, ends up as it started.
        if (f && f->track) f->track->verified = !f->track->verified;
    }
}

void VantageEffect::deleteTrackGroup(int group) {
    VantageDataStore& data = dataStore();
    // The sign is tested before the cast, since a negative group would turn into a huge unsigned
    // number.
    if (group < 0 || std::size_t(group) >= data.trackGroups.size()) return;
    // By index: each deletion empties entries of this group too.
    for (std::size_t j = 0; j < data.trackGroups[std::size_t(group)].size(); ++j)
        data.deleteTrack(data.trackGroups[std::size_t(group)][j]);
}

void VantageEffect::deleteTrackFromGroup(int group, int entry) {
    VantageDataStore& data = dataStore();
    if (group < 0 || std::size_t(group) >= data.trackGroups.size()) return;
    std::vector<MultiView::FeatureTrack*>& g = data.trackGroups[std::size_t(group)];
    if (entry < 0 || std::size_t(entry) >= g.size()) return;
    data.deleteTrack(g[std::size_t(entry)]);
}

// ---- The scene transform ----------------------------------------------------------------

void VantageEffect::addToGroundPlane(const std::vector<int>& featureIndices, int view, int frame) {
    VantageDataStore& data = dataStore();
    const MultiView::Camera* c = requireCamera(data, view, frame);
    bool flagged = false;
    for (int index : featureIndices) {
        if (MultiView::Point3D* p = pointOf(*c, index)) {
            p->groundPlane = true;
            flagged = true;
        }
    }
    // The fit uses every marked point of the scene, including those from earlier calls. A
    // selection without points leaves the transform as it is.
    if (flagged) fitGroundPlane();
}

void VantageEffect::fitGroundPlane() {
    VantageDataStore& data = dataStore();
    // Starts from identity, so an earlier origin or axis alignment is dropped, and each early
    // return below leaves the scene untransformed. The fit itself uses the points' own
    // coordinates, before any transform.
    data.sceneTransform.set_identity();

    const float tiny = std::numeric_limits<float>::min();
    const auto world = [tiny](const MultiView::Point3D& p) {
        // A w too close to zero to divide by is replaced by 1: (2, 4, 6, 2) gives (1, 2, 3), while
        // (2, 4, 6, 0) gives (2, 4, 6).
        const float w = std::fabs(p.position.w) > tiny ? p.position.w : 1.0f;
        return GmVec3(p.position.x / w, p.position.y / w, p.position.z / w);
    };
    std::vector<GmVec3> marked;
    for (const MultiView::Point3D* p : data.scene.points)
        if (p->groundPlane) marked.push_back(world(*p));
    // Fewer than three points do not determine a plane.
    if (marked.size() < 3) return;

    GmVec3 c(0.0f, 0.0f, 0.0f);
    for (const GmVec3& p : marked) {
        c.x += p.x;
        c.y += p.y;
        c.z += p.z;
    }
    const float count = float(marked.size());
    c = GmVec3(c.x / count, c.y / count, c.z / count);
    Mat3d M(0.0);
    for (const GmVec3& p : marked) {
        const float d[3] = {p.x - c.x, p.y - c.y, p.z - c.z};
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned k = 0; k < 3; ++k) M(r, k) += double(d[r] * d[k]);
    }
    if (!M.is_finite()) return;
    Vec3d n = vnl_svd<double>(M.as_ref(), 0.0).nullvector();

    // The normal points to the side where most of the other points lie.
    std::size_t others = 0, below = 0;
    for (const MultiView::Point3D* p : data.scene.points) {
        if (p->groundPlane) continue;
        ++others;
        const GmVec3 q = world(*p);
        if (n[0] * (q.x - c.x) + n[1] * (q.y - c.y) + n[2] * (q.z - c.z) < 0.0) ++below;
    }
    // Flips only on a strict majority: with 5 other points, 3 below turn the normal; with 4, 2
    // below do not. If all points are marked, the sign stays as the decomposition gave it.
    if (below > others / 2) n = -n;

    const float vx = c.x - 1.0f, vy = c.y - 1.0f;
    // The z component solves n · v = 0, so v lies in the plane. With c = (3, 1, 0) and n = (0, 0,
    // 1), v is (2, 0, 0) and u becomes the X axis. A centroid with x = y = 1 gives a zero v, which
    // the fallback below handles.
    Vec3d v(vx, vy, -(double(float(n[0]) * vx + float(n[1]) * vy)) / n[2]);
    Vec3d u = normalised(v);
    // With n.z = 0 (a vertical plane), or a v of no direction, the
    // in-plane direction is the unit vector perpendicular to n nearest X.
    if (!(n[2] != 0.0) || !finite(v) || !(v.magnitude() > 0.0)) {
        const Vec3d X(1.0, 0.0, 0.0), Z(0.0, 0.0, 1.0);
        u = X - dot_product(X, n) * n;
        // If n points along X, nothing is left of X after the projection, and Z takes its place.
        if (!(u.magnitude() > 1e-9)) u = Z - dot_product(Z, n) * n;
        u = normalised(u);
    }
    // u, n and w form a right-handed orthonormal set, so the rows make a rotation without
    // mirroring.
    const Vec3d w = vnl_cross_3d(u, n);
    const Vec3d cd(c.x, c.y, c.z);
    Mat4d& S = data.sceneTransform;
    const Vec3d* rows[3] = {&u, &n, &w};
    // The normal becomes the scene's Y axis, and the last column moves the centroid to the origin,
    // so the fitted plane ends up at y = 0. With n = (0, 1, 0) and a centroid at y = 5, S(1, 3) is
    // -5.
    for (unsigned r = 0; r < 3; ++r) {
        for (unsigned k = 0; k < 3; ++k) S(r, k) = (*rows[r])[k];
        S(r, 3) = -dot_product(*rows[r], cd);
    }
}

void VantageEffect::setOriginAtFeature(int featureIndex, int view, int frame) {
    VantageDataStore& data = dataStore();
    const MultiView::Camera* c = requireCamera(data, view, frame);
    const MultiView::Point3D* point = pointOf(*c, featureIndex);
    if (!point) return;
    // Measured in the current scene coordinates, because T is multiplied from the left and acts
    // after the existing transform. A point at (2, 0, -1) gives the translation (-2, 0, 1) and
    // lands on the origin; the orientation is kept.
    const GmVec3 p = transformPoint3D(*point, data.sceneTransform);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
    Mat4d T;
    T.set_identity();
    T(0, 3) = -p.x;
    T(1, 3) = -p.y;
    T(2, 3) = -p.z;
    data.sceneTransform = T * data.sceneTransform;
}

void VantageEffect::alignAxisToSelection(const float axis[3],
                                         const std::vector<int>& featureIndices, int view,
                                         int frame) {
    // Turns the scene by the smallest rotation that brings the selection's main direction onto the
    // given axis. Fewer than two points, a zero axis or non-finite input leave the transform
    // unchanged.
    const Vec3d t = normalised(Vec3d(axis[0], axis[1], axis[2]));
    VantageDataStore& data = dataStore();
    const MultiView::Camera* c = requireCamera(data, view, frame);
    if (!(t.magnitude() > 0.0) || !finite(t)) return;
    const std::vector<Vec3d> points = selectedPositions(*c, featureIndices, data.sceneTransform);
    if (points.size() < 2) return;
    Mat3d M;
    if (!scatter(points, mean(points), M)) return;
    const vnl_svd<double> svd(M.as_ref(), 0.0);
    // vnl_svd sorts the singular values in descending order, so the first column of U is the
    // direction of greatest spread.
    Vec3d d = normalised(Vec3d(svd.U(0, 0), svd.U(1, 0), svd.U(2, 0)));
    // A line has no sign; choosing the direction nearer to t keeps the turn within 90 degrees. The
    // arcsine below depends on this, as it cannot tell 60 degrees from 120.
    if (dot_product(d, t) < 0.0) d = -d;

    const Vec3d k = vnl_cross_3d(d, t);
    const double length = k.magnitude();
    // Rounding can take |k| just past 1, where arcsin has no value.
    const double theta = std::asin(std::min(length, 1.0));
    // The rotation axis scaled by the angle. For d = X and t = Y, k is (0, 0, 1) and r is (0, 0,
    // π/2). Parallel directions give zero and so no rotation.
    const Vec3d r = length > 0.0 ? k * (theta / length) : Vec3d(0.0, 0.0, 0.0);

    // Rodrigues: R = cos θ I + a [k]x + b k kᵀ. Near θ = 0, k stays r and
    // a, b are the series of sin θ / θ and (1 - cos θ) / θ².
    const double angle = r.magnitude();
    double cosT, a, b;
    Vec3d kh;
    // kh, a and b belong together: here kh keeps its length and a and b are divided accordingly,
    // while the other branch uses a unit kh with the plain sine and 1 - cosine. Mixing them would
    // scale the rotation wrongly.
    if (angle <= 1e-12) {
        kh = r;
        cosT = 1.0 - angle * angle / 2.0;
        a = 1.0 - angle * angle / 6.0;
        b = 0.5 - angle * angle / 24.0;
    } else {
        kh = r / angle;
        cosT = std::cos(angle);
        a = std::sin(angle);
        b = 1.0 - cosT;
    }
    // The matrix whose product with a vector v is the cross product kh x v.
    Mat3d cross(0.0);
    cross(0, 1) = -kh[2];
    cross(0, 2) = kh[1];
    cross(1, 0) = kh[2];
    cross(1, 2) = -kh[0];
    cross(2, 0) = -kh[1];
    cross(2, 1) = kh[0];
    Mat3d R;
    R.set_identity();
    R = R * cosT + cross * a + outer_product(kh, kh) * b;
    Mat4d R4;
    R4.set_identity();
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j) R4(i, j) = R(i, j);
    // Applied after the existing transform and without a translation of its own, so the rotation
    // is about the scene's origin, and a point placed there by setOriginAtFeature stays there.
    data.sceneTransform = R4 * data.sceneTransform;
}

void VantageEffect::resetGroundPlane() {
    VantageDataStore& data = dataStore();
    // The marks go along with the transform; if they stayed, the next addToGroundPlane would fit
    // the old points again.
    for (MultiView::Point3D* p : data.scene.points) p->groundPlane = false;
    data.sceneTransform.set_identity();
}

// ---- The host's side ----------------------------------------------------------------------

bool VantageEffect::getSceneParentTransform(float matrix[16]) {
    // Fetches the matrix of the layer that the named host camera is parented to. An empty camera
    // name, no host interface, no parent or a failed matrix read each return false, with matrix
    // left unwritten.
    std::string camera;
    getStringParam("hostCameraName", camera);
    if (camera.empty()) return false;
    Wrapper::AESpecificI* ae = getHost() ? getHost()->getAESpecific() : nullptr;
    if (!ae) return false;
    const std::string parent = ae->getLayerParent(camera);
    if (parent.empty()) return false;
    GmMatrix44 m;
    if (!ae->getLayerMatrix(parent, m, getCurrentFrame())) return false;
    for (int i = 0; i < 16; ++i) matrix[i] = m.e[i];
    return true;
}

void VantageEffect::setSceneParamsEnabled(bool enabled) {
    for (const char* name : kSceneParams) setEnabled(name, enabled);
}

}  // namespace Vantage
}  // namespace Halden
