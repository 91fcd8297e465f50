// The choice of the keyframes a solve starts from: candidate pairs (or
// triplets) of neighbouring keyframes are fitted and scored, the scores
// smoothed over the camera graph, and the best one initialised.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "kvCorrectedPositions.h"
#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvLog.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvStructureAndMotion.h"
#include "kvTwoViewRelation.h"

namespace Halden {
namespace MultiView {

namespace {

const char* const kSource = "Core/MultiView/src/kvStructureAndMotion";

int frameNumber(double frame) {
    if (!(frame > double(INT_MIN) - 1.0 && frame < double(INT_MAX) + 1.0)) return 0;
    return int(frame);
}

bool comesAfter(const Camera* b, const Camera* a) {
    return b->frame > a->frame || (b->frame == a->frame && b->view > a->view);
}

struct Candidate {
    double score = 0.0;
    Camera* second = nullptr;
    Camera* third = nullptr;
};

// The valid tracks of a's features that b and c see too, in a's order.
std::vector<FeatureTrack*> sharedTracks(const Camera* a, const Camera* b, const Camera* c) {
    std::vector<FeatureTrack*> tracks;
    for (const Feature* f : a->features) {
        FeatureTrack* t = f->track;
        if (t && t->valid && t->getFeature(b) && t->getFeature(c)) tracks.push_back(t);
    }
    return tracks;
}

// Each pass pulls a candidate's score half-way towards the mean of its
// keyframe neighbours' scores; counts(v) says which neighbours take part.
template <typename Counts>
void smoothScores(std::vector<Camera*>& keyframes, std::vector<Candidate>& entries, Counts counts) {
    const int passes = std::min(int(keyframes.size()) - 4, 3);
    for (int pass = 0; pass < passes; ++pass) {
        for (size_t i = 0; i < keyframes.size(); ++i)
            keyframes[i]->sharedTrackCount = entries[i].score;
        for (size_t i = 0; i < keyframes.size(); ++i) {
            if (!entries[i].second) continue;
            double sum = 0.0;
            int n = 0;
            for (const Camera* nb : keyframes[i]->neighbours)
                if (nb->keyframe && counts(nb->sharedTrackCount)) {
                    sum += nb->sharedTrackCount;
                    ++n;
                }
            if (n > 0) entries[i].score += (sum / double(n) - entries[i].score) * 0.5;
        }
    }
}

size_t bestEntry(const std::vector<Candidate>& entries) {
    size_t best = 0;
    double score = 0.0;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].score > score) {
            score = entries[i].score;
            best = i;
        }
    return best;
}

// A track takes part when it is verified or seen by `required` of the
// keyframes; every other track is invalid for the solve.
void markInitialTracks(Scene& scene, int required) {
    for (FeatureTrack* t : scene.tracks) {
        t->valid = false;
        int seen = 0;
        for (const Feature* f : t->features)
            if (f->camera && f->camera->keyframe && ++seen >= required) {
                t->valid = true;
                break;
            }
        if (t->verified) t->valid = true;
    }
}

double pairScore(StructureAndMotionSolver& solver, Camera* a, Camera* b) {
    TwoViewRelation relation(a, b);
    relation.fit(true, 0.5f);
    return solver.scorePair(relation);
}

// The scores of a-b and b-c, each fitted on the tracks all three share.
void tripletScores(StructureAndMotionSolver& solver, Camera* a, Camera* b, Camera* c, double& s1,
                   double& s2) {
    const std::vector<FeatureTrack*> shared = sharedTracks(a, b, c);
    {
        TwoViewRelation relation(a, b);
        relation.fitTracks(shared, true, 0.5f);
        s1 = solver.scorePair(relation);
    }
    TwoViewRelation relation(b, c);
    relation.fitTracks(shared, true, 0.5f);
    s2 = solver.scorePair(relation);
}

// The reference R set by the user: initialised with the best of its
// keyframe neighbours (or the best two of them).
bool initialiseAroundReference(StructureAndMotionSolver& solver, Camera* R, bool triplet) {
    std::vector<Camera*> candidates;
    for (Camera* nb : R->neighbours)
        if (nb->keyframe) candidates.push_back(nb);
    if (candidates.empty()) {
        solver.outcome.message = SolverText::insufficientInitKeyframes;
        return false;
    }
    if (!triplet || candidates.size() < 2) {
        size_t winner = 0;
        double best = 0.0;
        for (size_t i = 0; i < candidates.size(); ++i) {
            const double s = pairScore(solver, R, candidates[i]);
            if (s > best) {
                best = s;
                winner = i;
            }
        }
        solver.initialiseFromPair(R, candidates[winner]);
        return true;
    }
    size_t wb = 0, wc = 1;
    double best = 0.0;
    for (size_t i = 0; i < candidates.size(); ++i)
        for (size_t j = i + 1; j < candidates.size(); ++j) {
            double s1, s2;
            tripletScores(solver, R, candidates[i], candidates[j], s1, s2);
            if (s1 + s2 > best) {
                best = s1 + s2;
                wb = i;
                wc = j;
            }
        }
    solver.initialiseFromTriplet(R, candidates[wb], candidates[wc]);
    return true;
}

// Each keyframe's best later neighbour, the scores smoothed; the best pair
// is initialised and its first camera becomes the reference.
bool initialiseFromBestPair(StructureAndMotionSolver& solver, std::vector<Camera*>& keyframes) {
    std::vector<Candidate> entries;
    for (Camera* A : keyframes) {
        Candidate entry;
        for (Camera* B : A->neighbours) {
            if (!B->keyframe || !comesAfter(B, A)) continue;
            const double s = pairScore(solver, A, B);
            print(solver.settings.trace, "Keyframes: (%d, %d) = %f\n", frameNumber(A->frame),
                  frameNumber(B->frame), s);
            if (s > entry.score) {
                entry.score = s;
                entry.second = B;
            }
        }
        entries.push_back(entry);
    }
    smoothScores(keyframes, entries, [](double v) { return v > 0.0; });
    const size_t picked = bestEntry(entries);
    if (!entries[picked].second) {
        solver.outcome.message = SolverText::noKeyframePair;
        return false;
    }
    solver.scene->referenceCamera = keyframes[picked];
    solver.initialiseFromPair(keyframes[picked], entries[picked].second);
    return true;
}

// As initialiseFromBestPair with triplets of neighbours; throws
// User::TripletInitFailed when there is none.
void initialiseFromBestTriplet(StructureAndMotionSolver& solver, std::vector<Camera*>& keyframes) {
    std::vector<Candidate> entries;
    for (Camera* A : keyframes) {
        Candidate entry;
        for (Camera* B : A->neighbours) {
            if (!B->keyframe || !comesAfter(B, A)) continue;
            for (Camera* C : B->neighbours) {
                if (!C->keyframe || !comesAfter(C, B)) continue;
                double s1, s2;
                tripletScores(solver, A, B, C, s1, s2);
                const double total = s1 + s2;
                print(solver.settings.trace, "Keyframes: (%d, %d, %d) scores: (%f, %f) = %f \n",
                      frameNumber(A->frame), frameNumber(B->frame), frameNumber(C->frame), s1, s2,
                      total);
                if (total > entry.score) {
                    entry.score = total;
                    entry.second = B;
                    entry.third = C;
                }
            }
        }
        entries.push_back(entry);
    }
    smoothScores(keyframes, entries, [](double v) { return v != 0.0; });
    const size_t picked = bestEntry(entries);
    if (!entries[picked].second)
        throw Exceptions::User::TripletInitFailed("unknown()", kSource, __LINE__,
                                                  SolverText::noKeyframeTriplet);
    solver.scene->referenceCamera = keyframes[picked];
    solver.initialiseFromTriplet(keyframes[picked], entries[picked].second, entries[picked].third);
}

bool isAmong(const Camera* c, std::initializer_list<const Camera*> cameras) {
    for (const Camera* k : cameras)
        if (c == k) return true;
    return false;
}

}  // namespace

