#include "kvCameraImages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "kvBlockRun.h"
#include "kvException.h"
#include "kvFeature.h"
#include "kvFunctor.h"
#include "kvGaussianKernel.h"
#include "kvGradientSampler.h"
#include "kvImageResizer.h"
#include "kvMoveSampler.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvSampler.h"

namespace Halden {
namespace MultiView {

namespace {

const char* const kSource = "Core/MultiView/src/kvCameraImages";

// Waking the kept workers costs some microseconds; images smaller than this
// many pixels per processor are done on the calling thread. The results do
// not depend on the worker count.
constexpr std::int64_t kParallelPixelsPerWorker = 8192;

bool worthParallel(int width, int height) {
    return std::int64_t(width) * std::int64_t(height) >=
           kParallelPixelsPerWorker * Halden::Thread::processorCount();
}

// Gives a texture the same axes (size, origin, start, edge mode) and fill
// value as another and a buffer of its own.
template <class T, class U>
void allocateLike(T& texture, const U& like) {
    texture.resize(like.width(), like.height());
    texture.x.origin = like.x.origin;
    texture.y.origin = like.y.origin;
    texture.x.start = like.x.start;
    texture.y.start = like.y.start;
    texture.setEdgeModes(like.x.edgeMode, like.y.edgeMode);
    texture.allocate();
}

// Origins and first-pixel indices of a caller's texture, set to (0, 0) for
// the duration of a call and put back on every exit.
class ZeroOrigin {
public:
    explicit ZeroOrigin(KvTexIndexer& t) : m_t(t), m_x(t.x), m_y(t.y) {
        t.x.origin = t.x.start = 0;
        t.y.origin = t.y.start = 0;
    }
    ~ZeroOrigin() {
        m_t.x.origin = m_x.origin;
        m_t.x.start = m_x.start;
        m_t.y.origin = m_y.origin;
        m_t.y.start = m_y.start;
    }
    ZeroOrigin(const ZeroOrigin&) = delete;
    ZeroOrigin& operator=(const ZeroOrigin&) = delete;

private:
    KvTexIndexer& m_t;
    KvTexAxis m_x;
    KvTexAxis m_y;
};

int32_t lastWindowIndex(float size) {
    int32_t n = 0;
    if (!truncateToPixel(double(size), n)) return -1;
    return n - 1;
}

inline float at(const CameraImage& t, int i, int j) {
    return t.texel(i, j).value();
}

// The gradient sampler's result (scale 0.5, components of magnitude 0.001
// or less zeroed, no rotation, no normalising) for every level of a pyramid
// in one run, the rows of all levels split over the workers. Columns whose
// three source texels lie inside read them straight; the others go through
// the axis's edge mode as the sampler does.
class GradientLevelsProc : public KvMultiProcessor {
public:
    GradientLevelsProc() { claimShares = true; }  // rows, independent of each other

    struct Level {
        const KvTexture<PixelSingleF>* from;
        KvTexture<GmVec2, GmVec2>* to;
    };
    std::vector<Level> levels;
    std::vector<int> firstRow;  // of each level in the run's row count; one more entry

    void processThread() override {
        int r0 = 0, r1 = firstRow.back();
        splitRange(*this, r0, r1);
        rows(r0, r1);
    }

    // Rows [r0, r1) of the run's row count.
    void rows(int r0, int r1) const {
        std::size_t k = 0;
        for (int r = r0; r < r1; ++r) {
            while (r >= firstRow[k + 1]) ++k;
            row(levels[k], r - firstRow[k]);
        }
    }

private:
    // The largest float not above 0.001: for a float v, |v| <= 0.001 in
    // double (the sampler's test) is |v| <= kSmall in float.
    static float smallLimit() {
        float f = 0.001f;
        while (double(f) > 0.001) f = std::nextafter(f, 0.0f);
        return f;
    }

    static float cleaned(float v, float small) { return (std::fabs(v) <= small ? 0.0f : v) * 0.5f; }

    // cleaned() without a float comparison, so that the loop below runs on
    // vector lanes: for a float, |v| <= small is its magnitude bits being at
    // most small's (a NaN's are above), and a zeroed value is +0 as there.
    static float cleanedBits(float v, std::int32_t smallBits) {
        std::uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        const std::int32_t magnitude = std::int32_t(b & 0x7fffffffu);
        b &= 0u - std::uint32_t(magnitude > smallBits);
        float r;
        std::memcpy(&r, &b, sizeof r);
        return r * 0.5f;
    }

    // Columns 1 .. w - 2 of a row whose three source rows are read straight
    // (they never overlap the output).
    static void interior(const float* __restrict rowY, const float* __restrict rowN,
                         const float* __restrict rowP, float* __restrict o, int w, float small) {
        std::int32_t smallBits;
        std::memcpy(&smallBits, &small, sizeof smallBits);
        for (int x = 1; x < w - 1; ++x) {
            o[2 * x] = cleanedBits(rowY[x + 1] - rowY[x - 1], smallBits);
            o[2 * x + 1] = cleanedBits(rowN[x] - rowP[x], smallBits);
        }
    }

    static void row(const Level& level, int y) {
        const KvTexture<PixelSingleF>& src = *level.from;
        KvTexture<GmVec2, GmVec2>& dst = *level.to;
        const int w = dst.width();
        const float fill = src.fillValue.value();
        int step, run;
        const int ry = src.y.index(y, &step, &run);
        const int rn = src.y.index(y + 1, &step, &run);
        const int rp = src.y.index(y - 1, &step, &run);
        const float* rowY = ry >= 0 ? &src.row(ry)->value() : nullptr;
        const float* rowN = rn >= 0 ? &src.row(rn)->value() : nullptr;
        const float* rowP = rp >= 0 ? &src.row(rp)->value() : nullptr;
        GmVec2* out = dst.row(y);
        static const float small = smallLimit();
        const auto at = [&](const float* r, int c) {
            if (!r) return fill;
            int st, rn2;
            const int i = src.x.index(c, &st, &rn2);
            return i >= 0 ? r[i] : fill;
        };
        // Columns 1 .. w - 2 map to texels c - 1, c, c + 1 when the axis is
        // the identity there.
        int i1 = 0, s1 = 0, r1 = 0;
        const bool straight = w >= 3 && rowY && rowN && rowP &&
                              (i1 = src.x.index(0, &s1, &r1)) == 0 && s1 == 1 && r1 >= w;
        int x = 0;
        if (straight) {
            out[0] = GmVec2(cleaned(at(rowY, 1) - at(rowY, -1), small),
                            cleaned(rowN[0] - rowP[0], small));
            interior(rowY, rowN, rowP, &out[0].x, w, small);
            x = w - 1;
        }
        for (; x < w; ++x)
            out[x] = GmVec2(cleaned(at(rowY, x + 1) - at(rowY, x - 1), small),
                            cleaned(at(rowN, x) - at(rowP, x), small));
    }
};

// The analysis image: the move sampler's mip-mapped sample of the pyramid
// under a scale (KvMoveSampler with eMoveMipmap, no rotation or shear), the
// same arithmetic per pixel. Every row walks the same column positions, so
// their level texels and fractions are found once per run; rows and columns
// whose four texels lie inside a level read them straight, the others ask the
// level's sample as the sampler does.
class AnalysisImageProc : public KvMultiProcessor {
public:
    AnalysisImageProc(const KvMipTex<PixelSingleF>& pyramid, KvTexture<PixelSingleF>& image,
                      float inverseScale)
        : m_p(pyramid), m_out(image) {
        claimShares = true;  // rows, independent of each other
        m_m = GmMatrix33(inverseScale, 0.0f, 0.0f, 0.0f, inverseScale, 0.0f, 0.0f, 0.0f, 1.0f);
        chooseLevels();
        buildColumns();
    }

