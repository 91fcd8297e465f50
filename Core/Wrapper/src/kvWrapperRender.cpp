#include "kvExceptionStack.h"
#include "kvFunctor.h"
#include "kvSampler.h"
#include "kvWrapperEffect.h"
#include "kvWrapperPixelOps.h"

// The render driver: the concrete effect's render, then the post-process,
// and a usable output instead of an error when an input image is missing.

namespace Halden {
namespace Wrapper {

namespace {

// The host's interruptor reports that the user cancelled (code 10000).
bool userCancelled(const EffectI& effect) {
    KvInterruptible test;
    test.interruptor = effect.getInterruptor();
    return test.isInterrupted() && test.interruptor->argument == 10000;
}

// The copy of the first clip's image, or a blank output. An output image
// the host cannot give ends the pass quietly.
template <class P>
void fallbackOutput(EffectI& effect) {
    KvTexture<P> output;
    try {
        HostI* host = effect.getHost();
        if (!host || !(effect.producedPlanes & ePlaneMain) ||
            !host->fetchOutputImage(output, ePlaneMain)) {
            throw Exceptions::Wrapper::FetchOutputImageFailed(
                "unknown()", "Core/Wrapper/include/kvWrapperEffect", 711);
        }
    } catch (Exceptions::Wrapper::FetchOutputImageFailed&) {
        Exceptions::ExceptionStack::clear();
        return;
    }
    if (effect.getContext() != eContextGenerator) {
        if (auto_ref<Clip> first = effect.getClip(0, false)) {
            KvTexture<P> image;
            if (first->fetchImage(image, ePlaneMain, -1, nullptr, effect.getCurrentFrame())) {
                SimpleCopySampler<P> copy;
                copy.process(&image, &output);
                return;
            }
        }
    }
    PixelFunctor::Blank blank;
    Processor::Functor1<P, PixelFunctor::Blank> blanker(blank);
    blanker.process(output);
}

}  // namespace

void EffectI::render(PixelFormat format) {
    try {
        renderFrame(format);
        getPostProcessingHelper()->process(format);
    } catch (Exceptions::Wrapper::FetchNonOptionalImageFailed&) {
        if (userCancelled(*this)) {
            Exceptions::ExceptionStack::clear();
            return;
        }
        renderFallbackOutput(format);
    } catch (Exceptions::Wrapper::FetchOutputImageFailed& e) {
        if (userCancelled(*this)) {
            Exceptions::ExceptionStack::clear();
            return;
        }
        throw Exceptions::Wrapper::FetchOutputImageFailed(e);
    }
}

void EffectI::renderFallbackOutput(PixelFormat format) {
    if (pixelFormatComponents(format) != eComponentRGBA) return;
    switch (pixelFormatBits(format)) {
        case 8:
            fallbackOutput<PixelARGB8>(*this);
            break;
        case 16:
            fallbackOutput<PixelARGB16>(*this);
            break;
        case 32:
            fallbackOutput<PixelARGBF>(*this);
            break;
        default:
            break;
    }
}

}  // namespace Wrapper
}  // namespace Halden
