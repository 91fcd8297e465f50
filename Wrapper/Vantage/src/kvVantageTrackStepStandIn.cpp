#include "kvVantageEffect.h"

// The render-driven tracking step belongs to Track Features; until it is
// built the render pass calls this no-op, which keeps the analysis state.

namespace Halden {
namespace Vantage {

template <class P>
void VantageEffect::trackFrameStep(const P&) {}

template void VantageEffect::trackFrameStep<PixelARGB8>(const PixelARGB8&);
template void VantageEffect::trackFrameStep<PixelARGB16>(const PixelARGB16&);
template void VantageEffect::trackFrameStep<PixelARGBF>(const PixelARGBF&);

}  // namespace Vantage
}  // namespace Halden
