#pragma once

#include <cstdint>

#include "kvHostedObject.h"

// The standard blend and process parameters of the blend-with-source
// post-process, as parameter-set texts, and the callback that enables the
// blend parameters only while a blend method is chosen.

namespace Halden {
namespace Wrapper {

class EffectI;

namespace Blending {

// "blendMethod", "blendMix", "blendEffectGain", "blendSrcGain" and
// "blendClampValues".
extern const char* const kBlendParams;
// The "process" choice with RGBA (13), RGB (0) and Alpha (15), or without
// Alpha.
extern const char* const kProcessParamWithAlpha;
extern const char* const kProcessParam;

// Bound to "blendMethod": on each change the other four blend parameters are
// enabled exactly when the method is not None (0).
class EnableBlendingCB : public ValueChangedCBI {
public:
    explicit EnableBlendingCB(EffectI* effect) : effect(effect) {}
    void valueChanged(std::int32_t reason) override;
    ~EnableBlendingCB() override {}

    EffectI* effect;  // not counted
};

}  // namespace Blending
}  // namespace Wrapper
}  // namespace Halden
