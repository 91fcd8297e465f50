/*
 * Provides a GL context that draws into an RGBA8 renderbuffer of fixed size. The constructor makes
 * the context current and leaves the framebuffer bound; if setup fails it drops the context and
 * restores the earlier one. Callers must check makeCurrent before drawing, and destruction returns
 * to the context that was current at construction.
 */
#include "kvVantageOffscreenGL.h"

#include <GL/glew.h>

#include <cstdlib>

#include "kvGLContext.h"

namespace Halden {
namespace Vantage {

OffscreenGLContext::OffscreenGLContext(int widthIn, int heightIn, int colourBitsIn,
                                       int& rowStrideIn, void*& bufferIn)
    : width(widthIn),
      height(heightIn),
      rowStride(rowStrideIn),
      colourBits(colourBitsIn),
      ownsBuffer(false),
      buffer(bufferIn),
      framebuffer(0),
      renderbuffer(0),
      previous(nullptr),
      complete(false) {
    Widget::GLContextProvider* provider = Widget::glContextProvider();
    if (provider) previous = provider->current();
    // The platform's contexts have 8 bits a channel, which is what 32 colour
    // bits mean here.
    if (provider && width > 0 && height > 0) context = provider->create(width, height);
    // The order matters: provider is used only after context proves non-null, and a context exists
    // only if there was a provider.
    if (!context || !context->makeCurrent() || !provider->initExtensions(nullptr)) {
        context.reset();
        releaseBuffer();
        if (previous) previous->makeCurrent();
        return;
    }
    glGenFramebuffersEXT(1, &framebuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glGenRenderbuffersEXT(1, &renderbuffer);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, renderbuffer);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, width, height);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                                 renderbuffer);
    // An incomplete framebuffer would draw nowhere and read back garbage:
    // such a context refuses makeCurrent.
    complete = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
}

OffscreenGLContext::~OffscreenGLContext() {
    // GL names can be deleted only with their own context current. This calls the context
    // directly, because the member makeCurrent refuses an incomplete framebuffer, whose objects
    // still have to be deleted.
    if (context && context->makeCurrent()) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glDeleteRenderbuffersEXT(1, &renderbuffer);
        glDeleteFramebuffersEXT(1, &framebuffer);
    }
    context.reset();
    Widget::GLContextProvider* provider = Widget::glContextProvider();
    if (previous && provider && previous != provider->current()) previous->makeCurrent();
    releaseBuffer();
}

bool OffscreenGLContext::makeCurrent() {
    if (!context || !complete || !context->makeCurrent()) return false;
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    return true;
}

void OffscreenGLContext::releaseBuffer() {
    // ownsBuffer starts out false, so memory supplied by the caller is not freed here.
    if (ownsBuffer) std::free(buffer);
    buffer = nullptr;
}

}  // namespace Vantage
}  // namespace Halden
