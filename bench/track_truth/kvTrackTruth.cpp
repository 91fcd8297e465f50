// track_truth: where a rendered clip's solve loses its accuracy. Tracks the
// frames render_clip wrote as the main job does (forward and, with
// --backward, back), measures every feature against where its frame shows
// the static point its track's seed sees (by age; along and across the
// direction from the frame's centre, where a zoom's scale error shows, by
// the scale the frame shows the seed's surroundings at), and solves
//
//   --mode tracks    the tracks as tracked
//   --mode filtered  the tracks, less the features the truth cannot place
//                    (silhouettes, hidden points): what outliers cost
//   --mode truth     the true positions in the tracks' place, with --noise
//                    SIGMA pixels of independent noise per axis
//
// then prints the focal length's error per frame against the truth and the
// centre and rotation errors of the keyframes and of every solved camera,
// with the focal error's shape over the clip (mean, trend, scatter) and its
// correlation with the cameras' error in depth.
// --worst N lists the N solved tracks furthest off the truth on average: the
// error at their first step and last, the largest change in one step, how
// near their seed lies to another surface and to the border, and their
// reprojection over all observations and over those within 2.5 times the
// median error (the final adjustment's rule), with the share it leaves out.
// --drop PIXELS solves without the tracks that far off on average: what
// they cost the solve.
// --phase prints the mean signed error along x and y by the sub-pixel phase
// of the true position (0: on a pixel's centre), and by that phase less the
// seed's: an interpolation that blurs a window by its phase biases a
// position by it, and the phase changes slowly as a point moves, so such a
// bias is an error correlated along the track.
// --path, --frames, --size, --seed and --speed must be those render_clip was
// given.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_det.h>

#include "kvBenchFileFrames.h"
#include "kvBenchFrames.h"
#include "kvClipPipeline.h"
#include "kvClipRenderer.h"
#include "kvClipSession.h"
#include "kvCommandLine.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvLog.h"
#include "kvMpUtilPthread.h"
#include "kvMultiThreader.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"

using namespace Halden::MultiView;

namespace {

namespace fs = std::filesystem;

typedef std::chrono::steady_clock Clock;

struct Options : Halden::Bench::ClipArguments {
    Halden::ClipRender::ClipSettings clip;
    std::string mode = "tracks";  // tracks, filtered or truth
    double noise = 0.0;           // pixels, per axis, with truth
    double far = 0.0;             // list the features this many pixels off and more
    int worst = 0;                // list this many tracks with the largest mean error
    double drop = 0.0;            // leave out the tracks this many pixels off on average
    bool phase = false;           // the signed error by the true position's sub-pixel phase
};

const char* const kUsage =
    "usage: track_truth [--threads N] [--features N] [--focal unknown|varying|PIXELS]\n"
    "                   [--backward] [--path free|rotating|zoom|dolly] [--frames N]\n"
    "                   [--size WxH] [--seed N] [--speed V] [--mode tracks|filtered|truth]\n"
    "                   [--noise SIGMA] [--refine on|off] [--far PIXELS] [--worst N]\n"
    "                   [--drop PIXELS] [--phase] [--verbose]\n"
    "                   (FOLDER | IMAGE...)\n";

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "track_truth: %s\n\n%s", why, kUsage);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    o.tracking.backwardPass = false;
    const std::string taken;
    using Halden::CommandLine;
    CommandLine line(CommandLine::MissingValue::eUnknown);
    line.option("--path", [&](const std::string& v) {
        return Halden::ClipRender::cameraPathFromName(v, o.clip.path) ? taken : "bad --path";
    });
    line.option("--frames", [&](const std::string& v) {
        return CommandLine::integer(v, 1, 480, o.clip.frames) ? taken : "--frames takes 1 to 480";
    });
    line.option("--size", [&](const std::string& v) {
        return CommandLine::integers(v, 'x', 16, 16384, o.clip.width, o.clip.height) ? taken
                                                                                     : "bad --size";
    });
    line.option("--seed", [&](const std::string& v) {
        long n = 0;
        if (!CommandLine::integer(v, 0, 4294967295L, n)) return "--seed takes 0 to 2^32 - 1";
        o.clip.seed = uint32_t(n);
        return "";
    });
    line.option("--speed", [&](const std::string& v) {
        return CommandLine::real(v, o.clip.speed) ? taken : "--speed takes a number";
    });
    line.option("--mode", [&](const std::string& v) {
        o.mode = v;
        return v == "tracks" || v == "filtered" || v == "truth"
                   ? taken
                   : "--mode is tracks, filtered or truth";
    });
    line.option("--noise", [&](const std::string& v) {
        return CommandLine::real(v, o.noise) ? taken : "--noise takes a number of pixels";
    });
    line.option("--far", [&](const std::string& v) {
        return CommandLine::real(v, o.far) && o.far > 0 ? taken
                                                        : "--far is a positive number of pixels";
    });
    line.option("--worst", [&](const std::string& v) {
        return CommandLine::integer(v, 1, 1 << 30, o.worst)
                   ? taken
                   : "--worst is a positive number of tracks";
    });
    line.option("--drop", [&](const std::string& v) {
        return CommandLine::real(v, o.drop) && o.drop > 0 ? taken
                                                          : "--drop is a positive number of pixels";
    });
    line.option("--refine", [&](const std::string& v) {
        o.tracking.refineAgainstSeeds = v == "on";
        return v == "on" || v == "off" ? taken : "--refine is on or off";
    });
    line.flag({"--phase"}, [&] {
        o.phase = true;
        return taken;
    });
    line.flag({"--backward"}, [&] {
        o.tracking.backwardPass = true;
        return taken;
    });
    Halden::Bench::addClipOptions(line, o);
    if (!line.read(argc, argv)) usage(line.error().c_str());
    if (o.help) {
        std::fputs(kUsage, stdout);
        std::exit(0);
    }
    std::string why;
    if (!Halden::Bench::finishClipArguments(o, why)) usage(why.c_str());
    return o;
}

