#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "kvAttributeSet.h"
#include "kvGmBox.h"
#include "kvHostedObject.h"
#include "kvRect.h"
#include "kvTexAxis.h"
#include "kvWrapperTypes.h"

namespace Halden {
namespace Wrapper {

class ClipSet;
class HostI;

// The host side of one clip. The host creates and destroys these objects;
// the framework only points at them, so there is no virtual destructor.
class ClipI {
public:
    // The box the clip's image covers at the frame, in pixels.
    virtual GmBox2 getRegionOfDefinition(std::int32_t view, double frame) = 0;
    virtual std::uint64_t getReserved() { return 0; }
    // Whether the host can deliver an image for this input.
    virtual bool isConnected() = 0;
    virtual std::int32_t getComponents() = 0;
    // Bits per channel of the current image: 8, 16 or 32.
    virtual std::int32_t getBitDepth() = 0;
    virtual PixelFormat getPixelFormat() = 0;
    // Fills the texture (a KvTexture of the clip's pixel format) with the
    // requested planes at the frame; false when it cannot. Callers pass view
    // -1 and a null region (the whole image).
    virtual bool fetchImage(KvTexIndexer& texture, std::int32_t planes, std::int32_t view,
                            const KvRectI* region, double frame) = 0;
    // The frames that will be fetched.
    virtual void requestFrameRange(double first, double last) = 0;
    virtual void requestValue(std::int32_t value) = 0;
    // Writes both outputs on every call; 2 when they are the clip's frame
    // range, 0 when no range is known.
    virtual std::int32_t getFrameRange(double& first, double& last) = 0;
    virtual PlaneMask getSupportedPlanes() = 0;

protected:
    ~ClipI() {}
};

// One input of an effect: its description, read from the clip-set XML, and
// once a host is attached the host's clip of the same name, to which every
// query and fetch is forwarded. Unbound, it answers defaults and never
// fetches.
class Clip : public HostedObject {
public:
    enum Cropping : std::int32_t { eCroppingNone = 0, eCroppingMethods = 1, eCroppingCrops = 2 };
    enum EdgeMode : std::int32_t {
        eEdgeColour = 0,
        eEdgeRepeat = 1,
        eEdgeReflect = 2,
        eEdgeWrap = 3
    };
    enum TemporalAccess : std::int32_t {
        eTemporalNone = 0,
        eTemporalRandom = 1,
        eTemporalWindow = 2,
        eTemporalSlidingWindow = 3,
        eTemporalCentralWindow = 4,
    };
    // What a fetch outside the clip's frame range does.
    enum RangeAction : std::int32_t { eRangeNone = 0, eRangeFail = 1, eRangeClamp = 2 };

    Clip(ClipSet* owner, const std::string& name);
    ~Clip() override;

    // The HostedObject attributes, then one line per clip attribute.
    void writeXMLAttributes(std::ostream& os, bool full) const override;
    // The HostedObject attributes, then the clip's own in a fixed order; a
    // bad value is thrown as its text (a std::string), leaving the earlier
    // attributes applied.
    void readXMLAttributes(AttributeSet& attributes) override;

    // Every ordinary failure (planes not supplied, unbound, not connected,
    // outside the range with eRangeFail, the host's refusal) is false.
    virtual bool fetchImage(KvTexIndexer& texture, std::int32_t planes, std::int32_t view,
                            const KvRectI* region, double frame);

    // False when not valid or unbound, else the host clip's answer.
    bool isConnected() const;
    // The all-zero box when unbound.
    GmBox2 getRegionOfDefinition(std::int32_t view, double frame) const;
    // 0 with the outputs untouched when unbound.
    std::int32_t getFrameRange(double& first, double& last) const;
    // RGBA with 8 bits when unbound.
    PixelFormat getPixelFormat() const;
    std::int32_t getComponents() const;
    std::int32_t getBitDepth() const;
    std::uint64_t getReserved() const;
    void requestFrameRange(double first, double last);
    // The frame limited to the host clip's range when it reports one (code 2).
    double clampTime(double frame) const;
    // A mask clip with a fallback clip, in the filter or retimer context.
    bool usesFallback(std::int32_t context) const;
    // The integer parameter maskComponentChoiceParam names (or the clip's
    // name + "Component") at the owning effect's current frame. NullPointer
    // without an owning effect.
    std::int32_t getMaskComponent() const;

    ClipSet* getOwner() const { return owner; }
    HostI* getHost() const { return host; }
    ClipI* getHostClip() const { return hostClip; }

    ClipSet* owner;  // not counted
    std::string fallback;
    PlaneMask planes;
    bool optional;
    bool isSourceClip;
    bool tiles;
    std::int32_t cropping;
    std::int32_t xEdge;
    std::int32_t yEdge;
    std::int32_t fields;
    HostI* host;      // not counted
    ClipI* hostClip;  // the host's
    std::int32_t temporalAccess;
    std::int32_t temporalWindowMin;
    std::int32_t temporalWindowMax;
    std::string maskComponentChoiceParam;
    bool maskComponentChoiceHasNone;
    bool maskComponentChoiceHasFallbackLuminance;
    bool fixedResolution;
    std::int32_t rangeAction;
};

}  // namespace Wrapper
}  // namespace Halden
