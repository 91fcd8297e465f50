/*
 * Checks that a pinned tooltip leaves a cleared target untouched when the environment variable is
 * present.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "kvWidget.h"
#include "kvWidgetManager.h"
#include "kvWidgetSettings.h"
#include "kvWidgetTestSupport.h"

using namespace Halden;
using namespace Halden::Widget;
using namespace WidgetTest;

// Run with HALDEN_DISABLE_OVERLAY_TOOLTIPS present, empty or "0".
TEST(TooltipsDisabled, NoTooltipIsDrawnWhateverTheValue) {
    // getenv returns a non-null pointer for an empty value too, so this asks for presence, not for
    // a particular value.
    ASSERT_NE(std::getenv("HALDEN_DISABLE_OVERLAY_TOOLTIPS"), nullptr);
    EXPECT_TRUE(tooltipsDisabled);
    WIDGET_TARGET(target, 100, 100);
    Manager manager;
    auto_ref<PlainWidget> w(new PlainWidget("w"));
    manager.addChild(w);
    w->tooltip = "pinned";
    w->alwaysShowTooltip = true;
    manager.penPosition = GmVec2(20, 60);
    w->drawTooltip();
    EXPECT_EQ(countPixels(target->read(), 0, 0, 100, 100, isClear), 100 * 100);
}
