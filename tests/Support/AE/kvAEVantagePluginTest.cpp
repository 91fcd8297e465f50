// The product's plug-in, loaded by the stand-in host as the real host would.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include <filesystem>
#include <sstream>
#include "kvHost.h"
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
    ASSERT_GT(params.size(), 2u);
    std::set<int32_t> seen;
    for (std::size_t i = 1; i < params.size(); ++i) {
        EXPECT_NE(params[i].def.uu.id, 0) << params[i].def.name;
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
    for (int k = 0; k < 14; ++k) EXPECT_EQ(params[first + k].def.uu.id, 63 + k);
}

TEST_F(VantagePlugin, UnloadsWithAnInstanceApplied) {
    ASSERT_EQ(host.globalSetup(), 0);
    ASSERT_EQ(host.paramsSetup(), 0);
    PF_Err err = -1;
    host.apply(*layer, &err);
    EXPECT_EQ(err, 0) << host.lastCall().message;
    host.unload();
    EXPECT_TRUE(host.leaks().empty());
}

TEST_F(VantagePlugin, SavedStateReloadsIntoANewInstance) {
    ASSERT_EQ(host.globalSetup(), 0);
    ASSERT_EQ(host.paramsSetup(), 0);
    EffectInstance* e = host.apply(*layer);
    ASSERT_EQ(host.flatten(*e), 0) << host.lastCall().message;
    const std::vector<uint8_t> saved = e->flatSequence;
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
    EXPECT_EQ(copy->flatSequence, saved);
    EXPECT_TRUE(host.allChecksPassed());
}

TEST(VantageRun, RunsThroughSetUpAndTheWindowsAndPressesReachTheButton) {
    namespace fs = std::filesystem;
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

}  // namespace
