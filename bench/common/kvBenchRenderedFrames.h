#ifndef KV_BENCH_RENDERED_FRAMES_H
#define KV_BENCH_RENDERED_FRAMES_H

// Consecutive frames of the rendered free clip as cameras of a scene,
// prepared as the clip loop prepares them: what the tracking benchmarks
// measure on.

#include <vector>

#include "kvClipRenderer.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"

namespace Halden::Bench {

// Frames 0 .. count - 1 of the 960 x 540 free clip into cameras[0 .. count).
inline void renderedCameras(MultiView::Scene& scene, int count, MultiView::Camera** cameras) {
    Halden::ClipRender::ClipSettings settings;
    settings.width = 960;
    settings.height = 540;
    const Halden::ClipRender::ClipRenderer renderer(settings);
    for (int k = 0; k < count; ++k) {
        std::vector<float> rgb;
        renderer.renderFrame(k, rgb);
        KvTexture<PixelSingleF> grey(settings.width, settings.height);
        grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        const float* p = rgb.data();
        for (int j = 0; j < settings.height; ++j)
            for (int i = 0; i < settings.width; ++i, p += 3)
                grey.texel(i, j).value() = (0.2989f * p[0] + 0.5866f * p[1]) + 0.1144f * p[2];
        cameras[k] = scene.addCamera(0, KvRectI(0, 0, settings.width - 1, settings.height - 1),
                                     double(k), 1.0f, 1.0f);
        cameras[k]->prepareImages(grey, false, 1.0f);
    }
}

}  // namespace Halden::Bench

#endif
