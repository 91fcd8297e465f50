#include "kvRunner.h"

#include <OpenImageIO/imageio.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "kvCommandLine.h"
#include "kvHeadlessUi.h"
#include "kvLog.h"
#include "kvRunnerJob.h"

namespace Halden::StandIn {

namespace fs = std::filesystem;

// The product's plug-in, installed beside the runner.
std::string defaultPluginPath() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "Vantage.so";
    return (self.parent_path() / "Vantage.so").string();
}

std::string runnerUsage() {
    return "Usage: vantage-run [--plugin FILE] (--frames DIR | --load-json FILE) [options]\n"
           "\n"
           "Runs the effect plug-in over an image sequence as the compositing host would.\n"
           "\n"
           "  --plugin FILE          the effect plug-in (a shared library exporting main);\n"
           "                         without it, Vantage.so beside vantage-run\n"
           "  --frames DIR           the image sequence: every image file in DIR, one per\n"
           "                         frame, in the order of the frame number in their names\n"
           "                         (shot_2.jpg before shot_10.jpg); the names must share\n"
           "                         one pattern with a number (a single file need not);\n"
           "                         a number missing from the sequence is a frame that\n"
           "                         holds the one before it, so later frames keep theirs\n"
           "  --layer NAME=DIR       add the image sequence in DIR as a layer named NAME\n"
           "                         below the footage (repeatable): frames of the\n"
           "                         footage's size, as many as it has or one still\n"
           "                         held over the clip; --set \"Matte Layer=NAME\"\n"
           "  --fps N                frame rate of the sequence (default 25)\n"
           "  --par N                pixel aspect ratio (default 1)\n"
           "  --depth 8|16|32        bits per channel of every world (default 8)\n"
           "  --cache-mb N           megabytes of footage kept decoded (default 1024); a\n"
           "                         frame evicted from it is read again\n"
           "  --downsample N         show and render the composition at 1/N resolution\n"
           "                         (the window's Resolution; default 1, full)\n"
           "  --version MAJOR.MINOR  effect-API version the host reports (default 13.10)\n"
           "  --set NAME=VALUE[@FRAME]\n"
           "                         set a parameter as the user would (a key at FRAME);\n"
           "                         numbers within the control's range, true/false, popup\n"
           "                         labels, x,y points, r,g,b[,a] colours, layer names,\n"
           "                         text; labels and choices match without regard to case\n"
           "                         when only one does; a label two controls carry\n"
           "                         (\"Units\") is refused: give the script name\n"
           "  --press BUTTON         press a push button in the effect controls\n"
           "                         (controls by the label the effect controls show, or by\n"
           "                         their script name, e.g. trackFeatures)\n"
           "  --click X,Y[,MODS][@FRAME]\n"
           "                         click in the composition window at pixel X,Y with the\n"
           "                         modifier word MODS (0x100 Cmd/Ctrl, 0x200 Shift, ...),\n"
           "                         at FRAME when given\n"
           "  --drag X0,Y0:X1,Y1[,MODS][@FRAME]\n"
           "                         press at X0,Y0, drag and release at X1,Y1 there\n"
           "  --key K[@FRAME]        press a key in the composition window: a letter, or a\n"
           "                         control-key number such as 2 (delete) or 6 (Escape)\n"
           "  --answer yes|no        answer the next Yes/No question (repeatable; without\n"
           "                         answers the default button, or the terminal, answers)\n"
           "  --cancel-after N       cancel at the N-th interruption check\n"
           "  --cancel-panel-after N press Cancel in the progress panel after N of its\n"
           "                         polls (0: at the first)\n"
           "  --render DIR           render every frame into DIR as PNG files\n"
           "  --overlay-png FILE@FRAME\n"
           "                         draw the composition window with its overlay to FILE\n"
           "  --save-json FILE       save the composition, the effect and the run as JSON;\n"
           "                         footage is named relative to FILE's folder\n"
           "  --load-json FILE       continue from a composition saved with --save-json\n"
           "  --relink DIR           with --load-json: look for footage frames that are not\n"
           "                         where the composition says by their names in DIR\n"
           "  --list-params          list every effect control on standard output: label,\n"
           "                         script name, type, range or choices, default, value\n"
           "  --print-camera[=json]  list the camera layer per keyed frame on standard output:\n"
           "                         a table with the conventions in its header, or JSON\n"
           "                         for another 3D application (frame rate, principal\n"
           "                         point, film back, lens, the parent's offset; per frame\n"
           "                         its file, world position, camera-to-world rotation,\n"
           "                         zoom, focal length in pixels and millimetres)\n"
           "  --verbose              also print the libraries' diagnostic lines (solver\n"
           "                         stages, reader warnings)\n"
           "  --help                 this text\n"
           "\n"
           "Options are applied in this order: --set, --press, --click, --drag and --key\n"
           "(in the order given), --render, --overlay-png, --save-json, --list-params,\n"
           "--print-camera. The output paths are checked before any work starts (an output\n"
           "folder that is missing is made; no output may write over a footage frame), and\n"
           "so are the frames of keys and events (within the clip). After presses a\n"
           "summary goes to standard error. A pressed command whose job failed\n"
           "(the effect showed a failure or a warning, Solve Camera solved no camera,\n"
           "Create Scene made none) skips the remaining presses and events. Ctrl-C cancels\n"
           "the running command as the progress panel's Cancel does; what was analysed so\n"
           "far is kept, the remaining presses, events and renders are skipped and the\n"
           "composition is saved. Every file is written whole or not at all.\n"
           "\n"
           "Exit status:\n"
           "  0    success\n"
           "  1    a call failed (other than a requested cancel), a checkout was left open\n"
           "       or a memory handle leaked\n"
           "  2    a bad command line or input (an unreadable clip or composition, missing\n"
           "       footage, an unwritable output, a value out of range)\n"
           "  3    a pressed command's job failed; the summary names it\n"
           "  130  cancelled with Ctrl-C (after saving)\n";
}

