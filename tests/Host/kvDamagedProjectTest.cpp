// Projects as they turn up in real life, through vantage-run with the built
// Vantage.so: clean-up before any solve, a damaged analysis, a cancelled
// track, a low layer, a hand-edited file. No edit may be lost, no camera
// destroyed and no failure reported as success.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kvFeature.h"
#include "kvHostJson.h"
#include "kvMultiViewCamera.h"
#include "kvPoint3D.h"
#include "kvSceneArchive.h"
#include "kvSpawn.h"

namespace Halden::StandIn::Testing {
namespace {

namespace fs = std::filesystem;

// The shell prints its error reports on standard output: both in one file.
SpawnOptions outputWithErrors() {
    SpawnOptions options;
    options.outputWithErrors = true;
    return options;
}
const SpawnOptions kOutputWithErrors = outputWithErrors();

Json loadJson(const fs::path& p) {
    Json doc;
    std::string error;
    EXPECT_TRUE(Json::parse(readText(p), doc, &error)) << p << ": " << error;
    return doc;
}

void saveJson(const Json& doc, const fs::path& p) {
    std::ofstream(p, std::ios::binary) << doc.dump();
}

constexpr int kOverallError = 51, kCamTransX = 63, kSerialData = 77;

Json* control(Json& doc, int diskId) {
    for (auto& p : doc.member("effect").member("params").items())
        if (p["diskId"].asNumber() == diskId) return &p;
    return nullptr;
}

const Json* layerOfKind(const Json& doc, const std::string& kind) {
    for (const auto& l : doc["composition"]["layers"].items())
        if (l["kind"].asString() == kind) return &l;
    return nullptr;
}

std::size_t countOf(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

// The analysis archive as the loader reads it: the flat form {length, bytes}.
std::string archiveOf(Json& doc) {
    std::vector<uint8_t> flat;
    const Json* p = control(doc, kSerialData);
    EXPECT_TRUE(p && base64Decode((*p)["flat"].asString(), flat));
    if (flat.size() < 8) return std::string();
    return std::string(flat.begin() + 8, flat.end());
}

void setArchive(Json& doc, const std::string& text) {
    ASSERT_TRUE(control(doc, kSerialData));
    std::vector<uint8_t> flat(8 + text.size());
    const std::uint64_t n = text.size();
    std::memcpy(flat.data(), &n, 8);
    std::memcpy(flat.data() + 8, text.data(), text.size());
    Json& p = *control(doc, kSerialData);
    p.set("flat", base64Encode(flat));
    p.set("text", text);
}

class DamagedProject : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = fs::path(::testing::TempDir()) / ("vantage-damaged-" + std::to_string(getpid()));
        fs::remove_all(root);
        for (const auto& [name, size] : {std::pair{"free", "480x270"}, {"low", "320x180"}}) {
            const SpawnResult r =
                spawn(KV_RENDER_CLIP,
                      {"--path", "free", "--frames", "30", "--size", size, (root / name).string()},
                      root.string() + "-render.txt", kOutputWithErrors);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        // A tracked composition and a solved one with its scene, made once.
        ASSERT_EQ(run({"--frames", clip("free"), "--press", "Track Features", "--save-json",
                       file("tracked.json")})
                      .status,
                  0);
        ASSERT_EQ(run({"--load-json", file("tracked.json"), "--press", "Solve Camera", "--press",
                       "Create Scene", "--save-json", file("scene.json")})
                      .status,
                  0);
    }
    static void TearDownTestSuite() {
        fs::remove_all(root);
        // The renderer's log sits beside the clips' folder.
        removeSpawnLogs(root.string() + "-render.txt");
    }

    static SpawnResult run(std::vector<std::string> args) {
        return spawn(KV_VANTAGE_RUN, args, root / ("stderr-" + std::to_string(++runs) + ".txt"),
                     kOutputWithErrors);
    }
    static std::string clip(const char* name) { return (root / name).string(); }
    static std::string file(const char* name) { return (root / name).string(); }

    static fs::path root;
    static int runs;
};

fs::path DamagedProject::root;
int DamagedProject::runs = 0;

// Delete Rejected before any solve, and Delete Rejected then Refresh Stats
// once every track is gone: the statistics read as nothing solved, the
// clean-up is saved, no error.
TEST_F(DamagedProject, CleanUpWithoutSolvedPointsIsSaved) {
    const SpawnResult direct =
        run({"--frames", clip("free"), "--press", "Track Features", "--press", "Delete Rejected",
             "--save-json", file("rejected.json")});
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(direct.err.find("bad value"), std::string::npos) << direct.err;

    struct Case {
        const char* name;
        const char* from;
        std::vector<std::string> extra;
    } cases[] = {
        {"unsolved, some tracks rejected", "tracked.json", {}},
        {"solved, every track rejected, then R", "scene.json", {"--key", "R@5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json before = loadJson(file(c.from));
        std::vector<std::string> args{
            "--load-json",
            file(c.from),
            "--set",
            std::string("Threshold-Track-Lifetime-Min=") + (c.extra.empty() ? "20" : "1000"),
            "--press",
            "Delete Rejected"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {"--save-json", file("cleaned.json")});
        const SpawnResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("bad value"), std::string::npos) << r.err;
        Json after = loadJson(file("cleaned.json"));
        const Json* overall = control(after, kOverallError);
        ASSERT_TRUE(overall && !(*overall)["value"].items().empty());
        EXPECT_EQ((*overall)["value"].items()[0].asNumber(), 0.0);
        // Fewer tracks in the saved analysis than before the clean-up.
        EXPECT_LT(archiveOf(after).size(), archiveOf(before).size());
    }
}

// Delete Rejected on an effect whose analysis could not be read: told once,
// the stored bytes kept.
TEST_F(DamagedProject, CleanUpOnAnUnreadableAnalysisKeepsTheStoredBytes) {
    Json doc = loadJson(file("tracked.json"));
    std::string text = archiveOf(doc);
    const std::size_t at = text.find("serialization::archive");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 22, "serialization::garbage");
    setArchive(doc, text);
    saveJson(doc, file("unreadable.json"));
    const SpawnResult r = run({"--load-json", file("unreadable.json"), "--press", "Delete Rejected",
                               "--press", "Delete Rejected", "--save-json", file("still.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    Json after = loadJson(file("still.json"));
    EXPECT_EQ(archiveOf(after), text);
    EXPECT_EQ(countOf(r.err, "could not be read ("), 1u) << r.err;
}

// Sequence data on an older host whose archive does not read: reported once,
// written back unchanged by the next save.
TEST_F(DamagedProject, UnreadableSequenceDataIsKeptOnAnOlderHost) {
    ASSERT_EQ(run({"--frames", clip("free"), "--version", "13.8", "--press", "Track Features",
                   "--save-json", file("old.json")})
                  .status,
              0);
    Json doc = loadJson(file("old.json"));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(base64Decode(doc["effect"]["sequence"].asString(), bytes));
    std::string block(bytes.begin(), bytes.end());
    const std::size_t at = block.find("serialization::archive");
    ASSERT_NE(at, std::string::npos);
    block.replace(at, 22, "serialization::garbage");
    const std::string damaged = base64Encode(std::vector<uint8_t>(block.begin(), block.end()));
    doc.member("effect").set("sequence", damaged);
    saveJson(doc, file("old-damaged.json"));

    const SpawnResult r =
        run({"--load-json", file("old-damaged.json"), "--version", "13.8", "--press",
             "Delete Rejected", "--set", "Display=2", "--save-json", file("old-saved.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(countOf(r.err, "could not be read ("), 1u) << r.err;
    Json after = loadJson(file("old-saved.json"));
    EXPECT_EQ(after["effect"]["sequence"].asString(), damaged);
}

// A non-finite scene transform in the stored analysis: Create Scene refuses
// with a message and the camera layer keeps its keys.
TEST_F(DamagedProject, CreateSceneOnADamagedSolveKeepsTheCamera) {
    Json doc = loadJson(file("scene.json"));
    std::string text = archiveOf(doc);
    const std::string identity = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";
    const std::size_t at = text.rfind(identity);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 1, "nan");
    setArchive(doc, text);
    saveJson(doc, file("nan.json"));
    const SpawnResult r = run({"--load-json", file("nan.json"), "--press", "Create Scene",
                               "--save-json", file("nan-after.json")});
    EXPECT_NE(r.err.find("The solve is damaged; solve the camera again."), std::string::npos)
        << r.err;
    Json after = loadJson(file("nan-after.json"));
    ASSERT_TRUE(layerOfKind(after, "camera"));
    EXPECT_EQ(*layerOfKind(after, "camera"), *layerOfKind(doc, "camera"));
    EXPECT_EQ((*control(after, kCamTransX))["keys"], (*control(doc, kCamTransX))["keys"]);
}

// After a cancelled track and a solve of the part tracked, only the solved
// frames carry the camera; the frames the track never reached are no
// analysed frames left unsolved.
TEST_F(DamagedProject, CreateSceneKeysOnlySolvedFrames) {
    const SpawnResult r = run({"--frames", clip("free"), "--press", "Track Features",
                               "--cancel-panel-after", "12", "--press", "Solve Camera", "--press",
                               "Create Scene", "--save-json", file("part.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc = loadJson(file("part.json"));
    const Json* camera = layerOfKind(doc, "camera");
    ASSERT_TRUE(camera);
    std::size_t positionKeys = 0;
    for (const auto& s : (*camera)["streams"].items())
        positionKeys = std::max(positionKeys, s["keys"].items().size());
    const std::size_t solved = (*control(doc, kCamTransX))["keys"].items().size();
    EXPECT_GT(solved, 0u);
    EXPECT_LT(solved, 30u) << "the track was cancelled part way";
    EXPECT_EQ(positionKeys, solved);
    EXPECT_EQ(r.err.find("of the 30 analysed frames"), std::string::npos) << r.err;
}

// A drag in the composition window around one solved point: the press
// where no marker takes it, the band holding that point and no other marker.
struct PointDrag {
    int x0, y0, x1, y1;
    const MultiView::Point3D* point;
};

// Picks the drag from the solve at one frame, so that it holds a point
// wherever the tracks fall. The window shows the layer pixel for pixel with
// y down, the features are y up; a press within the hit tolerance (10
// pixels) of a marker would take that marker instead of starting the band.
bool dragAroundOnePoint(const MultiView::Camera& camera, int width, int height, PointDrag& out) {
    struct Spot {
        double x, y;
        const MultiView::Point3D* point;
    };
    // Every feature, shown or not: the band selects hidden markers too.
    std::vector<Spot> spots;
    for (const MultiView::Feature* f : camera.features)
        if (MultiView::isFinite(f->position))
            spots.push_back({double(f->position.x), double(height) - double(f->position.y),
                             f->point3D() && f->point3D()->solved ? f->point3D() : nullptr});
    // A press `clear` pixels to one side of the point along an axis it
    // moves on, just short of it otherwise; the release just past it.
    const int clear = 16, slack = 2;
    const auto press = [&](int k, int side) {
        return side < 0 ? k - clear : side > 0 ? k + 1 + clear : k - slack;
    };
    const auto release = [&](int k, int side) { return side > 0 ? k - slack : k + 1 + slack; };
    for (const Spot& c : spots) {
        if (!c.point) continue;
        const int cx = int(std::floor(c.x)), cy = int(std::floor(c.y));
        // The press left, right, above, below or diagonal of the point.
        for (const auto& [dx, dy] :
             {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}}) {
            PointDrag d{press(cx, dx), press(cy, dy), release(cx, dx), release(cy, dy), c.point};
            // Inside the window and off the menu button at its bottom left.
            if (d.x0 < 2 || d.x0 > width - 3 || d.y0 < 2 || d.y0 > height - 3 ||
                (d.x0 < 150 && d.y0 > height - 30))
                continue;
            const double bx0 = std::min(d.x0, d.x1), bx1 = std::max(d.x0, d.x1);
            const double by0 = std::min(d.y0, d.y1), by1 = std::max(d.y0, d.y1);
            bool ok = true;
            for (const Spot& o : spots) {
                if (std::max(std::fabs(o.x - d.x0), std::fabs(o.y - d.y0)) < clear - 1) ok = false;
                if (&o != &c && o.x > bx0 - 1.5 && o.x < bx1 + 1.5 && o.y > by0 - 1.5 &&
                    o.y < by1 + 1.5)
                    ok = false;
                if (!ok) break;
            }
            if (ok) {
                out = d;
                return true;
            }
        }
    }
    return false;
}

// On a layer under 200 pixels high one feature's plane is under a pixel: the
// S key on one selected point still makes a solid, of at least 1 x 1, where
// that point is.
TEST_F(DamagedProject, ASolidOnALowLayerHasAtLeastOnePixel) {
    ASSERT_EQ(run({"--frames", clip("low"), "--press", "Track Features", "--press", "Solve Camera",
                   "--save-json", file("low.json")})
                  .status,
              0);
    Json tracked = loadJson(file("low.json"));
    const Json* footage = layerOfKind(tracked, "footage");
    ASSERT_TRUE(footage);
    // The layer sits at the composition's corner: window and layer pixels agree.
    const auto& streams = (*footage)["streams"].items();
    ASSERT_GE(streams.size(), 2u);
    ASSERT_EQ(streams[0]["value"], streams[1]["value"]);
    const int width = int((*footage)["footage"]["width"].asNumber());
    const int height = int((*footage)["footage"]["height"].asNumber());

    MultiView::SceneDataStore store;
    std::istringstream archive(archiveOf(tracked));
    ASSERT_NO_THROW(MultiView::loadSceneArchive(archive, store));
    const MultiView::Camera* camera = store.scene.findCamera(0, 10.0);
    ASSERT_TRUE(camera && camera->projection.valid);
    PointDrag drag{};
    ASSERT_TRUE(dragAroundOnePoint(*camera, width, height, drag))
        << "no solved point at frame 10 stands apart from the other markers";

    const std::string gesture = std::to_string(drag.x0) + "," + std::to_string(drag.y0) + ":" +
                                std::to_string(drag.x1) + "," + std::to_string(drag.y1) + "@10";
    const SpawnResult r = run({"--load-json", file("low.json"), "--drag", gesture, "--key", "S@10",
                               "--save-json", file("low-solid.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    Json doc = loadJson(file("low-solid.json"));
    const Json* solid = layerOfKind(doc, "solid");
    ASSERT_TRUE(solid) << gesture << "\n" << r.err;
    EXPECT_GE((*solid)["solid"]["width"].asNumber(), 1.0);
    EXPECT_GE((*solid)["solid"]["height"].asNumber(), 1.0);

    // The solid stands at the one point dragged round (a selection of more
    // would put it at their mean): in the composition, half the layer's
    // height to a scene unit, y and z negated, about the layer's centre.
    const vnl_matrix_fixed<double, 4, 4>& S = store.sceneTransform;
    const GmVec4& p = drag.point->position;
    const double w = std::fabs(p.w) < std::numeric_limits<float>::min() ? 1.0 : double(p.w);
    double q[4];
    for (unsigned i = 0; i < 4; ++i)
        q[i] = S(i, 0) * p.x + S(i, 1) * p.y + S(i, 2) * p.z + S(i, 3) * w;
    const double s = height * 0.5;
    const double expected[3] = {q[0] / q[3] * s + width * 0.5, s - q[1] / q[3] * s,
                                -q[2] / q[3] * s};
    const Json* position = nullptr;
    for (const auto& st : (*solid)["streams"].items())
        if (st["stream"].asNumber() == 1) position = &st;
    ASSERT_TRUE(position);
    const auto& v = (*position)["value"].items();
    ASSERT_EQ(v.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(v[i].asNumber(), expected[i], 1e-3 * (1.0 + std::fabs(expected[i])))
            << "axis " << i << ", " << gesture;
}

// A hand-edited number past the double range is refused at load, naming the
// field; what the stand-in saves, it loads.
TEST_F(DamagedProject, ANumberOutOfRangeIsRefusedNamingTheField) {
    std::string text = readText(file("tracked.json"));
    const std::string field = "\"currentTime\": ";
    const std::size_t at = text.find(field);
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = text.find_first_of(",\n}", at + field.size());
    text.replace(at + field.size(), end - at - field.size(), "1e999");
    std::ofstream(file("huge.json"), std::ios::binary) << text;
    const SpawnResult r =
        run({"--load-json", file("huge.json"), "--save-json", file("huge2.json")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("composition.currentTime is out of range"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file("huge2.json")));
}

}  // namespace
}  // namespace Halden::StandIn::Testing
