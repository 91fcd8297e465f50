/*
 * Connects the host's effect interface to the camera tracker's stored scene. Construction reads
 * the parameter descriptions and registers callbacks by parameter name. Once a host is attached,
 * hostChanged offers the data store to it as a state delegate, and dataStore is the way the
 * methods here reach the scene, loading it first if that is still due. paramChanged loads the
 * store and then works out again which parameters are enabled, with the rules themselves kept in
 * ParamRules. The other methods answer questions about range, lens, source rectangle and render
 * scale, or pass a render on by pixel depth.
 */
#include "kvVantageEffect.h"

#include <cmath>

#include "kvException.h"
#include "kvParamSet.h"
#include "kvTypes.h"
#include "kvVantageCallbacks.h"
#include "kvVantageDescription.h"
#include "kvVantageGLView.h"
#include "kvVantageParamRules.h"
#include "kvVantageUtilities.h"
#include "kvVantageWidget.h"
#include "kvWidgetManager.h"
#include "kvWrapperClip.h"
#include "kvWrapperHost.h"
#include "kvWrapperHostVersion.h"

namespace Halden {
namespace Vantage {

namespace {

// Creates a CB that points back at the effect and registers it under the parameter's name. One
// name may be bound more than once, as the constructor does for lensType.
template <class CB>
void bind(VantageEffect* effect, const char* name) {
    Param::ParamSet::addParamCallback(*effect, name, auto_ref<ValueChangedCBI>(new CB(effect)));
}

// The statistics and thresholds reset after "keyframe", an integer parameter.
const char* const kStatistics[] = {"overallError",
                                   "rmsErrorPerFrame",
                                   "maxRMSErrorPerFrame",
                                   "maxErrorPerFrame",
                                   "marginErrorPerFrame",
                                   "numTracks",
                                   "minTrackLength",
                                   "avgTrackLength",
                                   "avgTrackDistance",
                                   "maxTrackDistance",
                                   "minTrackLifetimeTh",
                                   "maxTrackDistanceTh",
                                   "maxSolvePerFrameErrorTh",
                                   "maxSolvePerTrackErrorTh"};

}  // namespace

VantageEffect::VantageEffect(std::int32_t context)
    : Wrapper::EffectI(context),
      keyFrameReady(false),
      trackingRenderScale(1.0f, 1.0f),
      trackedFrames{0.0, 0.0},
      nextAnalysisFrame(-1.0),
      rangeStart(0.0),
      rangeStop(0.0),
      needsLoad(true),
      trackStatsPending(false) {
    readDescription(effectDescriptionText());
    readDescription(layoutDescriptionText());

    bind<TrackFeaturesButtonCB>(this, "trackFeatures");
    bind<SolveCameraButtonCB>(this, "solveCamera");
    bind<CreateSceneButtonCB>(this, "createScene");
    bind<Toggle2D3DButtonCB>(this, "toggle2D3D");
    bind<DeleteRejectedButtonCB>(this, "deleteRejected");
    bind<DeleteUnSolvedButtonCB>(this, "deleteUnsolved");
    bind<EnableAnalysisRangeCB>(this, "analysisRange");
    bind<EnableFocalLengthCB>(this, "focalLengthType");
    bind<EnableReferenceFrameCB>(this, "setRootframe");
    bind<EnableLensParamsCB>(this, "lensDistortionType");
    bind<EnableAnamorphicLensParamsCB>(this, "lensType");
    bind<UnitsButtonCB>(this, "filmBackUnits");
    bind<FilmBackSizeXCB>(this, "filmBackSizeX");
    bind<FilmBackSizeYCB>(this, "filmBackSizeY");
    // These two names already have an Enable callback from the lines above; the second binding
    // adds LensParamsChangedCB beside it and does not stand in for it.
    bind<LensParamsChangedCB>(this, "lensDistortionType");
    bind<LensParamsChangedCB>(this, "lensType");
    bind<UndistortCB>(this, "undistort");
    bind<RedistortCB>(this, "redistort");
    analysisState = 0;
}

// LensPassCache is an incomplete type in this file. That is enough here, because the pointer made
// by make_shared carries its own deleter.
VantageEffect::~VantageEffect() = default;

// ---- Host and storage -------------------------------------------------------------

bool VantageEffect::isHostVersionAfter(std::int16_t major, std::int16_t minor) const {
    // The comparison is strict. Asked about 13.8, a host at 13.8 gives false, while 13.9 and 14.0
    // give true. Any other kind of host gives false whatever its version.
    const Wrapper::HostDescription& description = getHostDescription();
    if (!HostKind::nameEquals(description.kind, API::kAfterEffects)) return false;
    // Only the After Effects host object reports the interface version.
    auto* versioned = dynamic_cast<Wrapper::HostInterfaceVersionI*>(getHost());
    if (!versioned) return false;
    std::int16_t hostMajor = 0, hostMinor = 0;
    versioned->interfaceVersion(hostMajor, hostMinor);
    return hostMajor > major || (hostMajor == major && hostMinor > minor);
}

bool VantageEffect::isParamStorageHost() const {
    return isHostVersionAfter(13, 8);
}

bool VantageEffect::usesParamStorage() const {
    return isParamStorageHost();
}

// Can be called repeatedly: once the host has a delegate, later calls return early, so dataStore
// runs it on each access. A parameter-storage host gets no delegate at all.
void VantageEffect::attachDataStoreDelegate() {
    getHostDescription();  // HostNotAttached without a host
    if (getStateDelegate()) return;
    if (isParamStorageHost()) return;
    // Set before the store is handed over, so that a read started by the host from then on already
    // finds the flag in place.
    store.keepUnreadText = true;
    // The host receives the address of a member, so the pointer is good only as long as this
    // effect lives.
    getHost()->setStateDelegate(static_cast<KvSerializable*>(&store));
}

void VantageEffect::hostChanged() {
    // The host can be null here, and attachDataStoreDelegate throws in that case.
    if (getHost()) attachDataStoreDelegate();
}

// Needs an attached host, since the attach step throws without one. The delegate is set before the
// load, and needsLoad keeps later calls from reading the store again.
VantageDataStore& VantageEffect::dataStore() {
    attachDataStoreDelegate();
    if (needsLoad) loadDataStore();
    return store;
}

std::int32_t VantageEffect::getNumberOfViews() {
    return getHost() ? getHost()->getNumberOfViews() : 0;
}

std::int32_t VantageEffect::principalView() {
    if (!getHost() || getNumberOfViews() <= 1) return 0;
    // The description declares no principalView; a host with several views
    // that does not offer one falls back to the first view.
    if (!hasParam("principalView")) return 0;
    // The parameter counts views from one and the scene from zero, so a value of 2 means view 1.
    return getIntParam("principalView") - 1;
}

bool VantageEffect::isPrincipalViewSolved() {
    const std::int32_t view = principalView();
    return isAnyCameraOfViewSolved(dataStore().scene, view);
}

// ---- Overrides ----------------------------------------------------------------------

void VantageEffect::paramChanged() {
    // The scene parameters are usable only while the host camera has a parent name; an empty
    // string disables them.
    std::string parent;
    getStringParam("hostCameraParentName", parent);
    setSceneParamsEnabled(!parent.empty());

    // Loads once here: dataStore() below then finds the store read.
    loadDataStore();
    // Comes after the load, so that the warning reflects the data just read.
    warnIfDataDamaged();
    // Any camera in the scene is enough here, solved or not. The keyframePointsOnly switch at the
    // end asks for more: a solved camera in the principal view.
    setEnabled("lineSelectable", !dataStore().scene.cameras.empty());

    // Applies the enable rules again from the current parameter values, so the controls agree with
    // them even when no single parameter callback has run.
    enableAnalysisRange();
    enableFocalLength();
    enableReferenceFrame();
    enableLensParams();
    enableAnamorphicLensParams();
    updateLensParamStates();

    const std::int32_t view = principalView();
    setEnabled("keyframePointsOnly", isAnyCameraOfViewSolved(dataStore().scene, view));
}

// Only a window of kind 0 gets the widget. The effect keeps its own reference in overlayWidget as
// well as adding the widget to the manager.
void VantageEffect::createOverlay(Widget::Manager* manager) {
    if (!manager || manager->windowKind() != 0) return;
    overlayWidget = VantageWidget::create(this, manager);
    manager->addChild(overlayWidget);
}

// The requested box is ignored and the clip's whole region at the current frame is returned. The
// lens passes move pixels about, so an output area may need source pixels from outside itself.
bool VantageEffect::getRegionOfInterest(const std::string& clipName, const GmBox2&,
                                        GmBox2& region) {
    auto_ref<Wrapper::Clip> clip = getClip(clipName, false);
    if (!clip) return false;
    region = clip->getRegionOfDefinition(-1, getCurrentFrame());
    return true;
}

// Picks the render instantiation by bit depth. Another component code, or a depth other than 8, 16
// or 32, returns without drawing and without an error.
void VantageEffect::renderFrame(Wrapper::PixelFormat format) {
    if (Wrapper::pixelFormatComponents(format) != 2) return;
    switch (Wrapper::pixelFormatBits(format)) {
        case 8:
            render(PixelARGB8());
            return;
        case 16:
            render(PixelARGB16());
            return;
        case 32:
            render(PixelARGBF());
            return;
        default:
            return;
    }
}

// ---- Parameter rules ----------------------------------------------------------------

void VantageEffect::enableAnalysisRange() {
    ParamRules::enableAnalysisRange(*this);
}
void VantageEffect::enableFocalLength() {
    ParamRules::enableFocalLength(*this);
}
void VantageEffect::enableReferenceFrame() {
    ParamRules::enableReferenceFrame(*this);
}
void VantageEffect::enableLensParams() {
    ParamRules::enableLensParams(*this);
}
void VantageEffect::enableAnamorphicLensParams() {
    ParamRules::enableAnamorphicLensParams(*this);
}
void VantageEffect::updateLensParamStates() {
    ParamRules::updateLensParamStates(*this);
}
void VantageEffect::undistortChanged() {
    ParamRules::undistortChanged(*this);
}
void VantageEffect::redistortChanged() {
    ParamRules::redistortChanged(*this);
}
void VantageEffect::filmBackUnitsChanged() {
    ParamRules::filmBackUnitsChanged(*this);
}
void VantageEffect::filmBackSizeXChanged() {
    // The last argument is the axis: 0 for the width, 1 for the height.
    ParamRules::filmBackSizeChanged(*this, 0);
}
void VantageEffect::filmBackSizeYChanged() {
    ParamRules::filmBackSizeChanged(*this, 1);
}

// ---- Lens and range -----------------------------------------------------------------

bool VantageEffect::getAnalysisRange(double& start, double& stop) {
    // After Effects is asked for the layer's range and other hosts for the source clip's. In both
    // cases only a result of 2 marks lo and hi as usable.
    const Wrapper::HostDescription& description = getHostDescription();
    double lo = 0.0, hi = 0.0;
    bool usable;
    if (HostKind::nameEquals(description.kind, API::kAfterEffects))
        usable = getHost()->getLayerFrameRange(lo, hi) == 2;
    else
        usable = getClip("source", true)->getFrameRange(lo, hi) == 2;
    const bool specified = Choices(*this).analysisRange() == AnalysisRange::eSpecified;
    // start and stop carry the user's values into resolveAnalysisRange, which also gets the host's
    // range. When the range is not specified they go in as the caller left them.
    if (specified) {
        start = getDoubleParam("analysisStart");
        stop = getDoubleParam("analysisStop");
    }
    return resolveAnalysisRange(specified, usable, lo, hi, start, stop);
}

LensDistortion::LensModel VantageEffect::readLensModel() {
    return ParamRules::readLensModel(*this);
}

void VantageEffect::writeLensParams(const LensDistortion::LensModel& lens) {
    ParamRules::writeLensParams(*this, lens);
}

void VantageEffect::updateLensParamsFromScene() {
    VantageDataStore& data = dataStore();
    // Only a lens that the solve refines is written back; with any other choice the parameters
    // keep their values.
    if (MultiView::SolveOptions::lensRefined(Choices(*this).lens()))
        writeLensParams(data.scene.lensModel);
}

// ---- Small queries --------------------------------------------------------------------

bool VantageEffect::getFrameInfo(double time, std::vector<GmVec2>& out) {
    // Times are cut to whole frames for the lookup, so 12.7 finds frame 12. On a miss, out is left
    // as it was.
    auto it = frameInfo.find(truncateToInt(time));
    if (it == frameInfo.end()) return false;
    out = it->second;
    return true;
}

void VantageEffect::resetStatistics() {
    // A double write would be refused by the integer parameter and stop the
    // reset before the others.
    setIntParam("keyframe", 0);
    // Each name in the list has to be a double parameter, for the reason given above.
    for (const char* name : kStatistics) setDoubleParam(name, 0.0);
}

// Returns false and leaves rect alone when the source is absent or not connected. Without a host
// the scale is 1 and the pixels are square.
bool VantageEffect::getSourceRect(KvRectI& rect) {
    auto_ref<Wrapper::Clip> source = getClip("source", false);
    if (!source || !source->isConnected()) return false;
    const GmBox2 region = source->getRegionOfDefinition(-1, getCurrentFrame());
    GmVec2 scale(1.0f, 1.0f);
    double aspect = 1.0;
    if (Wrapper::HostI* host = getHost()) {
        scale = host->getRenderScale();
        aspect = host->getPixelAspectRatio();
    }
    rect = sourceRectAtRenderScale(region, scale.x, scale.y, aspect);
    return true;
}

double VantageEffect::getPixelAspectRatio() {
    return getHost() ? getHost()->getPixelAspectRatio() : 1.0;
}

// Averages the two axes: a render scale of 0.5 by 0.25 gives 0.375. Without a host the result is
// 1.
double VantageEffect::getMeanRenderScale() {
    if (!getHost()) return 1.0;
    const GmVec2 scale = getHost()->getRenderScale();
    return (double(scale.x) + double(scale.y)) / 2.0;
}

bool VantageEffect::beginGLView(int width, int height) {
    // The qualifier is required: a plain beginGLView would find this member and call itself.
    return Vantage::beginGLView(width, height);
}

// ---- The 2D/3D toggle's command ------------------------------------------------------

void VantageEffect::toggle2D3DPressed() {
    toggle2D3D();
}

}  // namespace Vantage
}  // namespace Halden
