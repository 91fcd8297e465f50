#ifndef KV_IMAGE_STATISTICS_H
#define KV_IMAGE_STATISTICS_H

#include <cstdint>

#include "kvImgProc.h"
#include "kvPixel.h"
#include "kvTexture.h"

// Local statistics of single-channel float images over (2r + 1)^2 boxes.

namespace Halden {

namespace PixelFunctor {

// Every pixel times factor.
struct Scale {
    float factor = 1.0f;
    template <class P>
    void operator()(P& p) const {
        p.v[0] = p.v[0] * factor;
    }
};

// Every pixel by its square.
struct SquareTexture {
    template <class P>
    void operator()(P& p) const {
        p.v[0] = p.v[0] * p.v[0];
    }
};

// Destination = first source - second source.
struct Subtract {
    template <class A, class B, class Out>
    void operator()(const A& a, const B& b, Out& out) const {
        out.v[0] = a.v[0] - b.v[0];
    }
};

}  // namespace PixelFunctor

namespace MultiView {

typedef KvTexture<PixelSingleF> FloatTexture;

// The local box mean of the source, in two separable passes of running sums
// (constant cost per pixel whatever the radius). Boxes reaching past the
// processing window repeat its first or last column and row. The window
// spans the full width of both textures.
class MeanValueCalculator : public KvImgProc2<FloatTexture, FloatTexture> {
public:
    explicit MeanValueCalculator(uint32_t radius);
    ~MeanValueCalculator() override;

    void setupImage() override;
    void processRows() override;
    void finishImage() override;

    uint32_t radius;
    FloatTexture intermediate;  // the horizontal sums
};

// Local variance: destination = mean(V^2) - M^2, which is the variance of V
// when M is the local mean of V with the same radius. All the work happens
// at set-up.
class VarianceCalculator : public KvImgProc3<FloatTexture, FloatTexture, FloatTexture> {
public:
    explicit VarianceCalculator(uint32_t radius);
    ~VarianceCalculator() override;

    void setupImage() override;

    uint32_t radius;
};

}  // namespace MultiView
}  // namespace Halden

#endif
