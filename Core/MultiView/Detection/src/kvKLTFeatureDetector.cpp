#include "kvKLTFeatureDetector.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kvBlockRun.h"
#include "kvFeature.h"
#include "kvFeatureSelection.h"
#include "kvMpUtilPthread.h"
#include "kvMultiThreader.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewUtilities.h"
#include "kvWideLanes.h"

#if defined(KV_WIDE_LANES)
#include <immintrin.h>
#endif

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

// Gives the features the selection appended (those the camera's list holds
// from index m on) their camera, on every exit from detect: they belong to
// the camera from the moment they join its list.
class NewFeatures {
public:
    NewFeatures(Camera* camera, std::size_t m) : m_camera(camera), m_first(m) {}
    ~NewFeatures() { settle(); }
    void settle() noexcept {
        if (m_settled) return;
        m_settled = true;
        std::vector<Feature*>& features = m_camera->features;
        for (std::size_t i = m_first; i < features.size(); ++i) features[i]->setCamera(m_camera);
    }

private:
    Camera* m_camera;
    std::size_t m_first;
    bool m_settled = false;
};

// Candidate order without NaN: the higher score first, equal scores in row
// order. A strict total order, as no two candidates share a pixel.
inline bool candidateBefore(const KLTCandidate& a, const KLTCandidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.y < b.y || (a.y == b.y && a.x < b.x);
}

// The heap order of the lists' heads: the best on top.
inline bool headLater(const KLTCandidateList::Head& a, const KLTCandidateList::Head& b) {
    return candidateBefore(b.entry, a.entry);
}

// The same as a function object, which the sorts inline.
struct CandidateOrder {
    bool operator()(const KLTCandidate& a, const KLTCandidate& b) const {
        return candidateBefore(a, b);
    }
};

// A score's place among scores as an unsigned key, higher for a higher
// score; both zeros share one key, as they compare equal.
inline uint32_t scoreKey(float score) {
    uint32_t bits;
    std::memcpy(&bits, &score, sizeof bits);
    // Integer operations only, without a branch: a zero is the one score
    // whose bits are all clear but the sign.
    bits &= 0u - uint32_t((bits << 1) != 0);
    return bits ^ (uint32_t(int32_t(bits) >> 31) | 0x80000000u);
}

// The selection of a list's best entries works on buckets of keys, their
// leading bits.
constexpr int kShift = 20;
constexpr std::size_t kBuckets = std::size_t(1) << (32 - kShift);

// KLTCandidateList::sortBest(list, 0, run) of a list (no score NaN) made
// while it grows: where the entries are that may be among its best `run`,
// those at or above a bucket of keys that the best `run` of the list reach
// below, a bound that only rises. Every entry from that bucket on is held,
// so the best of the whole list are found among those, without passes
// over the list.
class BestOfList {
public:
    explicit BestOfList(std::size_t run)
        : m_run(std::max<std::size_t>(run, 1)), m_limit(4 * m_run) {}

    // Whether entries up to `size` can be held; once not, finish sorts as
    // sortBest does.
    bool takes(std::size_t size) {
        m_off = m_off || size > UINT32_MAX;
        return !m_off;
    }
    // No entry below this key need be held.
    uint32_t boundKey() const { return m_bound << kShift; }
    // Where the places of up to k more entries (and 8 beyond) go.
    uint32_t* room(std::size_t k) {
        if (m_side.size() < m_held + k + 8)
            m_side.resize(std::max(m_held + k + 8, 2 * m_side.size()));
        return m_side.data() + m_held;
    }
    // `count` places written at room(), of entries the list holds.
    void held(std::size_t count, const std::vector<KLTCandidate>& list) {
        m_held += count;
        // Equal scores may keep many: the count to the next raise doubles.
        if (m_held >= m_limit) {
            m_bound = boundary(list.data());
            keep(list.data(), m_bound);
            m_limit = std::max(4 * m_run, 2 * m_held);
        }
    }
    // The list's entries from `first` on, just appended.
    void add(const std::vector<KLTCandidate>& list, std::size_t first) {
        const std::size_t n = list.size();
        if (!takes(n)) return;
        uint32_t* side = room(n - first);
        const uint32_t bound = boundKey();
        std::size_t h = 0;
        for (std::size_t j = first; j < n; ++j) {
            side[h] = uint32_t(j);
            h += std::size_t(scoreKey(list[j].score) >= bound);
        }
        held(h, list);
    }

    // Sorts the best `run` into place at the front; the count of leading
    // entries then in order.
    std::size_t finish(std::vector<KLTCandidate>& list) {
        const std::size_t n = list.size();
        if (m_off) return KLTCandidateList::sortBest(list, 0, m_run);
        if (n <= m_run) {
            std::sort(list.begin(), list.end(), CandidateOrder());
            return n;
        }
        KLTCandidate* c = list.data();
        // The entries of the bucket the best `run` reach down to and above,
        // as moveBestToFront finds them: in list order, each goes to the
        // front in turn, past entries below them only.
        keep(c, boundary(c));
        for (std::size_t i = 0; i < m_held; ++i) std::swap(c[i], c[m_side[i]]);
        // Those are the best of the list: sorted whole when not many more
        // than the run, a selection that reads a little past the run finds
        // them in order too.
        if (m_held <= 2 * m_run) {
            std::sort(c, c + m_held, CandidateOrder());
            return m_held;
        }
        std::nth_element(c, c + m_run, c + m_held, CandidateOrder());
        std::sort(c, c + m_run, CandidateOrder());
        return m_run;
    }

private:
    // The highest bucket from which on those held number `run` at least
    // (m_bound when they do not): with every entry from m_bound on held,
    // the list's.
    uint32_t boundary(const KLTCandidate* c) {
        m_counts.assign(kBuckets, 0);
        for (std::size_t i = 0; i < m_held; ++i) ++m_counts[scoreKey(c[m_side[i]].score) >> kShift];
        std::size_t above = 0;
        uint32_t bucket = uint32_t(kBuckets - 1);
        while (bucket > m_bound && above + m_counts[bucket] < m_run) above += m_counts[bucket--];
        return bucket;
    }

    // Only those held from the bucket on, in list order.
    void keep(const KLTCandidate* c, uint32_t bucket) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_held; ++i) {
            m_side[kept] = m_side[i];
            kept += std::size_t(scoreKey(c[m_side[i]].score) >> kShift >= bucket);
        }
        m_held = kept;
    }

    std::size_t m_run;
    std::size_t m_limit;           // held entries that raise the bound
    std::vector<uint32_t> m_side;  // where the entries held are, in list order
    std::size_t m_held = 0;        // entries of m_side in use
    uint32_t m_bound = 0;          // every entry from this bucket on is held
    std::vector<uint32_t> m_counts;
    bool m_off = false;  // the list outgrew the places
};

}  // namespace

// ---- KLTFeatureDetector ------------------------------------------------------

KLTFeatureDetector::KLTFeatureDetector(const KLTParameters& parameters)
    : m_parameters(parameters) {}

KLTFeatureDetector::~KLTFeatureDetector() {}

namespace {

struct KLTFound : FeatureDetector::Found {
    KLTCandidateList candidates;
    KLTParameters parameters;  // they were found with
};

// The candidates of a list with those off a region's nonzero texels at no
// pixel, which the selection skips: the list is merged only as far as the
// selection reads it.
class RegionCandidates final : public SelectionCandidates {
public:
    RegionCandidates(KLTCandidateList& list, const KvTexture<unsigned char, unsigned char>& region)
        : m_list(list), m_region(region) {}
    std::size_t size() const override { return m_list.size(); }
    GmVec2 position(std::size_t i) override {
        const KLTCandidate& c = m_list.at(i);
        const int64_t x = int64_t(c.x) - m_region.x.origin, y = int64_t(c.y) - m_region.y.origin;
        if (x >= 0 && y >= 0 && x < m_region.width() && y < m_region.height() &&
            m_region.texel(int(x), int(y)) != 0)
            return m_list.position(i);
        return GmVec2(NAN, NAN);
    }
    Feature* take(std::size_t i) override { return m_list.take(i); }

private:
    KLTCandidateList& m_list;
    const KvTexture<unsigned char, unsigned char>& m_region;
};

}  // namespace

std::vector<Feature*> KLTFeatureDetector::detect(Camera* camera, int32_t count, bool flag) {
    return detectFound(camera, count, flag, nullptr);
}

std::unique_ptr<FeatureDetector::Found> KLTFeatureDetector::findInImages(Camera* camera) {
    if (!camera || !camera->image.pixels) return nullptr;
    std::unique_ptr<KLTFound> found(new KLTFound);
    const KLTParameters& p = m_parameters;
    found->parameters = p;
    KLTFeatureDetection detection(p.separation, p.threshold, nullptr);
    detection.candidateList = &found->candidates;
    detection.maskedWindow = p.maskedWindow;
    detection.matteTaken = p.matteTaken;
    detection.process(&camera->gradientImage);
    return found;
}

