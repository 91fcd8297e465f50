#ifndef KV_TEST_CLIPS_H
#define KV_TEST_CLIPS_H

#include <string>

#include "kvClipRenderer.h"
#include "kvClipWriter.h"

// Small rendered clips for the tests of the tracking and solving layers:
// 30 frames at 480 x 270 (a few hundred milliseconds to render and write).

namespace Halden {
namespace ClipRender {

enum class TestClip {
    eFree,    // dolly and pan, 35 mm
    eTripod,  // rotation only about a fixed centre, 35 mm
    eZoom     // dolly while zooming from 24 to 48 mm
};

ClipSettings testClipSettings(TestClip kind);

// Renders the clip into folder (made when missing) and returns its files;
// the true cameras are in the JSON file and, in memory, in
// ClipRenderer(testClipSettings(kind)).cameras().
ClipFiles renderTestClip(const std::string& folder, TestClip kind,
                         ImageFormat format = ImageFormat::ePng8);

}  // namespace ClipRender
}  // namespace Halden

#endif
