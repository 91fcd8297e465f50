// track_solve: runs the library's camera tracker over an image sequence and
// prints what each stage took and what the solve found, as JSON.
//
//   track_solve [--threads N] [--motion free|rotating] [--features N]
//               [--focal unknown|varying|PIXELS] [--verbose] (FOLDER | IMAGE...)
//
// The images (anything OpenImageIO reads: PNG, JPEG, TIFF, EXR, ...) are the
// frames 0, 1, ... in the order given, or a folder's images in the order of
// the frame number in their names. --focal chooses one unknown focal length
// for the clip (the default), an unknown one per frame (zoom shots), or a
// known one in pixels. The solver's diagnostics go to the standard error
// stream with --verbose; the JSON goes to the standard output.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "kvBenchFileFrames.h"
#include "kvBenchFrames.h"
#include "kvClipPipeline.h"
#include "kvClipSession.h"
#include "kvCommandLine.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvJsonWriter.h"
#include "kvLog.h"
#include "kvMpUtilPthread.h"
#include "kvMultiThreader.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"

using namespace Halden::MultiView;

namespace {

namespace fs = std::filesystem;

typedef std::chrono::steady_clock Clock;

// Significant digits of the numbers in the report.
constexpr int kDigits = 9;

// Adds nothing to ClipArguments: the shared addClipOptions and finishClipArguments fill it through
// that base, and --backward is the one option parse adds itself.
struct Options : Halden::Bench::ClipArguments {};

// Goes to standard error after the reason when the command line is bad, and alone to standard
// output for --help.
const char* const kUsage =
    "usage: track_solve [--threads N] [--motion free|rotating] [--features N]\n"
    "                   [--focal unknown|varying|PIXELS] [--backward] [--verbose]\n"
    "                   (FOLDER | IMAGE...)\n"
    "\n"
    "Runs detection, tracking and the camera solve over an image sequence and prints\n"
    "the stage times and the solved cameras as JSON on standard output.\n"
    "\n"
    "  FOLDER      every image in it, in the order of the frame number in their names\n"
    "              (shot_2 before shot_10)\n"
    "  IMAGE...    the frames in the order given (at least two)\n"
    "  --threads   workers (default 0: all processors)\n"
    "  --motion    the camera moves freely or only turns (default free)\n"
    "  --features  live tracks kept per frame (default 150)\n"
    "  --focal     one unknown focal length (default unknown), one per frame\n"
    "              (varying) or a known one in pixels\n"
    "  --backward  also extend the tracks back from the last frame to the first, as\n"
    "              the effect's Track Features does\n"
    "  --verbose   the solver's diagnostic lines on standard error\n"
    "  --help      this text\n"
    "\n"
    "Exit status: 0 solved, 1 the clip could not be read or solved, 2 a bad command\n"
    "line.\n";

// Ends the process with status 2, so a caller needs no path for going on after a bad argument;
// status 1 stays free for clips that fail.
[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "track_solve: %s\n\n%s", why, kUsage);
    std::exit(2);
}

// The defaults are set first, then the handlers are registered, then the line is read, and the
// arguments are checked as a whole last. The handlers hold o by reference and write straight into
// it, so o has to outlive the reading.
Options parse(int argc, char** argv) {
    Options o;
    o.tracking.backwardPass = false;
    Halden::CommandLine line(Halden::CommandLine::MissingValue::eUnknown);
    // A handler returns its error message, and the empty string means the option was accepted.
    line.flag({"--backward"}, [&] {
        o.tracking.backwardPass = true;
        return std::string();
    });
    Halden::Bench::addClipOptions(line, o);
    if (!line.read(argc, argv)) usage(line.error().c_str());
    // Help is answered before finishClipArguments runs, so its checks cannot turn a plain request
    // for help into a usage error.
    if (o.help) {
        std::fputs(kUsage, stdout);
        std::exit(0);
    }
    std::string why;
    if (!Halden::Bench::finishClipArguments(o, why)) usage(why.c_str());
    return o;
}

// FNV-1a over the bytes of the values given: a short fingerprint that changes
// with any bit of a position or a camera, for before/after comparisons.
class Digest {
public:
    // Hashes the object's bytes in memory, so the type counts as well as the value: a float and a
    // double of equal value give different digests, and so do 0.0 and -0.0. Pass plain numbers and
    // flags only, since a struct's padding bytes or a pointer's address would change the result
    // from run to run.
    template <class T>
    void add(const T& v) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&v);
        // FNV-1a takes the exclusive or first and multiplies after; swapping the two gives another
        // hash. The product is meant to wrap modulo 2^64, which unsigned arithmetic guarantees.
        for (size_t i = 0; i < sizeof v; ++i) h_ = (h_ ^ b[i]) * 1099511628211ull;
    }
    void write(Halden::JsonWriter& json, const char* name) const {
        // Sixteen hexadecimal digits and the terminating zero. The value is written as a string
        // because many JSON readers keep numbers as doubles, which are exact only up to 2^53.
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h_));
        json.key(name).string(text);
    }

private:
    unsigned long long h_ = 14695981039346656037ull;
};

// Every feature of every track: its frame, position and the track's state.
void writeTrackDigest(const Scene& scene, Halden::JsonWriter& json) {
    // The order of the tracks, and of the features in each, is part of the digest: the same tracks
    // stored in another order compare as different.
    Digest d;
    for (const FeatureTrack* t : scene.tracks) {
        d.add(t->valid);
        for (const Feature* f : t->features) {
            // A feature without a camera counts as frame -1. The double literal makes both
            // branches a double, so the same number of bytes is hashed either way.
            d.add(f->camera ? f->camera->frame : -1.0);
            d.add(f->position.x);
            d.add(f->position.y);
        }
    }
    d.write(json, "trackDigest");
}

