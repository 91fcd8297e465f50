// The three track validations of FeatureTracker. Each computes one
// non-negative value per feature and rejects a feature only when its value
// exceeds the largest of a floor, the value at a rank (which caps the number
// of rejections) and 2.5 robust standard deviations (1.4826 x a median).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector.h>

#include "kvBlockRun.h"
#include "kvFeature.h"
#include "kvFeatureMatch.h"
#include "kvFeatureTrack.h"
#include "kvFeatureTracker.h"
#include "kvKdTree.h"
#include "kvMultiThreader.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvTwoViewRelation.h"

namespace Halden {
namespace MultiView {

namespace {

// Features per claimed block of a parallel track walk.
constexpr std::size_t kWalkBlock = 16;

struct Scored {
    float value;
    Feature* feature;
};

// The value that would stand at index rank if the values were sorted from
// largest to smallest; by partial selection.
float valueAtRank(const std::vector<Scored>& records, std::size_t rank) {
    std::vector<float> values(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) values[i] = records[i].value;
    std::nth_element(values.begin(), values.begin() + long(rank), values.end(),
                     std::greater<float>());
    return values[rank];
}

// The lower middle value for an even count.
float median(const std::vector<Scored>& records) {
    return valueAtRank(records, records.size() / 2);
}

float robustScale(float med) {
    return float(1.4826 * 2.5 * double(med));
}

// Ranking needs an order: a value no comparison places (a degenerate model)
// counts as the worst.
float rankable(float v) {
    return std::isnan(v) ? std::numeric_limits<float>::infinity() : v;
}

// The number of rejections the factor allows.
int64_t rejectionCap(float factor, std::size_t n) {
    return int64_t(std::trunc(factor * float(n)));
}

// Smoothness and consistency only trim a track's ends: the reference
// feature and the features inside the track stay.
void detachIfAtEnd(Feature* f) {
    FeatureTrack* t = f->track;
    if (!t || t->features.empty()) return;
    if (f == t->referenceFeature) return;
    if (f != t->features.front() && f != t->features.back()) return;
    t->removeFeature(f);
}

GmVec2 difference(const GmVec2& a, const GmVec2& b) {
    return GmVec2(a.x - b.x, a.y - b.y);
}

struct MotionRecord {
    Feature* previous;
    Feature* current;
};

// Each feature's weighted mean motion difference to its nearest neighbours,
// one value per record, on every thread: the tree is only read, each value
// depends on its own record alone and lands in its own slot, so the values
// are those of one thread in order whatever the split.
class NeighbourMotion : public Thread::Forker<NeighbourMotion> {
public:
    NeighbourMotion(const std::vector<MotionRecord>& records, const KDVectorPointSet<float>& points,
                    const KDTree& tree, std::vector<Scored>& values)
        : m_records(records), m_points(points), m_tree(tree), m_values(values) {
        claimShares = true;
    }

    void run() {
        m_next.store(0);
        // A pass costs more than the few queries of a small frame.
        if (m_records.size() < 2 * kBlock)
            evaluate(0, m_records.size());
        else
            Forker<NeighbourMotion>::run(&NeighbourMotion::share);
    }

private:
    static constexpr std::size_t kBlock = 32;

    void share() {
        const std::size_t n = m_records.size();
        for (std::size_t b = m_next.fetch_add(kBlock); b < n; b = m_next.fetch_add(kBlock))
            evaluate(b, std::min(n, b + kBlock));
    }

    void evaluate(std::size_t begin, std::size_t end) {
        std::vector<KDResult> nearest;
        for (std::size_t i = begin; i < end; ++i) {
            const GmVec2 mi =
                difference(m_records[i].current->position, m_records[i].previous->position);
            m_tree.nearest(nearest, m_points.point(unsigned(i)), m_points, 11, 200, 0.0);
            float dmax = 0.0f;
            for (const KDResult& r : nearest) dmax = std::max(dmax, std::sqrt(r.distance));
            float sum = 0.0f, wsum = 0.0f;
            // All neighbours on the feature itself: no spread to weigh by.
            if (dmax > 0.0f) {
                for (const KDResult& r : nearest) {
                    if (r.index == i) continue;
                    const float w = 1.0f - std::sqrt(r.distance) / dmax;
                    const GmVec2 mj = difference(m_records[r.index].current->position,
                                                 m_records[r.index].previous->position);
                    const float ex = mj.x - mi.x, ey = mj.y - mi.y;
                    sum += w * std::sqrt(ex * ex + ey * ey);
                    wsum += w;
                }
            }
            m_values[i] = Scored{rankable(wsum > 0.0f ? sum / wsum : 0.0f), m_records[i].current};
        }
    }

