// track_drift: how far tracks drift from a rendered clip's truth with their
// age. Runs the library's clip loop (detection, tracking, validation and
// seeding, as track_solve does) over the frames render_clip wrote, and
// measures every feature against where its frame shows the static world
// point its track's seed sees, where the seed's surroundings show one static
// face (no silhouette, no moving box). Tracks of another tracker over the same
// frames can be measured beside them.
//
//   track_drift [--path free|rotating|zoom] [--frames N] [--size WxH]
//               [--seed N] [--speed V] [--features N] [--peer FILE] IMAGE...
//
// --path, --frames, --size, --seed and --speed must be those render_clip was given (the
// truth is rendered again from them). --peer names a file of lines
// "seedFrame seedX seedY frame x y", positions in this system's pixel
// convention (texel centres at i + 0.5). The clip loop runs twice: as the
// job tracks ("vantage") and with each position also refined against its
// seed's window ("refined"). Prints one line per tracker and age: the
// median and the 95th percentile of the error in pixels; one over every age
// with the 99th percentile too, and one of the same over the seeds beside a
// silhouette.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "kvBenchFileFrames.h"
#include "kvClipPipeline.h"
#include "kvClipRenderer.h"
#include "kvCommandLine.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"

using namespace Halden::MultiView;
namespace ClipRender = Halden::ClipRender;

namespace {

const int kAges[] = {1, 5, 10, 20, 40};
// Half the side, in pixels, of the square around a seed that must show one
// face: the largest tracking window's.
const float kFace = 10.0f;

[[noreturn]] void usage(const char* why) {
    if (why) std::fprintf(stderr, "track_drift: %s\n", why);
    std::fprintf(stderr,
                 "usage: track_drift [--path free|rotating|zoom] [--frames N] [--size WxH] "
                 "[--seed N] [--speed V] [--features N] [--peer FILE] IMAGE...\n");
    std::exit(2);
}

// Errors per age, each list sorted.
struct Drift {
    std::vector<double> byAge[sizeof kAges / sizeof kAges[0]];
    std::vector<double> all;    // every age
    std::vector<double> edges;  // every age, seeds beside a silhouette

