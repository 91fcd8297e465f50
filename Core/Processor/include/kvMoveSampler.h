/*
 * Fills a destination window by walking its pixels, mapping each one back into the source through
 * a 3x3 matrix and reading the source there. The base class calls setup, which for the sinc filter
 * attaches a kernel package to the source, and then processThread on the workers, which turns
 * filter and accumulate into one virtual sample or accumulate call. Those calls end in a shared
 * row walker that takes the worker's band, steps the source position and stores the result;
 * mip-mapping under a projective transform has its own walker. Workers share the sampler's
 * settings and the source, so neither may change during a run.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "kvGmMatrix.h"
#include "kvGradientSampler.h"
#include "kvKernelManager.h"
#include "kvMipTex.h"
#include "kvSampler.h"
#include "kvTexture.h"

// Move samplers: every destination pixel centre is mapped through a 3x3
// transform into the source and the source is read there by nearest texel,
// bilinearly, from a pyramid (mip-mapped), or through windowed-sinc kernels;
// the result overwrites the destination or is added to it with a weight.
//
//     KvMoveSampler<P, P, 1> move;
//     move.transform = GmMatrix33().scale(1 / r, 1 / r);
//     move.filter = KvMoveSampler<P, P, 1>::eMoveMipmap;
//     move.pyramid = &pyramid;
//     move.process(&source, &destination);
//
// Rows are split over all processors; every pixel is computed by one worker
// from positions accumulated along its row only, so the result does not
// depend on the worker count.

namespace KvSamplerDetail {

// Writes channel 0 only, so a pixel type with more channels keeps the others as they were.
template <class P>
inline void setValue(P& p, float v) {
    if constexpr (Halden::Pixel::Traits<P>::kIsPixel)
        p.v[0] = v;
    else
        p = v;
}

// Positions that can be floored to int with room for the kernel radius;
// anything else (not finite, huge) reads the fill value.
inline bool usablePosition(float px, float py) {
    // Comparisons with NaN are false, so NaN fails here just as infinity does. The largest int is
    // 2147483647, which leaves about 147 million for the offsets added after flooring.
    const float limit = 2.0e9f;
    return std::fabs(px) < limit && std::fabs(py) < limit;
}

// The texture's bilinear sample at (px, py) (KvTexture::sample), reading
// the four texels directly when they lie inside; the same arithmetic, so
// the same result.
template <class S, class W>
inline float bilinear(const KvTexture<S, W>& t, float px, float py) {
    // Texel centres lie at half positions, hence the 0.5. With origin 0, px = 3.25 gives u = 2.75,
    // so i = 2 and the blend is a quarter of texel 2 and three quarters of texel 3.
    const float u = (px - 0.5f) - float(t.x.origin);
    const float v = (py - 0.5f) - float(t.y.origin);
    const int i = KvTexelMath::floorToInt(u);
    const int j = KvTexelMath::floorToInt(v);
    // The upper bounds stop one short of the size because column i + 1 and row j + 1 are read too.
    // A texture one texel wide or high therefore takes the sample call below for every position.
    if (i >= 0 && j >= 0 && i < t.x.size - 1 && j < t.y.size - 1) {
        const S* r0 = t.row(j) + i;
        const S* r1 = t.row(j + 1) + i;
        return KvTexelMath::bilerp(valueOf(r0[0]), valueOf(r0[1]), valueOf(r1[0]), valueOf(r1[1]),
                                   u - float(i), v - float(j));
    }
    return valueOf(t.sample(px, py));
}

}  // namespace KvSamplerDetail

// The windowed-kernel sample of texture at source position (x, y) with the
// scratch kernels of the given worker; 0 without a kernel function or
// texture. Columns are read in runs of constant step.
template <class S, class W>
float kvKernelSample(KvKernelManager& manager, const KvTexture<S, W>* texture, int worker, float x,
                     float y) {
    if (!manager.kernelFunction() || !texture) return 0.0f;
    if (!KvSamplerDetail::usablePosition(x, y)) return KvSamplerDetail::valueOf(texture->fillValue);
    int ix, iy;
    const float fx = KvKernelManager::splitPosition(x - 0.5f, &ix);
    const float fy = KvKernelManager::splitPosition(y - 0.5f, &iy);
    const KvKernel1D* kx;
    const KvKernel1D* ky;
    // Declared outside the branch because kx and ky may point at them until the end of the
    // function.
    KvKernel1D ownX, ownY;
    // Each worker has its own scratch pair in the manager, so two workers must not pass the same
    // index at once.
    if (worker >= 0 && worker < manager.threads()) {
        manager.kernelsForPhase(worker, fx, fy);
        kx = &manager.kernelX(worker);
        ky = &manager.kernelY(worker);
    } else {
        // A manager made for fewer workers: this worker has no scratch pair.
        manager.kernelsForPhase(fx, fy, ownX, ownY);
        kx = &ownX;
        ky = &ownY;
    }
    const int rx = int(std::ceil(manager.radiusX()));
    const int ry = int(std::ceil(manager.radiusY()));
    // A radius of 2.5 rounds up to 3 and gives 7 taps, from ix - 3 to ix + 3. The min keeps the
    // loops inside the tap arrays when a kernel holds fewer.
    const int nx = std::min(2 * rx + 1, kx->size());
    const int ny = std::min(2 * ry + 1, ky->size());
    const float fill = KvSamplerDetail::valueOf(texture->fillValue);
    float sum = 0.0f;
    for (int r = 0; r < ny; ++r) {
        int stepY, runY;
        const int j = texture->y.index(iy - ry + r, &stepY, &runY);
        // A row outside the texture leaves row null, and all its taps then weigh the fill value.
        const S* row = j >= 0 ? texture->row(j) : nullptr;
        const float wy = ky->taps[std::size_t(r)];
        for (int c = 0; c < nx;) {
            int step, run;
            const int i = texture->x.index(ix - rx + c, &step, &run);
            // The run is cut to the taps still needed: with 7 taps, c = 5 and a run of 10, n is 2.
            // The loop advances by n alone, so index has to report a run of at least 1 or the loop
            // would not end.
            const int n = std::min(run, nx - c);
            if (i < 0 || !row) {
                // Fill texels are weighted like real ones. Skipping them would lose their share of
                // the sum, which is not divided by the total weight afterwards.
                for (int k = 0; k < n; ++k) sum += (wy * kx->taps[std::size_t(c + k)]) * fill;
            } else {
                const S* p = row + i;
                for (int k = 0; k < n; ++k, p += step)
                    sum += (wy * kx->taps[std::size_t(c + k)]) * KvSamplerDetail::valueOf(*p);
            }
            c += n;
        }
    }
    return sum;
}

template <class SP, class SQ, int SN, class DP, class DQ, int DN>
class KvDualMoveSampler : public Sampler<KvTexture<SP, SQ>, KvTexture<DP, DQ>> {
public:
    typedef KvTexture<SP, SQ> SourceTexture;
    typedef KvTexture<DP, DQ> DestinationTexture;
    typedef KvMipTex<SP, SQ> Pyramid;
    typedef Sampler<SourceTexture, DestinationTexture> Base;

    // The last two filters share one code path that reads the source's kernelManager. They differ
    // in who supplies it: setup attaches one for eMoveSinc, while eMoveKernel uses whatever the
    // source already carries.
    enum Filter {
        eMoveNearest = 0,
        eMoveBilinear = 1,
        eMoveMipmap = 2,
        eMoveSinc = 3,
        eMoveKernel = 4
    };

    KvDualMoveSampler() {}
    ~KvDualMoveSampler() override { dropKernels(); }

    using Base::processThread;
    using Base::setup;

    // The sinc filter's package, made for the coming run's workers and
    // attached to the source. Other filters change nothing.
    void setup(SourceTexture* src, DestinationTexture*) override {
        if (filter != eMoveSinc) return;
        // Made anew for every run, since the number of worker slots can differ from the last one.
        std::unique_ptr<KvKernelManager> fresh(
            new KvKernelPackageSinc(KvSamplerDetail::workerSlots(*this)));
        if (fresh.get() != kernels.get()) {
            // Must come before the assignment: detaching compares the source's pointer with the
            // old package, which the assignment destroys.
            dropKernels();
            kernels = std::move(fresh);
        }
        if (src) {
            // The source only borrows the package, and keeps the pointer after the run until
            // detachKernels or dropKernels is called.
            src->kernelManager = kernels.get();
            attachedTo = src;
            attachedLifetime = src->lifetime();
        }
    }

    void processThread(SourceTexture* src, DestinationTexture* dst) override {
        if (accumulate) {
            switch (filter) {
                case eMoveNearest:
                    accumulateNearest(src, dst);
                    break;
                case eMoveBilinear:
                    accumulateBilinear(src, dst);
                    break;
                case eMoveMipmap:
                    accumulateMipmap(src, dst);
                    break;
                default:
                    break;
            }
            return;
        }
        switch (filter) {
            case eMoveNearest:
                sampleNearest(src, dst);
                break;
            case eMoveBilinear:
                sampleBilinear(src, dst);
                break;
            case eMoveMipmap:
                sampleMipmap(src, dst);
                break;
            case eMoveSinc:
                sampleSinc(src, dst);
                break;
            case eMoveKernel:
                sampleKernel(src, dst);
                break;
            // An unlisted filter value leaves the destination untouched.
            default:
                break;
        }
    }

    // Called once per worker, not per pixel. An override has to walk the worker's own band itself,
    // as rows does.
    virtual void sampleNearest(SourceTexture* src, DestinationTexture* dst) {
        rows(src, dst, false, false, [src](float px, float py) { return nearest(*src, px, py); });
    }
    virtual void sampleMipmap(SourceTexture* src, DestinationTexture* dst) {
        mipmap(src, dst, false);
    }
    virtual void sampleBilinear(SourceTexture* src, DestinationTexture* dst) {
        rows(src, dst, false, false, [src](float px, float py) { return bilinear(*src, px, py); });
    }
    virtual void sampleSinc(SourceTexture* src, DestinationTexture* dst) { kernel(src, dst, true); }
    virtual void sampleKernel(SourceTexture* src, DestinationTexture* dst) {
        kernel(src, dst, false);
    }
    virtual void accumulateNearest(SourceTexture* src, DestinationTexture* dst) {
        rows(src, dst, true, false, [src](float px, float py) { return nearest(*src, px, py); });
    }
    virtual void accumulateMipmap(SourceTexture* src, DestinationTexture* dst) {
        mipmap(src, dst, true);
    }
    virtual void accumulateBilinear(SourceTexture* src, DestinationTexture* dst) {
        rows(src, dst, true, false, [src](float px, float py) { return bilinear(*src, px, py); });
    }

    // Pyramid sample at (x, y) blending levels a and b by t (b = -1: a only).
    static void sampleMipLevels(float& out, const Pyramid& p, int a, int b, float x, float y,
                                float t) {
        if (!KvSamplerDetail::usablePosition(x, y)) {
            out = KvSamplerDetail::valueOf(p.fillValue);
            return;
        }
        // Removing the origin and dividing by the base size gives a position that fits every
        // level. With origin 0 and a base width of 8, x = 6 gives u = 0.75, which is 3.0 on a
        // level 4 wide.
        const float u = (x - float(p.x.origin)) * p.inverseWidth;
        const float v = (y - float(p.y.origin)) * p.inverseHeight;
        const float va = a == 0 ? bilinear(p, x, y) : normalised(p, a, u, v);
        if (b == -1) {
            out = va;
            return;
        }
        const float vb = normalised(p, b, u, v);
        out = va + (vb - va) * t;
    }

    static void kernelSample(float& out, KvKernelManager& m, const SourceTexture* t, int worker,
                             float x, float y) {
        out = kvKernelSample(m, t, worker, x, y);
    }

    // Clears the source's reference to the sampler's package (also done
    // when the package is replaced or the sampler destroyed). A source
    // destroyed in the meantime is left alone.
    void detachKernels() {
        // The lifetime is tested before attachedTo is dereferenced, since the source may be gone.
        // The pointer is cleared only if it still names this sampler's package, so a manager
        // attached by someone else stays.
        if (attachedTo && !attachedLifetime.expired() && kernels &&
            attachedTo->kernelManager == kernels.get())
            attachedTo->kernelManager = nullptr;
        attachedTo = nullptr;
        attachedLifetime.reset();
    }

    // Maps destination to source, so doubling the size of an image takes a scale of 0.5.
    GmMatrix33 transform;
    int filter = eMoveNearest;
    // Used only when accumulate is set; plain writes ignore it.
    float weight = 1.0f;
    bool accumulate = false;
    // Set by the caller and not derived from the matrix. Without it, positions advance by a
    // constant step along a row, which is right only for a matrix with no perspective part.
    bool projective = false;
    std::unique_ptr<KvKernelManager> kernels;
    // Not owned, and read by the mipmap filter only. Nothing here builds or refreshes it, so the
    // caller must rebuild it after the source pixels change.
    Pyramid* pyramid = nullptr;

private:
    void dropKernels() {
        // Has to precede the reset, because detachKernels recognises the package by its address in
        // kernels.
        detachKernels();
        kernels.reset();
    }

    static float nearest(const SourceTexture& s, float px, float py) {
        int step, run;
        // Floor rather than truncation: -0.3 must become -1, so that the edge rule applies, and
        // not texel 0.
        const int i = s.x.index(KvTexelMath::floorToInt(px), &step, &run);
        const int j = s.y.index(KvTexelMath::floorToInt(py), &step, &run);
        if (i < 0 || j < 0) return KvSamplerDetail::valueOf(s.fillValue);
        return KvSamplerDetail::valueOf(s.texel(i, j));
    }

    static float bilinear(const SourceTexture& s, float px, float py) {
        return KvSamplerDetail::bilinear(s, px, py);
    }

    static float normalised(const Pyramid& p, int k, float u, float v) {
        // Level 0 is taken from the pyramid object itself, because its levels array holds null
        // there until a build.
        const SourceTexture& l = k == 0 ? static_cast<const SourceTexture&>(p) : p.level(k);
        return KvSamplerDetail::bilinear(l, float(l.width()) * u, float(l.height()) * v);
    }

    static void store(DP* out, float v, bool add, float w) {
        // With weight 0.25, an old value of 2 and a sample of 4, the pixel becomes 3.
        if (add)
            KvSamplerDetail::setValue(*out, KvSamplerDetail::valueOf(*out) + v * w);
        else
            KvSamplerDetail::setValue(*out, v);
    }

    // Pixel-centre positions along each row of the worker's band.
    template <class SampleFn>
    void rows(SourceTexture* src, DestinationTexture* dst, bool add, bool progress,
              SampleFn sampleAt) {
        int b0, b1, c0, c1;
        this->fillRows(b0, b1);
        this->fillColumns(c0, c1);
        if (b1 <= b0 || c1 <= c0) return;
        const float fill = KvSamplerDetail::valueOf(src->fillValue);
        const GmMatrix33& m = transform;
        for (int y = b0; y < b1; ++y) {
            if (progress) this->setProgress(float(y - b0) / float(b1 - b0));
            // Checked once per row, so a stopped run leaves its finished rows written and the rest
            // unchanged.
            if (this->isInterrupted()) return;
            // The window is in the coordinates of the axes' start, while rows and columns in
            // memory count from 0. With start 10 and c0 = 12, writing begins at the third texel.
            DP* out = dst->row(y - dst->y.start) + (c0 - dst->x.start);
            if (!projective) {
                // Recomputed at the start of each row, so rounding from the additions cannot pass
                // from row to row or depend on how the bands were cut.
                GmVec2 p = GmMatrix33::transformPoint(m, GmVec2(float(c0) + 0.5f, float(y) + 0.5f));
                // The change in source position for one destination column. With m[0] = 0.5, m[1]
                // = 0, no translation and c0 = 0, p.x runs 0.25, 0.75, 1.25.
                const GmVec2 s(m[0], m[1]);
                for (int x = c0; x < c1; ++x, ++out) {
                    const float v =
                        KvSamplerDetail::usablePosition(p.x, p.y) ? sampleAt(p.x, p.y) : fill;
                    store(out, v, add, weight);
                    p.x += s.x;
                    p.y += s.y;
                }
            } else {
                // Before the division the position is still linear in x, so it can be stepped by
                // addition; the division must then be done for each pixel. Where q.z is 0 the
                // result is infinite or NaN and the pixel gets the fill value.
                GmVec3 q = GmMatrix33::transformHomogeneous(
                    m, GmVec3(float(c0) + 0.5f, float(y) + 0.5f, 1.0f));
                const GmVec3 s(m[0], m[1], m[2]);
                for (int x = c0; x < c1; ++x, ++out) {
                    const float px = q.x / q.z, py = q.y / q.z;
                    const float v =
                        KvSamplerDetail::usablePosition(px, py) ? sampleAt(px, py) : fill;
                    store(out, v, add, weight);
                    q.x += s.x;
                    q.y += s.y;
                    q.z += s.z;
                }
            }
        }
    }

    void kernel(SourceTexture* src, DestinationTexture* dst, bool progress) {
        KvKernelManager* manager = src->kernelManager;
        // Picks this worker's scratch kernels in the manager.
        const int worker = this->threadIndex();
        if (!manager) {
            rows(src, dst, false, progress,
                 [src](float px, float py) { return bilinear(*src, px, py); });
        } else if (!manager->kernelFunction()) {
            // A manager without a kernel function writes zeros, whereas no manager at all falls
            // back to bilinear.
            rows(src, dst, false, progress, [](float, float) { return 0.0f; });
        } else {
            rows(src, dst, false, progress, [src, manager, worker](float px, float py) {
                return kvKernelSample(*manager, src, worker, px, py);
            });
        }
    }

    void mipmap(SourceTexture* src, DestinationTexture* dst, bool add) {
        if (projective) {
            mipmapProjective(src, dst, add);
            return;
        }
        // Without perspective, one pixel covers the same source extent everywhere, so the levels
        // and blend are chosen once for the whole band.
        const GmVec2 d = GmMatrix33::transformVector(transform, GmVec2(1.0f, 1.0f));
        if (!pyramid) {
            rows(src, dst, add, false, [src, d](float px, float py) {
                // This call is virtual, so a source that is itself a pyramid still blends its own
                // levels.
                return KvSamplerDetail::valueOf(src->sampleAround(px, py, d.x, d.y));
            });
            return;
        }
        const Pyramid* p = pyramid;
        // These defaults read the base alone, which also serves a pyramid that has no levels yet.
        int a = 0, b = -1;
        float t = 0.0f;
        if (p->count > 0) {
            const float s = std::max(d.x, d.y) * p->footprintScale;
            // Written as a negation so that a NaN footprint also ends up on the base level.
            if (!(s > 1.0f)) {
                a = 0;
            } else if (s >= float(p->maxDimension)) {
                // Also catches a 1 x 1 base, whose inverseLog is infinite and must not reach the
                // formula below.
                a = p->count - 1;
            } else {
                // Spreads the logarithm of the footprint over the levels. A base of 256 has 9
                // levels, so s = 6 gives log 6 / log 256 * 8, about 2.585: levels 2 and 3 are
                // blended with t about 0.585.
                const float l =
                    float(double(p->inverseLog) * std::log(double(s)) * double(p->count - 1));
                a = KvTexelMath::truncToInt(l);
                b = KvTexelMath::truncToInt(
                    std::max(0.0f, std::min(float(p->count - 1), l + 1.0f)));
                t = l - float(a);
            }
        }
        rows(src, dst, add, false, [p, a, b, t](float px, float py) {
            float v;
            sampleMipLevels(v, *p, a, b, px, py, t);
            return v;
        });
    }

    // Area sample over the bounding box of each pixel's projected corners.
    void mipmapProjective(SourceTexture* src, DestinationTexture* dst, bool add) {
        int b0, b1, c0, c1;
        this->fillRows(b0, b1);
        this->fillColumns(c0, c1);
        if (b1 <= b0 || c1 <= c0) return;
        // With a pyramid set, both the samples and the fill value come from it, not from src.
        const SourceTexture* sampled = pyramid ? pyramid : src;
        const float fill = KvSamplerDetail::valueOf(sampled->fillValue);
        const GmMatrix33& m = transform;
        const GmVec3 s(m[0], m[1], m[2]);
        for (int y = b0; y < b1; ++y) {
            if (this->isInterrupted()) return;
            DP* out = dst->row(y - dst->y.start) + (c0 - dst->x.start);
            // Whole coordinates, not centres: these are the pixel's corners, top edge at y and
            // bottom edge at y + 1.
            GmVec3 top = GmMatrix33::transformHomogeneous(m, GmVec3(float(c0), float(y), 1.0f));
            GmVec3 bottom =
                GmMatrix33::transformHomogeneous(m, GmVec3(float(c0), float(y) + 1.0f, 1.0f));
            GmVec2 lt(top.x / top.z, top.y / top.z);
            GmVec2 lb(bottom.x / bottom.z, bottom.y / bottom.z);
            for (int x = c0; x < c1; ++x, ++out) {
                // Advanced before use, so top and bottom now describe the pixel's right edge.
                top.x += s.x;
                top.y += s.y;
                top.z += s.z;
                bottom.x += s.x;
                bottom.y += s.y;
                bottom.z += s.z;
                const GmVec2 rt(top.x / top.z, top.y / top.z);
                const GmVec2 rb(bottom.x / bottom.z, bottom.y / bottom.z);
                // The box encloses the projected corners, so for a turned or skewed pixel it
                // covers more than the pixel itself and blurs a little more.
                const float x0 = std::min({lt.x, rt.x, lb.x, rb.x});
                const float x1 = std::max({lt.x, rt.x, lb.x, rb.x});
                const float y0 = std::min({lt.y, rt.y, lb.y, rb.y});
                const float y1 = std::max({lt.y, rt.y, lb.y, rb.y});
                float v = fill;
                if (KvSamplerDetail::usablePosition(x0, y0) &&
                    KvSamplerDetail::usablePosition(x1, y1))
                    v = KvSamplerDetail::valueOf(sampled->sampleRect(x0, y0, x1, y1));
                store(out, v, add, weight);
                // The right corners serve as the next pixel's left corners, which saves projecting
                // them again. This relies on visiting the columns in order without skipping any.
                lt = rt;
                lb = rb;
            }
        }
    }

    // May dangle once the source is destroyed, so it is dereferenced only after attachedLifetime
    // has been checked. The two are set and cleared together.
    SourceTexture* attachedTo = nullptr;
    std::weak_ptr<const void> attachedLifetime;  // of attachedTo
};

// The common case of one pixel type for source and destination; it adds no behaviour of its own.
template <class P, class Q, int N>
class KvMoveSampler : public KvDualMoveSampler<P, Q, N, P, Q, N> {
public:
    KvMoveSampler() {}
    ~KvMoveSampler() override {}
};

typedef KvMoveSampler<Halden::PixelSingleF, Halden::PixelSingleF, 1> KvMoveSamplerSingleF;
