// The image template of a track: sampled once at the seed, and every later
// position is verified against it (never against the previous frame).

#include "kvTrackTemplate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvWideLanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Halden {
namespace MultiView {

namespace {

// The analysis image's valid sample coordinates, inclusive.
struct ValidRange {
    float x0, x1, y0, y1;
    explicit ValidRange(const KvTexture<PixelSingleF>& t)
        : x0(float(t.x.origin)),
          x1(float(t.x.origin) + float(t.width() - 1)),
          y0(float(t.y.origin)),
          y1(float(t.y.origin) + float(t.height() - 1)) {}
    bool contains(float x, float y) const { return x0 <= x && x <= x1 && y0 <= y && y <= y1; }
};

bool hasPixels(const KvTexture<PixelSingleF>& t) {
    return t.pixels && t.width() > 0 && t.height() > 0;
}

// A window of (2r + 1)^2 samples can only fit an image at least that large;
// this also keeps the sample count far from overflowing.
bool windowFits(const KvTexture<PixelSingleF>& t, int32_t r) {
    if (r < 1) return false;
    const int64_t n = 2 * int64_t(r) + 1;
    return n <= t.width() && n <= t.height();
}

// The camera of a feature whose analysis image can hold a template's window
// of radius r; null otherwise.
const Camera* windowCamera(const Feature* feature, int32_t r) {
    if (!feature || !feature->camera || r <= 0) return nullptr;
    const Camera& camera = *feature->camera;
    if (!hasPixels(camera.image) || !windowFits(camera.image, r)) return nullptr;
    return &camera;
}

}  // namespace

bool FeatureTrack::startFromSeed(Feature* seed, int32_t r) {
    if (!seed || !seed->camera) return false;
    const KvTexture<PixelSingleF>& image = seed->camera->image;
    if (!hasPixels(image)) return false;

    patchRadius = r;
    patch.clear();
    if (!windowFits(image, r)) {
        patchRadius = 0;
        return false;
    }
    const int32_t n = 2 * r + 1;
    patch.assign(std::size_t(n) * std::size_t(n), 0.0f);

    const float scale = float(seed->camera->imageScale);
    const float cx = seed->position.x * scale;
    const float cy = seed->position.y * scale;
    const ValidRange valid(image);

    double sum = 0.0;
    int64_t count = 0;
    std::size_t k = 0;
    for (int32_t j = -r; j <= r; ++j) {
        for (int32_t i = -r; i <= r; ++i, ++k) {
            const float x = cx + float(i);
            const float y = cy + float(j);
            if (valid.contains(x, y)) {
                const float s = image.sample(x, y).value();
                patch[k] = s;
                sum += double(s);
                ++count;
            } else {
                patch[k] = -1.0f;
            }
        }
    }
    if (count < int64_t(n) * n) {
        patchRadius = 0;
        std::vector<float>().swap(patch);
        return false;
    }
    const float m = float(sum / double(count));
    for (float& s : patch) s = s >= 0.0f ? s - m : 0.0f;
    return true;
}

namespace {

// Four lanes, each operation the scalar one lane by lane.
typedef double Lanes __attribute__((vector_size(32)));
typedef float Floats __attribute__((vector_size(16)));
typedef int Ints __attribute__((vector_size(16)));
// Four gradient texels' (x, y) pairs.
typedef float Pairs __attribute__((vector_size(32)));
static_assert(sizeof(GmVec2) == 2 * sizeof(float), "a gradient texel is two floats");

// The window's pixel sum in lanes where that is the sequential sum's value:
// when every pixel is a multiple of the smallest nonzero one's unit in the
// last place u and their magnitudes add up to less than 2^53 u, every
// partial sum in any order is exact, so every order gives the exact sum (a
// zero one +0: the lanes start at +0). False otherwise, and for an infinite
// or NaN pixel.
inline __attribute__((always_inline)) bool laneSum(const KvTexture<PixelSingleF>& image,
                                                   int64_t px0, int64_t py0, int64_t n,
                                                   double& sum) {
    static_assert(sizeof(PixelSingleF) == sizeof(float), "a pixel is one float");
    const Ints magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    const Ints none = {0, 0, 0, 0};
    Lanes acc = {0.0, 0.0, 0.0, 0.0};
    double tail = 0.0;
    // The pixels' magnitudes' bits: their largest, and their smallest
    // nonzero one (a zero one counts as the largest bits).
    Ints hi = none, lo = magnitude;
    int32_t hiTail = 0, loTail = 0x7fffffff;
    for (int64_t j = 0; j < n; ++j) {
        const float* row = reinterpret_cast<const float*>(image.row(int(py0 + j)) + px0);
        int64_t i = 0;
        for (; i + 4 <= n; i += 4) {
            Floats f;
            Ints bits;
            std::memcpy(&f, row + i, sizeof f);
            std::memcpy(&bits, row + i, sizeof bits);
            bits &= magnitude;
            hi = hi > bits ? hi : bits;
            const Ints nonzero = bits == none ? magnitude : bits;
            lo = lo < nonzero ? lo : nonzero;
            acc += __builtin_convertvector(f, Lanes);
        }
        for (; i < n; ++i) {
            int32_t bits;
            std::memcpy(&bits, row + i, sizeof bits);
            bits &= 0x7fffffff;
            hiTail = std::max(hiTail, bits);
            if (bits != 0) loTail = std::min(loTail, bits);
            tail += double(row[i]);
        }
    }
    for (int l = 0; l < 4; ++l) {
        hiTail = std::max(hiTail, hi[l]);
        loTail = std::min(loTail, lo[l]);
    }
    if (hiTail >= 0x7f800000) return false;
    if (loTail != 0x7fffffff) {
        // Exponent fields; a subnormal's unit is the smallest normal one's.
        const int32_t eHi = std::max(hiTail >> 23, 1), eLo = std::max(loTail >> 23, 1);
        // Each magnitude is below 2^(eHi - 126), the unit is 2^(eLo - 150):
        // n^2 <= 2^c of them stay below 2^53 units where c <= 29 - (eHi - eLo).
        const uint64_t count = uint64_t(n * n);
        const int32_t c = count > 1 ? 64 - __builtin_clzll(count - 1) : 0;
        if (c > 29 - (eHi - eLo)) return false;
    }
    sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + tail;
    return true;
}

// The mean m of the integer pixels of the window of radius r about (ix, iy);
// false when part of the window lies off the image.
inline __attribute__((always_inline)) bool windowMean(const KvTexture<PixelSingleF>& image,
                                                      int32_t ix, int32_t iy, int32_t r, float& m) {
    const int64_t n = 2 * int64_t(r) + 1;
    const int64_t px0 = int64_t(ix) - r - image.x.origin;
    const int64_t py0 = int64_t(iy) - r - image.y.origin;
    if (px0 < 0 || py0 < 0 || px0 + n > image.width() || py0 + n > image.height()) return false;
    double sum = 0.0;
    if (!laneSum(image, px0, py0, n, sum)) {
        sum = 0.0;
        for (int64_t j = 0; j < n; ++j) {
            const PixelSingleF* row = image.row(int(py0 + j)) + px0;
            for (int64_t i = 0; i < n; ++i) sum += double(row[i].value());
        }
    }
    m = float(sum / double(n * n));
    return true;
}

// The affine warp (a b; c d) of the template's window about (cx, cy).
struct Warp {
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0;
};

// Whether every lane of a comparison's mask (0 or -1 each) is set: the
// lanes' sign bits at once where the processor gathers them.
inline __attribute__((always_inline)) bool allLanes(const Ints& mask) {
#if defined(__SSE2__)
    return _mm_movemask_ps(_mm_castsi128_ps(__m128i(mask))) == 0xF;
#else
    return (mask[0] & mask[1] & mask[2] & mask[3]) != 0;
#endif
}

// Whether any lane of a mask is set.
inline __attribute__((always_inline)) bool anyLane(const Ints& mask) {
#if defined(__SSE2__)
    return _mm_movemask_ps(_mm_castsi128_ps(__m128i(mask))) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

// What the window's samples read: the image, its gradient, the image's valid
// sample positions, and whether the gradient's taps are the image's (the two
// share their grid in practice).
struct Reads {
    const KvTexture<PixelSingleF>& image;
    const KvTexture<GmVec2, GmVec2>& gradient;
    ValidRange valid;
    bool shared;
    float cx, cy;
    // Sample m's column offset m - r as a double, the row's last one past
    // its end (the same for every row): a multiple of four long.
    const double* columns;
};

// A group's sample positions (x, y) and tap() parts: u, its truncation and
// the fraction; common: the lanes in tap()'s common case on both axes and
// inside the valid range.
struct Taps {
    Floats x, y, ux, uy, fx, fy;
    Ints ix, iy, common;
};

// The positions of the four samples whose column products a * i and c * i
// are AI and CI on the row whose b * j and d * j are BJ and DJ.
inline __attribute__((always_inline)) Taps groupTaps(const Reads& rd, const Lanes& AI,
                                                     const Lanes& CI, const Lanes& BJ,
                                                     const Lanes& DJ) {
    const Floats CX = {rd.cx, rd.cx, rd.cx, rd.cx}, CY = {rd.cy, rd.cy, rd.cy, rd.cy};
    const ValidRange& v = rd.valid;
    const Floats X0 = {v.x0, v.x0, v.x0, v.x0}, X1 = {v.x1, v.x1, v.x1, v.x1};
    const Floats Y0 = {v.y0, v.y0, v.y0, v.y0}, Y1 = {v.y1, v.y1, v.y1, v.y1};
    const Floats half = {0.5f, 0.5f, 0.5f, 0.5f};
    const float ox = float(rd.image.x.origin), oy = float(rd.image.y.origin);
    const Floats OX = {ox, ox, ox, ox}, OY = {oy, oy, oy, oy};
    const int sx = rd.image.x.size - 1, sy = rd.image.y.size - 1;
    const Ints lastX = {sx, sx, sx, sx}, lastY = {sy, sy, sy, sy};
    const Floats zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const Floats big = {2147483520.0f, 2147483520.0f, 2147483520.0f, 2147483520.0f};
    Taps t;
    t.x = __builtin_convertvector(AI + BJ, Floats) + CX;
    t.y = __builtin_convertvector(CI + DJ, Floats) + CY;
    t.ux = (t.x - half) - OX;
    t.uy = (t.y - half) - OY;
    t.ix = __builtin_convertvector(t.ux, Ints);
    t.iy = __builtin_convertvector(t.uy, Ints);
    t.common = (X0 <= t.x) & (t.x <= X1) & (Y0 <= t.y) & (t.y <= Y1) & (t.ux >= zero) &
               (t.ux < big) & (t.uy >= zero) & (t.uy < big) & (t.ix < lastX) & (t.iy < lastY);
    t.fx = t.ux - __builtin_convertvector(t.ix, Floats);
    t.fy = t.uy - __builtin_convertvector(t.iy, Floats);
    return t;
}

// Whether every sample of the window under warp w lies in tap()'s common
// case and the valid range. Each sample's x is monotonic in its column and
// in its row (the products, the sums, the roundings and the conversion all
// are), as is y, and the tests each hold on an interval of x or of y: the
// four corners hold the window's extremes.
inline __attribute__((always_inline)) bool windowInside(const Reads& rd, const Warp& w, int32_t r) {
    const double lo = double(-r), hi = double(r);
    const Lanes I = {lo, hi, lo, hi};
    const Lanes A = {w.a, w.a, w.a, w.a}, C = {w.c, w.c, w.c, w.c};
    const double b0 = w.b * -r, b1 = w.b * r, d0 = w.d * -r, d1 = w.d * r;
    const Lanes BJ = {b0, b0, b1, b1}, DJ = {d0, d0, d1, d1};
    return allLanes(groupTaps(rd, A * I, C * I, BJ, DJ).common);
}

// The reads of a group in tap()'s common case: I (and, with kGradient, GX
// and GY) what image.sample (gradient.sample) gives at each lane, lanes
// 0 to count - 1 (the others, past the row's end, read what nothing uses).
template <bool kGradient>
inline __attribute__((always_inline)) void readCommon(const Reads& rd, const Taps& t, int count,
                                                      Floats& I, Floats& GX, Floats& GY) {
    const KvTexture<PixelSingleF>& image = rd.image;
    const KvTexture<GmVec2, GmVec2>& gradient = rd.gradient;
    const int sx = image.x.size - 1;
    const Ints step = {0, 1, 2, 3};
    // The buffers' addresses in locals: the row's stores cannot change them.
    const char* const imagePixels = reinterpret_cast<const char*>(image.pixels);
    const std::ptrdiff_t imageStride = image.rowBytes;
    const char* const gradientPixels = reinterpret_cast<const char*>(gradient.pixels);
    const std::ptrdiff_t gradientStride = gradient.rowBytes;
    const Floats fx = t.fx, fy = t.fy;
    // Near the identity warp a group's taps are side by side on one
    // row: its texels are read as rows of four (the lanes past the row's
    // end then read other texels, whose values nothing reads), in place
    // of one gather per tap. The room for the fifth texel is checked
    // where those lanes do not.
    const int i0 = t.ix[0], j0 = t.iy[0];
    const Ints run = ((t.ix == i0 + step) & (t.iy == j0)) | (step >= count);
    if (allLanes(run) && i0 + 4 <= sx) {
        const char* row0 = imagePixels + std::ptrdiff_t(j0) * imageStride;
        const float* p0 = reinterpret_cast<const float*>(row0) + i0;
        const float* p1 = reinterpret_cast<const float*>(row0 + imageStride) + i0;
        Floats a, b, c, e;
        std::memcpy(&a, p0, sizeof a);
        std::memcpy(&b, p0 + 1, sizeof b);
        std::memcpy(&c, p1, sizeof c);
        std::memcpy(&e, p1 + 1, sizeof e);
        I = (fx * (b - a) + a) + fy * ((c - a) + fx * ((e - c) - (b - a)));
        if (kGradient) {
            // The taps' (x, y) pairs as they lie, each lane's blend the
            // one below.
            const char* grow0 = gradientPixels + std::ptrdiff_t(j0) * gradientStride;
            const float* q0 = reinterpret_cast<const float*>(grow0) + 2 * i0;
            const float* q1 = reinterpret_cast<const float*>(grow0 + gradientStride) + 2 * i0;
            Pairs ga, gb, gc, ge;
            std::memcpy(&ga, q0, sizeof ga);
            std::memcpy(&gb, q0 + 2, sizeof gb);
            std::memcpy(&gc, q1, sizeof gc);
            std::memcpy(&ge, q1 + 2, sizeof ge);
            const Pairs px = __builtin_shufflevector(fx, fx, 0, 0, 1, 1, 2, 2, 3, 3);
            const Pairs py = __builtin_shufflevector(fy, fy, 0, 0, 1, 1, 2, 2, 3, 3);
            const Pairs tp = ga + px * (gb - ga), l = gc + px * (ge - gc);
            const Pairs g = tp + py * (l - tp);
            GX = __builtin_shufflevector(g, g, 0, 2, 4, 6);
            GY = __builtin_shufflevector(g, g, 1, 3, 5, 7);
        }
        return;
    }
    Floats a, b, c, e;
    for (int l = 0; l < 4; ++l) {
        const PixelSingleF* r0 = reinterpret_cast<const PixelSingleF*>(
                                     imagePixels + std::ptrdiff_t(t.iy[l]) * imageStride) +
                                 t.ix[l];
        const PixelSingleF* r1 =
            reinterpret_cast<const PixelSingleF*>(reinterpret_cast<const char*>(r0) + imageStride);
        a[l] = r0[0].value();
        b[l] = r0[1].value();
        c[l] = r1[0].value();
        e[l] = r1[1].value();
    }
    // KvTexelMath::bilerp of floats.
    I = (fx * (b - a) + a) + fy * ((c - a) + fx * ((e - c) - (b - a)));
    if (kGradient) {
        Floats ax, bx, cx, ex, ay, by, cy, ey;
        for (int l = 0; l < 4; ++l) {
            const GmVec2* g0 = reinterpret_cast<const GmVec2*>(
                                   gradientPixels + std::ptrdiff_t(t.iy[l]) * gradientStride) +
                               t.ix[l];
            const GmVec2* g1 =
                reinterpret_cast<const GmVec2*>(reinterpret_cast<const char*>(g0) + gradientStride);
            ax[l] = g0[0].x;
            bx[l] = g0[1].x;
            cx[l] = g1[0].x;
            ex[l] = g1[1].x;
            ay[l] = g0[0].y;
            by[l] = g0[1].y;
            cy[l] = g1[0].y;
            ey[l] = g1[1].y;
        }
        // KvTexelMath::bilerp of two-float vectors: along x, then between
        // the rows.
        const Floats tx = ax + fx * (bx - ax), lx = cx + fx * (ex - cx);
        const Floats ty = ay + fx * (by - ay), ly = cy + fx * (ey - cy);
        GX = tx + fy * (lx - tx);
        GY = ty + fy * (ly - ty);
    }
}

// Row j of the window under warp w, sample i = m - r at m: in[m] says
// whether its position lies in the valid range, and there I[m] (and, with
// kGradient, GX[m], GY[m]) hold what image.sample (gradient.sample) gives.
// Four samples at a time in lanes, each lane's operations the scalar ones of
// the position, ValidRange::contains, tap() and the bilinear blend, so the
// values are those of the scalar reads; a group that leaves tap()'s common
// case is read one sample at a time. Lanes past the row's end repeat its
// last sample.
template <bool kGradient>
inline __attribute__((always_inline)) void readRow(const Reads& rd, const Warp& w, int32_t r,
                                                   int32_t j, float* I, float* GX, float* GY,
                                                   int32_t* in) {
    const KvTexture<PixelSingleF>& image = rd.image;
    const KvTexture<GmVec2, GmVec2>& gradient = rd.gradient;
    const int n = 2 * r + 1;
    const double bj = w.b * j, dj = w.d * j;
    const Lanes A = {w.a, w.a, w.a, w.a}, C = {w.c, w.c, w.c, w.c};
    const Lanes BJ = {bj, bj, bj, bj}, DJ = {dj, dj, dj, dj};
    const ValidRange& v = rd.valid;
    const bool lanes = !kGradient || rd.shared;
    for (int m = 0; m < n; m += 4) {
        const int count = std::min(4, n - m);
        Lanes iv;
        std::memcpy(&iv, rd.columns + m, sizeof iv);
        const Taps t = groupTaps(rd, A * iv, C * iv, BJ, DJ);
        if (!lanes || !allLanes(t.common)) {
            for (int l = 0; l < count; ++l) {
                in[m + l] = v.contains(t.x[l], t.y[l]);
                if (!in[m + l]) continue;
                I[m + l] = image.sample(t.x[l], t.y[l]).value();
                if (kGradient) {
                    const GmVec2 g = gradient.sample(t.x[l], t.y[l]);
                    GX[m + l] = g.x;
                    GY[m + l] = g.y;
                }
            }
            continue;
        }
        Floats s, gx, gy;
        readCommon<kGradient>(rd, t, count, s, gx, gy);
        // Whole groups stored: the buffers hold a multiple of four.
        std::memcpy(in + m, &t.common, sizeof t.common);
        std::memcpy(I + m, &s, sizeof s);
        if (kGradient) {
            std::memcpy(GX + m, &gx, sizeof gx);
            std::memcpy(GY + m, &gy, sizeof gy);
        }
    }
}

}  // namespace

namespace detail {

int linpackSolve4(double a[4][4], double b[4]) {
    int info = 0;
    // dpofa: column j of R from the columns before it.
    for (int j = 0; j < 4; ++j) {
        double s = 0.0;
        for (int k = 0; k < j; ++k) {
            double dot = 0.0;
            for (int i = 0; i < k; ++i) dot += a[i][k] * a[i][j];
            double t = a[k][j] - dot;
            t = t / a[k][k];
            a[k][j] = t;
            s += t * t;
        }
        s = a[j][j] - s;
        if (s <= 0.0) {
            info = j + 1;
            break;
        }
        a[j][j] = std::sqrt(s);
    }
    // dposl: R^T y = b, then R x = y.
    for (int k = 0; k < 4; ++k) {
        double dot = 0.0;
        for (int i = 0; i < k; ++i) dot += a[i][k] * b[i];
        b[k] = (b[k] - dot) / a[k][k];
    }
    for (int k = 3; k >= 0; --k) {
        b[k] = b[k] / a[k][k];
        const double t = -b[k];
        // daxpy leaves b as it is for a zero multiple.
        if (t != 0.0)
            for (int i = 0; i < k; ++i) b[i] = b[i] + t * a[i][k];
    }
    return info;
}

}  // namespace detail

namespace {

// The column products a * i and c * i of the warp at hand, each a multiple
// of four long.
struct Scratch {
    double *ai, *ci;
};

// The column products of warp w: the same for every row.
inline __attribute__((always_inline)) void columnProducts(const Reads& rd, const Warp& w, int32_t r,
                                                          const Scratch& sc) {
    const int32_t n = 2 * r + 1;
    const Lanes A = {w.a, w.a, w.a, w.a}, C = {w.c, w.c, w.c, w.c};
    for (int32_t q = 0; q < n; q += 4) {
        Lanes iv;
        std::memcpy(&iv, rd.columns + q, sizeof iv);
        const Lanes ai = A * iv, ci = C * iv;
        std::memcpy(sc.ai + q, &ai, sizeof ai);
        std::memcpy(sc.ci + q, &ci, sizeof ci);
    }
}

// Row j of a window whose every sample is inside and in tap()'s common case
// (columnProducts made for warp w): the reads into I (and, with kGradient,
// GX and GY) in lanes with no test per group or per sample. False when a
// sample's gradient is zero.
template <bool kGradient>
inline __attribute__((always_inline)) bool insideRow(const Reads& rd, const Scratch& sc,
                                                     const Warp& w, int32_t r, int32_t j, float* I,
                                                     float* GX, float* GY) {
    const int32_t n = 2 * r + 1;
    const double bj = w.b * j, dj = w.d * j;
    const Lanes BJ = {bj, bj, bj, bj}, DJ = {dj, dj, dj, dj};
    const Floats zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const Ints step = {0, 1, 2, 3};
    Ints flat = {0, 0, 0, 0};
    for (int32_t q = 0; q < n; q += 4) {
        const int count = std::min(4, n - q);
        Lanes ai, ci;
        std::memcpy(&ai, sc.ai + q, sizeof ai);
        std::memcpy(&ci, sc.ci + q, sizeof ci);
        const Taps t = groupTaps(rd, ai, ci, BJ, DJ);
        Floats s, gx, gy;
        readCommon<kGradient>(rd, t, count, s, gx, gy);
        std::memcpy(I + q, &s, sizeof s);
        if (kGradient) {
            flat |= (gx == zero) & (gy == zero) & (step < count);
            std::memcpy(GX + q, &gx, sizeof gx);
            std::memcpy(GY + q, &gy, sizeof gy);
        }
    }
    return !anyLane(flat);
}

// The warp that best maps the template (its samples less their mean m) onto
// the image, by at most five Gauss-Newton steps from the identity; false
// when a sample lies outside the image or on a zero gradient, or the system
// has no solution. The sums are taken sample by sample in the window's
// order; h's rows and g are summed in lanes (entries below the diagonal
// included, then overwritten by the upper half's).
inline __attribute__((always_inline)) bool refineWarp(const std::vector<float>& patch,
                                                      const Reads& rd, float m, int32_t r, Warp& w,
                                                      float* I, float* GX, float* GY, int32_t* in,
                                                      const Scratch& sc) {
    const int32_t n = 2 * r + 1;
    double a = w.a, b = w.b, c = w.c, d = w.d;
    double stepNorm = 0.0;
    for (int iteration = 0; iteration < 5; ++iteration) {
        if (iteration > 0 && stepNorm <= 0.025) break;
        Warp at;
        at.a = a;
        at.b = b;
        at.c = c;
        at.d = d;
        Lanes h0 = {}, h1 = {}, h2 = {}, h3 = {}, gv = {};
        // Sample s of a row (its j as a double) into the sums.
        auto addSample = [&](std::size_t k, int32_t s, double dj) {
            const double e = double(patch[k] - (I[s] - m));
            const double i = double(s - r);
            const double gx = double(GX[s]), gy = double(GY[s]);
            const Lanes J = {gx * i, gy * i, gx * dj, gy * dj};
            const Lanes J0 = {J[0], J[0], J[0], J[0]}, J1 = {J[1], J[1], J[1], J[1]};
            const Lanes J2 = {J[2], J[2], J[2], J[2]}, J3 = {J[3], J[3], J[3], J[3]};
            const Lanes E = {e, e, e, e};
            h0 += J0 * J;
            h1 += J1 * J;
            h2 += J2 * J;
            h3 += J3 * J;
            gv += E * J;
        };
        if (rd.shared && windowInside(rd, at, r)) {
            // Every sample inside and in tap()'s common case: each row read
            // in lanes with no test per group or per sample, the zero
            // gradients found a row at a time.
            columnProducts(rd, at, r, sc);
            std::size_t k = 0;
            for (int32_t j = -r; j <= r; ++j) {
                // One sample on a zero gradient is one too few.
                if (!insideRow<true>(rd, sc, at, r, j, I, GX, GY)) return false;
                const double jd = double(j);
                for (int32_t s = 0; s < n; ++s, ++k) {
                    addSample(k, s, jd);
                }
            }
        } else {
            std::size_t k = 0;
            for (int32_t j = -r; j <= r; ++j) {
                readRow<true>(rd, at, r, j, I, GX, GY, in);
                const double dj = double(j);
                for (int32_t s = 0; s < n; ++s, ++k) {
                    // One sample outside or on a zero gradient is one too few.
                    if (!in[s] || (GX[s] == 0.0f && GY[s] == 0.0f)) return false;
                    addSample(k, s, dj);
                }
            }
        }
        double H[4][4], g[4];
        for (int q = 0; q < 4; ++q) {
            H[0][q] = h0[q];
            H[1][q] = h1[q];
            H[2][q] = h2[q];
            H[3][q] = h3[q];
            g[q] = gv[q];
        }
        // J[p] * J[q] is J[q] * J[p] bit for bit: the upper half's sums
        // are the lower half's.
        for (int p = 1; p < 4; ++p)
            for (int q = 0; q < p; ++q) H[p][q] = H[q][p];
        for (int p = 0; p < 4; ++p) {
            if (!std::isfinite(g[p])) return false;
            for (int q = 0; q < 4; ++q)
                if (!std::isfinite(H[p][q])) return false;
        }
        detail::linpackSolve4(H, g);
        const double* delta = g;
        double sigma = 0.0;
        for (int p = 0; p < 4; ++p) {
            // A singular system gives no warp at all, never a NaN one.
            if (!std::isfinite(delta[p])) return false;
            sigma = std::max(sigma, std::fabs(delta[p]));
        }
        const double f = sigma > 0.0 ? std::min(1.0, 0.2 / sigma) : 1.0;
        a += f * delta[0];
        c += f * delta[1];
        b += f * delta[2];
        d += f * delta[3];
        stepNorm = sigma;
    }

    w.a = a;
    w.b = b;
    w.c = c;
    w.d = d;
    return true;
}

// The normalised cross-correlation of the template with the image under
// warp w, over the samples inside the image.
inline __attribute__((always_inline)) double warpedCorrelation(const std::vector<float>& patch,
                                                               const Reads& rd, float m, int32_t r,
                                                               const Warp& w, float* I, int32_t* in,
                                                               const Scratch& sc) {
    const int32_t n = 2 * r + 1;
    double s1 = 0.0, s2 = 0.0, s3 = 0.0;
    if (windowInside(rd, w, r)) {
        // Every sample inside and in tap()'s common case: each row read in
        // lanes with no test per group or per sample.
        columnProducts(rd, w, r, sc);
        std::size_t k = 0;
        for (int32_t j = -r; j <= r; ++j) {
            insideRow<false>(rd, sc, w, r, j, I, nullptr, nullptr);
            for (int32_t s = 0; s < n; ++s, ++k) {
                const double v = double(I[s] - m);
                const double t = double(patch[k]);
                s1 += t * v;
                s2 += t * t;
                s3 += v * v;
            }
        }
        return s1 / std::sqrt(s2 * s3);
    }
    std::size_t k = 0;
    for (int32_t j = -r; j <= r; ++j) {
        readRow<false>(rd, w, r, j, I, nullptr, nullptr, in);
        for (int32_t s = 0; s < n; ++s, ++k) {
            if (!in[s]) continue;
            const double v = double(I[s] - m);
            const double t = double(patch[k]);
            s1 += t * v;
            s2 += t * t;
            s3 += v * v;
        }
    }
    return s1 / std::sqrt(s2 * s3);
}

// Prefetches the texels about the window of radius r at (ix, iy), a texel
// beyond it on each side, a row at a time.
template <typename S, typename W>
inline __attribute__((always_inline)) void prefetchWindow(const KvTexture<S, W>& t, int32_t ix,
                                                          int32_t iy, int32_t r) {
    const int64_t x0 = std::max<int64_t>(0, int64_t(ix) - r - 1 - t.x.origin);
    const int64_t x1 = std::min<int64_t>(t.width() - 1, int64_t(ix) + r + 2 - t.x.origin);
    const int64_t y0 = std::max<int64_t>(0, int64_t(iy) - r - 1 - t.y.origin);
    const int64_t y1 = std::min<int64_t>(t.height() - 1, int64_t(iy) + r + 2 - t.y.origin);
    if (x0 <= x1)
        for (int64_t y = y0; y <= y1; ++y) {
            const char* row = reinterpret_cast<const char*>(t.row(int(y)));
            const char* first = row + x0 * int64_t(sizeof(S));
            const char* last = row + x1 * int64_t(sizeof(S));
            for (const char* p = first; p <= last; p += 64) __builtin_prefetch(p);
            __builtin_prefetch(last);
        }
}

// The template check's numbers for the window at (cx, cy): the warp that
// fits and the correlation under it; false when no warp fits.
inline __attribute__((always_inline)) bool fitBody(const std::vector<float>& patch,
                                                   const KvTexture<PixelSingleF>& image,
                                                   const KvTexture<GmVec2, GmVec2>& gradient,
                                                   float cx, float cy, int32_t ix, int32_t iy,
                                                   int32_t r, Warp& w, double& ncc) {
    // Without a gradient every sample reads a zero one.
    if (!gradient.pixels || gradient.width() <= 0 || gradient.height() <= 0) return false;
    // The image's and the gradient's rows about the window, and the
    // template (each track's own, not touched since the last frame),
    // fetched at once rather than one line after another by their reads.
    prefetchWindow(image, ix, iy, r);
    prefetchWindow(gradient, ix, iy, r);
    {
        const char* first = reinterpret_cast<const char*>(patch.data());
        const char* last = first + (patch.size() - 1) * sizeof(float);
        for (const char* p = first; p <= last; p += 64) __builtin_prefetch(p);
        __builtin_prefetch(last);
    }
    float m = 0.0f;
    if (!windowMean(image, ix, iy, r, m)) return false;
    // One row's reads: on the stack for the radii in use, else kept per
    // worker (this runs for every track on every frame).
    // Each holds whole groups of four.
    constexpr std::size_t kOnStack = 64;
    float stackReads[3 * kOnStack];
    int32_t stackInside[kOnStack];
    double stackColumns[3 * kOnStack];
    const std::size_t n = (std::size_t(2 * r + 1) + 3) & ~std::size_t(3);
    float* I = stackReads;
    int32_t* in = stackInside;
    double* columns = stackColumns;
    if (n > kOnStack) {
        thread_local std::vector<float> reads;
        thread_local std::vector<int32_t> inside;
        thread_local std::vector<double> offsets;
        reads.resize(3 * n);
        inside.resize(n);
        offsets.resize(3 * n);
        I = reads.data();
        in = inside.data();
        columns = offsets.data();
    }
    const Scratch sc = {columns + n, columns + 2 * n};
    // Made once, not per group of every row's read.
    for (std::size_t q = 0; q < n; ++q) columns[q] = double(std::min(int32_t(q) - r, r));
    const Reads rd = {image,
                      gradient,
                      ValidRange(image),
                      gradient.x.origin == image.x.origin && gradient.x.size == image.x.size &&
                          gradient.y.origin == image.y.origin && gradient.y.size == image.y.size,
                      cx,
                      cy,
                      columns};
    if (!refineWarp(patch, rd, m, r, w, I, I + n, I + 2 * n, in, sc)) return false;
    ncc = warpedCorrelation(patch, rd, m, r, w, I, in, sc);
    return true;
}

bool fitPlain(const std::vector<float>& patch, const KvTexture<PixelSingleF>& image,
              const KvTexture<GmVec2, GmVec2>& gradient, float cx, float cy, int32_t ix, int32_t iy,
              int32_t r, Warp& w, double& ncc) {
    return fitBody(patch, image, gradient, cx, cy, ix, iy, r, w, ncc);
}

}  // namespace

// In four lanes of doubles the sums stay in registers over the window; each
// lane's operations are the scalar ones (no fused multiply-add).
#if defined(KV_WIDE_LANES)
KV_WIDE_BEGIN
namespace {

bool fitWide(const std::vector<float>& patch, const KvTexture<PixelSingleF>& image,
             const KvTexture<GmVec2, GmVec2>& gradient, float cx, float cy, int32_t ix, int32_t iy,
             int32_t r, Warp& w, double& ncc) {
    return fitBody(patch, image, gradient, cx, cy, ix, iy, r, w, ncc);
}

}  // namespace
KV_WIDE_END
#endif

namespace {

// The template check of feature against patch (radius r): false where the
// feature cannot be checked or no warp fits.
bool fitFeature(const std::vector<float>& patch, int32_t r, const Feature* feature, bool wide,
                Warp& w, double& ncc) {
    const Camera* checked = windowCamera(feature, r);
    if (!checked) return false;
    const Camera& camera = *checked;
    const int32_t n = 2 * r + 1;
    const int64_t samples = int64_t(n) * n;
    // A template read back from stored data must match its radius.
    if (int64_t(patch.size()) != samples) return false;

    const float cx = float(double(feature->position.x) * camera.imageScale);
    const float cy = float(double(feature->position.y) * camera.imageScale);
    int32_t ix = 0, iy = 0;
    if (!truncateToPixel(double(cx), ix) || !truncateToPixel(double(cy), iy)) return false;
#if defined(KV_WIDE_LANES)
    if (wide && wideLanesAvailable())
        return fitWide(patch, camera.image, camera.gradientImage, cx, cy, ix, iy, r, w, ncc);
#else
    (void)wide;
#endif
    return fitPlain(patch, camera.image, camera.gradientImage, cx, cy, ix, iy, r, w, ncc);
}

}  // namespace

namespace detail {

bool fitTemplate(const FeatureTrack& track, const Feature* feature, bool wide, double warp[4],
                 double& ncc) {
    Warp w;
    if (!fitFeature(track.patch, track.patchRadius, feature, wide, w, ncc)) return false;
    warp[0] = w.a;
    warp[1] = w.b;
    warp[2] = w.c;
    warp[3] = w.d;
    return true;
}

}  // namespace detail

bool FeatureTrack::appendTrackedFeature(Feature* feature, float threshold, const Place* place) {
    Warp w;
    double ncc = 0.0;
    if (!fitFeature(patch, patchRadius, feature, true, w, ncc)) return false;

    const double a = w.a, b = w.b, c = w.c, d = w.d;
    double q = std::sqrt((a * a + c * c) * (b * b + d * d));
    q = std::min(q, 1.0 / q);
    if (q > 0.5 && ncc > double(threshold)) {
        addUnlistedFeature(feature, float((ncc - double(threshold)) / (1.0 - double(threshold))),
                           place);
        return true;
    }
    return false;
}

bool FeatureTrack::appendUnverifiedFeature(Feature* feature) {
    const int32_t r = patchRadius;
    const Camera* checked = windowCamera(feature, r);
    if (!checked) return false;
    const Camera& camera = *checked;
    const KvTexture<GmVec2, GmVec2>& gradient = camera.gradientImage;
    // As the template check: no gradient, or a zero one, reads nothing.
    if (!gradient.pixels || gradient.width() <= 0 || gradient.height() <= 0) return false;
    const float cx = float(double(feature->position.x) * camera.imageScale);
    const float cy = float(double(feature->position.y) * camera.imageScale);
    const ValidRange valid(camera.image);
    for (int32_t j = -r; j <= r; ++j)
        for (int32_t i = -r; i <= r; ++i) {
            const float x = cx + float(i), y = cy + float(j);
            if (!valid.contains(x, y)) return false;
            const GmVec2 gr = gradient.sample(x, y);
            if (gr.x == 0.0f && gr.y == 0.0f) return false;
        }
    addFeature(feature, 0.0f);
    return true;
}

}  // namespace MultiView
}  // namespace Halden
