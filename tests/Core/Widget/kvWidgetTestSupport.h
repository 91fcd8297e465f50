#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "kvGmBox.h"
#include "kvWidget.h"
#include "kvWidgetHost.h"
#include "kvWidgetOffscreen.h"

namespace WidgetTest {

using Halden::Widget::OffscreenImage;
using Halden::Widget::OffscreenTarget;
using PlainWidget = Halden::Widget::Widget;
using Pixel = std::array<std::uint8_t, 4>;

// A target of that size, current and cleared; the test is skipped without GL.
#define WIDGET_TARGET(var, w, h)                              \
    auto var = Halden::Widget::OffscreenTarget::create(w, h); \
    if (!var) GTEST_SKIP() << "no off-screen GL context";     \
    ASSERT_TRUE(var->begin())

// Pixels of the image inside [x0, x1) x [y0, y1) that satisfy the test.
inline int countPixels(const OffscreenImage& image, int x0, int y0, int x1, int y1,
                       const std::function<bool(const Pixel&)>& test) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (test(image.at(x, y))) ++n;
    return n;
}

inline bool isDark(const Pixel& p) {
    return p[3] > 0 && p[0] < 64 && p[1] < 64 && p[2] < 64;
}
inline bool isBright(const Pixel& p) {
    return p[3] > 0 && p[0] > 200 && p[1] > 200 && p[2] > 200;
}
inline bool isClear(const Pixel& p) {
    return p[3] == 0;
}

// A widget that fills a box in its own colour and counts what is asked of it.
class BoxWidget : public Halden::Widget::Widget {
public:
    BoxWidget(const std::string& name, GmBox2 box, int32_t answer = 1)
        : Widget(name), box(box), answer(answer) {}
    int32_t hitTest(GmVec2 p, GmVec2) override {
        ++hits;
        return box.contains(p) ? answer : 0;
    }
    void reset() override { ++resets; }
    void penDown(GmVec2) override { ++downs; }
    void penUp(GmVec2) override { ++ups; }
    void penDrag(GmVec2) override { ++drags; }
    void draw() override;
    void update() override { ++updates; }

    GmBox2 box;
    int32_t answer;
    int hits = 0, resets = 0, downs = 0, ups = 0, drags = 0, draws = 0, updates = 0;
};

// Counts redraw requests.
class FakeHost : public Halden::Widget::HostI {
public:
    void requestRedraw() override { ++redraws; }
    bool getViewport(float out[3]) override {
        out[0] = out[1] = out[2] = 7.0f;
        return true;
    }
    int redraws = 0;
};

}  // namespace WidgetTest
