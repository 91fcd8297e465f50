#include "kvClipRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <stdexcept>

#include "kvClipScene.h"
#include "kvMultiThreader.h"

namespace Halden {
namespace ClipRender {

using LensDistortion::DistortionModel;
using LensDistortion::ImageGeometry;
using LensDistortion::InverseDistortionModel;

const char* cameraPathName(CameraPath path) {
    switch (path) {
        case CameraPath::eFree:
            return "free";
        case CameraPath::eRotating:
            return "rotating";
        case CameraPath::eZoom:
            return "zoom";
        case CameraPath::eDolly:
            return "dolly";
    }
    return "free";
}

bool cameraPathFromName(const std::string& name, CameraPath& path) {
    if (name == "free") {
        path = CameraPath::eFree;
    } else if (name == "rotating" || name == "tripod") {
        path = CameraPath::eRotating;
    } else if (name == "zoom") {
        path = CameraPath::eZoom;
    } else if (name == "dolly") {
        path = CameraPath::eDolly;
    } else {
        return false;
    }
    return true;
}

// ---- TrueCamera ----------------------------------------------------------------

MultiView::Matrix34 TrueCamera::projection() const {
    MultiView::Matrix33 K;
    K.fill(0.0);
    K(0, 0) = focal;
    K(0, 2) = -principalX;
    K(1, 1) = focal;
    K(1, 2) = -principalY;
    K(2, 2) = -1.0;
    vnl_vector<double> c(3);
    c[0] = centre[0];
    c[1] = centre[1];
    c[2] = centre[2];
    MultiView::Matrix34 P;
    MultiView::composeProjection(P, K, rotation, c);
    return P;
}

bool TrueCamera::projectUndistorted(const Vector3& X, double& u, double& v) const {
    const Vector3 d = X - centre;
    const double xc = rotation(0, 0) * d[0] + rotation(0, 1) * d[1] + rotation(0, 2) * d[2];
    const double yc = rotation(1, 0) * d[0] + rotation(1, 1) * d[1] + rotation(1, 2) * d[2];
    const double zc = rotation(2, 0) * d[0] + rotation(2, 1) * d[1] + rotation(2, 2) * d[2];
    if (!(zc < 0.0)) return false;
    u = principalX + focal * xc / -zc;
    v = principalY + focal * yc / -zc;
    return true;
}

ImageGeometry TrueCamera::lensGeometry() const {
    const float W = float(width), H = float(height);
    const float r = std::max(W, H) * 0.5f;
    ImageGeometry g;
    g.x0 = 0.0f;
    g.x1 = W;
    g.y0 = 0.0f;
    g.y1 = H;
    g.scaleX = r;
    g.scaleY = r;
    g.offsetX = W / 2.0f;
    g.offsetY = H / 2.0f;
    return g;
}

bool TrueCamera::project(const Vector3& X, GmVec2& pixel) const {
    double u, v;
    if (!projectUndistorted(X, u, v)) return false;
    if (lens.isIdentity()) {
        pixel = GmVec2(float(u), float(v));
        return true;
    }
    const InverseDistortionModel inverse(lens, lensGeometry(), 50);
    pixel = inverse.model.normalisedToPixel(inverse.distortPoint(GmVec2(float(u), float(v))));
    // Far outside the view the lens folds over and the iteration stops on a
    // position that does not undistort to the target: no captured position
    // shows X there.
    const GmVec2 back = inverse.model.undistortPoint(pixel);
    return std::hypot(double(back.x) - u, double(back.y) - v) < 1e-2;
}

GmVec2 TrueCamera::undistort(const GmVec2& pixel) const {
    if (lens.isIdentity()) return pixel;
    return DistortionModel::setup(lens, lensGeometry()).undistortPoint(pixel);
}

namespace {

// The world direction of the ray through an undistorted position.
Vector3 rayThrough(const TrueCamera& c, double u, double v) {
    const double xc = (u - c.principalX) / c.focal;
    const double yc = (v - c.principalY) / c.focal;
    const MultiView::Matrix33& R = c.rotation;
    return unit({R(0, 0) * xc + R(1, 0) * yc - R(2, 0), R(0, 1) * xc + R(1, 1) * yc - R(2, 1),
                 R(0, 2) * xc + R(1, 2) * yc - R(2, 2)});
}

}  // namespace

Vector3 TrueCamera::rayDirection(const GmVec2& pixel) const {
    const GmVec2 q = undistort(pixel);
    return rayThrough(*this, double(q.x), double(q.y));
}

// ---- Camera paths --------------------------------------------------------------

namespace {

// World -> camera rotation looking along `forward` with image down towards
// -y, rolled by `roll` radians about the view axis.
MultiView::Matrix33 lookAlong(const Vector3& forward, double roll) {
    const Vector3 back = -1.0 * unit(forward);
    const Vector3 down0 = {0.0, -1.0, 0.0};
    const Vector3 down = unit(down0 - dot(down0, back) * back);
    const Vector3 right = cross(down, back);
    const double c = std::cos(roll), s = std::sin(roll);
    const Vector3 r0 = c * right + s * down;
    const Vector3 r1 = c * down - s * right;
    MultiView::Matrix33 R;
    const Vector3 rows[3] = {r0, r1, back};
    for (unsigned r = 0; r < 3; ++r) {
        R(r, 0) = rows[r][0];
        R(r, 1) = rows[r][1];
        R(r, 2) = rows[r][2];
    }
    return R;
}

// The path's camera at a time of the clip, in frames.
TrueCamera pathCamera(const ClipSettings& s, double time) {
    TrueCamera cam;
    cam.width = s.width;
    cam.height = s.height;
    cam.principalX = 0.5 * double(s.width);
    cam.principalY = 0.5 * double(s.height);
    cam.lens = s.lens;
    // Time in units of 120 frames from the middle of the clip: the same
    // motion per frame for every clip length. At speed 1 the product is
    // exact, so the path is the one clips had before there was a speed.
    const double tau = s.speed * (time - 0.5 * double(s.frames - 1)) / 119.0;
    const double span = s.frames > 1 ? time / double(s.frames - 1) : 0.0;
    cam.focalMm = s.focalMm;
    switch (s.path) {
        case CameraPath::eFree: {
            cam.centre = {6.0 * tau, 1.7 + 0.25 * std::sin(3.0 * tau), 7.0 - 2.0 * tau};
            const Vector3 target{2.5 * tau, 0.9, -1.0 + tau};
            cam.rotation = lookAlong(target - cam.centre, 0.0);
            break;
        }
        case CameraPath::eRotating: {
            cam.centre = {0.5, 1.6, 7.0};
            const double yaw = 0.6 * tau;
            const double pitch = -0.1 + 0.08 * std::sin(4.0 * tau);
            const Vector3 forward{-std::sin(yaw) * std::cos(pitch), std::sin(pitch),
                                  -std::cos(yaw) * std::cos(pitch)};
            cam.rotation = lookAlong(forward, 0.03 * std::sin(3.0 * tau));
            break;
        }
        case CameraPath::eZoom: {
            cam.centre = {3.0 * tau, 1.7, 7.5 - 1.0 * tau};
            const Vector3 target{1.2 * tau, 0.9, -1.0};
            cam.rotation = lookAlong(target - cam.centre, 0.0);
            cam.focalMm = s.zoomStartMm + (s.zoomEndMm - s.zoomStartMm) * span;
            break;
        }
        case CameraPath::eDolly: {
            // Translation alone leaves the focal length open to any solver.
            cam.centre = {4.0 * tau, 1.6, 7.0 - 1.5 * tau};
            cam.rotation = lookAlong(Vector3{0.0, -0.7, -8.0}, 0.0);
            break;
        }
    }
    cam.focal = cam.focalMm / s.filmBackMm * double(s.width);
    return cam;
}

const int32_t kMaxFrames = 480;
const double kMaxSpeed = 16.0;

void check(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(std::string("clip renderer: ") + what);
}

bool positiveFinite(double v) {
    return std::isfinite(v) && v > 0.0;
}

const char* const kSpeedTooFar =
    "the speed times the frames less one must be at most 479: the camera would leave the room";

void validate(const ClipSettings& s) {
    check(s.width >= 16 && s.width <= 16384 && s.height >= 16 && s.height <= 16384,
          "the frame size must be 16 to 16384 pixels each way");
    // The paths move at a fixed speed: past this length the free camera
    // would leave the room.
    check(s.frames >= 1 && s.frames <= kMaxFrames, "the frame count must be 1 to 480");
    check(positiveFinite(s.speed) && s.speed <= kMaxSpeed, "the speed must be over 0 to 16");
    check(pathFitsTheRoom(s.speed, s.frames), kSpeedTooFar);
    check(s.samples >= 1 && s.samples <= 8, "samples per axis must be 1 to 8");
    check(positiveFinite(s.filmBackMm), "the film back must be a positive number");
    check(positiveFinite(s.focalMm) && positiveFinite(s.zoomStartMm) && positiveFinite(s.zoomEndMm),
          "focal lengths must be positive numbers");
    const LensDistortion::LensModel& l = s.lens;
    bool finite = std::isfinite(l.centreX) && std::isfinite(l.centreY) &&
                  std::isfinite(l.asymmetricX) && std::isfinite(l.asymmetricY) &&
                  std::isfinite(l.squeeze) && l.squeeze > 0.0f;
    for (float c : l.coefficients) finite = finite && std::isfinite(c);
    check(finite, "lens terms must be finite numbers");
    check(s.flicker >= 0.0 && s.flicker <= 0.5, "the flicker must be 0 to 0.5");
    check(s.motionBlur >= 0.0 && s.motionBlur <= 1.0, "the shutter must be 0 to 1 frame");
    check(s.noise >= 0.0 && s.noise <= 64.0, "the noise must be 0 to 64 levels");
    check(s.shakeDegrees >= 0.0 && s.shakeDegrees <= 5.0 && s.shakeCm >= 0.0 && s.shakeCm <= 50.0,
          "the shake must be 0 to 5 degrees and 0 to 50 cm");
}

// ---- Shake ---------------------------------------------------------------------

// The walk's knots are this many frames apart: a hand's sway of a few a
// second at film rates.
const double kShakeSpacing = 6.0;
const size_t kShakeAxes = 6;  // turns about x, y, z of the camera, then shifts along them

// The uniform cubic B-spline through the knots of one axis at `time`: smooth
// through its second derivative, and a mean of four knots, so no wider than
// they are.
double shakeAt(const std::vector<double>& knots, size_t axis, double time) {
    const size_t count = knots.size() / kShakeAxes;
    // Two knots before frame 0 cover a shutter that opens before it.
    const double u = time / kShakeSpacing + 2.0;
    const double i = std::floor(u), f = u - i;
    const double g = 1.0 - f;
    const double w[4] = {g * g * g / 6.0, (3.0 * f * f * f - 6.0 * f * f + 4.0) / 6.0,
                         (-3.0 * f * f * f + 3.0 * f * f + 3.0 * f + 1.0) / 6.0, f * f * f / 6.0};
    double v = 0.0;
    for (int k = 0; k < 4; ++k) {
        const double at = std::min(std::max(i - 1.0 + double(k), 0.0), double(count - 1));
        v += w[k] * knots[size_t(at) * kShakeAxes + axis];
    }
    return v;
}

// A random walk of each axis at the knots, from a generator of its own so
// that the scene drawn from the same seed does not change with the shake;
// then each axis less its mean over the frames and scaled to its size at
// the frame where it departs furthest.
std::vector<double> shakeKnots(const ClipSettings& s) {
    std::vector<double> knots;
    if (s.shakeDegrees == 0.0 && s.shakeCm == 0.0) return knots;
    const size_t count = size_t(std::ceil(double(s.frames) / kShakeSpacing)) + 6;
    knots.assign(count * kShakeAxes, 0.0);
    std::seed_seq key{s.seed, 0x7368616bu};
    std::mt19937 random(key);
    for (size_t k = 1; k < count; ++k)
        for (size_t a = 0; a < kShakeAxes; ++a) {
            const double step = double(random() >> 8) * (2.0 / 16777216.0) - 1.0;
            knots[k * kShakeAxes + a] = knots[(k - 1) * kShakeAxes + a] + step;
        }
    for (size_t a = 0; a < kShakeAxes; ++a) {
        double mean = 0.0;
        for (int32_t f = 0; f < s.frames; ++f) mean += shakeAt(knots, a, double(f));
        mean /= double(s.frames);
        double furthest = 0.0;
        for (int32_t f = 0; f < s.frames; ++f)
            furthest = std::max(furthest, std::fabs(shakeAt(knots, a, double(f)) - mean));
        // The spline is linear in its knots: moving and scaling them moves
        // and scales the walk.
        const double size =
            a < 3 ? s.shakeDegrees * (3.14159265358979323846 / 180.0) : s.shakeCm / 100.0;
        const double scale = furthest > 0.0 ? size / furthest : 0.0;
        for (size_t k = 0; k < count; ++k) {
            double& v = knots[k * kShakeAxes + a];
            v = (v - mean) * scale;
        }
    }
    return knots;
}

// The rotation by the angle |w| about w: Rodrigues' formula.
MultiView::Matrix33 rotationOf(const Vector3& w) {
    MultiView::Matrix33 R;
    R.set_identity();
    const double angle = std::sqrt(dot(w, w));
    if (angle == 0.0) return R;
    const Vector3 n = (1.0 / angle) * w;
    const double c = std::cos(angle), sn = std::sin(angle), t = 1.0 - c;
    R(0, 0) = c + t * n[0] * n[0];
    R(0, 1) = t * n[0] * n[1] - sn * n[2];
    R(0, 2) = t * n[0] * n[2] + sn * n[1];
    R(1, 0) = t * n[1] * n[0] + sn * n[2];
    R(1, 1) = c + t * n[1] * n[1];
    R(1, 2) = t * n[1] * n[2] - sn * n[0];
    R(2, 0) = t * n[2] * n[0] - sn * n[1];
    R(2, 1) = t * n[2] * n[1] + sn * n[0];
    R(2, 2) = c + t * n[2] * n[2];
    return R;
}

// Each frame's exposure, from a generator of its own so that the scene
// drawn from the same seed does not change with the flicker.
void flickerExposures(const ClipSettings& s, std::vector<TrueCamera>& cameras) {
    if (s.flicker == 0.0) return;
    std::seed_seq key{s.seed, 0x666c6b72u};
    std::mt19937 random(key);
    for (TrueCamera& c : cameras) {
        const double u = double(random()) / 4294967295.0 * 2.0 - 1.0;
        c.exposure = 1.0 + s.flicker * u;
    }
}

}  // namespace

bool pathFitsTheRoom(double speed, int32_t frames) {
    return speed * double(frames - 1) <= double(kMaxFrames - 1);
}

// ---- ClipRenderer --------------------------------------------------------------

ClipRenderer::ClipRenderer(const ClipSettings& settings) : m_settings(settings) {
    validate(m_settings);
    m_scene.reset(
        new ClipScene(m_settings.seed, m_settings.texture, m_settings.matte, m_settings.frames));
    m_shake = shakeKnots(m_settings);
    m_cameras.reserve(size_t(m_settings.frames));
    for (int32_t i = 0; i < m_settings.frames; ++i) {
        m_cameras.push_back(cameraAt(double(i)));
        m_cameras.back().frame = i;
    }
    flickerExposures(m_settings, m_cameras);
}

TrueCamera ClipRenderer::cameraAt(double time) const {
    TrueCamera cam = pathCamera(m_settings, time);
    if (m_shake.empty()) return cam;
    const Vector3 turn{shakeAt(m_shake, 0, time), shakeAt(m_shake, 1, time),
                       shakeAt(m_shake, 2, time)};
    const Vector3 shift{shakeAt(m_shake, 3, time), shakeAt(m_shake, 4, time),
                        shakeAt(m_shake, 5, time)};
    // Both about the path camera's own axes: the hand turns the view and
    // moves the camera right, down and back as the path holds it.
    const MultiView::Matrix33& R = cam.rotation;
    for (unsigned k = 0; k < 3; ++k)
        cam.centre[k] += R(0, k) * shift[0] + R(1, k) * shift[1] + R(2, k) * shift[2];
    cam.rotation = rotationOf(turn) * R;
    return cam;
}

ClipRenderer::~ClipRenderer() {}

const TrueCamera& ClipRenderer::camera(int32_t frame) const {
    if (frame < 0 || frame >= int32_t(m_cameras.size()))
        throw std::out_of_range("clip renderer: no such frame");
    return m_cameras[size_t(frame)];
}

double ClipRenderer::cellSize() const {
    return ClipScene::kCell;
}

std::vector<Vector3> ClipRenderer::corners(double margin) const {
    return m_scene->corners(margin);
}

bool ClipRenderer::worldPoint(int32_t frame, const GmVec2& pixel, SceneHit& hit) const {
    const TrueCamera& cam = camera(frame);
    const std::vector<SceneObject> movers = m_scene->moversAt(frame);
    const Vector3 d = cam.rayDirection(pixel);
    RayHit h;
    hit = SceneHit();
    if (!m_scene->intersect(movers, cam.centre, d, h)) return false;
    hit.point = cam.centre + h.t * d;
    hit.distance = h.t;
    hit.surface = h.face->id;
    hit.moving = h.moving;
    return true;
}

bool ClipRenderer::transfer(int32_t from, const GmVec2& pixel, int32_t to, GmVec2& position) const {
    SceneHit seen;
    if (!worldPoint(from, pixel, seen) || seen.moving) return false;
    const TrueCamera& target = camera(to);
    if (!target.project(seen.point, position)) return false;
    if (!(position.x >= 0.0f && position.y >= 0.0f && position.x <= float(target.width) &&
          position.y <= float(target.height)))
        return false;
    // Visible when the ray back through the position meets the same point;
    // the tolerance covers the position's single precision, not occluders.
    SceneHit back;
    if (!worldPoint(to, position, back) || back.surface != seen.surface) return false;
    const Vector3 d = back.point - seen.point;
    return std::sqrt(dot(d, d)) <= 1e-4 * seen.distance + 1e-6;
}

namespace {

// One frame in two passes over rows, each row handed to the next free thread
// so that rows of sky and rows of texture even out. The first pass casts one
// ray through each pixel's centre, the texture box-filtered over the pixel;
// the second supersamples the pixels where the face changes to a
// neighbour's, which is where the geometry (not the texture) needs
// antialiasing.
class FrameJob : public Thread::Forker<FrameJob> {
public:
    FrameJob(const ClipScene& scene, const TrueCamera& camera, double time, int32_t samples,
             float* rgb, float* matte)
        : m_scene(scene),
          m_camera(camera),
          m_movers(scene.moversAt(time)),
          m_samples(samples),
          m_rgb(rgb),
          m_matte(matte),
          m_faces(size_t(camera.width) * size_t(camera.height), -1),
          m_distorted(!camera.lens.isIdentity()),
          m_model(DistortionModel::setup(camera.lens, camera.lensGeometry())),
          m_next(0) {
        target = this;
    }

