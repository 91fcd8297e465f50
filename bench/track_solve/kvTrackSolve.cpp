// track_solve: runs the library's camera tracker over an image sequence and
// prints what each stage took and what the solve found, as JSON.
//
//   track_solve [--threads N] [--motion free|rotating] [--features N]
//               IMAGE...
//
// The images (anything OpenImageIO reads: PNG, JPEG, TIFF, EXR, ...) are the
// frames 0, 1, ... in the order given. Diagnostics of the solver go to the
// standard error stream; the JSON goes to the standard output.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvGradientTracker.h"
#include "kvKLTFeatureDetector.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvStructureAndMotion.h"

using namespace Halden::MultiView;

namespace {

typedef std::chrono::steady_clock Clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Options {
    int threads = 0;  // 0: every processor
    bool rotating = false;
    int features = 150;
    std::vector<std::string> images;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "track_solve: %s\n", why);
    std::fprintf(stderr,
                 "usage: track_solve [--threads N] [--motion free|rotating] [--features N] "
                 "IMAGE...\n");
    std::exit(2);
}

int positiveNumber(const char* text, const char* what) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 0 || v > 100000) usage(what);
    return int(v);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc)
            o.threads = positiveNumber(argv[++i], "--threads takes a count (0: all processors)");
        else if (a == "--features" && i + 1 < argc)
            o.features = positiveNumber(argv[++i], "--features takes a count");
        else if (a == "--motion" && i + 1 < argc) {
            const std::string m = argv[++i];
            if (m != "free" && m != "rotating") usage("--motion is free or rotating");
            o.rotating = m == "rotating";
        } else if (a == "--help" || a == "-h")
            usage("help");
        else if (!a.empty() && a[0] == '-' && a != "-")
            usage(("unknown option " + a).c_str());
        else
            o.images.push_back(a);
    }
    if (o.images.size() < 2) usage("at least two images are needed");
    return o;
}

// The luma of one image, white 1.0.
bool readGrey(const std::string& path, std::unique_ptr<KvTexture<Halden::PixelSingleF>>& grey,
              int& width, int& height) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        std::fprintf(stderr, "track_solve: cannot read %s: %s\n", path.c_str(),
                     OIIO::geterror().c_str());
        return false;
    }
    const OIIO::ImageSpec& spec = in->spec();
    const int w = spec.width, h = spec.height, n = spec.nchannels;
    if (w <= 0 || h <= 0 || n <= 0) return false;
    std::vector<float> pixels(size_t(w) * size_t(h) * size_t(n));
    if (!in->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, pixels.data())) {
        std::fprintf(stderr, "track_solve: cannot read %s: %s\n", path.c_str(),
                     in->geterror().c_str());
        return false;
    }
    in->close();
    grey.reset(new KvTexture<Halden::PixelSingleF>(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float* p = &pixels[(size_t(y) * size_t(w) + size_t(x)) * size_t(n)];
            const float v = n >= 3 ? (0.2989f * p[0] + 0.5866f * p[1]) + 0.1144f * p[2] : p[0];
            grey->texel(x, y).value() = v;
        }
    grey->setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    width = w;
    height = h;
    return true;
}

// Every feature of the camera without a track starts one; invalid until the
// motion-model validation of a later frame accepts it.
void startNewTracks(Scene& scene, Camera* camera, int32_t radius) {
    for (Feature* f : camera->features) {
        if (f->track) continue;
        FeatureTrack* t = new FeatureTrack();
        t->addFeature(f, 1.0f);
        if (radius > 0 && !t->startFromSeed(f, radius)) {
            delete t;
            continue;
        }
        scene.addTrack(t);
        t->valid = false;
    }
}

int trackedFeatures(const Camera* camera) {
    int n = 0;
    for (const Feature* f : camera->features)
        if (f->track) ++n;
    return n;
}

void printNumber(double v) {
    if (std::isfinite(v))
        std::printf("%.9g", v);
    else
        std::printf("null");
}

// FNV-1a over the bytes of the values given: a short fingerprint that changes
// with any bit of a position or a camera, for before/after comparisons.
class Digest {
public:
    template <class T>
    void add(const T& v) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&v);
        for (size_t i = 0; i < sizeof v; ++i) h_ = (h_ ^ b[i]) * 1099511628211ull;
    }
    void print(const char* name) const {
        std::printf("  \"%s\": \"%016llx\",\n", name, static_cast<unsigned long long>(h_));
    }

