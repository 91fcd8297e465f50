#pragma once

// Reader of uncompressed 24- and 32-bit BMP files (the About picture's
// image). Anything else, a truncated file or one past the size bounds is
// refused before pixels are allocated.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Halden::Platform {

struct BmpImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // top-down rows, straight alpha
};

constexpr int kBmpMaxSide = 16384;
constexpr std::uint64_t kBmpMaxPixels = 64ull << 20;

// False with the reason in error (when given).
bool decodeBmp(const std::uint8_t* data, std::size_t size, BmpImage& image,
               std::string* error = nullptr);
bool readBmp(const std::string& path, BmpImage& image, std::string* error = nullptr);

}  // namespace Halden::Platform
