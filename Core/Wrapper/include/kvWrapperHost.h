#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvAutoRef.h"
#include "kvGmBox.h"
#include "kvGmVec.h"
#include "kvInterruptor.h"
#include "kvParamSet.h"
#include "kvProgress.h"
#include "kvRect.h"
#include "kvSerializable.h"
#include "kvTexAxis.h"
#include "kvWrapperTypes.h"

namespace Halden {

namespace Message {

// Showing a message to the user. Type 4 asks a question with Yes and No
// buttons, any other type shows one OK button; the answer is 1 for Yes, 2 for
// No and 0 for OK. A host may build its own title and ignore the argument.
class HostI {
public:
    virtual std::int32_t showMessage(const std::string& text, std::int32_t type,
                                     const std::string& title) = 0;

protected:
    ~HostI() {}
};

}  // namespace Message

namespace Wrapper {

class AESpecificI;
class ClipI;

// The host's own description, filled once by the host and handed out by
// reference. Only kind and analysisMode are read by the framework and the
// effect; the rest is the host's.
struct HostDescription {
    std::string kind;  // the host-kind table's name, "ae" for After Effects
    std::string hostName;
    std::string shortCode;
    std::string secondCode;
    std::int32_t settingA = 0;
    std::int32_t settingB = 0;
    std::string vendor;
    std::int32_t versionMajor = 0;
    std::int32_t versionMinor = 0;
    std::string versionText;
    std::vector<std::int32_t> intList;
    bool flags[7] = {false, false, false, false, false, false, false};
    // 1: long analyses run inside the call; 2: they are driven by renders.
    std::int32_t analysisMode = 0;
    std::int32_t modeB = 0;
    std::vector<std::int32_t> firstVector;
    std::vector<std::int32_t> secondVector;
    std::uint64_t bits = 0;
    bool flag = false;
    std::int32_t lastInt = 0;
};

// Everything an effect asks of its host: its parameters by name (the
// by-name interface), its clips, time, render scale, field order, the output
// image, progress, interruption, messages and, on After Effects, the
// composition. The host owns the clips it hands out.
class HostI : public Param::HostI, public Message::HostI {
public:
    // The After Effects interface; null on any other host.
    virtual AESpecificI* getAESpecific() { return nullptr; }
    virtual const AESpecificI* getAESpecificConst() const { return nullptr; }

    // The object that serialises the instance state; kept, not owned.
    virtual void setStateDelegate(KvSerializable* delegate) = 0;
    // The folder the plug-in was loaded from.
    virtual std::string getPluginLoadPath() { return std::string(); }
    virtual KvSerializable* getStateDelegate() = 0;
    virtual void clearStateDelegate() = 0;

    // The host's clip of that name, or null.
    virtual ClipI* getClip(const std::string& name) = 0;
    virtual bool hasClip(const std::string& name) = 0;

    // The frame being rendered or shown.
    virtual double getCurrentFrame() = 0;
    virtual std::int32_t getCurrentView() = 0;
    virtual std::int32_t getNumberOfViews() = 0;
    // Moves the host's current time to the frame.
    virtual void setCurrentFrame(double frame) = 0;
    // The frame range of the effect's layer: 2 when first and last are
    // usable, 0 otherwise.
    virtual std::int32_t getLayerFrameRange(double& first, double& last) = 0;
    virtual double getFrameRate() = 0;
    virtual double getPixelAspectRatio() = 0;
    // 1.0 without fields, else 0.5.
    virtual double getFieldScale() = 0;
    // (x, y) of the current render; 1.0 at full resolution.
    virtual GmVec2 getRenderScale() = 0;
    virtual PlaneMask getRenderPlanes() = 0;
    // The input layer's pixel rectangle, inclusive corners.
    virtual KvRectI getInputRect() = 0;
    // 0 without fields, 1 and 2 the two field orders.
    virtual std::int32_t getFieldOrder() = 0;
    // Polled by long operations; the host writes 10000 when the user cancels.
    virtual KvInterruptor* getInterruptor() = 0;
    virtual auto_ref<KvProgressI> createProgress(const std::string& title) = 0;
    virtual bool isFieldRendering() = 0;
    virtual GmVec2 getInputSize() = 0;
    // (0, width, 0, height) of the input.
    virtual GmBox2 getClipRect() = 0;
    // The output's pixel format.
    virtual PixelFormat getBitDepth() = 0;
    virtual std::int32_t getHostSettingA() = 0;
    virtual std::int32_t getHostSettingB() = 0;
    // Fills the texture with the output image of the current frame; false
    // when the host cannot.
    virtual bool fetchOutputImage(KvTexIndexer& texture, std::int32_t planes) = 0;
    // The context the host created the effect in.
    virtual std::int32_t getContext() = 0;
    // Modifier flags of the current click or drag.
    virtual std::int32_t getEventModifiers() { return 0; }
    // A range of frames that will be fetched.
    virtual void addValueRange(double first, double last) = 0;
    // The host side of a clip's requestValue.
    virtual void requestValue(const std::string& clipName, std::int32_t value) = 0;
    virtual const HostDescription& getHostDescription() = 0;

protected:
    ~HostI() {}
};

}  // namespace Wrapper
}  // namespace Halden
