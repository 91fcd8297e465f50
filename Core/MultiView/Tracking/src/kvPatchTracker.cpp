#include "kvPatchTracker.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <vnl/vnl_matrix.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The eight-column form needs the compiler's per-function targets and its
// run-time processor check.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#define KV_WIDE_SUMS 1
#include <immintrin.h>
#endif

#include "kvLog.h"
#include "kvPatchProcessors.h"

namespace Halden {
namespace Tracker {

namespace detail {

// Four positions at a time where SSE2 is: each lane does the scalar
// operations in their order, which the compiler's own vectorisation leaves
// scalar. A window calls it for its columns and rows in every iteration.
inline __attribute__((always_inline)) bool consecutiveTapsBody(const KvTexAxis& axis, int first,
                                                               float shift, int count, int& i0,
                                                               float* fractions) {
    if (count < 1) return false;
    const float origin = float(axis.origin);
    const float u0 = ((float(first) + 0.5f) + shift - 0.5f) - origin;
    if (!(u0 >= 0.0f && u0 < 2147483520.0f)) return false;
    const int i0First = int(u0);
    // i0 + count - 1 < size - 1, without an overflow.
    if (!(i0First < axis.size - count)) return false;
    int bad = 0, k = 0;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(0.5f), vshift = _mm_set1_ps(shift);
    const __m128 vorigin = _mm_set1_ps(origin), limit = _mm_set1_ps(2147483520.0f);
    const __m128i lanes = _mm_set_epi32(3, 2, 1, 0);
    __m128i badLanes = _mm_setzero_si128();
    auto block = [&](int at) {
        const __m128 p = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(first + at), lanes));
        const __m128 u =
            _mm_sub_ps(_mm_sub_ps(_mm_add_ps(_mm_add_ps(p, half), vshift), half), vorigin);
        const __m128 inside = _mm_and_ps(_mm_cmpge_ps(u, _mm_setzero_ps()), _mm_cmplt_ps(u, limit));
        const __m128i i = _mm_cvttps_epi32(_mm_and_ps(inside, u));
        _mm_storeu_ps(fractions + at, _mm_sub_ps(u, _mm_cvtepi32_ps(i)));
        const __m128i expected = _mm_add_epi32(_mm_set1_epi32(i0First + at), lanes);
        const __m128i good = _mm_and_si128(_mm_castps_si128(inside), _mm_cmpeq_epi32(i, expected));
        badLanes = _mm_or_si128(badLanes, _mm_andnot_si128(good, _mm_set1_epi32(-1)));
    };
    if (count >= 4) {
        for (; k + 4 <= count; k += 4) block(k);
        // A last block that is not full is taken at the run's end; it
        // writes the same fractions again.
        if (k < count) block(count - 4);
        k = count;
    }
    bad = _mm_movemask_epi8(badLanes);
#endif
    for (; k < count; ++k) {
        const float u = ((float(first + k) + 0.5f) + shift - 0.5f) - origin;
        const bool inside = u >= 0.0f && u < 2147483520.0f;
        const int i = int(inside ? u : 0.0f);
        fractions[k] = u - float(i);
        bad |= int(!inside) | int(i != i0First + k);
    }
    i0 = i0First;
    return bad == 0;
}

}  // namespace detail

namespace {

static_assert(sizeof(sGmVec2) == 2 * sizeof(float), "gradient texels are two packed floats");

// Whether a row is tapped on two adjacent texels, and on which: rows at an
// edge of the level are sampled texel by texel. A row beyond a clamped edge
// reads one texel row twice (imageRepeat, gradientRepeat), which the blend
// of two adjacent rows gives too; it counts as straight.
struct RowTaps {
    bool straight;
    int jr, jg;
    float fy, gfy;
    bool imageRepeat = false, gradientRepeat = false;
};

// Buffers of trackPatchTranslation, kept per thread: a tracked feature
// calls it once per pyramid level, and allocating them each time cost more
// than the smaller levels' sums.
struct Scratch {
    std::vector<float> reference;
    std::vector<int> referenceColumns;
    std::vector<KvTexture<float, float>::Tap> imageColumns;
    std::vector<KvTexture<sGmVec2, sGmVec2>::Tap> gradientColumns;
    std::vector<float> imageFractions, gradientFractions, ev, gx, gy;
    std::vector<float> rowFractions, gradientRowFractions;
    std::vector<float> tappedFractions, tappedGradientFractions;
    std::vector<RowTaps> tappedRows;
    std::vector<float> fractionPairs;
    std::vector<float> blockValues;
    // A window's texels gathered onto consecutive ones (see gatheredWindowSums):
    // the texel indices per column and per row, and the gathered blocks.
    std::vector<int> gatherColumns, gatherGradientColumns, gatherRows, gatherGradientRows;
    std::vector<float> gatheredImage;
    std::vector<sGmVec2> gatheredGradient;
    KvTexture<float, float> gatheredImageView;
    KvTexture<sGmVec2, sGmVec2> gatheredGradientView;
};

Scratch& scratchFor(std::size_t columns, std::size_t rows) {
    thread_local Scratch s;
    if (s.referenceColumns.size() < columns) {
        s.referenceColumns.resize(columns);
        s.imageColumns.resize(columns);
        s.gradientColumns.resize(columns);
        s.imageFractions.resize(columns);
        s.gradientFractions.resize(columns);
        s.fractionPairs.resize(2 * columns);
        s.gatherColumns.resize(columns + 1);
        s.gatherGradientColumns.resize(columns + 1);
    }
    if (s.rowFractions.size() < rows) {
        s.rowFractions.resize(rows);
        s.gradientRowFractions.resize(rows);
        s.tappedFractions.resize(rows);
        s.tappedGradientFractions.resize(rows);
        s.tappedRows.resize(rows);
        s.gatherRows.resize(rows + 1);
        s.gatherGradientRows.resize(rows + 1);
    }
    if (s.gatheredImage.size() < (columns + 1) * (rows + 1)) {
        s.gatheredImage.resize((columns + 1) * (rows + 1));
        s.gatheredGradient.resize((columns + 1) * (rows + 1));
    }
    // A block of eight columns keeps 24 floats a row, on 32 bytes.
    const std::size_t blockValues = rows * 24 * ((columns + 7) / 8) + 8;
    if (s.blockValues.size() < blockValues) s.blockValues.resize(blockValues);
    if (s.reference.size() < columns * rows) {
        s.reference.resize(columns * rows);
        s.ev.resize(columns * rows);
        s.gx.resize(columns * rows);
        s.gy.resize(columns * rows);
    }
    return s;
}

float* alignedBlockValues(Scratch& s) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(s.blockValues.data());
    return s.blockValues.data() + ((32 - at % 32) % 32) / sizeof(float);
}

// A tap depends only on the axis and the position: on equal axes the image
// and its gradient share every tap.
bool sameAxis(const KvTexAxis& a, const KvTexAxis& b) {
    return a.size == b.size && a.origin == b.origin && a.start == b.start &&
           a.edgeMode == b.edgeMode;
}

typedef KvTexture<float, float>::Tap ImageTap;
typedef KvTexture<sGmVec2, sGmVec2>::Tap GradientTap;

GradientTap asGradientTap(const ImageTap& t) {
    GradientTap g;
    g.i0 = t.i0;
    g.i1 = t.i1;
    g.f = t.f;
    g.adjacent = t.adjacent;
    g.nan = t.nan;
    return g;
}

// One row of a window whose texels are consecutive: the image difference
// and the gradient, each texel as sample() gives it. The sources and the
// outputs never overlap.
void straightRow(const float* __restrict a0, const float* __restrict a1, const float* __restrict b0,
                 const float* __restrict b1, const float* __restrict fx,
                 const float* __restrict gfx, const float* __restrict reference, float fy,
                 float gfy, int columns, float* __restrict ev, float* __restrict gx,
                 float* __restrict gy) {
    for (int c = 0; c < columns; ++c) {
        const float v = KvTexelMath::bilerp(a0[c], a0[c + 1], a1[c], a1[c + 1], fx[c], fy);
        ev[c] = reference[c] - v;
    }
    for (int c = 0; c < columns; ++c) {
        const float f = gfx[c];
        const float topX = b0[2 * c] + f * (b0[2 * c + 2] - b0[2 * c]);
        const float topY = b0[2 * c + 1] + f * (b0[2 * c + 3] - b0[2 * c + 1]);
        const float bottomX = b1[2 * c] + f * (b1[2 * c + 2] - b1[2 * c]);
        const float bottomY = b1[2 * c + 1] + f * (b1[2 * c + 3] - b1[2 * c + 1]);
        gx[c] = topX + gfy * (bottomX - topX);
        gy[c] = topY + gfy * (bottomY - topY);
    }
}

#if defined(KV_WIDE_SUMS)
void wideReference(const KvTexture<float, float>& reference, int i0, int j0, const float* fx,
                   const float* fy, int columns, int rows, float* values);
#endif

