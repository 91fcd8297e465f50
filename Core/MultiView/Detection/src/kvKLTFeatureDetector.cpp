#include "kvKLTFeatureDetector.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "kvFeature.h"
#include "kvFeatureSelection.h"
#include "kvMultiViewCamera.h"
#include "kvMpUtilPthread.h"
#include "kvMultiThreader.h"
#include "kvMultiViewUtilities.h"

namespace Halden {
namespace MultiView {

bool compareScoreDescending(const Feature* a, const Feature* b) {
    return a->score > b->score;
}

namespace {

// Holds a camera's feature positions in analysis-image pixels while it
// lives: every exit from detect, a failure included, puts them back in
// window pixels.
class AnalysisPixelScope {
public:
    explicit AnalysisPixelScope(Camera* camera) : m_camera(camera) {
        m_camera->scaleFeaturePositions(float(m_camera->imageScale));
    }
    ~AnalysisPixelScope() { restore(); }
    void restore() {
        if (!m_camera) return;
        Camera* c = m_camera;
        m_camera = nullptr;
        c->scaleFeaturePositions(float(1.0 / c->imageScale));
    }

private:
    Camera* m_camera;
};

// Hands the selected candidates (those the camera's list holds from index m
// on) to the camera as features of their own, also when detect fails; the
// candidates themselves live in blocks that go with the detection.
class CandidateOwnership {
public:
    CandidateOwnership(Camera* camera, std::size_t m, std::vector<Feature*>& candidates)
        : m_camera(camera), m_first(m), m_candidates(candidates) {}
    ~CandidateOwnership() {
        std::vector<Feature*> ignored;
        try {
            settle(ignored);
        } catch (...) {
            // Out of memory for the copies: the selection is dropped whole.
            m_camera->features.resize(m_first);
        }
    }
    void settle(std::vector<Feature*>& result) {
        if (m_settled) return;
        m_settled = true;
        m_candidates.clear();
        std::vector<Feature*>& features = m_camera->features;
        // All copies first, so that a failure leaves no candidate behind.
        std::vector<std::unique_ptr<Feature>> owned;
        owned.reserve(features.size() - m_first);
        for (std::size_t i = m_first; i < features.size(); ++i) {
            const Feature& c = *features[i];
            std::unique_ptr<Feature> f(new Feature(nullptr, c.score));
            // The position is already rounded: copied, not set again.
            f->position = c.position;
            f->flags = c.flags;
            f->trackDistance = c.trackDistance;
            f->maxTrackDistance = c.maxTrackDistance;
            f->auxValue = c.auxValue;
            f->setCamera(m_camera);
            owned.push_back(std::move(f));
        }
        result.reserve(result.size() + owned.size());
        for (std::size_t k = 0; k < owned.size(); ++k) {
            features[m_first + k] = owned[k].get();
            result.push_back(owned[k].release());
        }
    }

private:
    Camera* m_camera;
    std::size_t m_first;
    std::vector<Feature*>& m_candidates;
    bool m_settled = false;
};

// Frees the candidate blocks, each of tens of thousands of features in small
// nodes, one block per share rather than all on the calling thread.
class BlockRelease : public Thread::Forker<BlockRelease> {
public:
    explicit BlockRelease(std::vector<std::deque<Feature>>& blocks) : m_blocks(blocks) {
        claimShares = true;  // the blocks are independent of each other
    }
    // Never throws: a worker that could not start leaves its blocks to the
    // others or to the final clear, and the detection keeps its result.
    void release() noexcept {
        try {
            Forker<BlockRelease>::run(&BlockRelease::share);
        } catch (...) {
        }
        m_blocks.clear();
    }

private:
    void share() {
        const std::size_t t = std::size_t(std::max(0, threadIndex()));
        const std::size_t T = std::size_t(std::max(1, threadCount()));
        for (std::size_t b = t; b < m_blocks.size(); b += T) std::deque<Feature>().swap(m_blocks[b]);
    }