// Keyframes, the RMS error and every solved camera's projection.
void writeSolveDigest(const Scene& scene, Halden::JsonWriter& json) {
    // Values go in at full precision, so the digest also shows differences too small to appear in
    // the report's nine digits.
    Digest d;
    d.add(scene.rmsReprojectionError(scene.points));
    for (const Camera* c : scene.cameras) {
        // Both flags are hashed before the skip below, so a camera that stops being solved changes
        // the digest although its matrices are left out.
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
    d.write(json, "solveDigest");
}

void writeList(Halden::JsonWriter& json, const char* name, const std::vector<int>& values) {
    json.key(name).beginArray(Halden::JsonWriter::Layout::eInline);
    for (int v : values) json.integer(v);
    json.endArray();
}

// The caller vouches that values holds at least n numbers.
void writeNumbers(Halden::JsonWriter& json, const char* name, const double* values, int n) {
    json.key(name).beginArray(Halden::JsonWriter::Layout::eInline);
    for (int i = 0; i < n; ++i) json.number(values[i], kDigits);
    json.endArray();
}

// An unsolved camera still gets its entry, with only the frame and "solved": false, so the list
// has one object per camera of the scene.
void writeCamera(Halden::JsonWriter& json, const Camera* c) {
    json.beginObject(Halden::JsonWriter::Layout::eInline);
    json.key("frame").integer(int(c->frame)).key("solved").boolean(c->projection.valid);
    if (c->projection.valid) {
        json.key("focalLengthPixels").number(c->projection.intrinsics(0, 0), kDigits);
        double rotation[9], centre[3];
        // Flattens the matrix row by row: k = 5 reads row 1, column 2.
        for (unsigned k = 0; k < 9; ++k) rotation[k] = c->projection.rotation(k / 3, k % 3);
        for (unsigned k = 0; k < 3; ++k) centre[k] = c->projection.centre[k];
        writeNumbers(json, "rotation", rotation, 9);
        writeNumbers(json, "centre", centre, 3);
    }
    json.endObject();
}

// Builds the whole report in memory and writes it in one go at the end. What tracking produced
// comes before the test of summary.solved, so a failed solve still reports its times, track counts
// and track digest.
void printSummary(const Options& options, const Scene& scene, const ClipSummary& summary, int width,
                  int height) {
    std::string text;
    Halden::JsonWriter json(text);
    json.beginObject();
    json.key("images").integer((long long)options.images.size());
    json.key("width").integer(width).key("height").integer(height);
    const int workers = options.tracking.workers;
    // A worker count of 0 stands for all processors, so the report gives the actual number: 8 on a
    // machine with eight.
    json.key("threads").integer(workers > 0 ? workers : Halden::Thread::processorCount());
    json.key("motion").string(options.solve.rotationOnly() ? "rotating" : "free");
    const ClipTimings& t = summary.seconds;
    // The order here is the order of the keys in the output.
    const std::pair<const char*, double> stages[] = {{"read", t.read},
                                                     {"prepare", t.prepare},
                                                     {"track", t.track},
                                                     {"validate", t.validate},
                                                     {"seed", t.seed},
                                                     {"selectKeyframes", t.selectKeyframes},
                                                     {"initialise", t.initialise},
                                                     {"solve", t.solve},
                                                     {"normalise", t.normalise}};
    json.key("seconds").beginObject(Halden::JsonWriter::Layout::eInline);
    for (const auto& [stage, seconds] : stages) json.key(stage).number(seconds, kDigits);
    json.endObject();
    json.key("tracks").integer((long long)scene.tracks.size());
    writeList(json, "tracksPerFrame", summary.tracksPerFrame);
    writeTrackDigest(scene, json);
    json.key("solved").boolean(summary.solved);
    // A reader has to look at "solved" first: a failure brings only the reason, and the keys of
    // the other branch are absent.
    if (!summary.solved) {
        json.key("failure").string(summary.failure.text);
    } else {
        writeList(json, "keyframes", summary.keyframes);
        writeSolveDigest(scene, json);
        json.key("rmsReprojectionError").number(summary.rmsReprojectionError, kDigits);
        json.key("referenceFrame").integer(summary.referenceFrame);
        json.key("focalLengthPixels").number(summary.focalLengthPixels, kDigits);
        json.key("points").integer((long long)scene.points.size());
        json.key("cameras").beginArray();
        for (const Camera* c : scene.cameras) writeCamera(json, c);
        json.endArray();
    }
    json.endObject();
    std::fputs((text + "\n").c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    Scene scene;
    ClipSummary summary;
    int width = 0, height = 0;
    try {
        // Fills the scene, the summary and the frame size that the steps below use. Whether it
        // returns false or throws, the program ends with status 1 before any JSON is printed.
        if (!Halden::Bench::trackFiles("track_solve", options.images, Halden::Bench::Grey::eLuma,
                                       options.tracking, scene, summary, width, height))
            return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "track_solve: tracking failed: %s\n", e.what());
        return 1;
    }
    // Works on the tracks now in the scene and adds to the same summary, so the report covers both
    // halves of the run.
    solveClip(scene, options.solve, summary);
    printSummary(options, scene, summary, width, height);
    // The report is already out by now, so status 1 can come with JSON that names the failure.
    return summary.solved ? 0 : 1;
}
