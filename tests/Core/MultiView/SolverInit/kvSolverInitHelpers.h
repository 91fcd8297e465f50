#ifndef KV_SOLVER_INIT_HELPERS_H
#define KV_SOLVER_INIT_HELPERS_H

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvSyntheticScene.h"

namespace Halden {
namespace MultiView {
namespace Testing {

// Gives the track a point at X, listed in the scene, usable for resection.
inline Point3D* attachPoint(Scene& scene, FeatureTrack* track, const GmVec4& X) {
    Point3D* p = new Point3D(track, X);
    p->solved = true;
    track->point = p;
    scene.points.push_back(p);
    return p;
}

inline void markKeyframes(Scene& scene) {
    for (Camera* c : scene.cameras) c->keyframe = true;
}

// Every pixel position of every camera's features, in camera and feature
// order: compared bit for bit before and after an operation.
inline std::vector<GmVec2> allPositions(const Scene& scene) {
    std::vector<GmVec2> out;
    for (const Camera* c : scene.cameras)
        for (const Feature* f : c->features) out.push_back(f->position);
    return out;
}

inline bool sameBits(const std::vector<GmVec2>& a, const std::vector<GmVec2>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i].x, &b[i].x, sizeof(float)) != 0 ||
            std::memcmp(&a[i].y, &b[i].y, sizeof(float)) != 0)
            return false;
    return true;
}

// Largest normalised reprojection error of the scene's points over the
// cameras that have a projection.
inline double maxReprojectionError(const Scene& scene) {
    double worst = 0.0;
    for (const Point3D* p : scene.points)
        for (const Feature* f : p->primaryTrack->features) {
            if (!f->camera->normalisedProjection.valid) continue;
            const GmVec2 x = projectNormalised(f->camera->normalisedProjection.matrix, p->position);
            worst = std::max(worst, double(std::hypot(x.x - f->normalisedPosition.x,
                                                      x.y - f->normalisedPosition.y)));
        }
    return worst;
}

// Runs the test body in a fresh temporary folder and returns to the previous
// one, so that files an operation writes into the current folder stay out of
// the source tree.
class TemporaryFolder {
public:
    TemporaryFolder() {
        char buffer[4096];
        if (getcwd(buffer, sizeof buffer)) previous = buffer;
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kvSolverInitXXXXXX").string();
        if (mkdtemp(&pattern[0])) path = pattern;
        if (!path.empty() && chdir(path.c_str()) != 0) path.clear();
    }
    ~TemporaryFolder() {
        if (!previous.empty() && chdir(previous.c_str()) != 0) previous.clear();
        if (!path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
    bool ok() const { return !path.empty(); }

    std::string previous;
    std::string path;
};

}  // namespace Testing
}  // namespace MultiView
}  // namespace Halden

#endif
