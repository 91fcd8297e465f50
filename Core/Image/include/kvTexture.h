#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "kvAutoRef.h"
#include "kvException.h"
#include "kvGmVec.h"
#include "kvMemoryHandle.h"
#include "kvPixel.h"
#include "kvTexAxis.h"

class KvKernelManager;

// The per-sample reads of the hot loops (a tracker's window, a warp's taps):
// inlined at every optimisation level, so that -O2 keeps them in the
// caller's registers as -O3 does.
#if defined(__GNUC__) || defined(__clang__)
#define KV_TEXEL_INLINE inline __attribute__((always_inline))
#else
#define KV_TEXEL_INLINE inline
#endif

// Lets code that does not know a texture's pixel type ask for a private copy
// of its pixels or for their address.
class KvTexNotifier {
public:
    virtual bool detach() { return false; }
    virtual void* untypedData() { return nullptr; }

protected:
    ~KvTexNotifier() = default;
};

// Texel arithmetic of the working types, in the operation order that fixes
// the single-precision results.
namespace KvTexelMath {

// Float to int truncation toward zero that saturates instead of overflowing
// (NaN gives 0).
inline int32_t truncToInt(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return int32_t(v);
}

KV_TEXEL_INLINE float lerp(float a, float b, float f) {
    return a + f * (b - a);
}
KV_TEXEL_INLINE float bilerp(float a, float b, float c, float d, float fx, float fy) {
    return (fx * (b - a) + a) + fy * ((c - a) + fx * ((d - c) - (b - a)));
}

template <class D>
KV_TEXEL_INLINE Halden::PixelTemplate<D> lerp(const Halden::PixelTemplate<D>& a,
                                              const Halden::PixelTemplate<D>& b, float f) {
    Halden::PixelTemplate<D> r;
    for (int k = 0; k < Halden::PixelTemplate<D>::kChannels; ++k)
        r.v[k] = lerp(float(a.v[k]), float(b.v[k]), f);
    return r;
}
template <class D>
KV_TEXEL_INLINE Halden::PixelTemplate<D> bilerp(const Halden::PixelTemplate<D>& a,
                                                const Halden::PixelTemplate<D>& b,
                                                const Halden::PixelTemplate<D>& c,
                                                const Halden::PixelTemplate<D>& d, float fx,
                                                float fy) {
    Halden::PixelTemplate<D> r;
    for (int k = 0; k < Halden::PixelTemplate<D>::kChannels; ++k)
        r.v[k] = bilerp(float(a.v[k]), float(b.v[k]), float(c.v[k]), float(d.v[k]), fx, fy);
    return r;
}

// Two-float vectors interpolate along x first, then between the two rows.
KV_TEXEL_INLINE GmVec2 lerp(const GmVec2& a, const GmVec2& b, float f) {
    return GmVec2(a.x + f * (b.x - a.x), a.y + f * (b.y - a.y));
}
KV_TEXEL_INLINE GmVec2 bilerp(const GmVec2& a, const GmVec2& b, const GmVec2& c, const GmVec2& d,
                              float fx, float fy) {
    const GmVec2 top = lerp(a, b, fx);
    const GmVec2 bottom = lerp(c, d, fx);
    return lerp(top, bottom, fy);
}

// Integer elements: each stage is truncated, the differences formed in
// integers (bytes keep their low 8 bits).
inline unsigned char lerp(unsigned char a, unsigned char b, float f) {
    return static_cast<unsigned char>(truncToInt(float(a) + f * float(int(b) - int(a))));
}
inline unsigned char bilerp(unsigned char a, unsigned char b, unsigned char c, unsigned char d,
                            float fx, float fy) {
    return lerp(lerp(a, b, fx), lerp(c, d, fx), fy);
}
inline int32_t lerp(int32_t a, int32_t b, float f) {
    return truncToInt(float(a) + f * float(int64_t(b) - int64_t(a)));
}
inline int32_t bilerp(int32_t a, int32_t b, int32_t c, int32_t d, float fx, float fy) {
    return lerp(lerp(a, b, fx), lerp(c, d, fx), fy);
}

// floor() to int, saturating (NaN gives 0, as truncToInt).
inline int floorToInt(float v) {
    const int i = truncToInt(v);
    return (float(i) > v && i != -2147483647 - 1) ? i - 1 : i;
}

// The interpolation weight of v between floor texel i and i + 1. A position
// the index saturated for (far outside, infinite) lies on texel i itself:
// the weight stays in [0, 1], so no infinity meets a zero difference.
inline float fractionAbove(float v, int i) {
    const float f = v - float(i);
    return (f >= 0.0f && f <= 1.0f) ? f : 0.0f;
}

}  // namespace KvTexelMath

