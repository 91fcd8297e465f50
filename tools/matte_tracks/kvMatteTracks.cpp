// matte_tracks COMP.json MATTE-FOLDER [CAMERAS.json]: how many of the tracks
// that the effect keeps in a composition saved by vantage-run were seeded, or
// tracked, on the matte that render_clip drew (one image per frame, in name
// order); with the clip's cameras.json also how far the tracked positions lie
// from the clip's truth, beside the matte and elsewhere.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "kvClipRenderer.h"
#include "kvCommandLine.h"
#include "kvMatteTracks.h"

namespace {

const char* const kUsage =
    "usage: matte_tracks [options] COMP.json MATTE-FOLDER [CAMERAS.json]\n"
    "  COMP.json     a composition saved by vantage-run --save-json\n"
    "  MATTE-FOLDER  the matte render_clip --matte wrote beside the frames\n"
    "  CAMERAS.json  the clip's cameras, to compare the tracks with its truth\n"
    "  --positions FILE  with CAMERAS.json, every tracked position and its\n"
    "                    error against the truth written to FILE\n"
    "  --join FILE       with CAMERAS.json, the composition written to FILE\n"
    "                    with the tracks of one scene point (by the truth)\n"
    "                    that share no frame joined into one\n"
    "  --without-strays PIXELS:FILE  with CAMERAS.json, the composition written\n"
    "                    to FILE without the tracks that stray from the truth\n"
    "                    by more than PIXELS on some frame (+PIXELS: also\n"
    "                    without those the truth cannot follow)\n"
    "  --cut-by-matte PIXELS:FILE  the composition written to FILE without the\n"
    "                    positions within PIXELS of the matte, each track kept\n"
    "                    whole around its gap (/PIXELS: split at it)\n"
    "  --help            this text\n"
    "\n"
    "Prints how many tracks were seeded and tracked on the matte and how they\n"
    "end; with CAMERAS.json also their errors against the truth.\n"
    "Exit status: 0 counted (and the files asked for written), 2 a bad command\n"
    "line, or a file that cannot be read or written.\n";

// What the command line asks for.
struct Request {
    std::vector<std::string> args;  // the composition, the matte folder, perhaps the cameras
    std::string positions, joinedOut, cleanOut, cutOut;
    double strayPixels = 0;
    bool uncompared = false;
    int cutBand = 0;
    bool splitCut = false;
    bool help = false;
};

// The request of the command line; false with the reason.
bool readCommandLine(int argc, char** argv, Request& r, std::string& why) {
    using Halden::CommandLine;
    CommandLine line;
    line.flag(
        {"--help", "-h"}, [&] { return r.help = true, std::string(); }, true);
    line.option("--positions", [&](const std::string& file) {
        r.positions = file;
        return std::string();
    });
    line.option("--join", [&](const std::string& file) {
        r.joinedOut = file;
        return std::string();
    });
    line.option("--without-strays", [&](const std::string& v) {
        const std::size_t at = v.find(':');
        if (at == std::string::npos || !CommandLine::real(v.substr(0, at), r.strayPixels))
            return std::string("--without-strays takes PIXELS:FILE");
        // A leading + leaves out the tracks the truth cannot follow as well.
        r.uncompared = v[0] == '+';
        r.cleanOut = v.substr(at + 1);
        return std::string();
    });
    line.option("--cut-by-matte", [&](const std::string& v) {
        const std::size_t at = v.find(':');
        // A leading / splits each track at its gap.
        const bool split = !v.empty() && v[0] == '/';
        const std::size_t from = split ? 1 : 0;
        if (at == std::string::npos || at < from ||
            !CommandLine::integer(v.substr(from, at - from), 0, 100000, r.cutBand))
            return std::string("--cut-by-matte takes PIXELS:FILE");
        r.splitCut = split;
        r.cutOut = v.substr(at + 1);
        return std::string();
    });
    // An unknown option is refused, not taken for a file.
    line.operands(CommandLine::Operands::eNoDash, [&](const std::string& a) {
        r.args.push_back(a);
        return std::string();
    });
    // --help answers whatever else the line holds.
    const bool read = line.read(argc, argv);
    if (r.help) return true;
    if (!read) return why = line.error(), false;
    if (r.args.size() != 2 && r.args.size() != 3)
        return why = "give a composition, a matte folder and perhaps the cameras", false;
    return true;
}

namespace M = Halden::MatteTracks;

// The tracks against the clip's truth: their errors, the fragments of one
// scene point, the hidden ones, and the compositions and positions asked
// for; 0, else the exit status (the reason on the standard error stream).
int reportAgainstTruth(const Request& r, const std::vector<M::Track>& tracks,
                       const std::vector<std::size_t>& storeIndex,
                       const std::vector<std::string>& mattes) {
    std::string error;
    Halden::ClipRender::ClipSettings settings;
    if (!M::readClipSettings(r.args[2], settings, &error)) {
        std::cerr << "matte_tracks: " << error << "\n";
        return 2;
    }
    const Halden::ClipRender::ClipRenderer clip(settings);
    M::TruthErrors errors;
    if (!M::compareWithTruth(tracks, clip, mattes, errors, &error)) {
        std::cerr << "matte_tracks: " << error << "\n";
        return 2;
    }
    M::printTruthErrors(errors, std::cout);
    std::vector<int> group;
    M::Fragments fragments;
    if (!M::findFragments(tracks, clip, group, fragments, &error)) {
        std::cerr << "matte_tracks: " << error << "\n";
        return 2;
    }
    M::printFragments(fragments, std::cout);
    M::Hidden hidden;
    if (!M::countHidden(tracks, clip, mattes, hidden, &error)) {
        std::cerr << "matte_tracks: " << error << "\n";
        return 2;
    }
    M::printHidden(hidden, std::cout);
    if (!r.joinedOut.empty()) {
        const int joined =
            M::writeJoinedComposition(r.args[0], tracks, storeIndex, group, r.joinedOut, &error);
        if (joined < 0) {
            std::cerr << "matte_tracks: " << error << "\n";
            return 2;
        }
        std::cout << "tracks joined into another: " << joined << "\n";
    }
    if (!r.cleanOut.empty()) {
        const int left = M::writeCompositionWithoutStrays(
            r.args[0], tracks, storeIndex, clip, r.strayPixels, r.uncompared, r.cleanOut, &error);
        if (left < 0) {
            std::cerr << "matte_tracks: " << error << "\n";
            return 2;
        }
        std::cout << "tracks left out as strays: " << left << "\n";
    }
    if (!r.positions.empty()) {
        std::ofstream out(r.positions);
        M::writePositions(tracks, clip, out);
        if (!out) {
            std::cerr << "matte_tracks: cannot write " << r.positions << "\n";
            return 2;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Request r;
    std::string error;
    if (!readCommandLine(argc, argv, r, error)) {
        std::cerr << "matte_tracks: " << error << "\n\n" << kUsage;
        return 2;
    }
    if (r.help) {
        std::cout << kUsage;
        return 0;
    }
    const std::vector<std::string>& args = r.args;
    std::vector<M::Track> tracks;
    std::vector<std::size_t> storeIndex;
    M::MatteCount count;
    const std::vector<std::string> mattes = M::matteFiles(args[1]);
    if (mattes.empty()) {
        std::cerr << "matte_tracks: no matte images in " << args[1] << "\n";
        return 2;
    }
    if (!M::readTracks(args[0], tracks, &error, &storeIndex) ||
        !M::countOnMatte(tracks, mattes, count, &error)) {
        std::cerr << "matte_tracks: " << error << "\n";
        return 2;
    }
    M::printMatteCount(count, std::cout);
    if (!r.cutOut.empty()) {
        const int removed =
            M::writeCompositionCutByMatte(args[0], mattes, r.cutBand, r.splitCut, r.cutOut, &error);
        if (removed < 0) {
            std::cerr << "matte_tracks: " << error << "\n";
            return 2;
        }
        std::cout << "positions cut by the matte: " << removed << "\n";
    }
    M::Endings endings;
    if (!M::countEndings(tracks, mattes, endings, &error)) {
        std::cerr << "matte_tracks: " << error << "\n";
        return 2;
    }
    M::printEndings(endings, std::cout);
    return args.size() == 3 ? reportAgainstTruth(r, tracks, storeIndex, mattes) : 0;
}
