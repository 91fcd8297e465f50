// compare_path [--colmap] SOLVED.json CAMERAS.json: how far the camera that
// Create Scene keyed in a composition saved by vantage-run (or the COLMAP peer's
// cameras) lies from a rendered clip's true cameras, after aligning the paths.
#include <cstring>
#include <iostream>
#include <string>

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
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::cout << kUsage;
            return 0;
        }
    const bool peer = argc == 4 && std::string(argv[1]) == "--colmap";
    if ((argc != 3 && !peer) || argv[argc - 2][0] == '-' || argv[argc - 1][0] == '-') {
        std::cerr << "compare_path: give a composition (or --colmap and the peer's cameras) and a "
                     "clip's cameras\n\n"
                  << kUsage;
        return 2;
    }
    namespace P = Halden::PathCompare;
    const char* solvedFile = argv[peer ? 2 : 1];
    const char* trueFile = argv[peer ? 3 : 2];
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
