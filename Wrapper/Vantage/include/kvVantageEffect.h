#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kvAutoRef.h"
#include "kvClipSession.h"
#include "kvGmBox.h"
#include "kvGmVec.h"
#include "kvLensModel.h"
#include "kvRect.h"
#include "kvRenderFeatureArchive.h"
#include "kvRollingHash.h"
#include "kvTexture.h"
#include "kvVantageChoices.h"
#include "kvVantageDataStore.h"
#include "kvVantageOverlayData.h"
#include "kvVantageSolver.h"
#include "kvWidget.h"
#include "kvWrapperEffect.h"

namespace Halden {
namespace MultiView {
class Camera;
class FeatureTrack;
}  // namespace MultiView

namespace Vantage {

class HostClipFrames;

// The camera-tracking effect: reads its description texts, owns the
// analysis data store and the state of a tracking run, keeps the enabled
// states of its dependent parameters and answers the host's render and
// region queries.
class VantageEffect : public Wrapper::EffectI {
public:
    explicit VantageEffect(std::int32_t context = Wrapper::eContextMultiInput);
    ~VantageEffect() override;

    // ---- Overrides of the effect base ----
    // Whether the analysis data travels in hidden parameters (After Effects
    // with an interface version above 13.8). HostNotAttached without a host.
    bool usesParamStorage() const override;
    void createOverlay(Widget::Manager* manager) override;
    // With a host, hands the store over as the host's state delegate under
    // attachDataStoreDelegate's rule. Without one (setHost(nullptr) may run
    // in a destructor) it does nothing.
    void hostChanged() override;
    void paramChanged() override;
    void hostDetached() override {}
    // The whole input frame, whatever output area is asked for.
    bool getRegionOfInterest(const std::string& clipName, const GmBox2& requested,
                             GmBox2& region) override;
    void renderFrame(Wrapper::PixelFormat format) override;

    // ---- The effect's own virtual operations ----
    // Hands the store to a host that keeps the instance state itself, once:
    // never to a param-storage host, never when a delegate is set.
    virtual void attachDataStoreDelegate();

    // ---- Host and storage ----
    bool isParamStorageHost() const;
    // The host is After Effects and its interface version is strictly above
    // (major, minor), major first.
    bool isHostVersionAfter(std::int16_t major, std::int16_t minor) const;
    // Attaches and, while it has not been read, loads the store.
    VantageDataStore& dataStore();

    // ---- Persistence of the analysis data (kvVantagePersistence.cpp) ----
    // Param-storage hosts: re-reads serialData on every call; other hosts:
    // reads the sequence data once. False when nothing was read.
    bool loadDataStore();
    // Param-storage hosts: writes serialData, then a new stamp into
    // serialDataVersion; a refused stamp write puts the old text back and
    // rethrows. Other hosts: nothing, true.
    bool saveDataStore();
    // For the render on a param-storage host: loads when serialDataVersion
    // differs from the stamp last loaded or saved. True when it loaded.
    bool reloadIfStale();
    // A UI call: shows the damaged-data warning once per damaged text.
    void warnIfDataDamaged();
    // The decimal clock() value, or the last issued + 1 when that is -1, the
    // loaded stamp or the current serialDataVersion.
    std::string newDataStamp();
    // The 3D view's cache from "renderFeatures" with its stamp, whole or not
    // at all; false on a host that does not keep its data in parameters.
    bool loadRenderFeatures();
    // The last text that failed to load (other than "0"): its stamp, cause
    // and whether the user was told.
    struct DamagedData {
        bool damaged = false;
        bool warned = false;
        std::string stamp;
        std::string cause;
    } damagedData;
    std::int32_t getNumberOfViews();
    // "principalView" - 1 on a host with several views that offers that
    // parameter, else 0.
    std::int32_t principalView();
    bool isPrincipalViewSolved();

