#ifndef KV_LENS_DISTORTION_PROCESSOR_H
#define KV_LENS_DISTORTION_PROCESSOR_H

#include <cstdint>
#include <vector>

#include "kvGmMatrix.h"
#include "kvGmVec.h"
#include "kvImgProc.h"
#include "kvLensModel.h"
#include "kvPixel.h"
#include "kvTexture.h"

// Whole-image lens processors over the host pixel types (ARGB 8-bit, 16-bit
// and float). Both fill the destination over its window; destination pixel
// (x, y) has its centre at (x + 0.5, y + 0.5) in absolute pixel coordinates,
// and the source is sampled bilinearly at absolute positions under its own
// origin and edge mode. Integer channels are truncated toward zero, never
// rounded; alpha is interpolated like colour.
//
//     Distorter<PixelARGBF, PixelARGBF> redistort(lens, geometry);
//     redistort.process(source, destination);
//
// A sample position that is not finite (the model's denominator vanishes
// far from the centre, or a post-transform sends it to infinity) gives the
// source's fill value: such a position never reaches the sampler.

namespace Halden {
namespace LensDistortion {

// Redistorts: every destination pixel samples the source at the undistorted
// position of its own centre.
template <class P, class Q>
class Distorter : public KvImgProc2<KvTexture<P>, KvTexture<Q>> {
    static_assert(std::is_same<P, Q>::value, "source and destination share the pixel type");

public:
    typedef KvTexture<P> Texture;

    Distorter(const LensModel& lens, const ImageGeometry& geometry, float scale = 1.0f,
              float pixelAspect = 1.0f, int32_t outputMode = 0);
    ~Distorter() override;

    void setupImage() override {}
    void processRows() override;

    // A pixel whose four channels hold sqrt(x^2 + y^2) (truncated for the
    // integer types).
    virtual P magnitudePixel(float x, float y) const;

    LensModel lens;
    float scale;
    float pixelAspect;
    // 0: resample the source; otherwise write the magnitude of the sample
    // position measured in destination sizes.
    int32_t outputMode;
    ImageGeometry geometry;

protected:
    // The bilinear source value at the absolute position p, stored; the fill
    // value when p is not finite.
    P samplePixel(float px, float py) const;
    // Converts four sampled channels to storage.
    static P storePixel(const float* channels);
};

// Undistorts: pass 0 finds, by Newton iteration, the captured position of
// every destination pixel and keeps it in inverseMap; pass 1 resamples the
// source through the map. The map is kept for the next frame: a run with the
// same lens, geometry, iteration limit, destination shape and window (and
// the same pixel type, fixed by the class) only resamples; any change builds
// it again. It is one GmVec2 per destination pixel, released with the
// processor.
template <class P, class Q>
class IterativeUndistorter : public Distorter<P, Q> {
public:
    IterativeUndistorter(const LensModel& lens, const ImageGeometry& geometry, float scale = 1.0f,
                         float pixelAspect = 1.0f, int32_t outputMode = 0,
                         int32_t maxIterations = 50);
    ~IterativeUndistorter() override;

    // Shapes the map like the destination and allocates it (OutOfMemory
    // "Image allocation" before any pass), and asks for two passes.
    void setupImage() override;
    void processRows() override;

    void buildInverseMap();
    void applyInverseMap();

    void beginImagePass() override;

    // Normalised captured position (centre included) per destination pixel.
    KvTexture<GmVec2, GmVec2> inverseMap;
    GmMatrix33 postTransform;
    bool usePostTransform;
    int32_t maxIterations;

private:
    // Every input of the map, as bit patterns.
    std::vector<std::uint32_t> mapKey() const;

    std::vector<std::uint32_t> m_builtKey;  // empty: no map kept
    std::vector<std::uint32_t> m_runKey;
    bool m_reuseMap = false;
};

typedef Distorter<PixelARGB8, PixelARGB8> DistorterARGB8;
typedef Distorter<PixelARGB16, PixelARGB16> DistorterARGB16;
typedef Distorter<PixelARGBF, PixelARGBF> DistorterARGBF;
typedef IterativeUndistorter<PixelARGB8, PixelARGB8> IterativeUndistorterARGB8;
typedef IterativeUndistorter<PixelARGB16, PixelARGB16> IterativeUndistorterARGB16;
typedef IterativeUndistorter<PixelARGBF, PixelARGBF> IterativeUndistorterARGBF;

extern template class Distorter<PixelARGB8, PixelARGB8>;
extern template class Distorter<PixelARGB16, PixelARGB16>;
extern template class Distorter<PixelARGBF, PixelARGBF>;
extern template class IterativeUndistorter<PixelARGB8, PixelARGB8>;
extern template class IterativeUndistorter<PixelARGB16, PixelARGB16>;
extern template class IterativeUndistorter<PixelARGBF, PixelARGBF>;

}  // namespace LensDistortion
}  // namespace Halden

#endif
