// lens_truth: the tracks of a rendered clip measured against its truth, and
// the camera solve of those tracks, of the truth with noise added, or of the
// truth with one part of the tracks' own error, against the true cameras; in
// process, with the effect's default tracking and solve settings. Separates
// what the tracker brings to a lens solve from what the solver does with it.
//
//   lens_truth [--frames N] [--size WxH] [--seed N] [--speed V] [--k1 K]
//              [--k2 K] [--squeeze S]
//              [--lens none|known|refine|unknown] [--start F]
//              [--truth SIGMA [--noise-seed N] | --part slow|fast]
//              [--drop PX] [--drop-tracks PX [--by life|slow]] [--grey mean|luma]
//              [--file-frames]
//              [--tracks COMPOSITION] [--given K1,K2] [--observations FILE]
//              IMAGE...
//
// --frames, --size, --seed, --speed, --k1, --k2 and --squeeze must be those
// render_clip was given (the free path; the truth is rendered again from
// them). --truth replaces every tracked position by the true one plus
// Gaussian noise of SIGMA pixels per axis; --part by the true one plus the
// slow part of the track's error (its mean over the 15 frames around,
// slipped observations of 2 px or more left out) or the rest of it.
// Observations without a truth are dropped in both. --drop moves every
// tracked observation PX or more from the truth onto it (an ideal outlier
// rule), the rest as tracked. --lens solves with the renderer's lens given,
// refined from --start times its radial terms, or unknown; a lens given or
// refined is given to the tracking too, as the effect gives it, and an
// unknown one is estimated by the tracking. --drop-tracks leaves out of the
// solve every whole track whose error over its life is PX or more: its
// median error, or the length of its mean error (slipped observations, 2 px
// or more, left out of the mean), an ideal rule against tracks biased from
// their seed on; with --by slow, every track whose slow part (as --part
// takes it) reaches PX on any frame, a drift for a while. It prints how many
// went and what they were. Prints the error of the tracks
// (median, 95th and 99th percentile, by radius from the centre in half the
// longer side; the slow part, also by radius; the mean radial component; the
// slow part's mean radial and tangential components by radius and its mean
// over a 4 x 3 grid of the frame), then how many observations the solve kept
// by radius (and of them, how many were 1 px or more off), the solve's centre error
// (RMS, percent of the path), rotation error (degrees, RMS and mean) and
// focal error (RMS, %), the RMS reprojection error and the lens found.
// Orientations are aligned on their own, centres by a similarity, as
// compare_path does.
//
// The frames are tracked as the effect is handed them: grey as the plain
// mean of red, green and blue, bottom row first (positions y up, turned back
// to the renderer's y down before they are measured) and black outside, so
// that the tracks are the effect's to the bit. Each of the three changes
// which features are seeded and kept, and with them the solve by as much as
// a lens does: --grey luma takes the luma weights instead, --file-frames the
// rows as the file has them, clamped at the edges. --tracks takes the tracks
// from a composition vantage-run saved instead of tracking the images (still
// given, for their count and size), so that the effect's own tracks are
// solved and measured here. --given hands the tracking and the solve these
// radial terms (known, or refined from) in place of the renderer's, which
// stay the truth measured against. --observations writes every tracked
// observation the truth places, one a line: its track's seed (frame, x, y),
// its frame, the true position and the error (x, y), positions y down;
// two runs joined by their seeds show which tracks a change moved.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_det.h>

#include "kvBenchFileFrames.h"
#include "kvClipPipeline.h"
#include "kvClipRenderer.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvHostJson.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvSceneArchive.h"

using namespace Halden::MultiView;
namespace ClipRender = Halden::ClipRender;

