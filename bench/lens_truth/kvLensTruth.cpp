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
#include <exception>
#include <fstream>
#include <initializer_list>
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
#include "kvCommandLine.h"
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

// What the command line asks for.
struct Request {
    ClipRender::ClipSettings settings;
    double k1 = 0, k2 = 0, squeeze = 1, sigma = -1, start = 1, dropAt = -1, dropTracksAt = -1;
    double givenK1 = NAN, givenK2 = NAN;
    std::string lensMode = "known", part, tracksFrom, observationsTo, dropTracksBy = "life";
    Halden::Bench::Grey grey = Halden::Bench::Grey::eMean;
    bool asEffect = true;
    unsigned noiseSeed = 7;
    std::vector<std::string> images;
};

const char* const kUsage =
    "usage: lens_truth [--frames N] [--size WxH] [--seed N] [--speed V] [--k1 K]\n"
    "                  [--k2 K] [--squeeze S]\n"
    "                  [--lens none|known|refine|unknown] [--start F]\n"
    "                  [--truth SIGMA [--noise-seed N] | --part slow|fast]\n"
    "                  [--drop PX] [--drop-tracks PX [--by life|slow]] [--grey mean|luma]\n"
    "                  [--file-frames]\n"
    "                  [--tracks COMPOSITION] [--given K1,K2] [--observations FILE]\n"
    "                  IMAGE...\n";

// A value option that takes a real number into v.
void realOption(Halden::CommandLine& line, const char* name, double& v) {
    line.option(name, [name, &v](const std::string& a) {
        return Halden::CommandLine::real(a, v) ? std::string()
                                               : std::string(name) + " takes a number";
    });
}

// A value option that takes one of the words given into v.
void wordOption(Halden::CommandLine& line, const char* name,
                std::initializer_list<const char*> words, std::string& v) {
    std::vector<std::string> known(words.begin(), words.end());
    line.option(name, [name, known, &v](const std::string& a) {
        if (std::find(known.begin(), known.end(), a) != known.end()) return v = a, std::string();
        std::string all;
        for (const std::string& w : known) all += (all.empty() ? "" : "|") + w;
        return std::string(name) + " is " + all;
    });
}

// The request of the command line; false with the reason.
bool readCommandLine(int argc, char** argv, Request& r, std::string& why) {
    using Halden::CommandLine;
    ClipRender::ClipSettings& s = r.settings;
    s.path = ClipRender::CameraPath::eFree;
    const std::string taken;
    CommandLine line;
    line.option("--frames", [&](const std::string& a) {
        return CommandLine::integer(a, 1, 480, s.frames) ? taken : "--frames takes 1 to 480";
    });
    line.option("--size", [&](const std::string& a) {
        return CommandLine::integers(a, 'x', 16, 16384, s.width, s.height)
                   ? taken
                   : "--size takes WIDTHxHEIGHT, each 16 to 16384";
    });
    line.option("--seed", [&](const std::string& a) {
        long n = 0;
        if (!CommandLine::integer(a, 0, 4294967295L, n)) return "--seed takes 0 to 2^32 - 1";
        s.seed = uint32_t(n);
        return "";
    });
    line.option("--noise-seed", [&](const std::string& a) {
        long n = 0;
        if (!CommandLine::integer(a, 0, 4294967295L, n)) return "--noise-seed takes 0 to 2^32 - 1";
        r.noiseSeed = unsigned(n);
        return "";
    });
    realOption(line, "--speed", s.speed);
    realOption(line, "--k1", r.k1);
    realOption(line, "--k2", r.k2);
    realOption(line, "--squeeze", r.squeeze);
    realOption(line, "--truth", r.sigma);
    realOption(line, "--drop", r.dropAt);
    realOption(line, "--drop-tracks", r.dropTracksAt);
    realOption(line, "--start", r.start);
    wordOption(line, "--lens", {"none", "known", "refine", "unknown"}, r.lensMode);
    wordOption(line, "--part", {"slow", "fast"}, r.part);
    wordOption(line, "--by", {"life", "slow"}, r.dropTracksBy);
    line.option("--grey", [&](const std::string& a) {
        if (a != "mean" && a != "luma") return "--grey is mean|luma";
        r.grey = a == "luma" ? Halden::Bench::Grey::eLuma : Halden::Bench::Grey::eMean;
        return "";
    });
    line.flag({"--file-frames"}, [&] { return r.asEffect = false, taken; });
    line.option("--tracks", [&](const std::string& a) { return r.tracksFrom = a, taken; });
    line.option("--observations",
                [&](const std::string& a) { return r.observationsTo = a, taken; });
    line.option("--given", [&](const std::string& a) {
        return CommandLine::reals(a, ',', r.givenK1, r.givenK2) ? taken : "--given takes K1,K2";
    });
    line.operands(CommandLine::Operands::eNoDash, [&](const std::string& a) {
        r.images.push_back(a);
        return taken;
    });
    if (!line.read(argc, argv)) return why = line.error(), false;
    if (r.images.size() < 2) return why = "at least two images are needed", false;
    return true;
}

