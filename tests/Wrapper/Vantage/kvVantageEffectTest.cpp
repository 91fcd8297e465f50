/*
 * Drives the effect through a fake host and reads the results back from it. A test writes
 * parameter values, clips or a scale into the host's fields, sets the effect going with
 * notifyParam, paramChanged or a direct call, then checks the host's log and maps or what the call
 * returned. The fixture builds its effect from the factory but leaves it without a host until
 * attach() runs, so both states can be tested. Host and effect share state through a plain
 * pointer, so the effect has to be detached before its host is destroyed.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kvException.h"
#include "kvExceptionTemplate.h"
#include "kvFakeHost.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvParamSet.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageParamRules.h"
#include "kvVantageTestSupport.h"
#include "kvWrapperClip.h"

using Halden::auto_ref;
using Halden::Test::FakeHost;
using Halden::Vantage::VantageEffect;
namespace Wrapper = Halden::Wrapper;
namespace Exceptions = Halden::Exceptions;
namespace Widget = Halden::Widget;

namespace {

// paramChanged switches these seven together, depending on the host string hostCameraParentName.
const char* const kScene[] = {"scene_translate_x", "scene_translate_y", "scene_translate_z",
                              "scene_rotate_x",    "scene_rotate_y",    "scene_rotate_z",
                              "scene_scale"};

// Only the kind differs from the AE description, so a result that changes between kinds can't come
// from any other field.
Wrapper::HostDescription hostOfKind(const std::string& kind) {
    Wrapper::HostDescription d = Halden::Test::aeHostDescription();
    d.kind = kind;
    return d;
}

// An effect made by the plug-in's factory, attached to a fake host of the
// given kind and interface version.
class VantageEffectTest : public ::testing::Test {
protected:
    // Kind and version have to be in place before setHost, which already acts on them: at 13.8 it
    // hands the host a state delegate during the call. The default 13.9 is just past the 13.8
    // limit, so a plain attach() gives a host that keeps the store in parameters.
    void attach(const std::string& kind = "ae", std::int16_t major = 13, std::int16_t minor = 9) {
        host.description = hostOfKind(kind);
        host.interfaceMajor = major;
        host.interfaceMinor = minor;
        effect->setHost(&host);
    }
    // Members are destroyed in reverse order, so host goes before made. Without this the effect
    // would still point to a dead host while it is torn down.
    void TearDown() override { effect->setHost(nullptr); }

    // Tells "disabled" from "never touched": a name the effect never set records a failure and
    // then reads as false, so an EXPECT_FALSE on a misspelt name can't pass unnoticed.
    bool enabled(const std::string& name) {
        auto it = host.enabled.find(name);
        EXPECT_NE(it, host.enabled.end()) << name << " was never set";
        return it != host.enabled.end() && it->second;
    }
    // Keeps the order of the host's log, which the callback order test relies on. The prefix is 11
    // characters with its space, so "setEnabled lensType true" becomes "lensType true".
    std::vector<std::string> setEnabledLog() const {
        std::vector<std::string> out;
        for (const std::string& entry : host.log)
            if (entry.rfind("setEnabled ", 0) == 0) out.push_back(entry.substr(11));
        return out;
    }

    auto_ref<Wrapper::EffectI> made = Halden::Vantage::createVantageEffectFactory()->createEffect(
        Halden::Test::aeHostDescription(), Wrapper::eContextMultiInput);
    // A view into made, which owns the object, so it must stay declared after made. It is null if
    // the factory returns another type.
    VantageEffect* effect = dynamic_cast<VantageEffect*>(made.get());
    FakeHost host;
};

TEST(VantageFactory, OneFactoryWithTheEffectsDescription) {
    std::vector<auto_ref<Wrapper::EffectFactory>> factories = Halden::Vantage::getEffectFactories();
    ASSERT_EQ(factories.size(), 1u);
    EXPECT_EQ(Halden::Vantage::getEffectFactories(hostOfKind("ofx")).size(), 1u);
    Wrapper::EffectFactory& factory = *factories[0];
    EXPECT_EQ(factory.name, "Vantage");
    EXPECT_EQ(factory.group, "Vantage");
    EXPECT_EQ(factory.bitDepths, (std::vector<std::int32_t>{8, 16, 32}));
    EXPECT_EQ(factory.getContexts(), (std::vector<std::int32_t>{Wrapper::eContextFilter}));
    EXPECT_EQ(factory.versionMajor, 1);
    EXPECT_TRUE(factory.hasOverlay);
    EXPECT_FALSE(factory.supportsTiles);

    auto_ref<Wrapper::EffectI> effect = factory.createEffect(Halden::Test::aeHostDescription(), 4);
    ASSERT_NE(dynamic_cast<VantageEffect*>(effect.get()), nullptr);
    // A count of 1 shows that the returned handle is the sole owner and that the factory keeps no
    // reference to the effect.
    EXPECT_EQ(static_cast<Halden::Param::ParamSet&>(*effect).refCount(), 1u);
    EXPECT_EQ(effect->getContext(), 4);
    EXPECT_EQ(effect->name, "Vantage");
    EXPECT_TRUE(effect->Halden::Param::ParamSet::isFixed());
}

// No host is attached in this test, so texts, clips and defaults all have to be available from the
// effect alone.
TEST_F(VantageEffectTest, ReadsItsTextsClipsAndSerialDefaults) {
    ASSERT_NE(effect, nullptr);
    int params = 0, secret = 0;
    for (const auto_ref<Halden::Param::Param>& p : effect->getParams().list()) {
        // Groups are entries in the same list but hold no value, so they are left out of both
        // counts.
        if (p->typeName() == "group") continue;
        ++params;
        if (p->secret) ++secret;
    }
    EXPECT_EQ(params, 76);
    EXPECT_EQ(secret, 18);
    // rfind with position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(effect->getDescription().rfind("Vantage is a matchmoving plug-in for AE.", 0), 0u);

    // The index order matters: source is clip 0 and mask is clip 1, and the mask names the source
    // as its fallback.
    ASSERT_EQ(effect->getClips().size(), 2);
    auto_ref<Wrapper::Clip> source = effect->getClip(0, true);
    auto_ref<Wrapper::Clip> mask = effect->getClip(1, true);
    EXPECT_EQ(source->name, "source");
    EXPECT_TRUE(source->isSourceClip);
    EXPECT_FALSE(source->optional);
    EXPECT_EQ(mask->name, "mask");
    EXPECT_EQ(mask->planes, Wrapper::PlaneMask(2));
    EXPECT_EQ(mask->fallback, "source");
    EXPECT_TRUE(mask->optional);
    EXPECT_EQ(mask->maskComponentChoiceParam, "maskComponent");
    EXPECT_EQ(mask->label, "Matte");

    Halden::Param::String* serial = nullptr;
    effect->getTypedParam("serialData", serial, true);
    EXPECT_EQ(serial->getDefaultValue(), "0");
    EXPECT_EQ(effect->getDoubleParam("scene_translate_z"), -1000.0);
}

TEST_F(VantageEffectTest, EighteenCallbacksInBindingOrder) {
    int total = 0;
    // Summing over the whole list also catches a callback bound to a parameter that no other test
    // names.
    for (const auto_ref<Halden::Param::Param>& p : effect->getParams().list())
        total += int(p->getNumCallbacks());
    EXPECT_EQ(total, 18);
    EXPECT_EQ(effect->getParam("lensDistortionType", true)->getNumCallbacks(), 2u);
    EXPECT_EQ(effect->getParam("lensType", true)->getNumCallbacks(), 2u);

    // lensDistortionType runs the lens rule first (the anamorphic three come
    // first), then the state update (lensType first).
    attach();
    host.ints["lensDistortionType"] = 1;
    effect->notifyParam("lensDistortionType", 0);
    const std::vector<std::string> log = setEnabledLog();
    // The lens rule logs 13 entries and the state update 10, so index 13 is the first entry of the
    // second callback. The log isn't cleared after attach(), so the exact size also shows that
    // attaching enables or disables nothing.
    ASSERT_EQ(log.size(), 13u + 10u);
    EXPECT_EQ(log.front(), "anamorphicSqueeze true");
    EXPECT_EQ(log[13], "lensType true");
    EXPECT_EQ(log.back(), "asymmetricDistortionY false");
}

TEST_F(VantageEffectTest, FreshInstanceDisablesTheSceneTools) {
    attach();
    effect->paramChanged();
    EXPECT_FALSE(enabled("lineSelectable"));
    EXPECT_FALSE(enabled("keyframePointsOnly"));
    for (const char* name : kScene) EXPECT_FALSE(enabled(name)) << name;
    EXPECT_FALSE(enabled("analysisStart"));
    EXPECT_FALSE(enabled("undistort"));

    // Only the string changes, with no notification for it: paramChanged has to read the host's
    // current value again and turn the scene tools on.
    host.strings["hostCameraParentName"] = "Vantage-NullObject(1)";
    effect->paramChanged();
    for (const char* name : kScene) EXPECT_TRUE(enabled(name)) << name;
}

TEST_F(VantageEffectTest, RulesThroughTheirCallbacks) {
    attach();
    // value holds an int choice or, for setRootframe, a bool written as 0 or 1; the loop picks the
    // matching host map.
    struct Row {
        const char* param;
        int value;
        const char* dependent;
        bool expected;
    };
    // knownFocalLength and rootKeyframe are each expected both on and off, so a rule that gives a
    // constant answer fails.
    const Row rows[] = {
        {"analysisRange", 1, "analysisStop", true},
        {"analysisRange", 0, "analysisStart", false},
        {"focalLengthType", 0, "knownFocalLength", true},
        {"focalLengthType", 2, "knownFocalLength", true},
        {"focalLengthType", 3, "knownFocalLength", false},
        {"focalLengthType", 4, "knownFocalLength", false},
        {"setRootframe", 1, "rootKeyframe", true},
        {"setRootframe", 0, "rootKeyframe", false},
    };
    for (const Row& row : rows) {
        if (std::string(row.param) == "setRootframe")
            host.bools[row.param] = row.value != 0;
        else
            host.ints[row.param] = row.value;
        // The value has to be in the host before this call, because the callback reads it from
        // there.
        effect->notifyParam(row.param, 0);
        EXPECT_EQ(enabled(row.dependent), row.expected) << row.param << " " << row.value;
    }

    // No lens: everything lens is off, whatever the lens type.
    host.ints["lensType"] = 1;
    host.ints["lensDistortionType"] = 0;
    effect->notifyParam("lensDistortionType", 0);
    for (const char* name : {"lensType", "distortion1", "distortion2", "distortionCentreX",
                             "distortionCentreY", "anamorphicSqueeze", "asymmetricDistortionX",
                             "asymmetricDistortionY", "undistort", "redistort"})
        EXPECT_FALSE(enabled(name)) << name;
    // A lens, anamorphic: the anamorphic three come on.
    host.ints["lensDistortionType"] = 3;
    // lensDistortionType was changed without a notification of its own. Notifying lensType is
    // enough, since its callback looks at the current values of both parameters.
    effect->notifyParam("lensType", 0);
    EXPECT_TRUE(enabled("anamorphicSqueeze"));
    EXPECT_TRUE(enabled("asymmetricDistortionY"));
    EXPECT_TRUE(enabled("distortion2"));
    // Undistort on disables redistort, and paramChanged keeps it so.
    host.bools["undistort"] = true;
    effect->notifyParam("undistort", 0);
    EXPECT_FALSE(enabled("redistort"));
    effect->paramChanged();
    EXPECT_FALSE(enabled("redistort"));
    // The switch that is on stays enabled; only its counterpart is locked.
    EXPECT_TRUE(enabled("undistort"));
}

// Switching to inches converts the sizes and the focal length in place, so running the conversion
// twice would shrink them twice.
TEST_F(VantageEffectTest, UnitCallbacksConvertOncePerChange) {
    attach();
    host.doubles = {{"filmBackSizeXInMM", 36.0},
                    {"filmBackSizeYInMM", 30.0},
                    {"filmBackSizeX", 36.0},
                    {"filmBackSizeY", 30.0},
                    {"knownFocalLength", 50.0}};
    host.ints["filmBackUnits"] = 1;
    effect->notifyParam("filmBackUnits", 0);
    // The unit hasn't changed since the first notification, so this one must leave the values
    // alone: 36 mm stays at about 1.417 inches and isn't divided by 25.4 again.
    effect->notifyParam("filmBackUnits", 0);
    EXPECT_EQ(host.doubles["filmBackSizeX"], 36.0 * Halden::Vantage::kInchesPerMillimetre);
    EXPECT_EQ(host.doubles["knownFocalLength"], 50.0 * Halden::Vantage::kInchesPerMillimetre);
    // With inches selected, an edit goes the other way into the millimetre copy: 2.0 × 25.4 =
    // 50.8.
    host.doubles["filmBackSizeX"] = 2.0;
    effect->notifyParam("filmBackSizeX", 0);
    EXPECT_EQ(host.doubles["filmBackSizeXInMM"], 50.8);
}

TEST_F(VantageEffectTest, HostVersionAndStateDelegate) {
    struct Row {
        const char* kind;
        std::int16_t major, minor;
        bool after;
    };
    // The comparison is strict and looks at the major number first: 13.8 is not after 13.8, 12.15
    // fails despite its larger minor, and 14.0 passes with minor 0. The last row shows that the
    // kind counts too, since ofx fails at 14.0.
    const Row rows[] = {{"ae", 13, 9, true},
                        {"ae", 14, 0, true},
                        {"ae", 13, 8, false},
                        {"ae", 12, 15, false},
                        {"ofx", 14, 0, false}};
    for (const Row& row : rows) {
        // Each row needs a new effect, because a delegate that has once been set stays set and
        // would carry over into the next row.
        auto_ref<Wrapper::EffectI> fresh =
            Halden::Vantage::createVantageEffectFactory()->createEffect(hostOfKind(row.kind), 4);
        auto* vantage = dynamic_cast<VantageEffect*>(fresh.get());
        FakeHost other;
        other.description = hostOfKind(row.kind);
        other.interfaceMajor = row.major;
        other.interfaceMinor = row.minor;
        vantage->setHost(&other);
        SCOPED_TRACE(::testing::Message() << row.kind << " " << row.major << "." << row.minor);
        EXPECT_EQ(vantage->isHostVersionAfter(13, 8), row.after);
        EXPECT_EQ(vantage->usesParamStorage(), row.after);
        // The store goes to every host that does not keep it in parameters, once.
        EXPECT_EQ(other.stateDelegateSets, row.after ? 0 : 1);
        // Both calls could register the delegate. After setHost has done so they must not do it
        // again, which the unchanged count shows.
        vantage->dataStore();
        vantage->attachDataStoreDelegate();
        EXPECT_EQ(other.stateDelegateSets, row.after ? 0 : 1);
        if (!row.after) {
            // The host holds a pointer to the KvSerializable base, so the store's address is
            // converted to that base before the two are compared.
            EXPECT_EQ(other.stateDelegate,
                      static_cast<Halden::KvSerializable*>(&vantage->dataStore()));
        }
        // other is declared after fresh and so dies first at the end of the pass; the effect must
        // let go of it here.
        vantage->setHost(nullptr);
    }
}

TEST_F(VantageEffectTest, WithoutAHost) {
    // Caught by hand instead of with EXPECT_THROW so that the text in the exception's record can
    // be compared too.
    try {
        effect->isHostVersionAfter(13, 8);
        FAIL() << "no exception";
    } catch (Exceptions::Wrapper::HostNotAttached& e) {
        EXPECT_EQ(e.record().values.at(0).text(),
                  "Host not attached int WrapperI::getHostDescription");
    }
    EXPECT_THROW(effect->dataStore(), Exceptions::Wrapper::HostNotAttached);
    double start = 0.0, stop = 0.0;
    EXPECT_THROW(effect->getAnalysisRange(start, stop), Exceptions::Wrapper::HostNotAttached);
    // Unlike the calls above, these queries answer with neutral values when there is no host: no
    // views, ratio and scale 1, and no rectangle.
    EXPECT_EQ(effect->getNumberOfViews(), 0);
    EXPECT_EQ(effect->getPixelAspectRatio(), 1.0);
    EXPECT_EQ(effect->getMeanRenderScale(), 1.0);
    KvRectI rect;
    EXPECT_FALSE(effect->getSourceRect(rect));
    // Detaching, as a destructor may do, never throws.
    attach();
    EXPECT_NO_THROW(effect->setHost(nullptr));
}

TEST_F(VantageEffectTest, AnalysisRangeFromTheLayerOrTheSourceClip) {
    attach("ae");
    host.layerFirst = 0.0;
    host.layerLast = 100.0;
    host.layerRangeCode = 2;
    host.ints["analysisRange"] = 1;
    host.doubles["analysisStart"] = 120.0;
    host.doubles["analysisStop"] = 80.0;
    double start = -1.0, stop = -1.0;
    // The limits come back in ascending order, 120 and 80 as 80 and 120, and are written although
    // the result is false. The second pair, -10 to 50, is cut to the layer's start and gives 0 to
    // 50 with true.
    EXPECT_FALSE(effect->getAnalysisRange(start, stop));
    EXPECT_EQ(start, 80.0);
    EXPECT_EQ(stop, 120.0);
    host.doubles["analysisStart"] = -10.0;
    host.doubles["analysisStop"] = 50.0;
    EXPECT_TRUE(effect->getAnalysisRange(start, stop));
    EXPECT_EQ(start, 0.0);
    EXPECT_EQ(stop, 50.0);

    // Another host: the source clip's range, here not usable.
    effect->setHost(nullptr);
    attach("ofx");
    // The clip is added after attach(), so the effect hasn't bound it yet; detaching and attaching
    // again makes it do so.
    host.addClip("source").setRange(10.0, 20.0, 0);
    effect->setHost(nullptr);
    effect->setHost(&host);  // binds the clip
    host.ints["analysisRange"] = 0;
    // The -1 values show whether the call writes: here a false result leaves both untouched,
    // unlike the layer case above.
    start = stop = -1.0;
    EXPECT_FALSE(effect->getAnalysisRange(start, stop));
    EXPECT_EQ(start, -1.0);
    // A reversed clip range is put in order as well, 20 to 10 giving 10 to 20.
    host.clip("source")->setRange(20.0, 10.0, 2);
    EXPECT_TRUE(effect->getAnalysisRange(start, stop));
    EXPECT_EQ(start, 10.0);
    EXPECT_EQ(stop, 20.0);
}

TEST_F(VantageEffectTest, RegionsRenderDispatchAndOverlays) {
    // Added before attach(), so that setHost binds it at once.
    host.addClip("source").region = GmBox2(0.0f, 1919.0f, 0.0f, 1079.0f);
    attach();
    GmBox2 region(1.0f, 2.0f, 3.0f, 4.0f);
    // An unknown clip name returns false and leaves the caller's box as it was, so x1 is still 2.
    EXPECT_FALSE(effect->getRegionOfInterest("nothing", GmBox2(), region));
    EXPECT_EQ(region.x1, 2.0f);
    // The request covers only 10 to 20, yet the answer is the clip's whole region.
    EXPECT_TRUE(effect->getRegionOfInterest("source", GmBox2(10.0f, 20.0f, 10.0f, 20.0f), region));
    EXPECT_EQ(region.x0, 0.0f);
    EXPECT_EQ(region.x1, 1919.0f);
    EXPECT_EQ(region.y1, 1079.0f);

    // These two formats return without touching the source. The formats below get as far as
    // fetching it, so their exception proves that the render pass was reached.
    EXPECT_NO_THROW(effect->renderFrame(Wrapper::makePixelFormat(2, 12)));
    EXPECT_NO_THROW(effect->renderFrame(Wrapper::makePixelFormat(1, 8)));
    // The fake host's source has no image: the render pass reports it.
    for (int bits : {8, 16, 32})
        EXPECT_THROW(effect->renderFrame(Wrapper::makePixelFormat(2, bits)),
                     Exceptions::Wrapper::FetchNonOptionalImageFailed);

    EXPECT_NE(effect->createOverlayManager(1), nullptr);
    EXPECT_NE(effect->createOverlayManager(2), nullptr);
    EXPECT_EQ(effect->overlayManagers().size(), 2u);
    // Only the composition window gets the effect's widget.
    EXPECT_FALSE(effect->overlayWidget);
    Widget::Manager* composition = effect->createOverlayManager(0);
    ASSERT_EQ(composition->children.size(), 1u);
    EXPECT_EQ(composition->children[0], effect->overlayWidget);

    host.renderScale = GmVec2(0.5f, 0.5f);
    host.pixelAspectRatio = 2.0;
    KvRectI rect;
    ASSERT_TRUE(effect->getSourceRect(rect));
    // The region spans 1920 by 1080 pixels. The scale of 0.5 halves both sides and the pixel
    // aspect ratio of 2 halves the width again, giving 480 by 540.
    EXPECT_EQ(rect, KvRectI(0, 0, 480, 540));
    EXPECT_EQ(effect->getMeanRenderScale(), 0.5);
    EXPECT_EQ(effect->getPixelAspectRatio(), 2.0);
    host.clip("source")->connected = false;
    EXPECT_FALSE(effect->getSourceRect(rect));
}

TEST_F(VantageEffectTest, StatisticsResetAndLensWriteBackFromTheScene) {
    attach();
    effect->resetStatistics();
    std::vector<std::string> writes;
    // Other log entries are dropped, but the order of the writes is kept and compared whole, so an
    // extra, absent or reordered write fails.
    for (const std::string& entry : host.log)
        if (entry.rfind("setDoubleParam ", 0) == 0 || entry.rfind("setIntParam ", 0) == 0)
            writes.push_back(entry);
    std::vector<std::string> expected = {"setIntParam keyframe 0"};
    for (const char* name :
         {"overallError", "rmsErrorPerFrame", "maxRMSErrorPerFrame", "maxErrorPerFrame",
          "marginErrorPerFrame", "numTracks", "minTrackLength", "avgTrackLength",
          "avgTrackDistance", "maxTrackDistance", "minTrackLifetimeTh", "maxTrackDistanceTh",
          "maxSolvePerFrameErrorTh", "maxSolvePerTrackErrorTh"})
        expected.push_back(std::string("setDoubleParam ") + name + " 0");
    EXPECT_EQ(writes, expected);

    effect->dataStore().scene.lensModel.setCoefficient(0, -0.5f);
    for (int type : {0, 1, 2, 3}) {
        // Erasing the key first makes its presence afterwards proof of a write. Types 2 and 3
        // write the scene's coefficient back; 0 and 1 leave the parameter alone.
        host.doubles.erase("distortion1");
        host.ints["lensDistortionType"] = type;
        effect->updateLensParamsFromScene();
        EXPECT_EQ(host.doubles.count("distortion1"), type >= 2 ? 1u : 0u) << type;
    }
    EXPECT_EQ(host.doubles["distortion1"], -0.5);
}

TEST_F(VantageEffectTest, PrincipalViewSolvedByALaterCamera) {
    attach();
    EXPECT_EQ(effect->getNumberOfViews(), 1);
    EXPECT_FALSE(effect->isPrincipalViewSolved());
    Halden::MultiView::Scene& scene = effect->dataStore().scene;
    const KvRectI rect(0, 0, 63, 47);
    // Two cameras of view 0 at times 0 and 1. Their mere presence doesn't count as solved; one
    // valid projection does, and it needn't be the first.
    scene.addCamera(0, rect, 0.0, 1.0f, 1.0f);
    Halden::MultiView::Camera* later = scene.addCamera(0, rect, 1.0, 1.0f, 1.0f);
    EXPECT_FALSE(effect->isPrincipalViewSolved());
    // The first frame unsolved, as after a solve of a later range.
    later->projection.valid = true;
    EXPECT_TRUE(effect->isPrincipalViewSolved());
    effect->paramChanged();
    EXPECT_TRUE(enabled("lineSelectable"));
    EXPECT_TRUE(enabled("keyframePointsOnly"));

    // Two views and no principalView parameter: the first view, no failure.
    host.numberOfViews = 2;
    EXPECT_EQ(effect->principalView(), 0);
    EXPECT_NO_THROW(effect->paramChanged());
    EXPECT_TRUE(enabled("keyframePointsOnly"));
}

// Times are cut toward zero: 12.9 finds frame 12, and -0.5 finds frame 0, where rounding down
// would look for -1.
TEST_F(VantageEffectTest, FrameInfoByTheFrameTheTimeTruncatesTo) {
    std::vector<GmVec2> records;
    EXPECT_FALSE(effect->getFrameInfo(12.9, records));
    effect->frameInfo[12] = {GmVec2(1.0f, 2.0f)};
    effect->frameInfo[0] = {GmVec2(3.0f, 4.0f), GmVec2(5.0f, 6.0f)};
    ASSERT_TRUE(effect->getFrameInfo(12.9, records));
    EXPECT_EQ(records.size(), 1u);
    ASSERT_TRUE(effect->getFrameInfo(-0.5, records));
    // Two records and not three: the call replaces what the vector held from the lookup before.
    EXPECT_EQ(records.size(), 2u);
    // No integer type can hold 1e300, and converting it directly would be undefined behaviour, so
    // such a time has to be answered as having no record.
    EXPECT_FALSE(effect->getFrameInfo(1e300, records));
}

TEST_F(VantageEffectTest, ADelegateOnceSetStaysWhateverTheVersionSaysLater) {
    attach("ae", 13, 8);
    EXPECT_EQ(host.stateDelegateSets, 1);
    // Raises the version past the limit while the effect is attached. The calls below must neither
    // withdraw the delegate nor set it a second time.
    host.interfaceMinor = 9;
    effect->attachDataStoreDelegate();
    effect->dataStore();
    EXPECT_EQ(host.stateDelegateSets, 1);
    EXPECT_NE(host.stateDelegate, nullptr);
}

TEST(VantageEffectLifetime, NeverLoadedAndHalfBuiltEffectsTearDownCleanly) {
    { VantageEffect unused; }
    // The throw comes from the derived constructor's body, when the VantageEffect base is already
    // complete, so the base destructor runs on an effect that never had a host.
    struct FailingEffect : VantageEffect {
        FailingEffect() { throw std::runtime_error("construction stopped"); }
    };
    EXPECT_THROW(FailingEffect(), std::runtime_error);
    auto_ref<Wrapper::EffectI> effect = Halden::Vantage::createVantageEffectFactory()->createEffect(
        Halden::Test::aeHostDescription(), 4);
    FakeHost host;
    host.description = hostOfKind("ae");
    effect->setHost(&host);
    // Puts a camera into the store, so that the effect is destroyed later with a scene that isn't
    // empty.
    dynamic_cast<VantageEffect&>(*effect).dataStore().scene.addCamera(0, KvRectI(0, 0, 9, 9), 0.0,
                                                                      1.0f, 1.0f);
    // host is declared after effect and is destroyed before it, so the link has to be cut here.
    effect->setHost(nullptr);
}

}  // namespace
