#include <functional>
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
FocalLengthFit knownFocalLengthFit(VantageEffect& effect, const MultiView::SolveOptions& focal,
                                   double t0) {
    const GmBox2 region = effect.getClip("source", true)->getRegionOfDefinition(-1, t0);
    const double width = double(region.x1) - double(region.x0);
    const double filmBack = effect.getDoubleParam("filmBackSizeX");
    std::vector<double> focals;
    if (focal.constantFocal()) {
        focals.push_back(effect.getDoubleParam("knownFocalLength", t0));
    } else {
        const std::int64_t n = effect.getNumKeys("knownFocalLength");
        for (std::int64_t i = 0; i < n; ++i)
            focals.push_back(effect.getDoubleParam(
                "knownFocalLength", effect.getKeyTime("knownFocalLength", std::int32_t(i))));
    }
    for (const double value : focals) {
        const FocalLengthFit fit = fitFocalLength(value, filmBack, width);
        if (fit != FocalLengthFit::eUsable) return fit;
    }
    return FocalLengthFit::eUsable;
}

// A known focal length the host's zoom cannot hold is told before any layer
// is made or key set; false then.
bool knownFocalLengthKeyable(VantageEffect& effect, const MultiView::SolveOptions& focal,
                             double t0) {
    if (!focal.focalKnown()) return true;
    const FocalLengthFit fit = knownFocalLengthFit(effect, focal, t0);
    if (fit == FocalLengthFit::eUsable) return true;
    effect.sendMessage(fit == FocalLengthFit::eTooLong
                           ? "Warning!\nThe Focal Length is too long to key as the camera's "
                             "zoom: set the focal length of the lens, in the units of the film "
                             "back."
                           : "Warning!\nSet a Focal Length above 0 to key the camera's zoom.",
                       2, "");
    return false;
}

// The principal view's frames as Create Scene keys them. Only solved frames
// are keyed; an unsolved one would hold another frame's camera without a
// word.
struct SceneFrames {
    std::vector<double> keyed;     // solved and keyable, each once, in solve order
    std::size_t solved = 0;        // every solved camera, keyable or not
    std::vector<double> unsolved;  // analysed, keyable and not solved
};

SceneFrames sceneFrames(VantageEffect& effect, Wrapper::AESpecificI& ae) {
    SceneFrames out;
    std::vector<SolvedCameraRecord> solved;
    effect.getSolvedCameras(solved, effect.principalView());
    std::set<std::int32_t> seen;
    for (const SolvedCameraRecord& r : solved)
        if (ae.isKeyableFrame(double(r.frame)) && seen.insert(r.frame).second)
            out.keyed.push_back(double(r.frame));
    out.solved = solved.size();
    for (const MultiView::Camera* c : effect.dataStore().scene.cameras) {
        const std::int32_t frame = truncateToInt(c->frame);
        if (c->view == effect.principalView() && !c->projection.valid && ae.isKeyableFrame(frame))
            out.unsolved.push_back(double(frame));
    }
    return out;
}

// The host camera the effect names, under the parent it names: each made
// when the host has no such layer, the camera's own parent taking the
// parent's place. Both names are kept in the effect; the camera's returned.
std::string hostCameraUnderParent(VantageEffect& effect, Wrapper::AESpecificI& ae, double t0) {
    std::string cameraName, parentName;
    effect.getStringParam("hostCameraName", cameraName, t0);
    effect.getStringParam("hostCameraParentName", parentName, t0);

    CameraValue probe;
    if (!cameraName.empty() && !ae.getHostCamera(cameraName, probe, t0)) cameraName.clear();
    float position[3], rotation[3], scale[3];
    if (!parentName.empty() && !ae.getHostNullObject(parentName, position, rotation, scale, t0))
        parentName.clear();
    if (!cameraName.empty()) {
        const std::string actual = ae.getLayerParent(cameraName);
        if (!actual.empty() && actual != parentName) {
            parentName = actual;
            effect.setStringParam("hostCameraParentName", parentName);
        }
    }

    if (cameraName.empty()) cameraName = ae.createHostCamera(CameraValue(), std::string());
    if (parentName.empty()) {
        const float zero[3] = {0.0f, 0.0f, 0.0f}, one[3] = {1.0f, 1.0f, 1.0f};
        parentName = ae.setHostNullObject(zero, zero, one, std::string());
    }
    effect.setStringParam("hostCameraName", cameraName);
    effect.setStringParam("hostCameraParentName", parentName);
    ae.setLayerParent(parentName, cameraName);
    return cameraName;
}

// Keys the host camera from "myCam": the first keyed frame's camera, with a
// known focal length (as zoom keys when it is keyed), then the position and
// rotation of every keyed frame and, for a solved focal length that varies,
// its zoom. Progress runs to 0.1 over the zoom keys, then to 1.
void keyHostCamera(VantageEffect& effect, Wrapper::AESpecificI& ae, const std::string& cameraName,
                   const std::vector<double>& frames, const MultiView::SolveOptions& focal,
                   double t0, const std::function<void(double)>& report) {
    const bool constant = focal.constantFocal();
    if (!frames.empty()) {
        CameraValue first = effect.getCameraParam("myCam", frames.front());
        if (focal.focalKnown() && constant)
            first.focalLength = effect.getDoubleParam("knownFocalLength", t0);
        ae.setHostCamera(cameraName, first);
        if (focal.focalKnown() && !constant) {
            const std::int64_t n = effect.getNumKeys("knownFocalLength");
            for (std::int64_t i = 0; i < n; ++i) {
                report(double(i + 1) * (0.1 / double(n)));
                const double frame = effect.getKeyTime("knownFocalLength", std::int32_t(i));
                first.focalLength = effect.getDoubleParam("knownFocalLength", frame);
                ae.setCameraZoomKey(cameraName, first, frame);
            }
        }
    }
    const std::size_t m = frames.size();
    for (std::size_t k = 0; k < m; ++k) {
        report(0.1 + double(k + 1) * (0.9 / double(m)));
        const double f = frames[k];
        const CameraValue r = effect.getCameraParam("myCam", f);
        ae.setLayerPositionKey(cameraName, r.translation, f);
        ae.setLayerRotationKey(cameraName, r.rotation, f);
        if (!focal.focalKnown() && !constant) ae.setCameraZoomKey(cameraName, r, f);
    }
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
    const SceneFrames frames = sceneFrames(*this, ae);

    const double t0 = getCurrentFrame();
    const MultiView::SolveOptions focal = focalChoice(t0);
    if (!knownFocalLengthKeyable(*this, focal, t0)) return false;
    const std::string cameraName = hostCameraUnderParent(*this, ae, t0);

    setCameraData();

    auto_ref<KvProgressI> progress;
    if (getHost()) progress = getHost()->createProgress("Calculating Camera Parameters");
    auto report = [&progress](double value) {
        if (progress) progress->setProgress(float(value));
    };
    report(0.0);
    ae.clearCameraZoomKeys(cameraName);

    UndoGroup group(*this, "Key Host Camera");
    keyHostCamera(*this, ae, cameraName, frames.keyed, focal, t0, report);
    // A frame solved by an earlier solve keeps no key of it.
    for (const double f : frames.unsolved) {
        ae.deleteLayerPositionKey(cameraName, f);
        ae.deleteLayerRotationKey(cameraName, f);
    }
    if (!frames.unsolved.empty())
        sendMessage(std::to_string(frames.unsolved.size()) + " of the " +
                        std::to_string(frames.unsolved.size() + frames.solved) +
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
