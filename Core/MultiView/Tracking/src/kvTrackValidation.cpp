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

#include "kvBlockRun.h"
#include "kvFeature.h"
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

}  // namespace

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

    // The tracks' cameras gathered on every thread, block by block in
    // feature order; the counts and the frame range then taken over them in
    // that order, as one walk of the tracks would.
    const std::vector<Feature*>& features = camera->features;
    const std::size_t blocks = (features.size() + kWalkBlock - 1) / kWalkBlock;
    std::vector<std::vector<Camera*>> seen(blocks);
    Thread::forEachBlock(features.size(), kWalkBlock, [&](std::size_t begin, std::size_t end) {
        const FeatureTrack* tracks[kWalkBlock] = {};
        for (std::size_t i = begin; i < end; ++i) tracks[i - begin] = features[i]->track;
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

    // Walk away from the frame to the first camera of the primary view that
    // shares fewer than 85 % of the frame's tracks, or to where the tracks'
    // frame range or the list ends.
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

    // Through a lens the tracks bend away from a pinhole camera's motion by
    // more towards the frame's border than the outlier rule allows, and
    // good tracks would end there: with the lens given, both cameras'
    // positions are corrected while the motion is fitted and judged.
    // The tracked positions come back however the fit ends.
    struct Corrected {
        Camera* cameras[2];
        bool on = false;
        void restore() {
            if (!on) return;
            for (Camera* c : cameras) c->restoreFeaturePositions();
            on = false;
        }
        ~Corrected() { restore(); }
    } corrected{{cameras[j], camera}};
    if (!lens.isIdentity() && cameras[j]->undistortFeatures(lens)) {
        corrected.on = camera->undistortFeatures(lens);
        if (!corrected.on) cameras[j]->restoreFeaturePositions();
    }
    TwoViewRelation relation(cameras[j], camera);
    relation.useKnownCameras = useKnownCameras;
    // General motion is judged by the fundamental matrix alone: the
    // homography would only be fitted to be set aside.
    if (rotatingCamera) {
        relation.fit(true, 0.5f);
        runBeside();
    } else {
        relation.fitFundamental(0.5f, beside);
    }

    // Without an estimate the matrices are still the identity; judging the
    // tracks against it would reject good ones, so the frame keeps them all.
    const bool useHomography = rotatingCamera && !relation.preferFundamental;
    if (!(useHomography ? relation.homographyEstimated : relation.fundamentalEstimated)) {
        corrected.restore();
        camera->deleteUntrackedFeatures();
        return;
    }

    std::unique_ptr<MotionModel> model;
    float floor;
    if (useHomography) {
        model.reset(new HomographyMotionModel(relation.homography, 3.0 / (720.0 * 576.0)));
        floor = 72.0f / (720.0f * 576.0f);
    } else {
        model.reset(
            new FundamentalMatrixMotionModel(relation.fundamentalMatrix, 3.0 / (720.0 * 576.0)));
        floor = 3.0f / (720.0f * 576.0f);
    }
    std::vector<Scored> records;
    records.reserve(relation.matches.size());
    for (const FeatureMatch* m : relation.matches)
        records.push_back(Scored{rankable(model->residual(m->feature1, m->feature2)), m->feature2});
    model.reset();
    corrected.restore();

    const int64_t k = rejectionCap(0.33f, records.size());
    if (k >= 1) {
        const float med = median(records);
        float thr = floor;
        thr = std::max(thr, valueAtRank(records, std::size_t(k)));
        thr = std::max(thr, robustScale(med));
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
                if (end->camera && end->camera->frame == camera->frame) {
                    t->removeFeature(f);
                } else {
                    t->valid = false;
                }
            }
        }
    }
    camera->deleteUntrackedFeatures();
}

}  // namespace MultiView
}  // namespace Halden
