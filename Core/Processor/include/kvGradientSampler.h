/*
 * Turns a one-channel image into gradient vectors and records how large their components get. A
 * run goes setup, then processThread on the workers, then finish: setup makes a table with a slot
 * per worker, each worker fills its band of rows and leaves its two maxima in its slot, and finish
 * folds the slots into maxAbsX and maxAbsY and drops the table. The derived class supplies the
 * difference formula; the row loop, edge handling and post-processing live in the base.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>

#include "kvGmVec.h"
#include "kvMpUtilPthread.h"
#include "kvSampler.h"
#include "kvTexture.h"

static_assert(std::is_same<sGmVec2, GmVec2>::value,
              "gradient texels and GmVec2 pyramids are handed to each other");
static_assert(sizeof(sGmVec2) == 2 * sizeof(float), "a gradient texel is two packed floats");

typedef KvTexture<sGmVec2, sGmVec2> KvGradientTexture;

namespace KvSamplerDetail {

// The first channel of a storage pixel as a float.
template <class P>
inline float valueOf(const P& p) {
    if constexpr (Halden::Pixel::Traits<P>::kIsPixel)
        return float(p.v[0]);
    else
        return float(p);
}

// Slots for per-worker results, enough for whatever worker count the coming
// run will have (the object's count reflects its previous run only).
inline int workerSlots(const KvMultiProcessor& processor) {
    return std::max({processor.threadCount(), Halden::Thread::processorCount(), 1});
}

}  // namespace KvSamplerDetail

// Image of (right - left, next row - previous row) differences of a
// one-channel image, optionally cleaned of tiny components, rotated, scaled
// and normalised, with the largest absolute components of the run.
template <class SourceTexture, class P>
class TrivialGradientSamplerBase : public Sampler<SourceTexture, KvGradientTexture> {
public:
    typedef Sampler<SourceTexture, KvGradientTexture> Base;

    TrivialGradientSamplerBase() {}
    ~TrivialGradientSamplerBase() override {}

    using Base::finish;
    using Base::processThread;
    using Base::setup;

    void setup(SourceTexture*, KvGradientTexture*) override {
        workerSlots = KvSamplerDetail::workerSlots(*this);
        workerMaxima.reset(new GmVec2[std::size_t(workerSlots)]);
    }

    void processThread(SourceTexture* src, KvGradientTexture* dst) override {
        processRowsWith(src, dst, [this](const P* l, const P* r, const P* n, const P* p) {
            return gradient(l, r, n, p);
        });
    }

    // The row loop with the gradient formula given: a derived class passes
    // its own so that the per-texel call is inlined.
    template <class Gradient>
    void processRowsWith(SourceTexture* src, KvGradientTexture* dst, Gradient&& gradientOf) {
        int b0, b1, c0, c1;
        this->fillRows(b0, b1);
        this->fillColumns(c0, c1);
        const float s = std::sin(angle);
        const float c = std::cos(angle);
        float mx = 0.0f, my = 0.0f;
        const P* fill = &src->fillValue;
        for (int y = b0; y < b1; ++y) {
            // Leaves the loop rather than the method, so the maxima of the rows already done still
            // reach this worker's slot.
            if (this->isInterrupted()) break;
            sGmVec2* out = dst->row(y - dst->y.start) + (c0 - dst->x.start);
            int stepY, runY;
            const int ry = src->y.index(y, &stepY, &runY);
            const int rn = src->y.index(y + 1, &stepY, &runY);
            const int rp = src->y.index(y - 1, &stepY, &runY);
            const P* rowY = ry >= 0 ? src->row(ry) : nullptr;
            const P* rowN = rn >= 0 ? src->row(rn) : nullptr;
            const P* rowP = rp >= 0 ? src->row(rp) : nullptr;
            for (int x = c0; x < c1;) {
                int sl, sr, sn, sp, nl, nr, nn, np;
                const P* left = locate(src, rowY, fill, x - 1, &sl, &nl);
                const P* right = locate(src, rowY, fill, x + 1, &sr, &nr);
                const P* next = locate(src, rowN, fill, x, &sn, &nn);
                const P* prev = locate(src, rowP, fill, x, &sp, &np);
                // All four pointers move by constant steps until the shortest run ends, after
                // which each neighbour is located anew. With runs of 5, 3, 8 and 8 and 10 columns
                // left, n is 3.
                const int n = std::min({nl, nr, nn, np, c1 - x});
                for (int k = 0; k < n; ++k) {
                    sGmVec2 g = gradientOf(left, right, next, prev);
                    // Small components go before rotation and scaling, so the limit applies to the
                    // raw differences whatever scale is. The comparison is in double: 0.001f lies
                    // slightly above 0.001 and is kept.
                    if (zeroSmall) {
                        if (std::fabs(double(g.x)) <= 0.001) g.x = 0.0f;
                        if (std::fabs(double(g.y)) <= 0.001) g.y = 0.0f;
                    }
                    // Rotates by -angle radians: with angle at pi / 2, (1, 0) becomes (0, -1) up
                    // to rounding.
                    if (angle != 0.0f) g = sGmVec2(g.x * c + g.y * s, g.y * c - g.x * s);
                    if (scale != 1.0f) {
                        g.x *= scale;
                        g.y *= scale;
                    }
                    // Comes after scaling, so (3, 4) ends as (0.6, 0.8) whether scale is 1 or 2. A
                    // zero vector stays zero instead of turning into NaN through 0 / 0.
                    if (normalise) {
                        const float length = std::sqrt(g.x * g.x + g.y * g.y);
                        if (length == 0.0f)
                            g = sGmVec2(0.0f, 0.0f);
                        else
                            g = sGmVec2(g.x / length, g.y / length);
                    }
                    // Measured on the final vector, as it is stored. A NaN component fails the
                    // comparison inside std::max and leaves the maximum as it was.
                    mx = std::max(mx, std::fabs(g.x));
                    my = std::max(my, std::fabs(g.y));
                    *out++ = g;
                    left += sl;
                    right += sr;
                    next += sn;
                    prev += sp;
                }
                x += n;
            }
        }
        const int index = this->threadIndex();
        // Each worker writes just its own slot, so no lock is needed. After finish workerSlots is
        // 0, so the test also keeps the released table from being written.
        if (index >= 0 && index < workerSlots) workerMaxima[std::size_t(index)] = GmVec2(mx, my);
    }

    void finish(SourceTexture*, KvGradientTexture*) override {
        float mx = 0.0f, my = 0.0f;
        for (int i = 0; i < workerSlots; ++i) {
            mx = std::max(mx, workerMaxima[std::size_t(i)].x);
            my = std::max(my, workerMaxima[std::size_t(i)].y);
        }
        maxAbsX = mx;
        maxAbsY = my;
        workerMaxima.reset();
        workerSlots = 0;
    }

    virtual sGmVec2 gradient(const P* left, const P* right, const P* nextRow,
                             const P* previousRow) = 0;

    // Entries start at (0, 0): a worker without rows leaves its entry so.
    std::unique_ptr<GmVec2[]> workerMaxima;
    int workerSlots = 0;
    // Set in finish from the vectors after zeroing, rotation, scaling and normalising; with
    // normalise on they stay within 1, up to rounding.
    float maxAbsX = 0.0f;
    float maxAbsY = 0.0f;
    float scale = 1.0f;
    float angle = 0.0f;
    bool normalise = false;
    bool zeroSmall = true;

private:
    // The texel of column c in a source row (the fill value outside a black
    // edge or without a row), its step and the run over which it holds.
    static const P* locate(const SourceTexture* src, const P* row, const P* fill, int c, int* step,
                           int* run) {
        const int i = src->x.index(c, step, run);
        if (i < 0 || !row) {
            *step = 0;
            // Without a row the fill pixel holds for every column, so this neighbour must not
            // shorten the caller's run; the other neighbours and the band's end still bound it.
            if (!row) *run = 2147483647;
            return fill;
        }
        return row + i;
    }
};

template <class SourceTexture, class P>
class TrivialGradientSampler : public TrivialGradientSamplerBase<SourceTexture, P> {
public:
    TrivialGradientSampler() {}
    ~TrivialGradientSampler() override {}

    using TrivialGradientSamplerBase<SourceTexture, P>::processThread;

    sGmVec2 gradient(const P* left, const P* right, const P* nextRow, const P* previousRow) final {
        return difference(left, right, nextRow, previousRow);
    }

    // Hands the static function to the shared loop, bypassing the virtual gradient; both use
    // difference, so either path yields the same vectors.
    void processThread(SourceTexture* src, KvGradientTexture* dst) override {
        this->processRowsWith(src, dst, &TrivialGradientSampler::difference);
    }

private:
    // The span of two pixels is not divided out: neighbours 1 and 9 give 8, twice the slope per
    // pixel.
    static sGmVec2 difference(const P* left, const P* right, const P* nextRow,
                              const P* previousRow) {
        return sGmVec2(KvSamplerDetail::valueOf(*right) - KvSamplerDetail::valueOf(*left),
                       KvSamplerDetail::valueOf(*nextRow) - KvSamplerDetail::valueOf(*previousRow));
    }
};

typedef TrivialGradientSampler<KvTexture<Halden::PixelSingleF>, Halden::PixelSingleF>
    KvGradientSamplerSingleF;
