// Footage that looks shot rather than rendered: a hand-held camera, motion
// blur and sensor noise, as render_clip renders them. Tracked and solved
// through vantage-run with the built Vantage.so, the camera held against the
// clip's true one and against the same path rendered clean.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kvHostJson.h"
#include "kvJobAgainstTruth.h"
#include "kvPathCompare.h"
#include "kvSpawn.h"

namespace Halden::StandIn::Testing {
namespace {

namespace fs = std::filesystem;

// Half a frame's shutter and a sigma of 2.5 levels: what a camera of the
// kind shows indoors.
const std::vector<std::string> kShot = {"--motion-blur", "0.5", "--noise", "2.5"};

struct Clip {
    const char* name;
    std::vector<std::string> args;      // render_clip's, besides the size and length
    std::vector<std::string> settings;  // vantage-run's
    // Bounds on the shot clip as measured, with a margin: centre % of the
    // path length RMS (free camera only), rotation degrees RMS, focal % RMS.
    double centreRms, rotationRms, focalRms;
};

const Clip kClips[] = {
    {"free", {"--path", "free", "--shake", "0.3,3"}, {}, 0.03, 0.01, 0.3},
    // A hand-held pan turns about the camera: the solve assumes no travel.
    {"turning",
     {"--path", "rotating", "--shake", "0.3,0"},
     {"--set", "Camera Motion=Rotation Only", "--set", "Track Validation=Rotating Camera"},
     0.0,
     0.003,
     0.05},
};

class HandheldJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root =
            fs::path(::testing::TempDir()) / ("vantage-handheld-job-" + std::to_string(getpid()));
        fs::remove_all(root);
        for (const Clip& c : kClips)
            for (bool shot : {false, true}) {
                std::vector<std::string> args{"--size", "480x270", "--frames", "40"};
                args.insert(args.end(), c.args.begin(), c.args.end());
                if (shot) args.insert(args.end(), kShot.begin(), kShot.end());
                args.push_back(folder(c, shot));
                const SpawnResult r = spawn(KV_RENDER_CLIP, args, root.string() + "-render.txt");
                ASSERT_EQ(r.status, 0) << r.err;
            }
    }
    static void TearDownTestSuite() {
        fs::remove_all(root);
        removeSpawnLogs(root.string() + "-render.txt");
    }

    static std::string folder(const Clip& c, bool shot) {
        return (root / (std::string(c.name) + (shot ? "-shot" : "-clean"))).string();
    }

    static PathCompare::PathErrors solve(const Clip& c, bool shot) {
        return jobAgainstTruth(KV_VANTAGE_RUN, folder(c, shot), c.settings, root / "stderr.txt");
    }

    static fs::path root;
};

fs::path HandheldJob::root;

// The record holds what the clip was rendered with, and each camera the
// shake: the shot clip's cameras are the clean clip's, and both stray from
// the smooth path by the walk's size. render_clip refuses a shutter, a noise
// or a shake it cannot render as a bad command line.
TEST_F(HandheldJob, TheRecordHoldsTheShakeAndTheSettings) {
    Json clean, shot;
    std::string error;
    ASSERT_TRUE(Json::parse(readText(folder(kClips[0], false) + "/cameras.json"), clean, &error))
        << error;
    ASSERT_TRUE(Json::parse(readText(folder(kClips[0], true) + "/cameras.json"), shot, &error))
        << error;
    EXPECT_EQ(shot["motionBlur"].asNumber(), 0.5);
    EXPECT_EQ(shot["noise"].asNumber(), 2.5);
    EXPECT_EQ(clean["motionBlur"].asNumber(), 0.0);
    EXPECT_EQ(clean["noise"].asNumber(), 0.0);
    for (const Json* doc : {&clean, &shot}) {
        EXPECT_EQ((*doc)["shake"]["degrees"].asNumber(), 0.3);
        EXPECT_EQ((*doc)["shake"]["cm"].asNumber(), 3.0);
    }
    ASSERT_EQ(shot["cameras"].items().size(), 40u);
    for (size_t f = 0; f < 40; ++f)
        for (const char* key : {"rotation", "centre"})
            for (size_t k = 0; k < shot["cameras"].items()[f][key].items().size(); ++k)
                EXPECT_EQ(shot["cameras"].items()[f][key].items()[k].asNumber(),
                          clean["cameras"].items()[f][key].items()[k].asNumber());

    const struct {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{"--motion-blur", "1.5"}, "--motion-blur takes"},
        {{"--motion-blur", "-0.5"}, "--motion-blur takes"},
        {{"--noise", "100"}, "--noise takes"},
        {{"--noise", "nan"}, "--noise takes"},
        {{"--shake", "0.3"}, "--shake takes"},
        {{"--shake", "6,1"}, "--shake takes"},
        {{"--shake", "0.3,-1"}, "--shake takes"},
    };
    for (const auto& b : bad) {
        std::vector<std::string> args{"--frames", "2", "--size", "32x18"};
        args.insert(args.end(), b.args.begin(), b.args.end());
        args.push_back((root / "refused").string());
        const SpawnResult r = spawn(KV_RENDER_CLIP, args, root / "refused.txt");
        SCOPED_TRACE(b.args.front() + " " + b.args.back());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(root / "refused" / "cameras.json"));
    }
}

// Shaken by a few tenths of a degree and a few centimetres, blurred over half
// a frame and noisy, the clip solves as closely as the same path rendered
// clean: measured, the free camera 0.0137 % of its path off (clean 0.0133),
// 0.0041 degrees (0.0041) and its focal length 0.097 % (0.093); the turning
// one 0.0011 degrees (0.0012). Against truth that left the shake out, the
// same solves are a quarter of a degree and the free one 0.9 % off.
TEST_F(HandheldJob, AShotClipSolvesAsTheCleanOne) {
    for (const Clip& c : kClips) {
        SCOPED_TRACE(c.name);
        const PathCompare::PathErrors clean = solve(c, false);
        const PathCompare::PathErrors shot = solve(c, true);
        EXPECT_EQ(shot.frames, 40);
        EXPECT_LT(shot.rotationRms, c.rotationRms);
        EXPECT_LT(shot.rotationRms, 2.0 * clean.rotationRms + 0.001);
        EXPECT_EQ(shot.centresUsed, c.centreRms > 0.0);
        if (shot.centresUsed) {
            EXPECT_LT(shot.centreRms, c.centreRms);
            EXPECT_LT(shot.centreRms, 2.0 * clean.centreRms + 0.005);
        }
        EXPECT_LT(shot.focalRms, c.focalRms);
    }
}

}  // namespace
}  // namespace Halden::StandIn::Testing
