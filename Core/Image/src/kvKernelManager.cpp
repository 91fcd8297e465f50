/*
 * Builds normalised filter kernels for fractional pixel offsets and works out how many phases a
 * sampling grid needs. prepare picks or builds a cached set of kernels for a phase count and the
 * current radii; kernelsForPhase then blends two neighbouring kernels of that set into a scratch
 * pair. Without a prepared set it evaluates the filter function directly. Call prepare again after
 * setRadius, since the cached sets belong to the radii they were built with. prepare changes the
 * shared cache and every scratch kernel, so it must not run while other threads fetch kernels.
 */
#include "kvKernelManager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

const float kPi = 3.1415927f;

// Entry P of every set: the last offset before the next whole pixel.
const float kLastOffset = 0.99999f;

}  // namespace

// ---- functions -------------------------------------------------------------

KvKernelFunctionI::~KvKernelFunctionI() {}

KvKernelFunctionSinc::~KvKernelFunctionSinc() {}

// A sinc multiplied by a wider sinc that falls to 0 at the radius (the Lanczos window). For x =
// 1.5 and radius 3 the factors are about -0.212 and 0.637, giving -0.135.
float KvKernelFunctionSinc::evaluate(float x, float radius) const {
    // At x = 0 the formula would be 0/0, and its limit is 1. Radius 0 also returns 1, so the
    // single tap of such a kernel normalises to 1 rather than dividing by zero.
    if (x == 0.0f || radius == 0.0f) return 1.0f;
    if (std::fabs(x) > radius) return 0.0f;
    const float t = kPi * x;
    const float u = t / radius;
    const float st = float(std::sin(double(t)));
    const float su = std::sin(u);
    return (st / t) * (su / u);
}

// ---- one kernel ------------------------------------------------------------

KvKernel1D::~KvKernel1D() {}

// A centre tap plus the radius rounded up on both sides: radius 2.5 gives 7 taps.
int KvKernel1D::tapCount(float r) {
    return 2 * int(std::ceil(r)) + 1;
}

void KvKernel1D::setRadius(float r) {
    radius = r;
    std::vector<float>(std::size_t(tapCount(r))).swap(taps);
}

void KvKernel1D::build(const KvKernelFunctionI& function, float r, float phi) {
    if (radius != r || taps.size() != std::size_t(tapCount(r))) setRadius(r);
    const int R = int(std::ceil(r));
    const int n = 2 * R + 1;
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) {
        // Tap k lies at k - R - phi from the sample point. With r = 2 and phi = 0.25 the distances
        // are -2.25, -1.25, -0.25, 0.75 and 1.75; the first is beyond the radius, so the sinc
        // gives it 0.
        taps[std::size_t(k)] = function.evaluate(float(k - R) - phi, r);
        sum += taps[std::size_t(k)];
    }
    // Makes the taps add up to 1, so that filtering a flat area keeps its value. The function must
    // not give taps that sum to 0.
    for (int k = 0; k < n; ++k) taps[std::size_t(k)] /= sum;
}

// ---- precalculated sets ----------------------------------------------------

KvPrecalculatedKernel::~KvPrecalculatedKernel() {}

// Makes p + 1 kernels per axis, so that a blend starting at kernel p - 1 still has a right-hand
// neighbour. p must be at least 1, which prepare sees to. The set stores the address of f, not a
// copy.
void KvPrecalculatedKernel::build(const KvKernelFunctionI& f, int p, float rx, float ry) {
    function = &f;
    phases = p;
    radiusX = rx;
    radiusY = ry;
    xKernels.clear();
    yKernels.clear();
    xKernels.reserve(std::size_t(p) + 1);
    yKernels.reserve(std::size_t(p) + 1);
    const float step = 1.0f / float(p);
    float phi = 0.0f;
    for (int i = 0; i <= p; ++i) {
        // With p = 10 the offsets are 0, 0.1 and so on to 0.9, then kLastOffset in place of a
        // whole pixel.
        const float offset = i < p ? phi : kLastOffset;
        std::unique_ptr<KvKernel1D> kx(new KvKernel1D);
        kx->build(f, rx, offset);
        std::unique_ptr<KvKernel1D> ky(new KvKernel1D);
        ky->build(f, ry, offset);
        xKernels.push_back(std::move(kx));
        yKernels.push_back(std::move(ky));
        phi += step;
    }
}

KvCachedPrecalculatedKernels::~KvCachedPrecalculatedKernels() {
    clear();
    radiusX = 0.0f;
    radiusY = 0.0f;
}

// current points into entries, so it has to go when they do. The radii and phase count stay as
// they are; prepare writes them afterwards.
void KvCachedPrecalculatedKernels::clear() {
    current = nullptr;
    entries.clear();
    keys.clear();
    count = 0;
}

// ---- manager ---------------------------------------------------------------

KvKernelManager::KvKernelManager(int threads)
    : m_threads(std::max(threads, 1)),
      m_scratchX(std::size_t(m_threads)),
      m_scratchY(std::size_t(m_threads)) {}

