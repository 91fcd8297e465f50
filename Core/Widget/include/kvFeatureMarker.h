#pragma once

#include <string>
#include <vector>

#include "kvWidget.h"

namespace Halden::Widget {

// The overlay marker of one tracked feature: a diagonal cross, optionally with
// the track's trail, discs for ground-plane and verified tracks, selection and
// hover colours, and its statistics as a tooltip. Positions are in the
// coordinates the effect places features in and are mapped through the view.
class Feature : public Widget {
public:
    Feature(const std::string& name, const std::string& text);
    ~Feature() override;

    void setText(const std::string& text) { text_ = text; }
    const std::string& text() const { return text_; }
    // Empties the trail; the bounds stay as the trail made them.
    void setPosition(GmVec2 p);
    GmVec2 position() const { return position_; }
    // Also makes the bounds around the position and every trail point.
    void setTrail(const std::vector<GmVec2>& points);
    const std::vector<GmVec2>& trail() const { return trail_; }
    const GmBox2& bounds() const { return bounds_; }
    void setGroundPlane(bool on) { groundPlane_ = on; }
    bool groundPlane() const { return groundPlane_; }

    void setTrackError(float v) { trackError_ = v; }
    float trackError() const { return trackError_; }
    void setFrameError(float v) { frameError_ = v; }
    float frameError() const { return frameError_; }
    void setSolveError(float v) { solveError_ = v; }
    float solveError() const { return solveError_; }
    void setTrackDistance(float v) { trackDistance_ = v; }
    float trackDistance() const { return trackDistance_; }
    void setDistanceMeasure(float v) { distanceMeasure_ = v; }
    float distanceMeasure() const { return distanceMeasure_; }
    void setHasTrackError(bool v) { hasTrackError_ = v; }
    bool hasTrackError() const { return hasTrackError_; }
    void setHasFrameError(bool v) { hasFrameError_ = v; }
    bool hasFrameError() const { return hasFrameError_; }
    void setHasSolveError(bool v) { hasSolveError_ = v; }
    bool hasSolveError() const { return hasSolveError_; }
    void setHasTrackDistance(bool v) { hasTrackDistance_ = v; }
    bool hasTrackDistance() const { return hasTrackDistance_; }
    void setHasDistanceMeasure(bool v) { hasDistanceMeasure_ = v; }
    bool hasDistanceMeasure() const { return hasDistanceMeasure_; }
    void setToggled(bool v) { toggled_ = v; }
    bool isToggled() const { return toggled_; }

    // Half the cross's size in buffer pixels.
    float markerSize() const;
    // One pass of the marker at q (buffer pixels).
    void drawMarker(GmVec2 q, bool shadow);
    // The cross's colour for that pass (first rule that applies).
    void setMarkerColour(bool shadow) const;
    Rgba markerColour(bool shadow) const;

    GmVec2 tooltipPosition(KvFont* font) override;
    int32_t hitTest(GmVec2 point, GmVec2 tolerance) override;
    void reset() override { hitFlags = 0; }
    void penDown(GmVec2 point) override;
    void draw() override;

    bool dimmed = false;
    bool pointOnly = false;
    bool verified = false;
    bool lineSelectable = false;
    bool selected = false;
    // 3 after a hit test that hit the marker.
    uint32_t hitFlags = 0;
    GmVec2 pressPosition;
    GmVec2 drawnPosition;

private:
    std::string text_;
    GmVec2 position_;
    bool groundPlane_ = false;
    float trackError_ = 0, frameError_ = 0, solveError_ = 0, trackDistance_ = 0,
          distanceMeasure_ = 0;
    bool hasTrackError_ = false, hasFrameError_ = false, hasSolveError_ = false,
         hasTrackDistance_ = false, hasDistanceMeasure_ = false;
    bool toggled_ = false;
    std::vector<GmVec2> trail_;
    GmBox2 bounds_;
};

}  // namespace Halden::Widget
