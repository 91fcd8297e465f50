// render_clip: renders a synthetic clip with known cameras into a folder.
//
//   render_clip [--path free|rotating|zoom|dolly] [--frames N] [--size WxH]
//               [--seed N] [--focal MM] [--zoom FROM:TO] [--film-back MM]
//               [--k1 V] [--k2 V] [--squeeze V] [--matte] [--format png8|png16|exr]
//               [--samples N] [--texture multiscale|checker] [--threads N]
//               FOLDER
//
// FOLDER receives frame.NNNN.png (or .exr), matte/matte.NNNN.png with --matte
// and cameras.json, the true cameras (see kvClipWriter.h for the layout).

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "kvClipRenderer.h"
#include "kvClipWriter.h"
#include "kvMpUtilPthread.h"

using namespace Halden::ClipRender;

namespace {

const char* const kUsage =
    "usage: render_clip [--path free|rotating|zoom|dolly] [--frames N] [--size WxH]\n"
    "                   [--seed N] [--focal MM] [--zoom FROM:TO] [--film-back MM]\n"
    "                   [--k1 V] [--k2 V] [--squeeze V] [--matte] [--format png8|png16|exr]\n"
    "                   [--samples N] [--texture multiscale|checker] [--threads N] FOLDER\n"
    "\n"
    "Renders a synthetic clip with known cameras into FOLDER, the true cameras beside\n"
    "the frames as cameras.json.\n"
    "\n"
    "  --path        the camera's path (default free; rotating turns about a fixed\n"
    "                centre, zoom runs the focal length, dolly travels sideways\n"
    "                and in without turning)\n"
    "  --frames      1 to 480 (default 120)\n"
    "  --size        frame size (default 960x540)\n"
    "  --seed        scene layout, texture and tints (default 1)\n"
    "  --focal       focal length in mm of the free and rotating paths (default 35)\n"
    "  --zoom        the zoom path's focal lengths in mm (default 24:48)\n"
    "  --film-back   horizontal film back in mm (default 36)\n"
    "  --k1, --k2    lens distortion coefficients (default 0: a pinhole)\n"
    "  --squeeze     anamorphic squeeze of the lens (default 1: none)\n"
    "  --matte       add a moving box and render its matte\n"
    "  --format      frame files (default png8)\n"
    "  --samples     rays per pixel and axis at edges, 1 to 8 (default 2)\n"
    "  --texture     the room's texture (default multiscale)\n"
    "  --threads     workers (default 0: all processors)\n"
    "  --help        this text\n"
    "\n"
    "Exit status: 0 rendered, 1 the clip could not be rendered or written, 2 a bad\n"
    "command line.\n";

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "render_clip: %s\n\n%s", why.c_str(), kUsage);
    std::exit(2);
}

long integer(const char* text, long lo, long hi, const char* what) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < lo || v > hi) usage(what);
    return v;
}

double real(const char* text, const char* what) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno || end == text || *end || !std::isfinite(v)) usage(what);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    ClipSettings s;
    ImageFormat format = ImageFormat::ePng8;
    int threads = 0;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--path" && more) {
            if (!cameraPathFromName(argv[++i], s.path))
                usage("--path is free, rotating, zoom or dolly");
        } else if (a == "--frames" && more) {
            s.frames = int32_t(integer(argv[++i], 1, 480, "--frames takes 1 to 480"));
        } else if (a == "--size" && more) {
            const std::string v = argv[++i];
            const size_t x = v.find('x');
            if (x == std::string::npos) usage("--size takes WIDTHxHEIGHT");
            s.width = int32_t(integer(v.substr(0, x).c_str(), 16, 16384, "--size: 16 to 16384"));
            s.height = int32_t(integer(v.substr(x + 1).c_str(), 16, 16384, "--size: 16 to 16384"));
        } else if (a == "--seed" && more) {
            s.seed = uint32_t(integer(argv[++i], 0, 4294967295L, "--seed takes 0 to 2^32 - 1"));
        } else if (a == "--focal" && more) {
            s.focalMm = real(argv[++i], "--focal takes millimetres");
        } else if (a == "--zoom" && more) {
            const std::string v = argv[++i];
            const size_t c = v.find(':');
            if (c == std::string::npos) usage("--zoom takes FROM:TO in millimetres");
            s.zoomStartMm = real(v.substr(0, c).c_str(), "--zoom takes FROM:TO in millimetres");
            s.zoomEndMm = real(v.substr(c + 1).c_str(), "--zoom takes FROM:TO in millimetres");
        } else if (a == "--film-back" && more) {
            s.filmBackMm = real(argv[++i], "--film-back takes millimetres");
        } else if (a == "--k1" && more) {
            s.lens.setCoefficient(0, float(real(argv[++i], "--k1 takes a number")));
        } else if (a == "--k2" && more) {
            s.lens.setCoefficient(1, float(real(argv[++i], "--k2 takes a number")));
        } else if (a == "--squeeze" && more) {
            // An anamorphic lens: the x radial terms are divided by it.
            s.lens.squeeze = float(real(argv[++i], "--squeeze takes a number"));
            s.lens.anamorphic = true;
        } else if (a == "--matte") {
            s.matte = true;
        } else if (a == "--format" && more) {
            if (!imageFormatFromName(argv[++i], format)) usage("--format is png8, png16 or exr");
        } else if (a == "--samples" && more) {
            s.samples = int32_t(integer(argv[++i], 1, 8, "--samples takes 1 to 8"));
        } else if (a == "--texture" && more) {
            const std::string t = argv[++i];
            if (t == "multiscale")
                s.texture = Texture::eMultiScale;
            else if (t == "checker")
                s.texture = Texture::eChecker;
            else
                usage("--texture is multiscale or checker");
        } else if (a == "--threads" && more) {
            threads = int(integer(argv[++i], 0, 4096, "--threads takes a count (0: all)"));
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            usage("unknown option " + a);
        } else if (folder.empty()) {
            folder = a;
        } else {
            usage("one output folder only");
        }
    }
    if (folder.empty()) usage("an output folder is needed");
    if (threads > 0) Halden::Thread::setProcessorCount(threads);

    try {
        const auto start = std::chrono::steady_clock::now();
        const ClipRenderer renderer(s);
        const ClipFiles files = writeClip(renderer, folder, format);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("render_clip: %d frames of %d x %d (%s, %s) in %.2f s -> %s\n", int(s.frames),
                    int(s.width), int(s.height), cameraPathName(s.path), imageFormatName(format),
                    seconds, files.cameras.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "render_clip: %s\n", e.what());
        return 1;
    }
    return 0;
}
