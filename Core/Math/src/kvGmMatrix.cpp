/*
 * Implements 2 x 2, 3 x 3 and 4 x 4 float matrices stored by columns, element e[N * column + row].
 * A matrix times a vector treats the vector as a column, a vector times a matrix treats it as a
 * row, and a * b is the transform that applies a first and then b. The in-place scale, translate
 * and rotate methods likewise act after what the matrix already does, so calls read in order of
 * application. Operations with a result of their own copy the matrix and run the in-place form,
 * and the shared helpers above the classes do the products, adjugates and orthonormalisation.
 */
#include "kvGmMatrix.h"

#include <cmath>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

// Below this magnitude a determinant counts as zero and the inverse is the
// identity.
const double kSingular = 8.881784197001252e-16;  // 2^-50
const double kPi = 3.141592653589793;

inline void sinCos(float angle, float& s, float& c) {
    s = std::sin(angle);
    c = std::cos(angle);
}

template <int N>
void productInto(float* result, const float* a, const float* b) {
    // result[N*c + r] = sum_k a[N*c + k] * b[N*k + r], summed in k order.
    float t[N * N];
    // In column notation this is b times a, which is why the left operand acts first.
    for (int c = 0; c < N; ++c) {
        for (int r = 0; r < N; ++r) {
            float s = a[N * c] * b[r];
            for (int k = 1; k < N; ++k) s = s + a[N * c + k] * b[N * k + r];
            t[N * c + r] = s;
        }
    }
    // The result may be the same array as a or b, as in operator*=, so nothing is written to it
    // until all sums are done.
    std::memcpy(result, t, sizeof(t));
}

// Each result column is the sum of the four columns of b scaled by one column
// of a, added in column order; the scalar path adds in the same order, so both
// give the same bits.
void product44(float* result, const float* a, const float* b) {
#if defined(__SSE__)
    // Unaligned loads, as the arrays passed in need not lie on 16-byte boundaries; the local t is
    // aligned for the store below.
    const __m128 b0 = _mm_loadu_ps(b);
    const __m128 b1 = _mm_loadu_ps(b + 4);
    const __m128 b2 = _mm_loadu_ps(b + 8);
    const __m128 b3 = _mm_loadu_ps(b + 12);
    alignas(16) float t[16];
    for (int c = 0; c < 4; ++c) {
        __m128 s = _mm_mul_ps(b0, _mm_set1_ps(a[4 * c]));
        s = _mm_add_ps(s, _mm_mul_ps(b1, _mm_set1_ps(a[4 * c + 1])));
        s = _mm_add_ps(s, _mm_mul_ps(b2, _mm_set1_ps(a[4 * c + 2])));
        s = _mm_add_ps(s, _mm_mul_ps(b3, _mm_set1_ps(a[4 * c + 3])));
        _mm_store_ps(t + 4 * c, s);
    }
    std::memcpy(result, t, sizeof(t));
#else
    productInto<4>(result, a, b);
#endif
}

// Determinant of the 3 x 3 matrix with columns (a0, a1, a2), (a3, a4, a5),
// (a6, a7, a8), expanded along the first column.
inline double det3(double a0, double a1, double a2, double a3, double a4, double a5, double a6,
                   double a7, double a8) {
    return a0 * (a4 * a8 - a5 * a7) - a3 * (a1 * a8 - a2 * a7) + a6 * (a1 * a5 - a2 * a4);
}

// The cofactor of row r, column c of a 4 x 4 matrix given in double.
double cofactor44(const double* m, int r, int c) {
    double minor[9];
    int n = 0;
    // Gathers the nine remaining elements column by column, the order det3 expects.
    for (int cc = 0; cc < 4; ++cc) {
        if (cc == c) continue;
        for (int rr = 0; rr < 4; ++rr) {
            if (rr == r) continue;
            minor[n++] = m[4 * cc + rr];
        }
    }
    double d = det3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5], minor[6], minor[7],
                    minor[8]);
    // The sign alternates like a chessboard, positive where row + column is even.
    return ((r + c) & 1) ? -d : d;
}

