#include "kvTwoViewRelation.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <unordered_set>

#include <vnl/algo/vnl_svd.h>

#include "kvBlockRun.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvFundamentalMatrix.h"
#include "kvHomography.h"
#include "kvMpUtilPthread.h"
#include "kvMultiThreader.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewTypes.h"
#include "kvRansacShare.h"
#include "kvSideTask.h"
#include "kvTwoViewSolvers.h"

namespace Halden {
namespace MultiView {

namespace {

const double kInlierThreshold = double(3.0f / (720.0f * 576.0f));

void freeMatches(FeatureMatchList& list) {
    for (FeatureMatch* m : list) delete m;
    list.clear();
}

vnl_matrix<double> leftBlockMatrix(const Matrix34& P) {
    return vnl_matrix<double>(leftBlock(P).data_block(), 3, 3);
}

// The fundamental matrix and the homography of the same matches (or the
// fundamental matrix alone, without a homography calculator), fitted side
// by side in one parallel pass: the sample shares of both robust stages (each
// estimator split into as many shares as threads, as when it runs alone, so
// the same samples are drawn), and each estimator's serial refinement on the
// thread that completes its last share, while the other threads go on
// sampling. Nothing waits: a refinement starts only once its estimator's
// shares are all written. The two estimators share nothing but the matches,
// which they only read.
//
// The homography's shares, a fraction of a seven-point share, go out first,
// so that its refinement runs beside the seven-point samples rather than
// after them. The seven-point shares go out in parts, so that a thread that
// starts late or is held back delays the estimate by a part, not a share;
// the thread that ends the last part joins each share's parts in order (the
// share's winner, as if one thread had drawn it) and refines F, unless the
// caller refines it after the run (refine). Which thread takes which part
// changes no result.
class JointFit : public Thread::Forker<JointFit> {
public:
    JointFit(FundamentalMatrixCalculator& f, HomographyCalculator* h, Matrix33& F,
             bool refineInRun = true)
        : m_f(f), m_h(h), m_F(F), m_refineInRun(refineInRun) {
        claimShares = true;
    }

    void fit() {
        const int slots = std::max(std::max(threadCount(), Thread::processorCount()), 1);
        // Pieces of about one batch of the sampler's decompositions, so that
        // the threads end within a batch of each other; each piece takes the
        // sample stream up where an earlier one left it.
        const int perShare = m_f.iterations / slots;
        m_parts = std::max(1, std::min(kMostParts, perShare / kBatch));
        m_fSlots.resize(std::size_t(slots));
        m_fParts.resize(std::size_t(slots) * std::size_t(m_parts));
        m_checkpoints.reset(std::size_t(slots) * std::size_t(m_parts));
        m_hSlots.resize(std::size_t(slots));
        m_next.store(0);
        m_fDone.store(0);
        m_hDone.store(0);
        Forker<JointFit>::run(&JointFit::share);
    }

    // F from the joined shares, for a fit that does not refine it in the run.
    bool refine() { return m_f.calculateFrom(m_fSlots, m_F); }

    bool fundamentalEstimated = false;
    bool homographyEstimated = false;

private:
    static constexpr int kBatch = 4;       // samples the sampler decomposes at once
    static constexpr int kMostParts = 16;  // per seven-point share

    void share() {
        const int shares = std::max(threadCount(), 1);
        const int parts = shares * m_parts;
        // Without a homography its shares are skipped, not drawn.
        const int first = m_h ? 0 : shares;
        for (int s = first + m_next.fetch_add(1); s < shares + parts;
             s = first + m_next.fetch_add(1)) {
            if (s < shares) {
                m_h->ransacShare(m_hSlots, s, shares);
                if (m_hDone.fetch_add(1) + 1 == shares)
                    homographyEstimated = m_h->calculateFrom(m_hSlots);
                continue;
            }
            const int p = s - shares;
            m_f.ransacPart(m_fParts[std::size_t(p)], p / m_parts, shares, p % m_parts, m_parts,
                           &m_checkpoints);
            if (m_fDone.fetch_add(1) + 1 == parts) {
                for (int i = 0; i < shares; ++i)
                    FundamentalMatrixCalculator::joinParts(&m_fParts[std::size_t(i) * m_parts],
                                                           m_parts, m_fSlots[std::size_t(i)]);
                if (m_refineInRun) fundamentalEstimated = m_f.calculateFrom(m_fSlots, m_F);
            }
        }
    }