namespace {

// Gives the pages of freed memory back to the system. A command frees most
// of what it made (images, pyramids, solver scratch) on the threads that
// made it; the allocator would keep those pages for the threads' next use,
// on top of what the next command makes elsewhere.
void returnFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

struct Options {
    std::string plugin, frames, loadJson, saveJson, renderDir, overlayPng, relink;
    double overlayFrame = 0;
    double fps = 25, par = 1;
    bool parGiven = false;  // --par holds over a loaded composition's own
    int depth = 8;
    int downsample = 1;
    double cacheMb = -1;  // negative: the host's default
    PF_SpecVersion version{13, 10};
    std::vector<std::string> sets, presses;
    // Further footage layers, NAME and folder, in command-line order.
    std::vector<std::pair<std::string, std::string>> layers;
    // Pointer and key events in the composition window, in command-line order.
    struct WindowEvent {
        enum Kind { Click, Drag, Key } kind = Click;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        int32_t mods = 0;
        int32_t keyCode = 0;
        double frame = -1;  // -1: the current time
        std::string text;   // as given, for messages
    };
    std::vector<WindowEvent> events;
    std::vector<int> answers;
    int cancelAfter = 0;
    int cancelPanelAfter = -1;
    bool printCamera = false, printCameraJson = false;
    bool listParams = false, verbose = false;
    // A command that ends with the cancel code did what was asked.
    bool cancelRequested() const;
};

// Ctrl-C: the first cancels the running command as the panel's Cancel would
// and stops the job after it; a second ends the process.
volatile sig_atomic_t userInterrupts = 0;

// The file being written beside its target; a second Ctrl-C removes it, so
// that the process ends with the target as it was and no partial file.
char partialFile[4096];
volatile sig_atomic_t writingPartial = 0;

void onUserInterrupt(int) {
    if (userInterrupts) {
        if (writingPartial) unlink(partialFile);
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
        return;
    }
    userInterrupts = 1;
    Halden::Platform::HeadlessUi::instance().requestCancel();
}

void catchUserInterrupt() {
    userInterrupts = 0;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onUserInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

bool Options::cancelRequested() const {
    return cancelAfter > 0 || cancelPanelAfter >= 0 || userInterrupts;
}

// Frame rates whose time scale (100 ticks a frame) the host can hold, and
// pixel aspects it can keep as a ratio of thousandths.
constexpr double kSlowestFps = 0.1, kFastestFps = 1000;
constexpr double kNarrowestPar = 0.1, kWidestPar = 10;

// A pixel aspect as the host keeps it, a ratio of thousandths, and back.
PF_RationalScale aspectRatio(double par) {
    return {int32_t(std::lround(par * 1000)), 1000};
}
double aspectValue(const PF_RationalScale& r) {
    return double(r.num) / std::max(1.0, double(r.den));
}
// The host window's coarsest Resolution setting.
constexpr int kMostDownsample = 8;
constexpr int kMostCacheMb = 1 << 20;

bool parseNumber(const std::string& s, double& v) {
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return !s.empty() && end && *end == '\0' && std::isfinite(v);
}

// A window pixel coordinate: a whole number the host's points can hold.
bool parsePixel(const std::string& s, int& v) {
    double d = 0;
    if (!parseNumber(s, d) || d != std::floor(d) || std::fabs(d) > 32767) return false;
    v = int(d);
    return true;
}

// "X,Y" or "X,Y,MODS"; MODS in decimal or 0x hexadecimal.
bool parsePoint(const std::string& s, int& x, int& y, int32_t* mods) {
    std::vector<std::string> parts;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    if (parts.size() != 2 && !(mods && parts.size() == 3)) return false;
    if (!parsePixel(parts[0], x) || !parsePixel(parts[1], y)) return false;
    if (parts.size() == 3) {
        char* end = nullptr;
        errno = 0;
        long long m = std::strtoll(parts[2].c_str(), &end, 0);
        if (parts[2].empty() || *end != '\0' || errno || m < 0 || m > 0x7fffffff) return false;
        *mods = int32_t(m);
    }
    return true;
}

// Splits off "@FRAME"; false for a frame that is no number or below 0.
bool splitFrame(std::string& v, double& frame) {
    frame = -1;
    auto at = v.rfind('@');
    if (at == std::string::npos) return true;
    if (!parseNumber(v.substr(at + 1), frame) || frame < 0) return false;
    v = v.substr(0, at);
    return true;
}

bool parseWindowEvent(const std::string& option, std::string v, Options::WindowEvent& e,
                      std::string& error) {
    e.text = option + " " + v;
    if (!splitFrame(v, e.frame)) return error = option + ": bad frame in " + v, false;
    if (option == "--click") {
        e.kind = Options::WindowEvent::Click;
        if (!parsePoint(v, e.x0, e.y0, &e.mods))
            return error = "--click needs X,Y[,MODS][@FRAME]: " + v, false;
    } else if (option == "--drag") {
        e.kind = Options::WindowEvent::Drag;
        auto colon = v.find(':');
        if (colon == std::string::npos || !parsePoint(v.substr(0, colon), e.x0, e.y0, nullptr) ||
            !parsePoint(v.substr(colon + 1), e.x1, e.y1, &e.mods))
            return error = "--drag needs X0,Y0:X1,Y1[,MODS][@FRAME]: " + v, false;
    } else {
        e.kind = Options::WindowEvent::Key;
        double n = 0;
        if (v.size() == 1 && std::isalpha(static_cast<unsigned char>(v[0]))) {
            // Letters go as their upper-case code with bit 31 set; the
            // plug-in inverts that bit.
            e.keyCode =
                int32_t(0x80000000u | uint32_t(std::toupper(static_cast<unsigned char>(v[0]))));
        } else if (parseNumber(v, n) && n == std::floor(n) && n >= 0 && n <= 0x7fffffff) {
            e.keyCode = int32_t(n);
        } else {
            return error = "--key needs a letter or a control-key number: " + v, false;
        }
    }
    return true;
}

// A number within lo to hi; the message for anything else.
std::string parseRanged(const std::string& option, const std::string& v, double lo, double hi,
                        double& out) {
    double n = 0;
    if (!parseNumber(v, n) || n <= 0) return option + ": not a positive number: " + v;
    if (n < lo || n > hi) {
        std::ostringstream range;
        range << option << " " << v << " cannot be used: give " << lo << " to " << hi;
        return range.str();
    }
    out = n;
    return {};
}

// A whole number from lo to hi, as its message names them.
bool parseWhole(const std::string& v, double lo, double hi, double& n) {
    return parseNumber(v, n) && n == std::floor(n) && n >= lo && n <= hi;
}

// An option whose value is kept as given.
CommandLine::Take into(std::string& field) {
    return [&field](const std::string& v) {
        field = v;
        return std::string();
    };
}

// A pointer or key event in the composition window, kept in order.
CommandLine::Take windowEvent(Options& o, const char* option) {
    return [&o, option](const std::string& v) {
        Options::WindowEvent e;
        std::string why;
        if (!parseWindowEvent(option, v, e, why)) return why;
        o.events.push_back(e);
        return std::string();
    };
}

// The clip or the saved composition, and the host's settings.
void compositionOptions(CommandLine& line, Options& o) {
    line.option("--plugin", into(o.plugin));
    line.option("--frames", into(o.frames));
    line.option("--layer", [&o](const std::string& v) {
        const auto eq = v.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
            return "--layer needs NAME=DIR: " + v;
        o.layers.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        return std::string();
    });
    line.option("--load-json", into(o.loadJson));
    line.option("--relink", into(o.relink));
    line.option("--fps", [&o](const std::string& v) {
        return parseRanged("--fps", v, kSlowestFps, kFastestFps, o.fps);
    });
    line.option("--par", [&o](const std::string& v) {
        o.parGiven = true;
        return parseRanged("--par", v, kNarrowestPar, kWidestPar, o.par);
    });
    line.option("--depth", [&o](const std::string& v) {
        if (v != "8" && v != "16" && v != "32") return std::string("--depth must be 8, 16 or 32");
        o.depth = std::stoi(v);
        return std::string();
    });
    line.option("--cache-mb", [&o](const std::string& v) {
        double n = 0;
        if (!parseWhole(v, 0, kMostCacheMb, n))
            return "--cache-mb must be a whole number from 0 to " + std::to_string(kMostCacheMb) +
                   ": " + v;
        o.cacheMb = n;
        return std::string();
    });
    line.option("--downsample", [&o](const std::string& v) {
        double n = 0;
        if (!parseWhole(v, 1, kMostDownsample, n))
            return "--downsample must be a whole number from 1 to " +
                   std::to_string(kMostDownsample) + ": " + v;
        o.downsample = int(n);
        return std::string();
    });
    line.option("--version", [&o](const std::string& v) {
        auto dot = v.find('.');
        double major = 0, minor = 0;
        if (dot == std::string::npos || !parseNumber(v.substr(0, dot), major) ||
            !parseNumber(v.substr(dot + 1), minor) || major < 0 || minor < 0 || major > 99 ||
            minor > 99)
            return "--version must be MAJOR.MINOR: " + v;
        o.version = {int16_t(major), int16_t(minor)};
        return std::string();
    });
}

// What the user does: settings, presses, window events, answers, cancels.
void actionOptions(CommandLine& line, Options& o) {
    line.option("--set", [&o](const std::string& v) {
        if (v.find('=') == std::string::npos) return std::string("--set needs NAME=VALUE");
        o.sets.push_back(v);
        return std::string();
    });
    line.option("--press", [&o](const std::string& v) {
        o.presses.push_back(v);
        return std::string();
    });
    line.option("--click", windowEvent(o, "--click"));
    line.option("--drag", windowEvent(o, "--drag"));
    line.option("--key", windowEvent(o, "--key"));
    line.option("--answer", [&o](const std::string& v) {
        if (v != "yes" && v != "no") return std::string("--answer must be yes or no");
        o.answers.push_back(v == "yes" ? 1 : 2);
        return std::string();
    });
    line.option("--cancel-after", [&o](const std::string& v) {
        double n = 0;
        if (!parseNumber(v, n) || n < 1) return std::string("--cancel-after needs a count");
        o.cancelAfter = int(n);
        return std::string();
    });
    line.option("--cancel-panel-after", [&o](const std::string& v) {
        double n = 0;
        if (!parseWhole(v, 0, 1e9, n)) return std::string("--cancel-panel-after needs a count");
        o.cancelPanelAfter = int(n);
        return std::string();
    });
}

// What the run writes and prints.
void outputOptions(CommandLine& line, Options& o) {
    line.option("--render", into(o.renderDir));
    line.option("--overlay-png", [&o](const std::string& v) {
        auto at = v.rfind('@');
        if (at == std::string::npos || !parseNumber(v.substr(at + 1), o.overlayFrame))
            return std::string("--overlay-png needs FILE@FRAME");
        o.overlayPng = v.substr(0, at);
        return std::string();
    });
    line.option("--save-json", into(o.saveJson));
    line.flag({"--list-params"}, [&o] { return o.listParams = true, std::string(); });
    line.flag({"--print-camera", "--print-camera=table"},
              [&o] { return o.printCamera = true, std::string(); });
    line.flag({"--print-camera=json"},
              [&o] { return o.printCamera = o.printCameraJson = true, std::string(); });
    line.flag({"--verbose"}, [&o] { return o.verbose = true, std::string(); });
}

bool parseArgs(const std::vector<std::string>& args, Options& o, std::string& error, bool& help) {
    CommandLine line;
    line.flag({"--help", "-h"}, [&] { return help = true, std::string(); });
    compositionOptions(line, o);
    actionOptions(line, o);
    outputOptions(line, o);
    if (!line.read(args)) return error = line.error(), false;
    if (help) return true;
    if (o.plugin.empty()) o.plugin = defaultPluginPath();
    if (o.frames.empty() == o.loadJson.empty())
        return error = "give one of --frames and --load-json", false;
    if (!o.relink.empty() && o.loadJson.empty())
        return error = "--relink goes with --load-json", false;
    if (!o.layers.empty() && o.frames.empty())
        return error = "--layer adds to the composition of --frames; a loaded one keeps its own",
               false;
    return true;
}

// Whether the file's extension is one of an image format the reader knows:
// such a file that does not open is a damaged frame, not a stray file.
bool imageExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    if (ext.size() < 2) return false;
    ext = ext.substr(1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // "format:ext,ext;format:ext,..."
    std::stringstream formats(OIIO::get_string_attribute("extension_list"));
    std::string format;
    while (std::getline(formats, format, ';')) {
        std::stringstream exts(format.substr(format.find(':') + 1));
        std::string e;
        while (std::getline(exts, e, ','))
            if (e == ext) return true;
    }
    return false;
}

// A frame file's name split around its frame number, the last run of digits
// before the extension: "shot_" 10 ".jpg".
struct NumberedName {
    std::string prefix, suffix;
    unsigned long long number = 0;
    bool numbered = false;
};

NumberedName splitNumber(const fs::path& file) {
    NumberedName n;
    const std::string name = file.filename().string();
    const std::string stem = file.stem().string();
    std::size_t end = stem.size();
    while (end > 0 && !std::isdigit(static_cast<unsigned char>(stem[end - 1]))) --end;
    std::size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(stem[begin - 1]))) --begin;
    if (begin == end || end - begin > 18) {
        n.prefix = name;
        return n;
    }
    n.prefix = stem.substr(0, begin);
    n.suffix = name.substr(end);
    n.number = std::stoull(stem.substr(begin, end - begin));
    n.numbered = true;
    return n;
}

// Frames in the order of their frame numbers, as compositing hosts import a
// sequence (shot_2 before shot_10), with those numbers; false, naming two
// offending files, when the names do not share one pattern with a number.
// A single file has no number.
bool orderByFrameNumber(std::vector<std::string>& files, std::vector<unsigned long long>& numbers,
                        std::string& error) {
    numbers.clear();
    if (files.size() < 2) return true;
    std::vector<std::pair<NumberedName, std::string>> named;
    for (const auto& f : files) named.push_back({splitNumber(f), f});
    // The pattern most names share; the others are named, two of them (or the
    // one, beside a name that has the pattern).
    std::map<std::pair<std::string, std::string>, std::size_t> patterns;
    for (const auto& [n, f] : named)
        if (n.numbered) ++patterns[{n.prefix, n.suffix}];
    std::pair<std::string, std::string> common;
    std::size_t most = 0;
    for (const auto& [p, count] : patterns)
        if (count > most) most = count, common = p;
    std::vector<std::string> odd;
    std::string fitting;
    for (const auto& [n, f] : named) {
        const bool fits = n.numbered && std::make_pair(n.prefix, n.suffix) == common;
        if (!fits)
            odd.push_back(fs::path(f).filename().string());
        else if (fitting.empty())
            fitting = fs::path(f).filename().string();
    }
    if (!odd.empty() && fitting.empty())
        return error =
                   "the frames' names carry no frame number, such as " + odd[0] + " and " + odd[1],
               false;
    if (!odd.empty()) {
        std::string which = odd[0];
        if (odd.size() > 1) which += " and " + odd[1];
        if (odd.size() > 2) which += " (of " + std::to_string(odd.size()) + ")";
        return error = "the frames' names do not share one pattern with a frame number: " + which +
                       (odd.size() > 1 ? " do" : " does") + " not fit " + fitting,
               false;
    }
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        return a.first.number != b.first.number ? a.first.number < b.first.number
                                                : a.second < b.second;
    });
    for (std::size_t i = 1; i < named.size(); ++i)
        if (named[i].first.number == named[i - 1].first.number)
            return error = "two frames carry the number " + std::to_string(named[i].first.number) +
                           ": " + fs::path(named[i - 1].second).filename().string() + " and " +
                           fs::path(named[i].second).filename().string(),
                   false;
    for (std::size_t i = 0; i < named.size(); ++i) {
        files[i] = named[i].second;
        numbers.push_back(named[i].first.number);
    }
    return true;
}

