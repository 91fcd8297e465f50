#pragma once

#include <string>

#include "kvTextLabel.h"

namespace Halden::Widget {

// The "Vantage Menu" button in the overlay's bottom-left corner. It only
// records that it is pressed and where the menu should open; its owner opens
// the menu. It marks its area opaque in the buffer's alpha so the blit shows it.
class ContextMenuButton : public TextLabel {
public:
    explicit ContextMenuButton(const std::string& name);
    ~ContextMenuButton() override;

    GmVec2 tooltipPosition(KvFont* font) override;
    // The face with its border included; the tolerance is not used.
    int32_t hitTest(GmVec2 point, GmVec2 tolerance) override;
    void reset() override;
    void penDown(GmVec2 point) override;
    void penUp(GmVec2 point) override;
    void draw() override;

    float faceWidth = 140.0f;
    float faceHeight = 18.0f;
    float faceBottom = 0.0f;
    float faceRight = 100.0f;
    bool pressed = false;
    GmVec2 lastViewport = GmVec2(-1.0f, -1.0f);
    GmVec2 menuAnchor;
    GmVec2 hitPoint;
};

}  // namespace Halden::Widget