    const std::vector<MotionRecord>& m_records;
    const KDVectorPointSet<float>& m_points;
    const KDTree& m_tree;
    std::vector<Scored>& m_values;
    std::atomic<std::size_t> m_next{0};
};

// The lens part of a validation with the lens unknown: the matches' tracked
// positions undistorted by a lens of one radial coefficient k, a fundamental
// matrix fitted to the chosen ones by the normalised eight-point method, and
// every match's squared one-sided epipolar distance under it, in the
// normalised units of the motion model.
class RadialPairFit {
public:
    RadialPairFit(const FeatureMatchList& matches, const Camera& first, const Camera& second,
                  const LensDistortion::LensModel& base)
        : m_first(first), m_second(second), m_base(base) {
        for (const FeatureMatch* m : matches) {
            m_p1.push_back(m->feature1->position);
            m_p2.push_back(m->feature2->position);
        }
    }

    std::size_t size() const { return m_p1.size(); }

    // False when fewer than eight chosen positions are finite or the fit
    // degenerates; residuals of non-finite positions are infinite.
    bool residuals(float k, const std::vector<char>& use, std::vector<double>& r) const {
        LensDistortion::LensModel lens = m_base;
        lens.setCoefficient(0, k);
        std::vector<double> a, b;
        normalised(m_first, lens, m_p1, a);
        normalised(m_second, lens, m_p2, b);
        double F[9];
        if (!fit(a, b, use, F)) return false;
        r.assign(size(), std::numeric_limits<double>::infinity());
        for (std::size_t i = 0; i < size(); ++i) {
            const double* p = &a[2 * i];
            const double* q = &b[2 * i];
            const double l0 = F[0] * p[0] + F[1] * p[1] + F[2];
            const double l1 = F[3] * p[0] + F[4] * p[1] + F[5];
            const double l2 = F[6] * p[0] + F[7] * p[1] + F[8];
            const double d = q[0] * l0 + q[1] * l1 + l2;
            const double n = l0 * l0 + l1 * l1;
            if (std::isfinite(d) && n > 0.0) r[i] = d * d / n;
        }
        return true;
    }

private:
    static void normalised(const Camera& c, const LensDistortion::LensModel& lens,
                           const std::vector<GmVec2>& pixels, std::vector<double>& out) {
        const LensDistortion::DistortionModel model = c.lensModelFor(lens);
        const double W = c.windowWidth(), H = c.windowHeight();
        out.resize(2 * pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const GmVec2 u = model.undistortPoint(pixels[i]);
            out[2 * i] = 2.0 * double(u.x) / W - 1.0;
            out[2 * i + 1] = 2.0 * double(u.y) / H - 1.0;
        }
    }