// The adjugate (transposed cofactor matrix) of a 4 x 4 matrix, in double,
// with the determinant expanded along the first column from the cofactors.
double adjugate44(const float* e, double* adj) {
    double m[16];
    // Widening to double is exact and leaves room for the exact product of two floats, so rounding
    // enters later than it would in float.
    for (int i = 0; i < 16; ++i) m[i] = e[i];
    double cof[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) cof[4 * c + r] = cofactor44(m, r, c);
    // Row and column trade places here: the adjugate holds at (r, c) the cofactor of (c, r).
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) adj[4 * c + r] = cof[4 * r + c];
    return m[0] * cof[0] + m[1] * cof[1] + m[2] * cof[2] + m[3] * cof[3];
}

// The adjugate of a 3 x 3 matrix, in double, and its determinant.
double adjugate33(const float* f, double* adj) {
    double e[9];
    for (int i = 0; i < 9; ++i) e[i] = f[i];
    // Written out already transposed, so adj divided by the returned determinant is the inverse.
    adj[0] = e[4] * e[8] - e[5] * e[7];
    adj[1] = e[2] * e[7] - e[1] * e[8];
    adj[2] = e[1] * e[5] - e[2] * e[4];
    adj[3] = e[5] * e[6] - e[3] * e[8];
    adj[4] = e[0] * e[8] - e[2] * e[6];
    adj[5] = e[2] * e[3] - e[0] * e[5];
    adj[6] = e[3] * e[7] - e[4] * e[6];
    adj[7] = e[1] * e[6] - e[0] * e[7];
    adj[8] = e[0] * e[4] - e[1] * e[3];
    return e[0] * (e[4] * e[8] - e[5] * e[7]) - e[3] * (e[1] * e[8] - e[2] * e[7]) +
           e[6] * (e[1] * e[5] - e[2] * e[4]);
}

template <int N>
void transposeInPlace(float* e) {
    // Starting r at c + 1 visits each pair once; visiting both halves would swap every pair back.
    for (int c = 0; c < N; ++c)
        for (int r = c + 1; r < N; ++r) {
            float t = e[N * c + r];
            e[N * c + r] = e[N * r + c];
            e[N * r + c] = t;
        }
}

