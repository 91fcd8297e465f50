#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "kvAutoRef.h"
#include "kvGmBox.h"
#include "kvGmVec.h"
#include "kvHostedObject.h"
#include "kvParamCollection.h"
#include "kvParamSet.h"
#include "kvWidgetManager.h"
#include "kvWrapperClipSet.h"
#include "kvWrapperEffectInfo.h"
#include "kvWrapperHost.h"
#include "kvWrapperPostProcess.h"

namespace Halden {
namespace Wrapper {

// The host-independent effect: at once its description, its parameter set
// and its clip set, with one reference count. A concrete effect derives from
// it, overrides the hooks it needs and renders in renderFrame. It knows its
// host only through HostI; without one it answers defaults.
class EffectI : public EffectInfo, public Param::ParamSet, public ClipSet {
public:
    explicit EffectI(std::int32_t context = eContextMultiInput);
    ~EffectI() override;

    EffectI(const EffectI&) = delete;
    EffectI& operator=(const EffectI&) = delete;

    // ---- Description ----
    // "name" is read and dropped (the factory names the effect); then the
    // optional "description".
    void readXMLAttributes(AttributeSet& attributes) override;
    // Freezes or opens both the parameter set and the clip set.
    void setFixed(bool flag) override;
    // The parameter set alone (the host adaptor refixes it after adding its
    // standard parameters).
    void setParamSetFixed(bool flag) { Param::ParamSet::setFixed(flag); }

    // ---- Hooks, with their base behaviour ----
    virtual bool usesParamStorage() const { return false; }
    // Fills a new window's overlay.
    virtual void createOverlay(Widget::Manager* /*manager*/) {}
    virtual std::string& getUserMessage() { return userMessage; }
    // After setHost stored a different host (also null).
    virtual void hostChanged() {}
    // Once per instance before its first command, and after attachHost.
    virtual void paramChanged() {}
    // attachHost with a null host.
    virtual void hostDetached() {}
    virtual double getFrame() { return getCurrentFrame(); }
    // The region of the clip the requested output box needs; false leaves
    // region untouched.
    virtual bool getRegionOfInterest(const std::string& /*clip*/, const GmBox2& /*requested*/,
                                     GmBox2& /*region*/) {
        return false;
    }
    virtual PostProcessingHelper* getPostProcessingHelper() { return &postProcess; }
    // Lets the effect announce the frames it will fetch from the clip.
    virtual bool requestFrames(const std::string& /*clip*/) { return false; }
    virtual PlaneMask getProducedPlanes() { return producedPlanes; }
    // ObjectUndefined for a name that is not a clip.
    virtual PlaneMask getClipPlanes(const std::string& clip);
    // The first clip, the current frame and view, when the description
    // passes planes through.
    virtual bool getPassThroughClip(std::string& clip, double& frame, std::int32_t& view);
    // One frame of the concrete effect, in the output's pixel format.
    virtual void renderFrame(PixelFormat format) = 0;
    virtual void beforeParamChange() {}
    virtual void afterParamChange() {}

    // ---- The description readers; the parameter set's readers lead here ----
    virtual void readDescription(const std::string& text);
    // The file stays open.
    virtual void readDescription(std::FILE* file);
    // FileOpen when the path cannot be opened; the file is closed in any case.
    virtual void readDescriptionFile(const std::string& path);
    void readXML(const std::string& text) override { readDescription(text); }
    void readXML(std::FILE* file) override { readDescription(file); }
    void readXMLFile(const std::string& path) override { readDescriptionFile(path); }
    // The whole "effect" document.
    void writeXML(std::ostream& os) const;

    // ---- Forwarded to the host ----
    // HostNotAttached without a host.
    virtual void setStateDelegate(KvSerializable* delegate);
    virtual KvSerializable* getStateDelegate();
    virtual void clearStateDelegate();
    // 0 without a host.
    virtual double getCurrentFrame();
    // (0, 1, 0, 1) without a host.
    virtual GmBox2 getClipRect();
    // To the host's clip of that name, when it has one.
    virtual void requestFrameRange(const std::string& clip, double first, double last);
    virtual void requestValue(const std::string& clip, std::int32_t value);

    // The parameter set reads at the current frame and against the clip rect.
    double currentTime() override { return getCurrentFrame(); }
    GmBox2 getFormatRange() override { return getClipRect(); }

    // ---- Host attachment ----
    // A different host (or null) is stored, handed to both sets, and then
    // hostChanged runs; the same host again does nothing.
    void setHost(HostI* host) override;
    // setHost, then hostDetached for null, else the effect callbacks with
    // reason 3 and paramChanged; the second step runs every time.
    void attachHost(HostI* host);
    HostI* getHost() const { return effectHost; }
    // HostNotAttached without a host.
    const HostDescription& getHostDescription() const;

