// render_clip: renders a synthetic clip with known cameras into a folder.
//
//   render_clip [--path free|rotating|zoom|dolly] [--frames N] [--size WxH]
//               [--seed N] [--focal MM] [--zoom FROM:TO] [--film-back MM]
//               [--k1 V] [--k2 V] [--squeeze V] [--matte] [--format png8|png16|exr]
//               [--samples N] [--texture multiscale|checker] [--flicker AMOUNT]
//               [--speed V] [--motion-blur SHUTTER] [--noise SIGMA]
//               [--shake DEGREES,CM] [--threads N] FOLDER
//
// FOLDER receives frame.NNNN.png (or .exr), matte/matte.NNNN.png with --matte
// and cameras.json, the true cameras (see kvClipWriter.h for the layout).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "kvClipRenderer.h"
#include "kvClipWriter.h"
#include "kvCommandLine.h"
#include "kvMpUtilPthread.h"

using namespace Halden::ClipRender;
using Halden::CommandLine;

namespace {

// Printed whole to stdout by --help and to stderr after an error message. The ranges and defaults
// in it are plain text, tied to nothing: the limits are enforced in the option handlers below, and
// the defaults come from ClipSettings, Request and the handlers, so a change there has to be
// repeated here by hand.
const char* const kUsage =
    "usage: render_clip [--path free|rotating|zoom|dolly] [--frames N] [--size WxH]\n"
    "                   [--seed N] [--focal MM] [--zoom FROM:TO] [--film-back MM]\n"
    "                   [--k1 V] [--k2 V] [--squeeze V] [--matte] [--format png8|png16|exr]\n"
    "                   [--samples N] [--texture multiscale|checker] [--flicker AMOUNT]\n"
    "                   [--speed V] [--motion-blur SHUTTER] [--noise SIGMA]\n"
    "                   [--shake DEGREES,CM] [--threads N] FOLDER\n"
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
    "  --flicker     0 to 0.5: each frame's values times its own 1 + AMOUNT * u, u\n"
    "                uniform in [-1, 1] from the seed, recorded as the frame's\n"
    "                exposure (default 0: steady)\n"
    "  --speed       over 0 to 16: the camera moves V times as far per frame\n"
    "                (default 1); V * (frames - 1) at most 479, the room's length\n"
    "                of path; the zoom and the moving box still span the clip\n"
    "  --motion-blur 0 to 1: the shutter's opening as a fraction of a frame, centred\n"
    "                on the frame; each frame the mean of renders over it, one for\n"
    "                each pixel the scene travels (default 0: sharp)\n"
    "  --noise       0 to 64: sensor noise, the standard deviation in levels of 255\n"
    "                of the Gaussian noise on each channel, from the seed and the\n"
    "                frame (default 0)\n"
    "  --shake       a hand-held camera: a smooth random walk from the seed added\n"
    "                to the path, turning about each camera axis by at most\n"
    "                DEGREES (0 to 5) and moving along each by at most CM (0 to\n"
    "                50); the true cameras in cameras.json include it (default 0,0)\n"
    "  --threads     workers (default 0: all processors)\n"
    "  --help        this text\n"
    "\n"
    "Exit status: 0 rendered, 1 the clip could not be rendered or written, 2 a bad\n"
    "command line.\n";

// Being noreturn lets readCommandLine call this as a bare statement and carry on below it knowing
// the check passed. The reason goes through %s, never as the format itself, since it may quote the
// user's arguments and a percent sign in them would otherwise be read as a conversion.
[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "render_clip: %s\n\n%s", why.c_str(), kUsage);
    // Status 2 is kept for command line errors; main returns 1 when rendering or writing throws.
    std::exit(2);
}

// What the command line asks for.
struct Request {
    // Holds its own defaults, so an option that is not given leaves its field as ClipSettings set
    // it.
    ClipSettings settings;
    ImageFormat format = ImageFormat::ePng8;
    // 0 means that main leaves the processor count alone.
    int threads = 0;
    // Empty until an operand arrives, which is also how a second folder and a lacking one are
    // detected.
    std::string folder;
    bool help = false;
};

