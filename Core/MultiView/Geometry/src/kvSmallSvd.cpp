#include "kvSmallSvd.h"

#include <cmath>
#include <cstring>

#include "kvWideLanes.h"

// Without the eight-lane form the lanes are decomposed one by one.
#if defined(KV_WIDE_LANES)
#include <immintrin.h>
#endif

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

#if defined(KV_WIDE_LANES)
KV_WIDE_BEGIN
namespace {

// Eight lanes of doubles in two registers: every operation on them is the
// scalar one lane by lane, comparisons give all-ones lanes where true. The
// rotations' divisions and roots form long dependent chains; two registers
// of lanes keep two chains in flight where one register's would leave the
// dividers waiting. (The compiler's own eight-double vectors go through
// memory where the processor's registers hold four.) May alias the plain
// arrays the lanes are kept in.
constexpr int kLanes = kDecompositionsAtOnce;
typedef double Half __attribute__((vector_size(32), __may_alias__));
typedef long long HalfMask __attribute__((vector_size(32), __may_alias__));
struct __attribute__((__may_alias__)) D8 {
    Half h[2];
    // Lane k's value (a value: a vector's element binds to no reference).
    double operator[](int k) const { return h[k >> 2][k & 3]; }
};
struct M8 {
    HalfMask h[2];
};

#define KV_LANES_BINARY(R, op, T)                       \
    inline R operator op(const T& a, const T& b) {      \
        return R{{a.h[0] op b.h[0], a.h[1] op b.h[1]}}; \
    }
KV_LANES_BINARY(D8, +, D8)
KV_LANES_BINARY(D8, -, D8)
KV_LANES_BINARY(D8, *, D8)
KV_LANES_BINARY(D8, /, D8)
KV_LANES_BINARY(M8, <, D8)
KV_LANES_BINARY(M8, <=, D8)
KV_LANES_BINARY(M8, >, D8)
KV_LANES_BINARY(M8, >=, D8)
KV_LANES_BINARY(M8, ==, D8)
KV_LANES_BINARY(M8, !=, D8)
KV_LANES_BINARY(M8, &, M8)
KV_LANES_BINARY(M8, |, M8)
#undef KV_LANES_BINARY
inline D8 operator-(const D8& a) {
    return D8{{-a.h[0], -a.h[1]}};
}
inline M8 operator~(const M8& m) {
    return M8{{~m.h[0], ~m.h[1]}};
}
// a where m is set, b elsewhere.
inline D8 pick(const M8& m, const D8& a, const D8& b) {
    return D8{{m.h[0] ? a.h[0] : b.h[0], m.h[1] ? a.h[1] : b.h[1]}};
}

inline D8 splat(double a) {
    const Half h = {a, a, a, a};
    return D8{{h, h}};
}

inline D8 sqrt8(const D8& a) {
    return D8{{(Half)_mm256_sqrt_pd((__m256d)a.h[0]), (Half)_mm256_sqrt_pd((__m256d)a.h[1])}};
}

inline D8 magnitude8(D8 a) {
    return pick(a >= splat(0.0), a, -a);
}
inline D8 larger8(D8 a, D8 b) {
    return pick(a >= b, a, b);
}
inline D8 withSign8(D8 a, D8 b) {
    const D8 m = magnitude8(a);
    return pick(b >= splat(0.0), m, -m);
}

inline bool any(const M8& m) {
    const __m256i bits = (__m256i)(m.h[0] | m.h[1]);
    return !_mm256_testz_si256(bits, bits);
}

// norm2 on every lane. A lane divides once, by the operands its branch
// takes; an entry that is zero on every lane is skipped as each lane skips it.
inline D8 norm2x8(int n, const D8* x) {
    if (n < 1) return splat(0.0);
    if (n == 1) return magnitude8(x[0]);
    D8 scale = splat(0.0), ssq = splat(1.0);
    for (int i = 0; i < n; ++i) {
        const D8 xi = x[i];
        const M8 use = xi != splat(0.0);
        if (!any(use)) continue;
        const D8 a = magnitude8(xi);
        const M8 grow = scale < a;
        const D8 r = pick(grow, scale, a) / pick(grow, a, scale);
        const D8 grown = ssq * (r * r) + splat(1.0);
        const D8 kept = ssq + r * r;
        ssq = pick(use, pick(grow, grown, kept), ssq);
        scale = pick(use, pick(grow, a, scale), scale);
    }
    return scale * sqrt8(ssq);
}

inline D8 dot8(int n, const D8* x, const D8* y) {
    D8 sum = splat(0.0);
    for (int i = 0; i < n; ++i) sum = sum + x[i] * y[i];
    return sum;
}

// y += a x on the lanes of apply whose factor is not zero.
inline void axpy8(int n, D8 a, const D8* x, D8* y, M8 apply) {
    const M8 on = apply & (a != splat(0.0));
    if (!any(on)) return;
    for (int i = 0; i < n; ++i) y[i] = pick(on, y[i] + a * x[i], y[i]);
}

// The Givens rotation of (a, b) on every lane: a becomes r; the
// reconstruction value is not needed by the QR step.
inline void givens8(D8& a, D8 b, D8& c, D8& s) {
    const D8 ma = magnitude8(a), mb = magnitude8(b);
    const D8 roe = pick(ma > mb, a, b);
    const D8 total = ma + mb;
    const M8 nonzero = total != splat(0.0);
    const D8 p = a / total;
    const D8 q = b / total;
    D8 r = total * sqrt8(p * p + q * q);
    r = withSign8(splat(1.0), roe) * r;
    c = pick(nonzero, a / r, splat(1.0));
    s = pick(nonzero, b / r, splat(0.0));
    a = pick(nonzero, r, splat(0.0));
}

// The lanes of eight matrices, column-major as the routine indexes them:
// entry i of matrix k at [i][k], read all at once through lanes().
struct Lanes {
    alignas(64) double x[81][kLanes];
    alignas(64) double v[81][kLanes];
    alignas(64) double s[9][kLanes];
    alignas(64) double e[9][kLanes];
    alignas(64) double work[9][kLanes];
};

inline D8& lanes(double (&entry)[kLanes]) {
    return *reinterpret_cast<D8*>(entry);
}

// The 4 x 4 block at a (rows a apart) transposed into b (rows b apart).
inline void transpose4(const double* a, int aStride, double* b, int bStride) {
    const __m256d a0 = _mm256_loadu_pd(a), a1 = _mm256_loadu_pd(a + aStride);
    const __m256d a2 = _mm256_loadu_pd(a + 2 * aStride), a3 = _mm256_loadu_pd(a + 3 * aStride);
    const __m256d t0 = _mm256_unpacklo_pd(a0, a1), t1 = _mm256_unpackhi_pd(a0, a1);
    const __m256d t2 = _mm256_unpacklo_pd(a2, a3), t3 = _mm256_unpackhi_pd(a2, a3);
    _mm256_storeu_pd(b, _mm256_permute2f128_pd(t0, t2, 0x20));
    _mm256_storeu_pd(b + bStride, _mm256_permute2f128_pd(t1, t3, 0x20));
    _mm256_storeu_pd(b + 2 * bStride, _mm256_permute2f128_pd(t0, t2, 0x31));
    _mm256_storeu_pd(b + 3 * bStride, _mm256_permute2f128_pd(t1, t3, 0x31));
}

// Entries [0, n) of eight arrays n apart into lanes, and back.
inline void toLanes(const double* from, int n, double (*to)[kLanes]) {
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < kLanes; k += 4) transpose4(from + k * n + i, n, &to[i][k], kLanes);
    for (; i < n; ++i)
        for (int k = 0; k < kLanes; ++k) to[i][k] = from[k * n + i];
}
inline void fromLanes(const double (*from)[kLanes], int n, double* to) {
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < kLanes; k += 4) transpose4(&from[i][k], kLanes, to + k * n + i, n);
    for (; i < n; ++i)
        for (int k = 0; k < kLanes; ++k) to[k * n + i] = from[i][k];
}

