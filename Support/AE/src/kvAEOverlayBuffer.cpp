// The overlay's off-screen buffer: a fresh context and framebuffer per draw,
// read back, turned top down and to straight alpha, and blitted through the
// host's drawing suites.

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "kvAEOverlay.h"
#include "kvAESuite.h"
#include "kvAEWrapperHost.h"
#include "kvFunctor.h"
#include "kvMemoryHandle.h"
#include "kvOffscreenContext.h"
#include "kvTexture.h"

namespace Halden {
namespace AfterEffects {

namespace {

const float kDefaultGrey = 0.7607843f;  // 194 / 255

// Straight alpha from premultiplied: k = 255 / A for every A of 1 and more.
struct UnMultiplyByAlpha {
    // Only alpha 0 meets the early return, since even 1 / 255 is above the limit; such pixels keep
    // their colour and the division by zero is avoided. With alpha 128, a channel of 64 becomes 64
    // * 1.992 = 127.5 and is cut to 127. A channel larger than its alpha would pass 255 and is
    // held there.
    void operator()(PixelBGRA8& p) const {
        const unsigned a = p.v[3];
        if (float(a) / 255.0f <= 1.0f / 65535.0f) return;
        const float k = 255.0f / float(a);
        for (int c = 0; c < 3; ++c) {
            float v = float(p.v[c]) * k;
            if (v > 255.0f) v = 255.0f;
            if (v < 0.0f) v = 0.0f;
            p.v[c] = static_cast<unsigned char>(v);
        }
    }
};

}  // namespace

void Overlay::hostBackgroundColour(float out[4]) {
    // The default is stored first, so every early return below still leaves the caller a complete
    // colour.
    out[0] = out[1] = out[2] = kDefaultGrey;
    out[3] = 1.0f;
    PF_AppSuite6* app = Suite<PF_AppSuite6>::acquire(false);
    if (!app || !app->PF_AppGetBgColor) return;
    PF_App_Color c{};
    if (app->PF_AppGetBgColor(&c) != 0) return;
    // The host's channels are 16 bits wide, so 65535 becomes 1.0.
    out[0] = float(c.red / 65535.0);
    out[1] = float(c.green / 65535.0);
    out[2] = float(c.blue / 65535.0);
}

// The effect window is filled with the host's own background. Other windows get alpha 0, so that
// the picture beneath shows wherever the overlay draws nothing. Both the clear and the rectangle
// painted in blit() take their colour from here, which keeps them in step.
void Overlay::windowColour(float out[4], bool hostColour) const {
    if (hostColour || isEffectWindow()) {
        hostBackgroundColour(out);
        return;
    }
    out[0] = 0.0f;
    out[1] = 0.0f;
    out[2] = 0.003921569f;
    out[3] = 0.0f;
}

// A glLimit of 0 or less means that no GL limit is applied, which lets callers test an area before
// a context exists.
bool Overlay::areaServable(int width, int height, int glLimit) {
    if (width <= 0 || height <= 0) return false;
    if (glLimit > 0 && (width > glLimit || height > glLimit)) return false;
    // The product is widened to 64 bits before the comparison. A square of 23170 needs 2147395600
    // bytes and passes; one of 23171 needs 2147580964 and is refused, as sizes and row strides are
    // later handled as int.
    return std::int64_t(width) * height * 4 <= std::numeric_limits<std::int32_t>::max();
}

void Overlay::readEffectArea() {
    if (PF_EventExtra* x = event()) {
        const PF_Rect& f = x->effect_win.current_frame;
        windowRect = {f.left, f.top, f.right, f.bottom};
    }
}

void Overlay::clearBackground() {
    float c[4];
    windowColour(c, false);
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Null pointers are how readBackAndBlit() knows that there is nothing to read, so both are cleared
// along with the memory.
void Overlay::freeBuffers() {
    std::free(readBuffer);
    std::free(flipBuffer);
    readBuffer = flipBuffer = nullptr;
}

// Prepares a cleared buffer of the window's size with a projection in pixels. When it returns
// true, endOffscreen() must follow to pop the attributes pushed here; when it returns false
// nothing was pushed.
bool Overlay::beginOffscreen() {
    if (!event()) return false;
    if (isEffectWindow()) {
        readEffectArea();
        if (windowRect.left >= windowRect.right || windowRect.top >= windowRect.bottom)
            return false;
    } else {
        GmVec2 t;
        // Called only for its update of windowRect; the scale and translation are not used here.
        computeViewTransform(t);
    }
    // An empty, negative or oversized area draws nothing and keeps what is there.
    if (!areaServable(windowRect.width(), windowRect.height(), 0)) return false;
    releaseOffscreen();
    if (!createOffscreen()) return false;
    const int w = windowRect.width(), h = windowRect.height();
    glPushAttrib(0xFFFFF);
    clearBackground();
    glViewport(0, 0, w - 1, h - 1);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-0.5, w - 0.5, -0.5, h - 0.5, -100.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    return true;
}

// Makes the context, the two pixel buffers and the framebuffer for the current windowRect. The GL
// calls need a current context, so that step comes first.
bool Overlay::createOffscreen() {
    const int w = windowRect.width(), h = windowRect.height();
    if (!areaServable(w, h, 0)) return false;
    glContext = Platform::OffscreenContext::create(w, h);
    if (!glContext || !glContext->makeCurrent()) {
        glContext.reset();
        return false;
    }
    // The extension entry points are null until they are loaded, and loading them needs a current
    // context. If they are still null afterwards, framebuffers are not available and the draw is
    // given up.
    if (!glGenFramebuffersEXT) Platform::OffscreenContext::initExtensions();
    // Starts at 0 so that a query that writes nothing counts as no limit in areaServable().
    GLint limit = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE_EXT, &limit);
    if (!glGenFramebuffersEXT || !areaServable(w, h, limit)) {
        glContext.reset();
        return false;
    }
    freeBuffers();
    const std::size_t bytes = std::size_t(w) * std::size_t(h) * 4;
    readBuffer = static_cast<unsigned char*>(std::malloc(bytes));
    flipBuffer = static_cast<unsigned char*>(std::malloc(bytes));
    if (!readBuffer || !flipBuffer) {
        freeBuffers();
        return false;
    }
    glGenFramebuffersEXT(1, &framebuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glGenRenderbuffersEXT(1, &renderbuffer);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, renderbuffer);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, w, h);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                                 renderbuffer);
    if (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT) {
        freeBuffers();
        glContext.reset();
        return false;
    }
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    return true;
}

