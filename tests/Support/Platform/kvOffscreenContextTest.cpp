/*
 * Checks that offscreen OpenGL contexts can draw, read back and stay independent of one another.
 * Each drawing test creates a context, makes it current, loads the extension functions, and then
 * draws into a framebuffer object whose pixels it compares. The order matters, because OpenGL
 * calls act on whichever context is current on the thread. Objects are therefore deleted while
 * their own context is current, before it is released or destroyed.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include "kvOffscreenContext.h"

using Halden::Platform::OffscreenContext;

namespace {

// Plain names with no destructor: the caller deletes both while the context that made them is
// current.
struct Fbo {
    GLuint fb = 0, rb = 0;
};

// Needs a current context and loaded extensions, since GLEW reaches the EXT calls through function
// pointers. Both objects are left bound on return, and the clears, draws and reads in the tests
// rely on that.
Fbo makeFbo(int w, int h) {
    Fbo f;
    glGenFramebuffersEXT(1, &f.fb);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, f.fb);
    glGenRenderbuffersEXT(1, &f.rb);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, f.rb);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, w, h);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                                 f.rb);
    return f;
}

// BGRA bytes of the framebuffer's pixel (0, 0).
std::vector<uint8_t> readPixel() {
    std::vector<uint8_t> p(4);
    glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, p.data());
    return p;
}

}  // namespace

TEST(OffscreenContext, ClearsAndReadsBackThroughAFramebufferObject) {
    auto ctx = OffscreenContext::create(64, 32);
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(ctx->makeCurrent());
    EXPECT_TRUE(ctx->isCurrent());
    EXPECT_EQ(OffscreenContext::current(), ctx.get());
    std::string error;
    // GLEW looks its functions up through the current context, so this has to follow makeCurrent.
    ASSERT_TRUE(OffscreenContext::initExtensions(&error)) << error;
    Fbo f = makeFbo(64, 32);
    ASSERT_EQ(glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_EXT));
    glViewport(0, 0, 64, 32);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Immediate mode is there: compatibility profile.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit equals one pixel of the 64 x 32 buffer, so the quad below covers columns 32 to 63
    // and leaves the left half in the clear colour.
    glOrtho(0, 64, 0, 32, -1, 1);
    glColor4f(0, 0, 1, 1);
    glBegin(GL_QUADS);
    glVertex2f(32, 0);
    glVertex2f(64, 0);
    glVertex2f(64, 32);
    glVertex2f(32, 32);
    glEnd();
    glFinish();
    std::vector<uint8_t> row(64 * 4);
    glReadPixels(0, 0, 64, 1, GL_BGRA, GL_UNSIGNED_BYTE, row.data());
    // Bytes come back as B, G, R, A: the red clear reads 0, 0, 255, 255 at column 0, and the blue
    // quad reads 255, 0, 0, 255 at column 60.
    EXPECT_EQ((std::vector<uint8_t>(row.begin(), row.begin() + 4)),
              (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ((std::vector<uint8_t>(row.begin() + 60 * 4, row.begin() + 61 * 4)),
              (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteRenderbuffersEXT(1, &f.rb);
    glDeleteFramebuffersEXT(1, &f.fb);
    OffscreenContext::releaseCurrent();
    EXPECT_FALSE(ctx->isCurrent());
    EXPECT_EQ(OffscreenContext::current(), nullptr);
}

TEST(OffscreenContext, TwoContextsKeepTheirOwnState) {
    auto a = OffscreenContext::create(8, 8);
    auto b = OffscreenContext::create(8, 8);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->makeCurrent());
    // Loaded once, with a current; the calls made later under b go through the same function
    // pointers.
    ASSERT_TRUE(OffscreenContext::initExtensions());
    Fbo fa = makeFbo(8, 8);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    ASSERT_TRUE(b->makeCurrent());
    EXPECT_FALSE(a->isCurrent());
    Fbo fb = makeFbo(8, 8);
    glClearColor(0, 0, 1, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    // Blue comes first in BGRA, and an alpha of 0.5 is stored as 128, since 0.5 x 255 = 127.5
    // rounds up.
    EXPECT_EQ(readPixel(), (std::vector<uint8_t>{255, 0, 0, 128}));

    ASSERT_TRUE(a->makeCurrent());
    // a's framebuffer binding and clear colour survived b's work.
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    // Each context hands out its own names, so both framebuffers may have the same number. The
    // green pixel read next is what shows that this one is a's.
    EXPECT_EQ(static_cast<GLuint>(bound), fa.fb);
    EXPECT_EQ(readPixel(), (std::vector<uint8_t>{0, 255, 0, 255}));
    // Deleted before a is reset and while a is current; under b the same numbers could name b's
    // objects.
    glDeleteRenderbuffersEXT(1, &fa.rb);
    glDeleteFramebuffersEXT(1, &fa.fb);

    // Destroying a does not disturb b.
    a.reset();
    // a was still current when it was destroyed, so b has to be made current before its pixel can
    // be read.
    ASSERT_TRUE(b->makeCurrent());
    EXPECT_EQ(readPixel(), (std::vector<uint8_t>{255, 0, 0, 128}));
    glDeleteRenderbuffersEXT(1, &fb.rb);
    glDeleteFramebuffersEXT(1, &fb.fb);
    OffscreenContext::releaseCurrent();
}

// The first create uses the forced failure up, so the second succeeds and nothing carries over to
// later tests.
TEST(OffscreenContext, ForcedFailureRefusesOnlyTheNextCreation) {
    Halden::Platform::OffscreenContext::failNextCreate();
    EXPECT_EQ(Halden::Platform::OffscreenContext::create(8, 8), nullptr);
    EXPECT_NE(Halden::Platform::OffscreenContext::create(8, 8), nullptr);
}