std::vector<Feature*> KLTFeatureDetector::detectFound(Camera* camera, int32_t count, bool flag,
                                                      Found* found) {
    std::vector<Feature*> result;
    if (!camera || !camera->image.pixels) return result;
    std::unique_ptr<Found> own;
    KLTFound* mine = dynamic_cast<KLTFound*>(found);
    // Candidates found with other parameters are not this detection's.
    const KLTParameters& p = m_parameters;
    if (mine &&
        (mine->parameters.separation != p.separation || mine->parameters.threshold != p.threshold ||
         mine->parameters.maskedWindow != p.maskedWindow ||
         mine->parameters.matteTaken != p.matteTaken))
        mine = nullptr;
    if (!mine) {
        own = findInImages(camera);
        mine = static_cast<KLTFound*>(own.get());
    }
    KLTCandidateList& candidates = mine->candidates;
    const std::size_t m = camera->features.size();

    NewFeatures added(camera, m);
    // Declared after the guard so that positions are back in window pixels
    // before the new features get their normalised positions.
    AnalysisPixelScope scope(camera);

    const int64_t limit = int64_t(count) + int64_t(m);
    std::unique_ptr<RegionCandidates> inRegion;
    if (m_region) inRegion.reset(new RegionCandidates(candidates, *m_region));
    SelectionCandidates* from = inRegion ? static_cast<SelectionCandidates*>(inRegion.get())
                                         : static_cast<SelectionCandidates*>(&candidates);
    // Border 1: no feature on the image's outermost pixels.
    FeatureSelector selector(p.separation, int32_t(std::min<int64_t>(limit, INT32_MAX)), 1, from,
                             &camera->features, nullptr, flag);
    selector.relax = !m_region;
    selector.process(&camera->image);

    scope.restore();
    added.settle();
    result.assign(camera->features.begin() + std::ptrdiff_t(m), camera->features.end());
    return result;
}

// ---- KLTMatteSupport ---------------------------------------------------------

void KLTMatteSupport::reset() {
    width = 0;
    clear.clear();
}

namespace {

// The support from the masked texels of the window [x0, x1) x [y0, y1):
// masked(y, line) writes row y's, from column 0, as 0 or 1.
template <class Row>
void buildSupport(std::size_t& width, std::vector<unsigned char>& clear, int x0, int y0, int x1,
                  int y1, int seedWindow, const Row& masked) {
    const int w = x1 - x0, h = y1 - y0;
    const std::size_t W = std::size_t(w), H = std::size_t(h);
    // Masked texels counted over the rows above and to the left of each
    // corner (a summed-area table, exact integers).
    std::vector<int64_t> sat((W + 1) * (H + 1), 0);
    std::vector<unsigned char> line(W);
    for (std::size_t y = 0; y < H; ++y) {
        masked(int(y), line.data());
        int64_t* down = sat.data() + (y + 1) * (W + 1);
        const int64_t* up = down - (W + 1);
        int64_t run = 0;
        for (std::size_t x = 0; x < W; ++x) {
            run += line[x];
            down[x + 1] = up[x + 1] + run;
        }
    }
    if (sat.back() == 0) return;
    width = W;
    clear.assign(W * H, 0);
    const int q = std::max(0, seedWindow);
    const std::size_t stride = W + 1;
    Thread::forEachBlock(H, 32, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t y = r0; y < r1; ++y) {
            const std::size_t ay = std::size_t(std::max(0, int(y) - q));
            const std::size_t by = std::size_t(std::min(h, int(y) + q + 1));
            const int64_t* top = sat.data() + ay * stride;
            const int64_t* bottom = sat.data() + by * stride;
            unsigned char* c = clear.data() + y * W;
            for (int x = 0; x < w; ++x) {
                const std::size_t ax = std::size_t(std::max(0, x - q));
                const std::size_t bx = std::size_t(std::min(w, x + q + 1));
                c[x] = bottom[bx] - top[bx] - bottom[ax] + top[ax] == 0;
            }
        }
    });
}

}  // namespace

void KLTMatteSupport::build(const KvTexture<GmVec2, GmVec2>& gradient, int x0, int y0, int x1,
                            int y1, int seedWindow) {
    reset();
    if (x1 <= x0 || y1 <= y0 || !gradient.pixels) return;
    const std::size_t w = std::size_t(x1 - x0);
    buildSupport(width, clear, x0, y0, x1, y1, seedWindow, [&](int y, unsigned char* line) {
        const GmVec2* in = gradient.row(y + y0 - gradient.y.start) + (x0 - gradient.x.start);
        for (std::size_t x = 0; x < w; ++x) line[x] = in[x].x == 0.0f && in[x].y == 0.0f;
    });
}

void KLTMatteSupport::build(const KvTexture<unsigned char, unsigned char>& taken, int x0, int y0,
                            int x1, int y1, int seedWindow) {
    reset();
    if (x1 <= x0 || y1 <= y0 || !taken.pixels) return;
    const std::size_t w = std::size_t(x1 - x0);
    buildSupport(width, clear, x0, y0, x1, y1, seedWindow, [&](int y, unsigned char* line) {
        const unsigned char* in = taken.row(y + y0 - taken.y.start) + (x0 - taken.x.start);
        for (std::size_t x = 0; x < w; ++x) line[x] = in[x] != 0;
    });
}

// ---- KLTFeatureDetection -----------------------------------------------------

KLTFeatureDetection::KLTFeatureDetection(int32_t s, float t, std::vector<Feature*>* c)
    : separation(s), threshold(t), candidates(c) {
    claimShares = true;  // row bands, independent of each other
}

KLTFeatureDetection::~KLTFeatureDetection() {}

void KLTFeatureDetection::setupImage() {
    const int x0 = window.x0, y0 = window.y0, x1 = window.x1 - 1, y1 = window.y1 - 1;
    response.allocate(x0, y0, x1, y1);
    buildKernel();
    // The local mean's box in this detection's own passes: a radius the
    // box blur takes, without a fraction, over textures at the origin.
    const float R = 2.0f * float(separation);
    ownBox = !interruptor && R >= 0.0f && R <= 16777216.0f && float(int(R)) == R && x0 == 0 &&
             y0 == 0 && texture->x.origin == 0 && texture->y.origin == 0;
    boxEvaluated = false;
    boxCandidates.clear();
    boxSorted.clear();
    if (ownBox) {
        boxRadius = int(R);
        // The response's axes, as the blur's intermediate takes them.
        response.setEdgeModes(KvTexAxis::eMirror, KvTexAxis::eMirror);
        boxSums.allocate(x0, y0, x1, y1);
        boxSums.setAxes(response);
    }
    // A row's response needs the horizontal sums of the rows around it
    // only: each worker makes those of its band and of the few rows beyond
    // its ends itself, in a ring of rows, so that one pass suffices.
    setPasses(1);
    nextBand.store(0);
}

void KLTFeatureDetection::buildKernel() {
    MultiViewUtilities::gaussianKernel(kernel, sigma);
}

void KLTFeatureDetection::processRows() {
    if (currentPass != 0) return;
    // Two bands of rows a thread, claimed as the threads come free: a
    // thread held back delays the pass by half a share. A band recomputes
    // the few row sums its kernel reads beyond its ends; any split gives
    // the same response.
    const int count = std::max(1, threadCount());
    const int bands = count > 1 ? 2 * count : 1;
    std::vector<float> lines;
    for (int b = nextBand.fetch_add(1); b < bands; b = nextBand.fetch_add(1)) {
        int y0, y1;
        threadRows(y0, y1, b, bands);
        computeResponse(y0, y1, ownBox ? &lines : nullptr);
    }
}

namespace {

// Four floats a lane each (the baseline's vector width), each lane's
// operations the scalar ones.
typedef float Floats4 __attribute__((vector_size(16)));

// out[i] = sum over k of kernel[k] * rows[k][i], for i in [0, n): the terms
// added one after the other from 0 in kernel order, as the pixel-by-pixel
// form adds them. Two vectors V of pixels at a time in lanes, written out
// because -O2 leaves the loop scalar where -O3 vectorises it; every sum
// stays as it is, whatever the vector's width.
template <int Taps, class V>
inline __attribute__((always_inline)) void weightedSumBody(float* __restrict out,
                                                           const float* const* rows, int n,
                                                           const float* kernel) {
    constexpr int lanes = int(sizeof(V) / sizeof(float));
    float w[Taps];
    const float* __restrict src[Taps];
    for (int k = 0; k < Taps; ++k) {
        w[k] = kernel[k];
        src[k] = rows[k];
    }
    int i = 0;
    for (; i + 2 * lanes <= n; i += 2 * lanes) {
        V lo = {}, hi = {};
        for (int k = 0; k < Taps; ++k) {
            V a, b;
            std::memcpy(&a, src[k] + i, sizeof a);
            std::memcpy(&b, src[k] + i + lanes, sizeof b);
            lo += w[k] * a;
            hi += w[k] * b;
        }
        std::memcpy(out + i, &lo, sizeof lo);
        std::memcpy(out + i + lanes, &hi, sizeof hi);
    }
    for (; i < n; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < Taps; ++k) sum += w[k] * src[k][i];
        out[i] = sum;
    }
}

