/*
 * Checks how the post-processing helper describes its parameters and what its process step does to
 * an output image. Setup tests read the parameter set back after setupBlend; pixel tests load a
 * BlendRig with images and parameter answers and then call process. The expected path is the blend
 * first, then restoration of the channels the user excluded. Choices travel as option positions
 * and are turned into option values, which matters wherever the two differ. The host's log shows
 * which requests were made, so it is cleared before the calls being judged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvBlendTestSupport.h"
#include "kvParam.h"
#include "kvParamChoice.h"
#include "kvWrapperBlending.h"

using namespace Halden;
using namespace Halden::Test;
using Wrapper::makePixelFormat;

namespace {

TEST(PostProcessSetup, BlendParametersAsDescribed) {
    BlendRig rig;
    rig.setupBlend(true, true);
    Param::ParamSet& set = *rig.effect;
    ASSERT_EQ(set.getNumParams(), 6);
    const char* const order[] = {"blendMethod",  "blendMix",         "blendEffectGain",
                                 "blendSrcGain", "blendClampValues", "process"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(set.getParam(i, true)->name, order[i]);

    Param::Choice* method = typed<Param::Choice>(set, "blendMethod");
    EXPECT_EQ(method->label, "Blend Method");
    EXPECT_EQ(method->description, "How to blend the processed image back to the original");
    const char* const labels[] = {
        "None",         "Colour",     "Colour Burn", "Colour Dodge", "Darken",      "Difference",
        "Exclusion",    "Hard Light", "Hue",         "Lighten",      "Linear Burn", "Linear Dodge",
        "Linear Light", "Luminosity", "Multiply",    "Overlay",      "Saturation",  "Screen",
        "Soft Light",   "Mix",        "Composite"};
    ASSERT_EQ(method->getNumOptions(), 21);
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(method->getOption(i).label, labels[i]);
        // Values equal positions up to Mix at 19, but Composite sits at position 20 with value 24,
        // so the two are not interchangeable.
        EXPECT_EQ(method->getOption(i).value, i < 20 ? i : 24);
    }
    EXPECT_EQ(method->getDefaultValue(), 0);

    const struct {
        const char* name;
        const char* label;
        double value;
        bool hasBounds;
        double visualMax;
        const char* description;
    } scales[] = {
        {"blendMix", "Blend Mix", 0.5, true, 1.0,
         "How much to blend between the original and the processed image"},
        {"blendEffectGain", "Effect Gain", 1.0, false, 10.0,
         "How much to exaggerate the processed image when blending back"},
        {"blendSrcGain", "Source Gain", 1.0, false, 10.0,
         "How much to exaggerate the source image when blending back"},
    };
    for (const auto& s : scales) {
        Param::Scale* p = typed<Param::Scale>(set, s.name);
        EXPECT_EQ(p->label, s.label) << s.name;
        EXPECT_EQ(p->description, s.description) << s.name;
        EXPECT_EQ(p->defaultValue, s.value) << s.name;
        EXPECT_EQ(p->value, s.value) << s.name;
        // One flag covers both hard limits: blendMix is confined to 0 to 1, while the two gains
        // have just a visual range of 0 to 10.
        EXPECT_EQ(p->hasMin, s.hasBounds) << s.name;
        EXPECT_EQ(p->hasMax, s.hasBounds) << s.name;
        if (s.hasBounds) {
            EXPECT_EQ(p->min, 0.0);
            EXPECT_EQ(p->max, 1.0);
        }
        EXPECT_TRUE(p->hasVisualMin && p->hasVisualMax) << s.name;
        EXPECT_EQ(p->visualMin, 0.0) << s.name;
        EXPECT_EQ(p->visualMax, s.visualMax) << s.name;
    }
    Param::Bool* clamp = typed<Param::Bool>(set, "blendClampValues");
    EXPECT_EQ(clamp->label, "Clamp Values 0 to 1");
    EXPECT_FALSE(clamp->value);
    EXPECT_TRUE(clamp->isValid());  // the host renders floats
    EXPECT_EQ(clamp->description,
              "Clamp values before blending. Some blending modes, such as Screen, do not make "
              "sense for superwhites and superblacks.");

    Param::Choice* process = typed<Param::Choice>(set, "process");
    EXPECT_EQ(process->label, "Process");
    EXPECT_EQ(process->description, "Which channels are processed.");
    ASSERT_EQ(process->getNumOptions(), 3);
    EXPECT_EQ(process->getOption(0).label, "RGBA");
    // Option values are codes, not positions: 13 restores nothing, 0 takes alpha from the source,
    // 15 takes the colours from it. A host answer of 0 therefore means RGBA, not code 0.
    EXPECT_EQ(process->getOption(0).value, 13);
    EXPECT_EQ(process->getOption(1).label, "RGB");
    EXPECT_EQ(process->getOption(1).value, 0);
    EXPECT_EQ(process->getOption(2).label, "Alpha");
    EXPECT_EQ(process->getOption(2).value, 15);
    EXPECT_EQ(process->getDefaultValue(), 13);

    const Wrapper::PostProcessingHelper& post = *rig.effect->getPostProcessingHelper();
    EXPECT_TRUE(post.blendEnabled);
    EXPECT_TRUE(post.processChannels);
    EXPECT_EQ(post.sourceClip, "source");
}

TEST(PostProcessSetup, FlagsContextsAndHostDepths) {
    {
        // Without the Alpha option.
        BlendRig rig;
        rig.setupBlend(false, true, /*processAlpha=*/false);
        EXPECT_FALSE(rig.effect->hasParam("blendMethod"));
        ASSERT_EQ(typed<Param::Choice>(*rig.effect, "process")->getNumOptions(), 2);
    }
    {
        // A host without the filter context: no "process", blending alone.
        BlendRig rig;
        // The contexts must be emptied before setupBlend, because setup consults them when
        // deciding whether to honour the request for process.
        rig.description.firstVector.clear();
        rig.setupBlend(true, true);
        EXPECT_FALSE(rig.effect->getPostProcessingHelper()->processChannels);
        EXPECT_FALSE(rig.effect->hasParam("process"));
        EXPECT_TRUE(rig.effect->hasParam("blendMethod"));
    }
    {
        // A generator has no source to blend with.
        BlendRig rig(Wrapper::eContextGenerator);
        rig.setupBlend(true, false);
        // The flag stays set although no parameter was added, so process has to cope with an
        // enabled blend that has no settings, and leave without a host call.
        EXPECT_TRUE(rig.effect->getPostProcessingHelper()->blendEnabled);
        EXPECT_EQ(rig.effect->getNumParams(), 0);
        rig.host.clearLog();
        rig.effect->getPostProcessingHelper()->process(makePixelFormat(2, 8));
        EXPECT_TRUE(rig.host.log.empty());
    }
    {
        // No float support: the clamp switch stays, false and not described.
        BlendRig rig;
        rig.description.secondVector = {8, 16};
        rig.setupBlend(true, false);
        Param::Bool* clamp = typed<Param::Bool>(*rig.effect, "blendClampValues");
        EXPECT_FALSE(clamp->isValid());
        EXPECT_FALSE(clamp->value);
        EXPECT_FALSE(clamp->defaultValue);
    }
    {
        // addParams false: flags only.
        BlendRig rig;
        rig.effect->getPostProcessingHelper()->setup(rig.description, rig.effect->getContext(),
                                                     true, true, true, false, "source");
        EXPECT_EQ(rig.effect->getNumParams(), 0);
        EXPECT_TRUE(rig.effect->getPostProcessingHelper()->processChannels);
    }
    {
        // A clamp switch of another type, from the effect's own description:
        // the reader refuses it.
        BlendRig rig;
        rig.description.secondVector.clear();
        // The Int has to be in place before setup runs, so that the name is already taken by the
        // wrong type.
        rig.effect->addParam(auto_ref<Param::Param>(new Param::Int("blendClampValues")));
        EXPECT_THROW(rig.setupBlend(true, false), Exceptions::XML::Parse);
    }
}

