/*
 * Blurs one-float textures with running box sums, either exactly through BoxblurSampler or by an
 * approximation of three narrower boxes per axis in FastBlur. BoxblurSampler alternates row
 * passes, which write unscaled sums into an intermediate texture, with column passes, which read
 * that texture and write scaled values to the destination. FastBlur copies the window plus a
 * margin into square tiles and works in five passes: blur rows, turn the tiles, blur columns, turn
 * back, write out. In both, the sums stay unscaled until the destination is written, so the scale
 * there must match the box widths of the earlier passes. Workers share each pass by rows, columns
 * or tile rows.
 */
#include "kvBoxBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "kvCPUInfo.h"
#include "kvException.h"
#include "kvMpUtilPthread.h"

namespace {

const char* const kSource = "Core/Processor/src/kvImgProc";

// The size is a double so that callers can multiply large counts without integer overflow.
[[noreturn]] void throwOutOfMemory(double bytes) {
    throw Halden::Exceptions::OutOfMemory("unknown()", kSource, __LINE__, bytes,
                                          "Image allocation");
}

// Reads columns [c0, c1) of sampling row y of t through its axes into out
// (outside a black edge: the fill value), one index query per run.
void readRow(const KvBlurTexture& t, int y, int c0, int c1, float* out) {
    int stepY, runY;
    const int row = t.y.index(y, &stepY, &runY);
    const KvBlurPixel* rowPtr = row >= 0 ? t.row(row) : nullptr;
    const float fill = t.fillValue.v[0];
    for (int x = c0; x < c1;) {
        int step, run;
        const int col = t.x.index(x, &step, &run);
        // The difference is taken in 64 bits because c1 - x can exceed int when x is far below
        // zero and c1 is large.
        const int n = int(std::min<int64_t>(run, int64_t(c1) - x));
        if (col < 0 || !rowPtr) {
            std::fill(out, out + n, fill);
        } else if (step == 1) {
            std::memcpy(out, rowPtr + col, std::size_t(n) * sizeof(float));
        } else {
            // Any step other than 1, including 0 or a negative one, is followed texel by texel,
            // since the source columns are then not consecutive in memory.
            const KvBlurPixel* p = rowPtr + col;
            for (int k = 0; k < n; ++k, p += step) out[k] = p->v[0];
        }
        out += n;
        x += n;
    }
}

// Columns [c0, c1) of sampling row y: straight from the texture when they
// lie inside it, else gathered into scratch.
const float* rowSpan(const KvBlurTexture& t, int y, int c0, int c1, float* scratch) {
    // The direct pointer needs one run of step 1 that covers the whole span; a span that crosses
    // an edge goes through readRow. The scratch must hold c1 - c0 floats, and the result may point
    // into it, so it lasts only until that scratch is filled again.
    int step, run;
    const int row = t.y.index(y, &step, &run);
    if (row >= 0 && c1 > c0) {
        const int col = t.x.index(c0, &step, &run);
        if (col >= 0 && step == 1 && run >= c1 - c0)
            return reinterpret_cast<const float*>(t.row(row) + col);
    }
    readRow(t, y, c0, c1, scratch);
    return scratch;
}

// The memcpy in readRow and the cast in rowSpan both treat a row of texels as a plain float array,
// which holds only while this is true.
static_assert(sizeof(KvBlurPixel) == sizeof(float), "a blur texel is one float");

}  // namespace

// Accepts 0 to 16777216 inclusive. The comparison is negated so that NaN, for which both tests are
// false, is refused too. The bound also keeps int(r) and 2 * int(r) + 1 within int in the box
// code.
void kvCheckBlurRadius(float r) {
    if (!(r >= 0.0f && r <= 16777216.0f)) {
        throw Halden::Exceptions::BadValue("unknown()", kSource, __LINE__, double(r));
    }
}

