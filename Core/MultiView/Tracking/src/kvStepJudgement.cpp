#include "kvStepJudgement.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <list>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"

namespace Halden {
namespace MultiView {

namespace {

// A step on which at least kCutShare of the positions the anchors judged,
// and at least kCutLeast of them, matched their seeds' windows poorly shows
// another picture or a blurred one. The window a track is carried onto
// there often passes the template check (a like texture a few pixels off),
// never the seed's closer one. Measured on the rendered clips (free,
// rotating, dolly and zoom paths at two sizes, a flicker, a fast camera, a
// moving box, a distorting lens): no step with 40 judged had more than 0.61
// of them misfit; at every cut to other scenes, or to the same one from far
// along its path, 0.98 or more of over a hundred did. Fewer judged tell
// little: on a fast clip the backward pass's few extended tracks misfit on
// up to 0.86 of 20 to 40, and a zoom's frames are not judged at all.
const double kCutShare = 0.9;
const std::size_t kCutLeast = 40;

// A cut to the same room seen from elsewhere (a turning camera half a metre
// aside, a zoom) misfits fewer: the look-alike texture a track lands on
// matches some seeds' windows, and 0.89 of them misfit. What gives it away
// is the step itself: nearly every track jumps, its step departing from its
// step before by more than a hundredth of the frame's width, where a camera
// moves smoothly from frame to frame. Rendered clips (the paths above, 480
// to 1280 pixels wide): at most 0.03 of 40 or more tracks jumped on one
// step, 0.33 on the fast ones (9 times the pace); at such cuts 0.82 to 1.0
// did, also where a zoom the tracker follows leaves them unjudged. A jump
// while most windows misfit is a cut whatever the two pictures' likeness: a
// camera bumped the same distance keeps its seeds' windows. Most misfit on
// no other step where most tracks jumped (0.61 at most on the fast clips).
const double kJumpShare = 0.75;
const double kMostMisfit = 0.5;
const double kJumpWidth = 0.01;

}  // namespace

StepKind classifyStep(const StepEvidence& e, const std::function<bool()>& samePicture,
                      const std::function<bool()>& suddenBlur, bool mayStartRun) {
    const bool judgedEnough = e.judged >= kCutLeast;
    const bool misfitting = judgedEnough && double(e.misfits) >= kCutShare * double(e.judged);
    const bool jumping =
        e.followed >= kCutLeast && double(e.jumps) >= kJumpShare * double(e.followed);
    if (!misfitting && !jumping) return StepKind::Plain;
    // Computed once, and only where the answer decides.
    int same = -1, blurred = -1;
    auto isSame = [&] {
        if (same < 0) same = samePicture() ? 1 : 0;
        return same == 1;
    };
    auto isBlurred = [&] {
        if (blurred < 0) blurred = suddenBlur() ? 1 : 0;
        return blurred == 1;
    };
    if (jumping && (!judgedEnough || double(e.misfits) >= kMostMisfit * double(e.judged))) {
        // Unjudged (under a zoom) a jump is a cut only into another picture:
        // a camera bumped keeps the picture. Judged, it is a cut unless the
        // frame is the same picture suddenly blurred, as a bump blurs it.
        if (!isSame()) return StepKind::Cut;
        if (judgedEnough && !(mayStartRun && isBlurred())) return StepKind::Cut;
    }
    if (misfitting) {
        if (!isSame()) return StepKind::Cut;
        if (mayStartRun && isBlurred()) return StepKind::SuddenBlur;
    }
    return StepKind::Plain;
}

double jumpLimit(const Camera& camera) {
    return kJumpWidth * (double(camera.window.x1) - double(camera.window.x0) + 1.0);
}

bool positionBefore(const Feature& feature, const Camera& previous, const Camera& current,
                    GmVec2& before) {
    if (!feature.track || !feature.isMeasured()) return false;
    const std::list<Feature*>& list = feature.track->features;
    const bool forward = current.frame > previous.frame;
    // A feature tracked into previous ends its track's list on the side it
    // was tracked towards.
    if (list.size() < 2 || (forward ? list.back() : list.front()) != &feature) return false;
    const Feature* g = forward ? *std::next(list.rbegin()) : *std::next(list.begin());
    const double frame = previous.frame - (current.frame - previous.frame);
    if (!g->camera || g->camera->view != previous.view || g->camera->frame != frame) return false;
    if (!g->isMeasured()) return false;
    before = g->position;
    return true;
}

bool jumped(const GmVec2& before, const GmVec2& from, const GmVec2& to, double limit) {
    const double x = (double(to.x) - double(from.x)) - (double(from.x) - double(before.x));
    const double y = (double(to.y) - double(from.y)) - (double(from.y) - double(before.y));
    return std::hypot(x, y) > limit;
}

bool medianStep(std::vector<GmVec2> steps, GmVec2& median) {
    if (steps.empty()) return false;
    const auto middle = steps.begin() + std::ptrdiff_t(steps.size() / 2);
    std::nth_element(steps.begin(), middle, steps.end(),
                     [](const GmVec2& a, const GmVec2& b) { return a.x < b.x; });
    median.x = middle->x;
    std::nth_element(steps.begin(), middle, steps.end(),
                     [](const GmVec2& a, const GmVec2& b) { return a.y < b.y; });
    median.y = middle->y;
    return true;
}

}  // namespace MultiView
}  // namespace Halden
