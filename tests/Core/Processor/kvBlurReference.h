#pragma once

// Straightforward references for the processor tests: one worker, one
// coordinate at a time through KvTexAxis::index, no runs, no tiles.

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kvBoxBlur.h"
#include "kvTexture.h"

// Deterministic values in [0, 1).
template <class Tex>
void kvFillNoise(Tex& t, std::uint32_t seed) {
    std::uint32_t s = seed * 2654435761u + 1u;
    for (int j = 0; j < t.height(); ++j)
        for (int i = 0; i < t.width(); ++i) {
            s = s * 1664525u + 1013904223u;
            t.texel(i, j).value() = float(s >> 8) / 16777216.0f;
        }
}

// The value of texture t at sampling coordinate (x, y) through its axes.
template <class Tex>
typename Tex::Storage kvReadThroughAxes(const Tex& t, int x, int y) {
    int s, r;
    const int i = t.x.index(x, &s, &r);
    const int j = t.y.index(y, &s, &r);
    return (i < 0 || j < 0) ? t.fillValue : t.texel(i, j);
}

// "" when both textures hold the same bytes, else where they first differ.
template <class Tex>
std::string kvFirstDifference(const Tex& a, const Tex& b) {
    if (a.width() != b.width() || a.height() != b.height()) return "sizes differ";
    for (int j = 0; j < a.height(); ++j)
        for (int i = 0; i < a.width(); ++i)
            if (std::memcmp(&a.texel(i, j), &b.texel(i, j), sizeof(typename Tex::Storage)) != 0) {
                std::ostringstream out;
                out << "texel (" << i << ", " << j << ")";
                return out.str();
            }
    return "";
}

// Three boxes along each padded row, then along each padded column, of a
// plain array; scaled once into the window of dst.
inline void kvFastBlurReference(const KvBlurTexture& src, KvBlurTexture& dst, const KvRectI& w,
                                float hx, float hy) {
    auto margin = [](float h) {
        const int t = int(h);
        return float(t) == h ? t : t + 1;
    };
    const int cX = margin(hx), cY = margin(hy);
    const int mX = 3 * cX, mY = 3 * cY;
    const int ww = w.x1 - w.x0 + 1, wh = w.y1 - w.y0 + 1;
    const int pw = ww + 6 * cX, ph = wh + 6 * cY;
    std::vector<float> padded(std::size_t(pw) * ph);
    KvTexAxis rowAxis, columnAxis;
    rowAxis.size = pw;
    rowAxis.edgeMode = src.x.edgeMode;
    columnAxis.size = ph;
    columnAxis.edgeMode = src.x.edgeMode;
    const bool fx = float(int(hx + 0.5f)) != hx + 0.5f;
    const bool fy = float(int(hy + 0.5f)) != hy + 0.5f;
    std::vector<float> a(std::max(pw, ph)), b(std::max(pw, ph));
    for (int k = 0; k < ph; ++k) {
        for (int i = 0; i < pw; ++i)
            a[i] = kvReadThroughAxes(src, w.x0 - mX + i, w.y0 - mY + k).value();
        Halden::Processor::FastBlur::boxLine(hx, fx, rowAxis, a.data(), b.data(), pw);
        Halden::Processor::FastBlur::boxLine(hx, fx, rowAxis, b.data(), a.data(), pw);
        Halden::Processor::FastBlur::boxLine(hx, fx, rowAxis, a.data(), b.data(), pw);
        for (int i = 0; i < pw; ++i) padded[std::size_t(k) * pw + i] = b[i];
    }
    for (int c = 0; c < pw; ++c) {
        for (int k = 0; k < ph; ++k) a[k] = padded[std::size_t(k) * pw + c];
        Halden::Processor::FastBlur::boxLine(hy, fy, columnAxis, a.data(), b.data(), ph);
        Halden::Processor::FastBlur::boxLine(hy, fy, columnAxis, b.data(), a.data(), ph);
        Halden::Processor::FastBlur::boxLine(hy, fy, columnAxis, a.data(), b.data(), ph);
        for (int k = 0; k < ph; ++k) padded[std::size_t(k) * pw + c] = b[k];
    }
    const float A = 2.0f * hx, B = 2.0f * hy;
    const float scale = 1.0f / (A * A * A * B * B * B);
    for (int y = w.y0; y <= w.y1; ++y)
        for (int x = w.x0; x <= w.x1; ++x)
            dst.texel(x - dst.x.start, y - dst.y.start).value() =
                scale * padded[std::size_t(y - w.y0 + mY) * pw + (x - w.x0 + mX)];
}

// The box-blur sampler's sums, pixel by pixel, over a window inside dst
// (axes starting at 0, origin 0), one iteration.
inline void kvBoxBlurReference(const KvBlurTexture& src, KvBlurTexture& dst, const KvRectI& w,
                               float rx, float ry) {
    const int W = dst.width(), H = dst.height();
    const bool windowed = !(w.x0 == 0 && w.y0 == 0 && w.x1 == W - 1 && w.y1 == H - 1);
    KvBlurTexture inter(W, H);
    inter.setEdgeModes(src.x.edgeMode, src.y.edgeMode);
    inter.setFillValue(src.fillValue);
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) inter.texel(i, j).value() = windowed ? 0.0f : -7.0f;
    int ri = int(rx);
    float f = rx - float(ri);
    int h = f != 0.0f ? 1 : 0;
    const float hScale = 1.0f / ((float(2 * ri + 1) + f) + f);
    for (int y = w.y0; y <= w.y1; ++y) {
        float sum = 0.0f;
        for (int x = w.x0 - ri - h; x <= w.x0 + ri; ++x)
            sum = sum + kvReadThroughAxes(src, x, y).value();
        for (int x = w.x0; x <= w.x1; ++x) {
            const float in = kvReadThroughAxes(src, x + ri + 1, y).value();
            const float out = kvReadThroughAxes(src, x - ri - h, y).value();
            inter.texel(x, y).value() = h == 0 ? sum : (sum + f * in) - (1.0f - f) * out;
            sum = sum + (in - out);
        }
    }
    ri = int(ry);
    f = ry - float(ri);
    h = f != 0.0f ? 1 : 0;
    const float scale = hScale / ((float(2 * ri + 1) + f) + f);
    for (int x = w.x0; x <= w.x1; ++x) {
        float sum = 0.0f;
        for (int y = w.y0 - ri - h; y <= w.y0 + ri; ++y)
            sum = sum + kvReadThroughAxes(inter, x, y).value();
        for (int y = w.y0; y <= w.y1; ++y) {
            const float in = kvReadThroughAxes(inter, x, y + ri + 1).value();
            const float out = kvReadThroughAxes(inter, x, y - ri - h).value();
            dst.texel(x, y).value() =
                h == 0 ? scale * sum : scale * ((sum + f * in) - (1.0f - f) * out);
            sum = sum + (in - out);
        }
    }
}
