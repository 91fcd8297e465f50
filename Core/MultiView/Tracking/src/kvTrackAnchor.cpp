#include "kvTrackAnchor.h"

#include <algorithm>
#include <cmath>

#include "kvBlockRun.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvGradientTracker.h"
#include "kvMultiViewCamera.h"
#include "kvWideLanes.h"

namespace Halden {
namespace MultiView {

namespace {

constexpr int kParameters = 8;  // position (2), warp (4), gain, offset
constexpr int kIterations = 20;
// Steps below this (pixels, at the window's edge for the warp) end the fit.
constexpr double kConverged = 0.01;
// So do steps of the gain and of the offset below this (of white): the
// misfit judged is that of the iteration before the last step, and a frame
// brighter or darker than the seed's (a flicker) is only judged once the
// fit has followed it.
constexpr double kExposureConverged = 0.01;
// The anchor's window is a little wider than the tracker's: its six warp
// parameters need more texture. Six pixels wider read more across depth
// edges: the zoom clips' focal length solved several times further off.
constexpr int kWiderBy = 2;
// A refined position may move this far (finest-level pixels) from the
// frame-to-frame one: the drift it corrects is well below it, a jump to
// another texture is not.
constexpr double kLargestMove = 1.0;
// The warped window must match the seed's closely: where it does not (a
// window across a depth edge, a reflection, a partly hidden patch) the seed
// no longer shows what the track follows. About a correlation of 0.95.
constexpr double kLargestMisfit = 0.03;
// A track whose window matched the seed's poorly on more than this share of
// the frames judged (kLostOf of kLostIn) follows what its seed did not see
// (measured on the rendered clips: a majority rejected sound tracks a short
// clip needs).
constexpr int kLostOf = 4, kLostIn = 5;
// The seed's window is kept this much wider (pixels) than the fit reads:
// room for the filter that blurs it as the current frame is blurred.
constexpr int kMargin = 5;
// A pixel's footprint variance in its own pixels squared: a box pixel
// alone gives 1/12, the renderer's and a camera's filters add to it; this
// value measured best on the rendered zoom clips.
constexpr double kFootprint = 0.5;
// A window shrunk less than this is read unblurred: the difference is
// within the interpolation's own blur (measured: blurring smaller shrinks
// did not help the zoom clips).
constexpr double kSharpest = 0.8;
// A track the tracker's step scales have zoomed out from its seed by more
// than this is under a zoom.
constexpr double kZoomedOut = 0.99;

// The template the fit reads: the seed's window, blurred as far as the
// current frame, seen at scale z of the seed, is blurrier than the seed (a
// frame zoomed out from the seed's filters over 1/z seed pixels: a pixel's
// footprint variance v grows to v / z^2). A sharp window against a blurred
// picture misfits and is refused, or settles off the truth; filtered alike,
// both sides match.
// True when the template is the seed's window unblurred.
bool templateFor(const std::vector<float>& raw, int radius, double z, std::vector<double>& out) {
    const int n = 2 * radius + 1, nm = n + 2 * kMargin;
    out.resize(std::size_t(n) * std::size_t(n));
    const double var = z < kSharpest ? kFootprint * (1.0 / (z * z) - 1.0) : 0.0;
    if (!(var > 1e-4)) {
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                out[std::size_t(j * n + i)] =
                    double(raw[std::size_t((j + kMargin) * nm + i + kMargin)]);
        return true;
    }
    double w[2 * kMargin + 1], sw = 0.0;
    for (int d = -kMargin; d <= kMargin; ++d) sw += w[d + kMargin] = std::exp(-0.5 * d * d / var);
    for (double& v : w) v /= sw;
    // Kept per worker: under a zoom every track blurs its seed on every frame.
    thread_local std::vector<double> rows;
    rows.resize(std::size_t(nm) * std::size_t(n));
    for (int j = 0; j < nm; ++j)
        for (int i = 0; i < n; ++i) {
            double v = 0.0;
            for (int d = 0; d <= 2 * kMargin; ++d)
                v += w[d] * double(raw[std::size_t(j * nm + i + d)]);
            rows[std::size_t(j * n + i)] = v;
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double v = 0.0;
            for (int d = 0; d <= 2 * kMargin; ++d) v += w[d] * rows[std::size_t((j + d) * n + i)];
            out[std::size_t(j * n + i)] = v;
        }
    return false;
}

// Pixels of the finest level per window pixel; 0 without a pyramid.
float levelScale(const Camera& camera) {
    if (camera.imagePyramid.count < 1 || !camera.imagePyramid.pixels) return 0.0f;
    const double w = double(camera.window.x1) - double(camera.window.x0) + 1.0;
    const float s = float(double(camera.imagePyramid.width()) / w);
    return s > 0.0f && std::isfinite(s) ? s : 0.0f;
}

// Whether (x, y) and its bilinear neighbours lie inside the texture.
template <class T>
inline __attribute__((always_inline)) bool inside(const T& t, double x, double y) {
    const double x0 = double(t.x.origin) + 1.0, x1 = double(t.x.origin) + double(t.width()) - 2.0;
    const double y0 = double(t.y.origin) + 1.0, y1 = double(t.y.origin) + double(t.height()) - 2.0;
    return x0 <= x && x <= x1 && y0 <= y && y <= y1;
}

// Solves H x = g for the symmetric positive definite H, in place: H's
// lower triangle becomes L with H = L L^T, g becomes x. False when a pivot
// is not positive or not finite, or x is not finite. Unrolled, and each
// row's forward substitution taken as soon as its column is factored: the
// divisions and roots are one chain of latencies, which the solve's would
// otherwise only join after the last.
inline __attribute__((always_inline)) bool choleskySolve(double H[kParameters][kParameters],
                                                         double g[kParameters]) {
#pragma GCC unroll 8
    for (int c = 0; c < kParameters; ++c) {
        double d = H[c][c];
#pragma GCC unroll 8
        for (int k = 0; k < c; ++k) d -= H[c][k] * H[c][k];
        if (!(d > 0.0) || !std::isfinite(d)) return false;
        const double l = std::sqrt(d);
        H[c][c] = l;
        double v = g[c];
#pragma GCC unroll 8
        for (int k = 0; k < c; ++k) v -= H[c][k] * g[k];
        g[c] = v / l;
#pragma GCC unroll 8
        for (int r = c + 1; r < kParameters; ++r) {
            double w = H[r][c];
#pragma GCC unroll 8
            for (int k = 0; k < c; ++k) w -= H[r][k] * H[c][k];
            H[r][c] = w / l;
        }
    }
#pragma GCC unroll 8
    for (int r = kParameters - 1; r >= 0; --r) {
        double v = g[r];
#pragma GCC unroll 8
        for (int k = r + 1; k < kParameters; ++k) v -= H[k][r] * g[k];
        g[r] = v / H[r][r];
    }
    bool finite = true;
#pragma GCC unroll 8
    for (int r = 0; r < kParameters; ++r) finite = finite && std::isfinite(g[r]);
    return finite;
}

// Four lanes of doubles, each operation the scalar one lane by lane.
typedef double Lanes __attribute__((vector_size(32)));

// Whether two axes map every position to the same taps.
inline bool sameAxis(const KvTexAxis& a, const KvTexAxis& b) {
    return a.size == b.size && a.origin == b.origin && a.start == b.start &&
           a.edgeMode == b.edgeMode;
}

typedef float Floats __attribute__((vector_size(16)));
typedef int Ints __attribute__((vector_size(16)));
// The same at any float's or double's address.
typedef double LanesAt __attribute__((vector_size(32), aligned(8), may_alias));
typedef float FloatsAt __attribute__((vector_size(16), aligned(4), may_alias));
typedef float Floats8 __attribute__((vector_size(32)));
typedef float Floats8At __attribute__((vector_size(32), aligned(4), may_alias));
static_assert(sizeof(PixelSingleF) == sizeof(float) && sizeof(GmVec2) == 2 * sizeof(float),
              "texels read as packed floats");

// Whether every lane of a mask is set, or any: one mask move where the
// processor has it rather than a lane-by-lane extraction.
inline __attribute__((always_inline)) bool allLanes(const Ints& mask) {
#if defined(__SSE__)
    return __builtin_ia32_movmskps((Floats)mask) == 0xF;
#else
    return mask[0] & mask[1] & mask[2] & mask[3];
#endif
}
inline __attribute__((always_inline)) bool anyLane(const Ints& mask) {
#if defined(__SSE__)
    return __builtin_ia32_movmskps((Floats)mask) != 0;
#else
    return mask[0] | mask[1] | mask[2] | mask[3];
#endif
}

// The lanes whose taps continue the first lane's as consecutive texels of
// one row (and of the next): the window's rows run nearly along the
// image's, so most groups are such runs, and their neighbours are then
// whole loads instead of one per lane.
inline __attribute__((always_inline)) Ints runOf(const Ints& ix, const Ints& iy) {
    const Ints step = {0, 1, 2, 3};
    return (ix == ix[0] + step) & (iy == iy[0]);
}

// A comparison's mask of four doubles as one of four ints: each lane's low
// half, two moves (a conversion takes five).
typedef long long LongMask __attribute__((vector_size(32)));
inline __attribute__((always_inline)) Ints maskOf(const LongMask& mask) {
    const Floats8 halves = (Floats8)mask;
    // Picked within the register's halves: a shuffle across them costs more.
    const Floats low = __builtin_shufflevector(halves, halves, 0, 1, 2, 3);
    const Floats high = __builtin_shufflevector(halves, halves, 4, 5, 6, 7);
    return (Ints)__builtin_shufflevector(low, high, 0, 2, 4, 6);
}

// Each lane of f twice, (f0 f0 f1 f1 | f2 f2 f3 f3), from in-half moves.
// Written through a reference, as gradientBlend's arguments are.
inline __attribute__((always_inline)) void twice(const Floats& f, Floats8& out) {
    const Floats low = __builtin_shufflevector(f, f, 0, 0, 1, 1);
    const Floats high = __builtin_shufflevector(f, f, 2, 2, 3, 3);
    out = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}

typedef int Ints8 __attribute__((vector_size(32)));
typedef unsigned UInts8 __attribute__((vector_size(32)));

// The lane moves that AVX2 does in one instruction each, lane by lane here
// for the plain twin (the wide one takes WideMoves): a pick by lane index,
// and a mask's lanes as bits.
struct PlainMoves {
    // out[l] = v[i[l]], i[l] a lane of v.
    static inline __attribute__((always_inline)) void pick(const Floats8& v, const Ints8& i,
                                                           Floats8& out) {
        for (int l = 0; l < 8; ++l) out[l] = v[i[l] & 7];
    }
    static inline __attribute__((always_inline)) int bits(const Ints8& m) {
        int b = 0;
        for (int l = 0; l < 8; ++l) b |= m[l] < 0 ? 1 << l : 0;
        return b;
    }
};

// Four lanes' texel pairs (x, y), interleaved, picked from the four pairs
// from p on (pairs: each lane's index into them, twice).
template <class Moves>
inline __attribute__((always_inline)) void pickPairs(const GmVec2* p, const Ints8& pairs,
                                                     Floats8& out) {
    const Floats8 v = *reinterpret_cast<const Floats8At*>(p);  // unaligned
    Moves::pick(v, pairs, out);
}

// KvTexelMath::bilerp of two-float vectors for four lanes, each lane's
// neighbours (a, b above, c, e below) held as interleaved pairs; each
// lane's operations the scalar ones. gradientPairs leaves the blends as
// pairs (x, y), lane after lane; gradientBlend splits them.
// References: an eight-float vector by value changes the ABI where the
// plain twin is built without AVX.
inline __attribute__((always_inline)) void gradientPairs(const Floats8& a, const Floats8& b,
                                                         const Floats8& c, const Floats8& e,
                                                         const Floats& fx, const Floats& fy,
                                                         Floats8& v) {
    Floats8 f, h;
    twice(fx, f);
    twice(fy, h);
    const Floats8 top = a + f * (b - a), bottom = c + f * (e - c);
    v = top + h * (bottom - top);
}
inline __attribute__((always_inline)) void gradientBlend(const Floats8& a, const Floats8& b,
                                                         const Floats8& c, const Floats8& e,
                                                         const Floats& fx, const Floats& fy,
                                                         Floats& gx, Floats& gy) {
    Floats8 v;
    gradientPairs(a, b, c, e, fx, fy, v);
    // Split within the halves, as in maskOf.
    const Floats low = __builtin_shufflevector(v, v, 0, 1, 2, 3);
    const Floats high = __builtin_shufflevector(v, v, 4, 5, 6, 7);
    gx = __builtin_shufflevector(low, high, 0, 2, 4, 6);
    gy = __builtin_shufflevector(low, high, 1, 3, 5, 7);
}

// The gradient's blend at four consecutive taps from g0 (their row) and g1
// (the next): each neighbour is one load.
inline __attribute__((always_inline)) void gradientRun(const GmVec2* g0, const GmVec2* g1,
                                                       const Floats& fx, const Floats& fy,
                                                       Floats& gx, Floats& gy) {
    // Values, not references: the loads are unaligned.
    const Floats8 a = *reinterpret_cast<const Floats8At*>(g0);
    const Floats8 b = *reinterpret_cast<const Floats8At*>(g0 + 1);
    const Floats8 c = *reinterpret_cast<const Floats8At*>(g1);
    const Floats8 e = *reinterpret_cast<const Floats8At*>(g1 + 1);
    gradientBlend(a, b, c, e, fx, fy, gx, gy);
}
inline __attribute__((always_inline)) void gradientRunPairs(const GmVec2* g0, const GmVec2* g1,
                                                            const Floats& fx, const Floats& fy,
                                                            Floats8& v) {
    const Floats8 a = *reinterpret_cast<const Floats8At*>(g0);
    const Floats8 b = *reinterpret_cast<const Floats8At*>(g0 + 1);
    const Floats8 c = *reinterpret_cast<const Floats8At*>(g1);
    const Floats8 e = *reinterpret_cast<const Floats8At*>(g1 + 1);
    gradientPairs(a, b, c, e, fx, fy, v);
}

// The rows of texture t under four lanes' taps iy and the rows below; with
// oneRow (every lane's iy the same, the common case of a window's row
// across a few texels) made once rather than lane by lane.
template <class T, class S>
inline __attribute__((always_inline)) void laneRows(const T& t, const Ints& iy, bool oneRow,
                                                    S* above[4], S* below[4]) {
    if (oneRow) {
        S* const a = t.row(iy[0]);
        S* const b = t.row(iy[0] + 1);
        for (int l = 0; l < 4; ++l) {
            above[l] = a;
            below[l] = b;
        }
    } else {
        for (int l = 0; l < 4; ++l) {
            above[l] = t.row(iy[l]);
            below[l] = t.row(iy[l] + 1);
        }
    }
}

// The gradient's blend at any four taps (ix on the rows above and below):
// a lane's two neighbours in a row are adjacent pairs, one load of four
// floats, paired up across lanes with whole-pair moves.
inline __attribute__((always_inline)) void gatherPairs(GmVec2* const above[4],
                                                       GmVec2* const below[4], const Ints& ix,
                                                       Floats8& a, Floats8& b, Floats8& c,
                                                       Floats8& e) {
    Floats r0[4], r1[4];  // (a, b) and (c, e) of each lane
    for (int l = 0; l < 4; ++l) {
        r0[l] = *reinterpret_cast<const FloatsAt*>(above[l] + ix[l]);
        r1[l] = *reinterpret_cast<const FloatsAt*>(below[l] + ix[l]);
    }
    const Floats8 t02 = __builtin_shufflevector(r0[0], r0[2], 0, 1, 2, 3, 4, 5, 6, 7);
    const Floats8 t13 = __builtin_shufflevector(r0[1], r0[3], 0, 1, 2, 3, 4, 5, 6, 7);
    const Floats8 b02 = __builtin_shufflevector(r1[0], r1[2], 0, 1, 2, 3, 4, 5, 6, 7);
    const Floats8 b13 = __builtin_shufflevector(r1[1], r1[3], 0, 1, 2, 3, 4, 5, 6, 7);
    a = __builtin_shufflevector(t02, t13, 0, 1, 8, 9, 4, 5, 12, 13);
    b = __builtin_shufflevector(t02, t13, 2, 3, 10, 11, 6, 7, 14, 15);
    c = __builtin_shufflevector(b02, b13, 0, 1, 8, 9, 4, 5, 12, 13);
    e = __builtin_shufflevector(b02, b13, 2, 3, 10, 11, 6, 7, 14, 15);
}
inline __attribute__((always_inline)) void gradientGather(GmVec2* const above[4],
                                                          GmVec2* const below[4], const Ints& ix,
                                                          const Floats& fx, const Floats& fy,
                                                          Floats& gx, Floats& gy) {
    Floats8 a, b, c, e;
    gatherPairs(above, below, ix, a, b, c, e);
    gradientBlend(a, b, c, e, fx, fy, gx, gy);
}

// One sample's reads at (x, y) (the image and its gradient, through one
// tap per axis when the two share their grid), as the fit's scalar loop
// takes them.
inline __attribute__((always_inline)) void readSample(const KvTexture<PixelSingleF>& image,
                                                      const KvTexture<GmVec2, GmVec2>& gradient,
                                                      bool shared, double x, double y, float& I,
                                                      GmVec2& d) {
    typedef KvTexture<PixelSingleF> Image;
    typedef KvTexture<GmVec2, GmVec2> Gradient;
    const Image::Tap tx = Image::tap(image.x, float(x));
    const Image::Tap ty = Image::tap(image.y, float(y));
    I = image.sample(tx, ty).value();
    if (shared) {
        const Gradient::Tap gx = {tx.i0, tx.i1, tx.f, tx.adjacent, tx.nan};
        const Gradient::Tap gy = {ty.i0, ty.i1, ty.f, ty.adjacent, ty.nan};
        d = gradient.sample(gx, gy);
    } else {
        d = gradient.sample(float(x), float(y));
    }
}

// The reads of window row j (samples i = -radius .. radius) into I and G
// (the gradients as pairs (x, y)); false when a sample falls outside the
// image. Four samples at a time
// in lanes, each lane's operations the scalar ones of inside(), tap() and
// the bilinear blend, so the values are those of readSample; a group whose
// taps leave tap()'s common case is read one sample at a time.
// With Clear (every sample of the window inside and in tap()'s common case,
// as its corners showed) the groups skip those tests.
template <bool Clear>
inline __attribute__((always_inline)) bool readRow(const KvTexture<PixelSingleF>& image,
                                                   const KvTexture<GmVec2, GmVec2>& gradient,
                                                   bool shared, const double q[kParameters],
                                                   const double* ax, const double* ay, int radius,
                                                   int j, float* I, float* G) {
    const double x0 = double(image.x.origin) + 1.0,
                 x1 = double(image.x.origin) + double(image.width()) - 2.0;
    const double y0 = double(image.y.origin) + 1.0,
                 y1 = double(image.y.origin) + double(image.height()) - 2.0;
    const double xj = q[3] * j, yj = q[5] * j;
    const int n = 2 * radius + 1;
    int m = 0;
    if (shared) {
        const Lanes XJ = {xj, xj, xj, xj}, YJ = {yj, yj, yj, yj};
        const Floats half = {0.5f, 0.5f, 0.5f, 0.5f};
        const float ox = float(image.x.origin), oy = float(image.y.origin);
        const Floats OX = {ox, ox, ox, ox}, OY = {oy, oy, oy, oy};
        const Ints lastX = {image.x.size - 1, image.x.size - 1, image.x.size - 1, image.x.size - 1};
        const Ints lastY = {image.y.size - 1, image.y.size - 1, image.y.size - 1, image.y.size - 1};
        const Floats zero = {0.0f, 0.0f, 0.0f, 0.0f};
        const Floats big = {2147483520.0f, 2147483520.0f, 2147483520.0f, 2147483520.0f};
        // The textures' rows as row() finds them, held here: the stores
        // below may alias the textures' fields, which would otherwise be
        // read again for every group.
        const char* const imagePixels = reinterpret_cast<const char*>(image.pixels);
        const std::ptrdiff_t imageStride = image.rowBytes;
        const char* const gradientPixels = reinterpret_cast<const char*>(gradient.pixels);
        const std::ptrdiff_t gradientStride = gradient.rowBytes;
        // Where n is not a multiple of four the last group overlaps the one
        // before: its samples are read again, alike.
        for (int next = 0; n >= 4 && next < n;) {
            const int m = next;
            next = m + 4 < n ? std::min(m + 4, n - 4) : n;
            const Lanes x = *reinterpret_cast<const LanesAt*>(ax + m) + XJ;
            const Lanes y = *reinterpret_cast<const LanesAt*>(ay + m) + YJ;
            const Ints all = {-1, -1, -1, -1};
            const Ints in = Clear ? all : maskOf((x >= x0) & (x <= x1) & (y >= y0) & (y <= y1));
            const Floats ux = (__builtin_convertvector(x, Floats) - half) - OX;
            const Floats uy = (__builtin_convertvector(y, Floats) - half) - OY;
            const Ints ix = __builtin_convertvector(ux, Ints);
            const Ints iy = __builtin_convertvector(uy, Ints);
            const Ints common = Clear ? all
                                      : (ux >= zero) & (ux < big) & (uy >= zero) & (uy < big) &
                                            (ix < lastX) & (iy < lastY);
            const Floats fx = ux - __builtin_convertvector(ix, Floats);
            const Floats fy = uy - __builtin_convertvector(iy, Floats);
            // The common case first, with one test.
            if (allLanes(in & common & runOf(ix, iy))) {
                const char* const i0 = imagePixels + std::ptrdiff_t(iy[0]) * imageStride;
                const char* const g0 = gradientPixels + std::ptrdiff_t(iy[0]) * gradientStride;
                const PixelSingleF* r0 = reinterpret_cast<const PixelSingleF*>(i0) + ix[0];
                const PixelSingleF* r1 =
                    reinterpret_cast<const PixelSingleF*>(i0 + imageStride) + ix[0];
                const Floats a = *reinterpret_cast<const FloatsAt*>(r0);
                const Floats b = *reinterpret_cast<const FloatsAt*>(r0 + 1);
                const Floats c = *reinterpret_cast<const FloatsAt*>(r1);
                const Floats e = *reinterpret_cast<const FloatsAt*>(r1 + 1);
                // KvTexelMath::bilerp of floats.
                *reinterpret_cast<FloatsAt*>(I + m) =
                    (fx * (b - a) + a) + fy * ((c - a) + fx * ((e - c) - (b - a)));
                Floats8 g;
                gradientRunPairs(reinterpret_cast<const GmVec2*>(g0) + ix[0],
                                 reinterpret_cast<const GmVec2*>(g0 + gradientStride) + ix[0], fx,
                                 fy, g);
                *reinterpret_cast<Floats8At*>(G + 2 * m) = g;
                continue;
            }
            if (!allLanes(in)) return false;
            if (!allLanes(common)) {
                for (int l = 0; l < 4; ++l) {
                    GmVec2 d;
                    readSample(image, gradient, true, x[l], y[l], I[m + l], d);
                    G[2 * (m + l)] = d.x;
                    G[2 * (m + l) + 1] = d.y;
                }
                continue;
            }
            // Any four taps: a lane's (a, b) and (c, e) are adjacent pairs,
            // one load each, sorted into lanes by a transpose.
            const bool oneRow = allLanes(iy == iy[0]);
            PixelSingleF *imageAbove[4], *imageBelow[4];
            laneRows(image, iy, oneRow, imageAbove, imageBelow);
            Floats p[4];
            for (int l = 0; l < 4; ++l) {
                typedef float Pair __attribute__((vector_size(8)));
                typedef float PairAt __attribute__((vector_size(8), aligned(4), may_alias));
                const Pair above = *reinterpret_cast<const PairAt*>(imageAbove[l] + ix[l]);
                const Pair below = *reinterpret_cast<const PairAt*>(imageBelow[l] + ix[l]);
                p[l] = __builtin_shufflevector(above, below, 0, 1, 2, 3);
            }
            const Floats p01 = __builtin_shufflevector(p[0], p[1], 0, 4, 1, 5);
            const Floats p23 = __builtin_shufflevector(p[2], p[3], 0, 4, 1, 5);
            const Floats q01 = __builtin_shufflevector(p[0], p[1], 2, 6, 3, 7);
            const Floats q23 = __builtin_shufflevector(p[2], p[3], 2, 6, 3, 7);
            const Floats a = __builtin_shufflevector(p01, p23, 0, 1, 4, 5);
            const Floats b = __builtin_shufflevector(p01, p23, 2, 3, 6, 7);
            const Floats c = __builtin_shufflevector(q01, q23, 0, 1, 4, 5);
            const Floats e = __builtin_shufflevector(q01, q23, 2, 3, 6, 7);
            // KvTexelMath::bilerp of floats.
            const Floats v = (fx * (b - a) + a) + fy * ((c - a) + fx * ((e - c) - (b - a)));
            GmVec2 *above[4], *below[4];
            laneRows(gradient, iy, oneRow, above, below);
            Floats8 ga, gb, gc, ge, g;
            gatherPairs(above, below, ix, ga, gb, gc, ge);
            gradientPairs(ga, gb, gc, ge, fx, fy, g);
            *reinterpret_cast<FloatsAt*>(I + m) = v;
            *reinterpret_cast<Floats8At*>(G + 2 * m) = g;
        }
        if (n >= 4) m = n;
    }
    for (; m < n; ++m) {
        const double x = ax[m] + xj;
        const double y = ay[m] + yj;
        if (!(x0 <= x && x <= x1 && y0 <= y && y <= y1)) return false;
        GmVec2 d;
        readSample(image, gradient, shared, x, y, I[m], d);
        G[2 * m] = d.x;
        G[2 * m + 1] = d.y;
    }
    return true;
}

// Asks for the texels under the window's samples before they are read: the
// analysis gradient is read nowhere else near in time, and a window's rows
// are far apart in memory, so its reads would otherwise wait on each row in
// turn. (x, y) and the warp as offMatte takes them, f the texture's pixels
// per window pixel; a window whose bounding box is large (a warp far from
// the grid's) or not inside the texture is not asked for.
template <class T>
inline __attribute__((always_inline)) void prefetchWindow(const T& t, double x, double y, double f,
                                                          const double warp[4], int radius) {
    double u0 = 0.0, u1 = 0.0, v0 = 0.0, v1 = 0.0;
    for (int c = 0; c < 4; ++c) {
        const double i = c & 1 ? radius : -radius, j = c & 2 ? radius : -radius;
        const double u = (x + warp[0] * i + warp[1] * j) * f;
        const double v = (y + warp[2] * i + warp[3] * j) * f;
        u0 = c ? std::min(u0, u) : u;
        u1 = c ? std::max(u1, u) : u;
        v0 = c ? std::min(v0, v) : v;
        v1 = c ? std::max(v1, v) : v;
    }
    const double ox = double(t.x.origin) + 0.5, oy = double(t.y.origin) + 0.5;
    const double w = double(t.width()), h = double(t.height());
    if (!(u0 - ox >= 0.0 && u1 - ox + 2.0 < w && v0 - oy >= 0.0 && v1 - oy + 2.0 < h)) return;
    if (!(u1 - u0 < 8.0 * radius + 8.0 && v1 - v0 < 8.0 * radius + 8.0)) return;
    const int c0 = int(u0 - ox), c1 = int(u1 - ox) + 1, r0 = int(v0 - oy), r1 = int(v1 - oy) + 1;
    const int perLine = int(64 / sizeof(*t.row(0)));
    for (int r = r0; r <= r1; ++r) {
        const auto* row = t.row(r);
        for (int c = c0; c < c1 + perLine; c += perLine) __builtin_prefetch(row + std::min(c, c1));
    }
}

// offMatteBody where a corner of the window leaves tap()'s common case: four
// samples at a time, the bounds and the taps tested in each group, a group
// whose taps leave the common case read one sample at a time.
inline __attribute__((always_inline)) bool offMatteGeneral(
    const KvTexture<GmVec2, GmVec2>& gradient, double f, double x, double y, const double warp[4],
    int radius) {
    const double x0 = double(gradient.x.origin) + 1.0,
                 x1 = double(gradient.x.origin) + double(gradient.width()) - 2.0;
    const double y0 = double(gradient.y.origin) + 1.0,
                 y1 = double(gradient.y.origin) + double(gradient.height()) - 2.0;
    const Lanes X = {x, x, x, x}, W0 = {warp[0], warp[0], warp[0], warp[0]};
    const Lanes Y = {y, y, y, y}, W2 = {warp[2], warp[2], warp[2], warp[2]};
    const Lanes F = {f, f, f, f};
    const Floats half = {0.5f, 0.5f, 0.5f, 0.5f};
    const float ox = float(gradient.x.origin), oy = float(gradient.y.origin);
    const Floats OX = {ox, ox, ox, ox}, OY = {oy, oy, oy, oy};
    const int sx = gradient.x.size - 1, sy = gradient.y.size - 1;
    const Ints lastX = {sx, sx, sx, sx}, lastY = {sy, sy, sy, sy};
    const Floats zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const Floats big = {2147483520.0f, 2147483520.0f, 2147483520.0f, 2147483520.0f};
    const int n = 2 * radius + 1;
    for (int j = -radius; j <= radius; ++j) {
        const double uj = warp[1] * j, vj = warp[3] * j;
        const Lanes UJ = {uj, uj, uj, uj}, VJ = {vj, vj, vj, vj};
        // As in readRow, the last group may overlap the one before.
        for (int next = 0; n >= 4 && next < n;) {
            const int m = next;
            next = m + 4 < n ? std::min(m + 4, n - 4) : n;
            const double i = double(m - radius);
            const Lanes iv = {i, i + 1.0, i + 2.0, i + 3.0};
            const Lanes u = ((X + W0 * iv) + UJ) * F;
            const Lanes v = ((Y + W2 * iv) + VJ) * F;
            const Ints in = maskOf((u >= x0) & (u <= x1) & (v >= y0) & (v <= y1));
            const Floats ux = (__builtin_convertvector(u, Floats) - half) - OX;
            const Floats uy = (__builtin_convertvector(v, Floats) - half) - OY;
            const Ints ix = __builtin_convertvector(ux, Ints);
            const Ints iy = __builtin_convertvector(uy, Ints);
            const Ints common =
                (ux >= zero) & (ux < big) & (uy >= zero) & (uy < big) & (ix < lastX) & (iy < lastY);
            const Floats fx = ux - __builtin_convertvector(ix, Floats);
            const Floats fy = uy - __builtin_convertvector(iy, Floats);
            if (allLanes(in & common & runOf(ix, iy))) {
                Floats gx, gy;
                gradientRun(gradient.row(iy[0]) + ix[0], gradient.row(iy[0] + 1) + ix[0], fx, fy,
                            gx, gy);
                if (anyLane((gx == zero) & (gy == zero))) return false;
                continue;
            }
            if (!allLanes(in)) return false;
            if (!allLanes(common)) {
                for (int l = 0; l < 4; ++l) {
                    const GmVec2 g = gradient.sample(float(u[l]), float(v[l]));
                    if (g.x == 0.0f && g.y == 0.0f) return false;
                }
                continue;
            }
            GmVec2 *above[4], *below[4];
            laneRows(gradient, iy, allLanes(iy == iy[0]), above, below);
            Floats gx, gy;
            gradientGather(above, below, ix, fx, fy, gx, gy);
            if (anyLane((gx == zero) & (gy == zero))) return false;
        }
        for (int m = n >= 4 ? n : 0; m < n; ++m) {
            const int i = m - radius;
            const double u = (x + warp[0] * i + uj) * f;
            const double v = (y + warp[2] * i + vj) * f;
            if (!(x0 <= u && u <= x1 && y0 <= v && v <= y1)) return false;
            const GmVec2 g = gradient.sample(float(u), float(v));
            if (g.x == 0.0f && g.y == 0.0f) return false;
        }
    }
    return true;
}

// Whether the analysis gradient is non-zero under every sample of the
// window of the given radius at (x, y) + warp (i, j), on the finest level
// of scale s (its pixels per window pixel). A matte zeroes that gradient
// wherever a masked pixel lies within the tracker's reach, and the
// template check refuses a window with a zero there: an anchor's window is
// wider than the tracker's, so it is held to the same rule over its own
// samples. Without an analysis gradient nothing is masked. Four samples at
// a time in lanes, each lane's operations the scalar ones of inside(),
// tap() and the bilinear blend.
// A sample's position, ((x + w0 i) + w1 j) f, rounded at each step, is
// monotonic in i and in j (each rounded operation is), and so is its tap's
// index: its extremes over the window lie at the corners, and when those
// four are inside and in tap()'s common case every sample is. Where they
// are not in its common case the window is read sample by sample.
template <class Moves>
inline __attribute__((always_inline)) bool offMatteBody(const Camera& camera, float s, double x,
                                                        double y, const double warp[4],
                                                        int radius) {
    const KvTexture<GmVec2, GmVec2>& gradient = camera.gradientImage;
    if (!gradient.pixels || gradient.width() <= 0 || gradient.height() <= 0) return true;
    const double f = camera.imageScale / double(s);
    prefetchWindow(gradient, x, y, f, warp, radius);
    const double x0 = double(gradient.x.origin) + 1.0,
                 x1 = double(gradient.x.origin) + double(gradient.width()) - 2.0;
    const double y0 = double(gradient.y.origin) + 1.0,
                 y1 = double(gradient.y.origin) + double(gradient.height()) - 2.0;
    const float ox = float(gradient.x.origin), oy = float(gradient.y.origin);
    const int sx = gradient.x.size - 1, sy = gradient.y.size - 1;
    const int n = 2 * radius + 1;
    constexpr int kLongest = 128;
    bool common = n >= 4 && n <= kLongest;
    for (int c = 0; c < 4; ++c) {
        const double i = c & 1 ? double(radius) : double(-radius);
        const int j = c & 2 ? radius : -radius;
        const double u = ((x + warp[0] * i) + warp[1] * j) * f;
        const double v = ((y + warp[2] * i) + warp[3] * j) * f;
        if (!(x0 <= u && u <= x1 && y0 <= v && v <= y1)) return false;
        const float tu = (float(u) - 0.5f) - ox, tv = (float(v) - 0.5f) - oy;
        common = common && tu >= 0.0f && tu < 2147483520.0f && int(tu) < sx && tv >= 0.0f &&
                 tv < 2147483520.0f && int(tv) < sy;
    }
    if (!common) return offMatteGeneral(gradient, f, x, y, warp, radius);
    // The columns' part of the positions, the same on every row, each
    // column's (u, v) side by side: a group's positions are then made as
    // the interleaved pairs its gradient's texels come in.
    double columns[2 * kLongest];
    for (int m = 0; m < n; ++m) {
        const double i = double(m - radius);
        columns[2 * m] = x + warp[0] * i;
        columns[2 * m + 1] = y + warp[2] * i;
    }
    const Lanes F = {f, f, f, f};
    const Floats8 half = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const Floats8 origin = {ox, oy, ox, oy, ox, oy, ox, oy};
    const Floats8 zero = {};
    // The taps' offsets from the first: up to three texels along its row.
    const UInts8 near = {3, 0, 3, 0, 3, 0, 3, 0};
    const Ints8 odd = {0, 1, 0, 1, 0, 1, 0, 1};
    for (int j = -radius; j <= radius; ++j) {
        const double uj = warp[1] * j, vj = warp[3] * j;
        const Lanes UVJ = {uj, vj, uj, vj};
        // As in readRow, the last group may overlap the one before.
        for (int next = 0; next < n;) {
            const int m = next;
            next = m + 4 < n ? std::min(m + 4, n - 4) : n;
            const Lanes p01 = (*reinterpret_cast<const LanesAt*>(columns + 2 * m) + UVJ) * F;
            const Lanes p23 = (*reinterpret_cast<const LanesAt*>(columns + 2 * m + 4) + UVJ) * F;
            const Floats c01 = __builtin_convertvector(p01, Floats);
            const Floats c23 = __builtin_convertvector(p23, Floats);
            const Floats8 t =
                (__builtin_shufflevector(c01, c23, 0, 1, 2, 3, 4, 5, 6, 7) - half) - origin;
            const Ints8 it = __builtin_convertvector(t, Ints8);
            const Floats8 ft = t - __builtin_convertvector(it, Floats8);
            // On an analysis image smaller than the level the taps of a
            // group mostly lie on one row within four texels of the first
            // (the fifth inside): each neighbour is then picked from one
            // load.
            const Ints8 first = __builtin_shufflevector(it, it, 0, 1, 0, 1, 0, 1, 0, 1);
            const Ints8 d = (Ints8)((UInts8)it - (UInts8)first);
            Floats8 a, b, c, e;
            if (Moves::bits((Ints8)((UInts8)d <= near)) == 0xFF && it[0] < sx - 3) {
                const GmVec2* g0 = gradient.row(it[1]) + it[0];
                const GmVec2* g1 = gradient.row(it[1] + 1) + it[0];
                const Ints8 dd = __builtin_shufflevector(d, d, 0, 0, 2, 2, 4, 4, 6, 6);
                const Ints8 pairs = (dd + dd) + odd;
                pickPairs<Moves>(g0, pairs, a);
                pickPairs<Moves>(g0 + 1, pairs, b);
                pickPairs<Moves>(g1, pairs, c);
                pickPairs<Moves>(g1 + 1, pairs, e);
            } else {
                const Ints ix = {it[0], it[2], it[4], it[6]}, iy = {it[1], it[3], it[5], it[7]};
                GmVec2 *above[4], *below[4];
                laneRows(gradient, iy, allLanes(iy == iy[0]), above, below);
                gatherPairs(above, below, ix, a, b, c, e);
            }
            // gradientBlend's operations, in the pairs.
            const Floats8 fx = __builtin_shufflevector(ft, ft, 0, 0, 2, 2, 4, 4, 6, 6);
            const Floats8 fy = __builtin_shufflevector(ft, ft, 1, 1, 3, 3, 5, 5, 7, 7);
            const Floats8 top = a + fx * (b - a), bottom = c + fx * (e - c);
            const Floats8 g = top + fy * (bottom - top);
            const int zeros = Moves::bits((Ints8)(g == zero));
            if (zeros & (zeros >> 1) & 0x55) return false;
        }
    }
    return true;
}

bool offMattePlain(const Camera& camera, float s, double x, double y, const double warp[4],
                   int radius) {
    return offMatteBody<PlainMoves>(camera, s, x, y, warp, radius);
}

// A sample's operands as rowSums reads them: E = (J0 .. J6, -r) and E0 .. E3
// again, so that each of E's eight cyclic rotations is one plain load.
constexpr int kOperands = 12;

// The sums of one window row's n samples (operands from rows) into eleven
// four-lane sums, sample after sample, in one pass, each lane one chain.
// With J7 = -1 replaced by -r in E, the 36 products of E's pairs are those
// of H's rows 0-6, of g0 .. g6 (E_p E_7 = -(J_p r)), of the residual's sum
// (E_7 E_7 = r r) and of the template's squares (E_6 E_6 = t t). Each sum
// takes the product of two of E's rotations, lane l of rotations a and b
// being E_(a+l) E_(b+l), indices mod 8:
//   sums[0] (0,0)  sums[2] (0,1)  sums[4] (0,2)  sums[6] (0,3)  sums[8] (0,4)
//   sums[1] (4,4)  sums[3] (4,5)  sums[5] (4,6)  sums[7] (4,7)
// sums[9] and sums[10] subtract E's halves, the sums of products with
// J7 = -1: H's column 7, the template's sum (-J6 = t) and g7 (g7 - J7 r is
// exactly g7 - (-r)). A function of its own: inside the fit's loop over
// rows the compiler keeps the row's other values in registers and spills
// some of these sums to memory, where each then waits on its own store.
typedef void RowSums(const double* rows, int n, Lanes* sums);
inline __attribute__((always_inline)) void rowSumsBody(const double* rows, int n, Lanes* sums) {
    Lanes h[11];
#pragma GCC unroll 11
    for (int p = 0; p < 11; ++p) h[p] = sums[p];
    for (int m = 0; m < n; ++m) {
        const double* d = rows + std::size_t(kOperands) * std::size_t(m);
        const Lanes e0 = *reinterpret_cast<const LanesAt*>(d);
        const Lanes e4 = *reinterpret_cast<const LanesAt*>(d + 4);
        h[0] += e0 * e0;
        h[1] += e4 * e4;
        h[2] += e0 * *reinterpret_cast<const LanesAt*>(d + 1);
        h[3] += e4 * *reinterpret_cast<const LanesAt*>(d + 5);
        h[4] += e0 * *reinterpret_cast<const LanesAt*>(d + 2);
        h[5] += e4 * *reinterpret_cast<const LanesAt*>(d + 6);
        h[6] += e0 * *reinterpret_cast<const LanesAt*>(d + 3);
        h[7] += e4 * *reinterpret_cast<const LanesAt*>(d + 7);
        h[8] += e0 * e4;
        h[9] -= e0;
        h[10] -= e4;
    }
#pragma GCC unroll 11
    for (int p = 0; p < 11; ++p) sums[p] = h[p];
}

__attribute__((noinline)) void rowSumsPlain(const double* rows, int n, Lanes* sums) {
    rowSumsBody(rows, n, sums);
}

// The fit's normal equations over the window at q (the upper triangle of
// H, the gradient g and the residual's sum), sample by sample in rows;
// false when a sample falls outside the image. H's rows 6 and 7 hold only
// the template's sums (st, stt) and the sample count. Those are sum t and
// sum t^2, the same on every iteration: with sumTemplate they are taken
// from rowSums' lanes, which sum them on every call, in the order of the
// fit's other sums; else they are the caller's from the first call. A
// row's Jacobians and residuals are first made four samples at a time and
// stored as rowSums' operands, kOperands doubles a sample (rows,
// kOperands + 4 times (2 radius + 1) of them, the samples' positions along
// the row and their columns i, each twice, after).
inline __attribute__((always_inline)) bool windowEquationsBody(
    const KvTexture<PixelSingleF>& image, const KvTexture<GmVec2, GmVec2>& gradient,
    const double* tmpl, const double q[kParameters], int radius, bool sumTemplate, double& st,
    double& stt, double H[kParameters][kParameters], double g[kParameters], double& rrOut, float* I,
    float* G, double* rows, RowSums* rowSums) {
    static_assert(kParameters == 8, "the lanes hold two halves of a row");
    // The two images share their grid in practice: one tap per axis serves
    // both reads.
    const bool shared = sameAxis(image.x, gradient.x) && sameAxis(image.y, gradient.y);
    const int n = 2 * radius + 1;
    // A sample's position is (q0 + q2 i, q1 + q4 i) plus its row's (q3 j,
    // q5 j): the first part, the same on every row, is made once.
    double* const ax = rows + std::size_t(kOperands) * std::size_t(n);
    double* const ay = ax + n;
    double* const columns = ay + n;
    for (int m = 0; m < n; ++m) {
        const double i = double(m - radius);
        ax[m] = q[0] + q[2] * i;
        ay[m] = q[1] + q[4] * i;
        columns[2 * m] = columns[2 * m + 1] = i;
    }
    // A sample's position ax + q3 j, rounded at each step, is monotonic in
    // i and in j (each rounded operation is), and so is its tap's index:
    // the window's extremes lie at its corners. A corner outside fails the
    // fit before any read; with all four in tap()'s common case every
    // sample is.
    const double x0 = double(image.x.origin) + 1.0,
                 x1 = double(image.x.origin) + double(image.width()) - 2.0;
    const double y0 = double(image.y.origin) + 1.0,
                 y1 = double(image.y.origin) + double(image.height()) - 2.0;
    bool clear = shared && n >= 4;
    for (int c = 0; c < 4; ++c) {
        const int m = c & 1 ? n - 1 : 0, j = c & 2 ? radius : -radius;
        const double x = ax[m] + q[3] * j, y = ay[m] + q[5] * j;
        if (!(x0 <= x && x <= x1 && y0 <= y && y <= y1)) return false;
        const float u = (float(x) - 0.5f) - float(image.x.origin);
        const float v = (float(y) - 0.5f) - float(image.y.origin);
        clear = clear && u >= 0.0f && u < 2147483520.0f && int(u) < image.x.size - 1 && v >= 0.0f &&
                v < 2147483520.0f && int(v) < image.y.size - 1;
    }
    const Lanes Q6 = {q[6], q[6], q[6], q[6]}, Q7 = {q[7], q[7], q[7], q[7]};
    Lanes sums[11] = {};
    std::size_t k = 0;
    for (int j = -radius; j <= radius; ++j, k += std::size_t(n)) {
        if (!(clear ? readRow<true>(image, gradient, shared, q, ax, ay, radius, j, I, G)
                    : readRow<false>(image, gradient, shared, q, ax, ay, radius, j, I, G)))
            return false;
        const double jd = double(j);
        const Lanes JD = {jd, jd, jd, jd};
        // As in readRow, the last group may overlap the one before.
        for (int next = 0; n >= 4 && next < n;) {
            const int m = next;
            next = m + 4 < n ? std::min(m + 4, n - 4) : n;
            const Lanes t = *reinterpret_cast<const LanesAt*>(tmpl + k + std::size_t(m));
            // Written lane by lane, the conversion is one instruction
            // (__builtin_convertvector makes two halves here).
            const Lanes fi = {double(I[m]), double(I[m + 1]), double(I[m + 2]), double(I[m + 3])};
            // (gx, gy) of samples 0 and 1, and of 2 and 3.
            const float* const p = G + 2 * m;
            const Lanes g01 = {double(p[0]), double(p[1]), double(p[2]), double(p[3])};
            const Lanes g23 = {double(p[4]), double(p[5]), double(p[6]), double(p[7])};
            // (i, i) of samples 0 and 1, and of 2 and 3.
            const Lanes i01 = *reinterpret_cast<const LanesAt*>(columns + 2 * m);
            const Lanes i23 = *reinterpret_cast<const LanesAt*>(columns + 2 * m + 4);
            const Lanes r = fi - (Q6 * t + Q7);
            const Lanes gi01 = g01 * i01, gj01 = g01 * JD, gi23 = g23 * i23, gj23 = g23 * JD;
            const Lanes nt = -t, nr = -r;
            // (gx i, gx j) and (gy i, gy j) of two samples each.
            const Lanes x01 = __builtin_shufflevector(gi01, gj01, 0, 4, 2, 6);
            const Lanes y01 = __builtin_shufflevector(gi01, gj01, 1, 5, 3, 7);
            const Lanes x23 = __builtin_shufflevector(gi23, gj23, 0, 4, 2, 6);
            const Lanes y23 = __builtin_shufflevector(gi23, gj23, 1, 5, 3, 7);
            // (-t, -r) of samples 0 and 2, and of 1 and 3.
            const Lanes z02 = __builtin_shufflevector(nt, nr, 0, 4, 2, 6);
            const Lanes z13 = __builtin_shufflevector(nt, nr, 1, 5, 3, 7);
            // Each sample's operands, J0 .. J3 and J4 .. J6, -r.
            const Lanes low[4] = {__builtin_shufflevector(g01, x01, 0, 1, 4, 5),
                                  __builtin_shufflevector(g01, x01, 2, 3, 6, 7),
                                  __builtin_shufflevector(g23, x23, 0, 1, 4, 5),
                                  __builtin_shufflevector(g23, x23, 2, 3, 6, 7)};
            const Lanes high[4] = {__builtin_shufflevector(y01, z02, 0, 1, 4, 5),
                                   __builtin_shufflevector(y01, z13, 2, 3, 4, 5),
                                   __builtin_shufflevector(y23, z02, 0, 1, 6, 7),
                                   __builtin_shufflevector(y23, z13, 2, 3, 6, 7)};
            for (int l = 0; l < 4; ++l) {
                LanesAt* const out =
                    reinterpret_cast<LanesAt*>(rows + std::size_t(kOperands) * std::size_t(m + l));
                out[0] = low[l];
                out[1] = high[l];
                out[2] = low[l];
            }
        }
        for (int m = n >= 4 ? n : 0; m < n; ++m) {
            const int i = m - radius;
            const double t = tmpl[k + std::size_t(m)];
            const double r = double(I[m]) - (q[6] * t + q[7]);
            const double gx = double(G[2 * m]), gy = double(G[2 * m + 1]);
            double* const e = rows + std::size_t(kOperands) * std::size_t(m);
            e[0] = e[8] = gx;
            e[1] = e[9] = gy;
            e[2] = e[10] = gx * i;
            e[3] = e[11] = gx * j;
            e[4] = gy * i;
            e[5] = gy * j;
            e[6] = -t;
            e[7] = -r;
        }
        rowSums(rows, n, sums);
    }
    // The lanes as rowSums' comment lists them.
    for (int l = 0; l < 4; ++l) {
        H[l][l] = sums[0][l];
        H[l][7] = sums[9][l];
    }
    H[4][4] = sums[1][0];
    H[5][5] = sums[1][1];
    H[0][1] = sums[2][0];
    H[1][2] = sums[2][1];
    H[2][3] = sums[2][2];
    H[3][4] = sums[2][3];
    H[4][5] = sums[3][0];
    H[5][6] = sums[3][1];
    g[6] = sums[3][2];
    g[0] = sums[3][3];
    H[0][2] = sums[4][0];
    H[1][3] = sums[4][1];
    H[2][4] = sums[4][2];
    H[3][5] = sums[4][3];
    H[4][6] = sums[5][0];
    g[5] = sums[5][1];
    H[0][6] = sums[5][2];
    g[1] = sums[5][3];
    H[0][3] = sums[6][0];
    H[1][4] = sums[6][1];
    H[2][5] = sums[6][2];
    H[3][6] = sums[6][3];
    g[4] = sums[7][0];
    H[0][5] = sums[7][1];
    H[1][6] = sums[7][2];
    g[2] = sums[7][3];
    H[0][4] = sums[8][0];
    H[1][5] = sums[8][1];
    H[2][6] = sums[8][2];
    g[3] = sums[8][3];
    H[4][7] = sums[10][0];
    H[5][7] = sums[10][1];
    g[7] = sums[10][3];
    if (sumTemplate) {
        st = sums[10][2];
        stt = sums[1][2];
    }
    H[6][6] = stt;
    H[6][7] = st;
    H[7][7] = double(k);
    rrOut = sums[1][3];
    return true;
}

bool windowEquationsPlain(const KvTexture<PixelSingleF>& image,
                          const KvTexture<GmVec2, GmVec2>& gradient, const double* tmpl,
                          const double q[kParameters], int radius, bool sumTemplate, double& st,
                          double& stt, double H[kParameters][kParameters], double g[kParameters],
                          double& rr, float* I, float* G, double* rows) {
    return windowEquationsBody(image, gradient, tmpl, q, radius, sumTemplate, st, stt, H, g, rr, I,
                               G, rows, rowSumsPlain);
}

}  // namespace

// In four lanes the normal equations stay in registers over the window;
// each lane's operations are the scalar ones (no fused multiply-add).
#if defined(KV_WIDE_LANES)
KV_WIDE_BEGIN
namespace {

// Not forced inline: the bodies that call them are built for no target of
// their own, and take these once inlined into the wide twins.
struct WideMoves {
    static inline void pick(const Floats8& v, const Ints8& i, Floats8& out) {
        out = __builtin_ia32_permvarsf256(v, i);
    }
    static inline int bits(const Ints8& m) { return __builtin_ia32_movmskps256((Floats8)m); }
};

bool offMatteWide(const Camera& camera, float s, double x, double y, const double warp[4],
                  int radius) {
    return offMatteBody<WideMoves>(camera, s, x, y, warp, radius);
}

__attribute__((noinline)) void rowSumsWide(const double* rows, int n, Lanes* sums) {
    rowSumsBody(rows, n, sums);
}

bool windowEquationsWide(const KvTexture<PixelSingleF>& image,
                         const KvTexture<GmVec2, GmVec2>& gradient, const double* tmpl,
                         const double q[kParameters], int radius, bool sumTemplate, double& st,
                         double& stt, double H[kParameters][kParameters], double g[kParameters],
                         double& rr, float* I, float* G, double* rows) {
    return windowEquationsBody(image, gradient, tmpl, q, radius, sumTemplate, st, stt, H, g, rr, I,
                               G, rows, rowSumsWide);
}

}  // namespace
KV_WIDE_END
#endif

namespace {

bool offMatte(const Camera& camera, float s, double x, double y, const double warp[4], int radius) {
#if defined(KV_WIDE_LANES)
    if (wideLanesAvailable()) return offMatteWide(camera, s, x, y, warp, radius);
#endif
    return offMattePlain(camera, s, x, y, warp, radius);
}

bool windowEquations(const KvTexture<PixelSingleF>& image,
                     const KvTexture<GmVec2, GmVec2>& gradient, const double* tmpl,
                     const double q[kParameters], int radius, bool sumTemplate, double& st,
                     double& stt, double H[kParameters][kParameters], double g[kParameters],
                     double& rr, float* I, float* G, double* rows) {
#if defined(KV_WIDE_LANES)
    if (wideLanesAvailable())
        return windowEquationsWide(image, gradient, tmpl, q, radius, sumTemplate, st, stt, H, g, rr,
                                   I, G, rows);
#endif
    return windowEquationsPlain(image, gradient, tmpl, q, radius, sumTemplate, st, stt, H, g, rr, I,
                                G, rows);
}

}  // namespace

int TrackAnchors::radiusFor(int w, int32_t patchRadius) {
    return GradientTracker::windowRadius(w, patchRadius) + kWiderBy;
}

void TrackAnchors::prepare(const std::vector<Feature*>& candidates, const Camera& previous,
                           const Camera& current, int32_t patchRadius) {
    refining_ = previous.view == current.view && current.frame != previous.frame &&
                levelScale(previous) > 0.0f && levelScale(current) > 0.0f && patchRadius > 0;
    if (!refining_) return;
    const bool backward = current.frame < previous.frame;

    // Tracks that do not reach previous have ended in this direction: the
    // anchors of those that do are marked with this step's count (a set of
    // the live tracks would allocate a node per track on every step). The
    // same pass finds the seeds whose windows are to be read: a track's
    // seed is kept once, and the sweep below keeps every anchor whose seed
    // this pass finds on previous.
    ++step_;
    std::vector<const Feature*> fresh;
    for (const Feature* f : candidates) {
        const FeatureTrack* track = f->track;
        const auto found = anchors_.find(track);
        if (found != anchors_.end()) found->second.step = step_;
        if (track->referenceFeature != f || track->patchRadius <= 0 || f->camera != &previous)
            continue;
        if (found != anchors_.end() && found->second.seed == f &&
            found->second.seedFrame == previous.frame)
            continue;
        fresh.push_back(f);
    }
    for (auto it = anchors_.begin(); it != anchors_.end();) {
        const bool reached = it->second.step == step_;
        if (reached && it->second.backward == backward)
            ++it;
        else if (reached && it->first->referenceFeature == it->second.seed &&
                 it->second.seed->camera == &previous) {
            // The backward pass leaves from the seed's frame: its warp starts
            // there again, as the forward pass's did.
            Anchor& a = it->second;
            a.backward = backward;
            a.warp[0] = a.warp[3] = 1.0;
            a.warp[1] = a.warp[2] = 0.0;
            a.zoom = 1.0;
            ++it;
        } else {
            it = anchors_.erase(it);
        }
    }

    const KvTexture<PixelSingleF>& level = previous.imagePyramid.level(0);
    const float s = levelScale(previous);
    const int radius = radiusFor(level.width(), patchRadius);
    // A track takes a new seed whenever its template does, tens a frame:
    // their windows are read on all threads, and join the map in candidate
    // order as one after the other would.
    std::vector<Anchor> made(fresh.size());
    std::vector<char> usable(fresh.size(), 0);
    Thread::forEachBlock(fresh.size(), 2, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c)
            usable[c] = makeAnchor(*fresh[c], previous, s, radius, backward, made[c]);
    });
    for (std::size_t c = 0; c < fresh.size(); ++c) {
        const FeatureTrack* track = fresh[c]->track;
        if (usable[c]) {
            anchors_[track] = std::move(made[c]);
        } else {
            // An entry left by a deleted track whose address was reused goes.
            const auto found = anchors_.find(track);
            if (found != anchors_.end()) anchors_.erase(found);
        }
    }
}