KvKernelManager::~KvKernelManager() {
    m_cache.clear();
}

void KvKernelManager::resizeScratch() {
    for (int t = 0; t < m_threads; ++t) {
        m_scratchX[std::size_t(t)].setRadius(m_radiusX);
        m_scratchY[std::size_t(t)].setRadius(m_radiusY);
    }
}

void KvKernelManager::setRadius(float rx, float ry) {
    m_radiusX = rx;
    m_radiusY = ry;
    resizeScratch();
}

void KvKernelManager::prepare(int phases) {
    if (phases < 1) phases = 1;
    m_prepared = 1;
    m_cache.function = m_function;
    resizeScratch();
    if (!m_function) return;
    // Same request as last time: the current set stays. The scratch kernels were still reset to
    // zeros above.
    if (phases == m_cache.phases && m_radiusX == m_cache.radiusX && m_radiusY == m_cache.radiusY &&
        m_cache.current)
        return;
    // New radii make every stored set useless, whatever its phase count. A change of phase count
    // alone keeps the earlier sets, so going from 10 to 20 and back to 10 builds two sets, not
    // three.
    if (m_radiusX != m_cache.radiusX || m_radiusY != m_cache.radiusY) m_cache.clear();
    m_cache.phases = phases;
    m_cache.radiusX = m_radiusX;
    m_cache.radiusY = m_radiusY;
    for (int i = 0; i < m_cache.count; ++i) {
        if (m_cache.keys[std::size_t(i)] == phases) {
            KvPrecalculatedKernel* entry = m_cache.entries[std::size_t(i)].get();
            entry->function = m_cache.function;
            m_cache.current = entry;
            return;
        }
    }
    std::unique_ptr<KvPrecalculatedKernel> entry(new KvPrecalculatedKernel);
    entry->build(*m_cache.function, phases, m_radiusX, m_radiusY);
    m_cache.entries.push_back(std::move(entry));
    m_cache.keys.push_back(phases);
    ++m_cache.count;
    m_cache.current = m_cache.entries.back().get();
}

float KvKernelManager::splitPosition(float v, int* whole) {
    // Non-finite values and those too large for an int give 0 and 0; what remains can be cast, and
    // stepped up by one, without overflow.
    if (!std::isfinite(v) || v >= 2147483520.0f || v < -2147483648.0f) {
        *whole = 0;
        return 0.0f;
    }
    const float f = std::floor(v);
    float a = v - f;
    int i = int(f);
    // A tiny negative v such as -1e-9 has floor -1, and v - f rounds to 1.0. It becomes whole 0
    // with fraction 0, which keeps the fraction below 1. An ordinary case is -1.25: whole -2,
    // fraction 0.75.
    if (a >= 1.0f) {
        a = 0.0f;
        ++i;
    }
    *whole = i;
    return a;
}

// Threads with different indices write to different scratch kernels. An index out of range does
// nothing.
void KvKernelManager::kernelsForPhase(int thread, float fx, float fy) {
    if (thread < 0 || thread >= m_threads) return;
    kernelsForPhase(fx, fy, m_scratchX[std::size_t(thread)], m_scratchY[std::size_t(thread)]);
}

void KvKernelManager::kernelsForPhase(float fx, float fy, KvKernel1D& sx, KvKernel1D& sy) const {
    if (sx.radius != m_radiusX || sx.size() != KvKernel1D::tapCount(m_radiusX))
        sx.setRadius(m_radiusX);
    if (sy.radius != m_radiusY || sy.size() != KvKernel1D::tapCount(m_radiusY))
        sy.setRadius(m_radiusY);
    int whole;
    const float ax = splitPosition(fx, &whole);
    const float ay = splitPosition(fy, &whole);
    const KvPrecalculatedKernel* set = m_cache.current;
    // No set to blend from, so the function is evaluated for every tap at the exact fraction.
    if (!m_prepared || !set) {
        if (!m_function) return;
        sx.build(*m_function, sx.radius, ax);
        sy.build(*m_function, sy.radius, ay);
        return;
    }
    const int P = m_cache.phases;
    auto blend = [P](float a, const std::vector<std::unique_ptr<KvKernel1D>>& kernels,
                     KvKernel1D& out) {
        // For a = 0.37 and P = 10, p is 3.7: the result is 0.3 of kernel 3 plus 0.7 of kernel 4.
        // The weights add up to 1, so the blended taps still do.
        const float p = a * float(P);
        int i = int(std::floor(p));
        float w = p - float(i);
        // A fraction just below 1 may round up to P: that is kernel P.
        if (i >= P) {
            i = P - 1;
            w = 1.0f;
        }
        const KvKernel1D& k0 = *kernels[std::size_t(i)];
        const KvKernel1D& k1 = *kernels[std::size_t(i) + 1];
        const int n = std::min({out.size(), k0.size(), k1.size()});
        for (int k = 0; k < n; ++k)
            out.taps[std::size_t(k)] =
                (1.0f - w) * k0.taps[std::size_t(k)] + w * k1.taps[std::size_t(k)];
    };
    blend(ax, set->xKernels, sx);
    blend(ay, set->yKernels, sy);
}