private:
    unsigned long long h_ = 14695981039346656037ull;
};

// Every feature of every track: its frame, position and the track's state.
void printTrackDigest(const Scene& scene) {
    Digest d;
    for (const FeatureTrack* t : scene.tracks) {
        d.add(t->valid);
        for (const Feature* f : t->features) {
            d.add(f->camera ? f->camera->frame : -1.0);
            d.add(f->position.x);
            d.add(f->position.y);
        }
    }
    d.print("trackDigest");
}

// Keyframes, the RMS error and every solved camera's projection.
void printSolveDigest(const Scene& scene) {
    Digest d;
    d.add(scene.rmsReprojectionError(scene.points));
    for (const Camera* c : scene.cameras) {
        d.add(c->keyframe);
        d.add(c->projection.valid);
        if (!c->projection.valid) continue;
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned k = 0; k < 3; ++k) {
                d.add(c->projection.intrinsics(r, k));
                d.add(c->projection.rotation(r, k));
            }
        for (unsigned k = 0; k < 3; ++k) d.add(c->projection.centre[k]);
    }
    d.print("solveDigest");
}

struct Timings {
    double read = 0.0, prepare = 0.0, track = 0.0, validate = 0.0, seed = 0.0;
    double selectKeyframes = 0.0, initialise = 0.0, solve = 0.0, normalise = 0.0;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (options.threads > 0) Halden::Thread::setProcessorCount(options.threads);

    Scene scene;
    KLTFeatureDetector detector;
    detector.separation = 12;
    detector.threshold = 1.0f - 0.1f;
    GradientTracker tracker(&scene, &detector);
    tracker.rotatingCamera = options.rotating;
    const float smoothness = 0.1f;

