/*
 * Exercises the fake host, its interruptor and its After Effects composition through the calls a
 * framework test would make. Each test builds its own fakes, so nothing passes between tests.
 * Within a test the steps depend on their order, because poll counts, queued answers, layer
 * numbers and position keys carry over from one expectation to the next. Results are checked both
 * in return values and in what the fakes recorded.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "kvFakeHost.h"
#include "kvParamTestSupport.h"

namespace {

using Halden::Test::FakeAESpecific;
using Halden::Test::FakeHost;
namespace Exceptions = Halden::Exceptions;

// The fake host is what every framework and effect test stands on, so the
// behaviours those tests lean on are pinned here.

TEST(FakeHost, InterruptorLatchedOrFiringAtAPoll) {
    FakeHost host;
    KvInterruptible job;
    job.interruptor = host.getInterruptor();
    EXPECT_FALSE(job.isInterrupted());
    // The count includes polls already made: the check above was poll 1, the next is poll 2, and
    // the one after it fires.
    host.interruptor.fireAtPoll(3);
    EXPECT_FALSE(job.isInterrupted());
    EXPECT_TRUE(job.isInterrupted());
    EXPECT_EQ(10000, host.getInterruptor()->argument);
    EXPECT_TRUE(job.isInterrupted());  // latched by the record
    // Still 3 after the fourth check, since a latched record answers without calling back.
    EXPECT_EQ(3, host.interruptor.polls);

    host.interruptor.reset();
    EXPECT_FALSE(job.isInterrupted());
    // With no firing poll set after reset, the callback returns 0, so the interruption can only
    // come from the record's state.
    host.interruptor.latch();
    EXPECT_TRUE(job.isInterrupted());
    EXPECT_EQ(10000, host.getInterruptor()->argument);
}

TEST(FakeHost, ScriptedMessagesProgressAndOutput) {
    FakeHost host;
    host.answers = {2, 0};
    EXPECT_EQ(2, host.showMessage("a", 4, ""));
    // The scripted 0 wins over the default of 1 for type 4, which applies only once the queue is
    // empty.
    EXPECT_EQ(0, host.showMessage("b", 4, ""));
    EXPECT_EQ(1, host.showMessage("c", 4, ""));
    EXPECT_EQ(0, host.showMessage("d", 2, ""));
    EXPECT_EQ(4u, host.messages.size());

    // The host keeps a reference to this same object, so values set here show up in
    // host.progresses.
    Halden::auto_ref<KvProgressI> progress = host.createProgress("Tracking Features");
    progress->setProgress(0.5f);
    ASSERT_EQ(1u, host.progresses.size());
    EXPECT_EQ("Tracking Features", host.progresses[0]->title);
    EXPECT_EQ(std::vector<float>{0.5f}, host.progresses[0]->values);

    KvTextureARGB16 output;
    // Fails until setOutputSize has allocated the pixels.
    EXPECT_FALSE(host.fetchOutputImage(output, 1));
    host.setOutputSize(4, 3);
    EXPECT_TRUE(host.fetchOutputImage(output, 1));
    // A fetched texture shares the host's pixels, so a texel written here must appear in output16.
    output.texel(1, 1) = Halden::PixelARGB16(1, 2, 3, 4);
    EXPECT_EQ(output.texel(1, 1).v[3], host.output16.texel(1, 1).v[3]);
    KvTextureSingle8 other;
    EXPECT_FALSE(host.fetchOutputImage(other, 1));

    host.setInputSize(1920.0f, 1080.0f);
    EXPECT_EQ(GmBox2(0.0f, 1920.0f, 0.0f, 1080.0f), host.getClipRect());
    // The input rectangle has inclusive corners, so width 1920 ends at 1919, while the clip
    // rectangle keeps 1920.
    EXPECT_EQ(1919, host.getInputRect().x1);
    EXPECT_EQ("", host.getHostDescription().kind);
    host.description = Halden::Test::aeHostDescription();
    EXPECT_EQ("ae", host.getHostDescription().kind);
    EXPECT_EQ(22, host.getHostDescription().lastInt);
    // An After Effects description alone creates no composition; that takes useAESpecific or
    // flatten.
    EXPECT_EQ(nullptr, host.getAESpecific());
}

TEST(FakeAESpecific, NamesLayersAsAfterEffectsDoes) {
    FakeHost host;
    FakeAESpecific& comp = host.useAESpecific();
    EXPECT_EQ(&comp, host.getAESpecific());
    const float p[3] = {1.0f, 2.0f, 3.0f}, r[3] = {0.0f, 90.0f, 0.0f}, s[3] = {1.0f, 1.0f, 1.0f};
    const float size[2] = {100.0f, 50.0f}, colour[4] = {1.0f, 0.0f, 0.0f, 1.0f};

    EXPECT_EQ("Vantage-NullObject(1)", comp.setHostNullObject(p, r, s, ""));
    EXPECT_EQ("Vantage-Solid(1)", comp.setHostSolid(size, p, r, s, colour, ""));
    Halden::CameraValue camera;
    EXPECT_EQ("Vantage-Camera(1)", comp.createHostCamera(camera, ""));
    // A taken name moves the number on.
    comp.addLayer("Vantage-NullObject(3)", "NullObject");
    // The gap at 2 is not filled: with 1 and 3 taken, the next number is 4.
    EXPECT_EQ("Vantage-NullObject(4)", comp.setHostNullObject(p, r, s, ""));
    // Names are cut to 30 characters and found on them.
    comp.effectName = "AVeryLongEffectNameThatGoesOn";
    // The effect name has 29 characters, so only the hyphen after it still fits.
    const std::string cut = comp.setHostNullObject(p, r, s, "");
    EXPECT_EQ(30u, cut.size());
    EXPECT_NE(nullptr, comp.find(cut + "anything after"));

    float back[3];
    EXPECT_TRUE(comp.getLayerPosition("Vantage-NullObject(1)", back, 0.0));
    EXPECT_EQ(2.0f, back[1]);
    // The parent comes first and the child second.
    EXPECT_TRUE(comp.setLayerParent("Vantage-NullObject(1)", "Vantage-Camera(1)"));
    EXPECT_EQ("Vantage-NullObject(1)", comp.getLayerParent("Vantage-Camera(1)"));
    EXPECT_EQ("", comp.getLayerParent("missing"));
    EXPECT_FALSE(comp.setLayerParent("missing", "Vantage-Camera(1)"));

    // Keys per frame, static values otherwise; an empty name is the active camera.
    comp.setLayerPositionKey("Vantage-Camera(1)", p, 5.0);
    comp.activeCamera = "Vantage-Camera(1)";
    EXPECT_TRUE(comp.getLayerPosition("", back, 5.0));
    EXPECT_EQ(3.0f, back[2]);
    // Frame 6 has no key, so the static value returns; the key at 5 is not held.
    EXPECT_TRUE(comp.getLayerPosition("", back, 6.0));
    EXPECT_EQ(0.0f, back[2]);
    comp.clearLayerPositionKeys("Vantage-Camera(1)");
    EXPECT_TRUE(comp.layers[2].positionKeys.empty());
}

TEST(FakeAESpecific, ByMatrixFormsAreUnimplemented) {
    FakeAESpecific comp;
    const float colour[4] = {0.0f, 0.0f, 0.0f, 1.0f}, size[2] = {1.0f, 1.0f};
    try {
        comp.setHostSolid("s", GmMatrix44::identity, colour);
        FAIL();
    } catch (Exceptions::FunctionUnimplemented& e) {
        EXPECT_EQ("Halden::AfterEffects::Host::setHostSolid() by Matrix, not implemented.",
                  ParamTest::valueText(e, 0));
    }
    try {
        comp.setHostNullObject(GmMatrix44::identity, std::string());
        FAIL();
    } catch (Exceptions::FunctionUnimplemented& e) {
        EXPECT_EQ("Halden::AfterEffects::Host::setHostNullObject() by Matrix, not implemented.",
                  ParamTest::valueText(e, 0));
    }
    // The create-by-matrix forms leave their new layer behind.
    EXPECT_THROW(comp.setHostSolid(size, GmMatrix44::identity, colour, std::string()),
                 Exceptions::FunctionUnimplemented);
    // This solid comes from the call just above and the null object from the second try block; the
    // first call added no layer.
    EXPECT_EQ(1, comp.count("Solid"));
    EXPECT_EQ(1, comp.count("NullObject"));
}

class Store : public Halden::KvSerializable {
public:
    bool load(std::iostream& stream) override {
        // Reads a single word, so test state must not contain spaces.
        stream >> text;
        return true;
    }
    std::string text;
};

TEST(FakeAESpecific, ReadStateStreamLoadsTheHostsDelegate) {
    FakeHost host;
    FakeAESpecific& comp = host.useAESpecific();
    EXPECT_FALSE(comp.readStateStream());
    Store store;
    host.setStateDelegate(&store);
    // Store's load returns true whatever it reads, so this false comes from the composition having
    // no state yet.
    EXPECT_FALSE(comp.readStateStream());
    comp.stateStream = "saved";
    EXPECT_TRUE(comp.readStateStream());
    EXPECT_EQ("saved", store.text);
}

}  // namespace
