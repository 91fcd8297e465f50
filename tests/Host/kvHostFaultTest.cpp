#include "kvHandleHeap.h"
#include "kvHostTestFixture.h"

namespace Halden::StandIn::Testing {

using Faults = HostFixture;

TEST_F(Faults, InjectedFailuresComeBackAsTheirResults) {
    EffectInstance& e = applied();
    struct Case {
        const char* name;
        std::function<void()> arm;
        int action, count;
        PF_Err expected;
    } cases[] = {
        {"refused checkout", [&] { host.faults().refuseCheckout(1); }, kCheckout, 1,
         PF_Interrupt_CANCEL},
        {"null new handle", [&] { host.faults().nullNewHandle(1); }, kFail, 3,
         PF_Err_OUT_OF_MEMORY},
        {"abort answers cancel", [&] { host.faults().abortAfterPolls = 3; }, kFail, 6,
         PF_Interrupt_CANCEL},
        {"keyframe insert fails", [&] { host.faults().failNth("AEGP_InsertKeyframe", 1, 77); },
         kKeyframes, 1, 77},
        {"solid creation fails", [&] { host.faults().failNth("AEGP_CreateSolidInComp", 1, 78); },
         kLayers, 1, 78},
        {"second stream fails",
         [&] { host.faults().failNth("AEGP_GetNewEffectStreamByIndex", 2, 79); }, kKeyframes, 1,
         79},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.faults().clear();
        host.faults().abortAfterPolls = 0;
        c.arm();
        EXPECT_EQ(run(e, c.action, c.count), c.expected);
        EXPECT_TRUE(host.lastCall().findings.empty());
        EXPECT_EQ(host.openUndoDepth(), 0);
    }
    EXPECT_EQ(host.lastCall().message, "");  // no message on failures the plug-in passes on
}

TEST_F(Faults, MemoryMisuseIsReportedAtTheEndOfTheCall) {
    EffectInstance& e = applied();
    ASSERT_EQ(run(e, kFail, 4), 0);  // leaks a handle
    EXPECT_EQ(host.lastCall().findings,
              (std::vector<std::string>{"memory handle of 24 bytes (host) leaked by the call"}));
    expectFindingsInLastCall();
    ASSERT_EQ(run(e, kFail, 5), 0);  // disposes twice
    EXPECT_EQ(host.lastCall().findings, (std::vector<std::string>{"double dispose in dispose"}));
    expectFindingsInLastCall();
    // Too long a label is cut to the field and reported, never written past it.
    ASSERT_EQ(run(e, kFail, 7), 0);
    ASSERT_EQ(host.lastCall().findings.size(), 1u);
    EXPECT_NE(host.lastCall().findings[0].find("overran a field of 32 bytes"), std::string::npos);
    expectFindingsInLastCall();
    // The leaked handle is still there when the plug-in is unloaded.
    host.unload();
    ASSERT_EQ(host.leaks().size(), 1u);
    EXPECT_EQ(host.leaks()[0].size, 24u);
    Halden::Platform::HandleHeap::instance().dispose(host.leaks()[0].handle);
    checkAtEnd = false;
}

TEST_F(Faults, ShortFlattenBufferIsRefusedByThePlugin) {
    EffectInstance& e = applied();
    host.faults().shortFlattenBuffer = 1;
    EXPECT_EQ(host.save(e), PF_Err_INTERNAL_STRUCT_DAMAGED);
    host.faults().shortFlattenBuffer = 0;
    // The flattened block was kept; continuing needs the re-setup.
    EXPECT_EQ(host.resetup(e), 0);
}

// Without the callback log the calls and the fault plan work as with it.
TEST_F(Faults, WithoutTheCallLogCallsAndFaultsAreAsWithIt) {
    EffectInstance& e = applied();
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        host.config().keepCallLog = keep;
        const std::size_t before = host.log().size();
        host.faults().abortAfterPolls = 3;
        EXPECT_EQ(run(e, kFail, 6), PF_Interrupt_CANCEL);
        host.faults().abortAfterPolls = 0;
        EXPECT_TRUE(host.lastCall().findings.empty());
        EXPECT_EQ(host.log().size() > before, keep);
    }
}

using Interface = HostFixture;

TEST_F(Interface, WritesThroughStreamsParamsAndControls) {
    EffectInstance& e = applied();
    PF_ArbitraryH before = e.streams[kNotes].value.arb;
    ASSERT_EQ(run(e, kText), 0);
    // The string went through AEGP_SetStreamValue: the host took a copy in a
    // nested call and dropped its old value.
    EXPECT_EQ(host.arbString(&e, e.streams[kNotes].value.arb), "written by the plug-in");
    EXPECT_NE(e.streams[kNotes].value.arb, before);
    EXPECT_FALSE(Halden::Platform::HandleHeap::instance().isLive(before));
    bool nested = false;
    for (const auto& c : host.calls())
        if (c.depth == 2 && c.cmd == PF_Cmd_ARBITRARY_CALLBACK) nested = true;
    EXPECT_TRUE(nested);
    // The flagged parameter-array entry was written back; the control changed.
    EXPECT_EQ(e.streams[kAmount].value.v[0], 75);
    EXPECT_TRUE(e.controls[kCount].uiFlags & PF_PUI_DISABLED);

    host.setParamValue(e, kEnabled, num(0));
    ASSERT_EQ(host.updateParamsUi(e), 0);
    EXPECT_TRUE(e.controls[kAmount].uiFlags & PF_PUI_DISABLED);
    EXPECT_TRUE(e.controls[kTint].hidden);
    host.setParamValue(e, kEnabled, num(1));
    ASSERT_EQ(host.updateParamsUi(e), 0);
    EXPECT_FALSE(e.controls[kAmount].uiFlags & PF_PUI_DISABLED);
    EXPECT_FALSE(e.controls[kTint].hidden);
}

}  // namespace Halden::StandIn::Testing
