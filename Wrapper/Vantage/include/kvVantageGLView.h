#pragma once

#include <vector>

namespace Halden {
namespace Vantage {

// Prepares the current OpenGL context for drawing the 3D view of an output
// of width x height: every attribute is pushed (the caller pops them with
// glPopAttrib when it is done), all four colour channels are written,
// blending is source alpha over one minus source alpha, the viewport is
// (0, 0, width - 1, height - 1) and the model-view and projection matrices
// are identities, the projection matrix left current. Needs a current
// context; answers true.
bool beginGLView(int width, int height);

}  // namespace Vantage
}  // namespace Halden

namespace Halden {
namespace Vantage {

// The 3D view's line and point size factor: height / 144, at least 2.
int sceneViewSizeFactor(int height);
// Where the ground grid of half-extent e and spacing d draws its lines in
// each direction: from -e while below e, accumulated in single precision.
std::vector<float> groundGridLines(float e, float d);
// What the user is told when the composition has no camera for the 3D view.
const char* needCameraMessage();

}  // namespace Vantage
}  // namespace Halden
