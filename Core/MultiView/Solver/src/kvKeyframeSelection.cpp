// Camera graph and keyframe selection of the structure-and-motion solver.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kvBlockRun.h"
#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvStructureAndMotion.h"

namespace Halden {
namespace MultiView {

namespace {

void linkBoth(Camera* a, Camera* b) {
    a->linkNeighbour(b);
    b->linkNeighbour(a);
}

bool shareATrack(const Camera* a, const Camera* b) {
    for (const Feature* f : a->features)
        if (f->track && f->track->valid && f->track->getFeature(b)) return true;
    return false;
}

// A chain of k keyframes over the n cameras from begin, too short to solve
// (under four), gains the cameras a third and two thirds along, or the middle
// one of three; the keyframe count then.
int topUpKeyframes(const std::vector<Camera*>& cameras, std::size_t begin, std::size_t n, int k) {
    if (k >= 4) return k;
    if (n >= 4) {
        cameras[begin + std::size_t(float(n - 1) / 3.0f + 0.5f)]->keyframe = true;
        cameras[begin + std::size_t(float(n - 1) * 2.0f / 3.0f + 0.5f)]->keyframe = true;
        return 4;
    }
    if (n == 3 && k < 3) {
        cameras[begin + 1]->keyframe = true;
        return 3;
    }
    return k;
}

// Where no track runs from one camera of the list to the next (a cut, a
// flash), the chain of keyframes crosses on the link the graph keeps between
// them, and a stretch on one side may hold too few keyframes to be solved on
// its own (two, at its ends, for a short one). Each stretch is topped up as
// the whole list is; a list without a break is left as it is.
void topUpStretches(const std::vector<Camera*>& cameras) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i + 1 < cameras.size(); ++i)
        if (!shareATrack(cameras[i], cameras[i + 1])) starts.push_back(i + 1);
    if (starts.size() < 2) return;
    starts.push_back(cameras.size());
    for (std::size_t s = 0; s + 1 < starts.size(); ++s) {
        const std::size_t begin = starts[s], n = starts[s + 1] - begin;
        int k = 0;
        for (std::size_t i = begin; i < begin + n; ++i)
            if (cameras[i]->keyframe) ++k;
        topUpKeyframes(cameras, begin, n, k);
    }
}

}  // namespace

int countSharedTracks(const Camera* source, const std::vector<Camera*>& cameras) {
    for (Camera* c : cameras) c->sharedTrackCount = 0.0;
    int validCount = 0;
    for (const Feature* f : source->features) {
        const FeatureTrack* t = f->track;
        if (!t || !t->valid) continue;
        ++validCount;
        for (const Feature* g : t->features)
            if (g->camera) g->camera->sharedTrackCount += 1.0;
    }
    return validCount;
}

namespace {

// countSharedTracks for every camera of a list, from flat arrays: the valid
// tracks of each camera as indices, the cameras of each track as positions.
// Calling it camera by camera walked every track's feature list once per
// camera that sees it, serially; here the counts go to a small integer array
// per block of cameras, on the workers.
class SharedTracks {
public:
    explicit SharedTracks(const std::vector<Camera*>& cameras) : n_(cameras.size()) {
        std::unordered_map<const Camera*, int> position;
        for (std::size_t i = 0; i < n_; ++i) position.emplace(cameras[i], int(i));
        first_.resize(n_);
        for (std::size_t i = 0; i < n_; ++i) first_[i] = position.at(cameras[i]);
        std::unordered_map<const Camera*, int> other;
        std::unordered_map<const FeatureTrack*, int> index;
        sourceStart_.push_back(0);
        trackStart_.push_back(0);
        for (const Camera* source : cameras) {
            for (const Feature* f : source->features) {
                const FeatureTrack* t = f->track;
                if (!t || !t->valid) continue;
                auto found = index.emplace(t, int(index.size()));
                if (found.second) {
                    for (const Feature* g : t->features) {
                        if (!g->camera) continue;
                        auto p = position.find(g->camera);
                        if (p != position.end()) {
                            trackCameras_.push_back(p->second);
                            continue;
                        }
                        auto o = other.emplace(g->camera, int(others_.size()));
                        if (o.second) others_.push_back(g->camera);
                        trackCameras_.push_back(int(n_) + o.first->second);
                    }
                    trackStart_.push_back(trackCameras_.size());
                }
                sourceTracks_.push_back(found.first->second);
            }
            sourceStart_.push_back(sourceTracks_.size());
        }
    }