// The camera's path and the clip's frames.
void addPathOptions(CommandLine& line, ClipSettings& s) {
    // The conditional has std::string as its common type, so the literal is converted. Handlers
    // with several return statements must spell out std::string in each, because a lambda's
    // deduced return type has to be the same throughout.
    line.option("--path", [&s](const std::string& a) {
        return cameraPathFromName(a, s.path) ? std::string()
                                             : "--path is free, rotating, zoom or dolly";
    });
    line.option("--frames", [&s](const std::string& a) {
        long n = 0;
        if (!CommandLine::integer(a, 1, 480, n)) return std::string("--frames takes 1 to 480");
        // The range check before it makes the narrowing from long lossless.
        s.frames = int32_t(n);
        return std::string();
    });
    line.option("--size", [&s](const std::string& a) {
        // Splits at the first x: for 960x540 it is at index 3, giving "960" from substr(0, 3) and
        // "540" from substr(4). Width and height are stored only once both have passed.
        const size_t x = a.find('x');
        if (x == std::string::npos) return std::string("--size takes WIDTHxHEIGHT");
        long w = 0, h = 0;
        if (!CommandLine::integer(a.substr(0, x), 16, 16384, w) ||
            !CommandLine::integer(a.substr(x + 1), 16, 16384, h))
            return std::string("--size: 16 to 16384");
        s.width = int32_t(w);
        s.height = int32_t(h);
        return std::string();
    });
    line.option("--seed", [&s](const std::string& a) {
        long n = 0;
        if (!CommandLine::integer(a, 0, 4294967295L, n))
            return std::string("--seed takes 0 to 2^32 - 1");
        s.seed = uint32_t(n);
        return std::string();
    });
    line.option("--speed", [&s](const std::string& a) {
        // The lower bound is written as a negated comparison so that zero, negative numbers and
        // NaN all fail it. The upper limit here is for speed alone; how it combines with the frame
        // count is checked after the whole line is read.
        if (!CommandLine::real(a, s.speed) || !(s.speed > 0.0) || s.speed > 16.0)
            return std::string("--speed takes over 0 to 16");
        return std::string();
    });
    line.option("--shake", [&s](const std::string& a) {
        // For "2,10" the comma is at index 1, so 2 goes to the degrees and 10 to the centimetres.
        // The numbers are parsed straight into the settings and range-checked afterwards; a
        // refused value may already be stored, which does no harm because the program then ends
        // with the usage.
        const size_t c = a.find(',');
        if (c == std::string::npos || !CommandLine::real(a.substr(0, c), s.shakeDegrees) ||
            !CommandLine::real(a.substr(c + 1), s.shakeCm) || s.shakeDegrees < 0.0 ||
            s.shakeDegrees > 5.0 || s.shakeCm < 0.0 || s.shakeCm > 50.0)
            return std::string("--shake takes DEGREES,CM: 0 to 5 degrees and 0 to 50 cm");
        return std::string();
    });
}

// The lens: its focal lengths, film back and distortion.
void addLensOptions(CommandLine& line, ClipSettings& s) {
    line.option("--focal", [&s](const std::string& a) {
        return CommandLine::real(a, s.focalMm) ? std::string() : "--focal takes millimetres";
    });
    // Sets only the two focal lengths and leaves the path as it is, so they matter only together
    // with --path zoom. For 24:48 the start is 24 and the end 48; no order between them is
    // enforced here.
    line.option("--zoom", [&s](const std::string& a) {
        const size_t c = a.find(':');
        if (c == std::string::npos || !CommandLine::real(a.substr(0, c), s.zoomStartMm) ||
            !CommandLine::real(a.substr(c + 1), s.zoomEndMm))
            return std::string("--zoom takes FROM:TO in millimetres");
        return std::string();
    });
    line.option("--film-back", [&s](const std::string& a) {
        return CommandLine::real(a, s.filmBackMm) ? std::string() : "--film-back takes millimetres";
    });
    line.option("--k1", [&s](const std::string& a) {
        double v = 0;
        if (!CommandLine::real(a, v)) return std::string("--k1 takes a number");
        // Coefficients are numbered from zero: k1 is index 0 and k2 index 1. The value is parsed
        // as a double and narrowed to the float that the lens stores.
        s.lens.setCoefficient(0, float(v));
        return std::string();
    });
    line.option("--k2", [&s](const std::string& a) {
        double v = 0;
        if (!CommandLine::real(a, v)) return std::string("--k2 takes a number");
        s.lens.setCoefficient(1, float(v));
        return std::string();
    });
    line.option("--squeeze", [&s](const std::string& a) {
        double v = 0;
        if (!CommandLine::real(a, v)) return std::string("--squeeze takes a number");
        // An anamorphic lens: the x radial terms are divided by it.
        s.lens.squeeze = float(v);
        // Set whenever the option is given, so even --squeeze 1 marks the lens as anamorphic.
        s.lens.anamorphic = true;
        return std::string();
    });
}