TEST(PostProcessSetup, EnableBlendingFollowsTheMethodOnlyAfterAChange) {
    BlendRig rig;
    rig.setupBlend(true, false);
    Param::ParamSet& set = *rig.effect;
    const char* const others[] = {"blendMix", "blendSrcGain", "blendEffectGain",
                                  "blendClampValues"};
    // setup calls nothing: the described states stay.
    for (const char* name : others) EXPECT_TRUE(set.getParam(name, true)->enabled) << name;
    ASSERT_EQ(rig.effect->effectCallbacks().size(), 1u);

    // The answer must be set before notifyParam, because the method is asked for during the
    // callback. Position 0 is None, under which the other four settings have no use, so they are
    // disabled.
    rig.host.ints["blendMethod"] = 0;  // the host answers the option's position
    rig.effect->notifyParam("blendMethod", 1);
    for (const char* name : others) EXPECT_FALSE(set.getParam(name, true)->enabled) << name;
    rig.host.ints["blendMethod"] = 20;  // Composite
    rig.effect->notifyParam("blendMethod", 1);
    for (const char* name : others) EXPECT_TRUE(set.getParam(name, true)->enabled) << name;
}

// 8-bit output and source on a 3 x 2 image; the host answers parameters by
// option position.
class PostProcess : public ::testing::Test {
protected:
    // Effect and source colours differ by one (101 and 100) and the alphas are far apart (200 and
    // 50), so a result tells which image it came from. Restoration starts switched off by the RGBA
    // choice.
    void SetUp() override {
        rig.setupBlend(true, true);
        rig.withOutput<KvTextureARGB8>(3, 2, PixelARGB8(200, 101, 101, 101));
        rig.withSource<KvTextureARGB8>(3, 2, PixelARGB8(50, 100, 100, 100));
        rig.host.ints["process"] = 0;  // RGBA (13)
    }
    PixelARGB8 out(int i = 0, int j = 0) { return rig.host.output8.texel(i, j); }
    void run() { rig.effect->getPostProcessingHelper()->process(makePixelFormat(2, 8)); }

