#ifndef KV_BUNDLE_ADJUSTER_H
#define KV_BUNDLE_ADJUSTER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kvGmVec.h"
#include "kvLensModel.h"
#include "kvProjectionMatrix.h"

// Sparse bundle adjustment: cameras and points refined together by damped
// Gauss-Newton on the normal equations, the point unknowns eliminated block
// by block (Schur complement), the reduced camera system solved in profile
// form (a camera couples only with the cameras it shares points with) and
// the point steps found by back-substitution. Everything works in normalised
// window coordinates.
//
// The base class holds the problem and the optimisation; how a camera or a
// point becomes parameters and back is left to the four concrete adjusters
// (projective or metric cameras, finite points or directions).

namespace Halden {
namespace MultiView {

class BundleWorker;
class Camera;
class Point3D;
class Scene;
struct StructureAndMotionState;

// The single-precision square root of 720 x 576: errors are reported in
// pixels of the 720 x 576 working frame.
extern const double bundleErrorScale;

class BundleAdjuster {
public:
    BundleAdjuster();
    virtual ~BundleAdjuster();

    BundleAdjuster(const BundleAdjuster&) = delete;
    BundleAdjuster& operator=(const BundleAdjuster&) = delete;

    // One point: three parameters (two for directions), the pivot coordinate
    // (largest magnitude, ties to the later index) held fixed. The base class
    // implements finite points.
    virtual int parameterisePoint(double* params, double& pivot, uint32_t& pivotIndex,
                                  const GmVec4& X) const;
    virtual GmVec4 pointFromParameters(const double* params, uint32_t pivotIndex,
                                       double pivot) const;
    // The same without the rounding to single precision.
    virtual void pointFromParametersPrecise(double X[4], const double* params, uint32_t pivotIndex,
                                            double pivot) const;
    // One camera: cameraParameterCount parameters from its normalised
    // projection, and back.
    virtual void parameteriseCamera(const Camera* camera, const Matrix34& P, double* params,
                                    double& pivot, uint32_t& pivotIndex) const = 0;
    virtual void projectionFromParameters(Matrix34& P, const Camera* camera, const double* params,
                                          uint32_t pivotIndex, double pivot) const = 0;
    // The same with the shared parameters taken from `globals` instead of
    // globalParameters (their Jacobian and trial steps); the default has none.
    virtual void projectionWithGlobals(Matrix34& P, const Camera* camera, const double* params,
                                       uint32_t pivotIndex, double pivot,
                                       const double* globals) const;

    // The lens's two radial terms become shared parameters after those set
    // so far: each observation is then its tracked position corrected by the
    // lens as refined, the lens's other terms held. Precise mode only; call
    // before setUp.
    // With secondTerm false only the first is refined, the second held.
    void shareLens(const LensDistortion::LensModel& lens, bool secondTerm = true);
    // The observations corrected by the lens as given, none of its terms
    // refined: the residuals taken in the tracked frame as with a shared
    // lens. Precise mode only; call before setUp.
    void holdLens(const LensDistortion::LensModel& lens);
    // Whether the lens is refined, and the index of its first term among the
    // shared parameters.
    bool lensShared() const { return lensTerms; }
    // Each residual is taken, to first order, in the frame the feature was
    // tracked in, through the lens as it is now: in the corrected frame a
    // lens that shrinks the image shrinks the errors with it, and the lens
    // found would lean that way by the square of the noise. setUp calls it;
    // call it again to follow a refined lens.
    void weighLensObservations();
    uint32_t lensGlobal() const { return lensFirst; }
    uint32_t lensTermCount() const { return lensCount; }

    // Parameters of a point that the optimisation moves (2 for directions).
    virtual uint32_t activePointParameters() const { return 3; }

    // The adjuster the solver state asks for: projective or metric, free or
    // nodal. Owned by the caller.
    static BundleAdjuster* create(const StructureAndMotionState& state);

