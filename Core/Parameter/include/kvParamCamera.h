#pragma once

#include <cstdint>

#include "kvCamera.h"

namespace Halden {

// The light record held by the light parameter and passed whole.
struct LightValue {
    std::int32_t type = 0;  // 0 none, 1 infinite, 2 local, 3 host
    float direction[3] = {1.0f, 1.0f, 1.0f};
    float distance = 1.0f;
    float position[2] = {0.5f, 0.5f};  // normalised, as a Pos2D
    float extra[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

static_assert(sizeof(LightValue) == 44, "LightValue is eleven 32-bit fields");

}  // namespace Halden