    // Each side's chosen points moved to their centroid and scaled to a mean
    // distance of sqrt 2 before the fit, the rank-2 matrix scaled back.
    bool fit(const std::vector<double>& a, const std::vector<double>& b,
             const std::vector<char>& use, double F[9]) const {
        std::vector<std::size_t> chosen;
        for (std::size_t i = 0; i < size(); ++i)
            if (use[i] && std::isfinite(a[2 * i]) && std::isfinite(a[2 * i + 1]) &&
                std::isfinite(b[2 * i]) && std::isfinite(b[2 * i + 1]))
                chosen.push_back(i);
        if (chosen.size() < 8) return false;
        double T1[3], T2[3];  // scale, x shift, y shift
        if (!conditioning(a, chosen, T1) || !conditioning(b, chosen, T2)) return false;
        vnl_matrix<double> M(9, 9, 0.0);
        for (std::size_t i : chosen) {
            const double x1 = T1[0] * (a[2 * i] - T1[1]), y1 = T1[0] * (a[2 * i + 1] - T1[2]);
            const double x2 = T2[0] * (b[2 * i] - T2[1]), y2 = T2[0] * (b[2 * i + 1] - T2[2]);
            const double row[9] = {x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1, 1.0};
            for (unsigned r = 0; r < 9; ++r)
                for (unsigned c = r; c < 9; ++c) M(r, c) += row[r] * row[c];
        }
        for (unsigned r = 0; r < 9; ++r)
            for (unsigned c = r; c < 9; ++c) {
                if (!std::isfinite(M(r, c))) return false;
                M(c, r) = M(r, c);
            }
        const vnl_vector<double> f = vnl_svd<double>(M).nullvector();
        vnl_matrix<double> G(3, 3);
        for (unsigned i = 0; i < 9; ++i) G(i / 3, i % 3) = f[i];
        vnl_svd<double> s(G);
        s.W(2, 2) = 0.0;
        G = s.recompose();
        // F = T2^T G T1, with T = [s 0 -s cx; 0 s -s cy; 0 0 1].
        const double t1[3][3] = {
            {T1[0], 0.0, -T1[0] * T1[1]}, {0.0, T1[0], -T1[0] * T1[2]}, {0.0, 0.0, 1.0}};
        const double t2[3][3] = {
            {T2[0], 0.0, -T2[0] * T2[1]}, {0.0, T2[0], -T2[0] * T2[2]}, {0.0, 0.0, 1.0}};
        double GT[3][3];
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned c = 0; c < 3; ++c) {
                GT[r][c] = 0.0;
                for (unsigned k = 0; k < 3; ++k) GT[r][c] += G(r, k) * t1[k][c];
            }
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned c = 0; c < 3; ++c) {
                double v = 0.0;
                for (unsigned k = 0; k < 3; ++k) v += t2[k][r] * GT[k][c];
                F[3 * r + c] = v;
            }
        return true;
    }

    static bool conditioning(const std::vector<double>& p, const std::vector<std::size_t>& chosen,
                             double T[3]) {
        double cx = 0.0, cy = 0.0;
        for (std::size_t i : chosen) {
            cx += p[2 * i];
            cy += p[2 * i + 1];
        }
        cx /= double(chosen.size());
        cy /= double(chosen.size());
        double spread = 0.0;
        for (std::size_t i : chosen) spread += std::hypot(p[2 * i] - cx, p[2 * i + 1] - cy);
        spread /= double(chosen.size());
        if (!(spread > 0.0) || !std::isfinite(spread)) return false;
        T[0] = std::sqrt(2.0) / spread;
        T[1] = cx;
        T[2] = cy;
        return true;
    }

