/*
 * Builds a room with a ground, three walls and randomly placed boxes, plus an optional moving box,
 * and answers ray queries and colour lookups against it. The constructor fills m_static once from
 * the seed, while the moving box is rebuilt for each requested time by moversAt and handed to
 * intersect by the caller. A hit carries a face pointer and the position on that face, from which
 * shade computes the filtered texture times shading and tint. Texture cells come from hashes of
 * seed, face id, level and cell index instead of stored images, so equal inputs give equal colours
 * in whatever order rays are traced.
 */
#include "kvClipScene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace Halden {
namespace ClipRender {

// A zero vector comes back unchanged, which avoids a division by zero.
Vector3 unit(const Vector3& a) {
    const double n = std::sqrt(dot(a, a));
    return n > 0.0 ? (1.0 / n) * a : a;
}

namespace {

// Each step can be inverted, so different inputs give different outputs; zero maps to zero.
uint32_t mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

// The key of one face's texture level; cellRandom mixes the cell into it.
uint32_t levelKey(uint32_t seed, int32_t face, int32_t level) {
    // The constant keeps seed 0 from reaching mix as zero, which would make the key of face 0,
    // level 0 zero as well.
    const uint32_t h = mix(seed ^ 0x9e3779b9u);
    return mix(h ^ (uint32_t(face) * 0x27d4eb2fu) ^ (uint32_t(level) * 0x165667b1u));
}

// A value in [0, 1) for one texture cell.
double cellRandom(uint32_t key, int64_t i, int64_t j) {
    // The casts wrap negative cell indices in a defined way. Mixing i before j is folded in makes
    // cells (i, j) and (j, i) differ. The shift leaves 24 bits, which a double holds exactly, so
    // the result stays below 1.
    const uint32_t h = mix(key ^ (uint32_t(uint64_t(i)) * 0x8da6b343u));
    return double(mix(h ^ (uint32_t(uint64_t(j)) * 0xd8163841u)) >> 8) * (1.0 / 16777216.0);
}

// Uniform in [0, 1) from the generator's raw words, the same on every
// standard library.
double uniform(std::mt19937& random) {
    return double(random() >> 8) * (1.0 / 16777216.0);
}

// The cells [i0, i1] that a box of width w (in cells, at most 1) centred on a
// covers, and the share of the first.
void footprint(double a, double w, int64_t& i0, int64_t& i1, double& first) {
    // For a = 2.1 and w = 0.5 the box spans 1.85 to 2.35, giving cells 1 and 2 with a first share
    // of (2 - 1.85) / 0.5 = 0.3. A width above 1 could span three cells, which two shares can't
    // describe.
    const double lo = a - 0.5 * w, hi = a + 0.5 * w;
    i0 = int64_t(std::floor(lo));
    i1 = int64_t(std::floor(hi));
    first = (i0 == i1 || w <= 0.0) ? 1.0 : (double(i1) - lo) / w;
    if (w <= 0.0) i1 = i0;
}

// Not of unit length; the places that use it pass it through unit first.
const Vector3 kLight = {0.4, 0.8, 0.45};

}  // namespace

ClipScene::ClipScene(uint32_t seed, Texture texture, bool mover, int32_t frames)
    : m_seed(seed), m_texture(texture), m_mover(mover), m_frames(frames) {
    // Shared by the planes and the boxes, so each static face gets its own id, from 0 upwards in
    // creation order. The ids select the texture and tint, so reordering these calls changes the
    // picture.
    int32_t id = 0;
    auto plane = [&](Vector3 origin, Vector3 u, double lu, Vector3 v, double lv) {
        SceneObject object;
        Face f;
        f.origin = origin;
        f.u = u;
        f.v = v;
        f.lengthU = lu;
        f.lengthV = lv;
        f.normal = cross(u, v);
        f.id = id++;
        object.faces.push_back(f);
        finishObject(object);
        m_static.push_back(object);
    };
    // Ground, then the back and the two side walls of a room open behind
    // the cameras.
    plane({-40.0, 0.0, -40.0}, {1.0, 0.0, 0.0}, 80.0, {0.0, 0.0, 1.0}, 80.0);
    plane({-14.0, 0.0, -10.0}, {1.0, 0.0, 0.0}, 28.0, {0.0, 1.0, 0.0}, 7.2);
    plane({-14.0, 0.0, -10.0}, {0.0, 0.0, 1.0}, 30.0, {0.0, 1.0, 0.0}, 7.2);
    plane({14.0, 0.0, -10.0}, {0.0, 0.0, 1.0}, 30.0, {0.0, 1.0, 0.0}, 7.2);

    // A few boxes in front of the back wall, apart from each other.
    std::mt19937 random(seed);
    struct Placed {
        double x, z, r;
    };
    std::vector<Placed> placed;
    // Each attempt draws six numbers even when it is then rejected, each in its own statement so
    // that their order is fixed. Changing the number or order of draws changes the layout for
    // every seed. The attempt limit ends the loop if there is no room left, so there may be fewer
    // than six boxes.
    for (int attempt = 0; attempt < 400 && placed.size() < 6; ++attempt) {
        const double x = -5.0 + 10.0 * uniform(random);
        const double z = -6.5 + 8.0 * uniform(random);
        const double hx = 0.4 + 0.6 * uniform(random);
        const double hz = 0.4 + 0.6 * uniform(random);
        const double height = 0.8 + 1.6 * uniform(random);
        const double yaw = 1.5 * uniform(random);
        // Radius of the circle around the footprint, so the distance test holds for every yaw.
        const double r = std::sqrt(hx * hx + hz * hz);
        bool apart = true;
        for (const Placed& p : placed)
            if (std::hypot(p.x - x, p.z - z) < p.r + r + 0.4) apart = false;
        if (!apart) continue;
        placed.push_back({x, z, r});
        addBox(m_static, x, z, hx, hz, height, yaw, id, false);
    }
    // The absolute value makes the sign of a normal irrelevant and keeps shade between 0.55 and 1.
    // Levels 100 to 102 give the three tint channels keys apart from texture levels 0 to 2.
    for (SceneObject& o : m_static)
        for (Face& f : o.faces) {
            f.shade = float(0.55 + 0.45 * std::fabs(dot(unit(f.normal), unit(kLight))));
            for (int c = 0; c < 3; ++c)
                f.tint[c] = float(0.8 + 0.2 * cellRandom(levelKey(seed, f.id, 100 + c), 0, 0));
        }
}

// Must run after the object's last face is added, since the bounds are taken from the four corners
// of each face. Bit 0 of k picks the end along u and bit 1 the end along v.
void ClipScene::finishObject(SceneObject& object) const {
    const double inf = std::numeric_limits<double>::infinity();
    Vector3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (const Face& f : object.faces)
        for (int k = 0; k < 4; ++k) {
            const Vector3 p =
                f.origin + ((k & 1) ? f.lengthU : 0.0) * f.u + ((k & 2) ? f.lengthV : 0.0) * f.v;
            lo = {std::min(lo[0], p[0]), std::min(lo[1], p[1]), std::min(lo[2], p[2])};
            hi = {std::max(hi[0], p[0]), std::max(hi[1], p[1]), std::max(hi[2], p[2])};
        }
    // Gives flat objects some thickness and keeps rounding from rejecting rays that just touch a
    // side.
    const double pad = 1e-6;
    object.boxMin = {lo[0] - pad, lo[1] - pad, lo[2] - pad};
    object.boxMax = {hi[0] + pad, hi[1] + pad, hi[2] + pad};
}

// The box stands on y = 0 and has no bottom face. It takes five ids from nextId. The axes are unit
// vectors at right angles, which nearest relies on when it reads positions along a face from dot
// products.
void ClipScene::addBox(std::vector<SceneObject>& objects, double cx, double cz, double hx,
                       double hz, double height, double yaw, int32_t& nextId, bool moving) const {
    const Vector3 ex{std::cos(yaw), 0.0, std::sin(yaw)};
    const Vector3 ez{-std::sin(yaw), 0.0, std::cos(yaw)};
    const Vector3 ey{0.0, 1.0, 0.0};
    const Vector3 c{cx, 0.0, cz};
    const Vector3 corner = c - hx * ex - hz * ez;
    SceneObject object;
    object.moving = moving;
    auto face = [&](Vector3 origin, Vector3 u, double lu, Vector3 v, double lv, Vector3 n) {
        Face f;
        f.origin = origin;
        f.u = u;
        f.v = v;
        f.lengthU = lu;
        f.lengthV = lv;
        f.normal = n;
        f.id = nextId++;
        object.faces.push_back(f);
    };
    face(corner, ez, 2.0 * hz, ey, height, -1.0 * ex);
    face(corner + (2.0 * hx) * ex, ez, 2.0 * hz, ey, height, ex);
    face(corner, ex, 2.0 * hx, ey, height, -1.0 * ez);
    face(corner + (2.0 * hz) * ez, ex, 2.0 * hx, ey, height, ez);
    face(corner + height * ey, ex, 2.0 * hx, ez, 2.0 * hz, ey);
    finishObject(object);
    objects.push_back(object);
}

// Time counts in frames and may be fractional. With 5 frames, time 2 gives u = 0.5, so x = 0 and
// yaw = 1.05. A single frame uses the middle of the path, avoiding a division by zero.
void ClipScene::moverPlacement(double time, double& x, double& z, double& yaw) const {
    // The moving box crosses the middle of the view over the clip, turning.
    const double u = m_frames > 1 ? time / double(m_frames - 1) : 0.5;
    x = -2.0 + 4.0 * u;
    z = 2.5;
    yaw = 0.3 + 1.5 * u;
}

// Carries a point fixed to the moving box from one time to another: its offset from the old centre
// is turned by the change in yaw and added to the new centre. Height stays as it is. This has to
// agree with moverPlacement and addBox, or points drift off the drawn box.
Vector3 ClipScene::moverPoint(const Vector3& point, double from, double to) const {
    double x0, z0, yaw0, x1, z1, yaw1;
    moverPlacement(from, x0, z0, yaw0);
    moverPlacement(to, x1, z1, yaw1);
    // addBox turns the box's axes by yaw about +y: (cos, sin) is its x axis
    // on the ground (x, z).
    const double dx = point[0] - x0, dz = point[2] - z0;
    const double c = std::cos(yaw1 - yaw0), s = std::sin(yaw1 - yaw0);
    return {x1 + c * dx - s * dz, point[1], z1 + s * dx + c * dz};
}

// Hits on these faces point into the returned vector, so it must outlive them.
std::vector<SceneObject> ClipScene::moversAt(double time) const {
    std::vector<SceneObject> objects;
    if (!m_mover) return objects;
    double x, z, yaw;
    moverPlacement(time, x, z, yaw);
    // Starts at the same value on every call, so each face keeps its id and its texture stays
    // attached to it as the box moves. The value lies far above the ids of the static faces.
    int32_t id = 1000000;
    addBox(objects, x, z, 0.35, 0.35, 1.4, yaw, id, true);
    SceneObject& mover = objects.back();
    for (Face& f : mover.faces) {
        f.shade = float(0.55 + 0.45 * std::fabs(dot(unit(f.normal), unit(kLight))));
        f.tint[0] = 1.0f;
        f.tint[1] = 0.55f;
        f.tint[2] = 0.45f;
    }
    return objects;
}

namespace {

// Whether the ray meets the padded box within (0, limit); inv holds the
// reciprocals of the direction (infinite for a zero component).
bool slab(const SceneObject& o, const double p[3], const double inv[3], double limit) {
    double t0 = 0.0, t1 = limit;
    const double lo[3] = {o.boxMin[0], o.boxMin[1], o.boxMin[2]};
    const double hi[3] = {o.boxMax[0], o.boxMax[1], o.boxMax[2]};
    for (int k = 0; k < 3; ++k) {
        // Handled apart because zero times infinity would give NaN. Such a ray runs parallel to
        // this pair of sides and must already lie between them.
        if (std::isinf(inv[k])) {
            if (p[k] < lo[k] || p[k] > hi[k]) return false;
            continue;
        }
        double a = (lo[k] - p[k]) * inv[k], b = (hi[k] - p[k]) * inv[k];
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1) return false;
    }
    return true;
}

}  // namespace