    FundamentalMatrixCalculator& m_f;
    HomographyCalculator* m_h;
    Matrix33& m_F;
    const bool m_refineInRun;
    std::vector<FundamentalMatrixCalculator::Candidate> m_fSlots;
    std::vector<FundamentalMatrixCalculator::SamplePart> m_fParts;
    std::vector<HomographyCalculator::Record> m_hSlots;
    int m_parts = 1;  // per seven-point share
    SampleCheckpoints m_checkpoints;
    std::atomic<int> m_next{0};
    std::atomic<int> m_fDone{0};  // parts and shares of each estimator written
    std::atomic<int> m_hDone{0};
};

}  // namespace

TwoViewRelation::TwoViewRelation(Camera* c1, Camera* c2)
    : camera1(c1),
      camera2(c2),
      features1(nullptr),
      features2(nullptr),
      homography(3, 3),
      preferFundamental(false),
      fundamentalEstimated(false),
      homographyEstimated(false),
      scoreRatio(0.0),
      useKnownCameras(false) {
    fundamentalMatrix.set_identity();
    homography.set_identity();
}

TwoViewRelation::~TwoViewRelation() {
    deleteMatches();
}

void TwoViewRelation::deleteMatches() {
    freeMatches(matches);
}

int32_t TwoViewRelation::sampleCount(float inlierRatio, int sampleSize) {
    const double w = inlierRatio;
    const double w2 = w * w;
    const double ws = sampleSize == 7 ? w * w2 * (w2 * w2) : w2 * w2;
    const double q = std::log(0.001) / std::log(1.0 - ws) / 100.0;
    // Ratios outside (0, 1] give no finite count; never convert one to int.
    double n = q > 0.0 ? 100.0 * std::ceil(q) : std::trunc(100.0 * q);
    if (!(n > 0.0)) return 0;
    if (n > double(INT32_MAX)) return INT32_MAX;
    return int32_t(n);
}

void TwoViewRelation::collectMatches(bool useAllTracks, FeatureMatchList& collected) const {
    const std::vector<Feature*>& candidates = features1 ? *features1 : camera1->features;
    // Each candidate's partner found on every thread (the track walks only
    // read), the matches made in candidate order.
    std::vector<Feature*> partners(candidates.size(), nullptr);
    constexpr std::size_t kBlock = 32;
    Thread::forEachBlock(candidates.size(), kBlock, [&](std::size_t begin, std::size_t end) {
        const FeatureTrack* tracks[kBlock] = {};
        for (std::size_t i = begin; i < end; ++i) {
            const Feature* f1 = candidates[i];
            const FeatureTrack* track = f1 ? f1->track : nullptr;
            tracks[i - begin] = track && (track->valid || useAllTracks) ? track : nullptr;
        }
        firstFeaturesOf(tracks, end - begin, camera2, &partners[begin]);
        for (std::size_t i = begin; i < end; ++i) {
            Feature* f2 = partners[i];
            if (f2 && !(candidates[i]->isMeasured() && f2->isMeasured())) partners[i] = nullptr;
        }
    });
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (partners[i]) collected.push_back(new FeatureMatch(candidates[i], partners[i], 0));
}

void TwoViewRelation::fit(bool useAllTracks, float inlierRatio) {
    deleteMatches();
    if (!camera1 || !camera2) return;
    FeatureMatchList collected;
    collectMatches(useAllTracks, collected);
    fitCollected(collected, useAllTracks, inlierRatio);
}

void TwoViewRelation::fitFundamental(float inlierRatio, const std::function<void()>& beside) {
    const auto runBeside = [&beside] {
        if (beside) beside();
    };
    deleteMatches();
    if (!camera1 || !camera2) {
        runBeside();
        return;
    }
    FeatureMatchList collected;
    collectMatches(true, collected);
    fundamentalEstimated = false;
    homographyEstimated = false;
    if (collected.size() < 7) {
        freeMatches(collected);
        runBeside();
        return;
    }
    FeatureMatchList inliers, outliers;
    FundamentalMatrixCalculator calculator(2000, kInlierThreshold);
    calculator.iterations = sampleCount(inlierRatio, 7);
    calculator.setMatches(collected);
    calculator.inliers = &inliers;
    calculator.outliers = &outliers;
    try {
        if (knownCamerasUsable()) {
            fundamentalFromKnownCameras(calculator);
            runBeside();
        } else if (!beside) {
            JointFit joint(calculator, nullptr, fundamentalMatrix);
            joint.fit();
            fundamentalEstimated = joint.fundamentalEstimated;
        } else {
            // The refinement is serial and the next step needs it; the
            // caller's work fills the threads meanwhile.
            JointFit joint(calculator, nullptr, fundamentalMatrix, false);
            joint.fit();
            Thread::SideTask refinement([&] { fundamentalEstimated = joint.refine(); });
            beside();
            refinement.join();
        }
    } catch (...) {
        freeMatches(collected);
        throw;
    }
    matches = collected;
    collected.clear();
}

bool TwoViewRelation::knownCamerasUsable() const {
    // Cameras that are not finite are as good as unknown.
    return useKnownCameras && camera1->projection.valid && camera2->projection.valid &&
           camera1->normalisedProjection.matrix.is_finite() &&
           camera2->normalisedProjection.matrix.is_finite();
}

void TwoViewRelation::fundamentalFromKnownCameras(FundamentalMatrixCalculator& calculator) {
    ProjectionMatrix P1, P2;
    P1.set(camera1->normalisedProjection.matrix);
    P2.set(camera2->normalisedProjection.matrix);
    fundamentalFromProjections(fundamentalMatrix, P1, P2);
    calculator.selectInliers(fundamentalMatrix);
    fundamentalEstimated = true;
}

void TwoViewRelation::fitTracks(const std::vector<FeatureTrack*>& tracks, bool useAllTracks,
                                float inlierRatio) {
    deleteMatches();
    if (!camera1 || !camera2) return;
    FeatureMatchList collected;
    for (FeatureTrack* track : tracks) {
        if (!track) continue;
        if (!track->valid && !useAllTracks) continue;
        Feature* f1 = track->getFeature(camera1);
        Feature* f2 = track->getFeature(camera2);
        if (!f1 || !f2 || !f1->isMeasured() || !f2->isMeasured()) continue;
        collected.push_back(new FeatureMatch(f1, f2, 0));
    }
    fitCollected(collected, useAllTracks, inlierRatio);
}

void TwoViewRelation::fitModels(FeatureMatchList& collected, int32_t fSamples, int32_t hSamples,
                                FeatureMatchList& fInliers, FeatureMatchList& hInliers) {
    const bool knownCameras = knownCamerasUsable();

    FeatureMatchList fOutliers;
    FundamentalMatrixCalculator fCalculator(2000, kInlierThreshold);
    if (fSamples >= 0) fCalculator.iterations = fSamples;
    fCalculator.setMatches(collected);
    fCalculator.inliers = &fInliers;
    fCalculator.outliers = &fOutliers;

    FeatureMatchList hOutliers;
    HomographyCalculator hCalculator;
    if (hSamples >= 0) hCalculator.iterations = hSamples;
    hCalculator.setMatches(&collected);
    hCalculator.inliers = &hInliers;
    hCalculator.outliers = &hOutliers;

    if (knownCameras) {
        fundamentalFromKnownCameras(fCalculator);

        const vnl_matrix<double> M1 = leftBlockMatrix(camera1->normalisedProjection.matrix);
        const vnl_matrix<double> M2 = leftBlockMatrix(camera2->normalisedProjection.matrix);
        vnl_svd<double> svd(M1, 0.0);
        hCalculator.setHomography(M2 * svd.pinverse());
        homographyEstimated = true;
    } else {
        JointFit joint(fCalculator, &hCalculator, fundamentalMatrix);
        joint.fit();
        fundamentalEstimated = joint.fundamentalEstimated;
        homographyEstimated = joint.homographyEstimated;
    }
    const double scoreF = fCalculator.gric(fundamentalMatrix);
    homography = hCalculator.homography;
    const double scoreH = hCalculator.score();

    scoreRatio = scoreH / scoreF;
    // Equal scores, or a NaN, choose the homography.
    preferFundamental = scoreF < double(1.0f) * scoreH;
}

void TwoViewRelation::fitCollected(FeatureMatchList& collected, bool useAllTracks,
                                   float inlierRatio) {
    fundamentalEstimated = false;
    homographyEstimated = false;
    if (collected.size() < 7) {
        freeMatches(collected);
        return;
    }
    FeatureMatchList fInliers, hInliers;
    fitModels(collected, sampleCount(inlierRatio, 7), sampleCount(inlierRatio, 4), fInliers,
              hInliers);

    if (useAllTracks) {
        matches = collected;
    } else {
        // The relation keeps the preferred model's inliers and frees every
        // other collected match, whether or not an outlier list holds it.
        const FeatureMatchList& kept = preferFundamental ? fInliers : hInliers;
        matches = kept;
        std::unordered_set<const FeatureMatch*> keep(kept.begin(), kept.end());
        for (FeatureMatch* m : collected)
            if (!keep.count(m)) delete m;
    }
    collected.clear();
}

void TwoViewRelation::reverse() {
    std::swap(camera1, camera2);
    fundamentalMatrix.inplace_transpose();

    // Closed-form inverse by the adjugate. A homography is defined up to
    // scale, so a singular one keeps its adjugate, the same map where defined.
    if (homography.rows() == 3 && homography.columns() == 3) {
        const vnl_matrix<double>& h = homography;
        vnl_matrix<double> adj(adjugate33(h).data_block(), 3, 3);
        const double det = h(0, 0) * adj(0, 0) + h(0, 1) * adj(1, 0) + h(0, 2) * adj(2, 0);
        if (det != 0.0 && std::isfinite(det)) adj /= det;
        homography = adj;
    }
    for (FeatureMatch* m : matches)
        if (m) std::swap(m->feature1, m->feature2);
}

void TwoViewRelation::matchPositions(std::vector<std::pair<GmVec2, GmVec2>>& positions) const {
    positions.clear();
    for (const FeatureMatch* m : matches)
        positions.emplace_back(m->feature1->position, m->feature2->position);
}

}  // namespace MultiView
}  // namespace Halden