// The reference between pixels on a window whose taps are all interior ones
// on consecutive texels (nearly every window): sample()'s arithmetic in a
// loop without branches, which the compiler vectorises. False, nothing
// written, for any other window.
bool interiorReference(const KvTexture<float, float>& reference, int firstX, int firstY,
                       float offsetX, float offsetY, int columns, int rows, Scratch& scratch,
                       float* __restrict values) {
    float* __restrict fx = scratch.imageFractions.data();
    float* fy = scratch.rowFractions.data();
    int i0, j0;
    if (!detail::consecutiveTapsBody(reference.x, firstX, offsetX, columns, i0, fx) ||
        !detail::consecutiveTapsBody(reference.y, firstY, offsetY, rows, j0, fy))
        return false;
#if defined(KV_WIDE_SUMS)
    if (columns >= 8 && detail::sumsForm() == detail::SumsForm::avx2) {
        wideReference(reference, i0, j0, fx, fy, columns, rows, values);
        return true;
    }
#endif
    for (int r = 0; r < rows; ++r, values += columns) {
        const float* __restrict a0 = reference.row(j0 + r) + i0;
        const float* __restrict a1 = reference.row(j0 + r + 1) + i0;
        const float f = fy[r];
        for (int c = 0; c < columns; ++c)
            values[c] = KvTexelMath::bilerp(a0[c], a0[c + 1], a1[c], a1[c + 1], fx[c], f);
    }
    return true;
}

#if defined(__SSE2__)
// The sums of trackPatchTranslation in vector registers: (s00, s01),
// (t0, t1), s11 in the low lane and (sumAbs, sumSq) in the two low lanes.
// Each lane adds its own terms one pixel after the other, as the scalar
// sums do.
struct VectorSums {
    __m128d gradient = _mm_setzero_pd(), error = _mm_setzero_pd(), yy = _mm_setzero_pd();
    __m128 absSq = _mm_setzero_ps();
};

// Adds the terms of pixels from .. 3 of a block of four, in pixel order.
inline void addBlock(VectorSums& s, __m128 gx, __m128 gy, __m128 ev, int from) {
    const __m128 xx = _mm_mul_ps(gx, gx), xy = _mm_mul_ps(gx, gy), yy = _mm_mul_ps(gy, gy);
    const __m128 ex = _mm_mul_ps(ev, gx), ey = _mm_mul_ps(ev, gy);
    const __m128 ab = _mm_andnot_ps(_mm_set1_ps(-0.0f), ev), sq = _mm_mul_ps(ev, ev);
    const __m128d xxLo = _mm_cvtps_pd(xx), xxHi = _mm_cvtps_pd(_mm_movehl_ps(xx, xx));
    const __m128d xyLo = _mm_cvtps_pd(xy), xyHi = _mm_cvtps_pd(_mm_movehl_ps(xy, xy));
    const __m128d exLo = _mm_cvtps_pd(ex), exHi = _mm_cvtps_pd(_mm_movehl_ps(ex, ex));
    const __m128d eyLo = _mm_cvtps_pd(ey), eyHi = _mm_cvtps_pd(_mm_movehl_ps(ey, ey));
    const __m128d yyLo = _mm_cvtps_pd(yy), yyHi = _mm_cvtps_pd(_mm_movehl_ps(yy, yy));
    const __m128 f01 = _mm_unpacklo_ps(ab, sq), f23 = _mm_unpackhi_ps(ab, sq);
    const __m128d g[4] = {_mm_unpacklo_pd(xxLo, xyLo), _mm_unpackhi_pd(xxLo, xyLo),
                          _mm_unpacklo_pd(xxHi, xyHi), _mm_unpackhi_pd(xxHi, xyHi)};
    const __m128d e[4] = {_mm_unpacklo_pd(exLo, eyLo), _mm_unpackhi_pd(exLo, eyLo),
                          _mm_unpacklo_pd(exHi, eyHi), _mm_unpackhi_pd(exHi, eyHi)};
    const __m128d y[4] = {yyLo, _mm_unpackhi_pd(yyLo, yyLo), yyHi, _mm_unpackhi_pd(yyHi, yyHi)};
    const __m128 f[4] = {f01, _mm_movehl_ps(f01, f01), f23, _mm_movehl_ps(f23, f23)};
    for (int k = from; k < 4; ++k) {
        s.gradient = _mm_add_pd(s.gradient, g[k]);
        s.error = _mm_add_pd(s.error, e[k]);
        s.yy = _mm_add_sd(s.yy, y[k]);
        s.absSq = _mm_add_ps(s.absSq, f[k]);
    }
}

// Adds the terms of one pixel.
inline void addPixel(VectorSums& s, float gx, float gy, float ev) {
    s.gradient = _mm_add_pd(s.gradient, _mm_set_pd(double(gx * gy), double(gx * gx)));
    s.error = _mm_add_pd(s.error, _mm_set_pd(double(ev * gy), double(ev * gx)));
    s.yy = _mm_add_sd(s.yy, _mm_set_sd(double(gy * gy)));
    s.absSq = _mm_add_ps(s.absSq, _mm_set_ps(0.0f, 0.0f, ev * ev, std::fabs(ev)));
}

// straightRow and the sums of its pixels for a row of at least four
// columns, four at a time: every lane does the scalar operations in their
// order. A last block that is not full is taken at the row's end, its
// pixels already added skipped.
inline void straightRowSums(const float* a0, const float* a1, const float* b0, const float* b1,
                            const float* fx, const float* gfx, const float* reference, float fy,
                            float gfy, int columns, VectorSums& sums) {
    const __m128 vfy = _mm_set1_ps(fy), vgfy = _mm_set1_ps(gfy);
    auto block = [&](int c, int from) {
        const __m128 a = _mm_loadu_ps(a0 + c), b = _mm_loadu_ps(a0 + c + 1);
        const __m128 cc = _mm_loadu_ps(a1 + c), d = _mm_loadu_ps(a1 + c + 1);
        const __m128 f = _mm_loadu_ps(fx + c);
        // (fx (b - a) + a) + fy ((c - a) + fx ((d - c) - (b - a)))
        const __m128 ba = _mm_sub_ps(b, a);
        const __m128 inner =
            _mm_add_ps(_mm_sub_ps(cc, a), _mm_mul_ps(f, _mm_sub_ps(_mm_sub_ps(d, cc), ba)));
        const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(f, ba), a), _mm_mul_ps(vfy, inner));
        const __m128 ev = _mm_sub_ps(_mm_loadu_ps(reference + c), v);

        // Texels c .. c + 3 and c + 1 .. c + 4 of both rows, split into x
        // and y.
        const __m128 gf = _mm_loadu_ps(gfx + c);
        const __m128 p0 = _mm_loadu_ps(b0 + 2 * c), p1 = _mm_loadu_ps(b0 + 2 * c + 4);
        const __m128 n0 = _mm_loadu_ps(b0 + 2 * c + 2), n1 = _mm_loadu_ps(b0 + 2 * c + 6);
        const __m128 q0 = _mm_loadu_ps(b1 + 2 * c), q1 = _mm_loadu_ps(b1 + 2 * c + 4);
        const __m128 m0 = _mm_loadu_ps(b1 + 2 * c + 2), m1 = _mm_loadu_ps(b1 + 2 * c + 6);
        const __m128 tx = _mm_shuffle_ps(p0, p1, 0x88), ty = _mm_shuffle_ps(p0, p1, 0xdd);
        const __m128 tnx = _mm_shuffle_ps(n0, n1, 0x88), tny = _mm_shuffle_ps(n0, n1, 0xdd);
        const __m128 bx = _mm_shuffle_ps(q0, q1, 0x88), by = _mm_shuffle_ps(q0, q1, 0xdd);
        const __m128 bnx = _mm_shuffle_ps(m0, m1, 0x88), bny = _mm_shuffle_ps(m0, m1, 0xdd);
        const __m128 topX = _mm_add_ps(tx, _mm_mul_ps(gf, _mm_sub_ps(tnx, tx)));
        const __m128 topY = _mm_add_ps(ty, _mm_mul_ps(gf, _mm_sub_ps(tny, ty)));
        const __m128 bottomX = _mm_add_ps(bx, _mm_mul_ps(gf, _mm_sub_ps(bnx, bx)));
        const __m128 bottomY = _mm_add_ps(by, _mm_mul_ps(gf, _mm_sub_ps(bny, by)));
        const __m128 gx = _mm_add_ps(topX, _mm_mul_ps(vgfy, _mm_sub_ps(bottomX, topX)));
        const __m128 gy = _mm_add_ps(topY, _mm_mul_ps(vgfy, _mm_sub_ps(bottomY, topY)));
        addBlock(sums, gx, gy, ev, from);
    };
    int c = 0;
    for (; c + 4 <= columns; c += 4) block(c, 0);
    if (c < columns) block(columns - 4, c - (columns - 4));
}

// A window whose column taps are all interior ones on consecutive texels.
// Its rows are either all interior (interiorRows, first texels ir and gr,
// fractions fyRows and gfyRows) or each one is tapped on its own.
struct WindowRows {
    const KvTexture<float, float>& current;
    const KvTexture<sGmVec2, sGmVec2>& gradient;
    int firstY, rows, columns, ic, gc;
    float dy;
    bool sharedY, interiorRows;
    int ir, gr;
    const float *fx, *gfx, *reference, *fyRows, *gfyRows;
    float* gfx2;         // room for 2 columns floats
    float* blockValues;  // room for rows * 24 * ceil(columns / 8) floats, on 32 bytes
    // Room for rows each: the taps of the rows tapped on their own, and for
    // rows + 1 each: their texel rows as gatherAxis gives them.
    RowTaps* tapped;
    float *tappedFy, *tappedGfy;
    int *tappedRows, *tappedGradientRows;
    // With interiorRows: the first or the last row lies beyond a clamped
    // edge and reads texel row ir (that row's own) twice.
    bool repeatFirst = false, repeatLast = false;
};

