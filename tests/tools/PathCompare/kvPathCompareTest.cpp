#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "kvClipRenderer.h"
#include "kvPathCompare.h"

namespace Halden::PathCompare {
namespace {

using StandIn::Comp;
using StandIn::Layer;

const double kPi = 3.14159265358979323846;

// A turn of the world, as rows.
using Mat3 = std::array<std::array<double, 3>, 3>;

Mat3 axisTurn(int axis, double degrees) {
    const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
    Mat3 m{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    m[i][i] = c;
    m[i][j] = -s;
    m[j][i] = s;
    m[j][j] = c;
    return m;
}

Mat3 times(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

void key(Layer& l, int stream, int32_t time, std::array<double, 3> v) {
    auto& s = *l.streams[stream];
    const int at = s.insertKey(time);
    s.keys[at].time = time;
    s.keys[at].value.v = {v[0], v[1], v[2], 0};
}

// A composition whose camera layer is the true path moved into the host's
// world by a similarity (scale, turn, offset), keyed as Create Scene keys it:
// Position and X, Y, Z Rotation per frame, Zoom in composition pixels.
struct Scene {
    StandIn::Project project;
    Comp* comp = nullptr;
    Layer* camera = nullptr;
    TruePath truth;

    Scene(ClipRender::CameraPath kind, int frames) {
        ClipRender::ClipSettings settings;
        settings.width = 480;
        settings.height = 270;
        settings.frames = frames;
        settings.path = kind;
        ClipRender::ClipRenderer renderer(settings);
        truth.width = 480;
        truth.height = 270;
        comp = project.addComp("Comp 1", 480, 270, 25, frames).comp.get();
        camera = &project.addCamera(*comp, "Vantage-Camera(1)");
        Layer& parent = project.addNull(*comp, "Vantage-NullObject(1)");
        camera->parent = &parent;
        // The null's anchor is the centre of its 100 x 100 source.
        parent.streams[AEGP_LayerStream_POSITION]->value.v = {50, 50, 0, 0};
        const Mat3 turn = times(axisTurn(0, 20), times(axisTurn(1, -35), axisTurn(2, 10)));
        const double scale = 137.0, offset[3] = {240, 135, 400};
        for (const auto& c : renderer.cameras()) {
            TrueCamera t;
            t.frame = c.frame;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) t.rotation[i][j] = c.rotation(i, j);
            t.centre[0] = c.centre[0];
            t.centre[1] = c.centre[1];
            t.centre[2] = c.centre[2];
            t.focal = c.focal;
            truth.cameras.push_back(t);
            // Host world: the turned, scaled path with z mirrored.
            std::array<double, 3> p{};
            for (int i = 0; i < 3; ++i) {
                for (int k = 0; k < 3; ++k) p[i] += scale * turn[i][k] * t.centre[k];
                p[i] += offset[i];
            }
            p[2] = -p[2];
            // The host camera's axes (right, down, forwards) in its world.
            Mat3 axes{};
            for (int a = 0; a < 3; ++a) {
                for (int i = 0; i < 3; ++i)
                    for (int k = 0; k < 3; ++k) axes[a][i] += turn[i][k] * t.rotation[a][k];
                axes[a][2] = -axes[a][2];
                if (a == 2)
                    for (int i = 0; i < 3; ++i) axes[a][i] = -axes[a][i];
            }
            // Rows of Z · Y · X (row vectors, the layer turning about its own
            // X, then Y, then Z): Y from row 2's x, then X and Z.
            const double ry = std::asin(axes[2][0]);
            const double rx = std::atan2(-axes[2][1], axes[2][2]);
            const double rz = std::atan2(-axes[1][0], axes[0][0]);
            const int32_t time = c.frame * comp->frameDuration;
            key(*camera, AEGP_LayerStream_POSITION, time, p);
            key(*camera, AEGP_LayerStream_ROTATE_X, time, {rx * 180 / kPi, 0, 0});
            key(*camera, AEGP_LayerStream_ROTATE_Y, time, {ry * 180 / kPi, 0, 0});
            key(*camera, AEGP_LayerStream_ROTATE_Z, time, {rz * 180 / kPi, 0, 0});
            key(*camera, AEGP_LayerStream_ZOOM, time, {c.focal, 0, 0});
        }
    }

    PathErrors compare() {
        StandIn::CameraPath path;
        std::string error;
        EXPECT_TRUE(StandIn::cameraPath(*comp, "Vantage-Camera(1)", path, &error)) << error;
        PathErrors e;
        EXPECT_TRUE(comparePaths(path, truth, e, &error)) << error;
        return e;
    }
};

TEST(PathCompare, AnExactPathMovedByASimilarityHasNoError) {
    Scene scene(ClipRender::CameraPath::eFree, 30);
    const PathErrors e = scene.compare();
    EXPECT_EQ(e.frames, 30);
    EXPECT_TRUE(e.centresUsed);
    EXPECT_GT(e.pathLength, 1.0);
    EXPECT_LT(e.centreMax, 1e-8);
    EXPECT_LT(e.rotationMax, 1e-7);
    EXPECT_LT(e.focalMax, 1e-9);
}

TEST(PathCompare, ErrorsOfOneFrameShowInTheFigures) {
    Scene scene(ClipRender::CameraPath::eFree, 30);
    const int32_t t = 10 * scene.comp->frameDuration;
    auto& rz = *scene.camera->streams[AEGP_LayerStream_ROTATE_Z];
    for (auto& k : rz.keys)
        if (k.time == t) k.value.v[0] += 0.5;
    auto& zoom = *scene.camera->streams[AEGP_LayerStream_ZOOM];
    for (auto& k : zoom.keys)
        if (k.time == t) k.value.v[0] *= 1.02;
    PathErrors e = scene.compare();
    // The orientations are turned onto each other as a whole, so that
    // alignment takes a thirtieth of the one frame's turn.
    EXPECT_NEAR(e.rotationMax, 0.5 * 29.0 / 30.0, 1e-4);
    EXPECT_NEAR(e.focalMax, 2.0, 1e-6);
    EXPECT_LT(e.centreMax, 1e-8);

    // A centre off by 1 % of the path (scale 137): the alignment spreads it a little.
    auto& pos = *scene.camera->streams[AEGP_LayerStream_POSITION];
    for (auto& k : pos.keys)
        if (k.time == t) k.value.v[1] += 0.01 * e.pathLength * 137.0;
    e = scene.compare();
    EXPECT_GT(e.centreMax, 0.9);
    EXPECT_LT(e.centreMax, 1.0);
}

// The renderer's dolly is nearly a straight line: centres alone leave the
// turn about it open, so a little noise in them must not show as turn.
TEST(PathCompare, CentreNoiseOnANearStraightDollyLeavesTheTurnAlone) {
    Scene scene(ClipRender::CameraPath::eFree, 30);
    const double length = scene.compare().pathLength;
    auto& pos = *scene.camera->streams[AEGP_LayerStream_POSITION];
    int i = 0;
    for (auto& k : pos.keys) {
        k.value.v[(i % 2) + 1] += ((i % 3) - 1) * 0.001 * length * 137.0;
        ++i;
    }
    const PathErrors e = scene.compare();
    EXPECT_LT(e.rotationMax, 1e-6);
    EXPECT_GT(e.centreMax, 0.01);
    EXPECT_LT(e.centreMax, 0.3);
}

TEST(PathCompare, ATurningCameraIsAlignedByItsOrientations) {
    Scene scene(ClipRender::CameraPath::eRotating, 20);
    const PathErrors e = scene.compare();
    EXPECT_FALSE(e.centresUsed);
    EXPECT_LT(e.rotationMax, 1e-7);
    std::ostringstream text;
    printPathErrors(e, text);
    EXPECT_NE(text.str().find("not measured"), std::string::npos) << text.str();
}

// The table a user reads: one line per keyed frame with the keyed values.
TEST(PathCompare, CameraTableListsEveryKeyedFrame) {
    Scene scene(ClipRender::CameraPath::eFree, 5);
    StandIn::CameraPath path;
    std::string error;
    ASSERT_TRUE(StandIn::cameraPath(*scene.comp, "", path, &error)) << error;
    EXPECT_EQ(path.parent, "Vantage-NullObject(1)");
    std::ostringstream text;
    StandIn::printCameraPath(path, text);
    std::istringstream lines(text.str());
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#') rows.push_back(line);
    ASSERT_EQ(rows.size(), 6u) << text.str();  // the heading and five frames
    EXPECT_EQ(rows[0].rfind("camera \"Vantage-Camera(1)\", parent \"Vantage-NullObject(1)\"", 0),
              0u);
    const auto& k = scene.camera->streams[AEGP_LayerStream_POSITION]->keys[3].value.v;
    char expected[64];
    std::snprintf(expected, sizeof expected, "3  %.4f %.4f %.4f", k[0], k[1], k[2]);
    EXPECT_EQ(rows[4].rfind(expected, 0), 0u) << rows[4];

    // Without keys: the static values at the current time; without a camera: an error.
    for (int s : {AEGP_LayerStream_POSITION, AEGP_LayerStream_ROTATE_X, AEGP_LayerStream_ROTATE_Y,
                  AEGP_LayerStream_ROTATE_Z, AEGP_LayerStream_ZOOM})
        scene.camera->streams[s]->keys.clear();
    ASSERT_TRUE(StandIn::cameraPath(*scene.comp, "", path, &error));
    EXPECT_EQ(path.frames.size(), 1u);
    StandIn::Project empty;
    Comp& none = *empty.addComp("Empty", 64, 32, 25, 3).comp;
    EXPECT_FALSE(StandIn::cameraPath(none, "", path, &error));
    EXPECT_EQ(error, "the composition has no camera layer");
}

}  // namespace
// The COLMAP peer's cameras (looking down +z, its world a mirror image of the
// renderer's) read as a solved path: the exact path has no error, one frame
// turned by half a degree and another with its focal length 1 % long show in
// the largest and mean figures, and a file without cameras is refused.
TEST(PathCompare, PeerCamerasCompareAsTheirOwnConventionSays) {
    ClipRender::ClipSettings settings;
    settings.width = 480;
    settings.height = 270;
    settings.frames = 30;
    ClipRender::ClipRenderer renderer(settings);
    TruePath truth;
    truth.width = 480;
    truth.height = 270;
    std::ostringstream doc;
    doc << "{\"width\": 480, \"height\": 270, \"cameras\": [";
    const Mat3 nudge = axisTurn(1, 0.5);
    for (const auto& c : renderer.cameras()) {
        TrueCamera t;
        t.frame = c.frame;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) t.rotation[i][j] = c.rotation(i, j);
        t.centre[0] = c.centre[0];
        t.centre[1] = c.centre[1];
        t.centre[2] = c.centre[2];
        t.focal = c.focal;
        truth.cameras.push_back(t);
        // Mirroring z makes the renderer's world COLMAP's: R' = D R D and
        // c' = D c with D = diag(1, 1, -1).
        Mat3 r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r[i][j] = t.rotation[i][j] * (i == 2 ? -1 : 1) * (j == 2 ? -1 : 1);
        if (c.frame == 7) r = times(nudge, r);
        char name[32];
        std::snprintf(name, sizeof name, "frame.%04d.png", c.frame);
        doc << (c.frame ? ", " : "") << "{\"image\": \"" << name << "\", \"rotation\": [";
        for (int i = 0; i < 3; ++i)
            doc << (i ? ", " : "") << "[" << r[i][0] << ", " << r[i][1] << ", " << r[i][2] << "]";
        doc.precision(17);
        doc << "], \"centre\": [" << 3 * t.centre[0] << ", " << 3 * t.centre[1] << ", "
            << -3 * t.centre[2]
            << "], \"focalLengthPixels\": " << (c.frame == 5 ? 1.01 : 1.0) * t.focal << "}";
    }
    doc << "]}";
    const std::string file = testing::TempDir() + "peer-cameras.json";
    {
        std::ofstream out(file);
        out << doc.str();
    }
    StandIn::CameraPath path;
    std::string error;
    ASSERT_TRUE(readPeerPath(file, path, &error)) << error;
    ASSERT_EQ(path.frames.size(), 30u);
    EXPECT_EQ(path.frames[12].frame, 12.0);
    PathErrors e;
    ASSERT_TRUE(comparePaths(path, truth, e, &error)) << error;
    EXPECT_TRUE(e.centresUsed);
    EXPECT_LT(e.centreMax, 1e-6);
    EXPECT_NEAR(e.rotationMax, 0.5, 0.02);
    // The alignment shares the turn out over every frame: each other frame
    // is a thirtieth of it off, the turned one the rest.
    EXPECT_NEAR(e.rotationMean, 2 * 0.5 / 30, 0.002);
    EXPECT_NEAR(e.focalMax, 1.0, 1e-6);

    {
        std::ofstream out(file);
        out << "{\"width\": 480, \"height\": 270}";
    }
    EXPECT_FALSE(readPeerPath(file, path, &error));
    EXPECT_NE(error.find("holds no cameras"), std::string::npos) << error;
}

}  // namespace Halden::PathCompare
