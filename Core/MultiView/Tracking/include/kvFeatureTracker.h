#ifndef KV_FEATURE_TRACKER_H
#define KV_FEATURE_TRACKER_H

#include <cstdint>
#include <functional>
#include <vector>

#include <vnl/vnl_matrix.h>

#include "kvFeatureDetector.h"
#include "kvLensModel.h"
#include "kvProjectionMatrix.h"

namespace Halden {
namespace MultiView {

class Camera;
class Feature;
class Scene;

// How well a feature of a first camera and its track's feature in a second
// camera agree with a two-view motion; squared, in normalised units.
class MotionModel {
public:
    explicit MotionModel(double threshold) : threshold(threshold) {}
    virtual ~MotionModel();

    virtual float residual(const Feature* first, const Feature* second) const = 0;

    double threshold;  // kept with the model; residual does not read it
};

// Squared transfer distance of the second feature from H applied to the
// first.
class HomographyMotionModel : public MotionModel {
public:
    HomographyMotionModel(const vnl_matrix<double>& H, double threshold);
    ~HomographyMotionModel() override;

    float residual(const Feature* first, const Feature* second) const override;

    vnl_matrix<double> H;
};

// Squared distance of the second feature from the epipolar line F p of the
// first (one-sided).
class FundamentalMatrixMotionModel : public MotionModel {
public:
    FundamentalMatrixMotionModel(const Matrix33& F, double threshold);
    ~FundamentalMatrixMotionModel() override;

    float residual(const Feature* first, const Feature* second) const override;

    Matrix33 F;
};

// Carries the tracks of one camera into the next. The non-virtual members
// keep the number of live tracks up (seeding) and weed out bad tracks; they
// work with any tracker.
class FeatureTracker {
public:
    static constexpr int32_t kDefaultPatchRadius = 5;
    static constexpr float kDefaultMatchThreshold = 0.7f;

    // What the tracker is told about the clip and how it tracks.
    struct Settings {
        int32_t patchRadius = kDefaultPatchRadius;      // template radius of new tracks
        float matchThreshold = kDefaultMatchThreshold;  // correlation of tracked features
        bool rotatingCamera = false;                    // homography motion model
        // The lens the clip was seen through, when it is given (identity:
        // none given): the motion models are a pinhole camera's, and
        // validateMotionModel judges the positions it corrects.
        LensDistortion::LensModel lens;
        // The lens is unknown: each fundamental-matrix validation also scores
        // candidates of the lens's first radial term on its pair (lens holds
        // the rest of the record, its radial terms 0), and the frames after
        // it are judged through the candidate the pairs so far score best
        // together.
        bool estimateLens = false;
        // Read by GradientTracker (see there).
        bool refineAgainstSeeds = true;
    };

    FeatureTracker(Scene* scene, FeatureDetector* detector);
    FeatureTracker(Scene* scene, FeatureDetector* detector, const Settings& settings);
    virtual ~FeatureTracker();

    FeatureTracker(const FeatureTracker&) = delete;
    FeatureTracker& operator=(const FeatureTracker&) = delete;

    const Settings& settings() const { return m_settings; }
    void setSettings(const Settings& settings) { m_settings = settings; }
    // The correlation threshold alone, which the clip may change per frame.
    void setMatchThreshold(float threshold) { m_settings.matchThreshold = threshold; }

    // Extends the tracks of previous into current.
    virtual void track(Camera* previous, Camera* current) = 0;

    // Asks the detector for the missing features when fewer than
    // numberFeatures * refillRatio of the camera's features are on
    // unverified tracks; true when it added any. found: what the detector's
    // findInImages found in the camera's current images, if it ran ahead.
    bool seedFeatures(Camera* camera, int32_t numberFeatures, float refillRatio,
                      FeatureDetector::Found* found = nullptr);
    // Detaches the end features of tracks that bend sharply at previous.
    void validateSmoothness(Camera* previous, Camera* current, float factor);
    // Detaches the end features of tracks that move unlike their 10 nearest
    // neighbours between previous and current.
    void validateConsistency(Camera* previous, Camera* current, float factor);
    // Judges every track of the camera against a two-view motion fitted to
    // an earlier camera (a later one when backwards); sets or clears valid.
    // beside, when given, runs once in every case, on the calling thread,
    // while the motion model is refined: work that reads and writes nothing
    // of the scene's features and tracks (a detection's image part).
    void validateMotionModel(Camera* camera, bool backwards,
                             const std::function<void()>& beside = {});
    // True when validateMotionModel's beside work overlaps the refinement
    // (general motion, with a side thread); otherwise it runs after the fit,
    // and work done there only ahead of need is better not given.
    bool refinesBeside() const;
    // Deletes the invalid tracks; without all, tracks that reach the last
    // frame stay (they may still be judged).
    void removeRejectedTracks(bool all);

    // The lens the next validation judges through: the settings' lens, with
    // the estimate so far when they ask for one.
    LensDistortion::LensModel judgedLens() const;

protected:
    Scene* const scene;               // not owned
    FeatureDetector* const detector;  // not owned; null: no seeding

private:
    Settings m_settings;
    std::vector<double> m_radialScores;  // per candidate, summed over the pairs
};

}  // namespace MultiView
}  // namespace Halden

#endif
