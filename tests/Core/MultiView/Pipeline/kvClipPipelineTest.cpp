#include "kvClipPipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvStructureAndMotion.h"

using namespace Halden::MultiView;

namespace {

constexpr int kWidth = 160, kHeight = 120;
constexpr double kFocal = 150.0;  // pixels

float hashNoise(int x, int y) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return float(h & 0xffffff) / 16777216.0f;
}

// Smooth value noise over the plane, a few octaves.
float texture(double u, double v) {
    float sum = 0.0f, weight = 0.5f;
    for (int octave = 0; octave < 3; ++octave, u *= 2.3, v *= 2.3, weight *= 0.5f) {
        const int x = int(std::floor(u)), y = int(std::floor(v));
        float fx = float(u - x), fy = float(v - y);
        fx = fx * fx * (3 - 2 * fx);
        fy = fy * fy * (3 - 2 * fy);
        const float a = hashNoise(x, y), b = hashNoise(x + 1, y);
        const float c = hashNoise(x, y + 1), d = hashNoise(x + 1, y + 1);
        sum += weight * ((a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy);
    }
    return sum;
}

// A camera panning about its centre over a textured wall at distance 1:
// every frame is a homography of the first, the rotating solver's case.
void renderPan(KvTexture<Halden::PixelSingleF>& frame, double yaw, bool flat) {
    for (int j = 0; j < kHeight; ++j)
        for (int i = 0; i < kWidth; ++i) {
            const double x = (i - kWidth / 2 + 0.5) / kFocal, y = (j - kHeight / 2 + 0.5) / kFocal;
            const double dx = std::cos(yaw) * x + std::sin(yaw),
                         dz = -std::sin(yaw) * x + std::cos(yaw);
            frame.texel(i, j).value() = flat ? 0.5f : texture(6.0 * dx / dz, 6.0 * y / dz);
        }
    frame.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
}

ClipSummary runPan(Scene& scene, int frames, const SolveOptions& solve, bool flat = false) {
    TrackingOptions tracking;
    tracking.validation = TrackValidation::eRotatingCamera;
    tracking.seeding.features = 80;
    tracking.workers = 4;
    ClipSummary summary;
    ClipTracker tracker(scene, tracking);
    for (int k = 0; k < frames; ++k) {
        KvTexture<Halden::PixelSingleF> frame(kWidth, kHeight);
        renderPan(frame, 0.01 * k, flat);
        tracker.addFrame(frame, double(k));
    }
    tracker.finish(summary);
    solveClip(scene, solve, 0, frames - 1, summary);
    return summary;
}

SolveOptions nodal(FocalLengthType focal, double pixels = -1.0) {
    SolveOptions o;
    o.motion = CameraMotion::eRotationOnly;
    o.focal = focal;
    o.focalLengthPixels = pixels;
    return o;
}

}  // namespace

// The pan tracks and solves; the estimated focal length is near the true one,
// and a known one is held exactly on every camera.
TEST(ClipPipeline, PanSolvesWithUnknownAndKnownFocal) {
    Scene scene;
    const ClipSummary unknown = runPan(scene, 6, nodal(FocalLengthType::eUnknownConstant));
    ASSERT_TRUE(unknown.solved) << unknown.failure;
    ASSERT_EQ(unknown.tracksPerFrame.size(), 6u);
    for (int n : unknown.tracksPerFrame) EXPECT_GT(n, 10);
    ASSERT_FALSE(unknown.keyframes.empty());
    EXPECT_EQ(unknown.keyframes.front(), 0);
    EXPECT_EQ(unknown.keyframes.back(), 5);
    EXPECT_NEAR(unknown.focalLengthPixels, kFocal, 0.1 * kFocal);
    EXPECT_LT(unknown.rmsReprojectionError, 0.5);
    EXPECT_GT(unknown.seconds.track, 0.0);

    Scene known;
    const ClipSummary fixed = runPan(known, 6, nodal(FocalLengthType::eKnown, 140.0));
    ASSERT_TRUE(fixed.solved) << fixed.failure;
    // Held up to the rounding of the pixel-to-normalised conversion.
    EXPECT_NEAR(fixed.focalLengthPixels, 140.0, 1e-9);
    for (const Camera* c : known.cameras) {
        if (!c->projection.valid) continue;
        EXPECT_NEAR(c->projection.intrinsics(0, 0), 140.0, 1e-9);
    }
}

// A clip without texture has no tracks; the solve reports why and does not
// claim success.
TEST(ClipPipeline, FlatClipFailsWithTheSolversReason) {
    Scene scene;
    const ClipSummary summary = runPan(scene, 3, nodal(FocalLengthType::eUnknownConstant), true);
    EXPECT_EQ(summary.tracksPerFrame, std::vector<int>(3, 0));
    EXPECT_FALSE(summary.solved);
    EXPECT_EQ(summary.failure, SolverText::insufficientCameras);
    EXPECT_TRUE(summary.keyframes.empty());
}
