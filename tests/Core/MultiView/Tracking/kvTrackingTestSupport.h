#pragma once

#include <cmath>

#include "kvMpUtilPthread.h"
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

// Pins the worker count of the process for one scope.
class Workers {
public:
    explicit Workers(int n) { Halden::Thread::setProcessorCount(n); }
    ~Workers() { Halden::Thread::setProcessorCount(4); }
};

}  // namespace TrackingTest
