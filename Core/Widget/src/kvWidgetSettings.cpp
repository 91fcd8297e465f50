#include "kvWidgetSettings.h"

#include "kvString.h"

namespace Halden::Widget {

namespace {
bool readTooltipSwitch() {
    std::string value;
    return getEnv("HALDEN_DISABLE_OVERLAY_TOOLTIPS", value);
}
}  // namespace

const bool tooltipsDisabled = readTooltipSwitch();
const GmVec2 markerShadowOffset(0.75f, -0.75f);
const Rgba labelColour = {1.0f, 1.0f, 1.0f, 1.0f};

}  // namespace Halden::Widget
