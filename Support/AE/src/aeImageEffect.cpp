#include <xmmintrin.h>

#include <cstring>
#include <iostream>
#include <new>

#include "kvAEAbout.h"
#include "kvAEArbitraryData.h"
#include "kvAEEntry.h"
#include "kvAEHaldenFunctions.h"
#include "kvAEOverlay.h"
#include "kvAEParamDescriptions.h"
#include "kvAESequenceData.h"
#include "kvAESuite.h"
#include "kvAEWrapperHost.h"
#include "kvException.h"
#include "kvExceptionStack.h"
#include "kvGLContext.h"
#include "kvOffscreenContext.h"
#include "kvWrapperParamHelper.h"

namespace Halden {
namespace AfterEffects {

const char* const productName = "Vantage";

namespace {

const char* const kSource = "Support/AE/src/aeImageEffect";

auto_ref<Wrapper::EffectFactory>& factoryHandle() {
    static auto_ref<Wrapper::EffectFactory> f;
    return f;
}

void fillHostDescription() {
    Wrapper::HostDescription& d = hostDescription();
    d.kind = "ae";
    d.hostName = "AfterEffects";
    d.shortCode = "ae";
    d.secondCode = "ae";
    d.settingA = 1;
    d.settingB = 1;
    d.vendor = "Adobe";
    d.versionMajor = 10;
    d.versionMinor = 0;
    d.versionText = "Unknown";
    d.flags[0] = true;
    d.flags[1] = d.flags[2] = d.flags[4] = d.flags[5] = false;
    d.analysisMode = 2;
    d.modeB = 3;
    d.firstVector.push_back(2);
    d.bits |= 1;
    d.lastInt = 22;
}

PF_Err paramChangePath(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, void* extra) {
    if (!hasValidSequenceData(in_data, out_data)) {
        if (cmd == PF_Cmd_UPDATE_PARAMS_UI) return PF_Err_NONE;
        return reportNoSequenceData(in_data, out_data, extra, cmd);
    }
    auto_ref<Host> host = getInstance(in_data, out_data);
    if (!host->paramStateSet) {
        host->effect->paramChanged();
        host->paramStateSet = true;
        if (host->getError()) return host->getError();
    }
    if (cmd == PF_Cmd_USER_CHANGED_PARAM) {
        host->beforeParamChange();
        const auto* x = static_cast<const PF_UserChangedParamExtra*>(extra);
        host->userChangedParam(x ? x->param_index : -1);
        host->afterParamChange();
    } else {
        host->applyParamUIState();
    }
    return host->getError();
}

PF_Err renderPath(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_LayerDef* output) {
    getEffectFactory(in_data, out_data);
    auto_ref<Host> host = getInstance(in_data, out_data);
    PF_Err result = PF_Err_NONE;
    try {
        Wrapper::PixelFormat format;
        bool ready = true;
        if (cmd == PF_Cmd_SMART_RENDER) {
            result = host->checkoutRenderLayers();
            ready = result == 0;
            format = ready ? host->getOutputPixelFormat() : 0;
        } else {
            const bool deep = output && (output->world_flags & PF_WorldFlag_DEEP) &&
                              in_data->version.major > 11 && in_data->version.minor > 5;
            format = (Wrapper::PixelFormat(deep ? 16 : 8) << 32) | 2;
        }
        if (ready) result = host->render(format);
    } catch (...) {
        host->updateRerenderRequest(11);
        throw;
    }
    host->updateRerenderRequest(11);
    return result;
}

PF_Err dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                PF_LayerDef* output, void* extra) {
    switch (cmd) {
        case PF_Cmd_ABOUT:
            return aboutBox(in_data, out_data, params, output);
        case PF_Cmd_GLOBAL_SETUP:
            return globalSetup(in_data, out_data);
        case PF_Cmd_GLOBAL_SETDOWN:
            return globalSetdown(in_data, out_data);
        case PF_Cmd_PARAMS_SETUP:
            return paramsSetup(in_data, out_data, params, output);
        case PF_Cmd_SEQUENCE_SETUP:
            return sequenceSetup(in_data, out_data);
        case PF_Cmd_SEQUENCE_RESETUP:
            return sequenceResetup(in_data, out_data);
        case PF_Cmd_SEQUENCE_FLATTEN:
            return sequenceFlatten(in_data, out_data);
        case PF_Cmd_SEQUENCE_SETDOWN:
            return sequenceSetdown(in_data, out_data);
        case PF_Cmd_RENDER:
        case PF_Cmd_SMART_RENDER:
            return renderPath(cmd, in_data, out_data, output);
        case PF_Cmd_USER_CHANGED_PARAM:
        case PF_Cmd_UPDATE_PARAMS_UI:
            return paramChangePath(cmd, in_data, out_data, extra);
        case PF_Cmd_EVENT:
            return handleEvent(in_data, out_data, params, output,
                               static_cast<PF_EventExtra*>(extra));
        case PF_Cmd_QUERY_DYNAMIC_FLAGS:
            if (!hasValidSequenceData(in_data, out_data)) return PF_Err_NONE;
            return getInstance(in_data, out_data)->queryDynamicFlags();
        case PF_Cmd_ARBITRARY_CALLBACK:
            return arbitraryCallback(in_data, out_data, static_cast<PF_ArbParamsExtra*>(extra));
        case PF_Cmd_SMART_PRE_RENDER:
            return getInstance(in_data, out_data)->preRender();
        default:
            return PF_Err_NONE;
    }
}

}  // namespace

Wrapper::HostDescription& hostDescription() {
    static Wrapper::HostDescription d;
    return d;
}

auto_ref<Wrapper::EffectFactory> getEffectFactory(PF_InData* in_data, PF_OutData* out_data) {
    auto_ref<Wrapper::EffectFactory>& f = factoryHandle();
    if (!f) {
        std::vector<auto_ref<Wrapper::EffectFactory>> all =
            pluginEffectFactories(hostDescription());
        if (all.size() != 1) {
            const char* rule = "No more than one factory per effect is supported on After Effects.";
            const std::string text = "Factory count is " + std::to_string(all.size()) + ". " + rule;
            if (out_data) {
                const PF_UtilCallbacks* u = in_data ? in_data->utils : nullptr;
                std::string cut = text.substr(0, sizeof(out_data->return_msg) - 1);
                if (u && u->ansi.strcpy)
                    u->ansi.strcpy(out_data->return_msg, cut.c_str());
                else
                    std::memcpy(out_data->return_msg, cut.c_str(), cut.size() + 1);
                out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
            }
            throw Exceptions::IncorrectUsage("unknown()", kSource, __LINE__, rule);
        }
        f = all.front();
    }
    return f;
}

auto_ref<Wrapper::EffectI> createEffect(Wrapper::HostDescription& host, std::int32_t context,
                                        Wrapper::EffectFactory* factory) {
    auto_ref<Wrapper::EffectI> effect = factory->createEffect(host, context);
    effect->setFixed(false);
    const Wrapper::PostProcessingHelper* post = effect->getPostProcessingHelper();
    if (post && (post->blendEnabled || post->processChannels)) {
        Wrapper::ParamHelper::addBlendingGroup(effect, host);
        Wrapper::ParamHelper::addBlendingPage(effect, host);
    }
    Wrapper::ParamHelper::addClipParams(effect, host);
    Wrapper::ParamHelper::addMaskComponentParam(effect, host);
    effect->setParamSetFixed(true);
    host.settingB = isRenderEngine() == 1 ? 2 : 1;
    return effect;
}

std::string getEffectName() {
    const auto_ref<Wrapper::EffectFactory>& f = factoryHandle();
    return f ? f->name : std::string();
}

PF_Err globalSetup(PF_InData* in_data, PF_OutData* out_data) {
    Exceptions::registerErrorTemplates();
    createSubParamTable();
    fillHostDescription();
    auto_ref<Wrapper::EffectFactory> f = getEffectFactory(in_data, out_data);
    out_data->my_version = PF_VERSION(1, 0, 0, PF_Stage_RELEASE, 10);
    const bool wide = f->temporalAccess != Wrapper::eTemporalAccessNone;
    out_data->out_flags |= PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING |
                           PF_OutFlag_USE_OUTPUT_EXTENT | PF_OutFlag_CUSTOM_UI |
                           PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI |
                           (wide ? PF_OutFlag_WIDE_TIME_INPUT : 0);
    out_data->out_flags2 |= PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS |
                            PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE |
                            PF_OutFlag2_PPRO_DO_NOT_CLONE_SEQUENCE_DATA_FOR_RENDER |
                            (wide ? PF_OutFlag2_AUTOMATIC_WIDE_TIME_INPUT : 0) |
                            (f->name == "Vantage" ? PF_OutFlag2_I_USE_3D_CAMERA : 0);
    return PF_Err_NONE;
}

PF_Err globalSetdown(PF_InData*, PF_OutData*) {
    destroySubParamTable();
    return PF_Err_NONE;
}

PF_Err paramsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*) {
    auto_ref<Wrapper::EffectFactory> f = getEffectFactory(in_data, out_data);
    auto_ref<Wrapper::EffectI> effect = createEffect(hostDescription(), 4, f.get());
    PF_Err result = ParamIndexMap(effect, true).result;
    if (result) return result;
    PF_CustomUIInfo ui{};
    ui.events = PF_CustomEFlag_COMP | PF_CustomEFlag_LAYER | PF_CustomEFlag_EFFECT;
    ui.comp_ui_alignment = PF_UIAlignment_TOP;
    ui.layer_ui_alignment = PF_UIAlignment_TOP;
    ui.preview_ui_alignment = PF_UIAlignment_NONE;
    if (in_data->inter.register_ui) result = in_data->inter.register_ui(in_data->effect_ref, &ui);
    storePluginPath(in_data);
    buildAboutLines(effect->label.empty() ? effect->name : effect->label, effect->getDescription());
    return result;
}

