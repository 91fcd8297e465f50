// The effect-controls window: the product banner and the push buttons.

#include <GL/glew.h>

#include <vector>

#include "kvAEOverlay.h"
#include "kvAEProgress.h"
#include "kvAESuite.h"
#include "kvAEWrapperHost.h"
#include "kvFont.h"
#include "kvParam.h"

namespace Halden {
namespace AfterEffects {

// Width times height times four bytes per pixel, 60000 bytes in all.
const std::size_t bannerImageSize = 300 * 50 * 4;

const unsigned char* bannerImageData2() {
    // Converted on the first call and kept in a static, so the returned pointer stays valid for
    // later draws.
    static const std::vector<unsigned char> banner = [] {
        const unsigned char* argb = bannerImageData1();
        std::vector<unsigned char> bgra(bannerImageSize);
        // Reverses the four bytes of each pixel: A, R, G, B at offsets 0 to 3 become B, G, R, A.
        for (std::size_t i = 0; i < bannerImageSize; i += 4)
            for (int k = 0; k < 4; ++k) bgra[i + k] = argb[i + 3 - k];
        return bgra;
    }();
    return banner.data();
}

namespace {

// The button's parameter, or null when the effect has none of that name.
auto_ref<Param::Param> buttonParam(Host& host, const std::string& name) {
    return host.effect ? host.effect->getParam(name, false) : auto_ref<Param::Param>();
}

void invalidateArea(PF_EventExtra* x) {
    if (PF_AppSuite6* app = Suite<PF_AppSuite6>::acquire(false))
        if (app->PF_InvalidateRect)
            app->PF_InvalidateRect(x->contextH, &x->effect_win.current_frame);
    // Set even when the suite is absent, so the host still learns that the event was handled and
    // wants an update.
    x->evt_out_flags |= PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
}

}  // namespace

// Index 1 is the banner and larger indices can be buttons; 0 and below belong to neither.
bool Overlay::isBannerArea() const {
    PF_EventExtra* x = event();
    return isEffectWindow() && x && x->effect_win.index == 1;
}

bool Overlay::isButtonArea() const {
    PF_EventExtra* x = event();
    return isEffectWindow() && x && x->effect_win.index > 1;
}

PF_Err Overlay::drawBanner() {
    windowRect = {0, 0, 300, 50};
    // 1200 is the length of one row, 300 pixels of 4 bytes. The image is passed in both byte
    // orders.
    return blitToWindow(300, 50, 1200, bannerImageData2(), bannerImageData1());
}

// Shared by drawing and hit testing, so a change here moves the visible button and its clickable
// area together.
void Overlay::buttonGeometry(int W, int H, int& bw, int& bh, int& R, int& bottom) {
    bw = W <= 100 ? W : 100;
    bh = H <= 18 ? H : 18;
    // Up to a width of 2 * bw + 13 the button touches the right edge; beyond that it moves left by
    // half of the excess. With W = 313 and bw = 100 the excess is 100, so R is 263 and the button
    // spans 163 to 263.
    R = W <= 2 * bw + 13 ? W : W - (W - (2 * bw + 13)) / 2;
    bottom = 0;
}

// Builds the button from three nested outlines and a shaded fill. Colours set per vertex are
// blended along the lines, which makes the two light outlines fade out towards opposite edges.
int Overlay::drawButtonFrame(int bw, int bh, int R, int B, bool pressed) {
    const float L = float(R - bw), r = float(R), b = float(B), h = float(bh);
    glLineWidth(1.0f);
    glBegin(GL_LINE_LOOP);
    glColor4f(1, 1, 1, 0.15f);
    glVertex3f(L + 1, b + 1, 0);
    glColor4f(1, 1, 1, 0.15f);
    glVertex3f(r - 1, b + 1, 0);
    glColor4f(1, 1, 1, 0);
    glVertex3f(r - 1, b + h - 1, 0);
    glColor4f(1, 1, 1, 0);
    glVertex3f(L + 1, b + h - 1, 0);
    glEnd();
    glColor4f(0, 0, 0, 0.5f);
    glBegin(GL_LINE_LOOP);
    glVertex3f(L + 2, b + 2, 0);
    glVertex3f(r - 2, b + 2, 0);
    glVertex3f(r - 2, b + h - 2, 0);
    glVertex3f(L + 2, b + h - 2, 0);
    glEnd();
    glBegin(GL_LINE_LOOP);
    glColor4f(1, 1, 1, 0);
    glVertex3f(L + 3, b + 3, 0);
    glColor4f(1, 1, 1, 0);
    glVertex3f(r - 3, b + 3, 0);
    glColor4f(1, 1, 1, 0.2f);
    glVertex3f(r - 3, b + h - 3, 0);
    glColor4f(1, 1, 1, 0.2f);
    glVertex3f(L + 3, b + h - 3, 0);
    glEnd();
    // Integer division places the bands. With B = 0 and bh = 18 they lie at 4, 6, 9, 11 and 14.
    const float heights[5] = {float(B + 4), float(B + bh / 4 + 2), float(B + bh / 2),
                              float(B + (3 * bh) / 4 - 2), float(B + bh - 4)};
    const float raised[5] = {0.0f, 0.35f, 0.5f, 0.65f, 1.0f};
    glBegin(GL_QUAD_STRIP);
    for (int i = 0; i < 5; ++i) {
        // A pressed button runs the same grey steps in reverse, which turns the shading upside
        // down.
        const float g = pressed ? raised[4 - i] : raised[i];
        glColor4f(g, g, g, 0.175f);
        glVertex3f(L + 3.5f, heights[i], 0);
        glVertex3f(r - 4, heights[i], 0);
    }
    glEnd();
    // The border's thickness, which drawPushButton uses to keep the label inside the frame.
    return 4;
}

std::string Overlay::fitLabel(int x, int x1, const std::string& text,
                              const std::function<float(const std::string&)>& width) {
    std::string rest = text;
    float w = width(rest);
    bool shortened = false;
    // Each round drops one character and measures the remainder with its dots, so the final width
    // already includes them.
    while (!rest.empty() && float(x) + w > float(x1)) {
        Widget::dropLastCharacter(rest);
        w = width(rest + "...");
        shortened = true;
    }
    if (!shortened) return text;
    // The loop can also end with nothing left. Then the result is the dots alone if they fit,
    // otherwise an empty string.
    if (float(x) + w <= float(x1)) return rest + "...";
    return std::string();
}

std::string Overlay::drawButtonLabel(int x0, int y0, int x1, int fontSize, const std::string& text,
                                     const Widget::Rgba& background) {
    KvFont* font = KvFontRegistry::getFont("default", fontSize);
    if (!font) return std::string();
    const int x = x0 + 2, y = y0;
    const std::string shown = fitLabel(x, x1, text, [font](const std::string& s) {
        const GmBox2 box = font->boundingBox(s);
        return box.x1 - box.x0;
    });
    // The average of the three channels picks the text colour: a background of 0.2, 0.2, 0.2
    // counts as dark and gets white text.
    const float mean = (background[0] + background[1] + background[2]) / 3.0f;
    const bool light = mean >= 0.5f;
    if (light)
        glColor4f(1, 1, 1, 0.01f);
    else
        glColor4f(0, 0, 0, 0.7f);
    // OpenGL takes the raster colour from the current colour at this call, so glColor has to come
    // before it. This copy sits one unit higher and is drawn first, so that the main text lies
    // over it.
    glRasterPos2f(float(x), float(y + 1));
    font->render(shown);
    if (light)
        glColor4f(0, 0, 0, 0.99f);
    else
        glColor4f(1, 1, 1, 0.7f);
    glRasterPos2f(float(x), float(y));
    font->render(shown);
    return shown;
}

PF_Err Overlay::drawPushButton() {
    PF_EventExtra* x = event();
    const std::int32_t index = x->effect_win.index;
    const std::string name = instance->paramNameFromIndex(index);
    const bool pressed = pressedButton == index;
    auto_ref<Param::Param> p = buttonParam(*instance, name);
    if (!p) return 0;
    // A parameter without a label shows its name.
    const std::string caption = p->label.empty() ? p->name : p->label;
    // Once this succeeds, endOffscreen has to be reached; there is no early return between the
    // two.
    if (!beginOffscreen()) return 0;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    int bw, bh, R, bottom;
    buttonGeometry(windowRect.width(), windowRect.height(), bw, bh, R, bottom);
    const int inset = drawButtonFrame(bw, bh, R, bottom, pressed);
    float bg[4];
    hostBackgroundColour(bg);
    // With bw and R both 100 and an inset of 4, the label may use x from 5 to 95.
    drawButtonLabel(R - bw + inset + 1, inset + 1, R - (inset + 1), 12, caption,
                    {bg[0], bg[1], bg[2], bg[3]});
    endOffscreen();
    readBackAndBlit(true);
    return 0;
}

bool Overlay::isInsideButton() const {
    PF_EventExtra* x = event();
    if (!x) return false;
    const GmVec2 p = eventPoint();
    // The geometry is relative to the control's own corner, so the window offset is removed from
    // the point first.
    const float px = p.x - float(windowRect.left), py = p.y - float(windowRect.top);
    int bw, bh, R, bottom;
    buttonGeometry(windowRect.width(), windowRect.height(), bw, bh, R, bottom);
    // The hit area is slightly smaller than the button: for a 100 by 18 control it covers x from 2
    // to 100 and y from 4 to 18.
    return float(R - bw + 2) <= px && px <= float(R) && 4.0f <= py && py <= float(bh);
}

// The parameter's name when the event is a press on a push button's control.
static bool pushButtonEvent(Host& host, PF_EventExtra* x, std::string& name) {
    // The name is filled in even when the answer is false.
    name = host.paramNameFromIndex(x->effect_win.index);
    auto_ref<Param::Param> p = buttonParam(host, name);
    return p && p->typeName() == "pushbutton" && x->effect_win.area == PF_EA_CONTROL;
}

bool Overlay::pushButtonDown() {
    readEffectArea();
    PF_EventExtra* x = event();
    std::string name;
    if (!x || !pushButtonEvent(*instance, x, name)) return true;
    if (isInsideButton()) {
        // Remembers which button is held; drawing, motion and release compare their own index with
        // it.
        pressedButton = x->effect_win.index;
        invalidateArea(x);
    }
    return true;
}

bool Overlay::pushButtonMotion() {
    readEffectArea();
    PF_EventExtra* x = event();
    std::string name;
    if (!x || !pushButtonEvent(*instance, x, name)) return true;
    // Dragging off the button disarms it. Coming back does not arm it again, because only a new
    // press sets pressedButton.
    if (!isInsideButton() && pressedButton == x->effect_win.index) {
        pressedButton = -1;
        x->u.do_click.send_drag = 0;
        invalidateArea(x);
    }
    return true;
}

bool Overlay::pushButtonUp() {
    readEffectArea();
    PF_EventExtra* x = event();
    std::string name;
    if (!x || !pushButtonEvent(*instance, x, name)) return false;
    // True only if the press began on this button and no motion event has disarmed it since; the
    // release point itself is not tested.
    const bool fire = pressedButton == x->effect_win.index;
    // Reset before the command runs, so a redraw during the command shows the button released.
    pressedButton = -1;
    if (fire) firePushButton(name);
    return false;
}

void Overlay::firePushButton(const std::string& name) {
    auto_ref<Param::Param> p = buttonParam(*instance, name);
    if (!p) return;
    // As for a changed parameter: a cancel the command saw becomes the call's
    // result, and one left from an earlier command does not stop this one.
    KvInterruptor* interruptor = instance->getInterruptor();
    interruptor->state = 0;
    // Cleared before the callbacks, because the test after them reads this same field.
    interruptor->argument = 0;
    p->notifyCallbacks(0);
    if (interruptor->argument == 10000) instance->setError(PF_Interrupt_CANCEL);
}

}  // namespace AfterEffects
}  // namespace Halden
