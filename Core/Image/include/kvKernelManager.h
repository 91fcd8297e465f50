#pragma once

#include <memory>
#include <vector>

#include "kvMemoryArrayAllocator.h"

// Separable resampling kernels. A kernel function gives the weight of a
// sample at a distance; the manager samples it at a fixed number of phases
// per pixel once, and per lookup blends the two stored phases around the
// requested fraction into the calling worker's scratch pair. Workers sample
// through one manager at the same time, each touching only its own pair.
//
//     KvKernelPackageSinc kernels(threadCount);   // radius 10, 10 phases
//     kernels.kernelsForPhase(worker, fx, fy);
//     const KvKernel1D& kx = kernels.kernelX(worker);

class KvKernelFunctionI {
public:
    virtual ~KvKernelFunctionI();
    // Weight at signed distance x for the given radius.
    virtual float evaluate(float x, float radius) const = 0;
};

// The windowed sinc with the radius as its window (Lanczos).
class KvKernelFunctionSinc : public KvKernelFunctionI {
public:
    ~KvKernelFunctionSinc() override;
    float evaluate(float x, float radius) const override;
};

// One kernel: 2 * ceil(radius) + 1 taps; tap k weighs the sample at offset
// k - ceil(radius) from the integer part of the position.
class KvKernel1D : public KvMemoryArrayAllocator {
public:
    KvKernel1D() = default;
    virtual ~KvKernel1D();

    // Taps for the radius (values undefined until filled).
    void setRadius(float r);
    // Taps of the function at offset phi, normalised to sum 1.
    void build(const KvKernelFunctionI& function, float r, float phi);

    static int tapCount(float r);
    int size() const { return int(taps.size()); }
    float operator[](int k) const { return taps[std::size_t(k)]; }

    float radius = 0.0f;
    std::vector<float> taps;
};

// The kernels of one phase count: entry i (i < phases) for offset i / phases,
// entry phases for offset 0.99999.
class KvPrecalculatedKernel : public KvMemoryArrayAllocator {
public:
    KvPrecalculatedKernel() = default;
    virtual ~KvPrecalculatedKernel();

    void build(const KvKernelFunctionI& f, int phases, float rx, float ry);

    const KvKernelFunctionI* function = nullptr;
    std::vector<std::unique_ptr<KvKernel1D>> xKernels;
    std::vector<std::unique_ptr<KvKernel1D>> yKernels;
    int phases = 0;
    float radiusX = 0.0f;
    float radiusY = 0.0f;
};

// Precalculated kernels keyed by phase count at one pair of radii.
class KvCachedPrecalculatedKernels {
public:
    KvCachedPrecalculatedKernels() = default;
    ~KvCachedPrecalculatedKernels();
    KvCachedPrecalculatedKernels(const KvCachedPrecalculatedKernels&) = delete;
    KvCachedPrecalculatedKernels& operator=(const KvCachedPrecalculatedKernels&) = delete;

    void clear();

    const KvKernelFunctionI* function = nullptr;
    const KvPrecalculatedKernel* current = nullptr;
    int phases = -1;
    float radiusX = -1.0f;
    float radiusY = -1.0f;
    std::vector<std::unique_ptr<KvPrecalculatedKernel>> entries;
    std::vector<int> keys;
    int count = 0;
};

// Taps of an outer-product kernel, row by row (rows along y).
struct KvKernel2D {
    float radiusX = 0.0f;
    float radiusY = 0.0f;
    std::vector<float> taps;
};

class KvKernelManager {
public:
    explicit KvKernelManager(int threads);
    virtual ~KvKernelManager();
    KvKernelManager(const KvKernelManager&) = delete;
    KvKernelManager& operator=(const KvKernelManager&) = delete;

    void setKernelFunction(const KvKernelFunctionI* f) { m_function = f; }
    const KvKernelFunctionI* kernelFunction() const { return m_function; }

    // Requested radii; every scratch pair gets fresh taps of that size.
    void setRadius(float rx, float ry);
    float radiusX() const { return m_radiusX; }
    float radiusY() const { return m_radiusY; }
    bool isPrepared() const { return m_prepared != 0; }
    int phases() const { return m_cache.phases; }
    int threads() const { return m_threads; }

    // Makes the kernels of that phase count (at least 1) current.
    void prepare(int phases);

    // Fills the scratch pair of thread (0 <= thread < threads()) for the
    // fractional parts of fx and fy.
    void kernelsForPhase(int thread, float fx, float fy);
    // The same kernels into a caller's pair (sized to the radii here), for
    // a caller without a scratch pair of its own.
    void kernelsForPhase(float fx, float fy, KvKernel1D& x, KvKernel1D& y) const;
    const KvKernel1D& kernelX(int thread) const { return m_scratchX[std::size_t(thread)]; }
    const KvKernel1D& kernelY(int thread) const { return m_scratchY[std::size_t(thread)]; }

    // The whole and fractional part of v, fraction in [0, 1): a fraction
    // that rounds up to 1 (tiny negative v) counts as the next whole
    // position; a value that is not finite gives 0 and fraction 0.
    static float splitPosition(float v, int* whole);

    // Outer product of the directly evaluated kernels (record radii must be
    // the manager's).
    void kernel2D(KvKernel2D& record, float fx, float fy) const;

    // Phase analysis of sampling grids.
    static double phasesForGrid(double x0, double y0, double x1, double y1, double x2, double y2);
    static double phaseStep(double v);
    static void rationalApproximation(double& numerator, double& denominator, double v,
                                      double tolerance);
    static double gcdOfValues(const double* values, int n);
    static double gcd(double a, double b);

    // The current precalculated set (null before a prepare with a function).
    const KvPrecalculatedKernel* currentKernels() const { return m_cache.current; }
    const KvCachedPrecalculatedKernels& cache() const { return m_cache; }

private:
    void resizeScratch();

    KvCachedPrecalculatedKernels m_cache;
    int m_threads;
    std::vector<KvKernel1D> m_scratchX;
    std::vector<KvKernel1D> m_scratchY;
    const KvKernelFunctionI* m_function = nullptr;
    int m_prepared = 0;
    float m_radiusX = 0.0f;
    float m_radiusY = 0.0f;
};

class KvKernelManagerFiltered : public KvKernelManager {
public:
    explicit KvKernelManagerFiltered(int threads) : KvKernelManager(threads) {}
    ~KvKernelManagerFiltered() override {}
};

// A manager that owns its kernel function.
template <class F>
class KvKernelPackage : public KvKernelManagerFiltered {
public:
    explicit KvKernelPackage(int threads) : KvKernelManagerFiltered(threads) {
        setKernelFunction(&m_functionObject);
    }
    ~KvKernelPackage() override {}

private:
    F m_functionObject;
};

// Windowed sinc of radius 10 in both axes, prepared for 10 phases.
class KvKernelPackageSinc : public KvKernelPackage<KvKernelFunctionSinc> {
public:
    explicit KvKernelPackageSinc(int threads);
    ~KvKernelPackageSinc() override;
};