template <int N>
bool allEqual(const float* a, const float* b) {
    // Exact comparison with no tolerance. A NaN element makes matrices unequal, even a matrix to
    // itself, while 0 and -0 are equal.
    for (int i = 0; i < N; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// Column of length exactly 0 becomes all zeros.
template <int N>
void normalizeColumn(float* col) {
    float s = 0.0f;
    for (int i = 0; i < N; ++i) s = s + col[i] * col[i];
    float l = std::sqrt(s);
    for (int i = 0; i < N; ++i) col[i] = (l == 0.0f) ? 0.0f : col[i] / l;
}

template <int N>
float dotColumns(const float* a, const float* b) {
    float s = 0.0f;
    for (int i = 0; i < N; ++i) s = s + a[i] * b[i];
    return s;
}

// Classical Gram-Schmidt over the first `count` columns of an N x N matrix:
// every projection coefficient is taken from the column as it stood before its
// own step.
template <int N>
void gramSchmidt(float* e, int count) {
    // The first column keeps its direction and later ones lose their parts along the earlier ones.
    // Columns (3, 0, 0) and (1, 2, 0) become (1, 0, 0) and (0, 1, 0): the coefficient is 1,
    // leaving (0, 2, 0) to be normalised.
    for (int c = 0; c < count; ++c) {
        float* col = e + N * c;
        float original[N];
        std::memcpy(original, col, sizeof(original));
        for (int p = 0; p < c; ++p) {
            const float* q = e + N * p;
            float d = dotColumns<N>(original, q);
            for (int i = 0; i < N; ++i) col[i] = col[i] - d * q[i];
        }
        // Has to happen before the next column, whose projections assume unit length. A column
        // reduced to exactly zero stays zero and takes nothing from later ones.
        normalizeColumn<N>(col);
    }
}

}  // namespace

// These are default constructed, so the default constructor has to produce the identity. The
// singular branch of each inverse and the functions that build up from a fresh matrix depend on
// it.
const GmMatrix22 GmMatrix22::identity;
const GmMatrix33 GmMatrix33::identity;
const GmMatrix44 GmMatrix44::identity;

// ---------------------------------------------------------------- GmMatrix22

GmMatrix22& GmMatrix22::operator+=(const GmMatrix22& m) {
    for (int i = 0; i < 4; ++i) e[i] += m.e[i];
    return *this;
}

GmMatrix22& GmMatrix22::operator-=(const GmMatrix22& m) {
    for (int i = 0; i < 4; ++i) e[i] -= m.e[i];
    return *this;
}

GmMatrix22& GmMatrix22::operator*=(const GmMatrix22& m) {
    // Multiplying a matrix by itself works, since productInto sums into its own buffer.
    productInto<2>(e, e, m.e);
    return *this;
}

GmMatrix22& GmMatrix22::transpose() {
    transposeInPlace<2>(e);
    return *this;
}

// The chained call returns a reference to the temporary, which is copied into the return value
// before the temporary ends. The other copying forms below work the same way.
GmMatrix22 GmMatrix22::transposed() const {
    return GmMatrix22(*this).transpose();
}

// Works in float, unlike the larger sizes. The threshold is absolute: a scale of 1e-8 on both axes
// has determinant 1e-16 and yields the identity.
GmMatrix22& GmMatrix22::inverse() {
    float det = e[0] * e[3] - e[1] * e[2];
    if (std::fabs(det) < kSingular) {
        *this = identity;
        return *this;
    }
    float r = 1.0f / det;
    *this = GmMatrix22(e[3] * r, -e[1] * r, -e[2] * r, e[0] * r);
    return *this;
}

GmMatrix22 GmMatrix22::inverted() const {
    return GmMatrix22(*this).inverse();
}

GmVec2 GmMatrix22::transformPoint(const GmMatrix22& m, const GmVec2& v) {
    return m * v;
}

GmMatrix22 operator+(const GmMatrix22& a, const GmMatrix22& b) {
    return GmMatrix22(a) += b;
}
GmMatrix22 operator-(const GmMatrix22& a, const GmMatrix22& b) {
    return GmMatrix22(a) -= b;
}
GmMatrix22 operator*(const GmMatrix22& a, const GmMatrix22& b) {
    return GmMatrix22(a) *= b;
}
bool operator==(const GmMatrix22& a, const GmMatrix22& b) {
    return allEqual<4>(a.e, b.e);
}
bool operator!=(const GmMatrix22& a, const GmMatrix22& b) {
    return !(a == b);
}

// Column vector: e[0], e[1] is the image of the x axis and e[2], e[3] that of the y axis.
GmVec2 operator*(const GmMatrix22& m, const GmVec2& v) {
    const float* e = m.e;
    return GmVec2(e[0] * v.x + e[2] * v.y, e[1] * v.x + e[3] * v.y);
}

// Row vector, the same as applying the transpose; for a pure rotation this turns the other way.
GmVec2 operator*(const GmVec2& v, const GmMatrix22& m) {
    const float* e = m.e;
    return GmVec2(e[0] * v.x + e[1] * v.y, e[2] * v.x + e[3] * v.y);
}

// Only x and y are transformed; z passes through, here and in the row form below.
GmVec3 operator*(const GmMatrix22& m, const GmVec3& v) {
    const float* e = m.e;
    return GmVec3(e[0] * v.x + e[2] * v.y, e[1] * v.x + e[3] * v.y, v.z);
}

GmVec3 operator*(const GmVec3& v, const GmMatrix22& m) {
    const float* e = m.e;
    return GmVec3(e[0] * v.x + e[1] * v.y, e[2] * v.x + e[3] * v.y, v.z);
}

// ---------------------------------------------------------------- GmMatrix33

GmMatrix33& GmMatrix33::operator+=(const GmMatrix33& m) {
    for (int i = 0; i < 9; ++i) e[i] += m.e[i];
    return *this;
}

GmMatrix33& GmMatrix33::operator-=(const GmMatrix33& m) {
    for (int i = 0; i < 9; ++i) e[i] -= m.e[i];
    return *this;
}

GmMatrix33& GmMatrix33::operator*=(const GmMatrix33& m) {
    productInto<3>(e, e, m.e);
    return *this;
}

GmMatrix33& GmMatrix33::transpose() {
    transposeInPlace<3>(e);
    return *this;
}

GmMatrix33 GmMatrix33::transposed() const {
    return GmMatrix33(*this).transpose();
}

// A determinant below the threshold gives the identity with no other signal, so a caller who must
// tell the cases apart has to check determinant() first. A uniform scale of 9e-6 already falls
// below it, with 7.29e-16.
GmMatrix33& GmMatrix33::inverse() {
    double adj[9];
    double det = adjugate33(e, adj);
    if (std::fabs(det) < kSingular) {
        *this = identity;
        return *this;
    }
    for (int i = 0; i < 9; ++i) e[i] = static_cast<float>(adj[i] / det);
    return *this;
}

GmMatrix33 GmMatrix33::inverted() const {
    return GmMatrix33(*this).inverse();
}

// Skips the division by the determinant, so it is defined for singular matrices too and equals the
// inverse up to that factor.
GmMatrix33& GmMatrix33::adjugate() {
    double adj[9];
    adjugate33(e, adj);
    for (int i = 0; i < 9; ++i) e[i] = static_cast<float>(adj[i]);
    return *this;
}

GmMatrix33 GmMatrix33::adjugated() const {
    return GmMatrix33(*this).adjugate();
}

double GmMatrix33::determinant() const {
    double adj[9];
    return adjugate33(e, adj);
}

// Works on columns from left to right, so the first column's direction is preserved and the last
// one gives way most.
GmMatrix33& GmMatrix33::orthonormalize() {
    gramSchmidt<3>(e, 3);
    return *this;
}

GmMatrix33 GmMatrix33::orthonormalized() const {
    return GmMatrix33(*this).orthonormalize();
}

namespace {

// The map from the unit square onto one quad: (0,0), (1,0), (0,1), (1,1) go
// to p0, p1, p2, p3.
GmMatrix33 squareToQuad(const float* q) {
    const float x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3];
    const float x2 = q[4], y2 = q[5], x3 = q[6], y3 = q[7];
    // Zero for both means p0 + p3 equals p1 + p2, a parallelogram, for which an affine map is
    // enough.
    const float sx = x3 + (x0 - x1) - x2;
    const float sy = y3 + (y0 - y1) - y2;
    float a, b, d, e, g, h;
    if (sx == 0.0f && sy == 0.0f) {
        a = x1 - x0;
        // In a parallelogram x3 - x1 equals x2 - x0, so this is the edge from p0 to p2.
        b = x3 - x1;
        d = y1 - y0;
        e = y3 - y1;
        g = h = 0.0f;
    } else {
        // g and h solve the two equations that send (1,1) to p3. For (0,0), (2,0), (0,2), (3,3):
        // sx = sy = 1, delta = -8, g = h = -0.25 and a = e = 1.5, so (1,1) gives 1.5 / 0.5 = 3 on
        // both axes. Three of the corners p1, p2, p3 on one line make delta zero.
        const float delta = (y2 - y3) * (x1 - x3) - (x2 - x3) * (y1 - y3);
        g = ((y2 - y3) * sx - (x2 - x3) * sy) / delta;
        h = (sy * (x1 - x3) - sx * (y1 - y3)) / delta;
        a = x1 - x0 + g * x1;
        b = x2 - x0 + h * x2;
        d = y1 - y0 + g * y1;
        e = y2 - y0 + h * y2;
    }
    // Columns: (a, d, g), (b, e, h), (x0, y0, 1).
    return GmMatrix33(a, d, g, b, e, h, x0, y0, 1.0f);
}

}  // namespace

