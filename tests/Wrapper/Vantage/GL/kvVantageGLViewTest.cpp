/*
 * Checks that beginGLView replaces a deliberately different GL state with its own, and that a
 * single glPopAttrib by the caller restores the old one. A current offscreen context has to exist
 * before any GL call, so the test creates one first and releases it last.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>

#include "kvOffscreenContext.h"
#include "kvVantageGLView.h"

using Halden::Platform::OffscreenContext;

namespace {

// The matrix is 16 floats in a row, so its diagonal sits at 0, 5, 10 and 15, the multiples of 5.
bool isIdentity(GLenum which) {
    GLfloat m[16];
    glGetFloatv(which, m);
    for (int i = 0; i < 16; ++i)
        if (m[i] != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
    return true;
}

TEST(BeginGLView, SetsTheViewStateAndThePushedAttributesComeBack) {
    auto context = OffscreenContext::create(64, 32);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->makeCurrent());

    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glViewport(3, 4, 10, 10);
    glMatrixMode(GL_MODELVIEW);
    glTranslatef(1.0f, 2.0f, 3.0f);

    EXPECT_TRUE(Halden::Vantage::beginGLView(64, 32));
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], 0);
    // Width and height come out one less than the 64 x 32 passed in.
    EXPECT_EQ(viewport[2], 63);
    EXPECT_EQ(viewport[3], 31);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint source = 0, destination = 0;
    glGetIntegerv(GL_BLEND_SRC, &source);
    glGetIntegerv(GL_BLEND_DST, &destination);
    EXPECT_EQ(source, GL_SRC_ALPHA);
    EXPECT_EQ(destination, GL_ONE_MINUS_SRC_ALPHA);
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
    EXPECT_TRUE(isIdentity(GL_MODELVIEW_MATRIX));
    EXPECT_TRUE(isIdentity(GL_PROJECTION_MATRIX));
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_PROJECTION);

    // Blending, viewport and colour mask return with the pop; matrix contents are not part of the
    // attribute stack.
    glPopAttrib();
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 3);
    EXPECT_EQ(viewport[2], 10);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_FALSE(mask[1]);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    OffscreenContext::releaseCurrent();
}

}  // namespace
