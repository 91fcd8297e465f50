// A clip whose brightness flickers from frame to frame, as a user meets it:
// rendered by render_clip, tracked and solved through vantage-run with the
// built Vantage.so, and the camera held against the same clip rendered
// steady.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kvHostJson.h"
#include "kvJobAgainstTruth.h"
#include "kvPathCompare.h"
#include "kvSpawn.h"

namespace Halden::StandIn::Testing {
namespace {

namespace fs = std::filesystem;

// Each frame's values times 1 + 0.2 u, u uniform in [-1, 1].
const char* const kFlicker = "0.2";

struct Clip {
    const char* name;
    std::vector<std::string> args;      // render_clip's, besides the size and length
    std::vector<std::string> settings;  // vantage-run's
};

const Clip kClips[] = {
    {"free", {"--path", "free"}, {}},
    {"turning",
     {"--path", "rotating"},
     {"--set", "Camera Motion=Rotation Only", "--set", "Track Validation=Rotating Camera"}},
};

class FlickerJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = fs::path(::testing::TempDir()) / ("vantage-flicker-job-" + std::to_string(getpid()));
        fs::remove_all(root);
        for (const Clip& c : kClips)
            for (bool flicker : {false, true}) {
                std::vector<std::string> args{"--size", "480x270", "--frames", "40"};
                args.insert(args.end(), c.args.begin(), c.args.end());
                if (flicker) args.insert(args.end(), {"--flicker", kFlicker});
                args.push_back(folder(c, flicker));
                const SpawnResult r = spawn(KV_RENDER_CLIP, args, root.string() + "-render.txt");
                ASSERT_EQ(r.status, 0) << r.err;
            }
    }
    static void TearDownTestSuite() {
        fs::remove_all(root);
        removeSpawnLogs(root.string() + "-render.txt");
    }

    static std::string folder(const Clip& c, bool flicker) {
        return (root / (std::string(c.name) + (flicker ? "-flicker" : "-steady"))).string();
    }

    // The whole job on a clip, the focal length left to the solve; the
    // camera against the clip's true one.
    static PathCompare::PathErrors solve(const Clip& c, bool flicker) {
        return jobAgainstTruth(KV_VANTAGE_RUN, folder(c, flicker), c.settings, root / "stderr.txt");
    }

    static fs::path root;
};

fs::path FlickerJob::root;

// The clip's record holds every frame's factor: spread over the amount
// asked for, and all 1 in the steady clip.
TEST_F(FlickerJob, TheRecordHoldsEachFramesExposure) {
    for (bool flicker : {false, true}) {
        SCOPED_TRACE(flicker ? "flicker" : "steady");
        Json doc;
        std::string error;
        ASSERT_TRUE(
            Json::parse(readText(folder(kClips[0], flicker) + "/cameras.json"), doc, &error))
            << error;
        std::vector<double> exposures;
        for (const Json& c : doc["cameras"].items()) exposures.push_back(c["exposure"].asNumber());
        ASSERT_EQ(exposures.size(), 40u);
        const auto [least, most] = std::minmax_element(exposures.begin(), exposures.end());
        if (flicker) {
            EXPECT_GE(*least, 0.8);
            EXPECT_LE(*most, 1.2);
            EXPECT_GT(*most - *least, 0.25);
        } else {
            EXPECT_EQ(*least, 1.0);
            EXPECT_EQ(*most, 1.0);
        }
    }
}

// Flickering by up to 20 % a frame, the clip solves, and the camera lies
// within twice as far from the truth as the steady clip's. A tracker that
// compared the windows at their own brightness failed the turning clip's
// solve, and solved the free clip's focal length 1.1 % off (the steady clip
// 0.04 %) and its camera turned 2.6 times as far.
TEST_F(FlickerJob, AFlickeringClipSolvesAsTheSteadyOne) {
    for (const Clip& c : kClips) {
        SCOPED_TRACE(c.name);
        const PathCompare::PathErrors steady = solve(c, false);
        const PathCompare::PathErrors flicker = solve(c, true);
        EXPECT_EQ(flicker.frames, 40);
        EXPECT_LT(flicker.rotationRms, 2.0 * steady.rotationRms + 0.001);
        if (steady.centresUsed) {
            EXPECT_LT(flicker.centreRms, 2.0 * steady.centreRms + 0.005);
        }
        EXPECT_LT(flicker.focalRms, 2.0 * steady.focalRms + 0.1);
    }
}

}  // namespace
}  // namespace Halden::StandIn::Testing
