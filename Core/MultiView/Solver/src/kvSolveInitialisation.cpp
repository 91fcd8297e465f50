// The first cameras of a solve from two or three keyframes, and the score of
// a keyframe pair as a starting point, for the free and the nodal solver.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kvFeature.h"
#include "kvFeatureMatch.h"
#include "kvFeatureTrack.h"
#include "kvHomography.h"
#include "kvLog.h"
#include "kvMultiViewCamera.h"
#include "kvStructureAndMotion.h"
#include "kvThreeView.h"
#include "kvTwoViewRelation.h"
#include "kvTwoViewSolvers.h"

namespace Halden {
namespace MultiView {

namespace {

// Frames print as integers; a frame no int holds prints as 0 rather than
// through an undefined conversion.
int frameNumber(double frame) {
    if (!(frame > double(INT_MIN) - 1.0 && frame < double(INT_MAX) + 1.0)) return 0;
    return int(frame);
}

// Owns the heap records an initialisation makes, whatever ends it.
template <typename T>
struct OwnedRecords {
    ~OwnedRecords() {
        for (T* r : list) delete r;
    }
    std::vector<T*> list;
};

// Transfer distances of the relation's matches under its homography, for
// the matches whose first feature belongs to a track.
std::vector<double> transferDistances(const TwoViewRelation& relation) {
    std::vector<double> distances;
    const vnl_matrix<double>& H = relation.homography;
    for (const FeatureMatch* m : relation.matches) {
        if (!m->feature1->track) continue;
        const double x1 = double(m->feature1->normalisedPosition.x);
        const double y1 = double(m->feature1->normalisedPosition.y);
        const double x2 = double(m->feature2->normalisedPosition.x);
        const double y2 = double(m->feature2->normalisedPosition.y);
        const double u = H(0, 0) * x1 + H(0, 1) * y1 + H(0, 2);
        const double v = H(1, 0) * x1 + H(1, 1) * y1 + H(1, 2);
        const double w = H(2, 0) * x1 + H(2, 1) * y1 + H(2, 2);
        const double dx = x2 - u / w, dy = y2 - v / w;
        distances.push_back(std::sqrt(dx * dx + dy * dy));
    }
    return distances;
}

Matrix34 normalised(const Matrix34& P) {
    return P / P.frobenius_norm();
}

Matrix34 canonicalFirstCamera() {
    Matrix34 P;
    P.fill(0.0);
    P(0, 0) = 1.0;
    P(1, 1) = 1.0;
    P(2, 2) = -1.0;
    return P;
}

// [H * D | 0] with D = diag(1, 1, -1): a camera rotated from the first one
// about the shared centre.
Matrix34 nodalCamera(const vnl_matrix<double>& H) {
    Matrix34 P;
    for (unsigned r = 0; r < 3; ++r) {
        P(r, 0) = H(r, 0);
        P(r, 1) = H(r, 1);
        P(r, 2) = -H(r, 2);
        P(r, 3) = 0.0;
    }
    return P;
}

// The cameras an initialisation starts from: step by step with the count it
// found on the trace, else as a plain list on the log.
void printFrames(const StructureAndMotionSettings& settings, const char* detail,
                 const std::vector<Camera*>& cameras, const std::vector<int>& counts) {
    if (settings.trace.enabled()) {
        print(settings.trace, "SfM Initialisation: ");
        for (size_t i = 0; i < cameras.size(); ++i)
            print(settings.trace, i ? ", %d" : "%d", frameNumber(cameras[i]->frame));
        print(settings.trace, " %s =", detail);
        for (int c : counts) print(settings.trace, " %d", c);
        print(settings.trace, "\n");
    } else {
        print(settings.log, "Initialize solve:\n");
        for (size_t i = 0; i < cameras.size(); ++i)
            print(settings.log, i ? " %d" : "%d", frameNumber(cameras[i]->frame));
        print(settings.log, "\n");
    }
}

}  // namespace

// ---- Scores ------------------------------------------------------------------

double FreeSequentialStructureAndMotionSolver::scorePair(TwoViewRelation& fittedRelation) {
    std::vector<double> d = transferDistances(fittedRelation);
    const size_t n = d.size();
    if (n == 0) return -1.0;
    const size_t k = size_t(0.9 * double(n));
    std::nth_element(d.begin(), d.begin() + std::ptrdiff_t(k), d.end());
    const double t = d[k];
    double S = 0.0;
    for (double v : d)
        if (v < t) S += v;
    // One match gives k = 0 and 0/0: a score that never wins.
    return double(n) * (S / double(k));
}

double NodalSequentialStructureAndMotionSolver::scorePair(TwoViewRelation& fittedRelation) {
    std::vector<double> d = transferDistances(fittedRelation);
    const size_t n = d.size();
    if (n == 0) return -1.0;
    const size_t k = n / 2;
    std::nth_element(d.begin(), d.begin() + std::ptrdiff_t(k), d.end());
    return double(n) / d[k];
}

// ---- Initialisation ------------------------------------------------------------

void FreeSequentialStructureAndMotionSolver::initialiseFromPair(Camera* first, Camera* second) {
    TwoViewRelation relation(first, second);
    relation.fit(true, 0.5f);
    printFrames(settings, "num matches", {first, second}, {int(relation.matches.size())});

    first->setNormalisedProjection(normalised(canonicalFirstCamera()));

    const Matrix33& F = relation.fundamentalMatrix;
    Vector3 e1, e2;
    epipolesFromFundamentalMatrix(F, e1, e2);
    e2 /= e2.magnitude();
    Matrix33 ex;
    ex(0, 0) = 0.0, ex(0, 1) = -e2[2], ex(0, 2) = e2[1];
    ex(1, 0) = e2[2], ex(1, 1) = 0.0, ex(1, 2) = -e2[0];
    ex(2, 0) = -e2[1], ex(2, 1) = e2[0], ex(2, 2) = 0.0;
    const Matrix33 M = ex * F;
    Matrix34 P;
    for (unsigned r = 0; r < 3; ++r) {
        P(r, 0) = M(r, 0);
        P(r, 1) = M(r, 1);
        P(r, 2) = -M(r, 2);
        P(r, 3) = e2[r];
    }
    second->setNormalisedProjection(normalised(P));
    addCameraStructure(second);
}

void NodalSequentialStructureAndMotionSolver::initialiseFromPair(Camera* first, Camera* second) {
    OwnedRecords<FeatureMatch> matches;
    for (Feature* a : first->features) {
        FeatureTrack* t = a->track;
        if (!t || !t->valid) continue;
        Feature* b = t->getFeature(second);
        if (b && a->isMeasured() && b->isMeasured())
            matches.list.push_back(new FeatureMatch(a, b, 0));
    }
    printFrames(settings, "num matches", {first, second}, {int(matches.list.size())});

    HomographyCalculator calculator;
    calculator.setMatches(&matches.list);
    calculator.calculate();

    first->setNormalisedProjection(normalised(canonicalFirstCamera()));
    second->setNormalisedProjection(normalised(nodalCamera(calculator.homography)));
    addCameraStructure(first);
}

void FreeSequentialStructureAndMotionSolver::initialiseFromTriplet(Camera* first, Camera* second,
                                                                   Camera* third) {
    OwnedRecords<FeatureTriplet> triplets;
    for (Feature* a : first->features) {
        FeatureTrack* t = a->track;
        if (!t || !t->valid) continue;
        Feature* b = t->getFeature(second);
        Feature* c = b ? t->getFeature(third) : nullptr;
        if (!c || !a->isMeasured() || !b->isMeasured() || !c->isMeasured()) continue;
        FeatureTriplet* triplet = new FeatureTriplet;
        triplet->features[0] = a;
        triplet->features[1] = b;
        triplet->features[2] = c;
        triplets.list.push_back(triplet);
    }
    printFrames(settings, "num triplets", {first, second, third}, {int(triplets.list.size())});

    ThreeViewCalculator calculator(1000, double(36.0f / (720.0f * 576.0f)));
    calculator.setThreeViewMatches(triplets.list);
    Matrix34 P[3];
    calculator.calculateThreeView(P[0], P[1], P[2]);
    // Without a solution the matrices are zero: the three cameras stay
    // unsolved and no point is made, so the solve that follows fails for
    // want of points instead of working on matrices divided by zero.
    for (const Matrix34& m : P) {
        const double norm = m.frobenius_norm();
        if (!(norm > 0.0) || !std::isfinite(norm)) return;
    }
    first->setNormalisedProjection(normalised(P[0]));
    second->setNormalisedProjection(normalised(P[1]));
    third->setNormalisedProjection(normalised(P[2]));
    addCameraStructure(second);
}

void NodalSequentialStructureAndMotionSolver::initialiseFromTriplet(Camera* first, Camera* second,
                                                                    Camera* third) {
    OwnedRecords<FeatureMatch> firstMatches, secondMatches;
    for (Feature* a : first->features) {
        FeatureTrack* t = a->track;
        if (!t || !t->valid) continue;
        Feature* b = t->getFeature(second);
        Feature* c = b ? t->getFeature(third) : nullptr;
        if (!c || !a->isMeasured() || !b->isMeasured() || !c->isMeasured()) continue;
        firstMatches.list.push_back(new FeatureMatch(a, b, 0));
        secondMatches.list.push_back(new FeatureMatch(b, c, 0));
    }
    printFrames(settings, "num matches", {first, second, third},
                {int(firstMatches.list.size()), int(secondMatches.list.size())});

    HomographyCalculator calculator;
    calculator.setMatches(&firstMatches.list);
    calculator.calculate();
    const vnl_matrix<double> H12 = calculator.homography;
    calculator.setMatches(&secondMatches.list);
    calculator.calculated = false;
    calculator.calculate();
    const vnl_matrix<double> H23 = calculator.homography;
    const vnl_matrix<double> H13 = H23 * H12;

    first->setNormalisedProjection(normalised(canonicalFirstCamera()));
    second->setNormalisedProjection(normalised(nodalCamera(H12)));
    third->setNormalisedProjection(normalised(nodalCamera(H13)));
    addCameraStructure(first);
}

}  // namespace MultiView
}  // namespace Halden