namespace {

// best, found and hit carry over between calls, so a second list replaces the hit only where it is
// closer. Distances are in multiples of the direction's length, which need not be 1.
void nearest(const std::vector<SceneObject>& objects, const Vector3& origin,
             const Vector3& direction, double& best, bool& found, RayHit& hit) {
    const double p[3] = {origin[0], origin[1], origin[2]};
    const double inv[3] = {1.0 / direction[0], 1.0 / direction[1], 1.0 / direction[2]};
    for (const SceneObject& o : objects) {
        // A single face is tested as it is.
        if (o.faces.size() > 1 && !slab(o, p, inv, best)) continue;
        for (const Face& f : o.faces) {
            const double den = dot(direction, f.normal);
            // The ray is almost parallel to the face, and dividing by den would give a useless
            // distance.
            if (std::fabs(den) < 1e-12) continue;
            const double t = dot(f.origin - origin, f.normal) / den;
            // Written as a negation so that NaN is rejected too. The small lower bound drops a hit
            // at the ray's own starting point, and on equal distances the face found first stays.
            if (!(t > 1e-9) || t >= best) continue;
            const Vector3 q = (origin + t * direction) - f.origin;
            const double s = dot(q, f.u), tv = dot(q, f.v);
            if (s < 0.0 || s > f.lengthU || tv < 0.0 || tv > f.lengthV) continue;
            best = t;
            found = true;
            hit.t = t;
            hit.face = &f;
            hit.moving = o.moving;
            hit.s = s;
            hit.tv = tv;
        }
    }
}

}  // namespace