    std::size_t size() const { return n_; }
    // The position of the counts of the camera at i of the list (its first
    // place there).
    int position(std::size_t i) const { return first_[i]; }

    // counts[position(j)] := what countSharedTracks(cameras[i], cameras)
    // leaves in cameras[j]; counts holds zeros before. Returns the number of
    // cameras[i]'s valid tracks.
    int count(std::size_t i, std::vector<int>& counts) const {
        walk(i, [&](int p) { ++counts[std::size_t(p)]; });
        return int(sourceStart_[i + 1] - sourceStart_[i]);
    }
    // Sets the counts of cameras[i] back to zero.
    void clear(std::size_t i, std::vector<int>& counts) const {
        walk(i, [&](int p) { counts[std::size_t(p)] = 0; });
    }

    // Leaves sharedTrackCount as calling countSharedTracks for the first
    // `sources` cameras of the list in turn would: the listed cameras hold
    // the last one's counts, the others have gained one for each time they
    // were met.
    void leaveCounts(const std::vector<Camera*>& cameras, std::size_t sources) const {
        if (sources == 0) return;
        std::vector<std::uint64_t> met(others_.size(), 0);
        for (std::size_t i = 0; i < sources; ++i)
            for (std::size_t k = sourceStart_[i]; k < sourceStart_[i + 1]; ++k) {
                const std::size_t t = std::size_t(sourceTracks_[k]);
                for (std::size_t c = trackStart_[t]; c < trackStart_[t + 1]; ++c)
                    if (std::size_t(trackCameras_[c]) >= n_)
                        ++met[std::size_t(trackCameras_[c]) - n_];
            }
        // One by one, as the walk added them: a value left by another stage
        // need not be whole.
        for (std::size_t k = 0; k < others_.size(); ++k)
            for (std::uint64_t m = 0; m < met[k]; ++m) others_[k]->sharedTrackCount += 1.0;
        std::vector<int> counts(n_, 0);
        count(sources - 1, counts);
        for (std::size_t j = 0; j < n_; ++j)
            cameras[j]->sharedTrackCount = double(counts[std::size_t(first_[j])]);
    }

private:
    template <class Visit>
    void walk(std::size_t i, Visit&& visit) const {
        for (std::size_t k = sourceStart_[i]; k < sourceStart_[i + 1]; ++k) {
            const std::size_t t = std::size_t(sourceTracks_[k]);
            for (std::size_t c = trackStart_[t]; c < trackStart_[t + 1]; ++c)
                if (std::size_t(trackCameras_[c]) < n_) visit(trackCameras_[c]);
        }
    }

    std::size_t n_;
    std::vector<int> first_;
    // Of camera i: its valid tracks' indices at [sourceStart_[i], sourceStart_[i + 1]).
    std::vector<std::size_t> sourceStart_;
    std::vector<int> sourceTracks_;
    // Of track t: the positions of its features' cameras, n_ + k for
    // others_[k], at [trackStart_[t], trackStart_[t + 1]).
    std::vector<std::size_t> trackStart_;
    std::vector<int> trackCameras_;
    std::vector<Camera*> others_;
};

// Cameras per block of the counting runs.
constexpr std::size_t kCountBlock = 8;

}  // namespace

void buildCameraGraph(const std::vector<Camera*>& cameras, float minSharedRatio) {
    // Unlink on both sides: a camera left out of this selection (out of range
    // now) must not keep listing a camera that no longer lists it.
    for (Camera* c : cameras) {
        for (Camera* n : c->neighbours)
            if (n != c) n->unlinkNeighbour(c);
        c->neighbours.clear();
    }
    if (cameras.size() < 2) return;
    const SharedTracks shared(cameras);
    const std::size_t n = cameras.size();
    // Of camera i: how many of its successors in a row share enough.
    std::vector<std::size_t> run(n - 1, 0);
    Thread::forEachBlock(n - 1, kCountBlock, [&](std::size_t begin, std::size_t end) {
        std::vector<int> counts(n, 0);
        for (std::size_t i = begin; i < end; ++i) {
            const int validCount = shared.count(i, counts);
            const double threshold = double(float(validCount) * minSharedRatio);
            auto shares = [&](std::size_t j) {
                return double(counts[std::size_t(shared.position(j))]);
            };
            std::size_t j = i + 1;
            while (j < n && shares(j) > threshold) ++j;
            run[i] = j - i - 1;
            shared.clear(i, counts);
        }
    });
    for (std::size_t i = 0; i + 1 < n; ++i) {
        for (std::size_t j = i + 1; j <= i + run[i]; ++j) linkBoth(cameras[i], cameras[j]);
        if (run[i] == 0) linkBoth(cameras[i], cameras[i + 1]);
    }
    shared.leaveCounts(cameras, n - 1);
}

