#include "kvPatchTracker.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include <vnl/vnl_matrix.h>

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
        int n = 0;
        const float dx = float(dX), dy = float(dY);
        // Rows whose every tap is an interior one (two adjacent texels, no
        // NaN) take the straight form below: the same arithmetic as sample().
        bool columnsInterior = true, columnsContiguous = true;
        for (int c = 0; c < columns; ++c) {
            const float px = (float(firstX + c) + 0.5f) + dx;
            const KvTexture<float, float>::Tap it = KvTexture<float, float>::tap(current.x, px);
            const KvTexture<sGmVec2, sGmVec2>::Tap gt =
                sharedX ? asGradientTap(it) : KvTexture<sGmVec2, sGmVec2>::tap(gradient.x, px);
            imageColumns[c] = it;
            gradientColumns[c] = gt;
            fx[c] = it.f;
            gfx[c] = gt.f;
            columnsInterior = columnsInterior && it.adjacent && !it.nan && gt.adjacent && !gt.nan;
            columnsContiguous = columnsContiguous && it.i0 == imageColumns[0].i0 + c &&
                                gt.i0 == gradientColumns[0].i0 + c;
        }
        const float* referenceValue = referenceValues.data();
        for (int r = 0; r < rows; ++r) {
            float* const evRow = evAll + std::size_t(r) * std::size_t(columns);
            float* const gxRow = gxAll + std::size_t(r) * std::size_t(columns);
            float* const gyRow = gyAll + std::size_t(r) * std::size_t(columns);
            const float py = (float(firstY + r) + 0.5f) + dy;
            const KvTexture<float, float>::Tap imageRow =
                KvTexture<float, float>::tap(current.y, py);
            const KvTexture<sGmVec2, sGmVec2>::Tap gradientRow =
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
                    straightRow(a0, a1, b0, b1, fx, gfx, referenceValue, fy, gfy, columns, evRow,
                                gxRow, gyRow);
                } else
                    for (int c = 0; c < columns; ++c) {
                        const int ic = imageColumns[c].i0;
                        const float v =
                            KvTexelMath::bilerp(i0[ic], i0[ic + 1], i1[ic], i1[ic + 1], fx[c], fy);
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
        // The sums in one walk over the window in row order: the same terms
        // in the same order as row by row.
        n = rows * columns;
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
