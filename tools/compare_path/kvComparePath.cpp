// compare_path [--colmap] SOLVED.json CAMERAS.json: how far the camera that
// Create Scene keyed in a composition saved by vantage-run (or the COLMAP peer's
// cameras) lies from a rendered clip's true cameras, after aligning the paths.
#include <iostream>
#include <string>

#include "kvPathCompare.h"

int main(int argc, char** argv) {
    const bool peer = argc == 4 && std::string(argv[1]) == "--colmap";
    if (argc != 3 && !peer) {
        std::cerr << "usage: compare_path [--colmap] SOLVED.json CAMERAS.json\n"
                     "  SOLVED.json   a composition saved by vantage-run --save-json, or with\n"
                     "                --colmap the cameras.json of the COLMAP peer script\n"
                     "  CAMERAS.json  the true cameras render_clip wrote beside the frames\n";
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
