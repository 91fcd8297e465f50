#ifndef KV_DETECTION_TEST_SUPPORT_H
#define KV_DETECTION_TEST_SUPPORT_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "kvFeature.h"
#include "kvGmVec.h"
#include "kvMultiViewCamera.h"
#include "kvTexture.h"

namespace DetectionTest {

using Halden::MultiView::Camera;
using Halden::MultiView::Feature;

// A grey frame of w x h pixels, every pixel `value`.
inline void fillTexture(KvTexture<Halden::PixelSingleF>& t, int w, int h, float value) {
    t.resize(w, h);
    t.allocate();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) t.texel(x, y).v[0] = value;
}

// A checkerboard of square side `side` whose edges lie on the pixel
// boundaries side * k + offset; dark 0.2, light 0.8.
inline void renderCheckerboard(KvTexture<Halden::PixelSingleF>& t, int w, int h, int side,
                               int offset) {
    fillTexture(t, w, h, 0.0f);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int cx = int(std::floor(double(x - offset) / side));
            const int cy = int(std::floor(double(y - offset) / side));
            t.texel(x, y).v[0] = ((cx + cy) & 1) ? 0.8f : 0.2f;
        }
    }
}

// A feature of the camera at a window position (listed by the camera).
inline Feature* addFeature(Camera* camera, float x, float y) {
    Feature* f = new Feature(camera);
    f->setPosition(GmVec2(x, y));
    camera->features.push_back(f);
    return f;
}

// A candidate (no camera) at a position with a score.
inline Feature* candidate(float x, float y, float score = 1.0f) {
    Feature* f = new Feature(nullptr, score);
    f->setPosition(GmVec2(x, y));
    return f;
}

}  // namespace DetectionTest

#endif