    BlendRig rig;
};

TEST_F(PostProcess, BlendsWithTheSourceOverTheInputRect) {
    rig.host.ints["blendMethod"] = 14;  // Multiply
    rig.host.doubles["blendMix"] = 0.5;
    rig.host.doubles["blendSrcGain"] = 1.0;
    rig.host.doubles["blendEffectGain"] = 1.0;
    rig.host.bools["blendClampValues"] = false;
    // Corners are inclusive: x runs from 1 to 5 and y is row 0 alone. The 3-wide output cuts that
    // to columns 1 and 2, so (0, 0) and (1, 1) must keep their old pixels.
    rig.host.inputRect = KvRectI{1, 0, 5, 0};  // clipped to the output
    run();
    EXPECT_EQ(out(0, 0), PixelARGB8(200, 101, 101, 101));
    // Alpha is the sum of both alphas less their product. Colour is the product 101 x 100 / 255 =
    // 39.6. Both lose their fraction, giving 210 and 39.
    EXPECT_EQ(out(1, 0), PixelARGB8(210, 39, 39, 39));  // 250 - 50 x 200 / 255 = 210.8
    EXPECT_EQ(out(2, 0), PixelARGB8(210, 39, 39, 39));
    EXPECT_EQ(out(1, 1), PixelARGB8(200, 101, 101, 101));
}

TEST_F(PostProcess, RestorationRunsAfterTheBlendFromTheUnblendedSource) {
    rig.host.ints["blendMethod"] = 14;
    rig.host.doubles["blendMix"] = 0.5;
    rig.host.ints["process"] = 1;  // RGB: alpha from the source
    rig.host.inputRect = KvRectI{0, 0, 2, 1};
    run();
    // The blend alone would leave alpha 210. Restoration then puts back the source's 50 and keeps
    // the blended 39. In the reverse order alpha would end as 50 + 50 - 50 x 50 / 255 = 90.
    EXPECT_EQ(out(2, 1), PixelARGB8(50, 39, 39, 39));

    // None never blends; restoration still runs.
    rig.withOutput<KvTextureARGB8>(3, 2, PixelARGB8(200, 101, 101, 101));
    // Refilling the output matters because run works in place: otherwise alpha would still be 50
    // from the run above, not 200.
    rig.host.ints["blendMethod"] = 0;
    rig.host.ints["process"] = 2;  // Alpha: colour from the source
    rig.host.clearLog();
    run();
    EXPECT_EQ(out(1, 1), PixelARGB8(200, 100, 100, 100));
    EXPECT_EQ(rig.host.count("getDoubleParam"), 0);  // no blend settings read
}

TEST_F(PostProcess, WithoutASourceRGBIsOpaqueAndAlphaClearsTheColour) {
    rig.host.ints["blendMethod"] = 14;
    rig.host.inputRect = KvRectI{0, 0, 2, 1};
    // The clip still exists but delivers no image, which must count as having no source.
    rig.host.clip("source")->refuseFetches = true;
    rig.host.ints["process"] = 1;
    run();
    EXPECT_EQ(out(), PixelARGB8(255, 101, 101, 101));  // no blend without a source
    // The output is not refilled, so the 255 expected below is what the previous run wrote. Alpha
    // mode keeps it and clears the colours for want of a source.
    rig.host.ints["process"] = 2;
    run();
    EXPECT_EQ(out(), PixelARGB8(255, 0, 0, 0));
}

