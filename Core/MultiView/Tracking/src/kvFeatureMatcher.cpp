/*
 * Pairs features of two images by normalised cross-correlation of the patches around them, can
 * drop pairs that move unlike their neighbours, and refines pairs to sub-pixel positions.
 * FeatureMatcher draws a map from pixel to feature index, lets each worker collect candidates in
 * its own list, and keeps the best one per target when the run finishes. There it may run
 * SmoothFeatureSelection, which clears entries of that best list, before it creates the
 * FeatureMatch objects. SubpixelMatcher runs separately on a finished match list and moves the
 * second feature of a pair.
 */
#include "kvFeatureMatcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "kvFeature.h"
#include "kvFeatureTracker.h"
#include "kvMpUtilPthread.h"

namespace Halden {
namespace MultiView {

namespace {

// Stands in for a missing list, so that the code can loop over a reference without testing for
// null.
const std::vector<Feature*> kNoFeatures;

const std::vector<Feature*>& listOf(const std::vector<Feature*>* list) {
    return list ? *list : kNoFeatures;
}

// The pixel is usable only when this returns true: x may already be written when the y coordinate
// fails. A null feature gives false.
bool pixelOf(const Feature* f, int32_t& x, int32_t& y) {
    return f && truncateToPixel(f->position.x, x) && truncateToPixel(f->position.y, y);
}

// Whether the (2w + 1)^2 patch centred on pixel (cx, cy) lies inside the
// image's own texels.
template <class T>
bool patchInside(const T& image, int64_t cx, int64_t cy, int64_t w) {
    // With a size of 100 and w = 7 the centre may lie from 7 to 92. The 64-bit arithmetic keeps
    // centres near the int limits from wrapping round.
    if (!image.pixels) return false;
    const int64_t i = cx - image.x.origin;
    const int64_t j = cy - image.y.origin;
    return i - w >= 0 && i + w < image.x.size && j - w >= 0 && j + w < image.y.size;
}

// Takes image coordinates and does no bounds check; callers test the patch with patchInside first.
float texelAt(const CorrelationImage& image, int64_t x, int64_t y) {
    return image.texel(int(x - image.x.origin), int(y - image.y.origin)).value();
}

// The zero-mean template of the patch and its norm sqrt(sum t^2 - (sum t)^2
// / N); false for a flat patch. The patch must lie inside the image.
bool takeTemplate(const CorrelationImage& image, int32_t cx, int32_t cy, int32_t w,
                  std::vector<float>& values, float& norm) {
    const int side = 2 * w + 1;
    const float n = float(side * side);
    values.resize(size_t(side) * size_t(side));
    float sum = 0.0f, sumSq = 0.0f;
    size_t k = 0;
    for (int j = -w; j <= w; ++j)
        for (int i = -w; i <= w; ++i) {
            const float v = texelAt(image, int64_t(cx) + i, int64_t(cy) + j);
            values[k++] = v;
            sum += v;
            sumSq += v * v;
        }
    // For a 3x3 patch of eight zeros and one 9, sum is 9 and sumSq 81, so the norm is sqrt(81 - 81
    // / 9) = sqrt(72), about 8.49.
    const float mean = sum / n;
    for (float& v : values) v -= mean;
    norm = std::sqrt(sumSq - sum * sum / n);
    // Rounding can push the difference of a nearly flat patch below zero; the square root is then
    // NaN, which fails the first test. The second catches sums that overflowed.
    return norm > 0.0f && std::isfinite(norm);
}

// The normalised cross-correlation of the template with the patch centred on
// (cx, cy), or NaN when the patch is flat. Values beyond 1 only arise from
// cancellation in a patch that is flat within rounding; they are no value
// either, so such a patch can never win a search.
float correlate(const CorrelationImage& image, int64_t cx, int64_t cy, int32_t w,
                const std::vector<float>& values, float norm) {
    const int side = 2 * w + 1;
    const float n = float(side * side);
    float cross = 0.0f, sum = 0.0f, sumSq = 0.0f;
    size_t k = 0;
    for (int j = -w; j <= w; ++j) {
        // Points straight at the patch's left edge to avoid an offset calculation per texel. It is
        // valid only when the patch lies inside the image.
        const PixelSingleF* row =
            image.row(int(cy + j - image.y.origin)) + (cx - w - image.x.origin);
        for (int i = 0; i < side; ++i) {
            const float s = row[i].value();
            // The template has zero mean, so the patch's own mean cancels out of this sum and need
            // not be subtracted.
            cross += values[k++] * s;
            sum += s;
            sumSq += s * s;
        }
    }
    const float variance = sumSq - sum * sum / n;
    // Written as a negated comparison so that a NaN variance is turned away too.
    if (!(variance > 0.0f)) return std::nanf("");
    const float ncc = cross / (std::sqrt(variance) * norm);
    if (!(std::fabs(ncc) <= 1.001f)) return std::nanf("");
    return ncc;
}

// This worker's share [begin, end) of a list of n items.
void shareOf(const KvMultiProcessor& p, size_t n, size_t& begin, size_t& end) {
    const int t = p.threadIndex();
    const int count = std::max(1, p.threadCount());
    // Neighbouring workers compute their common border with the same expression, so shares neither
    // overlap nor leave a gap: 10 items for 3 workers give 0 to 3, 3 to 6 and 6 to 10. The last
    // end is set to n because float rounding could miss it, and the clamps catch rounding past n.
    begin = size_t(float(t) * float(n) / float(count));
    end = size_t(float(t + 1) * float(n) / float(count));
    if (t == count - 1) end = n;
    begin = std::min(begin, n);
    end = std::min(std::max(end, begin), n);
}

// Room for every worker a run may have.
size_t workerLists(const KvMultiProcessor& p) {
    return size_t(std::max({1, p.threadCount(), Thread::processorCount()}));
}

}  // namespace

// Stores the bits of the score in the integer tag, so nothing is lost. The tag is not a number to
// calculate with: 1.0 becomes 1065353216. Read it back with tagToScore.
int32_t scoreToTag(float score) {
    int32_t tag;
    std::memcpy(&tag, &score, sizeof tag);
    return tag;
}

float tagToScore(int32_t tag) {
    float score;
    std::memcpy(&score, &tag, sizeof score);
    return score;
}

// ---- FeatureMatcher --------------------------------------------------------------

FeatureMatcher::FeatureMatcher()
    : features1(nullptr),
      features2(nullptr),
      motionModel(nullptr),
      patchRadius(kDefaultPatchRadius),
      searchRadius(kDefaultSearchRadius),
      minCorrelation(kDefaultMinCorrelation),
      smooth(false),
      secondToFirst(true),
      matches(nullptr) {}

FeatureMatcher::~FeatureMatcher() {
    // A failed run leaves its records here.
    deleteCandidates();
    indexMap1.clear();
    indexMap2.clear();
}

// The thread lists own their candidates. Emptying each list after the deletes makes a second call
// harmless.
void FeatureMatcher::deleteCandidates() {
    for (std::vector<MatchCandidate*>& list : threadCandidates) {
        for (MatchCandidate* c : list) delete c;
        list.clear();
    }
}

void FeatureMatcher::setupImage() {
    // Must come before the lists are replaced, because assign would drop the pointers of an
    // earlier run without freeing them.
    deleteCandidates();
    const size_t searching = listOf(secondToFirst ? features2 : features1).size();
    threadCandidates.assign(workerLists(*this), std::vector<MatchCandidate*>());
    // A searching feature yields at most one record, so no list outgrows this room. Thus push_back
    // in match cannot fail after the record has been released from its smart pointer.
    for (std::vector<MatchCandidate*>& list : threadCandidates) list.reserve(searching);
    buildIndexMaps();
}

// Draws both feature lists into maps with the output image's axes; a texel holds the feature's
// index, or -1. Null features and those outside the map are left out, so an index read from a map
// refers to a real feature. When two features share a pixel, the later one replaces the earlier
// and only it can be found.
void FeatureMatcher::buildIndexMaps() {
    const CorrelationImage& destination = *output;
    KvTexture<int, int>* maps[2] = {&indexMap1, &indexMap2};
    const std::vector<Feature*>* lists[2] = {features1, features2};
    for (int m = 0; m < 2; ++m) {
        KvTexture<int, int>& map = *maps[m];
        map.clear();
        map.setAxes(destination);
        map.resize(destination.x.size, destination.y.size);
        map.setFillValue(KvTexelMath::truncToInt(destination.fillValue.value()));
        map.allocate();
        for (int j = 0; j < map.height(); ++j) std::fill_n(map.row(j), map.width(), -1);
        const std::vector<Feature*>& list = listOf(lists[m]);
        for (size_t i = 0; i < list.size(); ++i) {
            int32_t px, py;
            if (!pixelOf(list[i], px, py)) continue;
            const int64_t u = int64_t(px) - map.x.origin;
            const int64_t v = int64_t(py) - map.y.origin;
            if (u < 0 || v < 0 || u >= map.width() || v >= map.height()) continue;
            map.texel(int(u), int(v)) = int(i);
        }
    }
}

void FeatureMatcher::processRows() {
    if (secondToFirst)
        matchSecondToFirst();
    else
        matchFirstToSecond();
}

void FeatureMatcher::matchSecondToFirst() {
    match(listOf(features2), listOf(features1), *output, *input, indexMap1, true);
}

void FeatureMatcher::matchFirstToSecond() {
    match(listOf(features1), listOf(features2), *input, *output, indexMap2, false);
}

// For each feature of this worker's share, looks up the targets within searchRadius in the index
// map and records the one with the best correlation. Features are shared out by list position, not
// by image row, so the work follows the number of features.
void FeatureMatcher::match(const std::vector<Feature*>& searching,
                           const std::vector<Feature*>& targets,
                           const CorrelationImage& templateImage,
                           const CorrelationImage& candidateImage,
                           const KvTexture<int, int>& targetMap, bool searchingIsSecond) {
    const size_t worker = size_t(threadIndex());
    // Without a list of its own a worker has nowhere to store results, so it does nothing.
    if (worker >= threadCandidates.size()) return;
    std::vector<MatchCandidate*>& found = threadCandidates[worker];
    size_t begin, end;
    shareOf(*this, searching.size(), begin, end);

    const KvImgWindow& win = storedWindow();
    const int64_t w = patchRadius;
    const int64_t r = searchRadius;
    std::vector<float> tmpl;
    for (size_t s = begin; s < end; ++s) {
        Feature* f = searching[s];
        int32_t x, y;
        if (!pixelOf(f, x, y)) continue;
        if (x - w < win.x0 || x + w >= win.x1 || y - w < win.y0 || y + w >= win.y1) continue;
        // Clips the search square so that candidate patches stay within the window. With x = 10, r
        // = 20, w = 7 and a window from 0 to 100, u runs from 7 to 30.
        const int64_t v0 = std::max<int64_t>(y - r, win.y0 + w);
        const int64_t v1 = std::min<int64_t>(y + r, win.y1 - w - 1);
        const int64_t u0 = std::max<int64_t>(x - r, win.x0 + w);
        const int64_t u1 = std::min<int64_t>(x + r, win.x1 - w - 1);

        // Starting at the minimum makes the comparison below serve as threshold and maximum search
        // at once. A score equal to the minimum is accepted, and of equal scores the one scanned
        // last wins.
        float best = minCorrelation;
        std::unique_ptr<MatchCandidate> record;
        bool templateTaken = false, templateUsable = false;
        float norm = 0.0f;
        for (int64_t v = v0; v <= v1 && (!templateTaken || templateUsable); ++v) {
            const int64_t mj = v - targetMap.y.origin;
            if (mj < 0 || mj >= targetMap.height()) continue;
            for (int64_t u = u0; u <= u1; ++u) {
                const int64_t mi = u - targetMap.x.origin;
                if (mi < 0 || mi >= targetMap.width()) continue;
                const int k = targetMap.texel(int(mi), int(mj));
                if (k < 0 || size_t(k) >= targets.size()) continue;
                if (motionModel) {
                    // The model expects the feature of the first image first, whichever list is
                    // being searched. The negated test also turns away a NaN residual.
                    const Feature* first = searchingIsSecond ? targets[size_t(k)] : f;
                    const Feature* second = searchingIsSecond ? f : targets[size_t(k)];
                    if (!(double(motionModel->residual(first, second)) < motionModel->threshold))
                        continue;
                }
                // The template is computed only once a candidate has passed the cheaper tests, so
                // features with no target nearby cost no patch sums. An unusable template ends
                // both loops, since no candidate could be scored.
                if (!templateTaken) {
                    templateTaken = true;
                    templateUsable = patchInside(templateImage, x, y, w) &&
                                     takeTemplate(templateImage, x, y, int32_t(w), tmpl, norm);
                    if (!templateUsable) break;
                }
                if (!patchInside(candidateImage, u, v, w)) continue;
                const float c = correlate(candidateImage, u, v, int32_t(w), tmpl, norm);
                // A NaN from a flat candidate patch fails this comparison and is passed over.
                if (c >= best) {
                    best = c;
                    if (!record) record.reset(new MatchCandidate{f, k, c});
                    record->index = k;
                    record->score = c;
                }
            }
        }
        if (record) found.push_back(record.release());
    }
}

// Settles rival claims: when several searching features chose the same target, the highest score
// keeps it and the others get no second choice. Scores of 0.8 and 0.9 for target 4 leave the
// second and count one claim. Ties go to the first record met; as shares are contiguous and read
// in worker order, that is the earlier feature in the list. The pointers in best are borrowed from
// the thread lists.
int32_t FeatureMatcher::select(size_t targetCount, std::vector<MatchCandidate*>& best) const {
    best.assign(targetCount, nullptr);
    int32_t claimed = 0;
    for (const std::vector<MatchCandidate*>& list : threadCandidates)
        for (MatchCandidate* c : list) {
            if (c->index < 0 || size_t(c->index) >= targetCount) continue;
            MatchCandidate*& entry = best[size_t(c->index)];
            if (!entry) {
                entry = c;
                ++claimed;
            } else if (c->score > entry->score) {
                entry = c;
            }
        }
    return claimed;
}

int32_t FeatureMatcher::selectSecondToFirst(std::vector<MatchCandidate*>& best) const {
    return select(listOf(features1).size(), best);
}

int32_t FeatureMatcher::selectFirstToSecond(std::vector<MatchCandidate*>& best) const {
    return select(listOf(features2).size(), best);
}

// The order matters: best points into the thread lists, so the smoothing and the creation of
// matches must both finish before the candidates are deleted.
void FeatureMatcher::finishImage() {
    std::vector<Feature*>* targetList = secondToFirst ? features1 : features2;
    const std::vector<Feature*>& targets = listOf(targetList);
    std::vector<MatchCandidate*> best;
    const int32_t claimed = secondToFirst ? selectSecondToFirst(best) : selectFirstToSecond(best);

    if (smooth && targetList) {
        SmoothFeatureSelection selection;
        selection.enabled = enabled;
        selection.searchRadius = searchRadius;
        // Five percent of the claimed targets, rounded down: 210 give 10. Below 20 the result is
        // 0, every match then counts as perfectly smooth and none is rejected.
        selection.minNeighbours = int32_t(0.05f * float(claimed));
        selection.targets = targetList;
        selection.bestMatches = &best;
        selection.process(secondToFirst ? indexMap1 : indexMap2);
    }

    if (matches) {
        matches->clear();
        for (size_t k = 0; k < best.size(); ++k) {
            const MatchCandidate* c = best[k];
            if (!c) continue;
            // Whatever the search direction, the first feature of a match comes from features1 and
            // the second from features2.
            Feature* f1 = secondToFirst ? targets[k] : c->feature;
            Feature* f2 = secondToFirst ? c->feature : targets[k];
            // The new matches are handed to the owner of the list, who has to delete them; with no
            // list set, none are created.
            matches->push_back(new FeatureMatch(f1, f2, scoreToTag(c->score)));
        }
    }

    deleteCandidates();
    indexMap1.clear();
    indexMap2.clear();
}

// ---- SmoothFeatureSelection -------------------------------------------------------

SmoothFeatureSelection::SmoothFeatureSelection()
    : searchRadius(FeatureMatcher::kDefaultSearchRadius),
      minNeighbours(0),
      targets(nullptr),
      bestMatches(nullptr) {}

SmoothFeatureSelection::~SmoothFeatureSelection() {}

// One list per worker lets the scores be written without a lock.
void SmoothFeatureSelection::setupImage() {
    threadScores.assign(workerLists(*this), std::vector<std::pair<float, int32_t>>());
}

// Compares how two matches move: the length of the difference between their displacements, divided
// by their distance averaged over both images. If one match moves by 5 pixels and another, 10
// pixels away, by 7 in the same direction, the result is 2 / 11, about 0.18. Swapping the matches
// gives the same value.
float SmoothFeatureSelection::dissimilarity(const MatchCandidate* m,
                                            const MatchCandidate* n) const {
    const GmVec2 tm = (*targets)[size_t(m->index)]->position;
    const GmVec2 tn = (*targets)[size_t(n->index)]->position;
    const GmVec2 sm = m->feature->position;
    const GmVec2 sn = n->feature->position;
    const float ddx = (sn.x - tn.x) - (sm.x - tm.x);
    const float ddy = (sn.y - tn.y) - (sm.y - tm.y);
    const float ax = (tn.x - tm.x) + ddx / 2.0f;
    const float ay = (tn.y - tm.y) + ddy / 2.0f;
    // The floor of half a pixel prevents division by zero when two matches lie on one spot.
    const float distance = std::max(std::sqrt(ax * ax + ay * ay), 0.5f);
    return std::sqrt(ddx * ddx + ddy * ddy) / distance;
}

float SmoothFeatureSelection::smoothness(
    const MatchCandidate* match, const std::vector<const MatchCandidate*>& neighbours) const {
    // Fewer neighbours than wanted, or none at all when none are wanted,
    // leave the match unjudged: as smooth as can be.
    if (neighbours.empty() || neighbours.size() < size_t(std::max(0, minNeighbours))) return 1.0f;
    float sum = 0.0f;
    for (const MatchCandidate* n : neighbours) sum += dissimilarity(match, n);
    // Equal displacements give 1, the highest possible value. There is no lower bound, and
    // strongly differing neighbours make it negative.
    return 1.0f - sum / float(neighbours.size());
}

// Scores the matches whose targets lie in this worker's rows. The best list is only read here and
// changed in finishImage, so matches are judged against the same full set whatever the order of
// the workers.
void SmoothFeatureSelection::processRows() {
    const size_t worker = size_t(threadIndex());
    if (!texture || !targets || !bestMatches || worker >= threadScores.size()) return;
    std::vector<std::pair<float, int32_t>>& scores = threadScores[worker];
    const std::vector<MatchCandidate*>& best = *bestMatches;
    const KvTexture<int, int>& map = *texture;
    const KvImgWindow& win = storedWindow();
    int y0, y1;
    threadRows(y0, y1);

    // The match at window pixel (u, v), or null.
    auto matchAt = [&](int64_t u, int64_t v) -> const MatchCandidate* {
        if (u < win.x0 || u >= win.x1 || v < win.y0 || v >= win.y1) return nullptr;
        const int k = map.texel(int(u - map.x.start), int(v - map.y.start));
        if (k < 0 || size_t(k) >= best.size()) return nullptr;
        return best[size_t(k)];
    };

    std::vector<const MatchCandidate*> neighbours;
    for (int y = y0; y < y1; ++y)
        for (int x = win.x0; x < win.x1; ++x) {
            const int k = map.texel(x - map.x.start, y - map.y.start);
            if (k < 0 || size_t(k) >= best.size() || size_t(k) >= targets->size()) continue;
            const MatchCandidate* m = best[size_t(k)];
            if (!m) continue;
            int32_t cx, cy;
            if (!pixelOf((*targets)[size_t(k)], cx, cy)) continue;
            neighbours.clear();
            const size_t wanted = size_t(std::max(0, minNeighbours));
            // Collects neighbours in square rings of growing radius, so the nearest count first. A
            // ring is finished once begun, so there may be more neighbours than wanted. The match
            // itself is not included because j starts at 1.
            for (int64_t j = 1; j <= searchRadius && neighbours.size() < wanted; ++j) {
                auto take = [&](int64_t u, int64_t v) {
                    if (const MatchCandidate* n = matchAt(u, v)) neighbours.push_back(n);
                };
                for (int64_t u = cx - j; u <= cx + j; ++u) take(u, cy - j);
                for (int64_t u = cx - j; u <= cx + j; ++u) take(u, cy + j);
                // The columns leave out the corners already taken with the rows, so no pixel
                // counts twice: ring 1 has 3 + 3 + 1 + 1 = 8 pixels.
                for (int64_t v = cy - j + 1; v <= cy + j - 1; ++v) take(cx - j, v);
                for (int64_t v = cy - j + 1; v <= cy + j - 1; ++v) take(cx + j, v);
            }
            scores.emplace_back(smoothness(m, neighbours), int32_t(k));
        }
}

// Rejects matches far below the median smoothness, measured by the median deviation from it.
// Scores 0.2, 0.8, 0.8, 0.9, 0.9 have median 0.8 and median deviation 0.1, so the threshold is
// about 0.37 and only the 0.2, with a deviation of 0.6, goes.
void SmoothFeatureSelection::finishImage() {
    std::vector<std::pair<float, int32_t>> pairs;
    for (const auto& list : threadScores) pairs.insert(pairs.end(), list.begin(), list.end());
    threadScores.clear();
    const size_t n = pairs.size();
    // At most a third or so of the matches may go. Three scores or fewer give 0, and nothing is
    // rejected.
    const int32_t maxReject = int32_t(0.33f * float(n));
    if (maxReject <= 0 || !bestMatches) return;

    auto byScore = [](const std::pair<float, int32_t>& a, const std::pair<float, int32_t>& b) {
        return a.first < b.first;
    };
    // Only the middle element is needed here, so a partial ordering is enough; the full sort comes
    // later, on the deviations.
    std::nth_element(pairs.begin(), pairs.begin() + std::ptrdiff_t(n / 2), pairs.end(), byScore);
    const float median = pairs[n / 2].first;
    for (auto& p : pairs) {
        // The deviation loses its sign in the next step, so the smoother side has to be marked
        // first. Its entries still count towards the median deviation.
        if (p.first > median) p.second = -1;  // smoother than the median: kept
        p.first = std::fabs(p.first - median);
    }
    std::sort(pairs.begin(), pairs.end(), byScore);
    const float threshold = 3.7065f * pairs[n / 2].first;

    int32_t rejected = 0;
    // Goes from the largest deviation down, so the limit is spent on the worst matches. Marked
    // entries are skipped without using it up.
    for (size_t i = n; i-- > 0;) {
        const auto& p = pairs[i];
        // A match exactly at the median is no outlier, even when more than
        // half the scores tie and the threshold falls to 0.
        if (p.first < threshold || !(p.first > 0.0f) || rejected >= maxReject) break;
        if (p.second < 0 || size_t(p.second) >= bestMatches->size()) continue;
        (*bestMatches)[size_t(p.second)] = nullptr;
        ++rejected;
    }
}

// ---- SubpixelMatcher ----------------------------------------------------------------

SubpixelMatcher::SubpixelMatcher()
    : patchRadius(FeatureMatcher::kDefaultPatchRadius), matches(nullptr) {}

SubpixelMatcher::~SubpixelMatcher() {}

// Shares out matches, not image rows. The matcher gives a second feature at most one match,
// provided its lists hold no feature twice, so two workers do not move the same feature.
void SubpixelMatcher::processRows() {
    if (!matches) return;
    size_t begin, end;
    shareOf(*this, matches->size(), begin, end);
    for (size_t i = begin; i < end; ++i) refine((*matches)[i]);
}

// Takes the template around the first feature, correlates it at the 49 whole-pixel offsets within
// 3 of the second feature, and places the second feature at the interpolated peak. When the
// position is too near a border, or no offset gives a value, the match keeps its position.
void SubpixelMatcher::refine(FeatureMatch* match) {
    if (!match || !match->feature1 || !match->feature2 || !input || !output) return;
    const CorrelationImage& source = *input;
    const CorrelationImage& destination = *output;
    const KvImgWindow& win = storedWindow();
    const int64_t w = patchRadius;
    int32_t qx, qy, px, py;
    if (!pixelOf(match->feature2, qx, qy) || !pixelOf(match->feature1, px, py)) return;
    // The extra 3 pixels leave room for the patch at the outermost offsets, so correlate needs no
    // further bounds test.
    if (qx - w - 3 < win.x0 || qx + w + 3 >= win.x1 || qy - w - 3 < win.y0 || qy + w + 3 >= win.y1)
        return;
    if (!patchInside(destination, qx, qy, w + 3) || !patchInside(source, px, py, w)) return;
    std::vector<float> tmpl;
    float norm;
    if (!takeTemplate(source, px, py, int32_t(w), tmpl, norm)) return;

    float c[7][7];
    float best = -1.0f;
    int bx = 0, by = 0;
    bool found = false;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const float v =
                correlate(destination, int64_t(qx) + dx, int64_t(qy) + dy, int32_t(w), tmpl, norm);
            c[dy + 3][dx + 3] = v;
            // NaN never passes this test, and of equal values the first scanned stays.
            if (v > best) {
                best = v;
                bx = dx;
                by = dy;
                found = true;
            }
        }
    if (!found) return;

