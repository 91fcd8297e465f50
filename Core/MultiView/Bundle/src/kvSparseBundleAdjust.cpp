// The sparse Levenberg-Marquardt core of the bundle adjuster. The coarse
// phases (Jacobians and blocks, the point blocks, the reduced system, the
// back-substitution, the trial error) can run on all processors; each
// thread writes only its own blocks and every sum is formed in the serial
// order, so the result does not depend on the number of threads.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <vnl/algo/vnl_qr.h>
#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector.h>

#include "kvBundleAdjuster.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiThreader.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewTypes.h"
#include "kvPoint3D.h"
#include "kvProfileCholesky.h"

namespace Halden {
namespace MultiView {

const double bundleErrorScale = 643.987548828125;

namespace {

// 2^-124: differences and determinants below it count as zero.
const double kTiny = 4.70197740328915e-38;
// Parameters per camera never exceed this (projective cameras have 11).
const uint32_t kMaxCameraParameters = 12;
// Parameters shared by all cameras (a common focal length, the lens's two
// radial terms).
const uint32_t kMaxGlobalParameters = 3;
// An extended step is at most this many doublings of the damped one.
const int kLongestStepDoubling = 12;
// Below this many observations a parallel run costs more than it saves.
const uint32_t kParallelObservations = 4000;

// A finite, non-zero pivot; a point at the origin of homogeneous space has
// none.
inline bool usablePivot(double pivot) {
    return pivot != 0.0 && std::isfinite(pivot);
}

// Pivot: the entry of largest magnitude, ties to the later one.
uint32_t pivotOf(const double* v, uint32_t n) {
    uint32_t best = 0;
    for (uint32_t k = 1; k < n; ++k)
        if (std::fabs(v[k]) >= std::fabs(v[best])) best = k;
    return best;
}

// Inverse by the adjugate; a determinant of exactly 0 counts as 1, so that a
// singular block yields its adjugate.
void invert3(const double* M, double* out) {
    const double c00 = M[4] * M[8] - M[5] * M[7];
    const double c01 = M[5] * M[6] - M[3] * M[8];
    const double c02 = M[3] * M[7] - M[4] * M[6];
    double det = M[0] * c00 + M[1] * c01 + M[2] * c02;
    if (det == 0.0) det = 1.0;
    out[0] = c00 / det;
    out[1] = (M[2] * M[7] - M[1] * M[8]) / det;
    out[2] = (M[1] * M[5] - M[2] * M[4]) / det;
    out[3] = c01 / det;
    out[4] = (M[0] * M[8] - M[2] * M[6]) / det;
    out[5] = (M[2] * M[3] - M[0] * M[5]) / det;
    out[6] = c02 / det;
    out[7] = (M[1] * M[6] - M[0] * M[7]) / det;
    out[8] = (M[0] * M[4] - M[1] * M[3]) / det;
}

// The same over the leading 2 x 2 block of a 3 x 3 block (directions have
// two parameters); the third row and column of the result are 0.
void invert2(const double* M, double* out) {
    double det = M[0] * M[4] - M[1] * M[3];
    if (det == 0.0) det = 1.0;
    std::fill(out, out + 9, 0.0);
    out[0] = M[4] / det;
    out[1] = -M[1] / det;
    out[3] = -M[3] / det;
    out[4] = M[0] / det;
}

}  // namespace

// Runs one phase of the adjustment over an index range, split into one
// contiguous share per thread.
class BundleWorker : public Thread::Forker<BundleWorker> {
public:
    enum Phase {
        eAccumulate,
        ePointBlocks,
        eDamp,
        eReduce,
        eBackSubstitute,
        eTrialPoints,
        eTrialCameras,
        eTrialPairs,
        eReduceBlocks,
        eProductPoints,
        eProductCameras
    };

    BundleWorker(BundleAdjuster& a, bool parallel) : adjuster(a), parallel(parallel) {
        target = this;
        // Every share writes only its own blocks: a worker the system has not
        // scheduled yet need not hold the phase up.
        claimShares = true;
    }

    void run(Phase phase, uint32_t count) {
        const int p = int(phase);
        if (parallel && count > 1)
            Forker<BundleWorker>::run(&BundleWorker::share, p, count);
        else
            range(phase, 0, count);
    }

    void share(const int& phase, const uint32_t& count) {
        const uint64_t t = uint64_t(threadIndex()), n = uint64_t(std::max(1, threadCount()));
        range(Phase(phase), uint32_t(count * t / n), uint32_t(count * (t + 1) / n));
    }

private:
    void range(Phase phase, uint32_t begin, uint32_t end) {
        double A[2 * kMaxCameraParameters], B[6];
        for (uint32_t k = begin; k < end; ++k) {
            switch (phase) {
                case eAccumulate:
                    adjuster.accumulateCamera(k, A, B);
                    break;
                case ePointBlocks:
                    adjuster.accumulatePoint(k);
                    break;
                case eDamp:
                    adjuster.dampPoint(k);
                    break;
                case eReduce:
                    adjuster.reduceCameraRow(k);
                    break;
                case eBackSubstitute:
                    adjuster.backSubstitutePoint(k);
                    break;
                case eTrialPoints:
                    adjuster.trialPoint(k);
                    break;
                case eTrialCameras:
                    adjuster.trialProjection(k);
                    break;
                case eTrialPairs:
                    adjuster.trialPairError(k);
                    break;
                case eReduceBlocks:
                    adjuster.reduceCameraBlock(k);
                    break;
                case eProductPoints:
                    adjuster.productPoint(k);
                    break;
                case eProductCameras:
                    adjuster.productCamera(k);
                    break;
            }
        }
    }

