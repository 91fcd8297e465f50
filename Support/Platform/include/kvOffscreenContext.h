// An off-screen OpenGL context (compatibility profile) over EGL, in place of the
// desktop's off-screen contexts. The context has no window: callers render into
// their own framebuffer object and read the pixels back. The widgets and the
// effect reach these contexts through the provider below, handed to them with
// Widget::setGLContextProvider.
#pragma once

#include <memory>
#include <string>

#include "kvGLContext.h"

namespace Halden::Platform {

class OffscreenContext : public Widget::GLContext {
public:
    // Null when no context can be made (no EGL display, no desktop GL, no config).
    // width and height size the fallback pbuffer on drivers without surfaceless
    // contexts; they do not limit the caller's framebuffer objects.
    static std::unique_ptr<OffscreenContext> create(int width = 1, int height = 1);
    // For tests of the callers' failure paths: the next create answers null.
    static void failNextCreate();
    ~OffscreenContext() override;
    OffscreenContext(const OffscreenContext&) = delete;
    OffscreenContext& operator=(const OffscreenContext&) = delete;

    // Makes the context current on the calling thread; false on error.
    bool makeCurrent() override;
    bool isCurrent() const override;
    // Leaves the calling thread with no current context.
    static void releaseCurrent();
    // The context current on the calling thread, if it is one of ours.
    static OffscreenContext* current();

    // Initialises the extension loader on the current context. The loader's
    // "no GLX display" answer is not a failure: the entry points come from the
    // EGL context all the same. True when the framebuffer-object extension is there.
    static bool initExtensions(std::string* error = nullptr);

private:
    OffscreenContext() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// These contexts as the widgets' provider: one for the process.
Widget::GLContextProvider& offscreenContexts();

}  // namespace Halden::Platform
