#pragma once

// The 3D view's feature cache on the data store's archive pattern: failures
// print "Exception thrown when loading\n" or "... saving\n" on the standard
// error stream and give false; a failed load changes nothing.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>

#include "kvRenderFeatureArchive.h"

namespace Halden {
namespace Vantage {

class VantageEffect;

bool saveRenderFeatureRecord(std::iostream& stream, const Render3DFeatureData& record);
bool loadRenderFeatureRecord(std::iostream& stream, Render3DFeatureData& record);

// The whole container, and with an effect its "renderFeaturesVersion" at the
// current frame into stamp: both or neither.
bool loadRenderFeatureContainer(std::iostream& stream, Render3DFeatureContainer& container,
                                std::string& stamp, VantageEffect* effect);

// The first record in order whose id is not below id; false when none is.
bool findFirstFeatureNotBelow(const Render3DFeatureContainer& container, std::int32_t id,
                              std::size_t& index);

}  // namespace Vantage
}  // namespace Halden