// The renderer's lens: its radial terms and squeeze.
Halden::LensDistortion::LensModel rendererLens(const Request& r) {
    Halden::LensDistortion::LensModel lens;
    lens.coefficients.assign(2, 0.0f);
    lens.setCoefficient(0, float(r.k1));
    lens.setCoefficient(1, float(r.k2));
    if (r.squeeze != 1.0) {
        lens.anamorphic = true;
        lens.squeeze = float(r.squeeze);
    }
    return lens;
}

// The tracks into store: those of a saved composition, or the images
// tracked as the effect tracks them; 0, else the exit status (the reason
// on the standard error stream).
int trackOrLoad(const Request& r, const Halden::LensDistortion::LensModel& lens,
                SceneDataStore& store) {
    Scene& scene = store.scene;
    const ClipRender::ClipSettings& settings = r.settings;
    if (!r.tracksFrom.empty()) {
        if (!loadTracks(r.tracksFrom, settings.height, store)) return 1;
        if (int(scene.cameras.size()) != int(r.images.size())) {
            std::fprintf(stderr, "lens_truth: %s has %zu cameras, not one per image\n",
                         r.tracksFrom.c_str(), scene.cameras.size());
            return 2;
        }
        return 0;
    }
    // The effect's tracking: both passes.
    ClipSummary summary;
    int width = 0, height = 0;
    // A lens given for the solve is given for the tracking too, as the
    // effect gives it.
    TrackingOptions tracking;
    if (r.lensMode == "known" || r.lensMode == "refine") {
        tracking.lens = lens;
        tracking.lens.setCoefficient(0, float(r.givenK1));
        tracking.lens.setCoefficient(1, float(r.givenK2));
    } else if (r.lensMode == "unknown") {
        // An unknown lens is estimated as the tracks are judged, from its
        // shape alone.
        tracking.lens.anamorphic = lens.anamorphic;
        tracking.lens.squeeze = lens.squeeze;
        tracking.estimateLens = true;
    }
    if (!Halden::Bench::trackFiles("lens_truth", r.images, r.grey, tracking, scene, summary, width,
                                   height, r.asEffect))
        return 1;
    if (width != settings.width || height != settings.height) {
        std::fprintf(stderr, "lens_truth: the images are not of --size\n");
        return 2;
    }
    if (r.asEffect) flipPositions(scene, height);
    return 0;
}

// The bins of radius (normalised, half the longer side) the errors are
// told by.
const double kEdges[] = {0.0, 0.4, 0.7, 0.9, 2.0};

// Where the frame's centre is and its unit of radius.
struct FrameGeometry {
    double width, height, cx, cy, unit;
    explicit FrameGeometry(const ClipRender::ClipSettings& s)
        : width(s.width),
          height(s.height),
          cx(s.width / 2.0),
          cy(s.height / 2.0),
          unit(std::max(s.width, s.height) / 2.0) {}
};

// The tracks' errors against the truth, as they are gathered over the tracks.
struct TrackErrors {
    std::vector<double> all, byRadius[4];
    // The slow part of each track's error (its mean over 15 frames around
    // each observation): a bias the solve cannot average away.
    std::vector<double> slow, slowByRadius[4], radialSigned[4];
    double slowRadial[4] = {0, 0, 0, 0}, slowTangential[4] = {0, 0, 0, 0};
    size_t slowSigned[4] = {0, 0, 0, 0};
    double cellX[3][4] = {}, cellY[3][4] = {};
    size_t cellCount[3][4] = {};
    size_t dropped = 0, tracksDropped = 0, tracksDroppedObservations = 0;
    std::unordered_map<const Feature*, double> trueError;
};

// One observation of a track the truth places: its true position, its
// error and the slow part of the error.
struct Seen {
    Feature* feature;
    double frame, tx, ty, ex, ey, sx = 0.0, sy = 0.0;
};

