#ifndef KV_SCENE_ARCHIVE_H
#define KV_SCENE_ARCHIVE_H

#include <istream>
#include <ostream>
#include <vector>

#include <vnl/vnl_matrix_fixed.h>

#include "kvArchiveError.h"
#include "kvMultiViewScene.h"

namespace Halden {
namespace MultiView {

class FeatureTrack;

// The persisted analysis data: the scene, the scene transform of the
// ground-plane tools and the user's track groups. The effect's data store
// holds one of these; the text archive below is its persisted form.
class SceneDataStore {
public:
    // An empty scene, an identity transform, no groups.
    SceneDataStore();
    // Frees the groups (not the tracks they name), then destroys the scene.
    virtual ~SceneDataStore();

    SceneDataStore(const SceneDataStore&) = delete;
    SceneDataStore& operator=(const SceneDataStore&) = delete;

    // Empties the groups and the scene (the lens model stays) and resets
    // the transform to the identity.
    void clear();

    Scene scene;
    vnl_matrix_fixed<double, 4, 4> sceneTransform;
    std::vector<std::vector<FeatureTrack*>> trackGroups;  // not owning
};

// Writes the store as a boost.serialization text archive (with its header,
// in the classic number format whatever the stream's locale). Throws
// ArchiveError when the stream fails.
void saveSceneArchive(std::ostream& os, const SceneDataStore& store);

// Reads an archive written by saveSceneArchive (or an older writer of the
// same form) into a fresh store and checks its object graph: every camera,
// track, point and feature has exactly one owner, the back pointers agree,
// each track lists its features in frame order, projections have their
// three-element vectors, windows are not empty and track identifiers are
// unique. Only then does the fresh content replace the store's scene
// containers, transform and groups, deleting what they held before; the
// store's lens model stays. On any failure the store is unchanged and
// ArchiveError is thrown with the cause.
void loadSceneArchive(std::istream& is, SceneDataStore& store);

}  // namespace MultiView
}  // namespace Halden

#endif
