#include <cmath>
#include <cstdio>
#include <filesystem>

#include "kvHostTestFixture.h"

namespace Halden::StandIn::Testing {

class Checkout : public HostFixture, public ::testing::WithParamInterface<int> {
protected:
    void makeModel() override {
        host.config().depth = GetParam();
        dir = std::filesystem::path(::testing::TempDir()) / uniqueName("vantage-host-plate-");
        auto files = writePlate(dir, 8);
        footage = &host.project().addFootage("plate", 64, 32, 8, 24, files);
        Item& c = host.project().addComp("Comp", 64, 32, 24, 8, 2400);
        comp = c.comp.get();
        layer = &host.project().addLayer(*comp, footage, "plate");
    }
    void TearDown() override {
        HostFixture::TearDown();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

TEST_P(Checkout, LayerAtAnotherTimeInTheCallsDepth) {
    EffectInstance& e = applied();
    comp->currentTime = 200;  // frame 2; the plug-in checks out frame f + 1
    ASSERT_EQ(run(e, kCheckout, 1, 4), 0);
    double red = std::lround(5 / 8.0 * 255) / 255.0;
    int depth = GetParam();
    PF_PixelFormat format = depth == 8    ? PF_PixelFormat_ARGB32
                            : depth == 16 ? PF_PixelFormat_ARGB64
                                          : PF_PixelFormat_ARGB128;
    int white = depth == 8 ? 255 : depth == 16 ? 32768 : 1000;
    int r = depth == 8    ? static_cast<int>(std::lround(red * 255))
            : depth == 16 ? static_cast<int>(std::lround(red * 32768))
                          : static_cast<int>(float(red) * 1000);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "input=1 matte=0 amount=50 format=%08x pixel=%d,%d,0,%d", format, white, r,
                  white);
    EXPECT_EQ(host.lastCall().message, expected);
    EXPECT_TRUE(host.lastCall().findings.empty());
    ASSERT_EQ(host.logOf("checkout_param").size(), 3u);
    EXPECT_EQ(host.logOf("checkout_param")[0].args, "0, 500, 100, 2400");
}

// A frame that cannot be read reads as transparent black, also after a
// frame that was read: a checkout's world is not cleared before it is filled.
TEST_P(Checkout, UnreadableFrameReadsTransparentAfterAReadOne) {
    EffectInstance& e = applied();
    const std::string damaged = footage->frames[5];  // the one read at time 200
    std::filesystem::resize_file(damaged, std::filesystem::file_size(damaged) / 2);
    for (int frame : {1, 2}) {
        comp->currentTime = frame * 100;  // the plug-in checks out frame + 1
        ASSERT_EQ(run(e, kCheckout, 1, 4), 0);
    }
    EXPECT_NE(host.lastCall().message.find(" pixel=0,0,0,0"), std::string::npos)
        << host.lastCall().message;
}

INSTANTIATE_TEST_SUITE_P(Depths, Checkout, ::testing::Values(8, 16, 32));

using Checkouts = HostFixture;

TEST_F(Checkouts, ChosenLayerAndUnbalancedCheckout) {
    Item& solid = host.project().addSolid("Matte", 64, 32, {1, 0, 1, 0}, {1000, 2400});
    Layer& matte = host.project().addLayer(*comp, &solid, "matte");
    EffectInstance& e = applied();
    Value chosen;
    chosen.layerId = matte.id;
    host.setParamValue(e, kMatte, chosen);
    ASSERT_EQ(run(e, kCheckout, 1, 0), 0);
    EXPECT_NE(host.lastCall().message.find("matte=1"), std::string::npos);
    // Count 2 leaves the input checked out: the host's balance check says so.
    ASSERT_EQ(run(e, kCheckout, 2, 0), 0);
    EXPECT_EQ(host.lastCall().findings,
              (std::vector<std::string>{"1 parameter checkout(s) not checked in"}));
    expectFindingsInLastCall();
}

}  // namespace Halden::StandIn::Testing
