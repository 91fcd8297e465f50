#ifndef KV_STEP_JUDGEMENT_H
#define KV_STEP_JUDGEMENT_H

#include <cstddef>
#include <functional>
#include <vector>

#include "kvGmVec.h"

namespace Halden {
namespace MultiView {

class Camera;
class Feature;

// What the tracks showed on one step along a view's frames: how their new
// windows matched their seeds', and how their steps kept to the ones before.
struct StepEvidence {
    // Positions the anchors judged against their seeds' windows, and those
    // among them that misfit.
    std::size_t judged = 0, misfits = 0;
    // Aligned tracks whose step before this one (as long) is known, and
    // those among them whose step departed from it by more than jumpLimit.
    std::size_t followed = 0, jumps = 0;
};

// What a step is taken for. At a cut the tracks end; a sudden blur starts a
// run of blurred frames the tracks are carried through.
enum class StepKind { Plain, Cut, SuddenBlur };

// How the tracker treats the step the evidence describes. samePicture: the
// two frames' pictures correlate on a coarse level. suddenBlur: the frame
// stepped into lost most of the previous one's fine detail; asked only
// where it decides, since it reads the finest level of both. mayStartRun:
// false on the step out of a run, which is never another run's start.
StepKind classifyStep(const StepEvidence& evidence, const std::function<bool()>& samePicture,
                      const std::function<bool()>& suddenBlur, bool mayStartRun);

// The least departure of a track's step from its step before, in window
// pixels of camera, that counts as a jump: a share of the frame's width.
double jumpLimit(const Camera& camera);

// The position of feature's track in the frame one step before previous
// along its view, the step as long as the one from previous to current;
// false when the track has no measured position there or feature is not
// the track's end on the side it is tracked towards.
bool positionBefore(const Feature& feature, const Camera& previous, const Camera& current,
                    GmVec2& before);

// Whether a track at `from` that came from `before` and is aligned to `to`
// jumped: its step departs from the one before by more than limit.
bool jumped(const GmVec2& before, const GmVec2& from, const GmVec2& to, double limit);

// The median of the steps' x and of their y; false for none.
bool medianStep(std::vector<GmVec2> steps, GmVec2& median);

}  // namespace MultiView
}  // namespace Halden

#endif