PF_Err reportPluginError(PF_InData* in_data, PF_OutData* out_data, Exceptions::ExceptionI& e) {
    std::string message = "In plug-in " + getEffectName() + " from " + productName +
                          " 1.0v10 on host application After Effects.";
    Exceptions::ExceptionStack::push(e, 0, "unknown()", "Support/AE/src/kvAEWrapperHost", __LINE__);
    Exceptions::ExceptionStack::report(std::cout, 0, message);
    const std::string name = getEffectName();
    const std::string log = Exceptions::errorLogPath("AfterEffects", name);
    // Name the log only when it holds the report: a folder that cannot be
    // made must not send the user to look for a file that is not there.
    if (Exceptions::writeErrorLog("AfterEffects", name.c_str(), message) == 0)
        message += "\nSee " + log + " for further details.";
    else
        message += "\nThe error log " + log + " could not be written.";
    if (message.size() > PF_MAX_EFFECT_MSG_LEN) message = message.substr(0, 250) + "...";
    showHostMessage(in_data, out_data, message);
    Exceptions::ExceptionStack::clear();
    // One code for every framework exception, a host-inadequate one too: the
    // reason travels in the message and the log, not in the code.
    return PF_Err_INVALID_CALLBACK;
}

PF_Err reportOutOfMemory(PF_InData* in_data, PF_OutData* out_data, void* extra, PF_Cmd cmd) {
    showHostMessage(
        in_data, out_data,
        "Effect " + getEffectName() + " ran out of memory during " + commandName(cmd, extra));
    return PF_Err_OUT_OF_MEMORY;
}

