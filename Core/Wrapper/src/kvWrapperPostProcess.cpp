#include "kvWrapperPostProcess.h"

namespace Halden {
namespace Wrapper {

void PostProcessingHelper::process(PixelFormat) {
    if (!blendEnabled && !processChannels) return;
}

}  // namespace Wrapper
}  // namespace Halden
