/*
 * Computes per-pixel data for comparing image patches: differences between a reference and a
 * shifted or affinely warped source, gradients of that moved source, and a copy tapered by a sine
 * window. Each processRows takes its rows from threadRows and its columns from windowColumns,
 * converts them to sampling coordinates, and writes results relative to the output's start. The
 * affine processors share one warp, driven by six parameters about the window centre. The sine
 * windower needs setupImage to build its table before processRows can write anything. A
 * quadrilateral with an axis-aligned bounding box completes the set.
 */
#include "kvPatchProcessors.h"

#include <algorithm>
#include <cmath>

namespace Halden {
namespace Processor {
namespace Tracker {

namespace {

// Texel of sampling coordinates (x, y) under the edge modes, or the fill
// value outside a black edge.
inline float pixelAt(const FloatTexture& t, int x, int y) {
    int step, run;
    const int i = t.x.index(x, &step, &run);
    const int j = t.y.index(y, &step, &run);
    // A negative index on either axis means there is no texel to read, so the test must come
    // before texel().
    if (i < 0 || j < 0) return t.fillValue;
    return t.texel(i, j);
}

// Sampling coordinate of window column (row) c of a destination.
inline int samplingX(const KvTexIndexer& t, int c) {
    // Moves from window to sampling coordinates: with start 10 and origin 3, column 12 becomes 12
    // - 10 + 3 = 5.
    return c - t.x.start + t.x.origin;
}
inline int samplingY(const KvTexIndexer& t, int r) {
    return r - t.y.start + t.y.origin;
}

}  // namespace

// ---- translation -----------------------------------------------------------

TextureShiftAndSubtract::TextureShiftAndSubtract() : shift{0.0f, 0.0f} {}
TextureShiftAndSubtract::~TextureShiftAndSubtract() {}

// Writes reference minus shifted source. The reference is read directly at whole texels, while the
// source goes through sample() because the shift may be fractional.
void TextureShiftAndSubtract::processRows() {
    int y0, y1, x0, x1;
    threadRows(y0, y1);
    windowColumns(x0, x1);
    const FloatTexture& reference = *inputA;
    const FloatTexture& source = *inputB;
    FloatTexture& out = *output;
    const float dx = shift[0], dy = shift[1];
    for (int y = y0; y < y1; ++y) {
        float* o = out.row(y - out.y.start) + (x0 - out.x.start);
        const int sy = samplingY(out, y);
        // The 0.5 addresses the texel centre, so a zero shift samples the source at the centre of
        // the matching texel.
        const float py = (float(sy) + 0.5f) + dy;
        int stepY, runY;
        const int ry = reference.y.index(sy, &stepY, &runY);
        // The row is resolved once per output row; a null pointer makes every pixel of it use the
        // reference's fill value.
        const float* refRow = ry >= 0 ? reference.row(ry) : nullptr;
        for (int x = x0; x < x1;) {
            // One index query per run of reference texels that stay
            // contiguous in memory.
            const int sx = samplingX(out, x);
            int step, run;
            const int rx = reference.x.index(sx, &step, &run);
            // Clips the run to the columns left: a run of 5 with 3 columns remaining gives n = 3.
            // The loop advances by n, so it relies on index() reporting a run of at least 1.
            const int n = std::min(run, x1 - x);
            const float* r = (rx >= 0 && refRow) ? refRow + rx : nullptr;
            for (int k = 0; k < n; ++k) {
                const float ref = r ? *r : reference.fillValue;
                const float px = (float(sx + k) + 0.5f) + dx;
                *o++ = ref - source.sample(px, py);
                if (r) r += step;
            }
            x += n;
        }
    }
}

TextureShiftAndGrad::TextureShiftAndGrad() : shift{0.0f, 0.0f} {}
TextureShiftAndGrad::~TextureShiftAndGrad() {}

void TextureShiftAndGrad::processRows() {
    int y0, y1, x0, x1;
    threadRows(y0, y1);
    windowColumns(x0, x1);
    const FloatTexture& source = *input;
    GradientTexture& out = *output;
    for (int y = y0; y < y1; ++y) {
        sGmVec2* o = out.row(y - out.y.start) + (x0 - out.x.start);
        const float py = (float(samplingY(out, y)) + 0.5f) + shift[1];
        for (int x = x0; x < x1; ++x) {
            const float px = (float(samplingX(out, x)) + 0.5f) + shift[0];
            // Central difference over two texels, hence the factor 0.5: samples of 3 and 7 on
            // either side give a slope of 2.
            const float gx = 0.5f * (source.sample(px + 1.0f, py) - source.sample(px - 1.0f, py));
            const float gy = 0.5f * (source.sample(px, py + 1.0f) - source.sample(px, py - 1.0f));
            *o++ = sGmVec2(gx, gy);
        }
    }
}

// ---- affine ----------------------------------------------------------------

AffineWarp::AffineWarp() : parameters(6, 1) {
    // The order is column by column: elements 0 and 1 multiply the x offset, 2 and 3 the y offset,
    // and 4 and 5 are the translation.
    const double identity[6] = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    for (int k = 0; k < 6; ++k) parameters.setElement(k, 0, identity[k]);
}

AffineWarp::~AffineWarp() {
    parameters.release();
}

GmVec2 AffineWarp::centre() const {
    // Dividing by 2.0f keeps the half of an odd width: 0 to 7 gives 4.0, and 0 to 8 gives 4.5.
    return GmVec2(window.x0 + (window.x1 - window.x0) / 2.0f + 0.5f,
                  window.y0 + (window.y1 - window.y0) / 2.0f + 0.5f);
}

GmVec2 AffineWarp::warp(float px, float py) const {
    const GmVec2 c = centre();
    const double ox = double(px - c.x);
    const double oy = double(py - c.y);
    const double* p = parameters.data();
    // Without six readable parameters the point is returned unmoved.
    if (!p || parameters.rows() * parameters.cols() < 6) return GmVec2(px, py);
    const double wx = double(c.x) + (p[0] * ox + p[2] * oy) + p[4];
    const double wy = double(c.y) + (p[1] * ox + p[3] * oy) + p[5];
    return GmVec2(float(wx), float(wy));
}

TextureAffineAndSubtract::TextureAffineAndSubtract() {}
TextureAffineAndSubtract::~TextureAffineAndSubtract() {}

void TextureAffineAndSubtract::processRows() {
    int y0, y1, x0, x1;
    threadRows(y0, y1);
    windowColumns(x0, x1);
    const FloatTexture& reference = *inputA;
    const FloatTexture& source = *inputB;
    FloatTexture& out = *output;
    for (int y = y0; y < y1; ++y) {
        float* o = out.row(y - out.y.start) + (x0 - out.x.start);
        const int sy = samplingY(out, y);
        for (int x = x0; x < x1; ++x) {
            const int sx = samplingX(out, x);
            const GmVec2 w = warp(float(sx) + 0.5f, float(sy) + 0.5f);
            *o++ = pixelAt(reference, sx, sy) - source.sample(w.x, w.y);
        }
    }
}

TextureAffineAndGrad::TextureAffineAndGrad() {}
TextureAffineAndGrad::~TextureAffineAndGrad() {}

void TextureAffineAndGrad::processRows() {
    int y0, y1, x0, x1;
    threadRows(y0, y1);
    windowColumns(x0, x1);
    const FloatTexture& source = *input;
    GradientTexture& out = *output;
    for (int y = y0; y < y1; ++y) {
        sGmVec2* o = out.row(y - out.y.start) + (x0 - out.x.start);
        const float py = float(samplingY(out, y)) + 0.5f;
        for (int x = x0; x < x1; ++x) {
            const float px = float(samplingX(out, x)) + 0.5f;
            // The neighbours are offset before warping, so the differences are taken along the
            // output axes and already include the matrix's scale and rotation.
            const GmVec2 r = warp(px + 1.0f, py), l = warp(px - 1.0f, py);
            const GmVec2 d = warp(px, py + 1.0f), u = warp(px, py - 1.0f);
            const float gx = 0.5f * (source.sample(r.x, r.y) - source.sample(l.x, l.y));
            const float gy = 0.5f * (source.sample(d.x, d.y) - source.sample(u.x, u.y));
            *o++ = sGmVec2(gx, gy);
        }
    }
}

}  // namespace Tracker
}  // namespace Processor
}  // namespace Halden