template <int Taps>
void weightedSumOf(float* out, const float* const* rows, int n, const float* kernel) {
    weightedSumBody<Taps, Floats4>(out, rows, n, kernel);
}

void weightedSum(float* out, const float* const* rows, int n, const float* kernel, int taps) {
    switch (taps) {
        case 3:
            return weightedSumOf<3>(out, rows, n, kernel);
        case 5:
            return weightedSumOf<5>(out, rows, n, kernel);
        case 7:
            return weightedSumOf<7>(out, rows, n, kernel);
        case 9:
            return weightedSumOf<9>(out, rows, n, kernel);
        default:
            break;
    }
    for (int i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < taps; ++k) sum += kernel[k] * rows[k][i];
        out[i] = sum;
    }
}

// 100 x the smaller eigenvalue of each pixel's smoothed tensor, as
// 100 * float((double(xx + yy) - sqrt(double(d * d + 4 * xy^2))) / 2) with
// d = xx - yy. std::sqrt's errno keeps the compiler's loop scalar, one
// square root at a time; the vector square root is the same correctly
// rounded one (a negative or NaN radicand gives the same NaN), two doubles
// at a time, every other operation the scalar one in its lane.
void smallerEigenvalues(float* __restrict out, const float* __restrict xx,
                        const float* __restrict yy, const float* __restrict xy, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 four = _mm_set1_ps(4.0f), hundred = _mm_set1_ps(100.0f);
    const __m128d two = _mm_set1_pd(2.0);
    for (; i + 4 <= n; i += 4) {
        const __m128 a = _mm_loadu_ps(xx + i), b = _mm_loadu_ps(yy + i), c = _mm_loadu_ps(xy + i);
        const __m128 sum = _mm_add_ps(a, b);
        const __m128 d = _mm_sub_ps(a, b);
        const __m128 radicand = _mm_add_ps(_mm_mul_ps(d, d), _mm_mul_ps(four, _mm_mul_ps(c, c)));
        const __m128d lo =
            _mm_div_pd(_mm_sub_pd(_mm_cvtps_pd(sum), _mm_sqrt_pd(_mm_cvtps_pd(radicand))), two);
        const __m128d hi =
            _mm_div_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(sum, sum)),
                                  _mm_sqrt_pd(_mm_cvtps_pd(_mm_movehl_ps(radicand, radicand)))),
                       two);
        const __m128 lambda = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
        _mm_storeu_ps(out + i, _mm_mul_ps(hundred, lambda));
    }
#endif
    for (; i < n; ++i) {
        const float sum = xx[i] + yy[i];
        const float d = xx[i] - yy[i];
        const float radicand = d * d + 4.0f * (xy[i] * xy[i]);
        const double lambda = (double(sum) - std::sqrt(double(radicand))) / 2.0;
        out[i] = 100.0f * float(lambda);
    }
}

}  // namespace

// The same sums and eigenvalues eight floats (four doubles) a vector.
#if defined(KV_WIDE_LANES)
KV_WIDE_BEGIN
namespace {

typedef float Floats8 __attribute__((vector_size(32)));

bool weightedSumWide(float* out, const float* const* rows, int n, const float* kernel, int taps) {
    switch (taps) {
        case 3:
            weightedSumBody<3, Floats8>(out, rows, n, kernel);
            return true;
        case 5:
            weightedSumBody<5, Floats8>(out, rows, n, kernel);
            return true;
        case 7:
            weightedSumBody<7, Floats8>(out, rows, n, kernel);
            return true;
        case 9:
            weightedSumBody<9, Floats8>(out, rows, n, kernel);
            return true;
        default:
            return false;
    }
}

int smallerEigenvaluesWide(float* __restrict out, const float* __restrict xx,
                           const float* __restrict yy, const float* __restrict xy, int n) {
    const __m256 four = _mm256_set1_ps(4.0f), hundred = _mm256_set1_ps(100.0f);
    const __m256d two = _mm256_set1_pd(2.0);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 a = _mm256_loadu_ps(xx + i), b = _mm256_loadu_ps(yy + i),
                     c = _mm256_loadu_ps(xy + i);
        const __m256 sum = _mm256_add_ps(a, b);
        const __m256 d = _mm256_sub_ps(a, b);
        const __m256 radicand =
            _mm256_add_ps(_mm256_mul_ps(d, d), _mm256_mul_ps(four, _mm256_mul_ps(c, c)));
        const __m256d lo = _mm256_div_pd(
            _mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(sum)),
                          _mm256_sqrt_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(radicand)))),
            two);
        const __m256d hi = _mm256_div_pd(
            _mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(sum, 1)),
                          _mm256_sqrt_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(radicand, 1)))),
            two);
        const __m256 lambda = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)),
                                                   _mm256_cvtpd_ps(hi), 1);
        _mm256_storeu_ps(out + i, _mm256_mul_ps(hundred, lambda));
    }
    return i;
}

}  // namespace
KV_WIDE_END
#endif

namespace {

void weightedSumAny(float* out, const float* const* rows, int n, const float* kernel, int taps) {
#if defined(KV_WIDE_LANES)
    if (wideLanesAvailable() && weightedSumWide(out, rows, n, kernel, taps)) return;
#endif
    weightedSum(out, rows, n, kernel, taps);
}

void smallerEigenvaluesAny(float* out, const float* xx, const float* yy, const float* xy, int n) {
    int done = 0;
#if defined(KV_WIDE_LANES)
    if (wideLanesAvailable()) done = smallerEigenvaluesWide(out, xx, yy, xy, n);
#endif
    smallerEigenvalues(out + done, xx + done, yy + done, xy + done, n - done);
}

}  // namespace

void KLTFeatureDetection::computeResponse(int y0, int y1, std::vector<float>* boxLines) {
    const KvTexture<GmVec2, GmVec2>& g = *texture;
    const int r = radius();
    const int w = window.x1 - window.x0;
    const int taps = 2 * r + 1;
    // The columns whose whole kernel lies inside the row; only their
    // horizontal sums are ever summed down the columns.
    const int inner = std::max(0, w - 2 * r);
    const std::size_t n = static_cast<std::size_t>(inner);
    // The horizontal sums of the last `taps` rows (row y in slot y mod taps),
    // three channels each, and the products and vertical sums of one row.
    std::vector<float> ring(std::size_t(taps) * 3 * n);
    std::vector<int> ringRow(static_cast<std::size_t>(taps), window.y0 - 1);
    std::vector<float> products(3 * static_cast<std::size_t>(w));
    std::vector<float> sums(3 * n);
    std::vector<const float*> sources(std::size_t(3 * taps));
    const auto slot = [&](int y, int c) {
        return ring.data() + (std::size_t((y - window.y0) % taps) * 3 + std::size_t(c)) * n;
    };
    // Row y's horizontal sums: 0 where the kernel would leave the window
    // vertically (the interior test covers both axes).
    const auto horizontal = [&](int y) {
        int& held = ringRow[std::size_t((y - window.y0) % taps)];
        if (held == y) return;
        held = y;
        if (y - r < window.y0 || y + r >= window.y1) {
            for (int c = 0; c < 3; ++c) std::fill(slot(y, c), slot(y, c) + n, 0.0f);
            return;
        }
        const GmVec2* in = g.row(y - g.y.start) + (window.x0 - g.x.start);
        float* __restrict xx = products.data();
        float* __restrict yy = xx + w;
        float* __restrict xy = yy + w;
        for (int i = 0; i < w; ++i) {
            const GmVec2 v = in[i];
            xx[i] = v.x * v.x;
            yy[i] = v.y * v.y;
            xy[i] = v.x * v.y;
        }
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < taps; ++k) sources[std::size_t(k)] = products.data() + c * w + k;
            weightedSumAny(slot(y, c), sources.data(), inner, kernel.data(), taps);
        }
    };
    // The box's row pass follows a few rows behind, while they are in the
    // cache.
    constexpr int kBoxChunk = 8;
    int boxed = y0;
    for (int y = y0; y < y1; ++y) {
        if (boxLines && y - boxed == kBoxChunk) {
            boxRows(boxed, y, *boxLines);
            boxed = y;
        }
        PixelSingleF* out = response.row(y - window.y0);
        // Only pixels whose kernel lies inside the window on both axes
        // respond: the columns [r, w - r) of the rows far enough from the
        // top and bottom.
        const bool rowInside = y - r >= window.y0 && y + r < window.y1;
        if (!rowInside || inner == 0) {
            for (int i = 0; i < w; ++i) out[i].v[0] = 0.0f;
            continue;
        }
        for (int k = 0; k < taps; ++k) horizontal(y + k - r);
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < taps; ++k) sources[std::size_t(c * taps + k)] = slot(y + k - r, c);
        float* __restrict xx = sums.data();
        float* __restrict yy = xx + n;
        float* __restrict xy = yy + n;
        weightedSumAny(xx, sources.data(), inner, kernel.data(), taps);
        weightedSumAny(yy, sources.data() + taps, inner, kernel.data(), taps);
        weightedSumAny(xy, sources.data() + 2 * taps, inner, kernel.data(), taps);
        for (int i = 0; i < r; ++i) out[i].v[0] = 0.0f;
        static_assert(sizeof(PixelSingleF) == sizeof(float), "a response row is floats");
        smallerEigenvaluesAny(reinterpret_cast<float*>(out + r), xx, yy, xy, inner);
        for (int i = r + inner; i < w; ++i) out[i].v[0] = 0.0f;
    }
    if (boxLines && y1 > boxed) boxRows(boxed, y1, *boxLines);
}

