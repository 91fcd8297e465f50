#include <set>
#include <string>
#include <vector>

#include "kvException.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvProgress.h"
#include "kvVantageEffect.h"
#include "kvVantageUndoGroup.h"
#include "kvVantageUtilities.h"
#include "kvWrapperAESpecific.h"
#include "kvWrapperClip.h"
#include "kvWrapperHost.h"

namespace Halden {
namespace Vantage {

namespace {

const char* const kFile = "Wrapper/Vantage/src/kvVantageCreateScene";

// The composition interface; a host without one cannot take a scene.
Wrapper::AESpecificI& compositionOf(Wrapper::EffectI& effect) {
    Wrapper::AESpecificI* ae = effect.getHost() ? effect.getHost()->getAESpecific() : nullptr;
    if (!ae)
        throw Exceptions::Wrapper::HostInadequate("unknown()", kFile, __LINE__,
                                                  "Halden::Vantage::VantageEffect::createScene()");
    return *ae;
}

// How the known focal lengths Create Scene keys fare: the value at t0, or
// every key's when the focal length is animated; the first that does not fit.
FocalLengthFit knownFocalLengthFit(VantageEffect& effect, double t0) {
    const GmBox2 region = effect.getClip("source", true)->getRegionOfDefinition(-1, t0);
    const double width = double(region.x1) - double(region.x0);
    const double filmBack = effect.getDoubleParam("filmBackSizeX");
    std::vector<double> focals;
    if (effect.isFocalLengthConstant()) {
        focals.push_back(effect.getDoubleParam("knownFocalLength", t0));
    } else {
        const std::int64_t n = effect.getNumKeys("knownFocalLength");
        for (std::int64_t i = 0; i < n; ++i)
            focals.push_back(effect.getDoubleParam(
                "knownFocalLength", effect.getKeyTime("knownFocalLength", std::int32_t(i))));
    }
    for (const double focal : focals) {
        const FocalLengthFit fit = fitFocalLength(focal, filmBack, width);
        if (fit != FocalLengthFit::eUsable) return fit;
    }
    return FocalLengthFit::eUsable;
}

}  // namespace

bool VantageEffect::createScene() {
    if (!isPrincipalViewSolved()) {
        sendMessage("Warning!\nSolve the camera position before creating a scene.", 2, "");
        return false;
    }
    Wrapper::AESpecificI& ae = compositionOf(*this);
    // A damaged solve changes nothing: no layer, no key.
    if (!checkSolveIntact()) return false;
    // Only solved frames are keyed; an unsolved one would hold another
    // frame's camera without a word.
    std::vector<SolvedCameraRecord> solved;
    getSolvedCameras(solved, principalView());
    std::set<std::int32_t> solvedFrames;
    std::vector<double> frames;
    for (const SolvedCameraRecord& r : solved)
        if (ae.isKeyableFrame(double(r.frame)) && solvedFrames.insert(r.frame).second)
            frames.push_back(double(r.frame));
    std::vector<double> unsolved;
    for (const MultiView::Camera* c : dataStore().scene.cameras) {
        const std::int32_t frame = truncateToInt(c->frame);
        if (c->view == principalView() && !c->projection.valid && ae.isKeyableFrame(frame))
            unsolved.push_back(double(frame));
    }

    const double t0 = getCurrentFrame();
    // A known focal length the host's zoom cannot hold is told before any
    // layer is made or key set.
    if (getIntParam("focalLengthType", t0) == 0) {
        const FocalLengthFit fit = knownFocalLengthFit(*this, t0);
        if (fit != FocalLengthFit::eUsable) {
            sendMessage(fit == FocalLengthFit::eTooLong
                            ? "Warning!\nThe Focal Length is too long to key as the camera's "
                              "zoom: set the focal length of the lens, in the units of the film "
                              "back."
                            : "Warning!\nSet a Focal Length above 0 to key the camera's zoom.",
                        2, "");
            return false;
        }
    }
    std::string cameraName, parentName;
    getStringParam("hostCameraName", cameraName, t0);
    getStringParam("hostCameraParentName", parentName, t0);

    CameraValue probe;
    if (!cameraName.empty() && !ae.getHostCamera(cameraName, probe, t0)) cameraName.clear();
    float position[3], rotation[3], scale[3];
    if (!parentName.empty() && !ae.getHostNullObject(parentName, position, rotation, scale, t0))
        parentName.clear();
    if (!cameraName.empty()) {
        const std::string actual = ae.getLayerParent(cameraName);
        if (!actual.empty() && actual != parentName) {
            parentName = actual;
            setStringParam("hostCameraParentName", parentName);
        }
    }

    if (cameraName.empty()) cameraName = ae.createHostCamera(CameraValue(), std::string());
    if (parentName.empty()) {
        const float zero[3] = {0.0f, 0.0f, 0.0f}, one[3] = {1.0f, 1.0f, 1.0f};
        parentName = ae.setHostNullObject(zero, zero, one, std::string());
    }
    setStringParam("hostCameraName", cameraName);
    setStringParam("hostCameraParentName", parentName);
    ae.setLayerParent(parentName, cameraName);

    setCameraData();

    auto_ref<KvProgressI> progress;
    if (getHost()) progress = getHost()->createProgress("Calculating Camera Parameters");
    auto report = [&progress](double value) {
        if (progress) progress->setProgress(float(value));
    };
    report(0.0);
    ae.clearCameraZoomKeys(cameraName);

    UndoGroup group(*this, "Key Host Camera");
    const std::int32_t focalType = getIntParam("focalLengthType", t0);
    const bool constant = isFocalLengthConstant();
    if (!frames.empty()) {
        CameraValue first = getCameraParam("myCam", frames.front());
        if (focalType == 0 && constant) first.focalLength = getDoubleParam("knownFocalLength", t0);
        ae.setHostCamera(cameraName, first);
        if (focalType == 0 && !constant) {
            const std::int64_t n = getNumKeys("knownFocalLength");
            for (std::int64_t i = 0; i < n; ++i) {
                report(double(i + 1) * (0.1 / double(n)));
                const double frame = getKeyTime("knownFocalLength", std::int32_t(i));
                first.focalLength = getDoubleParam("knownFocalLength", frame);
                ae.setCameraZoomKey(cameraName, first, frame);
            }
        }
    }
    const std::size_t m = frames.size();
    for (std::size_t k = 0; k < m; ++k) {
        report(0.1 + double(k + 1) * (0.9 / double(m)));
        const double f = frames[k];
        const CameraValue r = getCameraParam("myCam", f);
        ae.setLayerPositionKey(cameraName, r.translation, f);
        ae.setLayerRotationKey(cameraName, r.rotation, f);
        if (focalType != 0 && !constant) ae.setCameraZoomKey(cameraName, r, f);
    }
    // A frame solved by an earlier solve keeps no key of it.
    for (const double f : unsolved) {
        ae.deleteLayerPositionKey(cameraName, f);
        ae.deleteLayerRotationKey(cameraName, f);
    }
    if (!unsolved.empty())
        sendMessage(std::to_string(unsolved.size()) + " of the " +
                        std::to_string(unsolved.size() + solved.size()) +
                        " analysed frames are not solved and have no camera key.",
                    2, "");
    return true;
}

void VantageEffect::onCreateScene() {
    createScene();
}

void VantageEffect::createScenePressed() {
    createScene();
}

bool VantageEffect::parentLayerToScene(const std::string& layerName) {
    if (layerName.empty()) return false;
    Wrapper::AESpecificI* ae = getHost() ? getHost()->getAESpecific() : nullptr;
    if (!ae) return false;
    std::string cameraName, parentName;
    getStringParam("hostCameraName", cameraName);
    getStringParam("hostCameraParentName", parentName);
    const std::string actual = ae->getLayerParent(cameraName);
    if (!actual.empty() && actual != parentName) {
        parentName = actual;
        setStringParam("hostCameraParentName", parentName);
    }
    if (parentName.empty()) return false;
    ae->setLayerParent(parentName, layerName);
    return true;
}

}  // namespace Vantage
}  // namespace Halden