struct Quantiles {
    std::vector<double> e;
    void print(const char* what) {
        if (e.empty()) return;
        std::sort(e.begin(), e.end());
        auto q = [&](double f) { return e[std::min(e.size() - 1, std::size_t(e.size() * f))]; };
        double s = 0;
        for (double v : e) s += v * v;
        std::printf("%-14s n %7zu  median %.4f  p95 %.4f  p99 %.4f  rms %.4f\n", what, e.size(),
                    q(0.5), q(0.95), q(0.99), std::sqrt(s / e.size()));
    }
};

// The mean signed error along one axis by the fractional part of a
// position in ten bins, and the curve's first harmonic (a bias from the
// interpolation's phase is close to a sine over a pixel).
struct PhaseBias {
    static constexpr int kBins = 10;
    double sum[kBins] = {}, count[kBins] = {};
    double s = 0, c = 0, mean = 0;
    int n = 0;
    void add(double position, double error) {
        const double f = position - std::floor(position);
        const int b = std::min(kBins - 1, int(f * kBins));
        sum[b] += error;
        count[b] += 1;
        s += error * std::sin(2 * M_PI * f);
        c += error * std::cos(2 * M_PI * f);
        mean += error;
        ++n;
    }
    void print(const char* what) const {
        if (!n) return;
        double lo = 1e30, hi = -1e30;
        std::printf("%-10s", what);
        for (int b = 0; b < kBins; ++b) {
            const double m = count[b] > 0 ? sum[b] / count[b] : 0.0;
            lo = std::min(lo, m);
            hi = std::max(hi, m);
            std::printf(" %+.4f", m);
        }
        // Amplitude of the first harmonic, about the mean.
        const double a = 2.0 * std::hypot(s, c) / n;
        std::printf("  half-range %.4f harmonic %.4f mean %+.4f n %d\n", 0.5 * (hi - lo), a,
                    mean / n, n);
    }
};

// The rotation error of the solved orientations rs against the true rt
// after the orientation that best aligns the two worlds (the camera axes
// may differ by a fixed flip of signs, tried all): its mean and largest, in
// degrees.
void rotationError(const std::vector<Matrix33>& rs, const std::vector<Matrix33>& rt,
                   double& bestMean, double& bestMax) {
    auto polar = [](const Matrix33& M) {
        vnl_svd<double> svd(M.as_ref());
        return Matrix33(svd.U() * svd.V().transpose());
    };
    auto angle = [](const Matrix33& R) {
        const double c = std::max(-1.0, std::min(1.0, 0.5 * (R(0, 0) + R(1, 1) + R(2, 2) - 1.0)));
        return std::acos(c) * 180.0 / M_PI;
    };
    bestMean = 1e30;
    bestMax = 0;
    for (int signs = 0; signs < 8; ++signs) {
        Matrix33 F(0.0);
        for (unsigned k = 0; k < 3; ++k) F(k, k) = (signs >> k) & 1 ? -1.0 : 1.0;
        Matrix33 M(0.0);
        for (size_t i = 0; i < rs.size(); ++i) M += (F * rt[i]).transpose() * rs[i];
        const Matrix33 A = polar(M);
        double mean = 0, mx = 0;
        for (size_t i = 0; i < rs.size(); ++i) {
            const double d = angle(rs[i] * A.transpose() * (F * rt[i]).transpose());
            mean += d / double(rs.size());
            mx = std::max(mx, d);
        }
        if (mean < bestMean) bestMean = mean, bestMax = mx;
    }
}

