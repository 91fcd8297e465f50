// Keyframe insertion, keyframe blocks and undo groups.

#include "kvAESuite.h"
#include "kvAEWrapperHost.h"

namespace Halden {
namespace AfterEffects {

A_Err Host::addKeyframe(AEGP_StreamRefH& stream, std::int32_t time,
                        const AEGP_StreamValue2& value, const std::string& /*name*/) {
    AEGP_KeyframeSuite4* ks = Suite<AEGP_KeyframeSuite4>::acquire(true);
    const A_Time t = {time, inData()->time_scale};
    AEGP_KeyframeIndex index = 0;
    setError(ks->AEGP_InsertKeyframe(stream, AEGP_LTimeMode_LayerTime, &t, &index));
    setError(ks->AEGP_SetKeyframeValue(stream, index, &value));
    return getError();
}

void Host::beginKeyframeBlock() {}

void Host::endKeyframeBlock() {}

void Host::beginUndoGroup(const std::string& /*name*/) { beginKeyframeBlock(); }

void Host::endUndoGroup() { endKeyframeBlock(); }

AEGP_EffectRefH Host::getEffectRef() { return nullptr; }

}  // namespace AfterEffects
}  // namespace Halden
