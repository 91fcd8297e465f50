#ifndef KV_KLT_FEATURE_DETECTOR_H
#define KV_KLT_FEATURE_DETECTOR_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "kvBoxBlur.h"
#include "kvFeatureDetector.h"
#include "kvFeatureSelection.h"
#include "kvImgProc.h"
#include "kvTexture.h"

namespace Halden {
namespace MultiView {

class Camera;
class Feature;

// The detector's parameters, which may change from one detection to the
// next (the clip's settings are keyed by frame, the matte by camera).
struct KLTParameters {
    static constexpr int32_t kDefaultSeparation = 12;
    static constexpr float kDefaultThreshold = 0.9f;

    int32_t separation = kDefaultSeparation;  // analysis pixels; the local mean radius is twice it
    float threshold = kDefaultThreshold;      // 0: absolute response test, 1: local contrast
    // With a matte in the camera's gradient: the radius, in analysis
    // pixels, of the window a seed's track reads (KLTMatteSupport);
    // negative without one, and then nothing is checked.
    int32_t maskedWindow = -1;
    // Where the matte took the camera's gradient away (1), over the
    // gradient's texels (Camera::resizeImage); null: every zero gradient
    // counts as taken. Not owned.
    const KvTexture<unsigned char, unsigned char>* matteTaken = nullptr;
};

// Corner detection in a camera's analysis image: the smaller eigenvalue of
// the Gaussian-weighted structure tensor of the gradient image, every pixel
// that stands out against its local mean a candidate, and the feature
// selection (best first, `separation` apart) in place of a non-maximum
// suppression.
class KLTFeatureDetector : public FeatureDetector {
public:
    explicit KLTFeatureDetector(const KLTParameters& parameters = KLTParameters());
    ~KLTFeatureDetector() override;

    const KLTParameters& parameters() const { return m_parameters; }
    void setParameters(const KLTParameters& parameters) { m_parameters = parameters; }
    // When set, with the gradient's axes: only candidates on its nonzero
    // texels are selected, and only at the full separation, so that a part
    // of the frame is filled without crowding it. The image part (Found)
    // does not depend on it. Not owned; null: the whole frame.
    void setRegion(const KvTexture<unsigned char, unsigned char>* region) { m_region = region; }

    // Works in analysis-image pixels; the camera's feature positions are
    // moved there and back (rounded to 1/1000 pixel each way), on every exit.
    std::vector<Feature*> detect(Camera* camera, int32_t count, bool flag) override;
    // The candidates of the gradient image.
    std::unique_ptr<Found> findInImages(Camera* camera) override;
    std::vector<Feature*> detectFound(Camera* camera, int32_t count, bool flag,
                                      Found* found) override;

private:
    KLTParameters m_parameters;
    const KvTexture<unsigned char, unsigned char>* m_region = nullptr;
};

// Where a matte took the gradient away (its texels are exactly zero): the
// pixels that may become candidates, those whose seed window, and the
// texels its samples interpolate, reads no masked texel. The check of a
// track's template refuses a zero gradient under any sample, so a seed
// nearer the matte would end at its first step, having taken the place of
// one that lasts.
class KLTMatteSupport {
public:
    // Over the window [x0, x1) x [y0, y1) of the gradient image. Inactive
    // when nothing in the window is masked.
    void build(const KvTexture<GmVec2, GmVec2>& gradient, int x0, int y0, int x1, int y1,
               int seedWindow);
    // The same with the texels the matte took given (1), with the
    // gradient's axes: a zero gradient elsewhere, a flat stretch of the
    // picture, does not keep a seed away.
    void build(const KvTexture<unsigned char, unsigned char>& taken, int x0, int y0, int x1, int y1,
               int seedWindow);
    bool active() const { return !clear.empty(); }
    // Row y of the window, from column 0: 1 where a seed may lie.
    const unsigned char* clearRow(int y) const { return clear.data() + std::size_t(y) * width; }
    void reset();

private:
    std::size_t width = 0;
    std::vector<unsigned char> clear;
};

// A candidate corner: its score and analysis pixel. Tens of thousands of
// them per image, of which the selection reads a few hundred: a feature is
// made only for a candidate that is taken.
struct KLTCandidate {
    float score;
    int32_t x, y;
};

// The candidates of one detection, best first, equal scores in row order.
// The workers' lists are sorted and merged only as far as they are read,
// the rest in parallel passes once a reader goes deep.
class KLTCandidateList : public SelectionCandidates {
public:
    KLTCandidateList();
    ~KLTCandidateList() override;

    KLTCandidateList(const KLTCandidateList&) = delete;
    KLTCandidateList& operator=(const KLTCandidateList&) = delete;

    std::size_t size() const override { return m_total; }
    // The pixel centre, rounded as a feature holds it.
    GmVec2 position(std::size_t i) override;
    // A new feature (no camera) at the pixel centre; the caller owns it.
    Feature* take(std::size_t i) override;
    const KLTCandidate& at(std::size_t i);
    // Merges every candidate now.
    void mergeAll();

    // Takes the workers' lists in row order. With `ordered` (no score is
    // NaN), list t holds its best sorted[t] entries first, in candidate
    // order, and only worse ones after them; without, every list is sorted
    // best first, equal scores in row order, and sorted is not read.
    void assign(std::vector<std::vector<KLTCandidate>>& lists,
                const std::vector<std::size_t>& sorted, bool ordered);
    void clear();