// The left factor acts first: corners of b go back to the unit square and from there to the
// corners of a, so the result takes b to a. It is projective in general, so apply it with
// transformHomogeneous and divide by z.
GmMatrix33 GmMatrix33::quadToQuad(const float a[8], const float b[8]) {
    GmMatrix33 toB = squareToQuad(b);
    toB.inverse();
    return toB * squareToQuad(a);
}

// Takes the point as (x, y, 1) and ignores the third row, which is exact for affine matrices.
GmVec2 GmMatrix33::transformPoint(const GmMatrix33& m, const GmVec2& p) {
    const float* e = m.e;
    return GmVec2(e[0] * p.x + e[3] * p.y + e[6], e[1] * p.x + e[4] * p.y + e[7]);
}

// No translation is added, as suits directions and differences of points.
GmVec2 GmMatrix33::transformVector(const GmMatrix33& m, const GmVec2& v) {
    const float* e = m.e;
    return GmVec2(e[0] * v.x + e[3] * v.y, e[1] * v.x + e[4] * v.y);
}

GmVec3 GmMatrix33::transformHomogeneous(const GmMatrix33& m, const GmVec3& v) {
    const float* e = m.e;
    return GmVec3(e[0] * v.x + e[3] * v.y + e[6] * v.z, e[1] * v.x + e[4] * v.y + e[7] * v.z,
                  e[2] * v.x + e[5] * v.y + e[8] * v.z);
}

