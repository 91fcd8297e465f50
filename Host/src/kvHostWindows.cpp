// Windows, events and drawing: the composition, layer and effect-controls
// windows as contexts with a canvas and a viewer transform.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kvHost.h"

namespace Halden::StandIn {

// ---- canvas ----

void Canvas::resize(int w, int h, const uint8_t background[4]) {
    // Earlier pixels are not kept, since the loop writes the background over every one. The size_t
    // cast comes first so that w * h * 4 is not worked out in int.
    width = w;
    height = h;
    rgba.resize(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) std::memcpy(&rgba[i], background, 4);
}

namespace {

// Straight-alpha "over" on one RGBA pixel. White at alpha 0.5 on a byte of 51 gives 0.5 + 0.2 *
// 0.5 = 0.6, stored as 153. The fourth byte takes its own formula, which keeps an opaque
// destination opaque: a + 1 * (1 - a) = 1.
void blend(uint8_t* dst, float r, float g, float b, float a) {
    a = std::clamp(a, 0.0f, 1.0f);
    float src[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        float d = dst[i] / 255.0f;
        dst[i] = static_cast<uint8_t>(
            std::lround(std::clamp(src[i] * a + d * (1 - a), 0.0f, 1.0f) * 255));
    }
    float da = dst[3] / 255.0f;
    dst[3] = static_cast<uint8_t>(std::lround((a + da * (1 - a)) * 255));
}

}  // namespace

// A pixel the rectangle only partly touches is painted in full: left 10.4 and width 5.2 cover
// columns 10 to 15. The range is clipped to the canvas, and an empty one returns before any pixel
// address is formed.
void Canvas::paintRect(const DRAWBOT_ColorRGBA& c, const DRAWBOT_RectF32& r) {
    int x0 = std::max(0, int(std::floor(r.left))), y0 = std::max(0, int(std::floor(r.top)));
    int x1 = std::min(width, int(std::ceil(r.left + r.width)));
    int y1 = std::min(height, int(std::ceil(r.top + r.height)));
    if (x0 >= x1 || y0 >= y1) return;
    // One colour over the whole rectangle: each byte's blend depends on that
    // byte alone, so the blend of every value is worked out once and looked
    // up (a window-sized fill on every redraw).
    uint8_t table[4][256];
    for (int v = 0; v < 256; ++v) {
        // With v in all four bytes, one blend call fills the entry for v in all four rows. The
        // rows differ because each channel has its own source value, and alpha its own formula.
        uint8_t pixel[4] = {uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(v)};
        blend(pixel, c.red, c.green, c.blue, c.alpha);
        for (int i = 0; i < 4; ++i) table[i][v] = pixel[i];
    }
    for (int y = y0; y < y1; ++y) {
        uint8_t* p = &rgba[(std::size_t(y) * width + x0) * 4];
        for (int x = x0; x < x1; ++x, p += 4)
            for (int i = 0; i < 4; ++i) p[i] = table[i][p[i]];
    }
}

// The position is rounded to whole canvas pixels, so the image is never resampled, and pixels that
// fall outside are skipped one by one. Pixels are four bytes wide; any layout other than straight
// BGRA is read as A, R, G, B.
void Canvas::drawImage(const uint8_t* pixels, int w, int h, int rowBytes,
                       DRAWBOT_PixelLayout layout, float fx, float fy, float opacity) {
    int ox = int(std::lround(fx)), oy = int(std::lround(fy));
    for (int y = 0; y < h; ++y) {
        int cy = oy + y;
        if (cy < 0 || cy >= height) continue;
        for (int x = 0; x < w; ++x) {
            int cx = ox + x;
            if (cx < 0 || cx >= width) continue;
            const uint8_t* p = pixels + std::ptrdiff_t(y) * rowBytes + x * 4;
            // A transparent pixel leaves the canvas as it is (every byte
            // comes back from its blend unchanged); an overlay is mostly
            // transparent.
            if (p[layout == kDRAWBOT_PixelLayout_32BGRA_Straight ? 3 : 0] == 0) continue;
            float a, r, g, b;
            if (layout == kDRAWBOT_PixelLayout_32BGRA_Straight)
                b = p[0] / 255.0f, g = p[1] / 255.0f, r = p[2] / 255.0f, a = p[3] / 255.0f;
            else
                a = p[0] / 255.0f, r = p[1] / 255.0f, g = p[2] / 255.0f, b = p[3] / 255.0f;
            // Opacity scales the pixel's own alpha, and blend clamps the product to 0..1.
            blend(&rgba[(std::size_t(cy) * width + cx) * 4], r, g, b, a * opacity);
        }
    }
}

// OpenImageIO picks the writer from the file name's extension, and create returns null when it has
// none. The canvas rows have no padding, so the default strides of write_image fit.
bool Canvas::writePng(const std::string& path) const {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) return false;
    OIIO::ImageSpec spec(width, height, 4, OIIO::TypeDesc::UINT8);
    bool ok = out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, rgba.data());
    out->close();
    return ok;
}

