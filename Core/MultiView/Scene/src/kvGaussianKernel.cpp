#include "kvGaussianKernel.h"

#include <cmath>

namespace Halden {
namespace MultiView {
namespace MultiViewUtilities {

void gaussianKernel(std::vector<float>& kernel, float sigma) {
    const float twoSigma = 2.0f * sigma;
    int r = int(std::ceil(twoSigma));
    if (r < 1) r = 1;
    kernel.resize(2 * r + 1);
    if (!(sigma > 0.0f)) {
        // No smoothing rather than a kernel of undefined numbers.
        for (int i = 0; i <= 2 * r; ++i) kernel[i] = i == r ? 1.0f : 0.0f;
        return;
    }
    const double s = sigma;
    float sum = 0.0f;
    for (int i = 0; i <= 2 * r; ++i) {
        const int k = i - r;
        kernel[i] = float(std::exp(double(-(k * k)) / (2.0 * s * s)));
        sum += kernel[i];
    }
    for (float& v : kernel) v /= sum;
}

}  // namespace MultiViewUtilities
}  // namespace MultiView
}  // namespace Halden
