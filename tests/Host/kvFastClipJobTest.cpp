// Clips whose camera moves several times as fast as the renderer's usual
// pace, as a whip pan or a hand-held run does: rendered by render_clip,
// tracked and solved through vantage-run with the built Vantage.so, and the
// camera held against the clip's true one.
#include <gtest/gtest.h>
#include <unistd.h>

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

struct Clip {
    const char* name;
    const char* speed;
    std::vector<std::string> args;      // render_clip's, besides the size, length and speed
    std::vector<std::string> settings;  // vantage-run's
    double rotationRms;                 // degrees RMS, the bound the solve must meet
};

const Clip kClips[] = {
    {"free", "9", {"--path", "free"}, {}, 0.1},
    {"turning",
     "7",
     {"--path", "rotating"},
     {"--set", "Camera Motion=Rotation Only", "--set", "Track Validation=Rotating Camera"},
     0.05},
};

class FastClipJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = fs::path(::testing::TempDir()) / ("vantage-fast-clip-" + std::to_string(getpid()));
        fs::remove_all(root);
        for (const Clip& c : kClips) {
            std::vector<std::string> args{"--size", "480x270", "--frames",
                                          "40",     "--speed", c.speed};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back(folder(c));
            const SpawnResult r = spawn(KV_RENDER_CLIP, args, root.string() + "-render.txt");
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    static void TearDownTestSuite() {
        fs::remove_all(root);
        removeSpawnLogs(root.string() + "-render.txt");
    }

    static std::string folder(const Clip& c) { return (root / c.name).string(); }

    // The whole job on a clip, the focal length left to the solve; the
    // camera against the clip's true one.
    static PathCompare::PathErrors solve(const Clip& c) {
        return jobAgainstTruth(KV_VANTAGE_RUN, folder(c), c.settings, root / "stderr.txt");
    }

    static fs::path root;
};

fs::path FastClipJob::root;

// At 480 x 270 the scene moves some 20 pixels a frame across the free
// camera's view (near points 50) and 18 across the turning one's. Both solve, a few hundredths of a
// degree from the truth (the free 0.018, the turning 0.002). A tracker that aligned tracks on
// pyramid levels only a few windows wide lost most tracks at once, and failed both solves.
TEST_F(FastClipJob, AFastCameraSolvesOnItsPath) {
    for (const Clip& c : kClips) {
        SCOPED_TRACE(c.name);
        const PathCompare::PathErrors e = solve(c);
        EXPECT_EQ(e.frames, 40);
        EXPECT_LT(e.rotationRms, c.rotationRms);
        EXPECT_LT(e.focalRms, 0.5);
    }
}

// The clip records its speed, and render_clip refuses a pace or a length the
// room cannot hold as a bad command line.
TEST_F(FastClipJob, RenderClipRecordsAndLimitsTheSpeed) {
    Json doc;
    std::string error;
    ASSERT_TRUE(Json::parse(readText(folder(kClips[0]) + "/cameras.json"), doc, &error)) << error;
    EXPECT_EQ(doc["speed"].asNumber(), std::stod(kClips[0].speed));

    const struct {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{"--frames", "161", "--speed", "3"}, "leave the room"},
        {{"--frames", "30", "--speed", "17"}, "--speed takes"},
        {{"--frames", "30", "--speed", "0"}, "--speed takes"},
        {{"--frames", "30", "--speed", "fast"}, "--speed takes"},
    };
    for (const auto& b : bad) {
        std::vector<std::string> args = b.args;
        args.push_back((root / "refused").string());
        const SpawnResult r = spawn(KV_RENDER_CLIP, args, root / "refused.txt");
        SCOPED_TRACE(b.args.back());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(root / "refused" / "cameras.json"));
    }
}

}  // namespace
}  // namespace Halden::StandIn::Testing