void KLTFeatureDetection::finishImage() {
    computeLocalMean();
    evaluateCorners();
    releaseTextures();
}

namespace {

// The running box sums of `count` rows side by side: row r's first sum is
// that of `initial` values from 0 at lines + r * length, then one value in
// and one out per column, their difference at steps + r * stride. Each
// row's additions are its own, in its order; taking several rows in one
// loop only overlaps their chains of additions, each of which would
// otherwise wait for the one before.
template <int count>
void runningSums(const float* lines, std::size_t length, const float* steps, std::size_t stride,
                 int initial, int w, PixelSingleF* const* out) {
    float sum[count];
    for (int r = 0; r < count; ++r) sum[r] = 0.0f;
    for (int k = 0; k < initial; ++k)
        for (int r = 0; r < count; ++r) sum[r] = sum[r] + lines[std::size_t(r) * length + k];
    for (int i = 0; i < w; ++i)
        for (int r = 0; r < count; ++r) {
            out[r][i].v[0] = sum[r];
            sum[r] = sum[r] + steps[std::size_t(r) * stride + std::size_t(i)];
        }
}

// step[i] = values[initial + i] - values[i]: the running sum's change at
// column i, which does not wait for the sum, a vector at a time.
inline __attribute__((always_inline)) void boxStepsBody(const float* __restrict values,
                                                        float* __restrict step, int initial,
                                                        int w) {
    const float* __restrict in = values + initial;
    for (int i = 0; i < w; ++i) step[i] = in[i] - values[i];
}

void boxStepsPlain(const float* values, float* step, int initial, int w) {
    boxStepsBody(values, step, initial, w);
}

}  // namespace

#if defined(KV_WIDE_LANES)
KV_WIDE_BEGIN
namespace {

void boxStepsWide(const float* values, float* step, int initial, int w) {
    boxStepsBody(values, step, initial, w);
}

inline void transpose8(__m256 (&v)[8]) {
    __m256 t[8], u[8];
    for (int r = 0; r < 8; r += 2) {
        t[r] = _mm256_unpacklo_ps(v[r], v[r + 1]);
        t[r + 1] = _mm256_unpackhi_ps(v[r], v[r + 1]);
    }
    for (int r = 0; r < 8; r += 4) {
        u[r] = _mm256_shuffle_ps(t[r], t[r + 2], 0x44);
        u[r + 1] = _mm256_shuffle_ps(t[r], t[r + 2], 0xEE);
        u[r + 2] = _mm256_shuffle_ps(t[r + 1], t[r + 3], 0x44);
        u[r + 3] = _mm256_shuffle_ps(t[r + 1], t[r + 3], 0xEE);
    }
    for (int c = 0; c < 4; ++c) {
        v[c] = _mm256_permute2f128_ps(u[c], u[c + 4], 0x20);
        v[c + 4] = _mm256_permute2f128_ps(u[c], u[c + 4], 0x31);
    }
}

// runningSums<8> with the eight rows' sums in the lanes of one vector:
// blocks of 8 x 8 steps turned so that a vector holds a column's, each
// lane's additions those of its row in its order, and the sums turned back.
void runningSums8Wide(const float* lines, std::size_t length, const float* steps,
                      std::size_t stride, int initial, int w, PixelSingleF* const* out) {
    __m256 sum = _mm256_setzero_ps();
    for (int k = 0; k < initial; ++k)
        sum = _mm256_add_ps(
            sum, _mm256_setr_ps(lines[k], lines[length + k], lines[2 * length + k],
                                lines[3 * length + k], lines[4 * length + k], lines[5 * length + k],
                                lines[6 * length + k], lines[7 * length + k]));
    float* row[8];
    for (int r = 0; r < 8; ++r) row[r] = reinterpret_cast<float*>(out[r]);
    int i = 0;
    for (; i + 8 <= w; i += 8) {
        __m256 v[8];
        for (int r = 0; r < 8; ++r) v[r] = _mm256_loadu_ps(steps + std::size_t(r) * stride + i);
        transpose8(v);
        for (int c = 0; c < 8; ++c) {
            const __m256 step = v[c];
            v[c] = sum;
            sum = _mm256_add_ps(sum, step);
        }
        transpose8(v);
        for (int r = 0; r < 8; ++r) _mm256_storeu_ps(row[r] + i, v[r]);
    }
    alignas(32) float last[8];
    _mm256_store_ps(last, sum);
    for (int r = 0; r < 8; ++r) {
        float s = last[r];
        const float* step = steps + std::size_t(r) * stride;
        for (int j = i; j < w; ++j) {
            row[r][j] = s;
            s = s + step[j];
        }
    }
}

}  // namespace
KV_WIDE_END
#endif

namespace {

void boxSteps(const float* values, float* step, int initial, int w) {
#if defined(KV_WIDE_LANES)
    if (wideLanesAvailable()) return boxStepsWide(values, step, initial, w);
#endif
    boxStepsPlain(values, step, initial, w);
}

}  // namespace

void KLTFeatureDetection::boxRows(int y0, int y1, std::vector<float>& lines) {
    // The blur's row pass: per row the response of the columns [-ri, w + ri]
    // (the mirror beyond the ends), summed along the row.
    constexpr int kRows = 8;
    const int ri = boxRadius;
    const int w = response.width();
    const std::size_t length = std::size_t(w) + 2 * std::size_t(ri) + 1;
    const std::size_t stride = std::size_t(std::max(0, w));
    lines.resize(kRows * (length + stride));
    float* const steps = lines.data() + kRows * length;
    // The texels the columns beyond the ends mirror, the same on every row:
    // the axis's map divides.
    const std::size_t left = std::min(std::size_t(ri), length);
    const std::size_t middle = std::min(std::size_t(w), length - left);
    std::vector<int> mirror(length - middle);
    for (std::size_t k = 0, j = 0; k < length; ++k) {
        if (k == left) k += middle;
        if (k >= length) break;
        int step;
        mirror[j++] = response.x.map(int64_t(k) - ri, &step);
    }
    const auto fill = [&](int y, float* line) {
        const PixelSingleF* in = response.row(y);
        for (std::size_t k = 0; k < left; ++k) line[k] = in[mirror[k]].v[0];
        for (std::size_t i = 0; i < middle; ++i) line[left + i] = in[i].v[0];
        for (std::size_t k = left + middle; k < length; ++k) line[k] = in[mirror[k - middle]].v[0];
    };
    const int initial = 2 * ri + 1;
    const auto prepare = [&](int y, int r) {
        float* line = lines.data() + std::size_t(r) * length;
        fill(y, line);
        boxSteps(line, steps + std::size_t(r) * stride, initial, w);
    };
    PixelSingleF* out[kRows];
#if defined(KV_WIDE_LANES)
    const bool wide = wideLanesAvailable();
#endif
    int y = y0;
    for (; y + kRows <= y1; y += kRows) {
        for (int r = 0; r < kRows; ++r) {
            prepare(y + r, r);
            out[r] = boxSums.row(y + r);
        }
#if defined(KV_WIDE_LANES)
        if (wide) {
            runningSums8Wide(lines.data(), length, steps, stride, initial, w, out);
            continue;
        }
#endif
        runningSums<kRows>(lines.data(), length, steps, stride, initial, w, out);
    }
    for (; y < y1; ++y) {
        prepare(y, 0);
        out[0] = boxSums.row(y);
        runningSums<1>(lines.data(), length, steps, stride, initial, w, out);
    }
}