// The observations of track t (seeded by seed) that the truth places, their
// errors gathered into errors (and written to observations, when given);
// those it cannot place are dropped when the truth takes the tracks' place.
std::vector<Seen> measureTrack(FeatureTrack* t, const Feature* seed,
                               const ClipRender::ClipRenderer& clip, const Request& r,
                               const FrameGeometry& g, TrackErrors& errors,
                               std::FILE* observations) {
    std::vector<Seen> seen;
    const GmVec2 seedAt = seed->position;
    const int seedFrame = int(seed->camera->frame);
    for (Feature* f : t->features) {
        if (!f->isMeasured()) continue;
        GmVec2 truth;
        const bool known =
            f == seed ? true : clip.transfer(seedFrame, seedAt, int(f->camera->frame), truth);
        if (f == seed) truth = seedAt;
        if (!known) {
            if (r.sigma >= 0 || !r.part.empty()) {
                f->setPosition(GmVec2(std::nanf(""), std::nanf("")));
                ++errors.dropped;
            }
            continue;
        }
        const double ex = double(f->position.x) - truth.x, ey = double(f->position.y) - truth.y;

        seen.push_back({f, f->camera->frame, truth.x, truth.y, ex, ey});
        if (observations)
            std::fprintf(observations, "%d %.3f %.3f %d %.3f %.3f %.4f %.4f\n", seedFrame, seedAt.x,
                         seedAt.y, int(f->camera->frame), truth.x, truth.y, ex, ey);
        if (f == seed) continue;
        const double e = std::hypot(ex, ey);
        errors.trueError[f] = e;
        const double rx = (truth.x - g.cx) / g.unit, ry = (truth.y - g.cy) / g.unit;
        const double rr = std::hypot(rx, ry);
        errors.all.push_back(e);
        for (int q = 0; q < 4; ++q)
            if (rr >= kEdges[q] && rr < kEdges[q + 1]) {
                errors.byRadius[q].push_back(e);
                if (rr > 0.05 && e < 2.0)
                    errors.radialSigned[q].push_back((ex * rx + ey * ry) / rr);
            }
    }
    return seen;
}

// The slow part of each observation's error: the mean error over 15 frames
// around, slipped observations (2 px or more) left out; gathered by radius
// and by where in the frame it lies.
void addSlowParts(std::vector<Seen>& seen, const Feature* seed, const FrameGeometry& g,
                  TrackErrors& errors) {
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
            errors.slow.push_back(e);
            const double rx = (o.tx - g.cx) / g.unit, ry = (o.ty - g.cy) / g.unit;
            const double rr = std::hypot(rx, ry);
            for (int q = 0; q < 4; ++q)
                if (rr >= kEdges[q] && rr < kEdges[q + 1]) {
                    errors.slowByRadius[q].push_back(e);
                    if (rr > 0.05) {
                        errors.slowRadial[q] += (o.sx * rx + o.sy * ry) / rr;
                        errors.slowTangential[q] += (o.sy * rx - o.sx * ry) / rr;
                        ++errors.slowSigned[q];
                    }
                }
            // The slow part's mean by where it lies: a pattern over the
            // frame the solve fits as a camera's motion.
            const int gx = std::min(3, std::max(0, int(4.0 * o.tx / g.width)));
            const int gy = std::min(2, std::max(0, int(3.0 * o.ty / g.height)));
            errors.cellX[gy][gx] += o.sx;
            errors.cellY[gy][gx] += o.sy;
            ++errors.cellCount[gy][gx];
        }
    }
}

// With --drop-tracks: leaves track t out of the solve when its whole life's
// error reaches the bound (a track that sits off its feature from the seed
// on is a bias, not noise, however small each step); true when it went.
bool dropBiasedTrack(FeatureTrack* t, const Feature* seed, const std::vector<Seen>& seen,
                     const Request& r, TrackErrors& errors) {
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
    if (!(r.dropTracksBy == "slow" ? largestSlow >= r.dropTracksAt
                                   : median >= r.dropTracksAt || bias >= r.dropTracksAt))
        return false;
    std::printf(
        "track seeded frame %d (%.3f %.3f): %zu frames, median %.3f px, mean "
        "(%+.3f %+.3f) px, slow part up to %.3f px left out\n",
        int(seed->camera->frame), seed->position.x, seed->position.y, seen.size(), median,
        m ? mx / double(m) : 0.0, m ? my / double(m) : 0.0, largestSlow);
    for (Feature* f : t->features) {
        if (!f->isMeasured()) continue;
        f->setPosition(GmVec2(std::nanf(""), std::nanf("")));
        ++errors.tracksDroppedObservations;
    }
    ++errors.tracksDropped;
    return true;
}