// The focal error's shape over the clip (its mean, its trend from the
// first frame to the last, what a line leaves) and how it goes with the
// error in depth: a longer lens and a camera further back make much the
// same pictures. Errors in percent, one per solved camera.
void printFocalShape(const std::vector<double>& focalError, const std::vector<double>& frames,
                     const std::vector<double>& depthError) {
    const double n = double(focalError.size());
    auto mean = [](const std::vector<double>& v) {
        double m = 0;
        for (double x : v) m += x / double(v.size());
        return m;
    };
    const double mf = mean(focalError), mt0 = mean(frames), md = mean(depthError);
    double sff = 0, stt = 0, sft = 0, sdd = 0, sfd = 0;
    for (size_t i = 0; i < focalError.size(); ++i) {
        const double a = focalError[i] - mf, b = frames[i] - mt0, d = depthError[i] - md;
        sff += a * a, stt += b * b, sft += a * b, sdd += d * d, sfd += a * d;
    }
    const double slope = stt > 0 ? sft / stt : 0.0;
    const double residual = std::sqrt(std::max(0.0, (sff - slope * sft) / n));
    const double span = frames.back() - frames.front();
    std::printf(
        "focal error: mean %+.3f %%, trend %+.3f %% over the clip, scatter %.3f %%; "
        "depth error rms %.4f %% of the path, correlation with the focal %+.2f\n",
        mf, slope * span, residual, std::sqrt(sdd / n + md * md),
        sff > 0 && sdd > 0 ? sfd / std::sqrt(sff * sdd) : 0.0);
}

// The solved cameras against the truth: the rotation error per frame after the
// orientation that best aligns the two worlds (the camera axes may differ by a
// fixed flip of signs, tried all), and the centres' RMS error after a
// similarity, in percent of the true path's length.
void printCameraErrors(const Scene& scene, const Halden::ClipRender::ClipRenderer& clip,
                       bool keyframesOnly) {
    std::vector<Matrix33> rs, rt;
    std::vector<Vector3> cs, ct;
    std::vector<double> focalError, frames;  // percent
    for (const Camera* c : scene.cameras) {
        if (!c->projection.valid || (keyframesOnly && !c->keyframe)) continue;
        const auto& t = clip.camera(int(c->frame));
        focalError.push_back(100.0 * (std::abs(c->projection.intrinsics(0, 0)) - t.focal) /
                             t.focal);
        frames.push_back(double(c->frame));
        rs.push_back(c->projection.rotation);
        rt.push_back(t.rotation);
        Vector3 s;
        for (unsigned k = 0; k < 3; ++k) s[k] = c->projection.centre[k];
        cs.push_back(s);
        ct.push_back(t.centre);
    }
    if (rs.size() < 3) return;
    double bestMean = 1e30, bestMax = 0;
    rotationError(rs, rt, bestMean, bestMax);
    // Umeyama: true = s R solved + t.
    const double n = double(cs.size());
    Vector3 ms(0.0), mt(0.0);
    for (size_t i = 0; i < cs.size(); ++i) ms += cs[i] / n, mt += ct[i] / n;
    Matrix33 S(0.0);
    double vs = 0, length = 0;
    for (size_t i = 0; i < cs.size(); ++i) {
        const Vector3 a = cs[i] - ms, b = ct[i] - mt;
        S += outer_product(b, a) / n;
        vs += a.squared_magnitude() / n;
        if (i) length += (ct[i] - ct[i - 1]).magnitude();
    }
    vnl_svd<double> svd(S.as_ref());
    Matrix33 D(0.0);
    D(0, 0) = D(1, 1) = 1.0;
    D(2, 2) = vnl_det(Matrix33(svd.U())) * vnl_det(Matrix33(svd.V())) < 0 ? -1.0 : 1.0;
    const Matrix33 R(svd.U() * D.as_ref() * svd.V().transpose());
    double trace = 0;
    for (unsigned k = 0; k < 3; ++k) trace += svd.W(k) * D(k, k);
    const double scale = vs > 0 ? trace / vs : 0.0;
    double sq = 0;
    std::vector<double> depthError;  // along the true view, percent of the path, towards the scene
    for (size_t i = 0; i < cs.size(); ++i) {
        const Vector3 e = mt + scale * (R * (cs[i] - ms)) - ct[i];
        sq += e.squared_magnitude() / n;
        const auto& t = clip.camera(int(frames[i]));
        Vector3 forward;
        for (unsigned k = 0; k < 3; ++k) forward[k] = -t.rotation(2, k);
        depthError.push_back(length > 0 ? 100.0 * dot_product(e, forward) / length : 0.0);
    }
    std::printf("%s: centre %.4f %% of the path, rotation mean %.4f max %.4f deg\n",
                keyframesOnly ? "keyframes" : "cameras",
                length > 0 ? 100.0 * std::sqrt(sq) / length : 0.0, bestMean, bestMax);
    if (keyframesOnly) return;
    printFocalShape(focalError, frames, depthError);
}

