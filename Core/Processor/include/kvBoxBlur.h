#pragma once

#include <memory>
#include <vector>

#include "kvImgProc.h"
#include "kvRect.h"
#include "kvSampler.h"
#include "kvTexture.h"

// Separable box blurs of a single-channel float texture, behind one entry:
//
// - BoxblurSampler: one horizontal and one vertical running-sum box per
//   iteration, with fractional radii (a box 2r + 1 wide whose end pixels
//   weigh the fraction), through an intermediate of unnormalised sums;
// - Halden::Processor::FastBlur: three boxes along the rows and three along
//   the columns of a padded copy of the window, turning the image a quarter
//   turn in cache-sized tiles between the directions, normalised once.
//
// Both cost a constant number of additions per pixel whatever the radius,
// and their results do not depend on the number of workers.

typedef Halden::PixelSingleF KvBlurPixel;
typedef KvTexture<KvBlurPixel, KvBlurPixel> KvBlurTexture;

// Blurs source into destination over the window (inclusive corners; null
// for the whole destination). fast selects FastBlur with half widths
// r / 3 + 0.5, else the box-blur sampler with radii rx, ry. Negative or
// non-finite radii raise BadValue.
void blurTexture(KvBlurTexture* source, KvBlurTexture* destination, bool fast,
                 KvInterruptor* interruptor, const KvRectI* window, float rx, float ry);

// Raises BadValue unless 0 <= r <= 2^24 (beyond that a box has no
// meaningful integral part in single precision).
void kvCheckBlurRadius(float r);

class BoxblurSampler : public Sampler<KvBlurTexture, KvBlurTexture> {
public:
    BoxblurSampler(float rx, float ry);
    ~BoxblurSampler() override;

    using Sampler<KvBlurTexture, KvBlurTexture>::setup;
    using Sampler<KvBlurTexture, KvBlurTexture>::processThread;
    void setup(KvBlurTexture* source, KvBlurTexture* destination) override;
    void processThread(KvBlurTexture* source, KvBlurTexture* destination) override;

    float radiusX;
    float radiusY;
    float currentRadius = 0.0f;
    int iterations = 1;
    float horizontalScale = 1.0f;
    // Unnormalised horizontal sums, with the destination's geometry.
    std::unique_ptr<KvBlurTexture> intermediate;

private:
    void boxBlurRows(const KvBlurTexture& read, int b0, int b1, int c0, int c1, float r);
    void boxBlurColumns(KvBlurTexture& out, int y0, int y1, int c0, int c1, float r);
};

namespace Halden {
namespace Processor {

class FastBlur : public KvImgProc2<KvBlurTexture, KvBlurTexture> {
public:
    FastBlur(float halfWidthX, float halfWidthY);
    ~FastBlur() override;

    void setupImage() override;
    void processRows() override;
    void finishImage() override;

    // The level-1 data cache size the tiles are sized from; 0 (the default)
    // asks the processor.
    void setL1CacheSize(int bytes) { m_l1CacheSize = bytes; }
    // Side of a square of floats filling a cache of l1Bytes (32000 when 0).
    static int tileSizeFor(int l1Bytes);

    // One box of width 2s over a line of length m (unnormalised), reading
    // beyond the line's ends through its axis.
    static void boxLine(float s, bool hasFraction, const KvTexAxis& axis, const float* in,
                        float* out, int m);

    int windowWidth = 0, windowHeight = 0;
    int paddedWidth = 0, paddedHeight = 0;
    int marginX = 0, marginY = 0;
    int tileSize = 64;
    int tileCount = 0, tilesX = 0, tilesY = 0;
    float halfWidthX, halfWidthY;

private:
    void releaseBuffers();
    void rowPass(int t);
    void turnPass(int t, bool back);
    void columnPass(int t);
    void writePass();
    float* paddedAt(int row, int column) const;

    int m_l1CacheSize = 0;
    // Per worker: line buffers in and out for rows and for columns, and a
    // tile of scratch. Sized by the processor count.
    std::vector<std::vector<float>> m_rowIn, m_rowOut, m_columnIn, m_columnOut, m_scratch;
    KvTexAxis m_rowAxis, m_columnAxis;
    std::vector<std::unique_ptr<float[]>> m_tiles;
    std::vector<float*> m_rotatedTiles;
};

}  // namespace Processor
}  // namespace Halden
