// vantage-run and the other tools as a user meets them, through the built
// programs and Vantage.so: exit statuses, frame order, footage that follows a
// saved composition, outputs checked before the work, a quiet standard error,
// the controls and their ranges, the four tools' command lines and a camera
// listing that can be handed on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "kvHostJson.h"
#include "kvPathCompare.h"
#include "kvSpawn.h"

namespace Halden::StandIn::Testing {
namespace {

namespace fs = std::filesystem;

Json parseJson(const std::string& text) {
    Json doc;
    std::string error;
    EXPECT_TRUE(Json::parse(text, doc, &error)) << error;
    return doc;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class RunnerUse : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = fs::path(::testing::TempDir()) / ("vantage-runner-use-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        const SpawnResult r =
            spawn(KV_RENDER_CLIP, {"--frames", "30", "--size", "320x180", (root / "clip").string()},
                  root / "render.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        // The same frames as a compositing host names them without padding.
        fs::create_directories(root / "unpadded");
        fs::create_directories(root / "one");
        for (int f = 0; f < 30; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "frame.%04d.png", f);
            fs::copy_file(root / "clip" / name,
                          root / "unpadded" / ("shot_" + std::to_string(f + 1) + ".png"));
        }
        fs::copy_file(root / "clip" / "frame.0010.png", root / "one" / "frame.0010.png");
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    SpawnResult run(const std::vector<std::string>& args, const fs::path& cwd = {}) {
        SpawnOptions options;
        options.cwd = cwd;
        return spawn(KV_VANTAGE_RUN, args, root / "stderr.txt", options);
    }
    static std::string at(const std::string& name) { return (root / name).string(); }

    static fs::path root;
};

fs::path RunnerUse::root;

const std::vector<std::string> kJob = {"--press",      "Track Features", "--press",
                                       "Solve Camera", "--press",        "Create Scene"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A pressed command whose job failed ends with 3 after saving, the summary
// naming it; a job that did its work ends with 0.
TEST_F(RunnerUse, AFailedJobHasItsOwnExitStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* failed;  // in the summary's "failed:" line
    } cases[] = {
        {"one frame", with({"--frames", at("one")}, kJob), 3, "failed: Solve Camera"},
        {"nothing tracked",
         {"--frames", at("clip"), "--press", "Solve Camera"},
         3,
         "failed: Solve Camera: Warning! Track some features before solving"},
        {"no solve",
         {"--frames", at("clip"), "--press", "Create Scene"},
         3,
         "failed: Create Scene: Warning! Solve the camera position"},
        {"the whole job", with({"--frames", at("clip")}, kJob), 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(at("status.json"));
        const SpawnResult r = run(with(c.args, {"--save-json", at("status.json")}));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(fs::exists(at("status.json")));  // saved all the same
        if (c.failed) {
            EXPECT_TRUE(has(r.err, c.failed)) << r.err;
        } else {
            EXPECT_FALSE(has(r.err, "failed:")) << r.err;
            // A constant focal length is one figure, not "35.0083 to 35.0083".
            const std::size_t focal = r.err.find("  focal length: ");
            ASSERT_NE(focal, std::string::npos) << r.err;
            EXPECT_FALSE(has(r.err.substr(focal, r.err.find('\n', focal) - focal), " to "))
                << r.err;
        }
        // Alert texts keep their sentences whole, without double blanks.
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("  message: ", 0) == 0 || line.rfind("  failed: ", 0) == 0) {
                EXPECT_FALSE(has(line.substr(2), "  ")) << line;
            }
        }
    }
    // The failure and the press it skips read as two sentences.
    const SpawnResult skipped =
        run({"--frames", at("clip"), "--press", "Solve Camera", "--press", "Create Scene"});
    EXPECT_EQ(skipped.status, 3);
    EXPECT_TRUE(has(skipped.err, "the camera position. Not pressing Create Scene.\n"))
        << skipped.err;
    // One frame is one frame.
    const SpawnResult one = run({"--frames", at("one"), "--press", "Track Features"});
    EXPECT_FALSE(has(one.err, "on 2 frames")) << one.err;
}

// Frames go in the order of their frame numbers: shot_1 ... shot_30 solve as
// the padded clip does; names without one numbered pattern are refused.
TEST_F(RunnerUse, FramesFollowTheNumberInTheirNames) {
    std::string cameras[2];
    const char* clips[] = {"clip", "unpadded"};
    for (int i = 0; i < 2; ++i) {
        const std::string comp = at(std::string(clips[i]) + ".json");
        const SpawnResult r =
            run(with(with({"--frames", at(clips[i])}, kJob), {"--save-json", comp}));
        ASSERT_EQ(r.status, 0) << r.err;
        const SpawnResult camera = run({"--load-json", comp, "--print-camera"});
        ASSERT_EQ(camera.status, 0) << camera.err;
        cameras[i] = camera.out;
    }
    EXPECT_EQ(cameras[0], cameras[1]);

    fs::create_directories(root / "mixed");
    fs::copy_file(root / "unpadded" / "shot_1.png", root / "mixed" / "shot_1.png");
    fs::copy_file(root / "unpadded" / "shot_2.png", root / "mixed" / "plate_2.png");
    const SpawnResult mixed = run({"--frames", at("mixed")});
    EXPECT_EQ(mixed.status, 2);
    EXPECT_TRUE(has(mixed.err, "plate_2.png") && has(mixed.err, "shot_1.png")) << mixed.err;
    fs::create_directories(root / "unnumbered");
    fs::copy_file(root / "unpadded" / "shot_1.png", root / "unnumbered" / "left.png");
    fs::copy_file(root / "unpadded" / "shot_2.png", root / "unnumbered" / "right.png");
    const SpawnResult unnumbered = run({"--frames", at("unnumbered")});
    EXPECT_EQ(unnumbered.status, 2);
    EXPECT_TRUE(has(unnumbered.err, "carry no frame number")) << unnumbered.err;
    EXPECT_TRUE(has(run({"--help"}).out, "frame number")) << "--help states the order";

    // A gap in the numbering keeps every later frame at its number's time:
    // shot_5 is frame 4, the missing 3 and 4 hold shot_2, and one line says so.
    fs::create_directories(root / "gapped");
    for (int n : {1, 2, 5, 6})
        fs::copy_file(root / "unpadded" / ("shot_" + std::to_string(n) + ".png"),
                      root / "gapped" / ("shot_" + std::to_string(n) + ".png"));
    const SpawnResult gapped = run({"--frames", at("gapped"), "--save-json", at("gapped.json")});
    ASSERT_EQ(gapped.status, 0) << gapped.err;
    EXPECT_EQ(gapped.err, "vantage-run: " + at("gapped") +
                              ": the numbering skips 3 to 4; each missing frame holds the one "
                              "before it\n");
    std::vector<std::string> held;
    const Json comp = parseJson(readText(root / "gapped.json"));
    for (const auto& l : comp["composition"]["layers"].items())
        if (l["kind"].asString() == "footage")
            for (const auto& f : l["footage"]["frames"].items())
                held.push_back(fs::path(f.asString()).filename().string());
    EXPECT_EQ(held, (std::vector<std::string>{"shot_1.png", "shot_2.png", "shot_2.png",
                                              "shot_2.png", "shot_5.png", "shot_6.png"}));
    // A numbering longer than the host can hold is refused, naming it.
    fs::copy_file(root / "unpadded" / "shot_7.png", root / "gapped" / "shot_900000000.png");
    const SpawnResult endless = run({"--frames", at("gapped")});
    EXPECT_EQ(endless.status, 2);
    EXPECT_TRUE(has(endless.err, "the frame numbers run from 1 to 900000000")) << endless.err;
}

// A clip with frames 12 to 14 missing from its numbering solves to the
// camera each frame shows: the true one at its number, the held frames'
// the one before the gap. Closed up, every frame from the gap on would be
// given a later frame's camera.
TEST_F(RunnerUse, AGapInTheNumberingKeepsEveryCameraAtItsFrame) {
    const fs::path gapped = root / "gapped-clip";
    fs::create_directories(gapped);
    Json truth = parseJson(readText(root / "clip" / "cameras.json"));
    std::vector<Json>& cameras = truth.member("cameras").items();
    ASSERT_EQ(cameras.size(), 30u);
    for (int f = 0; f < 30; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "frame.%04d.png", f);
        if (f >= 12 && f <= 14) {
            cameras[std::size_t(f)] = cameras[std::size_t(f - 1)];
            cameras[std::size_t(f)].set("frame", f);
        } else {
            fs::copy_file(root / "clip" / name, gapped / ("shot_" + std::to_string(f) + ".png"));
        }
    }
    std::ofstream(gapped / "cameras.json") << truth.dump();
    const std::string comp = at("gapped-clip.json");
    const SpawnResult r =
        run(with(with({"--frames", gapped.string()}, kJob), {"--save-json", comp}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "the numbering skips 12 to 14")) << r.err;
    StandIn::CameraPath solved;
    PathCompare::TruePath held;
    PathCompare::PathErrors e;
    std::string error;
    ASSERT_TRUE(PathCompare::readSolvedPath(comp, solved, &error) &&
                PathCompare::readTruePath((gapped / "cameras.json").string(), held, &error) &&
                PathCompare::comparePaths(solved, held, e, &error))
        << error;
    EXPECT_EQ(e.frames, 30);
    EXPECT_LT(e.centreRms, 0.3);
    EXPECT_LT(e.rotationRms, 0.05);
}

// Footage is named from the saved file's folder: the project moved with its
// footage, or loaded from another working folder, finds it; footage that is
// gone is refused, and --relink finds frames by name elsewhere.
TEST_F(RunnerUse, FootageFollowsTheSavedComposition) {
    const fs::path project = root / "project";
    fs::create_directories(project);
    fs::copy(root / "clip", project / "plate");
    // Saved from another working folder, with a relative path to the file.
    ASSERT_EQ(
        run({"--frames", "plate", "--press", "Track Features", "--save-json", "comp.json"}, project)
            .status,
        0);
    const Json saved = parseJson(readText(project / "comp.json"));
    bool relative = false;
    for (const auto& l : saved["composition"]["layers"].items())
        if (l["kind"].asString() == "footage")
            relative = l["footage"]["frames"].items()[0].asString() == "plate/frame.0000.png";
    EXPECT_TRUE(relative);

    // The project moved as a whole, then loaded from elsewhere: a render is
    // of the footage, not empty.
    fs::rename(project, root / "moved");
    const SpawnResult moved =
        run({"--load-json", at("moved/comp.json"), "--render", at("renders")});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_GT(fs::file_size(root / "renders" / "frame.0012.png"), 5000u);

    // Footage gone: refused, naming the first missing frame and the count.
    fs::rename(root / "moved" / "plate", root / "elsewhere");
    const SpawnResult gone = run({"--load-json", at("moved/comp.json"), "--print-camera"});
    EXPECT_EQ(gone.status, 2);
    EXPECT_TRUE(has(gone.err, "30 footage frames are missing")) << gone.err;
    EXPECT_TRUE(has(gone.err, "frame.0000.png")) << gone.err;
    const SpawnResult relinked = run({"--load-json", at("moved/comp.json"), "--relink",
                                      at("elsewhere"), "--render", at("renders")});
    EXPECT_EQ(relinked.status, 0) << relinked.err;

    // Relinked to frames of another size: refused at load with both sizes,
    // as --frames refuses a sequence of two sizes, not after the solve.
    ASSERT_EQ(spawn(KV_RENDER_CLIP, {"--frames", "30", "--size", "160x90", at("small")},
                    root / "render.txt")
                  .status,
              0);
    const SpawnResult resized = run(with({"--load-json", at("moved/comp.json"), "--relink",
                                          at("small"), "--render", at("renders-small")},
                                         kJob));
    EXPECT_EQ(resized.status, 2);
    EXPECT_TRUE(has(resized.err, at("small") + "/frame.0000.png is 160 x 90, not 320 x 180"))
        << resized.err;
    EXPECT_FALSE(fs::exists(root / "renders-small"));
    EXPECT_FALSE(has(resized.err, "summary")) << resized.err;
}

// Outputs that cannot be written, and an overlay frame outside the clip, are
// refused at once: before anything is tracked or solved.
TEST_F(RunnerUse, OutputsAreCheckedBeforeTheWork) {
    std::ofstream(root / "a-file") << "x";
    const std::string underFile = at("a-file") + "/out";
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--save-json", underFile + ".json"}, "--save-json: cannot write"},
        {{"--save-json", at("clip")}, "it is a folder"},
        // /proc takes no new file, though access() tells root it may.
        {{"--save-json", "/proc/vantage-run.json"}, "--save-json: cannot write"},
        {{"--render", "/proc/vantage-run-frames"}, "--render: cannot write"},
        {{"--overlay-png", underFile + ".png@3"}, "--overlay-png: cannot write"},
        {{"--render", underFile}, "--render: cannot write"},
        {{"--overlay-png", at("overlay.png") + "@30"}, "frame 30 is outside the clip (0 to 29)"},
    };
    // With --verbose the solver announces itself; a refusal before the work
    // leaves no line of it, whatever the machine's speed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const SpawnResult r = run(with(with({"--frames", at("clip"), "--verbose"}, kJob), c.args));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(has(r.err, c.says)) << r.err;
        EXPECT_FALSE(has(r.err, "Initialize solve")) << "refused only after the work";
        EXPECT_FALSE(has(r.err, "summary")) << r.err;
    }
}