// ---- coordinate callbacks (refcon = the window) ----

namespace {

// The refcon is only compared with the addresses of the open windows, not dereferenced. A pointer
// to a window that is no longer listed therefore yields null, and the callbacks answer with an
// error.
Window* windowOf(void* refcon) {
    Host* h = Host::current("event callback");
    if (!h) return nullptr;
    for (const auto& w : h->windows())
        if (w.get() == refcon) return w.get();
    return nullptr;
}

// Composition pixel of a layer pixel: the layer's Position less its anchor.
void layerOrigin(const Layer& l, int32_t layerTime, double& dx, double& dy) {
    // Only the translation counts here; scale and rotation do not enter. Position (960, 540) with
    // anchor (100, 50) gives (860, 490). Both streams must exist, as they are dereferenced
    // unchecked.
    Value pos = l.streams[AEGP_LayerStream_POSITION]->at(layerTime);
    Value anchor = l.streams[AEGP_LayerStream_ANCHORPOINT]->at(layerTime);
    dx = pos.v[0] - anchor.v[0];
    dy = pos.v[1] - anchor.v[1];
}

// Restates a time in the composition's time scale: 50 at scale 25 with a composition scale of 100
// hands 200 to hostTime. A scale of 0 means the time is taken as it stands. The product is formed
// in double, so it cannot overflow an integer.
int32_t layerTimeOf(const Window& w, int32_t time, uint32_t scale) {
    uint32_t S = w.effect->layer->comp->timeScale;
    return scale == 0 || scale == S ? time : hostTime(double(time) * S / scale);
}

// Moves the point in place. Coordinates are 16.16 fixed point, so an offset of 860 pixels is added
// as 860 * 65536.
PF_Err layerToComp(void* refcon, int32_t time, uint32_t scale, PF_FixedPoint* pt) {
    Window* w = windowOf(refcon);
    if (!w || !pt) return PF_Err_BAD_CALLBACK_PARAM;
    double dx, dy;
    layerOrigin(*w->effect->layer, layerTimeOf(*w, time, scale), dx, dy);
    pt->x += PF_Fixed(std::lround(dx * 65536));
    pt->y += PF_Fixed(std::lround(dy * 65536));
    return 0;
}

// Subtracts the same rounded offset that layerToComp adds, so a trip there and back at one time
// returns the exact starting point.
PF_Err compToLayer(void* refcon, int32_t time, uint32_t scale, PF_FixedPoint* pt) {
    Window* w = windowOf(refcon);
    if (!w || !pt) return PF_Err_BAD_CALLBACK_PARAM;
    double dx, dy;
    layerOrigin(*w->effect->layer, layerTimeOf(*w, time, scale), dx, dy);
    pt->x -= PF_Fixed(std::lround(dx * 65536));
    pt->y -= PF_Fixed(std::lround(dy * 65536));
    return 0;
}

// Zoom is applied before pan: at zoom 0.5 and panX 20, x = 100 lands on 70. frameToSource undoes
// the two in the opposite order.
PF_Err sourceToFrame(void* refcon, PF_FixedPoint* pt) {
    Window* w = windowOf(refcon);
    if (!w || !pt) return PF_Err_BAD_CALLBACK_PARAM;
    pt->x = PF_Fixed(std::lround((pt->x / 65536.0 * w->zoom + w->panX) * 65536));
    pt->y = PF_Fixed(std::lround((pt->y / 65536.0 * w->zoom + w->panY) * 65536));
    return 0;
}

// A zoom of 0 has no inverse and is refused before the division.
PF_Err frameToSource(void* refcon, PF_FixedPoint* pt) {
    Window* w = windowOf(refcon);
    if (!w || !pt || w->zoom == 0) return PF_Err_BAD_CALLBACK_PARAM;
    pt->x = PF_Fixed(std::lround(((pt->x / 65536.0 - w->panX) / w->zoom) * 65536));
    pt->y = PF_Fixed(std::lround(((pt->y / 65536.0 - w->panY) / w->zoom) * 65536));
    return 0;
}

}  // namespace

