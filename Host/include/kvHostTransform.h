// Layer transforms of the stand-in host, in the host's row-vector convention
// (p' = p · M, translation in the fourth row), as AEGP_GetLayerToWorldXform
// answers them.
#pragma once

#include <cstdint>

#include "kvHostModel.h"

namespace Halden::StandIn {

// The layer's own transform at a layer time: anchor, scale, X, Y and Z
// Rotation, Orientation, Position.
void layerLocalMatrix(const Layer& l, int32_t layerTime, double m[4][4]);
// The layer's transform through its parents at a composition time.
void layerToWorldMatrix(const Layer& l, int32_t compTime, double m[4][4]);

}  // namespace Halden::StandIn