// Waits for the drawing to finish and undoes the push from beginOffscreen(). The context and
// framebuffer stay bound, because readBackAndBlit() still reads from them.
void Overlay::endOffscreen() {
    glFlush();
    glFinish();
    glPopAttrib();
}

void Overlay::releaseOffscreen() {
    if (!glContext) return;
    // Delete calls act on whichever context is current, so this one has to be made current before
    // its objects are released.
    if (!glContext->isCurrent()) glContext->makeCurrent();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    freeBuffers();
    glDeleteRenderbuffersEXT(1, &renderbuffer);
    glContext.reset();
}

// GL delivers the bottom row first while the host's image starts at the top. With three rows, row
// 0 goes to 2, row 1 stays and row 2 goes to 0. The two buffers must not overlap, and rows carry
// no padding.
void Overlay::flipRows(const unsigned char* src, unsigned char* dst, int width, int height) {
    const std::size_t row = std::size_t(width) * 4;
    for (int r = 0; r < height; ++r)
        std::memcpy(dst + std::size_t(height - 1 - r) * row, src + std::size_t(r) * row, row);
}

void Overlay::unpremultiplyBGRA(unsigned char* pixels, int width, int height) {
    if (width <= 0 || height <= 0) return;
    KvTexture<PixelBGRA8> texture;
    texture.x.size = width;
    texture.y.size = height;
    // The texture works directly on the caller's pixels, so the result appears in place. The
    // memory remains the caller's: flipBuffer is freed later by freeBuffers().
    auto_ref<Memory::Handle> handle(new Memory::SimpleHandle(pixels));
    texture.setBuffer(handle, reinterpret_cast<PixelBGRA8*>(pixels), std::ptrdiff_t(width) * 4);
    texture.x.origin = texture.x.start = 0;
    texture.y.origin = texture.y.start = 0;
    UnMultiplyByAlpha op;
    Processor::Functor1<PixelBGRA8, UnMultiplyByAlpha> f(op);
    f.process(texture);
}

// Must run while the framebuffer is still bound, after endOffscreen(). The order of steps is read,
// flip, convert to straight alpha, blit, since blit() declares its pixels to the host as straight
// alpha, top row first.
PF_Err Overlay::readBackAndBlit(bool effectArea) {
    const int w = windowRect.width(), h = windowRect.height();
    if (!readBuffer || !flipBuffer) return 0;
    // Pixels are four bytes wide, so an alignment of 4 never adds padding and the row stride is
    // exactly w * 4.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, readBuffer);
    flipRows(readBuffer, flipBuffer, w, h);
    unpremultiplyBGRA(flipBuffer, w, h);
    const PF_Err result = blit(effectArea, w, h, w * 4, flipBuffer, nullptr);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    return result;
}