    // Builds the problem from the scene: parameters, visibility, observations
    // (the first feature of each point's primary track in each camera).
    void setUp();
    void optimise();
    // The standard deviation of u . (all parameters) at the current
    // parameters, from the undamped normal equations and the residuals'
    // spread: u has one entry per camera parameter (camera-major), then one
    // per shared parameter. Gauge freedoms of the reconstruction do not
    // count, as long as u's combination is not moved by them. Infinity when
    // the system gives no answer.
    double parameterDeviation(const std::vector<double>& u);
    // The varying cameras and every point back into the scene.
    void writeBack();
    void release();

    // The scaled RMS error at the current parameters plus the current steps.
    double trialError();
    // Leaves out of the adjustment, from now on, every observation whose
    // error at the current parameters exceeds `factor` times the median
    // error; returns how many.
    uint32_t rejectOutlyingObservations(double factor);
    // Weighs every observation of a point whose mean squared error at the
    // current parameters exceeds the median of the points' by the median
    // over it: each track counts by how closely it is followed, as its own
    // noise would weigh it. The weights hold for the rest of the run, and
    // rejectOutlyingObservations leaves them on the observations it keeps.
    void weighPointsByTheirErrors();
    // Per observation its weight, 0 where it is left out; empty while every
    // one counts alike.
    const std::vector<double>& observationWeights() const { return pairWeight; }
    // The point (its index in the problem) of an observation.
    uint32_t observationPoint(uint32_t pair) const { return pairPoint[pair]; }
    // Numerical Jacobians of observation (camera j, point i) into A and B.
    void cameraJacobian(uint32_t i, uint32_t j);
    void pointJacobian(uint32_t i, uint32_t j);

    // Observations of the problem once set up.
    uint32_t observationCount() const { return uint32_t(pairCamera.size()); }
    bool isVisible(uint32_t j, uint32_t i) const {
        const std::vector<uint32_t>& pairs = pointPairs[i];
        const auto at = std::lower_bound(
            pairs.begin(), pairs.end(), j,
            [this](uint32_t pair, uint32_t camera) { return pairCamera[pair] < camera; });
        return at != pairs.end() && pairCamera[*at] == j;
    }

    Scene* scene;
    std::vector<Camera*>* cameras;
    std::vector<Point3D*>* points;
    uint32_t cameraParameterCount;
    uint32_t cameraCount;
    uint32_t pointCount;
    uint32_t varyingCameraCount;

    std::vector<double> cameraParameters;  // cameraCount x m
    std::vector<double> globalParameters;  // shared by every camera (0 or 1)
    std::vector<double> pointParameters;   // 3 per point
    std::vector<double> cameraPivot;
    std::vector<double> pointPivot;
    std::vector<uint32_t> cameraPivotIndex;
    std::vector<uint32_t> pointPivotIndex;

    // Scratch of one observation: A (2 x m), B (2 x 3), e.
    std::vector<double> cameraJacobianA;
    double pointJacobianB[6];
    double residual[2];