// Scales the output rows, hence also a translation already present: translate(3, 0) followed by
// scale(2, 2) sends x = 1 to 8.
GmMatrix33& GmMatrix33::scale(float sx, float sy) {
    for (int c = 0; c < 3; ++c) {
        e[3 * c] *= sx;
        e[3 * c + 1] *= sy;
    }
    return *this;
}

// The shift is weighted by the third row, which keeps it right for projective matrices; with a
// third row of (0, 0, 1) it just adds to e[6] and e[7].
GmMatrix33& GmMatrix33::translate(float tx, float ty) {
    for (int c = 0; c < 3; ++c) {
        e[3 * c] += tx * e[3 * c + 2];
        e[3 * c + 1] += ty * e[3 * c + 2];
    }
    return *this;
}

GmMatrix33& GmMatrix33::rotate(float angle) {
    float s, c;
    sinCos(angle, s, c);
    for (int k = 0; k < 3; ++k) {
        // Both old values are read first, since each new one needs both. A positive angle turns x
        // towards y.
        const float x = e[3 * k], y = e[3 * k + 1];
        e[3 * k] = c * x - s * y;
        e[3 * k + 1] = s * x + c * y;
    }
    return *this;
}

// Maps x0..x1 and y0..y1 to -1..1 after the existing transform. For 0..4 the factor is 0.5 and the
// offset 1, so 0 goes to -1 and 4 to 1. The two bounds on an axis must differ, as their difference
// is a divisor.
GmMatrix33& GmMatrix33::ortho(float x0, float y0, float x1, float y1) {
    const float ax = 2.0f / (x1 - x0), bx = (x0 + x1) / (x1 - x0);
    const float ay = 2.0f / (y1 - y0), by = (y0 + y1) / (y1 - y0);
    for (int c = 0; c < 3; ++c) {
        const float w = e[3 * c + 2];
        e[3 * c] = ax * e[3 * c] - bx * w;
        e[3 * c + 1] = ay * e[3 * c + 1] - by * w;
    }
    return *this;
}

GmMatrix33 operator+(const GmMatrix33& a, const GmMatrix33& b) {
    return GmMatrix33(a) += b;
}
GmMatrix33 operator-(const GmMatrix33& a, const GmMatrix33& b) {
    return GmMatrix33(a) -= b;
}
GmMatrix33 operator*(const GmMatrix33& a, const GmMatrix33& b) {
    return GmMatrix33(a) *= b;
}
bool operator==(const GmMatrix33& a, const GmMatrix33& b) {
    return allEqual<9>(a.e, b.e);
}
bool operator!=(const GmMatrix33& a, const GmMatrix33& b) {
    return !(a == b);
}