    std::vector<std::deque<Feature>>& m_blocks;
};

}  // namespace

// ---- KLTFeatureDetector ------------------------------------------------------

KLTFeatureDetector::KLTFeatureDetector() {}

KLTFeatureDetector::~KLTFeatureDetector() {}

std::vector<Feature*> KLTFeatureDetector::detect(Camera* camera, int32_t count, bool flag) {
    std::vector<Feature*> result;
    if (!camera || !camera->image.pixels) return result;
    const std::size_t m = camera->features.size();

    std::vector<std::deque<Feature>> blocks;
    std::vector<Feature*> candidates;
    CandidateOwnership ownership(camera, m, candidates);
    // Declared after the ownership guard so that positions are back in window
    // pixels before the new features get their normalised positions.
    AnalysisPixelScope scope(camera);

    KLTFeatureDetection detection(separation, threshold, &candidates);
    detection.candidateBlocks = &blocks;
    detection.process(&camera->gradientImage);

    const int64_t limit = int64_t(count) + int64_t(m);
    FeatureSelector selector(separation, int32_t(std::min<int64_t>(limit, INT32_MAX)), border + 1,
                             &candidates, &camera->features, nullptr, flag);
    selector.process(&camera->image);

    scope.restore();
    ownership.settle(result);
    // No list points into the blocks any more.
    BlockRelease(blocks).release();
    return result;
}

// ---- KLTFeatureDetection -----------------------------------------------------

KLTFeatureDetection::KLTFeatureDetection(int32_t s, float t, std::vector<Feature*>* c)
    : separation(s), threshold(t), candidates(c) {
    claimShares = true;  // row bands, independent of each other
}

KLTFeatureDetection::~KLTFeatureDetection() {}

void KLTFeatureDetection::setupImage() {
    const int x0 = window.x0, y0 = window.y0, x1 = window.x1 - 1, y1 = window.y1 - 1;
    for (KvTexture<float, float>* t : {&gxx, &gyy, &gxy, &rowGxx, &rowGyy, &rowGxy})
        t->allocate(x0, y0, x1, y1);
    response.allocate(x0, y0, x1, y1);
    buildKernel();
    // A row's products and horizontal sums need only that row, and its
    // vertical sums and response only the horizontal sums around it: two
    // passes with one barrier between them.
    setPasses(2);
}

void KLTFeatureDetection::buildKernel() {
    MultiViewUtilities::gaussianKernel(kernel, sigma);
}

bool KLTFeatureDetection::interior(int x, int y) const {
    const int r = radius();
    return x - r >= window.x0 && x + r < window.x1 && y - r >= window.y0 && y + r < window.y1;
}

void KLTFeatureDetection::processRows() {
    int y0, y1;
    threadRows(y0, y1);
    switch (currentPass) {
        case 0:
            computeProducts(y0, y1);
            smoothRows(y0, y1);
            break;
        case 1:
            smoothColumns(y0, y1);
            computeResponse(y0, y1);
            break;
        default:
            break;
    }
}

void KLTFeatureDetection::computeProducts(int y0, int y1) {
    const KvTexture<GmVec2, GmVec2>& g = *texture;
    for (int y = y0; y < y1; ++y) {
        const GmVec2* in = g.row(y - g.y.start);
        float* xx = gxx.row(y - window.y0);
        float* yy = gyy.row(y - window.y0);
        float* xy = gxy.row(y - window.y0);
        for (int x = window.x0; x < window.x1; ++x) {
            const GmVec2 v = in[x - g.x.start];
            const int i = x - window.x0;
            xx[i] = v.x * v.x;
            yy[i] = v.y * v.y;
            xy[i] = v.x * v.y;
        }
    }
}

void KLTFeatureDetection::smoothRows(int y0, int y1) {
    const int r = radius();
    const int w = window.x1 - window.x0;
    for (int y = y0; y < y1; ++y) {
        const int j = y - window.y0;
        const float* xx = gxx.row(j);
        const float* yy = gyy.row(j);
        const float* xy = gxy.row(j);
        float* oxx = rowGxx.row(j);
        float* oyy = rowGyy.row(j);
        float* oxy = rowGxy.row(j);
        // The interior test covers both axes: rows near the top and bottom
        // stay zero here.
        const bool rowInside = y - r >= window.y0 && y + r < window.y1;
        for (int i = 0; i < w; ++i) {
            float sxx = 0.0f, syy = 0.0f, sxy = 0.0f;
            if (rowInside && i - r >= 0 && i + r < w) {
                for (int k = -r; k <= r; ++k) {
                    const float wk = kernel[std::size_t(k + r)];
                    sxx += wk * xx[i + k];
                    syy += wk * yy[i + k];
                    sxy += wk * xy[i + k];
                }
            }
            oxx[i] = sxx;
            oyy[i] = syy;
            oxy[i] = sxy;
        }
    }
}

void KLTFeatureDetection::smoothColumns(int y0, int y1) {
    const int r = radius();
    const int w = window.x1 - window.x0;
    for (int y = y0; y < y1; ++y) {
        if (y - r < window.y0 || y + r >= window.y1) continue;
        const int j = y - window.y0;
        float* xx = gxx.row(j);
        float* yy = gyy.row(j);
        float* xy = gxy.row(j);
        for (int i = r; i + r < w; ++i) {
            float sxx = 0.0f, syy = 0.0f, sxy = 0.0f;
            for (int k = -r; k <= r; ++k) {
                const float wk = kernel[std::size_t(k + r)];
                sxx += wk * rowGxx.row(j + k)[i];
                syy += wk * rowGyy.row(j + k)[i];
                sxy += wk * rowGxy.row(j + k)[i];
            }
            xx[i] = sxx;
            yy[i] = syy;
            xy[i] = sxy;
        }
    }
}

void KLTFeatureDetection::computeResponse(int y0, int y1) {
    const int w = window.x1 - window.x0;
    for (int y = y0; y < y1; ++y) {
        const int j = y - window.y0;
        const float* xx = gxx.row(j);
        const float* yy = gyy.row(j);
        const float* xy = gxy.row(j);
        PixelSingleF* out = response.row(j);
        for (int i = 0; i < w; ++i) {
            float value = 0.0f;
            if (interior(window.x0 + i, y)) {
                const float sum = xx[i] + yy[i];
                const float d = xx[i] - yy[i];
                const float radicand = d * d + 4.0f * (xy[i] * xy[i]);
                const double lambda = (double(sum) - std::sqrt(double(radicand))) / 2.0;
                value = 100.0f * float(lambda);
            }
            out[i].v[0] = value;
        }
    }
}

void KLTFeatureDetection::finishImage() {
    computeLocalMean();
    evaluateCorners();
    releaseTextures();
}

void KLTFeatureDetection::computeLocalMean() {
    response.setEdgeModes(KvTexAxis::eMirror, KvTexAxis::eMirror);
    localMean.allocate(response.x.origin, response.y.origin,
                       response.x.origin + response.x.size - 1,
                       response.y.origin + response.y.size - 1);
    localMean.setFillValue(response.fillValue);
    const float R = 2.0f * float(separation);
    blurTexture(&response, &localMean, false, interruptor, nullptr, R, R);
}

void KLTFeatureDetection::evaluateCorners() {
    KLTCornerEvaluation evaluation(responseFloor, threshold, &response, &localMean, candidates);
    evaluation.candidateBlocks = candidateBlocks;
    evaluation.setWindow(*this);
    evaluation.process(texture);
}

void KLTFeatureDetection::releaseTextures() {
    for (KvTexture<float, float>* t : {&gxx, &gyy, &gxy, &rowGxx, &rowGyy, &rowGxy}) t->clear();
    response.clear();
    localMean.clear();
}

// ---- KLTCornerEvaluation -----------------------------------------------------

KLTCornerEvaluation::KLTCornerEvaluation(float f, float t, const KvBlurTexture* r,
                                         const KvBlurTexture* m, std::vector<Feature*>* c)
    : responseFloor(f), threshold(t), response(r), localMean(m), candidates(c) {
    claimShares = true;  // row bands and score bands, independent of each other
}

KLTCornerEvaluation::~KLTCornerEvaluation() {
    // Lists are emptied by the merge; what is left belongs to a failed run.
    if (candidateBlocks) return;
    for (std::vector<Feature*>& list : threadCandidates)
        for (Feature* f : list) delete f;
}

void KLTCornerEvaluation::setupImage() {
    threadCandidates.clear();
    threadCandidates.resize(std::size_t(std::max(1, threadCount())));
    threadScores.clear();
    threadScores.resize(threadCandidates.size());
    if (candidateBlocks) {
        candidateBlocks->clear();
        candidateBlocks->resize(threadCandidates.size());
    }
    mergePlanned = false;
    // The second pass merges the workers' lists in bands of scores; only
    // where the candidates live in blocks, so that the lists keep owning
    // nothing the caller's list would also hold after a failure.
    setPasses(candidateBlocks ? 2 : 1);
}

void KLTCornerEvaluation::beginImagePass() {
    if (currentPass == 1) planMerge();
}

void KLTCornerEvaluation::planMerge() {
    mergePlanned = false;
    const std::size_t n = threadCandidates.size();
    std::size_t total = 0;
    for (const std::vector<float>& scores : threadScores) {
        for (float v : scores)
            if (std::isnan(v)) return;  // no total order: the serial merge copes
        total += scores.size();
    }
    // Splitting scores from an even sample of all lists: any splitters give
    // the same merged order, as a band holds every entry of its scores.
    const std::size_t bands = n;
    const std::size_t stride = std::max<std::size_t>(1, total / (32 * bands));
    std::vector<float> sample;
    for (const std::vector<float>& scores : threadScores)
        for (std::size_t i = 0; i < scores.size(); i += stride) sample.push_back(scores[i]);
    std::sort(sample.begin(), sample.end(), std::greater<float>());

    bandStarts.assign(bands + 1, std::vector<std::size_t>(n, 0));
    for (std::size_t t = 0; t < n; ++t) bandStarts[bands][t] = threadScores[t].size();
    for (std::size_t b = 1; b < bands && !sample.empty(); ++b) {
        const float split = sample[b * sample.size() / bands];
        for (std::size_t t = 0; t < n; ++t) {
            const std::vector<float>& scores = threadScores[t];
            // Lists are sorted from high to low: the entries above the split.
            const auto end = std::partition_point(scores.begin(), scores.end(),
                                                  [split](float v) { return v > split; });
            bandStarts[b][t] = std::max(bandStarts[b - 1][t], std::size_t(end - scores.begin()));
        }
    }
    if (sample.empty())
        for (std::size_t b = 1; b < bands; ++b) bandStarts[b] = bandStarts[bands];
    bandOffsets.assign(bands + 1, 0);
    mergeBase = candidates->size();
    bandOffsets[0] = mergeBase;
    for (std::size_t b = 0; b < bands; ++b) {
        std::size_t count = 0;
        for (std::size_t t = 0; t < n; ++t) count += bandStarts[b + 1][t] - bandStarts[b][t];
        bandOffsets[b + 1] = bandOffsets[b] + count;
    }
    candidates->resize(mergeBase + total, nullptr);
    bandMerged.assign(bands, 0);
    mergePlanned = true;
}

void KLTCornerEvaluation::mergeBand(std::size_t band) {
    const std::size_t n = threadCandidates.size();
    std::vector<std::size_t> next(bandStarts[band]);
    const std::vector<std::size_t>& end = bandStarts[band + 1];
    // The highest score first, on equal scores the earliest worker: the
    // order of the serial merge.
    const auto later = [this, &next](std::size_t a, std::size_t b) {
        const float sa = threadScores[a][next[a]], sb = threadScores[b][next[b]];
        return sa < sb || (sa == sb && a > b);
    };
    std::vector<std::size_t> heads;
    for (std::size_t t = 0; t < n; ++t)
        if (next[t] < end[t]) heads.push_back(t);
    std::make_heap(heads.begin(), heads.end(), later);
    Feature** out = candidates->data() + bandOffsets[band];
    while (!heads.empty()) {
        std::pop_heap(heads.begin(), heads.end(), later);
        const std::size_t best = heads.back();
        *out++ = threadCandidates[best][next[best]++];
        if (next[best] < end[best])
            std::push_heap(heads.begin(), heads.end(), later);
        else
            heads.pop_back();
    }
    bandMerged[band] = 1;
}

void KLTCornerEvaluation::processRows() {
    if (currentPass == 1) {
        if (!mergePlanned) return;
        const std::size_t t = std::size_t(std::max(0, threadIndex()));
        const std::size_t T = std::size_t(std::max(1, threadCount()));
        for (std::size_t b = t; b + 1 < bandOffsets.size(); b += T) mergeBand(b);
        return;
    }
    int y0, y1;
    threadRows(y0, y1);
    const std::size_t index = std::size_t(threadIndex());
    const std::size_t slot = std::min(index, threadCandidates.size() - 1);
    std::vector<Feature*>& list = threadCandidates[slot];
    std::deque<Feature>* block = candidateBlocks ? &(*candidateBlocks)[slot] : nullptr;
    const float t = threshold;
    for (int y = y0; y < y1; ++y) {
        const PixelSingleF* G = response->row(y - response->y.origin);
        const PixelSingleF* M = localMean->row(y - localMean->y.origin);
        for (int x = window.x0; x < window.x1; ++x) {
            const float g = G[x - response->x.origin].v[0];
            const float mean = M[x - localMean->x.origin].v[0];
            if (mean == 0.0f) continue;
            if (!(g >= responseFloor + (mean - responseFloor) * t)) continue;
            const float score = g + (g / mean - g) * t;
            Feature* f;
            if (block) {
                block->emplace_back(nullptr, score);
                f = &block->back();
                f->setPosition(GmVec2(float(x) + 0.5f, float(y) + 0.5f));
                list.push_back(f);
            } else {
                f = new Feature(nullptr, score);
                f->setPosition(GmVec2(float(x) + 0.5f, float(y) + 0.5f));
                try {
                    list.push_back(f);
                } catch (...) {
                    delete f;
                    throw;
                }
            }
        }
    }
    sortCandidates(list, threadScores[std::min(index, threadScores.size() - 1)]);
}

void KLTCornerEvaluation::sortCandidates(std::vector<Feature*>& list, std::vector<float>& scores) {
    // Sorting scores beside their features keeps the comparisons in cache.
    // Stable: equal scores stay in row order, so that the merged order, and
    // with it the selection, is the same for any number of workers.
    std::vector<std::pair<float, Feature*>> keyed(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) keyed[i] = {list[i]->score, list[i]};
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const std::pair<float, Feature*>& a, const std::pair<float, Feature*>& b) {
                         return a.first > b.first;
                     });
    scores.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i] = keyed[i].second;
        scores[i] = keyed[i].first;
    }
}

