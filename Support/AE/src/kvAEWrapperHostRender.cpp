// The host object's render support: its host clips, the smart pre-render
// with its layer checkouts, the checkout of their pixels at smart render,
// the render itself and the output's pixel format.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kvAEClip.h"
#include "kvAEHaldenFunctions.h"
#include "kvAESuite.h"
#include "kvAEWrapperHost.h"
#include "kvWrapperEffect.h"

namespace Halden {
namespace AfterEffects {

namespace {
const char* const kSource = "Support/AE/src/kvAEWrapperHost";

// Drops the fraction, so 10.8 becomes 10. The value must fit in 32 bits, as the conversion is
// undefined otherwise.
std::int32_t down(double v) {
    return std::int32_t(v);
}
// Adds one only if a fraction was lost: 10.2 becomes 11 and 10.0 stays 10.
std::int32_t up(double v) {
    const std::int32_t d = std::int32_t(v);
    return double(d) != v ? d + 1 : d;
}

// Inverted rectangles count as empty too, which covers an intersection of two that do not meet.
bool emptyRect(const PF_LRect& r) {
    return r.left >= r.right || r.top >= r.bottom;
}
void unionLRect(const PF_LRect& source, PF_LRect& destination) {
    // An empty destination is replaced and not merged; otherwise a zeroed rectangle would stretch
    // a union with 100 to 200 back to 0.
    if (emptyRect(destination)) {
        destination = source;
    } else if (!emptyRect(source)) {
        destination.left = std::min(destination.left, source.left);
        destination.top = std::min(destination.top, source.top);
        destination.right = std::max(destination.right, source.right);
        destination.bottom = std::max(destination.bottom, source.bottom);
    }
}
}  // namespace

// ---- Host clips -------------------------------------------------------------

void Host::createHostClips() {
    // Needs the effect and the name table in indices to be filled first. The output clip gets
    // index -1, and the loops over input layers below skip it by testing for a negative index.
    outputClip = auto_ref<Wrapper::Clip>(new Wrapper::Clip(effect.get(), "Output"));
    outputClip->planes = effect->getProducedPlanes();
    outputClip->optional = false;
    outputClip->tiles = false;
    outputClip->temporalAccess = 0;
    addClip(new Clip(-1, outputClip, this, 0));
    for (std::int32_t i = 0; i < effect->getNumClips(); ++i) {
        auto_ref<Wrapper::Clip> c = effect->getClip(i, false);
        if (!c || !c->isValid()) continue;
        auto found = indices.find(c->name);
        // A valid clip without a host parameter ends the setup with an exception, after the clips
        // before it were already added.
        if (found == indices.end())
            throw Exceptions::Param::ParamUndefined("unknown()", kSource, __LINE__, c->name);
        addClip(new Clip(found->second, c, this, 0));
    }
}

void Host::addClip(Clip* clip) {
    clips.push_back(clip);
    // The vector keeps the order of creation and the map serves lookups by name. With a repeated
    // name, emplace keeps the first clip while the vector holds both.
    clipsByName.emplace(clip->name(), clip);
}

Clip* Host::findClip(const std::string& name) const {
    auto it = clipsByName.find(name);
    return it == clipsByName.end() ? nullptr : it->second;
}

ClipI* Host::getClip(const std::string& name) {
    return findClip(name);
}

bool Host::hasClip(const std::string& name) {
    return findClip(name) != nullptr;
}

void Host::addValueRange(const std::string&, double a, double b) {
    // The clip name is dropped, as ranges are gathered for one clip at a time in
    // checkoutLayerFrames.
    addValueRange(a, b);
}

bool Host::requestFrames(const std::string& clipName) {
    return effect->requestFrames(clipName);
}

// ---- Checkout map -----------------------------------------------------------

void Host::storeLayerCheckout(const std::string& clipName, std::int32_t id, double time) {
    // Ids are filed by current frame, clip name and layer time. The pre-render stores them, the
    // smart render finds them under the same current frame, and render removes them; storing the
    // same time again replaces the id.
    layerCheckouts[getCurrentFrame()][clipName][time] = id;
}

std::int32_t Host::findCheckoutId(const std::string& clipName, double time) {
    // Lookups use find at each level so that a miss answers -1 without adding empty entries. The
    // time must match the stored number exactly.
    auto frame = layerCheckouts.find(getCurrentFrame());
    if (frame == layerCheckouts.end()) return -1;
    auto clip = frame->second.find(clipName);
    if (clip == frame->second.end()) return -1;
    auto entry = clip->second.find(time);
    return entry == clip->second.end() ? -1 : entry->second;
}

std::int32_t Host::firstLayerCheckout(const std::string& clipName, double& time) {
    auto frame = layerCheckouts.find(getCurrentFrame());
    if (frame == layerCheckouts.end()) return -1;
    auto clip = frame->second.find(clipName);
    if (clip == frame->second.end() || clip->second.empty()) return -1;
    // Set only when an id is found; on a miss the caller's time is unchanged.
    time = clip->second.begin()->first;
    return clip->second.begin()->second;
}

// Finds the first id from start upward that no stored checkout uses, across frames and clips.
// After a clash the whole map is scanned again, since the raised number may equal an entry already
// passed: with 3 and 2 stored in that order, a start of 2 goes to 3, then to 4.
std::int32_t Host::nextFreeCheckoutId(std::int32_t start) const {
    std::int32_t candidate = start;
    for (bool again = true; again;) {
        again = false;
        for (const auto& frame : layerCheckouts)
            for (const auto& clip : frame.second)
                for (const auto& entry : clip.second)
                    if (entry.second == candidate) {
                        ++candidate;
                        again = true;
                    }
    }
    return candidate;
}

// ---- Smart pre-render ---------------------------------------------------------

bool Host::collectRegions(const GmBox2& requestBox, double frame,
                          std::map<std::string, GmBox2>& regions) {
    for (Clip* c : clips) {
        if (c->layerIndex() < 0 || !c->isConnected()) continue;
        // The caller turns this false into PF_Interrupt_CANCEL.
        if (isInterrupted()) return false;
        GmBox2 region;
        if (effect->supportsTiles && c->frameworkClip()->tiles) {
            // With tiles supported on both sides the effect may name a smaller region; if it names
            // none, the request itself is used.
            if (!effect->getRegionOfInterest(c->name(), requestBox, region)) region = requestBox;
        } else {
            // A clip without tiles may be read anywhere, so its full region of definition is asked
            // for.
            region = c->getRegionOfDefinition(-1, frame);
        }
        regions[c->name()] = region;
    }
    return true;
}

// Gives a clip and the clip that falls back on it one common region when the mask choice is 1 to
// 4, so both are checked out over the same area. Regions running from x 0 to 100 and from 50 to
// 200 both become 0 to 200.
bool Host::shareMaskRegions(const GmBox2& requestBox, std::map<std::string, GmBox2>& regions) {
    for (Clip* c : clips) {
        if (c->layerIndex() < 0 || !c->isConnected()) continue;
        if (isInterrupted()) return false;
        for (Clip* d : clips) {
            // A negative choice is treated as 0 and therefore shares nothing.
            const std::int32_t choice = d->maskChoice() < 0 ? 0 : d->maskChoice();
            if (d->layerIndex() < 0 || !d->fallbackClip() ||
                d->fallbackClip()->name() != c->name() || choice < 1 || choice > 4)
                continue;
            auto ra = regions.find(c->name());
            auto rb = regions.find(d->name());
            if (ra == regions.end() && rb == regions.end()) continue;
            // A clip with no region yet is stood in for by the request box.
            const GmBox2 a = ra == regions.end() ? requestBox : ra->second;
            const GmBox2 b = rb == regions.end() ? requestBox : rb->second;
            const GmBox2 u(std::min(a.x0, b.x0), std::max(a.x1, b.x1), std::min(a.y0, b.y0),
                           std::max(a.y1, b.y1));
            auto differs = [](const GmBox2& p, const GmBox2& q) {
                return p.x0 != q.x0 || p.x1 != q.x1 || p.y0 != q.y0 || p.y1 != q.y1;
            };
            // Written only where the union differs, so a clip without an entry gets none if the
            // request box already equals the union.
            if (differs(u, b)) regions[d->name()] = u;
            if (differs(u, a)) regions[c->name()] = u;
        }
    }
    return true;
}

PF_RenderRequest Host::layerRequestFor(Wrapper::Clip& fc, const std::string& name,
                                       const GmBox2& region, double frame,
                                       const PF_RenderRequest& request) {
    // The request is rounded outward to whole pixels so that no partly covered pixel is lost: 10.2
    // to 50.3 becomes 10 to 51.
    const std::int32_t left = down(effect->toRenderScaleX(region.x0));
    const std::int32_t top = down(effect->toRenderScaleY(region.y0));
    const std::int32_t right = up(effect->toRenderScaleX(region.x1));
    const std::int32_t bottom = up(effect->toRenderScaleY(region.y1));
    const GmBox2 rod = fc.getRegionOfDefinition(-1, frame);
    const GmVec2 s0 = effect->toRenderScaleXY(GmVec2(rod.x0, rod.y0));
    const GmVec2 s1 = effect->toRenderScaleXY(GmVec2(rod.x1, rod.y1));
    const std::int32_t srcL = down(s0.x), srcT = down(s0.y), srcR = up(s1.x), srcB = up(s1.y);
    std::int32_t xMethod = fc.xEdge, yMethod = fc.xEdge;
    if (hasParam(name + "XMethod")) {
        xMethod = getIntParam(name + "XMethod", frame);
        yMethod = getIntParam(name + "YMethod", frame);
    }
    // Fractions of the source in the order left, right, bottom, top; the initial values leave it
    // uncropped.
    double crop[4] = {0.0, 1.0, 0.0, 1.0};
    if (hasParam(name + "CropL")) {
        crop[0] = getDoubleParam(name + "CropL", frame);
        crop[1] = getDoubleParam(name + "CropR", frame);
        crop[2] = getDoubleParam(name + "CropB", frame);
        crop[3] = getDoubleParam(name + "CropT", frame);
    }
    const std::int32_t w = srcR - srcL, h = srcB - srcT;
    KvTexIndexer source;
    source.x.size = w;
    source.y.size = h;
    source.x.edgeMode = xMethod;
    source.y.edgeMode = yMethod;
    source.setOrigin(srcL, srcT);
    KvTexIndexer cropped(source);
    // The arguments go left, bottom, right, top, unlike the array's order. With a width of 1000,
    // CropL 0.1 and CropR 0.9 are passed as 100 and 900.
    cropped.crop(down(crop[0] * w), down(crop[2] * h), down(w * crop[1]), down(h * crop[3]));

    // The whole source is the starting answer and is narrowed below only where a range can be
    // worked out.
    std::int32_t x0 = srcL, x1 = srcR, y0 = srcT, y1 = srcB;
    const bool reflectOrWrap = xMethod == 2 || xMethod == 3 || yMethod == 2 || yMethod == 3;
    // With edge mode 2 or 3 and a request wholly outside the source, no single range is derived
    // and the whole source is requested.
    const bool touches = srcL <= right && srcR >= left && srcT <= bottom && srcB >= top;
    if (!reflectOrWrap || touches) {
        int l = left, t = top, r = right, b = bottom;
        if (l != r && t != b) {
            // clipRange is given coordinates relative to the cropped area's origin, so the origin
            // is taken off first and added back after.
            l -= cropped.x.origin;
            r -= cropped.x.origin;
            t -= cropped.y.origin;
            b -= cropped.y.origin;
            // An axis cropped to no size is left unclipped and keeps the requested range.
            if (cropped.x.size > 0) cropped.x.clipRange(&l, &r);
            if (cropped.y.size > 0) cropped.y.clipRange(&t, &b);
            l += cropped.x.origin;
            r += cropped.x.origin;
            t += cropped.y.origin;
            b += cropped.y.origin;
        }
        // The new range counts only if it still covers the request. For a request of 10 to 50, a
        // result of 20 to 50 is dropped and that axis keeps the full source extent.
        if (l <= left && r >= right) {
            x0 = l;
            x1 = r;
        }
        if (t <= top && b >= bottom) {
            y0 = t;
            y1 = b;
        }
    }
    // The corners go to full size and back before the outward rounding, so float error may widen
    // the rectangle by a pixel.
    const GmVec2 c0 = effect->toRenderScaleXY(
        GmVec2(float(effect->fromRenderScaleX(x0)), float(effect->fromRenderScaleY(y0))));
    const GmVec2 c1 = effect->toRenderScaleXY(
        GmVec2(float(effect->fromRenderScaleX(x1)), float(effect->fromRenderScaleY(y1))));
    // Copying the host's request carries over its other settings; only the rectangle is the
    // layer's own.
    PF_RenderRequest layerRequest = request;
    layerRequest.rect.left = down(c0.x);
    layerRequest.rect.top = down(c0.y);
    layerRequest.rect.right = up(c1.x);
    layerRequest.rect.bottom = up(c1.y);
    return layerRequest;
}

void Host::checkoutLayerFrames(PF_PreRenderExtra& extra, const Wrapper::Clip& fc,
                               const std::string& name, const PF_RenderRequest& layerRequest,
                               bool sharesResult, double frame, std::int32_t& running) {
    PF_InData* in = inData();
    const PF_RenderRequest& request = extra.input->output_request;
    // Cleared for each layer, because requestFrames leaves its answer here and ranges from the
    // layer before would be used again.
    valueRanges.clear();
    std::vector<double> frames;
    if (!requestFrames(name)) {
        frames.push_back(frame);
    } else {
        // Ranges are stored as pairs with both ends included: 3 and 5.5 give frames 3, 4 and 5. A
        // last value without a partner is ignored.
        for (std::size_t k = 0; k + 1 < valueRanges.size(); k += 2)
            for (double f = valueRanges[k]; f <= valueRanges[k + 1]; f += 1.0) frames.push_back(f);
    }
    for (double f : frames) {
        const std::int32_t index = paramIndex(name);
        // -100 is how paramIndex reports an unknown name when it is called without the second
        // argument.
        if (index == -100)
            throw Exceptions::Param::ParamUndefined("unknown()", kSource, __LINE__, name);
        const std::int32_t id = nextFreeCheckoutId(running);
        PF_CheckoutResult result;
        // If the callback is absent or fails, the rectangles stay zero and unionLRect treats them
        // as empty.
        std::memset(&result, 0, sizeof result);
        PF_Err err = PF_Err_BAD_CALLBACK_PARAM;
        if (extra.cb->checkout_layer)
            err = extra.cb->checkout_layer(in->effect_ref, index, id, &layerRequest,
                                           down(double(in->time_step) * f), in->time_step,
                                           in->time_scale, &result);
        setError(err);
        storeLayerCheckout(name, id, f);
        // Only source clips, or the sole layer when there is just one, decide what area the effect
        // can deliver. The result is cut to the request first, while the maximum result is joined
        // uncut.
        if (fc.isSourceClip || sharesResult) {
            PF_LRect part = result.result_rect;
            part.left = std::max(part.left, request.rect.left);
            part.top = std::max(part.top, request.rect.top);
            part.right = std::min(part.right, request.rect.right);
            part.bottom = std::min(part.bottom, request.rect.bottom);
            unionLRect(part, extra.output->result_rect);
            unionLRect(result.max_result_rect, extra.output->max_result_rect);
        }
        if (errorCode != 0) break;
        // Starting the next search past this id keeps ids distinct across frames and layers.
        running = id + 1;
    }
}

// Tells the host which layer pixels the render will need. It works out a region per clip, aligns
// those of masks, then checks out each layer at the frames the effect asks for. An interruption
// returns PF_Interrupt_CANCEL at once; other failures are collected in errorCode.
PF_Err Host::preRender() {
    auto* extra = static_cast<PF_PreRenderExtra*>(this->extra());
    PF_InData* in = inData();
    if (!extra || !extra->input || !extra->output || !extra->cb || !in) {
        setError(PF_Err_BAD_CALLBACK_PARAM);
        return errorCode;
    }
    PF_RenderRequest& request = extra->input->output_request;
    // The request is in render-scaled pixels, the regions full size like the
    // regions of definition: the checkout rectangle below scales them back.
    const GmVec2 r0 =
        effect->fromRenderScaleXY(GmVec2(float(request.rect.left), float(request.rect.top)));
    const GmVec2 r1 =
        effect->fromRenderScaleXY(GmVec2(float(request.rect.right), float(request.rect.bottom)));
    const GmBox2 requestBox(r0.x, r1.x, r0.y, r1.y);
    // Drops ids left by an earlier pre-render of the same frame that was never rendered, so the
    // smart render cannot find outdated ones.
    eraseLayerCheckouts(getCurrentFrame());
    const double frame = getCurrentFrame();
    std::map<std::string, GmBox2> regions;
    if (!collectRegions(requestBox, frame, regions)) return PF_Interrupt_CANCEL;
    if (!shareMaskRegions(requestBox, regions)) return PF_Interrupt_CANCEL;

    std::int32_t running = 0;
    for (const auto& entry : regions) {
        const std::string& name = entry.first;
        auto_ref<Wrapper::Clip> fc = effect->getClip(name, false);
        if (!fc || !fc->isConnected()) continue;
        if (isInterrupted()) return PF_Interrupt_CANCEL;
        const PF_RenderRequest layerRequest =
            layerRequestFor(*fc, name, entry.second, frame, request);
        // One region in the map means one input layer, whose result then also shapes the output.
        checkoutLayerFrames(*extra, *fc, name, layerRequest, regions.size() == 1, frame, running);
    }
    extra->output->solid = false;
    if (errorCode == 0 && request.preserve_rgb_of_zero_alpha)
        request.channel_mask |= PF_ChannelMask_ALPHA;
    return errorCode;
}

// ---- Smart render -------------------------------------------------------------

PF_Err Host::checkoutRenderLayers() {
    auto* extra = static_cast<PF_SmartRenderExtra*>(this->extra());
    PF_InData* in = inData();
    if (!extra || !extra->cb || !in) {
        setError(PF_Err_BAD_CALLBACK_PARAM);
        return errorCode;
    }
    for (Clip* c : clips) {
        if (c->layerIndex() < 0 || !c->isConnected()) continue;
        std::int32_t id = findCheckoutId(c->name(), getCurrentFrame());
        if (id < 0) {
            // The effect may have asked for other frames only, so the first stored checkout of
            // this clip is used when the current frame has none.
            double time = 0.0;
            id = firstLayerCheckout(c->name(), time);
        }
        // A layer that was not checked out in the pre-render has no id to fetch pixels by.
        if (id < 0) continue;
        PF_LayerDef* world = nullptr;
        const PF_Err err = extra->cb->checkout_layer_pixels
                               ? extra->cb->checkout_layer_pixels(in->effect_ref, id, &world)
                               : PF_Err_BAD_CALLBACK_PARAM;
        // An error recorded earlier is kept, and it stops the loop just as a new one does.
        if (errorCode == 0) setError(err);
        if (errorCode != 0) {
            if (isInterrupted()) {
                // After a cancel, the frames noted for rendering again are dropped and the
                // analysis state goes back to 0.
                rerenderFrames.clear();
                effect->setAnalysisState(0);
            }
            return errorCode;
        }
    }
    // The output is placed in the current call's record, after the input layers have been
    // obtained.
    Zeitgeist* z = currentZeitgeist();
    const PF_Err err = extra->cb->checkout_output
                           ? extra->cb->checkout_output(in->effect_ref, &z->output)
                           : PF_Err_BAD_CALLBACK_PARAM;
    setError(err);
    return errorCode;
}

PF_Err Host::render(PixelFormat format) {
    // A cancel left from the last render would otherwise end this one; Progress::report writes
    // these two fields.
    interruptor.state = 0;
    interruptor.argument = 0;
    effect->render(format);
    // The ids are of no use once the frame is done. If the effect throws, this line is skipped and
    // preRender clears the frame's entries next time.
    eraseLayerCheckouts(getCurrentFrame());
    if (interruptor.argument == 10000 || isInterrupted()) setError(PF_Interrupt_CANCEL);
    return errorCode;
}

PixelFormat Host::getBitDepth() {
    std::int32_t depth = 0;
    if (PF_WorldSuite2* world = Suite<PF_WorldSuite2>::acquire(false)) {
        PF_PixelFormat format = PF_PixelFormat_INVALID;
        const PF_LayerDef* out = output();
        // Without an output or the function, the format stays PF_PixelFormat_INVALID and
        // depthOfFormat decides what that means.
        if (out && world->PF_GetPixelFormat) setError(world->PF_GetPixelFormat(out, &format));
        depth = Clip::depthOfFormat(format);
    }
    return Wrapper::makePixelFormat(2, depth);
}

PixelFormat Host::getOutputPixelFormat() {
    return getBitDepth();
}

PlaneMask Host::getRenderPlanes() {
    throw Exceptions::IncorrectUsage("unknown()", kSource, __LINE__,
                                     "getRenderPlanes called on a non-multiplane host!");
}

bool Host::fetchOutputImage(KvTexIndexer& texture, std::int32_t planes) {
    // Finds the clip that createHostClips registered under this name; before that call the answer
    // is false.
    ClipI* out = getClip("Output");
    return out ? out->fetchImage(texture, planes, -1, nullptr, getCurrentFrame()) : false;
}

// Works out the frames where the composition's work area and the layer overlap, in the layer's
// time. It returns 2 if the range holds more than one frame and 0 otherwise; a range of a single
// frame also returns 0, with first and last filled in.
std::int32_t Host::getLayerFrameRange(double& first, double& last) {
    PF_InData* in = inData();
    if (!in) return 0;
    const double lts = in->local_time_step;
    first = 0.0;
    // The fallback is the full length: a total_time of 100 with a step of 1 ends at frame 99. A
    // step of 0 gives -1, an empty range.
    last = lts != 0.0 ? std::floor(double(in->total_time) / std::abs(lts)) - 1.0 : -1.0;
    auto* layers = Suite<AEGP_LayerSuite11>::acquire(false);
    auto* comps = Suite<AEGP_CompSuite15>::acquire(false);
    auto* pfi = Suite<AEGP_PFInterfaceSuite1>::acquire(false);
    if (!layers || !comps || !pfi || lts == 0.0) return 0;
    AEGP_LayerH layer = nullptr;
    AEGP_CompH comp = nullptr;
    pfi->AEGP_GetEffectLayer(in->effect_ref, &layer);
    if (layer) layers->AEGP_GetLayerParentComp(layer, &comp);
    if (!layer || !comp) return 0;
    // Zero times with a scale of 1 let a call that fills nothing count as 0 in the sums below.
    A_Time w0 = {0, 1}, offset = {0, 1}, inPoint = {0, 1}, w1 = {0, 1}, duration = {0, 1};
    setError(comps->AEGP_GetCompWorkAreaStart(comp, &w0));
    setError(layers->AEGP_GetLayerOffset(layer, &offset));
    setError(layers->AEGP_GetLayerInPoint(layer, AEGP_LTimeMode_LayerTime, &inPoint));
    setError(comps->AEGP_GetCompWorkAreaDuration(comp, &w1));
    setError(layers->AEGP_GetLayerDuration(layer, AEGP_LTimeMode_LayerTime, &duration));
    const double scale = in->time_scale;
    // Brings times with differing scales to the effect's own: 2/1 seconds at a time_scale of 30
    // becomes 60. A zero scale gives 0 and avoids the division.
    auto units = [scale](const A_Time& t) {
        return t.scale ? double(t.value) * scale / double(t.scale) : 0.0;
    };
    // The layer's offset is subtracted to turn composition time into layer time: at scale 30, a
    // work area starting at 0 with an offset of 2 seconds gives -60.
    const std::int32_t a = std::int32_t(units(w0) - units(offset));
    const std::int32_t b = std::int32_t(units(inPoint));
    // One step is taken off so that the end is the start of the last frame: a work area of 300
    // units with a step of 1 and an offset of 60 ends at 239.
    const std::int32_t c = std::int32_t(units(w0) + units(w1) - lts - units(offset));
    const std::int32_t d = std::int32_t(units(duration) + units(inPoint) - lts);
    // The later start and the earlier end bound the overlap. With starts -60 and 0, ends 239 and
    // 149 and a step of 1, the range is 0 to 149.
    first = std::ceil(double(std::max(a, b)) / lts);
    last = std::floor(double(std::min(c, d)) / lts);
    return last > first ? 2 : 0;
}

}  // namespace AfterEffects
}  // namespace Halden
