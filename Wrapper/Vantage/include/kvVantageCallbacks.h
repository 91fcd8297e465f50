#pragma once

#include <cstdint>

#include "kvHostedObject.h"
#include "kvVantageEffect.h"

namespace Halden {
namespace Vantage {

// A value-changed callback that runs one operation of the effect. It holds a
// plain pointer back to the effect: the parameter it is bound to owns it, and
// the parameters go with the effect. The reason code is not read.
template <void (VantageEffect::*Action)()>
class EffectActionCB : public ValueChangedCBI {
public:
    explicit EffectActionCB(VantageEffect* effect) : effect(effect) {}
    void valueChanged(std::int32_t) override { (effect->*Action)(); }

    VantageEffect* effect;
};

using TrackFeaturesButtonCB = EffectActionCB<&VantageEffect::trackFeaturesPressed>;
using SolveCameraButtonCB = EffectActionCB<&VantageEffect::solveCameraPressed>;
using CreateSceneButtonCB = EffectActionCB<&VantageEffect::createScenePressed>;
using Toggle2D3DButtonCB = EffectActionCB<&VantageEffect::toggle2D3DPressed>;
using DeleteRejectedButtonCB = EffectActionCB<&VantageEffect::deleteRejectedPressed>;
using DeleteUnSolvedButtonCB = EffectActionCB<&VantageEffect::deleteUnsolvedPressed>;
using EnableAnalysisRangeCB = EffectActionCB<&VantageEffect::enableAnalysisRange>;
using EnableFocalLengthCB = EffectActionCB<&VantageEffect::enableFocalLength>;
using EnableReferenceFrameCB = EffectActionCB<&VantageEffect::enableReferenceFrame>;
using EnableLensParamsCB = EffectActionCB<&VantageEffect::enableLensParams>;
using EnableAnamorphicLensParamsCB = EffectActionCB<&VantageEffect::enableAnamorphicLensParams>;
using UnitsButtonCB = EffectActionCB<&VantageEffect::filmBackUnitsChanged>;
using FilmBackSizeXCB = EffectActionCB<&VantageEffect::filmBackSizeXChanged>;
using FilmBackSizeYCB = EffectActionCB<&VantageEffect::filmBackSizeYChanged>;
using LensParamsChangedCB = EffectActionCB<&VantageEffect::updateLensParamStates>;
using UndistortCB = EffectActionCB<&VantageEffect::undistortChanged>;
using RedistortCB = EffectActionCB<&VantageEffect::redistortChanged>;

}  // namespace Vantage
}  // namespace Halden
