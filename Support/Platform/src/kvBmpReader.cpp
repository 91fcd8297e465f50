/*
 * Turns an uncompressed 24- or 32-bit BMP into top-down RGBA rows. readBmp loads the whole file
 * after a size check and passes the bytes to decodeBmp, which validates the headers before it
 * allocates or touches pixels. Both clear the image first, so a refused input leaves it empty,
 * with the reason in error when the caller gave one.
 */
#include "kvBmpReader.h"

#include <fstream>
#include <iterator>

namespace Halden::Platform {

namespace {

// Builds the little-endian value byte by byte, so neither alignment nor host byte order matters:
// 28 00 00 00 reads as 40. Each byte is widened before its shift, as a top byte of 0x80 or more
// would not fit a signed int.
std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint16_t u16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}

// Returns false so that a check can report and leave in one statement.
bool fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

}  // namespace

bool decodeBmp(const std::uint8_t* data, std::size_t size, BmpImage& image, std::string* error) {
    image = BmpImage{};
    if (!data || size < 14 + 40) return fail(error, "too short for a BMP file");
    if (data[0] != 'B' || data[1] != 'M') return fail(error, "not a BMP file");
    const std::uint32_t offset = u32(data + 10);
    const std::uint32_t header = u32(data + 14);
    // With this check, a header of at least 52 bytes guarantees that the three colour masks read
    // below, bytes 54 to 65, lie inside the data.
    if (header < 40 || header > size - 14) return fail(error, "unsupported BMP header");
    const std::int32_t width = std::int32_t(u32(data + 18));
    const std::int32_t rawHeight = std::int32_t(u32(data + 22));
    const std::uint16_t planes = u16(data + 26);
    const std::uint16_t bits = u16(data + 28);
    const std::uint32_t compression = u32(data + 30);
    if (planes != 1 || (bits != 24 && bits != 32)) return fail(error, "not a 24- or 32-bit BMP");
    // Bit fields are accepted only in the plain B, G, R(, A) byte order.
    bool plainFields = compression == 0;
    if (compression == 3 && bits == 32 && header >= 52)
        plainFields = u32(data + 54) == 0x00ff0000u && u32(data + 58) == 0x0000ff00u &&
                      u32(data + 62) == 0x000000ffu;
    if (!plainFields) return fail(error, "compressed BMP");
    if (rawHeight == INT32_MIN) return fail(error, "bad BMP size");
    // A negative height marks rows stored from the top; a positive one, rows stored from the
    // bottom.
    const bool topDown = rawHeight < 0;
    const std::int64_t height = topDown ? -std::int64_t(rawHeight) : rawHeight;
    if (width <= 0 || height <= 0 || width > kBmpMaxSide || height > kBmpMaxSide ||
        std::uint64_t(width) * std::uint64_t(height) > kBmpMaxPixels)
        return fail(error, "BMP size out of bounds");
    // Rows are padded to four bytes: 3 pixels of 24 bits give (72 + 31) / 32 * 4 = 12 bytes for 9
    // used.
    const std::uint64_t stride = (std::uint64_t(width) * bits + 31) / 32 * 4;
    // Pixels may not start inside the headers, and the last row must have its padding too.
    if (offset < 14 + header || std::uint64_t(offset) + stride * std::uint64_t(height) > size)
        return fail(error, "truncated BMP file");

    image.width = width;
    image.height = int(height);
    image.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
    const int step = bits / 8;
    // One non-zero alpha byte is enough to keep the whole channel as stored, zeros included.
    bool anyAlpha = false;
    for (std::int64_t y = 0; y < height; ++y) {
        // In a bottom-up file of 4 rows, output row 0 comes from stored row 3.
        const std::uint8_t* row =
            data + offset + stride * std::uint64_t(topDown ? y : height - 1 - y);
        std::uint8_t* out = &image.rgba[std::size_t(y) * std::size_t(width) * 4];
        for (std::int32_t x = 0; x < width; ++x, row += step, out += 4) {
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
            out[3] = step == 4 ? row[3] : 255;
            anyAlpha = anyAlpha || (step == 4 && row[3] != 0);
        }
    }
    // Writers that leave the fourth byte unused fill it with zeros: opaque.
    if (bits == 32 && !anyAlpha)
        for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    return true;
}

bool readBmp(const std::string& path, BmpImage& image, std::string* error) {
    image = BmpImage{};
    // Opened at the end, so that tellg gives the length, which is checked before the buffer is
    // allocated.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return fail(error, "cannot open the file");
    const std::streamoff length = in.tellg();
    // The largest image the bounds allow, with its headers.
    if (length < 0 || std::uint64_t(length) > kBmpMaxPixels * 4 + 65536)
        return fail(error, "file too large for a BMP image");
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), length))
        return fail(error, "cannot read the file");
    return decodeBmp(bytes.data(), bytes.size(), image, error);
}

}  // namespace Halden::Platform
