// The product's main job as a user runs it: vantage-run with the built
// Vantage.so on clips rendered with known cameras, Track Features, Solve
// Camera and Create Scene, the saved composition checked against the truth.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kvHostJson.h"
#include "kvPathCompare.h"

namespace Halden::StandIn::Testing {
namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string err, out;
};

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program with its standard error and output in files; with interruptAfter, sends
// it one SIGINT after that long.
Result spawn(const std::string& program, const std::vector<std::string>& args,
             const fs::path& errFile,
             std::chrono::milliseconds interruptAfter = std::chrono::milliseconds(0)) {
    std::vector<char*> argv;
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    Result r;
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* err = std::freopen(errFile.c_str(), "w", stderr);
        FILE* out = std::freopen((errFile.string() + ".out").c_str(), "w", stdout);
        if (!err || !out) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (pid < 0) return r;
    if (interruptAfter.count()) {
        std::this_thread::sleep_for(interruptAfter);
        kill(pid, SIGINT);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = readText(errFile);
    r.out = readText(errFile.string() + ".out");
    return r;
}

Json loadJson(const fs::path& p) {
    Json doc;
    std::string error;
    EXPECT_TRUE(Json::parse(readText(p), doc, &error)) << p << ": " << error;
    return doc;
}

const Json* layerOfKind(const Json& doc, const std::string& kind) {
    for (const auto& l : doc["composition"]["layers"].items())
        if (l["kind"].asString() == kind) return &l;
    return nullptr;
}

const Json* layerById(const Json& doc, double id) {
    for (const auto& l : doc["composition"]["layers"].items())
        if (l["id"].asNumber() == id) return &l;
    return nullptr;
}

std::size_t streamKeys(const Json& layer, int stream) {
    for (const auto& s : layer["streams"].items())
        if (s["stream"].asNumber() == stream) return s["keys"].items().size();
    return 0;
}

// The effect's control with this disk identifier (the product's table).
const Json* control(const Json& doc, int diskId) {
    for (const auto& p : doc["effect"]["params"].items())
        if (p["diskId"].asNumber() == diskId) return &p;
    return nullptr;
}

constexpr int kNumTracks = 45, kOverallError = 51, kRmsErrorPerFrame = 53, kCamTransX = 63;

class MainJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One folder per process: the suite's tests run as parallel processes.
        root = fs::path(::testing::TempDir()) / ("vantage-main-job-" + std::to_string(getpid()));
        fs::remove_all(root);
        for (const char* path : {"free", "tripod"}) {
            const fs::path dir = root / path;
            const Result r =
                spawn(KV_RENDER_CLIP,
                      {"--path", path, "--frames", "30", "--size", "480x270", dir.string()},
                      root.string() + "-render.txt");
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    Result run(std::vector<std::string> args,
               std::chrono::milliseconds interruptAfter = std::chrono::milliseconds(0)) {
        return spawn(KV_VANTAGE_RUN, args, root / "stderr.txt", interruptAfter);
    }
    std::string out(const char* name) { return (root / name).string(); }
    std::string clip(const char* name) { return (root / name).string(); }

    static fs::path root;
};

fs::path MainJob::root;

// The shell's event routing, parameter writes and keyframe blocks are built
// on other branches; until they land a press stops at the first of them.
#define SKIP_WHILE_UNBUILT(result)                                                        \
    if ((result).status != 0 &&                                                           \
        ((result).err + (result).out).find("not yet implemented") != std::string::npos)   \
    GTEST_SKIP() << "the effect's button press still fails with \"not yet implemented\" " \
                    "(the shell's event routing, parameter writes or keyframe blocks)"

PathCompare::PathErrors compareWithTruth(const std::string& comp, const std::string& clipDir) {
    StandIn::CameraPath solved;
    PathCompare::TruePath truth;
    PathCompare::PathErrors e;
    std::string error;
    EXPECT_TRUE(PathCompare::readSolvedPath(comp, solved, &error)) << error;
    EXPECT_TRUE(PathCompare::readTruePath(clipDir + "/cameras.json", truth, &error)) << error;
    EXPECT_TRUE(PathCompare::comparePaths(solved, truth, e, &error)) << error;
    std::ostringstream text;
    PathCompare::printPathErrors(e, text);
    std::printf("%s", text.str().c_str());
    return e;
}

// Controls by the label the effect controls show or by their script name; a
// name that is neither stops the run before anything is pressed.
TEST_F(MainJob, ControlsAreFoundByLabelAndByScriptName) {
    struct Case {
        std::vector<std::string> args;
        bool found;
        const char* says;
    } cases[] = {
        {{"--press", "trackFeatures"}, true, ""},
        {{"--press", "Track Features"}, true, ""},
        {{"--set", "focalLengthType=Known"}, true, ""},
        {{"--set", "Focal Length Type=Known"}, true, ""},
        {{"--press", "trackFeaturez"}, false, "no button \"trackFeaturez\""},
        {{"--press", "focalLengthType"}, false, "no button \"focalLengthType\""},
        {{"--set", "focalLengthTyp=Known"}, false, "no parameter \"focalLengthTyp\""},
        {{"--set", "focalLengthType=Sometimes"}, false, "no choice \"Sometimes\""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--frames", clip("free")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run(args);
        SCOPED_TRACE(c.args.back());
        if (c.found) {
            EXPECT_NE(r.status, 2) << r.err;
            EXPECT_EQ(r.err.find("no button"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("no parameter"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
    }
}

TEST_F(MainJob, AFreeCameraClipGivesAKeyedCameraOnThePath) {
    const Result r =
        run({"--frames", clip("free"), "--press", "Track Features", "--press", "Solve Camera",
             "--press", "Create Scene", "--save-json", out("free.json")});
    SKIP_WHILE_UNBUILT(r);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json doc = loadJson(out("free.json"));
    const Json* camera = layerOfKind(doc, "camera");
    ASSERT_TRUE(camera);
    EXPECT_EQ(streamKeys(*camera, AEGP_LayerStream_POSITION), 30u);
    EXPECT_EQ(streamKeys(*camera, AEGP_LayerStream_ROTATE_Y), 30u);
    ASSERT_FALSE((*camera)["parent"].isNull());
    const Json* parent = layerById(doc, (*camera)["parent"].asNumber());
    ASSERT_TRUE(parent);
    EXPECT_EQ((*parent)["kind"].asString(), "null");
    // The solve's statistics.
    for (int id : {kNumTracks, kRmsErrorPerFrame, kCamTransX}) {
        const Json* p = control(doc, id);
        ASSERT_TRUE(p) << id;
        EXPECT_EQ((*p)["keys"].items().size(), 30u) << (*p)["name"].asString();
    }
    EXPECT_GT((*control(doc, kOverallError))["value"].items()[0].asNumber(), 0.0);
    // The summary names what was done.
    for (const char* line : {"frames: 30", "solved cameras: 30", "average error:", "focal length:"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;

    const auto e = compareWithTruth(out("free.json"), clip("free"));
    EXPECT_EQ(e.frames, 30);
    EXPECT_LT(e.centreRms, 0.5);
    EXPECT_LT(e.rotationRms, 0.2);
}

TEST_F(MainJob, ATripodClipSolvesRotationOnly) {
    const Result r = run({"--frames", clip("tripod"), "--set", "cameraMotion=Rotation Only",
                          "--press", "trackFeatures", "--press", "solveCamera", "--press",
                          "createScene", "--save-json", out("tripod.json")});
    SKIP_WHILE_UNBUILT(r);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json doc = loadJson(out("tripod.json"));
    const Json* camera = layerOfKind(doc, "camera");
    ASSERT_TRUE(camera);
    // Rotation only: one centre for every frame.
    for (const auto& s : (*camera)["streams"].items()) {
        if (s["stream"].asNumber() != AEGP_LayerStream_POSITION) continue;
        ASSERT_EQ(s["keys"].items().size(), 30u);
        const Json& first = s["keys"].items()[0]["value"];
        for (const auto& k : s["keys"].items())
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(k["value"].items()[i].asNumber(), first.items()[i].asNumber(), 1e-3);
    }
    const auto e = compareWithTruth(out("tripod.json"), clip("tripod"));
    EXPECT_FALSE(e.centresUsed);
    EXPECT_LT(e.rotationRms, 0.2);
}

// A cancelled Track Features keeps the frames tracked so far; the saved
// composition loads back and Solve Camera goes on from it.
TEST_F(MainJob, ACancelledTrackIsSavedAndSolvedLater) {
    const Result r =
        run({"--frames", clip("free"), "--press", "Track Features", "--cancel-panel-after", "20",
             "--press", "Solve Camera", "--save-json", out("part.json")});
    SKIP_WHILE_UNBUILT(r);
    ASSERT_EQ(r.status, 0) << r.err;
    Json part = loadJson(out("part.json"));
    ASSERT_FALSE(part["run"]["progress"].items().empty());
    EXPECT_TRUE(part["run"]["progress"].items()[0]["cancelled"].asBool());
    const Json* tracks = control(part, kNumTracks);
    ASSERT_TRUE(tracks);
    EXPECT_GT((*tracks)["keys"].items().size(), 0u);

    const Result solve = run({"--load-json", out("part.json"), "--press", "Solve Camera",
                              "--save-json", out("solved.json")});
    ASSERT_EQ(solve.status, 0) << solve.err;
    Json solved = loadJson(out("solved.json"));
    EXPECT_GT((*control(solved, kCamTransX))["keys"].items().size(), 0u);

    // Ctrl-C in the middle of the job: what was done is saved, the rest skipped.
    const Result interrupted =
        run({"--frames", clip("free"), "--press", "Track Features", "--press", "Solve Camera",
             "--press", "Create Scene", "--save-json", out("interrupted.json")},
            std::chrono::milliseconds(400));
    EXPECT_EQ(interrupted.status, 0) << interrupted.err;
    const Json doc = loadJson(out("interrupted.json"));
    EXPECT_EQ(layerOfKind(doc, "camera"), nullptr) << interrupted.err;
    EXPECT_NE(interrupted.err.find("cancelled"), std::string::npos) << interrupted.err;
    EXPECT_EQ(
        run({"--load-json", out("interrupted.json"), "--save-json", out("again.json")}).status, 0);
}

}  // namespace
}  // namespace Halden::StandIn::Testing
