#pragma once

#include <array>

#include "kvGmVec.h"

namespace Halden::Widget {

// RGBA, each from 0 to 1.
using Rgba = std::array<float, 4>;

// Process-wide values fixed while the program loads.
// True when HALDEN_DISABLE_OVERLAY_TOOLTIPS exists, whatever its value: no
// overlay tooltip is drawn then. Read once; later changes of the environment
// have no effect.
extern const bool tooltipsDisabled;
// The feature marker's shadow pass is drawn displaced by this, in opaque black.
extern const GmVec2 markerShadowOffset;
// The colour of the feature marker's label text.
extern const Rgba labelColour;

}  // namespace Halden::Widget
