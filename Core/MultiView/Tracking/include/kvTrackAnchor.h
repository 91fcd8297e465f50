#ifndef KV_TRACK_ANCHOR_H
#define KV_TRACK_ANCHOR_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kvGmVec.h"

namespace Halden {
namespace MultiView {

class Camera;
class Feature;
class FeatureTrack;

// Frame-to-frame steps each carry a small error, and a track inherits all
// of them: its position drifts with its age. An anchor keeps the window its
// track's seed saw (on the finest pyramid level, read through the same
// bilinear filter as every later image) and refines each new position by
// an affine warp with a gain and an offset against it, so that the error
// stays that of one alignment whatever the age. On a frame zoomed well out
// from the seed's (by the step scales the tracker followed) the seed's
// window is blurred as that frame's pixels blur it. The warp starts from the
// one the previous frame ended with: the window's shape changes slowly, and
// a start far from it could settle on a wrong minimum.
//
// prepare runs alone between the tracker's steps; refine runs on the
// workers, each call touching only its own track's anchor.
class TrackAnchors {
public:
    // How a step's refinement judged a position against its seed's window:
    // not at all (no anchor, under a zoom, over a matte, a failed fit), or
    // whether the window matched the seed's. Lost: a misfit that also
    // judged the track lost.
    enum class Judgement : uint8_t { None, Fit, Misfit, Lost };

    // Half the side of an anchor's window in pixels of the finest level,
    // for a level w pixels wide.
    static int radiusFor(int w, int32_t patchRadius);

    // Before a step from previous to current: forgets the anchors of tracks
    // that no longer reach previous and takes one for every candidate in
    // previous that is its track's seed, has a template and whose window
    // reads no pixel a matte masks. Only a step to another frame of the same
    // view refines; any other step leaves the anchors as they are. The
    // anchor's warp follows the frames in one direction: a track the
    // backward pass extends from its seed starts it again from there.
    void prepare(const std::vector<Feature*>& candidates, const Camera& previous,
                 const Camera& current, int32_t patchRadius);
    // Refines position (pixels of current's finest pyramid level) against
    // the track's anchor. False, position unchanged, when the step does not
    // refine, the track has no anchor, the warp leaves the image, does not
    // converge, matches the seed's window poorly (a correlation below about
    // 0.95), strays more than a pixel from the start or distorts the
    // window by more than a factor of two, or reads a pixel a matte masks
    // (where the analysis gradient is zero, as the template check reads
    // it). stepScale: the change of scale the tracker expected from the
    // previous frame, which the warp's start takes. mismatched (when given)
    // is set where the track is judged lost: on this frame and on more than
    // four in five of those at the seed's scale whose fit converged, the
    // window, warped as well as it can be, matched the seed's poorly. Under
    // a zoom the seed's blurred window is a model of the frame's and its
    // misfit partly the model's: those frames are not judged. It stays
    // false for every other failure. judgement (when given) gets how this
    // frame was judged.
    bool refine(const FeatureTrack* track, const Camera& current, GmVec2& position,
                float stepScale = 1.0f, bool* mismatched = nullptr, Judgement* judgement = nullptr);

    std::size_t size() const { return anchors_.size(); }

private:
    struct Anchor {
        const Feature* seed = nullptr;
        double seedFrame = 0.0;
        int radius = 0;
        std::vector<float> samples;             // (2 (radius + margin) + 1)^2, row by row
        double warp[4] = {1.0, 0.0, 0.0, 1.0};  // x = p + warp (i, j), row-major
        double zoom = 1.0;      // the product of the step scales since the seed, in that direction
        bool backward = false;  // the direction warp follows
        // Frames at the seed's scale whose fit judged the position, and
        // those among them the seed's window matched poorly, both passes.
        int judged = 0, mismatches = 0;
        // The unblurred template's sum and sum of squares, once a fit has
        // taken them: that template is the seed's window on every frame.
        bool sharpSummed = false;
        double sharpSum = 0.0, sharpSquares = 0.0;
        uint64_t step = 0;  // the last of prepare's steps whose candidates held the track
    };
    // The anchor of seed f on previous (s its level scale), false where its
    // window leaves the level or reaches a matte.
    static bool makeAnchor(const Feature& f, const Camera& previous, float s, int radius,
                           bool backward, Anchor& a);

    std::unordered_map<const FeatureTrack*, Anchor> anchors_;
    uint64_t step_ = 0;  // prepare's steps that refine, counted
    bool refining_ = false;
};

}  // namespace MultiView
}  // namespace Halden

#endif
