/*
 * Keeps a run of images of one bit depth and pixel type and finds the one for a given time.
 * imageAt and descriptorAt both go through indexAt, where -1 means no image.
 */
#include <cmath>

#include "kvImage.h"

namespace Halden {
namespace Image {

namespace {

const char* const kSource = "Core/Image/src/kvImage";
const char* const kAdding = "Adding image to Halden::Image::ClipOfImages";

}  // namespace

ClipI::~ClipI() {}

ClipOfImages::~ClipOfImages() {}

void ClipOfImages::addImage(const auto_ref<Image>& image) {
    if (!image) throw Exceptions::NullPointer("unknown()", kSource, __LINE__, kAdding);
    if (image->bitDepth != bitDepth || image->pixelType != pixelType) {
        throw Exceptions::WrongType("unknown()", kSource, __LINE__, kAdding,
                                    "incompatable pixel types");
    }
    images.push_back(image);
}

std::int64_t ClipOfImages::indexAt(double time) const {
    if (!(time == time)) return -1;
    // Truncation goes towards zero: with startFrame 0, both -0.5 and 0.9 give image 0.
    const double t = std::trunc(time);
    // Stops infinities and huge times before the cast to an integer, which would be undefined for
    // them.
    if (t < -2147483648.0 || t > 2147483647.0) return -1;
    const std::int64_t index = std::int64_t(t) - startFrame;
    if (index < 0 || index >= std::int64_t(images.size())) return -1;
    return index;
}

auto_ref<Image> ClipOfImages::imageAt(double time) const {
    const std::int64_t i = indexAt(time);
    if (i < 0) return auto_ref<Image>();
    return images[std::size_t(i)];
}

Descriptor ClipOfImages::descriptorAt(double time) const {
    const std::int64_t i = indexAt(time);
    Descriptor d;
    if (i >= 0) d.setFormat(*images[std::size_t(i)]);
    return d;
}

}  // namespace Image
}  // namespace Halden
