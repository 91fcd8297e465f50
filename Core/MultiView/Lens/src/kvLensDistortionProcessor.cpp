/*
 * Fills destination images by backward lookup: destination pixel centres are turned into source
 * positions, and the source is sampled there. Distorter evaluates the closed-form undistortion
 * directly in its single pass, while IterativeUndistorter first stores Newton solutions in
 * inverseMap and then resamples through it. Both end in samplePixel and storePixel, so the
 * conversion to the channel type is shared. setupImage has to run before the passes, because it
 * compares the map key, sets the pass count and leaves m_reuseMap for beginImagePass and
 * processRows to read. Worker threads write separate row ranges of the map or the destination.
 */
#include "kvLensDistortionProcessor.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Halden {
namespace LensDistortion {

namespace {

// The bilinear sample of each host type, four channels in storage units.
void sampleSource(float* result, const KvTextureARGB8& t, float px, float py) {
    sampleBilinearARGB8(result, t, px, py);
}

void sampleSource(float* result, const KvTextureARGB16& t, float px, float py) {
    sampleBilinearARGB16(result, t, px, py);
}

// Float sources interpolate in line inside the source and leave only the
// edges to the general sampler.
void sampleSource(float* result, const KvTextureARGBF& t, float px, float py) {
    // Texel centres lie at half positions, so 0.5 comes off before flooring. With origin 0, px =
    // 10.25 gives u = 9.75, i = 9 and fx = 0.75: texel 10 gets three quarters of the weight.
    const float u = (px - 0.5f) - float(t.x.origin);
    const float v = (py - 0.5f) - float(t.y.origin);
    const int i = KvTexelMath::floorToInt(u);
    const int j = KvTexelMath::floorToInt(v);
    const float fx = u - float(i);
    const float fy = v - float(j);
    int i0, i1, j0, j1;
    const bool insideX = t.x.neighbours(i, &i0, &i1);
    const bool insideY = t.y.neighbours(j, &j0, &j1);
    // The direct path reads r0[1] and row j0 + 1 without using i1 or j1, so it depends on
    // neighbours returning true only when the next texel is stored right beside the first.
    if (insideX && insideY) {
        const PixelARGBF* r0 = t.row(j0) + i0;
        const PixelARGBF* r1 = t.row(j0 + 1) + i0;
        for (int k = 0; k < 4; ++k)
            result[k] = KvTexelMath::bilerp(r0[0].v[k], r0[1].v[k], r1[0].v[k], r1[1].v[k], fx, fy);
        return;
    }
    // At an edge the general sampler takes over with the indices and fractions already found, so
    // the position is not split a second time.
    sampleBilinearARGBF(result, t, i0, j0, i1, j1, fx, fy);
}

// Floating-point channels pass through unclamped, so values above the maximum or below zero
// survive. Integer channels are truncated, then clamped: with a maximum of 255, 254.9 becomes 254
// and 300 becomes 255.
template <class Channel>
Channel toChannel(float value, float maximum) {
    if constexpr (std::is_floating_point<Channel>::value) {
        (void)maximum;
        return value;
    } else {
        // Truncation toward zero. In-range samples never need the limits;
        // they keep a stray magnitude or extrapolated value from wrapping.
        int v = KvTexelMath::truncToInt(value);
        // The clamp works on the int, before the narrowing cast; after the cast an overflow would
        // already have wrapped.
        if (v < 0) v = 0;
        if (v > int(maximum)) v = int(maximum);
        return Channel(v);
    }
}

bool finite(const GmVec2& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace

// ---- Distorter ----------------------------------------------------------------

template <class P, class Q>
Distorter<P, Q>::Distorter(const LensModel& lensIn, const ImageGeometry& geometryIn, float scaleIn,
                           float pixelAspectIn, int32_t outputModeIn)
    : lens(lensIn),
      scale(scaleIn),
      pixelAspect(pixelAspectIn),
      outputMode(outputModeIn),
      geometry(geometryIn) {}

template <class P, class Q>
Distorter<P, Q>::~Distorter() {}

template <class P, class Q>
P Distorter<P, Q>::storePixel(const float* channels) {
    P out;
    for (int k = 0; k < 4; ++k)
        out.v[k] = toChannel<typename P::Channel>(channels[k], float(P::DescriptorType::kMax));
    return out;
}

template <class P, class Q>
P Distorter<P, Q>::magnitudePixel(float x, float y) const {
    // processRows passes the position divided by the destination size, so the halfway point of
    // both axes, (0.5, 0.5), gives a length of about 0.707 in all four channels.
    const float length = std::sqrt(x * x + y * y);
    const float channels[4] = {length, length, length, length};
    return storePixel(channels);
}

template <class P, class Q>
P Distorter<P, Q>::samplePixel(float px, float py) const {
    const Texture& source = *this->input;
    // This test must come before sampling, which floors the coordinates to integers, and an
    // infinity or NaN has no integer value. The fill value is returned as stored, without passing
    // through storePixel.
    if (!std::isfinite(px) || !std::isfinite(py)) return source.fillValue;
    float channels[4];
    sampleSource(channels, source, px, py);
    return storePixel(channels);
}

template <class P, class Q>
void Distorter<P, Q>::processRows() {
    int y0, y1, x0, x1;
    this->threadRows(y0, y1);
    this->windowColumns(x0, x1);
    // Built once per call from the current lens and geometry, so changes made to those members
    // between runs take effect on the next run.
    const DistortionModel model = DistortionModel::setup(lens, geometry);
    KvTexture<Q>& out = *this->output;
    const float width = float(out.x.size);
    const float height = float(out.y.size);
    for (int y = y0; y < y1; ++y) {
        // x and y are absolute pixel coordinates while row storage begins at the axis start, hence
        // the subtraction here and in the column index. With start 100, y = 103 is stored row 3.
        Q* row = out.row(y - out.y.start);
        const float py = float(double(y) + 0.5);
        for (int x = x0; x < x1; ++x) {
            GmVec2 p(float(double(x) + 0.5), py);
            model.undistort(p);
            if (outputMode == 0)
                row[x - out.x.start] = samplePixel(p.x, p.y);
            else
                row[x - out.x.start] = magnitudePixel(p.x / width, p.y / height);
        }
    }
}

// ---- IterativeUndistorter -------------------------------------------------------

template <class P, class Q>
IterativeUndistorter<P, Q>::IterativeUndistorter(const LensModel& lensIn,
                                                 const ImageGeometry& geometryIn, float scaleIn,
                                                 float pixelAspectIn, int32_t outputModeIn,
                                                 int32_t maxIterationsIn)
    : Distorter<P, Q>(lensIn, geometryIn, scaleIn, pixelAspectIn, outputModeIn),
      usePostTransform(false),
      maxIterations(maxIterationsIn) {}

template <class P, class Q>
IterativeUndistorter<P, Q>::~IterativeUndistorter() {
    inverseMap.clear();
}

// Bit patterns make the comparison exact: a NaN field equals itself, while 0.0 and -0.0 count as
// different and cause a rebuild. outputMode and the post-transform are left out because only the
// resampling pass reads them. A new input to buildInverseMap must be added here, or a stale map
// would be reused.
template <class P, class Q>
std::vector<std::uint32_t> IterativeUndistorter<P, Q>::mapKey() const {
    std::vector<std::uint32_t> key;
    const auto add = [&key](auto v) {
        static_assert(sizeof v == 4, "32-bit fields");
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        key.push_back(bits);
    };
    const LensModel& l = this->lens;
    add(l.centreX);
    add(l.centreY);
    add(l.asymmetricX);
    add(l.asymmetricY);
    add(l.squeeze);
    add(std::int32_t(l.anamorphic));
    // The count goes in ahead of the values, so records with different numbers of coefficients
    // cannot line up with each other's later fields.
    add(std::int32_t(l.coefficients.size()));
    for (float c : l.coefficients) add(c);
    const ImageGeometry& g = this->geometry;
    for (float v : {g.x0, g.x1, g.y0, g.y1, g.scaleX, g.scaleY, g.offsetX, g.offsetY}) add(v);
    add(maxIterations);
    const KvTexture<Q>& out = *this->output;
    for (const KvTexAxis* a : {&out.x, &out.y}) {
        add(std::int32_t(a->origin));
        add(std::int32_t(a->start));
        add(std::int32_t(a->size));
        add(std::int32_t(a->edgeMode));
    }
    // The window belongs in the key because buildInverseMap fills only the window's pixels; a map
    // built for a smaller window has entries that were never computed.
    const KvImgWindow& w = this->storedWindow();
    for (int v : {w.x0, w.y0, w.x1, w.y1}) add(std::int32_t(v));
    const Q& fill = out.fillValue;
    // The same mean that setupImage gives the map as its fill value.
    add((float(fill.r()) + float(fill.g()) + float(fill.b())) / 3.0f);
    return key;
}

template <class P, class Q>
void IterativeUndistorter<P, Q>::setupImage() {
    m_runKey = mapKey();
    // An empty m_builtKey means no completed map, and the pixels test also rejects a map whose
    // storage is gone.
    m_reuseMap = !m_builtKey.empty() && m_builtKey == m_runKey && inverseMap.pixels;
    if (m_reuseMap) {
        this->setPasses(1);
        return;
    }
    // The old key is dropped before the map is touched. If allocation throws or the map pass is
    // cut short, the key stays empty and the next run builds again.
    m_builtKey.clear();
    const KvTexture<Q>& out = *this->output;
    inverseMap.clear();
    // The map takes the destination's origin, start and size, so the same absolute x and y address
    // matching entries in both.
    inverseMap.x.origin = out.x.origin;
    inverseMap.x.start = out.x.start;
    inverseMap.x.edgeMode = out.x.edgeMode;
    inverseMap.y.origin = out.y.origin;
    inverseMap.y.start = out.y.start;
    inverseMap.y.edgeMode = out.y.edgeMode;
    const Q& fill = out.fillValue;
    const float m = (float(fill.r()) + float(fill.g()) + float(fill.b())) / 3.0f;
    inverseMap.setFillValue(GmVec2(m, m));
    inverseMap.resize(out.x.size, out.y.size);
    // Throws OutOfMemory before any pass: the destination stays untouched.
    inverseMap.allocate();
    this->setPasses(2);
}

// Pass 1 is reached only in a two-pass run, so this is where the key is recorded. A reuse run has
// the single pass 0 and leaves the key as it was.
template <class P, class Q>
void IterativeUndistorter<P, Q>::beginImagePass() {
    // The map pass ended without interruption or failure: it is whole.
    if (!m_reuseMap && this->currentPass == 1) m_builtKey = m_runKey;
}

template <class P, class Q>
void IterativeUndistorter<P, Q>::processRows() {
    // The pass number alone does not decide: when the map is reused, resampling itself runs as
    // pass 0.
    if (this->currentPass == 0 && !m_reuseMap)
        buildInverseMap();
    else
        applyInverseMap();
}

template <class P, class Q>
void IterativeUndistorter<P, Q>::buildInverseMap() {
    int y0, y1, x0, x1;
    this->threadRows(y0, y1);
    this->windowColumns(x0, x1);
    // The unguarded solver is used here, so a diverging point may leave a non-finite entry in the
    // map; applyInverseMap checks for that before sampling.
    const InverseDistortionModel inverse(this->lens, this->geometry, maxIterations);
    for (int y = y0; y < y1; ++y) {
        GmVec2* row = inverseMap.row(y - inverseMap.y.start);
        const float py = float(double(y) + 0.5);
        for (int x = x0; x < x1; ++x)
            row[x - inverseMap.x.start] = inverse.distortPoint(GmVec2(float(double(x) + 0.5), py));
    }
}

template <class P, class Q>
void IterativeUndistorter<P, Q>::applyInverseMap() {
    int y0, y1, x0, x1;
    this->threadRows(y0, y1);
    this->windowColumns(x0, x1);
    const DistortionModel model = DistortionModel::setup(this->lens, this->geometry);
    KvTexture<Q>& out = *this->output;
    const float width = float(out.x.size);
    const float height = float(out.y.size);
    for (int y = y0; y < y1; ++y) {
        Q* row = out.row(y - out.y.start);
        const GmVec2* map = inverseMap.row(y - inverseMap.y.start);
        for (int x = x0; x < x1; ++x) {
            const int i = x - out.x.start;
            // The map holds normalised positions with the lens centre already added back, so only
            // scale and offset remain to be applied.
            GmVec2 q = model.normalisedToPixel(map[x - inverseMap.x.start]);
            // Magnitude output is written before the post-transform is considered, so it shows the
            // lens mapping alone.
            if (this->outputMode != 0) {
                row[i] = this->magnitudePixel(q.x / width, q.y / height);
                continue;
            }
            if (usePostTransform) {
                const GmVec3 h =
                    GmMatrix33::transformHomogeneous(postTransform, GmVec3(q.x, q.y, 1.0f));
                // Homogeneous divide: h = (200, 100, 2) samples at (100, 50). A zero h.z yields an
                // infinity or NaN, which the test below turns into the fill value.
                q = GmVec2(h.x / h.z, h.y / h.z);
            }
            // A Newton run that diverged, or a transform sending the point to
            // infinity, leaves no position to sample.
            row[i] = finite(q) ? this->samplePixel(q.x, q.y) : this->input->fillValue;
        }
    }
}

// The template bodies are visible only in this source file, so these lines provide the code that
// the header's extern declarations refer to. Another pixel type needs a line here, its extern line
// and a sampleSource overload.
template class Distorter<PixelARGB8, PixelARGB8>;
template class Distorter<PixelARGB16, PixelARGB16>;
template class Distorter<PixelARGBF, PixelARGBF>;
template class IterativeUndistorter<PixelARGB8, PixelARGB8>;
template class IterativeUndistorter<PixelARGB16, PixelARGB16>;
template class IterativeUndistorter<PixelARGBF, PixelARGBF>;

}  // namespace LensDistortion
}  // namespace Halden
