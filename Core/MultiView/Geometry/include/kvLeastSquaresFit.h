#ifndef KV_LEAST_SQUARES_FIT_H
#define KV_LEAST_SQUARES_FIT_H

#include <vnl/vnl_least_squares_function.h>
#include <vnl/vnl_nonlinear_minimizer.h>
#include <vnl/vnl_vector.h>

namespace Halden {
namespace MultiView {

// What vnl_levenberg_marquardt::minimize_without_gradient does to x (the
// library's MINPACK minimiser with the tolerances of settings, variables
// scaled by the Jacobian's column norms, an initial step bound of 100 and
// forward differences), bit for bit: the same operations in the same order.
// The factorisation of the Jacobian and the differences keep independent
// sums in flight side by side, which the library's routines do one after
// the other. False, x unchanged, when the minimiser refuses its input (fewer
// residuals than unknowns, an x of the wrong size, a negative tolerance, no
// evaluations allowed); otherwise true, x where the minimiser left it (also
// when it stopped at its evaluation limit or on a failure the function
// reported).
bool minimiseLikeLevenbergMarquardt(vnl_least_squares_function& f, vnl_vector<double>& x,
                                    const vnl_nonlinear_minimizer& settings);

// MultiViewUtilities::minimiseFinite with this minimiser: nothing for an x
// that is not finite, and the start again (and false) when the minimiser
// leaves x not finite.
bool minimiseFiniteLikeLevenbergMarquardt(vnl_least_squares_function& f, vnl_vector<double>& x,
                                          const vnl_nonlinear_minimizer& settings);

}  // namespace MultiView
}  // namespace Halden

#endif
