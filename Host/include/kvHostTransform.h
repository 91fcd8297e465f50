// Layer transforms of the stand-in host, in the host's row-vector convention
// (p' = p · M, translation in the fourth row), as AEGP_GetLayerToWorldXform
// answers them.
#pragma once

#include <cstdint>

#include "kvHostModel.h"
#include "kvProjectionMatrix.h"

namespace Halden::StandIn {

// The layer's own transform at a layer time: anchor, scale, X, Y and Z
// Rotation, Orientation, Position.
MultiView::Matrix44 layerLocalMatrix(const Layer& l, int32_t layerTime);
// The layer's transform through its parents at a composition time.
MultiView::Matrix44 layerToWorldMatrix(const Layer& l, int32_t compTime);

}  // namespace Halden::StandIn