    BundleAdjuster& adjuster;
    bool parallel;
};

BundleAdjuster::BundleAdjuster()
    : scene(nullptr),
      cameras(nullptr),
      points(nullptr),
      cameraParameterCount(0),
      cameraCount(0),
      pointCount(0),
      varyingCameraCount(0),
      pointJacobianB{},
      residual{},
      error(0.0),
      iteration(1),
      maxIterations(10),
      lambda(0.001),
      initialLambda(0.001),
      maxLambda(1000000.0),
      minImprovement(0.0001) {}

BundleAdjuster::~BundleAdjuster() = default;

// ---- Free points -----------------------------------------------------------

int BundleAdjuster::parameterisePoint(double* params, double& pivot, uint32_t& pivotIndex,
                                      const GmVec4& X) const {
    const double x[4] = {double(X.x), double(X.y), double(X.z), double(X.w)};
    pivotIndex = pivotOf(x, 4);
    pivot = x[pivotIndex];
    const double inverse = 1.0 / pivot;
    for (uint32_t k = 0, n = 0; k < 4; ++k)
        if (k != pivotIndex) params[n++] = x[k] * inverse;
    return 0;
}

GmVec4 BundleAdjuster::pointFromParameters(const double* params, uint32_t pivotIndex,
                                           double pivot) const {
    GmVec4 X;
    for (uint32_t k = 0, n = 0; k < 4; ++k)
        X[int(k)] = (k == pivotIndex) ? float(pivot) : float(params[n++] * pivot);
    return X;
}

void BundleAdjuster::pointFromParametersPrecise(double X[4], const double* params,
                                                uint32_t pivotIndex, double pivot) const {
    for (uint32_t k = 0, n = 0; k < 4; ++k) X[k] = (k == pivotIndex) ? pivot : params[n++] * pivot;
}

void BundleAdjuster::pointAt(uint32_t i, const double* params, double X[4]) const {
    pointFromParametersPrecise(X, params, pointPivotIndex[i], pointPivot[i]);
}

// ---- Set-up and release ----------------------------------------------------

void BundleAdjuster::setUp() {
    parameteriseProblem();
    listObservations();
    allocateSystem();
}

void BundleAdjuster::parameteriseProblem() {
    const uint32_t m = cameraParameterCount;
    cameraParameters.assign(size_t(cameraCount) * m, 0.0);
    cameraPivot.assign(cameraCount, 0.0);
    cameraPivotIndex.assign(cameraCount, 0);
    cameraJacobianA.assign(size_t(2) * m, 0.0);
    for (uint32_t j = 0; j < cameraCount; ++j) {
        const Camera* c = (*cameras)[j];
        parameteriseCamera(c, c->normalisedProjection.matrix, &cameraParameters[size_t(j) * m],
                           cameraPivot[j], cameraPivotIndex[j]);
    }

    pointParameters.assign(size_t(pointCount) * 3, 0.0);
    pointPivot.assign(pointCount, 0.0);
    pointPivotIndex.assign(pointCount, 0);
    for (uint32_t i = 0; i < pointCount; ++i)
        parameterisePoint(&pointParameters[size_t(i) * 3], pointPivot[i], pointPivotIndex[i],
                          (*points)[i]->position);
}

void BundleAdjuster::listObservations() {
    // Visibility: the first feature of the primary track in each camera. A
    // camera listed twice is two problem cameras with the same observations.
    std::map<const Camera*, std::vector<uint32_t>> slots;
    for (uint32_t j = 0; j < cameraCount; ++j) slots[(*cameras)[j]].push_back(j);
    // Each camera's observations in ascending point order; a table of every
    // camera against every point would grow with the square of a long clip.
    std::vector<std::vector<std::pair<uint32_t, const Feature*>>> seen(cameraCount);
    for (uint32_t i = 0; i < pointCount; ++i) {
        // A point without parameters is not observed: it would only spread
        // undefined numbers through the system.
        const FeatureTrack* track = (*points)[i]->primaryTrack;
        if (!track || !usablePivot(pointPivot[i])) continue;
        for (const Feature* f : track->features) {
            if (!f->isMeasured()) continue;
            auto it = slots.find(f->camera);
            if (it == slots.end()) continue;
            for (uint32_t j : it->second)
                if (seen[j].empty() || seen[j].back().first != i) seen[j].emplace_back(i, f);
        }
    }
    pairCamera.clear();
    pairPoint.clear();
    pairObservation.clear();
    pairLensPoint.clear();
    cameraLensMap.clear();
    cameraPairBegin.assign(size_t(cameraCount) + 1, 0);
    pointPairs.assign(pointCount, {});
    for (uint32_t j = 0; j < cameraCount; ++j) {
        cameraPairBegin[j] = uint32_t(pairCamera.size());
        LensDistortion::DistortionModel lens;
        if (lensTerms) {
            // pixel = (corrected + centre) * scale + offset, then 2 * pixel / W - 1.
            const Camera* c = (*cameras)[j];
            lens = c->lensModelFor(lensHeld);
            const double W = c->windowWidth(), H = c->windowHeight();
            const double cx = double(lens.lens.centreX), cy = double(lens.lens.centreY);
            cameraLensMap.push_back(2.0 * double(lens.scaleX) / W);
            cameraLensMap.push_back(2.0 * (cx * double(lens.scaleX) + double(lens.offsetX)) / W -
                                    1.0);
            cameraLensMap.push_back(2.0 * double(lens.scaleY) / H);
            cameraLensMap.push_back(2.0 * (cy * double(lens.scaleY) + double(lens.offsetY)) / H -
                                    1.0);
        }
        for (const auto& [i, f] : seen[j]) {
            if (lensTerms) {
                const GmVec2 t = (*cameras)[j]->trackedPosition(f);
                pairLensPoint.push_back((double(t.x) - double(lens.offsetX)) / double(lens.scaleX) -
                                        double(lens.lens.centreX));
                pairLensPoint.push_back((double(t.y) - double(lens.offsetY)) / double(lens.scaleY) -
                                        double(lens.lens.centreY));
            }
            pointPairs[i].push_back(uint32_t(pairCamera.size()));
            pairCamera.push_back(j);
            pairPoint.push_back(i);
            pairObservation.push_back(f->normalisedPosition.x);
            pairObservation.push_back(f->normalisedPosition.y);
        }
    }
    cameraPairBegin[cameraCount] = uint32_t(pairCamera.size());
    if (lensTerms) weighLensObservations();
}

void BundleAdjuster::allocateSystem() {
    const uint32_t m = cameraParameterCount;
    const size_t pairs = pairCamera.size(), G = globalParameters.size();
    const size_t N = size_t(cameraCount) * m + G;
    U.assign(size_t(cameraCount) * m * m, 0.0);
    Ustar.assign(U.size(), 0.0);
    epsilonA.assign(N, 0.0);
    V.assign(size_t(pointCount) * 9, 0.0);
    VstarInverse.assign(V.size(), 0.0);
    epsilonB.assign(size_t(pointCount) * 3, 0.0);
    W.assign(pairs * m * 3, 0.0);
    pairBtB.assign(pairs * 9, 0.0);
    pairBte.assign(pairs * 3, 0.0);
    pairSquaredError.assign(pairs, 0.0);
    // The profile: pointPairs run in ascending camera order, so a point's
    // first pair names the earliest camera it links.
    profileFirst.assign(N, 0);
    profileOffset.assign(N + 1, 0);
    for (uint32_t j = 0; j < cameraCount; ++j) {
        uint32_t earliest = j;
        for (uint32_t pair = cameraPairBegin[j]; pair < cameraPairBegin[j + 1]; ++pair)
            earliest = std::min(earliest, pairCamera[pointPairs[pairPoint[pair]].front()]);
        for (uint32_t a = 0; a < m; ++a) profileFirst[size_t(j) * m + a] = size_t(earliest) * m;
    }
    for (size_t r = 0; r < N; ++r)
        profileOffset[r + 1] = profileOffset[r] + r - profileFirst[r] + 1;
    iterative = double(profileOffset[N]) * sizeof(double) > double(directSolveBytes);
    if (iterative) {
        // Y is needed only to form S; the products take W and V*^-1.
        Y.clear();
        Wt.clear();
        pairSlot.clear();
        pointSlotBegin.clear();
        slotCamera.clear();
        S.clear();
        cameraBlockInverse.assign(size_t(cameraCount) * m * m, 0.0);
        globalBlock.assign(G * G, 0.0);
        globalBlockInverse.assign(G * G, 0.0);
        pointProduct.assign(size_t(pointCount) * 3, 0.0);
    } else {
        Y.assign(W.size(), 0.0);
        Wt.assign(W.size(), 0.0);
        pairSlot.assign(pairs, 0);
        pointSlotBegin.assign(size_t(pointCount) + 1, 0);
        slotCamera.assign(pairs, 0);
        for (uint32_t i = 0; i < pointCount; ++i) {
            const uint32_t begin = pointSlotBegin[i];
            pointSlotBegin[i + 1] = begin + uint32_t(pointPairs[i].size());
            for (uint32_t s = 0; s < pointPairs[i].size(); ++s) {
                pairSlot[pointPairs[i][s]] = begin + s;
                slotCamera[begin + s] = pairCamera[pointPairs[i][s]];
            }
        }
        S.assign(profileOffset[N], 0.0);
    }
    rightSide.assign(N, 0.0);
    deltaA.assign(size_t(cameraCount) * m, 0.0);
    deltaB.assign(size_t(pointCount) * 3, 0.0);
    deltaG.assign(G, 0.0);
    cameraGlobalU.assign(size_t(cameraCount) * G * m, 0.0);
    cameraGlobalUgg.assign(size_t(cameraCount) * G * G, 0.0);
    cameraGlobalE.assign(size_t(cameraCount) * G, 0.0);
    pairGlobalW.assign(pairs * G * 3, 0.0);
    pointGlobalW.assign(size_t(pointCount) * G * 3, 0.0);
    pointGlobalY.assign(size_t(pointCount) * G * 3, 0.0);
    trialPoints.assign(pointCount, GmVec4());
    trialPointsPrecise.assign(precise ? size_t(pointCount) * 4 : 0, 0.0);
    pairWeight.clear();
    pairPointWeight.clear();
    trialProjections.assign(cameraCount, Matrix34(0.0));
}

void BundleAdjuster::release() {
    auto drop = [](auto& v) { std::decay_t<decltype(v)>().swap(v); };
    drop(cameraParameters);
    drop(pointParameters);
    drop(cameraPivot);
    drop(pointPivot);
    drop(cameraPivotIndex);
    drop(pointPivotIndex);
    drop(cameraJacobianA);
    drop(pairCamera);
    drop(pairPoint);
    drop(pairObservation);
    drop(pairLensPoint);
    drop(cameraLensMap);
    drop(pairLensWeight);
    drop(cameraPairBegin);
    drop(pointPairs);
    drop(U);
    drop(V);
    drop(W);
    drop(Y);
    drop(Wt);
    drop(pairSlot);
    drop(pointSlotBegin);
    drop(slotCamera);
    drop(epsilonA);
    drop(epsilonB);
    drop(pairBtB);
    drop(pairBte);
    drop(Ustar);
    drop(VstarInverse);
    drop(S);
    drop(profileFirst);
    drop(profileOffset);
    drop(rightSide);
    drop(deltaA);
    drop(deltaB);
    drop(deltaG);
    drop(cameraGlobalU);
    drop(cameraGlobalUgg);
    drop(cameraGlobalE);
    drop(pairGlobalW);
    drop(pointGlobalW);
    drop(pointGlobalY);
    drop(pairSquaredError);
    drop(trialPoints);
    drop(trialPointsPrecise);
    drop(pairWeight);
    drop(pairPointWeight);
    drop(trialProjections);
    drop(cameraBlockInverse);
    drop(globalBlock);
    drop(globalBlockInverse);
    drop(pointProduct);
    iterative = false;
    scene = nullptr;
    cameras = nullptr;
    points = nullptr;
}

bool BundleAdjuster::parallel() const {
    return observationCount() >= kParallelObservations;
}

// ---- Projection and Jacobians ------------------------------------------------

void BundleAdjuster::project(const Matrix34& P, const GmVec4& X, float& x, float& y) const {
    double u, v;
    projectPoint(P, X, u, v);
    x = float(u);
    y = float(v);
}

void BundleAdjuster::shareLens(const LensDistortion::LensModel& lens, bool secondTerm) {
    lensTerms = true;
    lensHeld = lens;
    lensFirst = uint32_t(globalParameters.size());
    lensCount = secondTerm ? 2 : 1;
    globalParameters.push_back(double(lens.coefficient(0)));
    if (secondTerm) globalParameters.push_back(double(lens.coefficient(1)));
    precise = true;
}

void BundleAdjuster::holdLens(const LensDistortion::LensModel& lens) {
    lensTerms = true;
    lensHeld = lens;
    lensFirst = uint32_t(globalParameters.size());
    lensCount = 0;
    precise = true;
}

// The division model of the lens record, in double precision: the x terms
// divided by the squeeze, the asymmetric terms held.
void BundleAdjuster::lensObservation(uint32_t pair, const double* globals, double obs[2],
                                     double* d) const {
    const double k1 = lensCount > 0 ? globals[lensFirst] : double(lensHeld.coefficient(0));
    const double k2 = lensCount > 1 ? globals[lensFirst + 1] : double(lensHeld.coefficient(1));
    const double s = lensHeld.anamorphic ? double(lensHeld.squeeze) : 1.0;
    const double x = pairLensPoint[2 * size_t(pair)], y = pairLensPoint[2 * size_t(pair) + 1];
    const double x2 = x * x, y2 = y * y, r2 = x2 + y2;
    const double radial = (k1 + k2 * r2) * r2;
    const double Dx = 1.0 + radial / s + double(lensHeld.asymmetricX) / s * y2;
    const double Dy = 1.0 + radial + double(lensHeld.asymmetricY) * x2;
    const double* map = &cameraLensMap[4 * size_t(pairCamera[pair])];
    obs[0] = map[0] * (x / Dx) + map[1];
    obs[1] = map[2] * (y / Dy) + map[3];
    if (!d) return;
    const double qx = -map[0] * x / (Dx * Dx * s), qy = -map[2] * y / (Dy * Dy);
    d[0] = qx * r2;
    d[1] = qx * r2 * r2;
    d[2] = qy * r2;
    d[3] = qy * r2 * r2;
}

void BundleAdjuster::weighLensObservations() {
    if (!lensTerms) return;
    const double k1 = lensCount > 0 ? globalParameters[lensFirst] : double(lensHeld.coefficient(0));
    const double k2 =
        lensCount > 1 ? globalParameters[lensFirst + 1] : double(lensHeld.coefficient(1));
    const double s = lensHeld.anamorphic ? double(lensHeld.squeeze) : 1.0;
    const double ax = double(lensHeld.asymmetricX) / s, ay = double(lensHeld.asymmetricY);
    const size_t pairs = pairCamera.size();
    pairLensWeight.assign(pairs * 4, 0.0);
    for (size_t pair = 0; pair < pairs; ++pair) {
        const double x = pairLensPoint[2 * pair], y = pairLensPoint[2 * pair + 1];
        const double r2 = x * x + y * y;
        const double radial = 2.0 * k1 + 4.0 * k2 * r2;
        const double Dx = 1.0 + (k1 + k2 * r2) * r2 / s + ax * y * y;
        const double Dy = 1.0 + (k1 + k2 * r2) * r2 + ay * x * x;
        // The undistortion's Jacobian in the lens's units.
        const double a = 1.0 / Dx - x * (radial * x / s) / (Dx * Dx);
        const double b = -x * (radial * y / s + 2.0 * ax * y) / (Dx * Dx);
        const double c = -y * (radial * x + 2.0 * ay * x) / (Dy * Dy);
        const double d = 1.0 / Dy - y * (radial * y) / (Dy * Dy);
        const double det = a * d - b * c;
        double* w = &pairLensWeight[4 * pair];
        if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) {
            // Where the map folds over: as measured.
            w[0] = w[3] = 1.0;
            continue;
        }
        // Its inverse, between normalised window units (x and y scale apart).
        const double* map = &cameraLensMap[4 * size_t(pairCamera[pair])];
        w[0] = d / det;
        w[1] = -b / det * map[0] / map[2];
        w[2] = -c / det * map[2] / map[0];
        w[3] = a / det;
    }
}

namespace {

inline double derivative(float d, double h) {
    return std::fabs(double(d)) < kTiny ? 0.0 : double(d) / h;
}

inline double stepFor(double c) {
    return std::max(1e-8, std::fabs(0.0001 * c));
}

inline void projectPrecise(const Matrix34& P, const double* X, double& u, double& v) {
    double h[3];
    for (unsigned r = 0; r < 3; ++r)
        h[r] = P[r][0] * X[0] + P[r][1] * X[1] + P[r][2] * X[2] + P[r][3] * X[3];
    u = h[0] / h[2];
    v = h[1] / h[2];
}

// A central difference: its error falls with the square of the step.
inline void centralDerivative(const Matrix34& plus, const Matrix34& minus, const double* X,
                              double h, double& dx, double& dy) {
    double u0, v0, u1, v1;
    projectPrecise(plus, X, u1, v1);
    projectPrecise(minus, X, u0, v0);
    dx = (u1 - u0) / (2.0 * h);
    dy = (v1 - v0) / (2.0 * h);
}

}  // namespace

void BundleAdjuster::cameraJacobian(uint32_t i, uint32_t j) {
    const uint32_t m = cameraParameterCount;
    const Camera* c = (*cameras)[j];
    double scratch[kMaxCameraParameters] = {};
    std::copy_n(&cameraParameters[size_t(j) * m], m, scratch);
    const GmVec4 X =
        pointFromParameters(&pointParameters[size_t(i) * 3], pointPivotIndex[i], pointPivot[i]);
    Matrix34 P;
    projectionFromParameters(P, c, scratch, cameraPivotIndex[j], cameraPivot[j]);
    float bx, by, px, py;
    project(P, X, bx, by);
    for (uint32_t k = 0; k < m; ++k) {
        const double saved = scratch[k], h = stepFor(saved);
        scratch[k] = saved + h;
        projectionFromParameters(P, c, scratch, cameraPivotIndex[j], cameraPivot[j]);
        project(P, X, px, py);
        cameraJacobianA[k] = derivative(px - bx, h);
        cameraJacobianA[m + k] = derivative(py - by, h);
        scratch[k] = saved;
    }
}

void BundleAdjuster::pointJacobianInto(uint32_t i, const Matrix34& P, double* B) const {
    double scratch[3] = {};
    std::copy_n(&pointParameters[size_t(i) * 3], 3, scratch);
    if (precise) {
        const uint32_t active = activePointParameters();
        for (uint32_t k = 0; k < 3; ++k) {
            B[k] = B[3 + k] = 0.0;
            if (k >= active) continue;
            const double saved = scratch[k], h = stepFor(saved);
            double Xp[4], Xm[4], u0, v0, u1, v1;
            scratch[k] = saved + h;
            pointAt(i, scratch, Xp);
            scratch[k] = saved - h;
            pointAt(i, scratch, Xm);
            scratch[k] = saved;
            projectPrecise(P, Xp, u1, v1);
            projectPrecise(P, Xm, u0, v0);
            B[k] = (u1 - u0) / (2.0 * h);
            B[3 + k] = (v1 - v0) / (2.0 * h);
        }
        return;
    }
    float bx, by, px, py;
    project(P, pointFromParameters(scratch, pointPivotIndex[i], pointPivot[i]), bx, by);
    const uint32_t active = activePointParameters();
    for (uint32_t k = 0; k < 3; ++k) {
        if (k >= active) {  // a parameter the point form never reads
            B[k] = B[3 + k] = 0.0;
            continue;
        }
        const double saved = scratch[k], h = stepFor(saved);
        scratch[k] = saved + h;
        project(P, pointFromParameters(scratch, pointPivotIndex[i], pointPivot[i]), px, py);
        B[k] = derivative(px - bx, h);
        B[3 + k] = derivative(py - by, h);
        scratch[k] = saved;
    }
}

void BundleAdjuster::pointJacobian(uint32_t i, uint32_t j) {
    Matrix34 P;
    projectionFromParameters(P, (*cameras)[j], &cameraParameters[size_t(j) * cameraParameterCount],
                             cameraPivotIndex[j], cameraPivot[j]);
    pointJacobianInto(i, P, pointJacobianB);
}

// ---- Normal equations --------------------------------------------------------

// Camera j's projection and its copies with each of its parameters moved by
// its step (and back, when precise), and with each shared parameter that
// moves the projection moved alone. The same for every point of the camera,
// so they are built once per camera.
struct BundleAdjuster::CameraSteps {
    Matrix34 base, moved[kMaxCameraParameters], movedBack[kMaxCameraParameters];
    double steps[kMaxCameraParameters] = {};
    Matrix34 movedGlobal[kMaxGlobalParameters], movedGlobalBack[kMaxGlobalParameters];
    double globalSteps[kMaxGlobalParameters] = {};
    // The shared parameters that move the projection: the lens terms move
    // the observations instead.
    uint32_t projected = 0;
};

void BundleAdjuster::stepCamera(uint32_t j, CameraSteps& steps) const {
    const uint32_t m = cameraParameterCount;
    const Camera* c = (*cameras)[j];
    double scratch[kMaxCameraParameters] = {};
    std::copy_n(&cameraParameters[size_t(j) * m], m, scratch);
    Matrix34& base = steps.base;
    projectionFromParameters(base, c, scratch, cameraPivotIndex[j], cameraPivot[j]);
    for (uint32_t k = 0; k < m; ++k) {
        const double saved = scratch[k];
        steps.steps[k] = stepFor(saved);
        scratch[k] = saved + steps.steps[k];
        projectionFromParameters(steps.moved[k], c, scratch, cameraPivotIndex[j], cameraPivot[j]);
        if (precise) {
            scratch[k] = saved - steps.steps[k];
            projectionFromParameters(steps.movedBack[k], c, scratch, cameraPivotIndex[j],
                                     cameraPivot[j]);
        }
        scratch[k] = saved;
    }

    const uint32_t G = uint32_t(globalParameters.size());
    steps.projected = lensTerms ? lensFirst : G;
    const uint32_t projected = steps.projected;
    for (uint32_t g = 0; g < projected; ++g) {
        double globals[kMaxGlobalParameters];
        std::copy_n(globalParameters.data(), G, globals);
        steps.globalSteps[g] = stepFor(globals[g]);
        globals[g] += steps.globalSteps[g];
        projectionWithGlobals(steps.movedGlobal[g], c, scratch, cameraPivotIndex[j], cameraPivot[j],
                              globals);
        if (precise) {
            globals[g] -= 2.0 * steps.globalSteps[g];
            projectionWithGlobals(steps.movedGlobalBack[g], c, scratch, cameraPivotIndex[j],
                                  cameraPivot[j], globals);
        }
    }
}

// The pair's residual e and its derivatives by the camera's parameters (A, 2
// by m), the point's (B, 2 by 3) and the shared ones (Ag, 2 by G), by rows,
// weighed as the pair is.
void BundleAdjuster::pairJacobians(uint32_t pair, const CameraSteps& steps, double* A, double* B,
                                   double* Ag, double e[2]) const {
    const uint32_t m = cameraParameterCount;
    const uint32_t G = uint32_t(globalParameters.size());
    const uint32_t projected = steps.projected;
    const Matrix34& base = steps.base;
    const uint32_t i = pairPoint[pair];
    if (precise) {
        double X[4], u, v;
        pointAt(i, &pointParameters[size_t(i) * 3], X);
        projectPrecise(base, X, u, v);
        for (uint32_t k = 0; k < m; ++k)
            centralDerivative(steps.moved[k], steps.movedBack[k], X, steps.steps[k], A[k],
                              A[m + k]);
        for (uint32_t g = 0; g < projected; ++g)
            centralDerivative(steps.movedGlobal[g], steps.movedGlobalBack[g], X,
                              steps.globalSteps[g], Ag[g], Ag[G + g]);
        if (lensTerms) {
            // The residual is the projection less the observation.
            double obs[2], d[4];
            lensObservation(pair, globalParameters.data(), obs, d);
            const uint32_t l = lensFirst;
            if (lensCount > 0) {
                Ag[l] = -d[0];
                Ag[G + l] = -d[2];
            }
            if (lensCount > 1) {
                Ag[l + 1] = -d[1];
                Ag[G + l + 1] = -d[3];
            }
            e[0] = obs[0] - u;
            e[1] = obs[1] - v;
            const double* w = &pairLensWeight[4 * size_t(pair)];
            const auto weigh = [w](double& p, double& q) {
                const double t = w[0] * p + w[1] * q;
                q = w[2] * p + w[3] * q;
                p = t;
            };
            weigh(e[0], e[1]);
            for (uint32_t k = 0; k < m; ++k) weigh(A[k], A[m + k]);
            for (uint32_t g = 0; g < G; ++g) weigh(Ag[g], Ag[G + g]);
        } else {
            e[0] = double(pairObservation[2 * pair]) - u;
            e[1] = double(pairObservation[2 * pair + 1]) - v;
        }
    } else {
        const GmVec4 X =
            pointFromParameters(&pointParameters[size_t(i) * 3], pointPivotIndex[i], pointPivot[i]);
        float bx, by, px, py;
        project(base, X, bx, by);
        for (uint32_t k = 0; k < m; ++k) {
            project(steps.moved[k], X, px, py);
            A[k] = derivative(px - bx, steps.steps[k]);
            A[m + k] = derivative(py - by, steps.steps[k]);
        }
        for (uint32_t g = 0; g < G; ++g) {
            project(steps.movedGlobal[g], X, px, py);
            Ag[g] = derivative(px - bx, steps.globalSteps[g]);
            Ag[G + g] = derivative(py - by, steps.globalSteps[g]);
        }
        e[0] = double(pairObservation[2 * pair] - bx);
        e[1] = double(pairObservation[2 * pair + 1] - by);
    }
    pointJacobianInto(i, base, B);
    if (lensTerms) {
        const double* w = &pairLensWeight[4 * size_t(pair)];
        for (uint32_t k = 0; k < 3; ++k) {
            const double t = w[0] * B[k] + w[1] * B[3 + k];
            B[3 + k] = w[2] * B[k] + w[3] * B[3 + k];
            B[k] = t;
        }
    }
    if (!pairWeight.empty()) {
        const double w = std::sqrt(pairWeight[pair]);
        for (uint32_t k = 0; k < 2 * m; ++k) A[k] *= w;
        for (uint32_t k = 0; k < 6; ++k) B[k] *= w;
        for (uint32_t k = 0; k < 2 * G; ++k) Ag[k] *= w;
        e[0] *= w;
        e[1] *= w;
    }
}

// The pair's share of its camera's blocks (U, epsilonA and the shared
// parameters'), and its own W (transposed too where S is formed), B^T B and
// B^T e.
void BundleAdjuster::addPair(uint32_t pair, uint32_t j, const double* A, const double* B,
                             const double* Ag, const double e[2]) {
    const uint32_t m = cameraParameterCount;
    const uint32_t G = uint32_t(globalParameters.size());
    double* Uj = &U[size_t(j) * m * m];
    double* eA = &epsilonA[size_t(j) * m];
    double* UgA = G ? &cameraGlobalU[size_t(j) * G * m] : nullptr;
    double* Ugg = G ? &cameraGlobalUgg[size_t(j) * G * G] : nullptr;
    double* eG = G ? &cameraGlobalE[size_t(j) * G] : nullptr;
    double* Wij = &W[size_t(pair) * m * 3];
    for (uint32_t a = 0; a < m; ++a) {
        for (uint32_t b = 0; b < m; ++b) Uj[a * m + b] += A[a] * A[b] + A[m + a] * A[m + b];
        for (uint32_t b = 0; b < 3; ++b) Wij[a * 3 + b] = 0.0 + (A[a] * B[b] + A[m + a] * B[3 + b]);
        eA[a] += A[a] * e[0] + A[m + a] * e[1];
    }
    if (!Wt.empty())
        for (uint32_t a = 0; a < m; ++a)
            for (uint32_t b = 0; b < 3; ++b)
                Wt[(size_t(pairSlot[pair]) * 3 + b) * m + a] = Wij[a * 3 + b];
    if (G) {
        double* Wg = &pairGlobalW[size_t(pair) * G * 3];
        for (uint32_t g = 0; g < G; ++g) {
            for (uint32_t a = 0; a < m; ++a) UgA[g * m + a] += Ag[g] * A[a] + Ag[G + g] * A[m + a];
            for (uint32_t h = 0; h < G; ++h)
                Ugg[g * G + h] += Ag[g] * Ag[h] + Ag[G + g] * Ag[G + h];
            for (uint32_t b = 0; b < 3; ++b) Wg[g * 3 + b] = Ag[g] * B[b] + Ag[G + g] * B[3 + b];
            eG[g] += Ag[g] * e[0] + Ag[G + g] * e[1];
        }
    }
    double* BtB = &pairBtB[size_t(pair) * 9];
    double* Bte = &pairBte[size_t(pair) * 3];
    for (uint32_t a = 0; a < 3; ++a) {
        for (uint32_t b = 0; b < 3; ++b) BtB[a * 3 + b] = B[a] * B[b] + B[3 + a] * B[3 + b];
        Bte[a] = B[a] * e[0] + B[3 + a] * e[1];
    }
}

// Camera j's blocks and the per-pair point contributions; the numbers equal
// those of cameraJacobian. A and B are the caller's room for one pair's
// derivatives.
void BundleAdjuster::accumulateCamera(uint32_t j, double* A, double* B) {
    const uint32_t m = cameraParameterCount;
    CameraSteps steps;
    stepCamera(j, steps);
    const uint32_t G = uint32_t(globalParameters.size());
    if (G) {
        double* UgA = &cameraGlobalU[size_t(j) * G * m];
        double* Ugg = &cameraGlobalUgg[size_t(j) * G * G];
        double* eG = &cameraGlobalE[size_t(j) * G];
        std::fill(UgA, UgA + size_t(G) * m, 0.0);
        std::fill(Ugg, Ugg + size_t(G) * G, 0.0);
        std::fill(eG, eG + G, 0.0);
    }
    double* Uj = &U[size_t(j) * m * m];
    double* eA = &epsilonA[size_t(j) * m];
    std::fill(Uj, Uj + size_t(m) * m, 0.0);
    std::fill(eA, eA + m, 0.0);
    for (uint32_t pair = cameraPairBegin[j]; pair < cameraPairBegin[j + 1]; ++pair) {
        double e[2];
        double Ag[2 * kMaxGlobalParameters] = {};
        pairJacobians(pair, steps, A, B, Ag, e);
        addPair(pair, j, A, B, Ag, e);
    }
}

// V_i and epsilonB_i summed over the cameras in ascending order, as a serial
// pass over camera j then point i would.
void BundleAdjuster::accumulatePoint(uint32_t i) {
    double* Vi = &V[size_t(i) * 9];
    double* eB = &epsilonB[size_t(i) * 3];
    std::fill(Vi, Vi + 9, 0.0);
    std::fill(eB, eB + 3, 0.0);
    for (uint32_t pair : pointPairs[i]) {
        for (uint32_t k = 0; k < 9; ++k) Vi[k] += pairBtB[size_t(pair) * 9 + k];
        for (uint32_t k = 0; k < 3; ++k) eB[k] += pairBte[size_t(pair) * 3 + k];
    }
    const size_t G3 = globalParameters.size() * 3;
    if (G3) {
        double* Wg = &pointGlobalW[size_t(i) * G3];
        std::fill(Wg, Wg + G3, 0.0);
        for (uint32_t pair : pointPairs[i])
            for (size_t k = 0; k < G3; ++k) Wg[k] += pairGlobalW[size_t(pair) * G3 + k];
    }
}

void BundleAdjuster::dampPoint(uint32_t i) {
    const uint32_t m = cameraParameterCount;
    double Vs[9];
    std::copy_n(&V[size_t(i) * 9], 9, Vs);
    for (uint32_t k = 0; k < 3; ++k) Vs[4 * k] *= (1.0 + lambda);
    double* inv = &VstarInverse[size_t(i) * 9];
    if (activePointParameters() == 2)
        invert2(Vs, inv);
    else
        invert3(Vs, inv);
    // Y is kept only to form S; the iterative solve reads W and V*^-1.
    if (!Y.empty())
        for (uint32_t pair : pointPairs[i]) {
            const double* Wij = &W[size_t(pair) * m * 3];
            double* Yij = &Y[size_t(pair) * m * 3];
            for (uint32_t a = 0; a < m; ++a)
                for (uint32_t b = 0; b < 3; ++b)
                    Yij[a * 3 + b] = Wij[a * 3] * inv[b] + Wij[a * 3 + 1] * inv[3 + b] +
                                     Wij[a * 3 + 2] * inv[6 + b];
        }
    const size_t G = globalParameters.size();
    const double* Wg = G ? &pointGlobalW[size_t(i) * G * 3] : nullptr;
    double* Yg = G ? &pointGlobalY[size_t(i) * G * 3] : nullptr;
    for (size_t g = 0; g < G; ++g)
        for (uint32_t b = 0; b < 3; ++b)
            Yg[g * 3 + b] =
                Wg[g * 3] * inv[b] + Wg[g * 3 + 1] * inv[3 + b] + Wg[g * 3 + 2] * inv[6 + b];
}

// Block row j of S and of the right side. The profile keeps only the lower
// triangle: the blocks of later cameras are left out, and the shared
// parameters' entries go to their rows instead of this row's columns, as the
// same values. Each entry is the same sum in the same order either way.
void BundleAdjuster::reduceCameraRow(uint32_t j, double* dense) {
    const uint32_t m = cameraParameterCount;
    const size_t G = globalParameters.size();
    const size_t C = size_t(cameraCount) * m, N = C + G;
    // Entry (r, c) of S, c within row r's profile when there is no dense copy.
    const auto at = [&](size_t r, size_t c) -> double* {
        return dense ? &dense[r * N + c] : &S[profileOffset[r] + (c - profileFirst[r])];
    };
    for (uint32_t a = 0; a < m; ++a) {
        const size_t r = size_t(j) * m + a;
        if (dense) {
            double* row = &dense[r * N];
            std::fill(row, row + N, 0.0);
            std::copy_n(&Ustar[r * m], m, row + size_t(j) * m);
        } else {
            std::fill(at(r, profileFirst[r]), at(r, r) + 1, 0.0);
            std::copy_n(&Ustar[r * m], a + 1, at(r, size_t(j) * m));
        }
        for (size_t g = 0; g < G; ++g)
            *(dense ? at(r, C + g) : at(C + g, r)) = cameraGlobalU[(size_t(j) * G + g) * m + a];
    }
    double sum[kMaxCameraParameters] = {};
    for (uint32_t pair = cameraPairBegin[j]; pair < cameraPairBegin[j + 1]; ++pair) {
        const uint32_t i = pairPoint[pair];
        const double* Yij = &Y[size_t(pair) * m * 3];
        for (uint32_t slot = pointSlotBegin[i]; slot < pointSlotBegin[i + 1]; ++slot) {
            const uint32_t k = slotCamera[slot];
            if (!dense && k > j) break;  // ascending cameras: the rest are above
            const double* w0 = &Wt[size_t(slot) * m * 3];
            const double* w1 = w0 + m;
            const double* w2 = w1 + m;
            for (uint32_t a = 0; a < m; ++a) {
                double* row = at(size_t(j) * m + a, size_t(k) * m);
                const double y0 = Yij[a * 3], y1 = Yij[a * 3 + 1], y2 = Yij[a * 3 + 2];
                const uint32_t columns = dense || k < j ? m : a + 1;
                for (uint32_t b = 0; b < columns; ++b)
                    row[b] -= y0 * w0[b] + y1 * w1[b] + y2 * w2[b];
            }
        }
        for (size_t g = 0; g < G; ++g) {
            const double* Wg = &pointGlobalW[(size_t(i) * G + g) * 3];
            for (uint32_t a = 0; a < m; ++a) {
                const size_t r = size_t(j) * m + a;
                *(dense ? at(r, C + g) : at(C + g, r)) -=
                    Yij[a * 3] * Wg[0] + Yij[a * 3 + 1] * Wg[1] + Yij[a * 3 + 2] * Wg[2];
            }
        }
        const double* eB = &epsilonB[size_t(i) * 3];
        for (uint32_t a = 0; a < m; ++a)
            sum[a] += Yij[a * 3] * eB[0] + Yij[a * 3 + 1] * eB[1] + Yij[a * 3 + 2] * eB[2];
    }
    for (uint32_t a = 0; a < m; ++a)
        rightSide[size_t(j) * m + a] = epsilonA[size_t(j) * m + a] - sum[a];
}

void BundleAdjuster::backSubstitutePoint(uint32_t i) {
    const uint32_t m = cameraParameterCount;
    double r[3] = {0.0, 0.0, 0.0};
    for (uint32_t pair : pointPairs[i]) {
        const double* Wij = &W[size_t(pair) * m * 3];
        const double* dA = &deltaA[size_t(pairCamera[pair]) * m];
        for (uint32_t b = 0; b < 3; ++b)
            for (uint32_t a = 0; a < m; ++a) r[b] += Wij[a * 3 + b] * dA[a];
    }
    const size_t G = globalParameters.size();
    for (size_t g = 0; g < G; ++g) {
        const double* Wg = &pointGlobalW[(size_t(i) * G + g) * 3];
        for (uint32_t b = 0; b < 3; ++b) r[b] += Wg[b] * deltaG[g];
    }
    const double* eB = &epsilonB[size_t(i) * 3];
    const double v[3] = {eB[0] - r[0], eB[1] - r[1], eB[2] - r[2]};
    const double* inv = &VstarInverse[size_t(i) * 9];
    for (uint32_t a = 0; a < 3; ++a)
        deltaB[size_t(i) * 3 + a] =
            inv[a * 3] * v[0] + inv[a * 3 + 1] * v[1] + inv[a * 3 + 2] * v[2];
}

// The shared parameters' rows of S and of the right side, from the serial
// sums over cameras and points. Their camera columns are the camera rows'
// (S is symmetric): the profile has them already, a dense copy takes them.
void BundleAdjuster::reduceGlobalRows(double* dense) {
    const size_t G = globalParameters.size();
    if (!G) return;
    const uint32_t m = cameraParameterCount;
    const size_t C = size_t(cameraCount) * m, N = C + G;
    for (size_t g = 0; g < G; ++g) {
        double* row = dense ? &dense[(C + g) * N] : &S[profileOffset[C + g]];
        if (dense)
            for (size_t k = 0; k < C; ++k) row[k] = dense[k * N + C + g];
        for (size_t h = 0; h < (dense ? G : g + 1); ++h)
            row[C + h] = globalReduced(g, h, globalDamped(g, h));
        rightSide[C + g] = globalRightSide(g);
    }
}

// Entry (g, h) of the shared parameters' damped block, before the points'
// part.
double BundleAdjuster::globalDamped(size_t g, size_t h) const {
    const size_t G = globalParameters.size();
    double u = 0.0;
    for (uint32_t j = 0; j < cameraCount; ++j) u += cameraGlobalUgg[(size_t(j) * G + g) * G + h];
    if (h == g) u *= 1.0 + lambda;
    return u;
}

// Entry (g, h) of S: the damped entry less the points' part.
double BundleAdjuster::globalReduced(size_t g, size_t h, double damped) const {
    const size_t G = globalParameters.size();
    double u = damped;
    for (uint32_t i = 0; i < pointCount; ++i) {
        const double* Yg = &pointGlobalY[(size_t(i) * G + g) * 3];
        const double* Wh = &pointGlobalW[(size_t(i) * G + h) * 3];
        u -= Yg[0] * Wh[0] + Yg[1] * Wh[1] + Yg[2] * Wh[2];
    }
    return u;
}

// Shared parameter g's row of the right side.
double BundleAdjuster::globalRightSide(size_t g) const {
    const size_t G = globalParameters.size();
    double e = 0.0;
    for (uint32_t j = 0; j < cameraCount; ++j) e += cameraGlobalE[size_t(j) * G + g];
    for (uint32_t i = 0; i < pointCount; ++i) {
        const double* Yg = &pointGlobalY[(size_t(i) * G + g) * 3];
        const double* eB = &epsilonB[size_t(i) * 3];
        e -= Yg[0] * eB[0] + Yg[1] * eB[1] + Yg[2] * eB[2];
    }
    return e;
}

// The whole reduced system, both triangles, from the current blocks.
void BundleAdjuster::denseReducedSystem(std::vector<double>& dense) {
    const size_t N = size_t(cameraCount) * cameraParameterCount + globalParameters.size();
    dense.assign(N * N, 0.0);
    for (uint32_t j = 0; j < cameraCount; ++j) reduceCameraRow(j, dense.data());
    reduceGlobalRows(dense.data());
}

void BundleAdjuster::dampCameras() {
    const uint32_t m = cameraParameterCount;
    for (uint32_t j = 0; j < cameraCount; ++j) {
        const double* Uj = &U[size_t(j) * m * m];
        double* Us = &Ustar[size_t(j) * m * m];
        std::copy_n(Uj, size_t(m) * m, Us);
        for (uint32_t k = 0; k < m; ++k) Us[k * m + k] *= (1.0 + lambda);
    }
}

namespace {

// S x = b with S in profile form (overwritten): Cholesky, else a dense copy
// of the system from `dense` and QR, or the singular-value solve when the
// determinant is below 2^-124. False when the system is empty or not finite
// (an overflow), and, with `tooLarge` set, when the dense solve would take
// more than `denseBytes`: it holds the system about three times over (the
// copy, the QR's, the singular-value solve's), which over a long clip is
// far more than the profile.
template <class Dense>
bool solveSymmetric(std::vector<double>& S, const std::vector<size_t>& profileFirst,
                    const std::vector<size_t>& offset, const std::vector<double>& rightSide,
                    size_t N, size_t fullRows, bool parallel, vnl_vector<double>& x, Dense dense,
                    size_t denseBytes, bool& tooLarge) {
    tooLarge = false;
    if (N == 0) return false;
    const auto finite = [](const std::vector<double>& v, size_t n) {
        return v.size() >= n && std::all_of(v.begin(), v.begin() + std::ptrdiff_t(n),
                                            [](double e) { return std::isfinite(e); });
    };
    if (!finite(S, offset[N]) || !finite(rightSide, N)) return false;
    {
        ProfileCholesky factor(S, profileFirst, offset, N, fullRows);
        if (factor.factor(parallel)) {
            factor.solve(rightSide, x);
            if (x.is_finite()) return true;
        }
    }
    // The dense copy only when the factorisation failed: over every camera
    // of a long clip, it is as large as the system.
    if (3.0 * double(N) * double(N) * sizeof(double) > double(denseBytes)) {
        tooLarge = true;
        return false;
    }
    std::vector<double> full;
    dense(full);
    if (!finite(full, N * N)) return false;
    vnl_matrix<double> Sm(full.data(), unsigned(N), unsigned(N));
    std::vector<double>().swap(full);
    vnl_vector<double> b(rightSide.data(), unsigned(N));
    vnl_qr<double> qr(Sm);
    if (std::fabs(qr.determinant()) < kTiny)
        x = vnl_svd<double>(Sm, 0.0).solve(b);
    else
        x = qr.solve(b);
    return x.is_finite();
}

}  // namespace

namespace {

// The iterative solve's stop rule: the residual, in the preconditioner's
// norm, this far below the right side's. A step that far from the damped
// system's answer falls short of its lowering of the model by about the
// square of this, far below what the damping loop tells apart; and the step
// of every damping level the loop tries is its own solve.
const double kStepTolerance = 1e-6;
// The deviation reads u . S^-1 u itself, to a few digits.
const double kDeviationTolerance = 1e-8;

// The inverse of a symmetric n x n block by Cholesky; when it is not clearly
// positive definite, the inverse of its diagonal (1 where that is not
// positive), which leaves the conjugate gradients to meet the trouble.
void invertBlock(const double* B, uint32_t n, double* out) {
    double L[kMaxCameraParameters * kMaxCameraParameters] = {};
    bool positive = true;
    for (uint32_t j = 0; j < n && positive; ++j) {
        double d = B[j * n + j];
        for (uint32_t k = 0; k < j; ++k) d -= L[j * n + k] * L[j * n + k];
        if (!(d > 1e-12 * std::fabs(B[j * n + j])) || !std::isfinite(d)) {
            positive = false;
            break;
        }
        L[j * n + j] = std::sqrt(d);
        for (uint32_t i = j + 1; i < n; ++i) {
            double v = B[i * n + j];
            for (uint32_t k = 0; k < j; ++k) v -= L[i * n + k] * L[j * n + k];
            L[i * n + j] = v / L[j * n + j];
        }
    }
    std::fill(out, out + size_t(n) * n, 0.0);
    if (!positive) {
        for (uint32_t k = 0; k < n; ++k) {
            const double d = B[k * n + k];
            out[k * n + k] = d > 0.0 && std::isfinite(d) ? 1.0 / d : 1.0;
        }
        return;
    }
    // Column c of the inverse: L L^T x = e_c.
    for (uint32_t c = 0; c < n; ++c) {
        double y[kMaxCameraParameters];
        for (uint32_t i = 0; i < n; ++i) {
            double v = i == c ? 1.0 : 0.0;
            for (uint32_t k = 0; k < i; ++k) v -= L[i * n + k] * y[k];
            y[i] = v / L[i * n + i];
        }
        for (uint32_t i = n; i-- > 0;) {
            double v = y[i];
            for (uint32_t k = i + 1; k < n; ++k) v -= L[k * n + i] * y[k];
            y[i] = v / L[i * n + i];
        }
        for (uint32_t i = 0; i < n; ++i) out[i * n + c] = y[i];
    }
}

// Sums in index order, so that the result is the same however the blocks
// were shared out.
double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (size_t k = 0; k < a.size(); ++k) sum += a[k] * b[k];
    return sum;
}

}  // namespace