// ---- windows ----

Window& Host::openWindow(EffectInstance& e, int32_t type, int width, int height) {
    // The window lives on the heap because its address is handed out as host_ref and as the
    // callbacks' refcon, and must not change when windows_ grows.
    auto w = std::make_unique<Window>();
    w->type = type;
    w->effect = &e;
    w->context.w_type = type;
    w->context.host_ref = w.get();
    // windowFor recognises a context handle by the address of this member, not by its value.
    w->contextPtr = &w->context;
    const uint8_t grey[4] = {51, 51, 51, 255};
    w->canvas.resize(width, height, grey);
    // The window is listed before the new-context event goes out, since windowOf and windowFor
    // find only listed windows. The move leaves w null, hence the reference taken from back().
    windows_.push_back(std::move(w));
    Window& win = *windows_.back();
    PF_EventExtra x;
    event(win, PF_Event_NEW_CONTEXT, x);
    return win;
}

// The close event is sent while the window is still listed, so that its callbacks still resolve.
// The erase then destroys the window, and the caller's reference must not be used afterwards.
void Host::closeWindow(Window& w) {
    PF_EventExtra x;
    event(w, PF_Event_CLOSE_CONTEXT, x);
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [&](const auto& p) { return p.get() == &w; }),
                   windows_.end());
}

Window* Host::windowFor(PF_ContextH h) const {
    for (const auto& w : windows_)
        if (h && h == &w->contextPtr) return w.get();
    return nullptr;
}

// Clears the whole event first, so callers must set their own fields after this call. The viewer
// area stays zero for an effect-controls window.
void Host::fillEvent(Window& w, int32_t type, PF_EventExtra& x) {
    std::memset(&x, 0, sizeof x);
    x.contextH = w.handle();
    x.e_type = type;
    if (w.type != PF_Window_EFFECT) x.viewer_area = {0, 0, w.canvas.width, w.canvas.height};
    x.cbs.refcon = &w;
    x.cbs.layer_to_comp = layerToComp;
    x.cbs.comp_to_layer = compToLayer;
    x.cbs.source_to_frame = sourceToFrame;
    x.cbs.frame_to_source = frameToSource;
}

// Only the two context events are filled here. The others must arrive already filled, because
// filling them again would wipe the click, key or cursor data. lastEvent is copied after the send
// and so holds what the effect wrote back.
PF_Err Host::event(Window& w, int32_t type, PF_EventExtra& x) {
    if (type == PF_Event_NEW_CONTEXT || type == PF_Event_CLOSE_CONTEXT) fillEvent(w, type, x);
    PF_Err r = send(w.effect, PF_Cmd_EVENT, &x, true);
    lastEvent = x;
    return r;
}

// index and frame matter only in an effect-controls window. sendDrag reports the flag as the
// effect left it, telling the caller whether to follow up with drag.
PF_Err Host::click(Window& w, int px, int py, PF_Modifiers mods, bool* sendDrag, int32_t index,
                   PF_Rect frame) {
    PF_EventExtra x;
    fillEvent(w, PF_Event_DO_CLICK, x);
    if (w.type == PF_Window_EFFECT) x.effect_win = {index, PF_EA_CONTROL, frame, index, 0};
    x.u.do_click.screen_point = {px, py};
    x.u.do_click.modifiers = mods;
    x.u.do_click.num_clicks = 1;
    PF_Err r = event(w, PF_Event_DO_CLICK, x);
    if (sendDrag) *sendDrag = x.u.do_click.send_drag != 0;
    return r;
}

