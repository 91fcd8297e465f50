// The product's plug-in, loaded by the stand-in host as the real host would.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kvHost.h"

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

}  // namespace