bool TrackAnchors::makeAnchor(const Feature& f, const Camera& previous, float s, int radius,
                              bool backward, Anchor& a) {
    const KvTexture<PixelSingleF>& level = previous.imagePyramid.level(0);
    const double cx = double(f.position.x) * double(s);
    const double cy = double(f.position.y) * double(s);
    const double identity[4] = {1.0, 0.0, 0.0, 1.0};
    if (!inside(level, cx - radius, cy - radius) || !inside(level, cx + radius, cy + radius) ||
        !offMatte(previous, s, cx, cy, identity, radius))
        return false;
    a.seed = &f;
    a.seedFrame = previous.frame;
    a.radius = radius;
    a.backward = backward;
    const int n = 2 * radius + 1, nm = n + 2 * kMargin;
    a.samples.resize(std::size_t(nm) * std::size_t(nm));
    // The margin is read clamped to the texture: near the image's edge the
    // blur repeats the edge's pixels. A column's tap serves every row and a
    // row's every column: sample(tx, ty) is sample(x, y).
    typedef KvTexture<PixelSingleF>::Tap Tap;
    const double x0 = double(level.x.origin) + 1.0;
    const double x1 = double(level.x.origin) + double(level.width()) - 2.0;
    const double y0 = double(level.y.origin) + 1.0;
    const double y1 = double(level.y.origin) + double(level.height()) - 2.0;
    const int m = radius + kMargin;
    thread_local std::vector<Tap> columns;
    columns.resize(std::size_t(nm));
    for (int i = -m; i <= m; ++i)
        columns[std::size_t(i + m)] =
            KvTexture<PixelSingleF>::tap(level.x, float(std::min(std::max(cx + i, x0), x1)));
    // Four columns at a time, the last four overlapping the group before
    // where nm is not a multiple of four: a group whose taps are
    // consecutive texels in sample()'s common case reads each neighbour as
    // one load and blends in lanes, each lane's operations the scalar
    // bilerp's. Which groups are such runs is the same on every row.
    constexpr int kWidest = 256;
    bool run[kWidest];
    const bool grouped = nm >= 4 && nm <= kWidest;
    for (int g = 0; grouped && g < nm;) {
        const int c = g;
        g = c + 4 < nm ? std::min(c + 4, nm - 4) : nm;
        bool consecutive = true;
        for (int l = 0; l < 4; ++l) {
            const Tap& t = columns[std::size_t(c + l)];
            consecutive =
                consecutive && t.adjacent && !t.nan && t.i0 == columns[std::size_t(c)].i0 + l;
        }
        run[c] = consecutive;
    }
    std::size_t k = 0;
    for (int j = -m; j <= m; ++j, k += std::size_t(nm)) {
        const Tap row =
            KvTexture<PixelSingleF>::tap(level.y, float(std::min(std::max(cy + j, y0), y1)));
        float* const out = a.samples.data() + k;
        if (!grouped || !row.adjacent || row.nan) {
            for (int i = 0; i < nm; ++i)
                out[i] = level.sample(columns[std::size_t(i)], row).value();
            continue;
        }
        const PixelSingleF* const r0 = level.row(row.i0);
        const PixelSingleF* const r1 = level.row(row.i0 + 1);
        const Floats fy = {row.f, row.f, row.f, row.f};
        for (int g = 0; g < nm;) {
            const int c = g;
            g = c + 4 < nm ? std::min(c + 4, nm - 4) : nm;
            const Tap* const t = columns.data() + c;
            if (!run[c]) {
                for (int l = 0; l < 4; ++l) out[c + l] = level.sample(t[l], row).value();
                continue;
            }
            const Floats fx = {t[0].f, t[1].f, t[2].f, t[3].f};
            const Floats a0 = *reinterpret_cast<const FloatsAt*>(r0 + t[0].i0);
            const Floats b0 = *reinterpret_cast<const FloatsAt*>(r0 + t[0].i0 + 1);
            const Floats c0 = *reinterpret_cast<const FloatsAt*>(r1 + t[0].i0);
            const Floats e0 = *reinterpret_cast<const FloatsAt*>(r1 + t[0].i0 + 1);
            // KvTexelMath::bilerp of floats.
            *reinterpret_cast<FloatsAt*>(out + c) =
                (fx * (b0 - a0) + a0) + fy * ((c0 - a0) + fx * ((e0 - c0) - (b0 - a0)));
        }
    }
    return true;
}

