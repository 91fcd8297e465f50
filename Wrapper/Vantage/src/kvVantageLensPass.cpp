/*
 * Runs the undistort and redistort passes on one frame. Both start with lensSetup, which reads the
 * lens from the parameters and measures the source through lensPassGeometry; when it returns false
 * they leave the output untouched. Undistortion keeps one processor per pixel type behind a lock
 * so that its map can serve later frames, while redistortion builds a new Distorter on each call.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <tuple>

#include "kvLensDistortionProcessor.h"
#include "kvVantageEffect.h"
#include "kvVantageLensPass.h"
#include "kvWrapperClip.h"
#include "kvWrapperHost.h"

namespace Halden {
namespace Vantage {

namespace {

// The lens model and geometry of the current frame; false when there is
// nothing to do (an identity lens, or no connected source to measure).
bool lensSetup(VantageEffect& effect, LensDistortion::LensModel& lens,
               LensDistortion::ImageGeometry& geometry) {
    lens = effect.readLensModel();
    if (lens.isIdentity()) return false;
    // A squeeze value still held by the parameters must not act on a lens that is not anamorphic.
    if (!lens.anamorphic) lens.squeeze = 1.0f;

    auto_ref<Wrapper::Clip> source = effect.getClip("source", false);
    if (!source || !source->isConnected()) return false;
    const GmBox2 box = source->getRegionOfDefinition(-1, effect.getCurrentFrame());
    GmVec2 renderScale(1.0f, 1.0f);
    double aspect = 1.0;
    if (Wrapper::HostI* host = effect.getHost()) {
        renderScale = host->getRenderScale();
        aspect = host->getPixelAspectRatio();
    }
    geometry = lensPassGeometry(box, renderScale, aspect);
    return true;
}

const std::int32_t kIterationLimit = 50;

template <class P>
using Undistorter = LensDistortion::IterativeUndistorter<P, P>;

}  // namespace

struct VantageEffect::LensPassCache {
    // One pass at a time: the kept map is the undistorter's own.
    std::mutex lock;
    // One slot per pixel type, null until that depth is first undistorted. std::get picks the slot
    // by type, so the three types must differ.
    std::tuple<std::unique_ptr<Undistorter<PixelARGB8>>, std::unique_ptr<Undistorter<PixelARGB16>>,
               std::unique_ptr<Undistorter<PixelARGBF>>>
        undistorters;
};

// Worked example: a 1920 by 1080 box at scale 1 and aspect 2 gives f = 0.5, x from 0 to 961 and y
// from 0 to 1081. The longer side sets h = 540.5, so scaleY is 540.5, scaleX is 270.25 and the
// centre is (480.5, 540.5).
LensDistortion::ImageGeometry lensPassGeometry(const GmBox2& box, const GmVec2& renderScale,
                                               double aspect) {
    // Written as a negated test so that NaN falls back to square pixels along with zero and
    // negative values.
    if (!(aspect > 0.0)) aspect = 1.0;
    const float f = float(double(renderScale.x) / aspect);
    LensDistortion::ImageGeometry g;
    g.x0 = std::trunc(box.x0 * f);
    g.x1 = std::trunc(box.x1 * f + 1.0f);
    g.y0 = std::trunc(box.y0 * renderScale.y);
    g.y1 = std::trunc(box.y1 * renderScale.y + 1.0f);
    const float h = std::max(g.x1 - g.x0, g.y1 - g.y0) * 0.5f;
    g.scaleY = h;
    g.scaleX = aspect != 1.0 ? h / float(aspect) : h;
    g.offsetX = (g.x0 + g.x1) * 0.5f;
    g.offsetY = (g.y0 + g.y1) * 0.5f;
    return g;
}

template <class P>
void VantageEffect::undistortImage(KvTexture<P>& source, KvTexture<P>& output) {
    LensDistortion::LensModel lens;
    LensDistortion::ImageGeometry geometry;
    if (!lensSetup(*this, lens, geometry)) return;
    if (!lensPassCache) lensPassCache = std::make_shared<LensPassCache>();
    std::lock_guard<std::mutex> hold(lensPassCache->lock);
    auto& undistorter = std::get<std::unique_ptr<Undistorter<P>>>(lensPassCache->undistorters);
    if (!undistorter) {
        undistorter.reset(new Undistorter<P>(lens, geometry, 1.0f, 1.0f, 0, kIterationLimit));
    } else {
        // The undistorter builds its map again when either differs.
        undistorter->lens = lens;
        undistorter->geometry = geometry;
    }
    undistorter->process(source, output);
}

template <class P>
void VantageEffect::redistortImage(KvTexture<P>& source, KvTexture<P>& output) {
    LensDistortion::LensModel lens;
    LensDistortion::ImageGeometry geometry;
    if (!lensSetup(*this, lens, geometry)) return;
    LensDistortion::Distorter<P, P> distorter(lens, geometry);
    distorter.process(source, output);
}

// The template bodies are visible only in this file, so callers elsewhere link against these
// instantiations. A further pixel type needs a line here and a slot in LensPassCache.
#define KV_VANTAGE_LENS_PASSES(P)                                                 \
    template void VantageEffect::undistortImage<P>(KvTexture<P>&, KvTexture<P>&); \
    template void VantageEffect::redistortImage<P>(KvTexture<P>&, KvTexture<P>&);
KV_VANTAGE_LENS_PASSES(PixelARGB8)
KV_VANTAGE_LENS_PASSES(PixelARGB16)
KV_VANTAGE_LENS_PASSES(PixelARGBF)
#undef KV_VANTAGE_LENS_PASSES

}  // namespace Vantage
}  // namespace Halden
