// Smart pre-render and render with layer checkouts, and the legacy render.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kvHost.h"

namespace Halden::StandIn {

// Shared by the callbacks below: finds the layer a parameter index stands for, converts times to
// the comp's scale and reaches the output world of the running render.
struct RenderAccess {
    // Index 0 is the layer the effect sits on. Any other index must be a layer parameter, whose
    // value at the given time names a layer by id; an id of 0 means none is chosen.
    static Layer* layerOf(Host& h, EffectInstance& e, int index, int32_t time) {
        if (index == 0) return e.layer;
        if (index < 0 || index >= int(e.streams.size())) return nullptr;
        if (h.params()[index].def.param_type != PF_Param_LAYER) return nullptr;
        Value v = e.streams[index].at(time);
        return v.layerId ? h.project().layerById(v.layerId) : nullptr;
    }
    // A scale of 0 is taken as the comp's own. Time 10 at scale 24 in a comp of scale 24000
    // becomes 10000. The product is formed in double, since it could overflow 32 bits.
    static int32_t toS(const EffectInstance& e, int32_t time, uint32_t scale) {
        uint32_t S = e.layer->comp->timeScale;
        return scale == 0 || scale == S ? time : hostTime(double(time) * S / scale);
    }
    static World* output(Host& h) { return h.output_.get(); }
};

namespace {

// First half of a layer checkout, called during pre-render: it answers with sizes and records the
// request, but makes no pixels. A layer parameter with no layer chosen still succeeds, with empty
// rectangles.
PF_Err checkoutLayer(PF_ProgPtr ref, int32_t index, int32_t id, const PF_RenderRequest* req,
                     int32_t time, int32_t step, uint32_t scale, PF_CheckoutResult* result) {
    Host* h = Host::current("checkout_layer");
    if (!h) return PF_Err_INVALID_CALLBACK;
    std::string args = std::to_string(index) + " id " + std::to_string(id) + " at " +
                       std::to_string(time) + "/" + std::to_string(scale);
    // Injected errors come before the argument checks, so they are returned whatever the effect
    // passed.
    if (PF_Err e = h->inject("checkout_layer")) {
        h->logCall("checkout_layer", args, e);
        return e;
    }
    EffectInstance* e = h->instanceFor(ref);
    if (!e || !req || !result || index < 0 || index >= int(h->params().size()) ||
        h->params()[index].def.param_type != PF_Param_LAYER) {
        h->logCall("checkout_layer", args, PF_Err_BAD_CALLBACK_PARAM);
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    int32_t t = RenderAccess::toS(*e, time, scale);
    Layer* l = RenderAccess::layerOf(*h, *e, index, t);
    std::memset(result, 0, sizeof *result);
    if (l) {
        int w, hh;
        h->renderScaledSize(*l, w, hh);
        PF_LRect bounds = {0, 0, w, hh};
        result->max_result_rect = bounds;
        // The request is cropped to the layer: asking for -10 to 50 across a layer 40 wide gives 0
        // to 40.
        result->result_rect = {std::max(req->rect.left, 0), std::max(req->rect.top, 0),
                               std::min(req->rect.right, w), std::min(req->rect.bottom, hh)};
        result->par = h->config().pixelAspect;
    }
    LayerRequest r;
    r.index = index;
    r.id = id;
    r.time = t;
    r.timeStep = step;
    r.timeScale = scale;
    r.rect = req->rect;
    // A reused id replaces its earlier request, so the later lookup by id has a single match.
    h->requests_.erase(std::remove_if(h->requests_.begin(), h->requests_.end(),
                                      [&](const LayerRequest& q) { return q.id == id; }),
                       h->requests_.end());
    h->requests_.push_back(r);
    h->logCall("checkout_layer", args, 0);
    return 0;
}

// Second half of the checkout: the id must have been recorded by checkoutLayer, which also fixed
// the layer index and time. A request without a layer succeeds and leaves the pixels null.
PF_Err checkoutLayerPixels(PF_ProgPtr ref, int32_t id, PF_LayerDef** pixels) {
    Host* h = Host::current("checkout_layer_pixels");
    if (!h) return PF_Err_INVALID_CALLBACK;
    if (PF_Err e = h->inject("checkout_layer_pixels")) {
        h->logCall("checkout_layer_pixels", std::to_string(id), e);
        return e;
    }
    EffectInstance* e = h->instanceFor(ref);
    auto it = std::find_if(h->requests_.begin(), h->requests_.end(),
                           [&](const LayerRequest& q) { return q.id == id; });
    if (!e || !pixels || it == h->requests_.end()) {
        if (CallFrame* f = Host::currentFrame())
            f->record->findings.push_back("checkout_layer_pixels of an id not checked out: " +
                                          std::to_string(id));
        h->logCall("checkout_layer_pixels", std::to_string(id), PF_Err_BAD_CALLBACK_PARAM);
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The stored time is already in the comp's scale, so it must not be converted again.
    Layer* l = RenderAccess::layerOf(*h, *e, it->index, it->time);
    *pixels = nullptr;
    if (l) {
        int w, hh;
        h->renderScaledSize(*l, w, hh);
        // The world covers the whole scaled layer, not just the rectangle that was requested.
        World* world = h->newWorld(w, hh);
        if (!world) {
            h->logCall("checkout_layer_pixels", std::to_string(id), PF_Err_OUT_OF_MEMORY);
            return PF_Err_OUT_OF_MEMORY;
        }
        // Moves the time from the effect's layer to the other one by way of comp time. With time
        // 10, effect layer offset 5 and other offset 3, the result is 12; for the effect's own
        // layer the offsets cancel out.
        h->fillLayerWorld(*world, l, it->time - l->offset + e->layer->offset);
        *pixels = &world->def;
    }
    it->fetched = true;
    h->logCall("checkout_layer_pixels", std::to_string(id), 0);
    return 0;
}

// The output world is created after pre-render has returned, because its size depends on that
// answer. A call before then finds no world and is refused.
PF_Err checkoutOutput(PF_ProgPtr, PF_LayerDef** out) {
    Host* h = Host::current("checkout_output");
    if (!h) return PF_Err_INVALID_CALLBACK;
    World* w = RenderAccess::output(*h);
    if (!out || !w) return PF_Err_BAD_CALLBACK_PARAM;
    *out = &w->def;
    h->logCall("checkout_output", "", 0);
    return 0;
}

}  // namespace

// A layer without a source takes its comp's size. A width of 1920 at 1/2 gives 960; if either
// denominator is zero, both dimensions stay at full size.
void Host::renderScaledSize(const Layer& l, int& w, int& h) const {
    w = l.source ? l.source->width : l.comp->item->width;
    h = l.source ? l.source->height : l.comp->item->height;
    const HostConfig& c = config_;
    if (c.downsampleX.den && c.downsampleY.den) {
        w = int(std::lround(double(w) * c.downsampleX.num / c.downsampleX.den));
        h = int(std::lround(double(h) * c.downsampleY.num / c.downsampleY.den));
    }
}

// Runs one frame in two commands: pre-render collects the layer requests and the result rectangle,
// then render fetches pixels by request id. Requests are cleared first so that ids from an earlier
// frame can't match.
PF_Err Host::renderSmart(EffectInstance& e) {
    requests_.clear();
    const Layer& l = *e.layer;
    int w = l.source ? l.source->width : l.comp->item->width;
    int h = l.source ? l.source->height : l.comp->item->height;
    // The request is in render-scaled pixels.
    int rw = int(std::lround(double(w) * config_.downsampleX.num / config_.downsampleX.den));
    int rh = int(std::lround(double(h) * config_.downsampleY.num / config_.downsampleY.den));
    PF_PreRenderInput input;
    std::memset(&input, 0, sizeof input);
    input.output_request.rect = {0, 0, rw, rh};
    input.output_request.channel_mask =
        PF_ChannelMask_ALPHA | PF_ChannelMask_RED | PF_ChannelMask_GREEN | PF_ChannelMask_BLUE;
    input.bitdepth = static_cast<int16_t>(config_.depth);
    PF_PreRenderOutput output;
    std::memset(&output, 0, sizeof output);
    PF_PreRenderCallbacks cb = {checkoutLayer};
    PF_PreRenderExtra pre = {&input, &output, &cb};
    PF_Err r = send(&e, PF_Cmd_SMART_PRE_RENDER, &pre, false);
    // Leaving here keeps lastOutput_ as it was, so it still holds the previous frame's world.
    if (r) return r;
    PF_LRect out = output.result_rect;
    // An empty or inverted result rectangle falls back to the full requested size, so the world
    // has usable dimensions.
    int ow = out.right > out.left ? out.right - out.left : rw;
    int oh = out.bottom > out.top ? out.bottom - out.top : rh;
    output_ = makeWorld(ow, oh, config_.depth);
    if (!output_) return PF_Err_OUT_OF_MEMORY;
    output_->def.extent_hint = {0, 0, ow, oh};
    PF_SmartRenderInput sin;
    std::memset(&sin, 0, sizeof sin);
    sin.output_request = input.output_request;
    sin.bitdepth = input.bitdepth;
    PF_SmartRenderCallbacks scb = {checkoutLayerPixels, checkoutOutput};
    PF_SmartRenderExtra smart = {&sin, &scb};
    r = send(&e, PF_Cmd_SMART_RENDER, &smart, false);
    // The frame's checkouts were released with the call's worlds.
    lastOutput_ = std::move(output_);
    // The output has been kept even if the render failed, so callers must go by this result and
    // not by the presence of a world.
    return r;
}

// The older path is one command with the output passed in directly, without a pre-render or smart
// callbacks.
PF_Err Host::renderLegacy(EffectInstance& e) {
    requests_.clear();
    int w, h;
    renderScaledSize(*e.layer, w, h);
    // Float worlds are not possible on this path; every world of the call
    // (input and output) has the same depth.
    int depth = config_.depth;
    // The shared setting is lowered for the duration of the call so that other worlds made
    // meanwhile match the output: 32 becomes 16, while 8 stays 8. Every way out has to restore it,
    // or later smart renders would lose float depth.
    config_.depth = std::min(depth, 16);
    output_ = makeWorld(w, h, config_.depth);
    if (!output_) {
        config_.depth = depth;
        return PF_Err_OUT_OF_MEMORY;
    }
    PF_Err r = send(&e, PF_Cmd_RENDER, nullptr, true, &output_->def);
    config_.depth = depth;
    lastOutput_ = std::move(output_);
    return r;
}

}  // namespace Halden::StandIn