struct WindowTotals {
    double s00, s01, s11, t0, t1;
    float sumAbs, sumSq;
};

void vectorWindowSums(const WindowRows& w, WindowTotals& t) {
    VectorSums sums;
    const float* referenceValue = w.reference;
    const int columns = w.columns;
    for (int r = 0; r < w.rows; ++r, referenceValue += columns) {
        int jr = w.ir + r, jg = w.gr + r;
        float fy = w.interiorRows ? w.fyRows[r] : 0.0f, gfy = w.interiorRows ? w.gfyRows[r] : 0.0f;
        if (!w.interiorRows) {
            const float py = (float(w.firstY + r) + 0.5f) + w.dy;
            const ImageTap imageRow = KvTexture<float, float>::tap(w.current.y, py);
            const GradientTap gradientRow =
                w.sharedY ? asGradientTap(imageRow)
                          : KvTexture<sGmVec2, sGmVec2>::tap(w.gradient.y, py);
            if (!(imageRow.adjacent && !imageRow.nan && gradientRow.adjacent && !gradientRow.nan)) {
                for (int c = 0; c < columns; ++c) {
                    const ImageTap it = {w.ic + c, w.ic + c + 1, w.fx[c], true, false};
                    const GradientTap gt = {w.gc + c, w.gc + c + 1, w.gfx[c], true, false};
                    const float ev = referenceValue[c] - w.current.sample(it, imageRow);
                    const sGmVec2 g = w.gradient.sample(gt, gradientRow);
                    addPixel(sums, g.x, g.y, ev);
                }
                continue;
            }
            jr = imageRow.i0;
            jg = gradientRow.i0;
            fy = imageRow.f;
            gfy = gradientRow.f;
        }
        straightRowSums(w.current.row(jr) + w.ic, w.current.row(jr + 1) + w.ic,
                        reinterpret_cast<const float*>(w.gradient.row(jg) + w.gc),
                        reinterpret_cast<const float*>(w.gradient.row(jg + 1) + w.gc), w.fx, w.gfx,
                        referenceValue, fy, gfy, columns, sums);
    }
    t.s00 = _mm_cvtsd_f64(sums.gradient);
    t.s01 = _mm_cvtsd_f64(_mm_unpackhi_pd(sums.gradient, sums.gradient));
    t.t0 = _mm_cvtsd_f64(sums.error);
    t.t1 = _mm_cvtsd_f64(_mm_unpackhi_pd(sums.error, sums.error));
    t.s11 = _mm_cvtsd_f64(sums.yy);
    t.sumAbs = _mm_cvtss_f32(sums.absSq);
    t.sumSq = _mm_cvtss_f32(_mm_shuffle_ps(sums.absSq, sums.absSq, 1));
}
#endif

#if defined(KV_WIDE_SUMS)
#define KV_WIDE __attribute__((target("avx2")))
#define KV_WIDE_INLINE __attribute__((target("avx2"), always_inline)) inline
// The sums on eight columns at a time. A pixel's terms go in two adds:
// (s00, s01, t0, t1) as four doubles, and a float vector (gy gy, -, |ev|,
// ev ev) whose first lane, as a double, goes into s11 and whose last two
// lanes go into (sumAbs, sumSq). Every sum still adds its own terms one
// pixel after the other; the shuffles only bring a pixel's terms together.
// Set to zero by the caller: a constructor would not be built for AVX.
struct WideSums {
    __m256d main;
    __m128d yy;
    __m128 absSq;
};

KV_WIDE_INLINE void addTerms(WideSums& s, __m128 main, __m128 rest) {
    s.main = _mm256_add_pd(s.main, _mm256_cvtps_pd(main));
    s.yy = _mm_add_sd(s.yy, _mm_cvtps_pd(rest));
    s.absSq = _mm_add_ps(s.absSq, rest);
}

KV_WIDE_INLINE void addPixel(WideSums& s, float gx, float gy, float ev) {
    addTerms(s, _mm_set_ps(ev * gy, ev * gx, gx * gy, gx * gx),
             _mm_set_ps(ev * ev, std::fabs(ev), 0.0f, gy * gy));
}

// The image difference of pixels c .. c + 3, as in straightRowSums.
KV_WIDE_INLINE __m128 difference4(const float* a0, const float* a1, const float* fx,
                                  const float* reference, __m128 vfy, int c) {
    const __m128 a = _mm_loadu_ps(a0 + c), b = _mm_loadu_ps(a0 + c + 1);
    const __m128 cc = _mm_loadu_ps(a1 + c), d = _mm_loadu_ps(a1 + c + 1);
    const __m128 f = _mm_loadu_ps(fx + c);
    const __m128 ba = _mm_sub_ps(b, a);
    const __m128 inner =
        _mm_add_ps(_mm_sub_ps(cc, a), _mm_mul_ps(f, _mm_sub_ps(_mm_sub_ps(d, cc), ba)));
    const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(f, ba), a), _mm_mul_ps(vfy, inner));
    return _mm_sub_ps(_mm_loadu_ps(reference + c), v);
}

// Pixels from .. 3 of the block of four at column c, in pixel order.
KV_WIDE_INLINE void wideBlock4(WideSums& s, const float* a0, const float* a1, const float* b0,
                               const float* b1, const float* fx, const float* gfx,
                               const float* reference, __m128 vfy, __m128 vgfy, int c, int from) {
    const __m128 ev = difference4(a0, a1, fx, reference, vfy, c);
    const __m128 gf = _mm_loadu_ps(gfx + c);
    const __m128 p0 = _mm_loadu_ps(b0 + 2 * c), p1 = _mm_loadu_ps(b0 + 2 * c + 4);
    const __m128 n0 = _mm_loadu_ps(b0 + 2 * c + 2), n1 = _mm_loadu_ps(b0 + 2 * c + 6);
    const __m128 q0 = _mm_loadu_ps(b1 + 2 * c), q1 = _mm_loadu_ps(b1 + 2 * c + 4);
    const __m128 m0 = _mm_loadu_ps(b1 + 2 * c + 2), m1 = _mm_loadu_ps(b1 + 2 * c + 6);
    const __m128 tx = _mm_shuffle_ps(p0, p1, 0x88), ty = _mm_shuffle_ps(p0, p1, 0xdd);
    const __m128 tnx = _mm_shuffle_ps(n0, n1, 0x88), tny = _mm_shuffle_ps(n0, n1, 0xdd);
    const __m128 bx = _mm_shuffle_ps(q0, q1, 0x88), by = _mm_shuffle_ps(q0, q1, 0xdd);
    const __m128 bnx = _mm_shuffle_ps(m0, m1, 0x88), bny = _mm_shuffle_ps(m0, m1, 0xdd);
    const __m128 topX = _mm_add_ps(tx, _mm_mul_ps(gf, _mm_sub_ps(tnx, tx)));
    const __m128 topY = _mm_add_ps(ty, _mm_mul_ps(gf, _mm_sub_ps(tny, ty)));
    const __m128 bottomX = _mm_add_ps(bx, _mm_mul_ps(gf, _mm_sub_ps(bnx, bx)));
    const __m128 bottomY = _mm_add_ps(by, _mm_mul_ps(gf, _mm_sub_ps(bny, by)));
    const __m128 gx = _mm_add_ps(topX, _mm_mul_ps(vgfy, _mm_sub_ps(bottomX, topX)));
    const __m128 gy = _mm_add_ps(topY, _mm_mul_ps(vgfy, _mm_sub_ps(bottomY, topY)));

    const __m128 xx = _mm_mul_ps(gx, gx), xy = _mm_mul_ps(gx, gy), yy = _mm_mul_ps(gy, gy);
    const __m128 ex = _mm_mul_ps(ev, gx), ey = _mm_mul_ps(ev, gy);
    const __m128 ab = _mm_andnot_ps(_mm_set1_ps(-0.0f), ev), sq = _mm_mul_ps(ev, ev);
    const __m128 t0 = _mm_unpacklo_ps(xx, xy), t1 = _mm_unpackhi_ps(xx, xy);
    const __m128 t2 = _mm_unpacklo_ps(ex, ey), t3 = _mm_unpackhi_ps(ex, ey);
    const __m128 u0 = _mm_unpacklo_ps(ab, sq), u1 = _mm_unpackhi_ps(ab, sq);
    const __m128 main[4] = {_mm_shuffle_ps(t0, t2, 0x44), _mm_shuffle_ps(t0, t2, 0xee),
                            _mm_shuffle_ps(t1, t3, 0x44), _mm_shuffle_ps(t1, t3, 0xee)};
    const __m128 rest[4] = {_mm_shuffle_ps(yy, u0, 0x40), _mm_shuffle_ps(yy, u0, 0xe5),
                            _mm_shuffle_ps(yy, u1, 0x4a), _mm_shuffle_ps(yy, u1, 0xef)};
    // Constant indices keep the terms in registers.
    switch (from) {
        case 0:
            addTerms(s, main[0], rest[0]);
            [[fallthrough]];
        case 1:
            addTerms(s, main[1], rest[1]);
            [[fallthrough]];
        case 2:
            addTerms(s, main[2], rest[2]);
            [[fallthrough]];
        default:
            addTerms(s, main[3], rest[3]);
    }
}