// One track's life against the truth, for --worst: how far off it is on
// average, whether the error is there at the first step (a seed on a corner
// that is not a point), comes in one step (a slip) or grows (drift), how
// near its seed lies to another surface and to the border, and, once
// solved, how far its point reprojects against the rest.
struct TrackLife {
    int index = 0, seedFrame = 0, n = 0, span = 0;
    GmVec2 seed;
    double mean = 0, first = 0, last = 0, maxJump = 0, edge = 0, border = 0, contrast = 0;
    double reprojection = -1;  // RMS, pixels; -1: no solved point
    double keptReprojection = 0, out = 0;
};

// The distance from the seed to the nearest pixel (probed on rings, eight
// directions) that shows another surface; 99: none within 16 px.
double edgeDistance(const Halden::ClipRender::ClipRenderer& clip, int frame, const GmVec2& p,
                    int32_t surface) {
    for (double r : {2.0, 4.0, 6.0, 8.0, 12.0, 16.0})
        for (int k = 0; k < 8; ++k) {
            const double a = k * M_PI / 4.0;
            Halden::ClipRender::SceneHit h;
            const GmVec2 q(float(p.x + r * std::cos(a)), float(p.y + r * std::sin(a)));
            if (!clip.worldPoint(frame, q, h) || h.surface != surface) return r;
        }
    return 99.0;
}

