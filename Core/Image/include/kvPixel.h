#pragma once

#include <cstddef>
#include <type_traits>

// Pixel types: a channel order over a storage and a working channel type, a
// descriptor that fixes the numeric meaning (black, white, maximum, integer
// storage) and the pixel value itself. A pixel is exactly its channels, one
// after the other, so buffers of pixels can be addressed and copied as bytes.
//
//   Halden::PixelTemplate<
//       Halden::Pixel::Descriptor<Halden::Pixel::Order::ARGB<unsigned char, float>,
//                                 0, 255, 255, 1>>
//
// Working values keep the storage order and the storage scale: an 8-bit texel
// of 200 reads as 200.0f; rescaling between whites is the job of the pixel
// operations (kvPixelFunctor.h).

namespace Halden {
namespace Pixel {
namespace Order {

// Common part of every order: N channels of S stored in memory order.
template <class S, class W, int N>
struct Channels {
    typedef S StorageChannel;
    typedef W WorkingChannel;
    static constexpr int kChannels = N;

    S v[N];

    S& operator[](int i) { return v[i]; }
    const S& operator[](int i) const { return v[i]; }
};

template <class S, class W>
struct ARGB : Channels<S, W, 4> {
    static constexpr int kAlpha = 0, kRed = 1, kGreen = 2, kBlue = 3;
    static constexpr bool kHasColour = true;
    static constexpr bool kHasAlpha = true;
    template <class S2, class W2>
    using Rebind = ARGB<S2, W2>;

    S& a() { return this->v[0]; }
    S& r() { return this->v[1]; }
    S& g() { return this->v[2]; }
    S& b() { return this->v[3]; }
    const S& a() const { return this->v[0]; }
    const S& r() const { return this->v[1]; }
    const S& g() const { return this->v[2]; }
    const S& b() const { return this->v[3]; }
};

template <class S, class W>
struct BGRA : Channels<S, W, 4> {
    static constexpr int kBlue = 0, kGreen = 1, kRed = 2, kAlpha = 3;
    static constexpr bool kHasColour = true;
    static constexpr bool kHasAlpha = true;
    template <class S2, class W2>
    using Rebind = BGRA<S2, W2>;

    S& b() { return this->v[0]; }
    S& g() { return this->v[1]; }
    S& r() { return this->v[2]; }
    S& a() { return this->v[3]; }
    const S& b() const { return this->v[0]; }
    const S& g() const { return this->v[1]; }
    const S& r() const { return this->v[2]; }
    const S& a() const { return this->v[3]; }
};

// Marker base of the three-channel order.
struct RGBBase {};

template <class S, class W>
struct RGB : Channels<S, W, 3>, RGBBase {
    static constexpr int kRed = 0, kGreen = 1, kBlue = 2;
    static constexpr bool kHasColour = true;
    static constexpr bool kHasAlpha = false;
    template <class S2, class W2>
    using Rebind = RGB<S2, W2>;

    S& r() { return this->v[0]; }
    S& g() { return this->v[1]; }
    S& b() { return this->v[2]; }
    const S& r() const { return this->v[0]; }
    const S& g() const { return this->v[1]; }
    const S& b() const { return this->v[2]; }
};

template <class S, class W>
struct RGBA : Channels<S, W, 4> {
    static constexpr int kRed = 0, kGreen = 1, kBlue = 2, kAlpha = 3;
    static constexpr bool kHasColour = true;
    static constexpr bool kHasAlpha = true;
    template <class S2, class W2>
    using Rebind = RGBA<S2, W2>;

    S& r() { return this->v[0]; }
    S& g() { return this->v[1]; }
    S& b() { return this->v[2]; }
    S& a() { return this->v[3]; }
    const S& r() const { return this->v[0]; }
    const S& g() const { return this->v[1]; }
    const S& b() const { return this->v[2]; }
    const S& a() const { return this->v[3]; }
};

template <class S, class W>
struct Single : Channels<S, W, 1> {
    static constexpr bool kHasColour = false;
    static constexpr bool kHasAlpha = false;
    template <class S2, class W2>
    using Rebind = Single<S2, W2>;

