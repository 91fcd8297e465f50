// The tracker effect's persisted data: saving and loading a store of 300
// cameras with 150 tracks seen on each (45000 features), beside the peer
// that only copies a text of the same length through a string stream; and
// the overlay's per-frame feature records with their trails.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "kvErrors.h"
#include "kvFakeHost.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageSceneFixture.h"

using namespace Halden;
using Halden::Vantage::VantageDataStore;

namespace {

const bool kTemplatesRegistered = (Exceptions::registerErrorTemplates(), true);

const int kCameras = 300;
const int kTracks = 150;

VantageDataStore& solvedStore() {
    static VantageDataStore* store = [] {
        VantageDataStore* s = new VantageDataStore;
        VantageTest::buildSolvedScene(*s, kCameras, kTracks);
        return s;
    }();
    return *store;
}

const std::string& solvedText() {
    static const std::string text = [] {
        std::stringstream s;
        solvedStore().save(s);
        return s.str();
    }();
    return text;
}

void BM_SaveStore(benchmark::State& state) {
    VantageDataStore& store = solvedStore();
    for (auto _ : state) {
        std::stringstream s;
        benchmark::DoNotOptimize(store.save(s));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(solvedText().size()));
}

void BM_LoadStore(benchmark::State& state) {
    const std::string& text = solvedText();
    VantageDataStore store;
    for (auto _ : state) {
        std::stringstream s(text);
        benchmark::DoNotOptimize(store.load(s));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

// The floor under both: the same number of bytes through a string stream.
void BM_CopyTextPeer(benchmark::State& state) {
    const std::string& text = solvedText();
    for (auto _ : state) {
        std::stringstream s(text);
        std::string copy = s.str();
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void BM_FeatureOverlayData(benchmark::State& state) {
    (void)kTemplatesRegistered;
    Test::FakeHost host;
    host.description = Test::aeHostDescription();
    host.interfaceMajor = 13;
    host.interfaceMinor = 8;  // the store stays in memory; no text to read
    host.ints["lensDistortionType"] = int(state.range(0));
    host.bools["undistort"] = true;
    host.doubles["distortion1"] = 0.01;
    host.currentFrame = 150.0;
    auto_ref<Wrapper::EffectI> made =
        Vantage::createVantageEffectFactory()->createEffect(Test::aeHostDescription(), 4);
    Vantage::VantageEffect& effect = dynamic_cast<Vantage::VantageEffect&>(*made);
    effect.setHost(&host);
    VantageTest::buildSolvedScene(effect.dataStore(), kCameras, kTracks);
    std::vector<Vantage::FeatureOverlayRecord> records;
    for (auto _ : state) {
        benchmark::DoNotOptimize(effect.getFeatureOverlayData(records, 0, 150));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kTracks);
    effect.setHost(nullptr);
}

}  // namespace

BENCHMARK(BM_SaveStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyTextPeer)->Unit(benchmark::kMillisecond);
// 0: stored positions; 1: lens-corrected positions.
BENCHMARK(BM_FeatureOverlayData)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
