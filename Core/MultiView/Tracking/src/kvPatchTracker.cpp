#include "kvPatchTracker.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include <vnl/vnl_matrix.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kvPatchProcessors.h"

namespace Halden {
namespace Tracker {

namespace {

static_assert(sizeof(sGmVec2) == 2 * sizeof(float), "gradient texels are two packed floats");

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
};

Scratch& scratchFor(std::size_t columns, std::size_t rows) {
    thread_local Scratch s;
    if (s.referenceColumns.size() < columns) {
        s.referenceColumns.resize(columns);
        s.imageColumns.resize(columns);
        s.gradientColumns.resize(columns);
        s.imageFractions.resize(columns);
        s.gradientFractions.resize(columns);
    }
    if (s.rowFractions.size() < rows) {
        s.rowFractions.resize(rows);
        s.gradientRowFractions.resize(rows);
    }
    if (s.reference.size() < columns * rows) {
        s.reference.resize(columns * rows);
        s.ev.resize(columns * rows);
        s.gx.resize(columns * rows);
        s.gy.resize(columns * rows);
    }
    return s;
}

// A tap depends only on the axis and the position: on equal axes the image
// and its gradient share every tap.
bool sameAxis(const KvTexAxis& a, const KvTexAxis& b) {
    return a.size == b.size && a.origin == b.origin && a.start == b.start &&
           a.edgeMode == b.edgeMode;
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
#endif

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

}  // namespace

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

bool translationStep(const double A[2][2], const double b[2], float meanSq, float& ux, float& uy,
                     bool verbose) {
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
    if (verbose) std::fprintf(stderr, "ratio=%f\n", double(ratio));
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
    if (verbose) std::fprintf(stderr, "update is %f,%f\n", double(ux), double(uy));
    return true;
}

double GradientTracker::trackPatchTranslation(GmVec2& translation, const GmBox2& window,
                                              const KvTexture<float, float>& reference,
                                              const KvTexture<float, float>& current,
                                              const KvTexture<sGmVec2, sGmVec2>& gradient,
                                              int iterations, int verbose) const {
    const float largest = FLT_MAX;
    const int firstX = int(window.x0), firstY = int(window.y0);
    // A window without a pixel gives no sums and no usable error: nothing
    // can improve on the initial best.
    if (!(window.x1 > float(firstX)) || !(window.y1 > float(firstY)) || iterations < 1) {
        translation = GmVec2(0.0f, 0.0f);
        return double(largest);
    }

    // The window's columns and rows as the sums visit them.
    int columns = 0, rows = 0;
    while (float(firstX + columns) < window.x1) ++columns;
    while (float(firstY + rows) < window.y1) ++rows;

    // The reference is never shifted: its texels (or the fill value outside
    // a black edge) are looked up once per window.
    Scratch& scratch = scratchFor(std::size_t(columns), std::size_t(rows));
    std::vector<float>& referenceValues = scratch.reference;
    {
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

    double dX = translation.x, dY = translation.y;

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
            columns >= 4 &&
            KvTexture<float, float>::consecutiveTaps(current.x, firstX, dx, columns, ic, fx) &&
            (sharedX ? (gc = ic, true)
                     : KvTexture<sGmVec2, sGmVec2>::consecutiveTaps(gradient.x, firstX, dx,
                                                                    columns, gc, gfx));
        if (interiorColumns) {
            const float* const gfxShared = sharedX ? fx : gfx;
            const float* referenceValue = referenceValues.data();
            VectorSums sums;
            int ir = 0, gr = 0;
            const bool interiorRows =
                KvTexture<float, float>::consecutiveTaps(current.y, firstY, dy, rows, ir,
                                                         fyRows) &&
                (sharedY ? (gr = ir, true)
                         : KvTexture<sGmVec2, sGmVec2>::consecutiveTaps(gradient.y, firstY, dy,
                                                                        rows, gr, gfyRows));
            if (interiorRows) {
                const float* const gfyShared = sharedY ? fyRows : gfyRows;
                for (int r = 0; r < rows; ++r) {
                    straightRowSums(current.row(ir + r) + ic, current.row(ir + r + 1) + ic,
                                    reinterpret_cast<const float*>(gradient.row(gr + r) + gc),
                                    reinterpret_cast<const float*>(gradient.row(gr + r + 1) + gc),
                                    fx, gfxShared, referenceValue, fyRows[r], gfyShared[r],
                                    columns, sums);
                    referenceValue += columns;
                }
            } else {
                for (int r = 0; r < rows; ++r) {
                    const float py = (float(firstY + r) + 0.5f) + dy;
                    const ImageTap imageRow = KvTexture<float, float>::tap(current.y, py);
                    const GradientTap gradientRow =
                        sharedY ? asGradientTap(imageRow)
                                : KvTexture<sGmVec2, sGmVec2>::tap(gradient.y, py);
                    if (imageRow.adjacent && !imageRow.nan && gradientRow.adjacent &&
                        !gradientRow.nan) {
                        const int jr = imageRow.i0, jg = gradientRow.i0;
                        straightRowSums(
                            current.row(jr) + ic, current.row(jr + 1) + ic,
                            reinterpret_cast<const float*>(gradient.row(jg) + gc),
                            reinterpret_cast<const float*>(gradient.row(jg + 1) + gc), fx,
                            gfxShared, referenceValue, imageRow.f, gradientRow.f, columns, sums);
                    } else {
                        for (int c = 0; c < columns; ++c) {
                            const ImageTap it = {ic + c, ic + c + 1, fx[c], true, false};
                            const GradientTap gt = {gc + c, gc + c + 1, gfxShared[c], true,
                                                    false};
                            const float ev = referenceValue[c] - current.sample(it, imageRow);
                            const sGmVec2 g = gradient.sample(gt, gradientRow);
                            addPixel(sums, g.x, g.y, ev);
                        }
                    }
                    referenceValue += columns;
                }
            }
            s00 = _mm_cvtsd_f64(sums.gradient);
            s01 = _mm_cvtsd_f64(_mm_unpackhi_pd(sums.gradient, sums.gradient));
            t0 = _mm_cvtsd_f64(sums.error);
            t1 = _mm_cvtsd_f64(_mm_unpackhi_pd(sums.error, sums.error));
            s11 = _mm_cvtsd_f64(sums.yy);
            sumAbs = _mm_cvtss_f32(sums.absSq);
            sumSq = _mm_cvtss_f32(_mm_shuffle_ps(sums.absSq, sums.absSq, 1));
        }
#endif
        if (!interiorColumns) {
            // Rows whose every tap is an interior one (two adjacent texels,
            // no NaN) take the straight form below: the same arithmetic as
            // sample().
            bool columnsInterior = true, columnsContiguous = true;
            for (int c = 0; c < columns; ++c) {
                const float px = (float(firstX + c) + 0.5f) + dx;
                const ImageTap it = KvTexture<float, float>::tap(current.x, px);
                const GradientTap gt = sharedX ? asGradientTap(it)
                                               : KvTexture<sGmVec2, sGmVec2>::tap(gradient.x, px);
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
                if (columnsInterior && imageRow.adjacent && !imageRow.nan &&
                    gradientRow.adjacent && !gradientRow.nan) {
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
        if (!translationStep(normal, rhs, sumSq / float(n), ux, uy, verbose))
            return double(largest);
        dX += double(ux);
        dY += double(uy);
        if (verbose)
            std::fprintf(stderr, "thisError=%f bestError=%f\n", double(meanAbs), double(bestError));
        if (bestError > meanAbs) {
            bestError = meanAbs;
            best = GmVec2(float(dX), float(dY));
        }
        if (ux * ux + uy * uy < 1e-6f) break;
        if (verbose)
            std::fprintf(stderr, "matResult %f,%f bestTransform=%f,%f\n", dX, dY, double(best.x),
                         double(best.y));
        if (++iteration >= iterations) break;
    }
    translation = best;
    return double(bestError);
}

}  // namespace Tracker
}  // namespace Halden
