/*
 * Pins the numeric values, structure offsets and union overlays of the SDK declarations that the
 * plug-in is compiled against. The checks work on constants and zeroed local structures, so no
 * host is needed. One of them calls into a C source file to compare a structure size between the
 * two languages.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "kvSdk.h"

// Declared by hand, so the C linkage and the signature must match the definition in the C file.
extern "C" int kvSdkLayoutCompiledAsC(void);

TEST(SdkDeclarations, CompilesAsCWithTheSameLayout) {
    EXPECT_EQ(kvSdkLayoutCompiledAsC(), static_cast<int>(sizeof(PF_InData)));
}

TEST(SdkDeclarations, GivenValues) {
    // The fields add up bit by bit: major version 1 gives 0x80000, the release stage 0x600 and
    // build 10 gives 0x0A, together 0x8060A.
    EXPECT_EQ(PF_VERSION(1, 0, 0, PF_Stage_RELEASE, 10), 0x8060Au);
    // The first character lands in the highest byte: 'S' is 0x53 and 'i', the last, is 0x69.
    EXPECT_EQ(KV_FOURCC('S', 'o', 'l', 'i'), 0x536F6C69u);
    EXPECT_EQ(PF_APPL_ID_PREMIERE, 0x50724D72u);
    EXPECT_EQ(PF_APPL_ID_HOST, 0x46585443u);
    EXPECT_EQ(PF_APPL_ID_RENDER_ENGINE, 0x43624E4Cu);
    EXPECT_EQ(PF_APPL_ID_INTERACTIVE, 0x43627374u);
    EXPECT_EQ(PF_CustomEFlag_COMP | PF_CustomEFlag_LAYER | PF_CustomEFlag_EFFECT, 7);
    EXPECT_EQ(PF_Cmd_SMART_RENDER, 24);
    EXPECT_EQ(PF_Event_KEYDOWN, 10);
    EXPECT_EQ(PF_Interrupt_CANCEL, 517);
    EXPECT_EQ(AEGP_LayerStream_ROTATION, AEGP_LayerStream_ROTATE_Z);
}

// A suite is a table of function pointers filled by the host, so a member added or dropped ahead
// of these would make the plug-in call the wrong function. Offsets count from zero: the sixth
// function sits behind five pointers.
TEST(SdkDeclarations, SlotsThePluginCountsOn) {
    // "PF AE App Suite" 6: the render-engine query is the sixth function.
    EXPECT_EQ(offsetof(PF_AppSuite6, PF_IsRenderEngine), 5 * sizeof(void*));
    // "AE Plugin Helper Suite2" 2: the routing query is the third function.
    EXPECT_EQ(offsetof(PF_HelperSuite2, PF_QueryOverlayRouting), 2 * sizeof(void*));
}

TEST(SdkDeclarations, LeadingValueIsSharedByIntegerMembers) {
    // The plug-in reads and writes "the first 32-bit member" of the union.
    PF_ParamDef def;
    std::memset(&def, 0, sizeof def);
    int32_t v = 7;
    std::memcpy(&def.u, &v, sizeof v);
    EXPECT_EQ(def.u.sd.value, 7);
    EXPECT_EQ(def.u.pd.value, 7);
    EXPECT_EQ(def.u.bd.value, 7);
}

TEST(SdkDeclarations, ViewerAreaIsTheFirstFourSlotsOfEffectWindow) {
    PF_EventExtra e;
    std::memset(&e, 0, sizeof e);
    e.viewer_area = {10, 20, 300, 400};
    EXPECT_EQ(e.effect_win.index, 10);
    EXPECT_EQ(e.effect_win.area, 20);
    EXPECT_EQ(e.effect_win.current_frame.left, 300);
    EXPECT_EQ(e.effect_win.current_frame.top, 400);
}