    // False when the fast form does not apply; the caller then runs the
    // sampler itself.
    bool applies() const { return m_applies; }

    void processThread() override {
        int r0 = 0, r1 = m_out.height();
        splitRange(*this, r0, r1);
        rows(r0, r1);
    }

private:
    struct Axis {
        std::vector<float> position;  // level coordinate handed to the level's sample
        std::vector<int> index;
        std::vector<float> fraction;
        std::vector<char> inside;  // the texel and its neighbour lie in the level
    };

    void chooseLevels() {
        const GmVec2 d = GmMatrix33::transformVector(m_m, GmVec2(1.0f, 1.0f));
        if (m_p.count > 0) {
            const float s = std::max(d.x, d.y) * m_p.footprintScale;
            if (!(s > 1.0f)) {
                m_a = 0;
            } else if (s >= float(m_p.maxDimension)) {
                m_a = m_p.count - 1;
            } else {
                const float l =
                    float(double(m_p.inverseLog) * std::log(double(s)) * double(m_p.count - 1));
                m_a = KvTexelMath::truncToInt(l);
                m_b = KvTexelMath::truncToInt(
                    std::max(0.0f, std::min(float(m_p.count - 1), l + 1.0f)));
                m_t = l - float(m_a);
            }
        }
    }

    const KvTexture<PixelSingleF>& level(int k) const {
        return k == 0 ? static_cast<const KvTexture<PixelSingleF>&>(m_p) : m_p.level(k);
    }

    // The level coordinate along one axis: level 0 reads the position
    // itself, the others the normalised position times their size.
    static void place(Axis& a, int slot, const KvTexAxis& axis, float position) {
        const float u = (position - 0.5f) - float(axis.origin);
        const int i = KvTexelMath::floorToInt(u);
        a.position[std::size_t(slot)] = position;
        a.index[std::size_t(slot)] = i;
        a.fraction[std::size_t(slot)] = u - float(i);
        a.inside[std::size_t(slot)] = i >= 0 && i < axis.size - 1;
    }

    static void resize(Axis& a, std::size_t n) {
        a.position.assign(n, 0.0f);
        a.index.assign(n, 0);
        a.fraction.assign(n, 0.0f);
        a.inside.assign(n, 0);
    }

    void buildColumns() {
        const GmVec2 step(m_m[0], m_m[1]);
        const int w = m_out.width();
        m_applies = m_p.count > 0 && m_p.pixels && m_out.pixels && step.y == 0.0f &&
                    m_out.x.origin == 0 && m_out.y.origin == 0 && m_out.x.start == 0 &&
                    m_out.y.start == 0 && m_a >= 0 && m_a < m_p.count && m_b < m_p.count;
        if (!m_applies) return;
        m_x0 = GmMatrix33::transformPoint(m_m, GmVec2(0.5f, 0.5f)).x;
        float px = m_x0;
        m_px.assign(std::size_t(w), 0.0f);
        for (Axis& a : m_columns) resize(a, std::size_t(w));
        for (int x = 0; x < w; ++x) {
            m_px[std::size_t(x)] = px;
            const float u = (px - float(m_p.x.origin)) * m_p.inverseWidth;
            for (int k = 0; k < 2; ++k) {
                const int L = k == 0 ? m_a : m_b;
                if (L < 0) continue;
                const KvTexture<PixelSingleF>& l = level(L);
                place(m_columns[k], x, l.x, L == 0 ? px : float(l.width()) * u);
            }
            px += step.x;
        }
        m_straight.assign(std::size_t(w), 0);
        for (std::size_t x = 0; x < std::size_t(w); ++x)
            m_straight[x] = std::fabs(m_px[x]) < 2.0e9f && m_columns[0].inside[x] &&
                            (m_b == -1 || m_columns[1].inside[x]);
    }

public:
    void rows(int y0, int y1) {
        for (int y = y0; y < y1; ++y) row(y, m_out.row(y));
    }