    S& value() { return this->v[0]; }
    const S& value() const { return this->v[0]; }
};

}  // namespace Order

template <class O, int Black, int White, int Max, int IsInteger>
struct Descriptor : O {
    typedef O OrderType;
    static constexpr int kBlack = Black;
    static constexpr int kWhite = White;
    static constexpr int kMax = Max;
    static constexpr bool kIsInteger = IsInteger != 0;
};

}  // namespace Pixel

template <class D>
struct PixelTemplate : D {
    typedef D DescriptorType;
    typedef typename D::StorageChannel Channel;
    typedef typename D::WorkingChannel WorkingChannelType;
    static constexpr int kChannels = D::kChannels;

    // The same order with float channels and the same black, white and max,
    // not integral: what sampling a texture of this type returns.
    typedef PixelTemplate<
        Pixel::Descriptor<typename D::template Rebind<WorkingChannelType, WorkingChannelType>,
                          D::kBlack, D::kWhite, D::kMax, 0>>
        Working;

    // Zero in every channel.
    PixelTemplate() : D() {
        for (int i = 0; i < kChannels; ++i) this->v[i] = Channel(0);
    }
    // Every channel set to c.
    explicit PixelTemplate(Channel c) : D() {
        for (int i = 0; i < kChannels; ++i) this->v[i] = c;
    }
    // Channels in memory order (the first for a one-channel type).
    template <int N = kChannels, std::enable_if_t<N == 3, int> = 0>
    PixelTemplate(Channel c0, Channel c1, Channel c2) : D() {
        this->v[0] = c0;
        this->v[1] = c1;
        this->v[2] = c2;
    }
    template <int N = kChannels, std::enable_if_t<N == 4, int> = 0>
    PixelTemplate(Channel c0, Channel c1, Channel c2, Channel c3) : D() {
        this->v[0] = c0;
        this->v[1] = c1;
        this->v[2] = c2;
        this->v[3] = c3;
    }

    static constexpr float white() { return float(D::kWhite); }

    // Per-channel arithmetic of working pixels (the pyramid's averaging).
    PixelTemplate& operator+=(const PixelTemplate& o) {
        for (int i = 0; i < kChannels; ++i) this->v[i] += o.v[i];
        return *this;
    }
    PixelTemplate& operator-=(const PixelTemplate& o) {
        for (int i = 0; i < kChannels; ++i) this->v[i] -= o.v[i];
        return *this;
    }
    PixelTemplate& operator*=(float f) {
        for (int i = 0; i < kChannels; ++i) this->v[i] *= f;
        return *this;
    }
    PixelTemplate& operator/=(float f) {
        for (int i = 0; i < kChannels; ++i) this->v[i] /= f;
        return *this;
    }
    friend PixelTemplate operator+(PixelTemplate a, const PixelTemplate& b) { return a += b; }
    friend PixelTemplate operator-(PixelTemplate a, const PixelTemplate& b) { return a -= b; }
    friend PixelTemplate operator*(PixelTemplate a, float f) { return a *= f; }
    friend PixelTemplate operator*(float f, PixelTemplate a) { return a *= f; }
    friend PixelTemplate operator/(PixelTemplate a, float f) { return a /= f; }