// A view of a pixel buffer: two axes (KvTexIndexer), the address of texel
// (0, 0), a row stride in bytes (negative for bottom-up buffers), a fill
// value for black edges and a counted reference to the buffer's owner.
// Texel (i, j) lies at pixels + j * rowBytes + i * sizeof(S).
//
// Sharing, cropping and releasing happen on one thread outside parallel
// runs; workers only read the members and write their own rows.
template <class S, class W = Halden::Pixel::WorkingOf<S>>
class KvTexture : public KvTexIndexer, public KvTexNotifier {
public:
    typedef S Storage;
    typedef W Working;

    Halden::auto_ref<Halden::Memory::Handle> handle;
    S* pixels = nullptr;
    S fillValue;
    std::ptrdiff_t rowBytes = 0;
    KvKernelManager* kernelManager = nullptr;  // attached by samplers, not owned

    KvTexture() : fillValue() {}
    // A texture of width x height with a new buffer.
    KvTexture(int width, int height) : fillValue() {
        resize(width, height);
        allocate();
    }
    ~KvTexture() override { clear(); }
    KvTexture(const KvTexture&) = delete;
    KvTexture& operator=(const KvTexture&) = delete;

    // Keeps the rectangle given in sampling coordinates; the view moves into
    // the same buffer.
    bool crop(int x0, int y0, int x1, int y1) override {
        if (!pixels) return false;
        const int64_t loX = clampRel(std::min(x0, x1), x);
        const int64_t hiX = clampRel(std::max(x0, x1), x);
        const int64_t loY = clampRel(std::min(y0, y1), y);
        const int64_t hiY = clampRel(std::max(y0, y1), y);
        if (loX == hiX || loY == hiY) return false;
        pixels =
            reinterpret_cast<S*>(reinterpret_cast<char*>(pixels) + std::ptrdiff_t(loY) * rowBytes) +
            loX;
        setOriginRounded(float(x.origin + loX), float(y.origin + loY));
        x.start += int(loX);
        y.start += int(loY);
        x.size = int(hiX - loX);
        y.size = int(hiY - loY);
        return true;
    }

    virtual void aboutToRelease() {}

    // Makes this texture a second view of the source's pixels (sharing its
    // buffer and its first texel, so a cropped source is shown cropped).
    virtual void build(const KvTexture& source) {
        if (&source == this) return;
        clear();
        Halden::auto_ref<Halden::Memory::Handle> shared = source.handle;
        aboutToRelease();
        handle = shared;
        pixels = source.pixels;
        x = source.x;
        y = source.y;
        setFillValue(source.fillValue);
        rowBytes = source.rowBytes;
    }

    // Gives the texture a private, packed copy of its pixels; false without
    // pixels. An allocation failure leaves the texture unchanged.
    bool detach() override {
        if (!pixels || x.size <= 0 || y.size <= 0) return false;
        const std::size_t bytes = byteCount(x.size, y.size);
        Halden::auto_ref<Halden::Memory::Handle> copy(new Halden::Image::DataHandle(bytes));
        const std::size_t rowLength = std::size_t(x.size) * sizeof(S);
        char* to = static_cast<char*>(copy->data());
        for (int j = 0; j < y.size; ++j) std::memcpy(to + j * rowLength, row(j), rowLength);
        aboutToRelease();
        handle = copy;
        pixels = reinterpret_cast<S*>(to);
        rowBytes = std::ptrdiff_t(rowLength);
        return true;
    }

