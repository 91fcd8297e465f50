/*
 * Blends a source texture into an output that already holds the effect's pixels. processRows takes
 * its thread's share of the window, picks the method once and runs blendRows, which applies the
 * gains, blends with blendAs and fades with mixInto before storing over the effect. blendPixel and
 * mixPixel offer those two steps for single pixels, without gains. Channels stay floats on the
 * storage scale, 0 to P::kWhite; only the HSL helpers work on a 0 to 1 scale.
 */
#include "kvColourBlendProc.h"

#include <cmath>

// The per-pixel steps are inlined into the row loop: a call per step passes
// the pixel through memory, and the stores and wide reloads stall.
#define KV_BLEND_INLINE inline __attribute__((always_inline))

namespace {

using namespace Halden::Blend;

// Hue is counted in sixths of the circle from the largest channel and the distances of the others
// to it. (0.8, 0.4, 0.2) has l 0.5, s 0.6 / 1.0 = 0.6 and gg 0.667, so h is (1 - 0.667) / 6, about
// 0.056.
KV_BLEND_INLINE HSL hslOf(float r, float g, float b) {
    HSL c;
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    c.l = (mx + mn) / 2.0f;
    // Leaves before the saturation division, whose divisor mx + mn would be 0 for black.
    if (c.l <= 0.0f) {
        c.l = 0.0f;
        return c;
    }
    const float d = mx - mn;
    // A grey has no spread between its channels, and d divides everything below.
    if (d == 0.0f) return c;
    c.s = c.l <= 0.5f ? d / (mx + mn) : d / ((2.0f - mx) - mn);
    const float rr = (mx - r) / d;
    const float gg = (mx - g) / d;
    const float bb = (mx - b) / d;
    float h;
    // Exact comparison works because mx and mn are copies of channels. On a tie red wins over
    // green and green over blue.
    if (r == mx)
        h = g == mn ? 5.0f + bb : 1.0f - gg;
    else if (g == mx)
        h = b == mn ? 1.0f + rr : 3.0f - bb;
    else
        h = r == mn ? 3.0f + gg : 5.0f - rr;
    c.h = h / 6.0f;
    return c;
}

KV_BLEND_INLINE void rgbOf(const HSL& c, float& r, float& g, float& b) {
    r = g = b = 0.0f;
    // m2 is the largest output channel and m1 the smallest, with the lightness midway: l 0.5 and s
    // 0.6 give 0.8 and 0.2.
    const float m2 = c.l <= 0.5f ? c.l * (1.0f + c.s) : (c.l + c.s) - c.l * c.s;
    if (m2 <= 0.0f) return;
    const float h6 = 6.0f * c.h;
    // Only a finite sextant picks a row: a NaN or infinite hue (from
    // non-finite float pixels) is black rather than an undefined conversion.
    if (!(h6 >= 0.0f && h6 < 7.0f)) return;
    const float m1 = 2.0f * c.l - m2;
    // Hue 1 is the red of hue 0 (toHSL gives 1 for reds whose green is the
    // minimum); the fifth sextant's row would turn it magenta.
    int k = int(h6);
    // The fraction is taken while k may still be 6, so hue 1 gives f 0; folding k to 0 first would
    // make it 6.
    const float f = h6 - float(k);
    if (k == 6) k = 0;
    const float d = (m2 - m1) * f;
    // Even rows raise one channel from m1 to m2 and odd rows lower one, so neighbouring rows meet
    // at the same colour.
    switch (k) {
        case 0:
            r = m2, g = m1 + d, b = m1;
            break;
        case 1:
            r = m2 - d, g = m2, b = m1;
            break;
        case 2:
            r = m1, g = m2, b = m1 + d;
            break;
        case 3:
            r = m1, g = m2 - d, b = m2;
            break;
        case 4:
            r = m1 + d, g = m1, b = m2;
            break;
        default:  // 5
            r = m2, g = m1, b = m2 - d;
            break;
    }
}

// C(x) and the product of two channels on the storage scale of white W.
template <class P>
KV_BLEND_INLINE float C(float x) {
    return std::min(std::max(x, 0.0f), float(P::kWhite));
}
// Dividing by white keeps the product on the storage scale: white times x is x again.
template <class P>
KV_BLEND_INLINE float mul(float a, float b) {
    return (a * b) / float(P::kWhite);
}

// One colour channel of method M on the storage scale of white W.
template <int M, class P>
KV_BLEND_INLINE float blendChannel(float s, float e, float sA, float eA, float mix) {
    // The worked numbers below take w as 1. Results are not all held to the range: eColourDodge
    // and eLinearDodge, among others, can exceed white.
    constexpr float w = float(P::kWhite);
    constexpr float half = w / 2.0f;
    if constexpr (M == eColourBurn) {
        // A superblack effect clamps to 0 like e = 0: no division by zero.
        const float ce = C<P>(e);
        if (e == 0.0f || ce == 0.0f) return 0.0f;
        // The quotient passes 1 when the source is darker than the effect can carry: s 0.2 and e
        // 0.4 give 1 - 0.8 / 0.4 = -1, held at 0.
        return std::max(0.0f, w - (C<P>(w - s) / ce) * w);
    } else if constexpr (M == eColourDodge) {
        // A superwhite effect clamps like e = 1: no division by zero.
        const float ie = C<P>(w - e);
        if (e == w || ie == 0.0f) return w;
        // s 0.8 and e 0.5 give 1.6, which is passed on above white.
        return (C<P>(s) / ie) * w;
    } else if constexpr (M == eDarken) {
        return std::min(s, e);
    } else if constexpr (M == eDifference) {
        return std::fabs(s - e);
    } else if constexpr (M == eExclusion) {
        return (C<P>(s) + C<P>(e)) - 2.0f * C<P>(mul<P>(s, e));
    } else if constexpr (M == eHardLight) {
        // The effect chooses the half here, while eOverlay lets the source choose.
        if (e < half) return 2.0f * mul<P>(C<P>(s), C<P>(e));
        if (e > half) return w - 2.0f * mul<P>(C<P>(w - s), C<P>(w - e));
        return e;
    } else if constexpr (M == eLighten) {
        return std::max(s, e);
    } else if constexpr (M == eLinearBurn) {
        return C<P>((s + e) - w);
    } else if constexpr (M == eLinearDodge || M == eAdd) {
        return s + e;
    } else if constexpr (M == eLinearLight) {
        if (e == half) return s;
        return 2.0f * C<P>((s + e) - half);
    } else if constexpr (M == eMultiply) {
        return mul<P>(s, e);
    } else if constexpr (M == eOverlay) {
        if (s < half) return 2.0f * mul<P>(C<P>(s), C<P>(e));
        if (s > half) return w - 2.0f * mul<P>(C<P>(mul<P>(w - s, w - e)), C<P>(w - e));
        return e;
    } else if constexpr (M == eScreen) {
        return (C<P>(s) + C<P>(e)) - C<P>(mul<P>(s, e));
    } else if constexpr (M == eSoftLight) {
        const float cs = C<P>(s), ce = C<P>(e);
        // The darker half: s 0.25 and e 0.25 give 0.125 + 0.0625 * 0.5 = 0.15625.
        if (e < half) return 2.0f * mul<P>(cs, ce) + mul<P>(mul<P>(cs, cs), C<P>(w - 2.0f * e));
        if (e > half) {
            // The root needs the clamped source, since a negative one would give NaN. s 0.25 and e
            // 0.75 give 0.5 * 0.5 + 0.5 * 0.25 = 0.375.
            const double ws = double(w), ds = double(cs), de = double(ce);
            return float(std::sqrt(ds / ws) * (2.0 * de - ws) + (2.0 * ds * (ws - de)) / ws);
        }
        return e;
    } else if constexpr (M == eMix) {
        // Mix 0 gives the effect and 1 the source, the opposite ends to mixInto, which blendRows
        // still applies afterwards with the same mix.
        return e + (s - e) * mix;
    } else if constexpr (M == eSubtract) {
        return std::max(s - e, 0.0f);
    } else if constexpr (M == eReverseSubtract) {
        return std::max(e - s, 0.0f);
    } else if constexpr (M == eSourceOver) {
        // Straight colours weighted by the source's alpha: full alpha gives s, alpha 0 gives e.
        return e + ((s - e) * sA) / w;
    } else if constexpr (M == eComposite) {
        return s + ((e - s) * eA) / w;
    } else if constexpr (M == eSourceOverPremultiplied) {
        // A premultiplied source already carries its alpha, so only the effect is scaled, by what
        // the source leaves uncovered.
        return s + (e * (w - sA)) / w;
    } else {
        // A method number without a branch above stops the build here instead of silently blending
        // as this one.
        static_assert(M == eEffectOverPremultiplied, "a per-channel method");
        return e + (s * (w - eA)) / w;
    }
}

// These methods need the three colour channels together, so blendAs handles them and they never
// reach blendChannel. One added here also needs its own branch there, as the last branch takes
// whatever is left as saturation.
template <int M>
constexpr bool isHSLMethod() {
    return M == eColour || M == eHue || M == eLuminosity || M == eSaturation;
}

// The working pixel of the row loop: A, R, G, B on the storage scale. A plain
// aggregate, so that the compiler keeps it in registers.
struct Px {
    float v[4];
};

template <class V>
KV_BLEND_INLINE Px toPx(const V& p) {
    return Px{{float(p.v[0]), float(p.v[1]), float(p.v[2]), float(p.v[3])}};
}

KV_BLEND_INLINE Px clampedPixel(const Px& p, float w) {
    Px c;
    for (int k = 0; k < 4; ++k) c.v[k] = std::min(std::max(p.v[k], 0.0f), w);
    return c;
}

template <int M, class P>
KV_BLEND_INLINE Px blendAs(const Px& s, const Px& e, float mix) {
    constexpr float w = float(P::kWhite);
    Px r;
    // Alpha is the union of both coverages whatever the method: 0.5 and 0.5 on a white of 1 give
    // 0.75.
    r.v[0] = (s.v[0] + e.v[0]) - (s.v[0] * e.v[0]) / w;
    if constexpr (isHSLMethod<M>()) {
        const HSL hs = hslOf(s.v[1] / w, s.v[2] / w, s.v[3] / w);
        const HSL he = hslOf(e.v[1] / w, e.v[2] / w, e.v[3] / w);
        // Starting from the source, each method replaces only the components it takes from the
        // effect.
        HSL out = hs;
        if constexpr (M == eColour) {
            out.h = he.h, out.s = he.s;
        } else if constexpr (M == eHue) {
            // A black effect has no hue to give, so the result becomes a grey of the source's
            // lightness.
            if (he.l <= 0.0f)
                out.h = 0.0f, out.s = 0.0f;
            else
                out.h = he.h;
        } else if constexpr (M == eLuminosity) {
            out.l = he.l;
        } else {
            out.s = he.s;
        }
        float cr, cg, cb;
        rgbOf(out, cr, cg, cb);
        r.v[1] = cr * w;
        r.v[2] = cg * w;
        r.v[3] = cb * w;
    } else {
        // Starts at 1 because alpha is already set; the two alphas go along for the compositing
        // methods.
        for (int k = 1; k < 4; ++k)
            r.v[k] = blendChannel<M, P>(s.v[k], e.v[k], s.v[0], e.v[0], mix);
    }
    return r;
}

// The mix of the blend result r between the gained source s and effect e.
KV_BLEND_INLINE void mixInto(const Px& s, Px& r, const Px& e, float mix) {
    // Mix 0 is the source, 0.5 the pure blend and 1 the effect. At 0.25, m is 0.5, halfway from
    // source to blend; at 0.75 it is 0.5 again, halfway from blend to effect.
    if (mix < 0.5f) {
        const float m = 2.0f * mix;
        for (int k = 0; k < 4; ++k) r.v[k] = s.v[k] + (r.v[k] - s.v[k]) * m;
    } else if (mix > 0.5f) {
        const float m = 2.0f * mix - 1.0f;
        for (int k = 0; k < 4; ++k) r.v[k] = r.v[k] + (e.v[k] - r.v[k]) * m;
    }
}

template <class V>
V fromPx(const Px& p) {
    V out;
    for (int k = 0; k < 4; ++k) out.v[k] = p.v[k];
    return out;
}

}  // namespace