    friend bool operator==(const PixelTemplate& a, const PixelTemplate& b) {
        for (int i = 0; i < kChannels; ++i)
            if (!(a.v[i] == b.v[i])) return false;
        return true;
    }
    friend bool operator!=(const PixelTemplate& a, const PixelTemplate& b) { return !(a == b); }
};

namespace Pixel {

// Traits that let texture code treat pixel types and plain elements (float,
// unsigned char, int, GmVec2) alike.
template <class T>
struct Traits {
    static constexpr bool kIsPixel = false;
    typedef T Working;
};

template <class D>
struct Traits<PixelTemplate<D>> {
    static constexpr bool kIsPixel = true;
    typedef typename PixelTemplate<D>::Working Working;
};

template <class T>
using WorkingOf = typename Traits<T>::Working;

// Storage value to working value: each channel converted exactly, unscaled.
template <class D>
inline typename PixelTemplate<D>::Working toWorking(const PixelTemplate<D>& p) {
    typename PixelTemplate<D>::Working w;
    for (int i = 0; i < PixelTemplate<D>::kChannels; ++i)
        w.v[i] = static_cast<typename PixelTemplate<D>::WorkingChannelType>(p.v[i]);
    return w;
}
template <class T, class = std::enable_if_t<!Traits<T>::kIsPixel>>
inline const T& toWorking(const T& p) {
    return p;
}

}  // namespace Pixel

// The pixel types of the system.
typedef PixelTemplate<Pixel::Descriptor<Pixel::Order::ARGB<unsigned char, float>, 0, 255, 255, 1>>
    PixelARGB8;
typedef PixelTemplate<
    Pixel::Descriptor<Pixel::Order::ARGB<unsigned short, float>, 0, 32768, 32768, 1>>
    PixelARGB16;
typedef PixelTemplate<Pixel::Descriptor<Pixel::Order::ARGB<float, float>, 0, 1, 1, 0>> PixelARGBF;
typedef PixelTemplate<Pixel::Descriptor<Pixel::Order::BGRA<unsigned char, float>, 0, 255, 255, 1>>
    PixelBGRA8;
typedef PixelTemplate<Pixel::Descriptor<Pixel::Order::Single<unsigned char, float>, 0, 255, 255, 1>>
    PixelSingle8;
typedef PixelTemplate<
    Pixel::Descriptor<Pixel::Order::Single<unsigned short, float>, 0, 32768, 32768, 1>>
    PixelSingle16;
typedef PixelTemplate<Pixel::Descriptor<Pixel::Order::Single<float, float>, 0, 1, 1, 0>>
    PixelSingleF;
// Colour values of tracks and of the colour parameters.
typedef PixelTemplate<Pixel::Descriptor<Pixel::Order::RGB<float, float>, 0, 1, 1, 0>> PixelRGBF;
typedef PixelTemplate<Pixel::Descriptor<Pixel::Order::RGBA<float, float>, 0, 1, 1, 0>> PixelRGBAF;
// Image-module view types.
typedef PixelTemplate<Pixel::Descriptor<Pixel::Order::RGB<unsigned char, float>, 0, 255, 255, 1>>
    PixelRGB8;
typedef PixelTemplate<Pixel::Descriptor<Pixel::Order::RGBA<unsigned char, float>, 0, 255, 255, 1>>
    PixelRGBA8;
typedef PixelTemplate<
    Pixel::Descriptor<Pixel::Order::RGB<unsigned short, float>, 0, 65535, 65535, 1>>
    PixelRGB16;
typedef PixelTemplate<
    Pixel::Descriptor<Pixel::Order::RGBA<unsigned short, float>, 0, 65535, 65535, 1>>
    PixelRGBA16;
typedef PixelTemplate<
    Pixel::Descriptor<Pixel::Order::Single<unsigned short, float>, 0, 65535, 65535, 1>>
    PixelSingle16Full;

static_assert(sizeof(PixelARGB8) == 4, "ARGB 8-bit pixel is 4 bytes");
static_assert(sizeof(PixelARGB16) == 8, "ARGB 16-bit pixel is 8 bytes");
static_assert(sizeof(PixelARGBF) == 16, "ARGB float pixel is 16 bytes");
static_assert(sizeof(PixelBGRA8) == 4, "BGRA 8-bit pixel is 4 bytes");
static_assert(sizeof(PixelSingle8) == 1, "one-channel 8-bit pixel is 1 byte");
static_assert(sizeof(PixelSingle16) == 2, "one-channel 16-bit pixel is 2 bytes");
static_assert(sizeof(PixelSingleF) == 4, "one-channel float pixel is 4 bytes");
static_assert(sizeof(PixelRGBF) == 12, "RGB float pixel is 12 bytes");
static_assert(sizeof(PixelRGBAF) == 16, "RGBA float pixel is 16 bytes");
static_assert(std::is_trivially_copyable<PixelARGBF>::value, "pixels are copied as bytes");
static_assert(
    std::is_same<
        PixelARGB8::Working,
        PixelTemplate<Pixel::Descriptor<Pixel::Order::ARGB<float, float>, 0, 255, 255, 0>>>::value,
    "working type keeps order and white");
static_assert(std::is_same<PixelARGBF::Working, PixelARGBF>::value,
              "a float pixel type is its own working type");

}  // namespace Halden