int buildKeyframeTree(const std::vector<Camera*>& cameras, Camera* reference) {
    const int n = int(cameras.size());
    if (n == 0) return 0;
    std::unordered_map<const Camera*, int> position;
    for (int i = 0; i < n; ++i) position.emplace(cameras[size_t(i)], i);
    int refIndex = -1;
    if (reference) {
        auto it = position.find(reference);
        if (it != position.end()) refIndex = it->second;
    }

    const SharedTracks shared(cameras);
    std::vector<std::vector<std::pair<int, double>>> edges(static_cast<size_t>(n));
    Thread::forEachBlock(size_t(n), kCountBlock, [&](std::size_t begin, std::size_t end) {
        std::vector<int> counts(size_t(n), 0);
        for (std::size_t b = begin; b < end; ++b) {
            const int i = int(b);
            const Camera* c = cameras[b];
            const int validCount = shared.count(b, counts);
            int prev = i;
            for (const Camera* nb : c->neighbours) {
                auto it = position.find(nb);
                if (it == position.end()) continue;
                const int j = it->second;
                if (j != prev + 1) continue;
                if (refIndex >= 0 && i < refIndex && refIndex < j) break;
                // A camera without valid tracks would give 0/0; its edges all
                // cost as much as a full overlap so the chain never favours
                // them.
                const double shares = double(counts[size_t(j)]);
                const double weight =
                    validCount > 0 ? double(float(shares) / float(validCount)) : 1.0;
                edges[b].emplace_back(j, weight);
                prev = j;
            }
            shared.clear(b, counts);
        }
    });
    shared.leaveCounts(cameras, size_t(n));

    std::vector<int> predecessor(size_t(n), -1);
    std::vector<double> cost(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        for (const auto& e : edges[size_t(i)]) {
            const double c = cost[size_t(i)] + e.second;
            const size_t j = size_t(e.first);
            if (predecessor[j] == -1 || c < cost[j]) {
                predecessor[j] = i;
                cost[j] = c;
            }
        }
    }

    int k = 0;
    for (int p = n - 1;;) {
        cameras[size_t(p)]->keyframe = true;
        ++k;
        if (predecessor[size_t(p)] == -1) break;
        p = predecessor[size_t(p)];
    }

    return topUpKeyframes(cameras, 0, std::size_t(n), k);
}

std::vector<Camera*> StructureAndMotionSolver::usableCameras() const {
    std::vector<Camera*> usable;
    if (!scene) return usable;
    const double first = double(settings.firstFrame), last = double(settings.lastFrame);
    for (Camera* c : scene->cameras)
        if (first <= c->frame && c->frame <= last && !c->features.empty()) usable.push_back(c);
    return usable;
}

bool StructureAndMotionSolver::selectKeyframes(float minSharedRatio) {
    const std::vector<Camera*> usable = usableCameras();
    if (usable.size() < 2)
        throw Exceptions::User::SolveFailed("unknown()", "Core/MultiView/src/kvStructureAndMotion",
                                            __LINE__, SolverText::insufficientCameras);

    Camera* reference = nullptr;
    if (settings.setRootframe) {
        float best = FLT_MAX;
        for (Camera* c : usable) {
            if (!c->primaryView) continue;
            const float d = float(std::fabs(c->frame - double(settings.rootKeyframe)));
            if (d < best) {
                best = d;
                reference = c;
            }
        }
    }
    scene->referenceCamera = reference;

    // One-way links towards a usable camera (left by an earlier selection or
    // edit) would survive the rebuild; drop them so both sides agree.
    std::unordered_map<const Camera*, bool> isUsable;
    for (Camera* c : usable) isUsable[c] = true;
    for (Camera* c : scene->cameras) {
        if (isUsable.count(c)) continue;
        for (size_t i = c->neighbours.size(); i-- > 0;)
            if (isUsable.count(c->neighbours[i]))
                c->neighbours.erase(c->neighbours.begin() + long(i));
    }

    buildCameraGraph(usable, minSharedRatio);
    const int k = buildKeyframeTree(usable, reference);
    topUpStretches(usable);
    if (k <= 1) {
        outcome.message = SolverText::insufficientKeyframes;
        return false;
    }
    return true;
}

}  // namespace MultiView
}  // namespace Halden
