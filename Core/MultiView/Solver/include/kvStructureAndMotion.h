#ifndef KV_STRUCTURE_AND_MOTION_H
#define KV_STRUCTURE_AND_MOTION_H

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include <vnl/vnl_matrix_fixed.h>

#include "kvStructureAndMotionState.h"

class KvProgressI;

namespace Halden {
namespace LensDistortion {
class LensModel;
}
namespace MultiView {

class Camera;
class Feature;
class TwoViewRelation;
struct TriangulationResult;

// The sequential keyframe solver. One solver serves one solve: the caller
// builds a free or nodal variant on its scene, fills its `settings`, then
// runs selectKeyframes, (initialiseLensDistortion), initialise, solve and
// normaliseCoordinateFrame in that order. A stage that fails in an expected
// way returns false with its reason in `outcome.message`; every other
// failure leaves as one of the Exceptions::User solver exceptions. The
// solver owns nothing of the scene. Its diagnostic lines go to the settings'
// sinks only.
//
// Stages that are not available in this build raise
// Exceptions::FunctionUnimplemented naming the operation, never a silent
// success.
class StructureAndMotionSolver : public StructureAndMotionState {
public:
    explicit StructureAndMotionSolver(Scene* scene);
    // Not part of the slot list: the solver is owned by one caller and never
    // deleted through a base pointer; protected keeps it that way.

    // Slots 0 to 6, in order.
    virtual double scorePair(TwoViewRelation& fittedRelation) = 0;
    virtual void initialiseFromPair(Camera* first, Camera* second) = 0;
    virtual void initialiseFromTriplet(Camera* first, Camera* second, Camera* third) = 0;
    virtual bool initialise(bool triplet);
    virtual bool solve(bool keyframesOnly, KvProgressI* progress, double from, double to) = 0;
    virtual bool finalOptimisation() = 0;
    virtual void addStructure() = 0;

    // Chooses the reference camera, rebuilds the camera graph over the usable
    // cameras and marks the keyframes. Throws User::SolveFailed with fewer
    // than two usable cameras; false (with the message) with fewer than two
    // keyframes.
    bool selectKeyframes(float minSharedRatio);
    bool initialiseLensDistortion(LensDistortion::LensModel& lens, KvProgressI* progress);
    void normaliseCoordinateFrame();

    // The cameras selectKeyframes works on: in range and with features, in
    // scene order.
    std::vector<Camera*> usableCameras() const;

protected:
    ~StructureAndMotionSolver() = default;
};

class SequentialStructureAndMotionSolver : public StructureAndMotionSolver {
public:
    explicit SequentialStructureAndMotionSolver(Scene* scene);

    bool solve(bool keyframesOnly, KvProgressI* progress, double from, double to) override;
    bool finalOptimisation() override;
    void addStructure() override;
    // Once every camera and point is solved: one bundle adjustment of all of
    // them in the metric frame, the focal refined as the options say; sets
    // the outcome's focalDeviation.
    void finalAdjustment();
    // Slots 7 to 9.
    virtual bool calculateKeyframes(const std::list<Camera*>& keyframes, KvProgressI* progress,
                                    double from, double to);
    virtual bool addCamera(Camera* camera);
    virtual bool triangulateTrack(TriangulationResult& result, Feature* seed,
                                  bool keyframesOnly) = 0;

    // Per-camera steps. calculateCamera resects the camera from the points of
    // its tracks that are usable (solved) and throws User::CalculateCameraFailed,
    // the camera left unsolved, when it cannot; optimiseCamera refines it and
    // throws User::OptimiseCameraFailed. Both return 1.
    int calculateCamera(Camera* camera);
    int optimiseCamera(Camera* camera);
    // Triangulates (from the keyframes) the valid tracks the camera sees:
    // accepted estimates update or create points, a refused re-estimate
    // deletes the old point but leaves the track valid.
    void addCameraStructure(Camera* camera);
    // Deletes the points of the camera's tracks that lie behind it (once
    // metric) or whose keyframe RMS error exceeds the robust threshold
    // (unless verified); their tracks become invalid.
    void rejectCameraStructure(Camera* camera);
    // Cameras P := P * pinv(T), points X := T * X, each rescaled to unit
    // norm; points behind their first solved camera are flipped.
    void transformScene(const vnl_matrix_fixed<double, 4, 4>& T);

    // Auto-calibrates the projective reconstruction of the solved keyframes,
    // drops the points that end up behind (W < 0), moves the scene into the
    // metric frame and re-adjusts; sets the outcome's `metric`. Throws
    // User::SolveFailed.
    bool euclideanUpgrade(const std::vector<Camera*>& cameras);
    // The transform into the metric frame: the reference camera rotated by
    // a fixed rotation and, for a free camera, the points' per-axis median at
    // the origin with a median distance 1 from it. Throws User::SolveFailed
    // when the reference intrinsics are degenerate. Returns 1.
    int setMetricFrame(vnl_matrix_fixed<double, 4, 4>& T);
    // Search over the scene lens's first two radial coefficients, each lens
    // scored on the listed cameras and their points adjusted for it
    // (adjustIterations at most); the cameras and points end adjusted for
    // the lens found. Returns 1.
    int refineLensDistortion(const std::vector<Camera*>& cameras, uint32_t adjustIterations);