void BundleAdjuster::formGradientSystem(BundleWorker& worker) {
    const uint32_t m = cameraParameterCount;
    const size_t G = globalParameters.size();
    cameraBlockInverse.resize(size_t(cameraCount) * m * m, 0.0);
    globalBlock.resize(G * G, 0.0);
    globalBlockInverse.resize(G * G, 0.0);
    pointProduct.resize(size_t(pointCount) * 3, 0.0);
    worker.run(BundleWorker::eReduceBlocks, cameraCount);
    reduceGlobalBlock();
}

void BundleAdjuster::formReducedSystem(BundleWorker& worker) {
    if (iterative) {
        formGradientSystem(worker);
    } else {
        worker.run(BundleWorker::eReduce, cameraCount);
        reduceGlobalRows();
    }
}

// Camera j's diagonal block of S, inverted, and its rows of the right side,
// each sum in reduceCameraRow's order.
void BundleAdjuster::reduceCameraBlock(uint32_t j) {
    const uint32_t m = cameraParameterCount;
    double block[kMaxCameraParameters * kMaxCameraParameters];
    std::copy_n(&Ustar[size_t(j) * m * m], size_t(m) * m, block);
    double sum[kMaxCameraParameters] = {};
    for (uint32_t pair = cameraPairBegin[j]; pair < cameraPairBegin[j + 1]; ++pair) {
        const uint32_t i = pairPoint[pair];
        const double* Wij = &W[size_t(pair) * m * 3];
        const double* inv = &VstarInverse[size_t(i) * 9];
        const double* eB = &epsilonB[size_t(i) * 3];
        for (uint32_t a = 0; a < m; ++a) {
            double y[3];
            for (uint32_t b = 0; b < 3; ++b)
                y[b] =
                    Wij[a * 3] * inv[b] + Wij[a * 3 + 1] * inv[3 + b] + Wij[a * 3 + 2] * inv[6 + b];
            for (uint32_t b = 0; b < m; ++b)
                block[a * m + b] -=
                    y[0] * Wij[b * 3] + y[1] * Wij[b * 3 + 1] + y[2] * Wij[b * 3 + 2];
            sum[a] += y[0] * eB[0] + y[1] * eB[1] + y[2] * eB[2];
        }
    }
    for (uint32_t a = 0; a < m; ++a)
        rightSide[size_t(j) * m + a] = epsilonA[size_t(j) * m + a] - sum[a];
    invertBlock(block, m, &cameraBlockInverse[size_t(j) * m * m]);
}

