#pragma once

// The overlay of one host window of one instance: it owns the window's
// widget manager, draws the widgets (or, in the effect controls, the banner
// and the push buttons) into a fresh off-screen buffer per draw, blits the
// result through the host's drawing suites, and maps pen positions into the
// coordinates the widgets drew in. Event routing lives beside it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kvException.h"
#include "kvGmMatrix.h"
#include "kvGmVec.h"
#include "kvRefCounter.h"
#include "kvSdk.h"
#include "kvWidgetHost.h"
#include "kvWidgetSettings.h"

namespace Halden {
namespace Platform {
class OffscreenContext;
}
namespace Widget {
class Manager;
}

namespace AfterEffects {

class Host;

// The product banner of bannerImageData1 (A, R, G, B, 300 x 50, rows top
// down) as B, G, R, A; each copy is bannerImageSize bytes.
extern const std::size_t bannerImageSize;
const unsigned char* bannerImageData2();

struct WindowRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
};

class Overlay : public Widget::HostI, public KvRefCounter {
public:
    Overlay(Host* instance, std::int32_t windowType);
    ~Overlay() override;
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // ---- Widget::HostI ----
    void requestRedraw() override;
    bool getViewport(float out[3]) override;

    // ---- Events ----
    PF_Err draw();
    bool penDown();
    bool penMotion();
    bool penUp();
    Widget::Manager* getManager() const { return manager; }

    bool isEffectWindow() const { return windowType == PF_Window_EFFECT; }
    bool isCompWindow() const { return windowType == PF_Window_COMP; }

    // ---- Coordinates (points of two integers, in place) ----
    void sourceToFrame(std::int32_t point[2]) const;
    void layerToFrame(std::int32_t point[2]) const;
    void frameToLayer(std::int32_t point[2]) const;
    GmVec2 eventPoint() const;
    // The layer-to-buffer scale; sets windowRect.
    GmVec2 computeViewTransform(GmVec2& translation);
    void windowToLayer(GmVec2& point) const;
    void pushViewTransform();
    void popViewTransform();
    void beginViewDrawing();
    void endViewDrawing();
    void drawStatusBand();

    // ---- Effect controls: banner and push buttons ----
    bool isBannerArea() const;
    bool isButtonArea() const;
    PF_Err drawBanner();
    PF_Err drawPushButton();
    static void buttonGeometry(int W, int H, int& bw, int& bh, int& R, int& bottom);
    static int drawButtonFrame(int bw, int bh, int right, int bottom, bool pressed);
    // The caption drawn (shortened with "..." to fit), empty when none fits.
    static std::string drawButtonLabel(int x0, int y0, int x1, int fontSize,
                                       const std::string& text, const Widget::Rgba& background);
    // Shortening alone, with a measure of a text's width.
    static std::string fitLabel(int x, int x1, const std::string& text,
                                const std::function<float(const std::string&)>& width);
    bool isInsideButton() const;
    bool pushButtonDown();
    bool pushButtonMotion();
    bool pushButtonUp();
    void firePushButton(const std::string& name);

    // ---- Off-screen buffer ----
    bool beginOffscreen();
    bool createOffscreen();
    void endOffscreen();
    void releaseOffscreen();
    void clearBackground();
    void windowColour(float out[4], bool hostColour) const;
    void readEffectArea();
    PF_Err readBackAndBlit(bool effectArea);
    PF_Err blitToWindow(int width, int height, int rowBytes, const unsigned char* bgraPixels,
                        const unsigned char* argbPixels);
    PF_Err blitToEffectArea(int width, int height, int rowBytes, const unsigned char* bgraPixels,
                            const unsigned char* argbPixels);
    // The host's background (its App suite's answer, else 194/255 grey), alpha 1.
    static void hostBackgroundColour(float out[4]);
    // Whether a w x h buffer can be served: positive, byte count within 32
    // bits, within GL's renderbuffer limit (limit 0: not asked).
    static bool areaServable(int width, int height, int glLimit);
    // flipBuffer's steps: rows reversed, then straight alpha.
    static void flipRows(const unsigned char* src, unsigned char* dst, int width, int height);
    static void unpremultiplyBGRA(unsigned char* pixels, int width, int height);

    // ---- State ----
    std::int32_t windowType;
    Host* instance;  // not counted: the instance owns the overlay
    double savedProjection[16] = {};
    float viewportValues[3] = {1.0f, 1.0f, 1.0f};
    Widget::Manager* manager = nullptr;
    GmMatrix33 viewTransform;
    bool viewportFlag = false;
    WindowRect windowRect;
    std::int32_t pressedButton = -1;

    std::unique_ptr<Platform::OffscreenContext> glContext;
    unsigned char* readBuffer = nullptr;
    unsigned char* flipBuffer = nullptr;
    unsigned framebuffer = 0;
    unsigned renderbuffer = 0;

private:
    PF_EventExtra* event() const;
    PF_Err blit(bool effectArea, int width, int height, int rowBytes,
                const unsigned char* bgraPixels, const unsigned char* argbPixels);
    void freeBuffers();
    bool pen(int kind);
};

// PF_Cmd_EVENT.
PF_Err handleEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* output, PF_EventExtra* extra);

}  // namespace AfterEffects
}  // namespace Halden
