// vantage-run --print-camera=json as another application would import it:
// every frame's world-to-image projection rebuilt from the JSON alone, held
// against the camera layer as the stand-in host transforms it and against
// the rendered clip's true cameras.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvClipRenderer.h"
#include "kvHostJson.h"
#include "kvPathCompare.h"
#include "kvSpawn.h"

namespace Halden::StandIn::Testing {
namespace {

namespace fs = std::filesystem;

using Vec3 = std::array<double, 3>;
using Pixel = std::array<double, 2>;

constexpr int kFrames = 30, kWidth = 320, kHeight = 180;

Json parseJson(const std::string& text) {
    Json doc;
    std::string error;
    EXPECT_TRUE(Json::parse(text, doc, &error)) << error;
    return doc;
}

Vec3 vec3(const Json& j) {
    return {j.items()[0].asNumber(), j.items()[1].asNumber(), j.items()[2].asNumber()};
}

// One frame's camera as the JSON states it, and its projection by the rule
// the JSON's conventions give.
struct JsonCamera {
    Vec3 position{};
    double rotation[3][3] = {};  // columns: the camera's axes in the world
    double focal = 0, aspect = 1;
    Pixel principal{};

    JsonCamera(const Json& doc, const Json& frame) {
        position = vec3(frame["position"]);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                rotation[r][c] = frame["rotation"].items()[r].items()[c].asNumber();
        focal = frame["focalPixels"].asNumber();
        aspect = doc["pixelAspect"].asNumber();
        principal = {doc["principalPoint"].items()[0].asNumber(),
                     doc["principalPoint"].items()[1].asNumber()};
    }
    Vec3 toCamera(const Vec3& x) const {
        Vec3 c{0, 0, 0};
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) c[k] += rotation[j][k] * (x[j] - position[j]);
        return c;
    }
    Pixel project(const Vec3& x) const {
        const Vec3 c = toCamera(x);
        return {principal[0] + focal * c[0] / c[2], principal[1] + focal * aspect * c[1] / c[2]};
    }
};

// The host's own camera: the layer's transform to the world (row vectors)
// inverted, the zoom from the composition's centre, as the host's camera
// shows a point.
Pixel hostProject(const CameraFrame& f, int width, int height, const Vec3& x) {
    Vec3 c{0, 0, 0};
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) c[k] += (x[j] - f.world[3][j]) * f.world[k][j];
    return {width / 2.0 + f.zoom * c[0] / c[2], height / 2.0 + f.zoom * c[1] / c[2]};
}

// The true projection of cameras.json: 12 numbers, row by row.
bool trueProject(const Json& camera, const Vec3& x, Pixel& p) {
    double h[3] = {0, 0, 0};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            h[r] += camera["projection"].items()[4 * r + c].asNumber() * x[c];
        h[r] += camera["projection"].items()[4 * r + 3].asNumber();
    }
    if (!(h[2] > 0)) return false;
    p = {h[0] / h[2], h[1] / h[2]};
    return p[0] >= 0 && p[0] <= kWidth && p[1] >= 0 && p[1] <= kHeight;
}

using Mat3 = std::array<Vec3, 3>;  // rows

Mat3 product(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

Mat3 transposed(const Mat3& a) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = a[j][i];
    return r;
}

Vec3 turnBy(const Mat3& a, const Vec3& v) {
    Vec3 r{0, 0, 0};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) r[i] += a[i][k] * v[k];
    return r;
}