// Leaves hit untouched when it returns false. Static faces are tested first, so they win ties
// against the movers.
bool ClipScene::intersect(const std::vector<SceneObject>& movers, const Vector3& origin,
                          const Vector3& direction, RayHit& hit) const {
    double best = std::numeric_limits<double>::infinity();
    bool found = false;
    nearest(m_static, origin, direction, best, found, hit);
    nearest(movers, origin, direction, best, found, hit);
    return found;
}

// Averages the texture over a square of the given width around (s, t), all in scene units. The
// cells swing around 0.5, and finer levels have smaller amplitudes. At width kCell the second
// level is 4 cells wide, so its amplitude falls from 0.12 to 0.03.
float ClipScene::textureValue(const Face& face, double s, double t, double width) const {
    static const double kSizes[3] = {kCell, kCell / 4.0, kCell / 16.0};
    static const double kAmplitudes[3] = {0.30, 0.12, 0.07};
    const bool checker = m_texture == Texture::eChecker;
    const int levels = checker ? 1 : 3;
    double g = 0.5;
    for (int level = 0; level < levels; ++level) {
        const double size = kSizes[level];
        double w = std::max(0.0, width) / size;
        double attenuation = 1.0;
        if (w > 1.0) {
            // Finer than the footprint: the box average tends to the mean.
            attenuation = 1.0 / w;
            w = 1.0;
        }
        // Skips a level once the footprint is wider than 50 of its cells, where it hardly shows.
        if (attenuation < 0.02) continue;
        int64_t i0, i1, j0, j1;
        double wi, wj;
        footprint(s / size, w, i0, i1, wi);
        footprint(t / size, w, j0, j1, wj);
        const uint32_t key = levelKey(m_seed, face.id, level);
        auto cell = [&](int64_t i, int64_t j) {
            if (level == 0) {
                // Neighbouring cells get opposite signs, so an edge remains between them whatever
                // the random part is. The checker ends up at 0.08 and 0.92.
                const double sign = ((i + j) & 1) ? 1.0 : -1.0;
                if (checker) return sign;
                return sign * (0.6 + 0.4 * cellRandom(key, i, j));
            }
            return 2.0 * cellRandom(key, i, j) - 1.0;
        };
        // The shares of up to four cells sum to 1. When i1 equals i0, wi is 1 and the second
        // column must not be added; the same goes for rows.
        double v = wi * wj * cell(i0, j0);
        if (i1 != i0) v += (1.0 - wi) * wj * cell(i1, j0);
        if (j1 != j0) {
            v += wi * (1.0 - wj) * cell(i0, j1);
            if (i1 != i0) v += (1.0 - wi) * (1.0 - wj) * cell(i1, j1);
        }
        const double amplitude = checker ? 0.42 : kAmplitudes[level];
        g += amplitude * attenuation * v;
    }
    return float(std::min(1.0, std::max(0.0, g)));
}

