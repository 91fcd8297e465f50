/*
 * Turns an image format (bit depth, pixel type, data window) into byte sizes and gives Image a
 * pixel block to match. Rows lie one after another without padding. m_data is a bare pointer into
 * the block that m_handle holds, so the two are set and dropped together with m_byteCount. The
 * assignments compare formatBytes with m_byteCount to decide whether the present block still fits.
 */
#include <algorithm>
#include <cstring>

#include "kvImage.h"

namespace Halden {
namespace Image {

namespace {

const char* const kSource = "Core/Image/src/kvImage";

// Extents below 0 hold no pixels.
std::int64_t extent(std::int64_t n) {
    return n > 0 ? n : 0;
}

}  // namespace

// ---- Descriptor ------------------------------------------------------------

Descriptor::~Descriptor() {}

// Types 0 and 5 to 7 are accepted but have no components, so their byte sizes come out as 0; a
// type outside 0 to 7 throws, also from the size methods that call this.
int Descriptor::components() const {
    switch (pixelType) {
        case 0:
            return 0;
        case 1:
            return 3;
        case 2:
            return 4;
        case 3:
        case 4:
            return 1;
        case 5:
        case 6:
        case 7:
            return 0;
        default:
            throw Exceptions::OutOfRange("unknown()", kSource, __LINE__, "Image Pixel Type");
    }
}

// An unlisted depth gives 0, which makes the sizes 0 and lets allocate return without a block.
int Descriptor::bytesPerComponent() const {
    switch (bitDepth) {
        case 8:
            return 1;
        case 16:
            return 2;
        case 32:
            return 4;
        default:
            return 0;
    }
}

int Descriptor::bytesPerPixel() const {
    return bytesPerComponent() * components();
}

std::int64_t Descriptor::rowBytes() const {
    return extent(dataWindow.width()) * bytesPerPixel();
}

std::int64_t Descriptor::dataBytes() const {
    return extent(dataWindow.width()) * extent(dataWindow.height()) * bytesPerPixel();
}

int Descriptor::whiteValue() const {
    switch (bitDepth) {
        case 8:
            return 255;
        case 16:
            return 65535;
        case 32:
            return 1;
        default:
            return 0;
    }
}

// Looks at the format alone, not at m_data. Depth 0 and type 0 pass the checks, so false does not
// promise that there are pixels.
bool Descriptor::isEmpty() const {
    if (bitDepth < 0 || bitDepth > 32) return true;
    if (pixelType < 0 || pixelType > 7) return true;
    return bounds.width() < 1 || bounds.height() < 1 || dataWindow.width() < 1 ||
           dataWindow.height() < 1;
}

// ---- Image -----------------------------------------------------------------

Image::Image() {}

Image::Image(const Descriptor& format) : Descriptor(format) {
    allocate();
}

Image::Image(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t depth,
             std::int32_t type)
    : Descriptor(Rect(x0, y0, x1, y1), Rect(x0, y0, x1, y1), depth, type) {
    allocate();
}

Image::Image(const Rect& b, const Rect& window, std::int32_t depth, std::int32_t type)
    : Descriptor(b, window, depth, type) {
    allocate();
}

Image::Image(const Image& other) : Descriptor(), KvRefCounter() {
    *this = other;
}

Image::~Image() {
    m_data = nullptr;
    m_byteCount = 0;
    m_handle.reset();
}

std::int64_t Image::formatBytes() const {
    return std::int64_t(bytesPerComponent()) * components() * extent(dataWindow.width()) *
           extent(dataWindow.height());
}

void Image::deallocate() {
    m_data = nullptr;
    m_byteCount = 0;
    m_handle.reset();
}

// The old block is let go before the new one is requested, so the image need not hold both. If
// DataHandle throws, the image keeps its format but has no pixels.
void Image::allocate() {
    deallocate();
    const std::int64_t bytes = formatBytes();
    if (bytes <= 0) return;
    auto_ref<Memory::Handle> handle(new DataHandle(std::size_t(bytes)));
    m_handle = handle;
    m_data = m_handle->data();
    m_byteCount = std::uint64_t(bytes);
}

Image& Image::operator=(const Descriptor& format) {
    if (static_cast<const Descriptor*>(this) == &format) return *this;
    setFormat(format);
    // A block of the right byte count is kept with its old contents: going from 100 x 50 to 200 x
    // 25 at 4 bytes per pixel needs 20000 bytes both times.
    if (std::uint64_t(formatBytes()) != m_byteCount || (m_byteCount > 0 && !m_data)) allocate();
    return *this;
}

Image& Image::operator=(const Image& other) {
    if (this == &other) return *this;
    setFormat(other);
    if (!other.m_data) {
        // Nothing to copy: the copy is as empty as its source.
        deallocate();
        return *this;
    }
    if (std::uint64_t(formatBytes()) != m_byteCount || !m_data) allocate();
    // The smaller count keeps the copy inside both blocks. It is 0 when the format yields no
    // bytes, and then m_data is null and must not reach memmove.
    const std::uint64_t n = std::min(m_byteCount, other.m_byteCount);
    if (n > 0) std::memmove(m_data, other.m_data, std::size_t(n));
    return *this;
}

void* Image::pixelAddress(std::int32_t x, std::int32_t y) const {
    if (!m_data) return nullptr;
    const int bpp = bytesPerPixel();
    if (bpp == 0) return nullptr;
    if (x < dataWindow.x0 || x >= dataWindow.x1 || y < dataWindow.y0 || y >= dataWindow.y1)
        return nullptr;
    // Worked out in 64 bits from the window's corner: with x0 = 10, y0 = 5 and width 100, pixel
    // (12, 7) has index 2 + 100 * 2 = 202, or byte 808 at 4 bytes per pixel.
    const std::int64_t index =
        (std::int64_t(x) - dataWindow.x0) + dataWindow.width() * (std::int64_t(y) - dataWindow.y0);
    return static_cast<char*>(m_data) + index * bpp;
}

void Image::setPixelType(std::int32_t) {
    throw Exceptions::IllegalFunction("unknown()", kSource, __LINE__);
}

namespace {

// The dynamic_cast is the type check: a target of another class is left untouched and gives false.
template <class T>
bool castIf(const Image& image, KvTexIndexer* target) {
    T* texture = dynamic_cast<T*>(target);
    if (!texture) return false;
    image.castTo(texture);
    return true;
}

}  // namespace

bool Image::castToTexture(KvTexIndexer* target) const {
    if (bitDepth == 0 || pixelType == 0) return false;
    if (!target) return false;
    // Types 3 and 4 both have one component, so they share the single-channel textures.
    const int kind = pixelType == 4 ? 3 : pixelType;
    if (kind < 1 || kind > 3) return false;
    if (bitDepth != 8 && bitDepth != 16 && bitDepth != 32) return false;
    // A format that names pixels the image does not hold (after deallocate)
    // would give a texture with sizes but no memory.
    if (dataBytes() > 0 && !m_data) return false;
    // The target's class must match both depth and kind: a 16-bit image of type 2 goes into a
    // TextureRGBA16 and is refused by a TextureRGBA8.
    switch (bitDepth) {
        case 8:
            return kind == 1   ? castIf<TextureRGB8>(*this, target)
                   : kind == 2 ? castIf<TextureRGBA8>(*this, target)
                               : castIf<TextureSingle8>(*this, target);
        case 16:
            return kind == 1   ? castIf<TextureRGB16>(*this, target)
                   : kind == 2 ? castIf<TextureRGBA16>(*this, target)
                               : castIf<TextureSingle16>(*this, target);
        default:
            return kind == 1   ? castIf<TextureRGBF>(*this, target)
                   : kind == 2 ? castIf<TextureRGBAF>(*this, target)
                               : castIf<TextureSingleF>(*this, target);
    }
}

}  // namespace Image
}  // namespace Halden
