#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvAutoRef.h"
#include "kvGmBox.h"
#include "kvGmVec.h"
#include "kvLensModel.h"
#include "kvRect.h"
#include "kvRenderFeatureArchive.h"
#include "kvVantageDataStore.h"
#include "kvWrapperEffect.h"

namespace Halden {
namespace MultiView {
class FeatureDetector;
class FeatureTracker;
}  // namespace MultiView

namespace Vantage {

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
    bool loadDataStore();
    std::int32_t getNumberOfViews();
    // "principalView" - 1 on a host with several views that offers that
    // parameter, else 0.
    std::int32_t principalView();
    bool isPrincipalViewSolved();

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

    // ---- Commands not built yet ----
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
    std::unique_ptr<MultiView::FeatureDetector> featureDetector;
    std::unique_ptr<MultiView::FeatureTracker> featureTracker;

private:
    VantageDataStore store;
};

}  // namespace Vantage
}  // namespace Halden
