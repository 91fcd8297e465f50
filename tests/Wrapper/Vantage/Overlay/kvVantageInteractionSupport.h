#pragma once

// The overlay interaction tests' scene: four solved frames, six tracks with
// points in two rows of three markers on frame 0 (row one y = -1, row two
// y = +1), per-track errors 0.105 .. 0.605 px, distances 1.5 .. 6.5, a
// composition with an active camera, and pen gestures through the manager.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvContextMenu.h"
#include "kvFakeAESpecific.h"
#include "kvVantageWidgetSupport.h"

namespace OverlayTest {

// Public: the table-driven tests check through free functions.
class InteractionFixture : public OverlayFixture {
public:
    void SetUp() override {
        OverlayFixture::SetUp();
        ae = &host.useAESpecific();
        Halden::Test::FakeAESpecific::Layer& cam = ae->addLayer("Cam", "Camera");
        cam.hasCamera3D = true;
        ae->activeCamera = "Cam";
        host.layerRangeCode = 2;
        host.layerFirst = 0.0;
        host.layerLast = 3.0;
        list = cameras(0, 3);
        const GmVec4 points[6] = {{-1.5f, -1.0f, 0.0f, 1.0f}, {-0.5f, -1.0f, 0.2f, 1.0f},
                                  {0.5f, -1.0f, -0.1f, 1.0f}, {-1.0f, 1.0f, 0.3f, 1.0f},
                                  {0.0f, 1.0f, 0.0f, 1.0f},   {1.0f, 1.0f, -0.2f, 1.0f}};
        for (int i = 0; i < 6; ++i) {
            const double dx = 0.1 * (i + 1) + 0.005;
            MultiView::FeatureTrack* t = track(list, points[i], true, dx, dx);
            t->point->solved = true;
            t->getFeature(list[0])->trackDistance = 1.5 + i;
            tracks.push_back(t);
        }
        host.currentFrame = 0.0;
        widget->refresh(false, false);
    }
    void TearDown() override {
        Halden::Widget::ContextMenu::menuOpen = false;
        Halden::Widget::ContextMenu::openSubmenu.clear();
        OverlayFixture::TearDown();
    }

    void select(const std::vector<int>& indices) {
        for (int i = 0; i < 6; ++i)
            marker(i)->selected = std::find(indices.begin(), indices.end(), i) != indices.end();
    }
    std::vector<std::int32_t> selection() { return widget->selectedFeatureIndices(); }
    using OverlayFixture::cameras;
    using OverlayFixture::effect;
    using OverlayFixture::host;
    using OverlayFixture::manager;
    using OverlayFixture::marker;
    using OverlayFixture::scene;
    using OverlayFixture::track;
    using OverlayFixture::widget;
    GmVec2 at(int index) { return marker(index)->position(); }

    // Pen gestures as the host adaptor hands them on; the modifier word is
    // the host's for the whole gesture. The printed modifiers are returned.
    std::string click(GmVec2 p, std::int32_t mods = 0, int drags = 0) {
        host.eventModifiers = mods;
        testing::internal::CaptureStderr();
        manager->penMotion(p);
        manager->penDown();
        for (int i = 0; i < drags; ++i) manager->penMotion(p);
        manager->penUp();
        return testing::internal::GetCapturedStderr();
    }
    std::string drag(const std::vector<GmVec2>& path, std::int32_t mods = 0) {
        host.eventModifiers = mods;
        testing::internal::CaptureStderr();
        manager->penMotion(path.front());
        manager->penDown();
        for (std::size_t i = 1; i < path.size(); ++i) manager->penMotion(path[i]);
        manager->penUp();
        return testing::internal::GetCapturedStderr();
    }

    // The names of the string parameters written since the log had n entries.
    std::vector<std::string> stringWrites(std::size_t n) const {
        std::vector<std::string> out;
        for (std::size_t i = n; i < host.log.size(); ++i) {
            const std::string& e = host.log[i];
            if (e.rfind("setStringParam ", 0) != 0) continue;
            const std::size_t start = std::string("setStringParam ").size();
            out.push_back(e.substr(start, e.find(' ', start) - start));
        }
        return out;
    }
    bool logged(const std::string& entry, std::size_t from = 0) const {
        return std::find(host.log.begin() + std::ptrdiff_t(from), host.log.end(), entry) !=
               host.log.end();
    }

    Halden::Test::FakeAESpecific* ae = nullptr;
    std::vector<MultiView::Camera*> list;
    std::vector<MultiView::FeatureTrack*> tracks;
};

}  // namespace OverlayTest