bool TrackAnchors::refine(const FeatureTrack* track, const Camera& current, GmVec2& position,
                          float stepScale, bool* mismatched, Judgement* judgement) {
    if (mismatched) *mismatched = false;
    if (judgement) *judgement = Judgement::None;
    if (!refining_) return false;
    const auto found = anchors_.find(track);
    if (found == anchors_.end()) return false;
    Anchor& a = found->second;
    // The seed's window was last read a frame ago, and is far from the
    // caches: asked for first, it arrives beside the frame's.
    {
        const char* const p = reinterpret_cast<const char*>(a.samples.data());
        const std::size_t bytes = a.samples.size() * sizeof(float);
        for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
    }
    const KvTexture<PixelSingleF>& image = current.imagePyramid.level(0);
    const auto& gradient = current.gradientPyramid.level(0);
    const int radius = a.radius;

    const double startX = double(position.x), startY = double(position.y);
    // Under a zoom the step scales the window as the tracker expected.
    const double z = stepScale > 0.0f && std::isfinite(stepScale) ? double(stepScale) : 1.0;
    double q[kParameters] = {startX,        startY,        z * a.warp[0], z * a.warp[1],
                             z * a.warp[2], z * a.warp[3], 1.0,           0.0};
    // Only a track under a zoom the tracker followed (the whole picture's
    // change of scale) has its seed's window blurred: on a free camera's
    // path a warp's shrink is mostly foreshortening, which the pixels do
    // not blur alike. Under the zoom the warp measures the scale best.
    a.zoom *= z;
    const double shrink =
        a.zoom < kZoomedOut
            ? z * std::sqrt(std::fabs(a.warp[0] * a.warp[3] - a.warp[1] * a.warp[2]))
            : 1.0;
    // One template buffer per worker: this runs for every track on every
    // frame.
    thread_local std::vector<double> tmpl;
    thread_local std::vector<float> rowReads;
    rowReads.resize(3 * std::size_t(2 * radius + 1));
    float* const I = rowReads.data();
    float* const G = I + (2 * radius + 1);
    thread_local std::vector<double> rows;
    rows.resize(std::size_t(kOperands + 4) * std::size_t(2 * radius + 1));
    // The first iteration's window rows are far apart in memory: asked for
    // together here, their reads overlap the template's making.
    prefetchWindow(image, q[0], q[1], 1.0, q + 2, radius);
    prefetchWindow(gradient, q[0], q[1], 1.0, q + 2, radius);
    // So is the matte check's, which the fit's end reads close to the start.
    const float scale = levelScale(current);
    if (current.gradientImage.pixels)
        prefetchWindow(current.gradientImage, q[0], q[1], current.imageScale / double(scale), q + 2,
                       radius);
    // The template's sums are the first iteration's, beside its reads; an
    // unblurred template's are kept from the first fit that took them.
    const bool sharp = templateFor(a.samples, radius, shrink, tmpl);
    const bool summed = sharp && a.sharpSummed;
    double st = summed ? a.sharpSum : 0.0, stt = summed ? a.sharpSquares : 0.0;
    bool converged = false;
    double misfit = 0.0;  // the last iteration's squared residual over the template's variance
    for (int iteration = 0; iteration < kIterations && !converged; ++iteration) {
        // windowEquations sets H's upper triangle and all of g.
        double H[kParameters][kParameters], g[kParameters];
        double rr = 0.0;
        if (!windowEquations(image, gradient, tmpl.data(), q, radius, iteration == 0 && !summed, st,
                             stt, H, g, rr, I, G, rows.data()))
            return false;
        if (sharp && !a.sharpSummed) {
            a.sharpSummed = true;
            a.sharpSum = st;
            a.sharpSquares = stt;
        }
        const double count = double((2 * radius + 1) * (2 * radius + 1));
        const double variance = q[6] * q[6] * (stt - st * st / count);
        misfit = variance > 0.0 ? rr / variance : 1.0;
        for (int p = 1; p < kParameters; ++p)
            for (int c = 0; c < p; ++c) H[p][c] = H[c][p];
        if (!choleskySolve(H, g)) return false;
        // Keep a step within half a pixel: the linearisation holds no
        // further.
        const double move = std::sqrt(g[0] * g[0] + g[1] * g[1]);
        const double warpMove = double(radius) * std::max({std::fabs(g[2]), std::fabs(g[3]),
                                                           std::fabs(g[4]), std::fabs(g[5])});
        const double largest = std::max(move, warpMove);
        const double f = largest > 0.5 ? 0.5 / largest : 1.0;
        for (int p = 0; p < kParameters; ++p) q[p] += f * g[p];
        converged =
            largest < kConverged && std::max(std::fabs(g[6]), std::fabs(g[7])) < kExposureConverged;
    }
    // A window over a matte's pixels cannot be judged, nor one under a zoom,
    // where the seed's window is blurred by a model of the frame's filter
    // and part of the misfit is the model's. Any other that, however the fit
    // ended, matches the seed's this poorly shows something else than the
    // seed did.
    if (!offMatte(current, scale, q[0], q[1], q + 2, radius)) return false;
    const bool unzoomed = a.zoom >= kZoomedOut && a.zoom <= 1.0 / kZoomedOut;
    if (!(misfit <= kLargestMisfit)) {
        if (!unzoomed) return false;
        ++a.mismatches;
        ++a.judged;
        // One poor match may be a passing reflection or a partly hidden
        // patch. Tracks another surface takes over misfit on nearly all
        // their frames, sound ones on next to none, those a few tenths of a
        // pixel off on about a quarter.
        const bool lost = kLostIn * a.mismatches > kLostOf * a.judged;
        if (mismatched) *mismatched = lost;
        if (judgement) *judgement = lost ? Judgement::Lost : Judgement::Misfit;
        return false;
    }
    if (converged && unzoomed) {
        ++a.judged;
        if (judgement) *judgement = Judgement::Fit;
    }
    if (!converged) return false;
    const double dx = q[0] - startX, dy = q[1] - startY;
    if (!(dx * dx + dy * dy <= kLargestMove * kLargestMove)) return false;
    const double area = q[2] * q[5] - q[3] * q[4];
    if (!(area > 0.25 && area < 4.0) || !(q[6] > 0.5 && q[6] < 2.0)) return false;
    position = GmVec2(float(q[0]), float(q[1]));
    for (int p = 0; p < 4; ++p) a.warp[p] = q[2 + p];
    return true;
}

}  // namespace MultiView
}  // namespace Halden