bool StructureAndMotionSolver::initialise(bool triplet) {
    outcome.metric = false;
    // Fitted on the measured positions, the initial cameras and points would
    // disagree with every corrected position the solve measures them against.
    CorrectedPositions corrected(*scene);
    std::vector<Camera*> keyframes;
    for (Camera* c : scene->cameras) {
        c->sharedTrackCount = 0.0;
        if (c->frame >= double(settings.firstFrame) && c->frame <= double(settings.lastFrame) &&
            c->keyframe)
            keyframes.push_back(c);
    }
    if (keyframes.size() < 2) {
        outcome.message = SolverText::insufficientInitKeyframes;
        return false;
    }
    markInitialTracks(*scene, std::min(int(keyframes.size()), int(settings.minTrackKeyframes)));

    Camera*& reference = scene->referenceCamera;
    if (keyframes.size() == 2) {
        if (!isAmong(reference, {keyframes[0], keyframes[1]})) reference = keyframes[0];
        initialiseFromPair(keyframes[0], keyframes[1]);
        return true;
    }
    if (triplet && keyframes.size() == 3) {
        if (!isAmong(reference, {keyframes[0], keyframes[1], keyframes[2]}))
            reference = keyframes[0];
        initialiseFromTriplet(keyframes[0], keyframes[1], keyframes[2]);
        return true;
    }
    if (settings.setRootframe && reference)
        return initialiseAroundReference(*this, reference, triplet);
    if (!triplet) return initialiseFromBestPair(*this, keyframes);
    initialiseFromBestTriplet(*this, keyframes);
    return true;
}

}  // namespace MultiView
}  // namespace Halden
