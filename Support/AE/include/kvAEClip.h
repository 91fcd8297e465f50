#pragma once

// The After Effects side of one clip of the effect: the layer the effect is
// applied to, a layer chosen in a layer parameter, or the output. It checks
// layers out of the host and turns them into textures: colour layers are
// wrapped in place (bottom row first, negative stride), masks are computed
// into a one-channel texture of the same depth.

#include <cstdint>
#include <string>

#include "kvAutoRef.h"
#include "kvMemoryHandle.h"
#include "kvPixel.h"
#include "kvRefCounter.h"
#include "kvSdk.h"
#include "kvTexture.h"
#include "kvWrapperClip.h"

namespace Halden {

// Keeps a checked-out layer alive for the textures that look at its pixels;
// owns no memory. The last reference checks a parameter check-out back in,
// unless the layer came from the smart-render callbacks inside a render.
class AEDataHandle : public Memory::Handle {
public:
    AEDataHandle(void* lastRow, std::int32_t checkoutId, const PF_ParamDef& record);
    ~AEDataHandle() override;
    AEDataHandle(const AEDataHandle&) = delete;
    AEDataHandle& operator=(const AEDataHandle&) = delete;
    void* data() override { return m_data; }
    // Checks the layer in now through the call's records, at most once.
    void checkIn();

private:
    void* m_data;
    std::int32_t m_checkoutId;
    PF_ParamDef m_record;
    std::uint64_t m_call = 0;  // the serial of the call that checked the layer out
    PF_InData* m_in = nullptr;
    bool m_open = false;
};

// The mask component choices of a mask clip.
enum MatteTypes : std::int32_t {
    eNoMatte = 0,
    eSrcLuminance = 1,
    eSrcInvertedLuminance = 2,
    eSrcAlpha = 3,
    eSrcInvertedAlpha = 4,
    eMatteLuminance = 5,
    eMatteInvertedLuminance = 6,
    eMatteAlpha = 7,
    eMatteInvertedAlpha = 8,
};

namespace AfterEffects {

class Host;

// The layer-to-texture conversions. `flipY` is the output layer's
// `extent_hint` bottom plus twice its origin y, for layers that came from
// the smart-render callbacks (their y is flipped into the texture's
// bottom-up frame); pass no value for layers checked out through a
// parameter or the output itself.
struct LayerGeometry {
    bool flip = false;
    std::int32_t flipBase = 0;  // output extent_hint.bottom + 2 * output origin_y
};

// Points a colour texture of the layer's depth at the layer; false, image
// untouched, for another texture type.
template <class P>
bool wrapLayer(const PF_LayerDef& world, const PF_ParamDef& record, std::int32_t checkoutId,
               KvTexIndexer* image, const LayerGeometry& geometry, const float edge[4]);
// Fills a one-channel texture of the layer's depth with the mask of the
// given choice; choice < 0 means the clip names no choice parameter (the
// mask is cleared to 0). Another choice outside 1..8 empties the mask and
// answers false.
template <class P>
bool extractMask(const PF_LayerDef& world, const PF_ParamDef& record, std::int32_t checkoutId,
                 KvTexIndexer* image, const LayerGeometry& geometry, const float edge[4],
                 std::int32_t choice);
// The edge colour (red, green, blue, alpha) as an 8- or 16-bit ARGB pixel.
template <class P>
P colourToPixel(const float edge[4]);

class Clip : public Wrapper::ClipI, public virtual KvRefCounter {
public:
    Clip(std::int32_t layerIndex, const auto_ref<Wrapper::Clip>& clip, Host* host,
         std::int32_t path);
    ~Clip() override;
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;

    GmBox2 getRegionOfDefinition(std::int32_t view, double frame) override;
    bool isConnected() override;
    std::int32_t getComponents() override { return 2; }
    std::int32_t getBitDepth() override { return std::int32_t(getPixelFormat() >> 32); }
    Wrapper::PixelFormat getPixelFormat() override;
    bool fetchImage(KvTexIndexer& texture, std::int32_t planes, std::int32_t view,
                    const KvRectI* region, double frame) override;
    void requestFrameRange(double first, double last) override;
    void requestValue(std::int32_t value) override;
    std::int32_t getFrameRange(double& first, double& last) override;
    Wrapper::PlaneMask getSupportedPlanes() override { return Wrapper::ePlaneMain; }

    // The clip whose layer is read for this one: itself, its fallback or
    // none (null).
    Clip* resolveClip();
    // The mask choice of the framework clip, or -1 when it names none.
    std::int32_t maskChoice() const;
    bool isMask() const { return (clip->planes & Wrapper::ePlaneMask) != 0; }

    const std::string& name() const { return clip->name; }
    std::int32_t layerIndex() const { return index; }
    const auto_ref<Wrapper::Clip>& frameworkClip() const { return clip; }
    Clip* fallbackClip() const { return fallbackCache; }

    // Depth of a host pixel format: 8, 16, 32, or 0 for any other.
    static std::int32_t depthOfFormat(PF_PixelFormat format);
    // Crops the image to the fractions (left, right, bottom, top) of the
    // region, each end truncated toward zero.
    static void cropToRegion(KvTexIndexer& image, const GmBox2& region, const double crop[4]);

private:
    std::int32_t checkoutIndex();
    // Checks the layer of `layer` out at host time `time`; the error is
    // recorded, 0 on success.
    PF_Err checkout(std::int32_t layer, std::int32_t time, PF_ParamDef& record);
    void checkin(PF_ParamDef& record);
    [[noreturn]] void raiseCheckoutFailure(PF_Err code, bool cancelToo);
    std::int32_t hostTimeOfFetch(double frame);
    // The layer of source at frame checked out for a fetch: its pixels,
    // depth and how it was checked out; false (the error recorded, nothing
    // left checked out) when it cannot be.
    bool checkOutFetched(Clip& source, double frame, PF_ParamDef& record, PF_LayerDef*& world,
                         std::int32_t& checkoutId, std::int32_t& depth, bool& paramCheckout);

    std::int32_t index;
    std::int32_t path;
    auto_ref<Wrapper::Clip> clip;
    Host* host;
    Clip* fallbackCache = nullptr;
};

}  // namespace AfterEffects
}  // namespace Halden
