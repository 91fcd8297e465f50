#pragma once

#include <string>

#include "kvWrapperHost.h"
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

    // Records which post-processes the effect wants and, with addParams,
    // adds their parameters and binds EnableBlendingCB to "blendMethod".
    // Called once from the effect's constructor. WrongType when the effect's
    // own "blendClampValues" is not a Bool.
    void setup(const HostDescription& host, std::int32_t context, bool blend, bool withProcess,
               bool processAlpha, bool addParams, const std::string& sourceClip);

    // Called with the pixel format of the render just made: blends the
    // output with the source clip and restores the channels not processed.
    // FetchOutputImageFailed when the output image cannot be had.
    virtual void process(PixelFormat format);

    // The post-process for one host pixel type.
    template <class P>
    void apply();

    EffectI* effect;  // the owning effect, not counted
    bool blendEnabled = false;
    bool processChannels = false;
    bool processAlpha = false;
    std::string sourceClip;
};

}  // namespace Wrapper
}  // namespace Halden
