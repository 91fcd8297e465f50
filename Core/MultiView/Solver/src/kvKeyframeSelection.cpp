// Camera graph and keyframe selection of the structure-and-motion solver.
#include <cfloat>
#include <cmath>
#include <unordered_map>
#include <utility>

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

void buildCameraGraph(const std::vector<Camera*>& cameras, float minSharedRatio) {
    // Unlink on both sides: a camera left out of this selection (out of range
    // now) must not keep listing a camera that no longer lists it.
    for (Camera* c : cameras) {
        for (Camera* n : c->neighbours)
            if (n != c) n->unlinkNeighbour(c);
        c->neighbours.clear();
    }
    if (cameras.size() < 2) return;
    for (size_t i = 0; i + 1 < cameras.size(); ++i) {
        const int validCount = countSharedTracks(cameras[i], cameras);
        const double threshold = double(float(validCount) * minSharedRatio);
        bool linked = false;
        for (size_t j = i + 1; j < cameras.size(); ++j) {
            if (!(cameras[j]->sharedTrackCount > threshold)) break;
            linkBoth(cameras[i], cameras[j]);
            linked = true;
        }
        if (!linked) linkBoth(cameras[i], cameras[i + 1]);
    }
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

    std::vector<std::vector<std::pair<int, double>>> edges(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Camera* c = cameras[size_t(i)];
        const int validCount = countSharedTracks(c, cameras);
        int prev = i;
        for (const Camera* nb : c->neighbours) {
            auto it = position.find(nb);
            if (it == position.end()) continue;
            const int j = it->second;
            if (j != prev + 1) continue;
            if (refIndex >= 0 && i < refIndex && refIndex < j) break;
            // A camera without valid tracks would give 0/0; its edges all cost
            // as much as a full overlap so the chain never favours them.
            const double weight =
                validCount > 0 ? double(float(nb->sharedTrackCount) / float(validCount)) : 1.0;
            edges[size_t(i)].emplace_back(j, weight);
            prev = j;
        }
    }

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

    if (k >= 4) return k;
    if (n >= 4) {
        const int a = int(float(n - 1) / 3.0f + 0.5f);
        const int b = int(float(n - 1) * 2.0f / 3.0f + 0.5f);
        cameras[size_t(a)]->keyframe = true;
        cameras[size_t(b)]->keyframe = true;
        return 4;
    }
    if (n == 3 && k < 3) {
        cameras[size_t(int(2.0f * 0.5f + 0.5f))]->keyframe = true;
        return 3;
    }
    return k;
}

std::vector<Camera*> StructureAndMotionSolver::usableCameras() const {
    std::vector<Camera*> usable;
    if (!scene) return usable;
    const double first = double(firstFrame), last = double(lastFrame);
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
    if (setRootframe) {
        float best = FLT_MAX;
        for (Camera* c : usable) {
            if (!c->primaryView) continue;
            const float d = float(std::fabs(c->frame - double(rootKeyframe)));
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
    if (k <= 1) {
        message = SolverText::insufficientKeyframes;
        return false;
    }
    return true;
}

}  // namespace MultiView
}  // namespace Halden
