// The host object's interface state: enabled and hidden parameters, switched
// clip inputs and the mask-component choice that switches a mask clip. The
// host takes definition changes only in its two interface commands; elsewhere
// the enabled flag waits on the framework parameter for the next update.

#include <algorithm>

#include "kvAEHaldenFunctions.h"
#include "kvAEParamDescriptions.h"
#include "kvAESuite.h"
#include "kvAEWrapperHost.h"
#include "kvParam.h"
#include "kvWrapperClip.h"

namespace Halden {
namespace AfterEffects {

namespace {
const char* const kSource = "Support/AE/src/kvAEWrapperHost";

// Components 5 to 8 read the mask clip itself.
bool readsMaskClip(std::int32_t value) {
    return value >= 5 && value <= 8;
}

// Switches the mask clip when the user picks another component. The host
// owns the effect and so outlives this callback: a plain pointer.
class MaskComponentChoiceParamCB : public ValueChangedCBI {
public:
    MaskComponentChoiceParamCB(Host* host, const std::string& clip) : host(host), clip(clip) {}
    void valueChanged(std::int32_t) override { host->maskComponentChanged(clip); }

private:
    Host* host;
    std::string clip;
};
}  // namespace

PF_ParamDef* Host::callParam(std::int32_t index) const {
    const Zeitgeist* z = currentZeitgeist();
    if (!z->params || !z->in_data || index < 0 || index >= z->in_data->num_params ||
        !z->params[index])
        throw Exceptions::Param::ParamUndefined("unknown()", kSource, __LINE__,
                                                "BAD_INDEX=" + std::to_string(index));
    return z->params[index];
}

PF_Err Host::updateParamUI(std::int32_t index, PF_ParamDef* def) {
    return AfterEffects::updateParamUI(index, def);
}

std::vector<std::string> Host::hostNamesOf(const std::string& name) const {
    std::vector<std::string> names;
    auto_ref<Param::Param> p = effect ? effect->getParam(name, false) : auto_ref<Param::Param>();
    const SubParamTable* table = subParamTable();
    const SubParamTable::Entry* entry = p && table ? table->find(p->typeName()) : nullptr;
    if (entry)
        for (const char* suffix : entry->names) names.push_back(name + suffix);
    return names;
}

void Host::setEnabled(const std::string& name, bool enabled) {
    auto_ref<Param::Param> p = effect ? effect->getParam(name, false) : auto_ref<Param::Param>();
    if (!isUIChangeAllowed()) {
        if (p) p->setEnabledFlag(enabled);
        if (PF_OutData* out = outData()) out->out_flags |= PF_OutFlag_REFRESH_UI;
        return;
    }
    for (const std::string& hostName : hostNamesOf(name)) {
        const std::int32_t index = paramIndex(hostName, true);
        PF_ParamDef* def = callParam(index);
        const bool disabled = (def->ui_flags & PF_PUI_DISABLED) != 0;
        if (disabled != enabled) continue;
        if (enabled)
            def->ui_flags &= ~PF_PUI_DISABLED;
        else
            def->ui_flags |= PF_PUI_DISABLED;
        def->flags |= PF_ParamFlag_COLLAPSE_TWIRLY;
        updateParamUI(index, def);
    }
}

void Host::setParamHidden(const std::string& name, bool hidden) {
    if (!isUIChangeAllowed())
        throw Exceptions::IncorrectUsage("unknown()", kSource, __LINE__,
                                         notPermittedMessage("Hide Param"));
    // What cannot be hidden is at least disabled while hidden is asked.
    auto fallback = [&] { setEnabled(name, !hidden); };
    const AEGP_PluginID id = aegpPluginId(effect ? effect->name : std::string());
    EffectRefHold effectRef(id);
    AEGP_DynamicStreamSuite5* dynamic = Suite<AEGP_DynamicStreamSuite5>::acquire(false);
    if (!effectRef.ref || !dynamic || !dynamic->AEGP_SetDynamicStreamFlag) {
        fallback();
        return;
    }
    for (const std::string& hostName : hostNamesOf(name)) {
        const std::int32_t index = paramIndex(hostName, false);
        if (index == -100) continue;
        AEGP_StreamSuite9* streams = Suite<AEGP_StreamSuite9>::acquire(false);
        AEGP_StreamRefH stream = nullptr;
        if (!streams || !streams->AEGP_GetNewEffectStreamByIndex ||
            streams->AEGP_GetNewEffectStreamByIndex(id, effectRef.ref, index, &stream) != 0 ||
            !stream) {
            fallback();
            continue;
        }
        setError(dynamic->AEGP_SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_HIDDEN, 0,
                                                    hidden ? 1 : 0));
        if (streams->AEGP_DisposeStream) streams->AEGP_DisposeStream(stream);
        PF_ParamDef* def = callParam(index);
        if (getError() == 0) def->flags |= PF_ParamFlag_COLLAPSE_TWIRLY;
        updateParamUI(index, def);
    }
}

void Host::enableClip(const std::string& name, bool enabled) {
    if (!isUIChangeAllowed())
        throw Exceptions::IncorrectUsage("unknown()", kSource, __LINE__,
                                         notPermittedMessage("Enable Clip"));
    const std::int32_t index = paramIndex(name, true);
    PF_ParamDef* def = callParam(index);
    if (enabled)
        def->ui_flags &= ~PF_PUI_DISABLED;
    else
        def->ui_flags |= PF_PUI_DISABLED;
    updateParamUI(index, def);
}

void Host::setParamLabel(const std::string& name, const std::string& label) {
    const std::int32_t index = paramIndex(name, true);
    PF_InData* in = inData();
    if (!in || !in->inter.checkout_param) {
        setError(PF_Err_BAD_CALLBACK_PARAM);
        return;
    }
    PF_ParamDef def{};
    const PF_Err refused = in->inter.checkout_param(in->effect_ref, index, in->current_time,
                                                    in->time_step, in->time_scale, &def);
    setError(refused);
    // A refused checkout filled nothing: nothing to label or hand back.
    if (refused != 0) return;
    copyToHostField(in, def.name, sizeof(def.name), label);
    if (in->inter.checkin_param) setError(in->inter.checkin_param(in->effect_ref, &def));
    updateParamUI(index, &def);
}

void Host::enableLightingParams() {
    unimplemented("enableLightingParams");
}

void Host::registerMaskCallbacks() {
    if (!effect) return;
    for (const auto_ref<Wrapper::Clip>& clip : effect->getClips().list()) {
        if (clip->maskComponentChoiceParam.empty()) continue;
        auto_ref<Param::Param> choice = effect->getParam(clip->maskComponentChoiceParam, true);
        choice->addCallback(
            auto_ref<ValueChangedCBI>(new MaskComponentChoiceParamCB(this, clip->name)));
    }
}

void Host::switchMaskClip(const Wrapper::Clip& clip) {
    if (clip.isSourceClip || clip.maskComponentChoiceParam.empty()) return;
    // Through the framework's choice, so that the option's value is tested
    // and not its place in the menu.
    enableClip(clip.name, readsMaskClip(effect->getIntParam(clip.maskComponentChoiceParam,
                                                            getCurrentFrame())));
}

void Host::maskComponentChanged(const std::string& clipName) {
    if (!effect) return;
    auto_ref<Wrapper::Clip> clip = effect->getClip(clipName, false);
    if (!clip && context == Wrapper::eContextFilter && !effect->getParam(clipName, false)) {
        const auto input = std::find_if(indices.begin(), indices.end(),
                                        [](const auto& e) { return e.second == 0; });
        if (input != indices.end()) clip = effect->getClip(input->first, false);
    }
    if (!clip) return;
    interruptor.state = 0;
    interruptor.argument = 0;
    effect->notifyClip(clip->name, 0);
    switchMaskClip(*clip);
    if (interruptor.argument == 10000) setError(PF_Interrupt_CANCEL);
}

void Host::applyParamUIState() {
    if (!effect) return;
    for (const auto_ref<Param::Param>& p : effect->getParams().list()) {
        if (!p->isValid()) continue;
        const std::string& type = p->typeName();
        if (p->secret)
            setParamHidden(p->name, true);
        else if (type != "group" && type != "page")
            setEnabled(p->name, p->enabled);
    }
    for (const auto_ref<Wrapper::Clip>& clip : effect->getClips().list())
        if (clip->isValid()) switchMaskClip(*clip);
}

}  // namespace AfterEffects
}  // namespace Halden
