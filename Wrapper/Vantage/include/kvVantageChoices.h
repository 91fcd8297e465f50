#pragma once

#include <cstdint>

#include "kvClipPipeline.h"

namespace Halden {
namespace Param {
class ParamSet;
}

namespace Vantage {

// The effect's choices the clip records do not hold; each value is the
// index of the control's choice that names it.
enum class AnalysisRange { eSourceClip = 0, eSpecified = 1 };
enum class DisplayType { eTracks = 0, eTrackQuality = 1, ePointQuality = 2 };
enum class ViewMode { e2D = 0, e3D = 1 };
enum class FilmBackUnits { eMillimetres = 0, eInches = 1 };
enum class LensShape { eSpherical = 0, eAnamorphic = 1 };

// The choice controls as their enums, read at one frame (or at the set's
// current time): the one reader of a choice's number. A value the control
// does not offer reads as the control's default.
class Choices {
public:
    explicit Choices(Param::ParamSet& params);
    Choices(Param::ParamSet& params, double frame);

    AnalysisRange analysisRange() const;
    DisplayType display() const;
    ViewMode view() const;
    FilmBackUnits filmBackUnits() const;
    LensShape lensShape() const;
    MultiView::TrackValidation trackValidation() const;
    MultiView::FocalLengthType focalLength() const;
    MultiView::CameraMotion cameraMotion() const;
    MultiView::Accuracy accuracy() const;
    MultiView::LensType lens() const;

private:
    std::int32_t read(const char* name) const;

    Param::ParamSet& params;
    const bool atFrame;
    const double frame;
};

}  // namespace Vantage
}  // namespace Halden
