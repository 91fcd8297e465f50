// Correlation matching of a camera pair: the two-view relation's matches
// found by image correlation of the cameras' analysis images instead of by
// shared tracks.

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "kvFeature.h"
#include "kvFeatureMatcher.h"
#include "kvFeatureTracker.h"
#include "kvMultiViewCamera.h"
#include "kvTwoViewRelation.h"

namespace Halden {
namespace MultiView {

namespace {

const double kFundamentalThreshold = double(3.0f / (720.0f * 576.0f));
const double kHomographyThreshold = double(72.0f / (720.0f * 576.0f));

bool holdsPixels(const Camera* camera) {
    return camera && camera->image.pixels && camera->image.width() > 0 &&
           camera->image.height() > 0;
}

// Puts the features of both cameras into analysis-image pixels for the
// matchers and takes them back afterwards. Scaling there and back would
// round every position twice; instead a feature no matcher moved gets its
// saved position back exactly, and only a refined one is scaled back. The
// normalised positions stay those of the window throughout, because the
// guide models and the estimators read them. A failure restores every saved
// position.
class AnalysisPositions {
public:
    AnalysisPositions(Camera* camera1, Camera* camera2) {
        add(camera1);
        if (camera2 != camera1) add(camera2);
        for (Entry& e : entries) {
            e.feature->setPosition(e.position * float(e.camera->imageScale));
            e.scaled = e.feature->position;
            e.feature->normalisedPosition = e.normalised;
        }
        active = true;
    }
    ~AnalysisPositions() {
        if (!active) return;
        for (Entry& e : entries) {
            e.feature->position = e.position;
            e.feature->normalisedPosition = e.normalised;
        }
    }

    // The matchers are done: moved features are scaled back, the others
    // restored.
    void finish() {
        for (Entry& e : entries) {
            if (e.feature->position == e.scaled) {
                e.feature->position = e.position;
                e.feature->normalisedPosition = e.normalised;
            } else {
                e.feature->setPosition(e.feature->position * float(1.0 / e.camera->imageScale));
            }
        }
        active = false;
    }

private:
    struct Entry {
        Feature* feature;
        Camera* camera;
        GmVec2 position, normalised, scaled;
    };

    void add(Camera* camera) {
        for (Feature* f : camera->features)
            if (f)
                entries.push_back(Entry{f, camera, f->position, f->normalisedPosition, GmVec2()});
    }

