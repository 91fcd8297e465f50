/*
 * Gives the geometry code float vectors of two, three and four components, with the arithmetic
 * inline and the stream operators only declared, so iosfwd is enough here. Compound operators and
 * normalize change the vector in place and return it, so calls can be chained, while the free
 * operators build a new value and leave their operands alone. length is the root of the vector's
 * dot with itself and normalize divides by length, so both depend on squares that must fit in a
 * float.
 */
#ifndef KV_GM_VEC_H
#define KV_GM_VEC_H

#include <cmath>
#include <iosfwd>

#include "kvMemoryArrayAllocator.h"

// Single-precision vectors of the geometry code. Plain values: no virtual
// operations, no allocation, no failures; a zero-length vector normalises to
// zero.

struct GmVec2 : KvMemoryArrayAllocator {
    float x, y;

    constexpr GmVec2() : x(0.0f), y(0.0f) {}
    constexpr GmVec2(float ax, float ay) : x(ax), y(ay) {}

    // Selects by comparison instead of stepping a pointer from x, so nothing depends on how the
    // members are laid out. The index is not checked: anything but 0 reaches y.
    float& operator[](int i) { return i == 0 ? x : y; }
    float operator[](int i) const { return i == 0 ? x : y; }

    // v may be this same vector, since each component reads only its own counterpart: (1, 2) added
    // to itself gives (2, 4).
    GmVec2& operator+=(const GmVec2& v) {
        x += v.x;
        y += v.y;
        return *this;
    }
    GmVec2& operator-=(const GmVec2& v) {
        x -= v.x;
        y -= v.y;
        return *this;
    }
    // s arrives by value, so v *= v.x scales y by the old x: (2, 3) becomes (4, 6). A reference
    // would see x already changed.
    GmVec2& operator*=(float s) {
        x *= s;
        y *= s;
        return *this;
    }
    // A zero s is not tested; the components become infinite or NaN.
    GmVec2& operator/=(float s) {
        x /= s;
        y /= s;
        return *this;
    }

    float dot(const GmVec2& v) const { return x * v.x + y * v.y; }
    float length() const { return std::sqrt(dot(*this)); }
    // Divides by the length; a vector of length exactly 0 stays zero.
    GmVec2& normalize() {
        // Taken once before the division, because x changes before y is divided.
        float l = length();
        if (l == 0.0f) {
            x = y = 0.0f;
        } else {
            x /= l;
            y /= l;
        }
        return *this;
    }
    GmVec2 normalized() const { return GmVec2(*this).normalize(); }
};

// The two-float texel of the patch tracker's gradient images is the same type,
// so gradient pyramids of GmVec2 can be handed to it directly.
typedef GmVec2 sGmVec2;

// Has no allocator base, unlike GmVec2 and GmVec4, so new uses the global operators for it.
struct GmVec3 {
    float x, y, z;