// One lane of the lanes, with the routine's one-based accessors.
struct Lane {
    Lanes& d;
    int k;
    double& S(int i) { return d.s[i - 1][k]; }
    double& E(int i) { return d.e[i - 1][k]; }
    double& V(int i, int j) { return d.v[(i - 1) + kP * (j - 1)][k]; }
    void rotateV(int a, int b, double c, double s) {
        for (int i = 1; i <= kP; ++i) {
            const double t = c * V(i, a) + s * V(i, b);
            V(i, b) = c * V(i, b) - s * V(i, a);
            V(i, a) = t;
        }
    }
};

// Which of the routine's cases comes next for the lane, as its scan finds
// it (setting what it finds negligible to zero); l is one-based.
int nextCase(Lane& q, int m, int& l) {
    l = 0;
    for (int ll = 1; ll <= m; ++ll) {
        l = m - ll;
        if (l == 0) break;
        const double test = magnitude(q.S(l)) + magnitude(q.S(l + 1));
        const double ztest = test + magnitude(q.E(l));
        if (ztest == test) {
            q.E(l) = 0.0;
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
            if (ls != m) test += magnitude(q.E(ls));
            if (ls != l + 1) test += magnitude(q.E(ls - 1));
            const double ztest = test + magnitude(q.S(ls));
            if (ztest == test) {
                q.S(ls) = 0.0;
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
    return kase;
}

// The scans' own tests on every lane at once: bit j of e[k] is set where
// lane k's e(j) is negligible (j = 1 to 8), bit j of s[k] where s(j) is,
// tested against both neighbouring e as the scan does strictly between its
// ends (j = 2 to 8).
void negligibleEntries(Lanes& d, unsigned long long e[kLanes], unsigned long long s[kLanes]) {
    HalfMask be[2] = {}, bs[2] = {};
    const D8 zero = splat(0.0);
    for (int j = 1; j <= 8; ++j) {
        const D8 sj = magnitude8(lanes(d.s[j - 1]));
        const D8 ej = magnitude8(lanes(d.e[j - 1]));
        const D8 test = sj + magnitude8(lanes(d.s[j]));
        const M8 negligible = test + ej == test;
        const long long bit = 1LL << j;
        const HalfMask bits = {bit, bit, bit, bit};
        be[0] |= negligible.h[0] & bits;
        be[1] |= negligible.h[1] & bits;
        if (j == 1) continue;
        const D8 between = (zero + ej) + magnitude8(lanes(d.e[j - 2]));
        const M8 small = between + sj == between;
        bs[0] |= small.h[0] & bits;
        bs[1] |= small.h[1] & bits;
    }
    for (int k = 0; k < kLanes; ++k) {
        e[k] = (unsigned long long)be[k >> 2][k & 3];
        s[k] = (unsigned long long)bs[k >> 2][k & 3];
    }
}

// nextCase from those tests, valid while the lane has only converged
// values since they were made (the values below m are then as they were).
int nextCaseFrom(Lane& q, int m, int& l, unsigned long long negligibleE,
                 unsigned long long negligibleS) {
    const unsigned long long below = negligibleE & ((1ULL << m) - 2);
    l = below != 0 ? 63 - __builtin_clzll(below) : 0;
    if (l != 0) q.E(l) = 0.0;
    if (l == m - 1) {
        l = m;
        return 4;
    }
    // s(m), with e(m - 1) alone.
    double test = 0.0;
    test += magnitude(q.E(m - 1));
    if (test + magnitude(q.S(m)) == test) {
        q.S(m) = 0.0;
        ++l;
        return 1;
    }
    // Those between, from the top.
    const unsigned long long between = negligibleS & ((1ULL << m) - 1) & ~((1ULL << (l + 2)) - 1);
    if (between != 0) {
        const int ls = 63 - __builtin_clzll(between);
        q.S(ls) = 0.0;
        l = ls + 1;
        return 2;
    }
    // s(l + 1), with e(l + 1) alone.
    test = 0.0;
    test += magnitude(q.E(l + 1));
    if (test + magnitude(q.S(l + 1)) == test) {
        q.S(l + 1) = 0.0;
        l += 2;
        return 2;
    }
    ++l;
    return 3;
}

// Cases 1, 2 and 4 of the routine on one lane.
void laneCase(Lane& q, int kase, int l, int& m, int& iter, int mm) {
    double cs = 0.0, sn = 0.0;
    switch (kase) {
        case 1: {
            const int mm1 = m - 1;
            double f = q.E(m - 1);
            q.E(m - 1) = 0.0;
            for (int kk = l; kk <= mm1; ++kk) {
                const int k = mm1 - kk + l;
                double t1 = q.S(k);
                givens(t1, f, cs, sn);
                q.S(k) = t1;
                if (k != l) {
                    f = -sn * q.E(k - 1);
                    q.E(k - 1) = cs * q.E(k - 1);
                }
                q.rotateV(k, m, cs, sn);
            }
            break;
        }
        case 2: {
            double f = q.E(l - 1);
            q.E(l - 1) = 0.0;
            for (int k = l; k <= m; ++k) {
                double t1 = q.S(k);
                givens(t1, f, cs, sn);
                q.S(k) = t1;
                f = -sn * q.E(k);
                q.E(k) = cs * q.E(k);
            }
            break;
        }
        default: {
            if (q.S(l) < 0.0) {
                q.S(l) = -q.S(l);
                for (int i = 1; i <= kP; ++i) q.V(i, l) = -1.0 * q.V(i, l);
            }
            while (l != mm && !(q.S(l) >= q.S(l + 1))) {
                const double t = q.S(l);
                q.S(l) = q.S(l + 1);
                q.S(l + 1) = t;
                if (l < kP)
                    for (int i = 1; i <= kP; ++i) {
                        const double u = q.V(i, l);
                        q.V(i, l) = q.V(i, l + 1);
                        q.V(i, l + 1) = u;
                    }
                ++l;
            }
            iter = 0;
            --m;
            break;
        }
    }
}

// The sweeps' first cases on every lane at once where the bidiagonal ends
// in three zeros, as two zero rows leave it (a seven-point sample): the
// routine converges s(9) at once (no sign change, nothing to sort), then at
// m = 8 either converges s(8) as it is or finds it negligible and deflates
// it (case 1) from the highest negligible e(l) up. The scans are made on
// every lane before anything is written; a lane they do not fit keeps
// m = 9 and takes its own cases from the start. m[k] is where lane k goes on.
void firstCases8(Lanes& d, int m[kLanes]) {
    auto S = [&d](int i) -> D8& { return lanes(d.s[i - 1]); };
    auto E = [&d](int i) -> D8& { return lanes(d.e[i - 1]); };
    const D8 zero = splat(0.0);
    // m = 9: the scan stops at l = 8.
    const D8 test9 = magnitude8(S(8)) + magnitude8(S(9));
    const M8 first = (test9 + magnitude8(E(8)) == test9) & ~(S(9) < zero);
    if (!any(first)) {
        for (int k = 0; k < kLanes; ++k) m[k] = kP;
        return;
    }
    // m = 8: the highest negligible e(l), l < 8, or 0.
    D8 l0 = zero;
    for (int l = 1; l <= 7; ++l) {
        const D8 test = magnitude8(S(l)) + magnitude8(S(l + 1));
        l0 = pick(test + magnitude8(E(l)) == test, splat(double(l)), l0);
    }
    const M8 converge = l0 == splat(7.0);
    const M8 sorted = ~(S(8) < zero) & (S(8) >= S(9));
    const D8 test8 = zero + magnitude8(E(7));
    const M8 deflate = test8 + magnitude8(S(8)) == test8;
    const M8 on = first & ((converge & sorted) | (~converge & deflate));
    for (int k = 0; k < kLanes; ++k) m[k] = kP;
    if (!any(on)) return;
    E(8) = pick(on, zero, E(8));
    for (int l = 1; l <= 7; ++l) E(l) = pick(on & (l0 == splat(double(l))), zero, E(l));
    const M8 one = on & ~converge;
    S(8) = pick(one, zero, S(8));
    // Case 1 with m = 8 from k = 7 down to l = l0 + 1.
    D8 f = E(7);
    E(7) = pick(one, zero, E(7));
    for (int k = 7; k >= 1; --k) {
        const D8 kk = splat(double(k));
        const M8 act = one & (l0 < kk);
        if (!any(act)) break;
        D8 r = S(k), cs, sn;
        givens8(r, f, cs, sn);
        S(k) = pick(act, r, S(k));
        if (k > 1) {
            const M8 carry = act & (l0 + splat(1.0) < kk);
            D8& Ek1 = E(k - 1);
            f = -sn * Ek1;
            Ek1 = pick(carry, cs * Ek1, Ek1);
        }
        D8* va = &lanes(d.v[kP * (k - 1)]);
        D8* vb = &lanes(d.v[kP * 7]);
        for (int i = 0; i < kP; ++i) {
            const D8 t = cs * va[i] + sn * vb[i];
            const D8 u = cs * vb[i] - sn * va[i];
            vb[i] = pick(act, u, vb[i]);
            va[i] = pick(act, t, va[i]);
        }
    }
    for (int k = 0; k < kLanes; ++k) {
        const bool lane = (k < 4 ? on.h[0][k] : on.h[1][k - 4]) != 0;
        const bool converged = (k < 4 ? converge.h[0][k] : converge.h[1][k - 4]) != 0;
        if (lane) m[k] = converged ? 7 : 8;
    }
}

// One QR step (case 3) on the lanes of step, lane k from l[k] to m[k] - 1;
// the other lanes are left as they are.
void qrStep8(Lanes& d, const bool step[kLanes], const int l[kLanes], const int m[kLanes]) {
    alignas(64) double ends[5][kLanes];
    int first = kP, last = 0;
    for (int k = 0; k < kLanes; ++k) {
        // Lanes outside the step compute on harmless values.
        ends[0][k] = step[k] ? d.s[m[k] - 1][k] : 1.0;
        ends[1][k] = step[k] ? d.s[m[k] - 2][k] : 1.0;
        ends[2][k] = step[k] ? d.e[m[k] - 2][k] : 1.0;
        ends[3][k] = step[k] ? d.s[l[k] - 1][k] : 1.0;
        ends[4][k] = step[k] ? d.e[l[k] - 1][k] : 1.0;
        if (step[k]) {
            first = l[k] < first ? l[k] : first;
            last = m[k] - 1 > last ? m[k] - 1 : last;
        }
    }
    const D8 sM = lanes(ends[0]), sM1 = lanes(ends[1]), eM1 = lanes(ends[2]);
    const D8 sL = lanes(ends[3]), eL = lanes(ends[4]);
    D8 sc = larger8(magnitude8(sM), magnitude8(sM1));
    sc = larger8(sc, magnitude8(eM1));
    sc = larger8(sc, magnitude8(sL));
    sc = larger8(sc, magnitude8(eL));
    const D8 sm = sM / sc;
    const D8 smm1 = sM1 / sc;
    const D8 emm1 = eM1 / sc;
    const D8 sl = sL / sc;
    const D8 el = eL / sc;
    const D8 b = ((smm1 + sm) * (smm1 - sm) + emm1 * emm1) / splat(2.0);
    const D8 smemm1 = sm * emm1;
    const D8 c = smemm1 * smemm1;
    const M8 shifted = ~((b == splat(0.0)) & (c == splat(0.0)));
    D8 root = sqrt8(b * b + c);
    root = pick(b < splat(0.0), -root, root);
    const D8 shift = pick(shifted, c / (b + root), splat(0.0));
    D8 f = (sl + sm) * (sl - sm) + shift;
    D8 g = sl * el;
    alignas(64) double lFirst[kLanes], lLast[kLanes];
    for (int k = 0; k < kLanes; ++k) {
        lFirst[k] = double(l[k]);
        lLast[k] = step[k] ? double(m[k] - 1) : -1.0;
    }
    const D8 lk = lanes(lFirst), mk = lanes(lLast);
    for (int k = first; k <= last; ++k) {
        const D8 kk = splat(double(k));
        const M8 on = (lk <= kk) & (kk <= mk);
        D8 cs, sn;
        D8 r = f;
        givens8(r, g, cs, sn);
        f = pick(on, r, f);
        if (k > 1) {
            D8& previous = lanes(d.e[k - 2]);
            previous = pick(on & (kk != lk), f, previous);
        }
        D8& Sk = lanes(d.s[k - 1]);
        D8& Ek = lanes(d.e[k - 1]);
        D8& Sk1 = lanes(d.s[k]);
        const D8 f1 = cs * Sk + sn * Ek;
        const D8 e1 = cs * Ek - sn * Sk;
        const D8 g1 = sn * Sk1;
        const D8 s1 = cs * Sk1;
        f = pick(on, f1, f);
        Ek = pick(on, e1, Ek);
        g = pick(on, g1, g);
        Sk1 = pick(on, s1, Sk1);
        D8* va = &lanes(d.v[kP * (k - 1)]);
        D8* vb = &lanes(d.v[kP * k]);
        for (int i = 0; i < kP; ++i) {
            const D8 t = cs * va[i] + sn * vb[i];
            const D8 u = cs * vb[i] - sn * va[i];
            vb[i] = pick(on, u, vb[i]);
            va[i] = pick(on, t, va[i]);
        }
        r = f;
        givens8(r, g, cs, sn);
        f = pick(on, r, f);
        Sk = pick(on, f, Sk);
        D8& Ek1 = lanes(d.e[k]);
        const D8 f2 = cs * Ek + sn * Sk1;
        const D8 s2 = -sn * Ek + cs * Sk1;
        const D8 g2 = sn * Ek1;
        const D8 e2 = cs * Ek1;
        f = pick(on, f2, f);
        Sk1 = pick(on, s2, Sk1);
        g = pick(on, g2, g);
        Ek1 = pick(on, e2, Ek1);
    }
    for (int k = 0; k < kLanes; ++k)
        if (step[k]) d.e[m[k] - 2][k] = f[k];
}

void lanesRightSingularVectors9x8(double x[8][81], double s[8][9], double e[8][9], double v[8][81],
                                  int info[8]) {
    Lanes d;
    toLanes(x[0], 81, d.x);
    auto X = [&d](int i, int j) -> D8& { return lanes(d.x[(i - 1) + kN * (j - 1)]); };
    auto V = [&d](int i, int j) -> D8& { return lanes(d.v[(i - 1) + kP * (j - 1)]); };
    auto S = [&d](int i) -> D8& { return lanes(d.s[i - 1]); };
    auto E = [&d](int i) -> D8& { return lanes(d.e[i - 1]); };
    auto W = [&d](int i) -> D8& { return lanes(d.work[i - 1]); };
    const D8 zero = splat(0.0), one = splat(1.0);

    const int maxit = 1000;
    const int nct = kN - 1;
    const int nrt = kP - 2;
    const int lu = nct > nrt ? nct : nrt;

    // The bidiagonalisation, every lane through the same steps; what the
    // routine skips on a zero a lane keeps as it was.
    for (int l = 1; l <= lu; ++l) {
        const int lp1 = l + 1;
        if (l <= nct) {
            D8 sl = norm2x8(kN - l + 1, &X(l, l));
            const M8 nonzero = sl != zero;
            sl = pick(nonzero, pick(X(l, l) != zero, withSign8(sl, X(l, l)), sl), sl);
            const D8 inverse = one / sl;
            for (int i = l; i <= kN; ++i) X(i, l) = pick(nonzero, inverse * X(i, l), X(i, l));
            X(l, l) = pick(nonzero, X(l, l) + one, X(l, l));
            S(l) = -sl;
        }
        for (int j = lp1; j <= kP; ++j) {
            if (l <= nct) {
                const M8 reflect = S(l) != zero;
                if (any(reflect)) {
                    const D8 t = -dot8(kN - l + 1, &X(l, l), &X(l, j)) / X(l, l);
                    axpy8(kN - l + 1, t, &X(l, l), &X(l, j), reflect);
                }
            }
            E(j) = X(l, j);
        }
        if (l > nrt) continue;
        D8 el = norm2x8(kP - l, &E(lp1));
        const M8 nonzero = el != zero;
        el = pick(nonzero, pick(E(lp1) != zero, withSign8(el, E(lp1)), el), el);
        const D8 inverse = one / el;
        for (int i = lp1; i <= kP; ++i) E(i) = pick(nonzero, inverse * E(i), E(i));
        E(lp1) = pick(nonzero, E(lp1) + one, E(lp1));
        E(l) = -el;
        const M8 reflect = E(l) != zero;
        if (lp1 <= kN && any(reflect)) {
            for (int i = lp1; i <= kN; ++i) W(i) = zero;
            for (int j = lp1; j <= kP; ++j) axpy8(kN - l, E(j), &X(lp1, j), &W(lp1), reflect);
            for (int j = lp1; j <= kP; ++j)
                axpy8(kN - l, -E(j) / E(lp1), &W(lp1), &X(lp1, j), reflect);
        }
        for (int i = lp1; i <= kP; ++i) V(i, l) = E(i);
    }

    int m0 = kP < kN + 1 ? kP : kN + 1;
    const int nctp1 = nct + 1;
    const int nrtp1 = nrt + 1;
    if (nct < kP) S(nctp1) = X(nctp1, nctp1);
    if (kN < m0) S(m0) = zero;
    if (nrtp1 < m0) E(nrtp1) = X(nrtp1, m0);
    E(m0) = zero;

    for (int ll = 1; ll <= kP; ++ll) {
        const int l = kP - ll + 1;
        const int lp1 = l + 1;
        if (l <= nrt) {
            const M8 reflect = E(l) != zero;
            if (any(reflect))
                for (int j = lp1; j <= kP; ++j) {
                    const D8 t = -dot8(kP - l, &V(lp1, l), &V(lp1, j)) / V(lp1, l);
                    axpy8(kP - l, t, &V(lp1, l), &V(lp1, j), reflect);
                }
        }
        for (int i = 1; i <= kP; ++i) V(i, l) = zero;
        V(l, l) = one;
    }

    // The QR sweeps: each lane runs its own cases until it needs a QR step
    // (or is done), and the lanes that need one take it together. A lane's
    // own sequence of cases is the routine's; only the other cases, about
    // one in three, no longer hold a lane out of a step.
    const int mm = m0;
    int m[kLanes], iter[kLanes];
    firstCases8(d, m);
    for (int k = 0; k < kLanes; ++k) {
        iter[k] = 0;
        info[k] = 0;
    }
    for (;;) {
        bool step[kLanes] = {}, any3 = false;
        int l[kLanes] = {};
        unsigned long long negligibleE[kLanes], negligibleS[kLanes];
        negligibleEntries(d, negligibleE, negligibleS);
        for (int k = 0; k < kLanes; ++k) {
            Lane q{d, k};
            // The tests hold until a case other than convergence.
            bool tested = true;
            while (m[k] != 0) {
                if (iter[k] >= maxit) {
                    info[k] = m[k];
                    m[k] = 0;
                    break;
                }
                const int kase = tested
                                     ? nextCaseFrom(q, m[k], l[k], negligibleE[k], negligibleS[k])
                                     : nextCase(q, m[k], l[k]);
                if (kase == 3) {
                    step[k] = any3 = true;
                    break;
                }
                tested = tested && kase == 4;
                laneCase(q, kase, l[k], m[k], iter[k], mm);
            }
        }
        if (!any3) break;
        qrStep8(d, step, l, m);
        for (int k = 0; k < kLanes; ++k)
            if (step[k]) ++iter[k];
    }

    fromLanes(d.s, 9, s[0]);
    fromLanes(d.e, 9, e[0]);
    fromLanes(d.v, 81, v[0]);
}

}  // namespace
KV_WIDE_END
#endif

void rightSingularVectors9x8(double x[8][81], double s[8][9], double e[8][9], double v[8][81],
                             int info[8]) {
#if defined(KV_WIDE_LANES)
    if (wideLanesAvailable()) return lanesRightSingularVectors9x8(x, s, e, v, info);
#endif
    for (int k = 0; k < 8; ++k) info[k] = rightSingularVectors9(x[k], s[k], e[k], v[k]);
}

}  // namespace MultiView
}  // namespace Halden
