/*
 * Checks a wrapper effect by driving a TestEffect first with no host and then with a FakeHost,
 * whose fields the tests fill in beforehand and read back afterwards. Most queries fall back to a
 * plain default while no host is set, and the host description and state delegate calls throw
 * instead. Once setHost or attachHost has run, the effect, its parameter set and its clips share
 * the same host, and calls pass through to it. The later tests cover scaling between full and
 * render size, the mapping of dependency names, and the ownership of overlays, callbacks and
 * parameters.
 */
#include <gtest/gtest.h>

#include "kvFakeHost.h"
#include "kvParamTestSupport.h"
#include "kvString.h"
#include "kvTestEffect.h"
#include "kvWrapperEffect.h"

namespace {

using Halden::auto_ref;
using Halden::Test::FakeHost;
using Halden::Test::RecordingCallback;
using Halden::Test::TestEffect;
using Halden::Wrapper::EffectI;
namespace Exceptions = Halden::Exceptions;
namespace Param = Halden::Param;

auto_ref<TestEffect> makeEffect() {
    return auto_ref<TestEffect>(new TestEffect());
}

TEST(EffectBase, DefaultsWithoutAHost) {
    auto_ref<TestEffect> effect = makeEffect();
    EXPECT_EQ(0.0, effect->getCurrentFrame());
    EXPECT_EQ(0.0, effect->currentTime());
    // GmBox2 takes its bounds as x low, x high, y low, y high, so this is the unit square. The
    // 1920 by 1080 case in ForwardsToItsHost shows the same order.
    EXPECT_EQ(GmBox2(0.0f, 1.0f, 0.0f, 1.0f), effect->getClipRect());
    EXPECT_EQ(GmBox2(0.0f, 1.0f, 0.0f, 1.0f), effect->getFormatRange());
    // Without a host the answer is 3; with one it comes from the host's list of answers.
    EXPECT_EQ(3, effect->sendMessage("hello", 2, ""));
    EXPECT_EQ(0u, effect->getBitDepth());
    EXPECT_EQ(nullptr, effect->getInterruptor());
    EXPECT_EQ(10.0, effect->toRenderScaleX(10.0));
    EXPECT_EQ(4, effect->getContext());
    EXPECT_EQ(0, effect->getAnalysisState());
    EXPECT_FALSE(effect->usesParamStorage());
    // The helper points back at the effect that holds it, so the two addresses must agree.
    EXPECT_EQ(effect.get(), effect->getPostProcessingHelper()->effect);
    // These two calls give no result to compare. They must return without throwing although there
    // is no host to pass the request to.
    effect->getPostProcessingHelper()->process(Halden::Wrapper::makePixelFormat(2, 8));
    effect->requestFrameRange("source", 1.0, 2.0);
    // Caught by hand rather than with EXPECT_THROW because the record inside is read too. The
    // text, the stored line number and the error code are all part of the checked behaviour.
    try {
        effect->getHostDescription();
        FAIL();
    } catch (Exceptions::Wrapper::HostNotAttached& e) {
        EXPECT_EQ("Host not attached int WrapperI::getHostDescription", ParamTest::valueText(e, 0));
        EXPECT_EQ(1226, e.record().line);
        EXPECT_EQ(4, e.errorCode());
    }
    // Mended: the delegate operations refuse instead of reaching a null host.
    EXPECT_THROW(effect->setStateDelegate(nullptr), Exceptions::Wrapper::HostNotAttached);
    EXPECT_THROW(effect->getStateDelegate(), Exceptions::Wrapper::HostNotAttached);
    EXPECT_THROW(effect->clearStateDelegate(), Exceptions::Wrapper::HostNotAttached);
}

TEST(EffectBase, SetHostAndAttachHost) {
    auto_ref<TestEffect> effect = makeEffect();
    FakeHost host;
    host.addClip("source");
    // The clip is added before any host is set, so setHost has to go through the clips already
    // there and bind each to the host's clip of the same name.
    effect->addClip(
        auto_ref<Halden::Wrapper::Clip>(new Halden::Wrapper::Clip(effect.get(), "source")));
    // A reference to the effect's own log. The callbacks below write into it as well, so one list
    // shows the order of hooks and callbacks together.
    std::vector<std::string>& calls = effect->calls;

    effect->setHost(&host);
    // Setting the host that is already set is no change, so hostChanged is logged once and not
    // twice.
    effect->setHost(&host);
    EXPECT_EQ(std::vector<std::string>{"hostChanged"}, calls);
    EXPECT_EQ(&host, effect->getHost());
    // The host can be asked for through the effect, its parameter set and its clip side. Updating
    // only one of them would fail here.
    EXPECT_EQ(&host, effect->Param::ParamSet::getHost());
    EXPECT_EQ(&host, effect->getClipHost());
    EXPECT_EQ(host.clip("source"), effect->getClip("source", true)->hostClip);

    calls.clear();
    effect->addEffectCallback(
        auto_ref<Halden::ValueChangedCBI>(new RecordingCallback(&calls, "a")));
    effect->addEffectCallback(
        auto_ref<Halden::ValueChangedCBI>(new RecordingCallback(&calls, "b")));
    // The host is the same as before, so hostChanged is not logged. Attaching still runs the
    // callbacks in the order they were added, each with the reason 3, and the effect's own
    // paramChanged comes last.
    effect->attachHost(&host);
    EXPECT_EQ((std::vector<std::string>{"a 3", "b 3", "paramChanged"}), calls);

    calls.clear();
    effect->attachHost(nullptr);
    // Detaching reports the change first and the detachment second, and runs neither callback. The
    // clip and the parameter set must drop their pointers too, or they would keep the address of a
    // host that may be gone.
    EXPECT_EQ((std::vector<std::string>{"hostChanged", "hostDetached"}), calls);
    EXPECT_EQ(nullptr, effect->getClip("source", true)->hostClip);
    EXPECT_EQ(nullptr, effect->Param::ParamSet::getHost());
}

TEST(EffectBase, ForwardsToItsHost) {
    auto_ref<TestEffect> effect = makeEffect();
    FakeHost host;
    host.description = Halden::Test::aeHostDescription();
    host.currentFrame = 17.0;
    host.setInputSize(1920.0f, 1080.0f);
    host.bitDepth = Halden::Wrapper::makePixelFormat(2, 32);
    // One answer is queued for two messages: the first gets 2, and the second finds the list used
    // up and gets 0. Both messages are still recorded.
    host.answers = {2};
    effect->setHost(&host);

    EXPECT_EQ("ae", effect->getHostDescription().kind);
    EXPECT_EQ(2, effect->getHostDescription().analysisMode);
    EXPECT_EQ(17.0, effect->getCurrentFrame());
    EXPECT_EQ(17.0, effect->getFrame());
    EXPECT_EQ(GmBox2(0.0f, 1920.0f, 0.0f, 1080.0f), effect->getClipRect());
    // The bit depth travels as a packed pixel format, so the 32 has to be taken out with
    // pixelFormatBits before it can be compared.
    EXPECT_EQ(32, Halden::Wrapper::pixelFormatBits(effect->getBitDepth()));
    EXPECT_EQ(&host.interruptor.record, effect->getInterruptor());
    EXPECT_EQ(2, effect->sendMessage("Overwrite?", 4, ""));
    EXPECT_EQ(0, effect->sendMessage("Done.", 2, ""));
    ASSERT_EQ(2u, host.messages.size());
    EXPECT_EQ(4, host.messages[0].type);

    Halden::KvSerializable delegate;
    effect->setStateDelegate(&delegate);
    EXPECT_EQ(&delegate, effect->getStateDelegate());
    effect->clearStateDelegate();
    EXPECT_EQ(nullptr, host.stateDelegate);

    // This clip exists on the host only. Requests are matched by name against the host's clips, so
    // the effect needs no clip of its own for them.
    Halden::Test::FakeClip& hostClip = host.addClip("source");
    hostClip.supportedPlanes = 3;
    effect->requestFrameRange("source", 2.0, 9.0);
    effect->requestValue("source", 6);
    // A name the host does not know is passed over without an exception, which is why exactly one
    // range is recorded below.
    effect->requestFrameRange("absent", 2.0, 9.0);
    ASSERT_EQ(1u, hostClip.requestedRanges.size());
    EXPECT_EQ(std::vector<std::int32_t>{6}, hostClip.requestedValues);

    effect->addClip(
        auto_ref<Halden::Wrapper::Clip>(new Halden::Wrapper::Clip(effect.get(), "mask")));
    // The effect has this clip but the host has no counterpart, so no planes are supported, while
    // the clip still reports 1 for its own. A name that the effect lacks as well throws
    // ObjectUndefined.
    EXPECT_EQ(0u, effect->getClipSupportedPlanes("mask"));
    EXPECT_EQ(1u, effect->getClipPlanes("mask"));
    EXPECT_THROW(effect->getClipPlanes("matte"), Exceptions::ObjectUndefined);
    EXPECT_THROW(effect->getClipSupportedPlanes("matte"), Exceptions::ObjectUndefined);
}

TEST(EffectBase, PassThroughClip) {
    auto_ref<TestEffect> effect = makeEffect();
    std::string clip;
    // Start values that differ from the results expected below, so a match shows that the call
    // wrote them.
    double frame = -1.0;
    std::int32_t view = -5;
    EXPECT_FALSE(effect->getPassThroughClip(clip, frame, view));
    effect->planesPassThrough = true;
    // The flag alone is not enough: with no clip in the set there is nothing to pass through.
    EXPECT_FALSE(effect->getPassThroughClip(clip, frame, view));
    effect->addClip(
        auto_ref<Halden::Wrapper::Clip>(new Halden::Wrapper::Clip(effect.get(), "source")));
    EXPECT_TRUE(effect->getPassThroughClip(clip, frame, view));
    EXPECT_EQ("source", clip);
    EXPECT_EQ(0.0, frame);
    EXPECT_EQ(0, view);
    FakeHost host;
    host.currentFrame = 8.0;
    effect->setHost(&host);
    EXPECT_TRUE(effect->getPassThroughClip(clip, frame, view));
    EXPECT_EQ(8.0, frame);
    // The frame and view depend on the host: 0 and 0 without one, the host's current frame and
    // view -1 with one.
    EXPECT_EQ(-1, view);
}

TEST(EffectBase, RenderScale) {
    auto_ref<TestEffect> effect = makeEffect();
    FakeHost host;
    host.renderScale = GmVec2(0.5f, 0.5f);
    host.pixelAspectRatio = 2.0;
    effect->setHost(&host);
    // The pixel aspect ratio divides x only: 0.5 / 2.0 = 0.25 across, and 0.5 down. The inverse is
    // 1 / 0.25 = 4 and 1 / 0.5 = 2.
    EXPECT_EQ(GmVec2(0.25f, 0.5f), effect->getRenderScale());
    EXPECT_EQ(GmVec2(4.0f, 2.0f), effect->getInverseRenderScale());
    EXPECT_EQ(25.0, effect->toRenderScaleX(100.0));
    EXPECT_EQ(100.0, effect->fromRenderScaleX(25.0));
    EXPECT_EQ(50.0, effect->toRenderScaleY(100.0));
    EXPECT_EQ(200.0, effect->fromRenderScaleY(100.0));
    EXPECT_EQ(GmVec2(25.0f, 50.0f), effect->toRenderScaleXY(GmVec2(100.0f, 100.0f)));
    EXPECT_EQ(GmVec2(25.0f, 50.0f), effect->toRenderScalePoint(GmVec2(100.0f, 100.0f)));
    EXPECT_EQ(GmVec2(400.0f, 200.0f), effect->fromRenderScaleXY(GmVec2(100.0f, 100.0f)));
    // Each axis uses its own factor: 100 * 0.25 = 25 and 50 * 0.5 = 25, so an oblong comes out
    // square.
    EXPECT_EQ(GmBox2(0.0f, 25.0f, 0.0f, 25.0f),
              effect->toRenderScaleBox(GmBox2(0.0f, 100.0f, 0.0f, 50.0f)));
}

TEST(EffectBase, RenderScaledParametersByTypeName) {
    auto_ref<TestEffect> effect = makeEffect();
    // One parameter for each type name of interest. The type decides the scaling: x types use the
    // x factor, y types the y factor, and plain double and double2 are left alone.
    effect->readDescription(
        "<effect><paramset><xpos name='xp'/><xsize name='xs'/><ypos name='yp'/>"
        "<ysize name='ys'/><double name='d'/><pos2d name='p2'/><size2d name='s2'/>"
        "<radius2d name='r2'/><double2 name='d2'/><rectd name='box'/></paramset></effect>");
    FakeHost host;
    host.renderScale = GmVec2(0.5f, 0.5f);
    host.pixelAspectRatio = 2.0;
    effect->setHost(&host);

    struct Case {
        const char* name;
        double factor;  // applied to 100 by the get
    };
    const Case doubles[] = {{"xp", 0.25}, {"xs", 0.25}, {"yp", 0.5}, {"ys", 0.5}, {"d", 1.0}};
    for (const Case& c : doubles) {
        host.doubles[c.name] = 100.0;
        EXPECT_EQ(100.0 * c.factor, effect->getRenderScaledDoubleParam(c.name)) << c.name;
        // Setting undoes the factor of the get. For xp, 100 reads as 25, and writing 25 stores 25
        // / 0.25 = 100 on the host.
        effect->setRenderScaledDoubleParam(100.0 * c.factor, c.name);
        EXPECT_EQ(100.0, host.doubles[c.name]) << c.name;
    }
    const Case pairs[] = {{"p2", 0.25}, {"s2", 0.25}, {"r2", 0.25}, {"d2", 1.0}};
    for (const Case& c : pairs) {
        host.vec2s[c.name] = GmVec2(100.0f, 100.0f);
        const GmVec2 scaled = effect->getRenderScaled2DDoubleParam(c.name);
        EXPECT_EQ(float(100.0 * c.factor), scaled.x) << c.name;
        // The table holds the factor for x only. A scaled pair has y = 100 * 0.5 = 50, and an
        // unscaled one keeps 100.
        EXPECT_EQ(c.factor == 1.0 ? 100.0f : 50.0f, scaled.y) << c.name;
        effect->setRenderScaled2DDoubleParam(c.name, scaled);
        EXPECT_EQ(GmVec2(100.0f, 100.0f), host.vec2s[c.name]) << c.name;
    }
    host.rectds["box"] = GmBox2(0.0f, 100.0f, 0.0f, 100.0f);
    EXPECT_EQ(GmBox2(0.0f, 25.0f, 0.0f, 50.0f), effect->getRenderScaledRectDParam("box"));
    effect->setRenderScaledRectDParam("box", GmBox2(0.0f, 25.0f, 0.0f, 50.0f));
    EXPECT_EQ(GmBox2(0.0f, 100.0f, 0.0f, 100.0f), host.rectds["box"]);
    EXPECT_THROW(effect->getRenderScaledDoubleParam("absent"), Exceptions::ObjectUndefined);
}

TEST(EffectBase, DependencyNames) {
    struct Case {
        const char* name;
        const char* mapped;  // null: refused
    };
    // The short forms and long names are matched exactly as written, but any other name is lowered
    // and looked up among the final names. So ROD becomes rod and is accepted, while DOD becomes
    // dod, which is no final name, and is refused.
    const Case cases[] = {{"dod", "rod"},
                          {"regionofdefinition", "rod"},
                          {"regionofinterest", "roi"},
                          {"ROD", "rod"},
                          {"UserMessage", "usermessage"},
                          {"Overlay", "overlay"},
                          {"size", "size"},
                          {"components", "components"},
                          {"DOD", nullptr},
                          {"RegionOfInterest", nullptr},
                          {"colour", nullptr}};
    for (const Case& c : cases) {
        if (c.mapped) {
            EXPECT_EQ(c.mapped, EffectI::dependencyName(c.name));
            continue;
        }
        try {
            EffectI::dependencyName(c.name);
            ADD_FAILURE() << c.name << " accepted";
        } catch (Exceptions::ObjectUndefined& e) {
            ASSERT_EQ(2u, e.record().values.size());
            EXPECT_EQ("Unknown dependency", ParamTest::valueText(e, 0));
            // The record carries the lowered name and not the one passed in: DOD is reported as
            // dod.
            EXPECT_EQ(Halden::toLowerCase(c.name), ParamTest::valueText(e, 1));
            EXPECT_EQ(1075, e.record().line);
        }
    }
}

TEST(EffectBase, DependenciesByExactName) {
    auto_ref<TestEffect> effect = makeEffect();
    effect->addParam(auto_ref<Param::Param>(new Param::Double("width")));
    // The dependency is stored under the mapped name. Lookups do no mapping, so it is found as rod
    // and not as ROD.
    effect->addDependency("ROD", "width");
    EXPECT_TRUE(effect->hasDependency("rod"));
    EXPECT_FALSE(effect->hasDependency("ROD"));
    EXPECT_TRUE(effect->getDependency("rod").containsParam("width"));
    EXPECT_THROW(effect->addDependency("DOD", "width"), Exceptions::ObjectUndefined);
    // Without mapping, getDependency makes what it is asked for.
    EXPECT_TRUE(effect->getDependency("Anything").params.empty());
    EXPECT_TRUE(effect->hasDependency("Anything"));
}

TEST(EffectBase, OverlayManagers) {
    auto_ref<TestEffect> effect = makeEffect();
    Halden::Widget::Manager* composition = effect->createOverlayManager(0);
    Halden::Widget::Manager* layer = effect->createOverlayManager(1);
    Halden::Widget::Manager* plain = effect->createOverlayManager();
    ASSERT_EQ(3u, effect->overlayManagers().size());
    EXPECT_EQ(1u, layer->windowKind());
    EXPECT_EQ(0u, plain->windowKind());
    // The manager keeps the ParamSet part of the effect, whose address may differ from that of the
    // whole object, hence the cast.
    EXPECT_EQ(static_cast<Param::ParamSet*>(effect.get()), composition->paramSet);
    EXPECT_EQ((std::vector<Halden::Widget::Manager*>{composition, layer, plain}), effect->overlays);

    // A manager on the stack that the effect did not create. Removal has to find a pointer in the
    // list before acting on it, and must leave this one and null alone.
    Halden::Widget::Manager foreign(2);
    effect->removeOverlayManager(&foreign);
    effect->removeOverlayManager(nullptr);
    EXPECT_EQ(3u, effect->overlayManagers().size());
    effect->removeOverlayManager(layer);
    EXPECT_EQ((std::vector<Halden::Widget::Manager*>{composition, plain}),
              effect->overlayManagers());
}

TEST(EffectBase, DroppingAnEffectReleasesWhatItOwns) {
    // A baseline rather than zero, so effects alive elsewhere do not disturb the count.
    const int before = TestEffect::liveCount();
    // Declared before the callback, which keeps a pointer to it, so the log is destroyed after the
    // callback.
    std::vector<std::string> log;
    auto_ref<Halden::ValueChangedCBI> callback(new RecordingCallback(&log, "cb"));
    auto_ref<Param::Param> param(new Param::Double("width"));
    {
        auto_ref<TestEffect> effect = makeEffect();
        effect->createOverlayManager(0);
        effect->createOverlayManager(2);
        effect->addEffectCallback(callback);
        effect->addParam(param);
        // The parameter is now held by the set and by the dependency as well as by the local
        // reference. All but the local one must be gone after the block.
        effect->addDependency("size", param);
        EXPECT_EQ(2u, callback->refCount());
        EXPECT_EQ(before + 1, TestEffect::liveCount());
    }
    EXPECT_EQ(before, TestEffect::liveCount());
    EXPECT_EQ(1u, callback->refCount());
    EXPECT_EQ(1u, param->refCount());
    // The parameter outlives its set, so its pointer back to the set has to be cleared, or it
    // would lead to a destroyed effect.
    EXPECT_EQ(nullptr, param->getParamSet());
}

}  // namespace
