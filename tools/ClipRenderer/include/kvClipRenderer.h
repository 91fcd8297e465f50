#ifndef KV_CLIP_RENDERER_H
#define KV_CLIP_RENDERER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvGmVec.h"
#include "kvLensModel.h"
#include "kvProjectionMatrix.h"

// A renderer of synthetic clips with known cameras, for the tests, the
// benchmarks and the examples: a ground plane, walls and a few boxes covered
// in a multi-scale texture with strong corners, ray-cast from a known camera
// path, optionally through the tracker's own lens model and with a box that
// moves on its own (the matte region), and optionally as a camera shoots:
// held by hand, blurred over a shutter and noisy.
//
// Camera convention (the solver's pixel projection):
//
//   P = K * [R, -R * c],   K = [[f, 0, -W/2], [0, f, -H/2], [0, 0, -1]]
//
// in window pixels of the captured frame: texel (i, j) covers [i, i + 1) x
// [j, j + 1), its centre (i + 0.5, j + 0.5), rows from the top. x_cam =
// R * (X - c); the camera looks down -z_cam, x_cam is image right and y_cam
// image down; det R = +1. A point in front has z_cam < 0 and lands at
//
//   u = W/2 + f * x_cam / -z_cam,   v = H/2 + f * y_cam / -z_cam.
//
// That (u, v) is the undistorted position; the captured frame shows it where
// the lens model's undistortion (geometry: origin at the image centre, one
// unit half the longer side) maps back to it. These are the frames the
// solver reconstructs in, so a solve lines up with the truth by a similarity
// without reflection. The world is in metres with the ground at y = 0 and
// +y up; seen through a proper rotation with y_cam down, images show the
// world mirrored left to right, as the solver's frame does.

namespace Halden {
namespace ClipRender {

using MultiView::Vector3;

enum class CameraPath {
    eFree,      // dolly sideways and in while panning
    eRotating,  // a tripod: pan, tilt and a little roll about a fixed centre
    eZoom,      // a slower dolly while the focal length runs from start to end
    eDolly      // sideways and in on a straight track without turning
};

enum class Texture {
    eMultiScale,  // jittered checker cells with two finer levels of random cells
    eChecker      // the coarse checker alone (exact corners, for measuring)
};

struct ClipSettings {
    int32_t width = 960;
    int32_t height = 540;
    int32_t frames = 120;
    CameraPath path = CameraPath::eFree;
    uint32_t seed = 1;          // scene layout, texture and tints
    double focalMm = 35.0;      // free and rotating paths
    double zoomStartMm = 24.0;  // zoom path, first frame
    double zoomEndMm = 48.0;    // zoom path, last frame
    double filmBackMm = 36.0;   // horizontal aperture: f_px = f_mm / back * W
    LensDistortion::LensModel lens = LensDistortion::LensModel();  // identity: a pinhole
    bool matte = false;  // add the moving box and render its coverage
    // Rays per pixel and axis where the face changes (silhouettes and box
    // edges); elsewhere one ray, the texture filtered over the pixel.
    int32_t samples = 2;
    Texture texture = Texture::eMultiScale;
    // 0 to 0.5: every frame's values are multiplied by 1 + flicker * u, u
    // uniform in [-1, 1] and drawn for each frame (the first too) from the
    // seed, as a flickering light or an exposure that wanders would.
    double flicker = 0.0;
    // The camera path's pace: frame k of the clip shows the path where a clip
    // at 1 shows it at frame middle + speed * (k - middle). Over 0 to 16,
    // with speed * (frames - 1) at most 479, the room's length of path. The
    // zoom's focal range and the moving box still span the clip.
    double speed = 1.0;
    // 0 to 1: the shutter's opening, a fraction of the frame interval
    // centred on the frame's time. Each frame is the mean of renders at
    // evenly spread times over it, as many as keep the scene's step between
    // two of them within a pixel (at most kMaxShutterSamples); 0 takes
    // the instant alone. The true camera is the one at the frame's time.
    double motionBlur = 0.0;
    // 0 to 64: the standard deviation, in levels of 255, of the Gaussian
    // sensor noise added to each channel of each pixel after the exposure
    // (the result kept from going below 0), drawn from the seed and the frame.
    double noise = 0.0;
    // A hand-held camera: a smooth random walk of the orientation about the
    // camera's three axes and of the centre along them, added to the path in
    // clip time (the speed does not change it) and drawn from the seed. Each
    // of the six wanders about its mean over the clip, its largest departure
    // at a frame being shakeDegrees (0 to 5) or shakeCm (0 to 50). The true
    // cameras include it.
    double shakeDegrees = 0.0;
    double shakeCm = 0.0;
};

// The most renders a blurred frame averages.
const int32_t kMaxShutterSamples = 64;

// Paths move by the same amount per frame whatever the clip's length (1 to
// 480 frames at speed 1, the longest that keeps the free camera inside the
// room), around the pose of the clip's middle frame; the zoom spans the clip.
const char* cameraPathName(CameraPath path);
// Whether `frames` frames at `speed` keep the camera inside the room.
bool pathFitsTheRoom(double speed, int32_t frames);
bool cameraPathFromName(const std::string& name, CameraPath& path);

// The true camera of one frame.
struct TrueCamera {
    int32_t frame = 0;
    MultiView::Matrix33 rotation;  // world -> camera, rows: image right, image down, backwards
    Vector3 centre{};
    double focal = 0.0;  // pixels
    double focalMm = 0.0;
    double principalX = 0.0, principalY = 0.0;  // W/2, H/2
    int32_t width = 0, height = 0;
    LensDistortion::LensModel lens;
    double exposure = 1.0;  // the factor the frame's values are multiplied by

