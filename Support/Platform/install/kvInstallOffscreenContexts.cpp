// Linked into the test and benchmark programs that draw without the plug-in's
// entry function: they get the platform's off-screen contexts as it hands
// them in.
#include "kvGLContext.h"
#include "kvOffscreenContext.h"

namespace {

[[maybe_unused]] const bool installed = [] {
    Halden::Widget::setGLContextProvider(&Halden::Platform::offscreenContexts());
    return true;
}();

}  // namespace
