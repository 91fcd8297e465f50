// compare_path COMP.json CAMERAS.json: how far the camera that Create Scene
// keyed in a composition saved by vantage-run lies from a rendered clip's true
// cameras, after aligning the two paths.
#include <iostream>

#include "kvPathCompare.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: compare_path COMP.json CAMERAS.json\n"
                     "  COMP.json     a composition saved by vantage-run --save-json\n"
                     "  CAMERAS.json  the true cameras render_clip wrote beside the frames\n";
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