// The shared parameters' damped block before the points' part (the
// products take that part from the points), the inverse of their diagonal
// block of S and their rows of the right side.
void BundleAdjuster::reduceGlobalBlock() {
    const size_t G = globalParameters.size();
    if (!G) return;
    const size_t C = size_t(cameraCount) * cameraParameterCount;
    double diagonal[kMaxGlobalParameters * kMaxGlobalParameters];
    for (size_t g = 0; g < G; ++g) {
        for (size_t h = 0; h < G; ++h) {
            globalBlock[g * G + h] = globalDamped(g, h);
            diagonal[g * G + h] = globalReduced(g, h, globalBlock[g * G + h]);
        }
        rightSide[C + g] = globalRightSide(g);
    }
    invertBlock(diagonal, uint32_t(G), globalBlockInverse.data());
}

// Point i's V*^-1 W^T x, x the vector being multiplied.
void BundleAdjuster::productPoint(uint32_t i) {
    const uint32_t m = cameraParameterCount;
    const size_t G = globalParameters.size(), C = size_t(cameraCount) * m;
    double t[3] = {0.0, 0.0, 0.0};
    for (uint32_t pair : pointPairs[i]) {
        const double* Wij = &W[size_t(pair) * m * 3];
        const double* x = productInput + size_t(pairCamera[pair]) * m;
        for (uint32_t b = 0; b < 3; ++b)
            for (uint32_t a = 0; a < m; ++a) t[b] += Wij[a * 3 + b] * x[a];
    }
    for (size_t g = 0; g < G; ++g) {
        const double* Wg = &pointGlobalW[(size_t(i) * G + g) * 3];
        for (uint32_t b = 0; b < 3; ++b) t[b] += Wg[b] * productInput[C + g];
    }
    const double* inv = &VstarInverse[size_t(i) * 9];
    for (uint32_t a = 0; a < 3; ++a)
        pointProduct[size_t(i) * 3 + a] =
            inv[a * 3] * t[0] + inv[a * 3 + 1] * t[1] + inv[a * 3 + 2] * t[2];
}

