// The suite tables the host offers through its basic suite. Every function logs
// its call, may be made to fail by the fault plan, and answers an error (never
// crashes) for null or unknown handles.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "kvHost.h"
#include "kvHostTransform.h"

namespace Halden::StandIn {

namespace {

constexpr A_Err kErr = KV_A_Err_GENERIC;
constexpr A_Err kBad = KV_A_Err_PARAMETER;

// Enters a suite function: the host of the call and the injected fault, if any.
#define ENTER(NAME)                           \
    static const char* const fn = NAME;       \
    Host* h = Host::current(fn);              \
    if (!h) return KV_A_Err_NOT_IN_CALL;      \
    if (A_Err injected = h->inject(fn)) {     \
        h->logCall(fn, "injected", injected); \
        return injected;                      \
    }

A_Err done(Host* h, const char* fn, const std::string& args, A_Err r) {
    h->logCall(fn, args, r);
    return r;
}

Layer* asLayer(Host* h, AEGP_LayerH l) {
    return h->project().isLayer(l) ? reinterpret_cast<Layer*>(l) : nullptr;
}
Comp* asComp(Host* h, AEGP_CompH c) {
    return h->project().isComp(c) ? reinterpret_cast<Comp*>(c) : nullptr;
}
Item* asItem(Host* h, AEGP_ItemH i) {
    return h->project().isItem(i) ? reinterpret_cast<Item*>(i) : nullptr;
}
AEGP_LayerH layerH(Layer* l) {
    return reinterpret_cast<AEGP_LayerH>(l);
}

Host::StreamRef* asStream(Host* h, AEGP_StreamRefH s) {
    return h->validStream(s) ? reinterpret_cast<Host::StreamRef*>(s) : nullptr;
}

// A value record whose stream was disposed of: the plug-in kept a copy past
// its stream's life.
void checkValueStream(Host* h, const char* fn, const AEGP_StreamValue2& v) {
    if (!h->disposedStream(v.streamH)) return;
    if (CallFrame* f = Host::currentFrame())
        f->record->findings.push_back(std::string(fn) + ": the value names a disposed stream");
}

// An A_Time in the composition's scale S.
int32_t toS(const A_Time& t, uint32_t S) {
    if (t.scale == S || t.scale == 0) return t.value;
    return hostTime(double(t.value) * S / t.scale);
}

std::string timeArg(const A_Time* t) {
    return t ? std::to_string(t->value) + "/" + std::to_string(t->scale) : "null";
}

std::string fromUtf16(const A_UTF16Char* s) {
    std::string out;
    if (!s) return out;
    for (; *s; ++s) out += static_cast<char>(*s < 256 ? *s : '?');
    return out;
}

void copyName(char* dst, const std::string& src) {
    if (dst) std::snprintf(dst, AEGP_MAX_LAYER_NAME_SIZE, "%s", src.c_str());
}

Value fromStreamVal(const AEGP_StreamVal2& v, ValueKind kind) {
    Value out;
    switch (kind) {
        case ValueKind::OneD:
            out.v[0] = v.one_d;
            break;
        case ValueKind::TwoD:
            out.v[0] = v.two_d.x;
            out.v[1] = v.two_d.y;
            break;
        case ValueKind::ThreeD:
            out.v = {v.three_d.x, v.three_d.y, v.three_d.z, 0};
            break;
        case ValueKind::Color:
            out.v = {v.color.alpha, v.color.red, v.color.green, v.color.blue};
            break;
        case ValueKind::Arbitrary:
            out.arb = v.arbH;
            break;
        case ValueKind::LayerId:
            out.layerId = v.layer_id;
            break;
        default:
            break;
    }
    return out;
}

AEGP_StreamVal2 toStreamVal(const Value& v, ValueKind kind) {
    AEGP_StreamVal2 out;
    std::memset(&out, 0, sizeof out);
    switch (kind) {
        case ValueKind::OneD:
            out.one_d = v.v[0];
            break;
        case ValueKind::TwoD:
            out.two_d = {v.v[0], v.v[1]};
            break;
        case ValueKind::ThreeD:
            out.three_d = {v.v[0], v.v[1], v.v[2]};
            break;
        case ValueKind::Color:
            out.color = {v.v[0], v.v[1], v.v[2], v.v[3]};
            break;
        case ValueKind::Arbitrary:
            out.arbH = v.arb;
            break;
        case ValueKind::LayerId:
            out.layer_id = v.layerId;
            break;
        default:
            break;
    }
    return out;
}

AEGP_StreamType streamType(ValueKind k) {
    switch (k) {
        case ValueKind::OneD:
            return AEGP_StreamType_OneD;
        case ValueKind::TwoD:
            return AEGP_StreamType_TwoD_SPATIAL;
        case ValueKind::ThreeD:
            return AEGP_StreamType_ThreeD_SPATIAL;
        case ValueKind::Color:
            return AEGP_StreamType_COLOR;
        case ValueKind::Arbitrary:
            return AEGP_StreamType_ARB;
        case ValueKind::LayerId:
            return AEGP_StreamType_LAYER_ID;
        default:
            return AEGP_StreamType_NO_DATA;
    }
}

// Layer time (scale S) of a time given in a time mode.
int32_t layerTime(const Layer& l, AEGP_LTimeMode mode, const A_Time& t) {
    int32_t v = toS(t, l.comp->timeScale);
    return mode == AEGP_LTimeMode_CompTime ? v - l.offset : v;
}

Layer* streamLayer(const Host::StreamRef& r) {
    return r.effect ? r.effect->layer : r.layer;
}

// Stores a value in a stream slot; arbitrary data is copied through the plug-in
// (the caller frees its own handle right after).
void storeValue(Host* h, const Host::StreamRef& r, Value& slot, const Value& v) {
    Stream* s = r.stream();
    if (s->kind == ValueKind::Arbitrary) {
        PF_ArbitraryH copy = v.arb ? h->arbCopy(r.effect, v.arb) : nullptr;
        if (slot.arb) h->arbDispose(r.effect, slot.arb);
        slot.arb = copy;
        return;
    }
    slot = v;
}

// ---- PF World Suite 2 ----

PF_Err World_GetPixelFormat(const PF_LayerDef* world, PF_PixelFormat* format) {
    ENTER("PF_GetPixelFormat");
    if (!format) return done(h, fn, "", kBad);
    *format = h->worldFormat(world);
    return done(h, fn, "", *format == PF_PixelFormat_INVALID ? PF_Err_BAD_CALLBACK_PARAM : 0);
}
PF_WorldSuite2 worldSuite2 = {World_GetPixelFormat};

// ---- PF Param Utils Suite 2 ----

PF_Err ParamUtils_UpdateParamUI(PF_ProgPtr ref, int32_t index, const PF_ParamDef* def) {
    ENTER("PF_UpdateParamUI");
    EffectInstance* e = h->instanceFor(ref);
    if (!e || !def || index < 0 || index >= int(e->controls.size()))
        return done(h, fn, std::to_string(index), PF_Err_BAD_CALLBACK_PARAM);
    CallFrame* f = Host::currentFrame();
    if (f && f->record->cmd != PF_Cmd_USER_CHANGED_PARAM &&
        f->record->cmd != PF_Cmd_UPDATE_PARAMS_UI)
        h->anomalies_.push_back("PF_UpdateParamUI outside the interface commands");
    ControlState& c = e->controls[index];
    c.uiFlags = def->ui_flags;
    c.flags = def->flags;
    c.name.assign(def->name, strnlen(def->name, sizeof def->name));
    return done(h, fn, std::to_string(index) + " " + c.name, 0);
}

PF_Err ParamUtils_GetKeyframeCount(PF_ProgPtr ref, int32_t index, int32_t* count) {
    ENTER("PF_GetKeyframeCount");
    EffectInstance* e = h->instanceFor(ref);
    if (!e || !count || index < 0 || index >= int(e->streams.size()))
        return done(h, fn, std::to_string(index), PF_Err_BAD_CALLBACK_PARAM);
    const Stream& s = e->streams[index];
    // Parameters that cannot vary have no keyframe count.
    *count = s.canVary && s.kind != ValueKind::None ? static_cast<int32_t>(s.keys.size()) : -1;
    return done(h, fn, std::to_string(index), 0);
}

PF_Err ParamUtils_FindKeyframeTime(PF_ProgPtr ref, int32_t index, int32_t time, uint32_t scale,
                                   PF_TimeDir dir, PF_Boolean* found, int32_t* keyIndex,
                                   int32_t* keyTime, uint32_t* keyScale) {
    ENTER("PF_FindKeyframeTime");
    EffectInstance* e = h->instanceFor(ref);
    if (!e || index < 0 || index >= int(e->streams.size()) || scale == 0)
        return done(h, fn, std::to_string(index), PF_Err_BAD_CALLBACK_PARAM);
    uint32_t S = e->layer->comp->timeScale;
    double t = double(time) * S / scale;
    const auto& keys = e->streams[index].keys;
    int pick = -1;
    for (int i = 0; i < int(keys.size()); ++i) {
        double k = keys[i].time;
        bool ok = dir == PF_TimeDir_GREATER_THAN            ? k > t
                  : dir == PF_TimeDir_LESS_THAN             ? k < t
                  : dir == PF_TimeDir_GREATER_THAN_OR_EQUAL ? k >= t
                  : dir == PF_TimeDir_LESS_THAN_OR_EQUAL    ? k <= t
                                                            : false;
        if (!ok) continue;
        bool after = dir == PF_TimeDir_GREATER_THAN || dir == PF_TimeDir_GREATER_THAN_OR_EQUAL;
        if (after) {
            pick = i;
            break;
        }
        pick = i;  // keep the last one before
    }
    if (found) *found = pick >= 0;
    if (pick >= 0) {
        if (keyIndex) *keyIndex = pick;
        // In the call's time scale.
        if (keyTime)
            *keyTime = int32_t(std::clamp(std::round(double(keys[pick].time) * scale / S),
                                          double(INT32_MIN), double(INT32_MAX)));
        if (keyScale) *keyScale = scale;
    }
    return done(h, fn, std::to_string(index) + " " + std::to_string(time), 0);
}
PF_ParamUtilsSuite2 paramUtilsSuite2 = {ParamUtils_UpdateParamUI, ParamUtils_GetKeyframeCount,
                                        ParamUtils_FindKeyframeTime};

// ---- PF AE App Suite 6 ----

PF_Err App_GetBgColor(PF_App_Color* c) {
    ENTER("PF_AppGetBgColor");
    if (!c) return done(h, fn, "", kBad);
    *c = h->config().backgroundColour;
    return done(h, fn, "", h->config().backgroundColourError);
}
PF_Err App_InvalidateRect(PF_ContextH contextH, const PF_Rect* r) {
    ENTER("PF_InvalidateRect");
    if (Window* w = h->windowFor(contextH))
        if (r) w->invalidated.push_back(*r);
    std::string a = r ? std::to_string(r->left) + " " + std::to_string(r->top) + " " +
                            std::to_string(r->right) + " " + std::to_string(r->bottom)
                      : "null";
    return done(h, fn, a, 0);
}
PF_Err App_Reserved() {
    return kErr;
}
PF_Err App_IsRenderEngine(PF_Boolean* engine) {
    ENTER("PF_IsRenderEngine");
    if (engine) *engine = h->config().applId == PF_APPL_ID_RENDER_ENGINE ? 1 : 0;
    return done(h, fn, "", 0);
}
PF_AppSuite6 appSuite6 = {App_GetBgColor, App_InvalidateRect, App_Reserved,
                          App_Reserved,   App_Reserved,       App_IsRenderEngine};

// ---- AE Plugin Helper Suite2 2 ----

PF_Err Helper_QueryOverlayRouting(int32_t* value) {
    ENTER("PF_QueryOverlayRouting");
    // 1 (the plug-in's preset) lets pen events reach the overlay.
    if (value && h->config().overlayRouting != 1) *value = h->config().overlayRouting;
    return done(h, fn, value ? std::to_string(*value) : "null", value ? 0 : kBad);
}
PF_HelperSuite2 helperSuite2 = {App_Reserved, App_Reserved, Helper_QueryOverlayRouting};

// ---- Custom UI and DRAWBOT: the window's canvas is its drawing reference,
// supplier and surface at once ----

Window* drawWindow(Host* h, const void* ref) {
    for (const auto& w : h->windows())
        if (w.get() == ref) return w.get();
    return nullptr;
}

DrawImage* drawImage(Host* h, const void* ref) {
    for (const auto& i : h->images)
        if (i.get() == ref) return i.get();
    return nullptr;
}

PF_Err CustomUI_GetDrawingReference(PF_ContextH contextH, DRAWBOT_DrawRef* ref) {
    ENTER("PF_GetDrawingReference");
    if (!ref) return done(h, fn, "", kBad);
    Window* w = h->windowFor(contextH);
    *ref = reinterpret_cast<DRAWBOT_DrawRef>(w);
    return done(h, fn, "", w ? 0 : kBad);
}
PF_EffectCustomUISuite1 customUiSuite1 = {CustomUI_GetDrawingReference};

A_Err Draw_GetSupplier(DRAWBOT_DrawRef ref, DRAWBOT_SupplierRef* s) {
    ENTER("GetSupplier");
    if (!s || !drawWindow(h, ref)) return done(h, fn, "", kBad);
    *s = reinterpret_cast<DRAWBOT_SupplierRef>(ref);
    return done(h, fn, "", 0);
}
A_Err Draw_GetSurface(DRAWBOT_DrawRef ref, DRAWBOT_SurfaceRef* s) {
    ENTER("GetSurface");
    if (!s || !drawWindow(h, ref)) return done(h, fn, "", kBad);
    *s = reinterpret_cast<DRAWBOT_SurfaceRef>(ref);
    return done(h, fn, "", 0);
}
DRAWBOT_DrawbotSuite1 drawSuite1 = {Draw_GetSupplier, Draw_GetSurface};

A_Err Supplier_NewImage(DRAWBOT_SupplierRef supplier, int32_t w, int32_t hgt, int32_t rowBytes,
                        DRAWBOT_PixelLayout layout, const void* data, DRAWBOT_ImageRef* image) {
    ENTER("NewImageFromBuffer");
    std::string args =
        std::to_string(w) + "x" + std::to_string(hgt) + " layout " + std::to_string(layout);
    if (!image || !data || !drawWindow(h, supplier) || w <= 0 || hgt <= 0 || rowBytes < w * 4 ||
        (layout != kDRAWBOT_PixelLayout_32ARGB_Straight &&
         layout != kDRAWBOT_PixelLayout_32BGRA_Straight))
        return done(h, fn, args, kBad);
    auto img = std::make_unique<DrawImage>();
    img->width = w;
    img->height = hgt;
    img->rowBytes = rowBytes;
    img->layout = layout;
    const auto* p = static_cast<const uint8_t*>(data);
    img->pixels.assign(p, p + std::size_t(rowBytes) * hgt);
    *image = reinterpret_cast<DRAWBOT_ImageRef>(img.get());
    h->images.push_back(std::move(img));
    return done(h, fn, args, 0);
}
A_Err Supplier_PrefersBGRA(DRAWBOT_SupplierRef supplier, DRAWBOT_Boolean* b) {
    ENTER("PrefersPixelLayoutBGRA");
    if (!b || !drawWindow(h, supplier)) return done(h, fn, "", kBad);
    *b = h->config().supplierPrefersArgb ? 0 : 1;
    return done(h, fn, "", 0);
}
A_Err Supplier_SupportsARGB(DRAWBOT_SupplierRef supplier, DRAWBOT_Boolean* b) {
    ENTER("SupportsPixelLayoutARGB");
    if (!b || !drawWindow(h, supplier)) return done(h, fn, "", kBad);
    *b = 1;
    return done(h, fn, "", 0);
}
A_Err Supplier_Release(DRAWBOT_ObjectRef object) {
    ENTER("ReleaseObject");
    auto& images = h->images;
    auto it = std::find_if(images.begin(), images.end(),
                           [&](const auto& i) { return static_cast<void*>(i.get()) == object; });
    if (it == images.end()) return done(h, fn, "", kBad);
    images.erase(it);
    return done(h, fn, "", 0);
}
DRAWBOT_SupplierSuite1 supplierSuite1 = {Supplier_NewImage, Supplier_PrefersBGRA,
                                         Supplier_SupportsARGB, Supplier_Release};

A_Err Surface_PaintRect(DRAWBOT_SurfaceRef surface, const DRAWBOT_ColorRGBA* c,
                        const DRAWBOT_RectF32* r) {
    ENTER("PaintRect");
    Window* w = drawWindow(h, surface);
    if (!w || !c || !r) return done(h, fn, "", kBad);
    w->canvas.paintRect(*c, *r);
    return done(h, fn,
                std::to_string(int(r->left)) + " " + std::to_string(int(r->top)) + " " +
                    std::to_string(int(r->width)) + " " + std::to_string(int(r->height)),
                0);
}
A_Err Surface_DrawImage(DRAWBOT_SurfaceRef surface, DRAWBOT_ImageRef image,
                        const DRAWBOT_PointF32* at, float alpha) {
    ENTER("DrawImage");
    Window* w = drawWindow(h, surface);
    DrawImage* img = drawImage(h, image);
    if (!w || !img || !at) return done(h, fn, "", kBad);
    w->canvas.drawImage(img->pixels.data(), img->width, img->height, img->rowBytes, img->layout,
                        at->x, at->y, alpha);
    return done(h, fn, std::to_string(int(at->x)) + " " + std::to_string(int(at->y)), 0);
}
DRAWBOT_SurfaceSuite1 surfaceSuite1 = {Surface_PaintRect, Surface_DrawImage};

// ---- AEGP Utility Suite 7 / 11 ----

A_Err Utility_Register(AEGP_GlobalRefcon, const char* name, AEGP_PluginID* id) {
    ENTER("AEGP_RegisterWithAEGP");
    if (!id) return done(h, fn, "", kBad);
    if (!h->pluginId) h->pluginId = h->nextPluginId++;
    *id = h->pluginId;
    return done(h, fn, name ? name : "", 0);
}
A_Err Utility_StartUndoGroup(const char* name) {
    ENTER("AEGP_StartUndoGroup");
    std::string n = name ? name : "";
    h->undoGroups_.push_back(std::string(static_cast<std::size_t>(h->undoDepth_) * 2, ' ') + n);
    h->undoRecords_.push_back({n, h->undoDepth_, {}, {}});
    h->openUndo_.push_back(h->undoRecords_.size() - 1);
    ++h->undoDepth_;
    return done(h, fn, n, 0);
}
A_Err Utility_EndUndoGroup() {
    ENTER("AEGP_EndUndoGroup");
    if (h->undoDepth_ == 0) return done(h, fn, "no open group", kErr);
    --h->undoDepth_;
    if (!h->openUndo_.empty()) h->openUndo_.pop_back();
    return done(h, fn, "", 0);
}
AEGP_UtilitySuite7 utilitySuite7 = {Utility_Register};
AEGP_UtilitySuite11 utilitySuite11 = {Utility_Register, Utility_StartUndoGroup,
                                      Utility_EndUndoGroup};

// ---- AEGP PF Interface Suite 1 ----

A_Err Pfi_GetEffectLayer(PF_ProgPtr ref, AEGP_LayerH* layer) {
    ENTER("AEGP_GetEffectLayer");
    EffectInstance* e = h->instanceFor(ref);
    if (!e || !layer) return done(h, fn, "", kBad);
    *layer = layerH(e->layer);
    return done(h, fn, e->layer->name, 0);
}
A_Err Pfi_GetNewEffectForEffect(AEGP_PluginID, PF_ProgPtr ref, AEGP_EffectRefH* effect) {
    ENTER("AEGP_GetNewEffectForEffect");
    EffectInstance* e = h->instanceFor(ref);
    if (!effect) return done(h, fn, "", kBad);
    *effect = nullptr;
    if (!e) return done(h, fn, "", kBad);
    *effect = reinterpret_cast<AEGP_EffectRefH>(h->newEffectRef(e));
    return done(h, fn, "", 0);
}
A_Err Pfi_ConvertEffectToCompTime(PF_ProgPtr ref, int32_t time, uint32_t scale, A_Time* comp) {
    ENTER("AEGP_ConvertEffectToCompTime");
    EffectInstance* e = h->instanceFor(ref);
    if (!e || !comp) return done(h, fn, "", kBad);
    uint32_t S = e->layer->comp->timeScale;
    *comp = {toS({time, scale}, S) + e->layer->offset, S};
    return done(h, fn, std::to_string(time) + "/" + std::to_string(scale), 0);
}
A_Err Pfi_GetEffectCamera(PF_ProgPtr ref, const A_Time* compTime, AEGP_LayerH* camera) {
    ENTER("AEGP_GetEffectCamera");
    EffectInstance* e = h->instanceFor(ref);
    if (!e || !compTime || !camera) return done(h, fn, "", kBad);
    *camera = layerH(e->layer->comp->activeCamera(toS(*compTime, e->layer->comp->timeScale)));
    return done(h, fn, timeArg(compTime), 0);
}
A_Err ConvertLayerToCompTime(const char* name, AEGP_LayerH layer, const A_Time* lt, A_Time* ct) {
    Host* h = Host::current(name);
    if (!h) return KV_A_Err_NOT_IN_CALL;
    if (A_Err injected = h->inject(name)) return done(h, name, "injected", injected);
    Layer* l = asLayer(h, layer);
    if (!l || !lt || !ct) return done(h, name, "", kBad);
    uint32_t S = l->comp->timeScale;
    *ct = {toS(*lt, S) + l->offset, S};
    return done(h, name, timeArg(lt), 0);
}
A_Err Pfi_ConvertLayerToCompTime(AEGP_LayerH layer, const A_Time* lt, A_Time* ct) {
    return ConvertLayerToCompTime("AEGP_ConvertLayerToCompTime (PF Interface)", layer, lt, ct);
}
AEGP_PFInterfaceSuite1 pfInterfaceSuite1 = {Pfi_GetEffectLayer, Pfi_GetNewEffectForEffect,
                                            Pfi_ConvertEffectToCompTime, Pfi_GetEffectCamera,
                                            Pfi_ConvertLayerToCompTime};

// ---- AEGP Layer Suite 5 / 11 / 12 ----

A_Err Layer_GetParentComp(AEGP_LayerH layer, AEGP_CompH* comp) {
    ENTER("AEGP_GetLayerParentComp");
    Layer* l = asLayer(h, layer);
    if (!l || !comp) return done(h, fn, "", kBad);
    *comp = reinterpret_cast<AEGP_CompH>(l->comp);
    return done(h, fn, "", 0);
}
A_Err Layer_FromLayerID(AEGP_CompH comp, AEGP_LayerIDVal id, AEGP_LayerH* layer) {
    ENTER("AEGP_GetLayerFromLayerID");
    Comp* c = asComp(h, comp);
    if (!c || !layer) return done(h, fn, "", kBad);
    *layer = nullptr;
    for (const auto& l : c->layers)
        if (l->id == id) *layer = layerH(l.get());
    return done(h, fn, std::to_string(id), *layer ? 0 : kErr);
}
A_Err Layer_GetSourceItem(AEGP_LayerH layer, AEGP_ItemH* item) {
    ENTER("AEGP_GetLayerSourceItem");
    Layer* l = asLayer(h, layer);
    if (!l || !item) return done(h, fn, "", kBad);
    *item = reinterpret_cast<AEGP_ItemH>(l->source);
    return done(h, fn, "", 0);
}
A_Err Layer_GetName(AEGP_LayerH layer, char* name, char* source) {
    ENTER("AEGP_GetLayerName");
    Layer* l = asLayer(h, layer);
    if (!l) return done(h, fn, "", kBad);
    copyName(name, l->name);
    copyName(source, l->source ? l->source->name : "");
    return done(h, fn, l->name, 0);
}
A_Err Layer_GetObjectType(AEGP_LayerH layer, AEGP_ObjectType* type) {
    ENTER("AEGP_GetLayerObjectType");
    Layer* l = asLayer(h, layer);
    if (!l || !type) return done(h, fn, "", kBad);
    *type = l->objectType;
    return done(h, fn, "", 0);
}
A_Err Layer_GetFlags(AEGP_LayerH layer, AEGP_LayerFlags* flags) {
    ENTER("AEGP_GetLayerFlags");
    Layer* l = asLayer(h, layer);
    if (!l || !flags) return done(h, fn, "", kBad);
    *flags = l->flags;
    return done(h, fn, "", 0);
}
A_Err Layer_SetFlag(AEGP_LayerH layer, AEGP_LayerFlags flag, A_Boolean value) {
    ENTER("AEGP_SetLayerFlag");
    Layer* l = asLayer(h, layer);
    if (!l) return done(h, fn, "", kBad);
    // Whether a layer is a null is what its source is, not a setting: a
    // null without the flag (or another layer with it) would be saved as a
    // layer that no longer loads.
    if (flag & AEGP_LayerFlag_NULL_LAYER)
        return done(h, fn, std::to_string(flag) + " " + std::to_string(value), kBad);
    if (value)
        l->flags |= flag;
    else
        l->flags &= ~flag;
    return done(h, fn, std::to_string(flag) + " " + std::to_string(value), 0);
}
A_Err Layer_IsLayer3D(AEGP_LayerH layer, A_Boolean* is3d) {
    ENTER("AEGP_IsLayer3D");
    Layer* l = asLayer(h, layer);
    if (!l || !is3d) return done(h, fn, "", kBad);
    *is3d = (l->flags & AEGP_LayerFlag_LAYER_IS_3D) != 0;
    return done(h, fn, "", 0);
}
A_Err Layer_GetOffset(AEGP_LayerH layer, A_Time* t) {
    ENTER("AEGP_GetLayerOffset");
    Layer* l = asLayer(h, layer);
    if (!l || !t) return done(h, fn, "", kBad);
    *t = {l->offset, l->comp->timeScale};
    return done(h, fn, "", 0);
}
A_Err Layer_SetOffset(AEGP_LayerH layer, const A_Time* t) {
    ENTER("AEGP_SetLayerOffset");
    Layer* l = asLayer(h, layer);
    if (!l || !t) return done(h, fn, "", kBad);
    l->offset = toS(*t, l->comp->timeScale);
    return done(h, fn, timeArg(t), 0);
}
A_Err Layer_GetInPoint(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* t) {
    ENTER("AEGP_GetLayerInPoint");
    Layer* l = asLayer(h, layer);
    if (!l || !t) return done(h, fn, "", kBad);
    *t = {l->inPoint + (mode == AEGP_LTimeMode_CompTime ? l->offset : 0), l->comp->timeScale};
    return done(h, fn, std::to_string(mode), 0);
}
A_Err Layer_GetDuration(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* t) {
    ENTER("AEGP_GetLayerDuration");
    Layer* l = asLayer(h, layer);
    if (!l || !t) return done(h, fn, "", kBad);
    *t = {l->duration, l->comp->timeScale};  // no stretch: equal in both modes
    return done(h, fn, std::to_string(mode), 0);
}
A_Err Layer_SetInPointAndDuration(AEGP_LayerH layer, AEGP_LTimeMode mode, const A_Time* in,
                                  const A_Time* dur) {
    ENTER("AEGP_SetLayerInPointAndDuration");
    Layer* l = asLayer(h, layer);
    if (!l || !in || !dur) return done(h, fn, "", kBad);
    l->inPoint = layerTime(*l, mode, *in);
    l->duration = toS(*dur, l->comp->timeScale);
    return done(h, fn, timeArg(in) + " " + timeArg(dur), 0);
}
A_Err Layer_ConvertCompToLayerTime(AEGP_LayerH layer, const A_Time* ct, A_Time* lt) {
    ENTER("AEGP_ConvertCompToLayerTime");
    Layer* l = asLayer(h, layer);
    if (!l || !ct || !lt) return done(h, fn, "", kBad);
    *lt = {toS(*ct, l->comp->timeScale) - l->offset, l->comp->timeScale};
    return done(h, fn, timeArg(ct), 0);
}
A_Err Layer_ConvertLayerToCompTime(AEGP_LayerH layer, const A_Time* lt, A_Time* ct) {
    return ConvertLayerToCompTime("AEGP_ConvertLayerToCompTime", layer, lt, ct);
}

A_Err Layer_GetToWorldXform(AEGP_LayerH layer, const A_Time* ct, A_Matrix4* out) {
    ENTER("AEGP_GetLayerToWorldXform");
    Layer* l = asLayer(h, layer);
    if (!l || !ct || !out) return done(h, fn, "", kBad);
    const MultiView::Matrix44 m = layerToWorldMatrix(*l, toS(*ct, l->comp->timeScale));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out->mat[r][c] = m[r][c];
    return done(h, fn, timeArg(ct), 0);
}
A_Err Layer_SetParent(AEGP_LayerH child, AEGP_LayerH parent) {
    ENTER("AEGP_SetLayerParent");
    Layer* c = asLayer(h, child);
    Layer* p = parent ? asLayer(h, parent) : nullptr;
    if (!c || (parent && !p)) return done(h, fn, "", kBad);
    if (p && p->comp != c->comp) return done(h, fn, "other composition", kErr);
    for (Layer* a = p; a; a = a->parent)
        if (a == c) return done(h, fn, "cycle", kErr);
    c->parent = p;
    return done(h, fn, c->name + " -> " + (p ? p->name : std::string("none")), 0);
}
A_Err Layer_GetParent(AEGP_LayerH layer, AEGP_LayerH* parent) {
    ENTER("AEGP_GetLayerParent");
    Layer* l = asLayer(h, layer);
    if (!l || !parent) return done(h, fn, "", kBad);
    *parent = layerH(l->parent);
    return done(h, fn, l->name, 0);
}
AEGP_LayerSuite5 layerSuite5 = {Layer_GetFlags};
AEGP_LayerSuite11 layerSuite11 = {Layer_GetParentComp,
                                  Layer_FromLayerID,
                                  Layer_GetSourceItem,
                                  Layer_GetName,
                                  Layer_GetObjectType,
                                  Layer_GetFlags,
                                  Layer_SetFlag,
                                  Layer_IsLayer3D,
                                  Layer_GetOffset,
                                  Layer_SetOffset,
                                  Layer_GetInPoint,
                                  Layer_GetDuration,
                                  Layer_SetInPointAndDuration,
                                  Layer_ConvertCompToLayerTime,
                                  Layer_ConvertLayerToCompTime,
                                  Layer_GetToWorldXform,
                                  Layer_SetParent,
                                  Layer_GetParent};

// ---- AEGP Item Suite 13 ----

A_Err Item_GetType(AEGP_ItemH item, AEGP_ItemType* type) {
    ENTER("AEGP_GetItemType");
    Item* i = asItem(h, item);
    if (!i || !type) return done(h, fn, "", kBad);
    *type = i->type;
    return done(h, fn, i->name, 0);
}
A_Err Item_GetDuration(AEGP_ItemH item, A_Time* t) {
    ENTER("AEGP_GetItemDuration");
    Item* i = asItem(h, item);
    if (!i || !t) return done(h, fn, "", kBad);
    *t = i->duration;
    return done(h, fn, i->name, 0);
}
A_Err Item_GetDimensions(AEGP_ItemH item, int32_t* w, int32_t* hgt) {
    ENTER("AEGP_GetItemDimensions");
    Item* i = asItem(h, item);
    if (!i || !w || !hgt) return done(h, fn, "", kBad);
    *w = i->width;
    *hgt = i->height;
    return done(h, fn, i->name, 0);
}
A_Err Item_GetActive(AEGP_ItemH* item) {
    ENTER("AEGP_GetActiveItem");
    if (!item) return done(h, fn, "", kBad);
    *item = reinterpret_cast<AEGP_ItemH>(h->project().activeItem);
    return done(h, fn, "", 0);
}
A_Err Item_SetCurrentTime(AEGP_ItemH item, const A_Time* t) {
    ENTER("AEGP_SetItemCurrentTime");
    Item* i = asItem(h, item);
    if (!i || !i->comp || !t) return done(h, fn, "", kBad);
    i->comp->currentTime = toS(*t, i->comp->timeScale);
    return done(h, fn, timeArg(t), 0);
}
AEGP_ItemSuite13 itemSuite13 = {Item_GetType, Item_GetDuration, Item_GetDimensions, Item_GetActive,
                                Item_SetCurrentTime};

// ---- AEGP Comp Suite 14 / 15 ----

A_Err Comp_FromItem(AEGP_ItemH item, AEGP_CompH* comp) {
    ENTER("AEGP_GetCompFromItem");
    Item* i = asItem(h, item);
    if (!i || !comp) return done(h, fn, "", kBad);
    *comp = reinterpret_cast<AEGP_CompH>(i->comp.get());
    return done(h, fn, i->name, i->comp ? 0 : kErr);
}
A_Err Comp_NumLayers(AEGP_CompH comp, int32_t* n) {
    ENTER("AEGP_GetCompNumLayers");
    Comp* c = asComp(h, comp);
    if (!c || !n) return done(h, fn, "", kBad);
    *n = static_cast<int32_t>(c->layers.size());
    return done(h, fn, "", 0);
}
A_Err Comp_LayerByIndex(AEGP_CompH comp, int32_t index, AEGP_LayerH* layer) {
    ENTER("AEGP_GetCompLayerByIndex");
    Comp* c = asComp(h, comp);
    if (!c || !layer || index < 0 || index >= int(c->layers.size()))
        return done(h, fn, std::to_string(index), kBad);
    *layer = layerH(c->layers[index].get());
    return done(h, fn, std::to_string(index), 0);
}
A_Err Comp_ItemFromComp(AEGP_CompH comp, AEGP_ItemH* item) {
    ENTER("AEGP_GetItemFromComp");
    Comp* c = asComp(h, comp);
    if (!c || !item) return done(h, fn, "", kBad);
    *item = reinterpret_cast<AEGP_ItemH>(c->item);
    return done(h, fn, "", 0);
}
A_Err Comp_WorkAreaStart(AEGP_CompH comp, A_Time* t) {
    ENTER("AEGP_GetCompWorkAreaStart");
    Comp* c = asComp(h, comp);
    if (!c || !t) return done(h, fn, "", kBad);
    *t = {c->workAreaStart, c->timeScale};
    return done(h, fn, "", 0);
}
A_Err Comp_WorkAreaDuration(AEGP_CompH comp, A_Time* t) {
    ENTER("AEGP_GetCompWorkAreaDuration");
    Comp* c = asComp(h, comp);
    if (!c || !t) return done(h, fn, "", kBad);
    *t = {c->workAreaDuration, c->timeScale};
    return done(h, fn, "", 0);
}
A_Err Comp_NewCollectionFromSelection(AEGP_PluginID, AEGP_CompH comp, AEGP_Collection2H* out) {
    ENTER("AEGP_GetNewCollectionFromCompSelection");
    Comp* c = asComp(h, comp);
    if (!c || !out) return done(h, fn, "", kBad);
    h->collections.push_back(std::make_unique<Host::Collection>(Host::Collection{c->selection}));
    h->liveRefs.insert(h->collections.back().get());
    *out = reinterpret_cast<AEGP_Collection2H>(h->collections.back().get());
    return done(h, fn, std::to_string(c->selection.size()), 0);
}
A_Err Comp_SetSelection(AEGP_CompH comp, AEGP_Collection2H coll) {
    ENTER("AEGP_SetSelection");
    Comp* c = asComp(h, comp);
    if (!c || !coll || !h->liveRefs.count(coll)) return done(h, fn, "", kBad);
    c->selection = reinterpret_cast<Host::Collection*>(coll)->layers;
    return done(h, fn, std::to_string(c->selection.size()), 0);
}

// Without a duration a new layer lasts as long as the composition.
int32_t durationOr(const Comp& c, const A_Time* d) {
    return d ? toS(*d, c.timeScale) : toS(c.item->duration, c.timeScale);
}

A_Err Comp_CreateCamera(const A_UTF16Char* name, A_FloatPoint center, AEGP_CompH comp,
                        AEGP_LayerH* out) {
    ENTER("AEGP_CreateCameraInComp");
    Comp* c = asComp(h, comp);
    if (!c || !out || !name) return done(h, fn, "", kBad);
    Layer& l = h->project().addCamera(*c, fromUtf16(name), 0);
    l.duration = durationOr(*c, nullptr);
    Value poi;
    poi.v = {center.x, center.y, 0, 0};
    l.streams[AEGP_LayerStream_ANCHORPOINT]->value = poi;
    Value pos = poi;
    pos.v[2] = -l.streams[AEGP_LayerStream_ZOOM]->value.v[0];
    l.streams[AEGP_LayerStream_POSITION]->value = pos;
    h->createdLayers.push_back(&l);
    *out = layerH(&l);
    return done(h, fn, l.name, 0);
}
A_Err Comp_CreateSolid(const A_UTF16Char* name, int32_t w, int32_t hgt, const AEGP_ColorVal* color,
                       AEGP_CompH comp, const A_Time* dur, AEGP_LayerH* out) {
    ENTER("AEGP_CreateSolidInComp");
    Comp* c = asComp(h, comp);
    if (!c || !out || !name || !color || w <= 0 || hgt <= 0) return done(h, fn, "", kBad);
    std::string n = fromUtf16(name);
    Item& src = h->project().addSolid(n, w, hgt, *color, {durationOr(*c, dur), c->timeScale});
    Layer& l = h->project().addLayer(*c, &src, n, 0);
    l.duration = durationOr(*c, dur);
    h->createdLayers.push_back(&l);
    *out = layerH(&l);
    return done(h, fn, n, 0);
}
A_Err Comp_CreateNull(const A_UTF16Char* name, AEGP_CompH comp, const A_Time* dur,
                      AEGP_LayerH* out) {
    ENTER("AEGP_CreateNullInComp");
    Comp* c = asComp(h, comp);
    if (!c || !out || !name) return done(h, fn, "", kBad);
    Layer& l = h->project().addNull(*c, fromUtf16(name), 0);
    l.duration = durationOr(*c, dur);
    h->createdLayers.push_back(&l);
    *out = layerH(&l);
    return done(h, fn, l.name, 0);
}
AEGP_CompSuite14 compSuite14 = {Comp_FromItem, Comp_NumLayers, Comp_LayerByIndex};
AEGP_CompSuite15 compSuite15 = {Comp_FromItem,
                                Comp_NumLayers,
                                Comp_LayerByIndex,
                                Comp_ItemFromComp,
                                Comp_WorkAreaStart,
                                Comp_WorkAreaDuration,
                                Comp_NewCollectionFromSelection,
                                Comp_SetSelection,
                                Comp_CreateCamera,
                                Comp_CreateSolid,
                                Comp_CreateNull};

// ---- AEGP Collection Suite 2 ----

A_Err Collection_Dispose(AEGP_Collection2H coll) {
    ENTER("AEGP_DisposeCollection");
    return done(h, fn, "", h->disposeRef(coll) ? 0 : kBad);
}
AEGP_CollectionSuite2 collectionSuite2 = {Collection_Dispose};

// ---- AEGP Footage Suite 11 ----

A_Err Footage_MainFromItem(AEGP_ItemH item, AEGP_FootageH* footage) {
    ENTER("AEGP_GetMainFootageFromItem");
    Item* i = asItem(h, item);
    if (!i || !footage || i->type != AEGP_ItemType_FOOTAGE) return done(h, fn, "", kBad);
    *footage = reinterpret_cast<AEGP_FootageH>(i);
    return done(h, fn, i->name, 0);
}
A_Err Footage_Signature(AEGP_FootageH footage, AEGP_FootageSignature* sig) {
    ENTER("AEGP_GetFootageSignature");
    Item* i = asItem(h, reinterpret_cast<AEGP_ItemH>(footage));
    if (!i || !sig) return done(h, fn, "", kBad);
    *sig = i->signature;
    return done(h, fn, i->name, 0);
}
A_Err Footage_GetSolidColor(AEGP_ItemH item, A_Boolean, AEGP_ColorVal* color) {
    ENTER("AEGP_GetSolidFootageColor");
    Item* i = asItem(h, item);
    if (!i || !color || i->signature != AEGP_FootageSignature_SOLID) return done(h, fn, "", kBad);
    *color = i->solidColor;
    return done(h, fn, i->name, 0);
}
A_Err Footage_SetSolidColor(AEGP_ItemH item, A_Boolean, const AEGP_ColorVal* color) {
    ENTER("AEGP_SetSolidFootageColor");
    Item* i = asItem(h, item);
    if (!i || !color || i->signature != AEGP_FootageSignature_SOLID) return done(h, fn, "", kBad);
    i->solidColor = *color;
    return done(h, fn, i->name, 0);
}
AEGP_FootageSuite11 footageSuite11 = {Footage_MainFromItem, Footage_Signature,
                                      Footage_GetSolidColor, Footage_SetSolidColor};

// ---- AEGP Stream Suite 7 / 9 ----

A_Err Stream_EffectStreamByIndex(AEGP_PluginID, AEGP_EffectRefH effect, int32_t index,
                                 AEGP_StreamRefH* out) {
    ENTER("AEGP_GetNewEffectStreamByIndex");
    if (!out) return done(h, fn, "", kBad);
    *out = nullptr;
    if (!h->validEffect(effect)) return done(h, fn, std::to_string(index), kBad);
    EffectInstance* e = reinterpret_cast<Host::EffectRef*>(effect)->effect;
    if (index < 0 || index >= int(e->streams.size()) || e->streams[index].kind == ValueKind::None)
        return done(h, fn, std::to_string(index), kErr);
    *out = reinterpret_cast<AEGP_StreamRefH>(h->newStreamRef({e, nullptr, index}));
    return done(h, fn, std::to_string(index), 0);
}
A_Err Stream_GetNewStreamValue(AEGP_PluginID, AEGP_StreamRefH stream, AEGP_LTimeMode mode,
                               const A_Time* t, A_Boolean, AEGP_StreamValue2* value) {
    ENTER("AEGP_GetNewStreamValue");
    Host::StreamRef* r = asStream(h, stream);
    if (!r || !t || !value) return done(h, fn, "", kBad);
    Stream* s = r->stream();
    Value v = s->at(layerTime(*streamLayer(*r), mode, *t));
    if (s->kind == ValueKind::Arbitrary && v.arb) {
        v.arb = h->arbCopy(r->effect, v.arb);
        if (v.arb) h->streamValueCopies.insert(v.arb);
    }
    value->streamH = stream;
    value->val = toStreamVal(v, s->kind);
    return done(h, fn, timeArg(t), 0);
}
A_Err Stream_DisposeStreamValue(AEGP_StreamValue2* value) {
    ENTER("AEGP_DisposeStreamValue");
    if (!value) return done(h, fn, "", kBad);
    Host::StreamRef* r = asStream(h, value->streamH);
    if (r && r->stream()->kind == ValueKind::Arbitrary &&
        h->streamValueCopies.count(value->val.arbH)) {
        h->streamValueCopies.erase(value->val.arbH);
        h->arbDispose(r->effect, value->val.arbH);
        value->val.arbH = nullptr;
    }
    return done(h, fn, "", 0);
}
A_Err Stream_Dispose(AEGP_StreamRefH stream) {
    ENTER("AEGP_DisposeStream");
    return done(h, fn, "", h->validStream(stream) && h->disposeRef(stream) ? 0 : kBad);
}
A_Err Stream_SetValue(AEGP_PluginID, AEGP_StreamRefH stream, const AEGP_StreamValue2* value) {
    ENTER("AEGP_SetStreamValue");
    Host::StreamRef* r = asStream(h, stream);
    if (!r || !value) return done(h, fn, "", kBad);
    checkValueStream(h, fn, *value);
    Stream* s = r->stream();
    // The static value changes; keys, if any, stay and keep governing.
    if (!s->keys.empty()) h->anomalies_.push_back("AEGP_SetStreamValue on a stream with keys");
    storeValue(h, *r, s->value, fromStreamVal(value->val, s->kind));
    h->recordUndo(*r, false, 0, &s->value);
    return done(h, fn, std::to_string(r->index), 0);
}
A_Err Stream_LayerStream(AEGP_PluginID, AEGP_LayerH layer, AEGP_LayerStream which,
                         AEGP_StreamRefH* out) {
    ENTER("AEGP_GetNewLayerStream");
    Layer* l = asLayer(h, layer);
    if (!out) return done(h, fn, "", kBad);
    *out = nullptr;
    if (!l || which < 0 || which >= AEGP_LayerStream_COUNT) return done(h, fn, "", kBad);
    if (!l->streams[which]) return done(h, fn, std::to_string(which) + " missing", kErr);
    *out = reinterpret_cast<AEGP_StreamRefH>(h->newStreamRef({nullptr, l, which}));
    return done(h, fn, std::to_string(which), 0);
}
A_Err LayerStreamValue(const char* fn, AEGP_LayerH layer, AEGP_LayerStream which,
                       AEGP_LTimeMode mode, const A_Time* t, AEGP_StreamVal2* val,
                       AEGP_StreamType* type) {
    Host* h = Host::current(fn);
    if (!h) return KV_A_Err_NOT_IN_CALL;
    if (A_Err injected = h->inject(fn)) return done(h, fn, "injected", injected);
    Layer* l = asLayer(h, layer);
    if (!l || !t || !val || which < 0 || which >= AEGP_LayerStream_COUNT)
        return done(h, fn, "", kBad);
    const Stream* s = l->streams[which].get();
    if (!s) return done(h, fn, std::to_string(which) + " missing", kErr);
    *val = toStreamVal(s->at(layerTime(*l, mode, *t)), s->kind);
    if (type) *type = streamType(s->kind);
    return done(h, fn, std::to_string(which) + " " + timeArg(t), 0);
}
A_Err Stream9_LayerStreamValue(AEGP_LayerH layer, AEGP_LayerStream which, AEGP_LTimeMode mode,
                               const A_Time* t, A_Boolean, AEGP_StreamVal2* val,
                               AEGP_StreamType* type) {
    return LayerStreamValue("AEGP_GetLayerStreamValue", layer, which, mode, t, val, type);
}
A_Err Stream7_LayerStreamValue(AEGP_LayerH layer, AEGP_LayerStream which, AEGP_LTimeMode mode,
                               const A_Time* t, A_Boolean, AEGP_StreamVal* val,
                               AEGP_StreamType* type) {
    return LayerStreamValue("AEGP_GetLayerStreamValue (7)", layer, which, mode, t, val, type);
}
AEGP_StreamSuite9 streamSuite9 = {Stream_EffectStreamByIndex,
                                  Stream_GetNewStreamValue,
                                  Stream_DisposeStreamValue,
                                  Stream_Dispose,
                                  Stream_SetValue,
                                  Stream_LayerStream,
                                  Stream9_LayerStreamValue};
AEGP_StreamSuite7 streamSuite7 = {Stream7_LayerStreamValue};

// ---- AEGP Keyframe Suite 4 ----

A_Err Key_NumKFs(AEGP_StreamRefH stream, int32_t* n) {
    ENTER("AEGP_GetStreamNumKFs");
    Host::StreamRef* r = asStream(h, stream);
    if (!r || !n) return done(h, fn, "", kBad);
    *n = static_cast<int32_t>(r->stream()->keys.size());
    return done(h, fn, std::to_string(*n), 0);
}
A_Err Key_Time(AEGP_StreamRefH stream, AEGP_KeyframeIndex k, AEGP_LTimeMode mode, A_Time* t) {
    ENTER("AEGP_GetKeyframeTime");
    Host::StreamRef* r = asStream(h, stream);
    if (!r || !t || k < 0 || k >= int(r->stream()->keys.size()))
        return done(h, fn, std::to_string(k), kBad);
    Layer* l = streamLayer(*r);
    int32_t v = r->stream()->keys[k].time + (mode == AEGP_LTimeMode_CompTime ? l->offset : 0);
    *t = {v, l->comp->timeScale};
    return done(h, fn, std::to_string(k), 0);
}
A_Err Key_Delete(AEGP_StreamRefH stream, AEGP_KeyframeIndex k) {
    ENTER("AEGP_DeleteKeyframe");
    Host::StreamRef* r = asStream(h, stream);
    if (!r || k < 0 || k >= int(r->stream()->keys.size()))
        return done(h, fn, std::to_string(k), kBad);
    auto& keys = r->stream()->keys;
    if (keys[k].value.arb) h->arbDispose(r->effect, keys[k].value.arb);
    keys.erase(keys.begin() + k);
    return done(h, fn, std::to_string(k), 0);
}
A_Err Key_Insert(AEGP_StreamRefH stream, AEGP_LTimeMode mode, const A_Time* t,
                 AEGP_KeyframeIndex* k) {
    ENTER("AEGP_InsertKeyframe");
    Host::StreamRef* r = asStream(h, stream);
    if (!r || !t || !k) return done(h, fn, "", kBad);
    Stream* s = r->stream();
    if (!s->canVary) return done(h, fn, "cannot vary", kErr);
    int32_t lt = layerTime(*streamLayer(*r), mode, *t);
    std::size_t before = s->keys.size();
    *k = s->insertKey(lt);
    if (s->kind == ValueKind::Arbitrary && s->keys.size() > before && s->keys[*k].value.arb)
        s->keys[*k].value.arb = h->arbCopy(r->effect, s->keys[*k].value.arb);
    h->recordUndo(*r, true, lt, nullptr);
    return done(h, fn, timeArg(t) + " -> " + std::to_string(*k), 0);
}
A_Err Key_SetValue(AEGP_StreamRefH stream, AEGP_KeyframeIndex k, const AEGP_StreamValue2* v) {
    ENTER("AEGP_SetKeyframeValue");
    Host::StreamRef* r = asStream(h, stream);
    if (!r || !v || k < 0 || k >= int(r->stream()->keys.size()))
        return done(h, fn, std::to_string(k), kBad);
    checkValueStream(h, fn, *v);
    Stream* s = r->stream();
    storeValue(h, *r, s->keys[k].value, fromStreamVal(v->val, s->kind));
    h->recordUndo(*r, true, s->keys[k].time, &s->keys[k].value);
    return done(h, fn, std::to_string(k), 0);
}
A_Err Key_StartAdd(AEGP_StreamRefH stream, AEGP_AddKeyframesInfoH* out) {
    ENTER("AEGP_StartAddKeyframes");
    Host::StreamRef* r = asStream(h, stream);
    if (!r || !out) return done(h, fn, "", kBad);
    if (!r->stream()->canVary) return done(h, fn, "cannot vary", kErr);
    auto b = std::make_unique<Host::KeyBatch>();
    b->stream = h->newStreamRef(*r);  // the batch outlives the caller's reference
    h->liveRefs.erase(b->stream);
    h->batches.push_back(std::move(b));
    h->liveRefs.insert(h->batches.back().get());
    *out = reinterpret_cast<AEGP_AddKeyframesInfoH>(h->batches.back().get());
    return done(h, fn, "", 0);
}
A_Err Key_Add(AEGP_AddKeyframesInfoH batch, AEGP_LTimeMode mode, const A_Time* t,
              AEGP_KeyframeIndex* k) {
    ENTER("AEGP_AddKeyframes");
    if (!batch || !h->liveRefs.count(batch) || !t || !k) return done(h, fn, "", kBad);
    auto* b = reinterpret_cast<Host::KeyBatch*>(batch);
    int32_t lt = layerTime(*streamLayer(*b->stream), mode, *t);
    if (!b->times.empty() && lt < b->times.back())
        h->anomalies_.push_back("AEGP_AddKeyframes: times not ascending in a batch");
    // The key's index once the batch is committed (exact for ascending times):
    // the keys before lt and the batch's distinct earlier times that are no
    // key. A camera keyed on every frame of a long clip adds a batch of
    // thousands of keys, so those times are kept sorted in the batch, made
    // again only when the stream's keys have changed since.
    const auto& keys = b->stream->stream()->keys;
    auto before = [&](int32_t time) {
        return std::lower_bound(keys.begin(), keys.end(), time,
                                [](const Keyframe& key, int32_t t) { return key.time < t; });
    };
    auto keyed = [&](int32_t time) {
        const auto it = before(time);
        return it != keys.end() && it->time == time;
    };
    auto addFresh = [&](int32_t time) {
        const auto it = std::lower_bound(b->fresh.begin(), b->fresh.end(), time);
        if ((it == b->fresh.end() || *it != time) && !keyed(time)) b->fresh.insert(it, time);
    };
    if (b->keyCount != keys.size()) {
        b->fresh.clear();
        for (int32_t bt : b->times) addFresh(bt);
        b->keyCount = keys.size();
    }
    const int index =
        int(before(lt) - keys.begin()) +
        int(std::lower_bound(b->fresh.begin(), b->fresh.end(), lt) - b->fresh.begin());
    addFresh(lt);
    b->times.push_back(lt);
    *k = index;
    return done(h, fn, timeArg(t) + " -> " + std::to_string(index), 0);
}
A_Err Key_EndAdd(A_Boolean add, AEGP_AddKeyframesInfoH batch) {
    ENTER("AEGP_EndAddKeyframes");
    if (!batch || !h->liveRefs.count(batch)) return done(h, fn, "", kBad);
    auto* b = reinterpret_cast<Host::KeyBatch*>(batch);
    if (add) {
        Stream* s = b->stream->stream();
        std::vector<int32_t> times;
        std::set<int32_t> seen;
        for (int32_t t : b->times)
            if (seen.insert(t).second) times.push_back(t);
        for (int32_t t : times) {
            std::size_t before = s->keys.size();
            int k = s->insertKey(t);
            if (s->kind == ValueKind::Arbitrary && s->keys.size() > before && s->keys[k].value.arb)
                s->keys[k].value.arb = h->arbCopy(b->stream->effect, s->keys[k].value.arb);
            h->recordUndo(*b->stream, true, t, nullptr);
        }
    }
    std::size_t n = b->times.size();
    h->disposeRef(batch);
    return done(h, fn, std::to_string(n) + (add ? " added" : " dropped"), 0);
}
AEGP_KeyframeSuite4 keyframeSuite4 = {Key_NumKFs,   Key_Time,     Key_Delete, Key_Insert,
                                      Key_SetValue, Key_StartAdd, Key_Add,    Key_EndAdd};

// ---- AEGP Camera Suite 2 ----

A_Err Camera_GetFilmSize(AEGP_LayerH layer, AEGP_FilmSizeUnits* units, double* size) {
    ENTER("AEGP_GetCameraFilmSize");
    Layer* l = asLayer(h, layer);
    if (!l || l->objectType != AEGP_ObjectType_CAMERA) return done(h, fn, "", kBad);
    if (units) *units = l->filmUnits;
    if (size) *size = l->filmSize;
    return done(h, fn, "", 0);
}
A_Err Camera_SetFilmSize(AEGP_LayerH layer, AEGP_FilmSizeUnits units, double* size) {
    ENTER("AEGP_SetCameraFilmSize");
    Layer* l = asLayer(h, layer);
    if (!l || !size || l->objectType != AEGP_ObjectType_CAMERA) return done(h, fn, "", kBad);
    l->filmUnits = units;
    l->filmSize = *size;
    return done(h, fn, std::to_string(*size), 0);
}
AEGP_CameraSuite2 cameraSuite2 = {Camera_GetFilmSize, Camera_SetFilmSize};

// ---- AEGP Dynamic Stream Suite 5, Effect Suite 2 ----

A_Err Dyn_SetFlag(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag, A_Boolean, A_Boolean set) {
    ENTER("AEGP_SetDynamicStreamFlag");
    Host::StreamRef* r = asStream(h, stream);
    if (!r) return done(h, fn, "", kBad);
    Stream* s = r->stream();
    if (set)
        s->dynamicFlags |= flag;
    else
        s->dynamicFlags &= ~flag;
    if (r->effect && flag == AEGP_DynStreamFlag_HIDDEN) r->effect->controls[r->index].hidden = set;
    return done(h, fn, std::to_string(r->index) + " " + std::to_string(set), 0);
}
AEGP_DynamicStreamSuite5 dynamicStreamSuite5 = {Dyn_SetFlag};

A_Err Effect_Dispose(AEGP_EffectRefH effect) {
    ENTER("AEGP_DisposeEffect");
    return done(h, fn, "", h->validEffect(effect) && h->disposeRef(effect) ? 0 : kBad);
}
AEGP_EffectSuite2 effectSuite2 = {Effect_Dispose};

}  // namespace

bool Host::disposeRef(void* ref) {
    return ref && liveRefs.erase(ref) > 0;
}

namespace {

// Every suite the stand-in offers, by the SDK header's names.
const std::map<SuiteKey, const void*>& suiteTables() {
    static const std::map<SuiteKey, const void*> tables = {
        {{kPFHelperSuite2, 2}, &helperSuite2},
        {{kAEGPCameraSuite, 2}, &cameraSuite2},
        {{kAEGPCollectionSuite, 2}, &collectionSuite2},
        {{kAEGPCompSuite, 14}, &compSuite14},
        {{kAEGPCompSuite, 15}, &compSuite15},
        {{kAEGPDynamicStreamSuite, 5}, &dynamicStreamSuite5},
        {{kAEGPEffectSuite, 2}, &effectSuite2},
        {{kAEGPFootageSuite, 11}, &footageSuite11},
        {{kAEGPItemSuite, 13}, &itemSuite13},
        {{kAEGPKeyframeSuite, 4}, &keyframeSuite4},
        {{kAEGPLayerSuite, 5}, &layerSuite5},
        {{kAEGPLayerSuite, 11}, &layerSuite11},
        {{kAEGPLayerSuite, 12}, &layerSuite11},
        {{kAEGPPFInterfaceSuite, 1}, &pfInterfaceSuite1},
        {{kAEGPStreamSuite, 7}, &streamSuite7},
        {{kAEGPStreamSuite, 9}, &streamSuite9},
        {{kAEGPUtilitySuite, 7}, &utilitySuite7},
        {{kAEGPUtilitySuite, 11}, &utilitySuite11},
        {{kDRAWBOT_DrawSuite, 1}, &drawSuite1},
        {{kDRAWBOT_SupplierSuite, 1}, &supplierSuite1},
        {{kDRAWBOT_SurfaceSuite, 1}, &surfaceSuite1},
        {{kPFAppSuite, 6}, &appSuite6},
        {{kPFEffectCustomUISuite, 1}, &customUiSuite1},
        {{kPFParamUtilsSuite, 2}, &paramUtilsSuite2},
        {{kPFWorldSuite, 2}, &worldSuite2}};
    return tables;
}

}  // namespace

const void* suiteTable(const SuiteKey& key) {
    const auto& tables = suiteTables();
    auto it = tables.find(key);
    return it == tables.end() ? nullptr : it->second;
}

std::vector<SuiteKey> suiteKeys() {
    std::vector<SuiteKey> keys;
    for (const auto& entry : suiteTables()) keys.push_back(entry.first);
    return keys;
}

}  // namespace Halden::StandIn