    virtual S* data() { return pixels; }
    void* untypedData() override { return data(); }

    virtual void setFillValue(const S& value) { fillValue = value; }

    // The bilinear value at the centre of the rectangle.
    virtual W sampleRect(float x0, float y0, float x1, float y1) const {
        return sample((x0 + x1) * 0.5f, (y0 + y1) * 0.5f);
    }
    virtual W sampleAround(float cx, float cy, float hx, float hy) const {
        return sampleRect(cx - hx, cy - hy, cx + hx, cy + hy);
    }

    // Drops the buffer and the sizes; origins, starts, edge modes, fill
    // value and kernel manager stay.
    void clear() {
        aboutToRelease();
        handle.reset();
        pixels = nullptr;
        x.size = 0;
        y.size = 0;
        rowBytes = 0;
    }

    void resize(int width, int height) {
        clear();
        x.size = width;
        y.size = height;
        rowBytes = std::ptrdiff_t(width) * std::ptrdiff_t(sizeof(S));
    }

    // A new, uninitialised buffer for the current sizes (none for an empty
    // size). Byte counts above 2147483647 raise OutOfMemory.
    void allocate() {
        aboutToRelease();
        handle.reset();
        pixels = nullptr;
        if (x.size <= 0 || y.size <= 0) return;
        const std::size_t bytes = byteCount(x.size, y.size);
        handle.reset(new Halden::Image::DataHandle(bytes));
        pixels = static_cast<S*>(handle->data());
        rowBytes = std::ptrdiff_t(x.size) * std::ptrdiff_t(sizeof(S));
    }

    // A new buffer for the inclusive box (x0, y0)-(x1, y1): its size, with
    // origin and start at (x0, y0).
    void allocate(int x0, int y0, int x1, int y1) {
        resize(x1 - x0 + 1, y1 - y0 + 1);
        x.origin = x.start = x0;
        y.origin = y.start = y0;
        allocate();
    }

    // Shows a buffer owned by someone else (a host layer, a read-back
    // buffer); the sizes must already be set. The stride may be negative.
    void setBuffer(const Halden::auto_ref<Halden::Memory::Handle>& owner, S* first,
                   std::ptrdiff_t stride) {
        Halden::auto_ref<Halden::Memory::Handle> keep = owner;
        aboutToRelease();
        handle = keep;
        pixels = first;
        rowBytes = stride;
    }

    // Expires when the texture is destroyed. Whoever keeps a pointer to the
    // texture beyond a run (a sampler that attached its kernel manager, to
    // take it back later) checks it first, as the texture may die first.
    std::weak_ptr<const void> lifetime() {
        if (!m_lifetime) m_lifetime = std::make_shared<char>(0);
        return m_lifetime;
    }

    int width() const { return x.size; }
    int height() const { return y.size; }

    // Row j of the view (texel-relative), addressed through the stride.
    KV_TEXEL_INLINE S* row(int j) const {
        return reinterpret_cast<S*>(reinterpret_cast<char*>(pixels) + std::ptrdiff_t(j) * rowBytes);
    }
    S& texel(int i, int j) const { return row(j)[i]; }

    KV_TEXEL_INLINE static W toWorking(const S& s) { return W(Halden::Pixel::toWorking(s)); }

    // Point sample at (px, py): texel (i, j) is centred on
    // (origin + i + 0.5, origin + j + 0.5). Positions beyond the int range
    // answer as the outermost index does; NaN reads the fill value.
    KV_TEXEL_INLINE W sample(float px, float py) const { return sample(tap(x, px), tap(y, py)); }

