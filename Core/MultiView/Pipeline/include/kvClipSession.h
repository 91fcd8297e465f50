#ifndef KV_CLIP_SESSION_H
#define KV_CLIP_SESSION_H

// One clip job: the detector, the tracker and the solver run over a scene,
// with the frames from a FrameSource. The forward and backward passes, the
// secondary views, the seeding and the validation live here once; the bench
// and the effect configure a session and read its summary.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "kvClipPipeline.h"
#include "kvFrameSource.h"

class KvProgressI;

namespace Halden {
namespace Memory {
class HeapReuseScope;
}
namespace MultiView {

class Camera;
class FeatureDetector;
class FeatureTrack;
class GradientTracker;
class KLTFeatureDetector;
class Scene;
class SolverRun;

class ClipSession {
public:
    typedef std::function<std::unique_ptr<SolverRun>(Scene*, bool nodal)> SolverFactory;

    ClipSession(Scene& scene, FrameSource& source, const TrackingOptions& options);
    // With the run's control and its events beside the frames.
    ClipSession(Scene& scene, FrameSource& source, RunControl& control, TrackingEvents& events,
                const TrackingOptions& options);
    // A session that only solves: it reads no frames.
    explicit ClipSession(Scene& scene);
    ~ClipSession();
    ClipSession(const ClipSession&) = delete;
    ClipSession& operator=(const ClipSession&) = delete;

    // ---- Tracking, step by step (a host that drives the frames) ----
    // Each step first checks the options (the fixed ones once, the keyed
    // ones at the frame they are read for); a refused one is kept in
    // failure() and that step and every later one but end() do nothing.
    // Drops the tracks to be tracked again and the untracked features, and
    // makes the cameras of frames first..last of every view.
    void begin(double first, double last);
    // Makes the cameras of frames first..last of every view that are missing.
    void addCameras(double first, double last);
    // Prepares the first frame's cameras and seeds its principal view.
    void keyFrame();
    // Tracks frame - 1 into frame, validates and seeds.
    void forward(double frame);
    // Between the passes, at the last frame: the judgement of the forward
    // pass (rejected tracks that end before it go).
    void betweenPasses();
    // Extends the tracks of frame + 1 back into frame.
    void backward(double frame);
    // The end of a run: the rejected (or, without validation, untracked)
    // data goes, and no camera keeps its images. The cameras of frames a
    // stopped forward pass never reached go too, unless they hold features:
    // the scene's cameras are the frames analysed.
    void end();

    // ---- The whole run ----
    // keyFrame, the forward pass, betweenPasses and the backward pass (when
    // asked for) and end, with progress and interruption from the run's
    // control. Stops short when interrupted or refused; the summary says so.
    void track(ClipSummary& summary);
    // The frame the run reached (where an interrupted or failed run stopped).
    double frameReached() const { return reached; }
    // Why the tracking was refused; empty while it is not.
    const ClipFailure& failure() const { return refusal; }

    // ---- The solve ----
    // Solves the cameras of the tracked scene. Refused options, a stage that
    // fails (throwing a user exception, or answering false) and a result
    // that is not finite leave solved false with summary.failure saying
    // why; any other exception passes through.
    void solve(const SolveOptions& options, KvProgressI* progress, ClipSummary& summary);
    // The solver of the solve; the sequential one unless set.
    SolverFactory solverFactory;

    const TrackingOptions& options() const { return settings; }
    GradientTracker& tracker() { return *tracker_; }
    KLTFeatureDetector& detector() { return *detector_; }
    const ClipTimings& timings() const { return time; }

    // Seeds the camera as the frame's settings say and starts the new tracks.
    void seed(double frame, Camera* camera);

private:
    // The solve's stages; a failure throws the solver's user exception.
    void runSolve(const SolveOptions& options, KvProgressI* progress, ClipSummary& summary);
    // The detector's corners found ahead of the seeding that uses them.
    struct Found;
    // False once the options are refused (then kept in refusal).
    bool accepted();
    // The keyed settings at the frame into at; false when they are refused
    // there (kept in refusal, with the frame).
    bool seedingAt(double frame, SeedSettings& at);
    bool steppingAt(double frame, StepSettings& at);