PF_Err Host::drag(Window& w, int px, int py, bool last, bool* sendDrag, int32_t index,
                  PF_Rect frame) {
    PF_EventExtra x;
    fillEvent(w, PF_Event_DRAG, x);
    if (w.type == PF_Window_EFFECT) x.effect_win = {index, PF_EA_CONTROL, frame, index, 0};
    x.u.do_click.screen_point = {px, py};
    // A drag carries its data in the do_click member too. The flag goes in set, so sendDrag comes
    // back true unless the effect clears it.
    x.u.do_click.send_drag = 1;
    x.u.do_click.last_time = last;
    PF_Err r = event(w, PF_Event_DRAG, x);
    if (sendDrag) *sendDrag = x.u.do_click.send_drag != 0;
    return r;
}

PF_Err Host::key(Window& w, int32_t code, PF_Modifiers mods) {
    PF_EventExtra x;
    fillEvent(w, PF_Event_KEYDOWN, x);
    x.u.key_down.key_code = code;
    x.u.key_down.modifiers = mods;
    return event(w, PF_Event_KEYDOWN, x);
}

// The local event is gone on return; what the effect answered can be read from lastEvent.
PF_Err Host::adjustCursor(Window& w, int px, int py) {
    PF_EventExtra x;
    fillEvent(w, PF_Event_ADJUST_CURSOR, x);
    x.u.adjust_cursor.screen_point = {px, py};
    return event(w, PF_Event_ADJUST_CURSOR, x);
}

PF_Err Host::idle(Window& w) {
    PF_EventExtra x;
    fillEvent(w, PF_Event_IDLE, x);
    return event(w, PF_Event_IDLE, x);
}

// Builds only the stored frame; the canvas changes at the next draw. With an empty picture the
// frame stays all zero but still has the canvas's size, so draw copies it rather than painting
// grey.
void Host::showFrame(Window& w, const World& picture) {
    const int width = w.canvas.width, height = w.canvas.height;
    const int pw = picture.def.width, ph = picture.def.height;
    w.frame.assign(std::size_t(width) * std::size_t(height) * 4, 0);
    if (pw <= 0 || ph <= 0 || !picture.def.data) return;
    const uint8_t grey[4] = {51, 51, 51, 255};
    for (int y = 0; y < height; ++y) {
        // Nearest pixel of a picture at another size (a render scale).
        const int py = std::min(ph - 1, int(int64_t(y) * ph / height));
        const uint8_t* row = static_cast<const uint8_t*>(picture.def.data) +
                             std::ptrdiff_t(py) * picture.def.rowbytes;
        for (int x = 0; x < width; ++x) {
            // A 480-wide picture in a 1920-wide window maps x = 1919 to column 479. The 64-bit
            // product keeps large sizes from overflowing.
            const int px = std::min(pw - 1, int(int64_t(x) * pw / width));
            float c[4];  // A, R, G, B
            if (picture.format == PF_PixelFormat_ARGB128) {
                std::memcpy(c, row + px * 16, 16);
            } else if (picture.format == PF_PixelFormat_ARGB64) {
                const uint16_t* p = reinterpret_cast<const uint16_t*>(row + px * 8);
                // Full scale for 16-bit channels is PF_MAX_CHAN16, not 65535.
                for (int i = 0; i < 4; ++i) c[i] = p[i] / float(PF_MAX_CHAN16);
            } else {
                for (int i = 0; i < 4; ++i) c[i] = row[px * 4 + i] / 255.0f;
            }
            // Over the viewer's grey, as the host shows a partly clear frame.
            const float a = std::clamp(c[0], 0.0f, 1.0f);
            uint8_t* o = &w.frame[(std::size_t(y) * width + x) * 4];
            for (int i = 0; i < 3; ++i) {
                // The colour is taken as straight, not premultiplied: a full channel at alpha 0.5
                // gives 0.5 + 0.2 * 0.5 = 0.6, stored as 153. The index i + 1 steps over alpha,
                // which comes first in c.
                const float v = std::clamp(c[i + 1], 0.0f, 1.0f) * a + grey[i] / 255.0f * (1 - a);
                o[i] = uint8_t(std::lround(v * 255));
            }
            o[3] = 255;
        }
    }
}

