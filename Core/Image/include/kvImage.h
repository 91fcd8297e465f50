#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvAutoRef.h"
#include "kvException.h"
#include "kvMemoryHandle.h"
#include "kvPixel.h"
#include "kvRefCounter.h"
#include "kvTexture.h"

// Host-independent images: a format (Descriptor), a counted image owning one
// packed buffer of that format, the cast of an image to a texture that shares
// the buffer, and clips of images addressed by frame time.
//
//     auto_ref<Image> image(new Image(0, 0, 10, 5, 16, 2));   // 16-bit RGBA
//     KvTexture<PixelRGBA16> view;
//     image->castToTexture(&view);                            // no copy

namespace Halden {
namespace Image {

// Rectangle with exclusive x1 and y1.
struct Rect {
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;

    Rect() = default;
    Rect(std::int32_t ax0, std::int32_t ay0, std::int32_t ax1, std::int32_t ay1)
        : x0(ax0), y0(ay0), x1(ax1), y1(ay1) {}
    // 64-bit, so that extreme corners cannot overflow.
    std::int64_t width() const { return std::int64_t(x1) - x0; }
    std::int64_t height() const { return std::int64_t(y1) - y0; }
};

// The format of an image. Bit depths 8, 16 and 32 (float) have a size;
// pixel types 0 to 7 are valid, 1 = RGB, 2 = RGBA, 3 and 4 = one channel.
class Descriptor {
public:
    Descriptor() = default;
    Descriptor(const Rect& bounds, const Rect& dataWindow, std::int32_t bitDepth,
               std::int32_t pixelType)
        : bounds(bounds), dataWindow(dataWindow), bitDepth(bitDepth), pixelType(pixelType) {}
    Descriptor(const Descriptor&) = default;
    Descriptor& operator=(const Descriptor&) = default;
    virtual ~Descriptor();

    virtual void setPixelType(std::int32_t type) { pixelType = type; }
    // Data-window width x bytes per pixel (0 for an empty or inverted window).
    virtual std::int64_t rowBytes() const;

    // Throws OutOfRange "Image Pixel Type" outside 0 to 7.
    int components() const;
    int bytesPerComponent() const;
    int bytesPerPixel() const;
    std::int64_t dataBytes() const;
    int whiteValue() const;
    bool isEmpty() const;

    // The format values only (what an assignment from a descriptor takes).
    void setFormat(const Descriptor& d) {
        bounds = d.bounds;
        dataWindow = d.dataWindow;
        bitDepth = d.bitDepth;
        pixelType = d.pixelType;
    }

    Rect bounds;
    Rect dataWindow;
    std::int32_t bitDepth = 0;
    std::int32_t pixelType = 0;
};

class Image : public Descriptor, public KvRefCounter {
public:
    Image();
    explicit Image(const Descriptor& format);
    Image(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t bitDepth,
          std::int32_t pixelType);
    Image(const Rect& bounds, const Rect& dataWindow, std::int32_t bitDepth,
          std::int32_t pixelType);
    Image(const Image& other);
    ~Image() override;

    // Format and pixels (a buffer of its own).
    Image& operator=(const Image& other);
    // Format only; the buffer is replaced when the byte count changes.
    Image& operator=(const Descriptor& format);

    void allocate();
    void deallocate();

    // Address of pixel (x, y) of the data window, or null.
    void* pixelAddress(std::int32_t x, std::int32_t y) const;

    // Refused: an image changes its pixel type only with a whole descriptor.
    void setPixelType(std::int32_t type) override;

    // Lets the target texture (of the type the format fixes) show this
    // image's buffer; false, leaving the target alone, for a format without
    // a texture type, a null target, a target of another type, or an image
    // whose format names pixels it does not hold.
    bool castToTexture(KvTexIndexer* target) const;

    // The cast for one texture type. Throws WrongType when the bytes per
    // pixel differ from the texture's.
    template <class T>
    void castTo(T* texture) const;