KV_WIDE_INLINE void addTerms(__m256d& main, __m128d& yy, __m128& absSq, __m128 mainTerms,
                             __m128 rest) {
    main = _mm256_add_pd(main, _mm256_cvtps_pd(mainTerms));
    yy = _mm_add_sd(yy, _mm_cvtps_pd(rest));
    absSq = _mm_add_ps(absSq, rest);
    // Ends each pixel's adds here: left to itself, GCC moves a sum's adds to
    // the end of the block, keeps the terms until then and spills the sum
    // to the stack, which lengthens its chain by a store and a load.
    __asm__("" : "+x"(main), "+x"(yy), "+x"(absSq));
}

// Adds pixels from .. 7 of a block's values (from 0 .. 7).
KV_WIDE_INLINE void wideBlockSums(WideSums& s, const float* values, int from) {
    const __m256 ev = _mm256_load_ps(values);
    const __m256 ab = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), ev), sq = _mm256_mul_ps(ev, ev);
    __m256d main = s.main;
    __m128d yy = s.yy;
    __m128 absSq = s.absSq;
    for (int h = from < 4 ? 0 : 1; h < 2; ++h) {
        const __m256 e = h == 0 ? _mm256_unpacklo_ps(ev, ev) : _mm256_unpackhi_ps(ev, ev);
        const __m256 as = h == 0 ? _mm256_unpacklo_ps(ab, sq) : _mm256_unpackhi_ps(ab, sq);
        const __m256 g = _mm256_load_ps(values + 8 + 8 * h);
        const __m256 gxgx = _mm256_mul_ps(g, _mm256_moveldup_ps(g));
        const __m256 squares = _mm256_mul_ps(g, g);
        const __m256 error = _mm256_mul_ps(g, e);
        // Pixels (0 | 2) and (1 | 3) of this half.
        const __m256 m02 = _mm256_shuffle_ps(gxgx, error, 0x44);
        const __m256 m13 = _mm256_shuffle_ps(gxgx, error, 0xee);
        const __m256 r02 = _mm256_shuffle_ps(squares, as, 0x41);
        const __m256 r13 = _mm256_shuffle_ps(squares, as, 0xeb);
        const int skip = from - 4 * h;
        if (skip <= 0)
            addTerms(main, yy, absSq, _mm256_castps256_ps128(m02), _mm256_castps256_ps128(r02));
        if (skip <= 1)
            addTerms(main, yy, absSq, _mm256_castps256_ps128(m13), _mm256_castps256_ps128(r13));
        if (skip <= 2)
            addTerms(main, yy, absSq, _mm256_extractf128_ps(m02, 1), _mm256_extractf128_ps(r02, 1));
        addTerms(main, yy, absSq, _mm256_extractf128_ps(m13, 1), _mm256_extractf128_ps(r13, 1));
    }
    s.main = main;
    s.yy = yy;
    s.absSq = absSq;
}

// A row of four to seven columns.
KV_WIDE void narrowRowSums(const float* a0, const float* a1, const float* b0, const float* b1,
                           const float* fx, const float* gfx, const float* reference, float fy,
                           float gfy, int columns, WideSums& total) {
    WideSums sums = total;
    const __m128 vfy = _mm_set1_ps(fy), vgfy = _mm_set1_ps(gfy);
    int c = 0;
    for (; c + 4 <= columns; c += 4)
        wideBlock4(sums, a0, a1, b0, b1, fx, gfx, reference, vfy, vgfy, c, 0);
    if (c < columns)
        wideBlock4(sums, a0, a1, b0, b1, fx, gfx, reference, vfy, vgfy, columns - 4,
                   c - (columns - 4));
    total = sums;
}

// Four gradient texels' (x, y) pairs at g + k lerped along the row toward
// the next texel's.
KV_WIDE_INLINE __m256 lerpRow(const float* g, int k, const __m256& gf) {
    const __m256 p = _mm256_loadu_ps(g + k), n = _mm256_loadu_ps(g + k + 2);
    return _mm256_add_ps(p, _mm256_mul_ps(gf, _mm256_sub_ps(n, p)));
}

// Rows first .. first + count - 1 of a window, tapped on texel rows jr + k
// and jr + k + 1 of the image, jg + k and jg + k + 1 of the gradient, at
// fractions fy[k] and gfy[k]; a repeated row (a run of one) on texel row jr
// (jg) twice.
struct RowRun {
    int first, count, jr, jg;
    const float *fy, *gfy;
    bool imageRepeat = false, gradientRepeat = false;
    bool lastRepeats = false;  // the run's last row (of several) is read twice
};

// The window in two passes. The first computes every block's image
// difference and gradient, which depend on nothing before them; the second
// adds their terms into the sums, each add waiting on the one before. Apart,
// the adds run close to one add's latency a pixel, with nothing long in
// front of them. (Made row by row between the adds, the values lost: the
// pipes are nearly full of the adds and conversions already.)
//
// The gradient is interpolated as it is stored, (x, y) pairs of four pixels
// to a register, against fractions stored twice (gfx2): no shuffle splits x
// from y, and the products with gx (its copy in both lanes of a pair), with
// itself and with the difference (likewise copied) come out as (gx gx,
// gx gy), (gx gx, gy gy) and (ev gx, ev gy) pairs, two shuffles away from a
// pixel's terms. A register holds pixels (0 1 | 2 3) in its halves; the
// pixels are added in their own order.
//
// A block's values (pixels c .. c + 7 of a row): the difference in the
// order (0 1 4 5 | 2 3 6 7), then the gradient pairs of pixels 0 .. 3 and of
// 4 .. 7; those of pixels 0 .. 3 only if the adds take some of them
// (from < 4).
//
// They are made a block column at a time down a run of rows on consecutive
// texel rows: row r reads texel rows j and j + 1, row r + 1 reads j + 1 and
// j + 2. The lower row's horizontal difference of the image and its
// gradient lerped along the row are then the next row's upper ones, the
// same operations on the same texels: kept in registers, they are computed
// once. That saves a third of the pass's adds, which share the two add
// pipes with the sums, and half its loads.
KV_WIDE void wideColumnValues(const WindowRows& w, const RowRun& run, const float* gfx2, int c,
                              int from, int stride, float* values) {
    // Locals: the stores into values could alias anything w points to, and
    // every row would read it all again.
    const int rows = run.count, columns = w.columns;
    const float *fyRows = run.fy, *gfyRows = run.gfy;
    const std::ptrdiff_t imageStep = w.current.rowBytes, gradientStep = w.gradient.rowBytes;
    // A row read twice steps to no other texel row.
    const std::ptrdiff_t imageFirst = run.imageRepeat ? 0 : imageStep;
    const std::ptrdiff_t gradientFirst = run.gradientRepeat ? 0 : gradientStep;
    const std::ptrdiff_t imageLast = run.lastRepeats ? 0 : imageStep;
    const std::ptrdiff_t gradientLast = run.lastRepeats ? 0 : gradientStep;
    const char* image = reinterpret_cast<const char*>(w.current.row(run.jr) + w.ic + c);
    const char* gradient = reinterpret_cast<const char*>(w.gradient.row(run.jg) + w.gc);
    const __m256 f = _mm256_loadu_ps(w.fx + c);
    __m256 a = _mm256_loadu_ps(reinterpret_cast<const float*>(image));
    __m256 ba = _mm256_sub_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(image) + 1), a);
    const bool both = from < 4;
    const int k0 = 2 * c, k1 = 2 * c + 8;
    const __m256 gf0 = _mm256_loadu_ps(gfx2 + k0), gf1 = _mm256_loadu_ps(gfx2 + k1);
    __m256 upper0 =
        both ? lerpRow(reinterpret_cast<const float*>(gradient), k0, gf0) : _mm256_setzero_ps();
    __m256 upper1 = lerpRow(reinterpret_cast<const float*>(gradient), k1, gf1);
    const float* reference = w.reference + std::ptrdiff_t(run.first) * columns + c;
    values += std::ptrdiff_t(run.first) * stride;
    for (int r = 0; r < rows; ++r, reference += columns, values += stride) {
        image += r == 0 ? imageFirst : r == rows - 1 ? imageLast : imageStep;
        gradient += r == 0 ? gradientFirst : r == rows - 1 ? gradientLast : gradientStep;
        const float* lowerImage = reinterpret_cast<const float*>(image);
        const __m256 cc = _mm256_loadu_ps(lowerImage), d = _mm256_loadu_ps(lowerImage + 1);
        const __m256 vfy = _mm256_set1_ps(fyRows[r]);
        const __m256 dc = _mm256_sub_ps(d, cc);
        const __m256 inner =
            _mm256_add_ps(_mm256_sub_ps(cc, a), _mm256_mul_ps(f, _mm256_sub_ps(dc, ba)));
        const __m256 v =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(f, ba), a), _mm256_mul_ps(vfy, inner));
        const __m256 ev = _mm256_sub_ps(_mm256_loadu_ps(reference), v);
        _mm256_store_ps(values,
                        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(ev), 0xd8)));
        a = cc;
        ba = dc;
        const float* lowerGradient = reinterpret_cast<const float*>(gradient);
        const __m256 vgfy = _mm256_set1_ps(gfyRows[r]);
        if (both) {
            const __m256 lower0 = lerpRow(lowerGradient, k0, gf0);
            _mm256_store_ps(
                values + 8,
                _mm256_add_ps(upper0, _mm256_mul_ps(vgfy, _mm256_sub_ps(lower0, upper0))));
            upper0 = lower0;
        }
        const __m256 lower1 = lerpRow(lowerGradient, k1, gf1);
        _mm256_store_ps(values + 16,
                        _mm256_add_ps(upper1, _mm256_mul_ps(vgfy, _mm256_sub_ps(lower1, upper1))));
        upper1 = lower1;
    }
}