// No output writes over a frame of the composition, whether the same file
// (or a link to it) or a render's frame names in the footage's or a matte's
// folder: refused before the work, every frame as it was. A missing output
// folder is made, for a render as for the saved composition and the overlay.
TEST_F(RunnerUse, OutputsNeverWriteOverTheFootage) {
    const fs::path own = root / "own", matte = root / "own-matte";
    fs::copy(root / "clip", own);
    fs::create_directories(matte);
    fs::copy_file(root / "one" / "frame.0010.png", matte / "frame.0010.png");  // a still
    fs::create_hard_link(own / "frame.0003.png", root / "linked.png");
    ASSERT_EQ(run({"--frames", own.string(), "--save-json", at("own.json")}).status, 0);
    auto contents = [&] {
        std::map<std::string, std::string> files;
        for (const fs::path& folder : {own, matte})
            for (const auto& entry : fs::directory_iterator(folder))
                files[entry.path().string()] = readText(entry.path());
        return files;
    };
    const auto before = contents();
    const std::string over = " would write over the footage frame ";
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--frames", own.string(), "--render", own.string()},
         "--render: rendering into " + own.string() + over + (own / "frame.0000.png").string()},
        {{"--load-json", at("own.json"), "--render", own.string()}, "--render: rendering into"},
        {{"--frames", own.string(), "--save-json", (own / "frame.0003.png").string()},
         "--save-json: " + (own / "frame.0003.png").string() + over},
        {{"--frames", own.string(), "--overlay-png", at("linked.png") + "@3"},
         "--overlay-png: " + at("linked.png") + over + (own / "frame.0003.png").string()},
        {{"--frames", own.string(), "--layer", "matte=" + matte.string(), "--render",
          matte.string()},
         over + (matte / "frame.0010.png").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const SpawnResult r = run(with(with(c.args, {"--verbose"}), kJob));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(has(r.err, c.says)) << r.err;
        EXPECT_FALSE(has(r.err, "Initialize solve")) << "refused only after the work";
        EXPECT_TRUE(contents() == before) << "a footage frame was written";
    }
    const SpawnResult made = run({"--frames", own.string(), "--save-json", at("made/a/comp.json"),
                                  "--overlay-png", at("made/b/overlay.png") + "@2"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(fs::exists(root / "made" / "a" / "comp.json"));
    EXPECT_TRUE(fs::exists(root / "made" / "b" / "overlay.png"));
}

// A key or event time outside the clip, however large, is refused at the
// command line with the clip's range, and the composition saved before is
// left as it was; a key on the last frame is saved and loads again.
TEST_F(RunnerUse, KeyAndEventTimesOutsideTheClipAreRefused) {
    ASSERT_EQ(run({"--frames", at("clip"), "--save-json", at("times.json")}).status, 0);
    const std::string saved = readText(root / "times.json");
    const struct {
        std::vector<std::string> args;
        std::string frame;
    } cases[] = {
        {{"--set", "Track Threshold=0.5@20000000"}, "20000000"},
        {{"--set", "Track Threshold=0.5@1e300"}, "1e300"},
        {{"--set", "Track Threshold=0.5@30"}, "30"},
        {{"--set", "Track Threshold=0.5@-1"}, "-1"},
        {{"--click", "10,10@20000000"}, "20000000"},
        {{"--drag", "10,10:40,40@1e300"}, "1e300"},
        {{"--key", "K@30"}, "30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const SpawnResult r = run(with(with({"--load-json", at("times.json")}, c.args),
                                       {"--save-json", at("times.json")}));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(has(r.err, c.args[0] + " " + c.args[1] + ": frame " + c.frame +
                                   " is outside the clip (0 to 29)"))
            << r.err;
        EXPECT_EQ(readText(root / "times.json"), saved);
    }
    ASSERT_EQ(run({"--load-json", at("times.json"), "--set", "Track Threshold=0.5@29",
                   "--save-json", at("times.json")})
                  .status,
              0);
    EXPECT_EQ(run({"--load-json", at("times.json")}).status, 0);
    const Json doc = parseJson(readText(root / "times.json"));
    for (const auto& p : doc["effect"]["params"].items())
        if (p["name"].asString() == "Track Threshold") {
            ASSERT_EQ(p["keys"].items().size(), 1u);
            EXPECT_EQ(p["keys"].items()[0]["frame"].asNumber(), 29);
        }
}

