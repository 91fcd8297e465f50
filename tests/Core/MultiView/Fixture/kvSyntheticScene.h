#ifndef KV_SYNTHETIC_SCENE_H
#define KV_SYNTHETIC_SCENE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "kvGmVec.h"
#include "kvLensModel.h"
#include "kvMultiViewScene.h"
#include "kvProjectionMatrix.h"

// A synthetic tracked scene for the solver tests: a cloud of 3D points seen
// by a moving or rotating camera, with the features and tracks a tracker
// would have produced and the ground truth kept beside them. The scene is
// left unsolved (no projections, no points); applyTrueProjections solves the
// cameras with the truth when a test needs that.
//
// Cameras follow the system's convention: K = diag(f, f * aspect * pixel
// aspect, -1) in normalised window coordinates, looking down their negative
// third axis, so visible points have a positive projected w.

namespace Halden {
namespace MultiView {
namespace Testing {

struct SyntheticSceneSetup {
    enum Motion { eFree, eRotating };

    int32_t pointCount = 100;
    // Points uniform in a cube of this half-size around the origin.
    double cloudHalfSize = 1.0;
    Motion motion = eFree;
    int32_t cameraCount = 10;
    int32_t firstFrame = 0;
    // Free: centres on a line of this length at `distance` from the cloud
    // (around the origin), each looking at the origin. Rotating: the centre
    // at the origin, panned about the vertical over `panDegrees` in all, the
    // cloud around (0, 0, -distance).
    double baseline = 2.0;
    double distance = 5.0;
    double panDegrees = 10.0;
    int32_t width = 720;
    int32_t height = 576;
    double pixelAspect = 1.0;
    double focalPixels = 800.0;
    // Measured positions are distorted by this lens (identity: none); the
    // scene's lens model is set to it.
    LensDistortion::LensModel lens;
    // Standard deviation of the Gaussian noise added to every position, in
    // pixels.
    double pixelNoise = 0.0;
    // Tracks whose every feature lies at a random place in the window.
    double outlierFraction = 0.0;
    // Inlier tracks marked as verified by the user.
    double verifiedFraction = 0.0;
    uint32_t seed = 1;
};

struct SyntheticScene {
    explicit SyntheticScene(const SyntheticSceneSetup& setup);

    // Sets every camera's projection to the true one.
    void applyTrueProjections();

    SyntheticSceneSetup setup;
    std::unique_ptr<Scene> scene;
    // Parallel to scene->cameras.
    std::vector<Matrix34> trueProjections;  // normalised window coordinates
    std::vector<GmVec3> trueCentres;
    // Parallel to the tracks the builder made (scene->tracks in order); a
    // point seen by fewer than two cameras makes no track.
    std::vector<GmVec4> truePoints;  // W = 1
    std::vector<bool> outlier;
};

// Normalised and pixel position of a homogeneous point under a normalised
// projection; w is the third projected coordinate.
GmVec2 projectNormalised(const Matrix34& P, const GmVec4& X, double* w = nullptr);

}  // namespace Testing
}  // namespace MultiView
}  // namespace Halden

#endif
