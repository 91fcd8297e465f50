#include <cstring>

#include "kvHandleHeap.h"
#include "kvHostTestFixture.h"

namespace Halden::StandIn::Testing {

using Halden::Platform::HandleHeap;

using HostSetup = HostFixture;

TEST_F(HostSetup, GlobalSetupFlagsAndVersion) {
    EXPECT_EQ(host.myVersion(), 0x8060Au);
    EXPECT_TRUE(host.globalOutFlags() & PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING);
    EXPECT_TRUE(host.globalOutFlags() & PF_OutFlag_CUSTOM_UI);
    EXPECT_TRUE(host.globalOutFlags2() & PF_OutFlag2_SUPPORTS_SMART_RENDER);
    EXPECT_TRUE(host.globalOutFlags2() & PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS);
}

TEST_F(HostSetup, ParameterTableHasTheInputThenEachAddedParameter) {
    struct Row {
        const char* name;
        int type;
        int32_t diskId;
    } rows[] = {{"Input", PF_Param_LAYER, 0},           {"Action", PF_Param_POPUP, 10},
                {"Amount", PF_Param_FLOAT_SLIDER, 11},  {"Count", PF_Param_SLIDER, 12},
                {"Angle", PF_Param_ANGLE, 13},          {"Enabled", PF_Param_CHECKBOX, 14},
                {"Tint", PF_Param_COLOR, 15},           {"Centre", PF_Param_POINT, 16},
                {"Notes", PF_Param_ARBITRARY_DATA, 17}, {"Matte", PF_Param_LAYER, 18},
                {"Frame", PF_Param_FLOAT_SLIDER, 19},   {"Run", PF_Param_NO_DATA, 20}};
    const auto& params = host.params();
    ASSERT_EQ(params.size(), std::size(rows));
    for (std::size_t i = 0; i < params.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(params[i].index, static_cast<int>(i));
        EXPECT_STREQ(params[i].def.name, rows[i].name);
        EXPECT_EQ(params[i].def.param_type, rows[i].type);
        EXPECT_EQ(params[i].diskId, rows[i].diskId);
        EXPECT_EQ(host.paramIndex(rows[i].name), static_cast<int>(i));
    }
    // The popup's labels are copied: the plug-in's string is gone after add_param.
    EXPECT_EQ(params[kAction].popupNames,
              "None|Keyframes|Layers|Checkout|Fail|Time probe|Suites|Text|Dialogs|Track");
    // The arbitrary-data default now belongs to the host.
    EXPECT_TRUE(HandleHeap::instance().isLive(params[kNotes].def.u.arb_d.dephault));
    ASSERT_NE(host.registeredUi(), nullptr);
    EXPECT_EQ(host.registeredUi()->events, 7);
    ASSERT_EQ(host.logOf("get_platform_data").size(), 1u);
    EXPECT_EQ(host.logOf("get_platform_data")[0].result, 0);
    EXPECT_TRUE(host.lastCall().findings.empty());
}

TEST_F(HostSetup, DefaultsAreGivenAtApply) {
    EffectInstance& e = applied();
    EXPECT_EQ(e.streams[kAction].value.v[0], kNone);
    EXPECT_EQ(e.streams[kAmount].value.v[0], 50);
    EXPECT_EQ(e.streams[kEnabled].value.v[0], 1);
    EXPECT_EQ(e.streams[kInput].value.layerId, layer->id);
    EXPECT_EQ(e.streams[kMatte].value.layerId, 0);
    EXPECT_EQ(e.streams[kCentre].value.v[0], 32);
    EXPECT_EQ(e.streams[kCentre].value.v[1], 16);
    EXPECT_EQ(e.streams[kTint].value.v, (std::array<double, 4>{1, 1, 0, 0}));
    // Arbitrary data: a copy of the default made by the plug-in.
    EXPECT_NE(e.streams[kNotes].value.arb, host.params()[kNotes].def.u.arb_d.dephault);
    EXPECT_EQ(host.arbString(&e, e.streams[kNotes].value.arb), "hello");
}

TEST(HostLoad, MissingLibraryOrEntryIsAnError) {
    Host host;
    std::string error;
    EXPECT_FALSE(host.load("no-such-plugin.so", &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(host.load(KV_LIBRARY_WITHOUT_ENTRY, &error));
    EXPECT_NE(error.find("no entry point"), std::string::npos) << error;
    EXPECT_EQ(host.globalSetup(), PF_Err_INVALID_CALLBACK);
}

TEST_F(HostSetup, CommandsWithoutRecordsAnswerAsExpected) {
    EXPECT_EQ(host.about(), 0);
    EXPECT_EQ(host.lastCall().message, "VTest 1.0v10");
    EffectInstance& e = applied();
    EXPECT_EQ(host.queryDynamicFlags(e), 0);
    for (PF_Cmd cmd :
         std::vector<PF_Cmd>{PF_Cmd_UNUSED_0, PF_Cmd_DO_DIALOG, PF_Cmd_FRAME_SETUP,
                             PF_Cmd_FRAME_SETDOWN, 16, PF_Cmd_COMPLETELY_GENERAL, PF_Cmd_RESERVED2})
        EXPECT_EQ(host.send(&e, cmd, nullptr, false), 0) << cmd;
}

TEST_F(HostSetup, ChangeWithoutSequenceDataIsRefusedWithTheMessage) {
    EffectInstance& e = applied();
    PF_Handle live = e.sequenceData;
    e.sequenceData = nullptr;
    EXPECT_EQ(host.userChangedParam(e, kAmount), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(host.lastCall().message,
              "No valid sequence data found during event : PF_Cmd_USER_CHANGED_PARAM");
    e.sequenceData = live;
}

}  // namespace Halden::StandIn::Testing
