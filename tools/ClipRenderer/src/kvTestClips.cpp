/*
 * Makes small fixed clips of 480 x 270 pixels and 30 frames that differ only in their camera path
 * and zoom, and writes a chosen one to a folder through writeClip.
 */
#include "kvTestClips.h"

namespace Halden {
namespace ClipRender {

ClipSettings testClipSettings(TestClip kind) {
    // What is not set below keeps its ClipSettings default.
    ClipSettings s;
    s.width = 480;
    s.height = 270;
    s.frames = 30;
    switch (kind) {
        case TestClip::eFree:
            s.path = CameraPath::eFree;
            break;
        case TestClip::eTripod:
            s.path = CameraPath::eRotating;
            break;
        case TestClip::eZoom:
            s.path = CameraPath::eZoom;
            s.zoomStartMm = 24.0;
            s.zoomEndMm = 48.0;
            break;
    }
    return s;
}

ClipFiles renderTestClip(const std::string& folder, TestClip kind, ImageFormat format) {
    const ClipRenderer renderer(testClipSettings(kind));
    return writeClip(renderer, folder, format);
}

}  // namespace ClipRender
}  // namespace Halden