// The most frames a sequence may span: its footage's duration (1000 units a
// frame) fits into an int32.
constexpr unsigned long long kMostFrames = INT32_MAX / 1000;

// A numbered sequence keeps its numbering as compositing hosts do: a number
// missing between two frames is a frame that holds the one before it, so
// that every later frame keeps its time. The missing numbers go into gaps,
// as one line; false for a numbering the host cannot hold.
bool holdMissingFrames(std::vector<std::string>& frames,
                       const std::vector<unsigned long long>& numbers, std::string& gaps,
                       std::string& error) {
    gaps.clear();
    if (numbers.size() != frames.size() || numbers.size() < 2) return true;
    const unsigned long long first = numbers.front(), last = numbers.back();
    if (last - first >= kMostFrames)
        return error = "the frame numbers run from " + std::to_string(first) + " to " +
                       std::to_string(last) + ", more frames than the host holds (" +
                       std::to_string(kMostFrames) + ")",
               false;
    std::vector<std::string> missing;
    std::vector<std::string> held;
    held.reserve(std::size_t(last - first + 1));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i > 0 && numbers[i] > numbers[i - 1] + 1) {
            const unsigned long long from = numbers[i - 1] + 1, to = numbers[i] - 1;
            missing.push_back(from == to ? std::to_string(from)
                                         : std::to_string(from) + " to " + std::to_string(to));
            held.insert(held.end(), std::size_t(to - from + 1), frames[i - 1]);
        }
        held.push_back(frames[i]);
    }
    if (missing.empty()) return true;
    const std::size_t shown = std::min<std::size_t>(missing.size(), 4);
    gaps = "the numbering skips ";
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) gaps += i + 1 == missing.size() ? " and " : ", ";
        gaps += missing[i];
    }
    if (shown < missing.size()) gaps += " and " + std::to_string(missing.size() - shown) + " more";
    gaps += "; each missing frame holds the one before it";
    frames = std::move(held);
    return true;
}

// The images of a folder, in frame-number order, a missing number held from
// the frame before it (named in gaps); files that are no image are passed
// over. False, with the file named, for a missing or empty folder, names
// without one numbered pattern, an image file that does not open, a frame of
// another size than the first, one beyond the host's largest size or one
// that cannot be read whole (a truncated file would otherwise render partly
// read).
bool listFrames(const std::string& dir, std::vector<std::string>& frames, int& width, int& height,
                std::string& gaps, std::string& error) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return error = "no folder " + dir, false;
    if (!fs::is_directory(dir, ec)) return error = dir + " is not a folder", false;
    std::vector<std::string> names;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return error = "cannot list " + dir + ": " + ec.message(), false;
    for (; it != end; it.increment(ec)) {
        if (ec) return error = "cannot list " + dir + ": " + ec.message(), false;
        if (it->is_regular_file(ec)) names.push_back(it->path().string());
    }
    std::sort(names.begin(), names.end());
    // The images first, so that a stray file does not break the pattern.
    std::vector<std::string> images;
    for (const auto& n : names) {
        if (imageExtension(n)) {
            images.push_back(n);
            continue;
        }
        auto in = OIIO::ImageInput::open(n);
        OIIO::geterror();
        if (in) images.push_back(n);
    }
    std::vector<unsigned long long> numbers;
    if (!orderByFrameNumber(images, numbers, error)) return error = dir + ": " + error, false;
    frames.clear();
    for (const auto& n : images) {
        auto in = OIIO::ImageInput::open(n);
        if (!in) {
            std::string why = OIIO::geterror();
            return error = "cannot read " + n + (why.empty() ? "" : ": " + why), false;
        }
        const OIIO::ImageSpec& header = in->spec();
        auto size = [](int w, int h) { return std::to_string(w) + " x " + std::to_string(h); };
        if (frames.empty()) {
            width = header.width;
            height = header.height;
            if (!supportedSize(width, height))
                return error =
                           n + " is " + size(width, height) + ", larger than the host's largest",
                       false;
        } else if (header.width != width || header.height != height) {
            return error = n + " is " + size(header.width, header.height) + ", not " +
                           size(width, height) + " as the first frame",
                   false;
        }
        frames.push_back(n);
    }
    if (frames.empty()) return error = "no images in " + dir, false;
    // Every frame must be whole; a PNG frame's chunks are checked, not
    // decoded (the analysis decodes each frame as it reads it, and a second
    // decode here doubled the reading of a long clip). The checks are
    // independent, so they run side by side; the first failing frame in
    // frame order is named.
    std::vector<std::string> why(frames.size());
    std::vector<char> whole(frames.size(), 0);
    std::atomic<std::size_t> next{0};
    auto check = [&] {
        for (std::size_t i; (i = next++) < frames.size();)
            whole[i] = imageFileSound(frames[i], why[i]);
    };
    // Threads of the host's own, as the footage's decoding (kvHostFootage.cpp):
    // this is the host's check, before the plug-in and its runner do anything.
    const unsigned workers =
        std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16u));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < workers && t < frames.size(); ++t) threads.emplace_back(check);
    check();
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (!whole[i])
            return error = "cannot read " + frames[i] + " whole" +
                           (why[i].empty() ? "" : ": " + why[i]),
                   false;
    if (!holdMissingFrames(frames, numbers, gaps, error)) return error = dir + ": " + error, false;
    if (!gaps.empty()) gaps = dir + ": " + gaps;
    return true;
}

// The --layer sequences below the footage, each checked before anything
// runs: a name of its own, frames of the footage's size, and as many frames
// as the footage or one still, which is held over the whole clip. A layer's
// missing frame numbers go into notes, a line each.
bool addLayers(Host& host, Comp& comp, const Item& footage,
               const std::vector<std::pair<std::string, std::string>>& layers, double fps,
               std::vector<std::string>& notes, std::string& error) {
    std::vector<std::string> names{footage.name};
    for (const auto& [name, dir] : layers) {
        if (std::find(names.begin(), names.end(), name) != names.end())
            return error = "--layer " + name + ": the composition already has a layer of that name",
                   false;
        names.push_back(name);
        int w = 0, h = 0;
        std::vector<std::string> frames;
        std::string gaps;
        if (!listFrames(dir, frames, w, h, gaps, error))
            return error = "--layer " + name + ": " + error, false;
        if (!gaps.empty()) notes.push_back("--layer " + name + ": " + gaps);
        if (w != footage.width || h != footage.height)
            return error = "--layer " + name + ": its frames are " + std::to_string(w) + " x " +
                           std::to_string(h) + ", the footage's " + std::to_string(footage.width) +
                           " x " + std::to_string(footage.height),
                   false;
        const std::size_t count = footage.frames.size();
        if (frames.size() != count && frames.size() != 1)
            return error = "--layer " + name + ": " + std::to_string(frames.size()) +
                           " frames for the footage's " + std::to_string(count) +
                           " (give as many, or one still)",
                   false;
        if (frames.size() == 1) frames.assign(count, frames.front());
        Item& item = host.project().addFootage(name, w, h, int(count), fps, frames);
        host.project().addLayer(comp, &item, name);
    }
    return true;
}

// ---- saving ----

// A layer's kind is what the layer is made of (its object type and its
// source), as the loader rebuilds it; the null flag only follows from it, and
// a saved layer whose flags say otherwise is refused at load.
std::string kindOf(const Layer& l) {
    if (l.objectType == AEGP_ObjectType_CAMERA) return "camera";
    if (!l.source || l.source->type != AEGP_ItemType_FOOTAGE) return "layer";
    if (l.source->signature == kNullFootageSignature) return "null";
    if (l.source->signature == AEGP_FootageSignature_SOLID) return "solid";
    return "footage";
}

Json values(const Value& v, int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push(v.v[i]);
    return a;
}

int dims(ValueKind k) {
    switch (k) {
        case ValueKind::OneD:
            return 1;
        case ValueKind::TwoD:
            return 2;
        case ValueKind::ThreeD:
            return 3;
        case ValueKind::Color:
            return 4;
        default:
            return 0;
    }
}

Json keysJson(const Stream& s, double frameDuration) {
    Json keys = Json::array();
    for (const auto& k : s.keys) {
        Json j = Json::object();
        j.set("time", k.time);
        j.set("frame", k.time / frameDuration);
        if (s.kind == ValueKind::LayerId)
            j.set("layer", k.value.layerId);
        else
            j.set("value", values(k.value, dims(s.kind)));
        keys.push(std::move(j));
    }
    return keys;
}

// A saved footage frame's name: relative to base (the saved file's folder)
// when there is one, so that footage beside the project travels with it.
std::string savedFramePath(const fs::path& base, const std::string& f) {
    if (base.empty()) return f;
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(f), ec).lexically_normal();
    if (ec) return f;
    const fs::path rel = full.lexically_relative(base.lexically_normal());
    return rel.empty() ? full.string() : rel.string();
}

// A layer of composition c: its kind, timing, source, streams with their keys
// and whether it carries effect e.
Json layerJson(const Comp& c, const Layer& l, int index, const EffectInstance& e,
               const fs::path& base) {
    Json j = Json::object();
    j.set("index", index);
    j.set("id", l.id);
    j.set("name", l.name);
    j.set("kind", kindOf(l));
    j.set("source", l.source ? Json(l.source->name) : Json());
    j.set("parent", l.parent ? Json(l.parent->id) : Json());
    j.set("flags", l.flags);
    j.set("offset", l.offset);
    j.set("inPoint", l.inPoint);
    j.set("duration", l.duration);
    if (l.source && l.source->signature == AEGP_FootageSignature_SOLID) {
        const AEGP_ColorVal& col = l.source->solidColor;
        Json solid = Json::object();
        solid.set("width", l.source->width);
        solid.set("height", l.source->height);
        Json colour = Json::array();
        for (double v : {col.alpha, col.red, col.green, col.blue}) colour.push(v);
        solid.set("color", colour);
        j.set("solid", solid);
    }
    if (l.source && l.source->signature != AEGP_FootageSignature_SOLID &&
        l.source->signature != kNullFootageSignature) {
        Json footage = Json::object();
        footage.set("width", l.source->width);
        footage.set("height", l.source->height);
        footage.set("frameRate", l.source->frameRate);
        Json files = Json::array();
        for (const auto& f : l.source->frames) files.push(savedFramePath(base, f));
        footage.set("frames", files);
        j.set("footage", footage);
    }
    if (l.objectType == AEGP_ObjectType_CAMERA) {
        j.set("filmSize", l.filmSize);
        j.set("filmUnits", l.filmUnits);
    }
    Json streams = Json::array();
    for (int s = 0; s < AEGP_LayerStream_COUNT; ++s) {
        if (!l.streams[s]) continue;
        Json st = Json::object();
        st.set("stream", s);
        st.set("value", values(l.streams[s]->value, dims(l.streams[s]->kind)));
        st.set("keys", keysJson(*l.streams[s], c.frameDuration));
        streams.push(std::move(st));
    }
    j.set("streams", std::move(streams));
    j.set("effect", std::find(l.effects.begin(), l.effects.end(), &e) != l.effects.end());
    return j;
}

