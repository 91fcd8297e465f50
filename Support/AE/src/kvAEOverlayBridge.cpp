// The window overlay: widget manager, view transform, drawing and pen events.

#include <GL/glew.h>

#include "kvAEEntry.h"
#include "kvAEOverlay.h"
#include "kvAEWrapperHost.h"
#include "kvExceptionStack.h"
#include "kvFont.h"
#include "kvOffscreenContext.h"
#include "kvWidgetManager.h"

namespace Halden {
namespace AfterEffects {

namespace {

// The values index the contexts table in pen(), so their order must match the order of the strings
// there.
enum PenKind { kPenDown, kPenMotion, kPenUp };

// Whole pixels become 16.16 fixed point by moving the integer into the upper half. The shift goes
// through an unsigned type because shifting a negative signed value is not portable: -3 becomes
// 0xFFFD0000, which reads as -3.0. Only 16 bits of the integer survive, so coordinates must lie
// between -32768 and 32767.
PF_FixedPoint toFixed(const std::int32_t p[2]) {
    PF_FixedPoint f;
    f.x = PF_Fixed(std::uint32_t(p[0]) << 16);
    f.y = PF_Fixed(std::uint32_t(p[1]) << 16);
    return f;
}

void fromFixed(const PF_FixedPoint& f, std::int32_t p[2]) {
    p[0] = std::int16_t(std::uint32_t(f.x) >> 16);
    p[1] = std::int16_t(std::uint32_t(f.y) >> 16);
}

}  // namespace

// An exception does not leave the constructor. It is recorded as an error on the instance and the
// manager stays null, which is the state draw() and pen() test before they do anything.
Overlay::Overlay(Host* instance, std::int32_t windowType)
    : windowType(windowType), instance(instance) {
    try {
        manager = instance->effect->createOverlayManager(windowType);
        manager->setHost(this);
        float bg[4];
        hostBackgroundColour(bg);
        manager->backgroundColour = {bg[0], bg[1], bg[2], 1.0f};
    } catch (Exceptions::ExceptionI& e) {
        manager = nullptr;
        instance->setError(PF_Err_INTERNAL_STRUCT_DAMAGED);
        instance->reportException(e, "During Overlay Construction");
        // Dealt with here: a kept entry would classify later failures.
        Exceptions::ExceptionStack::clear();
    }
}

// The GL objects go first, while the context that owns them still exists. The manager was made by
// the effect and is handed back to it, which is possible only while the instance still has an
// effect.
Overlay::~Overlay() {
    releaseOffscreen();
    if (manager && instance->effect) instance->effect->removeOverlayManager(manager);
}

// Nothing is drawn here: the flag asks the host to refresh after the current call returns. With no
// output data there is nowhere to put the request and it is dropped.
void Overlay::requestRedraw() {
    if (PF_OutData* out = instance->outData()) out->out_flags |= PF_OutFlag_REFRESH_UI;
}

bool Overlay::getViewport(float out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = viewportValues[i];
    return viewportFlag;
}

// The cast is unchecked, so the result is meaningful only while the host is handling an event
// command. Callers test it for null.
PF_EventExtra* Overlay::event() const {
    return static_cast<PF_EventExtra*>(instance->extra());
}

// ---- coordinates ----

void Overlay::sourceToFrame(std::int32_t point[2]) const {
    // Without an event or its callback the point comes back as it went in, since it then only
    // passes through fixed point and back.
    PF_EventExtra* x = event();
    PF_FixedPoint f = toFixed(point);
    if (x && x->cbs.source_to_frame) x->cbs.source_to_frame(x->cbs.refcon, &f);
    fromFixed(f, point);
}

void Overlay::layerToFrame(std::int32_t point[2]) const {
    PF_EventExtra* x = event();
    PF_InData* in = instance->inData();
    PF_FixedPoint f = toFixed(point);
    if (x && in) {
        // A composition window needs two steps, from layer to composition at the current time and
        // then from composition to frame. In a layer window the layer is itself the source, so the
        // second step alone is enough.
        if (isCompWindow() && x->cbs.layer_to_comp)
            x->cbs.layer_to_comp(x->cbs.refcon, in->current_time, in->time_scale, &f);
        if (x->cbs.source_to_frame) x->cbs.source_to_frame(x->cbs.refcon, &f);
    }
    fromFixed(f, point);
}

void Overlay::frameToLayer(std::int32_t point[2]) const {
    PF_EventExtra* x = event();
    PF_InData* in = instance->inData();
    PF_FixedPoint f = toFixed(point);
    if (x && in) {
        // Undoes layerToFrame, so the two steps run in the opposite order: frame to source first,
        // then composition to layer.
        if (x->cbs.frame_to_source) x->cbs.frame_to_source(x->cbs.refcon, &f);
        if (isCompWindow() && x->cbs.comp_to_layer)
            x->cbs.comp_to_layer(x->cbs.refcon, in->current_time, in->time_scale, &f);
    }
    fromFixed(f, point);
}

GmVec2 Overlay::eventPoint() const {
    PF_EventExtra* x = event();
    if (!x) return GmVec2(0.0f, 0.0f);
    // The event data is a union, so the member read has to fit the event type. Cursor and idle
    // events are read as adjust_cursor, and every other type as a click.
    const std::int32_t type = instance->eventType();
    const PF_Point& p = type == PF_Event_ADJUST_CURSOR || type == PF_Event_IDLE
                            ? x->u.adjust_cursor.screen_point
                            : x->u.do_click.screen_point;
    return GmVec2(float(p.h), float(p.v));
}

// Derives scale and translation by sending the layer's corners (0, 0) and (W, H) through the
// host's callbacks and comparing where they land. It also refreshes windowRect from the event,
// even when it then returns early, and beginOffscreen() calls it for that effect.
GmVec2 Overlay::computeViewTransform(GmVec2& translation) {
    PF_EventExtra* x = event();
    PF_InData* in = instance->inData();
    if (x) {
        if (isEffectWindow())
            readEffectArea();
        else
            windowRect = {x->viewer_area.left, x->viewer_area.top, x->viewer_area.right,
                          x->viewer_area.bottom};
    }
    // A layer without a size would divide by zero below, so the identity is returned instead.
    if (!in || in->width == 0 || in->height == 0) {
        translation = GmVec2(0.0f, 0.0f);
        return GmVec2(1.0f, 1.0f);
    }
    const double W = in->width, H = in->height;
    const std::int32_t Wi = in->width, Hi = in->height;
    const float par = float(instance->getPixelAspectRatio());
    std::int32_t A1[2] = {0, 0}, B1[2] = {Wi, Hi};
    sourceToFrame(A1);
    sourceToFrame(B1);
    // This scale comes from the source mapping alone, while sy below includes the layer's place in
    // the composition. In a layer window the two are equal.
    const float sy1 = float((B1[1] - A1[1]) / H);
    std::int32_t A[2] = {0, 0}, B[2] = {Wi, Hi};
    layerToFrame(A);
    layerToFrame(B);
    const float sx = float((B[0] - A[0]) / W);
    const float sy = float((B[1] - A[1]) / H);
    float tx = float(A[0]);
    float ty = float(H * sy1 - B[1]);
    tx -= float(windowRect.left);
    if (isCompWindow()) {
        std::int32_t C[2] = {Wi, Hi};
        sourceToFrame(C);
        // The two uses of windowRect.top cancel out, so ty ends as H * sy1 - B[1] - C[1] +
        // windowRect.bottom.
        ty = ty - float(C[1] - windowRect.bottom - windowRect.top) - float(windowRect.top);
    } else {
        ty -= float(windowRect.top);
    }
    translation = GmVec2(tx, ty);
    // Horizontal scale is given per square pixel: with a pixel aspect of 2 and a 200 wide layer
    // shown 400 wide, sx is 2 and the returned x scale is 1.
    return GmVec2(sx / par, sy);
}

// Maps a window point, counted down from the top, to layer coordinates counted up from the bottom.
// For a 200 by 100 layer whose corners land on (10, 20) and (110, 70) with square pixels, both
// scales are 0.5 and the point (60, 45) becomes x = (60 - 10) / 0.5 = 100 and y = (55 + 20 - 50) /
// 0.5 = 50, the layer's centre. Without a layer size the point is left unchanged.
void Overlay::windowToLayer(GmVec2& point) const {
    PF_InData* in = instance->inData();
    if (!in || in->width == 0 || in->height == 0) return;
    const double W = in->width, H = in->height;
    const float par = float(instance->getPixelAspectRatio());
    float y = float(H) * (1.0f - point.y / float(H));
    float x = point.x * par;
    std::int32_t A[2] = {0, 0}, B[2] = {in->width, in->height};
    layerToFrame(A);
    layerToFrame(B);
    const double sy = (B[1] - A[1]) / H;
    const float sx = float((B[0] - A[0]) / W);
    // A window that shows the layer at no size maps no point.
    if (sy == 0.0 || sx == 0.0f) return;
    y = float(A[1]) + y;
    x = x - float(A[0]) * par;
    if (sy != 1.0) y = float(y - H * (1.0 - sy));
    y = float(y / sy);
    x = x / sx;
    point = GmVec2(x, y);
}

// Each call needs a matching popViewTransform(), also when drawing or a pen handler throws.
void Overlay::pushViewTransform() {
    manager->pushTransform();
    manager->setTransform(viewTransform);
}

void Overlay::popViewTransform() {
    manager->popTransform();
}

// ---- drawing ----

PF_Err Overlay::draw() {
    // A failed construction leaves no manager: nothing to draw with.
    if (!manager) return 0;
    manager->setHost(this);
    PF_EventExtra* x = event();
    // In the effect window the index names the parameter whose control is drawn: 1 is the "About"
    // banner, which ParamIndexMap enters right after the source clip. These cases return before
    // any off-screen buffer is made.
    if (isEffectWindow() && x) {
        if (x->effect_win.index == 1) return drawBanner();
        if (x->effect_win.index > 1) {
            if (x->effect_win.current_frame.top == x->effect_win.current_frame.bottom) return 0;
            drawPushButton();
            return 0;
        }
    }
    // With no widgets and no message there is nothing to show, so the cost of a new context is
    // avoided.
    if (manager->children.empty() && instance->overlayMessage().empty()) return 0;
    if (!beginOffscreen()) return 0;
    beginViewDrawing();
    // Cleared only for an unknown exception. After an ExceptionI the part already drawn is still
    // shown, and the error set on the instance is returned.
    bool blit = true;
    PF_Err unknown = 0;
    try {
        // The texture matrix is reset for the widgets, and the matrix mode in force before is put
        // back so that later matrix calls reach the stack they expect.
        GLint mode = GL_MODELVIEW;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glMatrixMode(GLenum(mode));
        manager->draw();
        // Drawn after the widgets so that the message lies on top of them.
        drawStatusBand();
    } catch (Exceptions::ExceptionI& e) {
        instance->setError(PF_Err_INTERNAL_STRUCT_DAMAGED);
        instance->reportException(e, "During Overlay draw");
        // Dealt with here: a kept entry would classify later failures.
        Exceptions::ExceptionStack::clear();
    } catch (...) {
        unknown = reportUnknownError(instance->inData(), instance->outData(), x, PF_Cmd_EVENT);
        blit = false;
    }
    // Reached on every path out of the try block, because the attribute, matrix and transform
    // pushes must be undone in reverse order.
    endViewDrawing();
    endOffscreen();
    if (!blit) return unknown;
    readBackAndBlit(false);
    return instance->getError();
}

// Replaces the current projection with one that counts in pixels, and moves what the old
// projection and model view did into viewTransform, which the manager then applies to the widgets.
void Overlay::beginViewDrawing() {
    glGetDoublev(GL_PROJECTION_MATRIX, savedProjection);
    GmMatrix44 P, M, Q;
    glGetFloatv(GL_PROJECTION_MATRIX, P.e);
    glGetFloatv(GL_MODELVIEW_MATRIX, M.e);
    GLint vp[4] = {0, 0, 1, 1};
    glGetIntegerv(GL_VIEWPORT, vp);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The half pixel offset puts whole coordinates on pixel centres: a viewport 100 wide spans
    // -0.5 to 99.5, so x = 0 is the middle of the first pixel.
    glOrtho(-0.5, vp[2] - 0.5, -0.5, vp[3] - 0.5, -1.0, 1.0);
    glGetFloatv(GL_PROJECTION_MATRIX, Q.e);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glLineWidth(1.0f);
    // R = Q^-1 P M with column vectors: M first, then P, then Q^-1.
    const GmMatrix44 R = GmMatrix44::multiply(GmMatrix44::multiply(M, P), Q.inverted());
    const float m8 = viewTransform.e[8];
    // Reduces the 4 by 4 matrix to a 2D one by leaving out the z row and column. The corner
    // element is carried over and then set to 1 once scale and translation are in.
    viewTransform =
        GmMatrix33(R.e[0], R.e[1], R.e[3], R.e[4], R.e[5], R.e[7], R.e[12], R.e[13], m8);
    GmVec2 t;
    const GmVec2 s = computeViewTransform(t);
    viewTransform.scale(s.x, s.y);
    viewTransform.translate(t.x, t.y);
    viewTransform.e[8] = 1.0f;
    pushViewTransform();
    glPushAttrib(0xFFFFF);
    viewportValues[0] = viewportValues[1] = viewportValues[2] = 1.0f;
}

void Overlay::endViewDrawing() {
    // This has to come before glPopMatrix. The saved attributes include the matrix mode, which was
    // model view when they were pushed, so the pop makes sure the right stack is popped.
    glPopAttrib();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(savedProjection);
    glMatrixMode(GL_MODELVIEW);
    popViewTransform();
}

void Overlay::drawStatusBand() {
    const std::string& message = instance->overlayMessage();
    if (message.empty()) return;
    KvFont* font = KvFontRegistry::getFont("default", 14);
    if (!font) return;
    const Wrapper::EffectI& e = *instance->effect;
    const std::string text = (e.label.empty() ? e.name : e.label) + " : " + message;
    const GmVec2 size = Widget::Draw::viewportSize();
    const float vw = size.x, vh = size.y;
    // The y axis points up here, so the band sits at the top edge. With a height of 200 and a line
    // height of 16 it runs from 174 to 199.5.
    const float x0 = -0.5f, x1 = vw - 0.5f, y0 = vh - 10.0f - font->lineHeight(), y1 = vh - 0.5f;
    manager->pushBlend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1.0f, 0.0f, 0.0f, 0.5f);
    glBegin(GL_POLYGON);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    glBegin(GL_LINE_LOOP);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
    Widget::Draw::popAttributes();
    const GmBox2 box = font->boundingBox(text);
    const float w = box.x1 - box.x0;
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // The colour has to be set before this call, because GL stores the current colour with the
    // raster position and draws bitmaps in that colour.
    glRasterPos2f((vw - w) / 2.0f, y0 + 5.0f - font->descender());
    font->render(text);
}

// ---- pen events ----

bool Overlay::penDown() {
    return pen(kPenDown);
}
bool Overlay::penMotion() {
    return pen(kPenMotion);
}
bool Overlay::penUp() {
    return pen(kPenUp);
}

// Shared by the three pen entry points. The return value says whether the event was used.
// Positions are mapped with the viewTransform that the last draw left behind.
bool Overlay::pen(int kind) {
    if (!manager) return false;
    manager->setHost(this);
    pushViewTransform();
    bool result = false;
    static const char* const contexts[] = {"During Overlay penDown", "During Overlay penMotion",
                                           "During Overlay penUp"};
    try {
        PF_EventExtra* x = event();
        if (isEffectWindow()) {
            // The banner at index 1 takes no pen input.
            if (x && x->effect_win.index > 1) {
                if (kind == kPenDown) {
                    pushButtonDown();
                    result = true;
                } else if (kind == kPenMotion) {
                    pushButtonMotion();
                    result = true;
                } else {
                    pushButtonUp();
                }
            }
        } else {
            GmVec2 point = eventPoint();
            windowToLayer(point);
            point = manager->transformPoint(point);
            if (kind == kPenMotion) {
                result = manager->penMotion(point);
            } else if (kind == kPenDown) {
                // penDown() takes no position, so the manager is first told where the pen is.
                // Without this a press would act at the place of the last motion.
                manager->penMotion(point);
                result = manager->penDown();
                // A press that no widget took is ended at once, so the manager does not go on
                // treating the pen as held.
                if (!result) manager->penUp();
            } else {
                manager->penMotion(point);
                manager->penUp();
                result = true;
            }
        }
    } catch (Exceptions::ExceptionI& e) {
        instance->setError(PF_Err_INTERNAL_STRUCT_DAMAGED);
        instance->reportException(e, contexts[kind]);
        // Dealt with here: a kept entry would classify later failures.
        Exceptions::ExceptionStack::clear();
    } catch (...) {
        // The caller gets only a bool, so the error code travels through the instance.
        instance->setError(
            reportUnknownError(instance->inData(), instance->outData(), event(), PF_Cmd_EVENT));
        result = false;
    }
    popViewTransform();
    return result;
}

}  // namespace AfterEffects
}  // namespace Halden