    std::int32_t getContext() const { return context; }
    void setContext(std::int32_t code) { context = code; }
    // The output's pixel format; 0 without a host.
    PixelFormat getBitDepth() const;
    // Null without a host.
    KvInterruptor* getInterruptor() const;
    // The host clip's planes, 0 for an unbound clip; ObjectUndefined for a
    // name that is not a clip.
    PlaneMask getClipSupportedPlanes(const std::string& clip) const;
    // Type 2: one OK button (answer 0); type 4: Yes (1) and No (2). 3 when
    // no host is attached.
    std::int32_t sendMessage(const std::string& text, std::int32_t type,
                             const std::string& title = std::string());

    const std::string& getDescription() const { return descriptionText; }
    void setDescription(const std::string& text) { descriptionText = text; }

    // 0 idle; non-zero while the effect drives an analysis through renders.
    std::int32_t getAnalysisState() const { return analysisState; }
    void setAnalysisState(std::int32_t state) { analysisState = state; }

    // Callbacks the effect owns; attachHost notifies them.
    void addEffectCallback(const auto_ref<ValueChangedCBI>& callback);
    const std::vector<auto_ref<ValueChangedCBI>>& effectCallbacks() const { return callbacks; }

    // ---- Overlay managers, one per host window; the effect owns them ----
    Widget::Manager* createOverlayManager(std::int32_t windowKind);
    Widget::Manager* createOverlayManager();
    // A pointer the effect does not hold is ignored.
    void removeOverlayManager(Widget::Manager* manager);
    std::vector<Widget::Manager*>& overlayManagers() { return managers; }

    // ---- Dependencies: named lists of parameters ----
    static const char* const kDependencyRod;
    static const char* const kDependencyRoi;
    static const char* const kDependencyOverlay;
    static const char* const kDependencyUserMessage;
    static const char* const kDependencyComponents;
    static const char* const kDependencySize;
    // Exact names, no mapping.
    bool hasDependency(const std::string& name) const;
    // Created empty when absent.
    Param::Collection& getDependency(const std::string& name);
    // "regionofdefinition" and "dod" to "rod", "regionofinterest" to "roi"
    // (exact); otherwise the lower-cased name when it is one of the six.
    // ObjectUndefined ("Unknown dependency", the lower-cased name) else.
    static std::string dependencyName(const std::string& name);
    void addDependency(const std::string& dependency, const std::string& param);
    void addDependency(const std::string& dependency, const auto_ref<Param::Param>& param);
    Param::CollectionSet& dependencies() { return dependencyMap; }

    // ---- Render scale: the host's (sx / pixel aspect, sy), 1 without a host ----
    GmVec2 getRenderScale() const;
    GmVec2 getInverseRenderScale() const;
    double toRenderScaleX(double x) const;
    double toRenderScaleY(double y) const;
    GmVec2 toRenderScaleXY(const GmVec2& v) const;
    // toRenderScaleXY, and the box through its two corners.
    GmVec2 toRenderScalePoint(const GmVec2& v) const { return toRenderScaleXY(v); }
    GmBox2 toRenderScaleBox(const GmBox2& box) const;
    double fromRenderScaleX(double x) const;
    double fromRenderScaleY(double y) const;
    GmVec2 fromRenderScaleXY(const GmVec2& v) const;
    // Parameters in render pixels at the current frame, by their type name
    // (x: "xpos", "xsize"; y: "ypos", "ysize"; 2D: "pos2d", "size2d",
    // "radius2d"; rectangles always).
    double getRenderScaledDoubleParam(const std::string& name);
    void setRenderScaledDoubleParam(double value, const std::string& name);
    GmVec2 getRenderScaled2DDoubleParam(const std::string& name);
    void setRenderScaled2DDoubleParam(const std::string& name, const GmVec2& value);
    GmBox2 getRenderScaledRectDParam(const std::string& name);
    void setRenderScaledRectDParam(const std::string& name, const GmBox2& box);

protected:
    HostI* effectHost;
    std::int32_t context;
    std::string descriptionText;
    std::int32_t analysisState;
    PostProcessingHelper postProcess;
    std::vector<auto_ref<ValueChangedCBI>> callbacks;
    Param::CollectionSet dependencyMap;
    std::vector<Widget::Manager*> managers;
    std::string userMessage;

private:
    struct ScaleFactors {
        float x, y;  // sx / pixel aspect, sy
    };
    ScaleFactors renderScale() const;
};

}  // namespace Wrapper
}  // namespace Halden