// Camera j's rows of S x: U*_j x_j and its coupling with the shared
// parameters, less W_ij V*_i^-1 W_i^T x over its points.
void BundleAdjuster::productCamera(uint32_t j) {
    const uint32_t m = cameraParameterCount;
    const size_t G = globalParameters.size(), C = size_t(cameraCount) * m;
    const double* x = productInput + size_t(j) * m;
    const double* Us = &Ustar[size_t(j) * m * m];
    double removed[kMaxCameraParameters] = {};
    for (uint32_t pair = cameraPairBegin[j]; pair < cameraPairBegin[j + 1]; ++pair) {
        const double* z = &pointProduct[size_t(pairPoint[pair]) * 3];
        const double* Wij = &W[size_t(pair) * m * 3];
        for (uint32_t a = 0; a < m; ++a)
            removed[a] += Wij[a * 3] * z[0] + Wij[a * 3 + 1] * z[1] + Wij[a * 3 + 2] * z[2];
    }
    for (uint32_t a = 0; a < m; ++a) {
        double v = 0.0;
        for (uint32_t b = 0; b < m; ++b) v += Us[a * m + b] * x[b];
        for (size_t g = 0; g < G; ++g)
            v += cameraGlobalU[(size_t(j) * G + g) * m + a] * productInput[C + g];
        productOutput[size_t(j) * m + a] = v - removed[a];
    }
}