namespace Halden {
namespace Blend {

HSL toHSL(float r, float g, float b) {
    return hslOf(r, g, b);
}

// A hue just above 1 wraps to the reds, but one below 0 or from 7/6 upwards gives black.
void fromHSL(const HSL& c, float& r, float& g, float& b) {
    rgbOf(c, r, g, b);
}

}  // namespace Blend
}  // namespace Halden

// clang-format 14 lays this list out differently on every pass.
// clang-format off
#define KV_BLEND_METHODS(X)                                                         \
    X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13)           \
    X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26)
// clang-format on

template <class P>
typename KvColourBlendProc<P>::Value KvColourBlendProc<P>::blendPixel(const Value& s,
                                                                      const Value& e, int method,
                                                                      bool clamp, float mix) {
    // The mix argument matters only to eMix here; the fade between source and effect is left to
    // mixPixel.
    const float w = float(P::kWhite);
    const Px sc = clamp ? clampedPixel(toPx(s), w) : toPx(s);
    const Px ec = clamp ? clampedPixel(toPx(e), w) : toPx(e);
    // The cases turn the runtime number into a template argument, so each method is compiled as
    // its own branch-free choice.
    switch (method) {
#define KV_BLEND_CASE(M) \
    case M:              \
        return fromPx<Value>(blendAs<M, P>(sc, ec, mix));
        KV_BLEND_METHODS(KV_BLEND_CASE)
#undef KV_BLEND_CASE
        default:
            // An unknown method returns the source as passed in, unclamped even when clamp is set.
            return s;
    }
}

