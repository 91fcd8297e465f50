#ifndef KV_CLIP_SCENE_H
#define KV_CLIP_SCENE_H

#include <cstdint>
#include <vector>

#include "kvClipRenderer.h"

// The geometry and texture of a rendered clip: flat rectangular faces,
// grouped into objects with a bounding box, and a texture that is a pure
// function of the face, its face coordinates and the seed, so every pixel can
// be computed on its own and in any order.

namespace Halden {
namespace ClipRender {

inline Vector3 operator+(const Vector3& a, const Vector3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
inline Vector3 operator-(const Vector3& a, const Vector3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline Vector3 operator*(double s, const Vector3& a) {
    return {s * a[0], s * a[1], s * a[2]};
}
inline double dot(const Vector3& a, const Vector3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vector3 unit(const Vector3& a);

// A rectangle origin + s * u + t * v, 0 <= s <= lengthU, 0 <= t <= lengthV
// (u, v unit and orthogonal). The texture's lattice starts at the origin.
struct Face {
    Vector3 origin{}, u{}, v{}, normal{};
    double lengthU = 0.0, lengthV = 0.0;
    int32_t id = 0;
    float shade = 1.0f;  // fixed light on the face
    float tint[3] = {1.0f, 1.0f, 1.0f};
};

struct SceneObject {
    std::vector<Face> faces;
    Vector3 boxMin{}, boxMax{};
    bool moving = false;
};

struct RayHit {
    double t = 0.0;
    const Face* face = nullptr;
    bool moving = false;
    double s = 0.0, tv = 0.0;  // face coordinates of the hit
};

class ClipScene {
public:
    ClipScene(uint32_t seed, Texture texture, bool mover, int32_t frames);

    // The objects that move, placed for a time of the clip in frames (none
    // without a mover).
    std::vector<SceneObject> moversAt(double time) const;
    // Where a point of the moving box at time `from` is at time `to`.
    Vector3 moverPoint(const Vector3& point, double from, double to) const;
    // The nearest hit among the static objects and the movers.
    bool intersect(const std::vector<SceneObject>& movers, const Vector3& origin,
                   const Vector3& direction, RayHit& hit) const;
    // The face's colour at a hit seen through a footprint of `width` metres.
    void shade(const RayHit& hit, double width, float rgb[3]) const;
    static void sky(float rgb[3]);

    std::vector<Vector3> corners(double margin) const;
    double cellSize() const { return kCell; }

    static constexpr double kCell = 0.4;

private:
    float textureValue(const Face& face, double s, double t, double width) const;
    void finishObject(SceneObject& object) const;
    // The moving box's centre on the ground and its turn at a time.
    void moverPlacement(double time, double& x, double& z, double& yaw) const;
    void addBox(std::vector<SceneObject>& objects, double cx, double cz, double hx, double hz,
                double height, double yaw, int32_t& nextId, bool moving) const;

    uint32_t m_seed;
    Texture m_texture;
    bool m_mover;
    int32_t m_frames;
    std::vector<SceneObject> m_static;
};

}  // namespace ClipRender
}  // namespace Halden

#endif
