// Keyframe insertion, keyframe blocks and undo groups. Inside a block the
// keys of each named parameter go into one host add-keyframes batch and
// their values are set when the block ends, on a stream obtained afresh.

#include <iostream>
#include <map>

#include "kvAESuite.h"
#include "kvAEWrapperHost.h"
#include "kvExceptionRecord.h"

namespace Halden {
namespace AfterEffects {

namespace {

// The entry of keyframeAdds that marks an open block.
const char* const kBlockMarker = "beginKeyframeBlock";

// A new reference to the calling instance's effect, or null with the host's
// answer in code (PF_Err_BAD_CALLBACK_PARAM when the suite is not offered).
AEGP_EffectRefH newEffectRef(Host& host, A_Err& code) {
    const AEGP_PluginID id = Host::aegpPluginId(host.effect ? host.effect->name : std::string());
    PF_InData* in = host.inData();
    AEGP_PFInterfaceSuite1* pf = Suite<AEGP_PFInterfaceSuite1>::acquire(false);
    code = PF_Err_BAD_CALLBACK_PARAM;
    if (!pf || !pf->AEGP_GetNewEffectForEffect || !in) return nullptr;
    AEGP_EffectRefH ref = nullptr;
    code = pf->AEGP_GetNewEffectForEffect(id, in->effect_ref, &ref);
    if (code != 0) return nullptr;
    if (!ref) code = PF_Err_BAD_CALLBACK_PARAM;
    return ref;
}

void disposeEffect(AEGP_EffectRefH ref) {
    if (!ref) return;
    if (AEGP_EffectSuite2* fx = Suite<AEGP_EffectSuite2>::acquire(false))
        if (fx->AEGP_DisposeEffect) fx->AEGP_DisposeEffect(ref);
}

// Disposes of a stream on every way out.
struct StreamHold {
    AEGP_StreamRefH ref = nullptr;
    StreamHold() = default;
    StreamHold(const StreamHold&) = delete;
    StreamHold& operator=(const StreamHold&) = delete;
    ~StreamHold() {
        if (!ref) return;
        if (AEGP_StreamSuite9* s = Suite<AEGP_StreamSuite9>::acquire(false))
            if (s->AEGP_DisposeStream) s->AEGP_DisposeStream(ref);
    }
};

// The stream's keys by layer time value (compared as hasKeyAt compares
// them), or an empty table with the host's answer in code.
std::map<std::int32_t, AEGP_KeyframeIndex> keyIndices(AEGP_KeyframeSuite4& ks,
                                                      AEGP_StreamRefH stream, A_Err& code) {
    std::map<std::int32_t, AEGP_KeyframeIndex> indices;
    code = PF_Err_BAD_CALLBACK_PARAM;
    if (!ks.AEGP_GetStreamNumKFs || !ks.AEGP_GetKeyframeTime) return indices;
    std::int32_t count = 0;
    code = ks.AEGP_GetStreamNumKFs(stream, &count);
    for (std::int32_t k = 0; code == 0 && k < count; ++k) {
        A_Time t{0, 1};
        code = ks.AEGP_GetKeyframeTime(stream, k, AEGP_LTimeMode_LayerTime, &t);
        if (code == 0) indices.emplace(t.value, k);
    }
    if (code != 0) indices.clear();
    return indices;
}

// The stream of a registered parameter name on effectRef, or null with the
// host's answer in code. An unregistered name raises ParamUndefined.
AEGP_StreamRefH newEffectStream(Host& host, const std::string& name, AEGP_EffectRefH effectRef,
                                A_Err& code) {
    AEGP_StreamSuite9* streams = Suite<AEGP_StreamSuite9>::acquire(false);
    const AEGP_PluginID id = Host::aegpPluginId(host.effect ? host.effect->name : std::string());
    const std::int32_t index = host.paramIndex(name, true);
    code = PF_Err_BAD_CALLBACK_PARAM;
    if (!streams || !streams->AEGP_GetNewEffectStreamByIndex) return nullptr;
    AEGP_StreamRefH stream = nullptr;
    code = streams->AEGP_GetNewEffectStreamByIndex(id, effectRef, index, &stream);
    if (code != 0) return nullptr;
    if (!stream) code = PF_Err_BAD_CALLBACK_PARAM;
    return stream;
}

}  // namespace

A_Err Host::addKeyframe(AEGP_StreamRefH& stream, std::int32_t time, const AEGP_StreamValue2& value,
                        const std::string& name) {
    AEGP_KeyframeSuite4* ks = Suite<AEGP_KeyframeSuite4>::acquire(true);
    PF_InData* in = inData();
    const A_Time t = {time, in ? in->time_scale : 1u};
    AEGP_KeyframeIndex index = 0;
    const auto direct = [&] {
        const A_Err err = ks->AEGP_InsertKeyframe(stream, AEGP_LTimeMode_LayerTime, &t, &index);
        setError(err);
        // A refused insertion names no key: the value would land on key 0.
        if (err == 0) setError(ks->AEGP_SetKeyframeValue(stream, index, &value));
    };
    if (keyframeAdds.empty() || name.empty()) {
        direct();
        return getError();
    }
    auto entry = keyframeAdds.find(name);
    if (entry == keyframeAdds.end()) {
        entry = keyframeAdds.emplace(name, nullptr).first;
        const A_Err err = ks->AEGP_StartAddKeyframes(stream, &entry->second);
        setError(err);
        if (err != 0) entry->second = nullptr;
    }
    if (!entry->second) {
        // The host started no batch for the name: its keys go straight in.
        direct();
        return getError();
    }
    const A_Err err = ks->AEGP_AddKeyframes(entry->second, AEGP_LTimeMode_LayerTime, &t, &index);
    setError(err);
    // A refused add names no key of the batch; its value must not reach another.
    // The value is kept by time: the index the batch answers is only good
    // while nothing else changes the stream's keys before the commit.
    if (err == 0) pendingKeyframes[name][time] = value;
    return getError();
}

void Host::beginKeyframeBlock() {
    keyframeAdds[kBlockMarker] = nullptr;
}

void Host::endKeyframeBlock() {
    if (keyframeAdds.size() < 2) {
        keyframeAdds.clear();
        pendingKeyframes.clear();
        return;
    }
    keyframeAdds.erase(kBlockMarker);
    // On every way out the batches not committed are dropped, the effect
    // reference goes back and both tables are empty: a later block must not
    // meet handles of this one.
    struct Commit {
        Host& host;
        AEGP_KeyframeSuite4* keys = nullptr;
        AEGP_EffectRefH effectRef = nullptr;
        ~Commit() {
            if (keys && keys->AEGP_EndAddKeyframes)
                for (const auto& entry : host.keyframeAdds)
                    if (entry.second) keys->AEGP_EndAddKeyframes(false, entry.second);
            host.keyframeAdds.clear();
            host.pendingKeyframes.clear();
            disposeEffect(effectRef);
        }
    } commit{*this};
    A_Err effectCode = 0;
    commit.effectRef = newEffectRef(*this, effectCode);
    commit.keys = Suite<AEGP_KeyframeSuite4>::acquire(true);
    AEGP_KeyframeSuite4* ks = commit.keys;
    while (!keyframeAdds.empty()) {
        const std::string name = keyframeAdds.begin()->first;
        AEGP_AddKeyframesInfoH batch = keyframeAdds.begin()->second;
        keyframeAdds.erase(keyframeAdds.begin());
        if (batch && ks->AEGP_EndAddKeyframes) ks->AEGP_EndAddKeyframes(true, batch);
        const auto pending = pendingKeyframes.find(name);
        if (pending == pendingKeyframes.end()) continue;
        // Values that cannot be set are a failure of the call, not a success.
        if (!commit.effectRef) {
            setError(effectCode);
            continue;
        }
        A_Err streamCode = 0;
        StreamHold stream;
        stream.ref = newEffectStream(*this, name, commit.effectRef, streamCode);
        if (!stream.ref) {
            setError(streamCode);
            continue;
        }
        // A key deleted in the block moved the later keys: each value finds
        // its key by time on the committed stream.
        A_Err keysCode = 0;
        const std::map<std::int32_t, AEGP_KeyframeIndex> indices =
            keyIndices(*ks, stream.ref, keysCode);
        for (const auto& key : pending->second) {
            const auto at = indices.find(key.first);
            if (at == indices.end()) {
                setError(keysCode != 0 ? keysCode : A_Err(PF_Err_BAD_CALLBACK_PARAM));
                continue;
            }
            // The writer's stream is gone by now; the value names the one it is set on.
            AEGP_StreamValue2 value = key.second;
            value.streamH = stream.ref;
            setError(ks->AEGP_SetKeyframeValue(stream.ref, at->second, &value));
        }
        pendingKeyframes.erase(pending);
    }
}

void Host::beginUndoGroup(const std::string& name) {
    if (AEGP_UtilitySuite11* utility = Suite<AEGP_UtilitySuite11>::acquire(false))
        if (utility->AEGP_StartUndoGroup) utility->AEGP_StartUndoGroup(name.c_str());
    beginKeyframeBlock();
}

void Host::endUndoGroup() {
    // The host's group closes even when the commit fails.
    struct CloseGroup {
        ~CloseGroup() {
            if (AEGP_UtilitySuite11* utility = Suite<AEGP_UtilitySuite11>::acquire(false))
                if (utility->AEGP_EndUndoGroup) utility->AEGP_EndUndoGroup();
        }
    } close;
    // The effect ends its groups from destructors, where an escaping
    // exception would end the host's process: a failed commit fails the call
    // with the code an exception report gives, and says why.
    try {
        endKeyframeBlock();
    } catch (Exceptions::ExceptionI& e) {
        std::cerr << "Keyframes of an undo group not committed: " << e.className() << ": "
                  << Exceptions::messageText(e.record()) << "\n";
        setError(PF_Err_INVALID_CALLBACK);
    }
}

AEGP_EffectRefH Host::getEffectRef() {
    A_Err code = 0;
    return newEffectRef(*this, code);
}

}  // namespace AfterEffects
}  // namespace Halden
