#include "kvVantageGLView.h"

#include <GL/gl.h>

namespace Halden {
namespace Vantage {

bool beginGLView(int width, int height) {
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // One pixel short in each direction, as the 3D view has always been drawn.
    glViewport(0, 0, width - 1, height - 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    return true;
}

}  // namespace Vantage
}  // namespace Halden
