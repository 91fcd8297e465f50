// The whole job through vantage-run on a rendered clip, its camera held
// against the clip's true one: shared by the job tests that render a clip
// and judge the camera the user would get.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kvPathCompare.h"
#include "kvSpawn.h"

namespace Halden::StandIn::Testing {

// Track Features, Solve Camera and Create Scene on the clip with the given
// settings, the composition saved beside it; the job must say "Solved.".
// The errors are printed under the clip's folder name.
inline PathCompare::PathErrors jobAgainstTruth(const std::string& vantageRun,
                                               const std::string& clip,
                                               const std::vector<std::string>& settings,
                                               const std::filesystem::path& log) {
    const std::string comp = clip + ".json";
    std::vector<std::string> args{"--frames", clip};
    args.insert(args.end(), settings.begin(), settings.end());
    for (const char* b : {"Track Features", "Solve Camera", "Create Scene"})
        args.insert(args.end(), {"--press", b});
    args.insert(args.end(), {"--save-json", comp});
    const SpawnResult r = spawn(vantageRun, args, log);
    PathCompare::PathErrors e;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Solved."), std::string::npos) << r.err;
    StandIn::CameraPath solved;
    PathCompare::TruePath truth;
    std::string error;
    if (!PathCompare::readSolvedPath(comp, solved, &error) ||
        !PathCompare::readTruePath(clip + "/cameras.json", truth, &error) ||
        !PathCompare::comparePaths(solved, truth, e, &error))
        ADD_FAILURE() << error << "\n" << r.err;
    std::ostringstream text;
    PathCompare::printPathErrors(e, text);
    std::printf("%s: %s", std::filesystem::path(clip).filename().c_str(), text.str().c_str());
    return e;
}

}  // namespace Halden::StandIn::Testing