    const Camera& m_first;
    const Camera& m_second;
    const LensDistortion::LensModel& m_base;
    std::vector<GmVec2> m_p1, m_p2;
};

// The first radial terms a pair is scored at: -0.3 to 0.3 in steps of 0.02.
constexpr int kRadialCandidates = 31;
constexpr float kRadialLow = -0.3f, kRadialStep = 0.02f;

float radialCandidate(int i) {
    return kRadialLow + kRadialStep * float(i);
}

// Adds to scores, per candidate, the residuals of its fit (made on the
// matches use chooses) over all matches, each capped at cap and counted in
// caps: a pair whose motion does not tell one lens from another adds about
// the same to every candidate, and so moves the sum's lowest point little.
// False, adding nothing, when a candidate does not fit.
bool scoreRadialCandidates(const RadialPairFit& pair, const std::vector<char>& use, double cap,
                           std::vector<double>& scores) {
    std::vector<double> add(kRadialCandidates, 0.0), r;
    for (int i = 0; i < kRadialCandidates; ++i) {
        if (!pair.residuals(radialCandidate(i), use, r)) return false;
        for (double v : r) add[std::size_t(i)] += std::min(v, cap) / cap;
    }
    scores.resize(kRadialCandidates, 0.0);
    for (int i = 0; i < kRadialCandidates; ++i) scores[std::size_t(i)] += add[std::size_t(i)];
    return true;
}

// A fundamental matrix's residual (the squared distance of the second
// position from the first's epipolar line, normalised units), measured on
// positions the lens corrected, carried into the pixels the second was
// tracked in. The lens magnifies the errors towards a barrel lens's border
// and shrinks them towards a pincushion's: judged where they were corrected,
// sound tracks there would fall to the outlier rule, or slipped ones pass.
// To first order the line is straight in the tracked pixels too, its normal
// there J^T n for the correction's Jacobian J and the corrected normal n, and
// a distance shrinks by |J^T n|.
float trackedResidual(const Matrix33& F, const Feature* first, const Feature* second,
                      const Camera& camera, const LensDistortion::LensModel& lens, float value) {
    const double p[3] = {double(first->normalisedPosition.x), double(first->normalisedPosition.y),
                         1.0};
    const double l0 = F(0, 0) * p[0] + F(0, 1) * p[1] + F(0, 2) * p[2];
    const double l1 = F(1, 0) * p[0] + F(1, 1) * p[1] + F(1, 2) * p[2];
    const double W = double(camera.window.x1) - double(camera.window.x0) + 1.0;
    const double H = double(camera.window.y1) - double(camera.window.y0) + 1.0;
    // The line's unit normal in corrected pixels.
    double n0 = l0 / W, n1 = l1 / H;
    const double length = std::sqrt(n0 * n0 + n1 * n1);
    if (!(length > 0.0) || !std::isfinite(length)) return value;
    n0 /= length;
    n1 /= length;
    // M = J^-1, column by column; then J^T n = M^-T n.
    double m00 = 1.0, m10 = 0.0, m01 = 0.0, m11 = 1.0;
    camera.trackedFrameError(second, lens, m00, m10);
    camera.trackedFrameError(second, lens, m01, m11);
    const double det = m00 * m11 - m01 * m10;
    if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) return value;
    const double v0 = (m11 * n0 - m10 * n1) / det, v1 = (m00 * n1 - m01 * n0) / det;
    const double share = 1.0 / (v0 * v0 + v1 * v1);
    if (!std::isfinite(share)) return value;
    return float(double(value) * share);
}

// A homography's residual (the squared distance of the second position from
// the first's transfer, normalised units), measured on corrected positions,
// carried into the pixels the second was tracked in: the error, a vector,
// goes back through the inverse of the correction's Jacobian.
float trackedTransferResidual(const vnl_matrix<double>& H, const Feature* first,
                              const Feature* second, const Camera& camera,
                              const LensDistortion::LensModel& lens, float value) {
    const double p[3] = {double(first->normalisedPosition.x), double(first->normalisedPosition.y),
                         1.0};
    double q[3];
    for (unsigned r = 0; r < 3; ++r) q[r] = H(r, 0) * p[0] + H(r, 1) * p[1] + H(r, 2) * p[2];
    const double W = double(camera.window.x1) - double(camera.window.x0) + 1.0;
    const double h = double(camera.window.y1) - double(camera.window.y0) + 1.0;
    // Normalised units to pixels and back: 2 / W across, 2 / H down.
    double dx = (double(second->normalisedPosition.x) - q[0] / q[2]) * 0.5 * W;
    double dy = (double(second->normalisedPosition.y) - q[1] / q[2]) * 0.5 * h;
    if (!std::isfinite(dx) || !std::isfinite(dy)) return value;
    camera.trackedFrameError(second, lens, dx, dy);
    dx *= 2.0 / W;
    dy *= 2.0 / h;
    const double tracked = dx * dx + dy * dy;
    return std::isfinite(tracked) ? float(tracked) : value;
}

