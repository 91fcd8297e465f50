/*
 * Computes box means over a (2r+1) x (2r+1) neighbourhood, and from them a local variance. The
 * mean is separable: a first pass stores horizontal running sums in a scratch texture, a second
 * slides down that texture's columns into the output, and a finishing step scales the sums to
 * means. The second pass reads rows that other workers wrote, so the first must be complete before
 * it starts. The variance part runs that mean on squared pixels, then combines the result with the
 * squares of its second input.
 */
#include "kvImageStatistics.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kvFunctor.h"

namespace Halden {
namespace MultiView {

namespace {

// A new texture with t's geometry and edge settings, holding a copy of its
// pixels over its whole area.
void copyTexture(const FloatTexture& from, FloatTexture& to) {
    to.resize(from.x.size, from.y.size);
    to.x = from.x;
    to.y = from.y;
    to.setFillValue(from.fillValue);
    to.allocate();
    const std::size_t rowLength = std::size_t(std::max(from.x.size, 0)) * sizeof(PixelSingleF);
    for (int j = 0; j < from.y.size; ++j) std::memcpy(to.row(j), from.row(j), rowLength);
}

}  // namespace

MeanValueCalculator::MeanValueCalculator(uint32_t r) : radius(r) {}

MeanValueCalculator::~MeanValueCalculator() = default;

void MeanValueCalculator::setupImage() {
    const FloatTexture& source = *input;
    if (intermediate.x.size != source.x.size || intermediate.y.size != source.y.size ||
        !intermediate.pixels) {
        intermediate.resize(source.x.size, source.y.size);
        intermediate.x = source.x;
        intermediate.y = source.y;
        intermediate.allocate();
    } else {
        intermediate.x = source.x;
        intermediate.y = source.y;
    }
    intermediate.setFillValue(source.fillValue);
    setPasses(2);
}

void MeanValueCalculator::processRows() {
    int y0, y1, x0, x1;
    threadRows(y0, y1);
    windowColumns(x0, x1);
    if (y1 <= y0 || x1 <= x0) return;
    const int r = int(radius);
    const int wy0 = window.y0, wy1 = window.y1;

    if (currentPass == 0) {
        // Row sums of the source over columns x - r .. x + r, clamped to the window.
        const FloatTexture& s = *input;
        for (int y = y0; y < y1; ++y) {
            // The pointer is shifted so that it can be indexed by image column x directly,
            // whatever column the row starts at.
            const PixelSingleF* in = s.row(y - s.y.start) - s.x.start;
            PixelSingleF* out = intermediate.row(y - intermediate.y.start) - intermediate.x.start;
            auto at = [&](int x) { return in[std::min(std::max(x, x0), x1 - 1)].v[0]; };
            float sum = 0.0f;
            // Clamping repeats the edge pixel. With r = 2 and a row 1 2 3 4 5, the first sum is
            // 1+1+1+2+3 = 8; the next drops a 1 and adds 4, giving 11.
            for (int x = x0 - r; x <= x0 + r; ++x) sum += at(x);
            out[x0].v[0] = sum;
            for (int x = x0 + 1; x < x1; ++x) {
                sum = (sum - at(x - r - 1)) + at(x + r);
                out[x].v[0] = sum;
            }
        }
    } else {
        // Column sums of the row sums over rows y - r .. y + r, clamped to the
        // window. The running sums restart every kBlock rows counted from the
        // window's top, so a worker that starts inside a block first slides
        // through its upper part: the results never depend on the worker count.
        const int kBlock = 32;
        // This pass reads only the row sums, never the source, so output and input may be the same
        // texture, as the variance code has them.
        FloatTexture& d = *output;
        auto rowOf = [&](int y) {
            const int row = std::min(std::max(y, wy0), wy1 - 1);
            return intermediate.row(row - intermediate.y.start) - intermediate.x.start;
        };
        std::vector<float> sums(std::size_t(x1 - x0), 0.0f);
        // Rounds y0 down to its block's top: with wy0 = 0 and y0 = 40 this is 32, so rows 32 to 39
        // are summed but not written. The loop thus begins on a restart row, which fills the sums
        // before any sliding.
        const int first = wy0 + ((y0 - wy0) / kBlock) * kBlock;
        for (int y = first; y < y1; ++y) {
            if ((y - wy0) % kBlock == 0) {
                std::fill(sums.begin(), sums.end(), 0.0f);
                for (int k = y - r; k <= y + r; ++k) {
                    const PixelSingleF* in = rowOf(k);
                    for (int x = x0; x < x1; ++x) sums[x - x0] += in[x].v[0];
                }
            } else {
                const PixelSingleF* leaving = rowOf(y - r - 1);
                const PixelSingleF* entering = rowOf(y + r);
                for (int x = x0; x < x1; ++x)
                    sums[x - x0] = (sums[x - x0] - leaving[x].v[0]) + entering[x].v[0];
            }
            if (y < y0) continue;
            PixelSingleF* out = d.row(y - d.y.start) - d.x.start;
            for (int x = x0; x < x1; ++x) out[x].v[0] = sums[x - x0];
        }
    }
}

void MeanValueCalculator::finishImage() {
    // Clamped samples are repeated rather than dropped, so border sums also have exactly this many
    // terms (25 for radius 2) and one factor suits every pixel.
    const int count = (2 * int(radius) + 1) * (2 * int(radius) + 1);
    PixelFunctor::Scale scale;
    scale.factor = 1.0f / float(count);
    Processor::Functor1<PixelSingleF, PixelFunctor::Scale> scaler(scale);
    scaler.interruptor = interruptor;
    // The window's x1 and y1 are exclusive, while setWindow takes the last column and row, hence
    // the - 1.
    scaler.setWindow(window.x0, window.y0, window.x1 - 1, window.y1 - 1);
    scaler.process(output);
    intermediate.clear();
}

VarianceCalculator::VarianceCalculator(uint32_t r) : radius(r) {}

VarianceCalculator::~VarianceCalculator() = default;

void VarianceCalculator::setupImage() {
    PixelFunctor::SquareTexture square;
    Processor::Functor1<PixelSingleF, PixelFunctor::SquareTexture> squarer(square);
    squarer.interruptor = interruptor;

    FloatTexture A;
    copyTexture(*inputA, A);
    // Squaring must come before averaging: A has to become the mean of the squares, not the square
    // of the mean. It works in place, hence the copies that keep both inputs unchanged.
    squarer.process(A);
    MeanValueCalculator mean(radius);
    mean.interruptor = interruptor;
    mean.process(A, A);

    FloatTexture B;
    copyTexture(*inputB, B);
    squarer.process(B);

    PixelFunctor::Subtract subtract;
    Processor::Functor3<PixelSingleF, PixelSingleF, PixelSingleF, PixelFunctor::Subtract>
        subtractor(subtract);
    subtractor.interruptor = interruptor;
    subtractor.setWindow(window.x0, window.y0, window.x1 - 1, window.y1 - 1);
    // If inputB holds the local means of inputA for the same radius, mean square minus squared
    // mean is the variance: 5 and a mean of 2 give 5 - 4 = 1.
    subtractor.process(A, B, *output);
}

}  // namespace MultiView
}  // namespace Halden
