#ifndef KV_GM_MATRIX_H
#define KV_GM_MATRIX_H

#include <iosfwd>

#include "kvGmVec.h"

// Fixed-size float matrices of the geometry code.
//
// Elements are stored column by column: e[n*c + r] is row r, column c of the
// matrix that maps column vectors (the order OpenGL's matrix calls take).
// "a then b" is the matrix that applies a first and b second, i.e. the column
// product b*a; element by element result[n*c + r] = sum_k a[n*c + k] * b[n*k + r].
// Every transform composed onto a matrix (scale, translate, rotate, ...) is
// applied after the existing one. Products are formed in a temporary, so an
// operand may be the result. A singular matrix (|det| < 2^-50) inverts to the
// identity without any report.

struct GmMatrix22 {
    float e[4];

    static const GmMatrix22 identity;

    constexpr GmMatrix22() : e{1.0f, 0.0f, 0.0f, 1.0f} {}
    // Elements in storage order.
    constexpr GmMatrix22(float e0, float e1, float e2, float e3) : e{e0, e1, e2, e3} {}

    float& operator[](int i) { return e[i]; }
    float operator[](int i) const { return e[i]; }

    GmMatrix22& operator+=(const GmMatrix22& m);
    GmMatrix22& operator-=(const GmMatrix22& m);
    // In place: this then m.
    GmMatrix22& operator*=(const GmMatrix22& m);

    GmMatrix22& transpose();
    GmMatrix22 transposed() const;
    GmMatrix22& inverse();
    GmMatrix22 inverted() const;

    // (e0*x + e2*y, e1*x + e3*y): the same map as M * v.
    static GmVec2 transformPoint(const GmMatrix22& m, const GmVec2& v);
    GmVec2 transformPoint(const GmVec2& v) const { return transformPoint(*this, v); }
};

GmMatrix22 operator+(const GmMatrix22& a, const GmMatrix22& b);
GmMatrix22 operator-(const GmMatrix22& a, const GmMatrix22& b);
// a then b.
GmMatrix22 operator*(const GmMatrix22& a, const GmMatrix22& b);
bool operator==(const GmMatrix22& a, const GmMatrix22& b);
bool operator!=(const GmMatrix22& a, const GmMatrix22& b);
GmVec2 operator*(const GmMatrix22& m, const GmVec2& v);
GmVec2 operator*(const GmVec2& v, const GmMatrix22& m);
// The first two components mapped, z kept.
GmVec3 operator*(const GmMatrix22& m, const GmVec3& v);
GmVec3 operator*(const GmVec3& v, const GmMatrix22& m);

struct GmMatrix33 {
    float e[9];

    static const GmMatrix33 identity;

    constexpr GmMatrix33() : e{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f} {}
    // Elements in storage order.
    constexpr GmMatrix33(float e0, float e1, float e2, float e3, float e4, float e5, float e6,
                         float e7, float e8)
        : e{e0, e1, e2, e3, e4, e5, e6, e7, e8} {}

    float& operator[](int i) { return e[i]; }
    float operator[](int i) const { return e[i]; }

    GmMatrix33& operator+=(const GmMatrix33& m);
    GmMatrix33& operator-=(const GmMatrix33& m);
    // In place: this then m (multiply and *= are the same operation).
    GmMatrix33& operator*=(const GmMatrix33& m);
    GmMatrix33& multiply(const GmMatrix33& m) { return *this *= m; }

    GmMatrix33& transpose();
    GmMatrix33 transposed() const;
    // Inverse, adjugate and determinant work in double and round back to float.
    GmMatrix33& inverse();
    GmMatrix33 inverted() const;
    GmMatrix33& adjugate();
    GmMatrix33 adjugated() const;
    double determinant() const;
    // Classical Gram-Schmidt over the columns in storage order.
    GmMatrix33& orthonormalize();
    GmMatrix33 orthonormalized() const;

    // The projective map taking the corners of quad b onto those of quad a.
    // Each quad is (x0, y0, x1, y1, x2, y2, x3, y3), p3 opposite p0.
    static GmMatrix33 quadToQuad(const float a[8], const float b[8]);

    // (e0*x + e3*y + e6, e1*x + e4*y + e7), added in that order; no division.
    static GmVec2 transformPoint(const GmMatrix33& m, const GmVec2& p);
    // The linear part only: (e0*x + e3*y, e1*x + e4*y).
    static GmVec2 transformVector(const GmMatrix33& m, const GmVec2& v);
    // (x, y, w) mapped by all three rows; no division.
    static GmVec3 transformHomogeneous(const GmMatrix33& m, const GmVec3& v);
    GmVec2 transformPoint(const GmVec2& p) const { return transformPoint(*this, p); }
    GmVec2 transformVector(const GmVec2& v) const { return transformVector(*this, v); }
    GmVec3 transformHomogeneous(const GmVec3& v) const { return transformHomogeneous(*this, v); }

    // Composed after the matrix; angles in radians, counter-clockwise.
    GmMatrix33& scale(float sx, float sy);
    GmMatrix33& translate(float tx, float ty);
    GmMatrix33& rotate(float angle);
    // Maps [x0, x1] x [y0, y1] onto [-1, 1] x [-1, 1].
    GmMatrix33& ortho(float x0, float y0, float x1, float y1);
};