// Row vector (x, y, 1); the third component of the product is dropped.
GmVec2 operator*(const GmVec2& v, const GmMatrix33& m) {
    const float* e = m.e;
    return GmVec2(e[0] * v.x + e[1] * v.y + e[2], e[3] * v.x + e[4] * v.y + e[5]);
}

GmVec3 operator*(const GmVec3& v, const GmMatrix33& m) {
    const float* e = m.e;
    return GmVec3(e[0] * v.x + e[1] * v.y + e[2] * v.z, e[3] * v.x + e[4] * v.y + e[5] * v.z,
                  e[6] * v.x + e[7] * v.y + e[8] * v.z);
}

// The matrix acts on x, y and z, while w is carried over unchanged.
GmVec4 operator*(const GmMatrix33& m, const GmVec4& v) {
    return GmVec4(GmMatrix33::transformHomogeneous(m, GmVec3(v.x, v.y, v.z)), v.w);
}

GmVec4 operator*(const GmVec4& v, const GmMatrix33& m) {
    return GmVec4(GmVec3(v.x, v.y, v.z) * m, v.w);
}

// ---------------------------------------------------------------- GmMatrix44

GmMatrix44& GmMatrix44::operator+=(const GmMatrix44& m) {
    for (int i = 0; i < 16; ++i) e[i] += m.e[i];
    return *this;
}

GmMatrix44& GmMatrix44::operator-=(const GmMatrix44& m) {
    for (int i = 0; i < 16; ++i) e[i] -= m.e[i];
    return *this;
}

// The left operand acts first: with a a shift by 3 and b a scale by 2, x = 1 becomes 8, not 5.
GmMatrix44 GmMatrix44::multiply(const GmMatrix44& a, const GmMatrix44& b) {
    GmMatrix44 r;
    product44(r.e, a.e, b.e);
    return r;
}

// result may be a or b, because product44 fills a local buffer before copying.
GmMatrix44& GmMatrix44::multiply(GmMatrix44& result, const GmMatrix44& a, const GmMatrix44& b) {
    product44(result.e, a.e, b.e);
    return result;
}

GmMatrix44& GmMatrix44::operator*=(const GmMatrix44& m) {
    product44(e, e, m.e);
    return *this;
}

GmMatrix44& GmMatrix44::transpose() {
    transposeInPlace<4>(e);
    return *this;
}

GmMatrix44 GmMatrix44::transposed() const {
    return GmMatrix44(*this).transpose();
}

// Same rule as the 3 x 3 form: below the threshold the matrix becomes the identity. The elements
// are replaced after the adjugate is complete, since that is computed from them.
GmMatrix44& GmMatrix44::inverse() {
    double adj[16];
    double det = adjugate44(e, adj);
    if (std::fabs(det) < kSingular) {
        *this = identity;
        return *this;
    }
    for (int i = 0; i < 16; ++i) e[i] = static_cast<float>(adj[i] / det);
    return *this;
}

GmMatrix44 GmMatrix44::inverted() const {
    return GmMatrix44(*this).inverse();
}

GmMatrix44& GmMatrix44::adjugate() {
    double adj[16];
    adjugate44(e, adj);
    for (int i = 0; i < 16; ++i) e[i] = static_cast<float>(adj[i]);
    return *this;
}

GmMatrix44 GmMatrix44::adjugated() const {
    return GmMatrix44(*this).adjugate();
}

double GmMatrix44::determinant() const {
    double adj[16];
    return adjugate44(e, adj);
}

// All four columns take part, including the translation. For an affine matrix with independent
// axes the first three columns span x, y and z, so the translation is projected out and the last
// column ends up as about (0, 0, 0, 1).
GmMatrix44& GmMatrix44::orthonormalize() {
    gramSchmidt<4>(e, 4);
    return *this;
}

