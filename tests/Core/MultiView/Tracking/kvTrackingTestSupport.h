#pragma once

#include <cfloat>
#include <cmath>

#include "kvGmBox.h"
#include "kvMpUtilPthread.h"
#include "kvPatchTracker.h"
#include "kvPixel.h"
#include "kvTexture.h"

namespace TrackingTest {

// A smooth, non-periodic texture with detail at several scales, so that
// every pyramid level has gradients in both directions.
inline float texture(double x, double y) {
    double v = 0.5;
    v += 0.12 * std::sin(0.31 * x + 0.17 * y);
    v += 0.10 * std::sin(-0.23 * x + 0.29 * y + 1.0);
    v += 0.08 * std::sin(0.071 * x - 0.053 * y + 2.0);
    v += 0.08 * std::sin(0.019 * x + 0.027 * y + 0.5);
    v += 0.06 * std::sin(0.0061 * x - 0.0093 * y + 1.5);
    v += 0.05 * std::sin(0.47 * x - 0.41 * y + 0.3);
    return float(v);
}

// A grey frame whose pixel (x, y) shows the texture at its centre minus the
// shift: the content moves by +shift.
inline void fillShifted(KvTexture<Halden::PixelSingleF>& t, int w, int h, double sx, double sy) {
    t.resize(w, h);
    t.allocate();
    for (int j = 0; j < h; ++j) {
        Halden::PixelSingleF* row = t.row(j);
        for (int i = 0; i < w; ++i) row[i].value() = texture(i + 0.5 - sx, j + 0.5 - sy);
    }
}

template <class F>
void fill(KvTexture<Halden::PixelSingleF>& t, int w, int h, F f) {
    t.resize(w, h);
    t.allocate();
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) t.texel(i, j).value() = float(f(i, j));
}

template <class F>
void fill(KvTexture<float, float>& t, int w, int h, F f) {
    t.resize(w, h);
    t.allocate();
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) t.texel(i, j) = float(f(i, j));
}

// The tracker's definition, one KvTexture::sample per pixel and per
// iteration, as the straight form of the interior rows must reproduce.
inline double referenceTranslation(GmVec2& translation, const GmBox2& window,
                                   const KvTexture<float, float>& ref,
                                   const KvTexture<float, float>& cur,
                                   const KvTexture<sGmVec2, sGmVec2>& g, int iterations) {
    const int fx = int(window.x0), fy = int(window.y0);
    // Samples at (x0 + c + 0.5, y0 + r + 0.5): texels on whole pixels, else
    // the reference interpolated there.
    const float ox = window.x0 - float(fx), oy = window.y0 - float(fy);
    const bool whole = ox == 0.0f && oy == 0.0f;
    int columns = 0, rows = 0;
    while (window.x0 + float(columns) < window.x1) ++columns;
    while (window.y0 + float(rows) < window.y1) ++rows;
    if (!(window.x1 > window.x0) || !(window.y1 > window.y0) || iterations < 1) {
        translation = GmVec2(0.0f, 0.0f);
        return double(FLT_MAX);
    }
    double dX = double(translation.x) + double(ox), dY = double(translation.y) + double(oy);
    GmVec2 best(0.0f, 0.0f);
    float bestError = FLT_MAX;
    for (int iteration = 0;;) {
        double s00 = 0.0, s01 = 0.0, s11 = 0.0, t0 = 0.0, t1 = 0.0;
        float sumAbs = 0.0f, sumSq = 0.0f;
        int n = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                int step, run;
                const int i = ref.x.index(fx + c, &step, &run);
                const int j = ref.y.index(fy + r, &step, &run);
                const float rv =
                    whole ? ((i >= 0 && j >= 0) ? ref.texel(i, j) : ref.fillValue)
                          : ref.sample((float(fx + c) + 0.5f) + ox, (float(fy + r) + 0.5f) + oy);
                const float px = (float(fx + c) + 0.5f) + float(dX);
                const float py = (float(fy + r) + 0.5f) + float(dY);
                const float ev = rv - cur.sample(px, py);
                const GmVec2 gv = g.sample(px, py);
                s00 += double(gv.x * gv.x);
                s01 += double(gv.x * gv.y);
                s11 += double(gv.y * gv.y);
                t0 += double(ev * gv.x);
                t1 += double(ev * gv.y);
                sumAbs += std::fabs(ev);
                sumSq += ev * ev;
                ++n;
            }
        const double A[2][2] = {{s00 / n, s01 / n}, {s01 / n, s11 / n}};
        const double b[2] = {t0 / n, t1 / n};
        float ux, uy;
        if (!Halden::Tracker::translationStep(A, b, sumSq / float(n), ux, uy))
            return double(FLT_MAX);
        dX += double(ux);
        dY += double(uy);
        const float meanAbs = sumAbs / float(n);
        if (bestError > meanAbs) {
            bestError = meanAbs;
            best = GmVec2(float(dX - double(ox)), float(dY - double(oy)));
        }
        if (ux * ux + uy * uy < 1e-6f) break;
        if (++iteration >= iterations) break;
    }
    translation = best;
    return double(bestError);
}

// Pins the worker count of the process for one scope.
class Workers {
public:
    explicit Workers(int n) { Halden::Thread::setProcessorCount(n); }
    ~Workers() { Halden::Thread::setProcessorCount(4); }
};

// Runs body(form) once on each form of the patch tracker's window sums
// this processor runs, narrowest first, each forced for the call; the
// form before is restored afterwards.
template <class F>
void forEachSumsForm(F&& body) {
    namespace detail = Halden::Tracker::detail;
    const detail::SumsForm widest = detail::widestSumsForm();
    for (int f = 0; f <= int(widest); ++f) {
        const detail::SumsForm before = detail::setSumsForm(detail::SumsForm(f));
        body(detail::SumsForm(f));
        detail::setSumsForm(before);
    }
}

inline const char* formName(Halden::Tracker::detail::SumsForm form) {
    switch (form) {
        case Halden::Tracker::detail::SumsForm::scalar:
            return "scalar";
        case Halden::Tracker::detail::SumsForm::sse2:
            return "sse2";
        case Halden::Tracker::detail::SumsForm::avx2:
            return "avx2";
    }
    return "?";
}

}  // namespace TrackingTest
