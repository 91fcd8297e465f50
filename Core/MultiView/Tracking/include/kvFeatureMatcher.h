#ifndef KV_FEATURE_MATCHER_H
#define KV_FEATURE_MATCHER_H

#include <cstdint>
#include <utility>
#include <vector>

#include "kvFeatureMatch.h"
#include "kvImgProc.h"
#include "kvPixel.h"
#include "kvTexture.h"

// Correlation matching of the features of two images, without tracks.
// Every correlation is the zero-mean normalised cross-correlation of two
// (2w + 1)^2 patches centred on whole pixels (a feature's pixel is its
// position truncated toward zero), in single precision. A flat patch has no
// correlation, and a patch is only read where it lies inside its own image.
//
//     FeatureMatcher matcher;
//     matcher.features1 = &list1;
//     matcher.features2 = &list2;
//     matcher.matches = &out;          // new records, owned by out's owner
//     matcher.process(image1, image2);
//     SubpixelMatcher refine;
//     refine.patchRadius = matcher.patchRadius;
//     refine.matches = &out;
//     refine.process(image1, image2);  // moves each match's feature2

namespace Halden {
namespace MultiView {

class Feature;
class MotionModel;

typedef KvTexture<PixelSingleF> CorrelationImage;

// One searching feature's best candidate.
struct MatchCandidate {
    Feature* feature;  // the searching feature
    int32_t index;     // the matched feature's index in the other list
    float score;       // the correlation
};

// The correlation score carried in a correlation match's tag, and back.
int32_t scoreToTag(float score);
float tagToScore(int32_t tag);

class FeatureMatcher : public KvImgProc2<CorrelationImage, CorrelationImage> {
public:
    static constexpr int32_t kDefaultPatchRadius = 5;
    static constexpr int32_t kDefaultSearchRadius = 20;
    static constexpr float kDefaultMinCorrelation = 0.7f;

    FeatureMatcher();
    ~FeatureMatcher() override;

    void setupImage() override;
    void processRows() override;
    void finishImage() override;

    // Index maps over the destination's extent: each feature's index at its
    // pixel (the later index where two share one), -1 elsewhere.
    void buildIndexMaps();
    // The row step: this worker's share of the searching list.
    void matchSecondToFirst();
    void matchFirstToSecond();
    // The best claimant of every target (null: none); returns how many
    // targets are claimed.
    int32_t selectSecondToFirst(std::vector<MatchCandidate*>& bestMatches) const;
    int32_t selectFirstToSecond(std::vector<MatchCandidate*>& bestMatches) const;

    std::vector<Feature*>* features1;  // first image; not owned
    std::vector<Feature*>* features2;  // second image; not owned
    const MotionModel* motionModel;    // optional guide; not owned
    int32_t patchRadius;
    int32_t searchRadius;  // per axis
    float minCorrelation;
    bool smooth;         // drop matches that move unlike their neighbours
    bool secondToFirst;  // features2 search among features1 (else the reverse)
    KvTexture<int, int> indexMap1;
    KvTexture<int, int> indexMap2;
    std::vector<std::vector<MatchCandidate*>> threadCandidates;
    FeatureMatchList* matches;  // output; null: none. Not owned

private:
    void match(const std::vector<Feature*>& searching, const std::vector<Feature*>& targets,
               const CorrelationImage& templateImage, const CorrelationImage& candidateImage,
               const KvTexture<int, int>& targetMap, bool searchingIsSecond);
    int32_t select(size_t targetCount, std::vector<MatchCandidate*>& bestMatches) const;
    void deleteCandidates();
};

// Drops matches whose displacement disagrees with that of their neighbours
// (a robust cut at 2.5 median absolute deviations, at most a third of all,
// never one smoother than the median). Runs over the searched list's index
// map.
class SmoothFeatureSelection : public KvImgProc1<KvTexture<int, int>> {
public:
    SmoothFeatureSelection();
    ~SmoothFeatureSelection() override;

    void setupImage() override;
    void processRows() override;
    void finishImage() override;

    // 1 - the mean dissimilarity to the neighbours, or 1 with fewer than
    // minNeighbours (or none at all).
    float smoothness(const MatchCandidate* match,
                     const std::vector<const MatchCandidate*>& neighbours) const;
    // |dn - dm| / max(|(tn - tm) + (dn - dm) / 2|, 0.5), d a displacement
    // (searching minus target position), t a target position.
    float dissimilarity(const MatchCandidate* m, const MatchCandidate* n) const;

    int32_t searchRadius;
    int32_t minNeighbours;
    std::vector<Feature*>* targets;             // not owned
    std::vector<MatchCandidate*>* bestMatches;  // one per target; not owned
    std::vector<std::vector<std::pair<float, int32_t>>> threadScores;
};

// Moves feature2 of each match to the sub-pixel position of the best
// correlation within three pixels (a parabola through the best of the 7 x 7
// offsets and its neighbours, per axis). A match too close to an image edge,
// or whose first feature's patch is not inside the source, stays as it is.
class SubpixelMatcher : public KvImgProc2<CorrelationImage, CorrelationImage> {
public:
    SubpixelMatcher();
    ~SubpixelMatcher() override;

    void setupImage() override {}
    void processRows() override;

    void refine(FeatureMatch* match);

    int32_t patchRadius;
    FeatureMatchList* matches;  // not owned
};

}  // namespace MultiView
}  // namespace Halden

#endif
