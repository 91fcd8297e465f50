// A small effect plug-in that exercises the stand-in host the way the product's
// plug-in does: parameters at set-up, sequence data through flatten and
// re-setup, checkouts at other times, keyframes inside an undo group, layers
// created and parented through the suites, and failures on purpose. The action
// to run is chosen with the "Action" popup and runs when the host reports the
// change (PF_Cmd_USER_CHANGED_PARAM).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kvHeadlessUi.h"
#include "kvSdk.h"
#include "kvTestPluginParams.h"

namespace {

const char* const kEffectName = "VTest";

using namespace Halden::StandIn::TestPlugin;

// ---- memory: the host's callbacks, or the Carbon calls where one is missing ----

PF_Handle newHandle(PF_InData* in, int32_t size) {
    // Each of the four wrappers tests its own callback, so a host may supply some of them and not
    // others.
    return in->utils->host_new_handle ? in->utils->host_new_handle(size) : NewHandle(size);
}
char* lockHandle(PF_InData* in, PF_Handle h) {
    if (in->utils->host_lock_handle)
        in->utils->host_lock_handle(h);
    else
        HLock(h);
    return *h;  // the memory never moves
}
void unlockHandle(PF_InData* in, PF_Handle h) {
    if (in->utils->host_unlock_handle)
        in->utils->host_unlock_handle(h);
    else
        HUnlock(h);
}
void disposeHandle(PF_InData* in, PF_Handle h) {
    if (in->utils->host_dispose_handle)
        in->utils->host_dispose_handle(h);
    else
        DisposeHandle(h);
}

// Writes the lowest byte first whatever the machine's byte order: 300 becomes 2c 01 and six zero
// bytes.
void putU64(char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
uint64_t getU64(const char* p) {
    uint64_t v = 0;
    // Goes from the highest byte down. The cast to uint8_t stops a byte of 0x80 or more from being
    // sign-extended over the bits already gathered.
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}

// ---- arbitrary data: an 8-byte handle holding a pointer to [u64 L][L bytes] ----

PF_ArbitraryH newArb(PF_InData* in, const std::string& s) {
    // Two allocations make one value: the handle comes from the host's memory and the block from
    // new[]. disposeArb has to free both. When the handle is refused, nothing has been allocated
    // yet and the result is null.
    PF_Handle h = newHandle(in, 8);
    if (!h) return nullptr;
    char* block = new char[8 + s.size()];
    putU64(block, s.size());
    std::memcpy(block + 8, s.data(), s.size());
    char* mem = lockHandle(in, h);
    // Copies the pointer itself, not the text, so the handle's 8 bytes hold the block's address.
    std::memcpy(mem, &block, sizeof block);
    unlockHandle(in, h);
    return h;
}
// Returns a copy, so the text outlives the handle. A null or emptied handle reads as an empty
// string.
std::string arbString(PF_ArbitraryH h) {
    if (!h || !*h) return {};
    char* block;
    std::memcpy(&block, *h, sizeof block);
    return std::string(block + 8, getU64(block));
}
void disposeArb(PF_InData* in, PF_ArbitraryH h) {
    if (!h || !*h) return;
    char* block;
    // The block's address is stored in the handle's memory, so it must be fetched before the
    // handle goes.
    std::memcpy(&block, *h, sizeof block);
    delete[] block;
    disposeHandle(in, h);  // locked or not
}

// ---- per-call suite cache, released at the end of the call in name order ----

std::vector<std::map<std::pair<std::string, int32_t>, const void*>> suiteStack;

// Looks in the map of the current EffectMain call, which must already have pushed one. Since the
// maps are stacked, a nested call into the plug-in gets its own and leaves the outer one alone.
// The version is part of the key, so layer suites 11 and 12 are held side by side. The returned
// table is borrowed until releaseSuites runs.
template <typename T>
const T* suite(PF_InData* in, const char* name, int32_t version) {
    auto& cache = suiteStack.back();
    auto key = std::make_pair(std::string(name), version);
    auto it = cache.find(key);
    if (it != cache.end()) return static_cast<const T*>(it->second);
    if (!in->pica_basicP) return nullptr;
    const void* s = nullptr;
    in->pica_basicP->AcquireSuite(name, version, &s);  // success is a non-null table
    // A refused suite is not remembered, so the next request asks the host again.
    if (s) cache[key] = s;
    return static_cast<const T*>(s);
}

void releaseSuites(PF_InData* in) {
    // One release for each entry matches the single acquire that filled it; later uses within the
    // call came from the map.
    for (const auto& [key, table] : suiteStack.back())
        if (in->pica_basicP) in->pica_basicP->ReleaseSuite(key.first.c_str(), key.second);
    suiteStack.pop_back();
}

// ---- sequence data: [state i32][u64 L][L text bytes], size roundUpTo8(L + 16) ----

// Render-driven tracking: frames still to visit, and whether a render is due.
int framesToTrack = 0;
// Set by smartRender and cleared by the next draw or idle event, which passes the request on to
// the host. Both values are shared by all instances of the effect.
bool rerenderDue = false;

// The live form of the sequence data. The registry holds the owning pointer, so whoever erases an
// entry must also delete the instance.
struct Instance {
    std::string text;
};
std::map<void*, Instance*> registry;  // keyed by the block's locked address

PF_Handle newBlock(PF_InData* in, int32_t state, const std::string& text) {
    // The 12-byte header and the text always fit, with the total rounded up to a multiple of 8.
    // Five bytes of text give 28 / 8 * 8 = 24, of which 17 are used.
    int32_t size = static_cast<int32_t>((text.size() + 16 + 7) / 8 * 8);
    PF_Handle h = newHandle(in, size);
    if (!h) return nullptr;
    char* p = lockHandle(in, h);
    // The callers pass 1 for a live block and -1 for a flattened one.
    std::memcpy(p, &state, 4);
    putU64(p + 4, text.size());
    std::memcpy(p + 12, text.data(), text.size());
    return h;  // stays locked: its address is the registry key
}

// Finds the live state through the block's address. A flattened block has no entry, so it gives
// null, just as missing sequence data does.
Instance* instance(PF_InData* in) {
    if (!in->sequence_data) return nullptr;
    auto it = registry.find(*in->sequence_data);
    return it == registry.end() ? nullptr : it->second;
}

// False for a block too short for its header or its stated length.
bool blockText(PF_Handle h, std::string& text) {
    Size size = GetHandleSize(h);
    // The 12 bytes are the 4-byte state and the 8-byte length; the size must be checked before the
    // length is read.
    if (!*h || size < 12) return false;
    const char* p = *h;
    uint64_t n = getU64(p + 4);
    // Taking 12 from the size, rather than adding it to n, keeps a huge stated length from
    // wrapping round. A block of 24 bytes allows at most 12 bytes of text.
    if (n > static_cast<uint64_t>(size) - 12) return false;
    text.assign(p + 12, n);
    return true;
}

// ---- messages ----

void message(PF_InData* in, PF_OutData* out, const std::string& text) {
    // The text goes in as an argument and not as the format, so a percent sign in it is printed as
    // it stands.
    in->utils->ansi.sprintf(out->return_msg, "%s", text.c_str());
    out->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
}

// ---- set-up ----

PF_Err addParam(PF_InData* in, PF_ParamDef& def, int32_t id, const char* name, int32_t type) {
    def.uu.id = id;
    def.param_type = type;
    in->utils->ansi.strcpy(def.name, name);
    // An index of -1 appends the parameter, so the order of the addParam calls decides its place
    // in the params array. The id is a separate number that does not depend on this order.
    return in->inter.add_param(in->effect_ref, -1, &def);
}

PF_Err paramsSetup(PF_InData* in, PF_OutData* out) {
    PF_Err err = 0;
    PF_ParamDef def;
    // The members of def.u share storage, so without the clearing one parameter's ranges would
    // show up in the next. The SUPERVISE flag makes the host report changes, which is what brings
    // userChangedParam into play.
    auto fresh = [&] {
        std::memset(&def, 0, sizeof def);
        def.flags = PF_ParamFlag_SUPERVISE;
    };
    fresh();
    // Must equal the number of names between the bars below, and the names must follow the order
    // of the action constants that userChangedParam switches on.
    def.u.pd.num_choices = 10;
    def.u.pd.dephault = kNone;
    def.u.pd.value = kNone;
    std::string choices =
        "None|Keyframes|Layers|Checkout|Fail|Time probe|Suites|Text|Dialogs|Track";
    // Only a pointer is stored, so choices has to live until addParam has returned.
    def.u.pd.namesptr = choices.c_str();
    if ((err = addParam(in, def, 10, "Action", PF_Param_POPUP))) return err;
    fresh();
    def.u.fs_d.valid_min = 0;
    def.u.fs_d.valid_max = 100;
    def.u.fs_d.slider_max = 100;
    def.u.fs_d.dephault = 50;
    def.u.fs_d.value = 50;
    def.u.fs_d.precision = 1;
    if ((err = addParam(in, def, 11, "Amount", PF_Param_FLOAT_SLIDER))) return err;
    fresh();
    def.u.sd.valid_min = 0;
    def.u.sd.valid_max = 10;
    def.u.sd.slider_max = 10;
    def.u.sd.dephault = 1;
    def.u.sd.value = 1;
    if ((err = addParam(in, def, 12, "Count", PF_Param_SLIDER))) return err;
    fresh();
    if ((err = addParam(in, def, 13, "Angle", PF_Param_ANGLE))) return err;
    fresh();
    def.u.bd.dephault = 1;
    def.u.bd.value = 1;
    def.u.bd.nameptr = "";
    if ((err = addParam(in, def, 14, "Enabled", PF_Param_CHECKBOX))) return err;
    fresh();
    // The alpha comes first, so this is opaque red.
    def.u.cd.dephault = {255, 255, 0, 0};
    if ((err = addParam(in, def, 15, "Tint", PF_Param_COLOR))) return err;
    fresh();
    // 16.16 fixed point, multiplied before it is halved so that an odd size keeps its half: a
    // width of 101 gives 3309568, which is 50.5.
    def.u.td.x_dephault = in->width * 65536 / 2;
    def.u.td.y_dephault = in->height * 65536 / 2;
    if ((err = addParam(in, def, 16, "Centre", PF_Param_POINT))) return err;
    fresh();
    // Replaces the flags that fresh set, so SUPERVISE has to be named again.
    def.flags = PF_ParamFlag_CANNOT_TIME_VARY | PF_ParamFlag_SUPERVISE;
    def.u.arb_d.id = 1;
    def.u.arb_d.dephault = newArb(in, "hello");
    if (!def.u.arb_d.dephault) return PF_Err_OUT_OF_MEMORY;
    if ((err = addParam(in, def, 17, "Notes", PF_Param_ARBITRARY_DATA))) return err;
    fresh();
    def.u.ld.dephault = PF_LayerDefault_NONE;
    if ((err = addParam(in, def, 18, "Matte", PF_Param_LAYER))) return err;
    fresh();
    // The minimum stays 0 from the clearing. The slider covers 0 to 100, while typed values may go
    // up to 1000.
    def.u.fs_d.valid_max = 1000;
    def.u.fs_d.slider_max = 100;
    if ((err = addParam(in, def, 19, "Frame", PF_Param_FLOAT_SLIDER))) return err;
    // A push button drawn by the plug-in in the effect-controls window.
    std::memset(&def, 0, sizeof def);
    // Cleared without fresh, so the button is not supervised. It holds no value either; its clicks
    // arrive in event, which starts the action itself.
    def.ui_flags = PF_PUI_CONTROL;
    def.ui_width = 100;
    def.ui_height = 18;
    if ((err = addParam(in, def, 20, "Run", PF_Param_NO_DATA))) return err;
    // The count includes the input layer, which the host provides at index 0, besides the eleven
    // parameters added above. A parameter added here needs kNumParams raised as well.
    out->num_params = kNumParams;
    PF_CustomUIInfo ui;
    std::memset(&ui, 0, sizeof ui);
    // Registers for all three window kinds: event treats the effect window as the place of the
    // button, and the composition and layer windows as the overlay.
    ui.events = PF_CustomEFlag_COMP | PF_CustomEFlag_LAYER | PF_CustomEFlag_EFFECT;
    ui.comp_ui_alignment = PF_UIAlignment_TOP;
    ui.layer_ui_alignment = PF_UIAlignment_TOP;
    if ((err = in->inter.register_ui(in->effect_ref, &ui))) return err;
    char path[AEFX_MAX_PATH];
    // The path itself is dropped; only the call's error code counts.
    return in->utils->get_platform_data(in->effect_ref, PF_PlatData_RES_FILE_PATH_DEPRECATED, path);
}

// ---- the actions ----

AEGP_PluginID pluginId(PF_InData* in) {
    // Kept for as long as the plug-in is loaded, so registration happens once. While the utility
    // suite cannot be had, the id stays 0 and the next call tries again.
    static AEGP_PluginID id = 0;
    if (!id)
        if (auto* u = suite<AEGP_UtilitySuite7>(in, kAEGPUtilitySuite, 7))
            u->AEGP_RegisterWithAEGP(nullptr, kEffectName, &id);
    return id;
}

// Keys at frames 0 to 3 in one batch; `passes` adds each time that often, as
// a writer that first zeroes a range and then keys its values does.
PF_Err keyframes(PF_InData* in, int passes) {
    auto* util = suite<AEGP_UtilitySuite11>(in, kAEGPUtilitySuite, 11);
    auto* pfi = suite<AEGP_PFInterfaceSuite1>(in, kAEGPPFInterfaceSuite, 1);
    auto* streams = suite<AEGP_StreamSuite9>(in, kAEGPStreamSuite, 9);
    auto* keys = suite<AEGP_KeyframeSuite4>(in, kAEGPKeyframeSuite, 4);
    auto* fx = suite<AEGP_EffectSuite2>(in, kAEGPEffectSuite, 2);
    // Checked before the undo group opens, so this return leaves no group to close.
    if (!util || !pfi || !streams || !keys || !fx) return PF_Err_BAD_CALLBACK_PARAM;
    AEGP_PluginID id = pluginId(in);
    A_Err err = util->AEGP_StartUndoGroup("Key Amount");
    AEGP_EffectRefH effect = nullptr;
    // From here each step runs only if the ones before it succeeded, while the clean-up tests the
    // handles instead. So whatever was obtained is given back even after a failure halfway.
    if (!err) err = pfi->AEGP_GetNewEffectForEffect(id, in->effect_ref, &effect);
    AEGP_StreamRefH stream = nullptr;
    if (!err) err = streams->AEGP_GetNewEffectStreamByIndex(id, effect, kAmount, &stream);
    AEGP_AddKeyframesInfoH batch = nullptr;
    if (!err) err = keys->AEGP_StartAddKeyframes(stream, &batch);
    AEGP_KeyframeIndex index[4] = {0, 0, 0, 0};
    // A Count of 0 still makes one pass. Later passes overwrite index, so the values below go to
    // the indices the last pass returned.
    for (int pass = 0; pass < std::max(passes, 1); ++pass)
        for (int f = 0; f < 4 && !err; ++f) {
            // A frame becomes a time by multiplying with the layer's step: with a step of 512,
            // frame 3 lies at 1536 units of time_scale.
            A_Time t = {static_cast<int32_t>(float(in->local_time_step) * float(f)),
                        in->time_scale};
            err = keys->AEGP_AddKeyframes(batch, AEGP_LTimeMode_LayerTime, &t, &index[f]);
        }
    // The batch is closed whenever it was opened, also after an error. The 1 makes the host add
    // the queued keys, so this must come before values are set by index.
    if (batch) keys->AEGP_EndAddKeyframes(1, batch);
    if (stream) streams->AEGP_DisposeStream(stream);
    // If fetching the next stream fails or is skipped, the dispose further down must not see the
    // old one again.
    stream = nullptr;
    // Values go in through a fresh stream of the same parameter, by returned index.
    if (!err) err = streams->AEGP_GetNewEffectStreamByIndex(id, effect, kAmount, &stream);
    for (int f = 0; f < 4 && !err; ++f) {
        AEGP_StreamValue2 v;
        std::memset(&v, 0, sizeof v);
        // Frames 0 to 3 get the values 10, 20, 30 and 40.
        v.val.one_d = 10.0 * (f + 1);
        err = keys->AEGP_SetKeyframeValue(stream, index[f], &v);
    }
    if (stream) streams->AEGP_DisposeStream(stream);
    // A key inserted at once, on another parameter.
    AEGP_StreamRefH angle = nullptr;
    if (!err) err = streams->AEGP_GetNewEffectStreamByIndex(id, effect, kAngle, &angle);
    AEGP_KeyframeIndex k = 0;
    A_Time t2 = {static_cast<int32_t>(float(in->local_time_step) * 2.0f), in->time_scale};
    // Unlike the batch, this returns a usable index straight away, so the value can follow on the
    // same stream.
    if (!err) err = keys->AEGP_InsertKeyframe(angle, AEGP_LTimeMode_LayerTime, &t2, &k);
    if (!err) {
        AEGP_StreamValue2 v;
        std::memset(&v, 0, sizeof v);
        v.val.one_d = 45.0;
        err = keys->AEGP_SetKeyframeValue(angle, k, &v);
    }
    if (angle) streams->AEGP_DisposeStream(angle);
    if (effect) fx->AEGP_DisposeEffect(effect);
    // Reached on every path after the group was opened; an early return above this line would
    // leave it open in the host.
    util->AEGP_EndUndoGroup();
    return err;
}

std::vector<A_UTF16Char> utf16(const std::string& s) {
    // One unit for each byte, which is right for the ASCII names built here.
    std::vector<A_UTF16Char> out(s.begin(), s.end());
    // The terminating zero is part of the vector, so data() can be handed directly to the host.
    out.push_back(0);
    return out;
}

// Borrowed from the call's suite cache, so it must not be kept beyond the current EffectMain call.
struct LayerSuites {
    const AEGP_LayerSuite11* layer;
    const AEGP_CompSuite15* comp;
};

bool nameTaken(const LayerSuites& s, AEGP_CompH comp, const std::string& name) {
    int32_t n = 0;
    s.comp->AEGP_GetCompNumLayers(comp, &n);
    for (int32_t i = 0; i < n; ++i) {
        AEGP_LayerH l = nullptr;
        char layerName[AEGP_MAX_LAYER_NAME_SIZE] = {0}, sourceName[AEGP_MAX_LAYER_NAME_SIZE] = {0};
        // A non-zero result is an error; such a layer is passed over and cannot block a name.
        if (s.comp->AEGP_GetCompLayerByIndex(comp, i, &l)) continue;
        s.layer->AEGP_GetLayerName(l, layerName, sourceName);
        // A layer without a name of its own goes by the name of its source, so that is the one to
        // compare.
        std::string display = layerName[0] ? layerName : sourceName;
        if (display == name.substr(0, 30)) return true;
    }
    return false;
}

// effect name + "-" + kind + "(" + n + ")", n = layers of that kind + 1, unique.
std::string newName(const LayerSuites& s, AEGP_CompH comp, const std::string& kind, int count) {
    // The count is only a first guess, since layers may have been renamed or deleted. With two
    // cameras it tries VTest-Camera(3), and if that is taken, VTest-Camera(4).
    for (int n = count + 1;; ++n) {
        std::string name = std::string(kEffectName) + "-" + kind + "(" + std::to_string(n) + ")";
        // Cut before the test, so that the name checked is the name used. The number must survive
        // the cut, or the loop would try the same name for ever; VTest-NullObject(1) has 19
        // characters, which leaves room.
        name = name.substr(0, 30);
        if (!nameTaken(s, comp, name)) return name;
    }
}

A_Err copyTiming(const AEGP_LayerSuite11* layer, AEGP_LayerH from, AEGP_LayerH to) {
    A_Time offset = {0, 1}, in = {0, 1}, dur = {0, 1};
    // All three times are read before the first one is written, so a failed read leaves the target
    // layer untouched.
    A_Err err = layer->AEGP_GetLayerOffset(from, &offset);
    if (!err) err = layer->AEGP_GetLayerInPoint(from, AEGP_LTimeMode_LayerTime, &in);
    if (!err) err = layer->AEGP_GetLayerDuration(from, AEGP_LTimeMode_LayerTime, &dur);
    if (!err) err = layer->AEGP_SetLayerOffset(to, &offset);
    if (!err) err = layer->AEGP_SetLayerInPointAndDuration(to, AEGP_LTimeMode_LayerTime, &in, &dur);
    return err;
}

PF_Err layers(PF_InData* in) {
    auto* pfi = suite<AEGP_PFInterfaceSuite1>(in, kAEGPPFInterfaceSuite, 1);
    auto* layer = suite<AEGP_LayerSuite11>(in, kAEGPLayerSuite, 11);
    // Version 12 is used only to read a parent back; everything else goes through version 11.
    auto* layer12 = suite<AEGP_LayerSuite12>(in, kAEGPLayerSuite, 12);
    auto* comps = suite<AEGP_CompSuite15>(in, kAEGPCompSuite, 15);
    auto* streams = suite<AEGP_StreamSuite9>(in, kAEGPStreamSuite, 9);
    auto* keys = suite<AEGP_KeyframeSuite4>(in, kAEGPKeyframeSuite, 4);
    auto* footage = suite<AEGP_FootageSuite11>(in, kAEGPFootageSuite, 11);
    if (!pfi || !layer || !layer12 || !comps || !streams || !keys || !footage)
        return PF_Err_BAD_CALLBACK_PARAM;
    LayerSuites s{layer, comps};
    AEGP_LayerH effectLayer = nullptr;
    AEGP_CompH comp = nullptr;
    A_Err err = pfi->AEGP_GetEffectLayer(in->effect_ref, &effectLayer);
    if (!err) err = layer->AEGP_GetLayerParentComp(effectLayer, &comp);
    if (err) return err;
    int cameras = 0, solids = 0, nulls = 0;
    int32_t n = 0;
    comps->AEGP_GetCompNumLayers(comp, &n);
    for (int32_t i = 0; i < n; ++i) {
        AEGP_LayerH l = nullptr;
        comps->AEGP_GetCompLayerByIndex(comp, i, &l);
        // Declared inside the loop so that a failed query leaves zeros, and not the answers for
        // the layer before.
        AEGP_ObjectType type = 0;
        AEGP_LayerFlags flags = 0;
        layer->AEGP_GetLayerObjectType(l, &type);
        layer->AEGP_GetLayerFlags(l, &flags);
        AEGP_ItemH source = nullptr;
        AEGP_FootageH main = nullptr;
        AEGP_FootageSignature sig = 0;
        if (!layer->AEGP_GetLayerSourceItem(l, &source) && source &&
            !footage->AEGP_GetMainFootageFromItem(source, &main))
            footage->AEGP_GetFootageSignature(main, &sig);
        // A null layer has a solid as its source, so its flag must be tested before the signature,
        // or nulls would be counted as solids.
        if (type == AEGP_ObjectType_CAMERA)
            ++cameras;
        else if (source && (flags & AEGP_LayerFlag_NULL_LAYER))
            ++nulls;
        else if (sig == AEGP_FootageSignature_SOLID)
            ++solids;
    }
    AEGP_LayerH camera = nullptr, solid = nullptr, null = nullptr;
    auto camName = utf16(newName(s, comp, "Camera", cameras));
    A_FloatPoint centre = {in->width * 0.5, in->height * 0.5};
    err = comps->AEGP_CreateCameraInComp(camName.data(), centre, comp, &camera);
    if (!err) {
        // The name is chosen only after the camera exists, so the search sees the layers made so
        // far.
        auto name = utf16(newName(s, comp, "Solid", solids));
        AEGP_ColorVal colour = {1.0, 1.0, 0.5, 0.25};
        // No duration is passed here; copyTiming gives the new layer the effect layer's timing
        // afterwards.
        err = comps->AEGP_CreateSolidInComp(name.data(), 64, 32, &colour, comp, nullptr, &solid);
    }
    if (!err) {
        auto name = utf16(newName(s, comp, "NullObject", nulls));
        err = comps->AEGP_CreateNullInComp(name.data(), comp, nullptr, &null);
    }
    // All three exist if err is still zero; otherwise the test keeps the null ones from being
    // used.
    for (AEGP_LayerH l : {camera, solid, null})
        if (!err) err = copyTiming(layer, effectLayer, l);
    // The solid follows the new camera, and the null follows the layer that carries the effect.
    if (!err) err = layer->AEGP_SetLayerParent(solid, camera);
    if (!err) err = layer->AEGP_SetLayerParent(null, effectLayer);
    AEGP_LayerH parent = nullptr;
    if (!err) err = layer12->AEGP_GetLayerParent(solid, &parent);
    // Reads the parent back to prove that the host stored it; another answer is reported as an
    // error.
    if (!err && parent != camera) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    // A camera key at the current time: effect time -> composition -> camera's time.
    A_Time compTime = {0, 1}, camTime = {0, 1};
    // The conversion goes through the composition because the effect's layer and the camera each
    // have a time of their own.
    if (!err)
        err = pfi->AEGP_ConvertEffectToCompTime(in->effect_ref, in->current_time, in->time_scale,
                                                &compTime);
    if (!err) err = layer->AEGP_ConvertCompToLayerTime(camera, &compTime, &camTime);
    AEGP_StreamRefH pos = nullptr;
    if (!err)
        err =
            streams->AEGP_GetNewLayerStream(pluginId(in), camera, AEGP_LayerStream_POSITION, &pos);
    AEGP_KeyframeIndex k = 0;
    A_Time keyTime = {camTime.value, in->time_scale};
    if (!err) err = keys->AEGP_InsertKeyframe(pos, AEGP_LTimeMode_LayerTime, &keyTime, &k);
    if (!err) {
        AEGP_StreamValue2 v;
        std::memset(&v, 0, sizeof v);
        v.val.three_d = {1, 2, 3};
        err = keys->AEGP_SetKeyframeValue(pos, k, &v);
    }
    if (pos) streams->AEGP_DisposeStream(pos);
    // A null has no zoom.
    AEGP_StreamRefH zoom = nullptr;
    // Here success is the failure: a zero result means the host handed out a zoom stream for a
    // null.
    if (!err && !streams->AEGP_GetNewLayerStream(pluginId(in), null, AEGP_LayerStream_ZOOM, &zoom))
        err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    return err;
}

PF_Err checkout(PF_InData* in, PF_OutData* out, PF_ParamDef** params) {
    double f = params[kFrame]->u.fs_d.value;
    // One step beyond the Frame value and counted from zero, not from the current time: with a
    // step of 512, Frame 0 looks at 512 and Frame 2 at 1536.
    int32_t t = static_cast<int32_t>(in->time_step * (f + 1));
    PF_ParamDef input, matte, amount;
    std::memset(&input, 0, sizeof input);
    PF_Err err =
        in->inter.checkout_param(in->effect_ref, kInput, t, in->time_step, in->time_scale, &input);
    if (err) return err;
    // Stays invalid if the world suite is missing, and then the pixel is reported as four zeros.
    PF_PixelFormat format = PF_PixelFormat_INVALID;
    if (auto* w = suite<PF_WorldSuite2>(in, kPFWorldSuite, 2))
        w->PF_GetPixelFormat(&input.u.ld, &format);
    int px[4] = {0, 0, 0, 0};
    if (input.u.ld.data) {
        // Only the first pixel is sampled, and the cast has to match the format because the
        // channel width differs. The order is alpha, red, green, blue.
        if (format == PF_PixelFormat_ARGB32) {
            auto* p = static_cast<PF_Pixel*>(input.u.ld.data);
            px[0] = p->alpha, px[1] = p->red, px[2] = p->green, px[3] = p->blue;
        } else if (format == PF_PixelFormat_ARGB64) {
            auto* p = static_cast<PF_Pixel16*>(input.u.ld.data);
            px[0] = p->alpha, px[1] = p->red, px[2] = p->green, px[3] = p->blue;
        } else if (format == PF_PixelFormat_ARGB128) {
            // Scaled by 1000 so that float channels fit the same integer report: 0.5 appears as
            // 500.
            auto* p = static_cast<PF_PixelFloat*>(input.u.ld.data);
            px[0] = int(p->alpha * 1000), px[1] = int(p->red * 1000), px[2] = int(p->green * 1000),
            px[3] = int(p->blue * 1000);
        }
    }
    err =
        in->inter.checkout_param(in->effect_ref, kMatte, t, in->time_step, in->time_scale, &matte);
    // The inner check-ins are nested so that each one runs only for a checkout that succeeded. A
    // failure on Amount still gives the matte back.
    if (!err) {
        err = in->inter.checkout_param(in->effect_ref, kAmount, t, in->time_step, in->time_scale,
                                       &amount);
        // The value is printed after this check-in; it is read from the local struct, which the
        // function still holds.
        if (!err) in->inter.checkin_param(in->effect_ref, &amount);
        in->inter.checkin_param(in->effect_ref, &matte);
    }
    // Count 2 forgets the input's checkin on purpose.
    if (params[kCount]->u.sd.value != 2) in->inter.checkin_param(in->effect_ref, &input);
    // Tested only after the input's check-in, so an error on the other two does not skip that.
    if (err) return err;
    char text[200];
    std::snprintf(text, sizeof text, "input=%d matte=%d amount=%g format=%08x pixel=%d,%d,%d,%d",
                  input.u.ld.data != nullptr, matte.u.ld.data != nullptr, amount.u.fs_d.value,
                  format, px[0], px[1], px[2], px[3]);
    message(in, out, text);
    return 0;
}

// The Count parameter picks the case. Values without a case of their own, such as 0 or 8, succeed
// and do nothing.
PF_Err fail(PF_InData* in, PF_OutData* out, PF_ParamDef** params) {
    switch (params[kCount]->u.sd.value) {
        case 1:
            message(in, out,
                    std::string("Effect ") + kEffectName +
                        " ran out of memory during PF_Cmd_USER_CHANGED_PARAM");
            // The message and the error code both go back, so the host's handling of the pair can
            // be seen.
            return PF_Err_OUT_OF_MEMORY;
        case 2:
            // Nothing is reported when the suite is there; the failure shows only in a host that
            // withholds it.
            if (!suite<AEGP_KeyframeSuite4>(in, kAEGPKeyframeSuite, 4)) {
                message(in, out,
                        "Failed to acquire AEFX Suite.\nName : AEGP Keyframe Suite\nVersion : 4");
                return PF_Err_INVALID_CALLBACK;
            }
            return 0;
        case 3: {
            // Fails only when the host refuses the memory; otherwise the handle is returned at
            // once and the action succeeds.
            PF_Handle h = newHandle(in, 64);
            if (!h) {
                message(in, out,
                        std::string("Effect ") + kEffectName +
                            " ran out of memory during PF_Cmd_USER_CHANGED_PARAM");
                return PF_Err_OUT_OF_MEMORY;
            }
            disposeHandle(in, h);
            return 0;
        }
        case 4:
            newHandle(in, 24);  // leaked on purpose
            return 0;
        case 5: {
            PF_Handle h = newHandle(in, 8);
            disposeHandle(in, h);
            disposeHandle(in, h);
            return 0;
        }
        case 6:
            // Asks the host up to ten times and stops at the first non-zero answer, which becomes
            // a cancel and not an error.
            for (int i = 0; i < 10; ++i)
                if (in->inter.abort(in->effect_ref)) return PF_Interrupt_CANCEL;
            return 0;
        case 7: {
            // A label longer than the 31 characters the field holds.
            PF_ParamDef def = *params[kCount];
            in->utils->ansi.strcpy(params[kCount]->name,
                                   "A label that is much too long for the field");
            (void)def;
            return 0;
        }
        default:
            return 0;
    }
}

PF_Err timeProbe(PF_InData* in, PF_OutData* out, PF_ParamDef** params) {
    double f = params[kFrame]->u.fs_d.value;
    // Divided in single precision and only then widened, so the report shows float rounding. A
    // time of 1024 with a step of 512 gives frame 2.
    double frame = double(float(in->current_time) / float(in->local_time_step));
    double rate = double(float(in->time_scale) / float(in->local_time_step));
    // The index of the last frame, not the number of frames: 5120 / 512 is 10, so the last is 9.
    // The absolute value allows for a negative step.
    int last =
        static_cast<int>(std::floor(double(in->total_time) / std::abs(in->local_time_step))) - 1;
    // Two ways from a frame to a time, reported side by side: the effect's step in double
    // precision, and the layer's step in single precision. Both are cut towards zero, so
    // fractional frames can come out differently.
    int32_t checkTime = static_cast<int32_t>(in->time_step * f);
    int32_t keyTime = static_cast<int32_t>(float(in->local_time_step) * float(f));
    PF_ParamDef amount;
    PF_Err err = in->inter.checkout_param(in->effect_ref, kAmount, checkTime, in->time_step,
                                          in->time_scale, &amount);
    if (err) return err;
    // Checked in at once; the value printed below comes from the local copy.
    in->inter.checkin_param(in->effect_ref, &amount);
    auto* pfi = suite<AEGP_PFInterfaceSuite1>(in, kAEGPPFInterfaceSuite, 1);
    auto* streams = suite<AEGP_StreamSuite9>(in, kAEGPStreamSuite, 9);
    auto* keys = suite<AEGP_KeyframeSuite4>(in, kAEGPKeyframeSuite, 4);
    auto* fx = suite<AEGP_EffectSuite2>(in, kAEGPEffectSuite, 2);
    if (!pfi || !streams || !keys || !fx) return PF_Err_BAD_CALLBACK_PARAM;
    AEGP_EffectRefH effect = nullptr;
    AEGP_StreamRefH stream = nullptr;
    A_Err e = pfi->AEGP_GetNewEffectForEffect(pluginId(in), in->effect_ref, &effect);
    if (!e) e = streams->AEGP_GetNewEffectStreamByIndex(pluginId(in), effect, kAngle, &stream);
    AEGP_KeyframeIndex k = 0;
    A_Time t = {keyTime, in->time_scale};
    // The key goes on Angle while the checkout read Amount, so the probe does not change the value
    // it reports.
    if (!e) e = keys->AEGP_InsertKeyframe(stream, AEGP_LTimeMode_LayerTime, &t, &k);
    if (!e) {
        AEGP_StreamValue2 v;
        std::memset(&v, 0, sizeof v);
        // The key's value is the Frame number itself, which shows which probe wrote it.
        v.val.one_d = f;
        e = keys->AEGP_SetKeyframeValue(stream, k, &v);
    }
    if (stream) streams->AEGP_DisposeStream(stream);
    if (effect) fx->AEGP_DisposeEffect(effect);
    char text[200];
    std::snprintf(text, sizeof text, "frame=%.4f rate=%.4f last=%d check=%d key=%d amount=%.4f",
                  frame, rate, last, checkTime, keyTime, amount.u.fs_d.value);
    // The report is written even if adding the key failed; the error then goes back beside it.
    message(in, out, text);
    return e;
}

PF_Err allSuites(PF_InData* in, PF_OutData* out) {
    // Some suites are listed in two or three versions because the host has to serve each version
    // separately. With all 25 present the message reads acquired=25 and names nothing missing.
    static const std::pair<const char*, int32_t> wanted[] = {
        {kPFHelperSuite2, 2},    {kAEGPCameraSuite, 2},       {kAEGPCollectionSuite, 2},
        {kAEGPCompSuite, 14},    {kAEGPCompSuite, 15},        {kAEGPDynamicStreamSuite, 5},
        {kAEGPEffectSuite, 2},   {kAEGPFootageSuite, 11},     {kAEGPItemSuite, 13},
        {kAEGPKeyframeSuite, 4}, {kAEGPLayerSuite, 5},        {kAEGPLayerSuite, 11},
        {kAEGPLayerSuite, 12},   {kAEGPPFInterfaceSuite, 1},  {kAEGPStreamSuite, 7},
        {kAEGPStreamSuite, 9},   {kAEGPUtilitySuite, 7},      {kAEGPUtilitySuite, 11},
        {kDRAWBOT_DrawSuite, 1}, {kDRAWBOT_SupplierSuite, 1}, {kDRAWBOT_SurfaceSuite, 1},
        {kPFAppSuite, 6},        {kPFEffectCustomUISuite, 1}, {kPFParamUtilsSuite, 2},
        {kPFWorldSuite, 2}};
    std::string missing;
    int got = 0;
    // Only the presence of a table matters, so suite is used with void as its type and nothing is
    // called through the result.
    for (const auto& [name, version] : wanted) {
        // Twice: the second use comes from the call's cache.
        if (suite<void>(in, name, version) && suite<void>(in, name, version))
            ++got;
        else
            missing += std::string(name) + " " + std::to_string(version) + ";";
    }
    message(in, out, "acquired=" + std::to_string(got) + " missing=" + missing);
    // Tolerant use of a suite that may be absent: the render-engine query.
    if (auto* app = suite<PF_AppSuite6>(in, kPFAppSuite, 6)) {
        PF_Boolean engine = 0;
        app->PF_IsRenderEngine(&engine);
    }
    return 0;
}

PF_Err text(PF_InData* in, PF_ParamDef** params) {
    auto* pfi = suite<AEGP_PFInterfaceSuite1>(in, kAEGPPFInterfaceSuite, 1);
    auto* streams = suite<AEGP_StreamSuite9>(in, kAEGPStreamSuite, 9);
    auto* fx = suite<AEGP_EffectSuite2>(in, kAEGPEffectSuite, 2);
    auto* ui = suite<PF_ParamUtilsSuite2>(in, kPFParamUtilsSuite, 2);
    // The interface suite is left out of this test because it is optional: without it only the
    // disabling of Count is skipped.
    if (!pfi || !streams || !fx) return PF_Err_BAD_CALLBACK_PARAM;
    AEGP_EffectRefH effect = nullptr;
    AEGP_StreamRefH stream = nullptr;
    A_Err err = pfi->AEGP_GetNewEffectForEffect(pluginId(in), in->effect_ref, &effect);
    if (!err) err = streams->AEGP_GetNewEffectStreamByIndex(pluginId(in), effect, kNotes, &stream);
    if (!err) {
        AEGP_StreamValue2 v;
        std::memset(&v, 0, sizeof v);
        // The value belongs to the plug-in throughout, so it has to be disposed of here whether or
        // not the host accepted it.
        v.val.arbH = newArb(in, "written by the plug-in");
        err = streams->AEGP_SetStreamValue(pluginId(in), stream, &v);
        disposeArb(in, v.val.arbH);  // the host took its own copy
    }
    if (stream) streams->AEGP_DisposeStream(stream);
    if (effect) fx->AEGP_DisposeEffect(effect);
    // A direct write through the parameter array, and an interface change.
    params[kAmount]->u.fs_d.value = 75;
    // The host takes up a direct write to params only when this flag marks it. The write happens
    // even if setting the text failed.
    params[kAmount]->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
    if (ui) {
        // Disables Count in the params entry itself, whereas updateParamsUi works on a copy.
        params[kCount]->ui_flags |= PF_PUI_DISABLED;
        ui->PF_UpdateParamUI(in->effect_ref, kCount, params[kCount]);
    }
    return err;
}

// A modal progress panel, then a Yes/No question.
PF_Err dialogs(PF_InData* in, PF_OutData* out) {
    namespace P = Halden::Platform;
    P::PanelSpec spec;
    spec.content = {0, 0, 350, 150};
    spec.title = kEffectName;
    spec.text = "Working";
    int panel = P::openProgressPanel(spec);
    bool cancelled = false;
    // Four steps fill the bar to 0.25, 0.5, 0.75 and 1. Each one gives the modal session a turn,
    // which is where a cancel is noticed.
    for (int i = 1; i <= 4 && !cancelled; ++i) {
        P::setProgressBar(panel, i / 4.0);
        // Any answer other than continue counts as a cancel.
        if (P::runModalSession(panel) != P::kModalSessionContinue) cancelled = true;
    }
    // Closed before either way out, so the panel never stays up behind the question or after a
    // cancel.
    P::closeProgressPanel(panel);
    if (cancelled) return PF_Interrupt_CANCEL;
    int answer = P::runAlertPanel(kEffectName, "Keep the result?", P::kAlertYesNo);
    message(in, out, "answer=" + std::to_string(answer));
    return 0;
}

PF_Err userChangedParam(PF_InData* in, PF_OutData* out, PF_ParamDef** params, void* extra) {
    // Checked first for every parameter, so lost sequence data is reported even when no action
    // would run.
    Instance* inst = instance(in);
    if (!inst) {
        message(in, out, "No valid sequence data found during event : PF_Cmd_USER_CHANGED_PARAM");
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    int index = static_cast<PF_UserChangedParamExtra*>(extra)->param_index;
    // Each change is added to the instance's text, for example changed:3; for index 3. Flattening
    // writes this text out, which makes it visible whether the state survived.
    inst->text += "changed:" + std::to_string(index) + ";";
    // Other parameters are only logged; the action runs when the popup itself changes, or when
    // event passes its index for the button.
    if (index != kAction) return 0;
    switch (params[kAction]->u.pd.value) {
        case kKeyframes:
            // Count serves as the number of passes here, while fail uses it to pick a case and
            // kTrack as a number of frames.
            return keyframes(in, params[kCount]->u.sd.value);
        case kLayers:
            return layers(in);
        case kCheckout:
            return checkout(in, out, params);
        case kFail:
            return fail(in, out, params);
        case kTimeProbe:
            return timeProbe(in, out, params);
        case kSuites:
            return allSuites(in, out);
        case kText:
            return text(in, params);
        case kDialogs:
            return dialogs(in, out);
        case kTrack:
            // Each render moves on a frame and asks for the next render.
            framesToTrack = params[kCount]->u.sd.value;
            // Only the first render is requested here. With a Count of 3, that render leaves 2
            // frames and sets rerenderDue, the second leaves 1 and sets it again, and the third
            // leaves 0 and ends the chain.
            out->out_flags |= PF_OutFlag_FORCE_RERENDER;
            return 0;
        default:
            return 0;
    }
}

PF_Err updateParamsUi(PF_InData* in, PF_ParamDef** params) {
    if (!params) return 0;
    // The Enabled checkbox drives two things by different routes: Amount is greyed through the
    // parameter suite, and Tint is hidden through its stream.
    bool enabled = params[kEnabled]->u.bd.value != 0;
    if (auto* ui = suite<PF_ParamUtilsSuite2>(in, kPFParamUtilsSuite, 2)) {
        // Changed on a copy, so the host's own parameter entry stays as it was.
        PF_ParamDef copy = *params[kAmount];
        if (enabled)
            copy.ui_flags &= ~PF_PUI_DISABLED;
        else
            copy.ui_flags |= PF_PUI_DISABLED;
        // Sent on every call, not only when Enabled changed, so the flag is also cleared again.
        ui->PF_UpdateParamUI(in->effect_ref, kAmount, &copy);
    }
    auto* pfi = suite<AEGP_PFInterfaceSuite1>(in, kAEGPPFInterfaceSuite, 1);
    auto* streams = suite<AEGP_StreamSuite9>(in, kAEGPStreamSuite, 9);
    auto* dyn = suite<AEGP_DynamicStreamSuite5>(in, kAEGPDynamicStreamSuite, 5);
    auto* fx = suite<AEGP_EffectSuite2>(in, kAEGPEffectSuite, 2);
    // Missing suites are no error here; Tint simply keeps its visibility.
    if (!pfi || !streams || !dyn || !fx) return 0;
    AEGP_EffectRefH effect = nullptr;
    AEGP_StreamRefH stream = nullptr;
    A_Err err = pfi->AEGP_GetNewEffectForEffect(pluginId(in), in->effect_ref, &effect);
    if (!err) err = streams->AEGP_GetNewEffectStreamByIndex(pluginId(in), effect, kTint, &stream);
    // The 0 asks for a change that cannot be undone on its own, and the last argument is the new
    // state of the hidden flag, so unticking Enabled hides Tint.
    if (!err) err = dyn->AEGP_SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_HIDDEN, 0, !enabled);
    if (stream) streams->AEGP_DisposeStream(stream);
    if (effect) fx->AEGP_DisposeEffect(effect);
    return err;
}

PF_Err arbitrary(PF_InData* in, PF_ArbParamsExtra* x) {
    if (x->which_function > PF_Arbitrary_SCAN_FUNC) return 0;
    // paramsSetup leaves this pointer null, so any other value means that the host mixed up its
    // data.
    if (x->refconPV) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    switch (x->which_function) {
        // A new value starts empty; the text hello belongs only to the default made in
        // paramsSetup.
        case PF_Arbitrary_NEW_FUNC:
            *x->u.new_func_params.arbPH = newArb(in, "");
            return *x->u.new_func_params.arbPH ? 0 : PF_Err_OUT_OF_MEMORY;
        case PF_Arbitrary_DISPOSE_FUNC:
            disposeArb(in, x->u.dispose_func_params.arbH);
            return 0;
        // Builds a second block, so that the copy and its source can be disposed of independently.
        case PF_Arbitrary_COPY_FUNC:
            *x->u.copy_func_params.dst_arbPH =
                newArb(in, arbString(x->u.copy_func_params.src_arbH));
            return *x->u.copy_func_params.dst_arbPH ? 0 : PF_Err_OUT_OF_MEMORY;
        // Must match what the flatten case writes, an 8-byte length and the text: hello needs 13
        // bytes.
        case PF_Arbitrary_FLAT_SIZE_FUNC:
            *x->u.flat_size_func_params.flat_data_sizePLu =
                static_cast<uint32_t>(arbString(x->u.flat_size_func_params.arbH).size() + 8);
            return 0;
        case PF_Arbitrary_FLATTEN_FUNC: {
            std::string s = arbString(x->u.flatten_func_params.arbH);
            // Checked before the first write, so a buffer that is too small is left untouched.
            if (x->u.flatten_func_params.buf_sizeLu < s.size() + 8)
                return PF_Err_INTERNAL_STRUCT_DAMAGED;
            char* p = static_cast<char*>(x->u.flatten_func_params.flat_dataPV);
            // The flat form has the same layout as the block in memory, without the pointer in
            // between.
            putU64(p, s.size());
            std::memcpy(p + 8, s.data(), s.size());
            return 0;
        }
        case PF_Arbitrary_UNFLATTEN_FUNC: {
            const char* p = static_cast<const char*>(x->u.unflatten_func_params.flat_dataPV);
            uint32_t size = x->u.unflatten_func_params.buf_sizeLu;
            // The size is tested first so that size - 8 cannot wrap round. In a buffer of 13 bytes
            // a stated length of 5 passes and 6 is refused.
            if (size < 8 || getU64(p) > size - 8) return PF_Err_INTERNAL_STRUCT_DAMAGED;
            *x->u.unflatten_func_params.arbPH = newArb(in, std::string(p + 8, getU64(p)));
            return 0;
        }
        // Text cannot be blended, so the value of the left key holds until the next one.
        case PF_Arbitrary_INTERP_FUNC:
            *x->u.interp_func_params.interpPH =
                newArb(in, arbString(x->u.interp_func_params.left_arbH));
            return 0;
        // Compares the texts and not the handles, so a copy equals its source.
        case PF_Arbitrary_COMPARE_FUNC:
            *x->u.compare_func_params.compareP = arbString(x->u.compare_func_params.a_arbH) ==
                                                         arbString(x->u.compare_func_params.b_arbH)
                                                     ? PF_ArbCompare_EQUAL
                                                     : PF_ArbCompare_NOT_EQUAL;
            return 0;
        // A size of 0 says that there is no printed form; the print and scan requests then fall
        // through to the default.
        case PF_Arbitrary_PRINT_SIZE_FUNC:
            *x->u.print_size_func_params.print_sizePLu = 0;
            return 0;
        default:
            return 0;
    }
}

// Moves the text between two forms. While live, it is in an Instance found through the address of
// a locked block; once flattened, it is in the block's own bytes and has no registry entry. Setup
// and re-setup create the live form, while flatten and set-down end it.
PF_Err sequence(PF_Cmd cmd, PF_InData* in, PF_OutData* out) {
    switch (cmd) {
        case PF_Cmd_SEQUENCE_SETUP: {
            PF_Handle h = newBlock(in, 1, "");
            if (!h) return PF_Err_OUT_OF_MEMORY;
            // The address is a valid key only because newBlock leaves the block locked.
            registry[*h] = new Instance;
            out->sequence_data = h;
            return 0;
        }
        case PF_Cmd_SEQUENCE_FLATTEN: {
            Instance* inst = instance(in);
            if (!inst) return PF_Err_INTERNAL_STRUCT_DAMAGED;
            // Made before the live state is dropped, so running out of memory here loses nothing.
            PF_Handle flat = newBlock(in, -1, inst->text);
            if (!flat) return PF_Err_OUT_OF_MEMORY;
            registry.erase(*in->sequence_data);
            delete inst;  // the live handle itself is the host's to dispose
            // A flattened block is plain data for the host and no registry key, so it need not
            // stay locked.
            unlockHandle(in, flat);
            out->sequence_data = flat;
            return 0;
        }
        case PF_Cmd_SEQUENCE_RESETUP: {
            std::string text;
            // The block is checked before anything is changed; one whose stated length does not
            // fit is refused.
            if (!in->sequence_data || !blockText(in->sequence_data, text))
                return PF_Err_INTERNAL_STRUCT_DAMAGED;
            // The incoming block may still be live, and then its old instance has to go before the
            // new block is registered.
            if (Instance* old = instance(in)) {
                registry.erase(*in->sequence_data);
                delete old;
            }
            PF_Handle h = newBlock(in, 1, text);
            if (!h) return PF_Err_OUT_OF_MEMORY;
            auto* inst = new Instance;
            inst->text = text;
            registry[*h] = inst;
            // The host gets a new handle; the incoming one is not disposed of here.
            out->sequence_data = h;
            return 0;
        }
        case PF_Cmd_SEQUENCE_SETDOWN: {
            if (Instance* inst = instance(in)) {
                // Has to happen before the handle is disposed of, because the key is read through
                // it.
                registry.erase(*in->sequence_data);
                delete inst;
            }
            if (in->sequence_data) disposeHandle(in, in->sequence_data);
            // Keeps the host from holding on to a handle that is gone.
            out->sequence_data = nullptr;
            return 0;
        }
        default:
            return 0;
    }
}

// ---- events ----

int pressedButton = -1;

// Window pixel -> composition (or layer) pixel -> layer pixel, whole pixels.
void toLayer(PF_InData* in, PF_EventExtra* x, PF_Point p, int& lx, int& ly) {
    // The host's conversions take 16.16 fixed point, so pixel 10 becomes 655360.
    PF_FixedPoint pt = {p.h << 16, p.v << 16};
    x->cbs.frame_to_source(x->cbs.refcon, &pt);
    // In a layer window the first conversion already gives layer pixels, so the second applies
    // only to the composition window.
    if ((*x->contextH)->w_type == PF_Window_COMP)
        x->cbs.comp_to_layer(x->cbs.refcon, in->current_time, in->time_scale, &pt);
    // The shift rounds down and not towards zero: 1.5 gives 1, and -0.5 gives -1.
    lx = static_cast<int16_t>(pt.x >> 16);
    ly = static_cast<int16_t>(pt.y >> 16);
}

PF_Err drawOverlay(PF_InData* in, PF_EventExtra* x) {
    auto* ui = suite<PF_EffectCustomUISuite1>(in, kPFEffectCustomUISuite, 1);
    auto* draw = suite<DRAWBOT_DrawbotSuite1>(in, kDRAWBOT_DrawSuite, 1);
    auto* supplier = suite<DRAWBOT_SupplierSuite1>(in, kDRAWBOT_SupplierSuite, 1);
    auto* surface = suite<DRAWBOT_SurfaceSuite1>(in, kDRAWBOT_SurfaceSuite, 1);
    // The overlay is optional: without the drawing suites nothing is drawn and the event still
    // succeeds.
    if (!ui || !draw || !supplier || !surface) return 0;
    DRAWBOT_DrawRef ref = nullptr;
    PF_Err err = ui->PF_GetDrawingReference(x->contextH, &ref);
    // A missing reference counts as an error even when the call itself reported none.
    if (err || !ref) return err ? err : PF_Err_BAD_CALLBACK_PARAM;
    DRAWBOT_SupplierRef sup = nullptr;
    DRAWBOT_SurfaceRef surf = nullptr;
    draw->GetSupplier(ref, &sup);
    draw->GetSurface(ref, &surf);
    // The viewer area sits in the first four slots of effect_win.
    PF_LRect area =
        (*x->contextH)->w_type == PF_Window_EFFECT ? x->effect_win.current_frame : x->viewer_area;
    // Drawing colours put the alpha last, unlike the pixels and parameters elsewhere, where it
    // comes first.
    DRAWBOT_ColorRGBA red = {1, 0, 0, 1};
    // A square of 4 by 4, two pixels in from the top left corner of the area, so a test knows
    // where to look for it.
    DRAWBOT_RectF32 rect = {float(area.left + 2), float(area.top + 2), 4, 4};
    surface->PaintRect(surf, &red, &rect);
    // A 2 x 1 straight-alpha image: half-transparent green, then fully transparent.
    uint8_t bgra[8] = {0, 255, 0, 128, 255, 255, 255, 0};
    DRAWBOT_ImageRef image = nullptr;
    // The 8 is the length of a row in bytes, two pixels of four bytes each. The bytes run blue,
    // green, red, alpha.
    err = supplier->NewImageFromBuffer(sup, 2, 1, 8, kDRAWBOT_PixelLayout_32BGRA_Straight, bgra,
                                       &image);
    if (!err) {
        DRAWBOT_PointF32 at = {float(area.left + 10), float(area.top + 10)};
        err = surface->DrawImage(surf, image, &at, 1.0f);
        // Only the image was created here, so only it is released, whether or not the drawing
        // succeeded. The supplier and the surface were merely looked up.
        supplier->ReleaseObject(reinterpret_cast<DRAWBOT_ObjectRef>(image));
    }
    return err;
}

PF_Err event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_EventExtra* x) {
    // Read before the event type is looked at, so every event needs a valid context.
    int32_t window = (*x->contextH)->w_type;
    char text[120];
    switch (x->e_type) {
        case PF_Event_NEW_CONTEXT:
            x->evt_out_flags |= PF_EO_HANDLED_EVENT;
            return 0;
        case PF_Event_DRAW:
        case PF_Event_IDLE:
            // Takes over the request that smartRender left behind. The flag is cleared first, so
            // each one leads to a single forced render.
            if (rerenderDue) {
                rerenderDue = false;
                out->out_flags |= PF_OutFlag_FORCE_RERENDER;
            }
            x->evt_out_flags |= PF_EO_HANDLED_EVENT;
            // An idle event can pass on the request but draws nothing.
            return x->e_type == PF_Event_DRAW ? drawOverlay(in, x) : 0;
        case PF_Event_KEYDOWN:
            if (x->u.key_down.modifiers) return 0;  // keys with modifiers are not ours
            // The key code is printed with its top bit flipped: 80000041 appears as 00000041, and
            // the other way round.
            std::snprintf(text, sizeof text, "key=%08x",
                          static_cast<uint32_t>(x->u.key_down.key_code) ^ 0x80000000u);
            message(in, out, text);
            x->evt_out_flags |= PF_EO_HANDLED_EVENT;
            return 0;
        case PF_Event_DO_CLICK:
        case PF_Event_DRAG: {
            // Clicks and drags share one branch because both carry their data in do_click.
            bool click = x->e_type == PF_Event_DO_CLICK;
            if (window == PF_Window_EFFECT) {
                // Events elsewhere in the effect window are left unhandled, for the host to deal
                // with.
                if (x->effect_win.index != kRun || x->effect_win.area != PF_EA_CONTROL) return 0;
                if (click) {
                    // The press is only remembered. Asking for drags makes the host report the
                    // movement and the release, and it is the release that starts the action.
                    pressedButton = kRun;
                    x->u.do_click.send_drag = 1;
                    if (auto* app = suite<PF_AppSuite6>(in, kPFAppSuite, 6))
                        app->PF_InvalidateRect(x->contextH, &x->effect_win.current_frame);
                    x->evt_out_flags |= PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
                    return 0;
                }
                // Only the last drag of a press that began on the button counts; without the
                // remembered press, a drag from elsewhere could fire it.
                if (x->u.do_click.last_time && pressedButton == kRun) {
                    pressedButton = -1;
                    // Takes the same route as a change of the Action popup, with its index made up
                    // here, so the button runs whatever the popup shows now.
                    PF_UserChangedParamExtra fire = {kAction};
                    PF_Err err = userChangedParam(in, out, params, &fire);
                    out->out_flags |= PF_OutFlag_REFRESH_UI;
                    return err;
                }
                return 0;
            }
            // Pen events reach the overlay while the helper leaves 1 in the value.
            if (auto* helper = suite<PF_HelperSuite2>(in, kPFHelperSuite2, 2)) {
                // Without the helper suite the question is skipped and the overlay takes the
                // event.
                int32_t value = 1;
                if (PF_Err err = helper->PF_QueryOverlayRouting(&value)) return err;
                // Any other value leaves the event unhandled.
                if (value != 1) return 0;
            }
            int lx = 0, ly = 0;
            toLayer(in, x, x->u.do_click.screen_point, lx, ly);
            // A click always reports last=0, because the flag is only read for drags.
            std::snprintf(text, sizeof text, "%s layer=%d,%d last=%d", click ? "click" : "drag", lx,
                          ly, click ? 0 : int(x->u.do_click.last_time));
            message(in, out, text);
            // Without this the host would send the click alone and the overlay would see no drags.
            if (click) x->u.do_click.send_drag = 1;
            x->evt_out_flags |= PF_EO_HANDLED_EVENT;
            return 0;
        }
        default:
            return 0;
    }
}

// ---- rendering: the output is a copy of the input layer ----

int bytesPerPixel(PF_InData* in, const PF_LayerDef* world) {
    // An unknown format counts as 4 bytes, so without the world suite the layer is treated as four
    // channels of 8 bits.
    PF_PixelFormat format = PF_PixelFormat_INVALID;
    if (auto* w = suite<PF_WorldSuite2>(in, kPFWorldSuite, 2)) w->PF_GetPixelFormat(world, &format);
    return format == PF_PixelFormat_ARGB128 ? 16 : format == PF_PixelFormat_ARGB64 ? 8 : 4;
}

void copyWorld(PF_InData* in, const PF_LayerDef* src, PF_LayerDef* dst) {
    // Either layer may be missing, for instance when a render arrives without parameters; then
    // nothing is copied.
    if (!src || !src->data || !dst || !dst->data) return;
    // Taken from the output alone, so both layers must have the same pixel format.
    int bpp = bytesPerPixel(in, dst);
    // The smaller size of the two keeps both reading and writing inside their layers.
    int w = std::min(src->width, dst->width), h = std::min(src->height, dst->height);
    // Goes row by row because rowbytes may include padding and may differ between the layers. The
    // offset is computed in ptrdiff_t, so large frames do not overflow an int.
    for (int y = 0; y < h; ++y)
        std::memcpy(static_cast<char*>(dst->data) + std::ptrdiff_t(y) * dst->rowbytes,
                    static_cast<const char*>(src->data) + std::ptrdiff_t(y) * src->rowbytes,
                    std::size_t(w) * bpp);
}

PF_Err preRender(PF_InData* in, PF_PreRenderExtra* x) {
    PF_RenderRequest req = x->input->output_request;
    PF_CheckoutResult result;
    // The request is passed on unchanged, since a copy needs just the area that is asked of it.
    // The 7 names this checkout and must be the same number that smartRender uses to fetch the
    // pixels.
    PF_Err err = x->cb->checkout_layer(in->effect_ref, kInput, 7, &req, in->current_time,
                                       in->time_step, in->time_scale, &result);
    if (err) return err;
    // A copy covers what its input covers, so the input's rectangles are the answer.
    x->output->result_rect = result.result_rect;
    x->output->max_result_rect = result.max_result_rect;
    // Makes no promise that the output is opaque, as the input may have transparent pixels.
    x->output->solid = 0;
    return 0;
}

// Moves the composition's current time one frame on.
PF_Err nextFrame(PF_InData* in) {
    auto* pfi = suite<AEGP_PFInterfaceSuite1>(in, kAEGPPFInterfaceSuite, 1);
    auto* layer = suite<AEGP_LayerSuite11>(in, kAEGPLayerSuite, 11);
    auto* comps = suite<AEGP_CompSuite15>(in, kAEGPCompSuite, 15);
    auto* items = suite<AEGP_ItemSuite13>(in, kAEGPItemSuite, 13);
    if (!pfi || !layer || !comps || !items) return PF_Err_BAD_CALLBACK_PARAM;
    AEGP_LayerH effectLayer = nullptr;
    AEGP_CompH comp = nullptr;
    AEGP_ItemH item = nullptr;
    // Goes by way of the frame number: at time 1024 with a step of 512 this is frame 2, so the
    // result is 512 * 3 = 1536.
    A_Time t = {static_cast<int32_t>(float(in->local_time_step) *
                                     (float(in->current_time) / float(in->local_time_step) + 1)),
                in->time_scale};
    A_Time compTime = {0, 1};
    A_Err err = pfi->AEGP_GetEffectLayer(in->effect_ref, &effectLayer);
    // The step is taken in the layer's time, but the time to set belongs to the composition, which
    // may run with another offset.
    if (!err) err = layer->AEGP_ConvertLayerToCompTime(effectLayer, &t, &compTime);
    if (!err) err = layer->AEGP_GetLayerParentComp(effectLayer, &comp);
    // The current time is set on the project item, so the composition has to be turned into one
    // first.
    if (!err) err = comps->AEGP_GetItemFromComp(comp, &item);
    if (!err) err = items->AEGP_SetItemCurrentTime(item, &compTime);
    return err;
}

PF_Err smartRender(PF_InData* in, PF_OutData* out, PF_SmartRenderExtra* x) {
    PF_LayerDef* input = nullptr;
    PF_LayerDef* output = nullptr;
    PF_Err err = x->cb->checkout_layer_pixels(in->effect_ref, 7, &input);
    if (!err) err = x->cb->checkout_output(in->effect_ref, &output);
    if (!err) copyWorld(in, input, output);
    // Tracking moves on only after a frame was copied without error; a failed render keeps the
    // count.
    if (!err && framesToTrack > 0) {
        // Counted down before the move, so a failing nextFrame still uses up its frame. Its error
        // becomes the result of the render.
        --framesToTrack;
        err = nextFrame(in);
        // A render does not ask for the next one directly. It leaves the flag for event, and the
        // refresh requested below leads to a draw that picks it up.
        rerenderDue = framesToTrack > 0;
        out->out_flags |= PF_OutFlag_REFRESH_UI;
    }
    return err;
}

// What extra points to depends on the command, so each cast below is right only for its own case.
PF_Err dispatch(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef** params, void* extra,
                PF_LayerDef* output) {
    switch (cmd) {
        case PF_Cmd_ABOUT:
            message(in, out, std::string(kEffectName) + " 1.0v10");
            return 0;
        case PF_Cmd_GLOBAL_SETUP:
            out->my_version = PF_VERSION(1, 0, 0, PF_Stage_RELEASE, 10);
            // These flags decide which commands arrive at all: flattening brings the flatten
            // command, the custom interface brings the events, and the last one brings the calls
            // to updateParamsUi.
            out->out_flags |= PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING |
                              PF_OutFlag_USE_OUTPUT_EXTENT | PF_OutFlag_CUSTOM_UI |
                              PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI;
            // Smart rendering makes the host use the pre-render and render pair instead of
            // PF_Cmd_RENDER, which stays for a host without it.
            out->out_flags2 |= PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS |
                               PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE;
            return 0;
        case PF_Cmd_PARAMS_SETUP:
            return paramsSetup(in, out);
        case PF_Cmd_SEQUENCE_SETUP:
        case PF_Cmd_SEQUENCE_RESETUP:
        case PF_Cmd_SEQUENCE_FLATTEN:
        case PF_Cmd_SEQUENCE_SETDOWN:
            return sequence(cmd, in, out);
        case PF_Cmd_USER_CHANGED_PARAM:
            return userChangedParam(in, out, params, extra);
        case PF_Cmd_UPDATE_PARAMS_UI:
            return updateParamsUi(in, params);
        case PF_Cmd_ARBITRARY_CALLBACK:
            return arbitrary(in, static_cast<PF_ArbParamsExtra*>(extra));
        case PF_Cmd_EVENT:
            return event(in, out, params, static_cast<PF_EventExtra*>(extra));
        case PF_Cmd_SMART_PRE_RENDER:
            return preRender(in, static_cast<PF_PreRenderExtra*>(extra));
        case PF_Cmd_SMART_RENDER:
            return smartRender(in, out, static_cast<PF_SmartRenderExtra*>(extra));
        case PF_Cmd_RENDER:
            // On this path the host supplies the input as parameter 0, and nothing is checked out.
            // Tracking does not move on here.
            copyWorld(in, params ? &params[kInput]->u.ld : nullptr, output);
            return 0;
        // Unknown commands succeed, so a host may send more than this plug-in handles.
        default:
            return 0;
    }
}

}  // namespace

// Carries the C linkage, the export and the entry symbol, all of which the definition below takes
// over.
extern "C" PF_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                       PF_ParamDef* params[], PF_LayerDef* output,
                                       void* extra) PF_ENTRY_SYMBOL;

PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                  PF_LayerDef* output, void* extra) {
    // Has to come before anything that calls suite, which works on the top map.
    suiteStack.emplace_back();
    PF_Err err = 0;
    // An exception must not pass through the C entry point into the host, and it would also skip
    // the release below.
    try {
        err = dispatch(cmd, in_data, out_data, params, extra, output);
    } catch (...) {
        err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    // Runs after success, error and exception alike, so the stack is always back at its old depth.
    // From here on the suite tables fetched in this call may no longer be used.
    releaseSuites(in_data);
    return err;
}
