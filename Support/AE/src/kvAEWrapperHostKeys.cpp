// The host object's keyframe queries and deletions: counts and searches by
// host parameter index, deletions and key times on the AEGP streams of every
// host sub-parameter of a name.

#include <cmath>
#include <functional>

#include "kvAEHaldenFunctions.h"
#include "kvAEParamDescriptions.h"
#include "kvAESuite.h"
#include "kvAEWrapperHost.h"

namespace Halden {
namespace AfterEffects {

// Frame 3 with a step of 1001 becomes host time 3003. The finite check has to come first, because
// saturatedHostTime would quietly turn NaN into time 0 and a deletion could then hit the key
// there.
std::int32_t Host::keyHostTime(double frame) const {
    if (!std::isfinite(frame))
        throw Exceptions::BadValue("unknown()", "Support/AE/src/kvAEWrapperHost", __LINE__, frame);
    const PF_InData* in = inData();
    return saturatedHostTime(double(float(in ? in->local_time_step : 0)) * frame);
}

// The inverse of keyHostTime: 3003 with a step of 1001 is frame 3 again. The division is done in
// float, so very large times lose precision.
double Host::keyFrameOf(std::int32_t hostTime) const {
    const PF_InData* in = inData();
    if (!in || in->local_time_step == 0) return 0.0;
    return double(float(hostTime) / float(in->local_time_step));
}

// The effect reference and each sub-parameter's stream are disposed of
// again on every way out, an exception of a later name lookup included.
void Host::forEachKeyStream(const std::string& name,
                            const std::function<void(AEGP_StreamRefH)>& action) {
    Suite<AEGP_KeyframeSuite4>::acquire(true);  // its absence fails before any key is touched
    // An unknown name is not an error here: the action is never run, deletions do nothing and
    // getKeyTime answers 0.
    auto_ref<Param::Param> p = effect ? effect->getParam(name, false) : auto_ref<Param::Param>();
    if (!p) return;
    const SubParamTable* table = subParamTable();
    const SubParamTable::Entry* entry = table ? table->find(p->typeName()) : nullptr;
    const AEGP_PluginID id = aegpPluginId(effect->name);
    // One effect reference serves all the streams. It is declared outside the loop, so it is
    // released after the last stream has been disposed of.
    EffectRefHold hold(id);
    if (!entry) return;
    for (const char* suffix : entry->names) {
        // Local to the iteration, so each stream is disposed of before the next is opened. An
        // action must not keep the handle it is given.
        struct StreamHold {
            AEGP_StreamRefH ref = nullptr;
            ~StreamHold() {
                if (!ref) return;
                if (AEGP_StreamSuite9* s = Suite<AEGP_StreamSuite9>::acquire(false))
                    if (s->AEGP_DisposeStream) s->AEGP_DisposeStream(ref);
            }
        } stream;
        // A sub-parameter name missing from the index table throws and ends the loop, with earlier
        // streams already acted on; a stream the host refuses is merely skipped.
        stream.ref = getEffectStream(name + suffix, hold.ref);
        if (stream.ref) action(stream.ref);
    }
}

// The name must be that of a host parameter, as it is looked up directly without going through the
// sub-parameter table. An unregistered name throws.
std::int64_t Host::getNumKeys(const std::string& name) {
    const std::int32_t index = paramIndex(name, true);
    PF_ParamUtilsSuite2* utils = Suite<PF_ParamUtilsSuite2>::acquire(false);
    PF_InData* in = inData();
    if (!utils || !utils->PF_GetKeyframeCount || !in) return 0;
    std::int32_t count = 0;
    utils->PF_GetKeyframeCount(in->effect_ref, index, &count);
    // A count of -1 is reported as 0, since isAnimated takes anything other than 0 for animation.
    return count == -1 ? 0 : std::int64_t(count);
}

bool Host::isAnimated(const std::string& name) {
    return getNumKeys(name) != 0;
}

// The same index is deleted on every sub-parameter's stream. Where their keys differ, one index
// can mean different times; deleteKeyAtTime matches by time instead.
void Host::deleteKey(const std::string& name, std::int32_t keyIndex) {
    AEGP_KeyframeSuite4* keys = Suite<AEGP_KeyframeSuite4>::acquire(true);
    forEachKeyStream(name, [&](AEGP_StreamRefH s) {
        if (keys->AEGP_DeleteKeyframe) keys->AEGP_DeleteKeyframe(s, keyIndex);
    });
}

void Host::deleteKeyAtTime(const std::string& name, double frame) {
    // Converted once, ahead of the loop, so a non-finite frame throws before any stream is opened.
    const std::int32_t time = keyHostTime(frame);
    AEGP_KeyframeSuite4* keys = Suite<AEGP_KeyframeSuite4>::acquire(true);
    forEachKeyStream(name, [&](AEGP_StreamRefH s) {
        std::int32_t count = 0;
        if (keys->AEGP_GetStreamNumKFs) keys->AEGP_GetStreamNumKFs(s, &count);
        for (std::int32_t k = 0; k < count; ++k) {
            A_Time t{0, 1};
            if (keys->AEGP_GetKeyframeTime &&
                keys->AEGP_GetKeyframeTime(s, k, AEGP_LTimeMode_LayerTime, &t) == 0 &&
                t.value == time) {
                // The loop must stop here: the deletion moves later keys down by one, so both
                // count and k are out of date.
                if (keys->AEGP_DeleteKeyframe) keys->AEGP_DeleteKeyframe(s, k);
                break;
            }
        }
    });
}

void Host::deleteAllKeys(const std::string& name) {
    AEGP_KeyframeSuite4* keys = Suite<AEGP_KeyframeSuite4>::acquire(true);
    forEachKeyStream(name, [&](AEGP_StreamRefH s) {
        std::int32_t count = 0;
        if (keys->AEGP_GetStreamNumKFs) keys->AEGP_GetStreamNumKFs(s, &count);
        // Runs from the last key down because a deletion renumbers the keys after it. With three
        // keys, 2, 1, 0 removes all; going upwards, deleting 0 and then 1 would leave a key behind
        // and ask for an index that no longer exists.
        for (std::int32_t k = count - 1; k >= 0; --k)
            if (keys->AEGP_DeleteKeyframe) keys->AEGP_DeleteKeyframe(s, k);
    });
}

double Host::getKeyTime(const std::string& name, std::int32_t keyIndex) {
    AEGP_KeyframeSuite4* keys = Suite<AEGP_KeyframeSuite4>::acquire(true);
    double frame = 0.0;
    forEachKeyStream(name, [&](AEGP_StreamRefH s) {
        // Preset, so a refused query answers frame 0 rather than garbage.
        A_Time t{0, 1};
        if (keys->AEGP_GetKeyframeTime)
            keys->AEGP_GetKeyframeTime(s, keyIndex, AEGP_LTimeMode_LayerTime, &t);
        // Each stream overwrites the result, so with several sub-parameters the last one visited
        // gives the answer.
        frame = keyFrameOf(t.value);
    });
    return frame;
}

// Direction 0 looks for a key strictly before the frame and 2 for one strictly after it; other
// values ask for the nearest key, one exactly on the frame included. It returns false without a
// search when the parameter or its table entry is unknown.
bool Host::findKeyTime(const std::string& name, double frame, std::int32_t direction,
                       double& keyFrame) {
    auto_ref<Param::Param> p = effect ? effect->getParam(name, false) : auto_ref<Param::Param>();
    PF_ParamUtilsSuite2* utils = Suite<PF_ParamUtilsSuite2>::acquire(true);
    bool answer = false;
    const SubParamTable* table = subParamTable();
    const SubParamTable::Entry* entry = p && table ? table->find(p->typeName()) : nullptr;
    PF_InData* in = inData();
    if (!entry || !in || !utils->PF_FindKeyframeTime) return false;
    const std::int32_t time = keyHostTime(frame);
    // One search of the host: whether a key was found, and its frame.
    auto search = [&](std::int32_t index, PF_TimeDir dir, double& found) {
        // Preset because the error code is not examined: a refused search then reads as no key
        // found.
        PF_Boolean flag = 0;
        std::int32_t keyIndex = 0, keyTime = 0;
        std::uint32_t keyScale = in->time_scale;
        utils->PF_FindKeyframeTime(in->effect_ref, index, time, in->time_scale, dir, &flag,
                                   &keyIndex, &keyTime, &keyScale);
        found = keyFrameOf(keyTime);
        return flag != 0;
    };
    for (const char* suffix : entry->names) {
        const std::int32_t index = paramIndex(name + suffix, true);
        if (direction == 0 || direction == 2) {
            answer = search(index, direction == 0 ? PF_TimeDir_LESS_THAN : PF_TimeDir_GREATER_THAN,
                            keyFrame);
            continue;
        }
        // For frame 10 with keys at 7 and 12, the distances are 3 and 2 and 12 is chosen. With
        // keys at 8 and 12 the tie goes to the earlier one, as the comparison is strict. The first
        // sub-parameter with a key settles the answer.
        double after = 0.0, before = 0.0;
        const bool hasAfter = search(index, PF_TimeDir_GREATER_THAN_OR_EQUAL, after);
        const bool hasBefore = search(index, PF_TimeDir_LESS_THAN_OR_EQUAL, before);
        if (!hasAfter && !hasBefore) continue;
        if (hasAfter && hasBefore)
            keyFrame = std::fabs(after - frame) < std::fabs(before - frame) ? after : before;
        else
            keyFrame = hasAfter ? after : before;
        return true;
    }
    return answer;
}

// Nothing is sent to the host here; the frame is only noted under the name, and a later call for
// that name replaces it.
void Host::setNextKeyTime(const std::string& name, double frame) {
    auto_ref<Param::Param> p = effect ? effect->getParam(name, false) : auto_ref<Param::Param>();
    // A host sub-parameter name has no framework parameter and is kept.
    if (p && !p->animatable) return;
    nextKeyTimes[name] = frame;
}

}  // namespace AfterEffects
}  // namespace Halden