    constexpr GmVec3() : x(0.0f), y(0.0f), z(0.0f) {}
    constexpr GmVec3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    GmVec3& operator+=(const GmVec3& v) {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    GmVec3& operator-=(const GmVec3& v) {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    GmVec3& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    GmVec3& operator/=(float s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }

    float dot(const GmVec3& v) const { return x * v.x + y * v.y + z * v.z; }
    // Right-handed: (1,0,0) cross (0,1,0) gives (0,0,1), and swapping the operands flips the sign.
    // The result is a new vector, so a = a.cross(b) reads only old components.
    GmVec3 cross(const GmVec3& v) const {
        return GmVec3(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
    }
    float length() const { return std::sqrt(dot(*this)); }
    GmVec3& normalize() {
        // Squares of very small components can underflow to 0 in single precision; such a vector
        // then becomes zero instead of unit length.
        float l = length();
        if (l == 0.0f) {
            x = y = z = 0.0f;
        } else {
            x /= l;
            y /= l;
            z /= l;
        }
        return *this;
    }
    GmVec3 normalized() const { return GmVec3(*this).normalize(); }
};

// As a homogeneous point, w is the weight.
struct GmVec4 : KvMemoryArrayAllocator {
    float x, y, z, w;

    // The weight starts at 0, not 1, so a point needs its w given explicitly.
    constexpr GmVec4() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    constexpr GmVec4(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
    constexpr GmVec4(const GmVec3& v, float aw) : x(v.x), y(v.y), z(v.z), w(aw) {}

    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }

    // Drops the weight without dividing by it: (2, 4, 6, 2) gives (2, 4, 6), not (1, 2, 3).
    GmVec3 xyz() const { return GmVec3(x, y, z); }

    float dot(const GmVec4& v) const { return x * v.x + y * v.y + z * v.z + w * v.w; }
    float length() const { return std::sqrt(dot(*this)); }
    // The weight counts in the length, so (3, 0, 0, 4) becomes (0.6, 0, 0, 0.8) and the xyz part
    // alone is not of unit length.
    GmVec4& normalize() {
        float l = length();
        if (l == 0.0f) {
            x = y = z = w = 0.0f;
        } else {
            x /= l;
            y /= l;
            z /= l;
            w /= l;
        }
        return *this;
    }
};

inline GmVec2 operator+(const GmVec2& a, const GmVec2& b) {
    return GmVec2(a.x + b.x, a.y + b.y);
}
inline GmVec2 operator-(const GmVec2& a, const GmVec2& b) {
    return GmVec2(a.x - b.x, a.y - b.y);
}
inline GmVec2 operator-(const GmVec2& a) {
    return GmVec2(-a.x, -a.y);
}
inline GmVec2 operator*(const GmVec2& a, float s) {
    return GmVec2(a.x * s, a.y * s);
}
inline GmVec2 operator*(float s, const GmVec2& a) {
    return GmVec2(s * a.x, s * a.y);
}
inline GmVec2 operator/(const GmVec2& a, float s) {
    return GmVec2(a.x / s, a.y / s);
}
// Exact comparison without tolerance: 0 equals -0, and a vector holding a NaN differs even from
// itself.
inline bool operator==(const GmVec2& a, const GmVec2& b) {
    return a.x == b.x && a.y == b.y;
}
inline bool operator!=(const GmVec2& a, const GmVec2& b) {
    return !(a == b);
}

inline GmVec3 operator+(const GmVec3& a, const GmVec3& b) {
    return GmVec3(a.x + b.x, a.y + b.y, a.z + b.z);
}
inline GmVec3 operator-(const GmVec3& a, const GmVec3& b) {
    return GmVec3(a.x - b.x, a.y - b.y, a.z - b.z);
}
inline GmVec3 operator-(const GmVec3& a) {
    return GmVec3(-a.x, -a.y, -a.z);
}
inline GmVec3 operator*(const GmVec3& a, float s) {
    return GmVec3(a.x * s, a.y * s, a.z * s);
}
inline GmVec3 operator*(float s, const GmVec3& a) {
    return GmVec3(s * a.x, s * a.y, s * a.z);
}
inline GmVec3 operator/(const GmVec3& a, float s) {
    return GmVec3(a.x / s, a.y / s, a.z / s);
}
inline bool operator==(const GmVec3& a, const GmVec3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator!=(const GmVec3& a, const GmVec3& b) {
    return !(a == b);
}

inline bool operator==(const GmVec4& a, const GmVec4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
inline bool operator!=(const GmVec4& a, const GmVec4& b) {
    return !(a == b);
}

// Text forms: components separated by single blanks, in the stream's own float
// formatting. A failed read leaves the value unchanged.
std::ostream& operator<<(std::ostream& os, const GmVec2& v);
std::ostream& operator<<(std::ostream& os, const GmVec3& v);
std::ostream& operator<<(std::ostream& os, const GmVec4& v);
// Reading is declared for two and three components; GmVec4 has the output form alone.
std::istream& operator>>(std::istream& is, GmVec2& v);
std::istream& operator>>(std::istream& is, GmVec3& v);

#endif