GmMatrix33 operator+(const GmMatrix33& a, const GmMatrix33& b);
GmMatrix33 operator-(const GmMatrix33& a, const GmMatrix33& b);
// a then b.
GmMatrix33 operator*(const GmMatrix33& a, const GmMatrix33& b);
bool operator==(const GmMatrix33& a, const GmMatrix33& b);
bool operator!=(const GmMatrix33& a, const GmMatrix33& b);
GmVec2 operator*(const GmVec2& v, const GmMatrix33& m);
GmVec3 operator*(const GmVec3& v, const GmMatrix33& m);
// x, y, z mapped as by transformHomogeneous (or by the transposed matrix), w kept.
GmVec4 operator*(const GmMatrix33& m, const GmVec4& v);
GmVec4 operator*(const GmVec4& v, const GmMatrix33& m);

struct GmMatrix44 {
    float e[16];

    static const GmMatrix44 identity;

    constexpr GmMatrix44()
        : e{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
            0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f} {}
    // Elements in storage order.
    constexpr GmMatrix44(float e0, float e1, float e2, float e3, float e4, float e5, float e6,
                         float e7, float e8, float e9, float e10, float e11, float e12, float e13,
                         float e14, float e15)
        : e{e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15} {}
    // The linear part of a 3D transform.
    explicit constexpr GmMatrix44(const GmMatrix33& m)
        : e{m.e[0], m.e[1], m.e[2], 0.0f, m.e[3], m.e[4], m.e[5], 0.0f,
            m.e[6], m.e[7], m.e[8], 0.0f, 0.0f,   0.0f,   0.0f,   1.0f} {}

    float& operator[](int i) { return e[i]; }
    float operator[](int i) const { return e[i]; }

    GmMatrix44& operator+=(const GmMatrix44& m);
    GmMatrix44& operator-=(const GmMatrix44& m);

    // a then b, as a new matrix.
    static GmMatrix44 multiply(const GmMatrix44& a, const GmMatrix44& b);
    // The same product into result, which may be a or b.
    static GmMatrix44& multiply(GmMatrix44& result, const GmMatrix44& a, const GmMatrix44& b);
    // In place: this then m.
    GmMatrix44& operator*=(const GmMatrix44& m);
    GmMatrix44& postMultiply(const GmMatrix44& m) { return *this *= m; }

    GmMatrix44& transpose();
    GmMatrix44 transposed() const;
    // Inverse, adjugate and determinant work in double and round back to float.
    GmMatrix44& inverse();
    static GmMatrix44& inverse(GmMatrix44& m) { return m.inverse(); }
    GmMatrix44 inverted() const;
    GmMatrix44& adjugate();
    GmMatrix44 adjugated() const;
    double determinant() const;
    // The four columns made orthonormal as four-vectors (translation included).
    GmMatrix44& orthonormalize();
    GmMatrix44 orthonormalized() const;

    // Component r is sum_c e[4c + r] * v[c].
    static GmVec4 transform(const GmMatrix44& m, const GmVec4& v);
    // A direction: the translation is not applied.
    static GmVec3 transformVector(const GmMatrix44& m, const GmVec3& v);
    GmVec4 transform(const GmVec4& v) const { return transform(*this, v); }
    GmVec3 transformVector(const GmVec3& v) const { return transformVector(*this, v); }

    // Composed after the matrix; angles in radians, right-handed.
    GmMatrix44& scale(float sx, float sy, float sz);
    GmMatrix44& translate(float tx, float ty, float tz);
    GmMatrix44& rotateX(float angle);
    GmMatrix44& rotateY(float angle);
    GmMatrix44& rotateZ(float angle);
    // Flattens (x, y, z) onto z = 0 with weight 1 + z/d.
    GmMatrix44& perspective(float d);

    // The rotation that turns d onto -z without roll; a zero d gives the turn
    // about Y by -pi alone.
    static GmMatrix44 lookAlong(const GmVec3& d);
    // World to camera for a camera at eye looking at target (down its -z),
    // turned by roll about its viewing axis.
    static GmMatrix44 lookAt(const GmVec3& eye, const GmVec3& target, float roll);
    static GmMatrix44& lookAt(const GmVec3& eye, const GmVec3& target, float roll,
                              GmMatrix44& result);
};

GmMatrix44 operator+(const GmMatrix44& a, const GmMatrix44& b);
GmMatrix44 operator-(const GmMatrix44& a, const GmMatrix44& b);
// a then b, the same product as GmMatrix44::multiply.
GmMatrix44 operator*(const GmMatrix44& a, const GmMatrix44& b);
bool operator==(const GmMatrix44& a, const GmMatrix44& b);
bool operator!=(const GmMatrix44& a, const GmMatrix44& b);
// The point (x, y, 0, 1); no division by the weight.
GmVec2 operator*(const GmMatrix44& m, const GmVec2& v);
GmVec2 operator*(const GmVec2& v, const GmMatrix44& m);
// The point (x, y, z, 1); no division by the weight.
GmVec3 operator*(const GmMatrix44& m, const GmVec3& v);
GmVec3 operator*(const GmVec3& v, const GmMatrix44& m);
GmVec4 operator*(const GmVec4& v, const GmMatrix44& m);

// Diagnostic text forms. GmMatrix33: "[ " then one column per line, elements
// separated by a comma, then " ]" with no end of line. GmMatrix44: one column
// per line, elements separated by ", ", every line ended.
std::ostream& operator<<(std::ostream& os, const GmMatrix33& m);
std::ostream& operator<<(std::ostream& os, const GmMatrix44& m);

#endif