// The camera the tracks of cameras[i] are judged against: walking away from
// it (backwards: to later frames), the first camera of the primary view that
// shares fewer than 85 % of the frame's tracks, or where the tracks' frame
// range or the list ends. Each camera's sharedTrackCount is set on the way.
std::size_t partnerCamera(const std::vector<Camera*>& cameras, std::size_t i, bool backwards) {
    const Camera& camera = *cameras[i];
    const std::size_t last = cameras.size() - 1;
    // The tracks' cameras gathered on every thread, block by block in
    // feature order; the counts and the frame range then taken over them in
    // that order, as one walk of the tracks would.
    const std::vector<Feature*>& features = camera.features;
    const std::size_t blocks = (features.size() + kWalkBlock - 1) / kWalkBlock;
    std::vector<std::vector<Camera*>> seen(blocks);
    Thread::forEachBlock(features.size(), kWalkBlock, [&](std::size_t begin, std::size_t end) {
        const FeatureTrack* tracks[kWalkBlock] = {};
        for (std::size_t f = begin; f < end; ++f) tracks[f - begin] = features[f]->track;
        appendTrackCameras(tracks, end - begin, seen[begin / kWalkBlock]);
    });
    for (Camera* c : cameras) c->sharedTrackCount = 0.0;
    int32_t shared = 0;
    for (const Feature* f : features)
        if (f->track) ++shared;
    double minF = cameras.back()->frame;
    double maxF = cameras.front()->frame;
    for (const std::vector<Camera*>& block : seen)
        for (Camera* c : block) {
            c->sharedTrackCount += 1.0;
            minF = std::min(minF, c->frame);
            maxF = std::max(maxF, c->frame);
        }

    std::size_t j = backwards ? i + 1 : i - 1;
    for (;;) {
        const Camera* c = cameras[j];
        if (j == (backwards ? last : 0)) break;
        if (backwards ? c->frame >= maxF : c->frame <= minF) break;
        if (c->primaryView && shared > 0 &&
            0.85f > float(int32_t(c->sharedTrackCount)) / float(shared))
            break;
        j = backwards ? j + 1 : j - 1;
    }
    return j;
}

// Through a lens the tracks bend away from a pinhole camera's motion by
// more towards the frame's border than the outlier rule allows, and good
// tracks would end there: with the lens given, both cameras' positions are
// corrected while the motion is fitted and judged. The tracked positions
// come back however the fit ends.
struct CorrectedPositions {
    Camera* cameras[2];
    bool on = false;
    void restore() {
        if (!on) return;
        for (Camera* c : cameras) c->restoreFeaturePositions();
        on = false;
    }
    ~CorrectedPositions() { restore(); }
};

// Each match's residual under the motion the relation fitted, as a rank
// key; through the tracked (distorted) positions when corrected.
std::vector<Scored> motionResiduals(const TwoViewRelation& relation, bool useHomography,
                                    bool corrected, const Camera& camera,
                                    const LensDistortion::LensModel& judged) {
    std::unique_ptr<MotionModel> model;
    if (useHomography) {
        model.reset(new HomographyMotionModel(relation.homography, 3.0 / (720.0 * 576.0)));
    } else {
        model.reset(
            new FundamentalMatrixMotionModel(relation.fundamentalMatrix, 3.0 / (720.0 * 576.0)));
    }
    std::vector<Scored> records;
    records.reserve(relation.matches.size());
    for (const FeatureMatch* m : relation.matches) {
        float value = model->residual(m->feature1, m->feature2);
        if (corrected && !useHomography)
            value = trackedResidual(relation.fundamentalMatrix, m->feature1, m->feature2, camera,
                                    judged, value);
        else if (corrected)
            value = trackedTransferResidual(relation.homography, m->feature1, m->feature2, camera,
                                            judged, value);
        records.push_back(Scored{rankable(value), m->feature2});
    }
    return records;
}

// Keeps the tracks whose residual is below thr and rejects the others:
// an outlier at the end just tracked (on camera) loses only that feature.
void judgeTracks(const std::vector<Scored>& records, float thr, bool backwards,
                 const Camera& camera) {
    for (const Scored& r : records) {
        Feature* f = r.feature;
        FeatureTrack* t = f->track;
        if (!t || t->features.empty()) continue;
        if (r.value < thr) {
            t->valid = true;
        } else if (f == t->referenceFeature) {
            t->valid = false;
        } else {
            // An outlier at the end just tracked loses only that feature;
            // one inside the track condemns the whole track.
            const Feature* end = backwards ? t->features.front() : t->features.back();
            if (end->camera && end->camera->frame == camera.frame) {
                t->removeFeature(f);
            } else {
                t->valid = false;
            }
        }
    }
}

}  // namespace

