// The host object's answers to the framework's queries that are neither
// typed reads nor writes: keys at a frame, custom values, moving the
// composition's time, and the fixed settings of this host.

#include <cmath>

#include "kvAEArbitraryData.h"
#include "kvAEHaldenFunctions.h"
#include "kvAESuite.h"
#include "kvAEWrapperHost.h"
#include "kvParam.h"

namespace Halden {
namespace AfterEffects {

namespace {
const char* const kSource = "Support/AE/src/kvAEWrapperHost";
}

bool Host::hasKeyAt(const std::string& name, double frame) {
    // The frame is converted once to the host's integer time, so the comparison below is exact and
    // needs no tolerance.
    const std::int32_t time = keyHostTime(frame);
    AEGP_KeyframeSuite4* keys = Suite<AEGP_KeyframeSuite4>::acquire(true);
    bool found = false;
    // Any sub-parameter with a key there counts; only the time value is
    // compared, whatever scale the host gives it.
    forEachKeyStream(name, [&](AEGP_StreamRefH s) {
        // The count stays 0 if the suite lacks the function or the call fails to fill it, and then
        // the loop does not run.
        std::int32_t count = 0;
        if (keys->AEGP_GetStreamNumKFs) keys->AEGP_GetStreamNumKFs(s, &count);
        for (std::int32_t k = 0; k < count; ++k) {
            A_Time t{0, 1};
            if (keys->AEGP_GetKeyframeTime &&
                keys->AEGP_GetKeyframeTime(s, k, AEGP_LTimeMode_LayerTime, &t) == 0 &&
                t.value == time) {
                found = true;
                // Leaves only the loop over this stream's keys; the lambda may still run for
                // further streams, which can set found but not clear it.
                break;
            }
        }
    });
    return found;
}

// Takes one of three ways: the host's stored handle when reading is allowed, an exception when a
// strict instance may not read, or else the text of the effect's own parameter, for which the
// frame plays no part.
void Host::getCustomParam(const std::string& name, std::string& value, double frame) {
    if (isReadAllowed()) {
        const std::int32_t index = paramIndex(name, true);
        PF_ParamDef scratch{};
        bool checkedOut = false;
        const PF_ParamDef* def = checkoutParamAtFrame(index, frame, scratch, checkedOut);
        PF_ArbitraryH h = def->u.arb_d.value;
        // Without a handle the caller's string is left as it was.
        if (h) {
            try {
                value = arbGetString(inData(), h);
            } catch (...) {
                // The definition has to go back to the host on the failing path too, because the
                // checkin below is skipped when the conversion throws.
                if (checkedOut) checkinParam(&scratch);
                throw;
            }
        }
        if (checkedOut) checkinParam(&scratch);
        return;
    }
    if (paramStateSet && !isNewContextEvent())
        throw Exceptions::IncorrectUsage("unknown()", kSource, __LINE__,
                                         notPermittedMessage("Reading Custom"));
    // Before the first interface command the framework's own text stands in.
    Param::Custom* custom = nullptr;
    if (effect && effect->getTypedParam(name, custom, false) && custom)
        value = custom->value;
    else
        unknownParamType("Unknown param type for " + name);
}

Roto* Host::getRotoParam(const std::string&) {
    unimplemented("getRotoParam");
}

void Host::setCurrentFrame(double frame) {
    // Infinity and NaN have no integer host time, so they are refused before the multiplication
    // below.
    if (!std::isfinite(frame)) throw Exceptions::BadValue("unknown()", kSource, __LINE__, frame);
    AEGP_ItemSuite13* items = Suite<AEGP_ItemSuite13>::acquire(false);
    PF_InData* in = inData();
    if (!items || !in) return;
    // Time is a count of local steps over time_scale: frame 10 with a step of 1001 and a scale of
    // 30000 becomes 10010/30000 seconds.
    const A_Time frameTime = {saturatedHostTime(double(in->local_time_step) * frame),
                              in->time_scale};
    AEGP_LayerSuite11* layers = Suite<AEGP_LayerSuite11>::acquire(false);
    AEGP_PFInterfaceSuite1* pf = Suite<AEGP_PFInterfaceSuite1>::acquire(false);
    AEGP_LayerH layer = nullptr;
    // Starts as the layer's time, so it holds a usable value even if the conversion function is
    // absent.
    A_Time compTime = frameTime;
    if (layers && pf && pf->AEGP_GetEffectLayer) {
        setError(pf->AEGP_GetEffectLayer(in->effect_ref, &layer));
        if (layer && layers->AEGP_ConvertLayerToCompTime)
            layers->AEGP_ConvertLayerToCompTime(layer, &frameTime, &compTime);
    }
    AEGP_CompSuite15* comps = Suite<AEGP_CompSuite15>::acquire(false);
    AEGP_ItemH item = nullptr;
    AEGP_CompH comp = nullptr;
    if (!layer || !comps) {
        // Without the composition suite the active item is moved instead of the layer's own
        // composition, so a conversion already made for that layer is undone.
        compTime = frameTime;
    } else if (layers->AEGP_GetLayerParentComp) {
        setError(layers->AEGP_GetLayerParentComp(layer, &comp));
    }
    if (comp && comps->AEGP_GetItemFromComp)
        setError(comps->AEGP_GetItemFromComp(comp, &item));
    else if (!comp && items->AEGP_GetActiveItem)
        items->AEGP_GetActiveItem(&item);
    // With no item to move, the frame is not noted for rendering either.
    if (!item) return;
    if (items->AEGP_SetItemCurrentTime) setError(items->AEGP_SetItemCurrentTime(item, &compTime));
    // Replaces any frames noted before with this one. It runs even if the host refused the new
    // time; that error is kept through setError.
    rerenderFrames.assign(1, frame);
}

std::int32_t Host::getHostSettingA() {
    return 1;
}

std::int32_t Host::getHostSettingB() {
    return 1;
}

void Host::reservedHookA() {}

void Host::reservedHookB() {}

}  // namespace AfterEffects
}  // namespace Halden
