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

int main(int argc, char** argv) {
    std::vector<std::string> args;
    std::string positions;
    Halden::CommandLine line;
    line.option("--positions", [&](const std::string& file) {
        positions = file;
        return std::string();
    });
    line.operands(Halden::CommandLine::Operands::eAll, [&](const std::string& a) {
        args.push_back(a);
        return std::string();
    });
    if (!line.read(argc, argv)) {
        std::cerr << "matte_tracks: " << line.error() << "\n";
        return 2;
    }
    if (args.size() != 2 && args.size() != 3) {
        std::cerr
            << "usage: matte_tracks [--positions FILE] COMP.json MATTE-FOLDER [CAMERAS.json]\n"
               "  COMP.json     a composition saved by vantage-run --save-json\n"
               "  MATTE-FOLDER  the matte render_clip --matte wrote beside the frames\n"
               "  CAMERAS.json  the clip's cameras, to compare the tracks with its truth\n"
               "  --positions FILE  with CAMERAS.json, every tracked position and its\n"
               "                    error against the truth written to FILE\n";
        return 2;
    }
    namespace M = Halden::MatteTracks;
    std::string error;
    std::vector<M::Track> tracks;
    M::MatteCount count;
    const std::vector<std::string> mattes = M::matteFiles(args[1]);
    if (mattes.empty()) {
        std::cerr << "matte_tracks: no matte images in " << args[1] << "\n";
        return 2;
    }
    if (!M::readTracks(args[0], tracks, &error) ||
        !M::countOnMatte(tracks, mattes, count, &error)) {
        std::cerr << "matte_tracks: " << error << "\n";
        return 2;
    }
    M::printMatteCount(count, std::cout);
    M::Endings endings;
    if (!M::countEndings(tracks, mattes, endings, &error)) {
        std::cerr << "matte_tracks: " << error << "\n";
        return 2;
    }
    M::printEndings(endings, std::cout);
    if (args.size() == 3) {
        Halden::ClipRender::ClipSettings settings;
        if (!M::readClipSettings(args[2], settings, &error)) {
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
        if (!positions.empty()) {
            std::ofstream out(positions);
            M::writePositions(tracks, clip, out);
            if (!out) {
                std::cerr << "matte_tracks: cannot write " << positions << "\n";
                return 2;
            }
        }
    }
    return 0;
}
