// Moving the host to a frame while the effect tracks one frame per render:
// the composition's current time follows, and the frame becomes the only
// re-render request.

#include <cmath>

#include "kvAESuite.h"
#include "kvAEWrapperHost.h"

namespace Halden {
namespace AfterEffects {

void Host::setCurrentFrame(double frame) {
    // A non-finite frame would move the composition to an arbitrary time.
    if (!std::isfinite(frame))
        throw Exceptions::BadValue("unknown()", "Support/AE/src/kvAEWrapperHost", __LINE__, frame);
    AEGP_ItemSuite13* items = Suite<AEGP_ItemSuite13>::acquire(false);
    if (!items) return;
    PF_InData* in = inData();
    if (!in) return;
    const A_Time layerTime = {saturatedHostTime(double(in->local_time_step) * frame),
                              in->time_scale};
    A_Time compTime = layerTime;
    AEGP_LayerH layer = nullptr;
    AEGP_LayerSuite11* layers = Suite<AEGP_LayerSuite11>::acquire(false);
    AEGP_PFInterfaceSuite1* pf = Suite<AEGP_PFInterfaceSuite1>::acquire(false);
    if (layers && pf && pf->AEGP_GetEffectLayer) {
        setError(pf->AEGP_GetEffectLayer(in->effect_ref, &layer));
        if (layer && layers->AEGP_ConvertLayerToCompTime)
            layers->AEGP_ConvertLayerToCompTime(layer, &layerTime, &compTime);
    }
    AEGP_CompSuite15* comps = Suite<AEGP_CompSuite15>::acquire(false);
    AEGP_CompH comp = nullptr;
    if (layer && comps && layers->AEGP_GetLayerParentComp)
        setError(layers->AEGP_GetLayerParentComp(layer, &comp));
    AEGP_ItemH item = nullptr;
    if (comp && comps->AEGP_GetItemFromComp) {
        setError(comps->AEGP_GetItemFromComp(comp, &item));
    } else if (items->AEGP_GetActiveItem) {
        if (!layer || !comps) compTime = layerTime;
        items->AEGP_GetActiveItem(&item);
    }
    if (!item) return;
    if (items->AEGP_SetItemCurrentTime) setError(items->AEGP_SetItemCurrentTime(item, &compTime));
    rerenderFrames.clear();
    rerenderFrames.push_back(frame);
}

}  // namespace AfterEffects
}  // namespace Halden
