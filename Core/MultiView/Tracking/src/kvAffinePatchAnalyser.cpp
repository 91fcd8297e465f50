// The window tracker of the patch tracker object: a quadrilateral window
// followed by an affine warp, or by a translation over six scales.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "kvImageResizer.h"
#include "kvLog.h"
#include "kvMatrixArb.h"
#include "kvPatchProcessors.h"
#include "kvPatchTracker.h"
#include "kvSampler.h"

namespace Halden {
namespace Tracker {

namespace {

// Estimates how a window of a reference image has moved in a second image, by repeated
// least-squares steps on image gradients. trackQuadrilateral sets up the starting transform and
// window, trackAtScale shrinks the images and converts transform and window to match, and
// trackPatchShift or trackPatchAffine runs at most 20 steps at that size. The transform matrix is
// passed by reference down this chain: it carries the guess in and the result out, and is back in
// full-size pixels whenever trackAtScale returns.
typedef KvTexture<float, float> FloatTexture;
typedef KvTexture<sGmVec2, sGmVec2> GradientTexture;

// The processors take their sources through non-const pointers, so the cast is needed to hand them
// const images. Use it for inputs only, never for a texture a processor writes.
FloatTexture* mutableOf(const FloatTexture& t) {
    return const_cast<FloatTexture*>(&t);
}

// The working textures of one iteration loop over the window's integer box,
// with the weights filled in.
struct WorkingSet {
    // Corners of the integer box. Texel (i, j) of the three textures belongs to image pixel (ix0 +
    // i, iy0 + j), which is why the loops subtract ix0 and iy0 before reading.
    int ix0, iy0, ix1, iy1;
    // Windows of a few thousand pixels never pay for starting the workers
    // (about a millisecond per run, 40 runs per scale).
    bool parallel;
    GradientTexture gradient;
    FloatTexture weights;
    FloatTexture difference;

