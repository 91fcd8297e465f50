#ifndef KV_CORRECTED_POSITIONS_H
#define KV_CORRECTED_POSITIONS_H

#include "kvMultiViewScene.h"

namespace Halden {
namespace MultiView {

// The solve works on lens-corrected feature positions: this replaces the
// measured ones for as long as it lives and puts them back on every way out.
class CorrectedPositions {
public:
    explicit CorrectedPositions(Scene& scene) : scene(scene) { scene.undistortFeatures(); }
    ~CorrectedPositions() { scene.restoreFeaturePositions(); }
    CorrectedPositions(const CorrectedPositions&) = delete;
    CorrectedPositions& operator=(const CorrectedPositions&) = delete;

private:
    Scene& scene;
};

}  // namespace MultiView
}  // namespace Halden

#endif
