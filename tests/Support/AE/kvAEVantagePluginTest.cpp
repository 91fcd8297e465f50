// The product's plug-in, loaded by the stand-in host as the real host would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include <OpenImageIO/imageio.h>
#include <filesystem>
#include <sstream>

#include "kvHost.h"
#include "kvHostJson.h"
#include "kvHostTestFixture.h"
#include "kvRunner.h"

namespace {

using namespace Halden::StandIn;

class VantagePlugin : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.load(KV_VANTAGE_PLUGIN, &error)) << error;
        host.config().version = PF_SpecVersion{13, 8};
        footage = &host.project().addFootage("plate", 64, 32, 10, 24);
        Item& c = host.project().addComp("Comp", 64, 32, 24, 10, 2400);
        layer = &host.project().addLayer(*c.comp, footage, "plate");
    }
    void TearDown() override { host.unload(); }

    Host host;
    Item* footage = nullptr;
    Layer* layer = nullptr;
};

TEST_F(VantagePlugin, GlobalSetupDeclaresVersionAndFlags) {
    ASSERT_EQ(host.globalSetup(), 0);
    EXPECT_EQ(host.myVersion(), 0x8060Au);
    const int32_t flags = PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING | PF_OutFlag_USE_OUTPUT_EXTENT |
                          PF_OutFlag_CUSTOM_UI | PF_OutFlag_DEEP_COLOR_AWARE |
                          PF_OutFlag_SEND_UPDATE_PARAMS_UI | PF_OutFlag_WIDE_TIME_INPUT;
    // Masked, so the plug-in may declare more flags than these but none may be missing.
    EXPECT_EQ(host.globalOutFlags() & flags, flags);
    const int32_t flags2 = PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS | PF_OutFlag2_I_USE_3D_CAMERA |
                           PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE |
                           PF_OutFlag2_PPRO_DO_NOT_CLONE_SEQUENCE_DATA_FOR_RENDER |
                           PF_OutFlag2_AUTOMATIC_WIDE_TIME_INPUT;
    EXPECT_EQ(host.globalOutFlags2() & flags2, flags2);
}

TEST_F(VantagePlugin, EveryParameterHasItsOwnDiskId) {
    ASSERT_EQ(host.globalSetup(), 0);
    ASSERT_EQ(host.paramsSetup(), 0) << host.lastCall().message;
    const auto& params = host.params();
    // Fatal, because fixed indexes are read below. Index 0 is the input layer and is left out of
    // the identifier checks.
    ASSERT_GT(params.size(), 2u);
    std::set<int32_t> seen;
    for (std::size_t i = 1; i < params.size(); ++i) {
        EXPECT_NE(params[i].def.uu.id, 0) << params[i].def.name;
        // insert reports false in second when the identifier was already there, so the first
        // repeat is caught and named. Saved projects match values to parameters by this
        // identifier, so a shared one would mix up their values.
        EXPECT_TRUE(seen.insert(params[i].def.uu.id).second) << params[i].def.name;
    }
    EXPECT_EQ(params[1].def.uu.id, 105);
    EXPECT_STREQ(params[1].def.name, "About");
    // The matte layer right after its component choice.
    for (std::size_t i = 2; i < params.size(); ++i)
        if (params[i].def.uu.id == 106) {
            EXPECT_EQ(params[i].def.param_type, PF_Param_LAYER);
            EXPECT_EQ(params[i - 1].def.uu.id, 1);
        }
    // The camera's fourteen components in order.
    int first = -1;
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i].def.uu.id == 63) first = int(i);
    ASSERT_GE(first, 0);
    // The identifiers must run from 63 to 76 without a gap, in the same order as the parameters.
    for (int k = 0; k < 14; ++k) EXPECT_EQ(params[first + k].def.uu.id, 63 + k);
}

TEST_F(VantagePlugin, UnloadsWithAnInstanceApplied) {
    ASSERT_EQ(host.globalSetup(), 0);
    ASSERT_EQ(host.paramsSetup(), 0);
    PF_Err err = -1;
    host.apply(*layer, &err);
    EXPECT_EQ(err, 0) << host.lastCall().message;
    // Unloaded here so that the leaks can be read with the instance still applied beforehand.
    // TearDown calls unload again, so a repeated unload has to be harmless.
    host.unload();
    EXPECT_TRUE(host.leaks().empty());
}

