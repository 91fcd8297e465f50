#include <cstring>

#include "kvHandleHeap.h"
#include "kvHostTestFixture.h"

namespace Halden::StandIn::Testing {

using Halden::Platform::HandleHeap;

namespace {

struct Block {
    int32_t state;
    std::string text;
    int64_t size;
};

Block readBlock(PF_Handle h) {
    Block b{};
    b.size = HandleHeap::instance().size(h);
    if (b.size < 12) return b;
    const char* p = *h;
    std::memcpy(&b.state, p, 4);
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(p[4 + i]);
    b.text.assign(p + 12, n);
    return b;
}

Block readFlat(const std::vector<uint8_t>& bytes) {
    Block b{};
    b.size = static_cast<int64_t>(bytes.size());
    std::memcpy(&b.state, bytes.data(), 4);
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | bytes[4 + i];
    b.text.assign(reinterpret_cast<const char*>(bytes.data()) + 12, n);
    return b;
}

}  // namespace

// Both memory routes: the host's handle callbacks, and the Carbon calls the
// plug-in falls back to when the callbacks are missing.
class SequenceData : public HostFixture, public ::testing::WithParamInterface<bool> {
protected:
    void makeModel() override {
        host.config().nullHandleCallbacks = GetParam();
        HostFixture::makeModel();
    }
};

TEST_P(SequenceData, SurvivesFlattenResetupAndSetdown) {
    auto& heap = HandleHeap::instance();
    EffectInstance& e = applied();
    PF_Handle live = e.sequenceData;
    ASSERT_NE(live, nullptr);
    Block b = readBlock(live);
    EXPECT_EQ(b.state, 1);
    EXPECT_EQ(b.size, 16);
    EXPECT_EQ(b.text, "");

    ASSERT_EQ(host.userChangedParam(e, kAmount), 0);
    ASSERT_EQ(host.save(e), 0);
    // The flat block kept by the host, then a new live block built from it.
    Block flat = readFlat(e.flatSequence);
    EXPECT_EQ(flat.state, -1);
    EXPECT_EQ(flat.text, "changed:2;");
    EXPECT_EQ(flat.size, 32);  // roundUpTo8(10 + 16)
    PF_Handle second = e.sequenceData;
    EXPECT_NE(second, live);
    EXPECT_FALSE(heap.isLive(live));  // the superseded live block went with the host
    EXPECT_EQ(readBlock(second).state, 1);
    EXPECT_EQ(readBlock(second).text, "changed:2;");
    // The arbitrary value was flattened too.
    ASSERT_EQ(e.flatArbitrary.size(), host.params().size());
    EXPECT_EQ(e.flatArbitrary[kNotes],
              (std::vector<uint8_t>{5, 0, 0, 0, 0, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}));

    // The restored instance keeps working and flattens again with its history.
    ASSERT_EQ(host.userChangedParam(e, kCount), 0);
    ASSERT_EQ(host.flatten(e), 0);
    EXPECT_EQ(readFlat(e.flatSequence).text, "changed:2;changed:3;");
    EXPECT_FALSE(heap.isLive(second));
    ASSERT_EQ(host.resetup(e), 0);
    PF_Handle third = e.sequenceData;
    EXPECT_EQ(readBlock(third).text, "changed:2;changed:3;");

    // Set-down: the plug-in disposes the block itself; the host does not again.
    ASSERT_EQ(host.remove(e), 0);
    EXPECT_EQ(e.sequenceData, nullptr);
    EXPECT_FALSE(heap.isLive(third));
    for (const auto& c : host.calls()) EXPECT_TRUE(c.findings.empty()) << c.cmd;
}

INSTANTIATE_TEST_SUITE_P(MemoryRoute, SequenceData, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Carbon" : "Callbacks"; });

TEST_F(HostFixture, SequenceSetupOutOfMemoryFailsCleanly) {
    host.faults().nullNewHandle(1);
    PF_Err r = 0;
    EffectInstance* e = host.apply(*layer, &r);
    EXPECT_EQ(r, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(e->sequenceData, nullptr);
    EXPECT_EQ(host.faults().fired, (std::vector<std::string>{"host_new_handle #1"}));
}

}  // namespace Halden::StandIn::Testing
