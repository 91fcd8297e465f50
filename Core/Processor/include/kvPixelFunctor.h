#pragma once

#include <cstdint>

#include "kvPixel.h"

// Pixel operations applied by the per-pixel processors (kvFunctor.h). All
// arithmetic is single precision on exactly converted storage values; values
// stored into integer channels are clamped to [0, white] and truncated
// toward zero (NaN gives 0), float channels are never clamped.

namespace Halden {
namespace PixelFunctor {

// Stores a working value into a channel of pixel type P.
template <class P>
inline typename P::Channel storeChannel(float v) {
    typedef typename P::Channel C;
    if (P::kIsInteger) {
        const float white = float(P::kWhite);
        if (!(v > 0.0f)) return C(0);  // negatives and NaN
        if (v >= white) return C(P::kWhite);
        return C(v);
    }
    return C(v);
}

template <class P>
inline float colourMean(const P& p) {
    return ((float(p.r()) + float(p.g())) + float(p.b())) / 3.0f;
}

// Conversion to another pixel type with the colour's meaning kept: each
// channel becomes (value x output white) / input white; colour to one channel
// takes the mean of red, green and blue; one channel to colour sets red,
// green and blue to the value and alpha to opaque.
struct SensibleCopy {
    template <class In, class Out>
    void operator()(const In& in, Out& out) const {
        const float wi = float(In::kWhite);
        const float wo = float(Out::kWhite);
        if constexpr (In::kHasColour && Out::kHasColour) {
            out.r() = storeChannel<Out>((float(in.r()) * wo) / wi);
            out.g() = storeChannel<Out>((float(in.g()) * wo) / wi);
            out.b() = storeChannel<Out>((float(in.b()) * wo) / wi);
            if constexpr (Out::kHasAlpha) {
                if constexpr (In::kHasAlpha)
                    out.a() = storeChannel<Out>((float(in.a()) * wo) / wi);
                else
                    out.a() = typename Out::Channel(Out::kWhite);
            }
        } else if constexpr (In::kHasColour) {
            out.value() = storeChannel<Out>((colourMean(in) * wo) / wi);
        } else if constexpr (Out::kHasColour) {
            const typename Out::Channel c = storeChannel<Out>((float(in.value()) * wo) / wi);
            out.r() = c;
            out.g() = c;
            out.b() = c;
            if constexpr (Out::kHasAlpha) out.a() = typename Out::Channel(Out::kWhite);
        } else {
            out.value() = storeChannel<Out>((float(in.value()) * wo) / wi);
        }
    }
};

// SensibleCopy of 8-bit colour to one float channel by a table: the mean of
// R, G and B is taken of their exact sum in float, so one entry per sum
// gives the same bits without the two divisions per pixel.
class SensibleGreyOfBytes {
public:
    SensibleGreyOfBytes() {
        const SensibleCopy copy;
        for (int sum = 0; sum < kSums; ++sum) {
            const int r = sum < 255 ? sum : 255;
            const int g = sum - r < 255 ? sum - r : 255;
            PixelSingleF grey;
            copy(PixelARGB8(255, (unsigned char)r, (unsigned char)g, (unsigned char)(sum - r - g)),
                 grey);
            table_[sum] = grey.value();
        }
    }
    void operator()(const PixelARGB8& in, PixelSingleF& out) const {
        out.value() = table_[int(in.r()) + int(in.g()) + int(in.b())];
    }

private:
    static constexpr int kSums = 3 * 255 + 1;
    float table_[kSums];
};

// White minus the value, in place; integer pixels are computed on their
// storage values in integers and clamped to [0, white].
struct Invert {
    template <class P>
    void operator()(P& p) const {
        static_assert(P::kChannels == 1, "Invert works on one-channel pixels");
        if constexpr (P::kIsInteger) {
            int32_t r = int32_t(P::kWhite) - int32_t(p.value());
            if (r < 0) r = 0;
            if (r > P::kWhite) r = P::kWhite;
            p.value() = typename P::Channel(r);
        } else {
            p.value() = float(P::kWhite) - p.value();
        }
    }
};

// Weighted luma of the storage values, not divided by white.
struct RGBToY {
    template <class In, class Out>
    void operator()(const In& in, Out& out) const {
        const float y =
            (0.2989f * float(in.r()) + 0.5866f * float(in.g())) + 0.1144f * float(in.b());
        out.value() = storeChannel<Out>(y);
    }
};

// One channel (memory order index) rescaled by the whites.
struct ChannelExtractor {
    int32_t channel = 0;

    template <class In, class Out>
    void operator()(const In& in, Out& out) const {
        const float v = (float(in.v[channel]) * float(Out::kWhite)) / float(In::kWhite);
        out.value() = storeChannel<Out>(v);
    }
};

}  // namespace PixelFunctor

namespace Vantage {

// The whole pixel, unchanged.
struct CopySimple {
    template <class P>
    void operator()(const P& in, P& out) const {
        out = in;
    }
};

// Alpha, red, green and blue by name, values unchanged (number type only).
struct CopyRGBA {
    template <class In, class Out>
    void operator()(const In& in, Out& out) const {
        typedef typename Out::Channel C;
        out.a() = C(in.a());
        out.r() = C(in.r());
        out.g() = C(in.g());
        out.b() = C(in.b());
    }
};

// Red, green and blue by name; the output's alpha stays.
struct CopyRGB {
    template <class In, class Out>
    void operator()(const In& in, Out& out) const {
        typedef typename Out::Channel C;
        out.r() = C(in.r());
        out.g() = C(in.g());
        out.b() = C(in.b());
    }
};

}  // namespace Vantage
}  // namespace Halden