// The orthogonal factor of a matrix near an orthogonal one (Newton's
// iteration M = (M + M^-T) / 2).
Mat3 orthogonalPart(Mat3 m) {
    for (int step = 0; step < 20; ++step) {
        Mat3 cof{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                cof[i][j] = m[(i + 1) % 3][(j + 1) % 3] * m[(i + 2) % 3][(j + 2) % 3] -
                            m[(i + 1) % 3][(j + 2) % 3] * m[(i + 2) % 3][(j + 1) % 3];
        const double det = m[0][0] * cof[0][0] + m[0][1] * cof[0][1] + m[0][2] * cof[0][2];
        // The inverse transposed is the cofactor matrix over the determinant.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = 0.5 * (m[i][j] + cof[i][j] / det);
    }
    return m;
}

// The similarity from the solved world to the true one, from the cameras
// alone: truth = scale * turn * solved + shift. The solved camera looks
// along +z, the true one along -z, so the turn is a reflection.
struct Similarity {
    Mat3 turn{};
    double scale = 1;
    Vec3 shift{0, 0, 0};

    Vec3 toSolved(const Vec3& truth) const {
        const Vec3 d{truth[0] - shift[0], truth[1] - shift[1], truth[2] - shift[2]};
        Vec3 s = turnBy(transposed(turn), d);
        for (double& x : s) x /= scale;
        return s;
    }
};

Similarity alignCameras(const std::vector<JsonCamera>& solved, const Json& trueCameras) {
    const std::size_t n = solved.size();
    Mat3 sum{};
    std::vector<Vec3> trueCentres;
    for (std::size_t i = 0; i < n; ++i) {
        const Json& t = trueCameras.items()[i];
        // Camera to world, columns right, down, forward.
        Mat3 truth{}, camera{};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                truth[r][c] = t["rotation"].items()[3 * c + r].asNumber() * (c == 2 ? -1 : 1);
                camera[r][c] = solved[i].rotation[r][c];
            }
        const Mat3 turn = product(truth, transposed(camera));
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) sum[r][c] += turn[r][c] / double(n);
        trueCentres.push_back(vec3(t["centre"]));
    }
    Similarity s;
    s.turn = orthogonalPart(sum);
    Vec3 solvedMean{0, 0, 0}, trueMean{0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            solvedMean[k] += solved[i].position[k] / double(n);
            trueMean[k] += trueCentres[i][k] / double(n);
        }
    double dot = 0, square = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 d{solved[i].position[0] - solvedMean[0], solved[i].position[1] - solvedMean[1],
                     solved[i].position[2] - solvedMean[2]};
        const Vec3 turned = turnBy(s.turn, d);
        for (int k = 0; k < 3; ++k) {
            dot += turned[k] * (trueCentres[i][k] - trueMean[k]);
            square += d[k] * d[k];
        }
    }
    s.scale = dot / square;
    const Vec3 turnedMean = turnBy(s.turn, solvedMean);
    for (int k = 0; k < 3; ++k) s.shift[k] = trueMean[k] - s.scale * turnedMean[k];
    return s;
}

class CameraJson : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = fs::path(::testing::TempDir()) / ("vantage-camera-json-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        const SpawnResult r = spawn(
            KV_RENDER_CLIP,
            {"--frames", std::to_string(kFrames), "--size",
             std::to_string(kWidth) + "x" + std::to_string(kHeight), (root / "clip").string()},
            root / "render.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        const SpawnResult job =
            spawn(KV_VANTAGE_RUN,
                  {"--frames", (root / "clip").string(), "--press", "Track Features", "--press",
                   "Solve Camera", "--press", "Create Scene", "--save-json",
                   (root / "comp.json").string(), "--print-camera=json"},
                  root / "job.txt");
        ASSERT_EQ(job.status, 0) << job.err;
        printed = new std::string(job.out);
    }
    static void TearDownTestSuite() {
        fs::remove_all(root);
        delete printed;
        printed = nullptr;
    }
    static std::string at(const char* name) { return (root / name).string(); }

    static fs::path root;
    static std::string* printed;
};

fs::path CameraJson::root;
std::string* CameraJson::printed = nullptr;