    Timings time;
    std::vector<int> tracksPerFrame;
    Camera* previous = nullptr;
    int width = 0, height = 0;
    try {
        for (size_t i = 0; i < options.images.size(); ++i) {
            Clock::time_point t0 = Clock::now();
            std::unique_ptr<KvTexture<Halden::PixelSingleF>> grey;
            int w = 0, h = 0;
            if (!readGrey(options.images[i], grey, w, h)) return 1;
            if (i == 0) {
                width = w;
                height = h;
            } else if (w != width || h != height) {
                std::fprintf(stderr, "track_solve: %s is not %d x %d like the first image\n",
                             options.images[i].c_str(), width, height);
                return 1;
            }
            time.read += seconds(t0);

            t0 = Clock::now();
            Camera* camera =
                scene.addCamera(0, KvRectI(0, 0, width - 1, height - 1), double(i), 1.0f, 1.0f);
            camera->primaryView = true;
            camera->prepareImages(*grey, false, 1.0f);
            time.prepare += seconds(t0);

            if (previous) {
                t0 = Clock::now();
                tracker.track(previous, camera);
                time.track += seconds(t0);
                t0 = Clock::now();
                tracker.validateSmoothness(previous, camera, smoothness);
                previous->releaseImages();
                tracker.validateMotionModel(camera, false);
                time.validate += seconds(t0);
            }
            t0 = Clock::now();
            tracker.seedFeatures(camera, options.features, 0.95f);
            startNewTracks(scene, camera, tracker.patchRadius);
            time.seed += seconds(t0);
            previous = camera;
        }
        Clock::time_point t0 = Clock::now();
        tracker.removeRejectedTracks(true);
        scene.releaseImages();
        time.validate += seconds(t0);
        for (const Camera* c : scene.cameras) tracksPerFrame.push_back(trackedFeatures(c));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "track_solve: tracking failed: %s\n", e.what());
        return 1;
    }

    std::unique_ptr<FreeSequentialStructureAndMotionSolver> freeSolver;
    std::unique_ptr<NodalSequentialStructureAndMotionSolver> nodalSolver;
    SequentialStructureAndMotionSolver* solver;
    if (options.rotating) {
        nodalSolver.reset(new NodalSequentialStructureAndMotionSolver(&scene));
        solver = nodalSolver.get();
    } else {
        freeSolver.reset(new FreeSequentialStructureAndMotionSolver(&scene));
        solver = freeSolver.get();
    }
    solver->firstFrame = 0;
    solver->lastFrame = int32_t(options.images.size()) - 1;
    bool solved = false;
    std::string failure;
    try {
        Clock::time_point t0 = Clock::now();
        bool ok = solver->selectKeyframes(1.0f - 0.3f);
        time.selectKeyframes = seconds(t0);
        if (ok) {
            t0 = Clock::now();
            ok = solver->initialise(false);
            time.initialise = seconds(t0);
        }
        if (ok) {
            t0 = Clock::now();
            ok = solver->solve(false, nullptr, 0.1, 1.0);
            time.solve = seconds(t0);
        }
        if (ok) {
            t0 = Clock::now();
            solver->normaliseCoordinateFrame();
            time.normalise = seconds(t0);
        }
        solved = ok;
        if (!ok) failure = solver->message;
    } catch (const Halden::Exceptions::User::UserException& e) {
        failure = e.userMessage();
    } catch (const std::exception& e) {
        failure = e.what();
    }

    std::printf("{\n  \"images\": %zu,\n  \"width\": %d,\n  \"height\": %d,\n",
                options.images.size(), width, height);
    std::printf("  \"threads\": %d,\n  \"motion\": \"%s\",\n", Halden::Thread::processorCount(),
                options.rotating ? "rotating" : "free");
    std::printf("  \"seconds\": {\"read\": ");
    printNumber(time.read);
    std::printf(", \"prepare\": ");
    printNumber(time.prepare);
    std::printf(", \"track\": ");
    printNumber(time.track);
    std::printf(", \"validate\": ");
    printNumber(time.validate);
    std::printf(", \"seed\": ");
    printNumber(time.seed);
    std::printf(", \"selectKeyframes\": ");
    printNumber(time.selectKeyframes);
    std::printf(", \"initialise\": ");
    printNumber(time.initialise);
    std::printf(", \"solve\": ");
    printNumber(time.solve);
    std::printf(", \"normalise\": ");
    printNumber(time.normalise);
    std::printf("},\n  \"tracks\": %zu,\n  \"tracksPerFrame\": [", scene.tracks.size());
    for (size_t i = 0; i < tracksPerFrame.size(); ++i)
        std::printf("%s%d", i ? ", " : "", tracksPerFrame[i]);
    std::printf("],\n");
    printTrackDigest(scene);
    std::printf("  \"solved\": %s,\n", solved ? "true" : "false");
    if (!solved) {
        // The failure text is the solver's own; quotes and control characters
        // are escaped so that the output stays JSON.
        std::printf("  \"failure\": \"");
        for (char c : failure) {
            if (c == '"' || c == '\\')
                std::printf("\\%c", c);
            else if (static_cast<unsigned char>(c) < 0x20)
                std::printf("\\u%04x", unsigned(static_cast<unsigned char>(c)));
            else
                std::putchar(c);
        }
        std::printf("\"\n}\n");
        return 1;
    }

    std::printf("  \"keyframes\": [");
    bool first = true;
    for (const Camera* c : scene.cameras)
        if (c->keyframe) {
            std::printf("%s%d", first ? "" : ", ", int(c->frame));
            first = false;
        }
    std::printf("],\n");
    printSolveDigest(scene);
    std::printf("  \"rmsReprojectionError\": ");
    printNumber(scene.rmsReprojectionError(scene.points));
    const Camera* reference = scene.referenceCamera;
    std::printf(",\n  \"referenceFrame\": %d,\n  \"focalLengthPixels\": ",
                reference ? int(reference->frame) : -1);
    printNumber(reference ? reference->projection.intrinsics(0, 0) : NAN);
    std::printf(",\n  \"points\": %zu,\n  \"cameras\": [\n", scene.points.size());
    for (size_t i = 0; i < scene.cameras.size(); ++i) {
        const Camera* c = scene.cameras[i];
        std::printf("    {\"frame\": %d, \"solved\": %s", int(c->frame),
                    c->projection.valid ? "true" : "false");
        if (c->projection.valid) {
            std::printf(", \"focalLengthPixels\": ");
            printNumber(c->projection.intrinsics(0, 0));
            std::printf(", \"rotation\": [");
            for (unsigned r = 0; r < 3; ++r)
                for (unsigned k = 0; k < 3; ++k) {
                    if (r || k) std::printf(", ");
                    printNumber(c->projection.rotation(r, k));
                }
            std::printf("], \"centre\": [");
            for (unsigned k = 0; k < 3; ++k) {
                if (k) std::printf(", ");
                printNumber(c->projection.centre[k]);
            }
            std::printf("]");
        }
        std::printf("}%s\n", i + 1 < scene.cameras.size() ? "," : "");
    }
    std::printf("  ]\n}\n");
    return 0;
}