// Standard error carries what a user acts on: without --verbose no
// diagnostic line of the solver or the parameter reader.
TEST_F(RunnerUse, StandardErrorIsQuietUnlessVerbose) {
    const std::vector<std::string> job = {"--frames",       at("clip"), "--press",
                                          "Track Features", "--press",  "Solve Camera"};
    const SpawnResult quiet = run(job);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    std::istringstream lines(quiet.err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.rfind("vantage-run: ", 0) == 0 || line.rfind("  ", 0) == 0) << line;
    for (const char* diagnostic : {"Initialize solve", "=====", "WARNING!", "unknown attributes"})
        EXPECT_FALSE(has(quiet.err, diagnostic)) << diagnostic;
    const SpawnResult verbose = run(with(job, {"--verbose"}));
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_TRUE(has(verbose.err, "Initialize solve:")) << verbose.err;
    EXPECT_FALSE(has(verbose.err, "unknown attributes")) << verbose.err;
}

// On a terminal the progress bar stays where a cancel found it, and the
// lines after it start on a line of their own.
TEST_F(RunnerUse, TheProgressBarKeepsToItsLine) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) for a terminal";
    const std::string command = std::string(KV_VANTAGE_RUN) + " --frames '" + at("clip") +
                                "' --cancel-panel-after 5 --press 'Track Features'";
    const SpawnResult r =
        spawn("/usr/bin/script", {"-qec", command, "/dev/null"}, root / "terminal.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Processing : Tracking Features [")) << r.out;
    EXPECT_FALSE(has(r.out, "100%")) << r.out;
    const std::size_t summary = r.out.find("vantage-run: summary");
    ASSERT_NE(summary, std::string::npos) << r.out;
    ASSERT_GT(summary, 0u);
    EXPECT_EQ(r.out[summary - 1], '\n') << r.out;
}

