#include "kvWrapperPostProcess.h"

#include <algorithm>
#include <vector>

#include "kvColourBlendProc.h"
#include "kvException.h"
#include "kvFunctor.h"
#include "kvParam.h"
#include "kvWrapperBlending.h"
#include "kvWrapperEffect.h"
#include "kvWrapperPixelOps.h"

namespace Halden {
namespace Wrapper {

namespace {

bool contains(const std::vector<std::int32_t>& list, std::int32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Runs a pixel operation over the window of the output, reading the source.
template <class P, class Op>
void runOn(Op op, KvTexture<P>& source, KvTexture<P>& output, const KvRectI& window) {
    Processor::Functor2<P, P, Op> f(op);
    f.setWindow(window.x0, window.y0, window.x1, window.y1);
    f.process(source, output);
}

template <class P, class Op>
void runOn(Op op, KvTexture<P>& output, const KvRectI& window) {
    Processor::Functor1<P, Op> f(op);
    f.setWindow(window.x0, window.y0, window.x1, window.y1);
    f.process(output);
}

}  // namespace

void PostProcessingHelper::setup(const HostDescription& host, std::int32_t context, bool blend,
                                 bool withProcess, bool withAlpha, bool addParams,
                                 const std::string& source) {
    // The host description lists the contexts it offers in its first vector
    // and the bit depths it renders in its second.
    blendEnabled = blend;
    processChannels = withProcess && contains(host.firstVector, eContextFilter);
    processAlpha = withAlpha;
    sourceClip = source;
    if (!addParams) return;

    if (blendEnabled && context != eContextGenerator) {
        // The set's own reader: the effect's override reads "effect" documents.
        effect->Param::ParamSet::readXML(std::string(Blending::kBlendParams));
        auto_ref<ValueChangedCBI> callback(new Blending::EnableBlendingCB(effect));
        effect->getParams().find("blendMethod", true)->addCallback(callback);
        effect->addEffectCallback(callback);
        if (!contains(host.secondVector, 32)) {
            auto_ref<Param::Param> clampParam = effect->getParams().find("blendClampValues", true);
            Param::Bool* clampValues = dynamic_cast<Param::Bool*>(clampParam.get());
            if (!clampValues)
                throw Exceptions::WrongType("unknown()", "Core/Wrapper/src/kvWrapperPostProcess",
                                            __LINE__);
            clampValues->defaultValue = false;
            clampValues->setValue(false);
            clampValues->valid = false;
        }
    }
    if (processChannels) {
        effect->Param::ParamSet::readXML(
            std::string(processAlpha ? Blending::kProcessParamWithAlpha : Blending::kProcessParam));
    }
}

void PostProcessingHelper::process(PixelFormat format) {
    if (!processChannels && (!blendEnabled || effect->getContext() == eContextGenerator)) return;
    if (pixelFormatComponents(format) != eComponentRGBA) return;
    switch (pixelFormatBits(format)) {
        case 8:
            apply<PixelARGB8>();
            break;
        case 16:
            apply<PixelARGB16>();
            break;
        case 32:
            apply<PixelARGBF>();
            break;
        default:
            break;
    }
}

template <class P>
void PostProcessingHelper::apply() {
    const double frame = effect->getCurrentFrame();
    const std::int32_t method = blendEnabled ? effect->getIntParam("blendMethod", frame) : 0;
    const std::int32_t channels = processChannels ? effect->getIntParam("process", frame) : 0;
    const bool blend = blendEnabled && method != 0;
    const bool restore =
        processChannels && (channels == 0 || channels == 15 || (channels >= 10 && channels <= 12));
    if (!blend && !restore) return;

    KvTexture<P> source;
    const bool haveSource =
        effect->hasClip(sourceClip) &&
        effect->getClip(sourceClip, true)->fetchImage(source, ePlaneMain, -1, nullptr, frame);

    KvTexture<P> output;
    HostI* host = effect->getHost();
    if (!host || !(effect->producedPlanes & ePlaneMain) ||
        !host->fetchOutputImage(output, ePlaneMain)) {
        throw Exceptions::Wrapper::FetchOutputImageFailed(
            "unknown()", "Core/Wrapper/src/kvWrapperPostProcess", __LINE__);
    }
    const KvRectI window = host->getInputRect();

    if (blend && haveSource) {
        KvColourBlendProc<P> blender;
        blender.method = method;
        blender.mix = float(effect->getDoubleParam("blendMix", frame));
        blender.sourceGain = float(effect->getDoubleParam("blendSrcGain", frame));
        blender.effectGain = float(effect->getDoubleParam("blendEffectGain", frame));
        blender.clamp = effect->getBoolParam("blendClampValues", frame);
        blender.setWindow(window.x0, window.y0, window.x1, window.y1);
        blender.process(source, output);
    }
    if (!restore) return;
    // After the blend, so restored channels are the source's unblended values.
    const int kept = channels == 0 ? -1 : channels == 15 ? 0 : channels - 9;
    if (haveSource) {
        if (kept < 0)
            runOn(PixelFunctor::CopyAlpha(), source, output, window);
        else
            runOn(PixelFunctor::CopyAllButOne(kept), source, output, window);
    } else {
        if (kept < 0)
            runOn(PixelFunctor::WhitePointAlpha(), output, window);
        else
            runOn(PixelFunctor::BlankAllButOne(kept), output, output, window);
    }
}

template void PostProcessingHelper::apply<PixelARGB8>();
template void PostProcessingHelper::apply<PixelARGB16>();
template void PostProcessingHelper::apply<PixelARGBF>();

}  // namespace Wrapper
}  // namespace Halden