    // One axis's part of sample(): the two texels and the fraction. Many
    // samples on a grid share them per column and per row; sample(tx, ty)
    // then gives exactly sample(px, py).
    struct Tap {
        int i0, i1;
        float f;
        bool adjacent;
        bool nan;
    };
    KV_TEXEL_INLINE static Tap tap(const KvTexAxis& axis, float p) {
        const float u = (p - 0.5f) - float(axis.origin);
        Tap t;
        if (u >= 0.0f && u < 2147483520.0f) {
            // The common case in two tests: here the floor is the truncation
            // and the fraction lies in [0, 1), as below.
            const int i = int(u);
            if (i < axis.size - 1) {
                t.i0 = i;
                t.i1 = i + 1;
                t.f = u - float(i);
                t.adjacent = true;
                t.nan = false;
                return t;
            }
        }
        return tapBeyond(axis, u);
    }
    // tap() off its common case: kept out of line, so that the inlined tap
    // stays small.
    static Tap tapBeyond(const KvTexAxis& axis, float u) {
        Tap t;
        const int i = KvTexelMath::floorToInt(u);
        t.nan = std::isnan(u);
        t.f = KvTexelMath::fractionAbove(u, i);
        if (i >= 0 && i < axis.size - 1) {
            // Both texels inside: what neighbours answers under every edge mode.
            t.i0 = i;
            t.i1 = i + 1;
            t.adjacent = true;
        } else {
            t.adjacent = axis.neighbours(i, &t.i0, &t.i1);
        }
        return t;
    }
    KV_TEXEL_INLINE W sample(const Tap& tx, const Tap& ty) const {
        // No texel lies at a NaN position under any edge mode.
        if (tx.nan || ty.nan) return toWorking(fillValue);
        if (tx.adjacent && ty.adjacent) {
            const S* r0 = row(ty.i0) + tx.i0;
            const S* r1 = row(ty.i0 + 1) + tx.i0;
            return KvTexelMath::bilerp(toWorking(r0[0]), toWorking(r0[1]), toWorking(r1[0]),
                                       toWorking(r1[1]), tx.f, ty.f);
        }
        return fromNeighbours(tx.i0, ty.i0, tx.i1, ty.i1, tx.f, ty.f);
    }

    // The border form: neighbour indices as KvTexAxis::neighbours gives them
    // (-1: no texel, read as the fill value).
    W fromNeighbours(int x0, int y0, int x1, int y1, float fx, float fy) const {
        const W fill = toWorking(fillValue);
        if (y0 < 0 && y1 < 0) return fill;
        if (x0 < 0 && x1 < 0) return fill;
        const W a = (x0 >= 0 && y0 >= 0) ? toWorking(texel(x0, y0)) : fill;
        const W b = (x1 >= 0 && y0 >= 0) ? toWorking(texel(x1, y0)) : fill;
        const W c = (x0 >= 0 && y1 >= 0) ? toWorking(texel(x0, y1)) : fill;
        const W d = (x1 >= 0 && y1 >= 0) ? toWorking(texel(x1, y1)) : fill;
        if (x0 == x1 && y0 == y1) return a;
        if (x0 == x1) return KvTexelMath::lerp(a, c, fy);
        if (y0 == y1) return KvTexelMath::lerp(a, b, fx);
        return KvTexelMath::bilerp(a, b, c, d, fx, fy);
    }

    // Bytes of a packed width x height buffer; counts above the limit of the
    // data handle raise OutOfMemory.
    static std::size_t byteCount(int width, int height) {
        const double n = double(width) * double(height) * double(sizeof(S));
        if (n > 2147483647.0) {
            throw Halden::Exceptions::OutOfMemory("unknown()", "Core/Image/include/kvTexture",
                                                  __LINE__, n, "Image allocation");
        }
        return std::size_t(width) * std::size_t(height) * sizeof(S);
    }

private:
    std::shared_ptr<const char> m_lifetime;  // made on the first request

    static int64_t clampRel(int v, const KvTexAxis& axis) {
        int64_t c = v;
        if (c < axis.origin) c = axis.origin;
        if (c > int64_t(axis.origin) + axis.size) c = int64_t(axis.origin) + axis.size;
        return c - axis.origin;
    }
};

