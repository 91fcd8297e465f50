// Jobs that cannot do their work, through vantage-run and the built
// Vantage.so: each ends with the job's own status and a message that says
// why, and the counts it prints are of the frames the job had.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kvHost.h"
#include "kvHostJson.h"
#include "kvSpawn.h"

namespace Halden::StandIn::Testing {
namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 30;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string frameName(int f) {
    char name[32];
    std::snprintf(name, sizeof name, "frame.%04d.png", f);
    return name;
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class JobReasons : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = fs::path(::testing::TempDir()) / ("vantage-job-reasons-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        const SpawnResult r = spawn(
            KV_RENDER_CLIP,
            {"--frames", std::to_string(kFrames), "--size", "320x180", (root / "clip").string()},
            root / "render.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        // The clip's first frame alone, and its first two.
        for (const char* folder : {"one", "two"}) fs::create_directories(root / folder);
        fs::copy_file(root / "clip" / frameName(0), root / "one" / frameName(0));
        for (int f = 0; f < 2; ++f)
            fs::copy_file(root / "clip" / frameName(f), root / "two" / frameName(f));
        // A clip with nothing to track: every frame one grey.
        fs::create_directories(root / "flat");
        Canvas grey;
        const uint8_t colour[4] = {128, 128, 128, 255};
        grey.resize(320, 180, colour);
        for (int f = 0; f < 10; ++f)
            ASSERT_TRUE(grey.writePng((root / "flat" / frameName(f)).string()));
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    SpawnResult run(const std::vector<std::string>& args) {
        return spawn(KV_VANTAGE_RUN, args, root / "stderr.txt");
    }
    static std::string at(const std::string& name) { return (root / name).string(); }
    // The clip tracked and solved once, for the jobs that start from it.
    const std::string& solved() {
        static std::string comp;
        if (comp.empty()) {
            const SpawnResult r =
                run({"--frames", at("clip"), "--press", "Track Features", "--press", "Solve Camera",
                     "--save-json", at("solved.json")});
            EXPECT_EQ(r.status, 0) << r.err;
            comp = at("solved.json");
        }
        return comp;
    }

    static fs::path root;
};

fs::path JobReasons::root;

const std::vector<std::string> kTrackAndSolve = {"--press", "Track Features", "--press",
                                                 "Solve Camera"};

// A clip too short for the camera's motion, or one where nothing could be
// tracked, fails its job (3) with the reason, a camera listing asked for as
// well; two frames are enough for a camera that only turns.
TEST_F(JobReasons, ASolveWithoutEnoughToStartFromSaysWhy) {
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;  // on the summary's "failed:" line
    } cases[] = {
        {"one frame", with({"--frames", at("one")}, kTrackAndSolve), 3,
         "failed: Solve Camera: Warning! A clip needs at least 3 frames to solve a Free Camera, "
         "2 for Rotation Only; this one has 1.\n"},
        {"one frame of a turning camera",
         with({"--frames", at("one"), "--set", "Camera Motion=Rotation Only"}, kTrackAndSolve), 3,
         "failed: Solve Camera: Warning! A clip needs at least 2 frames to solve a Rotation Only "
         "camera; this one has 1.\n"},
        {"two frames", with({"--frames", at("two")}, kTrackAndSolve), 3,
         "failed: Solve Camera: Warning! A clip needs at least 3 frames to solve a Free Camera, "
         "2 for Rotation Only; the analysis range has 2 with tracked features.\n"},
        {"two frames of a turning camera",
         with({"--frames", at("two"), "--set", "Camera Motion=Rotation Only"}, kTrackAndSolve), 0,
         nullptr},
        {"nothing to track", with({"--frames", at("flat")}, kTrackAndSolve), 3,
         "failed: Solve Camera: Warning! No feature could be tracked in the analysis range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SpawnResult r = run(c.message ? with(c.args, {"--print-camera"}) : c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.message) {
            EXPECT_TRUE(has(r.err, c.message)) << r.err;
            EXPECT_FALSE(has(r.err, "messages: none")) << r.err;
            // The listing finds no camera; the status stays the job's.
            EXPECT_TRUE(has(r.err, "--print-camera: ")) << r.err;
        } else {
            EXPECT_TRUE(has(r.err, "message: Solved.")) << r.err;
        }
    }
}

// The keys of every keyed control of a saved project, by index and name.
std::map<std::string, std::string> keyedControls(const std::string& file) {
    Json doc;
    std::string error;
    EXPECT_TRUE(Json::parse(readText(file), doc, &error)) << file << ": " << error;
    std::map<std::string, std::string> keyed;
    if (!doc.has("effect")) return keyed;
    for (const Json& p : doc["effect"]["params"].items())
        if (p.has("keys") && !p["keys"].items().empty())
            keyed[std::to_string(int(p["index"].asNumber())) + " " + p["name"].asString()] =
                p["keys"].dump(0);
    return keyed;
}

// A project solved over the whole clip, its range then narrowed and solved
// again: the solve succeeds, the camera keeps keys on the range's frames
// only, and every value is on its own frame, as a second solve of that
// range (with no stale keys to remove) keys them.
TEST_F(JobReasons, ASolveOverANarrowedRangeKeysItsOwnFrames) {
    const std::string narrowed = at("narrowed.json"), again = at("narrowed-again.json");
    SpawnResult r = run({"--load-json", solved(), "--set", "Analysis Range=Specified Range",
                         "--set", "Analysis Start=2", "--set", "Analysis Stop=15", "--press",
                         "Solve Camera", "--save-json", narrowed});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "failed with")) << r.err;
    EXPECT_TRUE(has(r.err, "solved cameras: 14\n")) << r.err;
    EXPECT_TRUE(has(r.err, "message: Solved. Reference frame = ")) << r.err;
    ASSERT_TRUE(fs::exists(narrowed));
    const std::map<std::string, std::string> keyed = keyedControls(narrowed);
    std::vector<int> range;
    for (int f = 2; f <= 15; ++f) range.push_back(f);
    bool seen = false;
    for (const auto& control : keyed) {
        if (!has(control.first, " Translation X")) continue;
        seen = true;
        Json keys;
        std::string error;
        ASSERT_TRUE(Json::parse(control.second, keys, &error)) << error;
        std::vector<int> frames;
        for (const Json& k : keys.items()) frames.push_back(int(k["frame"].asNumber()));
        EXPECT_EQ(frames, range);
    }
    EXPECT_TRUE(seen);

    r = run({"--load-json", narrowed, "--press", "Solve Camera", "--save-json", again});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(keyed, keyedControls(again));
}

