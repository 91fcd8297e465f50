/*
 * Estimates a 3D point, held as a homogeneous 4-vector, from its observations in several views,
 * and decides whether the estimate is good enough to accept. The track functions gather parallel
 * lists of projections and observations, get a start point from a linear solve or from the stored
 * Point3D, optionally refine it by Levenberg-Marquardt or Gauss-Newton, and score it last. Entry i
 * of one list belongs to entry i of the other throughout. A numerical failure travels on as a
 * point that is not finite, which the track functions test for before they fill the result. The
 * midpoint method at the end stands apart and works from two back-projected rays.
 */
#include <cmath>

#include <vnl/algo/vnl_levenberg_marquardt.h>
#include <vnl/algo/vnl_svd_economy.h>
#include <vnl/vnl_matrix.h>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewUtilities.h"
#include "kvPoint3D.h"
#include "kvTrackTriangulation.h"

namespace Halden {
namespace MultiView {

namespace {

// FLT_MAX written as a double: it compares directly with double costs and still converts to a
// finite float.
const double kLargestFloat = 3.4028234663852886e38;

// Changes the representative, not the point, since a homogeneous vector projects the same at any
// non-zero scale. A zero vector divides by zero and comes out as NaN, which the isFinite tests of
// the track functions then catch.
void scaleToUnitLength(GmVec4& p) {
    const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z + p.w * p.w);
    p = GmVec4(p.x / len, p.y / len, p.z / len, p.w / len);
}

// Squared reprojection error of one view, differences rounded to float.
float viewError(const GmVec4& point, const Matrix34& P, const GmVec2& obs) {
    const double X[4] = {double(point.x), double(point.y), double(point.z), double(point.w)};
    double r[3];
    for (unsigned i = 0; i < 3; ++i)
        r[i] = P[i][0] * X[0] + P[i][1] * X[1] + P[i][2] * X[2] + P[i][3] * X[3];
    const float dx = float(double(obs.x) - r[0] / r[2]);
    const float dy = float(double(obs.y) - r[1] / r[2]);
    return dx * dx + dy * dy;
}

// Minimises in place: x carries the start in and the solution out. The minimiser refers to the
// objective while it runs, so both live in this scope.
void runRefinement(vnl_vector<double>& x, const std::vector<Matrix34>& projections,
                   const std::vector<GmVec2>& observations, double scale) {
    TriangulationObjective objective(observations, projections, scale);
    vnl_levenberg_marquardt lm(objective);
    MultiViewUtilities::minimiseFinite(lm, x);
}

GmVec4 narrow(const vnl_vector<double>& x) {
    return GmVec4(float(x[0]), float(x[1]), float(x[2]), float(x[3]));
}

}  // namespace

// The mean is over views, not over coordinates, and is in squared units of the observations. The
// lists must not be empty, or the result is 0/0, a NaN.
float meanSquaredError(const GmVec4& point, const std::vector<Matrix34>& projections,
                       const std::vector<GmVec2>& observations) {
    float sum = 0.0f;
    for (size_t i = 0; i < projections.size(); ++i)
        sum += viewError(point, projections[i], observations[i]);
    return sum / float(projections.size());
}

// Four unknowns, the homogeneous point, against two residuals per view. With no_gradient the
// minimiser takes its derivatives by finite differences from f.
TriangulationObjective::TriangulationObjective(const std::vector<GmVec2>& obs,
                                               const std::vector<Matrix34>& proj, double s)
    : vnl_least_squares_function(4, int(2 * proj.size()), no_gradient),
      observations(obs),
      projections(proj),
      scale(s) {}

// View i fills residuals 2i and 2i + 1, so view 3 writes entries 6 and 7. The scale multiplies
// each residual and therefore the summed cost by its square; the minimum stays where it is, but
// absolute tolerances of the minimiser act differently.
void TriangulationObjective::f(const vnl_vector<double>& x, vnl_vector<double>& residuals) {
    for (size_t i = 0; i < projections.size(); ++i) {
        const Matrix34& P = projections[i];
        double r[3];
        for (unsigned k = 0; k < 3; ++k)
            r[k] = P[k][0] * x[0] + P[k][1] * x[1] + P[k][2] * x[2] + P[k][3] * x[3];
        residuals[2 * i] = double(float(r[0] / r[2] - double(observations[i].x))) * scale;
        residuals[2 * i + 1] = double(float(r[1] / r[2] - double(observations[i].y))) * scale;
    }
}

bool collectTrackObservations(std::vector<Matrix34>& projections, std::vector<GmVec2>& observations,
                              const Feature* feature, const Matrix34& projection,
                              bool keyframesOnly) {
    // The caller's feature goes in first, with the projection passed in rather than its camera's
    // own, so a camera can be tried before its pose is stored. On a false return the lists may
    // still hold that single view.
    projections.clear();
    observations.clear();
    // Unmeasured features and cameras that are not finite take no part: the
    // linear system must stay finite.
    if (!feature->isMeasured() || !projection.is_finite()) return false;
    projections.push_back(projection);
    observations.push_back(feature->normalisedPosition);
    if (!feature->track) return false;
    for (const Feature* f : feature->track->features) {
        // The feature itself is already entry 0; adding it again would count its view twice. The
        // camera test must come before the reads through f->camera below.
        if (f == feature || !f->camera || !f->isMeasured()) continue;
        if (!f->camera->normalisedProjection.valid) continue;
        if (!f->camera->normalisedProjection.matrix.is_finite()) continue;
        // The filter applies to the other views; the caller's own feature takes part whether or
        // not its camera is a keyframe.
        if (keyframesOnly && !f->camera->keyframe) continue;
        projections.push_back(f->camera->normalisedProjection.matrix);
        observations.push_back(f->normalisedPosition);
    }
    // One view gives two equations for the three degrees of freedom of a point; two views give
    // four.
    return observations.size() >= 2;
}

float triangulateLinear(GmVec4& point, const std::vector<Matrix34>& projections,
                        const std::vector<GmVec2>& observations, bool computeError) {
    // Each observation x = (P0 X) / (P2 X) is multiplied out to (x P2 - P0) X = 0, which is linear
    // in X, and y likewise. For P = [I | 0] and x = 0.5 the row is (-1, 0, 0.5, 0), which X = (1,
    // y, 2, w) satisfies. What is minimised is this algebraic error, not the distance in the
    // image, hence the separate refinements.
    const size_t n = projections.size();
    vnl_matrix<double> A(unsigned(2 * n), 4);
    for (size_t i = 0; i < n; ++i) {
        const Matrix34& P = projections[i];
        const double x = double(observations[i].x), y = double(observations[i].y);
        for (unsigned c = 0; c < 4; ++c) {
            A(unsigned(2 * i), c) = x * P(2, c) - P(0, c);
            A(unsigned(2 * i + 1), c) = y * P(2, c) - P(1, c);
        }
    }
    // An overflow leaves no estimate: a zero point with the largest error.
    if (!A.is_finite()) {
        point = GmVec4(0.0f, 0.0f, 0.0f, 0.0f);
        return float(kLargestFloat);
    }
    // The economy decomposition skips U; its V is the full decomposition's,
    // to the bit, and V is all this needs.
    vnl_svd_economy<double> svd(A);
    // Singular values come in descending order, so the last column is the unit vector that makes
    // |A X| least.
    vnl_vector<double> v = svd.V().get_column(3);
    v /= v.two_norm();
    point = narrow(v);
    // Without computeError the 0 means "not computed", not a perfect fit.
    return computeError ? meanSquaredError(point, projections, observations) : 0.0f;
}

float refineTriangulation(GmVec4& point, const std::vector<Matrix34>& projections,
                          const std::vector<GmVec2>& observations, bool computeError) {
    // All four coordinates are free although the point has three degrees of freedom, so its length
    // may drift during the minimisation. Rescaling afterwards removes that drift without moving
    // the projections.
    vnl_vector<double> x(4);
    for (unsigned i = 0; i < 4; ++i) x[i] = double(point[int(i)]);
    runRefinement(x, projections, observations, 10000.0);
    point = narrow(x);
    scaleToUnitLength(point);
    // Measured afresh from the rounded point, so the returned error does not contain the factor
    // 10000 given to the minimiser.
    return computeError ? meanSquaredError(point, projections, observations) : 0.0f;
}

void refineTriangulationScaled(const std::vector<GmVec2>& observations,
                               const std::vector<Matrix34>& projections, double scale,
                               GmVec4& point) {
    // Unlike refineTriangulation, this leaves the vector at whatever length the minimiser ends
    // with and reports no error.
    vnl_vector<double> x(4);
    for (unsigned i = 0; i < 4; ++i) x[i] = double(point[int(i)]);
    runRefinement(x, projections, observations, scale);
    point = narrow(x);
}

float triangulateMultiView(GmVec4& point, const std::vector<Matrix34>& projections,
                           const std::vector<GmVec2>& observations) {
    // Gauss-Newton over three parameters: the coordinate of largest magnitude is fixed at 1 and
    // the others are divided by it, which removes the free scale and keeps the ratios within [-1,
    // 1] at the start. For (0.2, -0.8, 0.4, 0.4), k is 1, free is {0, 2, 3} and params are {-0.25,
    // -0.5, -0.5}.
    const size_t n = observations.size();
    int k = 0;
    for (int i = 1; i < 4; ++i)
        if (std::fabs(point[i]) > std::fabs(point[k])) k = i;
    int free[3], m = 0;
    for (int i = 0; i < 4; ++i)
        if (i != k) free[m++] = i;
    double params[3], saved[3];
    for (int i = 0; i < 3; ++i) params[i] = double(point[free[i]] / point[k]);
    // The largest float lets the first pass get by the cost comparison, and saved holds the start
    // point in case that pass already finds a singular system.
    double bestCost = kLargestFloat, cost = 0.0;
    for (int i = 0; i < 3; ++i) saved[i] = params[i];

    // Each pass first measures the current params and only then steps, so a step is judged at the
    // beginning of the next pass.
    for (int iteration = 0; iteration < 3; ++iteration) {
        double X[4];
        X[k] = 1.0;
        for (int i = 0; i < 3; ++i) X[free[i]] = params[i];
        cost = 0.0;
        double M[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
        double g[3] = {0, 0, 0};
        for (size_t v = 0; v < n; ++v) {
            const double* P = projections[v].data_block();  // row-major 3 x 4
            double r[3];
            for (unsigned row = 0; row < 3; ++row)
                r[row] = P[4 * row] * X[0] + P[4 * row + 1] * X[1] + P[4 * row + 2] * X[2] +
                         P[4 * row + 3] * X[3];
            const double u = r[0], vv = r[1], w = r[2];
            const double ru = u / w - double(observations[v].x);
            const double rv = vv / w - double(observations[v].y);
            cost += ru * ru + rv * rv;
            double ju[3], jv[3];
            for (int c = 0; c < 3; ++c) {
                const unsigned col = unsigned(free[c]);
                // Quotient rule on u / w: the derivative by coordinate col is (w P0 - u P2) / w^2,
                // with row 2 of P starting at offset 8.
                ju[c] = (w * P[col] - u * P[8 + col]) / (w * w);
                jv[c] = (w * P[4 + col] - vv * P[8 + col]) / (w * w);
            }
            for (int a = 0; a < 3; ++a) {
                g[a] += ju[a] * ru + jv[a] * rv;
                // M gathers J^T J and g gathers J^T r, which drops the second derivatives of the
                // projection.
                for (int b = 0; b < 3; ++b) M[a][b] += ju[a] * ju[b] + jv[a] * jv[b];
            }
        }
        // The last step made things worse, so go back to the params before it and their cost. A
        // NaN cost compares false here and goes on into the output, where the callers' isFinite
        // test rejects it.
        if (cost > bestCost) {
            cost = bestCost;
            for (int i = 0; i < 3; ++i) params[i] = saved[i];
            break;
        }
        // Cofactors of the first row; they give the determinant and are reused as the first column
        // of the inverse.
        const double c00 = M[1][1] * M[2][2] - M[1][2] * M[2][1];
        const double c01 = M[1][2] * M[2][0] - M[1][0] * M[2][2];
        const double c02 = M[1][0] * M[2][1] - M[1][1] * M[2][0];
        const double det = M[0][0] * c00 + M[0][1] * c01 + M[0][2] * c02;
        // The limit is absolute, so it depends on the scale of the projections. In the first pass
        // bestCost is still the initial huge value: the start point comes back with a very large
        // error.
        if (std::fabs(det) < 1e-6) {
            cost = bestCost;
            for (int i = 0; i < 3; ++i) params[i] = saved[i];
            break;
        }
        double inv[3][3];
        inv[0][0] = c00 / det;
        inv[1][0] = c01 / det;
        inv[2][0] = c02 / det;
        inv[0][1] = (M[0][2] * M[2][1] - M[0][1] * M[2][2]) / det;
        inv[1][1] = (M[0][0] * M[2][2] - M[0][2] * M[2][0]) / det;
        inv[2][1] = (M[0][1] * M[2][0] - M[0][0] * M[2][1]) / det;
        inv[0][2] = (M[0][1] * M[1][2] - M[0][2] * M[1][1]) / det;
        inv[1][2] = (M[0][2] * M[1][0] - M[0][0] * M[1][2]) / det;
        inv[2][2] = (M[0][0] * M[1][1] - M[0][1] * M[1][0]) / det;
        // Record the point together with its cost before stepping; the two restore branches rely
        // on them belonging together.
        bestCost = cost;
        for (int i = 0; i < 3; ++i) saved[i] = params[i];
        for (int a = 0; a < 3; ++a)
            params[a] -= inv[a][0] * g[0] + inv[a][1] * g[1] + inv[a][2] * g[2];
    }

    GmVec4 out;
    out[k] = 1.0f;
    for (int i = 0; i < 3; ++i) out[free[i]] = float(params[i]);
    scaleToUnitLength(out);
    point = out;
    return float(cost / double(n));
}

void evaluateTriangulation(TriangulationResult& result, const GmVec4& point,
                           const std::vector<Matrix34>& projections,
                           const std::vector<GmVec2>& observations, bool forceAccept,
                           float thresholdFactor) {
    // threshold is an input read from result and is compared with squared errors: a distance of
    // 0.01 needs a threshold of 0.0001.
    result.position = point;
    const float t = thresholdFactor * result.threshold;
    float sum = 0.0f, max = 0.0f;
    int inliers = 0;
    for (size_t i = 0; i < projections.size(); ++i) {
        const float e = viewError(point, projections[i], observations[i]);
        sum += e;
        // A NaN error fails both comparisons, so it is neither a maximum nor an inlier, but it
        // does make the mean NaN.
        if (e > max) max = e;
        if (e < t) ++inliers;
    }
    const float n = float(projections.size());
    result.meanError = sum / n;
    result.maxError = max;
    // Accepted if forced, if the mean is below the limit, or if enough single views are, which
    // lets a few bad views spoil the mean. The count must exceed the truncated 70 percent: with 5
    // views int(3.5) is 3, so 4 inliers are needed; with 2 views both are.
    if (forceAccept)
        result.accepted = true;
    else if (result.meanError < t)
        result.accepted = true;
    else
        result.accepted = inliers > int(n * 0.7f);
}

namespace {

// Leaves threshold alone, because evaluateTriangulation reads the caller's value later.
void clearResult(TriangulationResult& result) {
    result.position = GmVec4();
    result.meanError = 0.0f;
    result.accepted = false;
}

enum class Refinement { eNone, eLevenbergMarquardt, eGaussNewton };

bool triangulateTrackWith(TriangulationResult& result, const Feature* feature,
                          const Matrix34& projection, bool keyframesOnly, Refinement refinement,
                          float thresholdFactor) {
    clearResult(result);
    std::vector<Matrix34> projections;
    std::vector<GmVec2> observations;
    if (!collectTrackObservations(projections, observations, feature, projection, keyframesOnly))
        return false;
    GmVec4 point;
    // No error is asked of the solver or the refinements, since evaluateTriangulation measures the
    // final point anyway.
    triangulateLinear(point, projections, observations, false);
    if (refinement == Refinement::eLevenbergMarquardt)
        refineTriangulation(point, projections, observations, false);
    else if (refinement == Refinement::eGaussNewton)
        triangulateMultiView(point, projections, observations);
    // Returning here leaves the result cleared and not accepted. A true return means that a point
    // was evaluated, not that it was accepted; callers must read result.accepted for that.
    if (!isFinite(point)) return false;
    evaluateTriangulation(result, point, projections, observations, feature->isTrackVerified(),
                          thresholdFactor);
    return true;
}

bool refineTrackPointWith(TriangulationResult& result, const Feature* feature,
                          const Matrix34& projection, bool keyframesOnly, bool gaussNewton) {
    // Starts from the stored point instead of a linear solve. It works on a copy and reports
    // through result, so the Point3D itself stays unchanged.
    clearResult(result);
    const Point3D* existing = feature->point3D();
    if (!existing) return false;
    std::vector<Matrix34> projections;
    std::vector<GmVec2> observations;
    if (!collectTrackObservations(projections, observations, feature, projection, keyframesOnly))
        return false;
    GmVec4 point = existing->position;
    if (!isFinite(point)) return false;
    if (gaussNewton)
        triangulateMultiView(point, projections, observations);
    else
        refineTriangulation(point, projections, observations, false);
    if (!isFinite(point)) return false;
    evaluateTriangulation(result, point, projections, observations, feature->isTrackVerified(),
                          1.0f);
    return true;
}

}  // namespace

bool triangulateTrack(TriangulationResult& result, const Feature* feature,
                      const Matrix34& projection, bool keyframesOnly) {
    return triangulateTrackWith(result, feature, projection, keyframesOnly,
                                Refinement::eLevenbergMarquardt, 1.0f);
}

bool triangulateTrackGaussNewton(TriangulationResult& result, const Feature* feature,
                                 const Matrix34& projection, bool keyframesOnly) {
    return triangulateTrackWith(result, feature, projection, keyframesOnly,
                                Refinement::eGaussNewton, 1.0f);
}

bool triangulateTrackLinear(TriangulationResult& result, const Feature* feature,
                            const Matrix34& projection, bool keyframesOnly) {
    // The unrefined point is judged by a looser limit: a threshold of 0.003 acts as about 0.004.
    return triangulateTrackWith(result, feature, projection, keyframesOnly, Refinement::eNone,
                                1.333f);
}

bool refineTrackPoint(TriangulationResult& result, const Feature* feature,
                      const Matrix34& projection, bool keyframesOnly) {
    return refineTrackPointWith(result, feature, projection, keyframesOnly, false);
}

bool refineTrackPointGaussNewton(TriangulationResult& result, const Feature* feature,
                                 const Matrix34& projection, bool keyframesOnly) {
    return refineTrackPointWith(result, feature, projection, keyframesOnly, true);
}

vnl_vector<double> triangulateMidpoint(const vnl_matrix<double>& B1, const vnl_matrix<double>& B2,
                                       const vnl_vector<double>& C1, const vnl_vector<double>& C2,
                                       const vnl_vector<double>& x1, const vnl_vector<double>& x2) {
    // B1 and B2 take an image point to a homogeneous point on its viewing ray. That point must not
    // lie at infinity, because it is divided by its fourth entry.
    vnl_vector<double> X1 = B1 * x1, X2 = B2 * x2;
    vnl_vector<double> p1(3), p2(3), c1(3), c2(3);
    for (unsigned i = 0; i < 3; ++i) {
        p1[i] = X1[i] / X1[3];
        p2[i] = X2[i] / X2[3];
        c1[i] = C1[i];
        c2[i] = C2[i];
    }
    vnl_vector<double> d1 = (p1 - c1).normalize(), d2 = (p2 - c2).normalize();
    const double c = dot_product(d1, d2);
    const vnl_vector<double> t = c2 - c1;
    // s and u are the distances along the unit rays to where the rays pass closest. With centres
    // (0,0,0) and (1,0,0) and rays along (0,0,1) and (-1,0,1), c^2 is 0.5, s is 1 and u is about
    // 1.414, and both ends meet at (0,0,1). Parallel rays make 1 - c^2 zero and have no such
    // point.
    const double s = dot_product(d1 - c * d2, t) / (1.0 - c * c);
    const double u = dot_product(c * d1 - d2, t) / (1.0 - c * c);
    return 0.5 * ((c1 + s * d1) + (c2 + u * d2));
}

}  // namespace MultiView
}  // namespace Halden