// The taps of count grid positions from first, shifted, on one axis as
// tap() gives them, as texel indices where tap k reads entries k and k + 1
// (index[0 .. count]) and its fraction; repeats is set where a tap reads one
// texel twice (beyond a clamped edge). False where the taps cannot be laid
// out so: a NaN position, a fill (no texel), or a tap whose second texel is
// not the next one's first (a wrapped or mirrored edge). The taps between
// those reading one texel twice at either end are taken at once.
bool gatherAxis(const KvTexAxis& axis, int first, float shift, int count, int* index,
                float* fractions, bool& repeats) {
    auto tapAt = [&](int k) {
        return KvTexture<float, float>::tap(axis, (float(first + k) + 0.5f) + shift);
    };
    auto put = [&](int k, const ImageTap& t) {
        if (t.nan || t.i0 < 0 || !(t.i1 == t.i0 || t.i1 == t.i0 + 1)) return false;
        if (k > 0 && index[k] != t.i0) return false;
        index[k] = t.i0;
        index[k + 1] = t.i1;
        fractions[k] = t.f;
        repeats = repeats || t.i1 == t.i0;
        return true;
    };
    int lo = 0;
    for (; lo < count; ++lo) {
        const ImageTap t = tapAt(lo);
        if (t.i1 != t.i0) break;
        if (!put(lo, t)) return false;
    }
    int hi = count;
    while (hi > lo) {
        const ImageTap t = tapAt(hi - 1);
        if (t.nan || t.i1 != t.i0) break;
        --hi;
    }
    int i0 = 0;
    if (lo < hi &&
        detail::consecutiveTapsBody(axis, first + lo, shift, hi - lo, i0, fractions + lo)) {
        if (lo > 0 && index[lo] != i0) return false;
        for (int k = lo; k <= hi; ++k) index[k] = i0 + (k - lo);
    } else {
        for (int k = lo; k < hi; ++k)
            if (!put(k, tapAt(k))) return false;
    }
    for (int k = hi; k < count; ++k)
        if (!put(k, tapAt(k))) return false;
    return true;
}

// Whether n floats from p are all finite, without a chain of additions.
inline bool allFinite(const float* p, int n) {
    uint32_t beyond = 0;
    for (int k = 0; k < n; ++k) {
        uint32_t bits;
        std::memcpy(&bits, p + k, sizeof bits);
        beyond |= uint32_t((bits & 0x7f800000u) == 0x7f800000u);
    }
    return beyond == 0;
}

// A row tap on one texel row twice (a clamped edge's) whose blend of that
// row with itself is the edge's own blend, sample() by sample(): the
// fraction times a zero difference is a zero, short of an infinite texel or
// fraction. The sign of a zero value can differ, which no sum keeps (the
// sums start at +0 and never become -0).
template <class T>
inline bool repeatedRow(const T& tap, const float* row, int floats) {
    return tap.i0 == tap.i1 && tap.i0 >= 0 && std::isfinite(tap.f) && allFinite(row, floats);
}

RowTaps rowTaps(const WindowRows& w, int r) {
    if (w.interiorRows) {
        const int above = r > 0 && w.repeatFirst ? 1 : 0;
        const bool twice = (r == 0 && w.repeatFirst) || (r == w.rows - 1 && w.repeatLast);
        return {true, w.ir + r - above, w.gr + r - above, w.fyRows[r], w.gfyRows[r], twice, twice};
    }
    const float py = (float(w.firstY + r) + 0.5f) + w.dy;
    const ImageTap imageRow = KvTexture<float, float>::tap(w.current.y, py);
    const GradientTap gradientRow =
        w.sharedY ? asGradientTap(imageRow) : KvTexture<sGmVec2, sGmVec2>::tap(w.gradient.y, py);
    if (imageRow.nan || gradientRow.nan) return {false, 0, 0, 0.0f, 0.0f};
    const bool imageRepeat = !imageRow.adjacent, gradientRepeat = !gradientRow.adjacent;
    // The samples read texels ic .. ic + columns of the row, and those of
    // the gradient.
    if (imageRepeat && !repeatedRow(imageRow, w.current.row(imageRow.i0) + w.ic, w.columns + 1))
        return {false, 0, 0, 0.0f, 0.0f};
    if (gradientRepeat &&
        !repeatedRow(gradientRow,
                     reinterpret_cast<const float*>(w.gradient.row(gradientRow.i0) + w.gc),
                     2 * (w.columns + 1)))
        return {false, 0, 0, 0.0f, 0.0f};
    return {true,          imageRow.i0, gradientRow.i0, imageRow.f,
            gradientRow.f, imageRepeat, gradientRepeat};
}

// Every row's taps at once into w.tapped, tappedFy and tappedGfy, the rows
// beyond a clamped edge among them: false, for rowTaps row by row, where
// gatherAxis cannot lay the rows out or a repeated row reads a texel that is
// not finite.
bool gatheredRowTaps(const WindowRows& w) {
    int* const ri = w.tappedRows;
    int* const gri = w.sharedY ? ri : w.tappedGradientRows;
    bool repeats = false;
    if (!gatherAxis(w.current.y, w.firstY, w.dy, w.rows, ri, w.tappedFy, repeats)) return false;
    if (w.sharedY)
        std::copy(w.tappedFy, w.tappedFy + w.rows, w.tappedGfy);
    else if (!gatherAxis(w.gradient.y, w.firstY, w.dy, w.rows, gri, w.tappedGfy, repeats))
        return false;
    for (int r = 0; r < w.rows; ++r) {
        const RowTaps t = {true,
                           ri[r],
                           gri[r],
                           w.tappedFy[r],
                           w.tappedGfy[r],
                           ri[r + 1] == ri[r],
                           gri[r + 1] == gri[r]};
        if (t.imageRepeat && !allFinite(w.current.row(t.jr) + w.ic, w.columns + 1)) return false;
        if (t.gradientRepeat &&
            !allFinite(reinterpret_cast<const float*>(w.gradient.row(t.jg) + w.gc),
                       2 * (w.columns + 1)))
            return false;
        w.tapped[r] = t;
    }
    return true;
}

// interiorReference's samples (columns >= 8) eight columns at a time down
// the rows, a row's lower texels and their difference kept for the next
// row as in wideColumnValues. A last block that is not full is taken at
// the row's end and writes some values again.
KV_WIDE void wideReference(const KvTexture<float, float>& reference, int i0, int j0,
                           const float* fx, const float* fy, int columns, int rows, float* values) {
    const std::ptrdiff_t step = reference.rowBytes;
    for (int c = 0;; c += 8) {
        if (c > columns - 8) c = columns - 8;
        const char* texels = reinterpret_cast<const char*>(reference.row(j0) + i0 + c);
        const __m256 f = _mm256_loadu_ps(fx + c);
        __m256 a = _mm256_loadu_ps(reinterpret_cast<const float*>(texels));
        __m256 ba = _mm256_sub_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(texels) + 1), a);
        float* v = values + c;
        for (int r = 0; r < rows; ++r, v += columns) {
            texels += step;
            const float* lower = reinterpret_cast<const float*>(texels);
            const __m256 cc = _mm256_loadu_ps(lower), d = _mm256_loadu_ps(lower + 1);
            const __m256 dc = _mm256_sub_ps(d, cc);
            const __m256 inner =
                _mm256_add_ps(_mm256_sub_ps(cc, a), _mm256_mul_ps(f, _mm256_sub_ps(dc, ba)));
            _mm256_storeu_ps(v, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(f, ba), a),
                                              _mm256_mul_ps(_mm256_set1_ps(fy[r]), inner)));
            a = cc;
            ba = dc;
        }
        if (c == columns - 8) break;
    }
}

// The values of a run of rows, block column by block column; a last block
// that is not full is taken at the row's end.
KV_WIDE void wideRunValues(const WindowRows& w, const float* gfx2, const RowRun& run) {
    const int columns = w.columns, blocks = (columns + 7) / 8;
    int c = 0, b = 0;
    for (; c + 8 <= columns; c += 8, ++b)
        wideColumnValues(w, run, gfx2, c, 0, 24 * blocks, w.blockValues + 24 * b);
    if (c < columns)
        wideColumnValues(w, run, gfx2, columns - 8, c - (columns - 8), 24 * blocks,
                         w.blockValues + 24 * b);
}