PF_Err Host::draw(Window& w, int32_t index, PF_Rect frame, int32_t inFlags) {
    // A redraw paints the viewer afresh: the frame, then the overlay on it.
    if (w.type != PF_Window_EFFECT) {
        // The sizes differ until showFrame has run for this canvas size; the viewer then starts
        // from plain grey.
        if (w.frame.size() == w.canvas.rgba.size()) {
            w.canvas.rgba = w.frame;
        } else {
            const uint8_t grey[4] = {51, 51, 51, 255};
            w.canvas.resize(w.canvas.width, w.canvas.height, grey);
        }
    }
    PF_EventExtra x;
    fillEvent(w, PF_Event_DRAW, x);
    x.evt_in_flags = inFlags;
    if (w.type == PF_Window_EFFECT) x.effect_win = {index, PF_EA_CONTROL, frame, index, 0};
    return event(w, PF_Event_DRAW, x);
}

PF_Err Host::pressButton(EffectInstance& e, int index, int width, int height) {
    Window* w = nullptr;
    for (const auto& win : windows_)
        if (win->effect == &e && win->type == PF_Window_EFFECT) w = win.get();
    if (!w) w = &openWindow(e, PF_Window_EFFECT, 400, 400);
    // Rows are taken as 20 pixels apart: index 3 with height 18 spans 60 to 78.
    PF_Rect frame = {0, 20 * index, width, 20 * index + height};
    // A point inside the button's active box (right-aligned in wide areas).
    int bw = std::min(width, 100), bh = std::min(height, 18);
    // For width 300 and height 18, bw is 100 and the limit 213, so R = 300 - 87 / 2 = 257 and the
    // click lands at x = 207, 9 pixels below the top. At 213 or less, R is the full width.
    int R = width <= 2 * bw + 13 ? width : width - (width - (2 * bw + 13)) / 2;
    int px = frame.left + R - bw / 2, py = frame.top + std::max(4, bh / 2);
    bool wantsDrag = false;
    PF_Err r = click(*w, px, py, 0, &wantsDrag, index, frame);
    // The drag follows only a click that succeeded and asked for one. It is a single step at the
    // same point, marked as the last, which ends the gesture.
    if (r || !wantsDrag) return r;
    return drag(*w, px, py, true, nullptr, index, frame);
}

// Runs rounds of render, parameter refresh and redraw until an idle pass asks for nothing more or
// maxRounds is reached, and returns the rounds done. The first round is seeded by the flags of the
// latest recorded call.
int Host::pump(EffectInstance& e, int maxRounds) {
    const int32_t follow = PF_OutFlag_REFRESH_UI | PF_OutFlag_FORCE_RERENDER;
    int32_t pending = calls_.empty() ? 0 : calls_.back().outFlags & follow;
    if (maxRounds < 0) {
        int frames = 0;
        if (e.layer && e.layer->comp)
            frames = e.layer->comp->workAreaDuration / std::max(e.layer->comp->frameDuration, 1);
        // A negative maxRounds derives the limit from the work area: 250 long at 10 per frame is
        // 25 frames, so 216 rounds. Without a composition it is 16.
        maxRounds = 8 * std::max(frames, 0) + 16;
    }
    int rounds = 0;
    bool idled = false;
    while (rounds < maxRounds) {
        std::size_t start = calls_.size();
        if (!pending) {
            // Quiet: one idle event per viewer, which may ask for more (a
            // render-driven loop asks for the next frame this way).
            if (idled) break;
            for (const auto& w : windows_)
                if (w->effect == &e && w->type != PF_Window_EFFECT) idle(*w);
            // Idle passes do not count as rounds. The flag ends the loop on a second quiet pass in
            // a row, and a working round clears it so that the viewers are idled again.
            idled = true;
        } else {
            ++rounds;
            idled = false;
            // The render comes before the redraw, so that draw runs after both requests have been
            // met.
            if (pending & PF_OutFlag_FORCE_RERENDER) renderSmart(e);
            if (pending & PF_OutFlag_REFRESH_UI) updateParamsUi(e);
            // The viewers show the new frame or the refreshed overlay.
            for (const auto& w : windows_)
                if (w->effect == &e && w->type != PF_Window_EFFECT) draw(*w);
        }
        // What these calls ask for is the next round.
        pending = 0;
        // Only calls recorded since start are read, and of those only depth 1, so flags from more
        // deeply nested calls do not trigger a round.
        for (std::size_t i = start; i < calls_.size(); ++i)
            if (calls_[i].depth == 1) pending |= calls_[i].outFlags & follow;
    }
    return rounds;
}

}  // namespace Halden::StandIn
