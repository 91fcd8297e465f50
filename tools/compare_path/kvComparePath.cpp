// compare_path COMP.json CAMERAS.json: how far the camera that Create Scene
// keyed in a composition saved by vantage-run lies from a rendered clip's true
// cameras, after aligning the two paths.
#include <cstring>
#include <iostream>

#include "kvPathCompare.h"

namespace {

const char* const kUsage =
    "usage: compare_path COMP.json CAMERAS.json\n"
    "  COMP.json     a composition saved by vantage-run --save-json\n"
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
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
        std::cerr << "compare_path: give a composition and a clip's cameras\n\n" << kUsage;
        return 2;
    }
    namespace P = Halden::PathCompare;
    std::string error;
    Halden::StandIn::CameraPath solved;
    P::TruePath truth;
    P::PathErrors errors;
    if (!P::readSolvedPath(argv[1], solved, &error) || !P::readTruePath(argv[2], truth, &error) ||
        !P::comparePaths(solved, truth, errors, &error)) {
        std::cerr << "compare_path: " << error << "\n";
        return 2;
    }
    std::cout << "camera \"" << solved.name << "\" against " << argv[2] << "\n";
    P::printPathErrors(errors, std::cout);
    return 0;
}
