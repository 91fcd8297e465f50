#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "kvMpUtilPthread.h"
#include "kvMultiProcessor.h"
#include "kvTexture.h"

// A texture with its own image pyramid: level 0 is the texture itself, each
// further level halves the previous one with a box filter down to 1 x 1.
// Area samples pick the two levels whose pixel size brackets the footprint
// and blend them (trilinear filtering).
//
//     KvMipTex<Halden::PixelSingleF> pyramid;
//     pyramid.build(image);                          // shares image's pixels
//     float v = pyramid.sampleRect(x0, y0, x1, y1).value();
//
// The levels show the base pixels at the time of the build; the level rows
// are produced on all processors, each row by one worker, so the result does
// not depend on the worker count.

namespace KvMipTexDetail {

// Integer noise of the odd-size rule (32-bit wrapping arithmetic).
inline std::uint32_t noise(std::int32_t s) {
    const std::uint32_t u = std::uint32_t(s);
    const std::uint32_t s1 = (u << 13) ^ u;
    return (s1 * (s1 * s1 * 15731u + 789221u) - 771171059u) & 0x7fffffffu;
}

// The column (row) of a halved level whose box takes three source columns
// (rows) when the source size n is odd; -1 for an even n or n = 1. Depends
// only on the size, so equal sizes always choose the same one.
inline int oddIndex(int n, int seedOffset) {
    if (n <= 1 || (n % 2) == 0) return -1;
    const int half = n / 2;
    const float f =
        (float(half - 1) * 0.5f) *
        (2.0f - float(noise(std::int32_t(std::uint32_t(n) + std::uint32_t(seedOffset)))) *
                    9.31322574615478515625e-10f);
    int i = int(f);
    if (i < 0) i = 0;
    if (i > half - 1) i = half - 1;
    return i;
}
inline int oddColumn(int w) {
    return oddIndex(w, 65536);
}
inline int oddRow(int h) {
    return oddIndex(h, 0);
}

// Source span of halved index i: first source index and count.
inline void box(int i, int odd, int sourceSize, int* first, int* n) {
    if (sourceSize == 1) {
        *first = 0;
        *n = 1;
        return;
    }
    *first = 2 * i + ((odd >= 0 && i > odd) ? 1 : 0);
    *n = (i == odd) ? 3 : 2;
}

// Fills one level from the level above it, rows split over the workers.
template <class S, class W>
class LevelBuilder : public KvMultiProcessor {
public:
    LevelBuilder(const KvTexture<S, W>& from, KvTexture<S, W>& to) : m_from(from), m_to(to) {
        claimShares = true;  // rows, independent of each other
        m_cx = oddColumn(from.width());
        m_cy = oddRow(from.height());
    }

    void processThread() override {
        int r0 = 0, r1 = m_to.height();
        splitRange(*this, r0, r1);
        const int w = m_to.width();
        for (int j = r0; j < r1; ++j) {
            int sy, ny;
            box(j, m_cy, m_from.height(), &sy, &ny);
            S* out = m_to.row(j);
            const auto pixel = [&](int i) {
                int sx, nx;
                box(i, m_cx, m_from.width(), &sx, &nx);
                S sum = m_from.row(sy)[sx];
                for (int b = 1; b < nx; ++b) sum += m_from.row(sy)[sx + b];
                for (int a = 1; a < ny; ++a) {
                    const S* r = m_from.row(sy + a) + sx;
                    for (int b = 0; b < nx; ++b) sum += r[b];
                }
                sum /= float(nx * ny);
                out[i] = sum;
            };
            if (ny != 2 || m_from.width() == 1) {
                for (int i = 0; i < w; ++i) pixel(i);
                continue;
            }
            // Two by two boxes on both sides of the odd column: the same
            // additions in the same order, without the per-texel box.
            const S* a = m_from.row(sy);
            const S* b = m_from.row(sy + 1);
            const int odd = m_cx >= 0 && m_cx < w ? m_cx : w;
            for (int i = 0; i < odd; ++i) {
                S sum = a[2 * i];
                sum += a[2 * i + 1];
                sum += b[2 * i];
                sum += b[2 * i + 1];
                sum /= 4.0f;
                out[i] = sum;
            }
            if (odd < w) pixel(odd);
            for (int i = odd + 1; i < w; ++i) {
                S sum = a[2 * i + 1];
                sum += a[2 * i + 2];
                sum += b[2 * i + 1];
                sum += b[2 * i + 2];
                sum /= 4.0f;
                out[i] = sum;
            }
        }
    }

private:
    const KvTexture<S, W>& m_from;
    KvTexture<S, W>& m_to;
    int m_cx;
    int m_cy;
};

}  // namespace KvMipTexDetail

template <class S, class W = Halden::Pixel::WorkingOf<S>>
class KvMipTex : public KvTexture<S, W> {
public:
    typedef KvTexture<S, W> Texture;
    static constexpr int kMaxLevels = 32;
    // Waking a kept worker costs about as much as averaging this many
    // pixels; smaller levels are made on the calling thread.
    static constexpr std::int64_t kParallelPixelsPerWorker = 8192;

    KvMipTex() { levels.fill(nullptr); }
    ~KvMipTex() override { deleteLevels(); }

    // Makes the pyramid a view of source (sharing its buffer) and builds
    // every level. Throws OutOfMemory ("Image allocation") when a level
    // cannot be had; the levels made so far stay.
    void build(const Texture& source) override {
        if (&source == this) return;
        deleteLevels();
        const int modeX = source.x.edgeMode, modeY = source.y.edgeMode;
        const S fill = source.fillValue;
        Texture::build(source);
        buildLevels(true);
        setEdgeModes(modeX, modeY);
        setFillValue(fill);
    }