KV_WIDE void wideWindowSums(const WindowRows& w, WindowTotals& t) {
    float* const gfx2 = w.gfx2;
    for (int c = 0; c < w.columns; ++c) gfx2[2 * c] = gfx2[2 * c + 1] = w.gfx[c];
    WideSums sums;
    sums.main = _mm256_setzero_pd();
    sums.yy = _mm_setzero_pd();
    sums.absSq = _mm_setzero_ps();
    const int columns = w.columns;
    const int blocks = (columns + 7) / 8;
    const bool wide = columns >= 8;
    if (wide && w.interiorRows)
        wideRunValues(w, gfx2,
                      {0, w.rows, w.ir, w.gr, w.fyRows, w.gfyRows, w.repeatFirst, w.repeatFirst,
                       w.repeatLast});
    else if (wide) {
        // Rows at an edge of the level are sampled texel by texel; the
        // straight rows between them come in runs on consecutive texel rows.
        RowTaps* const tapped = w.tapped;
        if (!gatheredRowTaps(w))
            for (int r = 0; r < w.rows; ++r) {
                tapped[r] = rowTaps(w, r);
                w.tappedFy[r] = tapped[r].fy;
                w.tappedGfy[r] = tapped[r].gfy;
            }
        for (int first = 0; first < w.rows;) {
            if (!tapped[first].straight) {
                ++first;
                continue;
            }
            const RowTaps& t = tapped[first];
            const bool repeats = t.imageRepeat || t.gradientRepeat;
            int end = first + 1;
            while (!repeats && end < w.rows && tapped[end].straight && !tapped[end].imageRepeat &&
                   !tapped[end].gradientRepeat && tapped[end].jr == tapped[end - 1].jr + 1 &&
                   tapped[end].jg == tapped[end - 1].jg + 1)
                ++end;
            wideRunValues(w, gfx2,
                          {first, end - first, t.jr, t.jg, w.tappedFy + first, w.tappedGfy + first,
                           t.imageRepeat, t.gradientRepeat});
            first = end;
        }
    }
    const float* referenceValue = w.reference;
    const float* values = w.blockValues;
    const int lastFrom = 8 * (blocks - 1) - (columns - 8);
    for (int r = 0; r < w.rows; ++r, referenceValue += columns, values += 24 * blocks) {
        // Interior rows are all straight: no taps to ask for.
        if (wide && (w.interiorRows || w.tapped[r].straight)) {
            int b = 0;
            for (; b + 1 < blocks; ++b) wideBlockSums(sums, values + 24 * b, 0);
            wideBlockSums(sums, values + 24 * b, lastFrom);
            continue;
        }
        const RowTaps taps = wide ? w.tapped[r] : rowTaps(w, r);
        if (!taps.straight) {
            const ImageTap imageRow =
                KvTexture<float, float>::tap(w.current.y, (float(w.firstY + r) + 0.5f) + w.dy);
            const GradientTap gradientRow =
                w.sharedY ? asGradientTap(imageRow)
                          : KvTexture<sGmVec2, sGmVec2>::tap(w.gradient.y,
                                                             (float(w.firstY + r) + 0.5f) + w.dy);
            for (int c = 0; c < columns; ++c) {
                const ImageTap it = {w.ic + c, w.ic + c + 1, w.fx[c], true, false};
                const GradientTap gt = {w.gc + c, w.gc + c + 1, w.gfx[c], true, false};
                const float ev = referenceValue[c] - w.current.sample(it, imageRow);
                const sGmVec2 g = w.gradient.sample(gt, gradientRow);
                addPixel(sums, g.x, g.y, ev);
            }
        } else
            narrowRowSums(w.current.row(taps.jr) + w.ic,
                          w.current.row(taps.jr + (taps.imageRepeat ? 0 : 1)) + w.ic,
                          reinterpret_cast<const float*>(w.gradient.row(taps.jg) + w.gc),
                          reinterpret_cast<const float*>(
                              w.gradient.row(taps.jg + (taps.gradientRepeat ? 0 : 1)) + w.gc),
                          w.fx, w.gfx, referenceValue, taps.fy, taps.gfy, columns, sums);
    }
    alignas(32) double main[4];
    _mm256_store_pd(main, sums.main);
    alignas(16) float absSq[4];
    _mm_store_ps(absSq, sums.absSq);
    t.s00 = main[0];
    t.s01 = main[1];
    t.t0 = main[2];
    t.t1 = main[3];
    t.s11 = _mm_cvtsd_f64(sums.yy);
    t.sumAbs = absSq[2];
    t.sumSq = absSq[3];
}

// A window's rows on consecutive interior texel rows but for the first or
// the last, which lies beyond a clamped edge and reads the edge's texel row
// twice (as repeatedRow): the rows are taken as interior ones, that row read
// twice, with their fractions in fy and row 0's upper texel row in ir. Only
// for an image and gradient that share their rows.
bool edgeRowRepeats(const KvTexture<float, float>& current,
                    const KvTexture<sGmVec2, sGmVec2>& gradient, int firstY, float dy, int rows,
                    int ic, int gc, int columns, float* fy, int& ir, bool& first, bool& last) {
    if (rows < 2) return false;
    auto finite = [&](int j) {
        return allFinite(current.row(j) + ic, columns + 1) &&
               allFinite(reinterpret_cast<const float*>(gradient.row(j) + gc), 2 * (columns + 1));
    };
    int i0 = 0;
    if (detail::consecutiveTapsBody(current.y, firstY, dy, rows - 1, i0, fy)) {
        const ImageTap t =
            KvTexture<float, float>::tap(current.y, (float(firstY + rows - 1) + 0.5f) + dy);
        if (t.nan || t.i1 != t.i0 || t.i0 != i0 + rows - 1 || !finite(t.i0)) return false;
        fy[rows - 1] = t.f;
        ir = i0;
        last = true;
        return true;
    }
    const ImageTap t = KvTexture<float, float>::tap(current.y, (float(firstY) + 0.5f) + dy);
    if (t.nan || t.i1 != t.i0 || t.i0 < 0) return false;
    if (!detail::consecutiveTapsBody(current.y, firstY + 1, dy, rows - 1, i0, fy + 1) ||
        i0 != t.i0 || !finite(t.i0))
        return false;
    fy[0] = t.f;
    ir = t.i0;
    first = true;
    return true;
}

// The sums of a window whose taps leave consecutive texels, at an edge of
// the level: its texels gathered into blocks where every tap is on
// consecutive entries take the interior form. A tap on one texel twice
// blends it with itself, which gives sample()'s value for such a tap (a
// fraction times a zero difference is a zero; the sign of a zero value can
// differ, which no sum keeps, as they start at +0 and never become -0) as
// long as the texels are finite. False, nothing summed, for a window whose
// taps cannot be gathered so.
KV_WIDE bool gatheredWindowSums(const KvTexture<float, float>& current,
                                const KvTexture<sGmVec2, sGmVec2>& gradient, bool sharedX,
                                bool sharedY, int firstX, int firstY, float dx, float dy,
                                int columns, int rows, const float* reference, Scratch& scratch,
                                WindowTotals& t) {
    float* const fx = scratch.imageFractions.data();
    float* const gfx = sharedX ? fx : scratch.gradientFractions.data();
    float* const fy = scratch.rowFractions.data();
    float* const gfy = sharedY ? fy : scratch.gradientRowFractions.data();
    int* const ci = scratch.gatherColumns.data();
    int* const ri = scratch.gatherRows.data();
    int* const gci = sharedX ? ci : scratch.gatherGradientColumns.data();
    int* const gri = sharedY ? ri : scratch.gatherGradientRows.data();
    bool repeats = false;
    if (!gatherAxis(current.x, firstX, dx, columns, ci, fx, repeats) ||
        !gatherAxis(current.y, firstY, dy, rows, ri, fy, repeats) ||
        (!sharedX && !gatherAxis(gradient.x, firstX, dx, columns, gci, gfx, repeats)) ||
        (!sharedY && !gatherAxis(gradient.y, firstY, dy, rows, gri, gfy, repeats)))
        return false;
    const int stride = columns + 1;
    float* const image = scratch.gatheredImage.data();
    sGmVec2* const grad = scratch.gatheredGradient.data();
    for (int r = 0; r <= rows; ++r) {
        const float* from = current.row(ri[r]);
        const sGmVec2* gradientFrom = gradient.row(gri[r]);
        float* to = image + std::ptrdiff_t(r) * stride;
        sGmVec2* gradientTo = grad + std::ptrdiff_t(r) * stride;
        for (int c = 0; c <= columns; ++c) {
            to[c] = from[ci[c]];
            gradientTo[c] = gradientFrom[gci[c]];
        }
    }
    const int n = stride * (rows + 1);
    if (repeats && !(allFinite(image, n) && allFinite(reinterpret_cast<const float*>(grad), 2 * n)))
        return false;
    KvTexture<float, float>& imageView = scratch.gatheredImageView;
    KvTexture<sGmVec2, sGmVec2>& gradientView = scratch.gatheredGradientView;
    imageView.pixels = image;
    imageView.rowBytes = std::ptrdiff_t(stride) * std::ptrdiff_t(sizeof(float));
    gradientView.pixels = grad;
    gradientView.rowBytes = std::ptrdiff_t(stride) * std::ptrdiff_t(sizeof(sGmVec2));
    const WindowRows w = {imageView,
                          gradientView,
                          firstY,
                          rows,
                          columns,
                          0,
                          0,
                          dy,
                          true,
                          true,
                          0,
                          0,
                          fx,
                          gfx,
                          reference,
                          fy,
                          gfy,
                          scratch.fractionPairs.data(),
                          alignedBlockValues(scratch),
                          scratch.tappedRows.data(),
                          scratch.tappedFractions.data(),
                          scratch.tappedGradientFractions.data(),
                          nullptr,
                          nullptr};
    wideWindowSums(w, t);
    return true;
}
#undef KV_WIDE
#undef KV_WIDE_INLINE
#endif

std::atomic<int> forcedSumsForm{-1};

}  // namespace

