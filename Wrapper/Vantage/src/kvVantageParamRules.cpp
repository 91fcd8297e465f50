/*
 * Keeps dependent parameters consistent: which lens, focal length and range controls are enabled,
 * and how the film back sizes follow the chosen unit. The functions work directly on the ParamSet
 * they are given and keep no state between calls, so a result depends on the parameter values at
 * that moment. The film back is held twice, as a shown size and as a millimetre copy:
 * filmBackSizeChanged fills the copy from the shown size, and filmBackUnitsChanged rebuilds the
 * shown size from the copy. readLensModel and writeLensParams carry the lens between the
 * parameters and a LensModel.
 */
#include "kvVantageParamRules.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "kvParamSet.h"
#include "kvVantageChoices.h"

namespace Halden {
namespace Vantage {
namespace ParamRules {

namespace {

bool lensOn(Param::ParamSet& params) {
    return MultiView::SolveOptions::lensGiven(Choices(params).lens());
}

bool anamorphicLens(Param::ParamSet& params) {
    return Choices(params).lensShape() == LensShape::eAnamorphic;
}

bool inInches(Param::ParamSet& params) {
    return Choices(params).filmBackUnits() == FilmBackUnits::eInches;
}

// names must end with nullptr, because the loop has no other way to find the end of the list.
void enableAll(Param::ParamSet& params, const char* const* names, bool enabled) {
    for (; *names; ++names) params.setEnabled(*names, enabled);
}

const char* const kSphericalLensParams[] = {"lensType",          "distortion1",       "distortion2",
                                            "distortionCentreX", "distortionCentreY", nullptr};
const char* const kAnamorphicLensParams[] = {"anamorphicSqueeze", "asymmetricDistortionX",
                                             "asymmetricDistortionY", nullptr};

// Makes the two checkboxes exclusive: each can be used only while the other is unticked. With
// undistort ticked, redistort is greyed out and undistort itself stays available, so the user can
// still untick it.
void enableUndistortPair(Param::ParamSet& params, bool on) {
    params.setEnabled("undistort", on && !params.getBoolParam("redistort"));
    params.setEnabled("redistort", on && !params.getBoolParam("undistort"));
}

// Writes value x factor at every keyframe of name, at the key's own frame,
// so that the animation keeps its keys; the count is read again per key.
void scaleDoubleParam(Param::ParamSet& params, const std::string& name, double factor) {
    if (!params.isAnimated(name)) {
        params.setDoubleParam(name, params.getDoubleParam(name) * factor);
        return;
    }
    for (std::int32_t i = 0; i < params.getNumKeys(name); ++i) {
        const double frame = params.getKeyTime(name, i);
        const double value = params.getDoubleParam(name, frame);
        // The value was read at this key's frame, so the write is directed to the same frame
        // before it is made.
        params.setNextKeyTime(name, frame);
        params.setDoubleParam(name, value * factor);
    }
}

}  // namespace

void enableAnalysisRange(Param::ParamSet& params) {
    const bool specified = Choices(params).analysisRange() == AnalysisRange::eSpecified;
    params.setEnabled("analysisStart", specified);
    params.setEnabled("analysisStop", specified);
}

void enableFocalLength(Param::ParamSet& params) {
    // A temporary SolveOptions with just its focal choice filled in, so that focalGiven decides
    // here by the same rule as for a real solve.
    MultiView::SolveOptions focal;
    focal.focal = Choices(params).focalLength();
    params.setEnabled("knownFocalLength", focal.focalGiven());
}

void enableReferenceFrame(Param::ParamSet& params) {
    params.setEnabled("rootKeyframe", params.getBoolParam("setRootframe"));
}

void enableLensParams(Param::ParamSet& params) {
    const bool on = lensOn(params);
    enableAll(params, kAnamorphicLensParams, on);
    enableAll(params, kSphericalLensParams, on);
    enableUndistortPair(params, on);
    // This call settles the state of the anamorphic controls, so it has to come after the one that
    // enables them for any lens. The result equals that of updateLensParamStates.
    enableAll(params, kAnamorphicLensParams, on && anamorphicLens(params));
}

void enableAnamorphicLensParams(Param::ParamSet& params) {
    // The distortion type is read only for an anamorphic lens.
    const bool anamorphic = anamorphicLens(params) && lensOn(params);
    enableAll(params, kAnamorphicLensParams, anamorphic);
}

void updateLensParamStates(Param::ParamSet& params) {
    const bool on = lensOn(params);
    enableAll(params, kSphericalLensParams, on);
    enableUndistortPair(params, on);
    enableAll(params, kAnamorphicLensParams, on && anamorphicLens(params));
}

void undistortChanged(Param::ParamSet& params) {
    // Only the other checkbox is touched; the one that was just changed keeps its enabled state.
    params.setEnabled("redistort", !params.getBoolParam("undistort"));
}

void redistortChanged(Param::ParamSet& params) {
    params.setEnabled("undistort", !params.getBoolParam("redistort"));
}

void filmBackUnitsChanged(Param::ParamSet& params) {
    // Which unit the visible film back was in: the nearer of the two values
    // the millimetre copy gives. Compared without dividing, so a zero copy
    // cannot produce a non-finite ratio.
    const double shownX = params.getDoubleParam("filmBackSizeX");
    const double mmX = params.getDoubleParam("filmBackSizeXInMM");
    const bool wasInches = std::fabs(shownX - mmX * kInchesPerMillimetre) < std::fabs(shownX - mmX);

    const bool inches = inInches(params);
    const double scale = inches ? kInchesPerMillimetre : 1.0;
    // The shown sizes are rebuilt from the millimetre copy rather than converted from the previous
    // shown value, so switching units back and forth does not pile up rounding.
    params.setDoubleParam("filmBackSizeX", mmX * scale);
    params.setDoubleParam("filmBackSizeY", params.getDoubleParam("filmBackSizeYInMM") * scale);

    // The focal length has no millimetre copy and is scaled in place. Scaling it when the unit did
    // not really change would corrupt it, for example on a second call with the same unit.
    if (inches == wasInches) return;
    scaleDoubleParam(params, "knownFocalLength",
                     inches ? kInchesPerMillimetre : kMillimetresPerInch);
}

void filmBackSizeChanged(Param::ParamSet& params, int axis) {
    // Axis 0 is X; any other value means Y.
    const char* shown = axis == 0 ? "filmBackSizeX" : "filmBackSizeY";
    const char* copy = axis == 0 ? "filmBackSizeXInMM" : "filmBackSizeYInMM";
    // The copy is in millimetres whatever unit is shown: 2 inches are stored as 50.8, while 50.8
    // shown in millimetres is stored unchanged.
    const double factor = inInches(params) ? kMillimetresPerInch : 1.0;
    params.setDoubleParam(copy, params.getDoubleParam(shown) * factor);
}

LensDistortion::LensModel readLensModel(Param::ParamSet& params) {
    LensDistortion::LensModel lens(1);
    lens.setCoefficient(0, float(params.getDoubleParam("distortion1")));
    lens.setCoefficient(1, float(params.getDoubleParam("distortion2")));
    lens.centreX = float(params.getDoubleParam("distortionCentreX"));
    lens.centreY = float(params.getDoubleParam("distortionCentreY"));
    lens.anamorphic = anamorphicLens(params);
    // For a spherical lens the squeeze and the asymmetric terms are not read and keep the values
    // LensModel was constructed with, so leftovers in the greyed-out controls have no effect.
    if (lens.anamorphic) {
        lens.squeeze = float(params.getDoubleParam("anamorphicSqueeze"));
        lens.asymmetricX = float(params.getDoubleParam("asymmetricDistortionX"));
        lens.asymmetricY = float(params.getDoubleParam("asymmetricDistortionY"));
    }
    return lens;
}

void writeLensParams(Param::ParamSet& params, const LensDistortion::LensModel& lens) {
    params.setDoubleParam("distortion1", lens.coefficient(0));
    params.setDoubleParam("distortion2", lens.coefficient(1));
    params.setDoubleParam("distortionCentreX", lens.centreX);
    params.setDoubleParam("distortionCentreY", lens.centreY);
    params.setIntParam(
        "lensType", std::int32_t(lens.anamorphic ? LensShape::eAnamorphic : LensShape::eSpherical));
    // A spherical lens is written with a neutral squeeze of 1, whatever the model holds; the
    // asymmetric terms are written as they are.
    params.setDoubleParam("anamorphicSqueeze", lens.anamorphic ? double(lens.squeeze) : 1.0);
    params.setDoubleParam("asymmetricDistortionX", lens.asymmetricX);
    params.setDoubleParam("asymmetricDistortionY", lens.asymmetricY);
}

}  // namespace ParamRules
}  // namespace Vantage
}  // namespace Halden