    void go() {
        m_pass = 0;
        m_next = 0;
        Forker<FrameJob>::run(&FrameJob::rows);
        if (m_samples <= 1) return;
        m_pass = 1;
        m_next = 0;
        Forker<FrameJob>::run(&FrameJob::rows);
    }

    void rows() {
        for (;;) {
            const int32_t y = m_next.fetch_add(1);
            if (y >= m_camera.height) return;
            if (m_pass == 0)
                centres(y);
            else
                edges(y);
        }
    }

private:
    // The colour seen through a captured-frame position, the texture
    // filtered over `pixel` pixels; face -1 for the sky.
    void sample(double px, double py, double pixel, float c[3], int32_t& face, bool& moving) const {
        GmVec2 p{float(px), float(py)};
        if (m_distorted) m_model.undistort(p);
        const Vector3 d = rayThrough(m_camera, double(p.x), double(p.y));
        RayHit hit;
        if (!m_scene.intersect(m_movers, m_camera.centre, d, hit)) {
            ClipScene::sky(c);
            face = -1;
            moving = false;
            return;
        }
        // The footprint: the ray's length over the focal length, stretched
        // on oblique faces.
        const double cosine = std::fabs(dot(d, hit.face->normal));
        m_scene.shade(hit, hit.t * pixel / (m_camera.focal * std::max(cosine, 0.2)), c);
        face = hit.face->id;
        moving = hit.moving;
    }

