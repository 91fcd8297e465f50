#pragma once

#include <string>

#include "kvWrapperTypes.h"

namespace Halden {
namespace Wrapper {

class EffectI;

// The blend-with-source step that the render driver runs after every render
// of the effect. An effect that never switches blending on has nothing to
// do here: process returns at once.
class PostProcessingHelper {
public:
    explicit PostProcessingHelper(EffectI* effect) : effect(effect) {}
    PostProcessingHelper(const PostProcessingHelper&) = delete;
    PostProcessingHelper& operator=(const PostProcessingHelper&) = delete;

    // Called with the pixel format of the render just made.
    virtual void process(PixelFormat format);

    EffectI* effect;  // the owning effect, not counted
    bool blendEnabled = false;
    bool processChannels = false;
    bool processAlpha = false;
    std::string sourceClip;
};

}  // namespace Wrapper
}  // namespace Halden
