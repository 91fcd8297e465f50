/*
 * Checks the sinc function, the kernels built from it and the manager that stores them by phase
 * and blends them at lookup. The sinc package comes ready for use, while a plain manager needs a
 * function and radii before prepare can build a set. A lookup splits a position into whole and
 * fraction and leaves its result in a numbered slot, read back through kernelX and kernelY. With
 * no prepared set the kernels are built directly from the fraction. The last test covers the
 * arithmetic for choosing a phase count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "kvKernelManager.h"

namespace {

float sum(const KvKernel1D& k) {
    return std::accumulate(k.taps.begin(), k.taps.end(), 0.0f);
}

// Compares taps exactly, so it suits kernels that come from the same computation; blended ones
// need a tolerance. The size check returns early, before a shorter kernel could be read past its
// end.
void expectTapsEqual(const KvKernel1D& a, const KvKernel1D& b) {
    ASSERT_EQ(a.size(), b.size());
    for (int k = 0; k < a.size(); ++k) EXPECT_EQ(a[k], b[k]) << "tap " << k;
}

}  // namespace

TEST(KernelFunctionSinc, ValuesAtCentreWindowEdgeAndSymmetry) {
    KvKernelFunctionSinc f;
    // At 0 the formula would divide zero by zero, so the value 1 is set apart; a radius of 0 also
    // yields 1.
    EXPECT_EQ(f.evaluate(0.0f, 10.0f), 1.0f);
    EXPECT_EQ(f.evaluate(3.7f, 0.0f), 1.0f);
    EXPECT_EQ(f.evaluate(10.5f, 10.0f), 0.0f);
    EXPECT_EQ(f.evaluate(-10.5f, 10.0f), 0.0f);
    for (float x : {0.3f, 1.0f, 2.5f, 7.25f, 10.0f})
        EXPECT_EQ(f.evaluate(x, 10.0f), f.evaluate(-x, 10.0f));
    // sinc(1/2) * sinc(1/20) by hand.
    const double t = M_PI * 0.5, u = t / 10.0;
    EXPECT_NEAR(f.evaluate(0.5f, 10.0f), (std::sin(t) / t) * (std::sin(u) / u), 1e-6);
    // The sine of pi in floating point is not exactly 0, hence the tolerance.
    EXPECT_NEAR(f.evaluate(1.0f, 10.0f), 0.0f, 1e-6f);
}

TEST(KernelPackageSinc, PreparedWithElevenNormalisedKernelsOfTwentyOneTaps) {
    KvKernelPackageSinc package(3);
    EXPECT_TRUE(package.isPrepared());
    EXPECT_EQ(package.phases(), 10);
    EXPECT_EQ(package.radiusX(), 10.0f);
    EXPECT_EQ(package.radiusY(), 10.0f);
    const KvPrecalculatedKernel* set = package.currentKernels();
    ASSERT_NE(set, nullptr);
    // Ten phases need eleven kernels, so that a blend starting at the last phase, 9, still has an
    // upper neighbour. A radius of 10 gives 2 * 10 + 1 = 21 taps.
    ASSERT_EQ(set->xKernels.size(), 11u);
    ASSERT_EQ(set->yKernels.size(), 11u);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(set->xKernels[i]->size(), 21);
        EXPECT_EQ(set->yKernels[i]->size(), 21);
        EXPECT_NEAR(sum(*set->xKernels[i]), 1.0f, 1e-5f) << i;
        EXPECT_NEAR(sum(*set->yKernels[i]), 1.0f, 1e-5f) << i;
    }
    const KvKernel1D& k0 = *set->xKernels[0];
    // At offset 0 the taps fall on whole numbers, where sinc is 0 except at the centre, tap 10.
    // This kernel therefore passes a sample through unchanged.
    for (int k = 0; k < 21; ++k) {
        if (k == 10)
            EXPECT_NEAR(k0[k], 1.0f, 1e-5f);
        else
            EXPECT_NEAR(k0[k], 0.0f, 1e-6f) << k;
    }
    for (int t = 0; t < 3; ++t) EXPECT_EQ(package.kernelX(t).size(), 21);
}

TEST(KernelManager, RadiusGivesTapCount) {
    EXPECT_EQ(KvKernel1D::tapCount(0.0f), 1);
    // The radius is rounded up before doubling: 2.5 becomes 3, and 2 * 3 + 1 = 7.
    EXPECT_EQ(KvKernel1D::tapCount(2.5f), 7);
    EXPECT_EQ(KvKernel1D::tapCount(3.0f), 7);
    KvKernelManager m(2);
    m.setRadius(2.5f, 1.0f);
    // The slots take their new size from setRadius alone, without a call to prepare.
    EXPECT_EQ(m.kernelX(1).size(), 7);
    EXPECT_EQ(m.kernelY(1).size(), 3);
}

TEST(KernelManager, LookupBlendsTheTwoNearestPhases) {
    KvKernelPackageSinc p(2);
    const KvPrecalculatedKernel& set = *p.currentKernels();
    // The fraction times 10 gives the kernel index and the weight: 0.45 becomes 4.5, so kernels 4
    // and 5 count half each. Negative positions are split by rounding down, so -0.75 has fraction
    // 0.25, or 2.5, and blends kernels 2 and 3.
    struct Case {
        float f;
        int lo;
        float w;  // weight of kernel lo + 1
    } cases[] = {{3.0f, 0, 0.0f},  {-2.0f, 0, 0.0f},   {0.5f, 5, 0.0f},
                 {0.45f, 4, 0.5f}, {0.999f, 9, 0.99f}, {-0.75f, 2, 0.5f}};
    for (const Case& c : cases) {
        p.kernelsForPhase(1, c.f, c.f);
        const KvKernel1D& kx = p.kernelX(1);
        const KvKernel1D& ky = p.kernelY(1);
        for (int k = 0; k < 21; ++k) {
            const float expected =
                (1.0f - c.w) * (*set.xKernels[c.lo])[k] + c.w * (*set.xKernels[c.lo + 1])[k];
            EXPECT_NEAR(kx[k], expected, 2e-6f) << "f " << c.f << " tap " << k;
            EXPECT_NEAR(ky[k], expected, 2e-6f) << "f " << c.f << " tap " << k;
        }
    }
    // Exact phases reproduce the stored kernels bit for bit.
    p.kernelsForPhase(0, 0.5f, 7.0f);
    expectTapsEqual(p.kernelX(0), *set.xKernels[5]);
    expectTapsEqual(p.kernelY(0), *set.yKernels[0]);
}

TEST(KernelManager, FractionRoundingUpToOneUsesTheNextWholePosition) {
    int whole = 99;
    // The fraction 1 - 1e-9 rounds to 1.0f, which is outside the range below 1. It is turned into
    // fraction 0 and the whole part moves from -1 to 0.
    EXPECT_EQ(KvKernelManager::splitPosition(-1e-9f, &whole), 0.0f);
    EXPECT_EQ(whole, 0);
    EXPECT_EQ(KvKernelManager::splitPosition(-2.25f, &whole), 0.75f);
    EXPECT_EQ(whole, -3);
    // NaN has no whole part, so it is mapped to position 0.
    EXPECT_EQ(KvKernelManager::splitPosition(NAN, &whole), 0.0f);
    EXPECT_EQ(whole, 0);

    // Without the guard this lookup would read kernel P + 1.
    KvKernelPackageSinc p(1);
    p.kernelsForPhase(0, -1e-9f, -1e-12f);
    expectTapsEqual(p.kernelX(0), *p.currentKernels()->xKernels[0]);
    expectTapsEqual(p.kernelY(0), *p.currentKernels()->yKernels[0]);
}

// With a single phase the set holds two kernels, and the second is built just short of offset 1. A
// fraction of 0.25 weighs them 0.75 and 0.25.
TEST(KernelManager, OnePhaseBlendsOffsetZeroAndTheLastOffset) {
    KvKernelFunctionSinc f;
    KvKernelManager m(1);
    m.setKernelFunction(&f);
    m.setRadius(3.0f, 3.0f);
    m.prepare(1);
    const KvPrecalculatedKernel& set = *m.currentKernels();
    ASSERT_EQ(set.xKernels.size(), 2u);
    KvKernel1D last;
    last.build(f, 3.0f, 0.99999f);
    expectTapsEqual(*set.xKernels[1], last);
    m.kernelsForPhase(0, 0.25f, 0.0f);
    for (int k = 0; k < 7; ++k)
        EXPECT_NEAR(m.kernelX(0)[k], 0.75f * (*set.xKernels[0])[k] + 0.25f * last[k], 1e-7f);
}

TEST(KernelManager, UnpreparedManagerBuildsKernelsDirectly) {
    KvKernelFunctionSinc f;
    KvKernelManager m(1);
    m.setKernelFunction(&f);
    m.setRadius(2.0f, 4.0f);
    EXPECT_FALSE(m.isPrepared());
    m.kernelsForPhase(0, 1.3f, -0.6f);
    KvKernel1D x, y;
    // The offsets are written as subtractions because the comparison is exact: 1.3f - 1.0f is not
    // the same float as 0.3f. For -0.6 the whole part is -1, which leaves 0.4.
    x.build(f, 2.0f, 1.3f - 1.0f);
    y.build(f, 4.0f, -0.6f + 1.0f);
    expectTapsEqual(m.kernelX(0), x);
    expectTapsEqual(m.kernelY(0), y);
    EXPECT_NEAR(sum(m.kernelY(0)), 1.0f, 1e-6f);
}

TEST(KernelManager, CacheKeepsReusesAndDiscardsSets) {
    KvKernelFunctionSinc f;
    KvKernelManager m(1);
    m.setKernelFunction(&f);
    m.setRadius(4.0f, 4.0f);
    m.prepare(10);
    const KvPrecalculatedKernel* ten = m.currentKernels();
    // Asking again for the same phase count must return the same set, so pointers to it stay
    // valid.
    m.prepare(10);
    EXPECT_EQ(m.currentKernels(), ten);
    m.prepare(5);
    EXPECT_NE(m.currentKernels(), ten);
    EXPECT_EQ(m.phases(), 5);
    EXPECT_EQ(m.cache().count, 2);
    // The set for 10 phases was kept while 5 was in use, so it is found again and the count stays
    // at 2.
    m.prepare(10);
    EXPECT_EQ(m.currentKernels(), ten);
    EXPECT_EQ(m.cache().count, 2);
    // Tap counts depend on the radius, so both stored sets are useless after this change and only
    // the newly built one is counted.
    m.setRadius(3.0f, 4.0f);
    m.prepare(10);
    EXPECT_EQ(m.cache().count, 1);
    EXPECT_EQ(m.currentKernels()->xKernels[0]->size(), 7);
    EXPECT_EQ(m.currentKernels()->yKernels[0]->size(), 9);
}

TEST(KernelManager, PrepareWithoutFunctionBuildsNothing) {
    KvKernelManager m(1);
    m.setRadius(2.0f, 2.0f);
    m.prepare(10);
    // Being prepared does not imply that a set exists: without a function currentKernels stays
    // null, so check the pointer before using it. The slot still has the 5 taps of radius 2.
    EXPECT_TRUE(m.isPrepared());
    EXPECT_EQ(m.currentKernels(), nullptr);
    EXPECT_EQ(m.kernelX(0).size(), 5);
}

TEST(KernelManager, Kernel2DIsTheOuterProduct) {
    KvKernelFunctionSinc f;
    KvKernelManager m(1);
    m.setKernelFunction(&f);
    m.setRadius(1.0f, 2.0f);
    KvKernel2D r;
    m.kernel2D(r, 0.25f, 0.5f);
    KvKernel1D x, y;
    x.build(f, 1.0f, 0.25f);
    y.build(f, 2.0f, 0.5f);
    // Radii 1 and 2 give 3 taps across and 5 down, stored row by row with a stride of 3.
    ASSERT_EQ(r.taps.size(), 15u);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(r.taps[j * 3 + i], y[j] * x[i]);
}

TEST(KernelPhaseAnalysis, StepsRationalsAndGrids) {
    EXPECT_DOUBLE_EQ(KvKernelManager::phaseStep(0.5), 0.5);
    // The whole part of a step does not change the phase, so 2.25 counts as 0.25, and a whole step
    // gives 1.
    EXPECT_DOUBLE_EQ(KvKernelManager::phaseStep(2.25), 0.25);
    EXPECT_DOUBLE_EQ(KvKernelManager::phaseStep(3.0), 1.0);
    EXPECT_DOUBLE_EQ(KvKernelManager::phaseStep(1.0 / 3.0), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(KvKernelManager::phasesForGrid(0, 0, 0.5, 0, 0, 0.5), 2.0);
    // 0.25 divides both steps, and 1 / 0.25 gives 4 phases.
    EXPECT_NEAR(KvKernelManager::phasesForGrid(0, 0, 0.25, 0, 0, 0.5), 4.0, 1e-9);
    double n, d;
    KvKernelManager::rationalApproximation(n, d, 0.75, 1e-6);
    EXPECT_EQ(n, 3.0);
    EXPECT_EQ(d, 4.0);
    KvKernelManager::rationalApproximation(n, d, 5.0, 1e-6);
    EXPECT_EQ(n, 5.0);
    EXPECT_EQ(d, 1.0);
    KvKernelManager::rationalApproximation(n, d, 1e-9, 1e-6);
    // The value is far below the tolerance, and the denominator comes out as this large figure
    // rather than 0 or infinity.
    EXPECT_EQ(d, 99999999.0);
    EXPECT_DOUBLE_EQ(KvKernelManager::gcd(0.5, 0.75), 0.25);
    const double values[] = {1.5, 0.75, 2.25};
    // The divisor works on fractions too: 1.5, 0.75 and 2.25 are 2, 1 and 3 times 0.75. A single
    // value is its own divisor, and a null array gives 0.01.
    EXPECT_DOUBLE_EQ(KvKernelManager::gcdOfValues(values, 3), 0.75);
    EXPECT_DOUBLE_EQ(KvKernelManager::gcdOfValues(values, 1), 1.5);
    EXPECT_DOUBLE_EQ(KvKernelManager::gcdOfValues(nullptr, 3), 0.01);
}