    // P = K * [R, -R * c] in window pixels (the undistorted frame).
    MultiView::Matrix34 projection() const;
    // The pinhole position of X; false when X is not in front of the camera.
    bool projectUndistorted(const Vector3& X, double& u, double& v) const;
    // Where the captured (distorted) frame shows X; false when X is behind
    // the camera or where the lens shows it nowhere (the undistortion folds
    // over far outside the view).
    bool project(const Vector3& X, GmVec2& pixel) const;
    // The captured-frame position -> the undistorted position.
    GmVec2 undistort(const GmVec2& pixel) const;
    // Unit direction, in the world, of the ray through a captured-frame
    // position.
    Vector3 rayDirection(const GmVec2& pixel) const;

    // The lens model's evaluation frame for this camera's window.
    LensDistortion::ImageGeometry lensGeometry() const;
};

// What a ray hits.
struct SceneHit {
    Vector3 point{};        // world position
    double distance = 0.0;  // along the unit ray from the camera centre
    int32_t surface = -1;   // a face of the scene; -1: the sky
    bool moving = false;    // a face of the moving box (not a static point)
};

class ClipScene;

class ClipRenderer {
public:
    // Throws std::invalid_argument for settings it cannot render.
    explicit ClipRenderer(const ClipSettings& settings);
    ~ClipRenderer();
    ClipRenderer(const ClipRenderer&) = delete;
    ClipRenderer& operator=(const ClipRenderer&) = delete;

    const ClipSettings& settings() const { return m_settings; }
    const std::vector<TrueCamera>& cameras() const { return m_cameras; }
    // Frames are 0 .. frames - 1; the members taking a frame throw
    // std::out_of_range for any other. All are const and may be called from
    // several threads at once.
    const TrueCamera& camera(int32_t frame) const;

    // Frame `frame` as RGB floats in [0, 1] times the camera's exposure,
    // width * height * 3, top row first; on every processor. matte, when
    // given and the settings ask for one, gets the moving box's coverage per
    // pixel (width * height, 1 where it covers the pixel; with motion blur
    // its mean over the shutter), else it is cleared. The same settings give
    // the same numbers on any number of processors.
    void renderFrame(int32_t frame, std::vector<float>& rgb,
                     std::vector<float>* matte = nullptr) const;

    // What the captured-frame position sees at the frame. False for the sky.
    bool worldPoint(int32_t frame, const GmVec2& pixel, SceneHit& hit) const;
    // Where frame `to` shows the static point that `pixel` sees in frame
    // `from`: the true position a tracker should find. False for the sky, the
    // moving box, and a point that is behind the camera, outside the frame
    // or hidden in `to`.
    bool transfer(int32_t from, const GmVec2& pixel, int32_t to, GmVec2& position) const;

    // The corners of the coarse checker on every static face, at least a
    // fraction `margin` of a cell from the face's edges: where the frames
    // show X-junctions.
    std::vector<Vector3> corners(double margin = 0.5) const;
    // The coarse checker's cell size in metres.
    double cellSize() const;

    // How many renders the frame averages: 1 without motion blur.
    int32_t shutterSamples(int32_t frame) const;

private:
    // The camera at a time of the clip, in frames: the path and the shake.
    TrueCamera cameraAt(double time) const;

    ClipSettings m_settings;
    std::vector<TrueCamera> m_cameras;
    std::unique_ptr<ClipScene> m_scene;
    std::vector<double> m_shake;  // the walk's knots, six values each
};

}  // namespace ClipRender
}  // namespace Halden

#endif