namespace {

// A strip's row of the local mean, and the sums down its columns moved on a
// row; then the corner test and the scores of the row. Each pixel's
// operations are the scalar ones in their order, so the twin compiled for
// eight lanes (its divisions eight at a time) gives the same bits.
inline __attribute__((always_inline)) void stripMeansBody(float scale, const float* __restrict in,
                                                          const float* __restrict out,
                                                          float* __restrict sums,
                                                          float* __restrict mean, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        mean[i] = scale * sums[i];
        sums[i] = sums[i] + (in[i] - out[i]);
    }
}

inline __attribute__((always_inline)) void stripScoresBody(
    float floor, float threshold, const float* __restrict G, const float* __restrict mean,
    float* __restrict score, int32_t* __restrict take, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const float g = G[i];
        const float m = mean[i];
        take[i] = int32_t(m != 0.0f) & int32_t(g >= floor + (m - floor) * threshold);
        score[i] = g + (g / m - g) * threshold;
    }
}

void stripMeansPlain(float scale, const float* in, const float* out, float* sums, float* mean,
                     std::size_t n) {
    stripMeansBody(scale, in, out, sums, mean, n);
}

void stripScoresPlain(float floor, float threshold, const float* G, const float* mean, float* score,
                      int32_t* take, std::size_t n) {
    stripScoresBody(floor, threshold, G, mean, score, take, n);
}

}  // namespace

#if defined(KV_WIDE_LANES)
KV_WIDE_BEGIN
namespace {

void stripMeansWide(float scale, const float* in, const float* out, float* sums, float* mean,
                    std::size_t n) {
    stripMeansBody(scale, in, out, sums, mean, n);
}

void stripScoresWide(float floor, float threshold, const float* G, const float* mean, float* score,
                     int32_t* take, std::size_t n) {
    stripScoresBody(floor, threshold, G, mean, score, take, n);
}

}  // namespace
KV_WIDE_END
#endif

namespace {

// Bit j set where take[j] is 1, for j < n <= 32.
inline uint32_t takenBits(const int32_t* take, std::size_t n) {
    uint32_t bits = 0;
    std::size_t j = 0;
#if defined(__SSE2__)
    for (; j + 4 <= n; j += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(take + j));
        bits |= uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(t, 31)))) << j;
    }
#endif
    for (; j < n; ++j) bits |= uint32_t(take[j]) << j;
    return bits;
}

void stripMeans(float scale, const float* in, const float* out, float* sums, float* mean,
                std::size_t n) {
#if defined(KV_WIDE_LANES)
    if (wideLanesAvailable()) return stripMeansWide(scale, in, out, sums, mean, n);
#endif
    stripMeansPlain(scale, in, out, sums, mean, n);
}

void stripScores(float floor, float threshold, const float* G, const float* mean, float* score,
                 int32_t* take, std::size_t n) {
#if defined(KV_WIDE_LANES)
    if (wideLanesAvailable()) return stripScoresWide(floor, threshold, G, mean, score, take, n);
#endif
    stripScoresPlain(floor, threshold, G, mean, score, take, n);
}

// The taken pixels of a row's n, from column x0 of row y, appended at out
// in column order; their count. unordered records a taken NaN score. A few
// pixels in ten are taken: the row's taken bits, a word at a time, give
// their entries without a store per pixel.
std::size_t compactPlain(const float* score, const int32_t* take, std::size_t n, int x0, int y,
                         KLTCandidate* out, int32_t& unordered) {
    std::size_t k = 0;
    for (std::size_t i0 = 0; i0 < n; i0 += 32) {
        uint32_t bits = takenBits(take + i0, std::min<std::size_t>(32, n - i0));
        while (bits) {
            const std::size_t i = i0 + std::size_t(__builtin_ctz(bits));
            bits &= bits - 1;
            out[k++] = KLTCandidate{score[i], x0 + int(i), y};
            unordered |= int32_t(score[i] != score[i]);
        }
    }
    return k;
}

}  // namespace

#if defined(KV_WIDE_LANES)
KV_WIDE_BEGIN
namespace {

// Where compactWide writes the places in the list of the entries from a
// key on (side null: nowhere): the row's first at `first`.
struct HeldPlaces {
    uint32_t* side = nullptr;
    std::size_t* count = nullptr;
    uint32_t bound = 0;
    std::size_t first = 0;
};

// Per mask of eight lanes: the lanes set, in order, then zeros.
struct CompactTable {
    alignas(32) int32_t lanes[256][8];
    constexpr CompactTable() : lanes() {
        for (int m = 0; m < 256; ++m) {
            int k = 0;
            for (int j = 0; j < 8; ++j)
                if (m >> j & 1) lanes[m][k++] = j;
            for (; k < 8; ++k) lanes[m][k] = 0;
        }
    }
};
constexpr CompactTable kCompact;

// As compactPlain, eight pixels a step without a branch on their bits: the
// taken scores and columns packed by a permutation into scores and columns
// (room for n + 8 each), then the entries made from those.
std::size_t compactWide(const float* score, const int32_t* take, std::size_t n, int x0, int y,
                        KLTCandidate* out, int32_t& unordered, float* scores, int32_t* columns,
                        const HeldPlaces& places) {
    std::size_t k = 0, i = 0;
    __m256i column =
        _mm256_add_epi32(_mm256_set1_epi32(x0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i eight = _mm256_set1_epi32(8);
    __m256 nan = _mm256_setzero_ps();
    for (; i + 8 <= n; i += 8) {
        const __m256 taken = _mm256_castsi256_ps(
            _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(take + i)), 31));
        const int mask = _mm256_movemask_ps(taken);
        const __m256i lanes =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kCompact.lanes[mask]));
        const __m256 v = _mm256_loadu_ps(score + i);
        _mm256_storeu_ps(scores + k, _mm256_permutevar8x32_ps(v, lanes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(columns + k),
                            _mm256_permutevar8x32_epi32(column, lanes));
        nan = _mm256_or_ps(nan, _mm256_and_ps(taken, _mm256_cmp_ps(v, v, _CMP_UNORD_Q)));
        k += std::size_t(__builtin_popcount(unsigned(mask)));
        column = _mm256_add_epi32(column, eight);
    }
    for (; i < n; ++i) {
        scores[k] = score[i];
        columns[k] = x0 + int(i);
        unordered |= take[i] & int32_t(score[i] != score[i]);
        k += std::size_t(take[i]);
    }
    unordered |= int32_t(_mm256_movemask_ps(nan) != 0);
    for (std::size_t j = 0; j < k; ++j) out[j] = KLTCandidate{scores[j], columns[j], y};
    if (places.side) {
        // scoreKey eight at a time, and the places of those from the bound
        // on packed as the entries were.
        const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i top = _mm256_set1_epi32(int32_t(0x80000000u));
        const __m256i bound = _mm256_set1_epi32(int32_t(places.bound));
        __m256i at = _mm256_add_epi32(_mm256_set1_epi32(int32_t(uint32_t(places.first))), iota);
        std::size_t h = 0;
        for (std::size_t j = 0; j < k; j += 8) {
            __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scores + j));
            bits = _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_slli_epi32(bits, 1), zero), bits);
            const __m256i key =
                _mm256_xor_si256(bits, _mm256_or_si256(_mm256_srai_epi32(bits, 31), top));
            const __m256i ge = _mm256_cmpeq_epi32(_mm256_max_epu32(key, bound), key);
            const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(int32_t(k - j)), iota);
            const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(ge, in)));
            const __m256i lanes =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(kCompact.lanes[mask]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(places.side + h),
                                _mm256_permutevar8x32_epi32(at, lanes));
            h += std::size_t(__builtin_popcount(unsigned(mask)));
            at = _mm256_add_epi32(at, eight);
        }
        *places.count = h;
    }
    return k;
}

}  // namespace
KV_WIDE_END
#endif

// The blur's column pass over the row sums, a strip of columns per share,
// each share testing its pixels against the local mean as it goes.
class KLTLocalMean : public Thread::Forker<KLTLocalMean> {
public:
    KLTLocalMean(KLTFeatureDetection& d, bool write) : m_d(d), m_write(write) {
        claimShares = true;  // strips of columns, independent of each other
    }