// A known focal length of 0 is refused where it is given; one too long to
// hold in pixels is named as such by Solve Camera and by Create Scene, which
// then makes no camera; a usable one is keyed.
TEST_F(JobReasons, AFocalLengthTheJobCannotUseIsNamed) {
    for (const char* zero : {"knownFocalLength=0", "knownFocalLength=0@5"}) {
        SCOPED_TRACE(zero);
        const SpawnResult r = run({"--load-json", solved(), "--set", zero, "--press",
                                   "Solve Camera", "--save-json", at("zero.json")});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(has(r.err, "--set knownFocalLength: takes a focal length above 0, not 0"))
            << r.err;
        EXPECT_FALSE(fs::exists(at("zero.json")));
    }
    const std::vector<std::string> tooLong = {"--load-json", solved(),
                                              "--set",       "Focal Length Type=Known",
                                              "--set",       "knownFocalLength=1e308"};
    SpawnResult r = run(with(tooLong, {"--press", "Solve Camera"}));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(has(r.err,
                    "failed: Solve Camera: Warning! The Focal Length is too long for a "
                    "Known or Approximate focal length solve"))
        << r.err;
    r = run(with(tooLong, {"--press", "Create Scene", "--print-camera"}));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(has(r.err,
                    "failed: Create Scene: Warning! The Focal Length is too long to key as "
                    "the camera's zoom"))
        << r.err;
    EXPECT_TRUE(has(r.err, "--print-camera: the composition has no camera layer")) << r.err;
    EXPECT_FALSE(has(r.out, "inf")) << r.out;

    r = run({"--load-json", solved(), "--set", "Focal Length Type=Known", "--set",
             "knownFocalLength=35", "--press", "Create Scene", "--print-camera"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "\n0 ")) << r.out;
    EXPECT_FALSE(has(r.out, "inf")) << r.out;
}

