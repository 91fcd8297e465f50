// The choice controls decoded: the one place a choice is known by its number.

#include "kvVantageChoices.h"

#include <string>

#include "kvParamSet.h"

namespace Halden {
namespace Vantage {

namespace {

// A choice control's value as its enum; a value the control does not offer
// gives the control's default.
template <class E>
E choice(std::int32_t value, int count, E fallback) {
    return value >= 0 && value < count ? E(value) : fallback;
}

}  // namespace

Choices::Choices(Param::ParamSet& params) : params(params), atFrame(false), frame(0.0) {}

Choices::Choices(Param::ParamSet& params, double frame)
    : params(params), atFrame(true), frame(frame) {}

std::int32_t Choices::read(const char* name) const {
    return atFrame ? params.getIntParam(name, frame) : params.getIntParam(name);
}

AnalysisRange Choices::analysisRange() const {
    return choice(read("analysisRange"), 2, AnalysisRange::eSourceClip);
}

DisplayType Choices::display() const {
    return choice(read("displayType"), 3, DisplayType::eTracks);
}

ViewMode Choices::view() const {
    return choice(read("toggle2D3DSelect"), 2, ViewMode::e2D);
}

FilmBackUnits Choices::filmBackUnits() const {
    return choice(read("filmBackUnits"), 2, FilmBackUnits::eMillimetres);
}

LensShape Choices::lensShape() const {
    return choice(read("lensType"), 2, LensShape::eSpherical);
}

MultiView::TrackValidation Choices::trackValidation() const {
    return choice(read("trackValidation"), 3, MultiView::TrackValidation::eFreeCamera);
}

MultiView::FocalLengthType Choices::focalLength() const {
    return choice(read("focalLengthType"), 5, MultiView::FocalLengthType::eUnknownConstant);
}

MultiView::CameraMotion Choices::cameraMotion() const {
    return choice(read("cameraMotion"), 2, MultiView::CameraMotion::eFree);
}

MultiView::Accuracy Choices::accuracy() const {
    return choice(read("accuracyType"), 3, MultiView::Accuracy::eLow);
}

MultiView::LensType Choices::lens() const {
    return choice(read("lensDistortionType"), 4, MultiView::LensType::eNone);
}

}  // namespace Vantage
}  // namespace Halden
