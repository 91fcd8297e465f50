#pragma once

// The overlay widget's tests: an effect on a param-storage fake host with an
// empty store, its composition-window manager and widget, and small scene
// builders with features placed at a known reprojection error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvFakeHost.h"
#include "kvFeature.h"
#include "kvFeatureMarker.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageSceneFixture.h"
#include "kvVantageTestSupport.h"
#include "kvVantageWidget.h"
#include "kvWidgetManager.h"

namespace OverlayTest {

namespace MultiView = Halden::MultiView;
using Halden::auto_ref;
using Halden::VantageWidget;
using Halden::Vantage::VantageEffect;

class OverlayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        host.description = Halden::Test::aeHostDescription();
        host.interfaceMajor = 13;
        host.interfaceMinor = 9;
        host.strings["serialData"] = "0";
        host.strings["serialDataVersion"] = "0";
        host.bools["previewFeatures"] = true;
        // Out of the way unless a test sets them.
        host.doubles["maxTrackDistanceTh"] = 1e6;
        host.doubles["maxSolvePerTrackErrorTh"] = 1e6;
        host.doubles["maxSolvePerFrameErrorTh"] = 1e6;
        effect->setHost(&host);
        testing::internal::CaptureStderr();
        effect->dataStore();
        testing::internal::GetCapturedStderr();
        manager = effect->createOverlayManager(0);
        widget = dynamic_cast<VantageWidget*>(effect->overlayWidget.get());
        ASSERT_NE(widget, nullptr);
    }
    void TearDown() override { effect->setHost(nullptr); }

    MultiView::Scene& scene() { return effect->dataStore().scene; }

    // View-0 cameras on frames first..last (solved when asked).
    std::vector<MultiView::Camera*> cameras(int first, int last, bool solved = true) {
        std::vector<MultiView::Camera*> out;
        for (int f = first; f <= last; ++f) {
            MultiView::Camera* c = scene().findCamera(0, f);
            out.push_back(c ? c : VantageTest::addKnownCamera(scene(), f, solved));
        }
        return out;
    }

    // A track on the cameras with its point at X; each feature lies dx
    // pixels right of the projection (the first listed camera's by dxFirst).
    MultiView::FeatureTrack* track(const std::vector<MultiView::Camera*>& list, const GmVec4& X,
                                   bool withPoint = true, double dx = 0.0, double dxFirst = 0.0) {
        MultiView::FeatureTrack* t = VantageTest::addKnownTrack(scene(), list, X, withPoint);
        bool first = true;
        for (MultiView::Feature* f : t->features) {
            const double shift = first ? dxFirst : dx;
            first = false;
            f->setPosition(GmVec2(float(f->position.x + shift), f->position.y));
        }
        return t;
    }

    Halden::Widget::Feature* marker(int index) { return widget->marker(index); }

    auto_ref<Halden::Wrapper::EffectI> made =
        Halden::Vantage::createVantageEffectFactory()->createEffect(
            Halden::Test::aeHostDescription(), Halden::Wrapper::eContextMultiInput);
    VantageEffect* effect = dynamic_cast<VantageEffect*>(made.get());
    Halden::Test::FakeHost host;
    Halden::Widget::Manager* manager = nullptr;
    VantageWidget* widget = nullptr;
};

inline std::vector<std::string> childNames(const Halden::Widget::Container& c) {
    std::vector<std::string> names;
    for (const auto_ref<Halden::Widget::Widget>& child : c.children) names.push_back(child->name);
    return names;
}

}  // namespace OverlayTest
