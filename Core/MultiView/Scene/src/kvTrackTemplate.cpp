// The image template of a track: sampled once at the seed, and every later
// position is verified against it (never against the previous frame).

#include <cmath>
#include <cstdint>

#include <vnl/algo/vnl_cholesky.h>
#include <vnl/vnl_matrix_fixed.h>
#include <vnl/vnl_vector_fixed.h>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"

namespace Halden {
namespace MultiView {

namespace {

// The analysis image's valid sample coordinates, inclusive.
struct ValidRange {
    float x0, x1, y0, y1;
    explicit ValidRange(const KvTexture<PixelSingleF>& t)
        : x0(float(t.x.origin)),
          x1(float(t.x.origin) + float(t.width() - 1)),
          y0(float(t.y.origin)),
          y1(float(t.y.origin) + float(t.height() - 1)) {}
    bool contains(float x, float y) const { return x0 <= x && x <= x1 && y0 <= y && y <= y1; }
};

bool hasPixels(const KvTexture<PixelSingleF>& t) {
    return t.pixels && t.width() > 0 && t.height() > 0;
}

// A window of (2r + 1)^2 samples can only fit an image at least that large;
// this also keeps the sample count far from overflowing.
bool windowFits(const KvTexture<PixelSingleF>& t, int32_t r) {
    if (r < 1) return false;
    const int64_t n = 2 * int64_t(r) + 1;
    return n <= t.width() && n <= t.height();
}

// The camera of a feature whose analysis image can hold a template's window
// of radius r; null otherwise.
const Camera* windowCamera(const Feature* feature, int32_t r) {
    if (!feature || !feature->camera || r <= 0) return nullptr;
    const Camera& camera = *feature->camera;
    if (!hasPixels(camera.image) || !windowFits(camera.image, r)) return nullptr;
    return &camera;
}

}  // namespace

bool FeatureTrack::startFromSeed(Feature* seed, int32_t r) {
    if (!seed || !seed->camera) return false;
    const KvTexture<PixelSingleF>& image = seed->camera->image;
    if (!hasPixels(image)) return false;

    patchRadius = r;
    patch.clear();
    if (!windowFits(image, r)) {
        patchRadius = 0;
        return false;
    }
    const int32_t n = 2 * r + 1;
    patch.assign(std::size_t(n) * std::size_t(n), 0.0f);

    const float scale = float(seed->camera->imageScale);
    const float cx = seed->position.x * scale;
    const float cy = seed->position.y * scale;
    const ValidRange valid(image);

    double sum = 0.0;
    int64_t count = 0;
    std::size_t k = 0;
    for (int32_t j = -r; j <= r; ++j) {
        for (int32_t i = -r; i <= r; ++i, ++k) {
            const float x = cx + float(i);
            const float y = cy + float(j);
            if (valid.contains(x, y)) {
                const float s = image.sample(x, y).value();
                patch[k] = s;
                sum += double(s);
                ++count;
            } else {
                patch[k] = -1.0f;
            }
        }
    }
    if (count < int64_t(n) * n) {
        patchRadius = 0;
        std::vector<float>().swap(patch);
        return false;
    }
    const float m = float(sum / double(count));
    for (float& s : patch) s = s >= 0.0f ? s - m : 0.0f;
    return true;
}

namespace {

// The mean m of the integer pixels of the window of radius r about (ix, iy);
// false when part of the window lies off the image.
bool windowMean(const KvTexture<PixelSingleF>& image, int32_t ix, int32_t iy, int32_t r, float& m) {
    const int32_t n = 2 * r + 1;
    const int64_t samples = int64_t(n) * n;
    double sum = 0.0;
    int64_t count = 0;
    for (int32_t j = -r; j <= r; ++j) {
        const int64_t py = int64_t(iy) + j - image.y.origin;
        if (py < 0 || py >= image.height()) continue;
        for (int32_t i = -r; i <= r; ++i) {
            const int64_t px = int64_t(ix) + i - image.x.origin;
            if (px < 0 || px >= image.width()) continue;
            sum += double(image.texel(int(px), int(py)).value());
            ++count;
        }
    }
    if (count < samples) return false;
    m = float(sum / double(count));
    return true;
}

// The affine warp (a b; c d) of the template's window about (cx, cy).
struct Warp {
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0;
};

// The warp that best maps the template (its samples less their mean m) onto
// the image, by at most five Gauss-Newton steps from the identity; false
// when too few samples see a gradient or the system has no solution. One
// numeric loop: the sums' order is the result's.
bool refineWarp(const std::vector<float>& patch, const KvTexture<PixelSingleF>& image,
                const KvTexture<GmVec2, GmVec2>& gradient, bool haveGradient,
                const ValidRange& valid, float cx, float cy, float m, int32_t r, Warp& w) {
    const int32_t n = 2 * r + 1;
    const int64_t samples = int64_t(n) * n;
    double a = w.a, b = w.b, c = w.c, d = w.d;
    double stepNorm = 0.0;
    for (int iteration = 0; iteration < 5; ++iteration) {
        if (iteration > 0 && stepNorm <= 0.025) break;
        // Sums in locals (vnl's element access is not inlined); the same
        // additions in the same order.
        double h[4][4] = {}, gs[4] = {};
        int64_t used = 0;
        std::size_t k = 0;
        for (int32_t j = -r; j <= r; ++j) {
            for (int32_t i = -r; i <= r; ++i, ++k) {
                const float x = float(a * i + b * j) + cx;
                const float y = float(c * i + d * j) + cy;
                if (!valid.contains(x, y)) continue;
                const float I = image.sample(x, y).value();
                const GmVec2 gr = haveGradient ? gradient.sample(x, y) : GmVec2(0.0f, 0.0f);
                if (gr.x == 0.0f && gr.y == 0.0f) continue;
                const double e = double(patch[k] - (I - m));
                const double J[4] = {double(gr.x) * i, double(gr.y) * i, double(gr.x) * j,
                                     double(gr.y) * j};
                // J[p] * J[q] is J[q] * J[p] bit for bit: the lower half
                // is the upper half's sums, copied below.
                for (int p = 0; p < 4; ++p) {
                    for (int q = p; q < 4; ++q) h[p][q] += J[p] * J[q];
                    gs[p] += e * J[p];
                }
                ++used;
            }
        }
        if (used < samples) return false;
        for (int p = 1; p < 4; ++p)
            for (int q = 0; q < p; ++q) h[p][q] = h[q][p];
        vnl_matrix_fixed<double, 4, 4> H;
        vnl_vector_fixed<double, 4> g;
        for (int p = 0; p < 4; ++p) {
            for (int q = 0; q < 4; ++q) H(p, q) = h[p][q];
            g[p] = gs[p];
        }
        if (!H.is_finite() || !g.is_finite()) return false;
        vnl_cholesky cholesky(H.as_ref(), vnl_cholesky::quiet);
        const vnl_vector<double> delta = cholesky.solve(g.as_ref());
        double sigma = 0.0;
        for (int p = 0; p < 4; ++p) {
            // A singular system gives no warp at all, never a NaN one.
            if (!std::isfinite(delta[p])) return false;
            sigma = std::max(sigma, std::fabs(delta[p]));
        }
        const double f = sigma > 0.0 ? std::min(1.0, 0.2 / sigma) : 1.0;
        a += f * delta[0];
        c += f * delta[1];
        b += f * delta[2];
        d += f * delta[3];
        stepNorm = sigma;
    }

    w.a = a;
    w.b = b;
    w.c = c;
    w.d = d;
    return true;
}

// The normalised cross-correlation of the template with the image under
// warp w, over the samples inside the image.
double warpedCorrelation(const std::vector<float>& patch, const KvTexture<PixelSingleF>& image,
                         const ValidRange& valid, float cx, float cy, float m, int32_t r,
                         const Warp& w) {
    const double a = w.a, b = w.b, c = w.c, d = w.d;
    double s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t k = 0;
    for (int32_t j = -r; j <= r; ++j) {
        for (int32_t i = -r; i <= r; ++i, ++k) {
            const float x = float(a * i + b * j) + cx;
            const float y = float(c * i + d * j) + cy;
            if (!valid.contains(x, y)) continue;
            const double v = double(image.sample(x, y).value() - m);
            const double t = double(patch[k]);
            s1 += t * v;
            s2 += t * t;
            s3 += v * v;
        }
    }
    return s1 / std::sqrt(s2 * s3);
}

}  // namespace

bool FeatureTrack::appendTrackedFeature(Feature* feature, float threshold) {
    const int32_t r = patchRadius;
    const Camera* checked = windowCamera(feature, r);
    if (!checked) return false;
    const Camera& camera = *checked;
    const KvTexture<PixelSingleF>& image = camera.image;
    const KvTexture<GmVec2, GmVec2>& gradient = camera.gradientImage;
    const int32_t n = 2 * r + 1;
    const int64_t samples = int64_t(n) * n;
    // A template read back from stored data must match its radius.
    if (int64_t(patch.size()) != samples) return false;
    const bool haveGradient = gradient.pixels && gradient.width() > 0 && gradient.height() > 0;

    const float cx = float(double(feature->position.x) * camera.imageScale);
    const float cy = float(double(feature->position.y) * camera.imageScale);
    int32_t ix = 0, iy = 0;
    if (!truncateToPixel(double(cx), ix) || !truncateToPixel(double(cy), iy)) return false;
    float m = 0.0f;
    if (!windowMean(image, ix, iy, r, m)) return false;

    const ValidRange valid(image);
    Warp w;
    if (!refineWarp(patch, image, gradient, haveGradient, valid, cx, cy, m, r, w)) return false;
    const double ncc = warpedCorrelation(patch, image, valid, cx, cy, m, r, w);

    const double a = w.a, b = w.b, c = w.c, d = w.d;
    double q = std::sqrt((a * a + c * c) * (b * b + d * d));
    q = std::min(q, 1.0 / q);
    if (q > 0.5 && ncc > double(threshold)) {
        addFeature(feature, float((ncc - double(threshold)) / (1.0 - double(threshold))));
        return true;
    }
    return false;
}

bool FeatureTrack::appendUnverifiedFeature(Feature* feature) {
    const int32_t r = patchRadius;
    const Camera* checked = windowCamera(feature, r);
    if (!checked) return false;
    const Camera& camera = *checked;
    const KvTexture<GmVec2, GmVec2>& gradient = camera.gradientImage;
    // As the template check: no gradient, or a zero one, reads nothing.
    if (!gradient.pixels || gradient.width() <= 0 || gradient.height() <= 0) return false;
    const float cx = float(double(feature->position.x) * camera.imageScale);
    const float cy = float(double(feature->position.y) * camera.imageScale);
    const ValidRange valid(camera.image);
    for (int32_t j = -r; j <= r; ++j)
        for (int32_t i = -r; i <= r; ++i) {
            const float x = cx + float(i), y = cy + float(j);
            if (!valid.contains(x, y)) return false;
            const GmVec2 gr = gradient.sample(x, y);
            if (gr.x == 0.0f && gr.y == 0.0f) return false;
        }
    addFeature(feature, 0.0f);
    return true;
}

}  // namespace MultiView
}  // namespace Halden
