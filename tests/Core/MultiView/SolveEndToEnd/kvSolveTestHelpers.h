/*
 * Gives the solver tests a scene that already holds the true cameras and points, plus ways to
 * measure and compare scenes. The error measure projects each point into the solved cameras of its
 * primary track. Positions are gathered before and after a solve and compared to show that the
 * measurements stayed untouched, while snapshots compare the results of two solves. Both
 * comparisons go by index and by bytes, so the order of cameras, features and points counts as
 * much as their values.
 */
#ifndef KV_SOLVE_TEST_HELPERS_H
#define KV_SOLVE_TEST_HELPERS_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvSyntheticScene.h"

namespace Halden {
namespace MultiView {
namespace Testing {

// A scene solved with the truth: true cameras (all keyframes), a usable true
// point on every track, the first camera as the reference.
struct SolvedScene {
    explicit SolvedScene(const SyntheticSceneSetup& setup) : s(setup) {
        s.applyTrueProjections();
        for (Camera* c : s.scene->cameras) c->keyframe = true;
        for (size_t i = 0; i < s.scene->tracks.size(); ++i) {
            FeatureTrack* track = s.scene->tracks[i];
            // X is a copy, so clearing w below leaves truePoints unchanged.
            GmVec4 X = s.truePoints[i];
            if (setup.motion == SyntheticSceneSetup::eRotating) X.w = 0.0f;  // a direction
            Point3D* p = new Point3D(track, X);
            p->solved = true;
            track->point = p;
            s.scene->points.push_back(p);
        }
        // front() needs at least one camera in the setup.
        s.scene->referenceCamera = s.scene->cameras.front();
    }
    Scene& scene() { return *s.scene; }
    SyntheticScene s;
};

// Needs a non-zero w, so not the directions of a rotating scene; (2, 4, 6, 2) gives (1, 2, 3).
inline GmVec3 inhomogeneous(const GmVec4& X) {
    return GmVec3(X.x / X.w, X.y / X.w, X.z / X.w);
}

// Largest normalised reprojection error of the scene's points over the
// solved cameras.
inline double maxReprojectionError(const Scene& scene) {
    double worst = 0.0;
    for (const Point3D* p : scene.points)
        for (const Feature* f : p->primaryTrack->features) {
            if (!f->camera->normalisedProjection.valid) continue;
            const GmVec2 x = projectNormalised(f->camera->normalisedProjection.matrix, p->position);
            // Offsets of 0.003 and 0.004 count as 0.005; with no solved camera the result stays 0.
            worst = std::max(worst, double(std::hypot(x.x - f->normalisedPosition.x,
                                                      x.y - f->normalisedPosition.y)));
        }
    return worst;
}

inline std::vector<GmVec2> allPositions(const Scene& scene) {
    std::vector<GmVec2> out;
    for (const Camera* c : scene.cameras)
        for (const Feature* f : c->features) out.push_back(f->position);
    return out;
}

inline bool sameBits(const std::vector<GmVec2>& a, const std::vector<GmVec2>& b) {
    // Equal sizes keep memcmp inside both buffers; 0.0 and -0.0 count as different.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(GmVec2)) == 0);
}

// Every camera's projection and every point's position, bit for bit.
struct SceneSnapshot {
    // Holds copies, so later changes to the scene don't reach the snapshot.
    explicit SceneSnapshot(const Scene& scene) {
        for (const Camera* c : scene.cameras) projections.push_back(c->normalisedProjection.matrix);
        for (const Point3D* p : scene.points) positions.push_back(p->position);
    }
    bool operator==(const SceneSnapshot& o) const {
        if (projections.size() != o.projections.size() || positions.size() != o.positions.size())
            return false;
        // Each 3x4 matrix is compared as one block of 12 doubles.
        for (size_t i = 0; i < projections.size(); ++i)
            if (std::memcmp(projections[i].data_block(), o.projections[i].data_block(),
                            12 * sizeof(double)) != 0)
                return false;
        return positions.empty() || std::memcmp(positions.data(), o.positions.data(),
                                                positions.size() * sizeof(GmVec4)) == 0;
    }
    std::vector<Matrix34> projections;
    std::vector<GmVec4> positions;
};

}  // namespace Testing
}  // namespace MultiView
}  // namespace Halden

#endif
