#ifndef KV_BENCH_FRAMES_H
#define KV_BENCH_FRAMES_H

// What the benchmarks that run the clip loop over image files read from their
// command lines: a folder's frames, counts and the focal-length choice.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "kvClipPipeline.h"
#include "kvCommandLine.h"
#include "kvLog.h"

namespace Halden::Bench {

// A folder's images in the order of the frame number in their names: the
// last run of digits before the extension. False with the reason when the
// names share no one pattern or the folder cannot be listed.
inline bool folderFrames(const std::string& folder, std::vector<std::string>& frames,
                         std::string& why) {
    namespace fs = std::filesystem;
    std::vector<std::pair<unsigned long long, std::string>> numbered;
    std::string pattern, firstName;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string path = it->path().string();
        if (!OIIO::ImageInput::open(path)) {
            OIIO::geterror();
            continue;
        }
        const std::string stem = it->path().stem().string();
        std::size_t e = stem.size();
        while (e > 0 && !std::isdigit(static_cast<unsigned char>(stem[e - 1]))) --e;
        std::size_t b = e;
        while (b > 0 && std::isdigit(static_cast<unsigned char>(stem[b - 1]))) --b;
        const bool hasNumber = b < e && e - b <= 18;
        const unsigned long long n = hasNumber ? std::stoull(stem.substr(b, e - b)) : 0;
        // As vantage-run: one pattern, "prefix" number "suffix", for all.
        const std::string name = it->path().filename().string();
        const std::string shape =
            hasNumber ? stem.substr(0, b) + "#" + name.substr(e) : std::string();
        if (numbered.empty()) {
            pattern = shape;
            firstName = name;
        } else if (shape.empty() || pattern.empty() || shape != pattern) {
            why = "the frames' names do not share one pattern with a frame number, such as " +
                  firstName + " and " + name;
            return false;
        }
        numbered.push_back({n, path});
    }
    if (ec) return why = "cannot list " + folder + ": " + ec.message(), false;
    std::sort(numbered.begin(), numbered.end());
    frames.clear();
    for (auto& [n, path] : numbered) frames.push_back(std::move(path));
    return true;
}

// A count from 0 to 100000.
inline bool count(const std::string& text, int& v) {
    return CommandLine::integer(text, 0, 100000, v);
}

// "unknown", "varying" or a known focal length in pixels.
inline bool parseFocal(const std::string& text, MultiView::SolveOptions& solve) {
    using MultiView::FocalLengthType;
    if (text == "unknown") {
        solve.focal = FocalLengthType::eUnknownConstant;
    } else if (text == "varying") {
        solve.focal = FocalLengthType::eUnknownVarying;
    } else {
        double f = 0.0;
        if (!CommandLine::real(text, f) || f <= 0.0 || f > 1e6) return false;
        solve.focal = FocalLengthType::eKnown;
        solve.focalLengthPixels = f;
    }
    return true;
}

// What the programs that run the clip loop over files all take: --threads,
// --features, --motion, --focal, --verbose, --help and the frames.
struct ClipArguments {
    MultiView::TrackingOptions tracking;
    MultiView::SolveOptions solve;
    std::vector<std::string> images;
    bool help = false;
};

inline void addClipOptions(CommandLine& line, ClipArguments& a) {
    using namespace MultiView;
    static const std::string taken;
    line.option("--threads", [&a](const std::string& v) {
        if (!count(v, a.tracking.workers))
            return std::string("--threads takes a count (0: all processors)");
        a.solve.workers = a.tracking.workers;
        return taken;
    });
    line.option("--features", [&a](const std::string& v) {
        return count(v, a.tracking.seeding.features) ? taken : "--features takes a count";
    });
    line.option("--motion", [&a](const std::string& m) {
        if (m != "free" && m != "rotating") return std::string("--motion is free or rotating");
        if (m == "rotating") {
            a.tracking.validation = TrackValidation::eRotatingCamera;
            a.solve.motion = CameraMotion::eRotationOnly;
        }
        return taken;
    });
    line.option("--focal", [&a](const std::string& v) {
        return parseFocal(v, a.solve) ? taken
                                      : "--focal is unknown, varying or a focal length in pixels";
    });
    line.flag(
        {"--help", "-h"}, [&a] { return a.help = true, taken; }, true);
    line.flag({"--verbose"}, [&a] {
        a.tracking.log = a.solve.log = Log::Sink::standardError();
        return taken;
    });
    line.operands(CommandLine::Operands::eNoDashOrStdin, [&a](const std::string& image) {
        a.images.push_back(image);
        return taken;
    });
}

// Once the line is read: a folder's frames in their order, the solve over
// all of them, and the options checked. False with the reason.
inline bool finishClipArguments(ClipArguments& a, std::string& why) {
    std::error_code ec;
    if (a.images.size() == 1 && std::filesystem::is_directory(a.images[0], ec)) {
        std::vector<std::string> frames;
        if (!folderFrames(a.images[0], frames, why)) return false;
        a.images = std::move(frames);
    }
    if (a.images.size() < 2) return why = "at least two images are needed", false;
    a.solve.firstFrame = 0;
    a.solve.lastFrame = int32_t(a.images.size()) - 1;
    return a.tracking.check(&why) && a.solve.check(&why);
}

}  // namespace Halden::Bench

#endif  // KV_BENCH_FRAMES_H