// The tracked positions in the truth's place as the request says: with
// --drop those far off moved onto it; with --truth the truth plus noise,
// with --part the truth plus one part of the track's error.
void replaceByTruth(const std::vector<Seen>& seen, const Request& r, std::mt19937& random,
                    std::normal_distribution<double>& noise, TrackErrors& errors) {
    if (r.dropAt > 0 && r.sigma < 0 && r.part.empty())
        for (const Seen& o : seen)
            if (std::hypot(o.ex, o.ey) >= r.dropAt) {
                // Moved onto the truth rather than left out: a hole in
                // a track is not what the solver meets.
                o.feature->setPosition(GmVec2(float(o.tx), float(o.ty)));
                ++errors.dropped;
            }
    for (const Seen& o : seen) {
        double x = o.tx, y = o.ty;
        if (r.sigma >= 0) {
            x += r.sigma > 0 ? noise(random) : 0.0;
            y += r.sigma > 0 ? noise(random) : 0.0;
        } else if (r.part == "slow") {
            x += o.sx;
            y += o.sy;
        } else if (r.part == "fast") {
            x += o.ex - o.sx;
            y += o.ey - o.sy;
        } else {
            continue;
        }
        o.feature->setPosition(GmVec2(float(x), float(y)));
    }
}

// Every track measured against the truth and, as asked, left out or
// replaced by the truth; false when the observations cannot be written.
bool measureTracks(Scene& scene, const ClipRender::ClipRenderer& clip, const Request& r,
                   TrackErrors& errors) {
    const FrameGeometry g(r.settings);
    std::mt19937 random(r.noiseSeed);
    std::normal_distribution<double> noise(0.0, r.sigma > 0 ? r.sigma : 1.0);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> observations(
        r.observationsTo.empty() ? nullptr : std::fopen(r.observationsTo.c_str(), "w"),
        std::fclose);
    if (!r.observationsTo.empty() && !observations) {
        std::fprintf(stderr, "lens_truth: cannot write %s\n", r.observationsTo.c_str());
        return false;
    }
    for (FeatureTrack* t : scene.tracks) {
        const Feature* seed = t->referenceFeature;
        if (!seed || !seed->camera) continue;
        std::vector<Seen> seen = measureTrack(t, seed, clip, r, g, errors, observations.get());
        addSlowParts(seen, seed, g, errors);
        if (r.dropTracksAt > 0 && !seen.empty() && dropBiasedTrack(t, seed, seen, r, errors))
            continue;
        replaceByTruth(seen, r, random, noise, errors);
    }
    return true;
}

void printTrackErrors(TrackErrors& errors, const Request& r) {
    quantiles("tracks all", errors.all);
    quantiles("slow part", errors.slow);
    for (int b = 0; b < 4; ++b) {
        double m = 0;
        for (double v : errors.radialSigned[b]) m += v;
        std::printf(
            "radial bias r bin %d: mean %+.4f px (%zu, errors under 2 px)\n", b,
            errors.radialSigned[b].empty() ? 0.0 : m / double(errors.radialSigned[b].size()),
            errors.radialSigned[b].size());
    }
    for (int b = 0; b < 4; ++b) {
        char name[64];
        std::snprintf(name, sizeof name, "r %.1f-%.1f", kEdges[b], kEdges[b + 1]);
        quantiles(name, errors.byRadius[b]);
    }
    for (int b = 0; b < 4; ++b) {
        char name[64];
        std::snprintf(name, sizeof name, "slow r %.1f-%.1f", kEdges[b], kEdges[b + 1]);
        quantiles(name, errors.slowByRadius[b]);
    }
    for (int b = 0; b < 4; ++b) {
        const size_t n = errors.slowSigned[b];
        std::printf("slow r bin %d: radial %+.4f tangential %+.4f px (%zu)\n", b,
                    n ? errors.slowRadial[b] / double(n) : 0.0,
                    n ? errors.slowTangential[b] / double(n) : 0.0, n);
    }
    for (int gy = 0; gy < 3; ++gy) {
        std::printf("slow mean by cell, row %d:", gy);
        for (int gx = 0; gx < 4; ++gx) {
            const double m = errors.cellCount[gy][gx] ? double(errors.cellCount[gy][gx]) : 1.0;
            std::printf("  (%+.4f %+.4f)", errors.cellX[gy][gx] / m, errors.cellY[gy][gx] / m);
        }
        std::printf("\n");
    }
    if (r.dropTracksAt > 0)
        std::printf("%zu tracks (%zu observations) %.2f px or more off over their life left out\n",
                    errors.tracksDropped, errors.tracksDroppedObservations, r.dropTracksAt);
    if (r.sigma >= 0) std::printf("truth + noise %.3f px, %zu dropped\n", r.sigma, errors.dropped);
    if (r.dropAt > 0)
        std::printf("%zu observations %.2f px or more from the truth moved onto it\n",
                    errors.dropped, r.dropAt);
}