    void add(const ClipRender::ClipRenderer& clip, int seedFrame, const GmVec2& seed, int frame,
             const GmVec2& position) {
        const int age = std::abs(frame - seedFrame);
        for (std::size_t k = 0; k <= sizeof kAges / sizeof kAges[0]; ++k) {
            const bool every = k == sizeof kAges / sizeof kAges[0];
            if (!every && kAges[k] != age) continue;
            ClipRender::SceneHit hit;
            if (!clip.worldPoint(seedFrame, seed, hit) || hit.moving) return;
            // The ages count only a seed whose window sees one face: at a
            // silhouette the point it stands for may not be one of the
            // scene's. Those beside one are kept apart, over every age: the
            // solve reads them too.
            bool oneFace = true;
            for (float dy : {-kFace, kFace})
                for (float dx : {-kFace, kFace}) {
                    ClipRender::SceneHit around;
                    if (!clip.worldPoint(seedFrame, GmVec2(seed.x + dx, seed.y + dy), around) ||
                        around.surface != hit.surface)
                        oneFace = false;
                }
            if (!oneFace && !every) return;
            // Where the frame shows that point; none when it is hidden there.
            GmVec2 truth;
            if (!clip.transfer(seedFrame, seed, frame, truth)) return;
            (every ? (oneFace ? all : edges) : byAge[k])
                .push_back(std::hypot(double(position.x) - truth.x, double(position.y) - truth.y));
        }
    }
    void print(const char* who) {
        for (std::size_t k = 0; k < sizeof kAges / sizeof kAges[0]; ++k) {
            std::vector<double>& e = byAge[k];
            if (e.empty()) continue;
            std::sort(e.begin(), e.end());
            auto q = [&](double f) { return e[std::min(e.size() - 1, std::size_t(e.size() * f))]; };
            std::printf("%-8s age %2d frames: median %.4f px  p95 %.4f px  (%zu features)\n", who,
                        kAges[k], q(0.5), q(0.95), e.size());
        }
        for (std::vector<double>* e : {&all, &edges}) {
            if (e->empty()) continue;
            std::sort(e->begin(), e->end());
            auto q = [&](double f) {
                return (*e)[std::min(e->size() - 1, std::size_t(double(e->size()) * f))];
            };
            std::printf("%-8s %s median %.4f px  p95 %.4f px  p99 %.4f px  (%zu)\n", who,
                        e == &all ? "all ages:     " : "at silhouettes:", q(0.5), q(0.95), q(0.99),
                        e->size());
        }
    }
};

// What the command line asks for.
struct Request {
    ClipRender::ClipSettings settings;
    TrackingOptions tracking;
    std::string peer;
    std::vector<std::string> images;
};

// The request of the command line; a bad one ends the program with the usage.
Request readCommandLine(int argc, char** argv) {
    Request r;
    ClipRender::ClipSettings& settings = r.settings;
    TrackingOptions& tracking = r.tracking;
    std::vector<std::string>& images = r.images;
    const std::string taken;
    using Halden::CommandLine;
    CommandLine line(CommandLine::MissingValue::eUnknown);
    line.option("--path", [&](const std::string& v) {
        return ClipRender::cameraPathFromName(v, settings.path)
                   ? taken
                   : "--path is free, rotating or zoom";
    });
    line.option("--frames", [&](const std::string& v) {
        return CommandLine::integer(v, 1, 480, settings.frames) ? taken : "--frames takes 1 to 480";
    });
    line.option("--size", [&](const std::string& v) {
        return CommandLine::integers(v, 'x', 16, 16384, settings.width, settings.height)
                   ? taken
                   : "--size takes WIDTHxHEIGHT";
    });
    line.option("--seed", [&](const std::string& v) {
        long n = 0;
        if (!CommandLine::integer(v, 0, 4294967295L, n)) return "--seed takes 0 to 2^32 - 1";
        settings.seed = uint32_t(n);
        return "";
    });
    line.option("--speed", [&](const std::string& v) {
        return CommandLine::real(v, settings.speed) ? taken : "--speed takes a number";
    });
    line.option("--features", [&](const std::string& v) {
        return CommandLine::integer(v, 0, 100000, tracking.seeding.features)
                   ? taken
                   : "--features takes a count";
    });
    line.option("--peer", [&](const std::string& v) {
        r.peer = v;
        return taken;
    });
    line.flag({"--help", "-h"}, []() -> std::string { usage(nullptr); });
    // An unknown option is refused, not taken for an image.
    line.operands(CommandLine::Operands::eNoDash, [&](const std::string& v) {
        images.push_back(v);
        return taken;
    });
    if (!line.read(argc, argv)) usage(line.error().c_str());
    if (images.size() < 2) usage("at least two images are needed");
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const Request r = readCommandLine(argc, argv);
    const ClipRender::ClipSettings& settings = r.settings;
    const std::string& peer = r.peer;
    const std::vector<std::string>& images = r.images;
    std::unique_ptr<ClipRender::ClipRenderer> clip;
    try {
        clip.reset(new ClipRender::ClipRenderer(settings));
    } catch (const std::exception& e) {
        usage(e.what());
    }
    if (int(images.size()) > settings.frames) usage("more images than --frames");

    // Frame to frame as the job tracks, then refined against the seeds.
    for (const bool refined : {false, true}) {
        Scene scene;
        {
            TrackingOptions options = r.tracking;
            options.refineAgainstSeeds = refined;
            options.backwardPass = false;
            ClipSummary summary;
            int width = 0, height = 0;
            if (!Halden::Bench::trackFiles("track_drift", images, Halden::Bench::Grey::eLuma,
                                           options, scene, summary, width, height))
                return 1;
            if (width != settings.width || height != settings.height)
                usage("the images are not of --size");
        }
        Drift ours;
        for (const FeatureTrack* t : scene.tracks) {
            const Feature* seed = t->referenceFeature;
            if (!seed || !seed->camera) continue;
            for (const Feature* f : t->features)
                if (f != seed)
                    ours.add(*clip, int(seed->camera->frame), seed->position, int(f->camera->frame),
                             f->position);
        }
        ours.print(refined ? "refined" : "vantage");
    }

    if (!peer.empty()) {
        std::ifstream in(peer);
        if (!in) usage("cannot read the --peer file");
        Drift theirs;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            int seedFrame, frame;
            float sx, sy, x, y;
            if (!(s >> seedFrame >> sx >> sy >> frame >> x >> y)) continue;
            if (seedFrame < 0 || seedFrame >= settings.frames || frame < 0 ||
                frame >= settings.frames)
                continue;
            theirs.add(*clip, seedFrame, GmVec2(sx, sy), frame, GmVec2(x, y));
        }
        theirs.print("peer");
    }
    return 0;
}