    // Bundle adjustment after a keyframe is added (kvBundleStages.cpp):
    // every solved keyframe of the list; the cameras around the new one; or
    // the new one with every camera whose error has grown, each with the
    // points they see and the strongly overlapping cameras held fixed.
    void globalBundleAdjustment(const std::vector<Camera*>& cameras);
    void windowedBundleAdjustment(Camera* camera);
    void constrainedBundleAdjustment(Camera* camera);
    // The stage the keyframe loop runs once camera is appended to keyframes:
    // global while projective or at high accuracy, constrained at medium,
    // else windowed.
    void adjustAfterKeyframe(const std::vector<Camera*>& keyframes, Camera* camera);

protected:
    ~SequentialStructureAndMotionSolver() = default;
};

class FreeSequentialStructureAndMotionSolver final : public SequentialStructureAndMotionSolver {
public:
    explicit FreeSequentialStructureAndMotionSolver(Scene* scene);
    ~FreeSequentialStructureAndMotionSolver() = default;

    double scorePair(TwoViewRelation& fittedRelation) override;
    void initialiseFromPair(Camera* first, Camera* second) override;
    void initialiseFromTriplet(Camera* first, Camera* second, Camera* third) override;
    bool triangulateTrack(TriangulationResult& result, Feature* seed, bool keyframesOnly) override;
};

class NodalSequentialStructureAndMotionSolver final : public SequentialStructureAndMotionSolver {
public:
    explicit NodalSequentialStructureAndMotionSolver(Scene* scene);
    ~NodalSequentialStructureAndMotionSolver() = default;

    double scorePair(TwoViewRelation& fittedRelation) override;
    void initialiseFromPair(Camera* first, Camera* second) override;
    void initialiseFromTriplet(Camera* first, Camera* second, Camera* third) override;
    bool triangulateTrack(TriangulationResult& result, Feature* seed, bool keyframesOnly) override;
};

// ---- Camera graph ----------------------------------------------------------

// Rebuilds the neighbours of every listed camera: each camera is linked to
// the unbroken run of its successors that share more than minSharedRatio of
// its valid tracks, and always to the next one. Old links of a listed camera
// are removed on both sides, also from cameras outside the list.
void buildCameraGraph(const std::vector<Camera*>& cameras, float minSharedRatio);
// Marks the cheapest chain from the first to the last camera (through the
// reference when there is one) as keyframes, topped up to at least four (or
// three of three cameras); returns the count as the selection reports it.
int buildKeyframeTree(const std::vector<Camera*>& cameras, Camera* reference);
// sharedTrackCount of every listed camera := 0, then += 1 for every camera
// of every valid track seen by source; returns the number of source's valid
// tracks.
int countSharedTracks(const Camera* source, const std::vector<Camera*>& cameras);
// The lens initialisation's pairs: each keyframe with the later keyframe of
// its view that shares the most tracks with it (the first of equals), when
// one shares any. Uses sharedTrackCount of the scene's cameras and leaves it
// at 0.
std::vector<std::pair<Camera*, Camera*>> pairLensKeyframes(Scene& scene,
                                                           const std::vector<Camera*>& keyframes);

// The squared normalised error under which a structure view is an inlier:
// 64 * 9 / (720 * 576) in single precision.
float structureThreshold();
// max(sqrt(9 / (720 * 576)), 3.7065 * the upper median of the errors); the
// errors are reordered. Values that are not numbers are not counted.
float structureRejectionThreshold(std::vector<float>& errors);

// ---- Failure texts of the solver exceptions --------------------------------

namespace SolverText {
extern const char* const insufficientCameras;
extern const char* const insufficientKeyframes;
extern const char* const insufficientInitKeyframes;
extern const char* const noKeyframePair;
extern const char* const noKeyframeTriplet;
extern const char* const referenceMatrixUndefined;
extern const char* const degenerateNormalisation;
extern const char* const autoCalibrationFailed;
extern const char* const degenerateMetricFrame;
extern const char* const insufficientLensKeyframes;

// "Failed to calculate projection matrix at frame: F with N point(s)." and,
// on a keyframe, the advice and a line feed.
std::string calculateCameraFailed(double frame, uint32_t points, bool keyframe);
// "Failed to optimize projection matrix at frame: F with N points".
std::string optimiseCameraFailed(double frame, uint32_t points);
// "Linear auto-calibration failed with N cameras".
std::string linearAutoCalibrationFailed(uint32_t cameras);
}  // namespace SolverText

}  // namespace MultiView
}  // namespace Halden

#endif
