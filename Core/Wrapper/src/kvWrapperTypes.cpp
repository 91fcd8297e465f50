#include "kvWrapperTypes.h"

namespace Halden {
namespace Wrapper {

std::string pixelFormatText(PixelFormat format) {
    const char* component = nullptr;
    switch (pixelFormatComponents(format)) {
        case eComponentRGB:
            component = "RGB";
            break;
        case eComponentRGBA:
            component = "RGBA";
            break;
        case eComponentA:
            component = "A";
            break;
        case eComponentLuminance:
            component = "Luminance";
            break;
        case eComponentSingle:
            component = "Single";
            break;
        case eComponent2DFloat:
            component = "2D float";
            break;
        default:
            return "Unknown Component";
    }
    return std::string(component) + " " + std::to_string(pixelFormatBits(format)) + " bit";
}

}  // namespace Wrapper
}  // namespace Halden
