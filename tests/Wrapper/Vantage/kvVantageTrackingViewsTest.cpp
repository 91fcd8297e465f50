#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kvFakeHost.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvGradientTracker.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageRenderedClip.h"
#include "kvVantageTestSupport.h"

using Halden::auto_ref;
using Halden::Vantage::VantageEffect;
using VantageTest::RenderedFrames;
namespace ClipRender = Halden::ClipRender;
namespace MultiView = Halden::MultiView;
namespace Wrapper = Halden::Wrapper;

namespace {

const RenderedFrames& shortClip() {
    static const RenderedFrames clip(
        VantageTest::clipSettings(ClipRender::CameraPath::eFree, 320, 180, 5));
    return clip;
}

// A host whose parameters may take a value per key: doubles run linearly
// between keys, integers hold the value of the last key at or before the
// frame; before the first key the first value holds. Every read is listed.
class KeyedHost : public Halden::Test::FakeHost {
public:
    std::map<std::string, std::map<double, double>> keyed;
    std::vector<std::pair<std::string, double>> reads;

    double getDoubleParam(const std::string& name, double frame) override {
        reads.emplace_back(name, frame);
        const double value = FakeHost::getDoubleParam(name, frame);
        auto it = keyed.find(name);
        return it == keyed.end() || it->second.empty() ? value : at(it->second, frame, true);
    }
    std::int32_t getIntParam(const std::string& name, double frame) override {
        reads.emplace_back(name, frame);
        const std::int32_t value = FakeHost::getIntParam(name, frame);
        auto it = keyed.find(name);
        return it == keyed.end() || it->second.empty() ? value
                                                       : std::int32_t(at(it->second, frame, false));
    }
    // The frames name was read at, in order.
    std::vector<double> readsOf(const std::string& name) const {
        std::vector<double> out;
        for (const auto& r : reads)
            if (r.first == name) out.push_back(r.second);
        return out;
    }

private:
    static double at(const std::map<double, double>& keys, double frame, bool linear) {
        auto next = keys.upper_bound(frame);
        if (next == keys.begin()) return next->second;
        auto previous = std::prev(next);
        if (next == keys.end() || !linear) return previous->second;
        const double u = (frame - previous->first) / (next->first - previous->first);
        return previous->second + u * (next->second - previous->second);
    }
};

struct ViewsRig {
    explicit ViewsRig(const RenderedFrames& clip, int bits = 16)
        : made(Halden::Vantage::createVantageEffectFactory()->createEffect(
              Halden::Test::aeHostDescription(), Wrapper::eContextMultiInput)),
          effect(dynamic_cast<VantageEffect*>(made.get())) {
        host.description = Halden::Test::aeHostDescription();
        VantageTest::setTrackingDefaults(host);
        host.layerRangeCode = 2;
        host.layerFirst = 0.0;
        host.layerLast = double(clip.count() - 1);
        host.currentFrame = 0.0;
        auto* source = new VantageTest::RenderedSource(clip);
        source->pixelFormat = Wrapper::makePixelFormat(Wrapper::eComponentRGBA, bits);
        host.clips["source"].reset(source);
        effect->setHost(&host);
    }
    ~ViewsRig() { effect->setHost(nullptr); }
    MultiView::Scene& scene() { return effect->dataStore().scene; }

    KeyedHost host;
    auto_ref<Wrapper::EffectI> made;
    VantageEffect* effect;
};

int saves(const Halden::Test::FakeHost& host) {
    int n = 0;
    for (const std::string& entry : host.log)
        n += entry.rfind("setStringParam serialData ", 0) == 0;
    return n;
}

}  // namespace

// Keyed thresholds: a step into f reads the track thresholds at f - 1, the
// backward pass keeps the match threshold of the last forward step, and
// seeding reads its parameters at the frame it seeds.
TEST(VantageTrackingKeys, ThresholdsAtTheFrameTrackedFromAndSeedingAtItsFrame) {
    ViewsRig rig(shortClip());
    rig.host.keyed["matchThreshold"] = {{0.0, 0.6}, {4.0, 0.8}};
    // Only the key frame seeds.
    rig.host.keyed["numberFeatures"] = {{0.0, 150.0}, {1.0, 0.0}};
    ASSERT_TRUE(rig.effect->trackFeatures());

    ASSERT_TRUE(rig.effect->trackingSession);
    EXPECT_FLOAT_EQ(rig.effect->trackingSession->tracker().settings().matchThreshold, 0.75f);
    for (const char* name : {"matchThreshold", "smoothnessThreshold", "consistencyThreshold"})
        EXPECT_EQ(rig.host.readsOf(name), (std::vector<double>{0.0, 1.0, 2.0, 3.0})) << name;
    EXPECT_EQ(rig.host.readsOf("numberFeatures"), (std::vector<double>{0.0, 1.0, 2.0, 3.0, 4.0}));

    const MultiView::Scene& scene = rig.scene();
    ASSERT_FALSE(scene.tracks.empty());
    for (const MultiView::FeatureTrack* t : scene.tracks) {
        ASSERT_TRUE(t->referenceFeature);
        EXPECT_EQ(t->referenceFeature->camera->frame, 0.0) << "track " << t->id;
    }
}

// Two views of one clip (the same pictures), in each pixel type: each view
// has a camera per frame, every tracked frame of a track has its feature in
// both views at the same place, no camera keeps images and the run saves
// once.
TEST(VantageTrackingKeys, TwoViewsTrackTogether) {
    for (int bits : {8, 16, 32}) {
        SCOPED_TRACE(bits);
        ViewsRig rig(shortClip(), bits);
        rig.host.numberOfViews = 2;
        ASSERT_TRUE(rig.effect->trackFeatures());

        const MultiView::Scene& scene = rig.scene();
        ASSERT_EQ(scene.cameras.size(), std::size_t(2 * shortClip().count()));
        for (double f = 0.0; f < double(shortClip().count()); f += 1.0) {
            const MultiView::Camera* principal = scene.findCamera(0, f);
            const MultiView::Camera* secondary = scene.findCamera(1, f);
            ASSERT_TRUE(principal && secondary) << "frame " << f;
            EXPECT_TRUE(principal->primaryView);
            EXPECT_FALSE(secondary->primaryView);
            EXPECT_FALSE(principal->image.pixels || principal->gradientImage.pixels) << f;
            EXPECT_FALSE(secondary->image.pixels || secondary->gradientImage.pixels) << f;
        }
        std::size_t pairs = 0, apart = 0;
        for (const MultiView::FeatureTrack* t : scene.tracks) {
            std::map<double, const MultiView::Feature*> byView[2];
            for (const MultiView::Feature* f : t->features) {
                ASSERT_TRUE(f->camera->view == 0 || f->camera->view == 1);
                byView[f->camera->view][f->camera->frame] = f;
            }
            for (const auto& p : byView[0]) {
                auto other = byView[1].find(p.first);
                // Only a track's seed may lack its second view: the last
                // frame's seeds are never tracked across.
                if (other == byView[1].end()) {
                    EXPECT_EQ(p.second, t->referenceFeature)
                        << "track " << t->id << " frame " << p.first;
                    continue;
                }
                ++pairs;
                if (std::fabs(other->second->position.x - p.second->position.x) > 0.05 ||
                    std::fabs(other->second->position.y - p.second->position.y) > 0.05)
                    ++apart;
            }
        }
        EXPECT_GT(pairs, 300u);
        EXPECT_EQ(apart, 0u) << "of " << pairs;
        EXPECT_EQ(saves(rig.host), 1);
        EXPECT_EQ(rig.effect->getAnalysisState(), 0);
    }
}
