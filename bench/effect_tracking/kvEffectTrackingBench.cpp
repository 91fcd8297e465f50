// Track Features on the effect over a full-HD fixture clip (a smooth
// multi-scale texture moving by a few pixels per frame), numberFeatures
// 500: one forward frame step, one backward frame step, and the in-call
// loop per frame, in 8-bit and float, on one worker and on all cores.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kvErrors.h"
#include "kvFakeHost.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"

using namespace Halden;
using Halden::Vantage::VantageEffect;

namespace {

const bool kTemplatesRegistered = (Exceptions::registerErrorTemplates(), true);

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 6;

float texture(double x, double y) {
    double v = 0.5;
    v += 0.12 * std::sin(0.31 * x + 0.17 * y);
    v += 0.10 * std::sin(-0.23 * x + 0.29 * y + 1.0);
    v += 0.08 * std::sin(0.071 * x - 0.053 * y + 2.0);
    v += 0.08 * std::sin(0.019 * x + 0.027 * y + 0.5);
    return float(v);
}

// Frame f shows the texture moved by (3.3 f, -2.1 f), in the three types.
// The frames are made once; a fetch hands out a view of the stored pixels,
// as the host adaptor wraps the host's layer, so that the host's side of a
// fetch costs nothing here.
class FixtureClip : public Test::FakeClip {
public:
    FixtureClip() : Test::FakeClip("source") {
        for (int f = 0; f < kFrames; ++f) {
            std::vector<float> grey(std::size_t(kWidth) * kHeight);
            for (int j = 0; j < kHeight; ++j)
                for (int i = 0; i < kWidth; ++i)
                    grey[std::size_t(j) * kWidth + i] =
                        texture(i + 0.5 - 3.3 * f, j + 0.5 + 2.1 * f);
            frames8.emplace_back(new KvTextureARGB8);
            fill(*frames8.back(), grey, 255.0f);
            framesF.emplace_back(new KvTextureARGBF);
            fill(*framesF.back(), grey, 1.0f);
        }
    }
    bool fetchImage(KvTexIndexer& texture, std::int32_t, std::int32_t, const KvRectI*,
                    double frame) override {
        const int f = int(frame);
        if (f < 0 || f >= kFrames || double(f) != frame) return false;
        if (auto* t8 = dynamic_cast<KvTextureARGB8*>(&texture)) {
            t8->build(*frames8[std::size_t(f)]);
            return true;
        }
        if (auto* tf = dynamic_cast<KvTextureARGBF*>(&texture)) {
            tf->build(*framesF[std::size_t(f)]);
            return true;
        }
        return false;
    }

private:
    template <class T>
    static void fill(T& t, const std::vector<float>& grey, float white) {
        t.resize(kWidth, kHeight);
        t.allocate();
        typedef typename T::Storage::Channel C;
        for (int j = 0; j < kHeight; ++j)
            for (int i = 0; i < kWidth; ++i) {
                auto& p = t.texel(i, j);
                const C v = C(grey[std::size_t(j) * kWidth + i] * white);
                p.a() = C(white);
                p.r() = v;
                p.g() = v;
                p.b() = v;
            }
    }
    std::vector<std::unique_ptr<KvTextureARGB8>> frames8;
    std::vector<std::unique_ptr<KvTextureARGBF>> framesF;
};

struct Rig {
    Rig()
        : made(Vantage::createVantageEffectFactory()->createEffect(Test::aeHostDescription(),
                                                                   Wrapper::eContextMultiInput)),
          effect(dynamic_cast<VantageEffect*>(made.get())) {
        host.description = Test::aeHostDescription();
        host.description.analysisMode = 1;
        host.ints["numberFeatures"] = 500;
        host.doubles["featureThreshold"] = 0.1;
        host.ints["featureSeparation"] = 12;
        host.doubles["matchThreshold"] = 0.7;
        host.doubles["smoothnessThreshold"] = 0.1;
        host.doubles["consistencyThreshold"] = 0.0;
        host.ints["trackValidation"] = 2;
        host.layerRangeCode = 2;
        host.layerFirst = 0.0;
        host.layerLast = kFrames - 1;
        host.clips["source"].reset(new FixtureClip);
        effect->setHost(&host);
    }
    ~Rig() { effect->setHost(nullptr); }
    template <class P>
    void keyFrame(double start, double stop) {
        host.currentFrame = start;
        effect->rangeStart = start;
        effect->rangeStop = stop;
        effect->startTracking<P>();
        effect->setUpKeyFrame<P>();
    }
    Test::FakeHost host;
    auto_ref<Wrapper::EffectI> made;
    VantageEffect* effect;
};

Rig& rig() {
    static Rig* r = new Rig;
    return *r;
}

// range(0): 1 one worker, 0 every processor.
struct Workers {
    explicit Workers(benchmark::State& state) {
        static const int all = Thread::processorCount();
        count = state.range(0) > 0 ? int(state.range(0)) : all;
        Thread::setProcessorCount(count);
        state.counters["workers"] = count;
        restore = all;
    }
    ~Workers() { Thread::setProcessorCount(restore); }
    int count, restore;
};

template <class P>
void BM_ForwardStep(benchmark::State& state) {
    Workers workers(state);
    Rig& r = rig();
    for (auto _ : state) {
        state.PauseTiming();
        r.keyFrame<P>(0.0, 1.0);
        state.ResumeTiming();
        r.effect->trackFrame<P>(1.0);
    }
    state.counters["features"] = double(r.effect->dataStore().scene.cameras.at(1)->features.size());
}

template <class P>
void BM_BackwardStep(benchmark::State& state) {
    Workers workers(state);
    Rig& r = rig();
    for (auto _ : state) {
        state.PauseTiming();
        r.keyFrame<P>(0.0, 2.0);
        r.effect->trackFrame<P>(1.0);
        r.effect->trackFrame<P>(2.0);
        state.ResumeTiming();
        r.effect->trackFrameBackwards<P>(1.0);
    }
}

// The whole loop over the fixture; the time is per tracked frame (key
// frame, forward and backward steps, validation, clean-up).
template <class P>
void BM_LoopPerFrame(benchmark::State& state) {
    Workers workers(state);
    Rig& r = rig();
    for (auto _ : state) {
        r.effect->rangeStart = 0.0;
        r.effect->rangeStop = kFrames - 1;
        r.host.currentFrame = 0.0;
        r.effect->trackFeaturesLoop<P>();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

}  // namespace

// Arg 1: one worker; 0: every processor of the machine.
BENCHMARK_TEMPLATE(BM_ForwardStep, PixelARGB8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ForwardStep, PixelARGBF)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BackwardStep, PixelARGB8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BackwardStep, PixelARGBF)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LoopPerFrame, PixelARGB8)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LoopPerFrame, PixelARGBF)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
