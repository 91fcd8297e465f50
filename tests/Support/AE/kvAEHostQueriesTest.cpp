// The host object's time and format answers, read from the current call.

#include <gtest/gtest.h>

#include <cstring>

#include "kvAEHaldenFunctions.h"
#include "kvAEWrapperHost.h"
#include "kvWrapperEffect.h"
#include "kvWrapperEffectInfo.h"

namespace {

using namespace Halden;
using namespace Halden::AfterEffects;

// The smallest effect these queries need: one source clip and one int parameter. That gives the
// index table a known order, clip at 0, About at 1 and count at 2.
class OneClipEffect : public Wrapper::EffectI {
public:
    explicit OneClipEffect(std::int32_t context) : EffectI(context) {
        readDescription(
            "<effect name='Q'><clipset><clip name='source' isSourceclip='true'/></clipset>"
            "<paramset><int name='count'/></paramset></effect>");
    }
    void renderFrame(Wrapper::PixelFormat) override {}
};

const char* const kFactory =
    "<factory name='Q' contexts='filter' versionMajor='1' versionMinor='0'"
    " fieldRenderTwiceAlways='false'/>";

// The call records are members and the host sees them by pointer, so a test can change a field of
// `in` halfway through and the next query answers from the new value.
class HostQueries : public ::testing::Test {
protected:
    void SetUp() override {
        in.utils = &utils;
        // These three give whole numbers to check: frame 2000 / 100 = 20 and rate 2500 / 100 = 25.
        in.local_time_step = 100;
        in.time_scale = 2500;
        in.current_time = 2000;
        in.width = 1920;
        in.height = 1080;
        in.pixel_aspect_ratio = {1, 1};
        // The axes differ, so a swap would show: render scale 0.5 in x and 0.25 in y.
        in.downsample_x = {1, 2};
        in.downsample_y = {1, 4};
        layer.extent_hint = {0, 0, 100, 50};
        layer.origin_x = 10;
        layer.origin_y = 20;
        // The call is pushed before the host is built and popped after it is released, so the host
        // object lives inside one call.
        pushZeitgeist(&in, &out, &layer, nullptr, nullptr, PF_Cmd_RENDER);
        auto_ref<Wrapper::EffectFactory> factory(
            new Wrapper::EffectFactoryTemplate<OneClipEffect>(kFactory));
        host = auto_ref<Host>(new Host(factory, 4));
    }
    void TearDown() override {
        host = auto_ref<Host>();
        popZeitgeist();
    }
    PF_UtilCallbacks utils{};
    PF_InData in{};
    PF_OutData out{};
    PF_LayerDef layer{};
    auto_ref<Host> host;
};

TEST_F(HostQueries, TimeAndFormat) {
    EXPECT_EQ(host->getError(), 0);
    EXPECT_EQ(host->paramIndex("source"), 0);
    // The description has no About entry, yet the name takes index 1 and moves count to 2.
    EXPECT_EQ(host->paramIndex("About"), 1);
    EXPECT_EQ(host->paramIndex("count"), 2);
    EXPECT_EQ(host->paramIndex("nothing"), -100);
    EXPECT_EQ(host->getCurrentFrame(), 20.0);
    EXPECT_EQ(host->getFrameRate(), 25.0);
    // Under this application id with a field set, both answers halve: frame 20 becomes 10 and rate
    // 25 becomes 12.5.
    in.appl_id = PF_APPL_ID_PREMIERE;
    in.field = PF_Field_UPPER;
    EXPECT_EQ(host->getCurrentFrame(), 10.0);
    EXPECT_EQ(host->getFrameRate(), 12.5);
    EXPECT_EQ(host->getFieldOrder(), 1);
    EXPECT_EQ(host->getFieldScale(), 0.5);
    // Rendering fields twice overrides the upper field still set in the call.
    host->effect->fieldRenderTwiceAlways = true;
    EXPECT_EQ(host->getFieldOrder(), 0);
    host->effect->fieldRenderTwiceAlways = false;
    // A field value the host does not know counts as no field order.
    in.field = 7;
    EXPECT_EQ(host->getFieldOrder(), 0);
    in.appl_id = PF_APPL_ID_HOST;
    in.current_time = 1;
    in.local_time_step = 3;
    // The division is done in float and then widened, so comparing with the double 1.0 / 3.0 would
    // fail.
    EXPECT_EQ(host->getCurrentFrame(), double(1.0f / 3.0f));
    EXPECT_EQ(host->getRenderScale().x, 0.5f);
    EXPECT_EQ(host->getRenderScale().y, 0.25f);
    // The clip rectangle keeps the full 1920 x 1080 in spite of the downsampling.
    const GmBox2 box = host->getClipRect();
    EXPECT_EQ(box.x1, 1920.f);
    EXPECT_EQ(box.y1, 1080.f);
    // The layer's extent moved by its origin: 0 + 10, 0 + 20, 100 + 10, 50 + 20.
    const KvRectI r = host->getInputRect();
    EXPECT_EQ(r.x0, 10);
    EXPECT_EQ(r.y0, 20);
    EXPECT_EQ(r.x1, 110);
    EXPECT_EQ(r.y1, 70);
    EXPECT_EQ(host->getPluginLoadPath(), "FAILED TO GET LOAD PATH");
    // The bounds arrive in reverse and are stored lower first, as two entries of a flat list.
    host->addValueRange(5, 2);
    ASSERT_EQ(host->valueRanges.size(), 2u);
    EXPECT_EQ(host->valueRanges[0], 2.f);
    EXPECT_EQ(host->valueRanges[1], 5.f);
}

TEST_F(HostQueries, RecordedErrorAndRefusalText) {
    // The first error wins, so 5 does not replace 3 until the record is cleared.
    host->setError(3);
    host->setError(5);
    EXPECT_EQ(host->getError(), 3);
    host->clearError();
    host->setError(0);
    EXPECT_EQ(host->getError(), 0);
    EXPECT_EQ(host->notPermittedMessage("Writing Double"),
              "Writing Double param during : PF_Cmd_RENDER not permitted.");
    EXPECT_FALSE(host->isNewContextEvent());
    EXPECT_TRUE(host->forceRerender());
    EXPECT_TRUE(out.out_flags & PF_OutFlag_FORCE_RERENDER);
    EXPECT_FALSE(host->readStateStream());  // no delegate
    try {
        host->get3DDoubleParam("count", 0);
        ADD_FAILURE();
    } catch (Exceptions::FunctionUnimplemented&) {
    }
}

TEST_F(HostQueries, InterruptionLatchesAndRecordsTheCancel) {
    static int polls = 0;
    // The lambda must convert to a plain function pointer and so cannot capture, which is why the
    // counter is static. It is reset here because a static keeps its value when the test is
    // repeated in one process.
    polls = 0;
    in.inter.abort = [](PF_ProgPtr) -> PF_Err {
        ++polls;
        return PF_Interrupt_CANCEL;
    };
    host->setError(512);
    EXPECT_TRUE(host->isInterrupted());
    EXPECT_TRUE(host->isInterrupted());
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(host->getError(), 512);  // an earlier error stays
    std::int32_t code = 0;
    EXPECT_EQ(Host::checkInterruptor(host.get(), &code), 1);
    EXPECT_EQ(code, 10000);
}

}  // namespace
