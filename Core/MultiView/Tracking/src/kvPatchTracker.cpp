#include "kvPatchTracker.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include <vnl/vnl_matrix.h>

#include "kvPatchProcessors.h"

namespace Halden {
namespace Tracker {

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
    std::vector<float> referenceValues(std::size_t(columns) * std::size_t(rows));
    {
        std::vector<int> referenceColumns(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            int step, run;
            referenceColumns[std::size_t(c)] = reference.x.index(firstX + c, &step, &run);
        }
        float* v = referenceValues.data();
        for (int r = 0; r < rows; ++r) {
            int step, run;
            const int j = reference.y.index(firstY + r, &step, &run);
            for (int c = 0; c < columns; ++c) {
                const int i = referenceColumns[std::size_t(c)];
                *v++ = (i >= 0 && j >= 0) ? reference.texel(i, j) : reference.fillValue;
            }
        }
    }
    // The shifted samples of the current image and its gradient share the
    // per-column texels and fractions of an iteration.
    std::vector<KvTexture<float, float>::Tap> imageColumns(static_cast<std::size_t>(columns));
    std::vector<KvTexture<sGmVec2, sGmVec2>::Tap> gradientColumns(
        static_cast<std::size_t>(columns));

    vnl_matrix<double> A(2, 2), b(2, 1), d(2, 1);
    d(0, 0) = translation.x;
    d(1, 0) = translation.y;

    GmVec2 best(0.0f, 0.0f);
    float bestError = largest;
    for (int iteration = 0;;) {
        // The sums run in locals (vnl's element access is not inlined);
        // the arithmetic is the same.
        double s00 = 0.0, s01 = 0.0, s10 = 0.0, s11 = 0.0, t0 = 0.0, t1 = 0.0;
        float sumAbs = 0.0f, sumSq = 0.0f;
        int n = 0;
        const float dx = float(d(0, 0)), dy = float(d(1, 0));
        for (int c = 0; c < columns; ++c) {
            const float px = (float(firstX + c) + 0.5f) + dx;
            imageColumns[std::size_t(c)] = KvTexture<float, float>::tap(current.x, px);
            gradientColumns[std::size_t(c)] = KvTexture<sGmVec2, sGmVec2>::tap(gradient.x, px);
        }
        const float* referenceValue = referenceValues.data();
        for (int r = 0; r < rows; ++r) {
            const float py = (float(firstY + r) + 0.5f) + dy;
            const KvTexture<float, float>::Tap imageRow = KvTexture<float, float>::tap(current.y, py);
            const KvTexture<sGmVec2, sGmVec2>::Tap gradientRow =
                KvTexture<sGmVec2, sGmVec2>::tap(gradient.y, py);
            for (int c = 0; c < columns; ++c) {
                const float ev =
                    *referenceValue++ - current.sample(imageColumns[std::size_t(c)], imageRow);
                const sGmVec2 g = gradient.sample(gradientColumns[std::size_t(c)], gradientRow);
                s00 += double(g.x * g.x);
                s01 += double(g.x * g.y);
                s10 += double(g.x * g.y);
                s11 += double(g.y * g.y);
                t0 += double(ev * g.x);
                t1 += double(ev * g.y);
                sumAbs += std::fabs(ev);
                sumSq += ev * ev;
                ++n;
            }
        }
        const float meanAbs = sumAbs / float(n);
        A(0, 0) = s00 / double(n);
        A(0, 1) = s01 / double(n);
        A(1, 0) = s10 / double(n);
        A(1, 1) = s11 / double(n);
        b(0, 0) = t0 / double(n);
        b(1, 0) = t1 / double(n);

        const double normal[2][2] = {{A(0, 0), A(0, 1)}, {A(1, 0), A(1, 1)}};
        const double rhs[2] = {b(0, 0), b(1, 0)};
        float ux, uy;
        if (!translationStep(normal, rhs, sumSq / float(n), ux, uy, verbose))
            return double(largest);
        d(0, 0) += double(ux);
        d(1, 0) += double(uy);
        if (verbose)
            std::fprintf(stderr, "thisError=%f bestError=%f\n", double(meanAbs), double(bestError));
        if (bestError > meanAbs) {
            bestError = meanAbs;
            best = GmVec2(float(d(0, 0)), float(d(1, 0)));
        }
        if (ux * ux + uy * uy < 1e-6f) break;
        if (verbose)
            std::fprintf(stderr, "matResult %f,%f bestTransform=%f,%f\n", d(0, 0), d(1, 0),
                         double(best.x), double(best.y));
        if (++iteration >= iterations) break;
    }
    translation = best;
    return double(bestError);
}

}  // namespace Tracker
}  // namespace Halden