    const auto_ref<Memory::Handle>& handle() const { return m_handle; }
    void* data() const { return m_data; }
    std::uint64_t byteCount() const { return m_byteCount; }

private:
    std::int64_t formatBytes() const;

    auto_ref<Memory::Handle> m_handle;
    void* m_data = nullptr;
    std::uint64_t m_byteCount = 0;
};

template <class T>
void Image::castTo(T* texture) const {
    if (std::size_t(bytesPerPixel()) != sizeof(typename T::Storage)) {
        throw Exceptions::WrongType("unknown()", "Core/Image/include/kvImage", __LINE__,
                                    "Image to Texture casting", "a different pixel type");
    }
    auto_ref<Memory::Handle> keep = m_handle;
    texture->clear();
    const bool hasPixels = keep && m_data;
    const int w = hasPixels ? int(dataWindow.width()) : 0;
    const int h = hasPixels ? int(dataWindow.height()) : 0;
    texture->x.setSize(w);
    texture->y.setSize(h);
    const std::ptrdiff_t stride = std::ptrdiff_t(w) * std::ptrdiff_t(sizeof(typename T::Storage));
    texture->setBuffer(keep, hasPixels ? static_cast<typename T::Storage*>(m_data) : nullptr,
                       stride);
    texture->setOrigin(dataWindow.x0, dataWindow.y0);
    texture->x.start = dataWindow.x0;
    texture->y.start = dataWindow.y0;
}

// The texture types of the cast, by bit depth and pixel type.
typedef KvTexture<PixelRGB8> TextureRGB8;
typedef KvTexture<PixelRGBA8> TextureRGBA8;
typedef KvTexture<PixelSingle8> TextureSingle8;
typedef KvTexture<PixelRGB16> TextureRGB16;
typedef KvTexture<PixelRGBA16> TextureRGBA16;
typedef KvTexture<PixelSingle16Full> TextureSingle16;
typedef KvTexture<PixelRGBF> TextureRGBF;
typedef KvTexture<PixelRGBAF> TextureRGBAF;
typedef KvTexture<PixelSingleF> TextureSingleF;

// A named sequence of images of one bit depth and pixel type, by frame.
class ClipI : public KvRefCounter {
public:
    ClipI(const std::string& name, std::int32_t bitDepth, std::int32_t pixelType)
        : name(name), bitDepth(bitDepth), pixelType(pixelType) {}
    ~ClipI() override;

    virtual void setBitDepth(std::int32_t depth) { bitDepth = depth; }
    virtual void setPixelType(std::int32_t type) { pixelType = type; }
    virtual double frameCount() const = 0;
    virtual double firstFrame() const = 0;
    // A new reference to the image at that time, or null.
    virtual auto_ref<Image> imageAt(double time) const = 0;
    // The format of the image at that time, or all zero.
    virtual Descriptor descriptorAt(double time) const = 0;

    std::string name;
    std::int32_t bitDepth;
    std::int32_t pixelType;
};

class ClipOfImages : public ClipI {
public:
    ClipOfImages(const std::string& name, std::int32_t bitDepth, std::int32_t pixelType)
        : ClipI(name, bitDepth, pixelType) {}
    ~ClipOfImages() override;

    // Throws NullPointer for a null reference and WrongType for an image of
    // another bit depth or pixel type; the clip is then unchanged.
    void addImage(const auto_ref<Image>& image);

    double frameCount() const override { return double(images.size()); }
    double firstFrame() const override { return double(startFrame); }
    auto_ref<Image> imageAt(double time) const override;
    Descriptor descriptorAt(double time) const override;

    std::vector<auto_ref<Image>> images;
    std::int32_t startFrame = 0;

private:
    // Index into images, or -1 when the time lies outside the clip.
    std::int64_t indexAt(double time) const;
};

}  // namespace Image
}  // namespace Halden