// Both radii are checked before a sampler is built, so a bad radius leaves the destination
// untouched. The sampler is local, so its buffers last for one call; the interruptor and window
// have to be set before process().
void blurTexture(KvBlurTexture* source, KvBlurTexture* destination, bool fast,
                 KvInterruptor* interruptor, const KvRectI* window, float rx, float ry) {
    kvCheckBlurRadius(rx);
    kvCheckBlurRadius(ry);
    if (!fast) {
        BoxblurSampler sampler(rx, ry);
        sampler.interruptor = interruptor;
        if (window) sampler.setWindow(window->x0, window->y0, window->x1, window->y1);
        sampler.process(source, destination);
    } else {
        // Turns a radius into the half width of three successive boxes with about the same total
        // reach. For rx = 3 the half width is 1.5, so each box is 3 wide and three of them span 3
        // + 2 + 2 = 7 = 2 * 3 + 1 columns. A radius of 0 gives 0.5, a box of width 1 that keeps
        // the values and leaves writePass a divisor other than zero.
        Halden::Processor::FastBlur blur(rx / 3.0f + 0.5f, ry / 3.0f + 0.5f);
        blur.interruptor = interruptor;
        if (window) blur.setWindow(window->x0, window->y0, window->x1, window->y1);
        blur.process(source, destination);
    }
}

// ---- BoxblurSampler --------------------------------------------------------

BoxblurSampler::BoxblurSampler(float rx, float ry) : radiusX(rx), radiusY(ry) {
    claimShares = true;  // row bands and column bands, independent of each other
}

BoxblurSampler::~BoxblurSampler() {}

// Prepares what the passes share: edge modes, the intermediate, the horizontal scale and the pass
// count. The radii are checked here as well because a sampler can be run without blurTexture.
void BoxblurSampler::setup(KvBlurTexture* source, KvBlurTexture* destination) {
    kvCheckBlurRadius(radiusX);
    kvCheckBlurRadius(radiusY);
    currentRadius = radiusX;
    // From the second iteration on, the row pass reads the destination instead of the source, so
    // both must answer reads beyond their edges alike.
    destination->setEdgeModes(source->x.edgeMode, source->y.edgeMode);

    // The intermediate is addressed with the destination's geometry: a
    // destination of another geometry gets a new one.
    if (intermediate && (intermediate->x.size != destination->x.size ||
                         intermediate->y.size != destination->y.size ||
                         intermediate->x.start != destination->x.start ||
                         intermediate->y.start != destination->y.start || !intermediate->pixels)) {
        intermediate.reset();
    }
    if (!intermediate) {
        // The texture is built in a local pointer and moved into the member last, so a throw from
        // resize or allocate leaves intermediate null, not half prepared.
        std::unique_ptr<KvBlurTexture> fresh;
        try {
            fresh.reset(new KvBlurTexture());
        } catch (const std::bad_alloc&) {
            throwOutOfMemory(double(sizeof(KvBlurTexture)));
        }
        fresh->resize(destination->x.size, destination->y.size);
        fresh->setAxes(*destination);
        fresh->setFillValue(KvBlurPixel(0.0f));
        fresh->allocate();  // raises OutOfMemory when the buffer cannot be had
        intermediate = std::move(fresh);
    }
    intermediate->setFillValue(source->fillValue);

    const float r = currentRadius;
    const int ri = int(r);
    const float f = r - float(ri);
    // The reciprocal of the box's total weight. For r = 2.25 that is five full columns and a
    // quarter column at each end: 5 + 0.25 + 0.25 = 5.5. Rows are stored unscaled, and
    // boxBlurColumns applies this factor.
    horizontalScale = 1.0f / ((float(2 * ri + 1) + f) + f);

    if (useWindow) {
        // Rows and columns outside the window read as 0 in the vertical pass.
        KvImgFiller<KvBlurPixel, KvBlurPixel> clear;
        clear.zeroFill = true;
        clear.frame = false;
        clear.fillValue = KvBlurPixel(0.0f);
        clear.process(intermediate.get());
    }
    // Each iteration is one even row pass followed by one odd column pass.
    setPasses(2 * iterations);
}