    // The detector's parameters for seeding the camera (null: none yet).
    void configure(const SeedSettings& at, const Camera* camera);
    void seed(double frame, const SeedSettings& at, Camera* camera, Found* found);
    std::vector<FeatureTrack*> startNewTracks(Camera* camera, bool startValid);
    void applyMatte(Camera* camera, double frame);
    // The texels of the matted camera's gradient the matte took on a recent
    // frame of the pass and has left (into vacated), and the features that
    // area is owed out of `features`; notes what it takes now.
    double findVacated(double frame, int32_t features);
    // Moves takenOn with the scene behind the matte from the frame last
    // seeded, one frame away, to this one; restarts it otherwise.
    void followScene(double frame, const Camera* camera);
    // Seeds the vacated area up to its share, counting the tracks on it and
    // the seeds from `before` on.
    void fillVacated(Camera* camera, double share, std::size_t before, Found* found);
    void trackSecondaryViews(Camera* camera, double frame, bool backwards);
    void removeRejected(bool all);
    // The work given to the motion model's fit to run beside its serial
    // refinement: the detection's image part (forward) and, within track(),
    // the next frame's luma and images.
    std::function<void()> besideRefinement(Camera* camera, double next, const SeedSettings* seeding,
                                           Found& found);
    void prepareAhead(double frame);
    // True when the camera's images were made ahead of its step (rethrowing
    // the failure of that read); the read ahead is used up either way.
    bool madeAhead(const Camera* camera);

    // From begin to end, a frame's freed images serve the next frame's;
    // first here, so that the session's own buffers are kept no longer.
    std::unique_ptr<Memory::HeapReuseScope> reuse;
    Scene& scene;
    std::unique_ptr<FrameSource> noFrames;  // the source of a session that only solves
    FrameSource& source;
    // No control and no events unless handed in.
    static RunControl& noControl();
    static TrackingEvents& noEvents();
    RunControl* control = &noControl();
    TrackingEvents* events = &noEvents();
    TrackingOptions settings;
    bool checked = false;  // the fixed options passed their check
    ClipFailure refusal;
    std::unique_ptr<KLTFeatureDetector> detector_;
    std::unique_ptr<GradientTracker> tracker_;
    double first = 0.0, last = 0.0, reached = 0.0;
    double forwardReached = -1.0;  // the last frame the forward pass tracked into
    // The camera whose analysis gradient the last applied matte masks, and
    // the texels of that gradient the matte took: detection and seeding
    // keep off those, not off every zero gradient of a flat picture.
    const Camera* mattedCamera = nullptr;
    KvTexture<unsigned char, unsigned char> matteTaken;
    // The matte last fetched, as the source gave it, and its frame.
    KvTexture<PixelSingleF> lastMatte;
    double lastMatteFrame = 0.0;
    // Per texel of matteTaken: the last frame of the pass it was taken on
    // (-inf: never), and those of them vacated on the frame being seeded.
    std::vector<double> takenOn, movedOn;
    double takenFrame = 0.0;
    double driftX = 0.0, driftY = 0.0;  // motion not yet moved by (under a texel)
    int takenBox[4] = {0, 0, -1, -1};   // the texels taken on takenFrame: x0, y0, x1, y1
    KvTexture<unsigned char, unsigned char> vacated;
    // Only the whole run reads a frame ahead of its step: a host that drives
    // the steps may move anywhere between them.
    bool readAhead = false;
    // The principal camera whose images were made ahead of its step, and the
    // failure of that read, raised by the step that needs the frame.
    const Camera* aheadCamera = nullptr;
    std::exception_ptr aheadFailure;
    ClipTimings time;
};

// Solves a tracked scene without a session's frames (the bench's solve of a
// scene it tracked): fills the solve's part of the summary; a failure
// (expected or raised by the solver) leaves solved false with its text.
void solveClip(Scene& scene, const SolveOptions& options, ClipSummary& summary);

}  // namespace MultiView
}  // namespace Halden

#endif
