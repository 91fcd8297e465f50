#ifndef KV_CLIP_PIPELINE_H
#define KV_CLIP_PIPELINE_H

// The records of a clip job: the options in, the summary out. The job itself
// is a ClipSession (kvClipSession.h); track_solve and the effect's Track
// Features and Solve Camera both run through one, so that they do the same
// work.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kvLensModel.h"
#include "kvLog.h"
#include "kvPixel.h"
#include "kvTexture.h"

namespace Halden {
namespace MultiView {

class Camera;
class Scene;

// The choices of a clip job; each value is the index of the control's
// choice that names it.
enum class TrackValidation { eNone = 0, eRotatingCamera = 1, eFreeCamera = 2 };
enum class FocalLengthType {
    eKnown = 0,
    eApproximateVarying = 1,
    eApproximateConstant = 2,
    eUnknownVarying = 3,
    eUnknownConstant = 4
};
enum class CameraMotion { eRotationOnly = 0, eFree = 1 };
enum class Accuracy { eLow = 0, eMedium = 1, eHigh = 2 };
enum class LensType { eNone = 0, eKnown = 1, eRefineKnown = 2, eUnknown = 3 };

// The detector's and the tracker's defaults, spelt here so that the job's
// records need neither's header (the session checks they agree).
namespace ClipDefaults {
constexpr int32_t kSeparation = 12;          // pixels between new features
constexpr float kDetectionThreshold = 0.9f;  // 0 absolute, 1 local contrast
constexpr float kMatchThreshold = 0.7f;      // correlation of a tracked patch
constexpr int32_t kPatchRadius = 5;          // template radius of new tracks
}  // namespace ClipDefaults

// The settings that may be keyed over the clip: seeding at a frame reads
// them at that frame, a step into a frame at the frame tracked from.
struct SeedSettings {
    int32_t features = 150;                                        // live tracks kept per frame
    int32_t separation = ClipDefaults::kSeparation;                // pixels between new features
    float detectionThreshold = ClipDefaults::kDetectionThreshold;  // 0 absolute, 1 local contrast

    // False with the first fault found in why (when given).
    bool check(std::string* why) const;
};
struct StepSettings {
    float matchThreshold = ClipDefaults::kMatchThreshold;  // correlation of a tracked patch
    float smoothness = 0.1f;   // how sharply a track may bend between frames; 0 off
    float consistency = 0.0f;  // how unlike its neighbours a track may move; 0 off

    bool check(std::string* why) const;
};

struct TrackingOptions {
    SeedSettings seeding;   // every frame, unless seedingAt is set
    StepSettings stepping;  // every frame, unless steppingAt is set
    // Keyed settings, asked once for each frame that needs them.
    std::function<SeedSettings(double frame)> seedingAt;
    std::function<StepSettings(double frame)> steppingAt;
    TrackValidation validation = TrackValidation::eFreeCamera;
    float refillRatio = 0.95f;  // seed when fewer than features * ratio are on unverified tracks
    int32_t patchRadius = ClipDefaults::kPatchRadius;  // template radius of new tracks
    bool backwardPass = true;        // extend the tracks back from the last frame to the first
    bool refineAgainstSeeds = true;  // see FeatureTracker::Settings::refineAgainstSeeds
    LensDistortion::LensModel lens;  // the lens given, if any (see FeatureTracker::Settings::lens)
    bool estimateLens = false;  // the lens is unknown (see FeatureTracker::Settings::estimateLens)
    int workers = 0;            // workers of the job's parallel runs; 0: every processor
    Log::Sink log;              // the job's diagnostic lines; silent by default

    SeedSettings seedingOf(double frame) const { return seedingAt ? seedingAt(frame) : seeding; }
    StepSettings steppingOf(double frame) const {
        return steppingAt ? steppingAt(frame) : stepping;
    }
    bool validating() const { return validation != TrackValidation::eNone; }
    // False with the first fault found in why (when given). The keyed
    // settings are checked where they are read, at their frame; only the
    // fixed ones (seeding, stepping without seedingAt, steppingAt) here.
    bool check(std::string* why) const;
};

struct SolveOptions {
    int32_t firstFrame = 0;
    int32_t lastFrame = -1;  // -1: the last camera
    CameraMotion motion = CameraMotion::eFree;
    FocalLengthType focal = FocalLengthType::eUnknownConstant;
    bool focalKeyed = false;           // a known focal length that changes over the clip
    double focalLengthPixels = -1.0;   // the given focal length, every frame without an entry
    std::map<double, double> focalAt;  // the given focal length of a frame, in pixels
    Accuracy accuracy = Accuracy::eLow;
    double keyframeSeparation = 0.3;  // keyframes share at least 1 - this of their tracks
    bool setReferenceFrame = false;
    double referenceFrame = 0.0;  // with setReferenceFrame; within first..last
    bool tripletInitialisation = false;
    LensType lens = LensType::eNone;
    LensDistortion::LensModel lensModel;  // the given lens, unless eNone
    int32_t views = 1;
    bool constantInterAxialDistance = false;  // with several views
    bool constantInterAxialConvergence = false;
    int workers = 0;  // 0: every processor
    Log::Sink log;

