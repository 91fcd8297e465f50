#ifndef KV_CLIP_PIPELINE_H
#define KV_CLIP_PIPELINE_H

// The clip loop on top of the rooms: detection, forward tracking with
// validation and seeding frame by frame, then the camera solve. Callers that
// run a whole clip (track_solve, the effect's Track Features and Solve
// Camera steps) go through these functions so that they do the same work.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvFeatureTracker.h"
#include "kvGradientTracker.h"
#include "kvKLTFeatureDetector.h"
#include "kvPixel.h"
#include "kvTexture.h"

namespace Halden {
namespace MultiView {

class Camera;
class Scene;

struct TrackingOptions {
    int32_t features = 150;                                       // live tracks kept per frame
    int32_t separation = KLTParameters::kDefaultSeparation;       // pixels between new features
    float detectionThreshold = KLTParameters::kDefaultThreshold;  // 0 absolute, 1 local contrast
    float matchThreshold =
        FeatureTracker::kDefaultMatchThreshold;  // correlation of a tracked patch
    float refillRatio = 0.95f;  // seed when fewer than features * ratio are on unverified tracks
    float smoothness = 0.1f;    // how sharply a track may bend between frames
    int32_t patchRadius = FeatureTracker::kDefaultPatchRadius;  // template radius of new tracks
    bool rotatingCamera = false;  // judge tracks by a homography, not a fundamental matrix
    int threads = 0;              // workers of the process from now on; 0 leaves the count
};

enum class FocalHandling {
    eUnknown,  // one unknown focal length for the whole clip
    eVarying,  // an unknown focal length per frame (zoom)
    eKnown     // given in pixels and held fixed
};

struct SolveOptions {
    bool rotatingCamera = false;  // nodal solve
    float keyframeRatio = 0.7f;   // least share of tracks a camera shares with its neighbours
    FocalHandling focal = FocalHandling::eUnknown;
    double focalLengthPixels = -1.0;  // for eKnown
};

// Seconds per stage, summed over the frames.
struct ClipTimings {
    double read = 0.0;  // the caller's reading of the frames
    double prepare = 0.0, track = 0.0, validate = 0.0, seed = 0.0;
    double selectKeyframes = 0.0, initialise = 0.0, solve = 0.0, normalise = 0.0;
};

struct ClipSummary {
    ClipTimings seconds;
    std::vector<int> tracksPerFrame;  // features on a track, per camera, after tracking
    bool solved = false;
    std::string failure;         // the solver's reason when not solved
    std::vector<int> keyframes;  // frames, in scene order
    double rmsReprojectionError = 0.0;
    int referenceFrame = -1;
    double focalLengthPixels = 0.0;  // of the reference camera; NaN without one
};

// Tracks a clip into a scene one frame at a time. Every new feature starts a
// track that stays invalid until the motion-model validation of a later
// frame accepts it.
class ClipTracker {
public:
    ClipTracker(Scene& scene, const TrackingOptions& options);
    ClipTracker(const ClipTracker&) = delete;
    ClipTracker& operator=(const ClipTracker&) = delete;

    // Adds the next frame's camera from its luma (white 1.0, the size of the
    // clip), tracks the previous camera into it, validates and seeds.
    Camera* addFrame(KvTexture<PixelSingleF>& grey, double frame);
    // After the last frame: deletes every rejected track, releases the
    // images and records the tracks per frame.
    void finish(ClipSummary& summary);

    const ClipTimings& timings() const { return time; }

private:
    void startNewTracks(Camera* camera);

    Scene& scene;
    TrackingOptions options;
    KLTFeatureDetector detector;
    GradientTracker tracker;
    Camera* previous = nullptr;
    ClipTimings time;
};

// Solves the cameras of frames first..last of a tracked scene: keyframes,
// initialisation, the sequential solve and the normalised frame. Fills the
// solve's part of the summary; a failure (expected or raised by the solver)
// leaves solved false with its text.
void solveClip(Scene& scene, const SolveOptions& options, int32_t first, int32_t last,
               ClipSummary& summary);

}  // namespace MultiView
}  // namespace Halden

#endif
