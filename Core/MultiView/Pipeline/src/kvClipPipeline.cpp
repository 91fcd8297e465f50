/*
 * Lets a caller push a clip in one image at a time, though the session underneath pulls its images
 * from a source. addFrame lends the image to a one-frame source and steps the session; finish,
 * called last, ends the pass and fills the summary.
 */
#include "kvClipPipeline.h"

#include "kvClipSession.h"
#include "kvFeature.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"

namespace Halden {
namespace MultiView {

// The one frame the tracker was just handed.
class ClipTracker::HeldFrame final : public FrameSource {
public:
    // Corners are inclusive: a 1920 wide image spans 0 to 1919.
    KvRectI window() const override { return KvRectI(0, 0, width - 1, height - 1); }
    KvTexture<PixelSingleF>& luma(int, double, KvTexture<PixelSingleF>&) override { return *frame; }

    KvTexture<PixelSingleF>* frame = nullptr;
    int width = 0, height = 0;
};

ClipTracker::ClipTracker(Scene& s, const TrackingOptions& options) : scene(s), held(new HeldFrame) {
    TrackingOptions o = options;
    // Earlier images are no longer held, so a backward pass could not read them.
    o.backwardPass = false;
    session.reset(new ClipSession(s, *held, o));
}

ClipTracker::~ClipTracker() = default;

const ClipTimings& ClipTracker::timings() const {
    return session->timings();
}

Camera* ClipTracker::addFrame(KvTexture<PixelSingleF>& grey, double frame) {
    held->frame = &grey;
    held->width = grey.width();
    held->height = grey.height();
    if (!started) {
        session->begin(frame, frame);
        session->keyFrame();
        started = true;
    } else {
        // forward tracks from the camera at frame - 1 and throws without one, so after 10 must
        // come 11.
        session->addCameras(frame, frame);
        session->forward(frame);
    }
    held->frame = nullptr;
    // Refused options add no camera, so this can be null.
    return scene.findCamera(0, frame);
}

void ClipTracker::finish(ClipSummary& summary) {
    // Must precede the count, since it deletes rejected tracks.
    session->end();
    summary.tracksPerFrame.clear();
    for (const Camera* c : scene.cameras) {
        int n = 0;
        for (const Feature* f : c->features)
            if (f->track) ++n;
        summary.tracksPerFrame.push_back(n);
    }
    // The caller's read time survives the overwrite.
    const double read = summary.seconds.read;
    summary.seconds = session->timings();
    summary.seconds.read = read;
    summary.failure = session->failure();
}

void solveClip(Scene& scene, const SolveOptions& options, int32_t first, int32_t last,
               ClipSummary& summary) {
    // A range such as 10 to 5 is refused through summary.failure.
    SolveOptions o = options;
    o.firstFrame = first;
    o.lastFrame = last;
    solveClip(scene, o, summary);
}

}  // namespace MultiView
}  // namespace Halden