// Evaluates the function directly, without the cached sets. The taps are stored row by row: with
// radii 2 and 1 there are 5 x 3 of them, and i = 1, j = 2 is entry 11. Products of normalised
// kernels again sum to 1.
void KvKernelManager::kernel2D(KvKernel2D& record, float fx, float fy) const {
    if (!m_function) return;
    int whole;
    KvKernel1D kx, ky;
    kx.build(*m_function, m_radiusX, splitPosition(fx, &whole));
    ky.build(*m_function, m_radiusY, splitPosition(fy, &whole));
    record.radiusX = m_radiusX;
    record.radiusY = m_radiusY;
    record.taps.resize(std::size_t(kx.size()) * std::size_t(ky.size()));
    for (int j = 0; j < ky.size(); ++j)
        for (int i = 0; i < kx.size(); ++i)
            record.taps[std::size_t(j) * std::size_t(kx.size()) + std::size_t(i)] =
                ky.taps[std::size_t(j)] * kx.taps[std::size_t(i)];
}

// ---- phase analysis --------------------------------------------------------

void KvKernelManager::rationalApproximation(double& numerator, double& denominator, double v,
                                            double tolerance) {
    if (v == std::floor(v)) {
        numerator = v;
        denominator = 1.0;
        return;
    }
    if (v < 1e-8) {
        numerator = 1.0;
        denominator = 99999999.0;
        return;
    }
    if (v > 999999999.9) {
        numerator = 99999999.0;
        denominator = 1.0;
        return;
    }
    // Each step takes the next continued-fraction denominator, q = floor(r) * q1 + q2, and the
    // nearest numerator for it. For 0.4, r = 2.5 gives 1/2; then r = 2 gives q = 2 * 2 + 1 = 5 and
    // the exact 2/5.
    double r = v, q2 = 0.0, q1 = 1.0, p = 0.0, q = 1.0;
    // Continued fractions of doubles converge within a few dozen steps; the
    // bound only guards against values that never settle.
    for (int step = 0; step < 64; ++step) {
        // r is never whole here: whole v returned above and the loop ends on a whole r, so this
        // does not divide by zero.
        r = 1.0 / (r - std::floor(r));
        q = std::floor(r) * q1 + q2;
        q2 = q1;
        q1 = q;
        p = std::floor(v * q + 0.5);
        if (std::fabs(v - p / q) <= tolerance || r == std::floor(r)) break;
    }
    numerator = std::floor(p);
    denominator = std::floor(q);
}

// The spacing of the offsets that repeated steps of v can land on: 1.75 has fraction 3/4, so the
// result is 1/4. Whole and non-finite steps give 1; the lower limit is 0.001.
double KvKernelManager::phaseStep(double v) {
    const double a = v - std::floor(v);
    if (std::fabs(a) < 1e-6 || !std::isfinite(a)) return 1.0;
    double n, q;
    rationalApproximation(n, q, a, 1e-6);
    return std::clamp(1.0 / q, 0.001, 1.0);
}

// Euclid's algorithm on ten-thousandths, with further digits cut off: 0.25 and 0.1 become 2500 and
// 1000, whose divisor 500 gives 0.05. A value turned into 0 leaves the other one as the result.
double KvKernelManager::gcd(double a, double b) {
    // Magnitudes only, and nothing beyond what 64 bits hold.
    auto toUnsigned = [](double v) -> std::uint64_t {
        const double s = std::fabs(v) * 10000.0;
        if (!(s < 1.8e19)) return 0;
        return std::uint64_t(s);
    };
    std::uint64_t x = toUnsigned(a), y = toUnsigned(b);
    while (y != 0) {
        const std::uint64_t t = x % y;
        x = y;
        y = t;
    }
    return double(x) / 10000.0;
}

double KvKernelManager::gcdOfValues(const double* values, int n) {
    if (!values || n < 1) return 0.01;
    if (n < 2) return values[0];
    double g = values[0];
    for (int i = 1; i < n; ++i) g = gcd(g, values[i]);
    return g;
}

// Takes a grid point and two others, and finds the coarsest spacing that fits the start and both
// steps. From (0, 0) with steps (0.5, 0) and (0, 0.5) it is 0.5, hence 2 phases. The clamp keeps
// the result between 1 and 1000.
double KvKernelManager::phasesForGrid(double x0, double y0, double x1, double y1, double x2,
                                      double y2) {
    const double values[6] = {
        x0, y0, phaseStep(x1 - x0), phaseStep(y1 - y0), phaseStep(x2 - x0), phaseStep(y2 - y0)};
    const double g = std::clamp(gcdOfValues(values, 6), 0.001, 1.0);
    return 1.0 / g;
}

// ---- sinc package ----------------------------------------------------------

KvKernelPackageSinc::KvKernelPackageSinc(int threads) : KvKernelPackage(threads) {
    // The radii come first because prepare builds its set from them.
    setRadius(10.0f, 10.0f);
    prepare(10);
}

KvKernelPackageSinc::~KvKernelPackageSinc() {}
