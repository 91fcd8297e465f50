#pragma once

namespace Halden::Widget {

// What a widget manager asks of the window that shows it.
class HostI {
public:
    // The window should be drawn again.
    virtual void requestRedraw() = 0;
    // Three values of the window's view and whether they are valid.
    virtual bool getViewport(float out[3]) = 0;

protected:
    virtual ~HostI() = default;
};

}  // namespace Halden::Widget
