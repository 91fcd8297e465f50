#pragma once

#include <cstdint>
#include <string>

namespace Halden {
namespace Wrapper {

// The image planes an effect produces and a clip supplies. The motion-vector
// and disparity planes come in pairs and are always set together.
typedef std::uint64_t PlaneMask;
enum PlaneBits : PlaneMask {
    ePlaneMain = 1,
    ePlaneMask = 2,
    ePlaneMotionVectors = 12,
    ePlaneDisparity = 48,
};

// The planes of one word of a planes attribute ("main", "chromatic", "mask",
// "movec", "motionvector", "disparity"); false for any other word.
inline bool planeBitsOfWord(const std::string& word, PlaneMask& bits) {
    if (word == "main" || word == "chromatic") {
        bits = ePlaneMain;
    } else if (word == "mask") {
        bits = ePlaneMask;
    } else if (word == "movec" || word == "motionvector") {
        bits = ePlaneMotionVectors;
    } else if (word == "disparity") {
        bits = ePlaneDisparity;
    } else {
        return false;
    }
    return true;
}

// The situations an effect can be created in. After Effects always creates
// its instances in eContextMultiInput.
enum Context : std::int32_t {
    eContextNone = 0,
    eContextGenerator = 1,
    eContextFilter = 2,
    eContextRetimer = 3,
    eContextMultiInput = 4,
    eContextTransition = 5,
};

// Field rendering of an effect and of a clip.
enum FieldMode : std::int32_t {
    eClipFieldExtractBoth = 0,
    eClipFieldExtractSingle = 1,
    eClipFieldExtractDouble = 2,
};

// Component codes of a pixel format; the host's images are always eRGBA,
// the four-channel ARGB layout.
enum ComponentCode : std::int32_t {
    eComponentNone = 0,
    eComponentRGB = 1,
    eComponentRGBA = 2,
    eComponentA = 3,
    eComponentLuminance = 4,
    eComponentSingle = 5,
    eComponent2DFloat = 6,
};

// A pixel format: the component code in the low 32 bits and the bits per
// channel (8, 16, 32; 0 for none of them) in the high 32 bits.
typedef std::uint64_t PixelFormat;

inline PixelFormat makePixelFormat(std::int32_t components, std::int32_t bits) {
    return PixelFormat(std::uint32_t(components)) | (PixelFormat(std::uint32_t(bits)) << 32);
}
inline std::int32_t pixelFormatComponents(PixelFormat format) {
    return std::int32_t(std::uint32_t(format & 0xffffffffu));
}
inline std::int32_t pixelFormatBits(PixelFormat format) {
    return std::int32_t(std::uint32_t(format >> 32));
}

// "RGBA 16 bit"; an unknown component code reads "Unknown Component".
std::string pixelFormatText(PixelFormat format);

}  // namespace Wrapper
}  // namespace Halden