// What the pictures show and how they are sampled, exposed and written.
void addImageOptions(CommandLine& line, ClipSettings& s, ImageFormat& format) {
    // The comma operator sets the field and then yields the empty string that signals acceptance.
    line.flag({"--matte"}, [&s] { return s.matte = true, std::string(); });
    line.option("--format", [&format](const std::string& a) {
        return imageFormatFromName(a, format) ? std::string() : "--format is png8, png16 or exr";
    });
    line.option("--samples", [&s](const std::string& a) {
        long n = 0;
        if (!CommandLine::integer(a, 1, 8, n)) return std::string("--samples takes 1 to 8");
        s.samples = int32_t(n);
        return std::string();
    });
    line.option("--texture", [&s](const std::string& t) {
        if (t == "multiscale")
            s.texture = Texture::eMultiScale;
        else if (t == "checker")
            s.texture = Texture::eChecker;
        else
            return std::string("--texture is multiscale or checker");
        return std::string();
    });
    line.option("--flicker", [&s](const std::string& a) {
        if (!CommandLine::real(a, s.flicker) || s.flicker < 0.0 || s.flicker > 0.5)
            return std::string("--flicker takes 0 to 0.5");
        return std::string();
    });
    line.option("--motion-blur", [&s](const std::string& a) {
        if (!CommandLine::real(a, s.motionBlur) || s.motionBlur < 0.0 || s.motionBlur > 1.0)
            return std::string("--motion-blur takes a shutter of 0 to 1 frame");
        return std::string();
    });
    line.option("--noise", [&s](const std::string& a) {
        if (!CommandLine::real(a, s.noise) || s.noise < 0.0 || s.noise > 64.0)
            return std::string("--noise takes a sigma of 0 to 64 levels");
        return std::string();
    });
}

// The request of the command line; a bad one ends the program with the usage.
Request readCommandLine(int argc, char** argv) {
    Request r;
    // The empty string that the handlers below return to accept a value.
    const std::string taken;
    CommandLine line(CommandLine::MissingValue::eUnknown);
    addPathOptions(line, r.settings);
    addLensOptions(line, r.settings);
    addImageOptions(line, r.settings, r.format);
    line.option("--threads", [&](const std::string& a) {
        long n = 0;
        if (!CommandLine::integer(a, 0, 4096, n))
            return std::string("--threads takes a count (0: all)");
        r.threads = int(n);
        return taken;
    });
    line.flag(
        {"--help", "-h"}, [&] { return r.help = true, taken; }, true);
    line.operands(CommandLine::Operands::eNoDash, [&](const std::string& a) {
        // The first operand fills the folder, so finding it filled means this is a second one.
        if (!r.folder.empty()) return std::string("one output folder only");
        r.folder = a;
        return taken;
    });
    if (!line.read(argc, argv)) usage(line.error());
    // Both remaining checks are skipped for help, so that --help works without a folder.
    if (!r.help && r.folder.empty()) usage("an output folder is needed");
    // Checked here and not in a handler because --speed and --frames may come in either order.
    // With the default 120 frames, speed 4 gives 4 * 119 = 476 and fits, while 5 gives 595 and is
    // refused; 480 frames at speed 1 reach the limit of 479 exactly.
    if (!r.help && !pathFitsTheRoom(r.settings.speed, r.settings.frames))
        usage("--speed times --frames less one is at most 479: the camera would leave the room");
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // Stands outside the try block: a bad command line has already ended the program with status 2
    // before anything is rendered.
    const Request r = readCommandLine(argc, argv);
    if (r.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // These are references into r, which lives until main returns.
    const ClipSettings& s = r.settings;
    const ImageFormat format = r.format;
    const std::string& folder = r.folder;
    // Has to come before the renderer is built and the clip written, so that the count is in force
    // for all of their work.
    if (r.threads > 0) Halden::Thread::setProcessorCount(r.threads);

    try {
        // A steady clock, so that an adjustment of the system time cannot distort the measured
        // duration. The time covers building the renderer as well as rendering and writing the
        // frames.
        const auto start = std::chrono::steady_clock::now();
        const ClipRenderer renderer(s);
        const ClipFiles files = writeClip(renderer, folder, format);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("render_clip: %d frames of %d x %d (%s, %s) in %.2f s -> %s\n", int(s.frames),
                    int(s.width), int(s.height), cameraPathName(s.path), imageFormatName(format),
                    seconds, files.cameras.c_str());
    } catch (const std::exception& e) {
        // Failures of the renderer's construction and of writeClip both end here, with the message
        // on stderr and status 1. Files written before the failure are not removed here.
        std::fprintf(stderr, "render_clip: %s\n", e.what());
        return 1;
    }
    return 0;
}
