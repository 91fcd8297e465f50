// track_truth: where a rendered clip's solve loses its accuracy. Tracks the
// frames render_clip wrote as the main job does (forward and, with
// --backward, back), measures every feature against where its frame shows
// the static point its track's seed sees (by age, and along the direction
// from the frame's centre, where a zoom's scale error shows), and solves
//
//   --mode tracks    the tracks as tracked
//   --mode filtered  the tracks, less the features the truth cannot place
//                    (silhouettes, hidden points): what outliers cost
//   --mode truth     the true positions in the tracks' place, with --noise
//                    SIGMA pixels of independent noise per axis
//
// then prints the focal length's error per frame against the truth.
// --path, --frames, --size and --seed must be those render_clip was given.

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

using namespace Halden::MultiView;

namespace {

namespace fs = std::filesystem;

typedef std::chrono::steady_clock Clock;

struct Options {
    TrackingOptions tracking;
    SolveOptions solve;
    std::vector<std::string> images;
    Halden::ClipRender::ClipSettings clip;
    std::string mode = "tracks";  // tracks, filtered or truth
    double noise = 0.0;           // pixels, per axis, with truth
};

const char* const kUsage =
    "usage: track_truth [--threads N] [--features N] [--focal unknown|varying|PIXELS]\n"
    "                   [--backward] [--path free|rotating|zoom|dolly] [--frames N]\n"
    "                   [--size WxH] [--seed N] [--mode tracks|filtered|truth]\n"
    "                   [--noise SIGMA] [--verbose] (FOLDER | IMAGE...)\n";

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "track_truth: %s\n\n%s", why, kUsage);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    o.tracking.backwardPass = false;
    const std::string taken;
    Halden::CommandLine line(Halden::CommandLine::MissingValue::eUnknown);
    line.option("--path", [&](const std::string& v) {
        return Halden::ClipRender::cameraPathFromName(v, o.clip.path) ? taken : "bad --path";
    });
    line.option("--frames", [&](const std::string& v) {
        o.clip.frames = std::atoi(v.c_str());
        return taken;
    });
    line.option("--size", [&](const std::string& v) {
        return std::sscanf(v.c_str(), "%dx%d", &o.clip.width, &o.clip.height) == 2 ? taken
                                                                                   : "bad --size";
    });
    line.option("--seed", [&](const std::string& v) {
        o.clip.seed = uint32_t(std::strtoul(v.c_str(), nullptr, 10));
        return taken;
    });
    line.option("--mode", [&](const std::string& v) {
        o.mode = v;
        return v == "tracks" || v == "filtered" || v == "truth"
                   ? taken
                   : "--mode is tracks, filtered or truth";
    });
    line.option("--noise", [&](const std::string& v) {
        o.noise = std::atof(v.c_str());
        return taken;
    });
    line.flag({"--backward"}, [&] {
        o.tracking.backwardPass = true;
        return taken;
    });
    line.option("--threads", [&](const std::string& v) {
        if (!Halden::Bench::count(v, o.tracking.workers))
            return std::string("--threads takes a count (0: all processors)");
        o.solve.workers = o.tracking.workers;
        return taken;
    });
    line.option("--features", [&](const std::string& v) {
        return Halden::Bench::count(v, o.tracking.seeding.features) ? taken
                                                                    : "--features takes a count";
    });
    line.option("--motion", [&](const std::string& m) {
        if (m != "free" && m != "rotating") return std::string("--motion is free or rotating");
        if (m == "rotating") {
            o.tracking.validation = TrackValidation::eRotatingCamera;
            o.solve.motion = CameraMotion::eRotationOnly;
        }
        return taken;
    });
    line.option("--focal", [&](const std::string& v) {
        return Halden::Bench::parseFocal(v, o.solve)
                   ? taken
                   : "--focal is unknown, varying or a focal length in pixels";
    });
    bool help = false;
    line.flag(
        {"--help", "-h"}, [&] { return help = true, taken; }, true);
    line.flag({"--verbose"}, [&] {
        o.tracking.log = o.solve.log = Halden::Log::Sink::standardError();
        return taken;
    });
    line.operands(Halden::CommandLine::Operands::eNoDashOrStdin, [&](const std::string& a) {
        o.images.push_back(a);
        return taken;
    });
    if (!line.read(argc, argv)) usage(line.error().c_str());
    if (help) {
        std::fputs(kUsage, stdout);
        std::exit(0);
    }
    std::error_code ec;
    if (o.images.size() == 1 && fs::is_directory(o.images[0], ec)) {
        std::vector<std::string> frames;
        std::string why;
        if (!Halden::Bench::folderFrames(o.images[0], frames, why)) usage(why.c_str());
        o.images = std::move(frames);
    }
    if (o.images.size() < 2) usage("at least two images are needed");
    o.solve.firstFrame = 0;
    o.solve.lastFrame = int32_t(o.images.size()) - 1;
    std::string why;
    if (!o.tracking.check(&why) || !o.solve.check(&why)) usage(why.c_str());
    return o;
}