    // ---- Overlay data: reads (kvVantageOverlayData.cpp) ----
    // Positions are in scene space (through the store's scene transform);
    // feature indices are positions in the camera's feature list; every
    // operation but isFocalLengthConstant first makes the store current.
    // The view's solved cameras that can be shown; false when some solved
    // camera cannot (a non-finite scene transform or projection), the solve
    // then being damaged.
    virtual bool getSolvedCameras(std::vector<SolvedCameraRecord>& out, int view);
    // Centre, size, normal and axis of a patch through the selection's
    // points; false when none has a point. NullPointer "camera" without the
    // camera of (view, frame).
    virtual bool fitPlaneToSelection(float size[2], GmVec3& centre, GmVec3& normal, GmVec3& axis,
                                     const std::vector<int>& featureIndices, int view, int frame);
    virtual SolveSummary getSolveSummary();
    virtual bool isFocalLengthConstant();
    virtual FeatureInfo getFeatureInfo(int view, int frame, int featureIndex);
    virtual bool getFeatureOverlayData(std::vector<FeatureOverlayRecord>& out, int view, int frame);
    virtual GmVec3 getSelectionCentre(const std::vector<int>& featureIndices, int view, int frame);
    virtual bool getSelectedPoints(std::vector<GmVec3>& out, const std::vector<int>& featureIndices,
                                   int view, int frame);
    virtual bool getPointCloud(std::vector<PointCloudRecord>& out, int pointSize,
                               bool keyframePointsOnly, float viewportWidth, float viewportHeight);
    virtual bool getGroundPlanePoints(std::vector<GmVec3>& out);
    // NullPointer "camera" without the camera; false when a track is missing.
    virtual bool getTrackPair(TrackPairRecord& record, int trackIdA, int trackIdB, int view,
                              int frame);
    // The first feature within 5 pixels, -1 when none.
    virtual int findFeatureAt(int view, int frame, double x, double y);
    virtual void findFeaturesInBox(std::vector<int>& out, int view, int frame, double x0, double x1,
                                   double y0, double y1);

    // ---- Overlay data: edits (kvVantageSceneEdit.cpp) ----
    virtual void deleteTracks(const std::vector<int>& featureIndices, int view, int frame);
    virtual void toggleVerifiedTracks(const std::vector<int>& featureIndices, int view, int frame);
    virtual void deleteTrackGroup(int group);
    virtual void deleteTrackFromGroup(int group, int entry);
    virtual void addToGroundPlane(const std::vector<int>& featureIndices, int view, int frame);
    virtual void setOriginAtFeature(int featureIndex, int view, int frame);
    virtual void alignAxisToSelection(const float axis[3], const std::vector<int>& featureIndices,
                                      int view, int frame);
    virtual void resetGroundPlane();
    // The created camera's parent layer transform, column-major; false
    // without a camera, a parent or its matrix.
    virtual bool getSceneParentTransform(float matrix[16]);
    bool knownFocalLengthInPixels(double frame, float& focalOut);
    void fitGroundPlane();
    void setSceneParamsEnabled(bool enabled);

    // ---- Parameter rules ----
    void enableAnalysisRange();
    void enableFocalLength();
    void enableReferenceFrame();
    void enableLensParams();
    void enableAnamorphicLensParams();
    void updateLensParamStates();
    void undistortChanged();
    void redistortChanged();
    void filmBackUnitsChanged();
    void filmBackSizeXChanged();
    void filmBackSizeYChanged();

    // ---- Lens and range ----
    bool getAnalysisRange(double& start, double& stop);
    LensDistortion::LensModel readLensModel();
    void writeLensParams(const LensDistortion::LensModel& lens);
    // For "Refine Known Lens" and "Unknown Lens": the scene's lens model
    // into the lens parameters.
    void updateLensParamsFromScene();

    // ---- Small queries ----
    // The records of the frame the time truncates to; false when there are none.
    bool getFrameInfo(double time, std::vector<GmVec2>& out);
    // The fifteen statistics and thresholds to 0.
    void resetStatistics();
    bool getSourceRect(KvRectI& rect);
    double getPixelAspectRatio();
    double getMeanRenderScale();
    bool beginGLView(int width, int height);

    // ---- Solve Camera (kvVantageSolve.cpp) ----
    // One solve of the store's scene; shows its own messages. True when it
    // solved.
    bool solveCamera();
    // The command: solve, then publish into the named host camera or "myCam",
    // the lens parameters and the statistics.
    void solveCameraAndUpdate();
    // Makes the solver of one solve; tests put in their own.
    std::function<std::unique_ptr<SolverRun>(MultiView::Scene*, bool nodal)> solverFactory;

    // ---- Statistics as parameters (kvVantageStatistics.cpp) ----
    // Keys "myCam" at every solved frame the host can key and removes its
    // keys at analysed frames no longer solved; with a damaged solve it
    // shows why and changes nothing (false).
    bool setCameraData();
    // Whether every solved camera of every view can be shown; shows the
    // message of a damaged solve when not.
    bool checkSolveIntact();
    void setSolveResults(bool clearFirst);
    void updateTrackStats(bool clearFirst);
    // The largest reprojection error along each feature's track into its
    // auxValue; writes no parameter.
    void updateSolveStats();

    // ---- Create Scene (kvVantageCreateScene.cpp) ----
    bool createScene();
    void onCreateScene();
    bool hostCameraExists();
    bool parentLayerToScene(const std::string& layerName);

    // ---- Track clean-up (kvVantageCleanup.cpp) ----
    void deleteRejectedTracks();
    void deleteUnsolvedTracks();