// The effect's parameters (value, keys and interface state of each) and
// its flattened sequence data. Arbitrary data is read when the document is
// written if forWriting, else now.
Json effectJson(Host& host, EffectInstance& e, bool forWriting = false) {
    const Comp& c = *e.layer->comp;
    Json effect = Json::object();
    Json params = Json::array();
    for (const auto& p : host.params()) {
        const Stream& s = e.streams[p.index];
        const ControlState& ui = e.controls[p.index];
        Json j = Json::object();
        j.set("index", p.index);
        j.set("name", p.def.name);
        j.set("diskId", p.diskId);
        j.set("type", p.def.param_type);
        if (s.kind == ValueKind::Arbitrary) {
            const PF_ArbitraryH arb = s.value.arb;
            Host* h = &host;
            EffectInstance* instance = &e;
            auto text = [h, instance, arb] { return h->arbString(instance, arb); };
            auto flat = [h, instance, arb] { return base64Encode(h->arbFlatten(instance, arb)); };
            // A track archive is long, and both forms of it would be held
            // with the whole document until it is written.
            j.set("text", forWriting ? Json::madeString(text) : Json(text()));
            j.set("flat", forWriting ? Json::madeString(flat) : Json(flat()));
        } else if (s.kind == ValueKind::LayerId) {
            j.set("layer", s.value.layerId);
        } else if (s.kind != ValueKind::None) {
            j.set("value", values(s.value, dims(s.kind)));
            j.set("keys", keysJson(s, c.frameDuration));
        }
        Json state = Json::object();
        state.set("name", ui.name);
        state.set("uiFlags", ui.uiFlags);
        state.set("flags", ui.flags);
        state.set("hidden", ui.hidden);
        j.set("interface", state);
        params.push(std::move(j));
    }
    effect.set("params", std::move(params));
    effect.set("sequence", base64Encode(e.flatSequence));
    return effect;
}

}  // namespace

namespace {

// The composition's own record: its settings and every layer.
Json compositionJson(Host& host, EffectInstance& e, const std::string& savedFile) {
    Comp& c = *e.layer->comp;
    // Footage beside the project travels with it: frames are named from the
    // saved file's folder, as a compositing host keeps a project's footage.
    std::error_code ec;
    fs::path base;
    if (!savedFile.empty()) base = fs::absolute(fs::path(savedFile), ec).parent_path();
    Json comp = Json::object();
    comp.set("name", c.item->name);
    comp.set("width", c.item->width);
    comp.set("height", c.item->height);
    comp.set("frameRate", c.item->frameRate);
    comp.set("timeScale", c.timeScale);
    comp.set("frameDuration", c.frameDuration);
    comp.set("workAreaStart", c.workAreaStart);
    comp.set("workAreaDuration", c.workAreaDuration);
    comp.set("currentTime", c.currentTime);
    comp.set("pixelAspect", aspectValue(host.config().pixelAspect));
    Json layers = Json::array();
    for (std::size_t i = 0; i < c.layers.size(); ++i)
        layers.push(layerJson(c, *c.layers[i], int(i), e, base));
    comp.set("layers", std::move(layers));
    return comp;
}

}  // namespace

Json saveComposition(Host& host, EffectInstance& e, const std::string& savedFile) {
    Json doc = Json::object();
    doc.set("composition", compositionJson(host, e, savedFile));
    doc.set("effect", effectJson(host, e));
    return doc;
}

namespace {

Json runRecord(Host& host);

// What saveComposition makes with the run record after it, written out as
// it is made.
bool writeComposition(std::ostream& to, Host& host, EffectInstance& e,
                      const std::string& savedFile) {
    // Made in the order saveComposition makes them, the run record last.
    return Json::dumpObject(to,
                            {{"composition", [&] { return compositionJson(host, e, savedFile); }},
                             {"effect", [&] { return effectJson(host, e, true); }},
                             {"run", [&] { return runRecord(host); }}});
}

}  // namespace

