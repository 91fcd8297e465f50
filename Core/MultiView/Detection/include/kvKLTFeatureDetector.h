#ifndef KV_KLT_FEATURE_DETECTOR_H
#define KV_KLT_FEATURE_DETECTOR_H

#include <cstdint>
#include <deque>
#include <vector>

#include "kvBoxBlur.h"
#include "kvFeatureDetector.h"
#include "kvImgProc.h"
#include "kvTexture.h"

namespace Halden {
namespace MultiView {

class Camera;
class Feature;

// The detector's parameters.
class KLTParameters {
public:
    static constexpr int32_t kDefaultFeatureCount = 250;
    static constexpr int32_t kDefaultSeparation = 12;
    static constexpr float kDefaultThreshold = 0.9f;

    int32_t featureCount = kDefaultFeatureCount;  // kept with the parameters; detect takes its own
    int32_t separation = kDefaultSeparation;  // analysis pixels; the local mean radius is twice it
    float threshold = kDefaultThreshold;      // 0: absolute response test, 1: local contrast
};

// Corner detection in a camera's analysis image: the smaller eigenvalue of
// the Gaussian-weighted structure tensor of the gradient image, every pixel
// that stands out against its local mean a candidate, and the feature
// selection (best first, `separation` apart) in place of a non-maximum
// suppression.
class KLTFeatureDetector : public FeatureDetector, public KLTParameters {
public:
    KLTFeatureDetector();
    ~KLTFeatureDetector() override;

    // Works in analysis-image pixels; the camera's feature positions are
    // moved there and back (rounded to 1/1000 pixel each way), on every exit.
    std::vector<Feature*> detect(Camera* camera, int32_t count, bool flag) override;
};

// The corner response over a gradient image in two passes (products and
// their horizontal Gaussian smoothing row by row; the vertical smoothing
// and the smaller eigenvalue x 100 row by row), then the local mean and the
// candidates, sorted best first.
class KLTFeatureDetection : public KvImgProc1<KvTexture<GmVec2, GmVec2>> {
public:
    KLTFeatureDetection(int32_t separation, float threshold, std::vector<Feature*>* candidates);
    ~KLTFeatureDetection() override;

    void setupImage() override;
    void processRows() override;
    void finishImage() override;

    void buildKernel();
    void computeProducts(int y0, int y1);
    void smoothRows(int y0, int y1);
    void smoothColumns(int y0, int y1);
    void computeResponse(int y0, int y1);
    void computeLocalMean();
    void evaluateCorners();

    float sigma = 1.0f;
    float responseFloor = 0.2f;
    int32_t separation;
    float threshold;
    KvTexture<float, float> gxx, gyy, gxy;
    KvTexture<float, float> rowGxx, rowGyy, rowGxy;
    // One-channel float textures so that the box blur takes them directly.
    KvBlurTexture response;
    KvBlurTexture localMean;
    std::vector<float> kernel;
    std::vector<Feature*>* candidates;  // not owned
    // When set, the candidates live in these blocks (one per worker, owned
    // by the caller) instead of one allocation each, and are never deleted
    // one by one: the blocks go with their owner.
    std::vector<std::deque<Feature>>* candidateBlocks = nullptr;

private:
    bool interior(int x, int y) const;
    void releaseTextures();
    int radius() const { return int(kernel.size() - 1) / 2; }
};

// Turns every pixel whose response stands out enough against the local mean
// into a scored candidate, per worker, then merges them sorted best first
// (equal scores in row order).
class KLTCornerEvaluation : public KvImgProc1<KvTexture<GmVec2, GmVec2>> {
public:
    KLTCornerEvaluation(float responseFloor, float threshold, const KvBlurTexture* response,
                        const KvBlurTexture* localMean, std::vector<Feature*>* candidates);
    ~KLTCornerEvaluation() override;

    void setupImage() override;
    void beginImagePass() override;
    void processRows() override;
    void finishImage() override;

    float responseFloor;
    float threshold;
    const KvBlurTexture* response;   // not owned
    const KvBlurTexture* localMean;  // not owned
    std::vector<Feature*>* candidates;
    std::vector<std::vector<Feature*>> threadCandidates;
    std::vector<std::deque<Feature>>* candidateBlocks = nullptr;  // as KLTFeatureDetection's

private:
    static void sortCandidates(std::vector<Feature*>& list, std::vector<float>& scores);
    // Splits the sorted lists into bands of scores for the second pass.
    void planMerge();
    // Merges one band into its place in the candidate list.
    void mergeBand(std::size_t band);
    // The serial merge, when the bands were not planned or not all merged.
    void mergeSerially();
    // The scores of threadCandidates, entry by entry, once sorted.
    std::vector<std::vector<float>> threadScores;
    // Band b takes the entries [bandStarts[b][t], bandStarts[b + 1][t]) of
    // list t and writes them from bandOffsets[b] on.
    std::vector<std::vector<std::size_t>> bandStarts;
    std::vector<std::size_t> bandOffsets;
    std::vector<char> bandMerged;
    std::size_t mergeBase = 0;
    bool mergePlanned = false;
};

// Candidate order: strictly higher score first.
bool compareScoreDescending(const Feature* a, const Feature* b);

}  // namespace MultiView
}  // namespace Halden

#endif
