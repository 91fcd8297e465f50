#pragma once

#include "kvGmBox.h"
#include "kvGmVec.h"
#include "kvLensModel.h"

namespace Halden {
namespace Vantage {

// The lens passes' image geometry: the source's region of definition in
// render pixels, normalised so that the larger side spans -1..1 and a
// horizontal unit is 1/aspect of a vertical one. An aspect of 0 or less
// counts as 1.
LensDistortion::ImageGeometry lensPassGeometry(const GmBox2& region, const GmVec2& renderScale,
                                               double aspect);

}  // namespace Vantage
}  // namespace Halden