    // Row y of the image into out (width() texels).
    void row(int y, PixelSingleF* out) {
        const int w = m_out.width();
        const GmVec2 start = GmMatrix33::transformPoint(m_m, GmVec2(0.5f, float(y) + 0.5f));
        const float fill = m_p.fillValue.value();
        const float py = start.y;
        if (!(start.x == m_x0)) {
            // Not the positions of the table: the sampler's form, point by point.
            GmVec2 q = start;
            for (int x = 0; x < w; ++x, q.x += m_m[0]) out[x].value() = generic(q.x, py, fill);
            return;
        }
        const bool rowUsable = std::fabs(py) < 2.0e9f;
        // The row's place in each level, as place() finds it for a column.
        float rowPosition[2] = {0.0f, 0.0f}, rowFraction[2] = {0.0f, 0.0f};
        const float v = (py - float(m_p.y.origin)) * m_p.inverseHeight;
        const float* r0[2] = {nullptr, nullptr};
        const float* r1[2] = {nullptr, nullptr};
        for (int k = 0; k < 2; ++k) {
            const int L = k == 0 ? m_a : m_b;
            if (L < 0) continue;
            const KvTexture<PixelSingleF>& l = level(L);
            const float position = L == 0 ? py : float(l.height()) * v;
            const float u = (position - 0.5f) - float(l.y.origin);
            const int i = KvTexelMath::floorToInt(u);
            rowPosition[k] = position;
            rowFraction[k] = u - float(i);
            if (i >= 0 && i < l.y.size - 1) {
                r0[k] = &l.row(i)->value();
                r1[k] = &l.row(i + 1)->value();
            }
        }
        const auto pixel = [&](int x) {
            const float px = m_px[std::size_t(x)];
            if (!rowUsable || !(std::fabs(px) < 2.0e9f)) return fill;
            float values[2] = {0.0f, 0.0f};
            for (int k = 0; k < 2; ++k) {
                const int L = k == 0 ? m_a : m_b;
                if (L < 0) continue;
                const Axis& c = m_columns[k];
                const std::size_t i = std::size_t(x);
                if (r0[k] && c.inside[i]) {
                    const int t = c.index[i];
                    values[k] = KvTexelMath::bilerp(r0[k][t], r0[k][t + 1], r1[k][t], r1[k][t + 1],
                                                    c.fraction[i], rowFraction[k]);
                } else {
                    values[k] = level(L).sample(c.position[i], rowPosition[k]).value();
                }
            }
            return m_b == -1 ? values[0] : values[0] + (values[1] - values[0]) * m_t;
        };
        if (!rowUsable || !r0[0] || (m_b != -1 && !r0[1])) {
            for (int x = 0; x < w; ++x) out[x].value() = pixel(x);
            return;
        }
        // Every level row inside: the columns marked straight read their
        // texels directly, the same arithmetic as pixel().
        const char* straight = m_straight.data();
        const int* ia = m_columns[0].index.data();
        const float* fa = m_columns[0].fraction.data();
        const float* a0 = r0[0];
        const float* a1 = r1[0];
        const float fya = rowFraction[0];
        if (m_b == -1) {
            for (int x = 0; x < w; ++x) {
                if (!straight[x]) {
                    out[x].value() = pixel(x);
                    continue;
                }
                const int t = ia[x];
                out[x].value() =
                    KvTexelMath::bilerp(a0[t], a0[t + 1], a1[t], a1[t + 1], fa[x], fya);
            }
            return;
        }
        const int* ib = m_columns[1].index.data();
        const float* fb = m_columns[1].fraction.data();
        const float* b0 = r0[1];
        const float* b1 = r1[1];
        const float fyb = rowFraction[1];
        const float mix = m_t;
        for (int x = 0; x < w; ++x) {
            if (!straight[x]) {
                out[x].value() = pixel(x);
                continue;
            }
            const int t = ia[x], u = ib[x];
            const float va = KvTexelMath::bilerp(a0[t], a0[t + 1], a1[t], a1[t + 1], fa[x], fya);
            const float vb = KvTexelMath::bilerp(b0[u], b0[u + 1], b1[u], b1[u + 1], fb[x], fyb);
            out[x].value() = va + (vb - va) * mix;
        }
    }

private:
    // One pixel as the sampler computes it.
    float generic(float px, float py, float fill) const {
        if (!(std::fabs(px) < 2.0e9f && std::fabs(py) < 2.0e9f)) return fill;
        const float u = (px - float(m_p.x.origin)) * m_p.inverseWidth;
        const float v = (py - float(m_p.y.origin)) * m_p.inverseHeight;
        const auto at = [&](int L) {
            const KvTexture<PixelSingleF>& l = level(L);
            return L == 0
                       ? KvSamplerDetail::bilinear(l, px, py)
                       : KvSamplerDetail::bilinear(l, float(l.width()) * u, float(l.height()) * v);
        };
        const float va = at(m_a);
        if (m_b == -1) return va;
        const float vb = at(m_b);
        return va + (vb - va) * m_t;
    }

    const KvMipTex<PixelSingleF>& m_p;
    KvTexture<PixelSingleF>& m_out;
    GmMatrix33 m_m;
    int m_a = 0, m_b = -1;
    float m_t = 0.0f;
    bool m_applies = false;
    float m_x0 = 0.0f;
    std::vector<float> m_px;
    Axis m_columns[2];
    std::vector<char> m_straight;  // usable column, inside both levels
};

// Columns 1 .. count - 2 of one row; the input rows and the output never
// overlap.
void sobelInterior(const float* __restrict p, const float* __restrict c, const float* __restrict n,
                   float* __restrict o, int count) {
    for (int x = 1; x < count - 1; ++x) {
        const float gx =
            (((p[x + 1] - p[x - 1]) + n[x + 1]) - n[x - 1]) + (c[x + 1] - c[x - 1]) * 2.0f;
        const float gy = (n[x] - p[x]) * 2.0f + (((n[x - 1] - p[x - 1]) + n[x + 1]) - p[x + 1]);
        o[2 * x] = gx;
        o[2 * x + 1] = gy;
    }
}

// The pyramid gradients and the analysis image read only the image pyramid:
// one run makes both. Given a Sobel image (of an unblurred analysis image),
// each band of image rows also makes its Sobel rows, the rows just outside
// the band made once more on the side: no second run waits for the whole
// image. In a parallel run the threads claim blocks, the costlier image
// bands first: an even split of the rows left the threads holding image
// rows working long after the others.
class PyramidProductsProc : public KvMultiProcessor {
public:
    PyramidProductsProc(const GradientLevelsProc& gradients, AnalysisImageProc& analysis,
                        CameraImage& image, CameraGradient* sobel)
        : m_gradients(gradients), m_analysis(analysis), m_image(image), m_sobel(sobel) {
        claimShares = true;  // rows, independent of each other
    }

    void beginPass() override { m_next.store(0); }

    void processThread() override {
        const int g = m_gradients.firstRow.back();
        const int h = m_image.height();
        if (!running.load()) {
            m_gradients.rows(0, g);
            m_analysis.rows(0, h);
            if (m_sobel) sobelBand(0, h);
            return;
        }
        const int bands = (h + kBand - 1) / kBand;
        const int blocks = bands + (g + kGradientRows - 1) / kGradientRows;
        for (int b = m_next.fetch_add(1); b < blocks; b = m_next.fetch_add(1)) {
            if (b < bands) {
                const int y0 = b * kBand, y1 = std::min(h, y0 + kBand);
                m_analysis.rows(y0, y1);
                if (m_sobel) sobelBand(y0, y1);
            } else {
                const int r0 = (b - bands) * kGradientRows;
                m_gradients.rows(r0, std::min(g, r0 + kGradientRows));
            }
        }
    }

private:
    static constexpr int kBand = 16;          // image rows per claim
    static constexpr int kGradientRows = 32;  // gradient rows per claim
    std::atomic<int> m_next{0};