void KLTCornerEvaluation::finishImage() {
    bool merged = mergePlanned;
    for (char done : bandMerged) merged = merged && done;
    if (mergePlanned && !merged) candidates->resize(mergeBase);
    mergePlanned = false;
    bandMerged.clear();
    if (!merged) mergeSerially();
    for (std::vector<Feature*>& list : threadCandidates) list.clear();
    for (std::vector<float>& scores : threadScores) scores.clear();
}

void KLTCornerEvaluation::mergeSerially() {
    // Each worker sorted its own rows; merging them with ties going to the
    // earlier worker (earlier rows) equals one stable sort of all rows.
    const std::size_t n = threadCandidates.size();
    std::size_t total = candidates->size();
    for (const std::vector<Feature*>& list : threadCandidates) total += list.size();
    candidates->reserve(total);
    std::vector<std::size_t> next(n, 0);
    bool ordered = true;  // no score is NaN: the scores are totally ordered
    for (const std::vector<float>& scores : threadScores)
        for (float v : scores)
            if (std::isnan(v)) ordered = false;
    if (ordered) {
        // The same order through a heap of the lists' heads: the highest
        // score first, on equal scores the earliest worker.
        const auto later = [this, &next](std::size_t a, std::size_t b) {
            const float sa = threadScores[a][next[a]], sb = threadScores[b][next[b]];
            return sa < sb || (sa == sb && a > b);
        };
        std::vector<std::size_t> heads;
        for (std::size_t t = 0; t < n; ++t)
            if (!threadCandidates[t].empty()) heads.push_back(t);
        std::make_heap(heads.begin(), heads.end(), later);
        while (!heads.empty()) {
            std::pop_heap(heads.begin(), heads.end(), later);
            const std::size_t best = heads.back();
            candidates->push_back(threadCandidates[best][next[best]++]);
            if (next[best] < threadCandidates[best].size())
                std::push_heap(heads.begin(), heads.end(), later);
            else
                heads.pop_back();
        }
    }
    for (;;) {
        std::size_t best = n;
        for (std::size_t t = 0; t < n; ++t) {
            if (next[t] >= threadCandidates[t].size()) continue;
            if (best == n || threadScores[t][next[t]] > threadScores[best][next[best]]) best = t;
        }
        if (best == n) break;
        candidates->push_back(threadCandidates[best][next[best]++]);
    }
}

}  // namespace MultiView
}  // namespace Halden
