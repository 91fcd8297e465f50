/*
 * Times the refinement of tracks against the windows of the frame they started in. Two cameras
 * show one synthetic texture, the second moved by a known fraction of a pixel; tracks are seeded
 * on a grid in the first and their anchors prepared once, outside the timed loop. Each round then
 * refines every seed from a displaced start.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kvBenchTexture.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvTrackAnchor.h"

using Halden::PixelSingleF;
using Halden::MultiView::Camera;
using Halden::MultiView::Feature;
using Halden::MultiView::FeatureTrack;
using Halden::MultiView::TrackAnchors;

namespace {

const int kW = 960, kH = 540;
const double kShiftX = 0.37, kShiftY = -0.21;
// The tracker's patch on the clips: a 23-pixel anchor window at this width.
const int kPatchRadius = 7;

// Sampling at the pixel centre minus the shift moves the content by plus the shift: with sx =
// 0.37, column 100 reads the texture at 100.13.
std::unique_ptr<Camera> makeCamera(double frame, double sx, double sy) {
    KvTexture<PixelSingleF> grey(kW, kH);
    for (int j = 0; j < kH; ++j)
        for (int i = 0; i < kW; ++i)
            grey.texel(i, j).value() = Halden::Bench::waveTexture(i + 0.5 - sx, j + 0.5 - sy);
    grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    std::unique_ptr<Camera> c(new Camera(0, KvRectI(0, 0, kW - 1, kH - 1), frame, 1.0f));
    c->prepareImages(grey, false, 1.0f);
    return c;
}

// 300 seeded tracks (a 20 x 15 grid) refined on the next frame from a start
// a quarter pixel off, as a step leaves them; one round refines each once.
void BM_AnchorRefine(benchmark::State& state) {
    std::unique_ptr<Camera> first = makeCamera(0.0, 0.0, 0.0);
    std::unique_ptr<Camera> second = makeCamera(1.0, kShiftX, kShiftY);
    std::vector<std::unique_ptr<FeatureTrack>> tracks;
    std::vector<Feature*> seeds;
    for (int j = 0; j < 15; ++j)
        for (int i = 0; i < 20; ++i) {
            Feature* f = new Feature(first.get(), 0.0f);
            // The grid spans x from 40 to 914 and y from 40 to 488, at least 40 pixels inside each
            // border.
            f->setPosition(GmVec2(40.0f + 46.0f * float(i), 40.0f + 32.0f * float(j)));
            first->features.push_back(f);
            tracks.emplace_back(new FeatureTrack);
            tracks.back()->addFeature(f, 1.0f);
            if (tracks.back()->startFromSeed(f, kPatchRadius)) seeds.push_back(f);
        }
    TrackAnchors anchors;
    anchors.prepare(seeds, *first, *second, kPatchRadius);
    int refined = 0;
    for (auto _ : state) {
        // Reset each round, so the counter reports the last round and not a sum over iterations.
        refined = 0;
        for (const Feature* f : seeds) {
            // Rebuilt for each call, as refine may move p. A seed at x = 40 truly lies at 40.37
            // and starts from 40.62.
            GmVec2 p(float(double(f->position.x) + kShiftX + 0.25),
                     float(double(f->position.y) + kShiftY - 0.25));
            refined += anchors.refine(f->track, *second, p) ? 1 : 0;
            benchmark::DoNotOptimize(p);
        }
    }
    state.counters["anchors"] = double(anchors.size());
    state.counters["refined"] = refined;
    state.counters["windowSide"] = 2 * TrackAnchors::radiusFor(kW, kPatchRadius) + 1;
}

}  // namespace

BENCHMARK(BM_AnchorRefine)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
