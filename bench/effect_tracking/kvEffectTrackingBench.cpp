// Track Features on the effect over a full-HD fixture clip (a smooth
// multi-scale texture moving by a few pixels per frame), numberFeatures
// 500: one forward frame step, one backward frame step, and the in-call
// loop per frame, in 8-bit and float, on one worker and on all cores. The
// library's own frame step on the same grey frames, with the effect's
// settings, is the floor of the forward step: the difference is the
// effect's own work.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kvBenchTexture.h"
#include "kvClipPipeline.h"
#include "kvErrors.h"
#include "kvFakeHost.h"
#include "kvFunctor.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"

using namespace Halden;
using Halden::Vantage::VantageEffect;

namespace {

const bool kTemplatesRegistered = (Exceptions::registerErrorTemplates(), true);

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 6;

// Frame f shows the texture moved by (3.3 f, -2.1 f), in 8-bit and float.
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
                        Halden::Bench::waveTexture(i + 0.5 - 3.3 * f, j + 0.5 + 2.1 * f);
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
    // Frame f of type P as the effect converts it for analysis.
    template <class P>
    void grey(int f, KvTexture<PixelSingleF>& out) const {
        const KvTexture<P>& in = frame<P>(f);
        out.resize(in.width(), in.height());
        out.allocate();
        PixelFunctor::SensibleCopy op;
        Processor::Functor2<P, PixelSingleF, PixelFunctor::SensibleCopy> copy(op);
        copy.process(const_cast<KvTexture<P>*>(&in), &out);
    }

private:
    template <class P>
    const KvTexture<P>& frame(int f) const;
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

template <>
const KvTexture<PixelARGB8>& FixtureClip::frame<PixelARGB8>(int f) const {
    return *frames8[std::size_t(f)];
}
template <>
const KvTexture<PixelARGBF>& FixtureClip::frame<PixelARGBF>(int f) const {
    return *framesF[std::size_t(f)];
}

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
        clip = new FixtureClip;
        host.clips["source"].reset(clip);
        effect->setHost(&host);
    }
    ~Rig() { effect->setHost(nullptr); }
    template <class P>
    void keyFrame(double start, double stop) {
        host.currentFrame = start;
        effect->rangeStart = start;
        effect->rangeStop = stop;
        effect->startTracking<P>();
        effect->setUpKeyFrame();
    }
    Test::FakeHost host;
    FixtureClip* clip;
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
        r.effect->trackFrame(1.0);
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
        r.effect->trackFrame(1.0);
        r.effect->trackFrame(2.0);
        state.ResumeTiming();
        r.effect->trackFrameBackwards(1.0);
    }
}

// The library's step into frame 1 from a key frame 0 (the effect's
// settings; grey frames made before, as a host delivers the frames).
template <class P>
void BM_LibraryForwardStep(benchmark::State& state) {
    Workers workers(state);
    Rig& r = rig();
    KvTexture<PixelSingleF> grey0, grey1;
    MultiView::TrackingOptions options;
    options.seeding.features = 500;
    options.seeding.separation = 12;
    options.seeding.detectionThreshold = float(1.0 - 0.1);
    options.stepping.matchThreshold = 0.7f;
    options.stepping.smoothness = 0.1f;
    options.patchRadius = 5;
    std::size_t features = 0;
    double stages[4] = {0.0, 0.0, 0.0, 0.0};
    for (auto _ : state) {
        state.PauseTiming();
        r.clip->grey<P>(0, grey0);
        r.clip->grey<P>(1, grey1);
        std::unique_ptr<MultiView::Scene> scene(new MultiView::Scene);
        std::unique_ptr<MultiView::ClipTracker> tracker(
            new MultiView::ClipTracker(*scene, options));
        tracker->addFrame(grey0, 0.0);
        const MultiView::ClipTimings t0 = tracker->timings();
        state.ResumeTiming();
        features = tracker->addFrame(grey1, 1.0)->features.size();
        state.PauseTiming();
        const MultiView::ClipTimings t1 = tracker->timings();
        stages[0] += t1.prepare - t0.prepare;
        stages[1] += t1.track - t0.track;
        stages[2] += t1.validate - t0.validate;
        stages[3] += t1.seed - t0.seed;
        tracker.reset();
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["features"] = double(features);
    // Milliseconds per step in each of the library's stages.
    const char* const names[4] = {"prepare_ms", "track_ms", "validate_ms", "seed_ms"};
    for (int k = 0; k < 4; ++k)
        state.counters[names[k]] =
            benchmark::Counter(stages[k] * 1e3, benchmark::Counter::kAvgIterations);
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
BENCHMARK_TEMPLATE(BM_LibraryForwardStep, PixelARGB8)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LibraryForwardStep, PixelARGBF)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BackwardStep, PixelARGB8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BackwardStep, PixelARGBF)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LoopPerFrame, PixelARGB8)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LoopPerFrame, PixelARGBF)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
