// compare_path [--colmap] SOLVED.json CAMERAS.json: how far the camera that
// Create Scene keyed in a composition saved by vantage-run (or the COLMAP peer's
// cameras) lies from a rendered clip's true cameras, after aligning the paths.
#include <iostream>
#include <string>
#include <vector>

#include "kvCommandLine.h"
#include "kvPathCompare.h"

namespace {

const char* const kUsage =
    "usage: compare_path [--colmap] SOLVED.json CAMERAS.json\n"
    "  SOLVED.json   a composition saved by vantage-run --save-json, or with\n"
    "                --colmap the cameras.json of the COLMAP peer script\n"
    "  CAMERAS.json  the true cameras render_clip wrote beside the frames\n"
    "  --help        this text\n"
    "\n"
    "Aligns the two paths by a similarity (by the orientations alone for a camera\n"
    "that only turns) and prints the centre, rotation and focal-length errors.\n"
    "Exit status: 0 compared, 2 a bad command line or a file that cannot be read.\n";

}  // namespace

int main(int argc, char** argv) {
    // The help goes before anything else; every other argument is read by
    // its place.
    bool help = false;
    std::vector<std::string> args;
    Halden::CommandLine line;
    line.flag({"--help", "-h"}, [&] { return help = true, std::string(); });
    line.operands(Halden::CommandLine::Operands::eAll, [&](const std::string& a) {
        args.push_back(a);
        return std::string();
    });
    line.read(argc, argv);
    if (help) {
        std::cout << kUsage;
        return 0;
    }
    const bool peer = args.size() == 3 && args[0] == "--colmap";
    if ((args.size() != 2 && !peer) || args[args.size() - 2][0] == '-' ||
        args[args.size() - 1][0] == '-') {
        std::cerr << "compare_path: give a composition (or --colmap and the peer's cameras) and a "
                     "clip's cameras\n\n"
                  << kUsage;
        return 2;
    }
    namespace P = Halden::PathCompare;
    const std::string& solvedFile = args[peer ? 1 : 0];
    const std::string& trueFile = args[peer ? 2 : 1];
    std::string error;
    Halden::StandIn::CameraPath solved;
    P::TruePath truth;
    P::PathErrors errors;
    const bool read = peer ? P::readPeerPath(solvedFile, solved, &error)
                           : P::readSolvedPath(solvedFile, solved, &error);
    if (!read || !P::readTruePath(trueFile, truth, &error) ||
        !P::comparePaths(solved, truth, errors, &error)) {
        std::cerr << "compare_path: " << error << "\n";
        return 2;
    }
    std::cout << "camera \"" << solved.name << "\" against " << trueFile << "\n";
    P::printPathErrors(errors, std::cout);
    return 0;
}
