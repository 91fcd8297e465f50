#ifndef KV_GRADIENT_TRACKER_H
#define KV_GRADIENT_TRACKER_H

#include <atomic>
#include <memory>
#include <vector>

#include "kvFeatureTrack.h"
#include "kvFeatureTracker.h"
#include "kvGmVec.h"
#include "kvMultiThreader.h"
#include "kvStepJudgement.h"
#include "kvTrackAnchor.h"

namespace Halden {
namespace MultiView {

class Camera;
class Feature;
class FeatureTrack;
class Scene;

// Carries every live track of one camera into the next by coarse-to-fine
// translation alignment over the two cameras' image pyramids, on all
// processors, and verifies each new position against its track's template.
// The first camera is simply the one tracked from: the backward pass passes
// the later camera first.
//
// The workers take small runs of the candidates (one per track) from a
// shared counter, so that a worker the system holds back leaves its share to
// the others; each accepted feature goes to its candidate's slot, and the
// slots are appended to the current camera in candidate order, so the
// result is the same on any number of workers.
class GradientTracker : public FeatureTracker, public Halden::Thread::Forker<GradientTracker> {
public:
    GradientTracker(Scene* scene, FeatureDetector* detector, const Settings& settings = Settings());
    ~GradientTracker() override;

    // Throws NullPointer ("camera1" / "camera2") for a missing camera and
    // BadValue when a camera to be tracked has no pyramids.
    void track(Camera* previous, Camera* current) override;

    // The share of one worker (run through Forker::run): the changes of
    // scale around the candidates, and their tracking.
    void scaleWorker(Camera* previous, Camera* current, const std::vector<Feature*>& candidates);
    void trackWorker(Camera* previous, Camera* current, const std::vector<Feature*>& candidates);
    // How one candidate's step went: how the track's anchor judged the new
    // position, and the position the alignment reached in current (refined
    // against the seed where that succeeded), whether or not the checks
    // accepted it; aligned is false when no alignment ran.
    struct StepResult {
        TrackAnchors::Judgement judgement = TrackAnchors::Judgement::None;
        bool aligned = false;
        GmVec2 position;
    };
    // The new feature of one candidate, linked to the track and in no
    // camera list, or null after deleting a rejected one. stepScale: how
    // much larger the picture around the feature is expected in current;
    // the reference is read scaled by it. result (when given) gets how the
    // step went.
    // picture (when given) stands for feature's camera: its images are the
    // ones aligned from; startAt (when given) is where in current, in window
    // pixels, the alignment starts instead of the feature's own position.
    // place (when given) is where the new feature goes in track's list, as
    // firstFeaturesOf found it.
    Feature* trackFeature(FeatureTrack* track, Feature* feature, Camera* current,
                          float stepScale = 1.0f, StepResult* result = nullptr,
                          const Camera* picture = nullptr, const GmVec2* startAt = nullptr,
                          const FeatureTrack::Place* place = nullptr);

    // How far from a feature, in the camera's analysis image pixels, a
    // track's window on the finest level reads texels: a matte eroded by
    // this keeps every accepted window off masked pixels. 0 without a
    // pyramid.
    float windowReach(const Camera& camera) const;
    // The radius of a track's window on a level w pixels wide: its samples
    // lie at the feature plus (i, j) for |i|, |j| up to it, and it grows with
    // the level's width from 720 pixels.
    static int windowRadius(int w, int32_t patchRadius);

    // The settings' refineAgainstSeeds: whether each new position of a
    // track with a template is also refined against its seed's window (see
    // TrackAnchors), on both passes: the error then does not grow with the
    // track's age, and the rendered clips solve closer on nearly every
    // measure. A track whose window, at its seed's scale and under any
    // warp, matched the seed's poorly on nearly every frame judged is ended
    // and marked not valid: its seed saw no point. A step on which nearly
    // every judged window matched its seed's poorly shows another picture
    // or a blurred one. Another picture (the two frames unlike on a coarse
    // level) is a cut: only the tracks whose window still matched their
    // seed's, and whose step kept to the one before, are extended into
    // current, and the others stay as they were before the step. So is a
    // step on which nearly every track jumped off the way it came while
    // most windows misfit, however alike the two pictures (or, unjudged
    // under a zoom, into another picture); and the step out of a blurred
    // run is told so against the sharp frame before it. A sudden blur (the
    // picture alike, its fine detail gone) starts a run of blurred frames,
    // into which the tracks from before it are carried wherever the
    // alignment put them.

private:
    std::vector<Feature*> trackedFeatures;  // per candidate, null when rejected
    // Per candidate, its track's first feature on the camera tracked into,
    // found before the step: a candidate whose track has one is skipped;
    // and where a new feature of that camera goes in the track's list.
    std::vector<Feature*> reached_;
    std::vector<FeatureTrack::Place> places_;
    TrackAnchors anchors;  // the seeds' windows that new positions are refined against
    std::atomic<int> nextCandidate{0};
    // Per candidate, the scale its step's reference is read at (see track),
    // and the fit it comes from: the previous step's tracks and their
    // weights, the logarithm of the scale around each candidate.
    std::vector<float> stepScales_;
    // How much brighter the camera tracked into is than the one tracked
    // from (a flicker, a change of exposure), or 1: the reference windows
    // are compared at the current camera's brightness. Set by track.
    float exposure_ = 1.0f;
    std::vector<GmVec2> stepFrom_, stepTo_;
    std::vector<double> stepWeight_, logScales_;
    // Per candidate, how its anchor judged the step, and what the track was
    // before it: a step found to be a cut undoes what it did to the tracks.
    // Where the track was one step before previous (when before), and
    // whether the step departed from that one's by a jump.
    struct Outcome {
        StepResult step;
        bool valid = false;
        float meanScore = 0.0f;
        bool before = false, jumped = false;
        GmVec2 positionBefore;
    };
    // The blurred frame the last step carried the tracks into, or null; the
    // sharp frame before the run of blurred frames (compared, never read)
    // and its picture, kept until the run ends: the step out of the run
    // aligns from that picture, since windows aligned from a blurred one
    // into a sharp one land pixels off.
    const Camera* blurredInto_ = nullptr;
    const Camera* sharpSource_ = nullptr;
    int blurredRun_ = 0;        // frames carried into in the run
    double sharpDetail_ = 0.0;  // the sharp frame's fine detail
    std::unique_ptr<Camera> sharpPicture_;
    bool leavingBlur_ = false;  // this step aligns from sharpPicture_
    int coarsestLevel(const Camera& P, const Camera& C) const;
    GmVec2 alignCoarseToFine(const Camera& P, const Camera& C, const GmVec2& base, GmVec2 d,
                             int top, float stepScale) const;
    Feature* extendTrack(FeatureTrack* track, Camera* current, const GmVec2& position,
                         const FeatureTrack::Place* place) const;
    void expectStepScales(Camera* previous, Camera* current,
                          const std::vector<Feature*>& candidates);
    void trackCandidates(Camera* previous, Camera* current,
                         const std::vector<Feature*>& candidates);
    StepEvidence weighStep(const Camera& current, const std::vector<Feature*>& candidates);
    void judgeStep(Camera* previous, Camera* current, const std::vector<Feature*>& candidates,
                   bool inRun, const StepEvidence& evidence);
    void startBlurredRun(const Camera& sharp, double detail);
    void endBlurredRun();
    void carryThroughBlur(Camera* current, const std::vector<Feature*>& candidates);
    void endAtCut(const std::vector<Feature*>& candidates);
    std::vector<Outcome> outcomes_;
};

}  // namespace MultiView
}  // namespace Halden

#endif