TEST_F(VantagePlugin, SavedStateReloadsIntoANewInstance) {
    ASSERT_EQ(host.globalSetup(), 0);
    ASSERT_EQ(host.paramsSetup(), 0);
    EffectInstance* e = host.apply(*layer);
    ASSERT_EQ(host.flatten(*e), 0) << host.lastCall().message;
    // A copy, since the bytes are needed after further host calls.
    const std::vector<uint8_t> saved = e->flatSequence;
    // Four bytes of state and eight of length are read next. The length lies at offset 4, which is
    // not aligned for its type, hence memcpy.
    ASSERT_GE(saved.size(), 12u);
    int32_t state = 0;
    std::memcpy(&state, saved.data(), 4);
    EXPECT_EQ(state, -1);
    // The data store's text: its length, then the text within the block.
    uint64_t length = 0;
    std::memcpy(&length, saved.data() + 4, 8);
    EXPECT_LE(length + 12, saved.size());
    Layer& second = host.project().addLayer(*layer->comp, footage, "second");
    PF_Err err = -1;
    EffectInstance* copy = host.applySaved(second, saved, &err);
    ASSERT_EQ(err, 0) << host.lastCall().message;
    ASSERT_EQ(host.flatten(*copy), 0);
    // Restoring and flattening again gives the same bytes, so nothing is lost, added or reordered
    // on the way through a new instance.
    EXPECT_EQ(copy->flatSequence, saved);
    EXPECT_TRUE(host.allChecksPassed());
}

TEST(VantageRun, RunsThroughSetUpAndTheWindowsAndPressesReachTheButton) {
    namespace fs = std::filesystem;
    // The process number keeps test runs going on at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("kv-shell-run-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ostringstream out, err;
    Halden::StandIn::Testing::writePlate(dir, 3);
    EXPECT_EQ(runVantage({"--plugin", KV_VANTAGE_PLUGIN, "--frames", dir.string()}, out, err), 0)
        << err.str();
    // The press goes through the effect controls' events to the button: a
    // failure, if any, comes from inside the command, which the overlay
    // records (512) without an entry-function message.
    std::ostringstream pressOut, pressErr;
    const int pressed = runVantage(
        {"--plugin", KV_VANTAGE_PLUGIN, "--frames", dir.string(), "--press", "Track Features"},
        pressOut, pressErr);
    // Either outcome is accepted, but a failure has to be the recorded 512, which shows that the
    // press got as far as the button.
    if (pressed != 0) {
        EXPECT_NE(pressErr.str().find("pressing Track Features failed with 512"), std::string::npos)
            << pressErr.str();
    }
    EXPECT_EQ(pressErr.str().find("the plug-in says"), std::string::npos) << pressErr.str();
    fs::remove_all(dir);
    std::ostringstream help, none;
    EXPECT_EQ(runVantage({"--help"}, help, none), 0);
    EXPECT_NE(help.str().find("Vantage.so beside vantage-run"), std::string::npos);
}

// A textured plate: each pixel's channels name its position.
std::vector<std::string> writeTexturedPlate(const std::filesystem::path& dir, int frames) {
    // Returns the paths in frame order, so that the index into the result is the frame number.
    std::filesystem::create_directories(dir);
    std::vector<std::string> files;
    for (int n = 0; n < frames; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "plate.%04d.png", n);
        const std::string path = (dir / name).string();
        OIIO::ImageSpec spec(64, 32, 4, OIIO::TypeDesc::UINT8);
        std::vector<uint8_t> px(64 * 32 * 4);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                uint8_t* p = &px[std::size_t(y * 64 + x) * 4];
                // With x up to 63 and y up to 31, these two channels reach 252 and 248 and stay
                // within a byte.
                p[0] = uint8_t(x * 4);
                p[1] = uint8_t(y * 8);
                // Each frame is shifted by 16, so a frame rendered at the wrong time is far
                // outside the tolerance of 1. At x = 10, y = 3 in frame 2 the value is 10 + 3 + 32
                // = 45.
                p[2] = uint8_t((x + y + n * 16) % 256);
                // Fully opaque, so multiplying colour by alpha would change nothing.
                p[3] = 255;
            }
        auto out = OIIO::ImageOutput::create(path);
        EXPECT_TRUE(out && out->open(path, spec) &&
                    out->write_image(OIIO::TypeDesc::UINT8, px.data()));
        // Closing finishes the file, which is read back by path later.
        if (out) out->close();
        files.push_back(path);
    }
    return files;
}

std::vector<uint8_t> readRgba8(const std::string& path, int& w, int& h) {
    auto in = OIIO::ImageInput::open(path);
    // On failure w and h keep the caller's values. Callers start them at 0, so a frame that was
    // not rendered fails the size check.
    if (!in) return {};
    w = in->spec().width;
    h = in->spec().height;
    std::vector<uint8_t> px(std::size_t(w) * std::size_t(h) * 4);
    // Asks for 8-bit values whatever the file holds, so output of every depth is compared on the
    // plate's own scale.
    in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, px.data());
    return px;
}

