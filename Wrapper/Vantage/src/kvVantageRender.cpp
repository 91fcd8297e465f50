#include <cmath>
#include <string>

#include "kvException.h"
#include "kvExceptionStack.h"
#include "kvFunctor.h"
#include "kvInterruptor.h"
#include "kvPixelFunctor.h"
#include "kvVantageEffect.h"
#include "kvWrapperHost.h"

namespace Halden {
namespace Vantage {

namespace {

const char* const kFile = "Wrapper/Vantage/src/kvVantageEffect";

}  // namespace

bool VantageEffect::isUndistortOn() {
    const double frame = std::trunc(getCurrentFrame());
    return MultiView::SolveOptions::lensGiven(Choices(*this, frame).lens()) &&
           getBoolParam("undistort", frame);
}

template <class P>
void VantageEffect::render(const P& selector) {
    try {
        const double t = getCurrentFrame();

        KvTexture<P> source;
        if (!fetchImage("source", source, Wrapper::ePlaneMain, -1, nullptr, t))
            throwFetchNonOptionalImageFailed("source", t);

        KvTexture<P> output;
        Wrapper::HostI* host = getHost();
        if (!host || !(producedPlanes & Wrapper::ePlaneMain) ||
            !host->fetchOutputImage(output, Wrapper::ePlaneMain))
            throw Exceptions::Wrapper::FetchOutputImageFailed("unknown()", kFile, __LINE__);

        if (Choices(*this, t).view() != ViewMode::e3D) {
            // Outside the source its edge rule answers (transparent black).
            CopySimple op;
            Processor::Functor2<P, P, CopySimple> copy(op);
            copy.process(source, output);
        }

        if (isUndistortOn())
            undistortImage(source, output);
        else if (getBoolParam("redistort", t))
            redistortImage(source, output);

        if (Choices(*this, t).view() == ViewMode::e3D) {
            getHostDescription();  // HostNotAttached without a host
            // The store and the cache are parsed again only when their stamps
            // moved; other hosts keep their data in the sequence data.
            if (isParamStorageHost()) {
                reloadIfStale();
                std::string featuresStamp;
                getStringParam("renderFeaturesVersion", featuresStamp, t);
                if (featuresStamp != renderFeaturesStamp) loadRenderFeatures();
            }
            renderSceneView(selector);
        }

        // After the output is complete, so this frame shows the data as it
        // was before the step.
        const Wrapper::HostDescription& description = getHostDescription();
        if (description.analysisMode == 2 && (analysisState == 1 || analysisState == 2))
            trackFrameStep<P>();

        KvInterruptible interruptible;
        interruptible.interruptor = host->getInterruptor();
        if (interruptible.interruptor && interruptible.isInterrupted()) analysisState = 0;
    } catch (Exceptions::ExceptionI& e) {
        analysisState = 0;
        Exceptions::ExceptionStack::push(e, 0, "unknown()", kFile, __LINE__);
        throw;
    }
}

template void VantageEffect::render<PixelARGB8>(const PixelARGB8&);
template void VantageEffect::render<PixelARGB16>(const PixelARGB16&);
template void VantageEffect::render<PixelARGBF>(const PixelARGBF&);

}  // namespace Vantage
}  // namespace Halden