    void run() {
        const std::size_t shares = std::size_t(std::max(1, threadCount()));
        // Two strips a thread, claimed as the threads come free, where they
        // stay two cache lines wide: a thread held back (by the refinement
        // beside the detection, say) then delays the pass by half a share.
        // Any split gives the same local mean and candidate order.
        const std::size_t wide = std::size_t(std::max(0, m_d.response.width())) / 32;
        const std::size_t strips =
            shares > 1 ? std::max(shares, std::min(2 * shares, wide)) : shares;
        m_d.boxCandidates.assign(strips, {});
        m_d.boxSorted.assign(strips, 0);
        m_unordered.assign(strips, 0);
        m_done.assign(strips, 0);
        m_next.store(0);
        try {
            Forker<KLTLocalMean>::run(&KLTLocalMean::share);
        } catch (...) {
            // A worker that failed (to start) leaves its strips to the loop below.
        }
        for (std::size_t s = 0; s < strips; ++s)
            if (!m_done[s]) strip(s, strips);
        bool ordered = true;
        for (char u : m_unordered) ordered = ordered && !u;
        m_d.boxEvaluated = ordered;
    }

private:
    void share() {
        const std::size_t count = m_d.boxCandidates.size();
        for (std::size_t s = m_next.fetch_add(1); s < count; s = m_next.fetch_add(1))
            strip(s, count);
    }

    // The strips' first runs share what a selection reads of them all; a
    // strip read deeper sorts its next run when the merge reaches it.
    static std::size_t firstRun(std::size_t strips) {
        return std::max<std::size_t>(
            128, KLTCandidateList::kSortedRun / std::max<std::size_t>(strips, 1));
    }

    void strip(std::size_t s, std::size_t count) {
        const int w = m_d.response.width(), h = m_d.response.height();
        // Strip edges on whole cache lines (16 pixels from the row's start,
        // which is on a line): the strips write the local mean side by side.
        const auto edge = [w, count](std::size_t k) {
            if (k >= count) return w;
            const int e = int(std::size_t(w) * k / count);
            return std::min(w, (e + 8) / 16 * 16);
        };
        const int a = edge(s);
        const int b = edge(s + 1);
        // Filled as a local: the strips' lists sit side by side, and every
        // row's appends would pass their shared cache line between threads.
        std::vector<KLTCandidate> list;
        list.swap(m_d.boxCandidates[s]);
        list.clear();
        m_done[s] = 0;
        BestOfList best(firstRun(count));
        if (b > a) column(a, b, h, list, s, best);
        m_d.boxSorted[s] = m_unordered[s] ? list.size() : best.finish(list);
        m_d.boxCandidates[s].swap(list);
        m_done[s] = 1;
    }

    // How many rows ahead of its sums a strip fetches the rows it reads.
    static constexpr int kAhead = 16;

    void column(int a, int b, int h, std::vector<KLTCandidate>& list, std::size_t s,
                BestOfList& best) {
        const KvBlurTexture& t = m_d.boxSums;
        const int ri = m_d.boxRadius;
        const float f = float(m_d.boxRadius) - float(ri);
        const float horizontalScale = 1.0f / ((float(2 * ri + 1) + f) + f);
        const float scale = horizontalScale / ((float(2 * ri + 1) + f) + f);
        const std::size_t n = std::size_t(b - a);
        const auto rowOf = [&t, a](int64_t y) {
            int step;
            return reinterpret_cast<const float*>(t.row(t.y.map(y, &step))) + a;
        };
        std::vector<float> sum(n + 1, 0.0f);
        for (int64_t yy = -int64_t(ri); yy <= int64_t(ri); ++yy) {
            const float* row = rowOf(yy);
            for (std::size_t i = 0; i < n; ++i) sum[i] = sum[i] + row[i];
        }
        const float threshold = m_d.threshold;
        const float floor = m_d.responseFloor;
        std::vector<float> means(n), scores(n);
        std::vector<int32_t> taken(n);
        std::vector<KLTCandidate> row(n);
#if defined(KV_WIDE_LANES)
        const bool wide = wideLanesAvailable();
        std::vector<float> packedScores(wide ? n + 8 : 0);
        std::vector<int32_t> packedColumns(wide ? n + 8 : 0);
#endif
        // About as many as the corner evaluation reserves: regrowing a long
        // list copies it.
        list.reserve(n * std::size_t(h) / 4);
        int32_t unordered = 0;
        const bool whole = a == 0 && b == m_d.response.width();
        for (int y = 0; y < h; ++y) {
            const float* __restrict in = rowOf(int64_t(y) + ri + 1);
            const float* __restrict out = rowOf(int64_t(y) - ri);
            // The rows a strip reads lie a page or so apart and were written
            // by the other threads: the hardware fetches none ahead, and each
            // line would wait on another core's cache. A strip of whole rows
            // reads its three streams straight on, which the hardware follows.
            if (!whole) {
                const float* const ahead[3] = {
                    rowOf(int64_t(y) + ri + 1 + kAhead), rowOf(int64_t(y) - ri + kAhead),
                    reinterpret_cast<const float*>(m_d.response.row(std::min(h - 1, y + kAhead)) +
                                                   a)};
                for (const float* p : ahead)
                    for (std::size_t o = 0; o < n; o += 16) __builtin_prefetch(p + o);
            }
            float* __restrict mean = means.data();
            stripMeans(scale, in, out, sum.data(), mean, n);
            if (m_write) {
                PixelSingleF* o = m_d.localMean.row(y) + a;
                for (std::size_t i = 0; i < n; ++i) o[i].v[0] = mean[i];
            }
            // The corner test of KLTCornerEvaluation.
            static_assert(sizeof(PixelSingleF) == sizeof(float), "a response row is floats");
            const float* G = reinterpret_cast<const float*>(m_d.response.row(y) + a);
            float* __restrict score = scores.data();
            int32_t* __restrict take = taken.data();
            stripScores(floor, threshold, G, mean, score, take, n);
            if (m_d.matte.active()) {
                const unsigned char* clear = m_d.matte.clearRow(y) + a;
                for (std::size_t i = 0; i < n; ++i) take[i] &= int32_t(clear[i]);
            }
            // Compacted into a row of the strip's width, which stays in the
            // cache, and only the taken appended: growing the list by the
            // whole row would clear entries that are then given up.
            KLTCandidate* c = row.data();
            const std::size_t first = list.size();
#if defined(KV_WIDE_LANES)
            if (wide) {
                // The places of those that may be among the best, with the
                // entries.
                HeldPlaces places;
                std::size_t count = 0;
                if (best.takes(first + n)) {
                    places.side = best.room(n);
                    places.count = &count;
                    places.bound = best.boundKey();
                    places.first = first;
                }
                const std::size_t k =
                    compactWide(score, take, n, a, y, c, unordered, packedScores.data(),
                                packedColumns.data(), places);
                list.insert(list.end(), c, c + k);
                if (places.side) best.held(count, list);
                continue;
            }
#endif
            const std::size_t k = compactPlain(score, take, n, a, y, c, unordered);
            list.insert(list.end(), c, c + k);
            best.add(list, first);
        }
        m_unordered[s] = char(unordered != 0);
    }

    KLTFeatureDetection& m_d;
    const bool m_write;  // the local mean texture too
    std::vector<char> m_unordered;
    std::vector<char> m_done;
    std::atomic<std::size_t> m_next{0};
};

void KLTFeatureDetection::computeLocalMean() {
    matte.reset();
    const bool taken = matteTaken && matteTaken->width() == texture->width() &&
                       matteTaken->height() == texture->height() &&
                       matteTaken->x.start == texture->x.start &&
                       matteTaken->y.start == texture->y.start;
    if (maskedWindow >= 0 && taken)
        matte.build(*matteTaken, window.x0, window.y0, window.x1, window.y1, maskedWindow);
    else if (maskedWindow >= 0)
        matte.build(*texture, window.x0, window.y0, window.x1, window.y1, maskedWindow);
    response.setEdgeModes(KvTexAxis::eMirror, KvTexAxis::eMirror);
    localMean.allocate(response.x.origin, response.y.origin,
                       response.x.origin + response.x.size - 1,
                       response.y.origin + response.y.size - 1);
    localMean.setFillValue(response.fillValue);
    if (ownBox && boxSums.pixels) {
        localMean.setEdgeModes(response.x.edgeMode, response.y.edgeMode);
        KLTLocalMean(*this, keepLocalMean).run();
        // Scores without an order go through the corner evaluation, which
        // reads the local mean: the rare case pays for a second pass.
        if (!boxEvaluated && !keepLocalMean) KLTLocalMean(*this, true).run();
        return;
    }
    const float R = 2.0f * float(separation);
    blurTexture(&response, &localMean, false, interruptor, nullptr, R, R);
}