// Even passes write only the intermediate and odd passes write only the destination, so no pass
// reads the texture it is writing. Pass 0 alone takes the source as its input.
void BoxblurSampler::processThread(KvBlurTexture* source, KvBlurTexture* destination) {
    if (!intermediate) return;
    const int p = currentPass;
    if (p % 2 == 0) {
        int b0, b1, c0, c1;
        fillRows(b0, b1);
        fillColumns(c0, c1);
        boxBlurRows(p == 0 ? *source : *destination, b0, b1, c0, c1, currentRadius);
    } else {
        // Columns are shared out, not rows, because each worker carries its column sums down the
        // whole window height. The split works on offsets from 0, and window.x0 is added back
        // afterwards.
        int a = 0, b = window.x1 - window.x0;
        splitRange(*this, a, b);
        boxBlurColumns(*destination, window.y0, window.y1, window.x0 + a, window.x0 + b, radiusY);
    }
}

// Slides a box along each row, adding the entering value and dropping the leaving one, so the cost
// per pixel does not grow with the radius. With a fractional radius the sum holds one extra column
// on the left, whose surplus weight is removed at output.
void BoxblurSampler::boxBlurRows(const KvBlurTexture& read, int b0, int b1, int c0, int c1,
                                 float r) {
    if (b1 <= b0 || c1 <= c0) return;
    const int ri = int(r);
    const float f = r - float(ri);
    const int h = f != 0.0f ? 1 : 0;
    // Columns c0 - ri - h to c1 + ri of the row, read once per row.
    const int first = c0 - ri - h;
    const int64_t length = int64_t(c1 - c0) + 2 * int64_t(ri) + h + 1;
    std::vector<float> line(static_cast<std::size_t>(length));
    KvBlurTexture& out = *intermediate;
    for (int y = b0; y < b1; ++y) {
        if (isInterrupted()) return;
        const float* values = rowSpan(read, y, first, int(first + length), line.data());
        float sum = 0.0f;
        const int initial = 2 * ri + h + 1;  // columns c0 - ri - h .. c0 + ri
        for (int k = 0; k < initial; ++k) sum = sum + values[k];
        KvBlurPixel* o = out.row(y - out.y.start) + (c0 - out.x.start);
        const float* leaving = values;
        const float* entering = values + initial;
        const int n = c1 - c0;
        if (h == 0) {
            for (int i = 0; i < n; ++i) {
                o[i].v[0] = sum;
                sum = sum + (entering[i] - leaving[i]);
            }
        } else {
            const float g = 1.0f - f;
            for (int i = 0; i < n; ++i) {
                // For r = 2.25, f is 0.25 and the sum covers c - 3 to c + 2 at full weight. Adding
                // 0.25 of column c + 3 and removing 0.75 of column c - 3 leaves a quarter at both
                // ends. The sum itself then moves on by whole values.
                o[i].v[0] = (sum + f * entering[i]) - g * leaving[i];
                sum = sum + (entering[i] - leaving[i]);
            }
        }
    }
}