// Needs a hit from an intersect call that returned true, with the face it points to still alive.
void ClipScene::shade(const RayHit& hit, double width, float rgb[3]) const {
    const Face& f = *hit.face;
    const float g = textureValue(f, hit.s, hit.tv, width) * f.shade;
    for (int c = 0; c < 3; ++c) rgb[c] = g * f.tint[c];
}

void ClipScene::sky(float rgb[3]) {
    rgb[0] = 0.55f;
    rgb[1] = 0.65f;
    rgb[2] = 0.8f;
}

// Gives the points where four cells of the coarsest level meet on static faces, without testing
// whether they are visible. The margin is in cells: on a side 3.5 cells long, margin 1 keeps
// positions 1 and 2 and drops 3, which exceeds 2.5.
std::vector<Vector3> ClipScene::corners(double margin) const {
    std::vector<Vector3> result;
    for (const SceneObject& o : m_static)
        for (const Face& f : o.faces) {
            const int64_t nu = int64_t(std::floor(f.lengthU / kCell));
            const int64_t nv = int64_t(std::floor(f.lengthV / kCell));
            for (int64_t i = 1; i <= nu; ++i)
                for (int64_t j = 1; j <= nv; ++j) {
                    const double s = double(i) * kCell, t = double(j) * kCell;
                    if (s < margin * kCell || s > f.lengthU - margin * kCell) continue;
                    if (t < margin * kCell || t > f.lengthV - margin * kCell) continue;
                    result.push_back(f.origin + s * f.u + t * f.v);
                }
        }
    return result;
}

}  // namespace ClipRender
}  // namespace Halden