// The border form of bilinear sampling as a free function.
template <class S, class W>
W bilinearFromNeighbours(const KvTexture<S, W>& texture, int x0, int y0, int x1, int y1, float fx,
                         float fy) {
    return texture.fromNeighbours(x0, y0, x1, y1, fx, fy);
}

// Deletes every texture of the vector, then frees the vector's storage.
template <class T>
void deleteTextureVector(std::vector<T*>& textures) {
    for (T* t : textures) delete t;
    std::vector<T*>().swap(textures);
}

// The texture types of the system.
typedef KvTexture<Halden::PixelARGB8> KvTextureARGB8;
typedef KvTexture<Halden::PixelARGB16> KvTextureARGB16;
typedef KvTexture<Halden::PixelARGBF> KvTextureARGBF;
typedef KvTexture<Halden::PixelBGRA8> KvTextureBGRA8;
typedef KvTexture<Halden::PixelSingle8> KvTextureSingle8;
typedef KvTexture<Halden::PixelSingle16> KvTextureSingle16;
typedef KvTexture<Halden::PixelSingleF> KvTextureSingleF;
typedef KvTexture<float, float> KvTextureFloat;
typedef KvTexture<unsigned char, unsigned char> KvTextureByte;
typedef KvTexture<int, int> KvTextureInt;
typedef KvTexture<GmVec2, GmVec2> KvTextureVec2;

// Free samplers of the colour textures (results in storage channel order,
// on the storage scale), used per output pixel by the lens-distortion code.
namespace KvTexSamplers {
template <class T>
inline void store(float* result, const T& w) {
    for (int k = 0; k < T::kChannels; ++k) result[k] = w.v[k];
}
}  // namespace KvTexSamplers

inline void sampleBilinearARGB8(float* result, const KvTextureARGB8& t, float px, float py) {
    KvTexSamplers::store(result, t.sample(px, py));
}
inline void sampleBilinearARGB16(float* result, const KvTextureARGB16& t, float px, float py) {
    KvTexSamplers::store(result, t.sample(px, py));
}
inline void sampleBilinearBGRA8(float* result, const KvTextureBGRA8& t, float px, float py) {
    KvTexSamplers::store(result, t.sample(px, py));
}
inline void sampleBilinearARGBF(float* result, const KvTextureARGBF& t, int x0, int y0, int x1,
                                int y1, float fx, float fy) {
    KvTexSamplers::store(result, t.fromNeighbours(x0, y0, x1, y1, fx, fy));
}
inline void bilinearFromNeighboursARGB8(float* result, const KvTextureARGB8& t, int x0, int y0,
                                        int x1, int y1, float fx, float fy) {
    KvTexSamplers::store(result, t.fromNeighbours(x0, y0, x1, y1, fx, fy));
}
inline void bilinearFromNeighboursARGB16(float* result, const KvTextureARGB16& t, int x0, int y0,
                                         int x1, int y1, float fx, float fy) {
    KvTexSamplers::store(result, t.fromNeighbours(x0, y0, x1, y1, fx, fy));
}
inline void bilinearFromNeighboursBGRA8(float* result, const KvTextureBGRA8& t, int x0, int y0,
                                        int x1, int y1, float fx, float fy) {
    KvTexSamplers::store(result, t.fromNeighbours(x0, y0, x1, y1, fx, fy));
}
inline float bilinearFromNeighboursSingle8(const KvTextureSingle8& t, int x0, int y0, int x1,
                                           int y1, float fx, float fy) {
    return t.fromNeighbours(x0, y0, x1, y1, fx, fy).value();
}
inline float bilinearFromNeighboursSingle16(const KvTextureSingle16& t, int x0, int y0, int x1,
                                            int y1, float fx, float fy) {
    return t.fromNeighbours(x0, y0, x1, y1, fx, fy).value();
}