    double error;
    uint32_t iteration;
    uint32_t maxIterations;
    double lambda;
    double initialLambda;
    double maxLambda;
    double minImprovement;
    // Whether an iteration that had to raise the damping ends the run.
    bool stopOnRejection = true;
    // Points, projections, residuals and central-difference Jacobians in
    // double precision, and only steps that lower the error accepted: a
    // weakly determined direction (the focal length against the depths)
    // moves the error by less than single precision resolves.
    bool precise = false;
    // An accepted step is tried doubled, again and again, while the error
    // keeps falling: along a shallow, curved valley (a focal length per
    // camera against the depths) the damped steps stay short.
    bool extendSteps = false;
    // Above zero, a run the error rule would end goes on while the last step
    // moved some camera's first parameter (its own focal length, with the
    // metric adjusters that refine one) by more than this fraction of it:
    // along a shallow valley the error stops falling long before the
    // parameters stop moving.
    double focalStepTolerance = 0.0;
    // Above zero, the run ends once some camera's first parameter grows past
    // this: a focal length the clip no longer determines, walking off.
    double focalCeiling = 0.0;
    // Above zero, the run ends once a step takes some camera's first
    // parameter down below this: the same walk, towards the widest view.
    double focalFloor = 0.0;
    // The reduced camera system is factorised in its profile while that takes
    // at most this many bytes. Long tracks over a long clip couple far-apart
    // cameras and the profile grows with the square of the clip's length;
    // beyond the bound the system is solved by conjugate gradients, applied
    // from the blocks and never stored. Read by setUp. A factorisation that
    // fails falls back on a dense solve only while its copies of the system
    // keep within the same bound, else on the conjugate gradients too.
    size_t directSolveBytes = size_t(64) << 20;
    // Conjugate-gradient steps at most in one solve.
    uint32_t iterativeSolveLimit = 500;
    // Whether the problem as set up takes the iterative solve.
    bool solvesIteratively() const { return iterative; }

private:
    friend class BundleWorker;

    // Observation storage: visible pairs only, in camera-major order.
    std::vector<uint32_t> pairCamera, pairPoint;
    std::vector<float> pairObservation;                  // 2 per pair
    std::vector<uint32_t> cameraPairBegin;               // per camera, into the pairs
    std::vector<std::vector<uint32_t>> pointPairs;       // per point, ascending camera
    std::vector<double> U, V, W, Y, epsilonA, epsilonB;  // normal-equation blocks
    std::vector<double> pairBtB, pairBte;                // per pair, summed into V, epsilonB
    // W transposed (3 x m per pair) where S is formed, point by point in
    // each point's camera order (from pointSlotBegin[i]; pair p at
    // pairSlot[p], of camera slotCamera[slot]): a row of a block of S then
    // runs along memory, and so do a point's blocks.
    std::vector<double> Wt;
    std::vector<uint32_t> pairSlot, pointSlotBegin, slotCamera;
    std::vector<double> Ustar, VstarInverse;
    std::vector<double> S, rightSide, deltaA, deltaB;
    // S's lower triangle by rows: row r holds columns [profileFirst[r], r]
    // from S[profileOffset[r]]. A camera's rows start at the first camera it
    // shares a point with; the shared parameters' rows are full.
    std::vector<size_t> profileFirst, profileOffset;
    // The shared parameters' blocks (g of them): per camera its g x m block
    // with the camera, g x g block and right side; per pair and per point
    // the g x 3 coupling with the point, and per point that times V*^-1.
    std::vector<double> cameraGlobalU, cameraGlobalUgg, cameraGlobalE;
    std::vector<double> pairGlobalW, pointGlobalW, pointGlobalY;
    std::vector<double> deltaG;
    std::vector<double> pairSquaredError;
    // With the lens refined: per pair the tracked position centred in the
    // lens's units, per camera the map of a corrected position in those
    // units to normalised window coordinates (x scale, x offset, y scale, y
    // offset), and the lens's held terms.
    bool lensTerms = false;
    uint32_t lensFirst = 0;
    uint32_t lensCount = 0;
    LensDistortion::LensModel lensHeld;
    std::vector<double> pairLensPoint, cameraLensMap;
    // Per pair the 2 x 2 map (by rows) of a corrected-frame error to the
    // tracked frame.
    std::vector<double> pairLensWeight;
    // Per pair the point's weight (weighPointsByTheirErrors); empty: 1.
    std::vector<double> pairPointWeight;
    // Per pair 1, or 0 for an observation left out; empty: every one counts.
    std::vector<double> pairWeight;
    std::vector<GmVec4> trialPoints;
    std::vector<double> trialPointsPrecise;  // 4 per point, when precise
    std::vector<Matrix34> trialProjections;
    // The iterative solve: no S and no Y. Per camera the inverse of its
    // diagonal block of S (the preconditioner), the shared parameters' damped
    // block before the points' part and the inverse of their diagonal block;
    // per point V*^-1 W^T of the vector being multiplied.
    bool iterative = false;
    std::vector<double> cameraBlockInverse, globalBlock, globalBlockInverse, pointProduct;
    const double* productInput = nullptr;
    double* productOutput = nullptr;