namespace detail {

bool consecutiveTaps(const KvTexAxis& axis, int first, float shift, int count, int& i0,
                     float* fractions) {
    return consecutiveTapsBody(axis, first, shift, count, i0, fractions);
}

SumsForm widestSumsForm() {
#if defined(KV_WIDE_SUMS)
    static const SumsForm widest = __builtin_cpu_supports("avx2") ? SumsForm::avx2 : SumsForm::sse2;
    return widest;
#elif defined(__SSE2__)
    return SumsForm::sse2;
#else
    return SumsForm::scalar;
#endif
}

SumsForm sumsForm() {
    const int forced = forcedSumsForm.load(std::memory_order_relaxed);
    return forced < 0 ? widestSumsForm() : SumsForm(forced);
}

SumsForm setSumsForm(SumsForm form) {
    const SumsForm before = sumsForm();
    forcedSumsForm.store(int(std::min(form, widestSumsForm())), std::memory_order_relaxed);
    return before;
}

}  // namespace detail

GradientTracker::GradientTracker() {}
GradientTracker::~GradientTracker() {}

void makeFloatView(const KvTexture<PixelSingleF>& image, KvTexture<float, float>& view) {
    view.clear();
    view.x = image.x;
    view.y = image.y;
    view.setFillValue(image.fillValue.value());
    view.setBuffer(Halden::auto_ref<Halden::Memory::Handle>(),
                   image.pixels ? &image.pixels->value() : nullptr, image.rowBytes);
}

namespace {

// translationStep's body, inlined into the iterations that call it.
inline __attribute__((always_inline)) bool translationStepBody(const double A[2][2],
                                                               const double b[2], float meanSq,
                                                               float& ux, float& uy, bool verbose) {
    const float largest = FLT_MAX;
    const float T = float(A[0][0] + A[1][1]);
    const float det = float(A[0][0] * A[1][1] - A[1][0] * A[0][1]);
    // Rounding can push the discriminant of a near-double eigenvalue below
    // zero; it is zero then, never a NaN.
    const float disc = std::sqrt(std::max(0.0f, T * T - 4.0f * det));
    const float l1 = (T + disc) / 2.0f, l2 = (T - disc) / 2.0f;
    const float mx = std::max(std::fabs(l1), std::fabs(l2));
    const float mn = std::min(std::fabs(l1), std::fabs(l2));
    const float ratio = mn == 0.0f ? largest : mx / mn;
    if (verbose) Halden::Log::print("ratio=%f\n", double(ratio));
    const float a00 = float(A[0][0]), a01 = float(A[0][1]), a10 = float(A[1][0]),
                a11 = float(A[1][1]);
    const float b0 = float(b[0]), b1 = float(b[1]);
    if (!(ratio <= 10.0f)) {
        // Badly conditioned: only along the strongest gradient direction.
        if (!(mx > 0.0f)) return false;
        GmVec2 w1, w2;
        if (a01 != 0.0f) {
            const float t1 = (l1 - a00) / a01;
            const float t2 = (l2 - a00) / a01;
            const float n1 = std::sqrt(t1 * t1 + 1.0f), n2 = std::sqrt(t2 * t2 + 1.0f);
            w1 = GmVec2(1.0f / n1, t1 / n1);
            w2 = GmVec2(1.0f / n2, t2 / n2);
        } else if (a00 >= a11) {
            w1 = GmVec2(1.0f, 0.0f);
            w2 = GmVec2(0.0f, 1.0f);
        } else {
            w1 = GmVec2(0.0f, 1.0f);
            w2 = GmVec2(1.0f, 0.0f);
        }
        const GmVec2 w = std::fabs(l2) < std::fabs(l1) ? w1 : w2;
        const float s = (w.x * b0 + w.y * b1) / mx;
        ux = s * w.x;
        uy = s * w.y;
        return true;
    }
    const float r = meanSq * 0.1f * ratio;
    const float a = a00 + r, c = a11 + r;
    const float k = 1.0f / (a * c - a01 * a10);
    ux = c * k * b0 - a01 * k * b1;
    uy = -a10 * k * b0 + a * k * b1;
    if (verbose) Halden::Log::print("update is %f,%f\n", double(ux), double(uy));
    return true;
}

}  // namespace

bool translationStep(const double A[2][2], const double b[2], float meanSq, float& ux, float& uy,
                     bool verbose) {
    return translationStepBody(A, b, meanSq, ux, uy, verbose);
}