// The same sliding box as boxBlurRows, but with one sum per column, so memory is walked row by
// row. The sums are first filled with rows y0 - ri - h to y0 + ri, which is the state the main
// loop expects at y0.
void BoxblurSampler::boxBlurColumns(KvBlurTexture& dst, int y0, int y1, int c0, int c1, float r) {
    if (y1 <= y0 || c1 <= c0) return;
    const int ri = int(r);
    const float f = r - float(ri);
    const int h = f != 0.0f ? 1 : 0;
    // Combines both normalisations in one factor, so the destination receives finished averages.
    const float scale = horizontalScale / ((float(2 * ri + 1) + f) + f);
    const KvBlurTexture& t = *intermediate;
    const int n = c1 - c0;
    std::vector<float> sum(std::size_t(n) + 1, 0.0f);
    // Two scratch rows are needed because the entering and leaving rows may both be gathered at
    // once; sharing one would overwrite the first.
    std::vector<float> entering(static_cast<std::size_t>(n)), leaving(static_cast<std::size_t>(n));
    for (int64_t yy = int64_t(y0) - ri - h; yy <= int64_t(y0) + ri; ++yy) {
        if (isInterrupted()) return;
        const float* row = rowSpan(t, int(yy), c0, c1, entering.data());
        for (int i = 0; i < n; ++i) sum[i] = sum[i] + row[i];
    }
    const float g = 1.0f - f;
    for (int y = y0; y < y1; ++y) {
        if (isInterrupted()) return;
        const float* in = rowSpan(t, int(int64_t(y) + ri + 1), c0, c1, entering.data());
        const float* out = rowSpan(t, int(int64_t(y) - ri - h), c0, c1, leaving.data());
        KvBlurPixel* o = dst.row(y - dst.y.start) + (c0 - dst.x.start);
        if (h == 0) {
            for (int i = 0; i < n; ++i) {
                o[i].v[0] = scale * sum[i];
                sum[i] = sum[i] + (in[i] - out[i]);
            }
        } else {
            for (int i = 0; i < n; ++i) {
                o[i].v[0] = scale * ((sum[i] + f * in[i]) - g * out[i]);
                sum[i] = sum[i] + (in[i] - out[i]);
            }
        }
    }
}

// ---- FastBlur --------------------------------------------------------------