    // The vertex of the parabola through the best value and its two
    // neighbours; a neighbour without a value, or three values on a line,
    // leave the whole-pixel offset.
    auto vertex = [best](int at, float before, float after) {
        // Both neighbours are at most the best value, so the shift stays within half a pixel. With
        // 0.8 before, 0.9 at the peak and 0.86 after, it is -0.06 / -0.28, about 0.21 towards the
        // larger neighbour.
        const double o =
            double(at) + (double(before) - double(after)) /
                             (2.0 * (double(before) + double(after) - 2.0 * double(best)));
        return std::isfinite(o) ? o : double(at);
    };
    // A peak on the rim of the 7x7 table lacks a neighbour on one side; reading it would leave the
    // table, so the whole offset is used. The two axes are treated independently.
    const double ox = std::abs(bx) < 3 ? vertex(bx, c[by + 3][bx + 2], c[by + 3][bx + 4]) : bx;
    const double oy = std::abs(by) < 3 ? vertex(by, c[by + 2][bx + 3], c[by + 4][bx + 3]) : by;
    const GmVec2 f1 = match->feature1->position;
    // The correlation compares patches at whole pixels, so the first feature's offset from its
    // pixel centre carries over to the second, replacing that one's old fraction. With f1.x =
    // 10.7, px = 10, qx = 20 and ox = 0.25 the result is 20.5 + 0.2 + 0.25 = 20.95.
    const double nx = double(qx) + 0.5 + (double(f1.x) - 0.5 - double(px)) + ox;
    const double ny = double(qy) + 0.5 + (double(f1.y) - 0.5 - double(py)) + oy;
    match->feature2->setPosition(GmVec2(float(nx), float(ny)));
}

}  // namespace MultiView
}  // namespace Halden
