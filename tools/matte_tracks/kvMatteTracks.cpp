// matte_tracks COMP.json MATTE-FOLDER: how many of the tracks that the effect
// keeps in a composition saved by vantage-run were seeded, or tracked, on the
// matte that render_clip drew (one image per frame, in name order).
#include <iostream>

#include "kvMatteTracks.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: matte_tracks COMP.json MATTE-FOLDER\n"
                     "  COMP.json     a composition saved by vantage-run --save-json\n"
                     "  MATTE-FOLDER  the matte render_clip --matte wrote beside the frames\n";
        return 2;
    }
    namespace M = Halden::MatteTracks;
    std::string error;
    std::vector<M::Track> tracks;
    M::MatteCount count;
    const std::vector<std::string> mattes = M::matteFiles(argv[2]);
    if (mattes.empty()) {
        std::cerr << "matte_tracks: no matte images in " << argv[2] << "\n";
        return 2;
    }
    if (!M::readTracks(argv[1], tracks, &error) ||
        !M::countOnMatte(tracks, mattes, count, &error)) {
        std::cerr << "matte_tracks: " << error << "\n";
        return 2;
    }
    M::printMatteCount(count, std::cout);
    return 0;
}
