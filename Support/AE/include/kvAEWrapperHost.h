#pragma once

// The host object: one per applied effect, found again through its sequence
// data. It owns the effect and answers the framework's host, parameter,
// message and After Effects interfaces on the current call's records.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "kvAEParamDescriptions.h"
#include "kvAutoRef.h"
#include "kvCamera.h"
#include "kvException.h"
#include "kvParamCamera.h"
#include "kvSdk.h"
#include "kvWrapperAESpecific.h"
#include "kvWrapperClip.h"
#include "kvWrapperEffect.h"
#include "kvWrapperHost.h"
#include "kvWrapperHostVersion.h"

namespace Halden {
namespace AfterEffects {

class Clip;
class Overlay;
using Param::Roto;
using Wrapper::ClipI;
using Wrapper::HostDescription;
using Wrapper::PixelFormat;
using Wrapper::PlaneMask;

// A new AEGP reference to the calling instance's effect (null when the host
// gives none), disposed of again with the holder.
class EffectRefHold {
public:
    explicit EffectRefHold(AEGP_PluginID id);
    ~EffectRefHold();
    EffectRefHold(const EffectRefHold&) = delete;
    EffectRefHold& operator=(const EffectRefHold&) = delete;
    AEGP_EffectRefH ref = nullptr;
};

class Host : public KvRefCounter,
             public Wrapper::HostI,
             public Wrapper::AESpecificI,
             public Wrapper::HostInterfaceVersionI {
public:
    Host(const auto_ref<Wrapper::EffectFactory>& factory, std::int32_t context);
    ~Host() override;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // ---- Recorded error and call records ----
    // The first error of a call wins.
    void setError(PF_Err code) {
        if (errorCode == 0) errorCode = code;
    }
    PF_Err getError() const { return errorCode; }
    void clearError() { errorCode = 0; }
    std::string notPermittedMessage(const std::string& what) const;
    PF_InData* inData() const;
    PF_OutData* outData() const;
    PF_LayerDef* output() const;
    void* extra() const;
    std::int32_t eventType() const;
    bool isNewContextEvent() const;

    // ---- Interruption ----
    void clearInterrupted() { interrupted = false; }
    bool isInterrupted();
    static int checkInterruptor(void* context, std::int32_t* code);

    // ---- Commands the entry function hands over ----
    void clearRerenderRequest();
    void clearLayerCheckouts() { layerCheckouts.clear(); }
    void eraseLayerCheckouts(double frame) { layerCheckouts.erase(frame); }
    // The smart-render checkout ids per current frame, clip name and time.
    void storeLayerCheckout(const std::string& clipName, std::int32_t id, double time);
    std::int32_t findCheckoutId(const std::string& clipName, double time);
    std::int32_t firstLayerCheckout(const std::string& clipName, double& time);
    std::int32_t nextFreeCheckoutId(std::int32_t start) const;
    virtual bool requestFrames(const std::string& clipName);
    // The host clips, output first.
    Clip* findClip(const std::string& name) const;
    const std::vector<Clip*>& hostClips() const { return clips; }
    void addValueRange(const std::string& clipName, double a, double b);
    void updateRerenderRequest(std::int32_t code);
    PF_Err queryDynamicFlags();
    PF_Err preRender();
    PF_Err checkoutRenderLayers();
    PixelFormat getOutputPixelFormat();
    PF_Err render(PixelFormat format);
    void beforeParamChange();
    void afterParamChange();
    void userChangedParam(std::int32_t hostIndex);
    void applyParamUIState();

    // ---- Instance state ----
    bool serialiseState(std::iostream& stream);
    std::string paramNameFromIndex(std::int32_t hostIndex) const;
    // -100 when absent, or ParamUndefined with the name when required.
    std::int32_t paramIndex(const std::string& hostName, bool required = false) const;
    void reportException(Exceptions::ExceptionI& e, const std::string& context);
    const ParamIndexMap::Indices& paramIndices() const { return indices; }

    // ---- Window overlays, one per window type (kvAEEvents.cpp) ----
    bool hasOverlay(std::int32_t windowType) const;
    // Throws when none is registered for the type.
    auto_ref<Overlay> getOverlay(std::int32_t windowType) const;
    // Takes a reference; a previous overlay of the type is released.
    void setOverlay(std::int32_t windowType, Overlay* overlay);
    // The effect's status line over the viewer; empty when it has none.
    const std::string& overlayMessage();
    std::int32_t getEventModifiers() override { return modifiers; }

    // ---- Permissions of the current call ----
    bool isReadAllowed() const;
    bool isWriteAllowed() const;
    bool isUIChangeAllowed() const;

    // ---- Parameter checkout (kvAEWrapperHostParams.cpp) ----
    // 0, or ParamCheckoutFailed naming the parameter.
    PF_Err checkoutParam(std::int32_t index, PF_ParamDef* def, std::int32_t time);
    PF_Err checkoutParam(std::int32_t index, PF_ParamDef* def, std::int32_t time,
                         std::int32_t step);
    PF_Err checkinParam(PF_ParamDef* def);
    // The call's own record at the current frame where the host filled it,
    // else a checkout into scratch; checkedOut says which.
    PF_ParamDef* checkoutParamAtFrame(std::int32_t index, double frame, PF_ParamDef& scratch,
                                      bool& checkedOut);
    double readDoubleValue(const std::string& name, double frame);
    AEGP_StreamRefH getEffectStream(const std::string& name, AEGP_EffectRefH effectRef);
    static AEGP_PluginID aegpPluginId(const std::string& effectName);
    double lastLayerFrame() const;
    bool isValidFrame(double frame) const;
    double clampFrame(double frame) const;
    GmVec2 get2DDoublePointParam(const std::string& name, double frame);
    GmVec2 get2DDoubleSliderParam(const std::string& name, double frame);
    // trunc(t) held in 32 bits, saturating.
    static std::int32_t saturatedHostTime(double t);

    // ---- Implemented parts of the framework's interfaces ----
    bool hasParam(const std::string& name) override;
    void setStateDelegate(KvSerializable* delegate) override { stateDelegate = delegate; }
    KvSerializable* getStateDelegate() override { return stateDelegate; }
    void clearStateDelegate() override { stateDelegate = nullptr; }
    ClipI* getClip(const std::string& name) override;
    bool hasClip(const std::string& name) override;
    double getCurrentFrame() override;
    double getPixelAspectRatio() override;
    double getFrameRate() override;
    GmVec2 getRenderScale() override;
    std::int32_t getFieldOrder() override;
    bool isFieldRendering() override;
    double getFieldScale() override;
    GmVec2 getInputSize() override;
    GmBox2 getClipRect() override;
    KvRectI getInputRect() override;
    std::int32_t getNumberOfViews() override;
    std::int32_t getCurrentView() override;
    std::string getPluginLoadPath() override;
    KvInterruptor* getInterruptor() override { return &interruptor; }
    std::int32_t getContext() override { return context; }
    const HostDescription& getHostDescription() override;
    void addValueRange(double first, double last) override;
    void requestValue(const std::string& clipName, std::int32_t value) override;
    bool forceRerender() override;
    bool readStateStream() override;
    // The effect-API version of the current call's input record.
    void interfaceVersion(std::int16_t& major, std::int16_t& minor) override;
    Wrapper::AESpecificI* getAESpecific() override { return this; }
    const Wrapper::AESpecificI* getAESpecificConst() const override { return this; }

    // ---- Parameter readers (kvAEWrapperHostRead.cpp) ----
    double getDoubleParam(const std::string& name, double frame) override;
    Halden::Scale getScaleParam(const std::string& name, double frame) override;
    Halden::Angle getAngleParam(const std::string& name, double frame) override;
    std::int32_t getIntParam(const std::string& name, double frame) override;
    void getStringParam(const std::string& name, std::string& value, double frame) override;
    bool getBoolParam(const std::string& name, double frame) override;
    PixelRGBF getRGBParam(const std::string& name, double frame) override;
    PixelRGBAF getRGBAParam(const std::string& name, double frame) override;
    GmVec2 get2DDoubleParam(const std::string& name, double frame) override;
    GmVec3 get3DDoubleParam(const std::string& name, double frame) override;
    GmBox2 getRectDParam(const std::string& name, double frame) override;
    KvRectI getRectIParam(const std::string& name, double frame) override;
    KvColGradDescription getGradParam(const std::string& name, double frame) override;
    Halden::LightValue getLightParam(const std::string& name, double frame) override;
    Halden::CameraValue getCameraParam(const std::string& name, double frame) override;
    void setLightParam(const std::string& name, const Halden::LightValue& value) override;
    double integrateDoubleParam(const std::string& name, double frame0, double frame1) override;
    Halden::Scale integrateScaleParam(const std::string& name, double frame0,
                                      double frame1) override;
    double differentiateDoubleParam(const std::string& name, double frame) override;
    GmVec2 integrate2DDoubleParam(const std::string& name, double frame0, double frame1) override;
    GmVec2 differentiate2DDoubleParam(const std::string& name, double frame) override;

    // ---- Parameter writers (kvAEWrapperHostWrite.cpp) ----
    // Each checks the call's permission first, then the name; a pending key
    // time of the name turns the write into a keyframe there.
    void setDoubleParam(const std::string& name, double value) override;
    void setScaleParam(const std::string& name, Halden::Scale value) override;
    void setAngleParam(const std::string& name, Halden::Angle value) override;
    void setCameraParam(const std::string& name, const Halden::CameraValue& value) override;
    void setIntParam(const std::string& name, std::int32_t value) override;
    void setStringParam(const std::string& name, const std::string& value) override;
    void setCustomParam(const std::string& name, const std::string& value) override;
    void setBoolParam(const std::string& name, bool value) override;
    void setRGBParam(const std::string& name, const PixelRGBF& value) override;
    void setRGBAParam(const std::string& name, const PixelRGBAF& value) override;
    void set2DDoubleParam(const std::string& name, const GmVec2& value) override;
    void set3DDoubleParam(const std::string& name, const GmVec3& value) override;
    void setRectDParam(const std::string& name, const GmBox2& value) override;
    void setRectIParam(const std::string& name, const KvRectI& value) override;
    void setGradParam(const std::string& name, const KvColGradDescription& value) override;
    // One host point parameter, in layer pixels with y down.
    virtual void set2DDoublePointParam(const std::string& name, const GmVec2& value);
    virtual void set2DDoubleSliderParam(const std::string& name, const GmVec2& value);

    // ---- Host queries (kvAEWrapperHostQuery.cpp) ----
    bool hasKeyAt(const std::string& name, double frame) override;
    void getCustomParam(const std::string& name, std::string& value, double frame) override;
    Roto* getRotoParam(const std::string& name) override;
    // Moves the composition to the frame and asks for that frame's render.
    void setCurrentFrame(double frame) override;
    std::int32_t getHostSettingA() override;
    std::int32_t getHostSettingB() override;
    virtual void reservedHookA();
    virtual void reservedHookB();

    // ---- Interface state (kvAEWrapperHostUIState.cpp) ----
    void setEnabled(const std::string& name, bool enabled) override;
    // Only in the two interface commands, else IncorrectUsage.
    virtual void setParamHidden(const std::string& name, bool hidden);
    virtual void enableClip(const std::string& name, bool enabled);
    void enableLightingParams();
    void maskComponentChanged(const std::string& clipName);
    // The host's name field holds 31 characters; a longer label is cut.
    void setParamLabel(const std::string& name, const std::string& label) override;

    // ---- Keyframe queries and deletions (kvAEWrapperHostKeys.cpp) ----
    bool isAnimated(const std::string& name) override;
    std::int64_t getNumKeys(const std::string& name) override;
    void deleteKey(const std::string& name, std::int32_t keyIndex) override;
    void deleteKeyAtTime(const std::string& name, double frame) override;
    void deleteAllKeys(const std::string& name) override;
    double getKeyTime(const std::string& name, std::int32_t keyIndex) override;
    bool findKeyTime(const std::string& name, double frame, std::int32_t direction,
                     double& keyFrame) override;
    // The frame at which the next write of the name becomes a keyframe.
    void setNextKeyTime(const std::string& name, double frame) override;

    // ---- Keyframe blocks and undo groups (kvAEWrapperHostBlock.cpp) ----
    // Inserts a key at host time value `time`: at once when no block is open
    // or the name is empty, else collected in the name's batch until the
    // block ends. Answers the call's recorded error.
    A_Err addKeyframe(AEGP_StreamRefH& stream, std::int32_t time, const AEGP_StreamValue2& value,
                      const std::string& name);
    virtual void beginKeyframeBlock();
    virtual void endKeyframeBlock();
    void beginUndoGroup(const std::string& name) override;
    void endUndoGroup() override;
    // A new reference to the calling instance's effect, or null; the caller
    // disposes of it.
    AEGP_EffectRefH getEffectRef();
    // Stream name -> add-keyframes batch; "beginKeyframeBlock" marks an open block.
    std::map<std::string, AEGP_AddKeyframesInfoH> keyframeAdds;
    // Stream name -> (key's layer time value -> value), set when the block ends.
    std::map<std::string, std::map<std::int32_t, AEGP_StreamValue2>> pendingKeyframes;

    // ---- Frame range, render, progress, messages; the host's cameras, layers,
    // solids and nulls. Setting a solid or a null by a matrix throws
    // FunctionUnimplemented; getRenderPlanes, for a multi-plane host only,
    // throws IncorrectUsage ----
    std::int32_t getLayerFrameRange(double& first, double& last) override;
    PlaneMask getRenderPlanes() override;
    auto_ref<KvProgressI> createProgress(const std::string& title) override;
    PixelFormat getBitDepth() override;
    bool fetchOutputImage(KvTexIndexer& texture, std::int32_t planes) override;
    std::int32_t showMessage(const std::string& text, std::int32_t type,
                             const std::string& title) override;
    bool getHostCamera(const std::string& name, CameraValue& camera, double frame) override;
    bool getLayerPosition(const std::string& name, float position[3], double frame) override;
    bool getLayerRotation(const std::string& name, float rotation[3], double frame) override;
    bool getCameraZoom(const std::string& name, double& zoom, double frame) override;
    bool getLayerTransform(std::string& name, Camera3D& camera, double frame) override;
    void setHostCamera(const std::string& name, const CameraValue& camera) override;
    void setLayerPosition(const std::string& name, const float position[3]) override;
    void setLayerRotation(const std::string& name, const float rotation[3]) override;
    void setCameraZoom(const std::string& name, const CameraValue& camera) override;
    void setHostCameraKey(const std::string& name, const CameraValue& camera,
                          double frame) override;
    void setLayerPositionKey(const std::string& name, const float position[3],
                             double frame) override;
    void setLayerRotationKey(const std::string& name, const float rotation[3],
                             double frame) override;
    void setCameraZoomKey(const std::string& name, const CameraValue& camera,
                          double frame) override;
    void deleteHostCameraKey(const std::string& name, double frame) override;
    void deleteLayerPositionKey(const std::string& name, double frame) override;
    void deleteLayerRotationKey(const std::string& name, double frame) override;
    void deleteCameraZoomKey(const std::string& name, double frame) override;
    void clearHostCameraKeys(const std::string& name) override;
    void clearLayerPositionKeys(const std::string& name) override;
    void clearLayerRotationKeys(const std::string& name) override;
    void clearCameraZoomKeys(const std::string& name) override;
    std::string createHostCamera(const CameraValue& camera, const std::string& kind) override;
    bool getHostSolid(const std::string& name, float size[2], GmMatrix44& transform,
                      float colour[4], double frame) override;
    bool getHostSolid(const std::string& name, float size[2], float position[3], float rotation[3],
                      float scale[3], float colour[4], double frame) override;
    void setHostSolid(const std::string& name, const GmMatrix44& transform,
                      const float colour[4]) override;
    void setHostSolid(const std::string& name, const float position[3], const float rotation[3],
                      const float scale[3], const float colour[4]) override;
    void setHostSolid(const std::string& name, const GmMatrix44& transform, const float colour[4],
                      double frame) override;
    void setHostSolid(const std::string& name, const float position[3], const float rotation[3],
                      const float scale[3], const float colour[4], double frame) override;
    std::string setHostSolid(const float size[2], const GmMatrix44& transform,
                             const float colour[4], const std::string& baseName) override;
    std::string setHostSolid(const float size[2], const float position[3], const float rotation[3],
                             const float scale[3], const float colour[4],
                             const std::string& baseName) override;
    bool getHostNullObject(const std::string& name, GmMatrix44& transform, double frame) override;
    bool getHostNullObject(const std::string& name, float position[3], float rotation[3],
                           float scale[3], double frame) override;
    void setHostNullObject(const std::string& name, const GmMatrix44& transform) override;
    void setHostNullObject(const std::string& name, const float position[3],
                           const float rotation[3], const float scale[3]) override;
    void setHostNullObject(const std::string& name, const GmMatrix44& transform,
                           double frame) override;
    void setHostNullObject(const std::string& name, const float position[3],
                           const float rotation[3], const float scale[3], double frame) override;
    std::string setHostNullObject(const GmMatrix44& transform,
                                  const std::string& baseName) override;
    std::string setHostNullObject(const float position[3], const float rotation[3],
                                  const float scale[3], const std::string& baseName) override;
    bool getLayerMatrix(const std::string& name, GmMatrix44& matrix, double frame) override;
    bool setLayerParent(const std::string& parent, const std::string& child) override;
    std::string getLayerParent(const std::string& name) override;
    bool isKeyableFrame(double frame) override;

    // ---- Layers of the effect's composition by kind (kvAEWrapperHostSpecific.cpp) ----
    virtual int countCameraLayers();
    virtual int countSolidLayers();
    virtual int countNullLayers();
    // Appends the non-empty display names in layer order; false without the suites.
    bool cameraLayerNames(std::vector<std::string>& names);
    bool solidLayerNames(std::vector<std::string>& names);
    bool nullLayerNames(std::vector<std::string>& names);

    auto_ref<Wrapper::EffectI> effect;
    bool paramStateSet = false;
    std::vector<double> rerenderFrames;
    PF_Modifiers modifiers = 0;
    std::vector<float> valueRanges;
    std::map<double, std::map<std::string, std::map<double, std::int32_t>>> layerCheckouts;
    std::map<std::string, double> nextKeyTimes;
    // The fraction the current progress display shows, shared by all its
    // progress objects; each new one resets it.
    double progressFraction = 0.0;
    // After the effect, so that they go first: each removes its manager from it.
    std::map<std::int32_t, auto_ref<Overlay>> overlays;

private:
    [[noreturn]] void unimplemented(const char* operation) const;
    void createHostClips();
    void addClip(Clip* clip);
    // The smart pre-render's steps: each connected layer clip's region for
    // the request (false when interrupted), a mask sharing the region of
    // the clip that supplies its component (likewise), the render-scaled
    // rectangle a clip's layer is checked out with (its edge modes and
    // crop), and the checkouts of the clip at every frame it asks for.
    bool collectRegions(const GmBox2& requestBox, double frame,
                        std::map<std::string, GmBox2>& regions);
    bool shareMaskRegions(const GmBox2& requestBox, std::map<std::string, GmBox2>& regions);
    PF_RenderRequest layerRequestFor(Wrapper::Clip& fc, const std::string& name,
                                     const GmBox2& region, double frame,
                                     const PF_RenderRequest& request);
    void checkoutLayerFrames(PF_PreRenderExtra& extra, const Wrapper::Clip& fc,
                             const std::string& name, const PF_RenderRequest& layerRequest,
                             bool sharesResult, double frame, std::int32_t& running);
    bool readRefused(const char* word) const;
    auto_ref<Param::Param> requiredParam(const std::string& name) const;
    std::string typeNameOf(const std::string& name) const;
    void unknownParamType(const std::string& text) const;
    double toFrameworkUnits(const std::string& name, double hostValue);
    // Keyframe times run on the layer's own step, truncated.
    std::int32_t keyHostTime(double frame) const;
    double keyFrameOf(std::int32_t hostTime) const;
    // The current call's own definition at the index, bounded by num_params.
    PF_ParamDef* callParam(std::int32_t index) const;
    PF_Err updateParamUI(std::int32_t index, PF_ParamDef* def);
    // The host names of a framework parameter's sub-parameters, in order.
    std::vector<std::string> hostNamesOf(const std::string& name) const;
    void registerMaskCallbacks();
    void switchMaskClip(const Wrapper::Clip& clip);
    void forEachKeyStream(const std::string& name,
                          const std::function<void(AEGP_StreamRefH)>& action);
    // The write protocol's steps (kvAEWrapperHostWrite.cpp).
    void requireWrite(const char* word) const;
    // Removes the name's pending key time; its host time in `time`.
    bool takePendingKey(const std::string& name, std::int32_t& time);
    // The current value: the call's array entry, else a checkout at the
    // current time handed back at once (then the control is redrawn when
    // redraw is set).
    void writeCurrentValue(std::int32_t index, const std::function<void(PF_ParamDef&)>& fill,
                           bool redraw);
    void writeParamKeyframe(const std::string& name, std::int32_t time,
                            const AEGP_StreamValue2& value);
    void writeParamStreamValue(const std::string& name, const AEGP_StreamValue2& value);

    std::int32_t context;
    PF_Err errorCode = 0;
    bool interrupted = false;
    KvInterruptor interruptor;
    KvSerializable* stateDelegate = nullptr;
    ParamIndexMap::Indices indices;
    std::map<std::string, std::string> owners;  // host name -> framework parameter
    auto_ref<Wrapper::Clip> outputClip;
    std::vector<Clip*> clips;  // owned, output first
    std::map<std::string, Clip*> clipsByName;
};

}  // namespace AfterEffects
}  // namespace Halden