// ---- sine windower -----------------------------------------------------------

KvSineWindower<float, float, 1>::KvSineWindower() {}
KvSineWindower<float, float, 1>::~KvSineWindower() {
    sineWindow.clear();
}

void KvSineWindower<float, float, 1>::setupImage() {
    const int w = window.x1 - window.x0;
    const int h = window.y1 - window.y0;
    if (w <= 0 || h <= 0) return;
    // The table depends only on the window's size, so moving a window of the same size reuses it.
    if (sineWindow.pixels && sineWindow.width() == w && sineWindow.height() == h) return;
    sineWindow.resize(w, h);
    sineWindow.allocate();
    const double pi = 3.141592653589793;
    for (int j = 0; j < h; ++j) {
        // Dividing by h rather than h - 1 makes the first row zero but not the last: four rows
        // give 0, 0.707, 1, 0.707. Columns follow the same pattern.
        const double sj = std::sin(pi * double(j) / double(h));
        float* row = sineWindow.row(j);
        for (int i = 0; i < w; ++i) row[i] = float(std::sin(pi * double(i) / double(w)) * sj);
    }
}

void KvSineWindower<float, float, 1>::processRows() {
    int y0, y1, x0, x1;
    threadRows(y0, y1);
    windowColumns(x0, x1);
    // With no table, the output is left untouched.
    if (!sineWindow.pixels) return;
    const KvTexture<float, float>& source = *input;
    KvTexture<float, float>& out = *output;
    for (int y = y0; y < y1; ++y) {
        float* o = out.row(y - out.y.start) + (x0 - out.x.start);
        // Table rows count from the window's top rather than from y0, so a row range starting
        // lower down still gets its own part of the taper.
        const float* wrow = sineWindow.row(y - window.y0);
        const int sy = y - out.y.start + out.y.origin;
        int stepY, runY;
        const int ry = source.y.index(sy, &stepY, &runY);
        const float* srcRow = ry >= 0 ? source.row(ry) : nullptr;
        for (int x = x0; x < x1;) {
            const int sx = x - out.x.start + out.x.origin;
            int step, run;
            const int rx = source.x.index(sx, &step, &run);
            const int n = std::min(run, x1 - x);
            const float* s = (rx >= 0 && srcRow) ? srcRow + rx : nullptr;
            for (int k = 0; k < n; ++k) {
                // Outside the source the fill value is used, and it is still multiplied by the
                // window weight.
                const float v = s ? *s : source.fillValue;
                o[k] = wrow[x - x0 + k] * v;
                if (s) s += step;
            }
            o += n;
            x += n;
        }
    }
}

// ---- shapes ----------------------------------------------------------------

namespace Halden {
namespace Geometry {

Shape::~Shape() {}

Quadrilateral::Quadrilateral() {}
Quadrilateral::Quadrilateral(const GmVec2& a, const GmVec2& b, const GmVec2& c, const GmVec2& d)
    : p0(a), p1(b), p2(c), p3(d) {}
Quadrilateral::~Quadrilateral() {}

GmBox2 Quadrilateral::boundingBox() const {
    // Taking extremes over all four corners makes the result independent of their order. Corners
    // (0,0), (4,1), (5,6), (1,5) give x from 0 to 5 and y from 0 to 6, passed as both x limits,
    // then both y limits.
    return GmBox2(std::min({p0.x, p1.x, p2.x, p3.x}), std::max({p0.x, p1.x, p2.x, p3.x}),
                  std::min({p0.y, p1.y, p2.y, p3.y}), std::max({p0.y, p1.y, p2.y, p3.y}));
}

}  // namespace Geometry
}  // namespace Halden