LensDistortion::LensModel FeatureTracker::judgedLens() const {
    LensDistortion::LensModel judged = m_settings.lens;
    if (!m_settings.estimateLens || m_radialScores.size() != std::size_t(kRadialCandidates))
        return judged;
    // The lowest summed score, placed between its neighbours by a parabola.
    const std::vector<double>& s = m_radialScores;
    const int m = int(std::min_element(s.begin(), s.end()) - s.begin());
    double k = double(radialCandidate(m));
    if (m > 0 && m + 1 < kRadialCandidates) {
        const double lo = s[std::size_t(m - 1)], mid = s[std::size_t(m)],
                     hi = s[std::size_t(m + 1)];
        const double curve = lo - 2.0 * mid + hi;
        if (curve > 0.0)
            k += double(kRadialStep) * std::max(-0.5, std::min(0.5, 0.5 * (lo - hi) / curve));
    }
    judged.setCoefficient(0, float(k));
    return judged;
}

void FeatureTracker::validateSmoothness(Camera* previous, Camera* current, float factor) {
    if (!previous || !current) return;
    // Each feature's value found on every thread (the track walks only
    // read), the records kept in feature order.
    const std::vector<Feature*>& features = current->features;
    std::vector<Scored> slots(features.size(), Scored{0.0f, nullptr});
    Thread::forEachBlock(features.size(), kWalkBlock, [&](std::size_t begin, std::size_t end) {
        const std::size_t count = end - begin;
        const FeatureTrack* tracks[kWalkBlock] = {};
        Feature* bs[kWalkBlock] = {};
        Feature* cs[kWalkBlock] = {};
        for (std::size_t k = 0; k < count; ++k) tracks[k] = features[begin + k]->track;
        firstFeaturesOf(tracks, count, previous, bs);
        // Each neighbour in turn for the tracks it may still answer.
        const FeatureTrack* open[kWalkBlock];
        std::size_t slot[kWalkBlock];
        Feature* found[kWalkBlock];
        for (const Camera* n : previous->neighbours) {
            if (n == current || n->view != previous->view) continue;
            std::size_t m = 0;
            for (std::size_t k = 0; k < count; ++k)
                if (bs[k] && !cs[k]) {
                    open[m] = tracks[k];
                    slot[m++] = k;
                }
            if (m == 0) break;
            firstFeaturesOf(open, m, n, found);
            for (std::size_t q = 0; q < m; ++q) cs[slot[q]] = found[q];
        }
        for (std::size_t i = begin; i < end; ++i) {
            Feature* f = features[i];
            const Feature* b = bs[i - begin];
            const Feature* c = cs[i - begin];
            if (!b || !c) continue;
            const GmVec2& pa = f->normalisedPosition;
            const GmVec2& pb = b->normalisedPosition;
            const GmVec2& pc = c->normalisedPosition;
            const float dx = (pa.x - 2.0f * pb.x) + pc.x;
            const float dy = (pa.y - 2.0f * pb.y) + pc.y;
            slots[i] = Scored{rankable(dx * dx + dy * dy), f};
        }
    });
    std::vector<Scored> records;
    for (const Scored& r : slots)
        if (r.feature) records.push_back(r);

    const int64_t k = rejectionCap(factor, records.size());
    if (k >= 1) {
        const float med = median(records);
        std::vector<Scored> deviations;
        for (const Scored& r : records)
            if (r.value > med) deviations.push_back(Scored{r.value - med, r.feature});
        if (!deviations.empty()) {
            float thr = 16.0f / (720.0f * 576.0f);
            if (k < int64_t(deviations.size()))
                thr = std::max(thr, valueAtRank(deviations, std::size_t(k)));
            const float mad = valueAtRank(deviations, deviations.size() / 2);
            thr = std::max(thr, robustScale(mad));
            for (const Scored& d : deviations)
                if (d.value > thr) detachIfAtEnd(d.feature);
        }
    }
    current->deleteUntrackedFeatures();
}

