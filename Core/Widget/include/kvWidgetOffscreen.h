#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "kvWidgetSettings.h"

namespace Halden::Widget {

class GLContext;
class Manager;

// Pixels read back from a target, un-premultiplied by alpha: a colour byte
// becomes byte * 255 / alpha (clamped, truncated) where alpha is not 0.
// Row 0 is the bottom row (y up, as the widgets draw).
struct OffscreenImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    std::array<std::uint8_t, 4> at(int x, int y) const;
};

// A w x h off-screen GL target with the widgets' projection: one unit is one
// pixel, the origin at the bottom-left. Owns its own context and framebuffer.
class OffscreenTarget {
public:
    // Null when no GL context or framebuffer can be made (as when no context
    // provider is set).
    static std::unique_ptr<OffscreenTarget> create(int width, int height);
    ~OffscreenTarget();
    OffscreenTarget(const OffscreenTarget&) = delete;
    OffscreenTarget& operator=(const OffscreenTarget&) = delete;

    // Makes the target current with the viewport and projection set and the
    // pixels cleared to the colour; false when the context cannot be made current.
    bool begin(const Rgba& clear = {0.0f, 0.0f, 0.0f, 0.0f});
    // The target's pixels as they are now; empty when the context is lost.
    OffscreenImage read() const;
    // begin, the manager's draw, read.
    OffscreenImage render(Manager& manager, const Rgba& clear = {0.0f, 0.0f, 0.0f, 0.0f});

    int width() const { return width_; }
    int height() const { return height_; }

private:
    OffscreenTarget() = default;
    std::unique_ptr<GLContext> context_;
    unsigned framebuffer_ = 0;
    unsigned renderbuffer_ = 0;
    int width_ = 0;
    int height_ = 0;
};

// Un-premultiplies RGBA bytes in place.
void unpremultiply(std::vector<std::uint8_t>& rgba);

}  // namespace Halden::Widget
