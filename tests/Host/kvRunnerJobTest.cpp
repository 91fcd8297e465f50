#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kvHostTestFixture.h"
#include "kvRunner.h"

namespace Halden::StandIn::Testing {
namespace {

namespace fs = std::filesystem;

void key(Layer& l, int stream, int32_t time, std::array<double, 4> v) {
    Stream& s = *l.streams[stream];
    const int at = s.insertKey(time);
    s.keys[at].time = time;
    s.keys[at].value.v = v;
}

// A camera keyed through the host's model, saved as vantage-run saves a
// composition: --print-camera lists its keyed frames with the keyed values.
TEST(PrintCamera, ListsTheKeysOfACameraBuiltThroughTheHost) {
    const fs::path file = fs::path(::testing::TempDir()) / "vantage-print-camera.json";
    {
        Host host;
        std::string error;
        ASSERT_TRUE(host.load(KV_TEST_PLUGIN, &error)) << error;
        ASSERT_EQ(host.globalSetup(), 0);
        ASSERT_EQ(host.paramsSetup(), 0);
        Item& footage = host.project().addFootage("plate", 64, 32, 10, 24);
        Comp& comp = *host.project().addComp("Comp", 64, 32, 24, 10, 2400).comp;
        Layer& layer = host.project().addLayer(comp, &footage, "plate");
        PF_Err r = 0;
        EffectInstance* e = host.apply(layer, &r);
        ASSERT_EQ(r, 0);
        Layer& rig = host.project().addNull(comp, "Rig");
        Layer& camera = host.project().addCamera(comp, "Shot Camera");
        camera.parent = &rig;
        camera.streams[AEGP_LayerStream_ORIENTATION]->value.v = {10, 20, 30, 0};
        for (int f : {0, 2, 5}) {
            const int32_t t = f * comp.frameDuration;
            key(camera, AEGP_LayerStream_POSITION, t, {1.5 * f, -2.0 * f, -300.0 - f, 0});
            key(camera, AEGP_LayerStream_ROTATE_X, t, {0.5 * f, 0, 0, 0});
            key(camera, AEGP_LayerStream_ROTATE_Y, t, {-0.25 * f, 0, 0, 0});
            key(camera, AEGP_LayerStream_ROTATE_Z, t, {f * 1.0, 0, 0, 0});
        }
        // Zoom keyed on one frame only: the other rows show its value there.
        key(camera, AEGP_LayerStream_ZOOM, 5 * comp.frameDuration, {88.125, 0, 0, 0});
        ASSERT_EQ(host.save(*e), 0);
        std::ofstream(file, std::ios::binary) << saveComposition(host, *e).dump();
        host.unload();
    }
    std::ostringstream out, err;
    ASSERT_EQ(
        runVantage({"--plugin", KV_TEST_PLUGIN, "--load-json", file.string(), "--print-camera"},
                   out, err),
        0)
        << err.str();
    std::istringstream lines(out.str());
    std::vector<std::string> rows, notes;
    for (std::string line; std::getline(lines, line);)
        (line.rfind("#", 0) == 0 ? notes : rows).push_back(line);
    ASSERT_EQ(rows.size(), 4u) << out.str();
    EXPECT_EQ(rows[0], "camera \"Shot Camera\", parent \"Rig\", composition 64 x 32, 3 frames");
    // The header states the conventions a reader needs to hand the camera on.
    const std::string header = out.str();
    for (const char* words : {"x right, y down, z into the picture", "degrees", "X, then Y, then Z",
                              "space of its parent (\"Rig\")", "world position"})
        EXPECT_NE(header.find(words), std::string::npos) << words;
    // The layer's values as keyed, then the world position: the rig, an
    // unturned null at the composition's centre with its anchor in the middle
    // of its 100-pixel square, moves the camera by its position less its anchor.
    const std::string keyed[] = {
        "0  0.0000 0.0000 -300.0000  10.0000 20.0000 30.0000  0.0000 0.0000 0.0000  88.1250",
        "2  3.0000 -4.0000 -302.0000  10.0000 20.0000 30.0000  1.0000 -0.5000 2.0000  88.1250",
        "5  7.5000 -10.0000 -305.0000  10.0000 20.0000 30.0000  2.5000 -1.2500 5.0000  88.1250"};
    const double position[3][3] = {{0, 0, -300}, {3, -4, -302}, {7.5, -10, -305}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rows[i + 1].rfind(keyed[i], 0), 0u) << rows[i + 1];
        std::istringstream world(rows[i + 1].substr(keyed[i].size()));
        double x = 0, y = 0, z = 0;
        ASSERT_TRUE(world >> x >> y >> z) << rows[i + 1];
        EXPECT_NEAR(x, position[i][0] + 32 - 50, 1e-4);
        EXPECT_NEAR(y, position[i][1] + 16 - 50, 1e-4);
        EXPECT_NEAR(z, position[i][2], 1e-4);
    }
    fs::remove(file);
}

}  // namespace
}  // namespace Halden::StandIn::Testing
