/*
 * Tests clips and clip sets against a fake host that records what it is asked. A clip reaches its
 * host clip only after setHost has matched the two by name, and BoundSet does that setup for the
 * tests that need it. A fetch first passes the clip's own checks on planes and frame range, and
 * the host is asked only when they succeed, so the tests look at both the returned bool and the
 * host's list of fetches. The remaining tests cover clips with no host, the lookup and removal
 * rules of the set, and the exception for a failed fetch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kvFakeHost.h"
#include "kvParamTestSupport.h"
#include "kvTestEffect.h"
#include "kvWrapperClipSet.h"

namespace {

using Halden::auto_ref;
using Halden::Test::FakeClip;
using Halden::Test::FakeHost;
using Halden::Wrapper::Clip;
using Halden::Wrapper::ClipSet;
namespace Exceptions = Halden::Exceptions;

// A set with the clips named, bound to a host that has a clip "source".
struct BoundSet {
    // The order matters: setHost looks clips up by name at the moment it is called, so both the
    // host's clip and the set's clip have to exist before it.
    BoundSet() : set(new ClipSet(nullptr)) {
        hostClip = &host.addClip("source");
        set->addClip(auto_ref<Clip>(new Clip(set.get(), "source")));
        set->setHost(&host);
        clip = set->getClip("source", true);
    }
    // Declared before the set and the clip, so it is destroyed after them; they keep plain
    // pointers to it.
    FakeHost host;
    FakeClip* hostClip;
    auto_ref<ClipSet> set;
    auto_ref<Clip> clip;
};

TEST(ClipFetch, RangeActionsAgainstTheHostRange) {
    struct Case {
        std::int32_t action;
        double first;
        double frame;
        bool fetched;
        double askedAt;
    };
    // The accepted frames run from the first frame rounded down to half a frame past the last,
    // here 20.5. Fail refuses a frame outside this span, so 20.5 is fetched and 20.6 is not. Clamp
    // moves it to the nearer edge: 25 becomes 20.5, and with a first frame of 9.5 a request for 2
    // becomes 9. Rounding is downwards and not towards zero, so -2.5 gives -3.
    const Case cases[] = {
        {Clip::eRangeFail, 10.0, 9.5, false, 0.0},   {Clip::eRangeFail, 10.0, 20.5, true, 20.5},
        {Clip::eRangeFail, 10.0, 20.6, false, 0.0},  {Clip::eRangeFail, 10.0, 10.0, true, 10.0},
        {Clip::eRangeClamp, 10.0, 25.0, true, 20.5}, {Clip::eRangeClamp, 10.0, 3.0, true, 10.0},
        {Clip::eRangeClamp, 9.5, 2.0, true, 9.0},    {Clip::eRangeClamp, -2.5, -7.0, true, -3.0},
        {Clip::eRangeClamp, 10.0, 15.0, true, 15.0},
    };
    for (const Case& c : cases) {
        BoundSet b;
        b.clip->rangeAction = c.action;
        b.hostClip->setRange(c.first, 20.0);
        b.hostClip->setDefaultImage<KvTextureARGB8>(2, 2);
        KvTextureARGB8 image;
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(c.fetched, b.clip->fetchImage(image, 1, -1, nullptr, c.frame));
        // A refused frame must not reach the host at all. The assertion also stops the test before
        // fetches[0] is read from an empty list.
        ASSERT_EQ(c.fetched ? 1u : 0u, b.hostClip->fetches.size());
        if (c.fetched) {
            EXPECT_EQ(c.askedAt, b.hostClip->fetches[0].frame);
        }
    }
}

TEST(ClipFetch, NoRangeActionPassesThroughEvenDisconnected) {
    BoundSet b;
    b.hostClip->connected = false;
    b.hostClip->setRange(10.0, 20.0);
    b.hostClip->setDefaultImage<KvTextureARGB8>(2, 2);
    KvTextureARGB8 image;
    // Without a range action neither the range nor the connection is looked at: frame 500 goes to
    // the host unchanged, although the range ends at 20 and the clip is disconnected.
    EXPECT_TRUE(b.clip->fetchImage(image, 1, -1, nullptr, 500.0));
    ASSERT_EQ(1u, b.hostClip->fetches.size());
    EXPECT_EQ(500.0, b.hostClip->fetches[0].frame);
    EXPECT_EQ(2, image.width());
}

TEST(ClipFetch, RangedFetchOfADisconnectedOrRangelessClip) {
    BoundSet b;
    b.clip->rangeAction = Clip::eRangeFail;
    b.hostClip->setDefaultImage<KvTextureARGB8>(2, 2);
    KvTextureARGB8 image;
    // No range known: the clip reports the current frame in both outputs.
    b.hostClip->currentFrame = 7.0;
    // With 7 as both first and last frame the accepted span is 7 to 7.5, so 7.5 passes while 8 and
    // 6.9 do not.
    EXPECT_TRUE(b.clip->fetchImage(image, 1, -1, nullptr, 7.5));
    EXPECT_FALSE(b.clip->fetchImage(image, 1, -1, nullptr, 8.0));
    EXPECT_FALSE(b.clip->fetchImage(image, 1, -1, nullptr, 6.9));
    b.hostClip->connected = false;
    // Frame 7 lies inside the span, so only the lost connection can refuse it. The single recorded
    // fetch is the one for 7.5.
    EXPECT_FALSE(b.clip->fetchImage(image, 1, -1, nullptr, 7.0));
    EXPECT_EQ(1u, b.hostClip->fetches.size());
}

TEST(ClipFetch, NonFiniteRangeStartFetchesNothing) {
    // 1e300 is finite but far beyond any integer type, and it is refused like the others. Clamp is
    // used because it would otherwise turn any requested frame into a fetch.
    for (double first : {std::numeric_limits<double>::quiet_NaN(),
                         -std::numeric_limits<double>::infinity(), 1e300}) {
        BoundSet b;
        b.clip->rangeAction = Clip::eRangeClamp;
        b.hostClip->setRange(first, 20.0);
        b.hostClip->setDefaultImage<KvTextureARGB8>(2, 2);
        KvTextureARGB8 image;
        EXPECT_FALSE(b.clip->fetchImage(image, 1, -1, nullptr, 5.0));
        EXPECT_TRUE(b.hostClip->fetches.empty());
    }
}

TEST(ClipFetch, PlanesTheClipLacksAskNothing) {
    BoundSet b;
    b.hostClip->setDefaultImage<KvTextureARGB8>(2, 2);
    KvTextureARGB8 image;
    // The clip has only its default plane, 1. A request needs all its planes present: 3 is refused
    // although it includes plane 1.
    EXPECT_FALSE(b.clip->fetchImage(image, 2, -1, nullptr, 0.0));
    EXPECT_FALSE(b.clip->fetchImage(image, 3, -1, nullptr, 0.0));
    // A negative int widens with its sign to every plane.
    EXPECT_FALSE(b.clip->fetchImage(image, -1, -1, nullptr, 0.0));
    EXPECT_TRUE(b.hostClip->fetches.empty());
    // The same setup with plane 1 succeeds, which shows that the refusals above came from the
    // planes and not from a missing image.
    EXPECT_TRUE(b.clip->fetchImage(image, 1, -1, nullptr, 0.0));
}

TEST(ClipFetch, TheHostFillsOnlyTheTextureTypeOfItsImage) {
    BoundSet b;
    // Plane 2 has to be added, or the clip would refuse the requests below before the host could
    // compare texture types.
    b.clip->planes = 3;
    b.hostClip->setImage<KvTextureSingleF>(4.0, 3, 2).texel(1, 1) = Halden::PixelSingleF(0.25f);
    KvTextureSingleF single;
    KvTextureARGB8 argb;
    EXPECT_TRUE(b.clip->fetchImage(single, 2, -1, nullptr, 4.0));
    EXPECT_EQ(3, single.width());
    EXPECT_FALSE(b.clip->fetchImage(argb, 2, -1, nullptr, 4.0));
    // The image was set for frame 4 only and there is no default image, so frame 5 finds nothing.
    EXPECT_FALSE(b.clip->fetchImage(single, 2, -1, nullptr, 5.0));
}

TEST(Clip, ClampTime) {
    BoundSet b;
    b.hostClip->setRange(10.0, 20.0, 2);
    // clampTime stops at the last frame itself, 20, whereas a clamped fetch goes on to 20.5.
    EXPECT_EQ(20.0, b.clip->clampTime(25.0));
    EXPECT_EQ(10.0, b.clip->clampTime(3.0));
    EXPECT_EQ(15.5, b.clip->clampTime(15.5));
    // With a range code of 0 the time comes back unchanged, even though 10 to 20 is still set on
    // the host clip.
    b.hostClip->rangeCode = 0;
    EXPECT_EQ(25.0, b.clip->clampTime(25.0));
    Clip unbound(nullptr, "x");
    EXPECT_EQ(25.0, unbound.clampTime(25.0));
}

TEST(Clip, UnboundDefaults) {
    Clip clip(nullptr, "source");
    EXPECT_FALSE(clip.isConnected());
    EXPECT_EQ(GmBox2(), clip.getRegionOfDefinition(-1, 0.0));
    EXPECT_EQ(Halden::Wrapper::makePixelFormat(2, 8), clip.getPixelFormat());
    // The depth is 0 although the default pixel format is made with 8, so an unbound clip's depth
    // cannot be taken from its format.
    EXPECT_EQ(0, clip.getBitDepth());
    EXPECT_EQ(0, clip.getComponents());
    // Two odd starting values show that a range query returning 0 leaves its outputs untouched.
    double first = -1.0, last = -2.0;
    EXPECT_EQ(0, clip.getFrameRange(first, last));
    EXPECT_EQ(-1.0, first);
    EXPECT_EQ(-2.0, last);
    KvTextureARGB8 image;
    EXPECT_FALSE(clip.fetchImage(image, 1, -1, nullptr, 0.0));
    clip.requestFrameRange(1.0, 2.0);  // nothing to forward to
    EXPECT_EQ(Halden::Wrapper::ePlaneMain, clip.planes);
    EXPECT_TRUE(clip.tiles);
    EXPECT_EQ(Halden::Wrapper::eClipFieldExtractDouble, clip.fields);
    EXPECT_TRUE(clip.maskComponentChoiceHasNone);
}

TEST(Clip, BoundQueriesForward) {
    BoundSet b;
    b.hostClip->region = GmBox2(0.0f, 1920.0f, 0.0f, 1080.0f);
    b.hostClip->pixelFormat = Halden::Wrapper::makePixelFormat(2, 16);
    EXPECT_EQ(b.hostClip->region, b.clip->getRegionOfDefinition(-1, 3.0));
    EXPECT_EQ(16, b.clip->getBitDepth());
    EXPECT_EQ("RGBA 16 bit", Halden::Wrapper::pixelFormatText(b.clip->getPixelFormat()));
    b.clip->requestFrameRange(3.0, 9.0);
    ASSERT_EQ(1u, b.hostClip->requestedRanges.size());
    EXPECT_EQ(9.0, b.hostClip->requestedRanges[0].second);
    // The valid flag hides a connected clip but does not stop its fetches.
    b.clip->valid = false;
    EXPECT_FALSE(b.clip->isConnected());
    EXPECT_FALSE(b.set->isClipConnected("source"));
    b.hostClip->setDefaultImage<KvTextureARGB8>(1, 1);
    KvTextureARGB8 image;
    EXPECT_TRUE(b.clip->fetchImage(image, 1, -1, nullptr, 0.0));
}

TEST(Clip, UsesFallbackOnlyForAMaskWithAFallbackInFilterAndRetimer) {
    Clip mask(nullptr, "mask");
    mask.planes = Halden::Wrapper::ePlaneMask;
    mask.fallback = "source";
    // The argument is the context. Of the four tried only 2 and 3 use the fallback; below, context
    // 2 is kept while first the fallback name and then the mask plane is taken away, and losing
    // either one is enough to stop it.
    EXPECT_FALSE(mask.usesFallback(1));
    EXPECT_TRUE(mask.usesFallback(2));
    EXPECT_TRUE(mask.usesFallback(3));
    EXPECT_FALSE(mask.usesFallback(4));
    mask.fallback.clear();
    EXPECT_FALSE(mask.usesFallback(2));
    mask.fallback = "source";
    mask.planes = Halden::Wrapper::ePlaneMain;
    EXPECT_FALSE(mask.usesFallback(2));
}

TEST(Clip, MaskComponentReadsTheOwningEffectsParameter) {
    auto_ref<Halden::Test::TestEffect> effect(new Halden::Test::TestEffect());
    effect->addParam(auto_ref<Halden::Param::Param>(new Halden::Param::Int("maskComponent")));
    effect->addParam(auto_ref<Halden::Param::Param>(new Halden::Param::Int("matteChoice")));
    FakeHost host;
    host.ints["maskComponent"] = 5;
    host.ints["matteChoice"] = 7;
    host.currentFrame = 12.0;
    // The clip finds the parameter through the effect passed here. Its choice parameter is not set
    // yet, so the first read shows the default name, maskComponent.
    auto_ref<Clip> mask(new Clip(effect.get(), "mask"));
    effect->addClip(mask);
    // The host comes last so that the parameters and the clip are already in the effect when it is
    // bound.
    effect->setHost(&host);
    EXPECT_EQ(5, mask->getMaskComponent());
    // The value is read at the host's current frame, 12.
    EXPECT_EQ("getIntParam maskComponent 12", host.last());
    mask->maskComponentChoiceParam = "matteChoice";
    EXPECT_EQ(7, mask->getMaskComponent());

    Clip orphan(nullptr, "mask");
    EXPECT_THROW(orphan.getMaskComponent(), Exceptions::NullPointer);
}

TEST(ClipSet, SetHostBindsByNameOnce) {
    FakeHost host;
    host.addClip("source");
    auto_ref<ClipSet> set(new ClipSet(nullptr));
    set->addClip(auto_ref<Clip>(new Clip(set.get(), "source")));
    set->addClip(auto_ref<Clip>(new Clip(set.get(), "mask")));
    set->setHost(&host);
    // One lookup per clip in the set, including mask, which the host does not have. Such a clip
    // still gets the host pointer but keeps a null hostClip.
    EXPECT_EQ(2, host.count("getClip"));
    EXPECT_EQ(host.clip("source"), set->getClip("source", true)->hostClip);
    EXPECT_EQ(&host, set->getClip("mask", true)->host);
    EXPECT_EQ(nullptr, set->getClip("mask", true)->hostClip);

    // Setting the same host again does nothing, so the count of lookups stays at 2.
    set->setHost(&host);
    EXPECT_EQ(2, host.count("getClip"));

    // Added after binding: unbound until a different host comes.
    set->addClip(auto_ref<Clip>(new Clip(set.get(), "late")));
    EXPECT_EQ(nullptr, set->getClip("late", true)->host);

    set->setHost(nullptr);
    for (int i = 0; i < set->getNumClips(); ++i) {
        EXPECT_EQ(nullptr, set->getClip(i, true)->host);
        EXPECT_EQ(nullptr, set->getClip(i, true)->hostClip);
    }
}

TEST(ClipSet, LookupsAddAndRemove) {
    auto_ref<ClipSet> set(new ClipSet(nullptr));
    set->addClip(auto_ref<Clip>(new Clip(set.get(), "source")));
    try {
        set->addClip(auto_ref<Clip>(new Clip(set.get(), "source")));
        FAIL() << "duplicate accepted";
    } catch (Exceptions::DuplicateObject& e) {
        EXPECT_EQ("Duplicate 'source' not allowed", ParamTest::message(e));
    }
    // The refused duplicate must leave the set as it was.
    EXPECT_EQ(1, set->getNumClips());
    set->removeClip("nothing");
    EXPECT_EQ(1, set->getNumClips());

    // The second argument chooses what a miss does: false gives an empty reference, true throws.
    // Index 1 is just past the end of a set with one clip.
    EXPECT_FALSE(set->getClip("mask", false));
    EXPECT_FALSE(set->getClip(1, false));
    try {
        set->getClip(3, true);
        FAIL();
    } catch (Exceptions::ObjectUndefined& e) {
        // For a lookup by index the exception carries the index as an integer value and not as
        // text.
        EXPECT_EQ(Halden::Type::eInteger, e.record().values.at(0).type());
    }
    // Asking whether an unknown clip is connected just answers false, while fetching from it or
    // asking for its region throws.
    EXPECT_FALSE(set->isClipConnected("mask"));
    KvTextureARGB8 image;
    EXPECT_THROW(set->fetchImage("mask", image, 1, -1, nullptr, 0.0), Exceptions::ObjectUndefined);
    EXPECT_THROW(set->getRegionOfDefinition("mask", -1, 0.0), Exceptions::ObjectUndefined);

    std::vector<std::string> log;
    set->addClipCallback("source", auto_ref<Halden::ValueChangedCBI>(
                                       new Halden::Test::RecordingCallback(&log, "cb")));
    set->notifyClip("source", 4);
    EXPECT_EQ(std::vector<std::string>{"cb 4"}, log);
    set->removeClip("source");
    EXPECT_FALSE(set->hasClip("source"));
    EXPECT_EQ(0, set->getNumClips());
}

TEST(ClipSet, FetchNonOptionalImageFailed) {
    auto_ref<ClipSet> set(new ClipSet(nullptr));
    try {
        set->throwFetchNonOptionalImageFailed("source", 12.0);
        FAIL();
    } catch (Exceptions::Wrapper::FetchNonOptionalImageFailed& e) {
        EXPECT_EQ(4, e.errorCode());
        EXPECT_STREQ("FetchNonOptionalImageFailed", e.className());
        EXPECT_STREQ("WrapperException", e.parentName());
        ASSERT_EQ(3u, e.record().values.size());
        EXPECT_EQ("checkout", ParamTest::valueText(e, 0));
        EXPECT_EQ("image from clip: \"source\"", ParamTest::valueText(e, 1));
        EXPECT_EQ("frame 12", ParamTest::valueText(e, 2));
        EXPECT_EQ(154, e.record().line);
        EXPECT_NE(std::string::npos, std::string(e.record().file).find("kvWrapperClipSet"));
        EXPECT_EQ("Failed to 'checkout' 'image from clip: \"source\"' - 'frame 12'",
                  ParamTest::message(e));
    }
    try {
        set->throwFetchNonOptionalImageFailed("mask", 12.5);
    } catch (Exceptions::ExceptionI& e) {
        // The fraction is kept when there is one; 12.0 above is written as plain 12.
        EXPECT_EQ("frame 12.5", ParamTest::valueText(e, 2));
    }
}

}  // namespace