bool BundleAdjuster::solveIteratively(BundleWorker& worker, const std::vector<double>& b,
                                      std::vector<double>& x, double tolerance, bool& converged) {
    const uint32_t m = cameraParameterCount;
    const size_t G = globalParameters.size(), C = size_t(cameraCount) * m, N = C + G;
    converged = false;
    if (N == 0 || b.size() != N ||
        !std::all_of(b.begin(), b.end(), [](double e) { return std::isfinite(e); }))
        return false;
    const auto finite = [](const std::vector<double>& v) {
        return std::all_of(v.begin(), v.end(), [](double e) { return std::isfinite(e); });
    };
    // S p: the points' products first, then each camera's rows, then the
    // shared parameters' rows as serial sums.
    const auto multiply = [&](const std::vector<double>& p, std::vector<double>& q) {
        productInput = p.data();
        productOutput = q.data();
        worker.run(BundleWorker::eProductPoints, pointCount);
        worker.run(BundleWorker::eProductCameras, cameraCount);
        for (size_t g = 0; g < G; ++g) {
            double v = 0.0;
            for (size_t k = 0; k < C; ++k) v += cameraGlobalU[((k / m) * G + g) * m + k % m] * p[k];
            for (size_t h = 0; h < G; ++h) v += globalBlock[g * G + h] * p[C + h];
            for (uint32_t i = 0; i < pointCount; ++i) {
                const double* Wg = &pointGlobalW[(size_t(i) * G + g) * 3];
                const double* z = &pointProduct[size_t(i) * 3];
                v -= Wg[0] * z[0] + Wg[1] * z[1] + Wg[2] * z[2];
            }
            q[C + g] = v;
        }
        productInput = nullptr;
        productOutput = nullptr;
    };
    const auto precondition = [&](const std::vector<double>& r, std::vector<double>& z) {
        for (uint32_t j = 0; j < cameraCount; ++j) {
            const double* M = &cameraBlockInverse[size_t(j) * m * m];
            for (uint32_t a = 0; a < m; ++a) {
                double v = 0.0;
                for (uint32_t c = 0; c < m; ++c) v += M[a * m + c] * r[size_t(j) * m + c];
                z[size_t(j) * m + a] = v;
            }
        }
        for (size_t g = 0; g < G; ++g) {
            double v = 0.0;
            for (size_t h = 0; h < G; ++h) v += globalBlockInverse[g * G + h] * r[C + h];
            z[C + g] = v;
        }
    };

    x.assign(N, 0.0);
    std::vector<double> r(b), z(N), p(N), q(N);
    precondition(r, z);
    double rz = dot(r, z);
    if (!std::isfinite(rz)) return false;
    const double target = tolerance * tolerance * rz;
    if (!(rz > 0.0)) {
        converged = rz == 0.0;
        return converged;
    }
    p = z;
    uint32_t steps = 0;
    while (steps < iterativeSolveLimit) {
        multiply(p, q);
        const double pq = dot(p, q);
        // Not positive along p (the damping is too weak for the rounding) or
        // an overflow: the iterate so far is the answer, if there is one.
        if (!(pq > 0.0) || !std::isfinite(pq)) break;
        const double alpha = rz / pq;
        for (size_t k = 0; k < N; ++k) {
            x[k] += alpha * p[k];
            r[k] -= alpha * q[k];
        }
        ++steps;
        precondition(r, z);
        const double next = dot(r, z);
        if (!std::isfinite(next)) break;
        if (next <= target) {
            converged = true;
            break;
        }
        const double beta = next / rz;
        for (size_t k = 0; k < N; ++k) p[k] = z[k] + beta * p[k];
        rz = next;
    }
    if (steps > 0 && finite(x)) return true;
    converged = false;
    return false;
}

