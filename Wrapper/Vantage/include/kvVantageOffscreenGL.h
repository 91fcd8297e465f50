#pragma once

#include <memory>

namespace Halden {
namespace Widget {
class GLContext;
}

namespace Vantage {

// A window-less OpenGL drawing target: a context with one framebuffer object
// whose only colour attachment is an RGBA8 renderbuffer of width x height.
// Construction leaves it current with the framebuffer bound; callers draw
// and read back with glReadPixels themselves. The names are the object's
// own, so two contexts may exist at once. The context that was current
// before construction is current again after destruction.
class OffscreenGLContext {
public:
    // rowStride and buffer describe the creator's client buffer; they are
    // only read and kept, never drawn into.
    OffscreenGLContext(int width, int height, int colourBits, int& rowStride, void*& buffer);
    ~OffscreenGLContext();
    OffscreenGLContext(const OffscreenGLContext&) = delete;
    OffscreenGLContext& operator=(const OffscreenGLContext&) = delete;

    // Makes the context current and binds the framebuffer. False, with no GL
    // call made, when the context could not be created (no provider is set,
    // or it made none) or its framebuffer is not complete.
    bool makeCurrent();
    // Frees the client buffer when owned (never, today) and forgets it.
    void releaseBuffer();

    int width;
    int height;
    int rowStride;
    int colourBits;
    bool ownsBuffer;
    void* buffer;
    unsigned framebuffer;
    unsigned renderbuffer;

private:
    std::unique_ptr<Widget::GLContext> context;
    Widget::GLContext* previous;
    bool complete;
};

}  // namespace Vantage
}  // namespace Halden