    // ---- Track Features (kvVantageTracking.cpp) ----
    // The command: false when the user declines to overwrite the tracks.
    bool trackFeatures();
    bool requestFrames(const std::string& clip) override;
    std::string& getUserMessage() override;
    bool fetchInvertedMask(KvTexture<PixelSingleF>& texture, int frame);
    // The controls of a run as the session's records, the choices through
    // Choices: the fixed ones read once, the keyed thresholds at the frame the
    // session asks for (the frame seeded, or the frame a step tracks from).
    MultiView::TrackingOptions trackingOptions();
    // The solve's controls for the range start..stop, read at readFrame.
    MultiView::SolveOptions solveOptions(double readFrame, double start, double stop);
    // The focal length controls as the solve's record holds them (the type,
    // whether the known focal length is keyed), the type read at frame; the
    // rest of the record at its defaults.
    MultiView::SolveOptions focalChoice(double frame);
    // The run's session over the source clip of pixel type P (ARGB 8-bit,
    // 16-bit, float): its set-up, false when the user declines.
    template <class P>
    bool startTracking();
    // The steps of the run, through its session.
    void setUpKeyFrame();
    // Seeds camera at time with colours from image.
    template <class P>
    void seedFeatures(double time, MultiView::Camera* camera, const KvTexture<P>& image);
    void trackFrame(double frame);
    void trackFrameBackwards(double frame);
    void validateTracks();
    template <class P>
    void trackFeaturesLoop();
    template <class P>
    bool trackFrameStep();

    // ---- Overlay widget (kvVantageWidget.h) ----
    // The widget of the most recently populated composition-window manager;
    // null before the first. The effect-side operations take it.
    auto_ref<Widget::Widget> overlayWidget;

    // ---- Lens pass (kvVantageLensPass.cpp) ----
    // The undistorters of the lens pass, one per pixel type, kept so that an
    // unchanged lens and frame geometry reuse their inverse map.
    struct LensPassCache;
    std::shared_ptr<LensPassCache> lensPassCache;

    // ---- Render (kvVantageRender.cpp, kvVantageLensPass.cpp) ----
    // The frame for pixel type P: the copy (2D view), the lens pass, or the
    // 3D view, then the render-driven tracking step. The selector only picks
    // the instance; it is never read.
    template <class P>
    void render(const P& selector);
    // Re-sample source into output through the lens parameters; an identity
    // lens or a source that is not connected leaves the output as it is.
    template <class P>
    void undistortImage(KvTexture<P>& source, KvTexture<P>& output);
    template <class P>
    void redistortImage(KvTexture<P>& source, KvTexture<P>& output);
    template <class P>
    void renderSceneView(const P& selector);
    // A lens given and "undistort" on, at the frame truncated.
    bool isUndistortOn();

    // ---- 3D view (kvVantageSceneView.cpp, kvVantageRenderFeatureCache.cpp) ----
    // Lines in y = 0, white at alpha 0.25, width s / 2.
    void drawGroundGrid(int s);
    // The cloud in its colours, then ground and selected points at s * 3 / 2;
    // width and height go to getPointCloud unchanged.
    void drawPointCloud(int s, float width, float height);
    // False when the 3D view is refused (no camera), else forceRerender's answer.
    bool toggle2D3D();
    // The cache from the overlay widget's feature markers.
    void collectRenderFeatures();
    // Moves the cache to the current camera, carrying the selected tracks.
    void refreshRenderFeatures();
    // The cache into "renderFeatures", then a new "renderFeaturesVersion".
    bool saveRenderFeatures();
    // The cache's archive; false (with the saving message) when it fails.
    static bool writeRenderFeatures(const Render3DFeatureContainer& cache, std::ostream& os);
    static void renderFeaturesHash(const Render3DFeatureContainer& cache, RollingHash& hash);

    // ---- The buttons' commands ----
    void trackFeaturesPressed();
    void solveCameraPressed();
    void createScenePressed();
    void toggle2D3DPressed();
    void deleteRejectedPressed();
    void deleteUnsolvedPressed();

    // ---- Tracking-run state ----
    std::string loadedDataStamp;
    Render3DFeatureContainer renderFeatures;
    std::string renderFeaturesStamp;
    bool keyFrameReady;
    GmVec2 trackingRenderScale;
    double trackedFrames[2];
    double nextAnalysisFrame;
    double rangeStart;
    double rangeStop;
    bool needsLoad;
    bool trackStatsPending;
    std::map<std::int32_t, std::vector<GmVec2>> frameInfo;
    // The run's frames and session, from its set-up to the next.
    std::unique_ptr<MultiView::FrameSource> trackingFrames;
    HostClipFrames* trackingHost = nullptr;  // the same frames, as the effect reaches them
    std::unique_ptr<MultiView::ClipSession> trackingSession;

private:
    VantageDataStore store;
};

}  // namespace Vantage
}  // namespace Halden