// --list-params lists every control of the effect with its range; values out
// of range and unknown choices are refused with the range or the choices;
// labels and choices match without regard to case.
TEST_F(RunnerUse, ControlsAreListedAndTheirRangesHeld) {
    const SpawnResult saved = run({"--frames", at("clip"), "--set", "lens distortion=unknown lens",
                                   "--save-json", at("controls.json")});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const SpawnResult list = run({"--load-json", at("controls.json"), "--list-params"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<std::string> rows;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("#", 0) != 0) rows.push_back(line);
    // One row per control of the description (group ends are no controls).
    std::size_t controls = 0;
    const Json doc = parseJson(readText(at("controls.json")));
    for (const auto& p : doc["effect"]["params"].items())
        if (p["type"].asNumber() != PF_Param_GROUP_END) ++controls;
    EXPECT_EQ(rows.size(), controls) << list.out;
    for (const char* row :
         {"\"Number of Features\" | numberFeatures | integer | 0 to 2147483647 | 150 | 150",
          "\"Focal Length\" | knownFocalLength | number | 0 to inf | 50 | 50",
          "\"Lens Distortion\" | lensDistortionType | choice | \"No Lens Distortion\", \"Known "
          "Lens\", \"Refine Known Lens\", \"Unknown Lens\" | \"No Lens Distortion\" | \"Unknown "
          "Lens\"",
          "\"Track Features\" | trackFeatures | button"})
        EXPECT_TRUE(has(list.out, row)) << row << "\n" << list.out;

    const struct {
        const char* set;
        const char* says;
    } refused[] = {
        {"Number of Features=-3", "takes 0 to 2147483647, not -3"},
        {"Number of Features=2.5", "not a whole number"},
        {"knownFocalLength=-5", "takes 0 to inf, not -5"},
        // Two controls carry these labels: neither is picked.
        {"Focal Length=35",
         "--set Focal Length=35: \"Focal Length\" names two controls, knownFocalLength and "
         "myCamFocalLength: give the script name"},
        {"focal length=35",
         "\"focal length\" names two controls, knownFocalLength and "
         "myCamFocalLength"},
        {"Units=inch", "\"Units\" names two controls, filmBackUnits and myCamUnits"},
        {"Focal Length Type=9", "takes a choice from 1 to 5, not 9"},
        {"Lens Distortion=Fisheye",
         "no choice \"Fisheye\"; the choices are \"No Lens Distortion\", \"Known Lens\", "
         "\"Refine Known Lens\", \"Unknown Lens\""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.set);
        const SpawnResult r = run({"--frames", at("clip"), "--set", c.set, "--list-params"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(has(r.err, c.says)) << r.err;
    }
    const SpawnResult loose = run({"--frames", at("clip"), "--set", "CAMERA MOTION=rotation only",
                                   "--set", "focallengthtype=known", "--list-params"});
    ASSERT_EQ(loose.status, 0) << loose.err;
    EXPECT_TRUE(has(loose.out,
                    "| cameraMotion | choice | \"Rotation Only\", \"Free Camera\" | "
                    "\"Free Camera\" | \"Rotation Only\"\n"))
        << loose.out;
    EXPECT_TRUE(has(loose.out, "\"Unknown Constant\" | \"Known\"\n")) << loose.out;
}

// The five tools: usage on --help with status 0, status 2 on a bad command
// line, their defaults or exit statuses stated; track_solve takes a frames
// folder. vantage-run's usage is long: a bad line gets the error and where
// the usage is, not the whole text.
TEST_F(RunnerUse, TheToolsSpeakAlike) {
    const struct {
        const char* program;
        const char* states;
    } tools[] = {{KV_VANTAGE_RUN, "Exit status:"},
                 {KV_TRACK_SOLVE, "default 150"},
                 {KV_RENDER_CLIP, "default 960x540"},
                 {KV_COMPARE_PATH, "Exit status"},
                 {KV_MATTE_TRACKS, "Exit status"}};
    const bool trackSolveBuilt = *KV_TRACK_SOLVE != '\0';
    for (const auto& t : tools) {
        SCOPED_TRACE(t.program);
        if (!*t.program) continue;
        const SpawnResult help = spawn(t.program, {"--help"}, root / "tool.txt");
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("usage", 0) == 0 || help.out.rfind("Usage", 0) == 0, true)
            << help.out;
        EXPECT_TRUE(has(help.out, t.states)) << help.out;
        const SpawnResult bad = spawn(t.program, {"--no-such-option"}, root / "tool.txt");
        EXPECT_EQ(bad.status, 2);
        EXPECT_TRUE(has(bad.err, "sage")) << bad.err;
    }
    const SpawnResult bad = run({"--frames", at("clip"), "--no-such-option"});
    EXPECT_EQ(bad.err,
              "vantage-run: unknown option --no-such-option\n"
              "vantage-run: see vantage-run --help for the usage\n");
    const SpawnResult example =
        spawn("/bin/bash", {KV_EXAMPLE_SCRIPT, "--help"}, root / "tool.txt");
    EXPECT_EQ(example.status, 0);
    EXPECT_TRUE(has(example.out, "default 640x360")) << example.out;
    EXPECT_EQ(spawn("/bin/bash", {KV_EXAMPLE_SCRIPT, "sideways"}, root / "tool.txt").status, 2);

    if (!trackSolveBuilt) GTEST_SKIP() << "track_solve is built with the benchmarks";
    const SpawnResult folder =
        spawn(KV_TRACK_SOLVE, {"--focal", "311.11", at("unpadded")}, root / "track.txt");
    ASSERT_EQ(folder.status, 0) << folder.err;
    const Json doc = parseJson(folder.out);
    EXPECT_FALSE(doc.members().empty());
    EXPECT_FALSE(has(folder.err, "Initialize solve")) << "quiet unless --verbose";
    // Names without one numbered pattern are refused, as vantage-run refuses them.
    fs::create_directories(root / "two-patterns");
    fs::copy_file(root / "unpadded" / "shot_1.png", root / "two-patterns" / "shot_1.png");
    fs::copy_file(root / "unpadded" / "shot_2.png", root / "two-patterns" / "plate_2.png");
    const SpawnResult mixed = spawn(KV_TRACK_SOLVE, {at("two-patterns")}, root / "track.txt");
    EXPECT_EQ(mixed.status, 2);
    EXPECT_TRUE(has(mixed.err, "one pattern")) << mixed.err;
}

// --print-camera=json: per frame the world position, the same as the
// world-space camera compare_path aligns, with the rotation, zoom and focal
// length; the table states its conventions.
TEST_F(RunnerUse, TheCameraListingCanBeHandedOn) {
    const std::string comp = at("camera.json");
    ASSERT_EQ(run(with(with({"--frames", at("clip")}, kJob), {"--save-json", comp})).status, 0);
    const SpawnResult json = run({"--load-json", comp, "--print-camera=json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json doc = parseJson(json.out);
    StandIn::CameraPath world;
    std::string error;
    ASSERT_TRUE(PathCompare::readSolvedPath(comp, world, &error)) << error;
    const auto& frames = doc["frames"].items();
    ASSERT_EQ(frames.size(), world.frames.size());
    ASSERT_EQ(frames.size(), 30u);
    const double filmBack = doc["filmBack"].asNumber();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& f = frames[i];
        EXPECT_EQ(f["frame"].asNumber(), world.frames[i].frame);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(f["position"].items()[a].asNumber(), world.frames[i].world[3][a], 1e-9);
            // Columns of the rotation are the camera's axes in the world.
            for (int b = 0; b < 3; ++b)
                EXPECT_NEAR(f["rotation"].items()[b].items()[a].asNumber(),
                            world.frames[i].world[a][b], 1e-9);
        }
        const double zoom = f["zoom"].asNumber();
        EXPECT_NEAR(f["focalPixels"].asNumber(), zoom, 1e-9);
        EXPECT_NEAR(f["focalMillimetres"].asNumber(), zoom * filmBack / 320, 1e-9);
    }
    EXPECT_NEAR(filmBack, 36, 1e-9);
    for (const char* member : {"axes", "units", "rotationOrder", "layerValues", "world"})
        EXPECT_TRUE(doc["conventions"].has(member)) << member;

    const SpawnResult table = run({"--load-json", comp, "--print-camera"});
    ASSERT_EQ(table.status, 0) << table.err;
    for (const char* words : {"x right, y down", "X, then Y, then Z", "world position"})
        EXPECT_TRUE(has(table.out, words)) << words;
}

// A composition that cannot be loaded says why.
TEST_F(RunnerUse, ACompositionThatCannotBeLoadedSaysWhy) {
    std::ofstream(root / "broken.json") << "{\"composition\": ";
    std::ofstream(root / "other.json") << "{\"something\": 1}";
    const struct {
        std::string file;
        const char* says;
    } cases[] = {
        {at("absent.json"), "no such file"},
        {at("clip"), "it is a folder"},
        {at("broken.json"), "offset"},
        {at("other.json"), "no composition in the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const SpawnResult r = run({"--load-json", c.file});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(has(r.err, "cannot load " + c.file + ": ")) << r.err;
        EXPECT_TRUE(has(r.err, c.says)) << r.err;
    }
}

}  // namespace
}  // namespace Halden::StandIn::Testing