    // The Sobel rows y0 .. y1 - 1 as CameraGradImageProc makes them over the
    // whole image: a zero ring, the filter inside.
    void sobelBand(int y0, int y1) {
        const int w = m_image.width(), h = m_image.height();
        std::vector<PixelSingleF> above, below;
        if (y0 > 0) {
            above.resize(std::size_t(w));
            m_analysis.row(y0 - 1, above.data());
        }
        if (y1 < h) {
            below.resize(std::size_t(w));
            m_analysis.row(y1, below.data());
        }
        const auto source = [&](int y) -> const float* {
            if (y < y0) return &above[0].value();
            if (y >= y1) return &below[0].value();
            return &m_image.row(y)->value();
        };
        for (int y = y0; y < y1; ++y) {
            GmVec2* o = m_sobel->row(y);
            if (y == 0 || y == h - 1) {
                for (int x = 0; x < w; ++x) o[x] = GmVec2(0.0f, 0.0f);
                continue;
            }
            o[0] = GmVec2(0.0f, 0.0f);
            o[w - 1] = GmVec2(0.0f, 0.0f);
            if (w > 2) sobelInterior(source(y - 1), source(y), source(y + 1), &o[0].x, w);
        }
    }

    const GradientLevelsProc& m_gradients;
    AnalysisImageProc& m_analysis;
    CameraImage& m_image;
    CameraGradient* m_sobel;
};

}  // namespace

// ---- CameraGaussianBlur ---------------------------------------------------

CameraGaussianBlur::CameraGaussianBlur() : sigma(0.0f) {}
CameraGaussianBlur::~CameraGaussianBlur() {}

// Only built for sigma > 0, where the shared kernel's radius is ceil(2 sigma).
void CameraGaussianBlur::buildKernel() {
    MultiViewUtilities::gaussianKernel(kernel, sigma);
}

void CameraGaussianBlur::setupImage() {
    if (!(sigma > 0.0f)) return;
    allocateLike(intermediate, *texture);
    intermediate.setFillValue(texture->fillValue);
    buildKernel();
    setPasses(2);
}

void CameraGaussianBlur::horizontalRows(const CameraImage& source, CameraImage& destination, int y0,
                                        int y1) {
    const int r = int(kernel.size() / 2);
    const int n = int(kernel.size());
    for (int y = y0; y < y1; ++y) {
        const int js = y - source.y.start;
        const int jd = y - destination.y.start;
        for (int x = window.x0; x < window.x1; ++x) {
            float sum = 0.0f, weight = 0.0f;
            for (int j = 0; j < n; ++j) {
                const int c = x - r + j;
                if (c < window.x0 || c >= window.x1) continue;
                sum += kernel[std::size_t(j)] * at(source, c - source.x.start, js);
                weight += kernel[std::size_t(j)];
            }
            destination.texel(x - destination.x.start, jd).value() = sum / weight;
        }
    }
}

void CameraGaussianBlur::verticalRows(const CameraImage& source, CameraImage& destination, int y0,
                                      int y1) {
    const int r = int(kernel.size() / 2);
    const int n = int(kernel.size());
    for (int y = y0; y < y1; ++y) {
        const int jd = y - destination.y.start;
        for (int x = window.x0; x < window.x1; ++x) {
            float sum = 0.0f, weight = 0.0f;
            for (int j = 0; j < n; ++j) {
                const int c = y - r + j;
                if (c < window.y0 || c >= window.y1) continue;
                sum += kernel[std::size_t(j)] * at(source, x - source.x.start, c - source.y.start);
                weight += kernel[std::size_t(j)];
            }
            destination.texel(x - destination.x.start, jd).value() = sum / weight;
        }
    }
}

void CameraGaussianBlur::processRows() {
    if (!(sigma > 0.0f) || kernel.empty()) return;
    int y0, y1;
    threadRows(y0, y1);
    if (currentPass == 0)
        horizontalRows(*texture, intermediate, y0, y1);
    else
        verticalRows(intermediate, *texture, y0, y1);
}

void CameraGaussianBlur::finishImage() {
    intermediate.clear();
    setPasses(1);
}

void CameraGaussianBlur::blurHorizontal(const CameraImage& source, CameraImage& destination) {
    if (kernel.empty()) buildKernel();
    window.x0 = destination.x.start;
    window.x1 = destination.x.start + destination.width();
    window.y0 = destination.y.start;
    window.y1 = destination.y.start + destination.height();
    horizontalRows(source, destination, window.y0, window.y1);
}

void CameraGaussianBlur::blurVertical(const CameraImage& source, CameraImage& destination) {
    if (kernel.empty()) buildKernel();
    window.x0 = destination.x.start;
    window.x1 = destination.x.start + destination.width();
    window.y0 = destination.y.start;
    window.y1 = destination.y.start + destination.height();
    verticalRows(source, destination, window.y0, window.y1);
}

// ---- CameraErodeProc ------------------------------------------------------

CameraErodeProc::CameraErodeProc() : radius(0.0f) {}
CameraErodeProc::~CameraErodeProc() {}

int CameraErodeProc::armLength() const {
    return int(radius + 0.5f);
}

void CameraErodeProc::setupImage() {
    if (!(radius > 0.0f)) return;
    allocateLike(intermediate, *texture);
    intermediate.setFillValue(texture->fillValue);
    setPasses(2);
}

void CameraErodeProc::horizontalRows(const CameraImage& mask, CameraImage& out, int y0, int y1) {
    const int r = armLength();
    for (int y = y0; y < y1; ++y) {
        const int jm = y - mask.y.start;
        const int jo = y - out.y.start;
        for (int x = window.x0; x < window.x1; ++x) {
            float v = 1.0f;
            for (int k = -r; k <= r; ++k) {
                const int c = x + k;
                if (c < window.x0 || c >= window.x1) continue;
                if (!(at(mask, c - mask.x.start, jm) > 0.0f)) {
                    v = 0.0f;
                    break;
                }
            }
            out.texel(x - out.x.start, jo).value() = v;
        }
    }
}

void CameraErodeProc::verticalRows(const CameraImage& mask, CameraImage& out, int y0, int y1) {
    const int r = armLength();
    for (int y = y0; y < y1; ++y) {
        const int jo = y - out.y.start;
        for (int x = window.x0; x < window.x1; ++x) {
            float& v = out.texel(x - out.x.start, jo).value();
            if (!(v > 0.0f)) continue;
            for (int k = -r; k <= r; ++k) {
                const int c = y + k;
                if (c < window.y0 || c >= window.y1) continue;
                if (!(at(mask, x - mask.x.start, c - mask.y.start) > 0.0f)) {
                    v = 0.0f;
                    break;
                }
            }
        }
    }
}

void CameraErodeProc::processRows() {
    if (!(radius > 0.0f)) return;
    int y0, y1;
    threadRows(y0, y1);
    if (currentPass == 0)
        horizontalRows(*texture, intermediate, y0, y1);
    else
        verticalRows(*texture, intermediate, y0, y1);
}

void CameraErodeProc::finishImage() {
    if (radius > 0.0f && intermediate.pixels) {
        SimpleCopySampler<PixelSingleF> copy;
        copy.enabled = worthParallel(texture->width(), texture->height());
        copy.process(&intermediate, texture);
    }
    intermediate.clear();
    setPasses(1);
}

void CameraErodeProc::erodeHorizontal(const CameraImage& source, CameraImage& destination) {
    window.x0 = destination.x.start;
    window.x1 = destination.x.start + destination.width();
    window.y0 = destination.y.start;
    window.y1 = destination.y.start + destination.height();
    horizontalRows(source, destination, window.y0, window.y1);
}

void CameraErodeProc::erodeVertical(const CameraImage& source, CameraImage& destination) {
    window.x0 = destination.x.start;
    window.x1 = destination.x.start + destination.width();
    window.y0 = destination.y.start;
    window.y1 = destination.y.start + destination.height();
    verticalRows(source, destination, window.y0, window.y1);
}

// ---- CameraGradImageProc --------------------------------------------------

CameraGradImageProc::CameraGradImageProc() {
    claimShares = true;  // row bands, independent of each other
}
CameraGradImageProc::~CameraGradImageProc() {}

void CameraGradImageProc::processRows() {
    int y0, y1;
    threadRows(y0, y1);
    const CameraImage& in = *input;
    CameraGradient& out = *output;
    const KvImgWindow& w = window;
    for (int y = y0; y < y1; ++y) {
        GmVec2* o = out.row(y - out.y.start) - out.x.start;
        if (y == w.y0 || y == w.y1 - 1) {
            for (int x = w.x0; x < w.x1; ++x) o[x] = GmVec2(0.0f, 0.0f);
            continue;
        }
        // The source is read at the destination's indices.
        const PixelSingleF* p = in.row(y - 1 - out.y.start) - out.x.start;
        const PixelSingleF* c = in.row(y - out.y.start) - out.x.start;
        const PixelSingleF* n = in.row(y + 1 - out.y.start) - out.x.start;
        if (w.x0 >= w.x1) continue;
        o[w.x0] = GmVec2(0.0f, 0.0f);
        o[w.x1 - 1] = GmVec2(0.0f, 0.0f);
        if (w.x1 - w.x0 > 2)
            sobelInterior(&p[w.x0].value(), &c[w.x0].value(), &n[w.x0].value(), &o[w.x0].x,
                          w.x1 - w.x0);
    }
}

// ---- Camera ---------------------------------------------------------------

void Camera::prepareImages(KvTexture<PixelSingleF>& source, bool blur, float s) {
    const int sw = source.width();
    const int sh = source.height();
    if (sw <= 0 || sh <= 0 || !source.pixels)
        throw Exceptions::BadValue("unknown()", kSource, __LINE__, "Empty camera image");
    if (!(s > 0.0f) || !std::isfinite(s))
        throw Exceptions::BadValue("unknown()", kSource, __LINE__, double(s));

    const float w = float(sw);
    const float h = float(sh);
    const float m = std::min(720.0f / w, 576.0f / h);
    imageScale = double(m * s);
    const float ratio = float(double(m * s) / double(s));
    const int W = int(std::ceil(w * ratio));
    const int H = int(std::ceil(h * ratio));
    window = KvRectI(0, 0, lastWindowIndex(w / s), lastWindowIndex(h / s));

    ZeroOrigin zero(source);

    imagePyramid.build(source);

    {
        // Every level is written by its gradient pass below.
        KvTexture<GmVec2, GmVec2> base;
        allocateLike(base, source);
        gradientPyramid.buildLayout(base);
    }

    // The halved central difference of every level, small components
    // zeroed first, as the gradient sampler gives it.
    const int levels = std::min(imagePyramid.count, gradientPyramid.count);
    GradientLevelsProc gradients;
    gradients.firstRow.push_back(0);
    for (int L = 0; L < levels; ++L) {
        KvTexture<PixelSingleF>& from = imagePyramid.level(L);
        KvTexture<GmVec2, GmVec2>& to = gradientPyramid.level(L);
        const bool plain = from.pixels && to.pixels && to.width() == from.width() &&
                           to.height() == from.height() && from.x.origin == 0 &&
                           from.y.origin == 0 && to.x.origin == 0 && to.y.origin == 0 &&
                           to.x.start == 0 && to.y.start == 0;
        if (plain) {
            gradients.levels.push_back({&from, &to});
            gradients.firstRow.push_back(gradients.firstRow.back() + to.height());
            continue;
        }
        KvGradientSamplerSingleF gradient;
        gradient.scale = 0.5f;
        gradient.angle = 0.0f;
        gradient.normalise = false;
        gradient.zeroSmall = true;
        gradient.enabled = worthParallel(to.width(), to.height());
        gradient.process(&from, &to);
    }

    image.clear();
    image.resize(W, H);
    image.x.origin = image.x.start = 0;
    image.y.origin = image.y.start = 0;
    image.allocate();
    gradientImage.clear();
    gradientImage.resize(W, H);
    gradientImage.x.origin = gradientImage.x.start = 0;
    gradientImage.y.origin = gradientImage.y.start = 0;
    gradientImage.allocate();
    AnalysisImageProc analysis(imagePyramid, image, 1.0f / ratio);
    const bool together = image.pixels && analysis.applies();
    const bool sobelTogether = together && !blur && gradientImage.pixels;
    if (together) {
        PyramidProductsProc both(gradients, analysis, image,
                                 sobelTogether ? &gradientImage : nullptr);
        both.enabled = worthParallel(sw, sh) || worthParallel(W, H);
        both.run();
    } else {
        gradients.enabled = worthParallel(sw, sh);
        gradients.run();
    }
    if (image.pixels && !analysis.applies()) {
        KvMoveSamplerSingleF move;
        move.filter = KvMoveSamplerSingleF::eMoveMipmap;
        move.pyramid = &imagePyramid;
        const float inv = 1.0f / ratio;
        move.transform = GmMatrix33(inv, 0.0f, 0.0f, 0.0f, inv, 0.0f, 0.0f, 0.0f, 1.0f);
        move.enabled = worthParallel(W, H);
        move.process(&imagePyramid, &image);
    }

    if (blur && image.pixels) {
        CameraGaussianBlur gaussian;
        gaussian.sigma = 0.6f;
        gaussian.process(&image);
    }

    if (gradientImage.pixels && image.pixels && !sobelTogether) {
        CameraGradImageProc sobel;
        sobel.process(&image, &gradientImage);
    }
}

namespace {

// Rows per block of a run over an image w texels wide: enough texels that
// a claim is worth it; an image of one block runs on the calling thread.
std::size_t rowsPerBlock(int w) {
    return std::size_t(std::max(1, int(kParallelPixelsPerWorker / std::max(1, w))));
}

// The stored texel each output column (alongX) or row of the resizer's
// nearest sampling at scale f reads, -1 where it reads the fill value: the
// resizer itself run over one line of texel indices with the axis of the
// image, so that its positions accumulate as in a run over the whole image.
std::vector<int> nearestTexels(const KvTexAxis& axis, int outSize, float f, bool alongX) {
    CameraImage line;
    line.resize(alongX ? axis.size : 1, alongX ? 1 : axis.size);
    (alongX ? line.x : line.y) = axis;
    line.allocate();
    line.fillValue.value() = -1.0f;
    for (int i = 0; i < axis.size; ++i)
        (alongX ? line.texel(i, 0) : line.texel(0, i)).value() = float(i);
    CameraImage picked(alongX ? outSize : 1, alongX ? 1 : outSize);
    KvImageResizerProc<PixelSingleF, Pixel::WorkingOf<PixelSingleF>, PixelSingleF,
                       Pixel::WorkingOf<PixelSingleF>>
        resizer;
    resizer.mode = 0;
    resizer.scaleX = alongX ? f : 1.0f;
    resizer.scaleY = alongX ? 1.0f : f;
    resizer.enabled = false;
    resizer.process(&line, &picked);
    std::vector<int> texels(static_cast<std::size_t>(outSize));
    for (int i = 0; i < outSize; ++i) {
        const float v = alongX ? picked.texel(i, 0).value() : picked.texel(0, i).value();
        texels[i] = v >= 0.0f ? int(v) : -1;
    }
    return texels;
}

// The mask resampled as the resizer's nearest sampling at scale f would,
// in one pass that only gathers: the columns and rows it reads are the
// same for every row and column; out takes the axes of like. Where that
// sampling reads every texel in place (a mask of like's size at scale 1),
// nothing is made and false is returned: the mask itself is the result.
template <class T>
bool resampleNearest(const CameraImage& mask, const T& like, CameraImage& out, float f) {
    const int w = like.width(), h = like.height();
    const std::vector<int> columns = nearestTexels(mask.x, w, f, true);
    const std::vector<int> rows = nearestTexels(mask.y, h, f, false);
    auto inPlace = [](const std::vector<int>& texels, int size) {
        if (int(texels.size()) != size) return false;
        for (int i = 0; i < size; ++i)
            if (texels[std::size_t(i)] != i) return false;
        return true;
    };
    if (inPlace(columns, mask.width()) && inPlace(rows, mask.height())) return false;
    allocateLike(out, like);
    const PixelSingleF fill = mask.fillValue;
    Halden::Thread::forEachBlock(std::size_t(h), rowsPerBlock(w),
                                 [&](std::size_t y0, std::size_t y1) {
                                     for (int y = int(y0); y < int(y1); ++y) {
                                         PixelSingleF* o = out.row(y);
                                         if (rows[y] < 0) {
                                             std::fill(o, o + w, fill);
                                             continue;
                                         }
                                         const PixelSingleF* in = mask.row(rows[y]);
                                         for (int x = 0; x < w; ++x)
                                             o[x] = columns[x] < 0 ? fill : in[columns[x]];
                                     }
                                 });
    return true;
}

// Multiplies the gradient by the mask, zeroing it first wherever a texel
// that is not positive lies within reach (a square of half-width reach,
// clipped to the image; no erosion for reach <= 0). Masked texels are
// counted along each row; then each block of rows counts, down its
// columns, the rows' results within reach above and below, sliding the
// count from row to row. Both steps run their rows on all processors.
// taken, when given, is sized like the gradient already and gets 1 where
// the gradient was multiplied by nothing positive.
void erodeAndMultiply(const CameraImage& mask, CameraGradient& gradient, int reach,
                      KvTexture<unsigned char, unsigned char>* taken) {
    const int w = mask.width(), h = mask.height();
    if (w <= 0 || h <= 0) return;
    const std::size_t block = rowsPerBlock(w);
    const std::size_t W = std::size_t(w);
    // A row without a masked texel is clear all along and counts nowhere
    // below: its flags are neither written nor read.
    std::unique_ptr<unsigned char[]> clear;
    std::vector<unsigned char> rowClear;
    if (reach > 0) {
        clear.reset(new unsigned char[W * std::size_t(h)]);
        rowClear.resize(std::size_t(h));
        Halden::Thread::forEachBlock(std::size_t(h), block, [&](std::size_t y0, std::size_t y1) {
            std::vector<int> masked(W + 1);
            for (int y = int(y0); y < int(y1); ++y) {
                masked[0] = 0;
                for (int x = 0; x < w; ++x) masked[x + 1] = masked[x] + !(at(mask, x, y) > 0.0f);
                rowClear[std::size_t(y)] = masked[W] == 0;
                if (masked[W] == 0) continue;
                unsigned char* c = clear.get() + std::size_t(y) * W;
                for (int x = 0; x < w; ++x)
                    c[x] = masked[std::min(w, x + reach + 1)] == masked[std::max(0, x - reach)];
            }
        });
    }
    Halden::Thread::forEachBlock(std::size_t(h), block, [&](std::size_t y0, std::size_t y1) {
        // Rows not clear within reach of the row, per column.
        std::vector<int> near;
        auto add = [&](int y, int by) {
            if (rowClear[std::size_t(y)]) return;
            const unsigned char* c = clear.get() + std::size_t(y) * W;
            for (int x = 0; x < w; ++x) near[x] += by * !c[x];
        };
        if (reach > 0) {
            near.assign(W, 0);
            for (int y = std::max(0, int(y0) - reach); y < std::min(h, int(y0) + reach); ++y)
                add(y, 1);
        }
        for (int y = int(y0); y < int(y1); ++y) {
            if (reach > 0) {
                if (y + reach < h) add(y + reach, 1);
                if (y > int(y0) && y - reach - 1 >= 0) add(y - reach - 1, -1);
            }
            const PixelSingleF* m = mask.row(y);
            GmVec2* g = gradient.row(y);
            unsigned char* t = taken ? taken->row(y) : nullptr;
            for (int x = 0; x < w; ++x) {
                // A NaN weighs nothing, with or without erosion: it must not
                // reach the gradients.
                const float raw = m[x].value();
                const float v = (reach > 0 && near[x] != 0) || std::isnan(raw) ? 0.0f : raw;
                g[x].x *= v;
                g[x].y *= v;
                if (t) t[x] = !(v > 0.0f);
            }
        }
    });
}

// The span [from, to) of finer texels (of w) under each column of a level
// nw wide, the same for every row.
void columnSpans(int w, int nw, std::vector<int>& from, std::vector<int>& to) {
    from.resize(static_cast<std::size_t>(nw));
    to.resize(static_cast<std::size_t>(nw));
    for (int x = 0; x < nw; ++x) {
        from[x] = int(std::int64_t(x) * w / nw);
        to[x] = std::min(w, std::max(from[x] + 1, int((std::int64_t(x + 1) * w + nw - 1) / nw)));
    }
}

// The least of the mask's rows y0 .. y1 - 1 down each column into c.
void leastOfMaskRows(const KvTexture<PixelSingleF>& mask, int y0, int y1, float* c) {
    const int w = mask.width();
    // A float host's matte may hold anything: what is not a number masks,
    // so that no NaN reaches the tracker.
    auto clamped = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
    const PixelSingleF* m = mask.row(y0);
    for (int i = 0; i < w; ++i) c[i] = clamped(m[i].value());
    for (int j = y0 + 1; j < y1; ++j) {
        m = mask.row(j);
        for (int i = 0; i < w; ++i) c[i] = std::min(c[i], clamped(m[i].value()));
    }
}

// The least of the finer level's weights (w a row), rows y0 .. y1 - 1, down
// each column into c.
void leastOfWeightRows(const float* weight, int w, int y0, int y1, float* c) {
    const float* finer = weight + std::size_t(y0) * std::size_t(w);
    std::copy(finer, finer + w, c);
    for (int j = y0 + 1; j < y1; ++j) {
        finer += w;
        for (int i = 0; i < w; ++i) c[i] = std::min(c[i], finer[i]);
    }
}

// The least of c under each column of the level into o.
void leastUnderColumns(const float* c, const std::vector<int>& from, const std::vector<int>& to,
                       float* o) {
    for (std::size_t x = 0; x < from.size(); ++x) {
        float least = 1.0f;
        for (int i = from[x]; i < to[x]; ++i) least = std::min(least, c[i]);
        o[x] = least;
    }
}

// The first and last of the row's nw values that are not one, from lo and
// hi on; lo == nw and hi == -1 when all are.
void spanNotOne(const float* o, int nw, int& lo, int& hi) {
    // Sixteen at a time first: a test without an early exit is one the
    // compiler does in vector lanes.
    const auto ones16 = [&](int x) {
        unsigned other = 0;
        for (int i = 0; i < 16; ++i) other |= unsigned(o[x + i] != 1.0f);
        return other == 0;
    };
    while (lo + 16 <= nw && ones16(lo)) lo += 16;
    while (lo < nw && o[lo] == 1.0f) ++lo;
    while (hi - 15 > lo && ones16(hi - 15)) hi -= 16;
    while (hi >= lo && o[hi] == 1.0f) --hi;
    if (lo == nw) hi = -1;
}

// The least of each of the row's texels and its neighbours along the row
// into s. A texel beside a masked one is weighed as that one: the aligned
// window is read between texels, and the frame it comes from saw the
// object up to a texel away from where this frame's mask has it. On a
// coarse level a texel spans many pixels, and an object blurred into its
// neighbours drags a window that sees it.
void leastAlongRow(const float* o, int nw, float* s) {
    s[0] = nw > 1 ? std::min(o[0], o[1]) : o[0];
    for (int x = 1; x + 1 < nw; ++x) s[x] = std::min(std::min(o[x - 1], o[x]), o[x + 1]);
    if (nw > 1) s[nw - 1] = std::min(o[nw - 2], o[nw - 1]);
}

// The level's rows r0 .. r1 - 1 weighed by the least of each texel's row
// and the rows beside it: across holds the rows a .. b - 1 worked out (NW
// a row), first and last their spans of values that are not one.
void weighRows(KvTexture<GmVec2, GmVec2>& level, const float* across, std::size_t NW,
               const std::vector<int>& first, const std::vector<int>& last, int a, int b, int r0,
               int r1) {
    for (int y = r0; y < r1; ++y) {
        const std::size_t k = std::size_t(y - a);
        // Off the image a row beside is the row itself.
        const std::size_t ku = y > a ? k - 1 : k, kd = y + 1 < b ? k + 1 : k;
        // Beyond the three rows' spans every least is one.
        const int x0 = std::min(std::min(first[ku], first[k]), first[kd]);
        const int x1 = std::max(std::max(last[ku], last[k]), last[kd]);
        const float* s = across + k * NW;
        const float* up = y > a ? s - NW : s;
        const float* down = y + 1 < b ? s + NW : s;
        GmVec2* g = level.row(y);
        for (int x = x0; x <= x1; ++x) {
            const float least = std::min(std::min(up[x], s[x]), down[x]);
            g[x].x *= least;
            g[x].y *= least;
        }
    }
}

// Weighs every level of a gradient pyramid by the least mask value under
// each of its texels and their neighbours on the level, so that masked
// pixels steer the alignment on no level. Each level's weights are the
// least of the finer level's under each of its texels (before the
// neighbours are taken in, so that the margin stays one texel of each
// level). Every least is taken down the columns, then along the row: the
// same value, as a least is of any order. A level is one run over blocks of
// its rows; a block works out the weights of the rows beside it itself
// rather than wait for the blocks that own them.
void maskPyramid(KvMipTex<GmVec2, GmVec2>& pyramid, const KvTexture<PixelSingleF>& mask) {
    int w = mask.width(), h = mask.height();
    if (w <= 0 || h <= 0 || !mask.pixels) return;
    // The finer level's weights; none yet for the first level, which reads
    // the mask itself. Left uninitialised: every weight of a level is
    // written before the next level reads it, and zeroing a full-size
    // level first would be a pass of its own on the calling thread.
    std::unique_ptr<float[]> weight, next;
    std::size_t weightSize = 0, nextSize = 0;
    // Rows of the finer (and of this) level whose weights are all one: a
    // matte masks a part of the frame, and a row clear of it is not worked
    // out again; nor is a gradient multiplied where the least beside it is
    // one (a product with one is the same bits).
    std::vector<unsigned char> clear, nextClear;
    bool fromMask = true;
    for (int L = 0; L < pyramid.count; ++L) {
        KvTexture<GmVec2, GmVec2>& level = pyramid.level(L);
        const int nw = level.width(), nh = level.height();
        if (nw <= 0 || nh <= 0 || !level.pixels) continue;
        // Every weight of the level is written below; the buffer of the
        // level before the finer one mostly serves.
        if (nextSize < std::size_t(nw) * std::size_t(nh)) {
            nextSize = std::size_t(nw) * std::size_t(nh);
            next.reset(new float[nextSize]);
        }
        nextClear.resize(std::size_t(nh));
        // The span of finer texels under each column, the same for every row.
        std::vector<int> from, to;
        columnSpans(w, nw, from, to);
        const std::size_t NW = std::size_t(nw);
        // Two rows beside a block are worked out twice: blocks of a few
        // rows more keep that small.
        const std::size_t block = std::max<std::size_t>(16, rowsPerBlock(nw));
        Halden::Thread::forEachBlock(std::size_t(nh), block, [&](std::size_t r0, std::size_t r1) {
            const int a = std::max(0, int(r0) - 1), b = std::min(nh, int(r1) + 1);
            // This block's rows are written into the level's weights, the
            // two beside it into its own; a level as wide as the finer one
            // takes the least down the columns as it is.
            std::vector<float> halo(2 * NW), column(nw == w ? 0 : std::size_t(w));
            std::vector<float> across(std::size_t(b - a) * NW);
            // Per row worked out, the span of its least-beside values that
            // are not one (first, last; empty when first > last).
            std::vector<int> first(std::size_t(b - a)), last(std::size_t(b - a));
            for (int y = a; y < b; ++y) {
                const int y0 = int(std::int64_t(y) * h / nh);
                const int y1 =
                    std::min(h, std::max(y0 + 1, int((std::int64_t(y + 1) * h + nh - 1) / nh)));
                float* o = y < int(r0)    ? halo.data()
                           : y >= int(r1) ? halo.data() + NW
                                          : next.get() + std::size_t(y) * NW;
                float* c = nw == w ? o : column.data();
                float* s = across.data() + std::size_t(y - a) * NW;
                bool one = !fromMask;
                for (int j = y0; one && j < y1; ++j) one = clear[std::size_t(j)] != 0;
                if (one) {
                    std::fill(o, o + nw, 1.0f);
                    std::fill(s, s + nw, 1.0f);
                    first[std::size_t(y - a)] = nw;
                    last[std::size_t(y - a)] = -1;
                    if (y >= int(r0) && y < int(r1)) nextClear[std::size_t(y)] = 1;
                    continue;
                }
                if (fromMask)
                    leastOfMaskRows(mask, y0, y1, c);
                else
                    leastOfWeightRows(weight.get(), w, y0, y1, c);
                if (nw != w) leastUnderColumns(c, from, to, o);
                int lo = 0, hi = nw - 1;
                spanNotOne(o, nw, lo, hi);
                first[std::size_t(y - a)] = std::max(0, lo - 1);
                last[std::size_t(y - a)] = hi < 0 ? -1 : std::min(nw - 1, hi + 1);
                if (y >= int(r0) && y < int(r1)) nextClear[std::size_t(y)] = lo == nw;
                leastAlongRow(o, nw, s);
            }
            weighRows(level, across.data(), NW, first, last, a, b, int(r0), int(r1));
        });
        weight.swap(next);
        std::swap(weightSize, nextSize);
        clear.swap(nextClear);
        fromMask = false;
        w = nw;
        h = nh;
    }
}

}  // namespace

void intersectMattes(const CameraImage& a, const CameraImage& b, CameraImage& out) {
    allocateLike(out, a);
    out.setFillValue(a.fillValue);
    const int w = a.width(), h = a.height();
    if (!out.pixels || !a.pixels || !b.pixels || b.width() != w || b.height() != h) return;
    Halden::Thread::forEachBlock(std::size_t(h), 16, [&](std::size_t y0, std::size_t y1) {
        for (int y = int(y0); y < int(y1); ++y) {
            const PixelSingleF* ra = a.row(y);
            const PixelSingleF* rb = b.row(y);
            PixelSingleF* ro = out.row(y);
            for (int x = 0; x < w; ++x) {
                const float u = ra[x].value(), v = rb[x].value();
                ro[x].value() = u > 0.0f && v > 0.0f ? std::min(u, v) : 0.0f;
            }
        }
    });
}

void Camera::resizeImage(KvTexture<PixelSingleF>& mask, float reach,
                         KvTexture<unsigned char, unsigned char>* taken) {
    if (taken) taken->clear();
    if (!gradientImage.pixels) return;
    if (mask.width() <= 0 || mask.height() <= 0 || !mask.pixels) return;

    ZeroOrigin zero(mask);
    const float f = float(gradientImage.width()) / float(mask.width());

    // A matte of the analysis image's size is read as it is, not copied.
    KvTexture<PixelSingleF> resampled;
    const CameraImage& weights =
        resampleNearest(mask, gradientImage, resampled, f) ? resampled : mask;
    // A texel keeps its gradient only when no masked texel lies within
    // reach, so that a window of that half-width checked there reads none.
    const bool erode = reach > 0.0f && std::isfinite(reach);
    if (taken) allocateLike(*taken, gradientImage);
    erodeAndMultiply(weights, gradientImage,
                     erode ? int(std::ceil(std::min(reach, float(weights.width())))) : 0,
                     taken && taken->pixels ? taken : nullptr);
    // The tracker aligns a window on every level of the pyramids, and a
    // coarse level's window reaches far beyond the reach kept clear above:
    // a masked object moving there would drag the track along it.
    maskPyramid(gradientPyramid, mask);
}

}  // namespace MultiView
}  // namespace Halden