namespace Halden {
namespace Processor {

namespace {

// Rounds a positive half width up to a whole number: 1.5 gives 2, and 2.0 stays 2.
int roundUpMargin(float halfWidth) {
    if (halfWidth > 0.0f) {
        const int t = int(halfWidth);
        return float(t) == halfWidth ? t : t + 1;
    }
    return int(halfWidth);
}

}  // namespace

FastBlur::FastBlur(float hx, float hy) : halfWidthX(hx), halfWidthY(hy) {}

FastBlur::~FastBlur() {}

// Side of the square float tile that fits in the given number of bytes, four bytes per float. The
// fallback of 32000 gives sqrt(8000) = 89.4, cut to 89; such a tile takes 31684 bytes.
int FastBlur::tileSizeFor(int l1Bytes) {
    const float bytes = float(l1Bytes > 0 ? l1Bytes : 32000);
    return int(std::floor(std::sqrt(bytes * 0.25f)));
}

void FastBlur::releaseBuffers() {
    m_rowIn.clear();
    m_rowOut.clear();
    m_columnIn.clear();
    m_columnOut.clear();
    m_scratch.clear();
    m_tiles.clear();
    m_rotatedTiles.clear();
}

// Computes the padded geometry and allocates the buffers for all passes. The old buffers are
// released first, so they are not held while the new ones are allocated.
void FastBlur::setupImage() {
    releaseBuffers();
    kvCheckBlurRadius(halfWidthX);
    kvCheckBlurRadius(halfWidthY);
    windowWidth = window.x1 - window.x0;
    windowHeight = window.y1 - window.y0;
    const int cX = roundUpMargin(halfWidthX);
    const int cY = roundUpMargin(halfWidthY);
    // A box pass reaches at most the rounded-up half width to each side, so three passes reach no
    // further than this margin. What boxLine reads beyond the padded line therefore does not
    // spread into the window. With a half width of 1.5 and a window of 100 columns, the margin is
    // 6 and the padded width 112.
    marginX = 3 * cX;
    marginY = 3 * cY;
    paddedWidth = windowWidth + 6 * cX;
    paddedHeight = windowHeight + 6 * cY;

    int l1 = m_l1CacheSize;
    if (l1 <= 0) l1 = gCpuInfo.l1DataCacheSize();
    tileSize = std::max(1, tileSizeFor(l1));

    // One set of buffers per thread a run can have, whatever the last run
    // reported.
    const int slots = std::max({1, Halden::Thread::processorCount(), threadCount()});
    const double tileFloats = double(tileSize) * double(tileSize);
    // Rounded up, so a partly filled tile at the right or bottom still gets a whole block: 112
    // columns in tiles of 89 need 2.
    tilesX = int((int64_t(paddedWidth) + tileSize - 1) / tileSize);
    tilesY = int((int64_t(paddedHeight) + tileSize - 1) / tileSize);
    tileCount = tilesX * tilesY;
    m_rowAxis = KvTexAxis();
    m_rowAxis.size = paddedWidth;
    m_rowAxis.edgeMode = input->x.edgeMode;
    m_columnAxis = KvTexAxis();
    m_columnAxis.size = paddedHeight;
    m_columnAxis.edgeMode = input->x.edgeMode;  // lines take the input's X mode
    try {
        m_rowIn.assign(slots, std::vector<float>(std::size_t(paddedWidth)));
        m_rowOut.assign(slots, std::vector<float>(std::size_t(paddedWidth)));
        m_columnIn.assign(slots, std::vector<float>(std::size_t(paddedHeight)));
        m_columnOut.assign(slots, std::vector<float>(std::size_t(paddedHeight)));
        m_scratch.assign(slots, std::vector<float>(std::size_t(tileFloats)));
        m_tiles.resize(std::size_t(tileCount));
        for (auto& tile : m_tiles) tile.reset(new float[std::size_t(tileFloats)]);
        m_rotatedTiles.assign(std::size_t(tileCount), nullptr);
    } catch (const std::bad_alloc&) {
        releaseBuffers();
        throwOutOfMemory(tileFloats * 4.0 * double(tileCount));
    }
    // The count must agree with the cases in processRows.
    setPasses(5);
}

void FastBlur::finishImage() {
    releaseBuffers();
}

// Finds a padded pixel in the tiles. With tiles of 89, row 90 and column 100 fall in tile (1, 1)
// at offset 1 * 89 + 11. Only values up to the tile's right edge follow contiguously, and the
// address is right only while the tiles are unturned, as in the first and last pass.
float* FastBlur::paddedAt(int row, int column) const {
    float* block = m_tiles[std::size_t(row / tileSize) * tilesX + column / tileSize].get();
    return block + (row % tileSize) * tileSize + column % tileSize;
}

// Writes unscaled box sums of width 2 * s for one line. in and out must be different buffers,
// since values behind j are still read after out[j] is written. hasFraction says that s + 0.5 is
// not whole. For s = 1.25, lo0 = -1, fLo = 0.25, hi0 = 1 and fHi = 0.75, so the weights are 0.75,
// 1, 0.75, adding up to 2.5.
void FastBlur::boxLine(float s, bool hasFraction, const KvTexAxis& axis, const float* in,
                       float* out, int m) {
    const float lo = hasFraction ? 0.5f - s : -0.5f - s;
    const int lo0 = int(std::floor(lo));
    const float fLo = lo - float(lo0);
    const float hi = hasFraction ? s + 0.5f : s - 0.5f;
    const int hi0 = int(std::floor(hi));
    const float fHi = hi - float(hi0);
    auto at = [&](int p) -> float {
        if (p >= 0 && p < m) return in[p];
        int step;
        // A position the axis maps to no texel counts as 0.
        const int i = axis.map(p, &step);
        return i >= 0 ? in[i] : 0.0f;
    };
    // Starts with the box one position before the line, so each step can drop its left value and
    // take in its right one. For s = 1.5 this sums positions -2 to 0, and the step at j = 0 turns
    // it into -1 to 1.
    float sum = 0.0f;
    for (int p = lo0; p < hi0; ++p) sum = sum + at(p);
    // Positions j whose two reads lie inside the line take the direct path;
    // the arithmetic is the same on both paths.
    const int inner0 = std::min(m, std::max(0, -lo0));
    // With m = 5, lo0 = -2 and hi0 = 1 the direct range is 2 to 3. If the box is wider than the
    // line the range is empty and every position goes through at().
    const int inner1 = std::max(inner0, std::min(m, m - hi0));
    auto step = [&](int j, float leave, float enter) {
        if (!hasFraction) {
            sum = (sum - leave) + enter;
            out[j] = sum;
        } else {
            out[j] = (sum - leave * fLo) + enter * fHi;
            sum = (sum - leave) + enter;
        }
    };
    for (int j = 0; j < inner0; ++j) step(j, at(lo0 + j), at(hi0 + j));
    if (!hasFraction) {
        for (int j = inner0; j < inner1; ++j) {
            sum = (sum - in[j + lo0]) + in[j + hi0];
            out[j] = sum;
        }
    } else {
        for (int j = inner0; j < inner1; ++j) {
            out[j] = (sum - in[j + lo0] * fLo) + in[j + hi0] * fHi;
            sum = (sum - in[j + lo0]) + in[j + hi0];
        }
    }
    for (int j = inner1; j < m; ++j) step(j, at(lo0 + j), at(hi0 + j));
}

void FastBlur::rowPass(int t) {
    const bool fraction = std::floor(halfWidthX + 0.5f) != halfWidthX + 0.5f;
    int k0 = 0, k1 = paddedHeight;
    splitRange(*this, k0, k1);
    const int wx = window.x0, wy = window.y0;
    std::vector<float>& in = m_rowIn[t];
    std::vector<float>& out = m_rowOut[t];
    const KvBlurTexture& src = *input;
    for (int k = k0; k < k1; ++k) {
        readRow(src, wy - marginY + k, wx - marginX, wx - marginX + paddedWidth, in.data());
        // The three boxes alternate between the two buffers, so the result ends in out.
        boxLine(halfWidthX, fraction, m_rowAxis, in.data(), out.data(), paddedWidth);
        boxLine(halfWidthX, fraction, m_rowAxis, out.data(), in.data(), paddedWidth);
        boxLine(halfWidthX, fraction, m_rowAxis, in.data(), out.data(), paddedWidth);
        const float* o = out.data();
        for (int tx = 0; tx < tilesX; ++tx) {
            const int cEnd = std::min((tx + 1) * tileSize, paddedWidth);
            const int cStart = tx * tileSize;
            // Workers may write to the same tile, but to different rows of it.
            std::copy(o + cStart, o + cEnd, paddedAt(k, cStart));
        }
    }
}

// Turns each tile in place by a quarter, through the worker's scratch block. No block changes
// places: m_rotatedTiles lists the same blocks in the order of the turned image, while m_tiles
// keeps the upright order that paddedAt uses again after the turn back.
void FastBlur::turnPass(int t, bool back) {
    const int n = threadCount();
    // An even split by worker index: 5 tile rows and 2 workers give 0 to 1 and 2 to 4. The 64-bit
    // product avoids overflow.
    const int ty0 = int(int64_t(tilesY) * t / n);
    const int ty1 = int(int64_t(tilesY) * (t + 1) / n);
    float* scratch = m_scratch[t].data();
    const int ts = tileSize;
    for (int ty = ty0; ty < ty1; ++ty) {
        for (int tx = 0; tx < tilesX; ++tx) {
            float* block = m_tiles[std::size_t(ty) * tilesX + tx].get();
            std::copy(block, block + std::size_t(ts) * ts, scratch);
            if (!back) {
                // (i, j) -> (ts - 1 - j, i)
                for (int i = 0; i < ts; ++i)
                    for (int j = 0; j < ts; ++j) block[(ts - 1 - j) * ts + i] = scratch[i * ts + j];
                m_rotatedTiles[std::size_t(tilesX - 1 - tx) * tilesY + ty] = block;
            } else {
                // (i, j) -> (j, ts - 1 - i)
                for (int i = 0; i < ts; ++i)
                    for (int j = 0; j < ts; ++j) block[j * ts + (ts - 1 - i)] = scratch[i * ts + j];
            }
        }
    }
}

// Blurs padded columns as lines. After the turn, a column's values lie side by side within each
// block, so they are gathered and put back in runs of up to tileSize floats.
void FastBlur::columnPass(int t) {
    const bool fraction = std::floor(halfWidthY + 0.5f) != halfWidthY + 0.5f;
    int c0 = 0, c1 = paddedWidth;
    splitRange(*this, c0, c1);
    std::vector<float>& in = m_columnIn[t];
    std::vector<float>& out = m_columnOut[t];
    const int ts = tileSize;
    for (int c = c0; c < c1; ++c) {
        // Padded column c is row R of the turned image; its values run along
        // that row through the turned blocks.
        const int r = tilesX * ts - 1 - c;
        float* const* blocks = m_rotatedTiles.data() + std::size_t(r / ts) * tilesY;
        // With tiles of 4 and tilesX = 3, column 5 becomes turned row 12 - 1 - 5 = 6, which is row
        // 2 of the blocks in turned tile row 1, at offset 8.
        const int offset = (r % ts) * ts;
        for (int k = 0; k < paddedHeight; k += ts) {
            const int len = std::min(ts, paddedHeight - k);
            const float* from = blocks[k / ts] + offset;
            std::copy(from, from + len, in.data() + k);
        }
        boxLine(halfWidthY, fraction, m_columnAxis, in.data(), out.data(), paddedHeight);
        boxLine(halfWidthY, fraction, m_columnAxis, out.data(), in.data(), paddedHeight);
        boxLine(halfWidthY, fraction, m_columnAxis, in.data(), out.data(), paddedHeight);
        for (int k = 0; k < paddedHeight; k += ts) {
            const int len = std::min(ts, paddedHeight - k);
            std::copy(out.data() + k, out.data() + k + len, blocks[k / ts] + offset);
        }
    }
}

void FastBlur::writePass() {
    int y0, y1, x0, x1;
    threadRows(y0, y1);
    windowColumns(x0, x1);
    if (y1 <= y0 || x1 <= x0) return;
    const float a = 2.0f * halfWidthX;
    const float b = 2.0f * halfWidthY;
    // Undoes the three box sums per axis, each of which multiplied the values by twice its half
    // width. Two half widths of 1.5 give 1 / (27 * 27).
    const float scale = 1.0f / (((((a * a) * a) * b) * b) * b);
    KvBlurTexture& dst = *output;
    const int wx = window.x0, wy = window.y0;
    for (int y = y0; y < y1; ++y) {
        KvBlurPixel* o = dst.row(y - dst.y.start) + (x0 - dst.x.start);
        const int pr = y - wy + marginY;
        for (int x = x0; x < x1;) {
            const int pc = x - wx + marginX;
            // Stops at the tile's right edge, where contiguous values end: column 100 in tiles of
            // 89 allows at most 78.
            const int n = std::min(x1 - x, tileSize - pc % tileSize);
            const float* v = paddedAt(pr, pc);
            for (int i = 0; i < n; ++i) o[i].v[0] = scale * v[i];
            o += n;
            x += n;
        }
    }
}

void FastBlur::processRows() {
    // The index selects the line and scratch buffers made in setupImage, so it is checked before
    // any pass uses it.
    const int t = threadIndex();
    if (t < 0 || std::size_t(t) >= m_rowIn.size()) {
        throw Halden::Exceptions::OutOfRange("unknown()", kSource, __LINE__,
                                             "Worker index beyond the blur's buffers.");
    }
    switch (currentPass) {
        case 0:
            rowPass(t);
            break;
        case 1:
            turnPass(t, false);
            break;
        case 2:
            columnPass(t);
            break;
        case 3:
            turnPass(t, true);
            break;
        case 4:
            writePass();
            break;
        default:
            break;
    }
}

}  // namespace Processor
}  // namespace Halden
