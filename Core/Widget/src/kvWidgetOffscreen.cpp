#include "kvWidgetOffscreen.h"

#include <GL/glew.h>

#include "kvGLContext.h"
#include "kvWidgetManager.h"

namespace Halden::Widget {

std::array<std::uint8_t, 4> OffscreenImage::at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)) *
                          4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

void unpremultiply(std::vector<std::uint8_t>& rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        if (a == 0) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            unsigned v = rgba[i + c] * 255u / a;
            rgba[i + c] = static_cast<std::uint8_t>(v > 255u ? 255u : v);
        }
    }
}

std::unique_ptr<OffscreenTarget> OffscreenTarget::create(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    std::unique_ptr<OffscreenTarget> t(new OffscreenTarget);
    GLContextProvider* provider = glContextProvider();
    if (!provider) return nullptr;
    t->context_ = provider->create(width, height);
    if (!t->context_ || !t->context_->makeCurrent() || !provider->initExtensions(nullptr))
        return nullptr;
    t->width_ = width;
    t->height_ = height;
    glGenFramebuffersEXT(1, &t->framebuffer_);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, t->framebuffer_);
    glGenRenderbuffersEXT(1, &t->renderbuffer_);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, t->renderbuffer_);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, width, height);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                                 t->renderbuffer_);
    if (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT)
        return nullptr;
    return t;
}

OffscreenTarget::~OffscreenTarget() {
    if (context_ && context_->makeCurrent()) {
        if (renderbuffer_) glDeleteRenderbuffersEXT(1, &renderbuffer_);
        if (framebuffer_) glDeleteFramebuffersEXT(1, &framebuffer_);
    }
}

bool OffscreenTarget::begin(const Rgba& clear) {
    if (!context_->makeCurrent()) return false;
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer_);
    glViewport(0, 0, width_, height_);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width_, 0, height_, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_BLEND);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
}

OffscreenImage OffscreenTarget::read() const {
    OffscreenImage image;
    image.width = width_;
    image.height = height_;
    image.rgba.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
    // Another target may have been drawn into since begin.
    if (!context_->isCurrent() && !context_->makeCurrent()) return OffscreenImage();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer_);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    unpremultiply(image.rgba);
    return image;
}

OffscreenImage OffscreenTarget::render(Manager& manager, const Rgba& clear) {
    if (!begin(clear)) return OffscreenImage();
    manager.draw();
    return read();
}

}  // namespace Halden::Widget