// Tracking stopped part way keeps the frames it reached: the solve and the
// scene count those, not the frames it never came to.
TEST_F(JobReasons, AStoppedTrackingCountsOnlyTheFramesItReached) {
    SpawnResult r = run({"--frames", at("clip"), "--cancel-after", "30", "--press",
                         "Track Features", "--save-json", at("stopped.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    int tracked = 0;
    const std::size_t on = r.err.find(") on ");
    ASSERT_NE(on, std::string::npos) << r.err;
    ASSERT_EQ(std::sscanf(r.err.c_str() + on, ") on %d frames", &tracked), 1) << r.err;
    ASSERT_GT(tracked, 3);
    ASSERT_LT(tracked, kFrames);

    r = run(
        {"--load-json", at("stopped.json"), "--press", "Solve Camera", "--press", "Create Scene"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "of the " + std::to_string(kFrames) + " analysed frames")) << r.err;
    EXPECT_TRUE(has(r.err, "solved cameras: " + std::to_string(tracked) + "\n")) << r.err;
    EXPECT_TRUE(has(r.err, "with " + std::to_string(tracked) + " position keys")) << r.err;
    EXPECT_FALSE(has(r.err, "failed:")) << r.err;
}

// Settings a job cannot run with, each as a user gives it. A value outside
// its control's range is refused at --set (a saved project's is read as the
// nearest the control allows); the effect orders a range given the wrong
// way round and names a focal length of 0 itself; a lens whose denominator
// reaches 0 is refused by the job, Track Features and Solve Camera alike,
// and the refused job changes nothing.
TEST_F(JobReasons, ASettingTheJobRefusesIsNamed) {
    // The solved project with its focal length stored as 0.
    std::string project;
    {
        std::ifstream in(solved());
        project.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::size_t control = project.find("\"name\": \"Focal Length\"");
        ASSERT_NE(control, std::string::npos);
        const std::size_t open = project.find('[', project.find("\"value\"", control));
        const std::size_t close = project.find(']', open);
        ASSERT_NE(close, std::string::npos);
        project.replace(open + 1, close - open - 1, "0");
        std::ofstream(at("zero-focal.json")) << project;
    }
    const std::vector<std::string> vanishing = {"--set", "Lens Distortion=Known Lens", "--set",
                                                "distortion1=-1"};
    const char* const denominator =
        " refused its settings: the lens distortion's denominator reaches 0 within half the "
        "frame's width of its centre.\n";
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> told;  // on standard error
    } cases[] = {
        {"a negative feature count",
         {"--frames", at("clip"), "--set", "numberFeatures=-1", "--press", "Track Features"},
         2,
         {"--set numberFeatures: takes 0 to 2147483647, not -1"}},
        {"a negative feature count keyed",
         {"--frames", at("clip"), "--set", "numberFeatures=-1@5", "--press", "Track Features"},
         2,
         {"--set numberFeatures: takes 0 to 2147483647, not -1"}},
        {"a range that ends before it starts",
         with({"--frames", at("clip"), "--set", "Analysis Range=Specified Range", "--set",
               "analysisStart=20", "--set", "analysisStop=10"},
              kTrackAndSolve),
         0,
         {") on 11 frames\n", "solved cameras: 11\n", "message: Solved."}},
        {"a known focal length of 0",
         {"--load-json", at("zero-focal.json"), "--set", "Focal Length Type=Known", "--press",
          "Solve Camera"},
         3,
         {"failed: Solve Camera: Warning! Set a Focal Length above 0 for a Known or Approximate "
          "focal length solve.\n"}},
        {"a lens with a vanishing denominator, solved",
         with(with({"--load-json", solved()}, vanishing), {"--press", "Solve Camera"}),
         3,
         {std::string("failed: Solve Camera: Warning! Solve Camera") + denominator}},
        {"a lens with a vanishing denominator, tracked",
         with(with({"--frames", at("clip")}, vanishing), {"--press", "Track Features"}),
         3,
         {std::string("failed: Track Features: Warning! Track Features") + denominator,
          "tracks: none\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SpawnResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& part : c.told) EXPECT_TRUE(has(r.err, part)) << r.err;
    }
}

}  // namespace
}  // namespace Halden::StandIn::Testing