template <class P>
typename KvColourBlendProc<P>::Value KvColourBlendProc<P>::mixPixel(const Value& s, const Value& r,
                                                                    const Value& e, float mix) {
    Px out = toPx(r);
    mixInto(toPx(s), out, toPx(e), mix);
    return fromPx<Value>(out);
}

// Works in place: the output is read as the effect and then overwritten, so a second run over the
// same rows would blend the result again. Both ranges exclude their end.
template <class P>
template <int M>
void KvColourBlendProc<P>::blendRows(int y0, int y1, int x0, int x1) {
    const KvTexture<P>& in = *this->input;
    KvTexture<P>& out = *this->output;
    const P fill = in.fillValue;
    const float w = float(P::kWhite);
    // Alpha is multiplied by 1, exactly, so that all four channels take one
    // vector step.
    const float sg[4] = {1.0f, sourceGain, sourceGain, sourceGain};
    const float eg[4] = {1.0f, effectGain, effectGain, effectGain};
    const float m = mix;
    const bool clampInputs = clamp;
    for (int y = y0; y < y1; ++y) {
        // Checked once per row. On interruption the finished rows stay blended and the rest keep
        // the effect's pixels.
        if (this->isInterrupted()) return;
        // Window coordinates become offsets into the output: x0 10 with a start of 4 is column 6.
        // The pointer is set once per row and moves on across runs, so they must arrive in column
        // order without gaps.
        P* o = out.row(y - out.y.start) + (x0 - out.x.start);
        Halden::Processor::Detail::forRuns(in, fill, y, x0, x1, [&](const P* p, int n, int step) {
            // Only the source pointer follows the run's step; the output moves one pixel each
            // time.
            for (int k = 0; k < n; ++k, p += step, ++o) {
                Px s = toPx(*p), e = toPx(*o);
                for (int c = 0; c < 4; ++c) {
                    s.v[c] *= sg[c];
                    e.v[c] *= eg[c];
                }
                Px r;
                if constexpr (M == 0) {
                    // Without a known method the source stands in for the blend, so a mix up to
                    // 0.5 shows the source and a higher one fades to the effect.
                    r = s;
                } else if (clampInputs) {
                    // Clamping covers only the blend's inputs; mixInto still gets the gained
                    // values unclamped.
                    r = blendAs<M, P>(clampedPixel(s, w), clampedPixel(e, w), m);
                } else {
                    r = blendAs<M, P>(s, e, m);
                }
                mixInto(s, r, e, m);
                for (int c = 0; c < 4; ++c) o->v[c] = Halden::PixelFunctor::storeChannel<P>(r.v[c]);
            }
        });
    }
}

template <class P>
void KvColourBlendProc<P>::processRows() {
    int y0, y1, x0, x1;
    this->threadRows(y0, y1);
    this->windowColumns(x0, x1);
    // A thread may get no rows, or the window may have no columns.
    if (y1 <= y0 || x1 <= x0) return;
    // Choosing the method here, outside the loops, keeps the switch out of the per-pixel work.
    switch (method) {
#define KV_BLEND_CASE(M)              \
    case M:                           \
        blendRows<M>(y0, y1, x0, x1); \
        break;
        KV_BLEND_METHODS(KV_BLEND_CASE)
#undef KV_BLEND_CASE
        default:
            blendRows<0>(y0, y1, x0, x1);
            break;
    }
}

// The template bodies live in this source file, so another pixel type needs its own instantiation
// here or its users fail to link.
template class KvColourBlendProc<Halden::PixelARGB8>;
template class KvColourBlendProc<Halden::PixelARGB16>;
template class KvColourBlendProc<Halden::PixelARGBF>;