namespace {

void quantiles(const char* what, std::vector<double>& e) {
    if (e.empty()) return;
    std::sort(e.begin(), e.end());
    auto q = [&](double f) { return e[std::min(e.size() - 1, size_t(double(e.size()) * f))]; };
    std::printf("%-18s median %.4f  p95 %.4f  p99 %.4f px  (%zu)\n", what, q(0.5), q(0.95), q(0.99),
                e.size());
}

// The effect keeps its analysis as text in the control of this disk
// identifier.
constexpr double kAnalysisDataDiskId = 77;

// Positions measured y up from the bottom edge (as the effect measures them)
// made y down from the top (as the renderer's), or back.
void flipPositions(Scene& scene, int height) {
    for (FeatureTrack* t : scene.tracks)
        for (Feature* f : t->features)
            f->setPosition(GmVec2(f->position.x, float(height) - f->position.y));
}

// The scene of the analysis a saved composition keeps, into store; false
// with the reason on the standard error stream.
bool loadTracks(const std::string& file, int height, SceneDataStore& store) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Halden::StandIn::Json doc;
    std::string why;
    if (!in || !Halden::StandIn::Json::parse(text.str(), doc, &why)) {
        std::fprintf(stderr, "lens_truth: %s is no saved composition %s\n", file.c_str(),
                     why.c_str());
        return false;
    }
    for (const auto& p : doc["effect"]["params"].items())
        if (p["diskId"].type() == Halden::StandIn::Json::Type::Number &&
            p["diskId"].asNumber() == kAnalysisDataDiskId &&
            p["text"].type() == Halden::StandIn::Json::Type::String) {
            try {
                std::istringstream is(p["text"].asString());
                loadSceneArchive(is, store);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "lens_truth: the analysis in %s cannot be read: %s\n",
                             file.c_str(), e.what());
                return false;
            }
            store.scene.resetSolve();
            flipPositions(store.scene, height);
            return true;
        }
    std::fprintf(stderr, "lens_truth: %s holds no analysis of the effect\n", file.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    ClipRender::ClipSettings settings;
    settings.path = ClipRender::CameraPath::eFree;
    double k1 = 0, k2 = 0, squeeze = 1, sigma = -1, start = 1, dropAt = -1, dropTracksAt = -1;
    double givenK1 = NAN, givenK2 = NAN;
    std::string lensMode = "known", part, tracksFrom, observationsTo, dropTracksBy = "life";
    Halden::Bench::Grey grey = Halden::Bench::Grey::eMean;
    bool asEffect = true;
    unsigned noiseSeed = 7;
    std::vector<std::string> images;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() { return std::string(i + 1 < argc ? argv[++i] : ""); };
        if (a == "--frames")
            settings.frames = std::atoi(next().c_str());
        else if (a == "--size")
            std::sscanf(next().c_str(), "%dx%d", &settings.width, &settings.height);
        else if (a == "--seed")
            settings.seed = uint32_t(std::strtoul(next().c_str(), nullptr, 10));
        else if (a == "--speed")
            settings.speed = std::atof(next().c_str());
        else if (a == "--k1")
            k1 = std::atof(next().c_str());
        else if (a == "--k2")
            k2 = std::atof(next().c_str());
        else if (a == "--squeeze")
            squeeze = std::atof(next().c_str());
        else if (a == "--truth")
            sigma = std::atof(next().c_str());
        else if (a == "--lens")
            lensMode = next();
        else if (a == "--noise-seed")
            noiseSeed = unsigned(std::strtoul(next().c_str(), nullptr, 10));
        else if (a == "--part")
            part = next();
        else if (a == "--drop")
            dropAt = std::atof(next().c_str());
        else if (a == "--drop-tracks")
            dropTracksAt = std::atof(next().c_str());
        else if (a == "--by")
            dropTracksBy = next();
        else if (a == "--start")
            start = std::atof(next().c_str());
        else if (a == "--grey")
            grey = next() == "luma" ? Halden::Bench::Grey::eLuma : Halden::Bench::Grey::eMean;
        else if (a == "--file-frames")
            asEffect = false;
        else if (a == "--tracks")
            tracksFrom = next();
        else if (a == "--observations")
            observationsTo = next();
        else if (a == "--given")
            std::sscanf(next().c_str(), "%lf,%lf", &givenK1, &givenK2);
        else
            images.push_back(a);
    }
    Halden::LensDistortion::LensModel lens;
    lens.coefficients.assign(2, 0.0f);
    lens.setCoefficient(0, float(k1));
    lens.setCoefficient(1, float(k2));
    if (squeeze != 1.0) {
        lens.anamorphic = true;
        lens.squeeze = float(squeeze);
    }
    settings.lens = lens;
    // The radial terms the tracking and the solve are handed.
    if (!std::isfinite(givenK1)) {
        const double f = lensMode == "refine" ? start : 1.0;
        givenK1 = k1 * f;
        givenK2 = k2 * f;
    }
    std::unique_ptr<ClipRender::ClipRenderer> clip(new ClipRender::ClipRenderer(settings));

    SceneDataStore store;
    Scene& scene = store.scene;
    if (!tracksFrom.empty()) {
        if (!loadTracks(tracksFrom, settings.height, store)) return 1;
        if (int(scene.cameras.size()) != int(images.size())) {
            std::fprintf(stderr, "lens_truth: %s has %zu cameras, not one per image\n",
                         tracksFrom.c_str(), scene.cameras.size());
            return 2;
        }
    } else {
        // The effect's tracking: both passes.
        ClipSummary summary;
        int width = 0, height = 0;
        // A lens given for the solve is given for the tracking too, as the
        // effect gives it.
        TrackingOptions tracking;
        if (lensMode == "known" || lensMode == "refine") {
            tracking.lens = lens;
            tracking.lens.setCoefficient(0, float(givenK1));
            tracking.lens.setCoefficient(1, float(givenK2));
        } else if (lensMode == "unknown") {
            // An unknown lens is estimated as the tracks are judged, from its
            // shape alone.
            tracking.lens.anamorphic = lens.anamorphic;
            tracking.lens.squeeze = lens.squeeze;
            tracking.estimateLens = true;
        }
        if (!Halden::Bench::trackFiles("lens_truth", images, grey, tracking, scene, summary, width,
                                       height, asEffect))
            return 1;
        if (width != settings.width || height != settings.height) {
            std::fprintf(stderr, "lens_truth: the images are not of --size\n");
            return 2;
        }
        if (asEffect) flipPositions(scene, height);
    }

    // Track errors against the truth, by radius (normalised, half the longer
    // side) of the true position.
    const double cx = settings.width / 2.0, cy = settings.height / 2.0;
    const double unit = std::max(settings.width, settings.height) / 2.0;
    const double edges[] = {0.0, 0.4, 0.7, 0.9, 2.0};
    std::vector<double> all, byRadius[4];
    std::mt19937 random(noiseSeed);
    std::normal_distribution<double> noise(0.0, sigma > 0 ? sigma : 1.0);
    size_t dropped = 0, tracksDropped = 0, tracksDroppedObservations = 0;
    // The slow part of each track's error (its mean over 15 frames around
    // each observation): a bias the solve cannot average away.
    std::vector<double> slow, slowByRadius[4], radialSigned[4];
    double slowRadial[4] = {0, 0, 0, 0}, slowTangential[4] = {0, 0, 0, 0};
    size_t slowSigned[4] = {0, 0, 0, 0};
    double cellX[3][4] = {}, cellY[3][4] = {};
    size_t cellCount[3][4] = {};
    std::unordered_map<const Feature*, double> trueError;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> observations(
        observationsTo.empty() ? nullptr : std::fopen(observationsTo.c_str(), "w"), std::fclose);
    if (!observationsTo.empty() && !observations) {
        std::fprintf(stderr, "lens_truth: cannot write %s\n", observationsTo.c_str());
        return 1;
    }
    for (FeatureTrack* t : scene.tracks) {
        struct Seen {
            Feature* feature;
            double frame, tx, ty, ex, ey, sx = 0.0, sy = 0.0;
        };
        std::vector<Seen> seen;
        const Feature* seed = t->referenceFeature;
        if (!seed || !seed->camera) continue;
        const GmVec2 seedAt = seed->position;
        const int seedFrame = int(seed->camera->frame);
        for (Feature* f : t->features) {
            if (!f->isMeasured()) continue;
            GmVec2 truth;
            const bool known =
                f == seed ? true : clip->transfer(seedFrame, seedAt, int(f->camera->frame), truth);
            if (f == seed) truth = seedAt;
            if (!known) {
                if (sigma >= 0 || !part.empty()) {
                    f->setPosition(GmVec2(std::nanf(""), std::nanf("")));
                    ++dropped;
                }
                continue;
            }
            const double ex = double(f->position.x) - truth.x, ey = double(f->position.y) - truth.y;

            seen.push_back({f, f->camera->frame, truth.x, truth.y, ex, ey});
            if (observations)
                std::fprintf(observations.get(), "%d %.3f %.3f %d %.3f %.3f %.4f %.4f\n", seedFrame,
                             seedAt.x, seedAt.y, int(f->camera->frame), truth.x, truth.y, ex, ey);
            if (f == seed) continue;
            const double e = std::hypot(ex, ey);
            trueError[f] = e;
            const double rx = (truth.x - cx) / unit, ry = (truth.y - cy) / unit;
            const double r = std::hypot(rx, ry);
            all.push_back(e);
            for (int q = 0; q < 4; ++q)
                if (r >= edges[q] && r < edges[q + 1]) {
                    byRadius[q].push_back(e);
                    if (r > 0.05 && e < 2.0) radialSigned[q].push_back((ex * rx + ey * ry) / r);
                }
        }
        // The slow part: the mean error over 15 frames around, slipped
        // observations (2 px or more) left out.
        for (Seen& o : seen) {
            int count = 0;
            for (const Seen& q : seen)
                if (std::fabs(q.frame - o.frame) <= 7.0 && std::hypot(q.ex, q.ey) < 2.0) {
                    o.sx += q.ex;
                    o.sy += q.ey;
                    ++count;
                }
            if (count > 0) {
                o.sx /= count;
                o.sy /= count;
            }
            if (count >= 8 && o.feature != seed) {
                const double e = std::hypot(o.sx, o.sy);
                slow.push_back(e);
                const double rx = (o.tx - cx) / unit, ry = (o.ty - cy) / unit;
                const double r = std::hypot(rx, ry);
                for (int q = 0; q < 4; ++q)
                    if (r >= edges[q] && r < edges[q + 1]) {
                        slowByRadius[q].push_back(e);
                        if (r > 0.05) {
                            slowRadial[q] += (o.sx * rx + o.sy * ry) / r;
                            slowTangential[q] += (o.sy * rx - o.sx * ry) / r;
                            ++slowSigned[q];
                        }
                    }
                // The slow part's mean by where it lies: a pattern over the
                // frame the solve fits as a camera's motion.
                const int gx = std::min(3, std::max(0, int(4.0 * o.tx / settings.width)));
                const int gy = std::min(2, std::max(0, int(3.0 * o.ty / settings.height)));
                cellX[gy][gx] += o.sx;
                cellY[gy][gx] += o.sy;
                ++cellCount[gy][gx];
            }
        }
        if (dropTracksAt > 0 && !seen.empty()) {
            // The whole life's error: a track that sits off its feature from
            // the seed on is a bias, not noise, however small each step.
            std::vector<double> e;
            double mx = 0, my = 0;
            size_t m = 0;
            for (const Seen& o : seen) {
                if (o.feature == seed) continue;
                const double d = std::hypot(o.ex, o.ey);
                e.push_back(d);
                if (d < 2.0) {
                    mx += o.ex;
                    my += o.ey;
                    ++m;
                }
            }
            double median = 0, largestSlow = 0;
            if (!e.empty()) {
                std::nth_element(e.begin(), e.begin() + e.size() / 2, e.end());
                median = e[e.size() / 2];
            }
            for (const Seen& o : seen) largestSlow = std::max(largestSlow, std::hypot(o.sx, o.sy));
            const double bias = m ? std::hypot(mx / double(m), my / double(m)) : 0.0;
            if (dropTracksBy == "slow" ? largestSlow >= dropTracksAt
                                       : median >= dropTracksAt || bias >= dropTracksAt) {
                std::printf(
                    "track seeded frame %d (%.3f %.3f): %zu frames, median %.3f px, mean "
                    "(%+.3f %+.3f) px, slow part up to %.3f px left out\n",
                    seedFrame, seedAt.x, seedAt.y, seen.size(), median, m ? mx / double(m) : 0.0,
                    m ? my / double(m) : 0.0, largestSlow);
                for (Feature* f : t->features) {
                    if (!f->isMeasured()) continue;
                    f->setPosition(GmVec2(std::nanf(""), std::nanf("")));
                    ++tracksDroppedObservations;
                }
                ++tracksDropped;
                continue;
            }
        }
        if (dropAt > 0 && sigma < 0 && part.empty())
            for (const Seen& o : seen)
                if (std::hypot(o.ex, o.ey) >= dropAt) {
                    // Moved onto the truth rather than left out: a hole in
                    // a track is not what the solver meets.
                    o.feature->setPosition(GmVec2(float(o.tx), float(o.ty)));
                    ++dropped;
                }
        for (const Seen& o : seen) {
            double x = o.tx, y = o.ty;
            if (sigma >= 0) {
                x += sigma > 0 ? noise(random) : 0.0;
                y += sigma > 0 ? noise(random) : 0.0;
            } else if (part == "slow") {
                x += o.sx;
                y += o.sy;
            } else if (part == "fast") {
                x += o.ex - o.sx;
                y += o.ey - o.sy;
            } else {
                continue;
            }
            o.feature->setPosition(GmVec2(float(x), float(y)));
        }
    }
    quantiles("tracks all", all);
    quantiles("slow part", slow);
    for (int b = 0; b < 4; ++b) {
        double m = 0;
        for (double v : radialSigned[b]) m += v;
        std::printf("radial bias r bin %d: mean %+.4f px (%zu, errors under 2 px)\n", b,
                    radialSigned[b].empty() ? 0.0 : m / double(radialSigned[b].size()),
                    radialSigned[b].size());
    }
    for (int b = 0; b < 4; ++b) {
        char name[64];
        std::snprintf(name, sizeof name, "r %.1f-%.1f", edges[b], edges[b + 1]);
        quantiles(name, byRadius[b]);
    }
    for (int b = 0; b < 4; ++b) {
        char name[64];
        std::snprintf(name, sizeof name, "slow r %.1f-%.1f", edges[b], edges[b + 1]);
        quantiles(name, slowByRadius[b]);
    }
    for (int b = 0; b < 4; ++b)
        std::printf("slow r bin %d: radial %+.4f tangential %+.4f px (%zu)\n", b,
                    slowSigned[b] ? slowRadial[b] / double(slowSigned[b]) : 0.0,
                    slowSigned[b] ? slowTangential[b] / double(slowSigned[b]) : 0.0, slowSigned[b]);
    for (int gy = 0; gy < 3; ++gy) {
        std::printf("slow mean by cell, row %d:", gy);
        for (int gx = 0; gx < 4; ++gx) {
            const double m = cellCount[gy][gx] ? double(cellCount[gy][gx]) : 1.0;
            std::printf("  (%+.4f %+.4f)", cellX[gy][gx] / m, cellY[gy][gx] / m);
        }
        std::printf("\n");
    }
    if (dropTracksAt > 0)
        std::printf("%zu tracks (%zu observations) %.2f px or more off over their life left out\n",
                    tracksDropped, tracksDroppedObservations, dropTracksAt);
    if (sigma >= 0) std::printf("truth + noise %.3f px, %zu dropped\n", sigma, dropped);
    if (dropAt > 0)
        std::printf("%zu observations %.2f px or more from the truth moved onto it\n", dropped,
                    dropAt);

    SolveOptions solve;
    solve.firstFrame = 0;
    solve.lastFrame = int32_t(images.size()) - 1;
    solve.accuracy = Accuracy::eLow;  // the effect's default ("Keyframe Accuracy" Low)
    if (lensMode == "known" || lensMode == "refine" || lensMode == "unknown") {
        solve.lens = lensMode == "known"    ? LensType::eKnown
                     : lensMode == "refine" ? LensType::eRefineKnown
                                            : LensType::eUnknown;
        solve.lensModel = lens;
        solve.lensModel.setCoefficient(0, float(givenK1));
        solve.lensModel.setCoefficient(1, float(givenK2));
        if (lensMode == "unknown") {
            solve.lensModel.setCoefficient(0, 0.0f);
            solve.lensModel.setCoefficient(1, 0.0f);
        }
    }
    ClipSummary summary;
    solveClip(scene, solve, solve.firstFrame, solve.lastFrame, summary);
    if (!summary.solved) {
        std::printf("solve failed: %s\n", summary.failure.text.c_str());
        return 1;
    }

    // What the solve kept: the observations of tracks left with a point, by
    // the same radii, against those tracked.
    {
        size_t kept[4] = {0, 0, 0, 0}, tracked[4] = {0, 0, 0, 0};
        size_t keptFar[4] = {0, 0, 0, 0}, trackedFar[4] = {0, 0, 0, 0};
        for (const FeatureTrack* t : scene.tracks)
            for (const Feature* f : t->features) {
                if (!f->isMeasured() || !f->camera) continue;
                const double r = std::hypot((double(f->position.x) - cx) / unit,
                                            (double(f->position.y) - cy) / unit);
                for (int q = 0; q < 4; ++q)
                    if (r >= edges[q] && r < edges[q + 1]) {
                        const auto e = trueError.find(f);
                        const bool far = e != trueError.end() && e->second >= 1.0;
                        ++tracked[q];
                        trackedFar[q] += far;
                        if (t->valid && t->point && t->point->solved) {
                            ++kept[q];
                            keptFar[q] += far;
                        }
                    }
            }
        for (int q = 0; q < 4; ++q)
            std::printf(
                "kept r %.1f-%.1f: %zu of %zu observations (%.1f %%), of those 1 px or "
                "more off %zu of %zu\n",
                edges[q], edges[q + 1], kept[q], tracked[q],
                tracked[q] ? 100.0 * double(kept[q]) / double(tracked[q]) : 0.0, keptFar[q],
                trackedFar[q]);
    }

    // Align the solved centres to the true ones (scale, rotation, offset).
    std::vector<Vector3> S, T;
    std::vector<Matrix33> RS, RT;
    std::vector<double> FS, FT;
    for (const Camera* c : scene.cameras) {
        if (!c->projection.valid) continue;
        const ClipRender::TrueCamera& tc = clip->camera(int(c->frame));
        const ProjectionMatrix& p = c->projection;
        S.push_back(Vector3(p.centre[0], p.centre[1], p.centre[2]));
        T.push_back(tc.centre);
        RS.push_back(p.rotation);
        RT.push_back(tc.rotation);
        FS.push_back(std::fabs(p.intrinsics(0, 0) / p.intrinsics(2, 2)));
        FT.push_back(tc.focal);
    }
    const size_t n = S.size();
    Vector3 ms(0.0), mt(0.0);
    for (size_t i = 0; i < n; ++i) {
        ms += S[i] / double(n);
        mt += T[i] / double(n);
    }
    Matrix33 Cov(0.0);
    double vs = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const Vector3 a = S[i] - ms, b = T[i] - mt;
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q) Cov(r, q) += b[r] * a[q];
        vs += dot_product(a, a);
    }
    vnl_svd<double> svd(Cov.as_ref());
    Matrix33 D;
    D.set_identity();
    Matrix33 U = svd.U(), V = svd.V();
    if (vnl_det(U) * vnl_det(V) < 0) D(2, 2) = -1;
    const Matrix33 Q = U * D * V.transpose();
    double trace = 0;
    for (int k = 0; k < 3; ++k) trace += svd.W(k) * D(k, k);
    const double scale = trace / vs;
    double path = 0.0;
    for (size_t i = 1; i < n; ++i) path += (T[i] - T[i - 1]).magnitude();
    // Orientations aligned on their own: centres on a near-straight path
    // leave the turn about it open. R_t = R_s Q^T, so Q = R_t^T R_s averaged.
    Matrix33 M(0.0);
    for (size_t i = 0; i < n; ++i) {
        Matrix33 Rs = RS[i];
        if (vnl_det(Rs) < 0) Rs *= -1.0;
        M += RT[i].transpose() * Rs;
    }
    vnl_svd<double> msvd(M.as_ref());
    Matrix33 MD;
    MD.set_identity();
    if (vnl_det(Matrix33(msvd.U())) * vnl_det(Matrix33(msvd.V())) < 0) MD(2, 2) = -1;
    const Matrix33 QR = Matrix33(msvd.U()) * MD * Matrix33(msvd.V()).transpose();
    double c2 = 0, r2 = 0, rsum = 0, f2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const Vector3 aligned = scale * (Q * (S[i] - ms)) + mt;
        c2 += (aligned - T[i]).squared_magnitude();
        // World X_t = s Q X_s + t: R_t = R_s Q^T.
        Matrix33 Rs = RS[i];
        if (vnl_det(Rs) < 0) Rs *= -1.0;
        const Matrix33 E = Rs * QR.transpose() * RT[i].transpose();
        const double cosine =
            std::max(-1.0, std::min(1.0, 0.5 * (E(0, 0) + E(1, 1) + E(2, 2) - 1.0)));
        const double deg = std::acos(cosine) * 180.0 / M_PI;
        r2 += deg * deg;
        rsum += deg;
        const double fe = 100.0 * (FS[i] - FT[i]) / FT[i];
        f2 += fe * fe;
    }
    std::printf(
        "solve %s: %zu cameras  centre %.4f %%  rotation rms %.4f mean %.4f deg  focal %.3f %%  "
        "rms %.4f px  k1 %.5f k2 %.5f\n",
        lensMode.c_str(), n, 100.0 * std::sqrt(c2 / double(n)) / path, std::sqrt(r2 / double(n)),
        rsum / double(n), std::sqrt(f2 / double(n)), summary.rmsReprojectionError,
        double(scene.lensModel.coefficient(0)), double(scene.lensModel.coefficient(1)));
    return 0;
}