// The luma of one image, white 1.0.
bool readGrey(const std::string& path, std::unique_ptr<KvTexture<Halden::PixelSingleF>>& grey,
              int& width, int& height) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        std::fprintf(stderr, "track_truth: cannot read %s: %s\n", path.c_str(),
                     OIIO::geterror().c_str());
        return false;
    }
    const OIIO::ImageSpec& spec = in->spec();
    const int w = spec.width, h = spec.height, n = spec.nchannels;
    if (w <= 0 || h <= 0 || n <= 0) return false;
    grey.reset(new KvTexture<Halden::PixelSingleF>(w, h));
    grey->setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    bool read;
    if (n == 1) {
        // One channel goes straight into the texture's rows.
        read = in->read_image(0, 0, 0, 1, OIIO::TypeDesc::FLOAT, &grey->row(0)->value(),
                              sizeof(float), OIIO::stride_t(grey->rowBytes));
    } else {
        std::vector<float> pixels(size_t(w) * size_t(h) * size_t(n));
        read = in->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, pixels.data());
        for (int y = 0; read && y < h; ++y) {
            const float* p = &pixels[size_t(y) * size_t(w) * size_t(n)];
            Halden::PixelSingleF* out = grey->row(y);
            for (int x = 0; x < w; ++x, p += n)
                out[x].value() = n >= 3 ? (p[0] + p[1] + p[2]) / 3.0f : p[0];
        }
    }
    if (!read) {
        std::fprintf(stderr, "track_truth: cannot read %s: %s\n", path.c_str(),
                     in->geterror().c_str());
        return false;
    }
    in->close();
    width = w;
    height = h;
    return true;
}

// Reads a batch of frames ahead of the tracker, one frame per worker at a
// time, in the run's fork-join workers.
class FrameReader : public Halden::Thread::Forker<FrameReader> {
public:
    explicit FrameReader(const std::vector<std::string>& paths) : m_paths(paths) {}

    struct Frame {
        std::unique_ptr<KvTexture<Halden::PixelSingleF>> grey;
        int width = 0, height = 0;
        bool read = false;
    };

    // Frames first .. first + frames.size() - 1 into frames.
    void read(std::size_t first, std::vector<Frame>& frames) {
        Forker<FrameReader>::run(&FrameReader::share, first, frames);
    }

private:
    void share(const std::size_t& first, std::vector<Frame>& frames) {
        const std::size_t t = std::size_t(std::max(0, threadIndex()));
        const std::size_t T = std::size_t(std::max(1, threadCount()));
        for (std::size_t k = t; k < frames.size(); k += T) {
            Frame& f = frames[k];
            f.read = readGrey(m_paths[first + k], f.grey, f.width, f.height);
        }
    }

    const std::vector<std::string>& m_paths;
};

// The clip's frames from files: read in batches of the worker count, each
// batch on every worker, and dropped once tracked.
class FileFrames final : public FrameSource {
public:
    // Stops the job; the reason is already on the standard error stream.
    struct Stop {};

    FileFrames(const std::vector<std::string>& paths, double& readSeconds)
        : m_paths(paths), m_reader(paths), m_readSeconds(readSeconds) {}

    KvRectI window() const override {
        const_cast<FileFrames*>(this)->frame(0);
        return KvRectI(0, 0, width - 1, height - 1);
    }
    KvTexture<Halden::PixelSingleF>& luma(int, double f,
                                          KvTexture<Halden::PixelSingleF>&) override {
        return *frame(std::size_t(f)).grey;
    }

    int width = 0, height = 0;

private:
    FrameReader::Frame& frame(std::size_t i) {
        if (m_all.size() < m_paths.size()) m_all.resize(m_paths.size());
        if (m_all[i].read || m_all[i].grey) return m_all[i];
        if (i < m_first || i >= m_first + m_frames.size()) {
            const std::size_t batch = std::size_t(std::max(1, Halden::Thread::processorCount()));
            const Clock::time_point t0 = Clock::now();
            m_first = i;
            m_frames.clear();
            m_frames.resize(std::min(batch, m_paths.size() - i));
            m_reader.read(i, m_frames);
            m_readSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        }
        FrameReader::Frame& f = m_frames[i - m_first];
        if (!f.read) throw Stop();
        m_all[i] = std::move(f);
        f = FrameReader::Frame();
        FrameReader::Frame& g = m_all[i];
        if (i == 0) {
            width = g.width;
            height = g.height;
        } else if (g.width != width || g.height != height) {
            std::fprintf(stderr, "track_truth: %s is not %d x %d like the first image\n",
                         m_paths[i].c_str(), width, height);
            throw Stop();
        }
        return g;
    }