// Scene points the true middle camera sees, projected by every frame's JSON
// camera: where the host's camera layer shows them to 0.01 px, and, carried
// into the solved world by the similarity between the solved and the true
// cameras, where the true cameras show them to within the solve's accuracy.
TEST_F(CameraJson, EveryFramesProjectionRebuildsFromTheJsonAlone) {
    ASSERT_TRUE(printed);
    const Json doc = parseJson(*printed);
    const Json truth = parseJson(readText(root / "clip" / "cameras.json"));
    CameraPath host;
    std::string error;
    ASSERT_TRUE(PathCompare::readSolvedPath(at("comp.json"), host, &error)) << error;
    const auto& frames = doc["frames"].items();
    const auto& trueCameras = truth["cameras"].items();
    ASSERT_EQ(frames.size(), std::size_t(kFrames));
    ASSERT_EQ(host.frames.size(), frames.size());
    ASSERT_EQ(trueCameras.size(), frames.size());
    std::vector<JsonCamera> cameras;
    for (const auto& f : frames) cameras.emplace_back(doc, f);

    // The renderer's scene behind the clip: the same cameras as cameras.json.
    ClipRender::ClipSettings settings;
    settings.frames = kFrames;
    settings.width = kWidth;
    settings.height = kHeight;
    const ClipRender::ClipRenderer scene(settings);
    ASSERT_NEAR(scene.camera(0).projection()(0, 0),
                trueCameras[0]["projection"].items()[0].asNumber(), 1e-9);
    std::vector<Vec3> points;
    for (int j = 1; j < 6; ++j)
        for (int i = 1; i < 8; ++i) {
            ClipRender::SceneHit hit;
            const GmVec2 pixel(kWidth * i / 8.0, kHeight * j / 6.0);
            if (scene.worldPoint(kFrames / 2, pixel, hit) && !hit.moving)
                points.push_back({hit.point[0], hit.point[1], hit.point[2]});
        }
    ASSERT_GE(points.size(), 20u);

    // The solved world is the true one up to a similarity: fixed here by the
    // cameras' poses, never by image positions, so that it cannot hide an
    // error of the projection's own terms (principal point, focal length).
    const Similarity align = alignCameras(cameras, truth["cameras"]);
    double hostMax = 0, trueSum = 0, trueMax = 0;
    int compared = 0;
    for (const Vec3& truePoint : points) {
        const Vec3 solved = align.toSolved(truePoint);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            Pixel seen;
            if (!trueProject(trueCameras[i], truePoint, seen)) continue;
            ASSERT_GT(cameras[i].toCamera(solved)[2], 0);
            const Pixel json = cameras[i].project(solved);
            const Pixel layer = hostProject(host.frames[i], host.width, host.height, solved);
            const double toHost = std::hypot(json[0] - layer[0], json[1] - layer[1]);
            const double toTruth = std::hypot(json[0] - seen[0], json[1] - seen[1]);
            EXPECT_LT(toHost, 0.01);
            hostMax = std::max(hostMax, toHost);
            trueSum += toTruth * toTruth;
            trueMax = std::max(trueMax, toTruth);
            ++compared;
        }
    }
    ASSERT_GT(compared, 300);
    const double trueRms = std::sqrt(trueSum / compared);
    std::printf(
        "JSON projection: %d positions, %.2g px at most from the host's camera layer, "
        "%.4f px RMS and %.4f px at most from the truth\n",
        compared, hostMax, trueRms, trueMax);
    // The solve on this clip comes within about 0.05 px RMS and 0.11 px at
    // most; a principal point half a pixel out, the usual slip, is 0.5 px.
    EXPECT_LT(trueRms, 0.15);
    EXPECT_LT(trueMax, 0.4);
}

