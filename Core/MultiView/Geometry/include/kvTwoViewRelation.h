#ifndef KV_TWO_VIEW_RELATION_H
#define KV_TWO_VIEW_RELATION_H

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <vnl/vnl_matrix.h>

#include "kvFeatureMatch.h"
#include "kvGmVec.h"
#include "kvProjectionMatrix.h"

namespace Halden {
namespace MultiView {

class Camera;
class Feature;
class FeatureTrack;
class FundamentalMatrixCalculator;

// What two cameras have in common: the matches of their shared tracks, a
// fundamental matrix (general motion), a homography (rotation only or a
// plane) and which of the two explains the matches better. Both matrices act
// on normalised positions: q^T F p = 0 and H p ~ q for p in camera 1.
//
// Callers set features1 and useKnownCameras directly, fit, then read the
// fields. A fit with fewer than 7 shared tracks leaves matches empty and every
// other field as it was; fundamentalEstimated and homographyEstimated tell
// whether the last fit found each model (known cameras give both).
class TwoViewRelation {
public:
    TwoViewRelation(Camera* camera1, Camera* camera2);
    ~TwoViewRelation();

    TwoViewRelation(const TwoViewRelation&) = delete;
    TwoViewRelation& operator=(const TwoViewRelation&) = delete;

    // From the tracks of camera 1's candidate features that camera 2 sees;
    // with useAllTracks, invalid tracks too and every match is kept,
    // otherwise only the preferred model's inliers. inlierRatio sets the
    // sample counts (0.5: 900 for F, 200 for H).
    void fit(bool useAllTracks, float inlierRatio);
    // fit(true, inlierRatio) without the homography, for a judge of general
    // motion: the same matches, fundamental matrix and fundamentalEstimated;
    // homographyEstimated false, homography, preferFundamental and scoreRatio
    // as they were. beside, when given, runs once on the calling thread in
    // every case, while F is refined on the side thread after its samples
    // (kvSideTask.h): work that neither writes what the fit reads (the
    // cameras' features and tracks) nor reads what it writes.
    void fitFundamental(float inlierRatio, const std::function<void()>& beside = {});
    // The same over the given tracks (features1 is not consulted).
    void fitTracks(const std::vector<FeatureTrack*>& tracks, bool useAllTracks, float inlierRatio);
    // Exchanges the roles of the cameras (F transposed, H inverted).
    void reverse();
    // (feature1, feature2) pixel positions of every match, in order.
    void matchPositions(std::vector<std::pair<GmVec2, GmVec2>>& positions) const;

    // Correlation matching of the two cameras' analysis images instead of
    // shared tracks (nothing happens unless both images hold pixels). The
    // search reaches searchFraction of camera 1's image width. Feature
    // positions are in analysis-image pixels only while the matchers run.
    // Replaces matches by correlation matches.
    void matchByCorrelation(int32_t patchRadius, bool smooth, float minCorrelation,
                            float searchFraction);
    // Correlation matching, then the two model fits; keeps the preferred
    // model's inliers.
    void fitByCorrelation(int32_t patchRadius, bool smooth, float minCorrelation,
                          float searchFraction);
    // Appends correlation matches for camera 1's unmatched features, guided
    // by the preferred model; features already on a track are not taken.
    void extendMatches(int32_t patchRadius, float minCorrelation, float searchFraction);

    // Samples for an inlier ratio and a sample size of 7 (F) or 4 (H).
    static int32_t sampleCount(float inlierRatio, int sampleSize);

    Camera* camera1;                   // not owned
    Camera* camera2;                   // not owned
    std::vector<Feature*>* features1;  // null: camera 1's features
    std::vector<Feature*>* features2;  // null: camera 2's features
    Matrix33 fundamentalMatrix;        // identity
    vnl_matrix<double> homography;     // 3 x 3 identity
    FeatureMatchList matches;          // owned
    bool preferFundamental;
    bool fundamentalEstimated;  // false: fundamentalMatrix is not a fit
    bool homographyEstimated;   // false: homography is not a fit
    double scoreRatio;          // homography score / fundamental-matrix score
    bool useKnownCameras;

private:
    void collectMatches(bool useAllTracks, FeatureMatchList& collected) const;
    bool knownCamerasUsable() const;
    // F from the known cameras; the calculator's inlier lists filled.
    void fundamentalFromKnownCameras(FundamentalMatrixCalculator& calculator);
    void fitCollected(FeatureMatchList& collected, bool useAllTracks, float inlierRatio);
    // Both model fits over the collected matches with the given sample
    // counts (below 0: the calculator's own), the model choice, and each
    // model's inliers.
    void fitModels(FeatureMatchList& collected, int32_t fSamples, int32_t hSamples,
                   FeatureMatchList& fInliers, FeatureMatchList& hInliers);
    void deleteMatches();
    // The model fit of fitByCorrelation: the calculators' own sample counts
    // and minimums; matches := the preferred model's inliers.
    void fitCorrelated(FeatureMatchList& collected);
};

}  // namespace MultiView
}  // namespace Halden

#endif
