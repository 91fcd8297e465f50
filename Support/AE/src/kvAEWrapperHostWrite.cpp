// The host object's parameter writers: a framework value by name becomes the
// host parameter's current value, a keyframe at the name's pending key time,
// or the current value of its AEGP stream.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "kvAEArbitraryData.h"
#include "kvAEHaldenFunctions.h"
#include "kvAEParamDescriptions.h"
#include "kvAESuite.h"
#include "kvAEWrapperHost.h"
#include "kvParam.h"

namespace Halden {
namespace AfterEffects {

namespace {
const char* const kSource = "Support/AE/src/kvAEWrapperHost";
const double kPi = 3.141592653589793;

// Values the host must never see as NaN or infinity (it would store 0 or
// garbage): refused with the parameter's name.
void requireFinite(const std::string& name, double v) {
    if (!std::isfinite(v)) throw Exceptions::BadValue("unknown()", kSource, __LINE__, name, v);
}

// trunc(v x 65536) in single precision, saturated to the 16.16 range.
std::int32_t toFixed(float v) {
    const float p = v * 65536.0f;
    if (p >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (p <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(p);
}

// trunc(c x 255) in single precision, saturated to a byte.
std::uint8_t toByte(float c) {
    const float p = c * 255.0f;
    if (!(p > 0.0f)) return 0;
    if (p >= 255.0f) return 255;
    return std::uint8_t(p);
}

// A popup counts from 1; a value at the top of the range stays there.
std::int32_t popupValue(std::int32_t v) {
    return v == std::numeric_limits<std::int32_t>::max() ? v : v + 1;
}

bool isStatistic(const std::string& name) {
    return name == "minTrackLifetimeTh" || name == "maxTrackDistanceTh" ||
           name == "maxSolvePerFrameErrorTh" || name == "maxSolvePerTrackErrorTh" ||
           name == "overallError";
}

AEGP_StreamValue2 oneD(double v) {
    AEGP_StreamValue2 value;
    std::memset(&value, 0, sizeof(value));
    value.val.one_d = v;
    return value;
}

// The effect and stream references of one stream write, disposed of again
// on every way out.
struct StreamWrite {
    AEGP_EffectRefH effect = nullptr;
    AEGP_StreamRefH stream = nullptr;
    StreamWrite() = default;
    StreamWrite(const StreamWrite&) = delete;
    StreamWrite& operator=(const StreamWrite&) = delete;
    ~StreamWrite() {
        if (stream)
            if (AEGP_StreamSuite9* s = Suite<AEGP_StreamSuite9>::acquire(false))
                if (s->AEGP_DisposeStream) s->AEGP_DisposeStream(stream);
        if (effect)
            if (AEGP_EffectSuite2* fx = Suite<AEGP_EffectSuite2>::acquire(false))
                if (fx->AEGP_DisposeEffect) fx->AEGP_DisposeEffect(effect);
    }
};

// The calling instance's effect and the named parameter's stream. Without
// either a write is lost: the host's code (or a bad-callback code) is
// recorded and the answer is false.
bool openParamStream(Host& host, const std::string& name, StreamWrite& refs) {
    AEGP_PFInterfaceSuite1* pf = Suite<AEGP_PFInterfaceSuite1>::acquire(false);
    PF_InData* in = host.inData();
    const AEGP_PluginID id = Host::aegpPluginId(host.effect ? host.effect->name : std::string());
    if (!pf || !pf->AEGP_GetNewEffectForEffect || !in) {
        host.setError(PF_Err_BAD_CALLBACK_PARAM);
        return false;
    }
    const A_Err gotEffect = pf->AEGP_GetNewEffectForEffect(id, in->effect_ref, &refs.effect);
    if (gotEffect != 0 || !refs.effect) {
        host.setError(gotEffect != 0 ? gotEffect : PF_Err_BAD_CALLBACK_PARAM);
        return false;
    }
    AEGP_StreamSuite9* streams = Suite<AEGP_StreamSuite9>::acquire(false);
    if (!streams || !streams->AEGP_GetNewEffectStreamByIndex) {
        host.setError(PF_Err_BAD_CALLBACK_PARAM);
        return false;
    }
    const std::int32_t index = host.paramIndex(name, true);
    const A_Err gotStream =
        streams->AEGP_GetNewEffectStreamByIndex(id, refs.effect, index, &refs.stream);
    if (gotStream != 0 || !refs.stream) {
        host.setError(gotStream != 0 ? gotStream : PF_Err_BAD_CALLBACK_PARAM);
        return false;
    }
    return true;
}

// The string block and its handle of one string write, freed on every way out.
struct StringHandle {
    PF_InData* in = nullptr;
    PF_Handle handle = nullptr;
    char* block = nullptr;
    explicit StringHandle(PF_InData* in) : in(in) {}
    StringHandle(const StringHandle&) = delete;
    StringHandle& operator=(const StringHandle&) = delete;
    ~StringHandle() {
        deleteStringBlock(block);
        if (handle) disposeHostHandle(in, handle);
    }
};

}  // namespace

void Host::requireWrite(const char* word) const {
    if (!isWriteAllowed())
        throw Exceptions::IncorrectUsage("unknown()", kSource, __LINE__, notPermittedMessage(word));
}

bool Host::takePendingKey(const std::string& name, std::int32_t& time) {
    auto it = nextKeyTimes.find(name);
    if (it == nextKeyTimes.end()) return false;
    const double frame = it->second;
    nextKeyTimes.erase(it);
    requireFinite(name, frame);
    const PF_InData* in = inData();
    time = saturatedHostTime(frame * double(in ? in->time_step : 0));
    return true;
}

void Host::writeCurrentValue(std::int32_t index, const std::function<void(PF_ParamDef&)>& fill,
                             bool redraw) {
    const Zeitgeist* z = currentZeitgeist();
    if (z->params) {
        PF_ParamDef* def = callParam(index);
        fill(*def);
        def->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
        return;
    }
    PF_InData* in = z->in_data;
    PF_ParamDef def{};
    const PF_Err got = in && in->inter.checkout_param
                           ? in->inter.checkout_param(in->effect_ref, index, in->current_time,
                                                      in->time_step, in->time_scale, &def)
                           : PF_Err_BAD_CALLBACK_PARAM;
    setError(got);
    // A refused checkout handed nothing out: nothing to fill or give back.
    if (got != 0) return;
    fill(def);
    def.uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
    setError(checkinParam(&def));
    if (redraw) updateParamUI(index, &def);
}

void Host::writeParamKeyframe(const std::string& name, std::int32_t time,
                              const AEGP_StreamValue2& value) {
    StreamWrite refs;
    if (!openParamStream(*this, name, refs)) return;
    Suite<AEGP_KeyframeSuite4>::acquire(true);
    // A block that keeps the stream for its end takes it over (null here).
    addKeyframe(refs.stream, time, value, name);
    if (PF_OutData* out = outData()) out->out_flags |= PF_OutFlag_REFRESH_UI;
}

void Host::writeParamStreamValue(const std::string& name, const AEGP_StreamValue2& value) {
    StreamWrite refs;
    if (!openParamStream(*this, name, refs)) return;
    AEGP_StreamSuite9* required = Suite<AEGP_StreamSuite9>::acquire(true);
    if (required->AEGP_SetStreamValue)
        required->AEGP_SetStreamValue(aegpPluginId(effect ? effect->name : std::string()),
                                      refs.stream, &value);
    if (PF_OutData* out = outData()) out->out_flags |= PF_OutFlag_REFRESH_UI;
}

// ---- Typed writers ----

void Host::setDoubleParam(const std::string& name, double value) {
    requireWrite("Writing Double");
    const std::int32_t index = paramIndex(name, true);
    requireFinite(name, value);
    const std::string type = typeNameOf(name);
    // The readers give angles in degrees and scales as factors; the same
    // values written back must land in the host's own forms.
    if (type == "angle") {
        setAngleParam(name, Halden::Angle(value / 180.0 * kPi));
        return;
    }
    const GmBox2 r = getClipRect();
    const float w = r.x1 - r.x0;
    const float h = r.y1 - r.y0;
    if (type == "xsize") value = value / double(w);
    if (type == "ysize") value = value / double(h);
    if (type == "xpos") value = (value - double(r.x0)) / double(w);
    if (type == "ypos") value = (value - double(r.y0)) / double(h);
    if (type == "scale") value = value * 100.0;
    requireFinite(name, value);

    std::int32_t time = 0;
    if (takePendingKey(name, time)) {
        writeParamKeyframe(name, time, oneD(value));
        return;
    }
    if (effect && effect->name == "Vantage" && isStatistic(name)) {
        writeParamStreamValue(name, oneD(value));
        return;
    }
    writeCurrentValue(
        index, [value](PF_ParamDef& def) { def.u.fs_d.value = value; }, false);
    if (PF_OutData* out = outData()) out->out_flags |= PF_OutFlag_REFRESH_UI;
}

void Host::setScaleParam(const std::string& name, Halden::Scale value) {
    setDoubleParam(name, double(value));
}

void Host::setAngleParam(const std::string& name, Halden::Angle value) {
    requireWrite("Writing Angle");
    const std::int32_t index = paramIndex(name, true);
    const double degrees = double(value) / kPi * 180.0;
    requireFinite(name, degrees);
    std::int32_t time = 0;
    if (takePendingKey(name, time)) {
        writeParamKeyframe(name, time, oneD(degrees));
        return;
    }
    const std::int32_t fixed = toFixed(float(degrees));
    writeCurrentValue(
        index,
        [fixed, degrees](PF_ParamDef& def) {
            // A camera's rotations are float sliders holding degrees.
            if (def.param_type == PF_Param_FLOAT_SLIDER)
                def.u.fs_d.value = degrees;
            else
                def.u.ad.value = fixed;
        },
        false);
    if (PF_OutData* out = outData()) out->out_flags |= PF_OutFlag_REFRESH_UI;
}

void Host::setIntParam(const std::string& name, std::int32_t value) {
    requireWrite("Writing Int");
    const std::int32_t index = paramIndex(name, true);
    std::int32_t time = 0;
    if (takePendingKey(name, time)) {
        // Only a checkout tells whether the parameter is a popup.
        PF_InData* in = inData();
        PF_ParamDef def{};
        const PF_Err before = getError();
        const PF_Err got = in && in->inter.checkout_param
                               ? in->inter.checkout_param(in->effect_ref, index, time,
                                                          in->time_step, in->time_scale, &def)
                               : PF_Err_BAD_CALLBACK_PARAM;
        setError(got);
        std::int32_t keyed = value;
        if (got == 0) {
            if (before == 0 && def.param_type == PF_Param_POPUP) keyed = popupValue(value);
            setError(checkinParam(&def));
        }
        writeParamKeyframe(name, time, oneD(double(keyed)));
        return;
    }
    writeCurrentValue(
        index,
        [value](PF_ParamDef& def) {
            def.u.sd.value = def.param_type == PF_Param_POPUP ? popupValue(value) : value;
        },
        false);
    if (PF_OutData* out = outData()) out->out_flags |= PF_OutFlag_REFRESH_UI;
}

void Host::setBoolParam(const std::string& name, bool value) {
    requireWrite("Writing Bool");
    const std::int32_t index = paramIndex(name, true);
    std::int32_t time = 0;
    if (takePendingKey(name, time)) {
        writeParamKeyframe(name, time, oneD(value ? 1.0 : 0.0));
        return;
    }
    writeCurrentValue(
        index, [value](PF_ParamDef& def) { def.u.bd.value = value ? 1 : 0; }, false);
    if (PF_OutData* out = outData()) out->out_flags |= PF_OutFlag_REFRESH_UI;
}

void Host::setRGBParam(const std::string& name, const PixelRGBF& value) {
    requireWrite("Writing RGB");
    const float c[3] = {value.r(), value.g(), value.b()};
    for (float v : c) requireFinite(name, v);
    std::int32_t time = 0;
    if (takePendingKey(name, time)) {
        AEGP_StreamValue2 key;
        std::memset(&key, 0, sizeof(key));
        key.val.color = {1.0, double(c[0]), double(c[1]), double(c[2])};
        writeParamKeyframe(name, time, key);
        return;
    }
    const std::int32_t index = paramIndex(name, true);
    const PF_Pixel pixel = {255, toByte(c[0]), toByte(c[1]), toByte(c[2])};
    writeCurrentValue(
        index, [pixel](PF_ParamDef& def) { def.u.cd.value = pixel; }, true);
    if (PF_OutData* out = outData()) out->out_flags |= PF_OutFlag_REFRESH_UI;
}

void Host::setRGBAParam(const std::string& name, const PixelRGBAF& value) {
    requireWrite("Writing RGBA");
    // The host's colour has no alpha of its own.
    setRGBParam(name, PixelRGBF(value.r(), value.g(), value.b()));
}

void Host::setStringParam(const std::string& name, const std::string& value) {
    requireWrite("Writing String Param");
    paramIndex(name, true);
    if (nextKeyTimes.erase(name) != 0) {
        // The key time goes with the refusal, so later writes of the name
        // are not refused for ever.
        throw Exceptions::IncorrectUsage(
            "unknown()", kSource, __LINE__,
            notPermittedMessage("KeyFrame String Param Not Supported"));
    }
    PF_InData* in = inData();
    StringHandle h(in);
    h.handle = newHostHandle(in, sizeof(char*));
    if (!h.handle) return;
    void* memory = lockHostHandle(in, h.handle);
    if (!memory) {
        unlockHostHandle(in, h.handle);
        setError(PF_Err_OUT_OF_MEMORY);
        return;
    }
    h.block = newStringBlock(value);
    if (!h.block) {
        unlockHostHandle(in, h.handle);
        return;
    }
    std::memcpy(memory, &h.block, sizeof(h.block));
    unlockHostHandle(in, h.handle);
    AEGP_StreamValue2 v;
    std::memset(&v, 0, sizeof(v));
    v.val.arbH = h.handle;
    // The host keeps its own copy; ours goes when h does.
    writeParamStreamValue(name, v);
}

void Host::setCustomParam(const std::string& name, const std::string& value) {
    requireWrite("Writing Custom");
    const std::int32_t index = paramIndex(name, true);
    // Custom data is never keyed: the pending time is dropped with the write.
    if (nextKeyTimes.erase(name) != 0) return;
    PF_InData* in = inData();
    writeCurrentValue(
        index,
        [in, &value](PF_ParamDef& def) {
            if (def.u.arb_d.value) arbSetString(in, def.u.arb_d.value, value);
        },
        false);
    if (PF_OutData* out = outData()) out->out_flags |= PF_OutFlag_REFRESH_UI;
}

// ---- Composite writers ----

void Host::set2DDoubleParam(const std::string& name, const GmVec2& value) {
    const std::string type = typeNameOf(name);
    // Slider pairs have no point form: a point written into a slider's
    // definition would be read back as garbage.
    if (type == "radius2d" || type == "size2d" || type == "scale2d")
        set2DDoubleSliderParam(name, value);
    else
        set2DDoublePointParam(name, value);
}

void Host::set2DDoublePointParam(const std::string& name, const GmVec2& value) {
    requireWrite("Writing 2D");
    const std::int32_t index = paramIndex(name, true);
    requireFinite(name, value.x);
    requireFinite(name, value.y);
    const float h = getInputSize().y;
    const float x = value.x / float(getPixelAspectRatio());
    const float y = (1.0f - value.y / h) * h;
    requireFinite(name, x);
    requireFinite(name, y);
    std::int32_t time = 0;
    if (takePendingKey(name, time)) {
        AEGP_StreamValue2 key;
        std::memset(&key, 0, sizeof(key));
        key.val.two_d = {double(x), double(y)};
        writeParamKeyframe(name, time, key);
        return;
    }
    const std::int32_t fx = toFixed(x), fy = toFixed(y);
    writeCurrentValue(
        index,
        [fx, fy](PF_ParamDef& def) {
            def.u.td.x_value = fx;
            def.u.td.y_value = fy;
        },
        true);
    if (PF_OutData* out = outData()) out->out_flags |= PF_OutFlag_REFRESH_UI;
}

void Host::set2DDoubleSliderParam(const std::string&, const GmVec2&) {
    unimplemented("set2DDoubleSliderParam");
}

namespace {
// The host names of a composite from its type's sub-parameter entry; its
// pending key time moves to them.
std::vector<std::string> compositeNames(const std::string& name, const char* type,
                                        std::map<std::string, double>& pending) {
    std::vector<std::string> names;
    const SubParamTable* table = subParamTable();
    const SubParamTable::Entry* entry = table ? table->find(type) : nullptr;
    if (!entry) throw Exceptions::Param::ParamUndefined("unknown()", kSource, __LINE__, name);
    for (const char* suffix : entry->names) names.push_back(name + suffix);
    auto it = pending.find(name);
    if (it != pending.end()) {
        const double frame = it->second;
        for (const std::string& n : names) pending[n] = frame;
        pending.erase(name);
    }
    return names;
}
}  // namespace

void Host::setRectDParam(const std::string& name, const GmBox2& value) {
    const std::vector<std::string> names = compositeNames(name, "rectd", nextKeyTimes);
    set2DDoublePointParam(names.at(0), GmVec2(value.x0, value.y0));
    set2DDoublePointParam(names.at(1), GmVec2(value.x1, value.y1));
}

void Host::setCameraParam(const std::string& name, const Halden::CameraValue& value) {
    const std::vector<std::string> n = compositeNames(name, "camera", nextKeyTimes);
    if (n.size() < 14)
        throw Exceptions::Param::ParamUndefined("unknown()", kSource, __LINE__, name);
    // A refused call says so before anything; a bad value writes nothing.
    if (isWriteAllowed()) {
        const double values[] = {
            value.translation[0],   value.translation[1],   value.translation[2],
            value.rotation[0],      value.rotation[1],      value.rotation[2],
            value.focalLength,      value.filmBack[0],      value.filmBack[1],
            value.centrePtShift[0], value.centrePtShift[1], value.windowScale[0],
            value.windowScale[1]};
        for (double v : values) requireFinite(name, v);
    }
    setDoubleParam(n[0], value.translation[0]);
    setDoubleParam(n[1], value.translation[1]);
    setDoubleParam(n[2], value.translation[2]);
    // The record holds degrees; the angle writer takes radians.
    for (int i = 0; i < 3; ++i)
        setAngleParam(n[std::size_t(3 + i)],
                      Halden::Angle(double(value.rotation[i] / 180.0f) * kPi));
    setDoubleParam(n[6], value.focalLength);
    setDoubleParam(n[7], value.filmBack[0]);
    setDoubleParam(n[8], value.filmBack[1]);
    setDoubleParam(n[9], value.centrePtShift[0]);
    setDoubleParam(n[10], value.centrePtShift[1]);
    setDoubleParam(n[11], value.windowScale[0]);
    setDoubleParam(n[12], value.windowScale[1]);
    setIntParam(n[13], value.units);
}

// ---- Not served on this host ----

void Host::set3DDoubleParam(const std::string&, const GmVec3&) {
    unimplemented("set3DDoubleParam");
}

void Host::setRectIParam(const std::string&, const KvRectI&) {
    unimplemented("setRectIParam");
}

void Host::setGradParam(const std::string&, const KvColGradDescription&) {
    unimplemented("setGradParam");
}

}  // namespace AfterEffects
}  // namespace Halden
