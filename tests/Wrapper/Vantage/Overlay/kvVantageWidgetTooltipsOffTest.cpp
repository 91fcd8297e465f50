/*
 * Renders two markers idle, then again with one hot and the other pinned, and requires the same
 * pixels both times. The test reads the environment variable but does not set it, so whoever
 * starts the process must.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "kvVantageWidgetSupport.h"
#include "kvWidgetOffscreen.h"
#include "kvWidgetSettings.h"

using namespace OverlayTest;
namespace W = Halden::Widget;

// Run with HALDEN_DISABLE_OVERLAY_TOOLTIPS present and empty: a hovered and
// a pinned marker draw exactly what idle markers draw, and pinning counts.
TEST_F(OverlayFixture, NoTooltipIsDrawnYetPinningCounts) {
    ASSERT_NE(std::getenv("HALDEN_DISABLE_OVERLAY_TOOLTIPS"), nullptr);
    ASSERT_TRUE(W::tooltipsDisabled);
    auto target = W::OffscreenTarget::create(300, 200);
    if (!target) GTEST_SKIP() << "no off-screen GL context";
    std::vector<MultiView::Camera*> list = cameras(0, 0);
    track(list, GmVec4(0, 0, 0, 1))->features.front()->setPosition(GmVec2(100.5f, 100.5f));
    track(list, GmVec4(1, 0, 0, 1))->features.front()->setPosition(GmVec2(200.5f, 100.5f));
    const W::OffscreenImage idle = target->render(*manager);

    // The idle picture has to be taken before this line, since it is the reference for the
    // comparison at the end.
    widget->marker(0)->state = W::stateHot;
    ASSERT_TRUE(target->begin());
    // One marker is hot and the other pinned, so a single picture covers both cases.
    widget->setTooltipPinned(*widget->marker(1), true);
    EXPECT_TRUE(widget->marker(1)->alwaysShowTooltip);
    EXPECT_EQ(widget->pinnedTooltipCount, 1u);
    const W::OffscreenImage marked = target->render(*manager);
    EXPECT_EQ(marked.rgba, idle.rgba);
}