PF_Err Overlay::blitToWindow(int width, int height, int rowBytes, const unsigned char* bgraPixels,
                             const unsigned char* argbPixels) {
    return blit(false, width, height, rowBytes, bgraPixels, argbPixels);
}

PF_Err Overlay::blitToEffectArea(int width, int height, int rowBytes,
                                 const unsigned char* bgraPixels, const unsigned char* argbPixels) {
    return blit(true, width, height, rowBytes, bgraPixels, argbPixels);
}

// Hands the pixels to the host in whichever byte order it takes. A caller may pass ready ARGB
// pixels; if it passes none, they are made from the BGRA ones.
PF_Err Overlay::blit(bool effectArea, int width, int height, int rowBytes,
                     const unsigned char* bgraPixels, const unsigned char* argbPixels) {
    PF_EventExtra* x = event();
    PF_EffectCustomUISuite1* ui = Suite<PF_EffectCustomUISuite1>::acquire(true);
    DRAWBOT_DrawRef ref = nullptr;
    PF_Err err = ui && x ? ui->PF_GetDrawingReference(x->contextH, &ref) : 0;
    // A drawing reference exists only when there is an event, so the code below may use x without
    // testing it again.
    if (!ref) return err;
    DRAWBOT_DrawbotSuite1* draw = Suite<DRAWBOT_DrawbotSuite1>::acquire(false);
    if (!draw) return err;
    DRAWBOT_SurfaceRef surface = nullptr;
    DRAWBOT_SupplierRef supplier = nullptr;
    draw->GetSurface(ref, &surface);
    draw->GetSupplier(ref, &supplier);
    DRAWBOT_SupplierSuite1* sup = Suite<DRAWBOT_SupplierSuite1>::acquire(false);
    DRAWBOT_SurfaceSuite1* surf = Suite<DRAWBOT_SurfaceSuite1>::acquire(false);
    if (!sup || !surf) return err;
    float c[4];
    windowColour(c, false);
    const DRAWBOT_ColorRGBA colour = {c[0], c[1], c[2], c[3]};

    DRAWBOT_ImageRef image = nullptr;
    DRAWBOT_Boolean prefersBgra = 0;
    sup->PrefersPixelLayoutBGRA(supplier, &prefersBgra);
    // Declared outside the branch so that the reversed pixels live until the image has been drawn
    // and released.
    std::vector<unsigned char> reversed;
    if (prefersBgra) {
        sup->NewImageFromBuffer(supplier, width, height, rowBytes,
                                kDRAWBOT_PixelLayout_32BGRA_Straight, bgraPixels, &image);
    } else {
        DRAWBOT_Boolean argb = 0;
        err = sup->SupportsPixelLayoutARGB(supplier, &argb);
        if (!argb) return err;
        if (!argbPixels) {
            // Each pixel's four bytes in reverse order.
            reversed.resize(std::size_t(rowBytes) * std::size_t(height));
            // Reversing turns B, G, R, A into A, R, G, B: the bytes 10, 20, 30, 255 become 255,
            // 30, 20, 10.
            for (std::size_t i = 0; i + 3 < reversed.size(); i += 4)
                for (int k = 0; k < 4; ++k) reversed[i + k] = bgraPixels[i + 3 - k];
            argbPixels = reversed.data();
        }
        sup->NewImageFromBuffer(supplier, width, height, rowBytes,
                                kDRAWBOT_PixelLayout_32ARGB_Straight, argbPixels, &image);
    }

    DRAWBOT_RectF32 frame;
    if (effectArea || isEffectWindow()) {
        const PF_Rect& f = x->effect_win.current_frame;
        frame = {float(f.left), float(f.top), float(f.right - f.left), float(f.bottom - f.top)};
    } else {
        const PF_LRect& a = x->viewer_area;
        frame = {float(a.left), float(a.top), float(a.right - a.left), float(a.bottom - a.top)};
    }
    DRAWBOT_PointF32 at = {frame.left, frame.top};
    // Centres the overlay when it is no wider than the frame, on whole pixels. With the frame at 0
    // and 400 wide and an overlay 300 wide, x is 0 + 200 - 150 = 50. Effect area images keep the
    // frame's corner.
    if (!effectArea && !(windowRect.width() > frame.width)) {
        at.x = float(int(frame.left + frame.width * 0.5f - float(windowRect.width() / 2)));
        at.y = float(int(frame.top + frame.height * 0.5f - float(windowRect.height() / 2)));
    }
    // The background goes down first, since the image is drawn over it.
    err = surf->PaintRect(surface, &colour, &frame);
    if (image) {
        err = surf->DrawImage(surface, image, &at, 1.0f);
        err = sup->ReleaseObject(image);
    }
    return err;
}

}  // namespace AfterEffects
}  // namespace Halden
