#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvVantageWidgetSupport.h"

using namespace OverlayTest;
using Halden::Vantage::Render3DFeatureData;

namespace {

int countOf(const Halden::Test::FakeHost& host, const std::string& prefix) {
    int n = 0;
    for (const std::string& entry : host.log)
        if (entry.rfind(prefix, 0) == 0) ++n;
    return n;
}

}  // namespace

// The 3D view's cache is the overlay's markers: id from the name, position,
// selection; the switch to 3D writes it only when that changed.
TEST_F(OverlayFixture, TheRenderFeatureCacheIsCollectedFromTheMarkers) {
    std::vector<MultiView::Camera*> list = cameras(0, 3);
    track(list, GmVec4(0.0f, 0.0f, 0.0f, 1.0f));
    track(list, GmVec4(0.5f, 0.25f, 0.0f, 1.0f));
    track(list, GmVec4(-0.5f, 0.5f, 0.0f, 1.0f));
    host.currentFrame = 2.0;
    host.pixelAspectRatio = 2.0;
    widget->refresh(false, false);
    marker(1)->selected = true;

    effect->renderFeatures.frame = -5.0;
    effect->collectRenderFeatures();
    const std::vector<Render3DFeatureData>& r = effect->renderFeatures.features;
    ASSERT_EQ(r.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r[std::size_t(i)].id, i);
        EXPECT_EQ(r[std::size_t(i)].position, marker(i)->position());
        EXPECT_EQ(r[std::size_t(i)].selected, i == 1);
        EXPECT_FALSE(r[std::size_t(i)].spareFlag);
    }
    EXPECT_EQ(effect->renderFeatures.frame, 2.0);

    // Toggling to 3D with a camera: the cache held none of this, so it is
    // written; toggled back and forth again unchanged, it is not.
    Halden::Test::FakeAESpecific& ae = host.useAESpecific();
    ae.addLayer("Camera", "Camera");
    ae.activeCamera = "Camera";
    effect->renderFeatures.features.clear();
    host.log.clear();
    EXPECT_TRUE(effect->toggle2D3D());
    EXPECT_EQ(countOf(host, "setStringParam renderFeaturesVersion"), 1);
    EXPECT_EQ(countOf(host, "setStringParam renderFeatures "), 1);
    EXPECT_TRUE(effect->toggle2D3D());
    host.log.clear();
    EXPECT_TRUE(effect->toggle2D3D());
    EXPECT_EQ(countOf(host, "setStringParam renderFeatures"), 0);
}

// Without an overlay widget there is nothing to collect.
TEST_F(OverlayFixture, NoOverlayWidgetCollectsNothing) {
    effect->renderFeatures.features.emplace_back(4, GmVec2(1.0f, 1.0f), false, true);
    effect->overlayWidget = auto_ref<Halden::Widget::Widget>();
    effect->collectRenderFeatures();
    EXPECT_TRUE(effect->renderFeatures.features.empty());
}