// deltaA keeps only the varying cameras; deltaA and deltaG are left
// untouched when there is no answer.
bool BundleAdjuster::solveReducedSystem() {
    const size_t C = size_t(cameraCount) * cameraParameterCount;
    const size_t G = globalParameters.size();
    const size_t varying = size_t(varyingCameraCount) * cameraParameterCount;
    std::vector<double> x;
    bool tooLarge = false;
    if (!iterative) {
        vnl_vector<double> direct;
        if (solveSymmetric(
                S, profileFirst, profileOffset, rightSide, C + G, C, parallel(), direct,
                [this](std::vector<double>& d) { denseReducedSystem(d); }, directSolveBytes,
                tooLarge))
            x.assign(direct.begin(), direct.end());
        else if (!tooLarge)
            return false;
    }
    if (x.empty()) {
        // The system kept only as blocks, or its factorisation failed and a
        // dense copy would not fit: the conjugate gradients from the blocks.
        // A step short of convergence still lowers the damped model; the
        // trial error decides on it as on any other.
        BundleWorker worker(*this, parallel());
        if (tooLarge) formGradientSystem(worker);
        bool converged = false;
        if (!solveIteratively(worker, rightSide, x, kStepTolerance, converged)) return false;
    }
    for (size_t k = 0; k < C; ++k) deltaA[k] = k < varying ? x[k] : 0.0;
    for (size_t g = 0; g < G; ++g) deltaG[g] = x[C + g];
    return true;
}

double BundleAdjuster::parameterDeviation(const std::vector<double>& u) {
    const double unknown = std::numeric_limits<double>::infinity();
    const uint32_t m = cameraParameterCount;
    const size_t C = size_t(cameraCount) * m, N = C + globalParameters.size();
    if (cameraCount == 0 || observationCount() == 0 || u.size() != N) return unknown;
    std::fill(deltaA.begin(), deltaA.end(), 0.0);
    std::fill(deltaB.begin(), deltaB.end(), 0.0);
    std::fill(deltaG.begin(), deltaG.end(), 0.0);
    trialError();
    double sum = 0.0;
    for (double e2 : pairSquaredError) sum += e2;
    // Observations left out count neither as residuals nor, when a point
    // keeps none, through its unknowns.
    auto used = [this](uint32_t pair) { return pairWeight.empty() || pairWeight[pair] > 0.0; };
    size_t unknowns = C + globalParameters.size(), residuals = 0;
    for (uint32_t i = 0; i < pointCount; ++i)
        if (std::any_of(pointPairs[i].begin(), pointPairs[i].end(), used))
            unknowns += activePointParameters();
    for (uint32_t pair = 0; pair < observationCount(); ++pair)
        if (used(pair)) residuals += 2;
    if (residuals <= unknowns) return unknown;
    const double variance = sum / double(residuals - unknowns);

    // Barely damped, so that the gauge freedoms have an answer that does
    // not reach the combination asked for.
    BundleWorker worker(*this, parallel());
    worker.run(BundleWorker::eAccumulate, cameraCount);
    worker.run(BundleWorker::ePointBlocks, pointCount);
    const double saved = lambda;
    lambda = 1e-9;
    dampCameras();
    worker.run(BundleWorker::eDamp, pointCount);
    formReducedSystem(worker);
    lambda = saved;
    double q = 0.0;
    bool tooLarge = false;
    vnl_vector<double> x;
    if (!iterative && solveSymmetric(
                          S, profileFirst, profileOffset, u, N, C, parallel(), x,
                          [this](std::vector<double>& d) { denseReducedSystem(d); },
                          directSolveBytes, tooLarge)) {
        for (size_t k = 0; k < N; ++k) q += u[k] * x[unsigned(k)];
    } else if (iterative || tooLarge) {
        // The variance needs the solve itself, not a step that merely
        // lowers the error: short of convergence there is no answer.
        if (tooLarge) formGradientSystem(worker);
        std::vector<double> y;
        bool converged = false;
        if (!solveIteratively(worker, u, y, kDeviationTolerance, converged) || !converged)
            return unknown;
        for (size_t k = 0; k < N; ++k) q += u[k] * y[k];
    } else {
        return unknown;
    }
    return q >= 0.0 && std::isfinite(q) ? std::sqrt(variance * q) : unknown;
}

// ---- Trial error -------------------------------------------------------------

void BundleAdjuster::trialPoint(uint32_t i) {
    double p[3];
    for (uint32_t k = 0; k < 3; ++k)
        p[k] = pointParameters[size_t(i) * 3 + k] + deltaB[size_t(i) * 3 + k];
    if (precise)
        pointAt(i, p, &trialPointsPrecise[size_t(i) * 4]);
    else
        trialPoints[i] = pointFromParameters(p, pointPivotIndex[i], pointPivot[i]);
}

