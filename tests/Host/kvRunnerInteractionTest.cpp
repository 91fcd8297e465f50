#include <gtest/gtest.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvRunner.h"
#include "kvTestClips.h"

namespace Halden::StandIn::Testing {

namespace fs = std::filesystem;

// The product's plug-in through vantage-run on a rendered clip: track,
// solve, create the scene, box-select in the overlay and make a null from
// the selection; then delete the selection in a later run.
class RunnerInteraction : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("vantage-run-interaction-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        ClipRender::renderTestClip((dir / "clip").string(), ClipRender::TestClip::eFree);
    }
    void TearDown() override { fs::remove_all(dir); }

    int run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--plugin", KV_VANTAGE_PLUGIN});
        out.str("");
        err.str("");
        // The shell prints its error reports on the process's standard output.
        testing::internal::CaptureStdout();
        const int status = runVantage(args, out, err);
        console = testing::internal::GetCapturedStdout();
        return status;
    }
    // The shell hands window events to the effect's overlay only once its
    // event routing is in; until then every event reports that.
    bool eventsRouted() const {
        return console.find("handleEvent(), not yet implemented") == std::string::npos;
    }
    Json load(const std::string& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        Json doc;
        std::string error;
        EXPECT_TRUE(Json::parse(text.str(), doc, &error)) << error;
        return doc;
    }
    static std::string param(const Json& doc, const std::string& name) {
        for (const Json& p : doc["effect"]["params"].items())
            if (p["name"].asString() == name) return p["text"].asString();
        return std::string();
    }
    // Strongly coloured pixels (markers) inside the box, 6 px in from its edges.
    int colouredIn(const std::string& png) {
        auto in = OIIO::ImageInput::open(png);
        if (!in) {
            ADD_FAILURE() << "cannot read " << png;
            return -1;
        }
        const int w = in->spec().width, h = in->spec().height;
        std::vector<unsigned char> px(std::size_t(w) * std::size_t(h) * 4);
        in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, px.data());
        int n = 0;
        for (int y = y0 + 6; y <= y1 - 6; ++y)
            for (int x = x0 + 6; x <= x1 - 6; ++x) {
                const unsigned char* p =
                    &px[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
                const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
                if (hi - lo > 100) ++n;
            }
        return n;
    }

    fs::path dir;
    std::ostringstream out, err;
    std::string console;
    // Over the far wall, whose tracks move little: a drag selects a marker
    // only when its whole trail lies inside the box.
    const int x0 = 100, y0 = 2, x1 = 440, y1 = 104;
    std::string box() const {
        return std::to_string(x0) + "," + std::to_string(y0) + ":" + std::to_string(x1) + "," +
               std::to_string(y1) + "@10";
    }
};

TEST_F(RunnerInteraction, ABoxSelectionMakesANullUnderTheSceneParentAndCanBeDeleted) {
    const std::string a = (dir / "a.json").string(), b = (dir / "b.json").string();
    const int status = run({"--frames", (dir / "clip").string(), "--press", "Track Features",
                            "--press", "Solve Camera", "--press", "Create Scene", "--drag", box(),
                            "--key", "D@10", "--save-json", a});
    if (!eventsRouted()) GTEST_SKIP() << "the plug-in shell does not route window events yet";
    ASSERT_EQ(status, 0) << err.str();

    // The scene's parent null holds the camera and the new null.
    Json doc = load(a);
    const Json& layers = doc["composition"]["layers"];
    double parent = -1;
    for (const Json& l : layers.items())
        if (l["kind"].asString() == "camera" && !l["parent"].isNull())
            parent = l["parent"].asNumber();
    ASSERT_GE(parent, 0.0) << "Create Scene parents its camera";
    int nulls = 0;
    for (const Json& l : layers.items())
        if (l["kind"].asString() == "null" && !l["parent"].isNull() &&
            l["parent"].asNumber() == parent)
            ++nulls;
    EXPECT_EQ(nulls, 1) << "the null made from the box selection";

    // A later run selects the same box and deletes it.
    const std::string before = (dir / "before.png").string(), after = (dir / "after.png").string();
    ASSERT_EQ(run({"--load-json", a, "--overlay-png", before + "@10"}), 0) << err.str();
    ASSERT_EQ(run({"--load-json", a, "--drag", box(), "--key", "2@10", "--save-json", b}), 0)
        << err.str();
    EXPECT_NE(param(load(b), "serialDataVersion"), param(doc, "serialDataVersion"));
    ASSERT_EQ(run({"--load-json", b, "--overlay-png", after + "@10"}), 0) << err.str();
    EXPECT_GT(colouredIn(before), 0) << "markers in the box before";
    EXPECT_EQ(colouredIn(after), 0) << "no marker in the box after the delete";
}

}  // namespace Halden::StandIn::Testing
