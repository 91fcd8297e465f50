/*
 * Resamples one texture into another, a band of output rows per worker. processRows picks one of
 * three row loops by mode; each maps output pixels back to input positions and writes the output
 * directly through its start and stride. The nearest and bilinear loops look input texels up once
 * per run, through the axes and their edge modes, and then step pointers along it, while the sinc
 * loop samples pixel by pixel. Row positions are counted from the window's first row in every
 * band, so that bands agree where they meet.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kvImgProc.h"
#include "kvMoveSampler.h"
#include "kvTexture.h"

// A base whose one member the creator sets to 0; nothing reads it.
struct KvTestClass {
    std::int32_t testValue = 0;
};

// Fills the output by resampling the input at a fixed scale: output pixel
// (x, y) shows the input at ((x + 0.5) / scaleX, (y + 0.5) / scaleY).
// Mode 1 is bilinear, mode 4 windowed sinc (through the input's attached
// kernel manager, bilinear without one), any other mode nearest neighbour.
//
//     KvImageResizerProc<P, P, P, P> resize;
//     resize.scaleX = resize.scaleY = 2.0f;
//     resize.process(&mask, &resized);
//
// Positions are accumulated from row to row in single precision as a
// serial run over the window would accumulate them, whichever band a
// worker has, so the result does not depend on the worker count.
template <class IS, class IW, class OS, class OW>
class KvImageResizerProc : public KvImgProc2<KvTexture<IS, IW>, KvTexture<OS, OW>>,
                           public KvTestClass {
public:
    typedef KvTexture<IS, IW> Input;
    typedef KvTexture<OS, OW> Output;

    KvImageResizerProc() {}
    ~KvImageResizerProc() override {}

    // Both scales must be positive: positions are divided by them, and the nearest and bilinear
    // loops only ever step rightwards through an input row.
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    int mode = 0;

    void processRows() override {
        int y0, y1, x0, x1;
        this->threadRows(y0, y1);
        this->windowColumns(x0, x1);
        if (y1 <= y0 || x1 <= x0) return;
        const Input& in = *this->input;
        Output& out = *this->output;
        const int first = this->storedWindow().y0;
        if (mode == 1) {
            bilinearRows(in, out, first, y0, y1, x0, x1);
        } else if (mode == 4) {
            sincRows(in, out, first, y0, y1, x0, x1);
        } else {
            nearestRows(in, out, first, y0, y1, x0, x1);
        }
    }

private:
    // The end column of a row in the input, saturated.
    static int64_t wholeEnd(float v) {
        if (!(v < 4.0e18f)) return int64_t(4.0e18);
        if (v < -4.0e18f) return -int64_t(4.0e18);
        return int64_t(v);
    }

    static float value(const IS& p) { return KvSamplerDetail::valueOf(p); }

    // No edge mode applies here, so y and x must lie in the stored area; with out.x.start at 4,
    // column 10 is element 6 of its row.
    OS* outputRow(Output& out, int y, int x) const {
        return out.row(y - out.y.start) + (x - out.x.start);
    }

    // Row position of row y, accumulated from the window's first row.
    float rowPosition(int first, int y, float offset) const {
        const float step = 1.0f / scaleY;
        float r = (float(first) + 0.5f) / scaleY - offset;
        for (int k = first; k < y; ++k) r += step;
        return r;
    }

    // A source texel of column c in a row (fill outside), its step and run.
    static const IS* locate(const Input& in, const IS* row, int c, int* step, int* run) {
        const int i = in.x.index(c, step, run);
        if (i < 0 || !row) {
            *step = 0;
            return &in.fillValue;
        }
        return row + i;
    }

    const IS* inputRow(const Input& in, int r) const {
        int step, run;
        const int j = in.y.index(r, &step, &run);
        return j >= 0 ? in.row(j) : nullptr;
    }

    // Tracks f, the position measured from the left edge of texel src, and moves src on when f
    // reaches 1. At scaleX 2 the step is 0.5 and f goes 0.25, 0.75, 1.25: columns 0 and 1 show
    // texel 0, then src moves to texel 1 with f back at 0.25.
    void nearestRows(const Input& in, Output& out, int first, int y0, int y1, int x0, int x1) {
        const float stepX = 1.0f / scaleX;
        const float stepY = 1.0f / scaleY;
        float ry = rowPosition(first, y0, 0.0f);
        const int64_t xeWhole = wholeEnd(std::ceil((float(x1) + 0.5f) / scaleX));
        for (int y = y0; y < y1; ++y, ry += stepY) {
            if (this->isInterrupted()) return;
            OS* o = outputRow(out, y, x0);
            if (!KvSamplerDetail::usablePosition(0.0f, ry)) {
                for (int x = x0; x < x1; ++x) KvSamplerDetail::setValue(*o++, value(in.fillValue));
                continue;
            }
            const IS* row = inputRow(in, KvTexelMath::floorToInt(ry));
            for (int x = x0; x < x1;) {
                const float rx = (float(x) + 0.5f) / scaleX;
                if (!KvSamplerDetail::usablePosition(rx, 0.0f)) {
                    KvSamplerDetail::setValue(*o++, value(in.fillValue));
                    ++x;
                    continue;
                }
                const int ix = KvTexelMath::floorToInt(rx);
                float f = rx - float(ix);
                int step, run;
                const IS* src = locate(in, row, ix, &step, &run);
                int64_t remaining = std::min<int64_t>(run, xeWhole - ix);
                // At least one pixel is written per lookup; with 0 here the inner loop would be
                // skipped, x would stand still and the outer loop would never end.
                if (remaining < 1) remaining = 1;
                while (remaining > 0 && x < x1) {
                    KvSamplerDetail::setValue(*o++, value(*src));
                    f += stepX;
                    // Tested before f is cut to an int: below remaining, k stays inside the run,
                    // so src cannot step beyond it. Setting 0 forces a fresh lookup at the newly
                    // computed position of the next column.
                    if (f >= float(remaining)) {
                        remaining = 0;
                    } else if (f >= 1.0f) {
                        const int k = int(f);
                        f -= float(k);
                        remaining -= k;
                        if (remaining > 0) src += k * step;
                    }
                    ++x;
                }
            }
        }
    }

    // Positions are shifted by half a pixel so that whole numbers fall on texel centres. At scaleX
    // 2, column 1 sits at 0.75 - 0.5 = 0.25 and mixes three quarters of texel 0 with one quarter
    // of texel 1; column 0 sits at -0.25 and takes its left share from texel -1 through the edge
    // mode.
    void bilinearRows(const Input& in, Output& out, int first, int y0, int y1, int x0, int x1) {
        const float stepX = 1.0f / scaleX;
        // The step is rounded to single precision and then summed in double, unlike in
        // rowPosition; the sum likewise starts at first, so each band meets the same values.
        const double stepY = double(1.0f / scaleY);
        double ry = double((float(first) + 0.5f) / scaleY - 0.5f);
        for (int k = first; k < y0; ++k) ry += stepY;
        const int64_t xeWhole = wholeEnd(std::ceil((float(x1) + 0.5f) / scaleX - 0.5f));
        const float fill = value(in.fillValue);
        for (int y = y0; y < y1; ++y, ry += stepY) {
            if (this->isInterrupted()) return;
            OS* o = outputRow(out, y, x0);
            if (!KvSamplerDetail::usablePosition(0.0f, float(ry))) {
                for (int x = x0; x < x1; ++x) KvSamplerDetail::setValue(*o++, fill);
                continue;
            }
            const double fly = std::floor(ry);
            const int iy = int(fly);
            const float fy = float(ry - fly);
            const IS* row0 = inputRow(in, iy);
            const IS* row1 = inputRow(in, iy + 1);
            for (int x = x0; x < x1;) {
                const float rx = (float(x) + 0.5f) / scaleX - 0.5f;
                if (!KvSamplerDetail::usablePosition(rx, 0.0f)) {
                    KvSamplerDetail::setValue(*o++, fill);
                    ++x;
                    continue;
                }
                const int ix = KvTexelMath::floorToInt(rx);
                float fx = rx - float(ix);
                int s00, s10, s01, s11, n00, n10, n01, n11;
                // Each corner keeps its own step, since at an edge the right pair may rest on the
                // fill pixel while the left pair still advances.
                const IS* p00 = locate(in, row0, ix, &s00, &n00);
                const IS* p10 = locate(in, row0, ix + 1, &s10, &n10);
                const IS* p01 = locate(in, row1, ix, &s01, &n01);
                const IS* p11 = locate(in, row1, ix + 1, &s11, &n11);
                int64_t remaining = std::min<int64_t>(
                    {int64_t(n00), int64_t(n10), int64_t(n01), int64_t(n11), xeWhole - ix + 1});
                if (remaining < 1) remaining = 1;
                while (remaining > 0 && x < x1) {
                    const float v00 = value(*p00), v10 = value(*p10);
                    const float v01 = value(*p01), v11 = value(*p11);
                    // Corners 0 and 10 above 20 and 50 give 20, their mean, at fx = fy = 0.5; with
                    // finite corners and both fractions 0 the result is v00 exactly.
                    const float v = (v00 + ((v01 - v00) + fx * ((v11 - v01) - (v10 - v00))) * fy) +
                                    fx * (v10 - v00);
                    KvSamplerDetail::setValue(*o++, v);
                    fx += stepX;
                    if (fx >= float(remaining)) {
                        remaining = 0;
                    } else if (fx >= 1.0f) {
                        const int k = int(fx);
                        fx -= float(k);
                        remaining -= k;
                        if (remaining > 0) {
                            p00 += k * s00;
                            p10 += k * s10;
                            p01 += k * s01;
                            p11 += k * s11;
                        }
                    }
                    ++x;
                }
            }
        }
    }

    // Computes rx afresh for each pixel and accumulates just the row position. Positions are
    // handed on without the half-pixel shift of bilinearRows, so the centre of texel 0 is at 0.5
    // here.
    void sincRows(const Input& in, Output& out, int first, int y0, int y1, int x0, int x1) {
        const float stepY = 1.0f / scaleY;
        float ry = rowPosition(first, y0, 0.0f);
        KvKernelManager* manager = in.kernelManager;
        const int worker = this->threadIndex();
        for (int y = y0; y < y1; ++y, ry += stepY) {
            if (this->isInterrupted()) return;
            OS* o = outputRow(out, y, x0);
            for (int x = x0; x < x1; ++x) {
                const float rx = (float(x) + 0.5f) / scaleX;
                float v;
                if (!KvSamplerDetail::usablePosition(rx, ry))
                    v = value(in.fillValue);
                else if (manager)
                    v = kvKernelSample(*manager, &in, worker, rx, ry);
                else
                    v = KvSamplerDetail::valueOf(in.sample(rx, ry));
                KvSamplerDetail::setValue(*o++, v);
            }
        }
    }
};

typedef KvImageResizerProc<Halden::PixelSingleF, Halden::PixelSingleF, Halden::PixelSingleF,
                           Halden::PixelSingleF>
    KvImageResizerSingleF;
typedef KvImageResizerProc<float, float, float, float> KvImageResizerFloat;