void BundleAdjuster::trialProjection(uint32_t j) {
    const uint32_t m = cameraParameterCount;
    double scratch[kMaxCameraParameters] = {};
    for (uint32_t k = 0; k < m; ++k)
        scratch[k] = cameraParameters[size_t(j) * m + k] + deltaA[size_t(j) * m + k];
    double globals[kMaxGlobalParameters] = {};
    for (size_t g = 0; g < globalParameters.size(); ++g)
        globals[g] = globalParameters[g] + deltaG[g];
    projectionWithGlobals(trialProjections[j], (*cameras)[j], scratch, cameraPivotIndex[j],
                          cameraPivot[j], globals);
}

void BundleAdjuster::trialPairError(uint32_t pair) {
    if (precise) {
        double u, v;
        projectPrecise(trialProjections[pairCamera[pair]],
                       &trialPointsPrecise[size_t(pairPoint[pair]) * 4], u, v);
        double obs[2] = {double(pairObservation[2 * pair]), double(pairObservation[2 * pair + 1])};
        if (lensTerms) {
            double globals[kMaxGlobalParameters] = {};
            for (size_t g = 0; g < globalParameters.size(); ++g)
                globals[g] = globalParameters[g] + deltaG[g];
            lensObservation(pair, globals, obs);
        }
        double dx = u - obs[0];
        double dy = v - obs[1];
        if (lensTerms) {
            const double* w = &pairLensWeight[4 * size_t(pair)];
            const double t = w[0] * dx + w[1] * dy;
            dy = w[2] * dx + w[3] * dy;
            dx = t;
        }
        pairSquaredError[pair] = dx * dx + dy * dy;
        if (!pairWeight.empty()) pairSquaredError[pair] *= pairWeight[pair];
        return;
    }
    float x, y;
    project(trialProjections[pairCamera[pair]], trialPoints[pairPoint[pair]], x, y);
    const float dx = x - pairObservation[2 * pair], dy = y - pairObservation[2 * pair + 1];
    pairSquaredError[pair] = dx * dx + dy * dy;
    // Weighed as the normal equations weigh it: a step is judged by the error
    // it was solved for.
    if (!pairWeight.empty()) pairSquaredError[pair] *= pairWeight[pair];
}

double BundleAdjuster::trialError() {
    // The mode may have been chosen after the set-up.
    if (precise) trialPointsPrecise.resize(size_t(pointCount) * 4, 0.0);
    BundleWorker worker(*this, parallel());
    worker.run(BundleWorker::eTrialPoints, pointCount);
    worker.run(BundleWorker::eTrialCameras, cameraCount);
    worker.run(BundleWorker::eTrialPairs, observationCount());
    double sum = 0.0;
    for (double e2 : pairSquaredError) sum += e2;
    const size_t count = pairSquaredError.size();
    return count ? std::sqrt(sum / double(count)) * bundleErrorScale : 0.0;
}

// ---- The damped iteration ----------------------------------------------------

void BundleAdjuster::extendStep() {
    auto scale = [this](double factor) {
        for (std::vector<double>* v : {&deltaA, &deltaB, &deltaG})
            for (double& d : *v) d *= factor;
    };
    for (int k = 0; k < kLongestStepDoubling; ++k) {
        scale(2.0);
        const double trial = trialError();
        if (!(trial < error)) {
            scale(0.5);
            return;
        }
        error = trial;
    }
}

uint32_t BundleAdjuster::rejectOutlyingObservations(double factor) {
    pairWeight.clear();
    if (observationCount() == 0) return 0;
    std::fill(deltaA.begin(), deltaA.end(), 0.0);
    std::fill(deltaB.begin(), deltaB.end(), 0.0);
    std::fill(deltaG.begin(), deltaG.end(), 0.0);
    trialError();
    std::vector<double> sorted(pairSquaredError);
    const auto middle = sorted.begin() + long(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    const double limit = factor * factor * *middle;
    if (pairPointWeight.empty())
        pairWeight.assign(pairSquaredError.size(), 1.0);
    else
        pairWeight = pairPointWeight;
    uint32_t rejected = 0;
    for (size_t k = 0; k < pairSquaredError.size(); ++k)
        if (pairSquaredError[k] > limit) {
            pairWeight[k] = 0.0;
            ++rejected;
        }
    if (rejected == 0 && pairPointWeight.empty()) pairWeight.clear();
    return rejected;
}

void BundleAdjuster::weighPointsByTheirErrors() {
    // Observations already left out stay out and do not count in a point's
    // error.
    const std::vector<double> kept = pairWeight;
    const auto counts = [&kept](uint32_t pair) { return kept.empty() || kept[pair] > 0.0; };
    pairWeight.clear();
    pairPointWeight.clear();
    if (observationCount() == 0 || pointCount == 0) return;
    std::fill(deltaA.begin(), deltaA.end(), 0.0);
    std::fill(deltaB.begin(), deltaB.end(), 0.0);
    std::fill(deltaG.begin(), deltaG.end(), 0.0);
    trialError();
    std::vector<double> mean;
    for (uint32_t i = 0; i < pointCount; ++i) {
        double sum = 0.0;
        uint32_t n = 0;
        for (uint32_t pair : pointPairs[i])
            if (counts(pair)) {
                sum += pairSquaredError[pair];
                ++n;
            }
        mean.push_back(n ? sum / double(n) : 0.0);
    }
    std::vector<double> sorted(mean);
    const auto middle = sorted.begin() + long(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    const double median = *middle;
    if (median > 0.0) {
        pairPointWeight.assign(observationCount(), 1.0);
        for (uint32_t pair = 0; pair < observationCount(); ++pair) {
            const double m = mean[pairPoint[pair]];
            if (m > median) pairPointWeight[pair] = median / m;
        }
        pairWeight = pairPointWeight;
    }
    if (!kept.empty()) {
        if (pairWeight.empty()) pairWeight.assign(observationCount(), 1.0);
        for (uint32_t pair = 0; pair < observationCount(); ++pair)
            if (!counts(pair)) pairWeight[pair] = 0.0;
    }
}

void BundleAdjuster::optimise() {
    // Nothing to adjust: never reach the factorisations, which reject empty
    // systems, and leave every parameter as it is.
    if (cameraCount == 0 || cameraParameterCount == 0 || observationCount() == 0) return;

    BundleWorker worker(*this, parallel());
    iteration = 1;
    lambda = initialLambda;
    std::fill(deltaA.begin(), deltaA.end(), 0.0);
    std::fill(deltaB.begin(), deltaB.end(), 0.0);
    std::fill(deltaG.begin(), deltaG.end(), 0.0);
    error = trialError();

    bool stop = false;
    while (iteration <= maxIterations && !stop) {
        worker.run(BundleWorker::eAccumulate, cameraCount);
        worker.run(BundleWorker::ePointBlocks, pointCount);

        const double before = error;
        bool rejected = false, accepted = false;
        while (lambda < maxLambda) {
            dampCameras();
            worker.run(BundleWorker::eDamp, pointCount);
            formReducedSystem(worker);
            if (!solveReducedSystem()) {
                lambda *= 10.0;
                rejected = true;
                continue;
            }
            worker.run(BundleWorker::eBackSubstitute, pointCount);

            // A trial that is not a number is no improvement, whatever the
            // comparison with the current error says.
            const double trial = trialError();
            if (trial > error + (precise ? 0.0 : 0.0001) || !std::isfinite(trial)) {
                lambda *= 10.0;
                rejected = true;
                continue;
            }
            lambda *= 0.1;
            iteration += 1;
            error = trial;
            accepted = true;
            if (extendSteps) extendStep();
            break;
        }

        // A step the damping loop rejected is never applied.
        if (accepted) {
            for (size_t k = 0; k < cameraParameters.size(); ++k) cameraParameters[k] += deltaA[k];
            for (size_t k = 0; k < pointParameters.size(); ++k) pointParameters[k] += deltaB[k];
            for (size_t g = 0; g < globalParameters.size(); ++g) globalParameters[g] += deltaG[g];
        }
        if (minImprovement > before - error || (rejected && stopOnRejection)) stop = true;
        if (stop && accepted && focalStepTolerance > 0.0) {
            const uint32_t m = cameraParameterCount;
            for (uint32_t j = 0; j < cameraCount && stop; ++j)
                if (std::fabs(deltaA[size_t(j) * m]) >
                    focalStepTolerance * std::fabs(cameraParameters[size_t(j) * m]))
                    stop = false;
        }
        if (focalCeiling > 0.0 || focalFloor > 0.0) {
            const uint32_t m = cameraParameterCount;
            for (uint32_t j = 0; j < cameraCount && !stop; ++j) {
                const double f = std::fabs(cameraParameters[size_t(j) * m]);
                // Below the floor only a step down ends it: a run that starts
                // there may still climb out of it.
                const bool down = accepted && f < std::fabs(cameraParameters[size_t(j) * m] -
                                                            deltaA[size_t(j) * m]);
                if ((focalCeiling > 0.0 && f > focalCeiling) || (f < focalFloor && down))
                    stop = true;
            }
        }
    }
}

void BundleAdjuster::writeBack() {
    if (cameraCount == 0 || observationCount() == 0) return;
    const uint32_t m = cameraParameterCount;
    for (uint32_t j = 0; j < varyingCameraCount && j < cameraCount; ++j) {
        Matrix34 P;
        projectionFromParameters(P, (*cameras)[j], &cameraParameters[size_t(j) * m],
                                 cameraPivotIndex[j], cameraPivot[j]);
        (*cameras)[j]->setNormalisedProjection(P);
    }
    for (uint32_t i = 0; i < pointCount; ++i)
        if (usablePivot(pointPivot[i]))
            (*points)[i]->position = pointFromParameters(&pointParameters[size_t(i) * 3],
                                                         pointPivotIndex[i], pointPivot[i]);
}

}  // namespace MultiView
}  // namespace Halden
