#include <gtest/gtest.h>

#include "kvClipRenderer.h"

using namespace Halden::ClipRender;

TEST(ClipRenderer, RendersAFrame) {
    ClipSettings s;
    s.width = 64;
    s.height = 36;
    s.frames = 2;
    const ClipRenderer renderer(s);
    std::vector<float> rgb;
    renderer.renderFrame(1, rgb);
    EXPECT_EQ(rgb.size(), size_t(64 * 36 * 3));
}