    void centres(int32_t y) {
        const int32_t W = m_camera.width;
        for (int32_t x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            bool moving;
            sample(double(x) + 0.5, double(y) + 0.5, 1.0, m_rgb + 3 * i, m_faces[i], moving);
            if (m_matte) m_matte[i] = moving ? 1.0f : 0.0f;
        }
    }

    void edges(int32_t y) {
        const int32_t W = m_camera.width, H = m_camera.height, n = m_samples;
        const double step = 1.0 / double(n);
        const float weight = 1.0f / float(n * n);
        for (int32_t x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            const int32_t f = m_faces[i];
            const bool edge = (x > 0 && m_faces[i - 1] != f) ||
                              (x + 1 < W && m_faces[i + 1] != f) ||
                              (y > 0 && m_faces[i - size_t(W)] != f) ||
                              (y + 1 < H && m_faces[i + size_t(W)] != f);
            if (!edge) continue;
            float sum[3] = {0.0f, 0.0f, 0.0f};
            float cover = 0.0f;
            for (int32_t sy = 0; sy < n; ++sy)
                for (int32_t sx = 0; sx < n; ++sx) {
                    float c[3];
                    int32_t face;
                    bool moving;
                    sample(double(x) + (double(sx) + 0.5) * step,
                           double(y) + (double(sy) + 0.5) * step, step, c, face, moving);
                    for (int k = 0; k < 3; ++k) sum[k] += c[k];
                    if (moving) cover += weight;
                }
            for (int k = 0; k < 3; ++k) m_rgb[3 * i + size_t(k)] = sum[k] * weight;
            if (m_matte) m_matte[i] = cover;
        }
    }