GmMatrix44 GmMatrix44::orthonormalized() const {
    return GmMatrix44(*this).orthonormalize();
}

// No division by w; a caller using a projective matrix does that itself.
GmVec4 GmMatrix44::transform(const GmMatrix44& m, const GmVec4& v) {
    const float* e = m.e;
    return GmVec4(e[0] * v.x + e[4] * v.y + e[8] * v.z + e[12] * v.w,
                  e[1] * v.x + e[5] * v.y + e[9] * v.z + e[13] * v.w,
                  e[2] * v.x + e[6] * v.y + e[10] * v.z + e[14] * v.w,
                  e[3] * v.x + e[7] * v.y + e[11] * v.z + e[15] * v.w);
}

// Leaves out the translation column, so it suits directions rather than points.
GmVec3 GmMatrix44::transformVector(const GmMatrix44& m, const GmVec3& v) {
    const float* e = m.e;
    return GmVec3(e[0] * v.x + e[4] * v.y + e[8] * v.z, e[1] * v.x + e[5] * v.y + e[9] * v.z,
                  e[2] * v.x + e[6] * v.y + e[10] * v.z);
}

// The w row is untouched, so the scale also applies to the translation already held.
GmMatrix44& GmMatrix44::scale(float sx, float sy, float sz) {
    for (int c = 0; c < 4; ++c) {
        e[4 * c] *= sx;
        e[4 * c + 1] *= sy;
        e[4 * c + 2] *= sz;
    }
    return *this;
}

GmMatrix44& GmMatrix44::translate(float tx, float ty, float tz) {
    for (int c = 0; c < 4; ++c) {
        // Weighting by the w row makes the shift come out as exactly tx, ty, tz after the division
        // by w, even on a projection matrix.
        const float w = e[4 * c + 3];
        e[4 * c] += tx * w;
        e[4 * c + 1] += ty * w;
        e[4 * c + 2] += tz * w;
    }
    return *this;
}

// A positive angle turns y towards z.
GmMatrix44& GmMatrix44::rotateX(float angle) {
    float s, c;
    sinCos(angle, s, c);
    for (int k = 0; k < 4; ++k) {
        const float y = e[4 * k + 1], z = e[4 * k + 2];
        e[4 * k + 1] = c * y - s * z;
        e[4 * k + 2] = s * y + c * z;
    }
    return *this;
}

// A positive angle turns z towards x, hence the signs opposite to those in the other two
// rotations.
GmMatrix44& GmMatrix44::rotateY(float angle) {
    float s, c;
    sinCos(angle, s, c);
    for (int k = 0; k < 4; ++k) {
        const float x = e[4 * k], z = e[4 * k + 2];
        e[4 * k] = c * x + s * z;
        e[4 * k + 2] = c * z - s * x;
    }
    return *this;
}

// A positive angle turns x towards y.
GmMatrix44& GmMatrix44::rotateZ(float angle) {
    float s, c;
    sinCos(angle, s, c);
    for (int k = 0; k < 4; ++k) {
        const float x = e[4 * k], y = e[4 * k + 1];
        e[4 * k] = c * x - s * y;
        e[4 * k + 1] = s * x + c * y;
    }
    return *this;
}

// Adds z / d to w and then flattens z, in that order because w needs the old z. With d = 2 the
// point (4, 0, 2) gets w = 2 and lands at x = 2 after division. d must not be 0.
GmMatrix44& GmMatrix44::perspective(float d) {
    for (int c = 0; c < 4; ++c) {
        e[4 * c + 3] += e[4 * c + 2] / d;
        e[4 * c + 2] = 0.0f;
    }
    return *this;
}