    // How far the lists are merged one candidate at a time.
    static constexpr std::size_t kLazyMerge = 4096;
    // How many of a list's best entries are sorted at a time: about as
    // many as a refill's selection reads, which a second run over the rest
    // of a long list would cost more than sorting.
    static constexpr std::size_t kSortedRun = 1024;
    // Sorts the best `run` of the entries from `from` on (all of them when
    // fewer are left) into place there; the count of leading entries then
    // in order. The entries before `from` must be in order and better.
    static std::size_t sortBest(std::vector<KLTCandidate>& list, std::size_t from,
                                std::size_t run = kSortedRun);

    // A list's next entry, held by value in the heap of the lists.
    struct Head {
        KLTCandidate entry;
        std::size_t list;
    };

private:
    void mergeNext();
    void mergeRest();

    std::vector<std::vector<KLTCandidate>> m_lists;
    std::vector<std::size_t> m_sorted;  // per list: how many leading entries are in order
    std::vector<std::size_t> m_next;    // per list: how many entries are merged
    std::vector<Head> m_heads;          // heap of the lists with entries left
    std::vector<KLTCandidate> m_merged;
    std::size_t m_total = 0;
};

// The corner response over a gradient image in one pass (the gradient
// products, their horizontal and vertical Gaussian smoothing and the smaller
// eigenvalue x 100, row by row), then the local mean and the candidates,
// sorted best first.
class KLTFeatureDetection : public KvImgProc1<KvTexture<GmVec2, GmVec2>> {
public:
    KLTFeatureDetection(int32_t separation, float threshold, std::vector<Feature*>* candidates);
    ~KLTFeatureDetection() override;

    void setupImage() override;
    void processRows() override;
    void finishImage() override;

    void buildKernel();
    // The response of the rows [y0, y1); with boxLines (scratch for
    // boxRows), the local mean's row sums of those rows too.
    void computeResponse(int y0, int y1, std::vector<float>* boxLines = nullptr);
    void computeLocalMean();
    void evaluateCorners();

    float sigma = 1.0f;
    float responseFloor = 0.2f;
    int32_t separation;
    float threshold;
    // One-channel float textures so that the box blur takes them directly.
    KvBlurTexture response;
    KvBlurTexture localMean;
    std::vector<float> kernel;
    // Every candidate as a feature, appended; may be null. Not owned.
    std::vector<Feature*>* candidates;
    // When set, those features live in these blocks (owned by the caller)
    // instead of one allocation each, and are never deleted one by one: the
    // blocks go with their owner.
    std::vector<std::deque<Feature>>* candidateBlocks = nullptr;
    // When set, the candidates also go here, as records. Not owned.
    KLTCandidateList* candidateList = nullptr;
    // The local mean is written only where something reads it (the
    // corner evaluation of scores without an order); set, it is always.
    bool keepLocalMean = false;
    // As the detector's: the seed window's radius with a matte, else
    // negative, and where the matte took the gradient (null: its zeros).
    int32_t maskedWindow = -1;
    const KvTexture<unsigned char, unsigned char>* matteTaken = nullptr;

private:
    friend class KLTLocalMean;

    void releaseTextures();
    void appendFeatures(KLTCandidateList& list);
    // The box of the local mean along the rows [y0, y1) of the response,
    // into boxSums.
    void boxRows(int y0, int y1, std::vector<float>& lines);
    int radius() const { return int(kernel.size() - 1) / 2; }

    // The local mean's box, when this detection works it out itself: the
    // sums along the rows are made with the response, and the sums down the
    // columns with the candidates, in the same order of additions as the
    // box blur. Otherwise (an interruptor, a window off the origin) the box
    // blur and the corner evaluation run as processors of their own.
    bool ownBox = false;
    int boxRadius = 0;
    KvBlurTexture boxSums;
    std::vector<std::vector<KLTCandidate>> boxCandidates;  // per strip of columns
    std::vector<std::size_t> boxSorted;
    bool boxEvaluated = false;     // boxCandidates hold every candidate, no score NaN
    KLTMatteSupport matte;         // built with the local mean when maskedWindow >= 0
    std::atomic<int> nextBand{0};  // the response pass's next band of rows
};

// Turns every pixel whose response stands out enough against the local mean
// into a scored candidate, per worker, each worker's sorted best first
// (equal scores in row order), and hands them to the candidate list.
class KLTCornerEvaluation : public KvImgProc1<KvTexture<GmVec2, GmVec2>> {
public:
    KLTCornerEvaluation(float responseFloor, float threshold, const KvBlurTexture* response,
                        const KvBlurTexture* localMean, KLTCandidateList* candidates);
    ~KLTCornerEvaluation() override;

    void setupImage() override;
    void processRows() override;
    void finishImage() override;

    float responseFloor;
    float threshold;
    const KvBlurTexture* response;   // not owned
    const KvBlurTexture* localMean;  // not owned
    KLTCandidateList* candidates;    // not owned
    // Of the detection's window, when a matte masks part of it; not owned.
    const KLTMatteSupport* matte = nullptr;

private:
    std::vector<std::vector<KLTCandidate>> threadCandidates;
    std::vector<char> threadUnordered;      // a list holds a NaN score
    std::vector<std::size_t> threadSorted;  // a list's leading entries in order
};

// Candidate order: strictly higher score first.
bool compareScoreDescending(const Feature* a, const Feature* b);

}  // namespace MultiView
}  // namespace Halden

#endif