namespace {

bool readValue(const Json& j, Value& v, int n) {
    if (j.type() != Json::Type::Array || int(j.items().size()) != n) return false;
    for (int i = 0; i < n; ++i) {
        if (j.items()[i].type() != Json::Type::Number) return false;
        v.v[i] = j.items()[i].asNumber();
    }
    return true;
}

// A number as an int32, saturated; 0 for anything else (and NaN).
int32_t asInt(const Json& j) {
    if (j.type() != Json::Type::Number) return 0;
    const double v = j.asNumber();
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

std::string sizeText(int w, int h) {
    return "of " + std::to_string(w) + " x " + std::to_string(h) +
           " is larger than the host's largest, " + std::to_string(kLargestCompositionSide) +
           " x " + std::to_string(kLargestCompositionSide);
}

// Ids up to 2^30 leave the host room to number the layers it adds.
const int32_t kLargestLayerId = 1 << 30;

// Stored times (and durations) stay within the host's time range.
bool inTimeRange(const Json& j) {
    if (j.isNull()) return true;  // absent: 0
    if (j.type() != Json::Type::Number) return false;
    const double v = j.asNumber();
    return v >= -double(kLongestTime) && v <= double(kLongestTime);
}

bool readKeys(const Json& keys, Stream& s, std::string* error) {
    s.keys.clear();
    if (keys.isNull()) return true;
    if (keys.type() != Json::Type::Array) return *error = "keys are not a list", false;
    for (const auto& k : keys.items()) {
        Keyframe key;
        if (k["time"].type() != Json::Type::Number) return *error = "a key without a time", false;
        if (!inTimeRange(k["time"])) return *error = "a key time out of range", false;
        key.time = asInt(k["time"]);
        key.value = s.value;
        if (s.kind == ValueKind::LayerId) {
            key.value.layerId = asInt(k["layer"]);
        } else if (!readValue(k["value"], key.value, dims(s.kind))) {
            return *error = "a key with a bad value", false;
        }
        if (!s.keys.empty() && key.time <= s.keys.back().time)
            return *error = "keys out of order", false;
        s.keys.push_back(key);
    }
    return true;
}

// A saved layer added to the composition by its kind, with its source
// (solid or footage) or its camera settings; null after the message.
Layer* addSavedLayer(Project& project, Comp& comp, const Json& j, double fps, std::string* error) {
    const std::string kind = j["kind"].asString();
    const std::string name = j["name"].asString();
    if (kind == "camera") {
        Layer* l = &project.addCamera(comp, name, int(comp.layers.size()));
        l->filmSize = j["filmSize"].asNumber();
        l->filmUnits = asInt(j["filmUnits"]);
        return l;
    }
    if (kind == "null") {
        Layer* l = &project.addNull(comp, name, int(comp.layers.size()));
        if (j["source"].type() == Json::Type::String) l->source->name = j["source"].asString();
        return l;
    }
    if (kind == "solid") {
        const Json& s = j["solid"];
        AEGP_ColorVal col{1, 0, 0, 0};
        Value cv;
        if (readValue(s["color"], cv, 4)) col = {cv.v[0], cv.v[1], cv.v[2], cv.v[3]};
        int sw = asInt(s["width"]), sh = asInt(s["height"]);
        if (sw <= 0 || sh <= 0) return *error = "a solid without a size", nullptr;
        if (!supportedSize(sw, sh)) return *error = "a solid " + sizeText(sw, sh), nullptr;
        Item& src = project.addSolid(j["source"].asString(), sw, sh, col,
                                     {comp.workAreaDuration, comp.timeScale});
        return &project.addLayer(comp, &src, name);
    }
    if (kind == "footage") {
        const Json& f = j["footage"];
        std::vector<std::string> files;
        for (const auto& p : f["frames"].items()) files.push_back(p.asString());
        int fw = asInt(f["width"]), fh = asInt(f["height"]);
        if (fw <= 0 || fh <= 0) return *error = "footage without a size", nullptr;
        if (!supportedSize(fw, fh)) return *error = "footage " + sizeText(fw, fh), nullptr;
        Item& src = project.addFootage(
            j["source"].asString(), fw, fh, int(files.size()),
            f["frameRate"].asNumber() > 0 ? f["frameRate"].asNumber() : fps, files);
        return &project.addLayer(comp, &src, name);
    }
    return *error = "unknown layer kind \"" + kind + "\"", nullptr;
}

// A saved layer's flags, timing and streams with their keys.
bool readLayerState(const Json& j, Layer& l, std::string* error) {
    for (const char* t : {"offset", "inPoint", "duration"})
        if (!inTimeRange(j[t]))
            return *error = std::string("a layer's ") + t + " is out of range", false;
    l.flags = asInt(j["flags"]);
    l.offset = asInt(j["offset"]);
    l.inPoint = asInt(j["inPoint"]);
    l.duration = asInt(j["duration"]);
    for (const auto& st : j["streams"].items()) {
        int s = asInt(st["stream"]);
        if (s < 0 || s >= AEGP_LayerStream_COUNT || !l.streams[s]) continue;
        Stream& stream = *l.streams[s];
        if (!readValue(st["value"], stream.value, dims(stream.kind)))
            return *error = "a layer stream with a bad value", false;
        if (!readKeys(st["keys"], stream, error)) return false;
    }
    return true;
}

}  // namespace

bool loadComposition(const Json& doc, Host& host, Layer*& effectLayer, std::string* error) {
    const Json& c = doc["composition"];
    if (c.type() != Json::Type::Object || c["layers"].type() != Json::Type::Array)
        return *error = "no composition in the file", false;
    int w = asInt(c["width"]), h = asInt(c["height"]);
    double fps = c["frameRate"].asNumber();
    uint32_t scale = uint32_t(asInt(c["timeScale"]));
    if (w <= 0 || h <= 0 || !(fps > 0) || scale == 0)
        return *error = "the composition's size, frame rate or time scale is missing", false;
    if (!supportedSize(w, h)) return *error = "the composition " + sizeText(w, h), false;
    for (const char* t : {"frameDuration", "workAreaStart", "workAreaDuration", "currentTime"})
        if (!inTimeRange(c[t]))
            return *error = std::string("the composition's ") + t + " is out of range", false;
    // One frame lasts between one tick and the longest time.
    if (!(double(scale) / fps >= 0.5 && double(scale) / fps <= double(kLongestTime)))
        return *error = "the composition's frame rate does not fit its time scale", false;
    int32_t fd = asInt(c["frameDuration"]);
    int frames = fd > 0 ? asInt(c["workAreaDuration"]) / fd : 0;
    if (std::round(double(scale) / fps) * double(frames) > double(kLongestTime))
        return *error = "the composition's work area is out of range", false;
    // Files saved before the pixel aspect was kept have square pixels.
    if (c["pixelAspect"].type() != Json::Type::Null) {
        const double par = c["pixelAspect"].asNumber();
        if (c["pixelAspect"].type() != Json::Type::Number || !(par >= kNarrowestPar) ||
            !(par <= kWidestPar))
            return *error = "the composition's pixel aspect is out of range", false;
        host.config().pixelAspect = aspectRatio(par);
    }
    Project& project = host.project();
    Item& item = project.addComp(c["name"].asString(), w, h, fps, frames, scale);
    Comp& comp = *item.comp;
    comp.workAreaStart = asInt(c["workAreaStart"]);
    comp.workAreaDuration = asInt(c["workAreaDuration"]);
    comp.currentTime = asInt(c["currentTime"]);
    std::map<int32_t, Layer*> byId;
    std::vector<std::pair<Layer*, int32_t>> parents;
    effectLayer = nullptr;
    for (const auto& j : c["layers"].items()) {
        Layer* l = addSavedLayer(project, comp, j, fps, error);
        if (!l) return false;
        int32_t id = asInt(j["id"]);
        if (id <= 0 || byId.count(id)) return *error = "missing or repeated layer id", false;
        if (id > kLargestLayerId) return *error = "a layer id out of range", false;
        project.setLayerId(*l, id);
        byId[id] = l;
        if (!readLayerState(j, *l, error)) return false;
        // The kind decides what the layer is; flags that say otherwise are
        // a hand edit the writer would turn into another kind.
        const std::string kind = kindOf(*l);
        if (bool(l->flags & AEGP_LayerFlag_NULL_LAYER) != (kind == "null"))
            return *error = "the layer \"" + l->name + "\" is saved as " +
                            (kind == "null" ? "a null but lacks a null's flag"
                                            : (kind == "footage" ? kind : "a " + kind) +
                                                  " but has a null's flag"),
                   false;
        if (!j["parent"].isNull()) parents.push_back({l, asInt(j["parent"])});
        if (j["effect"].type() == Json::Type::Bool && j["effect"].asBool()) effectLayer = l;
    }
    for (auto& [child, parent] : parents) {
        auto it = byId.find(parent);
        if (it == byId.end()) return *error = "a parent that is not in the composition", false;
        child->parent = it->second;
    }
    // A saved parent chain must end: a cycle would hang every walk up the chain.
    for (const auto& l : comp.layers) {
        std::size_t steps = 0;
        for (Layer* p = l->parent; p; p = p->parent)
            if (++steps > comp.layers.size()) return *error = "layer parents form a cycle", false;
    }
    if (!effectLayer) return *error = "no layer carries the effect", false;
    return true;
}

namespace {

// Every frame found for a saved footage item is of the size it was saved
// with, as --frames holds a sequence to its first frame's: frames of another
// size (relinked, or replaced) would solve and then fail to render. A frame
// whose header does not open is left to the reads, which name it.
bool footageKeepsItsSize(Host& host, std::string* error) {
    for (const auto& item : host.project().items()) {
        if (item->type != AEGP_ItemType_FOOTAGE) continue;
        std::set<std::string> checked;
        for (const auto& f : item->frames) {
            if (!checked.insert(f).second) continue;
            auto in = OIIO::ImageInput::open(f);
            if (!in) {
                OIIO::geterror();
                continue;
            }
            const OIIO::ImageSpec& header = in->spec();
            if (header.width != item->width || header.height != item->height)
                return *error = f + " is " + std::to_string(header.width) + " x " +
                                std::to_string(header.height) + ", not " +
                                std::to_string(item->width) + " x " + std::to_string(item->height) +
                                " as the footage \"" + item->name + "\" was saved",
                       false;
        }
    }
    return true;
}

}  // namespace

bool resolveFootage(Host& host, const std::string& savedFile, const std::string& relinkDir,
                    std::string* error) {
    std::error_code ec;
    const fs::path base = fs::absolute(fs::path(savedFile), ec).parent_path();
    std::string firstMissing;
    std::size_t missing = 0;
    for (const auto& item : host.project().items()) {
        if (item->type != AEGP_ItemType_FOOTAGE || item->signature == AEGP_FootageSignature_SOLID)
            continue;
        for (auto& f : item->frames) {
            const fs::path given(f);
            std::vector<fs::path> candidates;
            if (given.is_absolute()) {
                candidates.push_back(given);
            } else {
                candidates.push_back(base / given);
                candidates.push_back(given);
            }
            if (!relinkDir.empty()) candidates.push_back(fs::path(relinkDir) / given.filename());
            bool found = false;
            for (const auto& c : candidates)
                if (fs::is_regular_file(c, ec)) {
                    f = c.lexically_normal().string();
                    found = true;
                    break;
                }
            if (!found && missing++ == 0)
                firstMissing =
                    (given.is_absolute() ? given : base / given).lexically_normal().string();
        }
    }
    if (!missing) return footageKeepsItsSize(host, error);
    *error =
        std::to_string(missing) +
        (missing == 1 ? " footage frame is missing: " : " footage frames are missing, the first ") +
        firstMissing +
        (relinkDir.empty() ? " (--relink DIR looks for them by name in DIR)"
                           : " (not in " + relinkDir + " either)");
    return false;
}

bool restoreEffect(const Json& doc, Host& host, EffectInstance& e, std::string* error) {
    for (const auto& p : doc["effect"]["params"].items()) {
        // By disk id, as the host matches saved parameters: labels repeat
        // (two controls may both read "Focal Length").
        int index = -1;
        if (p["diskId"].type() == Json::Type::Number && p["diskId"].asNumber() != 0)
            for (const auto& q : host.params())
                if (q.diskId == asInt(p["diskId"])) index = q.index;
        if (index < 0) index = host.paramIndex(p["name"].asString());
        if (index < 0 || host.params()[index].def.param_type != asInt(p["type"])) continue;
        Stream& s = e.streams[index];
        if (s.kind == ValueKind::Arbitrary) {
            std::vector<uint8_t> flat;
            if (!base64Decode(p["flat"].asString(), flat))
                return *error = "bad flat value of " + p["name"].asString(), false;
            if (flat.empty()) continue;
            PF_ArbitraryH h = host.arbUnflatten(&e, flat);
            if (!h)
                return *error = "the plug-in refused the value of " + p["name"].asString(), false;
            if (s.value.arb) host.arbDispose(&e, s.value.arb);
            s.value.arb = h;
        } else if (s.kind == ValueKind::LayerId) {
            if (index != 0) s.value.layerId = asInt(p["layer"]);
        } else if (s.kind != ValueKind::None) {
            if (!readValue(p["value"], s.value, dims(s.kind)))
                return *error = "a bad value of " + p["name"].asString(), false;
            if (!readKeys(p["keys"], s, error)) return false;
        }
        const Json& ui = p["interface"];
        if (ui.type() == Json::Type::Object) {
            e.controls[index].name = ui["name"].asString();
            e.controls[index].uiFlags = asInt(ui["uiFlags"]);
            e.controls[index].flags = asInt(ui["flags"]);
            e.controls[index].hidden =
                ui["hidden"].type() == Json::Type::Bool && ui["hidden"].asBool();
        }
    }
    return true;
}

namespace {

// A popup's choice by its number (from 1) or its label, matched without
// regard to case when only one label answers.
bool parseChoice(const std::vector<std::string>& choices, const std::string& text, Value& v,
                 std::string& error) {
    double n = 0;
    if (parseNumber(text, n)) {
        if (n != std::floor(n) || n < 1 || n > double(choices.size()))
            return error = "takes a choice from 1 to " + std::to_string(choices.size()) + ", not " +
                           text,
                   false;
        v.v[0] = n;
        return true;
    }
    int match = 0, loose = 0, looseCount = 0;
    auto lower = [](std::string t) {
        for (auto& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (choices[i] == text && !match) match = int(i) + 1;
        if (lower(choices[i]) == lower(text)) loose = int(i) + 1, ++looseCount;
    }
    if (!match && looseCount == 1) match = loose;
    if (match) {
        v.v[0] = match;
        return true;
    }
    std::string list;
    for (std::size_t i = 0; i < choices.size(); ++i)
        list += (i ? ", \"" : "\"") + choices[i] + "\"";
    return error = "no choice \"" + text + "\"; the choices are " + list, false;
}

// A --set value in the parameter's host units.
bool parseSetting(Host& host, EffectInstance& e, int index, const std::string& text, Value& v,
                  std::string& error) {
    const ParamEntry& p = host.params()[index];
    v = e.streams[index].value;
    double n = 0;
    auto list = [&](std::vector<double>& out) {
        std::stringstream ss(text);
        std::string part;
        while (std::getline(ss, part, ',')) {
            double x = 0;
            if (!parseNumber(part, x)) return false;
            out.push_back(x);
        }
        return true;
    };
    // As the host's controls do: a value outside the range is refused with it.
    double lo = 0, hi = 0;
    const bool ranged = controlRange(p, lo, hi);
    auto rangeText = [&] {
        char r[96];
        std::snprintf(r, sizeof r, "takes %.10g to %.10g", lo, hi);
        return std::string(r);
    };
    switch (p.def.param_type) {
        case PF_Param_SLIDER:
        case PF_Param_FLOAT_SLIDER:
        case PF_Param_ANGLE:
            if (!parseNumber(text, n)) return error = "not a number: " + text, false;
            if (p.def.param_type == PF_Param_SLIDER && n != std::floor(n))
                return error = "not a whole number: " + text, false;
            if (ranged && (n < lo || n > hi)) return error = rangeText() + ", not " + text, false;
            // The control's range starts at 0, which a saved project may
            // hold; a solve cannot use it, so it is refused before any work.
            if (n <= 0 && diskIdScriptName(p.diskId) == "knownFocalLength")
                return error = "takes a focal length above 0, not " + text +
                               " (a Known or Approximate focal length solve needs one)",
                       false;
            v.v[0] = n;
            return true;
        case PF_Param_CHECKBOX:
            if (text == "true" || text == "1" || text == "on")
                v.v[0] = 1;
            else if (text == "false" || text == "0" || text == "off")
                v.v[0] = 0;
            else
                return error = "not true or false: " + text, false;
            return true;
        case PF_Param_POPUP:
            return parseChoice(popupChoices(p), text, v, error);
        case PF_Param_POINT: {
            std::vector<double> xy;
            if (!list(xy) || xy.size() != 2) return error = "a point is x,y", false;
            v.v[0] = xy[0];
            v.v[1] = xy[1];
            return true;
        }
        case PF_Param_COLOR: {
            std::vector<double> c;
            if (!list(c) || (c.size() != 3 && c.size() != 4))
                return error = "a colour is r,g,b[,a]", false;
            v.v = {c.size() == 4 ? c[3] : 1.0, c[0], c[1], c[2]};
            return true;
        }
        case PF_Param_LAYER: {
            if (text == "none") {
                v.layerId = 0;
                return true;
            }
            for (const auto& l : e.layer->comp->layers)
                if (l->displayName() == text) {
                    v.layerId = l->id;
                    return true;
                }
            return error = "no layer \"" + text + "\"", false;
        }
        case PF_Param_ARBITRARY_DATA: {
            // Strings travel in their flat form: a 64-bit length, then the bytes.
            std::vector<uint8_t> flat(8 + text.size());
            uint64_t len = text.size();
            for (int i = 0; i < 8; ++i) flat[i] = uint8_t(len >> (8 * i));
            std::copy(text.begin(), text.end(), flat.begin() + 8);
            PF_ArbitraryH h = host.arbUnflatten(&e, flat);
            if (!h) return error = "the plug-in refused the text", false;
            v.arb = h;
            return true;
        }
        default:
            return error = std::string(p.def.name) + " takes no value", false;
    }
}

bool writeOutputPng(const World& w, const std::string& path) {
    int width = w.def.width, height = w.def.height;
    // Written as a window's picture is: 8-bit RGBA.
    Canvas picture;
    picture.width = width;
    picture.height = height;
    std::vector<uint8_t>& rgba = picture.rgba;
    rgba.resize(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* row =
                static_cast<const uint8_t*>(w.def.data) + std::ptrdiff_t(y) * w.def.rowbytes;
            float c[4];
            if (w.format == PF_PixelFormat_ARGB128) {
                std::memcpy(c, row + x * 16, 16);
            } else if (w.format == PF_PixelFormat_ARGB64) {
                const uint16_t* p = reinterpret_cast<const uint16_t*>(row + x * 8);
                for (int i = 0; i < 4; ++i) c[i] = p[i] / float(PF_MAX_CHAN16);
            } else {
                for (int i = 0; i < 4; ++i) c[i] = row[x * 4 + i] / 255.0f;
            }
            uint8_t* o = &rgba[(std::size_t(y) * width + x) * 4];
            for (int i = 0; i < 4; ++i)
                o[i] = uint8_t(std::lround(std::clamp(c[(i + 1) % 4], 0.0f, 1.0f) * 255));
        }
    return picture.writePng(path);
}

// The file a write goes through beside its target. The extension stays last:
// image writers choose the format by it.
std::string partialPath(const std::string& path) {
    const fs::path target(path);
    return (target.parent_path() /
            (target.stem().string() + ".partial" + target.extension().string()))
        .string();
}

// Writes through a file beside the target and renames it into place, so that
// a failed or interrupted write never leaves a half-written file. A missing
// folder is made, as the output checks allow.
bool writeWhole(const std::string& path, const std::function<bool(const std::string&)>& write) {
    const fs::path target(path);
    const std::string tmp = partialPath(path);
    std::error_code ec;
    if (tmp.size() >= sizeof partialFile) return false;
    if (!target.parent_path().empty()) fs::create_directories(target.parent_path(), ec);
    if (ec) return false;
    std::memcpy(partialFile, tmp.c_str(), tmp.size() + 1);
    writingPartial = 1;
    const bool written = write(tmp);
    if (written) fs::rename(tmp, path, ec);
    const bool ok = written && !ec;
    if (!ok) fs::remove(tmp, ec);
    writingPartial = 0;
    return ok;
}

Json runRecord(Host& host) {
    Json run = Json::object();
    const auto& ui = Halden::Platform::HeadlessUi::instance();
    Json alerts = Json::array();
    for (const auto& a : ui.alerts()) {
        Json j = Json::object();
        j.set("title", a.title);
        j.set("text", a.text);
        Json buttons = Json::array();
        for (const auto& b : a.buttons) buttons.push(b);
        j.set("buttons", buttons);
        j.set("answer", a.answer);
        alerts.push(std::move(j));
    }
    run.set("alerts", alerts);
    Json progress = Json::array();
    for (const auto& p : ui.panels()) {
        Json j = Json::object();
        j.set("title", p.spec.title);
        j.set("text", p.spec.text);
        Json bar = Json::array();
        for (double v : p.barHistory) bar.push(v);
        j.set("bar", bar);
        j.set("cancelled", p.cancelled);
        progress.push(std::move(j));
    }
    run.set("progress", progress);
    Json messages = Json::array();
    int failed = 0, findings = 0;
    for (const auto& c : host.calls()) {
        if (!c.message.empty()) messages.push(c.message);
        if (c.result) ++failed;
        findings += int(c.findings.size());
    }
    run.set("messages", messages);
    // Each undo group with what changed inside it: stream as parameter index
    // or layer id and stream, key time in layer time, value where one was set.
    Json undo = Json::array();
    for (const UndoGroup& g : host.undoRecords()) {
        auto change = [](const UndoChange& c, bool withValue) {
            Json j = Json::object();
            if (c.layerId != 0) {
                j.set("layer", c.layerId);
                j.set("stream", c.index);
            } else {
                j.set("param", c.index);
            }
            if (c.key) j.set("time", c.time);
            if (withValue && c.kind != ValueKind::Arbitrary && c.kind != ValueKind::LayerId)
                j.set("value", values(c.value, dims(c.kind)));
            return j;
        };
        Json j = Json::object();
        j.set("name", g.name);
        j.set("depth", g.depth);
        // A group holds a change per keyed frame: made as they are written.
        const UndoGroup* group = &g;
        j.set("keysAdded", Json::madeArray(g.keysAdded.size(), [group, change](std::size_t i) {
                  return change(group->keysAdded[i], false);
              }));
        j.set("valuesSet", Json::madeArray(g.valuesSet.size(), [group, change](std::size_t i) {
                  return change(group->valuesSet[i], true);
              }));
        undo.push(std::move(j));
    }
    run.set("undoGroups", undo);
    Json stats = Json::object();
    stats.set("calls", int(host.calls().size()));
    stats.set("failed", failed);
    stats.set("findings", findings);
    run.set("statistics", stats);
    return run;
}

// Whether a folder takes a new file (or, for asFolder, a new folder), found
// as the write will find it: one is made there and removed again. Asking
// access() is not enough: it answers yes to root wherever the mode bits
// allow, /proc included.
bool takesNew(const fs::path& folder, bool asFolder, std::string& why) {
    std::string probe = (folder / ".vantage-run-check-XXXXXX").string();
    bool made = false;
    if (asFolder) {
        made = mkdtemp(probe.data()) != nullptr;
        if (made) rmdir(probe.c_str());
    } else {
        const int fd = mkstemp(probe.data());
        made = fd >= 0;
        if (made) {
            close(fd);
            unlink(probe.c_str());
        }
    }
    const int fault = errno;
    if (!made)
        return why =
                   "the folder " + folder.string() + " cannot be written: " + std::strerror(fault),
               false;
    return true;
}

// A folder that exists and takes files, or one that can be made (with the
// folders above it) where the nearest existing folder takes new ones.
bool writableFolder(const std::string& path, std::string& why) {
    std::error_code ec;
    const fs::path folder = fs::absolute(fs::path(path), ec);
    fs::path existing = folder;
    while (!fs::exists(existing, ec) && existing != existing.parent_path())
        existing = existing.parent_path();
    if (!fs::is_directory(existing, ec))
        return why = existing == folder ? "it is not a folder"
                                        : existing.string() + " is not a folder",
               false;
    return takesNew(existing, existing != folder, why);
}

// Whether a file can be written at this path: the path is no folder, an
// existing file there may be written, and its folder takes files or can be
// made.
bool writableFile(const std::string& path, std::string& why) {
    std::error_code ec;
    const fs::path target(path);
    if (fs::is_directory(target, ec)) return why = "it is a folder", false;
    if (fs::exists(target, ec) && access(target.c_str(), W_OK) != 0)
        return why = std::strerror(errno), false;
    const fs::path folder = target.parent_path();
    return writableFolder(folder.empty() ? "." : folder.string(), why);
}

// The output paths are checked before any work, so that a wrong folder does
// not cost an analysis.
bool checkOutputs(const Options& o, std::string& error) {
    std::string why;
    for (const auto& [option, path] :
         {std::pair<const char*, const std::string*>{"--save-json", &o.saveJson},
          {"--overlay-png", &o.overlayPng}})
        if (!path->empty() && !writableFile(*path, why))
            return error = std::string(option) + ": cannot write " + *path + ": " + why, false;
    if (!o.renderDir.empty() && !writableFolder(o.renderDir, why))
        return error = "--render: cannot write into " + o.renderDir + ": " + why, false;
    return true;
}

// The frames of the composition's work area: the clip.
int clipFrameCount(const Comp& c) {
    return c.workAreaDuration / std::max(c.frameDuration, 1);
}

// The name --render gives frame f of the clip.
std::string renderedFrameName(int f) {
    char name[32];
    std::snprintf(name, sizeof name, "frame.%04d.png", f);
    return name;
}

// Splits "@FRAME" off a --set value; false, the value kept whole, when it
// ends in no number so marked.
bool splitKeyFrame(std::string& value, double& frame) {
    const auto at = value.rfind('@');
    if (at == std::string::npos || !parseNumber(value.substr(at + 1), frame)) return false;
    value = value.substr(0, at);
    return true;
}

// A pressed command's job failed when the effect showed a failure or a
// warning (a question the user answered is none) or, for the solve and the
// scene, when they left no camera; empty for a job that did what it should
// or that was cancelled.
std::string pressFailure(Host& host, EffectInstance& e, const std::string& button, int32_t diskId,
                         std::size_t alertsBefore, std::size_t panelsBefore) {
    const auto& ui = Halden::Platform::HeadlessUi::instance();
    // A cancelled command did what was asked, whatever it says about it.
    for (std::size_t i = panelsBefore; i < ui.panels().size(); ++i)
        if (ui.panels()[i].cancelled) return {};
    for (std::size_t i = alertsBefore; i < ui.alerts().size(); ++i) {
        const auto& a = ui.alerts()[i];
        if (a.buttons.size() != 1) continue;
        const std::string firstLine = a.text.substr(0, a.text.find('\n'));
        if (a.text.rfind("Warning!", 0) == 0 || a.text.rfind("Error!", 0) == 0 ||
            firstLine.find("failed") != std::string::npos)
            return button + ": " + oneLine(a.text);
    }
    if (diskId && diskId == scriptNameDiskId("solveCamera")) {
        const JobSummary s = summarize(host, e);
        if (s.hasStatistics && s.solvedCameras == 0) return button + ": no camera was solved";
    }
    if (diskId && diskId == scriptNameDiskId("createScene") && summarize(host, e).camera.empty())
        return button + ": no camera layer was made";
    return {};
}

constexpr int kJobFailed = 3;
constexpr int kInterrupted = 130;

// One run of the command line after it was read: the host, the effect on
// its layer and the exit status so far, as the steps of the job share them.
class Job {
public:
    Job(const Options& o, std::ostream& out, std::ostream& err)
        : o(o), out(out), err(err), ui(Halden::Platform::HeadlessUi::instance()) {}

    int run() {
        configureHost();
        if (const int failed = openComposition()) return failed;
        if (!overlayFrameInClip() || !timesInClip() || !outputsSpareTheFootage()) return 2;
        if (!host.load(o.plugin, &error)) {
            err << "vantage-run: cannot load the plug-in: " << error << "\n";
            return 2;
        }
        host.onMessage = [this](const CallRecord& call) {
            ui.clearProgressLine();
            err << "vantage-run: the plug-in says: " << call.message << "\n";
        };
        if (!check(host.globalSetup(), "global set-up") ||
            !check(host.paramsSetup(), "parameter set-up")) {
            host.unload();
            return 1;
        }
        if (const int failed = applyEffect()) return failed;
        if (status == 0 && applied) runCommands();
        checkCalls();
        // A cancel from the keyboard ends as an interrupted program does, after
        // what was done is saved.
        if (userInterrupts && (status == 0 || status == kJobFailed)) status = kInterrupted;
        return status;
    }

private:
    // A call's result: true when it succeeded; a failure (other than a
    // requested cancel) is reported and sets the status.
    bool check(PF_Err r, const std::string& what) {
        if (r == 0 || (r == PF_Interrupt_CANCEL && o.cancelRequested())) return r == 0;
        ui.clearProgressLine();
        err << "vantage-run: " << what << " failed with " << r << "\n";
        status = 1;
        return false;
    }

    void configureHost() {
        host.config().depth = o.depth;
        if (o.cacheMb >= 0) host.config().footageCacheBytes = std::size_t(o.cacheMb) << 20;
        host.config().downsampleX = {1, uint32_t(o.downsample)};
        host.config().downsampleY = {1, uint32_t(o.downsample)};
        host.config().version = o.version;
        host.config().pixelAspect = aspectRatio(o.par);
        if (o.cancelAfter) host.faults().abortAfterPolls = o.cancelAfter;
        // A plug-in may keep host memory from one call to a later one (the
        // images of a render-driven analysis); what is still held when it is
        // unloaded is the leak, reported below.
        host.config().checkHandlesPerCall = false;
        // Nothing here reads the callback log; it would grow with the clip.
        host.config().keepCallLog = false;
    }

    // The composition of --load-json or of --frames (and --layer); 0, or the
    // exit status after the message.
    int openComposition() {
        if (!o.loadJson.empty()) return loadSaved();
        int w = 0, h = 0;
        std::vector<std::string> frames;
        std::string gaps;
        if (!listFrames(o.frames, frames, w, h, gaps, error)) {
            err << "vantage-run: " << error << "\n";
            return 2;
        }
        std::vector<std::string> notes;
        if (!gaps.empty()) notes.push_back(gaps);
        std::string name = fs::path(o.frames).filename().string();
        if (name.empty()) name = "footage";
        Item& footage = host.project().addFootage(name, w, h, int(frames.size()), o.fps, frames);
        Item& comp = host.project().addComp("Comp 1", w, h, o.fps, int(frames.size()),
                                            uint32_t(std::lround(o.fps * 100)));
        layer = &host.project().addLayer(*comp.comp, &footage, name);
        if (!addLayers(host, *comp.comp, footage, o.layers, o.fps, notes, error)) {
            err << "vantage-run: " << error << "\n";
            return 2;
        }
        for (const auto& note : notes) err << "vantage-run: " << note << "\n";
        return 0;
    }

    int loadSaved() {
        std::error_code ec;
        std::ifstream in(o.loadJson, std::ios::binary);
        const int openError = errno;
        std::stringstream text;
        bool loaded = false;
        if (!fs::exists(o.loadJson, ec)) {
            error = "no such file";
        } else if (fs::is_directory(o.loadJson, ec)) {
            error = "it is a folder";
        } else if (!in) {
            error = std::strerror(openError);
        } else {
            text << in.rdbuf();
            try {
                if (!in && !in.eof())
                    error = "it cannot be read";
                else
                    loaded = Json::parse(text.str(), saved, &error) &&
                             loadComposition(saved, host, layer, &error) &&
                             resolveFootage(host, o.loadJson, o.relink, &error);
            } catch (const std::bad_alloc&) {
                error = "not enough memory for it";
            }
            if (!loaded && error.empty()) error = "it is not a saved composition";
        }
        if (!loaded) {
            err << "vantage-run: cannot load " << o.loadJson << ": " << error << "\n";
            return 2;
        }
        if (o.parGiven) host.config().pixelAspect = aspectRatio(o.par);
        return 0;
    }

    bool overlayFrameInClip() {
        if (o.overlayPng.empty()) return true;
        const Comp& c = *layer->comp;
        const int frames = c.workAreaDuration / std::max(c.frameDuration, 1);
        if (o.overlayFrame >= 0 && o.overlayFrame <= frames - 1) return true;
        std::ostringstream range;
        range << "--overlay-png: frame " << o.overlayFrame << " is outside the clip (0 to "
              << frames - 1 << ")";
        err << "vantage-run: " << range.str() << "\n";
        return false;
    }

    // Every key and event time lies in the clip, checked before anything
    // runs: a key past it keys no frame, and one past the host's range would
    // be saved in a composition that no longer loads.
    bool timesInClip() {
        const int frames = clipFrameCount(*layer->comp);
        auto inClip = [&](double frame, const std::string& given) {
            if (frame >= 0 && frame <= frames - 1) return true;
            err << "vantage-run: " << given << ": frame " << given.substr(given.rfind('@') + 1)
                << " is outside the clip (0 to " << frames - 1 << ")\n";
            return false;
        };
        for (const auto& s : o.sets) {
            std::string value = s.substr(s.find('=') + 1);
            double frame = -1;
            if (splitKeyFrame(value, frame) && !inClip(frame, "--set " + s)) return false;
        }
        for (const auto& ev : o.events)
            if (ev.frame >= 0 && !inClip(ev.frame, ev.text)) return false;
        return true;
    }

    // No output writes over a frame of the composition's footage or mattes,
    // as the same file or by the names a render gives its frames in the
    // footage's folder: the user's footage would be replaced by the output.
    bool outputsSpareTheFootage() {
        std::map<std::pair<dev_t, ino_t>, std::string> frames;
        struct stat info;
        for (const auto& item : host.project().items())
            if (item->type == AEGP_ItemType_FOOTAGE)
                for (const auto& f : item->frames)
                    if (stat(f.c_str(), &info) == 0) frames[{info.st_dev, info.st_ino}] = f;
        // The target or the file the write goes through beside it.
        auto overwrites = [&](const std::string& target, std::string& frame) {
            for (const std::string& path : {target, partialPath(target)}) {
                if (stat(path.c_str(), &info) != 0) continue;
                auto it = frames.find({info.st_dev, info.st_ino});
                if (it != frames.end()) return frame = it->second, true;
            }
            return false;
        };
        std::string frame;
        for (const auto& [option, path] :
             {std::pair<const char*, const std::string*>{"--save-json", &o.saveJson},
              {"--overlay-png", &o.overlayPng}})
            if (!path->empty() && overwrites(*path, frame)) {
                err << "vantage-run: " << option << ": " << *path
                    << " would write over the footage frame " << frame << "\n";
                return false;
            }
        if (o.renderDir.empty()) return true;
        const int count = clipFrameCount(*layer->comp);
        for (int f = 0; f < count; ++f)
            if (overwrites((fs::path(o.renderDir) / renderedFrameName(f)).string(), frame)) {
                err << "vantage-run: --render: rendering into " << o.renderDir
                    << " would write over the footage frame " << frame
                    << " (give another folder)\n";
                return false;
            }
        return true;
    }

    // The effect on the layer, fresh or as saved; 0, or the exit status after
    // unloading for saved sequence data that is no base64.
    int applyEffect() {
        PF_Err r = 0;
        if (!o.loadJson.empty()) {
            std::vector<uint8_t> flat;
            if (!base64Decode(saved["effect"]["sequence"].asString(), flat)) {
                err << "vantage-run: the saved sequence data is not base64\n";
                host.unload();
                return 2;
            }
            e = host.applySaved(*layer, flat, &r);
            if (check(r, "restoring the effect") && !restoreEffect(saved, host, *e, &error)) {
                err << "vantage-run: " << error << "\n";
                status = 2;
            }
        } else {
            e = host.apply(*layer, &r);
            check(r, "applying the effect");
        }
        applied = r == 0;
        return 0;
    }

    void runCommands() {
        // After set-up: the interface state, then the dynamic flags.
        check(host.updateParamsUi(*e), "UPDATE_PARAMS_UI");
        check(host.queryDynamicFlags(*e), "QUERY_DYNAMIC_FLAGS");
        Comp& comp = *layer->comp;
        compWindow = &host.openWindow(*e, PF_Window_COMP, comp.item->width, comp.item->height);
        host.openWindow(*e, PF_Window_LAYER, comp.item->width, comp.item->height);
        host.openWindow(*e, PF_Window_EFFECT, 300, 600);
        applySettings();
        pressButtons();
        sendWindowEvents();
        if (status == 0 && !o.renderDir.empty() && !userInterrupts) renderFrames();
        if (status == 0 && !o.overlayPng.empty()) writeOverlay();
        if (status == 0 && !o.saveJson.empty()) saveJson();
        if (pressed) {
            JobSummary summary = summarize(host, *e);
            summary.failed = failed;
            printSummary(summary, err);
        }
        if (!failed.empty() && status == 0) status = kJobFailed;
        if (o.listParams && (status == 0 || status == kJobFailed)) printControls(host, *e, out);
        if ((status == 0 || status == kJobFailed) && o.printCamera) printCamera();
    }

    void applySettings() {
        for (const auto& s : o.sets) {
            auto eq = s.find('=');
            std::string name = s.substr(0, eq), value = s.substr(eq + 1);
            double frame = -1;
            if (!splitKeyFrame(value, frame)) frame = -1;
            std::string twice;
            int index = findControl(host, *e, name, &twice);
            Value v;
            if (index < 0) {
                if (twice.empty())
                    err << "vantage-run: no parameter \"" << name << "\"\n";
                else
                    err << "vantage-run: --set " << s << ": " << twice << "\n";
                status = 2;
                break;
            }
            if (!parseSetting(host, *e, index, value, v, error)) {
                err << "vantage-run: --set " << name << ": " << error << "\n";
                status = 2;
                break;
            }
            host.setParamValue(*e, index, v, frame);
            check(host.userChangedParam(*e, index), "setting " + name);
            host.pump(*e);
            check(host.queryDynamicFlags(*e), "QUERY_DYNAMIC_FLAGS");
        }
    }

    // The --press buttons in order, until one's job fails or the user cancels.
    void pressButtons() {
        // Every name first: a misspelt last button must not cost a whole track.
        std::vector<int> buttons;
        for (const auto& b : o.presses) {
            std::string twice;
            int index = findControl(host, *e, b, &twice);
            if (!twice.empty()) {
                err << "vantage-run: --press " << b << ": " << twice << "\n";
                status = 2;
                break;
            }
            if (index < 0 || host.params()[index].def.param_type != PF_Param_NO_DATA) {
                err << "vantage-run: no button \"" << b << "\"\n";
                status = 2;
                break;
            }
            buttons.push_back(index);
        }
        for (; pressed < buttons.size() && status == 0 && !userInterrupts && failed.empty();
             ++pressed) {
            const std::size_t alerts = ui.alerts().size(), panels = ui.panels().size();
            const std::size_t known = host.anomalies().size();
            check(host.pressButton(*e, buttons[pressed]), "pressing " + o.presses[pressed]);
            host.pump(*e);
            returnFreedMemory();
            // A frame the command could not read reached it as transparent black.
            std::set<std::string> unread;
            for (std::size_t k = known; k < host.anomalies().size(); ++k) {
                const std::string& a = host.anomalies()[k];
                if (a.rfind("cannot read footage frame", 0) != 0 || !unread.insert(a).second)
                    continue;
                err << "vantage-run: pressing " << o.presses[pressed] << ": " << a << "\n";
                status = 1;
            }
            // The host redraws its viewer after a command; the overlay does
            // the work it deferred to the redraw (the track statistics).
            check(host.draw(*compWindow), "drawing the overlay");
            host.pump(*e);
            if (status == 0 && !userInterrupts) {
                const ParamEntry& b = host.params()[buttons[pressed]];
                std::string label = e->controls[b.index].name;
                if (label.empty()) label = b.def.name;
                failed = pressFailure(host, *e, label, b.diskId, alerts, panels);
            }
        }
        ui.clearProgressLine();
        if (!failed.empty() && pressed < buttons.size()) {
            // The failure often ends with the effect's own full stop.
            const char end = failed.back();
            err << "vantage-run: " << failed << (end == '.' || end == '!' || end == '?' ? "" : ".")
                << " Not pressing " << o.presses[pressed] << ".\n";
        }
        if (userInterrupts) {
            err << "vantage-run: cancelled; what was analysed is kept";
            if (pressed < buttons.size()) err << ", not pressing " << o.presses[pressed];
            err << "\n";
        }
    }

    // Pointer and key events, each followed by what it asks the host for.
    void sendWindowEvents() {
        Comp& comp = *layer->comp;
        Window& window = *compWindow;
        for (const auto& ev : o.events) {
            if (status || userInterrupts || !failed.empty()) break;
            if (ev.frame >= 0) {
                const int32_t t = hostTime(ev.frame * comp.frameDuration);
                // The host redraws its viewer at a new time before the user
                // points at what it shows.
                if (t != comp.currentTime) {
                    comp.currentTime = t;
                    check(host.draw(window), "drawing the overlay");
                    host.pump(*e);
                }
            }
            using WE = Options::WindowEvent;
            if (ev.kind == WE::Key) {
                check(host.key(window, ev.keyCode), ev.text);
            } else {
                // The pointer arrives before it presses; a gesture the
                // plug-in ends (no send_drag) gets no more drags.
                bool more = false;
                if (!check(host.adjustCursor(window, ev.x0, ev.y0), ev.text) ||
                    !check(host.click(window, ev.x0, ev.y0, ev.mods, &more), ev.text)) {
                    host.pump(*e);
                    continue;
                }
                if (ev.kind == WE::Drag) {
                    const int steps = 4;
                    for (int k = 1; k < steps && more; ++k)
                        if (!check(host.drag(window, ev.x0 + (ev.x1 - ev.x0) * k / steps,
                                             ev.y0 + (ev.y1 - ev.y0) * k / steps, false, &more),
                                   ev.text))
                            more = false;
                }
                const int lx = ev.kind == WE::Drag ? ev.x1 : ev.x0;
                const int ly = ev.kind == WE::Drag ? ev.y1 : ev.y0;
                if (more) check(host.drag(window, lx, ly, true), ev.text);
            }
            host.pump(*e);
        }
    }

    void renderFrames() {
        Comp& comp = *layer->comp;
        const int frames = clipFrameCount(comp);
        const int32_t shown = comp.currentTime;
        for (int f = 0; f < frames && status == 0; ++f) {
            comp.currentTime = comp.workAreaStart + f * comp.frameDuration;
            const std::size_t known = host.anomalies().size();
            if (!check(host.renderSmart(*e), "rendering frame " + std::to_string(f))) break;
            // A footage frame that could not be read whole: no output for it.
            for (std::size_t k = known; k < host.anomalies().size(); ++k)
                if (host.anomalies()[k].rfind("cannot read footage frame", 0) == 0) {
                    err << "vantage-run: " << host.anomalies()[k] << "\n";
                    status = 1;
                }
            if (status) break;
            const std::string name = renderedFrameName(f);
            const World* output = host.lastOutput();
            if (output &&
                !writeWhole((fs::path(o.renderDir) / name).string(),
                            [&](const std::string& tmp) { return writeOutputPng(*output, tmp); })) {
                err << "vantage-run: cannot write " << name << "\n";
                status = 2;
            }
        }
        comp.currentTime = shown;
    }

    void writeOverlay() {
        Comp& comp = *layer->comp;
        Window& window = *compWindow;
        comp.currentTime = hostTime(o.overlayFrame * comp.frameDuration);
        // The viewer shows the effect's rendered frame under its overlay.
        if (check(host.renderSmart(*e), "rendering the overlay's frame") && host.lastOutput())
            host.showFrame(window, *host.lastOutput());
        check(host.draw(window), "drawing the overlay");
        if (!writeWhole(o.overlayPng,
                        [&](const std::string& tmp) { return window.canvas.writePng(tmp); })) {
            err << "vantage-run: cannot write " << o.overlayPng << "\n";
            status = 2;
        }
    }

    void saveJson() {
        check(host.save(*e), "saving");
        returnFreedMemory();
        if (!writeWhole(o.saveJson, [&](const std::string& tmp) {
                std::ofstream file(tmp, std::ios::binary);
                const bool written = writeComposition(file, host, *e, o.saveJson);
                file.close();
                return written && bool(file);
            })) {
            err << "vantage-run: cannot write " << o.saveJson << "\n";
            status = 2;
        }
    }

    void printCamera() {
        CameraPath path;
        std::string name;
        const int at = findControl(host, *e, "hostCameraName");
        if (at >= 0 && e->streams[at].kind == ValueKind::Arbitrary && e->streams[at].value.arb)
            name = host.arbString(e, e->streams[at].value.arb);
        if (cameraPath(*layer->comp, name, path, &error)) {
            path.pixelAspect = aspectValue(host.config().pixelAspect);
            cameraLens(host, *e, path);
            if (o.printCameraJson)
                printCameraPathJson(path, out);
            else
                printCameraPath(path, out);
        } else {
            err << "vantage-run: --print-camera: " << error << "\n";
            // A failed job keeps its own status: no camera is its outcome.
            if (status == 0) status = 2;
        }
    }

    // Calls that failed on the host's own initiative (flag pump, nested
    // calls), the checker's findings and leaked handles count as well.
    void checkCalls() {
        for (const auto& c : host.calls())
            if (c.result && !(c.result == PF_Interrupt_CANCEL && o.cancelRequested()) &&
                (!status || status == kJobFailed)) {
                err << "vantage-run: a call (command " << c.cmd << ") failed with " << c.result
                    << "\n";
                status = 1;
            }
        for (const auto& c : host.calls())
            for (const auto& f : c.findings) {
                err << "vantage-run: " << f << "\n";
                if (!status || status == kJobFailed) status = 1;
            }
        host.unload();
        for (const auto& l : host.leaks()) {
            err << "vantage-run: leaked memory handle of " << l.size << " bytes\n";
            if (!status || status == kJobFailed) status = 1;
        }
    }

    const Options& o;
    std::ostream& out;
    std::ostream& err;
    Halden::Platform::HeadlessUi& ui;
    Host host;
    Layer* layer = nullptr;
    Json saved;  // the loaded composition
    EffectInstance* e = nullptr;
    bool applied = false;  // the effect was applied (or restored) without a failure
    Window* compWindow = nullptr;
    std::size_t pressed = 0;  // buttons pressed
    std::string failed;       // the pressed command whose job failed, and why
    std::string error;
    int status = 0;
};

}  // namespace

int runVantage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options o;
    std::string error;
    bool help = false;
    if (!parseArgs(args, o, error, help)) {
        // The error alone, the usage a command away: the whole text would
        // scroll the error out of sight.
        err << "vantage-run: " << error << "\n"
            << "vantage-run: see vantage-run --help for the usage\n";
        return 2;
    }
    if (help) {
        out << runnerUsage();
        return 0;
    }
    if (!checkOutputs(o, error)) {
        err << "vantage-run: " << error << "\n";
        return 2;
    }
    // The plug-in has its own copy of the log sink: it learns from the
    // environment when it is loaded.
    if (o.verbose) {
        setenv("HALDEN_VERBOSE", "1", 1);
        Halden::Log::setVerbose(true);
    }
    auto& ui = Halden::Platform::HeadlessUi::instance();
    ui.reset();
    ui.script().terminalProgress = true;
    ui.script().interactive = true;
    for (int a : o.answers) ui.script().alertAnswers.push_back(a);
    ui.script().cancelAfterPolls = o.cancelPanelAfter;
    catchUserInterrupt();
    return Job(o, out, err).run();
}

}  // namespace Halden::StandIn
