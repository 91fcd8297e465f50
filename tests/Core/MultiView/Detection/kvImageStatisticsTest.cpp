/*
 * Checks a box-mean filter and a local-variance filter against direct sums over a square window.
 * The input is a formula of the pixel coordinates, so runs are repeatable, and the references are
 * accumulated in double to keep their own rounding small. The variance filter takes the mean image
 * as an input, so the mean must be computed first and with the same radius. Each test sets the
 * worker count itself rather than relying on the current one.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "kvImageStatistics.h"
#include "kvMpUtilPthread.h"

using namespace Halden::MultiView;

namespace {

// A w x h texture of a smooth pattern plus a deterministic ripple.
void fill(FloatTexture& t, int w, int h, bool constant = false) {
    t.resize(w, h);
    t.allocate();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            t.texel(x, y).v[0] =
                constant
                    ? 0.75f
                    : float(std::sin(0.3 * x) * std::cos(0.17 * y) + 0.01 * ((x * 7 + y * 3) % 5));
}

// The box mean with the window's edges repeated, in double.
double boxMean(const FloatTexture& t, int x, int y, int r) {
    double sum = 0.0;
    // Coordinates are clamped, so with r = 1 at x = 0 the columns -1, 0, 1 read 0, 0, 1.
    for (int j = y - r; j <= y + r; ++j)
        for (int i = x - r; i <= x + r; ++i)
            sum += t.texel(std::min(std::max(i, 0), t.width() - 1),
                           std::min(std::max(j, 0), t.height() - 1))
                       .v[0];
    // Repeated edge samples count in full, so the divisor is the same at every pixel: 9 for r = 1.
    return sum / double((2 * r + 1) * (2 * r + 1));
}

void mean(const FloatTexture& source, FloatTexture& out, uint32_t r) {
    out.resize(source.width(), source.height());
    out.allocate();
    MeanValueCalculator calculator(r);
    // The cast is well defined because the callers' textures are not const objects.
    calculator.process(const_cast<FloatTexture&>(source), out);
}

}  // namespace

TEST(MeanValueCalculator, BoxMeanWithRepeatedEdges) {
    Halden::Thread::setProcessorCount(3);
    FloatTexture source;
    fill(source, 37, 70);
    for (uint32_t r : {0u, 1u, 3u}) {
        FloatTexture out;
        mean(source, out, r);
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 37; ++x) {
                // A radius of 0 averages one pixel, so the value must come back exactly; larger
                // radii need a tolerance for float rounding.
                if (r == 0) {
                    ASSERT_EQ(out.texel(x, y).v[0], source.texel(x, y).v[0]);
                } else {
                    ASSERT_NEAR(out.texel(x, y).v[0], boxMean(source, x, y, int(r)), 1e-5)
                        << r << " " << x << " " << y;
                }
            }
    }
}

TEST(MeanValueCalculator, SameResultOnAnyNumberOfWorkers) {
    FloatTexture source;
    fill(source, 50, 203);
    std::vector<float> reference;
    for (int threads : {1, 2, 5, 8}) {
        Halden::Thread::setProcessorCount(threads);
        FloatTexture out;
        mean(source, out, 4);
        std::vector<float> values;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) values.push_back(out.texel(x, y).v[0]);
        // The single-worker run comes first and becomes the reference. Later runs must match it
        // exactly, so splitting the work may not change even the rounding.
        if (reference.empty())
            reference = values;
        else
            EXPECT_EQ(values, reference) << threads;
    }
}

TEST(VarianceCalculator, LocalVariance) {
    Halden::Thread::setProcessorCount(4);
    // The constant image of 0.75 has an expected variance of 0.5625 - 0.5625 = 0.
    for (bool constant : {true, false}) {
        FloatTexture value, meanImage, variance;
        fill(value, 40, 30, constant);
        mean(value, meanImage, 2);
        const float before = value.texel(3, 4).v[0];
        variance.resize(40, 30);
        variance.allocate();
        VarianceCalculator calculator(2);
        calculator.process(value, meanImage, variance);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const double m = boxMean(value, x, y, 2);
                double m2 = 0.0;
                for (int j = y - 2; j <= y + 2; ++j)
                    for (int i = x - 2; i <= x + 2; ++i) {
                        const double v =
                            value.texel(std::min(std::max(i, 0), 39), std::min(std::max(j, 0), 29))
                                .v[0];
                        m2 += v * v;
                    }
                // The window of radius 2 holds 5 x 5 = 25 samples; the variance is the mean of
                // squares minus the squared mean.
                m2 /= 25.0;
                ASSERT_NEAR(variance.texel(x, y).v[0], m2 - m * m, 1e-5) << x << " " << y;
            }
        // The inputs are left as they were.
        EXPECT_EQ(value.texel(3, 4).v[0], before);
    }
}