void FeatureTracker::validateConsistency(Camera* previous, Camera* current, float factor) {
    if (!previous || !current) return;
    std::vector<MotionRecord> records;
    for (Feature* f : current->features) {
        if (!f->track) continue;
        Feature* g = f->track->getFeature(previous);
        if (g) records.push_back(MotionRecord{g, f});
    }

    std::vector<Scored> values(records.size());
    if (!records.empty()) {
        KDVectorPointSet<float> points;
        points.points.reserve(records.size());
        for (const MotionRecord& r : records) {
            vnl_vector<float> p(2);
            p[0] = r.current->position.x;
            p[1] = r.current->position.y;
            points.points.push_back(p);
        }
        KDTree tree;
        tree.build(points, 10);
        NeighbourMotion(records, points, tree, values).run();
        tree.release();
    }

    const int64_t k = rejectionCap(factor, values.size());
    if (k >= 1) {
        const float med = median(values);
        float thr = 0.0f;
        if (k < int64_t(values.size())) thr = valueAtRank(values, std::size_t(k));
        thr = std::max(thr, robustScale(med));
        for (const Scored& v : values)
            if (v.value > thr) detachIfAtEnd(v.feature);
    }
    current->deleteUntrackedFeatures();
}

void FeatureTracker::validateMotionModel(Camera* camera, bool backwards,
                                         const std::function<void()>& beside) {
    const auto runBeside = [&beside] {
        if (beside) beside();
    };
    if (!scene || !camera) return runBeside();
    std::vector<Camera*>& cameras = scene->cameras;
    const auto found = std::find(cameras.begin(), cameras.end(), camera);
    if (found == cameras.end()) return runBeside();
    const std::size_t i = std::size_t(found - cameras.begin());
    const std::size_t last = cameras.size() - 1;
    if (!backwards && i == 0) return runBeside();
    if (backwards && i == last) return runBeside();

    const std::size_t j = partnerCamera(cameras, i, backwards);

    CorrectedPositions corrected{{cameras[j], camera}};
    LensDistortion::LensModel estimated;
    if (m_settings.estimateLens) estimated = judgedLens();
    const LensDistortion::LensModel& judged = m_settings.estimateLens ? estimated : m_settings.lens;
    if (!judged.isIdentity() && cameras[j]->undistortFeatures(judged)) {
        corrected.on = camera->undistortFeatures(judged);
        if (!corrected.on) cameras[j]->restoreFeaturePositions();
    }
    TwoViewRelation relation(cameras[j], camera);
    // General motion is judged by the fundamental matrix alone: the
    // homography would only be fitted to be set aside.
    if (m_settings.rotatingCamera) {
        relation.fit(true, 0.5f);
        runBeside();
    } else {
        relation.fitFundamental(0.5f, beside);
    }

    // Without an estimate the matrices are still the identity; judging the
    // tracks against it would reject good ones, so the frame keeps them all.
    const bool useHomography = m_settings.rotatingCamera && !relation.preferFundamental;
    if (!(useHomography ? relation.homographyEstimated : relation.fundamentalEstimated)) {
        corrected.restore();
        camera->deleteUntrackedFeatures();
        return;
    }

    // The floor of the residuals a track is rejected for.
    const float floor = useHomography ? 72.0f / (720.0f * 576.0f) : 3.0f / (720.0f * 576.0f);
    const std::vector<Scored> records =
        motionResiduals(relation, useHomography, corrected.on, *camera, judged);
    corrected.restore();

    const int64_t k = rejectionCap(0.33f, records.size());
    if (k >= 1) {
        const float med = median(records);
        float thr = floor;
        thr = std::max(thr, valueAtRank(records, std::size_t(k)));
        thr = std::max(thr, robustScale(med));
        if (m_settings.estimateLens && !useHomography) {
            // Every candidate lens scored on this pair's tracked positions,
            // fitted to the tracks this judgement keeps.
            const RadialPairFit pair(relation.matches, *cameras[j], *camera, m_settings.lens);
            std::vector<char> good(records.size());
            for (std::size_t q = 0; q < records.size(); ++q) good[q] = records[q].value < thr;
            scoreRadialCandidates(pair, good, double(thr), m_radialScores);
        }
        judgeTracks(records, thr, backwards, *camera);
    }
    camera->deleteUntrackedFeatures();
}

}  // namespace MultiView
}  // namespace Halden