    const ClipScene& m_scene;
    const TrueCamera& m_camera;
    std::vector<SceneObject> m_movers;
    int32_t m_samples;
    float* m_rgb;
    float* m_matte;
    std::vector<int32_t> m_faces;
    bool m_distorted;
    DistortionModel m_model;
    int m_pass = 0;
    std::atomic<int32_t> m_next;
};

// A 64-bit mix of a counter (splitmix64's finaliser): noise values drawn
// from it depend on the frame and the value's place alone, not on the order
// in which they are drawn.
uint64_t mix64(uint64_t h) {
    h += 0x9e3779b97f4a7c15ull;
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
    return h ^ (h >> 31);
}

// Gaussian noise of `levels` / 255 on every value (Box-Muller on two 24-bit
// uniforms of one draw), none below 0.
void addNoise(uint32_t seed, int32_t frame, double levels, std::vector<float>& rgb) {
    if (levels == 0.0) return;
    const double sigma = levels / 255.0;
    const uint64_t key = mix64(mix64(uint64_t(seed) ^ 0x6e6f697365ull) + uint64_t(uint32_t(frame)));
    const double kTwoPi = 2.0 * 3.14159265358979323846;
    for (size_t i = 0; i < rgb.size(); ++i) {
        const uint64_t h = mix64(key + uint64_t(i));
        const double u1 = double((h >> 40) + 1) * (1.0 / 16777216.0);  // (0, 1]
        const double u2 = double((h >> 16) & 0xffffffu) * (1.0 / 16777216.0);
        const double n = std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
        rgb[i] = std::max(0.0f, float(double(rgb[i]) + sigma * n));
    }
}

// A blurred frame averages as many renders as keep the scene's step from one
// to the next within a pixel, the step judged on a grid of the frame's points
// by each one's travel from the shutter's opening through its middle to its
// closing. A pixel is enough: each render already filters the texture over
// its pixel, so steps of a pixel add up to the blur of a continuous shutter.
const int32_t kTravelColumns = 16, kTravelRows = 9;
const double kSampleStep = 1.0;

}  // namespace

int32_t ClipRenderer::shutterSamples(int32_t frame) const {
    const TrueCamera& mid = camera(frame);
    if (m_settings.motionBlur == 0.0) return 1;
    const double half = 0.5 * m_settings.motionBlur;
    const double times[3] = {double(frame) - half, double(frame), double(frame) + half};
    const TrueCamera ends[2] = {cameraAt(times[0]), cameraAt(times[2])};
    const std::vector<SceneObject> movers = m_scene->moversAt(double(frame));
    double furthest = 0.0;
    for (int32_t j = 0; j < kTravelRows; ++j)
        for (int32_t i = 0; i < kTravelColumns; ++i) {
            const GmVec2 pixel{float((double(i) + 0.5) / kTravelColumns * mid.width),
                               float((double(j) + 0.5) / kTravelRows * mid.height)};
            const Vector3 d = mid.rayDirection(pixel);
            RayHit hit;
            // The sky is one colour: however far it turns, it blurs to itself.
            if (!m_scene->intersect(movers, mid.centre, d, hit)) continue;
            const Vector3 X = mid.centre + hit.t * d;
            double u[3], v[3];
            bool seen = mid.projectUndistorted(X, u[1], v[1]);
            for (int e = 0; e < 2; ++e) {
                const int k = 2 * e;
                const Vector3 Xt = hit.moving ? m_scene->moverPoint(X, times[1], times[k]) : X;
                seen = seen && ends[e].projectUndistorted(Xt, u[k], v[k]);
            }
            if (!seen) continue;
            furthest = std::max(furthest, std::hypot(u[0] - u[1], v[0] - v[1]) +
                                              std::hypot(u[2] - u[1], v[2] - v[1]));
        }
    const double n = std::ceil(furthest / kSampleStep);
    return int32_t(std::min(std::max(n, 1.0), double(kMaxShutterSamples)));
}

void ClipRenderer::renderFrame(int32_t frame, std::vector<float>& rgb,
                               std::vector<float>* matte) const {
    const TrueCamera& cam = camera(frame);
    const size_t pixels = size_t(cam.width) * size_t(cam.height);
    rgb.assign(pixels * 3, 0.0f);
    float* matteData = nullptr;
    if (matte) {
        if (m_settings.matte) {
            matte->assign(pixels, 0.0f);
            matteData = matte->data();
        } else {
            matte->clear();
        }
    }
    const int32_t n = shutterSamples(frame);
    if (n == 1) {
        FrameJob job(*m_scene, cam, double(frame), m_settings.samples, rgb.data(), matteData);
        job.go();
    } else {
        // The mean of the renders at the middles of n equal parts of the
        // shutter, summed in their order whatever the threads.
        std::vector<float> part(pixels * 3), partMatte(matteData ? pixels : 0);
        const double open = double(frame) - 0.5 * m_settings.motionBlur;
        for (int32_t k = 0; k < n; ++k) {
            const double time = open + m_settings.motionBlur * (double(k) + 0.5) / double(n);
            const TrueCamera at = cameraAt(time);
            FrameJob job(*m_scene, at, time, m_settings.samples, part.data(),
                         matteData ? partMatte.data() : nullptr);
            job.go();
            for (size_t i = 0; i < part.size(); ++i) rgb[i] += part[i];
            for (size_t i = 0; i < partMatte.size(); ++i) matteData[i] += partMatte[i];
        }
        const float share = 1.0f / float(n);
        for (float& v : rgb) v *= share;
        for (size_t i = 0; i < partMatte.size(); ++i) matteData[i] *= share;
    }
    // The light, not the scene: the matte keeps its coverage.
    if (cam.exposure != 1.0) {
        const float gain = float(cam.exposure);
        for (float& v : rgb) v *= gain;
    }
    // The sensor's, after the light.
    addNoise(m_settings.seed, frame, m_settings.noise, rgb);
}

}  // namespace ClipRender
}  // namespace Halden
