/*
 * Minimises a sum of squared residuals by Levenberg-Marquardt, following the steps of MINPACK's
 * lmdif and calling the netlib library for norms, machine precision and the damping parameter. An
 * outer pass builds a forward-difference Jacobian, factorises it and tests the gradient; an inner
 * loop then tries steps on that factorisation until one is accepted or a stopping test ends the
 * run. Matrices are column-major and pivots count from one, as the library expects. The work
 * arrays wa1 to wa4 change meaning from step to step, so the order of statements matters. A
 * wrapper restores the start if the result is not finite.
 */
#include "kvLeastSquaresFit.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include <v3p_netlib.h>
#include <vnl/vnl_vector_ref.h>

namespace Halden {
namespace MultiView {

namespace {

typedef v3p_netlib_integer Integer;

// The library's forms: Fortran's absolute value, maximum and minimum.
inline double magnitude(double a) {
    return a >= 0.0 ? a : -a;
}
inline double larger(double a, double b) {
    // A NaN on either side fails the comparison and returns b, so the order of the arguments
    // matters here and in smaller.
    return a >= b ? a : b;
}
inline double smaller(double a, double b) {
    return a <= b ? a : b;
}

// The library takes its arguments by address, so the parameter is a local copy. The value 1 asks
// for the machine precision.
double machine(Integer which) {
    return v3p_netlib_dpmpar_(&which);
}

double norm(std::size_t n, double* x) {
    Integer count = Integer(n);
    return v3p_netlib_enorm_(&count, x);
}

// One evaluation, as the library's callback makes it; false when the
// function reported a failure.
bool evaluate(vnl_least_squares_function& f, std::size_t n, std::size_t m, double* x,
              double* residuals) {
    // The references wrap the caller's arrays, so the residuals land directly in them without a
    // copy.
    vnl_vector_ref<double> in(unsigned(n), x);
    vnl_vector_ref<double> out(unsigned(m), residuals);
    f.f(in, out);
    if (!f.failure) return true;
    // The flag is reset so that the next evaluation does not report this failure again.
    f.clear_failure();
    return false;
}

// The forward-difference Jacobian (m x n, column-major), each column's
// quotients over all residuals at once.
bool differences(vnl_least_squares_function& f, std::size_t m, std::size_t n, double* x,
                 const double* fvec, double* fjac, double epsfcn, double* wa) {
    // The step is relative to the size of the unknown: with epsfcn at zero, eps is about 1.5e-8,
    // so an unknown of 2 moves by 3e-8. An unknown of zero moves by eps itself, since a zero step
    // would divide by zero below.
    const double eps = std::sqrt(larger(epsfcn, machine(1)));
    for (std::size_t j = 0; j < n; ++j) {
        const double temp = x[j];
        double h = eps * magnitude(temp);
        if (h == 0.0) h = eps;
        x[j] = temp + h;
        if (!evaluate(f, n, m, x, wa)) return false;
        x[j] = temp;
        // The restrict qualifiers promise that the three arrays do not overlap, which lets the
        // loop be vectorised. The caller must pass separate storage for them.
        double* __restrict column = fjac + j * m;
        const double* __restrict a = wa;
        const double* __restrict b = fvec;
        for (std::size_t i = 0; i < m; ++i) column[i] = (a[i] - b[i]) / h;
    }
    return true;
}

// The QR factorisation with column pivoting of the library's routine. A
// Householder step's dot products with the columns after it do not depend
// on each other: four are summed side by side, each in its own order.
void factorise(std::size_t m, std::size_t n, double* a, Integer* ipvt, double* rdiag,
               double* acnorm, double* wa) {
    // On return R lies above the diagonal of a and its diagonal in rdiag, while the Householder
    // vectors occupy the diagonal and below. acnorm keeps the original column norms in the
    // original order, and ipvt[j] names the original column now at j.
    const double epsmch = machine(1);
    auto A = [a, m](std::size_t i, std::size_t j) -> double& { return a[i + j * m]; };
    for (std::size_t j = 0; j < n; ++j) {
        acnorm[j] = norm(m, &A(0, j));
        rdiag[j] = acnorm[j];
        wa[j] = rdiag[j];
        ipvt[j] = Integer(j + 1);
    }
    const std::size_t steps = m < n ? m : n;
    for (std::size_t j = 0; j < steps; ++j) {
        std::size_t kmax = j;
        // Brings the remaining column with the largest norm to position j; on a tie the first one
        // stays.
        for (std::size_t k = j; k < n; ++k)
            if (rdiag[k] > rdiag[kmax]) kmax = k;
        if (kmax != j) {
            for (std::size_t i = 0; i < m; ++i) {
                const double temp = A(i, j);
                A(i, j) = A(i, kmax);
                A(i, kmax) = temp;
            }
            // Only kmax needs new values: rdiag[j] is overwritten at the end of this step, and
            // wa[j] is not read again.
            rdiag[kmax] = rdiag[j];
            wa[kmax] = wa[j];
            const Integer k = ipvt[j];
            ipvt[j] = ipvt[kmax];
            ipvt[kmax] = k;
        }
        double ajnorm = norm(m - j, &A(j, j));
        if (ajnorm != 0.0) {
            // Giving the norm the sign of the diagonal makes the scaled entry positive, so adding
            // 1 cannot cancel. The column (3, 4) has norm 5, becomes the vector (1.6, 0.8), and
            // yields -5 in rdiag.
            if (A(j, j) < 0.0) ajnorm = -ajnorm;
            for (std::size_t i = j; i < m; ++i) A(i, j) = A(i, j) / ajnorm;
            A(j, j) = A(j, j) + 1.0;
            const double* __restrict v = &A(j, j);
            const std::size_t length = m - j;
            // With n = 9, step 0 handles the eight later columns as two groups of four, and step 1
            // handles seven as four and three.
            for (std::size_t k = j + 1; k < n; k += 4) {
                const std::size_t count = n - k < 4 ? n - k : 4;
                double sums[4] = {0.0, 0.0, 0.0, 0.0};
                if (count == 4) {
                    const double* c0 = &A(j, k);
                    const double* c1 = c0 + m;
                    const double* c2 = c1 + m;
                    const double* c3 = c2 + m;
                    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
                    for (std::size_t i = 0; i < length; ++i) {
                        s0 = s0 + v[i] * c0[i];
                        s1 = s1 + v[i] * c1[i];
                        s2 = s2 + v[i] * c2[i];
                        s3 = s3 + v[i] * c3[i];
                    }
                    sums[0] = s0;
                    sums[1] = s1;
                    sums[2] = s2;
                    sums[3] = s3;
                } else {
                    for (std::size_t q = 0; q < count; ++q) {
                        const double* c = &A(j, k + q);
                        double s = 0.0;
                        for (std::size_t i = 0; i < length; ++i) s = s + v[i] * c[i];
                        sums[q] = s;
                    }
                }
                for (std::size_t q = 0; q < count; ++q) {
                    const std::size_t c = k + q;
                    const double temp = sums[q] / A(j, j);
                    double* __restrict column = &A(j, c);
                    for (std::size_t i = 0; i < length; ++i) column[i] = column[i] - temp * v[i];
                    if (rdiag[c] == 0.0) continue;
                    const double t = A(j, c) / rdiag[c];
                    // Updates the remaining norm without summing again by removing the part now in
                    // row j. A norm of 5 with an entry of 3 gives t = 0.6 and a new norm of 4.
                    rdiag[c] = rdiag[c] * std::sqrt(larger(0.0, 1.0 - t * t));
                    const double r = rdiag[c] / wa[c];
                    // Repeated updates lose digits as the norm shrinks. Once it falls below
                    // roughly 7e-8 of the last fully computed value, it is computed afresh from
                    // the rows below j.
                    if (0.05 * (r * r) > epsmch) continue;
                    rdiag[c] = norm(m - j - 1, &A(j + 1, c));
                    wa[c] = rdiag[c];
                }
            }
        }
        rdiag[j] = -ajnorm;
    }
}

}  // namespace

// Changes x in place. False means that the input was refused and x is untouched; true means only
// that the minimisation started, and also covers a used-up evaluation budget or a failure reported
// by the function.
bool minimiseLikeLevenbergMarquardt(vnl_least_squares_function& f, vnl_vector<double>& x,
                                    const vnl_nonlinear_minimizer& settings) {
    const std::size_t m = f.get_number_of_residuals();
    const std::size_t n = f.get_number_of_unknowns();
    if (m < n || x.size() != n) return false;
    const double ftol = settings.get_f_tolerance();
    const double xtol = settings.get_x_tolerance();
    const double gtol = settings.get_g_tolerance();
    const long maxfev = settings.get_max_function_evals();
    const double epsfcn = settings.get_epsilon_function();
    const double factor = 100.0;
    // The library's checks of its input: it returns at once, x as it is.
    if (n == 0 || ftol < 0.0 || xtol < 0.0 || gtol < 0.0 || maxfev <= 0) return false;

    const double epsmch = machine(1);
    std::vector<double> fvec(m), fjac(m * n), diag(n, 0.0), qtf(n), wa1(n), wa2(n), wa3(n), wa4(m);
    std::vector<Integer> ipvt(n);
    double* X = x.data_block();
    auto J = [&fjac, m](std::size_t i, std::size_t j) -> double& { return fjac[i + j * m]; };

    if (!evaluate(f, n, m, X, fvec.data())) return true;
    long nfev = 1;
    double fnorm = norm(m, fvec.data());
    double par = 0.0, delta = 0.0, xnorm = 0.0;
    int iter = 1;
    for (;;) {
        if (!differences(f, m, n, X, fvec.data(), fjac.data(), epsfcn, wa4.data())) return true;
        nfev += long(n);
        factorise(m, n, fjac.data(), ipvt.data(), wa1.data(), wa2.data(), wa3.data());
        // The scaling starts from the column norms, with 1 for a zero column so that no unknown
        // has zero weight. The first step bound is 100 times the scaled length of x, or 100 if x
        // is zero.
        if (iter == 1) {
            for (std::size_t j = 0; j < n; ++j) {
                diag[j] = wa2[j];
                if (wa2[j] == 0.0) diag[j] = 1.0;
            }
            for (std::size_t j = 0; j < n; ++j) wa3[j] = diag[j] * X[j];
            xnorm = norm(n, wa3.data());
            delta = factor * xnorm;
            if (delta == 0.0) delta = factor;
        }
        // Q transpose fvec, its first n components in qtf.
        for (std::size_t i = 0; i < m; ++i) wa4[i] = fvec[i];
        // Applies the stored reflections to the residuals one after another. The diagonal still
        // holds the head of the Householder vector, so it may be replaced by the entry of R only
        // after its column has been applied.
        for (std::size_t j = 0; j < n; ++j) {
            if (J(j, j) != 0.0) {
                double sum = 0.0;
                for (std::size_t i = j; i < m; ++i) sum = sum + J(i, j) * wa4[i];
                const double temp = -sum / J(j, j);
                for (std::size_t i = j; i < m; ++i) wa4[i] = wa4[i] + J(i, j) * temp;
            }
            J(j, j) = wa1[j];
            qtf[j] = wa4[j];
        }
        // The norm of the scaled gradient.
        double gnorm = 0.0;
        // Finds the largest cosine between the residual vector and a column of the Jacobian; zero
        // means that no small step helps to first order. The pivot index leads back to the
        // column's original norm in wa2.
        if (fnorm != 0.0) {
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t l = std::size_t(ipvt[j] - 1);
                if (wa2[l] == 0.0) continue;
                double sum = 0.0;
                for (std::size_t i = 0; i <= j; ++i) sum = sum + J(i, j) * (qtf[i] / fnorm);
                gnorm = larger(gnorm, magnitude(sum / wa2[l]));
            }
        }
        // A residual norm of zero leaves gnorm at zero and ends here, so the divisions by fnorm
        // further down do not meet a zero.
        if (gnorm <= gtol) return true;
        // The scaling can grow but not shrink between passes. This must happen before wa2 is
        // reused as workspace below.
        for (std::size_t j = 0; j < n; ++j) diag[j] = larger(diag[j], wa2[j]);

        double ratio = 0.0;
        // A rejected step repeats this loop with the same Jacobian; only delta and par change,
        // which saves n evaluations for each retry.
        do {
            Integer count = Integer(n), ld = Integer(m);
            // Finds the damping par for which the scaled step fits the bound delta, starting from
            // the previous par. The step comes back in wa1. The upper triangle of fjac is
            // preserved, so the retries and the product below can still read R.
            v3p_netlib_lmpar_(&count, fjac.data(), &ld, ipvt.data(), diag.data(), qtf.data(),
                              &delta, &par, wa1.data(), wa2.data(), wa3.data(), wa4.data());
            for (std::size_t j = 0; j < n; ++j) {
                // The library solves for the residuals themselves, so the step is the negated
                // solution. wa2 becomes the trial point and wa3 the scaled step.
                wa1[j] = -wa1[j];
                wa2[j] = X[j] + wa1[j];
                wa3[j] = diag[j] * wa1[j];
            }
            const double pnorm = norm(n, wa3.data());
            // Until a first step is accepted, the generous starting bound is cut to the length
            // actually tried.
            if (iter == 1) delta = smaller(delta, pnorm);
            if (!evaluate(f, n, m, wa2.data(), wa4.data())) return true;
            ++nfev;
            const double fnorm1 = norm(m, wa4.data());
            // A norm that grew tenfold or more counts as -1 without squaring the quotient, which
            // could overflow. A fall from 10 to 8 gives 1 - 0.64 = 0.36.
            double actred = -1.0;
            if (0.1 * fnorm1 < fnorm) {
                const double r = fnorm1 / fnorm;
                actred = 1.0 - r * r;
            }
            // Multiplies R by the permuted step, whose norm equals that of the Jacobian times the
            // step. From it comes the reduction that the linear model predicts, to be compared
            // with the actual one.
            for (std::size_t j = 0; j < n; ++j) {
                wa3[j] = 0.0;
                const double temp = wa1[std::size_t(ipvt[j] - 1)];
                for (std::size_t i = 0; i <= j; ++i) wa3[i] = wa3[i] + J(i, j) * temp;
            }
            const double temp1 = norm(n, wa3.data()) / fnorm;
            const double temp2 = std::sqrt(par) * pnorm / fnorm;
            const double prered = temp1 * temp1 + temp2 * temp2 / 0.5;
            const double dirder = -(temp1 * temp1 + temp2 * temp2);
            ratio = 0.0;
            if (prered != 0.0) ratio = actred / prered;
            // The routine's tests as it writes them, NaN included.
            if (!(ratio > 0.25)) {
                // The model predicted badly, so the bound shrinks by a factor from 0.1 to 0.5 and
                // the damping grows by its inverse. With dirder = -0.3 and actred = -0.2 the
                // factor is 0.15 / 0.4 = 0.375.
                double temp = 0.0;
                if (actred >= 0.0) temp = 0.5;
                if (actred < 0.0) temp = 0.5 * dirder / (dirder + 0.5 * actred);
                if (0.1 * fnorm1 >= fnorm || temp < 0.1) temp = 0.1;
                delta = temp * smaller(delta, pnorm / 0.1);
                par = par / temp;
            } else if (!(par != 0.0 && ratio < 0.75)) {
                // A good prediction, or an undamped step, sets the bound to twice the step length
                // and halves the damping. In between, with damping in force, both stay as they
                // are.
                delta = pnorm / 0.5;
                par = 0.5 * par;
            }
            // An accepted trial point moves x here. Residuals and norm must move with it, since
            // the next Jacobian takes its differences from fvec.
            if (!(ratio < 1e-4)) {
                for (std::size_t j = 0; j < n; ++j) {
                    X[j] = wa2[j];
                    wa2[j] = diag[j] * X[j];
                }
                for (std::size_t i = 0; i < m; ++i) fvec[i] = wa4[i];
                xnorm = norm(n, wa2.data());
                fnorm = fnorm1;
                ++iter;
            }
            int info = 0;
            // Stops when the actual and predicted reductions are both within ftol, or when the
            // step bound is tiny relative to x. The tests after the budget check repeat this at
            // machine precision, where further steps bring nothing.
            if (magnitude(actred) <= ftol && prered <= ftol && 0.5 * ratio <= 1.0) info = 1;
            if (delta <= xtol * xnorm) info = 2;
            if (info != 0) return true;
            if (nfev >= maxfev) return true;
            if (magnitude(actred) <= epsmch && prered <= epsmch && 0.5 * ratio <= 1.0) return true;
            if (delta <= epsmch * xnorm) return true;
            if (gnorm <= epsmch) return true;
        } while (ratio < 1e-4);
    }
}

// Ignores the inner result: true says that x is finite, even if the minimisation refused to start
// and left x alone. The copy is needed because x is changed in place.
bool minimiseFiniteLikeLevenbergMarquardt(vnl_least_squares_function& f, vnl_vector<double>& x,
                                          const vnl_nonlinear_minimizer& settings) {
    if (!x.is_finite()) return false;
    const vnl_vector<double> start = x;
    minimiseLikeLevenbergMarquardt(f, x, settings);
    if (x.is_finite()) return true;
    x = start;
    return false;
}

}  // namespace MultiView
}  // namespace Halden
