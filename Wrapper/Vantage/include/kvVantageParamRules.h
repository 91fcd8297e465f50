#pragma once

#include "kvLensModel.h"

namespace Halden {
namespace Param {
class ParamSet;
}

namespace Vantage {

// The rules that keep the tracker's dependent parameters consistent, over
// its parameter set. Every value is read at the set's current time; a choice
// reads as its enum (Choices), so a value it does not offer reads as its
// default. Enabled states go through the set, which tells its host.
namespace ParamRules {

// analysisStart and analysisStop, enabled for "Specified Range".
void enableAnalysisRange(Param::ParamSet& params);
// knownFocalLength, enabled for Known and the two Approximate types only.
void enableFocalLength(Param::ParamSet& params);
// rootKeyframe follows setRootframe.
void enableReferenceFrame(Param::ParamSet& params);

// The lens rule, with L = a lens given and A = an anamorphic lens type:
// lensType, distortion1, distortion2 and the centre enabled when L; undistort
// when L and redistort is off, and the other way round; the squeeze and the
// asymmetric terms when L and A. The three operations differ only in the
// order of their writes; the states they leave are the same.
void enableLensParams(Param::ParamSet& params);
void enableAnamorphicLensParams(Param::ParamSet& params);
void updateLensParamStates(Param::ParamSet& params);
// undistort and redistort exclude each other.
void undistortChanged(Param::ParamSet& params);
void redistortChanged(Param::ParamSet& params);

// The film back and focal length after a change of filmBackUnits. The
// visible film back is always derived from its millimetre copies. The focal
// length is rescaled (each keyframe at its own frame when it is animated)
// only when the unit really changes; the unit in force before is the one
// whose film-back X lies nearer the visible value, since the host may repeat
// the notification without a change.
void filmBackUnitsChanged(Param::ParamSet& params);
// The millimetre copy of an edited film-back axis (0 x, 1 y).
void filmBackSizeChanged(Param::ParamSet& params, int axis);

// The lens model of the current lens parameters: always two coefficients;
// squeeze and asymmetric terms only for an anamorphic lens.
LensDistortion::LensModel readLensModel(Param::ParamSet& params);
// All eight lens parameters from a model, as static values.
void writeLensParams(Param::ParamSet& params, const LensDistortion::LensModel& lens);

}  // namespace ParamRules

// Millimetres per inch, and its inverse as the conversions use it.
constexpr double kMillimetresPerInch = 25.4;
constexpr double kInchesPerMillimetre = 0.03937007874015748;

}  // namespace Vantage
}  // namespace Halden