    // setUp's steps: the cameras' and points' parameters; the observations
    // (pair lists, lens maps); the normal equations' storage and whether
    // they are solved iteratively.
    void parameteriseProblem();
    void listObservations();
    void allocateSystem();
    void project(const Matrix34& P, const GmVec4& X, float& x, float& y) const;
    // Pair's observation with the lens terms of `globals`, and with `d` its
    // derivatives by k1 and k2 (x by k1, x by k2, y by k1, y by k2; k2's
    // only when refined).
    void lensObservation(uint32_t pair, const double* globals, double obs[2],
                         double* d = nullptr) const;
    void pointAt(uint32_t i, const double* params, double X[4]) const;
    void accumulateCamera(uint32_t j, double* A, double* B);
    // accumulateCamera's steps: the camera's moved projections, then per
    // pair its derivatives and its share of the blocks.
    struct CameraSteps;
    void stepCamera(uint32_t j, CameraSteps& steps) const;
    void pairJacobians(uint32_t pair, const CameraSteps& steps, double* A, double* B, double* Ag,
                       double e[2]) const;
    void addPair(uint32_t pair, uint32_t j, const double* A, const double* B, const double* Ag,
                 const double e[2]);
    void accumulatePoint(uint32_t i);
    void dampPoint(uint32_t i);
    // Into the profile of S, or with `dense`, into that full N x N copy.
    void reduceCameraRow(uint32_t j, double* dense = nullptr);
    void backSubstitutePoint(uint32_t i);
    void trialProjection(uint32_t j);
    void trialPoint(uint32_t i);
    void trialPairError(uint32_t pair);
    void pointJacobianInto(uint32_t i, const Matrix34& P, double* B) const;
    void dampCameras();
    void reduceGlobalRows(double* dense = nullptr);
    double globalDamped(size_t g, size_t h) const;
    double globalReduced(size_t g, size_t h, double damped) const;
    double globalRightSide(size_t g) const;
    void denseReducedSystem(std::vector<double>& dense);
    bool solveReducedSystem();
    // The reduced system's right side and what its solve needs: S in profile
    // form, or the preconditioner.
    void formReducedSystem(BundleWorker& worker);
    // The preconditioner and the right side for the iterative solve, its
    // storage made when missing (a direct solve that could not finish).
    void formGradientSystem(BundleWorker& worker);
    void reduceCameraBlock(uint32_t j);
    void reduceGlobalBlock();
    void productPoint(uint32_t i);
    void productCamera(uint32_t j);
    // S x = b by preconditioned conjugate gradients until the residual falls
    // to `tolerance` of b's (both in the preconditioner's norm) or the step
    // limit; `converged` says which. False when there is no usable answer.
    bool solveIteratively(BundleWorker& worker, const std::vector<double>& b,
                          std::vector<double>& x, double tolerance, bool& converged);
    void extendStep();
    bool parallel() const;
};

class ProjectiveBundleAdjuster : public BundleAdjuster {
public:
    ProjectiveBundleAdjuster();
    void parameteriseCamera(const Camera* camera, const Matrix34& P, double* params, double& pivot,
                            uint32_t& pivotIndex) const override;
    void projectionFromParameters(Matrix34& P, const Camera* camera, const double* params,
                                  uint32_t pivotIndex, double pivot) const override;
};

class MetricBundleAdjuster : public BundleAdjuster {
public:
    explicit MetricBundleAdjuster(bool focalKnown);
    // One focal length (normalised) for every camera, refined as a shared
    // parameter.
    void shareFocal(double focal);
    void parameteriseCamera(const Camera* camera, const Matrix34& P, double* params, double& pivot,
                            uint32_t& pivotIndex) const override;
    void projectionFromParameters(Matrix34& P, const Camera* camera, const double* params,
                                  uint32_t pivotIndex, double pivot) const override;
    void projectionWithGlobals(Matrix34& P, const Camera* camera, const double* params,
                               uint32_t pivotIndex, double pivot,
                               const double* globals) const override;