    std::vector<Entry> entries;
    bool active = false;
};

// A list of matches that is freed unless released.
struct OwnedList {
    FeatureMatchList list;
    ~OwnedList() {
        for (FeatureMatch* m : list) delete m;
    }
};

int32_t searchRadiusFor(const Camera* camera1, float searchFraction) {
    return KvTexelMath::truncToInt(searchFraction * float(camera1->image.width()));
}

// The feature matcher, then the sub-pixel refinement, into out.
void correlate(Camera* camera1, Camera* camera2, std::vector<Feature*>& list1,
               std::vector<Feature*>& list2, int32_t patchRadius, int32_t searchRadius,
               float minCorrelation, bool smooth, bool secondToFirst, const MotionModel* guide,
               FeatureMatchList& out) {
    FeatureMatcher matcher;
    matcher.features1 = &list1;
    matcher.features2 = &list2;
    matcher.patchRadius = patchRadius;
    matcher.searchRadius = searchRadius;
    matcher.minCorrelation = minCorrelation;
    matcher.smooth = smooth;
    matcher.secondToFirst = secondToFirst;
    matcher.motionModel = guide;
    matcher.matches = &out;
    matcher.process(camera1->image, camera2->image);
}

void refine(Camera* camera1, Camera* camera2, int32_t patchRadius, FeatureMatchList& list) {
    SubpixelMatcher subpixel;
    subpixel.patchRadius = patchRadius;
    subpixel.matches = &list;
    subpixel.process(camera1->image, camera2->image);
}

}  // namespace

void TwoViewRelation::matchByCorrelation(int32_t patchRadius, bool smooth, float minCorrelation,
                                         float searchFraction) {
    if (!holdsPixels(camera1) || !holdsPixels(camera2)) return;
    deleteMatches();
    std::vector<Feature*>& list1 = features1 ? *features1 : camera1->features;
    std::vector<Feature*>& list2 = features2 ? *features2 : camera2->features;
    AnalysisPositions positions(camera1, camera2);
    OwnedList found;
    correlate(camera1, camera2, list1, list2, patchRadius, searchRadiusFor(camera1, searchFraction),
              minCorrelation, smooth, true, nullptr, found.list);
    refine(camera1, camera2, patchRadius, found.list);
    positions.finish();
    matches.swap(found.list);
}

void TwoViewRelation::fitByCorrelation(int32_t patchRadius, bool smooth, float minCorrelation,
                                       float searchFraction) {
    if (!holdsPixels(camera1) || !holdsPixels(camera2)) return;
    deleteMatches();
    std::vector<Feature*>& list1 = features1 ? *features1 : camera1->features;
    std::vector<Feature*>& list2 = features2 ? *features2 : camera2->features;
    OwnedList collected;
    {
        AnalysisPositions positions(camera1, camera2);
        correlate(camera1, camera2, list1, list2, patchRadius,
                  searchRadiusFor(camera1, searchFraction), minCorrelation, smooth, false, nullptr,
                  collected.list);
        refine(camera1, camera2, patchRadius, collected.list);
        // Back in window pixels before the fit, so that the refined features'
        // normalised positions are those the estimators expect.
        positions.finish();
    }
    fitCorrelated(collected.list);
}

void TwoViewRelation::fitCorrelated(FeatureMatchList& collected) {
    fundamentalEstimated = false;
    homographyEstimated = false;
    FeatureMatchList fInliers, hInliers;
    fitModels(collected, -1, -1, fInliers, hInliers);

    // The relation keeps the preferred model's inliers; every other
    // collected match is freed, on an outlier list or not.
    const FeatureMatchList& kept = preferFundamental ? fInliers : hInliers;
    const std::unordered_set<const FeatureMatch*> keep(kept.begin(), kept.end());
    FeatureMatchList result(kept.begin(), kept.end());
    for (FeatureMatch*& m : collected)
        if (!keep.count(m)) {
            delete m;
            m = nullptr;
        }
    collected.clear();
    matches.swap(result);
}

void TwoViewRelation::extendMatches(int32_t patchRadius, float minCorrelation,
                                    float searchFraction) {
    if (!holdsPixels(camera1) || !holdsPixels(camera2)) return;
    for (FeatureMatch* m : matches)
        if (m && m->feature1) m->feature1->flags |= uint8_t(Feature::eMarkFlag);
    std::vector<Feature*> unmatched;
    const std::vector<Feature*>& candidates = features1 ? *features1 : camera1->features;
    for (Feature* f : candidates) {
        if (!f) continue;
        if (f->flags & Feature::eMarkFlag)
            f->flags &= uint8_t(~Feature::eMarkFlag);
        else
            unmatched.push_back(f);
    }
    // Matched features outside the candidate list keep no stale mark either.
    for (FeatureMatch* m : matches)
        if (m && m->feature1) m->feature1->flags &= uint8_t(~Feature::eMarkFlag);
    if (unmatched.empty()) return;

    std::unique_ptr<MotionModel> guide;
    if (preferFundamental)
        guide.reset(new FundamentalMatrixMotionModel(fundamentalMatrix, kFundamentalThreshold));
    else
        guide.reset(new HomographyMotionModel(homography, kHomographyThreshold));

    std::vector<Feature*>& list2 = features2 ? *features2 : camera2->features;
    OwnedList found;
    AnalysisPositions positions(camera1, camera2);
    correlate(camera1, camera2, unmatched, list2, patchRadius,
              searchRadiusFor(camera1, searchFraction), 0.9f * minCorrelation, false, false,
              guide.get(), found.list);
    guide.reset();

    // A feature already on a track is not matched again.
    found.list.erase(std::remove_if(found.list.begin(), found.list.end(),
                                    [](FeatureMatch* m) {
                                        if (!m->feature2->track) return false;
                                        delete m;
                                        return true;
                                    }),
                     found.list.end());
    refine(camera1, camera2, patchRadius, found.list);
    positions.finish();
    matches.insert(matches.end(), found.list.begin(), found.list.end());
    found.list.clear();
}

}  // namespace MultiView
}  // namespace Halden