double GradientTracker::trackPatchTranslation(GmVec2& translation, const GmBox2& window,
                                              const KvTexture<float, float>& reference,
                                              const KvTexture<float, float>& current,
                                              const KvTexture<sGmVec2, sGmVec2>& gradient,
                                              int iterations, int verbose,
                                              const ReferenceWarp* warp, float gain) const {
    const float largest = FLT_MAX;
    const int firstX = int(window.x0), firstY = int(window.y0);
    // A window without a pixel gives no sums and no usable error: nothing
    // can improve on the initial best.
    if (!(window.x1 > window.x0) || !(window.y1 > window.y0) || iterations < 1) {
        translation = GmVec2(0.0f, 0.0f);
        return double(largest);
    }
    // The window's samples lie at (x0 + c + 0.5, y0 + r + 0.5): the texel
    // grid from (firstX, firstY), moved by the window's fraction.
    const float offsetX = window.x0 - float(firstX), offsetY = window.y0 - float(firstY);

    // The window's columns and rows as the sums visit them.
    int columns = 0, rows = 0;
    while (window.x0 + float(columns) < window.x1) ++columns;
    while (window.y0 + float(rows) < window.y1) ++rows;

    // The reference is never shifted: it is read once per window. On whole
    // pixels those are its texels (or the fill value outside a black edge);
    // between pixels it is interpolated as the current image is, so that
    // both sides of the difference are filtered alike whatever the motion's
    // fraction.
    Scratch& scratch = scratchFor(std::size_t(columns), std::size_t(rows));
    std::vector<float>& referenceValues = scratch.reference;
    if (warp && warp->m[1] == 0.0f && warp->m[2] == 0.0f) {
        // A scale alone: a column's taps are shared by every row, as on the
        // unwarped grid.
        const float cx = warp->centre.x, cy = warp->centre.y;
        const float* m = warp->m;
        KvTexture<float, float>::Tap* referenceTaps = scratch.imageColumns.data();
        for (int c = 0; c < columns; ++c) {
            const float x = ((float(firstX + c) + 0.5f) + offsetX) - cx;
            referenceTaps[c] = KvTexture<float, float>::tap(reference.x, cx + m[0] * x);
        }
        float* v = referenceValues.data();
        for (int r = 0; r < rows; ++r) {
            const float y = ((float(firstY + r) + 0.5f) + offsetY) - cy;
            const ImageTap rowTap = KvTexture<float, float>::tap(reference.y, cy + m[3] * y);
            for (int c = 0; c < columns; ++c) *v++ = reference.sample(referenceTaps[c], rowTap);
        }
    } else if (warp) {
        const float cx = warp->centre.x, cy = warp->centre.y;
        const float* m = warp->m;
        float* v = referenceValues.data();
        for (int r = 0; r < rows; ++r) {
            const float y = ((float(firstY + r) + 0.5f) + offsetY) - cy;
            for (int c = 0; c < columns; ++c) {
                const float x = ((float(firstX + c) + 0.5f) + offsetX) - cx;
                *v++ = reference.sample(cx + (m[0] * x + m[1] * y), cy + (m[2] * x + m[3] * y));
            }
        }
    } else if (offsetX == 0.0f && offsetY == 0.0f) {
        int* referenceColumns = scratch.referenceColumns.data();
        for (int c = 0; c < columns; ++c) {
            int step, run;
            referenceColumns[c] = reference.x.index(firstX + c, &step, &run);
        }
        float* v = referenceValues.data();
        for (int r = 0; r < rows; ++r) {
            int step, run;
            const int j = reference.y.index(firstY + r, &step, &run);
            for (int c = 0; c < columns; ++c) {
                const int i = referenceColumns[c];
                *v++ = (i >= 0 && j >= 0) ? reference.texel(i, j) : reference.fillValue;
            }
        }
    } else if (!interiorReference(reference, firstX, firstY, offsetX, offsetY, columns, rows,
                                  scratch, referenceValues.data())) {
        KvTexture<float, float>::Tap* referenceTaps = scratch.imageColumns.data();
        for (int c = 0; c < columns; ++c)
            referenceTaps[c] =
                KvTexture<float, float>::tap(reference.x, (float(firstX + c) + 0.5f) + offsetX);
        float* v = referenceValues.data();
        for (int r = 0; r < rows; ++r) {
            const ImageTap rowTap =
                KvTexture<float, float>::tap(reference.y, (float(firstY + r) + 0.5f) + offsetY);
            for (int c = 0; c < columns; ++c) *v++ = reference.sample(referenceTaps[c], rowTap);
        }
    }
    if (gain != 1.0f) {
        float* v = referenceValues.data();
        for (int k = 0, n = rows * columns; k < n; ++k) v[k] *= gain;
    }
    // The shifted samples of the current image and its gradient share the
    // per-column texels and fractions of an iteration.
    KvTexture<float, float>::Tap* imageColumns = scratch.imageColumns.data();
    KvTexture<sGmVec2, sGmVec2>::Tap* gradientColumns = scratch.gradientColumns.data();
    float* fx = scratch.imageFractions.data();
    float* gfx = scratch.gradientFractions.data();
    float* const evAll = scratch.ev.data();
    float* const gxAll = scratch.gx.data();
    float* const gyAll = scratch.gy.data();
#if defined(__SSE2__)
    float* const fyRows = scratch.rowFractions.data();
    float* const gfyRows = scratch.gradientRowFractions.data();
#endif

    const bool sharedX = sameAxis(current.x, gradient.x);
    const bool sharedY = sameAxis(current.y, gradient.y);

    // The current image is read on the same grid: the window's fraction is
    // part of the shift the sums apply.
    double dX = double(translation.x) + double(offsetX),
           dY = double(translation.y) + double(offsetY);
#if defined(__SSE2__)
    const detail::SumsForm form = detail::sumsForm();
#endif

    GmVec2 best(0.0f, 0.0f);
    float bestError = largest;
    for (int iteration = 0;;) {
        // The sums run in locals, pixel by pixel in row order; s10 is the sum
        // of the very terms of s01, so it is s01.
        double s00 = 0.0, s01 = 0.0, s11 = 0.0, t0 = 0.0, t1 = 0.0;
        float sumAbs = 0.0f, sumSq = 0.0f;
        const int n = rows * columns;
        const float dx = float(dX), dy = float(dY);
        // A window whose column taps, in the image and in its gradient, are
        // all interior ones on consecutive texels (the most common case by
        // far) takes the vector form; so do its rows that are interior, the
        // others (at an edge of the level) are sampled texel by texel.
        bool interiorColumns = false;
#if defined(__SSE2__)
        int ic = 0, gc = 0;
        interiorColumns =
            form != detail::SumsForm::scalar && columns >= 4 &&
            detail::consecutiveTapsBody(current.x, firstX, dx, columns, ic, fx) &&
            (sharedX ? (gc = ic, true)
                     : detail::consecutiveTapsBody(gradient.x, firstX, dx, columns, gc, gfx));
        if (interiorColumns) {
            WindowRows w = {current,
                            gradient,
                            firstY,
                            rows,
                            columns,
                            ic,
                            gc,
                            dy,
                            sharedY,
                            false,
                            0,
                            0,
                            fx,
                            sharedX ? fx : gfx,
                            referenceValues.data(),
                            fyRows,
                            fyRows,
                            scratch.fractionPairs.data(),
                            alignedBlockValues(scratch),
                            scratch.tappedRows.data(),
                            scratch.tappedFractions.data(),
                            scratch.tappedGradientFractions.data(),
                            scratch.gatherRows.data(),
                            scratch.gatherGradientRows.data()};
            w.interiorRows =
                detail::consecutiveTapsBody(current.y, firstY, dy, rows, w.ir, fyRows) &&
                (sharedY
                     ? (w.gr = w.ir, true)
                     : detail::consecutiveTapsBody(gradient.y, firstY, dy, rows, w.gr, gfyRows));
            if (!sharedY) w.gfyRows = gfyRows;
#if defined(KV_WIDE_SUMS)
            if (!w.interiorRows && sharedY && form == detail::SumsForm::avx2) {
                w.interiorRows = edgeRowRepeats(current, gradient, firstY, dy, rows, ic, gc,
                                                columns, fyRows, w.ir, w.repeatFirst, w.repeatLast);
                w.gr = w.ir;
            }
#endif
            WindowTotals t;
#if defined(KV_WIDE_SUMS)
            if (form == detail::SumsForm::avx2)
                wideWindowSums(w, t);
            else
#endif
                vectorWindowSums(w, t);
            s00 = t.s00;
            s01 = t.s01;
            s11 = t.s11;
            t0 = t.t0;
            t1 = t.t1;
            sumAbs = t.sumAbs;
            sumSq = t.sumSq;
        }
#if defined(KV_WIDE_SUMS)
        WindowTotals gathered;
        if (!interiorColumns && form == detail::SumsForm::avx2 && columns >= 4 &&
            gatheredWindowSums(current, gradient, sharedX, sharedY, firstX, firstY, dx, dy, columns,
                               rows, referenceValues.data(), scratch, gathered)) {
            interiorColumns = true;
            s00 = gathered.s00;
            s01 = gathered.s01;
            s11 = gathered.s11;
            t0 = gathered.t0;
            t1 = gathered.t1;
            sumAbs = gathered.sumAbs;
            sumSq = gathered.sumSq;
        }
#endif
#endif
        if (!interiorColumns) {
            // Rows whose every tap is an interior one (two adjacent texels,
            // no NaN) take the straight form below: the same arithmetic as
            // sample().
            bool columnsInterior = true, columnsContiguous = true;
            for (int c = 0; c < columns; ++c) {
                const float px = (float(firstX + c) + 0.5f) + dx;
                const ImageTap it = KvTexture<float, float>::tap(current.x, px);
                const GradientTap gt =
                    sharedX ? asGradientTap(it) : KvTexture<sGmVec2, sGmVec2>::tap(gradient.x, px);
                imageColumns[c] = it;
                gradientColumns[c] = gt;
                fx[c] = it.f;
                gfx[c] = gt.f;
                columnsInterior =
                    columnsInterior && it.adjacent && !it.nan && gt.adjacent && !gt.nan;
                columnsContiguous = columnsContiguous && it.i0 == imageColumns[0].i0 + c &&
                                    gt.i0 == gradientColumns[0].i0 + c;
            }
            const float* referenceValue = referenceValues.data();
            for (int r = 0; r < rows; ++r) {
                float* const evRow = evAll + std::size_t(r) * std::size_t(columns);
                float* const gxRow = gxAll + std::size_t(r) * std::size_t(columns);
                float* const gyRow = gyAll + std::size_t(r) * std::size_t(columns);
                const float py = (float(firstY + r) + 0.5f) + dy;
                const ImageTap imageRow = KvTexture<float, float>::tap(current.y, py);
                const GradientTap gradientRow =
                    sharedY ? asGradientTap(imageRow)
                            : KvTexture<sGmVec2, sGmVec2>::tap(gradient.y, py);
                if (columnsInterior && imageRow.adjacent && !imageRow.nan && gradientRow.adjacent &&
                    !gradientRow.nan) {
                    const float* i0 = current.row(imageRow.i0);
                    const float* i1 = current.row(imageRow.i0 + 1);
                    const sGmVec2* g0 = gradient.row(gradientRow.i0);
                    const sGmVec2* g1 = gradient.row(gradientRow.i0 + 1);
                    const float fy = imageRow.f, gfy = gradientRow.f;
                    if (columnsContiguous) {
                        // Consecutive texels: the loads need no index table.
                        const int ic = imageColumns[0].i0, gc = gradientColumns[0].i0;
                        const float* a0 = i0 + ic;
                        const float* a1 = i1 + ic;
                        const float* b0 = reinterpret_cast<const float*>(g0 + gc);
                        const float* b1 = reinterpret_cast<const float*>(g1 + gc);
                        straightRow(a0, a1, b0, b1, fx, gfx, referenceValue, fy, gfy, columns,
                                    evRow, gxRow, gyRow);
                    } else
                        for (int c = 0; c < columns; ++c) {
                            const int ic = imageColumns[c].i0;
                            const float v = KvTexelMath::bilerp(i0[ic], i0[ic + 1], i1[ic],
                                                                i1[ic + 1], fx[c], fy);
                            evRow[c] = referenceValue[c] - v;
                            const int gc = gradientColumns[c].i0;
                            const sGmVec2 g = KvTexelMath::bilerp(g0[gc], g0[gc + 1], g1[gc],
                                                                  g1[gc + 1], gfx[c], gfy);
                            gxRow[c] = g.x;
                            gyRow[c] = g.y;
                        }
                } else {
                    for (int c = 0; c < columns; ++c) {
                        evRow[c] = referenceValue[c] - current.sample(imageColumns[c], imageRow);
                        const sGmVec2 g = gradient.sample(gradientColumns[c], gradientRow);
                        gxRow[c] = g.x;
                        gyRow[c] = g.y;
                    }
                }
                referenceValue += columns;
            }
            // The sums in one walk over the window in row order: the same
            // terms in the same order as row by row.
            for (int k = 0; k < n; ++k) {
                const float ev = evAll[k], gx = gxAll[k], gy = gyAll[k];
                s00 += double(gx * gx);
                s01 += double(gx * gy);
                s11 += double(gy * gy);
                t0 += double(ev * gx);
                t1 += double(ev * gy);
                sumAbs += std::fabs(ev);
                sumSq += ev * ev;
            }
        }
        const double s10 = s01;
        const float meanAbs = sumAbs / float(n);
        const double normal[2][2] = {{s00 / double(n), s01 / double(n)},
                                     {s10 / double(n), s11 / double(n)}};
        const double rhs[2] = {t0 / double(n), t1 / double(n)};
        float ux, uy;
        if (!translationStepBody(normal, rhs, sumSq / float(n), ux, uy, verbose))
            return double(largest);
        dX += double(ux);
        dY += double(uy);
        if (verbose)
            Halden::Log::print("thisError=%f bestError=%f\n", double(meanAbs), double(bestError));
        if (bestError > meanAbs) {
            bestError = meanAbs;
            best = GmVec2(float(dX - double(offsetX)), float(dY - double(offsetY)));
        }
        if (ux * ux + uy * uy < 1e-6f) break;
        if (verbose)
            Halden::Log::print("matResult %f,%f bestTransform=%f,%f\n", dX - double(offsetX),
                               dY - double(offsetY), double(best.x), double(best.y));
        if (++iteration >= iterations) break;
    }
    translation = best;
    return double(bestError);
}

}  // namespace Tracker
}  // namespace Halden
