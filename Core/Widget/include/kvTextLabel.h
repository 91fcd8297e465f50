#pragma once

#include <cstdint>
#include <string>

#include "kvWidget.h"

namespace Halden::Widget {

// One line of text in the built-in font, drawn in the current GL colour and
// clipped to the viewport: it never starts beyond the right or top edge and is
// shortened from the end, by whole characters, to end before the right edge.
class TextLabel : public Widget {
public:
    TextLabel(const std::string& text, uint32_t textFontSize);
    TextLabel(const std::string& name, const std::string& text, uint32_t textFontSize);
    ~TextLabel() override;

    // Fetched on first use and kept; null (and asked again later) when missing.
    KvFont* font();
    float textWidth();
    // The font size: the label's line height.
    float textHeight();
    void draw() override;
    // Where and what draw shows in a viewport of that size: false when the
    // label lies outside it (or has no font); shown is the longest prefix of
    // whole characters that ends before the right edge.
    bool placeText(GmVec2 viewport, GmVec2& at, std::string& shown);

    std::string text;
    // The baseline start, counted from the edges the two flags name.
    GmVec2 position;
    bool fromBottom = true;
    bool fromLeft = true;
    uint32_t textFontSize;

private:
    KvFont* font_ = nullptr;  // owned by the registry
};

}  // namespace Halden::Widget
