/*
 * Checks what render does when the effect's own drawing fails. FailingEffect raises a
 * missing-input or missing-output error from renderFrame, and RenderRig joins it to the test host
 * and images. A missing input leads to a fallback that copies the first clip or writes black; a
 * missing output goes on to the caller; a cancelled render swallows either. The exception stack
 * outlives a single render, so its content is checked too. The last test lets drawing succeed and
 * follows it into post-processing.
 */
#include <gtest/gtest.h>

#include <string>

#include "kvBlendTestSupport.h"
#include "kvExceptionStack.h"

using namespace Halden;
using namespace Halden::Test;
using Wrapper::makePixelFormat;

namespace {

// renderFrame raises what the test asks for.
class FailingEffect : public TestEffect {
public:
    explicit FailingEffect(std::int32_t context = Wrapper::eContextMultiInput)
        : TestEffect(context) {}
    // The base call comes first, so it takes place even when a throw follows. The missing-input
    // error is also pushed on the exception stack, which lets stackHolds tell whether render
    // removed it.
    void renderFrame(Wrapper::PixelFormat format) override {
        TestEffect::renderFrame(format);
        if (missingInput) {
            Exceptions::Wrapper::FetchNonOptionalImageFailed e("unknown()", "matte", 7);
            Exceptions::ExceptionStack::push(e, 0, "unknown()", "matte", 7);
            throw e;
        }
        if (missingOutput)
            throw Exceptions::Wrapper::FetchOutputImageFailed(
                "renderFrame()", "effect", 42, Exceptions::ExceptionValue(std::string("out")));
    }
    bool missingInput = false;
    bool missingOutput = false;
};

struct RenderRig : BlendRig {
    // The base receives the FailingEffect before failing is initialised, so the cast can read it
    // back from effect.
    explicit RenderRig(std::int32_t context = Wrapper::eContextMultiInput)
        : BlendRig(context, new FailingEffect(context)),
          failing(static_cast<FailingEffect*>(effect.get())) {}
    FailingEffect* failing;
};

bool stackHolds() {
    return Exceptions::ExceptionStack::contains(
        Exceptions::Wrapper::FetchNonOptionalImageFailed("unknown()", "", 0));
}

template <class T>
class RenderFallback : public ::testing::Test {};
TYPED_TEST_SUITE(RenderFallback, HostTextures);

TYPED_TEST(RenderFallback, AMissingInputGivesTheFirstClipOrBlack) {
    typedef typename TypeParam::Storage P;
    typedef typename P::Channel C;
    const P before(C(9), C(9), C(9), C(9));
    const P first(C(1), C(2), C(3), C(4));
    const P zero(C(0), C(0), C(0), C(0));
    enum Setup { eConnected, eGenerator, eNoClip, eRefused, eCancelled, eOtherCode };
    const struct {
        Setup setup;
        P expected;
        bool stackCleared;
    } cases[] = {
        {eConnected, first, false}, {eGenerator, zero, false},  {eNoClip, zero, false},
        {eRefused, zero, false},    {eCancelled, before, true}, {eOtherCode, first, false},
    };
    for (const auto& c : cases) {
        // A record left by the previous case would otherwise still be found by stackHolds in this
        // one.
        Exceptions::ExceptionStack::clear();
        RenderRig rig(c.setup == eGenerator ? Wrapper::eContextGenerator
                                            : Wrapper::eContextMultiInput);
        if (c.setup == eNoClip) rig.effect->removeClip("source");
        rig.failing->missingInput = true;
        rig.template withOutput<TypeParam>(3, 2, before);
        rig.template withSource<TypeParam>(3, 2, first);
        if (c.setup == eRefused) rig.host.clip("source")->refuseFetches = true;
        if (c.setup == eCancelled) rig.host.interruptor.latch();
        // The interruptor is latched as for a cancel, but with argument 1 the failure counts as an
        // ordinary missing input and the first clip is copied.
        if (c.setup == eOtherCode) {
            rig.host.interruptor.latch();
            rig.host.interruptor.record.argument = 1;
        }
        rig.effect->render(rgbaFormatOf<TypeParam>());
        TypeParam& out = rig.template output<TypeParam>();
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(out.texel(i, j), c.expected) << "case " << c.setup;
        // A completed fallback leaves the record on the stack; cancellation removes it and leaves
        // the 9s in the output.
        EXPECT_EQ(stackHolds(), !c.stackCleared) << "case " << c.setup;
    }
    Exceptions::ExceptionStack::clear();
}

TEST(Render, FallbackNeedsRGBAAndTheMainPlaneAndTheOutputsType) {
    const PixelARGB8 before(9, 9, 9, 9);
    {
        // Component code 1: the fallback does nothing.
        RenderRig rig;
        rig.failing->missingInput = true;
        rig.withOutput<KvTextureARGB8>(2, 1, before);
        rig.withSource<KvTextureARGB8>(2, 1, PixelARGB8(1, 2, 3, 4));
        rig.host.clearLog();
        rig.effect->render(makePixelFormat(1, 8));
        EXPECT_EQ(rig.host.output8.texel(0, 0), before);
        EXPECT_EQ(rig.host.count("fetchOutputImage"), 0);
    }
    {
        // No main plane produced: the pass ends before any fetch.
        RenderRig rig;
        rig.failing->missingInput = true;
        rig.effect->producedPlanes = Wrapper::ePlaneMask;
        rig.withOutput<KvTextureARGB8>(2, 1, before);
        rig.withSource<KvTextureARGB8>(2, 1, PixelARGB8(1, 2, 3, 4));
        rig.effect->render(makePixelFormat(2, 8));
        EXPECT_EQ(rig.host.output8.texel(0, 0), before);
        // Ending the pass early removes the record, unlike a completed fallback.
        EXPECT_FALSE(stackHolds());
    }
    {
        // An output the host refuses ends the pass quietly.
        RenderRig rig;
        rig.failing->missingInput = true;
        rig.host.refuseOutput = true;
        EXPECT_NO_THROW(rig.effect->render(makePixelFormat(2, 16)));
        EXPECT_FALSE(stackHolds());
    }
    {
        // A first clip of another depth than the output is not copied.
        RenderRig rig;
        rig.failing->missingInput = true;
        rig.withOutput<KvTextureARGB16>(2, 1, PixelARGB16(9, 9, 9, 9));
        rig.withSource<KvTextureARGB8>(2, 1, PixelARGB8(1, 2, 3, 4));
        rig.effect->render(makePixelFormat(2, 16));
        // The output held 9s before, so zeros show that black was written in place of a copy.
        EXPECT_EQ(rig.host.output16.texel(1, 0), PixelARGB16(0, 0, 0, 0));
    }
}

TEST(Render, AMissingOutputReachesTheCallerAsAnExactCopy) {
    RenderRig rig;
    rig.failing->missingOutput = true;
    bool caught = false;
    try {
        rig.effect->render(makePixelFormat(2, 8));
    } catch (Exceptions::Wrapper::FetchOutputImageFailed& e) {
        caught = true;
        // Catching the derived type and reading back function, file, line and value shows that
        // nothing was sliced off or replaced on the way through render.
        EXPECT_STREQ(e.className(), "FetchOutputImageFailed");
        EXPECT_EQ(e.errorCode(), Errors::eFailed);
        const Exceptions::ExceptionRecord& r = e.record();
        EXPECT_STREQ(r.function, "renderFrame()");
        EXPECT_STREQ(r.file, "effect");
        EXPECT_EQ(r.line, 42);
        ASSERT_EQ(r.values.size(), 1u);
        EXPECT_EQ(r.values.at(0).text(), "out");
    }
    EXPECT_TRUE(caught);

    // After the user cancelled the render ends normally.
    rig.host.interruptor.latch();
    // missingOutput is still set, so the same error is raised again and the cancellation absorbs
    // it.
    EXPECT_NO_THROW(rig.effect->render(makePixelFormat(2, 8)));

    // From the post-process too.
    RenderRig post;
    post.setupBlend(false, true);
    // RGB makes restoration ask for the output. The effect itself raises nothing here, so the
    // throw comes from the post-process.
    post.host.ints["process"] = 1;
    post.host.refuseOutput = true;
    EXPECT_THROW(post.effect->render(makePixelFormat(2, 8)),
                 Exceptions::Wrapper::FetchOutputImageFailed);
}

TEST(Render, RendersThenPostProcesses) {
    RenderRig rig;
    rig.setupBlend(false, true);
    rig.host.ints["process"] = 2;  // Alpha: colour from the source
    // No source image is supplied, so the colours must become 0 while alpha, the processed
    // channel, keeps its 0.5.
    rig.withOutput<KvTextureARGBF>(2, 1, PixelARGBF(0.5f, 0.1f, 0.2f, 0.3f));
    rig.effect->render(makePixelFormat(2, 32));
    ASSERT_EQ(rig.failing->calls.back(), "renderFrame");
    EXPECT_EQ(rig.host.outputF.texel(1, 0), PixelARGBF(0.5f, 0, 0, 0));
}

}  // namespace