TEST_F(PostProcess, NothingToDoAndFormatsItDoesNotHandle) {
    rig.host.ints["blendMethod"] = 0;
    rig.host.ints["process"] = 0;  // RGBA: every channel processed
    rig.host.clearLog();
    run();
    EXPECT_EQ(rig.host.count("fetchOutputImage"), 0);
    EXPECT_EQ(rig.host.count("getClip"), 0);

    // RGB would need restoration, so the empty log below is due to the format alone: component
    // code 1, or depths 12 and 0. Not even the parameters are read.
    rig.host.ints["process"] = 1;
    rig.host.clearLog();
    for (Wrapper::PixelFormat format :
         {makePixelFormat(1, 8), makePixelFormat(2, 12), makePixelFormat(2, 0)})
        rig.effect->getPostProcessingHelper()->process(format);
    EXPECT_TRUE(rig.host.log.empty());
}

TEST_F(PostProcess, AnOutputThatCannotBeHadIsAFailure) {
    // RGB gives the helper work to do; with nothing to do it would return before asking for an
    // output, and no failure could show.
    rig.host.ints["process"] = 1;
    rig.host.refuseOutput = true;
    EXPECT_THROW(run(), Exceptions::Wrapper::FetchOutputImageFailed);
    // The earlier condition is undone before the next is set, so that a throw has one cause:
    // refusal by the host, then no main plane produced, then no host.
    rig.host.refuseOutput = false;
    rig.effect->producedPlanes = Wrapper::ePlaneMask;
    EXPECT_THROW(run(), Exceptions::Wrapper::FetchOutputImageFailed);
    rig.effect->producedPlanes = Wrapper::ePlaneMain;
    rig.effect->setHost(nullptr);
    EXPECT_THROW(run(), Exceptions::Wrapper::FetchOutputImageFailed);
}

TEST(PostProcessWithoutSetup, AsksTheHostNothing) {
    BlendRig rig;
    rig.withOutput<KvTextureARGB8>(2, 2, PixelARGB8(1, 2, 3, 4));
    rig.host.clearLog();
    // These are the depths process does handle, so the empty log comes from the absence of setup
    // and not from the format.
    for (int bits : {8, 16, 32})
        rig.effect->getPostProcessingHelper()->process(makePixelFormat(2, bits));
    EXPECT_TRUE(rig.host.log.empty());
}

// An effect's own "process" choice may offer one colour channel (10 to 12):
// that channel keeps the effect's value, the others come from the source or
// become 0. Every host pixel type.
template <class T>
class ChannelRestoration : public ::testing::Test {};
TYPED_TEST_SUITE(ChannelRestoration, HostTextures);

TYPED_TEST(ChannelRestoration, OneChannelProcessed) {
    typedef typename TypeParam::Storage P;
    typedef typename P::Channel C;
    for (int value : {10, 11, 12, 15, 0}) {
        for (bool withSource : {true, false}) {
            BlendRig rig;
            auto_ref<Param::Choice> own(new Param::Choice("process"));
            // Labels are the values as text, in an order where position and value differ: value 10
            // sits at position 2. The lookup by label below finds the position the host must
            // answer.
            for (int v : {13, 0, 10, 11, 12, 15}) own->addOption(std::to_string(v), v);
            rig.effect->addParam(own);
            // The effect's own choice is added first and setup is told to add no parameters, so
            // process reads this one.
            rig.effect->getPostProcessingHelper()->setup(rig.description, 4, false, true, false,
                                                         false, "source");
            rig.host.ints["process"] = own->indexOfLabel(std::to_string(value));
            rig.template withOutput<TypeParam>(1, 1, P(C(1), C(2), C(3), C(4)));
            if (withSource) rig.template withSource<TypeParam>(1, 1, P(C(5), C(6), C(7), C(8)));
            rig.host.inputRect = KvRectI{0, 0, 0, 0};
            rig.effect->getPostProcessingHelper()->process(rgbaFormatOf<TypeParam>());
            const P got = rig.template output<TypeParam>().texel(0, 0);
            P want;
            // Code 0 keeps the colours and borrows alpha, from the source or as white when there
            // is none.
            if (value == 0) {
                want = P(withSource ? C(5) : C(P::kWhite), C(2), C(3), C(4));
            } else {
                // Codes 10, 11 and 12 map to channel indices 1, 2 and 3, and 15 to alpha at 0.
                // With code 11, index 2 keeps the effect's 3: the result is 5, 6, 3, 8 with a
                // source and 0, 0, 3, 0 without.
                const int kept = value == 15 ? 0 : value - 9;
                for (int k = 0; k < 4; ++k)
                    want.v[k] = k == kept ? C(k + 1) : withSource ? C(k + 5) : C(0);
            }
            EXPECT_EQ(got, want) << "process " << value << " source " << withSource;
        }
    }
}

}  // namespace