    // Rounds the window outwards, so a window from 10.2 to 20.7 gets a box from 10 to 21 and every
    // pixel the summing loops visit has a texel. The weights stay at 1 unless weighted is set.
    WorkingSet(const GmBox2& window, int weighted) {
        ix0 = int(std::floor(window.x0));
        iy0 = int(std::floor(window.y0));
        ix1 = int(std::ceil(window.x1));
        iy1 = int(std::ceil(window.y1));
        // The limit equals 256 x 256 pixels: a box from 0 to 255 each way just reaches it, one
        // from 0 to 254 gives 65025 and stays serial. The arithmetic is in double so that extreme
        // corners cannot overflow an int.
        parallel = (double(ix1) - ix0 + 1.0) * (double(iy1) - iy0 + 1.0) >= 65536.0;
        gradient.allocate(ix0, iy0, ix1, iy1);
        weights.allocate(ix0, iy0, ix1, iy1);
        difference.allocate(ix0, iy0, ix1, iy1);
        KvImgFiller<float, float> ones;
        ones.fillValue = 1.0f;
        ones.zeroFill = false;
        ones.enabled = parallel;
        ones.process(&weights);
        if (weighted) {
            // The sine windower reads one texture and writes another, so its result goes to a
            // temporary and is copied back row by row; both cover the same box.
            FloatTexture windowed;
            windowed.allocate(ix0, iy0, ix1, iy1);
            KvSineWindower<float, float, 1> sine;
            sine.enabled = parallel;
            sine.process(&weights, &windowed);
            for (int j = 0; j < weights.height(); ++j)
                std::copy_n(windowed.row(j), weights.width(), weights.row(j));
        }
    }
};

// The image resampled by 1 / s (bilinear), sizes rounded down (at least one
// texel), origin and start divided and rounded to nearest.
void resampled(const FloatTexture& source, FloatTexture& out, float s, KvInterruptor* interruptor) {
    // The edge modes, fill value, sizes and offsets of the output are all set before it is
    // allocated, and the resizer then fills it.
    out.clear();
    out.setEdgeModes(source.x.edgeMode, source.y.edgeMode);
    out.setFillValue(source.fillValue);
    // With s = 32 a width of 100 gives 3 texels, while a width of 10 would give 0 and is raised to
    // 1.
    out.resize(std::max(1, int(float(source.x.size) / s)),
               std::max(1, int(float(source.y.size) / s)));
    // Adding 0.5 before floor rounds halves upwards for negative values too: at s = 2 an origin of
    // 5 becomes 3 and one of -3 becomes -1.
    out.x.origin = int(std::floor(float(source.x.origin) / s + 0.5f));
    out.y.origin = int(std::floor(float(source.y.origin) / s + 0.5f));
    out.x.start = int(std::floor(float(source.x.start) / s + 0.5f));
    out.y.start = int(std::floor(float(source.y.start) / s + 0.5f));
    out.allocate();
    KvImageResizerProc<float, float, float, float> resizer;
    resizer.scaleX = 1.0f / s;
    resizer.scaleY = 1.0f / s;
    resizer.mode = 1;
    resizer.interruptor = interruptor;
    resizer.process(mutableOf(source), &out);
}

// The printed centre and half sizes are those of the bounding box, not of the quadrilateral
// itself.
void printWindow(const char* name, const Geometry::Quadrilateral& q) {
    const GmBox2 b = q.boundingBox();
    Halden::Log::print(
        "%s=[%f,%f][%f,%f][%f,%f][%f,%f]\nxCentre=%f,yCentre=%f,halfWidth=%f,"
        "halfHeight=%f\n",
        name, double(q.p0.x), double(q.p0.y), double(q.p1.x), double(q.p1.y), double(q.p2.x),
        double(q.p2.y), double(q.p3.x), double(q.p3.y), double(b.x0 + (b.x1 - b.x0) / 2.0f),
        double(b.y0 + (b.y1 - b.y0) / 2.0f), double((b.x1 - b.x0) / 2.0f),
        double((b.y1 - b.y0) / 2.0f));
}

}  // namespace

// Finds the shift by Gauss-Newton steps: each pass samples the second image at the current shift,
// builds a 2x2 system from gradients and differences, and adds its solution to the shift. The
// caller's transform is written only after all 20 passes; an early return leaves the incoming
// guess in place.
void GradientTracker::trackPatchShift(KvMatrixArb& transform, const GmBox2& window,
                                      const FloatTexture& reference, const FloatTexture& second,
                                      int weighted) {
    WorkingSet set(window, weighted);
    float d[2] = {float(transform.element(0, 0)), float(transform.element(1, 0))};
    float best[2] = {0.0f, 0.0f};
    // The steps need not lower the error each time, so the shift with the smallest mean absolute
    // difference is remembered. Starting from FLT_MAX lets the first finite error win.
    float bestError = FLT_MAX;
    // The loops run from the truncated corner up to, but not including, the far edge: a window
    // from 10.2 to 20.7 visits pixels 10 to 20.
    const int firstX = int(window.x0), firstY = int(window.y0);
    for (int iteration = 0; iteration < 20; ++iteration) {
        Processor::Tracker::TextureShiftAndGrad grad;
        grad.enabled = set.parallel;
        grad.shift[0] = d[0];
        grad.shift[1] = d[1];
        grad.process(mutableOf(second), &set.gradient);
        Processor::Tracker::TextureShiftAndSubtract subtract;
        subtract.enabled = set.parallel;
        subtract.shift[0] = d[0];
        subtract.shift[1] = d[1];
        subtract.process(mutableOf(reference), mutableOf(second), &set.difference);

        // Sums are kept in double because thousands of small float products are added. The weights
        // enter the system but not the two error sums, which measure the plain difference.
        double A[2][2] = {{0.0, 0.0}, {0.0, 0.0}}, b[2] = {0.0, 0.0};
        double sumAbs = 0.0, sumSq = 0.0;
        int n = 0;
        for (int y = firstY; float(y) < window.y1; ++y)
            for (int x = firstX; float(x) < window.x1; ++x) {
                const int i = x - set.ix0, j = y - set.iy0;
                const float w = set.weights.texel(i, j);
                const sGmVec2 g = set.gradient.texel(i, j);
                const float e = set.difference.texel(i, j);
                A[0][0] += double(w * g.x * g.x);
                A[0][1] += double(w * g.x * g.y);
                A[1][0] += double(w * g.y * g.x);
                A[1][1] += double(w * g.y * g.y);
                b[0] += double(w * e * g.x);
                b[1] += double(w * e * g.y);
                sumAbs += double(std::fabs(e));
                sumSq += double(e * e);
                ++n;
            }
        if (n == 0) return;  // no pixel: nothing to measure
        // Dividing by the pixel count makes the system a mean per pixel, so its size does not
        // depend on the window's area.
        for (auto& row : A)
            for (double& a : row) a /= double(n);
        b[0] /= double(n);
        b[1] /= double(n);
        const float meanAbs = float(sumAbs / double(n));

        float ux, uy;
        // A refused step ends the search and also drops the best shift of earlier passes, because
        // the transform has not been written yet.
        if (!translationStep(A, b, float(sumSq / double(n)), ux, uy)) return;
        // The error belongs to the shift used for this pass, so it must be recorded before the
        // step is added. The shift reached by the twentieth step is therefore never measured and
        // never returned.
        if (meanAbs < bestError) {
            bestError = meanAbs;
            best[0] = d[0];
            best[1] = d[1];
        }
        d[0] += ux;
        d[1] += uy;
    }
    transform.setElement(0, 0, double(best[0]));
    transform.setElement(1, 0, double(best[1]));
}

// Same scheme as the shift tracker with six unknowns: elements 0 to 3 are the 2x2 matrix stored
// column by column, 4 and 5 the translation. It works on its own copy p, so an early return leaves
// the transform untouched. No best pass is remembered; the result is whatever the last step
// produced.
void GradientTracker::trackPatchAffine(KvMatrixArb& transform, const GmBox2& window,
                                       const FloatTexture& reference, const FloatTexture& second,
                                       int weighted) {
    WorkingSet set(window, weighted);
    KvMatrixArb p(6, 1);
    for (int k = 0; k < 6; ++k) p.setElement(k, 0, transform.element(k, 0));
    // The warp turns about the window's centre. trackQuadrilateral derives the same centre when it
    // applies the result, and the two must agree.
    const float cx = window.x0 + (window.x1 - window.x0) / 2.0f;
    const float cy = window.y0 + (window.y1 - window.y0) / 2.0f;
    const int firstX = int(window.x0), firstY = int(window.y0);
    KvMatrixArb A(6, 6), b(6, 1);
    for (int iteration = 0; iteration < 20; ++iteration) {
        Processor::Tracker::TextureAffineAndGrad grad;
        grad.enabled = set.parallel;
        grad.parameters = p;
        grad.window = window;
        grad.process(mutableOf(second), &set.gradient);
        Processor::Tracker::TextureAffineAndSubtract subtract;
        subtract.enabled = set.parallel;
        subtract.parameters = p;
        subtract.window = window;
        subtract.process(mutableOf(reference), mutableOf(second), &set.difference);

        double sa[6][6] = {}, sb[6] = {};
        int n = 0;
        int j = 0;
        for (int y = firstY; float(y) < window.y1; ++y, ++j) {
            // Offsets run from minus half the height in whole steps: for a window from 10 to 20
            // the centre is 15 and ry goes from -5 to 4.
            const float ry = window.y0 - cy + float(j);
            int k = 0;
            for (int x = firstX; float(x) < window.x1; ++x, ++k) {
                const float rx = window.x0 - cx + float(k);
                const int ti = x - set.ix0, tj = y - set.iy0;
                const float w = set.weights.texel(ti, tj);
                const sGmVec2 g = set.gradient.texel(ti, tj);
                const float e = set.difference.texel(ti, tj);
                // Derivatives of the warped image by each parameter, in the order of p. The x
                // offset multiplies elements 0 and 1 and the y offset elements 2 and 3, so a
                // change of the parameter layout must be made here too.
                const float J[6] = {rx * g.x, rx * g.y, ry * g.x, ry * g.y, g.x, g.y};
                for (int r = 0; r < 6; ++r) {
                    for (int c = 0; c < 6; ++c) sa[r][c] += double(w * J[r] * J[c]);
                    sb[r] += double(w * e * J[r]);
                }
                ++n;
            }
        }
        if (n == 0) return;
        for (int r = 0; r < 6; ++r) {
            // The mean per pixel keeps the fixed damping of the inverse equally strong, relative
            // to the matrix, for small and large windows.
            for (int c = 0; c < 6; ++c) A.setElement(r, c, sa[r][c] / double(n));
            b.setElement(r, 0, sb[r] / double(n));
        }
        // The inverse carries its own 0.01 damping; there is no other test.
        const KvMatrixArb delta = KvMatrixArb::multiplyConstruct(KvMatrixArb::inverse(A), b);
        // A product that is not 6 by 1 holds no usable step, and reading its elements below would
        // be out of range.
        if (delta.rows() != 6 || delta.cols() != 1) return;
        float q[6], dl[6];
        for (int k = 0; k < 6; ++k) {
            q[k] = float(p.element(k, 0));
            dl[k] = float(delta.element(k, 0));
        }
        // The step is composed with the current matrix, not added to it: the new matrix is (I +
        // step) times the old one. From the identity, a step of 0.1 in element 0 gives 1.1 there;
        // a zero step changes nothing. The translation is simply added.
        const float n0 = (1.0f + dl[0]) * q[0] + dl[2] * q[1];
        const float n1 = dl[1] * q[0] + (1.0f + dl[3]) * q[1];
        const float n2 = (1.0f + dl[0]) * q[2] + dl[2] * q[3];
        const float n3 = dl[1] * q[2] + (1.0f + dl[3]) * q[3];
        p.setElement(0, 0, double(n0));
        p.setElement(1, 0, double(n1));
        p.setElement(2, 0, double(n2));
        p.setElement(3, 0, double(n3));
        p.setElement(4, 0, double(q[4] + dl[4]));
        p.setElement(5, 0, double(q[5] + dl[5]));
    }
    for (int k = 0; k < 6; ++k) transform.setElement(k, 0, p.element(k, 0));
}

// Runs one tracker on images shrunk by 2^scale. The window is rewritten in place for a non-zero
// scale, so callers that need the original must pass a copy.
void GradientTracker::trackAtScale(KvMatrixArb& transform, GmBox2& window,
                                   const FloatTexture& reference, const FloatTexture& second,
                                   int weighted, int affine, int scale, int verbose) {
    const float s = std::ldexp(1.0f, scale);
    if (s == 1.0f) {
        const GmBox2 copy = window;
        if (affine)
            trackPatchAffine(transform, copy, reference, second, weighted);
        else
            trackPatchShift(transform, copy, reference, second, weighted);
        return;
    }
    // Only the translation is measured in pixels and has to be scaled; the 2x2 part of an affine
    // transform is the same at every size.
    const int first = affine ? 4 : 0, last = affine ? 5 : 1;
    for (int k = first; k <= last; ++k)
        transform.setElement(k, 0, transform.element(k, 0) / double(s));
    // The centre moves with the image but the half sizes stay, so a coarse window sees more of the
    // scene. At s = 4 a window from 100 to 140 becomes 10 to 50, which covers 40 to 200 of the
    // full image.
    const float hx = (window.x1 - window.x0) / 2.0f, hy = (window.y1 - window.y0) / 2.0f;
    const float cx = window.x0 + hx, cy = window.y0 + hy;
    window = GmBox2(cx / s - hx, cx / s + hx, cy / s - hy, cy / s + hy);
    if (verbose)
        Halden::Log::print("scaled window %f,%f,%f,%f\n", double(window.x0), double(window.y0),
                           double(window.x1), double(window.y1));

    FloatTexture smallReference, smallSecond;
    resampled(reference, smallReference, s, interruptor);
    resampled(second, smallSecond, s, interruptor);
    const GmBox2 copy = window;
    if (affine)
        trackPatchAffine(transform, copy, smallReference, smallSecond, weighted);
    else
        trackPatchShift(transform, copy, smallReference, smallSecond, weighted);
    // Runs after an early return of the tracker as well, which then restores the incoming
    // translation. Dividing and multiplying by a power of two loses no digits in the normal range.
    for (int k = first; k <= last; ++k)
        transform.setElement(k, 0, transform.element(k, 0) * double(s));
}

// The affine case makes one unweighted pass at full size and warps all four corners. The
// translation case works from coarse to fine and uses only corners p0 and p2 of the input.
void GradientTracker::trackQuadrilateral(const Geometry::Quadrilateral& input,
                                         Geometry::Quadrilateral& output,
                                         const FloatTexture& reference, const FloatTexture& second,
                                         const GmVec2& prediction, int affine, int verbose) {
    if (affine) {
        Halden::Log::print("prediction=[%f,%f]\n", double(prediction.x), double(prediction.y));
        KvMatrixArb p(6, 1);
        // The identity matrix with the predicted shift as translation.
        const double start[6] = {1.0, 0.0, 0.0, 1.0, double(prediction.x), double(prediction.y)};
        for (int k = 0; k < 6; ++k) p.setElement(k, 0, start[k]);
        GmBox2 window = input.boundingBox();
        trackAtScale(p, window, reference, second, 0, affine, 0, 0);
        float q[6];
        for (int k = 0; k < 6; ++k) q[k] = float(p.element(k, 0));
        Halden::Log::print("Transform [%f,%f,%f,%f,%f,%f]\n", double(q[0]), double(q[1]),
                           double(q[2]), double(q[3]), double(q[4]), double(q[5]));
        // Scale 0 leaves the window unchanged, so this is still the centre the tracker used.
        const float cx = window.x0 + (window.x1 - window.x0) / 2.0f;
        const float cy = window.y0 + (window.y1 - window.y0) / 2.0f;
        auto warp = [&](const GmVec2& v) {
            const float x = v.x - cx, y = v.y - cy;
            return GmVec2(q[0] * x + q[2] * y + q[4] + cx, q[1] * x + q[3] * y + q[5] + cy);
        };
        // The copy lets output be the same object as input, and keeps the old corners for the
        // printout.
        const Geometry::Quadrilateral before = input;
        output.p0 = warp(before.p0);
        output.p1 = warp(before.p1);
        output.p2 = warp(before.p2);
        output.p3 = warp(before.p3);
        printWindow("oldWindow", before);
        printWindow("newWindow", output);
        const GmBox2 box = output.boundingBox();
        Halden::Log::print("newBoundingBox=[%f,%f,%f,%f],centred at [%f,%f]\n", double(box.x0),
                           double(box.y0), double(box.x1), double(box.y1),
                           double(box.x0 + (box.x1 - box.x0) / 2.0f),
                           double(box.y0 + (box.y1 - box.y0) / 2.0f));
        return;
    }

    KvMatrixArb t(2, 1);
    t.setElement(0, 0, double(prediction.x));
    t.setElement(1, 0, double(prediction.y));
    const Geometry::Quadrilateral corners = input;
    // The box takes both x values first and then both y values, unlike the allocate calls above,
    // which take the near corner and then the far one.
    const GmBox2 window(corners.p0.x, corners.p2.x, corners.p0.y, corners.p2.y);
    // Each scale starts from the result of the coarser one. A shift of 64 pixels is only 2 texels
    // at scale 5, within reach of small gradient steps, and the finer scales then sharpen it. A
    // scale that gives up passes its starting value on.
    for (int scale = 5; scale >= 0; --scale) {
        GmBox2 copy = window;
        trackAtScale(t, copy, reference, second, 0, 0, scale, verbose);
        if (verbose) {
            Halden::Log::print("theWindow=%f,%f,%f,%f\n", double(corners.p0.x),
                               double(corners.p0.y), double(corners.p2.x), double(corners.p2.y));
            Halden::Log::print("scale=%d Transform [%f,%f]\n", scale, t.element(0, 0),
                               t.element(1, 0));
        }
    }
    const GmVec2 d(float(t.element(0, 0)), float(t.element(1, 0)));
    // The output is the axis-aligned box moved by the shift, with corners in the order (x0, y0),
    // (x0, y1), (x1, y1), (x1, y0).
    output.p0 = GmVec2(window.x0 + d.x, window.y0 + d.y);
    output.p1 = GmVec2(window.x0 + d.x, window.y1 + d.y);
    output.p2 = GmVec2(window.x1 + d.x, window.y1 + d.y);
    output.p3 = GmVec2(window.x1 + d.x, window.y0 + d.y);
}

}  // namespace Tracker
}  // namespace Halden
