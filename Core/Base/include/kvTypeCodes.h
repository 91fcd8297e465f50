#pragma once

#include <cstdint>

namespace Halden {

// Value-type codes. They tag the values carried by exceptions and name value
// kinds in the type tables; the numbers are fixed.
namespace Type {

enum Code : std::int32_t {
    eUnknown = 0,
    eBool = 1,
    eDouble = 2,
    eFloat = 3,
    eInteger = 4,
    eRGB = 5,
    eRGBA = 6,
    eChar = 7,
    eString = 8,
    eStdString = 9,
    eScale = 10,
    eAngle = 11,
    eColourGradient = 12,
    eFloat2D = 13,
    eFloat3D = 14,
    eFloat4D = 15,
    eDouble2D = 16,
    eDouble3D = 17,
    eDouble4D = 18,
};

}  // namespace Type
}  // namespace Halden