// The effect's default solve over every image, with the lens as asked.
SolveOptions solveOptions(const Request& r, const Halden::LensDistortion::LensModel& lens) {
    SolveOptions solve;
    solve.firstFrame = 0;
    solve.lastFrame = int32_t(r.images.size()) - 1;
    solve.accuracy = Accuracy::eLow;  // the effect's default ("Keyframe Accuracy" Low)
    if (r.lensMode == "known" || r.lensMode == "refine" || r.lensMode == "unknown") {
        solve.lens = r.lensMode == "known"    ? LensType::eKnown
                     : r.lensMode == "refine" ? LensType::eRefineKnown
                                              : LensType::eUnknown;
        solve.lensModel = lens;
        solve.lensModel.setCoefficient(0, float(r.givenK1));
        solve.lensModel.setCoefficient(1, float(r.givenK2));
        if (r.lensMode == "unknown") {
            solve.lensModel.setCoefficient(0, 0.0f);
            solve.lensModel.setCoefficient(1, 0.0f);
        }
    }
    return solve;
}

// What the solve kept: the observations of tracks left with a point, by
// the same radii, against those tracked.
void printKept(const Scene& scene, const TrackErrors& errors, const FrameGeometry& g) {
    size_t kept[4] = {0, 0, 0, 0}, tracked[4] = {0, 0, 0, 0};
    size_t keptFar[4] = {0, 0, 0, 0}, trackedFar[4] = {0, 0, 0, 0};
    for (const FeatureTrack* t : scene.tracks)
        for (const Feature* f : t->features) {
            if (!f->isMeasured() || !f->camera) continue;
            const double r = std::hypot((double(f->position.x) - g.cx) / g.unit,
                                        (double(f->position.y) - g.cy) / g.unit);
            for (int q = 0; q < 4; ++q)
                if (r >= kEdges[q] && r < kEdges[q + 1]) {
                    const auto e = errors.trueError.find(f);
                    const bool far = e != errors.trueError.end() && e->second >= 1.0;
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
            kEdges[q], kEdges[q + 1], kept[q], tracked[q],
            tracked[q] ? 100.0 * double(kept[q]) / double(tracked[q]) : 0.0, keptFar[q],
            trackedFar[q]);
}

// The solved cameras against the true ones: the centres aligned by a
// similarity (scale, rotation, offset), the orientations on their own.
void printCameraErrors(const Scene& scene, const ClipRender::ClipRenderer& clip,
                       const ClipSummary& summary, const std::string& lensMode) {
    std::vector<Vector3> S, T;
    std::vector<Matrix33> RS, RT;
    std::vector<double> FS, FT;
    for (const Camera* c : scene.cameras) {
        if (!c->projection.valid) continue;
        const ClipRender::TrueCamera& tc = clip.camera(int(c->frame));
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
}

}  // namespace

int main(int argc, char** argv) {
    Request r;
    std::string why;
    if (!readCommandLine(argc, argv, r, why)) {
        std::fprintf(stderr, "lens_truth: %s\n\n%s", why.c_str(), kUsage);
        return 2;
    }
    const Halden::LensDistortion::LensModel lens = rendererLens(r);
    r.settings.lens = lens;
    // The radial terms the tracking and the solve are handed.
    if (!std::isfinite(r.givenK1)) {
        const double f = r.lensMode == "refine" ? r.start : 1.0;
        r.givenK1 = r.k1 * f;
        r.givenK2 = r.k2 * f;
    }
    std::unique_ptr<ClipRender::ClipRenderer> clip;
    try {
        clip.reset(new ClipRender::ClipRenderer(r.settings));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lens_truth: %s\n", e.what());
        return 2;
    }

    SceneDataStore store;
    Scene& scene = store.scene;
    if (const int status = trackOrLoad(r, lens, store)) return status;
    TrackErrors errors;
    if (!measureTracks(scene, *clip, r, errors)) return 1;
    printTrackErrors(errors, r);

    const SolveOptions solve = solveOptions(r, lens);
    ClipSummary summary;
    solveClip(scene, solve, solve.firstFrame, solve.lastFrame, summary);
    if (!summary.solved) {
        std::printf("solve failed: %s\n", summary.failure.text.c_str());
        return 1;
    }
    printKept(scene, errors, FrameGeometry(r.settings));
    printCameraErrors(scene, *clip, summary, r.lensMode);
    return 0;
}
