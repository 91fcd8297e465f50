// The off-screen OpenGL contexts the widgets and the effect draw into, as an
// interface, so that neither depends on the platform layer: that layer makes
// the contexts, and whoever owns the platform hands its provider in once,
// before anything is drawn (the plug-in's entry function does; so do the
// programs that draw without it).
#pragma once

#include <memory>
#include <string>

namespace Halden::Widget {

class GLContext {
public:
    virtual ~GLContext() = default;
    // Makes the context current on the calling thread; false on error.
    virtual bool makeCurrent() = 0;
    virtual bool isCurrent() const = 0;
};

class GLContextProvider {
public:
    virtual ~GLContextProvider() = default;
    // Null when no context can be made. width and height size a fallback
    // surface where the platform needs one; they do not limit the caller's
    // framebuffer objects.
    virtual std::unique_ptr<GLContext> create(int width, int height) = 0;
    // The context current on the calling thread, if this provider made it.
    virtual GLContext* current() = 0;
    // Loads the extension entry points on the current context; true when the
    // framebuffer-object extension is there.
    virtual bool initExtensions(std::string* error) = 0;
    // Loads them on a context of its own, leaving the thread's current
    // context (the provider's or another) current afterwards.
    virtual bool loadExtensions() = 0;
};

// The provider the widgets and the effect use; null until one is set. The
// provider is not owned and must outlive every context it made.
void setGLContextProvider(GLContextProvider* provider);
GLContextProvider* glContextProvider();

}  // namespace Halden::Widget