    bool focalKnown;
    bool focalShared = false;
};

// Points are directions (W = 0); cameras rotate about the origin.
class NodalBundleAdjuster : public BundleAdjuster {
public:
    int parameterisePoint(double* params, double& pivot, uint32_t& pivotIndex,
                          const GmVec4& X) const override;
    GmVec4 pointFromParameters(const double* params, uint32_t pivotIndex,
                               double pivot) const override;
    void pointFromParametersPrecise(double X[4], const double* params, uint32_t pivotIndex,
                                    double pivot) const override;
    uint32_t activePointParameters() const override { return 2; }
};

class NodalProjectiveBundleAdjuster : public NodalBundleAdjuster {
public:
    NodalProjectiveBundleAdjuster();
    void parameteriseCamera(const Camera* camera, const Matrix34& P, double* params, double& pivot,
                            uint32_t& pivotIndex) const override;
    void projectionFromParameters(Matrix34& P, const Camera* camera, const double* params,
                                  uint32_t pivotIndex, double pivot) const override;
};

class NodalMetricBundleAdjuster : public NodalBundleAdjuster {
public:
    explicit NodalMetricBundleAdjuster(bool focalKnown);
    void shareFocal(double focal);
    void parameteriseCamera(const Camera* camera, const Matrix34& P, double* params, double& pivot,
                            uint32_t& pivotIndex) const override;
    void projectionFromParameters(Matrix34& P, const Camera* camera, const double* params,
                                  uint32_t pivotIndex, double pivot) const override;
    void projectionWithGlobals(Matrix34& P, const Camera* camera, const double* params,
                               uint32_t pivotIndex, double pivot,
                               const double* globals) const override;

    bool focalKnown;
    bool focalShared = false;
};

// Rotation vector of a rotation matrix and back, as the metric adjusters
// parametrise them (series below an angle of 1e-12).
void bundleRotationVector(double w[3], const Matrix33& R);
Matrix33 bundleRotationMatrix(const double w[3]);

// Adjusts the solved cameras of the list (all varying; a camera listed twice
// is taken twice) and every scene point seen by them.
void bundleAdjust(const StructureAndMotionState& state, const std::vector<Camera*>& cameras,
                  double initialLambda);
// Adjusts the given points with the solved varying cameras free and the
// solved fixed cameras held.
void bundleAdjustWindow(const StructureAndMotionState& state, const std::vector<Point3D*>& points,
                        const std::vector<Camera*>& varying, const std::vector<Camera*>& fixed,
                        double initialLambda);

// The last adjustment of a metric solve: every solved camera of the list and
// every scene point they see, the focal length as the state says (held when
// known, one shared unknown for a constant focal, one per camera otherwise).
// Returns the relative standard deviation of the refined focal length (of
// the mean one when each camera has its own): 0 when it is known, infinity
// when the adjustment cannot tell. With rejectOutliers false every
// observation counts to the end: a search that compares the errors of several
// adjustments needs each to fit the same observations. With refineLens the
// scene lens's radial terms are refined with them and written back, and the
// corrected positions follow. With outlying, it receives the points most of
// whose observations the adjustment left out: tracks the solve does not
// bear out.
double finalBundleAdjust(const StructureAndMotionState& state, const std::vector<Camera*>& cameras,
                         uint32_t maxIterations, bool rejectOutliers = true,
                         bool refineLens = false, std::vector<Point3D*>* outlying = nullptr);

}  // namespace MultiView
}  // namespace Halden

#endif
