// Clips read from the host's layers.

#include "kvAEClip.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "kvAEEntry.h"
#include "kvAEHaldenFunctions.h"
#include "kvAESuite.h"
#include "kvAEWrapperHost.h"
#include "kvWrapperEffect.h"

namespace Halden {
namespace AfterEffects {

namespace {
// The source name given to the exceptions thrown below, next to their line number.
const char* const kSource = "Support/AE/src/kvAEClip";

// Once a layer look-up failed before reaching the composition, every later
// layer-parameter clip measures the effect's own layer.
bool layerLookupLatch = false;
// Meaningful only while pluginIdObtained is true; all clips share the one id.
AEGP_PluginID pluginId = 0;
bool pluginIdObtained = false;

// True for the plain and the smart render command; checkOutFetched then looks for layers already
// requested by id.
bool inRender() {
    const PF_Cmd cmd = currentZeitgeist()->cmd;
    return cmd == PF_Cmd_RENDER || cmd == PF_Cmd_SMART_RENDER;
}
}  // namespace

Clip::Clip(std::int32_t layerIndex, const auto_ref<Wrapper::Clip>& clip, Host* host,
           std::int32_t path)
    : index(layerIndex), path(path), clip(clip), host(host) {
    // Links the wrapper's clip back to this object and its host. The parameters hide the members
    // of the same name, hence the explicit this.
    this->clip->host = host;
    this->clip->hostClip = this;
}

Clip::~Clip() {
    // Another Clip may have attached itself to the same wrapper clip since, and its link must
    // stay.
    if (clip && clip->hostClip == this) clip->hostClip = nullptr;
}

std::int32_t Clip::depthOfFormat(PF_PixelFormat format) {
    switch (format) {
        case PF_PixelFormat_ARGB128:
            return 32;
        case PF_PixelFormat_ARGB64:
            return 16;
        case PF_PixelFormat_ARGB32:
            return 8;
        default:
            // An unknown format has depth 0, which convertLayer refuses.
            return 0;
    }
}

std::int32_t Clip::maskChoice() const {
    // -1 stands for a clip without a choice parameter, as opposed to a choice of 0 or more.
    if (clip->maskComponentChoiceParam.empty()) return -1;
    return clip->getMaskComponent();
}

// Finds the clip whose layer supplies the pixels: this one, its fallback, or null when the mask
// choice names no source. Fetching, check-out and frame requests all go through it, so they agree
// on the layer.
Clip* Clip::resolveClip() {
    if (!isMask()) return this;
    auto fallback = [this]() -> Clip* {
        // The look-up runs once. When no clip is found, this clip is cached in its place, so the
        // result is not null.
        if (!fallbackCache) {
            Clip* found = host->findClip(clip->fallback);
            fallbackCache = found ? found : this;
        }
        return fallbackCache;
    };
    if (clip->usesFallback(host->effect ? host->effect->getContext() : 0)) return fallback();
    const std::int32_t choice = maskChoice();
    if (choice < 0) return this;
    // Matte choices read the mask clip's own layer, and source choices read the layer of the
    // fallback clip.
    if (choice >= eMatteLuminance && choice <= eMatteInvertedAlpha) return this;
    if (choice >= eSrcLuminance && choice <= eSrcInvertedAlpha) return fallback();
    return nullptr;
}

std::int32_t Clip::checkoutIndex() {
    // -1 is the output and 0 the effect's own layer; neither needs resolving. -2 reports that no
    // source exists, so callers can tell it from the output's -1.
    if (index == -1 || index == 0) return index;
    Clip* src = resolveClip();
    return src ? src->index : -2;
}

// Checks a layer out as a parameter. A successful call must be paired with one checkin of the same
// record; a failed one leaves the record zeroed and the error recorded in the host.
PF_Err Clip::checkout(std::int32_t layer, std::int32_t time, PF_ParamDef& record) {
    std::memset(&record, 0, sizeof record);
    PF_InData* in = host->inData();
    if (!in || !in->inter.checkout_param) {
        host->setError(PF_Err_BAD_CALLBACK_PARAM);
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    const PF_Err err = in->inter.checkout_param(in->effect_ref, layer, time, in->local_time_step,
                                                in->time_scale, &record);
    if (err != 0) {
        host->setError(err);
        // Zeroed again because the host may have filled part of it. Callers take a null data
        // pointer to mean that there is nothing to check in.
        std::memset(&record, 0, sizeof record);
    }
    return err;
}

void Clip::checkin(PF_ParamDef& record) {
    PF_InData* in = host->inData();
    if (in && in->inter.checkin_param) in->inter.checkin_param(in->effect_ref, &record);
}

// Does not return. With cancelToo a user's cancel becomes an interruption; otherwise it is
// reported like any other failed check-out.
void Clip::raiseCheckoutFailure(PF_Err code, bool cancelToo) {
    if (cancelToo && code == PF_Interrupt_CANCEL)
        throw Exceptions::AfterEffects::InterruptedCritical("unknown()", kSource, __LINE__);
    throw Exceptions::AfterEffects::ClipCheckoutFailed("unknown()", kSource, __LINE__, "checkout",
                                                       clip->name);
}

// Tells whether the clip has pixels to read, by checking its layer out at the current time and
// looking at the data pointer. The output and the effect's own layer count as connected without a
// check-out.
bool Clip::isConnected() {
    if (index == -1 || index == 0) return true;
    if (isMask()) {
        const std::int32_t choice = maskChoice();
        // A choice that reads the source answers true without testing a layer. Matte choices, and
        // clips without a choice, go on to the check-out below.
        if (choice >= eSrcLuminance && choice <= eSrcInvertedAlpha) return true;
        if (choice >= 0 && !(choice >= eMatteLuminance && choice <= eMatteInvertedAlpha))
            return false;
    }
    if (path)
        throw Exceptions::AfterEffects::TemporalUnsupported("unknown()", kSource, __LINE__,
                                                            "Paths Not yet done");
    const std::int32_t layer = checkoutIndex();
    if (layer < 0) return false;
    PF_InData* in = host->inData();
    PF_ParamDef record;
    const PF_Err err = checkout(layer, in ? in->current_time : 0, record);
    if (err != 0) raiseCheckoutFailure(err, true);
    // Read before the check-in, after which the record's layer must no longer be used.
    const bool hasPixels = record.u.ld.data != nullptr;
    checkin(record);
    return hasPixels;
}

Wrapper::PixelFormat Clip::getPixelFormat() {
    PF_WorldSuite2* world = Suite<PF_WorldSuite2>::acquire(false);
    if (!world) return 0;
    const std::int32_t layer = checkoutIndex();
    // Lets -1 through, because the output is answered on the next line from the host's bit depth;
    // only the missing source at -2 ends here.
    if (layer < -1) return 0;
    if (layer == -1) return host->getBitDepth();
    PF_InData* in = host->inData();
    PF_ParamDef record;
    const PF_Err err = checkout(layer, in ? in->current_time : 0, record);
    if (err != 0) raiseCheckoutFailure(err, false);
    // Stays invalid if the host cannot tell the format, which gives a depth of 0.
    PF_PixelFormat format = PF_PixelFormat_INVALID;
    if (world->PF_GetPixelFormat) world->PF_GetPixelFormat(&record.u.ld, &format);
    checkin(record);
    return Wrapper::makePixelFormat(2, depthOfFormat(format));
}

// Measures the clip's layer at the given frame, and the host's input rectangle for the output
// clip. The result is an empty box when there is no source or no pixels.
GmBox2 Clip::getRegionOfDefinition(std::int32_t, double frame) {
    if (index == -1) {
        const KvRectI r = host->getInputRect();
        return GmBox2(float(r.x0), float(r.x1), float(r.y0), float(r.y1));
    }
    PF_InData* in = host->inData();
    std::int32_t time = in ? in->current_time : 0;
    // Another frame is cut to a whole number and multiplied by the step's magnitude: frame 12.7 at
    // a step of -100 gives time 1200. The current frame keeps the host's own time.
    if (in && frame != host->getCurrentFrame())
        time = Host::saturatedHostTime(std::trunc(frame) * std::abs(double(in->local_time_step)));
    if (path)
        throw Exceptions::AfterEffects::TemporalUnsupported("unknown()", kSource, __LINE__,
                                                            "Path clips");
    const std::int32_t layer = checkoutIndex();
    if (layer < 0) return GmBox2();
    PF_ParamDef record;
    const PF_Err err = checkout(layer, time, record);
    if (err != 0) raiseCheckoutFailure(err, true);
    const PF_LayerDef& ld = record.u.ld;
    // Both corners stay at zero for a layer without pixels.
    GmVec2 p0(0.f, 0.f), p1(0.f, 0.f);
    if (ld.data) {
        // The numbers are copied out here because the record goes back to the host before they are
        // converted.
        p0 = GmVec2(float(ld.origin_x), float(ld.origin_y));
        p1 = GmVec2(float(ld.origin_x + ld.width), float(ld.origin_y + ld.height));
    }
    checkin(record);
    if (host->effect) {
        p0 = host->effect->fromRenderScaleXY(p0);
        p1 = host->effect->fromRenderScaleXY(p1);
    }
    // GmBox2 takes both x values first and then both y values.
    return GmBox2(p0.x, p1.x, p0.y, p1.y);
}

std::int32_t Clip::hostTimeOfFetch(double frame) {
    PF_InData* in = host->inData();
    // The current frame uses the host's time as it stands, which avoids rounding; a zero local
    // step gives no usable spacing, so it does the same.
    if (frame == host->getCurrentFrame() || in->local_time_step == 0) return in->current_time;
    // In Premiere with fields the frame counts double: frame 10 at a step of 100 becomes 2000
    // instead of 1000.
    const double k = (in->appl_id == PF_APPL_ID_PREMIERE && in->field != 0) ? 2.0 : 1.0;
    return Host::saturatedHostTime(double(in->time_step) * frame * k);
}

namespace {

// The crop and edge values of the clip that is read, at the fetched frame.
struct FetchEdges {
    // Fractions of the region; the defaults keep the whole layer.
    double crop[4] = {0.0, 1.0, 0.0, 1.0};  // left, right, bottom, top
    std::int32_t xMethod = 0, yMethod = 0;
    float edge[4] = {0.f, 0.f, 0.f, 0.f};
};

// Gathers the edge settings in up to three steps. The clip's fixed edges come first, the method
// and colour parameters replace them in the two cropping modes that have these, and the crop
// fractions are read in eCroppingCrops alone.
FetchEdges fetchEdges(Host& host, const Wrapper::Clip& fc, double frame) {
    FetchEdges e;
    e.xMethod = fc.xEdge;
    e.yMethod = fc.yEdge;
    if (fc.cropping == Wrapper::Clip::eCroppingCrops) {
        // The order has to match the crop array: left, right, bottom, top. A clip named Source
        // reads SourceCropL and so on.
        static const char* const kCrops[4] = {"CropL", "CropR", "CropB", "CropT"};
        for (int k = 0; k < 4; ++k) e.crop[k] = host.getDoubleParam(fc.name + kCrops[k], frame);
    }
    if (fc.cropping == Wrapper::Clip::eCroppingMethods ||
        fc.cropping == Wrapper::Clip::eCroppingCrops) {
        e.xMethod = host.getIntParam(fc.name + "XMethod", frame);
        e.yMethod = host.getIntParam(fc.name + "YMethod", frame);
        const PixelRGBAF colour = host.getRGBAParam(fc.name + "EdgeColour", frame);
        for (int k = 0; k < 4; ++k) e.edge[k] = colour.v[k];
    }
    return e;
}

// The layer of the given depth into image: a colour texture wrapped around
// it, or the mask of the given choice extracted; false when the depth or
// the texture's type does not fit.
bool convertLayer(std::int32_t depth, bool mask, const PF_LayerDef& world,
                  const PF_ParamDef& record, std::int32_t checkoutId, KvTexIndexer& image,
                  const LayerGeometry& geometry, const float edge[4], std::int32_t choice) {
    bool converted = false;
    switch (depth) {
        case 8:
            if (mask) {
                converted = extractMask<PixelARGB8>(world, record, checkoutId, &image, geometry,
                                                    edge, choice);
            } else {
                converted =
                    wrapLayer<PixelARGB8>(world, record, checkoutId, &image, geometry, edge);
                // The fill colour is set when the image really is an 8-bit ARGB texture; for
                // another type the cast gives null and the step is skipped.
                if (auto* t = dynamic_cast<KvTextureARGB8*>(&image))
                    t->setFillValue(colourToPixel<PixelARGB8>(edge));
            }
            break;
        case 16:
            if (mask) {
                converted = extractMask<PixelARGB16>(world, record, checkoutId, &image, geometry,
                                                     edge, choice);
            } else {
                converted =
                    wrapLayer<PixelARGB16>(world, record, checkoutId, &image, geometry, edge);
                if (auto* t = dynamic_cast<KvTextureARGB16*>(&image))
                    t->setFillValue(colourToPixel<PixelARGB16>(edge));
            }
            break;
        case 32:
            converted =
                mask ? extractMask<PixelARGBF>(world, record, checkoutId, &image, geometry, edge,
                                               choice)
                     : wrapLayer<PixelARGBF>(world, record, checkoutId, &image, geometry, edge);
            break;
        // Covers depth 0 from an unknown format: nothing is converted and the caller gets false.
        default:
            break;
    }
    return converted;
}

}  // namespace

// Obtains the pixels in one of three ways: the output buffer, a layer requested earlier for smart
// rendering, or a parameter check-out. Only the last sets paramCheckout, and then the caller has
// to see that the record is checked in. When the answer is false, no record is left checked out.
bool Clip::checkOutFetched(Clip& source, double frame, PF_ParamDef& record, PF_LayerDef*& world,
                           std::int32_t& checkoutId, std::int32_t& depth, bool& paramCheckout) {
    Clip* src = &source;
    if (index == -1) {
        world = host->output();
        // The bit depth value carries the depth in its upper 32 bits.
        depth = std::int32_t(host->getBitDepth() >> 32);
    } else {
        // Looks for a request made under the source clip's name at this frame; a negative id means
        // there is none.
        checkoutId = host->findCheckoutId(src->name(), frame);
        if (inRender() && checkoutId >= 0) {
            auto* extra = static_cast<PF_SmartRenderExtra*>(host->extra());
            PF_InData* in = host->inData();
            PF_Err err = PF_Err_BAD_CALLBACK_PARAM;
            if (extra && extra->cb && extra->cb->checkout_layer_pixels)
                err = extra->cb->checkout_layer_pixels(in->effect_ref, checkoutId, &world);
            if (err != 0) {
                host->setError(err);
                return false;
            }
            depth = std::int32_t(host->getBitDepth() >> 32);
        } else {
            // An id found outside a render is dropped, so the conversion does not take the record
            // for a smart-render layer.
            checkoutId = -1;
            PF_WorldSuite2* suite = Suite<PF_WorldSuite2>::acquire(true);
            checkout(src->index, hostTimeOfFetch(frame), record);
            // Reads the host's recorded error and not just the result of this check-out, so an
            // error recorded earlier stops the fetch as well. That is why the data pointer decides
            // below whether there is a record to give back.
            const PF_Err recorded = host->getError();
            if (recorded == PF_Interrupt_CANCEL) {
                if (record.u.ld.data) checkin(record);
                throw Exceptions::AfterEffects::InterruptedCritical("unknown()", kSource, __LINE__);
            }
            if (recorded != 0) {
                if (record.u.ld.data) checkin(record);
                return false;
            }
            paramCheckout = true;
            world = &record.u.ld;
            PF_PixelFormat format = PF_PixelFormat_INVALID;
            const PF_Err err =
                suite->PF_GetPixelFormat ? suite->PF_GetPixelFormat(world, &format) : 0;
            host->setError(err);
            if (host->getError() != 0) {
                // The check-out itself succeeded, so it is undone before the failure is reported.
                checkin(record);
                return false;
            }
            depth = depthOfFormat(format);
        }
    }
    // A layer slot without pixels counts as a failed fetch, but its parameter record still has to
    // go back.
    if (!world || !world->data) {
        if (paramCheckout) checkin(record);
        return false;
    }
    return true;
}

bool Clip::fetchImage(KvTexIndexer& image, std::int32_t planes, std::int32_t view, const KvRectI*,
                      double frame) {
    // A plane the clip does not support is refused, except for the output clip and for the mask
    // plane.
    if (index != -1 && (planes & getSupportedPlanes()) == 0 && planes != Wrapper::ePlaneMask)
        return false;
    const bool mask = isMask();
    Clip* src = resolveClip();
    if (!src || !src->isConnected()) return false;
    // Tested before the fetch checks anything out, so the exception leaves no record behind.
    if (host->isInterrupted())
        throw Exceptions::AfterEffects::InterruptedCritical("unknown()", kSource, __LINE__);

    PF_ParamDef record;
    // The smart-render path leaves this record untouched; its null data pointer is how the flip
    // further down recognises that path.
    std::memset(&record, 0, sizeof record);
    PF_LayerDef* world = nullptr;
    std::int32_t checkoutId = -1;
    std::int32_t depth = 0;
    bool paramCheckout = false;
    if (!checkOutFetched(*src, frame, record, world, checkoutId, depth, paramCheckout))
        return false;
    if (!world || !world->data) {
        if (paramCheckout) checkin(record);
        return false;
    }

    // Edge and crop parameters belong to the clip that supplies the pixels, which for a mask may
    // be the fallback.
    const Wrapper::Clip& fc = *src->clip;
    const FetchEdges edges = fetchEdges(*host, fc, frame);

    // Layers from the smart-render callbacks carry no parameter record;
    // their y is flipped against the output's extent.
    LayerGeometry geometry;
    if (index != -1 && !record.u.ld.data) {
        const PF_LayerDef* out = host->output();
        geometry.flip = true;
        // Twice the origin is added to the extent's bottom: a bottom of 1080 with an origin of 10
        // gives 1100.
        geometry.flipBase = out ? out->extent_hint.bottom + 2 * out->origin_y : 0;
    }
    // A parameter check-out now belongs to the conversion: a wrapped colour
    // texture checks it in when it lets go, a mask before it returns.
    const std::int32_t choice = mask ? maskChoice() : -1;
    const bool converted =
        convertLayer(depth, mask, *world, record, checkoutId, image, geometry, edges.edge, choice);
    // A conversion that did not take the layer leaves it checked out; hand
    // it back here so that every check-out ends within its own call.
    if (!converted) {
        if (paramCheckout) checkin(record);
        return false;
    }
    // The output is not cropped, nor is a clip whose parameters include no crop.
    if (index != -1 && host->hasParam(fc.name + "CropL")) {
        image.setEdgeModes(edges.xMethod, edges.yMethod);
        // Uses this clip's region, which resolves to the same layer as the fetch, at the same
        // frame.
        cropToRegion(image, getRegionOfDefinition(view, frame), edges.crop);
    }
    return true;
}

void Clip::cropToRegion(KvTexIndexer& image, const GmBox2& region, const double crop[4]) {
    const std::int32_t w = std::int32_t(region.x1 - region.x0);
    const std::int32_t h = std::int32_t(region.y1 - region.y0);
    const double x0 = region.x0, y0 = region.y0;
    // Fractions become whole coordinates, cut towards zero. For a region from 0 to 1920, crops of
    // 0.25 and 0.75 give 480 and 1440.
    image.crop(std::int32_t(x0 + crop[0] * w), std::int32_t(y0 + crop[2] * h),
               std::int32_t(x0 + crop[1] * w), std::int32_t(y0 + crop[3] * h));
}

void Clip::requestFrameRange(double first, double last) {
    // Recorded under the resolved clip's name, the same name checkOutFetched searches by. Without
    // a source there is nothing to request.
    if (Clip* src = resolveClip()) host->addValueRange(src->name(), first, last);
}

void Clip::requestValue(std::int32_t value) {
    if (Clip* src = resolveClip()) host->requestValue(src->name(), value);
}

namespace {

// The stream look-ups run under the plug-in's own id, registered once.
void obtainPluginId() {
    if (pluginIdObtained) return;
    if (auto* util = Suite<AEGP_UtilitySuite7>::acquire(false)) {
        const std::string name = getEffectName();
        // A failed registration leaves the flag false, so the next look-up tries again.
        if (util->AEGP_RegisterWithAEGP(nullptr, name.c_str(), &pluginId) == 0)
            pluginIdObtained = true;
    }
}

// The layer the layer parameter at `paramIndex` names at time zero. The
// latch is released once the composition answered; the errors are recorded.
AEGP_LayerH layerOfParam(Host* host, AEGP_PFInterfaceSuite1* pfi, PF_InData* in,
                         std::int32_t paramIndex, AEGP_LayerH ownLayer) {
    AEGP_LayerH layer = nullptr;
    auto* stream = Suite<AEGP_StreamSuite9>::acquire(false);
    if (!stream) return layer;
    AEGP_EffectRefH effectH = nullptr;
    AEGP_StreamRefH streamH = nullptr;
    AEGP_StreamValue2 value;
    // The value is disposed of only if the stream really delivered one, which haveValue tracks.
    std::memset(&value, 0, sizeof value);
    bool haveValue = false;
    A_Err e = pfi->AEGP_GetNewEffectForEffect(pluginId, in->effect_ref, &effectH);
    host->setError(e);
    if (e == 0) {
        e = stream->AEGP_GetNewEffectStreamByIndex(pluginId, effectH, paramIndex, &streamH);
        host->setError(e);
    }
    if (e == 0) {
        const A_Time zero = {0, 100};
        e = stream->AEGP_GetNewStreamValue(pluginId, streamH, AEGP_LTimeMode_LayerTime, &zero, 1,
                                           &value);
        host->setError(e);
        haveValue = e == 0;
    }
    if (haveValue) {
        if (auto* layers = Suite<AEGP_LayerSuite11>::acquire(false)) {
            AEGP_CompH comp = nullptr;
            A_Err le = ownLayer ? layers->AEGP_GetLayerParentComp(ownLayer, &comp)
                                : A_Err(PF_Err_BAD_CALLBACK_PARAM);
            // The latch is released as soon as the composition is known, even if the layer id then
            // finds no layer. A failure at an earlier step leaves it set.
            if (le == 0) {
                le = layers->AEGP_GetLayerFromLayerID(comp, value.val.layer_id, &layer);
                layerLookupLatch = false;
            }
            host->setError(le);
        }
        stream->AEGP_DisposeStreamValue(&value);
    }
    // Runs whatever failed above, so the effect and stream references are released whenever they
    // were obtained.
    if (effectH)
        if (auto* effects = Suite<AEGP_EffectSuite2>::acquire(false))
            effects->AEGP_DisposeEffect(effectH);
    if (streamH) stream->AEGP_DisposeStream(streamH);
    return layer;
}

// A composition layer spans its layers: from the earliest start to the
// latest end, in frames of `step`. 0 when it has none or a read fails.
std::int32_t compFrameRange(Host* host, AEGP_LayerSuite11* layers, AEGP_ItemH item,
                            std::int32_t step, double& first, double& last) {
    auto* comps = Suite<AEGP_CompSuite14>::acquire(false);
    if (!comps) return 0;
    AEGP_CompH comp = nullptr;
    std::int32_t count = 0;
    A_Err e = comps->AEGP_GetCompFromItem(item, &comp);
    if (e == 0) e = comps->AEGP_GetCompNumLayers(comp, &count);
    host->setError(e);
    float lowest = FLT_MAX;
    // The lowest float, not the smallest positive one: a composition
    // whose layers all end before frame 0 still has a last frame.
    float highest = -FLT_MAX;
    bool found = false;
    for (std::int32_t k = 0; e == 0 && k < count; ++k) {
        AEGP_LayerH inner = nullptr;
        A_Time offset = {0, 1}, duration = {0, 1};
        e = comps->AEGP_GetCompLayerByIndex(comp, k, &inner);
        if (e == 0) e = layers->AEGP_GetLayerOffset(inner, &offset);
        if (e == 0) e = layers->AEGP_GetLayerDuration(inner, AEGP_LTimeMode_LayerTime, &duration);
        host->setError(e);
        if (e != 0) break;
        // Both times are cut to whole frames. At a step of 100, an offset of 200 and a duration of
        // 1000 give frames 2 to 11; the -1 makes the end inclusive.
        const std::int32_t s = offset.value / step;
        const std::int32_t end = s + duration.value / step - 1;
        lowest = std::min(lowest, float(s));
        highest = std::max(highest, float(end));
        found = true;
    }
    // Without a measured layer, first and last keep the values the caller set.
    if (!found) return 0;
    first = lowest;
    last = highest;
    return 2;
}

}  // namespace

// Finds the first and last frame of the clip's layer and returns 2 when it has a range, 0 when it
// has none. In After Effects it finds the layer first, then its source item, then measures that
// item according to its type.
std::int32_t Clip::getFrameRange(double& first, double& last) {
    first = last = host->getCurrentFrame();
    if (!isConnected()) return 0;
    PF_InData* in = host->inData();
    // Premiere is answered by the host object alone, before any of the AEGP suites below is asked
    // for.
    if (in->appl_id == PF_APPL_ID_PREMIERE) {
        host->getLayerFrameRange(first, last);
        return 2;
    }
    auto* pfi = Suite<AEGP_PFInterfaceSuite1>::acquire(false);
    if (!pfi) return 0;
    const std::int32_t layerIndexOfClip = checkoutIndex();
    AEGP_LayerH ownLayer = nullptr;
    A_Err err = pfi->AEGP_GetEffectLayer(in->effect_ref, &ownLayer);
    host->setError(err);
    AEGP_LayerH layer = nullptr;
    if (layerIndexOfClip == 0 || layerLookupLatch) {
        layer = ownLayer;
    } else {
        // Set in advance and released by layerOfParam once the composition answers. If it is still
        // set afterwards, the look-up failed early and the effect's own layer takes over, now and
        // in later calls.
        layerLookupLatch = true;
        obtainPluginId();
        layer = layerOfParam(host, pfi, in, layerIndexOfClip, ownLayer);
        if (layerLookupLatch) layer = ownLayer;
    }
    // A recorded error ends the call even if the effect's own layer was put in as the replacement.
    if (host->getError() != 0 || !layer) return 0;

    auto* layers = Suite<AEGP_LayerSuite11>::acquire(false);
    auto* items = Suite<AEGP_ItemSuite13>::acquire(false);
    if (!layers || !items) return 0;
    AEGP_ItemH item = nullptr;
    err = layers->AEGP_GetLayerSourceItem(layer, &item);
    host->setError(err);
    if (err != 0) return 0;
    AEGP_ItemType type = 0;
    err = items->AEGP_GetItemType(item, &type);
    host->setError(err);
    if (err != 0) type = 0;
    // Keeps the divisions by step below from dividing by zero.
    const std::int32_t step = in->local_time_step != 0 ? in->local_time_step : 1;
    // A composition is measured by its layers, not by its own duration.
    if (type == AEGP_ItemType_COMP) return compFrameRange(host, layers, item, step, first, last);

    first = 0;
    // The start is counted from the effect's own layer. At a step of 100, offsets of 500 and 200
    // give 5 - 2 = 3. For the own layer it stays 0.
    if (layerIndexOfClip != 0 && !layerLookupLatch) {
        A_Time offset = {0, 1}, ownOffset = {0, 1};
        if (layers->AEGP_GetLayerOffset(layer, &offset) == 0 && ownLayer &&
            layers->AEGP_GetLayerOffset(ownLayer, &ownOffset) == 0)
            first = double(offset.value / step - ownOffset.value / step);
    }
    A_Time duration = {0, 1}, inPoint = {0, 1};
    err = items->AEGP_GetItemDuration(item, &duration);
    host->setError(err);
    if (err != 0) return 0;
    // The preset of 0 over 1 remains if there is no own layer, so the in point then adds nothing.
    if (ownLayer) layers->AEGP_GetLayerInPoint(ownLayer, AEGP_LTimeMode_LayerTime, &inPoint);
    const double scale = double(in->time_scale);
    // A scale of zero is replaced by one, as it is used as a divisor.
    const double durationScale = duration.scale ? double(duration.scale) : 1.0;
    const double inScale = inPoint.scale ? double(inPoint.scale) : 1.0;
    // Converts both times to the effect's time scale and takes off one step so that the last frame
    // is inclusive. Five seconds at a scale of 2400 and a step of 100 give 12000 - 100 = 11900, so
    // last is first + 119, which makes 120 frames. An in point of one second adds 24 more.
    const std::int64_t span = std::int64_t(double(duration.value) * scale / durationScale +
                                           double(inPoint.value) * scale / inScale - step);
    last = first + std::floor(double(span) / double(step));
    return 2;
}

}  // namespace AfterEffects
}  // namespace Halden