void KLTFeatureDetection::evaluateCorners() {
    KLTCandidateList own;
    KLTCandidateList& list = candidateList ? *candidateList : own;
    if (boxEvaluated) {
        // The strips hold the candidates already; any split of the image
        // gives the same order.
        list.assign(boxCandidates, boxSorted, true);
        boxCandidates.clear();
        boxEvaluated = false;
    } else {
        // Scores without a total order keep the order of the workers' row
        // bands, which the evaluation of its own gives.
        KLTCornerEvaluation evaluation(responseFloor, threshold, &response, &localMean, &list);
        if (matte.active()) evaluation.matte = &matte;
        evaluation.setWindow(*this);
        evaluation.process(texture);
    }
    if (candidates) appendFeatures(list);
}

void KLTFeatureDetection::appendFeatures(KLTCandidateList& list) {
    list.mergeAll();
    const std::size_t n = list.size();
    candidates->reserve(candidates->size() + n);
    if (candidateBlocks) {
        candidateBlocks->clear();
        candidateBlocks->emplace_back();
        std::deque<Feature>& block = candidateBlocks->back();
        for (std::size_t i = 0; i < n; ++i) {
            const KLTCandidate& c = list.at(i);
            block.emplace_back(nullptr, c.score);
            block.back().setPosition(GmVec2(float(c.x) + 0.5f, float(c.y) + 0.5f));
            candidates->push_back(&block.back());
        }
        return;
    }
    // Reserved above: the list takes every feature without failing.
    for (std::size_t i = 0; i < n; ++i) candidates->push_back(list.take(i));
}

void KLTFeatureDetection::releaseTextures() {
    matte.reset();
    response.clear();
    localMean.clear();
    boxSums.clear();
    boxCandidates.clear();
}

// ---- KLTCandidateList --------------------------------------------------------

namespace {

// Merges the lists' entries that are not merged yet into the merged list,
// in bands of scores, one band per share.
class RestMerge : public Thread::Forker<RestMerge> {
public:
    RestMerge(std::vector<std::vector<KLTCandidate>>& lists, std::vector<std::size_t>& sorted,
              const std::vector<std::size_t>& first, std::vector<KLTCandidate>& merged)
        : m_lists(lists), m_sorted(sorted), m_first(first), m_merged(merged) {
        claimShares = true;  // the lists, then the bands, are independent of each other
    }

    void merge() {
        // A worker that failed (to start) leaves its lists and bands to the
        // loops after each pass.
        try {
            Forker<RestMerge>::run(&RestMerge::sortShare);
        } catch (...) {
        }
        for (std::size_t t = 0; t < m_lists.size(); ++t) sortList(t);
        plan();
        try {
            Forker<RestMerge>::run(&RestMerge::mergeShare);
        } catch (...) {
        }
        for (std::size_t b = 0; b < m_done.size(); ++b)
            if (!m_done[b]) mergeBand(b);
    }

private:
    void sortList(std::size_t t) {
        std::vector<KLTCandidate>& list = m_lists[t];
        if (m_sorted[t] >= list.size()) return;
        // Everything after the sorted entries is worse than them.
        std::sort(list.begin() + std::ptrdiff_t(m_sorted[t]), list.end(), CandidateOrder());
        m_sorted[t] = list.size();
    }

    void sortShare() {
        const std::size_t t = std::size_t(std::max(0, threadIndex()));
        const std::size_t T = std::size_t(std::max(1, threadCount()));
        for (std::size_t l = t; l < m_lists.size(); l += T) sortList(l);
    }

    void plan() {
        const std::vector<std::size_t>& first = m_first;
        const std::size_t n = m_lists.size();
        const std::size_t bands = std::size_t(std::max(1, Thread::processorCount()));
        std::size_t total = 0;
        for (std::size_t t = 0; t < n; ++t) total += m_lists[t].size() - first[t];
        // Splitting scores from an even sample of the rest: any splitters
        // give the same merged order, as a band holds every entry of its
        // scores.
        const std::size_t stride = std::max<std::size_t>(1, total / (32 * bands));
        std::vector<float> sample;
        for (std::size_t t = 0; t < n; ++t)
            for (std::size_t i = first[t]; i < m_lists[t].size(); i += stride)
                sample.push_back(m_lists[t][i].score);
        std::sort(sample.begin(), sample.end(), std::greater<float>());

        m_starts.assign(bands + 1, first);
        for (std::size_t t = 0; t < n; ++t) m_starts[bands][t] = m_lists[t].size();
        for (std::size_t b = 1; b < bands; ++b) {
            if (sample.empty()) {
                m_starts[b] = m_starts[bands];
                continue;
            }
            const float split = sample[b * sample.size() / bands];
            for (std::size_t t = 0; t < n; ++t) {
                const std::vector<KLTCandidate>& list = m_lists[t];
                // Lists are sorted from high to low: the entries above the split.
                const auto end = std::partition_point(
                    list.begin() + std::ptrdiff_t(first[t]), list.end(),
                    [split](const KLTCandidate& c) { return c.score > split; });
                m_starts[b][t] = std::max(m_starts[b - 1][t], std::size_t(end - list.begin()));
            }
        }
        m_offsets.assign(bands + 1, m_merged.size());
        for (std::size_t b = 0; b < bands; ++b) {
            std::size_t count = 0;
            for (std::size_t t = 0; t < n; ++t) count += m_starts[b + 1][t] - m_starts[b][t];
            m_offsets[b + 1] = m_offsets[b] + count;
        }
        m_merged.resize(m_offsets[bands]);
        m_done.assign(bands, 0);
    }

    void mergeShare() {
        const std::size_t t = std::size_t(std::max(0, threadIndex()));
        const std::size_t T = std::size_t(std::max(1, threadCount()));
        for (std::size_t b = t; b < m_done.size(); b += T) mergeBand(b);
    }

    void mergeBand(std::size_t band) {
        const std::size_t n = m_lists.size();
        std::vector<std::size_t> next(m_starts[band]);
        const std::vector<std::size_t>& end = m_starts[band + 1];
        const auto later = [this, &next](std::size_t a, std::size_t b) {
            return candidateBefore(m_lists[b][next[b]], m_lists[a][next[a]]);
        };
        std::vector<std::size_t> heads;
        for (std::size_t t = 0; t < n; ++t)
            if (next[t] < end[t]) heads.push_back(t);
        std::make_heap(heads.begin(), heads.end(), later);
        KLTCandidate* out = m_merged.data() + m_offsets[band];
        while (!heads.empty()) {
            std::pop_heap(heads.begin(), heads.end(), later);
            const std::size_t best = heads.back();
            *out++ = m_lists[best][next[best]++];
            if (next[best] < end[best])
                std::push_heap(heads.begin(), heads.end(), later);
            else
                heads.pop_back();
        }
        m_done[band] = 1;
    }

    std::vector<std::vector<KLTCandidate>>& m_lists;
    std::vector<std::size_t>& m_sorted;
    const std::vector<std::size_t>& m_first;
    std::vector<KLTCandidate>& m_merged;
    // Band b takes the entries [m_starts[b][t], m_starts[b + 1][t]) of list
    // t and writes them from m_offsets[b] on.
    std::vector<std::vector<std::size_t>> m_starts;
    std::vector<std::size_t> m_offsets;
    std::vector<char> m_done;
};

}  // namespace

KLTCandidateList::KLTCandidateList() {}

KLTCandidateList::~KLTCandidateList() {}

void KLTCandidateList::clear() {
    m_lists.clear();
    m_sorted.clear();
    m_next.clear();
    m_heads.clear();
    m_merged.clear();
    m_total = 0;
}

namespace {

// Moves the best k of the n entries (k < n, no score NaN) to the front, in
// no particular order. A histogram of the keys' leading bits finds the
// bucket the k-th best falls in; only that bucket's entries and the few
// above it are compared. The selection of tens of thousands of entries
// costs two streaming passes instead of a selection that compares all.
void moveBestToFront(KLTCandidate* list, std::size_t n, std::size_t k) {
    std::vector<uint32_t> counts(kBuckets, 0);
    for (std::size_t i = 0; i < n; ++i) ++counts[scoreKey(list[i].score) >> kShift];
    std::size_t above = 0;
    uint32_t bucket = uint32_t(kBuckets - 1);
    while (above + counts[bucket] < k) above += counts[bucket--];
    KLTCandidate* const end = std::partition(list, list + n, [bucket](const KLTCandidate& c) {
        return (scoreKey(c.score) >> kShift) >= bucket;
    });
    // Every entry of a higher bucket is better than every one of the
    // boundary bucket, so the selection among the front is the whole list's.
    std::nth_element(list, list + k, end, CandidateOrder());
}

}  // namespace

std::size_t KLTCandidateList::sortBest(std::vector<KLTCandidate>& list, std::size_t from,
                                       std::size_t run) {
    run = std::max<std::size_t>(run, 1);
    const auto first = list.begin() + std::ptrdiff_t(from);
    if (list.size() - from <= run) {
        std::sort(first, list.end(), CandidateOrder());
        return list.size();
    }
    // A strict total order: the best `run`, sorted, are exactly the next
    // entries of the whole list sorted, whatever order the rest is left in.
    const auto last = first + std::ptrdiff_t(run);
    moveBestToFront(list.data() + from, list.size() - from, run);
    std::sort(first, last, CandidateOrder());
    return from + run;
}