PF_Err reportUnknownError(PF_InData* in_data, PF_OutData* out_data, void* extra, PF_Cmd cmd) {
    showHostMessage(in_data, out_data,
                    "An unknown critical error occurred during " + commandName(cmd, extra));
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
}

void resetInstanceAfterAbort(PF_InData* in_data, PF_OutData* out_data) {
    try {
        if (!hasValidSequenceData(in_data, out_data)) return;
        auto_ref<Host> host = getInstance(in_data, out_data);
        host->clearRerenderRequest();
        host->clearLayerCheckouts();
    } catch (...) {
        // Cleaning up after a failure must not fail the call a second way.
    }
}

PF_Err effectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                  PF_LayerDef* output, void* extra) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    // The overlay and the effect's scene view draw into the platform's contexts.
    Widget::setGLContextProvider(&Platform::offscreenContexts());
    PF_Err result = PF_Err_NONE;
    try {
        pushZeitgeist(in_data, out_data, output, params, extra, cmd);
    } catch (...) {
        return reportUnknownError(in_data, out_data, extra, cmd);
    }
    try {
        result = dispatch(cmd, in_data, out_data, params, output, extra);
        if (result == PF_Interrupt_CANCEL) resetInstanceAfterAbort(in_data, out_data);
    } catch (Exceptions::ExceptionI& e) {
        Exceptions::ExceptionStack::push(e, 0, "unknown()", kSource, 218);
        if (Exceptions::ExceptionStack::contains(Exceptions::OutOfMemory()) ||
            result == PF_Err_OUT_OF_MEMORY) {
            result = reportOutOfMemory(in_data, out_data, extra, cmd);
        } else if (Exceptions::ExceptionStack::contains(
                       Exceptions::AfterEffects::InterruptedCritical())) {
            result = PF_Interrupt_CANCEL;
        } else {
            result = reportPluginError(in_data, out_data, e);
            Exceptions::ExceptionStack::report(std::cerr, false, std::string());
            Exceptions::ExceptionStack::clear();
        }
        resetInstanceAfterAbort(in_data, out_data);
    } catch (...) {
        result = reportUnknownError(in_data, out_data, extra, cmd);
        resetInstanceAfterAbort(in_data, out_data);
    }
    popZeitgeist();
    return result;
}

}  // namespace AfterEffects
}  // namespace Halden