    // As build, but the levels above the base are only allocated, their
    // texels undefined: for a caller that writes every texel of every level.
    void buildLayout(const Texture& source) {
        if (&source == this) return;
        deleteLevels();
        const int modeX = source.x.edgeMode, modeY = source.y.edgeMode;
        const S fill = source.fillValue;
        Texture::build(source);
        buildLevels(false);
        setEdgeModes(modeX, modeY);
        setFillValue(fill);
    }

    // Releases the storage of every level: the levels above the base are
    // deleted and the base drops its buffer as a texture's clear does. The
    // set-up (edge modes, origin, start, fill value, footprint scale) stays;
    // the values taken from the last build return to those of a new
    // pyramid. Building over an empty texture would also reset the set-up.
    void clear() {
        deleteLevels();
        Texture::clear();
        maxDimension = 0;
        inverseLog = 1.0f;
        inverseWidth = 0.0f;
        inverseHeight = 0.0f;
    }

    void setEdgeModes(int modeX, int modeY) override {
        Texture::setEdgeModes(modeX, modeY);
        for (int k = 1; k < count; ++k) levels[std::size_t(k)]->setEdgeModes(modeX, modeY);
    }

    void setFillValue(const S& value) override {
        Texture::setFillValue(value);
        for (int k = 1; k < count; ++k) levels[std::size_t(k)]->setFillValue(value);
    }

    // Crops the base as a texture does and rebuilds the levels from it.
    bool crop(int x0, int y0, int x1, int y1) override {
        const bool cropped = Texture::crop(x0, y0, x1, y1);
        deleteLevels();
        buildLevels(true);
        for (int k = 1; k < count; ++k) {
            levels[std::size_t(k)]->setEdgeModes(this->x.edgeMode, this->y.edgeMode);
            levels[std::size_t(k)]->setFillValue(this->fillValue);
        }
        return cropped;
    }

    W sampleRect(float x0, float y0, float x1, float y1) const override {
        return sampleAround((x0 + x1) * 0.5f, (y0 + y1) * 0.5f, x1 - x0, y1 - y0);
    }

    // The value at (x, y) in base coordinates over a footprint of
    // width x height base pixels (full extents, not half).
    W sampleAround(float px, float py, float width, float height) const override {
        const float s = std::max(width, height) * footprintScale;
        if (!(s > 1.0f) || count < 2) return this->sample(px, py);
        if (s >= float(maxDimension)) return coarsest(px, py);
        const float t = float(double(inverseLog) * std::log(double(s)) * double(count - 1));
        const int lo = KvTexelMath::truncToInt(t);
        const int hi =
            t + 1.0f < 0.0f ? 0 : KvTexelMath::truncToInt(std::min(float(count - 1), t + 1.0f));
        const float u = (px - float(this->x.origin)) * inverseWidth;
        const float v = (py - float(this->y.origin)) * inverseHeight;
        const W a = lo == 0 ? this->sample(px, py) : levelSample(lo, u, v);
        const W b = levelSample(hi, u, v);
        return KvTexelMath::lerp(a, b, t - float(lo));
    }

    // Bilinear sample of level k (>= 1) at the normalised position (u, v).
    W levelSample(int k, float u, float v) const {
        const Texture& l = *levels[std::size_t(k)];
        return l.sample(float(l.width()) * u, float(l.height()) * v);
    }

    const Texture& level(int k) const { return *levels[std::size_t(k)]; }
    Texture& level(int k) { return *levels[std::size_t(k)]; }

    std::array<Texture*, kMaxLevels> levels;
    int count = 0;
    int maxDimension = 0;
    float inverseLog = 1.0f;
    float footprintScale = 1.0f;
    float inverseWidth = 0.0f;
    float inverseHeight = 0.0f;

private:
    // The one pixel of the coarsest level under (px, py).
    W coarsest(float px, float py) const {
        const Texture& l = *levels[std::size_t(count - 1)];
        int step, run;
        const int i = l.x.index(KvTexelMath::truncToInt(px * inverseWidth), &step, &run);
        const int j = l.y.index(KvTexelMath::truncToInt(py * inverseHeight), &step, &run);
        if (i < 0 || j < 0) return Texture::toWorking(l.fillValue);
        return Texture::toWorking(l.texel(i, j));
    }

    void deleteLevels() {
        for (int k = 1; k < count; ++k) {
            delete levels[std::size_t(k)];
            levels[std::size_t(k)] = nullptr;
        }
        levels[0] = nullptr;
        count = 0;
    }

    void buildLevels(bool average) {
        const int w = this->width(), h = this->height();
        inverseWidth = 1.0f / float(w);
        inverseHeight = 1.0f / float(h);
        if (!this->pixels || w <= 0 || h <= 0) return;
        levels.fill(nullptr);
        levels[0] = this;
        count = 1;
        maxDimension = std::max(w, h);
        inverseLog = float(1.0 / std::log(double(maxDimension)));
        while (count < kMaxLevels) {
            const Texture& from = *levels[std::size_t(count - 1)];
            if (from.width() == 1 && from.height() == 1) break;
            std::unique_ptr<Texture> next(
                new Texture(std::max(1, from.width() / 2), std::max(1, from.height() / 2)));
            if (average) {
                KvMipTexDetail::LevelBuilder<S, W> builder(from, *next);
                // Waking the workers costs more than a small level.
                builder.enabled = std::int64_t(next->width()) * next->height() >=
                                  kParallelPixelsPerWorker * Halden::Thread::processorCount();
                builder.run();
            }
            levels[std::size_t(count)] = next.release();
            ++count;
        }
    }
};

typedef KvMipTex<Halden::PixelSingleF> KvMipTexSingleF;
typedef KvMipTex<GmVec2, GmVec2> KvMipTexVec2;
