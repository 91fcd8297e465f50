#ifndef KV_GAUSSIAN_KERNEL_H
#define KV_GAUSSIAN_KERNEL_H

#include <vector>

namespace Halden {
namespace MultiView {
namespace MultiViewUtilities {

// Normalised Gaussian of 2r + 1 taps, r = max(1, ceil(2 sigma)); sigma <= 0
// gives the identity of three taps rather than undefined numbers.
void gaussianKernel(std::vector<float>& kernel, float sigma);
// The same with the arguments the other way round.
inline void gaussianKernel(float sigma, std::vector<float>& kernel) {
    gaussianKernel(kernel, sigma);
}

}  // namespace MultiViewUtilities
}  // namespace MultiView
}  // namespace Halden

#endif
