// The product's main job as a user runs it: vantage-run with the built
// Vantage.so on clips rendered with known cameras, Track Features, Solve
// Camera and Create Scene, the saved composition checked against the truth.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "kvHostJson.h"
#include "kvPathCompare.h"
#include "kvSpawn.h"

namespace Halden::StandIn::Testing {
namespace {

namespace fs = std::filesystem;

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

constexpr int kNumTracks = 45, kOverallError = 51, kRmsErrorPerFrame = 53, kCamTransX = 63,
              kCamFocalLength = 69, kCamFilmBackX = 70, kCamUnits = 76, kHostCameraName = 78,
              kHostCameraParentName = 79, kDataDiskId = 77;

const Json* panel(const Json& doc, const std::string& text) {
    for (const auto& p : doc["run"]["progress"].items())
        if (p["text"].asString() == text) return &p;
    return nullptr;
}

const Json* undoGroup(const Json& doc, const std::string& name) {
    for (const auto& g : doc["run"]["undoGroups"].items())
        if (g["name"].asString() == name) return &g;
    return nullptr;
}

double number(const Json& j, const char* member, int item = 0) {
    const Json& v = j[member];
    return v.type() == Json::Type::Array ? v.items()[item].asNumber() : v.asNumber();
}

class MainJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One folder per process: the suite's tests run as parallel processes.
        root = fs::path(::testing::TempDir()) / ("vantage-main-job-" + std::to_string(getpid()));
        fs::remove_all(root);
        // A longer clip for an interrupt: its job outlasts the signal's delivery.
        const std::tuple<const char*, const char*, const char*> clips[] = {
            {"free", "free", "30"}, {"tripod", "tripod", "30"}, {"long", "free", "90"}};
        for (const auto& [name, path, frames] : clips) {
            const SpawnResult r = spawn(
                KV_RENDER_CLIP,
                {"--path", path, "--frames", frames, "--size", "480x270", (root / name).string()},
                root.string() + "-render.txt");
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    static void TearDownTestSuite() {
        fs::remove_all(root);
        // The renderer's log sits beside the clips' folder.
        removeSpawnLogs(root.string() + "-render.txt");
    }

    SpawnResult run(std::vector<std::string> args, const std::string& interruptOn = std::string()) {
        SpawnOptions options;
        options.interruptOn = interruptOn;
        return spawn(KV_VANTAGE_RUN, args, root / "stderr.txt", options);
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
        const SpawnResult r = run(args);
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
    // The renderer's 35 mm lens, known: thirty frames of a dolly do not fix an
    // unknown focal length well enough for the path to hold to the truth.
    const SpawnResult r =
        run({"--frames", clip("free"), "--set", "focalLengthType=Known", "--set",
             "knownFocalLength=35", "--press", "Track Features", "--press", "Solve Camera",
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

    // The panels and the solve's message as the run record keeps them.
    const Json* tracking = panel(doc, "Processing : Tracking Features");
    ASSERT_TRUE(tracking);
    std::vector<double> bar;
    for (const auto& v : (*tracking)["bar"].items()) bar.push_back(v.asNumber());
    ASSERT_FALSE(bar.empty());
    for (double mark : {0.45, 0.9})
        EXPECT_TRUE(std::any_of(bar.begin(), bar.end(), [&](double v) {
            return std::fabs(v - mark) < 1e-6;
        })) << mark;
    EXPECT_DOUBLE_EQ(bar.back(), 1.0);
    const Json* solving = panel(doc, "Processing : Calculating Camera Parameters");
    ASSERT_TRUE(solving);
    EXPECT_DOUBLE_EQ((*solving)["bar"].items().back().asNumber(), 1.0);
    bool solvedMessage = false;
    for (const auto& a : doc["run"]["alerts"].items())
        if (a["text"].asString().rfind("Solved.", 0) == 0) {
            solvedMessage = true;
            EXPECT_EQ(a["title"].asString(), "Halden - Vantage");
        }
    EXPECT_TRUE(solvedMessage);

    // The camera sub-parameters, keyed at every solved frame in one undo group.
    const Json* cameraData = undoGroup(doc, "Camera Data Key");
    ASSERT_TRUE(cameraData);
    for (int id = kCamTransX; id <= kCamUnits; ++id) {
        const Json* p = control(doc, id);
        ASSERT_TRUE(p) << id;
        EXPECT_EQ((*p)["keys"].items().size(), 30u) << (*p)["name"].asString();
        std::size_t inGroup = 0;
        for (const auto& k : (*cameraData)["keysAdded"].items())
            if (k["param"].asNumber() == (*p)["index"].asNumber()) ++inGroup;
        EXPECT_EQ(inGroup, 30u) << (*p)["name"].asString();
    }

    // The scene: the camera under its null, both timed as the footage layer.
    const Json* footage = layerOfKind(doc, "footage");
    ASSERT_TRUE(footage);
    EXPECT_EQ((*camera)["name"].asString(), "Vantage-Camera(1)");
    EXPECT_EQ((*parent)["name"].asString(), "Vantage-NullObject(1)");
    EXPECT_TRUE(int((*parent)["flags"].asNumber()) & AEGP_LayerFlag_LAYER_IS_3D);
    for (const Json* l : {camera, parent})
        for (const char* t : {"offset", "inPoint", "duration"})
            EXPECT_EQ((*l)[t].asNumber(), (*footage)[t].asNumber()) << (*l)["name"].asString() << t;
    for (const auto& st : (*parent)["streams"].items())
        if (st["stream"].asNumber() == AEGP_LayerStream_POSITION) {
            EXPECT_DOUBLE_EQ(number(st, "value", 0), 240);
            EXPECT_DOUBLE_EQ(number(st, "value", 1), 135);
            EXPECT_DOUBLE_EQ(number(st, "value", 2), 0);
        }
    for (int rotation : {AEGP_LayerStream_ROTATE_X, AEGP_LayerStream_ROTATE_Z})
        EXPECT_EQ(streamKeys(*camera, rotation), 30u);
    EXPECT_EQ((*control(doc, kHostCameraName))["text"].asString(), "Vantage-Camera(1)");
    EXPECT_EQ((*control(doc, kHostCameraParentName))["text"].asString(), "Vantage-NullObject(1)");
    // Zoom W · par · f / film back at each zoom key's frame; film size film back · 72 / 25.4.
    const Json& focal = (*control(doc, kCamFocalLength))["keys"];
    const Json& back = (*control(doc, kCamFilmBackX))["keys"];
    ASSERT_EQ(focal.items().size(), back.items().size());
    std::size_t zoomKeys = 0;
    for (const auto& st : (*camera)["streams"].items()) {
        if (st["stream"].asNumber() != AEGP_LayerStream_ZOOM) continue;
        // A constant focal length is the zoom's value, unkeyed.
        if (st["keys"].items().empty()) {
            const double expected =
                480 * number(focal.items()[0], "value") / number(back.items()[0], "value");
            EXPECT_NEAR(number(st, "value", 0), expected, 1e-4 * expected);
            ++zoomKeys;
        }
        for (const auto& z : st["keys"].items())
            for (std::size_t k = 0; k < focal.items().size(); ++k) {
                if (number(focal.items()[k], "frame") != number(z, "frame")) continue;
                const double expected =
                    480 * number(focal.items()[k], "value") / number(back.items()[k], "value");
                EXPECT_NEAR(number(z, "value"), expected, 1e-4 * expected) << k;
                ++zoomKeys;
            }
    }
    EXPECT_GT(zoomKeys, 0u);
    EXPECT_NEAR((*camera)["filmSize"].asNumber(), number(back.items()[0], "value") * 72 / 25.4,
                1e-4);
    const Json* hostCamera = undoGroup(doc, "Key Host Camera");
    ASSERT_TRUE(hostCamera);
    std::size_t cameraKeys = 0;
    for (const auto& k : (*hostCamera)["keysAdded"].items())
        if (k["layer"].asNumber() == (*camera)["id"].asNumber()) ++cameraKeys;
    EXPECT_GE(cameraKeys, 4 * 30u);  // Position and three rotations per frame, and zoom

    // Create Scene again reuses both layers and keys the same frames.
    const SpawnResult again = run({"--load-json", out("free.json"), "--press", "Create Scene",
                                   "--save-json", out("again.json")});
    ASSERT_EQ(again.status, 0) << again.err;
    const Json redo = loadJson(out("again.json"));
    ASSERT_EQ(redo["composition"]["layers"].items().size(),
              doc["composition"]["layers"].items().size());
    for (std::size_t i = 0; i < doc["composition"]["layers"].items().size(); ++i) {
        const Json& a = doc["composition"]["layers"].items()[i];
        const Json& b = redo["composition"]["layers"].items()[i];
        EXPECT_EQ(a["name"], b["name"]);
        for (int st = 0; st < AEGP_LayerStream_COUNT; ++st)
            EXPECT_EQ(streamKeys(a, st), streamKeys(b, st)) << a["name"].asString() << st;
    }

    // Answered No, Track Features leaves the solved scene alone.
    const SpawnResult declined = run({"--load-json", out("free.json"), "--answer", "no", "--press",
                                      "Track Features", "--save-json", out("declined.json")});
    ASSERT_EQ(declined.status, 0) << declined.err;
    const Json kept = loadJson(out("declined.json"));
    ASSERT_EQ(kept["run"]["alerts"].items().size(), 1u);
    EXPECT_EQ(kept["run"]["alerts"].items()[0]["answer"].asNumber(), 2);
    EXPECT_EQ((*control(kept, kCamTransX))["keys"].items().size(), 30u);
    EXPECT_EQ(panel(kept, "Processing : Tracking Features"), nullptr);
}

// Short free clips with the default unknown constant focal length: the
// auto-calibration of their few keyframes can leave the focal length a
// quarter off, and the last adjustment must bring it back, not stop on the
// way (it stopped 6 to 13 % off on these).
TEST_F(MainJob, AShortFreeClipFindsItsFocalLength) {
    const std::tuple<const char*, const char*, const char*> clips[] = {
        {"short-960x540", "40", "960x540"}, {"short-640x360", "40", "640x360"}};
    for (const auto& [name, frames, size] : clips) {
        SCOPED_TRACE(name);
        const SpawnResult rendered =
            spawn(KV_RENDER_CLIP, {"--frames", frames, "--size", size, clip(name)},
                  root.string() + "-render.txt");
        ASSERT_EQ(rendered.status, 0) << rendered.err;
        const std::string saved = out(name) + std::string(".json");
        const SpawnResult r =
            run({"--frames", clip(name), "--press", "Track Features", "--press", "Solve Camera",
                 "--press", "Create Scene", "--save-json", saved});
        SKIP_WHILE_UNBUILT(r);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto e = compareWithTruth(saved, clip(name));
        EXPECT_LT(e.focalMax, 1.0);
        EXPECT_LT(e.rotationMean, 0.05);
        EXPECT_LT(e.centreRms, 0.05);
    }
}

// An older host with Render During Analysis on: tracking runs one frame per
// render, forwards and back, with no panel; the solve then has every frame.
// Solve Camera tells the user through its message alone: the standard error
// stream holds vantage-run's summary and nothing of the libraries, unless
// --verbose asks for their diagnostic lines, which then do appear.
TEST_F(MainJob, SolveCameraWritesNothingToStandardErrorUnlessVerbose) {
    const SpawnResult tracked = run({"--frames", clip("free"), "--press", "Track Features",
                                     "--save-json", out("quiet-tracked.json")});
    SKIP_WHILE_UNBUILT(tracked);
    ASSERT_EQ(tracked.status, 0) << tracked.err;
    // The lines that are not vantage-run's summary (its heading and its
    // indented lines).
    auto foreign = [](const std::string& err) {
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);)
            if (line != "vantage-run: summary" && line.rfind("  ", 0) != 0) lines.push_back(line);
        return lines;
    };
    for (const bool verbose : {false, true}) {
        std::vector<std::string> args{"--load-json", out("quiet-tracked.json"), "--press",
                                      "Solve Camera"};
        if (verbose) args.push_back("--verbose");
        const SpawnResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("  solved cameras: 30"), std::string::npos) << r.err;
        EXPECT_EQ(foreign(r.err).empty(), !verbose) << r.err;
    }
}

TEST_F(MainJob, RenderDrivenTrackingRunsThroughTheRange) {
    const SpawnResult r = run({"--frames", clip("free"), "--version", "13.8", "--set",
                               "Render During Analysis=true", "--press", "Track Features",
                               "--press", "Solve Camera", "--save-json", out("rendered.json")});
    SKIP_WHILE_UNBUILT(r);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json doc = loadJson(out("rendered.json"));
    EXPECT_EQ(panel(doc, "Processing : Tracking Features"), nullptr);
    EXPECT_EQ((*control(doc, kCamTransX))["keys"].items().size(), 30u);
}

// A window at half resolution: Track Features asks first; Yes tracks the
// half-size frames, No leaves the clip untracked.
TEST_F(MainJob, TrackingAtHalfResolutionAsksFirst) {
    for (const char* answer : {"yes", "no"}) {
        SCOPED_TRACE(answer);
        const SpawnResult r =
            run({"--frames", clip("free"), "--set", "Analysis Range=Specified Range", "--set",
                 "Analysis Stop=5", "--downsample", "2", "--answer", answer, "--press",
                 "Track Features", "--save-json", out("half.json")});
        SKIP_WHILE_UNBUILT(r);
        ASSERT_EQ(r.status, 0) << r.err;
        const Json doc = loadJson(out("half.json"));
        bool asked = false;
        // The host's alert wraps the effect's lines.
        for (const auto& a : doc["run"]["alerts"].items())
            asked = asked ||
                    (a["text"].asString().rfind("Warning!\n", 0) == 0 &&
                     a["text"].asString().find("track at full resolution") != std::string::npos);
        EXPECT_TRUE(asked);
        const bool tracked = r.err.find("  tracks: none") == std::string::npos &&
                             r.err.find("  tracks: ") != std::string::npos;
        EXPECT_EQ(tracked, std::string(answer) == "yes") << r.err;
    }
}

TEST_F(MainJob, ATripodClipSolvesRotationOnly) {
    const SpawnResult r = run({"--frames", clip("tripod"), "--set", "cameraMotion=Rotation Only",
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

// A footage cache of a few frames re-reads what it evicted: the whole job
// keys the same camera and keeps the same tracks and solve as with the clip
// held whole.
TEST_F(MainJob, ASmallFootageCacheGivesTheSameCamera) {
    std::string camera[2], data[2];
    const char* cacheMb[] = {"1", "1024"};
    for (int i = 0; i < 2; ++i) {
        const std::string saved = out(i ? "cache-whole.json" : "cache-small.json");
        const SpawnResult r =
            run({"--frames", clip("free"), "--cache-mb", cacheMb[i], "--press", "Track Features",
                 "--press", "Solve Camera", "--press", "Create Scene", "--save-json", saved});
        SKIP_WHILE_UNBUILT(r);
        ASSERT_EQ(r.status, 0) << r.err;
        const SpawnResult printed = run({"--load-json", saved, "--print-camera"});
        ASSERT_EQ(printed.status, 0) << printed.err;
        camera[i] = printed.out;
        const Json doc = loadJson(saved);
        const Json* p = control(doc, kDataDiskId);
        ASSERT_TRUE(p);
        data[i] = (*p)["text"].asString();
    }
    EXPECT_FALSE(camera[0].empty());
    EXPECT_EQ(camera[0], camera[1]);
    EXPECT_GT(data[0].size(), 1000u);
    EXPECT_EQ(data[0], data[1]);
}

// A cancelled Track Features keeps the frames tracked so far; the saved
// composition loads back and Solve Camera goes on from it.
TEST_F(MainJob, ACancelledTrackIsSavedAndSolvedLater) {
    const SpawnResult r =
        run({"--frames", clip("free"), "--press", "Track Features", "--cancel-panel-after", "20",
             "--press", "Solve Camera", "--save-json", out("part.json")});
    SKIP_WHILE_UNBUILT(r);
    ASSERT_EQ(r.status, 0) << r.err;
    Json part = loadJson(out("part.json"));
    const Json* tracking = panel(part, "Processing : Tracking Features");
    ASSERT_TRUE(tracking);
    EXPECT_TRUE((*tracking)["cancelled"].asBool());
    // The current time stays on the last frame tracked, inside the clip.
    const double now = part["composition"]["currentTime"].asNumber() /
                       part["composition"]["frameDuration"].asNumber();
    EXPECT_GT(now, 0);
    EXPECT_LT(now, 29);

    const SpawnResult solve = run({"--load-json", out("part.json"), "--press", "Solve Camera",
                                   "--save-json", out("solved.json")});
    ASSERT_EQ(solve.status, 0) << solve.err;
    Json solved = loadJson(out("solved.json"));
    EXPECT_GT((*control(solved, kCamTransX))["keys"].items().size(), 0u);

    // Ctrl-C in the middle of the job: what was done is saved, the rest
    // skipped, and the run ends as an interrupted program does. The signal
    // comes once the tracking's progress shows, however loaded the machine.
    const SpawnResult interrupted =
        run({"--frames", clip("long"), "--press", "Track Features", "--press", "Solve Camera",
             "--press", "Create Scene", "--save-json", out("interrupted.json")},
            "Processing : Tracking Features [");
    EXPECT_EQ(interrupted.status, 130) << interrupted.err;
    const Json doc = loadJson(out("interrupted.json"));
    EXPECT_EQ(layerOfKind(doc, "camera"), nullptr) << interrupted.err;
    EXPECT_NE(interrupted.err.find("cancelled"), std::string::npos) << interrupted.err;
    EXPECT_EQ(
        run({"--load-json", out("interrupted.json"), "--save-json", out("again.json")}).status, 0);
}

}  // namespace
}  // namespace Halden::StandIn::Testing