// Builds the rotation that brings direction onto the negative z axis: the yaw takes it into the
// plane x = 0 and the pitch then removes y. For (1, 0, 0) the yaw is -3 pi / 2, with sine 1 and
// cosine 0, which gives (0, 0, -1).
GmMatrix44 GmMatrix44::lookAlong(const GmVec3& direction) {
    const GmVec3 d = direction.normalized();
    const double dx = d.x, dy = d.y, dz = d.z;
    const float yaw = static_cast<float>(-std::atan2(dx, dz) - kPi);
    const float pitch = static_cast<float>(-std::atan2(dy, std::sqrt(dx * dx + dz * dz)));
    GmMatrix44 m;
    m.rotateY(yaw);
    m.rotateX(pitch);
    return m;
}

GmMatrix44 GmMatrix44::lookAt(const GmVec3& eye, const GmVec3& target, float roll) {
    GmMatrix44 m;
    // The eye has to reach the origin before the rotations, which turn about the origin. Roll
    // comes last and so turns about the viewing axis.
    m.translate(-eye.x, -eye.y, -eye.z);
    m *= lookAlong(target - eye);
    m.rotateZ(roll);
    return m;
}

GmMatrix44& GmMatrix44::lookAt(const GmVec3& eye, const GmVec3& target, float roll,
                               GmMatrix44& result) {
    result = lookAt(eye, target, roll);
    return result;
}

GmMatrix44 operator+(const GmMatrix44& a, const GmMatrix44& b) {
    return GmMatrix44(a) += b;
}
GmMatrix44 operator-(const GmMatrix44& a, const GmMatrix44& b) {
    return GmMatrix44(a) -= b;
}
GmMatrix44 operator*(const GmMatrix44& a, const GmMatrix44& b) {
    return GmMatrix44::multiply(a, b);
}
bool operator==(const GmMatrix44& a, const GmMatrix44& b) {
    return allEqual<16>(a.e, b.e);
}
bool operator!=(const GmMatrix44& a, const GmMatrix44& b) {
    return !(a == b);
}

// Takes the point as (x, y, 0, 1) and returns x and y without a division by w.
GmVec2 operator*(const GmMatrix44& m, const GmVec2& v) {
    const float* e = m.e;
    return GmVec2(e[0] * v.x + e[4] * v.y + e[12], e[1] * v.x + e[5] * v.y + e[13]);
}

GmVec2 operator*(const GmVec2& v, const GmMatrix44& m) {
    const float* e = m.e;
    return GmVec2(e[0] * v.x + e[1] * v.y + e[3], e[4] * v.x + e[5] * v.y + e[7]);
}

// Takes the point as (x, y, z, 1), so translation applies, and drops the resulting w.
GmVec3 operator*(const GmMatrix44& m, const GmVec3& v) {
    const float* e = m.e;
    return GmVec3(e[0] * v.x + e[4] * v.y + e[8] * v.z + e[12],
                  e[1] * v.x + e[5] * v.y + e[9] * v.z + e[13],
                  e[2] * v.x + e[6] * v.y + e[10] * v.z + e[14]);
}

// Row vector (x, y, z, 1): the terms added are the w row, not the translation column.
GmVec3 operator*(const GmVec3& v, const GmMatrix44& m) {
    const float* e = m.e;
    return GmVec3(e[0] * v.x + e[1] * v.y + e[2] * v.z + e[3],
                  e[4] * v.x + e[5] * v.y + e[6] * v.z + e[7],
                  e[8] * v.x + e[9] * v.y + e[10] * v.z + e[11]);
}

// Equals applying the transpose. For a plane p, (p * m) dotted with v equals p dotted with (m *
// v), so this carries a plane back to the space m starts from.
GmVec4 operator*(const GmVec4& v, const GmMatrix44& m) {
    const float* e = m.e;
    return GmVec4(e[0] * v.x + e[1] * v.y + e[2] * v.z + e[3] * v.w,
                  e[4] * v.x + e[5] * v.y + e[6] * v.z + e[7] * v.w,
                  e[8] * v.x + e[9] * v.y + e[10] * v.z + e[11] * v.w,
                  e[12] * v.x + e[13] * v.y + e[14] * v.z + e[15] * v.w);
}