// What an importer needs beside the cameras: the rate and the file of each
// frame, the principal point, the film back as set and both ways with its
// fit, and where the parent puts the camera.
TEST_F(CameraJson, StatesWhatAnImporterNeeds) {
    ASSERT_TRUE(printed);
    const Json doc = parseJson(*printed);
    EXPECT_NE(printed->find("\"filmBack\": 36,"), std::string::npos) << "as set, not 36.00...01";
    EXPECT_EQ(doc["frameRate"].asNumber(), 25);
    EXPECT_EQ(doc["principalPoint"].items()[0].asNumber(), kWidth / 2.0);
    EXPECT_EQ(doc["principalPoint"].items()[1].asNumber(), kHeight / 2.0);
    EXPECT_EQ(doc["sensorFit"].asString(), "horizontal");
    EXPECT_EQ(doc["filmBackHorizontal"].asNumber(), 36);
    EXPECT_EQ(doc["filmBackVertical"].asNumber(), 36.0 * kHeight / kWidth);
    EXPECT_EQ(doc["lens"].type(), Json::Type::Null);
    // Create Scene's null: the composition's centre, less its anchor.
    const Vec3 offset = vec3(doc["parentOffset"]);
    EXPECT_NEAR(offset[0], kWidth / 2.0 - 50, 1e-9);
    EXPECT_NEAR(offset[1], kHeight / 2.0 - 50, 1e-9);
    EXPECT_NEAR(offset[2], 0, 1e-9);
    const auto& frames = doc["frames"].items();
    ASSERT_EQ(frames.size(), std::size_t(kFrames));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        char name[32];
        std::snprintf(name, sizeof name, "frame.%04d.png", int(i));
        EXPECT_EQ(fs::path(frames[i]["image"].asString()).filename().string(), name);
        EXPECT_TRUE(fs::exists(frames[i]["image"].asString()));
        // world position = parentOffset + parentAxes * layerPosition
        const Vec3 layer = vec3(frames[i]["layerPosition"]), world = vec3(frames[i]["position"]);
        for (int r = 0; r < 3; ++r) {
            double w = offset[r];
            for (int c = 0; c < 3; ++c)
                w += doc["parentAxes"].items()[r].items()[c].asNumber() * layer[c];
            EXPECT_NEAR(w, world[r], 1e-6);
        }
    }
}

// A lens the effect was given is printed in its controls' terms; a spherical
// lens has no squeeze and no asymmetric terms whatever those controls hold.
TEST_F(CameraJson, TheLensIsPrintedWhenOneIsSolvedOrGiven) {
    const struct {
        std::vector<std::string> sets;
        const char* source;
        const char* lensType;
        double squeeze, asymmetricX;
    } cases[] = {
        {{"Lens Distortion=Known Lens", "Anamorphic Squeeze=0.5", "Asymmetric Distortion X=0.02"},
         "Known Lens",
         "spherical",
         1,
         0},
        {{"Lens Distortion=Refine Known Lens", "Lens Type=Anamorphic", "Anamorphic Squeeze=0.5",
          "Asymmetric Distortion X=0.02"},
         "Refine Known Lens",
         "anamorphic",
         0.5,
         0.02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        std::vector<std::string> args{"--load-json", at("comp.json"),
                                      "--set",       "Radial Distortion 1=-0.125",
                                      "--set",       "Radial Distortion 2=0.0625"};
        for (const auto& s : c.sets) args.insert(args.end(), {"--set", s});
        args.push_back("--print-camera=json");
        const SpawnResult r = spawn(KV_VANTAGE_RUN, args, root / "lens.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        const Json lens = parseJson(r.out)["lens"];
        ASSERT_EQ(lens.type(), Json::Type::Object) << r.out;
        EXPECT_EQ(lens["source"].asString(), c.source);
        EXPECT_EQ(lens["lensType"].asString(), c.lensType);
        EXPECT_EQ(lens["k1"].asNumber(), -0.125);
        EXPECT_EQ(lens["k2"].asNumber(), 0.0625);
        EXPECT_NEAR(lens["squeeze"].asNumber(), c.squeeze, 1e-7);
        EXPECT_NEAR(lens["asymmetric"].items()[0].asNumber(), c.asymmetricX, 1e-7);
    }
}

}  // namespace
}  // namespace Halden::StandIn::Testing
