#include "kvSmallSvd.h"

#include <cmath>

namespace Halden {
namespace MultiView {

namespace {

// The library's own forms: a magnitude that keeps a negative zero, a maximum
// that prefers its first argument on ties, Fortran's sign transfer.
inline double magnitude(double a) {
    return a >= 0.0 ? a : -a;
}
inline double larger(double a, double b) {
    return a >= b ? a : b;
}
inline double withSign(double a, double b) {
    const double m = a >= 0.0 ? a : -a;
    return b >= 0.0 ? m : -m;
}

// The vector kernels on contiguous vectors, each in its reference order.

// Euclidean norm with running scaling (zeros skipped).
inline double norm2(int n, const double* x) {
    if (n < 1) return 0.0;
    if (n == 1) return magnitude(x[0]);
    double scale = 0.0, ssq = 1.0;
    for (int i = 0; i < n; ++i) {
        if (x[i] == 0.0) continue;
        const double a = magnitude(x[i]);
        if (scale < a) {
            const double r = scale / a;
            ssq = ssq * (r * r) + 1.0;
            scale = a;
        } else {
            const double r = a / scale;
            ssq += r * r;
        }
    }
    return scale * std::sqrt(ssq);
}

// From zero, term by term in index order.
inline double dot(int n, const double* x, const double* y) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = sum + x[i] * y[i];
    return sum;
}

// y += a x; nothing at all for a zero factor.
inline void axpy(int n, double a, const double* x, double* y) {
    if (n <= 0 || a == 0.0) return;
    for (int i = 0; i < n; ++i) y[i] += a * x[i];
}

inline void scale(int n, double a, double* x) {
    for (int i = 0; i < n; ++i) x[i] = a * x[i];
}

inline void rotate(int n, double* x, double* y, double c, double s) {
    for (int i = 0; i < n; ++i) {
        const double t = c * x[i] + s * y[i];
        y[i] = c * y[i] - s * x[i];
        x[i] = t;
    }
}

inline void exchange(int n, double* x, double* y) {
    for (int i = 0; i < n; ++i) {
        const double t = x[i];
        x[i] = y[i];
        y[i] = t;
    }
}

// The Givens rotation of (a, b): a becomes r, b the reconstruction value z.
inline void givens(double& a, double& b, double& c, double& s) {
    double roe = b;
    if (magnitude(a) > magnitude(b)) roe = a;
    const double total = magnitude(a) + magnitude(b);
    double r, z;
    if (total != 0.0) {
        const double p = a / total;
        const double q = b / total;
        r = total * std::sqrt(p * p + q * q);
        r = withSign(1.0, roe) * r;
        c = a / r;
        s = b / r;
        z = 1.0;
        if (magnitude(a) > magnitude(b)) z = s;
        if (magnitude(b) >= magnitude(a) && c != 0.0) z = 1.0 / c;
    } else {
        c = 1.0;
        s = 0.0;
        r = 0.0;
        z = 0.0;
    }
    a = r;
    b = z;
}

constexpr int kN = 9;  // rows
constexpr int kP = 9;  // columns

}  // namespace

int rightSingularVectors9(double x[81], double s[9], double e[9], double v[81]) {
    // One-based accessors, as the routine is written.
    auto X = [x](int i, int j) -> double& { return x[(i - 1) + kN * (j - 1)]; };
    auto V = [v](int i, int j) -> double& { return v[(i - 1) + kP * (j - 1)]; };
    auto S = [s](int i) -> double& { return s[i - 1]; };
    auto E = [e](int i) -> double& { return e[i - 1]; };
    double work[kN];
    auto W = [&work](int i) -> double& { return work[i - 1]; };

    const int maxit = 1000;
    int info = 0;
    const int nct = kN - 1;  // min(n - 1, p)
    const int nrt = kP - 2;  // max(0, min(p - 2, n))
    const int lu = nct > nrt ? nct : nrt;

    // Bidiagonalisation: the diagonal into s, the super-diagonal into e.
    for (int l = 1; l <= lu; ++l) {
        const int lp1 = l + 1;
        if (l <= nct) {
            S(l) = norm2(kN - l + 1, &X(l, l));
            if (S(l) != 0.0) {
                if (X(l, l) != 0.0) S(l) = withSign(S(l), X(l, l));
                scale(kN - l + 1, 1.0 / S(l), &X(l, l));
                X(l, l) += 1.0;
            }
            S(l) = -S(l);
        }
        for (int j = lp1; j <= kP; ++j) {
            if (l <= nct && S(l) != 0.0) {
                const double t = -dot(kN - l + 1, &X(l, l), &X(l, j)) / X(l, l);
                axpy(kN - l + 1, t, &X(l, l), &X(l, j));
            }
            E(j) = X(l, j);
        }
        if (l > nrt) continue;
        E(l) = norm2(kP - l, &E(lp1));
        if (E(l) != 0.0) {
            if (E(lp1) != 0.0) E(l) = withSign(E(l), E(lp1));
            scale(kP - l, 1.0 / E(l), &E(lp1));
            E(lp1) += 1.0;
        }
        E(l) = -E(l);
        if (lp1 <= kN && E(l) != 0.0) {
            for (int i = lp1; i <= kN; ++i) W(i) = 0.0;
            for (int j = lp1; j <= kP; ++j) axpy(kN - l, E(j), &X(lp1, j), &W(lp1));
            for (int j = lp1; j <= kP; ++j) axpy(kN - l, -E(j) / E(lp1), &W(lp1), &X(lp1, j));
        }
        for (int i = lp1; i <= kP; ++i) V(i, l) = E(i);
    }

    // The final bidiagonal matrix of order m.
    int m = kP < kN + 1 ? kP : kN + 1;
    const int nctp1 = nct + 1;
    const int nrtp1 = nrt + 1;
    if (nct < kP) S(nctp1) = X(nctp1, nctp1);
    if (kN < m) S(m) = 0.0;
    if (nrtp1 < m) E(nrtp1) = X(nrtp1, m);
    E(m) = 0.0;

    // V from the row transformations, last first.
    for (int ll = 1; ll <= kP; ++ll) {
        const int l = kP - ll + 1;
        const int lp1 = l + 1;
        if (l <= nrt && E(l) != 0.0) {
            for (int j = lp1; j <= kP; ++j) {
                const double t = -dot(kP - l, &V(lp1, l), &V(lp1, j)) / V(lp1, l);
                axpy(kP - l, t, &V(lp1, l), &V(lp1, j));
            }
        }
        for (int i = 1; i <= kP; ++i) V(i, l) = 0.0;
        V(l, l) = 1.0;
    }

    // The QR sweeps.
    const int mm = m;
    int iter = 0;
    while (m != 0) {
        if (iter >= maxit) {
            info = m;
            break;
        }
        // kase 1: s(m) and e(l-1) negligible, l < m; 2: s(l) negligible,
        // l < m; 3: e(l-1) negligible, l < m, a QR step; 4: e(m-1)
        // negligible, convergence.
        int l = 0;
        for (int ll = 1; ll <= m; ++ll) {
            l = m - ll;
            if (l == 0) break;
            const double test = magnitude(S(l)) + magnitude(S(l + 1));
            const double ztest = test + magnitude(E(l));
            if (ztest == test) {
                E(l) = 0.0;
                break;
            }
        }
        int kase;
        if (l == m - 1) {
            kase = 4;
        } else {
            const int lp1 = l + 1;
            const int mp1 = m + 1;
            int ls = l;
            for (int lls = lp1; lls <= mp1; ++lls) {
                ls = m - lls + lp1;
                if (ls == l) break;
                double test = 0.0;
                if (ls != m) test += magnitude(E(ls));
                if (ls != l + 1) test += magnitude(E(ls - 1));
                const double ztest = test + magnitude(S(ls));
                if (ztest == test) {
                    S(ls) = 0.0;
                    break;
                }
            }
            if (ls == l) {
                kase = 3;
            } else if (ls == m) {
                kase = 1;
            } else {
                kase = 2;
                l = ls;
            }
        }
        ++l;

        double cs = 0.0, sn = 0.0;
        switch (kase) {
            case 1: {  // deflate a negligible s(m)
                const int mm1 = m - 1;
                double f = E(m - 1);
                E(m - 1) = 0.0;
                for (int kk = l; kk <= mm1; ++kk) {
                    const int k = mm1 - kk + l;
                    double t1 = S(k);
                    givens(t1, f, cs, sn);
                    S(k) = t1;
                    if (k != l) {
                        f = -sn * E(k - 1);
                        E(k - 1) = cs * E(k - 1);
                    }
                    rotate(kP, &V(1, k), &V(1, m), cs, sn);
                }
                break;
            }
            case 2: {  // split at a negligible s(l)
                double f = E(l - 1);
                E(l - 1) = 0.0;
                for (int k = l; k <= m; ++k) {
                    double t1 = S(k);
                    givens(t1, f, cs, sn);
                    S(k) = t1;
                    f = -sn * E(k);
                    E(k) = cs * E(k);
                }
                break;
            }
            case 3: {  // one QR step
                double sc = larger(magnitude(S(m)), magnitude(S(m - 1)));
                sc = larger(sc, magnitude(E(m - 1)));
                sc = larger(sc, magnitude(S(l)));
                sc = larger(sc, magnitude(E(l)));
                const double sm = S(m) / sc;
                const double smm1 = S(m - 1) / sc;
                const double emm1 = E(m - 1) / sc;
                const double sl = S(l) / sc;
                const double el = E(l) / sc;
                const double b = ((smm1 + sm) * (smm1 - sm) + emm1 * emm1) / 2.0;
                const double smemm1 = sm * emm1;
                const double c = smemm1 * smemm1;
                double shift = 0.0;
                if (!(b == 0.0 && c == 0.0)) {
                    shift = std::sqrt(b * b + c);
                    if (b < 0.0) shift = -shift;
                    shift = c / (b + shift);
                }
                double f = (sl + sm) * (sl - sm) + shift;
                double g = sl * el;
                const int mm1 = m - 1;
                for (int k = l; k <= mm1; ++k) {
                    givens(f, g, cs, sn);
                    if (k != l) E(k - 1) = f;
                    f = cs * S(k) + sn * E(k);
                    E(k) = cs * E(k) - sn * S(k);
                    g = sn * S(k + 1);
                    S(k + 1) = cs * S(k + 1);
                    rotate(kP, &V(1, k), &V(1, k + 1), cs, sn);
                    givens(f, g, cs, sn);
                    S(k) = f;
                    f = cs * E(k) + sn * S(k + 1);
                    S(k + 1) = -sn * E(k) + cs * S(k + 1);
                    g = sn * E(k + 1);
                    E(k + 1) = cs * E(k + 1);
                }
                E(m - 1) = f;
                ++iter;
                break;
            }
            default: {  // convergence: a positive value, in order
                if (S(l) < 0.0) {
                    S(l) = -S(l);
                    scale(kP, -1.0, &V(1, l));
                }
                while (l != mm && !(S(l) >= S(l + 1))) {
                    const double t = S(l);
                    S(l) = S(l + 1);
                    S(l + 1) = t;
                    if (l < kP) exchange(kP, &V(1, l), &V(1, l + 1));
                    ++l;
                }
                iter = 0;
                --m;
                break;
            }
        }
    }
    return info;
}

}  // namespace MultiView
}  // namespace Halden
