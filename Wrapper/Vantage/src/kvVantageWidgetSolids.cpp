// Solids and null objects placed on the plane fitted to the selection: the
// fit's centre and size, an orientation from its normal and in-plane axis,
// created in the composition and hung under the scene's parent layer.

#include <cmath>
#include <string>
#include <vector>

#include "kvVantageEffect.h"
#include "kvVantageWidget.h"
#include "kvWrapperAESpecific.h"
#include "kvWrapperHost.h"

namespace Halden {

namespace {

const double kPi = 3.141592653589793;
const float kScale[3] = {1.0f, 1.0f, 1.0f};
const float kSolidColour[4] = {1.0f, 0.0f, 0.0f, 0.5f};

// Double-precision working vector for planeOrientation(); the angles drop to single precision only
// at the end, in roundedThroughDegrees().
struct V3 {
    double x, y, z;
};

V3 operator-(const V3& a) {
    return {-a.x, -a.y, -a.z};
}
// Operand order sets the sign: x cross y gives (0, 0, 1), y cross x gives (0, 0, -1). Swapping a
// pair in planeOrientation() would flip an axis of the frame.
V3 cross(const V3& a, const V3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const V3& a, const V3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double length(const V3& a) {
    return std::sqrt(dot(a, a));
}
V3 scaled(const V3& a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
// Needs a non-zero length, since a zero vector would give NaN components. planeOrientation()
// replaces degenerate input before it calls this.
V3 normalised(const V3& a) {
    return scaled(a, 1.0 / length(a));
}

// Degrees held in single precision, back to radians in single precision.
float roundedThroughDegrees(double angle) {
    const float degrees = float(angle * 180.0 / kPi);
    const float radians = float(double(degrees) * kPi / 180.0);
    // A NaN or infinite angle becomes 0, so the rotation passed to the host stays finite.
    return std::isfinite(radians) ? radians : 0.0f;
}

// Null when the effect has no host or the host offers no such interface; the create methods then
// stop without adding a layer.
Wrapper::AESpecificI* aeOf(Vantage::VantageEffect& effect) {
    Wrapper::HostI* host = effect.getHost();
    return host ? host->getAESpecific() : nullptr;
}

void toArray(const GmVec3& v, float out[3]) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

}  // namespace

// Builds three perpendicular unit axes from the reversed normal and the in-plane axis, then reads
// rotations about x, y and z from them, in radians. Normal (0, 0, 1) with axis (1, 0, 0) gives X =
// (1, 0, 0), Y = (0, -1, 0), Z = (0, 0, -1) and the angles (0, 0, -pi/2).
GmVec3 VantageWidget::planeOrientation(const GmVec3& normal, const GmVec3& axis, bool twoPoints) {
    V3 a = -V3{normal.x, normal.y, normal.z};
    V3 d{axis.x, axis.y, axis.z};
    // Without a direction of its own the normal is taken as z.
    if (!(length(a) > 1e-12) || !std::isfinite(length(a))) a = V3{0.0, 0.0, -1.0};
    V3 across = cross(a, d);
    // Written as a negated comparison so that a NaN length also takes the fallback.
    if (!(length(across) >= 1e-6)) {
        // An in-plane axis along the normal spans no plane: the world axis
        // least aligned with the normal, projected into the plane, does.
        const V3 n = normalised(a);
        const V3 world[3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
        // The smallest component of a unit vector is at most 1/sqrt(3), so the projection below
        // keeps a length of at least about 0.816 and cannot vanish. On a tie the earlier axis
        // stays: n = (0, 0, -1) picks x.
        std::size_t least = 0;
        for (std::size_t i = 1; i < 3; ++i)
            if (std::fabs(dot(world[i], n)) < std::fabs(dot(world[least], n))) least = i;
        const V3 e = world[least];
        const double along = dot(e, n);
        d = V3{e.x - along * n.x, e.y - along * n.y, e.z - along * n.z};
        across = cross(a, d);
    }
    const V3 r = normalised(across);
    V3 X, Z;
    // The two inputs need not be perpendicular, so one has to give way. With two points X follows
    // the in-plane axis exactly and Z is the reversed normal made perpendicular to it; otherwise Z
    // keeps the reversed normal and X is the axis projected into the plane.
    if (twoPoints) {
        X = normalised(d);
        Z = normalised(cross(d, r));
    } else {
        X = normalised(cross(r, a));
        Z = normalised(a);
    }
    const V3& Y = r;

    double rx, ry, rz;
    // With Z almost along y, its x and z parts are too small to give a heading, so ry is fixed at
    // 0 and rz carries the remaining turn.
    if (std::fabs(Z.y) > 0.999999) {
        rx = Z.y > 0.0 ? kPi / 2.0 : -kPi / 2.0;
        ry = 0.0;
        rz = std::atan2(-X.x, Y.x);
    } else {
        const double c = std::sqrt(Z.x * Z.x + Z.z * Z.z);
        rx = std::atan2(Z.y, c);
        // Z has unit length and the near-vertical case is handled above, so c is at least about
        // 0.0014 here and s is 1/c.
        const double s = c > 1e-6 ? 1.0 / c : c;
        ry = std::atan2(-Z.x * s, -Z.z * s);
        rz = std::atan2(Y.y * s, X.y * s);
    }
    return GmVec3(roundedThroughDegrees(rx), roundedThroughDegrees(ry), roundedThroughDegrees(rz));
}

// A non-zero axis replaces only the fitted normal; centre, size and in-plane axis still come from
// the selection. It need not have unit length, as planeOrientation() normalises it.
void VantageWidget::createSolid(const float axis[3]) {
    const std::vector<std::int32_t> selection = selectedFeatureIndices();
    const std::int32_t f = currentFrame();
    const std::int32_t v = currentView();
    float size[2] = {0.0f, 0.0f};
    GmVec3 centre, normal, inPlane;
    if (!effect->fitPlaneToSelection(size, centre, normal, inPlane, selection, v, f)) return;
    Wrapper::AESpecificI* ae = aeOf(*effect);
    if (!ae) return;
    const bool given = axis[0] != 0.0f || axis[1] != 0.0f || axis[2] != 0.0f;
    const GmVec3 N = given ? GmVec3(axis[0], axis[1], axis[2]) : normal;
    float position[3], rotation[3];
    toArray(centre, position);
    toArray(planeOrientation(N, inPlane, selection.size() == 2), rotation);
    const std::string name = ae->setHostSolid(size, position, rotation, kScale, kSolidColour, "");
    if (name.empty()) return;  // the host refused it and holds the error
    effect->parentLayerToScene(name);
    // Again now that the layer has its parent.
    ae->setHostSolid(name, position, rotation, kScale, kSolidColour);
}

namespace {

// Creates, parents and places one null object.
void placeNull(Vantage::VantageEffect& effect, Wrapper::AESpecificI& ae, const GmVec3& centre,
               const GmVec3& orientation) {
    float position[3], rotation[3];
    toArray(centre, position);
    toArray(orientation, rotation);
    const std::string name = ae.setHostNullObject(position, rotation, kScale, "");
    effect.parentLayerToScene(name);
    ae.setHostNullObject(name, position, rotation, kScale);
}

}  // namespace

// Places a single null for the whole selection; size is filled by the fit but not used, as a null
// takes only a transform.
void VantageWidget::createNullObject() {
    const std::vector<std::int32_t> selection = selectedFeatureIndices();
    const std::int32_t f = currentFrame();
    const std::int32_t v = currentView();
    float size[2] = {0.0f, 0.0f};
    GmVec3 centre, normal, inPlane;
    if (!effect->fitPlaneToSelection(size, centre, normal, inPlane, selection, v, f)) return;
    Wrapper::AESpecificI* ae = aeOf(*effect);
    if (!ae) return;
    placeNull(*effect, *ae, centre, planeOrientation(normal, inPlane, selection.size() == 2));
}

void VantageWidget::createMultipleNullObjects() {
    const std::vector<std::int32_t> selection = selectedFeatureIndices();
    const std::int32_t f = currentFrame();
    const std::int32_t v = currentView();
    // Each feature is fitted alone. A failed fit skips just that feature, while a missing host
    // interface ends the loop. The selection is a copy, so changes to the markers meanwhile do not
    // disturb the iteration.
    for (std::int32_t index : selection) {
        float size[2] = {0.0f, 0.0f};
        GmVec3 centre, normal, inPlane;
        if (!effect->fitPlaneToSelection(size, centre, normal, inPlane, {index}, v, f)) continue;
        Wrapper::AESpecificI* ae = aeOf(*effect);
        if (!ae) return;
        placeNull(*effect, *ae, centre, planeOrientation(normal, inPlane, selection.size() == 2));
    }
}

}  // namespace Halden