// The 2D view copies its source: at every depth and pixel aspect the
// rendered frames are the plate's, and the run leaves nothing open.
TEST(VantageRun, RenderedFramesAreThePlateAtEveryDepth) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("kv-shell-render-" + std::to_string(::getpid()));
    const std::vector<std::string> plate = writeTexturedPlate(dir / "plate", 3);
    struct Case {
        const char* depth;
        const char* par;
    } cases[] = {{"8", "1"}, {"16", "1"}, {"32", "1"}, {"8", "2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("depth ") + c.depth + ", par " + c.par);
        // Each case has its own output folder, so frames from an earlier case cannot stand in for
        // missing ones.
        const fs::path out = dir / (std::string("out-") + c.depth + "-" + c.par);
        std::ostringstream o, e;
        ASSERT_EQ(runVantage({"--plugin", KV_VANTAGE_PLUGIN, "--frames", (dir / "plate").string(),
                              "--depth", c.depth, "--par", c.par, "--render", out.string()},
                             o, e),
                  0)
            << e.str();
        for (int f = 0; f < 3; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "frame.%04d.png", f);
            int w = 0, h = 0, pw = 0, ph = 0;
            const std::vector<uint8_t> got = readRgba8((out / name).string(), w, h);
            const std::vector<uint8_t> want = readRgba8(plate[std::size_t(f)], pw, ph);
            // The sizes must agree before the comparison, which runs over got and uses the same
            // index into want.
            ASSERT_EQ(w, pw) << name;
            ASSERT_EQ(h, ph) << name;
            // The largest difference over all channels is kept, so one wrong pixel is enough to
            // fail. One step is allowed for rounding between depths.
            int worst = 0;
            for (std::size_t i = 0; i < got.size(); ++i)
                worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
            EXPECT_LE(worst, 1) << name;
        }
    }
    fs::remove_all(dir);
}

// A lens-distortion choice set as the user would enables what depends on
// it in the saved interface state; secret controls stay hidden.
TEST(VantageRun, ALensChoiceEnablesItsControlsAndSecretOnesStayHidden) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("kv-shell-lens-" + std::to_string(::getpid()));
    writeTexturedPlate(dir / "plate", 2);
    // Makes a complete run with the extra arguments and returns the interface state it saved.
    // Every run writes the same file, which is read into memory before the next run replaces it.
    auto state = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--plugin", KV_VANTAGE_PLUGIN, "--frames",
                                         (dir / "plate").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string json = (dir / "comp.json").string();
        args.push_back("--save-json");
        args.push_back(json);
        std::ostringstream o, e;
        EXPECT_EQ(runVantage(args, o, e), 0) << e.str();
        std::ifstream in(json);
        std::stringstream text;
        text << in.rdbuf();
        Json doc;
        std::string error;
        EXPECT_TRUE(Json::parse(text.str(), doc, &error)) << error;
        return doc;
    };
    // The pointer leads into doc, so the document must outlive it; that is why the three states
    // are kept in variables. A name that is not found gives null.
    auto control = [](const Json& doc, const std::string& name) -> const Json* {
        for (const Json& p : doc["effect"]["params"].items())
            if (p["name"].asString() == name) return &p;
        return nullptr;
    };
    auto disabled = [](const Json& p) {
        // The flags are stored as a JSON number and turned back into an integer to test the one
        // bit.
        return (int(p["interface"]["uiFlags"].asNumber()) & PF_PUI_DISABLED) != 0;
    };
    const Json before = state({});
    // By label, which the group around it carries too, and by script name.
    const Json after = state({"--set", "Lens Distortion=Unknown Lens"});
    const Json byScript = state({"--set", "lensDistortionType=Unknown Lens"});
    ASSERT_TRUE(control(byScript, "Lens Type"));
    EXPECT_FALSE(disabled(*control(byScript, "Lens Type")));
    // Checked on both sides: disabled without the choice and enabled with it, so the change is due
    // to the choice and not to the default state.
    for (const char* name : {"Lens Type", "Distortion Centre X"}) {
        const Json* b = control(before, name);
        const Json* a = control(after, name);
        ASSERT_TRUE(b && a) << name;
        EXPECT_TRUE(disabled(*b)) << name;
        EXPECT_FALSE(disabled(*a)) << name;
    }
    const Json* secret = control(after, "DATA");
    ASSERT_TRUE(secret);
    // Read from the state after the choice, so enabling the lens controls has not brought this one
    // into view.
    EXPECT_TRUE((*secret)["interface"]["hidden"].asBool());
    fs::remove_all(dir);
}

}  // namespace
