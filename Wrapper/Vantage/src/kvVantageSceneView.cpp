/*
 * Draws the scene's points as seen through the composition's camera into an off-screen OpenGL
 * context and copies the picture into the host's output image. The render method looks for the
 * camera first, then clears, draws the ground grid, the point cloud and a small axis gizmo, reads
 * the pixels back as 8-bit BGRA and converts them to the output's pixel type. The drawing helpers
 * issue immediate-mode calls, so they need that context current and the camera matrices set up
 * around them, and they leave the matrix stacks as they found them. Without a camera nothing is
 * drawn and the effect goes back to 2D mode.
 */
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kvCamera.h"
#include "kvException.h"
#include "kvFunctor.h"
#include "kvPixelFunctor.h"
#include "kvVantageEffect.h"
#include "kvVantageGLView.h"
#include "kvVantageOffscreenGL.h"
#include "kvVantageWidget.h"
#include "kvWrapperAESpecific.h"
#include "kvWrapperHost.h"

namespace Halden {
namespace Vantage {

namespace {

const char* const kFile = "Wrapper/Vantage/src/kvVantageSceneView";

const char* const kNeedCamera =
    "You need a 3D view before switching to 3D mode. Create scene first. Alternatively, add a "
    "camera, or any 3D object, to your composition. If you've chosen to add a 3D object, set "
    "the view mode to anything other than Active Camera.";

// The read-back bytes into the output's pixel type.
template <class P>
struct ReadBackConversion {
    typedef PixelFunctor::SensibleCopy Op;
};
// Only the 8-bit output has its own copy operation; the 16-bit and float outputs use the general
// one above.
template <>
struct ReadBackConversion<PixelARGB8> {
    typedef CopyRGBA Op;
};

// The camera of the composition at frame, moved out of its parent layer when
// that layer's matrix can be read. False without a camera.
bool activeCamera(Wrapper::AESpecificI* specific, double frame, Camera3D& camera) {
    std::string name;
    if (!specific || !specific->getLayerTransform(name, camera, frame)) return false;
    const std::string parent = specific->getLayerParent(name);
    if (parent.empty()) return true;
    GmMatrix44 matrix;
    // A parent whose matrix cannot be read is no failure: the camera is then used as the host gave
    // it.
    if (specific->getLayerMatrix(parent, matrix, frame)) {
        matrix.inverse();
        GmMatrix44::multiply(camera.matrix, matrix, camera.matrix);
    }
    return true;
}

void drawGizmo(const RenderCamera& view, int width, int height, int s, float ry) {
    // Only the rotation of the view is kept, so the axes turn with the camera but stay put when it
    // moves.
    GmMatrix44 rotation = view.matrix;
    rotation[12] = rotation[13] = rotation[14] = 0.0f;
    rotation[15] = 1.0f;
    // The render scale cancels out: height 1080 at ry 1 and height 540 at ry 0.5 both give about
    // 0.00185.
    const float k = 2.0f * ry / float(height);
    GmMatrix44 scaled =
        GmMatrix44::multiply(GmMatrix44(k, 0, 0, 0, 0, k, 0, 0, 0, 0, k, 0, 0, 0, 0, 1), rotation);
    // Element 0 must be divided before element 5 is overwritten, as it keeps the ratio of the two
    // scales. Clearing element 11 removes the perspective divide by depth, so an axis pointing at
    // the viewer is not enlarged.
    GmMatrix44 flat = view.projection;
    flat[0] = flat[0] / flat[5];
    flat[5] = 1.0f;
    flat[10] = flat[11] = 0.0f;
    flat[12] = flat[13] = flat[14] = 0.0f;
    flat[15] = 1.0f;

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glMultMatrixf(scaled.e);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMultMatrixf(flat.e);
    // The same y flip as the grid and the points get, so the gizmo agrees with them.
    glScalef(1.0f, -1.0f, 1.0f);
    // The viewport is not restored here, so the gizmo has to be the last thing drawn.
    glViewport(0, 0, width / 6, height / 6);
    glPushAttrib(GL_CURRENT_BIT | GL_LINE_BIT);
    glEnable(GL_LINE_SMOOTH);
    glLineWidth(float(s) * 0.5f);
    glBegin(GL_LINES);
    glColor4f(1.0f, 0.0f, 0.0f, 1.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.66f, 0.0f, 0.0f);
    glColor4f(0.0f, 1.0f, 0.0f, 1.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 0.66f, 0.0f);
    glColor4f(0.0f, 0.0f, 1.0f, 1.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.66f);
    glEnd();
    glPopAttrib();
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

}  // namespace

const char* needCameraMessage() {
    return kNeedCamera;
}

// Line widths and point sizes grow with the image: a height of 1080 gives 7. Heights below 432 all
// give 2, which keeps grid lines at least one pixel wide.
int sceneViewSizeFactor(int height) {
    return std::max(2, height / 144);
}

// The argument only selects the pixel type; its value is not read.
template <class P>
void VantageEffect::renderSceneView(const P&) {
    KvTexture<P> output;
    Wrapper::HostI* host = getHost();
    if (!host || !(producedPlanes & Wrapper::ePlaneMain) ||
        !host->fetchOutputImage(output, Wrapper::ePlaneMain))
        throw Exceptions::Wrapper::FetchOutputImageFailed("unknown()", kFile, __LINE__);

    const int width = output.x.size;
    const int height = output.y.size;
    // The picture is 8 bits per channel whatever the output's depth, so the deeper outputs gain no
    // precision from it.
    KvTextureBGRA8 readBack(width, height);
    readBack.allocate();  // OutOfMemory "Image allocation" when too large

    const double frame = getCurrentFrame();
    Camera3D camera;
    if (!activeCamera(host->getAESpecific(), frame, camera)) {
        // Nothing is drawn: the output stays as the host delivered it.
        analysisState = 0;
        if (!usesParamStorage()) sendMessage(needCameraMessage(), 2, std::string());
        setIntParam("toggle2D3DSelect", std::int32_t(ViewMode::e2D));
        return;
    }

    {
        // The context lives only in this block and is handed the memory of readBack, which is
        // declared outside and so outlives it.
        int stride = int(readBack.rowBytes);
        void* buffer = readBack.pixels;
        OffscreenGLContext context(width, height, 32, stride, buffer);
        // Never a silent success: an output left as delivered would look
        // like a rendered frame.
        if (!context.makeCurrent())
            throw Exceptions::Wrapper::HostInadequate("unknown()", kFile, __LINE__,
                                                      "OpenGL off-screen context");

        GLfloat clear[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // The previous clear colour is put back at once, since glClear has already used the black.
        glClearColor(clear[0], clear[1], clear[2], clear[3]);

        beginGLView(width, height);
        const RenderCamera view(camera);
        const int s = sceneViewSizeFactor(height);
        glMatrixMode(GL_MODELVIEW);
        // Both matrices are pushed before the camera is applied, because the gizmo must start from
        // the plain view that beginGLView leaves, without the camera's position.
        glPushMatrix();
        glMultMatrixf(view.matrix.e);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glMultMatrixf(view.projection.e);
        glScalef(1.0f, -1.0f, 1.0f);
        glMatrixMode(GL_MODELVIEW);
        drawGroundGrid(s);
        const GmVec2 scale = host->getRenderScale();
        // Dividing by the render scale gives the full-resolution size: 960 pixels at scale 0.5
        // count as 1920.
        drawPointCloud(s, float(width) / scale.x, float(height) / scale.y);
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();

        drawGizmo(view, width, height, s, host->getRenderScale().y);

        glFlush();
        glFinish();
        // The grid, the cloud and the gizmo each pop what they push, so this pop takes the
        // attribute group left by the set-up before them.
        glPopAttrib();

        // With these settings GL writes rows of width * 4 bytes back to back, so readBack's rows
        // must have no padding.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, readBack.pixels);
    }

    typedef typename ReadBackConversion<P>::Op Op;
    Op op;
    Processor::Functor2<PixelBGRA8, P, Op> convert(op);
    convert.process(readBack, output);
}

// The template's body is in this source file, so other files can link only against the pixel types
// listed here.
template void VantageEffect::renderSceneView<PixelARGB8>(const PixelARGB8&);
template void VantageEffect::renderSceneView<PixelARGB16>(const PixelARGB16&);
template void VantageEffect::renderSceneView<PixelARGBF>(const PixelARGBF&);

// ---- What the 3D view draws ----------------------------------------------------------

std::vector<float> groundGridLines(float e, float d) {
    // For e 100 and d 10 the values run -100, -90 up to 90, with no line at +100. The step d must
    // be above 0 or the loop does not end.
    std::vector<float> lines;
    // Accumulated in single precision: the finest grid gets a 21st line.
    for (float v = -e; v < e; v += d) lines.push_back(v);
    return lines;
}

void VantageEffect::drawGroundGrid(int s) {
    glPushAttrib(GL_CURRENT_BIT | GL_LINE_BIT);
    glEnable(GL_LINE_SMOOTH);
    glLineWidth(float(s) * 0.5f);
    glColor4f(1.0f, 1.0f, 1.0f, 0.25f);
    const float grids[4][2] = {{100.0f, 10.0f}, {10.0f, 1.0f}, {1.0f, 0.1f}, {0.1f, 0.01f}};
    glBegin(GL_LINES);
    for (const auto& grid : grids) {
        const float e = grid[0];
        // Each value serves twice, for a line along z and one along x, all in the plane y = 0.
        for (const float v : groundGridLines(e, grid[1])) {
            glVertex3f(v, 0.0f, -e);
            glVertex3f(v, 0.0f, e);
            glVertex3f(-e, 0.0f, v);
            glVertex3f(e, 0.0f, v);
        }
    }
    glEnd();
    glPopAttrib();
}

void VantageEffect::drawPointCloud(int s, float width, float height) {
    float parent[16];
    GmMatrix44 m;
    if (getSceneParentTransform(parent))
        for (int i = 0; i < 16; ++i) m[i] = parent[i];
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glMultMatrixf(m.e);

    // The selected points come from the stored feature records when parameters hold the data, and
    // from the overlay widget otherwise.
    std::vector<int> ids;
    if (usesParamStorage()) {
        refreshRenderFeatures();
        for (const Render3DFeatureData& record : renderFeatures.features)
            if (record.selected) ids.push_back(record.id);
    } else {
        // The overlay widget shares this instance: its selection, brought to
        // the current frame.
        VantageWidget::refreshOverlay(overlayWidget);
        std::vector<std::int32_t> selection;
        VantageWidget::collectSelectedIndices(selection, overlayWidget);
        ids.assign(selection.begin(), selection.end());
    }
    std::vector<GmVec3> selected, ground;
    getSelectedPoints(selected, ids, 0, int(std::trunc(getCurrentFrame())));
    getGroundPlanePoints(ground);

    glPushAttrib(GL_CURRENT_BIT | GL_POINT_BIT);
    glDisable(GL_POINT_SMOOTH);
    glPointSize(float(s));
    std::vector<PointCloudRecord> cloud;
    getPointCloud(cloud, s, false, width, height);
    // glPointSize is not allowed between glBegin and glEnd, so each point with its own size needs
    // its own pair.
    for (const PointCloudRecord& r : cloud) {
        glPointSize(float(r.size));
        glBegin(GL_POINTS);
        glColor3f(r.red, r.green, r.blue);
        glVertex3f(r.position.x, r.position.y, r.position.z);
        glEnd();
    }
    // Integer arithmetic: s 7 gives 10 pixels and the smallest s, 2, gives 3.
    glPointSize(float(s * 3 / 2));
    glBegin(GL_POINTS);
    glColor3f(1.0f, 0.0f, 1.0f);
    for (const GmVec3& p : ground) glVertex3f(p.x, p.y, p.z);
    glColor3f(1.0f, 1.0f, 0.0f);
    for (const GmVec3& p : selected) glVertex3f(p.x, p.y, p.z);
    glEnd();
    glPopAttrib();
    glPopMatrix();
}

}  // namespace Vantage
}  // namespace Halden