    const std::vector<std::string>& m_paths;
    FrameReader m_reader;
    double& m_readSeconds;
    std::size_t m_first = 0;
    std::vector<FrameReader::Frame> m_frames;
    std::vector<FrameReader::Frame> m_all;
};

bool trackClip(const Options& options, Scene& scene, ClipSummary& summary, int& width,
               int& height) {
    FileFrames frames(options.images, summary.seconds.read);
    ClipSession session(scene, frames, options.tracking);
    try {
        session.begin(0.0, double(options.images.size() - 1));
        session.track(summary);
    } catch (const FileFrames::Stop&) {
        return false;
    }
    width = frames.width;
    height = frames.height;
    return true;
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

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    namespace CR = Halden::ClipRender;
    std::unique_ptr<CR::ClipRenderer> made;
    try {
        made.reset(new CR::ClipRenderer(options.clip));
    } catch (const std::exception& e) {
        usage(e.what());
    }
    const CR::ClipRenderer& clip = *made;
    Scene scene;
    ClipSummary summary;
    int width = 0, height = 0;
    try {
        if (!trackClip(options, scene, summary, width, height)) return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "track_truth: tracking failed: %s\n", e.what());
        return 1;
    }
    if (width != options.clip.width || height != options.clip.height)
        usage("the images are not of --size");
    // Tracks against the truth, by age; then, when asked, the truth in
    // their place.
    std::mt19937 rng(7);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Quantiles all, ages[6], radial[6];
    const int ageEdges[6] = {1, 5, 10, 20, 40, 100000};
    int dropped = 0, kept = 0;
    for (FeatureTrack* t : scene.tracks) {
        const Feature* seed = t->referenceFeature;
        if (!seed || !seed->camera) continue;
        const int sf = int(seed->camera->frame);
        const GmVec2 sp = seed->position;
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
        for (Feature* f : t->features) {
            if (!f->camera || !f->isMeasured()) continue;
            const int fr = int(f->camera->frame);
            GmVec2 truth;
            const bool ok = clip.transfer(sf, sp, fr, truth);
            if (ok && face && f != seed) {
                const double e =
                    std::hypot(double(f->position.x) - truth.x, double(f->position.y) - truth.y);
                all.e.push_back(e);
                const int age = std::abs(fr - sf);
                // Signed error along the direction from the frame's centre.
                const double rx = truth.x - 0.5 * width, ry = truth.y - 0.5 * height;
                const double rn = std::hypot(rx, ry);
                const double er =
                    rn > 50 ? ((f->position.x - truth.x) * rx + (f->position.y - truth.y) * ry) / rn
                            : 0.0;
                for (int k = 0; k < 6; ++k)
                    if (age <= ageEdges[k]) {
                        ages[k].e.push_back(e);
                        if (rn > 50) radial[k].e.push_back(er / rn * 1000.0);
                        break;
                    }
            }
            if (options.mode == "filtered") {
                if (!ok || !face) f->setPosition(GmVec2(std::nan(""), std::nan("")));
            } else if (options.mode == "truth") {
                if (!ok || !face) {
                    f->setPosition(GmVec2(std::nan(""), std::nan("")));
                    ++dropped;
                } else {
                    f->setPosition(GmVec2(truth.x + options.noise * gauss(rng),
                                          truth.y + options.noise * gauss(rng)));
                    ++kept;
                }
            }
        }
    }
    all.print("all");
    const char* names[6] = {"age<=1", "age<=5", "age<=10", "age<=20", "age<=40", "age>40"};
    for (int k = 0; k < 6; ++k) ages[k].print(names[k]);
    for (int k = 0; k < 6; ++k) {
        double m = 0;
        for (double v : radial[k].e) m += v;
        if (!radial[k].e.empty())
            std::printf("radial %-8s mean %+.4f per mille of the radius\n", names[k],
                        m / radial[k].e.size());
    }
    if (options.mode == "truth") std::printf("truth: kept %d dropped %d\n", kept, dropped);
    solveClip(scene, options.solve, summary);
    if (!summary.solved) {
        std::printf("not solved: %s\n", summary.failure.c_str());
        return 1;
    }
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
    return 0;
}
