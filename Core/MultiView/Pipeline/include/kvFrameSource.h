#ifndef KV_FRAME_SOURCE_H
#define KV_FRAME_SOURCE_H

// Where a clip job's frames come from: files for the bench, the host's clips
// for the effect. The session asks for each image when it needs it, in the
// order the tracking reads them. The run's control and its events are
// interfaces of their own, handed to the session beside the frames.

#include <vector>

#include "kvPixel.h"
#include "kvRect.h"
#include "kvTexture.h"

namespace Halden {
namespace MultiView {

class FeatureTrack;

class FrameSource {
public:
    virtual ~FrameSource() = default;

    // Views of the clip (the first is the principal one).
    virtual int views() const { return 1; }
    // The frame's window, in the analysis pixels the cameras are made with.
    virtual KvRectI window() const = 0;
    // The mean render scale and the pixel aspect ratio the frames come at.
    virtual float renderScale() const { return 1.0f; }
    virtual float pixelAspect() const { return 1.0f; }
    // The luma of the frame of the view, white 1.0, at the render scale:
    // scratch filled, or an image the source holds; throws when it cannot be
    // read.
    virtual KvTexture<PixelSingleF>& luma(int view, double frame,
                                          KvTexture<PixelSingleF>& scratch) = 0;
    // The frame's matte: 0 where nothing may be seeded or tracked; false
    // without one.
    virtual bool matte(double, KvTexture<PixelSingleF>&) { return false; }
};

// The whole run's progress and the user's stop (ClipSession::track).
class RunControl {
public:
    virtual ~RunControl() = default;

    // The run's share done, 0 to 1.
    virtual void progress(float) {}
    // Asked between frames; true stops the run.
    virtual bool interrupted() { return false; }
};

// What the tracking tells its caller as it goes.
class TrackingEvents {
public:
    virtual ~TrackingEvents() = default;

    // Called before the images of a frame step are read; may throw to stop
    // the job (the render scale changed, say).
    virtual void beginFrame(double) {}
    // The tracks just started at the frame (to colour them, say).
    virtual void seeded(double, const std::vector<FeatureTrack*>&) {}
    // After tracks were deleted in bulk, before any new one is made.
    virtual void tracksDeleted() {}
    // The frame the run is at, before it is tracked.
    virtual void showing(double) {}
    // The run stopped at the user's request.
    virtual void stopped() {}
};

}  // namespace MultiView
}  // namespace Halden

#endif