std::vector<TrackLife> trackLives(const Scene& scene, const Halden::ClipRender::ClipRenderer& clip,
                                  int width, int height) {
    std::vector<TrackLife> lives;
    for (size_t i = 0; i < scene.tracks.size(); ++i) {
        const FeatureTrack* t = scene.tracks[i];
        const Feature* seed = t->referenceFeature;
        if (!seed || !seed->camera) continue;
        TrackLife life;
        life.index = int(i);
        life.seedFrame = int(seed->camera->frame);
        life.seed = seed->position;
        Halden::ClipRender::SceneHit hit;
        if (!clip.worldPoint(life.seedFrame, life.seed, hit) || hit.moving) continue;
        life.edge = edgeDistance(clip, life.seedFrame, life.seed, hit.surface);
        life.border = std::min(std::min(double(life.seed.x), width - double(life.seed.x)),
                               std::min(double(life.seed.y), height - double(life.seed.y)));
        double s = 0;
        for (float v : t->patch) s += double(v) * double(v);
        life.contrast = t->patch.empty() ? 0.0 : std::sqrt(s / double(t->patch.size()));
        // Signed errors by frame; steps taken between neighbouring frames.
        std::vector<std::pair<int, GmVec2>> errors;
        for (const Feature* f : t->features) {
            if (!f->camera || !f->isMeasured() || f == seed) continue;
            GmVec2 truth;
            const int fr = int(f->camera->frame);
            if (!clip.transfer(life.seedFrame, life.seed, fr, truth)) continue;
            errors.push_back({fr, GmVec2(f->position.x - truth.x, f->position.y - truth.y)});
        }
        if (errors.size() < 2) continue;
        std::sort(errors.begin(), errors.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        int nearest = 1 << 30, farthest = -1;
        for (size_t k = 0; k < errors.size(); ++k) {
            const double e = std::hypot(errors[k].second.x, errors[k].second.y);
            life.mean += e / double(errors.size());
            const int age = std::abs(errors[k].first - life.seedFrame);
            if (age < nearest) nearest = age, life.first = e;
            if (age > farthest) farthest = age, life.last = e;
            if (k > 0 && errors[k].first == errors[k - 1].first + 1 &&
                (errors[k].first - life.seedFrame) * (errors[k - 1].first - life.seedFrame) >= 0)
                life.maxJump = std::max(
                    life.maxJump, double(std::hypot(errors[k].second.x - errors[k - 1].second.x,
                                                    errors[k].second.y - errors[k - 1].second.y)));
        }
        life.n = int(errors.size());
        life.span = errors.back().first - errors.front().first + 1;
        lives.push_back(life);
    }
    return lives;
}

// The RMS reprojection error of each life's solved point, over every
// observation and over those the final adjustment's rule keeps (within 2.5
// times the median error of all observations), and the share it leaves out.
void reprojectLives(const Scene& scene, std::vector<TrackLife>& lives) {
    std::vector<std::vector<double>> errors(lives.size());
    std::vector<double> all;
    for (size_t k = 0; k < lives.size(); ++k) {
        const FeatureTrack* t = scene.tracks[size_t(lives[k].index)];
        if (!t->point || !t->point->solved) continue;
        const GmVec4& X = t->point->position;
        for (const Feature* f : t->features) {
            if (!f->camera || !f->isMeasured() || !f->camera->projection.valid) continue;
            const Matrix34& P = f->camera->projection.matrix;
            double x[3];
            for (unsigned r = 0; r < 3; ++r)
                x[r] = P(r, 0) * X.x + P(r, 1) * X.y + P(r, 2) * X.z + P(r, 3) * X.w;
            if (x[2] == 0.0) continue;
            const double dx = x[0] / x[2] - f->position.x, dy = x[1] / x[2] - f->position.y;
            errors[k].push_back(dx * dx + dy * dy);
            all.push_back(dx * dx + dy * dy);
        }
    }
    if (all.empty()) return;
    std::nth_element(all.begin(), all.begin() + long(all.size() / 2), all.end());
    const double limit = 2.5 * 2.5 * all[all.size() / 2];
    for (size_t k = 0; k < lives.size(); ++k) {
        if (errors[k].empty()) continue;
        double s = 0, kept = 0;
        int n = 0;
        for (double e : errors[k]) {
            s += e;
            if (e <= limit) kept += e, ++n;
        }
        lives[k].reprojection = std::sqrt(s / double(errors[k].size()));
        lives[k].keptReprojection = n ? std::sqrt(kept / n) : 0.0;
        lives[k].out = 1.0 - double(n) / double(errors[k].size());
    }
    std::printf("median observation error %.4f px\n", std::sqrt(all[all.size() / 2]));
}

void printLives(std::vector<TrackLife> lives, int worst) {
    std::sort(lives.begin(), lives.end(),
              [](const TrackLife& a, const TrackLife& b) { return a.mean > b.mean; });
    std::vector<double> reproj;
    for (const TrackLife& l : lives)
        if (l.reprojection >= 0) reproj.push_back(l.reprojection);
    std::sort(reproj.begin(), reproj.end());
    const double median = reproj.empty() ? 0.0 : reproj[reproj.size() / 2];
    // Off by half a pixel or more on average: from the seed (the first step
    // already half as far off), a slip (one step moves it half as far), or
    // drift; by the distance to another surface.
    // Only the tracks the solve kept a point for: the rest do not pull it.
    lives.erase(std::remove_if(lives.begin(), lives.end(),
                               [](const TrackLife& l) { return l.reprojection < 0; }),
                lives.end());
    int biased = 0, fromSeed = 0, slipped = 0, drifted = 0, nearEdge = 0, nearBorder = 0;
    int edgeCount[7] = {};
    for (const TrackLife& l : lives) {
        const double edges[6] = {2, 4, 6, 8, 12, 16};
        ++edgeCount[std::upper_bound(edges, edges + 6, l.edge - 0.5) - edges];
        if (l.mean < 0.5) continue;
        ++biased;
        if (l.first >= 0.5 * l.mean)
            ++fromSeed;
        else if (l.maxJump >= 0.5 * l.mean)
            ++slipped;
        else
            ++drifted;
        if (l.edge <= 8) ++nearEdge;
        if (l.border < 24) ++nearBorder;
    }
    std::printf(
        "solved tracks %zu, off 0.5 px or more on average %d: from the seed %d, slipped %d, "
        "drifted %d; "
        "another surface within 8 px %d, border within 24 px %d; median track reprojection "
        "%.4f px\n",
        lives.size(), biased, fromSeed, slipped, drifted, nearEdge, nearBorder, median);
    std::printf("another surface within 2/4/6/8/12/16/more px: %d %d %d %d %d %d %d\n",
                edgeCount[0], edgeCount[1], edgeCount[2], edgeCount[3], edgeCount[4], edgeCount[5],
                edgeCount[6]);
    std::printf("%6s %5s %13s %4s %5s %6s %6s %6s %6s %5s %5s %6s %7s %6s %5s\n", "track", "seed",
                "at", "n", "span", "mean", "first", "last", "jump", "edge", "bordr", "contr",
                "reproj", "kept", "out");
    for (int k = 0; k < worst && k < int(lives.size()); ++k) {
        const TrackLife& l = lives[size_t(k)];
        std::printf(
            "%6d %5d %6.1f,%6.1f %4d %5d %6.3f %6.3f %6.3f %6.3f %5.0f %5.0f %6.3f %7.3f %6.3f "
            "%5.2f\n",
            l.index, l.seedFrame, l.seed.x, l.seed.y, l.n, l.span, l.mean, l.first, l.last,
            l.maxJump, l.edge, l.border, l.contrast, l.reprojection, l.keptReprojection, l.out);
    }
}

namespace CR = Halden::ClipRender;

// The bins the errors are told by: the feature's age in frames, its distance
// from the border in pixels, and under a zoom the scale the frame shows its
// seed's surroundings at (the true focal lengths' ratio).
const int kAgeEdges[6] = {1, 5, 10, 20, 40, 100000};
const char* const kAgeNames[6] = {"age<=1", "age<=5", "age<=10", "age<=20", "age<=40", "age>40"};
const double kBorderEdges[3] = {24.0, 64.0, 1e30};
const double kScaleEdges[8] = {0.6, 0.8, 0.95, 0.995, 1.005, 1.05, 1.25, 1e30};
const char* const kScaleNames[8] = {"<0.6",        "0.6-0.8",    "0.8-0.95",  "0.95-0.995",
                                    "0.995-1.005", "1.005-1.05", "1.05-1.25", ">=1.25"};

// A track's contrast: its template's RMS.
double contrastOf(const FeatureTrack* t) {
    double s = 0.0;
    for (float v : t->patch) s += double(v) * double(v);
    return t->patch.empty() ? 0.0 : std::sqrt(s / double(t->patch.size()));
}

// Whether the seed at sp on frame sf sees a static surface, and the same one
// 10 px around: the truth places only such seeds.
bool seedOnOneFace(const CR::ClipRenderer& clip, int sf, const GmVec2& sp) {
    CR::SceneHit hit;
    bool face = clip.worldPoint(sf, sp, hit) && !hit.moving;
    for (float dy : {-10.f, 10.f})
        for (float dx : {-10.f, 10.f}) {
            CR::SceneHit around;
            if (!face) break;
            if (!clip.worldPoint(sf, GmVec2(sp.x + dx, sp.y + dy), around) ||
                around.surface != hit.surface)
                face = false;
        }
    return face;
}

// The features against the truth, by age, border, contrast, scale and
// phase; with --mode filtered or truth, the truth (or nothing) in their
// place.
class TruthMeasure {
public:
    TruthMeasure(const Options& options, const CR::ClipRenderer& clip, int width, int height)
        : m_options(options), m_clip(clip), m_width(width), m_height(height) {}

    void measure(Scene& scene) {
        // The tracks split in thirds by their contrast.
        std::vector<double> contrastSorted;
        for (const FeatureTrack* t : scene.tracks) contrastSorted.push_back(contrastOf(t));
        std::sort(contrastSorted.begin(), contrastSorted.end());
        m_contrastEdges[0] =
            contrastSorted.empty() ? 0.0 : contrastSorted[contrastSorted.size() / 3];
        m_contrastEdges[1] =
            contrastSorted.empty() ? 0.0 : contrastSorted[2 * contrastSorted.size() / 3];
        m_contrastEdges[2] = 1e30;
        for (FeatureTrack*& t : scene.tracks) measureTrack(t, int(&t - scene.tracks.data()));
    }

    void print() {
        m_all.print("all");
        for (int k = 0; k < 6; ++k) m_ages[k].print(kAgeNames[k]);
        const char* borderNames[3] = {"border<24", "border<64", "border>=64"};
        for (int k = 0; k < 3; ++k) m_borders[k].print(borderNames[k]);
        const char* contrastNames[3] = {"contrast-low", "contrast-mid", "contrast-high"};
        for (int k = 0; k < 3; ++k) m_contrasts[k].print(contrastNames[k]);
        std::printf("contrast thirds at %.4f %.4f\n", m_contrastEdges[0], m_contrastEdges[1]);
        for (int k = 0; k < 6; ++k) {
            double m = 0;
            for (double v : m_radial[k].e) m += v;
            if (!m_radial[k].e.empty())
                std::printf("radial %-8s mean %+.4f per mille of the radius\n", kAgeNames[k],
                            m / m_radial[k].e.size());
        }
        for (int k = 0; k < 8; ++k) {
            if (m_byScale[k].e.empty()) continue;
            auto mean = [](const std::vector<double>& v) {
                double m = 0;
                for (double x : v) m += x;
                return v.empty() ? 0.0 : m / double(v.size());
            };
            std::vector<double> r = m_radialByScale[k].e;
            std::sort(r.begin(), r.end());
            std::printf(
                "scale %-11s n %6zu  mismatched %5d  radial mean %+.4f median %+.4f  "
                "tangential mean %+.4f per mille\n",
                kScaleNames[k], m_byScale[k].e.size(), m_mismatchByScale[k],
                mean(m_radialByScale[k].e), r.empty() ? 0.0 : r[r.size() / 2],
                mean(m_tangentialByScale[k].e));
            m_byScale[k].print("  error");
        }
        if (m_options.phase) {
            m_phase[0][0].print("phase x");
            m_phase[0][1].print("phase y");
            m_phase[1][0].print("relative x");
            m_phase[1][1].print("relative y");
        }
        if (m_options.mode == "truth")
            std::printf("truth: kept %d dropped %d\n", m_kept, m_dropped);
    }

private:
    void measureTrack(FeatureTrack* t, int index) {
        const Feature* seed = t->referenceFeature;
        if (!seed || !seed->camera) return;
        const int sf = int(seed->camera->frame);
        const GmVec2 sp = seed->position;
        const bool face = seedOnOneFace(m_clip, sf, sp);
        for (Feature* f : t->features) {
            if (!f->camera || !f->isMeasured()) continue;
            const int fr = int(f->camera->frame);
            GmVec2 truth;
            const bool ok = m_clip.transfer(sf, sp, fr, truth);
            if (ok && face && f != seed) addError(t, index, *f, truth, sf, sp, fr);
            if (m_options.mode == "filtered") {
                if (!ok || !face) f->setPosition(GmVec2(std::nan(""), std::nan("")));
            } else if (m_options.mode == "truth") {
                if (!ok || !face) {
                    f->setPosition(GmVec2(std::nan(""), std::nan("")));
                    ++m_dropped;
                } else {
                    f->setPosition(GmVec2(truth.x + m_options.noise * m_gauss(m_rng),
                                          truth.y + m_options.noise * m_gauss(m_rng)));
                    ++m_kept;
                }
            }
        }
    }

    // One feature's error against its truth, into every bin it falls in.
    void addError(const FeatureTrack* t, int index, const Feature& feature, const GmVec2& truth,
                  int sf, const GmVec2& sp, int fr) {
        const Feature* f = &feature;
        const int width = m_width, height = m_height;
        const double e =
            std::hypot(double(f->position.x) - truth.x, double(f->position.y) - truth.y);
        m_all.e.push_back(e);
        if (e < 2.0) {  // mismatches are not bias
            const double ex = double(f->position.x) - truth.x;
            const double ey = double(f->position.y) - truth.y;
            m_phase[0][0].add(truth.x - 0.5, ex);
            m_phase[0][1].add(truth.y - 0.5, ey);
            m_phase[1][0].add(truth.x - double(sp.x), ex);
            m_phase[1][1].add(truth.y - double(sp.y), ey);
        }
        if (m_options.far > 0 && e >= m_options.far)
            std::printf(
                "far: track %d seed %d at %.1f,%.1f frame %d at %.1f,%.1f truth "
                "%.1f,%.1f error %.1f\n",
                index, sf, sp.x, sp.y, fr, f->position.x, f->position.y, truth.x, truth.y, e);
        const double border =
            std::min(std::min(truth.x, width - truth.x), std::min(truth.y, height - truth.y));
        for (int k = 0; k < 3; ++k)
            if (border < kBorderEdges[k]) {
                m_borders[k].e.push_back(e);
                break;
            }
        const double contrast = contrastOf(t);
        for (int k = 0; k < 3; ++k)
            if (contrast < m_contrastEdges[k] || k == 2) {
                m_contrasts[k].e.push_back(e);
                break;
            }
        const int age = std::abs(fr - sf);
        // Signed error along the direction from the frame's centre.
        const double rx = truth.x - 0.5 * width, ry = truth.y - 0.5 * height;
        const double rn = std::hypot(rx, ry);
        const double er =
            rn > 50 ? ((f->position.x - truth.x) * rx + (f->position.y - truth.y) * ry) / rn : 0.0;
        const double ratio = m_clip.camera(fr).focal / m_clip.camera(sf).focal;
        const double tangential =
            rn > 50 ? ((f->position.y - truth.y) * rx - (f->position.x - truth.x) * ry) / rn : 0.0;
        // Under a zoom the components along and across the direction from
        // the frame's centre are in per mille of the radius (a scale error
        // reads the same at any radius); errors of 2 px and more are
        // mismatches, not bias, left out of them.
        for (int k = 0; k < 8; ++k)
            if (ratio < kScaleEdges[k]) {
                m_byScale[k].e.push_back(e);
                if (e >= 2.0)
                    ++m_mismatchByScale[k];
                else if (rn > 50) {
                    m_radialByScale[k].e.push_back(er / rn * 1000.0);
                    m_tangentialByScale[k].e.push_back(tangential / rn * 1000.0);
                }
                break;
            }
        for (int k = 0; k < 6; ++k)
            if (age <= kAgeEdges[k]) {
                m_ages[k].e.push_back(e);
                if (rn > 50) m_radial[k].e.push_back(er / rn * 1000.0);
                break;
            }
    }

    const Options& m_options;
    const CR::ClipRenderer& m_clip;
    int m_width, m_height;
    std::mt19937 m_rng{7};
    std::normal_distribution<double> m_gauss{0.0, 1.0};
    Quantiles m_all, m_ages[6], m_radial[6], m_borders[3], m_contrasts[3];
    double m_contrastEdges[3] = {0.0, 0.0, 1e30};
    Quantiles m_byScale[8], m_radialByScale[8], m_tangentialByScale[8];
    int m_mismatchByScale[8] = {};
    PhaseBias m_phase[2][2];  // by the true phase, by that less the seed's; x then y
    int m_dropped = 0, m_kept = 0;
};

// With --drop: the tracks that far off on average left out of the solve.
void leaveOutBiasedTracks(Scene& scene, const std::vector<TrackLife>& lives, double drop) {
    int left = 0;
    for (const TrackLife& l : lives)
        if (l.mean >= drop) {
            for (Feature* f : scene.tracks[size_t(l.index)]->features)
                f->setPosition(GmVec2(std::nan(""), std::nan("")));
            ++left;
        }
    std::printf("left out %d tracks %.2f px or more off on average\n", left, drop);
}

// The solve's focal lengths against the truth: RMS and largest error, and
// every tenth frame's.
void printFocalErrors(const Scene& scene, const CR::ClipRenderer& clip,
                      const ClipSummary& summary) {
    double s = 0, mx = 0;
    int n = 0;
    std::string per;
    for (const Camera* c : scene.cameras) {
        if (!c->projection.valid) continue;
        const double f = std::abs(c->projection.intrinsics(0, 0));
        const double ft = clip.camera(int(c->frame)).focal;
        const double e = 100.0 * (f - ft) / ft;
        s += e * e;
        mx = std::max(mx, std::abs(e));
        ++n;
        if (int(c->frame) % 10 == 0) {
            char b[64];
            std::snprintf(b, sizeof b, " %d:%+.2f%s", int(c->frame), e, c->keyframe ? "k" : "");
            per += b;
        }
    }
    std::printf("solved %d cameras, reproj %.4f px, focal rms %.3f %% max %.3f %%\n per-frame:%s\n",
                n, summary.rmsReprojectionError, std::sqrt(s / std::max(1, n)), mx, per.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::unique_ptr<CR::ClipRenderer> made;
    try {
        made.reset(new CR::ClipRenderer(options.clip));
    } catch (const std::exception& e) {
        usage(e.what());
    }
    const CR::ClipRenderer& clip = *made;
    // The truth holds only the frames it was rendered with.
    if (int(options.images.size()) > options.clip.frames) usage("more images than --frames");
    Scene scene;
    ClipSummary summary;
    int width = 0, height = 0;
    try {
        if (!Halden::Bench::trackFiles("track_truth", options.images, Halden::Bench::Grey::eMean,
                                       options.tracking, scene, summary, width, height))
            return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "track_truth: tracking failed: %s\n", e.what());
        return 1;
    }
    if (width != options.clip.width || height != options.clip.height)
        usage("the images are not of --size");
    // Tracks against the truth, by age; then, when asked, the truth in
    // their place.
    std::vector<TrackLife> lives;
    if (options.worst > 0 || options.drop > 0) lives = trackLives(scene, clip, width, height);
    // What the biased tracks cost: the solve without them.
    if (options.drop > 0) leaveOutBiasedTracks(scene, lives, options.drop);
    TruthMeasure truth(options, clip, width, height);
    truth.measure(scene);
    truth.print();
    solveClip(scene, options.solve, summary);
    if (!summary.solved) {
        std::printf("not solved: %s\n", summary.failure.text.c_str());
        return 1;
    }
    printFocalErrors(scene, clip, summary);
    printCameraErrors(scene, clip, true);
    printCameraErrors(scene, clip, false);
    if (options.worst > 0) {
        reprojectLives(scene, lives);
        printLives(lives, options.worst);
    }
    return 0;
}