    bool rotationOnly() const { return motion == CameraMotion::eRotationOnly; }
    // The fewest frames with tracks a solve starts from: a camera that only
    // turns is fixed by two, the initialisation of a free one takes three.
    int fewestFrames() const { return rotationOnly() ? 2 : 3; }
    // One focal length for the clip.
    bool constantFocal() const;
    // A focal length is given to start from (and, when known, kept).
    bool focalGiven() const;
    // No focal length is given, or every one given is a positive number of
    // pixels.
    bool givenFocalsArePositive() const;
    bool check(std::string* why) const;

    // The lens and focal rules of the choices, one each; the static forms
    // serve a caller that holds the lens choice alone.
    static bool lensGiven(LensType type) { return type != LensType::eNone; }
    // The solve refines the lens, and its result replaces the one given.
    static bool lensRefined(LensType type) {
        return type == LensType::eRefineKnown || type == LensType::eUnknown;
    }
    bool lensGiven() const { return lensGiven(lens); }
    bool lensRefined() const { return lensRefined(lens); }
    // The focal length given is kept, not refined.
    bool focalKnown() const { return focal == FocalLengthType::eKnown; }
};

// Whether a lens's denominators stay positive out to one normalised unit
// from its centre (half the frame's longer side): where one reaches 0 the
// lens maps a captured position to infinity. False with why (when given).
bool checkLens(const LensDistortion::LensModel& lens, std::string* why);

// Why a job did not do its work. A refused job checked its options and did
// nothing; the other kinds are the solver's.
struct ClipFailure {
    enum Kind {
        eNone,
        eRefused,          // an options record was refused: text is the reason
        eTripletInit,      // the three-frame initialisation failed
        eSolve,            // the solve failed as a whole
        eCalculateCamera,  // a camera could not be calculated (at frame)
        eOptimiseCamera,   // a camera could not be refined (at frame)
        eLensModel,        // the lens estimation failed
        eUnknown,          // a stage answered false, or the result was not finite
        eOther             // any other failure the user is shown: text is its message
    };
    Kind kind = eNone;
    double frame = 0.0;  // of eCalculateCamera, eOptimiseCamera and a keyed refusal
    std::string text;    // the solver's reason, or the refusal's

    explicit operator bool() const { return kind != eNone; }
};

inline std::ostream& operator<<(std::ostream& os, const ClipFailure& f) {
    return os << f.text;
}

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
    bool interrupted = false;     // the tracking stopped at the user's request
    ClipFailure failure;          // why the job stopped short (refused, or not solved)
    bool metric = false;          // upgraded to a metric frame
    double focalDeviation = 0.0;  // relative deviation of the refined focal length
    std::vector<int> keyframes;   // frames, in scene order
    double rmsReprojectionError = 0.0;
    int referenceFrame = -1;
    double focalLengthPixels = 0.0;  // of the reference camera; NaN without one
};

class ClipSession;
class FrameSource;

// Tracks a clip into a scene one frame at a time, through a clip session
// without a backward pass: for callers that hold each frame's luma only
// while it is added. Every new feature starts a track that stays invalid
// until the motion-model validation of a later frame accepts it.
class ClipTracker {
public:
    ClipTracker(Scene& scene, const TrackingOptions& options);
    ~ClipTracker();
    ClipTracker(const ClipTracker&) = delete;
    ClipTracker& operator=(const ClipTracker&) = delete;

    // Adds the next frame's camera from its luma (white 1.0, the size of the
    // clip), tracks the previous camera into it, validates and seeds.
    Camera* addFrame(KvTexture<PixelSingleF>& grey, double frame);
    // After the last frame: deletes every rejected track, releases the
    // images and records the tracks per frame.
    void finish(ClipSummary& summary);

    const ClipTimings& timings() const;

private:
    class HeldFrame;
    Scene& scene;
    std::unique_ptr<HeldFrame> held;
    std::unique_ptr<ClipSession> session;
    bool started = false;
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