void KLTCandidateList::assign(std::vector<std::vector<KLTCandidate>>& lists,
                              const std::vector<std::size_t>& sorted, bool ordered) {
    clear();
    m_lists.swap(lists);
    m_next.assign(m_lists.size(), 0);
    m_sorted.assign(m_lists.size(), 0);
    for (const std::vector<KLTCandidate>& list : m_lists) m_total += list.size();
    if (ordered) {
        for (std::size_t t = 0; t < m_lists.size(); ++t) {
            if (m_lists[t].empty()) continue;
            m_sorted[t] = t < sorted.size() ? std::min(sorted[t], m_lists[t].size()) : 0;
            // A list's head must be in order before it takes part.
            if (m_sorted[t] == 0) m_sorted[t] = sortBest(m_lists[t], 0);
            m_heads.push_back(Head{m_lists[t][0], t});
        }
        std::make_heap(m_heads.begin(), m_heads.end(), headLater);
        return;
    }
    for (std::size_t t = 0; t < m_lists.size(); ++t) m_sorted[t] = m_lists[t].size();
    // Scores without a total order: the first list whose head is strictly
    // higher than the earlier ones' wins, entry by entry, all at once.
    m_merged.reserve(m_total);
    for (;;) {
        std::size_t best = m_lists.size();
        for (std::size_t t = 0; t < m_lists.size(); ++t) {
            if (m_next[t] >= m_lists[t].size()) continue;
            if (best == m_lists.size() ||
                m_lists[t][m_next[t]].score > m_lists[best][m_next[best]].score)
                best = t;
        }
        if (best == m_lists.size()) break;
        m_merged.push_back(m_lists[best][m_next[best]++]);
    }
}

void KLTCandidateList::mergeNext() {
    // The best head is taken and its list's next entry put in its place,
    // sifted down: one pass down the heap, not a pop and a push.
    Head& top = m_heads.front();
    const std::size_t best = top.list;
    m_merged.push_back(top.entry);
    if (++m_next[best] == m_lists[best].size()) {
        top = m_heads.back();
        m_heads.pop_back();
    } else {
        // The list's next entry must be in order before it heads the list again.
        if (m_next[best] == m_sorted[best]) m_sorted[best] = sortBest(m_lists[best], m_next[best]);
        top.entry = m_lists[best][m_next[best]];
    }
    const std::size_t n = m_heads.size();
    if (n < 2) return;
    const Head moved = m_heads.front();
    std::size_t i = 0;
    for (std::size_t child = 1; child < n; child = 2 * i + 1) {
        if (child + 1 < n && headLater(m_heads[child], m_heads[child + 1])) ++child;
        if (!headLater(moved, m_heads[child])) break;
        m_heads[i] = m_heads[child];
        i = child;
    }
    m_heads[i] = moved;
}

void KLTCandidateList::mergeRest() {
    RestMerge(m_lists, m_sorted, m_next, m_merged).merge();
    for (std::size_t t = 0; t < m_lists.size(); ++t) m_next[t] = m_lists[t].size();
    m_heads.clear();
}

void KLTCandidateList::mergeAll() {
    if (m_merged.size() < m_total) mergeRest();
}

const KLTCandidate& KLTCandidateList::at(std::size_t i) {
    if (i >= m_merged.size()) {
        if (i >= kLazyMerge) {
            mergeRest();
        } else {
            m_merged.reserve(kLazyMerge);
            while (m_merged.size() <= i) mergeNext();
        }
    }
    return m_merged[i];
}

GmVec2 KLTCandidateList::position(std::size_t i) {
    const KLTCandidate& c = at(i);
    // A pixel centre is a whole number of halves (or, far out, a whole
    // number), which the rounding to the thousandth gives back exactly: the
    // selection asks for hundreds of them.
    return GmVec2(float(c.x) + 0.5f, float(c.y) + 0.5f);
}

Feature* KLTCandidateList::take(std::size_t i) {
    const KLTCandidate& c = at(i);
    Feature* f = new Feature(nullptr, c.score);
    f->setPosition(GmVec2(float(c.x) + 0.5f, float(c.y) + 0.5f));
    return f;
}

// ---- KLTCornerEvaluation -----------------------------------------------------

KLTCornerEvaluation::KLTCornerEvaluation(float f, float t, const KvBlurTexture* r,
                                         const KvBlurTexture* m, KLTCandidateList* c)
    : responseFloor(f), threshold(t), response(r), localMean(m), candidates(c) {
    claimShares = true;  // row bands, independent of each other
}

KLTCornerEvaluation::~KLTCornerEvaluation() {}

void KLTCornerEvaluation::setupImage() {
    threadCandidates.clear();
    threadCandidates.resize(std::size_t(std::max(1, threadCount())));
    threadUnordered.assign(threadCandidates.size(), 0);
    threadSorted.assign(threadCandidates.size(), 0);
}

void KLTCornerEvaluation::processRows() {
    int y0, y1;
    threadRows(y0, y1);
    const std::size_t index = std::size_t(threadIndex());
    const std::size_t slot = std::min(index, threadCandidates.size() - 1);
    std::vector<KLTCandidate>& list = threadCandidates[slot];
    const float t = threshold;
    const float floor = responseFloor;
    const int w = window.x1 - window.x0;
    if (y1 <= y0 || w <= 0) return;
    // A row's tests and scores first, for every pixel (a loop that
    // vectorises; a score nobody takes costs nothing), then its candidates
    // appended without a branch per pixel.
    std::vector<float> scores(static_cast<std::size_t>(w));
    std::vector<int32_t> taken(static_cast<std::size_t>(w));
    list.reserve(std::size_t(y1 - y0) * std::size_t(w) / 4);
    int32_t unordered = 0;
    for (int y = y0; y < y1; ++y) {
        const PixelSingleF* G =
            response->row(y - response->y.origin) + (window.x0 - response->x.origin);
        const PixelSingleF* M =
            localMean->row(y - localMean->y.origin) + (window.x0 - localMean->x.origin);
        float* __restrict score = scores.data();
        int32_t* __restrict take = taken.data();
        for (int i = 0; i < w; ++i) {
            const float g = G[i].v[0];
            const float mean = M[i].v[0];
            take[i] = int32_t(mean != 0.0f) & int32_t(g >= floor + (mean - floor) * t);
            score[i] = g + (g / mean - g) * t;
        }
        if (matte) {
            const unsigned char* clear = matte->clearRow(y - window.y0);
            for (int i = 0; i < w; ++i) take[i] &= int32_t(clear[i]);
        }
        const std::size_t n = list.size();
        list.resize(n + std::size_t(w));
        KLTCandidate* out = list.data() + n;
        std::size_t k = 0;
        for (int i = 0; i < w; ++i) {
            out[k] = KLTCandidate{score[i], window.x0 + i, y};
            unordered |= take[i] & int32_t(score[i] != score[i]);
            k += std::size_t(take[i]);
        }
        list.resize(n + k);
    }
    if (unordered) {
        // Stable on the score alone: equal scores stay in row order, and the
        // order among NaNs is the sort's own, as it always was.
        std::vector<std::pair<float, KLTCandidate>> keyed(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) keyed[i] = {list[i].score, list[i]};
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const std::pair<float, KLTCandidate>& a,
                            const std::pair<float, KLTCandidate>& b) { return a.first > b.first; });
        for (std::size_t i = 0; i < list.size(); ++i) list[i] = keyed[i].second;
        threadUnordered[slot] = 1;
        threadSorted[slot] = list.size();
    } else {
        // In the order of that stable sort, as the rows were visited in
        // order; only as far as a selection usually reads.
        threadSorted[slot] = KLTCandidateList::sortBest(list, 0);
    }
}

void KLTCornerEvaluation::finishImage() {
    bool ordered = true;
    for (char u : threadUnordered) ordered = ordered && !u;
    if (!ordered) {
        // Every list whole, for the merge without a total order.
        for (std::size_t t = 0; t < threadCandidates.size(); ++t) {
            std::vector<KLTCandidate>& list = threadCandidates[t];
            if (threadUnordered[t] || threadSorted[t] >= list.size()) continue;
            std::sort(list.begin() + std::ptrdiff_t(threadSorted[t]), list.end(), CandidateOrder());
            threadSorted[t] = list.size();
        }
    }
    candidates->assign(threadCandidates, threadSorted, ordered);
    threadCandidates.clear();
}

}  // namespace MultiView
}  // namespace Halden
