// The solver's lens initialisation: a first-order distortion estimated from
// keyframe pairs before the reconstruction starts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvLensDistortionEstimation.h"
#include "kvLog.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvStructureAndMotion.h"
#include "kvTwoViewRelation.h"

namespace Halden {
namespace MultiView {

namespace {

const char* const kSource = "Core/MultiView/src/kvStructureAndMotion";

// Half the first span of first radial terms the estimate searches, and the
// strongest lens it goes on to.
const double kLensSpan = 0.1;
const double kWidestLens = 0.5;

void clearCounters(Scene& scene) {
    for (Camera* c : scene.cameras) c->sharedTrackCount = 0.0;
}

}  // namespace

std::vector<std::pair<Camera*, Camera*>> pairLensKeyframes(Scene& scene,
                                                           const std::vector<Camera*>& keyframes) {
    std::vector<std::pair<Camera*, Camera*>> pairs;
    for (Camera* k : keyframes) {
        clearCounters(scene);
        for (const Feature* f : k->features) {
            if (!f->track) continue;
            for (const Feature* g : f->track->features) {
                Camera* c = g->camera;
                if (c && c->view == k->view && c->frame > k->frame) c->sharedTrackCount += 1.0;
            }
        }
        Camera* partner = nullptr;
        int best = 0;
        for (Camera* c : keyframes)
            if (c->sharedTrackCount > double(best)) {
                best = int(c->sharedTrackCount);
                partner = c;
            }
        if (partner) pairs.emplace_back(k, partner);
    }
    clearCounters(scene);
    return pairs;
}

namespace {

// The twenty pairs that score best, in the order of their scores; a score
// that is not a number ranks below every other.
void keepBestLensPairs(StructureAndMotionSolver& solver,
                       std::vector<std::pair<Camera*, Camera*>>& pairs) {
    std::vector<std::pair<float, size_t>> scores;
    for (size_t i = 0; i < pairs.size(); ++i) {
        TwoViewRelation relation(pairs[i].first, pairs[i].second);
        relation.fit(true, 0.5f);
        scores.emplace_back(float(solver.scorePair(relation)), i);
    }
    // Not a number must not break the ordering the partial sort relies on.
    auto rank = [](float s) { return std::isnan(s) ? -std::numeric_limits<float>::infinity() : s; };
    std::partial_sort(scores.begin(), scores.begin() + 20, scores.end(),
                      [&](const std::pair<float, size_t>& a, const std::pair<float, size_t>& b) {
                          return rank(a.first) > rank(b.first);
                      });
    std::vector<std::pair<Camera*, Camera*>> kept;
    for (size_t i = 0; i < 20; ++i) kept.push_back(pairs[scores[i].second]);
    pairs.swap(kept);
}

// The measured features the two cameras of each pair share, a list per
// pair; the matches are held in owned.
void lensMatches(const std::vector<std::pair<Camera*, Camera*>>& pairs,
                 std::vector<std::unique_ptr<FeatureMatch>>& owned, FeatureMatchPairs& matches) {
    for (const auto& pair : pairs) {
        FeatureMatchList list;
        for (Feature* f1 : pair.first->features) {
            if (!f1->track) continue;
            Feature* f2 = f1->track->getFeature(pair.second);
            if (f2 && f1->isMeasured() && f2->isMeasured()) {
                owned.emplace_back(new FeatureMatch(f1, f2, 0));
                list.push_back(owned.back().get());
            }
        }
        matches.push_back(list);
    }
}

// The first search spans the common lenses. A best at its end is a
// stronger lens, which the search would only report as that end: it goes
// on outwards, a span at a time, while the best stays at the far end.
// Only outwards: a lens at the edge two spans share is the best at the
// near end of the next span as well, and turning back there would search
// the two in turn for ever. Returns the estimate's answer; 1: working
// holds the lens found.
int searchLens(LensModelCalculator& calculator, LensDistortion::LensModel& working,
               FeatureMatchPairs& matches) {
    double low = -kLensSpan, high = kLensSpan;
    int result = calculator.estimateLensDistortion(working, matches, 21, low, high);
    int outwards = 0;  // -1 towards barrel lenses, +1 towards pincushion ones
    while (result == 1) {
        const double k = double(working.coefficient(0));
        const double step = (high - low) / 20.0;
        if (k < low + 0.5 * step && low > -kWidestLens && outwards <= 0) {
            outwards = -1;
            high = low;
            low -= 2.0 * kLensSpan;
        } else if (k > high - 0.5 * step && high < kWidestLens && outwards >= 0) {
            outwards = 1;
            low = high;
            high += 2.0 * kLensSpan;
        } else {
            break;
        }
        LensDistortion::LensModel wider(working);
        if (calculator.estimateLensDistortion(wider, matches, 21, low, high) != 1) break;
        working = wider;
    }
    return result;
}

}  // namespace

bool StructureAndMotionSolver::initialiseLensDistortion(LensDistortion::LensModel& lens,
                                                        KvProgressI* progress) {
    LensDistortion::LensModel working;
    working.centreX = working.centreY = 0.0f;
    working.asymmetricX = working.asymmetricY = 0.0f;
    working.squeeze = 1.0f;
    working.coefficients.assign(1, 0.0f);
    working.anamorphic = false;
    if (lens.anamorphic) {
        working.anamorphic = true;
        working.squeeze = lens.squeeze;
    }

    std::vector<Camera*> keyframes;
    int counted = 0;
    for (Camera* c : scene->cameras) {
        if (!(c->frame >= double(settings.firstFrame) && c->frame <= double(settings.lastFrame)) ||
            !c->keyframe || c->features.empty())
            continue;
        ++counted;
        for (int32_t v = 0; v < settings.numberOfViews; ++v)
            if (Camera* view = scene->findCamera(v, std::trunc(c->frame)))
                keyframes.push_back(view);
    }
    if (counted < 3)
        throw Exceptions::User::LensModelFailed("unknown()", kSource, __LINE__,
                                                SolverText::insufficientLensKeyframes);

    std::vector<std::pair<Camera*, Camera*>> pairs = pairLensKeyframes(*scene, keyframes);
    if (pairs.size() > 20) keepBestLensPairs(*this, pairs);

    std::vector<std::unique_ptr<FeatureMatch>> owned;
    FeatureMatchPairs matches;
    lensMatches(pairs, owned, matches);

    print(settings.trace, "******************************\n");
    print(settings.trace, "Initialising lens distortion, number of camera matches = %d\n",
          int(pairs.size()));
    LensModelCalculator calculator;
    calculator.interruptor = nullptr;
    calculator.progress = progress;
    calculator.useHomographies = settings.nodal;
    const int result = searchLens(calculator, working, matches);
    if (result == 1) {
        lens = working;
        print(settings.trace, "Lens model: first order distortion = %f\n",
              double(working.coefficient(0)));
    } else {
        print(settings.trace, "Lens distortion estimation failed\n");
    }
    print(settings.trace, "******************************\n");
    return result == 1;
}

}  // namespace MultiView
}  // namespace Halden
